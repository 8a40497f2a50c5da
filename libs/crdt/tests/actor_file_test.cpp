// The actor record beside a document file: opening only reads it, the first
// commit marks the actor in use, and only a session that committed writes it
// again at its clean close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "crdt/document.hpp"
#include "test_util.hpp"

namespace crdt {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;
using testing::write_all;
const ObjId kRoot = ObjId::root();

fs::path actor_path(const fs::path& doc) {
  auto p = doc;
  p += ".actor";
  return p;
}

// The record is replaced by a rename when written: its inode tells.
ino_t inode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

TEST(CrdtActorFile, OpeningOnlyReadsTheRecord) {
  TempDir dir;
  const auto p = dir / "doc.vesk";
  ActorId actor;
  {
    auto d = Document::open(p).value();
    EXPECT_FALSE(fs::exists(actor_path(p))) << "nothing is claimed before a change";
    ASSERT_TRUE(d.put(kRoot, "k", std::string("v")).ok());
    d.commit();
    EXPECT_TRUE(fs::exists(actor_path(p))) << "the first commit marks the actor in use";
    actor = d.actor();
  }
  const ino_t closed = inode(actor_path(p));
  const auto bytes = read_all(actor_path(p));
  ASSERT_NE(closed, 0u);
  for (int session = 0; session < 3; ++session) {
    auto d = Document::open(p).value();
    EXPECT_EQ(d.actor(), actor) << session;
    EXPECT_EQ(d.get(kRoot, "k")->str() ? *d.get(kRoot, "k")->str() : "", "v");
  }
  EXPECT_EQ(inode(actor_path(p)), closed) << "sessions that wrote nothing rewrote the record";
  EXPECT_EQ(read_all(actor_path(p)), bytes);

  // A session that commits writes it (in use, then closed) and keeps the actor.
  {
    auto d = Document::open(p).value();
    ASSERT_TRUE(d.put(kRoot, "k", std::string("w")).ok());
    d.commit();
    EXPECT_NE(inode(actor_path(p)), closed);
    EXPECT_NE(read_all(actor_path(p)), bytes);
  }
  auto d = Document::open(p).value();
  EXPECT_EQ(d.actor(), actor);
  EXPECT_EQ(*d.get(kRoot, "k")->str(), "w");
}

// A session that made no change before it died leaves the actor with the
// next one; a session whose change was lost in a crash (never reached the
// disk, though a peer may have seen it) does not: the next one must not
// make a different change under the lost change's number.
TEST(CrdtActorFile, ACrashAfterTheFirstCommitTakesAFreshActor) {
  TempDir dir;
  const auto p = dir / "doc.vesk";
  ActorId actor;
  {
    auto d = Document::open(p).value();
    ASSERT_TRUE(d.put(kRoot, "k", std::int64_t{1}).ok());
    d.commit();
    actor = d.actor();
  }
  auto crash = [&](bool commit) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto d = Document::open(p);
      if (!d.ok() || d->actor() != actor) ::_exit(3);
      if (commit) {
        (void)d->put(kRoot, "lost", true);
        d->commit();
      }
      ::_exit(0);  // no destructor: as good as a crash
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  };
  crash(false);
  EXPECT_EQ(Document::open(p).value().actor(), actor) << "nothing was made: the actor is kept";

  const auto before = read_all(p);
  crash(true);
  write_all(p, before);  // the change never reached the disk
  auto d = Document::open(p).value();
  EXPECT_FALSE(d.get(kRoot, "lost").has_value());
  EXPECT_NE(d.actor(), actor) << "the lost change's actor was handed on";
}

}  // namespace
}  // namespace crdt
