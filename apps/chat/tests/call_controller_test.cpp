#include "media/call_controller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <thread>

#include "base/overloaded.hpp"
#include "media_test_support.hpp"

namespace {

using namespace chat;
using namespace chat::media;
namespace ca = chat_action;

// The document and permissions as the controller sees them, and every action
// it publishes, in order.
struct World {
  bool may_capture = true;
  std::vector<ChatAction> published;
  std::map<std::string, std::string> voice_channels{{"c_a", "ws_1"}, {"c_b", "ws_1"}};
  int overlay_resets = 0;

  CallHooks hooks() {
    CallHooks h;
    h.may_capture = [this] { return may_capture; };
    h.dispatch = [this](const ChatAction& a) { published.push_back(a); };
    h.voice_channel_workspace = [this](const std::string& id) -> std::optional<std::string> {
      const auto it = voice_channels.find(id);
      if (it == voice_channels.end()) return std::nullopt;
      return it->second;
    };
    h.reset_overlay = [this] { ++overlay_resets; };
    return h;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& a : published)
      out.push_back(std::visit(
          base::Overloaded{[](const ca::JoinCall& j) { return "JoinCall " + j.channel; },
                           [](const ca::LeaveCall& l) { return "LeaveCall " + l.channel; },
                           [](const ca::SetCallTicket& t) { return "SetCallTicket " + t.ticket; },
                           [](const ca::SetCallState& s) {
                             return std::string("SetCallState") + (s.talking ? " talking" : "") +
                                    (s.muted ? " muted" : "") + (s.deafened ? " deafened" : "") +
                                    (s.audio_only ? " audio_only" : "");
                           },
                           [](const ca::SetScreenShare& s) {
                             return std::string("SetScreenShare ") + (s.sharing ? "on" : "off");
                           },
                           [](const auto&) { return std::string("other"); }},
          a.value));
    return out;
  }
};

class Call : public ::testing::Test {
 protected:
  Call() {
    auto options = media_test::test_call_media();
    options.screen_requester = screen.requester();
    call = std::make_unique<CallController>("u_me", options, world.hooks());
  }
  void frame() {
    call->before_document();
    call->media_step();
  }
  // A continuation as the framework would hand it back.
  static ChatCallContinuation continuation(bool camera_muted = false, bool share = false) {
    ChatCallContinuation c;
    c.workspace_id = "ws_1";
    c.channel_id = "c_b";
    c.media = {true, true, share, false};
    c.controls = {true, camera_muted, false, true};
    return c;
  }

  World world;
  media_test::FakeScreen screen;
  std::unique_ptr<CallController> call;
};

TEST_F(Call, JoiningPublishesPresenceTicketAndStateInOrder) {
  call->join_call("c_a");
  EXPECT_TRUE(call->state().in_call);
  EXPECT_EQ(call->state().channel, "c_a");
  EXPECT_EQ(world.kinds(), (std::vector<std::string>{"JoinCall c_a", "SetCallTicket sim://local",
                                                     "SetCallState talking"}));
  EXPECT_EQ(call->media().tones().last_played(), audio::Tone::Join);

  // Joining B while in A leaves A first.
  world.published.clear();
  call->join_call("c_b");
  EXPECT_EQ(world.kinds(),
            (std::vector<std::string>{"LeaveCall c_a", "JoinCall c_b", "SetCallTicket sim://local",
                                      "SetCallState talking"}));
  // The channel one is in: no LeaveCall.
  world.published.clear();
  call->join_call("c_b");
  EXPECT_EQ(world.kinds().front(), "JoinCall c_b");
}

TEST_F(Call, JoinResetsTheOverlayAndKeepsTheUsersSwitches) {
  call->toggle_mute();
  call->toggle_audio_only();
  call->join_call("c_a");
  call->toggle_expanded();
  call->toggle_participants();
  call->toggle_deafen();
  call->join_call("c_b");
  const auto& s = call->state();
  EXPECT_FALSE(s.expanded);
  EXPECT_FALSE(s.deafened);
  EXPECT_TRUE(s.muted);
  EXPECT_TRUE(s.audio_only);
  EXPECT_TRUE(s.participants_open);
  EXPECT_EQ(world.overlay_resets, 2);
}

