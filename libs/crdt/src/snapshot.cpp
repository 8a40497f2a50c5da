// The compact whole-document form (Document::save / load, and the snapshot
// record of the file):
//
//   version 3: "VESKSNAP" | u32 3 | uvar state length | uvar packed length |
//              zstd(state) | the history as blocks (history_blocks.cpp)
//   version 2: "VESKSNAP" | u32 2 | uvar state length | uvar packed length |
//              zstd(state) | u32 crc32 of the rest | uvar history length |
//              zstd(history) (xz in files written before, which its first
//              bytes tell apart)
//   version 1: "VESKSNAP" | u32 1 | uvar history length | xz(history)
//   history: uvar n_actors, 16 bytes each | uvar n_changes |
//         streams, each uvar length + bytes: change meta, deps, then the op
//         columns (kind, object, left/target ids, right ids, lengths, text, rest)
//
// The state (state.cpp) is what loading reads: the document as it stands,
// built directly. The history is kept packed and read only when something
// needs it: a peer asking for changes, a change that does not build on the
// newest ones, a save after new commits. Version 1 files hold the history
// alone and are loaded by replaying it. Both parts take zstd, which packs
// them within a few percent of xz in a tenth of its time.
//
// Every change keeps its exact content, so loading re-encodes it and the hash
// comes out the same; hashes themselves are not stored. A text insert the
// state holds whole (its elements' ids, origins and characters, which never
// change once inserted) is written by its width alone and taken from the
// state when the history is read, so the text is stored once. The state
// saved with a block may be newer than the block: it holds the same elements
// and more, so a block stays readable under every later state. Fields that
// repeat from change to change (author, ops counter, time, "depends on the
// previous change") are deltas in streams of their own, which the compressor
// then squeezes.

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>

#include "bytes.hpp"
#include "doc_impl.hpp"
#include "held_index.hpp"
#include "op_columns.hpp"

