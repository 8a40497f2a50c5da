#pragma once
// The inside of crdt::Document, shared by its source files: the object
// store, the change history and the pending transaction.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "change.hpp"
#include "crdt/document.hpp"
#include "op_columns.hpp"
#include "sequence.hpp"
#include "storage.hpp"

// zstd's compression context, kept behind a pointer.
struct ZSTD_CCtx_s;

namespace crdt::detail {

// One stretch of the history, packed on its own (history_blocks.cpp), so
// that a compaction packs only what is new and carries older stretches over
// byte for byte. `packed` is the compressed body; the rest is its frame.
struct HistoryBlock {
  std::uint64_t n_changes = 0;
  std::uint64_t body_size = 0;  // unpacked
  // Changes of earlier blocks that changes of this one depend on.
  std::vector<ChangeHash> ext;
  // (actor in the body's table, changes it made before this block), for
  // each author that had made some.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bases;
  std::shared_ptr<const std::vector<std::uint8_t>> owner;  // holds `packed`
  std::span<const std::uint8_t> packed;
  // A history of version 2 written against its own saved state (packed, and
  // its length), which may name inserts as far as their elements went then:
  // read against that state only, and packed again before it is carried.
  std::span<const std::uint8_t> own_state;
  std::uint64_t own_state_len = 0;
};
// A block count no body can hold: the body's own count is taken as it is.
inline constexpr std::uint64_t kAnyCount = ~std::uint64_t{0};

// The whole history as blocks, oldest first; never changed once made, so the
// document and a compaction thread share it.
struct PackedHistory {
  std::vector<HistoryBlock> blocks;
  std::uint64_t n_changes = 0;
};

// What a snapshot is made of, taken on the document's thread (the state and
// the changes not yet packed) and packed on another (thread-safe).
struct SnapshotJob {
  std::vector<std::uint8_t> state;
  std::vector<std::size_t> state_breaks;         // see Document::Impl::state_body
  std::shared_ptr<const PackedHistory> carried;  // may be null
  std::vector<std::vector<std::uint8_t>> fresh;  // after `carried`, in order
  std::vector<ChangeHash> fresh_hashes;
};
struct PackedSnapshot {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<const PackedHistory> history;
};
// `live`, on the document's thread, is the document the job was taken from:
// its state is the job's, and need not be loaded again.
// `runs`: its texts' spans, taken as the job's state was written.
class HeldRuns;
PackedSnapshot pack_snapshot(const SnapshotJob& job, const Document::Impl* live = nullptr,
                             HeldRuns* runs = nullptr);
inline constexpr char kSnapMagic[8] = {'V', 'E', 'S', 'K', 'S', 'N', 'A', 'P'};
inline constexpr std::uint32_t kSnapVersion = 3;  // the state, then the history in blocks
// Parses the blocks of a version 3 history, checking every frame and leaving
// the bodies packed (pointing into `owner`); refuses bodies that would unpack
// to more than `max_body` bytes together with the `counted` ones before them.
base::Status read_block_frames(std::span<const std::uint8_t> bytes,
                               std::shared_ptr<const std::vector<std::uint8_t>> owner,
                               std::uint64_t counted, std::uint64_t max_body, PackedHistory& out);

// Where a compaction thread leaves the blocks it made, for the document to
// carry from then on.
struct PackedSlot {
  std::mutex mu;
  std::shared_ptr<const PackedHistory> done;
};

class HeldState;
// The body of one block: `changes` (canonical bytes, each after its
// dependencies) in columns. Fills the frame's counts, ext and bases. Text
// inserts that `state` (the state saved beside the block) holds are written
// by their width or their kind alone; `breaks` gets where the body changes
// what it holds.
std::vector<std::uint8_t> history_body(std::span<const std::vector<std::uint8_t>> changes,
                                       std::span<const ChangeHash> hashes, HistoryBlock& frame,
                                       HeldState& state, std::vector<std::size_t>* breaks);
// Decodes a block body change by change, in order, handing each with its
// canonical bytes and hash to `take`; held inserts are taken from `state`.
using TakeChange =
    std::function<base::Status(Change&&, std::vector<std::uint8_t>&&, const ChangeHash&)>;
base::Status decode_history(std::span<const std::uint8_t> body, const HistoryBlock& frame,
                            HeldState& state, const TakeChange& take);
// What a body compress() packs holds: its settings follow.
enum class BodyKind { State, History };
// Tests: the compressor fails, as it does when memory runs out.
inline std::atomic<bool> fail_packing{false};  // read on the storage thread
// The compressor of both the state and the history (snapshot.cpp): zstd, with
// a block of its own from each of `breaks` on. One serves every body of a
// save, so that its tables are made once. Unpacking refuses anything that
// does not come to exactly `size` bytes; unpack() reads xz too.
class Compressor {
 public:
  Compressor();
  std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& body,
                                     const std::vector<std::size_t>& breaks, BodyKind kind);

