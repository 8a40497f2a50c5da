#pragma once
// Why a video frame could not be coded or sent. Each kind has a text a user
// can read in a notice ("Screen sharing stopped: " + display text).

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk_callstream {

struct FrameError {
  enum class Kind : std::uint8_t {
    BadDimensions,  // width or height odd, zero or above the supported size
    BadFrameSize,   // the pixel buffer does not match width × height × 4
    EncoderFailed,  // OpenH264 refused to create or run the encoder
    FrameTooLarge,  // one encoded picture needs more chunks than a frame may have
  };
  Kind kind;
  std::string detail;  // numbers or the codec's status, for the display text

  std::string display_text() const;
  friend bool operator==(const FrameError&, const FrameError&) = default;
};

}  // namespace vesk_callstream
