/*
 * Draws the strip above a conversation: a hairline along its bottom, an optional left flap button,
 * a call button and a people-count button at the right edge, and then the channel's glyph, name
 * and subtitle in the space left of those buttons. Each pressable element is painted and then
 * recorded in Hits in the same call. Hover fills come from asking Hits whether its hovered control
 * equals the element's control, so hover only shows if the caller set it before drawing.
 * header_subtitle works on the model alone and can be called apart from drawing.
 */
#include "views/conversation_header.hpp"

#include <algorithm>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

// The hover fill is painted before the glyph so the glyph stays on top of it. The glyph is centred
// by measuring it at size 17 and offsetting by half the spare width and height.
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

// With no channel the subtitle is empty. Outside the Inbox it is the topic as stored, which may be
// empty. In the Inbox it is always non-empty: workspace "Design" with an empty topic gives "From
// Design", and with topic "Launch" gives "Design · Launch".
std::string header_subtitle(const HeaderModel& m) {
  if (!m.channel) return {};
  if (!m.inbox_shown) return m.channel->topic;
  const std::string ws =
      m.workspace_name.empty() ? std::string("Vesk workspace") : std::string(m.workspace_name);
  if (m.channel->topic.empty()) return "From " + ws;
  return ws + " · " + m.channel->topic;
}

void draw_conversation_header(vesk_ui::DrawContext& ctx, Hits& hits, const HeaderModel& m) {
  const auto& c = ctx.theme.colors;
  const Rect a = m.area;
  if (a.is_empty()) return;
  // The line runs half a unit above the bottom edge, so a stroke 1 wide lies inside the area
  // rather than across its edge.
  ctx.painter.line({a.x0, a.y1 - 0.5}, {a.x1, a.y1 - 0.5}, 1, c.hairline_on(c.base));
  const double cy = (a.y0 + a.y1) / 2;
  // A 32 by 32 button, 12 in from the left and centred on the strip's midline.
  if (m.left_flap && !m.thread_covers)
    flap_button(ctx, hits, Rect::from_xywh(a.x0 + 12, cy - 16, 32, 32), "☰", cc::ToggleLeftFlap{});

  // At the right: the call button, then the people button.
  const std::string people = "👥 " + std::to_string(m.people);
  const std::string call = m.in_call ? "● In call" : "📹 Call";
  const auto ps = ctx.text.measure_weighted(people, 13, 1);
  const auto cs = ctx.text.measure_weighted(call, 13, 1);
  const double bh = 32;
  // The buttons are laid out right to left. The people button ends 14 in from the right edge and
  // pads its text by 10 on each side. For example, text 40 wide gives a button 60 wide starting at
  // a.x1 - 74. The call button sits 8 to its left.
  const Rect people_r = Rect::from_xywh(a.x1 - 14 - ps.w - 20, cy - bh / 2, ps.w + 20, bh);
  const Rect call_r = Rect::from_xywh(people_r.x0 - 8 - cs.w - 20, cy - bh / 2, cs.w + 20, bh);
  // The call button's rectangle is computed even with no channel, because the title below measures
  // its space from it; only its drawing and region need a channel.
  if (m.channel) {
    const ChatControl start = cc::StartCall{};
    // While in a call the button uses the success colour and ignores hover.
    ctx.painter.fill_rounded_rect(
        call_r, 9,
        m.in_call ? c.success : (hits.is_hovered(start) ? c.lift(c.overlay, 0.08) : c.overlay));
    ctx.text.draw_text_weighted(ctx.painter, call, {call_r.x0 + 10, cy - cs.h / 2}, 13, 1,
                                m.in_call ? ctx.theme.on_surface(c.success) : c.text);
    hits.add(call_r, start);
  }
  const ChatControl toggle = cc::ToggleRightFlap{};
  ctx.painter.fill_rounded_rect(people_r, 9,
                                hits.is_hovered(toggle) ? c.lift(c.overlay, 0.08) : c.overlay);
  ctx.text.draw_text_weighted(ctx.painter, people, {people_r.x0 + 10, cy - ps.h / 2}, 13, 1,
                              c.text);
  hits.add(people_r, toggle);

  // Without a channel only the buttons are drawn.
  if (!m.channel) return;
  const double x = a.x0 + m.inset;
  // The title and subtitle must end 12 short of the leftmost button.
  const double right = (m.channel ? call_r.x0 : people_r.x0) - 12;
  const std::string_view glyph = channel_glyph(m.channel->kind);
  const auto gs = ctx.text.measure(glyph, 18);
  ctx.text.draw_text(ctx.painter, glyph, {x, cy - gs.h / 2}, 18, c.text_dim);
  const double nx = x + gs.w + 6;
  // The returned size places the subtitle after the name. The width is floored at 0 for a strip so
  // narrow that the buttons reach past the inset.
  const auto ns = ctx.text.draw_text_ellipsized(ctx.painter, m.channel->name,
                                                {nx, cy - ctx.text.line_height(17) / 2}, 17, 3,
                                                c.text, std::max(0.0, right - nx));
  const double sx = nx + ns.w + 14;
  const std::string subtitle = header_subtitle(m);
  // The subtitle is skipped unless at least 48 units remain after the 14 gap; with less it would
  // shrink to little more than an ellipsis.
  if (!subtitle.empty() && right - sx >= 48) {
    ctx.text.draw_text_ellipsized(ctx.painter, subtitle, {sx, cy - ctx.text.line_height(13) / 2},
                                  13, 0, c.text_dim, right - sx);
  }
}

// The text is vertically centred as if it were 18 tall, and is ellipsized to the width minus the
// 16 padding on each side.
void draw_status_banner(vesk_ui::DrawContext& ctx, vesk_ui::Rect area, std::string_view text) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rect(area, c.danger);
  ctx.text.draw_text_ellipsized(ctx.painter, text,
                                {area.x0 + 16, area.y0 + (area.height() - 18) / 2}, 13.5, 1,
                                c.on_danger, area.width() - 32);
}

}  // namespace chat::views
