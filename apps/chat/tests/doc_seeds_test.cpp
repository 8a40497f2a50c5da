// The home and demo seeds, the guard that writes each document's seed once,
// and the upsert of the local person at every live start.

#include <gtest/gtest.h>

#include <algorithm>

#include "doc/apply.hpp"
#include "doc/seeds.hpp"
#include "doc_test_support.hpp"

namespace chat::doc {
namespace {

using testing::Model;
using testing::project;

// The expected records are written as aggregate initialisers in each struct's field order. On the
// home seed the person's colour and the workspace's colour and order are all 0, and no category is
// collapsed.
TEST(HomeSeed, WritesTheStartingPoint) {
  crdt::Document d(testing::actor(1));
  seed_home(d, "u_local", "Ada", "AL");
  Model m = project(d);
  EXPECT_TRUE(m.seeded);
  EXPECT_EQ(m.persons,
            (std::vector<Person>{{"u_local", "Ada", "AL", 0, PersonStatus::Online, false}}));
  EXPECT_EQ(m.workspaces, (std::vector<Workspace>{{"ws_home", "My Workspace", "MW", 0, 0}}));
  EXPECT_EQ(m.categories,
            (std::vector<Category>{{"cat_home_text", "ws_home", "Channels", 0, false},
                                   {"cat_home_voice", "ws_home", "Voice", 1, false}}));
  EXPECT_EQ(
      m.channels,
      (std::vector<Channel>{
          {"c_general", "ws_home", "cat_home_text", "general", "", ChannelKind::Text, 0, 0, false},
          {"c_lounge", "ws_home", "cat_home_voice", "Lounge", "", ChannelKind::Voice, 0, 0, false},
      }));
  // Only the voice channel gets a voice entry and only the text channel a message list, both
  // empty. This is because project builds these maps from the keys present under the voice and
  // messages sections.
  EXPECT_EQ(m.voice, (std::map<std::string, std::vector<VoiceParticipant>>{{"c_lounge", {}}}));
  EXPECT_EQ(m.messages, (std::map<std::string, std::vector<Message>>{{"c_general", {}}}));
}

TEST(HomeSeed, SecondStartOnlyUpsertsThePerson) {
  crdt::Document d(testing::actor(1));
  seed_home(d, "u_local", "Ada", "AL");
  EXPECT_TRUE(upsert_local_person(d, "u_local", "Ada", "AL", 3, PersonStatus::Online));
  // Committing here means the later pending_ops checks count only what the second start writes.
  d.commit();
  Model first = project(d);
  EXPECT_EQ(first.persons[0].color_idx, 3);

  // Second start with the same identity: no change at all.
  seed_home(d, "u_local", "Ada", "AL");
  EXPECT_FALSE(upsert_local_person(d, "u_local", "Ada", "AL", 3, PersonStatus::Online));
  EXPECT_EQ(d.pending_ops(), 0u);

  // A renamed user: only the name is written.
  EXPECT_TRUE(upsert_local_person(d, "u_local", "Ada L.", "AL", 3, PersonStatus::Online));
  // Exactly one pending op is expected: of the values passed, only the changed name is put. So the
  // upsert compares each field with what is stored and writes only the ones that differ.
  EXPECT_EQ(d.pending_ops(), 1u);
  EXPECT_EQ(project(d).persons[0].name, "Ada L.");
}

TEST(HomeSeed, UpsertCountsMissingValues) {
  crdt::Document d(testing::actor(1));
  // A missing colour counts as 0, so nothing is written for it; missing
  // strings count as different.
  EXPECT_TRUE(upsert_local_person(d, "u_x", "", "", 0, PersonStatus::Online));
  d.commit();
  // Walks root, then the users map, then this person's map. Dereferencing both optionals relies on
  // the upsert above having returned true.
  ObjId person = *get_map(d, *get_map(d, ObjId::root(), key::kUsers), "u_x");
  // This is checked on the raw document rather than through project, because a projected Person
  // would show colour 0 whether or not the key exists.
  EXPECT_FALSE(d.get(person, key::kColorIdx).has_value());
  EXPECT_EQ(get_str(d, person, key::kName), "");
  // The status enum is stored as its lowercase string form.
  EXPECT_EQ(get_str(d, person, key::kStatus), "online");
  // Once written, the empty strings match the stored empty strings, so a repeat upsert reports no
  // change.
  EXPECT_FALSE(upsert_local_person(d, "u_x", "", "", 0, PersonStatus::Online));
}

// A seeded flag stored as a string or an integer instead of a bool does not block seeding.
// seed_home replaces it with a real true and writes the one home workspace.
TEST(Seeds, MistypedSeededFlagCountsAsNotSeeded) {
  for (crdt::Scalar flag : {crdt::Scalar(std::string("yes")), crdt::Scalar(std::int64_t{1})}) {
    crdt::Document d(testing::actor(1));
    ASSERT_TRUE(d.put(ObjId::root(), key::kSeeded, flag).ok());
    seed_home(d, "u_me", "Me", "ME");
    EXPECT_EQ(get_bool(d, ObjId::root(), key::kSeeded), true);
    EXPECT_EQ(list_workspaces(d).size(), 1u);
  }
}

TEST(Seeds, OneDatasetPerDocumentForever) {
  crdt::Document d(testing::actor(1));
  WorkspaceDoc w(d);
  // The demo seed after the home seed leaves one workspace, not the demo's three: the flag set by
  // whichever seed runs first stops the other.
  seed_home(d, "u_me", "Me", "ME");
  seed_demo(w);
  EXPECT_EQ(list_workspaces(d).size(), 1u);

  // Emptying the document does not bring a seed back.
  for (std::string_view section : {key::kWorkspaces, key::kChannels, key::kCategories}) {
    // Deleting these sections leaves the seeded flag on root untouched, which is why neither seed
    // runs again below.
    ASSERT_TRUE(d.delete_key(ObjId::root(), section).ok());
  }
  seed_home(d, "u_me", "Me", "ME");
  seed_demo(w);
  EXPECT_TRUE(list_workspaces(d).empty());
  EXPECT_TRUE(list_channels(d).empty());
}

// Two devices that each started alone, wrote and renamed, then meet: the
// home seed is the same change on both, so nothing either wrote is hidden.
TEST(HomeSeed, DevicesThatStartedAloneShareTheirHomeWhenTheyMeet) {
  // Each device seeds and commits on its own, with a different local person. Neither has seen the
  // other before the merge.
  crdt::Document a(testing::actor(1)), b(testing::actor(2));
  WorkspaceDoc wa(a), wb(b);
  seed_home(a, "u_ada", "Ada", "AD");
  a.commit();
  seed_home(b, "u_bo", "Bo", "BO");
  b.commit();
  // send fixes the author to u_me, so each message's author is replaced with the device's own
  // person.
  auto first = testing::send("c_general", "m_a1", "from ada");
  first.author = "u_ada";
  apply(wa, first);
  auto second = testing::send("c_general", "m_b1", "from bo");
  second.author = "u_bo";
  apply(wb, second);
  // Only device a renames the channel. After the merge both replicas must show "team", so the
  // rename has to land on the one channel record both devices hold.
  apply(wa, ChatAction(ChatAction::RenameChannel{"c_general", "team"}));
  apply(wa, ChatAction(ChatAction::MarkRead{"c_general", "u_ada", 1}));
  apply(wb, ChatAction(ChatAction::MarkRead{"c_general", "u_bo", 1}));
  a.commit();
  b.commit();

  // Merging in both directions gives each document the other's changes; each document is then
  // checked on its own.
  ASSERT_TRUE(a.merge(b).ok());
  ASSERT_TRUE(b.merge(a).ok());
  for (crdt::Document* d : {&a, &b}) {
    Model m = project(*d);
    ASSERT_EQ(m.workspaces.size(), 1u);
    std::vector<std::string> people;
    for (const Person& p : m.persons) people.push_back(p.name);
    // The expectation relies on list_persons returning Ada before Bo.
    EXPECT_EQ(people, (std::vector<std::string>{"Ada", "Bo"}));
    std::vector<std::string> texts;
    for (const Message& msg : m.messages["c_general"]) texts.push_back(msg.text);
    // The texts are sorted so the check does not depend on the order in which the merge leaves the
    // two concurrent inserts.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"from ada", "from bo"}));
    EXPECT_EQ(list_channels(*d)[0].name, "team");
    // Two read markers are expected: one for each (user, channel) pair, u_ada and u_bo on
    // c_general.
    EXPECT_EQ(m.reads.size(), 2u);
  }
}

// A document that already holds records (written before the home change was
// shared, or by another writer) is seeded in place, as it always was.
TEST(HomeSeed, ADocumentWithRecordsOfItsOwnIsSeededInPlace) {
  crdt::Document d(testing::actor(1));
  // The person record written first means the root is no longer empty, yet seed_home still writes
  // into this document. The two persons are u_x and u_me.
  ASSERT_TRUE(upsert_local_person(d, "u_x", "Xi", "XI", 0, PersonStatus::Online));
  seed_home(d, "u_me", "Me", "ME");
  Model m = project(d);
  EXPECT_TRUE(m.seeded);
  EXPECT_EQ(m.workspaces.size(), 1u);
  EXPECT_EQ(m.channels.size(), 2u);
  EXPECT_EQ(m.persons.size(), 2u);
}

// Seeds a fresh document with the demo data before each test and keeps its projection in m. w is
// declared after d and built from it, so this member order is required.
class DemoSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_demo(w);
    m = project(d);
  }
  crdt::Document d{testing::actor(1)};
  WorkspaceDoc w{d};
  Model m;
};

