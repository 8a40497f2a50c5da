/*
 * Exercises the media layer with fakes: the loopback transport's bounded queue, receive filtering,
 * one-time networking start-up, peer dialling, and the publisher that numbers, timestamps and
 * size-checks frames. Publisher and ReceiveFilter keep state across calls, so each test builds
 * fresh ones and checks what reset() clears.
 */
#include "media/media_session.hpp"

#include <gtest/gtest.h>

#include "media_test_support.hpp"

namespace {

using namespace chat::media;

// Builds a packet with a three-byte payload; the 1 ms default matters to ReceiveFilter, where seq
// 0 means a fresh start only at time 0.
MediaPacket from(std::string sender, std::uint64_t seq, std::uint64_t ms = 1) {
  MediaPacket p;
  p.sender = std::move(sender);
  p.seq = seq;
  p.timestamp = MediaTime::from_millis(ms);
  p.payload = {1, 2, 3};
  return p;
}

// Records what the session would hand to the network.
using media_test::RecordingTransport;

// Of sends 0 to 129, only 0 to 127 fit the 128-packet queue. Each drain returns the 64 oldest in
// send order, so the third drain is empty. A packet with an empty sender is refused before it
// takes a slot.
TEST(MediaLoopback, HoldsAtMost128AndDrains64AtATime) {
  LoopbackTransport t;
  EXPECT_EQ(t.ticket(), "sim://local");
  EXPECT_TRUE(t.connect("anything"));
  EXPECT_FALSE(t.send(from("", 1)));  // invalid packets are not queued
  for (std::uint64_t i = 0; i < 130; ++i) EXPECT_EQ(t.send(from("u_a", i)), i < 128) << i;
  const auto first = t.drain();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first.front().seq, 0u);
  EXPECT_EQ(first.back().seq, 63u);
  const auto second = t.drain();
  ASSERT_EQ(second.size(), 64u);
  EXPECT_EQ(second.back().seq, 127u);
  EXPECT_TRUE(t.drain().empty());
}

// Ten of the local user's own packets come back and are dropped; only the packet from u_other is
// returned.
TEST(MediaLoopback, OwnPacketsComingBackAreSkipped) {
  LoopbackTransport t;
  ReceiveFilter filter;
  for (std::uint64_t i = 0; i < 10; ++i) ASSERT_TRUE(t.send(from("u_me", i)));
  ASSERT_TRUE(t.send(from("u_other", 1)));
  const auto got = receive_packets(t, filter, "u_me");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sender, "u_other");
}

// With false the session stays on the loopback transport. With true, the first start() goes
// online, clears networking_allowed so it cannot repeat, and offers a ticket with an "addrs" key;
// a second start() keeps the same transport object.
TEST(MediaSession, StartsNetworkingAtMostOncePerRun) {
  MediaSession offline(false);
  offline.start();
  EXPECT_FALSE(offline.networked());
  EXPECT_EQ(offline.transport().ticket(), "sim://local");

  MediaSession online(true);
  online.start();
  EXPECT_TRUE(online.networked());
  EXPECT_FALSE(online.networking_allowed());
  const auto ticket = online.transport().ticket();
  ASSERT_TRUE(ticket.has_value());
  EXPECT_NE(ticket->find("\"addrs\""), std::string::npos) << *ticket;
  MediaTransport* first = &online.transport();
  online.start();  // a later join reuses the session
  EXPECT_EQ(&online.transport(), first);
}

// u_me is skipped as the local user and u_c for its empty ticket; the rest are dialled by ticket
// and admitted by user id, in list order.
TEST(MediaSession, DialsEveryOtherParticipantWithATicket) {
  RecordingTransport t;
  dial_peers(t, {{"u_me", "mine"}, {"u_b", "tb"}, {"u_c", ""}, {"u_d", "sim://local"}}, "u_me");
  EXPECT_EQ(t.dialled, (std::vector<std::string>{"tb", "sim://local"}));
  EXPECT_EQ(t.admitted, (std::vector<std::string>{"u_b", "u_d"}));
}

