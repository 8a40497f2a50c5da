// Setting up connections: the TLS session and its key checks, the ngtcp2
// connection with our transport parameters and bounds, dialling out, taking a
// new client in, and handing an established connection to its protocol.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"
#include "endpoint_core.hpp"

namespace quic::detail {
namespace {

// TLS 1.3 only, with the AEAD ciphers and groups QUIC can use; middlebox compatibility mode is off
// because QUIC does not use it.
constexpr char kPriority[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:%DISABLE_TLS13_COMPAT_MODE";

// Holds the handler (and whatever its closure captured) for as long as the
// coroutine it started runs.
asio::awaitable<void> run_handler(ProtocolHandler handler, Connection conn) {
  // The handler is a coroutine parameter, so it lives in the coroutine frame until the coroutine
  // finishes.
  co_await handler(std::move(conn));
}

// ngtcp2's crypto helper reaches the ngtcp2 connection from the TLS session through this ref,
// which setup_conn stores as the session pointer.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnState*>(ref->user_data)->conn;
}

// Client side: the peer must present exactly the key its address named.
int verify_pinned_key(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* c = static_cast<ConnState*>(ref->user_data);
  const auto key = peer_certificate_key(session);
  if (!key || *key != c->expected_key) {
    // Marks that the handshake failed because of the key check rather than for another reason.
    c->tls_refused = true;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  c->peer_key = *key;
  return 0;
}

// Server side: the client must show a key, and the protocol it asked for must
// accept that key; it becomes the remote's name.
int check_client_key(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* c = static_cast<ConnState*>(ref->user_data);
  const auto key = peer_certificate_key(session);
  gnutls_datum_t proto{};
  std::optional<Protocol> protocol;
  // With no negotiated ALPN, protocol stays empty and the client is refused.
  if (gnutls_alpn_get_selected_protocol(session, &proto) == 0)
    protocol =
        c->ep->find_protocol(std::string(reinterpret_cast<const char*>(proto.data), proto.size));
  // The client is refused if it sent no key, if its protocol is not registered, or if the
  // protocol's filter rejects the key.
  if (!key || !protocol || (protocol->accept_peer && !protocol->accept_peer(*key))) {
    c->tls_refused = true;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  c->peer_key = *key;
  return 0;
}

}  // namespace

// The ngtcp2 connection is deleted before the TLS session it uses as its native handle.
ConnState::~ConnState() {
  if (conn) ngtcp2_conn_del(conn);
  if (tls) gnutls_deinit(tls);
}

// The socket is bound to the strand, so its completions run there along with the rest of the
// ngtcp2 work.
EndpointCore::EndpointCore(Runtime& runtime, EndpointOptions options)
    : rt(runtime),
      strand(asio::make_strand(runtime.context())),
      sock(strand),
      opts(std::move(options)) {}

// Repeating an ID maps it to the latest connection. The key is also kept in c->cids, so the
// connection knows which IDs it owns.
void EndpointCore::register_cid(const std::shared_ptr<ConnState>& c, const ngtcp2_cid& cid) {
  auto key = cid_key(cid.data, cid.datalen);
  by_cid[key] = c;
  c->cids.push_back(std::move(key));
}

void EndpointCore::unregister_cid(const ngtcp2_cid& cid) {
  by_cid.erase(cid_key(cid.data, cid.datalen));
}

// Returns a copy, so the caller works outside the lock while register_protocol may change the map
// from another thread.
std::optional<Protocol> EndpointCore::find_protocol(const std::string& alpn) {
  std::lock_guard lock(protocols_mu);
  const auto it = protocols.find(alpn);
  if (it == protocols.end()) return std::nullopt;
  return it->second;
}

base::Status EndpointCore::setup_conn(const std::shared_ptr<ConnState>& c, bool server,
                                      const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                      std::uint32_t version, const ngtcp2_cid* original_dcid,
                                      const ngtcp2_pkt_hd* validated) {
  c->server = server;
  to_sockaddr(c->remote, c->remote_sa, c->remote_salen);
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_sa), local_salen},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&c->remote_sa), c->remote_salen},
                   nullptr};
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.max_tx_udp_payload_size = kMaxUdpPayload;
  settings.handshake_timeout = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(opts.handshake_timeout).count());
  // Credit is returned only as readers take bytes, so the window is also the
  // most a peer can make this connection hold unread.
  const std::uint64_t window = opts.limits.buffered_per_connection;
  settings.max_window = window;
  settings.max_stream_window = window;
  if (validated) settings.token = validated->token;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Sixteen peer-opened one-way streams at a time and no bidirectional ones, to match the one-way
  // stream API.
  params.initial_max_streams_uni = 16;
  params.initial_max_streams_bidi = 0;
  params.initial_max_stream_data_uni = window;
  params.initial_max_data = window;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(opts.idle_timeout).count());
  // After a Retry, the server must echo the client's first destination ID and name the Retry's
  // source ID, which is the client's current destination (hd.dcid).
  if (original_dcid) params.original_dcid = *original_dcid;
  if (validated) {
    params.retry_scid = validated->dcid;
    params.retry_scid_present = 1;
  }

  c->ref.get_conn = get_conn;
  // A raw pointer: ngtcp2 and GnuTLS callbacks see it for as long as the ConnState lives.
  c->ref.user_data = c.get();
  int rv = server
               ? ngtcp2_conn_server_new(&c->conn, &dcid, &scid, &path, version, &server_callbacks(),
                                        &settings, &params, nullptr, c.get())
               : ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, version, &client_callbacks(),
                                        &settings, &params, nullptr, c.get());
  if (rv != 0)
    return base::make_error(std::string("QUIC connection setup: ") + ngtcp2_strerror(rv));

  rv = gnutls_init(
      &c->tls, server ? (GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA)
                      : (GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA));
  if (rv != 0) return base::make_error(std::string("TLS setup: ") + gnutls_strerror(rv));
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(c->tls)
              : ngtcp2_crypto_gnutls_configure_client_session(c->tls);
  if (rv != 0) return base::make_error("TLS setup for QUIC failed");
  if ((rv = gnutls_priority_set_direct(c->tls, kPriority, nullptr)) != 0 ||
      (rv = gnutls_credentials_set(c->tls, GNUTLS_CRD_CERTIFICATE, identity->credentials())) != 0) {
    return base::make_error(std::string("TLS setup: ") + gnutls_strerror(rv));
  }
  gnutls_session_set_ptr(c->tls, &c->ref);
  if (server) {
    // The names are copied under the lock; the datums below point into this vector, so it must
    // stay alive until gnutls_alpn_set_protocols returns.
    std::vector<std::string> names;
    {
      std::lock_guard lock(protocols_mu);
      for (const auto& [name, handler] : protocols) names.push_back(name);
    }
    std::vector<gnutls_datum_t> alpns;
    for (auto& n : names)
      alpns.push_back(
          {reinterpret_cast<unsigned char*>(n.data()), static_cast<unsigned>(n.size())});
    gnutls_alpn_set_protocols(c->tls, alpns.data(), static_cast<unsigned>(alpns.size()),
                              GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
    // Clients must send a certificate; its key is judged in check_client_key.
    gnutls_certificate_server_set_request(c->tls, GNUTLS_CERT_REQUIRE);
    gnutls_session_set_verify_function(c->tls, check_client_key);
  } else {
    // The datum points into c->alpn, which the ConnState keeps alive.
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(c->alpn.data()),
                        static_cast<unsigned>(c->alpn.size())};
    gnutls_alpn_set_protocols(c->tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    gnutls_session_set_verify_function(c->tls, verify_pinned_key);
  }
  ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
  // Quiet but healthy connections stay open; a dead peer stops answering the
  // probes and the idle timeout ends the connection.
  ngtcp2_conn_set_keep_alive_timeout(c->conn, params.max_idle_timeout / 3);
  register_cid(c, scid);
  conns.insert(c);
  live_conns = conns.size();
  // Only incoming connections count toward the per-address limit. counted_address records that
  // this connection was counted.
  if (server) {
    ++per_address[c->remote.address()];
    c->counted_address = true;
  }
  return {};
}

