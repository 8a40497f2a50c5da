// Effects that cross views, driven through the app the way the window drives
// it: context menus and their items, edit mode, the emoji picker, the
// edit-history card and the thread panel.

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "doc/drafts.hpp"
#include "views/emoji_picker.hpp"
#include "views/message_card.hpp"
#include "views/thread_panel.hpp"

namespace chat {
namespace {

using testing::AppDriver;
using vesk_ui::Key;
namespace cc = chat_control;

bool secondary_press(AppDriver& d, vesk_ui::Point p) {
  return d.send(vesk_ui::PointerPressEvent{p, vesk_ui::PointerButton::Secondary, {}, 1});
}

std::vector<std::string> menu_labels(const ChatApp& app) {
  std::vector<std::string> out;
  if (!app.transients().context_menu) return out;
  for (const auto& item : app.transients().context_menu->menu.items()) out.push_back(item.label);
  return out;
}

// Opens the menu of `on` and chooses the item labelled `label`, by name.
bool choose(AppDriver& d, const std::optional<ChatControl>& on, const std::string& label) {
  d.app().open_context_menu(on, {300, 300});
  d.frame();
  const bool chosen = d.app().perform_semantic_action(
      "context-menu:item:" + label, {vesk_ui::accessibility::Action::Activate, {}});
  d.frame();
  return chosen;
}

const Channel* channel_named(const ChatApp& app, std::string_view name) {
  for (const auto& c : app.model().channels)
    if (c.name == name) return &c;
  return nullptr;
}

const Category* category(const ChatApp& app, std::string_view id) {
  for (const auto& c : app.model().categories)
    if (c.id == id) return &c;
  return nullptr;
}

TEST(ContextMenuInTheApp, ASecondaryPressOnAChannelRenamesAndDeletesIt) {
  auto d = AppDriver::demo();
  const auto row = d.where("chat.channel:c_frontend");
  ASSERT_TRUE(row);
  ASSERT_TRUE(secondary_press(d, *row));
  d.frame();
  ASSERT_EQ(menu_labels(d.app()).front(), "Delete");
  // The menu is exported with its items.
  const auto tree = d.app().accessibility();
  EXPECT_EQ(tree.root.children.back().role, "menu");

  ASSERT_TRUE(d.activate("context-menu:item:Rename"));
  EXPECT_FALSE(d.app().transients().context_menu);
  ASSERT_TRUE(d.app().transients().rename);
  EXPECT_EQ(d.app().composers().rename.text(), "frontend");
  d.send(vesk_ui::KeyPressEvent{Key::Character, U'a', {.ctrl = true}, false});
  d.type("front-end");  // replaces the selected old name
  d.key(Key::Enter);
  d.frame();
  EXPECT_FALSE(d.app().transients().rename);
  ASSERT_TRUE(channel_named(d.app(), "front-end"));

  ASSERT_TRUE(secondary_press(d, *d.where("chat.channel:c_frontend")));
  d.frame();
  // Keyboard inside the menu: the first item is Delete.
  d.key(Key::Down);
  d.key(Key::Enter);
  d.frame();
  EXPECT_FALSE(d.app().model().channel("c_frontend"));
  EXPECT_FALSE(d.app().transients().context_menu);
}

TEST(ContextMenuInTheApp, EveryItemHasItsEffect) {
  auto d = AppDriver::demo();
  auto& app = d.app();
  const auto order_before = app.model().channel("c_general")->order;
  ASSERT_TRUE(choose(d, cc::Channel{"c_general"}, "Move down"));
  EXPECT_GT(app.model().channel("c_general")->order, order_before);
  ASSERT_TRUE(choose(d, cc::Channel{"c_general"}, "Move up"));
  EXPECT_EQ(app.model().channel("c_general")->order, order_before);
  ASSERT_TRUE(choose(d, cc::Channel{"c_random"}, "Archive / unarchive"));
  EXPECT_TRUE(app.model().channel("c_random")->archived);
  ASSERT_TRUE(choose(d, cc::VoiceChannel{"c_random"}, "Archive / unarchive"));
  EXPECT_FALSE(app.model().channel("c_random")->archived);

  ASSERT_TRUE(choose(d, cc::CategoryToggle{"cat_acme_main"}, "New text channel"));
  const Channel* text = channel_named(app, "new-channel");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->category, "cat_acme_main");
  EXPECT_EQ(text->kind, ChannelKind::Text);
  EXPECT_EQ(text->id.size(), 34u);
  ASSERT_TRUE(choose(d, cc::AddChannel{"ws_acme", "cat_acme_voice"}, "New voice channel"));
  const Channel* voice = channel_named(app, "New Voice");
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->category, "cat_acme_voice");
  EXPECT_EQ(voice->kind, ChannelKind::Voice);
  ASSERT_TRUE(choose(d, cc::CategoryToggle{"cat_acme_voice"}, "Collapse / expand"));
  EXPECT_TRUE(category(app, "cat_acme_voice")->collapsed);
  ASSERT_TRUE(choose(d, cc::CategoryToggle{"cat_acme_voice"}, "Rename"));
  EXPECT_EQ(app.transients().rename->kind, RenameTarget::Kind::Category);
  d.key(Key::Escape);
  EXPECT_FALSE(app.transients().rename);
  ASSERT_TRUE(choose(d, cc::CategoryToggle{"cat_acme_voice"}, "Delete"));
  EXPECT_FALSE(category(app, "cat_acme_voice"));
  ASSERT_TRUE(choose(d, std::nullopt, "New category"));
  const auto cats = app.model().categories;
  EXPECT_TRUE(std::any_of(cats.begin(), cats.end(), [](const Category& c) {
    return c.name == "New Category" && c.workspace == "ws_acme" && c.id.starts_with("cat_");
  }));

