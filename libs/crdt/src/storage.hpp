#pragma once
// The document file: a header, then checksummed records appended one by one.
//
//   header  "VESKCRDT" | u32 format version | u32 crc32 of the 12 bytes before
//   record  u8 type | u32 payload length | u32 crc32 of type, length, payload | payload
//           type 1: one change (its canonical encoding)
//           type 2: a snapshot of the whole document (Document::save bytes)
//
// All integers little-endian. A commit writes its record before returning; a
// background thread fdatasyncs in groups at most flush_interval_ms later and
// compacts (new file = header + snapshot + records that arrived meanwhile,
// fsync, rename, fsync of the directory) when the log has grown by a share of
// what the snapshot holds (see should_compact).

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "crdt/document.hpp"

namespace crdt::detail {

inline constexpr std::uint8_t kRecordChange = 1;
inline constexpr std::uint8_t kRecordSnapshot = 2;
inline constexpr std::uint32_t kFileFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kRecordHeaderSize = 9;

struct Record {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
};

// Parses a whole file image. Refuses a bad header. A torn or corrupt record
// with nothing intact after it is a torn tail (a write the crash cut short):
// good_size says where the good part ends. A bad record followed by intact
// ones, or an intact record of a kind this program does not know, is damage
// that cutting would turn into loss: middle_problem says what and where.
struct ParsedFile {
  std::vector<Record> records;
  std::size_t good_size = 0;
  std::string tail_problem;
  std::string middle_problem;
};
base::Result<ParsedFile> parse_file(std::span<const std::uint8_t> image);
std::vector<std::uint8_t> file_header();
// The whole of `bytes`, retrying short writes; false on an error (errno says).
bool write_fd(int fd, std::span<const std::uint8_t> bytes);
// Makes a rename or creation of `file` durable (best effort).
void fsync_dir(const std::filesystem::path& file);
std::vector<std::uint8_t> encode_record(std::uint8_t type, std::span<const std::uint8_t> payload);

class Storage {
 public:
  static base::Result<std::unique_ptr<Storage>> open(const std::filesystem::path& path,
                                                     const OpenOptions& options,
                                                     std::vector<Record>& records,
                                                     OpenReport& report);
  ~Storage();

  // Writes the record now (to the page cache); fsync follows in the background.
  // Answers false when it could not be written, or the disk is failing: it is
  // then kept in memory and written by a later retry, and health() says why.
  bool append_change(std::span<const std::uint8_t> change);
  // Writes what is waiting, then waits until everything appended so far is on
  // the disk. Answers the problem when that cannot be done now.
  base::Status flush();
  StorageHealth health() const;
  bool should_compact() const;
  // Replaces the file with the snapshot `make` produces (on the background
  // thread), which holds `changes` changes, plus what is appended from now on.
  void compact(std::function<std::vector<std::uint8_t>()> make, std::uint64_t changes);
  // How many changes the file's snapshot holds (known once it is loaded).
  void set_snapshot_changes(std::uint64_t changes);

 private:
  Storage() = default;
  static base::Status create_file(const std::filesystem::path& path, OpenReport& report);
  void run();
  void start_thread();  // with mu_ held
  void do_compact(std::unique_lock<std::mutex>& lock);
  // With mu_ held: writes the records kept after a failure; true when none
  // are left waiting.
  bool write_unsaved();
  void fail(std::string problem);  // with mu_ held
  void sync_once(std::unique_lock<std::mutex>& lock);

  std::filesystem::path path_;
  OpenOptions options_;
  int fd_ = -1;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable synced_cv_;
  // Records are counted in three stages: accepted (handed to us), in the
  // file (written, maybe only to the page cache) and synced (on the disk).
  std::uint64_t accepted_ = 0;
  std::uint64_t in_file_ = 0;
  std::uint64_t synced_ = 0;
  std::uint64_t file_size_ = 0;
  std::uint64_t synced_size_ = 0;       // the file's size at its last good sync
  std::vector<std::uint8_t> unsynced_;  // the file's bytes [synced_size_, file_size_)
  std::vector<std::uint8_t> unsaved_;   // accepted records not in the file
  std::uint64_t unsaved_records_ = 0;
  std::uint64_t log_bytes_ = 0;       // change records after the snapshot
  std::uint64_t log_records_ = 0;     // and how many
  std::uint64_t snapshot_bytes_ = 0;  // the snapshot record
  std::uint64_t snapshot_changes_ = 0;
  std::uint64_t pending_changes_ = 0;  // in the snapshot being made
  // A failed compaction waits until the log has grown this far.
  std::uint64_t compact_after_bytes_ = 0;
  std::uint64_t compact_after_records_ = 0;
  std::uint64_t failed_compactions_ = 0;
  std::uint64_t sync_failures_ = 0;
  std::string error_;  // the current problem; empty while all is well
  std::uint32_t retry_ms_ = 0;
  bool stop_ = false;
  bool compacting_ = false;
  int flush_waiters_ = 0;
  std::function<std::vector<std::uint8_t>()> pending_snapshot_;
  std::vector<std::uint8_t> carry_;  // records appended while a compaction runs
  std::uint64_t carry_records_ = 0;
  std::thread thread_;
};

}  // namespace crdt::detail
