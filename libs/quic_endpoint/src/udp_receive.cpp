// Taking datagrams off the socket and into their connections; a datagram for
// no known connection may start a new one.
#include <netinet/udp.h>
#include <sys/socket.h>

#include <asio/bind_executor.hpp>

#include "base/log.hpp"
#include "endpoint_core.hpp"

namespace quic::detail {
namespace {

// Batches taken in one wake-up before the strand lets writes and timers run.
constexpr int kReceiveBudget = 8;

}  // namespace

// Each of the kMessages slots gets its own 64 KiB region of one shared buffer, plus its own
// source-address and control areas. The name and control lengths are left unset here, because
// recvmmsg overwrites them on every call and receive_all restores them before each one.
ReceiveBatch::ReceiveBatch() : buffers(kMessages * kBufferBytes) {
  for (std::size_t i = 0; i < kMessages; ++i) {
    iov[i] = {buffers.data() + i * kBufferBytes, kBufferBytes};
    auto& h = msgs[i].msg_hdr;
    h.msg_name = &from[i];
    h.msg_iov = &iov[i];
    h.msg_iovlen = 1;
    h.msg_control = control[i].data();
  }
}

// The wait re-arms itself after every wake-up, so one wait is outstanding until the endpoint stops
// or the wait is cancelled.
void EndpointCore::start_receive() {
  // Wait for readability only, then take everything queued in few system
  // calls: one wake-up serves many datagrams.
  sock.async_wait(asio::socket_base::wait_read,
                  asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
                    // Once stopped, or on a cancelled wait, the loop ends without re-arming.
                    if (self->stopped || ec == asio::error::operation_aborted) return;
                    // Setting receiving first makes want_write and note_readable gather work for
                    // flush_touched instead of acting once per packet.
                    self->receiving = true;
                    self->receive_all();
                    self->flush_touched();
                    self->start_receive();
                  }));
}

void EndpointCore::receive_all() {
  auto& b = rx;
  // At most kReceiveBudget rounds of kMessages buffers, 8 × 8 = 64, are taken before the strand is
  // yielded. Anything still queued keeps the socket readable, so the next wait fires at once.
  for (int round = 0; round < kReceiveBudget; ++round) {
    for (std::size_t i = 0; i < ReceiveBatch::kMessages; ++i) {
      // The kernel shrinks these lengths to what it filled, so each round must reset them to full
      // capacity.
      b.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      b.msgs[i].msg_hdr.msg_controllen = b.control[i].size();
    }
    const int n = ::recvmmsg(sock.native_handle(), b.msgs.data(),
                             static_cast<unsigned>(ReceiveBatch::kMessages), MSG_DONTWAIT, nullptr);
    // With MSG_DONTWAIT an empty queue returns -1, and that ends the batch just as an error does.
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      const auto& h = b.msgs[static_cast<std::size_t>(i)].msg_hdr;
      const std::size_t len = b.msgs[static_cast<std::size_t>(i)].msg_len;
      // A truncated buffer is dropped whole rather than passed on in part.
      if (h.msg_flags & MSG_TRUNC) continue;
      // With receive offload one buffer may hold several datagrams of one size.
      std::size_t segment = len;
      // Example: a 3000-byte buffer carrying a UDP_GRO value of 1200 is split into datagrams of
      // 1200, 1200 and 600 bytes. Without that control message, segment stays len and the buffer
      // is one datagram.
      for (cmsghdr* cm = CMSG_FIRSTHDR(&h); cm; cm = CMSG_NXTHDR(const_cast<msghdr*>(&h), cm))
        if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
          int gro = 0;
          std::memcpy(&gro, CMSG_DATA(cm), sizeof gro);
          if (gro > 0) segment = static_cast<std::size_t>(gro);
        }
      asio::ip::udp::endpoint from;
      // The length is clamped to what the endpoint object can hold before the copy.
      const std::size_t namelen = std::min<std::size_t>(h.msg_namelen, from.capacity());
      std::memcpy(from.data(), h.msg_name, namelen);
      from.resize(namelen);
      const auto* data = static_cast<const std::uint8_t*>(h.msg_iov->iov_base);
      for (std::size_t off = 0; off < len; off += segment)
        on_datagram(data + off, std::min(segment, len - off), from);
    }
    // A short read means the queue was drained, so no further recvmmsg is made.
    if (static_cast<std::size_t>(n) < ReceiveBatch::kMessages) return;
  }
}

