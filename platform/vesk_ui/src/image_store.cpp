/*
 * Decodes image bytes into premultiplied cairo surfaces and caches them by key, loading on a pool
 * of worker threads. get inserts an entry and queues its key on the bounded requests_ channel. A
 * worker runs the loader and decoder, then under mu_ records Ready or Failed, charges the byte
 * size to used_ and evicts least recently used Ready entries above the budget. outstanding_ counts
 * keys queued or in flight, and idle_cv_ wakes block_until_idle when it reaches zero. A failure
 * where the loader produced nothing can be retried after retry_missing_after; a decode failure is
 * not retried by get.
 */
#include "vesk_ui/image_store.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <cairo.h>

#include <algorithm>
#include <limits>

#include "vesk_ui/ink.hpp"
#include "vesk_ui/painter.hpp"

namespace vesk_ui::image_store {
namespace {

// Larger images are refused rather than decoded into gigabytes.
constexpr int kMaxSide = 16384;
// 64 << 20 is 67,108,864 pixels, a quarter of kMaxSide squared, so both limits apply.
constexpr std::int64_t kMaxPixels = 64ll << 20;

// IMG_Init runs once per process however many threads decode.
void init_codecs() {
  static std::once_flag once;
  std::call_once(once,
                 [] { IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP); });
}

}  // namespace

// Takes ownership of the surface. bytes_ is stride times height, the amount the memory budget is
// charged.
Image::Image(cairo_surface_t* adopted) : surface_(adopted) {
  width_ = cairo_image_surface_get_width(surface_);
  height_ = cairo_image_surface_get_height(surface_);
  bytes_ = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_)) *
           static_cast<std::size_t>(height_);
}

Image::~Image() {
  cairo_surface_destroy(surface_);
}

// Inputs larger than INT_MAX bytes are refused because the SDL memory reader takes an int size.
base::Result<ImagePtr> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return base::make_error("the image is empty");
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return base::make_error("the image file is too large");
  }
  init_codecs();
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (rw == nullptr)
    return base::make_error(std::string("cannot read the image: ") + SDL_GetError());
  // Passing 1 lets IMG_Load_RW close rw, so no path here frees it.
  SDL_Surface* raw = IMG_Load_RW(rw, 1);
  if (raw == nullptr) {
    return base::make_error(std::string("cannot decode the image: ") + IMG_GetError());
  }
  // Dimension limits are checked on the decoded surface, before the ARGB conversion allocates a
  // copy.
  if (raw->w <= 0 || raw->h <= 0 || raw->w > kMaxSide || raw->h > kMaxSide ||
      static_cast<std::int64_t>(raw->w) * raw->h > kMaxPixels) {
    SDL_FreeSurface(raw);
    return base::make_error("the image is too large to show");
  }
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(raw);
  if (argb == nullptr) {
    return base::make_error(std::string("cannot convert the image: ") + SDL_GetError());
  }
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, argb->w, argb->h);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    SDL_FreeSurface(argb);
    return base::make_error("out of memory for the image");
  }
  // The flush must precede writing the surface's data directly, and mark_dirty must follow it.
  cairo_surface_flush(out);
  // Both are native-endian 32-bit ARGB; cairo wants premultiplied alpha.
  unsigned char* dst = cairo_image_surface_get_data(out);
  const int dst_stride = cairo_image_surface_get_stride(out);
  SDL_LockSurface(argb);
  for (int y = 0; y < argb->h; ++y) {
    const auto* s = reinterpret_cast<const std::uint32_t*>(
        static_cast<const unsigned char*>(argb->pixels) + y * argb->pitch);
    auto* d = reinterpret_cast<std::uint32_t*>(dst + y * dst_stride);
    for (int x = 0; x < argb->w; ++x) {
      const std::uint32_t p = s[x];
      const std::uint32_t a = p >> 24;
      // Opaque pixels are copied as they are. Others have each colour channel scaled by alpha with
      // rounding, e.g. alpha 128, red 200: (25600 + 127) / 255 = 100.
      if (a == 255) {
        d[x] = p;
      } else {
        auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        d[x] =
            (a << 24) | (mul((p >> 16) & 0xff) << 16) | (mul((p >> 8) & 0xff) << 8) | mul(p & 0xff);
      }
    }
  }
  SDL_UnlockSurface(argb);
  SDL_FreeSurface(argb);
  cairo_surface_mark_dirty(out);
  return ImagePtr(std::make_shared<const Image>(out));
}

// At least one worker starts even if workers is 0; each runs work until the channel closes.
ImageStore::ImageStore(Loader loader, Options options)
    : loader_(std::move(loader)), options_(options), requests_(options.queue_capacity) {
  const unsigned n = std::max(1u, options_.workers);
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
}

