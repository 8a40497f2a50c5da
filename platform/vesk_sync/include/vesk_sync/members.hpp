#pragma once
// Who may replicate: the devices listed in the document itself, under a root
// key of the framework's own that applications never read. Every member
// learns the others, and their last known addresses, by replicating.
//
//   root["vesk.sync.members"] = { "<key hex>": { "name": "...",
//        "address": "<peer address JSON>", "added_by": "<key hex>",
//        "added_at": <seconds> }, ... }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crdt/document.hpp"
#include "quic_endpoint/peer_address.hpp"

namespace vesk_sync {

inline constexpr std::string_view kMembersKey = "vesk.sync.members";

struct Member {
  quic::PublicKey key;
  std::string name;
  // How it was last reachable; its id is the member's key. Addresses that do
  // not parse read as none, so a damaged entry never hides the member.
  quic::PeerAddress address;
  std::string added_by;  // key hex of the member that added it (itself for the first)
  std::int64_t added_at = 0;
};

// Every well-formed entry, in key order. Entries whose key is not 64 hex
// digits are skipped.
std::vector<Member> read_members(const crdt::Document& doc);
std::optional<Member> find_member(const crdt::Document& doc, const quic::PublicKey& key);
bool has_members(const crdt::Document& doc);

// Adds or updates the entry, writing only the fields that differ (so a
// repeated call adds no change). Does not commit.
base::Status put_member(crdt::Document& doc, const Member& member);

}  // namespace vesk_sync
