#pragma once
// The snapshot form of ops: each field in a column of its own, and ids as
// small deltas ("same object as the op before", "left neighbour is my own
// previous element"), so that the compressor finds long repeats. Actor
// indices are those of the op's change, exactly as in the change encoding.
//
// A text insert whose elements the saved state holds (ids, origins and
// characters: none of them ever changes once inserted) is written as a kind
// of its own and its count of code points (or, when the next element does
// not continue it, that kind alone), and takes its origins and text from the
// state when read. A removal's spans after the first are written
// from the span before, also as a kind of its own (histories written before
// give every span from the op's own id).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "change.hpp"

namespace crdt::detail {

// Whether the state holds a text insert (ids change-local, as in the
// change), so that it can be written by its width alone, or by nothing but
// its kind when its elements end where the insert does.
enum class Held { No, ByWidth, Whole };
// A held insert's width when it is as far as its elements go.
inline constexpr std::uint64_t kWholeInsert = ~std::uint64_t{0};
using HeldCheck = std::function<Held(OpId obj, std::uint64_t counter, OpId ref, OpId right,
                                     std::u32string_view text)>;

class OpColumnWriter {
 public:
  // One op as the change encoding holds it (change.cpp), read from `r` and
  // written without building it, as a save goes through every op of the
  // history. Answers the op's width, 0 when the bytes are malformed.
  std::uint64_t put_encoded(Reader& r, std::uint64_t counter, std::size_t n_actors,
                            const HeldCheck& held);
  // Appends the columns to `body`, and where each ends to `breaks`.
  void write_to(Writer& body, std::vector<std::size_t>* breaks);

 private:
  void put_obj(OpId obj);
  void put_right(OpId right, std::uint64_t counter);
  std::u32string text_buf_;
  Writer kind_, obj_, ref_, right_, len_, text_, misc_;
  OpId prev_obj_;
  OpId prev_right_;
};

class OpColumnReader {
 public:
  // Takes the columns from `body`; false when they are malformed.
  bool read_from(Reader& body);
  // An upper bound on the ops still to come (each has a kind byte).
  std::size_t ops_left() const { return kind_.remaining(); }
  // The next op, whose id has `counter`; false on malformed input. For a text
  // insert the state holds, `held` is its width (kWholeInsert: as far as its
  // elements go; else 0) and the op has neither origins nor text yet.
  bool get(Op& op, std::uint64_t counter, std::size_t n_actors, std::uint64_t& held);

 private:
  OpId id(Reader& r, std::uint64_t counter, std::size_t n_actors, bool allow_none);
  Reader kind_{{}}, obj_{{}}, ref_{{}}, right_{{}}, len_{{}}, text_{{}}, misc_{{}};
  OpId prev_obj_;
  OpId prev_right_;
};

}  // namespace crdt::detail