// stopping_ is set before the channel closes, so workers discard keys still queued while still
// decrementing outstanding_. The joins wait for any load in progress.
ImageStore::~ImageStore() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;  // what is still queued is skipped
  }
  requests_.close();
  for (auto& t : threads_) t.join();
}

// Each call bumps last_use to the next clock tick. A new key, or a missing-failure whose retry
// time has passed, is queued and set to Loading. Otherwise the current state is returned
// unchanged.
Lookup ImageStore::get(std::string_view key) {
  std::lock_guard lock(mu_);
  std::string k(key);
  auto [it, inserted] = entries_.try_emplace(k);
  Entry& e = it->second;
  e.last_use = ++clock_;
  const bool retry = !inserted && e.state == State::Failed && e.missing &&
                     std::chrono::steady_clock::now() - e.failed_at >= options_.retry_missing_after;
  if (inserted || retry) {
    if (requests_.try_send(std::string(k)) != base::SendResult::Sent) {
      // No room (or shutting down): forget a new key so the next get asks
      // again; a failed one stays failed until then.
      if (!inserted) return Lookup{e.state, e.image, e.error, e.missing};
      entries_.erase(it);
      return Lookup{State::Loading, nullptr, ""};
    }
    ++outstanding_;
    e.state = State::Loading;
    e.error.clear();
    e.missing = false;
  }
  return Lookup{e.state, e.image, e.error, e.missing};
}

bool ImageStore::is_idle() const {
  std::lock_guard lock(mu_);
  return outstanding_ == 0;
}

bool ImageStore::block_until_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return idle_cv_.wait_for(lock, timeout, [this] { return outstanding_ == 0; });
}

std::size_t ImageStore::memory_used() const {
  std::lock_guard lock(mu_);
  return used_;
}

// Removes the Ready entry with the smallest last_use until used_ fits, never touching keep or
// entries that are loading or failed. Each removal costs a linear scan of all entries.
void ImageStore::evict_locked(const std::string& keep) {
  while (used_ > options_.memory_budget) {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == keep || it->second.state != State::Ready) continue;
      if (victim == entries_.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    if (victim == entries_.end()) return;  // only the newest is left: keep it over budget
    used_ -= victim->second.image->byte_size();
    entries_.erase(victim);
  }
}

// The loader and decoder run outside the lock so get is not blocked; only the result is written
// under mu_.
void ImageStore::work() {
  while (std::optional<std::string> next = requests_.receive()) {
    const std::string key = std::move(*next);
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        --outstanding_;
        continue;
      }
    }

    std::optional<std::vector<std::uint8_t>> bytes;
    try {
      bytes = loader_(key);
    } catch (...) {
      bytes.reset();  // a loader that throws counts as one that found nothing
    }
    std::optional<base::Result<ImagePtr>> decoded;
    if (bytes) decoded.emplace(decode(*bytes));

    std::lock_guard lock(mu_);
    --outstanding_;
    auto it = entries_.find(key);
    // A result whose key has no entry is dropped, but outstanding_ is still decremented.
    if (it != entries_.end()) {
      Entry& e = it->second;
      // No bytes, from a loader that returned nothing or threw, is a missing failure stamped for
      // retry. A decode error clears missing, so get does not retry it.
      if (!decoded) {
        e.state = State::Failed;
        e.missing = true;
        e.error = "image not available";
        e.failed_at = std::chrono::steady_clock::now();
      } else if (!decoded->ok()) {
        e.state = State::Failed;
        e.missing = false;
        e.error = decoded->error();
      } else {
        e.state = State::Ready;
        e.image = std::move(decoded->value());
        used_ += e.image->byte_size();
        evict_locked(key);
      }
    }
    if (outstanding_ == 0) idle_cv_.notify_all();
  }
  // SDL keeps a per-thread error text; threads SDL did not start must free
  // it themselves.
  SDL_TLSCleanup();
}

}  // namespace vesk_ui::image_store

namespace vesk_ui {

void paint_image_cover(Painter& painter, const image_store::Image& image, Rect rect,
                       double corner_radius) {
  paint_image_cover(painter.cairo(), image, rect, corner_radius);
}

void paint_image_cover(cairo_t* cr, const image_store::Image& image, Rect rect,
                       double corner_radius) {
  if (rect.is_empty() || image.width() <= 0 || image.height() <= 0) return;
  const double sx = rect.width() / image.width();
  const double sy = rect.height() / image.height();
  const double s = std::max(sx, sy);
  const double w = image.width() * s;
  const double h = image.height() * s;
  cairo_save(cr);
  ink::rounded_rect_path(cr, rect.x0, rect.y0, rect.width(), rect.height(), corner_radius);
  cairo_clip(cr);
  cairo_translate(cr, rect.x0 + (rect.width() - w) / 2, rect.y0 + (rect.height() - h) / 2);
  cairo_scale(cr, s, s);
  cairo_set_source_surface(cr, image.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace vesk_ui
