#pragma once
// What replicas say to each other, one message per wire frame on a one-way
// stream in each direction. A message is one tag byte and its payload:
//
//   sync protocol (ALPN "vesk-sync/1")
//     'S' sync message of the document engine
//     'H' heartbeat (nothing): keeps an idle link from timing out
//     'W' 32-byte blob hash: "send me this blob"
//     'B' 32-byte blob hash + the blob's bytes
//     'N' 32-byte blob hash: "I do not have it"
//   join protocol (ALPN "vesk-join/1")
//     'J' 32-byte secret, u16 name length, name, peer address JSON
//     'A' accepted (nothing)
//     'R' refused: the reason as UTF-8

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "wire_frame/reader.hpp"

namespace vesk_sync {

inline constexpr const char* kSyncAlpn = "vesk-sync/1";
inline constexpr const char* kJoinAlpn = "vesk-join/1";

// A catch-up of a large workspace arrives as one sync message; its size is
// bounded so a hostile peer cannot make us allocate without limit.
inline constexpr std::uint64_t kMaxSyncMessage = 256ull << 20;
inline constexpr std::uint64_t kMaxBlobBytes = 32ull << 20;
inline constexpr wire_frame::FrameSettings kSyncFrameSettings{kMaxSyncMessage + 1, false, false};
inline constexpr wire_frame::FrameSettings kJoinFrameSettings{16 * 1024, false, false};
inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr std::size_t kMaxAddressBytes = 8192;
inline constexpr std::size_t kMaxReasonBytes = 1024;

using Hash = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

namespace msg {
struct Sync {
  Bytes body;
};
struct Heartbeat {};
struct BlobWant {
  Hash hash;
};
struct BlobData {
  Hash hash;
  Bytes bytes;
};
struct BlobMissing {
  Hash hash;
};
struct JoinRequest {
  std::array<std::uint8_t, 32> secret;
  std::string name;
  std::string address;  // peer address JSON
};
struct JoinAccepted {};
struct JoinRefused {
  std::string reason;
};
}  // namespace msg

using Message =
    std::variant<msg::Sync, msg::Heartbeat, msg::BlobWant, msg::BlobData, msg::BlobMissing,
                 msg::JoinRequest, msg::JoinAccepted, msg::JoinRefused>;

Bytes encode(const Message& m);
// Refuses unknown tags, short or overlong payloads and oversized fields.
base::Result<Message> decode(std::span<const std::uint8_t> frame);

}  // namespace vesk_sync
