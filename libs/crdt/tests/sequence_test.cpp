// The element order of lists and texts: the indexed placement of inserts
// agrees with a plain scan between the origins for every history, replicas
// that receive the same inserts in other orders agree, and inserts that name
// no neighbours, or the same neighbour as many others, cost the same however
// long the sequence is.
#include "sequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace crdt::detail {
namespace {

// Actor bytes compare in this order, unlike their indices.
const std::vector<std::uint32_t> kActorRank = {2, 0, 3, 1};
bool actor_less(std::uint32_t a, std::uint32_t b) {
  return kActorRank[a] < kActorRank[b];
}

// One element at a time, every insert scanning the whole range between its
// origins: slow and plain, the order the sequence must reproduce.
class PlainSequence {
 public:
  void integrate(OpId id, std::uint32_t len, OpId left, OpId right) {
    for (std::uint32_t i = 0; i < len; ++i) {
      const OpId me(id.counter() + i, id.actor_index());
      place(me, i == 0 ? left : OpId(id.counter() + i - 1, id.actor_index()), right);
    }
  }
  const std::vector<OpId>& order() const { return order_; }

 private:
  struct Elem {
    OpId left, right;
  };
  std::size_t pos(OpId id) const {
    return static_cast<std::size_t>(std::find(order_.begin(), order_.end(), id) - order_.begin());
  }
  bool less(OpId a, OpId b) const {
    if (a.actor_index() != b.actor_index()) return actor_less(a.actor_index(), b.actor_index());
    return a.counter() < b.counter();
  }
  void place(OpId me, OpId left, OpId right) {
    const std::size_t start = left.counter() == 0 ? 0 : pos(left) + 1;
    const std::size_t right_pos = right.counter() == 0 ? order_.size() : pos(right);
    std::size_t cur = start, scan_start = start;
    bool scanning = false;
    for (; cur < right_pos; ++cur) {
      const Elem& o = elems_[cur];
      const std::size_t o_left = o.left.counter() == 0 ? 0 : pos(o.left) + 1;
      if (o_left < start) break;
      if (o_left != start) continue;
      if (o.right == right) {
        if (less(me, order_[cur])) break;
        scanning = false;
      } else if ((o.right.counter() == 0 ? order_.size() : pos(o.right)) < right_pos) {
        if (!scanning) scanning = true, scan_start = cur;
      } else {
        scanning = false;
      }
    }
    if (scanning) cur = scan_start;
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(cur), me);
    elems_.insert(elems_.begin() + static_cast<std::ptrdiff_t>(cur), Elem{left, right});
  }

  std::vector<OpId> order_;
  std::vector<Elem> elems_;
};

std::vector<OpId> order_of(const Sequence& s) {
  std::vector<OpId> out;
  s.for_each_run([&](const Run& r) {
    for (std::uint32_t i = 0; i < r.len; ++i) out.push_back(r.id_at(i));
  });
  return out;
}

struct Insert {
  OpId id;
  std::uint32_t len;
  OpId left, right;
};

// A history of inserts by four actors, each valid where it was made: typing
// at random places, roots with no neighbours (concurrent first inserts, or a
// peer that names none), and origins a hostile peer picks at will.
std::vector<Insert> random_history(std::uint32_t seed, std::size_t count) {
  std::mt19937 rng(seed);
  Sequence view(actor_less);
  std::vector<OpId> ids;
  std::uint64_t next[4] = {1, 1, 1, 1};
  std::vector<Insert> out;
  auto any = [&] { return ids.empty() ? kNone : ids[rng() % ids.size()]; };
  for (std::size_t n = 0; n < count; ++n) {
    const auto actor = static_cast<std::uint32_t>(rng() % 4);
    const auto len = static_cast<std::uint32_t>(1 + rng() % 3);
    Insert ins{OpId(next[actor], actor), len, kNone, kNone};
    next[actor] += len;
    const unsigned roll = rng() % 10;
    if (roll < 5 && view.visible() > 0) {
      std::tie(ins.left, ins.right) = view.origins_for_insert(rng() % (view.visible() + 1));
    } else if (roll < 8) {
      // neither origin
    } else if (roll == 8) {
      ins.left = any();
    } else {
      ins.right = any();
      if (rng() % 2) ins.left = any();
    }
    view.integrate(ins.id.counter(), actor, len, ins.left, ins.right, 0);
    for (std::uint32_t i = 0; i < len; ++i) ids.push_back(OpId(ins.id.counter() + i, actor));
    if (rng() % 8 == 0 && view.visible() > 0) {
      for (const Span& s : view.visible_spans(rng() % view.visible(), 1)) view.delete_span(s);
    }
    out.push_back(ins);
  }
  return out;
}

