// The message index follows every way a document can change: actions applied
// here, raw writes of other code or older writers, and changes merged from
// another replica. After any of them it answers what a full walk answers.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "doc/apply.hpp"
#include "doc/writers.hpp"
#include "doc_test_support.hpp"

namespace chat::doc {
namespace {

using testing::expect_index_matches;
using testing::send;

const ObjId kRoot = ObjId::root();

class MessageIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* c : {"c_a", "c_b", "c_c"}) put_channel(d, c, "ws", "cat", c, "", false, 0);
    for (int i = 0; i < 6; ++i) {
      apply(w, send(i % 2 ? "c_a" : "c_b", "m_" + std::to_string(i), "text"));
    }
    d.commit();
  }
  ObjId list(std::string_view channel) {
    return *get_list(d, *get_map(d, kRoot, key::kMessages), channel);
  }
  ObjId element(std::string_view channel, std::size_t i) {
    return *d.get(list(channel), i)->object(crdt::ObjType::Map);
  }

  crdt::Document d{testing::actor(1)};
  WorkspaceDoc w{d};
};

TEST_F(MessageIndexTest, FollowsWritesThatBypassApply) {
  // An older writer renames a message in place.
  ASSERT_TRUE(d.put(element("c_a", 0), key::kId, std::string("m_renamed")).ok());
  EXPECT_FALSE(message_exists(w, "m_1"));
  EXPECT_TRUE(message_exists(w, "m_renamed"));
  // ...inserts a message at the front of a list...
  ObjId front = *d.insert_object(list("c_b"), 0, crdt::ObjType::Map);
  ASSERT_TRUE(d.put(front, key::kId, std::string("m_front")).ok());
  EXPECT_TRUE(w.messages().find("c_b", "m_front").has_value());
  // ...removes one from the middle...
  ASSERT_TRUE(d.delete_at(list("c_b"), 2).ok());
  // ...puts a scalar into a list and gives a message a non-string id.
  ASSERT_TRUE(d.insert(list("c_a"), 1, crdt::Scalar(std::int64_t{5})).ok());
  ASSERT_TRUE(d.put(element("c_a", 2), key::kId, std::int64_t{3}).ok());
  d.commit();
  expect_index_matches(w);

  // A replaced channel list and a replaced "messages" map.
  ASSERT_TRUE(d.put_object(*get_map(d, kRoot, key::kMessages), "c_a", crdt::ObjType::List).ok());
  EXPECT_FALSE(message_exists(w, "m_renamed"));
  expect_index_matches(w);
  ObjId messages = *d.put_object(kRoot, key::kMessages, crdt::ObjType::Map);
  EXPECT_FALSE(message_exists(w, "m_0"));
  ObjId fresh = *d.put_object(messages, "c_c", crdt::ObjType::List);
  ObjId m = *d.insert_object(fresh, 0, crdt::ObjType::Map);
  ASSERT_TRUE(d.put(m, key::kId, std::string("m_0")).ok());
  EXPECT_TRUE(message_exists(w, "m_0"));
  expect_index_matches(w);
}

TEST_F(MessageIndexTest, DuplicateIdsAcrossChannelsAndWithinOne) {
  ObjId twin = *d.insert_object(list("c_b"), 0, crdt::ObjType::Map);
  ASSERT_TRUE(d.put(twin, key::kId, std::string("m_1")).ok());  // m_1 lives in c_a too
  ObjId later = *d.insert_object(list("c_a"), d.length(list("c_a")), crdt::ObjType::Map);
  ASSERT_TRUE(d.put(later, key::kId, std::string("m_1")).ok());
  expect_index_matches(w);

  // Deleting removes the first of the channel; the later duplicate remains.
  apply(w, ChatAction::DeleteMessage{"c_a", "m_1"});
  EXPECT_EQ(w.messages().find("c_a", "m_1")->message, later);
  apply(w, ChatAction::DeleteMessage{"c_a", "m_1"});
  EXPECT_FALSE(w.messages().find("c_a", "m_1").has_value());
  EXPECT_TRUE(message_exists(w, "m_1")) << "still in c_b";
  apply(w, ChatAction::DeleteMessage{"c_b", "m_1"});
  EXPECT_FALSE(message_exists(w, "m_1"));
  expect_index_matches(w);
}