TEST_F(DemoSeed, PlacesAndPeople) {
  EXPECT_EQ(m.persons.size(), 6u);
  EXPECT_TRUE(
      std::none_of(m.persons.begin(), m.persons.end(), [](const Person& p) { return p.agent; }));
  EXPECT_EQ(m.persons[0], (Person{"u_ben", "Ben Walsh", "BW", 5, PersonStatus::Dnd, false}));
  EXPECT_EQ(m.workspaces.size(), 3u);
  EXPECT_EQ(m.workspaces[2], (Workspace{"ws_jam", "Weekend Jam", "WJ", 3, 2}));
  EXPECT_EQ(m.categories.size(), 5u);
  EXPECT_EQ(m.channels.size(), 13u);

  // Collects Acme's channel names category by category, in list_categories order and then
  // list_channels order. The expected list therefore checks both the grouping and the order: four
  // text channels, then two voice channels.
  std::vector<std::string> acme;
  for (const Category& cat : m.categories) {
    if (cat.workspace != "ws_acme") continue;
    for (const Channel& c : m.channels) {
      if (c.category == cat.id) acme.push_back(c.name);
    }
  }
  EXPECT_EQ(acme, (std::vector<std::string>{"general", "design-crit", "frontend", "random",
                                            "Daily Standup", "Design Huddle"}));
  std::vector<std::string> huddle;
  // Participants come back in the order the seed wrote them.
  for (const VoiceParticipant& v : m.voice.at("c_huddle")) huddle.push_back(v.user);
  EXPECT_EQ(huddle, (std::vector<std::string>{"u_tessa", "u_jonah", "u_kit"}));
  EXPECT_EQ(m.voice.at("c_huddle")[0],
            (VoiceParticipant{"u_tessa", std::nullopt, true, false, false, false, false}));
  EXPECT_EQ(m.voice.at("c_huddle")[2],
            (VoiceParticipant{"u_kit", std::nullopt, false, false, false, true, false}));
  EXPECT_TRUE(m.voice.at("c_warroom").empty());
}

