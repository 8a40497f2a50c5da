/*
 * Tests how the chat picks its data and attachment folders, whether it may use the network, the
 * display name it builds from login variables, and how load_local_identity chooses a user id. Each
 * test builds a FakeMachine, which holds a private temporary folder and a map of environment
 * variables. Its env() turns these into an Environment whose var callback reads the map and whose
 * hostname file lies in that folder. The identity tests go through the sources in turn: a machine
 * identity, a stored peer-id file, a hash of user and host when the data folder cannot be created,
 * and a fresh random id when nothing is known.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "app/config.hpp"
#include "app/local_identity.hpp"
#include "base/random.hpp"

namespace chat {
namespace {

// Each instance owns a folder made by mkdtemp and removes it, with all it holds, when destroyed,
// so no test sees another's files.
struct FakeMachine {
  // The transparent comparator lets find take the string_view that Environment::var receives
  // without building a std::string.
  std::map<std::string, std::string, std::less<>> vars;
  std::filesystem::path dir;

  FakeMachine() {
    char tmpl[] = "/tmp/vesk-config-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~FakeMachine() { std::filesystem::remove_all(dir); }

  Environment env() const {
    Environment e;
    // The lambda captures this and reads vars only when called, so the Environment must not
    // outlive its FakeMachine.
    e.var = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    e.hostname_file = dir / "hostname";
    return e;
  }
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the next load reads it.
  void hostname_file(const std::string& text) const { std::ofstream(dir / "hostname") << text; }
};

// Later sources win: nothing set gives no folder, HOME gives its .local/share path, XDG_DATA_HOME
// beats HOME, and VESK_CHAT_DATA beats both; the last check shows resolving a path never creates
// it.
TEST(DataDirectory, ResolutionOrder) {
  FakeMachine m;
  EXPECT_EQ(data_directory(m.env()), std::nullopt);
  m.vars["HOME"] = "/home/ada";
  EXPECT_EQ(data_directory(m.env()), std::filesystem::path("/home/ada/.local/share/vesk-chat"));
  m.vars["XDG_DATA_HOME"] = "/xdg";
  EXPECT_EQ(data_directory(m.env()), std::filesystem::path("/xdg/vesk-chat"));
  m.vars["VESK_CHAT_DATA"] = "/does/not/exist";
  EXPECT_EQ(data_directory(m.env()), std::filesystem::path("/does/not/exist"));
  EXPECT_EQ(workspace_document_path(m.env()),
            std::filesystem::path("/does/not/exist") / kWorkspaceDocumentFile);
  EXPECT_FALSE(std::filesystem::exists("/does/not/exist"));
}

TEST(Config, AttachmentDirectoryAndNetworking) {
  FakeMachine m;
  EXPECT_EQ(attachment_directory(m.env()), std::filesystem::path("/var/workspace"));
  m.vars["VESK_CHAT_ATTACH_DIR"] = "/srv/files";
  EXPECT_EQ(attachment_directory(m.env()), std::filesystem::path("/srv/files"));

  EXPECT_FALSE(networking_allowed(m.env()));
  m.vars["WAYLAND_DISPLAY"] = "wayland-0";
  EXPECT_TRUE(networking_allowed(m.env()));
  m.vars.erase("WAYLAND_DISPLAY");
  // With neither display variable set, networking is refused; either one set allows it, even with
  // an empty value.
  m.vars["DBUS_SESSION_BUS_ADDRESS"] = "";  // presence is what counts
  EXPECT_TRUE(networking_allowed(m.env()));
}

TEST(EnvironmentName, SplitsLoginParts) {
  // Dots, underscores, dashes and spaces become single spaces with the ends trimmed; a blank USER
  // falls through to USERNAME; nothing left gives "You"; non-ASCII letters are kept.
  const std::pair<std::map<std::string, std::string, std::less<>>, std::string> cases[] = {
      {{}, "You"},
      {{{"USER", "ada.lovelace"}}, "ada lovelace"},
      {{{"USER", "_grace--hopper_ x"}}, "grace hopper x"},
      {{{"USER", "  "}, {"USERNAME", "alan_turing"}}, "alan turing"},
      {{{"USER", "._-"}}, "You"},
      {{{"USERNAME", "zoë"}}, "zoë"},
  };
  for (const auto& [vars, want] : cases) {
    FakeMachine m;
    m.vars = vars;
    EXPECT_EQ(environment_name(m.env()), want);
  }
}

TEST(LocalIdentity, MachineIdentityWins) {
  FakeMachine m;
  m.vars["VESK_CHAT_DATA"] = (m.dir / "data").string();
  runtime_identity::Identity machine;
  // Key bytes run 0xa0 to 0xbf; the expected id below is "u_" plus the hex of the first eight, a0
  // through a7.
  for (int i = 0; i < 32; ++i) machine.public_key[i] = static_cast<std::uint8_t>(0xa0 + i);
  machine.name = "  Ada Lovelace\n";
  auto id = load_local_identity(m.env(), machine);
  EXPECT_EQ(id.user_id, "u_a0a1a2a3a4a5a6a7");
  EXPECT_EQ(id.display_name, "Ada Lovelace");
  EXPECT_EQ(id.initials, "AL");
  // The colour index is the low three bits of the id's FNV-1a hash, so it is always 0 to 7.
  EXPECT_EQ(id.color_idx, static_cast<std::int64_t>(base::fnv1a64(id.user_id) & 7));
  // With a machine identity no peer-id file is written.
  EXPECT_FALSE(std::filesystem::exists(m.dir / "data" / "peer-id"));

  // A blank machine name falls back to the name built from USER.
  machine.name = " ";
  m.vars["USER"] = "grace";
  EXPECT_EQ(load_local_identity(m.env(), machine).display_name, "grace");
}

TEST(LocalIdentity, PeerIdIsCreatedOnceThenReused) {
  FakeMachine m;
  m.vars["VESK_CHAT_DATA"] = (m.dir / "new" / "dir").string();
  m.vars["USER"] = "ada_l";
  // The data folder is two levels that do not exist yet; the second load returning the same id
  // shows they were created and the id stored.
  auto first = load_local_identity(m.env(), std::nullopt);
  EXPECT_TRUE(std::regex_match(
      first.user_id,
      std::regex("^u_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << first.user_id;
  EXPECT_EQ(first.display_name, "ada l");
  EXPECT_EQ(load_local_identity(m.env(), std::nullopt).user_id, first.user_id);

  // Surrounding whitespace in the stored file is trimmed.
  std::ofstream(m.dir / "new" / "dir" / "peer-id") << "  u_stored \n";
  EXPECT_EQ(load_local_identity(m.env(), std::nullopt).user_id, "u_stored");

  // An empty file yields a new stored id rather than an empty one.
  std::ofstream(m.dir / "new" / "dir" / "peer-id", std::ios::trunc) << "\n";
  // The new id is written aside and renamed into place, never into the old
  // file itself (truncated in place, a crash could leave it empty): a reader
  // of the old file still sees the old bytes.
  std::ifstream old_file(m.dir / "new" / "dir" / "peer-id");
  // old_file was opened before this call, so it still holds the empty file's bytes after the new
  // id is renamed over the path.
  auto renewed = load_local_identity(m.env(), std::nullopt);
  EXPECT_NE(renewed.user_id, "u_");
  EXPECT_EQ(load_local_identity(m.env(), std::nullopt).user_id, renewed.user_id);
  std::string old_content((std::istreambuf_iterator<char>(old_file)),
                          std::istreambuf_iterator<char>());
  EXPECT_EQ(old_content, "\n");
  // Only peer-id may remain in the folder after the renewal.
  for (auto& e : std::filesystem::directory_iterator(m.dir / "new" / "dir"))
    EXPECT_EQ(e.path().filename(), "peer-id") << "no scratch file is left";
}

TEST(LocalIdentity, MachineNameFallback) {
  FakeMachine m;
  // A data directory that cannot be created sends the identity to the
  // machine-name source.
  std::ofstream(m.dir / "file") << "x";
  // A path under a regular file can never be created, which forces the machine-name source.
  m.vars["VESK_CHAT_DATA"] = (m.dir / "file" / "sub").string();
  m.vars["USER"] = "ada.l-x";
  m.vars["HOSTNAME"] = "engine";
  auto id = load_local_identity(m.env(), std::nullopt);
  // The hash takes USER as written, before the name is split, joined to the host with '@'; the id
  // is "u_" and 16 hex digits, the same on every load.
  const std::uint64_t h = base::fnv1a64("ada.l-x@engine");
  char want[32];
  std::snprintf(want, sizeof want, "u_%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(id.user_id, want);
  EXPECT_EQ(id.display_name, "ada l x");
  EXPECT_EQ(load_local_identity(m.env(), std::nullopt).user_id, id.user_id);

  // Host name from the file when HOSTNAME is empty.
  m.vars["HOSTNAME"] = "";
  // Leading spaces and the newline in the file are trimmed, giving "box".
  m.hostname_file("  box\n");
  const std::uint64_t h2 = base::fnv1a64("ada.l-x@box");
  std::snprintf(want, sizeof want, "u_%016llx", static_cast<unsigned long long>(h2));
  EXPECT_EQ(load_local_identity(m.env(), std::nullopt).user_id, want);
}

TEST(LocalIdentity, NobodyAnywhereGetsFreshIdAndDefaults) {
  FakeMachine m;  // no USER, USERNAME, HOSTNAME, data dir; hostname file missing
  auto a = load_local_identity(m.env(), std::nullopt);
  auto b = load_local_identity(m.env(), std::nullopt);
  // With nowhere to store an id, each load draws a new one.
  EXPECT_NE(a.user_id, b.user_id);
  EXPECT_EQ(a.user_id.rfind("u_", 0), 0u);
  EXPECT_EQ(a.display_name, "You");
  EXPECT_EQ(a.initials, "Y");
}

}  // namespace
}  // namespace chat
