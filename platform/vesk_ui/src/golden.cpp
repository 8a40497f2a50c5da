/*
 * Golden-image test helpers for cairo image surfaces: a pixel diff with a pass tolerance, a test
 * for images that look undrawn, and a count of non-red pixels. check_golden ties them to files.
 * When VESK_UPDATE_GOLDENS is exactly "1" it rewrites the reference PNG. Otherwise it loads the
 * reference, compares it, and on failure saves the actual image into failed_dir. Every pixel read
 * assumes 4 bytes per pixel, and an empty returned string means the check passed.
 */
#include "vesk_ui/golden.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

namespace vesk_ui {

// Different dimensions return same_size false with no other figures. mean is the average absolute
// byte difference over all four channels. differing is the share of pixels whose worst channel is
// off by more than 24. E.g. a 10x10 image with one pixel off by 30 in one channel gives mean
// 30/400 = 0.075 and differing 0.01.
ImageDiff compare_images(cairo_surface_t* a, cairo_surface_t* b) {
  ImageDiff d;
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return d;
  d.same_size = true;
  if (w == 0 || h == 0) return d;
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  double total = 0;
  long off = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int worst = 0;
      for (int c = 0; c < 4; ++c) {
        const int delta = std::abs(pa[y * sa + x * 4 + c] - pb[y * sb + x * 4 + c]);
        total += delta;
        worst = std::max(worst, delta);
      }
      if (worst > 24) ++off;
    }
  }
  d.mean = total / (4.0 * w * h);
  d.differing = static_cast<double>(off) / (static_cast<double>(w) * h);
  return d;
}

// Passes when the mean byte difference is at most 0.5 and at most 0.2% of pixels are off, e.g. 20
// pixels of a 100x100 image.
bool within_golden_tolerance(const ImageDiff& d) {
  return d.same_size && d.mean <= 0.5 && d.differing <= 0.002;
}

bool looks_blank(cairo_surface_t* image) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  if (w == 0 || h == 0) return true;
  const unsigned char* p = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  // Counting every 4th pixel of every 4th row is plenty to see a drawing.
  std::unordered_map<std::uint32_t, long> counts;
  long samples = 0;
  for (int y = 0; y < h; y += 4) {
    for (int x = 0; x < w; x += 4) {
      std::uint32_t px;
      std::copy_n(p + y * stride + x * 4, 4, reinterpret_cast<unsigned char*>(&px));
      ++counts[px];
      ++samples;
    }
  }
  long most = 0;
  for (const auto& [px, n] : counts) most = std::max(most, n);
  // An image counts as blank when it has fewer than 8 distinct sampled values, or when one value
  // covers at least 99% of samples; zero-sized images are blank too.
  return counts.size() < 8 || most * 100 >= samples * 99;
}

// Counts pixels whose blue or green byte is above 40, reading bytes in the B G R A order noted
// below.
int pixels_off_red(cairo_surface_t* image) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const unsigned char* p = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  int n = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* px = p + y * stride + x * 4;  // B G R A
      n += std::max(px[0], px[1]) > 40;
    }
  }
  return n;
}

bool updating_goldens() {
  const char* v = std::getenv("VESK_UPDATE_GOLDENS");
  return v != nullptr && std::string(v) == "1";
}

std::string check_golden(cairo_surface_t* actual, const std::filesystem::path& golden,
                         const std::filesystem::path& failed_dir) {
  if (updating_goldens()) {
    if (cairo_surface_write_to_png(actual, golden.c_str()) != CAIRO_STATUS_SUCCESS)
      return "cannot write " + golden.string();
    return {};
  }
  // The loaded golden is destroyed on every path, including a failed load, because cairo returns
  // an error surface rather than null.
  cairo_surface_t* want = cairo_image_surface_create_from_png(golden.c_str());
  std::string problem;
  if (cairo_surface_status(want) != CAIRO_STATUS_SUCCESS) {
    problem = "missing golden image " + golden.string();
  } else {
    const ImageDiff d = compare_images(actual, want);
    if (!d.same_size) {
      problem = golden.filename().string() + " has another size";
    } else if (!within_golden_tolerance(d)) {
      problem = golden.filename().string() + " differs (mean " + std::to_string(d.mean) + ", " +
                std::to_string(d.differing * 100) + "% of pixels)";
    }
  }
  cairo_surface_destroy(want);
  if (!problem.empty()) {
    std::error_code ec;
    // Errors creating the directory are ignored; if the write then fails, the message just lacks
    // the image path.
    std::filesystem::create_directories(failed_dir, ec);
    const auto out = failed_dir / golden.filename();
    if (cairo_surface_write_to_png(actual, out.c_str()) == CAIRO_STATUS_SUCCESS)
      problem += "; actual image: " + out.string();
  }
  return problem;
}

}  // namespace vesk_ui
