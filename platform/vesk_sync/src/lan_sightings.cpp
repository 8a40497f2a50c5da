// What announcements on the local network say, read as the hostile input
// they may be, and where members were seen.

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "vesk_sync/lan_discovery.hpp"

namespace vesk_sync {

namespace {
// DNS caps one TXT string at 255 bytes; ours has two short ones.
constexpr std::size_t kMaxTxtStrings = 16;
constexpr std::size_t kMaxTxtString = 255;
// Sixteen bytes of the SHA-256 digest, so a fingerprint is 32 lowercase hex digits.
constexpr std::size_t kFingerprintBytes = 16;

// Only lowercase digits pass, so one key has exactly one accepted fingerprint text.
bool lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
}  // namespace

// Hashes the raw public key and writes the first kFingerprintBytes bytes as two lowercase digits
// each, so a byte 0x3c becomes "3c".
std::string key_fingerprint(const quic::PublicKey& key) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, key.bytes.data(), key.bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < kFingerprintBytes; ++i) {
    out.push_back(kDigits[hash[i] >> 4]);
    out.push_back(kDigits[hash[i] & 15]);
  }
  return out;
}

// Two TXT strings: the version, and "fp=" followed by the 32-digit fingerprint.
std::vector<std::string> announcement_txt(const quic::PublicKey& key) {
  return {"v=1", "fp=" + key_fingerprint(key)};
}

base::Result<LanSighting> read_announcement(const std::vector<std::string>& txt,
                                            const asio::ip::address& address, std::uint16_t port) {
  if (txt.size() > kMaxTxtStrings) return base::make_error("too many TXT strings");
  std::optional<std::string> version, fingerprint;
  for (const auto& entry : txt) {
    if (entry.size() > kMaxTxtString) return base::make_error("a TXT string is too long");
    const auto eq = entry.find('=');
    // A string without '=' is all key, with an empty value.
    const std::string_view key = std::string_view(entry).substr(0, eq);
    const std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(entry).substr(eq + 1);
    // Unknown keys are skipped but still count toward the string count and length limits.
    auto* slot = key == "v" ? &version : key == "fp" ? &fingerprint : nullptr;
    if (!slot) continue;  // room for later fields
    if (*slot) return base::make_error("a TXT field is repeated");
    *slot = std::string(value);
  }
  // A missing version compares unequal to "1" and is refused too.
  if (version != "1") return base::make_error("not an announcement of a known version");
  if (!fingerprint || fingerprint->size() != 2 * kFingerprintBytes || !lower_hex(*fingerprint))
    return base::make_error("the announcement has no well-formed fingerprint");
  if (port == 0) return base::make_error("the announcement has no port");
  if (address.is_unspecified() || address.is_multicast())
    return base::make_error("the announcement has no usable address");
  if (address.is_v6() && address.to_v6().is_link_local() && address.to_v6().scope_id() == 0)
    return base::make_error("a link-local address without its interface");
  return LanSighting{std::move(*fingerprint), asio::ip::udp::endpoint(address, port)};
}

// Keeps recently seen devices up to kMaxDevices; when a new one arrives at the limit, the device
// with the oldest logical-clock stamp is evicted. Each device lists its endpoints newest first,
// trimmed to kMaxPlacesPerDevice. Returns true when the endpoint was not yet listed for that
// device, which includes a first sighting.
bool LanSightings::add(const LanSighting& sighting) {
  auto it = seen_.find(sighting.fingerprint);
  if (it == seen_.end()) {
    if (seen_.size() >= kMaxDevices) {
      seen_.erase(std::min_element(seen_.begin(), seen_.end(), [](const auto& a, const auto& b) {
        return a.second.last_seen < b.second.last_seen;
      }));
    }
    it = seen_.emplace(sighting.fingerprint, Places{}).first;
  }
  auto& places = it->second;
  places.last_seen = ++clock_;
  auto& list = places.latest_first;
  const auto old = std::find(list.begin(), list.end(), sighting.at);
  const bool fresh = old == list.end();
  if (!fresh) list.erase(old);
  list.insert(list.begin(), sighting.at);
  if (list.size() > kMaxPlacesPerDevice) list.resize(kMaxPlacesPerDevice);
  return fresh;
}

// Endpoints seen on the network come first, newest first, followed by the address's own endpoints
// not already among them; an address of a device never seen is returned unchanged.
quic::PeerAddress LanSightings::with_sightings(quic::PeerAddress address) const {
  const auto it = seen_.find(key_fingerprint(address.id));
  if (it == seen_.end()) return address;
  std::vector<asio::ip::udp::endpoint> addrs = it->second.latest_first;
  for (const auto& known : address.ip_addrs)
    if (std::find(addrs.begin(), addrs.end(), known) == addrs.end()) addrs.push_back(known);
  address.ip_addrs = std::move(addrs);
  return address;
}

}  // namespace vesk_sync
