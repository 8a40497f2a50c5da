#pragma once
// The device card: "Invite a device" shows a one-time ticket to copy to the
// other device; "Join with a ticket" takes one pasted from the inviter and
// tells how the join went. Opened from the workspace tile's menu, drawn over
// the window like the other floating cards, closed by Close, Escape or a
// press outside it.

#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/text_input.hpp"
#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"

namespace chat::views {

struct DeviceLinkState {
  enum class Mode : unsigned char { Invite, Join } mode = Mode::Invite;
  enum class Join : unsigned char { Idle, Joining, Joined, Failed } join = Join::Idle;
  std::string ticket;     // Invite: the ticket made for the other device
  std::string error;      // why the invitation or the join failed
  std::string attempted;  // the field's text when Join was last pressed
  bool copied = false;
  vesk_ui::TextInput field{false};  // Join: the pasted ticket

  explicit DeviceLinkState(Mode m) : mode(m) { field.set_placeholder("vesk-invite:…"); }
  std::string_view title() const {
    return mode == Mode::Invite ? "Invite a device" : "Join with a ticket";
  }
  // The line under the field or the ticket: progress, the outcome or why not.
  std::string status() const;
  bool can_join() const { return join != Join::Joining && !field.text().empty(); }
};

// A ticket cut into lines of at most `per_line` characters: it has no spaces
// to wrap at, and every character of it matters.
std::vector<std::string> ticket_lines(std::string_view ticket, std::size_t per_line);

struct DeviceLinkModel {
  vesk_ui::Rect root;
  DeviceLinkState& state;
};

// Draws the card over a window-wide Dismiss region; answers its rectangle.
vesk_ui::Rect draw_device_link(vesk_ui::DrawContext& ctx, Hits& hits, const DeviceLinkModel& m);

}  // namespace chat::views
