// The write and timer loop: ngtcp2 decides what to send and when
// (retransmission, congestion and flow control); this loop asks it for
// packets, takes streams in turn, wakes it when its timer expires, and closes
// connections.
#include "base/log.hpp"
#include "endpoint_core.hpp"

namespace quic::detail {
namespace {

// Packets written in one pass before the strand lets incoming datagrams (and
// their acknowledgements) in again.
constexpr int kPacketBudget = 64;

// ngtcp2 lets a packet go up to this long before its pacing deadline.
constexpr ngtcp2_duration kPacingAllowance = NGTCP2_MILLISECONDS;

}  // namespace

void EndpointCore::schedule_flush(const std::shared_ptr<ConnState>& c) {
  if (c->flush_posted || c->closed) return;
  c->flush_posted = true;
  asio::post(strand, [self = shared_from_this(), c] {
    c->flush_posted = false;
    if (!c->closed) self->write_conn(c);
  });
}

namespace {

// The next stream after the one served last that has something to send, so a
// busy stream cannot starve the others.
StreamState* next_sender(ConnState& c) {
  const auto pick = [](const std::shared_ptr<StreamState>& st) {
    return st->local && !st->blocked && !st->tx_error &&
           (st->tx_sent < st->tx_end || (st->fin_requested && !st->fin_sent));
  };
  const auto start = c.streams.upper_bound(c.last_sent_stream);
  for (auto it = start; it != c.streams.end(); ++it)
    if (pick(it->second)) return it->second.get();
  for (auto it = c.streams.begin(); it != start; ++it)
    if (pick(it->second)) return it->second.get();
  return nullptr;
}

}  // namespace

void EndpointCore::write_conn(const std::shared_ptr<ConnState>& c) {
  if (c->closed || !c->conn) return;
  if (send_blocked) {
    // The socket is full; the writable wait comes back here.
    write_waiters.push_back(c);
    return;
  }
  const ngtcp2_tstamp ts = now_ts();
  // Deadlines already past (most often a pacing deadline left by an earlier
  // pass) are settled here, with no wake-up of their own.
  if (ngtcp2_conn_get_expiry(c->conn) <= ts && ngtcp2_conn_handle_expiry(c->conn, ts) != 0) {
    close_conn(c, asio::error::timed_out, false);
    return;
  }
  std::array<std::uint8_t, kMaxUdpPayload> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  for (auto& [id, s] : c->streams) s->blocked = false;
  int packets = 0;
  bool waiting = false;  // stream data is left that ngtcp2 would not take
  for (;;) {
    StreamState* s = next_sender(*c);
    std::array<ngtcp2_vec, 8> vecs;
    std::size_t nvec = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (s) {
      std::uint64_t off = s->tx_base;
      std::uint64_t covered = s->tx_sent;
      for (auto& chunk : s->tx) {
        const std::uint64_t end = off + chunk.size();
        if (end > s->tx_sent) {
          if (nvec == vecs.size()) break;
          const std::size_t skip =
              static_cast<std::size_t>(s->tx_sent > off ? s->tx_sent - off : 0);
          vecs[nvec++] = ngtcp2_vec{chunk.data() + skip, chunk.size() - skip};
          covered = end;
        }
        off = end;
      }
      // FIN marks the end of what is passed, so only with the stream's last byte.
      if (s->fin_requested && covered == s->tx_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize datalen = -1;
    const ngtcp2_ssize n =
        ngtcp2_conn_writev_stream(c->conn, &ps.path, &pi, buf.data(), buf.size(), &datalen, flags,
                                  s ? s->id : -1, nvec ? vecs.data() : nullptr, nvec, ts);
    if (s && datalen >= 0) {
      c->last_sent_stream = s->id;
      s->tx_sent += static_cast<std::uint64_t>(datalen);
      if (s->fin_requested && s->tx_sent == s->tx_end && (flags & NGTCP2_WRITE_STREAM_FLAG_FIN)) {
        // ngtcp2 sets FIN only with the last byte; a datalen that reached the
        // end means the FIN went out with it.
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < nvec; ++i) total += vecs[i].len;
        if (static_cast<std::uint64_t>(datalen) == total) s->fin_sent = true;
      }
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      flush_batch(*c);
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
          n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        if (s) s->blocked = true;
        continue;
      }
      close_conn(c, asio::error::connection_aborted, true);
      return;
    }
    if (n == 0) {
      waiting = s != nullptr;
      break;
    }
    queue_datagram(*c, buf.data(), static_cast<std::size_t>(n));
    if (send_blocked) {
      write_waiters.push_back(c);
      break;
    }
    if (++packets >= kPacketBudget) {
      // More may be ready: come back after any pending reads.
      schedule_flush(c);
      break;
    }
  }
  flush_batch(*c);
  // Pacing spaces the packets still waiting. Its deadline gets a wake-up only
  // when it holds something back: stream data or (beyond ngtcp2's allowance)
  // a retransmission, with room in the congestion window. Otherwise (all was
  // sent, the window is full, another pass is due anyway) it would wake this
  // connection for nothing; the next pass honours or settles it.
  const ngtcp2_tstamp unpaced = ngtcp2_conn_get_expiry(c->conn);
  ngtcp2_conn_update_pkt_tx_time(c->conn, ts);
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(c->conn);
  const bool pacing_holds = expiry < unpaced && (waiting || expiry > ts + kPacingAllowance) &&
                            ngtcp2_conn_get_cwnd_left(c->conn) >= kMaxUdpPayload;
  arm_timer(c, pacing_holds ? expiry : unpaced);
}

void EndpointCore::arm_timer(const std::shared_ptr<ConnState>& c, ngtcp2_tstamp expiry) {
  // An earlier wake-up already set will look again when it fires; moving the
  // timer on every write would only churn cancelled waits.
  if (expiry == UINT64_MAX || c->armed <= expiry) return;
  c->armed = expiry;
  c->timer.expires_at(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(expiry))));
  c->timer.async_wait(
      [self = shared_from_this(), w = std::weak_ptr<ConnState>(c), expiry](std::error_code ec) {
        if (ec) return;
        const auto conn = w.lock();
        if (!conn || conn->closed || conn->armed != expiry) return;
        conn->armed = UINT64_MAX;
        const ngtcp2_tstamp next = ngtcp2_conn_get_expiry(conn->conn);
        if (next > now_ts()) {
          self->arm_timer(conn, next);  // the deadline moved later meanwhile
          return;
        }
        self->write_conn(conn);  // handles what expired
      });
}

