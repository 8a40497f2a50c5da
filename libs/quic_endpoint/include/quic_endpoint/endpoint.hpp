#pragma once
// A peer-to-peer QUIC endpoint named by an Ed25519 key made afresh at each
// start. Dialling authenticates the peer by the key in its address (TLS 1.3,
// a self-signed certificate pinned to that key); incoming connections are
// routed by ALPN to registered handlers. Streams are one-way and behave as
// Asio async streams, so wire frames can be written and read on them.
//
// Threads: everything that touches ngtcp2, GnuTLS, the UDP socket and the
// timers runs on one strand of the runtime; user code (handlers, tasks) runs
// on the runtime's workers and meets the strand only by posting to it.

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "quic_endpoint/detail/completion.hpp"
#include "quic_endpoint/peer_address.hpp"
#include "quic_endpoint/runtime.hpp"

namespace quic {

namespace detail {
struct EndpointCore;
struct ConnUse;
struct StreamUse;
// The parts of one write (a frame's prefix and body), taken together so they
// leave in the same packets.
struct WriteParts {
  static constexpr std::size_t kMax = 4;
  std::array<asio::const_buffer, kMax> part{};
  std::size_t count = 0;
  std::size_t size() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) n += part[i].size();
    return n;
  }
};
void start_read(StreamUse& s, asio::mutable_buffer buf, Completion done);
void start_write(StreamUse& s, const WriteParts& parts, Completion done);
}  // namespace detail

// Stream operations fail with asio errors: eof at the end of a received stream,
// connection_reset when the peer reset it or closed the connection,
// timed_out when the peer went silent, operation_aborted when the endpoint
// shut down.
class SendStream {
 public:
  using executor_type = asio::any_io_executor;
  SendStream() = default;
  executor_type get_executor() const { return ex_; }
  std::int64_t id() const;

  // Accepts as many bytes as fit in the stream's send buffer, from up to four
  // buffers of the sequence; waits while it is full. Bytes are retransmitted
  // by QUIC until the peer acknowledges them.
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
        [this](auto handler, const detail::WriteParts& parts) {
          detail::start_write(*use_, parts, detail::Completion(std::move(handler)));
        },
        token, gather(buffers));
  }
  // Ends the stream after everything written so far.
  void finish();

 private:
  friend class Connection;
  template <typename Buffers>
  static detail::WriteParts gather(const Buffers& buffers) {
    detail::WriteParts parts;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && parts.count < parts.kMax; ++it)
      if (asio::const_buffer(*it).size() != 0) parts.part[parts.count++] = *it;
    return parts;
  }
  explicit SendStream(std::shared_ptr<detail::StreamUse> use);
  std::shared_ptr<detail::StreamUse> use_;
  asio::any_io_executor ex_;
};

class RecvStream {
 public:
  using executor_type = asio::any_io_executor;
  RecvStream() = default;
  executor_type get_executor() const { return ex_; }
  std::int64_t id() const;

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer buf) {
          detail::start_read(*use_, buf, detail::Completion(std::move(handler)));
        },
        token, asio::mutable_buffer(*asio::buffer_sequence_begin(buffers)));
  }

 private:
  friend class Connection;
  explicit RecvStream(std::shared_ptr<detail::StreamUse> use);
  std::shared_ptr<detail::StreamUse> use_;
  asio::any_io_executor ex_;
};

// A handle on an established connection. The connection stays open while any
// handle or stream of it is held; when the last is dropped it closes once its
// sent data has been acknowledged.
class Connection {
 public:
  Connection() = default;
  const std::string& alpn() const;
  // The peer's key: pinned for dialled connections, taken from its
  // certificate for accepted ones.
  const PublicKey& remote_key() const;
  asio::ip::udp::endpoint remote_address() const;

  asio::awaitable<base::Result<SendStream>> open_uni();
  asio::awaitable<base::Result<RecvStream>> accept_uni();
  // Closes now, dropping unsent data.
  void close();

 private:
  friend struct detail::EndpointCore;
  friend class Endpoint;
  std::shared_ptr<detail::ConnUse> use_;
};

using ProtocolHandler = std::function<asio::awaitable<void>(Connection)>;

// Asked during the handshake, on the endpoint's strand, whether a peer holding
// this key may connect for a protocol; must be quick and thread-safe.
using PeerFilter = std::function<bool(const PublicKey&)>;

// What the endpoint does with one outgoing datagram (test shims).
enum class Outgoing {
  send,
  drop,  // lost, as a lossy network would
  busy,  // as if the socket buffer were full: kept and offered again when writable
};

// Bounds on what remote peers can make the endpoint hold. Each incoming
// connection costs a TLS session and its buffers, so unvalidated and surplus
// peers are turned away before that work.
struct EndpointLimits {
  std::size_t connections = 256;
  std::size_t connections_per_address = 16;  // per remote IP address
  // Received bytes the application has not read yet, per connection (the
  // flow-control window granted to the peer) and over all connections.
  std::size_t buffered_per_connection = 4u << 20;
  std::size_t buffered_total = 64u << 20;
  // Incoming streams waiting for accept_uni; more are stopped at once.
  std::size_t pending_streams = 4;
};

struct EndpointOptions {
  // Where to bind; 0.0.0.0 lists every IPv4 interface address in the peer address.
  asio::ip::udp::endpoint bind{asio::ip::address_v4::any(), 0};
  std::chrono::milliseconds idle_timeout{10'000};
  std::chrono::milliseconds handshake_timeout{3'000};
  // Tests name an endpoint with a fixed seed to restart "the same" peer; left
  // empty, a fresh key is drawn from the system's random source.
  std::optional<std::array<std::uint8_t, 32>> key_seed;
  EndpointLimits limits;
  // A new client's address is proven by a Retry round trip before any TLS
  // work is spent on it.
  bool validate_addresses = true;
  // Sees every outgoing datagram and decides its fate (loss shims).
  std::function<Outgoing(std::span<const std::uint8_t>)> outgoing_filter;
};

class Endpoint {
 public:
  // Generates the key, binds the UDP socket and starts receiving.
  static base::Result<std::unique_ptr<Endpoint>> bind(Runtime& runtime,
                                                      EndpointOptions options = {});
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const PublicKey& key() const;
  PeerAddress address() const;
  asio::ip::udp::endpoint local_endpoint() const;

  // Incoming connections that negotiate this ALPN are handed to the handler,
  // each in its own coroutine on the runtime. Every client must present a
  // key; with a filter, only keys it accepts complete the handshake.
  void register_protocol(std::string alpn, ProtocolHandler handler, PeerFilter accept_peer = {});

  // Dials the peer's IP addresses in order until one completes the handshake
  // with the pinned key and the given ALPN. Relay addresses are skipped.
  asio::awaitable<base::Result<Connection>> connect(PeerAddress peer, std::string alpn);

  // Closes every connection and stops the socket; waits for that to finish
  // when called from outside the runtime's workers. Safe to call twice.
  void shutdown();

  std::size_t connection_count() const;
  // Received bytes held for readers over all connections.
  std::size_t buffered_bytes() const;

 private:
  explicit Endpoint(std::shared_ptr<detail::EndpointCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::EndpointCore> core_;
};

}  // namespace quic
