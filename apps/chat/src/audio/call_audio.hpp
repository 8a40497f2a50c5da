#pragma once
// Call audio as the application drives it: the UI thread says what the call
// state allows (update), the network side hands over received packets
// (receive, from its own thread), and the tones mark joining and leaving.
// Captured packets go to the publish sink on the capture's streaming thread.

#include <span>
#include <string>

#include "audio/microphone.hpp"
#include "audio/playback.hpp"
#include "audio/tones.hpp"

namespace chat::audio {

struct AudioDevices {
  std::string microphone = "autoaudiosrc";
  std::string speaker = "autoaudiosink";
};

struct AudioFlags {
  bool in_call = false;
  bool muted = false;
  bool deafened = false;
  bool permitted = true;  // the media-capture permission
};

class CallAudio {
 public:
  explicit CallAudio(PacketSink publish, AudioDevices devices = {});

  // UI thread, whenever the flags may have changed (cheap when they have
  // not). Leaving the call closes capture and playback. A capture that fails
  // to open is retried at the next update.
  base::Status update(const AudioFlags& flags);
  // Any thread: one received Opus packet of `sender`, after the session's
  // duplicate filter. Dropped while deafened or out of a call.
  PushOutcome receive(const std::string& sender, std::span<const std::uint8_t> opus);
  TonePlayer& tones() { return tones_; }
  const Microphone& microphone() const { return microphone_; }
  const Playback& playback() const { return playback_; }

 private:
  Playback playback_;
  TonePlayer tones_;
  Microphone microphone_;  // last: its streaming thread stops first
};

}  // namespace chat::audio
