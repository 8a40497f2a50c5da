// Sharing one connection and one socket: a busy stream does not hold back the
// others, and a datagram the socket buffer refused is kept, not lost.
#include <asio/detached.hpp>

#include "quic_test_support.hpp"

namespace {

using namespace quic_test;

constexpr std::size_t kBigFrame = 2'000'000;
constexpr std::uint32_t kBigFrames = 4;  // 8 MB on one stream

asio::awaitable<void> count_frames(quic::RecvStream stream, std::shared_ptr<std::atomic<int>> n) {
  for (;;) {
    auto r = co_await wire_frame::read_frame(stream, wire_frame::kMediaFrameSettings);
    if (!r.is_frame()) co_return;
    n->fetch_add(1);
  }
}

asio::awaitable<void> write_frames(quic::SendStream stream, std::uint32_t count, std::size_t size) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto w = co_await wire_frame::write_frame(stream, wire_frame::kMediaFrameSettings,
                                                    make_sized_frame(i, size));
    if (!w.ok()) co_return;
  }
  stream.finish();
}

TEST(QuicFairness, SmallFrameOvertakesALargeStream) {
  Pair p;
  ASSERT_TRUE(p.ok());
  auto& [rt, a, b, sink] = p;
  // The first stream is the large one; when the second stream's frame arrives,
  // note how many large frames were already through.
  auto big_seen = std::make_shared<std::atomic<int>>(0);
  auto big_at_small = std::make_shared<std::atomic<int>>(-1);
  b->register_protocol(
      kAlpn, [big_seen, big_at_small](quic::Connection conn) -> asio::awaitable<void> {
        auto big = co_await conn.accept_uni();
        if (!big) co_return;
        asio::co_spawn(co_await asio::this_coro::executor, count_frames(*big, big_seen),
                       asio::detached);
        auto small = co_await conn.accept_uni();
        if (!small) co_return;
        auto r = co_await wire_frame::read_frame(*small, wire_frame::kMediaFrameSettings);
        if (r.is_frame()) big_at_small->store(big_seen->load());
        // The large stream's reader keeps the connection open on its own.
      });
  auto dialled = run_for(rt, [&]() -> asio::awaitable<std::string> {
    auto conn = co_await a->connect(b->address(), kAlpn);
    if (!conn) co_return conn.error();
    auto big = co_await conn->open_uni();
    if (!big) co_return big.error();
    asio::co_spawn(co_await asio::this_coro::executor, write_frames(*big, kBigFrames, kBigFrame),
                   asio::detached);
    auto small = co_await conn->open_uni();
    if (!small) co_return small.error();
    co_await write_frames(*small, 1, 100);
    co_return std::string();
  }());
  ASSERT_TRUE(dialled.has_value());
  EXPECT_EQ(*dialled, "");
  ASSERT_TRUE(poll_until([&] { return big_seen->load() == static_cast<int>(kBigFrames); }, 60s));
  EXPECT_GE(big_at_small->load(), 0) << "the small frame never arrived";
  EXPECT_LT(big_at_small->load(), 2) << "the small frame waited behind the large stream";
}

TEST(QuicFairness, DatagramRefusedByAFullSocketBufferIsKept) {
  // Every 5th datagram meets a full buffer on its first offer. The next
  // datagram offered must be that same one, and nothing may be lost.
  struct Shim {
    std::mutex mu;
    std::uint64_t offers = 0, refusals = 0, out_of_order = 0;
    std::optional<Bytes> refused;
  };
  auto shim = std::make_shared<Shim>();
  auto o = loopback_options();
  o.outgoing_filter = [shim](std::span<const std::uint8_t> d) {
    std::lock_guard lock(shim->mu);
    if (shim->refused) {
      if (!std::equal(d.begin(), d.end(), shim->refused->begin(), shim->refused->end()))
        ++shim->out_of_order;
      shim->refused.reset();
      return quic::Outgoing::send;
    }
    if (++shim->offers % 5 == 0) {
      ++shim->refusals;
      shim->refused.emplace(d.begin(), d.end());
      return quic::Outgoing::busy;
    }
    return quic::Outgoing::send;
  };
  Pair p(o);
  ASSERT_TRUE(p.ok());
  auto& [rt, a, b, sink] = p;
  constexpr std::uint32_t kFrames = 300;
  const auto sent = run_for(rt, send_frames(*a, b->address(), kAlpn, kFrames, varied(20'000)), 60s);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, "");
  ASSERT_TRUE(sink->wait_end(60s));
  expect_frames_in_order(sink->frames(), kFrames, varied(20'000));
  std::lock_guard lock(shim->mu);
  EXPECT_GT(shim->refusals, 20u);
  EXPECT_EQ(shim->out_of_order, 0u);
}

}  // namespace
