#pragma once
// The expanded call overlay: it fills the chat area with the header, the
// stage of tiles (a grid, or the featured screen above a filmstrip) and the
// control bar. Records the bar's buttons as hit regions.

#include "render_call/call_view.hpp"
#include "vesk_ui/geometry.hpp"
#include "vesk_ui/i18n.hpp"
#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"

namespace chat::render_call {

struct OverlayGeometry {
  vesk_ui::Rect header;  // the header block
  vesk_ui::Rect stage;
  double bar_top = 0;
};

// Draws the overlay into `area`. Hits are recorded when `hits` is given
// (the overlay is settled and takes input); not while it animates.
OverlayGeometry draw_call_overlay(vesk_ui::DrawContext& ctx, views::Hits* hits,
                                  const CallView& view, const vesk_ui::Rect& area,
                                  const vesk_ui::EmbeddedCatalog& catalog);

}  // namespace chat::render_call
