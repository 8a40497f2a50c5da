/*
 * Lays out and draws the device-link card in one pass. It first measures every block (title,
 * explanation, ticket lines or input field, and status) to get the card's height. It then places
 * the card and draws the same blocks top to bottom, advancing by the same heights. The state is
 * reached by reference through the model, and its text field is restyled and painted here, so
 * drawing changes it. A window-wide Dismiss region is added first, so the card's field and
 * buttons, added later, lie above it and win in Hits::hit.
 */
#include "views/device_link.hpp"

#include <algorithm>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kWidth = 440;
constexpr double kTop = 72;
constexpr double kMargin = 8;
constexpr double kPad = 18;
constexpr double kTitleSize = 15;
constexpr double kBodySize = 12.5;
constexpr double kTicketSize = 12;
constexpr double kFieldHeight = 34;
constexpr double kButtonHeight = 32;
constexpr double kButtonText = 13;
constexpr double kGap = 12;

// Both the height measurement and the drawing call this, so the text that is measured is the text
// that is drawn.
std::string_view explanation(DeviceLinkState::Mode mode) {
  return mode == DeviceLinkState::Mode::Invite
             ? "On the other device, choose \"Join with a ticket\" and paste this ticket. It works "
               "once, within ten minutes."
             : "Paste the ticket made by \"Invite a device\" on the other device. This device then "
               "keeps the same workspaces as that one.";
}

// A rounded button with a centred label; a disabled one is drawn dim and
// still recorded, so that pressing it is told nothing happens rather than
// reaching what lies under it.
void button(vesk_ui::DrawContext& ctx, Hits& hits, Rect r, std::string_view label, bool primary,
            bool enabled, const ChatControl& control) {
  const auto& c = ctx.theme.colors;
  const bool hovered = hits.is_hovered(control);
  // An enabled primary button takes the accent colour. Any other button takes the overlay colour,
  // lifted only while it is hovered and enabled, so a disabled button never shows hover.
  auto fill = primary && enabled ? c.accent : c.lift(c.overlay, hovered && enabled ? 0.08 : 0);
  ctx.painter.fill_rounded_rect(r, 8, fill);
  const auto ts = ctx.text.measure(label, kButtonText);
  // Disabled wins over primary, so a disabled primary button has dim text on the overlay colour.
  const auto ink = !enabled ? c.text_dim : primary ? c.on_accent : c.text;
  ctx.text.draw_text(ctx.painter, label,
                     {r.x0 + (r.width() - ts.w) / 2, r.y0 + (r.height() - ts.h) / 2}, kButtonText,
                     ink);
  hits.add(r, control);
}

// The label width plus 14 on each side, but never under 84. A label 34 wide gives 84; a label 70
// wide gives 98.
double button_width(vesk_ui::TextRenderer& text, std::string_view label) {
  return std::max(84.0, text.measure(label, kButtonText).w + 28);
}

}  // namespace

// An error takes precedence over everything else. In Invite mode the only other line is the copied
// notice. In Join mode, Idle and Failed both give an empty line, so a failed join shows only what
// `error` holds.
std::string DeviceLinkState::status() const {
  if (!error.empty()) return error;
  if (mode == Mode::Invite) return copied ? "Copied to the clipboard." : "";
  switch (join) {
    case Join::Joining:
      return "Joining… waiting for the inviting device to answer.";
    case Join::Joined:
      return "Joined. The workspaces arrive from the inviting device.";
    case Join::Idle:
    case Join::Failed:
      break;
  }
  return "";
}

std::vector<std::string> ticket_lines(std::string_view ticket, std::size_t per_line) {
  std::vector<std::string> lines;
  // Raised to at least 1, because a step of 0 would never move `at` forward.
  per_line = std::max<std::size_t>(per_line, 1);
  // The ticket is cut purely by position. A 20-character ticket with per_line 8 gives lines of 8,
  // 8 and 4. An empty ticket gives no lines.
  for (std::size_t at = 0; at < ticket.size(); at += per_line)
    lines.emplace_back(ticket.substr(at, per_line));
  return lines;
}

