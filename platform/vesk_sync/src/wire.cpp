/*
 * Turns replication messages into byte frames and back. Each frame is one ASCII tag byte followed
 * by a payload whose layout depends on the message kind. encode visits the Message variant and
 * writes the tag, then the fields in a fixed order. decode reads the tag, checks the payload
 * against the 32-byte hash width and the kMax limits, and builds the matching variant or returns
 * an error. Fields sit side by side with no separators, so variable parts end at the frame end,
 * except the join name, which has a two-byte length prefix.
 */
#include "vesk_sync/wire.hpp"

#include <algorithm>
#include <cstring>

#include "overloaded.hpp"

namespace vesk_sync {

namespace {

// Copies every byte of part onto the end of out; used for hashes, secrets and blob bodies.
void append(Bytes& out, std::span<const std::uint8_t> part) {
  out.insert(out.end(), part.begin(), part.end());
}
// Text goes in as its raw bytes, with no terminator and no length of its own.
void append(Bytes& out, std::string_view part) {
  out.insert(out.end(), part.begin(), part.end());
}

// Starts a frame with its one-byte tag; reserve is the expected payload size, so a hash frame
// reserving 32 makes room for 33 bytes.
Bytes tagged(char tag, std::size_t reserve = 0) {
  Bytes out;
  out.reserve(1 + reserve);
  out.push_back(static_cast<std::uint8_t>(tag));
  return out;
}

// Walks s one UTF-8 sequence at a time and fails on a bad lead byte, a sequence cut off by the
// end, or a continuation byte not of the form 10xxxxxx; an empty span passes.
bool valid_utf8_text(std::span<const std::uint8_t> s) {
  // Names and reasons end up in logs and documents; control bytes other than
  // none are not welcome, and the bytes must be UTF-8.
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    // Sequence length from the lead byte's high bits: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
    // gives 4; a stray continuation byte or 0xF8 and above gives 0. For example, 0xE2 >> 4 is 14,
    // so 3.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // This bound check runs before the continuation bytes are read, so a truncated sequence never
    // reads past s.
    if (n == 0 || i + n > s.size()) return false;
    // Only single-byte characters below 0x20 are refused; 0x7F passes.
    if (n == 1 && c < 0x20) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Nothing is validated here; the only limits applied are the cuts to the join name and the refusal
// reason.
Bytes encode(const Message& m) {
  return std::visit(detail::overloaded{
                        [](const msg::Sync& s) {
                          Bytes out = tagged('S', s.body.size());
                          append(out, s.body);
                          return out;
                        },
                        [](const msg::Heartbeat&) { return tagged('H'); },
                        [](const msg::BlobWant& w) {
                          Bytes out = tagged('W', 32);
                          append(out, w.hash);
                          return out;
                        },
                        [](const msg::BlobData& b) {
                          Bytes out = tagged('B', 32 + b.bytes.size());
                          append(out, b.hash);
                          append(out, b.bytes);
                          return out;
                        },
                        [](const msg::BlobMissing& n) {
                          Bytes out = tagged('N', 32);
                          append(out, n.hash);
                          return out;
                        },
                        [](const msg::JoinRequest& j) {
                          // 34 is the 32 secret bytes plus the two-byte name length.
                          Bytes out = tagged('J', 34 + j.name.size() + j.address.size());
                          append(out, j.secret);
                          // The name is cut to kMaxNameBytes so the length field matches the bytes
                          // written and stays within what decode accepts.
                          const auto len =
                              static_cast<std::uint16_t>(std::min(j.name.size(), kMaxNameBytes));
                          // The length is written big-endian; 300, for example, becomes 0x01,
                          // 0x2C.
                          out.push_back(static_cast<std::uint8_t>(len >> 8));
                          out.push_back(static_cast<std::uint8_t>(len & 0xFF));
                          append(out, std::string_view(j.name).substr(0, len));
                          // The address runs to the end of the frame.
                          append(out, j.address);
                          return out;
                        },
                        [](const msg::JoinAccepted&) { return tagged('A'); },
                        [](const msg::JoinRefused& r) {
                          Bytes out = tagged('R', r.reason.size());
                          append(out, std::string_view(r.reason).substr(0, kMaxReasonBytes));
                          return out;
                        },
                    },
                    m);
}

// Returns an error for an empty frame, an unknown tag, or a payload that breaks its kind's rules;
// otherwise returns a Message that owns copies of the payload bytes.
base::Result<Message> decode(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return base::make_error("empty message");
  const char tag = static_cast<char>(frame[0]);
  const auto p = frame.subspan(1);
  // Used by 'W' and 'N', whose payload must be exactly 32 bytes.
  const auto hash_only = [&](const char* what) -> base::Result<Hash> {
    if (p.size() != 32) return base::make_error(std::string(what) + " must carry exactly a hash");
    Hash h;
    std::memcpy(h.data(), p.data(), 32);
    return h;
  };
  switch (tag) {
    case 'S':
      if (p.empty()) return base::make_error("empty sync message");
      if (p.size() > kMaxSyncMessage) return base::make_error("sync message too large");
      return Message{msg::Sync{Bytes(p.begin(), p.end())}};
    case 'H':
      if (!p.empty()) return base::make_error("heartbeat carries bytes");
      return Message{msg::Heartbeat{}};
    case 'W':
      return Message{msg::BlobWant{VESK_TRY(hash_only("blob request"))}};
    case 'N':
      return Message{msg::BlobMissing{VESK_TRY(hash_only("blob refusal"))}};
    case 'B': {
      if (p.size() < 32) return base::make_error("blob without its hash");
      // Subtracting only after the 32-byte check keeps this unsigned difference from wrapping; it
      // is the body size.
      if (p.size() - 32 > kMaxBlobBytes) return base::make_error("blob too large");
      msg::BlobData b;
      std::memcpy(b.hash.data(), p.data(), 32);
      b.bytes.assign(p.begin() + 32, p.end());
      return Message{std::move(b)};
    }
    case 'J': {
      if (p.size() < 34) return base::make_error("join request too short");
      msg::JoinRequest j;
      std::memcpy(j.secret.data(), p.data(), 32);
      // For example, bytes 0x01, 0x02 give 258.
      const std::size_t name_len = (std::size_t{p[32]} << 8) | p[33];
      // Keeps both subspans inside p: with 40 payload bytes, a name_len of 7 is refused here,
      // while 6 leaves an empty address that is refused below.
      if (name_len > kMaxNameBytes || 34 + name_len > p.size())
        return base::make_error("join request with a bad name length");
      const auto name = p.subspan(34, name_len);
      const auto address = p.subspan(34 + name_len);
      // An empty name passes.
      if (!valid_utf8_text(name)) return base::make_error("join request with a bad name");
      if (address.empty() || address.size() > kMaxAddressBytes)
        return base::make_error("join request with a bad address");
      j.name.assign(name.begin(), name.end());
      j.address.assign(address.begin(), address.end());
      return Message{std::move(j)};
    }
    case 'A':
      if (!p.empty()) return base::make_error("acceptance carries bytes");
      return Message{msg::JoinAccepted{}};
    case 'R':
      // An empty reason is accepted; its length is checked before its text.
      if (p.size() > kMaxReasonBytes || !valid_utf8_text(p))
        return base::make_error("refusal with a bad reason");
      return Message{msg::JoinRefused{std::string(p.begin(), p.end())}};
    default:
      return base::make_error("unknown message tag");
  }
}

}  // namespace vesk_sync
