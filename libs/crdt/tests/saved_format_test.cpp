// The saved form: documents written by the first format version keep opening
// (as bytes and as files), and what a state-carrying save holds comes back
// exactly, with its history whenever something asks for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "crdt/document.hpp"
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

}  // namespace
}  // namespace crdt
