#pragma once
// The inside of crdt::Document, shared by its source files: the object
// store, the change history and the pending transaction.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "change.hpp"
#include "crdt/document.hpp"
#include "sequence.hpp"
#include "storage.hpp"

namespace crdt::detail {

// The two parts of a saved document before compression: the current state
// (what loading needs) and the change history (read only when asked for).
struct SnapshotParts {
  std::vector<std::uint8_t> state;
  std::vector<std::uint8_t> history;
};
// The compressed, self-describing form of a snapshot (thread-safe).
std::vector<std::uint8_t> pack_snapshot(const SnapshotParts& parts);
// The largest body a saved document may unpack to.
inline constexpr std::uint64_t kMaxSnapshotBody = 1ull << 31;

// Keyed with a secret chosen per process: peers choose actor ids (and can
// grind hashes), so an unkeyed hash would let them pile entries into one
// bucket.
std::size_t keyed_hash(const std::uint8_t* data, std::size_t n);

struct ActorHash {
  std::size_t operator()(const ActorId& a) const { return keyed_hash(a.data(), a.size()); }
};
struct HashHash {
  std::size_t operator()(const ChangeHash& a) const { return keyed_hash(a.data(), a.size()); }
};

// Live values of one map key or list element, winner first.
struct Entry {
  OpId id;
  Value value;
};

struct Object {
  ObjType type = ObjType::Map;
  std::map<std::string, std::vector<Entry>, std::less<>> map;
  std::unique_ptr<Sequence> seq;
  std::u32string chars;                               // text content arena
  std::vector<Value> values;                          // list content arena
  std::unordered_map<OpId, std::vector<Entry>> sets;  // list elements overwritten by set
};

struct ChangeRec {
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t end_op = 0;    // one past the last op counter
  std::uint64_t max_seen = 0;  // the greatest op counter in this change's history
  std::int64_t time = 0;
  std::vector<std::uint32_t> deps;  // change indices
  ChangeHash hash{};
  std::vector<std::uint8_t> bytes;  // canonical encoding
};

enum class ApplyResult { Applied, Duplicate, MissingDeps };

// A document loaded from its saved state keeps its history packed until
// something needs it. Until then this is what stands in for it: enough to
// take local commits and changes that build on the newest ones.
struct LazyHistory {
  std::vector<std::uint8_t> saved;  // the snapshot as loaded: save() while unchanged
  std::span<const std::uint8_t> packed() const {
    return {saved.data() + history_at, saved.size() - history_at};
  }
  std::size_t history_at = 0;           // where the packed history starts in `saved`
  std::size_t n_changes = 0;            // in the packed history
  std::vector<ChangeHash> saved_heads;  // sorted: the packed history's heads
  // Per document actor: changes made (packed and since), end of its last one.
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> last_end;
  // The packed history's heads and every change since, with the greatest op
  // counter in each one's history.
  std::unordered_map<ChangeHash, std::uint64_t, HashHash> known;
  // Changes recorded since, in order, recorded again once the history is read.
  struct Later {
    std::uint32_t actor = 0;
    std::uint64_t seq = 0, start_op = 0, end_op = 0;
    std::int64_t time = 0;
    std::vector<ChangeHash> deps;
    ChangeHash hash{};
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Later> later;
};

}  // namespace crdt::detail

namespace crdt {

struct Document::Impl {
  using OpId = detail::OpId;

  explicit Impl(ActorId self_actor);

  // ---- actors ----
  std::vector<ActorId> actors;
  std::unordered_map<ActorId, std::uint32_t, detail::ActorHash> actor_index;
  std::uint32_t self = 0;
  std::uint32_t intern(const ActorId& a);
  bool actor_less(std::uint32_t a, std::uint32_t b) const { return actors[a] < actors[b]; }
  bool op_greater(OpId a, OpId b) const {
    if (a.counter() != b.counter()) return a.counter() > b.counter();
    return actors[a.actor_index()] > actors[b.actor_index()];
  }

  // ---- state ----
  std::unordered_map<OpId, detail::Object> objects;
  const detail::Object* find(ObjId id) const {
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : &it->second;
  }
  // `announce`: counts as changed (not while a saved state is being loaded).
  detail::Object& create_object(OpId id, ObjType type, bool announce = true);
  Value element_value(const detail::Object& o, const detail::Run& r, std::uint32_t off) const;

