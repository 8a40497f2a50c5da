/*
 * Tests capture and tones on media pipelines. Microphone encodes a live source and hands each
 * packet to its callback on the pipeline's streaming thread, and update opens or closes the
 * capture from the caller's thread. TonePlayer plays short tones that end by themselves. Arrivals
 * gathers callback times across threads behind a mutex, and wait_for polls until a condition
 * holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/microphone.hpp"
#include "audio/playback.hpp"
#include "audio/tones.hpp"
#include "audio_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using chat::audio::Microphone;
using Clock = std::chrono::steady_clock;

// A live source produces buffers in real time, so gaps between arrivals reflect the pipeline
// rather than how fast the test runs.
constexpr char kLiveTone[] = "audiotestsrc is-live=true freq=440";

// Written on the streaming thread and read on the test thread, so every access takes `mu`.
struct Arrivals {
  std::mutex mu;
  std::vector<Clock::time_point> at;
  std::vector<std::size_t> sizes;
  std::size_t count() {
    std::lock_guard lock(mu);
    return at.size();
  }
};

// Polls every 5 ms and returns false once `limit` has passed without `done` holding.
template <typename F>
bool wait_for(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The UI thread only opens the capture; packets leave on the streaming
// thread. A UI thread stuck for 200 ms (a slow frame, or no frame at all
// while the window is idle) therefore makes no packet wait.
TEST(AudioMicrophone, ABlockedUiThreadMakesNoPacketLate) {
  Arrivals arrivals;
  chat::audio::Playback playback("fakesink");
  std::atomic<int> played{0};
  Microphone mic(
      [&](std::vector<std::uint8_t> opus) {
        {
          std::lock_guard lock(arrivals.mu);
          arrivals.at.push_back(Clock::now());
          arrivals.sizes.push_back(opus.size());
        }
        // What the network thread does on the far side: straight to playback.
        played += playback.push("u_ann", opus) == chat::audio::PushOutcome::Queued;
      },
      kLiveTone);
  ASSERT_TRUE(mic.update(true));
  ASSERT_TRUE(wait_for([&] { return arrivals.count() >= 10; }));

  const auto blocked_from = Clock::now();
  // Only the test thread sleeps; if packets depended on it, none would arrive in this window and a
  // gap of about 200 ms would appear.
  std::this_thread::sleep_for(200ms);  // the UI thread is busy
  const auto blocked_to = Clock::now();
  ASSERT_TRUE(wait_for([&] { return arrivals.count() >= 25; }));
  EXPECT_TRUE(mic.update(false));

  std::lock_guard lock(arrivals.mu);
  int during = 0;
  auto worst_gap = Clock::duration::zero();
  for (std::size_t i = 0; i < arrivals.at.size(); ++i) {
    if (arrivals.at[i] > blocked_from && arrivals.at[i] < blocked_to) ++during;
    if (i > 0) worst_gap = std::max(worst_gap, arrivals.at[i] - arrivals.at[i - 1]);
    EXPECT_GT(arrivals.sizes[i], 0u);
  }
  EXPECT_GE(during, 4) << "about ten packets are due in 200 ms";
  // A bound below the 200 ms block, so a packet held up for the whole block would fail this check.
  EXPECT_LT(worst_gap, 180ms) << "no packet waited for the UI thread";
  // Most of the 25 or more packets must also be accepted by playback, which shows they are valid
  // encoded audio.
  EXPECT_GE(played.load(), 20);
}

TEST(AudioMicrophone, MutingClosesAndUnmutingOpensANewPipeline) {
  Arrivals arrivals;
  Microphone mic(
      [&](std::vector<std::uint8_t>) {
        std::lock_guard lock(arrivals.mu);
        arrivals.at.push_back(Clock::now());
      },
      kLiveTone);
  ASSERT_TRUE(mic.update(true));
  ASSERT_TRUE(wait_for([&] { return arrivals.count() >= 3; }));
  // Muting closes the capture; the count may not grow afterwards, because closing waits for the
  // streaming thread to stop.
  ASSERT_TRUE(mic.update(false));  // muted
  EXPECT_FALSE(mic.is_open());
  const auto after_mute = arrivals.count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(arrivals.count(), after_mute) << "closing joined the streaming thread";
  ASSERT_TRUE(mic.update(true));
  // A repeated true while open keeps the running pipeline, so `opened` counts only the two real
  // opens.
  ASSERT_TRUE(mic.update(true));  // still wanted: the same pipeline
  EXPECT_EQ(mic.opened(), 2u);
  EXPECT_TRUE(wait_for([&] { return arrivals.count() >= after_mute + 3; }));
}

TEST(AudioMicrophone, AMissingDeviceIsAnErrorAndIsRetried) {
  Microphone mic([](std::vector<std::uint8_t>) {}, "no-such-audio-source");
  // Each frame retries the open, and each retry fails the same way without leaving anything open.
  for (int frame = 0; frame < 2; ++frame) {
    auto status = mic.update(true);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("cannot build the media pipeline"), std::string::npos);
    EXPECT_FALSE(mic.is_open());
  }
}

TEST(AudioTones, EachTonePlaysAndStopsItselfShortlyAfter) {
  chat::audio::TonePlayer tones("fakesink");
  EXPECT_FALSE(tones.last_played());
  // Two Join tones may overlap; each one stops by itself, so the playing count drops to zero
  // within the wait.
  ASSERT_TRUE(tones.play(chat::audio::Tone::Join));
  ASSERT_TRUE(tones.play(chat::audio::Tone::Join));
  EXPECT_EQ(tones.last_played(), chat::audio::Tone::Join);
  EXPECT_GE(tones.playing(), 1u);
  EXPECT_TRUE(wait_for([&] { return tones.playing() == 0; }));
  ASSERT_TRUE(tones.play(chat::audio::Tone::Leave));
  EXPECT_EQ(tones.last_played(), chat::audio::Tone::Leave);
  EXPECT_EQ(chat::audio::tone_hz(chat::audio::Tone::Join), 523u);
  EXPECT_EQ(chat::audio::tone_hz(chat::audio::Tone::Leave), 784u);
}

TEST(AudioTones, AToneThatCannotBeBuiltPlaysNothing) {
  chat::audio::TonePlayer tones("no-such-audio-sink");
  // When the sink cannot be built, play fails and nothing is recorded as played.
  EXPECT_FALSE(tones.play(chat::audio::Tone::Join));
  EXPECT_FALSE(tones.last_played());
}

}  // namespace
