/*
 * Caches Message records per message map, each with every document object read while building it;
 * owner_ maps each read object back to its message so that forget can drop stale records. get
 * returns the cached record unless it is missing or belongs to another channel.
 */
#include "doc/message_cache.hpp"

#include "doc/access.hpp"
#include "doc/projection.hpp"

namespace chat::doc {

void MessageCache::drop(crdt::ObjId message) {
  auto it = entries_.find(message);
  if (it == entries_.end()) return;
  for (crdt::ObjId obj : it->second.read) {
    auto owner = owner_.find(obj);
    // Ownership is cleared only while it still points at this message.
    if (owner != owner_.end() && owner->second == message) owner_.erase(owner);
  }
  entries_.erase(it);
}

std::vector<crdt::ObjId> MessageCache::forget(const std::vector<crdt::ObjId>& changed) {
  std::vector<crdt::ObjId> dropped;
  for (crdt::ObjId obj : changed) {
    auto owner = owner_.find(obj);
    if (owner == owner_.end()) continue;
    dropped.push_back(owner->second);
    drop(owner->second);
  }
  return dropped;
}

const Message& MessageCache::get(const crdt::Document& doc, crdt::ObjId message,
                                 std::string_view channel) {
  auto it = entries_.find(message);
  if (it != entries_.end() && it->second.message.channel == channel) return it->second.message;
  drop(message);
  Entry entry;
  entry.read.push_back(message);
  {
    ReadRecorder recorder(entry.read);
    entry.message = read_message(doc, message, channel);
  }
  // An object read by several messages is owned by the last reader, and forget drops only that
  // one.
  for (crdt::ObjId obj : entry.read) owner_[obj] = message;
  return entries_.emplace(message, std::move(entry)).first->second.message;
}

void MessageCache::clear() {
  entries_.clear();
  owner_.clear();
}

}  // namespace chat::doc
