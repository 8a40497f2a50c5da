#pragma once
// The networked media session: a QUIC endpoint on its own 2-thread runtime,
// one send task per dialled peer and one MediaProtocol handler per incoming
// connection. Each peer gets two one-way streams, fed by two outbound queues:
// one for audio and one for video, so that a screen share's chunks never sit
// ahead of speech (the endpoint sends from its streams in turn). Received
// audio goes straight to playback from the network's thread; video goes to
// the inbound queue the UI thread drains.

#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <map>
#include <mutex>

#include "base/result.hpp"
#include "media/media_queue.hpp"
#include "media/media_transport.hpp"
#include "quic_endpoint/endpoint.hpp"

namespace chat::media {

using OutboundQueue =
    asio::experimental::concurrent_channel<void(std::error_code, std::vector<std::uint8_t>)>;

// Counters the handlers keep; read by tests and diagnostics.
struct InboundStats {
  std::atomic<std::uint64_t> frames{0};   // frames read from peers
  std::atomic<std::uint64_t> invalid{0};  // bodies that were not media packets
  std::atomic<std::uint64_t> dropped{0};  // packets lost to a full inbound queue
  std::atomic<std::uint64_t> forged{0};   // packets naming a sender the peer's key is not
  std::atomic<std::uint64_t> stale{0};    // repeated or older sequence numbers
};

// Who may send media: each participant's key, read from the ticket they
// published. Replaced by the UI thread, read by the handlers.
class Admission {
 public:
  void replace(const std::vector<PeerTicket>& participants);
  // A peer with this key may connect at all.
  bool knows(const quic::PublicKey& key) const;
  // The peer holding this key may send under this name.
  bool may_send(const std::string& user_id, const quic::PublicKey& key) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, quic::PublicKey> keys_;  // by user id
};

// Where received microphone packets go: set by the UI thread, called by the
// stream handlers. Once `set` returns, the previous receiver is not called.
class AudioRoute {
 public:
  void set(AudioReceiver receiver);
  // False when no receiver is set (the packet then goes to the inbound queue).
  bool deliver(const MediaPacket& packet) const;

 private:
  mutable std::mutex mu_;
  AudioReceiver receiver_;
};

// One peer's two outbound queues; the peer is alive while both are open.
struct PeerQueues {
  std::shared_ptr<OutboundQueue> audio;
  std::shared_ptr<OutboundQueue> video;
  bool open() const { return audio->is_open() && video->is_open(); }
  void close() const {
    audio->close();
    video->close();
  }
};

// Reads the first two one-way streams of an incoming connection (the peer's
// audio and video), one packet per frame. Never waits on the queue. Packets
// must name the person the connection's key belongs to, and their sequence
// numbers must rise on their stream.
class MediaProtocol {
 public:
  MediaProtocol(std::shared_ptr<InboundQueue> inbound, std::shared_ptr<InboundStats> stats,
                std::shared_ptr<const Admission> admission,
                std::shared_ptr<const AudioRoute> audio = std::make_shared<AudioRoute>())
      : inbound_(std::move(inbound)),
        stats_(std::move(stats)),
        admission_(std::move(admission)),
        audio_(std::move(audio)) {}
  asio::awaitable<void> operator()(quic::Connection conn) const;

 private:
  asio::awaitable<void> read_stream(quic::RecvStream stream, quic::PublicKey key) const;

  std::shared_ptr<InboundQueue> inbound_;
  std::shared_ptr<InboundStats> stats_;
  std::shared_ptr<const Admission> admission_;
  std::shared_ptr<const AudioRoute> audio_;
};

class NetworkedTransport final : public MediaTransport {
 public:
  // Builds the runtime and the endpoint, registers the media protocol and
  // reads the ticket. The options are for tests (bind address, fixed key).
  static base::Result<std::unique_ptr<NetworkedTransport>> start(
      quic::EndpointOptions options = {});
  ~NetworkedTransport() override;

  std::optional<std::string> ticket() const override { return ticket_; }
  bool connect(const std::string& ticket) override;
  bool send(const MediaPacket& packet) override;
  std::vector<MediaPacket> drain() override;
  void admit(const std::vector<PeerTicket>& participants) override;
  void hang_up() override;
  void set_audio_receiver(AudioReceiver receiver) override { audio_->set(std::move(receiver)); }

  std::size_t peer_count() const;
  const InboundStats& stats() const { return *stats_; }

 private:
  NetworkedTransport() = default;

  std::shared_ptr<quic::Runtime> runtime_;
  std::shared_ptr<quic::Endpoint> endpoint_;
  std::string ticket_;
  std::shared_ptr<InboundQueue> inbound_;
  std::shared_ptr<InboundStats> stats_;
  std::shared_ptr<Admission> admission_ = std::make_shared<Admission>();
  std::shared_ptr<AudioRoute> audio_ = std::make_shared<AudioRoute>();
  std::vector<PeerTicket> admitted_;  // the list last given, to skip repeats
  // Capture threads send while the UI thread dials.
  mutable std::mutex peers_mu_;
  std::map<std::string, PeerQueues> peers_;
};

}  // namespace chat::media
