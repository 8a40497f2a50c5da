// The saved form: documents written by the first format version keep opening
// (as bytes and as files), and what a state-carrying save holds comes back
// exactly, with its history whenever something asks for it.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <filesystem>
#include <optional>
#include <random>

#include "crdt/document.hpp"
#include "doc_impl.hpp"
#include "test_util.hpp"

namespace crdt {
namespace {

namespace fs = std::filesystem;
const ObjId kRoot = ObjId::root();
const fs::path kFixtures = CRDT_FIXTURES;

// What the fixtures were made of: two actors, concurrent title puts, a list
// with a nested map, a set and a delete, text edited on both sides.
const std::string kFormat1Dump =
    "{after:null,list:[d3.500000,i1,{k:'v',},i2,i4,],n:u7,text:\"Bye  therew\xc3\xb6rld, a saved "
    "document\",title:'from b'|'from a',}";
const std::string kFormat1Head = "83348a50de924abbc46340b7e93fc84126095d467a981a9650d80a0bca1c6b6d";

TEST(CrdtSavedFormat, FirstFormatBytesStillLoad) {
  auto d = Document::load(testing::read_all(kFixtures / "format1.vesksnap"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(testing::dump(*d), kFormat1Dump);
  ASSERT_EQ(d->heads().size(), 1u);
  EXPECT_EQ(to_hex(d->heads()[0]), kFormat1Head);
  EXPECT_EQ(d->changes_count(), 4u);
  // Its history is whole: a fresh replica gets every change from it.
  Document fresh;
  ASSERT_TRUE(fresh.merge(*d).ok());
  EXPECT_EQ(testing::dump(fresh), kFormat1Dump);
  EXPECT_EQ(fresh.heads(), d->heads());
}

TEST(CrdtSavedFormat, FirstFormatFileStillOpensAndTakesCommits) {
  testing::TempDir dir;
  const fs::path p = dir / "doc.vesk";
  fs::copy_file(kFixtures / "format1.vesk", p);
  std::string expect = kFormat1Dump;
  expect.replace(expect.find("Bye"), 3, ">>>Bye");
  {
    auto d = Document::open(p);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(testing::dump(*d), expect);
    EXPECT_EQ(d->changes_count(), 7u);
    auto t = d->get(kRoot, "text")->object(ObjType::Text).value();
    ASSERT_TRUE(d->splice_text(t, 0, 0, "!").ok());
    ASSERT_TRUE(d->try_commit().ok());
  }
  auto again = Document::open(p);
  ASSERT_TRUE(again.ok()) << again.error();
  expect.replace(expect.find(">>>"), 3, "!>>>");
  EXPECT_EQ(testing::dump(*again), expect);
  EXPECT_EQ(again->changes_count(), 8u);
}

// Written by the second format's first writer: a state, and the history
// packed as one with xz. The bytes are the first fixture with "v2 " typed at the front; the file
// is the first fixture's file compacted into a snapshot record of that form,
// with changes logged after it.
const std::string kFormat2XzSnapDump =
    "{after:null,list:[d3.500000,i1,{k:'v',},i2,i4,],n:u7,text:\"v2 Bye  therew\xc3\xb6rld, a "
    "saved document\",title:'from b'|'from a',}";
const std::string kFormat2XzSnapHead =
    "0031b86615b285f069b1b82baadd95392456fd720c9892d200c9c3255efa8a07";
const std::string kFormat2XzFileDump =
    "{after:null,list:[d3.500000,i1,{k:'v',},i2,i4,],n:u8,text:\"[[>>>Bye  therew\xc3\xb6rld, a "
    "saved document]\",title:'from b'|'from a',}";

TEST(CrdtSavedFormat, SecondFormatXzBytesStillLoadAndSaveInTheCurrentForm) {
  auto d = Document::load(testing::read_all(kFixtures / "format2xz.vesksnap"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(testing::dump(*d), kFormat2XzSnapDump);
  ASSERT_EQ(d->heads().size(), 1u);
  EXPECT_EQ(to_hex(d->heads()[0]), kFormat2XzSnapHead);
  EXPECT_EQ(d->changes_count(), 5u);
  Document fresh;
  ASSERT_TRUE(fresh.merge(*d).ok());
  EXPECT_EQ(testing::dump(fresh), kFormat2XzSnapDump);
  EXPECT_EQ(fresh.heads(), d->heads());
  // After a commit it saves in the current form, its old history carried.
  auto l = Document::load(testing::read_all(kFixtures / "format2xz.vesksnap")).value();
  ASSERT_TRUE(l.put(kRoot, "after", std::int64_t{2}).ok());
  l.commit(9);
  const auto bytes = l.save();
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(bytes[8], 3);
  auto again = Document::load(bytes);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(testing::dump(*again), testing::dump(l));
  Document all;
  ASSERT_TRUE(all.merge(*again).ok());
  EXPECT_EQ(all.changes_count(), 6u);
  EXPECT_EQ(all.heads(), l.heads());
}

TEST(CrdtSavedFormat, SecondFormatXzFileStillOpensAndCompacts) {
  testing::TempDir dir;
  const fs::path p = dir / "doc.vesk";
  fs::copy_file(kFixtures / "format2xz.vesk", p);
  OpenOptions small;
  small.compact_min_log_changes = 2;
  std::string expect;
  {
    auto d = Document::open(p, small);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(testing::dump(*d), kFormat2XzFileDump);
    EXPECT_EQ(d->changes_count(), 11u);
    EXPECT_EQ(d->open_report().log_changes, 2u);
    ASSERT_TRUE(d->put(kRoot, "after", std::int64_t{3}).ok());
    ASSERT_TRUE(d->try_commit().ok());
    ASSERT_TRUE(d->flush().ok());
    expect = testing::dump(*d);
  }
  const auto file = testing::read_all(p);
  ASSERT_GT(file.size(), 40u);
  EXPECT_EQ(file[16], 2) << "a snapshot record";
  EXPECT_EQ(file[25 + 8], 3) << "in the current form";
  auto d = Document::open(p).value();
  EXPECT_EQ(testing::dump(d), expect);
  EXPECT_EQ(d.open_report().log_changes, 0u);
  Document fresh;
  ASSERT_TRUE(fresh.merge(d).ok());
  EXPECT_EQ(fresh.changes_count(), 11u + 1);
  EXPECT_EQ(testing::dump(fresh), expect);
}

// The second format's states kept only the visible text, and its histories
// every insert's text. Made of: two actors, text edited and deleted on both
// sides, a list with a deletion, a put.
const std::string kFormat2Dump =
    "{list:[i0,i2,i3,i4,],text:\">> hello, you there second format\",title:'b',}";
const std::string kFormat2Head = "9a8194f157e1661e425b1fed7d94e5c3547aa153e831e1e912a7cee29e813c89";

TEST(CrdtSavedFormat, StateWithVisibleTextOnlyStillLoadsAndMovesToTodaysForm) {
  auto d = Document::load(testing::read_all(kFixtures / "format2.vesksnap"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(testing::dump(*d), kFormat2Dump);
  ASSERT_EQ(d->heads().size(), 1u);
  EXPECT_EQ(to_hex(d->heads()[0]), kFormat2Head);
  Document fresh;
  ASSERT_TRUE(fresh.merge(*d).ok());
  EXPECT_EQ(testing::dump(fresh), kFormat2Dump);
  EXPECT_EQ(fresh.heads(), d->heads());
  // Edited and saved again: a replica of the new save still gets every
  // change exactly, the deleted text coming back from the history.
  auto t = d->get(kRoot, "text")->object(ObjType::Text).value();
  ASSERT_TRUE(d->splice_text(t, 1, 2, "!").ok());
  d->commit(5);
  auto again = Document::load(d->save());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(testing::dump(*again), testing::dump(*d));
  Document fresh2;
  ASSERT_TRUE(fresh2.merge(*again).ok());
  EXPECT_EQ(testing::dump(fresh2), testing::dump(*d));
  EXPECT_EQ(fresh2.heads(), d->heads());
  EXPECT_EQ(fresh2.changes_count(), d->changes_count());
}

// Replicas that share a start and then edit at random, concurrently; every
// kind of object, conflicts, tombstones and objects detached by a concurrent
// overwrite are all likely after a few dozen edits.
struct Pair {
  Document a{testing::actor_of(1)}, b{testing::actor_of(2)};
  explicit Pair(unsigned seed, int edits = 60) {
    std::mt19937 rng(seed);
    for (int i = 0; i < edits / 2; ++i) testing::random_edit(a, rng);
    a.commit(1);
    EXPECT_TRUE(b.merge(a).ok());
    for (int i = 0; i < edits; ++i) {
      testing::random_edit(rng() % 2 ? a : b, rng);
      if (rng() % 4 == 0) a.commit(2), b.commit(2);
    }
    a.commit(3);
    b.commit(3);
  }
};

TEST(CrdtSavedFormat, LoadedStateShowsEverythingAndSavesBackUnchanged) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    Pair p(seed);
    ASSERT_TRUE(p.a.merge(p.b).ok());
    const auto bytes = p.a.save();
    auto l = Document::load(bytes);
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(testing::dump(*l), testing::dump(p.a)) << seed;
    EXPECT_EQ(l->heads(), p.a.heads());
    EXPECT_EQ(l->changes_count(), p.a.changes_count());
    EXPECT_EQ(l->save(), bytes) << "nothing changed, so the loaded form is still exact";
  }
}

// Loads as large documents load, each object built when it is first found,
// while it lives.
struct BuildWhenFound {
  std::size_t was = detail::build_all_up_to;
  BuildWhenFound() { detail::build_all_up_to = 0; }
  ~BuildWhenFound() { detail::build_all_up_to = was; }
};

// An object of a loaded document is built when it is first found, and a save
// writes the ones never found as they were loaded. Whatever was read or
// edited first, the bytes saved are those of the document read whole, and
// they load back to it.
TEST(CrdtSavedFormat, ObjectsReadOnlyWhenFoundSaveAsTheWholeDocument) {
  // Follows random values from the root, some steps deep, and edits where it
  // ends: in a document that has read nothing else, that builds one path.
  const auto walk_and_edit = [](Document& d, unsigned seed) {
    std::mt19937 rng(seed);
    ObjId obj = ObjId::root();
    for (int step = 0; step < 4; ++step) {
      std::vector<Value> values;
      if (d.object_type(obj) == ObjType::Map)
        for (const auto& k : d.keys(obj)) values.push_back(*d.get(obj, k));
      else if (d.object_type(obj) == ObjType::List)
        values = d.items(obj);
      std::vector<ObjId> children;
      for (const auto& v : values)
        if (auto o = v.object()) children.push_back(o->id);
      if (children.empty()) break;
      obj = children[rng() % children.size()];
    }
    switch (*d.object_type(obj)) {
      case ObjType::Map:
        ASSERT_TRUE(d.put(obj, "walked", std::int64_t{1}).ok());
        break;
      case ObjType::List:
        ASSERT_TRUE(d.insert(obj, 0, std::string("walked")).ok());
        break;
      case ObjType::Text:
        ASSERT_TRUE(d.splice_text(obj, 0, 0, "walked").ok());
        break;
    }
    d.commit(7);
  };
  BuildWhenFound deferred;
  for (unsigned seed = 0; seed < 25; ++seed) {
    Pair p(seed, 120);
    ASSERT_TRUE(p.a.merge(p.b).ok());
    const auto bytes = p.a.save();
    auto whole = Document::load(bytes, testing::actor_of(9)).value();
    auto part = Document::load(bytes, testing::actor_of(9)).value();
    const std::string before = testing::dump(whole);  // reads every object it reaches
    walk_and_edit(whole, seed);
    walk_and_edit(part, seed);
    const auto saved = part.save();
    EXPECT_EQ(saved, whole.save()) << seed;
    auto again = Document::load(saved);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(testing::dump(*again), testing::dump(whole)) << seed;
    EXPECT_NE(testing::dump(*again), before) << "the edit is kept";
    // And a document that read nothing saves what it loaded.
    auto untouched = Document::load(bytes, testing::actor_of(9)).value();
    ASSERT_TRUE(untouched.put(ObjId::root(), "z", std::int64_t{2}).ok());
    untouched.commit(8);
    auto read = Document::load(bytes, testing::actor_of(9)).value();
    (void)testing::dump(read);
    ASSERT_TRUE(read.put(ObjId::root(), "z", std::int64_t{2}).ok());
    read.commit(8);
    EXPECT_EQ(untouched.save(), read.save()) << seed;
    auto reloaded = Document::load(untouched.save()).value();
    EXPECT_EQ(testing::dump(reloaded), testing::dump(read)) << seed;
  }
}

// A save encodes only the objects changed or made since the last save or
// load and copies the others' bytes: after any mix of edits, merges, saves
// and loads, every save loads back to the document that made it.
TEST(CrdtSavedFormat, SavesBetweenEditsEncodeOnlyWhatChanged) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    // Half the time with objects built when first found.
    std::optional<BuildWhenFound> deferred;
    if (seed % 2) deferred.emplace();
    Pair p(seed, 40);
    std::mt19937 rng(seed + 500);
    auto d = Document::load(p.a.save(), testing::actor_of(7)).value();
    for (int round = 0; round < 8; ++round) {
      for (int i = 0; i < 5; ++i) testing::random_edit(d, rng);
      if (round == 3) {
        ASSERT_TRUE(d.merge(p.b).ok());
      }
      d.commit(round);
      const auto bytes = d.save();
      auto l = Document::load(bytes, testing::actor_of(8));
      ASSERT_TRUE(l.ok()) << l.error();
      EXPECT_EQ(testing::dump(*l), testing::dump(d)) << seed << " round " << round;
      // Every other round goes on from the loaded copy, whose cache is the
      // state it loaded.
      if (round % 2 == 1) d = std::move(*l);
    }
  }
}

// The state keeps every element's id, origins and tombstone: merging into the
// loaded document must give exactly what merging into the original gives, for
// changes that build on the saved heads and for ones made concurrently.
TEST(CrdtSavedFormat, LoadedDocumentMergesAndEditsLikeTheOriginal) {
  for (unsigned seed = 0; seed < 30; ++seed) {
    Pair p(seed);
    auto l = Document::load(p.a.save()).value();
    // On top of the saved heads: a replica of `a` edits further.
    Document c(testing::actor_of(3));
    ASSERT_TRUE(c.merge(p.a).ok());
    std::mt19937 rng(seed + 1000);
    for (int i = 0; i < 10; ++i) testing::random_edit(c, rng);
    c.commit(4);
    ASSERT_TRUE(l.apply_changes(c.encode_changes_since(p.a.heads())).ok());
    ASSERT_TRUE(p.a.merge(c).ok());
    EXPECT_EQ(testing::dump(l), testing::dump(p.a)) << seed;
    // Concurrent with them: b's changes start from an older state, and some
    // are old news.
    ASSERT_TRUE(l.apply_changes(p.b.encode_changes_since({})).ok());
    ASSERT_TRUE(p.a.merge(p.b).ok());
    EXPECT_EQ(testing::dump(l), testing::dump(p.a)) << seed;
    EXPECT_EQ(l.heads(), p.a.heads());
    EXPECT_EQ(l.changes_count(), p.a.changes_count());
  }
}

TEST(CrdtSavedFormat, CommitsOnALoadedDocumentKeepItsHistoryWhole) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    Pair p(seed);
    const auto saved_heads = p.a.heads();
    auto l = Document::load(p.a.save(), testing::actor_of(9)).value();
    std::mt19937 rng(seed + 2000);
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 5; ++i) testing::random_edit(l, rng);
      l.commit(5);
    }
    ASSERT_EQ(l.changes_count(), p.a.changes_count() + 3);
    // Only the new changes are new to a replica at the saved heads.
    Document at_save = Document::load(p.a.save()).value();
    ASSERT_TRUE(at_save.apply_changes(l.encode_changes_since(saved_heads)).ok());
    EXPECT_EQ(testing::dump(at_save), testing::dump(l)) << seed;
    EXPECT_EQ(at_save.changes_count(), l.changes_count());
    // The whole history reaches a fresh replica, and a save of it all loads.
    Document fresh;
    ASSERT_TRUE(fresh.merge(l).ok());
    EXPECT_EQ(testing::dump(fresh), testing::dump(l)) << seed;
    EXPECT_EQ(fresh.heads(), l.heads());
    auto again = Document::load(l.save());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(testing::dump(*again), testing::dump(l));
    EXPECT_EQ(again->heads(), l.heads());
  }
}

