/*
 * Draws the right panel's raised surface and routes it to the thread or the people view.
 */
#include "views/right_panel.hpp"

#include "vesk_ui/painter.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {

void draw_panel_frame(vesk_ui::DrawContext& ctx, vesk_ui::Rect area) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rect(area, c.raised);
  // The half-unit offset centres the 1-wide edge line on a pixel column.
  ctx.painter.line({area.x0 + 0.5, area.y0}, {area.x0 + 0.5, area.y1}, 1, c.hairline_on(c.raised));
}

void draw_right_panel(vesk_ui::DrawContext& ctx, Hits& hits,
                      const std::optional<ThreadModel>& thread, const PeopleModel& people) {
  if (thread)
    draw_thread_panel(ctx, hits, *thread);
  else
    draw_people_panel(ctx, hits, people);
}

}  // namespace chat::views
