/*
 * Walks the document depth first with an explicit stack of object ids and resumes where the last
 * step stopped; each step pops up to budget objects and returns the accepted strings found in
 * them.
 */
#include "doc_scan.hpp"

namespace vesk_sync::detail {

std::vector<std::string> DocScan::step(const crdt::Document& doc, std::size_t budget) {
  if (!started_) {
    started_ = true;
    stack_.push_back(crdt::ObjId::root());
  }
  std::vector<std::string> found;
  const auto take = [&](std::string_view key, const crdt::Value& v) {
    if (auto child = v.object()) {
      if (child->type != crdt::ObjType::Text) stack_.push_back(child->id);
    } else if (const auto* s = v.str(); s && !key.empty() && accept_(key, *s)) {
      found.push_back(*s);
    }
  };
  for (std::size_t n = 0; n < budget && !stack_.empty(); ++n) {
    const crdt::ObjId obj = stack_.back();
    stack_.pop_back();
    const auto type = doc.object_type(obj);
    if (type == crdt::ObjType::Map) {
      for (const auto& key : doc.keys(obj))
        if (auto v = doc.get(obj, key)) take(key, *v);
    } else if (type == crdt::ObjType::List) {
      for (const auto& v : doc.items(obj)) take({}, v);
    }
  }
  return found;
}

}  // namespace vesk_sync::detail
