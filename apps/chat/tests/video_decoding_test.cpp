/*
 * Checks VideoDecoding: packets are offered per sender and media kind, wait_idle lets pending
 * decodes finish, and take_latest fills LatestFrames only when a newer picture exists. Each new
 * picture carries a serial. The helpers build RGBA test pictures and packets for a sender.
 */
#include "media/video_decoding.hpp"

#include <gtest/gtest.h>

#include "vesk_callstream/encoder.hpp"
#include "vesk_callstream/stream_sender.hpp"

namespace {

using namespace chat::media;
namespace cs = vesk_callstream;

// RGBA with opaque alpha; each colour byte is shade plus the pixel index mod 61, so pixel 61
// repeats pixel 0 and pictures of different shades differ.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : shade + (i / 4) % 61);
  return rgba;
}

MediaPacket packet(MediaKind kind, std::string sender, std::vector<std::uint8_t> payload) {
  MediaPacket p;
  p.kind = kind;
  p.sender = std::move(sender);
  p.payload = std::move(payload);
  return p;
}

// After each take, a second take returns false until more pictures are decoded.
TEST(VideoDecoding, NewestPictureOfEachSenderWithItsOwnSerial) {
  VideoDecoding decoding;
  auto enc = std::get<cs::encoder::H264Encoder>(cs::encoder::H264Encoder::create(64, 48, 30));
  LatestFrames latest;
  EXPECT_FALSE(decoding.take_latest(latest));
  std::uint64_t last_serial = 0;
  for (std::uint8_t i = 0; i < 3; ++i) {
    auto out = enc.encode(picture(64, 48, static_cast<std::uint8_t>(i * 40)));
    auto& unit = std::get<std::optional<cs::encoder::AccessUnit>>(out);
    ASSERT_TRUE(unit);
    // One decoder per sender: the same stream under two names decodes twice.
    ASSERT_TRUE(decoding.offer(packet(MediaKind::Camera, "u_a", unit->bytes)));
    ASSERT_TRUE(decoding.offer(packet(MediaKind::Camera, "u_b", unit->bytes)));
    // Without waiting, take_latest could run before the offered units have been decoded.
    decoding.wait_idle();
    ASSERT_TRUE(decoding.take_latest(latest));
    ASSERT_TRUE(latest.camera_of("u_a") && latest.camera_of("u_b"));
    EXPECT_EQ(latest.camera_of("u_a")->frame.width, 64u);
    EXPECT_GT(latest.camera_of("u_a")->serial, last_serial);
    // Keeping u_b's serial means u_a's next serial must exceed both senders' previous ones, so
    // serials grow across senders.
    last_serial = latest.camera_of("u_b")->serial;
    EXPECT_FALSE(decoding.take_latest(latest));  // nothing new since
  }
  // Audio is not video's to decode; garbage decodes to nothing.
  EXPECT_FALSE(decoding.offer(packet(MediaKind::Microphone, "u_a", {1, 2, 3})));
  // The garbage camera packet is accepted, but it yields no picture and no entry for u_c.
  ASSERT_TRUE(decoding.offer(packet(MediaKind::Camera, "u_c", {0, 0, 0, 1, 0xff})));
  decoding.wait_idle();
  EXPECT_FALSE(decoding.take_latest(latest));
  EXPECT_EQ(latest.camera_of("u_c"), nullptr);
}

// Screen packets are reassembled from chunks. All chunks of two pictures arrive before one take,
// so only the second is shown, with serial 2 after 1. The camera map stays empty.
TEST(VideoDecoding, TwoScreenPicturesCompletedTogetherLeaveTheSecond) {
  auto sender =
      std::get<cs::session::VideoStreamSender>(cs::session::VideoStreamSender::create(128, 96, 30));
  // Two pictures' chunks arrive before the UI takes anything: it sees only
  // the second.
  std::vector<std::vector<std::uint8_t>> chunks;
  auto now = std::chrono::steady_clock::now();
  for (std::uint8_t i = 0; i < 2; ++i) {
    auto r = sender.offer_frame(picture(128, 96, static_cast<std::uint8_t>(i * 90)), now);
    ASSERT_TRUE(std::holds_alternative<cs::session::SendChunk>(r));
    chunks.push_back(std::get<cs::session::SendChunk>(r).bytes);
    while (auto more = sender.next_chunk()) chunks.push_back(*more);
    // The second picture is stamped 40 ms after the first, more than one interval at 30 frames/s.
    now += std::chrono::milliseconds(40);
  }
  VideoDecoding decoding;
  for (auto& c : chunks) ASSERT_TRUE(decoding.offer(packet(MediaKind::Screen, "u_a", c)));
  decoding.wait_idle();
  LatestFrames latest;
  ASSERT_TRUE(decoding.take_latest(latest));
  const auto* shown = latest.screen_of("u_a");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->frame.width, 128u);
  // Each completed picture replaced the one before: two serials were used.
  EXPECT_EQ(shown->serial, 2u);
  EXPECT_TRUE(latest.camera.empty());
}

}  // namespace
