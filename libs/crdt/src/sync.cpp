// The sync protocol. Each message carries the sender's heads, how many
// changes of each actor it has (its version vector: changes of one actor are
// sequential and applied in order, so the count says exactly which it has),
// and the changes it believes the receiver lacks:
//
//   u8 'S' | u8 version | u8 flags |
//   unless flags & kHeadsAreLast: uvar n_heads, 32 bytes each |
//   uvar n_actors, (16 bytes actor, uvar count) each |
//   uvar n_changes, (uvar length, change bytes) each |
//   if flags & kBundle: uvar length, the saved-document form
//
// What keeps a live message near the size of its change: the version vector
// holds only the counts that changed since the last message to this peer and
// that its changes do not show (the receiver keeps the greatest count it
// heard, and a change's sequence number is a count), a change's hash is
// computed from its bytes rather than sent, and heads that are just the last
// change sent are a flag. A replica that lacks most of the history gets the
// whole of it as one bundle in the compressed columnar form of a saved
// document.
//
// The first message goes out without changes; the answer carries everything
// the other side lacks, so two replicas meet in one round trip plus an ack.
// Changes whose dependencies have not arrived yet wait inside the document.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_set>

#include "bytes.hpp"
#include "doc_impl.hpp"

namespace crdt {

using VersionVector = std::unordered_map<ActorId, std::uint64_t, detail::ActorHash>;

struct SyncState::Impl {
  bool heard = false;
  std::vector<ChangeHash> their_heads;
  VersionVector their_have;
  std::unordered_set<ChangeHash, detail::HashHash> sent;  // since the last reset
  bool sent_any = false;
  std::vector<ChangeHash> last_sent_heads;
  VersionVector told;  // the counts this peer heard from us since the last reset
};

SyncState::SyncState() : impl_(std::make_unique<Impl>()) {}
SyncState::~SyncState() = default;
SyncState::SyncState(SyncState&&) noexcept = default;
SyncState& SyncState::operator=(SyncState&&) noexcept = default;

void SyncState::reset_in_flight() {
  impl_->sent.clear();
  impl_->sent_any = false;
  impl_->last_sent_heads.clear();
  impl_->told.clear();
}

const std::vector<ChangeHash>& SyncState::their_heads() const {
  return impl_->their_heads;
}

namespace {
constexpr std::uint8_t kSyncTag = 'S';
constexpr std::uint8_t kSyncVersion = 2;
constexpr std::uint8_t kHeadsAreLast = 1;
constexpr std::uint8_t kBundle = 2;
// A replica that lacks at least this many changes, and at least half of all,
// gets them as one bundle.
constexpr std::size_t kBundleAtLeast = 32;
// Or, whatever their number, changes this large: a few big changes (a long
// session committed at once) pack as well as many small ones.
constexpr std::size_t kBundleBytes = 64u << 10;
// A received bundle may unpack to at most this many times its own size, or
// to kBundleFloor whatever its size: chat histories pack about 18 to 1, so
// real bundles stay far below, while a peer cannot make us inflate a small
// message into the loader's gigabytes.
constexpr std::uint64_t kBundleExpansion = 64;
constexpr std::uint64_t kBundleFloor = 16u << 20;

struct Message {
  std::vector<ChangeHash> heads;
  VersionVector have;
  std::vector<std::pair<detail::Change, std::vector<std::uint8_t>>> changes;
  std::span<const std::uint8_t> bundle;
};

std::optional<Message> decode_message(std::span<const std::uint8_t> bytes, std::string& why) {
  detail::Reader r(bytes);
  if (r.u8() != kSyncTag || r.u8() != kSyncVersion) {
    why = "not a sync message of a known version";
    return std::nullopt;
  }
  const std::uint8_t flags = r.u8();
  if (flags & ~(kHeadsAreLast | kBundle)) {
    why = "a sync message with unknown flags";
    return std::nullopt;
  }
  Message m;
  if (!(flags & kHeadsAreLast)) {
    m.heads.resize(r.count(32));
    for (auto& h : m.heads)
      if (h = r.array<32>(); !r.ok()) break;
  }
  const std::size_t n_actors = r.count(17);
  for (std::size_t i = 0; i < n_actors && r.ok(); ++i) {
    const ActorId a = r.array<16>();
    if (!r.ok()) break;
    m.have[a] = r.uvar();
  }
  const std::size_t n_changes = r.count(2);
  for (std::size_t i = 0; i < n_changes && r.ok(); ++i) {
    auto b = r.bytes();
    if (!r.ok()) break;
    auto c = detail::decode_change(b);
    if (!c) {
      why = "a change in the sync message is malformed";
      return std::nullopt;
    }
    m.changes.emplace_back(std::move(*c), std::vector<std::uint8_t>(b.begin(), b.end()));
  }
  if (flags & kHeadsAreLast) {
    if (m.changes.empty()) {
      why = "a sync message names its last change as its heads but has none";
      return std::nullopt;
    }
    m.heads.push_back(detail::hash_bytes(m.changes.back().second));
  }
  if (flags & kBundle) m.bundle = r.bytes();
  if (!r.ok() || !r.done()) {
    why = "malformed sync message";
    return std::nullopt;
  }
  return m;
}
}  // namespace

VersionVector Document::Impl::version_vector() const {
  VersionVector vv;
  for (std::uint32_t a = 0; a < actors.size(); ++a)
    if (auto n = change_count(a)) vv[actors[a]] = n;
  return vv;
}

namespace {
// A change as a sync message needs it, from the history or from what was
// committed after a packed one.
struct Outgoing {
  const ChangeHash* hash;
  const std::vector<std::uint8_t>* bytes;
  std::uint32_t actor;
  std::uint64_t seq;
};

// What a peer lacks when the history is still packed: answerable without
// reading it when the peer has every packed change, which is the usual case
// for a replica that was in sync when the document was saved.
std::optional<std::vector<Outgoing>> missing_after_packed(const Document::Impl& impl,
                                                          const VersionVector& have) {
  const auto& lazy = *impl.lazy;
  std::vector<std::uint64_t> later_by(impl.actors.size(), 0);
  for (auto& x : lazy.later) ++later_by[x.actor];
  const auto has = [&](std::uint32_t a) -> std::uint64_t {
    auto it = have.find(impl.actors[a]);
    return it == have.end() ? 0 : it->second;
  };
  for (std::uint32_t a = 0; a < impl.actors.size(); ++a)
    if (has(a) < impl.change_count(a) - later_by[a]) return std::nullopt;
  std::vector<Outgoing> out;
  for (auto& x : lazy.later)
    if (x.seq > has(x.actor)) out.push_back({&x.hash, &x.bytes, x.actor, x.seq});
  return out;
}
}  // namespace

std::vector<std::uint32_t> Document::Impl::changes_missing_from(const VersionVector& have) const {
  std::vector<std::uint32_t> out;
  for (std::size_t a = 0; a < actors.size(); ++a) {
    auto it = have.find(actors[a]);
    const std::uint64_t known = it == have.end() ? 0 : it->second;
    const auto& mine = actor_changes[a];
    for (std::uint64_t s = known; s < mine.size(); ++s) out.push_back(mine[s]);
  }
  std::sort(out.begin(), out.end());  // application order is a dependency order
  return out;
}

std::optional<std::vector<std::uint8_t>> Document::generate_sync_message(SyncState& state) {
  commit();
  auto& s = *state.impl_;
  const auto& heads = impl_->heads;
  std::vector<Outgoing> to_send;
  std::optional<std::vector<Outgoing>> lacking;
  if (!s.heard) {
    lacking.emplace();  // nothing is sent before the peer says what it has
  } else if (impl_->lazy) {
    lacking = missing_after_packed(*impl_, s.their_have);
  }
  if (!lacking) {
    if (!impl_->ensure_history()) return std::nullopt;
    lacking.emplace();
    for (auto i : impl_->changes_missing_from(s.their_have)) {
      const auto& c = impl_->changes[i];
      lacking->push_back({&c.hash, &c.bytes, c.actor, c.seq});
    }
  }
  for (const auto& o : *lacking)
    if (!s.sent.contains(*o.hash)) to_send.push_back(o);
  const bool news = !s.sent_any || s.last_sent_heads != heads;
  if (to_send.empty() && (!news || (s.heard && s.their_heads == heads && s.sent_any)))
    return std::nullopt;
  // Most of the history missing there (a new device, one that seeded a little
  // of its own first, a long absence): the whole document travels compact,
  // and what the receiver already holds is skipped when it merges.
  std::size_t send_bytes = 0;
  for (const auto& o : to_send) send_bytes += o.bytes->size();
  const bool bundle = s.heard && (to_send.size() >= kBundleAtLeast || send_bytes >= kBundleBytes) &&
                      2 * to_send.size() >= impl_->total_changes();
  const bool heads_are_last =
      !bundle && !to_send.empty() && heads.size() == 1 && *to_send.back().hash == heads[0];
  detail::Writer w;
  w.u8(kSyncTag);
  w.u8(kSyncVersion);
  w.u8((heads_are_last ? kHeadsAreLast : 0) | (bundle ? kBundle : 0));
  if (!heads_are_last) {
    w.uvar(heads.size());
    for (auto& h : heads) w.raw(h.data(), h.size());
  }
  // A count the receiver learns from a change in this message (its author's
  // latest) need not be told again.
  std::unordered_map<std::uint32_t, std::uint64_t> implied;
  if (!bundle)
    for (const auto& o : to_send) {
      auto& seq = implied[o.actor];
      seq = std::max(seq, o.seq);
    }
  std::vector<std::pair<ActorId, std::uint64_t>> told;
  for (auto& [a, n] : impl_->version_vector()) {
    auto [it, fresh] = s.told.try_emplace(a, n);
    const auto by_change = implied.find(impl_->actor_index.at(a));
    const bool known = by_change != implied.end() && by_change->second == n;
    if ((fresh || it->second != n) && !known) told.emplace_back(a, n);
    it->second = n;
  }
  w.uvar(told.size());
  for (auto& [a, n] : told) w.raw(a.data(), a.size()), w.uvar(n);
  w.uvar(bundle ? 0 : to_send.size());
  if (!bundle)
    for (const auto& o : to_send) w.bytes(*o.bytes);
  for (const auto& o : to_send) s.sent.insert(*o.hash);
  // Last: saving may read a packed history, which moves what to_send points to.
  if (bundle) w.bytes(impl_->save());
  s.sent_any = true;
  s.last_sent_heads = heads;
  return w.take();
}

base::Status Document::receive_sync_message(SyncState& state,
                                            std::span<const std::uint8_t> message) {
  std::string why;
  auto m = decode_message(message, why);
  if (!m) return base::make_error(why);
  commit();
  auto& s = *state.impl_;
  std::string first_error;
  for (auto& [c, b] : m->changes) {
    const ActorId author = c.actors[0];
    const std::uint64_t seq = c.seq;
    auto r = impl_->apply_change(std::move(c), std::move(b), true);
    if (!r.ok()) {
      if (first_error.empty()) first_error = r.error();
      continue;
    }
    // The sender has it, whatever its (possibly older) version vector says.
    auto& have = s.their_have[author];
    have = std::max(have, seq);
  }
  impl_->drain_waiting();
  if (!m->bundle.empty()) {
    const std::uint64_t most = std::max<std::uint64_t>(
        kBundleFloor, static_cast<std::uint64_t>(m->bundle.size()) * kBundleExpansion);
    Document whole;
    try {
      if (auto st = load_snapshot(*whole.impl_, m->bundle, most); !st.ok())
        return base::make_error("the bundle in the sync message: " + st.error());
    } catch (const std::exception& e) {
      return base::make_error(std::string("the bundle in the sync message: ") + e.what());
    }
    VESK_TRY_STATUS(merge(whole));
    for (auto& [a, n] : whole.impl_->version_vector()) {
      auto& have = s.their_have[a];
      have = std::max(have, n);
    }
  }
  for (auto& [a, n] : m->have) {
    auto& have = s.their_have[a];
    have = std::max(have, n);
  }
  s.their_heads = std::move(m->heads);
  s.heard = true;
  if (!first_error.empty()) return base::make_error(first_error);
  return {};
}

}  // namespace crdt
