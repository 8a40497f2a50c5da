#pragma once
// The element order of one list or text object: run-length encoded items in
// chunks of at most kMaxRuns, with Fenwick trees over the chunks' visible and
// total lengths so that positions resolve in O(log n), and a per-actor index
// from element id to chunk. Deleted elements stay as tombstones because later
// inserts may name them as neighbours.
//
// Concurrent inserts are ordered by FugueMax: each element remembers its left
// and right origin; integrate() scans the elements between the left origin and
// the right origin and places the new run so that runs typed concurrently do
// not interleave. An insert that names neither origin (made into an empty
// sequence, or sent so by a peer) would scan the whole sequence; such roots
// are kept in id order instead, and the runs that start without a left origin
// are counted per chunk, so that placing one costs O(log n).
//
// Many concurrent inserts naming the same origins (a left neighbour and no
// right one, say) stand in id order, each followed by what was typed into
// it; a scan passes every smaller one. Once a scan has passed many, those
// siblings are kept in id order, and the next insert's scan starts at its
// greatest smaller sibling instead. That is the plain scan's answer while
// no element lies between a left origin and an element made after it
// without descending from that origin ("nested", what honest inserts
// always leave); a hostile one that breaks this turns the shortcut off.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "change.hpp"

namespace crdt::detail {

struct Run {
  std::uint64_t counter = 0;  // id of the first element
  std::uint32_t actor = 0;
  std::uint32_t len = 0;
  OpId left;                  // origin left of the first element; later ones follow it
  OpId right;                 // origin right of every element
  std::uint32_t content = 0;  // index of the first element in the content arena
  bool deleted = false;

  OpId id_at(std::uint32_t off) const { return OpId(counter + off, actor); }
};

// Compares actor indices by their bytes, so ties resolve the same everywhere.
using ActorLess = std::function<bool(std::uint32_t, std::uint32_t)>;

class Sequence {
 public:
  explicit Sequence(ActorLess actor_less) : actor_less_(std::move(actor_less)) {}
  // The root index's order refers back to this sequence.
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  std::uint64_t visible() const { return vis_; }
  std::uint64_t total() const { return raw_; }

  struct Pos {
    std::size_t chunk = 0;
    std::size_t run = 0;
    std::uint32_t off = 0;
  };

  // Where the visible element `index` (< visible()) is.
  Pos find_visible(std::uint64_t index) const { return find(index, true); }
  const Run& run_at(const Pos& p) const { return chunks_[p.chunk]->runs[p.run]; }
  // The element with this id, if any.
  std::optional<Pos> find_id(OpId id) const;
  bool contains(OpId id) const { return find_id(id).has_value(); }

  // Left and right origins for a local insert before visible index `index`.
  std::pair<OpId, OpId> origins_for_insert(std::uint64_t index) const;

  // Places a run of `len` new elements (ids counter.., content from `content`)
  // by FugueMax between its origins (which must exist or be none).
  void integrate(std::uint64_t counter, std::uint32_t actor, std::uint32_t len, OpId left,
                 OpId right, std::uint32_t content);

  // Replaces the whole order with these runs, first to last (a saved state
  // being loaded); content indices are taken as given.
  void assign(const std::vector<Run>& runs);

  // Ids of the visible elements [index, index+count), as spans.
  std::vector<Span> visible_spans(std::uint64_t index, std::uint64_t count) const;
  // Marks elements by id deleted (already deleted ones stay so). Answers how
  // many became deleted now.
  std::uint64_t delete_span(const Span& span);

  // Visits every visible run part in order: (first content index, count, first id).
  void for_each_visible(
      const std::function<void(std::uint32_t content, std::uint32_t n, OpId first)>& f) const;
  // Visits every run in order, tombstones included.
  void for_each_run(const std::function<void(const Run&)>& f) const;

  // Runs integrate() has looked at so far: what placing inserts cost.
  std::uint64_t scan_steps() const { return scan_steps_; }

 private:
  static constexpr std::size_t kMaxRuns = 64;
  struct Chunk {
    std::vector<Run> runs;
    std::uint64_t raw = 0;
    std::uint64_t vis = 0;
    std::uint64_t heads = 0;  // runs whose first element has no left origin
    std::size_t index = 0;
  };
  // Orders elements as integrate() orders concurrent siblings.
  bool id_less(OpId a, OpId b) const {
    if (a.actor_index() != b.actor_index()) return actor_less_(a.actor_index(), b.actor_index());
    return a.counter() < b.counter();
  }
  struct IdLess {
    const Sequence* seq;
    bool operator()(OpId a, OpId b) const { return seq->id_less(a, b); }
  };