namespace crdt {

using detail::Change;
using detail::OpId;
using detail::Reader;
using detail::Writer;

namespace {
constexpr const char* kSnapMagic = detail::kSnapMagic;
constexpr std::uint32_t kHistoryOnlyVersion = 1;
constexpr std::uint32_t kStateVersion = 2;
constexpr std::uint32_t kSnapVersion = detail::kSnapVersion;
constexpr std::uint64_t kMaxBody = detail::kMaxSnapshotBody;
// The fewest bytes one change takes in the meta stream: author, op counter,
// time, op count, actor count.
constexpr std::size_t kMinChangeMeta = 5;
}  // namespace

std::vector<std::uint8_t> detail::history_body(std::span<const std::vector<std::uint8_t>> changes,
                                               std::span<const ChangeHash> hashes,
                                               HistoryBlock& frame, HeldState& state,
                                               std::vector<std::size_t>* breaks) {
  Writer meta, deps;
  detail::OpColumnWriter ops;
  // The block's own actor table, and where each dependency is: a change of
  // this block, or one of an earlier block named in the frame.
  std::vector<ActorId> actors;
  std::unordered_map<ActorId, std::uint32_t, ActorHash> actor_at;
  std::unordered_map<ChangeHash, std::uint64_t, HashHash> here, ext_at;
  std::size_t indexed = 0;  // the changes `here` holds so far
  const auto block_actor = [&](const ActorId& a) {
    auto [it, fresh] = actor_at.try_emplace(a, static_cast<std::uint32_t>(actors.size()));
    if (fresh) actors.push_back(a);
    return it->second;
  };
  std::vector<bool> authored;
  frame.ext.clear();
  frame.bases.clear();
  std::uint64_t max_end = 1;
  std::int64_t last_time = 0;
  // The change's actor table: in the block, and in the state (kNoActor when
  // the state does not know the actor).
  constexpr std::uint32_t kNoActor = ~std::uint32_t{0};
  std::vector<ActorId> local;
  std::vector<std::uint32_t> in_block, in_state;
  std::span<const std::uint8_t> last_table;
  const Document::Impl* s = state.get();
  const auto state_id = [&](OpId id, OpId& out) {
    if (id.counter() == 0) return out = id, true;
    const std::uint32_t a = in_state[id.actor_index()];
    out = OpId(id.counter(), a);
    return a != kNoActor;
  };
  std::optional<detail::HeldIndex> index;
  if (s) {
    std::uint64_t history_bytes = 0;
    for (const auto& c : changes) history_bytes += c.size();
    index.emplace(*s, history_bytes, state.runs());
  }
  const detail::HeldCheck held = [&](OpId obj, std::uint64_t counter, OpId ref, OpId right,
                                     std::u32string_view text) {
    OpId o, l, r;
    if (!s || in_state[0] == kNoActor || !state_id(obj, o) || !state_id(ref, l) ||
        !state_id(right, r))
      return detail::Held::No;
    // By its kind alone only when no later change can make an element that
    // goes on from it: a later state, which this block is read under too,
    // would otherwise take that one into the insert.
    return index->check(o, OpId(counter, in_state[0]), l, r, text);
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // The change's own encoding (change.cpp), whose ops go into the columns
    // without being built: recorded changes are canonical, as they were
    // decoded or encoded when recorded.
    Reader r(changes[i]);
    r.u8();
    // A change mostly names the same actors as the one before it: their
    // places are looked up again only when the table differs.
    const std::size_t n_actors = r.count(16);
    const auto table = r.take(16 * n_actors);
    assert(r.ok() && n_actors > 0);
    if (!std::ranges::equal(table, last_table)) {
      last_table = table;
      local.resize(n_actors);
      in_state.assign(n_actors, kNoActor);
      in_block.resize(n_actors);
      for (std::size_t a = 0; a < n_actors; ++a) {
        std::memcpy(local[a].data(), table.data() + 16 * a, 16);
        in_block[a] = block_actor(local[a]);
        if (!s) continue;
        if (auto it = s->actor_index.find(local[a]); it != s->actor_index.end())
          in_state[a] = it->second;
      }
    }
    const std::uint64_t seq = r.uvar(), start_op = r.uvar();
    const std::int64_t time = r.svar();
    const std::size_t n_deps = r.count(32);
    const auto dep_bytes = r.take(32 * n_deps);
    const std::size_t n_ops = r.count(2);
    assert(r.ok());
    const std::uint32_t author = in_block[0];
    if (authored.size() <= author) authored.resize(author + 1, false);
    if (!authored[author] && seq > 1) frame.bases.emplace_back(author, seq - 1);
    authored[author] = true;
    meta.uvar(author);
    meta.svar(static_cast<std::int64_t>(start_op - max_end));
    meta.svar(time - last_time);
    meta.uvar(n_ops);
    meta.uvar(n_actors - 1);
    for (std::size_t a = 1; a < n_actors; ++a) meta.uvar(in_block[a]);
    last_time = time;
    if (i > 0 && n_deps == 1 && std::ranges::equal(dep_bytes, hashes[i - 1])) {
      deps.uvar(0);
    } else {
      deps.uvar(n_deps + 1);
      // The block's changes by hash, taken in only once a dependency other
      // than the change before needs them.
      for (; indexed < i; ++indexed) here.emplace(hashes[indexed], indexed);
      for (std::size_t k = 0; k < n_deps; ++k) {
        ChangeHash d;
        std::memcpy(d.data(), dep_bytes.data() + 32 * k, 32);
        if (auto it = here.find(d); it != here.end()) {
          deps.uvar(i - it->second);
          continue;
        }
        auto [e, fresh] = ext_at.try_emplace(d, frame.ext.size());
        if (fresh) frame.ext.push_back(d);
        deps.uvar(i + 1 + e->second);
      }
    }
    std::uint64_t counter = start_op;
    for (std::size_t k = 0; k < n_ops; ++k) {
      const std::uint64_t width = ops.put_encoded(r, counter, n_actors, held);
      assert(width != 0);
      counter += width;
    }
    max_end = std::max(max_end, counter);
  }
  Writer body;
  body.uvar(actors.size());
  for (auto& a : actors) body.raw(a.data(), a.size());
  body.uvar(changes.size());
  body.bytes(meta.buf());
  body.bytes(deps.buf());
  if (breaks) breaks->push_back(body.size());
  ops.write_to(body, breaks);
  frame.n_changes = changes.size();
  frame.body_size = body.size();
  return body.take();
}

namespace {
// A block of its own for each part at least this long: columns of ids,
// lengths and text each pack best with statistics of their own.
constexpr std::size_t kOwnBlockAtLeast = 8u << 10;
// Match finder tables: no more slots than the body has bytes (a table is
// fresh memory to fault in and clear on every save), and never beyond 2^19
// (2 MiB), past which nearly every probe misses the cache; each costs under
// a tenth of a percent of size.
constexpr int kLeastHashLog = 10, kMostHashLog = 19;
// The history's columns hold numbers of a byte or two: a match shorter than
// six bytes costs about what its literals do, and looking for them costs
// time, so taking only longer ones packs it within half a percent of level
// 9 at level 7, in two thirds of the time. The state's text needs the
// shorter ones; for it, looking one position ahead rather than two, but
// further back at each, packs within a few tenths of a percent (smaller on
// source code) in nine tenths of the time.
constexpr int kStateLevel = 9, kStateSearchLog = 5, kHistoryLevel = 7, kHistoryMinMatch = 6;
}  // namespace

detail::Compressor::Compressor() : ctx_(ZSTD_createCCtx(), ZSTD_freeCCtx) {}

std::vector<std::uint8_t> detail::Compressor::compress(const std::vector<std::uint8_t>& body,
                                                       const std::vector<std::size_t>& breaks,
                                                       BodyKind kind) {
  // Empty: it failed (a zstd frame, even of nothing, has a header).
  ZSTD_CCtx* ctx = ctx_.get();
  if (!ctx || fail_packing) return {};
  ZSTD_CCtx_reset(ctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel,
                         kind == BodyKind::State ? kStateLevel : kHistoryLevel);
  // The checksum makes damage an error rather than a different document.
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(
      ctx, ZSTD_c_hashLog,
      std::clamp(static_cast<int>(std::bit_width(body.size())) - 1, kLeastHashLog, kMostHashLog));
  if (kind == BodyKind::History) {
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_minMatch, kHistoryMinMatch);
  } else {
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_strategy, ZSTD_lazy);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_searchLog, kStateSearchLog);
  }
  ZSTD_CCtx_setPledgedSrcSize(ctx, body.size());
  // Every flush may end a block early: room for its header beyond the bound.
  std::vector<std::uint8_t> packed(ZSTD_compressBound(body.size()) + 8 * breaks.size() + 64);
  ZSTD_outBuffer out{packed.data(), packed.size(), 0};
  std::size_t at = 0;
  const auto feed = [&](std::size_t to, ZSTD_EndDirective how) {
    ZSTD_inBuffer in{body.data() + at, to - at, 0};
    for (;;) {
      const std::size_t left = ZSTD_compressStream2(ctx, &out, &in, how);
      if (ZSTD_isError(left) || (left != 0 && out.pos == out.size)) return false;
      if (left == 0 && in.pos == in.size) break;
    }
    at = to;
    return true;
  };
  bool ok = true;
  for (std::size_t b : breaks)
    if (ok && b > at && b - at >= kOwnBlockAtLeast && body.size() - b >= kOwnBlockAtLeast)
      ok = feed(b, ZSTD_e_flush);
  ok = ok && feed(body.size(), ZSTD_e_end);
  packed.resize(ok ? out.pos : 0);
  return packed;
}

