/*
 * Lays out and draws the message list inside its area. draw_message_list first adjusts the
 * ScrollState offset for messages that arrived below the view and for a message to reveal. It then
 * walks up from the newest entry, taking each height from EntryHeights, whose cache is keyed by
 * message id and checked against width, the renderer's fingerprint and the shape_of hash. Once the
 * walk reaches the oldest entry, the content height is known and bounds the offset, and short
 * content is laid out from the top. Entries are drawn oldest first with their day rules, and the
 * jump pill is drawn whenever the list no longer sticks to the newest end.
 */
#include "views/message_list.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

// Folds `v` into `seed` with shifts and an added constant, so the order in which values are mixed
// changes the result.
void mix_hash(std::size_t& seed, std::size_t v) {
  seed ^= v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

// Everything a card's height depends on besides width and fonts.
std::size_t shape_of(const Message& m, const CardPlacement& place, double extra,
                     const vesk_ui::Theme& theme) {
  // Starts from the text's hash and mixes in mention spans, flags, attachment name and kind, media
  // size, grouping, thread presence, the extra room and the line gap. Only whether there are
  // reactions counts, not how many; width and fingerprint are checked apart in the cache entry.
  std::size_t h = std::hash<std::string>{}(m.text);
  mix_hash(h, m.mentions.size());
  // Each span folds to one value: start 4 and length 6 give 4*131+6 = 530.
  for (const auto& mention : m.mentions) mix_hash(h, mention.start * 131 + mention.len);
  mix_hash(h, m.edited);
  mix_hash(h, !m.reactions.empty());
  mix_hash(h, m.work.has_value());
  if (m.attachment)
    mix_hash(h, std::hash<std::string>{}(m.attachment->name()) ^ m.attachment->value.index());
  if (const auto* i = m.attachment ? m.attachment->get_if<Attachment::Image>() : nullptr)
    mix_hash(h, (std::size_t{i->w} << 32) | i->h);
  if (const auto* v = m.attachment ? m.attachment->get_if<Attachment::Video>() : nullptr)
    mix_hash(h, (std::size_t{v->w} << 32) | v->h);
  mix_hash(h, place.starts_group);
  mix_hash(h, place.thread.count > 0);
  // Both values are truncated to whole numbers; the line gap is scaled by 64 first so that
  // fractional gaps still differ.
  mix_hash(h, static_cast<std::size_t>(extra));
  mix_hash(h, static_cast<std::size_t>(theme.line_gap * 64));
  return h;
}

// A centred label between two hairlines.
void day_rule(vesk_ui::DrawContext& ctx, Rect band, std::string_view label) {
  const auto& c = ctx.theme.colors;
  const auto ls = ctx.text.measure_weighted(label, 11.5, 1);
  const double cx = (band.x0 + band.x1) / 2;
  const double cy = (band.y0 + band.y1) / 2;
  const auto line = c.hairline_on(c.base);
  // The hairlines run from the side margin to 12 short of the label: in a band 0..800 with a label
  // 60 wide, the left line ends at 400-30-12 = 358 and the right starts at 442.
  ctx.painter.line({band.x0 + kCardSide, cy}, {cx - ls.w / 2 - 12, cy}, 1, line);
  ctx.painter.line({cx + ls.w / 2 + 12, cy}, {band.x1 - kCardSide, cy}, 1, line);
  ctx.text.draw_text_weighted(ctx.painter, label, {cx - ls.w / 2, cy - ls.h / 2}, 11.5, 1,
                              c.text_dim);
}

void draw_empty_channel(vesk_ui::DrawContext& ctx, const MessageListModel& m, double top) {
  const auto& c = ctx.theme.colors;
  const double x = m.area.x0 + kCardSide + 8;
  const double w = m.area.width() - 2 * (kCardSide + 8);
  double y = top + 12;
  // Each line moves `y` down by the height actually drawn plus a gap, so a wrapped title pushes
  // the sentence below it.
  y += ctx.text.draw_text_weighted(ctx.painter, "#", {x, y}, 30, 2, c.text_dim).h + 4;
  const std::string title = "#" + m.channel->name;
  y += ctx.text.draw_text_weighted(ctx.painter, title, {x, y}, 20, 3, c.text, w).h + 6;
  // Only a writer is invited to post; a reader is told the channel is empty.
  const std::string line =
      m.can_write ? "This is the start of " + title + ". Write the first message to begin."
                  : "There are no messages in " + title + " yet.";
  ctx.text.draw_text(ctx.painter, line, {x, y}, 13, c.text_dim, w);
}

void draw_jump_pill(vesk_ui::DrawContext& ctx, Hits& hits, Rect area) {
  const auto& c = ctx.theme.colors;
  // The pill grows with the UI scale up to 1.35 and is never narrower than 152: a label 100 wide
  // at scale 1 gives max(128, 152) = 152 by 34, placed 16 from the right and 14 from the bottom.
  const double k = std::min(ctx.theme.effective_ui_scale(), 1.35);
  const std::string_view label = "↓ Jump to latest";
  const auto ls = ctx.text.measure_weighted(label, 12.5, 1);
  const double w = std::max(ls.w + 28 * k, 152.0);
  const double h = 34 * k;
  const Rect pill = Rect::from_xywh(area.x1 - 16 - w, area.y1 - 14 - h, w, h);
  ctx.painter.fill_rounded_rect(pill, 12, c.accent);
  ctx.text.draw_text_weighted(ctx.painter, label,
                              {pill.x0 + (w - ls.w) / 2, pill.y0 + (h - ls.h) / 2}, 12.5, 1,
                              c.on_accent);
  hits.add(pill, cc::JumpToLatest{});
}

}  // namespace

