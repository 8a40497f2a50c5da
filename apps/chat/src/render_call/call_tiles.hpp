#pragma once
// The people a call shows, as tiles, and the texts that count or name them.
// Rebuilt every frame from the CallView; pure, so the rules are tested
// without drawing.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "render_call/call_view.hpp"

namespace chat::render_call {

struct CallTile {
  std::string user;
  bool talking = false;
  bool muted = false;
  bool audio_only = false;
  bool sharing = false;
  friend bool operator==(const CallTile&, const CallTile&) = default;
};

// The local user first, then every other participant in participant order.
// The list's length is the call size the texts show.
std::vector<CallTile> call_tiles(const CallView& view);

// Index into the tiles of who is featured: the local user while sharing,
// else the first remote participant who shares; none without a sharer.
std::optional<std::size_t> featured_sharer(const std::vector<CallTile>& tiles);

// "{} in the call", or "{} in the call · {} sharing a screen" with
// "You are" / "<name> is" for the sharer.
std::string overlay_subtitle(const CallView& view, const std::vector<CallTile>& tiles);
// The header title: the channel's name, or "Call" when it is unknown.
std::string call_title(const CallView& view);

// Whether the card's participant list is shown: open, and fewer than 13 in the call.
bool participant_list_shown(const CallView& view, std::size_t call_size);
// "▾ 3 in call · peer-to-peer" (the arrow follows participant_list_shown).
std::string card_subtitle(const CallView& view, std::size_t call_size);

// The name a tile's label shows: the person's display name, empty for an
// unknown person; the local tile says `local_label`.
std::string tile_name(const CallView& view, const CallTile& tile, std::string_view local_label);

// Fills each "{}" in `pattern` with the next argument, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace chat::render_call
