// The call in the window: what the overlay and the card are shown from, the
// card's drag and its hand-off to the desktop, and the framework's questions
// about the call surface. Drawing itself is render_call's.

#include "app/chat_app.hpp"
#include "render_call/call_tiles.hpp"

namespace chat {

namespace cc = chat_control;
namespace fs = vesk_ui::floating_surface;
using vesk_ui::Rect;

std::optional<render_call::CallView> ChatApp::call_view() const {
  if (!call_preview_) return std::nullopt;
  render_call::CallView view = *call_preview_;
  view.people = &model_.people;
  if (const Channel* ch = model_.channel(view.channel_id)) view.channel_name = ch->name;
  return view;
}

void ChatApp::set_call_preview(std::optional<render_call::CallView> view) {
  const bool new_call = view && (!call_preview_ || call_preview_->channel_id != view->channel_id);
  if (new_call || !view) floating_call_.reset();
  call_preview_ = std::move(view);
  redraw_requested_ = true;
}

bool ChatApp::run_call_control(const ChatControl& control) {
  if (!call_preview_) return false;
  auto& v = *call_preview_;
  if (std::holds_alternative<cc::CallLeave>(control)) {
    set_call_preview(std::nullopt);
  } else if (std::holds_alternative<cc::CallExpand>(control)) {
    v.expanded = !v.expanded;
  } else if (std::holds_alternative<cc::CallParticipantsToggle>(control)) {
    v.participants_open = !v.participants_open;
  } else if (std::holds_alternative<cc::CallMute>(control)) {
    v.muted = !v.muted;
    if (!v.muted) v.deafened = false;
  } else if (std::holds_alternative<cc::CallDeafen>(control)) {
    v.deafened = !v.deafened;
    if (v.deafened) v.muted = true;
  } else if (std::holds_alternative<cc::CallAudioOnly>(control)) {
    v.audio_only = !v.audio_only;
  } else {
    return false;
  }
  return true;
}

bool ChatApp::route_call_pointer(const vesk_ui::Event& event) {
  if (const auto* f = std::get_if<vesk_ui::FloatingSurfaceEvent>(&event)) {
    const auto view = call_view();
    if (!view) return false;
    return floating_call_.on_message(f->message, view->channel_id, now_);
  }
  if (!floating_call_.dragging()) return false;
  if (const auto* move = std::get_if<vesk_ui::PointerMoveEvent>(&event)) {
    pointer_.last = move->position;
    floating_call_.update_drag(move->position);
    return true;
  }
  if (const auto* release = std::get_if<vesk_ui::PointerReleaseEvent>(&event)) {
    pointer_.last = release->position;
    floating_call_.update_drag(release->position);
    const auto view = call_view();
    floating_call_.end_drag(view ? view->channel_id : std::string());
    return true;
  }
  return false;
}

std::vector<fs::Message> ChatApp::take_floating_requests() {
  return floating_call_.take_requests();
}

bool ChatApp::call_chrome_attached() const {
  const auto view = call_view();
  return view && !view->expanded && !floating_call_.detached();
}

std::optional<Rect> ChatApp::call_surface_rect() const {
  const auto view = call_view();
  if (!view) return std::nullopt;
  return view->expanded ? floating_call_.chat_area() : floating_call_.card_rect();
}

bool ChatApp::floating_drag_active() const {
  return floating_call_.dragging();
}

}  // namespace chat
