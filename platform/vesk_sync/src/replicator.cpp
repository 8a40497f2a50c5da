/*
 * Connects a CRDT document to the network. start binds the endpoint, reusing the port this device
 * last announced when none is configured, and creates the Net, a blob fetcher when a store exists,
 * and LAN discovery when enabled. Document work happens in pump: it drains the network inbox
 * within a message and byte budget and dispatches each event to Impl. pump then folds in LAN
 * sightings, recomputes dial targets from the member list, sends sync messages and advances blob
 * fetching. Peers are keyed by link id, and a link is kept only for a member or for an inviter
 * this device joined through. invite records this device and issues a ticket; begin_join and
 * join_outcome drive the joiner side through a future.
 */
#include "vesk_sync/replicator.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "blob_fetch.hpp"
#include "doc_scan.hpp"
#include "net.hpp"
#include "overloaded.hpp"
#include "strata/blobstore.hpp"
#include "vesk_sync/invitation.hpp"
#include "vesk_sync/lan_discovery.hpp"
#include "vesk_sync/members.hpp"

namespace vesk_sync {

namespace {
constexpr const char* kLog = "vesk_sync";
// Objects the start-up walk for blob references reads per pump.
constexpr std::size_t kScanPerPump = 2048;
// Sightings on the local network waiting for the UI thread; more are dropped
// (the browser reports a device again when it comes back).
constexpr std::size_t kMaxWaitingSightings = 64;

// Wall-clock seconds, stored as a member's added_at.
std::int64_t now_secs() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// The port this device announced last time, so a restart keeps its address.
std::uint16_t remembered_port(const crdt::Document& doc, const quic::PublicKey& self) {
  // Returns the first nonzero port among this device's stored addresses. It returns 0 when the
  // device is not a member or announced no port, which leaves the configured bind unchanged.
  const auto me = find_member(doc, self);
  if (!me) return 0;
  for (const auto& ep : me->address.ip_addrs)
    if (ep.port() != 0) return ep.port();
  return 0;
}
}  // namespace

// A string is a blob reference only under kBlobKey and only when strata accepts the value. The
// same test drives both watch_strings and the start-up DocScan.
bool names_blob(std::string_view key, std::string_view value) {
  return key == kBlobKey && strata::is_blob_ref(value);
}

struct Replicator::Impl {
  // Sync state is kept per link and starts empty on every connect, so a reconnected peer is synced
  // again from scratch.
  struct Peer {
    std::shared_ptr<detail::Link> link;
    crdt::SyncState state;
  };

  Impl(crdt::Document& d, ReplicatorOptions o) : doc(d), options(std::move(o)) {}
  // The order matters. LAN discovery goes first because its thread calls queue_sighting on this
  // object. The network is stopped next, string watching is switched off, and the fetcher goes
  // before the runtime its timer uses. The links are released before the Net, and the Net before
  // the runtime.
  ~Impl() {
    lan.reset();  // Avahi's thread hands sightings to this object
    if (net) net->stop();
    doc.watch_strings({});
    blobs.reset();  // its timer runs on the runtime
    peers.clear();
    // The endpoint goes with the last task holding the network, and must go
    // while the runtime it runs on still exists.
    net.reset();
    runtime.reset();  // waits for the network's tasks to end
  }

  crdt::Document& doc;
  ReplicatorOptions options;
  std::unique_ptr<quic::Runtime> runtime;
  std::shared_ptr<detail::Net> net;
  std::map<std::uint64_t, Peer> peers;
  // Inviters this device joined through, trusted until their member list
  // arrives with the document.
  std::map<std::string, quic::PeerAddress> inviters;
  // The document revision last handled by refresh; resetting it forces the next refresh to
  // recompute targets.
  std::optional<std::uint64_t> seen_revision;
  // JSON of the addresses last passed to set_targets, so an unchanged list is not sent again.
  std::vector<std::string> targets_sent;
  std::string self_hex;
  std::unique_ptr<detail::BlobFetcher> blobs;
  detail::DocScan scan{names_blob};
  // LAN discovery: what Avahi's thread saw, and where members were seen.
  std::unique_ptr<LanDiscovery> lan;
  std::mutex lan_mu;
  std::deque<LanSighting> lan_waiting;
  LanSightings sightings;
  // At most one join is in progress at a time; begin_join refuses a second one.
  struct Joining {
    std::future<base::Status> answer;
    quic::PeerAddress inviter;
    std::chrono::steady_clock::time_point deadline;
  };
  std::optional<Joining> joining;