namespace detail {
// Inflates into exactly `size` bytes; refuses anything that decodes to more or
// less, without ever allocating more than the header announced. Histories
// are xz or zstd, which their first bytes tell apart.
bool unpack(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out,
            std::uint64_t size) {
  constexpr std::uint8_t kZstdMagic[4] = {0x28, 0xb5, 0x2f, 0xfd};
  if (packed.size() >= 4 && std::memcmp(packed.data(), kZstdMagic, 4) == 0)
    return unpack_fast(packed, out, size);
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, 1ull << 28, 0) != LZMA_OK) return false;
  out.resize(std::min<std::uint64_t>(size, 1u << 20));
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    if (strm.avail_out == 0) {
      if (out.size() >= size) {
        // Full: only the end of the stream may follow.
        std::uint8_t extra;
        strm.next_out = &extra;
        strm.avail_out = 1;
        ret = lzma_code(&strm, LZMA_FINISH);
        if (strm.avail_out == 0) ret = LZMA_DATA_ERROR;
        break;
      }
      const std::size_t done = out.size();
      out.resize(std::min<std::uint64_t>(size, done * 2));
      strm.next_out = out.data() + done;
      strm.avail_out = out.size() - done;
    }
    ret = lzma_code(&strm, LZMA_FINISH);
  }
  const std::uint64_t produced = strm.total_out;
  lzma_end(&strm);
  return ret == LZMA_STREAM_END && produced == size;
}

