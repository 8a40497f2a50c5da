/*
 * Runs the gallery's widgets page: the constructor sets up the two fields, the card's attached
 * chrome and an image store whose only source is a PNG drawn in memory. Each draw clears and
 * rebuilds regions_ in drawing order. handle_event and perform_semantic_action then search those
 * regions, so the pointer and automation both end in press(). Changes are reported through say(),
 * which prints them and keeps the latest as the status line. Detach requests for the card wait in
 * requests_ until take_floating_requests drains them. window_origin_, used to convert between
 * window and desktop coordinates, is set only by sync().
 */
#include "widgets_page.hpp"

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include "vesk_ui/avatar.hpp"
#include "vesk_ui/button.hpp"
#include "vesk_ui/floating_window.hpp"
#include "vesk_ui/format.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/presence.hpp"
#include "vesk_ui/surface.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace gallery {

using namespace vesk_ui;

namespace {

// The only key the image loader answers; any other key gets std::nullopt.
constexpr const char* kSampleKey = "gallery:sample.png";
// Height of the drag strip at the top of the card, used both to paint the grip and to size its hit
// region.
constexpr double kGripHeight = 26;

// One button of the page's row; its control name is "gallery.button:" + id, and a disabled one is
// painted but ignored by press().
struct ButtonSpec {
  const char* id;
  const char* label;
  Button::Kind kind;
  bool disabled;
};
constexpr ButtonSpec kButtons[] = {
    {"mute", "Mute", Button::Kind::Normal, false},
    {"deafen", "Deafen", Button::Kind::Active, false},
    {"leave", "Leave", Button::Kind::Danger, false},
    {"camera", "Camera", Button::Kind::Normal, true},
};

// draw() reads exactly four entries, one avatar each, by index 0 to 3.
const char* const kPeople[] = {"Ada Lovelace", "émile zola", "Grace Hopper", "Linus"};

// The sample image is drawn and encoded here, so the page shows the image
// store decoding real PNG bytes on its workers without shipping a file.
std::vector<std::uint8_t> sample_png() {
  // A 320×200 picture: a diagonal gradient, a translucent circle and a dark triangle, encoded to
  // PNG below.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 200);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 320, 200);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.31, 0.42, 0.93);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.18, 0.62, 0.56);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  cairo_arc(cr, 230, 70, 34, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_move_to(cr, 0, 200);
  cairo_line_to(cr, 110, 90);
  cairo_line_to(cr, 200, 200);
  cairo_set_source_rgba(cr, 0.1, 0.12, 0.16, 0.7);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::vector<std::uint8_t> out;
  // The write callback appends each chunk to `out` through the closure pointer and always reports
  // success.
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(closure);
        v->insert(v->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

}  // namespace

WidgetsPage::WidgetsPage() {
  name_.set_placeholder("Your name");
  composer_.set_placeholder("Message #general");
  composer_.set_shift_enter_newline(true);
  // The name field starts focused, so typing before any click goes there.
  name_.set_focused(true);
  floating_surface::AttachedChrome chrome;
  chrome.inset_left = chrome.inset_right = 12;
  chrome.inset_top = 40;
  chrome.inset_bottom = 12;
  chrome.anchor_x = 0.80;
  chrome.anchor_y = 0.36;
  chrome.width_fraction = 0.3;
  chrome.height_fraction = 0.3;
  card_.set_attached_chrome(chrome);
  auto png = sample_png();
  // Read before `png` is moved into the loader's capture below, after which it is empty.
  sample_bytes_ = png.size();
  images_ = std::make_unique<image_store::ImageStore>(
      [png = std::move(png)](std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
        if (key == kSampleKey) return png;
        return std::nullopt;
      });
}

// Flushing after every line lets a script reading a pipe see each event as it happens.
void WidgetsPage::say(std::string line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  status_ = std::move(line);
}

void WidgetsPage::place(Rect area, Rect window) {
  area_ = area;
  window_ = window;
}

void WidgetsPage::sync(const SyncContext& ctx) {
  now_ = ctx.now;
  window_origin_ = ctx.window_origin;
  // The card needs the origin to turn its window rect into desktop coordinates when detached.
  card_.set_window_origin(ctx.window_origin);
}

// A 300×180 frame whose right edge is 20 in from the area's right and whose top is 20 below its
// top; for area.x1 = 1000 it spans x 680 to 980.
Rect WidgetsPage::card_frame() const {
  return Rect::from_xywh(area_.x1 - 320, area_.y0 + 20, 300, 180);
}

Rect WidgetsPage::card_rect() const {
  // Where the card is right now, which can differ from card_frame while dragged, animating or
  // detached.
  return card_.rect(window_, card_frame());
}

const WidgetsPage::Region* WidgetsPage::region_at(Point p) const {
  // Searched from the end so the region drawn last, the topmost, wins where rects overlap; the
  // card grip is pushed last.
  for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
    if (it->rect.contains(p)) return &*it;
  }
  return nullptr;
}

const WidgetsPage::Region* WidgetsPage::region_named(std::string_view name) const {
  // The first region with that name, or nullptr when the last frame drew none.
  for (const Region& r : regions_) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

TextInput* WidgetsPage::input_named(std::string_view name) {
  if (name == "gallery.name") return &name_;
  if (name == "gallery.composer") return &composer_;
  return nullptr;
}

void WidgetsPage::focus(TextInput* input) {
  // Passing nullptr, or any other pointer, unfocuses both fields.
  name_.set_focused(input == &name_);
  composer_.set_focused(input == &composer_);
}

void WidgetsPage::report_edits() {
  // take_dirty clears the flag, so each edit is printed once.
  if (name_.take_dirty()) say("name: " + name_.text());
  if (composer_.take_dirty()) say("composer: " + composer_.text());
}

void WidgetsPage::open_menu(Point at) {
  // A fresh menu each time, so items never pile up across openings.
  menu_ = ContextMenu();
  menu_.push("Delete", true, 78);
  menu_.push("Archive / unarchive", false, 36);
  menu_.push("Rename", false, 49);
  menu_.push("Move up", false, 15);
  menu_.push("Move down", false, 16);
  // Clamped to the whole window rather than the page area.
  menu_.open_at_clamped(at, window_);
  say("menu: open");
}

// What a control does, whoever runs it: the pointer, the keyboard or
// automation.
void WidgetsPage::press(const std::string& control, Point at) {
  if (TextInput* input = input_named(control)) {
    focus(input);
    return;
  }
  if (control == "gallery.send") {
    say("send: " + composer_.text());
    return;
  }
  if (control == "gallery.menu") {
    open_menu(at);
    return;
  }
  // The grip starts a drag; update_drag and end_drag follow from pointer moves and the release in
  // handle_event.
  if (control == "gallery.card-grip") {
    card_.begin_drag(at, window_, card_frame());
    return;
  }
  // A disabled button or an unknown control does nothing and prints nothing.
  for (const ButtonSpec& b : kButtons) {
    if (control == std::string("gallery.button:") + b.id && !b.disabled) {
      say(std::string("button: ") + b.label);
      return;
    }
  }
}

bool WidgetsPage::handle_event(const Event& event) {
  if (const auto* f = std::get_if<FloatingSurfaceEvent>(&event)) {
    const auto& m = f->message;
    const auto r = floating_surface::protocol_rect(m);
    // Messages for other surfaces, or without a rect, are left for others.
    if (floating_surface::target(m) != kCardId || !r) return false;
    if (std::holds_alternative<floating_surface::Detach>(m)) {
      // `r` is in desktop coordinates; shifting it by minus the window origin gives the same rect
      // relative to the window.
      card_.detach_to_desktop(*r, r->translated(-window_origin_.x, -window_origin_.y), now_);
      say("card: detached");
    } else if (std::holds_alternative<floating_surface::Reattach>(m)) {
      card_.reattach_to_app(*r, now_);
      card_.confirm_app_adoption();
      say("card: reattached");
    } else {
      // Any other card message is taken as the detached card moving on the desktop.
      card_.moved_on_desktop(*r);
    }
    return true;
  }
  // An open menu sees every event first; one it does not consume still reaches the rest of this
  // method.
  if (menu_.is_open()) {
    const auto out = menu_.handle_event(event);
    if (out.chosen) say("menu: " + menu_.items()[*out.chosen].label);
    if (out.consumed) return true;
  }
  // A move updates the drag, the hover and the tooltip, then falls through to the fields below for
  // selection drags.
  if (const auto* m = std::get_if<PointerMoveEvent>(&event)) {
    const Point p = m->position;
    if (card_.is_dragging()) card_.update_drag(p);
    const Region* r = region_at(p);
    hovered_ = r ? std::optional(r->name) : std::nullopt;
    std::optional<TooltipCandidate> c;
    // Only the send button has a tooltip; any other position passes no candidate, which lets the
    // host hide or cancel it.
    if (r && r->name == "gallery.send") c = TooltipCandidate{r->label, r->rect};
    tooltips_.on_pointer(c, now());
  } else if (const auto* p = std::get_if<PointerPressEvent>(&event)) {
    const Point at = p->position;
    // A right press anywhere opens the menu, even outside every region.
    if (p->button == PointerButton::Secondary) {
      open_menu(at);
      return true;
    }
    if (p->button != PointerButton::Primary) return false;
    const Region* r = region_at(at);
    if (!r) return false;
    const std::string control = r->name;
    press(control, at);
    // A press on a field also places its caret.
    if (TextInput* input = input_named(control)) input->handle_event(event);
    report_edits();
    return true;
  } else if (std::holds_alternative<PointerReleaseEvent>(event) && card_.is_dragging()) {
    // Taken while the drag is still active, before end_drag settles the card's placement.
    const Rect dropped = card_rect();
    if (card_.end_drag(window_, card_frame()) == floating_surface::DragEnd::LeftWindow) {
      // Dropping outside the window asks the host to detach, with the drop rect moved into desktop
      // coordinates.
      requests_.push_back(floating_surface::Detach{
          kCardId, dropped.translated(window_origin_.x, window_origin_.y)});
    }
    // A release with no drag in progress falls through to the fields.
    return true;
  }
  // Keys and text go to the focused field; pointer moves and releases to
  // both (a selection drag may leave the field it started in).
  bool used = false;
  for (TextInput* input : {&name_, &composer_}) {
    const bool keyed = std::holds_alternative<KeyPressEvent>(event) ||
                       std::holds_alternative<TextEvent>(event) ||
                       std::holds_alternative<TextEditingEvent>(event);
    if (keyed && !input->focused()) continue;
    const auto result = input->handle_event(event);
    if (result == TextInput::Result::Submit) say("submit: " + input->text());
    // True if any field used the event, not only the last one.
    used = used || result != TextInput::Result::Ignored;
  }
  report_edits();
  return used;
}

bool WidgetsPage::needs_animation_frame() const {
  // Keeps frames coming while the card's hand-off animates or a tooltip waits for its delay.
  return card_.is_handoff_animating(now()) || tooltips_.is_pending();
}

std::vector<floating_surface::Message> WidgetsPage::take_floating_requests() {
  // Leaves requests_ empty, so each request is handed out once.
  return std::exchange(requests_, {});
}

// Draws in card-local coordinates from (0, 0), so the same code serves the in-window card and the
// desktop surface.
void WidgetsPage::draw_card(Painter& p, TextRenderer& text, const Theme& t, Size size) const {
  const Rect r = Rect::from_xywh(0, 0, size.w, size.h);
  p.fill_rounded_rect(r, 14, t.colors.floating);
  chrome::shell::panel_border(p, t, r, 14);
  surface::floating_drag_grip(p, t, Rect{0, 0, size.w, kGripHeight}, t.colors.floating);
  Avatar::draw_at(p, Point{16, 40}, 44, "AL", presence::user_color(2), t.colors.success);
  Avatar::draw_at(p, Point{70, 40}, 44, "GH", presence::user_color(5));
  // Two buttons with 12 on each side and 12 between: for w = 300, bw = 132 and the second starts
  // at x = 144.
  const double bw = (size.w - 36) / 2;
  const ButtonStyle style = ButtonStyle::from(t);
  Button::paint(p, text, Rect::from_xywh(12, size.h - 46, bw, 32), "Mute", {}, style);
  Button::paint(p, text, Rect::from_xywh(24 + bw, size.h - 46, bw, 32), "Leave",
                {Button::Kind::Danger, false, false}, style);
}

void WidgetsPage::draw(DrawContext& ctx) {
  Painter& p = ctx.painter;
  const Theme& t = ctx.theme;
  const Colors& c = t.colors;
  now_ = ctx.now;
  // Regions describe only the frame being drawn; until the next draw, hit tests and automation use
  // these.
  regions_.clear();
  const Point o = area_.origin();

  const Rect name_box = Rect::from_xywh(o.x, o.y + 20, 400, 40);
  const Rect composer_box = Rect::from_xywh(o.x, o.y + 76, 400, 110);
  const Rect send_box = Rect::from_xywh(o.x + 410, o.y + 76, 60, 40);
  for (const auto& [input, box, id, label] :
       {std::tuple{&name_, name_box, "gallery.name", "Your name"},
        std::tuple{&composer_, composer_box, "gallery.composer", "Message composer"}}) {
    p.fill_rounded_rect(box, 10, c.overlay);
    p.stroke_rounded_rect(box, 10, input->focused() ? 1.6 : 1,
                          input->focused() ? c.accent : c.hairline_on(c.overlay));
    input->paint(ctx, box);
    regions_.push_back({box, id, label});
  }
  // Send is disabled while the composer is empty.
  Button::paint(ctx, send_box, "➤",
                {Button::Kind::Active, hovered_ == "gallery.send", composer_.text().empty()});
  regions_.push_back({send_box, "gallery.send", "Send message"});

  double x = o.x;
  for (const ButtonSpec& b : kButtons) {
    const Rect r = Rect::from_xywh(x, o.y + 204, 96, 32);
    const std::string id = std::string("gallery.button:") + b.id;
    Button::paint(ctx, r, b.label, {b.kind, hovered_ == id, b.disabled});
    regions_.push_back({r, id, b.label});
    // 96 wide plus a 12 gap; after four buttons x = o.x + 432, where the menu button goes.
    x += 108;
  }
  const Rect more = Rect::from_xywh(x, o.y + 204, 40, 32);
  Button::paint(ctx, more, "⋯", {Button::Kind::Normal, hovered_ == "gallery.menu", false});
  regions_.push_back({more, "gallery.menu", "More actions"});
  for (int i = 0; i < 4; ++i) {
    Avatar::draw_at(p, Point{o.x + i * 60, o.y + 256}, 44, Avatar::initials_for_name(kPeople[i]),
                    presence::user_color(static_cast<std::uint32_t>(i * 3)),
                    i % 2 == 0 ? std::optional(c.success) : std::nullopt);
  }

  const Rect image_box = Rect::from_xywh(o.x + 260, o.y + 250, 140, 88);
  const auto image = images_->get(kSampleKey);
  // Until the decode is ready a placeholder fills the box, and later frames pick up the image.
  if (image.state == image_store::State::Ready) {
    paint_image_cover(p, *image.image, image_box, 8);
  } else {
    p.fill_rounded_rect(image_box, 8, c.raised);
  }
  ctx.text.draw_text(p, "sample.png · " + format::bytes(sample_bytes_),
                     {image_box.x0, image_box.y1 + 6}, 11.5, c.text_dim);

  ctx.text.draw_text(p, status_, {o.x, area_.y1 - 22}, 13, c.text_dim);

  // The card: in the window while attached (or on its way back), on the
  // desktop while detached.
  const Rect r = card_rect();
  const Rect grip{r.x0, r.y0, r.x1, r.y0 + kGripHeight};
  // A detached card is drawn by the desktop surface, and no grip region is pushed, so in-window
  // hits cannot reach it.
  if (card_.is_detached() && !card_.is_dragging()) {
    ctx.desktop.present(
        kCardId, "Gallery card", r.translated(window_origin_.x, window_origin_.y),
        [this, &t, &ctx](cairo_t* cr, Size s) {
          Painter cp(cr);
          draw_card(cp, ctx.text, t, s);
        },
        p.cairo());
  } else {
    // Attached or animating back: the hand-off transform and opacity apply to the shadow and card,
    // and the Saver restores the painter afterwards.
    const auto tr = card_.presentation_transform(window_, card_frame(), ctx.now);
    Painter::Saver saved(p);
    tr.apply(p.cairo(), r);
    // Moves the origin to the card's corner to match draw_card's local coordinates.
    p.translate(r.x0, r.y0);
    surface::shadow(p, t, Rect::from_xywh(0, 0, r.width(), r.height()), 14, 2);
    p.push_layer();
    draw_card(p, ctx.text, t, r.size());
    p.pop_layer(tr.opacity);
    regions_.push_back({grip, "gallery.card-grip", "Move the call card"});
  }
}

void WidgetsPage::draw_floating_surfaces(DrawContext& ctx) {
  menu_.paint(ctx);
  // Tooltips advance on the frame clock here, after the page is drawn, so they paint on top.
  tooltips_.tick(ctx.now);
  if (tooltips_.shown()) tooltip::draw_hover_tooltip(ctx, *tooltips_.shown(), window_);
}

void WidgetsPage::export_accessibility(accessibility::Tree& tree) const {
  accessibility::Node page{"group", "Widgets", area_, "", {}};
  for (const Region& r : regions_) {
    const bool field = r.name == "gallery.name" || r.name == "gallery.composer";
    // The two fields are exposed as text inputs; every other region as a button, the grip
    // included.
    page.children.push_back({field ? "text-input" : "button", r.label, r.rect, r.name, {}});
  }
  tree.root.children.push_back(std::move(page));
  if (menu_.is_open()) tree.root.children.push_back(menu_.accessibility());
  std::vector<accessibility::HitRegion> hits;
  for (const Region& r : regions_) hits.push_back({r.rect, r.name, r.label});
  // The same regions also go out as synthetic nodes with their rects, for automation to locate and
  // hit.
  for (auto& n : accessibility::synthetic_nodes(hits)) tree.synthetic.push_back(std::move(n));
}

bool WidgetsPage::perform_semantic_action(std::string_view name,
                                          const accessibility::SemanticAction& action) {
  // Menu item names work only while the menu is open.
  if (name.starts_with(ContextMenu::kItemPrefix)) {
    if (!menu_.is_open()) return false;
    const auto chosen = menu_.perform_semantic_action(name);
    if (chosen) say("menu: " + menu_.items()[*chosen].label);
    return chosen.has_value();
  }
  // Only what the last frame showed can be reached.
  const Region* r = region_named(name);
  if (!r) return false;
  const std::string control = r->name;
  const Point at = r->rect.center();
  if (TextInput* input = input_named(control)) {
    // SetText replaces a field's text and reports it; any action on a field also focuses it.
    if (action.action == accessibility::Action::SetText) {
      input->set_text(action.text);
      say(std::string(input == &name_ ? "name: " : "composer: ") + input->text());
    }
    focus(input);
    return true;
  }
  // Text cannot be set on a button.
  if (action.action == accessibility::Action::SetText) return false;
  if (control == "gallery.card-grip") return false;  // a drag, not an activation
  press(control, at);
  return true;
}

void WidgetsPage::stage_review(Instant at) {
  composer_.set_text("Copy me, then paste into the name field.");
  // Selects the first seven characters.
  composer_.select(0, 7);
  focus(&composer_);
  const Rect from = card_rect();
  // Detaches to a 300×180 rect, the card's own size, 200 above the window's bottom edge.
  card_.detach_to_desktop(Rect::from_xywh(from.x0, window_.y1 - 200, 300, 180), from, at);
  // Holds the hand-off in place for the screenshot instead of letting it settle by the clock.
  card_.pin_handoff_for_visual_review(Millis(1000));
  open_menu(Point{area_.x0 + 430, area_.y0 + 250});
}

bool WidgetsPage::wait_for_images() {
  // Requests the image so a decode is queued even if no frame has drawn yet, then waits up to five
  // seconds.
  images_->get(kSampleKey);
  return images_->block_until_idle(std::chrono::seconds(5));
}

}  // namespace gallery
