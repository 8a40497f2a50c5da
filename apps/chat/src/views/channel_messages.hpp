#pragma once
// The open channel's messages as the views read them: an outline of the
// channel's message maps taken from the message index, and each record read
// from the document only when a view asks for it. Opening a channel of
// 10,000 messages reads the few that are drawn, not all of them.

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/workspace_doc.hpp"
#include "views/message_source.hpp"

namespace chat::views {

class ChannelMessages final : public MessageSource {
 public:
  ChannelMessages() = default;
  // Follows `channel` of `doc`; the document outlives this object.
  void assign(doc::WorkspaceDoc& doc, std::string channel);
  void clear();

  // Top-level messages, oldest first (MessageSource).
  std::size_t size() const override { return outline_.top.size(); }
  const Message& at(std::size_t index) const override;
  ThreadSummary thread(std::size_t index) const override;
  std::optional<std::size_t> find(std::string_view id) const override;

  // Any message of the channel, thread replies too; null when absent.
  const Message* message(std::string_view id) const;
  // The replies to `root`, in list order.
  std::vector<const Message*> replies(std::string_view root) const;
  std::size_t top_level_count() const { return outline_.top.size(); }
  // Every message, thread replies among them, in list order.
  std::size_t count() const { return outline_.all.size(); }
  bool empty() const { return outline_.all.empty(); }
  // The newest message in list order, a reply or not; only when not empty.
  const Message& back() const { return record(outline_.all.back()); }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Message;
    using difference_type = std::ptrdiff_t;
    using pointer = const Message*;
    using reference = const Message&;
    const_iterator() = default;
    const_iterator(const ChannelMessages* owner, std::size_t at) : owner_(owner), at_(at) {}
    reference operator*() const { return owner_->record(owner_->outline_.all[at_]); }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.at_ == b.at_;
    }

   private:
    const ChannelMessages* owner_ = nullptr;
    std::size_t at_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, outline_.all.size()}; }

 private:
  const Message& record(crdt::ObjId message) const;

  doc::WorkspaceDoc* doc_ = nullptr;
  std::string channel_;
  doc::MessageIndex::Outline outline_;
};

}  // namespace chat::views
