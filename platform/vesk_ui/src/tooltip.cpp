/*
 * Delays hover tooltips, then sizes and draws their bubble. TooltipHost holds the candidate under
 * the pointer and when it appeared: on_pointer restarts the timer whenever the candidate changes,
 * and tick makes the pending candidate the shown one once delay_ has passed. bubble_rect places
 * the bubble below the target, flips it above when it would run off the window bottom, and clamps
 * it with a 4-point margin; draw_hover_tooltip paints shadow, bubble and label.
 */
#include "vesk_ui/tooltip.hpp"

#include <algorithm>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"

namespace vesk_ui {

bool TooltipHost::on_pointer(std::optional<TooltipCandidate> candidate, Instant now) {
  // The same candidate keeps its timer; the return value is true only if a shown tooltip was
  // hidden.
  if (candidate == pending_) return false;
  const bool was_shown = shown_.has_value();
  pending_ = std::move(candidate);
  since_ = now;
  shown_.reset();
  return was_shown;
}

bool TooltipHost::tick(Instant now) {
  // Returns true once, on the tick that shows the tooltip.
  if (!pending_ || shown_ || Millis(now - since_) < delay_) return false;
  shown_ = pending_;
  return true;
}

namespace tooltip {
namespace {
constexpr double kFont = 12;
constexpr double kPadX = 8;
constexpr double kPadY = 5;
constexpr double kGap = 6;
}  // namespace

Rect bubble_rect(TextRenderer& text, const TooltipCandidate& c, Rect window) {
  const Size s = text.measure(c.label, kFont);
  const double w = s.w + 2 * kPadX;
  const double h = s.h + 2 * kPadY;
  double x = c.rect.center().x - w / 2;
  double y = c.rect.y1 + kGap;
  // Example: target bottom 100, height 26, window bottom 120: 106 + 26 exceeds 116, so the bubble
  // goes above the target.
  if (y + h > window.y1 - 4) y = c.rect.y0 - kGap - h;
  x = std::max(window.x0 + 4, std::min(x, window.x1 - 4 - w));
  y = std::max(window.y0 + 4, y);
  return Rect::from_xywh(x, y, w, h);
}

void draw_hover_tooltip(Painter& painter, TextRenderer& text, const Theme& theme,
                        const TooltipCandidate& c, Rect window) {
  if (c.label.empty()) return;
  const Colors& colors = theme.colors;
  const Rect b = bubble_rect(text, c, window);
  // The shadow is the bubble shifted 1.5 points down; dark themes use a nearly opaque base color
  // for the bubble.
  painter.fill_rounded_rect(b.translated(0, 1.5), theme.radius_small,
                            colors.shadow.scale_alpha(0.6));
  const Color bubble = colors.dark ? colors.base.with_alpha(0.96) : colors.floating;
  painter.fill_rounded_rect(b, theme.radius_small, bubble);
  text.draw_text(painter, c.label, {b.x0 + kPadX, b.y0 + kPadY}, kFont,
                 theme.on_surface(bubble.with_alpha(1)));
}

void draw_hover_tooltip(DrawContext& ctx, const TooltipCandidate& c, Rect window) {
  draw_hover_tooltip(ctx.painter, ctx.text, ctx.theme, c, window);
}

}  // namespace tooltip
}  // namespace vesk_ui
