// The history of a saved document in blocks: compactions pack only what is
// new and carry the earlier blocks as they are, the log an open replays stays
// short, and whatever was written comes back exactly: state, heads and every
// change of the history.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <random>

#include "crdt/document.hpp"
#include "test_util.hpp"

namespace crdt {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
const ObjId kRoot = ObjId::root();

// Reads the saved form's framing as a program of its own would.
struct Cursor {
  const std::vector<std::uint8_t>& b;
  std::size_t at = 0;
  std::uint64_t uvar() {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t x = b.at(at++);
      v |= std::uint64_t{x & 0x7fu} << shift;
      if (!(x & 0x80)) return v;
    }
  }
};

// The frames of a saved document's history blocks, each as its bytes, and
// where the block section starts.
std::vector<std::vector<std::uint8_t>> block_frames(const std::vector<std::uint8_t>& saved,
                                                    std::size_t* history_at = nullptr) {
  EXPECT_EQ(saved.at(8), 3) << "format version";
  Cursor c{saved, 12};
  c.uvar();          // state length
  c.at += c.uvar();  // packed state
  if (history_at) *history_at = c.at;
  std::vector<std::vector<std::uint8_t>> out;
  for (auto n = c.uvar(); n > 0; --n) {
    const std::size_t start = c.at;
    c.uvar();  // changes
    c.uvar();  // body length
    c.at += 32 * c.uvar();
    for (auto bases = c.uvar(); bases > 0; --bases) c.uvar(), c.uvar();
    c.at += c.uvar() + 4;
    out.emplace_back(saved.begin() + static_cast<std::ptrdiff_t>(start),
                     saved.begin() + static_cast<std::ptrdiff_t>(c.at));
  }
  EXPECT_EQ(c.at, saved.size());
  return out;
}

// The snapshot record a compacted document file starts with.
std::vector<std::uint8_t> snapshot_of(const fs::path& p) {
  const auto file = read_all(p);
  if (file.size() < 25 || file[16] != 2) return {};
  std::uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len |= std::uint32_t{file[17 + i]} << (8 * i);
  return {file.begin() + 25, file.begin() + 25 + len};
}

// Sessions of edits on a file, with a peer's concurrent changes merged in now
// and then (so blocks depend on earlier ones, and there are several heads):
// after each reopen the document is what it was, its history byte for byte,
// and the log the open replayed stayed within its share.
TEST(CrdtHistoryBlocks, ReopenAfterManyCompactionsIsTheSameDocument) {
  testing::TempDir dir;
  const fs::path p = dir / "doc.vesk";
  OpenOptions o;
  o.compact_min_log_changes = 24;
  std::mt19937 rng(11);
  Document peer(testing::actor_of(5));
  std::string dump = "{}";
  std::vector<ChangeHash> heads;
  std::vector<std::uint8_t> history = {0};
  std::size_t changes = 0;
  std::size_t most_blocks = 0;
  const auto same_as_before = [&](Document& d, const char* when) {
    EXPECT_EQ(testing::dump(d), dump) << when;
    EXPECT_EQ(d.heads(), heads) << when;
    EXPECT_EQ(d.changes_count(), changes) << when;
    EXPECT_EQ(d.encode_changes_since({}), history) << when;
  };
  for (int session = 0; session < 6; ++session) {
    auto d = Document::open(p, o);
    ASSERT_TRUE(d.ok()) << d.error();
    const auto& r = d->open_report();
    EXPECT_EQ(r.snapshot_changes + r.log_changes, changes);
    EXPECT_LE(r.log_changes, std::max<std::size_t>(24, r.snapshot_changes / 16) + 1) << session;
    // Sizes halve from the oldest block to the newest.
    EXPECT_LE(r.history_blocks, 2 + std::bit_width(r.snapshot_changes)) << session;
    most_blocks = std::max(most_blocks, r.history_blocks);
    // Odd sessions read the history at once; even ones commit and compact
    // with it still packed.
    if (session % 2 == 1) same_as_before(*d, "reopened");
    for (int k = 0; k < 160; ++k) {
      testing::random_edit(*d, rng);
      ASSERT_TRUE(d->try_commit().ok());
      if (k % 10 == 9) {
        ASSERT_TRUE(d->flush().ok());  // lets each compaction finish
      }
      if (k % 50 == 49) {
        ASSERT_TRUE(peer.apply_changes(d->encode_changes_since(peer.heads())).ok());
        for (int e = 0; e < 3; ++e) testing::random_edit(peer, rng), peer.commit(session);
        ASSERT_TRUE(d->apply_changes(peer.encode_changes_since(d->heads())).ok());
      }
    }
    ASSERT_TRUE(d->flush().ok());
    dump = testing::dump(*d);
    heads = d->heads();
    changes = d->changes_count();
    history = d->encode_changes_since({});
    ASSERT_GT(heads.size(), 0u);
  }
  auto d = Document::open(p).value();
  EXPECT_EQ(d.open_report().history_blocks, block_frames(snapshot_of(p)).size());
  EXPECT_GE(most_blocks, 2u) << "compactions carried earlier blocks";
  same_as_before(d, "at the end");
  Document fresh;
  ASSERT_TRUE(fresh.merge(d).ok());
  EXPECT_EQ(testing::dump(fresh), dump);
  EXPECT_EQ(fresh.heads(), heads);
  // A save of it all loads the same, history included.
  auto again = Document::load(d.save());
  ASSERT_TRUE(again.ok()) << again.error();
  same_as_before(*again, "saved and loaded");
}