Rect draw_device_link(vesk_ui::DrawContext& ctx, Hits& hits, const DeviceLinkModel& m) {
  const auto& t = ctx.theme;
  const auto& c = t.colors;
  auto& s = m.state;
  const bool invite = s.mode == DeviceLinkState::Mode::Invite;
  // Added before everything on the card, so that the card's own regions, recorded later, are found
  // first by Hits::hit.
  hits.add(m.root, cc::Dismiss{});

  // The window width less both margins, kept between 200 and 440. A root 300 wide gives 284. A
  // root 100 wide gives 200, so the card is then wider than the window.
  const double width = std::min(kWidth, std::max(m.root.width() - 2 * kMargin, 200.0));
  const double inner = width - 2 * kPad;
  const double title_h = ctx.text.measure_weighted(s.title(), kTitleSize, 2).h;
  const double body_h = ctx.text.measure(explanation(s.mode), kBodySize, inner).h;
  // As many characters as fit a line of the box; the widest is assumed.
  const double char_w = std::max(1.0, ctx.text.measure("W", kTicketSize).w);
  // The ticket box pads its text by 10 on each side, hence the 20. With inner 404 and char_w 8
  // this gives 384 / 8 = 48 per line. A line never holds fewer than 8 characters.
  const auto per_line = static_cast<std::size_t>(std::max(8.0, (inner - 20) / char_w));
  // An error hides the ticket: in Invite mode the lines are then empty.
  const auto lines =
      invite && s.error.empty() ? ticket_lines(s.ticket, per_line) : std::vector<std::string>{};
  const double line_h = ctx.text.line_height(kTicketSize);
  // In Invite mode the box is the lines plus 10 of padding above and below, or 0 when there are no
  // lines. In Join mode it is the input field's fixed height.
  const double box_h = invite ? (lines.empty() ? 0 : lines.size() * line_h + 20) : kFieldHeight;
  const std::string status = s.status();
  const double status_h = status.empty() ? 0 : ctx.text.measure(status, kBodySize, inner).h;
  // This sum must follow the drawing steps below exactly. The status gap counts only when a status
  // is shown, and the extra 4 sits above the button row.
  const double height = kPad + title_h + 6 + body_h + kGap + box_h +
                        (status_h > 0 ? kGap + status_h : 0) + kGap + 4 + kButtonHeight + kPad;

  // The card is centred but never starts left of the margin.
  const double x0 = std::max(m.root.x0 + kMargin, m.root.x0 + (m.root.width() - width) / 2);
  // The card aims for 72 below the top, is moved up so that its bottom stays 8 above the window's
  // bottom, and never goes above the top margin. The std::max keeps clamp's upper bound at or
  // above its lower bound. With a root 300 tall and a card 260 tall, the bound is 32, so the card
  // sits at 32.
  const double y0 = std::clamp(m.root.y0 + kTop, m.root.y0 + kMargin,
                               std::max(m.root.y1 - height - kMargin, m.root.y0 + kMargin));
  const Rect card = Rect::from_xywh(x0, y0, width, height);
  vesk_ui::surface::shadow(ctx.painter, t, card, 14, 2);
  ctx.painter.fill_rounded_rect(card, 14, c.floating);
  vesk_ui::chrome::shell::panel_border(ctx.painter, t, card, 14);

  const double x = card.x0 + kPad;
  double y = card.y0 + kPad;
  ctx.text.draw_text_weighted(ctx.painter, s.title(), {x, y}, kTitleSize, 2, c.text);
  y += title_h + 6;
  ctx.text.draw_text(ctx.painter, explanation(s.mode), {x, y}, kBodySize, c.text_dim, inner);
  y += body_h + kGap;

  // One rectangle serves both modes. In Invite mode with no lines it has zero height and nothing
  // is painted.
  const Rect box{x, y, x + inner, y + box_h};
  if (invite) {
    if (!lines.empty()) {
      ctx.painter.fill_rounded_rect(box, 8, c.overlay);
      double ly = box.y0 + 10;
      for (const auto& line : lines) {
        ctx.text.draw_text(ctx.painter, line, {box.x0 + 10, ly}, kTicketSize, c.text);
        ly += line_h;
      }
    }
  } else {
    ctx.painter.fill_rounded_rect(box, 8, c.overlay);
    // A focused field gets a thicker accent stroke, so the field being typed into stands out.
    ctx.painter.stroke_rounded_rect(box, 8, s.field.focused() ? 1.6 : 1,
                                    s.field.focused() ? c.accent : c.hairline);
    auto style = vesk_ui::TextInputStyle::from(t);
    style.font_size = 13;
    // Vertical padding centres one line of 13-sized text in the field's fixed height, never less
    // than 2.
    style.padding_y = std::max(2.0, (box.height() - ctx.text.line_height(13)) / 2);
    // The style is set on every frame before painting, because the field belongs to the state and
    // is not rebuilt here.
    s.field.set_style(style);
    s.field.paint(ctx, box.inset(8, 0));
    // The region covers the whole box, padding included, so a press anywhere on the box reaches
    // the field.
    hits.add(box, cc::DeviceLink{cc::DeviceLinkPart::Ticket});
  }
  y += box_h;

  if (status_h > 0) {
    y += kGap;
    const bool bad = !s.error.empty();
    // The status colour is the danger colour for an error, the success colour for a finished join
    // or a copied ticket, and dim otherwise.
    const bool good = s.join == DeviceLinkState::Join::Joined || (invite && s.copied);
    ctx.text.draw_text(ctx.painter, status, {x, y}, kBodySize,
                       bad    ? c.danger
                       : good ? c.success
                              : c.text_dim,
                       inner);
    y += status_h;
  }

  // Buttons at the bottom right: Close last, the card's own act before it.
  const double by = card.y1 - kPad - kButtonHeight;
  const double close_w = button_width(ctx.text, "Close");
  const Rect close = Rect::from_xywh(card.x1 - kPad - close_w, by, close_w, kButtonHeight);
  const std::string_view act =
      invite ? (s.copied ? "Copied" : "Copy ticket")
             : (s.join == DeviceLinkState::Join::Joining ? "Joining…" : "Join");
  const double act_w = button_width(ctx.text, act);
  const Rect act_r = Rect::from_xywh(close.x0 - 8 - act_w, by, act_w, kButtonHeight);
  // Copy is disabled while no ticket exists. Join follows can_join, which is false while joining
  // or while the field is empty. A disabled button is still recorded as a region.
  if (invite)
    button(ctx, hits, act_r, act, true, !s.ticket.empty(),
           cc::DeviceLink{cc::DeviceLinkPart::Copy});
  else
    button(ctx, hits, act_r, act, true, s.can_join(), cc::DeviceLink{cc::DeviceLinkPart::Join});
  button(ctx, hits, close, "Close", false, true, cc::DeviceLink{cc::DeviceLinkPart::Close});
  return card;
}

}  // namespace chat::views
