// The sidebar: what it lists and in which order, the Inbox badge, the
// online chip, swipes, renames and a list too long for the window.

#include "views/sidebar.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "doc/apply.hpp"
#include "doc/projection.hpp"
#include "views/channel_rows.hpp"

namespace chat {
namespace {

using testing::AppDriver;
namespace ca = chat_action;

// Builds a channel whose name is its id, so rows and names can be checked with the same string; by
// default it is an unarchived text channel with no category and nothing unread.
Channel channel(std::string id, std::string ws, std::uint32_t order, std::uint32_t unread = 0,
                ChannelKind kind = ChannelKind::Text, bool archived = false, std::string cat = "") {
  Channel c;
  c.id = std::move(id);
  c.workspace = std::move(ws);
  c.category = std::move(cat);
  c.name = c.id;
  c.kind = kind;
  c.order = order;
  c.unread = unread;
  c.archived = archived;
  return c;
}

// The badge is computed from unread_total over every channel: 40+50+9 = 99 still shows "99", one
// more (100) shows "99+", and 4294967295+2 = 4294967297 comes back as 1 once 2^32 is taken off, so
// the badge reads "1". An empty model and all-zero counts both give no badge at all.
TEST(SidebarLists, InboxBadgeSumsEveryUnreadCount) {
  const struct {
    std::vector<std::uint32_t> unread;
    const char* badge;
  } cases[] = {
      {{}, ""},
      {{0, 0}, ""},
      {{40, 50, 9}, "99"},
      {{40, 50, 10}, "99+"},
      {{250}, "99+"},
      {{4294967295u, 2}, "1"},  // a 32-bit sum wraps
  };
  // Each case starts from a fresh model, so totals never carry over between rows; only the unread
  // counts differ between the channels c0, c1 and so on.
  for (const auto& c : cases) {
    views::ChatModel model;
    for (std::size_t i = 0; i < c.unread.size(); ++i)
      model.channels.push_back(channel("c" + std::to_string(i), "ws", 0, c.unread[i]));
    EXPECT_EQ(views::inbox_badge(views::unread_total(model)), c.badge);
  }
}

// Expected: ws_c gets no section, since its only unread channel is voice and its text channel is
// archived; c_old is dropped from ws_b for being archived. Inside ws_b, c_busy (5 unread) comes
// before c_mid (2) even though its order field is higher, then c_quiet with none.
TEST(SidebarLists, InboxListsTextConversationsUnreadFirstByWorkspaceName) {
  views::ChatModel model;
  model.workspaces = {{"ws_b", "alpha", "", 0, 0},
                      {"ws_a", "Zeta", "", 0, 1},
                      {"ws_c", "voice only", "", 0, 2},
                      {"ws_d", "Zeta", "", 0, 3}};
  model.channels = {channel("c_quiet", "ws_b", 0),
                    channel("c_busy", "ws_b", 5, 5),
                    channel("c_mid", "ws_b", 1, 2),
                    channel("c_old", "ws_b", 2, 0, ChannelKind::Text, true),
                    channel("c_z", "ws_a", 0),
                    channel("c_voice", "ws_c", 0, 3, ChannelKind::Voice),
                    channel("c_arch", "ws_c", 1, 0, ChannelKind::Text, true),
                    channel("c_d", "ws_d", 0)};
  // Pairs of workspace id and row ids let one comparison check the section order and the row order
  // together.
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& s : views::inbox_sections(model)) {
    std::vector<std::string> ids;
    for (const Channel* ch : s.channels) ids.push_back(ch->id);
    got.emplace_back(s.workspace->id, ids);
  }
  // Names compare byte by byte ("Zeta" before "alpha"), ties keep model order.
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"ws_a", {"c_z"}}, {"ws_d", {"c_d"}}, {"ws_b", {"c_busy", "c_mid", "c_quiet"}}};
  EXPECT_EQ(got, want);
}

// Expected: channels with no category form the first group, with a null category. cat_1 (order 0)
// comes before cat_2 (order 1) although the model lists it second. cat_1, built with true, keeps
// its group but lists nothing. cat_x belongs to another workspace and is absent. In cat_2, c_a
// (order 0) precedes c_b whatever its kind, and the archived c_gone is left out.
TEST(SidebarLists, CategoriesInOrderCollapsedOnesEmptyArchivedNeverListed) {
  views::ChatModel model;
  model.categories = {{"cat_2", "ws", "Second", 1, false},
                      {"cat_1", "ws", "First", 0, true},
                      {"cat_x", "other", "Elsewhere", 0, false}};
  model.channels = {channel("c_loose", "ws", 0),
                    channel("c_b", "ws", 1, 0, ChannelKind::Text, false, "cat_2"),
                    channel("c_a", "ws", 0, 0, ChannelKind::Voice, false, "cat_2"),
                    channel("c_gone", "ws", 2, 0, ChannelKind::Text, true, "cat_2"),
                    channel("c_folded", "ws", 0, 0, ChannelKind::Text, false, "cat_1")};
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& g : views::category_groups(model, "ws")) {
    std::vector<std::string> ids;
    for (const Channel* ch : g.channels) ids.push_back(ch->id);
    // A null category becomes "" so the loose group can be compared as a plain string.
    got.emplace_back(g.category ? g.category->id : "", ids);
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"", {"c_loose"}}, {"cat_1", {}}, {"cat_2", {"c_a", "c_b"}}};
  EXPECT_EQ(got, want);
}

