#pragma once
// Received video decoded on a thread of its own: per sender an H.264 decoder
// for the camera and a stream receiver for the screen. The UI thread hands
// packets over without waiting and takes the newest pictures when it draws,
// so decoding several people's video never lengthens a frame, and a slow
// frame only means older pictures are skipped.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/channel.hpp"
#include "media/call_state.hpp"
#include "media/media_packet.hpp"
#include "vesk_callstream/decoder.hpp"
#include "vesk_callstream/stream_receiver.hpp"

namespace chat::media {

// Receivers and decoders kept at once: each participant costs at most one of each.
inline constexpr std::size_t kMaxVideoSenders = 32;
// Packets waiting to be decoded; beyond this the newest are dropped and the
// picture waits for the sender's next key frame.
inline constexpr std::size_t kDecodeQueue = 64;

class VideoDecoding {
 public:
  VideoDecoding();
  // Stops the thread; pictures not yet taken are dropped.
  ~VideoDecoding();
  VideoDecoding(const VideoDecoding&) = delete;
  VideoDecoding& operator=(const VideoDecoding&) = delete;

  // A Camera or Screen packet; false when it was dropped (queue full).
  bool offer(MediaPacket packet);
  // Copies the newest pictures into `into` when any changed since the last
  // take (pixels are shared, not copied); answers whether they changed.
  bool take_latest(LatestFrames& into);
  // Waits until every offered packet is decoded (tests).
  void wait_idle();

 private:
  void run();
  void decode(const MediaPacket& packet);

  base::Channel<MediaPacket> in_{kDecodeQueue};
  mutable std::mutex mu_;
  std::condition_variable idle_cv_;
  std::size_t busy_ = 0;  // offered and not yet decoded
  LatestFrames latest_;
  std::uint64_t version_ = 0, taken_ = 0;
  std::uint64_t next_serial_ = 1;
  // Only the decoding thread touches these.
  std::map<std::string, vesk_callstream::decoder::H264Decoder> decoders_;
  std::map<std::string, vesk_callstream::session::VideoStreamReceiver> receivers_;
  std::thread thread_;  // last: started when the rest exists
};

}  // namespace chat::media
