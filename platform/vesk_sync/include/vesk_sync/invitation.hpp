#pragma once
// Invitations: a one-time ticket carrying the inviter's address and a random
// secret. The inviter remembers each secret for ten minutes and accepts it
// once; the joiner presents it over the join protocol.
//
// Ticket text: "vesk-invite:" + base64url (no padding) of
//   {"inviter":"<peer address JSON>","secret":"<64 hex digits>"}

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "quic_endpoint/peer_address.hpp"

namespace vesk_sync {

using Secret = std::array<std::uint8_t, 32>;

struct Ticket {
  quic::PeerAddress inviter;
  Secret secret{};
};

inline constexpr std::size_t kMaxTicketText = 8192;

std::string encode_ticket(const Ticket& ticket);
// Refuses anything that is not a ticket of this form, with the reason.
base::Result<Ticket> decode_ticket(std::string_view text);

// The inviter's book of outstanding secrets. Thread-safe: secrets are issued
// on the UI thread and redeemed on the network's.
class InvitationBook {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{600};

  Secret issue(Clock::time_point now = Clock::now());
  // Accepts a secret once, before it expires; the error says which it was.
  base::Status redeem(const Secret& secret, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    Clock::time_point expires;
    bool used = false;
  };
  void forget_expired(Clock::time_point now);
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // by secret hex
};

}  // namespace vesk_sync