// A loaded document syncs with a replica that was in step when it was saved
// (which needs none of its packed history) and with one that has nothing.
TEST(CrdtSavedFormat, LoadedDocumentSyncsWithReplicasOldAndNew) {
  for (unsigned seed = 0; seed < 15; ++seed) {
    Pair p(seed);
    ASSERT_TRUE(p.a.merge(p.b).ok());
    auto l = Document::load(p.a.save(), testing::actor_of(7)).value();
    std::mt19937 rng(seed + 3000);
    for (int i = 0; i < 8; ++i) testing::random_edit(l, rng), l.commit(6);
    for (int i = 0; i < 4; ++i) testing::random_edit(p.b, rng);
    p.b.commit(6);
    testing::sync_pair(l, p.b);
    EXPECT_EQ(testing::dump(l), testing::dump(p.b)) << seed;
    EXPECT_EQ(l.heads(), p.b.heads());
    auto l2 = Document::load(p.a.save()).value();
    Document fresh;
    testing::sync_pair(l2, fresh);
    EXPECT_EQ(testing::dump(fresh), testing::dump(p.a)) << seed;
    EXPECT_EQ(fresh.changes_count(), p.a.changes_count());
  }
}

// The number at `at` in `bytes`, as the saved form writes it; `at` moves past.
std::uint64_t read_uvar(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = bytes.at(at++);
    v |= std::uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) return v;
  }
}

