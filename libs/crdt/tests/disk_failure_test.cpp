// When the disk says no: refused writes and syncs, a failing compaction and a
// file system without hard links. Nothing committed may be reported stored
// when it is not, and nothing may be dropped.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

#include "crdt/document.hpp"
#include "doc_impl.hpp"
#include "test_util.hpp"

namespace crdt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
const ObjId kRoot = ObjId::root();

// Runs `body` in a child process in which the given system calls fail with
// `err`, as a file system or a sick disk would make them; answers its exit
// code (or 128 + the signal that ended it).
int run_where_failing(std::vector<long> calls, int err, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);  // a child that loops forever fails the test instead of hanging it
    std::vector<sock_filter> f;
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long nr : calls) {
      f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
      f.push_back(BPF_STMT(BPF_RET | BPF_K,
                           SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(err) & 0xffff)));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A full disk (here: the file size limit) refuses the writes of two commits.
// They stay in the document, health says why, try_commit() and flush() fail,
// and once the disk takes writes again they are stored without loss.
TEST(CrdtDiskFailure, RefusedWritesAreKeptRetriedAndReported) {
  TempDir dir;
  const auto p = dir / "doc.vesk";
  {
    auto d = Document::open(p).value();
    ASSERT_TRUE(d.put(kRoot, "k0", true).ok());
    ASSERT_TRUE(d.try_commit().ok());
    ASSERT_TRUE(d.flush().ok());
    EXPECT_TRUE(d.storage_health().ok);
    const auto size = fs::file_size(p);

    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = size;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_TRUE(d.put(kRoot, "k1", true).ok());
    auto refused = d.try_commit();
    ASSERT_FALSE(refused.ok()) << "a change that is not stored is not reported stored";
    EXPECT_NE(refused.error().find("not saved"), std::string::npos) << refused.error();
    ASSERT_TRUE(d.put(kRoot, "k2", true).ok());
    EXPECT_TRUE(d.commit()) << "the change itself is made";
    const auto health = d.storage_health();
    EXPECT_FALSE(health.ok);
    EXPECT_NE(health.problem.find("cannot write"), std::string::npos) << health.problem;
    EXPECT_EQ(health.unsaved_changes, 2u);
    EXPECT_FALSE(d.flush().ok());
    EXPECT_EQ(d.get(kRoot, "k2")->boolean(), true);
    EXPECT_EQ(fs::file_size(p), size) << "no partial record is left behind";

    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_TRUE(d.flush().ok()) << "the kept changes are written once the disk takes them";
    EXPECT_TRUE(d.storage_health().ok);
    EXPECT_EQ(d.storage_health().unsaved_changes, 0u);
    ASSERT_TRUE(d.put(kRoot, "k3", true).ok());
    EXPECT_TRUE(d.try_commit().ok());
  }
  auto d = Document::open(p).value();
  for (const char* k : {"k0", "k1", "k2", "k3"}) EXPECT_EQ(d.get(kRoot, k)->boolean(), true) << k;
}

