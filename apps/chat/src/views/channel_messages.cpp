/*
 * Implements ChannelMessages by keeping only a document pointer, the channel id and the outline of
 * message ids. Each accessor turns an id into its record through the document when it is asked.
 * assign must come before any read: at, back, replies and the iterator reach the document through
 * the pointer without checking it. find and message answer empty while it is null.
 */
#include "views/channel_messages.hpp"

namespace chat::views {

void ChannelMessages::assign(doc::WorkspaceDoc& doc, std::string channel) {
  doc_ = &doc;
  channel_ = std::move(channel);
  // An empty channel id gets an empty outline instead of a query to the document, so size, count
  // and empty all report zero.
  outline_ = channel_.empty() ? doc::MessageIndex::Outline{} : doc.outline(channel_);
}

void ChannelMessages::clear() {
  doc_ = nullptr;
  channel_.clear();
  outline_ = {};
}

const Message& ChannelMessages::record(crdt::ObjId message) const {
  return doc_->record(message, channel_);
}

const Message& ChannelMessages::at(std::size_t index) const {
  return record(outline_.top[index]);
}

std::vector<const Message*> ChannelMessages::replies(std::string_view root) const {
  std::vector<const Message*> out;
  auto it = outline_.replies.find(root);
  if (it == outline_.replies.end()) return out;
  out.reserve(it->second.size());
  for (crdt::ObjId m : it->second) out.push_back(&record(m));
  return out;
}

ThreadSummary ChannelMessages::thread(std::size_t index) const {
  return summarize_thread(replies(at(index).id));
}

std::optional<std::size_t> ChannelMessages::find(std::string_view id) const {
  if (!doc_) return std::nullopt;
  // The index finds replies as well as top-level messages, but replies are absent from top, so for
  // a reply the loop finds nothing and find answers nullopt.
  const auto found = doc_->index().find(channel_, id);
  if (!found) return std::nullopt;
  // Usually the newest: search from the end.
  for (std::size_t i = outline_.top.size(); i-- > 0;)
    if (outline_.top[i] == found->message) return i;
  return std::nullopt;
}

const Message* ChannelMessages::message(std::string_view id) const {
  if (!doc_) return nullptr;
  const auto found = doc_->index().find(channel_, id);
  if (!found) return nullptr;
  return &record(found->message);
}

}  // namespace chat::views