void EndpointCore::on_datagram(const std::uint8_t* data, std::size_t len,
                               const asio::ip::udp::endpoint& from) {
  ngtcp2_version_cid vc;
  // A datagram whose version and connection IDs cannot be decoded is dropped silently.
  if (ngtcp2_pkt_decode_version_cid(&vc, data, len, kScidLen) != 0) return;
  const auto it = by_cid.find(std::string_view(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
  if (it != by_cid.end()) {
    const auto c = it->second;  // read_packet may erase the map entry
    read_packet(c, data, len);
    return;
  }
  // Only a long-header packet, with the top bit set, can start a connection. Short-header packets
  // for unknown IDs are dropped, and a stopped endpoint admits nothing new.
  if ((data[0] & 0x80) && !stopped) accept_new(data, len, from);
}

void EndpointCore::read_packet(const std::shared_ptr<ConnState>& c, const std::uint8_t* data,
                               std::size_t len) {
  if (c->closed) return;
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_sa), local_salen},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&c->remote_sa), c->remote_salen},
                   nullptr};
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, now_ts());
  if (rv != 0) base::log::debug("quic", "connection read failed: {}", ngtcp2_strerror(rv));
  if (rv != 0) {
    // A client still in its handshake maps the server's close to an error connect understands:
    // refused, or permission_denied, which connect reports as a wrong key or protocol. A draining
    // or dropped connection sends no close of its own.
    if (rv == NGTCP2_ERR_DRAINING && !c->server && !c->established) {
      // Closed by the server during the handshake: say why.
      ngtcp2_connection_close_error ccerr;
      ngtcp2_conn_get_connection_close_error(c->conn, &ccerr);
      close_conn(c,
                 ccerr.error_code == NGTCP2_CONNECTION_REFUSED
                     ? std::error_code(asio::error::connection_refused)
                     : std::make_error_code(std::errc::permission_denied),
                 false);
    } else if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_DROP_CONN) {
      close_conn(c, asio::error::connection_reset, false);
    } else if (rv == NGTCP2_ERR_CRYPTO || c->tls_refused) {
      close_conn(c, std::make_error_code(std::errc::permission_denied), true);
    } else {
      close_conn(c, asio::error::connection_aborted, true);
    }
    return;
  }
  // enforce_rx_total may close this very connection, hence the recheck after it.
  if (rx_total > opts.limits.buffered_total) enforce_rx_total();
  if (c->closed) return;
  if (c->handshake_done && !c->established) on_established(c);
  want_write(c);
}

void EndpointCore::want_write(const std::shared_ptr<ConnState>& c) {
  // Outside a receive batch, for example from a user operation, the flush is scheduled at once.
  // Inside one, write_listed keeps each connection to a single entry in touched.
  if (!receiving) {
    schedule_flush(c);
    return;
  }
  if (c->write_listed) return;
  c->write_listed = true;
  touched.push_back(c);
}

void EndpointCore::note_readable(ConnState& c, const std::shared_ptr<StreamState>& s) {
  // Only a stream with a waiting reader is noted, and rx_listed keeps it from being listed twice.
  if (!s->reader || s->rx_listed) return;
  if (!receiving) {
    deliver_rx(*this, c, *s);
    return;
  }
  s->rx_listed = true;
  readable.emplace_back(c.shared_from_this(), s);
}

// The end of a batch: each waiting reader completes once with all that came
// for it, then each connection writes once (acknowledgements, credit and
// whatever its streams have queued).
void EndpointCore::flush_touched() {
  auto ready = std::move(readable);
  readable.clear();
  for (const auto& [c, s] : ready) {
    s->rx_listed = false;
    deliver_rx(*this, *c, *s);
  }
  // receiving is cleared before the writes, so a want_write reached from write_conn schedules a
  // flush directly instead of appending to a list already taken.
  receiving = false;
  auto list = std::move(touched);
  touched.clear();
  for (const auto& c : list) {
    c->write_listed = false;
    if (!c->closed) write_conn(c);
  }
}

}  // namespace quic::detail
