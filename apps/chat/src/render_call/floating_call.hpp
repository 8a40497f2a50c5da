#pragma once
// FloatingCall: the call's presentation state that outlives a frame. The
// card's floating placement (attached over the chat, dragged, handed to the
// desktop and adopted back), and the three transitions of the call's
// presentation: the call appearing (opened on join), the overlay expanding
// out of the card, and the card's participant list.
//
// The placement holds the card's inner rectangle; the desktop surface and the
// framework's messages carry the whole card (card_geometry.hpp converts).

#include <optional>
#include <string>
#include <vector>

#include "vesk_ui/clock.hpp"
#include "vesk_ui/floating.hpp"
#include "vesk_ui/geometry.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/transition.hpp"

namespace chat::render_call {

// "chat-call:" + channel: the card's identifier, which the framework's
// messages are addressed to.
std::string card_surface_id(std::string_view channel);
// "active-call:" + channel: the desktop surface carrying a detached card.
std::string desktop_surface_id(std::string_view channel);
inline constexpr std::string_view kDesktopSurfaceTitle = "Active call";

class FloatingCall {
 public:
  FloatingCall();

  // Per frame, from layout: the window and the chat area (the card's
  // default frame and the rectangle the expanded overlay fills).
  void set_frame(vesk_ui::Rect window, vesk_ui::Rect chat_area);
  // Where the window sits on the desktop.
  void set_window_origin(vesk_ui::Point origin);
  vesk_ui::Point window_origin() const { return origin_; }
  vesk_ui::Rect window() const { return window_; }
  vesk_ui::Rect chat_area() const { return chat_area_; }

  // The whole card in window coordinates (a detached card: its desktop
  // window seen from the main window).
  vesk_ui::Rect card_rect() const;
  // The card's desktop rectangle while detached.
  vesk_ui::Rect card_desktop_rect() const;
  bool detached() const { return placement_.is_detached(); }
  vesk_ui::floating_surface::Transform presentation_transform(vesk_ui::Instant now) const;

  // Pointer drags of the attached card (window coordinates).
  void begin_drag(vesk_ui::Point pointer);
  void update_drag(vesk_ui::Point pointer);
  // Ends the drag; a card dropped outside the window asks the framework to
  // detach it (see take_requests).
  void end_drag(const std::string& channel);
  bool dragging() const { return placement_.is_dragging(); }

  // A framework message; false when it is not addressed to this call's card
  // or carries no usable rectangle.
  bool on_message(const vesk_ui::floating_surface::Message& message, const std::string& channel,
                  vesk_ui::Instant now);
  std::vector<vesk_ui::floating_surface::Message> take_requests();
  // The card was drawn in the window again after a re-attach: the desktop
  // window may go.
  void drawn_in_window();

  // Follows the call's switches: the overlay expanded, the list shown.
  void follow(bool in_call, bool expanded, bool list_shown, const vesk_ui::Theme& theme,
              vesk_ui::Instant now);
  double presence(vesk_ui::Instant now) const { return presence_.value(now); }
  double expand_progress(vesk_ui::Instant now) const {
    return pinned_expand_ ? *pinned_expand_ : expand_.value(now);
  }
  double list_progress(vesk_ui::Instant now) const { return list_.value(now); }

  // Another frame is wanted: a drag, a hand-off or a transition is running.
  bool needs_frame(vesk_ui::Instant now) const;

  // A call starts or ends: attached, undragged, every transition closed.
  void reset();

  // For screenshots: one moment of the overlay growing out of the card or
  // collapsing into it (0 the card .. 1 the overlay), held still until reset.
  void pin_expand_for_review(double progress) { pinned_expand_ = progress; }
  // For screenshots: one moment of a hand-off, held still.
  vesk_ui::FloatingPlacement& placement() { return placement_; }
  const vesk_ui::FloatingPlacement& placement() const { return placement_; }

 private:
  vesk_ui::Rect default_frame() const;

  vesk_ui::FloatingPlacement placement_;
  vesk_ui::Transition presence_;
  vesk_ui::Transition expand_;
  vesk_ui::Transition list_;
  std::optional<double> pinned_expand_;
  bool was_in_call_ = false;
  vesk_ui::Rect window_;
  vesk_ui::Rect chat_area_;
  vesk_ui::Point origin_;
  std::vector<vesk_ui::floating_surface::Message> requests_;
};

}  // namespace chat::render_call
