// Blobs named in the document travel between replicas over real QUIC on
// loopback, each replica with a blob store of its own on disk.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "strata/blobstore.hpp"
#include "sync_test_support.hpp"

namespace {

using namespace sync_test;

// Answers other bytes than it holds while `lying` is set: a peer that
// misbehaves, or a disk that went bad under it.
class LyingStore final : public strata::BlobStore {
 public:
  explicit LyingStore(std::shared_ptr<strata::BlobStore> inner) : inner_(std::move(inner)) {}
  std::optional<strata::Bytes> get(std::string_view ref) override {
    auto bytes = inner_->get(ref);
    if (bytes && lying && !bytes->empty()) (*bytes)[0] ^= 1;
    return bytes;
  }
  base::Result<std::string> put(strata::ByteView bytes) override { return inner_->put(bytes); }
  base::Result<std::string> put_checked(std::string_view ref, strata::ByteView bytes) override {
    return inner_->put_checked(ref, bytes);
  }
  base::Result<std::size_t> evict_unreferenced(const std::set<std::string>& keep) override {
    return inner_->evict_unreferenced(keep);
  }
  bool has(std::string_view ref) override { return inner_->has(ref); }
  std::atomic<bool> lying{false};

 private:
  std::shared_ptr<strata::BlobStore> inner_;
};

strata::Bytes pattern(std::size_t n, std::uint8_t seed) {
  strata::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return b;
}

// A message naming an attachment, as the chat writes one: a map with the
// blob's reference under some key.
void post_attachment(Device& d, const std::string& id, const std::string& ref) {
  auto list = d.doc.get(crdt::ObjId::root(), "attachments");
  crdt::ObjId obj;
  if (list && list->object(crdt::ObjType::List)) {
    obj = *list->object(crdt::ObjType::List);
  } else {
    obj = d.doc.put_object(crdt::ObjId::root(), "attachments", crdt::ObjType::List).value();
  }
  auto m = d.doc.insert_object(obj, d.doc.length(obj), crdt::ObjType::Map).value();
  ASSERT_TRUE(d.doc.put(m, "id", id).ok());
  ASSERT_TRUE(d.doc.put(m, "blob", ref).ok());
  d.doc.commit();
}

struct BlobPair {
  BlobPair(std::uint64_t a_max_blob = 32u << 20) : a(1, "laptop"), b(2, "desktop") {
    strata::BlobStoreLimits la;
    la.max_blob_bytes = a_max_blob;
    a_store = std::make_shared<strata::FsBlobStore>(dir_a.path, la);
    b_store = std::make_shared<LyingStore>(
        std::make_shared<strata::FsBlobStore>(dir_b.path, strata::BlobStoreLimits{}));
    a.blobs = a_store;
    b.blobs = b_store;
  }
  void join() {
    a.start();
    b.start();
    pair_up(a, b);
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return linked(a, b) && linked(b, a); }));
  }
  TempDir dir_a, dir_b;
  std::shared_ptr<strata::FsBlobStore> a_store;
  std::shared_ptr<LyingStore> b_store;
  Device a, b;
};

