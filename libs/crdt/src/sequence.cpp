/*
 * Keeps the element order of one list or text as runs of consecutive ids, held in chunks of up to
 * kMaxRuns runs. Three Fenwick trees over the chunks count their visible, total and head (no left
 * origin) elements, so positions resolve by descending a tree and then scanning one chunk. A
 * per-actor map from run start counter to chunk resolves ids, with `hint_` caching the last chunk
 * found. integrate() picks a raw position by scanning between the origins, by root order, or from
 * kept siblings, then place() splits or extends runs and keeps counts, trees and index in step.
 */
#include "sequence.hpp"

#include <algorithm>
#include <bit>

namespace crdt::detail {

void Sequence::fenwick_add(std::vector<std::int64_t>& tree, std::size_t i, std::int64_t d) {
  // `i & (~i + 1)` is the lowest set bit of i; chunk index i becomes tree index i+1, and each step
  // climbs to the next node whose range covers it.
  for (++i; i < tree.size(); i += i & (~i + 1)) tree[i] += d;
}

std::uint64_t Sequence::fenwick_prefix(const std::vector<std::int64_t>& tree, std::size_t n) const {
  std::int64_t s = 0;
  // Sums the first n chunks: for n=6 it adds tree[6] (chunks 4 and 5) and then tree[4] (chunks 0
  // to 3).
  for (std::size_t i = n; i > 0; i -= i & (~i + 1)) s += tree[i];
  return static_cast<std::uint64_t>(s);
}

// Index of the chunk holding offset `rem`; `rem` becomes the offset inside it.
std::size_t Sequence::fenwick_find(const std::vector<std::int64_t>& tree,
                                   std::uint64_t& rem) const {
  // Binary lifting: finds the most chunks whose summed length stays <= rem. For lengths 3,5,2 and
  // rem 4, tree[2]=8 is too big and tree[1]=3 fits, so pos=1 and rem=1: chunk 1, offset 1.
  // Zero-length chunks are passed over, and rem >= the total yields chunks_.size().
  const std::size_t n = tree.size() - 1;
  std::size_t pos = 0;
  // With no chunks n is 0, bit_floor gives 0, and the loop never runs.
  for (std::size_t step = std::bit_floor(n); step; step >>= 1) {
    if (pos + step <= n && static_cast<std::uint64_t>(tree[pos + step]) <= rem) {
      pos += step;
      rem -= static_cast<std::uint64_t>(tree[pos]);
    }
  }
  return pos;
}

// Builds all three trees in O(n): each node first takes its own chunk, then adds its finished sum
// to its parent i + lowbit(i).
void Sequence::rebuild_fenwick() {
  const std::size_t n = chunks_.size();
  fen_vis_.assign(n + 1, 0);
  fen_raw_.assign(n + 1, 0);
  fen_heads_.assign(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    fen_vis_[i] += static_cast<std::int64_t>(chunks_[i - 1]->vis);
    fen_raw_[i] += static_cast<std::int64_t>(chunks_[i - 1]->raw);
    fen_heads_[i] += static_cast<std::int64_t>(chunks_[i - 1]->heads);
    std::size_t j = i + (i & (~i + 1));
    if (j <= n)
      fen_vis_[j] += fen_vis_[i], fen_raw_[j] += fen_raw_[i], fen_heads_[j] += fen_heads_[i];
  }
}

// Deltas may be negative (a delete passes -k); going through signed values lets chunk, total and
// tree shrink together. Head counts are kept by the callers.
void Sequence::after_chunk_change(std::size_t chunk, std::int64_t dvis, std::int64_t draw) {
  Chunk& c = *chunks_[chunk];
  c.vis = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.vis) + dvis);
  c.raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.raw) + draw);
  vis_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(vis_) + dvis);
  raw_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(raw_) + draw);
  if (dvis) fenwick_add(fen_vis_, chunk, dvis);
  if (draw) fenwick_add(fen_raw_, chunk, draw);
}