TEST_F(Call, WithoutTheCapturePermissionNothingHappens) {
  world.may_capture = false;
  call->join_call("c_a");
  call->toggle_mute();
  EXPECT_FALSE(call->state().in_call);
  EXPECT_FALSE(call->state().muted);
  EXPECT_TRUE(world.published.empty());
}

TEST_F(Call, MuteAndDeafenMoveTogether) {
  struct Step {
    const char* press;  // "mute" or "deafen"
    bool muted, deafened;
    const char* published;
  };
  // Deafening while unmuted mutes too; undeafening keeps the microphone
  // muted; unmuting while deafened undeafens.
  const Step steps[] = {
      {"deafen", true, true, "SetCallState muted deafened"},
      {"deafen", true, false, "SetCallState muted"},
      {"mute", false, false, "SetCallState talking"},
      {"mute", true, false, "SetCallState muted"},
      {"deafen", true, true, "SetCallState muted deafened"},
      {"mute", false, false, "SetCallState talking"},
  };
  call->join_call("c_a");
  for (const auto& step : steps) {
    world.published.clear();
    if (std::string(step.press) == "mute")
      call->toggle_mute();
    else
      call->toggle_deafen();
    EXPECT_EQ(call->state().muted, step.muted) << step.press;
    EXPECT_EQ(call->state().deafened, step.deafened) << step.press;
    EXPECT_EQ(world.kinds(), std::vector<std::string>{step.published}) << step.press;
  }
}

TEST_F(Call, OutsideACallSwitchesChangeLocallyAndPublishNothing) {
  call->toggle_mute();
  call->toggle_audio_only();
  call->toggle_share_screen();
  call->leave_call();
  EXPECT_TRUE(call->state().muted);
  EXPECT_TRUE(call->state().audio_only);
  EXPECT_TRUE(world.published.empty());
  EXPECT_EQ(screen.shared->requests, 0);
  EXPECT_EQ(call->media().tones().last_played(), std::nullopt);
}

TEST_F(Call, LeavingByControlAndByRequest) {
  call->join_call("c_a");
  call->toggle_expanded();
  world.published.clear();
  call->leave_call();
  EXPECT_FALSE(call->state().in_call);
  EXPECT_FALSE(call->state().expanded);
  EXPECT_EQ(world.kinds(), std::vector<std::string>{"LeaveCall c_a"});
  EXPECT_EQ(call->media().tones().last_played(), audio::Tone::Leave);

  // The framework's request is applied at the next frame, without a tone.
  call->join_call("c_b");
  world.published.clear();
  call->request_leave();
  EXPECT_TRUE(call->state().in_call);
  frame();
  EXPECT_FALSE(call->state().in_call);
  EXPECT_EQ(world.kinds(), std::vector<std::string>{"LeaveCall c_b"});
  EXPECT_EQ(call->media().tones().last_played(), audio::Tone::Join);
  // Out of a call a request is cleared without anything published.
  world.published.clear();
  call->request_leave();
  frame();
  EXPECT_TRUE(world.published.empty());
}

TEST_F(Call, ScreenShareRequestAnswerAndStop) {
  call->join_call("c_a");
  world.published.clear();
  call->toggle_share_screen();
  call->toggle_share_screen();  // a second press while the request is out does nothing
  EXPECT_EQ(screen.shared->requests, 1);
  frame();
  EXPECT_FALSE(call->state().sharing);

  screen.shared->answer = 42u;
  frame();  // the answer: sharing starts, the portal session is held
  EXPECT_TRUE(call->state().sharing);
  EXPECT_TRUE(call->media().screen_running());
  EXPECT_EQ(screen.shared->alive, 1);
  EXPECT_EQ(world.kinds(), std::vector<std::string>{}) << call->media().notice().value_or("");
  frame();  // and is published at the next frame
  EXPECT_EQ(world.kinds(), std::vector<std::string>{"SetScreenShare on"});

  world.published.clear();
  call->toggle_share_screen();  // stopping publishes at once and ends the session
  EXPECT_FALSE(call->state().sharing);
  EXPECT_FALSE(call->media().screen_running());
  EXPECT_EQ(screen.shared->alive, 0);
  EXPECT_EQ(world.kinds(), std::vector<std::string>{"SetScreenShare off"});
}

