/*
 * Loads this device's 32-byte signing seed from a file, or creates one from a fresh random seed,
 * and derives the matching public key with libsodium. load_or_create_device_key starts libsodium
 * first. It reads the key when anything exists at the path and creates one only when the path is
 * absent; any other lstat error is reported instead.
 */
#include "vesk_sync/device_key.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vesk_sync {

namespace {

std::string errno_text() {
  return std::strerror(errno);
}

// Loops until every byte is written and retries on EINTR; a write that returns zero is taken as an
// error rather than looping forever.
base::Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::make_error(errno_text());
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

base::Result<DeviceKey> read_key(const std::filesystem::path& file) {
  // O_NOFOLLOW refuses a symbolic link at the path itself.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::make_error("cannot read " + file.string() + ": " + errno_text());
  struct stat st {};
  DeviceKey key;
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = errno_text();
  } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.seed.size())) {
    problem = "it is not a device key (expected exactly 32 bytes)";
  } else if ((st.st_mode & 077) != 0) {
    problem = "others may read it; make it private with chmod 600";
  } else {
    std::size_t got = 0;
    while (got < key.seed.size()) {
      const ssize_t n = ::read(fd, key.seed.data() + got, key.seed.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read of zero before all 32 bytes arrive means the file was shorter than fstat said.
        problem = n < 0 ? errno_text() : "it ended early";
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!problem.empty()) return base::make_error("cannot use " + file.string() + ": " + problem);
  key.public_key = public_key_of(key.seed);
  return key;
}

base::Result<DeviceKey> create_key(const std::filesystem::path& file) {
  DeviceKey key;
  // The seed comes from libsodium's random source, and the public key is derived before anything
  // is written.
  randombytes_buf(key.seed.data(), key.seed.size());
  key.public_key = public_key_of(key.seed);
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec)
    return base::make_error("cannot create " + file.parent_path().string() + ": " + ec.message());
  // The seed goes to a sibling .tmp file, is synced, then is renamed over the final name, so the
  // key file is either absent or complete.
  const std::filesystem::path tmp = file.string() + ".tmp";
  // Mode 0600 at creation lets read_key's permission check accept the file later.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::make_error("cannot write " + tmp.string() + ": " + errno_text());
  auto written = write_all(fd, key.seed.data(), key.seed.size());
  if (written.ok() && ::fsync(fd) != 0) written = base::make_error(errno_text());
  ::close(fd);
  if (written.ok() && ::rename(tmp.c_str(), file.c_str()) != 0)
    written = base::make_error(errno_text());
  if (!written.ok()) {
    ::unlink(tmp.c_str());
    return base::make_error("cannot write " + file.string() + ": " + written.error());
  }
  // The rename must survive a crash too, or the next start makes another key.
  if (const int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return key;
}

}  // namespace

quic::PublicKey public_key_of(const std::array<std::uint8_t, 32>& seed) {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  // Only the public half is kept; the expanded secret key is wiped from the stack.
  sodium_memzero(sk.data(), sk.size());
  quic::PublicKey key;
  std::memcpy(key.bytes.data(), pk.data(), key.bytes.size());
  return key;
}

base::Result<DeviceKey> load_or_create_device_key(const std::filesystem::path& file) {
  if (sodium_init() < 0) return base::make_error("the crypto library failed to start");
  struct stat st {};
  // lstat rather than stat: a dangling symlink still counts as present and goes to read_key, which
  // refuses it, rather than a new key being created through it.
  if (::lstat(file.c_str(), &st) == 0) return read_key(file);
  if (errno != ENOENT)
    return base::make_error("cannot read " + file.string() + ": " + errno_text());
  return create_key(file);
}

}  // namespace vesk_sync
