#pragma once
// Synthetic RGBA pictures with moving edges, gradients and flat areas, and the
// PSNR between such a picture and a decoded one.

#include <cmath>
#include <cstdint>
#include <vector>

#include "vesk_callstream/video_frame.hpp"

namespace callstream_test {

inline std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t t) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &rgba[(std::size_t{y} * w + x) * 4];
      const bool box = ((x + 4 * t) / 40 + y / 40) % 2 == 0;
      p[0] = static_cast<std::uint8_t>((x * 255) / w);
      p[1] = static_cast<std::uint8_t>(box ? 200 : 40);
      p[2] = static_cast<std::uint8_t>((y * 255) / h);
      p[3] = 255;
    }
  return rgba;
}

// Over R, G and B; the decoded frame is Cairo ARGB32 (B, G, R, A in memory).
inline double psnr(const std::vector<std::uint8_t>& rgba, const vesk_callstream::VideoFrame& f) {
  double sum = 0;
  const std::size_t pixels = std::size_t{f.width} * f.height;
  const auto& out = *f.pixels;
  for (std::size_t i = 0; i < pixels; ++i) {
    const double dr = rgba[i * 4 + 0] - out[i * 4 + 2];
    const double dg = rgba[i * 4 + 1] - out[i * 4 + 1];
    const double db = rgba[i * 4 + 2] - out[i * 4 + 0];
    sum += dr * dr + dg * dg + db * db;
  }
  const double mse = sum / (3.0 * pixels);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace callstream_test
