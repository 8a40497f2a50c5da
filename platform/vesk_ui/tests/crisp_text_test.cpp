// Text at device scale 2 is shaped and rasterised at the device resolution,
// not drawn at scale 1 and enlarged: a scale-2 frame must have the sharp
// edges and the fine detail that an enlarged scale-1 frame lacks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "vesk_ui/launch.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/shot.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/widget.hpp"

namespace {

using vesk_ui::ShotFrame;

constexpr vesk_ui::Size kLogical{260, 70};

struct TextLines : vesk_ui::Widget {
  vesk_ui::RichTextLayout rich{"Rich text with bold", 12, {1, 1, 1, 1}, {{10, 19, 2, {}, {}}}};
  void draw(vesk_ui::DrawContext& ctx) override {
    ctx.painter.clear({0, 0, 0, 1});
    ctx.text.draw_text(ctx.painter, "Hamburgefonstiv 0123 ☰ ↓", {6, 4}, 13, {1, 1, 1, 1});
    ctx.text.draw_text_weighted(ctx.painter, "Bold heading", {6, 24}, 11, 2, {1, 1, 1, 1});
    ctx.text.draw_rich(ctx.painter, rich, {6, 44});
  }
};

// Luminance (0..255) of a frame, one value a pixel, row by row.
struct Gray {
  int w = 0, h = 0;
  std::vector<int> v;
  int at(int x, int y) const { return v[static_cast<std::size_t>(y * w + x)]; }
};

Gray gray(cairo_surface_t* s) {
  cairo_surface_flush(s);
  Gray g{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), {}};
  const unsigned char* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) {
      const unsigned char* p = px + y * stride + x * 4;  // B G R A
      g.v.push_back((p[0] * 114 + p[1] * 587 + p[2] * 299) / 1000);
    }
  }
  return g;
}

ShotFrame frame_at(double scale, const std::shared_ptr<vesk_ui::TextRenderer>& text) {
  auto frame = ShotFrame::create(vesk_ui::launch::shot_theme(), kLogical, scale, text);
  EXPECT_TRUE(frame.ok());
  TextLines w;
  frame->sync(w);
  EXPECT_TRUE(frame->layout(w).ok());
  frame->draw(w);
  return std::move(frame).value();
}

Gray render(double scale, const std::shared_ptr<vesk_ui::TextRenderer>& text) {
  return gray(frame_at(scale, text).surface());
}

// A scale-1 frame enlarged twice, the way a compositor or a cached bitmap
// would show it.
Gray enlarged(const std::shared_ptr<vesk_ui::TextRenderer>& text, cairo_filter_t filter) {
  ShotFrame small = frame_at(1, text);
  cairo_surface_t* big = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(kLogical.w * 2), static_cast<int>(kLogical.h * 2));
  cairo_t* cr = cairo_create(big);
  cairo_scale(cr, 2, 2);
  cairo_set_source_surface(cr, small.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  cairo_paint(cr);
  cairo_destroy(cr);
  Gray g = gray(big);
  cairo_surface_destroy(big);
  return g;
}

// Neighbouring pixels that jump from dark to light: the edges of glyph stems
// drawn at the resolution shown.
int sharp_edges(const Gray& g) {
  int n = 0;
  for (int y = 0; y + 1 < g.h; ++y) {
    for (int x = 0; x + 1 < g.w; ++x) {
      n += std::abs(g.at(x, y) - g.at(x + 1, y)) >= 128;
      n += std::abs(g.at(x, y) - g.at(x, y + 1)) >= 128;
    }
  }
  return n;
}

// Of the 2x2 device-pixel blocks that hold ink, the share whose four pixels
// are not all alike: 0 for a frame that is a scale-1 frame with its pixels
// doubled.
double detailed_blocks(const Gray& g) {
  int inked = 0, detailed = 0;
  for (int y = 0; y + 1 < g.h; y += 2) {
    for (int x = 0; x + 1 < g.w; x += 2) {
      const int a = g.at(x, y), b = g.at(x + 1, y), c = g.at(x, y + 1), d = g.at(x + 1, y + 1);
      const int hi = std::max({a, b, c, d}), lo = std::min({a, b, c, d});
      if (hi < 40) continue;
      ++inked;
      detailed += hi - lo > 24;
    }
  }
  return inked ? static_cast<double>(detailed) / inked : 0;
}

TEST(CrispText, ScaleTwoIsRasterisedAtTheDeviceResolution) {
  auto text = std::make_shared<vesk_ui::TextRenderer>();
  const Gray crisp = render(2, text);
  ASSERT_EQ(crisp.w, 520);
  const Gray blurred = enlarged(text, CAIRO_FILTER_BILINEAR);
  const Gray doubled = enlarged(text, CAIRO_FILTER_NEAREST);

  // The measures tell the two failures apart from each other...
  EXPECT_LT(sharp_edges(blurred), sharp_edges(doubled) / 2);
  EXPECT_LT(detailed_blocks(doubled), 0.01);
  // ...and the frame drawn at scale 2 is neither.
  EXPECT_GT(sharp_edges(crisp), 2 * sharp_edges(blurred))
      << sharp_edges(crisp) << " vs " << sharp_edges(blurred);
  EXPECT_GT(sharp_edges(crisp), sharp_edges(doubled));
  EXPECT_GT(detailed_blocks(crisp), 0.3);
}

TEST(CrispText, LayoutAtScaleTwoIsTheScaleOneLayoutDoubled) {
  // Glyph positions are not rounded or hinted at either scale, so lines
  // break and text ends at the same logical place: the ink of the scale-2
  // frame lies where the scale-1 ink lies, twice as far out.
  auto text = std::make_shared<vesk_ui::TextRenderer>();
  const Gray one = render(1, text);
  const Gray two = render(2, text);
  auto right_edge = [](const Gray& g, int y0, int y1) {
    int right = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < g.w; ++x) {
        if (g.at(x, y) > 60) right = std::max(right, x);
      }
    }
    return right;
  };
  for (int row = 0; row < 3; ++row) {
    const int y0 = 4 + row * 20, y1 = y0 + 18;
    const int r1 = right_edge(one, y0, y1), r2 = right_edge(two, 2 * y0, 2 * y1);
    EXPECT_GT(r1, 40) << row;
    EXPECT_NEAR(r2, 2 * r1, 3) << row;
  }
}

}  // namespace
