#pragma once
// The device's identity for replication: one Ed25519 key made the first time
// a data directory is used and kept there, so peers recognise the device
// across restarts. The endpoint is given the key's seed.

#include <array>
#include <cstdint>
#include <filesystem>

#include "base/result.hpp"
#include "quic_endpoint/peer_address.hpp"

namespace vesk_sync {

struct DeviceKey {
  std::array<std::uint8_t, 32> seed{};
  quic::PublicKey public_key;
};

// The file name inside the data directory.
inline constexpr const char* kDeviceKeyFile = "device.key";

// Reads `file`, or makes a fresh key and writes it there (mode 0600, through
// a temporary file renamed into place, so a crash never leaves half a key).
// A file of the wrong size or one others may read is refused rather than
// replaced: losing the key would make the device a stranger to its peers.
base::Result<DeviceKey> load_or_create_device_key(const std::filesystem::path& file);

// The public key of a seed.
quic::PublicKey public_key_of(const std::array<std::uint8_t, 32>& seed);

}  // namespace vesk_sync
