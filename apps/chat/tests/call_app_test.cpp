// Two running applications in one process call each other through the real
// endpoint on loopback: their documents are merged between frames as
// replication would, and their media run from test sources.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_test_support.hpp"
#include "media/media_network.hpp"
#include "media_test_support.hpp"
#include "vesk_actions/automation.hpp"

namespace {

using namespace chat;
using namespace std::chrono_literals;
using chat::testing::AppDriver;

ChatAppOptions caller(const std::string& user, const std::string& name,
                      media::ScreenRequester screens) {
  ChatAppOptions o;
  o.me = LocalIdentity{user, name, name.substr(0, 2), 2};
  o.live = true;
  o.networking_allowed = true;
  o.call_media = media_test::test_call_media();
  o.call_media.screen_requester = std::move(screens);
  o.call_media.network = []() -> base::Result<std::unique_ptr<media::MediaTransport>> {
    quic::EndpointOptions endpoint;
    endpoint.bind = {asio::ip::address_v4::loopback(), 0};
    auto t = media::NetworkedTransport::start(std::move(endpoint));
    if (!t) return std::move(t).take_error();
    return std::unique_ptr<media::MediaTransport>(std::move(t).value());
  };
  return o;
}

class TwoApps : public ::testing::Test {
 protected:
  TwoApps()
      : a(std::make_unique<ChatApp>(caller("u_ann", "Ann", screens.requester()))),
        b(std::make_unique<ChatApp>(caller("u_bob", "Bob", screens.requester())), {1280, 800},
          replica_of(a.doc())) {
    exchange();
  }
  static std::unique_ptr<crdt::Document> replica_of(crdt::Document& doc) {
    auto replica = std::make_unique<crdt::Document>();
    EXPECT_TRUE(replica->merge(doc).ok());
    return replica;
  }
  void exchange() {
    ASSERT_TRUE(a.doc().merge(b.doc()).ok());
    ASSERT_TRUE(b.doc().merge(a.doc()).ok());
  }
  // Frames on both sides, the documents exchanged between them, until the
  // condition holds or a generous deadline passes.
  template <typename F>
  bool frames_until(F done, std::chrono::seconds deadline = 60s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      a.frame();
      exchange();
      b.frame();
      exchange();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  static const VoiceParticipant* find(const std::vector<VoiceParticipant>& list,
                                      const std::string& user) {
    for (const auto& p : list)
      if (p.user == user) return &p;
    return nullptr;
  }
  static bool hears(ChatApp& app, const std::string& user) {
    return app.call().media().audio().playback().lead(user).has_value();
  }

  media_test::FakeScreen screens;  // the portal, answered by the test
  AppDriver a;
  AppDriver b;
};

TEST_F(TwoApps, JoinSeeEachOtherTalkAndLeave) {
  ASSERT_TRUE(a.activate("chat.voice-channel:c_lounge"));
  ASSERT_TRUE(b.activate("chat.voice-channel:c_lounge"));
  EXPECT_TRUE(a.app().call_state().in_call);
  EXPECT_TRUE(a.app().call().media().session().networked());

  // Presence, with tickets, on both sides.
  ASSERT_TRUE(frames_until([&] {
    const auto seen_by_a = a.app().call_participants();
    const auto seen_by_b = b.app().call_participants();
    return seen_by_a.size() == 2 && seen_by_b.size() == 2 && find(seen_by_b, "u_ann") &&
           find(seen_by_b, "u_ann")->ticket && find(seen_by_a, "u_bob") &&
           find(seen_by_a, "u_bob")->ticket;
  }));

  // Camera pictures and audio both ways.
  ASSERT_TRUE(frames_until([&] {
    return a.app().latest_frames().camera_of("u_bob") &&
           b.app().latest_frames().camera_of("u_ann") && hears(a.app(), "u_bob") &&
           hears(b.app(), "u_ann");
  })) << "pictures "
      << a.app().latest_frames().camera.size() << "/" << b.app().latest_frames().camera.size();
  const auto* picture = b.app().latest_frames().camera_of("u_ann");
  EXPECT_EQ(picture->frame.width, media::kCameraWidth);
  EXPECT_EQ(picture->frame.height, media::kCameraHeight);
  // The self-view shows what was sent.
  ASSERT_TRUE(frames_until([&] { return a.app().self_view().has_picture(); }));

  // A switch is seen by the other side through the document.
  ASSERT_TRUE(a.app().run_control(chat_control::CallMute{}));
  ASSERT_TRUE(frames_until([&] {
    const auto seen = b.app().call_participants();
    const auto* ann = find(seen, "u_ann");
    return ann && ann->muted && !ann->talking;
  }));

  // Ann shares her screen: Bob sees the flag and the pictures.
  screens.shared->answer = 1u;
  ASSERT_TRUE(a.app().run_control(chat_control::CallShareScreen{}));
  ASSERT_TRUE(frames_until([&] {
    const auto seen = b.app().call_participants();
    const auto* ann = find(seen, "u_ann");
    return ann && ann->sharing && b.app().latest_frames().screen_of("u_ann");
  }));
  EXPECT_EQ(b.app().latest_frames().screen_of("u_ann")->frame.width, media::kScreenWidth);
  EXPECT_EQ(screens.shared->alive, 1);  // the portal's session is held while sharing

  // Leaving: gone from the other side's list, media torn down here.
  ASSERT_TRUE(a.app().run_control(chat_control::CallLeave{}));
  EXPECT_FALSE(a.app().call_state().in_call);
  ASSERT_TRUE(frames_until([&] {
    const auto seen_by_b = b.app().call_participants();
    return seen_by_b.size() == 1 && seen_by_b.front().user == "u_bob";
  }));
  EXPECT_TRUE(a.app().latest_frames().camera.empty());
  EXPECT_FALSE(a.app().call().media().camera_running());
  EXPECT_FALSE(a.app().call().media().audio().microphone().is_open());
  EXPECT_FALSE(a.app().call().media().screen_running());
  EXPECT_EQ(screens.shared->alive, 0);
  EXPECT_FALSE(a.app().run_control(chat_control::CallLeave{}));  // nothing to leave any more
}

// Automation joins and leaves as the voice channel's row and the Leave
// button do, media included, and reads what flows from the call's status.
TEST_F(TwoApps, AutomationJoinsWithMediaAndReadsWhatFlows) {
  const auto invoke = [](AppDriver& app, const char* action) {
    auto* host = app.app().automation_host();
    const auto reply = nlohmann::json::parse(vesk_actions::answer_request(
        *host, {1, "actions.invoke", {{"address", "chat.call:c_lounge"}, {"action", action}}}));
    return reply.value("ok", false);
  };
  // Sent and received of one kind, as the accessibility tree reports them.
  const auto status = [](AppDriver& app, const std::string& kind) {
    for (const auto& node : app.app().accessibility().root.children) {
      if (node.role != "call") continue;
      for (const auto& child : node.children) {
        unsigned long long sent = 0, received = 0;
        const std::string pattern = kind + ": %llu packets sent, %llu received";
        if (std::sscanf(child.label.c_str(), pattern.c_str(), &sent, &received) == 2)
          return std::optional<std::pair<std::uint64_t, std::uint64_t>>({sent, received});
      }
    }
    return std::optional<std::pair<std::uint64_t, std::uint64_t>>();
  };
  EXPECT_FALSE(status(a, "Microphone"));  // no call, no status
  ASSERT_TRUE(invoke(a, "join"));
  ASSERT_TRUE(invoke(b, "join"));
  EXPECT_TRUE(a.app().call_state().in_call);
  EXPECT_TRUE(a.app().call().media().session().networked());
  const auto flowing = [&](AppDriver& app) {
    for (const char* kind : {"Microphone", "Camera"}) {
      const auto counts = status(app, kind);
      if (!counts || counts->first < 10 || counts->second < 10) return false;
    }
    return true;
  };
  ASSERT_TRUE(frames_until([&] { return flowing(a) && flowing(b); }))
      << "Ann's microphone " << status(a, "Microphone")->first << " sent, "
      << status(a, "Microphone")->second << " received";
  const auto screen = status(b, "Screen sharing");
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->first + screen->second, 0u);  // nobody shares

