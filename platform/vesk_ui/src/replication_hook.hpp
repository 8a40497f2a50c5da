#pragma once
// Replication of the document the framework opened, for the window and for
// --serve alike. The device key lives beside the document, so each data
// directory is one device. Absent (with the reason in the log) when the build
// has no replication, the document lives only in memory, or VESK_SYNC=off.
//
// Environment: VESK_SYNC_BIND=HOST:PORT chooses where to listen (default
// every IPv4 interface, on the port used last time); VESK_DEVICE_NAME names
// the device to its peers (default: the host name).

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace crdt {
class Document;
}

namespace vesk_ui::detail {

class ReplicationHook {
 public:
  // `wake` runs on network threads when pump() has work; it must not block.
  static std::unique_ptr<ReplicationHook> start(crdt::Document* doc, std::function<void()> wake);
  // The hook of this process, for automation requests (UI thread).
  static ReplicationHook* current();
  ~ReplicationHook();
  ReplicationHook(const ReplicationHook&) = delete;
  ReplicationHook& operator=(const ReplicationHook&) = delete;

  // UI thread, once per loop turn: applies a slice of what peers sent and
  // sends local commits. True when the document changed or more waits, so
  // the caller draws a frame (and comes back).
  bool pump();

  base::Result<std::string> invite();
  base::Status join(std::string_view ticket);
  base::Status begin_join(std::string_view ticket);
  std::optional<base::Status> join_outcome();
  nlohmann::json status() const;

  struct Impl;

 private:
  explicit ReplicationHook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_ui::detail
