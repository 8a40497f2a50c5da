#pragma once
// The left panel: the workspace the sidebar lists, the Inbox entry, the
// categories with their text and voice channels, and the identity bar.

#include <string>

#include "actions/operations.hpp"
#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"

namespace chat::views {

struct SidebarIdentity {
  std::string name;
  std::string initials;
  std::int64_t color_idx = 0;
  std::string status;  // "Available" or "In voice", from the catalog
};

struct SidebarModel {
  vesk_ui::Rect area;
  const ChatModel& model;
  const NavigationState& navigation;
  SidebarIdentity me;
};

void draw_sidebar(vesk_ui::DrawContext& ctx, Hits& hits, const SidebarModel& m);

}  // namespace chat::views
