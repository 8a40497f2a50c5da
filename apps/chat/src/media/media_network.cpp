#include "media/media_network.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <future>

#include "media/media_session.hpp"
#include "wire_frame/async_io.hpp"

namespace chat::media {
namespace {

// Writes each queued packet of one kind as one frame. When either of a peer's
// streams fails, both queues close: the UI side forgets the peer and dials
// it again.
asio::awaitable<void> write_stream(quic::SendStream stream, PeerQueues queues,
                                   std::shared_ptr<OutboundQueue> queue) {
  for (;;) {
    std::error_code ec;
    std::vector<std::uint8_t> bytes =
        co_await queue->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    const auto written =
        co_await wire_frame::write_frame(stream, wire_frame::kMediaFrameSettings, bytes);
    if (!written.ok()) break;
  }
  stream.finish();
  queues.close();
}

// One per dialled peer: connect, open the audio stream and then the video
// stream, and write both until the peer is hung up or fails.
asio::awaitable<void> send_task(std::shared_ptr<quic::Endpoint> endpoint, quic::PeerAddress peer,
                                PeerQueues queues) {
  std::string alpn = kMediaAlpn;
  auto conn = co_await endpoint->connect(std::move(peer), std::move(alpn));
  if (conn) {
    auto audio = co_await conn->open_uni();
    if (audio) {
      auto video = co_await conn->open_uni();
      if (video) {
        asio::co_spawn(co_await asio::this_coro::executor,
                       write_stream(std::move(video).value(), queues, queues.video),
                       asio::detached);
        co_await write_stream(std::move(audio).value(), queues, queues.audio);
        co_return;
      }
      audio->finish();
    }
  }
  queues.close();
}

}  // namespace

void Admission::replace(const std::vector<PeerTicket>& participants) {
  std::map<std::string, quic::PublicKey> keys;
  for (const auto& p : participants)
    if (auto peer = quic::PeerAddress::from_json(p.ticket)) keys[p.user_id] = peer->id;
  std::lock_guard lock(mu_);
  keys_ = std::move(keys);
}

bool Admission::knows(const quic::PublicKey& key) const {
  std::lock_guard lock(mu_);
  for (const auto& [user, k] : keys_)
    if (k == key) return true;
  return false;
}

bool Admission::may_send(const std::string& user_id, const quic::PublicKey& key) const {
  std::lock_guard lock(mu_);
  const auto it = keys_.find(user_id);
  return it != keys_.end() && it->second == key;
}

void AudioRoute::set(AudioReceiver receiver) {
  std::lock_guard lock(mu_);
  receiver_ = std::move(receiver);
}

bool AudioRoute::deliver(const MediaPacket& packet) const {
  std::lock_guard lock(mu_);
  if (!receiver_) return false;
  receiver_(packet);
  return true;
}

asio::awaitable<void> MediaProtocol::operator()(quic::Connection conn) const {
  // Copies: the handler object may be gone before this coroutine ends.
  const MediaProtocol self = *this;
  // A peer sends audio and video on two streams; further ones are not read.
  auto first = co_await conn.accept_uni();
  if (!first) co_return;
  asio::co_spawn(co_await asio::this_coro::executor,
                 self.read_stream(std::move(first).value(), conn.remote_key()), asio::detached);
  auto second = co_await conn.accept_uni();
  if (!second) co_return;
  co_await self.read_stream(std::move(second).value(), conn.remote_key());
}

asio::awaitable<void> MediaProtocol::read_stream(quic::RecvStream stream,
                                                 quic::PublicKey key) const {
  const auto inbound = inbound_;
  const auto stats = stats_;
  const auto admission = admission_;
  const auto audio = audio_;
  // Sequence state lives with the stream: only its own key's holder can move
  // it, and a new stream (a rejoin dials afresh) starts at 0.
  ReceiveFilter sequence;
  for (;;) {
    auto frame = co_await wire_frame::read_frame(stream, wire_frame::kMediaFrameSettings);
    if (!frame.is_frame()) co_return;
    stats->frames.fetch_add(1, std::memory_order_relaxed);
    auto packet = decode_packet(frame.body());
    if (!packet) {
      stats->invalid.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (!admission->may_send(packet->sender, key)) {
      stats->forged.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (!sequence.accept(*packet)) {
      stats->stale.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (packet->kind == MediaKind::Microphone && audio->deliver(*packet)) continue;
    switch (inbound->try_send(std::move(*packet))) {
      case base::SendResult::Sent:
        break;
      case base::SendResult::Full:
        stats->dropped.fetch_add(1, std::memory_order_relaxed);
        break;
      case base::SendResult::Closed:
        co_return;
    }
  }
}

base::Result<std::unique_ptr<NetworkedTransport>> NetworkedTransport::start(
    quic::EndpointOptions options) {
  std::unique_ptr<NetworkedTransport> t(new NetworkedTransport());
  t->runtime_ = std::make_shared<quic::Runtime>(2);
  t->inbound_ = std::make_shared<InboundQueue>(kQueueCapacity);
  t->stats_ = std::make_shared<InboundStats>();
  // Binding and registering happen on the runtime, as everything of the
  // endpoint does; the caller waits for the ticket.
  std::promise<base::Result<std::string>> ready;
  asio::post(t->runtime_->executor(), [&] {
    auto ep = quic::Endpoint::bind(*t->runtime_, std::move(options));
    if (!ep) {
      ready.set_value(std::move(ep).take_error());
      return;
    }
    t->endpoint_ = std::shared_ptr<quic::Endpoint>(std::move(ep).value());
    MediaProtocol protocol(t->inbound_, t->stats_, t->admission_, t->audio_);
    t->endpoint_->register_protocol(
        kMediaAlpn, [protocol](quic::Connection c) { return protocol(std::move(c)); },
        [admission = t->admission_](const quic::PublicKey& key) { return admission->knows(key); });
    ready.set_value(t->endpoint_->address().to_json());
  });
  auto ticket = ready.get_future().get();
  if (!ticket) return std::move(ticket).take_error();
  t->ticket_ = std::move(ticket).value();
  return t;
}

NetworkedTransport::~NetworkedTransport() {
  audio_->set(nullptr);
  inbound_->close();
  hang_up();
  // Closing the endpoint ends every connection, so every task and handler
  // finishes before the runtime's threads are joined.
  if (endpoint_) endpoint_->shutdown();
  endpoint_.reset();
  // The queues are Asio objects: they must go before the runtime they run on.
  runtime_.reset();
}

bool NetworkedTransport::connect(const std::string& ticket) {
  if (ticket == ticket_) return false;
  {
    std::lock_guard lock(peers_mu_);
    if (peers_.count(ticket)) return true;
  }
  auto peer = quic::PeerAddress::from_json(ticket);
  if (!peer) return false;
  PeerQueues queues{std::make_shared<OutboundQueue>(runtime_->executor(), kQueueCapacity),
                    std::make_shared<OutboundQueue>(runtime_->executor(), kQueueCapacity)};
  {
    std::lock_guard lock(peers_mu_);
    peers_.emplace(ticket, queues);
  }
  asio::co_spawn(runtime_->executor(), send_task(endpoint_, std::move(peer).value(), queues),
                 asio::detached);
  return true;
}

bool NetworkedTransport::send(const MediaPacket& packet) {
  const auto bytes = encode_packet(packet);
  if (!bytes) return false;
  const bool audio = packet.kind == MediaKind::Microphone;
  bool taken = false;
  std::lock_guard lock(peers_mu_);
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (!it->second.open()) {
      it = peers_.erase(it);
      continue;
    }
    // Each peer gets its own copy; a full queue drops this packet for that
    // peer only.
    auto& queue = audio ? *it->second.audio : *it->second.video;
    if (queue.try_send(std::error_code{}, *bytes)) taken = true;
    ++it;
  }
  return taken;
}

void NetworkedTransport::hang_up() {
  std::map<std::string, PeerQueues> peers;
  {
    std::lock_guard lock(peers_mu_);
    peers.swap(peers_);
  }
  for (auto& [ticket, queues] : peers) queues.close();
}

std::size_t NetworkedTransport::peer_count() const {
  std::lock_guard lock(peers_mu_);
  return peers_.size();
}

std::vector<MediaPacket> NetworkedTransport::drain() {
  return inbound_->try_receive_many(kDrainMax);
}

void NetworkedTransport::admit(const std::vector<PeerTicket>& participants) {
  const auto same = [](const PeerTicket& x, const PeerTicket& y) {
    return x.user_id == y.user_id && x.ticket == y.ticket;
  };
  if (std::equal(participants.begin(), participants.end(), admitted_.begin(), admitted_.end(),
                 same))
    return;  // called every frame; usually nothing changed
  admission_->replace(participants);
  admitted_ = participants;
}

}  // namespace chat::media
