// The state section of a saved document: every object as it stands, so that
// loading builds the document directly instead of replaying its history.
//
//   uvar n_actors, 16 bytes each | uvar n_changes | uvar max_op |
//   per actor: uvar changes made, uvar end of its last change's op counters |
//   uvar n_heads, (32-byte hash, uvar greatest op counter in its history) each |
//   uvar n_objects, each: id | u8 type | content
//     map:       uvar n_keys, (key, values) each, keys in increasing order
//     list/text: uvar n_runs, then in five columns, each uvar length +
//                bytes, the runs' uvar actor, svar counter from the last
//                run's end, uvar length * 2 + deleted, left origin, right
//                origin (see put_sequence; states written before columns
//                hold them run by run, without the type byte's 0x10), then
//                text: the characters of every element in order,
//                tombstones included, as UTF-8 (states written before
//                tombstones kept theirs hold the visible ones only; the
//                count tells which);
//                list: every element's value, tombstones included, and
//                uvar n_sets, (element id, values) each
//   values: uvar n (at least 1), (id, value) each, the winner first
//   id:     uvar 0 for none, else uvar actor + 1, uvar counter
//   value:  u8 0, scalar | u8 1, u8 object type (the object's id is the value's)
//
// Tombstones stay with their ids and origins, since later inserts may name
// them, and with their text: nothing of an inserted element ever changes but
// its visibility, so the history need not repeat what the state holds (see
// op_columns.hpp). Every count is checked
// against the bytes left before anything is reserved, and every id an
// element, a value or a reference names is checked to exist.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>

#include "bytes.hpp"
#include "doc_impl.hpp"
#include "held_index.hpp"

