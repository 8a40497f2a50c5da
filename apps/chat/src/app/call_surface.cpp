// The call in the window: what the overlay and the card are shown from, the
// card's drag and its hand-off to the desktop, and the framework's questions
// about the call surface. Drawing itself is render_call's.

#include "app/chat_app.hpp"
#include "render_call/call_tiles.hpp"

namespace chat {

namespace cc = chat_control;
namespace fs = vesk_ui::floating_surface;
using vesk_ui::Rect;

// Builds a fresh snapshot of the call every time it is asked, reading the controller's state and
// the model. The `people` and `self_view` fields point into this object's members rather than
// holding copies, so a view lasts only as long as those members stay unchanged.
std::optional<render_call::CallView> ChatApp::call_view() const {
  const media::CallState& state = call_->state();
  // Outside a call there is no view, and every function below treats that as having no call
  // surface at all.
  if (!state.in_call) return std::nullopt;
  render_call::CallView view;
  view.channel_id = state.channel;
  // The channel name stays empty when the model does not know the call's channel.
  if (const Channel* ch = model_.channel(state.channel)) view.channel_name = ch->name;
  // The local user as the model knows them, else as this program does.
  if (const Person* me = model_.person(options_.me.user_id)) {
    view.me = *me;
  } else {
    // The fallback is used when the model has no record of the local user yet. It is built from
    // the launch options and marked Online.
    view.me = Person{options_.me.user_id,  options_.me.display_name,
                     options_.me.initials, static_cast<std::int64_t>(options_.me.color_idx),
                     PersonStatus::Online, false};
  }
  view.expanded = state.expanded;
  view.participants_open = state.participants_open;
  view.muted = state.muted;
  view.deafened = state.deafened;
  view.audio_only = state.audio_only;
  view.sharing = state.sharing;
  view.capture_allowed = may_capture();
  view.participants = call_participants();
  view.people = &model_.people;
  view.notice = call_notice();
  view.self_view = &self_view();
  return view;
}

// Floating-surface messages go to the card with the call's channel, and are left unhandled outside
// a call. Moves and releases are taken only while a drag is running, so ordinary pointer input
// passes through otherwise.
bool ChatApp::route_call_pointer(const vesk_ui::Event& event) {
  if (const auto* f = std::get_if<vesk_ui::FloatingSurfaceEvent>(&event)) {
    const auto view = call_view();
    if (!view) return false;
    return floating_call_.on_message(f->message, view->channel_id, now_);
  }
  if (!floating_call_.dragging()) return false;
  if (const auto* move = std::get_if<vesk_ui::PointerMoveEvent>(&event)) {
    // Keeps the last pointer position current while the drag swallows the event.
    pointer_.last = move->position;
    floating_call_.update_drag(move->position);
    return true;
  }
  if (const auto* release = std::get_if<vesk_ui::PointerReleaseEvent>(&event)) {
    pointer_.last = release->position;
    // The final position is applied before the drag ends, so the drop lands where the pointer was
    // released.
    floating_call_.update_drag(release->position);
    const auto view = call_view();
    // If the call ended during the drag, the drag still ends, with an empty channel id.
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
  // Attached means in a call, not expanded, and the card has not been handed to the desktop.
  return view && !view->expanded && !floating_call_.detached();
}

std::optional<Rect> ChatApp::call_surface_rect() const {
  const auto view = call_view();
  if (!view) return std::nullopt;
  // The expanded call covers the whole chat area; otherwise only the card's rectangle counts.
  return view->expanded ? floating_call_.chat_area() : floating_call_.card_rect();
}

bool ChatApp::floating_drag_active() const {
  return floating_call_.dragging();
}

}  // namespace chat
