#pragma once
// The network half of replication: the endpoint, one link per connected
// peer, dialling with backoff, and the join protocol's inviter side. It runs
// on its own runtime and meets the UI thread only through the bounded
// channels below; it never touches the document.

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "quic_endpoint/endpoint.hpp"
#include "vesk_sync/invitation.hpp"
#include "vesk_sync/wire.hpp"

namespace vesk_sync::detail {

// Messages waiting to go to one peer. A peer that lets this fill up is not
// reading and is dropped.
inline constexpr std::size_t kOutboxDepth = 256;
// What the network hands the UI thread and has not yet been taken; readers
// wait (and so stop reading from the peer) while it is full.
inline constexpr std::size_t kInboxDepth = 256;

struct Link : std::enable_shared_from_this<Link> {
  Link(std::uint64_t id, quic::Connection conn, bool dialled, asio::any_io_executor ex)
      : id(id),
        key(conn.remote_key()),
        conn(std::move(conn)),
        dialled(dialled),
        strand(asio::make_strand(ex)),
        ready(strand, std::chrono::steady_clock::time_point::max()) {}
  const std::uint64_t id;
  const quic::PublicKey key;
  quic::Connection conn;
  const bool dialled;
  // The send task runs on this strand and sleeps on `ready` while the
  // outbox is empty; senders wake it by cancelling the timer on the strand.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer ready;
  std::atomic<bool> closed{false};

  // Any thread. False when the peer is not keeping up (the link is closed).
  // An `owed` frame answers a blob request: it counts in `blobs_owed` until
  // the send task takes it, which bounds what a peer can make us hold.
  bool send(Bytes frame, bool owed = false);
  std::atomic<int> blobs_owed{0};
  void close();
  // Send task (on the strand): the next frame, or nothing once closed.
  std::optional<Bytes> take();

 private:
  void poke();
  struct Outgoing {
    Bytes bytes;
    bool owed = false;
  };
  std::mutex mu_;
  std::deque<Outgoing> outbox_;
};

namespace event {
struct Connected {
  std::shared_ptr<Link> link;
};
struct Received {
  std::uint64_t link = 0;
  Message message;
};
struct Closed {
  std::uint64_t link = 0;
};
// An invitation was redeemed: add this device to the members.
struct Joined {
  quic::PeerAddress address;
  std::string name;
};
}  // namespace event
using Event = std::variant<event::Closed, event::Connected, event::Received, event::Joined>;

// What the network hands the UI thread. Bounded: a full inbox makes the
// readers wait, so a fast peer is slowed down rather than buffered without end.
class Inbox {
 public:
  explicit Inbox(std::size_t depth) : depth_(depth) {}
  // False when full or closed.
  bool try_push(Event& e);
  std::optional<Event> try_pop();
  bool ready();
  void close();
  bool closed();

 private:
  const std::size_t depth_;
  std::mutex mu_;
  std::deque<Event> events_;
  bool closed_ = false;
};

struct NetOptions {
  std::chrono::milliseconds reconnect_min{250};
  std::chrono::milliseconds reconnect_max{30'000};
  std::chrono::milliseconds heartbeat{2'000};
  std::function<void()> wake;
};

class Net : public std::enable_shared_from_this<Net> {
 public:
  Net(quic::Runtime& rt, std::unique_ptr<quic::Endpoint> endpoint, NetOptions options);

  // Registers the protocols; call once.
  void start();
  // Any thread: ends every task; the endpoint is shut down.
  void stop();

  quic::Endpoint& endpoint() { return *endpoint_; }
  Inbox& inbox() { return inbox_; }
  InvitationBook& invitations() { return invitations_; }

  // UI thread: the peers to keep a link with. Dial tasks start for new ones
  // and end for those no longer listed.
  void set_targets(const std::vector<quic::PeerAddress>& peers);

  // UI thread: presents a ticket's secret to its inviter; answers when the
  // inviter accepted or why it refused.
  asio::awaitable<base::Status> join(quic::PeerAddress inviter, Secret secret, std::string name);

 private:
  struct Target {
    quic::PeerAddress address;
    std::uint64_t generation = 0;  // a re-added target gets a fresh dial task
  };
  asio::awaitable<void> dial_loop(std::string key_hex, std::uint64_t generation);
  asio::awaitable<void> run_link(quic::Connection conn, bool dialled);
  asio::awaitable<void> send_loop(std::shared_ptr<Link> link);
  asio::awaitable<void> heartbeat_loop(std::shared_ptr<Link> link);
  asio::awaitable<void> serve_join(quic::Connection conn);
  // Sleeps unless stopped; false once stopping.
  asio::awaitable<bool> sleep(std::chrono::milliseconds d);
  asio::awaitable<bool> deliver(Event e);
  bool linked(const std::string& key_hex);

  quic::Runtime& rt_;
  std::unique_ptr<quic::Endpoint> endpoint_;
  NetOptions options_;
  Inbox inbox_;
  InvitationBook invitations_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> next_link_{1};
  std::uint64_t next_generation_ = 1;  // under mu_

  std::mutex mu_;
  std::map<std::string, Target> targets_;
  std::map<std::string, int> links_by_key_;
  std::set<std::shared_ptr<asio::steady_timer>> sleepers_;
  std::set<std::shared_ptr<Link>> links_;
};

}  // namespace vesk_sync::detail