// Where the state part ends and the history part begins in a saved document.
std::size_t history_offset(const std::vector<std::uint8_t>& saved) {
  std::size_t at = 12;
  read_uvar(saved, at);
  const std::size_t packed = read_uvar(saved, at);
  return at + packed + 4;
}

TEST(CrdtSavedFormat, HistoryThatDoesNotMatchItsStateIsRefusedWhenRead) {
  Pair x(1), y(2);
  const auto sx = x.a.save(), sy = y.a.save();
  // The state of one, the checksummed history of the other.
  std::vector<std::uint8_t> mixed(sx.begin(), sx.begin() + history_offset(sx) - 4);
  mixed.insert(mixed.end(), sy.begin() + history_offset(sy) - 4, sy.end());
  auto l = Document::load(mixed);
  ASSERT_TRUE(l.ok()) << "the history is read only when needed";
  EXPECT_EQ(testing::dump(*l), testing::dump(x.a));
  Document fresh;
  auto merged = fresh.merge(*l);
  ASSERT_FALSE(merged.ok());
  EXPECT_NE(merged.error().find("does not match"), std::string::npos) << merged.error();
  EXPECT_EQ(l->encode_changes_since({}), std::vector<std::uint8_t>{0});
  // A peer that has nothing asks for everything, which cannot be read.
  Document empty;
  SyncState s, se;
  auto hello = empty.generate_sync_message(se);
  ASSERT_TRUE(hello);
  ASSERT_TRUE(l->receive_sync_message(s, *hello).ok());
  EXPECT_FALSE(l->generate_sync_message(s));
  // Local writes still work on the state; the document stays readable.
  ASSERT_TRUE(l->put(kRoot, "after", std::int64_t{1}).ok());
  l->commit();
  EXPECT_EQ(l->get(kRoot, "after"), Value(Scalar(std::int64_t{1})));
}

