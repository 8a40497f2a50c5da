/*
 * Routes every blob call to one process-wide store held in g_store, and keeps the set of
 * references replication is fetching. Each call copies the shared pointer under g_mutex and then
 * works outside the lock. A slow store therefore never blocks set_store, and a store swapped out
 * mid-call stays alive through the caller's copy.
 */
#include "strata/blobstore.hpp"

#include <mutex>
#include <set>
#include <string>

namespace strata::blobstore {
namespace {

std::mutex g_mutex;
std::shared_ptr<BlobStore> g_store;
// The transparent comparator lets find and contains take a string_view without building a string
// first.
std::set<std::string, std::less<>> g_fetching;  // under g_mutex

base::Error no_store() {
  return base::make_error("no blob store is installed");
}

}  // namespace

void set_store(std::shared_ptr<BlobStore> store) {
  std::lock_guard lock(g_mutex);
  g_store = std::move(store);
}

std::shared_ptr<BlobStore> store() {
  std::lock_guard lock(g_mutex);
  return g_store;
}

std::optional<Bytes> get(std::string_view ref) {
  auto s = store();
  // Without a store, get answers absent and has answers false, not an error.
  return s ? s->get(ref) : std::nullopt;
}

base::Result<std::string> put(ByteView bytes) {
  auto s = store();
  if (!s) return no_store();
  return s->put(bytes);
}

base::Result<std::string> put_checked(std::string_view expected_ref, ByteView bytes) {
  auto s = store();
  if (!s) return no_store();
  return s->put_checked(expected_ref, bytes);
}

base::Result<std::size_t> evict_unreferenced(const std::set<std::string>& keep) {
  auto s = store();
  if (!s) return no_store();
  return s->evict_unreferenced(keep);
}

bool has(std::string_view ref) {
  auto s = store();
  return s && s->has(ref);
}

BlobState state(std::string_view ref) {
  // Presence beats a fetching mark. has() takes and releases g_mutex itself, so it must run before
  // the lock below, or it would deadlock.
  if (has(ref)) return BlobState::Present;
  std::lock_guard lock(g_mutex);
  return g_fetching.contains(ref) ? BlobState::Fetching : BlobState::Unavailable;
}

void set_fetching(std::string_view ref, bool fetching) {
  std::lock_guard lock(g_mutex);
  // Both branches are idempotent: unmarking an unmarked reference or marking one twice changes
  // nothing.
  if (!fetching) {
    if (auto it = g_fetching.find(ref); it != g_fetching.end()) g_fetching.erase(it);
  } else if (!g_fetching.contains(ref)) {
    g_fetching.emplace(ref);
  }
}

}  // namespace strata::blobstore
