/*
 * Runs the network side of replication on the QUIC runtime. start registers two protocols: sync
 * connections go to run_link and join connections go to serve_join. Each sync connection becomes a
 * Link with three parts: a reader in run_link, a send task on the link's strand that drains its
 * outbox, and a heartbeat task. Everything the UI thread must learn goes through deliver into the
 * bounded Inbox as a Connected, Received, Closed or Joined event. set_targets keeps a dial_loop
 * per wanted peer, told apart by generation numbers. stop cancels sleeping timers, closes links,
 * the inbox and the endpoint, and the loops end when sleep returns false or stopping_ is set.
 */
#include "net.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/random.hpp"
#include "wire_frame/async_io.hpp"

namespace vesk_sync::detail {

namespace {
constexpr const char* kLog = "vesk_sync";
// How often a dial loop checks again while some link to its target already exists.
constexpr std::chrono::milliseconds kLinkedRecheck{500};
}  // namespace

// Never blocks the caller. If the outbox is already at kOutboxDepth, the link is closed instead of
// waiting, so one peer that does not read cannot stall whoever is sending.
bool Link::send(Bytes frame, bool owed) {
  if (closed.load()) return false;
  bool queued = false;
  {
    std::lock_guard lock(mu_);
    if (outbox_.size() < kOutboxDepth) {
      outbox_.push_back(Outgoing{std::move(frame), owed});
      queued = true;
    }
  }
  // close and poke run after mu_ is released, so the outbox lock is never held across the
  // connection close or the post.
  if (!queued) {
    base::log::warn(kLog, "dropping the link to {}: it does not keep up", key.to_text());
    // Closing makes every later send return false and wakes the send task, which then sees closed
    // and ends.
    close();
    return false;
  }
  // Wakes a send task that may be sleeping on ready with an empty outbox.
  poke();
  return true;
}

void Link::close() {
  // exchange makes close run once; later calls return without touching the connection.
  if (closed.exchange(true)) return;
  conn.close();
  poke();
}

std::optional<Bytes> Link::take() {
  std::lock_guard lock(mu_);
  // Once closed, frames still queued are not handed out, so the send task stops without flushing
  // them.
  if (closed || outbox_.empty()) return std::nullopt;
  Outgoing out = std::move(outbox_.front());
  outbox_.pop_front();
  // An owed frame stops counting toward blobs_owed when it leaves the outbox here.
  if (out.owed) --blobs_owed;
  return std::move(out.bytes);
}

void Link::poke() {
  // The timer is cancelled on the strand because send may run on any thread. The captured shared
  // pointer keeps the Link alive until the handler runs. The cancel completes send_loop's wait,
  // and send_loop then calls take again.
  asio::post(strand, [self = shared_from_this()] { self->ready.cancel(); });
}

// Takes the event by reference and moves from it only on success, so deliver can retry the same
// event after a failed push.
bool Inbox::try_push(Event& e) {
  std::lock_guard lock(mu_);
  if (closed_ || events_.size() >= depth_) return false;
  events_.push_back(std::move(e));
  return true;
}

std::optional<Event> Inbox::try_pop() {
  std::lock_guard lock(mu_);
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

bool Inbox::ready() {
  std::lock_guard lock(mu_);
  return !events_.empty();
}

void Inbox::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Undelivered events are discarded, and every later try_push fails because closed_ is set, which
  // makes deliver give up.
  events_.clear();
}

bool Inbox::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

Net::Net(quic::Runtime& rt, std::unique_ptr<quic::Endpoint> endpoint, NetOptions options)
    : rt_(rt), endpoint_(std::move(endpoint)), options_(std::move(options)), inbox_(kInboxDepth) {}

void Net::start() {
  // Handlers hold only a weak pointer, so registering them does not keep Net alive; a connection
  // arriving after Net is gone is simply not served.
  std::weak_ptr<Net> weak = weak_from_this();
  endpoint_->register_protocol(kSyncAlpn, [weak](quic::Connection conn) -> asio::awaitable<void> {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->run_link(std::move(conn), false);
  });
  endpoint_->register_protocol(kJoinAlpn, [weak](quic::Connection conn) -> asio::awaitable<void> {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->serve_join(std::move(conn));
  });
}

void Net::stop() {
  // exchange makes stop run once. Links are copied under mu_ and closed after it is released.
  if (stopping_.exchange(true)) return;
  std::set<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mu_);
    // Cancelling the sleepers wakes every pending sleep; it then sees stopping_ and returns false.
    for (const auto& t : sleepers_) t->cancel();
    links = links_;
    // Dial loops find their target gone and end.
    targets_.clear();
  }
  for (const auto& l : links) l->close();
  inbox_.close();
  endpoint_->shutdown();
}

