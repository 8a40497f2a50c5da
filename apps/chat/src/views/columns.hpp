#pragma once
// Where the window's three columns lie this frame, in logical pixels. The
// application computes it from the window width and the panels; views only
// draw into it.

#include "vesk_ui/geometry.hpp"

namespace chat::views {

struct Columns {
  vesk_ui::Rect root;
  vesk_ui::Rect conversation;  // header, message list and composer
  vesk_ui::Rect header;
  vesk_ui::Rect left;   // rail and sidebar, where it is drawn (slides when an overlay)
  vesk_ui::Rect right;  // thread or people, where it is drawn
  bool narrow = false;
  bool compact = false;
  bool left_overlay = false;   // drawn over the conversation (narrow)
  bool right_overlay = false;  // drawn over the conversation (compact)
  bool left_drawn = false;
  bool right_drawn = false;
  double left_scrim = 0;     // scrim alpha factor under an overlay left panel
  double right_scrim = 0;    // the same for the right panel
  double header_inset = 18;  // where the header's content starts, from the conversation's left edge
};

}  // namespace chat::views
