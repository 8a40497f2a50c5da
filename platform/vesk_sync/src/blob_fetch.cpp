/*
 * Keeps one Want per missing blob reference and moves it through Queued, Asking, Storing and
 * Resting as peers answer, time out or disconnect. want, linked, unlinked, on_data and on_missing
 * only change this bookkeeping and set dirty_; requests for blobs go out only from step, with at
 * most kMaxFetches outstanding. Disk work in both directions is posted to worker_. Stored or
 * rejected blobs come back through done_ under done_mu_, and wake_ is called so the owner runs
 * step again. A steady timer armed for the earliest deadline also calls wake_.
 */
#include "blob_fetch.hpp"

#include <asio/post.hpp>

#include "base/log.hpp"
#include "strata/blobstore.hpp"

namespace vesk_sync::detail {

namespace {
constexpr const char* kLog = "vesk_sync";
constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Writes two lowercase hex digits per byte, high nibble first, so a hash starting 0xA7 0x03 gives
// "a703..." and 64 characters in all, the lowercase form the store names blobs by.
std::string ref_of(const Hash& hash) {
  std::string out;
  out.reserve(64);
  for (auto b : hash) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Accepts either case, and each pair of digits maps back to one byte; on false, out may already
// hold the bytes decoded before the bad digit.
bool hash_of(std::string_view ref, Hash& out) {
  if (ref.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_value(ref[2 * i]), lo = hex_value(ref[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

BlobFetcher::BlobFetcher(std::shared_ptr<strata::BlobStore> store, asio::any_io_executor timers,
                         std::function<void()> wake, FetchTimes times)
    : store_(std::move(store)), wake_(std::move(wake)), times_(times), timer_(timers) {}

// The worker is stopped and joined first so no posted task still touches store_, done_ or wake_
// while the rest is torn down; each blob still wanted is then unmarked in the store.
BlobFetcher::~BlobFetcher() {
  worker_.stop();
  worker_.join();
  timer_.cancel();
  for (const auto& [ref, w] : wants_) strata::blobstore::set_fetching(ref, false);
}

void BlobFetcher::want(const std::string& ref) {
  // References are compared as the store names them (lower case).
  std::string name = ref;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A duplicate want, or one for a blob the store already holds, does nothing; a new one starts
  // Queued and waits for step to ask a peer.
  if (wants_.contains(name) || store_->has(name)) return;
  wants_.emplace(name, Want{});
  strata::blobstore::set_fetching(name, true);
  dirty_ = true;
}

void BlobFetcher::linked(std::shared_ptr<Link> link) {
  links_[link->id] = std::move(link);
  // A peer that was not there before may have what the others lacked.
  for (auto& [ref, w] : wants_) {
    // Only Resting wants are woken; Asking and Storing ones keep their current peer, and Queued
    // ones are already due.
    if (w.phase != Phase::Resting) continue;
    w.phase = Phase::Queued;
    strata::blobstore::set_fetching(ref, true);
  }
  dirty_ = true;
}

void BlobFetcher::unlinked(std::uint64_t link) {
  // An unknown id changes nothing. A want Asking that peer goes back to the queue, while one
  // already Storing keeps going because its bytes have arrived.
  if (links_.erase(link) == 0) return;
  for (auto& [ref, w] : wants_)
    if (w.phase == Phase::Asking && w.link == link) w.phase = Phase::Queued;
  dirty_ = true;
}

base::Status BlobFetcher::on_want(const std::shared_ptr<Link>& link, const Hash& hash) {
  // An honest peer has at most kMaxFetches requests open with everyone.
  if (link->blobs_owed.load() >= kMaxServing)
    return base::make_error("it asked for more blobs at once than it may");
  // blobs_owed counts answers queued for this peer; it is taken back here only when send refuses
  // the frame.
  ++link->blobs_owed;
  // The store read runs on the worker so the caller does not wait for the disk; the task holds its
  // own store and link pointers rather than this.
  asio::post(worker_, [store = store_, link, hash] {
    auto bytes = store->get(ref_of(hash));
    Bytes frame =
        bytes ? encode(msg::BlobData{hash, std::move(*bytes)}) : encode(msg::BlobMissing{hash});
    if (!link->send(std::move(frame), true)) --link->blobs_owed;
  });
  return {};
}

base::Status BlobFetcher::on_data(std::uint64_t link, msg::BlobData& data) {
  const std::string ref = ref_of(data.hash);
  const auto it = wants_.find(ref);
  if (it == wants_.end()) return base::make_error("it sent a blob that was not asked of it");
  // A late answer to a request that timed out and went to another peer.
  if (it->second.phase != Phase::Asking || it->second.link != link) return {};
  // Storing keeps step from timing this want out or re-asking while the worker checks it, and it
  // still counts toward kMaxFetches.
  it->second.phase = Phase::Storing;
  asio::post(worker_, [this, ref, link, bytes = std::move(data.bytes)] {
    Done d{ref, link, Outcome::Stored, {}};
    // The bytes are hashed before anything is written, so a blob lands only under the reference
    // its contents produce.
    if (strata::blob_ref_of(bytes) != ref) {
      d.outcome = Outcome::NotItsHash;
    } else if (auto put = store_->put_checked(ref, bytes); !put.ok()) {
      d.outcome = Outcome::NotStored;
      d.error = put.error();
    }
    {
      std::lock_guard lock(done_mu_);
      done_.push_back(std::move(d));
    }
    // The Done is only taken up in step on the owner's thread; wake_ asks for that step.
    if (wake_) wake_();
  });
  return {};
}

void BlobFetcher::on_missing(std::uint64_t link, const Hash& hash) {
  const auto it = wants_.find(ref_of(hash));
  // Answers from a peer that is not currently asked are ignored; otherwise the peer's key joins
  // tried so pick passes over it for this want.
  if (it == wants_.end() || it->second.phase != Phase::Asking || it->second.link != link) return;
  if (const auto l = links_.find(link); l != links_.end())
    it->second.tried.insert(l->second->key.to_text());
  it->second.phase = Phase::Queued;
  dirty_ = true;
}

void BlobFetcher::rest(const std::string& ref, Want& w, Clock::time_point now) {
  w.phase = Phase::Resting;
  // Backoff doubles from retry_min up to retry_max: with the defaults that is 5 s, 10 s, 20 s and
  // so on to 320 s, then 600 s each time after.
  w.backoff = w.backoff.count() == 0 ? times_.retry_min : std::min(w.backoff * 2, times_.retry_max);
  w.until = now + w.backoff;
  // tried is emptied so that after the rest every peer may be asked again.
  w.tried.clear();
  strata::blobstore::set_fetching(ref, false);
}

void BlobFetcher::finish(Done& d, Clock::time_point now) {
  const auto it = wants_.find(d.ref);
  if (it == wants_.end()) return;
  Want& w = it->second;
  switch (d.outcome) {
    case Outcome::Stored:
      strata::blobstore::set_fetching(d.ref, false);
      wants_.erase(it);
      ++fetched_;
      landed_ = true;
      return;
    case Outcome::NotItsHash:
      // The peer is remembered in tried and its link closed, and the want is queued again for
      // another peer; if the link is already gone, only the requeue happens.
      if (const auto l = links_.find(d.link); l != links_.end()) {
        base::log::warn(kLog, "dropping the link to {}: it sent other bytes for blob {}",
                        l->second->key.to_text(), d.ref);
        w.tried.insert(l->second->key.to_text());
        l->second->close();
      }
      w.phase = Phase::Queued;
      return;
    case Outcome::NotStored:
      // A local storage failure is not the peer's doing, so the want rests with backoff instead of
      // moving on to another peer.
      base::log::error(kLog, "cannot store blob {}: {}", d.ref, d.error);
      rest(d.ref, w, now);
      return;
  }
}

// Round robin: the start advances by one each call and wraps over links_ in id order, so with
// three links and turn_ at 4 the walk goes second, third, first. Closed links and peers whose key
// is in tried are skipped, so a peer on several links is skipped on all of them; nullptr when none
// is left.
std::shared_ptr<Link> BlobFetcher::pick(const Want& w) {
  if (links_.empty()) return nullptr;
  auto it = links_.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(turn_++ % links_.size()));
  for (std::size_t n = 0; n < links_.size(); ++n, ++it) {
    if (it == links_.end()) it = links_.begin();
    if (!it->second->closed && !w.tried.contains(it->second->key.to_text())) return it->second;
  }
  return nullptr;
}

bool BlobFetcher::step() {
  const auto now = Clock::now();
  std::vector<Done> done;
  {
    std::lock_guard lock(done_mu_);
    // Swapping under the lock takes every finished result at once and leaves done_ empty for the
    // worker to keep filling.
    done.swap(done_);
  }
  for (auto& d : done) finish(d, now);
  // armed_ <= now covers a timer deadline that has passed, so timeouts and rests are handled even
  // when nothing else changed.
  dirty_ = dirty_ || !done.empty() || armed_ <= now;
  if (dirty_) {
    dirty_ = false;
    armed_ = Clock::time_point::max();
    // busy counts wants that are Asking or Storing; it caps how many are outstanding across all
    // peers at kMaxFetches.
    std::size_t busy = 0;
    for (const auto& [ref, w] : wants_)
      busy += w.phase == Phase::Asking || w.phase == Phase::Storing;
    auto next = Clock::time_point::max();
    for (auto& [ref, w] : wants_) {
      // A silent peer is added to tried and the want requeued; it can be handed to another peer
      // further down in this same pass.
      if (w.phase == Phase::Asking && w.until <= now) {
        if (const auto l = links_.find(w.link); l != links_.end())
          w.tried.insert(l->second->key.to_text());
        w.phase = Phase::Queued;
        --busy;
      }
      if (w.phase == Phase::Resting && w.until <= now) {
        w.phase = Phase::Queued;
        strata::blobstore::set_fetching(ref, true);
      }
      if (w.phase == Phase::Queued && busy < kMaxFetches) {
        Hash hash{};
        (void)hash_of(ref, hash);
        if (auto link = pick(w)) {
          // Only a frame the link accepted moves the want to Asking; otherwise it stays Queued.
          if (link->send(encode(msg::BlobWant{hash}))) {
            w.phase = Phase::Asking;
            w.link = link->id;
            w.until = now + times_.answer_timeout;
            ++busy;
          }
        } else {
          // No untried open peer and no link at all are treated alike: the want rests with
          // backoff.
          rest(ref, w, now);
        }
      }
      // next ends up as the earliest deadline among Asking and Resting wants, which is what the
      // timer is armed for.
      if (w.phase == Phase::Asking || w.phase == Phase::Resting) next = std::min(next, w.until);
    }
    arm(next);
  }
  // landed_ is reported once and then cleared.
  const bool landed = landed_;
  landed_ = false;
  return landed;
}

// A time of max means nothing is due, so no timer is set. expires_at cancels any earlier wait,
// whose handler then gets an error and does not wake; the handler holds a copy of wake_ rather
// than this.
void BlobFetcher::arm(Clock::time_point at) {
  if (at == Clock::time_point::max()) return;
  armed_ = at;
  timer_.expires_at(at);
  timer_.async_wait([wake = wake_](const asio::error_code& ec) {
    if (!ec && wake) wake();
  });
}

}  // namespace vesk_sync::detail
