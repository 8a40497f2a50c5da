#pragma once
// Button: the look of a push button. Views own the behaviour (a hit region
// and its control); paint draws one state of it, through the frame's
// Painter and TextRenderer, in colours taken from the theme.

#include <string_view>

#include "vesk_ui/color.hpp"
#include "vesk_ui/geometry.hpp"

namespace vesk_ui {

class Painter;
class TextRenderer;
struct DrawContext;
struct Theme;

struct ButtonStyle {
  double font_size = 13;  // before the theme's UI scale, like every text size
  double corner_radius = 9;
  double padding_x = 14;
  Color normal;
  Color hovered;
  Color active;
  Color danger;
  Color text;
  Color on_accent;
  Color on_danger;

  // The product's buttons in `theme`'s colours.
  static ButtonStyle from(const Theme& theme);
};

struct Button {
  enum class Kind : unsigned char { Normal, Active, Danger };
  struct State {
    Kind kind = Kind::Normal;
    bool hovered = false;
    bool disabled = false;
  };

  // The width a label needs at this style.
  static double measure(TextRenderer& text, std::string_view label, const ButtonStyle& style);
  // Fills the rounded button and centres its label (cut with an ellipsis
  // when it does not fit). Hovered lightens; disabled draws at reduced
  // opacity and ignores hover.
  static void paint(Painter& painter, TextRenderer& text, Rect rect, std::string_view label,
                    State state, const ButtonStyle& style);
  // The same in the frame's theme.
  static void paint(DrawContext& ctx, Rect rect, std::string_view label, State state);
};

}  // namespace vesk_ui
