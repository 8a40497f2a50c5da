// Putting datagrams on the wire: equal-sized datagrams of one connection leave
// in one system call (segmentation offload), and a full socket buffer parks
// what it refused until the socket is writable, since dropping it would cost
// a loss-recovery round trip and a congestion-window cut.
#include <netinet/udp.h>

#include <asio/bind_executor.hpp>
#include <cerrno>

#include "endpoint_core.hpp"

namespace quic::detail {
namespace {

// One send may carry as many datagrams as fit in the largest UDP payload, up
// to the kernel's limit on segments: a whole video frame in one system call,
// and at the receiver in one coalesced buffer.
constexpr std::size_t kMaxBatchBytes = 65507;
constexpr std::size_t kMaxBatchSegments = 64;

bool would_block(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

}  // namespace

// Sends len bytes cut into datagrams of `segment` bytes (the last may be
// shorter); answers how many bytes left, which is less than len only when the
// socket buffer is full.
std::size_t EndpointCore::send_now(const std::uint8_t* data, std::size_t len, std::size_t segment,
                                   const asio::ip::udp::endpoint& to) {
  sockaddr_storage sa{};
  socklen_t salen = 0;
  to_sockaddr(to, sa, salen);
  iovec iov{const_cast<std::uint8_t*>(data), len};
  msghdr msg{};
  msg.msg_name = &sa;
  msg.msg_namelen = salen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (len > segment && gso) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto seg = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
    if (::sendmsg(sock.native_handle(), &msg, 0) >= 0) return len;
    if (would_block(errno)) return 0;
    if (errno != EIO && errno != EINVAL && errno != ENOPROTOOPT) return len;  // lost, as on a wire
    gso = false;  // the kernel or device cannot segment: send one by one from now on
    msg.msg_control = nullptr;
    msg.msg_controllen = 0;
  }
  std::size_t off = 0;
  while (off < len) {
    const std::size_t n = std::min(segment, len - off);
    iov = {const_cast<std::uint8_t*>(data) + off, n};
    if (::sendmsg(sock.native_handle(), &msg, 0) < 0 && would_block(errno)) return off;
    off += n;
  }
  return len;
}

void EndpointCore::send_datagram(const ConnState& c, const std::uint8_t* data, std::size_t len) {
  send_stateless(data, len, c.remote);
}

void EndpointCore::queue_datagram(const ConnState& c, const std::uint8_t* data, std::size_t len) {
  if (opts.outgoing_filter) {
    switch (opts.outgoing_filter(std::span<const std::uint8_t>(data, len))) {
      case Outgoing::send:
        break;
      case Outgoing::drop:
        return;
      case Outgoing::busy:
        flush_batch(c);
        park(c, data, len, len);
        return;
    }
  }
  if (send_blocked) {
    park(c, data, len, len);
    return;
  }
  // A larger datagram starts a new batch, a smaller one ends the current one.
  if (!batch.empty() && len > batch_segment) flush_batch(c);
  if (batch.empty()) batch_segment = len;
  batch.insert(batch.end(), data, data + len);
  if (len < batch_segment || batch.size() + batch_segment > kMaxBatchBytes ||
      batch.size() >= kMaxBatchSegments * batch_segment)
    flush_batch(c);
}

// Keeps datagrams the socket refused, in order; the writer stops until they left.
void EndpointCore::park(const ConnState& c, const std::uint8_t* data, std::size_t len,
                        std::size_t segment) {
  for (std::size_t off = 0; off < len; off += segment)
    stalled.emplace_back(data + off, data + std::min(len, off + segment));
  stalled_to = c.remote;
  if (!send_blocked) {
    send_blocked = true;
    wait_writable();
  }
}

void EndpointCore::flush_batch(const ConnState& c) {
  if (batch.empty()) return;
  const std::size_t sent =
      send_blocked ? 0 : send_now(batch.data(), batch.size(), batch_segment, c.remote);
  if (sent < batch.size()) park(c, batch.data() + sent, batch.size() - sent, batch_segment);
  batch.clear();
}

void EndpointCore::wait_writable() {
  sock.async_wait(
      asio::socket_base::wait_write,
      asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
        if (ec || self->stopped) return;
        auto& parked = self->stalled;
        // Offer the parked datagrams again, in order, each through the filter.
        while (!parked.empty()) {
          const auto& d = parked.front();
          const Outgoing verdict =
              self->opts.outgoing_filter
                  ? self->opts.outgoing_filter(std::span<const std::uint8_t>(d))
                  : Outgoing::send;
          if (verdict == Outgoing::busy ||
              (verdict == Outgoing::send &&
               self->send_now(d.data(), d.size(), d.size(), self->stalled_to) < d.size()))
            break;
          parked.pop_front();
        }
        if (!parked.empty()) {
          self->wait_writable();
          return;
        }
        self->send_blocked = false;
        auto waiters = std::move(self->write_waiters);
        self->write_waiters.clear();
        for (const auto& w : waiters)
          if (const auto c = w.lock(); c && !c->closed) self->write_conn(c);
      }));
}

}  // namespace quic::detail
