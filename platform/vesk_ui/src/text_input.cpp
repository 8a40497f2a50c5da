/*
 * Implements an editable text field, single- or multi-line, that keeps the model text in an edit
 * buffer and shows it through a cached Pango layout with any IME composition (preedit_) spliced in
 * at the caret. display_index and model_offset translate between buffer offsets and layout byte
 * indices, so caret drawing, hit testing, line navigation and selection fill all pass through
 * them. handle_event routes pointer, key, text and composition events to handlers that change the
 * buffer, then keep_caret_visible moves scroll_ so the caret stays in view. paint refreshes theme
 * colors unless set_style was called, binds the frame's renderer, takes the rect, and draws
 * placeholder, selection, text and caret in that order.
 */
#include "vesk_ui/text_input.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "vesk_ui/clipboard.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"
#include "widget_text.hpp"

namespace vesk_ui {

using text_edit::EditKind;

// Records what the Pango layout was last built from, so layout() calls into Pango only when the
// text, the composition's position, the wrap width, the font size or the renderer has changed.
struct TextInput::LayoutCache {
  text::LayoutPtr layout;
  std::string shown;  // the text the layout holds (with the composition)
  // Caret offset where the composition sat when shown was built; the caret can move while the text
  // stays the same, which moves the underline, so this is compared too.
  std::size_t preedit_at = 0;
  // Wrap width in points last given to Pango; -1 means no wrapping and is also the starting value.
  double width = -1;
  double font_size = 0;
  TextRenderer* renderer = nullptr;  // compared only, never followed
  // Renderer fingerprint at build time; a different value makes use_renderer discard the layout.
  std::uint32_t fingerprint = 0;
};

TextInputStyle TextInputStyle::from(const Theme& theme) {
  const Colors& c = theme.colors;
  TextInputStyle s;
  s.text = c.text;
  s.placeholder = c.text_dim;
  s.selection = c.accent.with_alpha(0.45);
  s.caret = c.text;
  return s;
}

TextInput::TextInput(bool multiline) : multiline_(multiline) {}
TextInput::~TextInput() = default;
TextInput::TextInput(TextInput&&) noexcept = default;
TextInput& TextInput::operator=(TextInput&&) noexcept = default;

// Example: "a\r\nb\rc" becomes "a\nb\nc" when multiline and "a b c" when not, because the CR of a
// CR LF pair is skipped and the LF that follows is kept.
std::string TextInput::fit_to_lines(std::string_view text) const {
  std::string s(text);
  // CR LF and lone CR become LF; a single-line input turns breaks into spaces.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') continue;
      c = '\n';
    }
    if (c == '\n' && !multiline_) c = ' ';
    out += c;
  }
  return out;
}

void TextInput::set_text(std::string_view text) {
  // Composition, sticky column and scroll are reset only when buffer_.set_text returns true.
  if (buffer_.set_text(fit_to_lines(text))) {
    preedit_.clear();
    sticky_x_.reset();
    keep_caret_visible();
  }
}

void TextInput::set_focused(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  // Closes the current undo group on every focus change; losing focus also drops the composition
  // and ends any drag.
  buffer_.break_undo_group();
  if (!focused) {
    preedit_.clear();
    drag_ = DragUnit::None;
  }
}

void TextInput::insert_text(std::string_view text) {
  insert_typed(text, EditKind::Other);
}

void TextInput::insert_typed(std::string_view text, EditKind kind) {
  buffer_.insert(fit_to_lines(text), kind);
  // Any insertion changes the horizontal position, so the column remembered for Up/Down is
  // dropped.
  sticky_x_.reset();
  keep_caret_visible();
}

void TextInput::set_rect(Rect r) {
  if (r == rect_) return;
  // A new rect changes the wrap width and the visible area, so scroll_ is recomputed.
  rect_ = r;
  keep_caret_visible();
}

void TextInput::set_style(TextInputStyle style) {
  style_ = std::move(style);
  custom_style_ = true;
  keep_caret_visible();
}

