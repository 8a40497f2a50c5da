// Applying operations and changes to the document state, local and remote.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "base/random.hpp"
#include "bytes.hpp"
#include "doc_impl.hpp"

namespace crdt {

using detail::Change;
using detail::ChangeRec;
using detail::Entry;
using detail::Object;
using detail::Op;
using detail::OpKind;

namespace {
// Bound on changes parked for missing dependencies, so a peer cannot make us
// hold an unbounded amount of memory.
constexpr std::size_t kMaxWaitingBytes = 16u << 20;
}  // namespace

// The key is drawn at random on the first call and kept for the process, so bucket placement
// differs from run to run and cannot be chosen from outside. The result is the first
// sizeof(size_t) bytes of the digest.
std::size_t detail::keyed_hash(const std::uint8_t* data, std::size_t n) {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    base::random_bytes(k.data(), k.size());
    return k;
  }();
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), data, n, key.data());
  std::size_t h;
  std::memcpy(&h, out.data(), sizeof h);
  return h;
}

Document::Impl::Impl(ActorId self_actor) {
  self = intern(self_actor);
  objects[ObjId::root()].type = ObjType::Map;
}

// Indices are handed out in order of first sight, and actors and actor_changes grow together.
// forget_actors_from relies on this, since it pops from the end of both.
std::uint32_t Document::Impl::intern(const ActorId& a) {
  auto [it, fresh] = actor_index.try_emplace(a, static_cast<std::uint32_t>(actors.size()));
  if (fresh) {
    actors.push_back(a);
    actor_changes.emplace_back();
  }
  return it->second;
}

// objects[id] makes the entry or reuses it. Only lists and text get a sequence, whose ties between
// concurrent inserts are broken by actor_less. With announce false the object is neither marked
// changed nor reported to the cache.
detail::Object& Document::Impl::create_object(OpId id, ObjType type, bool announce) {
  Object& o = objects[id];
  o.type = type;
  if (type != ObjType::Map)
    o.seq = std::make_unique<detail::Sequence>(
        [this](std::uint32_t a, std::uint32_t b) { return actor_less(a, b); });
  if (announce) changed.insert(id);
  if (announce && cache) {
    // An id the saved state already holds (a hostile state may name ids its
    // actors never made) is the object made now, written once.
    if (auto* a = cache->find(id)) {
      if (!a->built) a->built = true, --cache->unbuilt;
      a->stale = true;
    } else {
      cache->added.push_back(id);
    }
  }
  return o;
}

// A list element that has been set answers the front of its register, which is the winner.
// Otherwise it answers the value stored at the run's content offset plus the element's offset
// within the run.
Value Document::Impl::element_value(const Object& o, const detail::Run& r,
                                    std::uint32_t off) const {
  if (!o.sets.empty()) {
    auto it = o.sets.find(r.id_at(off));
    if (it != o.sets.end() && !it->second.empty()) return it->second.front().value;
  }
  return o.values[r.content + off];
}

namespace {

// Removes the replaced values, adds the new one and keeps the winner first.
template <typename Greater>
void update_register(std::vector<Entry>& entries, const std::vector<detail::OpId>& pred,
                     std::optional<Entry> added, Greater greater) {
  // The entries stay in descending op-id order, so the new entry goes before the first one it is
  // greater than. For example, adding (4,C) to [(5,B),(3,A)] gives [(5,B),(4,C),(3,A)].
  std::erase_if(entries, [&](const Entry& e) {
    return std::find(pred.begin(), pred.end(), e.id) != pred.end();
  });
  if (added) {
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return greater(added->id, e.id); });
    entries.insert(at, std::move(*added));
  }
}

// Rewrites every id in the ops (between change and document actor indices).
template <typename F>
void remap_ids(std::vector<Op>& ops, F map_id) {
  // Each callers' map_id leaves ids with counter 0 untouched, because such ids name no element or
  // the root.
  for (auto& op : ops) {
    op.obj = map_id(op.obj);
    op.ref = map_id(op.ref);
    op.right = map_id(op.right);
    for (auto& p : op.pred) p = map_id(p);
    for (auto& s : op.spans) s.start = map_id(s.start);
  }
}

// An op without values stands for the default Scalar.
Value scalar_value(const Op& op) {
  return Value(op.values.empty() ? Scalar{} : op.values[0]);
}

}  // namespace

