/*
 * Keeps regions in the order they are added. hit scans from the end, so the region drawn last
 * wins; find scans from the start, so the first one drawn wins.
 */
#include "views/hits.hpp"

namespace chat::views {

void Hits::add(vesk_ui::Rect rect, ChatControl control) {
  // The clip is applied before the emptiness check, so a row scrolled fully out of view is
  // dropped.
  if (clip_) rect = rect.intersect(*clip_);
  if (rect.is_empty()) return;
  regions_.push_back({rect, std::move(control)});
}

std::optional<std::size_t> Hits::hit(vesk_ui::Point p) const {
  for (std::size_t i = regions_.size(); i-- > 0;) {
    if (regions_[i].rect.contains(p)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Hits::find(std::string_view name) const {
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    if (semantic_name(regions_[i].control) == name) return i;
  }
  return std::nullopt;
}

}  // namespace chat::views
