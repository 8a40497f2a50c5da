/*
 * Decodes H.264 access units and keeps the latest decoded picture as a Cairo ARGB32 image surface
 * drawn straight over the frame's own pixel buffer. The surface carries a shared reference to
 * those pixels, so the buffer lives as long as the surface. The player holds one surface
 * reference, which it drops when a new picture arrives, on clear, on move-assignment and on
 * destruction. picture_id_ grows with each new picture and each clear.
 */
#include "vesk_ui/video_player.hpp"

#include <memory>
#include <utility>

#include "vesk_ui/painter.hpp"

namespace vesk_ui::widget::video_player {

namespace {

// The surface owns a reference to the pixels: a picture still being drawn
// (or kept by a caller) outlives the player's move to the next one.
const cairo_user_data_key_t kPixelsKey{};

// Returns a new surface, or nullptr when the frame has no pixels, has zero size, has a buffer
// shorter than stride × height, or has a stride that differs from Cairo's own for ARGB32 at that
// width (100 pixels wide needs a stride of 400).
cairo_surface_t* wrap(vesk_callstream::VideoFrame frame) {
  if (!frame.pixels || frame.width == 0 || frame.height == 0 ||
      frame.pixels->size() < std::size_t{frame.stride()} * frame.height ||
      static_cast<int>(frame.stride()) !=
          cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(frame.width)))
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      frame.pixels->data(), CAIRO_FORMAT_ARGB32, static_cast<int>(frame.width),
      static_cast<int>(frame.height), static_cast<int>(frame.stride()));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // The deleter below frees this holder when Cairo destroys the surface, which releases the
  // surface's share of the pixels.
  auto* keep = new std::shared_ptr<std::vector<std::uint8_t>>(std::move(frame.pixels));
  cairo_surface_set_user_data(s, &kPixelsKey, keep, [](void* p) {
    delete static_cast<std::shared_ptr<std::vector<std::uint8_t>>*>(p);
  });
  return s;
}

}  // namespace

// The moved-from player is left with no surface, so only one of the two destroys it.
VideoPlayer::VideoPlayer(VideoPlayer&& other) noexcept
    : decoder_(std::move(other.decoder_)),
      surface_(std::exchange(other.surface_, nullptr)),
      picture_id_(other.picture_id_) {}

VideoPlayer& VideoPlayer::operator=(VideoPlayer&& other) noexcept {
  if (this != &other) {
    if (surface_) cairo_surface_destroy(surface_);
    decoder_ = std::move(other.decoder_);
    surface_ = std::exchange(other.surface_, nullptr);
    picture_id_ = other.picture_id_;
  }
  return *this;
}

VideoPlayer::~VideoPlayer() {
  if (surface_) cairo_surface_destroy(surface_);
}

std::uint32_t VideoPlayer::width() const {
  return surface_ ? static_cast<std::uint32_t>(cairo_image_surface_get_width(surface_)) : 0;
}

std::uint32_t VideoPlayer::height() const {
  return surface_ ? static_cast<std::uint32_t>(cairo_image_surface_get_height(surface_)) : 0;
}

bool VideoPlayer::feed_frame(std::span<const std::uint8_t> access_unit) {
  auto frame = decoder_.decode(access_unit);
  if (!frame) return false;
  show(std::move(*frame));
  return true;
}

// A frame that wrap rejects leaves the current picture and picture_id_ as they were.
void VideoPlayer::show(vesk_callstream::VideoFrame frame) {
  cairo_surface_t* next = wrap(std::move(frame));
  if (!next) return;
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = next;
  ++picture_id_;
}

void VideoPlayer::clear() {
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  // A fresh decoder means the next access unit is decoded with no state carried over from the
  // earlier stream.
  decoder_ = vesk_callstream::decoder::H264Decoder();
  ++picture_id_;
}

// With no picture, nothing is drawn and dst is left as it is.
void VideoPlayer::draw(Painter& painter, const Rect& dst, double radius) const {
  if (surface_) painter.draw_image_cover(surface_, dst, radius);
}

}  // namespace vesk_ui::widget::video_player