Sequence::Pos Sequence::find(std::uint64_t index, bool visible_only) const {
  std::uint64_t rem = index;
  Pos p;
  // The tree only narrows to a chunk; the runs inside it are then walked, and in visible mode
  // tombstone runs use up none of `rem`.
  p.chunk = fenwick_find(visible_only ? fen_vis_ : fen_raw_, rem);
  const auto& runs = chunks_[p.chunk]->runs;
  for (p.run = 0; p.run < runs.size(); ++p.run) {
    const Run& r = runs[p.run];
    if (visible_only && r.deleted) continue;
    if (rem < r.len) {
      p.off = static_cast<std::uint32_t>(rem);
      return p;
    }
    rem -= r.len;
  }
  return p;  // unreachable for index < visible() (total())
}

std::optional<Sequence::Pos> Sequence::find_id(OpId id) const {
  // A zero counter is the "none" id, and an actor with no map has inserted nothing here.
  if (id.counter() == 0 || id.actor_index() >= index_.size()) return std::nullopt;
  auto in_chunk = [&](const Chunk* c) -> std::optional<Pos> {
    for (std::size_t i = 0; i < c->runs.size(); ++i) {
      const Run& r = c->runs[i];
      if (r.actor == id.actor_index() && r.counter <= id.counter() &&
          id.counter() - r.counter < r.len)
        return Pos{c->index, i, static_cast<std::uint32_t>(id.counter() - r.counter)};
    }
    return std::nullopt;
  };
  if (hint_)
    if (auto p = in_chunk(hint_)) return p;
  // Keys are run start counters, so the greatest key <= the counter names the chunk of the only
  // run that can hold it: with starts 5 and 12, counter 9 lands on the run starting at 5. Runs
  // grown by place() keep their first key.
  const auto& m = index_[id.actor_index()];
  auto it = m.upper_bound(id.counter());
  if (it == m.begin()) return std::nullopt;
  --it;
  auto p = in_chunk(it->second);
  // The hint moves only after a successful map lookup.
  if (p) hint_ = it->second;
  return p;
}

std::uint64_t Sequence::raw_position(const Pos& p) const {
  // Sum of the chunks before p's, then the runs before p's in its chunk, then the offset.
  std::uint64_t pos = fenwick_prefix(fen_raw_, p.chunk);
  const auto& runs = chunks_[p.chunk]->runs;
  for (std::size_t i = 0; i < p.run; ++i) pos += runs[i].len;
  return pos + p.off;
}

std::uint64_t Sequence::raw_position(OpId id) const {
  // The id must be present; the optional is dereferenced unchecked.
  return raw_position(*find_id(id));
}

std::pair<OpId, OpId> Sequence::origins_for_insert(std::uint64_t index) const {
  // With no elements both origins are none, so the insert becomes a root.
  if (raw_ == 0) return {kNone, kNone};
  if (index == 0) return {kNone, chunks_[0]->runs[0].id_at(0)};
  // The right origin is the element stored just after the left one, even a tombstone, not the next
  // visible element.
  Pos p = find_visible(index - 1);
  const Run& r = run_at(p);
  OpId left = r.id_at(p.off);
  if (p.off + 1 < r.len) return {left, r.id_at(p.off + 1)};
  if (p.run + 1 < chunks_[p.chunk]->runs.size())
    return {left, chunks_[p.chunk]->runs[p.run + 1].id_at(0)};
  if (p.chunk + 1 < chunks_.size()) return {left, chunks_[p.chunk + 1]->runs[0].id_at(0)};
  return {left, kNone};
}

bool Sequence::extends(const Run& prev, const Run& next) const {
  // Joining is allowed only when `next` reads as typed straight on from `prev`'s last element with
  // the same right origin, and its content follows on in the arena.
  return !prev.deleted && !next.deleted && prev.actor == next.actor &&
         prev.counter + prev.len == next.counter && next.left == prev.id_at(prev.len - 1) &&
         next.right == prev.right && prev.content + prev.len == next.content;
}

