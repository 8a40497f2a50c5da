// Replicas editing concurrently and syncing over a network that drops,
// duplicates and reorders messages end up identical in content and heads.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>
#include <random>

#include "crdt/document.hpp"
#include "test_util.hpp"

namespace crdt {
namespace {

struct Packet {
  std::size_t from, to;
  std::vector<std::uint8_t> bytes;
};

class Network {
 public:
  Network(std::size_t n, std::uint32_t seed) : rng_(seed), n_(n) {
    for (std::size_t i = 0; i < n; ++i) {
      docs_.emplace_back(testing::actor_of(static_cast<std::uint8_t>(i + 1)));
      states_.emplace_back(n);
    }
  }

  Document& doc(std::size_t i) { return docs_[i]; }

  // Every replica offers a message to every peer; the wire loses, copies and
  // shuffles them.
  void generate() {
    for (std::size_t a = 0; a < n_; ++a)
      for (std::size_t b = 0; b < n_; ++b) {
        if (a == b) continue;
        auto m = docs_[a].generate_sync_message(states_[a][b]);
        if (!m) continue;
        ++sent_;
        if (rng_() % 100 < drop_pct) continue;
        wire_.push_back({a, b, *m});
        if (rng_() % 100 < dup_pct) wire_.push_back({a, b, *m});
      }
  }

  // Delivers up to `count` packets in random order.
  void deliver(std::size_t count) {
    while (count-- > 0 && !wire_.empty()) {
      const std::size_t i = rng_() % wire_.size();
      Packet p = std::move(wire_[i]);
      wire_.erase(wire_.begin() + static_cast<std::ptrdiff_t>(i));
      ASSERT_TRUE(docs_[p.to].receive_sync_message(states_[p.to][p.from], p.bytes).ok());
    }
  }

  // What a retransmit timer does after silence.
  void retry_all() {
    for (auto& row : states_)
      for (auto& s : row) s.reset_in_flight();
  }

  bool converged() {
    for (std::size_t i = 1; i < n_; ++i)
      if (docs_[i].heads() != docs_[0].heads()) return false;
    return true;
  }

  std::size_t sent() const { return sent_; }
  bool wire_empty() const { return wire_.empty(); }

  unsigned drop_pct = 20;
  unsigned dup_pct = 10;

 private:
  std::mt19937 rng_;
  std::size_t n_;
  std::vector<Document> docs_;
  std::vector<std::vector<SyncState>> states_;
  std::deque<Packet> wire_;
  std::size_t sent_ = 0;
};

TEST(CrdtConvergence, ReplicasOverALossyNetworkEndIdentical) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const std::size_t n = 3 + seed % 3;
    Network net(n, seed);
    std::mt19937 rng(seed * 7919);
    for (int round = 0; round < 30; ++round) {
      for (std::size_t i = 0; i < n; ++i) {
        const int edits = static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) testing::random_edit(net.doc(i), rng);
        if (rng() % 2) net.doc(i).commit(round);
      }
      net.generate();
      net.deliver(rng() % 12);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Quiet period: edits stop, the network keeps its faults; retries happen
    // whenever the wire falls silent.
    int idle = 0;
    for (int step = 0; step < 400 && !net.converged(); ++step) {
      net.generate();
      net.deliver(8);
      if (::testing::Test::HasFatalFailure()) return;
      if (net.wire_empty() && ++idle % 2 == 0) net.retry_all();
    }
    ASSERT_TRUE(net.converged()) << "seed " << seed;
    const auto expect = testing::dump(net.doc(0));
    for (std::size_t i = 1; i < n; ++i)
      EXPECT_EQ(testing::dump(net.doc(i)), expect) << "seed " << seed << " replica " << i;
    for (std::size_t i = 0; i < n; ++i) {
      auto again = Document::load(net.doc(i).save());
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(testing::dump(*again), expect);
    }
  }
}

