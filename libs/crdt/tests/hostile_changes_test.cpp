// Changes a hostile or broken peer may send: counters pushed to the limit,
// long chains delivered backwards, refused changes that must leave nothing
// behind.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crdt/document.hpp"
#include "test_util.hpp"

namespace crdt {
namespace {

const ObjId kRoot = ObjId::root();

void uvar(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// One change list (as encode_changes_since answers) holding one change by
// `actor` that puts true under `key` in the root map, built byte by byte so
// that its fields can be anything a peer might send.
std::vector<std::uint8_t> put_change(const ActorId& actor, std::uint64_t seq,
                                     std::uint64_t start_op, const std::string& key) {
  std::vector<std::uint8_t> c = {1};  // format
  uvar(c, 1);
  c.insert(c.end(), actor.begin(), actor.end());
  uvar(c, seq);
  uvar(c, start_op);
  uvar(c, 0);      // time
  uvar(c, 0);      // no deps
  uvar(c, 1);      // one op
  c.push_back(0);  // put
  uvar(c, 0);      // into the root
  uvar(c, key.size());
  c.insert(c.end(), key.begin(), key.end());
  c.push_back(6);  // true
  uvar(c, 0);      // replaces nothing
  std::vector<std::uint8_t> list;
  uvar(list, 1);
  uvar(list, c.size());
  list.insert(list.end(), c.begin(), c.end());
  return list;
}

// A change whose op counter starts far beyond anything it could have seen
// would push every replica's counters towards the limit, past which no
// snapshot or file can hold them. It is refused at the door and leaves no
// trace (not even its actor); the document still saves, loads and reopens.
TEST(CrdtHostileChanges, CounterJumpsAreRefusedAndLeaveNothingBehind) {
  testing::TempDir dir;
  const auto path = dir / "doc.vesk";
  const std::uint64_t limit = std::uint64_t{1} << 62;
  {
    auto doc = Document::open(path).value();
    ASSERT_TRUE(doc.put(kRoot, "mine", true).ok());
    doc.commit();
    const auto before = doc.save();
    for (std::uint64_t start : {limit, limit - 1, limit / 2, std::uint64_t{3}}) {
      auto st = doc.apply_changes(put_change(testing::actor_of(7), 1, start, "bad"));
      EXPECT_FALSE(st.ok()) << "start " << start;
      EXPECT_FALSE(doc.get(kRoot, "bad")) << "start " << start;
    }
    EXPECT_EQ(doc.save(), before) << "refused changes leave nothing behind";
    // The same change with an honest counter (right after the one op it saw:
    // none, as it depends on nothing) is taken.
    ASSERT_TRUE(doc.apply_changes(put_change(testing::actor_of(7), 1, 1, "good")).ok());
    EXPECT_EQ(doc.get(kRoot, "good")->boolean(), true);
    ASSERT_TRUE(doc.put(kRoot, "after", true).ok());
    doc.commit();
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(testing::dump(*loaded), testing::dump(doc));
  }
  auto again = Document::open(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->get(kRoot, "after")->boolean(), true);
}

// A long chain delivered newest first parks every change until the oldest
// arrives; then each must be applied once, not retried for every arrival.
TEST(CrdtHostileChanges, ChainDeliveredBackwardsAppliesOnceItsRootArrives) {
  Document source(testing::actor_of(1));
  std::vector<std::vector<std::uint8_t>> singles;
  for (int i = 0; i < 2000; ++i) {
    const auto heads = source.heads();
    ASSERT_TRUE(source.put(kRoot, "k" + std::to_string(i % 50), std::int64_t{i}).ok());
    source.commit();
    singles.push_back(source.encode_changes_since(heads));
  }
  Document sink(testing::actor_of(2));
  for (std::size_t i = singles.size(); i-- > 1;) ASSERT_TRUE(sink.apply_changes(singles[i]).ok());
  EXPECT_EQ(sink.changes_count(), 0u);
  ASSERT_TRUE(sink.apply_changes(singles[0]).ok());
  EXPECT_EQ(sink.changes_count(), 2000u);
  EXPECT_EQ(testing::dump(sink), testing::dump(source));
  EXPECT_EQ(sink.heads(), source.heads());
}

// A saved document whose counts ask for far more than its bytes hold (a
// small file that inflates into a long run of zeros, with one change
// claiming tens of millions of ops) is refused before anything that large is
// allocated, and no exception escapes.
TEST(CrdtHostileChanges, SnapshotCountsAreBoundByTheirBytes) {
  std::vector<std::uint8_t> body;
  uvar(body, 1);  // one actor
  body.insert(body.end(), 16, 0x11);
  uvar(body, 1);  // one change
  std::vector<std::uint8_t> meta;
  uvar(meta, 0), uvar(meta, 0), uvar(meta, 0);  // author, counter, time
  uvar(meta, 40'000'000);                       // ops
  uvar(meta, 0);                                // no other actors
  uvar(body, meta.size());
  body.insert(body.end(), meta.begin(), meta.end());
  uvar(body, 1), body.push_back(1);  // deps: none
  for (int column = 0; column < 7; ++column) {
    // The text column is long zeros, so the body is as long as the op count.
    const std::size_t n = column == 5 ? 48u << 20 : 1;
    uvar(body, n);
    body.insert(body.end(), n, 0);
  }
  std::vector<std::uint8_t> packed(lzma_stream_buffer_bound(body.size()));
  std::size_t used = 0;
  ASSERT_EQ(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, body.data(), body.size(),
                                    packed.data(), &used, packed.size()),
            LZMA_OK);
  std::vector<std::uint8_t> file = {'V', 'E', 'S', 'K', 'S', 'N', 'A', 'P', 1, 0, 0, 0};
  uvar(file, body.size());
  file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(used));
  ASSERT_LT(file.size(), 64u * 1024) << "a small file";
  auto doc = Document::load(file);
  ASSERT_FALSE(doc.ok());
  EXPECT_NE(doc.error().find("corrupt"), std::string::npos) << doc.error();
}

// A peer's bundle is the compact form of a whole history: it may unpack to
// some multiple of its size, not to whatever the saved-document loader
// allows. A history that packs a thousandfold (17 MiB of one repeated
// letter) is refused as a bundle before it is unpacked, and leaves nothing;
// the same history arriving as plain changes is taken in.
TEST(CrdtHostileChanges, BundlesMayNotInflateFarBeyondTheirSize) {
  Document a(testing::actor_of(1)), b(testing::actor_of(2)), c(testing::actor_of(3));
  ASSERT_TRUE(a.put(kRoot, "wall", std::string(17u << 20, 'z')).ok());
  a.commit();
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(a.put(kRoot, "k" + std::to_string(i), std::int64_t{i}).ok());
    a.commit();
  }
  SyncState sa, sb;
  ASSERT_TRUE(a.receive_sync_message(sa, b.generate_sync_message(sb).value()).ok());
  const auto bundle = a.generate_sync_message(sa).value();
  ASSERT_LT(bundle.size(), 1u << 20) << "the history packs small";
  const auto refused = b.receive_sync_message(sb, bundle);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("allowed"), std::string::npos) << refused.error();
  EXPECT_EQ(b.changes_count(), 0u);
  EXPECT_FALSE(b.get(kRoot, "wall"));

  ASSERT_TRUE(c.apply_changes(a.encode_changes_since({})).ok());
  EXPECT_EQ(c.get(kRoot, "wall")->str()->size(), 17u << 20);
}

}  // namespace
}  // namespace crdt
