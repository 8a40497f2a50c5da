#pragma once
// The right panel: the open thread (its root, its replies and the thread
// composer) or, with no thread open, the people of the workspace.

#include <string_view>

#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/composer.hpp"
#include "views/hits.hpp"

namespace chat::views {

struct PeopleModel {
  vesk_ui::Rect area;
  const ChatModel& model;
};

void draw_people_panel(vesk_ui::DrawContext& ctx, Hits& hits, const PeopleModel& m);

struct ThreadModel {
  vesk_ui::Rect area;
  const ChatModel& model;
  std::string_view root;  // id of the thread's root message, in the open channel
  vesk_ui::TextInput& composer;
  bool composer_active = false;
};

void draw_thread_panel(vesk_ui::DrawContext& ctx, Hits& hits, const ThreadModel& m);

}  // namespace chat::views
