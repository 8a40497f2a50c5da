/*
 * Tests that endpoints carry numbered frames end to end over loopback: both ways at once, at the
 * largest frame size, with a tenth of datagrams dropped by the outgoing filter, from several
 * diallers to one listener, and between two processes. Most tests send with send_frames, which
 * answers an empty string on success or an error text, and read with reading_handler into a Sink.
 * The frames received are then compared with what the frame maker gives for each index. Dial
 * failures are told apart by substrings of that error text.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "quic_test_support.hpp"

namespace {

using namespace quic_test;

TEST(QuicEndpoint, TwoEndpointsExchangeThousandsOfFramesBothWays) {
  quic::Runtime rt(2);
  auto a = bind_or_fail(rt);
  auto b = bind_or_fail(rt);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key(), b->key());
  auto at_a = std::make_shared<Sink>();
  auto at_b = std::make_shared<Sink>();
  a->register_protocol(kAlpn, reading_handler(at_a));
  b->register_protocol(kAlpn, reading_handler(at_b));

  constexpr std::uint32_t kFrames = 3000;
  // Both sends are spawned before either is waited on, so the two directions run at the same time
  // on the two-thread runtime rather than one after the other.
  auto from_a = asio::co_spawn(rt.executor(), send_frames(*a, b->address(), kAlpn, kFrames),
                               asio::use_future);
  auto from_b = asio::co_spawn(rt.executor(), send_frames(*b, a->address(), kAlpn, kFrames),
                               asio::use_future);
  ASSERT_EQ(from_a.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(from_b.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(from_a.get(), "");
  EXPECT_EQ(from_b.get(), "");
  ASSERT_TRUE(at_a->wait_end(30s));
  ASSERT_TRUE(at_b->wait_end(30s));
  EXPECT_EQ(at_a->end(), "end");
  EXPECT_EQ(at_b->end(), "end");
  expect_frames_in_order(at_a->frames(), kFrames);
  expect_frames_in_order(at_b->frames(), kFrames);
}

TEST(QuicEndpoint, LargestFramesCrossIntact) {
  Pair p;
  ASSERT_TRUE(p.ok());
  auto& [rt, a, b, sink] = p;
  // Frame i is i*1000 bytes under kMediaMaxFrameLen: frame 0 is the maximum and frame 3 is 3000
  // bytes short, so the four frames differ in length while staying near the limit.
  const FrameMaker largest = [](std::uint32_t i) {
    return make_sized_frame(i, wire_frame::kMediaMaxFrameLen - i * 1000);
  };
  const auto sent = run_for(rt, send_frames(*a, b->address(), kAlpn, 4, largest), 30s);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, "");
  ASSERT_TRUE(sink->wait_end(30s));
  expect_frames_in_order(sink->frames(), 4, largest);
}

TEST(QuicEndpoint, LossyNetworkStillDeliversEveryFrameInOrder) {
  // Both directions lose a tenth of their datagrams, handshake included.
  auto lossy = [](std::uint64_t seed) {
    auto o = loopback_options();
    // Each side has its own generator, seeded 1 and 2, so the drop pattern is the same on every
    // run; the shared_ptr makes every copy of the filter draw from that one generator.
    auto rng = std::make_shared<std::mt19937_64>(seed);
    o.outgoing_filter = [rng](std::span<const std::uint8_t>) {
      // About one datagram in ten is dropped: those whose draw leaves remainder 0 when divided by
      // 10.
      return (*rng)() % 10 != 0 ? quic::Outgoing::send : quic::Outgoing::drop;
    };
    return o;
  };
  Pair p(lossy(1), lossy(2));
  ASSERT_TRUE(p.ok());
  auto& [rt, a, b, sink] = p;
  constexpr std::uint32_t kFrames = 400;
  const auto sent = run_for(rt, send_frames(*a, b->address(), kAlpn, kFrames, varied(30'000)), 60s);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, "");
  ASSERT_TRUE(sink->wait_end(60s));
  EXPECT_EQ(sink->end(), "end");
  expect_frames_in_order(sink->frames(), kFrames, varied(30'000));
}

// Diallers sending at once fill the listener's receive batches with trains of
// datagrams from several peers; each byte must reach its own connection's
// reader, in order. Each dialler's frames differ from every other's.
TEST(QuicEndpoint, ManyPeersAtOnceEachReachTheirOwnReader) {
  constexpr int kPeers = 4;
  constexpr std::uint32_t kFrames = 150;
  std::mutex mu;
  std::vector<std::pair<quic::PublicKey, std::shared_ptr<Sink>>> sinks;
  quic::Runtime rt(2);
  auto listener = bind_or_fail(rt);
  ASSERT_TRUE(listener);
  listener->register_protocol(kAlpn, [&](quic::Connection conn) -> asio::awaitable<void> {
    auto sink = std::make_shared<Sink>();
    {
      std::lock_guard lock(mu);
      sinks.emplace_back(conn.remote_key(), sink);
    }
    const auto read = reading_handler(sink);  // kept in this frame while it runs
    co_await read(std::move(conn));
  });
  const auto frames_of = [](int peer) -> FrameMaker {
    return [peer](std::uint32_t i) {
      // Frame numbers are offset by peer*1,000,000, so no two diallers share one, and sizes spread
      // over 200 to 60,199 bytes. For example, peer 1's frame 0 is 200 + 104729 % 60000 = 44,929
      // bytes.
      return make_sized_frame(
          i + static_cast<std::uint32_t>(peer) * 1'000'000,
          200 + (i * 7919 + static_cast<std::uint32_t>(peer) * 104'729) % 60'000);
    };
  };
  std::vector<std::unique_ptr<quic::Endpoint>> diallers;
  std::vector<std::future<std::string>> sending;
  for (int d = 0; d < kPeers; ++d) {
    diallers.push_back(bind_or_fail(rt));
    ASSERT_TRUE(diallers.back());
    sending.push_back(asio::co_spawn(
        rt.executor(),
        send_frames(*diallers.back(), listener->address(), kAlpn, kFrames, frames_of(d)),
        asio::use_future));
  }
  for (auto& s : sending) {
    ASSERT_EQ(s.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(s.get(), "");
  }
  // A sink is recorded only when the handler runs, which can come after the sends have completed,
  // so wait until all four connections have one.
  ASSERT_TRUE(poll_until([&] {
    std::lock_guard lock(mu);
    return sinks.size() == kPeers;
  }));
  for (int d = 0; d < kPeers; ++d) {
    std::shared_ptr<Sink> sink;
    {
      std::lock_guard lock(mu);
      // Sinks are matched to diallers by remote key, because the listener may accept the
      // connections in any order.
      for (const auto& [key, s] : sinks)
        if (key == diallers[static_cast<std::size_t>(d)]->key()) sink = s;
    }
    ASSERT_TRUE(sink) << "dialler " << d;
    ASSERT_TRUE(sink->wait_end(60s));
    EXPECT_EQ(sink->end(), "end");
    expect_frames_in_order(sink->frames(), kFrames, frames_of(d));
  }
}

TEST(QuicEndpoint, DialRefusesWrongKeyAndUnknownProtocol) {
  Pair p;
  ASSERT_TRUE(p.ok());
  auto& [rt, a, b, sink] = p;

  quic::PeerAddress forged = b->address();
  // Flipping one bit of the key keeps the address reachable but expects a different identity, so
  // the handshake must fail with "wrong key".
  forged.id.bytes[0] ^= 1;
  const auto wrong_key = run_for(rt, send_frames(*a, forged, kAlpn, 1));
  ASSERT_TRUE(wrong_key.has_value());
  EXPECT_NE(wrong_key->find("wrong key"), std::string::npos) << *wrong_key;

  const auto wrong_alpn = run_for(rt, send_frames(*a, b->address(), "other/1", 1));
  ASSERT_TRUE(wrong_alpn.has_value());
  EXPECT_NE(wrong_alpn->find("connect:"), std::string::npos) << *wrong_alpn;

  // Neither attempt reached the handler, and the right key still works.
  EXPECT_TRUE(sink->frames().empty());
  const auto ok = run_for(rt, send_frames(*a, b->address(), kAlpn, 5));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "");
  ASSERT_TRUE(sink->wait_end());
  expect_frames_in_order(sink->frames(), 5);
}

TEST(QuicEndpoint, DialWithoutDirectAddressFailsAtOnce) {
  quic::Runtime rt(2);
  auto a = bind_or_fail(rt);
  // The address carries a key and a relay but no direct address, so the dial must fail with "no
  // direct address".
  quic::PeerAddress relay_only;
  relay_only.id = a->key();
  relay_only.relays.push_back("https://relay.example/");
  const auto r = run_for(rt, send_frames(*a, relay_only, kAlpn, 1));
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->find("no direct address"), std::string::npos) << *r;
}

TEST(QuicEndpoint, PeerShutdownEndsTheSendersStream) {
  Pair p;
  ASSERT_TRUE(p.ok());
  auto& [rt, a, b, sink] = p;
  // A million frames keeps the sender busy well past the shutdown, so the send must end with a
  // write error and not run to completion.
  auto sending = asio::co_spawn(rt.executor(), send_frames(*a, b->address(), kAlpn, 1'000'000),
                                asio::use_future);
  ASSERT_TRUE(sink->wait(10));
  b->shutdown();
  ASSERT_EQ(sending.wait_for(20s), std::future_status::ready);
  EXPECT_NE(sending.get().find("write:"), std::string::npos);
  b.reset();
  a->shutdown();
  EXPECT_EQ(a->connection_count(), 0u);
}

// The other endpoint lives in a child process; tickets cross through pipes as
// the JSON text a call ticket would carry.
TEST(QuicEndpoint, TwoProcessesExchangeFramesOverLoopback) {
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  constexpr std::uint32_t kFrames = 2000;
  // Reads one byte at a time up to the newline, so nothing past the line is taken from the pipe
  // and the later one-byte handshake still finds its byte there.
  auto read_ticket = [](int fd) {
    std::string s;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') s.push_back(c);
    return s;
  };
  // Each failing step returns its own code from 10 to 17, which reaches the parent as the child's
  // exit status.
  auto exchange = [&](int in, int out) -> int {
    quic::Runtime rt(2);
    auto ep = quic::Endpoint::bind(rt, loopback_options());
    if (!ep) return 10;
    auto sink = std::make_shared<Sink>();
    (*ep)->register_protocol(kAlpn, reading_handler(sink));
    const std::string mine = (*ep)->address().to_json() + "\n";
    if (write(out, mine.data(), mine.size()) != static_cast<ssize_t>(mine.size())) return 11;
    auto peer = quic::PeerAddress::from_json(read_ticket(in));
    if (!peer) return 12;
    auto sent =
        asio::co_spawn(rt.executor(), send_frames(**ep, *peer, kAlpn, kFrames), asio::use_future);
    if (sent.wait_for(30s) != std::future_status::ready || !sent.get().empty()) return 13;
    if (!sink->wait_end(30s) || sink->end() != "end") return 14;
    const auto got = sink->frames();
    if (got.size() != kFrames) return 15;
    for (std::uint32_t i = 0; i < kFrames; ++i)
      if (got[i] != make_frame(i)) return 16;
    // Stay until the peer has read everything we sent, then leave together.
    char done = 'x';
    // Each side writes a byte and then waits for the peer's, so neither process drops its endpoint
    // while the other is still reading.
    if (write(out, &done, 1) != 1 || read(in, &done, 1) != 1) return 17;
    return 0;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the parent's exit handlers or static destructors, and
  // passes exchange's code on as the exit status.
  if (child == 0) _exit(exchange(to_child[0], to_parent[1]));
  const int parent_result = exchange(to_parent[0], to_child[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(parent_result, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
