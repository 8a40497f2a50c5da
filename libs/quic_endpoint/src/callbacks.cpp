// ngtcp2's callbacks and the stream bookkeeping they drive. All of it runs on
// the endpoint's strand, inside ngtcp2 calls made by endpoint.cpp.
#include <gnutls/crypto.h>

#include <cstring>

#include "endpoint_core.hpp"

namespace quic::detail {
namespace {

// Send buffer per stream: enough for one largest media frame in flight plus
// the next, so writers are slowed by acknowledgements, not by the buffer.
constexpr std::uint64_t kStreamSendBuffer = 5u << 20;

// Every callback gets its connection this way: the user_data ngtcp2 hands back is the ConnState
// pointer that setup_conn passed when it created the ngtcp2 connection.
ConnState& conn_of(void* user_data) {
  return *static_cast<ConnState*>(user_data);
}

// Returns null for ids not in the map: streams already erased by on_stream_close, and streams this
// file never adds (local or bidirectional ones). Callbacks then ignore the event.
std::shared_ptr<StreamState> find_stream(ConnState& c, std::int64_t id) {
  const auto it = c.streams.find(id);
  return it == c.streams.end() ? nullptr : it->second;
}

int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                        const std::uint8_t* data, std::size_t datalen, void* user_data, void*) {
  ConnState& c = conn_of(user_data);
  const auto s = find_stream(c, stream_id);
  // The data is dropped, but the connection-level credit is still returned, so abandoned streams
  // cannot shrink the connection's window for good.
  if (!s || s->abandoned) {
    // Bytes nobody will read still count against the connection's window.
    if (c.conn && datalen > 0) ngtcp2_conn_extend_max_offset(c.conn, datalen);
    return 0;
  }
  if (datalen > 0) {
    // Counted as held even when copied straight into the reader's buffer: those bytes sit in
    // read_filled until deliver_rx completes the reader and subtracts them.
    c.ep->add_rx(c, static_cast<std::ptrdiff_t>(datalen));
    // A waiting reader takes the bytes in its own buffer, without a chunk of
    // ours in between; only what does not fit is kept.
    if (s->reader && s->rx.empty()) {
      // Direct copy only when nothing is queued, so bytes stay in order. Example: read_buf of 100
      // with read_filled 30 and 100 new bytes gives take 70, and the other 30 become a chunk in
      // rx.
      const std::size_t take = std::min(datalen, s->read_buf.size() - s->read_filled);
      std::memcpy(static_cast<std::uint8_t*>(s->read_buf.data()) + s->read_filled, data, take);
      s->read_filled += take;
      data += take;
      datalen -= take;
    }
    if (datalen > 0) s->rx.emplace_back(data, data + datalen);
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->rx_fin = true;
  c.ep->note_readable(c, s);
  return 0;
}

// ngtcp2 reports an acknowledged range; every queued chunk that ends at or below offset + datalen
// is released. Example: tx_base 0 with chunks of 1000 and 500 and an ack up to 1200 pops the first
// chunk (tx_base becomes 1000) and keeps the second, which ends at 1500.
int on_acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                                std::uint64_t datalen, void* user_data, void*) {
  ConnState& c = conn_of(user_data);
  const auto s = find_stream(c, stream_id);
  if (!s) return 0;
  const std::uint64_t acked = offset + datalen;
  while (!s->tx.empty() && s->tx_base + s->tx.front().size() <= acked) {
    s->tx_base += s->tx.front().size();
    s->tx.pop_front();
  }
  // Freed send-buffer space may let a waiting writer hand over more bytes.
  offer_write(*s);
  return 0;
}

int on_stream_open(ngtcp2_conn* conn, std::int64_t stream_id, void* user_data) {
  ConnState& c = conn_of(user_data);
  // Only peer-opened unidirectional streams are tracked here; the transport parameters allow no
  // bidirectional streams.
  if (ngtcp2_conn_is_local_stream(conn, stream_id) || ngtcp2_is_bidi_stream(stream_id)) return 0;
  auto s = std::make_shared<StreamState>();
  s->id = stream_id;
  // Stored even when refused, so later data for it finds the abandoned flag and only returns
  // credit.
  c.streams[stream_id] = s;
  // With the default limit of 4 and no accept_uni waiting, a fifth queued stream is abandoned.
  if (!c.acceptor && c.incoming.size() >= c.ep->opts.limits.pending_streams) {
    // The handler is not taking streams this fast: refuse this one.
    abandon_stream(*c.ep, c, *s);
    return 0;
  }
  // A waiting accept_uni gets the stream through its slot. The acceptor is taken out before it
  // runs, so the handler may call accept_uni again.
  if (c.acceptor) {
    *c.accept_slot = s;
    c.accept_slot.reset();
    std::exchange(c.acceptor, {})(std::error_code{}, 0);
  } else {
    c.incoming.push_back(std::move(s));
  }
  return 0;
}

int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t stream_id, std::uint64_t,
                    void* user_data, void*) {
  ConnState& c = conn_of(user_data);
  const auto s = find_stream(c, stream_id);
  if (!s) return 0;
  // Closed without a FIN means the data was cut short. deliver_rx still hands over any buffered
  // bytes before the error.
  if (!s->rx_fin && !s->rx_error) s->rx_error = asio::error::connection_reset;
  deliver_rx(*c.ep, c, *s);
  // Writers still waiting learn of the close; an earlier, more specific error is kept.
  if (!s->tx_error) s->tx_error = asio::error::broken_pipe;
  fail_stream(*s, s->tx_error);
  c.streams.erase(stream_id);
  return 0;
}

