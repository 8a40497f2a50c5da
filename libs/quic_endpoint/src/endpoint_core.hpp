#pragma once
// Internal state of the endpoint. Every member of EndpointCore, ConnState and
// StreamState below is touched only on the endpoint's strand, except where a
// comment says otherwise. User-facing handles (ConnUse, StreamUse) reach this
// state only by posting to that strand.

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "identity.hpp"
#include "quic_endpoint/endpoint.hpp"

namespace quic::detail {

struct EndpointCore;

inline constexpr std::size_t kScidLen = 16;
inline constexpr std::size_t kMaxUdpPayload = 1452;

inline ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

inline std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

// Connection IDs are longer than a short string holds inline: looking one up
// by view spares an allocation per received datagram.
struct CidHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

inline void to_sockaddr(const asio::ip::udp::endpoint& ep, sockaddr_storage& out, socklen_t& len) {
  std::memcpy(&out, ep.data(), ep.size());
  len = static_cast<socklen_t>(ep.size());
}

struct StreamState {
  std::int64_t id = -1;
  bool local = false;
  bool abandoned = false;  // the reader let go: arriving bytes are discarded
  // Receiving: chunks in stream order, handed to the reader as it asks.
  std::deque<std::vector<std::uint8_t>> rx;
  std::size_t rx_pos = 0;  // consumed bytes of rx.front()
  bool rx_fin = false;
  std::error_code rx_error;
  Completion reader;
  asio::mutable_buffer read_buf;
  // Bytes that arrived while the reader waited went straight into its buffer;
  // it completes once per batch of datagrams, not once per packet.
  std::size_t read_filled = 0;
  bool rx_listed = false;  // in the endpoint's readable list
  // Sending: bytes stay buffered until acknowledged, since QUIC may resend them.
  std::deque<std::vector<std::uint8_t>> tx;
  std::uint64_t tx_base = 0;  // stream offset of tx.front()[0]
  std::uint64_t tx_end = 0;   // offset after the last buffered byte
  std::uint64_t tx_sent = 0;  // offset handed to ngtcp2
  bool fin_requested = false;
  bool fin_sent = false;
  bool blocked = false;  // flow control said wait; cleared on every write pass
  std::error_code tx_error;
  Completion writer;
  WriteParts write_buf;
};

struct ConnState : std::enable_shared_from_this<ConnState> {
  ConnState(EndpointCore* core, asio::strand<asio::io_context::executor_type> strand)
      : ep(core), timer(strand) {}
  ~ConnState();

  EndpointCore* ep;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  bool server = false;
  // Fixed before any user handle exists, so user threads may read them.
  PublicKey expected_key;  // dialled: the pinned key
  PublicKey peer_key;      // the key the peer's certificate carried
  std::string alpn;
  asio::ip::udp::endpoint remote;
  sockaddr_storage remote_sa{};
  socklen_t remote_salen = 0;

  asio::steady_timer timer;
  ngtcp2_tstamp armed = UINT64_MAX;
  std::map<std::int64_t, std::shared_ptr<StreamState>> streams;
  std::int64_t last_sent_stream = -1;  // streams take turns from the one after it
  std::size_t rx_buffered = 0;         // received bytes no reader has taken yet
  bool counted_address = false;        // holds one of its address's connection slots
  std::deque<std::shared_ptr<StreamState>> incoming;
  Completion acceptor;
  std::shared_ptr<std::shared_ptr<StreamState>> accept_slot;
  Completion handshake_waiter;
  std::vector<std::string> cids;
  bool handshake_done = false;
  bool established = false;
  bool closed = false;
  bool released = false;
  bool flush_posted = false;
  bool write_listed = false;  // in the endpoint's touched list
  bool tls_refused = false;
  std::error_code close_reason;
};

// Buffers for one recvmmsg call; with receive offload each buffer can take a
// train of coalesced datagrams.
struct ReceiveBatch {
  static constexpr std::size_t kMessages = 8;
  static constexpr std::size_t kBufferBytes = 65536;
  ReceiveBatch();
  ReceiveBatch(const ReceiveBatch&) = delete;
  ReceiveBatch& operator=(const ReceiveBatch&) = delete;
  std::vector<std::uint8_t> buffers;
  std::array<mmsghdr, kMessages> msgs{};
  std::array<iovec, kMessages> iov{};
  std::array<sockaddr_storage, kMessages> from{};
  std::array<std::array<char, 64>, kMessages> control{};
};

struct Protocol {
  ProtocolHandler handler;
  PeerFilter accept_peer;
};

struct EndpointCore : std::enable_shared_from_this<EndpointCore> {
  EndpointCore(Runtime& runtime, EndpointOptions options);

  Runtime& rt;
  asio::strand<asio::io_context::executor_type> strand;
  asio::ip::udp::socket sock;
  EndpointOptions opts;
  std::unique_ptr<Identity> identity;
  sockaddr_storage local_sa{};
  socklen_t local_salen = 0;
  std::unordered_map<std::string, std::shared_ptr<ConnState>, CidHash, std::equal_to<>> by_cid;
  std::set<std::shared_ptr<ConnState>> conns;
  // While a batch of datagrams is taken in, connections to write and streams
  // whose readers have news are gathered here and served once at its end.
  bool receiving = false;
  std::vector<std::shared_ptr<ConnState>> touched;
  std::vector<std::pair<std::shared_ptr<ConnState>, std::shared_ptr<StreamState>>> readable;
  ReceiveBatch rx;
  void receive_all();
  void want_write(const std::shared_ptr<ConnState>& c);
  void note_readable(ConnState& c, const std::shared_ptr<StreamState>& s);
  bool stopped = false;
  std::vector<std::uint8_t> batch;  // datagrams of one connection awaiting one send
  std::size_t batch_segment = 0;
  bool gso = true;
  std::atomic<std::size_t> live_conns{0};  // read from any thread