std::uint32_t crc32_of(const std::vector<std::uint8_t>& data) {
  std::uint32_t c = 0xffffffffu;
  for (auto b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put_uvar(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) out.push_back(static_cast<std::uint8_t>(v | 0x80)), v >>= 7;
  out.push_back(static_cast<std::uint8_t>(v));
}

// A saved document with the state of `saved` and the history `body`, in the
// second form: one history for the whole document.
std::vector<std::uint8_t> with_history(const std::vector<std::uint8_t>& saved,
                                       const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> packed(lzma_stream_buffer_bound(body.size()));
  std::size_t used = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, body.data(), body.size(),
                                    packed.data(), &used, packed.size()),
            LZMA_OK);
  std::vector<std::uint8_t> history;
  put_uvar(history, body.size());
  history.insert(history.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(used));
  const std::size_t at = history_offset(saved);
  std::vector<std::uint8_t> out(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(at - 4));
  out[8] = 2;
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(crc32_of(history) >> (8 * i)));
  out.insert(out.end(), history.begin(), history.end());
  return out;
}

// A history may name a text insert by its width alone, or by nothing, and
// take its text from the state: widths the state does not hold (past its
// elements, beyond any counter, none at all) and inserts that do not fit the
// change are refused when the history is read, and nothing is allocated for
// them.
TEST(CrdtSavedFormat, HeldInsertsTheStateDoesNotHoldAreRefused) {
  Document a(testing::actor_of(1));
  const ObjId t = a.put_object(kRoot, "t", ObjType::Text).value();
  ASSERT_TRUE(a.splice_text(t, 0, 0, "abcdef").ok());
  ASSERT_TRUE(a.splice_text(t, 2, 2, "").ok());
  a.commit(1);
  const auto saved = a.save();
  // Kind 9: a held insert of the width given; 11: as far as the elements
  // continue one another (here all six, though this change's ids say the
  // text object itself comes first).
  const std::vector<std::pair<std::uint8_t, std::uint64_t>> cases = {
      {9, 7}, {9, std::uint64_t{1} << 40}, {9, 0}, {11, 0}};
  for (const auto& [kind, width] : cases) {
    // One actor, one change of one op starting at counter 2: a text insert
    // into object (1, actor 0) that names nothing but its width.
    std::vector<std::uint8_t> body(1, 1);
    body.insert(body.end(), 16, 1);
    body.push_back(1);
    std::vector<std::uint8_t> len;
    if (kind == 9) put_uvar(len, width);
    // meta, deps, then the op columns: kind, object, left, right, lengths,
    // text, the rest.
    const std::vector<std::vector<std::uint8_t>> streams = {
        {0, 2, 0, 1, 0}, {1}, {kind}, {2, 1}, {}, {}, len, {}, {}};
    for (const auto& stream : streams) {
      put_uvar(body, stream.size());
      body.insert(body.end(), stream.begin(), stream.end());
    }
    auto l = Document::load(with_history(saved, body));
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(testing::dump(*l), testing::dump(a));
    Document fresh;
    const auto merged = fresh.merge(*l);
    ASSERT_FALSE(merged.ok()) << int{kind} << " " << width;
    EXPECT_NE(merged.error().find("corrupt"), std::string::npos) << merged.error();
    EXPECT_EQ(fresh.changes_count(), 0u);
  }
}