  ASSERT_TRUE(choose(d, cc::MessageMenu{"m_ben"}, "Pin / unpin"));
  EXPECT_TRUE(app.model().message("m_ben")->pinned);
  ASSERT_TRUE(choose(d, cc::MessageMenu{"m_ben"}, "Copy text"));
  EXPECT_EQ(app.take_pending_text(), app.model().message("m_ben")->text);
  EXPECT_FALSE(app.take_pending_text());
  ASSERT_TRUE(choose(d, cc::MessageMenu{"m_ben"}, "Add reaction"));
  ASSERT_TRUE(app.transients().emoji_picker);
  EXPECT_EQ(app.transients().emoji_picker->target_message, "m_ben");
  app.transients().emoji_picker.reset();
  ASSERT_TRUE(choose(d, cc::MessageMenu{"m_ben"}, "Delete message"));
  EXPECT_FALSE(app.model().message("m_ben"));

  app.close_thread();
  ASSERT_TRUE(choose(d, cc::MessageMenu{"m_me1"}, "Reply in thread"));
  EXPECT_EQ(app.navigation().open_thread, "m_me1");
  EXPECT_TRUE(app.navigation().thread_focus);
}

TEST(ContextMenuInTheApp, ShiftF10OpensTheFocusedControlsMenuAndEscapeClosesOnlyIt) {
  auto d = AppDriver::demo();
  const auto index = d.app().hits().find("chat.channel:c_random");
  ASSERT_TRUE(index);
  ASSERT_TRUE(d.app().focus_synthetic_accessibility(*index));
  d.key(Key::F10, {.shift = true});
  d.frame();
  EXPECT_EQ(menu_labels(d.app()).front(), "Delete");
  const auto region = d.app().hits().regions()[*index].rect;
  EXPECT_TRUE(region.contains({d.app().transients().context_menu->menu.rect().x0, region.y0 + 1}));
  d.key(Key::Escape);
  EXPECT_FALSE(d.app().transients().context_menu);
  EXPECT_TRUE(d.app().navigation().open_thread);
}

TEST(ContextMenuInTheApp, NoMenuOpensBehindAPickerOrCard) {
  auto d = AppDriver::demo();
  ASSERT_TRUE(d.app().run_control(cc::AddReaction{"m_ben", {200, 200}}));
  d.frame();
  EXPECT_FALSE(secondary_press(d, {600, 400}));
  EXPECT_FALSE(d.app().transients().context_menu);
}

struct EditRow {
  const char* what;
  std::string typed;        // replaces the editor's text; empty keeps it
  bool by_key;              // Enter / Escape, else the Save / Cancel controls
  bool save;                // else cancel
  std::string expect_text;  // the message's text afterwards
  std::size_t expect_history;
};

