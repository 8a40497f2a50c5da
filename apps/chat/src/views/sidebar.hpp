#pragma once
// The left panel: the rail (Inbox button and context workspace tile), the
// header, the conversations of the workspace by category or, while the
// Inbox is shown, of every workspace, the add-category card and the
// identity bar. Long lists scroll under the header.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "actions/operations.hpp"
#include "vesk_ui/text_input.hpp"
#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"

namespace chat::views {

struct SidebarIdentity {
  std::string name;
  std::string initials;
  std::int64_t color_idx = 0;
  std::string status;  // from the catalog: available, or in voice
  bool in_call = false;
  bool muted = false;
  bool deafened = false;
};

// A rename in progress: its field takes the place of the name.
struct SidebarRename {
  bool channel = true;  // else a category
  std::string_view id;
  vesk_ui::TextInput* field = nullptr;
};

// The channel-row swipe in progress.
struct SidebarSwipe {
  bool active = false;
  std::size_t row = 0;  // index into swipe_list()
  double start_x = 0;
  double current_x = 0;
};

// How far the list is scrolled, and where it was drawn last, so that the
// wheel over an overflowing list can scroll it.
struct SidebarScroll {
  double offset = 0;
  vesk_ui::Rect list;  // of the last frame
  double content = 0;  // of the last frame
  bool overflows() const { return content > list.height() + 0.5; }
  void scroll_by(double dy) { offset += dy; }  // clamped at the next draw
};

struct SidebarModel {
  vesk_ui::Rect area;
  const ChatModel& model;
  const NavigationState& navigation;
  std::string_view me;                   // the local user's id
  std::vector<std::string> further_ids;  // other ids that are the local user too
  SidebarIdentity identity;
  std::string add_category_text;
  SidebarRename rename;
  SidebarSwipe swipe;
  std::string_view floating_call_channel;  // its row shows a dot
};

// --- what the sidebar lists, shared with input routing and tests ---------

// The channels a row press may swipe: the conversation workspace's channels
// that are not archived, in ascending order.
std::vector<const Channel*> swipe_list(const ChatModel& model, std::string_view workspace);
// The sum of every channel's unread count (wrapping like a 32-bit counter).
std::uint32_t unread_total(const ChatModel& model);
// The Inbox badge: the number below 100, else "99+"; empty for 0.
std::string inbox_badge(std::uint32_t total);
// "{} {} online" when someone other than the local user is known, else empty.
std::string online_chip(const ChatModel& model, std::string_view me,
                        const std::vector<std::string>& further_ids);

struct InboxSection {
  const Workspace* workspace;
  std::vector<const Channel*> channels;  // unread first, then by order
};
std::vector<InboxSection> inbox_sections(const ChatModel& model);

struct CategoryGroup {
  const Category* category;              // null: the channels without a category
  std::vector<const Channel*> channels;  // empty while collapsed
};
std::vector<CategoryGroup> category_groups(const ChatModel& model, std::string_view workspace);

void draw_sidebar(vesk_ui::DrawContext& ctx, Hits& hits, const SidebarModel& m,
                  SidebarScroll& scroll);

}  // namespace chat::views
