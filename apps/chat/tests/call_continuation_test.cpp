/*
 * Checks that call continuation records survive JSON conversion and that the validity and parsing
 * rules hold. One test fixes the exact text that `to_json` writes and parses it back to an equal
 * record. One test applies table-driven changes to a valid baseline and compares the result with
 * `is_valid`. One test feeds `parse_continuation` a set of records, each malformed in a single
 * way, and expects every one to be refused.
 */
#include "media/call_continuation.hpp"

#include <gtest/gtest.h>

namespace {

using namespace chat::media;

// The baseline passes `is_valid`: microphone and camera are on, screen and shared audio are off,
// and only the shared-audio mute is set.
ChatCallContinuation sample() {
  ChatCallContinuation c;
  c.workspace_id = "ws_home";
  c.channel_id = "c_lounge";
  // The order is microphone, camera, screen_share, share_audio, as the expected JSON spells out.
  c.media = {true, true, false, false};
  c.controls = {false, false, false, true};
  return c;
}

TEST(CallContinuation, WritesMembersInOrderAndReadsThemBack) {
  const auto c = sample();
  const std::string json = to_json(c);
  // Comparing whole strings also pins member order and the lack of whitespace.
  EXPECT_EQ(json, R"({"workspace_id":"ws_home","channel_id":"c_lounge","media":{"microphone":true,)"
                  R"("camera":true,"screen_share":false,"share_audio":false},"controls":{)"
                  R"("microphone_muted":false,"camera_muted":false,"screen_share_paused":false,)"
                  R"("share_audio_muted":true}})");
  auto back = parse_continuation(json);
  ASSERT_TRUE(back) << back.error();
  // Equality after the round trip shows every field, controls included, is read back unchanged.
  EXPECT_EQ(*back, c);
}

TEST(CallContinuation, ValidityRules) {
  struct Case {
    const char* what;
    void (*change)(ChatCallContinuation&);
    bool valid;
  };
  // Taken together, the cases show that the microphone must be on, shared audio is never valid,
  // and ids must be 1 to 256 characters from ASCII letters, digits and `-.:_`.
  const Case cases[] = {
      {"as built", [](ChatCallContinuation&) {}, true},
      {"microphone off", [](ChatCallContinuation& c) { c.media.microphone = false; }, false},
      {"shared audio with a screen",
       [](ChatCallContinuation& c) {
         c.media.screen_share = true;
         c.media.share_audio = true;
       },
       false},
      {"shared audio alone", [](ChatCallContinuation& c) { c.media.share_audio = true; }, false},
      {"space in the channel id", [](ChatCallContinuation& c) { c.channel_id = "c lounge"; },
       false},
      {"empty workspace id", [](ChatCallContinuation& c) { c.workspace_id.clear(); }, false},
      {"256 characters", [](ChatCallContinuation& c) { c.channel_id.assign(256, 'a'); }, true},
      {"257 characters", [](ChatCallContinuation& c) { c.channel_id.assign(257, 'a'); }, false},
      {"every allowed sign", [](ChatCallContinuation& c) { c.workspace_id = "aZ09-.:_"; }, true},
      {"non-ASCII letter", [](ChatCallContinuation& c) { c.workspace_id = "ws_é"; }, false},
      {"controls are not checked",
       [](ChatCallContinuation& c) {
         // Every control is flipped from the baseline and the record stays valid.
         c.controls = {true, true, true, false};
       },
       true},
  };
  for (const auto& tc : cases) {
    // Each case starts from a fresh sample, so changes never add up across rows.
    auto c = sample();
    tc.change(c);
    EXPECT_EQ(is_valid(c), tc.valid) << tc.what;
  }
}

TEST(CallContinuation, RefusesMalformedRecords) {
  // Strictness beyond JSON syntax: a missing member, a wrong type, 1 for true, a duplicated key,
  // an unknown member or an array where an object belongs each make a record invalid.
  const char* bad[] = {
      "",
      "[]",
      "not json",
      R"({"workspace_id":"w","channel_id":"c","media":{"microphone":true,"camera":true,)"
      R"("screen_share":false},"controls":{"microphone_muted":false,"camera_muted":false,)"
      R"("screen_share_paused":false,"share_audio_muted":true}})",  // a member missing
      R"({"workspace_id":1,"channel_id":"c","media":{"microphone":true,"camera":true,)"
      R"("screen_share":false,"share_audio":false},"controls":{"microphone_muted":false,)"
      R"("camera_muted":false,"screen_share_paused":false,"share_audio_muted":true}})",  // number
      R"({"workspace_id":"w","channel_id":"c","media":{"microphone":1,"camera":true,)"
      R"("screen_share":false,"share_audio":false},"controls":{"microphone_muted":false,)"
      R"("camera_muted":false,"screen_share_paused":false,"share_audio_muted":true}})",  // 1 for
                                                                                         // true
      R"({"workspace_id":"w","workspace_id":"x","channel_id":"c","media":{"microphone":true,)"
      R"("camera":true,"screen_share":false,"share_audio":false},"controls":{)"
      R"("microphone_muted":false,"camera_muted":false,"screen_share_paused":false,)"
      R"("share_audio_muted":true}})",  // duplicate
      R"({"workspace_id":"w","channel_id":"c","extra":true,"media":{"microphone":true,)"
      R"("camera":true,"screen_share":false,"share_audio":false},"controls":{)"
      R"("microphone_muted":false,"camera_muted":false,"screen_share_paused":false,)"
      R"("share_audio_muted":true}})",  // unknown member
      R"({"workspace_id":"w","channel_id":"c","media":[],"controls":{}})",
  };
  for (const char* json : bad) EXPECT_FALSE(parse_continuation(json)) << json;
}

}  // namespace
