// The compact whole-document form (Document::save / load, and the snapshot
// record of the file):
//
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
// state when the history is read, so the text is stored once. Fields that
// repeat from change to change (author, ops counter, time, "depends on the
// previous change") are deltas in streams of their own, which the compressor
// then squeezes.

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "bytes.hpp"
#include "doc_impl.hpp"
#include "op_columns.hpp"

namespace crdt {

using detail::Change;
using detail::OpId;
using detail::Reader;
using detail::Writer;

namespace {
constexpr char kSnapMagic[8] = {'V', 'E', 'S', 'K', 'S', 'N', 'A', 'P'};
constexpr std::uint32_t kHistoryOnlyVersion = 1;
constexpr std::uint32_t kSnapVersion = 2;
constexpr std::uint64_t kMaxBody = detail::kMaxSnapshotBody;
// The fewest bytes one change takes in the meta stream: author, op counter,
// time, op count, actor count.
constexpr std::size_t kMinChangeMeta = 5;
}  // namespace

std::vector<std::uint8_t> Document::Impl::history_body(std::vector<std::size_t>* breaks) const {
  Writer meta, deps;
  detail::OpColumnWriter ops;
  std::uint64_t max_end = 1;
  std::int64_t last_time = 0;
  std::vector<std::uint32_t> local;  // the change's actor indices -> the document's
  std::uint32_t author = 0;
  const auto doc_id = [&](OpId id) {
    return id.counter() == 0 ? id : OpId(id.counter(), local[id.actor_index()]);
  };
  std::u32string from_state;
  const detail::HeldCheck held = [&](OpId obj, std::uint64_t counter, OpId ref, OpId right,
                                     std::u32string_view text) {
    OpId left, r;
    if (!insert_from_state(*this, doc_id(obj), OpId(counter, author), text.size(), left, r,
                           from_state) ||
        left != doc_id(ref) || r != doc_id(right) || from_state != text)
      return detail::Held::No;
    // Whether the next element goes on from this insert's last.
    const OpId last(counter + text.size() - 1, author);
    const bool goes_on = insert_from_state(*this, doc_id(obj), OpId(counter + text.size(), author),
                                           1, left, r, from_state) &&
                         left == last && r == doc_id(right);
    return goes_on ? detail::Held::ByWidth : detail::Held::Whole;
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& rec = changes[i];
    author = rec.actor;
    // The change's own encoding (change.cpp), whose ops go into the columns
    // without being built: recorded changes are canonical, as they were
    // decoded or encoded when recorded.
    Reader r(rec.bytes);
    r.u8();
    local.resize(r.count(16));
    for (auto& l : local) {
      ActorId a;
      auto s = r.take(16);
      if (!r.ok()) break;
      std::memcpy(a.data(), s.data(), 16);
      l = actor_index.at(a);
    }
    r.uvar(), r.uvar(), r.svar();  // seq, first op, time: as recorded
    r.take(32 * r.count(32));      // dependencies: as recorded
    const std::size_t n_ops = r.count(2);
    meta.uvar(rec.actor);
    meta.svar(static_cast<std::int64_t>(rec.start_op - max_end));
    meta.svar(rec.time - last_time);
    meta.uvar(n_ops);
    meta.uvar(local.size() - 1);
    for (std::size_t a = 1; a < local.size(); ++a) meta.uvar(local[a]);
    max_end = std::max(max_end, rec.end_op);
    last_time = rec.time;
    if (i > 0 && rec.deps.size() == 1 && rec.deps[0] == i - 1) {
      deps.uvar(0);
    } else {
      deps.uvar(rec.deps.size() + 1);
      for (auto d : rec.deps) deps.uvar(i - d);
    }
    std::uint64_t counter = rec.start_op;
    for (std::size_t k = 0; k < n_ops; ++k) {
      const std::uint64_t width = ops.put_encoded(r, counter, local.size(), held);
      assert(width != 0);
      counter += width;
    }
  }
  Writer body;
  body.uvar(actors.size());
  for (auto& a : actors) body.raw(a.data(), a.size());
  body.uvar(changes.size());
  body.bytes(meta.buf());
  body.bytes(deps.buf());
  if (breaks) breaks->push_back(body.size());
  ops.write_to(body, breaks);

  return body.take();
}

detail::SnapshotParts Document::Impl::snapshot_parts() const {
  detail::SnapshotParts parts;
  parts.state = state_body(&parts.state_breaks);
  parts.history = history_body(&parts.history_breaks);
  return parts;
}

namespace {
// A block of its own for each part at least this long: columns of ids,
// lengths and text each pack best with statistics of their own.
constexpr std::size_t kOwnBlockAtLeast = 8u << 10;

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& body,
                                   const std::vector<std::size_t>& breaks) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // The checksum makes damage an error rather than a different document.
  ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, 9);
  ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setPledgedSrcSize(ctx.get(), body.size());
  // Every flush may end a block early: room for its header beyond the bound.
  std::vector<std::uint8_t> packed(ZSTD_compressBound(body.size()) + 8 * breaks.size() + 64);
  ZSTD_outBuffer out{packed.data(), packed.size(), 0};
  std::size_t at = 0;
  const auto feed = [&](std::size_t to, ZSTD_EndDirective how) {
    ZSTD_inBuffer in{body.data() + at, to - at, 0};
    for (;;) {
      const std::size_t left = ZSTD_compressStream2(ctx.get(), &out, &in, how);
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
}  // namespace

std::vector<std::uint8_t> detail::pack_snapshot(const SnapshotParts& parts) {
  Writer out;
  out.raw(kSnapMagic, sizeof kSnapMagic);
  out.u32le(kSnapVersion);
  out.uvar(parts.state.size());
  out.bytes(compress(parts.state, parts.state_breaks));
  Writer history;
  history.uvar(parts.history.size());
  auto packed = compress(parts.history, parts.history_breaks);
  history.raw(packed.data(), packed.size());
  // The history is unpacked only when needed: damage to it is found at once
  // by its checksum rather than later.
  out.u32le(detail::crc32(history.buf()));
  out.raw(history.buf().data(), history.size());
  return out.take();
}

std::vector<std::uint8_t> Document::Impl::save() {
  // Nothing new since loading: the loaded form is still exact.
  if (lazy && lazy->later.empty()) return lazy->saved;
  // A history that cannot be read leaves nothing better than what was loaded.
  if (!ensure_history()) return lazy->saved;
  return detail::pack_snapshot(snapshot_parts());
}

namespace {
bool unpack_fast(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out,
                 std::uint64_t size);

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
  out.resize(std::min<std::uint64_t>(size, 1u << 20));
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
}  // namespace

namespace {
base::Error corrupt(const char* what) {
  return base::make_error(std::string("saved document is corrupt (") + what + ")");
}

base::Error too_large(std::uint64_t size, std::uint64_t most) {
  return base::make_error("saved document would unpack to " + std::to_string(size) +
                          " bytes, more than the " + std::to_string(most) + " allowed here");
}

// The saved state that the history beside it takes held inserts from,
// unpacked and loaded the first time one needs it.
class HeldState {
 public:
  HeldState() = default;  // none: a history alone holds everything
  HeldState(std::span<const std::uint8_t> packed, std::uint64_t size)
      : packed_(packed), size_(size), present_(true) {}
  const Document::Impl* get() {
    if (present_ && !impl_) {
      present_ = false;
      std::vector<std::uint8_t> body;
      detail::LazyHistory unused;
      auto impl = std::make_unique<Document::Impl>(ActorId{});
      if (unpack_fast(packed_, body, size_) && load_state(*impl, body, unused).ok())
        impl_ = std::move(impl);
    }
    return impl_.get();
  }

 private:
  std::span<const std::uint8_t> packed_;
  std::uint64_t size_ = 0;
  bool present_ = false;
  std::unique_ptr<Document::Impl> impl_;
};

// Fills in a text insert of change `c` that the history names by its width
// alone, from the state; false when the state does not hold it.
bool take_held(HeldState& held, const Change& c, std::uint64_t counter, std::uint64_t width,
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

// Decodes a history body and records its changes in `impl`: applied to the
// state (a version 1 document, or one merged into a document that has a state
// already), or only recorded when the state is there already (`state_loaded`).
// `held`: the saved state beside the history.
base::Status read_history(Document::Impl& impl, std::span<const std::uint8_t> body,
                          bool state_loaded, HeldState& held) {
  Reader r(body);
  std::vector<ActorId> actors(r.count(16));
  for (auto& a : actors) {
    auto s = r.take(16);
    if (!r.ok()) break;
    std::memcpy(a.data(), s.data(), 16);
  }
  const std::size_t n = r.count(0);
  Reader meta(r.bytes()), deps(r.bytes());
  if (n > meta.remaining() / kMinChangeMeta || n > deps.remaining()) return corrupt("change count");
  detail::OpColumnReader ops;
  if (!ops.read_from(r) || !r.ok()) return corrupt("streams");

  std::vector<ChangeHash> hashes;
  hashes.reserve(n);
  impl.changes.reserve(impl.changes.size() + n);
  impl.by_hash.reserve(impl.by_hash.size() + n);
  std::vector<std::uint64_t> seqs(actors.size(), 0);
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
        if (back == 0 || back > i) return corrupt("dependencies");
        c.deps.push_back(hashes[i - back]);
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
           !take_held(held, c, counter, width, op) || !detail::counters_fit(counter, op.width())))
        return corrupt("its history does not match its state");
      counter += op.width();
      c.ops.push_back(std::move(op));
    }
    max_end = std::max(max_end, counter);
    if (n_ops == 0 || !detail::counters_fit(c.start_op, counter - c.start_op))
      return corrupt("operations");
    auto encoded = detail::encode_change(c);
    hashes.push_back(detail::hash_bytes(encoded));
    if (state_loaded) {
      // What applying would check of the history itself; the ops are in the
      // state already.
      if (impl.by_hash.contains(hashes.back())) return corrupt("a change twice");
      const std::uint32_t who = impl.intern(c.actors[0]);
      if (c.seq != impl.actor_changes[who].size() + 1 || c.start_op < impl.last_end_op(who))
        return corrupt("a change out of order");
      impl.record_change(who, c, std::move(encoded), hashes.back());
      continue;
    }
    auto applied = impl.apply_change(std::move(c), std::move(encoded), false, &hashes.back());
    if (!applied.ok())
      return base::make_error("saved document holds a bad change: " + applied.error());
  }
  return {};
}

