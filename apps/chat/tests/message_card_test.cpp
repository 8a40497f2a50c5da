// The rules of a message card (groups, day label, author, time, mentions,
// thread summary) and the sizes of attachment boxes and entries.

#include "views/message_card.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "vesk_ui/theme.hpp"
#include "views/attachment_box.hpp"
#include "views/message_source.hpp"

namespace chat::views {
namespace {

// Fixed reference instant for the day and clock checks; clock_text gives 12:40 for it.
constexpr std::int64_t kRef = 1782477600;

// Builds a top-level message in channel c; tests set parent and other fields afterwards.
Message msg(std::string id, std::string author, std::int64_t ts, std::string text = "hello") {
  Message m;
  m.id = std::move(id);
  m.channel = "c";
  m.author = std::move(author);
  m.ts = ts;
  m.text = std::move(text);
  return m;
}

// Same-author messages 299 s apart group and 301 s apart do not, so the limit lies between. The
// reply with a parent is left out of the source, which has size 3, so a and b stay adjacent.
TEST(MessageCardRules, GroupsFollowTheGapFromTheGroupsLastMessage) {
  const std::int64_t ten = 1782468000;  // 10:00:00 UTC
  std::vector<Message> list = {msg("a", "u_1", ten), msg("b", "u_1", ten + 299),
                               msg("c", "u_1", ten + 299 + 301)};
  // A reply between two messages of one author does not break their group.
  Message reply = msg("r", "u_2", ten + 100);
  reply.parent = "a";
  list.insert(list.begin() + 1, reply);
  const VectorMessageSource src(list);
  ASSERT_EQ(src.size(), 3u);
  EXPECT_TRUE(continues_group(src.at(0), src.at(1)));
  EXPECT_FALSE(continues_group(src.at(1), src.at(2)));
  EXPECT_FALSE(continues_group(msg("x", "u_1", ten), msg("y", "u_2", ten + 1)));
  // Clocks disagree between replicas: an earlier time within the gap still groups.
  EXPECT_TRUE(continues_group(msg("x", "u_1", ten), msg("y", "u_1", ten - 200)));
}

// day_label compares whole days since the epoch, rounding down: 86400*10-60 falls on day 9 and
// 86400*10+60 on day 10, one day apart; -1 rounds to day -1 against day 0. A time after the
// reference still reads Today.
TEST(MessageCardRules, DayLabelCountsCalendarDaysAgainstTheReference) {
  const struct {
    std::int64_t ts;
    std::int64_t reference;
    const char* label;
  } cases[] = {
      {kRef, kRef, "Today"},
      {kRef + 3600, kRef, "Today"},  // a clock ahead of the reference
      {kRef - 86400, kRef, "Yesterday"},
      {kRef - 3 * 86400, kRef, "3 days ago"},
      // Days, not 24-hour spans: 23:59 yesterday against 00:01 today.
      {86400 * 10 - 60, 86400 * 10 + 60, "Yesterday"},
      // Before 1970 the day still rounds down.
      {-1, 0, "Yesterday"},
      // The live program counts against the current day, not a fixed instant.
      {kRef, kRef + 40 * 86400, "40 days ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_label(c.ts, c.reference), c.label) << c.ts << " vs " << c.reference;
  }
}

// Times are UTC, seconds are dropped and negatives wrap: -60 is one minute before midnight, 23:59.
TEST(MessageCardRules, ClockTextIsUtcHoursAndMinutes) {
  EXPECT_EQ(clock_text(0), "00:00");
  EXPECT_EQ(clock_text(kRef), "12:40");
  EXPECT_EQ(clock_text(-60), "23:59");
  EXPECT_EQ(clock_text(86400 + 9 * 3600 + 5 * 60 + 59), "09:05");
}

// Your own id reads You and a known person reads as their trimmed name. A blank name or unknown id
// falls back to Someone with four characters of the id; with a colon they come after it, and
// agent@host: gives host.
TEST(MessageCardRules, AuthorLabelNamesYouPeopleAndStrangers) {
  ChatModel model;
  model.people.push_back(Person{"u_tessa", "  Tessa Moore ", "TM", 1, PersonStatus::Online, false});
  model.people.push_back(Person{"u_blank", "   ", "", 0, PersonStatus::Online, false});
  const struct {
    const char* author;
    const char* label;
  } cases[] = {
      {"u_me", "You"},
      {"u_tessa", "Tessa Moore"},
      {"u_blank", "Someone (u_bl)"},
      {"xyzzy-unknown", "Someone (xyzz)"},
      {"agent@host:u_bot", "Someone (u_bo)"},
      {"agent@host:", "Someone (host)"},
      {"éèêëa", "Someone (éèêë)"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(author_label(model, "u_me", c.author), c.label) << c.author;
}

// Mentions are sorted by start; one overlapping an earlier kept mention is dropped, as is one
// running past the text or ending inside the two-byte é. A length near the size_t maximum must not
// wrap start plus length back into range.
TEST(MessageCardRules, OnlyMentionsThatFitAndDoNotOverlapAreStyled) {
  const std::string text = "hi @Tessa and @Jonah é";
  const auto at = [&](std::string_view s) { return text.find(s); };
  const struct {
    const char* name;
    std::vector<Mention> mentions;
    std::vector<std::size_t> styled_starts;
  } cases[] = {
      {"both",
       {{"u_t", at("@Tessa"), 6, false}, {"u_j", at("@Jonah"), 6, false}},
       {at("@Tessa"), at("@Jonah")}},
      {"sorted by start",
       {{"u_j", at("@Jonah"), 6, false}, {"u_t", at("@Tessa"), 6, false}},
       {at("@Tessa"), at("@Jonah")}},
      {"overlap: the smaller start wins",
       {{"u_t", at("@Tessa"), 10, false}, {"u_x", at("@Tessa") + 2, 8, false}},
       {at("@Tessa")}},
      {"past the end", {{"u_t", text.size() - 2, 5, false}}, {}},
      {"inside a character", {{"u_t", text.size() - 1, 1, false}}, {}},
      {"huge length does not wrap", {{"u_t", 3, static_cast<std::size_t>(-2), false}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> starts;
    for (const auto& m : applied_mentions(text, c.mentions)) starts.push_back(m.start);
    EXPECT_EQ(starts, c.styled_starts) << c.name;
  }
}

// Replies r0 to r4 have times 100 down to 96. repliers keeps the first three distinct authors in
// order, skipping the repeated u_a; last_ts is 100, the latest time; the label is singular only
// for 1.
TEST(MessageCardRules, ThreadSummaryShowsThreeRepliersTheCountAndTheLastReply) {
  std::vector<Message> replies;
  const char* authors[] = {"u_a", "u_b", "u_a", "u_c", "u_d"};
  for (int i = 0; i < 5; ++i) replies.push_back(msg("r" + std::to_string(i), authors[i], 100 - i));
  std::vector<const Message*> ptrs;
  for (const auto& r : replies) ptrs.push_back(&r);
  const auto five = summarize_thread(ptrs);
  EXPECT_EQ(five.count, 5u);
  EXPECT_EQ(five.repliers, (std::vector<std::string>{"u_a", "u_b", "u_c"}));
  EXPECT_EQ(five.last_ts, 100);
  EXPECT_EQ(replies_label(five.count), "5 replies");
  EXPECT_EQ(replies_label(1), "1 reply");
}

// Boxes fit within 380 wide, 210 high and the body width, keeping the shape: 1000 by 100 gives 380
// by 38, or 200 by 20 in a 200 column. Images scale up too, and zero sides count as 1. A video
// without a width is 16:9: 300 wide gives 168.75 high; capped at 210 high it is about 373.3 wide.
// File cards are 360 by 58, narrowed to the column.
TEST(AttachmentBox, SizesKeepTheShapeWithin380By210) {
  const struct {
    const char* name;
    Attachment attachment;
    double body_width;
    double w, h;
  } cases[] = {
      {"square", Attachment::Image{"a.png", "", 1000, 1000}, 800, 210, 210},
      {"wide", Attachment::Image{"a.png", "", 1000, 100}, 800, 380, 38},
      {"narrow column", Attachment::Image{"a.png", "", 1000, 100}, 200, 200, 20},
      {"zero size counts as one", Attachment::Image{"a.png", "", 0, 0}, 800, 210, 210},
      {"video with size", Attachment::Video{"v.mp4", "", 1280, 720, 5}, 800, 1280 * 210.0 / 720,
       210},
      {"video without size is 16:9", Attachment::Video{"v.mp4", "", 0, 720, 5}, 300, 300,
       300 * 9 / 16.0},
      {"video without size, capped", Attachment::Video{"v.mp4", "", 0, 0, 5}, 800, 210 * 16 / 9.0,
       210},
      {"file", Attachment::File{"f.txt", "", 5}, 800, 360, 58},
      {"file in a narrow column", Attachment::File{"f.txt", "", 5}, 300, 300, 58},
  };
  for (const auto& c : cases) {
    const auto s = attachment_box_size(c.attachment, c.body_width, 1);
    EXPECT_NEAR(s.w, c.w, 1e-9) << c.name;
    EXPECT_NEAR(s.h, c.h, 1e-9) << c.name;
  }
  // Captions: 12 under a file card, 24 under a picture, scaled with the UI.
  EXPECT_DOUBLE_EQ(attachment_height(Attachment::File{"f", "", 1}, 800, 2), 58 * 2 + 24);
  EXPECT_DOUBLE_EQ(attachment_height(Attachment::Image{"a", "", 10, 10}, 800, 1), 210 + 24);
}

// Shown are 64-character hexadecimal ids in either case and the two built-in names; 65 characters,
// a non-hex g, other demo names and the empty string are refused.
TEST(AttachmentBox, OnlyStoredOrBuiltInPicturesAreShown) {
  EXPECT_TRUE(shows_blob(std::string(64, 'a')));
  EXPECT_TRUE(shows_blob(std::string(63, '0') + "F"));
  EXPECT_TRUE(shows_blob("vesk-demo://call-grid"));
  EXPECT_TRUE(shows_blob("vesk-demo://shared-shot"));
  EXPECT_FALSE(shows_blob("vesk-demo://other"));
  EXPECT_FALSE(shows_blob("demo:moq-over-relaynet"));
  EXPECT_FALSE(shows_blob(std::string(65, 'a')));
  EXPECT_FALSE(shows_blob(std::string(63, 'a') + "g"));
  EXPECT_FALSE(shows_blob(""));
}

// A group start adds a header of a name line, a gap and 14; a continuation adds 3 instead. The
// body adds its height plus 2, every card ends with 4, and an empty text drops both the body and
// its 2.
TEST(MessageCardHeight, PartsAddUpAsTheDesignSays) {
  auto text = chat::testing::shared_text();
  text->set_ui_scale(1);
  const auto theme = vesk_ui::Theme::dark();
  ChatModel model;
  const CardContext cc{model, "u_me", "", {}};
  const double w = 900;
  const Message plain = msg("m", "u_1", kRef, "one line");
  const double p = theme.line_gap;
  const double body = text->measure("one line", 15, card_body_width(w)).h;
  const double header = text->line_height(14.5) + p + 14;

  CardPlacement first;
  CardPlacement continuation;
  continuation.starts_group = false;
  EXPECT_DOUBLE_EQ(card_height(*text, theme, cc, plain, w, first), header + body + 2 + 4);
  EXPECT_DOUBLE_EQ(card_height(*text, theme, cc, plain, w, continuation), 3 + body + 2 + 4);

  Message empty = plain;
  empty.text.clear();
  EXPECT_DOUBLE_EQ(card_height(*text, theme, cc, empty, w, continuation), 3 + 4);

  // Reactions add a chip row of at least 26 plus 6, the edited mark at least 18, and the thread
  // summary 46.
  Message rich = plain;
  rich.reactions.push_back(ReactionGroup{"👍", {"u_1"}});
  rich.edited = true;
  CardPlacement threaded = continuation;
  threaded.thread.count = 2;
  const double chips = std::max(text->line_height(12.5) + 2 * p, 26.0) + 6;
  const double edited = std::max(text->line_height(11.5) + p, 18.0);
  EXPECT_DOUBLE_EQ(card_height(*text, theme, cc, rich, w, threaded),
                   3 + body + 2 + chips + edited + 46 + 4);

  // A picture with no text adds its 210 box and 24 caption in place of the body.
  Message pic = empty;
  pic.attachment = Attachment::Image{"a.png", "vesk-demo://call-grid", 1000, 1000};
  EXPECT_DOUBLE_EQ(card_height(*text, theme, cc, pic, w, continuation), 3 + 210 + 24 + 4);
}

}  // namespace
}  // namespace chat::views
