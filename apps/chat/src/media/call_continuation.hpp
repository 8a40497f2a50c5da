#pragma once
// The call continuation: the record the desktop's realtime-continuity service
// keeps so that a running call can be handed over and resumed elsewhere. It
// arrives from outside the program, so it is parsed strictly (every member
// present, of its type, nothing else) and checked before it is trusted.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace chat::media {

// Which media the call carries.
struct RealtimeMediaFacets {
  bool microphone = false;
  bool camera = false;
  bool screen_share = false;
  bool share_audio = false;
  friend bool operator==(const RealtimeMediaFacets&, const RealtimeMediaFacets&) = default;
};

// The state of the user's switches.
struct RealtimeControlIntent {
  bool microphone_muted = false;
  bool camera_muted = false;
  bool screen_share_paused = false;
  bool share_audio_muted = false;
  friend bool operator==(const RealtimeControlIntent&, const RealtimeControlIntent&) = default;
};

struct ChatCallContinuation {
  std::string workspace_id;
  std::string channel_id;
  RealtimeMediaFacets media;
  RealtimeControlIntent controls;
  friend bool operator==(const ChatCallContinuation&, const ChatCallContinuation&) = default;
};

// Ids of 1 to 256 characters of [A-Za-z0-9-.:_]; a microphone; no shared
// audio (and never shared audio without a shared screen).
bool is_valid(const ChatCallContinuation& c);
// Why a continuation is not valid, or nothing when it is.
std::optional<std::string> invalid_reason(const ChatCallContinuation& c);

// Members in their fixed order.
std::string to_json(const ChatCallContinuation& c);
// Every member required, booleans and strings exactly; unknown members,
// duplicates and anything but an object are refused. Does not validate.
base::Result<ChatCallContinuation> parse_continuation(std::string_view json);

}  // namespace chat::media