// Rebuilds the target map. Known peers keep their generation and get the new address, new peers
// get a fresh generation and a dial task, and peers left out are dropped, so their loops exit.
// Example: with target A at generation 1, set_targets({B}) and then set_targets({A}) gives A
// generation 3. A first loop for A that wakes later sees 1 ≠ 3 and returns, so only one loop dials
// A.
void Net::set_targets(const std::vector<quic::PeerAddress>& peers) {
  std::vector<std::string> start;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    std::map<std::string, Target> next;
    for (const auto& p : peers) {
      const std::string hex = p.id.to_text();
      auto it = targets_.find(hex);
      if (it != targets_.end()) {
        it->second.address = p;
        next.emplace(hex, std::move(it->second));
      } else {
        next.emplace(hex, Target{p, next_generation_++});
        start.push_back(hex);
      }
    }
    targets_ = std::move(next);
  }
  for (auto& hex : start) {
    std::uint64_t gen = 0;
    {
      std::lock_guard lock(mu_);
      gen = targets_.at(hex).generation;
    }
    // Dial tasks are spawned only after mu_ is released.
    asio::co_spawn(rt_.executor(), dial_loop(hex, gen), asio::detached);
  }
}

// Counts live links for the key in either direction, so a link the peer dialled also counts.
bool Net::linked(const std::string& hex) {
  std::lock_guard lock(mu_);
  const auto it = links_by_key_.find(hex);
  return it != links_by_key_.end() && it->second > 0;
}

// The timer is registered in sleepers_ so stop can cancel it. The wait's error is ignored because
// expiry and cancellation both just end the sleep. The result is false if stopping was set before
// or after the wait.
asio::awaitable<bool> Net::sleep(std::chrono::milliseconds d) {
  auto timer = std::make_shared<asio::steady_timer>(rt_.executor(), d);
  {
    std::lock_guard lock(mu_);
    if (stopping_) co_return false;
    sleepers_.insert(timer);
  }
  asio::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mu_);
  sleepers_.erase(timer);
  co_return !stopping_;
}

// When the inbox is full, deliver wakes the UI thread and retries every 2 ms. It returns false
// once the inbox is closed or Net is stopping, and its callers take false as the cue to end.
asio::awaitable<bool> Net::deliver(Event e) {
  // Waiting for room only happens while the UI thread lags behind a burst;
  // the commit path never waits here.
  while (!inbox_.try_push(e)) {
    if (inbox_.closed() || stopping_) co_return false;
    if (options_.wake) options_.wake();
    const bool awake = co_await sleep(std::chrono::milliseconds(2));
    if (!awake) co_return false;
  }
  if (options_.wake) options_.wake();
  co_return true;
}

// Backoff starts at reconnect_min and doubles after each failed dial, up to reconnect_max. Random
// jitter of up to a quarter of the backoff is added. Example with the defaults: the first retry
// waits 250 ms plus 0 to 62 ms (250/4+1 = 63 possible values), then 500 ms, 1000 ms and so on,
// capped at 30 s. A successful connection resets the backoff.
asio::awaitable<void> Net::dial_loop(std::string hex, std::uint64_t generation) {
  auto self = shared_from_this();
  auto backoff = options_.reconnect_min;
  while (!stopping_) {
    quic::PeerAddress address;
    {
      std::lock_guard lock(mu_);
      const auto it = targets_.find(hex);
      // The loop ends when its target was removed, or was removed and re-added under a newer
      // generation.
      if (it == targets_.end() || it->second.generation != generation) co_return;
      address = it->second.address;
    }
    // While any link to this key exists, including one the peer dialled, the loop only polls and
    // does not dial.
    if (linked(hex)) {
      const bool awake = co_await sleep(kLinkedRecheck);
      if (!awake) co_return;
      continue;
    }
    auto conn = co_await endpoint_->connect(address, kSyncAlpn);
    if (conn.ok()) {
      backoff = options_.reconnect_min;
      quic::Connection established = std::move(conn).value();
      co_await run_link(std::move(established), true);
      // After a link ends, the loop waits reconnect_min before redialling.
      const bool awake = co_await sleep(options_.reconnect_min);
      if (!awake) co_return;
      continue;
    }
    base::log::debug(kLog, "cannot reach {}: {}", hex, conn.error());
    const auto jitter = std::chrono::milliseconds(static_cast<std::int64_t>(
        base::random_u64() % (static_cast<std::uint64_t>(backoff.count()) / 4 + 1)));
    const bool awake = co_await sleep(backoff + jitter);
    if (!awake) co_return;
    backoff = std::min(backoff * 2, options_.reconnect_max);
  }
}