TEST(CrdtSequence, IndexedPlacementMatchesThePlainScan) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const auto history = random_history(seed, 900);
    Sequence seq(actor_less);
    PlainSequence plain;
    for (const Insert& i : history) {
      seq.integrate(i.id.counter(), i.id.actor_index(), i.len, i.left, i.right, 0);
      plain.integrate(i.id, i.len, i.left, i.right);
    }
    ASSERT_EQ(order_of(seq), plain.order()) << "seed " << seed;
  }
}

// Four replicas type at random places and now and then send an insert that
// names no neighbours (each one's first insert into the empty sequence is
// such); every insert reaches the others after what its writer had seen, in
// random order otherwise. All end with the same order.
TEST(CrdtSequence, ConcurrentRootsFromSeveralActorsConverge) {
  constexpr std::size_t kReplicas = 4;
  struct Sent {
    Insert ins;
    std::vector<std::uint64_t> seen;  // what its writer had applied, per actor
  };
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed);
    std::deque<Sequence> seqs;  // never moved
    for (std::size_t r = 0; r < kReplicas; ++r) seqs.emplace_back(actor_less);
    std::vector<std::vector<std::uint64_t>> seen(kReplicas,
                                                 std::vector<std::uint64_t>(kReplicas, 0));
    std::vector<std::vector<Sent>> sent(kReplicas);
    std::uint64_t next[kReplicas] = {1, 1, 1, 1};
    auto deliver = [&](std::size_t to, std::size_t from) {
      if (to == from || seen[to][from] >= sent[from].size()) return false;
      const Sent& s = sent[from][seen[to][from]];
      for (std::size_t a = 0; a < kReplicas; ++a)
        if (a != from && s.seen[a] > seen[to][a]) return false;
      seqs[to].integrate(s.ins.id.counter(), s.ins.id.actor_index(), s.ins.len, s.ins.left,
                         s.ins.right, 0);
      ++seen[to][from];
      return true;
    };
    for (int step = 0; step < 1600; ++step) {
      const std::size_t r = rng() % kReplicas;
      if (rng() % 2) {
        deliver(r, rng() % kReplicas);
        continue;
      }
      Sequence& seq = seqs[r];
      const auto len = static_cast<std::uint32_t>(1 + rng() % 3);
      Insert ins{OpId(next[r], static_cast<std::uint32_t>(r)), len, kNone, kNone};
      next[r] += len;
      if (rng() % 6 != 0)
        std::tie(ins.left, ins.right) = seq.origins_for_insert(rng() % (seq.visible() + 1));
      seq.integrate(ins.id.counter(), ins.id.actor_index(), len, ins.left, ins.right, 0);
      ++seen[r][r];
      sent[r].push_back(Sent{ins, seen[r]});
    }
    for (bool moved = true; moved;) {
      moved = false;
      for (std::size_t to = 0; to < kReplicas; ++to)
        for (std::size_t from = 0; from < kReplicas; ++from) moved |= deliver(to, from);
    }
    const auto expect = order_of(seqs[0]);
    ASSERT_EQ(expect.size(), seqs[0].total());
    for (std::size_t r = 1; r < kReplicas; ++r)
      EXPECT_EQ(order_of(seqs[r]), expect) << "seed " << seed << " replica " << r;
  }
}

// A peer's change of many inserts that name no neighbours, each greater than
// the last, used to scan every earlier element: quadratic, seconds for a few
// hundred kilobytes. Each now looks at a bounded number of runs.
TEST(CrdtSequence, InsertsWithoutNeighboursCostTheSameAtAnyLength) {
  Sequence seq(actor_less);
  const std::uint64_t roots = 20000;
  std::uint64_t next[4] = {1, 1, 1, 1};
  std::uint64_t typed = 0;
  for (std::uint64_t n = 0; n < roots; ++n) {
    const auto actor = static_cast<std::uint32_t>(n % 4);
    seq.integrate(next[actor]++, actor, 1, kNone, kNone, 0);
    // The owner types at the front and at the end in between.
    if (n % 16 == 0) {
      auto [left, right] = seq.origins_for_insert(0);
      seq.integrate(next[actor]++, actor, 1, left, right, 0);
      std::tie(left, right) = seq.origins_for_insert(seq.visible());
      seq.integrate(next[actor]++, actor, 1, left, right, 0);
      typed += 2;
    }
  }
  EXPECT_EQ(seq.total(), roots + typed);
  EXPECT_LE(seq.scan_steps(), 2 * seq.total());
}