// Example: caret 3 with a 2-byte composition: offset 2 stays 2 and offset 3 becomes 5, so the
// caret is drawn after the composition.
std::size_t TextInput::display_index(std::size_t offset) const {
  if (preedit_.empty() || offset < buffer_.caret()) return offset;
  return offset + preedit_.size();
}

// Example: caret 3 with a 2-byte composition: indices 3, 4 and 5 all give 3, because a hit inside
// the composition lands on the caret, and index 6 gives 4.
std::size_t TextInput::model_offset(std::size_t index) const {
  const std::size_t c = buffer_.caret();
  if (preedit_.empty() || index <= c) return index;
  if (index < c + preedit_.size()) return c;
  return index - preedit_.size();
}

void TextInput::use_renderer(TextRenderer& renderer) {
  if (!cache_) cache_ = std::make_unique<LayoutCache>();
  LayoutCache& c = *cache_;
  // The layout is kept only for the same renderer object, the same fingerprint and the same font
  // size.
  if (c.layout && c.renderer == &renderer && c.fingerprint == renderer.fingerprint() &&
      c.font_size == style_.font_size) {
    return;
  }
  // The whole cache is reset, including shown and width, so the next layout() pushes text, width
  // and attributes into the new layout; otherwise the cached values would still match and the new
  // layout would stay empty.
  c = LayoutCache{};
  c.layout = text::editing_layout(renderer, style_.font_size);
  c.renderer = &renderer;
  c.fingerprint = renderer.fingerprint();
  c.font_size = style_.font_size;
}

