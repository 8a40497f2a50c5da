/*
 * Holds the call's transport, starting as a loopback and swapped for the networked one on the
 * first allowed start. It also admits and dials the other participants, and stamps each published
 * packet with a number from one shared atomic counter and a media time derived from that number.
 * On receipt it drains the transport, skips the local user's packets and passes the rest through a
 * per-sender sequence filter. The filter keeps its last numbers between drains, so the same
 * ReceiveFilter must serve every frame of a call.
 */
#include "media/media_session.hpp"

#include <cstdlib>
#include <limits>

#include "media/media_network.hpp"

namespace chat::media {

// Only presence is tested: a variable set to an empty value still allows networking.
bool networking_allowed_from_env() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr ||
         std::getenv("WAYLAND_DISPLAY") != nullptr;
}

MediaSession::MediaSession(bool networking_allowed, TransportFactory network)
    : transport_(std::make_unique<LoopbackTransport>()),
      network_(std::move(network)),
      networking_allowed_(networking_allowed) {
  if (!network_) {
    // The default factory converts the unique_ptr to the derived transport into one to the base
    // interface, and passes a start error through unchanged.
    network_ = []() -> base::Result<std::unique_ptr<MediaTransport>> {
      auto t = NetworkedTransport::start();
      if (!t) return std::move(t).take_error();
      return std::unique_ptr<MediaTransport>(std::move(t).value());
    };
  }
}

void MediaSession::start() {
  if (!networking_allowed_) return;
  // Cleared before the attempt, so a failing factory is never retried and networking_allowed()
  // reads false afterwards either way.
  networking_allowed_ = false;  // one attempt per run
  auto networked = network_();
  if (!networked) return;
  transport_ = std::move(networked).value();
  networked_ = true;
}

void dial_peers(MediaTransport& transport, const std::vector<PeerTicket>& participants,
                const std::string& local_user) {
  std::vector<PeerTicket> others;
  // Admission is given the list before any dial starts.
  for (const auto& p : participants)
    if (p.user_id != local_user && !p.ticket.empty()) others.push_back(p);
  transport.admit(others);
  for (const auto& p : others) transport.connect(p.ticket);
}

MediaTime media_timestamp(MediaKind kind, std::uint64_t seq) {
  const std::uint64_t step = kind == MediaKind::Microphone ? 20 : 33;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates rather than wrapping. For example, microphone seq 50 gives 1000 ms, while any seq
  // above kMax / 20 gives kMax.
  const std::uint64_t ms = seq > kMax / step ? kMax : seq * step;
  return MediaTime::from_millis(ms);
}

std::string media_limit_notice(MediaKind kind, std::size_t payload_size) {
  return std::string(kind_name(kind)) + " stopped: encoded frame (" + std::to_string(payload_size) +
         " bytes) exceeds Chat's " + std::to_string(kMaxPayloadBytes) + " byte media limit";
}

PublishResult Publisher::publish(MediaTransport& transport, MediaKind kind,
                                 std::vector<std::uint8_t> payload, const std::string& sender) {
  if (payload.size() > kMaxPayloadBytes)
    return {PublishOutcome::OverMediaLimit, media_limit_notice(kind, payload.size())};
  // Take a number, unless the last one is reached: that one is never used,
  // and the counter stays there until the call is left.
  std::uint64_t seq = next_seq_.load();
  // On a lost race, compare_exchange_weak reloads seq with the current value, so the limit check
  // runs again on that value. For example, with the counter at 5 this packet takes 5 and leaves 6,
  // and the maximum itself is never handed out.
  do {
    if (seq == std::numeric_limits<std::uint64_t>::max())
      return {PublishOutcome::SequenceLimit, std::string(kSequenceLimitNotice)};
  } while (!next_seq_.compare_exchange_weak(seq, seq + 1));
  MediaPacket packet;
  packet.kind = kind;
  packet.seq = seq;
  packet.timestamp = media_timestamp(kind, packet.seq);
  packet.sender = sender;
  packet.payload = std::move(payload);
  PublishResult result;
  // The outcome stays Sent whatever the transport answers; only taken records whether a queue
  // accepted the packet.
  result.taken = transport.send(packet);
  return result;
}

bool ReceiveFilter::accept(const MediaPacket& packet) {
  // Seq 0 always gets timestamp 0 from media_timestamp, whatever its kind. Such a packet resets
  // the sender's last number to 0, so their new stream's 1, 2, ... pass again.
  const bool fresh_start = packet.seq == 0 && packet.timestamp == MediaTime{};
  if (!fresh_start) {
    const auto it = last_seq_.find(packet.sender);
    // The last number is kept per sender, not per kind, which works because one counter numbers
    // all of a sender's kinds. For example, after 7, a 7 or a 5 is dropped and an 8 passes.
    if (it != last_seq_.end() && packet.seq <= it->second) return false;
  }
  last_seq_[packet.sender] = packet.seq;
  return true;
}

std::vector<MediaPacket> receive_packets(MediaTransport& transport, ReceiveFilter& filter,
                                         const std::string& local_user) {
  std::vector<MediaPacket> out;
  for (auto& p : transport.drain()) {
    // Skipped before the filter, so the local user never gets an entry in last_seq_.
    if (p.sender == local_user) continue;
    if (filter.accept(p)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace chat::media
