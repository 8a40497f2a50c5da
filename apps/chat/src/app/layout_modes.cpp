/*
 * Turns the window width and each side panel's state into column rectangles. LayoutModes::update
 * sets the narrow and compact flags, each PanelState is given its flag through set_mode_flag, and
 * ease moves its value towards effective() once per frame, answering whether another frame is
 * needed. compute_columns then reads both panels and the modes to place the conversation, header
 * and panels, docked or as sliding overlays with a scrim.
 */
#include "app/layout_modes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace chat {

bool PanelState::effective() const {
  switch (override_choice) {
    case PanelOverride::On:
      return true;
    case PanelOverride::Off:
      return false;
    case PanelOverride::None:
      break;
  }
  // With no override a panel shows only when preferred and its mode flag is false or not yet seen,
  // so narrow or compact mode hides it until toggled.
  return preference && !mode_flag.value_or(false);
}

void PanelState::set_mode_flag(bool flag) {
  if (mode_flag == flag) return;
  const bool first = !mode_flag.has_value();
  mode_flag = flag;
  if (first) {
    value = effective() ? 1 : 0;
  } else {
    override_choice = PanelOverride::None;
  }
}

// The step is clamped to 0–0.1 s so a stalled frame cannot jump, and the first call moves nothing;
// at 60 fps (dt ≈ 0.0167) each frame closes about 21% of the remaining gap.
bool PanelState::ease(vesk_ui::Instant now) {
  double dt = 0;
  if (last_tick) {
    dt = std::chrono::duration<double>(now - *last_tick).count();
    dt = std::clamp(dt, 0.0, 0.1);
  }
  last_tick = now;
  const double target = effective() ? 1 : 0;
  value += (target - value) * (1 - std::exp(-14 * dt));
  if (std::abs(value - target) < 0.001) {
    value = target;
    return false;
  }
  return true;
}

void LayoutModes::update(double width, double ui_scale) {
  const double scale = std::isfinite(ui_scale) && ui_scale >= 1 ? ui_scale : 1;
  // For example width 1500 at scale 2 gives 750, below both thresholds: narrow and compact.
  const double effective = width / scale;
  if (!(effective >= 1)) return;
  narrow = effective < kNarrowBelow;
  compact = effective < kCompactBelow;
}

double slide_curve(double value) {
  const double v = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 1.0);
  return 1 - (1 - v) * (1 - v) * (1 - v);
}

views::Columns compute_columns(const ColumnInputs& in) {
  const auto& r = in.root;
  views::Columns c;
  c.root = r;
  c.narrow = in.modes.narrow;
  c.compact = in.modes.compact;
  const bool left_on = in.left.effective();
  const bool right_on = in.right.effective();

  const double conv_x0 = c.narrow ? r.x0 : (left_on ? r.x0 + kLeftPanelWidth : r.x0);
  const double conv_x1 = c.compact ? r.x1 : (right_on ? r.x1 - kRightPanelWidth : r.x1);
  // Taking the max keeps the rectangle from inverting when the window is narrower than the docked
  // panels.
  c.conversation = vesk_ui::Rect{conv_x0, r.y0, std::max(conv_x0, conv_x1), r.y1};
  c.header = vesk_ui::Rect{c.conversation.x0, r.y0, c.conversation.x1,
                           r.y0 + kHeaderHeight * in.header_factor};

  // Left panel: docked column, or an overlay sliding in from the left.
  c.left_overlay = c.narrow;
  if (c.narrow) {
    const double e = slide_curve(in.left.value);
    // Value 0 puts the panel a full width left of the root, value 1 flush with its edge.
    const double x = r.x0 - kLeftPanelWidth * (1 - e);
    c.left = vesk_ui::Rect::from_xywh(x, r.y0, kLeftPanelWidth, r.height());
    c.left_drawn = left_on || in.left.value > 0.001;
    c.left_scrim = in.left.value > 0.001 ? 0.55 * in.left.value : 0;
  } else {
    c.left = vesk_ui::Rect{r.x0, r.y0, r.x0 + kLeftPanelWidth, r.y1};
    c.left_drawn = left_on;
  }

  // Right panel: docked, the whole window for a thread in compact mode, or
  // an overlay sliding in from the right.
  c.right_overlay = c.compact;
  if (!c.compact) {
    c.right = vesk_ui::Rect{r.x1 - kRightPanelWidth, r.y0, r.x1, r.y1};
    c.right_drawn = right_on;
  } else {
    if (in.thread_open) {
      c.right = r;
    } else {
      const double e = slide_curve(in.right.value);
      c.right =
          vesk_ui::Rect::from_xywh(r.x1 - kRightPanelWidth * e, r.y0, kRightPanelWidth, r.height());
    }
    c.right_drawn = right_on || in.right.value > 0.001;
    c.right_scrim = in.right.value > 0.001 ? 0.55 * in.right.value : 0;
  }
  c.header_inset = (!c.narrow && left_on) ? 18 : 54;
  return c;
}

}  // namespace chat
