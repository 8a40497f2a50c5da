// Replays an editing trace into one text object and prints one JSON line:
// {"engine","patches","ok","apply_ms","save_ms","save_bytes","load_ms","history_read_ms",
//  "sync_bytes","sync_over_saved","peak_rss_mb", ...}; the *_cpu_ms figures are
// this process's CPU time, which a machine busy with other work leaves fair.
// usage: crdt_trace TRACE.json.gz [--commit-each] [--concurrent]
//
// sync_over_saved: the bytes of the sync messages a fresh replica receives
// until it is in sync with the whole document, over the saved file's size.
#include <sys/resource.h>
#include <time.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "crdt/document.hpp"

namespace {

struct Patch {
  std::size_t pos;
  std::size_t del;
  std::string ins;
};

bool read_gz(const char* path, std::string& out) {
  gzFile f = gzopen(path, "rb");
  if (!f) return false;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return n == 0;
}

// --concurrent: replicas, and patches each types per round.
constexpr std::size_t kReplicas = 3;
constexpr std::size_t kBlock = 400;

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// This process's CPU time: what counts on a machine shared with other work.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double round1(double v) {
  return std::round(v * 10) / 10;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crdt_trace TRACE.json.gz [--commit-each] [--concurrent]\n");
    return 2;
  }
  bool commit_each = false, concurrent = false;
  for (int i = 2; i < argc; ++i) {
    commit_each = commit_each || std::strcmp(argv[i], "--commit-each") == 0;
    concurrent = concurrent || std::strcmp(argv[i], "--concurrent") == 0;
  }
  std::string raw;
  if (!read_gz(argv[1], raw)) {
    std::fprintf(stderr, "crdt_trace: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<Patch> patches;
  std::string end_content;
  {
    auto j = nlohmann::json::parse(raw);
    end_content = j.at("endContent").get<std::string>();
    for (auto& txn : j.at("txns"))
      for (auto& p : txn.at("patches"))
        patches.push_back(
            {p.at(0).get<std::size_t>(), p.at(1).get<std::size_t>(), p.at(2).get<std::string>()});
  }
  raw.clear();
  raw.shrink_to_fit();

  std::vector<crdt::Document> replicas(concurrent ? kReplicas : 1);
  crdt::Document& doc = replicas[0];
  auto t = std::chrono::steady_clock::now();
  auto text = doc.put_object(crdt::ObjId::root(), "t", crdt::ObjType::Text).value();
  bool ok = true;
  std::vector<crdt::ChangeHash> before_last;
  if (!concurrent) {
    for (std::size_t i = 0; i < patches.size(); ++i) {
      const auto& p = patches[i];
      if (i + 1 == patches.size()) {
        doc.commit(0);
        before_last = doc.heads();
      }
      if (!doc.splice_text(text, p.pos, p.del, p.ins).ok()) ok = false;
      if (commit_each) doc.commit(0);
    }
  } else {
    // The trace typed by several replicas in turn, a block each per round,
    // every block made before seeing the other blocks of its round (so
    // positions past a replica's end are clamped), then all merged: runs
    // typed concurrently by several actors, interleaved by the merge rule.
    doc.commit(0);
    // Ids of objects are each replica's own.
    std::vector<crdt::ObjId> texts(1, text);
    for (std::size_t r = 1; r < replicas.size(); ++r) {
      ok = ok && replicas[r].merge(doc).ok();
      auto t2 = replicas[r].get(crdt::ObjId::root(), "t");
      texts.push_back(t2 ? t2->object(crdt::ObjType::Text).value_or(text) : text);
    }
    for (std::size_t start = 0; start < patches.size();) {
      for (std::size_t r = 0; r < replicas.size(); ++r) {
        auto& rep = replicas[r];
        for (std::size_t i = start; i < std::min(start + kBlock, patches.size()); ++i) {
          const auto& p = patches[i];
          const std::size_t len = rep.length(texts[r]);
          const std::size_t pos = std::min(p.pos, len);
          ok = ok && rep.splice_text(texts[r], pos, std::min(p.del, len - pos), p.ins).ok();
          if (commit_each) rep.commit(0);
        }
        rep.commit(0);
        start += kBlock;
      }
      for (auto& a : replicas)
        for (auto& b : replicas)
          if (&a != &b) ok = ok && a.merge(b).ok();
    }
    before_last = doc.heads();
    ok = ok && doc.splice_text(text, 0, 0, "!").ok();
    end_content = doc.text(text);
  }
  doc.commit(0);
  const double apply_ms = ms_since(t);
  ok = ok && doc.text(text) == end_content;

  // What replication asks after each commit: the changes since the heads a
  // peer had one commit ago, against all changes since nothing.
  constexpr int kSinceCalls = 1000;
  t = std::chrono::steady_clock::now();
  std::size_t since_bytes = 0;
  for (int i = 0; i < kSinceCalls; ++i) since_bytes += doc.encode_changes_since(before_last).size();
  const double since_last_us = ms_since(t) * 1000.0 / kSinceCalls;
  t = std::chrono::steady_clock::now();
  const std::size_t all_bytes = doc.encode_changes_since({}).size();
  const double since_all_us = ms_since(t) * 1000.0;
  ok = ok && since_bytes > 0 && all_bytes > since_bytes / kSinceCalls;

  t = std::chrono::steady_clock::now();
  double c = cpu_ms();
  auto bytes = doc.save();
  const double save_ms = ms_since(t), save_cpu_ms = cpu_ms() - c;

  t = std::chrono::steady_clock::now();
  c = cpu_ms();
  auto loaded = crdt::Document::load(bytes);
  // As the peers measure it: until the text is read out (an object is built
  // when first asked for).
  std::string loaded_text;
  if (loaded.ok()) {
    auto t2 = loaded->get(crdt::ObjId::root(), "t");
    auto id = t2 ? t2->object(crdt::ObjType::Text) : std::nullopt;
    if (id) loaded_text = loaded->text(*id);
  }
  const double load_ms = ms_since(t), load_cpu_ms = cpu_ms() - c;
  // Loading leaves the history packed; what reading it costs, paid the first
  // time a peer needs changes this replica's peers lack, is measured apart.
  double history_ms = 0;
  if (!loaded.ok()) {
    std::fprintf(stderr, "crdt_trace: load failed: %s\n", loaded.error().c_str());
    ok = false;
  } else {
    ok = ok && loaded_text == end_content;
    t = std::chrono::steady_clock::now();
    ok = ok && loaded->encode_changes_since({}).size() == all_bytes;
    history_ms = ms_since(t);
  }

  // A new device meeting this one: everything it is sent, counted until
  // neither side has anything more to say.
  crdt::Document fresh;
  crdt::SyncState ours, theirs;
  std::size_t sync_bytes = 0;
  int rounds = 0;
  t = std::chrono::steady_clock::now();
  for (bool more = true; more && rounds < 100; ++rounds) {
    more = false;
    if (auto m = doc.generate_sync_message(ours)) {
      sync_bytes += m->size();
      ok = ok && fresh.receive_sync_message(theirs, *m).ok();
      more = true;
    }
    if (auto m = fresh.generate_sync_message(theirs)) {
      ok = ok && doc.receive_sync_message(ours, *m).ok();
      more = true;
    }
  }
  const double sync_ms = ms_since(t);
  {
    auto t2 = fresh.get(crdt::ObjId::root(), "t");
    auto id = t2 ? t2->object(crdt::ObjType::Text) : std::nullopt;
    ok = ok && id && fresh.text(*id) == end_content && fresh.heads() == doc.heads();
  }

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  nlohmann::json out = {
      {"engine", std::string("vesk-crdt") + (commit_each ? " (commit each)" : "") +
                     (concurrent ? " (3 replicas)" : "")},
      {"patches", patches.size()},
      {"ok", ok},
      {"apply_ms", std::round(apply_ms * 10) / 10},
      {"save_ms", std::round(save_ms * 10) / 10},
      {"save_cpu_ms", round1(save_cpu_ms)},
      {"save_bytes", bytes.size()},
      {"load_cpu_ms", round1(load_cpu_ms)},
      {"load_ms", std::round(load_ms * 10) / 10},
      {"history_read_ms", std::round(history_ms * 10) / 10},
      {"changes", doc.changes_count()},
      {"since_last_commit_us", std::round(since_last_us * 100) / 100},
      {"since_nothing_us", std::round(since_all_us)},
      {"since_last_over_nothing", since_last_us / since_all_us},
      {"sync_bytes", sync_bytes},
      {"sync_over_saved",
       std::round(100.0 * static_cast<double>(sync_bytes) / static_cast<double>(bytes.size())) /
           100},
      {"sync_ms", std::round(sync_ms * 10) / 10},
      {"peak_rss_mb", ru.ru_maxrss / 1024},
  };
  std::printf("%s\n", out.dump().c_str());
  return ok ? 0 : 1;
}
