/*
 * Keeps a call card's floating placement and its three presentation transitions between frames. It
 * converts between window and desktop coordinates through the stored window origin, so layout
 * should call set_frame and set_window_origin before rectangles are read. Drags go begin, update,
 * end, and a drop outside the window queues a Detach request for take_requests. Framework messages
 * addressed to the card move, detach or reattach the placement. follow resets all of it once the
 * call ends.
 */
#include "render_call/floating_call.hpp"

#include <utility>

#include "render_call/card_geometry.hpp"

namespace chat::render_call {

namespace fs = vesk_ui::floating_surface;
using vesk_ui::Rect;

std::string card_surface_id(std::string_view channel) {
  return "chat-call:" + std::string(channel);
}

std::string desktop_surface_id(std::string_view channel) {
  return "active-call:" + std::string(channel);
}

FloatingCall::FloatingCall() {
  // The placement needs the card's margins before any rectangle is asked for; reset sets them
  // again for the same reason.
  placement_.set_attached_chrome(card_chrome());
}

void FloatingCall::set_frame(Rect window, Rect chat_area) {
  window_ = window;
  chat_area_ = chat_area;
}

void FloatingCall::set_window_origin(vesk_ui::Point origin) {
  origin_ = origin;
  placement_.set_window_origin(origin);
}

Rect FloatingCall::default_frame() const {
  // Without the attached chrome the card would sit in the chat area's top
  // right corner; the chrome is always set, so this is only a fallback.
  const Rect inner = placement_from_card(chat_area_.inset(16));
  // If the chat area inset by 16 is too small to hold the card's margins, the whole chat area is
  // used instead.
  return inner.is_empty() ? chat_area_ : inner;
}

Rect FloatingCall::card_rect() const {
  return card_from_placement(placement_.rect(window_, default_frame()));
}

Rect FloatingCall::card_desktop_rect() const {
  return card_rect().translated(origin_.x, origin_.y);
}

fs::Transform FloatingCall::presentation_transform(vesk_ui::Instant now) const {
  return placement_.presentation_transform(window_, default_frame(), now);
}

void FloatingCall::begin_drag(vesk_ui::Point pointer) {
  placement_.begin_drag(pointer, window_, default_frame());
}

void FloatingCall::update_drag(vesk_ui::Point pointer) {
  placement_.update_drag(pointer);
}

void FloatingCall::end_drag(const std::string& channel) {
  if (!placement_.is_dragging()) return;
  // Taken before end_drag, so the Detach request carries the card's rectangle at the moment of the
  // drop, shifted into desktop coordinates.
  const Rect dropped = card_rect();
  if (placement_.end_drag(window_, default_frame()) == fs::DragEnd::LeftWindow) {
    requests_.push_back(
        fs::Detach{card_surface_id(channel), dropped.translated(origin_.x, origin_.y)});
  }
}

bool FloatingCall::on_message(const fs::Message& message, const std::string& channel,
                              vesk_ui::Instant now) {
  if (fs::target(message) != card_surface_id(channel)) return false;
  const auto r = fs::protocol_rect(message);
  if (!r) return false;
  const Rect inner = placement_from_card(*r);
  if (inner.is_empty()) return false;  // smaller than the card's own chrome
  if (std::holds_alternative<fs::Detach>(message)) {
    // Detach gets the inner rectangle twice: as given in desktop coordinates, and shifted back
    // into window coordinates by the origin.
    placement_.detach_to_desktop(inner, inner.translated(-origin_.x, -origin_.y), now);
  } else if (std::holds_alternative<fs::Reattach>(message)) {
    placement_.reattach_to_app(inner, now);
  } else {
    // Any other message that carries a rectangle is treated as the desktop window having moved.
    placement_.moved_on_desktop(inner);
  }
  return true;
}

std::vector<fs::Message> FloatingCall::take_requests() {
  // std::exchange hands over the queue and leaves it empty, so each request is delivered once.
  return std::exchange(requests_, {});
}

void FloatingCall::drawn_in_window() {
  if (placement_.awaiting_adoption()) placement_.confirm_app_adoption();
}

void FloatingCall::follow(bool in_call, bool expanded, bool list_shown, const vesk_ui::Theme& theme,
                          vesk_ui::Instant now) {
  if (!in_call) {
    // Only the first call after a call ends resets; later calls outside a call do nothing.
    if (was_in_call_) reset();
    return;
  }
  was_in_call_ = true;
  presence_.set_open(true, theme, now);
  expand_.set_open(expanded, theme, now);
  list_.set_open(list_shown, theme, now);
}

bool FloatingCall::needs_frame(vesk_ui::Instant now) const {
  return placement_.is_dragging() || placement_.is_handoff_animating(now) ||
         presence_.is_animating(now) || expand_.is_animating(now) || list_.is_animating(now);
}

void FloatingCall::reset() {
  placement_.reset();
  placement_.set_attached_chrome(card_chrome());
  placement_.set_window_origin(origin_);
  presence_ = vesk_ui::Transition();
  expand_ = vesk_ui::Transition();
  list_ = vesk_ui::Transition();
  pinned_expand_.reset();
  was_in_call_ = false;
  requests_.clear();
}

}  // namespace chat::render_call