void Sequence::split_run(std::size_t chunk, std::size_t run, std::uint32_t off) {
  Chunk& c = *chunks_[chunk];
  Run second = c.runs[run];
  second.counter += off;
  second.len -= off;
  // The second half's left origin is the first half's last element, as Run requires, so its
  // counter is nonzero and the chunk's head count is unchanged.
  second.left = c.runs[run].id_at(off - 1);
  second.content += off;
  c.runs[run].len = off;
  c.runs.insert(c.runs.begin() + static_cast<std::ptrdiff_t>(run) + 1, second);
  // The chunk's lengths are unchanged, so the trees need no update; only the index must learn the
  // new start.
  index_[second.actor][second.counter] = &c;
}

void Sequence::insert_run_at(std::size_t chunk, std::size_t run, const Run& r) {
  Chunk& c = *chunks_[chunk];
  c.runs.insert(c.runs.begin() + static_cast<std::ptrdiff_t>(run), r);
  if (index_.size() <= r.actor) index_.resize(r.actor + 1);
  index_[r.actor][r.counter] = &c;
  // A run with no left origin is a head, counted for next_head(); with no right origin either, it
  // is a root too.
  if (r.left.counter() == 0) {
    ++c.heads;
    fenwick_add(fen_heads_, chunk, 1);
    if (r.right.counter() == 0) add_root(r.id_at(0));
  }
  after_chunk_change(chunk, r.deleted ? 0 : r.len, r.len);
  maybe_split_chunk(chunk);
}

void Sequence::maybe_split_chunk(std::size_t chunk) {
  // With 65 runs, half is 32: 32 stay and 33 move into the new chunk just after.
  if (chunks_[chunk]->runs.size() <= kMaxRuns) return;
  Chunk& c = *chunks_[chunk];
  auto fresh = std::make_unique<Chunk>();
  const std::size_t half = c.runs.size() / 2;
  fresh->runs.assign(c.runs.begin() + static_cast<std::ptrdiff_t>(half), c.runs.end());
  c.runs.resize(half);
  for (const Run& r : fresh->runs) {
    fresh->raw += r.len;
    if (!r.deleted) fresh->vis += r.len;
    if (r.left.counter() == 0) ++fresh->heads;
    // Every moved run's index entry must point at its new chunk, or find_id would scan the wrong
    // one.
    index_[r.actor][r.counter] = fresh.get();
  }
  c.raw -= fresh->raw;
  c.vis -= fresh->vis;
  c.heads -= fresh->heads;
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(fresh));
  // Inserting shifts every later chunk, and the trees are rebuilt whole because every later node
  // moves.
  for (std::size_t i = chunk + 1; i < chunks_.size(); ++i) chunks_[i]->index = i;
  rebuild_fenwick();
}

void Sequence::integrate(std::uint64_t counter, std::uint32_t actor, std::uint32_t len, OpId left,
                         OpId right, std::uint32_t content) {
  Run nr{counter, actor, len, left, right, content, false};
  if (index_.size() <= actor) index_.resize(actor + 1);
  if (raw_ == 0) {
    // The trees must exist, at size 2, before insert_run_at adds to them.
    auto c = std::make_unique<Chunk>();
    chunks_.push_back(std::move(c));
    rebuild_fenwick();
    insert_run_at(0, 0, nr);
    return;
  }
  const OpId id(counter, actor);
  std::uint64_t cur = 0;
  std::size_t passed = 0;
  // Neither origin: placed by root order instead of a scan over the whole sequence.
  if (left.counter() == 0 && right.counter() == 0) {
    ++scan_steps_;
    cur = root_position(id);
  } else if (Siblings* siblings = siblings_of(left, right)) {
    // The scan would pass every smaller sibling, and what was typed into
    // each, before deciding: start it at the greatest of them.
    std::optional<std::uint64_t> from;
    // The first sibling greater than `id`, stepped back once, is the greatest smaller one; with
    // none smaller the scan starts at the left origin.
    if (auto after = siblings->upper_bound(id); after != siblings->begin())
      from = raw_position(*std::prev(after));
    cur = scan_position(counter, actor, left, right, from);
    siblings->insert(id);
  } else {
    cur = scan_position(counter, actor, left, right, std::nullopt, &passed);
  }
  place(cur, nr);
  // Once known nested, each placement is checked so that the kept siblings are dropped as soon as
  // this stops holding.
  if (nested_ == Nested::Yes) check_placement(cur, nr);
  if (passed >= kKeepSiblingsAt) keep_siblings(left, right);
}

