/*
 * Looks up a sender's newest camera or screen picture by user id, and orders a channel's
 * participants for the overlay, or gives none out of a call.
 */
#include "media/call_state.hpp"

namespace chat::media {
namespace {

// Null when the user has sent no picture of that kind; otherwise the pointer lasts until that
// entry is erased or the map cleared.
const LatestFrame* find(const std::map<std::string, LatestFrame>& frames, const std::string& user) {
  const auto it = frames.find(user);
  return it == frames.end() ? nullptr : &it->second;
}

}  // namespace

const LatestFrame* LatestFrames::camera_of(const std::string& user) const {
  return find(camera, user);
}

const LatestFrame* LatestFrames::screen_of(const std::string& user) const {
  return find(screen, user);
}

std::vector<VoiceParticipant> call_participants(const CallState& state,
                                                std::vector<VoiceParticipant> in_channel) {
  if (!state.in_call) return {};
  // The list was taken by value, so it is sorted in place and returned.
  sort_voice_participants(in_channel);
  return in_channel;
}

}  // namespace chat::media