TEST_F(Call, RefusedOrAbandonedCaptureShowsNothing) {
  call->join_call("c_a");
  world.published.clear();
  call->toggle_share_screen();
  screen.shared->closed = true;  // the portal went away without answering
  frame();
  EXPECT_FALSE(call->capture_pending());
  EXPECT_FALSE(call->state().sharing);
  EXPECT_EQ(call->media().notice(), std::nullopt);
  EXPECT_TRUE(world.published.empty());
  EXPECT_EQ(poll_screen_request(*screen.requester()())->error(), kCaptureClosedError);

  // An answer that comes after the call was left is not used.
  screen.shared->closed = false;
  call->toggle_share_screen();
  call->leave_call();
  screen.shared->answer = 7u;
  frame();
  EXPECT_FALSE(call->state().sharing);
  EXPECT_FALSE(call->media().screen_running());
}

TEST_F(Call, ContinuationOutDescribesTheRunningCall) {
  EXPECT_EQ(call->call_continuation(), std::nullopt);
  call->join_call("c_a");
  call->toggle_audio_only();
  call->toggle_share_screen();
  screen.shared->answer = 3u;
  frame();
  ASSERT_TRUE(call->state().sharing);
  const auto json = call->call_continuation();
  ASSERT_TRUE(json);
  auto c = parse_continuation(*json);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->workspace_id, "ws_1");
  EXPECT_EQ(c->channel_id, "c_a");
  EXPECT_EQ(c->media, (RealtimeMediaFacets{true, false, true, false}));
  EXPECT_EQ(c->controls, (RealtimeControlIntent{false, true, false, true}));

  // A call whose channel is no voice channel (any more) has none.
  world.voice_channels.erase("c_a");
  EXPECT_EQ(call->call_continuation(), std::nullopt);
}

TEST_F(Call, AcceptsOnlyValidContinuationsOfKnownVoiceChannels) {
  auto json_of = [](auto change) {
    auto c = continuation();
    change(c);
    return to_json(c);
  };
  EXPECT_FALSE(call->accept_continuation("{}"));
  EXPECT_FALSE(call->accept_continuation(
      json_of([](ChatCallContinuation& c) { c.media.microphone = false; })));
  EXPECT_FALSE(
      call->accept_continuation(json_of([](ChatCallContinuation& c) { c.channel_id = "c_gone"; })));
  EXPECT_FALSE(call->accept_continuation(
      json_of([](ChatCallContinuation& c) { c.workspace_id = "ws_other"; })));
  EXPECT_EQ(call->accepted_continuation(), std::nullopt);
  EXPECT_TRUE(call->accept_continuation(to_json(continuation())));
  EXPECT_EQ(call->accepted_continuation(), continuation());
}

TEST_F(Call, ResumesOnlyTheAcceptedContinuation) {
  ASSERT_TRUE(call->accept_continuation(to_json(continuation())));
  // A forged or stale one, differing in one switch, changes nothing.
  call->resume_continuation("r1", continuation(/*camera_muted=*/true));
  frame();
  EXPECT_FALSE(call->state().in_call);
  EXPECT_TRUE(call->take_resume_outcomes().empty());

  call->resume_continuation("r2", continuation());
  frame();
  const auto& s = call->state();
  EXPECT_TRUE(s.in_call);
  EXPECT_EQ(s.channel, "c_b");
  EXPECT_TRUE(s.muted);
  EXPECT_FALSE(s.audio_only);
  EXPECT_EQ(call->take_resume_outcomes(), (std::vector<ResumeOutcome>{{"r2", true}}));
  // Applying publishes nothing and starts no session.
  EXPECT_TRUE(world.published.empty());
}

TEST_F(Call, ResumingAShareAsksForTheScreenAndReportsTheOutcome) {
  const auto c = continuation(false, /*share=*/true);
  ASSERT_TRUE(call->accept_continuation(to_json(c)));
  call->resume_continuation("ok", c);
  frame();
  EXPECT_EQ(screen.shared->requests, 1);
  EXPECT_TRUE(call->take_resume_outcomes().empty());
  screen.shared->answer = 9u;
  frame();
  EXPECT_TRUE(call->state().sharing);
  EXPECT_EQ(call->take_resume_outcomes(), (std::vector<ResumeOutcome>{{"ok", true}}));

  // A refused screen leaves the call locally and reports the failure.
  call->toggle_share_screen();
  call->resume_continuation("no", c);
  frame();
  screen.shared->answer.emplace(base::make_error("refused"));
  frame();
  EXPECT_FALSE(call->state().in_call);
  EXPECT_EQ(call->take_resume_outcomes(), (std::vector<ResumeOutcome>{{"no", false}}));
}