std::uint64_t Sequence::scan_position(std::uint64_t counter, std::uint32_t actor, OpId left,
                                      OpId right, std::optional<std::uint64_t> from,
                                      std::size_t* passed) {
  // `start` is the position just after the left origin; the new run goes somewhere in [start,
  // right_pos].
  const std::uint64_t start = left.counter() == 0 ? 0 : raw_position(left) + 1;
  const std::uint64_t right_pos = right.counter() == 0 ? raw_ : raw_position(right);
  std::uint64_t cur = from.value_or(start);
  std::uint64_t scan_start = start;
  bool scanning = false;
  while (cur < right_pos) {
    ++scan_steps_;
    const Pos p = find_raw(cur);
    const Run& o = run_at(p);
    std::uint64_t o_left_cursor;
    // An element inside a run has the one before it as left origin, so its cursor is its own
    // position.
    if (p.off > 0) {
      o_left_cursor = cur;
    } else {
      o_left_cursor = o.left.counter() == 0 ? 0 : raw_position(o.left) + 1;
    }
    // An element whose left origin lies before the new run's is outside the left origin's subtree:
    // the scan ends there.
    if (o_left_cursor < start) break;
    if (o_left_cursor == start) {
      if (o.right == right) {
        const std::uint64_t o_counter = o.counter + p.off;
        // Siblings with the same origins stand in id order, actor first by `actor_less_`, then
        // counter; the first greater one ends the scan.
        const bool here = actor_less_(actor, o.actor) || (actor == o.actor && counter < o_counter);
        if (here) break;
        scanning = false;
        if (passed) ++*passed;
      } else {
        // A sibling by left origin alone: one whose right origin lies before ours may still be
        // followed by where we go, so the start of that stretch is remembered; one whose right
        // origin lies at or after ours closes the stretch.
        const std::uint64_t o_right = o.right.counter() == 0 ? raw_ : raw_position(o.right);
        if (o_right < right_pos) {
          if (!scanning) scanning = true, scan_start = cur;
        } else {
          scanning = false;
        }
      }
    }
    // The rest of a run descends from its first element, so it is stepped over at once, clamped to
    // right_pos.
    cur += std::min<std::uint64_t>(o.len - p.off, right_pos - cur);
  }
  // Ending inside a remembered stretch places the run at that stretch's start.
  return scanning ? scan_start : cur;
}

// The scan above, for a run with neither origin: every element with a left
// origin lies inside some root's subtree and is passed over, so only the runs
// that start without a left origin decide. Among them the new root goes
// after its greatest smaller sibling A (siblings stand in id order) and
// before the first run after A that starts without a left origin: a larger
// sibling B, or a run inserted at the front before some element (the scan
// stops at the first of those).
std::uint64_t Sequence::root_position(OpId id) const {
  const auto [smaller, greater] = root_neighbours(id);
  const std::uint64_t end = greater ? raw_position(*greater) : raw_;
  // Before the next head after the smaller root's run, and never past the greater root (or the
  // end).
  return std::min(end, next_head(smaller ? find_id(*smaller) : std::nullopt));
}