// Replicas that each start writing into the same empty list and text make
// inserts that name no neighbours; merged in any order they agree.
TEST(CrdtConvergence, FirstInsertsIntoAnEmptySequenceFromSeveralActorsAgree) {
  constexpr std::size_t kReplicas = 5;
  Document origin(testing::actor_of(9));
  ASSERT_TRUE(origin.put_object(ObjId::root(), "l", ObjType::List).ok());
  ASSERT_TRUE(origin.put_object(ObjId::root(), "t", ObjType::Text).ok());
  origin.commit();
  std::vector<Document> docs;
  for (std::size_t i = 0; i < kReplicas; ++i) {
    docs.emplace_back(testing::actor_of(static_cast<std::uint8_t>(kReplicas - i)));
    ASSERT_TRUE(docs[i].merge(origin).ok());
    const ObjId list = *docs[i].get(ObjId::root(), "l")->object(ObjType::List);
    const ObjId text = *docs[i].get(ObjId::root(), "t")->object(ObjType::Text);
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(docs[i].insert(list, k % 2 ? 0 : docs[i].length(list), std::int64_t(k)).ok());
      ASSERT_TRUE(docs[i].splice_text(text, 0, 0, std::string(1, char('a' + i))).ok());
    }
    docs[i].commit();
  }
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < kReplicas; ++i) {
    std::vector<std::size_t> from(kReplicas);
    std::iota(from.begin(), from.end(), 0);
    std::shuffle(from.begin(), from.end(), rng);
    for (std::size_t j : from) {
      if (j != i) {
        ASSERT_TRUE(docs[i].merge(docs[j]).ok());
      }
    }
  }
  const auto expect = testing::dump(docs[0]);
  EXPECT_EQ(docs[0].length(*docs[0].get(ObjId::root(), "l")->object(ObjType::List)), 3 * kReplicas);
  EXPECT_EQ(docs[0].text(*docs[0].get(ObjId::root(), "t")->object(ObjType::Text)).size(),
            3 * kReplicas);
  for (std::size_t i = 1; i < kReplicas; ++i) EXPECT_EQ(testing::dump(docs[i]), expect) << i;
}

TEST(CrdtConvergence, TwoReplicasMeetInOneRoundTripPlusAck) {
  Document a(testing::actor_of(1)), b(testing::actor_of(2));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.put(ObjId::root(), "a" + std::to_string(i), std::int64_t{i}).ok());
    ASSERT_TRUE(b.put(ObjId::root(), "b" + std::to_string(i), std::int64_t{i}).ok());
    a.commit(), b.commit();
  }
  SyncState sa, sb;
  int messages = 0;
  auto m1 = a.generate_sync_message(sa);  // heads + what a has
  ASSERT_TRUE(m1);
  ++messages;
  ASSERT_TRUE(b.receive_sync_message(sb, *m1).ok());
  auto m2 = b.generate_sync_message(sb);  // everything a lacks
  ASSERT_TRUE(m2);
  ++messages;
  ASSERT_TRUE(a.receive_sync_message(sa, *m2).ok());
  auto m3 = a.generate_sync_message(sa);  // everything b lacks
  ASSERT_TRUE(m3);
  ++messages;
  ASSERT_TRUE(b.receive_sync_message(sb, *m3).ok());
  EXPECT_EQ(a.heads(), b.heads());
  EXPECT_EQ(testing::dump(a), testing::dump(b));
  // At most an acknowledgement remains, then both fall silent.
  for (int i = 0; i < 3; ++i) {
    if (auto m = b.generate_sync_message(sb)) {
      ++messages;
      ASSERT_TRUE(a.receive_sync_message(sa, *m).ok());
    }
    if (auto m = a.generate_sync_message(sa)) {
      ++messages;
      ASSERT_TRUE(b.receive_sync_message(sb, *m).ok());
    }
  }
  EXPECT_LE(messages, 5);
  EXPECT_FALSE(a.generate_sync_message(sa));
  EXPECT_FALSE(b.generate_sync_message(sb));
}

TEST(CrdtConvergence, BadSyncMessagesAreRefusedWithoutEffect) {
  Document a(testing::actor_of(1)), b(testing::actor_of(2));
  ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("v")).ok());
  SyncState sa, sb, sb2;
  auto hello = b.generate_sync_message(sb).value();
  ASSERT_TRUE(a.receive_sync_message(sa, hello).ok());
  auto full = a.generate_sync_message(sa).value();
  // Unknown versions and flags, heads said to be a last change that is not
  // there, a damaged bundle and a cut message are refused.
  auto unknown_flag = full;
  unknown_flag[2] |= 0x80;
  EXPECT_FALSE(b.receive_sync_message(sb2, unknown_flag).ok());
  EXPECT_FALSE(b.receive_sync_message(sb2, std::vector<std::uint8_t>{'S', 9}).ok());
  EXPECT_FALSE(b.receive_sync_message(sb2, std::vector<std::uint8_t>{'S', 2, 1, 0, 0}).ok());
  EXPECT_FALSE(b.receive_sync_message(
                    sb2, std::vector<std::uint8_t>{'S', 2, 2, 0, 0, 0, 0, 3, 'V', 'E', 'S'})
                   .ok());
  EXPECT_FALSE(b.receive_sync_message(sb2, std::span(full).first(full.size() - 3)).ok());
  EXPECT_EQ(b.changes_count(), 0u);
  EXPECT_FALSE(b.get(ObjId::root(), "k"));
  ASSERT_TRUE(b.receive_sync_message(sb, full).ok());
  EXPECT_EQ(*b.get(ObjId::root(), "k")->str(), "v");
}

// Syncs `a` and `b` until neither has more to say; answers the bytes `b`
// received.
std::size_t sync_counting(Document& a, SyncState& sa, Document& b, SyncState& sb) {
  std::size_t received = 0;
  for (int round = 0; round < 4; ++round) {
    while (auto m = b.generate_sync_message(sb)) EXPECT_TRUE(a.receive_sync_message(sa, *m).ok());
    while (auto m = a.generate_sync_message(sa)) {
      received += m->size();
      EXPECT_TRUE(b.receive_sync_message(sb, *m).ok());
    }
  }
  return received;
}

