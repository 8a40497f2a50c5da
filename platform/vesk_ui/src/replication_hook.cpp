/*
 * Starts replication of the opened document when the build, the environment and the document's
 * location allow it, and routes the public replication calls to the live hook. start checks
 * VESK_SYNC and requires a file-backed document via persist::opened_folder. It then loads or
 * creates the device key beside it, reads the device name and bind address, starts a replicator
 * and records the hook in a process-wide pointer. pump drives the replicator and compares the
 * document's revision with the last one seen. Builds without sync answer every call with an error
 * or null.
 */
#include "replication_hook.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/log.hpp"
#include "vesk_ui/persist.hpp"
#include "vesk_ui/replication.hpp"

#if VESK_UI_HAS_SYNC
#include "crdt/document.hpp"
#include "vesk_sync/device_key.hpp"
#include "vesk_sync/replicator.hpp"
#endif

namespace vesk_ui::detail {

namespace {
// Set by start and cleared by that same hook's destructor. The vesk_ui::replication functions read
// it and answer off() while it is null.
ReplicationHook* g_current = nullptr;

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  // An unset and an empty variable both give the fallback; for example VESK_SYNC="" counts as on.
  return v && *v ? std::string(v) : std::move(fallback);
}
}  // namespace

#if VESK_UI_HAS_SYNC

struct ReplicationHook::Impl {
  crdt::Document* doc = nullptr;
  std::unique_ptr<vesk_sync::Replicator> replicator;
  // The revision last reported by pump. It starts at the document's revision when start runs, so
  // the first pump reports no change from before replication.
  std::uint64_t seen_revision = 0;
};

std::unique_ptr<ReplicationHook> ReplicationHook::start(crdt::Document* doc,
                                                        std::function<void()> wake) {
  if (!doc) return nullptr;
  // Only the exact value "off" disables replication; any other value keeps it on.
  if (env_or("VESK_SYNC", "on") == "off") {
    base::log::info("vesk_ui", "replication is off (VESK_SYNC=off)");
    return nullptr;
  }
  const auto folder = persist::opened_folder();
  // Empty means no file was opened, since persist records the folder only after a successful file
  // open.
  if (folder.empty()) {
    base::log::info("vesk_ui", "replication is off: the document lives in memory only");
    return nullptr;
  }
  auto key = vesk_sync::load_or_create_device_key(folder / vesk_sync::kDeviceKeyFile);
  if (!key.ok()) {
    base::log::warn("vesk_ui", "replication is off: {}", key.error());
    return nullptr;
  }
  vesk_sync::ReplicatorOptions options;
  options.key = std::move(key).value();
  char host[256] = {};
  // The size passed is one less than the zeroed buffer, so the name stays NUL-terminated even when
  // cut short. On failure it is emptied and "device" is used.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  options.device_name = env_or("VESK_DEVICE_NAME", *host ? host : "device");
  if (const auto bind = env_or("VESK_SYNC_BIND", ""); !bind.empty()) {
    // Port 0 (any free port) is welcome here, though not in a peer's address.
    const bool any_port = bind.ends_with(":0");
    auto parsed =
        quic::parse_socket_address(any_port ? bind.substr(0, bind.size() - 1) + "1" : bind);
    if (parsed.ok() && any_port) parsed->port(0);
    if (!parsed.ok()) {
      base::log::warn("vesk_ui", "replication is off: VESK_SYNC_BIND: {}", parsed.error());
      return nullptr;
    }
    options.bind = *parsed;
  }
  options.wake = std::move(wake);
  auto replicator = vesk_sync::Replicator::start(*doc, std::move(options));
  if (!replicator.ok()) {
    base::log::warn("vesk_ui", "replication is off: {}", replicator.error());
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->doc = doc;
  impl->replicator = std::move(replicator).value();
  impl->seen_revision = doc->revision();
  std::unique_ptr<ReplicationHook> hook(new ReplicationHook(std::move(impl)));
  // A later start replaces the pointer; the replaced hook's destructor then leaves it alone.
  g_current = hook.get();
  return hook;
}

bool ReplicationHook::pump() {
  const bool more = impl_->replicator->pump();
  // The revision is read after pumping, so changes this pump applied count. Each call records it,
  // so a change is reported once: seen 7, revision now 9, returns true and stores 9; the next idle
  // call returns false.
  const auto revision = impl_->doc->revision();
  const bool changed = revision != impl_->seen_revision;
  impl_->seen_revision = revision;
  return more || changed;
}

base::Result<std::string> ReplicationHook::invite() {
  return impl_->replicator->invite();
}

base::Status ReplicationHook::join(std::string_view ticket) {
  return impl_->replicator->join(ticket);
}

base::Status ReplicationHook::begin_join(std::string_view ticket) {
  return impl_->replicator->begin_join(ticket);
}

std::optional<base::Status> ReplicationHook::join_outcome() {
  return impl_->replicator->join_outcome();
}

nlohmann::json ReplicationHook::status() const {
  const auto s = impl_->replicator->status();
  return nlohmann::json{{"key", s.key},
                        {"address", nlohmann::json::parse(s.address, nullptr, false)},
                        {"members", s.members},
                        {"connected", s.connected},
                        {"blobs_missing", s.blobs_missing},
                        {"blobs_fetched", s.blobs_fetched}};
}

#else

struct ReplicationHook::Impl {};

std::unique_ptr<ReplicationHook> ReplicationHook::start(crdt::Document*, std::function<void()>) {
  return nullptr;
}
bool ReplicationHook::pump() {
  return false;
}
base::Result<std::string> ReplicationHook::invite() {
  return base::make_error("this build does not replicate");
}
base::Status ReplicationHook::join(std::string_view) {
  return base::make_error("this build does not replicate");
}
base::Status ReplicationHook::begin_join(std::string_view) {
  return base::make_error("this build does not replicate");
}
std::optional<base::Status> ReplicationHook::join_outcome() {
  // This is an engaged error, not nullopt, so the outcome reads as settled, with an error.
  return base::make_error("this build does not replicate");
}
nlohmann::json ReplicationHook::status() const {
  // JSON null, not an object.
  return nullptr;
}

#endif

ReplicationHook* ReplicationHook::current() {
  return g_current;
}

}  // namespace vesk_ui::detail

namespace vesk_ui::replication {

namespace {
base::Error off() {
  return base::make_error("this program does not replicate its document (see its log for why)");
}
}  // namespace

base::Result<std::string> invite() {
  // The live hook is looked up at call time, so these calls work only between a successful start
  // and that hook's destruction.
  if (auto* hook = detail::ReplicationHook::current()) return hook->invite();
  return off();
}

base::Status begin_join(std::string_view ticket) {
  if (auto* hook = detail::ReplicationHook::current()) return hook->begin_join(ticket);
  return off();
}

std::optional<base::Status> join_outcome() {
  if (auto* hook = detail::ReplicationHook::current()) return hook->join_outcome();
  return off();
}

}  // namespace vesk_ui::replication

namespace vesk_ui::detail {

ReplicationHook::ReplicationHook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReplicationHook::~ReplicationHook() {
  // The check keeps the destruction of a replaced, older hook from clearing a newer one.
  if (g_current == this) g_current = nullptr;
}

}  // namespace vesk_ui::detail