TEST_F(MessageIndexTest, SendsWithoutCommitsBetweenThem) {
  apply(w, send("c_c", "m_x", "one"));
  apply(w, send("c_c", "m_x", "duplicate in the same transaction"));
  apply(w, send("c_a", "m_x", "duplicate in another channel"));
  EXPECT_EQ(list_messages(d, "c_c").size(), 1u);
  EXPECT_EQ(list_messages(d, "c_a").size(), 3u);
  apply(w, ChatAction::DeleteChannel{"c_c"});
  EXPECT_FALSE(message_exists(w, "m_x"));
  apply(w, send("c_a", "m_x", "free again once its channel is gone"));
  EXPECT_EQ(list_messages(d, "c_a").size(), 4u);
  d.commit();
  expect_index_matches(w);
}

TEST_F(MessageIndexTest, FollowsChangesMergedFromAnotherReplica) {
  crdt::Document other = crdt::Document::load(d.save(), testing::actor(2)).value();
  WorkspaceDoc wo(other);
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    for (WorkspaceDoc* side : {&w, &wo}) {
      int n = static_cast<int>(rng() % 4);
      for (int k = 0; k < n; ++k) {
        std::string channel = std::string("c_") + static_cast<char>('a' + rng() % 3);
        std::string id = "m_" + std::to_string(rng() % 30);
        if (rng() % 3 == 0) {
          apply(*side, ChatAction::DeleteMessage{channel, id});
        } else {
          apply(*side, send(channel, id, "t"));
        }
      }
      side->doc().commit();
    }
    ASSERT_TRUE(d.merge(other).ok());
    if (round % 3 == 0) {
      ASSERT_TRUE(other.merge(d).ok());
    }
    expect_index_matches(w);
    expect_index_matches(wo);
    if (HasFailure()) FAIL() << "round " << round;
  }
}

}  // namespace
}  // namespace chat::doc

namespace chat::doc {
namespace {

// Every part of a message that a record is read from, changed behind the
// cache's back: the next projection shows the change.
TEST_F(MessageIndexTest, CachedRecordsFollowEveryNestedChange) {
  auto cached = [&] { return w.list_messages("c_a"); };
  auto fresh = [&] { return list_messages(d, "c_a"); };
  ASSERT_EQ(cached(), fresh());
  ObjId m = element("c_a", 0);
  std::vector<std::function<void()>> changes{
      [&] {
        apply(w, ChatAction::EditMessage{"c_a", "m_1", "new words", 9});
      },
      [&] {
        apply(w, ChatAction::AddReaction{"c_a", "m_1", "👍", "u_b"});
      },
      [&] {
        ObjId entry = *d.get(*get_list(d, m, key::kReactions), 0)->object(crdt::ObjType::Map);
        ASSERT_TRUE(d.put(entry, key::kEmoji, std::string("🎉")).ok());
      },
      [&] {
        ObjId entry = *d.get(*get_list(d, m, key::kHistory), 0)->object(crdt::ObjType::Map);
        ASSERT_TRUE(d.put(entry, key::kText, std::string("rewritten history")).ok());
      },
      [&] {
        ObjId a = *d.put_object(m, key::kAttachment, crdt::ObjType::Map);
        ASSERT_TRUE(d.put(a, key::kKind, std::string("file")).ok());
      },
      [&] {
        ASSERT_TRUE(d.put(*get_map(d, m, key::kAttachment), key::kSize, std::int64_t{3}).ok());
      },
      [&] {
        AgentWork work{AgentWorkState::Taken{},
                       1,
                       std::nullopt,
                       {AgentStep{"s", 1, "r", "l", AgentStepOutcome::Asked{}}}};
        apply(w, ChatAction::SetAgentWork{"c_a", "m_1", work, std::nullopt});
      },
      [&] {
        ObjId trace = *get_map(d, *get_map(d, m, key::kWork), key::kTrace);
        ASSERT_TRUE(d.put(*get_map(d, trace, "s"), key::kLabel, std::string("relabelled")).ok());
      },
      [&] {
        apply(w, ChatAction::PinMessage{"c_a", "m_1", true});
      },
      [&] { ASSERT_TRUE(d.put(m, key::kParent, std::string("m_3")).ok()); },
      [&] { ASSERT_TRUE(d.splice_text(*get_text_obj(d, m, key::kText), 0, 3, "").ok()); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::vector<Message> before = cached();
    changes[i]();
    std::vector<Message> after = cached();
    EXPECT_EQ(after, fresh()) << "change " << i;
    EXPECT_NE(after, before) << "change " << i << " changed nothing visible";
    EXPECT_EQ(w.unread_count("c_a", "u_me"), read_unread_count(d, "c_a", "u_me"));
  }
}

}  // namespace
}  // namespace chat::doc

namespace chat::doc {
namespace {

// A reopened workspace: the index reads its channels over several fill()
// calls (frames), or one channel at once when a question is about it.
class FillingIndexTest : public ::testing::Test {
 protected:
  static constexpr int kChannels = 6;
  static std::string channel(int i) { return "c_" + std::to_string(i); }

