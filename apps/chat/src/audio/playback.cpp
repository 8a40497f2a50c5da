/*
 * Plays received packets through one mixer pipeline that the first packet builds, with one appsrc
 * branch and one timeline per sender. Every member but sink_ is guarded by mu_, so push from the
 * network thread and the setters from the UI thread run one at a time. timeline_for runs only
 * under the lock push already holds. close ends each stream and drops the pipeline; the next
 * accepted packet rebuilds both.
 */
#include "audio/playback.hpp"

#include "audio/audio_pipelines.hpp"

namespace chat::audio {

namespace gst = vesk_callstream::gst;

Playback::Playback(std::string sink) : sink_(std::move(sink)) {}

Playback::~Playback() {
  close();
}

void Playback::set_deafened(bool deafened) {
  std::lock_guard lock(mu_);
  deafened_ = deafened;
}

void Playback::set_active(bool active) {
  std::lock_guard lock(mu_);
  active_ = active;
}

bool Playback::is_open() const {
  std::lock_guard lock(mu_);
  return pipeline_.has_value();
}

std::size_t Playback::senders() const {
  std::lock_guard lock(mu_);
  return timelines_.size();
}

GstElement* Playback::element(const char* name) const {
  std::lock_guard lock(mu_);
  return pipeline_ ? pipeline_->element(name) : nullptr;
}

std::optional<std::chrono::nanoseconds> Playback::lead(const std::string& sender) const {
  std::lock_guard lock(mu_);
  auto it = timelines_.find(sender);
  if (!pipeline_ || it == timelines_.end()) return std::nullopt;
  // An unreadable clock counts as 0. The result is signed: it is negative once the clock has
  // passed the sender's next timestamp.
  const GstClockTime now = pipeline_->running_time().value_or(0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(it->second.next_pts) -
                                  static_cast<std::int64_t>(now));
}

void Playback::close() {
  std::lock_guard lock(mu_);
  // Each source gets end of stream before the timelines, and then the pipeline, are released.
  for (auto& [sender, timeline] : timelines_) timeline.src.end_of_stream();
  timelines_.clear();
  pipeline_.reset();
}

Playback::Timeline* Playback::timeline_for(const std::string& sender, PushOutcome& why) {
  // Defaults to Failed, so every nullptr return below that does not set its own reason reports
  // Failed.
  why = PushOutcome::Failed;
  if (auto it = timelines_.find(sender); it != timelines_.end()) return &it->second;
  // Known senders return above, so the bound refuses only new ones: with 32 timelines the 33rd
  // sender gets TooManySenders.
  if (timelines_.size() >= kMaxSenders) {
    why = PushOutcome::TooManySenders;
    return nullptr;
  }
  const bool fresh = !pipeline_;
  if (fresh) {
    auto made = gst::Pipeline::parse(playback_mixer_description(sink_));
    if (!made) return nullptr;
    pipeline_.emplace(std::move(made).value());
  }
  auto branch = pipeline_->add_branch(kPlaybackBranch, pipeline_->element("mix"));
  if (!branch) {
    // A pipeline built by this call is dropped again on failure, so a later packet starts over. An
    // existing one keeps its other senders' branches.
    if (fresh) pipeline_.reset();
    return nullptr;
  }
  GstElement* raw = gst_bin_get_by_name(GST_BIN(*branch), "src");
  auto src = gst::AppSrc::wrap(raw);
  // gst_bin_get_by_name hands back a new reference, which is released after wrapping.
  if (raw) gst_object_unref(raw);
  if (!src || !src->set_caps(kOpusCaps)) {
    if (fresh) pipeline_.reset();
    return nullptr;
  }
  // Only a pipeline built by this call is started here.
  if (fresh && !pipeline_->play()) {
    pipeline_.reset();
    return nullptr;
  }
  auto [it, inserted] = timelines_.emplace(sender, Timeline{std::move(src).value(), 0});
  (void)inserted;
  // Start a little ahead of the clock so that jitter does not make it late.
  it->second.next_pts = pipeline_->running_time().value_or(0) + kJitterHeadroom;
  return &it->second;
}

PushOutcome Playback::push(const std::string& sender, std::span<const std::uint8_t> opus) {
  std::lock_guard lock(mu_);
  if (!active_) return PushOutcome::Inactive;
  if (deafened_) return PushOutcome::Deafened;
  if (opus.empty()) return PushOutcome::Empty;
  PushOutcome why;
  Timeline* timeline = timeline_for(sender, why);
  if (!timeline) return why;
  const GstClockTime now = pipeline_->running_time().value_or(0);
  // Example, with the clock at 1000 ms: a next_pts of 900 ms restarts the timeline at 1060 ms. A
  // next_pts of 1400 ms is 400 ms ahead, beyond kMaxAhead's 300 ms, so the packet is dropped and
  // the timeline stays.
  if (timeline->next_pts < now) {
    // The sender paused or packets were lost: resume at the clock rather than
    // pushing buffers that are already late.
    timeline->next_pts = now + kJitterHeadroom;
  } else if (timeline->next_pts > now + kMaxAhead) {
    return PushOutcome::TooFarAhead;
  }
  if (!timeline->src.push(opus, timeline->next_pts, kPacketDuration)) return PushOutcome::Failed;
  // Each accepted packet advances the timeline by exactly kPacketDuration, 20 ms.
  timeline->next_pts += kPacketDuration;
  return PushOutcome::Queued;
}

}  // namespace chat::audio
