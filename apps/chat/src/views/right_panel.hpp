#pragma once
// The right panel: the open thread when one is open, else the people of the
// workspace. Both draw on the same raised panel.

#include <optional>

#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"
#include "views/people_panel.hpp"
#include "views/thread_panel.hpp"

namespace chat::views {

// The panel's surface and its edge towards the conversation.
void draw_panel_frame(vesk_ui::DrawContext& ctx, vesk_ui::Rect area);

void draw_right_panel(vesk_ui::DrawContext& ctx, Hits& hits,
                      const std::optional<ThreadModel>& thread, const PeopleModel& people);

}  // namespace chat::views
