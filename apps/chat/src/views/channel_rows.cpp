/*
 * Draws the sidebar's rows and registers each row's control in Hits during the same pass, so hit
 * regions follow what is drawn this frame. Channel and Inbox rows share the open highlight, the
 * hover lift and the unread pill. Each row moves its right edge left past the pill or dot, then
 * ellipsizes the name into the width that remains.
 */
#include "views/channel_rows.hpp"

#include <algorithm>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "views/message_card.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kPad = 10;

// The open row's lifted background and its accent bar.
void highlight(vesk_ui::DrawContext& ctx, Rect row) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rounded_rect(row, 8, c.lift(c.raised, 0.10));
  const double cy = (row.y0 + row.y1) / 2;
  // The accent bar is 3 wide and 20 tall, centred on the row's middle at its left edge.
  ctx.painter.fill_rounded_rect(Rect{row.x0, cy - 10, row.x0 + 3, cy + 10}, 2, c.accent);
}

}  // namespace

double draw_unread_pill(vesk_ui::DrawContext& ctx, double right, double centre_y,
                        std::uint32_t count, double size) {
  // A zero count draws nothing and answers 0, so no room is reserved for it.
  if (count == 0) return 0;
  const auto& c = ctx.theme.colors;
  const std::string text = std::to_string(count);
  const auto ts = ctx.text.measure_weighted(text, size, 2);
  // Height and width are each at least 18, so short counts still get a full rounded pill: text 7
  // by 13 gives a pill 19 wide and 18 tall with radius 9.
  const double h = std::max(ts.h + 2, 18.0);
  const double w = std::max(ts.w + 12, 18.0);
  const Rect pill{right - w, centre_y - h / 2, right, centre_y + h / 2};
  ctx.painter.fill_rounded_rect(pill, h / 2, c.accent);
  ctx.text.draw_text_weighted(ctx.painter, text, {pill.x0 + (w - ts.w) / 2, centre_y - ts.h / 2},
                              size, 2, c.on_accent);
  return w;
}

void draw_channel_row(vesk_ui::DrawContext& ctx, Hits& hits, Rect row, const Channel& ch,
                      const ChannelRowState& state) {
  const auto& c = ctx.theme.colors;
  const bool voice = ch.kind == ChannelKind::Voice;
  const ChatControl control =
      voice ? ChatControl{cc::VoiceChannel{ch.id}} : ChatControl{cc::Channel{ch.id}};
  // The hit region is the whole row as laid out, whatever the swipe shift.
  hits.add(row, control);

  // Dragged left, the row uncovers the bin it will go to.
  const double shift = std::max(state.swipe_offset, 0.0);
  // Negative offsets clamp to 0, so only a leftward drag uncovers the bin, and a shift of 1 or
  // less draws none.
  if (shift > 1) {
    const Rect revealed{row.x1 - shift, row.y0, row.x1, row.y1};
    // The bin is fully opaque once the drag reaches kSwipeDelete (88), the distance at which
    // release deletes; before that it is drawn at 0.6 alpha.
    ctx.painter.fill_rounded_rect(revealed, 8,
                                  c.danger.scale_alpha(shift >= kSwipeDelete ? 1 : 0.6));
    const auto bs = ctx.text.measure("🗑", 14);
    ctx.text.draw_text(
        ctx.painter, "🗑",
        {revealed.x0 + (revealed.width() - bs.w) / 2, row.y0 + (row.height() - bs.h) / 2}, 14,
        c.on_danger);
  }
  // Everything after this point is drawn shifted left by the drag, so the row slides over the bin
  // it reveals.
  const Rect r = row.translated(-shift, 0);
  // Voice channels never get the open highlight, only the hover lift.
  if (state.open && !voice)
    highlight(ctx, r);
  else if (hits.is_hovered(control))
    ctx.painter.fill_rounded_rect(r, 8, c.lift(c.raised, 0.05));

  const bool unread = ch.unread > 0;
  const auto ink = state.open || unread ? c.text : c.text_dim;
  const double cy = (r.y0 + r.y1) / 2;
  double right = r.x1 - kPad;
  // A call in the floating surface shows a dot of radius 4 in place of the pill and takes 14 off
  // the name's room. No pill is drawn then, even with unread messages.
  if (state.floating_call) {
    ctx.painter.fill_circle({right - 4, cy}, 4, c.success);
    right -= 14;
  } else if (unread) {
    // For example, a pill 19 wide plus the 6 gap leaves the name ending at r.x1 - 10 - 25.
    right -= draw_unread_pill(ctx, right, cy, ch.unread, 11) + 6;
  }
  const std::string_view glyph = channel_glyph(ch.kind);
  const auto gs = ctx.text.measure(glyph, 14);
  ctx.text.draw_text(ctx.painter, glyph, {r.x0 + kPad, cy - gs.h / 2}, 14, ink);
  // The name starts after the glyph's width, or 12 if the glyph is narrower, plus 6, so names line
  // up across glyphs of different widths.
  const double nx = r.x0 + kPad + std::max(gs.w, 12.0) + 6;
  const double nh = ctx.text.line_height(14);
  // Unread names use weight 2, and the width is clamped at 0 so a crowded row never passes a
  // negative width.
  ctx.text.draw_text_ellipsized(ctx.painter, ch.name, {nx, cy - nh / 2}, 14, unread ? 2 : 0, ink,
                                std::max(0.0, right - nx));
}

