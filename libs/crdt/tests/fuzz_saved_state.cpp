// Fuzzes the state part of a saved document. The input is the state before
// compression; it is wrapped into a saved document whose history is empty,
// loaded, and then used the ways that lean on what the state said: reads of
// every object, writes next to its elements, a commit, a merge (which reads
// the history and must find it does not match a state that claims changes),
// and a save that is loaded again.
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crdt/document.hpp"
#include "doc_impl.hpp"
#include "test_util.hpp"

namespace {

void put_uvar(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) out.push_back(static_cast<std::uint8_t>(v | 0x80)), v >>= 7;
  out.push_back(static_cast<std::uint8_t>(v));
}

// No actors, no changes, nine empty streams.
const std::vector<std::uint8_t> kEmptyHistory(11, 0);

std::vector<std::uint8_t> saved_document(std::span<const std::uint8_t> state) {
  static const std::vector<std::uint8_t> history = [] {
    std::vector<std::uint8_t> packed(lzma_stream_buffer_bound(kEmptyHistory.size()));
    std::size_t used = 0;
    lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, kEmptyHistory.data(),
                            kEmptyHistory.size(), packed.data(), &used, packed.size());
    packed.resize(used);
    return packed;
  }();
  std::vector<std::uint8_t> packed(ZSTD_compressBound(state.size()));
  const std::size_t n = ZSTD_compress(packed.data(), packed.size(), state.data(), state.size(), 1);
  packed.resize(ZSTD_isError(n) ? 0 : n);
  std::vector<std::uint8_t> out = {'V', 'E', 'S', 'K', 'S', 'N', 'A', 'P', 2, 0, 0, 0};
  put_uvar(out, state.size());
  put_uvar(out, packed.size());
  out.insert(out.end(), packed.begin(), packed.end());
  std::vector<std::uint8_t> rest;
  put_uvar(rest, kEmptyHistory.size());
  rest.insert(rest.end(), history.begin(), history.end());
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, rest.data(), static_cast<uInt>(rest.size())));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

void exercise(crdt::Document& doc) {
  using crdt::ObjType;
  std::vector<crdt::ObjId> objects;
  crdt::testing::collect_objects(doc, crdt::ObjId::root(), objects);
  for (auto obj : objects) {
    const std::size_t len = doc.length(obj);
    switch (doc.object_type(obj).value_or(ObjType::Map)) {
      case ObjType::Map:
        (void)doc.put(obj, "k", std::int64_t{1});
        break;
      case ObjType::List:
        (void)doc.insert(obj, len / 2, std::int64_t{2});
        (void)doc.set(obj, 0, std::int64_t{3});
        if (len > 1) (void)doc.delete_at(obj, len - 1);
        break;
      case ObjType::Text:
        (void)doc.splice_text(obj, len / 2, len > 2 ? 1 : 0, "xy");
        break;
    }
  }
  doc.commit(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Odd sizes load as a large document does, each object built when first
  // found (and saved as loaded until then).
  crdt::detail::build_all_up_to = size % 2 ? 0 : 1024;
  const auto bytes = saved_document(std::span(data, size));
  auto doc = crdt::Document::load(bytes);
  if (!doc.ok()) return 0;
  if (size % 3 == 0) {
    auto early = crdt::Document::load(doc->save());
    if (early.ok()) (void)crdt::testing::dump(*early);
  }
  (void)crdt::testing::dump(*doc);
  exercise(*doc);
  crdt::Document fresh;
  (void)fresh.merge(*doc);
  (void)doc->encode_changes_since({});
  auto again = crdt::Document::load(doc->save());
  if (again.ok()) (void)crdt::testing::dump(*again);
  return 0;
}
