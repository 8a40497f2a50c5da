/*
 * Tests the byte encoding of replication messages, the text form of invitation tickets, and the
 * book that issues and redeems join secrets. Each message is encoded, decoded and encoded again to
 * check a byte-for-byte round trip, and hand-built malformed frames must fail to decode. A ticket
 * must keep its prefix and survive a trailing newline, while damaged ticket text is refused with
 * one shared error. A secret must redeem only once and only within ten minutes.
 */
#include "vesk_sync/wire.hpp"

#include <gtest/gtest.h>

#include "vesk_sync/invitation.hpp"

namespace {

using vesk_sync::Bytes;
using vesk_sync::Message;
namespace msg = vesk_sync::msg;

// A hash with every byte set to n, giving distinct, recognisable values for each case.
vesk_sync::Hash hash_of(std::uint8_t n) {
  vesk_sync::Hash h;
  h.fill(n);
  return h;
}

TEST(Wire, EveryMessageRoundTrips) {
  const std::vector<Message> messages = {
      msg::Sync{{'S', 1, 2, 3}},
      msg::Heartbeat{},
      msg::BlobWant{hash_of(1)},
      msg::BlobData{hash_of(2), {9, 8, 7}},
      msg::BlobData{hash_of(3), {}},
      msg::BlobMissing{hash_of(4)},
      msg::JoinRequest{hash_of(5), "Ana's laptop ✓", R"({"id":"00","addrs":[]})"},
      msg::JoinAccepted{},
      msg::JoinRefused{"the invitation has expired"},
  };
  for (const auto& m : messages) {
    const Bytes wire = vesk_sync::encode(m);
    auto back = vesk_sync::decode(wire);
    ASSERT_TRUE(back.ok()) << back.error();
    // Encoding the decoded message again must give the same bytes and the same variant
    // alternative, so no field is lost or reinterpreted.
    EXPECT_EQ(vesk_sync::encode(*back), wire);
    EXPECT_EQ(back->index(), m.index());
  }
}

TEST(Wire, MalformedMessagesAreRefused) {
  Bytes long_name = vesk_sync::encode(msg::JoinRequest{hash_of(1), "n", "{}"});
  // Byte 33 follows the one-byte tag and the 32-byte hash, so it holds the name length; 0xFF
  // claims more bytes than the frame has.
  long_name[33] = 0xFF;  // name length beyond the frame
  Bytes control_name = vesk_sync::encode(msg::JoinRequest{hash_of(1), "a\nb", "{}"});
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"unknown tag", {'?'}},
      {"empty sync", {'S'}},
      {"heartbeat with bytes", {'H', 0}},
      {"short hash", {'W', 1, 2}},
      {"long hash", Bytes(34, 'N')},
      {"blob without hash", {'B', 1}},
      {"short join", {'J', 1}},
      {"join name overrun", long_name},
      {"join name with control bytes", control_name},
      {"join without address", vesk_sync::encode(msg::JoinRequest{hash_of(1), "n", ""})},
      {"acceptance with bytes", {'A', 1}},
      {"refusal not UTF-8", {'R', 0xC3}},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(vesk_sync::decode(bytes).ok()) << what;
  // One byte beyond kMaxBlobBytes after the tag and hash, so only the size limit can make this
  // frame fail.
  Bytes big_blob(1 + 32 + vesk_sync::kMaxBlobBytes + 1, 0);
  big_blob[0] = 'B';
  EXPECT_FALSE(vesk_sync::decode(big_blob).ok());
}

TEST(Ticket, RoundTripsAndRefusesWhatIsNotOne) {
  vesk_sync::Ticket t;
  t.inviter =
      quic::PeerAddress::from_json(
          R"({"id":"8a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c","addrs":[{"Ip":"127.0.0.1:4000"}]})")
          .value();
  t.secret = hash_of(7);
  const std::string text = vesk_sync::encode_ticket(t);
  EXPECT_EQ(text.rfind("vesk-invite:", 0), 0u);
  // A trailing newline, as left by pasting, must still decode.
  auto back = vesk_sync::decode_ticket(text + "\n");  // pasted with its newline
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->secret, t.secret);
  EXPECT_EQ(back->inviter.to_json(), t.inviter.to_json());

  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"other prefix", "vesk-ticket:" + text.substr(12)},
      {"not base64", "vesk-invite:!!!"},
      {"truncated", text.substr(0, text.size() / 2)},
      {"too long", "vesk-invite:" + std::string(vesk_sync::kMaxTicketText, 'A')},
  };
  for (const auto& [what, s] : bad) {
    auto r = vesk_sync::decode_ticket(s);
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_NE(r.error().find("not an invitation ticket"), std::string::npos) << r.error();
  }
}

TEST(InvitationBook, SecretsWorkOnceAndOnlyForTenMinutes) {
  using namespace std::chrono_literals;
  vesk_sync::InvitationBook book;
  const auto t0 = vesk_sync::InvitationBook::Clock::time_point{} + 1h;
  const auto a = book.issue(t0);
  const auto b = book.issue(t0);
  EXPECT_NE(a, b);
  // A secret still redeems at nine minutes, but at exactly ten minutes it has expired, so the
  // ten-minute limit is exclusive.
  EXPECT_TRUE(book.redeem(a, t0 + 9min).ok());
  auto reused = book.redeem(a, t0 + 9min);
  ASSERT_FALSE(reused.ok());
  EXPECT_NE(reused.error().find("already used"), std::string::npos);
  auto late = book.redeem(b, t0 + 10min);
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.error().find("expired"), std::string::npos);
  auto unknown = book.redeem(hash_of(0), t0);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("not known"), std::string::npos);
}

}  // namespace
