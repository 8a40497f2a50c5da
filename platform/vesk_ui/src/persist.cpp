/*
 * Opens the framework's document for an app, either in memory or in a file under the user's data
 * directory, and remembers the folder of the last file opened so that replication can find it.
 * default_path builds the location from XDG_DATA_HOME or HOME, and open falls back to memory when
 * neither is usable. open_migrating opens a caller-chosen path and, while a ".migrating" marker
 * sits beside it, merges the document from the default path into it. The marker is removed only
 * after the merged result is flushed. Builds without the document engine answer every open with an
 * error.
 */
#include "vesk_ui/persist.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/log.hpp"

#if VESK_UI_HAS_CRDT
#include "crdt/document.hpp"
#endif

namespace vesk_ui::persist {

namespace {

// An id is used as one directory name; anything that could climb out of the
// framework's directory is replaced.
std::string safe_dir_name(std::string_view app_id) {
  // Empty, ".", "..", any slash or backslash, or an embedded NUL fall back to the fixed name
  // "app". For example "../x" contains '/' and becomes "app", while "notes" is used as is.
  if (app_id.empty() || app_id == "." || app_id == ".." ||
      app_id.find_first_of("/\\") != std::string_view::npos ||
      app_id.find('\0') != std::string_view::npos) {
    return "app";
  }
  return std::string(app_id);
}

}  // namespace

namespace {
// The parent folder of the last file open_file succeeded with. It stays empty while only in-memory
// documents were opened, and ReplicationHook::start reads that as no replication.
std::filesystem::path g_opened_folder;
}  // namespace

std::filesystem::path opened_folder() {
  return g_opened_folder;
}

std::filesystem::path default_path(std::string_view app_id) {
  std::filesystem::path root;
  // A relative XDG_DATA_HOME is ignored, so a value such as "data" falls through to HOME.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') {
    root = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    root = std::filesystem::path(h) / ".local/share";
  } else {
    // An empty path means no location is known; open turns it into an in-memory document.
    return {};
  }
  // For example HOME=/home/u with id "notes" gives
  // /home/u/.local/share/vesk_ui/notes/document.vdoc.
  return root / "vesk_ui" / safe_dir_name(app_id) / "document.vdoc";
}

#if VESK_UI_HAS_CRDT

bool available() {
  return true;
}

namespace {

// Creates `file` and makes it durable, so that it survives a crash.
bool mark(const std::filesystem::path& file) {
  // There is no O_TRUNC, so an existing marker is kept; only its existence matters.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Only the file's fsync decides the result; the directory sync below is best effort.
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  auto dir = file.parent_path();
  if (dir.empty()) dir = ".";
  // Syncing the directory makes the new directory entry durable, not just the file's contents.
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return ok;
}

DocumentResult in_memory() {
  return DocumentPtr(std::make_shared<crdt::Document>());
}

DocumentResult open_file(const std::filesystem::path& path, const OpenOptions& options) {
  std::error_code ec;
  // A bare file name has no parent and needs no folder; creation errors land in ec and are
  // reported.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    return base::make_error("cannot create the folder " + path.parent_path().string() + ": " +
                            ec.message());
  }
  crdt::OpenOptions o;
  o.flush_interval_ms = options.flush_interval_ms;
  auto doc = crdt::Document::open(path, o);
  if (!doc.ok()) return base::make_error("cannot open " + path.string() + ": " + doc.error());
  const auto& report = doc->open_report();
  // Dropped bytes mean a damaged tail was cut on open; the document still opens, with a warning.
  if (report.dropped_bytes > 0) {
    base::log::warn("vesk_ui", "{}: cut {} damaged bytes from the end ({})", path.string(),
                    report.dropped_bytes, report.dropped_reason);
  }
  // This runs only after a successful open, so a failed open leaves the previously recorded folder
  // in place.
  g_opened_folder = std::filesystem::absolute(path, ec).parent_path();
  return DocumentPtr(std::make_shared<crdt::Document>(std::move(doc).value()));
}

}  // namespace

DocumentResult open(std::string_view app_id, const OpenOptions& options) {
  if (options.in_memory) return in_memory();
  auto path = default_path(app_id);
  if (path.empty()) {
    base::log::warn("vesk_ui",
                    "no data folder is known (HOME is not set); the document lives "
                    "in memory and is lost at exit");
    return in_memory();
  }
  return open_file(path, options);
}

DocumentResult open_migrating(std::string_view app_id, const OpenOptions& options,
                              const std::filesystem::path& path) {
  if (options.in_memory) return in_memory();
  std::error_code ec;
  // Stays beside the new file until the carry-over is complete, so that one
  // cut short (a crash, the old file busy or unreadable) is tried again.
  auto marker = path;
  marker += ".migrating";
  // fresh means the target did not exist before this call; unfinished means an earlier carry-over
  // left its marker.
  const bool fresh = !std::filesystem::exists(path, ec);
  const bool unfinished = std::filesystem::exists(marker, ec);
  auto old = default_path(app_id);
  bool migrate =
      (fresh || unfinished) && !old.empty() && old != path && std::filesystem::exists(old, ec);
  // The marker is written before opening creates the target, so a crash in between still leaves it
  // for the next start. An existing target without a marker is never merged again.
  if (migrate && fresh) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (!mark(marker))
      return base::make_error("cannot prepare carrying over " + old.string() + " into " +
                              path.string());
  }
  auto doc = VESK_TRY(open_file(path, options));
  if (migrate) {
    auto previous = crdt::Document::open(old);
    // Both failures only warn: the new document is still returned and the marker stays, so the
    // next start retries.
    if (!previous.ok()) {
      base::log::warn("vesk_ui", "could not carry over {} (tried again at the next start): {}",
                      old.string(), previous.error());
    } else if (auto merged = doc->merge(*previous); !merged.ok()) {
      base::log::warn("vesk_ui", "could not carry over {} (tried again at the next start): {}",
                      old.string(), merged.error());
    } else {
      VESK_TRY_STATUS(doc->flush());
      // The marker goes only after the merged state has been flushed.
      std::filesystem::remove(marker, ec);
      base::log::info("vesk_ui", "carried over the document from {}", old.string());
    }
  }
  return doc;
}

#else

bool available() {
  return false;
}

namespace {
base::Error missing() {
  return base::make_error("this build carries no document engine, so no document can be opened");
}
}  // namespace

DocumentResult open(std::string_view, const OpenOptions&) {
  return missing();
}
DocumentResult open_migrating(std::string_view, const OpenOptions&, const std::filesystem::path&) {
  return missing();
}

#endif

}  // namespace vesk_ui::persist
