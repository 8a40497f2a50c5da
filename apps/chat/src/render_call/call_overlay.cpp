/*
 * Paints the expanded call overlay into an area in three steps. First a centred header with the
 * title, the subtitle and an optional notice. Then the control bar, laid out from measured button
 * widths. Finally the stage between them, holding either the featured screen above a filmstrip or
 * a grid of tiles. The header and bar come first because stage_rect needs the header's height and
 * the bar's top. Tile 0 is the local user, so it goes to draw_local_tile and every other tile goes
 * to draw_remote_tile.
 */
#include "render_call/call_overlay.hpp"

#include <algorithm>

#include "render_call/call_layout.hpp"
#include "render_call/call_tile_drawing.hpp"
#include "render_call/call_tiles.hpp"
#include "render_call/control_bar.hpp"
#include "vesk_ui/button.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::render_call {

using vesk_ui::Rect;

namespace {

constexpr double kHeaderTop = 16;
constexpr double kHeaderGap = 4;
constexpr double kHeaderBottom = 14;

// Returns the block from the area's top to kHeaderBottom below its last line; its height is what
// pushes the stage down.
Rect draw_header(vesk_ui::DrawContext& ctx, const CallView& view,
                 const std::vector<CallTile>& tiles, const Rect& area) {
  const auto& c = ctx.theme.colors;
  const std::string title = call_title(view);
  const std::string subtitle = overlay_subtitle(view, tiles);
  // Uses the stage's side padding so header text never runs wider than the stage, with at least 1
  // pixel.
  const double max_w = std::max(area.width() - 2 * stage_padding(area.width()), 1.0);
  const double title_h = ctx.text.line_height(20);
  const double sub_h = ctx.text.line_height(12);
  double y = area.y0 + kHeaderTop;
  auto centred = [&](std::string_view text, double size, int weight, vesk_ui::Color color) {
    // The measured width is clamped to max_w, so a long line starts at the padded edge and is
    // ellipsized instead of overflowing to the left.
    const double w = std::min(ctx.text.measure_weighted(text, size, weight).w, max_w);
    ctx.text.draw_text_ellipsized(ctx.painter, text, {area.center().x - w / 2, y}, size, weight,
                                  color, max_w);
  };
  centred(title, 20, 2, c.text);
  y += title_h + kHeaderGap;
  centred(subtitle, 12, 0, c.text_dim);
  y += sub_h;
  // A notice adds a gap and an 11-size line, which moves the stage down with it.
  if (view.notice) {
    y += kHeaderGap;
    centred(*view.notice, 11, 0, c.warning);
    y += ctx.text.line_height(11);
  }
  return Rect{area.x0, area.y0, area.x1, y + kHeaderBottom};
}

}  // namespace

OverlayGeometry draw_call_overlay(vesk_ui::DrawContext& ctx, views::Hits* hits,
                                  const CallView& view, const Rect& area,
                                  const vesk_ui::EmbeddedCatalog& catalog) {
  const auto& c = ctx.theme.colors;
  auto& p = ctx.painter;
  OverlayGeometry geo;
  if (area.is_empty()) return geo;
  vesk_ui::Painter::Saver saved(p);
  p.clip_rect(area);
  p.fill_rect(area, c.base);

  const std::vector<CallTile> tiles = call_tiles(view);
  geo.header = draw_header(ctx, view, tiles, area);

  // The bar first: the stage takes what is left between it and the header.
  const auto buttons = overlay_bar_buttons(view);
  const auto style = vesk_ui::ButtonStyle::from(ctx.theme);
  std::vector<double> widths;
  widths.reserve(buttons.size());
  for (const BarButton& b : buttons)
    widths.push_back(vesk_ui::Button::measure(ctx.text, catalog.t(b.catalog_key), style));
  // bar.buttons is read by the same index as buttons, so the widths must stay in button order.
  const BarLayout bar = flow_control_bar(widths, area);
  geo.bar_top = bar.top;
  geo.stage = stage_rect(area, geo.header.height(), bar.top);

  const auto sharer = featured_sharer(tiles);
  // While a screen is featured, the local tile's ring uses radius 12 while the tile itself keeps
  // kTileRadius.
  const double local_ring = sharer ? 12 : kTileRadius;
  std::vector<Rect> rects;
  if (sharer) {
    const FeaturedLayout featured = featured_layout(geo.stage, tiles.size());
    // Sharer index 0 is the local user, which switches the placeholder and badge to the local
    // texts.
    draw_featured_screen(ctx, view, tiles[*sharer], *sharer == 0, featured.featured);
    rects = featured.filmstrip;
  } else {
    rects = grid_layout(geo.stage, tiles.size());
  }
  // Starts at 1 because rect 0 belongs to the local tile. It is bounded by both sizes because
  // featured_layout yields at least one rect and grid_layout may yield none.
  for (std::size_t i = 1; i < rects.size() && i < tiles.size(); ++i)
    draw_remote_tile(ctx, view, tiles[i], rects[i]);
  if (!rects.empty()) draw_local_tile(ctx, view, rects[0], kTileRadius, local_ring, "You (host)");

  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const BarButton& b = buttons[i];
    using Kind = vesk_ui::Button::Kind;
    vesk_ui::Button::State state;
    // Danger takes precedence over active.
    state.kind = b.danger ? Kind::Danger : b.active ? Kind::Active : Kind::Normal;
    state.disabled = !b.enabled;
    state.hovered = hits && hits->is_hovered(b.control);
    vesk_ui::Button::paint(p, ctx.text, bar.buttons[i], catalog.t(b.catalog_key), state, style);
    // Disabled buttons are painted but not recorded, so clicks on them reach nothing.
    if (hits && b.enabled) hits->add(bar.buttons[i], b.control);
  }
  return geo;
}

}  // namespace chat::render_call
