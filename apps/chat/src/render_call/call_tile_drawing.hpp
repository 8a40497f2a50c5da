#pragma once
// Drawing one person of a call: remote tiles with their camera picture or
// avatar, the local tile with the self-view, the label pill, and the shared
// screen with its badge or placeholder. Colours come from the theme.

#include <string_view>

#include "render_call/call_tiles.hpp"
#include "render_call/call_view.hpp"
#include "vesk_ui/geometry.hpp"
#include "vesk_ui/widget.hpp"

namespace chat::render_call {

inline constexpr double kTileRadius = 14;

// The pill near the bottom-left: "🎤  name" or "🔇  name".
void draw_tile_label(vesk_ui::DrawContext& ctx, const vesk_ui::Rect& tile, bool muted,
                     std::string_view name);

// A remote participant's tile.
void draw_remote_tile(vesk_ui::DrawContext& ctx, const CallView& view, const CallTile& tile,
                      const vesk_ui::Rect& rect);

// The local tile: the self-view (or the placeholder with "Camera off"), the
// ring (accent while unmuted, hairline while muted) and the label.
void draw_local_tile(vesk_ui::DrawContext& ctx, const CallView& view, const vesk_ui::Rect& rect,
                     double radius, double ring_radius, std::string_view label);

// The featured sharer's screen, or the placeholder while none has arrived.
void draw_featured_screen(vesk_ui::DrawContext& ctx, const CallView& view, const CallTile& sharer,
                          bool local, const vesk_ui::Rect& rect);

// "Live · Your screen" / "Live · Ana's screen".
std::string live_badge_text(const CallView& view, const CallTile& sharer, bool local);

}  // namespace chat::render_call
