#pragma once
// The edit-history card: a message's current text and every earlier text,
// newest first, in a floating card opened where "view history" was pressed
// and kept inside the window.

#include <string>
#include <vector>

#include "model/records.hpp"
#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"

namespace chat::views {

inline constexpr double kHistoryCardWidth = 380;
inline constexpr double kHistoryTextWidth = 352;

struct HistoryLine {
  std::string label;  // "Now · 10:04" or "Edited · 09:58"
  std::string text;
  bool current = false;
};

// The current text first, then the history from the newest entry to the oldest.
std::vector<HistoryLine> history_lines(const Message& message);

// The card's top-left corner: the anchor, moved so that the card stays 8
// inside `root`; in a window too small for it the left and top margins win.
vesk_ui::Point history_card_origin(vesk_ui::Point anchor, double card_height, vesk_ui::Rect root);

struct EditHistoryModel {
  vesk_ui::Rect root;
  const Message& message;
  vesk_ui::Point anchor;
};

// Draws the card over a window-wide Dismiss region; answers the card's rectangle.
vesk_ui::Rect draw_edit_history(vesk_ui::DrawContext& ctx, Hits& hits, const EditHistoryModel& m);

}  // namespace chat::views
