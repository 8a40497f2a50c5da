#pragma once
// The conversation's message list: newest at the bottom, drawn from the
// bottom up so that only the entries on screen (and those between them and
// the newest end) are measured and drawn. An entry's height is kept per
// message for what shapes it, the width and the text renderer's
// fingerprint, so scrolling a long channel reshapes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"
#include "views/message_card.hpp"
#include "views/message_source.hpp"

namespace chat::views {

// How far the list is scrolled. `offset` counts logical pixels up from the
// newest end; while `stick` holds, the list follows new messages.
struct ScrollState {
  double offset = 0;
  bool stick = true;
  double previous_content_height = 0;         // 0: none yet
  std::optional<std::string> pending_target;  // bring this message to the middle
  // The newest message of the last frame: what arrives after it grows the
  // content below the messages in view.
  std::string previous_newest;

  // Positive scrolls towards older messages and lets go of the newest end.
  void scroll_by(double dy);
  void jump_to_latest() {
    offset = 0;
    stick = true;
  }
  // A conversation opened afresh: at its newest end, nothing remembered.
  void reset() {
    jump_to_latest();
    previous_content_height = 0;
    previous_newest.clear();
    pending_target.reset();
  }
};

class EntryHeights {
 public:
  // The entry's height from the cache, or measured now.
  double height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme, const CardContext& cc,
                const Message& m, double width, const CardPlacement& place, double extra);
  std::size_t size() const { return entries_.size(); }
  std::uint64_t measured() const { return measured_; }  // entries measured afresh

 private:
  struct Entry {
    double width = 0;
    std::uint32_t fingerprint = 0;
    std::size_t shape = 0;  // hash of what decides the height
    double height = 0;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t measured_ = 0;
};

struct MessageListModel {
  vesk_ui::Rect area;
  const CardContext& cards;
  const MessageSource& messages;
  const Channel* channel = nullptr;  // the open channel; none: nothing is open
  std::string_view edit_target;      // the message in edit mode
  bool can_write = true;
  // Day labels count days against this instant's day.
  std::int64_t day_reference = 0;
  // A separator wherever the day changes between two messages.
  bool day_separators = false;
};

// Room at the top of the content for the day label, and above a day separator.
inline constexpr double kDayLabelHeight = 36;

void draw_message_list(vesk_ui::DrawContext& ctx, Hits& hits, const MessageListModel& m,
                       ScrollState& scroll, EntryHeights& heights);

}  // namespace chat::views