// unpack() for zstd: as strict, and the window a frame may ask for is bounded.
bool unpack_fast(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out,
                 std::uint64_t size) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx || ZSTD_isError(ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, 24)))
    return false;
  // Room for the stated size when the packed bytes could plausibly hold it
  // (a hostile size cannot make us reserve more than a few times what is
  // there), else grown as the output really comes.
  out.resize(std::min<std::uint64_t>(size, std::max<std::uint64_t>(1u << 20, packed.size() * 16)));
  ZSTD_inBuffer in{packed.data(), packed.size(), 0};
  std::size_t done = 0;
  for (;;) {
    ZSTD_outBuffer o{out.data(), out.size(), done};
    const std::size_t ret = ZSTD_decompressStream(ctx.get(), &o, &in);
    done = o.pos;
    if (ZSTD_isError(ret)) return false;
    if (ret == 0) break;  // the frame is complete
    if (done < out.size()) {
      if (in.pos == in.size) return false;  // truncated
      continue;
    }
    if (out.size() >= size) {
      // Full: only the end of the frame may follow.
      std::uint8_t extra;
      ZSTD_outBuffer x{&extra, 1, 0};
      const std::size_t end = ZSTD_decompressStream(ctx.get(), &x, &in);
      if (ZSTD_isError(end) || end != 0 || x.pos != 0) return false;
      break;
    }
    out.resize(std::min<std::uint64_t>(size, out.size() * 2));
  }
  return done == size && in.pos == in.size;
}
}  // namespace detail

namespace {
base::Error corrupt(const char* what) {
  return base::make_error(std::string("saved document is corrupt (") + what + ")");
}

base::Error too_large(std::uint64_t size, std::uint64_t most) {
  return base::make_error("saved document would unpack to " + std::to_string(size) +
                          " bytes, more than the " + std::to_string(most) + " allowed here");
}

// Fills in a text insert of change `c` that the history names by its width
// alone, from the state; false when the state does not hold it.
bool take_held(detail::HeldState& held, const Change& c, std::uint64_t counter, std::uint64_t width,
               detail::Op& op) {
  const Document::Impl* s = held.get();
  if (!s) return false;
  const auto in_state = [&](const ActorId& a, std::uint64_t ctr, OpId& out) {
    auto it = s->actor_index.find(a);
    if (it == s->actor_index.end()) return false;
    out = OpId(ctr, it->second);
    return true;
  };
  // Origins name actors of the change's own table.
  const auto in_change = [&](OpId id, OpId& out) {
    if (id.counter() == 0) return out = id, true;
    auto it = std::find(c.actors.begin(), c.actors.end(), s->actors[id.actor_index()]);
    if (it == c.actors.end()) return false;
    out = OpId(id.counter(), static_cast<std::uint32_t>(it - c.actors.begin()));
    return true;
  };
  OpId obj, first, left, right;
  return in_state(c.actors.at(op.obj.actor_index()), op.obj.counter(), obj) &&
         in_state(c.actors[0], counter, first) &&
         insert_from_state(*s, obj, first, width, left, right, op.text) &&
         in_change(left, op.ref) && in_change(right, op.right);
}

}  // namespace

const Document::Impl* detail::HeldState::get() {
  if (live_) return live_;
  if (present_ && !loaded_) {
    present_ = false;
    auto unpacked = std::make_shared<std::vector<std::uint8_t>>();
    if (packed_ && !unpack_fast(bytes_, *unpacked, size_)) return nullptr;
    auto impl = std::make_unique<Document::Impl>(ActorId{});
    auto lazy = std::make_unique<LazyHistory>();
    // Loaded as a lazy document is, which knows where each author's ops end.
    if (!load_state(*impl, packed_ ? std::span<const std::uint8_t>(*unpacked) : bytes_, *lazy,
                    packed_ ? unpacked : nullptr)
             .ok())
      return nullptr;
    impl->lazy = std::move(lazy);
    loaded_ = std::move(impl);
  }
  return loaded_.get();
}