  std::uint64_t raw_position(const Pos& p) const;
  std::uint64_t raw_position(OpId id) const;
  Pos find_raw(std::uint64_t raw) const { return find(raw, false); }  // raw < total()
  Pos find(std::uint64_t index, bool visible_only) const;
  // Splits run p.run at p.off (0 < off < len); the second half becomes p.run+1.
  void split_run(std::size_t chunk, std::size_t run, std::uint32_t off);
  void insert_run_at(std::size_t chunk, std::size_t run, const Run& r);
  void after_chunk_change(std::size_t chunk, std::int64_t dvis, std::int64_t draw);
  void maybe_split_chunk(std::size_t chunk);
  void rebuild_fenwick();
  void fenwick_add(std::vector<std::int64_t>& tree, std::size_t i, std::int64_t d);
  std::uint64_t fenwick_prefix(const std::vector<std::int64_t>& tree, std::size_t n) const;
  std::size_t fenwick_find(const std::vector<std::int64_t>& tree, std::uint64_t& rem) const;
  bool extends(const Run& prev, const Run& next) const;
  // Where the scan between the origins puts a new run; it starts at `from`
  // (a sibling smaller than the new run) when given, and counts the
  // siblings it passes into `passed`.
  std::uint64_t scan_position(std::uint64_t counter, std::uint32_t actor, OpId left, OpId right,
                              std::optional<std::uint64_t> from = std::nullopt,
                              std::size_t* passed = nullptr);
  // Siblings (same origins) in id order, when kept and usable.
  using Siblings = std::set<OpId, IdLess>;
  Siblings* siblings_of(OpId left, OpId right);
  // Starts keeping the siblings of these origins, when they stand in id
  // order and (for a left origin) the sequence is nested.
  void keep_siblings(OpId left, OpId right);
  bool nested();
  bool check_nested();
  // Whether the run just placed at `cur` leaves the sequence nested.
  void check_placement(std::uint64_t cur, const Run& nr);
  void forget_siblings();
  // Puts the run at raw position `cur`, joining it to the run before when it
  // continues that one.
  void place(std::uint64_t cur, const Run& nr);
  // Where a run with neither origin goes (the sequence is not empty).
  std::uint64_t root_position(OpId id) const;
  // The greatest root smaller than `id` and the smallest greater one.
  std::pair<std::optional<OpId>, std::optional<OpId>> root_neighbours(OpId id) const;
  void add_root(OpId id);
  // The raw position of the first run after `p`'s run (or of the first run of
  // all, without `p`) that starts without a left origin; total() when none.
  std::uint64_t next_head(const std::optional<Pos>& p) const;

  ActorLess actor_less_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<std::int64_t> fen_vis_, fen_raw_, fen_heads_;  // 1-based Fenwick trees over chunks
  std::vector<std::map<std::uint64_t, Chunk*>> index_;       // per actor: run start -> chunk
  std::uint64_t raw_ = 0;
  std::uint64_t vis_ = 0;
  // Elements inserted with neither origin, in sibling order (which is also
  // their order in the sequence). Nearly every list and text has exactly one
  // (its first insert), kept without a set of its own.
  OpId first_root_ = kNone;
  std::unique_ptr<std::set<OpId, IdLess>> roots_;
  std::uint64_t scan_steps_ = 0;
  // Passing this many siblings in one scan starts keeping them.
  static constexpr std::size_t kKeepSiblingsAt = 16;
  std::map<std::pair<OpId, OpId>, std::unique_ptr<Siblings>> siblings_;
  std::set<std::pair<OpId, OpId>> unordered_siblings_;  // found out of id order
  enum class Nested : std::uint8_t { Unknown, Yes, No };
  // Found out when siblings are first kept, then followed placement by
  // placement (no cost to a sequence that never keeps any).
  Nested nested_ = Nested::Unknown;
  // The chunk of the last id lookup: typing looks up its own previous
  // character and that character's neighbour, nearly always in one chunk.
  mutable const Chunk* hint_ = nullptr;
};

}  // namespace crdt::detail
