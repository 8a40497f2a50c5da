// The application object through its frame cycle, input routing and named
// controls, driven the way the window drives it.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "actions/resources.hpp"
#include "app_test_support.hpp"
#include "doc/drafts.hpp"
#include "doc/projection.hpp"
#include "doc/workspace_doc.hpp"

namespace chat {
namespace {

using testing::AppDriver;
using testing::post;
using vesk_ui::Key;
namespace ca = chat_action;
namespace co = chat_operation;

template <typename Messages>
std::size_t top_level_count(const Messages& messages) {
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                [](const Message& m) { return m.is_top_level(); }));
}

TEST(ChatAppFrame, FirstLiveStartSeedsHomeOpensFirstChannelAndWritesThePerson) {
  auto d = AppDriver::live();
  const auto& nav = d.app().navigation();
  EXPECT_EQ(nav.conversation_workspace, "ws_home");
  EXPECT_EQ(nav.context_workspace, "ws_home");
  EXPECT_EQ(nav.open_channel, "c_general");
  EXPECT_FALSE(nav.open_thread);
  const auto people = doc::list_persons(d.doc());
  ASSERT_TRUE(std::any_of(people.begin(), people.end(), [](const Person& p) {
    return p.id == "u_local" && p.name == "Local User" && p.color_idx == 3;
  }));
  // A second frame changes nothing in the document.
  const auto revision = d.doc().revision();
  d.frame();
  EXPECT_EQ(d.doc().revision(), revision);
}

TEST(ChatAppFrame, TypingWritesTheDraftAndEnterSendsWithMentions) {
  auto d = AppDriver::demo();
  d.app().navigation().open_thread.reset();
  d.frame();
  ASSERT_TRUE(d.type("hello @Tessa Moore"));
  EXPECT_EQ(doc::read_draft(d.doc(), "c_crit"), "hello @Tessa Moore");
  ASSERT_TRUE(d.key(Key::Enter, {.shift = true}));
  d.type("line two");
  const auto before = top_level_count(d.app().model().messages);
  ASSERT_TRUE(d.key(Key::Enter));
  d.frame();
  const auto& messages = d.app().model().messages;
  ASSERT_EQ(top_level_count(messages), before + 1);
  const Message& sent = messages.back();
  EXPECT_EQ(sent.text, "hello @Tessa Moore\nline two");
  EXPECT_EQ(sent.author, "u_me");
  EXPECT_EQ(sent.id.substr(0, 2), "m_");
  EXPECT_EQ(sent.id.size(), 34u);
  ASSERT_EQ(sent.mentions.size(), 1u);
  EXPECT_EQ(doc::read_draft(d.doc(), "c_crit"), "");
  EXPECT_EQ(d.app().composers().main.text(), "");
}

TEST(ChatAppFrame, WhiteSpaceIsNotSentAndItsDraftStays) {
  auto d = AppDriver::demo();
  const auto before = d.app().model().messages.size();
  d.type("  ");
  d.key(Key::Enter, {.shift = true});
  d.key(Key::Enter);
  d.frame();
  EXPECT_EQ(d.app().model().messages.size(), before);
  EXPECT_EQ(doc::read_draft(d.doc(), "c_crit"), "  \n");
  // The send button does exactly the same, by click and by name.
  EXPECT_TRUE(d.activate("chat.send"));
  EXPECT_EQ(d.app().model().messages.size(), before);
}

TEST(ChatAppFrame, DraftsFollowTheChannelTheyBelongTo) {
  auto d = AppDriver::demo();
  d.type("half a thought");
  ASSERT_TRUE(d.activate("chat.channel:c_general"));
  d.frame();
  EXPECT_EQ(d.app().navigation().open_channel, "c_general");
  EXPECT_EQ(d.app().composers().main.text(), "");
  ASSERT_TRUE(d.activate("chat.channel:c_crit"));
  d.frame();
  EXPECT_EQ(d.app().composers().main.text(), "half a thought");
}

TEST(ChatAppFrame, ThreadReplyGetsTheRootAsParentAndLeavesTheListWhereItWas) {
  auto d = AppDriver::demo();
  ASSERT_EQ(d.app().navigation().open_thread, "m_concept");
  ASSERT_TRUE(d.click_named("chat.thread-composer"));
  d.app().scroll().list.scroll_by(100);
  d.type("agreed");
  d.key(Key::Enter);
  EXPECT_FALSE(d.app().scroll().list.stick);
  EXPECT_EQ(d.app().scroll().list.offset, 100);
  d.frame();
  const auto& messages = d.app().model().messages;
  const Message& reply = messages.back();
  EXPECT_EQ(reply.text, "agreed");
  EXPECT_EQ(reply.parent, "m_concept");
  EXPECT_EQ(doc::read_draft(d.doc(), draft_key("c_crit", "m_concept")), "");
}