// A compaction copies the blocks before it byte for byte and packs only the
// changes of its log, so what it costs does not grow with the history.
TEST(CrdtHistoryBlocks, CompactionCarriesEarlierBlocksAsTheyAre) {
  testing::TempDir dir;
  const fs::path p = dir / "doc.vesk";
  std::mt19937 rng(3);
  const auto type = [&](Document& d, int n) {
    auto t = d.get(kRoot, "t")->object(ObjType::Text).value();
    for (int i = 0; i < n; ++i) {
      const char letter[2] = {static_cast<char>('a' + rng() % 26), 0};
      ASSERT_TRUE(d.splice_text(t, d.length(t), 0, letter).ok());
      d.commit(i);
      if (i % 50 == 49) {
        ASSERT_TRUE(d.flush().ok());
      }
    }
    ASSERT_TRUE(d.flush().ok());
  };
  OpenOptions first;
  first.compact_min_log_changes = 1000;
  {
    auto d = Document::open(p, first).value();
    (void)d.put_object(kRoot, "t", ObjType::Text);
    d.commit(0);
    type(d, 1010);
  }
  const auto one = block_frames(snapshot_of(p));
  ASSERT_EQ(one.size(), 1u);
  OpenOptions later;
  later.compact_min_log_changes = 20;
  std::string expect;
  {
    auto d = Document::open(p, later).value();
    type(d, 200);  // a compaction each 1/16 of the snapshot's changes
    expect = testing::dump(d);
  }
  const auto now = block_frames(snapshot_of(p));
  ASSERT_GE(now.size(), 2u);
  EXPECT_EQ(now[0], one[0]) << "the first block is carried as it was";
  // Sizes say little here (the text is the state's): each frame's change count.
  const auto changes_in = [](const std::vector<std::uint8_t>& frame) {
    return Cursor{frame, 0}.uvar();
  };
  for (std::size_t i = 1; i < now.size(); ++i)
    EXPECT_LT(changes_in(now[i]) * 2, changes_in(now[0]))
        << "later blocks hold only their own changes";
  auto d = Document::open(p).value();
  EXPECT_EQ(testing::dump(d), expect);
  Document fresh;
  ASSERT_TRUE(fresh.merge(d).ok());
  EXPECT_EQ(fresh.changes_count(), 1211u);
  EXPECT_EQ(testing::dump(fresh), expect);
}

