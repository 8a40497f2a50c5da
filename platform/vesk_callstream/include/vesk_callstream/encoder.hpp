#pragma once
// H.264 encoder for tightly packed RGBA frames (4 bytes a pixel, no row
// padding). There is no feedback channel from receivers and full queues
// drop packets, so the encoder makes a key frame at a fixed period: a lost
// picture is repaired by the next key frame at the latest.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vesk_callstream/frame_error.hpp"

namespace vesk_callstream::encoder {

enum class Content : std::uint8_t { Camera, Screen };

struct EncoderOptions {
  Content content = Content::Camera;
  // Bits per second; 0 picks a rate from the picture size and frame rate.
  std::uint32_t bitrate = 0;
  // Frames between key frames; 0 means one key frame a second.
  std::uint32_t key_frame_interval = 0;
};

// One encoded picture: an H.264 access unit in Annex B form.
struct AccessUnit {
  std::vector<std::uint8_t> bytes;
  bool key_frame = false;
};

class H264Encoder {
 public:
  // A failure of the codec or a size it cannot take (odd, zero, above 4096).
  static std::variant<H264Encoder, FrameError> create(std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t fps,
                                                      EncoderOptions options = {});
  H264Encoder(H264Encoder&&) noexcept;
  H264Encoder& operator=(H264Encoder&&) noexcept;
  ~H264Encoder();

  // Nothing when the rate control skips this frame.
  std::variant<std::optional<AccessUnit>, FrameError> encode(std::span<const std::uint8_t> rgba);
  // The next encoded frame will be a key frame.
  void force_key_frame();

  std::uint32_t width() const;
  std::uint32_t height() const;

 private:
  struct State;
  explicit H264Encoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesk_callstream::encoder