std::pair<std::optional<OpId>, std::optional<OpId>> Sequence::root_neighbours(OpId id) const {
  std::pair<std::optional<OpId>, std::optional<OpId>> out;
  // A set is made only from the second root on; a single root is compared directly.
  if (roots_) {
    auto after = roots_->upper_bound(id);
    if (after != roots_->end()) out.second = *after;
    if (after != roots_->begin()) out.first = *std::prev(after);
  } else if (first_root_.counter() != 0) {
    (id_less(id, first_root_) ? out.second : out.first) = first_root_;
  }
  return out;
}

void Sequence::add_root(OpId id) {
  if (first_root_.counter() == 0) {
    first_root_ = id;
    return;
  }
  if (!roots_) {
    // The set orders through IdLess, which points back at this sequence.
    roots_ = std::make_unique<std::set<OpId, IdLess>>(IdLess{this});
    roots_->insert(first_root_);
  }
  roots_->insert(id);
}

std::uint64_t Sequence::next_head(const std::optional<Pos>& p) const {
  std::uint64_t before = 0;  // heads in the chunks up to p's, p's run included
  if (p) {
    const auto& runs = chunks_[p->chunk]->runs;
    // A later head in p's own chunk is found by walking its runs; otherwise the heads up to p's
    // chunk are counted and the tree finds the chunk holding the next one.
    for (std::size_t i = p->run + 1; i < runs.size(); ++i)
      if (runs[i].left.counter() == 0) return raw_position(Pos{p->chunk, i, 0});
    before = fenwick_prefix(fen_heads_, p->chunk + 1);
  }
  std::uint64_t rem = before;
  // With heads 1,0,2 per chunk and `before`=1, chunk 1 adds nothing and stays under the limit, so
  // the search lands on chunk 2.
  const std::size_t chunk = fenwick_find(fen_heads_, rem);
  if (chunk >= chunks_.size()) return raw_;
  const auto& runs = chunks_[chunk]->runs;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (runs[i].left.counter() == 0) return raw_position(Pos{chunk, i, 0});
  return raw_;  // unreachable: the chunk's count says it holds one
}

Sequence::Siblings* Sequence::siblings_of(OpId left, OpId right) {
  // Skips the map lookup while nothing is kept.
  if (siblings_.empty()) return nullptr;
  auto it = siblings_.find({left, right});
  if (it == siblings_.end()) return nullptr;
  return it->second.get();
}

void Sequence::keep_siblings(OpId left, OpId right) {
  const std::pair<OpId, OpId> key{left, right};
  // A key found out of order is never tried again.
  if (siblings_.contains(key) || unordered_siblings_.contains(key)) return;
  // Without a left origin nothing can stand between the start and a
  // sibling that would end the scan early; with one, nesting sees to it.
  if (left.counter() != 0 && !nested()) return;
  // Every sibling, in the order they stand: the scan's walk to its end.
  const std::uint64_t start = left.counter() == 0 ? 0 : raw_position(left) + 1;
  const std::uint64_t right_pos = right.counter() == 0 ? raw_ : raw_position(right);
  auto kept = std::make_unique<Siblings>(IdLess{this});
  std::optional<OpId> last;
  for (std::uint64_t cur = start; cur < right_pos;) {
    ++scan_steps_;
    const Pos p = find_raw(cur);
    const Run& o = run_at(p);
    const std::uint64_t o_left_cursor =
        p.off > 0 ? cur : (o.left.counter() == 0 ? 0 : raw_position(o.left) + 1);
    if (o_left_cursor < start) break;
    if (o_left_cursor == start && o.right == right) {
      const OpId sibling = o.id_at(p.off);
      // Siblings that stand out of strict id order would give a wrong starting point, so this key
      // is marked and nothing is kept.
      if (last && !id_less(*last, sibling)) {
        unordered_siblings_.insert(key);
        return;
      }
      kept->insert(sibling);
      last = sibling;
    }
    cur += std::min<std::uint64_t>(o.len - p.off, right_pos - cur);
  }
  siblings_.emplace(key, std::move(kept));
}

