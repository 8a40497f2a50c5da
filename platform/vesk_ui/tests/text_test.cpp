/*
 * Checks the text renderer's line heights, measuring and wrapping, its shape cache, rich-text
 * spans and its independence from the machine's font setup. Most tests share one lazily built
 * renderer and set its UI scale back to 1 first, because an earlier test may have changed it.
 * Tests that change the scale or count cache entries build their own renderer, so no other test's
 * work affects them. Drawing goes into in-memory Cairo surfaces through Canvas, and the last test
 * swaps the process's fontconfig setup and then restores it.
 */
#include "vesk_ui/text.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vesk_ui/painter.hpp"

namespace {

using vesk_ui::Point;
using vesk_ui::RichTextLayout;
using vesk_ui::TextRenderer;
using vesk_ui::TextSpan;
namespace text_metrics = vesk_ui::text_metrics;

// Fonts load once for the whole suite.
TextRenderer& renderer() {
  // A function-local static is built on the first call and kept for the rest of the run, so every
  // caller sees any scale an earlier test set.
  static TextRenderer r;
  return r;
}

// Owns an ARGB32 image surface, a Cairo context on it and a Painter drawing through that context.
// Members initialise in declaration order, so cr must stay declared after s and p after cr; the
// destructor releases the context before its surface.
struct Canvas {
  cairo_surface_t* s;
  cairo_t* cr;
  vesk_ui::Painter p;
  Canvas(int w, int h)
      : s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(s)), p(cr) {}
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
};

TEST(Text, LineHeightIsAPureFunctionOfSizeAndScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double size, scale, expected;
  };
  // Each row is size, scale, expected pixels: 13 at scale 1 gives 18 and at scale 2 gives 36, a
  // zero, NaN or negative scale falls back to 1, and a zero or NaN size gives 0.
  const Case cases[] = {{13, 1, 18},   {15, 1, 21},  {13, 2, 36}, {13, 0, 18},
                        {13, nan, 18}, {13, -1, 18}, {0, 1, 0},   {nan, 1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(text_metrics::line_height_px(c.size, c.scale), c.expected)
        << c.size << " " << c.scale;
  }
}

TEST(Text, UsesThePinnedFonts) {
  auto files = renderer().font_files();
  // Fonts are found by file name alone, so the directory they were loaded from does not matter.
  ASSERT_GE(files.size(), 4u);
  bool emoji = false, sans = false;
  for (const auto& f : files) {
    emoji |= f.filename() == "NotoColorEmoji.ttf";
    sans |= f.filename() == "NotoSans-Regular.ttf";
  }
  EXPECT_TRUE(emoji);
  EXPECT_TRUE(sans);
}

TEST(Text, MeasuresWrapAndWeight) {
  auto& r = renderer();
  r.set_ui_scale(1);
  auto short_ = r.measure("Hello", 14);
  auto long_ = r.measure("Hello, world", 14);
  EXPECT_GT(short_.w, 20);
  EXPECT_GT(long_.w, short_.w);
  EXPECT_EQ(short_.h, text_metrics::line_height_px(14, 1));
  EXPECT_GT(r.measure_weighted("Hello", 14, 2).w, short_.w);  // bold is wider
  EXPECT_GT(r.measure("Hello", 20).w, short_.w);
  EXPECT_EQ(r.measure("", 14).w, 0);
  EXPECT_EQ(r.measure("", 14).h, 0);
  EXPECT_EQ(r.measure("x", 0).w, 0);

  // Wrapping: every line holds exactly one line height.
  std::string para;
  for (int i = 0; i < 30; ++i) para += "word ";
  auto one = r.measure(para, 14);
  auto wrapped = r.measure(para, 14, 200);
  EXPECT_LE(wrapped.w, 200);
  // Thirty copies of a short word are far wider than 200 px, so the text must wrap; its height has
  // to be a whole number of line heights and at least the unwrapped width over 200, rounded up.
  double lines = wrapped.h / text_metrics::line_height_px(14, 1);
  EXPECT_EQ(lines, std::floor(lines));
  EXPECT_GE(lines, std::ceil(one.w / 200));
  // A word longer than the width breaks inside, never overflows.
  EXPECT_LE(r.measure(std::string(80, 'W'), 14, 100).w, 100);

  // Deterministic: a second renderer measures the same.
  TextRenderer other;
  EXPECT_EQ(other.measure(para, 14, 200), wrapped);
}