// Sequence numbers are shared by all kinds. The expected times fit seq times a per-kind step:
// camera seq 1 gives 33 ms, screen seq 2 gives 66 ms, microphone seq 3 gives 3 times 20 = 60 ms.
TEST(MediaPublish, NumbersPacketsAcrossKindsWithTimestamps) {
  RecordingTransport t;
  Publisher pub;
  EXPECT_EQ(pub.publish(t, MediaKind::Microphone, {1}, "u_me").outcome, PublishOutcome::Sent);
  EXPECT_EQ(pub.publish(t, MediaKind::Camera, {2}, "u_me").outcome, PublishOutcome::Sent);
  EXPECT_EQ(pub.publish(t, MediaKind::Screen, {3}, "u_me").outcome, PublishOutcome::Sent);
  EXPECT_EQ(pub.publish(t, MediaKind::Microphone, {4}, "u_me").outcome, PublishOutcome::Sent);
  ASSERT_EQ(t.sent.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(t.sent[i].seq, i);
  EXPECT_EQ(t.sent[1].timestamp, MediaTime::from_millis(33));
  EXPECT_EQ(t.sent[2].timestamp, MediaTime::from_millis(66));
  EXPECT_EQ(t.sent[3].timestamp, MediaTime::from_millis(60));
  EXPECT_EQ(t.sent[3].sender, "u_me");
  pub.reset();
  EXPECT_EQ(pub.next_seq(), 0u);
  // Half the maximum times the camera step overflows 64 bits; the time is expected to saturate at
  // the maximum rather than wrap.
  EXPECT_EQ(media_timestamp(MediaKind::Camera, std::numeric_limits<std::uint64_t>::max() / 2),
            MediaTime::from_millis(std::numeric_limits<std::uint64_t>::max()));
}

// One byte over the 2,097,152-byte limit is refused with a notice naming the source; nothing is
// sent and no sequence number is used. A payload of exactly the limit is sent.
TEST(MediaPublish, OversizedPayloadStopsTheSourceWithItsNotice) {
  RecordingTransport t;
  Publisher pub;
  const auto r = pub.publish(t, MediaKind::Camera, std::vector<std::uint8_t>(2'097'153), "u_me");
  EXPECT_EQ(r.outcome, PublishOutcome::OverMediaLimit);
  EXPECT_EQ(
      r.notice,
      "Camera stopped: encoded frame (2097153 bytes) exceeds Chat's 2097152 byte media limit");
  EXPECT_TRUE(t.sent.empty());
  EXPECT_EQ(pub.next_seq(), 0u);
  EXPECT_EQ(media_limit_notice(MediaKind::Screen, 3'000'000),
            "Screen sharing stopped: encoded frame (3000000 bytes) exceeds Chat's 2097152 byte "
            "media limit");
  EXPECT_EQ(media_limit_notice(MediaKind::Microphone, 2'097'153).rfind("Microphone stopped: ", 0),
            0u);

  const auto exact =
      pub.publish(t, MediaKind::Camera, std::vector<std::uint8_t>(2'097'152), "u_me");
  EXPECT_EQ(exact.outcome, PublishOutcome::Sent);
  EXPECT_FALSE(exact.notice.has_value());
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0].payload.size(), 2'097'152u);
}

// Once seq max-1 has been sent, every publish of any kind returns SequenceLimit, so max itself is
// never used; reset() restarts numbering at 0.
TEST(MediaPublish, ExhaustedSequenceStopsAllMediaUntilRejoin) {
  RecordingTransport t;
  Publisher pub;
  pub.set_next_seq(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(pub.publish(t, MediaKind::Microphone, {1}, "u_me").outcome, PublishOutcome::Sent);
  EXPECT_EQ(t.sent.back().seq, std::numeric_limits<std::uint64_t>::max() - 1);
  for (MediaKind kind : {MediaKind::Microphone, MediaKind::Screen}) {
    const auto r = pub.publish(t, kind, {1}, "u_me");
    EXPECT_EQ(r.outcome, PublishOutcome::SequenceLimit);
    EXPECT_EQ(r.notice,
              "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.");
  }
  EXPECT_EQ(t.sent.size(), 1u);
  pub.reset();
  EXPECT_EQ(pub.publish(t, MediaKind::Microphone, {1}, "u_me").outcome, PublishOutcome::Sent);
  EXPECT_EQ(t.sent.back().seq, 0u);
}

// One record per sender: a seq at or below the last accepted one is dropped, seq 0 at time 0
// clears that sender's record as a rejoin, and seq 0 with a later time is stale. reset() forgets
// every sender, so a may restart at 2 after reaching 7.
TEST(MediaReceiveFilter, DropsDuplicatesAndStalePacketsPerSender) {
  ReceiveFilter f;
  struct Step {
    const char* sender;
    std::uint64_t seq;
    std::uint64_t ms;
    bool accepted;
  };
  const std::vector<Step> steps{
      {"a", 5, 100, true}, {"a", 5, 100, false},  // duplicate
      {"a", 4, 90, false},                        // stale
      {"b", 1, 20, true},                         // another sender keeps its own record
      {"a", 0, 0, true},                          // rejoined: resets a's record
      {"a", 1, 20, true},  {"a", 0, 5, false},    // seq 0 with a timestamp is stale
      {"a", 7, 140, true}, {"b", 1, 20, false},
  };
  for (const auto& s : steps) {
    MediaPacket p = from(s.sender, s.seq, s.ms);
    EXPECT_EQ(f.accept(p), s.accepted) << s.sender << " " << s.seq << " " << s.ms;
  }
  f.reset();
  EXPECT_TRUE(f.accept(from("a", 2, 40)));
}

}  // namespace
