/*
 * Draws the thread panel: the shared frame, a header with the title, the channel and a close
 * control, then a clipped body with the root card, a reply count and the replies, and the composer
 * at the bottom. Cards are measured, then drawn into a Hits that is thrown away, so only the close
 * control and the composer register regions.
 */
#include "views/thread_panel.hpp"

#include "vesk_ui/painter.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "views/composer.hpp"
#include "views/right_panel.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kSide = 16;
constexpr double kHeader = 60;

// One message as the conversation's card draws it, answering its height.
// Its regions go nowhere: the thread is for reading and replying, while
// reactions, menus and edits are reached from the conversation.
double draw_card(vesk_ui::DrawContext& ctx, const CardContext& cards, const Message& m, double x0,
                 double x1, double y) {
  const CardPlacement place{true, false, {}};
  // The height is measured with the same placement used for drawing, so the returned step matches
  // what was drawn.
  const double h = card_height(ctx.text, ctx.theme, cards, m, x1 - x0, place);
  // Local and discarded, so the card's regions never reach the panel's hits.
  Hits reading_only;
  draw_message_card(ctx, reading_only, cards, m, Rect{x0, y, x1, y + h}, place);
  return h;
}

}  // namespace

void draw_thread_panel(vesk_ui::DrawContext& ctx, Hits& hits, const ThreadModel& m) {
  const auto& t = ctx.theme;
  const auto& c = t.colors;
  draw_panel_frame(ctx, m.area);
  const double x = m.area.x0 + kSide;
  const double width = m.area.width() - 2 * kSide;

  // Header: title, channel, and the way back.
  const ChatModel& model = m.cards.model;
  const Message* root = model.message(m.root);
  // A missing root gives no card and a bare "#" channel line.
  const Channel* channel = root ? model.channel(root->channel) : nullptr;
  ctx.text.draw_text_weighted(ctx.painter, "Thread", {x, m.area.y0 + 12}, 15, 2, c.text);
  ctx.text.draw_text_ellipsized(ctx.painter, "#" + (channel ? channel->name : std::string()),
                                {x, m.area.y0 + 34}, 11.5, 0, c.text_dim, width - 80);
  const std::string_view close_text = m.covers_window ? "← Back" : "✕";
  const auto close_size = ctx.text.measure(close_text, 13);
  // Right-aligned, with 10 of padding on each side of the label and a fixed height of 32.
  const Rect close =
      Rect::from_xywh(m.area.x1 - kSide - close_size.w - 20, m.area.y0 + 14, close_size.w + 20, 32);
  if (hits.is_hovered(cc::CloseThread{}))
    ctx.painter.fill_rounded_rect(close, 8, c.lift(c.raised, 0.08));
  ctx.text.draw_text(ctx.painter, close_text, {close.x0 + 10, close.y0 + (32 - close_size.h) / 2},
                     13, c.text_dim);
  hits.add(close, cc::CloseThread{});
  vesk_ui::surface::separator(ctx.painter, t, m.area.x0, m.area.x1, m.area.y0 + kHeader);

  // The composer's height is reserved at the bottom, and the body ends above it.
  const double composer_h = composer_height(m.composer);
  const Rect body{m.area.x0, m.area.y0 + kHeader, m.area.x1, m.area.y1 - composer_h};
  {
    vesk_ui::Painter::Saver saver(ctx.painter);
    ctx.painter.clip_rect(body);
    double y = body.y0 + 10;
    if (root) y += draw_card(ctx, m.cards, *root, m.area.x0, m.area.x1, y);
    std::size_t replies = 0;
    // Counts every reply in the model, including those later cut off because the body is full.
    for (const auto& msg : model.messages) replies += msg.parent && *msg.parent == m.root;
    const auto count =
        ctx.text.draw_text(ctx.painter, replies_label(replies), {x, y}, 11.5, c.text_dim);
    vesk_ui::surface::separator(ctx.painter, t, x + count.w + 10, x + width, y + count.h / 2);
    y += count.h + 6;
    for (const auto& msg : model.messages) {
      // Stops once y reaches the body's bottom; a card that starts above it is drawn and clipped.
      if (y >= body.y1) break;
      if (msg.parent && *msg.parent == m.root)
        y += draw_card(ctx, m.cards, msg, m.area.x0, m.area.x1, y);
    }
  }
  // Drawn after the body's saver has closed, so the composer is not clipped to the body.
  draw_composer(ctx, hits,
                {Rect{m.area.x0, m.area.y1 - composer_h, m.area.x1, m.area.y1}, m.composer, true,
                 m.composer_active, m.can_write});
}

}  // namespace chat::views