bool Sequence::nested() {
  // Worked out once by the full check; after that check_placement only ever moves it to No.
  if (nested_ == Nested::Unknown) nested_ = check_nested() ? Nested::Yes : Nested::No;
  return nested_ == Nested::Yes;
}

// Nested: no element lies between a left origin and an element made after
// it unless its own left origin lies there too. Seen as arcs from each
// run's left origin (or from before the start) to the run, no two cross.
bool Sequence::check_nested() {
  std::vector<std::pair<std::int64_t, std::uint64_t>> arcs;
  std::uint64_t pos = 0;
  for (const auto& c : chunks_) {
    for (const Run& r : c->runs) {
      ++scan_steps_;
      const std::int64_t from =
          r.left.counter() == 0 ? -1 : static_cast<std::int64_t>(raw_position(r.left));
      // Each run's arc starts at its left origin's raw position (-1 with none) and ends at the
      // run's first element.
      arcs.emplace_back(from, pos);
      pos += r.len;
    }
  }
  std::sort(arcs.begin(), arcs.end(), [](const auto& a, const auto& b) {
    // Same start: the longer arc comes first, so it encloses the shorter one.
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::vector<std::uint64_t> ends;  // of the arcs around the current one, innermost last
  for (const auto& [from, to] : arcs) {
    while (!ends.empty() && static_cast<std::int64_t>(ends.back()) <= from) ends.pop_back();
    if (!ends.empty() && ends.back() < to) return false;
    ends.push_back(to);
  }
  return true;
}

// The run's own arc holds only what its scan passed, which stays inside it;
// an arc it crosses starts inside it and ends after it, and so does the arc
// of the element right after it.
void Sequence::check_placement(std::uint64_t cur, const Run& nr) {
  const std::uint64_t after = cur + nr.len;
  // Nothing follows the run, so no arc can cross it.
  if (after >= raw_) return;
  const Pos p = find_raw(after);
  const Run& z = run_at(p);
  if (p.off > 0) return;  // continues a run of its own: its arc is one element long
  const std::int64_t mine =
      nr.left.counter() == 0 ? -1 : static_cast<std::int64_t>(raw_position(nr.left));
  const std::int64_t theirs =
      z.left.counter() == 0 ? -1 : static_cast<std::int64_t>(raw_position(z.left));
  // Only a following element whose left origin lies after ours makes arcs cross.
  if (theirs <= mine) return;
  nested_ = Nested::No;
  forget_siblings();
}

void Sequence::forget_siblings() {
  // Siblings without a left origin do not rely on nesting.
  std::erase_if(siblings_, [](const auto& kv) { return kv.first.first.counter() != 0; });
}

void Sequence::place(std::uint64_t cur, const Run& nr) {
  if (cur == 0) {
    insert_run_at(0, 0, nr);
    return;
  }
  // The element just before `cur` must end its run: with a 5-long run and cur-1 at offset 2, it is
  // split at 3 and the new run goes after those 3.
  Pos p = find_raw(cur - 1);
  if (p.off + 1 < run_at(p).len) split_run(p.chunk, p.run, p.off + 1);
  // Taken after the split, since split_run inserts into the vector and moves its runs.
  Run& prev = chunks_[p.chunk]->runs[p.run];
  if (extends(prev, nr)) {
    prev.len += nr.len;
    after_chunk_change(p.chunk, nr.len, nr.len);
    maybe_split_chunk(p.chunk);
  } else {
    insert_run_at(p.chunk, p.run + 1, nr);
  }
}

void Sequence::assign(const std::vector<Run>& runs) {
  chunks_.clear();
  index_.clear();
  raw_ = vis_ = 0;
  hint_ = nullptr;
  siblings_.clear();
  unordered_siblings_.clear();
  nested_ = Nested::Unknown;
  // Half-full chunks leave room to grow before the first split.
  constexpr std::size_t kFill = kMaxRuns / 2;
  for (std::size_t i = 0; i < runs.size(); i += kFill) {
    auto c = std::make_unique<Chunk>();
    c->index = chunks_.size();
    c->runs.assign(runs.begin() + static_cast<std::ptrdiff_t>(i),
                   runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs.size(), i + kFill)));
    for (const Run& r : c->runs) {
      c->raw += r.len;
      if (!r.deleted) c->vis += r.len;
      if (index_.size() <= r.actor) index_.resize(r.actor + 1);
      index_[r.actor][r.counter] = c.get();
    }
    raw_ += c->raw;
    vis_ += c->vis;
    chunks_.push_back(std::move(c));
  }
  // An empty sequence needs no trees, as when it was made (most lists of a
  // loaded document are empty).
  if (chunks_.empty())
    fen_vis_.clear(), fen_raw_.clear(), fen_heads_.clear();
  else
    rebuild_fenwick();
}

