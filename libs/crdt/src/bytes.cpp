/*
 * Converts between UTF-8 and code points, and computes running CRC-32 checksums over byte spans
 * with zlib. Decoding replaces each malformed sequence with U+FFFD and reports whether any
 * occurred, which lets change decoding refuse bad text. Encoding assumes each code point is a
 * valid scalar value and picks the sequence length from its size.
 */
#include "bytes.hpp"

#include <zlib.h>

namespace crdt::detail {

bool utf8_to_code_points(std::string_view in, std::u32string& out) {
  bool valid = true;
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte's high bits choose the sequence length: 110xxxxx takes one continuation byte,
    // 1110xxxx two and 11110xxx three. `min` is the smallest value that genuinely needs that
    // length.
    if ((b0 & 0xe0) == 0xc0) {
      extra = 1, cp = b0 & 0x1f, min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
      extra = 2, cp = b0 & 0x0f, min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      // This is a stray continuation byte or a byte at 0xF8 or above: one replacement, and the
      // next byte is read as a new lead.
      out.push_back(0xfffd);
      valid = false;
      ++i;
      continue;
    }
    bool good = true;
    std::size_t j = 1;
    for (; good && j <= static_cast<std::size_t>(extra); ++j) {
      if (i + j >= n) {
        good = false;
        break;
      }
      const auto b = static_cast<unsigned char>(in[i + j]);
      if ((b & 0xc0) != 0x80) {
        good = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3f);
    }
    // Refuses truncated sequences, overlong forms (C0 80 gives 0, below `min` 0x80), values past
    // U+10FFFF and surrogates.
    if (!good || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      out.push_back(0xfffd);
      valid = false;
      // `j` stops at the first bad byte, so that byte is read again as a lead: for E2 41, j is 1,
      // one byte is skipped and 0x41 decodes as 'A'.
      i += (j > 1 ? j : 1);
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return valid;
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string to_utf8(std::u32string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : in) append_utf8(c, out);
  return out;
}

// Counts every byte that is not a 10xxxxxx continuation, so the result is right only for valid
// UTF-8.
std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t before) {
  uLong c = before;
  std::size_t off = 0;
  while (off < data.size()) {
    // zlib takes a uInt length, so large spans are fed in pieces of at most 2^30 bytes, each
    // continuing the previous value.
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(data.size() - off, 1u << 30));
    c = ::crc32(c, data.data() + off, chunk);
    off += chunk;
  }
  return static_cast<std::uint32_t>(c);
}

}  // namespace crdt::detail
