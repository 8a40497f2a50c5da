#include "render_call/call_presentation.hpp"

#include "render_call/call_card.hpp"
#include "render_call/call_overlay.hpp"
#include "render_call/call_tiles.hpp"
#include "render_call/card_geometry.hpp"
#include "vesk_ui/floating_window.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::render_call {

using vesk_ui::Rect;

namespace {

constexpr double kSettled = 0.999;

Rect lerp(const Rect& a, const Rect& b, double t) {
  return Rect{a.x0 + (b.x0 - a.x0) * t, a.y0 + (b.y0 - a.y0) * t, a.x1 + (b.x1 - a.x1) * t,
              a.y1 + (b.y1 - a.y1) * t};
}

CardStyle card_style(const FloatingCall& floating, vesk_ui::Instant now, bool shadow) {
  CardStyle s;
  s.shadow = shadow;
  s.list_value = floating.list_progress(now);
  return s;
}

}  // namespace

bool overlay_covers_chat(const CallView& view, const FloatingCall& floating, vesk_ui::Instant now) {
  return view.expanded && floating.expand_progress(now) >= kSettled;
}

void draw_call_overlay_layer(vesk_ui::DrawContext& ctx, views::Hits& hits, const CallView& view,
                             const FloatingCall& floating,
                             const vesk_ui::EmbeddedCatalog& catalog) {
  const double v = floating.expand_progress(ctx.now);
  const Rect area = floating.chat_area();
  if (area.is_empty() || (v <= 0.001 && !view.expanded)) return;
  if (view.expanded && v >= kSettled) {
    draw_call_overlay(ctx, &hits, view, area, catalog);
    return;
  }
  // On the way: the overlay is revealed through a rectangle that grows from
  // the card to the chat area (or shrinks back into the card), fading with
  // it. It takes no input until it has settled.
  auto& p = ctx.painter;
  const Rect window_card = floating.card_rect().intersect(floating.window());
  const Rect from = window_card.is_empty() ? area : window_card;
  const Rect reveal = lerp(from, area, v);
  vesk_ui::Painter::Saver saved(p);
  p.clip_rounded_rect(reveal, kCardRadius * (1 - v));
  p.push_layer();
  draw_call_overlay(ctx, nullptr, view, area, catalog);
  p.pop_layer(v);
}

void draw_call_card_layer(vesk_ui::DrawContext& ctx, views::Hits& hits, const CallView& view,
                          FloatingCall& floating) {
  if (view.expanded) return;
  auto& p = ctx.painter;
  const Rect card = floating.card_rect();
  if (floating.detached() && !floating.dragging()) {
    ctx.desktop.present(
        desktop_surface_id(view.channel_id), std::string(kDesktopSurfaceTitle),
        floating.card_desktop_rect(),
        [&](cairo_t* cr, vesk_ui::Size size) {
          vesk_ui::Painter cp(cr);
          vesk_ui::DrawContext sub{cp,      ctx.theme,  ctx.text, size, ctx.scale_factor,
                                   ctx.now, ctx.desktop};
          // Its own window has square corners: the card's colour fills them.
          cp.fill_rect(Rect::from_xywh(0, 0, size.w, size.h), ctx.theme.colors.floating);
          // Drawn in window coordinates, so that its hit regions are where a
          // click on its desktop window lands in the window's coordinates.
          cp.translate(-card.x0, -card.y0);
          draw_call_card(sub, &hits, view, card, card_style(floating, ctx.now, false));
        },
        p.cairo(), card_surface_id(view.channel_id));
    return;
  }
  const auto transform = floating.presentation_transform(ctx.now);
  const double presence = floating.presence(ctx.now);
  {
    vesk_ui::Painter::Saver saved(p);
    transform.apply(p.cairo(), card);
    p.push_layer();
    draw_call_card(ctx, &hits, view, card, card_style(floating, ctx.now, true));
    p.pop_layer(transform.opacity * presence);
  }
  floating.drawn_in_window();
}

}  // namespace chat::render_call
