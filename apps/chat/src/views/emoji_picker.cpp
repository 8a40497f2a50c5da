/*
 * Holds a fixed set of emoji in five sections, and the geometry that turns a panel origin into
 * label and cell rectangles. picker_pieces is the one source of layout: draw_emoji_picker paints
 * what it returns and records one EmojiChoice region per cell, so what can be pressed is exactly
 * what is drawn. picker_origin keeps the fixed-size panel inside the window.
 */
#include "views/emoji_picker.hpp"

#include <algorithm>
#include <array>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

// Variation selectors (U+FE0F) are part of the emoji: stored and compared as written.
constexpr std::array<std::string_view, 6> kFrequent = {"👍", "🎉", "❤️", "😂", "🚀", "👀"};
// Each set after Frequent holds 12 emoji, which fill two rows of seven columns: 7 in the first and
// 5 in the second.
constexpr std::array<std::string_view, 12> kSmileys = {"😀", "😄", "😁",    "😂", "🙂", "😉",
                                                       "😍", "😎", "🤔", "😇", "🥳", "😴"};
constexpr std::array<std::string_view, 12> kGestures = {"👍",    "👎", "👏",      "🙌",    "🙏", "💪",
                                                        "🤝", "👋", "✌️", "🤙", "👀", "🫶"};
constexpr std::array<std::string_view, 12> kSymbols = {"❤️", "🔥", "⭐", "✨", "🎉", "🚀",
                                                       "💯",      "✅", "❌", "⚡", "💡", "📌"};
constexpr std::array<std::string_view, 12> kObjects = {"☕", "🍕", "🎧", "📷",      "🖥️", "📝",
                                                       "🐛", "🌈", "🌙", "☀️", "🎈",       "🧩"};

// The order of this array is the order of the panel and of emoji_sections().
constexpr std::array<EmojiSection, 5> kSections = {{
    {"Frequent", kFrequent},
    {"Smileys", kSmileys},
    {"Gestures", kGestures},
    {"Symbols", kSymbols},
    {"Objects", kObjects},
}};

constexpr double kMargin = 8;
constexpr double kLabelToGrid = 16;
constexpr double kGridToLabel = 6;
constexpr double kCellGap = 4;

}  // namespace

// The span points at storage with static duration, so it stays valid for the whole program.
std::span<const EmojiSection> emoji_sections() {
  return kSections;
}

vesk_ui::Point picker_origin(vesk_ui::Point anchor, Rect window) {
  // Lower bounds last: a window too small for the panel keeps its left and
  // top margins.
  const double x =
      std::max(std::min(anchor.x, window.x1 - kPickerWidth - kMargin), window.x0 + kMargin);
  const double y_max = std::max(window.y1 - kPickerHeight - kMargin, window.y0 + kMargin);
  const double y = std::max(std::min(anchor.y, y_max), window.y0 + kMargin);
  return {x, y};
}

std::vector<PickerPiece> picker_pieces(vesk_ui::Point origin) {
  std::vector<PickerPiece> pieces;
  // The first section label starts 36 below the panel's top, under the title drawn at 12.
  double label_y = origin.y + 36;
  for (const auto& section : kSections) {
    pieces.push_back({PickerPiece::Kind::Label,
                      Rect::from_xywh(origin.x + 14, label_y, kPickerWidth - 28, kLabelToGrid),
                      section.name});
    const double grid_y = label_y + kLabelToGrid;
    for (std::size_t i = 0; i < section.emoji.size(); ++i) {
      // Cells fill rows of seven left to right. Cell 9 is at column 2, row 1. The pitch is 296 /
      // 7, about 42.3, and each cell is 4 smaller than the pitch, which leaves the gap between
      // cells.
      const double col = static_cast<double>(i % kPickerColumns);
      const double row = static_cast<double>(i / kPickerColumns);
      pieces.push_back(
          {PickerPiece::Kind::Cell,
           Rect::from_xywh(origin.x + 12 + col * kPickerPitch, grid_y + row * kPickerPitch,
                           kPickerPitch - kCellGap, kPickerPitch - kCellGap),
           section.emoji[i]});
    }
    // A rounded-up division: 12 emoji take (12 + 6) / 7 = 2 rows and 6 take 1. The next label
    // starts 6 below the last row.
    const auto rows = (section.emoji.size() + kPickerColumns - 1) / kPickerColumns;
    label_y = grid_y + static_cast<double>(rows) * kPickerPitch + kGridToLabel;
  }
  return pieces;
}

Rect draw_emoji_picker(vesk_ui::DrawContext& ctx, Hits& hits, const EmojiPickerModel& m) {
  const auto& t = ctx.theme;
  const auto& c = t.colors;
  // Beneath the panel: a press anywhere else closes it.
  hits.add(m.window, cc::Dismiss{});
  const vesk_ui::Point o = picker_origin(m.anchor, m.window);
  const Rect panel = Rect::from_xywh(o.x, o.y, kPickerWidth, kPickerHeight);
  vesk_ui::surface::shadow(ctx.painter, t, panel, 14, 2);
  ctx.painter.fill_rounded_rect(panel, 14, c.floating);
  vesk_ui::chrome::shell::panel_border(ctx.painter, t, panel, 14);
  ctx.text.draw_text_weighted(ctx.painter, m.for_message ? "Add reaction" : "Emoji",
                              {o.x + 14, o.y + 12}, 13, 2, c.text);
  for (const auto& piece : picker_pieces(o)) {
    // Labels are painted only; they record no region.
    if (piece.kind == PickerPiece::Kind::Label) {
      ctx.text.draw_text_weighted(ctx.painter, piece.text, {piece.rect.x0, piece.rect.y0}, 10.5, 1,
                                  c.text_dim);
      continue;
    }
    // The control carries the emoji text, and hover compares controls by value. An emoji listed in
    // two sections, such as the thumbs-up in Frequent and Gestures, therefore highlights in both
    // places when either is hovered.
    const cc::EmojiChoice choice{std::string(piece.text)};
    if (hits.is_hovered(choice))
      ctx.painter.fill_rounded_rect(piece.rect, 8, c.lift(c.floating, 0.1));
    // Each glyph is measured at 19 and centred in its cell.
    const auto size = ctx.text.measure(piece.text, 19);
    ctx.text.draw_text(ctx.painter, piece.text,
                       {piece.rect.x0 + (piece.rect.width() - size.w) / 2,
                        piece.rect.y0 + (piece.rect.height() - size.h) / 2},
                       19, c.text);
    hits.add(piece.rect, choice);
  }
  return panel;
}

}  // namespace chat::views
