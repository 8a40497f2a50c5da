// Announcements on the local network are anybody's words: read as hostile
// input, kept within bounds, and only ever adding places to dial a member's
// own key. Without an Avahi daemon discovery is off and says nothing.
#include "vesk_sync/lan_discovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "sync_test_support.hpp"
#include "vesk_sync/device_key.hpp"
#include "vesk_sync/members.hpp"

namespace vesk_sync {
namespace {

quic::PublicKey key_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = n;
  return public_key_of(seed);
}

const auto kLan = asio::ip::make_address("192.168.1.20");

TEST(LanDiscovery, AnnouncementsAreReadStrictly) {
  const auto fp = key_fingerprint(key_of(1));
  ASSERT_EQ(fp.size(), 32u);
  EXPECT_NE(fp, key_fingerprint(key_of(2)));
  // What we announce reads back as the same device.
  auto ours = read_announcement(announcement_txt(key_of(1)), kLan, 4433);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(ours->fingerprint, fp);
  EXPECT_EQ(ours->at, asio::ip::udp::endpoint(kLan, 4433));
  // Fields of later versions are passed over.
  EXPECT_TRUE(read_announcement({"v=1", "fp=" + fp, "relay=somewhere"}, kLan, 1).ok());

  const struct {
    const char* what;
    std::vector<std::string> txt;
    asio::ip::address address;
    std::uint16_t port;
  } refused[] = {
      {"no fields", {}, kLan, 4433},
      {"no version", {"fp=" + fp}, kLan, 4433},
      {"another version", {"v=2", "fp=" + fp}, kLan, 4433},
      {"no fingerprint", {"v=1"}, kLan, 4433},
      {"short fingerprint", {"v=1", "fp=" + fp.substr(1)}, kLan, 4433},
      {"upper-case fingerprint", {"v=1", "fp=" + std::string(32, 'A')}, kLan, 4433},
      {"fingerprint not hex", {"v=1", "fp=" + std::string(32, 'g')}, kLan, 4433},
      {"fingerprint twice", {"v=1", "fp=" + fp, "fp=" + fp}, kLan, 4433},
      {"version twice", {"v=1", "v=1", "fp=" + fp}, kLan, 4433},
      {"overlong string", {"v=1", "fp=" + fp, std::string(256, 'x')}, kLan, 4433},
      {"too many strings", std::vector<std::string>(17, "v=1"), kLan, 4433},
      {"no port", {"v=1", "fp=" + fp}, kLan, 0},
      {"unspecified address", {"v=1", "fp=" + fp}, asio::ip::address_v4::any(), 4433},
      {"multicast address", {"v=1", "fp=" + fp}, asio::ip::make_address("224.0.0.251"), 4433},
      {"link-local without interface",
       {"v=1", "fp=" + fp},
       asio::ip::make_address("fe80::1"),
       4433},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(read_announcement(c.txt, c.address, c.port).ok()) << c.what;
}

TEST(LanDiscovery, SightingsAddPlacesToAMembersAddressAndStayBounded) {
  LanSightings seen;
  quic::PeerAddress member;
  member.id = key_of(1);
  const asio::ip::udp::endpoint known(asio::ip::make_address("10.0.0.5"), 7000);
  member.ip_addrs = {known};
  // Nothing seen: the address is as it was.
  EXPECT_EQ(seen.with_sightings(member).ip_addrs, member.ip_addrs);

  const asio::ip::udp::endpoint lan(kLan, 7001);
  EXPECT_TRUE(seen.add({key_fingerprint(key_of(1)), lan}));
  EXPECT_FALSE(seen.add({key_fingerprint(key_of(1)), lan}));   // seen again: nothing new
  EXPECT_TRUE(seen.add({key_fingerprint(key_of(2)), known}));  // somebody else, same place
  const auto dialled = seen.with_sightings(member);
  EXPECT_EQ(dialled.id, member.id);  // the key is never the announcement's to change
  EXPECT_EQ(dialled.ip_addrs, (std::vector<asio::ip::udp::endpoint>{lan, known}));

  // Places per device: the latest first, the oldest dropped.
  for (std::uint16_t port = 1; port <= 10; ++port)
    seen.add({key_fingerprint(key_of(1)), asio::ip::udp::endpoint(kLan, port)});
  const auto crowded = seen.with_sightings(member).ip_addrs;
  ASSERT_EQ(crowded.size(), LanSightings::kMaxPlacesPerDevice + 1);
  EXPECT_EQ(crowded.front().port(), 10);
  EXPECT_EQ(crowded.back(), known);

  // Devices: a flood of strangers pushes out the least recently seen, never
  // more than the bound.
  for (int n = 0; n < 500; ++n) {
    std::string fp(32, '0');
    fp.replace(0, std::to_string(n).size(), std::to_string(n));
    seen.add({fp, lan});
    seen.add({key_fingerprint(key_of(1)), lan});  // the member keeps showing up
  }
  EXPECT_EQ(seen.devices(), LanSightings::kMaxDevices);
  EXPECT_EQ(seen.with_sightings(member).ip_addrs.front(), lan);
}

// Two members that know no working address of each other: a sighting of the
// other's fingerprint at a place where another key answers links nothing; at
// the member's real place the two link.
TEST(LanDiscovery, AMemberSeenOnTheNetworkIsDialledThereByItsOwnKey) {
  using namespace sync_test;
  Device a(1), b(2), stranger(3);
  // Each lists the other where nothing answers (and itself nowhere, or it
  // would bind there).
  const asio::ip::udp::endpoint discard(asio::ip::make_address("127.0.0.1"), 9);
  for (Device* d : {&a, &b}) {
    for (Device* m : {&a, &b}) {
      quic::PeerAddress nowhere;
      nowhere.id = m->key.public_key;
      if (m != d) nowhere.ip_addrs = {discard};
      ASSERT_TRUE(put_member(d->doc, {m->key.public_key, m->name, nowhere, "", 0}).ok());
    }
    d->doc.commit();
    d->start();
  }
  stranger.start();
  const auto at = [](Device& d) {
    return asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), d.port);
  };
  a.replicator->saw_on_lan({key_fingerprint(b.key.public_key), at(stranger)});
  a.replicator->saw_on_lan({key_fingerprint(stranger.key.public_key), at(stranger)});
  EXPECT_FALSE(pump_until(
      {&a, &b, &stranger}, [&] { return linked(a, b) || linked(a, stranger); },
      std::chrono::seconds(2)));

  a.replicator->saw_on_lan({key_fingerprint(b.key.public_key), at(b)});
  EXPECT_TRUE(pump_until({&a, &b, &stranger}, [&] { return linked(a, b) && linked(b, a); }));
  EXPECT_FALSE(linked(a, stranger));
}

TEST(LanDiscovery, WithoutADaemonItIsOff) {
  if (std::filesystem::exists("/run/avahi-daemon/socket"))
    GTEST_SKIP() << "an Avahi daemon runs here";
  int sightings = 0;
  auto lan = LanDiscovery::start(key_of(1), "vesk-test", 4433, [&](LanSighting) { ++sightings; });
  EXPECT_EQ(lan, nullptr);
  EXPECT_EQ(sightings, 0);
}

}  // namespace
}  // namespace vesk_sync
