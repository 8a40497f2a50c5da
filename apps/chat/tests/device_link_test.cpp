// The device card: opened from the workspace tile's menu, it shows the ticket
// made for another device or takes one pasted from it, and tells plainly why
// nothing happened. These tests run without replication, as screenshots and
// documents in memory do; linking real devices is the window test's.

#include "views/device_link.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "vesk_ui/clipboard.hpp"

namespace chat {
namespace {

using testing::AppDriver;
using vesk_ui::Key;
using Action = vesk_ui::accessibility::Action;

// The device card's dialog node and its children's labels, if it is shown.
std::optional<std::vector<std::string>> dialog(const ChatApp& app, std::string_view title) {
  for (const auto& node : app.accessibility().root.children) {
    if (node.role != "dialog" || node.label != title) continue;
    std::vector<std::string> labels;
    for (const auto& child : node.children) labels.push_back(child.label);
    return labels;
  }
  return std::nullopt;
}

void open_from_tile_menu(AppDriver& d, const std::string& item) {
  const auto tile = d.where("chat.current-context");
  ASSERT_TRUE(tile);
  ASSERT_TRUE(d.send(vesk_ui::PointerPressEvent{*tile, vesk_ui::PointerButton::Secondary, {}, 1}));
  d.frame();
  ASSERT_TRUE(d.activate("context-menu:item:" + item));
  d.frame();
}

TEST(DeviceLink, InvitingWithoutReplicationSaysWhyAndOffersNothingToCopy) {
  auto d = AppDriver::live();
  open_from_tile_menu(d, "Invite a device");
  const auto shown = dialog(d.app(), "Invite a device");
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 1u);
  EXPECT_NE(shown->front().find("No ticket could be made: this program does not replicate"),
            std::string::npos)
      << shown->front();
  EXPECT_FALSE(d.activate("chat.device-copy-ticket"));
  EXPECT_FALSE(d.app().take_pending_text());
  // Close, and the window is as it was.
  ASSERT_TRUE(d.click_named("chat.device-close"));
  d.frame();
  EXPECT_FALSE(d.app().transients().device_link);
  EXPECT_FALSE(d.where("chat.device-close"));
}

TEST(DeviceLink, AJoinTakesAPastedTicketAndTellsWhyItFailed) {
  auto d = AppDriver::live();
  open_from_tile_menu(d, "Join with a ticket");
  ASSERT_TRUE(dialog(d.app(), "Join with a ticket"));
  // Nothing to join with yet.
  EXPECT_FALSE(d.activate("chat.device-join"));

  vesk_ui::clipboard::set_text("vesk-invite:pasted");
  d.send(vesk_ui::KeyPressEvent{Key::Character, U'v', {.ctrl = true}, false});
  d.frame();
  EXPECT_EQ(d.app().transients().device_link->field.text(), "vesk-invite:pasted");
  // Typing goes to the ticket, never to the composer behind the card.
  d.type("x");
  EXPECT_EQ(d.app().transients().device_link->field.text(), "vesk-invite:pastedx");
  EXPECT_EQ(d.app().composers().main.text(), "");

  d.key(Key::Enter);
  d.frame();
  auto shown = dialog(d.app(), "Join with a ticket");
  ASSERT_TRUE(shown && shown->size() == 1u);
  EXPECT_NE(shown->front().find("Could not join: this program does not replicate"),
            std::string::npos)
      << shown->front();

  // A ticket set through automation replaces the text; the old failure goes.
  ASSERT_TRUE(d.app().perform_semantic_action("chat.device-ticket",
                                              {Action::SetText, "vesk-invite:other"}));
  d.frame();
  EXPECT_EQ(d.app().transients().device_link->field.text(), "vesk-invite:other");
  shown = dialog(d.app(), "Join with a ticket");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->empty());

  // Escape closes the card; the next Escape has nothing of it to close.
  d.key(Key::Escape);
  d.frame();
  EXPECT_FALSE(d.app().transients().device_link);
}

TEST(DeviceLink, ATicketIsCutIntoWholeLines) {
  const std::string ticket = "vesk-invite:0123456789abcdefghij";
  for (const std::size_t n : {1u, 7u, 32u, 100u}) {
    const auto lines = views::ticket_lines(ticket, n);
    std::string joined;
    for (const auto& line : lines) {
      EXPECT_LE(line.size(), n);
      joined += line;
    }
    EXPECT_EQ(joined, ticket) << n;
    EXPECT_EQ(lines.size(), (ticket.size() + n - 1) / n);
  }
  EXPECT_TRUE(views::ticket_lines("", 10).empty());
}

}  // namespace
}  // namespace chat
