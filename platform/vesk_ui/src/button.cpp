/*
 * Paints push buttons. ButtonStyle::from derives colours and radius from the theme, measure gives
 * a label's natural width, and paint draws the rounded fill and a centred, ellipsized label for a
 * kind, hover and disabled state. The DrawContext overload rebuilds the style on each call.
 */
#include "vesk_ui/button.hpp"

#include <algorithm>

#include "vesk_ui/color.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"

namespace vesk_ui {

ButtonStyle ButtonStyle::from(const Theme& theme) {
  const Colors& c = theme.colors;
  ButtonStyle s;
  s.corner_radius = theme.radius_small + 3;
  s.normal = c.lift(c.overlay, 0.04);
  s.hovered = c.lift(c.overlay, 0.10);
  s.active = c.accent;
  s.danger = c.danger;
  s.text = c.text;
  s.on_accent = c.on_accent;
  s.on_danger = c.on_danger;
  return s;
}

double Button::measure(TextRenderer& text, std::string_view label, const ButtonStyle& style) {
  return text.measure(label, style.font_size).w + 2 * style.padding_x;
}

void Button::paint(Painter& painter, TextRenderer& text, Rect rect, std::string_view label,
                   State state, const ButtonStyle& style) {
  if (rect.is_empty()) return;
  Color fill = style.normal;
  Color fg = style.text;
  if (state.kind == Kind::Active) {
    fill = style.active;
    fg = style.on_accent;
  } else if (state.kind == Kind::Danger) {
    fill = style.danger;
    fg = style.on_danger;
  }
  // Hover is ignored on disabled buttons; a normal button takes the hovered colour, an Active or
  // Danger one is mixed 12% toward white, keeping its alpha.
  if (state.hovered && !state.disabled) {
    fill =
        state.kind == Kind::Normal ? style.hovered : color::mix(fill, Color{1, 1, 1, fill.a}, 0.12);
  }
  // Fill and label go into one layer composited at 45%, so they fade together.
  if (state.disabled) painter.push_layer();
  painter.fill_rounded_rect(rect, style.corner_radius, fill);
  const int weight = state.kind == Kind::Normal ? 0 : 2;
  // The label gets the width less 4 px a side, at least 1; e.g. in a 100 px button a 60 px label
  // starts at x0 + 4 + (92 - 60) / 2 = x0 + 20.
  const double room = std::max(1.0, rect.width() - 8);
  const Size s = text.measure_ellipsized(label, style.font_size, weight, room);
  const Point at{rect.x0 + 4 + (room - s.w) / 2,
                 rect.y0 + (rect.height() - text.line_height(style.font_size)) / 2};
  text.draw_text_ellipsized(painter, label, at, style.font_size, weight, fg, room);
  if (state.disabled) painter.pop_layer(0.45);
}

void Button::paint(DrawContext& ctx, Rect rect, std::string_view label, State state) {
  paint(ctx.painter, ctx.text, rect, label, state, ButtonStyle::from(ctx.theme));
}

}  // namespace vesk_ui
