// Replication between in-process replicas over real QUIC on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "quic_endpoint/endpoint.hpp"
#include "sync_test_support.hpp"
#include "vesk_sync/invitation.hpp"
#include "vesk_sync/members.hpp"
#include "vesk_sync/wire.hpp"
#include "wire_frame/async_io.hpp"

namespace {

using namespace sync_test;
using ::testing::HasSubstr;

// A post committed before pairing must reach the joiner. Both documents must then name both
// members, with the inviter recorded as the one who added the joiner, and later posts from either
// side must converge to equal heads.
TEST(Replicator, JoinedDeviceReceivesTheDocumentAndBothWaysFlow) {
  Device a(1, "laptop"), b(2, "desktop");
  a.start();
  b.start();
  a.post("m1", "before the join");
  pair_up(a, b);
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.post_text("m1") == "before the join"; }));

  // Both learn both members, with names and the address each can be dialled at.
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return vesk_sync::read_members(b.doc).size() == 2; }));
  auto on_b = vesk_sync::find_member(b.doc, a.key.public_key);
  ASSERT_TRUE(on_b);
  EXPECT_EQ(on_b->name, "laptop");
  EXPECT_FALSE(on_b->address.ip_addrs.empty());
  auto joined = vesk_sync::find_member(a.doc, b.key.public_key);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->name, "desktop");
  // added_by holds the inviting device's public key in text form, so each entry records who
  // admitted that device.
  EXPECT_EQ(joined->added_by, a.key.public_key.to_text());

  b.post("m2", "from b");
  a.post("m3", "from a");
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.posts() == 3 && b.posts() == 3; }));
  // Equal heads mean both documents hold the same change history, not only the same visible posts.
  EXPECT_EQ(a.doc.heads(), b.doc.heads());
}

// Covers three refusals of a ticket: a second redemption of a used secret, a secret the inviter's
// book does not know, and a device redeeming its own ticket. After all three, the refused device C
// is still absent from A's member list.
TEST(Replicator, TicketsAreRefusedWhenReusedForgedOrOwn) {
  Device a(1), b(2), c(3);
  a.start();
  b.start();
  c.start();
  auto ticket = a.replicator->invite();
  ASSERT_TRUE(ticket.ok());
  // join blocks until the inviter answers, so it runs on a helper thread while the test thread
  // pumps A; without that pumping no answer would come and the lambda would wait out the deadline.
  auto join_from = [&](Device& d, const std::string& text) {
    base::Status result;
    std::atomic<bool> answered{false};
    std::thread t([&] {
      result = d.replicator->join(text);
      answered = true;
    });
    EXPECT_TRUE(pump_until({&a}, [&] { return answered.load(); }));
    t.join();
    return result;
  };
  ASSERT_TRUE(join_from(b, *ticket).ok());
  auto reused = join_from(c, *ticket);
  ASSERT_FALSE(reused.ok());
  EXPECT_THAT(reused.error(), HasSubstr("already used"));

  // A ticket with a secret the inviter never issued.
  auto forged = vesk_sync::decode_ticket(*a.replicator->invite());
  ASSERT_TRUE(forged.ok());
  // Flipping the lowest bit of the first secret byte keeps the ticket well formed but turns the
  // secret into one the book never issued.
  forged->secret[0] ^= 1;
  auto unknown = join_from(c, vesk_sync::encode_ticket(*forged));
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error(), HasSubstr("not known"));

  // Called directly on the test thread with no pumping, and still answered with a refusal.
  auto own = a.replicator->join(*a.replicator->invite());
  ASSERT_FALSE(own.ok());
  EXPECT_THAT(own.error(), HasSubstr("made by this device"));
  EXPECT_FALSE(vesk_sync::find_member(a.doc, c.key.public_key));
}