void ScrollState::scroll_by(double dy) {
  offset += dy;
  // Scrolling back towards the newest end does not set `stick` here, because draw_message_list
  // sets it from the offset every frame.
  if (dy > 0) stick = false;
}

double EntryHeights::height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme,
                            const CardContext& cc, const Message& m, double width,
                            const CardPlacement& place, double extra) {
  // The message being edited follows its editor's text: never cached.
  if (place.editing) return card_height(text, theme, cc, m, width, place) + extra;
  // An entry is reused only when it has a height and its width, fingerprint and shape all match. A
  // default entry just created by operator[] has height 0, so it is always measured.
  const std::size_t shape = shape_of(m, place, extra, theme);
  auto& e = entries_[m.id];
  if (e.height > 0 && e.width == width && e.fingerprint == text.fingerprint() && e.shape == shape)
    return e.height;
  ++measured_;
  e = Entry{width, text.fingerprint(), shape,
            card_height(text, theme, cc, m, width, place) + extra};
  return e.height;
}

void draw_message_list(vesk_ui::DrawContext& ctx, Hits& hits, const MessageListModel& m,
                       ScrollState& scroll, EntryHeights& heights) {
  const auto& c = ctx.theme.colors;
  const Rect area = m.area;
  // An empty area draws nothing and leaves the scroll state untouched.
  if (area.is_empty()) return;
  vesk_ui::Painter::Saver saver(ctx.painter);
  ctx.painter.clip_rect(area);

  if (!m.channel) {
    ctx.text.draw_text(ctx.painter, "No conversation is open.", {area.x0 + kCardSide, area.y0 + 24},
                       15, c.text_dim, area.width() - 2 * kCardSide);
    return;
  }

  const MessageSource& src = m.messages;
  const std::size_t n = src.size();
  if (n == 0) {
    // An empty channel forgets its scroll state, then shows the Today rule with the channel's
    // introduction below it.
    scroll.reset();
    day_rule(ctx, Rect{area.x0, area.y0, area.x1, area.y0 + kDayLabelHeight}, "Today");
    draw_empty_channel(ctx, m, area.y0 + kDayLabelHeight);
    return;
  }

  const double width = area.width();
  auto day_break = [&](std::size_t i) {
    // A separator appears only when separators are enabled and two neighbouring messages fall on
    // different UTC days; the oldest message's label is drawn separately.
    return m.day_separators && i > 0 && day_of(src.at(i - 1).ts) != day_of(src.at(i).ts);
  };
  auto placement = [&](std::size_t i) {
    CardPlacement place;
    const Message& msg = src.at(i);
    // A new day always starts a new group, even for the same author.
    place.starts_group = i == 0 || day_break(i) || !continues_group(src.at(i - 1), msg);
    // An empty edit target matches no message.
    place.editing = !m.edit_target.empty() && msg.id == m.edit_target;
    place.thread = src.thread(i);
    return place;
  };
  auto height_of = [&](std::size_t i) {
    // A separator's band is passed as `extra`, so it is part of the entry's cached height and of
    // its shape.
    return heights.height(ctx.text, ctx.theme, m.cards, src.at(i), width, placement(i),
                          day_break(i) ? kDayLabelHeight : 0);
  };

  // 1. New messages below the ones in view keep those where they are.
  if (!scroll.stick && !scroll.pending_target && !scroll.previous_newest.empty()) {
    if (const auto last = src.find(scroll.previous_newest)) {
      // Growing the offset by the new entries' heights keeps the viewed messages still: offset 200
      // with new entries of 60 and 40 becomes 300. If the previous newest message is gone, nothing
      // is added.
      for (std::size_t i = *last + 1; i < n; ++i) scroll.offset += height_of(i);
    }
  }

  // 3. A revealed message comes to the middle of the list.
  if (scroll.pending_target) {
    if (const auto target = src.find(*scroll.pending_target)) {
      double below = 0;
      for (std::size_t i = n - 1; i > *target; --i) below += height_of(i);
      // The target's centre meets the area's centre: 500 below it, a target 80 tall and an area
      // 600 high give 500 + 40 - 300 = 240.
      scroll.offset = below + height_of(*target) / 2 - area.height() / 2;
    }
    // The request is dropped even when the message is not in the source.
    scroll.pending_target.reset();
  }
  // This clamp catches a target near the newest end, whose offset came out negative.
  scroll.offset = std::max(0.0, scroll.offset);

  // Walk up from the newest entry until the list's top; reaching the oldest
  // tells the whole content height, which bounds the offset (4).
  struct Placed {
    std::size_t index;
    double y;
    double h;
  };
  std::vector<Placed> placed;
  std::optional<double> content;  // known once the walk reached the oldest entry
  auto place = [&] {
    placed.clear();
    content.reset();
    // A positive offset pushes the newest entries below the bottom edge.
    double bottom = area.y1 + scroll.offset;
    double sum = 0;
    std::size_t i = n;
    while (i-- > 0) {
      const double h = height_of(i);
      // Entries wholly below the area are measured but not placed; an entry straddling either edge
      // is placed.
      if (bottom - h < area.y1) placed.push_back({i, bottom - h, h});
      bottom -= h;
      sum += h;
      // The walk stops once an entry reaches the top, except at the oldest, so `content` stays
      // empty whenever older entries remain unmeasured.
      if (bottom <= area.y0 && i > 0) return;
    }
    // The content includes the room for the day label above the oldest entry.
    content = sum + kDayLabelHeight;
  };
  place();
  // 2. Short content hangs from the top; tall content rests on the bottom.
  bool from_top = false;
  if (content) {
    if (*content <= area.height()) {
      // Content that fits has nothing to scroll, so the offset returns to 0 and the walk is redone
      // with it.
      if (scroll.offset != 0) {
        scroll.offset = 0;
        place();
      }
      from_top = true;
    } else if (scroll.offset > *content - area.height()) {
      // The offset stops where the content's top meets the area's top: content 1000 in an area 600
      // high allows at most 400.
      scroll.offset = *content - area.height();
      place();
    }
  }
  if (from_top) {
    double y = area.y0 + kDayLabelHeight;
    // With offset 0 the walk placed the entries newest first; reversed, they are stacked downward
    // from just below the day label.
    std::reverse(placed.begin(), placed.end());
    for (auto& p : placed) {
      p.y = y;
      y += p.h;
    }
  }
  // 5. Sticking follows the offset; remember what the next frame compares.
  scroll.stick = scroll.offset <= 0.5;
  scroll.previous_newest = src.at(n - 1).id;
  // The height is stored only when the walk measured every entry.
  if (content) scroll.previous_content_height = *content;

  // The day label above the oldest message, when it is in view.
  if (content) {
    for (const auto& p : placed) {
      // The oldest entry's label goes in the band just above it, only when the walk reached that
      // entry and its top lies below the area's top.
      if (p.index != 0 || p.y <= area.y0) continue;
      day_rule(ctx, Rect{area.x0, p.y - kDayLabelHeight, area.x1, p.y},
               day_label(src.at(0).ts, m.day_reference));
    }
  }

  // Older first, so that regions follow the reading order.
  std::sort(placed.begin(), placed.end(),
            [](const Placed& a, const Placed& b) { return a.index < b.index; });
  for (const auto& p : placed) {
    Rect entry = Rect::from_xywh(area.x0, p.y, width, p.h);
    // The separator takes the top of the entry's slot, matching the `extra` its height included,
    // and the card gets the rest.
    if (day_break(p.index)) {
      day_rule(ctx, Rect{area.x0, entry.y0, area.x1, entry.y0 + kDayLabelHeight},
               day_label(src.at(p.index).ts, m.day_reference));
      entry.y0 += kDayLabelHeight;
    }
    draw_message_card(ctx, hits, m.cards, src.at(p.index), entry, placement(p.index));
  }

  // Drawn last, so it lies over the cards.
  if (!scroll.stick) draw_jump_pill(ctx, hits, area);
}

}  // namespace chat::views
