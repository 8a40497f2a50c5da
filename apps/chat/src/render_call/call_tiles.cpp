/*
 * Builds the per-frame tile list and the texts derived from it, without drawing. call_tiles puts
 * the local user first and then each remote participant, so index 0 is the local tile for
 * featured_sharer, overlay_subtitle and the overlay's drawing. fill is a small positional
 * formatter that the texts here share.
 */
#include "render_call/call_tiles.hpp"

#include <algorithm>

namespace chat::render_call {

const Person* CallView::person(std::string_view id) const {
  // The local id is checked first, so the local user resolves even when people is null or does not
  // list them.
  if (id == me.id) return &me;
  if (!people) return nullptr;
  const auto it =
      std::find_if(people->begin(), people->end(), [&](const Person& p) { return p.id == id; });
  return it == people->end() ? nullptr : &*it;
}

std::vector<CallTile> call_tiles(const CallView& view) {
  std::vector<CallTile> tiles;
  tiles.reserve(view.participants.size() + 1);
  // The local tile counts as talking whenever it is unmuted.
  tiles.push_back({view.me.id, !view.muted, view.muted, view.audio_only, view.sharing});
  for (const VoiceParticipant& p : view.participants) {
    // The local user's own participant entry is skipped so they get no second tile.
    if (p.user == view.me.id) continue;
    // A remote participant counts as talking only while also unmuted.
    tiles.push_back({p.user, p.talking && !p.muted, p.muted, p.audio_only, p.sharing});
  }
  return tiles;
}

std::optional<std::size_t> featured_sharer(const std::vector<CallTile>& tiles) {
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (tiles[i].sharing) return i;
  }
  return std::nullopt;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t hole = pattern.find("{}", at);
    // Stops at the first missing hole or when the arguments run out. Extra arguments are dropped
    // and unfilled holes stay literal, so fill("{} and {}", {"a"}) gives "a and {}".
    if (hole == std::string_view::npos || next == args.end()) break;
    out.append(pattern.substr(at, hole - at));
    out.append(*next++);
    at = hole + 2;
  }
  // Appends whatever follows the last filled hole.
  out.append(pattern.substr(std::min(at, pattern.size())));
  return out;
}

std::string call_title(const CallView& view) {
  return view.channel_name ? *view.channel_name : std::string("Call");
}

std::string overlay_subtitle(const CallView& view, const std::vector<CallTile>& tiles) {
  const std::string n = std::to_string(tiles.size());
  const auto sharer = featured_sharer(tiles);
  if (!sharer) return fill("{} in the call", {n});
  std::string who;
  if (*sharer == 0) {
    who = "You are";
  } else {
    // A sharer nobody knows is named by the raw id rather than left blank.
    const Person* p = view.person(tiles[*sharer].user);
    who = fill("{} is", {p ? std::string_view(p->name) : std::string_view(tiles[*sharer].user)});
  }
  return fill("{} in the call · {} sharing a screen", {n, who});
}

bool participant_list_shown(const CallView& view, std::size_t call_size) {
  return view.participants_open && call_size < 13;
}

std::string card_subtitle(const CallView& view, std::size_t call_size) {
  const std::string_view arrow = participant_list_shown(view, call_size) ? "▾" : "▸";
  // The route counts raw participants, which may include the local user: fewer than 4 shows
  // peer-to-peer.
  const std::string_view route = view.participants.size() < 4 ? "peer-to-peer" : "host relay";
  return fill("{} {} in call · {}", {arrow, std::to_string(call_size), route});
}

std::string tile_name(const CallView& view, const CallTile& tile, std::string_view local_label) {
  if (tile.user == view.me.id) return std::string(local_label);
  const Person* p = view.person(tile.user);
  // An unknown person gets an empty name.
  return p ? p->name : std::string();
}

}  // namespace chat::render_call
