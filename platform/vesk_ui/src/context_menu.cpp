/*
 * Implements a popup menu of labelled items that opens at a point, optionally kept inside a
 * bounding rectangle, and is driven by pointer, keyboard and accessibility actions. Label widths
 * are measured lazily in layout and cached until the text renderer's fingerprint or the font size
 * changes. That width feeds measure, which place uses to pick the panel origin. Geometry flows
 * from rect to item_rect to item_at, so hit testing and painting share one row grid. A choice is
 * reported as an index, and by then the menu is already closed; unless set_style was called, paint
 * reloads the style from the theme on every paint.
 */
#include "vesk_ui/context_menu.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "vesk_ui/icons.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"

namespace vesk_ui {
namespace {
// kIconColumn is the width kept left of each label for its icon glyph; kSidePadding is how far
// that column is inset from the row's left edge.
constexpr double kIconColumn = 26;
constexpr double kSidePadding = 12;
}  // namespace

// Only the corner radius and colours are taken from the theme; min_width, padding, item_height and
// font_size keep their default values.
ContextMenuStyle ContextMenuStyle::from(const Theme& theme) {
  const Colors& c = theme.colors;
  ContextMenuStyle s;
  s.corner_radius = theme.radius;
  s.background = c.floating;
  s.border = c.hairline_on(c.floating);
  s.text = c.text;
  s.icon = c.text_dim;
  s.destructive = c.danger;
  s.highlight = c.accent.with_alpha(0.85);
  s.on_highlight = c.on_accent;
  s.shadow = c.shadow.scale_alpha(0.7);
  return s;
}

// Marking the style custom stops paint from replacing it with the theme's. The cached width is
// dropped because the font size may differ, so place runs with a label width of 0 until the next
// layout.
void ContextMenu::set_style(ContextMenuStyle s) {
  style_ = std::move(s);
  custom_style_ = true;
  measured_.reset();
  place();
}

// Width is the widest label rounded up, plus the icon column, both side paddings and the panel
// padding on each side, but never below min_width. E.g. widest 87.3 with padding 4 gives 88 + 26 +
// 24 + 8 = 146. Before layout has run, the label width counts as 0.
Size ContextMenu::measure() const {
  const double widest = measured_.value_or(0);
  const double w = std::max(
      style_.min_width, std::ceil(widest) + kIconColumn + 2 * kSidePadding + 2 * style_.padding);
  const double h = static_cast<double>(items_.size()) * style_.item_height + 2 * style_.padding;
  return Size{w, h};
}

// Measuring is skipped while a width is cached for the same renderer fingerprint. Otherwise every
// label is measured and the menu re-placed, since a new size can move a clamped origin.
void ContextMenu::layout(TextRenderer& text) {
  if (measured_ && fingerprint_ == text.fingerprint()) return;
  double widest = 0;
  for (const auto& item : items_)
    widest = std::max(widest, text.measure(item.label, style_.font_size).w);
  measured_ = widest;
  fingerprint_ = text.fingerprint();
  place();
}

// Without bounds the panel sits at the anchor; with bounds, each axis is solved on its own by at.
void ContextMenu::place() {
  if (!bounds_) {
    origin_ = anchor_;
    return;
  }
  const Size s = measure();
  const Rect b = *bounds_;
  auto at = [](double p, double len, double lo, double hi) {
    // If the panel would overflow the far edge and fits on the near side, it opens ending at the
    // anchor. Otherwise it is clamped so its far edge is at most hi, with lo winning when the
    // panel is larger than the bounds. E.g. anchor x 700, width 150, bounds 0..800: 850 > 800 and
    // 550 >= 0, so x becomes 550.
    if (p + len > hi && p - len >= lo) return p - len;  // flip to the other side
    return std::max(lo, std::min(p, hi - len));
  };
  origin_ = Point{at(anchor_.x, s.w, b.x0, b.x1), at(anchor_.y, s.h, b.y0, b.y1)};
}

// Earlier bounds are dropped so they cannot reposition this opening, and any old highlight is
// cleared.
void ContextMenu::open_at(Point p) {
  anchor_ = p;
  bounds_.reset();
  origin_ = p;
  open_ = true;
  highlight_.reset();
}

// Bounds must be set after open_at, because open_at clears them.
void ContextMenu::open_at_clamped(Point p, Rect bounds) {
  open_at(p);
  bounds_ = bounds;
  place();
}

void ContextMenu::close() {
  open_ = false;
  highlight_.reset();
}

Rect ContextMenu::rect() const {
  return Rect::from_origin_size(origin_, measure());
}

Rect ContextMenu::item_rect(std::size_t i) const {
  const Rect r = rect();
  const double y = r.y0 + style_.padding + static_cast<double>(i) * style_.item_height;
  return Rect{r.x0 + style_.padding, y, r.x1 - style_.padding, y + style_.item_height};
}

std::optional<std::size_t> ContextMenu::item_at(Point p) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (item_rect(i).contains(p)) return i;
  }
  return std::nullopt;
}

// The menu closes before the index is returned, so every path that chooses leaves it closed.
std::optional<std::size_t> ContextMenu::choose(std::size_t i) {
  close();
  return i;
}

// Moves the highlight by delta and wraps at both ends. With no highlight, a forward step lands on
// the first item and a backward step on the last. E.g. 5 items, highlight 0, delta -1: ((-1 % 5) +
// 5) % 5 = 4.
void ContextMenu::step(int delta) {
  if (items_.empty()) return;
  const auto n = static_cast<long>(items_.size());
  long at = highlight_ ? static_cast<long>(*highlight_) + delta : (delta > 0 ? 0 : n - 1);
  at = ((at % n) + n) % n;
  highlight_ = static_cast<std::size_t>(at);
}