TEST(BlobFetch, AttachmentsReachThePeerVerifiedBothWaysAndAfterARestart) {
  BlobPair p;
  // One blob named before the join, so it arrives with the document.
  const auto early = pattern(3 << 20, 1);
  const auto early_ref = p.b_store->put(early).value();
  post_attachment(p.b, "before", early_ref);
  p.join();
  ASSERT_TRUE(pump_until({&p.a, &p.b}, [&] { return p.a_store->has(early_ref); }));
  EXPECT_EQ(p.a_store->get(early_ref), early);

  // Ten at once, more than may be asked at a time, from the other side.
  std::vector<std::string> refs;
  for (std::uint8_t i = 0; i < 10; ++i) {
    refs.push_back(p.a_store->put(pattern(100'000 + i, i)).value());
    post_attachment(p.a, "m" + std::to_string(i), refs.back());
  }
  // Stored files show before the pump has taken note; wait for both.
  ASSERT_TRUE(pump_until({&p.a, &p.b}, [&] {
    for (const auto& r : refs)
      if (!p.b_store->has(r)) return false;
    return p.b.replicator->status().blobs_fetched == 10;
  }));
  for (std::uint8_t i = 0; i < 10; ++i) EXPECT_EQ(p.b_store->get(refs[i]), pattern(100'000 + i, i));
  EXPECT_EQ(p.b.replicator->status().blobs_fetched, 10u);
  EXPECT_EQ(p.b.replicator->status().blobs_missing, 0u);

  // A blob named while this device was away is found on start by walking
  // the document, and fetched.
  p.b.stop();
  const auto late = p.a_store->put(pattern(5000, 77)).value();
  post_attachment(p.a, "while away", late);
  crdt::Document copy = crdt::Document::load(p.a.doc.save()).value();
  ASSERT_TRUE(p.b.doc.merge(copy).ok());  // as if it came before a crash
  ASSERT_FALSE(p.b_store->has(late));
  p.b.start();
  ASSERT_TRUE(pump_until({&p.a, &p.b}, [&] { return p.b_store->has(late); }));
}

TEST(BlobFetch, ABlobNobodyHasIsUnavailableUntilAPeerGetsIt) {
  BlobPair p;
  p.join();
  const auto bytes = pattern(4096, 9);
  const auto ref = strata::blob_ref_of(bytes);
  post_attachment(p.a, "lost", ref);
  // b asks a, a answers that it lacks it: b marks it unavailable, not coming.
  ASSERT_TRUE(pump_until({&p.a, &p.b}, [&] {
    return p.b.replicator->status().blobs_missing == 1 &&
           strata::blobstore::state(ref) == strata::BlobState::Unavailable;
  }));
  EXPECT_FALSE(p.b_store->has(ref));
  // Once a has it (a copy came by other means), b's retry brings it.
  ASSERT_TRUE(p.a_store->put(bytes).ok());
  ASSERT_TRUE(pump_until({&p.a, &p.b}, [&] {
    return p.b_store->has(ref) && p.b.replicator->status().blobs_missing == 0;
  }));
  EXPECT_EQ(p.b_store->get(ref), bytes);
}

TEST(BlobFetch, BytesThatDoNotHashToTheReferenceAreNeverStored) {
  BlobPair p;
  p.join();
  const auto bytes = pattern(20'000, 3);
  const auto ref = p.b_store->put(bytes).value();
  p.b_store->lying = true;
  post_attachment(p.b, "forged", ref);
  // a receives the document, asks b, gets other bytes, drops the link and
  // stores nothing; b redials, a asks again and keeps refusing.
  const auto until = std::chrono::steady_clock::now() + 2s;
  pump_until(
      {&p.a, &p.b}, [&] { return std::chrono::steady_clock::now() > until; }, 5s);
  EXPECT_FALSE(p.a_store->has(ref));
  EXPECT_TRUE(std::filesystem::is_empty(p.a_store->root()) ||
              !std::filesystem::exists(p.a_store->root() / ref.substr(0, 2) / ref.substr(2)));
  p.b_store->lying = false;
  ASSERT_TRUE(pump_until({&p.a, &p.b}, [&] { return p.a_store->has(ref); }));
  EXPECT_EQ(p.a_store->get(ref), bytes);
}

TEST(BlobFetch, ABlobOverTheStoresLimitIsRefusedAndTheLinkKept) {
  BlobPair p(64 * 1024);
  p.join();
  const auto big = p.b_store->put(pattern(200'000, 5)).value();
  const auto small = p.b_store->put(pattern(1000, 6)).value();
  post_attachment(p.b, "big", big);
  post_attachment(p.b, "small", small);
  ASSERT_TRUE(pump_until({&p.a, &p.b}, [&] { return p.a_store->has(small); }));
  const auto until = std::chrono::steady_clock::now() + 1s;
  pump_until(
      {&p.a, &p.b}, [&] { return std::chrono::steady_clock::now() > until; }, 5s);
  EXPECT_FALSE(p.a_store->has(big));
  EXPECT_EQ(p.a.replicator->status().blobs_missing, 1u);
  EXPECT_TRUE(linked(p.a, p.b));
}

}  // namespace
