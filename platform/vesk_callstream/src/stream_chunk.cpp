/*
 * Splits an encoded picture into numbered data chunks plus one XOR parity chunk, and parses and
 * checks such chunks on the way in. Every chunk starts with a 19-byte little-endian header: magic,
 * version, stream, frame, index, count, flags and total size. The parity chunk has index == count
 * and is as long as the longest data chunk, so a receiver can rebuild any single missing data
 * chunk.
 */
#include "vesk_callstream/stream_chunk.hpp"

#include <algorithm>

namespace vesk_callstream::session {

namespace {

constexpr std::uint8_t kMagic = 'V';
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kFlagKey = 1;
constexpr std::uint8_t kFlagParity = 2;

// Writes the lowest `bytes` bytes of v in little-endian order.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads little-endian; the caller must make sure at + bytes lies within in.
std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
  return v;
}

// Small pictures are cut into a few pieces so that the parity costs a
// fraction of the picture instead of a whole copy.
std::uint16_t data_chunks_for(std::size_t size) {
  // Example: a 3000-byte picture gives by_parity = min(4, 3) = 3, so unless the payload limit asks
  // for more there are 3 chunks of 1000 bytes and 1000 bytes of parity.
  const std::size_t by_limit = (size + kMaxChunkPayload - 1) / kMaxChunkPayload;
  const std::size_t by_parity = std::min<std::size_t>(4, (size + 1023) / 1024);
  return static_cast<std::uint16_t>(std::max<std::size_t>({1, by_limit, by_parity}));
}

// The last chunk may be shorter or even empty. With size 10 and count 4 the stride is 3 and the
// lengths are 3, 3, 3 and 1.
std::size_t data_length(std::uint32_t size, std::uint16_t count, std::uint16_t index) {
  const std::size_t stride = chunk_stride(size, count);
  const std::size_t begin = std::min<std::size_t>(size, stride * index);
  return std::min<std::size_t>(size, begin + stride) - begin;
}

}  // namespace

// Ceiling division, so stride × count always covers size; a count of 0 gives 0.
std::size_t chunk_stride(std::uint32_t size, std::uint16_t count) {
  return count == 0 ? 0 : (std::size_t{size} + count - 1) / count;
}

std::vector<std::vector<std::uint8_t>> make_chunks(std::uint32_t stream, std::uint32_t frame,
                                                   bool key_frame,
                                                   std::span<const std::uint8_t> picture) {
  const std::uint16_t count = data_chunks_for(picture.size());
  const auto size = static_cast<std::uint32_t>(picture.size());
  const std::size_t stride = chunk_stride(size, count);
  std::vector<std::vector<std::uint8_t>> chunks;
  // The parity buffer is stride long and starts at zero, so a short last piece XORs only into its
  // prefix, as if it were padded with zeros.
  std::vector<std::uint8_t> parity(stride, 0);
  auto header = [&](std::uint16_t index, bool is_parity) {
    std::vector<std::uint8_t> out;
    out.reserve(kChunkHeaderBytes + stride);
    put(out, kMagic, 1);
    put(out, kVersion, 1);
    put(out, stream, 4);
    put(out, frame, 4);
    put(out, index, 2);
    put(out, count, 2);
    put(out, (key_frame ? kFlagKey : 0) | (is_parity ? kFlagParity : 0), 1);
    put(out, size, 4);
    return out;
  };
  for (std::uint16_t i = 0; i < count; ++i) {
    auto out = header(i, false);
    const auto piece =
        picture.subspan(std::min<std::size_t>(size, stride * i), data_length(size, count, i));
    out.insert(out.end(), piece.begin(), piece.end());
    for (std::size_t b = 0; b < piece.size(); ++b) parity[b] ^= piece[b];
    chunks.push_back(std::move(out));
  }
  // The parity chunk takes index count, one past the last data chunk, and carries the parity flag.
  auto out = header(count, true);
  out.insert(out.end(), parity.begin(), parity.end());
  chunks.push_back(std::move(out));
  return chunks;
}

std::optional<Chunk> parse_chunk(std::span<const std::uint8_t> bytes) {
  // All fields are read only after this length check, so the reads at offsets 2 to 18 stay in
  // bounds.
  if (bytes.size() < kChunkHeaderBytes) return std::nullopt;
  if (bytes[0] != kMagic || bytes[1] != kVersion) return std::nullopt;
  Chunk c;
  c.header.stream = static_cast<std::uint32_t>(get(bytes, 2, 4));
  c.header.frame = static_cast<std::uint32_t>(get(bytes, 6, 4));
  c.header.index = static_cast<std::uint16_t>(get(bytes, 10, 2));
  c.header.count = static_cast<std::uint16_t>(get(bytes, 12, 2));
  const auto flags = static_cast<std::uint8_t>(get(bytes, 14, 1));
  c.header.size = static_cast<std::uint32_t>(get(bytes, 15, 4));
  c.header.key_frame = (flags & kFlagKey) != 0;
  c.header.parity = (flags & kFlagParity) != 0;
  // Unknown flag bits reject the chunk, which leaves room for later flags.
  if ((flags & ~(kFlagKey | kFlagParity)) != 0) return std::nullopt;
  if (c.header.count == 0 || c.header.count > kMaxChunksPerFrame) return std::nullopt;
  if (c.header.size == 0 || c.header.size > kMaxFrameBytes) return std::nullopt;
  // Rejects headers whose implied chunk would exceed the payload limit, which also caps what a
  // receiver allocates.
  if (chunk_stride(c.header.size, c.header.count) > kMaxChunkPayload) return std::nullopt;
  // The parity flag must be set exactly when index == count; the next check then bounds index to
  // 0..count.
  if (c.header.parity != (c.header.index == c.header.count)) return std::nullopt;
  if (c.header.index > c.header.count) return std::nullopt;
  const std::size_t expected = c.header.parity
                                   ? chunk_stride(c.header.size, c.header.count)
                                   : data_length(c.header.size, c.header.count, c.header.index);
  // The length must match exactly: stride for parity, the computed piece length for data.
  if (bytes.size() != kChunkHeaderBytes + expected) return std::nullopt;
  // The data span points into the caller's bytes and must not outlive them.
  c.data = bytes.subspan(kChunkHeaderBytes);
  return c;
}

}  // namespace vesk_callstream::session
