/*
 * Writes first content into a chat document. seed_home() gives a lone person a home workspace.
 * When the document is empty, the home places come from a separate document built by a fixed actor
 * and committed at a fixed time, which is then merged in. Otherwise they are written directly.
 * seed_demo() fills a document with fixed people, workspaces, categories, channels, call presence
 * and a message thread. upsert_local_person() writes a person record only where fields differ and
 * tells whether anything was written.
 */
#include "doc/seeds.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "base/log.hpp"
#include "base/random.hpp"
#include "doc/access.hpp"
#include "doc/projection.hpp"
#include "doc/schema.hpp"
#include "doc/writers.hpp"

namespace chat::doc {
namespace {

// Every record this file writes hangs off one of the root's sections.
const ObjId kRoot = ObjId::root();

struct PersonSeed {
  std::string_view id, name, initials;
  // Copied into the person's color index field as written; nothing here checks its range.
  std::int64_t color_idx;
  PersonStatus status;
};
struct WorkspaceSeed {
  std::string_view id, name, glyph;
  std::int64_t color_idx, order;
};
struct CategorySeed {
  std::string_view id, workspace, name;
  std::int64_t order;
};
struct ChannelSeed {
  std::string_view id, workspace, category, name, topic;
  bool voice;
  std::int64_t order;
};

// Answers false when the document was seeded already; otherwise marks it
// seeded before anything else is written.
bool claim_seed(Document& doc) {
  if (is_seeded(doc)) return false;
  put_bool(doc, kRoot, key::kSeeded, true);
  return true;
}

// The users map and the person map are created on demand. If either cannot be made, nothing more
// is written. All four fields are always overwritten.
void write_person(Document& doc, const PersonSeed& p) {
  auto users = ensure_map(doc, kRoot, key::kUsers);
  if (!users) return;
  auto map = ensure_map(doc, *users, p.id);
  if (!map) return;
  put_str(doc, *map, key::kName, p.name);
  put_str(doc, *map, key::kInitials, p.initials);
  put_int(doc, *map, key::kColorIdx, p.color_idx);
  put_str(doc, *map, key::kStatus, person_status_text(p.status));
}

// Workspaces are written before categories, and categories before channels, so each record is
// written after the ids it names.
void write_places(Document& doc, std::span<const WorkspaceSeed> workspaces,
                  std::span<const CategorySeed> categories, std::span<const ChannelSeed> channels) {
  for (const WorkspaceSeed& w : workspaces) {
    put_workspace(doc, w.id, w.name, w.glyph, w.color_idx, w.order);
  }
  for (const CategorySeed& c : categories) put_category(doc, c.id, c.workspace, c.name, c.order);
  for (const ChannelSeed& c : channels) {
    put_channel(doc, c.id, c.workspace, c.category, c.name, c.topic, c.voice, c.order);
  }
}

std::string run_time_message_id() {
  // Each call gives a fresh random id with the same "m_" prefix as the fixed demo ids, so these
  // messages differ on every run.
  return "m_" + base::Uuid::v4().simple();
}

// "u_me" is the entry seed_demo writes for the local person.
constexpr std::array<PersonSeed, 6> kDemoPersons{{
    {"u_me", "You", "VD", 0, PersonStatus::Online},
    {"u_tessa", "Tessa Moore", "TM", 1, PersonStatus::Online},
    {"u_jonah", "Jonah Reed", "JR", 2, PersonStatus::Idle},
    {"u_kit", "Kit Lawson", "KL", 3, PersonStatus::Online},
    {"u_ben", "Ben Walsh", "BW", 5, PersonStatus::Dnd},
    {"u_gwen", "Gwen Hale", "GH", 6, PersonStatus::Offline},
}};

constexpr std::array<WorkspaceSeed, 3> kDemoWorkspaces{{
    {"ws_acme", "Acme Design", "AD", 0, 0},
    {"ws_vesk", "Vesk Core", "VC", 1, 1},
    {"ws_jam", "Weekend Jam", "WJ", 3, 2},
}};

constexpr std::array<CategorySeed, 5> kDemoCategories{{
    {"cat_acme_main", "ws_acme", "Channels", 0},
    {"cat_acme_voice", "ws_acme", "Voice", 1},
    {"cat_vesk_eng", "ws_vesk", "Engineering", 0},
    {"cat_vesk_voice", "ws_vesk", "Voice", 1},
    {"cat_jam_main", "ws_jam", "Hangout", 0},
}};

// Voice channels have an empty topic and the voice flag set, and order restarts at 0 within each
// category.
constexpr std::array<ChannelSeed, 13> kDemoChannels{{
    {"c_general", "ws_acme", "cat_acme_main", "general", "Company-wide announcements", false, 0},
    {"c_crit", "ws_acme", "cat_acme_main", "design-crit", "Share work, get sharp feedback", false,
     1},
    {"c_frontend", "ws_acme", "cat_acme_main", "frontend", "ui toolkit + app shells", false, 2},
    {"c_random", "ws_acme", "cat_acme_main", "random", "Off-topic & watercooler", false, 3},
    {"c_standup", "ws_acme", "cat_acme_voice", "Daily Standup", "", true, 0},
    {"c_huddle", "ws_acme", "cat_acme_voice", "Design Huddle", "", true, 1},
    {"c_kernel", "ws_vesk", "cat_vesk_eng", "kernel", "bootc + immutable base", false, 0},
    {"c_compositor", "ws_vesk", "cat_vesk_eng", "compositor", "2D clusters & sandboxing", false, 1},
    {"c_fssync", "ws_vesk", "cat_vesk_eng", "fs-sync", "relaynet projection & hydration", false, 2},
    {"c_releases", "ws_vesk", "cat_vesk_eng", "releases", "ship logs", false, 3},
    {"c_warroom", "ws_vesk", "cat_vesk_voice", "War Room", "", true, 0},
    {"c_ideas", "ws_jam", "cat_jam_main", "ideas", "weekend hacks", false, 0},
    {"c_music", "ws_jam", "cat_jam_main", "music", "now playing", false, 1},
}};

// Leaves parent unset, so the message is top-level.
Message demo_message(std::string id, std::string_view author, std::int64_t ts,
                     std::string_view text, std::vector<ReactionGroup> reactions = {}) {
  Message m;
  m.id = std::move(id);
  m.author = std::string(author);
  m.ts = ts;
  m.text = std::string(text);
  m.reactions = std::move(reactions);
  return m;
}

// Every reply answers the fixed "m_concept" id and gets a fresh run-time id of its own.
Message demo_reply(std::string_view author, std::int64_t ts, std::string_view text,
                   std::vector<ReactionGroup> reactions = {}) {
  Message m = demo_message(run_time_message_id(), author, ts, text, std::move(reactions));
  m.parent = "m_concept";
  return m;
}

// Messages are inserted into the channel in this vector's order. The three replies come last even
// though their times fall between earlier top-level messages.
void write_demo_messages(WorkspaceDoc& doc) {
  std::vector<Message> crit;
  crit.push_back(demo_message("m_open", "u_tessa", 1782471840,
                              "Morning! Pushed the new call overlay mock — pulling tiles into a "
                              "2x2 grid reads way calmer than the old filmstrip.",
                              {{"🎉", {"u_me", "u_jonah"}}}));
  Message concept_msg = demo_message(
      "m_concept", "u_tessa", 1782471900,
      "Here's the frame — the host tile keeps the live camera, everyone else collapses to chips "
      "when they're audio-only.",
      {{"❤️", {"u_me", "u_kit", "u_jonah"}}, {"🔥", {"u_ben"}}});
  // The image carries its name, a source string and a 640 by 360 size.
  concept_msg.attachment =
      Attachment::Image{"call-overlay-v3.png", "vesk-demo://call-grid", 640, 360};
  crit.push_back(std::move(concept_msg));
  crit.push_back(demo_message("m_me1", "u_me", 1782472140,
                              "Love it. One ask: can the 'follow the host' affordance live on the "
                              "host tile itself instead of the controls bar?"));
  crit.push_back(demo_message("m_jonah", "u_jonah", 1782472560,
                              "+1 — and we should read every colour from the OS theme so it "
                              "matches whatever the cluster is themed to.",
                              {{"👍", {"u_me", "u_tessa"}}}));
  Message notes = demo_message("m_ben", "u_ben", 1782473400,
                               "Dropping the transport notes here so they don't get lost.");
  notes.attachment = Attachment::File{"moq-over-relaynet.md", "demo:moq-over-relaynet", 18944};
  crit.push_back(std::move(notes));
  Message clip =
      demo_message("m_clip", "u_kit", 1782473760,
                   "Screen recording of the tile-promotion motion — this is the feel I'm after:",
                   {{"🔥", {"u_me", "u_tessa"}}});
  clip.attachment =
      Attachment::Video{"tile-promotion.webm", "demo:tile-promotion", 1280, 720, 6815744};
  crit.push_back(std::move(clip));
  Message kit = demo_message(
      "m_kit", "u_kit", 1782475140,
      "Wired the screen-share stage — whoever presents gets a big featured tile and everyone else "
      "drops to the filmstrip beneath it. Reads really cleanly.",
      {{"🚀", {"u_me", "u_tessa", "u_jonah", "u_ben"}}, {"👀", {"u_gwen"}}});
  // Marked edited, with one history entry holding the earlier text at a time 120 seconds before
  // the message's own.
  kit.edited = true;
  kit.history.push_back(HistoryEntry{
      "Wired up screen-share — the presenter gets a featured tile, everyone else goes to a "
      "filmstrip.",
      1782475020});
  crit.push_back(std::move(kit));
  crit.push_back(
      demo_message("m_me2", "u_me", 1782475320,
                   "That's the one. Starting a huddle to walk through the grid — jump in."));
  crit.push_back(demo_reply("u_jonah", 1782472020,
                            "Should the chips show a mic-level ring when someone's talking?"));
  crit.push_back(demo_reply("u_tessa", 1782472080,
                            "Yeah — a thin accent ring that pulses. I'll spec the motion token.",
                            {{"👍", {"u_me"}}}));
  crit.push_back(
      demo_reply("u_me", 1782472200, "Perfect, that keeps the audio-only state legible."));
  for (const Message& m : crit) insert_message(doc, "c_crit", m);

  // This message goes to another channel and gets a run-time id rather than a fixed one.
  insert_message(doc, "c_general",
                 demo_message(run_time_message_id(), "u_gwen", 1782464400,
                              "Welcome to Acme Design on Vesk 👋 Channels relate to the workspace "
                              "you're standing in — switch workspaces from the rail on the left.",
                              {{"👋", {"u_me", "u_tessa", "u_jonah"}}}));
}

void write_home_places(Document& doc) {
  // Both the shared genesis and documents that already hold records get exactly these ids, so the
  // two paths describe the same places.
  const std::array<WorkspaceSeed, 1> workspaces{{{"ws_home", "My Workspace", "MW", 0, 0}}};
  const std::array<CategorySeed, 2> categories{{
      {"cat_home_text", "ws_home", "Channels", 0},
      {"cat_home_voice", "ws_home", "Voice", 1},
  }};
  const std::array<ChannelSeed, 2> channels{{
      {"c_general", "ws_home", "cat_home_text", "general", "", false, 0},
      {"c_lounge", "ws_home", "cat_home_voice", "Lounge", "", true, 0},
  }};
  write_places(doc, workspaces, categories, channels);
}

// Every section of the root the chat writes into.
constexpr std::array<std::string_view, 8> kSections{
    key::kWorkspaces, key::kCategories, key::kChannels, key::kUsers,
    key::kMessages,   key::kVoice,      key::kDrafts,   key::kRead,
};

// A section key at the root counts as a record whatever its value type, even an empty map.
bool holds_records(const Document& doc) {
  return std::any_of(kSections.begin(), kSections.end(),
                     [&](std::string_view section) { return doc.get(kRoot, section).has_value(); });
}

// The actor and time of the shared home change. They never change: a device
// whose home change differed would not share its home workspace.
constexpr crdt::ActorId kGenesisActor{'v', 'e', 's', 'k', '-', 'h', 'o', 'm',
                                      'e', '-', 's', 'e', 'e', 'd', '-', '1'};
constexpr std::int64_t kGenesisTime = 1782477600;

// Built in a fresh document, so its contents depend only on the constants here. The seeded flag,
// every section map, the home places and the general channel's empty message list all go into one
// commit.
Document home_genesis() {
  Document g(kGenesisActor);
  put_bool(g, kRoot, key::kSeeded, true);
  for (std::string_view section : kSections) ensure_map(g, kRoot, section);
  write_home_places(g);
  // Only the text channel gets a list here, so every device that merges the genesis appends to the
  // same list object.
  if (auto messages = get_map(g, kRoot, key::kMessages)) ensure_list(g, *messages, "c_general");
  // The fixed time stands in for the clock so the commit does not depend on when it is made.
  g.commit(kGenesisTime);
  return g;
}

}  // namespace

void seed_home(Document& doc, std::string_view person_id, std::string_view name,
               std::string_view initials) {
  // An already seeded document is left untouched, and no person is written.
  if (is_seeded(doc)) return;
  // Written by one fixed actor at one fixed time, the home places are the
  // same change on every device, so two devices that started alone and meet
  // later share one home workspace, one people list and one message list per
  // channel instead of two whose conflict would hide one side's writes. A
  // document that already holds records of its own gets them written here.
  const bool shared = !holds_records(doc);
  // Merge failure is only logged: the person is still written, and the seeded flag is set just
  // below if the merge did not bring it.
  if (shared) {
    Document genesis = home_genesis();
    if (auto st = doc.merge(genesis); !st.ok())
      base::log::error("chat", "cannot write the home workspace: {}", st.error());
  }
  // A "seeded" of another type written earlier may outrank the shared one.
  if (!is_seeded(doc)) put_bool(doc, kRoot, key::kSeeded, true);
  // The person is written by this document's own actor after the merge, so each device adds its
  // own record to the shared people list.
  write_person(doc, PersonSeed{person_id, name, initials, 0, PersonStatus::Online});
  // Without the genesis the places are written by the local actor, so they will not merge with
  // another device's home.
  if (!shared) write_home_places(doc);
}

void seed_demo(WorkspaceDoc& wdoc) {
  Document& doc = wdoc.doc();
  // Nothing is written when the document was seeded already, and the demo never uses the shared
  // genesis.
  if (!claim_seed(doc)) return;
  for (const PersonSeed& p : kDemoPersons) write_person(doc, p);
  write_places(doc, kDemoWorkspaces, kDemoCategories, kDemoChannels);
  struct Presence {
    std::string_view user;
    bool talking, muted, audio_only;
  };
  // The three users join the voice channel "c_huddle" one after another; the third call-state flag
  // is false for all of them.
  for (const Presence& p :
       {Presence{"u_tessa", true, false, false}, Presence{"u_jonah", false, true, false},
        Presence{"u_kit", false, false, true}}) {
    join_call(doc, "c_huddle", p.user);
    set_call_state(doc, "c_huddle", p.user, p.talking, p.muted, false, p.audio_only);
  }
  // Messages are written last, through the WorkspaceDoc wrapper rather than the raw document.
  write_demo_messages(wdoc);
}

bool upsert_local_person(Document& doc, std::string_view id, std::string_view name,
                         std::string_view initials, std::int64_t color_idx, PersonStatus status) {
  auto existing = get_map(doc, kRoot, key::kUsers);
  // Creating the users map or the person map counts as a write even when every field matches
  // afterwards.
  bool wrote = !existing || !get_map(doc, *existing, id);
  auto users = ensure_map(doc, kRoot, key::kUsers);
  // Answers false when the users map cannot be made, even though `wrote` may be true.
  if (!users) return false;
  auto map = ensure_map(doc, *users, id);
  if (!map) return wrote;
  // Each field is compared before writing; any differing field makes the answer true.
  wrote |= put_str_if_changed(doc, *map, key::kName, name);
  wrote |= put_str_if_changed(doc, *map, key::kInitials, initials);
  wrote |= put_int_if_changed(doc, *map, key::kColorIdx, color_idx);
  wrote |= put_str_if_changed(doc, *map, key::kStatus, person_status_text(status));
  return wrote;
}

bool has_person(const Document& doc, std::string_view id) {
  auto users = get_map(doc, kRoot, key::kUsers);
  // True only when the users section exists and holds a map under this id.
  return users && get_map(doc, *users, id).has_value();
}

}  // namespace chat::doc
