#pragma once
// Replicas with real endpoints on loopback, pumped from the test thread as a
// window would pump them from its UI thread.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crdt/document.hpp"
#include "vesk_sync/device_key.hpp"
#include "vesk_sync/members.hpp"
#include "vesk_sync/replicator.hpp"

namespace sync_test {

using namespace std::chrono_literals;

// A fresh directory, removed with everything in it (blob files are read-only).
struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-sync-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

inline vesk_sync::DeviceKey key_from(std::uint8_t n) {
  vesk_sync::DeviceKey k;
  k.seed.fill(n);
  k.public_key = vesk_sync::public_key_of(k.seed);
  return k;
}

struct Device {
  explicit Device(std::uint8_t n, std::string name = "") : key(key_from(n)) {
    this->name = name.empty() ? "device-" + std::to_string(n) : std::move(name);
  }

  vesk_sync::ReplicatorOptions options() const {
    vesk_sync::ReplicatorOptions o;
    o.key = key;
    o.device_name = name;
    o.bind = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port);
    o.reconnect_min = 50ms;
    o.reconnect_max = 500ms;
    o.blocked = blocked;
    o.blobs = blobs;
    o.blob_answer_timeout = 5s;
    o.blob_retry_min = 100ms;
    o.blob_retry_max = 400ms;
    o.lan_discovery = false;  // a daemon on the test machine must not join in
    return o;
  }
  void start() {
    auto r = vesk_sync::Replicator::start(doc, options());
    ASSERT_TRUE(r.ok()) << r.error();
    replicator = std::move(r).value();
    // Restarts come back on the same port, as a device's remembered one.
    const auto status = replicator->status();
    const auto at = status.address.find("127.0.0.1:");
    if (at != std::string::npos)
      port = static_cast<std::uint16_t>(std::stoi(status.address.substr(at + 10)));
  }
  void stop() { replicator.reset(); }

  // A message-like change: a text under a fresh key of a map "log".
  void post(const std::string& id, const std::string& text) {
    auto log = doc.get(crdt::ObjId::root(), "log");
    crdt::ObjId map;
    if (log && log->object(crdt::ObjType::Map)) {
      map = *log->object(crdt::ObjType::Map);
    } else {
      map = doc.put_object(crdt::ObjId::root(), "log", crdt::ObjType::Map).value();
    }
    ASSERT_TRUE(doc.put(map, id, text).ok());
    doc.commit();
  }
  std::size_t posts() const {
    auto log = doc.get(crdt::ObjId::root(), "log");
    return log && log->object(crdt::ObjType::Map) ? doc.length(*log->object(crdt::ObjType::Map))
                                                  : 0;
  }
  std::string post_text(const std::string& id) const {
    auto log = doc.get(crdt::ObjId::root(), "log");
    if (!log || !log->object(crdt::ObjType::Map)) return "";
    auto v = doc.get(*log->object(crdt::ObjType::Map), id);
    return v && v->str() ? *v->str() : "";
  }

  vesk_sync::DeviceKey key;
  std::string name;
  std::uint16_t port = 0;
  std::set<std::string> blocked;
  std::shared_ptr<strata::BlobStore> blobs;
  crdt::Document doc;
  std::unique_ptr<vesk_sync::Replicator> replicator;
};

// Pumps every running device until `done` holds; false after the deadline.
inline bool pump_until(const std::vector<Device*>& devices, const std::function<bool()>& done,
                       std::chrono::seconds deadline = 30s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    for (auto* d : devices)
      if (d->replicator) d->replicator->pump();
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

inline bool linked(Device& a, Device& b) {
  if (!a.replicator) return false;
  for (const auto& k : a.replicator->status().connected)
    if (k == b.key.public_key.to_text()) return true;
  return false;
}

// A invites B; B joins and both see each other's writes.
inline void pair_up(Device& a, Device& b) {
  auto ticket = a.replicator->invite();
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  std::atomic<bool> answered{false};
  base::Status joined;
  // The inviter's pump must run while the joiner waits for the answer.
  std::thread joiner([&] {
    joined = b.replicator->join(*ticket);
    answered = true;
  });
  ASSERT_TRUE(pump_until({&a}, [&] { return answered.load(); }));
  joiner.join();
  ASSERT_TRUE(joined.ok()) << joined.error();
  // Joined for good once the joiner holds the member list that names the inviter.
  ASSERT_TRUE(pump_until(
      {&a, &b}, [&] { return vesk_sync::find_member(b.doc, a.key.public_key).has_value(); }));
}

}  // namespace sync_test
