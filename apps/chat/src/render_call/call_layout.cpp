/*
 * Computes the expanded overlay's tile geometry in logical pixels. stage_rect cuts the stage out
 * of the overlay, between the header and the control bar, with padding from stage_padding.
 * grid_layout tries every column count for n tiles and keeps the one whose tiles score best.
 * featured_layout splits a stage into a featured rect above a filmstrip row of equal cells. Every
 * function is pure and works on rects given by their x0, y0, x1 and y1 edges.
 */
#include "render_call/call_layout.hpp"

#include <algorithm>
#include <cmath>

namespace chat::render_call {

using vesk_ui::Rect;

double stage_padding(double overlay_width) {
  return std::clamp(0.05 * overlay_width, 16.0, 40.0);
}

Rect stage_rect(const Rect& overlay, double header_height, double bar_top) {
  const double p = stage_padding(overlay.width());
  const double top = overlay.y0 + header_height;
  // The bottom is 14 above the bar but never above top + 1, so a bar that rises into the header
  // still yields a 1-high stage instead of an inverted rect, and grid_layout then returns nothing
  // for it.
  return Rect{overlay.x0 + p, top, overlay.x1 - p, std::max(bar_top - 14, top + 1)};
}

double grid_gap(double width, double height) {
  return std::clamp(0.05 * std::min(width, height), 6.0, 16.0);
}

std::vector<Rect> grid_layout(const Rect& stage, std::size_t n) {
  const double W = stage.width();
  const double H = stage.height();
  if (n == 0 || W <= 1 || H <= 1) return {};
  const double g = grid_gap(W, H);
  std::size_t best_c = 0;
  double best_score = 0;
  double best_w = 0;
  double best_h = 0;
  // Tries each column count c, with r = ceil(n / c) rows. For n = 5 on a 1000x600 stage with g =
  // 16, c = 2 gives 492x189 tiles scoring about 280. c = 3 gives 323x292 tiles scoring 323. c = 4
  // gives 238x292 tiles scoring about 228. So c = 3 wins.
  for (std::size_t c = 1; c <= n; ++c) {
    const std::size_t r = (n + c - 1) / c;
    const double w = (W - g * static_cast<double>(c - 1)) / static_cast<double>(c);
    const double h = (H - g * static_cast<double>(r - 1)) / static_cast<double>(r);
    if (w <= 0 || h <= 0) continue;
    const double a = w / h;
    // q penalises aspects wider than 2.4 or narrower than 0.85. min(w, 1.6 h) stops extra width
    // from counting beyond 1.6 times the height.
    const double q = a > 2.4 ? 2.4 / a : a < 0.85 ? a / 0.85 : 1.0;
    const double score = q * std::min(w, 1.6 * h);
    if (best_c == 0 || score > best_score) {  // the first of equal scores wins
      best_c = c;
      best_score = score;
      best_w = w;
      best_h = h;
    }
  }
  // best_c stays 0 only when the gaps leave no positive tile side for any column count.
  if (best_c == 0) return {};
  const std::size_t c = best_c;
  const std::size_t r = (n + c - 1) / c;
  std::vector<Rect> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t row = i / c;
    const std::size_t col = i % c;
    // Full rows hold c tiles and the last row holds the remainder. For n = 5 and c = 3 the last
    // row has k = 2 and is centred by (W - (2w + g)) / 2.
    const std::size_t k = row + 1 < r ? c : n - c * (r - 1);
    const double kd = static_cast<double>(k);
    const double x =
        stage.x0 + (W - (kd * best_w + g * (kd - 1))) / 2 + (best_w + g) * static_cast<double>(col);
    // Rows stack from the stage's top edge with no vertical centring.
    const double y = stage.y0 + (best_h + g) * static_cast<double>(row);
    out.push_back(Rect::from_xywh(x, y, best_w, best_h));
  }
  return out;
}

double filmstrip_height(double h) {
  return std::min(std::clamp(0.24 * h, 88.0, 190.0), 0.4 * h);
}

FeaturedLayout featured_layout(const Rect& stage, std::size_t n) {
  const double W = stage.width();
  const double H = stage.height();
  const double s = filmstrip_height(H);
  // e is the featured rect's bottom, 14 above the strip, and never above y0 + 1.
  const double e = std::max(stage.y1 - s - 14, stage.y0 + 1);
  FeaturedLayout out;
  out.featured = Rect{stage.x0, stage.y0, stage.x1, e};
  const Rect strip{stage.x0, e + 14, stage.x1, stage.y1};
  const double t = strip.height();
  if (W <= 1 || t <= 1) return out;
  // With n = 0 there is still one filmstrip cell.
  const std::size_t count = std::max<std::size_t>(n, 1);
  const double nd = static_cast<double>(count);
  constexpr double kGap = 12;
  // Each cell gets an equal share of the width after the 12 gaps, capped at 1.5 times the strip
  // height and at least 1. For W = 900, t = 150 and n = 3, that is min(292, 225) = 225, and the
  // row is centred starting 100.5 in.
  const double u = std::max(std::min(std::max((W - kGap * (nd - 1)) / nd, 1.0), 1.5 * t), 1.0);
  const double x0 = stage.x0 + (W - (kGap * (nd - 1) + nd * u)) / 2;
  out.filmstrip.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.filmstrip.push_back(
        Rect::from_xywh(x0 + (u + kGap) * static_cast<double>(i), strip.y0, u, t));
  }
  return out;
}

}  // namespace chat::render_call
