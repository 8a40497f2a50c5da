#pragma once
// The thread panel: the root message, the number of replies, every reply in
// list order, and the thread composer at the bottom. Its message cards are
// for reading: reactions, menus and edits are reached from the conversation.

#include <string>
#include <string_view>

#include "vesk_ui/text_input.hpp"
#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"
#include "views/message_card.hpp"

namespace chat::views {

struct ThreadModel {
  vesk_ui::Rect area;
  const CardContext& cards;  // the model and what the conversation's cards read
  std::string_view root;     // id of the thread's root message, in the open channel
  vesk_ui::TextInput& composer;
  bool composer_active = false;
  bool covers_window = false;  // compact: the thread is the whole window
  bool can_write = true;
};

void draw_thread_panel(vesk_ui::DrawContext& ctx, Hits& hits, const ThreadModel& m);

}  // namespace chat::views