  const quic::PublicKey& self() const { return options.key.public_key; }

  // This device itself and blocked keys are never trusted. Otherwise a key is trusted if it is a
  // document member or an inviter remembered from a join.
  bool trusted(const quic::PublicKey& key) const {
    if (key == self() || options.blocked.count(key.to_text())) return false;
    return inviters.count(key.to_text()) > 0 || find_member(doc, key).has_value();
  }

  // Runs only once a member map exists. An existing entry keeps its added_by and added_at, while
  // name and address are refreshed. Because put_member skips unchanged fields, the commit happens
  // only when something actually changed.
  void ensure_self() {
    if (!has_members(doc)) return;  // not replicating with anyone yet
    Member me;
    if (auto existing = find_member(doc, self())) {
      me = std::move(*existing);
    } else {
      me.key = self();
      me.added_by = self_hex;
      me.added_at = now_secs();
    }
    me.name = options.device_name;
    me.address = net->endpoint().address();
    if (auto st = put_member(doc, me); !st.ok()) {
      base::log::error(kLog, "cannot record this device as a member: {}", st.error());
      return;
    }
    if (doc.pending_ops() > 0) doc.commit();
  }

  void refresh() {
    // ensure_self may commit and so change the revision. Recording the revision after it means
    // that commit does not cause another recomputation.
    if (seen_revision == doc.revision()) return;
    ensure_self();
    seen_revision = doc.revision();
    std::vector<quic::PeerAddress> targets;
    std::vector<std::string> signature;
    for (auto& m : read_members(doc)) {
      if (m.key == self() || options.blocked.count(m.key.to_text())) continue;
      inviters.erase(m.key.to_text());  // the document now vouches for it
      // Places where the member was seen on the local network are added to its stored address.
      auto address = sightings.with_sightings(std::move(m.address));
      signature.push_back(address.to_json());
      targets.push_back(std::move(address));
    }
    // Inviters not yet listed as members stay dial targets.
    for (const auto& [hex, address] : inviters) {
      signature.push_back(address.to_json());
      targets.push_back(address);
    }
    // Comparing the address JSON avoids calling set_targets with an unchanged list.
    if (signature != targets_sent) {
      net->set_targets(targets);
      targets_sent = std::move(signature);
    }
  }

  void queue_sighting(LanSighting s) {
    {
      std::lock_guard lock(lan_mu);
      // Called from the discovery thread. Sightings beyond 64 waiting ones are dropped until the
      // UI thread takes them.
      if (lan_waiting.size() >= kMaxWaitingSightings) return;
      lan_waiting.push_back(std::move(s));
    }
    if (options.wake) options.wake();
  }

  // Sightings of members add places to dial them; others are not kept.
  void take_sightings() {
    // The queue is swapped out under the lock, and the rest of the work runs on the UI thread
    // without it. Sightings are matched to members by key fingerprint.
    std::deque<LanSighting> waiting;
    {
      std::lock_guard lock(lan_mu);
      waiting.swap(lan_waiting);
    }
    if (waiting.empty()) return;
    std::map<std::string, std::string> members;  // fingerprint -> key hex
    for (const auto& m : read_members(doc))
      if (m.key != self()) members.emplace(key_fingerprint(m.key), m.key.to_text());
    for (const auto& s : waiting) {
      const auto it = members.find(s.fingerprint);
      if (it == members.end() || !sightings.add(s)) continue;
      base::log::info(kLog, "member {} seen on the local network at {}", it->second,
                      quic::format_socket_address(s.at));
      // A new place for a member clears seen_revision, so this pump's refresh passes the extra
      // address to the dialler.
      seen_revision.reset();  // dial it there too
    }
  }

  // Unknown ids are ignored, so dropping a link twice, or after its Closed event, does nothing.
  void drop(std::uint64_t id, std::string_view why) {
    const auto it = peers.find(id);
    if (it == peers.end()) return;
    base::log::warn(kLog, "dropping the link to {}: {}", it->second.link->key.to_text(), why);
    it->second.link->close();
    peers.erase(it);
    if (blobs) blobs->unlinked(id);
  }

