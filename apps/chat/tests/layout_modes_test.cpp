// Layout modes, panel visibility and the columns they give.

#include "app/layout_modes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace chat {
namespace {

using vesk_ui::Rect;

// Width is divided by the scale: compact below 1040 and narrow below 760, so 1520 at scale 2 is
// 760, compact only, and 1500 is 750, narrow too. At a scale of 0.5 or NaN, 900 still comes out
// compact and not narrow.
TEST(LayoutModes, FollowTheWidthDividedByTheUiScale) {
  struct Case {
    double width, scale;
    bool narrow, compact;
  };
  const Case cases[] = {
      {1280, 1, false, false}, {1040, 1, false, false},
      {1039, 1, false, true},  {760, 1, false, true},
      {759, 1, true, true},    {1520, 2, false, true},
      {1500, 2, true, true},   {2080, 2, false, false},
      {900, 0.5, false, true}, {900, std::nan(""), false, true},
  };
  for (const auto& c : cases) {
    LayoutModes m;
    m.update(c.width, c.scale);
    EXPECT_EQ(m.narrow, c.narrow) << c.width << "@" << c.scale;
    EXPECT_EQ(m.compact, c.compact) << c.width << "@" << c.scale;
  }
  LayoutModes kept;
  kept.update(700, 1);
  // A width under 1 leaves both flags as they were.
  kept.update(0.5, 1);  // no width to speak of: the flags stay
  EXPECT_TRUE(kept.narrow);
}

TEST(PanelState, FirstFlagSettlesAtOnceAndAModeChangeClearsTheOverride) {
  const auto t0 = vesk_ui::Instant{} + std::chrono::seconds(10);
  auto right = PanelState::starting(false);
  // The first mode flag sets the value at once, with no easing.
  right.set_mode_flag(false);
  EXPECT_EQ(right.value, 0);
  right.toggle();  // the user opens it at 1200 wide
  EXPECT_TRUE(right.effective());
  // The first tick has no elapsed time yet reports that the panel is still moving; 50 ms later it
  // is past 0.3.
  EXPECT_TRUE(right.ease(t0));  // first tick: dt 0, still moving
  right.ease(t0 + std::chrono::milliseconds(50));
  EXPECT_GT(right.value, 0.3);
  // A mode change drops the user's override, so the panel follows the new mode and closes.
  right.set_mode_flag(true);  // shrunk below 1040
  EXPECT_EQ(right.override_choice, PanelOverride::None);
  EXPECT_FALSE(right.effective());

  auto left = PanelState::starting(true);
  left.set_mode_flag(false);
  EXPECT_EQ(left.value, 1);
  // A panel that starts open settles at 1 and reports no motion on its first frame.
  EXPECT_FALSE(left.ease(t0));  // the first frame never animates
}

TEST(PanelState, EasingSettlesWithinTheThreshold) {
  auto p = PanelState::starting(true);
  p.set_mode_flag(true);  // narrow: hidden
  p.toggle();
  auto t = vesk_ui::Instant{} + std::chrono::seconds(1);
  p.ease(t);
  int frames = 0;
  while (p.ease(t += std::chrono::milliseconds(16)) && frames < 200) ++frames;
  EXPECT_EQ(p.value, 1);
  EXPECT_LT(frames, 60);
  // slide_curve maps half the time to 0.875 of the travel and is held at 1 past the end.
  EXPECT_DOUBLE_EQ(slide_curve(0.5), 0.875);
  EXPECT_DOUBLE_EQ(slide_curve(2), 1);
}

TEST(Columns, EdgesPerModeAndPanel) {
  const Rect root{0, 0, 1280, 800};
  auto left = PanelState::starting(true);
  auto right = PanelState::starting(false);
  left.set_mode_flag(false);
  right.set_mode_flag(false);
  // The left column is 316 wide, the header 60 tall at scale 1 with an inset of 18, and a right
  // panel that is closed is not drawn.
  auto cols = compute_columns({root, {false, false}, left, right, false, 1});
  EXPECT_EQ(cols.conversation, (Rect{316, 0, 1280, 800}));
  EXPECT_EQ(cols.header, (Rect{316, 0, 1280, 60}));
  EXPECT_EQ(cols.header_inset, 18);
  EXPECT_FALSE(cols.right_drawn);

  right.override_choice = PanelOverride::On;
  // At scale 2 the header grows to 120; the forced right panel takes the last 360, from 920 to
  // 1280.
  cols = compute_columns({root, {false, false}, left, right, false, 2});
  EXPECT_EQ(cols.conversation, (Rect{316, 0, 920, 800}));
  EXPECT_EQ(cols.right, (Rect{920, 0, 1280, 800}));
  EXPECT_EQ(cols.header.y1, 120);

  // Compact: the right panel is an overlay; an open thread covers the window.
  const Rect mid{0, 0, 1000, 800};
  right.value = 1;
  cols = compute_columns({mid, {false, true}, left, right, true, 1});
  EXPECT_EQ(cols.conversation, (Rect{316, 0, 1000, 800}));
  EXPECT_EQ(cols.right, mid);
  EXPECT_TRUE(cols.right_overlay);
  EXPECT_DOUBLE_EQ(cols.right_scrim, 0.55);

  // Narrow with the left panel half way in.
  const Rect small{0, 0, 700, 800};
  left.override_choice = PanelOverride::On;
  left.value = 0.5;
  cols = compute_columns({small, {true, true}, left, right, false, 1});
  EXPECT_EQ(cols.conversation.x0, 0);
  // With the left panel half way in, slide_curve(0.5) is 0.875, so its edge sits at -316 × 0.125 =
  // -39.5.
  EXPECT_DOUBLE_EQ(cols.left.x0, -316 * (1 - 0.875));
  // The narrow header inset of 54 exceeds the normal 18.
  EXPECT_EQ(cols.header_inset, 54);
  EXPECT_TRUE(cols.left_overlay);
}

}  // namespace
}  // namespace chat
