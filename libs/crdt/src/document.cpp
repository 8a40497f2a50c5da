// crdt::Document: the public surface over Document::Impl.
#include "crdt/document.hpp"

#include <algorithm>
#include <map>

#include "actor_file.hpp"
#include "base/random.hpp"
#include "bytes.hpp"
#include "doc_impl.hpp"

namespace crdt {

using detail::Entry;
using detail::Object;
using detail::Op;
using detail::OpKind;

namespace {
std::uint64_t claim_changes(const Document::Impl& impl) {
  return impl.change_count(impl.self);
}
ActorId random_actor() {
  ActorId a;
  base::random_bytes(a.data(), a.size());
  return a;
}
base::Error no_object(const char* want) {
  return base::make_error(std::string("no ") + want + " object with that id");
}
}  // namespace

Document::Document(std::optional<ActorId> actor)
    : impl_(std::make_unique<Impl>(actor ? *actor : random_actor())) {}
Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
// The old Impl is closed before it is replaced, so its pending ops are committed and its actor
// file is written just as the destructor would do it. Self-assignment is skipped, since closing
// first would destroy the very Impl about to be taken.
Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    if (impl_) {
      impl_->close();
      impl_.reset();
    }
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Document::~Document() {
  // A moved-from Document holds no Impl and has nothing to close.
  if (!impl_) return;
  impl_->close();
}

void Document::Impl::close() {
  // Ops not yet committed are committed first, so the change count written to the actor file
  // includes them.
  commit(std::nullopt);
  if (!storage) return;
  // Only a session whose every change reached the disk hands its actor on;
  // one that made none leaves the file as it found it.
  if (actor_in_use && storage->flush().ok() && storage->health().ok)
    (void)detail::write_actor_file(path, {actors[self], change_count(self)}, true);
  storage.reset();
}

void Document::Impl::mark_actor_in_use() {
  actor_in_use = true;
  // The claim carries the change count at this moment with the closed flag false; only close()
  // rewrites it with true.
  if (detail::write_actor_file(path, {actors[self], claim_changes(*this)}, false)) return;
  // A claim left saying "closed" would hand this actor to the next session
  // even if this one's changes are lost in a crash.
  detail::remove_actor_file(path);
}

base::Result<Document> Document::open(const std::filesystem::path& path, OpenOptions options) {
  try {
    // Any exception thrown while opening or replaying becomes an error that names the path, so
    // callers only have to check the Result.
    return open_file(path, options);
  } catch (const std::exception& e) {
    return base::make_error(path.string() + ": cannot be opened: " + e.what());
  }
}

base::Result<Document> Document::open_file(const std::filesystem::path& path,
                                           const OpenOptions& options) {
  OpenReport report;
  std::vector<detail::Record> records;
  // Storage::open fills records and report as it reads the file; nothing else in the file is read
  // until it succeeds.
  auto storage = detail::Storage::open(path, options, records, report);
  if (!storage.ok()) return std::move(storage).take_error();
  // Under the file's lock from here on.
  const auto claim = detail::read_actor_file(path);
  // A readable actor file lends its actor to this session; without one, a random actor is made.
  // The claim can still be withdrawn below once replay shows the change count.
  auto impl = std::make_unique<Impl>(claim ? claim->actor : random_actor());
  impl->report = std::move(report);
  impl->replaying = true;
  std::uint64_t snapshot_changes = 0;
  for (auto& rec : records) {
    if (rec.type == detail::kRecordSnapshot) {
      // The record's bytes go into a shared buffer, which load_snapshot receives both as the bytes
      // to read and as a separate argument.
      auto payload = std::make_shared<const std::vector<std::uint8_t>>(std::move(rec.payload));
      auto st = load_snapshot(*impl, *payload, detail::kMaxSnapshotBody, payload);
      if (!st.ok()) return base::make_error(path.string() + ": " + st.error());
      // This is taken after each snapshot, so if there are several, the count after the last one
      // is kept.
      snapshot_changes = impl->total_changes();
      continue;
    }
    auto c = detail::decode_change(rec.payload);
    if (!c) return base::make_error(path.string() + ": holds a malformed change");
    // Each record's raw bytes are stored with its decoded change, so they can be sent on later
    // without encoding them again.
    auto r = impl->apply_change(std::move(*c), std::move(rec.payload), true);
    if (!r.ok()) return base::make_error(path.string() + ": " + r.error());
  }
  // Changes that arrived before their dependencies are applied here. Any still parked afterwards
  // mean the file cannot be rebuilt completely, so opening fails instead of showing partial state.
  impl->drain_waiting();
  if (!impl->parked.empty())
    return base::make_error(path.string() + ": holds changes whose dependencies are missing");
  // The file must hold exactly what the actor had made when it closed;
  // anything else (an older copy put back, say) takes a fresh actor.
  if (claim && impl->change_count(impl->self) != claim->changes)
    impl->self = impl->intern(random_actor());
  impl->replaying = false;
  // The report counts come from the replayed state, after any new actor has been chosen.
  impl->report.changes = impl->total_changes();
  impl->report.snapshot_changes = snapshot_changes;
  // This is zero when no packed history exists.
  impl->report.history_blocks = impl->packed ? impl->packed->blocks.size() : 0;
  impl->storage = std::move(storage.value());
  impl->storage->set_snapshot_changes(snapshot_changes);
  impl->path = path;
  // Nothing is written beside the file until the first commit marks the
  // actor in use: opening only reads.
  impl->changed.clear();
  return Document(std::move(impl));
}

const OpenReport& Document::open_report() const {
  return impl_->report;
}

std::vector<std::uint8_t> Document::save() {
  // Pending ops are committed first, so the saved bytes include every edit made so far.
  impl_->commit(std::nullopt);
  return impl_->save();
}

base::Result<Document> Document::load(std::span<const std::uint8_t> bytes,
                                      std::optional<ActorId> actor) {
  try {
    // A loaded document has no storage or path, so it writes no actor file and is never marked in
    // use on disk.
    auto impl = std::make_unique<Impl>(actor ? *actor : random_actor());
    VESK_TRY_STATUS(load_snapshot(*impl, bytes));
    // Loading marks every object as changed, and the set is emptied so callers are not told about
    // the whole document.
    impl->changed.clear();
    return Document(std::move(impl));
  } catch (const std::exception& e) {
    return base::make_error(std::string("saved document cannot be loaded: ") + e.what());
  }
}

// ---- reads ----

std::optional<ObjType> Document::object_type(ObjId obj) const {
  // A null result means there is no object with this id.
  if (auto* o = impl_->find(obj)) return o->type;
  return std::nullopt;
}

std::optional<Value> Document::get(ObjId map, std::string_view key) const {
  auto* o = impl_->find(map);
  if (!o || o->type != ObjType::Map) return std::nullopt;
  auto it = o->map.find(key);
  // A key whose entry list is empty is read as absent. With several concurrent values, the front
  // entry is the one returned, and conflicts() lists them all.
  if (it == o->map.end() || it->second.empty()) return std::nullopt;
  return it->second.front().value;
}

std::optional<Value> Document::get(ObjId list, std::size_t index) const {
  auto* o = impl_->find(list);
  // A bad id, a wrong type and an index at or past the visible length all give nullopt.
  if (!o || o->type != ObjType::List || index >= o->seq->visible()) return std::nullopt;
  auto p = o->seq->find_visible(index);
  return impl_->element_value(*o, o->seq->run_at(p), p.off);
}

std::vector<Value> Document::conflicts(ObjId map, std::string_view key) const {
  std::vector<Value> out;
  auto* o = impl_->find(map);
  if (!o || o->type != ObjType::Map) return out;
  auto it = o->map.find(key);
  if (it == o->map.end()) return out;
  // The values come out in the same order as the entries, so the first one matches what get()
  // returns.
  for (auto& e : it->second) out.push_back(e.value);
  return out;
}

std::vector<std::string> Document::keys(ObjId map) const {
  std::vector<std::string> out;
  auto* o = impl_->find(map);
  if (!o || o->type != ObjType::Map) return out;
  out.reserve(o->map.size());
  for (auto& [k, v] : o->map) out.push_back(k);
  return out;
}

std::vector<Value> Document::items(ObjId list) const {
  std::vector<Value> out;
  auto* o = impl_->find(list);
  if (!o || o->type != ObjType::List) return out;
  o->seq->for_each_run([&](const detail::Run& r) {
    // Deleted runs are skipped whole, so only visible elements fill the vector, in sequence order.
    if (r.deleted) return;
    for (std::uint32_t i = 0; i < r.len; ++i) out.push_back(impl_->element_value(*o, r, i));
  });
  return out;
}

std::size_t Document::length(ObjId obj) const {
  auto* o = impl_->find(obj);
  if (!o) return 0;
  // For a map this counts its keys. For lists and text it counts visible elements, meaning code
  // points for text.
  return o->type == ObjType::Map ? o->map.size() : static_cast<std::size_t>(o->seq->visible());
}

std::string Document::text(ObjId text) const {
  std::string out;
  auto* o = impl_->find(text);
  if (!o || o->type != ObjType::Text) return out;
  // The reservation counts code points, so multi-byte characters can still make the string grow.
  out.reserve(o->seq->visible());
  // Each callback passes a start offset into chars and a count of visible code points from that
  // offset.
  o->seq->for_each_visible([&](std::uint32_t content, std::uint32_t n, detail::OpId) {
    for (std::uint32_t i = 0; i < n; ++i) detail::append_utf8(o->chars[content + i], out);
  });
  return out;
}

// ---- writes ----

namespace {
Object* writable(Document::Impl& impl, ObjId id, ObjType type) {
  Object* o = impl.find(id);
  // A null result covers both a missing object and one of a different type, and callers report
  // both as "no … object".
  return o && o->type == type ? o : nullptr;
}
std::vector<detail::OpId> live_ids(const std::vector<Entry>& entries) {
  std::vector<detail::OpId> ids;
  // Every current entry is listed, so an op that uses these as pred replaces all concurrent values
  // at once.
  for (auto& e : entries) ids.push_back(e.id);
  return ids;
}
}  // namespace

static base::Result<detail::OpId> put_op(Document::Impl& impl, ObjId map, std::string_view key,
                                         OpKind kind, Scalar value, ObjType type) {
  Object* o = writable(impl, map, ObjType::Map);
  if (!o) return no_object("map");
  Op op;
  op.kind = kind;
  op.obj = map;
  op.key = std::string(key);
  // PutObject carries no scalar; its type field says which kind of object to create. For Put, the
  // type is passed as Map and is not used to make an object.
  if (kind == OpKind::Put) op.values.push_back(std::move(value));
  op.type = type;
  // A key that has never been set gets an empty pred, so the op has nothing to replace.
  if (auto it = o->map.find(key); it != o->map.end()) op.pred = live_ids(it->second);
  return impl.local_op(std::move(op));
}

base::Status Document::put(ObjId map, std::string_view key, Scalar value) {
  auto r = put_op(*impl_, map, key, OpKind::Put, std::move(value), ObjType::Map);
  if (!r.ok()) return std::move(r).take_error();
  return {};
}

base::Result<ObjId> Document::put_object(ObjId map, std::string_view key, ObjType type) {
  // The returned op id is the id of the new object.
  return put_op(*impl_, map, key, OpKind::PutObject, Null{}, type);
}

base::Status Document::delete_key(ObjId map, std::string_view key) {
  Object* o = writable(*impl_, map, ObjType::Map);
  if (!o) return no_object("map");
  auto it = o->map.find(key);
  // Deleting a key that does not exist succeeds and records no op.
  if (it == o->map.end()) return {};
  Op op;
  op.kind = OpKind::DeleteKey;
  op.obj = map;
  op.key = std::string(key);
  op.pred = live_ids(it->second);
  impl_->local_op(std::move(op));
  return {};
}

static base::Result<detail::OpId> insert_op(Document::Impl& impl, ObjId list, std::size_t index,
                                            OpKind kind, Scalar value, ObjType type) {
  Object* o = writable(impl, list, ObjType::List);
  if (!o) return no_object("list");
  // index may equal the visible length, which appends to the end; anything larger is rejected.
  if (index > o->seq->visible()) return base::make_error("list index out of range");
  Op op;
  op.kind = kind;
  op.obj = list;
  // The insert is anchored to neighbouring element ids rather than to an index, so it keeps its
  // place when other replicas insert concurrently.
  std::tie(op.ref, op.right) = o->seq->origins_for_insert(index);
  if (kind == OpKind::Insert) op.values.push_back(std::move(value));
  op.type = type;
  return impl.local_op(std::move(op));
}

base::Status Document::insert(ObjId list, std::size_t index, Scalar value) {
  auto r = insert_op(*impl_, list, index, OpKind::Insert, std::move(value), ObjType::Map);
  if (!r.ok()) return std::move(r).take_error();
  return {};
}

base::Result<ObjId> Document::insert_object(ObjId list, std::size_t index, ObjType type) {
  return insert_op(*impl_, list, index, OpKind::InsertObject, Null{}, type);
}

static base::Result<detail::OpId> set_op(Document::Impl& impl, ObjId list, std::size_t index,
                                         OpKind kind, Scalar value, ObjType type) {
  Object* o = writable(impl, list, ObjType::List);
  if (!o) return no_object("list");
  if (index >= o->seq->visible()) return base::make_error("list index out of range");
  auto p = o->seq->find_visible(index);
  Op op;
  op.kind = kind;
  op.obj = list;
  // The op refers to the element by its id, so a concurrent insert earlier in the list does not
  // redirect it.
  op.ref = o->seq->run_at(p).id_at(p.off);
  // If the element has already been set, every current set entry is replaced. Otherwise the pred
  // is its own insert id.
  if (auto it = o->sets.find(op.ref); it != o->sets.end())
    op.pred = live_ids(it->second);
  else
    op.pred = {op.ref};
  if (kind == OpKind::Set) op.values.push_back(std::move(value));
  op.type = type;
  return impl.local_op(std::move(op));
}

base::Status Document::set(ObjId list, std::size_t index, Scalar value) {
  auto r = set_op(*impl_, list, index, OpKind::Set, std::move(value), ObjType::Map);
  if (!r.ok()) return std::move(r).take_error();
  return {};
}

base::Result<ObjId> Document::set_object(ObjId list, std::size_t index, ObjType type) {
  return set_op(*impl_, list, index, OpKind::SetObject, Null{}, type);
}

base::Status Document::delete_at(ObjId list, std::size_t index) {
  Object* o = writable(*impl_, list, ObjType::List);
  if (!o) return no_object("list");
  if (index >= o->seq->visible()) return base::make_error("list index out of range");
  Op op;
  op.kind = OpKind::Remove;
  op.obj = list;
  // The visible index is turned into id spans, which stay valid whichever replica applies the op.
  op.spans = o->seq->visible_spans(index, 1);
  impl_->local_op(std::move(op));
  return {};
}

base::Status Document::splice_text(ObjId text, std::size_t pos, std::size_t del,
                                   std::string_view insert) {
  Object* o = writable(*impl_, text, ObjType::Text);
  if (!o) return no_object("text");
  const std::uint64_t len = o->seq->visible();
  // pos is checked first, so len - pos cannot wrap around; comparing del with it avoids
  // overflowing pos + del. For example, with len 5, pos 3 and del 3, 3 > 2 is rejected.
  if (pos > len || del > len - pos) return base::make_error("text range out of bounds");
  if (del > 0) {
    Op op;
    op.kind = OpKind::Remove;
    op.obj = text;
    op.spans = o->seq->visible_spans(pos, del);
    impl_->local_op(std::move(op));
  }
  // The insert's origins are looked up only after the removal has gone through local_op, so pos is
  // read against the text as it then stands.
  if (!insert.empty()) {
    Op op;
    op.kind = OpKind::InsertText;
    op.obj = text;
    detail::utf8_to_code_points(insert, op.text);
    std::tie(op.ref, op.right) = o->seq->origins_for_insert(pos);
    impl_->local_op(std::move(op));
  }
  return {};
}

base::Status splice_text_diffed(Document& doc, ObjId text, std::string_view content) {
  if (doc.object_type(text) != ObjType::Text) return no_object("text");
  std::u32string now, want;
  detail::utf8_to_code_points(doc.text(text), now);
  detail::utf8_to_code_points(content, want);
  // The edit is reduced to one splice between the shared prefix and the shared suffix. For
  // example, "cat" becoming "cart" gives prefix 2 and suffix 1, so nothing is deleted and "r" is
  // inserted at 2.
  std::size_t prefix = 0;
  while (prefix < now.size() && prefix < want.size() && now[prefix] == want[prefix]) ++prefix;
  std::size_t suffix = 0;
  // The suffix scan stops at the prefix, so the two never overlap. For "aa" becoming "aaa", the
  // prefix is 2 and the suffix is 0, so one "a" is inserted at 2.
  while (suffix < now.size() - prefix && suffix < want.size() - prefix &&
         now[now.size() - 1 - suffix] == want[want.size() - 1 - suffix])
    ++suffix;
  const std::size_t del = now.size() - prefix - suffix;
  const std::u32string ins = want.substr(prefix, want.size() - prefix - suffix);
  // When the content is unchanged, no op is made, so no empty commit follows.
  if (del == 0 && ins.empty()) return {};
  return doc.splice_text(text, prefix, del, detail::to_utf8(ins));
}

// ---- history ----

std::size_t Document::pending_ops() const {
  return impl_->pending.size();
}

std::optional<ChangeHash> Document::commit(std::optional<std::int64_t> time) {
  auto hash = impl_->commit(time);
  // Only the state and the new changes are taken here; packing, merging
  // blocks and the disk are on the storage thread.
  if (hash) impl_->maybe_compact();
  return hash;
}

base::Result<std::optional<ChangeHash>> Document::try_commit(std::optional<std::int64_t> time) {
  // last_stored is set to true here and read again after commit. If it is false by then, the
  // change is in the document but was not saved.
  impl_->last_stored = true;
  auto hash = commit(time);
  if (!impl_->last_stored)
    return base::make_error("the change is kept but not saved: " + storage_health().problem);
  return hash;
}

StorageHealth Document::storage_health() const {
  // A document without storage reports the default health and has nothing to flush.
  if (!impl_->storage) return {};
  return impl_->storage->health();
}

base::Status Document::flush() {
  if (!impl_->storage) return {};
  return impl_->storage->flush();
}

const std::vector<ChangeHash>& Document::heads() const {
  return impl_->heads;
}
const ActorId& Document::actor() const {
  // self is an index into actors, and it may be swapped for a new actor when a file is opened.
  return impl_->actors[impl_->self];
}
std::size_t Document::changes_count() const {
  return impl_->total_changes();
}

std::vector<ObjId> Document::take_changed_objects() {
  if (impl_->changed.empty()) return {};
  std::vector<ObjId> out(impl_->changed.begin(), impl_->changed.end());
  // A load or a large merge leaves the set sized for every object, and
  // clearing it wipes every bucket: after opening a large document each call
  // (several a frame) would cost milliseconds. Such a set is let go instead.
  if (impl_->changed.bucket_count() > 4096)
    impl_->changed = {};
  else
    impl_->changed.clear();
  // The set has no order, so the ids are sorted to give callers a stable order.
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t Document::revision() const {
  return impl_->revision;
}

void Document::watch_strings(std::function<bool(std::string_view, std::string_view)> accept) {
  impl_->watch = std::move(accept);
  // Clearing the callback also drops strings that were collected but not yet taken.
  if (!impl_->watch) impl_->watched.clear();
}

std::vector<std::string> Document::take_watched_strings() {
  std::vector<std::string> out(std::make_move_iterator(impl_->watched.begin()),
                               std::make_move_iterator(impl_->watched.end()));
  impl_->watched.clear();
  return out;
}

// ---- replication ----

base::Status Document::merge(Document& other) {
  // Both sides commit first, so pending ops on either side are included in the exchange.
  commit();
  other.commit();
  if (!impl_->ensure_history()) return base::make_error(impl_->history_error);
  if (!other.impl_->ensure_history()) return base::make_error(other.impl_->history_error);
  // Only the changes this document's version vector does not cover are copied, by index into the
  // other document's change list.
  auto missing = other.impl_->changes_missing_from(impl_->version_vector());
  for (auto idx : missing) {
    const auto& bytes = other.impl_->changes[idx].bytes;
    auto c = detail::decode_change(bytes);
    if (!c) return base::make_error("merge: malformed change");
    // The stored bytes are passed along with the decoded change, so this document keeps the same
    // encoding.
    auto r = impl_->apply_change(std::move(*c), bytes, true);
    if (!r.ok()) return std::move(r).take_error();
  }
  impl_->drain_waiting();
  return {};
}

std::vector<std::uint8_t> Document::encode_changes_since(const std::vector<ChangeHash>& heads) {
  commit();
  // An unreadable history has nothing to send.
  if (!impl_->ensure_history()) return {0};
  // Changes are stored in an order where every change comes after its
  // dependencies, so walking down from both frontiers at once, largest index
  // first, settles each change before anything below it: one reached only
  // from our heads is new, one reached from theirs is known. The walk ends
  // when no new change is left on the frontier, so it costs what lies between
  // the two sets of heads, not the whole history.
  constexpr std::uint8_t kNew = 1, kKnown = 2;
  std::map<std::uint32_t, std::uint8_t> frontier;
  std::size_t only_new = 0;
  // Flags combine by OR, and only_new counts the entries whose flag is exactly kNew. For example,
  // ours is {5} and theirs is {3}, where 5 depends on 4 and 4 on 3. 5 and then 4 are taken as new;
  // 3 becomes known|new, which does not count, and the walk stops.
  const auto mark = [&](std::uint32_t i, std::uint8_t f) {
    auto [it, fresh] = frontier.try_emplace(i, 0);
    const std::uint8_t before = it->second, after = before | f;
    it->second = after;
    if (before == kNew && after != kNew) --only_new;
    if (after == kNew && before != kNew) ++only_new;
  };
  for (auto i : impl_->head_indices) mark(i, kNew);
  for (auto& h : heads)
    if (auto it = impl_->by_hash.find(h); it != impl_->by_hash.end()) mark(it->second, kKnown);
  std::vector<std::uint32_t> fresh;
  while (only_new > 0) {
    const auto last = std::prev(frontier.end());
    const auto [i, f] = *last;
    frontier.erase(last);
    if (f == kNew) {
      --only_new;
      fresh.push_back(i);
    }
    // Dependencies of a change that is known, even one also reached from our side, are marked
    // known. Anything the peer already has therefore never counts as new.
    for (auto d : impl_->changes[i].deps) mark(d, f == kNew ? kNew : kKnown);
  }
  detail::Writer w;
  w.uvar(fresh.size());
  // fresh was filled from the largest index down, so writing it in reverse sends dependencies
  // first; in the example above, 4 is sent before 5.
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) w.bytes(impl_->changes[*it].bytes);
  return w.take();
}

base::Status Document::apply_changes(std::span<const std::uint8_t> bytes) {
  commit();
  detail::Reader r(bytes);
  const std::size_t n = r.count();
  std::vector<std::pair<detail::Change, std::vector<std::uint8_t>>> decoded;
  // The whole list is decoded before anything is applied, so malformed input leaves the document
  // untouched.
  for (std::size_t i = 0; i < n; ++i) {
    auto b = r.bytes();
    auto c = detail::decode_change(b);
    if (!r.ok() || !c) return base::make_error("malformed change list");
    decoded.emplace_back(std::move(*c), std::vector<std::uint8_t>(b.begin(), b.end()));
  }
  if (!r.done()) return base::make_error("malformed change list (trailing bytes)");
  std::string first_error;
  // Once decoding succeeds, every change is attempted even after a failure. Only the first error
  // is reported.
  for (auto& [c, b] : decoded) {
    auto res = impl_->apply_change(std::move(c), std::move(b), true);
    if (!res.ok() && first_error.empty()) first_error = res.error();
  }
  // Changes still waiting for dependencies stay parked here instead of failing the call, unlike
  // when a file is opened.
  impl_->drain_waiting();
  if (!first_error.empty()) return base::make_error(first_error);
  return {};
}

}  // namespace crdt
