#pragma once
// Cairo images over decoded pictures, for one frame's drawing. A picture's
// pixels are already Cairo's ARGB32 layout, so each image only wraps them:
// nothing is copied, and the pixels stay alive as long as the image does.

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vesk_callstream/video_frame.hpp"

namespace chat::render_call {

class FrameImages {
 public:
  FrameImages() = default;
  FrameImages(const FrameImages&) = delete;
  FrameImages& operator=(const FrameImages&) = delete;

  // Wraps `frame` as `user`'s camera or screen picture; a frame without
  // pixels, or whose buffer is too small for its size, is left out.
  void add_camera(const std::string& user, const vesk_callstream::VideoFrame& frame);
  void add_screen(const std::string& user, const vesk_callstream::VideoFrame& frame);

  // Borrowed for as long as this object lives; null when there is none.
  cairo_surface_t* camera(std::string_view user) const;
  cairo_surface_t* screen(std::string_view user) const;

 private:
  struct Image {
    std::shared_ptr<std::vector<std::uint8_t>> pixels;  // keeps the buffer alive
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface{nullptr,
                                                                         cairo_surface_destroy};
  };
  static std::unique_ptr<Image> wrap(const vesk_callstream::VideoFrame& frame);

  std::map<std::string, std::unique_ptr<Image>, std::less<>> camera_;
  std::map<std::string, std::unique_ptr<Image>, std::less<>> screen_;
};

}  // namespace chat::render_call
