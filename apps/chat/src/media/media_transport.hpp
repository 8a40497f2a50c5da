#pragma once
// The media session as the rest of the application sees it. None of the
// operations waits on the network. `send` may be called from any thread
// (capture hands its packets over on its own streaming threads); the others
// belong to the UI thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/media_packet.hpp"

namespace chat::media {

inline constexpr std::size_t kQueueCapacity = 128;  // inbound, and outbound per peer
inline constexpr std::size_t kDrainMax = 64;        // packets taken per frame
inline constexpr char kMediaAlpn[] = "vesk-chat-media/0";
inline constexpr char kLoopbackTicket[] = "sim://local";

// A call participant as dialling and admission need it.
struct PeerTicket {
  std::string user_id;
  std::string ticket;  // empty when the participant has none
};

// Takes received microphone packets on the network's thread, so playback
// never waits for the UI thread. Must not block.
using AudioReceiver = std::function<void(const MediaPacket& packet)>;

class MediaTransport {
 public:
  virtual ~MediaTransport() = default;
  // The local ticket peers dial, when there is one.
  virtual std::optional<std::string> ticket() const = 0;
  // Dials a peer by its ticket; true when it is (now) being dialled.
  virtual bool connect(const std::string& ticket) = 0;
  // Offers the packet to every connected peer; true when at least one took it.
  virtual bool send(const MediaPacket& packet) = 0;
  // Up to 64 received packets, oldest first.
  virtual std::vector<MediaPacket> drain() = 0;
  // The other participants of the call, replacing the previous list: media
  // is taken from a peer only under the name of the person whose ticket
  // carries that peer's key.
  virtual void admit(const std::vector<PeerTicket>& participants) = 0;
  // Ends the streams to every dialled peer (leaving the call): a later join
  // dials afresh, so the peers see a new stream start at sequence 0.
  virtual void hang_up() = 0;
  // Where received microphone packets go instead of `drain` (nothing: drain).
  // After it returns, the previous receiver is no longer called.
  virtual void set_audio_receiver(AudioReceiver receiver) = 0;
};

// Without networking: packets sent come straight back, 128 at most held.
class LoopbackTransport final : public MediaTransport {
 public:
  std::optional<std::string> ticket() const override { return kLoopbackTicket; }
  bool connect(const std::string&) override { return true; }
  bool send(const MediaPacket& packet) override;
  std::vector<MediaPacket> drain() override;
  void admit(const std::vector<PeerTicket>&) override {}
  void hang_up() override {}
  // Its packets are the local user's own, which the receiver never plays.
  void set_audio_receiver(AudioReceiver) override {}

 private:
  std::mutex mu_;
  std::vector<MediaPacket> queue_;
};

}  // namespace chat::media