// Decodes a block body. Its dependencies name changes of the block by how far
// back they are, and beyond that the frame's changes of earlier blocks; each
// author's changes are numbered on from those the frame says it made before.
base::Status detail::decode_history(std::span<const std::uint8_t> body, const HistoryBlock& frame,
                                    HeldState& state, const TakeChange& take) {
  Reader r(body);
  std::vector<ActorId> actors(r.count(16));
  for (auto& a : actors)
    if (a = r.array<16>(); !r.ok()) break;
  const std::size_t n = r.count(0);
  Reader meta(r.bytes()), deps(r.bytes());
  if (n > meta.remaining() / kMinChangeMeta || n > deps.remaining()) return corrupt("change count");
  if (frame.n_changes != kAnyCount && n != frame.n_changes) return corrupt("block change count");
  detail::OpColumnReader ops;
  if (!ops.read_from(r) || !r.ok()) return corrupt("streams");

  std::vector<ChangeHash> hashes;
  hashes.reserve(n);
  std::vector<std::uint64_t> seqs(actors.size(), 0);
  for (auto [a, before] : frame.bases) {
    if (a >= actors.size() || seqs[a] != 0 || before == 0 || before >= detail::kCounterLimit)
      return corrupt("block actor counts");
    seqs[a] = before;
  }
  const std::uint64_t n_ext = frame.ext.size();
  std::uint64_t max_end = 1;
  std::int64_t last_time = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Change c;
    const std::uint64_t author = meta.uvar();
    if (author >= actors.size()) return corrupt("author");
    c.actors.push_back(actors[author]);
    c.seq = ++seqs[author];
    c.start_op = max_end + static_cast<std::uint64_t>(meta.svar());
    c.time = last_time + meta.svar();
    last_time = c.time;
    const std::size_t n_ops = meta.count(0);
    const std::size_t extra = meta.count();
    for (std::size_t a = 0; a < extra; ++a) {
      const std::uint64_t idx = meta.uvar();
      if (idx >= actors.size()) return corrupt("actor table");
      c.actors.push_back(actors[idx]);
    }
    const std::uint64_t dep_code = deps.uvar();
    if (dep_code == 0) {
      if (i == 0) return corrupt("dependencies");
      c.deps.push_back(hashes[i - 1]);
    } else {
      for (std::uint64_t d = 1; d < dep_code; ++d) {
        const std::uint64_t back = deps.uvar();
        if (back == 0 || back > i + n_ext) return corrupt("dependencies");
        c.deps.push_back(back <= i ? hashes[i - back] : frame.ext[back - i - 1]);
      }
      std::sort(c.deps.begin(), c.deps.end());
      if (std::adjacent_find(c.deps.begin(), c.deps.end()) != c.deps.end())
        return corrupt("dependencies");
    }
    if (c.start_op == 0 || c.start_op >= detail::kCounterLimit) return corrupt("op counter");
    // Each op takes at least its kind byte: no more ops than those remain.
    if (!meta.ok() || !deps.ok() || n_ops > ops.ops_left()) return corrupt("change header");
    // Grown op by op: memory follows what the input really holds.
    std::uint64_t counter = c.start_op;
    for (std::size_t k = 0; k < n_ops; ++k) {
      detail::Op op;
      std::uint64_t width = 0;
      if (!ops.get(op, counter, c.actors.size(), width)) return corrupt("operation");
      if (width != 0 &&
          ((width != detail::kWholeInsert && !detail::counters_fit(counter, width)) ||
           !take_held(state, c, counter, width, op) || !detail::counters_fit(counter, op.width())))
        return corrupt("its history does not match its state");
      counter += op.width();
      c.ops.push_back(std::move(op));
    }
    max_end = std::max(max_end, counter);
    if (n_ops == 0 || !detail::counters_fit(c.start_op, counter - c.start_op))
      return corrupt("operations");
    auto encoded = detail::encode_change(c);
    hashes.push_back(detail::hash_bytes(encoded));
    VESK_TRY_STATUS(take(std::move(c), std::move(encoded), hashes.back()));
  }
  return {};
}

