/*
 * Lays out the composer card inside its area and registers the field and each button with Hits as
 * it draws them. The buttons share the card's bottom row: from the right come send, then emoji. In
 * a channel, attach takes the left end, and the field fills the width between.
 */
#include "views/composer.hpp"

#include <algorithm>

#include "actions/resources.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kMargin = 16;
constexpr double kButton = 36;
constexpr double kSendWidth = 44;

void draw_button(vesk_ui::DrawContext& ctx, Hits& hits, Rect r, std::string_view glyph, double size,
                 double radius, const ChatControl& control, bool enabled, bool filled) {
  const auto& c = ctx.theme.colors;
  // A filled, enabled button is always accent. Otherwise hovering lifts it, so a disabled send
  // still reacts to hover.
  if (filled && enabled)
    ctx.painter.fill_rounded_rect(r, radius, c.accent);
  else if (hits.is_hovered(control))
    ctx.painter.fill_rounded_rect(r, radius, c.lift(c.overlay, 0.08));
  const auto gs = ctx.text.measure(glyph, size);
  const auto color = filled && enabled ? c.on_accent : (enabled ? c.text : c.text_dim);
  ctx.text.draw_text(ctx.painter, glyph,
                     {r.x0 + (r.width() - gs.w) / 2, r.y0 + (r.height() - gs.h) / 2}, size, color);
  hits.add(r, control);
}

}  // namespace

double composer_height(vesk_ui::TextInput& input) {
  // The text height plus 20 is kept within 48 to 180, then 12 above and 12 below are added. A
  // content height of 30 gives 50 + 24 = 74; a content height of 400 gives 180 + 24 = 204.
  return std::clamp(input.content_height() + 20, 48.0, 180.0) + 2 * 12;
}

void draw_composer(vesk_ui::DrawContext& ctx, Hits& hits, const ComposerModel& m) {
  const auto& c = ctx.theme.colors;
  const Rect card = m.area.inset(kMargin, 12);
  // An area too small for the 16 and 12 margins draws nothing and registers no controls.
  if (card.is_empty()) return;
  // View-only access draws a locked notice and returns before any control is registered, so no
  // field or button can be hit.
  if (!m.can_write) {
    ctx.painter.fill_rounded_rect(card, 14, c.overlay);
    ctx.text.draw_text(ctx.painter, "🔒 View-only access to this workspace",
                       {card.x0 + 16, card.y0 + 14}, 14, c.text_dim, card.width() - 32);
    return;
  }
  ctx.painter.fill_rounded_rect(card, 14, c.overlay);
  if (m.active)
    ctx.painter.stroke_rounded_rect(card, 14, 1.6, c.accent);
  else
    ctx.painter.stroke_rounded_rect(card, 14, 1, c.hairline_on(c.overlay));

  // Buttons sit 6 above the card's bottom, so they stay on the bottom row as the card grows with
  // the text.
  const double by = card.y1 - 6 - kButton;
  double x0 = card.x0 + 6;
  if (!m.thread) {
    draw_button(ctx, hits, Rect::from_xywh(x0, by, kButton, kButton), "+", 20, 8, cc::Attach{},
                true, false);
    x0 += kButton + 4;
  }
  const Rect send = Rect::from_xywh(card.x1 - 6 - kSendWidth, by, kSendWidth, kButton);
  const Rect emoji = Rect::from_xywh(send.x0 - 4 - kButton, by, kButton, kButton);
  const Rect field{x0 + 4, card.y0 + 6, emoji.x0 - 4, card.y1 - 6};

  m.input.paint(ctx, field);
  if (m.thread)
    hits.add(field, cc::FocusThread{});
  else
    hits.add(field, cc::FocusMain{});
  draw_button(ctx, hits, emoji, "🙂", 16, 8, cc::ComposerEmoji{m.thread, {emoji.x0, emoji.y0}},
              true, false);
  // Whitespace-only text draws send as disabled, but its region is still registered.
  const bool can_send = !trim_text(m.input.text()).empty();
  draw_button(ctx, hits, send, "➤", 16, 9, cc::Send{}, can_send, true);
}

}  // namespace chat::views
