#pragma once
// The call in the window, frame by frame: the expanded overlay over the chat
// area (growing out of the card and shrinking back into it), and the card,
// drawn in the window while attached and handed to the desktop host while
// detached. The application calls these in its draw pass, in this order,
// after FloatingCall::follow.

#include "render_call/call_view.hpp"
#include "render_call/floating_call.hpp"
#include "vesk_ui/i18n.hpp"
#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"

namespace chat::render_call {

// True once the overlay has fully grown over the chat area: what lies under
// it need not be drawn, and cannot be reached.
bool overlay_covers_chat(const CallView& view, const FloatingCall& floating, vesk_ui::Instant now);

void draw_call_overlay_layer(vesk_ui::DrawContext& ctx, views::Hits& hits, const CallView& view,
                             const FloatingCall& floating, const vesk_ui::EmbeddedCatalog& catalog);

void draw_call_card_layer(vesk_ui::DrawContext& ctx, views::Hits& hits, const CallView& view,
                          FloatingCall& floating);

}  // namespace chat::render_call
