#pragma once
// The emoji picker: a floating panel of fixed emoji sets, opened at the
// control that asked for it and kept inside the window. Each emoji is an
// EmojiChoice region; the whole window beneath the panel dismisses it.

#include <span>
#include <string_view>
#include <vector>

#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"

namespace chat::views {

struct EmojiSection {
  std::string_view name;
  std::span<const std::string_view> emoji;
};

// "Frequent" first (a fixed set, not learnt from use), then the four sets.
std::span<const EmojiSection> emoji_sections();

inline constexpr double kPickerWidth = 320;
inline constexpr double kPickerHeight = 4324.0 / 7;
inline constexpr double kPickerPitch = (kPickerWidth - 24) / 7;
inline constexpr int kPickerColumns = 7;

// The panel's top-left corner for an anchor, kept 8 inside the window; when
// the window is too small the left and top margins win.
vesk_ui::Point picker_origin(vesk_ui::Point anchor, vesk_ui::Rect window);

struct PickerPiece {
  enum class Kind : unsigned char { Label, Cell } kind = Kind::Cell;
  vesk_ui::Rect rect;  // a cell's hit region, or where a label starts
  std::string_view text;
};

// Section labels and emoji cells of a panel at `origin`, in drawing order.
std::vector<PickerPiece> picker_pieces(vesk_ui::Point origin);

struct EmojiPickerModel {
  vesk_ui::Rect window;
  vesk_ui::Point anchor;
  bool for_message = false;  // "Add reaction"; else a composer's "Emoji"
};

// Draws the panel and registers its regions; answers the panel's rectangle.
vesk_ui::Rect draw_emoji_picker(vesk_ui::DrawContext& ctx, Hits& hits, const EmojiPickerModel& m);

}  // namespace chat::views