  std::mutex protocols_mu;  // guards protocols: registered from any thread
  std::map<std::string, Protocol> protocols;
  std::optional<Protocol> find_protocol(const std::string& alpn);

  // Bounds on what peers can make us hold.
  std::map<asio::ip::address, std::size_t> per_address;
  std::size_t rx_total = 0;
  std::atomic<std::size_t> rx_total_seen{0};  // read from any thread
  std::array<std::uint8_t, 32> token_secret{};
  void add_rx(ConnState& c, std::ptrdiff_t delta);
  void enforce_rx_total();
  bool admit_new(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from,
                 ngtcp2_cid& original_dcid);
  void send_stateless(const std::uint8_t* data, std::size_t len, const asio::ip::udp::endpoint& to);

  // A full socket buffer parks the batch it refused; writing resumes when the
  // socket is writable again.
  bool send_blocked = false;
  std::deque<std::vector<std::uint8_t>> stalled;
  asio::ip::udp::endpoint stalled_to;
  std::vector<std::weak_ptr<ConnState>> write_waiters;
  std::size_t send_now(const std::uint8_t* data, std::size_t len, std::size_t segment,
                       const asio::ip::udp::endpoint& to);
  void park(const ConnState& c, const std::uint8_t* data, std::size_t len, std::size_t segment);
  void wait_writable();

  void start_receive();
  void on_datagram(const std::uint8_t* data, std::size_t len, const asio::ip::udp::endpoint& from);
  void accept_new(const std::uint8_t* data, std::size_t len, const asio::ip::udp::endpoint& from);
  void read_packet(const std::shared_ptr<ConnState>& c, const std::uint8_t* data, std::size_t len);
  void flush_touched();

  void start_client(const std::shared_ptr<ConnState>& c, Completion done);
  void on_established(const std::shared_ptr<ConnState>& c);
  void write_conn(const std::shared_ptr<ConnState>& c);
  void schedule_flush(const std::shared_ptr<ConnState>& c);
  void arm_timer(const std::shared_ptr<ConnState>& c, ngtcp2_tstamp expiry);
  void send_datagram(const ConnState& c, const std::uint8_t* data, std::size_t len);
  void queue_datagram(const ConnState& c, const std::uint8_t* data, std::size_t len);
  void flush_batch(const ConnState& c);
  void close_conn(const std::shared_ptr<ConnState>& c, std::error_code reason, bool send_close);
  void maybe_close_released(const std::shared_ptr<ConnState>& c);
  void register_cid(const std::shared_ptr<ConnState>& c, const ngtcp2_cid& cid);
  void unregister_cid(const ngtcp2_cid& cid);
  void do_shutdown();

  base::Status setup_conn(const std::shared_ptr<ConnState>& c, bool server, const ngtcp2_cid& dcid,
                          const ngtcp2_cid& scid, std::uint32_t version,
                          const ngtcp2_cid* original_dcid, const ngtcp2_pkt_hd* validated);
};

// Dropping the last handle of a connection (or stream) is what releases it;
// these are never copied, only shared.
struct ConnUse {
  ConnUse(std::shared_ptr<EndpointCore> e, std::shared_ptr<ConnState> conn)
      : ep(std::move(e)), c(std::move(conn)) {}
  ConnUse(const ConnUse&) = delete;
  ConnUse& operator=(const ConnUse&) = delete;
  ~ConnUse();
  std::shared_ptr<EndpointCore> ep;
  std::shared_ptr<ConnState> c;
};

struct StreamUse {
  StreamUse(std::shared_ptr<ConnUse> cu, std::shared_ptr<StreamState> st)
      : conn(std::move(cu)), s(std::move(st)) {}
  StreamUse(const StreamUse&) = delete;
  StreamUse& operator=(const StreamUse&) = delete;
  ~StreamUse();
  std::shared_ptr<ConnUse> conn;
  std::shared_ptr<StreamState> s;
};

// Stream bookkeeping used by the ngtcp2 callbacks and the user operations.
void deliver_rx(EndpointCore& ep, ConnState& c, StreamState& s);
void offer_write(StreamState& s);
// The reader let go of a received stream: drop what it holds and stop the peer.
void abandon_stream(EndpointCore& ep, ConnState& c, StreamState& s);
void fail_stream(StreamState& s, std::error_code ec);
const ngtcp2_callbacks& client_callbacks();
const ngtcp2_callbacks& server_callbacks();

// Starts an operation on the strand; the returned awaitable completes when the
// strand calls the Completion, leaving its error in ec. Deliberately not a
// coroutine itself: GCC 12 destroys a lambda passed by value to a coroutine
// inside a co_await expression twice.
template <typename Start>
auto on_strand(EndpointCore& ep, Start start, std::error_code& ec) {
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  return asio::async_initiate<decltype(token), void(std::error_code, std::size_t)>(
      [&ep, start = std::move(start)](auto handler) mutable {
        asio::post(ep.strand,
                   [start = std::move(start), done = Completion(std::move(handler))]() mutable {
                     start(std::move(done));
                   });
      },
      token);
}

}  // namespace quic::detail
