// Fuzzes the history blocks of a saved document: their frames and, beneath
// the compression and checksums a mutated file would rarely get through,
// their bodies. The input is the block section before compression:
//
//   repeated: uvar n_changes | uvar n_ext, 32 bytes each |
//             uvar n_bases, (uvar actor, uvar before) each | uvar length, body
//
// Each body is compressed and framed as a saved document frames it, behind
// the state of a small document of two actors; the result is loaded and used
// the ways that read the history: a merge into a fresh replica, changes sent
// to a peer, and a commit and save (which may merge the last blocks).
//
// Seeds: CRDT_FUZZ_SEED_OUT=DIR fuzz_history_blocks writes the small
// document's own blocks in this form to DIR/seed-blocks, and for the file
// loader's corpus its saved form (DIR/saved-v3) and a document file whose
// snapshot holds it, followed by a change record (DIR/file-v3).
#include <lzma.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <span>
#include <vector>

#include "crdt/document.hpp"
#include "test_util.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_uvar(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) out.push_back(static_cast<std::uint8_t>(v | 0x80)), v >>= 7;
  out.push_back(static_cast<std::uint8_t>(v));
}

struct In {
  std::span<const std::uint8_t> b;
  std::size_t at = 0;
  bool ok = true;
  std::uint64_t uvar() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= b.size()) break;
      const std::uint8_t x = b[at++];
      v |= std::uint64_t{x & 0x7fu} << shift;
      if (!(x & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  std::span<const std::uint8_t> take(std::uint64_t n) {
    if (!ok || n > b.size() - at) return ok = false, std::span<const std::uint8_t>{};
    at += n;
    return b.subspan(at - n, n);
  }
};

Bytes xz(std::span<const std::uint8_t> body) {
  Bytes packed(lzma_stream_buffer_bound(body.size()));
  std::size_t used = 0;
  if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, body.data(), body.size(), packed.data(),
                              &used, packed.size()) != LZMA_OK)
    used = 0;
  packed.resize(used);
  return packed;
}

Bytes unxz(std::span<const std::uint8_t> packed, std::uint64_t size) {
  Bytes body(size);
  std::uint64_t limit = 1ull << 28;
  std::size_t in = 0, out = 0;
  if (lzma_stream_buffer_decode(&limit, 0, nullptr, packed.data(), &in, packed.size(), body.data(),
                                &out, body.size()) != LZMA_OK)
    out = 0;
  body.resize(out);
  return body;
}

// The small document's saved form, of two blocks.
const Bytes& base_document() {
  static const Bytes saved = [] {
    crdt::Document a(crdt::testing::actor_of(1)), b(crdt::testing::actor_of(2));
    std::mt19937 rng(3);
    for (int i = 0; i < 12; ++i) crdt::testing::random_edit(a, rng), a.commit(i);
    (void)a.save();
    (void)b.merge(a);
    for (int i = 0; i < 3; ++i) {
      crdt::testing::random_edit(a, rng), crdt::testing::random_edit(b, rng);
      a.commit(20 + i), b.commit(20 + i);
    }
    (void)a.merge(b);
    return a.save();
  }();
  return saved;
}

// Where the block section of a saved document starts.
std::size_t blocks_at(const Bytes& saved) {
  In in{saved, 12};
  in.uvar();
  in.take(in.uvar());
  return in.at;
}

// The block section of `saved` in the input form.
Bytes seed_of(const Bytes& saved) {
  In in{saved, blocks_at(saved)};
  Bytes out;
  for (auto n = in.uvar(); n > 0 && in.ok; --n) {
    put_uvar(out, in.uvar());
    const std::uint64_t body_len = in.uvar();
    const std::uint64_t n_ext = in.uvar();
    put_uvar(out, n_ext);
    auto ext = in.take(32 * n_ext);
    out.insert(out.end(), ext.begin(), ext.end());
    const std::uint64_t n_bases = in.uvar();
    put_uvar(out, n_bases);
    for (std::uint64_t k = 0; k < 2 * n_bases; ++k) put_uvar(out, in.uvar());
    const auto body = unxz(in.take(in.uvar()), body_len);
    put_uvar(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    in.take(4);
  }
  return out;
}

// `last_changes`: what the last block claims to hold.
Bytes saved_document(std::span<const std::uint8_t> input, std::uint64_t& last_changes) {
  const Bytes& base = base_document();
  Bytes out(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(blocks_at(base)));
  In in{input};
  std::vector<Bytes> frames;
  while (in.ok && in.at < input.size() && frames.size() < 64) {
    Bytes f;
    last_changes = in.uvar();
    put_uvar(f, last_changes);
    const std::uint64_t n_ext = in.uvar();
    const auto ext = in.take(32 * std::min<std::uint64_t>(n_ext, 1u << 16));
    const std::uint64_t n_bases = std::min<std::uint64_t>(in.uvar(), 1u << 16);
    Bytes bases;
    for (std::uint64_t k = 0; k < 2 * n_bases && in.ok; ++k) put_uvar(bases, in.uvar());
    const auto body = in.take(in.uvar());
    if (!in.ok) break;
    put_uvar(f, body.size());
    put_uvar(f, ext.size() / 32);
    f.insert(f.end(), ext.begin(), ext.end());
    put_uvar(f, n_bases);
    f.insert(f.end(), bases.begin(), bases.end());
    const Bytes packed = xz(body);
    put_uvar(f, packed.size());
    f.insert(f.end(), packed.begin(), packed.end());
    const auto crc = static_cast<std::uint32_t>(crc32(0, f.data(), static_cast<uInt>(f.size())));
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    frames.push_back(std::move(f));
  }
  put_uvar(out, frames.size());
  for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool seeded = [] {
    if (const char* dir = std::getenv("CRDT_FUZZ_SEED_OUT")) {
      const auto write = [&](const char* name, const Bytes& b) {
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      };
      write("seed-blocks", seed_of(base_document()));
      write("saved-v3", base_document());
      const std::string file = std::string(dir) + "/file-v3";
      crdt::OpenOptions small;
      small.compact_min_log_changes = 8;
      {
        auto d = crdt::Document::open(file, small).value();
        for (int i = 0; i < 11; ++i)
          (void)d.put(crdt::ObjId::root(), "k", std::int64_t{i}), d.commit(i);
      }
      std::remove((file + ".actor").c_str());
    }
    return true;
  }();
  (void)seeded;
  std::uint64_t last_changes = 0;
  auto doc = crdt::Document::load(saved_document(std::span(data, size), last_changes));
  if (!doc.ok()) return 0;
  crdt::Document fresh;
  const bool readable = fresh.merge(*doc).ok();
  (void)doc->encode_changes_since({});
  // A save packs with the slow compressor: only when it reads the blocks, by
  // merging a small last one into the new, or when they were readable.
  if (!readable && last_changes > 2) return 0;
  (void)doc->put(crdt::ObjId::root(), "k", std::int64_t{1});
  doc->commit(0);
  auto again = crdt::Document::load(doc->save());
  if (again.ok()) (void)crdt::testing::dump(*again);
  return 0;
}