TEST(ChatAppFrame, DeletingTheOpenThreadsRootClosesTheThreadAtTheNextFrame) {
  auto d = AppDriver::demo();
  ASSERT_TRUE(d.app().navigation().open_thread);
  d.app().dispatch(ChatAction{ca::DeleteMessage{"c_crit", "m_concept"}});
  d.frame();
  EXPECT_FALSE(d.app().navigation().open_thread);
  EXPECT_FALSE(d.app().navigation().thread_focus);
}

// Messages from elsewhere reach the open channel; they are read only while the
// list sits at the newest message.
TEST(ChatAppFrame, MarksReadOnlyWhileStuckToTheLatest) {
  auto d = AppDriver::demo();
  auto unread = [&] { return doc::read_unread_count(d.doc(), "c_crit", "u_me"); };
  ASSERT_EQ(unread(), 0u);
  d.app().scroll().list.scroll_by(300);
  d.app().dispatch(post("c_crit", "m_new1", "u_tessa", 1782477000, "one"));
  d.app().dispatch(post("c_crit", "m_new2", "u_tessa", 1782477001, "two"));
  d.frame();
  d.frame();
  EXPECT_EQ(unread(), 2u);
  const auto revision = d.doc().revision();
  d.app().run_control(chat_control::JumpToLatest{});
  d.frame();
  EXPECT_EQ(unread(), 0u);
  EXPECT_GT(d.doc().revision(), revision);
  // Already read: nothing more is written.
  const auto after = d.doc().revision();
  d.frame();
  EXPECT_EQ(d.doc().revision(), after);
}

TEST(ChatAppFrame, ABannerSaysWhileChangesAreNotBeingSaved) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("chat-banner-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto opened = crdt::Document::open(dir / "workspace.vdoc");
  ASSERT_TRUE(opened.ok()) << opened.error();
  AppDriver d(make_shot_app(""), {1280, 800},
              std::make_unique<crdt::Document>(std::move(opened.value())));
  ASSERT_TRUE(d.doc().flush().ok());
  EXPECT_FALSE(d.app().storage_problem());

  // The disk takes no more bytes: typing goes on, and the window says so.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = fs::file_size(dir / "workspace.vdoc");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  d.type("kept in memory");
  d.frame();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_TRUE(d.app().storage_problem());
  EXPECT_NE(d.app().storage_problem()->find("cannot write"), std::string::npos)
      << *d.app().storage_problem();
  EXPECT_EQ(doc::read_draft(d.doc(), "c_crit"), "kept in memory");

  // Once the disk takes them again, the kept changes are written and the banner goes.
  ASSERT_TRUE(d.doc().flush().ok());
  d.frame();
  EXPECT_FALSE(d.app().storage_problem());
  fs::remove_all(dir);
}

TEST(ChatAppOperations, NavigationToWhatNoLongerExistsChangesNothing) {
  auto d = AppDriver::demo();
  const NavigationState before = d.app().navigation();
  struct Case {
    ChatOperation op;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ChatOperation{co::OpenWorkspace{"ws_gone"}}, "workspace no longer exists"},
      {ChatOperation{co::OpenChannel{"ws_acme", "c_gone"}}, "conversation no longer exists"},
      {ChatOperation{co::RevealMessage{"ws_acme", "c_crit", "m_gone", std::nullopt}},
       "message no longer exists"},
      {ChatOperation{co::OpenPerson{"u_gone"}}, "person no longer exists"},
  };
  for (const auto& c : cases) {
    const auto result =
        d.app().handle_operation(encode_operation(c.op, vesk_actions::OperationType::View),
                                 vesk_actions::OperationType::View);
    EXPECT_EQ(result, OperationResult::failed(c.error));
    EXPECT_EQ(d.app().navigation(), before);
  }
}

TEST(ChatAppOperations, RevealOpensTheThreadAndTheRightPanel) {
  auto d = AppDriver::demo({1280, 800});
  d.app().navigation().open_thread.reset();
  d.app().panels().right.override_choice = PanelOverride::Off;
  d.frame();
  const auto result = d.app().handle_operation(
      encode_operation(
          ChatOperation{co::RevealMessage{"ws_acme", "c_crit", "m_concept", "m_concept"}},
          vesk_actions::OperationType::View),
      vesk_actions::OperationType::View);
  ASSERT_EQ(result, OperationResult::handled());
  d.frame();
  EXPECT_EQ(d.app().navigation().open_thread, "m_concept");
  EXPECT_TRUE(d.app().panels().right.effective());
  EXPECT_TRUE(d.where("chat.close-thread"));
}

}  // namespace
}  // namespace chat
