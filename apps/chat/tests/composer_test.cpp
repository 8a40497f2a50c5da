// The composer's keys beyond sending, and the day labels' clock.

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "model/clock.hpp"

namespace chat {
namespace {

using testing::AppDriver;
using vesk_ui::Key;

TEST(ComposerKeys, UpInAnEmptyComposerEditsTheLatestOwnMessageThere) {
  const struct {
    const char* name;
    bool thread;
    const char* typed;
    const char* edits;  // the text of the message put in edit mode, or none
  } cases[] = {
      {"channel, empty", false, "", "That's the one."},
      {"channel, not empty", false, "half a thought", nullptr},
      {"thread, empty", true, "", "Perfect, that keeps the audio-only state legible."},
  };
  for (const auto& c : cases) {
    auto d = AppDriver::demo();
    d.app().navigation().thread_focus = c.thread;
    if (*c.typed) d.type(c.typed);
    d.frame();
    d.key(Key::Up);
    const auto& target = d.app().navigation().edit_target;
    ASSERT_EQ(target.has_value(), c.edits != nullptr) << c.name;
    if (!c.edits) continue;
    const Message* m = d.app().model().message(*target);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->author, "u_me") << c.name;
    EXPECT_TRUE(m->text.starts_with(c.edits)) << c.name << ": " << m->text;
    EXPECT_EQ(d.app().composers().editor.text(), m->text) << c.name;
  }
}

TEST(DayLabels, LiveCountsFromTheCurrentDayScreenshotsFromTheFixedInstant) {
  std::int64_t clock = kFallbackNowSecs;
  ChatAppOptions options;
  options.me = LocalIdentity{"u_local", "Local User", "LU", 3};
  options.live = true;
  options.now_secs = [&] { return clock; };
  AppDriver live(std::make_unique<ChatApp>(std::move(options)));
  EXPECT_EQ(live.app().day_reference(), kFallbackNowSecs);
  clock += 3 * 86400;
  EXPECT_EQ(live.app().day_reference(), kFallbackNowSecs + 3 * 86400);

  auto shot = AppDriver::demo();
  EXPECT_EQ(shot.app().day_reference(), kFallbackNowSecs);
}

}  // namespace
}  // namespace chat
