// Which items a secondary press offers, how they read, and where the menu opens.

#include "views/context_menus.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using K = MenuItemKind;

std::vector<std::string> labels(const std::vector<MenuItemKind>& items) {
  std::vector<std::string> out;
  for (const auto kind : items) out.emplace_back(menu_item_look(kind).label);
  return out;
}

TEST(ContextMenus, ItemsFollowTheControlUnderThePointer) {
  using L = std::vector<std::string>;
  const L channel = {"Delete", "Archive / unarchive", "Rename", "Move up", "Move down"};
  const L category = {"New text channel", "New voice channel", "Rename", "Collapse / expand",
                      "Delete"};
  const L message = {"Edit message",    "Pin / unpin", "Delete message",
                     "Reply in thread", "Copy text",   "Add reaction"};
  const struct {
    const char* what;
    std::optional<ChatControl> on;
    L expected;
  } rows[] = {
      {"text channel", cc::Channel{"c_a"}, channel},
      {"voice channel", cc::VoiceChannel{"c_v"}, channel},
      {"category header", cc::CategoryToggle{"cat_a"}, category},
      {"add-channel button", cc::AddChannel{"ws", "cat_a"}, category},
      {"message row", cc::MessageMenu{"m_1"}, message},
      {"workspace tile",
       cc::CurrentContext{},
       {"New category", "Invite a device", "Join with a ticket"}},
      {"another control", cc::Send{}, {"New category"}},
      {"the scrim", cc::Dismiss{}, {"New category"}},
      {"nothing", std::nullopt, {"New category"}},
  };
  for (const auto& row : rows) EXPECT_EQ(labels(menu_items_for(row.on)), row.expected) << row.what;
}

TEST(ContextMenus, OnlyTheTwoDeletionsAreDestructiveAndEveryItemKeepsItsIcon) {
  const struct {
    MenuItemKind kind;
    bool destructive;
    std::uint16_t icon;
  } rows[] = {
      {K::Rename, false, 49},           {K::Delete, true, 78},
      {K::MoveUp, false, 15},           {K::MoveDown, false, 16},
      {K::NewTextChannel, false, 18},   {K::NewVoiceChannel, false, 18},
      {K::NewCategory, false, 18},      {K::CollapseExpand, false, 16},
      {K::ArchiveUnarchive, false, 36}, {K::EditMessage, false, 49},
      {K::PinUnpin, false, 55},         {K::DeleteMessage, true, 78},
      {K::ReplyInThread, false, 60},    {K::CopyText, false, 0},
      {K::AddReaction, false, 66},      {K::InviteDevice, false, 18},
      {K::JoinDevice, false, 60},
  };
  for (const auto& row : rows) {
    const auto look = menu_item_look(row.kind);
    EXPECT_EQ(look.destructive, row.destructive) << look.label;
    EXPECT_EQ(look.icon, row.icon) << look.label;
  }
  // The pushed items carry the same marks.
  const auto menu = open_menu(menu_items_for(cc::Channel{"c"}), {10, 10}, {0, 0, 800, 600});
  ASSERT_EQ(menu.items().size(), 5u);
  EXPECT_TRUE(menu.items()[0].destructive);
  EXPECT_FALSE(menu.items()[1].destructive);
  EXPECT_EQ(menu.items()[0].icon, 78);
}

TEST(ContextMenus, AMenuOpenedNearACornerStaysInsideValidBounds) {
  auto text = testing::shared_text();
  const vesk_ui::Rect window{0, 0, 1280, 800};
  const vesk_ui::Point corners[] = {{1279, 799}, {1279, 0}, {0, 799}, {1200, 780}, {5, 5}};
  for (const auto p : corners) {
    auto menu = open_menu(menu_items_for(cc::MessageMenu{"m"}), p, window);
    menu.layout(*text);
    const auto r = menu.rect();
    EXPECT_GE(r.x0, window.x0) << p.x << "," << p.y;
    EXPECT_GE(r.y0, window.y0) << p.x << "," << p.y;
    EXPECT_LE(r.x1, window.x1) << p.x << "," << p.y;
    EXPECT_LE(r.y1, window.y1) << p.x << "," << p.y;
  }
  // Without valid bounds (no frame yet) it opens at the pointer, unmoved.
  for (const vesk_ui::Rect bad : {vesk_ui::Rect{}, vesk_ui::Rect{100, 100, 50, 300}}) {
    auto menu = open_menu(menu_items_for(std::nullopt), {1270, 790}, bad);
    menu.layout(*text);
    EXPECT_EQ(menu.rect().x0, 1270);
    EXPECT_EQ(menu.rect().y0, 790);
  }
}

}  // namespace
}  // namespace chat::views
