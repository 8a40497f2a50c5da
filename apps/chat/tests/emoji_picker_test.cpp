// The emoji picker's sets and geometry: anchored at its control, kept inside
// the window, with the margins winning in a window too small for it.

#include "views/emoji_picker.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace chat::views {
namespace {

TEST(EmojiPicker, OriginIsTheAnchorKeptEightInsideTheWindow) {
  const vesk_ui::Rect w{0, 0, 1280, 800};
  const struct {
    const char* what;
    vesk_ui::Rect window;
    vesk_ui::Point anchor;
    vesk_ui::Point expected;
  } rows[] = {
      {"room enough", w, {400, 100}, {400, 100}},
      {"near the right edge", w, {1200, 100}, {1280 - 328, 100}},
      {"near the bottom", w, {400, 760}, {400, 800 - kPickerHeight - 8}},
      {"above and left of the window", w, {-40, -10}, {8, 8}},
      {"too narrow: the left margin wins", {0, 0, 300, 800}, {200, 50}, {8, 50}},
      {"too short: the top margin wins", {0, 0, 1280, 500}, {400, 300}, {400, 8}},
      {"a window not at the origin", {100, 50, 1380, 850}, {90, 40}, {108, 58}},
  };
  for (const auto& row : rows) {
    const auto o = picker_origin(row.anchor, row.window);
    EXPECT_DOUBLE_EQ(o.x, row.expected.x) << row.what;
    EXPECT_DOUBLE_EQ(o.y, row.expected.y) << row.what;
  }
}

TEST(EmojiPicker, SetsAreFixedAndKeepTheirVariationSelectors) {
  const auto sections = emoji_sections();
  ASSERT_EQ(sections.size(), 5u);
  const std::vector<std::pair<std::string_view, std::size_t>> expected = {
      {"Frequent", 6}, {"Smileys", 12}, {"Gestures", 12}, {"Symbols", 12}, {"Objects", 12}};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].name, expected[i].first);
    EXPECT_EQ(sections[i].emoji.size(), expected[i].second) << sections[i].name;
  }
  EXPECT_EQ(sections[0].emoji[2], "\xE2\x9D\xA4\xEF\xB8\x8F");      // ❤️ with U+FE0F
  EXPECT_EQ(sections[2].emoji[8], "\xE2\x9C\x8C\xEF\xB8\x8F");      // ✌️
  EXPECT_EQ(sections[4].emoji[4], "\xF0\x9F\x96\xA5\xEF\xB8\x8F");  // 🖥️
  EXPECT_EQ(sections[4].emoji[9], "\xE2\x98\x80\xEF\xB8\x8F");      // ☀️
}

TEST(EmojiPicker, GridsOfSevenFollowTheirLabels) {
  const vesk_ui::Point o{100, 50};
  const auto pieces = picker_pieces(o);
  std::vector<PickerPiece> labels;
  std::vector<PickerPiece> cells;
  for (const auto& p : pieces) (p.kind == PickerPiece::Kind::Label ? labels : cells).push_back(p);
  ASSERT_EQ(labels.size(), 5u);
  ASSERT_EQ(cells.size(), 54u);
  const double pitch = 296.0 / 7;
  EXPECT_DOUBLE_EQ(labels[0].rect.y0, o.y + 36);
  EXPECT_DOUBLE_EQ(labels[0].rect.x0, o.x + 14);
  // First cell: 16 under its label, at px + 12, the pitch less 4.
  EXPECT_DOUBLE_EQ(cells[0].rect.x0, o.x + 12);
  EXPECT_DOUBLE_EQ(cells[0].rect.y0, o.y + 52);
  EXPECT_NEAR(cells[0].rect.width(), pitch - 4, 1e-9);
  // The seventh emoji of a set starts the second row.
  EXPECT_NEAR(cells[6 + 7].rect.y0, cells[6].rect.y0 + pitch, 1e-9);
  EXPECT_NEAR(cells[6 + 7].rect.x0, o.x + 12, 1e-9);
  EXPECT_NEAR(cells[6 + 6].rect.x0, o.x + 12 + 6 * pitch, 1e-9);
  // Each label lies 6 under the last row of the grid before it.
  EXPECT_NEAR(labels[1].rect.y0, o.y + 52 + 1 * pitch + 6, 1e-9);
  EXPECT_NEAR(labels[2].rect.y0, labels[1].rect.y0 + 16 + 2 * pitch + 6, 1e-9);
  // Every cell lies inside the panel.
  const auto panel = vesk_ui::Rect::from_xywh(o.x, o.y, kPickerWidth, kPickerHeight);
  for (const auto& c : cells) {
    EXPECT_GE(c.rect.x0, panel.x0);
    EXPECT_LE(c.rect.x1, panel.x1);
    EXPECT_LE(c.rect.y1, panel.y1);
  }
}

}  // namespace
}  // namespace chat::views