namespace crdt {

using detail::Entry;
using detail::Object;
using detail::OpId;
using detail::Reader;
using detail::Run;
using detail::Writer;

namespace {

// On a list's or text's type byte: its runs are in columns (states written
// before columns hold them run by run).
constexpr std::uint8_t kRunColumns = 0x10;

// How a run names its origins: none, the element beside it in the order (the
// one before for the left origin, the one after for the right), the
// element with the id just below its own (left), the previous run's right
// origin (right), or else, with runs in columns, kExplicit and where the
// origin is: svar runs back (left) or ahead (right), then uvar elements from
// that run's end (left) or start (right), mostly 0; run by run, actor +
// kExplicit and a counter distance.
constexpr std::uint64_t kNoOrigin = 0, kNeighbour = 1, kOwnPrevious = 2, kSameAsBefore = 2,
                        kExplicit = 3;

// The order objects are saved in, spelled out: it runs in the inner loops of
// loading, where the generic comparison was not inlined.
inline bool id_less(OpId a, OpId b) {
  return a.counter() < b.counter() ||
         (a.counter() == b.counter() && a.actor_index() < b.actor_index());
}

void put_id(Writer& w, OpId id) {
  if (id.counter() == 0) return w.uvar(0);
  w.uvar(std::uint64_t{id.actor_index()} + 1);
  w.uvar(id.counter());
}

void put_value(Writer& w, const Value& v) {
  if (auto o = v.object()) {
    w.u8(1);
    w.u8(static_cast<std::uint8_t>(o->type));
  } else {
    w.u8(0);
    detail::put_scalar(w, v.scalar());
  }
}

void put_entries(Writer& w, const std::vector<Entry>& entries) {
  w.uvar(entries.size());
  for (const auto& e : entries) put_id(w, e.id), put_value(w, e.value);
}

void put_sequence(Writer& w, const Object& o, std::vector<std::size_t>* breaks,
                  detail::HeldRuns* held) {
  const auto mark = [&] {
    if (breaks) breaks->push_back(w.size());
  };
  // A text's characters, tombstones' too, gathered in the same pass as its
  // runs: one walk of the sequence instead of two.
  const bool all_chars = o.type == ObjType::Text && o.tombstone_chars;
  std::string text;
  if (all_chars) text.reserve(o.chars.size());
  // Runs split only by deletes that came later join again.
  std::vector<Run> runs;
  o.seq->for_each_run([&](const Run& r) {
    if (all_chars && held) held->add(r);
    if (all_chars)
      for (std::uint32_t i = 0; i < r.len; ++i) {
        const char32_t c = o.chars[r.content + i];
        if (c < 0x80)
          text.push_back(static_cast<char>(c));
        else
          detail::append_utf8(c, text);
      }
    if (!runs.empty()) {
      Run& p = runs.back();
      if (p.actor == r.actor && p.deleted == r.deleted && p.counter + p.len == r.counter &&
          r.left == p.id_at(p.len - 1) && r.right == p.right &&
          std::uint64_t{p.len} + r.len <= 0xffffffffu) {
        p.len += r.len;
        return;
      }
    }
    runs.push_back(r);
  });
  w.uvar(runs.size());
  // Where each element is: run index and offset, by id.
  std::vector<std::tuple<std::uint32_t, std::uint64_t, std::size_t>> where;
  where.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i)
    where.emplace_back(runs[i].actor, runs[i].counter, i);
  std::sort(where.begin(), where.end());
  const auto locate = [&](OpId e) {
    auto it = std::upper_bound(where.begin(), where.end(),
                               std::make_tuple(e.actor_index(), e.counter(), ~std::size_t{0}));
    const std::size_t i = std::get<2>(*--it);  // every origin is an element here
    return std::pair(i, static_cast<std::uint32_t>(e.counter() - runs[i].counter));
  };
  // Each field in a column of its own, which packs far better than runs
  // field by field.
  Writer actor, counter, len, left, right;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    actor.uvar(r.actor);
    counter.svar(static_cast<std::int64_t>(r.counter - end));
    len.uvar(std::uint64_t{r.len} * 2 + (r.deleted ? 1 : 0));
    // Origins are mostly a neighbour: said in one byte.
    if (r.left.counter() == 0)
      left.uvar(kNoOrigin);
    else if (i > 0 && r.left == runs[i - 1].id_at(runs[i - 1].len - 1))
      left.uvar(kNeighbour);
    else if (r.left == OpId(r.counter - 1, r.actor))
      left.uvar(kOwnPrevious);
    else {
      const auto [at, off] = locate(r.left);
      left.uvar(kExplicit);
      left.svar(static_cast<std::int64_t>(i) - static_cast<std::int64_t>(at));
      left.uvar(runs[at].len - 1 - off);
    }
    if (r.right.counter() == 0)
      right.uvar(kNoOrigin);
    else if (i + 1 < runs.size() && r.right == runs[i + 1].id_at(0))
      right.uvar(kNeighbour);
    else if (i > 0 && r.right == runs[i - 1].right)
      right.uvar(kSameAsBefore);
    else {
      const auto [at, off] = locate(r.right);
      right.uvar(kExplicit);
      right.svar(static_cast<std::int64_t>(at) - static_cast<std::int64_t>(i));
      right.uvar(off);
    }
    end = r.counter + r.len;
  }
  for (Writer* c : {&actor, &counter, &len, &left, &right}) w.bytes(c->buf()), mark();
  if (o.type == ObjType::Text) {
    if (!all_chars)
      o.seq->for_each_visible([&](std::uint32_t content, std::uint32_t n, OpId) {
        for (std::uint32_t i = 0; i < n; ++i) detail::append_utf8(o.chars[content + i], text);
      });
    w.str(text);
    mark();
    return;
  }
  o.seq->for_each_run([&](const Run& r) {
    for (std::uint32_t i = 0; i < r.len; ++i) put_value(w, o.values[r.content + i]);
  });
  std::vector<OpId> set_ids;
  for (auto& [id, entries] : o.sets) set_ids.push_back(id);
  std::sort(set_ids.begin(), set_ids.end());
  w.uvar(set_ids.size());
  for (auto id : set_ids) put_id(w, id), put_entries(w, o.sets.at(id));
}

}  // namespace

