#pragma once
// Playback of received Opus packets. Every sender has its own source and its
// own timeline into one mixer, so any number of people speaking at once play
// in real time. `push` may be called from any thread (the network's, so that
// playback does not wait for the UI thread); it never blocks on the device.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "vesk_callstream/gst.hpp"

namespace chat::audio {

inline constexpr GstClockTime kPacketDuration = 20 * GST_MSECOND;
// Headroom given to a timeline when it starts or restarts, against jitter.
inline constexpr GstClockTime kJitterHeadroom = 60 * GST_MSECOND;
// A sender further ahead of the clock than this loses packets instead of
// building a delay (it sent a burst faster than real time).
inline constexpr GstClockTime kMaxAhead = 300 * GST_MSECOND;
// Bounds the sources a peer can make us build.
inline constexpr std::size_t kMaxSenders = 32;

enum class PushOutcome {
  Queued,
  Deafened,        // dropped; the pipeline stays open
  Inactive,        // dropped: not in a call, nothing is opened
  Empty,           // an empty payload: ignored, the timeline does not move
  TooFarAhead,     // dropped to keep the delay bounded
  TooManySenders,  // a new sender beyond the bound
  Failed,          // the pipeline or the sender's source could not be built or took nothing
};

class Playback {
 public:
  // `sink` is the description's last element: the device, or a test sink.
  explicit Playback(std::string sink = "autoaudiosink");
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  PushOutcome push(const std::string& sender, std::span<const std::uint8_t> opus);
  void set_deafened(bool deafened);
  // Out of a call, packets are dropped without opening anything, so one that
  // races the leave cannot reopen playback after `close`.
  void set_active(bool active);
  // Leaving the call: end of stream on every source, then the pipeline stops.
  // The next packet opens a new pipeline with fresh timelines.
  void close();

  bool is_open() const;
  std::size_t senders() const;
  // How far ahead of the clock the sender's next packet would play.
  std::optional<std::chrono::nanoseconds> lead(const std::string& sender) const;
  // The pipeline itself, for tests and benchmarks that watch its output.
  GstElement* element(const char* name) const;

 private:
  struct Timeline {
    vesk_callstream::gst::AppSrc src;
    GstClockTime next_pts = 0;
  };
  Timeline* timeline_for(const std::string& sender, PushOutcome& why);

  std::string sink_;
  mutable std::mutex mu_;
  bool deafened_ = false;
  bool active_ = true;
  std::optional<vesk_callstream::gst::Pipeline> pipeline_;
  std::map<std::string, Timeline> timelines_;
};

}  // namespace chat::audio