 private:
  std::unique_ptr<ZSTD_CCtx_s, std::size_t (*)(ZSTD_CCtx_s*)> ctx_;
};
bool unpack(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out,
            std::uint64_t size);
bool unpack_fast(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out,
                 std::uint64_t size);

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
  std::u32string chars;  // text content arena
  // Text: whether the arena holds deleted elements' characters too (false
  // only after loading a state that kept just the visible ones).
  bool tombstone_chars = true;
  std::vector<Value> values;                          // list content arena
  std::unordered_map<OpId, std::vector<Entry>> sets;  // list elements overwritten by set
  bool cached = false;  // the state cache holds its bytes as they are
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

// The state as last loaded or saved, and where each object's bytes are in it.
// Opening a large document checks its whole state but builds an object only
// when it is first found: a workspace of a million objects opens in the time
// it takes to read its bytes, and the views ask for the few they show. A
// save copies the bytes of every object that has not changed since (built or
// not: its ids use the document's actor indices, which loading keeps equal
// to the state's) and encodes only the others, so that a compaction of a
// large document costs what changed, not what it holds.
// A state of at most this many objects is built whole when loaded: checking
// an object costs about what building it does, so deferring only pays when
// most objects are never asked for, as in a workspace of many conversations.
// Tests lower it to take the deferred path with small documents.
inline std::atomic<std::size_t> build_all_up_to{1024};

struct StateCache {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // the unpacked state
  struct At {
    OpId id;
    std::uint32_t begin = 0, end = 0;  // the object's bytes, its id first
    ObjType type = ObjType::Map;
    bool built = false;  // in `objects`
    bool stale = false;  // changed since: its bytes here are not its own
  };
  std::vector<At> at;          // by id
  At* find(OpId id) {
    auto it = std::lower_bound(at.begin(), at.end(), id,
                               [](const At& a, OpId b) { return a.id < b; });
    return it != at.end() && it->id == id ? &*it : nullptr;
  }
  std::vector<OpId> added;     // objects made since, not in `at`
  std::vector<std::size_t> marks;  // where the bytes change what they hold (see state_body)
  std::size_t unbuilt = 0;
  // Some text keeps only its visible characters (a state of an older
  // writer): what restores the rest needs every text built.
  bool lacks_tombstones = false;
};

