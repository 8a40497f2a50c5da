/*
 * Lays out one chat message as a stack of blocks: an optional author header, the body or an inline
 * editor, the edited mark, an attachment, an agent's work line, reaction chips with an add chip,
 * and a thread summary. card_height and draw_message_card walk the same blocks with the same
 * height helpers, and must stay in step. A spacing change in one block of the drawing has to be
 * repeated in card_height, or rows overlap or leave gaps. The free helpers (grouping, day labels,
 * clock text, author labels, mention filtering, chip and work-line text) work only on strings and
 * numbers. The whole entry is recorded as a MessageMenu region before its buttons, so the buttons
 * win a press.
 */
#include "views/message_card.hpp"

#include <algorithm>
#include <cstdio>

#include "actions/resources.hpp"
#include "base/overloaded.hpp"
#include "vesk_ui/color.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/presence.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Color;
using vesk_ui::Rect;

constexpr double kBodySize = 15;
constexpr double kNameSize = 14.5;
constexpr double kTimeSize = 11.5;
constexpr double kEditedSize = 11;
constexpr double kChipSize = 12.5;
constexpr double kWorkSize = 12;
constexpr std::int64_t kGroupGapSecs = 300;
constexpr std::int64_t kDaySecs = 86400;

bool is_continuation_byte(unsigned char ch) {
  // A UTF-8 continuation byte has 10 as its two top bits.
  return (ch & 0xC0) == 0x80;
}

bool on_boundary(std::string_view text, std::size_t at) {
  // The end of the text counts as a boundary. A position past the end does not.
  return at == text.size() ||
         (at < text.size() && !is_continuation_byte(static_cast<unsigned char>(text[at])));
}

// Lightens or darkens `c` towards the theme's text colour until it reads on
// `surface` with at least `ratio`.
Color readable_on(Color c, Color surface, Color text, double ratio) {
  Color out = c;
  // Starts from `c` unchanged and mixes in the text colour in steps of 10 percent, stopping at the
  // first mix that reaches `ratio`. If none does, the result is the text colour itself, reached at
  // step 10.
  for (int step = 1; step <= 10 && vesk_ui::color::contrast_ratio(out, surface) < ratio; ++step)
    out = vesk_ui::color::mix(c, text, step / 10.0);
  return out;
}

Color person_color(const Person* p) {
  // With no person, colour index 0 is used.
  return vesk_ui::presence::user_color(p ? static_cast<std::uint32_t>(p->color_idx) : 0);
}

std::vector<vesk_ui::TextSpan> mention_spans(const vesk_ui::Theme& theme, const CardContext& cc,
                                             const Message& m) {
  const auto& c = theme.colors;
  std::vector<vesk_ui::TextSpan> spans;
  // Only mentions that pass applied_mentions are styled, so the spans never overlap or split a
  // UTF-8 character.
  for (const auto& mention : applied_mentions(m.text, m.mentions)) {
    const Person* p = cc.model.person(mention.user);
    const Color base = person_color(p);
    vesk_ui::TextSpan span{mention.start, mention.start + mention.len, 2, std::nullopt,
                           std::nullopt};
    // A mention of the current user gets a background mixed 78 percent towards the base colour,
    // and its text only needs a 3:1 contrast against that background. Other mentions need 4.5:1
    // against the base.
    if (mention.user == cc.me) {
      const Color bg = vesk_ui::color::mix(base, c.base, 0.78);
      span.background = bg;
      span.color = readable_on(base, bg, c.text, 3);
    } else {
      span.color = readable_on(base, c.base, c.text, 4.5);
    }
    spans.push_back(span);
  }
  return spans;
}

double body_text_height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme,
                        const CardContext& cc, const Message& m, double width) {
  if (m.text.empty()) return 0;
  // With mentions, the body is shaped through RichTextLayout, as in the drawing, so the measured
  // height matches the drawn height.
  if (m.mentions.empty()) return text.measure(m.text, kBodySize, width).h;
  vesk_ui::RichTextLayout layout(m.text, kBodySize, theme.colors.text, mention_spans(theme, cc, m));
  layout.shape(text, width);
  return layout.height();
}