// The second form's writer named an insert by its kind alone ("as far as its
// elements go") when nothing in its state went on from it, though a later
// change of its author may: such a history is read against its own state
// only, and packed again against the newer one when it is carried.
TEST(CrdtSavedFormat, SecondFormInsertAsFarAsItsElementsWentStaysTrue) {
  const ActorId author = testing::actor_of(1);
  Document a(author);
  // Changes enough that the next save's new block is not merged with these.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(a.put(kRoot, "n", std::int64_t{i}).ok());
    a.commit(i);
  }
  const ObjId t = a.put_object(kRoot, "t", ObjType::Text).value();
  a.commit(3);
  ASSERT_TRUE(a.splice_text(t, 0, 0, "ab").ok());
  a.commit(4);
  const auto saved = a.save();
  // The body of its one history block.
  std::size_t at = 12;
  const auto uvar = [&] { return read_uvar(saved, at); };
  uvar();
  at += uvar();
  ASSERT_EQ(uvar(), 1u) << "blocks";
  ASSERT_EQ(uvar(), 5u) << "changes";
  std::vector<std::uint8_t> body(uvar());
  ASSERT_EQ(uvar(), 0u) << "hashes of earlier blocks";
  ASSERT_EQ(uvar(), 0u) << "earlier changes of its authors";
  const std::size_t packed = uvar();
  ASSERT_EQ(ZSTD_decompress(body.data(), body.size(), saved.data() + at, packed), body.size());
  // Its streams: actors, count, meta, deps, then the op columns: kind,
  // object, left, right, lengths, text, the rest.
  std::size_t in = 1 + 16 + 1;
  std::vector<std::vector<std::uint8_t>> streams;
  while (in < body.size()) {
    const std::size_t n = body.at(in++);
    ASSERT_LT(n, 128u);
    streams.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(in),
                         body.begin() + static_cast<std::ptrdiff_t>(in + n));
    in += n;
  }
  ASSERT_EQ(streams.size(), 9u);
  ASSERT_EQ(streams[2].size(), 5u);
  ASSERT_EQ(streams[2][4], 9) << "the insert, by its width: its author may go on from it";
  ASSERT_EQ(streams[6], std::vector<std::uint8_t>{2});
  // As the second form's writer had it: by its kind alone, and no width.
  streams[2][4] = 11;
  streams[6].clear();
  std::vector<std::uint8_t> old(body.begin(), body.begin() + 1 + 16 + 1);
  for (const auto& stream : streams) {
    put_uvar(old, stream.size());
    old.insert(old.end(), stream.begin(), stream.end());
  }
  const auto v2 = with_history(saved, old);
  {
    auto l = Document::load(v2);
    ASSERT_TRUE(l.ok()) << l.error();
    Document fresh;
    ASSERT_TRUE(fresh.merge(*l).ok()) << "read against its own state";
    EXPECT_EQ(fresh.heads(), a.heads());
  }
  // Its author goes on from the insert: the elements now go further, yet
  // the insert a later save carries is still the two it was.
  auto l = Document::load(v2, author).value();
  ASSERT_TRUE(l.splice_text(t, 2, 0, "c").ok());
  l.commit(5);
  auto again = Document::load(l.save());
  ASSERT_TRUE(again.ok()) << again.error();
  Document fresh;
  const auto merged = fresh.merge(*again);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(fresh.heads(), l.heads());
  EXPECT_EQ(fresh.changes_count(), 6u);
  EXPECT_EQ(testing::dump(fresh), testing::dump(l));
}

