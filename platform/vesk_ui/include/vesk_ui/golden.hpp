#pragma once
// Comparing rendered frames with reviewed images. Fonts are pinned by the
// setup, so a frame differs from its image only by anti-aliasing noise unless
// something really changed; the tolerance below lets the noise through and
// nothing a person would notice.
//
// VESK_UPDATE_GOLDENS=1 in the environment rewrites the images instead of
// comparing (review them before committing); a missing image is a failure,
// never silently created.

#include <cairo.h>

#include <filesystem>
#include <string>

namespace vesk_ui {

struct ImageDiff {
  bool same_size = false;
  double mean = 0;       // mean absolute channel difference, 0..255
  double differing = 0;  // share of pixels with a channel off by more than 24
};

// Both ARGB32 image surfaces.
ImageDiff compare_images(cairo_surface_t* a, cairo_surface_t* b);

// The tolerance every golden comparison uses.
bool within_golden_tolerance(const ImageDiff& d);

// True when the image has next to nothing on it: a single colour over
// almost all of it, as an unpainted or failed frame would be.
bool looks_blank(cairo_surface_t* image);

// Pixels with a trace of green or blue. Text drawn in pure red on black makes
// none; glyphs that bring their own colours (colour emoji) make many.
int pixels_off_red(cairo_surface_t* image);

// Whether VESK_UPDATE_GOLDENS=1 asks to rewrite the images.
bool updating_goldens();

// Compares `actual` with the PNG at `golden` (or rewrites it when updating).
// An empty answer means it matched; otherwise the answer says why it did not,
// and the actual image is written beside `failed_dir` for review.
std::string check_golden(cairo_surface_t* actual, const std::filesystem::path& golden,
                         const std::filesystem::path& failed_dir);

}  // namespace vesk_ui
