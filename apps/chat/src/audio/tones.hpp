#pragma once
// The short cues of joining (523 Hz) and leaving (784 Hz) a call. Each tone
// plays in its own pipeline; a short-lived thread stops it 260 ms later,
// holding only a weak reference so a pipeline released meanwhile is left alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vesk_callstream/gst.hpp"

namespace chat::audio {

enum class Tone : std::uint8_t { Join, Leave };
std::uint32_t tone_hz(Tone tone);
inline constexpr std::chrono::milliseconds kToneLength{260};

class TonePlayer {
 public:
  explicit TonePlayer(std::string sink = "autoaudiosink");
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // False when GStreamer is unusable (then no tone plays in this run) or the
  // tone's pipeline could not be built.
  bool play(Tone tone);
  std::optional<Tone> last_played() const;
  // Tones started and not yet stopped.
  std::size_t playing() const;

 private:
  std::string sink_;
  mutable std::mutex mu_;
  std::optional<Tone> last_;
  std::vector<std::shared_ptr<vesk_callstream::gst::Pipeline>> live_;
  struct Stopper {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Stopper> stoppers_;
};

}  // namespace chat::audio
