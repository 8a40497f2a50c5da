#include "media/media_network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "media/media_session.hpp"

namespace {

using namespace chat::media;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

quic::EndpointOptions on_loopback(std::uint16_t port = 0,
                                  std::optional<std::array<std::uint8_t, 32>> seed = {}) {
  quic::EndpointOptions o;
  o.bind = {asio::ip::address_v4::loopback(), port};
  o.key_seed = seed;
  o.idle_timeout = 3s;
  return o;
}

std::unique_ptr<NetworkedTransport> start_or_fail(quic::EndpointOptions o = on_loopback()) {
  auto t = NetworkedTransport::start(std::move(o));
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return t.ok() ? std::move(t).value() : nullptr;
}

// Audio and video travel on separate streams: only packets of one stream keep
// their order. Unless a kind is given, the kinds take turns.
MediaPacket numbered(const std::string& sender, std::uint64_t seq,
                     std::optional<MediaKind> kind = std::nullopt) {
  MediaPacket p;
  p.kind = kind.value_or(static_cast<MediaKind>(seq % 3));
  p.seq = seq;
  p.timestamp = MediaTime::from_millis(seq * 20);
  p.sender = sender;
  p.payload.assign(100 + seq % 900, static_cast<std::uint8_t>(seq));
  return p;
}

// Each admits the other under its user id, as the published tickets would.
void admit_each_other(NetworkedTransport& a, NetworkedTransport& b) {
  a.admit({{"u_b", *b.ticket()}});
  b.admit({{"u_a", *a.ticket()}});
}

// Polls until done() holds or the deadline passes; the UI thread never waits
// on the network, so the tests poll as the frame cycle would.
template <typename F>
bool poll_until(F done, std::chrono::seconds deadline = 20s) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

TEST(MediaNetwork, TwoSessionsExchangePacketsBothWays) {
  auto a = start_or_fail();
  auto b = start_or_fail();
  ASSERT_TRUE(a && b);
  admit_each_other(*a, *b);
  ASSERT_TRUE(a->connect(*b->ticket()));
  ASSERT_TRUE(b->connect(*a->ticket()));
  constexpr std::uint64_t kPackets = 2000;
  std::vector<MediaPacket> at_a, at_b;
  std::uint64_t sent_a = 0, sent_b = 0;
  // Keep fewer than a queue's worth in flight, as a paced media source would.
  const bool done = poll_until([&] {
    while (sent_a < kPackets && sent_a - at_b.size() < 64) a->send(numbered("u_a", sent_a++));
    while (sent_b < kPackets && sent_b - at_a.size() < 64) b->send(numbered("u_b", sent_b++));
    for (auto& p : a->drain()) at_a.push_back(std::move(p));
    for (auto& p : b->drain()) at_b.push_back(std::move(p));
    return at_a.size() == kPackets && at_b.size() == kPackets;
  });
  ASSERT_TRUE(done) << at_a.size() << " / " << at_b.size();
  // Every packet arrives intact, and each stream (audio, video) in order.
  for (auto* got : {&at_a, &at_b}) {
    std::uint64_t last_audio = 0, last_video = 0;
    for (const auto& p : *got) {
      auto& last = p.kind == MediaKind::Microphone ? last_audio : last_video;
      if (p.seq > 2) {
        ASSERT_GT(p.seq, last) << p.seq;
      }
      last = p.seq;
    }
    std::sort(got->begin(), got->end(),
              [](const MediaPacket& x, const MediaPacket& y) { return x.seq < y.seq; });
  }
  for (std::uint64_t i = 0; i < kPackets; ++i) {
    ASSERT_EQ(at_a[i], numbered("u_b", i)) << i;
    ASSERT_EQ(at_b[i], numbered("u_a", i)) << i;
  }
}

TEST(MediaNetwork, AudioOvertakesAScreenShareAndPlaysFromTheNetworkThread) {
  auto a = start_or_fail();
  auto b = start_or_fail();
  ASSERT_TRUE(a && b);
  admit_each_other(*a, *b);
  std::atomic<std::uint64_t> video_frames_before_audio{0};
  std::atomic<bool> heard{false};
  std::atomic<std::thread::id> audio_thread{};
  b->set_audio_receiver([&](const MediaPacket& p) {
    EXPECT_EQ(p.sender, "u_a");
    video_frames_before_audio = b->stats().frames.load() - 1;
    audio_thread = std::this_thread::get_id();
    heard = true;
  });
  ASSERT_TRUE(a->connect(*b->ticket()));
  // A screen share's worth of large chunks is queued first, then one packet
  // of speech: the speech must not wait behind them.
  constexpr std::uint64_t kChunks = 100;
  std::uint64_t seq = 0;
  for (; seq < kChunks; ++seq) {
    auto chunk = numbered("u_a", seq, MediaKind::Screen);
    chunk.payload.assign(256 * 1024, 7);
    ASSERT_TRUE(a->send(chunk));
  }
  ASSERT_TRUE(a->send(numbered("u_a", seq, MediaKind::Microphone)));
  std::uint64_t video = 0;
  ASSERT_TRUE(poll_until([&] {
    for (auto& p : b->drain()) video += p.kind == MediaKind::Screen;
    return heard.load() && video == kChunks;
  }));
  EXPECT_LT(video_frames_before_audio.load(), kChunks / 2);
  EXPECT_NE(audio_thread.load(), std::this_thread::get_id());
  EXPECT_EQ(b->stats().frames.load(), kChunks + 1);
}

TEST(MediaNetwork, DiallingRules) {
  auto a = start_or_fail();
  auto b = start_or_fail();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->connect(*a->ticket()));
  EXPECT_FALSE(a->connect("sim://local"));
  EXPECT_FALSE(a->connect("{\"id\":\"nope\"}"));
  EXPECT_EQ(a->peer_count(), 0u);
  EXPECT_TRUE(a->connect(*b->ticket()));
  EXPECT_TRUE(a->connect(*b->ticket()));
  EXPECT_EQ(a->peer_count(), 1u);
  // Nothing is sent for an invalid packet, whatever the peers.
  EXPECT_FALSE(a->send(numbered("", 1)));
  EXPECT_TRUE(a->send(numbered("u_a", 1)));
}

