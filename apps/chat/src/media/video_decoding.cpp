/*
 * Runs one decoding thread fed by a bounded channel. offer counts each accepted packet in busy_,
 * and the thread decodes it, stores the newest picture per sender and kind under mu_, and then
 * decrements busy_, waking wait_idle at zero. take_latest copies only when version_ has moved past
 * the version last taken.
 */
#include "media/video_decoding.hpp"

namespace chat::media {
namespace cs = vesk_callstream;

VideoDecoding::VideoDecoding() : thread_([this] { run(); }) {}

VideoDecoding::~VideoDecoding() {
  // Closing the channel ends the receive loop in run, so join can return.
  in_.close();
  thread_.join();
}

bool VideoDecoding::offer(MediaPacket packet) {
  // Microphone packets are refused before the queue.
  if (packet.kind == MediaKind::Microphone) return false;
  std::lock_guard lock(mu_);
  // Under the lock, so that wait_idle never sees a packet sent but not counted.
  if (in_.try_send(std::move(packet)) != base::SendResult::Sent) return false;
  ++busy_;
  return true;
}

bool VideoDecoding::take_latest(LatestFrames& into) {
  std::lock_guard lock(mu_);
  if (taken_ == version_) return false;
  into = latest_;
  taken_ = version_;
  return true;
}

void VideoDecoding::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return busy_ == 0; });
}

void VideoDecoding::run() {
  while (auto packet = in_.receive()) {
    decode(*packet);
    std::lock_guard lock(mu_);
    // The decrement comes after decode has stored its picture, so wait_idle returns only once the
    // results are visible to take_latest.
    if (--busy_ == 0) idle_cv_.notify_all();
  }
}

void VideoDecoding::decode(const MediaPacket& packet) {
  std::optional<cs::VideoFrame> picture;
  if (packet.kind == MediaKind::Camera) {
    auto it = decoders_.find(packet.sender);
    if (it == decoders_.end()) {
      // Once 32 senders have decoders, a new sender's packets are decoded by no one, yet they
      // still count as done.
      if (decoders_.size() >= kMaxVideoSenders) return;
      it = decoders_.emplace(packet.sender, cs::decoder::H264Decoder()).first;
    }
    picture = it->second.decode(packet.payload);
  } else {
    auto it = receivers_.find(packet.sender);
    if (it == receivers_.end()) {
      if (receivers_.size() >= kMaxVideoSenders) return;
      it = receivers_.emplace(packet.sender, cs::session::VideoStreamReceiver()).first;
    }
    // Several pictures completed at once: only the last is shown.
    auto pictures = it->second.push(packet.payload);
    if (!pictures.empty()) picture = std::move(pictures.back());
  }
  if (!picture) return;
  std::lock_guard lock(mu_);
  auto& frames = packet.kind == MediaKind::Camera ? latest_.camera : latest_.screen;
  // The serial is unique across all senders and both kinds, starting at 1.
  frames[packet.sender] = LatestFrame{std::move(*picture), next_serial_++};
  ++version_;
}

}  // namespace chat::media
