#pragma once
// Replicator: keeps one open document in step with every trusted device.
//
// The network runs on a runtime of its own; everything that touches the
// document runs on the caller's (UI) thread in pump(), which the owner calls
// after every frame and whenever `wake` asks for it. pump() applies at most a
// bounded slice of what peers sent, so a large catch-up spreads over frames,
// then hands local commits to every connected peer at once: no polling.
//
// Blobs: a string under a map key named `kBlobKey` that is a blob reference
// (64 hex digits) names a blob of the store; every device fetches the blobs
// its document names from the peers that have them (see blob_fetch.hpp).
//
// Trust: only members (see members.hpp) may replicate. A connection from any
// other key is closed once its key is known; a peer that sends a malformed
// or refused change is disconnected and logged.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "crdt/document.hpp"
#include "quic_endpoint/endpoint.hpp"
#include "strata/blob_store.hpp"
#include "vesk_sync/device_key.hpp"
#include "vesk_sync/lan_discovery.hpp"

namespace vesk_sync {

inline constexpr std::string_view kBlobKey = "blob";
bool names_blob(std::string_view key, std::string_view value);

struct ReplicatorOptions {
  DeviceKey key;
  std::string device_name;
  // Where to listen; port 0 reuses the port this device last announced, so
  // peers that only know the old address still reach it after a restart.
  asio::ip::udp::endpoint bind{asio::ip::address_v4::any(), 0};
  // Called from network threads when pump() has work; must not block.
  std::function<void()> wake;
  // The slice one pump() applies at most.
  std::size_t max_messages_per_pump = 64;
  std::size_t max_bytes_per_pump = 8u << 20;
  std::chrono::milliseconds reconnect_min{250};
  std::chrono::milliseconds reconnect_max{30'000};
  std::chrono::milliseconds heartbeat{2'000};
  std::chrono::milliseconds idle_timeout{10'000};
  // Announce this device on the local network and dial members where they
  // announce themselves (DNS-SD through the Avahi daemon, when one runs).
  bool lan_discovery = true;
  // Devices (key hex) this one never links with, members or not: a way to
  // shun a device without rewriting the shared member list.
  std::set<std::string> blocked;
  // Where blobs named in the document are kept and fetched to; the process's
  // installed store when empty. Without any, blobs are neither served nor
  // fetched.
  std::shared_ptr<strata::BlobStore> blobs;
  // A blob request a peer leaves unanswered this long goes to another peer;
  // a blob no peer had is asked for again after a backoff between these.
  std::chrono::milliseconds blob_answer_timeout{60'000};
  std::chrono::milliseconds blob_retry_min{5'000};
  std::chrono::milliseconds blob_retry_max{600'000};
};

struct ReplicationStatus {
  std::string key;      // this device's key, hex
  std::string address;  // this device's peer address JSON
  std::size_t members = 0;
  std::vector<std::string> connected;  // keys of the peers linked now
  std::size_t blobs_missing = 0;       // named in the document, not here yet
  std::uint64_t blobs_fetched = 0;     // brought from peers since start
};

class Replicator {
 public:
  // Binds the endpoint and starts dialling the members. The document must
  // outlive the replicator and is only touched inside its UI-thread calls.
  static base::Result<std::unique_ptr<Replicator>> start(crdt::Document& doc,
                                                         ReplicatorOptions options);
  ~Replicator();  // closes every link and waits for the network to stop
  Replicator(const Replicator&) = delete;
  Replicator& operator=(const Replicator&) = delete;

  // UI thread. True when more waits than one slice took (pump again soon)
  // or a blob landed (what shows it may be drawn now).
  bool pump();

  // UI thread: a one-time ticket for another device, valid ten minutes.
  // Makes this device the first member when the document has none.
  base::Result<std::string> invite();
  // UI thread: presents the ticket to its inviter; blocks for its answer (at
  // most `timeout`). On success the inviter becomes a peer and the document
  // arrives by replication.
  base::Status join(std::string_view ticket,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // UI thread: join() without the wait, for a window that keeps drawing
  // while the inviter answers. One join at a time.
  base::Status begin_join(std::string_view ticket,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // UI thread: nothing while the answer of the join begun last is awaited;
  // then its outcome, once.
  std::optional<base::Status> join_outcome();

  // Any thread: a device was seen on the local network (LAN discovery calls
  // this). A member's fingerprint adds the place to those its own key is
  // dialled at; any other is ignored.
  void saw_on_lan(LanSighting sighting);

  ReplicationStatus status() const;
  const quic::PublicKey& key() const;

  struct Impl;

 private:
  explicit Replicator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_sync