  void on_connected(const std::shared_ptr<detail::Link>& link) {
    if (!trusted(link->key)) {
      base::log::warn(kLog, "refused a connection from {}: not a member of this document",
                      link->key.to_text());
      link->close();
      return;
    }
    // Two devices that dialled each other at once keep the same one of the
    // two links: the one dialled by the smaller key (the newer when equal).
    const auto dialler = [&](const detail::Link& l) {
      return l.dialled ? self_hex : l.key.to_text();
    };
    // Example: this device is "aa" and the peer is "bb", so preferred is "aa". The link this
    // device dialled has dialler "aa" and wins over the one "bb" dialled. If both or neither match
    // preferred, the new link replaces the old one.
    const std::string preferred = std::min(self_hex, link->key.to_text());
    for (auto it = peers.begin(); it != peers.end(); ++it) {
      if (it->second.link->key != link->key) continue;
      const bool old_preferred = dialler(*it->second.link) == preferred;
      const bool new_preferred = dialler(*link) == preferred;
      if (old_preferred && !new_preferred) {
        link->close();
        return;
      }
      it->second.link->close();
      if (blobs) blobs->unlinked(it->first);
      peers.erase(it);
      break;
    }
    base::log::info(kLog, "replicating with {}", link->key.to_text());
    // Registered under the link id that later Received and Closed events carry.
    peers.emplace(link->id, Peer{link, crdt::SyncState{}});
    if (blobs) blobs->linked(link);
  }

  // Returns the bytes this message counts against the pump's byte budget: the body of a Sync or
  // BlobData message, and 0 for the others.
  std::size_t on_received(std::uint64_t id, Message& message) {
    const auto it = peers.find(id);
    if (it == peers.end()) return 0;  // refused or already dropped
    Peer& peer = it->second;
    return std::visit(detail::overloaded{
                          [&](msg::Sync& s) -> std::size_t {
                            if (auto st = doc.receive_sync_message(peer.state, s.body); !st.ok())
                              drop(id, "it sent changes that were refused (" + st.error() + ")");
                            return s.body.size();
                          },
                          [&](msg::Heartbeat&) -> std::size_t { return 0; },
                          [&](msg::BlobWant& w) -> std::size_t {
                            if (!blobs) {
                              // Without a blob store, every request is answered as missing.
                              peer.link->send(encode(msg::BlobMissing{w.hash}));
                            } else if (auto st = blobs->on_want(peer.link, w.hash); !st.ok()) {
                              drop(id, st.error());
                            }
                            return 0;
                          },
                          [&](msg::BlobData& b) -> std::size_t {
                            const std::size_t n = b.bytes.size();
                            auto st = blobs ? blobs->on_data(id, b)
                                            : base::make_error("it sent a blob nobody asked for");
                            if (!st.ok()) drop(id, st.error());
                            return n;
                          },
                          [&](msg::BlobMissing& m) -> std::size_t {
                            if (blobs) blobs->on_missing(id, m.hash);
                            return 0;
                          },
                          [&](auto&) -> std::size_t {
                            // The generic lambda catches every alternative not handled above, such
                            // as the join messages.
                            drop(id, "it spoke the join protocol on a replication link");
                            return 0;
                          },
                      },
                      message);
  }

  // Adds or updates the joined device. An existing entry keeps its original added_by and added_at.
  // The change is committed at once so the next send_changes carries it.
  void on_joined(detail::event::Joined& j) {
    Member m;
    if (auto existing = find_member(doc, j.address.id)) {
      m = std::move(*existing);
    } else {
      m.key = j.address.id;
      m.added_by = self_hex;
      m.added_at = now_secs();
    }
    m.name = j.name;
    m.address = j.address;
    if (auto st = put_member(doc, m); !st.ok()) {
      base::log::error(kLog, "cannot add the joining device: {}", st.error());
      return;
    }
    doc.commit();
    base::log::info(kLog, "device {} ({}) joined", m.key.to_text(), m.name);
  }

  // Each peer gets sync messages until the document has nothing more for it. A refused send means
  // the link closed itself because its outbox was full. Such peers are erased after the loop
  // rather than while iterating over peers.
  void send_changes() {
    std::vector<std::uint64_t> failed;
    for (auto& [id, peer] : peers) {
      while (auto m = doc.generate_sync_message(peer.state)) {
        if (!peer.link->send(encode(msg::Sync{std::move(*m)}))) {
          failed.push_back(id);
          break;
        }
      }
    }
    for (auto id : failed) {
      peers.erase(id);
      if (blobs) blobs->unlinked(id);
    }
  }