std::vector<std::uint8_t> Document::Impl::state_body(std::vector<std::size_t>* breaks,
                                                     detail::HeldRuns* runs) {
  Writer w;
  // About the size of the last state: a large one is not copied again and
  // again as the buffer doubles.
  if (cache) w.buf().reserve(cache->bytes->size() + cache->bytes->size() / 8 + 4096);
  w.uvar(actors.size());
  for (auto& a : actors) w.raw(a.data(), a.size());
  w.uvar(total_changes());
  w.uvar(max_op);
  for (std::uint32_t a = 0; a < actors.size(); ++a) w.uvar(change_count(a)), w.uvar(last_end_op(a));
  w.uvar(heads.size());
  for (auto& h : heads) {
    w.raw(h.data(), h.size());
    w.uvar(lazy ? lazy->known.at(h) : changes[by_hash.at(h)].max_seen);
  }
  // Objects whose bytes the cache holds are copied from it, in their place
  // among the ones encoded afresh: those changed or made since, or all of
  // them the first time.
  std::vector<OpId> encode;
  std::size_t n = 0;
  if (cache) {
    encode = cache->added;
    n = cache->at.size() + cache->added.size();
    for (const auto& a : cache->at)
      if (a.stale) encode.push_back(a.id);
  } else {
    encode.reserve(objects.size());
    for (auto& [id, o] : objects) encode.push_back(id);
    n = encode.size();
  }
  std::sort(encode.begin(), encode.end());
  w.uvar(n);
  auto next = std::make_unique<detail::StateCache>();
  next->at.reserve(n);
  std::vector<std::size_t> marks;
  const auto put = [&](OpId id) {
    const Object& o = objects.at(id);
    const std::size_t begin = w.size();
    put_id(w, id);
    w.u8(static_cast<std::uint8_t>(o.type) | (o.type == ObjType::Map ? 0 : kRunColumns));
    if (o.type != ObjType::Map) {
      // Texts copied from the cache are not walked: the history's index
      // takes their runs itself when it needs them.
      if (runs && o.type == ObjType::Text) runs->start(id, o.seq->total());
      put_sequence(w, o, &marks, runs);
    } else {
      w.uvar(o.map.size());
      for (auto& [key, entries] : o.map) w.str(key), put_entries(w, entries);
    }
    next->at.push_back({.id = id,
                        .begin = static_cast<std::uint32_t>(begin),
                        .end = static_cast<std::uint32_t>(w.size()),
                        .type = o.type,
                        .built = true});
  };
  std::size_t e = 0;
  if (cache) {
    const auto& old_marks = cache->marks;
    std::size_t m = 0;
    for (const auto& a : cache->at) {
      if (a.stale) continue;
      while (e < encode.size() && id_less(encode[e], a.id)) put(encode[e++]);
      const std::size_t begin = w.size();
      w.raw(cache->bytes->data() + a.begin, a.end - a.begin);
      while (m < old_marks.size() && old_marks[m] < a.begin) ++m;
      for (; m < old_marks.size() && old_marks[m] <= a.end; ++m)
        marks.push_back(old_marks[m] - a.begin + begin);
      auto& copied = next->at.emplace_back(a);
      copied.begin = static_cast<std::uint32_t>(begin);
      copied.end = static_cast<std::uint32_t>(w.size());
      if (!a.built) ++next->unbuilt;
    }
    next->lacks_tombstones = cache->lacks_tombstones;
  }
  while (e < encode.size()) put(encode[e++]);
  for (OpId id : encode) objects.at(id).cached = true;
  if (w.size() <= detail::kMaxSnapshotBody) {
    next->bytes = std::make_shared<const std::vector<std::uint8_t>>(w.buf());
    next->marks = marks;
    cache = std::move(next);
  } else {
    // Beyond what a saved document may hold (and what the offsets can say):
    // no cache, so the next save encodes everything again.
    build_all_unread();
    cache.reset();
  }
  if (breaks) *breaks = std::move(marks);
  return w.take();
}

namespace {

base::Error corrupt(const char* what) {
  return base::make_error(std::string("saved document is corrupt (state: ") + what + ")");
}

// Reads the state into a fresh document: checks all of it, and builds each
// object then or, given the bytes to keep, when it is first found.
class StateReader {
 public:
  StateReader(Document::Impl& impl, std::span<const std::uint8_t> body,
              detail::LazyHistory* lazy)
      : impl_(impl), r_(body), lazy_(lazy) {}

  base::Status read(std::shared_ptr<const std::vector<std::uint8_t>> keep);
  // Builds the one object `body` holds, of a state read before whose actor
  // indices are the document's.
  base::Status build_one(Object& o, OpId expected);

 private:
  // The document's index of the state's actor `a` (known to be in range).
  std::uint32_t local(std::uint64_t a) const {
    return identity_ ? static_cast<std::uint32_t>(a) : local_[a];
  }
  OpId id(bool allow_none) {
    const std::uint64_t a = r_.uvar();
    if (a == 0) {
      if (!allow_none) r_.fail();
      return detail::kNone;
    }
    const std::uint64_t c = r_.uvar();
    if (a > n_local_ || c == 0 || c > impl_.max_op) {
      r_.fail();
      return detail::kNone;
    }
    return OpId(c, local(a - 1));
  }
  // The value an entry or element with id `owner` holds.
  Value value(OpId owner) {
    const std::uint8_t tag = r_.u8();
    if (tag == 0) return Value(detail::get_scalar(r_));
    const std::uint8_t type = r_.u8();
    if (tag != 1 || type > static_cast<std::uint8_t>(ObjType::Text)) r_.fail();
    if (check_refs_) refs_.push_back({owner, static_cast<ObjType>(type)});
    return Value(ObjectRef{owner, static_cast<ObjType>(type)});
  }
  bool entries(std::vector<Entry>& out) {
    const std::size_t n = r_.count(3);
    if (n == 0) return false;
    for (std::size_t i = 0; i < n && r_.ok(); ++i) {
      const OpId e = id(false);
      out.push_back(Entry{e, value(e)});
    }
    return r_.ok();
  }
  base::Status header();
  // The object's id and type byte; `raw` is its id in the state's terms.
  base::Status object_head(std::size_t i, OpId& obj, ObjType& t, bool& columns,
                           std::pair<std::uint64_t, std::uint64_t>& raw);
  // An object's content into `o`; only checked (into scratch) unless `build`.
  base::Status content(Object& o, bool columns, bool build) {
    return o.type == ObjType::Map ? map(o, build) : sequence(o, columns, build);
  }
  base::Status map(Object& o, bool build);
  base::Status sequence(Object& o, bool columns, bool build);

