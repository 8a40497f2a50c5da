#pragma once
// Which text inserts of a history the saved state holds whole (see
// op_columns.hpp), for the writer. A save asks this of every text insert of
// the history; searching the live sequence for each element run costs a scan
// of its chunk every time, so when the history is large beside a text, the
// text's runs are taken once, sorted by id, and an insert's elements are then
// consecutive entries. A few changes against a long text (a compaction of
// what is new) are still looked up one by one: taking every run would cost
// more than the searches.
//
// The answers must be exactly those insert_from_state gives, which is what
// reading the history takes the held inserts back with.

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doc_impl.hpp"
#include "op_columns.hpp"

namespace crdt::detail {

// Elements of a text that follow one another in its order: consecutive ids
// of one actor, each the left origin of the next, under one right origin, and
// their characters side by side in the text's arena.
struct HeldSpan {
  std::uint64_t counter;
  std::uint32_t actor;
  std::uint32_t len;
  std::uint32_t content;
  OpId left, right;
};
// Whether a history of `history_bytes` is worth indexing a text of
// `elements` elements for, rather than looking each insert up: every insert
// takes a few bytes of its change, and searching for one costs about what
// taking a few runs does.
inline bool worth_indexing(std::uint64_t history_bytes, std::uint64_t elements) {
  return history_bytes * 4 >= elements;
}

// The spans of every text that keeps all its characters, taken while a save
// writes the state (which walks each text's runs anyway), so that the
// history written against the same state need not walk them again. All in
// one array, each text's in turn: a document of many small texts costs no
// allocation for each.
class HeldRuns {
 public:
  // The size of the history that will be packed against the state.
  void expect(std::uint64_t history_bytes) { history_bytes_ = history_bytes; }
  // The runs of text `id`, of `elements` elements, follow in its order; ids
  // come in increasing order. Taken only when the history is large enough
  // beside the text to index it (see HeldIndex).
  void start(OpId id, std::uint64_t elements) {
    taking_ = worth_indexing(history_bytes_, elements);
    if (taking_) texts_.push_back({id, spans_.size(), spans_.size(), false});
  }
  // Adds the next run of the text started last, joined to its last span when
  // it goes on from it (runs that deletes or chunks split).
  void add(const Run& r) {
    if (!taking_) return;
    Text& t = texts_.back();
    if (t.end > t.begin) {
      HeldSpan& p = spans_.back();
      if (p.actor == r.actor && p.counter + p.len == r.counter &&
          r.left == OpId(r.counter - 1, r.actor) && r.right == p.right &&
          p.content + std::uint64_t{p.len} == r.content &&
          std::uint64_t{p.len} + r.len <= 0xffffffffu) {
        p.len += r.len;
        return;
      }
    }
    spans_.push_back({r.counter, r.actor, r.len, r.content, r.left, r.right});
    t.end = spans_.size();
  }
  // Text `id`'s spans, by actor then counter; false when none were taken.
  bool sorted(OpId id, std::span<const HeldSpan>& out);
  std::vector<HeldSpan> take() && { return std::move(spans_); }

 private:
  struct Text {
    OpId id;
    std::size_t begin, end;
    bool sorted;
  };
  std::uint64_t history_bytes_ = 0;
  bool taking_ = false;
  std::vector<HeldSpan> spans_;
  std::vector<Text> texts_;
};

class HeldIndex {
 public:
  // `history_bytes`: the size of the changes that will be asked about;
  // `runs`: the state's texts' spans, when the save took them.
  HeldIndex(const Document::Impl& state, std::uint64_t history_bytes, HeldRuns* runs)
      : state_(state), history_bytes_(history_bytes), runs_(runs) {}
  // The insert of `text` into `obj` whose first element is `first`, with
  // origins `left` and `right`, all in the state's actor indices.
  Held check(OpId obj, OpId first, OpId left, OpId right, std::u32string_view text);

 private:
  struct Text {
    const Object* object = nullptr;  // none: not a text that keeps every character
    // By actor, then counter; none when each insert is looked up instead.
    std::span<const HeldSpan> spans;
    bool indexed = false;
    std::vector<HeldSpan> own;  // when the save did not take them
    std::size_t resume = 0;     // the span where the last insert asked about ended
  };
  Text& text_of(OpId obj);
  Held search(OpId obj, OpId first, OpId left, OpId right, std::u32string_view text);
  Held in_index(Text& t, OpId first, OpId left, OpId right, std::u32string_view text);
  // When nothing goes on from the insert's last element.
  Held ends(OpId first, std::size_t width) const;
  const Document::Impl& state_;
  const std::uint64_t history_bytes_;
  HeldRuns* const runs_;
  std::unordered_map<OpId, Text> texts_;
  std::u32string buf_;
};

}  // namespace crdt::detail