void EndpointCore::start_client(const std::shared_ptr<ConnState>& c, Completion done) {
  if (stopped) {
    done(asio::error::operation_aborted, 0);
    return;
  }
  ngtcp2_cid dcid, scid;
  // An 18-byte random destination ID for the first Initial; the server then picks its own.
  dcid.datalen = 18;
  scid.datalen = kScidLen;
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  if (auto st = setup_conn(c, false, dcid, scid, NGTCP2_PROTO_VER_V1, nullptr, nullptr); !st) {
    base::log::warn("quic", "{}", st.error());
    close_conn(c, std::make_error_code(std::errc::protocol_error), false);
    done(std::make_error_code(std::errc::protocol_error), 0);
    return;
  }
  // Completed by on_established. write_conn sends the first Initial.
  c->handshake_waiter = std::move(done);
  write_conn(c);
}

void EndpointCore::accept_new(const std::uint8_t* data, std::size_t len,
                              const asio::ip::udp::endpoint& from) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  // admit_new replaces this with the original destination ID recovered from the Retry token.
  // Example: the first Initial goes to A and gets a Retry; the second goes to B, and its token
  // yields A, so original_dcid is A and retry_scid is B.
  ngtcp2_cid original = hd.dcid;
  if (!admit_new(hd, from, original)) return;
  auto c = std::make_shared<ConnState>(this, strand);
  c->remote = from;
  ngtcp2_cid scid;
  scid.datalen = kScidLen;
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  // The client's source ID becomes our destination ID.
  if (auto st = setup_conn(c, true, hd.scid, scid, hd.version, &original,
                           opts.validate_addresses ? &hd : nullptr);
      !st) {
    base::log::warn("quic", "{}", st.error());
    close_conn(c, std::make_error_code(std::errc::protocol_error), false);
    return;
  }
  // The client keeps sending to the ID it chose until it learns ours, so that ID must also route
  // here.
  register_cid(c, hd.dcid);
  // Only now is the Initial that created the connection processed.
  read_packet(c, data, len);
}

void EndpointCore::on_established(const std::shared_ptr<ConnState>& c) {
  c->established = true;
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(c->tls, &proto) == 0)
    c->alpn.assign(reinterpret_cast<const char*>(proto.data), proto.size);
  // A dialled connection only wakes its connect call; there is no handler to run.
  if (!c->server) {
    if (c->handshake_waiter) std::exchange(c->handshake_waiter, {})(std::error_code{}, 0);
    return;
  }
  ProtocolHandler handler;
  if (auto protocol = find_protocol(c->alpn)) handler = std::move(protocol->handler);
  // The protocol may have been looked up in vain, for example if no handler for the negotiated
  // ALPN is registered by now.
  if (!handler) {
    close_conn(c, std::make_error_code(std::errc::protocol_not_supported), true);
    return;
  }
  Connection conn;
  conn.use_ = std::make_shared<ConnUse>(shared_from_this(), c);
  // The handler runs on the runtime's workers, off the strand; the Connection handle keeps the
  // core and the connection state alive while it runs.
  asio::co_spawn(rt.executor(), run_handler(std::move(handler), std::move(conn)), asio::detached);
}

}  // namespace quic::detail
