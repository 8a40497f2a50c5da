// Announcements come from anyone on the local network: whatever their TXT
// strings, address and port, reading them must refuse cleanly or answer a
// well-formed sighting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vesk_sync/lan_discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 19) return 0;
  // 16 address bytes (v4 when the first is 0), 2 port bytes, then TXT
  // strings, each prefixed by its length byte.
  asio::ip::address address;
  if (data[0] == 0) {
    address = asio::ip::address_v4({data[1], data[2], data[3], data[4]});
  } else {
    asio::ip::address_v6::bytes_type b;
    for (std::size_t i = 0; i < 16; ++i) b[i] = data[i];
    address = asio::ip::address_v6(b, data[0] & 3);
  }
  const std::uint16_t port = static_cast<std::uint16_t>(data[16] << 8 | data[17]);
  std::vector<std::string> txt;
  for (std::size_t i = 18; i < size;) {
    const std::size_t n = data[i++];
    const std::size_t take = n < size - i ? n : size - i;
    txt.emplace_back(reinterpret_cast<const char*>(data + i), take);
    i += take;
  }
  auto sighting = vesk_sync::read_announcement(txt, address, port);
  if (sighting.ok() && (sighting->fingerprint.size() != 32 || sighting->at.port() == 0)) abort();
  if (sighting.ok()) {
    vesk_sync::LanSightings seen;
    seen.add(*sighting);
  }
  return 0;
}
