/*
 * Wraps decoded video frames as Cairo image surfaces keyed by user, with one map for cameras and
 * one for screens, and lends the surfaces out as raw pointers. wrap checks the frame first and
 * shares ownership of its pixel buffer with the surface's holder.
 */
#include "render_call/frame_images.hpp"

namespace chat::render_call {

std::unique_ptr<FrameImages::Image> FrameImages::wrap(const vesk_callstream::VideoFrame& frame) {
  const auto w = frame.width;
  const auto h = frame.height;
  // Rejects an empty frame, one over the maximum dimension, or a buffer smaller than stride ×
  // height, so Cairo never reads past the buffer.
  if (!frame.pixels || w == 0 || h == 0 || w > vesk_callstream::kMaxVideoDimension ||
      h > vesk_callstream::kMaxVideoDimension ||
      frame.pixels->size() < static_cast<std::size_t>(frame.stride()) * h)
    return nullptr;
  auto image = std::make_unique<Image>();
  image->pixels = frame.pixels;
  image->surface.reset(cairo_image_surface_create_for_data(
      image->pixels->data(), CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h),
      static_cast<int>(frame.stride())));
  if (cairo_surface_status(image->surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return image;
}

void FrameImages::add_camera(const std::string& user, const vesk_callstream::VideoFrame& frame) {
  // A rejected frame leaves the user's previous image, if any, in place.
  if (auto image = wrap(frame)) camera_[user] = std::move(image);
}

void FrameImages::add_screen(const std::string& user, const vesk_callstream::VideoFrame& frame) {
  if (auto image = wrap(frame)) screen_[user] = std::move(image);
}

cairo_surface_t* FrameImages::camera(std::string_view user) const {
  const auto it = camera_.find(user);
  return it == camera_.end() ? nullptr : it->second->surface.get();
}

cairo_surface_t* FrameImages::screen(std::string_view user) const {
  const auto it = screen_.find(user);
  return it == screen_.end() ? nullptr : it->second->surface.get();
}

}  // namespace chat::render_call
