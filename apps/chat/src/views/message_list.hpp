#pragma once
// The conversation's message list: newest at the bottom, drawn from the
// bottom up so that only the entries on screen are measured and drawn. An
// entry's height is kept per message for its text, width and the text
// renderer's fingerprint, so scrolling a long channel reshapes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"

namespace chat::views {

// How far the list is scrolled. `offset` counts logical pixels up from the
// newest message; while `stick` holds, new messages keep the list at the
// bottom.
struct ScrollState {
  double offset = 0;
  bool stick = true;
  double previous_content_height = 0;
  std::optional<std::string> pending_target;  // bring this message into view

  void scroll_by(double dy);  // positive scrolls towards older messages
  void jump_to_latest() {
    offset = 0;
    stick = true;
  }
};

class EntryHeights {
 public:
  double height(vesk_ui::TextRenderer& text, const Message& m, double width, std::size_t replies);
  std::size_t size() const { return entries_.size(); }
  std::uint64_t measured() const { return measured_; }  // entries measured afresh

 private:
  struct Entry {
    double width = 0;
    std::uint32_t fingerprint = 0;
    std::size_t text_hash = 0;
    std::size_t replies = 0;
    double height = 0;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t measured_ = 0;
};

struct MessageListModel {
  vesk_ui::Rect area;
  const ChatModel& model;
  std::string_view open_channel;
  std::string_view edit_target;  // the message in edit mode, drawn marked
};

void draw_message_list(vesk_ui::DrawContext& ctx, Hits& hits, const MessageListModel& m,
                       ScrollState& scroll, EntryHeights& heights);

}  // namespace chat::views