TEST(CrdtSavedFormat, DamagedStateIsRefused) {
  Pair p(3, 20);
  const auto bytes = p.a.save();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n);
    EXPECT_FALSE(Document::load(cut).ok()) << "cut at " << n;
  }
  for (std::size_t i = 12; i < bytes.size(); ++i) {
    auto flipped = bytes;
    flipped[i] ^= 0x10;
    // Refused, or (a bit the compressed format ignores) the very same.
    auto l = Document::load(flipped);
    EXPECT_TRUE(!l.ok() || testing::dump(*l) == testing::dump(p.a)) << "flip at " << i;
  }
}

TEST(CrdtSavedFormat, ReopenedFileTakesCommitsAndCompactsWithItsHistory) {
  testing::TempDir dir;
  const fs::path p = dir / "doc.vesk";
  OpenOptions small;
  small.compact_min_log_bytes = 64;
  std::mt19937 rng(7);
  std::string expect = "{}";
  std::size_t changes = 0;
  for (int session = 0; session < 4; ++session) {
    auto d = Document::open(p, small);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(testing::dump(*d), expect) << session;
    EXPECT_EQ(d->changes_count(), changes);
    for (int k = 0; k < 30; ++k) {
      testing::random_edit(*d, rng);
      ASSERT_TRUE(d->try_commit().ok());
    }
    ASSERT_TRUE(d->flush().ok());
    expect = testing::dump(*d);
    changes = d->changes_count();
  }
  auto d = Document::open(p).value();
  EXPECT_EQ(testing::dump(d), expect);
  Document fresh;
  ASSERT_TRUE(fresh.merge(d).ok());
  EXPECT_EQ(testing::dump(fresh), expect);
  EXPECT_EQ(fresh.changes_count(), changes);
}

}  // namespace
}  // namespace crdt
