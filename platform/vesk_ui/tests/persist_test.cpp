/*
 * Tests document persistence against a private folder for each test. The fixture points
 * XDG_DATA_HOME and HOME inside that folder and restores them afterwards, so default_path and open
 * resolve there. default_path is checked for its order of XDG, then HOME, and for ids that could
 * leave the folder. When the crdt engine header is present, open_migrating is checked for four
 * things: keeping data across opens, carrying the default document into a new file once, retrying
 * a carry-over cut short, and its error texts and in-memory mode. Without the header, only the
 * refusal to open is checked.
 */
#include "vesk_ui/persist.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#if __has_include("crdt/document.hpp")
#include "crdt/document.hpp"
// Enables the engine tests below; when the header is absent, HAVE_CRDT stays undefined and #if
// treats it as 0.
#define HAVE_CRDT 1
#endif

namespace {

namespace fs = std::filesystem;
using vesk_ui::persist::OpenOptions;

// Points XDG_DATA_HOME and HOME at a fresh folder for one test.
class PersistEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep this folder apart from other runs and tests; remove_all
    // clears anything left over from an earlier run.
    root_ = fs::temp_directory_path() /
            ("vesk_ui_persist_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The old values are saved before they are overwritten, so TearDown can put them back.
    save("XDG_DATA_HOME", xdg_);
    save("HOME", home_);
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_DATA_HOME", xdg_);
    restore("HOME", home_);
    fs::remove_all(root_);
  }
  static void save(const char* name, std::optional<std::string>& slot) {
    // An unset variable leaves the slot empty, and restore turns that into unsetenv.
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  fs::path root_;
  // Each slot is empty when its variable was unset at SetUp.
  std::optional<std::string> xdg_, home_;
};

TEST_F(PersistEnv, DefaultPathFollowsXdgThenHomeAndStaysInside) {
  using vesk_ui::persist::default_path;
  EXPECT_EQ(default_path("org.example.app"),
            root_ / "xdg" / "vesk_ui" / "org.example.app" / "document.vdoc");
  // Ids that could leave the folder are replaced.
  for (const char* bad : {"", ".", "..", "../../etc", "a/b"}) {
    // Every bad id, including the empty string, falls back to the folder name app.
    EXPECT_EQ(default_path(bad), root_ / "xdg" / "vesk_ui" / "app" / "document.vdoc") << bad;
  }
  ::setenv("XDG_DATA_HOME", "relative/dir",
           1);  // not absolute: ignored, as XDG base directories require
  // Because XDG_DATA_HOME is relative, the path is built from HOME plus .local/share.
  EXPECT_EQ(default_path("x"), root_ / "home" / ".local/share" / "vesk_ui" / "x" / "document.vdoc");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With neither variable set there is no default location, and the path comes back empty.
  EXPECT_TRUE(default_path("x").empty());
}

#if HAVE_CRDT

// Reads the string stored at key in the root object; a missing key or a non-string value gives an
// empty string.
std::string read_key(crdt::Document& doc, const char* key) {
  auto v = doc.get(crdt::ObjId::root(), key);
  return v && v->str() ? *v->str() : std::string();
}

TEST_F(PersistEnv, OpenMigratingKeepsDataAcrossOpens) {
  fs::path file = root_ / "data" / "workspace.vdoc";  // parent does not exist yet
  {
    auto doc = vesk_ui::persist::open_migrating("org.example.app", OpenOptions{}, file);
    ASSERT_TRUE(doc.ok()) << doc.error();
    ASSERT_TRUE((*doc)->put(crdt::ObjId::root(), "greeting", std::string("hello")).ok());
    (*doc)->commit();
    // The change is committed and flushed, and the block then ends the document, before the same
    // file is opened again.
    ASSERT_TRUE((*doc)->flush().ok());
  }
  auto again = vesk_ui::persist::open_migrating("org.example.app", OpenOptions{}, file);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read_key(**again, "greeting"), "hello");
}