// The local user is "u_me", and "u_me2" is passed as an extra id. From the cases: Idle people are
// not counted; a bot anywhere in the list switches the wording to collaborators; and a list
// holding only the local user and that extra id shows no chip. For example, {me, bo, bot} counts
// me and the bot, giving "2 collaborators online".
TEST(SidebarLists, OnlineChipCountsPeopleOrCollaborators) {
  const Person me{"u_me", "Me", "M", 0, PersonStatus::Online, false};
  const Person also_me{"u_me2", "Me", "M", 0, PersonStatus::Online, false};
  const Person ann{"u_ann", "Ann", "A", 0, PersonStatus::Online, false};
  const Person bo{"u_bo", "Bo", "B", 0, PersonStatus::Idle, false};
  const Person bot{"u_bot", "Bot", "B", 0, PersonStatus::Online, true};
  const struct {
    std::vector<Person> people;
    const char* chip;
  } cases[] = {
      {{me}, ""},
      {{me, also_me}, ""},
      {{me, bo}, "1 person online"},
      {{me, ann}, "2 people online"},
      {{me, bo, bot}, "2 collaborators online"},
      {{bo, bot}, "1 collaborator online"},
  };
  for (const auto& c : cases) {
    views::ChatModel model;
    model.people = c.people;
    EXPECT_EQ(views::online_chip(model, "u_me", {"u_me2"}), c.chip);
  }
}

// Muted takes precedence over audio-only, audio-only alone gives the headphone mark, and neither
// flag gives no mark.
TEST(SidebarLists, AMutedParticipantShowsOnlyTheMutedMark) {
  VoiceParticipant p;
  p.muted = true;
  p.audio_only = true;
  EXPECT_EQ(views::participant_mark(p), "🔇");
  p.muted = false;
  EXPECT_EQ(views::participant_mark(p), "🎧");
  p.audio_only = false;
  EXPECT_EQ(views::participant_mark(p), "");
}

// A null lookup in the app's model means the channel has been deleted.
bool channel_exists(ChatApp& app, std::string_view id) {
  return app.model().channel(id) != nullptr;
}

// Leftward drags of 100 and 88 delete the row, and 40 springs back without opening it. A 3-unit
// drag, or one to the right, ends as a plain click that opens the channel, so the deletion
// threshold lies between 40 and 88 to the left.
TEST(SidebarFrame, ASwipeDeletesOpensOrSpringsBackByHowFarItWent) {
  const struct {
    double dx;
    bool deleted;
    bool opened;
  } cases[] = {{-100, true, false},
               {-88, true, false},
               {-40, false, false},
               {-3, false, true},
               {50, false, true}};
  for (const auto& c : cases) {
    auto d = AppDriver::demo();
    const auto at = d.where("chat.channel:c_frontend");
    ASSERT_TRUE(at);
    // Each case uses a new demo app, where the open channel starts elsewhere, so "opened" can only
    // come from this gesture.
    d.send(vesk_ui::PointerPressEvent{*at, vesk_ui::PointerButton::Primary, {}, 1});
    const vesk_ui::Point to{at->x + c.dx, at->y};
    d.send(vesk_ui::PointerMoveEvent{to, {}});
    d.frame();  // the row follows the pointer
    // Dragging alone never deletes; the release decides.
    EXPECT_TRUE(channel_exists(d.app(), "c_frontend"));
    d.send(vesk_ui::PointerReleaseEvent{to, vesk_ui::PointerButton::Primary, {}});
    d.frame();
    EXPECT_EQ(!channel_exists(d.app(), "c_frontend"), c.deleted) << c.dx;
    EXPECT_EQ(d.app().navigation().open_channel == "c_frontend", c.opened) << c.dx;
  }
}

// The whole gesture, a drag 120 to the left, well past the deletion distance, is sent before a
// single frame. Losing the open channel moves navigation to c_general rather than leaving nothing
// open.
TEST(SidebarFrame, DeletingTheOpenChannelBySwipeOpensTheFirstTextChannel) {
  auto d = AppDriver::demo();
  ASSERT_EQ(d.app().navigation().open_channel, "c_crit");
  const auto at = d.where("chat.channel:c_crit");
  ASSERT_TRUE(at);
  d.send(vesk_ui::PointerPressEvent{*at, vesk_ui::PointerButton::Primary, {}, 1});
  d.send(vesk_ui::PointerMoveEvent{{at->x - 120, at->y}, {}});
  d.send(vesk_ui::PointerReleaseEvent{{at->x - 120, at->y}, vesk_ui::PointerButton::Primary, {}});
  d.frame();
  EXPECT_FALSE(channel_exists(d.app(), "c_crit"));
  EXPECT_EQ(d.app().navigation().open_channel, "c_general");
}