PangoLayout* TextInput::layout() {
  // Until painted (or after a style change) the pinned fonts stand in; the
  // next paint shapes again with the frame's renderer.
  if (!cache_ || !cache_->layout || cache_->font_size != style_.font_size) {
    use_renderer(text::default_renderer());
  }
  LayoutCache& c = *cache_;
  std::string shown = buffer_.text();
  // The composition is inserted at the caret's byte offset, which is the index display_index
  // relies on.
  if (!preedit_.empty()) shown.insert(buffer_.caret(), preedit_);
  // Multiline wraps at the inner width, at least 1 point; single-line, or a rect not yet set, uses
  // -1 for no wrap. Example: rect width 200 with padding_x 8 gives 184, passed to Pango as 184 *
  // PANGO_SCALE.
  const double width =
      multiline_ && !rect_.is_empty() ? std::max(1.0, rect_.width() - 2 * style_.padding_x) : -1;
  if (width != c.width) {
    pango_layout_set_width(c.layout.get(), width < 0 ? -1 : static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(c.layout.get(), PANGO_WRAP_WORD_CHAR);
    c.width = width;
  }
  if (shown != c.shown || c.preedit_at != buffer_.caret()) {
    pango_layout_set_text(c.layout.get(), shown.data(), static_cast<int>(shown.size()));
    // The attribute list is replaced on each rebuild, so a composition that ends also loses its
    // underline; the local reference is released once the layout holds the list.
    PangoAttrList* attrs = pango_attr_list_new();
    if (!preedit_.empty()) {
      PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      u->start_index = static_cast<guint>(buffer_.caret());
      u->end_index = static_cast<guint>(buffer_.caret() + preedit_.size());
      pango_attr_list_insert(attrs, u);
    }
    pango_layout_set_attributes(c.layout.get(), attrs);
    pango_attr_list_unref(attrs);
    c.shown = std::move(shown);
    c.preedit_at = buffer_.caret();
  }
  return c.layout.get();
}

double TextInput::content_height() {
  PangoRectangle logical;
  pango_layout_get_extents(layout(), nullptr, &logical);
  // Logical height of the laid-out text plus vertical padding on both sides.
  return static_cast<double>(logical.height) / PANGO_SCALE + 2 * style_.padding_y;
}

Point TextInput::text_origin() {
  PangoRectangle logical;
  pango_layout_get_extents(layout(), nullptr, &logical);
  const double h = static_cast<double>(logical.height) / PANGO_SCALE;
  // Multiline text starts at the padding and scrolls vertically; single-line text is centred
  // vertically and scrolls horizontally. Example: rect height 30 with text height 16 puts the text
  // top at y0 + 7.
  if (multiline_) return Point{rect_.x0 + style_.padding_x, rect_.y0 + style_.padding_y - scroll_};
  return Point{rect_.x0 + style_.padding_x - scroll_, rect_.y0 + (rect_.height() - h) / 2};
}

Rect TextInput::caret_rect() {
  PangoRectangle strong;
  const std::size_t at = display_index(buffer_.caret());
  // Uses the strong cursor at the composition-adjusted caret; the caret is 1.5 points wide and as
  // tall as its line.
  pango_layout_get_cursor_pos(layout(), static_cast<int>(at), &strong, nullptr);
  Point o = text_origin();
  return Rect::from_xywh(o.x + static_cast<double>(strong.x) / PANGO_SCALE,
                         o.y + static_cast<double>(strong.y) / PANGO_SCALE, 1.5,
                         static_cast<double>(strong.height) / PANGO_SCALE);
}

void TextInput::keep_caret_visible() {
  // With no rect there is no view size to scroll against.
  if (rect_.is_empty()) return;
  PangoRectangle logical;
  pango_layout_get_extents(layout(), nullptr, &logical);
  PangoRectangle cur;
  pango_layout_get_cursor_pos(layout(), static_cast<int>(display_index(buffer_.caret())), &cur,
                              nullptr);
  if (multiline_) {
    const double view = std::max(0.0, rect_.height() - 2 * style_.padding_y);
    const double top = static_cast<double>(cur.y) / PANGO_SCALE;
    const double bottom = top + static_cast<double>(cur.height) / PANGO_SCALE;
    const double content = static_cast<double>(logical.height) / PANGO_SCALE;
    // Scroll so the caret line's top and bottom both fit, then clamp to the content. Example: view
    // 100, scroll_ 0, caret line from 120 to 136 gives scroll_ 36.
    if (top < scroll_) scroll_ = top;
    if (bottom > scroll_ + view) scroll_ = bottom - view;
    scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, content - view));
  } else {
    const double view = std::max(0.0, rect_.width() - 2 * style_.padding_x);
    const double x = static_cast<double>(cur.x) / PANGO_SCALE;
    // The 1.5-point caret width is added to the content so a caret at the end of the text fits.
    // Example: view 100 with caret x 150 gives scroll_ 51.5.
    const double content = static_cast<double>(logical.width) / PANGO_SCALE + 1.5;
    if (x < scroll_) scroll_ = x;
    if (x + 1.5 > scroll_ + view) scroll_ = x + 1.5 - view;
    scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, content - view));
  }
}

std::size_t TextInput::offset_at(Point p) {
  Point o = text_origin();
  int index = 0;
  int trailing = 0;
  PangoLayout* l = layout();
  // The point is made relative to the text origin and converted to Pango units before hit testing.
  pango_layout_xy_to_index(l, static_cast<int>(std::lround((p.x - o.x) * PANGO_SCALE)),
                           static_cast<int>(std::lround((p.y - o.y) * PANGO_SCALE)), &index,
                           &trailing);
  const char* base = pango_layout_get_text(l);
  // trailing counts characters past index, so advancing by that many UTF-8 characters gives the
  // byte on the side of the glyph nearest the point.
  const char* at = g_utf8_offset_to_pointer(base + index, trailing);
  // The layout index is mapped back to the model and snapped by the buffer's boundaries.
  return buffer_.boundaries().snap(model_offset(static_cast<std::size_t>(at - base)));
}

