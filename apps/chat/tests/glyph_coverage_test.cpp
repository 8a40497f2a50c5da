// Every character the chat draws has a font: the text of every string
// literal of the program (views, call overlay, catalog, seed data) is laid out
// with the window's fonts and must need no box, and every pictograph and
// emoji sequence must come from the colour font, in colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "vesk_ui/font_coverage.hpp"
#include "vesk_ui/golden.hpp"
#include "vesk_ui/painter.hpp"
#include "views/emoji_picker.hpp"

#ifndef CHAT_SOURCE_DIR
#error "CHAT_SOURCE_DIR must name the chat's src folder"
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* kColourFont = "Noto Color Emoji";

struct Literal {
  std::string text;
  std::string where;  // file:line of its first use
};

// The string literals of one line of C++ outside comments, as written
// (escapes stay escapes: they only ever spell ASCII or a single replacement
// character here). Block comments and raw strings are not used in the chat's
// sources; a line comment ends the line.
std::vector<std::string> literals_of_line(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    if (c == '\'') {
      // A character literal, unless it separates the digits of a number.
      if (i > 0 && std::isalnum(static_cast<unsigned char>(line[i - 1]))) continue;
      for (++i; i < line.size() && line[i] != '\''; ++i) {
        if (line[i] == '\\') ++i;
      }
      continue;
    }
    if (c != '"') continue;
    std::string lit;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) lit += line[i++];
      lit += line[i];
    }
    out.push_back(std::move(lit));
  }
  return out;
}

bool has_non_ascii(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The non-ASCII literals of every source file, each text once.
std::vector<Literal> drawn_literals() {
  std::map<std::string, std::string> found;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(CHAT_SOURCE_DIR)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      for (auto& lit : literals_of_line(line)) {
        if (!has_non_ascii(lit)) continue;
        found.emplace(std::move(lit),
                      fs::relative(f, CHAT_SOURCE_DIR).string() + ":" + std::to_string(n));
      }
    }
  }
  std::vector<Literal> out;
  for (auto& [text, where] : found) out.push_back({text, where});
  return out;
}

// Pictographs (U+1F000 and up) and the emoji selector U+FE0F ask for a
// colour emoji wherever they stand.
bool asks_for_colour(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0xF0 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x9F) return true;
    if (s.compare(i, 3, "\xEF\xB8\x8F") == 0) return true;
  }
  return false;
}

std::string runs_of(const vesk_ui::FontCoverage& cov) {
  std::string s;
  for (const auto& r : cov.runs) s += "[" + r.text + "] in " + r.family + "; ";
  return s;
}

TEST(GlyphCoverage, TheSourcesHoldTheDrawnSymbols) {
  // Guards the scan: were it to find nothing, the test below would pass.
  std::set<std::string> texts;
  for (const auto& l : drawn_literals()) texts.insert(l.text);
  for (const char* expected : {"☰", "🙂", "☺", "📹 Call", "⤢", "🔊", "❤️", "＋ Category"}) {
    bool seen = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.find(expected) != std::string::npos;
    });
    EXPECT_TRUE(seen) << expected;
  }
}

TEST(GlyphCoverage, EveryLiteralHasAFontForEachCharacterAndPictographsAreColour) {
  auto text = chat::testing::shared_text();
  text->set_ui_scale(1);
  const auto literals = drawn_literals();
  ASSERT_GT(literals.size(), 50u);
  for (const auto& lit : literals) {
    const vesk_ui::FontCoverage cov = vesk_ui::font_coverage(*text, lit.text);
    EXPECT_EQ(cov.unknown_glyphs, 0) << lit.where << " \"" << lit.text << "\": " << runs_of(cov);
    for (const auto& run : cov.runs) {
      if (asks_for_colour(run.text)) {
        EXPECT_EQ(run.family, kColourFont)
            << lit.where << " \"" << lit.text << "\": " << runs_of(cov);
      }
    }
  }
}

TEST(GlyphCoverage, EveryPickerEmojiDrawsInColour) {
  auto text = chat::testing::shared_text();
  text->set_ui_scale(1);
  constexpr int kSide = 48;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  int emoji = 0;
  for (const auto& section : chat::views::emoji_sections()) {
    for (std::string_view e : section.emoji) {
      ++emoji;
      const vesk_ui::FontCoverage cov = vesk_ui::font_coverage(*text, e, 19);
      EXPECT_TRUE(cov.runs.size() == 1 && cov.runs[0].family == kColourFont)
          << e << ": " << runs_of(cov);
      EXPECT_EQ(cov.unknown_glyphs, 0) << e;

      cairo_t* cr = cairo_create(s);
      {
        vesk_ui::Painter p(cr);
        p.clear({0, 0, 0, 1});
        text->draw_text(p, e, {4, 4}, 19, {1, 0, 0, 1});
      }
      cairo_destroy(cr);
      // Red text on black has no green or blue unless the glyph brings its
      // own colours (even grey ones, such as the eyes or the headphones).
      const int coloured = vesk_ui::pixels_off_red(s);
      EXPECT_GT(coloured, 30) << e << " (" << section.name << ") drew without colour";
    }
  }
  cairo_surface_destroy(s);
  EXPECT_EQ(emoji, 54);
}

}  // namespace
