#include "views/conversation_header.hpp"

#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

void flap_button(vesk_ui::DrawContext& ctx, Hits& hits, Rect r, std::string_view glyph,
                 const ChatControl& control) {
  const auto& c = ctx.theme.colors;
  if (hits.is_hovered(control)) ctx.painter.fill_rounded_rect(r, 8, c.lift(c.base, 0.08));
  const auto gs = ctx.text.measure(glyph, 17);
  ctx.text.draw_text(ctx.painter, glyph,
                     {r.x0 + (r.width() - gs.w) / 2, r.y0 + (r.height() - gs.h) / 2}, 17,
                     c.text_dim);
  hits.add(r, control);
}

}  // namespace

void draw_conversation_header(vesk_ui::DrawContext& ctx, Hits& hits, const HeaderModel& m) {
  const auto& c = ctx.theme.colors;
  const Rect a = m.area;
  if (a.is_empty()) return;
  ctx.painter.line({a.x0, a.y1 - 0.5}, {a.x1, a.y1 - 0.5}, 1, c.hairline_on(c.base));
  const double button = 36;
  const double by = a.y0 + (a.height() - button) / 2;
  if (m.left_flap)
    flap_button(ctx, hits, Rect::from_xywh(a.x0 + 10, by, button, button), "☰",
                cc::ToggleLeftFlap{});
  const Rect right = Rect::from_xywh(a.x1 - 10 - button, by, button, button);
  flap_button(ctx, hits, right, "👥", cc::ToggleRightFlap{});

  const double x = a.x0 + m.inset;
  const double max_w = right.x0 - 12 - x;
  if (m.inbox_shown && !m.channel) {
    ctx.text.draw_text_ellipsized(ctx.painter, "✉ Inbox", {x, a.y0 + (a.height() - 22) / 2}, 17, 2,
                                  c.text, max_w);
    return;
  }
  if (!m.channel) return;
  const std::string title = std::string(channel_glyph(m.channel->kind)) + " " + m.channel->name;
  const auto ts = ctx.text.draw_text_ellipsized(
      ctx.painter, title, {x, a.y0 + (a.height() - 22) / 2}, 17, 2, c.text, max_w);
  if (!m.channel->topic.empty() && ts.w + 24 < max_w) {
    ctx.text.draw_text_ellipsized(ctx.painter, m.channel->topic,
                                  {x + ts.w + 16, a.y0 + (a.height() - 18) / 2}, 13, 0, c.text_dim,
                                  max_w - ts.w - 16);
  }
}

void draw_status_banner(vesk_ui::DrawContext& ctx, vesk_ui::Rect area, std::string_view text) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rect(area, c.danger);
  ctx.text.draw_text_ellipsized(ctx.painter, text,
                                {area.x0 + 16, area.y0 + (area.height() - 18) / 2}, 13.5, 1,
                                c.on_danger, area.width() - 32);
}

}  // namespace chat::views
