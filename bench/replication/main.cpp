// Replication between two replicas with real endpoints on loopback, pumped
// from one thread as two windows would. One JSON line:
//   commit_to_visible_ms_p50/p99  a commit on A until B's document has it
//   catch_up_10k_ms               B restarts after missing 10,000 messages
//   wire_bytes_per_message        sync frames (both ways, with framing) per
//                                 live message, against
//   change_bytes_per_message      the encoded change of that message
//   join_bytes / file_bytes       what a new device receives for a workspace
//                                 of JOIN_MESSAGES (default 200,000) messages,
//                                 against the saved file
// Usage: replication [JOIN_MESSAGES]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "crdt/document.hpp"
#include "vesk_sync/device_key.hpp"
#include "vesk_sync/members.hpp"
#include "vesk_sync/replicator.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every seed byte is n, so replicas 1 and 2 get distinct, repeatable seeds.
vesk_sync::DeviceKey key_from(std::uint8_t n) {
  vesk_sync::DeviceKey k;
  k.seed.fill(n);
  k.public_key = vesk_sync::public_key_of(k.seed);
  return k;
}

// Returns the map under root key "log", creating it when the key is missing or holds no map.
crdt::ObjId log_of(crdt::Document& doc) {
  if (auto v = doc.get(crdt::ObjId::root(), "log"))
    if (auto m = v->object(crdt::ObjType::Map)) return *m;
  return doc.put_object(crdt::ObjId::root(), "log", crdt::ObjType::Map).value();
}

// Entries in the log map, or 0 when there is none; the benchmark's measure of which messages a
// document holds.
std::size_t count(const crdt::Document& doc) {
  auto v = doc.get(crdt::ObjId::root(), "log");
  return v && v->object(crdt::ObjType::Map) ? doc.length(*v->object(crdt::ObjType::Map)) : 0;
}

// Key "m" + i gives each i its own entry; posting the same i again would overwrite it and leave
// count unchanged.
void post(crdt::Document& doc, std::size_t i) {
  (void)doc.put(log_of(doc), "m" + std::to_string(i),
                "message number " + std::to_string(i) + " with a few words of text");
  doc.commit();
}

struct Replica {
  Replica(std::uint8_t n) : key(key_from(n)) {}
  void start() {
    vesk_sync::ReplicatorOptions o;
    o.key = key;
    o.device_name = "bench";
    o.bind = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port);
    o.reconnect_min = 20ms;
    o.reconnect_max = 200ms;
    replicator = vesk_sync::Replicator::start(doc, o).value();
    const auto a = replicator->status().address;
    port = static_cast<std::uint16_t>(std::stoi(a.substr(a.find("127.0.0.1:") + 10)));
  }
  vesk_sync::DeviceKey key;
  std::uint16_t port = 0;
  crdt::Document doc;
  // Declared after doc, so it is destroyed before doc.
  std::unique_ptr<vesk_sync::Replicator> replicator;
};

// Pumps both replicas in turn on this one thread, skipping one whose replicator is reset, until
// done holds; false means the limit passed first.
bool pump_until(Replica& a, Replica& b, const std::function<bool()>& done,
                std::chrono::seconds limit = 60s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (a.replicator) a.replicator->pump();
    if (b.replicator) b.replicator->pump();
    if (done()) return true;
    std::this_thread::yield();
  }
  return false;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The frames the replicator would send for live messages: every sync message
// both ways, each with its 4-byte length and 1-byte tag.
void live_bytes(double& wire, double& change) {
  // In-memory documents only; b merges a first so both start from the same log map.
  crdt::Document a, b;
  post(a, 0);
  (void)b.merge(a);
  crdt::SyncState sa, sb;
  auto exchange = [&]() {
    std::size_t bytes = 0;
    // Up to 8 rounds, stopping at the first round in which neither side has anything to send.
    for (int round = 0; round < 8; ++round) {
      bool any = false;
      while (auto m = a.generate_sync_message(sa)) {
        bytes += m->size() + 5;
        (void)b.receive_sync_message(sb, *m);
        any = true;
      }
      while (auto m = b.generate_sync_message(sb)) {
        bytes += m->size() + 5;
        (void)a.receive_sync_message(sa, *m);
        any = true;
      }
      if (!any) break;
    }
    return bytes;
  };
  // The first exchange settles both sync states, so its bytes are not counted.
  exchange();
  const int n = 500;
  std::size_t wire_total = 0, change_total = 0;
  for (int i = 1; i <= n; ++i) {
    const auto before = a.heads();
    post(a, static_cast<std::size_t>(i));
    change_total += a.encode_changes_since(before).size();
    wire_total += exchange();
  }
  wire = static_cast<double>(wire_total) / n;
  change = static_cast<double>(change_total) / n;
}

}  // namespace