// Every op bumps revision and marks its object changed, even one that turns out to change nothing.
// Watched strings are offered to watch before the object is looked up, so a put into a missing
// object is still seen.
void Document::Impl::apply_op(const Op& op, OpId id) {
  ++revision;
  if (watch && op.kind == OpKind::Put && !op.values.empty()) {
    const auto* s = std::get_if<std::string>(&op.values[0]);
    if (s && watch(op.key, *s) && !watched.contains(*s)) watched.insert(*s);
  }
  auto greater = [this](OpId a, OpId b) { return op_greater(a, b); };
  Object* found = find(op.obj);  // checked to exist before
  if (!found) return;
  Object& o = *found;
  if (o.cached) uncache(op.obj, o);
  changed.insert(op.obj);
  switch (op.kind) {
    case OpKind::Put:
    case OpKind::PutObject:
    case OpKind::DeleteKey: {
      std::optional<Entry> added;
      if (op.kind == OpKind::Put) added = Entry{id, scalar_value(op)};
      if (op.kind == OpKind::PutObject) {
        added = Entry{id, Value(ObjectRef{id, op.type})};
      }
      // A delete of a key that holds no values has nothing to replace and leaves the map as it is.
      auto it = o.map.find(op.key);
      if (it == o.map.end()) {
        if (!added) return;
        it = o.map.emplace(op.key, std::vector<Entry>{}).first;
      }
      update_register(it->second, op.pred, std::move(added), greater);
      // A key whose last value was replaced without a successor, which happens on a delete,
      // disappears from keys().
      if (it->second.empty()) o.map.erase(it);
      if (op.kind == OpKind::PutObject) create_object(id, op.type);
      return;
    }
    case OpKind::Insert:
    case OpKind::InsertObject:
    case OpKind::InsertText: {
      // content is where this op's data starts in chars or values; the sequence stores that offset
      // so that element i of the run reads content + i.
      const auto width = static_cast<std::uint32_t>(op.width());
      std::uint32_t content;
      if (op.kind == OpKind::InsertText) {
        content = static_cast<std::uint32_t>(o.chars.size());
        o.chars += op.text;
      } else {
        content = static_cast<std::uint32_t>(o.values.size());
        if (op.kind == OpKind::Insert)
          for (auto& v : op.values) o.values.emplace_back(v);
        else
          o.values.emplace_back(ObjectRef{id, op.type});
      }
      // The element is placed between op.ref, its left neighbour at insertion, and op.right. Width
      // consecutive counters from id.counter() name its elements.
      o.seq->integrate(id.counter(), id.actor_index(), width, op.ref, op.right, content);
      if (op.kind == OpKind::InsertObject) create_object(id, op.type);
      return;
    }
    case OpKind::Set:
    case OpKind::SetObject: {
      // A set of an element the sequence does not hold is dropped.
      auto pos = o.seq->find_id(op.ref);
      if (!pos) return;
      auto [it, fresh] = o.sets.try_emplace(op.ref);
      // On the first set the register is seeded with the element's original value under the
      // insert's own id. The set's pred can then name that id and replace it, while a concurrent
      // set that did not see it keeps it as a conflict.
      if (fresh) {
        const detail::Run& r = o.seq->run_at(*pos);
        it->second.push_back(Entry{op.ref, o.values[r.content + pos->off]});
      }
      Value v = op.kind == OpKind::Set ? scalar_value(op) : Value(ObjectRef{id, op.type});
      update_register(it->second, op.pred, Entry{id, std::move(v)}, greater);
      if (op.kind == OpKind::SetObject) create_object(id, op.type);
      return;
    }
    case OpKind::Remove:
      for (const auto& s : op.spans) o.seq->delete_span(s);
      return;
  }
}

