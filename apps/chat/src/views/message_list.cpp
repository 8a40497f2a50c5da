#include "views/message_list.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kSide = 20;
constexpr double kAvatar = 36;
constexpr double kTextSize = 14.5;
constexpr double kAuthorLine = 22;
constexpr double kRepliesLine = 24;
constexpr double kGap = 14;

double text_width(double list_width) {
  return std::max(40.0, list_width - 2 * kSide - kAvatar - 12);
}

}  // namespace

void ScrollState::scroll_by(double dy) {
  offset = std::max(0.0, offset + dy);
  stick = offset <= 0;
}

double EntryHeights::height(vesk_ui::TextRenderer& text, const Message& m, double width,
                            std::size_t replies) {
  const std::size_t hash = std::hash<std::string>{}(m.text);
  auto& e = entries_[m.id];
  if (e.height > 0 && e.width == width && e.fingerprint == text.fingerprint() &&
      e.text_hash == hash && e.replies == replies) {
    return e.height;
  }
  ++measured_;
  const double body = m.text.empty() ? 0 : text.measure(m.text, kTextSize, text_width(width)).h;
  e = Entry{width, text.fingerprint(), hash, replies,
            kAuthorLine + body + (replies > 0 ? kRepliesLine : 0) + kGap};
  return e.height;
}

void draw_message_list(vesk_ui::DrawContext& ctx, Hits& hits, const MessageListModel& m,
                       ScrollState& scroll, EntryHeights& heights) {
  const auto& c = ctx.theme.colors;
  const Rect area = m.area;
  if (area.is_empty()) return;

  if (m.open_channel.empty()) {
    ctx.text.draw_text(ctx.painter, "No conversation is open.", {area.x0 + kSide, area.y0 + 24}, 15,
                       c.text_dim, area.width() - 2 * kSide);
    return;
  }

  // Top-level messages are the list; replies show as a count under their root.
  std::vector<const Message*> top;
  std::map<std::string_view, std::size_t> replies;
  for (const auto& msg : m.model.messages) {
    if (msg.is_top_level())
      top.push_back(&msg);
    else
      ++replies[*msg.parent];
  }
  auto replies_of = [&](const Message& msg) {
    auto it = replies.find(msg.id);
    return it == replies.end() ? std::size_t{0} : it->second;
  };

  if (top.empty()) {
    const Channel* ch = m.model.channel(m.open_channel);
    const std::string name = ch ? ch->name : std::string(m.open_channel);
    ctx.text.draw_text(ctx.painter, "No messages in #" + name + " yet. Say hello!",
                       {area.x0 + kSide, area.y1 - 48}, 15, c.text_dim, area.width() - 2 * kSide);
    return;
  }

  const double width = area.width();
  // A revealed message is brought a third of the way down from the top.
  if (scroll.pending_target) {
    double below = 0;
    for (std::size_t i = top.size(); i-- > 0;) {
      const double h = heights.height(ctx.text, *top[i], width, replies_of(*top[i]));
      below += h;
      if (top[i]->id == *scroll.pending_target) {
        scroll.offset = std::max(0.0, below - area.height() * 2 / 3);
        scroll.stick = scroll.offset <= 0;
        break;
      }
    }
    scroll.pending_target.reset();
  }
  if (scroll.stick) scroll.offset = 0;

  // Walk up from the newest message to the first one above the area. When
  // the oldest message ends below the top, the list was scrolled too far.
  struct Placed {
    const Message* msg;
    double y;
    double h;
  };
  std::vector<Placed> placed;
  auto place = [&] {
    placed.clear();
    double bottom = area.y1 + scroll.offset;
    for (std::size_t i = top.size(); i-- > 0 && bottom > area.y0;) {
      const double h = heights.height(ctx.text, *top[i], width, replies_of(*top[i]));
      if (bottom - h < area.y1) placed.push_back({top[i], bottom - h, h});
      bottom -= h;
    }
    return bottom;
  };
  const double top_edge = place() - 8;
  if (top_edge > area.y0 && scroll.offset > 0) {
    scroll.offset = std::max(0.0, scroll.offset - (top_edge - area.y0));
    scroll.stick = scroll.offset <= 0;
    place();
  }

  vesk_ui::Painter::Saver saver(ctx.painter);
  ctx.painter.clip_rect(area);
  for (const auto& p : placed) {
    const Message& msg = *p.msg;
    const Rect entry = Rect::from_xywh(area.x0, p.y, width, p.h);
    if (msg.id == m.edit_target) ctx.painter.fill_rect(entry, c.lift(c.base, 0.05));
    const double x = area.x0 + kSide;
    const Person* author = m.model.person(msg.author);
    ctx.painter.fill_circle({x + kAvatar / 2, p.y + 4 + kAvatar / 2}, kAvatar / 2,
                            c.lift(c.raised, 0.12));
    const std::string initials = author ? author->initials : std::string("?");
    const auto isz = ctx.text.measure_weighted(initials, 13, 2);
    ctx.text.draw_text_weighted(ctx.painter, initials,
                                {x + (kAvatar - isz.w) / 2, p.y + 4 + (kAvatar - isz.h) / 2}, 13, 2,
                                c.text);
    const double tx = x + kAvatar + 12;
    const double tw = text_width(width);
    const auto name = display_name(m.model, msg.author);
    const auto nsize =
        ctx.text.draw_text_weighted(ctx.painter, name, {tx, p.y}, 14.5, 2, c.text, tw);
    if (msg.edited)
      ctx.text.draw_text(ctx.painter, "(edited)", {tx + nsize.w + 8, p.y + 2}, 12, c.text_dim);
    ctx.text.draw_text(ctx.painter, msg.text, {tx, p.y + kAuthorLine}, kTextSize, c.text, tw);
    hits.add(entry, cc::MessageMenu{msg.id});
    if (const auto n = replies_of(msg); n > 0) {
      const std::string label = n == 1 ? "1 reply" : std::to_string(n) + " replies";
      const auto lsize = ctx.text.measure_weighted(label, 13, 1);
      const Rect link = Rect::from_xywh(tx - 4, p.y + p.h - kGap - kRepliesLine + 2, lsize.w + 8,
                                        kRepliesLine - 4);
      if (hits.is_hovered(cc::OpenThread{msg.id}))
        ctx.painter.fill_rounded_rect(link, 6, c.lift(c.base, 0.08));
      ctx.text.draw_text_weighted(ctx.painter, label, {link.x0 + 4, link.y0 + 2}, 13, 1, c.accent);
      hits.add(link, cc::OpenThread{msg.id});
    }
  }

  if (!scroll.stick) {
    const std::string label = "Jump to latest ↓";
    const auto size = ctx.text.measure_weighted(label, 13, 1);
    const Rect pill = Rect::from_xywh(area.x1 - size.w - 44, area.y1 - 44, size.w + 24, 32);
    ctx.painter.fill_rounded_rect(pill, 16, c.accent);
    ctx.text.draw_text_weighted(ctx.painter, label, {pill.x0 + 12, pill.y0 + 7}, 13, 1,
                                c.on_accent);
    hits.add(pill, cc::JumpToLatest{});
  }
}

}  // namespace chat::views
