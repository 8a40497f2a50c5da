#pragma once
// Pixel sizes read from the headers of the six image formats we take, without
// decoding a pixel, so that an image too large to decode is refused before a
// decoder allocates for it.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace strata::blobstore::detail {

// Width and height as the header states them; nothing when the header is
// missing or malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(
    std::span<const std::uint8_t> bytes);

}  // namespace strata::blobstore::detail
