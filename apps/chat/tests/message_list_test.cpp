// The message list in a ShotFrame-driven ChatApp: scrolling, sticking to
// the newest message, the jump pill, new messages while reading older ones,
// short channels and revealed messages.

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "doc/apply.hpp"

namespace chat {
namespace {

using testing::AppDriver;
using testing::post;
namespace ca = chat_action;
namespace cc = chat_control;

// Finds a drawn message row by the hit region of its MessageMenu control; empty when the row is
// off screen.
std::optional<vesk_ui::Rect> row_of(ChatApp& app, std::string_view id) {
  for (const auto& r : app.hits().regions())
    if (r.control == ChatControl{cc::MessageMenu{std::string(id)}}) return r.rect;
  return std::nullopt;
}

// Sends a vertical wheel in lines at (800, 400), then draws a frame so the scroll takes effect.
void wheel(AppDriver& d, double lines) {
  d.send(vesk_ui::WheelEvent{{800, 400}, 0, lines, vesk_ui::WheelUnit::Lines, {}});
  d.frame();
}

// Three lines move the list 132 px, 44 per line, and m_kit moves down by as much, so offset counts
// up from the newest end. Leaving the bottom turns stick off and shows the pill; wheeling back to
// 0 turns it on again.
TEST(MessageListFrame, ThreeWheelLinesMove132AndShowTheJumpPill) {
  auto d = AppDriver::demo();
  EXPECT_TRUE(d.app().scroll().list.stick);
  EXPECT_FALSE(d.where("chat.jump-to-latest"));
  const auto before = row_of(d.app(), "m_kit");
  ASSERT_TRUE(before);
  wheel(d, 3);
  EXPECT_DOUBLE_EQ(d.app().scroll().list.offset, 132);
  EXPECT_FALSE(d.app().scroll().list.stick);
  const auto after = row_of(d.app(), "m_kit");
  ASSERT_TRUE(after);
  EXPECT_DOUBLE_EQ(after->y0, before->y0 + 132);
  EXPECT_TRUE(d.where("chat.jump-to-latest"));
  wheel(d, -3);
  EXPECT_TRUE(d.app().scroll().list.stick);
  EXPECT_FALSE(d.where("chat.jump-to-latest"));
  // The pill, and Ctrl+End, go back to the newest end.
  wheel(d, 5);
  ASSERT_TRUE(d.click_named("chat.jump-to-latest"));
  d.frame();
  EXPECT_TRUE(d.app().scroll().list.stick);
}

// While stuck to the bottom, a new post pushes rows up and appears below them; when scrolled away,
// the rows being read hold still and the new message stays off screen.
TEST(MessageListFrame, NewMessagesKeepWhatIsReadInPlaceOrShowAtTheBottom) {
  for (const bool scrolled : {true, false}) {
    auto d = AppDriver::demo();
    if (scrolled) wheel(d, 3);
    const auto before = row_of(d.app(), "m_kit");
    ASSERT_TRUE(before);
    d.app().dispatch(post("c_crit", "m_new", "u_tessa", 1782475400, "a new message arrives"));
    d.frame();
    const auto after = row_of(d.app(), "m_kit");
    ASSERT_TRUE(after);
    if (scrolled) {
      EXPECT_DOUBLE_EQ(after->y0, before->y0);
      EXPECT_FALSE(row_of(d.app(), "m_new"));
    } else {
      EXPECT_LT(after->y0, before->y0);
      const auto fresh = row_of(d.app(), "m_new");
      ASSERT_TRUE(fresh);
      EXPECT_GT(fresh->y0, after->y0);
    }
  }
}

// One message in a live channel sits near the top under the day label; content shorter than the
// list cannot scroll, so offset stays 0 and stick stays on.
TEST(MessageListFrame, ShortContentHangsFromTheTopAndDoesNotScroll) {
  auto d = AppDriver::live();
  const std::string channel = d.app().navigation().open_channel;
  ASSERT_FALSE(channel.empty());
  d.app().dispatch(post(channel, "m_only", "u_local", 1782477600, "just one"));
  d.frame();
  const auto row = row_of(d.app(), "m_only");
  ASSERT_TRUE(row);
  const double top = d.app().columns().header.y1;
  EXPECT_LT(row->y0, top + 60);  // under the day label
  wheel(d, 3);
  EXPECT_DOUBLE_EQ(d.app().scroll().list.offset, 0);
  EXPECT_TRUE(d.app().scroll().list.stick);
  const auto still = row_of(d.app(), "m_only");
  ASSERT_TRUE(still);
  EXPECT_DOUBLE_EQ(still->y0, row->y0);
}

// 400 messages 400 s apart. Only about a screen's worth of heights is measured, and a pending
// target brings m_long100 to within 80 px of the list middle, leaving stick off.
TEST(MessageListFrame, ARevealedMessageComesToTheMiddleOfALongChannel) {
  auto d = AppDriver::demo();
  auto* wdoc = d.app().workspace_doc();
  for (int i = 0; i < 400; ++i)
    doc::apply(*wdoc, post("c_random", "m_long" + std::to_string(i), "u_tessa",
                           1782400000 + i * 400, "message number " + std::to_string(i)));
  d.doc().commit();
  d.app().run_control(cc::Channel{"c_random"});
  d.frame();
  EXPECT_TRUE(row_of(d.app(), "m_long399"));
  EXPECT_FALSE(row_of(d.app(), "m_long100"));
  // Only what is on screen was measured, not the whole channel.
  EXPECT_LT(d.app().scroll().heights.size(), 60u);
  d.app().scroll().list.pending_target = "m_long100";
  d.frame();
  const auto row = row_of(d.app(), "m_long100");
  ASSERT_TRUE(row);
  const auto& list = d.app().columns().conversation;
  const double middle = (d.app().columns().header.y1 + list.y1) / 2;
  EXPECT_NEAR((row->y0 + row->y1) / 2, middle, 80);  // the composer takes the list's bottom
  EXPECT_FALSE(d.app().scroll().list.stick);
}

}  // namespace
}  // namespace chat