// A window joins without waiting: both devices keep pumping on one thread
// while the answer comes, one join at a time, the outcome told once.
TEST(Replicator, AJoinBegunWithoutWaitingIsAnsweredWhilePumping) {
  Device a(1), b(2);
  a.start();
  b.start();
  a.post("m1", "before the join");
  // With no join pending, join_outcome holds an error status. Below, an empty answer means the
  // pending join has not finished yet.
  EXPECT_FALSE(b.replicator->join_outcome().value().ok());  // none under way
  auto ticket = a.replicator->invite();
  ASSERT_TRUE(ticket.ok());
  ASSERT_TRUE(b.replicator->begin_join(*ticket).ok());
  // Only one join may be pending, so a second begin_join is refused while the first still waits.
  auto again = b.replicator->begin_join(*ticket);
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error(), HasSubstr("under way"));
  std::optional<base::Status> outcome;
  ASSERT_TRUE(pump_until({&a, &b}, [&] {
    // The outcome is kept the first time it appears and not asked for again, so a later empty
    // answer cannot overwrite it.
    if (!outcome) outcome = b.replicator->join_outcome();
    return outcome.has_value();
  }));
  ASSERT_TRUE(outcome->ok()) << outcome->error();
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.post_text("m1") == "before the join"; }));

  // The same ticket again: refused, and told as the outcome.
  Device c(3);
  c.start();
  ASSERT_TRUE(c.replicator->begin_join(*ticket).ok());
  outcome.reset();
  ASSERT_TRUE(pump_until({&a, &c}, [&] {
    if (!outcome) outcome = c.replicator->join_outcome();
    return outcome.has_value();
  }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_THAT(outcome->error(), HasSubstr("already used"));
}

// Each of A and C blocks the other's key, so C's post can only reach A, and A's first post can
// only reach C, by passing through B. A still lists all three members because B admitted C through
// its own ticket.
TEST(Replicator, ChangesRelayThroughTheMiddleDevice) {
  Device a(1), b(2), c(3);
  // A and C never link: everything between them passes through B.
  a.blocked = {c.key.public_key.to_text()};
  c.blocked = {a.key.public_key.to_text()};
  a.start();
  b.start();
  c.start();
  a.post("from-a", "1");
  pair_up(a, b);
  pair_up(b, c);
  ASSERT_TRUE(pump_until({&a, &b, &c}, [&] { return c.posts() == 1; }));
  c.post("from-c", "2");
  b.post("from-b", "3");
  ASSERT_TRUE(pump_until({&a, &b, &c}, [&] {
    return a.posts() == 3 && b.posts() == 3 && c.posts() == 3 && a.doc.heads() == c.doc.heads();
  }));
  EXPECT_FALSE(linked(a, c));
  EXPECT_FALSE(linked(c, a));
  EXPECT_EQ(vesk_sync::read_members(a.doc).size(), 3u);
}

// B stops, A commits 1000 posts, and the test waits until A sees the link is gone. B then restarts
// with the same key and remembered port, so A's reconnect reaches it and B must catch up on the
// whole backlog.
TEST(Replicator, RestartedPeerCatchesUpOnEverythingItMissed) {
  Device a(1), b(2);
  a.start();
  b.start();
  pair_up(a, b);
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return linked(a, b) && linked(b, a); }));
  // Only the replicator is dropped; B's document keeps what it held before the stop.
  b.stop();
  for (int i = 0; i < 1000; ++i) a.post("m" + std::to_string(i), "text " + std::to_string(i));
  ASSERT_TRUE(pump_until({&a}, [&] { return !linked(a, b); }));
  b.start();  // same key, same port: A's dialler finds it again
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.posts() == 1000; }));
  EXPECT_EQ(b.post_text("m999"), "text 999");
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.doc.heads() == b.doc.heads(); }));
}

// With max_messages_per_pump set to 1, a single pump applies only a slice of a waiting burst.
// After 50 posts arrive while B is not pumping, one pump applies fewer than 50 of them and returns
// true to say more is waiting. Further pumping then drains the rest up to 51 posts.
TEST(Replicator, ABurstFromAPeerIsAppliedInBoundedSlices) {
  Device a(1), b(2);
  a.start();
  auto o = b.options();
  o.max_messages_per_pump = 1;  // one message per frame
  // B is started by hand instead of through Device::start so that its options can be changed
  // first.
  b.replicator = vesk_sync::Replicator::start(b.doc, o).value();
  a.post("first", "x");
  pair_up(a, b);
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return linked(a, b) && b.posts() == 1; }));
  // A commits a burst while B's UI thread is busy elsewhere (not pumping).
  for (int i = 0; i < 50; ++i) {
    a.post("m" + std::to_string(i), "x");
    a.replicator->pump();
  }
  // The sleep lets A's 50 changes reach B before B pumps once.
  std::this_thread::sleep_for(200ms);
  const auto before = b.posts();
  EXPECT_TRUE(b.replicator->pump());  // more waits than one slice took
  EXPECT_LT(b.posts(), before + 50);
  ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.posts() == 51; }));
}

