#pragma once
// H.264 decoder for access units from one sender. Pictures whose references
// were lost are not shown (no concealment smear): the picture freezes until
// the sender's next key frame. Malformed input yields nothing, never a crash.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "vesk_callstream/video_frame.hpp"

namespace vesk_callstream::decoder {

class H264Decoder {
 public:
  H264Decoder();
  H264Decoder(H264Decoder&&) noexcept;
  H264Decoder& operator=(H264Decoder&&) noexcept;
  ~H264Decoder();

  // One access unit in, at most one picture out (Cairo ARGB32 layout).
  std::optional<VideoFrame> decode(std::span<const std::uint8_t> access_unit);
  // Units that produced an error status since the decoder was made.
  std::uint64_t errors() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vesk_callstream::decoder
