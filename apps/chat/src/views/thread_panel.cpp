#include "views/thread_panel.hpp"

#include "vesk_ui/avatar.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/presence.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "views/composer.hpp"
#include "views/edit_history.hpp"
#include "views/right_panel.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kSide = 16;
constexpr double kAvatar = 30;
constexpr double kHeader = 60;

// One message as the thread shows it, drawn at y; answers its height. The
// card registers nothing: the thread is for reading and replying.
double draw_card(vesk_ui::DrawContext& ctx, const ChatModel& model, const Message& m, double x,
                 double y, double width) {
  const auto& c = ctx.theme.colors;
  const double s = ctx.theme.effective_ui_scale();
  const Person* author = model.person(m.author);
  vesk_ui::Avatar::draw_at(
      ctx.painter, {x, y}, kAvatar, author ? author->initials : std::string("?"),
      vesk_ui::presence::user_color(author ? static_cast<std::uint32_t>(author->color_idx) : 0));
  const double tx = x + kAvatar + 10;
  const double tw = std::max(40.0, width - kAvatar - 10);
  const auto name = ctx.text.draw_text_weighted(ctx.painter, display_name(model, m.author), {tx, y},
                                                13.5, 2, c.text, tw - 48);
  ctx.text.draw_text(ctx.painter, clock_text(m.ts), {tx + name.w + 8, y + 2}, 11, c.text_dim);
  double h = name.h + 2;
  if (!m.text.empty()) {
    h += ctx.text.draw_text(ctx.painter, m.text, {tx, y + h}, 14, c.text, tw).h + 4 * s;
  }
  if (!m.reactions.empty()) {
    double cx = tx;
    const double row = 28 * s;
    for (const auto& g : m.reactions) {
      const std::string label = g.emoji + " " + std::to_string(g.users.size());
      const auto size = ctx.text.measure(label, 11.5);
      const Rect chip = Rect::from_xywh(cx, y + h + (row - 22) / 2, size.w + 16, 22);
      if (chip.x1 > tx + tw) break;
      ctx.painter.fill_rounded_rect(chip, 11, c.lift(c.overlay, 0.35));
      ctx.text.draw_text(ctx.painter, label, {chip.x0 + 8, chip.y0 + (22 - size.h) / 2}, 11.5,
                         c.text);
      cx = chip.x1 + 5 * s;
    }
    h += row;
  }
  return std::max(h, kAvatar) + 10 * s;
}

}  // namespace

std::string reply_count_text(std::size_t replies) {
  return std::to_string(replies) + (replies == 1 ? " reply" : " replies");
}

void draw_thread_panel(vesk_ui::DrawContext& ctx, Hits& hits, const ThreadModel& m) {
  const auto& t = ctx.theme;
  const auto& c = t.colors;
  draw_panel_frame(ctx, m.area);
  const double x = m.area.x0 + kSide;
  const double width = m.area.width() - 2 * kSide;

  // Header: title, channel, and the way back.
  const Message* root = m.model.message(m.root);
  const Channel* channel = root ? m.model.channel(root->channel) : nullptr;
  ctx.text.draw_text_weighted(ctx.painter, "Thread", {x, m.area.y0 + 12}, 15, 2, c.text);
  ctx.text.draw_text_ellipsized(ctx.painter, "#" + (channel ? channel->name : std::string()),
                                {x, m.area.y0 + 34}, 11.5, 0, c.text_dim, width - 80);
  const std::string_view close_text = m.covers_window ? "← Back" : "✕";
  const auto close_size = ctx.text.measure(close_text, 13);
  const Rect close =
      Rect::from_xywh(m.area.x1 - kSide - close_size.w - 20, m.area.y0 + 14, close_size.w + 20, 32);
  if (hits.is_hovered(cc::CloseThread{}))
    ctx.painter.fill_rounded_rect(close, 8, c.lift(c.raised, 0.08));
  ctx.text.draw_text(ctx.painter, close_text, {close.x0 + 10, close.y0 + (32 - close_size.h) / 2},
                     13, c.text_dim);
  hits.add(close, cc::CloseThread{});
  vesk_ui::surface::separator(ctx.painter, t, m.area.x0, m.area.x1, m.area.y0 + kHeader);

  const double composer_h = composer_height(m.composer);
  const Rect body{m.area.x0, m.area.y0 + kHeader, m.area.x1, m.area.y1 - composer_h};
  {
    vesk_ui::Painter::Saver saver(ctx.painter);
    ctx.painter.clip_rect(body);
    double y = body.y0 + 14;
    if (root) y += draw_card(ctx, m.model, *root, x, y, width);
    std::size_t replies = 0;
    for (const auto& msg : m.model.messages) replies += msg.parent && *msg.parent == m.root;
    const auto count =
        ctx.text.draw_text(ctx.painter, reply_count_text(replies), {x, y}, 11.5, c.text_dim);
    vesk_ui::surface::separator(ctx.painter, t, x + count.w + 10, x + width, y + count.h / 2);
    y += count.h + 10;
    for (const auto& msg : m.model.messages) {
      if (y >= body.y1) break;
      if (msg.parent && *msg.parent == m.root) y += draw_card(ctx, m.model, msg, x, y, width);
    }
  }
  draw_composer(ctx, hits,
                {Rect{m.area.x0, m.area.y1 - composer_h, m.area.x1, m.area.y1}, m.composer, true,
                 m.composer_active, m.can_write});
}

}  // namespace chat::views
