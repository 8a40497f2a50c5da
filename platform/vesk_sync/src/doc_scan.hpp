#pragma once
// Walks a whole document for the strings under map keys a predicate accepts, a bounded
// number of objects per step, so a large document is read over many UI
// frames. What was written after the walk began is not its business (the
// document's string watch reports it).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.hpp"

namespace vesk_sync::detail {

class DocScan {
 public:
  using Accept = std::function<bool(std::string_view key, std::string_view value)>;
  explicit DocScan(Accept accept) : accept_(std::move(accept)) {}
  // Visits at most `budget` objects; answers the accepted strings found.
  std::vector<std::string> step(const crdt::Document& doc, std::size_t budget);
  bool done() const { return started_ && stack_.empty(); }

 private:
  Accept accept_;
  std::vector<crdt::ObjId> stack_;
  bool started_ = false;
};

}  // namespace vesk_sync::detail
