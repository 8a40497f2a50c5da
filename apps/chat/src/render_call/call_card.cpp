/*
 * Draws the floating call card from back to front: background and drag grip, title, the clickable
 * participants line, the self-view with an optional notice pill, a fading drop-down of the other
 * tiles' avatars, and the control buttons. Hit regions go into the same Hits list in drawing
 * order, with the card-wide drag area first. When hits is null, only painting happens.
 */
#include "render_call/call_card.hpp"

#include <algorithm>

#include "render_call/call_tile_drawing.hpp"
#include "render_call/call_tiles.hpp"
#include "render_call/card_geometry.hpp"
#include "render_call/control_bar.hpp"
#include "vesk_ui/avatar.hpp"
#include "vesk_ui/button.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/presence.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::render_call {

namespace cc = chat_control;
using vesk_ui::Color;
using vesk_ui::Point;
using vesk_ui::Rect;

namespace {

void draw_participants(vesk_ui::DrawContext& ctx, const CallView& view,
                       const std::vector<CallTile>& tiles, const Rect& card, double top,
                       double bottom, double v) {
  const auto& c = ctx.theme.colors;
  auto& p = ctx.painter;
  // Smoothstep eases the fade in and out. For example, v 0.5 gives 0.5 and v 0.25 gives 0.15625.
  const double opacity = v * v * (3 - 2 * v);
  // The loop below pairs tile i with centres[i - 1], so the first tile gets no avatar here.
  const auto centres = participant_avatar_centres(card, tiles.size() - 1);
  // A drop-down over the top of the self-view, as deep as its rows.
  const double rows_bottom = centres.back().y + 18 + 8;
  const Rect layer{card.x0 + 1, top, card.x1 - 1, std::min(bottom, rows_bottom)};
  // The layer is empty when the available bottom lies at or above top, for example when buttons
  // crowd the card.
  if (layer.is_empty()) return;
  // The saver restores the clip when the function returns.
  vesk_ui::Painter::Saver saved(p);
  p.clip_rect(layer);
  // Painting into a layer and popping it with one opacity fades the fill, rings, avatars and dots
  // together, instead of letting each show through the others.
  p.push_layer();
  p.fill_rect(layer, c.floating);
  vesk_ui::surface::separator(p, ctx.theme, layer.x0, layer.x1, layer.y1 - 1);
  for (std::size_t i = 1; i < tiles.size(); ++i) {
    const CallTile& t = tiles[i];
    const Point at = centres[i - 1];
    if (t.talking) p.stroke_circle(at, 18, 2, c.accent);
    const Person* person = view.person(t.user);
    const std::string initials =
        person ? (person->initials.empty() ? vesk_ui::Avatar::initials_for_name(person->name)
                                           : person->initials)
               : std::string();
    const Color colour =
        person ? vesk_ui::presence::user_color(static_cast<std::uint32_t>(person->color_idx))
               : c.overlay;
    vesk_ui::Avatar::draw_at(p, {at.x - 15, at.y - 15}, 30, initials, colour);
    // The status dot sits at the avatar's lower right. Muted takes precedence: it is red when
    // muted, and the warning colour only when audio-only and not muted.
    if (t.muted || t.audio_only) {
      const Point dot{at.x + 10.8, at.y + 10.8};
      p.fill_circle(dot, 6.5, c.floating);
      p.fill_circle(dot, 5, t.muted ? c.danger : c.warning);
    }
  }
  p.pop_layer(opacity);
}

}  // namespace