  Document::Impl& impl_;
  Reader r_;
  detail::LazyHistory* lazy_;
  std::vector<std::uint32_t> local_;  // the state's actor index -> the document's
  std::size_t n_local_ = 0;           // the state's actors
  bool identity_ = false;             // each state actor has its own index
  bool check_refs_ = true;
  std::vector<ObjectRef> refs_;  // every object a value names
  bool lacks_tombstones_ = false;  // a text keeps only its visible characters
  // Reused from object to object.
  std::string prev_key_;
  std::vector<Entry> scratch_entries_;
  std::vector<Run> runs_;
  std::vector<std::size_t> right_is_next_, right_as_before_;
  std::vector<OpId> to_check_;
  std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> spans_;
};

base::Status StateReader::header() {
  const std::size_t n_actors = r_.count(16);
  // Into a document that knows only its own actor, the state's actors take
  // the indices they have in the state (the own actor joins after them if it
  // is not one), so that objects read later need no translation and unread
  // ones can be saved as they are.
  identity_ = impl_.actors.size() == 1 && impl_.changes.empty() && !impl_.lazy &&
              impl_.objects.size() == 1 && !impl_.cache && impl_.pending.empty();
  const ActorId own = impl_.actors[impl_.self];
  if (identity_) {
    impl_.actors.clear();
    impl_.actor_index.clear();
    impl_.actor_changes.clear();
  }
  for (std::size_t i = 0; i < n_actors; ++i) {
    const ActorId a = r_.array<16>();
    if (!r_.ok()) return corrupt("actor table");
    const std::uint32_t at = impl_.intern(a);
    if (identity_ && at != i) return corrupt("an actor twice");
    local_.push_back(at);
  }
  if (identity_) {
    impl_.self = impl_.intern(own);
    local_.clear();
  } else {
    auto distinct = local_;
    std::sort(distinct.begin(), distinct.end());
    if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end())
      return corrupt("an actor twice");
  }
  n_local_ = n_actors;
  detail::LazyHistory& lazy = *lazy_;
  lazy.n_changes = r_.uvar();
  impl_.max_op = r_.uvar();
  if (!r_.ok() || impl_.max_op >= detail::kCounterLimit) return corrupt("op counter");
  lazy.counts.assign(impl_.actors.size(), 0);
  lazy.last_end.assign(impl_.actors.size(), 0);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n_actors; ++i) {
    const std::uint64_t count = r_.uvar(), end = r_.uvar();
    if (count > lazy.n_changes || end > impl_.max_op + 1 || (count == 0) != (end == 0))
      return corrupt("actor's changes");
    lazy.counts[local(i)] = count;
    lazy.last_end[local(i)] = end;
    sum += count;  // both at most n_changes: no overflow before the check
    if (sum > lazy.n_changes) return corrupt("change count");
  }
  if (!r_.ok() || sum != lazy.n_changes) return corrupt("change count");
  const std::size_t n_heads = r_.count(33);
  if ((n_heads == 0) != (lazy.n_changes == 0)) return corrupt("heads");
  for (std::size_t i = 0; i < n_heads; ++i) {
    const ChangeHash h = r_.array<32>();
    if (!r_.ok()) break;
    const std::uint64_t seen = r_.uvar();
    if (seen > impl_.max_op || (i > 0 && !(lazy.saved_heads.back() < h))) return corrupt("heads");
    lazy.saved_heads.push_back(h);
    lazy.known.emplace(h, seen);
  }
  if (!r_.ok()) return corrupt("heads");
  impl_.heads = lazy.saved_heads;
  return {};
}

base::Status StateReader::map(Object& o, bool build) {
  const std::size_t n = r_.count(2);
  for (std::size_t i = 0; i < n; ++i) {
    std::string key = r_.str();
    if (i > 0 && !(std::string_view(build ? o.map.rbegin()->first : prev_key_) < key))
      return corrupt("map keys");
    if (!build) {
      scratch_entries_.clear();
      if (!entries(scratch_entries_)) return corrupt("map values");
      prev_key_ = std::move(key);
      continue;
    }
    std::vector<Entry> values;
    if (!entries(values)) return corrupt("map values");
    o.map.emplace_hint(o.map.end(), std::move(key), std::move(values));
  }
  return r_.ok() ? base::Status{} : corrupt("map");
}