TEST(Text, UiScaleScalesMeasurementsAndChangesTheFingerprint) {
  TextRenderer r;
  auto fp1 = r.fingerprint();
  auto s1 = r.measure("Scaled text", 13);
  r.set_ui_scale(2);
  EXPECT_NE(r.fingerprint(), fp1);
  auto s2 = r.measure("Scaled text", 13);
  EXPECT_NEAR(s2.w, 2 * s1.w, 0.05 * s1.w);
  EXPECT_EQ(s2.h, text_metrics::line_height_px(13, 2));
  r.set_ui_scale(1);
  // The fingerprint follows the current scale only, so going back to 1, or to NaN, which counts as
  // 1, restores the first value.
  EXPECT_EQ(r.fingerprint(), fp1);
  r.set_ui_scale(std::numeric_limits<double>::quiet_NaN());  // counts as 1
  EXPECT_EQ(r.fingerprint(), fp1);
}

TEST(Text, RedrawingUnchangedTextShapesNothing) {
  TextRenderer r;
  Canvas c(400, 200);
  auto frame = [&] {
    r.draw_text(c.p, "Title", {10, 10}, 17, {1, 1, 1, 1});
    r.draw_text_weighted(c.p, "Body text that wraps", {10, 40}, 14, 0, {1, 1, 1, 1}, 120);
    r.measure("Title", 17);
    r.draw_text_ellipsized(c.p, "An ellipsized line", {10, 90}, 13, 0, {1, 1, 1, 1}, 60);
  };
  frame();
  auto first = r.cache_stats();
  // The first frame shapes three texts and the measure hits; each later frame makes four lookups
  // that all hit, so two more frames add 8 hits and no shapes.
  EXPECT_EQ(first.shapes, 3u);  // measure("Title", 17) reused the drawn one
  frame();
  frame();
  auto later = r.cache_stats();
  EXPECT_EQ(later.shapes, first.shapes);
  EXPECT_EQ(later.hits, first.hits + 8);
  // A new colour is not a new shape; a new width or weight is.
  r.draw_text(c.p, "Title", {10, 10}, 17, {1, 0, 0, 1});
  EXPECT_EQ(r.cache_stats().shapes, first.shapes);
  r.draw_text_weighted(c.p, "Body text that wraps", {10, 40}, 14, 0, {1, 1, 1, 1}, 121);
  r.draw_text_weighted(c.p, "Title", {10, 10}, 17, 2, {1, 1, 1, 1});
  // A wrap width of 121 instead of 120 and the title at weight 2 each add one shape.
  EXPECT_EQ(r.cache_stats().shapes, first.shapes + 2);
}

