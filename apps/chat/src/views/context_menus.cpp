/*
 * Maps the control under the pointer to an ordered list of item kinds, and maps each kind to its
 * label, destructive flag and icon code. open_menu pushes the items into a framework ContextMenu
 * in list order. A caller that matches a chosen position back to a kind must therefore use the
 * same list that built the menu.
 */
#include "views/context_menus.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;

// Icon codes of the framework's icon set.
constexpr std::uint16_t kIconEdit = 49;
constexpr std::uint16_t kIconDelete = 78;
constexpr std::uint16_t kIconUp = 15;
constexpr std::uint16_t kIconDown = 16;
constexpr std::uint16_t kIconNew = 18;
constexpr std::uint16_t kIconArchive = 36;
constexpr std::uint16_t kIconPin = 55;
constexpr std::uint16_t kIconSend = 60;
constexpr std::uint16_t kIconEmoji = 66;

const std::vector<MenuItemKind>& category_items() {
  // Built once on first use and returned by reference; menu_items_for copies it into the vector it
  // answers.
  static const std::vector<MenuItemKind> items = {
      MenuItemKind::NewTextChannel, MenuItemKind::NewVoiceChannel, MenuItemKind::Rename,
      MenuItemKind::CollapseExpand, MenuItemKind::Delete};
  return items;
}

}  // namespace

// Only the two delete kinds are destructive. CopyText alone carries icon 0, and several kinds
// share an icon code.
MenuItemLook menu_item_look(MenuItemKind kind) {
  switch (kind) {
    case MenuItemKind::Rename:
      return {"Rename", false, kIconEdit};
    case MenuItemKind::Delete:
      return {"Delete", true, kIconDelete};
    case MenuItemKind::MoveUp:
      return {"Move up", false, kIconUp};
    case MenuItemKind::MoveDown:
      return {"Move down", false, kIconDown};
    case MenuItemKind::NewTextChannel:
      return {"New text channel", false, kIconNew};
    case MenuItemKind::NewVoiceChannel:
      return {"New voice channel", false, kIconNew};
    case MenuItemKind::NewCategory:
      return {"New category", false, kIconNew};
    case MenuItemKind::CollapseExpand:
      return {"Collapse / expand", false, kIconDown};
    case MenuItemKind::ArchiveUnarchive:
      return {"Archive / unarchive", false, kIconArchive};
    case MenuItemKind::EditMessage:
      return {"Edit message", false, kIconEdit};
    case MenuItemKind::PinUnpin:
      return {"Pin / unpin", false, kIconPin};
    case MenuItemKind::DeleteMessage:
      return {"Delete message", true, kIconDelete};
    case MenuItemKind::ReplyInThread:
      return {"Reply in thread", false, kIconSend};
    case MenuItemKind::CopyText:
      return {"Copy text", false, 0};
    case MenuItemKind::AddReaction:
      return {"Add reaction", false, kIconEmoji};
    case MenuItemKind::InviteDevice:
      return {"Invite a device", false, kIconNew};
    case MenuItemKind::JoinDevice:
      return {"Join with a ticket", false, kIconSend};
  }
  // Reached only for a value outside the enumerators. It answers an empty label, not destructive,
  // with icon 0.
  return {};
}

std::vector<MenuItemKind> menu_items_for(const std::optional<ChatControl>& control) {
  // A press over no control offers only New category.
  if (!control) return {MenuItemKind::NewCategory};
  // Text and voice channels offer the same five items.
  if (std::holds_alternative<cc::Channel>(*control) ||
      std::holds_alternative<cc::VoiceChannel>(*control)) {
    return {MenuItemKind::Delete, MenuItemKind::ArchiveUnarchive, MenuItemKind::Rename,
            MenuItemKind::MoveUp, MenuItemKind::MoveDown};
  }
  // A category's toggle and its add-channel button both offer the category list.
  if (std::holds_alternative<cc::CategoryToggle>(*control) ||
      std::holds_alternative<cc::AddChannel>(*control)) {
    return category_items();
  }
  if (std::holds_alternative<cc::MessageMenu>(*control)) {
    // A thread can only be started from a message, a message without
    // reactions shows no chip to add the first, and a message's text is
    // worth taking elsewhere: these follow the three message items so those
    // keep their places.
    return {MenuItemKind::EditMessage,   MenuItemKind::PinUnpin, MenuItemKind::DeleteMessage,
            MenuItemKind::ReplyInThread, MenuItemKind::CopyText, MenuItemKind::AddReaction};
  }
  // The workspace tile: its workspace reaches another device from here.
  if (std::holds_alternative<cc::CurrentContext>(*control))
    return {MenuItemKind::NewCategory, MenuItemKind::InviteDevice, MenuItemKind::JoinDevice};
  // Any other control falls back to New category alone.
  return {MenuItemKind::NewCategory};
}

vesk_ui::ContextMenu open_menu(const std::vector<MenuItemKind>& items, vesk_ui::Point pointer,
                               vesk_ui::Rect bounds) {
  vesk_ui::ContextMenu menu;
  for (const MenuItemKind kind : items) {
    const MenuItemLook look = menu_item_look(kind);
    // The label is a view, so it is copied into a string that the menu stores.
    menu.push(std::string(look.label), look.destructive, look.icon);
  }
  // Bounds with positive width and height keep the menu inside them. An empty or inverted
  // rectangle opens the menu at the pointer with no clamping.
  if (bounds.x1 > bounds.x0 && bounds.y1 > bounds.y0)
    menu.open_at_clamped(pointer, bounds);
  else
    menu.open_at(pointer);
  return menu;
}

}  // namespace chat::views