// A save writes the text inserts its state holds by their width or by their
// kind alone, and reading takes them back from the state. Inserts cut by the
// other author's inserts and by deletes, typed on by their author in a later
// change (before the save or after it), or followed by an element of their
// author's that does not go on from them: after every save and load the
// history is the same byte for byte, and so it is once the loaded replica
// has typed on and saved again. One replica is saved whole and loaded; the
// other is a file whose compactions pack a few changes at a time against a
// long text, looking each insert up rather than indexing the text.
TEST(CrdtHistoryBlocks, HeldInsertsComeBackHoweverTheTextWasCut) {
  testing::TempDir dir;
  const fs::path file = dir / "doc.vesk";
  OpenOptions often;
  often.compact_min_log_changes = 6;
  std::mt19937 rng(17);
  std::vector<Document> docs;
  docs.emplace_back(testing::actor_of(1));
  docs.push_back(Document::open(file, often).value());
  const ObjId text = docs[0].put_object(kRoot, "t", ObjType::Text).value();
  std::string start(20000, ' ');
  for (char& c : start) c = static_cast<char>('a' + rng() % 26);
  ASSERT_TRUE(docs[0].splice_text(text, 0, 0, start).ok());
  docs[0].commit(0);
  ASSERT_TRUE(docs[1].merge(docs[0]).ok());
  const char* pieces[] = {"a", "bc",
                          "d\xc3\xa9"
                          "f",
                          "\xf0\x9f\x98\x80"
                          "g",
                          "hij"};
  // Where each replica last typed, to type on from there.
  std::size_t at[2] = {0, 0};
  std::size_t blocks_read = 0;
  for (int round = 0; round < 120; ++round) {
    for (std::size_t r = 0; r < docs.size(); ++r) {
      Document& d = docs[r];
      const ObjId t = d.get(kRoot, "t")->object(ObjType::Text).value();
      const std::size_t len = d.length(t);
      switch (rng() % 6) {
        case 0:  // a delete, often inside an earlier insert
          if (len > 0) {
            const std::size_t pos = rng() % len;
            ASSERT_TRUE(
                d.splice_text(t, pos, 1 + rng() % std::min<std::size_t>(3, len - pos), "").ok());
            at[r] = std::min(at[r], pos);
          }
          break;
        case 1:  // anywhere
          at[r] = len == 0 ? 0 : rng() % (len + 1);
          [[fallthrough]];
        default:  // on from its last insert
          at[r] = std::min(at[r], len);
          const std::string piece = pieces[rng() % 5];
          ASSERT_TRUE(d.splice_text(t, at[r], 0, piece).ok());
          at[r] += d.length(t) - len;
          break;
      }
      d.commit(round);
    }
    ASSERT_TRUE(docs[1].flush().ok());  // lets each compaction finish
    if (round % 7 == 3) {
      ASSERT_TRUE(docs[0].merge(docs[1]).ok());
      ASSERT_TRUE(docs[1].merge(docs[0]).ok());
    }
    if (round % 20 == 9) {
      // Saved and loaded, and the loaded one goes on.
      auto loaded = Document::load(docs[0].save(), docs[0].actor());
      ASSERT_TRUE(loaded.ok()) << round << ": " << loaded.error();
      EXPECT_EQ(loaded->encode_changes_since({}), docs[0].encode_changes_since({})) << round;
      EXPECT_EQ(testing::dump(*loaded), testing::dump(docs[0])) << round;
      docs[0] = std::move(*loaded);
    } else if (round % 20 == 19) {
      // Reopened, its whole history read back from the blocks, and it goes on.
      const auto history = docs[1].encode_changes_since({});
      const auto shown = testing::dump(docs[1]);
      docs[1] = Document();
      auto reopened = Document::open(file, often);
      ASSERT_TRUE(reopened.ok()) << round << ": " << reopened.error();
      blocks_read += reopened->open_report().history_blocks;
      EXPECT_EQ(reopened->encode_changes_since({}), history) << round;
      EXPECT_EQ(testing::dump(*reopened), shown) << round;
      docs[1] = std::move(*reopened);
    }
  }
  EXPECT_GE(blocks_read, 6u) << "the file was compacted";
  for (auto& d : docs) {
    auto again = Document::load(d.save());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->encode_changes_since({}), d.encode_changes_since({}));
  }
}