void TextInput::vertical_move(int lines, bool extend) {
  PangoLayout* l = layout();
  int line = 0;
  int x = 0;
  pango_layout_index_to_line_x(l, static_cast<int>(display_index(buffer_.caret())), 0, &line, &x);
  // sticky_x_ is set by the first Up/Down of a run and kept in Pango units, so moving through a
  // short line returns to the original column on the next longer one.
  if (!sticky_x_) sticky_x_ = static_cast<double>(x);
  const int target = line + lines;
  std::size_t to = 0;
  // Moving above the first line goes to the start of the text, and moving past the last line goes
  // to the end.
  if (target < 0) {
    to = 0;
  } else if (target >= pango_layout_get_line_count(l)) {
    to = buffer_.text().size();
  } else {
    PangoLayoutLine* pl = pango_layout_get_line_readonly(l, target);
    int index = 0;
    int trailing = 0;
    pango_layout_line_x_to_index(pl, static_cast<int>(*sticky_x_), &index, &trailing);
    const char* base = pango_layout_get_text(l);
    to = model_offset(
        static_cast<std::size_t>(g_utf8_offset_to_pointer(base + index, trailing) - base));
  }
  // sticky_x_ is saved and restored around set_caret so the column survives this move and the next
  // Up/Down reuses it.
  const auto keep = sticky_x_;
  buffer_.set_caret(to, extend);
  sticky_x_ = keep;
}

void TextInput::line_edge(bool end, bool extend) {
  if (!multiline_) {
    // Single-line Home/End go to the start or end of the whole text.
    buffer_.move(end ? text_edit::Motion::End : text_edit::Motion::Start, extend);
    return;
  }
  PangoLayout* l = layout();
  int line = 0;
  int x = 0;
  pango_layout_index_to_line_x(l, static_cast<int>(display_index(buffer_.caret())), 0, &line, &x);
  // Uses the visual line containing the caret, so with wrapping Home/End stop at the wrap, not at
  // the paragraph break.
  PangoLayoutLine* pl = pango_layout_get_line_readonly(l, line);
  std::size_t start = model_offset(static_cast<std::size_t>(pl->start_index));
  std::size_t stop = model_offset(static_cast<std::size_t>(pl->start_index + pl->length));
  const std::string& t = buffer_.text();
  // A wrapped line ends where the next begins; stop before its trailing
  // space so the caret stays on this line.
  if (end && stop < t.size() && t[stop] != '\n' && stop > start)
    stop = buffer_.boundaries().prev(stop);
  buffer_.set_caret(end ? stop : start, extend);
}

std::pair<std::size_t, std::size_t> TextInput::unit_at(std::size_t pos) const {
  if (drag_ == DragUnit::Word) return buffer_.boundaries().word_at(pos);
  if (drag_ == DragUnit::Line) {
    const std::string& t = buffer_.text();
    // Line units are the text between newlines, the newline excluded. Example: "ab\ncd" at pos 4
    // gives {3, 5}; at pos 0 the start is 0.
    std::size_t a = pos == 0 ? std::string::npos : t.rfind('\n', pos - 1);
    std::size_t b = t.find('\n', pos);
    return {a == std::string::npos ? 0 : a + 1, b == std::string::npos ? t.size() : b};
  }
  // Grapheme drags use an empty range at the position.
  return {pos, pos};
}

void TextInput::extend_drag(std::size_t pos) {
  const auto [o0, o1] = drag_origin_;
  const auto unit = unit_at(pos);
  // Selecting by words or lines keeps the unit first pressed whole and
  // grows by whole units towards the pointer.
  if (unit.first < o0) {
    // Pointer before the origin: anchor at the origin's end. Example: origin word {4, 9}, pointer
    // word {0, 3} selects from 9 to 0; pointer word {12, 15} selects 4 to 15.
    buffer_.select(o1, unit.first);
  } else {
    buffer_.select(o0, std::max(unit.second, o1));
  }
}

