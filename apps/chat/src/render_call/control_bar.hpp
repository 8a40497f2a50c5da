#pragma once
// The buttons of a call: the expanded overlay's control bar, which flows its
// buttons into centred rows from the bottom up, and the card's single row.
// Which buttons, in which state, and where they go; drawing is elsewhere.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "actions/chat_control.hpp"
#include "render_call/call_view.hpp"
#include "vesk_ui/geometry.hpp"

namespace chat::render_call {

struct BarButton {
  ChatControl control;
  std::string_view catalog_key;  // its label
  bool active = false;           // drawn in the active style
  bool enabled = true;
  bool danger = false;
};

// Mute, deafen, audio only, collapse, leave, in that order.
std::vector<BarButton> overlay_bar_buttons(const CallView& view);

inline constexpr double kBarButtonHeight = 36;
inline constexpr double kBarGap = 10;  // between buttons and between rows
inline constexpr double kBarBottomInset = 18;

struct BarLayout {
  std::vector<vesk_ui::Rect> buttons;  // in the order of the widths
  double top = 0;                      // of the highest row
};
// Buttons of the given widths flow left to right into rows no wider than
// max(overlay width - 2 x padding, 120); each row is centred, the last row
// sits 18 above the overlay's bottom and earlier rows stack above it. A
// button wider than a row gets a row of its own at its own width.
BarLayout flow_control_bar(const std::vector<double>& widths, const vesk_ui::Rect& overlay);

struct CardButton {
  ChatControl control;
  std::string_view label;
  std::string_view icon;
  vesk_ui::Rect rect;
  bool show_text = true;  // wide enough for its text, else its icon
};

inline constexpr double kCardButtonHeight = 28;
inline constexpr double kCardButtonGap = 8;
// Mute, deafen, expand (left out below 300 wide) and leave along the card's
// bottom: 28 high, their tops 34 above the card's bottom edge.
std::vector<CardButton> card_buttons(const CallView& view, const vesk_ui::Rect& card);

}  // namespace chat::render_call
