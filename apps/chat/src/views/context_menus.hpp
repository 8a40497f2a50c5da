#pragma once
// Context menus: which items a secondary press offers for the control under
// the pointer, and how each item reads. What an item does belongs to the
// application (it reaches other views' state); the menu only names it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "actions/chat_control.hpp"
#include "vesk_ui/context_menu.hpp"
#include "vesk_ui/geometry.hpp"

namespace chat::views {

// The order of the first twelve is the item kinds' numbering, which agents
// may rely on; the rest came later.
enum class MenuItemKind : unsigned char {
  Rename,
  Delete,
  MoveUp,
  MoveDown,
  NewTextChannel,
  NewVoiceChannel,
  NewCategory,
  CollapseExpand,
  ArchiveUnarchive,
  EditMessage,
  PinUnpin,
  DeleteMessage,
  ReplyInThread,
  CopyText,
  AddReaction,
  InviteDevice,
  JoinDevice,
};

struct MenuItemLook {
  std::string_view label;
  bool destructive = false;
  std::uint16_t icon = 0;  // code into the framework's icon set
};

MenuItemLook menu_item_look(MenuItemKind kind);

// The items offered on `control` (the topmost control under the pointer, or
// none), in the order shown.
std::vector<MenuItemKind> menu_items_for(const std::optional<ChatControl>& control);

// A menu holding `items`, opened at `pointer`. With valid bounds it is kept
// inside them; otherwise it opens at the pointer as it is.
vesk_ui::ContextMenu open_menu(const std::vector<MenuItemKind>& items, vesk_ui::Point pointer,
                               vesk_ui::Rect bounds);

}  // namespace chat::views
