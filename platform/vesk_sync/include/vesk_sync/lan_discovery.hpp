#pragma once
// LAN discovery: each device announces its replication port on the local
// network through DNS-SD (the Avahi daemon), as a service of type
// "_vesk-sync._udp" whose TXT record names its device key's fingerprint, and
// browses for the others' announcements. An announcement never makes anyone
// trusted: one naming a member's fingerprint only adds an address at which
// that member's own key is tried (the handshake proves the key). Without a
// running daemon discovery stays off, silently.
//
// TXT record: "v=1", "fp=<32 hex digits: the first 16 bytes of SHA-256 of
// the public key>". Nothing secret is announced.

#include <asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "quic_endpoint/peer_address.hpp"

namespace vesk_sync {

inline constexpr const char* kLanServiceType = "_vesk-sync._udp";

std::string key_fingerprint(const quic::PublicKey& key);
std::vector<std::string> announcement_txt(const quic::PublicKey& key);

// One place a device was seen.
struct LanSighting {
  std::string fingerprint;
  asio::ip::udp::endpoint at;
};

// What one resolved announcement says, or why it is ignored. Anyone on the
// network may announce anything: every field is checked and bounded.
base::Result<LanSighting> read_announcement(const std::vector<std::string>& txt,
                                            const asio::ip::address& address, std::uint16_t port);

// Where devices were seen lately, the latest first; bounded in devices and in
// places per device (the least recently seen go first).
class LanSightings {
 public:
  static constexpr std::size_t kMaxDevices = 64;
  static constexpr std::size_t kMaxPlacesPerDevice = 4;

  // True when the place is new for that device.
  bool add(const LanSighting& sighting);
  // The address with the places its key's device was seen put first; its key
  // and everything else stay as they are.
  quic::PeerAddress with_sightings(quic::PeerAddress address) const;
  std::size_t devices() const { return seen_.size(); }

 private:
  struct Places {
    std::vector<asio::ip::udp::endpoint> latest_first;
    std::uint64_t last_seen = 0;
  };
  std::map<std::string, Places> seen_;
  std::uint64_t clock_ = 0;
};

// The Avahi side: announces and browses while it lives.
class LanDiscovery {
 public:
  // `found` is called on Avahi's own thread and must not block. Nothing
  // (and a debug line) when no daemon runs or the client library fails.
  static std::unique_ptr<LanDiscovery> start(const quic::PublicKey& key, std::string name,
                                             std::uint16_t port,
                                             std::function<void(LanSighting)> found);
  ~LanDiscovery();
  LanDiscovery(const LanDiscovery&) = delete;
  LanDiscovery& operator=(const LanDiscovery&) = delete;

  struct Impl;

 private:
  explicit LanDiscovery(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_sync
