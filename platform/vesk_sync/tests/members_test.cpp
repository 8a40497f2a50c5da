/*
 * Tests the member list kept in a CRDT document. Members built from fixed seeds are written with
 * put_member, then read back with read_members and find_member and compared field by field.
 * Writing an unchanged member must queue no operations, and changing only the address must queue
 * exactly one. Entries damaged by hand show that a non-key entry is skipped and that an address
 * naming another key is dropped.
 */
#include "vesk_sync/members.hpp"

#include <gtest/gtest.h>

#include "vesk_sync/device_key.hpp"

namespace {

vesk_sync::Member member(std::uint8_t n, const std::string& name) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(n);
  vesk_sync::Member m;
  m.key = vesk_sync::public_key_of(seed);
  m.name = name;
  m.address.id = m.key;
  m.address.ip_addrs = {
      quic::parse_socket_address("127.0.0.1:" + std::to_string(4000 + n)).value()};
  m.added_by = m.key.to_text();
  m.added_at = 1782477600;
  return m;
}

// Addresses are compared through their JSON form, and the calling test stops at once if nothing
// was found.
void expect_same(const std::optional<vesk_sync::Member>& got, const vesk_sync::Member& want) {
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, want.key);
  EXPECT_EQ(got->name, want.name);
  EXPECT_EQ(got->address.to_json(), want.address.to_json());
  EXPECT_EQ(got->added_by, want.added_by);
  EXPECT_EQ(got->added_at, want.added_at);
}

TEST(Members, WrittenReadBackAndRewrittenOnlyWhenChanged) {
  crdt::Document doc;
  EXPECT_FALSE(vesk_sync::has_members(doc));
  const auto a = member(1, "laptop"), b = member(2, "server");
  ASSERT_TRUE(vesk_sync::put_member(doc, a).ok());
  ASSERT_TRUE(vesk_sync::put_member(doc, b).ok());
  doc.commit();
  auto all = vesk_sync::read_members(doc);
  ASSERT_EQ(all.size(), 2u);
  expect_same(vesk_sync::find_member(doc, a.key), a);
  expect_same(vesk_sync::find_member(doc, b.key), b);

  ASSERT_TRUE(vesk_sync::put_member(doc, b).ok());
  EXPECT_EQ(doc.pending_ops(), 0u);  // nothing differs, nothing written
  auto moved = b;
  moved.address.ip_addrs = {quic::parse_socket_address("127.0.0.1:9999").value()};
  ASSERT_TRUE(vesk_sync::put_member(doc, moved).ok());
  EXPECT_EQ(doc.pending_ops(), 1u);  // only the address
  doc.commit();
  EXPECT_EQ(vesk_sync::find_member(doc, b.key)->address.ip_addrs, moved.address.ip_addrs);
}

TEST(Members, DamagedEntriesAreSkippedOrReadWithoutAddress) {
  crdt::Document doc;
  const auto a = member(1, "laptop");
  ASSERT_TRUE(vesk_sync::put_member(doc, a).ok());
  auto map =
      doc.get(crdt::ObjId::root(), vesk_sync::kMembersKey)->object(crdt::ObjType::Map).value();
  ASSERT_TRUE(doc.put(map, "not-a-key", "x").ok());
  auto entry = doc.get(map, a.key.to_text())->object(crdt::ObjType::Map).value();
  // An address naming another key must not redirect peers elsewhere.
  auto other = member(2, "x");
  ASSERT_TRUE(doc.put(entry, "address", other.address.to_json()).ok());
  doc.commit();
  auto all = vesk_sync::read_members(doc);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, a.key);
  EXPECT_TRUE(all[0].address.ip_addrs.empty());
  EXPECT_EQ(all[0].address.id, a.key);
}

}  // namespace
