#pragma once
// The conversation header: the flap buttons that show the side panels, the
// open channel's glyph, name and topic.

#include <string>
#include <string_view>

#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"

namespace chat::views {

struct HeaderModel {
  vesk_ui::Rect area;
  double inset = 18;       // where the title starts, from the left edge
  bool left_flap = false;  // the left panel is hidden or an overlay
  const Channel* channel = nullptr;
  bool inbox_shown = false;
  // The open channel's workspace name, empty when it cannot be found.
  std::string_view workspace_name;
  std::size_t people = 0;  // persons in the model
  bool in_call = false;
  bool thread_covers = false;  // a thread covers the window: no flap button
};

// The line beside the title: the topic; in the Inbox, where the channel is from.
std::string header_subtitle(const HeaderModel& m);

void draw_conversation_header(vesk_ui::DrawContext& ctx, Hits& hits, const HeaderModel& m);

// A line across the top of the conversation while something needs the
// user's attention, such as changes that are not being saved.
void draw_status_banner(vesk_ui::DrawContext& ctx, vesk_ui::Rect area, std::string_view text);

}  // namespace chat::views
