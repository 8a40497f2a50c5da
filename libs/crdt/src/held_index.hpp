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
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doc_impl.hpp"
#include "op_columns.hpp"

namespace crdt::detail {

class HeldIndex {
 public:
  // `history_bytes`: the size of the changes that will be asked about.
  HeldIndex(const Document::Impl& state, std::uint64_t history_bytes)
      : state_(state), history_bytes_(history_bytes) {}
  // The insert of `text` into `obj` whose first element is `first`, with
  // origins `left` and `right`, all in the state's actor indices.
  Held check(OpId obj, OpId first, OpId left, OpId right, std::u32string_view text);

 private:
  struct Span {
    std::uint64_t counter;
    std::uint32_t actor;
    std::uint32_t len;
    std::uint32_t content;
    OpId left, right;
  };
  struct Text {
    const Object* object = nullptr;  // none: not a text that keeps every character
    bool indexed = false;
    std::vector<Span> spans;  // by actor, then counter, when indexed
    std::size_t resume = 0;   // the span where the last insert asked about ended
  };
  Text& text_of(OpId obj);
  Held search(OpId obj, OpId first, OpId left, OpId right, std::u32string_view text);
  Held in_index(Text& t, OpId first, OpId left, OpId right, std::u32string_view text);
  // When nothing goes on from the insert's last element.
  Held ends(OpId first, std::size_t width) const;
  const Document::Impl& state_;
  const std::uint64_t history_bytes_;
  std::unordered_map<OpId, Text> texts_;
  std::u32string buf_;
};

}  // namespace crdt::detail