  // Blob references that came with changes, or that the start-up walk found.
  bool fetch_blobs() {
    // Returns what the fetcher's step reports. The start-up walk reads at most kScanPerPump
    // objects per pump, so a large document is scanned over several pumps.
    if (!blobs) return false;
    for (const auto& ref : doc.take_watched_strings()) blobs->want(ref);
    if (!scan.done())
      for (const auto& ref : scan.step(doc, kScanPerPump)) blobs->want(ref);
    return blobs->step();
  }
};

base::Result<std::unique_ptr<Replicator>> Replicator::start(crdt::Document& doc,
                                                            ReplicatorOptions options) {
  auto impl = std::make_unique<Impl>(doc, std::move(options));
  impl->self_hex = impl->self().to_text();
  impl->runtime = std::make_unique<quic::Runtime>(1);
  quic::EndpointOptions eo;
  eo.bind = impl->options.bind;
  eo.key_seed = impl->options.key.seed;
  eo.idle_timeout = impl->options.idle_timeout;
  std::unique_ptr<quic::Endpoint> endpoint;
  // The remembered port is tried first. If binding to it fails, the configured bind is used
  // without reporting that failure.
  if (eo.bind.port() == 0) {
    if (const auto port = remembered_port(doc, impl->self())) {
      auto again = eo;
      again.bind.port(port);
      if (auto bound = quic::Endpoint::bind(*impl->runtime, again); bound.ok())
        endpoint = std::move(bound).value();
    }
  }
  if (!endpoint) {
    auto bound = quic::Endpoint::bind(*impl->runtime, eo);
    if (!bound.ok()) return base::make_error("cannot start replication: " + bound.error());
    endpoint = std::move(bound).value();
  }
  detail::NetOptions no;
  no.reconnect_min = impl->options.reconnect_min;
  no.reconnect_max = impl->options.reconnect_max;
  no.heartbeat = impl->options.heartbeat;
  no.wake = impl->options.wake;
  impl->net = std::make_shared<detail::Net>(*impl->runtime, std::move(endpoint), no);
  // Uses the store given in the options, or else strata's default. With no store, there is no
  // fetcher and no string watching.
  auto store = impl->options.blobs ? impl->options.blobs : strata::blobstore::store();
  if (store) {
    detail::FetchTimes times{impl->options.blob_answer_timeout, impl->options.blob_retry_min,
                             impl->options.blob_retry_max};
    impl->blobs = std::make_unique<detail::BlobFetcher>(std::move(store), impl->runtime->executor(),
                                                        impl->options.wake, times);
    doc.watch_strings(names_blob);
  }
  impl->net->start();
  if (impl->options.lan_discovery) {
    // The callback captures a raw Impl pointer, which holds because the Impl destructor resets lan
    // before anything else.
    auto* im = impl.get();
    impl->lan = LanDiscovery::start(im->self(), "vesk-" + key_fingerprint(im->self()).substr(0, 12),
                                    im->net->endpoint().local_endpoint().port(),
                                    [im](LanSighting s) { im->queue_sighting(std::move(s)); });
  }
  // The first refresh hands the current member list to the dialler.
  impl->refresh();
  base::log::info(kLog, "replication listening as {} at {}", impl->self_hex,
                  quic::format_socket_address(impl->net->endpoint().local_endpoint()));
  return std::unique_ptr<Replicator>(new Replicator(std::move(impl)));
}

Replicator::Replicator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Replicator::~Replicator() = default;

// Handles events until the inbox is empty or a budget is reached; more is true only if the budget
// stopped it with events still waiting. The return value also stays true while blobs landed in
// this pump or the start-up walk is unfinished, so the caller knows to pump again.
bool Replicator::pump() {
  auto& im = *impl_;
  std::size_t count = 0, bytes = 0;
  bool more = false;
  for (;;) {
    if (count >= im.options.max_messages_per_pump || bytes >= im.options.max_bytes_per_pump) {
      more = im.net->inbox().ready();
      break;
    }
    auto event = im.net->inbox().try_pop();
    if (!event) break;
    ++count;
    std::visit(detail::overloaded{
                   [&](detail::event::Connected& c) { im.on_connected(c.link); },
                   [&](detail::event::Received& r) { bytes += im.on_received(r.link, r.message); },
                   [&](detail::event::Closed& c) {
                     // Erasing an id that is not in peers, such as a refused or replaced link,
                     // does nothing.
                     im.peers.erase(c.link);
                     if (im.blobs) im.blobs->unlinked(c.link);
                   },
                   [&](detail::event::Joined& j) { im.on_joined(j); },
               },
               *event);
  }
  im.take_sightings();
  im.refresh();
  im.send_changes();
  const bool landed = im.fetch_blobs();
  return more || landed || (im.blobs && !im.scan.done());
}

// The first invite creates the member list with this device as its only member. From then on
// ensure_self keeps this device's entry current. The ticket carries this endpoint's address and a
// freshly issued secret.
base::Result<std::string> Replicator::invite() {
  auto& im = *impl_;
  if (!has_members(im.doc)) {
    Member me{im.self(), im.options.device_name, im.net->endpoint().address(), im.self_hex,
              now_secs()};
    VESK_TRY_STATUS(put_member(im.doc, me));
    im.doc.commit();
  }
  im.refresh();
  Ticket t{im.net->endpoint().address(), im.net->invitations().issue()};
  return encode_ticket(t);
}

// The blocking form of begin_join: it waits on the future up to the deadline, and join_outcome
// turns an expired deadline into an error.
base::Status Replicator::join(std::string_view ticket_text, std::chrono::milliseconds timeout) {
  VESK_TRY_STATUS(begin_join(ticket_text, timeout));
  for (;;) {
    if (auto outcome = join_outcome()) return std::move(*outcome);
    impl_->joining->answer.wait_until(impl_->joining->deadline);
  }
}

base::Status Replicator::begin_join(std::string_view ticket_text,
                                    std::chrono::milliseconds timeout) {
  auto& im = *impl_;
  if (im.joining) return base::make_error("a join is already under way");
  auto ticket = VESK_TRY(decode_ticket(ticket_text));
  // A ticket made by this device is refused before any connection is attempted.
  if (ticket.inviter.id == im.self())
    return base::make_error("this ticket was made by this device; use it on another one");
  auto answer = asio::co_spawn(im.runtime->executor(),
                               im.net->join(ticket.inviter, ticket.secret, im.options.device_name),
                               asio::use_future);
  im.joining =
      Impl::Joining{std::move(answer), ticket.inviter, std::chrono::steady_clock::now() + timeout};
  return {};
}

// Returns nullopt while the join is still pending and before the deadline. Both a timeout and a
// finished answer clear joining, so a new join can begin. On success, the inviter is remembered as
// a trusted target and refresh runs at once so it is dialled before its member list arrives.
std::optional<base::Status> Replicator::join_outcome() {
  auto& im = *impl_;
  if (!im.joining) return base::make_error("no join is under way");
  if (im.joining->answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() < im.joining->deadline) return std::nullopt;
    im.joining.reset();
    return base::make_error("the inviting device did not answer in time");
  }
  auto joining = std::move(*im.joining);
  im.joining.reset();
  base::Status answered = joining.answer.get();
  if (!answered.ok()) return answered;
  im.inviters[joining.inviter.id.to_text()] = joining.inviter;
  im.seen_revision.reset();
  im.refresh();
  return base::Status{};
}

ReplicationStatus Replicator::status() const {
  const auto& im = *impl_;
  ReplicationStatus s;
  s.key = im.self_hex;
  s.address = im.net->endpoint().address().to_json();
  s.members = read_members(im.doc).size();
  // Lists one key per live peer link.
  for (const auto& [id, peer] : im.peers) s.connected.push_back(peer.link->key.to_text());
  if (im.blobs) {
    s.blobs_missing = im.blobs->missing();
    s.blobs_fetched = im.blobs->fetched();
  }
  return s;
}

// May be called from any thread; the sighting is queued under lan_mu for the next pump.
void Replicator::saw_on_lan(LanSighting sighting) {
  impl_->queue_sighting(std::move(sighting));
}

const quic::PublicKey& Replicator::key() const {
  return impl_->self();
}

}  // namespace vesk_sync