// A live change travels with little around it; a replica that lacks most of
// the history (here: it wrote a little of its own first) gets it as one
// compact bundle, and both end identical.
TEST(CrdtConvergence, LiveChangesTravelLeanAndANewReplicaGetsOneBundle) {
  Document a(testing::actor_of(1)), b(testing::actor_of(2));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b.put(ObjId::root(), "seed" + std::to_string(i), std::int64_t{i}).ok());
    b.commit();
  }
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(a.put(ObjId::root(), "m" + std::to_string(i),
                      std::string("message number ") + std::to_string(i))
                    .ok());
    a.commit();
  }
  const std::size_t file = a.save().size();
  SyncState sa, sb;
  const std::size_t received = sync_counting(a, sa, b, sb);
  EXPECT_EQ(a.heads(), b.heads());
  EXPECT_EQ(testing::dump(a), testing::dump(b));
  EXPECT_LE(received, 2 * file) << "a raw change list is many times the file";

  // Now each side's live change arrives with its heads and counts folded.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b.put(ObjId::root(), "live" + std::to_string(i), std::string("hello there")).ok());
    b.commit();
    const auto change = b.encode_changes_since(a.heads()).size();
    auto m = b.generate_sync_message(sb);
    ASSERT_TRUE(m);
    EXPECT_LE(m->size(), change + 24) << "message " << i;
    ASSERT_TRUE(a.receive_sync_message(sa, *m).ok());
    while (auto ack = a.generate_sync_message(sa))
      ASSERT_TRUE(b.receive_sync_message(sb, *ack).ok());
  }
  EXPECT_EQ(a.heads(), b.heads());
}

// A few large changes (a long session committed at once) reach a new
// replica packed like the saved file, not as their raw encoding.
TEST(CrdtConvergence, AFewLargeChangesTravelAsOneBundle) {
  Document a(testing::actor_of(1)), b(testing::actor_of(2));
  const ObjId t = a.put_object(ObjId::root(), "t", ObjType::Text).value();
  std::mt19937 rng(5);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 20000; ++k) {
      const std::size_t len = a.length(t);
      if (len > 10 && rng() % 5 == 0)
        ASSERT_TRUE(a.splice_text(t, rng() % len, 1, "").ok());
      else
        ASSERT_TRUE(a.splice_text(t, len ? rng() % len : 0, 0, k % 7 ? "e" : " word").ok());
    }
    a.commit();
  }
  const std::size_t file = a.save().size();
  SyncState sa, sb;
  const std::size_t received = sync_counting(a, sa, b, sb);
  EXPECT_EQ(a.heads(), b.heads());
  const ObjId tb = b.get(ObjId::root(), "t")->object(ObjType::Text).value();
  EXPECT_TRUE(b.text(tb) == a.text(t));
  EXPECT_LE(received, 2 * file);
}

// Changes since some heads are exactly those not in their history, however
// the histories branch.
TEST(CrdtConvergence, ChangesSinceHeadsAreThoseOutsideTheirHistory) {
  Document a(testing::actor_of(1)), b(testing::actor_of(2)), c(testing::actor_of(3));
  auto write = [](Document& d, const std::string& k) {
    ASSERT_TRUE(d.put(ObjId::root(), k, std::int64_t{1}).ok());
    d.commit();
  };
  write(a, "base");
  ASSERT_TRUE(b.merge(a).ok());
  ASSERT_TRUE(c.merge(a).ok());
  write(a, "x");  // known to the asker
  write(b, "z");  // concurrent with x, older than what follows
  ASSERT_TRUE(c.merge(a).ok());
  const auto asked = c.heads();  // base + x
  ASSERT_TRUE(a.merge(b).ok());
  write(a, "y");
  write(a, "w");
  // a holds base, x, z, y, w; the asker lacks z, y and w.
  Document probe(testing::actor_of(4));
  ASSERT_TRUE(probe.merge(c).ok());
  ASSERT_TRUE(probe.apply_changes(a.encode_changes_since(asked)).ok());
  EXPECT_EQ(probe.heads(), a.heads());
  EXPECT_EQ(probe.changes_count(), a.changes_count());
  EXPECT_EQ(a.changes_count() - c.changes_count(), 3u);
  Document counted(testing::actor_of(5));
  ASSERT_TRUE(counted.apply_changes(a.encode_changes_since({})).ok());
  EXPECT_EQ(counted.changes_count(), a.changes_count());
  EXPECT_EQ(a.encode_changes_since(a.heads()), std::vector<std::uint8_t>{0});
  EXPECT_EQ(a.encode_changes_since(asked)[0], 3u) << "z, y and w, nothing more";
}

}  // namespace
}  // namespace crdt
