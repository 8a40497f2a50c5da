#pragma once
// Channel<T>: the one hand-over between threads. Bounded: a sender that
// finds it full is told so at once and decides itself what to drop, so no
// thread ever waits on a slow reader and memory stays bounded. The UI thread
// takes with try_receive, which never waits; a worker thread that has
// nothing else to do may wait in receive. close() refuses further sends and
// wakes every waiter; what was sent before stays to be taken.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace base {

enum class SendResult { Sent, Full, Closed };

template <typename T>
class Channel {
 public:
  // A capacity of 0 counts as 1.
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Never waits. On Full or Closed `value` is left as it was, for the
  // sender to keep, retry or drop.
  SendResult try_send(T&& value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return SendResult::Closed;
      if (items_.size() >= capacity_) return SendResult::Full;
      items_.push_back(std::move(value));
    }
    arrived_.notify_one();
    return SendResult::Sent;
  }
  SendResult try_send(const T& value) {
    T copy = value;
    return try_send(std::move(copy));
  }

  // Never waits: the oldest value, or nothing when none is queued.
  std::optional<T> try_receive() {
    std::lock_guard lock(mu_);
    return pop_locked();
  }
  // Up to `max` values, oldest first, without waiting.
  std::vector<T> try_receive_many(std::size_t max) {
    std::lock_guard lock(mu_);
    std::vector<T> out;
    while (out.size() < max && !items_.empty()) out.push_back(*pop_locked());
    return out;
  }

  // Waits for a value; nothing once the channel is closed and drained.
  // For worker threads only: the UI thread never waits.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return pop_locked();
  }

  // Waits until a value is queued, the channel is closed or the time is up;
  // answers whether a value is queued. For tests and worker threads.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); }) &&
           !items_.empty();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    arrived_.notify_all();
  }
  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace base