  // ---- history ----
  // While set, `changes`, `by_hash`, `actor_changes` and `head_indices` are
  // empty and the history waits packed; `heads` and `max_op` stay current.
  std::unique_ptr<detail::LazyHistory> lazy;
  std::string history_error;  // why the packed history could not be read
  // Reads the packed history; false (and history_error) when it is corrupt.
  bool ensure_history();
  // Changes made by an actor, and the end of its last change's op counters.
  std::uint64_t change_count(std::uint32_t actor) const;
  std::uint64_t last_end_op(std::uint32_t actor) const;
  bool has_change(const ChangeHash& h) const;
  std::size_t total_changes() const;
  std::vector<detail::ChangeRec> changes;
  std::unordered_map<ChangeHash, std::uint32_t, detail::HashHash> by_hash;
  std::vector<std::vector<std::uint32_t>> actor_changes;  // per actor, by seq
  std::vector<std::uint32_t> head_indices;
  std::vector<ChangeHash> heads;  // sorted
  std::uint64_t max_op = 0;
  // Received changes that wait for their dependencies, each filed under the
  // one thing it waits for (a change hash, or an actor's next change), so
  // that a change arriving wakes only what waits for it.
  struct Parked {
    detail::Change change;
    std::vector<std::uint8_t> bytes;
  };
  std::unordered_map<ChangeHash, Parked, detail::HashHash> parked;
  std::unordered_map<ChangeHash, std::vector<ChangeHash>, detail::HashHash> waiting_for_hash;
  std::map<std::pair<ActorId, std::uint64_t>, std::vector<ChangeHash>> waiting_for_seq;
  std::deque<ChangeHash> parked_order;  // oldest first, for eviction
  std::vector<ChangeHash> ready;        // woken, to be retried by drain_waiting()
  std::size_t waiting_bytes = 0;

  // ---- pending transaction ----
  std::vector<detail::Op> pending;
  std::vector<OpId> pending_ids;

  // ---- events ----
  std::unordered_set<ObjId> changed;
  std::uint64_t revision = 0;
  std::function<bool(std::string_view, std::string_view)> watch;
  std::set<std::string, std::less<>> watched;

  // ---- storage ----
  std::unique_ptr<detail::Storage> storage;
  bool replaying = false;      // loading from the file: nothing to append
  bool last_stored = true;     // whether the file took the last recorded change
  std::filesystem::path path;  // the file, when opened from one

  // Commits, flushes and, when all reached the disk, hands the actor on.
  void close();
  // The actor file says "in use" from this session's first change on (see
  // actor_file.hpp): a session that writes nothing leaves it as it was read.
  bool actor_in_use = false;
  void mark_actor_in_use();
  OpenReport report;

  // Applies one op (doc-local ids) with the given id to the state.
  void apply_op(const detail::Op& op, OpId id);
  // Local write: allocates an id, applies, appends to the transaction.
  OpId local_op(detail::Op op);

  // Checks a change's ops (doc-local ids) against the state before any of
  // them is applied, so a refused change leaves nothing behind.
  base::Status validate(const detail::Change& c, std::uint32_t author) const;
  // Decoded change in, applied (or refused, or parked when deps are missing).
  // `known_hash`: the hash of `bytes` when the caller already computed it.
  base::Result<detail::ApplyResult> apply_change(detail::Change c, std::vector<std::uint8_t> bytes,
                                                 bool park_if_missing,
                                                 const ChangeHash* known_hash = nullptr);
  // Retries parked changes after something was applied.
  void drain_waiting();
  // Keeps a change whose dependencies have not arrived (bounded).
  base::Result<detail::ApplyResult> park(detail::Change c, std::vector<std::uint8_t> bytes,
                                         const ChangeHash& hash);
  // Queues what waits for this change (the hash, or the author's change `seq`).
  void wake_waiters(const ChangeHash& hash, const ActorId& author, std::uint64_t seq);
  // Drops actors interned for a change that was then refused.
  void forget_actors_from(std::size_t n);
  // Records a change whose ops are already in the state.
  void record_change(std::uint32_t actor, const detail::Change& c, std::vector<std::uint8_t> bytes,
                     const ChangeHash& hash);
  void record(detail::LazyHistory::Later l);
  std::optional<ChangeHash> commit(std::optional<std::int64_t> time);

  // Changes of which the peer (described by per-actor counts) lacks, in order.
  std::vector<std::uint32_t> changes_missing_from(
      const std::unordered_map<ActorId, std::uint64_t, detail::ActorHash>& have) const;
  std::unordered_map<ActorId, std::uint64_t, detail::ActorHash> version_vector() const;
  // Needs the history (see ensure_history).
  detail::SnapshotParts snapshot_parts() const;
  std::vector<std::uint8_t> state_body() const;
  std::vector<std::uint8_t> history_body() const;
  std::vector<std::uint8_t> save();
};

// snapshot.cpp
base::Status load_snapshot(Document::Impl& impl, std::span<const std::uint8_t> bytes,
                           std::uint64_t max_body = detail::kMaxSnapshotBody);

}  // namespace crdt