TEST_F(Call, SourcesFollowTheSwitchesFrameByFrame) {
  call->join_call("c_a");
  frame();
  auto& media = call->media();
  EXPECT_TRUE(media.camera_running());
  EXPECT_TRUE(media.audio().microphone().is_open());
  const auto opened = media.audio().microphone().opened();

  // Camera off closes the camera at the next frame; on again starts a new one.
  call->toggle_audio_only();
  frame();
  EXPECT_FALSE(media.camera_running());
  call->toggle_audio_only();
  frame();
  EXPECT_TRUE(media.camera_running());

  // Muting closes the microphone; unmuting opens a new capture.
  call->toggle_mute();
  frame();
  EXPECT_FALSE(media.audio().microphone().is_open());
  call->toggle_mute();
  frame();
  EXPECT_TRUE(media.audio().microphone().is_open());
  EXPECT_EQ(media.audio().microphone().opened(), opened + 1);

  // Media is published with one counter; the loopback's own packets are
  // never shown as someone else's.
  for (int i = 0; i < 200 && media.next_seq() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  EXPECT_GE(media.next_seq(), 5u);
  EXPECT_TRUE(media.latest_frames().camera.empty());

  // Leaving tears everything down at the next frame and restarts numbering.
  call->leave_call();
  frame();
  EXPECT_FALSE(media.camera_running());
  EXPECT_FALSE(media.audio().microphone().is_open());
  EXPECT_EQ(media.next_seq(), 0u);
}

// A program that carries no media (screenshots) still joins and shares in
// the document's eyes, but opens no device, dials nobody and plays no tone.
TEST(PresenceOnlyCall, JoinsAndSharesWithoutOpeningAnything) {
  World world;
  media_test::FakeScreen screen;
  auto options = media_test::test_call_media();
  options.carries_media = false;
  options.screen_requester = screen.requester();
  CallController call("u_me", options, world.hooks());
  auto frame = [&] {
    call.before_document();
    call.media_step();
  };

  call.join_call("c_a");
  EXPECT_TRUE(call.state().in_call);
  // No ticket: nobody could reach media that is not there.
  EXPECT_EQ(world.kinds(), (std::vector<std::string>{"JoinCall c_a", "SetCallState talking"}));
  EXPECT_EQ(call.media().tones().last_played(), std::nullopt);
  call.toggle_share_screen();
  screen.shared->answer = 5u;
  frame();
  frame();
  auto& media = call.media();
  EXPECT_FALSE(media.camera_running());
  EXPECT_FALSE(media.audio().microphone().is_open());
  EXPECT_TRUE(call.state().sharing);
  EXPECT_FALSE(media.screen_running());
  EXPECT_EQ(screen.shared->alive, 1) << "the answered request is held like a live share's";
  EXPECT_EQ(world.kinds().back(), "SetScreenShare on");

  world.published.clear();
  call.leave_call();
  frame();
  EXPECT_EQ(world.kinds(), std::vector<std::string>{"LeaveCall c_a"});
  EXPECT_EQ(call.media().tones().last_played(), std::nullopt);
  EXPECT_EQ(screen.shared->alive, 0);
}

TEST_F(Call, ExhaustedSequenceStopsMediaAndTheShareWithANotice) {
  call->join_call("c_a");
  call->toggle_share_screen();
  screen.shared->answer = 5u;
  frame();
  frame();
  ASSERT_TRUE(call->state().sharing);
  world.published.clear();
  // The capture threads find the counter at its end: the UI thread learns it
  // at a later frame, stops the share and publishes that the frame after.
  auto& media = call->media();
  media.publisher().set_next_seq(std::numeric_limits<std::uint64_t>::max());
  for (int i = 0; i < 500 && !media.notice(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  EXPECT_EQ(media.notice(), std::string(kSequenceLimitNotice));
  EXPECT_FALSE(call->state().sharing);
  EXPECT_FALSE(media.screen_running());
  frame();
  EXPECT_EQ(world.kinds(), std::vector<std::string>{"SetScreenShare off"});
  // Leaving clears the notice and the counter; a new call may send again.
  call->leave_call();
  frame();
  EXPECT_EQ(media.notice(), std::nullopt);
  EXPECT_EQ(media.next_seq(), 0u);
}

}  // namespace
