// The history of a saved document (version 3, see snapshot.cpp) as blocks,
// oldest first:
//
//   uvar n_blocks | blocks
//   block: uvar n_changes | uvar body length | uvar n_ext, 32-byte hash each |
//          uvar n_bases, (uvar actor, uvar changes before) each |
//          uvar packed length, zstd(body) (xz in files written before) |
//          u32 crc32 of the block before it
//   body:  a history (snapshot.cpp) whose dependencies may also name the
//          frame's ext hashes: changes of earlier blocks, and whose held
//          text inserts are taken from the state saved with the blocks
//
// A compaction packs only the changes made since the last snapshot into a new
// block and copies the earlier blocks as they are, so its cost follows what
// is new rather than the whole history, and nothing of the history is read on
// the document's thread. A block is merged into the one before it once that
// one is no more than twice its size: block sizes then halve from the oldest
// to the newest, so a document of n changes has about log2(n) blocks, and
// each change is packed again only a few times over the document's life.
// Blocks stop merging at 8 MiB, no less than the history compressor's
// window: a larger block packs no smaller, and merging it would cost a
// compaction seconds on a large document (43 MB of history at 200,000
// messages) while the log grows.
//
// A block is written against the state saved with it and read against the
// state of a later snapshot: elements never change once inserted and the
// state keeps deleted ones' characters, so the later state holds all the
// earlier one did. An insert written by its kind alone ("as far as its
// elements go") is one no later change can go on from (see history_body).

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "bytes.hpp"
#include "doc_impl.hpp"
#include "held_index.hpp"

namespace crdt {

using detail::HistoryBlock;
using detail::PackedHistory;
using detail::Reader;
using detail::Writer;

namespace {

// The fewest bytes a block's frame takes, and a change a body: the meta
// stream alone holds five numbers for each.
constexpr std::size_t kMinFrame = 9;
constexpr std::uint64_t kMinChangeBody = 5;
// Sizes halve from block to block up to 8 MiB bodies, so a document that
// fits the body bound has a few hundred at most; more is damage, and would
// cost memory out of proportion to the bytes that claim it.
constexpr std::size_t kMaxBlocks = 1u << 12;
constexpr std::uint64_t kMergeUpTo = 8u << 20;

base::Error corrupt(const char* what) {
  return base::make_error(std::string("saved document is corrupt (") + what + ")");
}

// Packs `changes` into `block`, against `state`.
void pack_block(HistoryBlock& block, std::span<const std::vector<std::uint8_t>> changes,
                std::span<const ChangeHash> hashes, detail::HeldState& state,
                detail::Compressor& packer) {
  std::vector<std::size_t> breaks;
  const auto body = detail::history_body(changes, hashes, block, state, &breaks);
  auto packed = std::make_shared<std::vector<std::uint8_t>>(
      packer.compress(body, breaks, detail::BodyKind::History));
  block.packed = *packed;
  block.owner = std::move(packed);
}

void write_block(Writer& out, const HistoryBlock& b) {
  const std::size_t start = out.size();
  out.uvar(b.n_changes);
  out.uvar(b.body_size);
  out.uvar(b.ext.size());
  for (const auto& h : b.ext) out.raw(h.data(), h.size());
  out.uvar(b.bases.size());
  for (auto [actor, before] : b.bases) out.uvar(actor), out.uvar(before);
  out.bytes(b.packed);
  out.u32le(detail::crc32(std::span(out.buf()).subspan(start)));
}

// One block holding the changes of `blocks`, written against `state` (the
// state they are read against too, unless they carry their own); none when
// one cannot be read (it is then carried as it is, and reading the history
// says why).
std::optional<HistoryBlock> merged(std::initializer_list<const HistoryBlock*> blocks,
                                   detail::HeldState& state, detail::Compressor& packer) {
  std::vector<std::vector<std::uint8_t>> changes;
  std::vector<ChangeHash> hashes;
  std::vector<std::uint8_t> body;
  for (const HistoryBlock* b : blocks) {
    if (!detail::unpack(b->packed, body, b->body_size)) return std::nullopt;
    detail::HeldState own(b->own_state, b->own_state_len);
    auto st = detail::decode_history(body, *b, b->own_state.empty() ? state : own,
                                     [&](detail::Change&&, std::vector<std::uint8_t>&& bytes,
                                         const ChangeHash& hash) -> base::Status {
                                       changes.push_back(std::move(bytes));
                                       hashes.push_back(hash);
                                       return {};
                                     });
    if (!st.ok()) return std::nullopt;
  }
  HistoryBlock out;
  pack_block(out, changes, hashes, state, packer);
  return out;
}

void merge_tail(PackedHistory& h, detail::HeldState& state, detail::Compressor& packer) {
  auto& bs = h.blocks;
  while (bs.size() >= 2 && bs[bs.size() - 2].n_changes <= 2 * bs.back().n_changes &&
         bs[bs.size() - 2].body_size + bs.back().body_size <= kMergeUpTo) {
    auto m = merged({&bs[bs.size() - 2], &bs.back()}, state, packer);
    if (!m) return;
    bs.pop_back();
    bs.back() = std::move(*m);
  }
}

}  // namespace

detail::PackedSnapshot detail::pack_snapshot(const SnapshotJob& job, const Document::Impl* live,
                                             HeldRuns* runs) {
  HeldState state = live ? HeldState(*live, runs) : HeldState(job.state, job.state.size(), false);
  auto history = std::make_shared<PackedHistory>();
  if (job.carried) *history = *job.carried;  // the frames; the bytes are shared
  Compressor packer;
  // A version 2 history is read against its own state only: packed again
  // against this one before it is carried.
  for (auto& b : history->blocks)
    if (!b.own_state.empty())
      if (auto m = merged({&b}, state, packer)) b = std::move(*m);
  if (!job.fresh.empty()) {
    HistoryBlock block;
    pack_block(block, job.fresh, job.fresh_hashes, state, packer);
    history->blocks.push_back(std::move(block));
    history->n_changes += job.fresh.size();
    merge_tail(*history, state, packer);
  }
  // A part the compressor could not pack fails the whole snapshot: written
  // anyway it would be a document that cannot be loaded.
  const auto state_packed = packer.compress(job.state, job.state_breaks, BodyKind::State);
  if (state_packed.empty()) return {};
  for (const auto& b : history->blocks)
    if (b.packed.empty()) return {};
  Writer out;
  out.raw(kSnapMagic, sizeof kSnapMagic);
  out.u32le(kSnapVersion);
  out.uvar(job.state.size());
  out.bytes(state_packed);
  out.uvar(history->blocks.size());
  for (const auto& b : history->blocks) write_block(out, b);
  return {out.take(), std::move(history)};
}

base::Status detail::read_block_frames(std::span<const std::uint8_t> bytes,
                                       std::shared_ptr<const std::vector<std::uint8_t>> owner,
                                       std::uint64_t counted, std::uint64_t max_body,
                                       PackedHistory& out) {
  Reader in(bytes);
  const std::size_t n = in.count(kMinFrame);
  if (!in.ok() || n > kMaxBlocks) return corrupt("block count");
  out.blocks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t start = in.pos();
    HistoryBlock b;
    b.n_changes = in.uvar();
    b.body_size = in.uvar();
    b.ext.resize(in.count(32));
    for (auto& h : b.ext)
      if (h = in.array<32>(); !in.ok()) break;
    // One for each author of the block at most.
    const std::size_t n_bases = in.count(2);
    if (n_bases > b.n_changes) return corrupt("block frame");
    for (std::size_t k = 0; k < n_bases && in.ok(); ++k) {
      const std::uint64_t actor = in.uvar(), before = in.uvar();
      b.bases.emplace_back(actor, before);
    }
    b.packed = in.bytes();
    const std::size_t end = in.pos();
    const std::uint32_t crc = in.u32le();
    if (!in.ok()) return corrupt("block frame");
    if (detail::crc32(bytes.subspan(start, end - start)) != crc) return corrupt("block checksum");
    if (b.n_changes == 0 || b.body_size > kMaxSnapshotBody ||
        b.n_changes > b.body_size / kMinChangeBody)
      return corrupt("block frame");
    // The bodies stay packed for now, but what they would unpack to counts.
    counted += b.body_size;
    if (counted > max_body)
      return base::make_error("saved document would unpack to more than the " +
                              std::to_string(max_body) + " bytes allowed here");
    out.n_changes += b.n_changes;
    b.owner = owner;
    out.blocks.push_back(std::move(b));
  }
  if (!in.done()) return corrupt("bytes after the history blocks");
  return {};
}

