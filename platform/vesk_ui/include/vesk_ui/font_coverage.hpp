#pragma once
// Which fonts draw a text, for tests and diagnostics: a character no font has
// is drawn as a box, and whether an emoji comes out in colour depends on the
// family that draws it.

#include <string>
#include <string_view>
#include <vector>

namespace vesk_ui {

class TextRenderer;

// A run of text drawn by one font family.
struct FontRun {
  std::string family;
  std::string text;
  friend bool operator==(const FontRun&, const FontRun&) = default;
};

struct FontCoverage {
  int unknown_glyphs = 0;     // characters no font has
  std::vector<FontRun> runs;  // in order
};

// How `renderer`'s fonts shape `text` as one line of regular weight at `size`.
FontCoverage font_coverage(TextRenderer& renderer, std::string_view text, double size = 14);

}  // namespace vesk_ui