TextInput::Result TextInput::handle_press(const PointerPressEvent& e) {
  const Point p = e.position;
  // A primary press outside the field removes focus; outside presses are always returned as
  // Ignored.
  if (!rect_.contains(p)) {
    if (focused_ && e.button == PointerButton::Primary) set_focused(false);
    return Result::Ignored;
  }
  // Any button inside focuses the field, but only the primary button moves the caret.
  set_focused(true);
  if (e.button != PointerButton::Primary) return Result::Ignored;
  preedit_.clear();
  sticky_x_.reset();
  const std::size_t at = offset_at(p);
  // One click selects by grapheme, two by word, three or more by line.
  drag_ = e.clicks >= 3 ? DragUnit::Line : e.clicks == 2 ? DragUnit::Word : DragUnit::Grapheme;
  if (drag_ == DragUnit::Grapheme) {
    // Shift-click keeps the existing anchor, extending the selection to the press point.
    const std::size_t anchor = e.modifiers.shift ? buffer_.anchor() : at;
    drag_origin_ = {anchor, anchor};
    buffer_.select(anchor, at);
  } else {
    drag_origin_ = unit_at(at);
    buffer_.select(drag_origin_.first, drag_origin_.second);
  }
  keep_caret_visible();
  return Result::Handled;
}

TextInput::Result TextInput::handle_move(const PointerMoveEvent& e) {
  if (drag_ == DragUnit::None) return Result::Ignored;
  extend_drag(offset_at(e.position));
  keep_caret_visible();
  return Result::Handled;
}

TextInput::Result TextInput::handle_key(const KeyPressEvent& k) {
  const bool shift = k.modifiers.shift;
  const bool ctrl = k.modifiers.ctrl;
  // Every plain motion also drops the Up/Down column.
  auto moved = [&](text_edit::Motion m) {
    buffer_.move(m, shift);
    sticky_x_.reset();
    return Result::Handled;
  };
  switch (k.key) {
    case Key::Left:
      return moved(ctrl ? text_edit::Motion::WordLeft : text_edit::Motion::Left);
    case Key::Right:
      return moved(ctrl ? text_edit::Motion::WordRight : text_edit::Motion::Right);
    case Key::Home:
      if (ctrl) return moved(text_edit::Motion::Start);
      line_edge(false, shift);
      sticky_x_.reset();
      return Result::Handled;
    case Key::End:
      if (ctrl) return moved(text_edit::Motion::End);
      line_edge(true, shift);
      sticky_x_.reset();
      return Result::Handled;
    case Key::Up:
    case Key::Down:
      // Single-line inputs return Up/Down as Ignored.
      if (!multiline_) return Result::Ignored;
      vertical_move(k.key == Key::Up ? -1 : 1, shift);
      return Result::Handled;
    case Key::Backspace:
      buffer_.delete_backward(ctrl);
      sticky_x_.reset();
      return Result::Handled;
    case Key::Delete:
      buffer_.delete_forward(ctrl);
      sticky_x_.reset();
      return Result::Handled;
    case Key::Enter:
      // Enter submits unless shift is held in a multiline input with shift_enter_newline_ set,
      // which inserts a newline.
      if (shift && multiline_ && shift_enter_newline_) {
        insert_typed("\n", EditKind::Other);
        return Result::Handled;
      }
      return Result::Submit;
    case Key::Character:
    case Key::Space:
      break;
    default:
      return Result::Ignored;
  }
  if (!ctrl || k.modifiers.alt) return Result::Handled;  // the text arrives as a TextEvent
  // Ctrl shortcuts: Ctrl+X copies the selection then calls delete_backward; Ctrl+Shift+Z and
  // Ctrl+Y both redo.
  switch (k.character) {
    case 'a':
      buffer_.select_all();
      return Result::Handled;
    case 'c':
      if (buffer_.has_selection()) clipboard::set_text(buffer_.selected_text());
      return Result::Handled;
    case 'x':
      if (buffer_.has_selection()) {
        clipboard::set_text(buffer_.selected_text());
        buffer_.delete_backward();
      }
      return Result::Handled;
    case 'v':
      insert_typed(clipboard::get_text(), EditKind::Other);
      return Result::Handled;
    case 'z':
      if (shift) {
        buffer_.redo();
      } else {
        buffer_.undo();
      }
      return Result::Handled;
    case 'y':
      buffer_.redo();
      return Result::Handled;
    default:
      return Result::Ignored;
  }
}

