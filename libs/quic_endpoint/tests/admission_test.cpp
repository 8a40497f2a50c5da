// What a remote peer can make a listener accept and hold: keys its protocol
// refuses, more connections than the bounds allow, and streams nobody reads.
#include <asio/steady_timer.hpp>

#include "quic_test_support.hpp"

namespace {

using namespace quic_test;

// Keeps every accepted connection open without reading any of its streams.
struct Hoarder {
  quic::ProtocolHandler handler() {
    return [this](quic::Connection conn) -> asio::awaitable<void> {
      std::lock_guard lock(mu);
      held.push_back(std::move(conn));
      co_return;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return held.size();
  }
  void release() {
    std::lock_guard lock(mu);
    streams.clear();
    held.clear();
  }
  std::mutex mu;
  std::vector<quic::Connection> held;
  std::vector<quic::RecvStream> streams;
};

// A listener with the given bounds whose handler hoards connections unread,
// and two peers to dial it.
struct Hoarded {
  explicit Hoarded(quic::EndpointLimits limits) {
    auto o = loopback_options();
    o.limits = limits;
    listener = bind_or_fail(rt, o);
    if (listener) listener->register_protocol(kAlpn, hoard.handler());
  }
  ~Hoarded() { hoard.release(); }
  bool ok() const { return listener && a && b; }
  quic::Runtime rt{2};
  Hoarder hoard;
  std::unique_ptr<quic::Endpoint> listener, a = bind_or_fail(rt), b = bind_or_fail(rt);
};

// Dials `times` times in turn, keeping the connections that succeed.
asio::awaitable<std::vector<quic::Connection>> dial(quic::Endpoint& ep, quic::PeerAddress to,
                                                    int times) {
  std::vector<quic::Connection> kept;
  for (int i = 0; i < times; ++i)
    if (auto c = co_await ep.connect(to, kAlpn)) kept.push_back(std::move(*c));
  co_return kept;
}

// Dials once and writes `streams` streams of `bytes` each, without waiting for
// the peer to read them; answers the connection so it stays open.
asio::awaitable<std::optional<quic::Connection>> flood_streams(quic::Endpoint& ep,
                                                               quic::PeerAddress to, int streams,
                                                               std::size_t bytes) {
  auto conn = co_await ep.connect(to, kAlpn);
  if (!conn) co_return std::nullopt;
  const Bytes chunk(bytes, 0x5a);
  for (int i = 0; i < streams; ++i) {
    auto s = co_await conn->open_uni();
    if (!s) break;
    std::size_t done = 0;
    while (done < chunk.size()) {
      std::error_code ec;
      const std::size_t n =
          co_await s->async_write_some(asio::buffer(chunk.data() + done, chunk.size() - done),
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      done += n;
    }
  }
  co_return std::move(*conn);
}

TEST(QuicAdmission, ListenerRefusesKeysItsProtocolDoesNotAccept) {
  quic::Runtime rt(2);
  auto welcome = bind_or_fail(rt);
  auto stranger = bind_or_fail(rt);
  auto listener = bind_or_fail(rt);
  ASSERT_TRUE(welcome && stranger && listener);
  auto sink = std::make_shared<Sink>();
  const quic::PublicKey allowed = welcome->key();
  listener->register_protocol(kAlpn, reading_handler(sink),
                              [allowed](const quic::PublicKey& k) { return k == allowed; });

  const auto refused = run_for(rt, send_frames(*stranger, listener->address(), kAlpn, 3));
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("connect: handshake with"), std::string::npos) << *refused;
  EXPECT_TRUE(sink->frames().empty());

  const auto taken = run_for(rt, send_frames(*welcome, listener->address(), kAlpn, 3));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, "");
  ASSERT_TRUE(sink->wait_end());
  expect_frames_in_order(sink->frames(), 3);
}

TEST(QuicAdmission, ConnectionFloodStaysWithinItsBounds) {
  struct Case {
    const char* name;
    std::size_t total, per_address;
    std::size_t expected;
  };
  // Every test peer is on 127.0.0.1, so both bounds apply to one address.
  for (const Case& c : {Case{"per address", 100, 3, 3}, Case{"in total", 4, 100, 4}}) {
    SCOPED_TRACE(c.name);
    quic::EndpointLimits limits;
    limits.connections = c.total;
    limits.connections_per_address = c.per_address;
    Hoarded h(limits);
    ASSERT_TRUE(h.ok());
    auto& [rt, hoard, listener, a, b] = h;
    const auto from_a = run_for(rt, dial(*a, listener->address(), 6), 60s);
    const auto from_b = run_for(rt, dial(*b, listener->address(), 6), 60s);
    ASSERT_TRUE(from_a && from_b);
    EXPECT_EQ(from_a->size() + from_b->size(), c.expected);
    EXPECT_EQ(listener->connection_count(), c.expected);
    // Room made by a closed connection is room again.
    a->shutdown();
    ASSERT_TRUE(poll_until([&] { return listener->connection_count() == from_b->size(); }));
    const auto again = run_for(rt, dial(*b, listener->address(), 1), 60s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
  }
}

TEST(QuicAdmission, UnreadStreamsHoldNoMoreThanTheConnectionWindow) {
  constexpr std::size_t kWindow = 256 << 10;
  quic::EndpointLimits limits;
  limits.buffered_per_connection = kWindow;
  limits.pending_streams = 2;
  Hoarded h(limits);
  ASSERT_TRUE(h.ok());
  auto& [rt, hoard, listener, a, b] = h;
  // Six streams of 1 MiB, none of them ever read.
  const auto conn = run_for(rt, flood_streams(*a, listener->address(), 6, 1 << 20));
  ASSERT_TRUE(conn && *conn);
  // Most of the window fills (stopped streams may keep a part of it in flight).
  ASSERT_TRUE(poll_until([&] { return listener->buffered_bytes() >= kWindow / 2; }))
      << listener->buffered_bytes();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(listener->buffered_bytes(), kWindow);
  EXPECT_EQ(listener->connection_count(), 1u);
  hoard.release();
  ASSERT_TRUE(poll_until([&] { return listener->buffered_bytes() == 0; }));
}

// Streams stopped while their bytes arrive out of order (datagrams lost, later
// ones through) give the connection back every byte they were charged: the
// stream that follows can still fill the whole window. We credit what we
// buffered and what arrives before the stop takes effect; ngtcp2 credits the
// bytes it held out of order and the rest up to the final size.
TEST(QuicAdmission, StreamsStoppedWithBytesOutOfOrderReturnTheirCredit) {
  constexpr std::size_t kWindow = 128 << 10;
  constexpr int kStopped = 15;  // with the last, within the 16 streams a peer may open
  auto lossy = std::make_shared<std::atomic<bool>>(true);
  auto dropped = std::make_shared<std::atomic<int>>(0);
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto lossy_options = loopback_options();
  // One full-sized datagram in three is lost while the stopped streams flow;
  // their retransmissions arrive after the datagrams sent behind them.
  lossy_options.outgoing_filter = [lossy, dropped, sent](std::span<const std::uint8_t> d) {
    if (!lossy->load() || d.size() < 1000 || sent->fetch_add(1) % 3 != 1)
      return quic::Outgoing::send;
    dropped->fetch_add(1);
    return quic::Outgoing::drop;
  };
  quic::Runtime rt(2);
  auto sender = bind_or_fail(rt, lossy_options);
  auto o = loopback_options();
  o.limits.buffered_per_connection = kWindow;
  auto listener = bind_or_fail(rt, o);
  ASSERT_TRUE(sender && listener);
  // Reads part of each stopped stream, drops it mid-flow, and keeps the last
  // stream unread.
  Hoarder hoard;
  auto stopped = std::make_shared<std::atomic<int>>(0);
  listener->register_protocol(
      kAlpn, [&hoard, stopped](quic::Connection conn) -> asio::awaitable<void> {
        for (int i = 0; i < kStopped; ++i) {
          auto s = co_await conn.accept_uni();
          if (!s) co_return;
          std::vector<std::uint8_t> buf(16 << 10);
          std::size_t got = 0;
          while (got < (16u << 10) + static_cast<std::size_t>(i % 8) * (5u << 10)) {
            std::error_code ec;
            got += co_await s->async_read_some(asio::buffer(buf),
                                               asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
          }
          stopped->fetch_add(1);
        }
        auto last = co_await conn.accept_uni();
        if (!last) co_return;
        std::lock_guard lock(hoard.mu);
        hoard.held.push_back(std::move(conn));
        hoard.streams.push_back(std::move(*last));
      });
  const auto conn = run_for(
      rt,
      [&]() -> asio::awaitable<std::optional<quic::Connection>> {
        auto c = co_await sender->connect(listener->address(), kAlpn);
        if (!c) co_return std::nullopt;
        const Bytes chunk(1 << 20, 0x33);
        for (int i = 0; i <= kStopped; ++i) {
          if (i == kStopped) lossy->store(false);
          auto s = co_await c->open_uni();
          if (!s) co_return std::nullopt;
          // The writes are buffered at once; the peer's stop resets the stream.
          const std::size_t bytes = i == kStopped ? 2 * kWindow : chunk.size();
          std::size_t done = 0;
          while (done < bytes) {
            std::error_code ec;
            done += co_await s->async_write_some(asio::buffer(chunk.data(), bytes - done),
                                                 asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
          }
          if (i < kStopped)
            for (int wait = 0; wait < 4000 && stopped->load() <= i; ++wait)
              co_await asio::steady_timer(co_await asio::this_coro::executor, 5ms)
                  .async_wait(asio::use_awaitable);
        }
        co_return std::move(*c);
      }(),
      60s);
  ASSERT_TRUE(conn && *conn);
  EXPECT_GT(dropped->load(), 10);
  // ngtcp2 announces returned credit only once more than half a window of it
  // is owed, so the unread last stream first fills between half the window
  // and all of it. One read of everything it holds then returns more than
  // half a window at once, which announces all that is owed: the stream
  // fills again to exactly the window, less whatever the stopped streams
  // still keep charged.
  std::size_t held = 0;
  ASSERT_TRUE(poll_until(
      [&] {
        const std::size_t now = listener->buffered_bytes();
        if (now <= kWindow / 2 || now != held || !hoard.count()) {
          held = now;
          std::this_thread::sleep_for(300ms);
          return false;
        }
        return true;
      },
      30s))
      << held << " of " << kWindow << " bytes";
  const auto taken = run_for(rt, [&]() -> asio::awaitable<std::size_t> {
    std::vector<std::uint8_t> buf(held);
    std::error_code ec;
    std::unique_lock lock(hoard.mu);
    quic::RecvStream last = hoard.streams.at(0);
    lock.unlock();
    co_return co_await last.async_read_some(asio::buffer(buf),
                                            asio::redirect_error(asio::use_awaitable, ec));
  }());
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, held);
  EXPECT_TRUE(poll_until([&] { return listener->buffered_bytes() == kWindow; }, 30s))
      << listener->buffered_bytes() << " of " << kWindow << " bytes";
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(listener->buffered_bytes(), kWindow);
  hoard.release();
}

TEST(QuicAdmission, UnreadBytesOverTheTotalCloseTheConnectionHoldingMost) {
  constexpr std::size_t kWindow = 256 << 10;
  quic::EndpointLimits limits;
  limits.buffered_per_connection = kWindow;
  limits.buffered_total = kWindow * 3 / 2;
  Hoarded h(limits);
  ASSERT_TRUE(h.ok());
  auto& [rt, hoard, listener, a, b] = h;
  const auto first = run_for(rt, flood_streams(*a, listener->address(), 1, 1 << 20));
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(poll_until([&] { return listener->buffered_bytes() >= kWindow * 3 / 4; }));
  const auto second = run_for(rt, flood_streams(*b, listener->address(), 1, 1 << 20));
  ASSERT_TRUE(second && *second);
  // Both cannot fit: one of them is closed, and what stays is within the total.
  ASSERT_TRUE(poll_until([&] { return listener->connection_count() == 1; }))
      << listener->connection_count();
  EXPECT_LE(listener->buffered_bytes(), kWindow * 3 / 2);
}

}  // namespace
