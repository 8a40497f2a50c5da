// Chunks from a peer: parsing, assembly and decoding must survive anything.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vesk_callstream/stream_receiver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One receiver for the whole run: inputs then continue each other's streams
  // (as a peer's packets would), and the decoder is not rebuilt for each.
  static vesk_callstream::session::VideoStreamReceiver receiver;
  // The input is several chunks, each prefixed by a 16-bit length.
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 2) {
    const std::size_t n = rest[0] | (std::size_t{rest[1]} << 8);
    rest = rest.subspan(2);
    const std::size_t take = n < rest.size() ? n : rest.size();
    (void)receiver.push(rest.first(take));
    rest = rest.subspan(take);
  }
  return 0;
}