TEST(MediaNetwork, FullInboundQueueDropsWithoutStallingTheStream) {
  auto a = start_or_fail();
  auto b = start_or_fail();
  ASSERT_TRUE(a && b);
  admit_each_other(*a, *b);
  ASSERT_TRUE(a->connect(*b->ticket()));
  constexpr std::uint64_t kFlood = 300;
  std::uint64_t sent = 0;
  // b never drains while a sends: the handler must keep reading and dropping.
  ASSERT_TRUE(poll_until([&] {
    while (sent < kFlood && sent - b->stats().frames.load() < 64)
      a->send(numbered("u_a", sent++, MediaKind::Camera));
    return b->stats().frames.load() == kFlood;
  }));
  EXPECT_EQ(b->stats().dropped.load(), kFlood - kQueueCapacity);
  auto first = b->drain();
  auto second = b->drain();
  ASSERT_EQ(first.size(), kDrainMax);
  ASSERT_EQ(second.size(), kDrainMax);
  EXPECT_EQ(first.front().seq, 0u);
  EXPECT_EQ(second.back().seq, kQueueCapacity - 1);
  EXPECT_TRUE(b->drain().empty());

  // The same stream still carries what comes next.
  for (std::uint64_t i = 0; i < 5; ++i)
    ASSERT_TRUE(a->send(numbered("u_a", kFlood + i, MediaKind::Camera)));
  std::vector<MediaPacket> later;
  ASSERT_TRUE(poll_until([&] {
    for (auto& p : b->drain()) later.push_back(std::move(p));
    return later.size() == 5;
  }));
  EXPECT_EQ(later.front().seq, kFlood);
  EXPECT_EQ(later.back().seq, kFlood + 4);
}

TEST(MediaNetwork, DeadPeerIsRemovedAndDialledAgain) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  auto a = start_or_fail();
  auto b = start_or_fail(on_loopback(0, seed));
  ASSERT_TRUE(a && b);
  const std::string ticket = *b->ticket();
  const auto port = quic::PeerAddress::from_json(ticket)->ip_addrs.at(0).port();
  admit_each_other(*a, *b);
  ASSERT_TRUE(a->connect(ticket));
  std::uint64_t seq = 0;
  ASSERT_TRUE(poll_until([&] {
    a->send(numbered("u_a", seq++));
    return !b->drain().empty();
  }));

  b.reset();  // the peer goes away
  ASSERT_TRUE(poll_until([&] {
    a->send(numbered("u_a", seq++));
    return a->peer_count() == 0;
  }));

  // The same peer comes back at the same address with the same key.
  auto b2 = start_or_fail(on_loopback(port, seed));
  ASSERT_TRUE(b2);
  admit_each_other(*a, *b2);
  ASSERT_EQ(*b2->ticket(), ticket);
  ASSERT_TRUE(a->connect(ticket));
  EXPECT_EQ(a->peer_count(), 1u);
  ASSERT_TRUE(poll_until([&] {
    a->send(numbered("u_a", seq++));
    return !b2->drain().empty();
  }));
}

