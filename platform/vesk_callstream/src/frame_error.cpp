/*
 * Builds the user-facing text for a FrameError: a fixed sentence for each kind, followed by the
 * detail in parentheses when there is one, such as "(12287 bytes, expected 12288)".
 */
#include "vesk_callstream/frame_error.hpp"

namespace vesk_callstream {

std::string FrameError::display_text() const {
  std::string text;
  switch (kind) {
    case Kind::BadDimensions:
      text = "the video size is not supported";
      break;
    case Kind::BadFrameSize:
      text = "a captured frame does not have the expected size";
      break;
    case Kind::EncoderFailed:
      text = "the video encoder failed";
      break;
    case Kind::FrameTooLarge:
      text = "an encoded frame is too large to send";
      break;
  }
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace vesk_callstream