void EndpointCore::close_conn(const std::shared_ptr<ConnState>& c, std::error_code reason,
                              bool send_close) {
  if (c->closed) return;
  c->closed = true;
  c->close_reason = reason;
  if (send_close && c->conn && !ngtcp2_conn_is_in_closing_period(c->conn) &&
      !ngtcp2_conn_is_in_draining_period(c->conn)) {
    std::array<std::uint8_t, kMaxUdpPayload> buf;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    if (c->tls_refused) {
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, GNUTLS_A_BAD_CERTIFICATE,
                                                                  nullptr, 0);
    } else if (!c->established) {
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, NGTCP2_ERR_CRYPTO, nullptr,
                                                               0);
    }
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(c->conn, &ps.path, &pi, buf.data(),
                                                              buf.size(), &ccerr, now_ts());
    if (n > 0) send_datagram(*c, buf.data(), static_cast<std::size_t>(n));
  }
  if (c->handshake_waiter) std::exchange(c->handshake_waiter, {})(reason, 0);
  if (c->acceptor) std::exchange(c->acceptor, {})(reason, 0);
  for (auto& [id, s] : c->streams) {
    if (!s->rx_fin && !s->rx_error) s->rx_error = reason;
    deliver_rx(*this, *c, *s);
    fail_stream(*s, reason);
  }
  for (auto& s : c->incoming) {
    if (!s->rx_fin && !s->rx_error) s->rx_error = reason;
  }
  c->timer.cancel();
  for (const auto& key : c->cids) {
    const auto it = by_cid.find(key);
    if (it != by_cid.end() && it->second == c) by_cid.erase(it);
  }
  conns.erase(c);
  live_conns = conns.size();
  // What readers have not taken is no longer counted; they may still read it.
  add_rx(*c, -static_cast<std::ptrdiff_t>(c->rx_buffered));
  if (c->counted_address) {
    c->counted_address = false;
    const auto it = per_address.find(c->remote.address());
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
  }
}

void EndpointCore::maybe_close_released(const std::shared_ptr<ConnState>& c) {
  if (!c->released || c->closed) return;
  for (const auto& [id, s] : c->streams)
    if (s->local && !s->tx_error) return;  // still delivering; stream_close will come back here
  close_conn(c, asio::error::operation_aborted, true);
}

void EndpointCore::do_shutdown() {
  if (stopped) return;
  stopped = true;
  const auto all = conns;
  for (const auto& c : all) close_conn(c, asio::error::operation_aborted, true);
  std::error_code ec;
  sock.close(ec);
}

}  // namespace quic::detail
