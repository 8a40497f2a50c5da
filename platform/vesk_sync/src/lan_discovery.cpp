// The Avahi client: one announcement of this device and one browser for the
// others, run on Avahi's own threaded poll. Each resolved announcement is
// read (lan_sightings.cpp) and handed on; nothing else is trusted of it.

#include "vesk_sync/lan_discovery.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <cstring>

#include "base/log.hpp"

namespace vesk_sync {

namespace {
constexpr const char* kLog = "vesk_sync";
// Resolvers in flight at once: a network that announces more waits its turn
// (the browser reports again when services change).
constexpr int kMaxResolving = 32;
}  // namespace

// State shared between start and the Avahi callbacks, which run on the threaded poll's own thread
// and reach it through their userdata pointer.
struct LanDiscovery::Impl {
  quic::PublicKey key;
  std::string name;
  std::uint16_t port = 0;
  std::function<void(LanSighting)> found;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  int resolving = 0;  // on the poll's thread only

  // The poll thread is stopped first so no callback runs while the client is being freed.
  ~Impl() {
    if (poll) avahi_threaded_poll_stop(poll);
    // Freeing the client frees its group, browser and resolvers.
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }

  // The entry group is made once and reused. The TXT list is built from announcement_txt and freed
  // once handed over, and the group is committed only when the service was added.
  void announce() {
    if (!group) group = avahi_entry_group_new(client, nullptr, nullptr);
    if (!group) return;
    AvahiStringList* txt = nullptr;
    for (const auto& s : announcement_txt(key)) txt = avahi_string_list_add(txt, s.c_str());
    const int err = avahi_entry_group_add_service_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(),
        kLanServiceType, nullptr, nullptr, port, txt);
    avahi_string_list_free(txt);
    if (err >= 0) avahi_entry_group_commit(group);
    if (err < 0) base::log::debug(kLog, "cannot announce this device: {}", avahi_strerror(err));
  }

  // Announces only once the daemon reports the client running; other states are ignored.
  static void on_client(AvahiClient* c, AvahiClientState state, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (state == AVAHI_CLIENT_S_RUNNING) {
      self->client = c;  // the callback may come before avahi_client_new returns
      self->announce();
    }
  }

  // Every resolver ends here with one event, so resolving is decremented and the resolver freed on
  // every path, whether it found something or not.
  static void on_resolved(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol,
                          AvahiResolverEvent event, const char*, const char*, const char*,
                          const char*, const AvahiAddress* a, uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags flags, void* data) {
    auto* self = static_cast<Impl*>(data);
    --self->resolving;
    // Failures, results without an address and this device's own announcement are passed over.
    if (event == AVAHI_RESOLVER_FOUND && a && !(flags & AVAHI_LOOKUP_RESULT_OUR_OWN)) {
      std::vector<std::string> strings;
      // At most 17 strings are copied: enough for read_announcement to see more than its limit of
      // 16 and refuse, without copying a list of any length.
      for (AvahiStringList* s = txt; s && strings.size() <= 16; s = avahi_string_list_get_next(s))
        strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(s)),
                             avahi_string_list_get_size(s));
      asio::ip::address address;
      // Any other protocol leaves address unspecified, which read_announcement refuses.
      if (a->proto == AVAHI_PROTO_INET) {
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &a->data.ipv4.address, 4);
        address = asio::ip::address_v4(b);
      } else if (a->proto == AVAHI_PROTO_INET6) {
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), a->data.ipv6.address, 16);
        asio::ip::address_v6 v6(b);
        // A link-local IPv6 address is reachable only through its interface, so the interface
        // index becomes the scope id; read_announcement refuses one without it.
        if (v6.is_link_local() && interface > 0) v6.scope_id(static_cast<unsigned>(interface));
        address = v6;
      }
      if (auto sighting = read_announcement(strings, address, port); sighting.ok())
        self->found(std::move(sighting).value());
      else
        base::log::debug(kLog, "ignored an announcement on the network: {}", sighting.error());
    }
    avahi_service_resolver_free(r);
  }

  static void on_browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type,
                         const char* domain, AvahiLookupResultFlags flags, void* data) {
    auto* self = static_cast<Impl*>(data);
    // Only new services are resolved, and services published from this machine are skipped.
    if (event != AVAHI_BROWSER_NEW || (flags & AVAHI_LOOKUP_RESULT_LOCAL)) return;
    // At the limit the service is not resolved now; it comes up again only when the browser
    // reports it anew.
    if (self->resolving >= kMaxResolving) return;
    // The count rises only when a resolver was actually created, matching the decrement in
    // on_resolved.
    if (avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                   AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), on_resolved, self))
      ++self->resolving;
  }
};

// Returns nullptr when any part cannot start; impl is then destroyed, which frees whatever had
// been created.
std::unique_ptr<LanDiscovery> LanDiscovery::start(const quic::PublicKey& key, std::string name,
                                                  std::uint16_t port,
                                                  std::function<void(LanSighting)> found) {
  auto impl = std::make_unique<Impl>();
  impl->key = key;
  impl->name = std::move(name);
  impl->port = port;
  impl->found = std::move(found);
  impl->poll = avahi_threaded_poll_new();
  if (!impl->poll) return nullptr;
  int err = 0;
  // Without AVAHI_CLIENT_NO_FAIL this fails at once when no daemon runs,
  // which is the quiet "off" we want.
  AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(impl->poll), AvahiClientFlags(0),
                                         Impl::on_client, impl.get(), &err);
  if (!client) {
    base::log::debug(kLog, "LAN discovery is off: {}", avahi_strerror(err));
    return nullptr;
  }
  // Set here as well as in on_client, for the case where the running state had not been reported
  // yet.
  impl->client = client;
  // The browser is created before the poll thread starts, so its callbacks cannot run until setup
  // is complete.
  impl->browser =
      avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kLanServiceType,
                                nullptr, AvahiLookupFlags(0), Impl::on_browsed, impl.get());
  // From here on the Avahi thread may call back at any time, so impl is only handed over and not
  // touched further.
  if (avahi_threaded_poll_start(impl->poll) < 0) return nullptr;
  base::log::info(kLog, "announcing this device on the local network");
  return std::unique_ptr<LanDiscovery>(new LanDiscovery(std::move(impl)));
}

LanDiscovery::LanDiscovery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LanDiscovery::~LanDiscovery() = default;

}  // namespace vesk_sync
