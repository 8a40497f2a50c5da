#pragma once
// A decoded picture. Pixels are 32-bit words 0xAARRGGBB in native byte order
// (B, G, R, A in memory on little-endian machines), fully opaque, rows of
// exactly width × 4 bytes: this is Cairo's CAIRO_FORMAT_ARGB32, so a picture
// is drawn by wrapping `pixels` in an image surface, without copying. The
// decoder reaches this layout with one libyuv conversion from I420.

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk_callstream {

struct VideoFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Shared so that a surface wrapping it can outlive the decoder's next picture.
  std::shared_ptr<std::vector<std::uint8_t>> pixels;

  std::uint32_t stride() const { return width * 4; }
};

// Largest picture either side accepts; bounds every allocation a peer can cause.
inline constexpr std::uint32_t kMaxVideoDimension = 4096;

}  // namespace vesk_callstream