namespace {
// Records the changes of a block body in `impl`: applied to the state (a
// version 1 document, or one merged into a document that has a state
// already), or only recorded when the state is there already (`state_loaded`).
// `state`: the saved state beside the history.
base::Status read_history(Document::Impl& impl, std::span<const std::uint8_t> body,
                          const detail::HistoryBlock& frame, bool state_loaded,
                          detail::HeldState& state) {
  if (frame.n_changes != detail::kAnyCount) {
    impl.changes.reserve(impl.changes.size() + frame.n_changes);
    impl.by_hash.reserve(impl.by_hash.size() + frame.n_changes);
  }
  return detail::decode_history(
      body, frame, state,
      [&](Change&& c, std::vector<std::uint8_t>&& encoded, const ChangeHash& hash) -> base::Status {
        if (state_loaded) {
          // What applying would check of the history itself; the ops are in
          // the state already.
          if (impl.by_hash.contains(hash)) return corrupt("a change twice");
          for (const auto& d : c.deps)
            if (!impl.by_hash.contains(d)) return corrupt("a dependency of an earlier block");
          const std::uint32_t who = impl.intern(c.actors[0]);
          if (c.seq != impl.actor_changes[who].size() + 1 || c.start_op < impl.last_end_op(who))
            return corrupt("a change out of order");
          impl.record_change(who, c, std::move(encoded), hash);
          return {};
        }
        auto applied = impl.apply_change(std::move(c), std::move(encoded), false, &hash);
        if (!applied.ok())
          return base::make_error("saved document holds a bad change: " + applied.error());
        return {};
      });
}

// The packed history of versions 1 and 2: uvar length, then xz or zstd.
base::Status unpack_history(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& body,
                            std::uint64_t max_body = kMaxBody) {
  Reader in(packed);
  const std::uint64_t len = in.uvar();
  if (!in.ok() || len > kMaxBody) return base::make_error("saved document header is corrupt");
  if (len > max_body) return too_large(len, max_body);
  if (!detail::unpack(in.take(in.remaining()), body, len))
    return base::make_error("saved document is corrupt (cannot decompress)");
  return {};
}

bool fresh(const Document::Impl& impl) {
  return impl.changes.empty() && !impl.lazy && !impl.has_objects() &&
         impl.objects.begin()->second.map.empty() && impl.pending.empty();
}

// Reads every block of a packed history into `impl` (see read_history),
// taking held inserts from `state`, the state saved beside the blocks.
base::Status read_blocks(Document::Impl& impl, const detail::PackedHistory& history,
                         bool state_loaded, detail::HeldState& state) {
  std::vector<std::uint8_t> body;
  for (const auto& block : history.blocks) {
    if (!detail::unpack(block.packed, body, block.body_size))
      return base::make_error("saved document is corrupt (cannot decompress)");
    VESK_TRY_STATUS(read_history(impl, body, block, state_loaded, state));
  }
  return {};
}
}  // namespace

bool Document::Impl::ensure_history() {
  if (!lazy) return true;
  auto l = std::move(lazy);
  const bool was_replaying = replaying;
  const auto heads_now = heads;
  const auto max_op_now = max_op;
  const auto revision_now = revision;
  replaying = true;
  heads.clear();
  std::string why;
  detail::HeldState state(l->state, l->state_len);
  if (auto st = read_blocks(*this, *l->blocks, true, state); !st.ok()) {
    why = st.error();
  } else {
    // The history must end where the state says it does.
    std::vector<std::uint64_t> later_by(actors.size(), 0);
    for (auto& x : l->later) ++later_by[x.actor];
    bool same = changes.size() == l->n_changes && heads == l->saved_heads;
    for (std::size_t a = 0; same && a < actors.size(); ++a)
      same = actor_changes[a].size() + later_by[a] == (a < l->counts.size() ? l->counts[a] : 0);
    for (auto& h : l->saved_heads) same = same && changes[by_hash.at(h)].max_seen == l->known.at(h);
    if (!same) why = "saved document is corrupt (its history does not match its state)";
  }
  if (!why.empty()) {
    changes.clear();
    by_hash.clear();
    for (auto& v : actor_changes) v.clear();
    head_indices.clear();
    heads = heads_now;
    max_op = max_op_now;
    revision = revision_now;
    replaying = was_replaying;
    history_error = why;
    lazy = std::move(l);
    return false;
  }
  for (auto& x : l->later) record(std::move(x));
  restore_tombstone_chars(*this);
  max_op = max_op_now;
  revision = revision_now;
  replaying = was_replaying;
  return true;
}