// The packed history: uvar length, then xz.
base::Status unpack_history(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& body,
                            std::uint64_t max_body = kMaxBody) {
  Reader in(packed);
  const std::uint64_t len = in.uvar();
  if (!in.ok() || len > kMaxBody) return base::make_error("saved document header is corrupt");
  if (len > max_body) return too_large(len, max_body);
  if (!unpack(in.take(in.remaining()), body, len))
    return base::make_error("saved document is corrupt (cannot decompress)");
  return {};
}

bool fresh(const Document::Impl& impl) {
  return impl.changes.empty() && !impl.lazy && impl.objects.size() == 1 &&
         impl.objects.begin()->second.map.empty() && impl.pending.empty();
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
  std::vector<std::uint8_t> body;
  base::Status st = unpack_history(l->packed(), body);
  if (!st.ok()) {
    why = st.error();
  } else if (HeldState held({l->saved.data() + l->state_at, l->state_packed}, l->state_len);
             !(st = read_history(*this, body, true, held)).ok()) {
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

// Loads a saved document into `impl`. Into a fresh document a version 2
// snapshot brings its state and leaves the history packed; anything else is
// replayed change by change (changes it already has are skipped). Refuses the
// whole snapshot when any part is malformed, or when its state and history
// would unpack to more than `max_body` bytes.
base::Status load_snapshot(Document::Impl& impl, std::span<const std::uint8_t> bytes,
                           std::uint64_t max_body) {
  Reader in(bytes);
  auto magic = in.take(8);
  if (!in.ok() || std::memcmp(magic.data(), kSnapMagic, 8) != 0)
    return base::make_error("not a saved document (wrong magic bytes)");
  const std::uint32_t version = in.u32le();
  if (!in.ok()) return base::make_error("saved document is truncated in its header");
  if (version != kSnapVersion && version != kHistoryOnlyVersion)
    return base::make_error("saved document has format version " + std::to_string(version));
  std::uint64_t state_len = 0;
  std::span<const std::uint8_t> packed_state;
  if (version == kSnapVersion) {
    state_len = in.uvar();
    packed_state = in.bytes();
    const std::uint32_t crc = in.u32le();
    if (!in.ok() || state_len > kMaxBody) return corrupt("header");
    if (detail::crc32(bytes.subspan(in.pos())) != crc) return corrupt("history checksum");
    // The history stays packed for now, but its unpacked size counts too.
    Reader peek(bytes.subspan(in.pos()));
    const std::uint64_t history_len = peek.uvar();
    if (!peek.ok() || history_len > kMaxBody) return corrupt("header");
    if (state_len + history_len > max_body) return too_large(state_len + history_len, max_body);
    if (fresh(impl)) {
      std::vector<std::uint8_t> state;
      if (!unpack_fast(packed_state, state, state_len)) return corrupt("cannot decompress");
      auto lazy = std::make_unique<detail::LazyHistory>();
      VESK_TRY_STATUS(load_state(impl, state, *lazy));
      lazy->saved.assign(bytes.begin(), bytes.end());
      lazy->history_at = in.pos();
      lazy->state_at = static_cast<std::size_t>(packed_state.data() - bytes.data());
      lazy->state_packed = packed_state.size();
      lazy->state_len = state_len;
      impl.lazy = std::move(lazy);
      return {};
    }
  }
  std::vector<std::uint8_t> body;
  VESK_TRY_STATUS(unpack_history(bytes.subspan(in.pos()), body, max_body));
  HeldState held = version == kSnapVersion ? HeldState(packed_state, state_len) : HeldState();
  return read_history(impl, body, false, held);
}

}  // namespace crdt
