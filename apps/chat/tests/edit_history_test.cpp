// The edit-history card: its entries newest first and its place on screen.

#include "views/edit_history.hpp"

#include <gtest/gtest.h>

namespace chat::views {
namespace {

TEST(EditHistory, AMessageEditedTwiceShowsThreeEntriesNewestFirst) {
  Message m;
  m.id = "m_1";
  // Times are seconds into the day, and 36000 is 10:00. The current text shows as 10:05, and the
  // history entries at 36060 and 36180 show as 10:01 and 10:03, listed from the last edit back.
  m.ts = 36000 + 5 * 60;  // 10:05
  m.text = "third";
  m.edited = true;
  m.history = {{"first", 36000 + 60}, {"second", 36000 + 3 * 60}};
  const auto lines = history_lines(m);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].label, "Now · 10:05");
  EXPECT_EQ(lines[0].text, "third");
  EXPECT_TRUE(lines[0].current);
  EXPECT_EQ(lines[1].label, "Edited · 10:03");
  EXPECT_EQ(lines[1].text, "second");
  EXPECT_EQ(lines[2].label, "Edited · 10:01");
  EXPECT_EQ(lines[2].text, "first");
  EXPECT_FALSE(lines[2].current);
}

TEST(EditHistory, TheCardStaysEightInsideTheWindow) {
  // Expected origins are traced from the window edges: a card near the right edge is placed at
  // 1280 - 388, one near the bottom at 800 - height - 8, and in windows too narrow or too short
  // the 8 margin from the left or top wins.
  const vesk_ui::Rect w{0, 0, 1280, 800};
  const struct {
    const char* what;
    vesk_ui::Rect root;
    vesk_ui::Point anchor;
    double height;
    vesk_ui::Point expected;
  } rows[] = {
      {"room enough", w, {300, 200}, 150, {300, 200}},
      {"near the right edge: moved left", w, {1100, 200}, 150, {1280 - 388, 200}},
      {"near the bottom: moved up", w, {300, 760}, 150, {300, 800 - 150 - 8}},
      {"narrower than 396: 8 from the left", {0, 0, 390, 800}, {200, 100}, 150, {8, 100}},
      {"shorter than the card: 8 from the top", {0, 0, 1280, 100}, {300, 60}, 150, {300, 8}},
      {"above the window", w, {-20, -20}, 150, {8, 8}},
  };
  for (const auto& row : rows) {
    const auto o = history_card_origin(row.anchor, row.height, row.root);
    EXPECT_DOUBLE_EQ(o.x, row.expected.x) << row.what;
    EXPECT_DOUBLE_EQ(o.y, row.expected.y) << row.what;
  }
}

}  // namespace
}  // namespace chat::views