TextInput::Result TextInput::handle_event(const Event& event) {
  // Pointer and wheel events are handled whether or not the field is focused; keys, committed text
  // and composition need focus.
  Result r = Result::Ignored;
  if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
    r = handle_press(*press);
  } else if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
    r = handle_move(*move);
  } else if (std::holds_alternative<PointerReleaseEvent>(event)) {
    // A release counts as Handled only when it ends a drag.
    if (drag_ != DragUnit::None) r = Result::Handled;
    drag_ = DragUnit::None;
  } else if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
    const Point p = wheel->position;
    if (multiline_ && rect_.contains(p)) {
      // Line-based wheels scroll three lines of about 1.3 times the font size; pixel wheels scroll
      // 1 point per unit. Example: font_size 14 with dy 1 scrolls up 54.6 points.
      const double step = wheel->unit == WheelUnit::Lines ? 3 * style_.font_size * 1.3 : 1.0;
      const double view = std::max(0.0, rect_.height() - 2 * style_.padding_y);
      const double content = content_height() - 2 * style_.padding_y;
      const double before = scroll_;
      scroll_ = std::clamp(scroll_ - wheel->dy * step, 0.0, std::max(0.0, content - view));
      if (scroll_ != before) r = Result::Handled;
    }
    return r;  // scrolling the view never pulls it back to the caret
  } else if (!focused_) {
    return Result::Ignored;
  } else if (const auto* key = std::get_if<KeyPressEvent>(&event)) {
    r = handle_key(*key);
  } else if (const auto* text = std::get_if<TextEvent>(&event)) {
    // Committed text replaces the composition and is typed at the caret.
    preedit_.clear();
    insert_typed(text->text, EditKind::Typing);
    r = Result::Handled;
  } else if (const auto* edit = std::get_if<TextEditingEvent>(&event)) {
    // Composition text gets the same line handling as inserted text and is sanitized; it only
    // changes what is shown, not the buffer.
    preedit_ = text_edit::sanitize(fit_to_lines(edit->text));
    r = Result::Handled;
  }
  if (r != Result::Ignored) keep_caret_visible();
  return r;
}

void TextInput::paint(DrawContext& ctx, Rect rect) {
  paint(ctx.painter, ctx.text, ctx.theme, rect);
}

void TextInput::paint(Painter& p, TextRenderer& text, const Theme& theme, Rect rect) {
  // Only the colors follow the theme; font size and padding stay as set in style_.
  if (!custom_style_) {
    const TextInputStyle themed = TextInputStyle::from(theme);
    style_.text = themed.text;
    style_.placeholder = themed.placeholder;
    style_.selection = themed.selection;
    style_.caret = themed.caret;
  }
  // The renderer is bound before set_rect because set_rect can reach layout(), which would
  // otherwise build a layout with the default renderer.
  use_renderer(text);
  set_rect(rect);
  Painter::Saver saved(p);
  p.clip_rect(rect);
  PangoLayout* l = layout();
  const Point o = text_origin();
  // The placeholder shows only when both the text and the composition are empty.
  if (buffer_.text().empty() && preedit_.empty() && !placeholder_.empty()) {
    const double room = std::max(1.0, rect.width() - 2 * style_.padding_x);
    const Point at{rect.x0 + style_.padding_x, o.y};
    if (multiline_) {
      text.draw_text(p, placeholder_, at, style_.font_size, style_.placeholder, room);
    } else {
      text.draw_text_ellipsized(p, placeholder_, at, style_.font_size, 0, style_.placeholder, room);
    }
  }
  cairo_t* cr = p.cairo();
  const auto sel = buffer_.selection();
  // The selection is filled before the text is drawn so the glyphs sit on top of the highlight.
  if (!sel.empty()) {
    p.set_color(style_.selection);
    text::fill_range(cr, l, o, display_index(sel.start), display_index(sel.end));
  }
  p.set_color(style_.text);
  cairo_move_to(cr, o.x, o.y);
  pango_cairo_show_layout(cr, l);
  if (focused_) p.fill_rect(caret_rect(), style_.caret);
}

}  // namespace vesk_ui