base::Status StateReader::sequence(Object& o, bool columns, bool build) {
  const std::size_t n = r_.count(5);
  // The runs' fields, each from its column or all from the body.
  std::array<Reader, 5> cols{Reader({}), Reader({}), Reader({}), Reader({}), Reader({})};
  if (columns)
    for (auto& c : cols) c = Reader(r_.bytes());
  Reader& actors = columns ? cols[0] : r_;
  Reader& counters = columns ? cols[1] : r_;
  Reader& lens = columns ? cols[2] : r_;
  Reader& lefts = columns ? cols[3] : r_;
  Reader& rights = columns ? cols[4] : r_;
  const auto all_ok = [&] {
    return r_.ok() && actors.ok() && counters.ok() && lens.ok() && lefts.ok() && rights.ok();
  };
  std::vector<Run>& runs = runs_;
  runs.clear();
  runs.reserve(n);
  std::uint64_t end = 0, total = 0, visible = 0;
  std::vector<std::size_t>& right_is_next = right_is_next_;
  right_is_next.clear();
  // Origins named by where they are: run, (run, runs away, elements in).
  struct At {
    std::size_t run;
    std::int64_t away;
    std::uint64_t in;
  };
  std::vector<At> left_at, right_at;
  std::vector<std::size_t>& right_as_before = right_as_before_;  // after one named by where it is
  right_as_before.clear();
  // Origins that name an element by id, which must be looked up; the others
  // name a neighbour, or repeat an origin already looked up.
  std::vector<OpId>& to_check = to_check_;
  to_check.clear();
  // An origin named by actor and distance, or none (and a failed read).
  const auto explicit_origin = [&](Reader& from, std::uint64_t code, std::uint64_t counter,
                                   bool left) {
    const std::uint64_t actor = code - kExplicit;
    const std::int64_t d = from.svar();
    const std::uint64_t c =
        left ? counter - static_cast<std::uint64_t>(d) : counter + static_cast<std::uint64_t>(d);
    if (actor >= n_local_ || c == 0 || c > impl_.max_op) {
      from.fail();
      return detail::kNone;
    }
    return OpId(c, local(actor));
  };
  for (std::size_t i = 0; i < n && all_ok(); ++i) {
    Run run;
    const std::uint64_t actor = actors.uvar();
    const std::uint64_t counter = end + static_cast<std::uint64_t>(counters.svar());
    const std::uint64_t len_flag = lens.uvar();
    const std::uint64_t len = len_flag / 2;
    if (actor >= n_local_ || len == 0 || len > 0xffffffffu ||
        !detail::counters_fit(counter, len) || counter + len - 1 > impl_.max_op)
      return corrupt("element run");
    run.actor = local(actor);
    run.counter = counter;
    run.len = static_cast<std::uint32_t>(len);
    run.deleted = len_flag & 1;
    const std::uint64_t left = lefts.uvar();
    if (left == kNeighbour && i > 0)
      run.left = runs.back().id_at(runs.back().len - 1);
    else if (left == kOwnPrevious && counter > 1)
      run.left = OpId(counter - 1, run.actor), to_check.push_back(run.left);
    else if (left == kExplicit && columns)
      left_at.push_back({i, lefts.svar(), lefts.uvar()});
    else if (left >= kExplicit && !columns)
      run.left = explicit_origin(lefts, left, counter, true), to_check.push_back(run.left);
    else if (left != kNoOrigin)
      return corrupt("element origin");
    const std::uint64_t right = rights.uvar();
    if (right == kNeighbour)
      right_is_next.push_back(i);
    else if (right == kSameAsBefore && i > 0)
      right_as_before.push_back(i);
    else if (right == kExplicit && columns)
      right_at.push_back({i, rights.svar(), rights.uvar()});
    else if (right >= kExplicit && !columns)
      run.right = explicit_origin(rights, right, counter, false), to_check.push_back(run.right);
    else if (right != kNoOrigin)
      return corrupt("element origin");
    end = counter + len;
    total += len;
    if (!run.deleted) visible += len;
    runs.push_back(run);
  }
  if (!all_ok()) return corrupt("element runs");
  if (columns)
    for (auto& c : cols)
      if (!c.done()) return corrupt("element run columns");
  for (auto i : right_is_next) {
    if (i + 1 >= runs.size()) return corrupt("element origin");
    runs[i].right = runs[i + 1].id_at(0);
  }
  // The run `away` runs after `a.run` (before it when `back`), if there is
  // one with more than `a.in` elements.
  const auto run_at = [&](const At& a, bool back) -> const Run* {
    const auto n_runs = static_cast<std::int64_t>(runs.size());
    if (a.away <= -n_runs || a.away >= n_runs) return nullptr;
    const std::int64_t idx = static_cast<std::int64_t>(a.run) + (back ? -a.away : a.away);
    if (idx < 0 || idx >= n_runs || a.in >= runs[static_cast<std::size_t>(idx)].len) return nullptr;
    return &runs[static_cast<std::size_t>(idx)];
  };
  for (const At& a : left_at) {
    const Run* r = run_at(a, true);
    if (!r) return corrupt("element origin");
    runs[a.run].left = r->id_at(r->len - 1 - static_cast<std::uint32_t>(a.in));
  }
  for (const At& a : right_at) {
    const Run* r = run_at(a, false);
    if (!r) return corrupt("element origin");
    runs[a.run].right = r->id_at(static_cast<std::uint32_t>(a.in));
  }
  // In order: one may repeat one that repeats another.
  for (auto i : right_as_before) runs[i].right = runs[i - 1].right;
  // Ids are unique (no two runs of one actor overlap) and every origin is an
  // element of this sequence.
  auto& spans = spans_;
  spans.clear();
  spans.reserve(runs.size());
  for (const Run& run : runs) spans.emplace_back(run.actor, run.counter, run.counter + run.len);
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (std::get<0>(spans[i]) == std::get<0>(spans[i - 1]) &&
        std::get<1>(spans[i]) < std::get<2>(spans[i - 1]))
      return corrupt("an element id twice");
  const auto exists = [&](OpId e) {
    auto it = std::upper_bound(spans.begin(), spans.end(),
                               std::make_tuple(e.actor_index(), e.counter(), ~std::uint64_t{0}));
    if (it == spans.begin()) return false;
    --it;
    return std::get<0>(*it) == e.actor_index() && e.counter() < std::get<2>(*it);
  };
  for (OpId e : to_check)
    if (!exists(e)) return corrupt("element origins");
  if (o.type == ObjType::Text) {
    const std::string text = r_.str();
    o.chars.clear();
    if (!detail::utf8_to_code_points(text, o.chars) ||
        (o.chars.size() != total && o.chars.size() != visible))
      return corrupt("text");
    o.tombstone_chars = o.chars.size() == total;
    if (!o.tombstone_chars) lacks_tombstones_ = true;
    std::uint32_t at = 0;
    for (Run& run : runs)
      if (o.tombstone_chars || !run.deleted) run.content = at, at += run.len;
  } else {
    // Every value takes at least two bytes.
    if (total > r_.remaining() / 2) return corrupt("list values");
    o.values.clear();
    o.values.reserve(total);
    for (Run& run : runs) {
      run.content = static_cast<std::uint32_t>(o.values.size());
      for (std::uint32_t k = 0; k < run.len && r_.ok(); ++k)
        o.values.push_back(value(run.id_at(k)));
    }
  }
  if (!r_.ok()) return corrupt("elements");
  if (build) o.seq->assign(runs);
  if (o.type == ObjType::List) {
    o.sets.clear();
    const std::size_t n_sets = r_.count(4);
    for (std::size_t i = 0; i < n_sets; ++i) {
      const OpId element = id(false);
      if (!r_.ok() || !exists(element) || o.sets.contains(element)) return corrupt("list set");
      if (!entries(o.sets[element])) return corrupt("list set values");
    }
  }
  return r_.ok() ? base::Status{} : corrupt("list");
}