// A reset ends only the receive side; the stream's writer is unaffected.
int on_stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t,
                    void* user_data, void*) {
  ConnState& c = conn_of(user_data);
  if (const auto s = find_stream(c, stream_id)) {
    if (!s->rx_error) s->rx_error = asio::error::connection_reset;
    deliver_rx(*c.ep, c, *s);
  }
  return 0;
}

// The peer will read no more, so a pending or later write fails with connection_reset.
int on_stream_stop_sending(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, void* user_data,
                           void*) {
  ConnState& c = conn_of(user_data);
  if (const auto s = find_stream(c, stream_id)) fail_stream(*s, asio::error::connection_reset);
  return 0;
}

int on_extend_max_stream_data(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, void* user_data,
                              void*) {
  ConnState& c = conn_of(user_data);
  if (const auto s = find_stream(c, stream_id)) s->blocked = false;
  return 0;
}

// The server's side is complete when the handshake is. A client waits for the
// server to confirm it: the server judges the client's key only after the
// client has finished, so a refused client learns it here and not later.
int on_handshake_completed(ngtcp2_conn* conn, void* user_data) {
  if (ngtcp2_conn_is_server(conn)) conn_of(user_data).handshake_done = true;
  return 0;
}

int on_handshake_confirmed(ngtcp2_conn* conn, void* user_data) {
  if (!ngtcp2_conn_is_server(conn)) conn_of(user_data).handshake_done = true;
  return 0;
}

void on_rand(std::uint8_t* dest, std::size_t destlen, const ngtcp2_rand_ctx*) {
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, destlen);
}

// Draws a random connection ID and a stateless reset token. A nonzero return from gnutls_rnd fails
// the ngtcp2 call. The new ID is mapped to this connection so packets sent to it are routed here.
int on_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                             void* user_data) {
  ConnState& c = conn_of(user_data);
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  cid->datalen = cidlen;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  c.ep->register_cid(c.shared_from_this(), *cid);
  return 0;
}

int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  conn_of(user_data).ep->unregister_cid(*cid);
  return 0;
}

// The crypto callbacks come from ngtcp2's crypto helper library; the rest are the stream and ID
// bookkeeping above.
ngtcp2_callbacks common_callbacks() {
  ngtcp2_callbacks cb{};
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.handshake_completed = on_handshake_completed;
  cb.handshake_confirmed = on_handshake_confirmed;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_stream_data = on_recv_stream_data;
  cb.acked_stream_data_offset = on_acked_stream_data_offset;
  cb.stream_open = on_stream_open;
  cb.stream_close = on_stream_close;
  cb.rand = on_rand;
  cb.get_new_connection_id = on_get_new_connection_id;
  cb.remove_connection_id = on_remove_connection_id;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.stream_reset = on_stream_reset;
  cb.extend_max_stream_data = on_extend_max_stream_data;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.stream_stop_sending = on_stream_stop_sending;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  return cb;
}

}  // namespace

// Built once on first use. recv_retry lets a client follow the Retry that a validating server
// sends.
const ngtcp2_callbacks& client_callbacks() {
  static const ngtcp2_callbacks cb = [] {
    ngtcp2_callbacks c = common_callbacks();
    c.client_initial = ngtcp2_crypto_client_initial_cb;
    c.recv_retry = ngtcp2_crypto_recv_retry_cb;
    return c;
  }();
  return cb;
}