TEST(EditMode, SaveAndCancel) {
  const std::string original =
      "That's the one. Starting a huddle to walk through the grid — jump in.";
  const EditRow rows[] = {
      {"Enter saves a new text", "Moved to 3pm.", true, true, "Moved to 3pm.", 1},
      {"Save saves it", "Moved to 3pm.", false, true, "Moved to 3pm.", 1},
      {"only spaces are not saved", "   \n ", true, true, original, 0},
      {"the same text records no edit", "", true, true, original, 0},
      {"Escape cancels", "Moved to 3pm.", true, false, original, 0},
      {"Cancel cancels", "Moved to 3pm.", false, false, original, 0},
  };
  for (const auto& row : rows) {
    auto d = AppDriver::demo();
    auto& app = d.app();
    ASSERT_TRUE(app.run_control(cc::ComposerEmoji{false, {100, 100}}));
    ASSERT_TRUE(choose(d, cc::MessageMenu{"m_me2"}, "Edit message")) << row.what;
    ASSERT_EQ(app.navigation().edit_target, "m_me2") << row.what;
    EXPECT_EQ(app.composers().editor.text(), original);
    EXPECT_EQ(app.composers().editor.cursor(), original.size());
    EXPECT_TRUE(app.composers().editor.focused());
    EXPECT_FALSE(app.navigation().thread_focus);
    EXPECT_FALSE(app.transients().emoji_picker) << "entering edit closes the picker";
    if (!row.typed.empty()) app.composers().editor.set_text(row.typed);
    if (row.by_key)
      d.key(row.save ? Key::Enter : Key::Escape);
    else
      ASSERT_TRUE(row.save ? d.activate("chat.edit-save") || app.run_control(cc::EditSave{})
                           : app.run_control(cc::EditCancel{}));
    d.frame();
    EXPECT_FALSE(app.navigation().edit_target) << row.what;
    EXPECT_EQ(app.composers().editor.text(), "") << row.what;
    const Message* m = app.model().message("m_me2");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, row.expect_text) << row.what;
    EXPECT_EQ(m->history.size(), row.expect_history) << row.what;
    EXPECT_EQ(m->edited, row.expect_history > 0) << row.what;
  }
}

TEST(EditMode, OnlyTheUsersOwnMessagesAndOnlyWithWritePermission) {
  auto d = AppDriver::demo();
  EXPECT_FALSE(d.app().enter_edit("m_concept"));  // Tessa's
  EXPECT_FALSE(d.app().enter_edit("m_gone"));
  EXPECT_FALSE(d.app().navigation().edit_target);
  d.app().permissions() = vesk_actions::PermissionContext::restrictive({});
  EXPECT_FALSE(d.app().enter_edit("m_me2"));
  EXPECT_FALSE(d.app().navigation().edit_target);
}

TEST(EditMode, UpInAnEmptyComposerEditsTheLatestOwnMessageOfItsContext) {
  auto d = AppDriver::demo();
  d.app().close_thread();
  d.frame();
  d.key(Key::Up);
  EXPECT_EQ(d.app().navigation().edit_target, "m_me2");
  d.key(Key::Escape);
  // In the thread composer: the user's latest reply of that thread.
  d.app().open_thread("m_concept");
  d.frame();
  d.key(Key::Up);
  ASSERT_TRUE(d.app().navigation().edit_target);
  EXPECT_EQ(d.app().model().message(*d.app().navigation().edit_target)->parent, "m_concept");
  d.key(Key::Escape);
  // Not in a composer holding text: Up moves its caret.
  d.app().close_thread();
  d.frame();
  d.type("draft");
  d.key(Key::Up);
  EXPECT_FALSE(d.app().navigation().edit_target);
}

