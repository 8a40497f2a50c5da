#pragma once
// Brings the blobs the document names and this device lacks from the peers
// that have them, and answers the peers' requests for ours.
//
// All bookkeeping happens on the UI thread (the replicator's pump); reading,
// hashing and writing blob files happens on a worker thread of its own, so
// neither the UI thread nor the network thread waits for the disk. A blob is
// stored only once its bytes hash to the reference that named it; a peer
// that sends other bytes, a blob it was not asked for, or more requests than
// it may have open is disconnected.
//
// Bounds: at most kMaxFetches blobs are asked for at once over all peers (so
// at most that many blob bodies wait in memory), and a peer may have at most
// kMaxServing requests of ours unanswered. A blob no connected peer has is
// asked for again after a backoff, and at once when another peer connects.

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net.hpp"
#include "strata/blob_store.hpp"
#include "vesk_sync/wire.hpp"

namespace vesk_sync::detail {

inline constexpr std::size_t kMaxFetches = 4;
inline constexpr int kMaxServing = 4;

struct FetchTimes {
  std::chrono::milliseconds answer_timeout{60'000};  // an asked peer that stays silent
  std::chrono::milliseconds retry_min{5'000};        // nobody had it: ask again after
  std::chrono::milliseconds retry_max{600'000};
};

std::string ref_of(const Hash& hash);
// False unless `ref` is 64 hex digits.
bool hash_of(std::string_view ref, Hash& out);

class BlobFetcher {
 public:
  using Clock = std::chrono::steady_clock;

  BlobFetcher(std::shared_ptr<strata::BlobStore> store, asio::any_io_executor timers,
              std::function<void()> wake, FetchTimes times = {});
  ~BlobFetcher();  // waits for the disk work under way; unmarks what was fetching
  BlobFetcher(const BlobFetcher&) = delete;
  BlobFetcher& operator=(const BlobFetcher&) = delete;

  // A reference seen in the document; nothing happens when it is here.
  void want(const std::string& ref);
  void linked(std::shared_ptr<Link> link);
  void unlinked(std::uint64_t link);

  // What a peer said. An error means the peer misbehaved: drop its link.
  base::Status on_want(const std::shared_ptr<Link>& link, const Hash& hash);
  base::Status on_data(std::uint64_t link, msg::BlobData& data);
  void on_missing(std::uint64_t link, const Hash& hash);

  // Takes what the worker finished and asks peers for what is due. True when
  // a blob landed since the last step (the views may draw it now).
  bool step();

  std::size_t missing() const { return wants_.size(); }
  std::uint64_t fetched() const { return fetched_; }

 private:
  enum class Phase { Queued, Asking, Storing, Resting };
  struct Want {
    Phase phase = Phase::Queued;
    std::uint64_t link = 0;       // Asking/Storing: the peer asked
    std::set<std::string> tried;  // keys of peers that did not give it
    Clock::time_point until{};    // Asking: give up; Resting: ask again
    std::chrono::milliseconds backoff{0};
  };
  enum class Outcome { Stored, NotItsHash, NotStored };
  struct Done {
    std::string ref;
    std::uint64_t link = 0;
    Outcome outcome = Outcome::Stored;
    std::string error;
  };

  void finish(Done& d, Clock::time_point now);
  void rest(const std::string& ref, Want& w, Clock::time_point now);
  void arm(Clock::time_point at);
  std::shared_ptr<Link> pick(const Want& w);

  std::shared_ptr<strata::BlobStore> store_;
  std::function<void()> wake_;
  FetchTimes times_;
  asio::steady_timer timer_;
  Clock::time_point armed_ = Clock::time_point::max();

  std::map<std::string, Want> wants_;
  std::map<std::uint64_t, std::shared_ptr<Link>> links_;
  std::uint64_t turn_ = 0;  // spreads requests over the peers
  std::uint64_t fetched_ = 0;
  bool dirty_ = false;
  bool landed_ = false;

  std::mutex done_mu_;
  std::vector<Done> done_;  // from the worker

  asio::thread_pool worker_{1};  // last: its tasks reach the members above
};

}  // namespace vesk_sync::detail
