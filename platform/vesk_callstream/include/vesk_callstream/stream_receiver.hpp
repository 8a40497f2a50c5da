#pragma once
// Reassembles a video stream from its chunks and decodes it. A single lost
// chunk of a picture is rebuilt from the parity chunk; a picture that cannot
// be rebuilt is skipped and the stream resumes at the next key frame (the
// sender makes one every second), never stalls. Hostile chunks are dropped:
// at most four pictures are held in assembly, each bounded by the format.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "vesk_callstream/decoder.hpp"
#include "vesk_callstream/stream_chunk.hpp"
#include "vesk_callstream/video_frame.hpp"

namespace vesk_callstream::session {

struct ReceiverStats {
  std::uint64_t chunks_dropped = 0;    // malformed, stale or from a dead picture
  std::uint64_t pictures_rebuilt = 0;  // completed with the parity chunk
  std::uint64_t pictures_lost = 0;     // given up: two or more chunks missing
};

class VideoStreamReceiver {
 public:
  // Completed pictures, oldest first (usually none or one).
  std::vector<VideoFrame> push(std::span<const std::uint8_t> chunk);
  const ReceiverStats& stats() const { return stats_; }

 private:
  struct Assembly {
    ChunkHeader first;
    std::vector<std::optional<std::vector<std::uint8_t>>> pieces;  // count data + parity
    std::size_t present = 0;
  };
  static constexpr std::size_t kMaxAssemblies = 4;

  std::optional<std::vector<std::uint8_t>> complete(const Assembly& a) const;
  void restart(std::uint32_t stream);

  std::optional<decoder::H264Decoder> decoder_;  // made for the first picture to decode
  std::optional<std::uint32_t> stream_;
  std::optional<std::uint32_t> last_done_;
  bool need_key_ = true;
  std::map<std::uint32_t, Assembly> assembling_;
  ReceiverStats stats_;
};

}  // namespace vesk_callstream::session