TEST(EmojiPickerInTheApp, ReactsInsertsAndClosesOnlyOutsideItsPanel) {
  auto d = AppDriver::demo();
  auto& app = d.app();
  ASSERT_TRUE(app.run_control(cc::AddReaction{"m_ben", {400, 300}}));
  d.frame();
  // A press on the panel's title keeps it open; outside closes it.
  const auto origin = views::picker_origin({400, 300}, app.columns().root);
  EXPECT_LT(origin.y, 300) << "moved up to stay inside";
  d.click({origin.x + 160, origin.y + 20});
  ASSERT_TRUE(app.transients().emoji_picker);
  ASSERT_TRUE(d.click_named("chat.emoji-choice:🎉"));
  EXPECT_FALSE(app.transients().emoji_picker);
  d.frame();
  auto mine = [&](std::string_view emoji) {
    for (const auto& g : app.model().message("m_ben")->reactions)
      if (g.emoji == emoji)
        return std::find(g.users.begin(), g.users.end(), "u_me") != g.users.end();
    return false;
  };
  EXPECT_TRUE(mine("🎉"));
  // The chip removes it again.
  ASSERT_TRUE(app.run_control(cc::Reaction{"m_ben", "🎉"}));
  EXPECT_FALSE(mine("🎉"));
  // Variation selectors stay as written.
  ASSERT_TRUE(app.run_control(cc::AddReaction{"m_ben", {400, 300}}));
  d.frame();
  ASSERT_TRUE(d.click_named("chat.emoji-choice:❤️"));
  d.frame();
  EXPECT_TRUE(mine("❤️"));

  ASSERT_TRUE(app.run_control(cc::AddReaction{"m_ben", {400, 300}}));
  d.frame();
  d.click({5, 5});
  EXPECT_FALSE(app.transients().emoji_picker);

  // For a composer: inserted at the caret, and the draft follows.
  app.close_thread();
  d.frame();
  d.type("ab");
  app.composers().main.set_cursor(1);
  ASSERT_TRUE(app.run_control(cc::ComposerEmoji{false, {700, 740}}));
  d.frame();
  ASSERT_TRUE(d.click_named("chat.emoji-choice:🚀"));
  EXPECT_EQ(app.composers().main.text(), "a🚀b");
  EXPECT_EQ(doc::read_draft(d.doc(), "c_crit"), "a🚀b");
}

TEST(EditHistoryInTheApp, TheCardOpensAtItsAnchorAndAPressOutsideClosesIt) {
  auto d = AppDriver::demo();
  auto& app = d.app();
  ASSERT_TRUE(app.run_control(cc::EditHistory{"m_kit", {1200, 300}}));
  d.frame();
  // Near the right edge: still drawn, the Dismiss region beneath it.
  EXPECT_TRUE(app.hits().find("chat.control:Dismiss"));
  d.click({1280 - 388 + 20, 300 + 20});
  EXPECT_TRUE(app.transients().edit_history) << "a press on the card is the card's";
  d.click({20, 780});
  EXPECT_FALSE(app.transients().edit_history);
  ASSERT_TRUE(app.run_control(cc::EditHistory{"m_kit", {300, 300}}));
  d.key(Key::Escape);
  EXPECT_FALSE(app.transients().edit_history);
  EXPECT_TRUE(app.navigation().open_thread) << "Escape closed only the card";
}

TEST(ThreadPanel, SummaryTogglesAndSwitchesAndCompactBackReturns) {
  EXPECT_EQ(views::replies_label(0), "0 replies");
  EXPECT_EQ(views::replies_label(1), "1 reply");
  EXPECT_EQ(views::replies_label(5), "5 replies");

  auto d = AppDriver::demo({1000, 800});
  auto& app = d.app();
  ASSERT_EQ(app.navigation().open_thread, "m_concept");
  d.frame();
  // Compact: the thread covers the window.
  EXPECT_EQ(app.columns().right, app.columns().root);
  ASSERT_TRUE(app.run_control(cc::OpenThread{"m_concept"}));
  EXPECT_FALSE(app.navigation().open_thread);
  EXPECT_FALSE(app.navigation().thread_focus);
  ASSERT_TRUE(app.run_control(cc::OpenThread{"m_concept"}));
  ASSERT_TRUE(app.run_control(cc::OpenThread{"m_me1"}));
  EXPECT_EQ(app.navigation().open_thread, "m_me1");
  d.frame();
  ASSERT_TRUE(d.click_named("chat.close-thread"));
  d.frame();
  EXPECT_FALSE(app.navigation().open_thread);
  EXPECT_TRUE(d.where("chat.composer")) << "back in the conversation";
}

}  // namespace
}  // namespace chat