// Example of the text case: the last pending insert got id (10, self) with width 3, so it covers
// counters 10 to 12. A new insert whose ref is (12, self) and whose right neighbour is the same
// gets id (13, self), and its text is appended to the same op.
Document::Impl::OpId Document::Impl::local_op(Op op) {
  // Typing extends the previous insert and deleting extends the previous
  // remove, so a burst of keystrokes stays one op in the change.
  if (!pending.empty() && pending.back().obj == op.obj) {
    Op& last = pending.back();
    const OpId last_id = pending_ids.back();
    if (op.kind == OpKind::InsertText && last.kind == OpKind::InsertText &&
        op.right == last.right &&
        op.ref == OpId(last_id.counter() + last.width() - 1, last_id.actor_index())) {
      const OpId id(last_id.counter() + last.width(), self);
      apply_op(op, id);
      last.text += op.text;
      max_op = id.counter() + op.width() - 1;
      return id;
    }
    // A merged remove takes no new op id and leaves max_op unchanged. A span is extended only when
    // it continues the last one in the same actor and the combined length fits 32 bits; otherwise
    // it is appended as a new span.
    if (op.kind == OpKind::Remove && last.kind == OpKind::Remove) {
      apply_op(op, pending_ids.back());
      for (const auto& s : op.spans) {
        auto& b = last.spans.back();
        if (b.start.actor_index() == s.start.actor_index() &&
            b.start.counter() + b.len == s.start.counter() &&
            std::uint64_t{b.len} + s.len <= 0xffffffffu)
          b.len += s.len;
        else
          last.spans.push_back(s);
      }
      return pending_ids.back();
    }
  }
  // max_op advances by the op's width, so every element of a multi-element insert gets its own
  // counter.
  const OpId id(max_op + 1, self);
  apply_op(op, id);
  max_op = id.counter() + op.width() - 1;
  pending.push_back(std::move(op));
  pending_ids.push_back(id);
  return id;
}

void Document::Impl::record_change(std::uint32_t actor, const Change& c,
                                   std::vector<std::uint8_t> bytes, const ChangeHash& hash) {
  record(
      {actor, c.seq, c.start_op, c.start_op + c.width(), c.time, c.deps, hash, std::move(bytes)});
}

// With the history packed (lazy), only hashes, their greatest seen counter, per-actor counts and
// last ends are tracked. Otherwise a full record is kept with deps as indices. In both cases heads
// stay sorted, and the deps of the new change stop being heads. While replaying, changes are not
// appended to storage again, since they came from it.
void Document::Impl::record(detail::LazyHistory::Later l) {
  max_op = std::max(max_op, l.end_op - 1);
  ++revision;
  const auto is_dep = [&](const ChangeHash& h) {
    return std::find(l.deps.begin(), l.deps.end(), h) != l.deps.end();
  };
  if (lazy) {
    std::uint64_t seen = l.end_op - 1;
    // Every dep must already be known here; at() throws otherwise.
    for (auto& d : l.deps) seen = std::max(seen, lazy->known.at(d));
    std::erase_if(heads, is_dep);
    heads.insert(std::lower_bound(heads.begin(), heads.end(), l.hash), l.hash);
    lazy->known.emplace(l.hash, seen);
    lazy->counts.resize(actors.size());
    lazy->last_end.resize(actors.size());
    ++lazy->counts[l.actor];
    lazy->last_end[l.actor] = l.end_op;
    if (storage && !replaying) last_stored = storage->append_change(l.bytes);
    lazy->later.push_back(std::move(l));
    return;
  }
  ChangeRec rec;
  rec.actor = l.actor;
  rec.seq = l.seq;
  rec.start_op = l.start_op;
  rec.end_op = l.end_op;
  // max_seen is the greatest op counter this change or anything it depends on used. apply_change
  // bounds a later change's start_op with it.
  rec.max_seen = rec.end_op - 1;
  rec.time = l.time;
  rec.hash = l.hash;
  rec.bytes = std::move(l.bytes);
  for (auto& d : l.deps) {
    rec.deps.push_back(by_hash.at(d));
    rec.max_seen = std::max(rec.max_seen, changes[rec.deps.back()].max_seen);
  }
  const auto index = static_cast<std::uint32_t>(changes.size());
  std::erase_if(head_indices, [&](std::uint32_t h) {
    return std::find(rec.deps.begin(), rec.deps.end(), h) != rec.deps.end();
  });
  head_indices.push_back(index);
  std::erase_if(heads, is_dep);
  heads.insert(std::lower_bound(heads.begin(), heads.end(), l.hash), l.hash);
  by_hash.emplace(l.hash, index);
  actor_changes[l.actor].push_back(index);
  // Waiting changes are woken only in this full mode; drain_waiting applies them afterwards.
  wake_waiters(l.hash, actors[l.actor], l.seq);
  if (storage && !replaying) last_stored = storage->append_change(rec.bytes);
  changes.push_back(std::move(rec));
}

std::uint64_t Document::Impl::change_count(std::uint32_t actor) const {
  // An actor interned after the lazy vectors were last sized has made no change yet, so it answers
  // 0.
  if (lazy) return actor < lazy->counts.size() ? lazy->counts[actor] : 0;
  return actor_changes[actor].size();
}

