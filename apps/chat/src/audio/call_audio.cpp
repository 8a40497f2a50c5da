/*
 * Forwards the UI thread's call flags to playback and capture, and received packets to playback.
 */
#include "audio/call_audio.hpp"

namespace chat::audio {

CallAudio::CallAudio(PacketSink publish, AudioDevices devices)
    : playback_(devices.speaker),
      tones_(devices.speaker),
      microphone_(std::move(publish), devices.microphone) {
  // Playback starts inactive, so packets arriving before an update with in_call set are dropped
  // without opening a pipeline.
  playback_.set_active(false);
}

base::Status CallAudio::update(const AudioFlags& flags) {
  playback_.set_active(flags.in_call);
  playback_.set_deafened(flags.deafened);
  if (!flags.in_call && playback_.is_open()) playback_.close();
  // Capture is wanted only in a call, unmuted, undeafened and permitted; any other combination
  // closes it.
  return microphone_.update(flags.in_call && !flags.muted && !flags.deafened && flags.permitted);
}

PushOutcome CallAudio::receive(const std::string& sender, std::span<const std::uint8_t> opus) {
  return playback_.push(sender, opus);
}

}  // namespace chat::audio
