#pragma once
// Which text inserts of a history the saved state holds whole (see
// op_columns.hpp), for the writer. A save asks this of every text insert of
// the history; searching the live sequence for each element run costs a scan
// of its chunk every time, so each text object's runs are taken once, sorted
// by id, and an insert's elements are then consecutive entries.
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
  explicit HeldIndex(const Document::Impl& state) : state_(state) {}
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
    std::vector<Span> spans;         // by actor, then counter
  };
  const Text& text_of(OpId obj);
  const Document::Impl& state_;
  std::unordered_map<OpId, Text> texts_;
};

}  // namespace crdt::detail
