// Input routing, the keyboard focus and controls reached by name.

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "doc/drafts.hpp"

namespace chat {
namespace {

using testing::AppDriver;
using vesk_ui::Key;
namespace cc = chat_control;

// Escape closes the innermost layer first: the first press removes only the picker, the second
// closes the thread.
TEST(InputRouting, EscapeClosesThePickerBeforeTheThread) {
  auto d = AppDriver::demo();
  ASSERT_TRUE(d.app().navigation().open_thread);
  ASSERT_TRUE(d.app().run_control(cc::ComposerEmoji{false, {100, 100}}));
  d.key(Key::Escape);
  EXPECT_FALSE(d.app().transients().emoji_picker);
  EXPECT_TRUE(d.app().navigation().open_thread);
  d.key(Key::Escape);
  EXPECT_FALSE(d.app().navigation().open_thread);
}

TEST(InputRouting, TabWalksTheRegionsAndWraps) {
  auto d = AppDriver::demo();
  // Focus is an optional index into the hit regions; n is read before any key so the wrap target
  // is known.
  const auto n = d.app().hits().size();
  ASSERT_GT(n, 3u);
  // From no focus, Tab lands on region 0; Shift+Tab from 0 wraps to n-1, and Tab from there wraps
  // back to 0.
  d.key(Key::Tab);
  EXPECT_EQ(d.app().pointer().focus, 0u);
  d.key(Key::Tab, {.shift = true});
  EXPECT_EQ(d.app().pointer().focus, n - 1);
  d.key(Key::Tab);
  EXPECT_EQ(d.app().pointer().focus, 0u);
  // A press anywhere clears it.
  d.click({5, 790});
  EXPECT_FALSE(d.app().pointer().focus);
}

TEST(InputRouting, SpaceOnAFocusedButtonActivatesItAndTypesNothing) {
  auto d = AppDriver::demo();
  // Walk to the Inbox entry.
  const auto inbox = d.app().hits().find("chat.inbox");
  ASSERT_TRUE(inbox);
  // The first Tab lands on index 0, so *inbox + 1 presses leave focus on the Inbox entry.
  for (std::size_t i = 0; i <= *inbox; ++i) d.key(Key::Tab);
  ASSERT_EQ(d.app().pointer().focus, inbox);
  // The press activates the button; the text event that follows must not reach the composer, which
  // keeps c_crit's draft empty.
  d.send(vesk_ui::KeyPressEvent{Key::Space, U' ', {}, false});
  d.type(" ");
  EXPECT_TRUE(d.app().navigation().inbox_shown);
  EXPECT_EQ(doc::read_draft(d.doc(), "c_crit"), "");
}

TEST(InputRouting, ScrimInNarrowModeClosesTheOpenedPanelButFirstThePicker) {
  // At 700 wide the window is narrow, so the left panel slides in over a scrim.
  auto d = AppDriver::demo({700, 800});
  d.app().navigation().open_thread.reset();
  ASSERT_TRUE(d.activate("chat.toggle-navigation"));
  // Forty 16 ms frames, 640 ms in all, let the panel ease fully open before the scrim is tested.
  for (int i = 0; i < 40; ++i) {
    d.advance(std::chrono::milliseconds(16));
    d.frame();
  }
  ASSERT_EQ(d.app().panels().left.value, 1);
  d.app().run_control(cc::ComposerEmoji{false, {10, 10}});
  const vesk_ui::Point on_scrim{600, 400};
  // The first click on the scrim only closes the picker and leaves the panel open.
  ASSERT_TRUE(d.click(on_scrim));
  EXPECT_FALSE(d.app().transients().emoji_picker);
  EXPECT_TRUE(d.app().panels().left.effective());
  d.frame();
  // With the picker gone, the same click now closes the panel.
  ASSERT_TRUE(d.click(on_scrim));
  EXPECT_FALSE(d.app().panels().left.effective());
}

TEST(InputRouting, SendShowsItsTooltipAfterTheDelayAChannelRowNone) {
  auto d = AppDriver::demo();
  const auto send = d.where("chat.send");
  ASSERT_TRUE(send);
  d.send(vesk_ui::PointerMoveEvent{*send, {}});
  EXPECT_TRUE(d.app().needs_animation_frame());
  // 800 ms is past the tooltip delay; the channel row below is given the same wait and still shows
  // none.
  d.advance(std::chrono::milliseconds(800));
  d.frame();
  ASSERT_TRUE(d.app().pointer().tooltips.shown());
  EXPECT_EQ(d.app().pointer().tooltips.shown()->label, "Send message");

  const auto row = d.where("chat.channel:c_general");
  ASSERT_TRUE(row);
  d.send(vesk_ui::PointerMoveEvent{*row, {}});
  d.advance(std::chrono::milliseconds(800));
  d.frame();
  EXPECT_FALSE(d.app().pointer().tooltips.shown());
}

TEST(InputRouting, WheelAnywhereScrollsTheMessageList) {
  auto d = AppDriver::demo();
  // Two lines down from any point move the list off its end, which clears stick.
  d.send(vesk_ui::WheelEvent{{100, 300}, 0, 2, vesk_ui::WheelUnit::Lines, {}});
  EXPECT_FALSE(d.app().scroll().list.stick);
  EXPECT_GT(d.app().scroll().list.offset, 0);
}

TEST(InputRouting, CtrlEndWhileEditingGoesToTheEditor) {
  auto d = AppDriver::demo();
  d.app().scroll().list.scroll_by(200);
  d.app().navigation().edit_target = "m_me2";
  // While a message is being edited Ctrl+End goes to the editor, so the list stays where it was.
  d.key(Key::End, {.ctrl = true});
  EXPECT_FALSE(d.app().scroll().list.stick);
  d.key(Key::Escape);
  EXPECT_FALSE(d.app().navigation().edit_target);
  // After Escape ends the edit, Ctrl+End sticks the list to its end.
  d.key(Key::End, {.ctrl = true});
  EXPECT_TRUE(d.app().scroll().list.stick);
}

TEST(SemanticControls, OnlyWhatIsDrawnCanBeReached) {
  auto d = AppDriver::demo();
  struct Case {
    std::string name;
    vesk_ui::accessibility::Action action;
    bool handled;
  };
  const Case cases[] = {
      {"chat.channel:c_general", vesk_ui::accessibility::Action::Activate, true},
      // A channel of another workspace is not listed, so it cannot be reached.
      {"chat.channel:c_kernel", vesk_ui::accessibility::Action::Activate, false},
      {"chat.rename", vesk_ui::accessibility::Action::SetText, false},
      {"chat.inbox", vesk_ui::accessibility::Action::SetText, false},
      {"chat.no-such-control", vesk_ui::accessibility::Action::Activate, false},
      {"context-menu:item:Rename", vesk_ui::accessibility::Action::Activate, false},
  };
  for (const auto& c : cases) {
    // A frame before each case rebuilds the drawn regions that names are resolved against; actions
    // a control does not take, such as SetText on a button, are not handled.
    d.frame();
    EXPECT_EQ(d.app().perform_semantic_action(c.name, {c.action, "x"}), c.handled) << c.name;
  }
}

TEST(SemanticControls, SettingTheComposersTextWritesTheDraft) {
  auto d = AppDriver::demo();
  // SetText on the composer updates both the stored draft and the composer's own text.
  ASSERT_TRUE(d.app().perform_semantic_action(
      "chat.composer", {vesk_ui::accessibility::Action::SetText, "from a screen reader"}));
  EXPECT_EQ(doc::read_draft(d.doc(), "c_crit"), "from a screen reader");
  EXPECT_EQ(d.app().composers().main.text(), "from a screen reader");
}

TEST(SemanticControls, TreeNamesTheLandmarksAndExportsEveryRegion) {
  auto d = AppDriver::demo();
  const auto tree = d.app().accessibility();
  EXPECT_EQ(tree.root.label, "Chat");
  ASSERT_EQ(tree.root.children.size(), 3u);
  EXPECT_EQ(tree.root.children[0].label, "Channels in the current Vesk workspace");
  EXPECT_EQ(tree.root.children[1].label, "# design-crit");
  EXPECT_EQ(tree.root.children[2].label, "Messages");
  // Synthetic nodes follow the hit regions one for one, so a region index also indexes the tree;
  // one past the end yields no rect and no focus.
  EXPECT_EQ(tree.synthetic.size(), d.app().hits().size());
  const auto send = d.app().hits().find("chat.send");
  ASSERT_TRUE(send);
  EXPECT_EQ(tree.synthetic[*send].label, "Send message");
  EXPECT_EQ(d.app().synthetic_accessibility_rect(*send), d.app().hits().regions()[*send].rect);
  EXPECT_FALSE(d.app().synthetic_accessibility_rect(tree.synthetic.size()));
  EXPECT_FALSE(d.app().focus_synthetic_accessibility(tree.synthetic.size()));
}

TEST(LayoutInTheApp, ShrinkingClearsTheUsersChoiceAndTheFirstFrameIsSettled) {
  auto d = AppDriver::demo({1200, 800});
  // The first frame is drawn settled (the open thread's picture may still
  // be decoding, which asks for frames of its own).
  EXPECT_FALSE(d.app().panels().animating);
  d.app().navigation().open_thread.reset();
  // The right panel is forced off and shut so the toggle below is the user's own choice.
  d.app().panels().right.override_choice = PanelOverride::Off;
  d.app().panels().right.value = 0;
  d.frame();
  ASSERT_TRUE(d.activate("chat.toggle-details"));
  d.frame();
  EXPECT_TRUE(d.app().panels().right.effective());
  // At 1000 wide the layout turns compact, which clears that choice and hides the panel again.
  d.resize({1000, 800});
  EXPECT_FALSE(d.app().panels().right.effective());
  EXPECT_TRUE(d.app().columns().compact);
}

}  // namespace
}  // namespace chat
