/*
 * Tests CallAudio, which opens and closes the microphone and playback from call flags and passes
 * received packets on to playback. The flags, in order, are in-call, muted, deafened and
 * permitted; each update applies them, and receive reports what became of a packet.
 */
#include <gtest/gtest.h>

#include "audio/call_audio.hpp"
#include "audio_test_support.hpp"

namespace {

using chat::audio::AudioFlags;
using chat::audio::CallAudio;
using chat::audio::PushOutcome;

// A live test source and a sink that discards its output stand in for real audio devices.
const chat::audio::AudioDevices kTestDevices{"audiotestsrc is-live=true", "fakesink"};

TEST(CallAudio, TheMicrophoneFollowsTheCallFlags) {
  struct Case {
    const char* what;
    AudioFlags flags;
    bool capturing;
  };
  // Capture runs only while in a call, unmuted, undeafened and permitted; in this order it opens
  // at the first case and again at "back again".
  const Case cases[] = {
      {"in a call", {true, false, false, true}, true},
      {"muted", {true, true, false, true}, false},
      {"deafened", {true, false, true, true}, false},
      {"no permission", {true, false, false, false}, false},
      {"back again", {true, false, false, true}, true},
      {"out of the call", {false, false, false, true}, false},
  };
  CallAudio audio([](std::vector<std::uint8_t>) {}, kTestDevices);
  for (const auto& c : cases) {
    ASSERT_TRUE(audio.update(c.flags)) << c.what;
    EXPECT_EQ(audio.microphone().is_open(), c.capturing) << c.what;
  }
  EXPECT_EQ(audio.microphone().opened(), 2u) << "each unmute opens a new pipeline";
}

TEST(CallAudio, ReceivedAudioPlaysOnlyInACallAndNotWhileDeafened) {
  const auto packets = audio_test::opus_tone(440, 3);
  ASSERT_EQ(packets.size(), 3u);
  CallAudio audio([](std::vector<std::uint8_t>) {}, kTestDevices);
  // With no call open, a packet is refused and playback is not opened for it.
  EXPECT_EQ(audio.receive("u_ann", packets[0]), PushOutcome::Inactive) << "not in a call";
  EXPECT_FALSE(audio.playback().is_open());
  ASSERT_TRUE(audio.update({true, false, false, true}));
  EXPECT_EQ(audio.receive("u_ann", packets[0]), PushOutcome::Queued);
  // Deafening drops incoming packets but keeps playback open; only leaving the call closes it.
  ASSERT_TRUE(audio.update({true, false, true, true}));
  EXPECT_EQ(audio.receive("u_ann", packets[1]), PushOutcome::Deafened);
  EXPECT_TRUE(audio.playback().is_open());
  ASSERT_TRUE(audio.update({false, false, false, true}));
  EXPECT_FALSE(audio.playback().is_open()) << "leaving closes playback";
  EXPECT_EQ(audio.receive("u_ann", packets[2]), PushOutcome::Inactive);
  EXPECT_FALSE(audio.playback().is_open());
}

}  // namespace
