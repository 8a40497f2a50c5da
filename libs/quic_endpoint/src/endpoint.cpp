// The endpoint as its users see it: binding the socket, naming itself,
// registering protocols, dialling and shutting down. Its internals live on one
// strand: connection set-up, the UDP receive and send paths, the write and
// timer loop, and the handles, each in its own file.
#include <gnutls/crypto.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/udp.h>

#include <future>

#include "endpoint_core.hpp"

namespace quic {

using detail::ConnState;
using detail::EndpointCore;

base::Result<std::unique_ptr<Endpoint>> Endpoint::bind(Runtime& runtime, EndpointOptions options) {
  auto core = std::make_shared<EndpointCore>(runtime, std::move(options));
  core->identity = VESK_TRY(detail::Identity::make(core->opts.key_seed));
  (void)gnutls_rnd(GNUTLS_RND_KEY, core->token_secret.data(), core->token_secret.size());
  std::error_code ec;
  core->sock.open(core->opts.bind.protocol(), ec);
  if (!ec) core->sock.bind(core->opts.bind, ec);
  if (ec)
    return base::make_error("could not bind UDP " + format_socket_address(core->opts.bind) + ": " +
                            ec.message());
  core->sock.non_blocking(true, ec);
  // Large buffers ride out bursts of a video frame; the kernel caps them.
  core->sock.set_option(asio::socket_base::receive_buffer_size(8 << 20), ec);
  core->sock.set_option(asio::socket_base::send_buffer_size(8 << 20), ec);
  // Receive offload hands trains of datagrams up in one buffer; without it
  // (older kernels) each arrives on its own.
  const int on = 1;
  (void)::setsockopt(core->sock.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on);
  const auto local = core->sock.local_endpoint(ec);
  if (ec) return base::make_error("could not read the bound address: " + ec.message());
  detail::to_sockaddr(local, core->local_sa, core->local_salen);
  asio::post(core->strand, [core] { core->start_receive(); });
  return std::unique_ptr<Endpoint>(new Endpoint(std::move(core)));
}

Endpoint::~Endpoint() {
  shutdown();
}

const PublicKey& Endpoint::key() const {
  return core_->identity->key();
}

asio::ip::udp::endpoint Endpoint::local_endpoint() const {
  std::error_code ec;
  return core_->sock.local_endpoint(ec);
}

PeerAddress Endpoint::address() const {
  PeerAddress out;
  out.id = key();
  const auto local = local_endpoint();
  if (!local.address().is_unspecified()) {
    out.ip_addrs.push_back(local);
    return out;
  }
  // Bound to every interface: list each IPv4 address, loopback last, since a
  // remote peer dialling our loopback address would reach itself.
  std::vector<asio::ip::udp::endpoint> loopback;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      const asio::ip::address_v4 a(ntohl(sin->sin_addr.s_addr));
      (a.is_loopback() ? loopback : out.ip_addrs).emplace_back(a, local.port());
    }
    freeifaddrs(list);
  }
  out.ip_addrs.insert(out.ip_addrs.end(), loopback.begin(), loopback.end());
  if (out.ip_addrs.empty())
    out.ip_addrs.emplace_back(asio::ip::address_v4::loopback(), local.port());
  return out;
}

void Endpoint::register_protocol(std::string alpn, ProtocolHandler handler,
                                 PeerFilter accept_peer) {
  std::lock_guard lock(core_->protocols_mu);
  core_->protocols[std::move(alpn)] = {std::move(handler), std::move(accept_peer)};
}

asio::awaitable<base::Result<Connection>> Endpoint::connect(PeerAddress peer, std::string alpn) {
  auto core = core_;
  std::string last = "peer has no direct address to dial";
  for (const auto& addr : peer.ip_addrs) {
    if (addr.protocol() != core->opts.bind.protocol()) continue;
    auto c = std::make_shared<ConnState>(core.get(), core->strand);
    c->remote = addr;
    c->expected_key = peer.id;
    c->alpn = alpn;
    std::error_code ec;
    auto start = [core, c](detail::Completion done) { core->start_client(c, std::move(done)); };
    co_await detail::on_strand(*core, std::move(start), ec);
    if (!ec) {
      Connection conn;
      conn.use_ = std::make_shared<detail::ConnUse>(core, c);
      co_return conn;
    }
    if (ec == asio::error::operation_aborted)
      co_return base::make_error("endpoint is shutting down");
    if (ec == std::errc::permission_denied) {
      last = "handshake with " + format_socket_address(addr) + " failed: wrong key or protocol";
    } else if (ec == asio::error::timed_out) {
      last = "no answer from " + format_socket_address(addr);
    } else {
      last = "could not connect to " + format_socket_address(addr) + ": " + ec.message();
    }
  }
  co_return base::make_error(last);
}

void Endpoint::shutdown() {
  auto core = core_;
  if (core->rt.context().stopped()) {
    core->do_shutdown();  // no worker is left to race with
    return;
  }
  if (core->rt.on_worker()) {
    asio::post(core->strand, [core] { core->do_shutdown(); });
    return;
  }
  std::promise<void> done;
  asio::post(core->strand, [core, &done] {
    core->do_shutdown();
    done.set_value();
  });
  done.get_future().wait();
}

std::size_t Endpoint::connection_count() const {
  return core_->live_conns.load();
}

std::size_t Endpoint::buffered_bytes() const {
  return core_->rx_total_seen.load();
}

}  // namespace quic
