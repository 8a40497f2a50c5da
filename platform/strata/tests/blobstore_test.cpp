/*
 * Exercises the process-wide blob functions first with no store installed, where each call fails
 * or answers absent. It then repeats them with an FsBlobStore in a temporary directory. It also
 * pins the numbers of BlobState, checks that a fetching mark shows only for absent blobs, and
 * checks that removing the store makes every reference absent again.
 */
#include "strata/blobstore.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace strata {
namespace {

using testing::bytes_of;

TEST(ProcessBlobStore, CallsGoToTheInstalledStoreAndFailCleanlyWithoutOne) {
  // Cleared first so that a store left installed by another test cannot answer these calls.
  blobstore::set_store(nullptr);
  auto none = blobstore::put(bytes_of("abc"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no blob store is installed");
  EXPECT_FALSE(blobstore::put_checked(blob_ref_of(bytes_of("abc")), bytes_of("abc")).ok());
  EXPECT_FALSE(blobstore::evict_unreferenced({}).ok());
  EXPECT_FALSE(blobstore::get(blob_ref_of(bytes_of("abc"))).has_value());
  EXPECT_EQ(blobstore::state(blob_ref_of(bytes_of("abc"))), BlobState::Unavailable);

  testing::TempDir dir;
  auto store = std::make_shared<FsBlobStore>(dir / "blobs", 33554432, 268435456, 8192, 16384);
  blobstore::set_store(store);
  EXPECT_EQ(blobstore::store(), store);
  auto ref = blobstore::put(bytes_of("abc"));
  ASSERT_TRUE(ref.ok());
  EXPECT_EQ(blobstore::get(*ref), bytes_of("abc"));
  EXPECT_TRUE(blobstore::has(*ref));
  EXPECT_EQ(blobstore::state(*ref), BlobState::Present);
  EXPECT_EQ(static_cast<int>(blobstore::state(*ref)), 0);
  EXPECT_EQ(blobstore::state(blob_ref_of(bytes_of("elsewhere"))), BlobState::Unavailable);
  // A string that is not a reference is simply unavailable, not an error.
  EXPECT_EQ(static_cast<int>(blobstore::state("vesk-demo://call-grid")), 2);
  auto checked = blobstore::put_checked(blob_ref_of(bytes_of("xyz")), bytes_of("xyz"));
  ASSERT_TRUE(checked.ok());
  auto evicted = blobstore::evict_unreferenced({*ref});
  ASSERT_TRUE(evicted.ok());
  // Only the xyz blob is outside the keep set, so exactly one file goes.
  EXPECT_EQ(*evicted, 1u);
  EXPECT_FALSE(blobstore::has(*checked));

  // Replication marks what it is bringing; a present blob is present whatever
  // the mark, and an unmarked absent one is unavailable again.
  const auto coming = blob_ref_of(bytes_of("coming"));
  blobstore::set_fetching(coming, true);
  // Marking a present blob shows that presence is checked before the mark.
  blobstore::set_fetching(*ref, true);
  EXPECT_EQ(blobstore::state(coming), BlobState::Fetching);
  EXPECT_EQ(static_cast<int>(blobstore::state(coming)), 1);
  EXPECT_EQ(blobstore::state(*ref), BlobState::Present);
  ASSERT_TRUE(blobstore::put(bytes_of("coming")).ok());
  EXPECT_EQ(blobstore::state(coming), BlobState::Present);
  blobstore::set_fetching(coming, false);
  blobstore::set_fetching(*ref, false);
  // With both marks cleared and an empty keep set, both stored blobs go, so coming falls from
  // Present to Unavailable, not to Fetching.
  ASSERT_TRUE(blobstore::evict_unreferenced({}).ok());
  EXPECT_EQ(blobstore::state(coming), BlobState::Unavailable);

  blobstore::set_store(nullptr);
  // The files stay on disk, yet with no installed store has answers false.
  EXPECT_FALSE(blobstore::has(*ref));
}

}  // namespace
}  // namespace strata
