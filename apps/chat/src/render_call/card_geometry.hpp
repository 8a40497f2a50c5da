#pragma once
// The call card's geometry. The floating placement holds the card's inner
// rectangle (where the self-view goes); the card reaches 12 beyond it on
// either side, 40 above it (title and the participants line) and the compact
// bar's height below it (the buttons).

#include <cstddef>
#include <vector>

#include "vesk_ui/floating.hpp"
#include "vesk_ui/geometry.hpp"

namespace chat::render_call {

inline constexpr double kCardSide = 12;
inline constexpr double kCardTop = 40;
// The compact bar under the self-view: 10 of air, the 28 high buttons and 6
// under them, so the buttons' tops sit 34 above the card's bottom edge.
inline constexpr double kCompactBarHeight = 44;
inline constexpr double kCardRadius = 16;

// What the window gives the placement while the card is attached: insets 12,
// 40, 12 and the compact bar, centred at 50.5 % x 30 % of the window, sized
// 25 % x 23 % of it.
vesk_ui::floating_surface::AttachedChrome card_chrome();

// The whole card from the placement's rectangle, and back.
vesk_ui::Rect card_from_placement(const vesk_ui::Rect& placement);
vesk_ui::Rect placement_from_card(const vesk_ui::Rect& card);

// The participants line: 22 high across the card, 12 in from each side,
// under the title.
vesk_ui::Rect participants_strip(const vesk_ui::Rect& card);

// Centres of the remote participants' avatars (radius 15) on a 42 px grid
// with max(floor((card width - 28) / 42), 1) columns, from 15 in from the
// card's left edge and 41 below the participants line's top.
std::vector<vesk_ui::Point> participant_avatar_centres(const vesk_ui::Rect& card,
                                                       std::size_t count);

}  // namespace chat::render_call
