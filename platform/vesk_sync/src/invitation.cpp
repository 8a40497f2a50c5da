/*
 * Turns an inviter's address and a one-time secret into a ticket that can be pasted, and back
 * again, and keeps the book of secrets this device issued. A ticket is the prefix followed by
 * base64url of a JSON object holding the address JSON as a string and the secret in hex. The book
 * maps each secret's hex to its expiry and a used flag under mu_. issue and redeem both purge
 * long-expired entries first.
 */
#include "vesk_sync/invitation.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace vesk_sync {

namespace {

constexpr std::string_view kPrefix = "vesk-invite:";
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
// Secrets that expired are kept this much longer so a late joiner hears
// "expired" rather than "unknown"; the book stays bounded by the issue rate.
constexpr std::chrono::seconds kRememberExpired{600};
constexpr std::size_t kMaxOutstanding = 1024;

// sodium_bin2hex writes a trailing NUL, so the buffer gets one extra byte that is dropped
// afterwards; 32 bytes give 64 digits.
std::string hex_of(const Secret& s) {
  std::string out(s.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), s.data(), s.size());
  out.pop_back();
  return out;
}

}  // namespace

std::string encode_ticket(const Ticket& ticket) {
  const nlohmann::json body = {{"inviter", ticket.inviter.to_json()},
                               {"secret", hex_of(ticket.secret)}};
  const std::string raw = body.dump();
  std::string b64(sodium_base64_ENCODED_LEN(raw.size(), kVariant), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), kVariant);
  // The encoded length counts the NUL terminator; resizing to the C-string length drops it.
  b64.resize(std::char_traits<char>::length(b64.c_str()));
  return std::string(kPrefix) + b64;
}

base::Result<Ticket> decode_ticket(std::string_view text) {
  const auto bad = [](std::string why) {
    return base::make_error("this is not an invitation ticket: " + std::move(why));
  };
  // Whitespace left around the text by copying and pasting is trimmed before any check.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // The length cap comes before decoding, so the buffer below stays bounded.
  if (text.size() > kMaxTicketText) return bad("it is too long");
  if (!text.starts_with(kPrefix)) return bad("it does not start with \"vesk-invite:\"");
  text.remove_prefix(kPrefix.size());
  // Base64 decodes to fewer bytes than its text, so the text's size is room enough.
  std::string raw(text.size(), '\0');
  std::size_t raw_len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(),
                        text.size(), nullptr, &raw_len, nullptr, kVariant) != 0) {
    return bad("it is damaged (not base64url)");
  }
  raw.resize(raw_len);
  // Parsed without exceptions; malformed JSON comes back as a discarded value.
  const auto body = nlohmann::json::parse(raw, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return bad("it is damaged (not JSON)");
  const auto inviter = body.find("inviter");
  const auto secret = body.find("secret");
  if (inviter == body.end() || !inviter->is_string() || secret == body.end() ||
      !secret->is_string()) {
    return bad("it lacks the inviter or the secret");
  }
  auto address = quic::PeerAddress::from_json(inviter->get_ref<const std::string&>());
  if (!address.ok()) return bad("the inviter's address is damaged: " + address.error());
  const auto& hex = secret->get_ref<const std::string&>();
  Ticket t;
  t.inviter = std::move(address).value();
  std::size_t n = 0;
  // The hex must be exactly twice the secret's size and decode fully, so a short, long or partly
  // non-hex string is refused.
  if (hex.size() != t.secret.size() * 2 ||
      sodium_hex2bin(t.secret.data(), t.secret.size(), hex.data(), hex.size(), nullptr, &n,
                     nullptr) != 0 ||
      n != t.secret.size()) {
    return bad("the secret is not 64 hex digits");
  }
  return t;
}

Secret InvitationBook::issue(Clock::time_point now) {
  Secret s;
  randombytes_buf(s.data(), s.size());
  std::lock_guard lock(mu_);
  forget_expired(now);
  // The search for the earliest expiry is a linear scan over at most kMaxOutstanding entries.
  if (entries_.size() >= kMaxOutstanding) {
    // The oldest invitation gives way; a flood of invites cannot grow the book.
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.expires < oldest->second.expires) oldest = it;
    entries_.erase(oldest);
  }
  entries_[hex_of(s)] = Entry{now + kLifetime, false};
  return s;
}

base::Status InvitationBook::redeem(const Secret& secret, Clock::time_point now) {
  std::lock_guard lock(mu_);
  forget_expired(now);
  // The lookup is by a hash of the secret's hex; a timing difference tells an
  // attacker nothing about other secrets' bytes, and the secret space is 256 bits.
  const auto it = entries_.find(hex_of(secret));
  // Checks run in this order, so a secret that is both used and expired reports used.
  if (it == entries_.end()) return base::make_error("the invitation is not known here");
  if (it->second.used) return base::make_error("the invitation was already used");
  if (now >= it->second.expires) return base::make_error("the invitation has expired");
  it->second.used = true;
  return {};
}

void InvitationBook::forget_expired(Clock::time_point now) {
  // An entry is dropped only kRememberExpired after its expiry: one expiring at T answers
  // "expired" until T + 600 s and "not known" from then on.
  std::erase_if(entries_,
                [&](const auto& e) { return now >= e.second.expires + kRememberExpired; });
}

}  // namespace vesk_sync