// A document loaded from its saved state keeps its history packed until
// something needs it. Until then this is what stands in for it: enough to
// take local commits and changes that build on the newest ones.
struct LazyHistory {
  // The snapshot as loaded: save() while unchanged. Loaded blocks point into it.
  std::shared_ptr<const std::vector<std::uint8_t>> saved;
  std::shared_ptr<const PackedHistory> blocks;  // the packed history
  // The packed state in `saved` and its unpacked size: the history takes
  // what the state holds from it when read.
  std::span<const std::uint8_t> state;
  std::uint64_t state_len = 0;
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
  // Mutable because finding an object of a loaded state that nothing has
  // asked for yet builds it (see StateCache); the document lives on one thread.
  mutable std::unordered_map<OpId, detail::Object> objects;
  mutable std::unique_ptr<detail::StateCache> cache;
  const detail::Object* find(ObjId id) const {
    auto it = objects.find(id);
    if (it != objects.end()) return &it->second;
    return cache && cache->unbuilt > 0 ? build_unread(id) : nullptr;
  }
  detail::Object* find(ObjId id) {
    return const_cast<detail::Object*>(std::as_const(*this).find(id));
  }
  // Builds the object `id` of the loaded state (state.cpp); null when the
  // state has no such object.
  const detail::Object* build_unread(OpId id) const;
  // Builds every object still unread: for the few paths that walk them all.
  void build_all_unread();
  // `o` (of id `id`) changes: its bytes in the cache are no longer its own.
  void uncache(OpId id, detail::Object& o);
  // Whether the document has objects other than the root.
  bool has_objects() const { return objects.size() > 1 || (cache && cache->unbuilt > 0); }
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
  // `breaks`, when given, gets where the body changes what it holds; `runs`
  // the spans of each text it encodes, for the history packed against this
  // state. Takes the bytes of unchanged objects from `cache`, and makes it
  // the cache of what it returns.
  std::vector<std::uint8_t> state_body(std::vector<std::size_t>* breaks = nullptr,
                                       detail::HeldRuns* runs = nullptr);
  // The first packed->n_changes changes of the history (loaded blocks, then
  // `later`; or `changes`) as blocks, carried into the next snapshot.
  std::shared_ptr<const detail::PackedHistory> packed;
  std::shared_ptr<detail::PackedSlot> packed_slot = std::make_shared<detail::PackedSlot>();
  // Takes the blocks a finished compaction made.
  void adopt_packed();
  // The state and the changes since `packed`: needs no history read.
  detail::SnapshotJob snapshot_job(detail::HeldRuns* runs = nullptr);
  // Hands a snapshot to the storage thread when its log has grown enough.
  void maybe_compact();
  std::vector<std::uint8_t> save();
};

namespace detail {
// The state that a history block's held text inserts are taken from when it
// is read, and checked against when it is written: the document's own, or a
// saved one, unpacked and loaded the first time it is needed.
class HeldState {
 public:
  HeldState() = default;  // none: the history holds everything
  // `runs`: the spans of its texts, when a save took them (held_index.hpp).
  explicit HeldState(const Document::Impl& live, HeldRuns* runs = nullptr)
      : live_(&live), runs_(runs) {}
  // `bytes` packed (`size` unpacked), or the body itself when `packed` is false.
  HeldState(std::span<const std::uint8_t> bytes, std::uint64_t size, bool packed = true)
      : bytes_(bytes), size_(size), packed_(packed), present_(true) {}
  const Document::Impl* get();
  HeldRuns* runs() const { return runs_; }

 private:
  const Document::Impl* live_ = nullptr;
  HeldRuns* runs_ = nullptr;
  std::span<const std::uint8_t> bytes_;
  std::uint64_t size_ = 0;
  bool packed_ = true, present_ = false;
  std::unique_ptr<Document::Impl> loaded_;
};
}  // namespace detail

// state.cpp
// The origins and characters of the elements [first, first + width) of text
// object `obj`, inserted by one op, as `impl`'s state holds them; false when
// it does not hold them all, or they cannot have come from one insert. With
// detail::kWholeInsert, as far as the elements from `first` continue one
// another.
bool insert_from_state(const Document::Impl& impl, detail::OpId obj, detail::OpId first,
                       std::uint64_t width, detail::OpId& left, detail::OpId& right,
                       std::u32string& text);
// With `keep` (holding `body`), objects other than the root are built when
// first found (see UnreadObjects).
base::Status load_state(Document::Impl& impl, std::span<const std::uint8_t> body,
                        detail::LazyHistory& lazy,
                        std::shared_ptr<const std::vector<std::uint8_t>> keep = nullptr);
// A state that kept only visible text, loaded and then joined by its whole
// history: takes back from the history what its deleted elements held, so
// that the next save stores each text once.
void restore_tombstone_chars(Document::Impl& impl);

// snapshot.cpp
// `owner`, when given, holds `bytes` and is kept instead of a copy.
base::Status load_snapshot(Document::Impl& impl, std::span<const std::uint8_t> bytes,
                           std::uint64_t max_body = detail::kMaxSnapshotBody,
                           std::shared_ptr<const std::vector<std::uint8_t>> owner = nullptr);

}  // namespace crdt
