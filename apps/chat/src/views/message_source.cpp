/*
 * Keeps the channel's top-level messages and their replies as pointers into the caller's vector,
 * so that vector must outlive the source and stay unchanged. The constructor splits messages into
 * top-level entries and per-entry reply lists, and thread and find answer by index and id.
 */
#include "views/message_source.hpp"

#include <algorithm>
#include <unordered_map>

namespace chat::views {

ThreadSummary summarize_thread(const std::vector<const Message*>& replies) {
  ThreadSummary out;
  out.count = replies.size();
  bool first = true;
  for (const Message* r : replies) {
    // The first reply sets last_ts and later ones keep the maximum; an empty thread keeps
    // ThreadSummary's default.
    out.last_ts = first ? r->ts : std::max(out.last_ts, r->ts);
    first = false;
    // At most three distinct authors, in order of first reply: authors a, b, a, c, d give a, b, c.
    if (out.repliers.size() < 3 &&
        std::find(out.repliers.begin(), out.repliers.end(), r->author) == out.repliers.end())
      out.repliers.push_back(r->author);
  }
  return out;
}

VectorMessageSource::VectorMessageSource(const std::vector<Message>& messages) {
  std::unordered_map<std::string_view, std::size_t> position;
  for (const auto& m : messages) {
    if (!m.is_top_level()) continue;
    position.emplace(m.id, top_.size());
    top_.push_back(&m);
  }
  replies_.resize(top_.size());
  for (const auto& m : messages) {
    if (m.is_top_level()) continue;
    // A reply whose parent is not a top-level message here is dropped; with duplicate ids, emplace
    // kept the first position.
    if (auto it = position.find(*m.parent); it != position.end())
      replies_[it->second].push_back(&m);
  }
}

ThreadSummary VectorMessageSource::thread(std::size_t index) const {
  return summarize_thread(replies_[index]);
}

std::optional<std::size_t> VectorMessageSource::find(std::string_view id) const {
  // Scans from the newest end, so among duplicate ids the last is returned.
  for (std::size_t i = top_.size(); i-- > 0;)
    if (top_[i]->id == id) return i;
  return std::nullopt;
}

}  // namespace chat::views