// A closed menu returns a default Outcome. An open one returns an Outcome whose first field is
// true for every event, even events that change nothing.
ContextMenu::Outcome ContextMenu::handle_event(const Event& event) {
  if (!open_) return {};
  Outcome out{true, std::nullopt};
  if (const auto* m = std::get_if<PointerMoveEvent>(&event)) {
    // Moving over padding or outside the panel keeps the last highlight rather than clearing it.
    if (auto i = item_at(m->position)) highlight_ = i;
  } else if (const auto* p = std::get_if<PointerPressEvent>(&event)) {
    const Point at = p->position;
    // A press outside closes without choosing. A press inside with a non-primary button, or on the
    // padding between items, does nothing.
    if (!rect().contains(at)) {
      close();
    } else if (auto i = item_at(at); i && p->button == PointerButton::Primary) {
      out.chosen = choose(*i);
    }
  } else if (const auto* k = std::get_if<KeyPressEvent>(&event)) {
    switch (k->key) {
      case Key::Up:
        step(-1);
        break;
      case Key::Down:
        step(1);
        break;
      // Clearing the highlight first makes step pick the first item for Home and the last for End.
      case Key::Home:
        highlight_.reset();
        step(1);
        break;
      case Key::End:
        highlight_.reset();
        step(-1);
        break;
      case Key::Escape:
        close();
        break;
      case Key::Enter:
      case Key::Space:
        if (highlight_) out.chosen = choose(*highlight_);
        break;
      default:
        break;
    }
  }
  return out;
}

std::optional<std::size_t> ContextMenu::perform_semantic_action(std::string_view name) {
  // Accepts kItemPrefix followed by either a decimal index or an item's exact label. The index
  // form wins when the whole rest parses and is in range; otherwise labels are compared, so a
  // numeric label matches only when that number is not a valid index.
  if (!open_ || name.substr(0, kItemPrefix.size()) != kItemPrefix) return std::nullopt;
  const std::string_view rest = name.substr(kItemPrefix.size());
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
  if (ec == std::errc() && end == rest.data() + rest.size() && index < items_.size()) {
    return choose(index);
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].label == rest) return choose(i);
  }
  return std::nullopt;
}

accessibility::Node ContextMenu::accessibility() const {
  // The menu node is returned even while closed, with an empty rect and no children. Each item's
  // id is kItemPrefix plus its index, the form perform_semantic_action parses.
  accessibility::Node menu{"menu", "Context menu", open_ ? rect() : Rect{}, "context-menu", {}};
  if (!open_) return menu;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    menu.children.push_back(accessibility::Node{"menuitem",
                                                items_[i].label,
                                                item_rect(i),
                                                std::string(kItemPrefix) + std::to_string(i),
                                                {}});
  }
  return menu;
}

void ContextMenu::paint(DrawContext& ctx) {
  paint(ctx.painter, ctx.text, ctx.theme);
}

void ContextMenu::paint(Painter& p, TextRenderer& text, const Theme& theme) {
  if (!open_) return;
  // A themed style is rebuilt on each paint; a changed font size invalidates the cached widths so
  // layout measures again.
  if (!custom_style_) {
    const ContextMenuStyle themed = ContextMenuStyle::from(theme);
    if (themed.font_size != style_.font_size) measured_.reset();
    style_ = themed;
  }
  // layout runs before rect so the panel size reflects the current label widths.
  layout(text);
  const Rect r = rect();
  // A soft shadow: a few widening translucent outlines below the panel.
  for (int i = 3; i >= 1; --i) {
    // Three passes, widest first: i = 3 grows the rect by 9 (4.5 per side) at a quarter of the
    // shadow alpha, and i = 1 grows it by 3 at half. All passes are shifted down by 4.
    const double g = i * 3.0;
    p.fill_rounded_rect(Rect{r.x0 - g / 2, r.y0 - g / 2 + 4, r.x1 + g / 2, r.y1 + g / 2 + 4},
                        style_.corner_radius + g / 2, style_.shadow.scale_alpha(1.0 / (i + 1)));
  }
  p.fill_rounded_rect(r, style_.corner_radius, style_.background);
  p.stroke_rounded_rect(r, style_.corner_radius, 1, style_.border);
  const double lh = text.line_height(style_.font_size);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Rect ir = item_rect(i);
    const auto& item = items_[i];
    // Destructive items highlight in their danger colour instead of the accent.
    if (highlight_ == i) {
      p.fill_rounded_rect(
          ir, 6, item.destructive ? style_.destructive.with_alpha(0.85) : style_.highlight);
    }
    const Color fg = highlight_ == i    ? style_.on_highlight
                     : item.destructive ? style_.destructive
                                        : style_.text;
    // Centres one line of text vertically in the row.
    const double y = ir.y0 + (ir.height() - lh) / 2;
    const std::string_view glyph = icons::glyph(item.icon);
    if (!glyph.empty()) {
      // The glyph is centred in the icon column less 8 units, leaving a gap before the label.
      // Icons use the dim colour unless the row is highlighted or destructive.
      const double gw = text.measure(glyph, style_.font_size).w;
      text.draw_text(p, glyph, {ir.x0 + kSidePadding + (kIconColumn - 8 - gw) / 2, y},
                     style_.font_size, highlight_ == i || item.destructive ? fg : style_.icon);
    }
    text.draw_text(p, item.label, {ir.x0 + kSidePadding + kIconColumn, y}, style_.font_size, fg);
  }
}

}  // namespace vesk_ui
