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
                                                     detail::HeldRuns* runs) const {
  Writer w;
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
  std::vector<OpId> ids;
  ids.reserve(objects.size());
  for (auto& [id, o] : objects) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  w.uvar(ids.size());
  for (auto id : ids) {
    const Object& o = objects.at(id);
    put_id(w, id);
    w.u8(static_cast<std::uint8_t>(o.type) | (o.type == ObjType::Map ? 0 : kRunColumns));
    if (o.type != ObjType::Map) {
      if (runs && o.type == ObjType::Text) runs->start(id, o.seq->total());
      put_sequence(w, o, breaks, runs);
      continue;
    }
    w.uvar(o.map.size());
    for (auto& [key, entries] : o.map) w.str(key), put_entries(w, entries);
  }
  return w.take();
}

namespace {

base::Error corrupt(const char* what) {
  return base::make_error(std::string("saved document is corrupt (state: ") + what + ")");
}

// Reads the state into a fresh document.
class StateReader {
 public:
  StateReader(Document::Impl& impl, std::span<const std::uint8_t> body, detail::LazyHistory& lazy)
      : impl_(impl), r_(body), lazy_(lazy) {}

  base::Status read();

 private:
  OpId id(bool allow_none) {
    const std::uint64_t a = r_.uvar();
    if (a == 0) {
      if (!allow_none) r_.fail();
      return detail::kNone;
    }
    const std::uint64_t c = r_.uvar();
    if (a > local_.size() || c == 0 || c > impl_.max_op) {
      r_.fail();
      return detail::kNone;
    }
    return OpId(c, local_[a - 1]);
  }
  // The value an entry or element with id `owner` holds.
  Value value(OpId owner) {
    const std::uint8_t tag = r_.u8();
    if (tag == 0) return Value(detail::get_scalar(r_));
    const std::uint8_t type = r_.u8();
    if (tag != 1 || type > static_cast<std::uint8_t>(ObjType::Text)) r_.fail();
    refs_.push_back({owner, static_cast<ObjType>(type)});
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
  base::Status map(Object& o);
  base::Status sequence(Object& o, bool columns);

  Document::Impl& impl_;
  Reader r_;
  detail::LazyHistory& lazy_;
  std::vector<std::uint32_t> local_;  // the state's actor index -> the document's
  std::vector<ObjectRef> refs_;       // every object a value names
};

base::Status StateReader::header() {
  const std::size_t n_actors = r_.count(16);
  for (std::size_t i = 0; i < n_actors; ++i) {
    auto s = r_.take(16);
    if (!r_.ok()) return corrupt("actor table");
    ActorId a;
    std::memcpy(a.data(), s.data(), 16);
    local_.push_back(impl_.intern(a));
  }
  auto distinct = local_;
  std::sort(distinct.begin(), distinct.end());
  if (std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end())
    return corrupt("an actor twice");
  lazy_.n_changes = r_.uvar();
  impl_.max_op = r_.uvar();
  if (!r_.ok() || impl_.max_op >= detail::kCounterLimit) return corrupt("op counter");
  lazy_.counts.assign(impl_.actors.size(), 0);
  lazy_.last_end.assign(impl_.actors.size(), 0);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n_actors; ++i) {
    const std::uint64_t count = r_.uvar(), end = r_.uvar();
    if (count > lazy_.n_changes || end > impl_.max_op + 1 || (count == 0) != (end == 0))
      return corrupt("actor's changes");
    lazy_.counts[local_[i]] = count;
    lazy_.last_end[local_[i]] = end;
    sum += count;  // both at most n_changes: no overflow before the check
    if (sum > lazy_.n_changes) return corrupt("change count");
  }
  if (!r_.ok() || sum != lazy_.n_changes) return corrupt("change count");
  const std::size_t n_heads = r_.count(33);
  if ((n_heads == 0) != (lazy_.n_changes == 0)) return corrupt("heads");
  for (std::size_t i = 0; i < n_heads; ++i) {
    ChangeHash h;
    auto s = r_.take(32);
    if (!r_.ok()) break;
    std::memcpy(h.data(), s.data(), 32);
    const std::uint64_t seen = r_.uvar();
    if (seen > impl_.max_op || (i > 0 && !(lazy_.saved_heads.back() < h))) return corrupt("heads");
    lazy_.saved_heads.push_back(h);
    lazy_.known.emplace(h, seen);
  }
  if (!r_.ok()) return corrupt("heads");
  impl_.heads = lazy_.saved_heads;
  return {};
}

base::Status StateReader::map(Object& o) {
  const std::size_t n = r_.count(2);
  for (std::size_t i = 0; i < n; ++i) {
    std::string key = r_.str();
    if (!o.map.empty() && !(o.map.rbegin()->first < key)) return corrupt("map keys");
    std::vector<Entry> values;
    if (!entries(values)) return corrupt("map values");
    o.map.emplace_hint(o.map.end(), std::move(key), std::move(values));
  }
  return r_.ok() ? base::Status{} : corrupt("map");
}

base::Status StateReader::sequence(Object& o, bool columns) {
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
  std::vector<Run> runs;
  runs.reserve(n);
  std::uint64_t end = 0, total = 0, visible = 0;
  std::vector<std::size_t> right_is_next;
  // Origins named by where they are: run, (run, runs away, elements in).
  struct At {
    std::size_t run;
    std::int64_t away;
    std::uint64_t in;
  };
  std::vector<At> left_at, right_at;
  std::vector<std::size_t> right_as_before;  // after one named by where it is
  // Origins that name an element by id, which must be looked up; the others
  // name a neighbour, or repeat an origin already looked up.
  std::vector<OpId> to_check;
  // An origin named by actor and distance, or none (and a failed read).
  const auto explicit_origin = [&](Reader& from, std::uint64_t code, std::uint64_t counter,
                                   bool left) {
    const std::uint64_t actor = code - kExplicit;
    const std::int64_t d = from.svar();
    const std::uint64_t c =
        left ? counter - static_cast<std::uint64_t>(d) : counter + static_cast<std::uint64_t>(d);
    if (actor >= local_.size() || c == 0 || c > impl_.max_op) {
      from.fail();
      return detail::kNone;
    }
    return OpId(c, local_[actor]);
  };
  for (std::size_t i = 0; i < n && all_ok(); ++i) {
    Run run;
    const std::uint64_t actor = actors.uvar();
    const std::uint64_t counter = end + static_cast<std::uint64_t>(counters.svar());
    const std::uint64_t len_flag = lens.uvar();
    const std::uint64_t len = len_flag / 2;
    if (actor >= local_.size() || len == 0 || len > 0xffffffffu ||
        !detail::counters_fit(counter, len) || counter + len - 1 > impl_.max_op)
      return corrupt("element run");
    run.actor = local_[actor];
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
  std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> spans;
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
    if (!detail::utf8_to_code_points(text, o.chars) ||
        (o.chars.size() != total && o.chars.size() != visible))
      return corrupt("text");
    o.tombstone_chars = o.chars.size() == total;
    std::uint32_t at = 0;
    for (Run& run : runs)
      if (o.tombstone_chars || !run.deleted) run.content = at, at += run.len;
  } else {
    // Every value takes at least two bytes.
    if (total > r_.remaining() / 2) return corrupt("list values");
    o.values.reserve(total);
    for (Run& run : runs) {
      run.content = static_cast<std::uint32_t>(o.values.size());
      for (std::uint32_t k = 0; k < run.len && r_.ok(); ++k)
        o.values.push_back(value(run.id_at(k)));
    }
  }
  if (!r_.ok()) return corrupt("elements");
  o.seq->assign(runs);
  if (o.type == ObjType::List) {
    const std::size_t n_sets = r_.count(4);
    for (std::size_t i = 0; i < n_sets; ++i) {
      const OpId element = id(false);
      if (!r_.ok() || !exists(element) || o.sets.contains(element)) return corrupt("list set");
      if (!entries(o.sets[element])) return corrupt("list set values");
    }
  }
  return r_.ok() ? base::Status{} : corrupt("list");
}

base::Status StateReader::read() {
  VESK_TRY_STATUS(header());
  const std::size_t n = r_.count(2);
  impl_.objects.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const OpId obj = id(true);
    const std::uint8_t tag = r_.u8();
    const bool columns = tag & kRunColumns;
    const std::uint8_t type = tag & ~kRunColumns;
    if (!r_.ok() || type > static_cast<std::uint8_t>(ObjType::Text) ||
        (columns && type == static_cast<std::uint8_t>(ObjType::Map)))
      return corrupt("object");
    const auto t = static_cast<ObjType>(type);
    if (obj.is_root() ? (t != ObjType::Map || i != 0) : impl_.objects.contains(obj))
      return corrupt("object id");
    Object& o = obj.is_root() ? impl_.objects.at(obj) : impl_.create_object(obj, t, false);
    VESK_TRY_STATUS(t == ObjType::Map ? map(o) : sequence(o, columns));
  }
  if (!r_.ok() || !r_.done()) return corrupt("objects");
  for (const auto& ref : refs_)
    if (auto* o = impl_.find(ref.id); !o || o->type != ref.type)
      return corrupt("a value names a missing object");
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
                        detail::LazyHistory& lazy) {
  return StateReader(impl, body, lazy).read();
}

void restore_tombstone_chars(Document::Impl& impl) {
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
  }
}

}  // namespace crdt