base::Status StateReader::object_head(std::size_t i, OpId& obj, ObjType& t, bool& columns,
                                      std::pair<std::uint64_t, std::uint64_t>& raw) {
  const std::uint64_t a = r_.uvar();
  const std::uint64_t c = a == 0 ? 0 : r_.uvar();
  const std::uint8_t tag = r_.u8();
  columns = tag & kRunColumns;
  const std::uint8_t type = tag & ~kRunColumns;
  if (!r_.ok() || (a != 0 && (a > n_local_ || c == 0 || c > impl_.max_op)) ||
      type > static_cast<std::uint8_t>(ObjType::Text) ||
      (columns && type == static_cast<std::uint8_t>(ObjType::Map)))
    return corrupt("object");
  obj = a == 0 ? detail::kNone : OpId(c, local(a - 1));
  t = static_cast<ObjType>(type);
  raw = {c, a};
  // Objects come in increasing order of their ids, the root first: no id
  // twice, and unread ones are found by searching.
  if (obj.is_root() ? (t != ObjType::Map || i != 0) : i == 0) return corrupt("object id");
  return {};
}

base::Status StateReader::read(std::shared_ptr<const std::vector<std::uint8_t>> keep) {
  VESK_TRY_STATUS(header());
  const std::size_t n = r_.count(2);
  auto unread = keep && identity_ ? std::make_unique<detail::StateCache>() : nullptr;
  if (unread) {
    unread->bytes = std::move(keep);
    unread->at.reserve(n);
  } else {
    impl_.objects.reserve(n + 1);
  }
  const bool defer = unread && n > detail::build_all_up_to.load();
  std::pair<std::uint64_t, std::uint64_t> prev{}, raw{};
  Object scratch;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t begin = r_.pos();
    OpId obj;
    ObjType t;
    bool columns = false;
    VESK_TRY_STATUS(object_head(i, obj, t, columns, raw));
    if (i > 0 && !(prev < raw)) return corrupt("object order");
    prev = raw;
    if (defer && !obj.is_root()) {
      scratch.type = t;
      VESK_TRY_STATUS(content(scratch, columns, false));
      unread->at.push_back({.id = obj,
                            .begin = static_cast<std::uint32_t>(begin),
                            .end = static_cast<std::uint32_t>(r_.pos()),
                            .type = t});
      continue;
    }
    Object& o = obj.is_root() ? impl_.objects.at(obj) : impl_.create_object(obj, t, false);
    VESK_TRY_STATUS(content(o, columns, true));
    if (unread) {
      unread->at.push_back({.id = obj,
                            .begin = static_cast<std::uint32_t>(begin),
                            .end = static_cast<std::uint32_t>(r_.pos()),
                            .type = t,
                            .built = true});
      o.cached = true;
    }
  }
  if (!r_.ok() || !r_.done()) return corrupt("objects");
  if (!unread) {
    for (const auto& ref : refs_)
      if (auto* o = impl_.find(ref.id); !o || o->type != ref.type)
        return corrupt("a value names a missing object");
    return {};
  }
  // Every object a value names, against the objects (by id): searched
  // for from where the last one was found, since a map names objects made
  // just after it and a list names its elements in order.
  const auto& at = unread->at;
  std::size_t k = 0;
  // (The root is first: named or not, it is there.)
  for (const auto& ref : refs_) {
    const auto below = [&](std::size_t i) { return id_less(at[i].id, ref.id); };
    std::size_t lo = 0, hi = at.size();  // the first not below is in [lo, hi)
    if (k < at.size() && below(k)) {
      std::size_t step = 1;
      lo = k + 1;
      while (lo + step <= at.size() && below(lo + step - 1)) lo += step, step *= 2;
      hi = std::min(at.size(), lo + step);
    } else {
      std::size_t step = 1;
      hi = k;
      while (hi >= step && !below(hi - step)) hi -= step, step *= 2;
      lo = hi >= step ? hi - step : 0;
    }
    k = static_cast<std::size_t>(
        std::partition_point(at.begin() + static_cast<std::ptrdiff_t>(lo),
                             at.begin() + static_cast<std::ptrdiff_t>(hi),
                             [&](const auto& a) { return id_less(a.id, ref.id); }) -
        at.begin());
    if (k == at.size() || at[k].id != ref.id || at[k].type != ref.type)
      return corrupt("a value names a missing object");
  }
  // A state that kept only visible text is made whole from the history,
  // which needs its texts built.
  unread->unbuilt = 0;
  for (const auto& a : unread->at) unread->unbuilt += a.built ? 0 : 1;
  // Room for all of them as they are built, rather than rehashing a table
  // of a million nodes again and again.
  impl_.objects.reserve(unread->at.size());
  unread->lacks_tombstones = lacks_tombstones_;
  impl_.cache = std::move(unread);
  return {};
}

