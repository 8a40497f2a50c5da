#pragma once
// ContextMenu: a popup list of actions. While open it takes every input
// event first (an event it consumes goes no further): the pointer hovers and
// clicks items, Up/Down/Home/End move the highlight, Enter or Space chooses,
// Escape or a press outside closes. A choice is reported once and closes
// the menu. Automation reaches items as "context-menu:item:" + index (or +
// the item's label).
//
// Geometry needs the labels' widths, which the frame's TextRenderer knows:
// the menu measures them when painted (or when layout() is called) and keeps
// them until the labels, the fonts or the UI scale change, so an open menu
// shapes nothing per frame. Until first measured, the menu is min_width wide.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/accessibility.hpp"
#include "vesk_ui/color.hpp"
#include "vesk_ui/event.hpp"
#include "vesk_ui/geometry.hpp"

namespace vesk_ui {

class Painter;
class TextRenderer;
struct DrawContext;
struct Theme;

struct ContextMenuItem {
  std::string label;
  bool destructive = false;
  std::uint16_t icon = 0;  // icons::glyph code; 0 for none
};

struct ContextMenuStyle {
  double font_size = 13.5;  // before the theme's UI scale
  double item_height = 30;
  double padding = 6;
  double min_width = 180;
  double corner_radius = 10;
  Color background;
  Color border;
  Color text;
  Color icon;
  Color destructive;
  Color highlight;
  Color on_highlight;
  Color shadow;

  // The product's menus in `theme`'s colours.
  static ContextMenuStyle from(const Theme& theme);
};

class ContextMenu {
 public:
  static constexpr std::string_view kItemPrefix = "context-menu:item:";

  struct Outcome {
    bool consumed = false;
    std::optional<std::size_t> chosen;  // the item picked by this event
  };

  void push(ContextMenuItem item) {
    items_.push_back(std::move(item));
    measured_.reset();
  }
  void push(std::string label, bool destructive, std::uint16_t icon) {
    push(ContextMenuItem{std::move(label), destructive, icon});
  }
  const std::vector<ContextMenuItem>& items() const { return items_; }

  // Opens with the top-left corner at p.
  void open_at(Point p);
  // Opens at p, moved (or flipped to the pointer's other side) so the whole
  // menu stays inside bounds; a menu larger than bounds keeps its top-left
  // corner inside them.
  void open_at_clamped(Point p, Rect bounds);
  void close();
  bool is_open() const { return open_; }

  Rect rect() const;
  Rect item_rect(std::size_t i) const;
  std::optional<std::size_t> highlighted() const { return highlight_; }

  Outcome handle_event(const Event& event);
  // Runs a semantic action name; answers the chosen item when it names one.
  std::optional<std::size_t> perform_semantic_action(std::string_view name);
  accessibility::Node accessibility() const;

  // A style of the owner's; without one the menu follows the frame's theme.
  void set_style(ContextMenuStyle s);
  const ContextMenuStyle& style() const { return style_; }
  // Measures the labels with `text` (only when they, the fonts or the UI
  // scale changed) and keeps a clamped menu inside its bounds.
  void layout(TextRenderer& text);
  void paint(DrawContext& ctx);
  void paint(Painter& painter, TextRenderer& text, const Theme& theme);

 private:
  Size measure() const;
  void place();
  std::optional<std::size_t> item_at(Point p) const;
  std::optional<std::size_t> choose(std::size_t i);
  void step(int delta);

  std::vector<ContextMenuItem> items_;
  ContextMenuStyle style_;
  bool custom_style_ = false;
  Point origin_;
  Point anchor_;                    // where the owner asked it to open
  std::optional<Rect> bounds_;      // kept inside these, when opened clamped
  std::optional<double> measured_;  // widest label, for fingerprint_
  std::uint32_t fingerprint_ = 0;
  bool open_ = false;
  std::optional<std::size_t> highlight_;
};

}  // namespace vesk_ui
