/*
 * Reads a width and height straight from the header bytes of PNG, GIF, BMP, JPEG, WebP and TIFF
 * data, with header_size picking the parser by magic bytes. Every parser reads through In, calling
 * has() before each le() or be() read. A parser answers nothing when a needed field lies past the
 * end or is malformed.
 */
#include "image_header.hpp"

#include <cstring>

namespace strata::blobstore::detail {
namespace {

using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

struct In {
  std::span<const std::uint8_t> b;
  // Checked without computing at + n, so an offset taken from the file, such as a TIFF offset near
  // 4 GiB, cannot wrap around and pass.
  bool has(std::size_t at, std::size_t n) const { return at <= b.size() && n <= b.size() - at; }
  bool is(std::size_t at, const char* s) const {
    const std::size_t n = std::strlen(s);
    return has(at, n) && std::memcmp(b.data() + at, s, n) == 0;
  }
  // le and be do no bounds check, so callers call has first. For example, le(6, 2) over the bytes
  // 0x20 0x01 gives 0x0120 = 288.
  std::uint32_t le(std::size_t at, int n) const {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
  }
  std::uint32_t be(std::size_t at, int n) const {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
  }
};

Size png(const In& in) {
  // The IHDR chunk type sits at 12, after the 8-byte signature and the 4-byte chunk length. Width
  // and height follow as big-endian 32-bit values.
  if (!in.is(12, "IHDR") || !in.has(16, 8)) return std::nullopt;
  return std::pair{in.be(16, 4), in.be(20, 4)};
}

Size gif(const In& in) {
  // The logical screen size is two little-endian 16-bit values after the 6-byte signature.
  if (!in.has(6, 4)) return std::nullopt;
  return std::pair{in.le(6, 2), in.le(8, 2)};
}

Size bmp(const In& in) {
  if (!in.has(14, 4)) return std::nullopt;
  // A 12-byte info header has 16-bit dimensions; larger info headers have signed 32-bit ones.
  if (in.le(14, 4) == 12) {
    if (!in.has(18, 4)) return std::nullopt;
    return std::pair{in.le(18, 2), in.le(20, 2)};
  }
  if (!in.has(18, 8)) return std::nullopt;
  const auto w = static_cast<std::int32_t>(in.le(18, 4));
  const auto h = static_cast<std::int32_t>(in.le(22, 4));  // negative: top-down rows
  // INT32_MIN is refused because negating it overflows; a height of -600 gives 600.
  if (w < 0 || h == INT32_MIN) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
}

Size jpg(const In& in) {
  std::size_t at = 2;
  while (in.has(at, 4)) {
    if (in.b[at] != 0xff) return std::nullopt;
    const std::uint8_t marker = in.b[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    const std::uint32_t len = in.be(at + 2, 2);
    // Start-of-frame markers are C0 to CF, leaving out C4, C8 and CC, which do not start a frame.
    const bool sof =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (sof) {
      if (!in.has(at + 5, 4)) return std::nullopt;
      // A frame header stores height at 5 and width at 7, so the pair is swapped to put width
      // first.
      return std::pair{in.be(at + 7, 2), in.be(at + 5, 2)};
    }
    // A segment length counts its own two bytes, so the next marker is at at + 2 + len; a length
    // under 2 is malformed.
    if (len < 2) return std::nullopt;
    at += 2 + len;
  }
  return std::nullopt;
}

Size webp(const In& in) {
  // Lossy: 14-bit sizes come after the frame tag and start code, and the top two scaling bits are
  // masked off.
  if (in.is(12, "VP8 ") && in.has(26, 4))
    return std::pair{in.le(26, 2) & 0x3fff, in.le(28, 2) & 0x3fff};
  if (in.is(12, "VP8L") && in.has(21, 4)) {
    const std::uint32_t v = in.le(21, 4);
    // Lossless packs width - 1 and height - 1 in 14 bits each, so low bits of 0x3fff give a width
    // of 16384.
    return std::pair{(v & 0x3fff) + 1, ((v >> 14) & 0x3fff) + 1};
  }
  // Extended: 24-bit canvas sizes, each stored minus one.
  if (in.is(12, "VP8X") && in.has(24, 6)) return std::pair{in.le(24, 3) + 1, in.le(27, 3) + 1};
  return std::nullopt;
}

Size tif(const In& in) {
  const bool little = in.is(0, "II");
  auto u = [&](std::size_t at, int n) { return little ? in.le(at, n) : in.be(at, n); };
  if (!in.has(4, 4)) return std::nullopt;
  // The first directory's offset comes from the file, so has() checks it before any read.
  const std::size_t ifd = u(4, 4);
  if (!in.has(ifd, 2)) return std::nullopt;
  const std::uint32_t entries = u(ifd, 2);
  std::optional<std::uint32_t> w, h;
  // The entry count also comes from the file; each 12-byte entry is bounds-checked before it is
  // read.
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
    if (!in.has(e, 12)) return std::nullopt;
    const std::uint32_t tag = u(e, 2), type = u(e + 2, 2);
    // Only SHORT (3) and LONG (4) values are read; any other type gives 0. Tags 256 and 257 are
    // width and height.
    const std::uint32_t value = type == 3 ? u(e + 8, 2) : type == 4 ? u(e + 8, 4) : 0;
    if (tag == 256) w = value;
    if (tag == 257) h = value;
  }
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

}  // namespace

Size header_size(std::span<const std::uint8_t> bytes) {
  const In in{bytes};
  if (in.is(0, "\x89PNG\r\n\x1a\n")) return png(in);
  if (in.is(0, "GIF87a") || in.is(0, "GIF89a")) return gif(in);
  if (in.is(0, "BM")) return bmp(in);
  // A JPEG begins with the SOI marker FF D8, followed by the FF of the next marker.
  if (in.has(0, 3) && in.b[0] == 0xff && in.b[1] == 0xd8 && in.b[2] == 0xff) return jpg(in);
  if (in.is(0, "RIFF") && in.is(8, "WEBP")) return webp(in);
  if (in.is(0, "II*") || in.is(0, "MM")) return tif(in);
  return std::nullopt;
}

}  // namespace strata::blobstore::detail