  ASSERT_TRUE(invoke(a, "leave"));
  EXPECT_FALSE(a.app().call_state().in_call);
  a.frame();  // the media step tears down
  EXPECT_FALSE(a.app().call().media().audio().microphone().is_open());
  EXPECT_FALSE(status(a, "Microphone"));
  // Leaving again finds no such action: the call's resource offers a join.
  EXPECT_FALSE(invoke(a, "leave"));
}

TEST_F(TwoApps, JoiningAnotherChannelLeavesTheFirst) {
  a.app().dispatch(ChatAction{
      chat_action::CreateChannel{"ws_home", "cat_home_voice", "c_den", "Den", ChannelKind::Voice}});
  ASSERT_TRUE(frames_until([&] { return b.app().model().channel("c_den") != nullptr; }));
  ASSERT_TRUE(a.activate("chat.voice-channel:c_lounge"));
  ASSERT_TRUE(b.activate("chat.voice-channel:c_lounge"));
  ASSERT_TRUE(frames_until([&] { return b.app().latest_frames().camera_of("u_ann") != nullptr; }));

  ASSERT_TRUE(a.activate("chat.voice-channel:c_den"));
  EXPECT_EQ(a.app().call_state().channel, "c_den");
  const auto lounge = [&] { return doc::list_voice_participants(b.doc(), "c_lounge"); };
  const auto den = [&] { return doc::list_voice_participants(b.doc(), "c_den"); };
  ASSERT_TRUE(frames_until(
      [&] { return lounge().size() == 1 && den().size() == 1 && den().front().user == "u_ann"; }));
  // Bob's call no longer has Ann: her media is not taken any more.
  EXPECT_EQ(b.app().call_participants().size(), 1u);
}

TEST_F(TwoApps, CallControlsNeedACallOrThePermission) {
  // Out of a call the call's own controls are not handled; the switches are.
  const std::pair<const char*, ChatControl> in_call_only[] = {
      {"leave", chat_control::CallLeave{}},
      {"expand", chat_control::CallExpand{}},
      {"share", chat_control::CallShareScreen{}},
      {"participants", chat_control::CallParticipantsToggle{}},
  };
  for (const auto& [what, control] : in_call_only)
    EXPECT_FALSE(a.app().run_control(control)) << what;
  EXPECT_TRUE(a.app().run_control(chat_control::CallAudioOnly{}));
  EXPECT_TRUE(a.app().call_state().audio_only);

  // "Start or open call" joins the workspace's voice channel, then expands.
  ASSERT_TRUE(a.app().run_control(chat_control::StartCall{}));
  EXPECT_EQ(a.app().call_state().channel, "c_lounge");
  EXPECT_FALSE(a.app().call_state().expanded);
  ASSERT_TRUE(a.app().run_control(chat_control::StartCall{}));
  EXPECT_TRUE(a.app().call_state().expanded);
  a.frame();
  EXPECT_FALSE(a.app().call().media().camera_running());  // audio only

  // Without the capture permission nothing joins and the switches stay.
  b.app().permissions() = vesk_actions::PermissionContext::restrictive(
      {vesk_actions::Permission::Read, vesk_actions::Permission::Write});
  EXPECT_FALSE(b.app().run_control(chat_control::VoiceChannel{"c_lounge"}));
  EXPECT_FALSE(b.app().run_control(chat_control::CallMute{}));
  EXPECT_FALSE(b.app().call_state().in_call);
  EXPECT_FALSE(b.app().call_state().muted);
}

}  // namespace
