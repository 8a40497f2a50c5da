#pragma once
// The call card: the compact presentation of a call that floats over the
// chat or, detached, sits on the desktop. Draws into the given painter at
// `card` (window coordinates) and records its controls as hit regions:
// the whole card drags, the participants line toggles the list, and the
// buttons along the bottom.

#include "render_call/call_view.hpp"
#include "vesk_ui/geometry.hpp"
#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"

namespace chat::render_call {

struct CardStyle {
  bool shadow = true;     // attached: a shadow on the chat under it
  double list_value = 0;  // the participant list's transition, 0..1
};

void draw_call_card(vesk_ui::DrawContext& ctx, views::Hits* hits, const CallView& view,
                    const vesk_ui::Rect& card, const CardStyle& style);

}  // namespace chat::render_call
