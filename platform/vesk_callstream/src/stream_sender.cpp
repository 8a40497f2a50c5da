/*
 * Turns screen frames into stream chunks and hands them out one per call, queueing the rest. While
 * chunks are waiting, offer_frame returns the next one and ignores the new frame. Frames that
 * arrive sooner than min_spacing_ after the last accepted one are not encoded. Each sender picks a
 * random stream id, so a receiver restarts when it meets a new sender.
 */
#include "vesk_callstream/stream_sender.hpp"

#include <random>
#include <string>

namespace vesk_callstream::session {

std::variant<VideoStreamSender, FrameError> VideoStreamSender::create(std::uint32_t width,
                                                                      std::uint32_t height,
                                                                      std::uint32_t fps) {
  auto made = encoder::H264Encoder::create(width, height, fps, {encoder::Content::Screen});
  if (auto* error = std::get_if<FrameError>(&made)) return *error;
  return VideoStreamSender(std::move(std::get<encoder::H264Encoder>(made)), fps);
}

// create rejects fps 0 before this runs. The spacing is three quarters of a frame interval: at 30
// fps it is 25 ms against 33.3 ms.
VideoStreamSender::VideoStreamSender(encoder::H264Encoder encoder, std::uint32_t fps)
    : encoder_(std::move(encoder)),
      min_spacing_(std::chrono::nanoseconds(750'000'000 / fps)),
      stream_(static_cast<std::uint32_t>(std::random_device{}())) {}

std::optional<std::vector<std::uint8_t>> VideoStreamSender::next_chunk() {
  if (waiting_.empty()) return std::nullopt;
  auto chunk = std::move(waiting_.front());
  waiting_.pop_front();
  return chunk;
}

OfferResult VideoStreamSender::offer_frame(std::span<const std::uint8_t> rgba, Instant now) {
  if (auto waiting = next_chunk()) return SendChunk{std::move(*waiting)};
  if (last_taken_ && now - *last_taken_ < min_spacing_) return NotOffered{};
  last_taken_ = now;
  auto encoded = encoder_.encode(rgba);
  if (auto* error = std::get_if<FrameError>(&encoded)) return *error;
  auto& unit = std::get<std::optional<encoder::AccessUnit>>(encoded);
  if (!unit) return NothingToSend{};
  // An oversized picture consumes no frame number, so the receiver never sees a gap for it.
  if (unit->bytes.size() > kMaxFrameBytes) {
    // The next picture must not lean on one the receiver never saw.
    encoder_.force_key_frame();
    return FrameError{FrameError::Kind::FrameTooLarge,
                      std::to_string(unit->bytes.size()) + " bytes"};
  }
  for (auto& c : make_chunks(stream_, next_frame_++, unit->key_frame, unit->bytes))
    waiting_.push_back(std::move(c));
  // make_chunks always returns at least one data chunk and the parity, so the queue holds
  // something here.
  return SendChunk{*next_chunk()};
}

}  // namespace vesk_callstream::session
