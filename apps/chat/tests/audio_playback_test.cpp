#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/playback.hpp"
#include "audio_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using chat::audio::Playback;
using chat::audio::PushOutcome;
using Clock = std::chrono::steady_clock;

// Two people talking at once, each sending 50 packets a second. With one
// shared timeline each packet would take the next 20 ms slot: playback at half
// speed and a delay growing by a second every two seconds. Each sender has its
// own timeline, so both stay near the clock and both are heard together.
TEST(AudioPlayback, TwoSendersPlayTogetherInRealTime) {
  const auto low = audio_test::opus_tone(440, 100);
  const auto high = audio_test::opus_tone(1500, 100);
  ASSERT_EQ(low.size(), 100u);
  ASSERT_EQ(high.size(), 100u);
  audio_test::OutputProbe probe;  // outlives the pipeline that calls it
  Playback playback(audio_test::OutputProbe::kSink);
  int queued = 0;
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_until(start + i * 20ms);
    queued += playback.push("u_ann", low[i]) == PushOutcome::Queued;
    queued += playback.push("u_bob", high[i]) == PushOutcome::Queued;
    if (i == 0) probe.attach(playback.element("out"));
  }
  EXPECT_EQ(queued, 200) << "no packet refused as too far ahead";
  for (const char* who : {"u_ann", "u_bob"}) {
    auto lead = playback.lead(who);
    ASSERT_TRUE(lead);
    EXPECT_LT(*lead, 250ms) << who << " is not falling behind the clock";
  }
  // Wait until a second of mixed output is there, then look at it.
  const auto deadline = Clock::now() + 10s;
  while (probe.copy().size() < 72000 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const auto out = probe.copy();
  ASSERT_GE(out.size(), 72000u);
  // In 20 ms windows (short, so that a timeline restarted under load does
  // not smear the measure), both voices sound together.
  const std::size_t window = 960;
  int voiced = 0, both = 0;
  for (std::size_t at = 24000; at + window <= 72000; at += window) {
    double energy = 0;
    for (std::size_t i = at; i < at + window; ++i) energy += double(out[i]) * out[i];
    if (energy < 1e6) continue;  // a gap
    ++voiced;
    both += audio_test::tone_share(out, at, window, 440) > 0.2 &&
            audio_test::tone_share(out, at, window, 1500) > 0.2;
  }
  EXPECT_GE(voiced, 10);
  EXPECT_GE(both * 10, voiced * 8) << both << " of " << voiced << " windows hold both voices";
  EXPECT_EQ(playback.senders(), 2u);
}

TEST(AudioPlayback, DeafenedDropsButKeepsThePipelineAndTheTimeline) {
  const auto packets = audio_test::opus_tone(440, 3);
  ASSERT_EQ(packets.size(), 3u);
  Playback playback("fakesink");
  EXPECT_EQ(playback.push("u_ann", packets[0]), PushOutcome::Queued);
  const auto before = playback.lead("u_ann");
  playback.set_deafened(true);
  EXPECT_EQ(playback.push("u_ann", packets[1]), PushOutcome::Deafened);
  EXPECT_TRUE(playback.is_open());
  EXPECT_LE(*playback.lead("u_ann"), *before) << "a dropped packet takes no slot";
  playback.set_deafened(false);
  EXPECT_EQ(playback.push("u_ann", packets[2]), PushOutcome::Queued);
  EXPECT_EQ(playback.senders(), 1u);
}

TEST(AudioPlayback, EmptyPayloadsOpenNothingAndClosingStartsAfresh) {
  Playback playback("fakesink");
  EXPECT_EQ(playback.push("u_ann", {}), PushOutcome::Empty);
  EXPECT_FALSE(playback.is_open());
  const auto packets = audio_test::opus_tone(440, 1);
  ASSERT_EQ(playback.push("u_ann", packets[0]), PushOutcome::Queued);
  playback.close();
  EXPECT_FALSE(playback.is_open());
  EXPECT_EQ(playback.senders(), 0u);
  EXPECT_EQ(playback.push("u_ann", packets[0]), PushOutcome::Queued);
  EXPECT_TRUE(playback.is_open());
}

TEST(AudioPlayback, ABurstFasterThanRealTimeIsCutInsteadOfDelayed) {
  const auto packets = audio_test::opus_tone(440, 40);
  Playback playback("fakesink");
  int dropped = 0;
  for (auto& p : packets) dropped += playback.push("u_ann", p) == PushOutcome::TooFarAhead;
  EXPECT_GT(dropped, 0);
  EXPECT_LE(*playback.lead("u_ann"), std::chrono::nanoseconds(chat::audio::kMaxAhead) + 40ms);
}

TEST(AudioPlayback, SendersAreBounded) {
  const auto packets = audio_test::opus_tone(440, 1);
  Playback playback("fakesink");
  for (std::size_t i = 0; i < chat::audio::kMaxSenders; ++i)
    ASSERT_EQ(playback.push("u_" + std::to_string(i), packets[0]), PushOutcome::Queued);
  EXPECT_EQ(playback.push("u_one_too_many", packets[0]), PushOutcome::TooManySenders);
  EXPECT_EQ(playback.push("u_0", packets[0]), PushOutcome::Queued);
}

}  // namespace
