#pragma once
// Hit regions: every clickable element a frame draws, in drawing order, with
// the control it runs. A press, Tab, a screen reader and an automation client
// all find controls here, so what can be reached is exactly what is drawn.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "actions/chat_control.hpp"
#include "vesk_ui/geometry.hpp"

namespace chat::views {

struct HitRegion {
  vesk_ui::Rect rect;
  ChatControl control;
};

class Hits {
 public:
  // Regions with an empty rectangle are not recorded: nothing can press them.
  // While a clip is set, regions are cut to it (a scrolled list's rows).
  void add(vesk_ui::Rect rect, ChatControl control);
  void set_clip(std::optional<vesk_ui::Rect> clip) { clip_ = clip; }
  const std::vector<HitRegion>& regions() const { return regions_; }
  std::size_t size() const { return regions_.size(); }
  bool empty() const { return regions_.empty(); }

  // The topmost region containing `p` (the one drawn last); edges follow
  // Rect::contains: left and top inside, right and bottom outside.
  std::optional<std::size_t> hit(vesk_ui::Point p) const;
  // The first region drawn with this semantic name. Two regions can carry
  // one name (a channel listed twice); automation reaches the first, which
  // is also the first that Tab lands on.
  std::optional<std::size_t> find(std::string_view name) const;

  // What the pointer rests on, so that views can draw a hover state.
  void set_hovered(std::optional<ChatControl> control) { hovered_ = std::move(control); }
  bool is_hovered(const ChatControl& control) const { return hovered_ && *hovered_ == control; }

 private:
  std::vector<HitRegion> regions_;
  std::optional<ChatControl> hovered_;
  std::optional<vesk_ui::Rect> clip_;
};

}  // namespace chat::views
