/*
 * Converts between the floating placement's inner rectangle and the whole call card by adding or
 * subtracting fixed margins, and gives the attached chrome those same margins. It also lays out
 * the participants line and the avatar grid inside a card. card_from_placement and
 * placement_from_card are exact inverses, so a margin change must go through the shared constants.
 */
#include "render_call/card_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace chat::render_call {

using vesk_ui::Rect;

vesk_ui::floating_surface::AttachedChrome card_chrome() {
  vesk_ui::floating_surface::AttachedChrome c;
  c.inset_left = kCardSide;
  c.inset_top = kCardTop;
  c.inset_right = kCardSide;
  c.inset_bottom = kCompactBarHeight;
  c.anchor_x = 0.505;
  c.anchor_y = 0.30;
  c.width_fraction = 0.25;
  c.height_fraction = 0.23;
  return c;
}

Rect card_from_placement(const Rect& p) {
  return Rect{p.x0 - kCardSide, p.y0 - kCardTop, p.x1 + kCardSide, p.y1 + kCompactBarHeight};
}

Rect placement_from_card(const Rect& c) {
  return Rect{c.x0 + kCardSide, c.y0 + kCardTop, c.x1 - kCardSide, c.y1 - kCompactBarHeight};
}

Rect participants_strip(const Rect& card) {
  return Rect{card.x0 + 12, card.y0 + 18, card.x1 - 12, card.y0 + kCardTop};
}

std::vector<vesk_ui::Point> participant_avatar_centres(const Rect& card, std::size_t count) {
  constexpr double kCell = 42;
  constexpr double kRadius = 15;
  const auto columns =
      static_cast<std::size_t>(std::max(std::floor((card.width() - 28) / kCell), 1.0));
  const Rect strip = participants_strip(card);
  std::vector<vesk_ui::Point> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double col = static_cast<double>(i % columns);
    const double row = static_cast<double>(i / columns);
    out.push_back({card.x0 + 15 + kRadius + kCell * col, strip.y0 + 41 + kCell * row});
  }
  return out;
}

}  // namespace chat::render_call