base::Status StateReader::build_one(Object& o, OpId expected) {
  identity_ = true;
  n_local_ = impl_.actors.size();
  check_refs_ = false;
  OpId obj;
  ObjType t;
  bool columns = false;
  std::pair<std::uint64_t, std::uint64_t> raw;
  VESK_TRY_STATUS(object_head(1, obj, t, columns, raw));
  if (obj != expected || t != o.type) return corrupt("object id");
  VESK_TRY_STATUS(content(o, columns, true));
  if (!r_.ok() || !r_.done()) return corrupt("object");
  return {};
}

}  // namespace

bool insert_from_state(const Document::Impl& impl, OpId obj, OpId first, std::uint64_t width,
                       OpId& left, OpId& right, std::u32string& text) {
  const Object* o = impl.find(obj);
  if (!o || o->type != ObjType::Text || !o->tombstone_chars) return false;
  text.clear();
  for (std::uint64_t k = 0; k < width;) {
    const OpId id(first.counter() + k, first.actor_index());
    const auto p = o->seq->find_id(id);
    if (!p && k == 0) return false;
    const Run* r = p ? &o->seq->run_at(*p) : nullptr;
    const OpId l = !r ? detail::kNone : p->off == 0 ? r->left : r->id_at(p->off - 1);
    if (k == 0)
      left = l, right = r->right;
    else if (!r || l != OpId(id.counter() - 1, id.actor_index()) || r->right != right)
      return width == detail::kWholeInsert;  // the insert ends here, or a different one goes on
    const std::uint64_t n = std::min<std::uint64_t>(r->len - p->off, width - k);
    if (std::uint64_t{r->content} + p->off + n > o->chars.size()) return false;
    text.append(o->chars, r->content + p->off, n);
    k += n;
  }
  return true;
}