asio::awaitable<void> Net::run_link(quic::Connection conn, bool dialled) {
  auto self = shared_from_this();
  // Link ids come from a counter and are never reused within one Net; the UI keys its peers by
  // them and matches Received and Closed events to them.
  auto link = std::make_shared<Link>(next_link_++, std::move(conn), dialled, rt_.executor());
  const std::string hex = link->key.to_text();
  {
    std::lock_guard lock(mu_);
    // Checked under mu_ so no link is registered after stop has copied links_.
    if (stopping_) co_return;
    links_.insert(link);
    ++links_by_key_[hex];
  }
  // Events are built as named values before being awaited on: GCC 12
  // mishandles temporaries inside co_await expressions.
  Event connected = event::Connected{link};
  // The send and heartbeat tasks start only if the UI accepted the Connected event.
  const bool accepted = co_await deliver(std::move(connected));
  if (accepted) {
    asio::co_spawn(link->strand, send_loop(link), asio::detached);
    asio::co_spawn(rt_.executor(), heartbeat_loop(link), asio::detached);
    // All of the peer's frames arrive on the first stream it opens.
    auto recv = co_await link->conn.accept_uni();
    while (recv.ok() && !link->closed) {
      auto frame = co_await wire_frame::read_frame(*recv, kSyncFrameSettings);
      if (frame.is_end()) break;
      if (frame.is_error()) {
        // A read error on a link already closed on this side is expected, so it is not logged.
        if (!link->closed)
          base::log::warn(kLog, "dropping the link to {}: {}", hex, frame.error().message());
        break;
      }
      auto message = decode(frame.body());
      if (!message.ok()) {
        base::log::warn(kLog, "dropping the link to {}: malformed message ({})", hex,
                        message.error());
        break;
      }
      // Heartbeats only keep the connection alive and are not passed to the UI.
      if (std::holds_alternative<msg::Heartbeat>(*message)) continue;
      Event received = event::Received{link->id, std::move(message).value()};
      const bool delivered = co_await deliver(std::move(received));
      if (!delivered) break;
    }
  }
  link->close();
  {
    std::lock_guard lock(mu_);
    links_.erase(link);
    // The counter is erased at zero, so linked() reports false once the last link for a key is
    // gone.
    if (--links_by_key_[hex] <= 0) links_by_key_.erase(hex);
  }
  Event closed = event::Closed{link->id};
  // A Closed event follows for every link that was registered, even one whose Connected event was
  // not accepted.
  co_await deliver(std::move(closed));
}