int main(int argc, char** argv) {
  // std::stoul throws on a non-numeric argument.
  const std::size_t join_messages = argc > 1 ? std::stoul(argv[1]) : 200000;
  Replica a(1), b(2);
  a.start();
  b.start();
  // B becomes a member directly (the invitation exchange is measured in tests).
  for (auto* r : {&a, &b}) {
    // Both entries go into A's document, each with the address its replicator reports.
    vesk_sync::Member m;
    m.key = r->key.public_key;
    m.name = "bench";
    m.address = quic::PeerAddress::from_json(r->replicator->status().address).value();
    (void)vesk_sync::put_member(a.doc, m);
  }
  a.doc.commit();
  (void)b.doc.merge(a.doc);
  // Message 0 must reach B and B must report a connection before any timing starts.
  post(a.doc, 0);
  if (!pump_until(a, b,
                  [&] { return count(b.doc) == 1 && !b.replicator->status().connected.empty(); })) {
    std::fprintf(stderr, "replication: the replicas never linked\n");
    return 1;
  }

  std::vector<double> latencies;
  for (std::size_t i = 1; i <= 300; ++i) {
    const auto t0 = Clock::now();
    post(a.doc, i);
    // Timed until B holds message 0 plus the i posted since, i + 1 entries; p50 and p99 then read
    // indices 150 and 297 of the 300 sorted samples.
    if (!pump_until(a, b, [&] { return count(b.doc) == i + 1; })) return 1;
    latencies.push_back(ms(Clock::now() - t0));
  }
  std::sort(latencies.begin(), latencies.end());
  const double p50 = latencies[latencies.size() / 2];
  const double p99 = latencies[latencies.size() * 99 / 100];

  // B goes offline keeping its document; keys m1000 to m10999 miss m0 to m300, so B must reach
  // have + 10,000 = 10,301 entries.
  b.replicator.reset();
  const std::size_t have = count(a.doc);
  for (std::size_t i = 0; i < 10000; ++i) post(a.doc, 1000 + i);
  const auto t0 = Clock::now();
  b.start();
  if (!pump_until(a, b, [&] { return count(b.doc) == have + 10000; })) return 1;
  const double catch_up = ms(Clock::now() - t0);
  b.replicator.reset();
  a.replicator.reset();

  double wire = 0, change = 0;
  live_bytes(wire, change);

  // A new device joining a large workspace: the sync messages it receives.
  crdt::Document big;
  for (std::size_t i = 0; i < join_messages; ++i) post(big, i);
  const std::size_t file_bytes = big.save().size();
  crdt::Document fresh;
  crdt::SyncState s_big, s_fresh;
  // Only what big sends toward the new device is counted, with the same 5 framing bytes per
  // message; the run fails if the fresh copy lacks any message.
  std::size_t join_bytes = 0;
  for (int round = 0; round < 8; ++round) {
    bool any = false;
    while (auto m = fresh.generate_sync_message(s_fresh)) {
      (void)big.receive_sync_message(s_big, *m);
      any = true;
    }
    while (auto m = big.generate_sync_message(s_big)) {
      join_bytes += m->size() + 5;
      (void)fresh.receive_sync_message(s_fresh, *m);
      any = true;
    }
    if (!any) break;
  }
  if (count(fresh) != join_messages) return 1;

  std::printf(
      "{\"bench\":\"replication\",\"commit_to_visible_ms_p50\":%.3f,\"commit_to_visible_ms_p99\":%."
      "3f,"
      "\"catch_up_10k_ms\":%.1f,\"wire_bytes_per_message\":%.1f,\"change_bytes_per_message\":%.1f,"
      "\"join_messages\":%zu,\"join_bytes\":%zu,\"file_bytes\":%zu,\"wire_over_change\":%.2f,"
      "\"join_over_file\":%.2f}\n",
      p50, p99, catch_up, wire, change, join_messages, join_bytes, file_bytes, wire / change,
      static_cast<double>(join_bytes) / static_cast<double>(file_bytes));
  return 0;
}
