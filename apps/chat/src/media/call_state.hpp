#pragma once
// The local user's side of a call and what the call overlay draws from.
//
// Who is in which voice channel, with which flags and ticket, lives in the
// document (`VoiceParticipant`); this is the running program's own view: the
// switches of its user, the newest pictures received from each sender and the
// self-view of the local camera. Everything here lives on the UI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/records.hpp"
#include "vesk_callstream/video_frame.hpp"

namespace chat::media {

struct CallState {
  bool in_call = false;
  std::string channel;  // the voice channel; meaningful only while in_call
  bool expanded = false;
  bool participants_open = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;  // the camera is off
  bool sharing = false;     // the local screen is shared
  friend bool operator==(const CallState&, const CallState&) = default;
};

// One sender's newest picture. The pixels are shared, never copied: the
// overlay wraps them in an image as they are (Cairo ARGB32). `serial`
// changes with every new picture, so a painter can tell a new image from the
// one it already shows.
struct LatestFrame {
  vesk_callstream::VideoFrame frame;
  std::uint64_t serial = 0;
};

// Newest pictures per sender user id, until replaced or the call is left.
struct LatestFrames {
  std::map<std::string, LatestFrame> camera;
  std::map<std::string, LatestFrame> screen;

  const LatestFrame* camera_of(const std::string& user) const;
  const LatestFrame* screen_of(const std::string& user) const;
  void clear() {
    camera.clear();
    screen.clear();
  }
};

// The participants of a call's channel as the overlay lists them: talking
// first, then by user id.
std::vector<VoiceParticipant> call_participants(const CallState& state,
                                                std::vector<VoiceParticipant> in_channel);

}  // namespace chat::media
