#include "views/right_panel.hpp"

#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

std::string_view status_text(PersonStatus s) {
  switch (s) {
    case PersonStatus::Online:
      return "Online";
    case PersonStatus::Idle:
      return "Idle";
    case PersonStatus::Dnd:
      return "Do not disturb";
    case PersonStatus::Offline:
      return "Offline";
  }
  return "";
}

void panel_frame(vesk_ui::DrawContext& ctx, Rect area) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rect(area, c.raised);
  ctx.painter.line({area.x0 + 0.5, area.y0}, {area.x0 + 0.5, area.y1}, 1, c.hairline_on(c.raised));
}

// A message as the thread shows it; answers its height.
double draw_thread_message(vesk_ui::DrawContext& ctx, const ChatModel& model, const Message& m,
                           double x, double y, double width) {
  const auto& c = ctx.theme.colors;
  const auto name = ctx.text.draw_text_weighted(ctx.painter, display_name(model, m.author), {x, y},
                                                14, 2, c.text, width);
  const auto body = ctx.text.draw_text(ctx.painter, m.text, {x, y + name.h + 4}, 14, c.text, width);
  return name.h + 4 + body.h + 14;
}

}  // namespace

void draw_people_panel(vesk_ui::DrawContext& ctx, Hits& /*hits*/, const PeopleModel& m) {
  const auto& c = ctx.theme.colors;
  panel_frame(ctx, m.area);
  vesk_ui::Painter::Saver saver(ctx.painter);
  ctx.painter.clip_rect(m.area);
  const double x = m.area.x0 + 20;
  double y = m.area.y0 + 20;
  ctx.text.draw_text_weighted(ctx.painter, "People", {x, y}, 16, 2, c.text);
  y += 36;
  for (const auto& p : m.model.people) {
    if (y + 44 > m.area.y1) break;
    const vesk_ui::Point center{x + 16, y + 16};
    ctx.painter.fill_circle(center, 16, c.lift(c.raised, 0.12));
    const auto isz = ctx.text.measure_weighted(p.initials, 12, 2);
    ctx.text.draw_text_weighted(ctx.painter, p.initials,
                                {center.x - isz.w / 2, center.y - isz.h / 2}, 12, 2, c.text);
    const auto dot = p.status == PersonStatus::Online    ? c.success
                     : p.status == PersonStatus::Offline ? c.text_dim
                                                         : c.warning;
    ctx.painter.fill_circle({center.x + 11, center.y + 11}, 5, dot);
    const std::string name = p.agent ? p.name + "  · agent" : p.name;
    ctx.text.draw_text_ellipsized(ctx.painter, name, {x + 44, y}, 14, 1, c.text,
                                  m.area.x1 - x - 64);
    ctx.text.draw_text(ctx.painter, status_text(p.status), {x + 44, y + 18}, 12, c.text_dim);
    y += 46;
  }
}

void draw_thread_panel(vesk_ui::DrawContext& ctx, Hits& hits, const ThreadModel& m) {
  const auto& c = ctx.theme.colors;
  panel_frame(ctx, m.area);
  const double x = m.area.x0 + 20;
  const double width = m.area.width() - 40;
  ctx.text.draw_text_weighted(ctx.painter, "Thread", {x, m.area.y0 + 20}, 16, 2, c.text);
  const Rect close = Rect::from_xywh(m.area.x1 - 48, m.area.y0 + 12, 36, 36);
  if (hits.is_hovered(cc::CloseThread{}))
    ctx.painter.fill_rounded_rect(close, 8, c.lift(c.raised, 0.08));
  ctx.text.draw_text(ctx.painter, "✕", {close.x0 + 11, close.y0 + 8}, 15, c.text_dim);
  hits.add(close, cc::CloseThread{});

  const double composer_h = composer_height(m.composer);
  const Rect body{m.area.x0, m.area.y0 + 60, m.area.x1, m.area.y1 - composer_h};
  {
    vesk_ui::Painter::Saver saver(ctx.painter);
    ctx.painter.clip_rect(body);
    double y = body.y0 + 8;
    if (const Message* root = m.model.message(m.root)) {
      y += draw_thread_message(ctx, m.model, *root, x, y, width);
      ctx.painter.line({x, y - 6}, {x + width, y - 6}, 1, c.hairline_on(c.raised));
    }
    for (const auto& msg : m.model.messages) {
      if (y > body.y1) break;
      if (msg.parent && *msg.parent == m.root)
        y += draw_thread_message(ctx, m.model, msg, x, y, width);
    }
  }
  draw_composer(ctx, hits,
                {Rect{m.area.x0, m.area.y1 - composer_h, m.area.x1, m.area.y1}, m.composer, true,
                 m.composer_active, true});
}

}  // namespace chat::views
