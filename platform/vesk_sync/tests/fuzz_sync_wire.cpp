// Replication messages come from other machines: decoding must refuse or
// round-trip, never crash or over-allocate.
#include <cstddef>
#include <cstdint>

#include "vesk_sync/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = vesk_sync::decode({data, size});
  if (m.ok()) (void)vesk_sync::encode(*m);
  return 0;
}
