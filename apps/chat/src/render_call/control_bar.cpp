/*
 * Decides which call buttons exist, in what state, and where they sit. The overlay's bar list
 * disables mute, deafen and audio only when capture is not allowed, while collapse and leave stay
 * enabled. flow_control_bar wraps caller-given widths into centred rows stacked up from the
 * overlay's bottom. card_buttons shares the card's width evenly across one row.
 */
#include "render_call/control_bar.hpp"

#include <algorithm>

#include "render_call/call_layout.hpp"

namespace chat::render_call {

namespace cc = chat_control;
using vesk_ui::Rect;

std::vector<BarButton> overlay_bar_buttons(const CallView& view) {
  const bool can = view.capture_allowed;
  return {
      {cc::CallMute{}, view.muted ? "chat-call-unmute" : "chat-call-mute", view.muted, can, false},
      {cc::CallDeafen{}, view.deafened ? "chat-call-undeafen" : "chat-call-deafen", view.deafened,
       can, false},
      {cc::CallAudioOnly{}, "chat-call-audio-only", view.audio_only, can, false},
      {cc::CallExpand{}, "chat-call-collapse", false, true, false},
      {cc::CallLeave{}, "chat-call-leave", false, true, true},
  };
}

BarLayout flow_control_bar(const std::vector<double>& widths, const Rect& overlay) {
  BarLayout out;
  out.buttons.resize(widths.size());
  const double max_row = std::max(overlay.width() - 2 * stage_padding(overlay.width()), 120.0);
  // Rows as index ranges, first row first.
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  std::size_t start = 0;
  double used = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // The first button of a row adds no gap, so `used` always holds exactly the current row's
    // width.
    const double add = (i == start ? 0 : kBarGap) + widths[i];
    // Requiring `i > start` keeps at least one button in every row, so a button wider than max_row
    // gets a row to itself rather than an empty row.
    if (i > start && used + add > max_row) {
      rows.emplace_back(start, i);
      start = i;
      used = widths[i];
    } else {
      used += add;
    }
  }
  if (start < widths.size()) rows.emplace_back(start, widths.size());

  const double bottom = overlay.y1 - kBarBottomInset;
  const double n_rows = static_cast<double>(rows.size());
  // Rows stack upward from the bottom: two rows put top 2 × 36 + 10 = 82 above it, and no rows
  // leave it at bottom.
  out.top = bottom - n_rows * kBarButtonHeight - std::max(n_rows - 1, 0.0) * kBarGap;
  double y = out.top;
  for (const auto& [first, last] : rows) {
    double row_w = 0;
    for (std::size_t i = first; i < last; ++i) row_w += widths[i] + (i > first ? kBarGap : 0);
    double x = overlay.x0 + (overlay.width() - row_w) / 2;
    for (std::size_t i = first; i < last; ++i) {
      out.buttons[i] = Rect::from_xywh(x, y, widths[i], kBarButtonHeight);
      x += widths[i] + kBarGap;
    }
    y += kBarButtonHeight + kBarGap;
  }
  if (rows.empty()) out.top = bottom;
  return out;
}

std::vector<CardButton> card_buttons(const CallView& view, const Rect& card) {
  std::vector<CardButton> out;
  out.push_back({cc::CallMute{}, view.muted ? "Unmute" : "Mute", view.muted ? "🔇" : "🎤", {}});
  out.push_back(
      {cc::CallDeafen{}, view.deafened ? "Undeafen" : "Deafen", view.deafened ? "🔕" : "🎧", {}});
  if (card.width() >= 300) out.push_back({cc::CallExpand{}, "Expand", "⤢", {}});
  out.push_back({cc::CallLeave{}, "Leave", "✕", {}});
  const double count = static_cast<double>(out.size());
  // Four buttons on a 300 wide card: (300 - 24 - 3 × 8) / 4 = 63 each, so text shows. At 260 wide
  // the expand button drops out, and three buttons get (260 - 24 - 16) / 3 ≈ 73.3 each.
  const double w = std::max((card.width() - 24 - kCardButtonGap * (count - 1)) / count, 24.0);
  // Matches the card's bottom margin: 34 above the edge leaves 6 under the 28 high buttons.
  const double top = card.y1 - 34;
  double x = card.x0 + 12;
  for (CardButton& b : out) {
    b.rect = Rect::from_xywh(x, top, w, kCardButtonHeight);
    b.show_text = w >= 58;
    x += w + kCardButtonGap;
  }
  return out;
}

}  // namespace chat::render_call