  void SetUp() override {
    crdt::Document built{testing::actor(1)};
    WorkspaceDoc wb(built);
    for (int c = 0; c < kChannels; ++c)
      put_channel(built, channel(c), "ws", "cat", channel(c), "", false, c);
    // Channels of different sizes, with replies, and one id twice in one list.
    int serial = 0;
    for (int c = 0; c < kChannels; ++c) {
      for (int m = 0; m < 3 + 4 * c; ++m) {
        const std::string id = "m_" + std::to_string(serial++);
        std::optional<std::string> parent;
        if (m % 3 == 2) parent = "m_" + std::to_string(serial - 2);
        apply(wb, testing::send(channel(c), id, "text " + id, parent));
      }
    }
    ObjId twin = *built.insert_object(list_of(built, channel(2)), 0, crdt::ObjType::Map);
    ASSERT_TRUE(built.put(twin, key::kId, std::string("m_10")).ok());
    built.commit();
    saved = built.save();
  }
  static ObjId list_of(const crdt::Document& doc, std::string_view c) {
    return *get_list(doc, *get_map(doc, ObjId::root(), key::kMessages), c);
  }
  static ObjId element(const crdt::Document& doc, std::string_view c, std::size_t i) {
    return *doc.get(list_of(doc, c), i)->object(crdt::ObjType::Map);
  }
  crdt::Document reopen(std::uint8_t actor = 3) {
    return crdt::Document::load(saved, testing::actor(actor)).value();
  }
  // Fills until the index is complete; the number of calls it took.
  static int fill_all(WorkspaceDoc& w, std::size_t budget) {
    int calls = 1;
    while (w.fill_index(budget) && calls < 100) ++calls;
    return calls;
  }

