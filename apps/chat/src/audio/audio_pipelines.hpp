#pragma once
// The launch descriptions of call audio. Each names its device end apart, so
// tests and benchmarks put test sources and sinks there and run headless.

#include <cstdint>
#include <string>

namespace chat::audio {

inline constexpr char kMicrophoneDevice[] = "autoaudiosrc";
inline constexpr char kSpeakerDevice[] = "autoaudiosink";

// Opus, mono, 48 kHz, 20 ms a packet; at most 8 packets wait in the sink, so
// a stalled consumer loses audio instead of delaying it.
inline std::string capture_description(const std::string& source = kMicrophoneDevice) {
  return source +
         " ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc "
         "! appsink name=sink sync=false max-buffers=8 drop=true";
}

// One branch per sender feeds the mixer, so each sender keeps its own timeline.
inline std::string playback_mixer_description(const std::string& sink = kSpeakerDevice) {
  return "audiomixer name=mix ! audioconvert ! audioresample ! " + sink;
}
// At most a second of packets waits in a source; a stalled device drops the
// oldest rather than piling up memory and delay.
inline constexpr char kPlaybackBranch[] =
    "appsrc name=src is-live=true format=time max-buffers=50 leaky-type=downstream ! opusdec "
    "! audioconvert ! audioresample";
inline constexpr char kOpusCaps[] =
    "audio/x-opus,rate=(int)48000,channels=(int)1,channel-mapping-family=(int)0";

inline std::string tone_description(std::uint32_t hz, const std::string& sink = kSpeakerDevice) {
  return "audiotestsrc num-buffers=8 freq=" + std::to_string(hz) + " volume=0.3 ! audioconvert ! " +
         sink;
}

}  // namespace chat::audio