// Opens one outgoing stream for the link's life. When the outbox is empty, the task waits on ready
// with no deadline until a poke cancels the wait. A failed write or a close ends the task and
// closes the link.
asio::awaitable<void> Net::send_loop(std::shared_ptr<Link> link) {
  auto send = co_await link->conn.open_uni();
  if (!send.ok()) {
    link->close();
    co_return;
  }
  while (!link->closed) {
    auto frame = link->take();
    if (!frame) {
      asio::error_code ec;
      // Re-arms the timer for an open-ended wait on each round, since the previous wait ended with
      // a cancel.
      link->ready.expires_at(std::chrono::steady_clock::time_point::max());
      co_await link->ready.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto written = co_await wire_frame::write_frame(*send, kSyncFrameSettings, *frame);
    if (!written.ok()) break;
  }
  link->close();
}

asio::awaitable<void> Net::heartbeat_loop(std::shared_ptr<Link> link) {
  // Encoded once and reused. The loop ends on stop, on close, or when send refuses a beat because
  // the outbox is full.
  const Bytes beat = encode(msg::Heartbeat{});
  while (!link->closed) {
    const bool awake = co_await sleep(options_.heartbeat);
    if (!awake || !link->send(beat)) break;
  }
}

// Serves the inviter side of a join. The checks run in order: the frame must be a join request,
// its address must parse and must name the key proved in the handshake, and only then is the
// secret redeemed. On success, Joined is delivered before the answer is written, so the UI has the
// event before the joiner hears it was accepted. If that delivery fails, no answer is sent at all.
asio::awaitable<void> Net::serve_join(quic::Connection conn) {
  auto self = shared_from_this();
  auto recv = co_await conn.accept_uni();
  if (!recv.ok()) co_return;
  auto frame = co_await wire_frame::read_frame(*recv, kJoinFrameSettings);
  if (!frame.is_frame()) co_return;
  auto message = decode(frame.body());
  const auto* request = message.ok() ? std::get_if<msg::JoinRequest>(&*message) : nullptr;
  std::string refusal;
  quic::PeerAddress address;
  if (!request) {
    refusal = "that was not a join request";
  } else if (auto parsed = quic::PeerAddress::from_json(request->address); !parsed.ok()) {
    refusal = "the joining device's address is damaged";
  } else if (parsed->id != conn.remote_key()) {
    // The address must name the key the device proved in the handshake, or
    // one could enrol a key it does not hold.
    refusal = "the joining device's address names another key";
  } else if (auto redeemed = invitations_.redeem(request->secret); !redeemed.ok()) {
    refusal = redeemed.error();
  } else {
    address = std::move(parsed).value();
  }
  if (refusal.empty()) {
    Event joined = event::Joined{address, request->name};
    const bool delivered = co_await deliver(std::move(joined));
    if (!delivered) co_return;
  }
  if (!refusal.empty())
    base::log::warn(kLog, "refused a join from {}: {}", conn.remote_key().to_text(), refusal);
  // The answer goes back on a stream this side opens; finish marks the end of it.
  auto send = co_await conn.open_uni();
  if (!send.ok()) co_return;
  const Bytes reply =
      refusal.empty() ? encode(msg::JoinAccepted{}) : encode(msg::JoinRefused{refusal});
  auto written = co_await wire_frame::write_frame(*send, kJoinFrameSettings, reply);
  send->finish();
  // Wait for the joiner to hang up, so the answer is delivered before we go.
  if (written.ok()) {
    // The read's result does not matter; it returns once the joiner closes its stream or the
    // connection.
    auto bye = co_await wire_frame::read_frame(*recv, kJoinFrameSettings);
    (void)bye;
  }
}

// Joiner side. It sends one JoinRequest carrying the secret, the name and this endpoint's address,
// then waits for one reply. JoinAccepted maps to success, JoinRefused to its reason, and anything
// else to an error.
asio::awaitable<base::Status> Net::join(quic::PeerAddress inviter, Secret secret,
                                        std::string name) {
  auto self = shared_from_this();
  auto conn = co_await endpoint_->connect(inviter, kJoinAlpn);
  if (!conn.ok()) co_return base::make_error("cannot reach the inviting device: " + conn.error());
  auto send = co_await conn->open_uni();
  if (!send.ok()) co_return base::make_error("cannot talk to the inviting device: " + send.error());
  msg::JoinRequest request{secret, std::move(name), endpoint_->address().to_json()};
  const Bytes request_bytes = encode(request);
  auto written = co_await wire_frame::write_frame(*send, kJoinFrameSettings, request_bytes);
  if (!written.ok())
    co_return base::make_error("cannot talk to the inviting device: " + written.error->message());
  auto recv = co_await conn->accept_uni();
  if (!recv.ok()) co_return base::make_error("the inviting device did not answer: " + recv.error());
  auto frame = co_await wire_frame::read_frame(*recv, kJoinFrameSettings);
  // Finishing the request stream after the reply arrives ends the read the inviter waits on in
  // serve_join.
  send->finish();
  if (!frame.is_frame()) co_return base::make_error("the inviting device did not answer");
  auto reply = decode(frame.body());
  if (!reply.ok()) co_return base::make_error("the inviting device answered nonsense");
  if (std::holds_alternative<msg::JoinAccepted>(*reply)) co_return base::Status{};
  if (const auto* refused = std::get_if<msg::JoinRefused>(&*reply))
    co_return base::make_error("the invitation was refused: " + refused->reason);
  co_return base::make_error("the inviting device answered nonsense");
}

}  // namespace vesk_sync::detail
