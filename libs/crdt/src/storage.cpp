#include "storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/log.hpp"
#include "bytes.hpp"

namespace crdt::detail {
namespace {

constexpr char kMagic[8] = {'V', 'E', 'S', 'K', 'C', 'R', 'D', 'T'};
// A single record larger than this is taken as corruption of its length.
constexpr std::uint32_t kMaxRecord = 1u << 30;

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::uint32_t record_crc(std::uint8_t type, std::uint32_t len, std::span<const std::uint8_t> p) {
  Writer w;
  w.u8(type);
  w.u32le(len);
  return crc32(p, crc32(w.buf()));
}

bool read_file(int fd, std::vector<std::uint8_t>& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

enum class RecordStatus { Good, UnknownType, Bad };
struct RecordCheck {
  RecordStatus status = RecordStatus::Bad;
  std::uint32_t len = 0;
  std::string problem;
};

RecordCheck check_record(std::span<const std::uint8_t> image, std::size_t pos) {
  RecordCheck out;
  if (image.size() - pos < kRecordHeaderSize) {
    out.problem = "torn record header at the end";
    return out;
  }
  Reader r(image.subspan(pos, kRecordHeaderSize));
  const std::uint8_t type = r.u8();
  out.len = r.u32le();
  const std::uint32_t crc = r.u32le();
  if (out.len > kMaxRecord || out.len > image.size() - pos - kRecordHeaderSize) {
    out.problem = "torn record (shorter than its length)";
    return out;
  }
  if (record_crc(type, out.len, image.subspan(pos + kRecordHeaderSize, out.len)) != crc) {
    out.problem = type == kRecordChange || type == kRecordSnapshot
                      ? "record checksum mismatch"
                      : "unknown record type " + std::to_string(type);
    return out;
  }
  out.status = type == kRecordChange || type == kRecordSnapshot ? RecordStatus::Good
                                                                : RecordStatus::UnknownType;
  return out;
}

// Whether an intact record starts anywhere after the bad one at `bad`: then
// the damage is not a torn end and cutting there would lose good records.
bool intact_record_after(std::span<const std::uint8_t> image, std::size_t bad) {
  for (std::size_t at = bad + 1; at + kRecordHeaderSize <= image.size(); ++at) {
    if (image[at] != kRecordChange && image[at] != kRecordSnapshot) continue;
    if (check_record(image, at).status == RecordStatus::Good) return true;
  }
  return false;
}

}  // namespace

void fsync_dir(const std::filesystem::path& file) {
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

bool write_fd(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::uint8_t> file_header() {
  Writer w;
  w.raw(kMagic, sizeof kMagic);
  w.u32le(kFileFormatVersion);
  w.u32le(crc32(w.buf()));
  return w.take();
}

std::vector<std::uint8_t> encode_record(std::uint8_t type, std::span<const std::uint8_t> payload) {
  Writer w;
  w.u8(type);
  w.u32le(static_cast<std::uint32_t>(payload.size()));
  w.u32le(record_crc(type, static_cast<std::uint32_t>(payload.size()), payload));
  w.raw(payload.data(), payload.size());
  return w.take();
}

base::Result<ParsedFile> parse_file(std::span<const std::uint8_t> image) {
  if (image.size() < kHeaderSize) {
    if (image.size() >= sizeof kMagic && std::memcmp(image.data(), kMagic, sizeof kMagic) == 0)
      return base::make_error("document file is truncated inside its header");
    return base::make_error("not a document file (too short, no header)");
  }
  if (std::memcmp(image.data(), kMagic, sizeof kMagic) != 0)
    return base::make_error("not a document file (wrong magic bytes)");
  Reader h(image.subspan(8, 8));
  const std::uint32_t version = h.u32le();
  const std::uint32_t crc = h.u32le();
  if (crc != crc32(image.first(12))) return base::make_error("document file header is corrupt");
  if (version != kFileFormatVersion)
    return base::make_error("document file has format version " + std::to_string(version) +
                            ", this program reads version " + std::to_string(kFileFormatVersion));
  ParsedFile out;
  std::size_t pos = kHeaderSize;
  while (pos < image.size()) {
    const auto rec = check_record(image, pos);
    if (rec.status == RecordStatus::Good) {
      auto payload = image.subspan(pos + kRecordHeaderSize, rec.len);
      out.records.push_back(Record{image[pos], {payload.begin(), payload.end()}});
      pos += kRecordHeaderSize + rec.len;
      continue;
    }
    const std::string where = " at byte " + std::to_string(pos);
    if (rec.status == RecordStatus::UnknownType) {
      // Intact, but of a kind a newer program writes: cutting it loses data.
      out.middle_problem = "a record of unknown type " + std::to_string(image[pos]) + where;
      break;
    }
    if (intact_record_after(image, pos)) {
      out.middle_problem = rec.problem + where + ", with intact records after it";
      break;
    }
    out.tail_problem = rec.problem;
    break;
  }
  out.good_size = pos;
  return out;
}

namespace {

// A copy of a damaged file beside it, under a name not yet taken.
std::filesystem::path keep_copy(const std::filesystem::path& path,
                                std::span<const std::uint8_t> image) {
  for (int n = 1; n < 1000; ++n) {
    auto copy = path;
    copy += ".damaged-" + std::to_string(n);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {};
    const bool ok = write_fd(fd, image) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      ::unlink(copy.c_str());
      return {};
    }
    fsync_dir(copy);
    return copy;
  }
  return {};
}

// Puts the complete file `tmp` at `path` unless something is there already.
// A hard link never replaces anything; file systems without hard links
// (vfat, exFAT, some FUSE) get an exclusive rename instead.
bool place_new_file(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  if (::link(tmp.c_str(), path.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // No exclusive rename either: the small race with another creator is
  // harmless, as both put a complete empty document there.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

// Made aside and put into place whole, so the path never names a file
// without a complete header, and a racing creator is not overwritten.
base::Status Storage::create_file(const std::filesystem::path& path, OpenReport& report) {
  std::string tmpl = path.string() + ".new-XXXXXX";
  const int t = ::mkstemp(tmpl.data());
  if (t < 0)
    return base::make_error(errno_text(("cannot create a file beside " + path.string()).c_str()));
  const std::filesystem::path tmp = tmpl;
  ::fchmod(t, 0644);
  const auto header = file_header();
  const bool ok = write_fd(t, header) && ::fsync(t) == 0;
  const int err = errno;
  ::close(t);
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = err;
    return base::make_error(errno_text(("cannot write " + tmp.string()).c_str()));
  }
  if (place_new_file(tmp, path)) report.created = true;
  ::unlink(tmp.c_str());
  fsync_dir(path);
  return {};
}

base::Result<std::unique_ptr<Storage>> Storage::open(const std::filesystem::path& path,
                                                     const OpenOptions& options,
                                                     std::vector<Record>& records,
                                                     OpenReport& report) {
  std::unique_ptr<Storage> s(new Storage());
  s->path_ = path;
  s->options_ = options;
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && attempt < 8) {
      VESK_TRY_STATUS(create_file(path, report));
      continue;
    }
    if (fd < 0) return base::make_error(errno_text(("cannot open " + path.string()).c_str()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return base::make_error("document file " + path.string() +
                              " is already open (by this or another process)");
    }
    // A compaction elsewhere may have renamed a new file over the one we
    // opened between open and lock; then the lock guards a dead file.
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0 || a.st_ino != b.st_ino) {
      ::close(fd);
      if (attempt < 8) continue;
      return base::make_error("document file " + path.string() + " keeps changing under us");
    }
    s->fd_ = fd;
    break;
  }
  std::vector<std::uint8_t> image;
  if (!read_file(s->fd_, image)) return base::make_error(errno_text("cannot read document file"));
  auto parsed = parse_file(image);
  if (!parsed.ok()) return base::make_error(path.string() + ": " + parsed.error());
  if (!parsed->middle_problem.empty()) {
    // Left exactly as it is; the copy is for whoever repairs it.
    const auto copy = keep_copy(path, image);
    return base::make_error(path.string() + " is damaged (" + parsed->middle_problem +
                            ") and was not opened; it is left as it is" +
                            (copy.empty() ? std::string(" (no copy could be made)")
                                          : ", and a copy is kept at " + copy.string()));
  }
  if (parsed->good_size < image.size()) {
    report.dropped_bytes = image.size() - parsed->good_size;
    report.dropped_reason = parsed->tail_problem;
    base::log::warn("crdt", "{}: cutting {} bytes at the end ({})", path.string(),
                    report.dropped_bytes, parsed->tail_problem);
    if (::ftruncate(s->fd_, static_cast<off_t>(parsed->good_size)) != 0 || ::fsync(s->fd_) != 0)
      return base::make_error(errno_text("cannot cut the damaged end of the document file"));
  }
  s->file_size_ = parsed->good_size;
  s->synced_size_ = parsed->good_size;
  for (auto& r : parsed->records) {
    const std::uint64_t size = kRecordHeaderSize + r.payload.size();
    if (r.type == kRecordSnapshot) {
      s->snapshot_bytes_ = size;
      s->log_bytes_ = 0;
      s->log_records_ = 0;
    } else {
      s->log_bytes_ += size;
      ++s->log_records_;
    }
  }
  report.log_changes = s->log_records_;
  records = std::move(parsed->records);
  return s;
}

Storage::~Storage() {
  {
    std::unique_lock lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void Storage::fail(std::string problem) {
  if (error_.empty()) base::log::error("crdt", "{}: {}", path_.string(), problem);
  error_ = std::move(problem);
  if (retry_ms_ == 0) retry_ms_ = 1000;
}

bool Storage::write_unsaved() {
  if (unsaved_.empty()) return true;
  if (!write_fd(fd_, unsaved_)) {
    fail(errno_text("cannot write to the document file"));
    // Cut a partial record so that the file keeps a clean end.
    if (::ftruncate(fd_, static_cast<off_t>(file_size_)) != 0)
      base::log::error("crdt", "{}: cannot cut a partial record", path_.string());
    return false;
  }
  file_size_ += unsaved_.size();
  log_bytes_ += unsaved_.size();
  log_records_ += unsaved_records_;
  unsynced_.insert(unsynced_.end(), unsaved_.begin(), unsaved_.end());
  if (compacting_) {
    carry_.insert(carry_.end(), unsaved_.begin(), unsaved_.end());
    carry_records_ += unsaved_records_;
  }
  in_file_ += unsaved_records_;
  unsaved_.clear();
  unsaved_records_ = 0;
  return true;
}

bool Storage::append_change(std::span<const std::uint8_t> change) {
  const auto rec = encode_record(kRecordChange, change);
  bool stored;
  {
    std::unique_lock lock(mu_);
    unsaved_.insert(unsaved_.end(), rec.begin(), rec.end());
    ++unsaved_records_;
    ++accepted_;
    // While syncs fail, a write to the page cache is no promise either.
    stored = write_unsaved() && error_.empty();
    start_thread();
  }
  wake_.notify_all();
  return stored;
}

base::Status Storage::flush() {
  std::unique_lock lock(mu_);
  if (!write_unsaved()) return base::make_error(error_);
  const std::uint64_t target = accepted_;
  const std::uint64_t failures = sync_failures_;
  ++flush_waiters_;
  start_thread();
  wake_.notify_all();
  // A compaction under way finishes first, so the file is settled afterwards.
  synced_cv_.wait(lock, [&] {
    return (synced_ >= target && !compacting_) || sync_failures_ != failures || stop_;
  });
  --flush_waiters_;
  if (synced_ < target) return base::make_error(error_.empty() ? "document is closing" : error_);
  return {};
}

StorageHealth Storage::health() const {
  std::unique_lock lock(mu_);
  StorageHealth h;
  h.ok = error_.empty();
  h.problem = error_;
  h.unsaved_changes = static_cast<std::size_t>(unsaved_records_);
  h.failed_compactions = failed_compactions_;
  return h;
}

// Opening replays the log change by change, while the snapshot's changes
// cost nothing until the history is needed: the log is kept to a sixteenth
// of the snapshot's changes (or the floor), so an open replays little, and
// since each compaction comes after the document grew by that share, their
// total cost stays proportional to the document's. Large changes that make a
// log outweigh its snapshot trigger one too.
bool Storage::should_compact() const {
  constexpr std::uint64_t kLogShare = 16;
  std::unique_lock lock(mu_);
  if (compacting_ || !error_.empty()) return false;
  // After a failure, not again before the log has doubled.
  if (log_records_ <= compact_after_records_ || log_bytes_ <= compact_after_bytes_) return false;
  const bool by_count =
      log_records_ > std::max(options_.compact_min_log_changes, snapshot_changes_ / kLogShare);
  const bool by_bytes = log_bytes_ > options_.compact_min_log_bytes && log_bytes_ > snapshot_bytes_;
  return by_count || by_bytes;
}

void Storage::set_snapshot_changes(std::uint64_t changes) {
  std::unique_lock lock(mu_);
  snapshot_changes_ = changes;
}

void Storage::compact(std::function<std::vector<std::uint8_t>()> make, std::uint64_t changes) {
  {
    std::unique_lock lock(mu_);
    if (compacting_) return;
    compacting_ = true;
    carry_.clear();
    carry_records_ = 0;
    pending_snapshot_ = std::move(make);
    pending_changes_ = changes;
    start_thread();
  }
  wake_.notify_all();
}

// Started by the first write: a document that is only read costs no thread.
void Storage::start_thread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void Storage::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Closing while the disk refuses: the last flush has told the owner.
    if (stop_ && !error_.empty() && !pending_snapshot_) break;
    const bool retrying = !unsaved_.empty();
    auto work = [&] { return stop_ || in_file_ > synced_ || pending_snapshot_; };
    if (retrying) {
      // Back off while the disk keeps refusing; a commit or flush retries at once.
      wake_.wait_for(lock, std::chrono::milliseconds(retry_ms_),
                     [&] { return work() || flush_waiters_ > 0; });
      if (!unsaved_.empty() && !write_unsaved()) retry_ms_ = std::min(retry_ms_ * 2, 30'000u);
    } else {
      wake_.wait(lock, [&] { return work() || !unsaved_.empty(); });
    }
    if (pending_snapshot_) {
      do_compact(lock);
      continue;
    }
    if (in_file_ > synced_) {
      sync_once(lock);
      continue;
    }
    if (stop_) break;
  }
}

// Gathers the commits of one interval into one fdatasync.
void Storage::sync_once(std::unique_lock<std::mutex>& lock) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.flush_interval_ms);
  wake_.wait_until(lock, deadline, [&] { return stop_ || flush_waiters_ > 0; });
  if (pending_snapshot_) return;  // the compaction writes and syncs a new file first
  const std::uint64_t target = in_file_;
  const std::uint64_t size = file_size_;
  const int fd = fd_;
  lock.unlock();
  const int rc = ::fdatasync(fd);
  const int err = errno;
  lock.lock();
  if (rc == 0) {
    unsynced_.erase(unsynced_.begin(),
                    unsynced_.begin() + static_cast<std::ptrdiff_t>(size - synced_size_));
    synced_size_ = size;
    synced_ = std::max(synced_, target);
    if (unsaved_.empty()) error_.clear(), retry_ms_ = 0;
  } else {
    // After a failed sync the kernel may have dropped the pages it could not
    // write: what was written since the last good sync is written again.
    errno = err;
    fail(errno_text("cannot sync the document file"));
    ++sync_failures_;
    std::vector<std::uint8_t> again = std::move(unsynced_);
    again.insert(again.end(), unsaved_.begin(), unsaved_.end());
    unsaved_ = std::move(again);
    unsaved_records_ += in_file_ - synced_;
    log_bytes_ -= std::min(log_bytes_, file_size_ - synced_size_);
    log_records_ -= std::min(log_records_, in_file_ - synced_);
    in_file_ = synced_;
    file_size_ = synced_size_;
    unsynced_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(file_size_)) != 0)
      base::log::error("crdt", "{}: cannot cut unsynced records", path_.string());
  }
  synced_cv_.notify_all();
}

void Storage::do_compact(std::unique_lock<std::mutex>& lock) {
  auto make = std::move(pending_snapshot_);
  pending_snapshot_ = nullptr;
  lock.unlock();
  const auto snapshot = make();
  auto tmp = path_;
  tmp += ".compact";
  // Nothing made (the snapshot could not be packed): the file stays.
  int t = snapshot.empty()
              ? (errno = ENOMEM, -1)
              : ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  bool ok = t >= 0;
  const auto rec = encode_record(kRecordSnapshot, snapshot);
  ok = ok && ::flock(t, LOCK_EX | LOCK_NB) == 0;
  ok = ok && write_fd(t, file_header()) && write_fd(t, rec) && ::fdatasync(t) == 0;
  lock.lock();
  if (ok) ok = write_fd(t, carry_) && ::rename(tmp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    base::log::warn("crdt", "{}: compaction failed: {}", path_.string(), std::strerror(errno));
    if (t >= 0) ::close(t), ::unlink(tmp.c_str());
    compacting_ = false;
    carry_.clear();
    // Not again before the log has doubled: each attempt encodes the whole
    // state on the committing thread.
    ++failed_compactions_;
    compact_after_bytes_ = log_bytes_ * 2;
    compact_after_records_ = log_records_ * 2;
    synced_cv_.notify_all();
    return;
  }
  const int old = fd_;
  fd_ = t;
  snapshot_bytes_ = rec.size();
  snapshot_changes_ = pending_changes_;
  log_bytes_ = carry_.size();
  log_records_ = carry_records_;
  synced_size_ = kHeaderSize + rec.size();
  file_size_ = synced_size_ + carry_.size();
  unsynced_ = std::move(carry_);
  carry_.clear();
  // Records carried over are on the disk only in the old file.
  synced_ = std::min(synced_, in_file_ - std::min(in_file_, carry_records_));
  compact_after_bytes_ = 0;
  compact_after_records_ = 0;
  compacting_ = false;
  lock.unlock();
  ::close(old);
  fsync_dir(path_);
  lock.lock();
  synced_cv_.notify_all();
}

}  // namespace crdt::detail