void Document::Impl::adopt_packed() {
  std::lock_guard lock(packed_slot->mu);
  auto done = std::move(packed_slot->done);
  if (done && (!packed || done->n_changes > packed->n_changes)) packed = std::move(done);
}

detail::SnapshotJob Document::Impl::snapshot_job(detail::HeldRuns* runs) {
  adopt_packed();
  detail::SnapshotJob job;
  job.carried = packed;
  std::uint64_t from = packed ? packed->n_changes : 0;
  const auto add = [&](const std::vector<std::uint8_t>& bytes, const ChangeHash& hash) {
    job.fresh.push_back(bytes);
    job.fresh_hashes.push_back(hash);
  };
  if (lazy) {
    // The blocks hold the loaded ones and perhaps the first later changes.
    from = std::max(from, lazy->blocks->n_changes);
    for (std::size_t i = from - lazy->blocks->n_changes; i < lazy->later.size(); ++i)
      add(lazy->later[i].bytes, lazy->later[i].hash);
  } else {
    for (std::size_t i = from; i < changes.size(); ++i) add(changes[i].bytes, changes[i].hash);
  }
  if (runs) {
    // Which texts' runs are worth taking follows how much history is new.
    std::uint64_t bytes = 0;
    for (const auto& c : job.fresh) bytes += c.size();
    runs->expect(bytes);
  }
  job.state = state_body(&job.state_breaks, runs);
  return job;
}

void Document::Impl::maybe_compact() {
  if (!storage || !storage->should_compact()) return;
  auto job = snapshot_job();
  const std::uint64_t n = total_changes();
  storage->compact(
      [job = std::move(job), slot = packed_slot] {
        auto out = detail::pack_snapshot(job);
        if (out.history) {
          std::lock_guard lock(slot->mu);
          if (!slot->done || slot->done->n_changes < out.history->n_changes)
            slot->done = out.history;
        }
        return std::move(out.bytes);  // empty: failed, and the file stays as it is
      },
      n);
}

std::vector<std::uint8_t> Document::Impl::save() {
  // Nothing new since loading: the loaded form is still exact.
  if (lazy && lazy->later.empty()) return *lazy->saved;
  // The history is packed here against this very state: the texts' runs,
  // walked to write the state, serve it too.
  detail::HeldRuns runs;
  auto out = detail::pack_snapshot(snapshot_job(&runs), this, &runs);
  if (out.history) packed = std::move(out.history);
  return std::move(out.bytes);
}

}  // namespace crdt
