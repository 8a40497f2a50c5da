// What a remote peer can make the endpoint spend: new connections are admitted
// only from addresses proven by a Retry round trip and within the connection
// bounds, and unread received bytes are bounded per connection (by the flow
// window) and over all connections (here).
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "base/log.hpp"
#include "endpoint_core.hpp"

namespace quic::detail {
namespace {

// A Retry token outlives one handshake's round trips with room to spare.
constexpr ngtcp2_duration kRetryTokenLifetime = 10ull * NGTCP2_SECONDS;

}  // namespace

void EndpointCore::send_stateless(const std::uint8_t* data, std::size_t len,
                                  const asio::ip::udp::endpoint& to) {
  if (send_blocked) return;  // answers without state are cheap to lose
  if (opts.outgoing_filter &&
      opts.outgoing_filter(std::span<const std::uint8_t>(data, len)) != Outgoing::send)
    return;
  send_now(data, len, len, to);
}

bool EndpointCore::admit_new(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from,
                             ngtcp2_cid& original_dcid) {
  sockaddr_storage sa{};
  socklen_t salen = 0;
  to_sockaddr(from, sa, salen);
  const auto* addr = reinterpret_cast<const ngtcp2_sockaddr*>(&sa);
  std::array<std::uint8_t, kMaxUdpPayload> buf;
  if (opts.validate_addresses) {
    if (hd.token.len == 0) {
      // Prove the address first: the client must echo this token from it.
      ngtcp2_cid scid;
      scid.datalen = kScidLen;
      (void)gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
      std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
      const ngtcp2_ssize tlen =
          ngtcp2_crypto_generate_retry_token(token.data(), token_secret.data(), token_secret.size(),
                                             hd.version, addr, salen, &scid, &hd.dcid, now_ts());
      if (tlen < 0) return false;
      const ngtcp2_ssize n =
          ngtcp2_crypto_write_retry(buf.data(), buf.size(), hd.version, &hd.scid, &scid, &hd.dcid,
                                    token.data(), static_cast<std::size_t>(tlen));
      if (n > 0) send_stateless(buf.data(), static_cast<std::size_t>(n), from);
      return false;
    }
    if (hd.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY ||
        ngtcp2_crypto_verify_retry_token(&original_dcid, hd.token.base, hd.token.len,
                                         token_secret.data(), token_secret.size(), hd.version, addr,
                                         salen, &hd.dcid, kRetryTokenLifetime, now_ts()) != 0) {
      base::log::debug("quic", "dropped an Initial with an invalid token from {}",
                       format_socket_address(from));
      return false;
    }
  }
  const auto same = per_address.find(from.address());
  const std::size_t from_address = same == per_address.end() ? 0 : same->second;
  if (conns.size() < opts.limits.connections && from_address < opts.limits.connections_per_address)
    return true;
  base::log::debug("quic", "refused a connection from {}: too many connections",
                   format_socket_address(from));
  const ngtcp2_ssize n =
      ngtcp2_crypto_write_connection_close(buf.data(), buf.size(), hd.version, &hd.scid, &hd.dcid,
                                           NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (n > 0) send_stateless(buf.data(), static_cast<std::size_t>(n), from);
  return false;
}

void EndpointCore::add_rx(ConnState& c, std::ptrdiff_t delta) {
  c.rx_buffered = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c.rx_buffered) + delta);
  rx_total = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(rx_total) + delta);
  rx_total_seen.store(rx_total, std::memory_order_relaxed);
}

void EndpointCore::enforce_rx_total() {
  // Over the total, the connection holding the most unread bytes goes: it is
  // the one whose reader is not keeping up.
  while (rx_total > opts.limits.buffered_total) {
    std::shared_ptr<ConnState> worst;
    for (const auto& c : conns)
      if (!worst || c->rx_buffered > worst->rx_buffered) worst = c;
    if (!worst || worst->rx_buffered == 0) return;
    base::log::debug("quic", "closing a connection holding {} unread bytes", worst->rx_buffered);
    close_conn(worst, asio::error::no_buffer_space, true);
  }
}

}  // namespace quic::detail
