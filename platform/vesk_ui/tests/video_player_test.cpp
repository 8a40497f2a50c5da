/*
 * Feeds encoded H.264 units and raw decoded frames to the video player and checks what it shows
 * and what memory it keeps alive. Helpers build solid-colour RGBA pictures, encode them with a
 * 64×48 encoder and read pixels back from a Cairo surface that the player drew into through a
 * Painter.
 */
#include "vesk_ui/video_player.hpp"

#include <gtest/gtest.h>

#include "vesk_callstream/encoder.hpp"
#include "vesk_ui/painter.hpp"

namespace {

using vesk_callstream::encoder::AccessUnit;
using vesk_callstream::encoder::H264Encoder;
using vesk_ui::widget::video_player::VideoPlayer;

// A solid colour picture (RGBA), as a camera would hand it over.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 255;
  }
  return rgba;
}

std::vector<std::uint8_t> encode(H264Encoder& enc, const std::vector<std::uint8_t>& rgba) {
  auto out = enc.encode(rgba);
  // std::get throws if the encoder returned its other alternative, failing the test; when no
  // access unit is produced the caller gets an empty byte vector.
  auto unit = std::get<std::optional<AccessUnit>>(std::move(out));
  return unit ? unit->bytes : std::vector<std::uint8_t>{};
}

// Red, green and blue of the pixel at (x, y) of an ARGB32 surface.
std::array<int, 3> rgb_at(cairo_surface_t* s, int x, int y) {
  // Flushing first makes pending Cairo drawing reach the memory read below.
  cairo_surface_flush(s);
  const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  const auto px = reinterpret_cast<const std::uint32_t*>(row)[x];
  // ARGB32 stores each pixel as a native-endian 32-bit word with alpha in the top byte, so red,
  // green and blue come from bits 16, 8 and 0.
  return {int(px >> 16 & 0xff), int(px >> 8 & 0xff), int(px & 0xff)};
}

TEST(VideoPlayer, FedUnitsAreDrawnCoveringTheRectangle) {
  auto made = H264Encoder::create(64, 48, 30);
  auto& enc = std::get<H264Encoder>(made);
  VideoPlayer player;
  EXPECT_FALSE(player.has_picture());
  ASSERT_TRUE(player.feed_frame(encode(enc, solid(64, 48, 230, 30, 30))));
  const auto first = player.picture_id();
  ASSERT_TRUE(player.feed_frame(encode(enc, solid(64, 48, 30, 30, 230))));
  EXPECT_NE(player.picture_id(), first) << "every picture is a new image";
  EXPECT_EQ(player.width(), 64u);
  EXPECT_EQ(player.height(), 48u);

  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
  cairo_t* cr = cairo_create(target);
  vesk_ui::Painter painter(cr);
  painter.clear(vesk_ui::Color{0, 0, 0, 1});
  // The picture is drawn over the 80×80 rectangle at (10, 10); (50, 50) lies inside it, and (5, 5)
  // lies outside, where the black clear must remain.
  player.draw(painter, vesk_ui::Rect::from_xywh(10, 10, 80, 80), 8);
  const auto inside = rgb_at(target, 50, 50);
  EXPECT_LT(inside[0], 60);
  EXPECT_GT(inside[2], 200) << "the newest (blue) picture is shown";
  const auto outside = rgb_at(target, 5, 5);
  EXPECT_EQ(outside, (std::array<int, 3>{0, 0, 0}));
  cairo_destroy(cr);
  cairo_surface_destroy(target);

  // Garbage keeps the last picture.
  const std::vector<std::uint8_t> garbage(100, 0x42);
  const auto shown = player.picture_id();
  // 100 repeated bytes are not a decodable unit, so feed_frame returns false and the shown picture
  // keeps its id.
  EXPECT_FALSE(player.feed_frame(garbage));
  EXPECT_EQ(player.picture_id(), shown);
  EXPECT_TRUE(player.has_picture());
}

TEST(VideoPlayer, DecodedPicturesAreWrappedWithoutCopying) {
  vesk_callstream::VideoFrame frame;
  frame.width = 8;
  frame.height = 4;
  frame.pixels = std::make_shared<std::vector<std::uint8_t>>(8 * 4 * 4, 0xff);
  const auto* bytes = frame.pixels->data();
  std::weak_ptr<std::vector<std::uint8_t>> watch = frame.pixels;
  VideoPlayer player;
  player.show(frame);
  frame.pixels.reset();
  ASSERT_TRUE(player.has_picture());
  // An equal data pointer means the surface wraps the frame's buffer instead of copying it.
  EXPECT_EQ(cairo_image_surface_get_data(player.surface()), bytes);
  EXPECT_FALSE(watch.expired()) << "the surface keeps the pixels alive";
  player.clear();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(player.has_picture());

  vesk_callstream::VideoFrame broken;
  broken.width = 8;
  broken.height = 4;
  // An 8×4 RGBA frame needs 128 bytes, so 10 is too few.
  broken.pixels = std::make_shared<std::vector<std::uint8_t>>(10);
  player.show(broken);
  EXPECT_FALSE(player.has_picture()) << "a buffer too small for its size is refused";
}

}  // namespace
