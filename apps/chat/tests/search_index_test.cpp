/*
 * Tests that ChatSearchIndex keeps a catalog with one search entry per workspace, conversation,
 * category, message and person, and that it always equals what expected_entries builds from
 * scratch. The catalog is built by rebuild and then kept current in one of two ways: update, given
 * a SearchChanges that flags the structure and names channels and messages, or follow, which reads
 * a WorkspaceDoc itself and may fill the catalog across several calls, each limited by a budget.
 * search_changes_for turns a local action into the SearchChanges it implies. resolve_search_result
 * turns a picked address back into a result that offers one open action. The follow tests write on
 * replica a and merge into b, whose document the catalog reads.
 */
#include "actions/search_index.hpp"

#include <gtest/gtest.h>

#include <random>

#include "doc/apply.hpp"
#include "doc_test_support.hpp"
#include "resources_fixture.hpp"

namespace chat {
namespace {

using vesk_actions::SearchEntry;

// Every entry the chat should have in its catalog, computed from scratch.
std::vector<SearchEntry> expected_entries(const ChatReader& chat) {
  // Starts from the structure entries and appends one message entry for each message in every
  // channel.
  auto out = structure_entries(chat);
  const auto workspaces = chat.workspaces();
  const auto people = chat.people();
  for (const auto& ch : chat.channels()) {
    std::string ws;
    for (const auto& w : workspaces) {
      // A linear scan where the last match wins. If no workspace matches, ws stays empty.
      if (w.id == ch.workspace) ws = w.name;
    }
    for (const auto& m : chat.messages(ch.id)) {
      // The author falls back to the raw id when no person has it. m_3's subtitle "u_ghost ·
      // #general ·   Acme  " shows this.
      std::string author = m.author;
      for (const auto& p : people) {
        if (p.id == m.author) author = p.name;
      }
      out.push_back(message_entry(m, ch, ws, author));
    }
  }
  return out;
}

// The sizes must be equal and every expected address must be present with an equal entry. Given
// distinct expected addresses, that leaves no room for stale extra entries.
void expect_catalog_matches(const ChatSearchIndex& index, const ChatReader& chat) {
  const auto expected = expected_entries(chat);
  EXPECT_EQ(index.catalog()->size(), expected.size());
  for (const auto& e : expected) {
    const auto got = index.catalog()->entry(e.action_address);
    // An ASSERT inside a void helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(got) << e.action_address;
    EXPECT_EQ(*got, e) << e.action_address;
  }
}

// Collects the action addresses of one query_page call in result order. A failed page is reported
// and yields an empty list, so the caller's equality check fails too.
std::vector<std::string> found(const ChatSearchIndex& index, std::string_view query) {
  std::vector<std::string> out;
  auto page = index.query_page(query, "", 10);
  EXPECT_TRUE(page.ok()) << query;
  if (page.ok()) {
    for (const auto& r : page->results) out.push_back(r.action_address);
  }
  return out;
}

TEST(ChatSearchIndex, OneEntryPerObjectWithItsSectionTitleAndSubtitle) {
  const auto chat = testing::fixture_chat();
  ChatSearchIndex index;
  index.rebuild(chat);
  struct Row {
    std::string address, section, title, subtitle;
  };
  // The fixture's surrounding spaces are kept and not trimmed, as "  Acme  " shows. Message
  // subtitles join author, channel and workspace with " · ".
  const Row rows[] = {
      {"chat.workspace:ws_1", "Workspaces", "  Acme  ", "Workspace"},
      {"chat.channel:c_gen", "Conversations", "#general", "  Acme   · daily talk"},
      {"chat.channel:c_voice", "Conversations", "🔊lounge", "  Acme  "},
      {"chat.category:cat_soc", "Categories", "Social", "  Acme   collapsed"},
      {"chat.category:cat_eng", "Categories", "Engineering", "  Acme   expanded"},
      {"chat.message:m_1", "Messages", "  hello world  ", "Ann · #general ·   Acme  "},
      {"chat.message:m_2", "Messages", "photo.png", "Me · #general ·   Acme  "},
      {"chat.message:m_3", "Messages", "Attachment", "u_ghost · #general ·   Acme  "},
      {"chat.person:u_bot", "People", "Helper", "Agent"},
      {"chat.person:u_ann", "People", "Ann", "Person"},
  };
  for (const auto& row : rows) {
    const auto e = index.catalog()->entry(row.address);
    ASSERT_TRUE(e) << row.address;
    EXPECT_EQ(e->section, row.section);
    EXPECT_EQ(e->title, row.title) << row.address;
    EXPECT_EQ(e->subtitle, row.subtitle) << row.address;
  }
  expect_catalog_matches(index, chat);
  auto page = index.query_page("helo", "", 10);  // a typo still finds the message
  ASSERT_TRUE(page.ok());
  ASSERT_FALSE(page->results.empty());
  EXPECT_EQ(page->results[0].action_address, "chat.message:m_1");
}

TEST(ChatSearchIndex, RenamesRefreshTheMessagesThatShowTheName) {
  auto chat = testing::fixture_chat();
  ChatSearchIndex index;
  index.rebuild(chat);
  chat.person_list[0].name = "Annabel";
  chat.channel_list[3].name = "chatter";
  // The rename is reported only as a structure change, with no message ids. The index still has to
  // refresh m_1, whose subtitle shows the author's name.
  index.update(chat, SearchChanges{true, {}, {}});
  EXPECT_EQ(index.catalog()->entry("chat.message:m_1")->subtitle, "Annabel · #general ·   Acme  ");
  expect_catalog_matches(index, chat);

  chat.workspace_list[0].name = "Acme Corp";
  // A workspace rename is also only a structure flag, yet m_4's subtitle must pick up "Acme Corp".
  index.update(chat, SearchChanges{true, {}, {}});
  EXPECT_EQ(index.catalog()->entry("chat.message:m_4")->subtitle, "Helper · #general · Acme Corp");
  expect_catalog_matches(index, chat);

  // Deleting a channel drops it and its messages; a pick of them resolves to none.
  chat.channel_list.erase(chat.channel_list.begin());
  // Both the channel and its message list are removed, and only the structure is flagged. The
  // index must still drop m_1.
  chat.messages_by_channel.erase("c_gen");
  index.update(chat, SearchChanges{true, {}, {}});
  EXPECT_FALSE(index.catalog()->entry("chat.message:m_1"));
  EXPECT_FALSE(resolve_search_result(chat, "chat.message:m_1"));
  EXPECT_FALSE(resolve_search_result(chat, "chat.channel:c_gen"));
  expect_catalog_matches(index, chat);
}

TEST(ChatSearchIndex, LocalActionsNameWhatTheyChange) {
  namespace ca = chat_action;
  struct Row {
    ChatAction action;
    bool structure;
    std::set<std::string> channels, messages;
  };
  // Sends, edits and deletes name their message. Reactions, pins, reads and call joins name
  // nothing. Renaming a channel or deleting a category flags the structure. SetAgentWork names its
  // channel only when its last field holds a value.
  const Row rows[] = {
      {ca::SendMessage{"c", "m_1", "u", 0, "t", {}, {}, {}, {}}, false, {}, {"m_1"}},
      {ca::EditMessage{"c", "m_2", "t", 0}, false, {}, {"m_2"}},
      {ca::DeleteMessage{"c", "m_3"}, false, {}, {"m_3"}},
      {ca::AddReaction{"c", "m_1", "x", "u"}, false, {}, {}},
      {ca::PinMessage{"c", "m_1", true}, false, {}, {}},
      {ca::RenameChannel{"c", "n"}, true, {}, {}},
      {ca::DeleteCategory{"cat"}, true, {}, {}},
      {ca::MarkRead{"c", "u", 1}, false, {}, {}},
      {ca::SetAgentWork{"c", "m_1", AgentWork{}, std::string("done")}, false, {"c"}, {}},
      {ca::SetAgentWork{"c", "m_1", AgentWork{}, std::nullopt}, false, {}, {}},
      {ca::JoinCall{"c", "u"}, false, {}, {}},
  };
  for (const auto& row : rows) {
    const auto c = search_changes_for(row.action);
    // The variant's index() identifies which row failed.
    EXPECT_EQ(c.structure, row.structure) << row.action.index();
    EXPECT_EQ(c.channels, row.channels) << row.action.index();
    EXPECT_EQ(c.messages, row.messages) << row.action.index();
  }
}

TEST(ChatSearchIndex, PickedResultsResolveToTheirOpenActionOnly) {
  const auto chat = testing::fixture_chat();
  const std::pair<std::string, std::string> rows[] = {{"chat.workspace:ws_1", "Open workspace"},
                                                      {"chat.channel:c_gen", "Open conversation"},
                                                      {"chat.category:cat_eng", "Open category"},
                                                      {"chat.person:u_ann", "Open person"},
                                                      {"chat.message:m_1", "Reveal message"}};
  // Each kind resolves to exactly one action named "open". Its label depends on the kind, and it
  // encodes as a View operation.
  for (const auto& [address, label] : rows) {
    auto r = resolve_search_result(chat, address);
    ASSERT_TRUE(r) << address;
    ASSERT_EQ(r->actions().size(), 1u);
    EXPECT_EQ(r->actions()[0].name(), "open");
    EXPECT_EQ(r->actions()[0].label(), label);
    EXPECT_EQ(r->actions()[0].encode({}).operation_type, vesk_actions::OperationType::View);
  }
  // A call address and an unknown person both resolve to nothing.
  EXPECT_FALSE(resolve_search_result(chat, "chat.call:c_voice"));
  EXPECT_FALSE(resolve_search_result(chat, "chat.person:u_gone"));
}

// Random edits, each followed by an update naming only what changed, keep the
// catalog equal to one built from scratch.
TEST(ChatSearchIndex, IncrementalUpdatesMatchARebuild) {
  auto chat = testing::fixture_chat();
  ChatSearchIndex index;
  index.rebuild(chat);
  // A fixed seed makes the 300 steps repeat exactly on every run.
  std::mt19937 rng(11);
  const std::vector<std::string> channels = {"c_gen", "c_voice", "c_other"};
  // Counts up so that every id this test creates is distinct from the others it creates.
  int next = 100;
  for (int step = 0; step < 300; ++step) {
    SearchChanges changes;
    const std::string ch = channels[rng() % channels.size()];
    auto& list = chat.messages_by_channel[ch];
    switch (rng() % 5) {
      case 0: {  // a new message
        Message m;
        m.id = "m_" + std::to_string(next++);
        m.channel = ch;
        m.author = chat.person_list[rng() % chat.person_list.size()].id;
        m.text = "note " + std::to_string(rng() % 50);
        list.push_back(m);
        changes.messages.insert(m.id);
        break;
      }
      case 1:  // an edit
        // On an empty list, the edit and delete cases leave changes empty, and update must accept
        // such an empty change.
        if (!list.empty()) {
          auto& m = list[rng() % list.size()];
          m.text = "edited " + std::to_string(step);
          changes.messages.insert(m.id);
        }
        break;
      case 2:  // a deletion
        if (!list.empty()) {
          const auto i = rng() % list.size();
          // The id is recorded before erasing, because the element is gone afterwards.
          changes.messages.insert(list[i].id);
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case 3: {  // the list changed and only the list is named (a merge)
        if (!list.empty()) list.erase(list.begin());
        Message m;
        m.id = "m_" + std::to_string(next++);
        m.channel = ch;
        m.author = "u_ann";
        m.text = "merged " + std::to_string(step);
        list.push_back(m);
        // Only the channel is named, so the index must compare that channel's whole list to find
        // both the removed and the added message.
        changes.channels.insert(ch);
        break;
      }
      default:  // a rename of a person or channel
        if (rng() % 2) {
          chat.person_list[rng() % chat.person_list.size()].name = "P" + std::to_string(step);
        } else {
          chat.channel_list[rng() % chat.channel_list.size()].name = "C" + std::to_string(step);
        }
        // A rename names no message, only the structure flag.
        changes.structure = true;
    }
    index.update(chat, changes);
  }
  // One full comparison, made after all 300 updates have accumulated.
  expect_catalog_matches(index, chat);
}

// Two replicas of the demonstration chat; the catalog follows b, and what a
// writes arrives by merge or sync.
class ChatSearchFollow : public ::testing::Test {
 protected:
  // Declaration order matters here: wa and wb refer to r.a and r.b, and reader refers to wb, so
  // each must be built after what it uses.
  doc::testing::Replicas r;
  doc::WorkspaceDoc wa{r.a}, wb{r.b};
  const DocumentChatReader reader{wb};
  ChatSearchIndex index;
};

TEST_F(ChatSearchFollow, WhatArrivesFromAPeerIsFound) {
  namespace ca = chat_action;
  // The first follow fills the catalog from b's current state.
  index.follow(wb);
  expect_catalog_matches(index, reader);

  // Applies the action on a, commits it and merges it into b. An ASSERT failure returns only from
  // the lambda.
  auto from_a = [&](const ChatAction& action) {
    doc::apply(wa, action);
    r.a.commit();
    ASSERT_TRUE(r.b.merge(r.a).ok());
  };
  from_a(doc::testing::send("c_random", "m_zebra", "zebra crossing at noon"));
  EXPECT_TRUE(found(index, "zebra").empty()) << "nothing read before the catalog follows";
  index.follow(wb);
  EXPECT_EQ(found(index, "zebra"), std::vector<std::string>{"chat.message:m_zebra"});

  // After the edit, the old word no longer matches and the new one does.
  from_a(ca::EditMessage{"c_random", "m_zebra", "giraffe crossing", 1782480100});
  index.follow(wb);
  EXPECT_TRUE(found(index, "zebra").empty());
  EXPECT_EQ(found(index, "giraffe"), std::vector<std::string>{"chat.message:m_zebra"});

  from_a(ca::RenameChannel{"c_random", "watercooler"});
  index.follow(wb);
  // follow picks up the channel rename with no SearchChanges given, and the message subtitle shows
  // the new name.
  EXPECT_EQ(index.catalog()->entry("chat.message:m_zebra")->subtitle,
            "You · #watercooler · Acme Design");

  from_a(ca::DeleteMessage{"c_random", "m_zebra"});
  index.follow(wb);
  EXPECT_TRUE(found(index, "giraffe").empty());
  expect_catalog_matches(index, reader);
}

// Both replicas write at random and sync now and then; the catalog always
// equals one built from b from scratch.
TEST_F(ChatSearchFollow, MatchesARebuildAfterEverySync) {
  namespace ca = chat_action;
  std::mt19937 rng(5);
  const std::vector<std::string> channels{"c_general", "c_crit", "c_random", "c_ideas"};
  std::vector<std::string> ids{"m_open", "m_concept", "m_me1", "m_ben"};
  for (int step = 0; step < 120; ++step) {
    // Picks the writing replica at random, so the two diverge until the next sync.
    doc::WorkspaceDoc& w = rng() % 2 ? wa : wb;
    const std::string channel = channels[rng() % channels.size()];
    const std::string word = "w" + std::to_string(rng() % 40);
    const std::string id = ids[rng() % ids.size()];
    switch (rng() % 6) {
      case 0:
      case 1:
        ids.push_back("m_" + std::to_string(step));
        doc::apply(w, doc::testing::send(channel, ids.back(), "note " + word));
        break;
      case 2:
        // The channel holding the id is not tracked, so the edit is applied in every channel. The
        // id may name a message that was already deleted.
        for (const auto& ch : channels) doc::apply(w, ca::EditMessage{ch, id, word, 1782480100});
        break;
      case 3:
        for (const auto& ch : channels) doc::apply(w, ca::DeleteMessage{ch, id});
        break;
      case 4:
        doc::apply(w, ca::RenameChannel{channel, word});
        break;
      default:
        doc::apply(w, ca::CreateChannel{"ws_acme", "", "c_" + word, word, ChannelKind::Text});
    }
    r.a.commit();
    r.b.commit();
    // Steps 9, 19, 29 and so on sync the replicas. follow then sees ten steps of merged changes at
    // once.
    if (step % 10 == 9) {
      r.sync();
      index.follow(wb);
      expect_catalog_matches(index, reader);
    }
  }
}

// A fresh catalog fills over several calls; what changes meanwhile (sends
// into channels not entered yet, deletes in one half entered, edits, renames)
// leaves it equal to one built from scratch once it has filled.
TEST_F(ChatSearchFollow, FillsOverSeveralCallsAndMissesNothingThatChangedMeanwhile) {
  namespace ca = chat_action;
  const std::vector<std::string> channels{"c_general", "c_crit", "c_random", "c_ideas"};
  // 240 messages go round-robin into 60 per channel. m_fill239 lands in c_ideas, since 239 % 4 =
  // 3.
  for (int i = 0; i < 240; ++i) {
    const std::string& channel = channels[static_cast<std::size_t>(i) % channels.size()];
    doc::apply(wb, doc::testing::send(channel, "m_fill" + std::to_string(i),
                                      "filler note " + std::to_string(i)));
  }
  r.b.commit();
  const std::size_t budget = 25;
  // A budget of 25 stops the first call well short of the full catalog, so filling stays true.
  index.follow(wb, budget);
  EXPECT_TRUE(index.filling());
  const std::size_t full = expected_entries(reader).size();
  EXPECT_LT(index.catalog()->size(), full - 200) << "the first call entered only its share";
  EXPECT_FALSE(index.catalog()->entry("chat.message:m_fill239"));
  EXPECT_TRUE(index.catalog()->entry("chat.channel:c_ideas")) << "the structure comes at once";

  auto from_a = [&](const ChatAction& action) {
    // a first merges b, so its deletes and edits of the filler messages written on b find them.
    ASSERT_TRUE(r.a.merge(r.b).ok());
    doc::apply(wa, action);
    r.a.commit();
    ASSERT_TRUE(r.b.merge(r.a).ok());
  };
  int calls = 1;
  // Runs until filling ends. The 1000-call cap makes a catalog that never finishes fail instead of
  // hanging.
  for (; index.filling() && calls < 1000; ++calls) {
    switch (calls) {
      case 2:
        from_a(doc::testing::send("c_ideas", "m_zebra", "zebra crossing"));
        break;
      case 3:
        // m_fill2 sits in c_random (2 % 4 = 2) and m_fill239 sits in c_ideas.
        from_a(ca::DeleteMessage{"c_random", "m_fill2"});
        from_a(ca::DeleteMessage{"c_ideas", "m_fill239"});
        break;
      case 4:
        // m_fill0 is in c_general and m_fill235 is in c_ideas (235 % 4 = 3). Both edits target
        // messages that may not have been entered yet.
        from_a(ca::EditMessage{"c_general", "m_fill0", "giraffe", 1782480100});
        from_a(ca::EditMessage{"c_ideas", "m_fill235", "okapi", 1782480100});
        break;
      case 5:
        from_a(ca::RenameChannel{"c_crit", "critique"});
        break;
      default:
        break;
    }
    index.follow(wb, budget);
  }
  // More than five calls means every injected change arrived while the catalog was still filling.
  EXPECT_GT(calls, 5) << "the changes came while it filled";
  EXPECT_FALSE(index.filling());
  expect_catalog_matches(index, reader);
  EXPECT_EQ(found(index, "zebra"), std::vector<std::string>{"chat.message:m_zebra"});
  EXPECT_EQ(found(index, "okapi"), std::vector<std::string>{"chat.message:m_fill235"});
}

// A query never sees a half-filled catalog: the caller fills it first.
TEST_F(ChatSearchFollow, FollowAllLeavesNothingForLater) {
  for (int i = 0; i < 60; ++i)
    doc::apply(wb, doc::testing::send("c_random", "m_fill" + std::to_string(i), "quokka"));
  r.b.commit();
  // Unlike follow with a budget, this call finishes filling before it returns.
  index.follow_all(wb);
  EXPECT_FALSE(index.filling());
  expect_catalog_matches(index, reader);
}

}  // namespace
}  // namespace chat
