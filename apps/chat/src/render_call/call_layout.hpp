#pragma once
// Where the expanded overlay puts its tiles: the stage between the header
// and the control bar, the grid that gives every tile the most room, and the
// featured screen with its filmstrip. Pure geometry in logical pixels.

#include <cstddef>
#include <vector>

#include "vesk_ui/geometry.hpp"

namespace chat::render_call {

// Side padding of the stage: 5 % of the overlay's width, 16 to 40.
double stage_padding(double overlay_width);
// The stage: padded sides, from the header block's bottom to 14 above the
// control bar (at least 1 high).
vesk_ui::Rect stage_rect(const vesk_ui::Rect& overlay, double header_height, double bar_top);

// Gap between grid tiles: 5 % of the stage's shorter side, 6 to 16.
double grid_gap(double width, double height);
// N tiles in a grid over `stage`, row by row, each row centred. Empty for a
// stage at most 1 wide or high.
std::vector<vesk_ui::Rect> grid_layout(const vesk_ui::Rect& stage, std::size_t n);

struct FeaturedLayout {
  vesk_ui::Rect featured;
  std::vector<vesk_ui::Rect> filmstrip;  // one per tile, left to right
};
// Filmstrip height for a stage of height h: 24 % of it, 88 to 190, never
// above 40 % of it.
double filmstrip_height(double h);
FeaturedLayout featured_layout(const vesk_ui::Rect& stage, std::size_t n);

}  // namespace chat::render_call
