// Colour emoji and symbol coverage: which font draws a character decides
// whether it is a colour picture, a monochrome sign or a box.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vesk_ui/font_coverage.hpp"
#include "vesk_ui/golden.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"

namespace {

using vesk_ui::TextRenderer;

// The family that a colour picture's single run must name. Monochrome cases must name any other
// family.
constexpr const char* kColourFont = "Noto Color Emoji";

// One renderer for the whole file, so font lookups are shared between tests. The UI scale is
// renderer state, which is why several tests set it to 1 first.
TextRenderer& renderer() {
  static TextRenderer r;
  return r;
}

// Formats runs as "text in family, ..." for failure messages.
std::string joined(const std::vector<vesk_ui::FontRun>& runs) {
  std::string s;
  for (const auto& r : runs) s += (s.empty() ? "" : ", ") + r.text + " in " + r.family;
  return s;
}

// Colour pixels of `text` drawn in pure red on black (none for a monochrome
// glyph, which takes the text colour).
int coloured_pixels(const std::string& text, double size) {
  // A square three times the font size, with the text drawn at 4,4, leaves room for the whole
  // glyph.
  const int side = static_cast<int>(size * 3);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(s);
  {
    vesk_ui::Painter p(cr);
    p.clear({0, 0, 0, 1});
    // The Painter's scope ends before cairo_destroy, and pixels are counted only after that.
    renderer().draw_text(p, text, {4, 4}, size, {1, 0, 0, 1});
  }
  cairo_destroy(cr);
  const int coloured = vesk_ui::pixels_off_red(s);
  cairo_surface_destroy(s);
  return coloured;
}

TEST(Emoji, EmojiPresentationDrawsInColourAndTextPresentationDoesNot) {
  renderer().set_ui_scale(1);
  struct Case {
    const char* text;
    bool colour;
    const char* why;
  };
  // Every case must come out as one font run with no unknown glyph. Colour cases need the colour
  // font and more than 40 coloured pixels at size 24; the others need another font and no coloured
  // pixels. A trailing U+FE0F or U+FE0E overrides the character's default presentation.
  const Case cases[] = {
      {"🎉", true, "emoji by default, only the colour font has it"},
      {"❤️", true, "text by default, asked for as emoji with U+FE0F"},
      {"✌️", true, "U+FE0F, DejaVu also has the sign"},
      {"☀️", true, "U+FE0F, DejaVu also has the sign"},
      {"🖥️", true, "U+FE0F on a plane-1 pictograph"},
      {"☕", true, "emoji by default although DejaVu has it"},
      {"⚡", true, "emoji by default although DejaVu has it"},
      {"⭐", true, "emoji by default"},
      {"✅", true, "emoji by default"},
      {"⏳", true, "emoji by default"},
      {"🫶", true, "Emoji 14"},
      {"👍🏽", true, "skin-tone modifier sequence"},
      {"👩‍💻", true, "ZWJ sequence"},
      {"🇩🇪", true, "flag"},
      {"1️⃣", true, "keycap"},
      {"🗑", true, "pictograph only the colour font has"},
      {"❤", false, "text by default, no selector"},
      {"☺", false, "text by default"},
      {"✉", false, "text by default"},
      {"⚙", false, "text by default"},
      {"▶", false, "text by default"},
      {"☀︎", false, "U+FE0E asks for text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " (" + c.why + ")");
    const vesk_ui::FontCoverage cov = vesk_ui::font_coverage(renderer(), c.text);
    EXPECT_EQ(cov.unknown_glyphs, 0);
    // A single run means that the whole sequence, selectors and joiners included, stays with one
    // font.
    ASSERT_EQ(cov.runs.size(), 1u) << joined(cov.runs);
    if (c.colour) {
      EXPECT_EQ(cov.runs[0].family, kColourFont);
      EXPECT_GT(coloured_pixels(c.text, 24), 40);
    } else {
      EXPECT_NE(cov.runs[0].family, kColourFont);
      EXPECT_EQ(coloured_pixels(c.text, 24), 0);
    }
  }
}

TEST(Emoji, SequencesDrawAsOnePicture) {
  auto& r = renderer();
  r.set_ui_scale(1);
  // The width of one emoji at size 20. Each sequence must measure within a quarter of it, which
  // fails if its parts are drawn side by side.
  const double one = r.measure("👩", 20).w;
  EXPECT_GT(one, 15);
  for (const char* seq : {"👩‍💻", "👍🏽", "🇩🇪", "❤️", "1️⃣"}) {
    EXPECT_NEAR(r.measure(seq, 20).w, one, 0.25 * one) << seq;
  }
}

TEST(Emoji, EmojiAmidTextKeepTheTextFontAround) {
  const vesk_ui::FontCoverage cov =
      vesk_ui::font_coverage(renderer(), "Thanks ❤️ see you ☕ soon");
  EXPECT_EQ(cov.unknown_glyphs, 0);
  using vesk_ui::FontRun;
  // Spaces stay in the text runs around each emoji, and the U+FE0F stays with the heart in the
  // colour run.
  EXPECT_EQ(cov.runs, (std::vector<FontRun>{{"Noto Sans", "Thanks "},
                                            {kColourFont, "❤️"},
                                            {"Noto Sans", " see you "},
                                            {kColourFont, "☕"},
                                            {"Noto Sans", " soon"}}))
      << joined(cov.runs);
}

TEST(Emoji, DrawScaledToTheFontSize) {
  auto& r = renderer();
  r.set_ui_scale(1);
  // The colour font has one 109 px strike; it is scaled, not drawn as is.
  auto size = r.measure("🎉", 32);
  // Between 20 and 60 at size 32 rules out both a missing glyph and the unscaled strike.
  EXPECT_GT(size.w, 20);
  EXPECT_LT(size.w, 60);
  EXPECT_GT(coloured_pixels("🎉", 32), 100);
}

TEST(Emoji, SignsAndArrowsHaveAFont) {
  // Symbols the sans lacks fall back to DejaVu and Noto's symbol fonts, and
  // full-width forms to the wide fallback, never to a box.
  for (const char* s : {"⤢",  "←", "↓", "☰", "▸", "▾", "●", "✓", "✕", "➤",
                        "＋", "×", "·", "—", "…", "⏏", "⌘", "⇧", "♫", "漢字"}) {
    // Only coverage is checked here, not which fallback family is picked.
    const vesk_ui::FontCoverage cov = vesk_ui::font_coverage(renderer(), s);
    EXPECT_EQ(cov.unknown_glyphs, 0) << joined(cov.runs);
  }
}

}  // namespace