void draw_rename_row(vesk_ui::DrawContext& ctx, Hits& hits, Rect row, vesk_ui::TextInput& field,
                     double text_size) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rounded_rect(row, 8, c.overlay);
  ctx.painter.stroke_rounded_rect(row, 8, 1.6, c.accent);
  auto style = vesk_ui::TextInputStyle::from(ctx.theme);
  style.font_size = text_size;
  // The vertical padding centres one line of text in the row, but it never goes below 2.
  style.padding_y = std::max(2.0, (row.height() - ctx.text.line_height(text_size)) / 2);
  field.set_style(style);
  field.paint(ctx, row);
  hits.add(row, cc::FocusRename{});
}

std::string_view participant_mark(const VoiceParticipant& p) {
  if (p.muted) return "🔇";
  if (p.audio_only) return "🎧";
  return "";
}

double draw_voice_participants(vesk_ui::DrawContext& ctx, const ChatModel& model,
                               const std::vector<VoiceParticipant>& people, double x, double y,
                               double width) {
  const auto& c = ctx.theme.colors;
  double h = 0;
  for (const auto& p : people) {
    const Rect row = Rect::from_xywh(x, y + h, width, kParticipantRowHeight);
    const double cy = (row.y0 + row.y1) / 2;
    const vesk_ui::Point centre{row.x0 + 28, cy};
    const Person* person = model.person(p.user);
    // A talking participant who is not muted gets an accent ring just outside the badge of radius
    // 9.
    if (p.talking && !p.muted) ctx.painter.stroke_circle(centre, 11.5, 2, c.accent);
    // A silent participant's badge, name and mark are drawn inside this layer, which
    // pop_layer(0.6) closes at the row's end; the two calls must stay paired within each pass of
    // the loop.
    if (!p.talking) ctx.painter.push_layer();
    draw_person_badge(ctx, person, centre, 9);
    const auto ink = p.talking ? c.text : c.text_dim;
    // Falls back to the user id when the person is unknown or has an empty name.
    const std::string name = person && !person->name.empty() ? person->name : p.user;
    const std::string_view mark = participant_mark(p);
    // mark_w includes an 8 gap. The mark is drawn at row.x1 - 8 - mark_w + 8, so its right edge
    // sits 8 inside the row and the name stops 8 before the mark.
    const double mark_w = mark.empty() ? 0 : ctx.text.measure(mark, 11).w + 8;
    ctx.text.draw_text_ellipsized(ctx.painter, name,
                                  {centre.x + 16, cy - ctx.text.line_height(12) / 2}, 12, 0, ink,
                                  std::max(0.0, row.x1 - 8 - mark_w - centre.x - 16));
    if (!mark.empty())
      ctx.text.draw_text(ctx.painter, mark,
                         {row.x1 - 8 - mark_w + 8, cy - ctx.text.line_height(11) / 2}, 11, ink);
    if (!p.talking) ctx.painter.pop_layer(0.6);
    h += kParticipantRowHeight;
  }
  // The height is 24 for each participant, and 0 for an empty list.
  return h;
}

void draw_inbox_row(vesk_ui::DrawContext& ctx, Hits& hits, Rect row, const Channel& ch, bool open) {
  const auto& c = ctx.theme.colors;
  const ChatControl control = cc::Channel{ch.id};
  hits.add(row, control);
  if (open)
    highlight(ctx, row);
  else if (hits.is_hovered(control))
    ctx.painter.fill_rounded_rect(row, 8, c.lift(c.raised, 0.05));
  const bool unread = ch.unread > 0;
  const auto ink = open || unread ? c.text : c.text_dim;
  const double cy = (row.y0 + row.y1) / 2;
  double right = row.x1 - kPad;
  if (unread) right -= draw_unread_pill(ctx, right, cy, ch.unread, 11) + 6;
  const auto gs = ctx.text.measure("#", 14);
  ctx.text.draw_text(ctx.painter, "#", {row.x0 + kPad, cy - gs.h / 2}, 14, ink);
  // Unlike channel rows, the name follows the "#" by 8, with no minimum glyph width.
  const double nx = row.x0 + kPad + gs.w + 8;
  ctx.text.draw_text_ellipsized(ctx.painter, ch.name, {nx, cy - ctx.text.line_height(13.5) / 2},
                                13.5, unread ? 2 : 0, ink, std::max(0.0, right - nx));
}

}  // namespace chat::views