  std::vector<std::uint8_t> saved;
};

TEST_F(FillingIndexTest, AQuestionAboutAChannelReadsThatChannelOnly) {
  // Each kind of question about one channel reads it, and no other.
  using Question = std::function<void(WorkspaceDoc&, const crdt::Document&)>;
  const std::vector<Question> questions{
      [](WorkspaceDoc& w, const crdt::Document&) { (void)w.outline(channel(3)); },
      [](WorkspaceDoc& w, const crdt::Document&) { (void)w.unread_count(channel(3), "u_me"); },
      [](WorkspaceDoc& w, const crdt::Document&) { (void)w.messages().find(channel(3), "m_30"); },
      [](WorkspaceDoc& w, const crdt::Document& d) {
        (void)w.messages().position(channel(3), element(d, channel(3), 1));
      },
      [](WorkspaceDoc& w, const crdt::Document&) { (void)w.index().top_level_count(channel(3)); },
  };
  for (std::size_t q = 0; q < questions.size(); ++q) {
    crdt::Document d = reopen();
    WorkspaceDoc w(d);
    MessageIndex& index = w.messages();
    EXPECT_TRUE(index.filling());
    EXPECT_EQ(index.size(), 0u) << "the lists are learned, not their messages";
    for (int c = 0; c < kChannels; ++c)
      EXPECT_FALSE(w.known_unread_count(channel(c), "u_me").has_value()) << "not yet";
    questions[q](w, d);
    for (int c = 0; c < kChannels; ++c) EXPECT_EQ(index.has_read(channel(c)), c == 3) << q;
    EXPECT_EQ(index.size(), d.length(list_of(d, channel(3)))) << q;
    EXPECT_EQ(w.known_unread_count(channel(3), "u_me"), read_unread_count(d, channel(3), "u_me"));
    EXPECT_TRUE(index.filling());
    // A question about the whole document reads everything still waiting.
    EXPECT_TRUE(index.exists("m_0"));
    EXPECT_FALSE(index.filling());
    expect_index_matches(w);
  }
}

// Whatever has been read so far, every answer is that of a full read: for
// each number of fill() calls, a fresh reopen filled that far then asked.
TEST_F(FillingIndexTest, AnswersEqualAFullReadAtEveryPointOfTheFilling) {
  int steps = 0;
  {
    crdt::Document d = reopen();
    WorkspaceDoc w(d);
    steps = fill_all(w, 5);
    ASSERT_FALSE(w.index_filling());
  }
  EXPECT_GE(steps, 4) << "a small budget spreads the work over calls";
  for (int k = 0; k <= steps; ++k) {
    crdt::Document d = reopen();
    WorkspaceDoc w(d);
    for (int i = 0; i < k; ++i) w.fill_index(5);
    for (int c = 0; c < kChannels; ++c) {
      auto known = w.known_unread_count(channel(c), "u_me");
      if (known) {
        EXPECT_EQ(*known, read_unread_count(d, channel(c), "u_me")) << c;
      }
    }
    expect_index_matches(w);
    if (HasFailure()) FAIL() << "after " << k << " fill calls";
  }
}

// Changes made while the index fills, to channels read and not yet read: the
// index answers as a full read would, and each follower is told of every
// changed message.
TEST_F(FillingIndexTest, ChangesArrivingWhileFilling) {
  for (int before = 0; before <= 3; ++before) {
    crdt::Document d = reopen();
    crdt::Document peer = reopen(4);
    WorkspaceDoc w(d);
    EXPECT_TRUE(w.take_changes(WorkspaceDoc::Follower::Search).everything);
    for (int i = 0; i < before; ++i) w.fill_index(8);
    ChatChanges told;
    auto take = [&] {
      ChatChanges c = w.take_changes(WorkspaceDoc::Follower::Search);
      told.channels.insert(c.channels.begin(), c.channels.end());
      told.messages.insert(c.messages.begin(), c.messages.end());
    };

    // Raw edits: a text in the last channel, a renamed message, a reaction
    // in a message the cache has read, a new message and a deleted one.
    ObjId last = element(d, channel(5), 4);
    const std::string last_id = *get_str(d, last, key::kId);
    ASSERT_TRUE(d.splice_text(*get_text_obj(d, last, key::kText), 0, 4, "edited").ok());
    ASSERT_TRUE(d.put(element(d, channel(4), 0), key::kId, std::string("m_renamed")).ok());
    d.commit();
    take();
    (void)w.list_messages(channel(1));  // records read, its channel perhaps not indexed
    apply(w, ChatAction::AddReaction{channel(1), "m_3", "👍", "u_b"});
    d.commit();
    take();
    // From a peer: a message in a channel, another one deleted.
    WorkspaceDoc wp(peer);
    apply(wp, testing::send(channel(4), "m_from_peer", "hello"));
    apply(wp, ChatAction::DeleteMessage{channel(2), "m_12"});
    peer.commit();
    ASSERT_TRUE(d.merge(peer).ok());
    take();

    fill_all(w, 8);
    take();
    EXPECT_TRUE(told.messages.contains(last_id)) << before;
    EXPECT_TRUE(told.messages.contains("m_renamed")) << before;
    EXPECT_TRUE(told.messages.contains("m_3")) << before;
    for (int c : {2, 4}) EXPECT_TRUE(told.channels.contains(channel(c))) << before << " " << c;
    EXPECT_TRUE(w.messages().exists("m_from_peer"));
    EXPECT_FALSE(w.messages().find(channel(2), "m_12").has_value());
    EXPECT_FALSE(w.messages().exists("m_36")) << "renamed";
    expect_index_matches(w);
    if (HasFailure()) FAIL() << "after " << before << " fill calls";
  }
}

// Changes next to the root (read markers, records) leave the filling alone;
// one the index cannot place may lie in a channel not read yet, so every
// channel is read then, and the change is named at once.
TEST_F(FillingIndexTest, ChangesItCannotPlaceCompleteTheIndex) {
  crdt::Document d = reopen();
  WorkspaceDoc w(d);
  (void)w.take_changes(WorkspaceDoc::Follower::View);
  ASSERT_TRUE(w.index_filling());
  ObjId mine = *ensure_map(d, *ensure_map(d, ObjId::root(), key::kRead), "u_me");
  put_int(d, mine, channel(5), 3);
  put_str(d, *get_map(d, *get_map(d, ObjId::root(), key::kChannels), channel(1)), key::kTopic,
          "new topic");
  d.commit();
  EXPECT_TRUE(w.take_changes(WorkspaceDoc::Follower::View).structure);
  EXPECT_TRUE(w.index_filling());
  EXPECT_EQ(w.index().size(), 0u);

  ObjId text = *get_text_obj(d, element(d, channel(5), 0), key::kText);
  ASSERT_TRUE(d.splice_text(text, 0, 0, "x").ok());
  d.commit();
  const ChatChanges changes = w.take_changes(WorkspaceDoc::Follower::View);
  EXPECT_FALSE(w.index_filling());
  EXPECT_TRUE(changes.messages.contains(*get_str(d, element(d, channel(5), 0), key::kId)));
  expect_index_matches(w);
}

}  // namespace
}  // namespace chat::doc