double header_height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme) {
  return text.line_height(kNameSize) + theme.line_gap;
}

double chip_row_height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme) {
  // At least 26, whatever the font's line height.
  return std::max(text.line_height(kChipSize) + 2 * theme.line_gap, 26.0);
}

double edited_line_height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme) {
  // Measured at half a point above the mark's own size, and never under 18.
  return std::max(text.line_height(kEditedSize + 0.5) + theme.line_gap, 18.0);
}

double editor_text_height(vesk_ui::TextRenderer& text, const CardContext& cc, double width) {
  const std::string_view shown = cc.editor ? std::string_view(cc.editor->text()) : "";
  // At least 19, so an empty editor still keeps one line's room.
  return std::max(shown.empty() ? 0.0 : text.measure(shown, kBodySize, width).h, 19.0);
}

double work_line_height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme) {
  return text.line_height(kWorkSize) + theme.line_gap;
}

// A button of the edit card: its label centred, its region recorded.
void edit_button(vesk_ui::DrawContext& ctx, Hits& hits, Rect r, std::string_view label,
                 const ChatControl& control, bool primary) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rounded_rect(r, 8, primary ? c.accent : c.lift(c.overlay, 0.06));
  const auto s = ctx.text.measure_weighted(label, 12, 2);
  ctx.text.draw_text_weighted(ctx.painter, label,
                              {r.x0 + (r.width() - s.w) / 2, r.y0 + (r.height() - s.h) / 2}, 12, 2,
                              primary ? c.on_accent : c.text);
  hits.add(r, control);
}

}  // namespace

double card_body_width(double entry_width) {
  // At least 40, even for a very narrow entry.
  return std::max(40.0, entry_width - kCardBodyLeft - kCardSide);
}

bool continues_group(const Message& previous, const Message& next) {
  // The gap is an absolute difference, so messages with timestamps out of order still group. A gap
  // of 300 seconds continues the group; a gap of 301 seconds starts a new one.
  const std::int64_t gap = next.ts > previous.ts ? next.ts - previous.ts : previous.ts - next.ts;
  return previous.author == next.author && gap <= kGroupGapSecs;
}

std::int64_t day_of(std::int64_t ts) {
  // Rounds down for negative times as well: ts -1 gives day -1 and ts 0 gives day 0. Plain
  // division would put -1 in day 0.
  return ts >= 0 ? ts / kDaySecs : -((-ts + kDaySecs - 1) / kDaySecs);
}

std::string day_label(std::int64_t ts, std::int64_t reference) {
  const std::int64_t days = day_of(reference) - day_of(ts);
  // Any ts on the reference day or later reads as today. A ts on day 18997 with reference day
  // 19000 gives "3 days ago".
  if (days < 1) return "Today";
  if (days == 1) return "Yesterday";
  return std::to_string(days) + " days ago";
}

std::string clock_text(std::int64_t ts) {
  // The time of day is the seconds modulo a day, with no offset applied. ts 3723 gives "01:02",
  // and ts -60 wraps to 86340, which gives "23:59". The buffer fits "HH:MM" and its terminator.
  std::int64_t secs = ts % kDaySecs;
  if (secs < 0) secs += kDaySecs;
  char out[8];
  std::snprintf(out, sizeof out, "%02d:%02d", static_cast<int>(secs / 3600),
                static_cast<int>(secs % 3600 / 60));
  return out;
}