// A sync the disk fails (an I/O error, a quota at writeback) is not taken
// as success: the records written since the last good sync are unsaved again.
TEST(CrdtDiskFailure, FailedSyncIsReportedAndNotCountedAsStored) {
  TempDir dir;
  const auto p = dir / "doc.vesk";
  { (void)Document::open(p).value(); }
  const int code = run_where_failing({SYS_fdatasync, SYS_fsync}, EIO, [&] {
    auto d = Document::open(p);
    if (!d.ok()) return 2;
    (void)d->put(kRoot, "k", true);
    d->commit();
    if (d->flush().ok()) return 3;
    const auto h = d->storage_health();
    if (h.ok || h.problem.find("cannot sync") == std::string::npos) return 4;
    (void)d->put(kRoot, "j", true);
    if (d->try_commit().ok()) return 6;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Document::open(p).ok()) << "the file stays readable";
}

// vfat, exFAT and some FUSE file systems refuse hard links: creating a
// document there must still work (and end).
TEST(CrdtDiskFailure, NewDocumentOnAFileSystemWithoutHardLinks) {
  TempDir dir;
  const auto p = dir / "doc.vesk";
  const int code = run_where_failing({SYS_link, SYS_linkat}, EPERM, [&] {
    auto d = Document::open(p);
    if (!d.ok()) return 2;
    if (!d->open_report().created) return 3;
    (void)d->put(kRoot, "k", true);
    d->commit();
    return d->flush().ok() ? 0 : 4;
  });
  ASSERT_EQ(code, 0);
  auto d = Document::open(p).value();
  EXPECT_EQ(d.get(kRoot, "k")->boolean(), true);
  for (auto& e : fs::directory_iterator(dir / "."))
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}

// A compaction that fails (here its scratch name is taken by a folder) must
// not be retried on every commit: each attempt snapshots the whole document
// on the committing thread. It is retried as the log grows, and succeeds
// once the obstacle is gone. Both triggers back off: a log that outweighs
// its snapshot, and one that holds more changes than its share.
TEST(CrdtDiskFailure, FailedCompactionBacksOff) {
  struct Case {
    const char* trigger;
    std::uint64_t min_changes, min_bytes;
  };
  for (const Case& c : {Case{"bytes", 1u << 30, 1024}, Case{"changes", 16, 1u << 30}}) {
    TempDir dir;
    const auto p = dir / "doc.vesk";
    fs::create_directories(dir / "doc.vesk.compact");
    OpenOptions opts;
    opts.compact_min_log_changes = c.min_changes;
    opts.compact_min_log_bytes = c.min_bytes;
    auto d = Document::open(p, opts).value();
    auto t = d.put_object(kRoot, "t", ObjType::Text).value();
    for (int i = 0; i < 1500; ++i) {
      ASSERT_TRUE(d.splice_text(t, d.length(t), 0, "x").ok());
      d.commit(i);
      ASSERT_TRUE(d.flush().ok());  // lets each attempt finish before the next commit
    }
    const auto failed = d.storage_health().failed_compactions;
    EXPECT_GE(failed, 1u) << c.trigger;
    EXPECT_LE(failed, 12u) << c.trigger << ": attempts grow with the log's doubling, not commits";
    EXPECT_TRUE(d.storage_health().ok) << "the changes themselves are saved";
    fs::remove(dir / "doc.vesk.compact");
    for (int i = 0; i < 3000 && testing::read_all(p)[16] != 2; ++i) {
      ASSERT_TRUE(d.splice_text(t, d.length(t), 0, "y").ok());
      d.commit();
      ASSERT_TRUE(d.flush().ok());
    }
    EXPECT_EQ(testing::read_all(p)[16], 2) << c.trigger << ": compaction succeeds once it can";
  }
}

// A snapshot the compressor cannot pack (memory runs out) is not written: the
// compaction fails and backs off, the file keeps everything, a save says so
// by its empty answer, and the next compaction that can pack succeeds.
TEST(CrdtDiskFailure, SnapshotThatCannotBePackedLeavesTheFileAsItWas) {
  struct FailPacking {
    FailPacking() { detail::fail_packing = true; }
    ~FailPacking() { detail::fail_packing = false; }
  };
  TempDir dir;
  const auto p = dir / "doc.vesk";
  OpenOptions opts;
  opts.compact_min_log_changes = 16;
  opts.compact_min_log_bytes = 1u << 30;
  {
    auto d = Document::open(p, opts).value();
    auto t = d.put_object(kRoot, "t", ObjType::Text).value();
    FailPacking failing;
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(d.splice_text(t, d.length(t), 0, "x").ok());
      d.commit(i);
      ASSERT_TRUE(d.flush().ok());
    }
    EXPECT_GE(d.storage_health().failed_compactions, 1u);
    EXPECT_TRUE(d.storage_health().ok) << "the changes themselves are saved";
    EXPECT_TRUE(d.save().empty());
  }
  auto d = Document::open(p, opts);
  ASSERT_TRUE(d.ok()) << d.error();
  auto t = d->get(kRoot, "t")->object(ObjType::Text).value();
  EXPECT_EQ(d->text(t), std::string(200, 'x'));
  for (int i = 0; i < 3000 && testing::read_all(p)[16] != 2; ++i) {
    ASSERT_TRUE(d->splice_text(t, d->length(t), 0, "y").ok());
    d->commit();
    ASSERT_TRUE(d->flush().ok());
  }
  EXPECT_EQ(testing::read_all(p)[16], 2) << "compaction succeeds once it can pack";
  EXPECT_FALSE(d->save().empty());
}

}  // namespace
}  // namespace crdt