std::uint64_t Document::Impl::last_end_op(std::uint32_t actor) const {
  if (lazy) return actor < lazy->last_end.size() ? lazy->last_end[actor] : 0;
  const auto& mine = actor_changes[actor];
  return mine.empty() ? 0 : changes[mine.back()].end_op;
}

bool Document::Impl::has_change(const ChangeHash& h) const {
  return lazy ? lazy->known.contains(h) : by_hash.contains(h);
}

std::size_t Document::Impl::total_changes() const {
  return lazy ? lazy->n_changes + lazy->later.size() : changes.size();
}

// The change carries its own actor table, with this actor at index 0 and others added as the ops
// mention them. Its seq is one past this actor's count. It starts at the first pending id and
// depends on the current heads. The hash covers the encoded bytes.
std::optional<ChangeHash> Document::Impl::commit(std::optional<std::int64_t> time) {
  if (pending.empty()) return std::nullopt;
  // Before the actor's change can reach the file or a peer.
  if (storage && !actor_in_use) mark_actor_in_use();
  Change c;
  c.actors.push_back(actors[self]);
  std::unordered_map<std::uint32_t, std::uint32_t> to_change{{self, 0}};
  auto map_id = [&](OpId id) {
    if (id.counter() == 0) return id;
    auto [it, fresh] =
        to_change.try_emplace(id.actor_index(), static_cast<std::uint32_t>(c.actors.size()));
    if (fresh) c.actors.push_back(actors[id.actor_index()]);
    return OpId(id.counter(), it->second);
  };
  c.seq = change_count(self) + 1;
  c.start_op = pending_ids.front().counter();
  c.time = time ? *time
                : std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  c.deps = heads;
  c.ops = std::move(pending);
  pending.clear();
  pending_ids.clear();
  remap_ids(c.ops, map_id);
  auto bytes = detail::encode_change(c);
  const ChangeHash hash = detail::hash_bytes(bytes);
  record_change(self, c, std::move(bytes), hash);
  return hash;
}

// Checks every op against the current objects and against what earlier ops of the same change
// created or inserted. A change can therefore write into an object or next to elements that it
// makes itself.
base::Status Document::Impl::validate(const Change& c, std::uint32_t author) const {
  std::unordered_map<OpId, ObjType> created;
  // Elements this change inserts, by first counter: {end counter, object}.
  struct NewElems {
    std::uint64_t end;
    OpId obj;
  };
  std::map<std::uint64_t, NewElems> fresh;
  auto type_of = [&](OpId obj) -> std::optional<ObjType> {
    if (auto* o = find(obj)) return o->type;
    if (auto it = created.find(obj); it != created.end()) return it->second;
    return std::nullopt;
  };
  // The end of the fresh range holding `id` inside `obj`, or 0.
  auto fresh_end = [&](OpId obj, OpId id) -> std::uint64_t {
    // Only the author's own ids can lie in ranges this change inserted. upper_bound finds the last
    // range starting at or before the counter, and the counter must fall inside it within the same
    // object.
    if (id.actor_index() != author) return 0;
    auto it = fresh.upper_bound(id.counter());
    if (it == fresh.begin()) return 0;
    --it;
    return id.counter() < it->second.end && it->second.obj == obj ? it->second.end : 0;
  };
  auto elem_exists = [&](OpId obj, OpId id) {
    if (fresh_end(obj, id)) return true;
    auto* o = find(obj);
    return o && o->seq && o->seq->contains(id);
  };
  std::uint64_t counter = c.start_op;
  for (const Op& op : c.ops) {
    const OpId id(counter, author);
    counter += op.width();
    auto type = type_of(op.obj);
    if (!type) return base::make_error("change refused: it writes into an unknown object");
    // This relies on the map op kinds coming first in OpKind, up to DeleteKey. Text inserts and
    // removes also fit lists, while the remaining list ops need a List.
    const bool map_op = op.kind <= OpKind::DeleteKey;
    const bool text_op = op.kind == OpKind::InsertText || op.kind == OpKind::Remove;
    const bool ok_type = map_op    ? *type == ObjType::Map
                         : text_op ? *type != ObjType::Map
                                   : *type == ObjType::List;
    if (!ok_type) return base::make_error("change refused: an op does not fit its object's kind");
    if (op.kind == OpKind::InsertText && *type != ObjType::Text)
      return base::make_error("change refused: text inserted into a list");
    switch (op.kind) {
      case OpKind::Insert:
      case OpKind::InsertObject:
      case OpKind::InsertText:
        if ((op.ref.counter() && !elem_exists(op.obj, op.ref)) ||
            (op.right.counter() && !elem_exists(op.obj, op.right)))
          return base::make_error("change refused: insert next to an unknown element");
        fresh.emplace(id.counter(), NewElems{id.counter() + op.width(), op.obj});
        break;
      case OpKind::Set:
      case OpKind::SetObject:
        if (!elem_exists(op.obj, op.ref))
          return base::make_error("change refused: set of an unknown element");
        break;
      case OpKind::Remove:
        // Each span is walked run by run, and the span must be covered completely. For example,
        // span (5,A) of length 4 found in a run starting at 3 with length 4 jumps to 7, then looks
        // up 7.
        for (const auto& s : op.spans) {
          std::uint64_t at = s.start.counter();
          const std::uint64_t end = at + s.len;
          const auto* o = find(op.obj);
          while (at < end) {
            const OpId e(at, s.start.actor_index());
            if (auto end = fresh_end(op.obj, e)) {
              at = end;
            } else if (auto p = o && o->seq ? o->seq->find_id(e) : std::nullopt) {
              const auto& r = o->seq->run_at(*p);
              at = r.counter + r.len;
            } else {
              return base::make_error("change refused: delete of an unknown element");
            }
          }
        }
        break;
      default:
        break;
    }
    if (op.kind == OpKind::PutObject || op.kind == OpKind::InsertObject ||
        op.kind == OpKind::SetObject)
      created.emplace(id, op.type);
  }
  return {};
}

