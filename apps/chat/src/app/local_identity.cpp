/*
 * Builds the local user's identity: a user id, a display name, initials and a colour index. The
 * user id comes from the machine identity's public key when there is one. Otherwise it is a peer
 * id kept in a file in the data directory, created on first use with a fresh random UUID and
 * written so that a crash cannot leave it empty. Failing that it is a hash of login@host, and it
 * is random only when both of those are empty. The display name comes from the machine identity's
 * name, or else from the login variables, and the initials and colour are derived from the name
 * and the id.
 */
#include "app/local_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/config.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "vesk_ui/avatar.hpp"

namespace chat {
namespace {

// USER wins even when it is set but empty: the empty value is returned and USERNAME is not tried.
std::string login_name(const Environment& env) {
  if (auto u = env.var("USER")) return *u;
  if (auto u = env.var("USERNAME")) return *u;
  return {};
}

// An empty HOSTNAME falls through to the hostname file. An unreadable file yields an empty string,
// and a read file is trimmed of its trailing newline.
std::string host_name(const Environment& env) {
  if (auto h = env.var("HOSTNAME"); h && !h->empty()) return *h;
  std::ifstream in(env.hostname_file);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return base::trim(ss.str());
}

// Written aside, synced and renamed over `file`, then the folder synced: a
// crash at any moment leaves the old content or the new, never an empty or
// partial file (an emptied id would make the user's history someone else's).
bool write_durably(const std::filesystem::path& file, const std::string& content) {
  // mkstemp fills in the X's in place. The temporary file sits beside `file`, so the rename stays
  // within one filesystem.
  std::string tmp = file.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  bool ok = true;
  // Loops over partial writes and retries on EINTR. A zero-byte write counts as failure, so the
  // loop cannot spin forever.
  for (std::size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the name never points at content that has not
  // reached the disk.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is removed and the existing file is left as it was.
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. If the folder cannot be opened, that step
  // is skipped and the write still counts as done.
  if (const int d = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return true;
}

// A missing, empty or whitespace-only file is treated as absent and replaced by a new id. nullopt
// means there is no data directory, or it could not be created, or the write failed, so the caller
// falls back to machine_name_id.
std::optional<std::string> stored_peer_id(const Environment& env) {
  auto dir = data_directory(env);
  if (!dir) return std::nullopt;
  const auto file = *dir / kPeerIdFile;
  {
    std::ifstream in(file);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      std::string id = base::trim(ss.str());
      if (!id.empty()) return id;
    }
  }
  std::string id = "u_" + base::Uuid::v4().hyphenated();
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::nullopt;
  if (!write_durably(file, id + "\n")) return std::nullopt;
  return id;
}

// Gives the same id on every run for the same login and host. A result of "@" means both were
// empty, and then the id is random and differs on each run.
std::string machine_name_id(const Environment& env) {
  const std::string joined = login_name(env) + "@" + host_name(env);
  if (joined == "@") return "u_" + base::Uuid::v4().hyphenated();
  const std::uint64_t h = base::fnv1a64(joined);
  std::uint8_t bytes[8];
  // Most significant byte first, so the id is "u_" followed by 16 hex digits of the hash.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(h >> (56 - 8 * i));
  return "u_" + base::to_hex(bytes, 8);
}

}  // namespace

// Unlike login_name, a blank USER is skipped in favour of USERNAME. The name is split on '.', '_',
// '-' and space, and the parts are joined by single spaces. For example "first.last-x" becomes
// "first last x". Letter case is kept, and nothing usable gives "You".
std::string environment_name(const Environment& env) {
  std::string raw;
  if (auto u = env.var("USER"); u && !base::trim(*u).empty()) {
    raw = base::trim(*u);
  } else if (auto n = env.var("USERNAME"); n && !base::trim(*n).empty()) {
    raw = base::trim(*n);
  }
  std::string out;
  std::string part;
  // Empty parts are dropped, so runs of separators such as "a__b" give "a b" rather than double
  // spaces.
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out += ' ';
    out += part;
    part.clear();
  };
  for (char c : raw) {
    if (c == '.' || c == '_' || c == '-' || c == ' ') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return out.empty() ? "You" : out;
}

// Keeps the hash's low three bits, so the index is 0 to 7 and a given id always gets the same
// colour.
std::int64_t color_index_for(std::string_view user_id) {
  return static_cast<std::int64_t>(base::fnv1a64(user_id) & 7u);
}

std::string initials_or_default(std::string_view display_name) {
  std::string i = vesk_ui::Avatar::initials_for_name(display_name);
  // "Y" matches the "You" fallback name.
  return i.empty() ? "Y" : i;
}

LocalIdentity load_local_identity(const Environment& env,
                                  const std::optional<runtime_identity::Identity>& machine) {
  LocalIdentity id;
  if (machine) {
    // Uses the first 8 bytes of the public key, giving the same "u_" plus 16 hex digits shape as
    // machine_name_id. public_key must hold at least 8 bytes.
    id.user_id = "u_" + base::to_hex(machine->public_key.data(), 8);
    id.display_name = base::trim(machine->name);
    if (id.display_name.empty()) id.display_name = environment_name(env);
  } else if (auto stored = stored_peer_id(env)) {
    id.user_id = *stored;
    id.display_name = environment_name(env);
  } else {
    id.user_id = machine_name_id(env);
    id.display_name = environment_name(env);
  }
  // Derived after the branch, so every path gets initials and a colour.
  id.initials = initials_or_default(id.display_name);
  id.color_idx = color_index_for(id.user_id);
  return id;
}

LocalIdentity load_local_identity(const Environment& env) {
  return load_local_identity(env, runtime_identity::unix::load());
}

}  // namespace chat