base::Status load_state(Document::Impl& impl, std::span<const std::uint8_t> body,
                        detail::LazyHistory& lazy,
                        std::shared_ptr<const std::vector<std::uint8_t>> keep) {
  return StateReader(impl, body, &lazy).read(std::move(keep));
}

const Object* Document::Impl::build_unread(OpId id) const {
  auto* it = cache->find(id);
  if (!it || it->built) return nullptr;
  it->built = true;
  --cache->unbuilt;
  auto& self = const_cast<Document::Impl&>(*this);
  // Not announced as changed: it holds what the loaded state held.
  Object& o = self.create_object(id, it->type, false);
  const std::span<const std::uint8_t> bytes(*cache->bytes);
  auto built = StateReader(self, bytes.subspan(it->begin, it->end - it->begin), nullptr)
                   .build_one(o, id);
  // Checked whole at opening, so it reads the same now; should it not, the
  // object stays missing rather than half built.
  if (!built.ok()) {
    objects.erase(id);
    return nullptr;
  }
  o.cached = true;
  return &o;
}

void Document::Impl::build_all_unread() {
  if (!cache) return;
  for (std::size_t i = 0; i < cache->at.size() && cache->unbuilt > 0; ++i)
    if (!cache->at[i].built) build_unread(cache->at[i].id);
}

void Document::Impl::uncache(OpId id, Object& o) {
  o.cached = false;
  if (auto* a = cache ? cache->find(id) : nullptr) a->stale = true;
}

void restore_tombstone_chars(Document::Impl& impl) {
  if (impl.cache && impl.cache->lacks_tombstones) {
    impl.build_all_unread();
    impl.cache->lacks_tombstones = false;
  }
  // Text inserts into the objects that lack them, by object, then by the
  // actor and counter of their first element.
  using Inserts = std::map<std::pair<std::uint32_t, std::uint64_t>, std::u32string>;
  std::unordered_map<OpId, Inserts> lacking;
  for (auto& [id, o] : impl.objects)
    if (o.type == ObjType::Text && !o.tombstone_chars) lacking[id];
  if (lacking.empty()) return;
  std::vector<std::uint32_t> local;
  for (const auto& rec : impl.changes) {
    auto c = detail::decode_change(rec.bytes);
    if (!c) return;
    local.clear();
    for (const auto& a : c->actors) local.push_back(impl.actor_index.at(a));
    std::uint64_t counter = rec.start_op;
    for (auto& op : c->ops) {
      const OpId obj =
          op.obj.counter() == 0 ? op.obj : OpId(op.obj.counter(), local[op.obj.actor_index()]);
      if (auto it = lacking.find(obj); op.kind == detail::OpKind::InsertText && it != lacking.end())
        it->second.emplace(std::pair(rec.actor, counter), std::move(op.text));
      counter += op.width();
    }
  }
  for (auto& [id, inserts] : lacking) {
    Object& o = impl.objects.at(id);
    std::vector<Run> runs;
    o.seq->for_each_run([&](const Run& r) { runs.push_back(r); });
    std::u32string chars = o.chars;
    for (Run& r : runs) {
      if (!r.deleted) continue;
      const auto at = static_cast<std::uint32_t>(chars.size());
      for (std::uint32_t k = 0; k < r.len;) {
        auto it = inserts.upper_bound({r.actor, r.counter + k});
        if (it == inserts.begin()) return;
        --it;
        const auto& [first, text] = *it;
        const std::uint64_t off = r.counter + k - first.second;
        if (first.first != r.actor || off >= text.size()) return;
        const std::uint64_t n = std::min<std::uint64_t>(text.size() - off, r.len - k);
        chars.append(text, off, n);
        k += static_cast<std::uint32_t>(n);
      }
      r.content = at;
    }
    o.chars = std::move(chars);
    o.seq->assign(runs);
    o.tombstone_chars = true;
    if (o.cached) impl.uncache(id, o);
  }
}

}  // namespace crdt
