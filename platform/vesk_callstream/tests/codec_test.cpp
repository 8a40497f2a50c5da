/*
 * Tests the H264Encoder and H264Decoder as a pair. The cases cover round-trip size and quality,
 * the default key-frame cadence, freezing after a lost picture, forced key frames, refused sizes,
 * a wrongly sized input and undecodable input.
 */
#include <gtest/gtest.h>

#include "test_pattern.hpp"
#include "vesk_callstream/decoder.hpp"
#include "vesk_callstream/encoder.hpp"

namespace {

using vesk_callstream::FrameError;
using vesk_callstream::decoder::H264Decoder;
using vesk_callstream::encoder::AccessUnit;
using vesk_callstream::encoder::H264Encoder;

// On failure the test is marked failed, and std::get then throws, ending the test.
H264Encoder make_encoder(std::uint32_t w, std::uint32_t h, std::uint32_t key_interval = 0) {
  auto made = H264Encoder::create(w, h, 30, {.key_frame_interval = key_interval});
  if (auto* e = std::get_if<FrameError>(&made)) ADD_FAILURE() << e->display_text();
  return std::move(std::get<H264Encoder>(made));
}

// Checks that a unit came out, and returns an empty AccessUnit on failure so the calling test can
// carry on.
AccessUnit encode(H264Encoder& enc, const std::vector<std::uint8_t>& rgba) {
  auto out = enc.encode(rgba);
  EXPECT_TRUE(std::holds_alternative<std::optional<AccessUnit>>(out));
  auto unit = std::get<std::optional<AccessUnit>>(std::move(out));
  EXPECT_TRUE(unit.has_value());
  return unit ? std::move(*unit) : AccessUnit{};
}

TEST(H264Codec, RoundTripKeepsThePictureAndItsSize) {
  auto enc = make_encoder(640, 480);
  H264Decoder dec;
  double worst = 99;
  for (std::uint32_t t = 0; t < 45; ++t) {
    const auto src = callstream_test::pattern(640, 480, t);
    auto unit = encode(enc, src);
    // The default key-frame interval equals the 30 fps rate, so frames 0 and 30 of the 45 are key
    // frames.
    EXPECT_EQ(unit.key_frame, t % 30 == 0) << "frame " << t;
    auto frame = dec.decode(unit.bytes);
    ASSERT_TRUE(frame) << "frame " << t;
    ASSERT_EQ(frame->width, 640u);
    ASSERT_EQ(frame->height, 480u);
    ASSERT_EQ(frame->pixels->size(), 640u * 480u * 4u);
    EXPECT_EQ((*frame->pixels)[3], 255) << "opaque, so premultiplied alpha needs no work";
    worst = std::min(worst, callstream_test::psnr(src, *frame));
  }
  // The worst PSNR over all 45 frames must reach 32 dB.
  EXPECT_GE(worst, 32.0);
  EXPECT_EQ(dec.errors(), 0u);
}

TEST(H264Codec, LostPictureFreezesUntilTheNextKeyFrameInsteadOfSmearing) {
  auto enc = make_encoder(160, 120, 10);
  H264Decoder dec;
  int shown_after_loss = 0;
  for (std::uint32_t t = 0; t < 25; ++t) {
    auto unit = encode(enc, callstream_test::pattern(160, 120, t));
    // With a key interval of 10, frames 4 to 9 reference the missing frame 3, and frame 10 is the
    // next key frame.
    if (t == 3) continue;  // dropped by a full queue
    auto frame = dec.decode(unit.bytes);
    if (t > 3 && t < 10) shown_after_loss += frame ? 1 : 0;
    if (t >= 10) {
      EXPECT_TRUE(frame) << "recovered at the key frame, frame " << t;
    }
  }
  // None of frames 4 to 9 may be shown; decoding them would paint over a missing reference.
  EXPECT_EQ(shown_after_loss, 0);
}

TEST(H264Codec, ForcedKeyFrameComesNext) {
  auto enc = make_encoder(160, 120);
  encode(enc, callstream_test::pattern(160, 120, 0));
  EXPECT_FALSE(encode(enc, callstream_test::pattern(160, 120, 1)).key_frame);
  enc.force_key_frame();
  EXPECT_TRUE(encode(enc, callstream_test::pattern(160, 120, 2)).key_frame);
}

TEST(H264Codec, RefusesSizesItCannotCode) {
  struct Case {
    std::uint32_t w, h, fps;
  };
  // The cases are a width below 16, an odd width, an odd height, a width over the maximum and a
  // zero frame rate.
  for (const Case c : {Case{0, 480, 30}, Case{641, 480, 30}, Case{640, 481, 30},
                       Case{8192, 480, 30}, Case{640, 480, 0}}) {
    auto made = H264Encoder::create(c.w, c.h, c.fps);
    ASSERT_TRUE(std::holds_alternative<FrameError>(made)) << c.w << "x" << c.h;
    EXPECT_EQ(std::get<FrameError>(made).kind, FrameError::Kind::BadDimensions);
    EXPECT_NE(std::get<FrameError>(made).display_text().find("video size"), std::string::npos);
  }
}

TEST(H264Codec, WrongFrameSizeIsAnErrorNotACrash) {
  auto enc = make_encoder(64, 48);
  // One byte short: 64 × 48 × 4 - 1 = 12,287.
  std::vector<std::uint8_t> short_frame(64 * 48 * 4 - 1);
  auto out = enc.encode(short_frame);
  ASSERT_TRUE(std::holds_alternative<FrameError>(out));
  EXPECT_EQ(std::get<FrameError>(out).kind, FrameError::Kind::BadFrameSize);
  EXPECT_EQ(std::get<FrameError>(out).display_text(),
            "a captured frame does not have the expected size (12287 bytes, expected 12288)");
  // The encoder still works afterwards.
  EXPECT_FALSE(encode(enc, callstream_test::pattern(64, 48, 0)).bytes.empty());
}

TEST(H264Codec, GarbageAndTruncatedUnitsDecodeToNothing) {
  auto enc = make_encoder(160, 120);
  auto unit = encode(enc, callstream_test::pattern(160, 120, 0));
  H264Decoder dec;
  std::vector<std::uint8_t> noise(4000);
  // A fixed, repeatable byte pattern that is not H.264.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7919);
  EXPECT_FALSE(dec.decode(noise));
  EXPECT_FALSE(dec.decode({}));
  std::vector<std::uint8_t> half(unit.bytes.begin(), unit.bytes.begin() + unit.bytes.size() / 2);
  EXPECT_FALSE(dec.decode(half));
  // A fresh decoder still takes the whole unit.
  H264Decoder clean;
  EXPECT_TRUE(clean.decode(unit.bytes));
}

}  // namespace
