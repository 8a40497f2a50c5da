#pragma once
// The chunk format of a video stream. One encoded picture is cut into 1 to 64
// data chunks of equal length (the last may be shorter), followed by one
// parity chunk, the XOR of the data chunks zero-padded to that length, so any
// single lost chunk of a picture is rebuilt. Header, little-endian:
//   magic u8 'V' | version u8 1 | stream u32 | frame u32 | index u16
//   | count u16 (data chunks) | flags u8 (1 key frame, 2 parity) | size u32
// followed by the chunk's bytes. `stream` is chosen afresh by every sender,
// so a restarted sender is recognised as a new stream.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk_callstream::session {

inline constexpr std::size_t kChunkHeaderBytes = 19;
inline constexpr std::size_t kMaxChunkPayload = 64 * 1024;
inline constexpr std::uint16_t kMaxChunksPerFrame = 64;
inline constexpr std::size_t kMaxFrameBytes = kMaxChunkPayload * kMaxChunksPerFrame;

struct ChunkHeader {
  std::uint32_t stream = 0;
  std::uint32_t frame = 0;
  std::uint16_t index = 0;  // 0..count-1 for data, count for the parity chunk
  std::uint16_t count = 0;
  bool key_frame = false;
  bool parity = false;
  std::uint32_t size = 0;  // bytes of the whole encoded picture
};

struct Chunk {
  ChunkHeader header;
  std::span<const std::uint8_t> data;  // inside the buffer given to parse_chunk
};

// Length every data chunk has (the last may be shorter) and the parity's.
std::size_t chunk_stride(std::uint32_t size, std::uint16_t count);

// Splits one encoded picture into its data chunks and the parity chunk.
std::vector<std::vector<std::uint8_t>> make_chunks(std::uint32_t stream, std::uint32_t frame,
                                                   bool key_frame,
                                                   std::span<const std::uint8_t> picture);

// Nothing unless every field is consistent: known magic and version, count
// 1..64, index within it, parity flag only on index == count, size within
// the bounds, and a data length that matches the chunk's place exactly.
std::optional<Chunk> parse_chunk(std::span<const std::uint8_t> bytes);

}  // namespace vesk_callstream::session
