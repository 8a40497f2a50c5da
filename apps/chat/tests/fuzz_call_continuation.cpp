// The continuation arrives from the desktop's continuity service: parse and
// check anything without crashing, and what parses writes back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/call_continuation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = chat::media::parse_continuation(text);
  if (!parsed) return 0;
  static_cast<void>(chat::media::is_valid(*parsed));
  auto again = chat::media::parse_continuation(chat::media::to_json(*parsed));
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
