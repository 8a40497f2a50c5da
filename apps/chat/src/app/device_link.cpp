// The device card's behaviour: inviting asks the framework for a one-time
// ticket, joining presents a pasted one and follows the answer frame by frame
// so the window keeps drawing meanwhile. These are the calls vesk-chat-ctl's
// "invite" and "join" make, so a window and an agent link devices alike.

#include "app/chat_app.hpp"
#include "base/text.hpp"
#include "vesk_ui/replication.hpp"

namespace chat {
namespace {

namespace cc = chat_control;
using Mode = views::DeviceLinkState::Mode;
using Join = views::DeviceLinkState::Join;

}  // namespace

void ChatApp::open_device_link(Mode mode) {
  auto& d = transients_.device_link.emplace(mode);
  if (mode == Mode::Invite) {
    if (auto ticket = vesk_ui::replication::invite(); ticket.ok())
      d.ticket = std::move(ticket).value();
    else
      d.error = "No ticket could be made: " + ticket.error();
  } else {
    d.field.set_focused(true);
  }
  pointer_.focus.reset();
  redraw_requested_ = true;
}

bool ChatApp::run_device_link(cc::DeviceLinkPart part) {
  if (!transients_.device_link) return false;
  auto& d = *transients_.device_link;
  redraw_requested_ = true;
  switch (part) {
    case cc::DeviceLinkPart::Ticket:
      if (d.mode != Mode::Join) return false;
      d.field.set_focused(true);
      return true;
    case cc::DeviceLinkPart::Copy:
      if (d.ticket.empty()) return false;
      pending_text_ = d.ticket;
      d.copied = true;
      return true;
    case cc::DeviceLinkPart::Join: {
      if (d.mode != Mode::Join || !d.can_join()) return false;
      // A ticket pasted from a message or a terminal often brings a line end.
      const std::string ticket(base::trim(d.field.text()));
      d.attempted = d.field.text();
      d.error.clear();
      if (auto begun = vesk_ui::replication::begin_join(ticket); begun.ok()) {
        d.join = Join::Joining;
      } else {
        d.join = Join::Failed;
        d.error = "Could not join: " + begun.error();
      }
      return true;
    }
    case cc::DeviceLinkPart::Close:
      // A join under way goes on without the card; its outcome is in the log.
      transients_.device_link.reset();
      return true;
  }
  return false;
}

void ChatApp::follow_device_link() {
  if (!transients_.device_link) return;
  auto& d = *transients_.device_link;
  // A changed ticket is a new attempt: the last one's failure no longer applies.
  if (d.join == Join::Failed && d.field.text() != d.attempted) {
    d.join = Join::Idle;
    d.error.clear();
    redraw_requested_ = true;
  }
  if (d.join != Join::Joining) return;
  auto outcome = vesk_ui::replication::join_outcome();
  if (!outcome) return;
  if (outcome->ok()) {
    d.join = Join::Joined;
  } else {
    d.join = Join::Failed;
    d.error = "Could not join: " + outcome->error();
  }
  redraw_requested_ = true;
}

bool ChatApp::route_device_link_input(const vesk_ui::Event& event) {
  auto& d = *transients_.device_link;
  const auto* key = std::get_if<vesk_ui::KeyPressEvent>(&event);
  // Escape closes and Tab walks the card's controls; a focused button takes
  // Enter and Space. The rest is the ticket field's.
  if (key && (key->key == vesk_ui::Key::Escape || key->key == vesk_ui::Key::Tab)) return false;
  if (d.mode != Mode::Join || focus_on_control()) return false;
  if (key && key->key == vesk_ui::Key::Enter) return run_device_link(cc::DeviceLinkPart::Join);
  d.field.set_focused(true);
  d.field.handle_event(event);
  return true;
}

}  // namespace chat
