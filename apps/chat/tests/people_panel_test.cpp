// The people panel's heading and the order and texts of its rows.

#include "views/people_panel.hpp"

#include <gtest/gtest.h>

namespace chat::views {
namespace {

// Builds a Person with the four fields these tests set. agent defaults to false, so only the
// collaborator cases pass true.
Person person(std::string id, std::string name, PersonStatus status, bool agent = false) {
  Person p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.status = status;
  p.agent = agent;
  return p;
}

// Reduces rows to their shown names, so one vector comparison checks the whole order, such as
// {"Bob", "Zed", "Ann"}.
std::vector<std::string> names(const std::vector<PersonRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(PeoplePanel, VoiceFirstThenPresenceThenNameWithTheWorkspaceInTheSubtitle) {
  ChatModel model;
  model.workspaces.push_back({"ws_a", "Acme", "A", 0, 0});
  model.people = {person("u_ann", "Ann", PersonStatus::Offline),
                  person("u_zed", "Zed", PersonStatus::Online),
                  person("u_bob", "Bob", PersonStatus::Idle)};
  const std::vector<VoicePresence> voice = {{"u_bob", "Lounge"}};
  // Bob is Idle yet comes first because he is in the voice list; Online Zed then ranks above
  // Offline Ann. "u_me" matches nobody, so no row gets the "(you)" suffix.
  const auto rows = people_rows(model, voice, "u_me");
  EXPECT_EQ(names(rows), (std::vector<std::string>{"Bob", "Zed", "Ann"}));
  EXPECT_EQ(rows[0].status, "🔊 In voice · Lounge");
  EXPECT_EQ(rows[1].status, "Online");
  EXPECT_EQ(rows[2].status, "Offline");
  const auto heading = people_heading(model, "ws_a");
  EXPECT_EQ(heading.title, "People");
  EXPECT_EQ(heading.subtitle, "3 people · Acme");
  // An unknown workspace id leaves the name empty but keeps the separator, which gives "3 people ·
  // ".
  EXPECT_EQ(people_heading(model, "ws_gone").subtitle, "3 people · ");
}

TEST(PeoplePanel, PresenceOrderAndByteWiseNamesAmongEquals) {
  ChatModel model;
  model.people = {
      person("1", "dnd", PersonStatus::Dnd),      person("2", "idle", PersonStatus::Idle),
      person("3", "b", PersonStatus::Online),     person("4", "B", PersonStatus::Online),
      person("5", "Émile", PersonStatus::Online), person("6", "off", PersonStatus::Offline)};
  // With no voice entries and an empty local id, only presence and name decide. The order is
  // Online, then Idle, then Dnd, then Offline.
  const auto rows = people_rows(model, {}, "");
  // Byte by byte: "B" < "b" < "É" (0xC3 0x89).
  EXPECT_EQ(names(rows), (std::vector<std::string>{"B", "b", "Émile", "idle", "dnd", "off"}));
  EXPECT_EQ(rows[4].status, "Do not disturb");
  EXPECT_EQ(rows[3].status, "Idle");
}

TEST(PeoplePanel, AnAgentMakesThemCollaboratorsAndTheLocalUserIsYou) {
  const struct {
    std::vector<Person> people;
    const char* title;
    const char* subtitle;
  } rows[] = {
      {{person("u_bot", "Scout", PersonStatus::Online, true)},
       "Collaborators",
       "1 collaborator · Acme"},
      {{person("u_bot", "Scout", PersonStatus::Online, true),
        person("u_me", "Me", PersonStatus::Online)},
       "Collaborators",
       "2 collaborators · Acme"},
      {{person("u_me", "Me", PersonStatus::Online)}, "People", "1 person · Acme"},
      {{}, "People", "0 people · Acme"},
  };
  // Each case gets a fresh model with workspace Acme. A single agent switches the title to
  // Collaborators. The noun is singular only for a count of one, so 0 and 2 take the plural.
  for (const auto& row : rows) {
    ChatModel model;
    model.workspaces.push_back({"ws_a", "Acme", "A", 0, 0});
    model.people = row.people;
    const auto heading = people_heading(model, "ws_a");
    EXPECT_EQ(heading.title, row.title);
    EXPECT_EQ(heading.subtitle, row.subtitle);
  }
  ChatModel model;
  model.people = {person("u_bot", "Scout", PersonStatus::Online, true),
                  person("u_me", "Me", PersonStatus::Online)};
  // Both are Online, so the names decide: "M" sorts before "S". The local user gets "(you)" and
  // the agent gets "(agent)".
  EXPECT_EQ(names(people_rows(model, {}, "u_me")),
            (std::vector<std::string>{"Me (you)", "Scout (agent)"}));
}

}  // namespace
}  // namespace chat::views