base::Result<detail::ApplyResult> Document::Impl::apply_change(Change c,
                                                               std::vector<std::uint8_t> bytes,
                                                               bool park_if_missing,
                                                               const ChangeHash* known_hash) {
  // known_hash spares rehashing a parked change that is applied again.
  const ChangeHash hash = known_hash ? *known_hash : detail::hash_bytes(bytes);
  // Looked up afresh each time: reading the history interns actors.
  const auto made_by_author = [&]() -> std::uint64_t {
    const auto it = actor_index.find(c.actors[0]);
    return it == actor_index.end() ? 0 : change_count(it->second);
  };
  if (lazy) {
    // Without the history only changes that build on the newest ones can be
    // judged; anything else (an old duplicate, a gap) reads it first.
    if (lazy->known.contains(hash)) return detail::ApplyResult::Duplicate;
    // A change counts as on top when it is its author's next seq and all its deps are known. Only
    // then can it be applied without unpacking the history.
    bool on_top = c.seq == made_by_author() + 1;
    for (auto& d : c.deps) on_top = on_top && lazy->known.contains(d);
    if (!on_top && !ensure_history()) return base::make_error("change refused: " + history_error);
  }
  if (has_change(hash)) return detail::ApplyResult::Duplicate;
  bool missing = false;
  for (auto& d : c.deps)
    if (!has_change(d)) missing = true;
  // The author is only added to the actor table once its change is taken.
  const std::uint64_t made = made_by_author();
  // A seq the author has already used, under a hash that is new, is a second change with the same
  // number.
  if (c.seq <= made)
    return base::make_error("change refused: its actor already made a different change " +
                            std::to_string(c.seq));
  if (c.seq > made + 1) missing = true;
  if (missing) {
    if (!park_if_missing) return base::make_error("change refused: dependencies missing");
    return park(std::move(c), std::move(bytes), hash);
  }
  // The new change must start at or after the end of its author's previous change.
  if (made > 0 && c.start_op < last_end_op(actor_index.at(c.actors[0])))
    return base::make_error("change refused: it reuses operation ids");
  // A change's ops come right after the greatest op its author had seen, so
  // a peer cannot push the counters of everyone towards the limit.
  std::uint64_t seen = 0;
  // For example, when the deps have seen counters up to 40, start_op may be at most 41.
  for (auto& d : c.deps)
    seen = std::max(seen, lazy ? lazy->known.at(d) : changes[by_hash.at(d)].max_seen);
  if (c.start_op > seen + 1)
    return base::make_error("change refused: its op counter jumps past anything it saw");
  const std::uint32_t author = intern(c.actors[0]);
  // A change from this document's own actor, arriving while local writes are pending, is refused.
  if (author == self && !pending.empty())
    return base::make_error("change refused: made by this document's own actor");
  // Translate change-local actor indices into ours.
  std::vector<std::uint32_t> local(c.actors.size());
  // Actors interned from here on are dropped again if validation fails. forget_actors_from pops
  // from the end, and these are the last added.
  const std::size_t actors_before = actors.size();
  for (std::size_t i = 0; i < c.actors.size(); ++i) local[i] = intern(c.actors[i]);
  auto map_id = [&](OpId id) {
    return id.counter() == 0 ? id : OpId(id.counter(), local[id.actor_index()]);
  };
  remap_ids(c.ops, map_id);
  // Validation runs after remapping, so the ids it compares use the document's actor indices.
  if (auto valid = validate(c, author); !valid.ok()) {
    forget_actors_from(actors_before);
    return std::move(valid).take_error();
  }
  std::uint64_t counter = c.start_op;
  for (const Op& op : c.ops) {
    apply_op(op, OpId(counter, author));
    counter += op.width();
  }
  record_change(author, c, std::move(bytes), hash);
  return detail::ApplyResult::Applied;
}