// Collapsing removes the category's rows from the hit regions, yet its add-channel control stays
// clickable and adds exactly one channel.
TEST(SidebarFrame, ACollapsedCategoryHidesItsChannelsButKeepsItsPlus) {
  auto d = AppDriver::demo();
  EXPECT_TRUE(d.where("chat.channel:c_general"));
  ASSERT_TRUE(d.click_named("chat.category-toggle:cat_acme_main"));
  d.frame();
  EXPECT_FALSE(d.where("chat.channel:c_general"));
  const auto before = d.app().model().channels.size();
  ASSERT_TRUE(d.click_named("chat.add-channel:ws_acme:cat_acme_main"));
  d.frame();
  EXPECT_EQ(d.app().model().channels.size(), before + 1);
}

// c_kernel lives in ws_vesk, so opening it from the Inbox also switches the conversation workspace
// and hides the Inbox.
TEST(SidebarFrame, AnInboxRowOfAnotherWorkspaceOpensItsConversation) {
  auto d = AppDriver::demo();
  ASSERT_TRUE(d.click_named("chat.inbox"));
  d.frame();
  ASSERT_TRUE(d.click_named("chat.channel:c_kernel"));
  d.frame();
  const auto& nav = d.app().navigation();
  EXPECT_EQ(nav.open_channel, "c_kernel");
  EXPECT_EQ(nav.conversation_workspace, "ws_vesk");
  EXPECT_FALSE(nav.inbox_shown);
}

// Surrounding spaces are trimmed; text that is only spaces leaves the demo's name "frontend"
// unchanged. Either way, Enter ends the rename and empties the rename composer.
TEST(SidebarFrame, RenameDispatchesTheTrimmedNameOrNothing) {
  const struct {
    const char* typed;
    const char* name;
  } cases[] = {{"  launch room  ", "launch room"}, {"   ", "frontend"}};
  for (const auto& c : cases) {
    auto d = AppDriver::demo();
    d.app().start_rename({RenameTarget::Kind::Channel, "c_frontend"});
    d.frame();
    EXPECT_FALSE(d.where("chat.channel:c_frontend"));  // the field takes the row's place
    EXPECT_TRUE(d.where("chat.rename"));
    d.app().composers().rename.set_text(c.typed);
    d.key(vesk_ui::Key::Enter);
    d.frame();
    EXPECT_EQ(d.app().model().channel("c_frontend")->name, c.name) << c.typed;
    EXPECT_FALSE(d.app().transients().rename);
    EXPECT_EQ(d.app().composers().rename.text(), "");
  }
}

// The live app has only the local user, so the channel list reaches y 800. In the demo the
// identity bar takes room, so the list ends above that.
TEST(SidebarFrame, WithOnlyTheLocalUserThereIsNoIdentityBar) {
  auto live = AppDriver::live();
  EXPECT_DOUBLE_EQ(live.app().scroll().sidebar.list.y1, 800);
  auto demo = AppDriver::demo();
  EXPECT_LT(demo.app().scroll().sidebar.list.y1, 800);
}

// Forty channels, c_more100 to c_more139, overflow the list, so the last one has no hit region
// until the list is scrolled. Wheel events 50 below the list's top scroll the sidebar and leave
// the message list where it was.
TEST(SidebarFrame, ALongChannelListScrollsUnderThePointer) {
  auto d = AppDriver::demo();
  auto* wdoc = d.app().workspace_doc();
  ASSERT_TRUE(wdoc);
  for (int i = 0; i < 40; ++i)
    doc::apply(*wdoc, ChatAction{ca::CreateChannel{
                          "ws_acme", "cat_acme_main", "c_more" + std::to_string(100 + i),
                          "more-" + std::to_string(i), ChannelKind::Text}});
  // The frame after the commit draws all forty new channels.
  d.doc().commit();
  d.frame();
  EXPECT_FALSE(d.where("chat.channel:c_more139"));
  auto& side = d.app().scroll().sidebar;
  ASSERT_TRUE(side.overflows());
  const vesk_ui::Point over{100, side.list.y0 + 50};
  // Sixty steps of 3 lines each are enough to reach the bottom of the list.
  for (int i = 0; i < 60; ++i) {
    d.send(vesk_ui::WheelEvent{over, 0, 3, vesk_ui::WheelUnit::Lines, {}});
    d.frame();
  }
  EXPECT_TRUE(d.where("chat.channel:c_more139"));
  EXPECT_TRUE(d.app().scroll().list.stick);  // the message list stayed where it was
  // A region cut by the list's edge is cut, so it never covers the header.
  for (const auto& r : d.app().hits().regions())
    if (std::holds_alternative<chat_control::Channel>(r.control)) {
      // A row scrolled partly above the list keeps its region only from the list's top edge down.
      EXPECT_GE(r.rect.y0, side.list.y0);
    }
}

}  // namespace
}  // namespace chat
