#pragma once
// VideoPlayer: shows a video stream's latest picture. It takes encoded H.264
// access units (feed_frame) or pictures decoded elsewhere (show), and draws
// the newest one scaled to cover its rectangle.
//
// Pictures are Cairo ARGB32 already (the decoder's one libyuv conversion from
// I420 writes that layout), so each is wrapped in an image surface that
// shares its pixel buffer: nothing is copied between decoding and drawing.

#include <cairo.h>

#include <cstdint>
#include <span>

#include "vesk_callstream/decoder.hpp"
#include "vesk_callstream/video_frame.hpp"
#include "vesk_ui/geometry.hpp"

namespace vesk_ui {
class Painter;
}

namespace vesk_ui::widget::video_player {

class VideoPlayer {
 public:
  VideoPlayer() = default;
  VideoPlayer(VideoPlayer&& other) noexcept;
  VideoPlayer& operator=(VideoPlayer&& other) noexcept;
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;
  ~VideoPlayer();

  // Decodes one access unit; true when it produced a new picture. Units that
  // do not decode leave the last picture in place.
  bool feed_frame(std::span<const std::uint8_t> access_unit);
  // Shows a picture decoded elsewhere (a stream receiver), without copying.
  void show(vesk_callstream::VideoFrame frame);
  // Forgets the picture (the stream ended); the decoder starts afresh.
  void clear();

  bool has_picture() const { return surface_ != nullptr; }
  // Changes with every new picture: the identity of what is shown.
  std::uint64_t picture_id() const { return picture_id_; }
  std::uint32_t width() const;
  std::uint32_t height() const;
  // The current picture as an image surface, borrowed; null without one.
  cairo_surface_t* surface() const { return surface_; }

  // Paints the picture scaled to cover `dst` (cropped, centred) with rounded
  // corners; without a picture nothing is painted.
  void draw(Painter& painter, const Rect& dst, double radius = 0) const;

 private:
  vesk_callstream::decoder::H264Decoder decoder_;
  cairo_surface_t* surface_ = nullptr;
  std::uint64_t picture_id_ = 0;
};

}  // namespace vesk_ui::widget::video_player