const ngtcp2_callbacks& server_callbacks() {
  static const ngtcp2_callbacks cb = [] {
    ngtcp2_callbacks c = common_callbacks();
    c.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    return c;
  }();
  return cb;
}

// Starts from the bytes already copied in by on_recv_stream_data (read_filled), then fills the
// buffer from queued chunks, with rx_pos the offset into the front chunk. Bytes take precedence
// over eof or an error, so data that arrived before a reset still reaches the reader. A reader
// with no bytes, no FIN and no error stays waiting.
void deliver_rx(EndpointCore& ep, ConnState& c, StreamState& s) {
  if (!s.reader) return;
  std::size_t n = std::exchange(s.read_filled, 0);
  auto* out = static_cast<std::uint8_t*>(s.read_buf.data());
  while (n < s.read_buf.size() && !s.rx.empty()) {
    auto& front = s.rx.front();
    const std::size_t take = std::min(s.read_buf.size() - n, front.size() - s.rx_pos);
    std::memcpy(out + n, front.data() + s.rx_pos, take);
    n += take;
    s.rx_pos += take;
    if (s.rx_pos == front.size()) {
      s.rx.pop_front();
      s.rx_pos = 0;
    }
  }
  if (n > 0) {
    // Credit the peer for what the reader took: flow control follows the
    // application, so a reader that stops also stops its sender.
    if (c.conn && !c.closed) {
      ep.add_rx(c, -static_cast<std::ptrdiff_t>(n));
      ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, n);
      ngtcp2_conn_extend_max_offset(c.conn, n);
      // Makes sure the raised flow-control limits are sent.
      ep.want_write(c.shared_from_this());
    }
    std::exchange(s.reader, {})(std::error_code{}, n);
  } else if (s.read_buf.size() == 0) {
    std::exchange(s.reader, {})(std::error_code{}, 0);
  } else if (s.rx_fin) {
    std::exchange(s.reader, {})(asio::error::eof, 0);
  } else if (s.rx_error) {
    std::exchange(s.reader, {})(s.rx_error, 0);
  }
}

// Releases everything the stream holds unread. Example: chunks of 100 and 50 with rx_pos 30 and
// read_filled 20 give held = 150 - 30 + 20 = 140, which is returned to the connection's window.
void abandon_stream(EndpointCore& ep, ConnState& c, StreamState& s) {
  if (s.abandoned) return;
  s.abandoned = true;
  std::size_t held = 0;
  for (const auto& chunk : s.rx) held += chunk.size();
  held -= s.rx_pos;
  held += std::exchange(s.read_filled, 0);
  s.rx.clear();
  s.rx_pos = 0;
  if (c.closed || !c.conn) return;
  ep.add_rx(c, -static_cast<std::ptrdiff_t>(held));
  if (held > 0) ngtcp2_conn_extend_max_offset(c.conn, held);
  // The peer is asked to stop sending only if the stream has not already ended.
  if (!s.rx_fin && !s.rx_error) ngtcp2_conn_shutdown_stream_read(c.conn, s.id, 0);
  ep.schedule_flush(c.shared_from_this());
}

// tx_end - tx_base is the number of accepted bytes not yet acknowledged; at most kStreamSendBuffer
// are held. Example: with 4.5 MiB held, a 1 MiB write is cut to 0.5 MiB. When the buffer is full
// the writer keeps waiting until acknowledgements free room. The bytes are copied, so the caller's
// buffers are free once the write completes.
void offer_write(StreamState& s) {
  if (!s.writer) return;
  if (s.tx_error) {
    std::exchange(s.writer, {})(s.tx_error, 0);
    return;
  }
  const std::uint64_t buffered = s.tx_end - s.tx_base;
  if (buffered >= kStreamSendBuffer) return;
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(s.write_buf.size(), kStreamSendBuffer - buffered));
  if (n > 0) {
    // The parts become one chunk, so a frame's prefix and body share packets.
    auto& chunk = s.tx.emplace_back();
    chunk.reserve(n);
    for (std::size_t i = 0; i < s.write_buf.count && chunk.size() < n; ++i) {
      const auto* p = static_cast<const std::uint8_t*>(s.write_buf.part[i].data());
      chunk.insert(chunk.end(), p, p + std::min(s.write_buf.part[i].size(), n - chunk.size()));
    }
  }
  s.tx_end += n;
  std::exchange(s.writer, {})(std::error_code{}, n);
}

// The first error recorded wins; a waiting writer is completed with it.
void fail_stream(StreamState& s, std::error_code ec) {
  if (!s.tx_error) s.tx_error = ec;
  offer_write(s);
}

}  // namespace quic::detail