void draw_call_card(vesk_ui::DrawContext& ctx, views::Hits* hits, const CallView& view,
                    const Rect& card, const CardStyle& style) {
  const auto& c = ctx.theme.colors;
  auto& p = ctx.painter;
  if (card.is_empty()) return;
  const std::vector<CallTile> tiles = call_tiles(view);
  const std::size_t n = tiles.size();

  if (style.shadow) vesk_ui::surface::shadow(p, ctx.theme, card, kCardRadius, 2);
  p.fill_rounded_rect(card, kCardRadius, c.floating);
  vesk_ui::surface::soft_outline(p, ctx.theme, card, kCardRadius);
  vesk_ui::chrome::shell::panel_border(p, ctx.theme, card, kCardRadius);
  // The whole card moves it; the controls drawn on top take their own presses.
  if (hits) hits->add(card, cc::CallDragHandle{});
  vesk_ui::surface::floating_drag_grip(p, ctx.theme, Rect{card.x0, card.y0, card.x1, card.y0 + 9},
                                       c.floating);

  // Title and the participants line.
  const Rect strip = participants_strip(card);
  // Clamped to 1 so a very narrow card still passes a positive width.
  const double text_w = std::max(card.width() - 24, 1.0);
  ctx.text.draw_text_ellipsized(p, call_title(view), {card.x0 + 12, card.y0 + 8}, 13, 2, c.text,
                                text_w);
  const bool strip_hovered = hits && hits->is_hovered(cc::CallParticipantsToggle{});
  if (strip_hovered) p.fill_rounded_rect(strip, 6, c.lift(c.floating, 0.08));
  ctx.text.draw_text_ellipsized(p, card_subtitle(view, n),
                                {strip.x0 + 2, strip.y1 - 2 - ctx.text.line_height(11)}, 11, 0,
                                c.text_dim, strip.width() - 4);
  if (hits) hits->add(strip, cc::CallParticipantsToggle{});

  // The self-view with its label; the notice over its top-left corner.
  const Rect self = placement_from_card(card);
  if (!self.is_empty()) {
    draw_local_tile(ctx, view, self, 10, 10, "You");
    if (view.notice) {
      const double h = ctx.text.line_height(10) + 6;
      // Text width plus 12 of padding, capped at the self-view's width less 20.
      const double w = std::min(ctx.text.measure(*view.notice, 10).w + 12, self.width() - 20);
      const Rect pill = Rect::from_xywh(self.x0 + 10, self.y0 + 12, w, h);
      // At 12 or less no text fits. For example, a 30-wide self-view caps w at 10, so no pill is
      // drawn.
      if (w > 12) {
        p.fill_rounded_rect(pill, h / 2, Color::rgba(0x000000b4));
        ctx.text.draw_text_ellipsized(p, *view.notice, {pill.x0 + 6, pill.y0 + 3}, 10, 0, c.warning,
                                      w - 12);
      }
    }
  }

  const auto buttons = card_buttons(view, card);
  // Needs at least two tiles, and treats a fade value near zero as hidden.
  if (n >= 2 && style.list_value > 0.001) {
    // The list stops 6 above the first button's row, or 8 above the card's bottom when there are
    // no buttons.
    const double bottom = buttons.empty() ? card.y1 - 8 : buttons.front().rect.y0 - 6;
    draw_participants(ctx, view, tiles, card, strip.y1 + 2, bottom, style.list_value);
  }

  auto bstyle = vesk_ui::ButtonStyle::from(ctx.theme);
  bstyle.font_size = 12;
  bstyle.padding_x = 6;
  bstyle.corner_radius = 8;
  for (const CardButton& b : buttons) {
    using Kind = vesk_ui::Button::Kind;
    vesk_ui::Button::State state;
    const bool active = (std::holds_alternative<cc::CallMute>(b.control) && view.muted) ||
                        (std::holds_alternative<cc::CallDeafen>(b.control) && view.deafened);
    // Leave is always drawn as danger. Mute and deafen show active only while the view is muted or
    // deafened.
    state.kind = std::holds_alternative<cc::CallLeave>(b.control) ? Kind::Danger
                 : active                                         ? Kind::Active
                                                                  : Kind::Normal;
    state.hovered = hits && hits->is_hovered(b.control);
    // show_text picks the label over the icon, presumably chosen by card_buttons to fit the space.
    vesk_ui::Button::paint(p, ctx.text, b.rect, b.show_text ? b.label : b.icon, state, bstyle);
    if (hits) hits->add(b.rect, b.control);
  }
}

}  // namespace chat::render_call
