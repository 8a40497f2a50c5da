#pragma once
// The networked media session: a QUIC endpoint on its own 2-thread runtime,
// one send task per dialled peer fed by that peer's outbound queue, and one
// MediaProtocol handler per incoming connection feeding the inbound queue.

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

// Reads the first one-way stream of an incoming connection, one packet per
// frame, into the inbound queue. Never waits on the queue. Packets must name
// the person the connection's key belongs to, and their sequence numbers
// must rise on that connection.
class MediaProtocol {
 public:
  MediaProtocol(std::shared_ptr<InboundQueue> inbound, std::shared_ptr<InboundStats> stats,
                std::shared_ptr<const Admission> admission)
      : inbound_(std::move(inbound)), stats_(std::move(stats)), admission_(std::move(admission)) {}
  asio::awaitable<void> operator()(quic::Connection conn) const;

 private:
  std::shared_ptr<InboundQueue> inbound_;
  std::shared_ptr<InboundStats> stats_;
  std::shared_ptr<const Admission> admission_;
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

  std::size_t peer_count() const { return peers_.size(); }
  const InboundStats& stats() const { return *stats_; }

 private:
  NetworkedTransport() = default;

  std::shared_ptr<quic::Runtime> runtime_;
  std::shared_ptr<quic::Endpoint> endpoint_;
  std::string ticket_;
  std::shared_ptr<InboundQueue> inbound_;
  std::shared_ptr<InboundStats> stats_;
  std::shared_ptr<Admission> admission_ = std::make_shared<Admission>();
  std::vector<PeerTicket> admitted_;  // the list last given, to skip repeats
  std::map<std::string, std::shared_ptr<OutboundQueue>> peers_;
};

}  // namespace chat::media