// A raw endpoint speaking the replication protocol, for hostile peers.
struct RawPeer {
  // Binds an ephemeral loopback port using a seed from the same key_from as the devices, so the
  // peer has a known public key that a test can enter in a device's member list.
  explicit RawPeer(std::uint8_t n) : key(key_from(n)) {
    quic::EndpointOptions o;
    o.bind = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
    o.key_seed = key.seed;
    endpoint = quic::Endpoint::bind(rt, o).value();
  }
  ~RawPeer() { endpoint->shutdown(); }
  // Connects to `to`, sends the frames, and answers whether the peer closed
  // the link within the deadline.
  bool send_and_see_closed(const quic::PeerAddress& to, std::vector<vesk_sync::Bytes> frames) {
    // Every path of the coroutine returns true, because failures along the way count as closed and
    // reading ends only when a read yields no frame. A false result can therefore only come from
    // the 30-second wait timing out.
    auto op = [&]() -> asio::awaitable<bool> {
      auto conn = co_await endpoint->connect(to, vesk_sync::kSyncAlpn);
      if (!conn.ok()) co_return true;  // refused during the handshake counts too
      auto send = co_await conn->open_uni();
      if (!send.ok()) co_return true;
      for (const auto& f : frames) {
        wire_frame::FrameSettings loose{1u << 30, false, true};
        auto st = co_await wire_frame::write_frame(*send, loose, f);
        if (!st.ok()) co_return true;
      }
      auto recv = co_await conn->accept_uni();
      while (recv.ok()) {
        // Reading uses the sync protocol's own frame settings; any result that is not a frame,
        // such as the stream closing, ends the wait.
        auto frame = co_await wire_frame::read_frame(*recv, vesk_sync::kSyncFrameSettings);
        if (!frame.is_frame()) co_return true;
      }
      co_return true;
    };
    // The coroutine runs on the peer's own runtime and is awaited through a future, so the calling
    // helper thread blocks while the test thread pumps the device.
    auto fut = asio::co_spawn(rt.executor(), op(), asio::use_future);
    return fut.wait_for(30s) == std::future_status::ready && fut.get();
  }
  vesk_sync::DeviceKey key;
  quic::Runtime rt{1};
  std::unique_ptr<quic::Endpoint> endpoint;
};

// Parses the address a device reports in its status JSON; value() presumes the text parses.
quic::PeerAddress address_of(Device& d) {
  return quic::PeerAddress::from_json(d.replicator->status().address).value();
}

// A stranger outside A's member list sends sync messages for a document that sets the root key
// "log". Once the link is closed, A's heads must be unchanged and no "log" key may exist.
TEST(Replicator, StrangersAreRefusedAndNothingTheySendIsApplied) {
  Device a(1);
  a.start();
  ASSERT_TRUE(a.replicator->invite().ok());  // A has members now, the stranger is not one
  const auto heads = a.doc.heads();
  RawPeer stranger(9);
  crdt::Document theirs;
  theirs.put(crdt::ObjId::root(), "log", "planted").ok();
  theirs.commit();
  crdt::SyncState st;
  std::vector<vesk_sync::Bytes> frames;
  // Collects every message generate_sync_message yields from a fresh sync state, each wrapped as a
  // Sync frame.
  while (auto m = theirs.generate_sync_message(st))
    frames.push_back(vesk_sync::encode(vesk_sync::msg::Sync{*m}));
  std::atomic<bool> done{false};
  std::thread t([&] {
    EXPECT_TRUE(stranger.send_and_see_closed(address_of(a), frames));
    done = true;
  });
  EXPECT_TRUE(pump_until({&a}, [&] { return done.load(); }));
  t.join();
  EXPECT_EQ(a.doc.heads(), heads);
  EXPECT_FALSE(a.doc.get(crdt::ObjId::root(), "log"));
}

// Each case uses a fresh device that lists the raw peer as a member, so the disconnect is caused
// by the frames' content and not by the sender being a stranger. Afterwards A must have no
// connected peer and unchanged heads.
TEST(Replicator, MemberSendingMalformedOrOversizedInputIsDisconnected) {
  struct Case {
    const char* what;
    std::vector<vesk_sync::Bytes> frames;
  };
  const std::vector<Case> cases = {
      {"unknown tag", {{'Z', 1, 2, 3}}},
      {"sync message that is not one", {{'S', 0xFF, 0xFF, 0xFF}}},
      {"join request on a replication link", {vesk_sync::encode(vesk_sync::msg::JoinAccepted{})}},
      {"frame above the limit", {vesk_sync::Bytes(vesk_sync::kMaxSyncMessage + 2, 'S')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device a(1);
    a.start();
    RawPeer member(7);
    vesk_sync::Member m;
    m.key = member.key.public_key;
    m.name = "hostile";
    ASSERT_TRUE(vesk_sync::put_member(a.doc, m).ok());
    a.doc.commit();
    a.replicator->pump();  // A enters itself in the list it now has
    const auto heads = a.doc.heads();
    std::atomic<bool> done{false};
    std::thread t([&] {
      EXPECT_TRUE(member.send_and_see_closed(address_of(a), c.frames));
      done = true;
    });
    EXPECT_TRUE(pump_until({&a}, [&] { return done.load(); }));
    t.join();
    // An empty connected list shows the hostile member's link was dropped, not merely ignored.
    EXPECT_TRUE(a.replicator->status().connected.empty());
    EXPECT_EQ(a.doc.heads(), heads);
  }
}

}  // namespace