// The characters of text inserts are saved once, in the state, whichever
// of several texts (among lists and maps, some texts empty) they went into,
// and the history takes them from there: a save of random letters comes to
// well under twice what the letters pack to alone.
TEST(CrdtHistoryBlocks, TextIsSavedOnceAmongOtherObjects) {
  std::mt19937 rng(23);
  Document d(testing::actor_of(1));
  std::vector<ObjId> texts;
  for (int i = 0; i < 4; ++i) {
    (void)d.put_object(kRoot, "list" + std::to_string(i), ObjType::List);
    texts.push_back(d.put_object(kRoot, "text" + std::to_string(i), ObjType::Text).value());
    (void)d.put_object(kRoot, "map" + std::to_string(i), ObjType::Map);
  }
  d.commit(0);
  std::size_t letters = 0;
  for (int round = 0; round < 60; ++round) {
    const ObjId t = texts[rng() % 3];  // the last text stays empty
    std::string word(100 + rng() % 200, ' ');
    for (char& c : word) c = static_cast<char>('a' + rng() % 26);
    ASSERT_TRUE(d.splice_text(t, rng() % (d.length(t) + 1), 0, word).ok());
    letters += word.size();
    d.commit(round);
  }
  const auto saved = d.save();
  EXPECT_LT(saved.size(), letters * 9 / 10) << "of " << letters << " random letters";
  auto loaded = Document::load(saved, d.actor());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->encode_changes_since({}), d.encode_changes_since({}));
  // Typed on after loading: the new block's inserts are the state's too.
  for (int round = 0; round < 20; ++round) {
    const ObjId t = texts[rng() % 3];
    std::string word(100 + rng() % 200, ' ');
    for (char& c : word) c = static_cast<char>('a' + rng() % 26);
    ASSERT_TRUE(loaded->splice_text(t, rng() % (loaded->length(t) + 1), 0, word).ok());
    letters += word.size();
    loaded->commit(round);
  }
  const auto again = loaded->save();
  EXPECT_LT(again.size(), letters * 9 / 10) << "of " << letters << " random letters";
  auto reloaded = Document::load(again);
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
  EXPECT_EQ(reloaded->encode_changes_since({}), loaded->encode_changes_since({}));
}

// A saved form of several blocks: cut anywhere, refused; any bit of its block
// section flipped, refused at once (every frame is checksummed).
TEST(CrdtHistoryBlocks, DamagedBlocksAreRefused) {
  Document d(testing::actor_of(1)), peer(testing::actor_of(2));
  std::mt19937 rng(5);
  for (int i = 0; i < 60; ++i) testing::random_edit(d, rng), d.commit(i);
  (void)d.save();  // packs the first block
  ASSERT_TRUE(peer.merge(d).ok());
  for (int i = 0; i < 6; ++i) testing::random_edit(d, rng), testing::random_edit(peer, rng);
  d.commit(70);
  peer.commit(70);
  ASSERT_TRUE(d.merge(peer).ok());
  const auto bytes = d.save();
  std::size_t history_at = 0;
  ASSERT_EQ(block_frames(bytes, &history_at).size(), 2u);
  auto whole = Document::load(bytes);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->encode_changes_since({}), d.encode_changes_since({}));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n);
    EXPECT_FALSE(Document::load(cut).ok()) << "cut at " << n;
  }
  for (std::size_t i = history_at; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; bit += 3) {
      auto flipped = bytes;
      flipped[i] ^= static_cast<std::uint8_t>(1u << bit);
      EXPECT_FALSE(Document::load(flipped).ok()) << "flip at " << i << " bit " << bit;
    }
  }
}

}  // namespace
}  // namespace crdt
