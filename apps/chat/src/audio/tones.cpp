/*
 * Plays each join or leave tone in its own pipeline and stops it after kToneLength from a
 * short-lived jthread. live_ owns the pipelines. Each stopper thread holds only a weak pointer,
 * removes its pipeline from live_ under mu_, and marks itself done. The destructor requests stop
 * on the stoppers and joins them before it clears live_.
 */
#include "audio/tones.hpp"

#include <algorithm>
#include <condition_variable>

#include "audio/audio_pipelines.hpp"

namespace chat::audio {

namespace gst = vesk_callstream::gst;

std::uint32_t tone_hz(Tone tone) {
  return tone == Tone::Join ? 523 : 784;
}

TonePlayer::TonePlayer(std::string sink) : sink_(std::move(sink)) {}

TonePlayer::~TonePlayer() {
  std::vector<Stopper> stoppers;
  {
    std::lock_guard lock(mu_);
    // Stoppers are moved out under the lock and joined outside it. Each stopper takes mu_ before
    // it finishes, so joining while holding mu_ would deadlock.
    stoppers.swap(stoppers_);
  }
  stoppers.clear();  // asks each to stop now and joins it
  std::lock_guard lock(mu_);
  live_.clear();
}

std::optional<Tone> TonePlayer::last_played() const {
  std::lock_guard lock(mu_);
  return last_;
}

std::size_t TonePlayer::playing() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

bool TonePlayer::play(Tone tone) {
  if (!gst::init()) return false;
  auto made = gst::Pipeline::parse(tone_description(tone_hz(tone), sink_));
  if (!made) return false;
  auto pipeline = std::make_shared<gst::Pipeline>(std::move(made).value());
  if (!pipeline->play()) return false;
  // Only the weak pointer reaches the thread, so a pending stop never keeps a pipeline alive.
  std::weak_ptr<gst::Pipeline> weak = pipeline;
  std::lock_guard lock(mu_);
  last_ = tone;
  live_.push_back(std::move(pipeline));
  // Finished stoppers are joined here, so their number stays small.
  std::erase_if(stoppers_, [](const Stopper& s) { return s.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  stoppers_.push_back({done, std::jthread([this, weak, done](std::stop_token stop) {
                         std::mutex m;
                         std::condition_variable_any cv;
                         std::unique_lock wait_lock(m);
                         // The predicate never holds, so the wait ends only at kToneLength or when
                         // the destructor requests a stop; either way the tone is stopped at once.
                         cv.wait_for(wait_lock, stop, kToneLength, [] { return false; });
                         std::lock_guard lock(mu_);
                         if (auto p = weak.lock()) {
                           p->stop();
                           std::erase(live_, p);
                         }
                         done->store(true);
                       })});
  return true;
}

}  // namespace chat::audio
