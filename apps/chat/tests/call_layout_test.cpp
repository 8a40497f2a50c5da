// The expanded call overlay's geometry: the stage, the grid that gives every
// tile the most room, and the featured screen with its filmstrip, over
// window sizes and call sizes.

#include "render_call/call_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace chat::render_call {
namespace {

using vesk_ui::Rect;

constexpr double kEps = 1e-6;

bool inside(const Rect& inner, const Rect& outer) {
  return inner.x0 >= outer.x0 - kEps && inner.y0 >= outer.y0 - kEps &&
         inner.x1 <= outer.x1 + kEps && inner.y1 <= outer.y1 + kEps;
}

// Tiles lie in the stage, share one size, never overlap, fill rows of
// `columns` from the top, and every row is centred in the stage.
void expect_sound_grid(const std::vector<Rect>& rects, const Rect& stage, std::size_t n,
                       std::size_t columns, const std::string& what) {
  ASSERT_EQ(rects.size(), n) << what;
  const double gap = grid_gap(stage.width(), stage.height());
  for (std::size_t i = 0; i < n; ++i) {
    const Rect& r = rects[i];
    EXPECT_TRUE(inside(r, stage)) << what << " tile " << i;
    EXPECT_NEAR(r.width(), rects[0].width(), kEps) << what;
    EXPECT_NEAR(r.height(), rects[0].height(), kEps) << what;
    for (std::size_t j = i + 1; j < n; ++j)
      EXPECT_FALSE(r.inset(kEps).intersects(rects[j])) << what << " " << i << "/" << j;
    EXPECT_NEAR(r.y0, stage.y0 + (r.height() + gap) * static_cast<double>(i / columns), kEps)
        << what << " tile " << i << " row";
  }
  for (std::size_t row_start = 0; row_start < n; row_start += columns) {
    const std::size_t last = std::min(row_start + columns, n) - 1;
    EXPECT_NEAR(rects[row_start].x0 - stage.x0, stage.x1 - rects[last].x1, 1e-6)
        << what << " row from " << row_start << " is centred";
  }
}

std::size_t columns_of(const std::vector<Rect>& rects) {
  std::size_t c = 0;
  while (c < rects.size() && std::abs(rects[c].y0 - rects[0].y0) < kEps) ++c;
  return c;
}

TEST(CallGrid, ColumnsOverStageSizesAndCallSizes) {
  struct Case {
    double w, h;
    std::size_t n, columns;
  };
  // Columns worked out by hand from the scoring rule.
  const Case cases[] = {
      {1600, 900, 1, 1},
      {1600, 900, 2, 2},
      {1600, 900, 5, 3},
      {1600, 900, 9, 3},
      {1600, 900, 17, 5},
      {360, 640, 1, 1},
      {360, 640, 2, 1},
      {360, 640, 5, 2},
      {1000, 1000, 2, 1},
      {1000, 1000, 5, 2},
      {1000, 1000, 9, 3},
      {1000, 1000, 17, 3},
      {1200, 300, 5, 4},
      {1200, 300, 9, 5},
      // 6 and 7 columns both score 144: the first count wins.
      {1200, 300, 17, 6},
  };
  for (const Case& c : cases) {
    const Rect stage = Rect::from_xywh(40, 90, c.w, c.h);
    const auto rects = grid_layout(stage, c.n);
    const std::string what = std::to_string(static_cast<int>(c.w)) + "x" +
                             std::to_string(static_cast<int>(c.h)) + " n=" + std::to_string(c.n);
    ASSERT_FALSE(rects.empty()) << what;
    EXPECT_EQ(columns_of(rects), c.columns) << what;
    expect_sound_grid(rects, stage, c.n, columns_of(rects), what);
  }
}

TEST(CallGrid, EdgeCases) {
  // One tile fills the stage.
  const Rect stage = Rect::from_xywh(10, 20, 800, 450);
  const auto one = grid_layout(stage, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], stage);
  // Two in a wide stage sit side by side.
  const auto two = grid_layout(stage, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_DOUBLE_EQ(two[0].y0, two[1].y0);
  EXPECT_LT(two[0].x1, two[1].x0);
  // Three in 16:9: two columns, the third alone and centred in row two.
  const Rect wide = Rect::from_xywh(0, 0, 1600, 900);
  const auto three = grid_layout(wide, 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(columns_of(three), 2u);
  EXPECT_GT(three[2].y0, three[0].y0);
  EXPECT_NEAR(three[2].center().x, wide.center().x, kEps);
  // Nothing fits a stage 1 px high or wide, nor an empty call.
  EXPECT_TRUE(grid_layout(Rect::from_xywh(0, 0, 800, 1), 3).empty());
  EXPECT_TRUE(grid_layout(Rect::from_xywh(0, 0, 1, 800), 3).empty());
  EXPECT_TRUE(grid_layout(wide, 0).empty());
  // A stage too small for the gaps between many tiles skips those counts
  // rather than giving tiles of negative size.
  const auto squeezed = grid_layout(Rect::from_xywh(0, 0, 40, 40), 17);
  for (const Rect& r : squeezed) EXPECT_GT(r.width(), 0);
}

TEST(CallGrid, Gap) {
  EXPECT_DOUBLE_EQ(grid_gap(100, 100), 6);
  EXPECT_DOUBLE_EQ(grid_gap(1000, 1000), 16);
  EXPECT_DOUBLE_EQ(grid_gap(1000, 200), 10);
}

TEST(CallStage, PaddingAndBounds) {
  const Rect overlay = Rect::from_xywh(316, 0, 964, 800);
  const Rect stage = stage_rect(overlay, 70, 730);
  EXPECT_DOUBLE_EQ(stage.x0, 316 + 40);  // 5 % of 964 is 48.2: capped at 40
  EXPECT_DOUBLE_EQ(stage.x1, 1280 - 40);
  EXPECT_DOUBLE_EQ(stage.y0, 70);
  EXPECT_DOUBLE_EQ(stage.y1, 716);
  EXPECT_DOUBLE_EQ(stage_padding(200), 16);
  EXPECT_DOUBLE_EQ(stage_padding(600), 30);
  // The bar reaching above the header leaves a stage 1 high, never inverted.
  const Rect crushed = stage_rect(Rect::from_xywh(0, 0, 300, 120), 80, 60);
  EXPECT_DOUBLE_EQ(crushed.height(), 1);
}

TEST(CallFeatured, FilmstripHeight) {
  EXPECT_DOUBLE_EQ(filmstrip_height(1000), 190);
  EXPECT_DOUBLE_EQ(filmstrip_height(300), 88);  // 72 raised to 88, under 0.4 x 300
  EXPECT_DOUBLE_EQ(filmstrip_height(500), 120);
  EXPECT_DOUBLE_EQ(filmstrip_height(200), 80);  // 0.4 x 200 caps 88
}

TEST(CallFeatured, LayoutOverStageSizesAndCallSizes) {
  const std::pair<double, double> sizes[] = {{1200, 1000}, {900, 600}, {600, 300}, {360, 500}};
  for (const auto& [w, h] : sizes) {
    for (const std::size_t n : {1, 2, 5, 9, 17}) {
      const Rect stage = Rect::from_xywh(20, 60, w, h);
      const auto f = featured_layout(stage, n);
      const std::string what = std::to_string(static_cast<int>(w)) + "x" +
                               std::to_string(static_cast<int>(h)) + " n=" + std::to_string(n);
      const double s = filmstrip_height(h);
      EXPECT_EQ(f.featured, (Rect{stage.x0, stage.y0, stage.x1, stage.y1 - s - 14})) << what;
      ASSERT_EQ(f.filmstrip.size(), n) << what;
      const double u = f.filmstrip[0].width();
      EXPECT_LE(u, 1.5 * s + kEps) << what;
      for (std::size_t i = 0; i < n; ++i) {
        const Rect& r = f.filmstrip[i];
        EXPECT_NEAR(r.height(), s, kEps) << what;
        EXPECT_NEAR(r.y1, stage.y1, kEps) << what;
        EXPECT_NEAR(r.width(), u, kEps) << what;
        EXPECT_TRUE(inside(r, stage)) << what << " tile " << i;
        if (i > 0) {
          EXPECT_NEAR(r.x0 - f.filmstrip[i - 1].x1, 12, kEps) << what;
        }
      }
      EXPECT_NEAR(f.filmstrip.front().x0 - stage.x0, stage.x1 - f.filmstrip.back().x1, kEps)
          << what << ": centred";
    }
  }
  // Few tiles keep the filmstrip's 1.5 : 1 shape instead of stretching.
  const auto few = featured_layout(Rect::from_xywh(0, 0, 1200, 1000), 2);
  EXPECT_DOUBLE_EQ(few.filmstrip[0].width(), 1.5 * 190);
}

TEST(CallFeatured, DegenerateStages) {
  // No width: no filmstrip, the featured rectangle still defined.
  EXPECT_TRUE(featured_layout(Rect::from_xywh(0, 0, 1, 400), 3).filmstrip.empty());
  // So low that the filmstrip has no height left.
  const auto low = featured_layout(Rect::from_xywh(0, 0, 800, 10), 3);
  EXPECT_TRUE(low.filmstrip.empty());
  EXPECT_DOUBLE_EQ(low.featured.height(), 1);
  // Nobody to show still lays out one slot (the local user is always there).
  EXPECT_EQ(featured_layout(Rect::from_xywh(0, 0, 800, 600), 0).filmstrip.size(), 1u);
}

}  // namespace
}  // namespace chat::render_call