std::string author_label(const ChatModel& model, std::string_view me, std::string_view author) {
  // An empty `me` never matches, so an empty author is not shown as the current user.
  if (!me.empty() && author == me) return "You";
  if (const Person* p = model.person(author)) {
    std::string name = trim_text(p->name);
    if (!name.empty()) return name;
  }
  // The last non-empty segment of an address-like id ("agent@host:u_ab12").
  std::string_view segment = author;
  std::string_view rest = author;
  // Splits at every '@' and ':' and keeps the last non-empty part. "agent@host:u_ab12" keeps
  // "u_ab12", and "x@" keeps "x". An empty author leaves an empty segment, which gives "Someone
  // ()".
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("@:");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty()) segment = part;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Four characters, not four bytes.
  std::size_t end = 0;
  // Each step takes one lead byte and its continuation bytes, so "u_ab12" becomes "u_ab" and
  // multi-byte characters stay whole.
  for (int n = 0; n < 4 && end < segment.size(); ++n) {
    ++end;
    while (end < segment.size() && is_continuation_byte(static_cast<unsigned char>(segment[end])))
      ++end;
  }
  return "Someone (" + std::string(segment.substr(0, end)) + ")";
}

std::vector<Mention> applied_mentions(std::string_view text, const std::vector<Mention>& mentions) {
  std::vector<Mention> sorted = mentions;
  // The stable sort keeps the input order among mentions with the same start, so the earlier one
  // given wins the overlap test below.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Mention& a, const Mention& b) { return a.start < b.start; });
  std::vector<Mention> out;
  std::size_t applied_end = 0;
  for (const auto& m : sorted) {
    // Checks the start before subtracting, so the length test cannot wrap around for a start past
    // the end.
    if (m.start > text.size() || m.len > text.size() - m.start) continue;
    const std::size_t end = m.start + m.len;
    // A mention that starts inside the last accepted one is dropped. In a 10-byte text, {start 2,
    // len 4} is kept and {start 4, len 3} is dropped, since 4 < 6.
    if (!out.empty() && m.start < applied_end) continue;
    // Both ends must fall on character boundaries, or the styled span would cut a UTF-8 character.
    if (!on_boundary(text, m.start) || !on_boundary(text, end)) continue;
    out.push_back(m);
    applied_end = end;
  }
  return out;
}

std::string reaction_chip_text(const ReactionGroup& group) {
  // The count is the number of users who reacted, separated from the emoji by two spaces.
  return group.emoji + "  " + std::to_string(group.users.size());
}

std::string replies_label(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " reply" : " replies");
}

std::string agent_work_line(const Message& m) {
  if (!m.work) return {};
  // One line for each work state. Empty fields fall back to fixed words, so a Doing state with no
  // `did` reads "⚙ Working".
  return std::visit(base::Overloaded{
                        [](const AgentWorkState::Taken&) { return std::string("⚙ Taken on"); },
                        [](const AgentWorkState::Waiting& w) {
                          return "⏳ Waiting for " + (w.app.empty() ? std::string("an app") : w.app);
                        },
                        [](const AgentWorkState::Doing& d) {
                          std::string s = "⚙ " + (d.did.empty() ? std::string("Working") : d.did);
                          if (!d.about.empty()) s += " · " + d.about;
                          return s;
                        },
                        [](const AgentWorkState::Done& d) {
                          return "✓ " + (d.did.empty() ? std::string("Done") : d.did);
                        },
                        [](const AgentWorkState::Refused&) { return std::string("✕ Refused"); },
                    },
                    m.work->state.value);
}

double card_height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme, const CardContext& cc,
                   const Message& m, double entry_width, const CardPlacement& place) {
  // The height follows the drawing block by block. A group start adds the header plus 14 (10 above
  // it, 4 below), and a continuation adds 3.
  const double s = theme.effective_ui_scale();
  const double width = card_body_width(entry_width);
  double h = place.starts_group ? header_height(text, theme) + 14 : 3;
  if (place.editing) {
    // The editor's text, 16 of field padding, and a button row of 30 scaled units.
    h += editor_text_height(text, cc, width) + 16 + 30 * s;
  } else if (const double body = body_text_height(text, theme, cc, m, width); body > 0) {
    // The 2 after the body matches the step in the drawing, which is taken only when the body has
    // height.
    h += body + 2;
  }
  if (m.attachment) h += attachment_height(*m.attachment, width, theme.ui_scale);
  if (m.work) h += work_line_height(text, theme);
  if (!m.reactions.empty()) h += chip_row_height(text, theme) + 6;
  // The edited mark is hidden while editing, as in the drawing.
  if (m.edited && !place.editing) h += edited_line_height(text, theme);
  // The thread summary does not move y in the drawing, so its 46 scaled units are counted only
  // here.
  if (place.thread.count > 0) h += 46 * s;
  // The final 4 is the bottom padding.
  return h + 4;
}

