/*
 * Draws the pieces of a call's stage through the draw context's painter and text helpers. A remote
 * tile shows its camera image, or an avatar with a status line when there is none. The local tile
 * shows the self-view when it has a picture and audio-only is off. Both tiles get the label pill
 * at the bottom left, layered over the picture or placeholder, with the remote hairline border on
 * top. draw_featured_screen shows the shared screen image or a monitor-glyph placeholder, and the
 * live badge and accent border go over either.
 */
#include "render_call/call_tile_drawing.hpp"

#include <algorithm>

#include "vesk_ui/avatar.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/presence.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/video_player.hpp"

namespace chat::render_call {

using vesk_ui::Color;
using vesk_ui::Point;
using vesk_ui::Rect;

namespace {

// Text on pictures stays white on a dark pill whatever the theme.
constexpr Color kOnPicture = Color::rgb(0xffffff);
constexpr Color kPill = Color::rgba(0x00000096);  // 150 / 255

// Clamping the measured width to max_width keeps ellipsized text centred on cx.
void draw_centred(vesk_ui::DrawContext& ctx, std::string_view text, double cx, double y,
                  double size, int weight, Color color, double max_width) {
  const double w = std::min(ctx.text.measure_weighted(text, size, weight).w, max_width);
  ctx.text.draw_text_ellipsized(ctx.painter, text, {cx - w / 2, y}, size, weight, color, max_width);
}

// An avatar of diameter `size` centred at (cx, cy), in the person's colour.
void draw_avatar(vesk_ui::DrawContext& ctx, const Person& person, Point centre, double size) {
  // Falls back to initials derived from the name when the person has none.
  const std::string initials =
      person.initials.empty() ? vesk_ui::Avatar::initials_for_name(person.name) : person.initials;
  vesk_ui::Avatar::draw_at(
      ctx.painter, {centre.x - size / 2, centre.y - size / 2}, size, initials,
      vesk_ui::presence::user_color(static_cast<std::uint32_t>(person.color_idx)));
}

// Avatar with a status line under it, centred in `rect`.
void draw_avatar_block(vesk_ui::DrawContext& ctx, const Person* person, const Rect& rect,
                       double avatar, std::string_view line, double line_size) {
  const double line_h = ctx.text.line_height(line_size);
  // The avatar, a 6 gap and the line are centred as one block, or just the line when the person is
  // unknown. With avatar 40 and a 16 line the block is 62 high, the avatar is centred 11 above the
  // centre and the line starts 15 below it.
  const double block = (person ? avatar + 6 : 0) + line_h;
  const double top = rect.center().y - block / 2;
  if (person) draw_avatar(ctx, *person, {rect.center().x, top + avatar / 2}, avatar);
  draw_centred(ctx, line, rect.center().x, top + (person ? avatar + 6 : 0), line_size, 0,
               ctx.theme.colors.text_dim, rect.width() - 16);
}

void draw_sharing_badge(vesk_ui::DrawContext& ctx, const Rect& tile) {
  constexpr double kSize = 11;
  const std::string_view text = "🖥 Sharing";
  // The pill is the text plus 8 on each side, anchored 8 from the tile's top-right corner.
  const double w = ctx.text.measure(text, kSize).w + 16;
  const double h = 20;
  const Rect pill = Rect::from_xywh(tile.x1 - 8 - w, tile.y0 + 8, w, h);
  if (pill.x0 < tile.x0 + 4) return;  // no room: the featured screen says it
  ctx.painter.fill_rounded_rect(pill, h / 2, ctx.theme.colors.accent);
  ctx.text.draw_text(ctx.painter, text,
                     {pill.x0 + 8, pill.center().y - ctx.text.line_height(kSize) / 2}, kSize,
                     ctx.theme.colors.on_accent);
}

}  // namespace

void draw_tile_label(vesk_ui::DrawContext& ctx, const Rect& tile, bool muted,
                     std::string_view name) {
  constexpr double kSize = 12;
  // Two spaces separate the microphone glyph from the name.
  const std::string text = fill("{}  {}", {muted ? "🔇" : "🎤", name});
  const double line = ctx.text.line_height(kSize);
  const double h = line + 8;
  const double max_w = std::max(tile.width() - 16, 0.0);
  const double w = std::min(ctx.text.measure(text, kSize).w + 16, max_w);
  // Skips the pill when it would be no wider than its padding, or when the tile cannot fit it with
  // 8 above and below. For a 15 line the pill is 23 high, so the tile needs 39.
  if (w <= 16 || tile.height() < h + 16) return;
  const Rect pill = Rect::from_xywh(tile.x0 + 8, tile.y1 - 8 - h, w, h);
  ctx.painter.fill_rounded_rect(pill, 8, kPill);
  ctx.text.draw_text_ellipsized(ctx.painter, text, {pill.x0 + 8, pill.y0 + 4}, kSize, 0, kOnPicture,
                                w - 16);
}

void draw_remote_tile(vesk_ui::DrawContext& ctx, const CallView& view, const CallTile& tile,
                      const Rect& rect) {
  const auto& c = ctx.theme.colors;
  auto& p = ctx.painter;
  p.fill_rounded_rect(rect, kTileRadius, c.overlay);
  // The camera picture covers the whole rounded tile. Without one, the avatar is 22 % of the tile
  // height, clamped to 16..46 and then UI-scaled; a 150-high tile gives 33.
  if (cairo_surface_t* image = view.camera(tile.user)) {
    p.draw_image_cover(image, rect, kTileRadius);
  } else {
    const Person* person = view.person(tile.user);
    const double avatar =
        std::clamp(0.22 * rect.height(), 16.0, 46.0) * ctx.theme.effective_ui_scale();
    draw_avatar_block(ctx, person, rect, avatar, tile.audio_only ? "Camera off" : "No video", 11.5);
  }
  // The talking ring is drawn before the label and badge so they stay readable over it.
  if (tile.talking) p.stroke_rounded_rect(rect, kTileRadius, 2.5, c.accent);
  draw_tile_label(ctx, rect, tile.muted, tile_name(view, tile, ""));
  if (tile.sharing) draw_sharing_badge(ctx, rect);
  // The hairline border is drawn last so it frames everything underneath.
  p.stroke_rounded_rect(rect, kTileRadius, 1, c.hairline_on(c.overlay));
}

void draw_local_tile(vesk_ui::DrawContext& ctx, const CallView& view, const Rect& rect,
                     double radius, double ring_radius, std::string_view label) {
  const auto& c = ctx.theme.colors;
  auto& p = ctx.painter;
  // Video needs a self-view that exists and has a picture, with audio-only off.
  const bool has_video = view.self_view && view.self_view->has_picture() && !view.audio_only;
  if (has_video) {
    view.self_view->draw(p, rect, radius);
  } else {
    p.fill_rounded_rect(rect, radius, c.overlay);
    const double avatar =
        std::clamp(0.2 * rect.height(), 22.0, 52.0) * ctx.theme.effective_ui_scale();
    draw_avatar_block(ctx, &view.me, rect, avatar, "Camera off", 12);
  }
  // The ring goes over the placeholder, so that talking shows either way.
  if (view.muted) {
    // The ring follows mute only: any unmuted local tile gets the accent ring, whether or not
    // anyone is talking.
    p.stroke_rounded_rect(rect, ring_radius, 1.5, c.hairline_on(c.overlay));
  } else {
    p.stroke_rounded_rect(rect, ring_radius, 2.5, c.accent);
  }
  draw_tile_label(ctx, rect, view.muted, label);
}

std::string live_badge_text(const CallView& view, const CallTile& sharer, bool local) {
  if (local) return "Live · Your screen";
  const Person* person = view.person(sharer.user);
  // An unknown sharer is named by the raw user id.
  return fill("Live · {}", {fill("{}'s screen", {person ? person->name : sharer.user})});
}

namespace {

void draw_live_badge(vesk_ui::DrawContext& ctx, const Rect& r, std::string_view text) {
  constexpr double kSize = 11.5;
  // 34 covers the 24 in front of the text (for the dot) and 10 after it. The pill is capped to the
  // rect's width less 12 on each side.
  const double w = ctx.text.measure(text, kSize).w + 34;
  const Rect pill = Rect::from_xywh(r.x0 + 12, r.y0 + 12, std::min(w, r.width() - 24), 24);
  // Guards a rect too narrow to hold the pill.
  if (pill.is_empty()) return;
  ctx.painter.fill_rounded_rect(pill, 12, kPill);
  ctx.painter.fill_circle({pill.x0 + 14, pill.center().y}, 4, ctx.theme.colors.danger);
  ctx.text.draw_text_ellipsized(ctx.painter, text,
                                {pill.x0 + 24, pill.center().y - ctx.text.line_height(kSize) / 2},
                                kSize, 1, kOnPicture, pill.width() - 34);
}

// A monitor: a screen 0.62 as high as wide, on a short stand.
void draw_monitor(vesk_ui::DrawContext& ctx, Point top_centre, double width, Color color) {
  auto& p = ctx.painter;
  // The monitor's total height is 0.62 w + 0.12 w + line; draw_featured_screen repeats this sum
  // when it centres its block.
  const double h = 0.62 * width;
  const Rect screen = Rect::from_xywh(top_centre.x - width / 2, top_centre.y, width, h);
  const double line = std::max(2.0, width / 30);
  p.stroke_rounded_rect(screen, width / 14, line, color);
  const double neck = width * 0.12;
  p.fill_rect(Rect::from_xywh(top_centre.x - line / 2, screen.y1, line, neck), color);
  p.fill_rounded_rect(
      Rect::from_xywh(top_centre.x - width * 0.2, screen.y1 + neck, width * 0.4, line), line / 2,
      color);
}

}  // namespace

void draw_featured_screen(vesk_ui::DrawContext& ctx, const CallView& view, const CallTile& sharer,
                          bool local, const Rect& rect) {
  constexpr double kRadius = 16;
  const auto& c = ctx.theme.colors;
  auto& p = ctx.painter;
  if (rect.is_empty()) return;
  const std::string badge = live_badge_text(view, sharer, local);
  if (cairo_surface_t* image = view.screen(sharer.user)) {
    p.fill_rounded_rect(rect, kRadius, c.raised);
    p.draw_image_cover(image, rect, kRadius);
  } else {
    p.fill_rounded_rect(rect, kRadius, c.raised);
    // The placeholder panel is inset by 14 % of the shorter side, at most 90.
    const double inset = std::min(0.14 * std::min(rect.width(), rect.height()), 90.0);
    const Rect panel = rect.inset(inset);
    if (!panel.is_empty()) p.fill_rounded_rect(panel, kRadius, c.overlay);
    // The glyph width is 20 % of the height, clamped to 44..120.
    const double glyph = std::clamp(0.2 * rect.height(), 44.0, 120.0);
    const std::string title =
        local ? std::string("You're sharing your screen")
              : fill("{} is sharing a screen",
                     {view.person(sharer.user) ? view.person(sharer.user)->name : sharer.user});
    const std::string_view line =
        local ? "Everyone in the call sees your screen" : "Connecting to the shared screen…";
    // This must match draw_monitor's geometry, or the glyph and texts would not be centred as one
    // block.
    const double glyph_h = 0.62 * glyph + glyph * 0.12 + std::max(2.0, glyph / 30);
    // The block is the glyph, a 14 gap, the 15-size title, a 4 gap and the 12-size line.
    const double block = glyph_h + 14 + ctx.text.line_height(15) + 4 + ctx.text.line_height(12);
    const double top = rect.center().y - block / 2;
    const Rect area = panel.is_empty() ? rect : panel;
    // Too small for the whole block: the badge alone says what this is.
    if (block < area.height()) {
      draw_monitor(ctx, {rect.center().x, top}, glyph, c.text_dim);
      const double ty = top + glyph_h + 14;
      // Texts centre on the rect but are limited to the panel's width less 24.
      draw_centred(ctx, title, rect.center().x, ty, 15, 1, c.text, area.width() - 24);
      draw_centred(ctx, line, rect.center().x, ty + ctx.text.line_height(15) + 4, 12, 0, c.text_dim,
                   area.width() - 24);
    }
  }
  // The badge and the accent border are drawn whether a picture arrived or not.
  draw_live_badge(ctx, rect, badge);
  p.stroke_rounded_rect(rect, kRadius, 2, c.accent);
}

}  // namespace chat::render_call