TEST_F(PersistEnv, OpenMigratingCarriesOverTheDefaultDocumentOnce) {
  {
    auto old = vesk_ui::persist::open("org.example.app", OpenOptions{});
    ASSERT_TRUE(old.ok()) << old.error();
    ASSERT_TRUE((*old)->put(crdt::ObjId::root(), "legacy", std::string("kept")).ok());
    (*old)->commit();
    ASSERT_TRUE((*old)->flush().ok());
  }
  // The old document now sits at the default path, where open_migrating finds it when the new file
  // does not exist yet.
  ASSERT_TRUE(fs::exists(vesk_ui::persist::default_path("org.example.app")));
  fs::path file = root_ / "data" / "workspace.vdoc";
  {
    auto doc = vesk_ui::persist::open_migrating("org.example.app", OpenOptions{}, file);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(read_key(**doc, "legacy"), "kept");
    ASSERT_TRUE((*doc)->put(crdt::ObjId::root(), "legacy", std::string("edited")).ok());
    (*doc)->commit();
    ASSERT_TRUE((*doc)->flush().ok());
  }
  // The new file now exists: the old document is not merged in again.
  auto doc = vesk_ui::persist::open_migrating("org.example.app", OpenOptions{}, file);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(read_key(**doc, "legacy"), "edited");
  EXPECT_TRUE(fs::exists(vesk_ui::persist::default_path("org.example.app")));  // left in place
}

// A carry-over cut short (here: the old document is held open elsewhere) is
// tried again at the next open instead of being skipped because the new file
// exists by then.
TEST_F(PersistEnv, OpenMigratingRetriesAnUnfinishedCarryOver) {
  const auto old_path = vesk_ui::persist::default_path("org.example.app");
  fs::path file = root_ / "data" / "workspace.vdoc";
  {
    auto old = vesk_ui::persist::open("org.example.app", OpenOptions{});
    ASSERT_TRUE(old.ok()) << old.error();
    ASSERT_TRUE((*old)->put(crdt::ObjId::root(), "legacy", std::string("kept")).ok());
    (*old)->commit();
    ASSERT_TRUE((*old)->flush().ok());
    // Still open (and locked) while the new location is opened.
    auto doc = vesk_ui::persist::open_migrating("org.example.app", OpenOptions{}, file);
    ASSERT_TRUE(doc.ok()) << doc.error();
    // old still holds the old document, so the carry-over cannot run yet and the key is absent.
    EXPECT_EQ(read_key(**doc, "legacy"), "");
  }
  ASSERT_TRUE(fs::exists(old_path));
  auto doc = vesk_ui::persist::open_migrating("org.example.app", OpenOptions{}, file);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(read_key(**doc, "legacy"), "kept");
  // Once the carry-over completes, no .migrating file is left beside the new one.
  EXPECT_FALSE(fs::exists(root_ / "data" / "workspace.vdoc.migrating"));
}

TEST_F(PersistEnv, FailuresAreTextsAndMemoryNeedsNoFolder) {
  // A plain file stands where a folder is needed, so the parent of blocker/doc.vdoc cannot be
  // created.
  fs::path blocker = root_ / "file";
  {
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    std::fclose(f);
  }
  auto bad = vesk_ui::persist::open_migrating("x", OpenOptions{}, blocker / "doc.vdoc");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("cannot create the folder"), std::string::npos) << bad.error();

  // A file that is not a document is refused and left alone.
  fs::path junk = root_ / "junk.vdoc";
  {
    std::FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("not a document", f);
    std::fclose(f);
  }
  auto refused = vesk_ui::persist::open_migrating("x", OpenOptions{}, junk);
  ASSERT_FALSE(refused.ok());
  // rfind at position 0 checks that the error starts with this prefix; the file keeps its 14
  // bytes, the length of the text written to it.
  EXPECT_EQ(refused.error().rfind("cannot open " + junk.string() + ": ", 0), 0u);
  EXPECT_EQ(fs::file_size(junk), 14u);

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With no data folder at all, open still succeeds, and the document accepts writes.
  auto mem = vesk_ui::persist::open("x", OpenOptions{});
  ASSERT_TRUE(mem.ok());
  EXPECT_TRUE((*mem)->put(crdt::ObjId::root(), "k", std::string("v")).ok());
  OpenOptions in_memory;
  in_memory.in_memory = true;
  // in_memory keeps open_migrating off the disk even when it is given an explicit path.
  auto m2 = vesk_ui::persist::open_migrating("x", in_memory, root_ / "never.vdoc");
  ASSERT_TRUE(m2.ok());
  EXPECT_FALSE(fs::exists(root_ / "never.vdoc"));
  EXPECT_TRUE(vesk_ui::persist::available());
}

#else

TEST_F(PersistEnv, WithoutTheEngineOpeningSaysSo) {
  // Without the engine, available is false and open fails with a message that names the missing
  // engine.
  EXPECT_FALSE(vesk_ui::persist::available());
  auto r = vesk_ui::persist::open("x", OpenOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("no document engine"), std::string::npos);
}

#endif

}  // namespace