void draw_person_badge(vesk_ui::DrawContext& ctx, const Person* person, vesk_ui::Point centre,
                       double radius) {
  const Color fill = person_color(person);
  ctx.painter.fill_circle(centre, radius, fill);
  // "?" is shown when there is no person or the person has no initials.
  const std::string initials = person && !person->initials.empty() ? person->initials : "?";
  // The initials are 72 percent of the radius in size, never under 8, and are centred on the badge
  // in a colour chosen for the fill.
  const double size = std::max(8.0, radius * 0.72);
  const auto is = ctx.text.measure_weighted(initials, size, 2);
  ctx.text.draw_text_weighted(ctx.painter, initials, {centre.x - is.w / 2, centre.y - is.h / 2},
                              size, 2, ctx.theme.on_surface(fill));
}

void draw_message_card(vesk_ui::DrawContext& ctx, Hits& hits, const CardContext& cc,
                       const Message& m, vesk_ui::Rect entry, const CardPlacement& place) {
  const auto& c = ctx.theme.colors;
  auto& text = ctx.text;
  const double s = ctx.theme.effective_ui_scale();
  const double width = card_body_width(entry.width());
  const double bx = entry.x0 + kCardBodyLeft;
  double y = entry.y0;

  // The editing background takes precedence over the hover background.
  if (place.editing)
    ctx.painter.fill_rect(entry, c.lift(c.base, 0.03));
  else if (hits.is_hovered(cc::MessageMenu{m.id}))
    ctx.painter.fill_rect(entry, c.lift(c.base, 0.02));
  // Recorded before any of the card's buttons, so those buttons lie above it in Hits.
  hits.add(entry, cc::MessageMenu{m.id});

  // 1-3. The author's header: badge, name in their colour, time.
  if (place.starts_group) {
    const Person* author = cc.model.person(m.author);
    y += 10;
    // The badge's centre is 2 above the middle of an avatar-sized box starting at y.
    draw_person_badge(ctx, author,
                      {entry.x0 + kCardSide + kCardAvatar / 2, y + kCardAvatar / 2 - 2},
                      kCardAvatar / 2);
    const Color name_color =
        author ? readable_on(person_color(author), c.base, c.text, 4.5) : c.text;
    // 60 units are held back from the name for the time drawn after it.
    const auto ns = text.draw_text_ellipsized(ctx.painter, author_label(cc.model, cc.me, m.author),
                                              {bx, y}, kNameSize, 2, name_color, width - 60);
    const double line = text.line_height(kNameSize);
    // The bottom of the time's line is placed 1 above the bottom of the name's line, so the
    // smaller text sits on the name's line.
    text.draw_text(ctx.painter, clock_text(m.ts),
                   {bx + ns.w + 8, y + line - text.line_height(kTimeSize) - 1}, kTimeSize,
                   c.text_dim);
    y += header_height(text, ctx.theme) + 4;
  } else {
    y += 3;
  }

  // 4. The body, or the editor in its card.
  if (place.editing) {
    const double th = editor_text_height(text, cc, width);
    // The outlined card covers the field plus the button row (30 scaled units, less 4). The field
    // itself is the top th + 16 of it.
    const Rect card = Rect::from_xywh(bx - 8, y, width + 8, th + 16 + 30 * s - 4);
    ctx.painter.fill_rounded_rect(card, 10, c.overlay);
    ctx.painter.stroke_rounded_rect(card, 10, 1.6, c.accent);
    const Rect field = Rect::from_xywh(bx - 8, y, width + 8, th + 16);
    if (cc.editor) {
      // The placeholder and style are set on every frame before painting, because the editor is
      // not rebuilt here.
      cc.editor->set_placeholder("Edit message…");
      auto style = vesk_ui::TextInputStyle::from(ctx.theme);
      style.font_size = kBodySize;
      style.padding_x = 8;
      cc.editor->set_style(style);
      cc.editor->paint(ctx, field);
    }
    // Recorded even when no editor exists, so the area stays pressable.
    hits.add(field, cc::FocusEdit{});
    const double row = field.y1;
    const double bh = 24 * s;
    // The hint is centred in the button row as if it were 14 tall.
    text.draw_text(ctx.painter, "Enter to save · Esc to cancel", {bx, row + (bh - 14) / 2},
                   kEditedSize, c.text_dim);
    const auto save_w = text.measure_weighted("Save", 12, 2).w + 24;
    const auto cancel_w = text.measure_weighted("Cancel", 12, 2).w + 24;
    // Save sits 8 in from the card's right edge, and Cancel 6 to its left.
    const Rect save = Rect::from_xywh(card.x1 - 8 - save_w, row, save_w, bh);
    const Rect cancel = Rect::from_xywh(save.x0 - 6 - cancel_w, row, cancel_w, bh);
    edit_button(ctx, hits, save, "Save", cc::EditSave{}, true);
    edit_button(ctx, hits, cancel, "Cancel", cc::EditCancel{}, false);
    y += th + 16 + 30 * s;
  } else if (!m.text.empty()) {
    double th = 0;
    if (m.mentions.empty()) {
      th = text.draw_text(ctx.painter, m.text, {bx, y}, kBodySize, c.text, width).h;
    } else {
      vesk_ui::RichTextLayout layout(m.text, kBodySize, c.text, mention_spans(ctx.theme, cc, m));
      layout.shape(text, width);
      text.draw_rich(ctx.painter, layout, {bx, y});
      th = layout.height();
    }
    // Taken only when the body has height, matching the body > 0 test in card_height.
    if (th > 0) y += th + 2;
  }

  // 5. The edited mark opens the edit history.
  if (m.edited && !place.editing) {
    const double lh = edited_line_height(text, ctx.theme);
    const auto es = text.measure("(edited) · view history", kEditedSize);
    const Rect mark = Rect::from_xywh(bx - 2, y, es.w + 4, lh);
    // The control carries the mark's bottom-left corner as the anchor the history card opens at.
    const ChatControl control = cc::EditHistory{m.id, {mark.x0, mark.y1}};
    text.draw_text(ctx.painter, "(edited) · view history", {bx, y + (lh - es.h) / 2}, kEditedSize,
                   hits.is_hovered(control) ? c.text : c.text_dim);
    hits.add(mark, control);
    y += lh;
  }

  // 6. The attachment.
  if (m.attachment) {
    // Drawn 2 below y, while y advances by the attachment's height alone.
    draw_attachment(ctx, cc.attachments, *m.attachment, {bx, y + 2}, width);
    y += attachment_height(*m.attachment, width, ctx.theme.ui_scale);
  }

  // An agent's work on this message.
  if (m.work) {
    const double lh = work_line_height(text, ctx.theme);
    text.draw_text_ellipsized(ctx.painter, agent_work_line(m), {bx, y + ctx.theme.line_gap / 2},
                              kWorkSize, 1, c.text_dim, width);
    y += lh;
  }

  // 7. Reactions, then the chip that adds one.
  if (!m.reactions.empty()) {
    const double rh = chip_row_height(text, ctx.theme);
    double x = bx;
    const double cy = y + 3;
    for (const auto& g : m.reactions) {
      const std::string label = reaction_chip_text(g);
      const auto ls = text.measure(label, kChipSize);
      const Rect chip = Rect::from_xywh(x, cy, ls.w + 18, rh);
      // Chips stop at the first one that would cross the body's right edge. Later reactions are
      // not drawn, and the add chip follows the last chip that was drawn.
      if (chip.x1 > bx + width) break;
      // A chip counts as mine when the current user's id is among its users.
      const bool mine = std::find(g.users.begin(), g.users.end(), cc.me) != g.users.end();
      if (mine) {
        ctx.painter.fill_rounded_rect(chip, rh / 2, c.accent);
      } else {
        ctx.painter.fill_rounded_rect(chip, rh / 2, c.overlay);
        ctx.painter.stroke_rounded_rect(chip, rh / 2, 1, c.hairline_on(c.overlay));
      }
      text.draw_text(ctx.painter, label, {chip.x0 + 9, chip.y0 + (rh - ls.h) / 2}, kChipSize,
                     mine ? c.on_accent : c.text);
      hits.add(chip, cc::Reaction{m.id, g.emoji});
      x = chip.x1 + 6;
    }
    const Rect add = Rect::from_xywh(x, cy, 34, rh);
    // The add chip passes its bottom-left corner as the anchor for the emoji picker.
    const ChatControl control = cc::AddReaction{m.id, {add.x0, add.y1}};
    ctx.painter.fill_rounded_rect(add, rh / 2,
                                  hits.is_hovered(control) ? c.lift(c.overlay, 0.08) : c.overlay);
    const auto gs = text.measure("☺", kChipSize);
    text.draw_text(ctx.painter, "☺", {add.x0 + (34 - gs.w) / 2, add.y0 + (rh - gs.h) / 2},
                   kChipSize, c.text_dim);
    hits.add(add, control);
    y += rh + 6;
  }

  // 8. The thread summary opens the thread.
  if (place.thread.count > 0) {
    const bool open = cc.open_thread == m.id;
    // The summary starts 3 below y, is at most 340 wide, and is 46 scaled units tall less 6.
    const Rect card = Rect::from_xywh(bx - 6, y + 3, std::min(width + 6, 340.0), 46 * s - 6);
    const ChatControl control = cc::OpenThread{m.id};
    if (open)
      ctx.painter.fill_rounded_rect(card, 10, c.accent);
    else
      ctx.painter.fill_rounded_rect(card, 10,
                                    hits.is_hovered(control) ? c.lift(c.overlay, 0.06) : c.overlay);
    const Color ink = open ? c.on_accent : c.text;
    const Color dim = open ? c.on_accent.scale_alpha(0.8) : c.text_dim;
    // The first badge's centre is 10 of padding plus one radius of 11 in from the card's left
    // edge.
    double x = card.x0 + 10 + 11;
    const double cy = (card.y0 + card.y1) / 2;
    for (const auto& who : place.thread.repliers) {
      draw_person_badge(ctx, cc.model.person(who), {x, cy}, 11);
      // A step of 17 with badges 22 wide makes neighbouring badges overlap.
      x += 17;
    }
    // After the loop x is 17 past the last badge's centre. This moves back 17, then forward 11 to
    // that badge's right edge, then 10 for the gap. With no repliers the text starts 25 in from
    // the card's left edge.
    x += 11 - 17 + 10;
    const std::string count = replies_label(place.thread.count);
    const auto cs = text.measure_weighted(count, 13, 2);
    text.draw_text_weighted(ctx.painter, count, {x, cy - cs.h / 2}, 13, 2, open ? ink : c.accent);
    text.draw_text_ellipsized(ctx.painter, "last reply " + clock_text(place.thread.last_ts),
                              {x + cs.w + 10, cy - text.line_height(11) / 2}, 11, 0, dim,
                              std::max(0.0, card.x1 - 10 - x - cs.w - 10));
    hits.add(card, control);
  }
}

}  // namespace chat::views