TEST(MediaNetwork, MediaIsTakenOnlyUnderTheNameOfTheKeysOwner) {
  auto alice = start_or_fail();
  auto mallory = start_or_fail();
  auto stranger = start_or_fail();
  auto bob = start_or_fail();
  ASSERT_TRUE(alice && mallory && stranger && bob);
  // Bob's call has Alice and Mallory in it; the stranger published no ticket.
  bob->admit({{"u_alice", *alice->ticket()}, {"u_mallory", *mallory->ticket()}});
  for (auto* t : {alice.get(), mallory.get(), stranger.get()}) {
    t->admit({{"u_bob", *bob->ticket()}});
    ASSERT_TRUE(t->connect(*bob->ticket()));
  }
  // Mallory speaks as Alice with a sequence number near the end of the range,
  // which would silence Alice if it were believed; the stranger tries too.
  constexpr std::uint64_t kForgedSeq = std::numeric_limits<std::uint64_t>::max() - 1;
  constexpr auto kCamera = MediaKind::Camera;
  ASSERT_TRUE(mallory->send(numbered("u_alice", kForgedSeq, kCamera)));
  ASSERT_TRUE(mallory->send(numbered("u_mallory", 1, kCamera)));
  ASSERT_TRUE(stranger->send(numbered("u_alice", kForgedSeq, kCamera)));
  ReceiveFilter filter;
  std::vector<MediaPacket> got;
  std::uint64_t next = 1;
  ASSERT_TRUE(poll_until([&] {
    if (next <= 50 && alice->send(numbered("u_alice", next, kCamera))) ++next;
    for (auto& p : receive_packets(*bob, filter, "u_bob")) got.push_back(std::move(p));
    return got.size() == 51;
  })) << got.size();
  std::vector<std::uint64_t> from_alice;
  for (const auto& p : got) {
    if (p.sender == "u_alice") from_alice.push_back(p.seq);
    if (p.sender == "u_mallory") {
      EXPECT_EQ(p, numbered("u_mallory", 1, kCamera));
    }
  }
  ASSERT_EQ(from_alice.size(), 50u);
  for (std::uint64_t i = 0; i < 50; ++i) EXPECT_EQ(from_alice[i], i + 1);
  EXPECT_EQ(bob->stats().forged.load(), 1u);
  // The stranger's key is in no ticket: its connection never got that far.
  EXPECT_EQ(bob->stats().frames.load(), 52u);
}

TEST(MediaNetwork, SequenceStateBelongsToTheConnection) {
  auto a = start_or_fail();
  auto b = start_or_fail();
  ASSERT_TRUE(a && b);
  admit_each_other(*a, *b);
  ASSERT_TRUE(a->connect(*b->ticket()));
  // A repeat and an older number on one stream are stale there.
  for (std::uint64_t seq : {5, 5, 3, 6})
    ASSERT_TRUE(a->send(numbered("u_a", seq, MediaKind::Camera)));
  std::vector<std::uint64_t> seqs;
  ASSERT_TRUE(poll_until([&] {
    for (auto& p : b->drain()) seqs.push_back(p.seq);
    return seqs.size() == 2 && b->stats().stale.load() == 2;
  }));
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{5, 6}));
}

TEST(MediaNetwork, AfterHangingUpARejoinStartsFreshStreams) {
  auto a = start_or_fail();
  auto b = start_or_fail();
  ASSERT_TRUE(a && b);
  admit_each_other(*a, *b);
  ASSERT_TRUE(a->connect(*b->ticket()));
  std::vector<std::uint64_t> seqs;
  std::uint64_t next = 0;
  ASSERT_TRUE(poll_until([&] {
    if (next < 40) a->send(numbered("u_a", next++, MediaKind::Camera));
    for (auto& p : b->drain()) seqs.push_back(p.seq);
    return seqs.size() == 40;
  }));
  // Leaving hangs up. The rejoined call numbers from 0 again, and its first
  // video packet need not be 0 (the microphone may take that number): on a
  // fresh stream it is not mistaken for a stale one.
  a->hang_up();
  EXPECT_EQ(a->peer_count(), 0u);
  ASSERT_TRUE(a->connect(*b->ticket()));
  seqs.clear();
  next = 1;
  ASSERT_TRUE(poll_until([&] {
    if (next <= 5) a->send(numbered("u_a", next++, MediaKind::Camera));
    for (auto& p : b->drain()) seqs.push_back(p.seq);
    return seqs.size() == 5;
  }));
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

}  // namespace