// Loads a saved document into `impl`. Into a fresh document a version 2 or 3
// snapshot brings its state and leaves the history packed; anything else is
// replayed change by change (changes it already has are skipped). Refuses the
// whole snapshot when any part is malformed, or when its state and history
// would unpack to more than `max_body` bytes.
base::Status load_snapshot(Document::Impl& impl, std::span<const std::uint8_t> bytes,
                           std::uint64_t max_body,
                           std::shared_ptr<const std::vector<std::uint8_t>> owner) {
  Reader in(bytes);
  auto magic = in.take(8);
  if (!in.ok() || std::memcmp(magic.data(), kSnapMagic, 8) != 0)
    return base::make_error("not a saved document (wrong magic bytes)");
  const std::uint32_t version = in.u32le();
  if (!in.ok()) return base::make_error("saved document is truncated in its header");
  if (version != kSnapVersion && version != kStateVersion && version != kHistoryOnlyVersion)
    return base::make_error("saved document has format version " + std::to_string(version));
  if (version == kHistoryOnlyVersion) {
    std::vector<std::uint8_t> body;
    VESK_TRY_STATUS(unpack_history(bytes.subspan(in.pos()), body, max_body));
    detail::HistoryBlock whole;
    whole.n_changes = detail::kAnyCount;
    detail::HeldState none;
    return read_history(impl, body, whole, false, none);
  }
  const std::uint64_t state_len = in.uvar();
  auto packed_state = in.bytes();
  if (!in.ok() || state_len > kMaxBody) return corrupt("header");
  if (state_len > max_body) return too_large(state_len, max_body);
  auto saved = owner && owner->data() == bytes.data() && owner->size() == bytes.size()
                   ? std::move(owner)
                   : std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  const auto rest = std::span<const std::uint8_t>(*saved).subspan(in.pos());
  auto history = std::make_shared<detail::PackedHistory>();
  if (version == kSnapVersion) {
    // The history stays packed for now, but its unpacked size counts too.
    VESK_TRY_STATUS(detail::read_block_frames(rest, saved, state_len, max_body, *history));
  } else {
    // One history for the whole document, behind one checksum.
    Reader v2(rest);
    const std::uint32_t crc = v2.u32le();
    if (!v2.ok() || detail::crc32(rest.subspan(4)) != crc) return corrupt("history checksum");
    const std::uint64_t history_len = v2.uvar();
    if (!v2.ok() || history_len > kMaxBody) return corrupt("header");
    if (history_len > max_body - state_len) return too_large(state_len + history_len, max_body);
    detail::HistoryBlock whole;
    whole.n_changes = detail::kAnyCount;
    whole.body_size = history_len;
    whole.owner = saved;
    whole.packed = rest.subspan(v2.pos());
    // It may name inserts as far as their elements went when it was written:
    // only its own state says how far that was.
    whole.own_state = std::span<const std::uint8_t>(*saved).subspan(
        static_cast<std::size_t>(packed_state.data() - bytes.data()), packed_state.size());
    whole.own_state_len = state_len;
    history->blocks.push_back(std::move(whole));
  }
  if (fresh(impl)) {
    auto state = std::make_shared<std::vector<std::uint8_t>>();
    if (!detail::unpack_fast(packed_state, *state, state_len)) return corrupt("cannot decompress");
    auto lazy = std::make_unique<detail::LazyHistory>();
    VESK_TRY_STATUS(load_state(impl, *state, *lazy, state));
    // Whether the history holds what the state counts is checked when it is
    // read (ensure_history).
    if (version == kStateVersion) {
      history->blocks[0].n_changes = lazy->n_changes;
      history->n_changes = lazy->n_changes;
      if (lazy->n_changes == 0) history->blocks.clear();
    }
    lazy->state = std::span<const std::uint8_t>(*saved).subspan(
        static_cast<std::size_t>(packed_state.data() - bytes.data()), packed_state.size());
    lazy->state_len = state_len;
    lazy->saved = std::move(saved);
    lazy->blocks = history;
    impl.lazy = std::move(lazy);
    impl.packed = std::move(history);
    return {};
  }
  detail::HeldState state(packed_state, state_len);
  return read_blocks(impl, *history, false, state);
}

}  // namespace crdt