void Document::Impl::forget_actors_from(std::size_t n) {
  while (actors.size() > n) {
    actor_index.erase(actors.back());
    actors.pop_back();
    actor_changes.pop_back();
  }
}

// Parking the same change twice keeps one copy. A change larger than the whole budget is refused
// outright, since evicting could never make room for it.
base::Result<detail::ApplyResult> Document::Impl::park(Change c, std::vector<std::uint8_t> bytes,
                                                       const ChangeHash& hash) {
  if (parked.contains(hash)) return detail::ApplyResult::MissingDeps;
  if (bytes.size() > kMaxWaitingBytes)
    return base::make_error("change refused: too large to wait for its dependencies");
  // Full: the oldest wait longest for what may never come; a peer sends them
  // again when it syncs anew.
  while (waiting_bytes + bytes.size() > kMaxWaitingBytes && !parked_order.empty()) {
    auto it = parked.find(parked_order.front());
    parked_order.pop_front();
    // parked_order can still name changes that were woken and applied; those are skipped.
    if (it == parked.end()) continue;
    waiting_bytes -= it->second.bytes.size();
    parked.erase(it);
  }
  const ChangeHash* dep = nullptr;
  for (auto& d : c.deps)
    if (!by_hash.contains(d)) {
      dep = &d;
      break;
    }
  // A change waits for its first missing dep. When every dep is present, it waits for its author's
  // next seq after the changes already held. On waking it may park again under another missing
  // dep.
  if (dep) {
    waiting_for_hash[*dep].push_back(hash);
  } else {
    auto it = actor_index.find(c.actors[0]);
    const std::uint64_t have = it == actor_index.end() ? 0 : actor_changes[it->second].size();
    waiting_for_seq[{c.actors[0], have + 1}].push_back(hash);
  }
  waiting_bytes += bytes.size();
  parked_order.push_back(hash);
  parked.emplace(hash, Parked{std::move(c), std::move(bytes)});
  return detail::ApplyResult::MissingDeps;
}

// Matching changes only move to ready here; drain_waiting applies them. This keeps apply_change
// from recursing while a change is being recorded.
void Document::Impl::wake_waiters(const ChangeHash& hash, const ActorId& author,
                                  std::uint64_t seq) {
  if (parked.empty()) return;
  if (auto it = waiting_for_hash.find(hash); it != waiting_for_hash.end()) {
    ready.insert(ready.end(), it->second.begin(), it->second.end());
    waiting_for_hash.erase(it);
  }
  if (auto it = waiting_for_seq.find({author, seq}); it != waiting_for_seq.end()) {
    ready.insert(ready.end(), it->second.begin(), it->second.end());
    waiting_for_seq.erase(it);
  }
}

// Applying a woken change records it, and that can wake more, so the loop runs until ready is
// empty. Errors are dropped, and a change still lacking something parks again. When nothing is
// parked, stale index entries and order entries are cleared.
void Document::Impl::drain_waiting() {
  while (!ready.empty()) {
    const ChangeHash h = ready.back();
    ready.pop_back();
    auto it = parked.find(h);
    if (it == parked.end()) continue;  // evicted, or woken twice
    Parked p = std::move(it->second);
    parked.erase(it);
    waiting_bytes -= p.bytes.size();
    (void)apply_change(std::move(p.change), std::move(p.bytes), true, &h);
  }
  if (parked.empty()) {
    waiting_for_hash.clear();
    waiting_for_seq.clear();
    parked_order.clear();
  }
}

}  // namespace crdt