TEST(Text, RichTextShapesOnceAndSurvivesBadSpans) {
  auto& r = renderer();
  r.set_ui_scale(1);
  // Span offsets are byte offsets into this UTF-8 text: 3 to 9 and 15 to 24 cover the two tagged
  // words, and the final emoji fills bytes 25 to 27, so 26 to 27 starts inside it.
  std::string text = "Hi @grace, see #frontend ✨";
  RichTextLayout rich(text, 14, {1, 1, 1, 1},
                      {TextSpan{3, 9, 2, vesk_ui::Color::rgb(0x5b7cfa), std::nullopt},
                       TextSpan{15, 24, std::nullopt, std::nullopt, vesk_ui::Color{1, 1, 1, 0.2}},
                       TextSpan{20, 500, 2, std::nullopt, std::nullopt},   // past the end
                       TextSpan{9, 3, 2, std::nullopt, std::nullopt},      // reversed
                       TextSpan{26, 27, 2, std::nullopt, std::nullopt}});  // inside "✨"
  EXPECT_EQ(rich.height(), 0);
  auto before = r.cache_stats().shapes;
  rich.shape(r, 1000);
  EXPECT_EQ(rich.height(), text_metrics::line_height_px(14, 1));
  EXPECT_EQ(rich.line_count(), 1);
  rich.shape(r, 1000);
  // Shaping again at the same width reuses the layout, so despite the malformed spans only one
  // shape was made.
  EXPECT_EQ(r.cache_stats().shapes, before + 1);
  rich.shape(r, 60);
  EXPECT_GT(rich.line_count(), 1);
  EXPECT_EQ(rich.height(), rich.line_count() * text_metrics::line_height_px(14, 1));

  // Invalid UTF-8 is repaired (spans dropped) instead of reaching Pango.
  RichTextLayout broken(std::string("ok \xff\xfe end"), 14, {1, 1, 1, 1},
                        {TextSpan{0, 2, 2, std::nullopt, std::nullopt}});
  broken.shape(r, vesk_ui::kNoWrap);
  EXPECT_GT(broken.size().w, 0);
  EXPECT_GT(r.measure(std::string("bad \xc3 byte"), 14).w, 0);

  Canvas c(300, 100);
  r.draw_rich(c.p, rich, {0, 0});
  RichTextLayout unshaped("drawn without shape()", 12, {1, 1, 1, 1});
  // draw_rich shapes a layout that has not been shaped yet, which is_shaped() confirms below.
  r.draw_rich(c.p, unshaped, {0, 50});
  EXPECT_TRUE(unshaped.is_shaped());
}

TEST(Text, TheMachinesFontSetupChangesNothing) {
  auto draw = [](TextRenderer& r) {
    Canvas c(260, 40);
    c.p.clear({0, 0, 0, 1});
    r.draw_text(c.p, "Hello ❤️ ☕ ⤢ world", {2, 2}, 16, {1, 1, 1, 1});
    cairo_surface_flush(c.s);
    const unsigned char* px = cairo_image_surface_get_data(c.s);
    // Copies stride times 40 bytes, all 40 rows including any stride padding, so two drawings
    // compare byte for byte.
    return std::vector<unsigned char>(px, px + cairo_image_surface_get_stride(c.s) * 40);
  };
  TextRenderer before;
  const auto expected = draw(before);

  // A setup that would change every choice were it read: a serif first,
  // full hinting, no antialiasing and no colour emoji.
  namespace fs = std::filesystem;
  const fs::path conf =
      fs::temp_directory_path() / ("vesk_text_test_" + std::to_string(::getpid()) + ".conf");
  std::ofstream(conf) << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <match target="pattern">
    <edit name="family" mode="prepend" binding="strong"><string>DejaVu Serif</string></edit>
  </match>
  <match target="font">
    <edit name="hintstyle" mode="assign"><const>hintfull</const></edit>
    <edit name="antialias" mode="assign"><bool>false</bool></edit>
  </match>
  <selectfont><rejectfont><glob>*NotoColorEmoji*</glob></rejectfont></selectfont>
</fontconfig>
)";
  ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  ASSERT_TRUE(FcInitReinitialize());
  // The machine's own answer has changed...
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Noto Sans"));
  // This query goes through the process-wide fontconfig setup, as an ordinary lookup would, so its
  // answer shows the new file is in effect.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* family = nullptr;
  ASSERT_NE(match, nullptr);
  FcPatternGetString(match, FC_FAMILY, 0, &family);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(family)), "DejaVu Serif");
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);

  // ...but fonts loaded afresh under it (a new set: the extra file does not
  // exist and is skipped) draw exactly the same pixels.
  TextRenderer after({"/nonexistent/extra-font.ttf"});
  // Equal bytes mean the renderer's family, hinting, antialiasing and emoji choices ignore the
  // machine's setup.
  EXPECT_EQ(draw(after), expected);

  ::unsetenv("FONTCONFIG_FILE");
  FcInitReinitialize();
  fs::remove(conf);
}

}  // namespace
