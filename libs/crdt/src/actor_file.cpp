/*
 * Reads, writes and removes the record of which actor this machine last wrote the document under.
 * Writing encodes the tag, a state byte, the actor, its change count and a hash of the machine
 * identity, then appends a CRC32 of those bytes. The record is replaced through a temporary file,
 * fsync and rename. Reading gives back a claim only when the CRC, the tag and the exact length
 * check out, the state is closed and the machine hash matches this machine.
 */
#include "actor_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/log.hpp"
#include "bytes.hpp"
#include "change.hpp"
#include "storage.hpp"

namespace crdt::detail {
namespace {

constexpr char kMagic[8] = {'V', 'E', 'S', 'K', 'A', 'C', 'T', 'R'};
constexpr std::uint8_t kInUse = 0;
constexpr std::uint8_t kClosed = 1;

std::filesystem::path actor_path(const std::filesystem::path& doc) {
  auto p = doc;
  p += ".actor";
  return p;
}

// Which machine this is: a copied folder must not make two machines write as
// one actor.
ChangeHash machine() {
  std::string id;
  // The first file with a non-empty first line wins; the host name is used only when neither file
  // gives one.
  for (const char* f : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(f);
    std::getline(in, id);
    if (!id.empty()) break;
  }
  if (id.empty()) {
    // Reading one byte short of the buffer into zeroed memory keeps a terminating zero even when
    // the name is truncated.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) id = host;
  }
  return hash_bytes(std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
}

}  // namespace

std::optional<ActorClaim> read_actor_file(const std::filesystem::path& doc) {
  std::ifstream in(actor_path(doc), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> b;
  char c;
  while (b.size() < 128 && in.get(c)) b.push_back(static_cast<std::uint8_t>(c));
  if (b.size() < 4) return std::nullopt;
  Reader r(b);
  // The last four bytes are the CRC over everything before them.
  auto body = r.take(b.size() - 4);
  if (crc32(body) != r.u32le()) return std::nullopt;
  Reader f(body);
  auto magic = f.take(8);
  if (!f.ok() || std::memcmp(magic.data(), kMagic, 8) != 0) return std::nullopt;
  const std::uint8_t state = f.u8();
  ActorClaim claim;
  claim.actor = f.array<16>();
  if (!f.ok()) return std::nullopt;
  claim.changes = f.uvar();
  auto m = f.take(32);
  // A record left in use means its session never closed cleanly, so no claim is given and the
  // caller takes a fresh actor.
  if (!f.ok() || !f.done() || state != kClosed) return std::nullopt;
  const auto here = machine();
  if (std::memcmp(m.data(), here.data(), 32) != 0) return std::nullopt;
  return claim;
}

bool write_actor_file(const std::filesystem::path& doc, const ActorClaim& claim, bool closed) {
  Writer w;
  w.raw(kMagic, sizeof kMagic);
  w.u8(closed ? kClosed : kInUse);
  w.raw(claim.actor.data(), claim.actor.size());
  w.uvar(claim.changes);
  const auto m = machine();
  w.raw(m.data(), m.size());
  w.u32le(crc32(w.buf()));
  const auto path = actor_path(doc);
  auto tmp = path;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The fsync comes before the rename, so the renamed record never appears without its content.
  const bool ok = write_fd(fd, w.buf()) && ::fsync(fd) == 0;
  ::close(fd);
  // On failure the temporary file goes and any earlier record stays as it was.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    base::log::warn("crdt", "{}: cannot record the actor: {}", path.string(), std::strerror(errno));
    return false;
  }
  fsync_dir(path);
  return true;
}

void remove_actor_file(const std::filesystem::path& doc) {
  const auto path = actor_path(doc);
  // A record that is already absent counts as removed, and the folder is still synced.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    base::log::warn("crdt", "{}: cannot take the actor back: {}", path.string(),
                    std::strerror(errno));
    return;
  }
  fsync_dir(path);
}

}  // namespace crdt::detail