// Many inserts naming the same neighbour: after an anchor with no right one,
// before it with no left one, or between it and its right neighbour, with
// typing into them and (when hostile) origins picked at will, which may
// leave the sequence no longer nested.
std::vector<Insert> sibling_history(std::uint32_t seed, std::size_t count, bool hostile) {
  std::mt19937 rng(seed);
  Sequence view(actor_less);
  std::vector<OpId> ids;
  std::uint64_t next[4] = {1, 1, 1, 1};
  std::vector<Insert> out;
  auto add = [&](Insert ins) {
    view.integrate(ins.id.counter(), ins.id.actor_index(), ins.len, ins.left, ins.right, 0);
    for (std::uint32_t i = 0; i < ins.len; ++i)
      ids.push_back(OpId(ins.id.counter() + i, ins.id.actor_index()));
    out.push_back(ins);
  };
  add(Insert{OpId(next[0]++, 0), 1, kNone, kNone});
  add(Insert{OpId(next[1]++, 1), 1, ids[0], kNone});
  const OpId anchor = ids[0], anchor_right = ids[1];
  for (std::size_t n = 0; n < count; ++n) {
    const auto actor = static_cast<std::uint32_t>(rng() % 4);
    const auto len = static_cast<std::uint32_t>(1 + rng() % 2);
    Insert ins{OpId(next[actor], actor), len, kNone, kNone};
    next[actor] += len;
    const unsigned roll = rng() % 20;
    if (roll < 7) {
      ins.left = anchor;
    } else if (roll < 10) {
      ins.right = anchor;
    } else if (roll < 12) {
      ins.left = anchor;
      ins.right = anchor_right;
    } else if (roll < 19 || !hostile) {
      std::tie(ins.left, ins.right) = view.origins_for_insert(rng() % (view.visible() + 1));
    } else {
      ins.left = ids[rng() % ids.size()];
      if (rng() % 2) ins.right = ids[rng() % ids.size()];
    }
    add(ins);
  }
  return out;
}

TEST(CrdtSequence, ManySiblingsPlacementMatchesThePlainScan) {
  for (const bool hostile : {false, true}) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      const auto history = sibling_history(seed, 500, hostile);
      Sequence seq(actor_less);
      PlainSequence plain;
      for (const Insert& i : history) {
        seq.integrate(i.id.counter(), i.id.actor_index(), i.len, i.left, i.right, 0);
        plain.integrate(i.id, i.len, i.left, i.right);
      }
      ASSERT_EQ(order_of(seq), plain.order()) << "seed " << seed << " hostile " << hostile;
    }
  }
}

// 20,000 writers insert at once after the same element (the end of a list),
// or before the first one: each insert used to pass every smaller sibling,
// quadratic in all. Actors are many here, ordered unlike their indices.
TEST(CrdtSequence, InsertsNamingTheSameNeighbourCostTheSameAtAnyLength) {
  const ActorLess many = [](std::uint32_t a, std::uint32_t b) {
    return a * 2654435761u < b * 2654435761u;
  };
  constexpr std::uint32_t kWriters = 20000;
  for (const bool after : {true, false}) {
    Sequence seq(many);
    seq.integrate(1, 0, 1, kNone, kNone, 0);
    const OpId anchor(1, 0);
    for (std::uint32_t w = 1; w <= kWriters; ++w)
      seq.integrate(2, w, 1, after ? anchor : kNone, after ? kNone : anchor, 0);
    ASSERT_EQ(seq.total(), kWriters + 1u);
    EXPECT_LE(seq.scan_steps(), 3u * kWriters) << (after ? "after" : "before");
    // They stand in id order, next to the anchor.
    auto order = order_of(seq);
    if (after) {
      EXPECT_EQ(order.front(), anchor);
      order.erase(order.begin());
    } else {
      EXPECT_EQ(order.back(), anchor);
      order.pop_back();
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [&](OpId a, OpId b) {
      return many(a.actor_index(), b.actor_index());
    }));
  }
}

}  // namespace
}  // namespace crdt::detail
