// Tickets are pasted by people and agents: anything must be refused cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk_sync/invitation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = vesk_sync::decode_ticket(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t.ok()) (void)vesk_sync::encode_ticket(*t);
  return 0;
}
