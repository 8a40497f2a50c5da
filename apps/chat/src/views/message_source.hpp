#pragma once
// What the message list draws from: the open channel's top-level messages,
// oldest first, and the summary of each one's thread. A list only asks for
// the entries it measures or draws, so a source may read them lazily.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/records.hpp"
#include "views/thread_summary.hpp"

namespace chat::views {

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  virtual std::size_t size() const = 0;
  virtual const Message& at(std::size_t index) const = 0;
  virtual ThreadSummary thread(std::size_t index) const = 0;
  virtual std::optional<std::size_t> find(std::string_view id) const = 0;
};

// The summary of a thread from its replies in list order.
ThreadSummary summarize_thread(const std::vector<const Message*>& replies);

// Over a channel's whole message list held in memory (threads and tests).
class VectorMessageSource final : public MessageSource {
 public:
  explicit VectorMessageSource(const std::vector<Message>& messages);
  std::size_t size() const override { return top_.size(); }
  const Message& at(std::size_t index) const override { return *top_[index]; }
  ThreadSummary thread(std::size_t index) const override;
  std::optional<std::size_t> find(std::string_view id) const override;

 private:
  std::vector<const Message*> top_;
  std::vector<std::vector<const Message*>> replies_;  // per top-level message
};

}  // namespace chat::views