std::vector<Span> Sequence::visible_spans(std::uint64_t index, std::uint64_t count) const {
  std::vector<Span> out;
  // Returning here keeps find_visible from being asked for an index that may equal visible().
  if (count == 0) return out;
  Pos p = find_visible(index);
  for (std::size_t c = p.chunk; c < chunks_.size() && count > 0; ++c) {
    const auto& runs = chunks_[c]->runs;
    for (std::size_t i = (c == p.chunk ? p.run : 0); i < runs.size() && count > 0; ++i) {
      const Run& r = runs[i];
      const std::uint32_t off = (c == p.chunk && i == p.run) ? p.off : 0;
      if (r.deleted) continue;
      const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.len - off, count));
      const OpId first = r.id_at(off);
      // Ids that go on from the last span join it even across runs: actor 3 counters 10–12, then
      // 13–14, make one span of 5.
      if (!out.empty() && out.back().start.actor_index() == first.actor_index() &&
          out.back().start.counter() + out.back().len == first.counter())
        out.back().len += k;
      else
        out.push_back(Span{first, k});
      count -= k;
    }
  }
  return out;
}

std::uint64_t Sequence::delete_span(const Span& span) {
  std::uint64_t c = span.start.counter();
  const std::uint32_t a = span.start.actor_index();
  std::uint64_t remaining = span.len;
  std::uint64_t newly = 0;
  while (remaining > 0) {
    auto found = find_id(OpId(c, a));
    // An id not held here ends the walk; the count so far is returned.
    if (!found) break;
    Pos p = *found;
    const Run& r = run_at(p);
    const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.len - p.off, remaining));
    if (!r.deleted) {
      // Splits isolate exactly the k elements: span 10..19 over run 5..14 splits at offset 5 and
      // marks 10..14, and the next pass starts at 15. `r` is not read after the splits, since they
      // move the vector's runs.
      if (p.off > 0) split_run(p.chunk, p.run, p.off), ++p.run;
      if (k < chunks_[p.chunk]->runs[p.run].len) split_run(p.chunk, p.run, k);
      chunks_[p.chunk]->runs[p.run].deleted = true;
      after_chunk_change(p.chunk, -static_cast<std::int64_t>(k), 0);
      maybe_split_chunk(p.chunk);
      newly += k;
    }
    // Already-deleted parts are stepped over without counting.
    c += k;
    remaining -= k;
  }
  return newly;
}

void Sequence::for_each_visible(
    const std::function<void(std::uint32_t, std::uint32_t, OpId)>& f) const {
  for (const auto& c : chunks_)
    for (const Run& r : c->runs)
      if (!r.deleted) f(r.content, r.len, r.id_at(0));
}

void Sequence::for_each_run(const std::function<void(const Run&)>& f) const {
  // Runs are visited chunk by chunk, in sequence order.
  for (const auto& c : chunks_)
    for (const Run& r : c->runs) f(r);
}

}  // namespace crdt::detail
