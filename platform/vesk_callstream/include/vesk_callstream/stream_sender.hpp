#pragma once
// Sends a video stream (screen sharing) as chunks: encodes offered RGBA
// frames at most at the stream's frame rate, cuts each picture into chunks
// with one parity chunk (see stream_chunk.hpp) and hands them out one at a
// time. A caller with its own thread drains `next_chunk` after each offer.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vesk_callstream/encoder.hpp"
#include "vesk_callstream/frame_error.hpp"
#include "vesk_callstream/stream_chunk.hpp"

namespace vesk_callstream::session {

struct SendChunk {
  std::vector<std::uint8_t> bytes;
};
struct NothingToSend {};  // the frame was taken; the encoder produced nothing
struct NotOffered {};     // the frame was not taken: it came sooner than the frame rate allows

using OfferResult = std::variant<SendChunk, NothingToSend, NotOffered, FrameError>;

class VideoStreamSender {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  static std::variant<VideoStreamSender, FrameError> create(std::uint32_t width,
                                                            std::uint32_t height,
                                                            std::uint32_t fps);

  // While chunks of an earlier picture wait, the frame is not taken and the
  // next waiting chunk is returned. Otherwise a frame arriving less than
  // three quarters of a frame interval after the last taken one is not
  // taken; a taken frame is encoded and its first chunk returned.
  OfferResult offer_frame(std::span<const std::uint8_t> rgba, Instant now);
  // The next waiting chunk, if any.
  std::optional<std::vector<std::uint8_t>> next_chunk();
  std::size_t waiting_chunks() const { return waiting_.size(); }
  std::uint32_t frames_sent() const { return next_frame_; }

 private:
  VideoStreamSender(encoder::H264Encoder encoder, std::uint32_t fps);

  encoder::H264Encoder encoder_;
  std::chrono::nanoseconds min_spacing_;
  std::optional<Instant> last_taken_;
  std::uint32_t stream_ = 0;
  std::uint32_t next_frame_ = 0;
  std::deque<std::vector<std::uint8_t>> waiting_;
};

}  // namespace vesk_callstream::session