TEST_F(DemoSeed, ConversationOfDesignCrit) {
  const std::vector<Message>& crit = m.messages.at("c_crit");
  ASSERT_EQ(crit.size(), 11u);
  std::vector<std::string> fixed;
  // Only the first eight messages have fixed ids. The three replies to m_concept get generated
  // ids, which are "m_" plus 32 more characters, 34 in all.
  for (std::size_t i = 0; i < 8; ++i) fixed.push_back(crit[i].id);
  EXPECT_EQ(fixed, (std::vector<std::string>{"m_open", "m_concept", "m_me1", "m_jonah", "m_ben",
                                             "m_clip", "m_kit", "m_me2"}));
  std::size_t replies = 0;
  for (const Message& msg : crit) {
    if (msg.parent == "m_concept") {
      ++replies;
      EXPECT_EQ(msg.id.size(), 34u);
      EXPECT_TRUE(msg.id.starts_with("m_"));
    }
  }
  EXPECT_EQ(replies, 3u);

  const Message* concept_msg = m.message("c_crit", "m_concept");
  ASSERT_NE(concept_msg, nullptr);
  // Reactions are grouped by emoji, with users in the order they reacted.
  EXPECT_EQ(
      concept_msg->reactions,
      (std::vector<ReactionGroup>{{"❤️", {"u_me", "u_kit", "u_jonah"}}, {"🔥", {"u_ben"}}}));
  EXPECT_EQ(
      concept_msg->attachment,
      Attachment(Attachment::Image{"call-overlay-v3.png", "vesk-demo://call-grid", 640, 360}));
  EXPECT_EQ(m.message("c_crit", "m_ben")->attachment,
            Attachment(Attachment::File{"moq-over-relaynet.md", "demo:moq-over-relaynet", 18944}));
  EXPECT_EQ(m.message("c_crit", "m_clip")->attachment,
            Attachment(Attachment::Video{"tile-promotion.webm", "demo:tile-promotion", 1280, 720,
                                         6815744}));

  const Message* kit = m.message("c_crit", "m_kit");
  EXPECT_TRUE(kit->edited);
  ASSERT_EQ(kit->history.size(), 1u);
  // The single history entry must be older than the message's current timestamp.
  EXPECT_LT(kit->history[0].ts, kit->ts);
  EXPECT_EQ(kit->reactions[0].users.size(), 4u);
  EXPECT_FALSE(kit->pinned);
  // crit[9] is one of the generated replies, so it is reached by position because its id is not
  // fixed.
  EXPECT_EQ(crit[9].reactions, (std::vector<ReactionGroup>{{"👍", {"u_me"}}}));

  ASSERT_EQ(m.messages.at("c_general").size(), 1u);
  const Message& welcome = m.messages.at("c_general")[0];
  EXPECT_EQ(welcome.author, "u_gwen");
  EXPECT_EQ(welcome.ts, 1782464400);
  EXPECT_TRUE(welcome.text.starts_with("Welcome to Acme Design on Vesk 👋"));
  // read_unread_count reads the document directly rather than the projection.
  EXPECT_EQ(read_unread_count(d, "c_crit", "u_me"), 8u);
}

TEST_F(DemoSeed, FindsItsMessagesThroughTheIndex) {
  // Compares the index with a full walk of every channel list; see expect_index_matches for what
  // is checked.
  testing::expect_index_matches(w);
  EXPECT_TRUE(message_exists(w, "m_kit"));
  EXPECT_FALSE(message_exists(w, "m_missing"));
}

}  // namespace
}  // namespace chat::doc
