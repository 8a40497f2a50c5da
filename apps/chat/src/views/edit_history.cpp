/*
 * Turns a message into history lines, measures them once into a Measured record, places the
 * floating card from that height, and draws the title and entries using the stored heights, so
 * measuring and drawing agree. The only region this code records is the window-wide Dismiss.
 */
#include "views/edit_history.hpp"

#include <algorithm>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "views/message_card.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kMargin = 8;
constexpr double kPad = 14;
constexpr double kTitleSize = 14;
constexpr double kLabelSize = 11;
constexpr double kTextSize = 13;
constexpr double kEntryGap = 10;

// Measured holds the title height, one pair of label and text heights for each history line in the
// same order, and the total card height.
struct Measured {
  double title = 0;
  std::vector<std::pair<double, double>> entries;  // label and text heights
  double height = 0;
};

Measured measure(vesk_ui::TextRenderer& text, const std::vector<HistoryLine>& lines) {
  Measured m;
  m.title = text.measure_weighted("Edit history", kTitleSize, 2).h;
  // The running height starts with the top padding, the title and one gap.
  m.height = kPad + m.title + kEntryGap;
  for (const auto& line : lines) {
    const double label = text.measure(line.label, kLabelSize).h;
    // Text is measured at the fixed history width, the same width it is drawn at. Empty text takes
    // no height.
    const double body =
        line.text.empty() ? 0 : text.measure(line.text, kTextSize, kHistoryTextWidth).h;
    m.entries.emplace_back(label, body);
    // Each entry adds a gap, its label, 2 of spacing, its text and a trailing gap. With a title 18
    // tall and one entry whose label is 14 tall and whose text is empty, the height is 42 after
    // the title, 78 after the entry, and 82 after the final step below.
    m.height += kEntryGap + label + 2 + body + kEntryGap;
  }
  // This swaps the last entry's trailing gap for the bottom padding.
  m.height += kPad - kEntryGap;
  return m;
}

}  // namespace

std::vector<HistoryLine> history_lines(const Message& message) {
  std::vector<HistoryLine> lines;
  // The current text plus one line for each history entry.
  lines.reserve(message.history.size() + 1);
  lines.push_back({"Now · " + clock_text(message.ts), message.text, true});
  // Walks the history from its last element back to its first.
  for (auto it = message.history.rbegin(); it != message.history.rend(); ++it)
    lines.push_back({"Edited · " + clock_text(it->ts), it->text, false});
  return lines;
}

// Each upper bound is floored at the lower bound, so clamp always gets lo <= hi. For a root 300
// wide, x_max = max(300 - 380 - 8, 8) = 8, so the card starts at x = 8 and runs past the right
// edge.
vesk_ui::Point history_card_origin(vesk_ui::Point anchor, double card_height, Rect root) {
  const double x_max = std::max(root.x1 - kHistoryCardWidth - kMargin, root.x0 + kMargin);
  const double y_max = std::max(root.y1 - card_height - kMargin, root.y0 + kMargin);
  return {std::clamp(anchor.x, root.x0 + kMargin, x_max),
          std::clamp(anchor.y, root.y0 + kMargin, y_max)};
}

Rect draw_edit_history(vesk_ui::DrawContext& ctx, Hits& hits, const EditHistoryModel& m) {
  const auto& t = ctx.theme;
  const auto& c = t.colors;
  // Drawn beneath the card and covering the whole root.
  hits.add(m.root, cc::Dismiss{});
  const auto lines = history_lines(m.message);
  const Measured size = measure(ctx.text, lines);
  const vesk_ui::Point o = history_card_origin(m.anchor, size.height, m.root);
  const Rect card = Rect::from_xywh(o.x, o.y, kHistoryCardWidth, size.height);
  vesk_ui::surface::shadow(ctx.painter, t, card, 14, 2);
  ctx.painter.fill_rounded_rect(card, 14, c.floating);
  vesk_ui::chrome::shell::panel_border(ctx.painter, t, card, 14);

  const double x = card.x0 + kPad;
  double y = card.y0 + kPad;
  ctx.text.draw_text_weighted(ctx.painter, "Edit history", {x, y}, kTitleSize, 2, c.text);
  y += size.title + kEntryGap;
  // The y steps here repeat those in measure; if one changes without the other, the entries no
  // longer fit the card.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Entries are separated by hairlines; the title by the first of them.
    vesk_ui::surface::separator(ctx.painter, t, card.x0 + kPad, card.x1 - kPad, y);
    y += kEntryGap;
    const auto& line = lines[i];
    ctx.text.draw_text(ctx.painter, line.label, {x, y}, kLabelSize,
                       line.current ? c.accent : c.text_dim);
    // Uses the stored heights rather than measuring again.
    y += size.entries[i].first + 2;
    if (!line.text.empty())
      ctx.text.draw_text(ctx.painter, line.text, {x, y}, kTextSize, c.text, kHistoryTextWidth);
    y += size.entries[i].second + kEntryGap;
  }
  return card;
}

}  // namespace chat::views
