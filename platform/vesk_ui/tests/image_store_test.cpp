/*
 * Exercises the image store. The free decode function gets encoded bytes built at run time: PNG,
 * JPEG and BMP are written through SDL from one 16 x 8 surface, and a TIFF is assembled byte by
 * byte. Two fixed base64 files are also decoded, and each result is checked by reading pixels back
 * from its cairo surface. The ImageStore tests give the store a loader callback that maps a key to
 * optional bytes. get answers at once with a state (Loading, Ready or Failed) while workers load
 * and decode, so each test calls get, waits with block_until_idle, then calls get again to read
 * the outcome. Options set the worker count, queue capacity, memory budget and the delay before a
 * missing key is asked for again.
 */
#include "vesk_ui/image_store.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace {

using vesk_ui::image_store::ImagePtr;
using vesk_ui::image_store::ImageStore;
using vesk_ui::image_store::State;
using Bytes = std::vector<std::uint8_t>;

// GLib allocates the decoded buffer, so it is copied into the vector and then released with
// g_free.
Bytes from_base64(const char* b64) {
  gsize n = 0;
  guchar* raw = g_base64_decode(b64, &n);
  Bytes out(raw, raw + n);
  g_free(raw);
  return out;
}

// 16 x 8: the left half opaque red, the right half half-transparent blue
// (large enough that lossy coding keeps the colours apart).
SDL_Surface* red_blue() {
  // ARGB8888 keeps each pixel as one 32-bit word 0xAARRGGBB, so the literals below are red at full
  // alpha and blue at alpha 0x80.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 16, 8, 32, SDL_PIXELFORMAT_ARGB8888);
  for (int y = 0; y < 8; ++y) {
    // Rows are stepped by pitch rather than width times 4, because the surface may pad each row.
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<char*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < 16; ++x) row[x] = x < 8 ? 0xFFFF0000u : 0x800000FFu;
  }
  return s;
}

Bytes encode_with(int (*save)(SDL_Surface*, SDL_RWops*)) {
  SDL_Surface* s = red_blue();
  // A temporary file backs the stream so the saver can write and the bytes can be read back;
  // SDL_TRUE makes SDL_RWclose close the file too.
  SDL_RWops* rw = SDL_RWFromFP(tmpfile(), SDL_TRUE);
  EXPECT_EQ(save(s, rw), 0) << SDL_GetError();
  // After saving, the stream size is the encoded length; the stream is rewound before the whole of
  // it is read into the vector.
  Bytes out(static_cast<std::size_t>(SDL_RWsize(rw)));
  SDL_RWseek(rw, 0, RW_SEEK_SET);
  SDL_RWread(rw, out.data(), 1, out.size());
  SDL_RWclose(rw);
  SDL_FreeSurface(s);
  return out;
}

Bytes png() {
  // The trailing 0 leaves the stream open, because encode_with still reads from it after the save.
  return encode_with([](SDL_Surface* s, SDL_RWops* rw) { return IMG_SavePNG_RW(s, rw, 0); });
}
Bytes jpeg() {
  // 95 is the JPEG quality; the coding is still lossy, so the decode test gives this case a
  // per-channel tolerance.
  return encode_with([](SDL_Surface* s, SDL_RWops* rw) { return IMG_SaveJPG_RW(s, rw, 0, 95); });
}
Bytes bmp() {
  return encode_with([](SDL_Surface* s, SDL_RWops* rw) { return SDL_SaveBMP_RW(s, rw, 0); });
}

// An uncompressed little-endian RGB TIFF, 2 x 1: red, blue.
Bytes tiff() {
  // 'II' marks little-endian, 42 is the TIFF magic number, and 8 is the offset of the first
  // directory, which starts right after these eight bytes.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  // Each directory entry is 12 bytes: tag, type, count, then a 4-byte value field; a single SHORT
  // (type 3) fills the first 2 bytes of that field and zero-pads the rest.
  auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  // The directory holds nine entries. The layout is 8 header bytes + 2 count bytes + 9 x 12 entry
  // bytes = 118, plus a 4-byte next-directory offset, giving 122. The three bits-per-sample values
  // go at 122, and those 6 bytes end at 128, the strip offset.
  u16(9);
  entry(256, 3, 1, 2);    // width
  entry(257, 3, 1, 1);    // height
  entry(258, 3, 3, 122);  // bits per sample, stored after the directory
  entry(259, 3, 1, 1);    // no compression
  entry(262, 3, 1, 2);    // RGB
  entry(273, 4, 1, 128);  // strip offset
  entry(277, 3, 1, 3);    // samples per pixel
  entry(278, 3, 1, 1);    // rows per strip
  entry(279, 4, 1, 6);    // strip byte count
  // A zero next-directory offset ends the chain, so this is the only image in the file.
  u32(0);
  for (int i = 0; i < 3; ++i) u16(8);
  // The strip holds 2 pixels x 3 samples = 6 bytes, matching the strip byte count: red, then blue.
  for (std::uint8_t v : {255, 0, 0, 0, 0, 255}) b.push_back(v);
  return b;
}

// Returns the raw 32-bit word of one pixel. The flush makes pending drawing visible in the data,
// and rows are stepped by the surface stride.
std::uint32_t pixel(const ImagePtr& img, int x, int y) {
  cairo_surface_flush(img->surface());
  const unsigned char* d = cairo_image_surface_get_data(img->surface());
  return reinterpret_cast<const std::uint32_t*>(
      d + y * cairo_image_surface_get_stride(img->surface()))[x];
}

// One expected decode result: the size, and the pixel at (0, 0) compared one channel at a time
// within the tolerance.
struct FormatCase {
  const char* name;
  Bytes bytes;
  int width;
  int height;
  std::uint32_t first_pixel;  // premultiplied ARGB
  int tolerance;              // per channel, for lossy formats
};

TEST(ImageStore, DecodesEverySupportedFormat) {
  const FormatCase cases[] = {
      {"png", png(), 16, 8, 0xFFFF0000u, 0},
      {"jpeg", jpeg(), 16, 8, 0xFFFF0000u, 24},
      {"bmp", bmp(), 16, 8, 0xFFFF0000u, 0},
      {"tiff", tiff(), 2, 1, 0xFFFF0000u, 0},
      // 1 x 1 files: a GIF with one black pixel and a lossless WebP.
      {"gif", from_base64("R0lGODlhAQABAIAAAAUEBAAAACwAAAAAAQABAAACAkQBADs="), 1, 1, 0xFF050404u,
       0},
      {"webp", from_base64("UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA=="), 1, 1, 0, 255},
  };
  for (const auto& c : cases) {
    auto r = vesk_ui::image_store::decode(c.bytes);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    const ImagePtr& img = r.value();
    EXPECT_EQ(img->width(), c.width) << c.name;
    EXPECT_EQ(img->height(), c.height) << c.name;
    const std::uint32_t p = pixel(img, 0, 0);
    // Shifts 0, 8, 16 and 24 pick blue, green, red and alpha from the native ARGB word. A
    // tolerance of 255 accepts any value, so the WebP case checks only that it decodes and its
    // size.
    for (int shift = 0; shift < 32; shift += 8) {
      const int got = static_cast<int>((p >> shift) & 0xff);
      const int want = static_cast<int>((c.first_pixel >> shift) & 0xff);
      EXPECT_LE(std::abs(got - want), c.tolerance) << c.name << " channel " << shift;
    }
  }
}

TEST(ImageStore, PremultipliesAlpha) {
  auto r = vesk_ui::image_store::decode(png());
  ASSERT_TRUE(r.ok());
  // Pixel (12, 3) lies in the right half. Blue 0xFF at alpha 0x80 premultiplies to 0xFF x 0x80 /
  // 0xFF = 0x80, so the word is 0x80000080 with red and green at zero.
  EXPECT_EQ(pixel(r.value(), 12, 3), 0x80000080u);
}

TEST(ImageStore, RefusesWhatIsNotAnImage) {
  const Bytes whole = png();
  // Empty input, four bytes with no image signature, and a PNG cut to its first 20 bytes must each
  // fail with a non-empty message.
  const Bytes cases[] = {{}, {'n', 'o', 'p', 'e'}, Bytes(whole.begin(), whole.begin() + 20)};
  for (const auto& b : cases) {
    auto r = vesk_ui::image_store::decode(b);
    ASSERT_FALSE(r.ok()) << b.size();
    EXPECT_FALSE(r.error().empty());
  }
}

TEST(ImageStore, DecodesOnWorkersAndCachesByKey) {
  std::atomic<int> calls{0};
  // The loader counts its calls and, depending on the key, returns a valid PNG, bytes that cannot
  // decode, or nothing at all.
  ImageStore store([&](std::string_view key) -> std::optional<Bytes> {
    ++calls;
    if (key == "good") return png();
    if (key == "broken") return Bytes{1, 2, 3};
    return std::nullopt;
  });
  // The first get only starts the work, so it reports Loading before any decode has run.
  EXPECT_EQ(store.get("good").state, State::Loading);
  store.get("broken");
  store.get("absent");
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
  EXPECT_TRUE(store.is_idle());
  const auto good = store.get("good");
  ASSERT_EQ(good.state, State::Ready);
  EXPECT_EQ(good.image->width(), 16);
  const auto broken = store.get("broken");
  EXPECT_EQ(broken.state, State::Failed);
  EXPECT_NE(broken.error.find("decode"), std::string::npos) << broken.error;
  EXPECT_EQ(store.get("absent").state, State::Failed);
  EXPECT_EQ(calls.load(), 3) << "each key is loaded once";
  // Only the decoded image counts toward memory; the failed keys hold none.
  EXPECT_EQ(store.memory_used(), good.image->byte_size());
}

TEST(ImageStore, AsksAgainForMissingContentLater) {
  std::atomic<bool> arrived{false};
  vesk_ui::image_store::Options opts;
  // A zero retry delay lets a key that came back missing be queued again on the very next get.
  opts.retry_missing_after = std::chrono::milliseconds(0);
  ImageStore store(
      [&](std::string_view) -> std::optional<Bytes> {
        if (!arrived) return std::nullopt;
        return png();
      },
      opts);
  store.get("late");
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
  EXPECT_EQ(store.get("late").state, State::Loading) << "a missing key is queued again";
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
  // Once content exists, the next get queues the key again and this time the load succeeds.
  arrived = true;
  store.get("late");
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
  EXPECT_EQ(store.get("late").state, State::Ready);
}

TEST(ImageStore, StaysWithinItsMemoryBudgetDroppingTheLeastRecentlyUsed) {
  vesk_ui::image_store::Options opts;
  opts.memory_budget = 2 * 16 * 8 * 4;  // two 16 x 8 images
  // With a single worker, and a wait after each get, the order of use is a then b.
  opts.workers = 1;
  ImageStore store([](std::string_view) -> std::optional<Bytes> { return png(); }, opts);
  for (const char* k : {"a", "b"}) {
    store.get(k);
    ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
  }
  const ImagePtr held = store.get("a").image;  // "a" is now the most recently used
  // Decoding c pushes memory past the two-image budget, so b, now the least recently used entry,
  // is dropped.
  store.get("c");
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
  EXPECT_LE(store.memory_used(), opts.memory_budget);
  EXPECT_EQ(store.get("a").state, State::Ready);
  EXPECT_EQ(store.get("c").state, State::Ready);
  EXPECT_EQ(store.get("b").state, State::Loading) << "b was evicted and is decoded again";
  EXPECT_EQ(held->width(), 16) << "an evicted image stays valid for who holds it";
  // Waits for b's reload to finish before the store goes out of scope.
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
}

TEST(ImageStore, BlockUntilIdleTimesOut) {
  std::promise<void> release;
  // The loader blocks on this future, so the worker stays busy until release is set; the future is
  // shared so that the lambda can hold a copy.
  std::shared_future<void> gate = release.get_future().share();
  ImageStore store([gate](std::string_view) -> std::optional<Bytes> {
    gate.wait();
    return png();
  });
  store.get("slow");
  // 30 ms pass with the load still blocked, so the wait gives up and returns false.
  EXPECT_FALSE(store.block_until_idle(std::chrono::milliseconds(30)));
  EXPECT_FALSE(store.is_idle());
  release.set_value();
  EXPECT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
}

TEST(ImageStore, AFullQueueForgetsTheKeyAndAsksAgainLater) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Only the first load blocks; exchange makes that choice exactly once across workers.
  std::atomic<bool> first{true};
  vesk_ui::image_store::Options opts;
  opts.workers = 1;
  opts.queue_capacity = 1;
  ImageStore store(
      [&, gate](std::string_view) -> std::optional<Bytes> {
        if (first.exchange(false)) {
          // Signals that the sole worker has taken busy, so the queue is empty when the next keys
          // arrive.
          started.set_value();
          gate.wait();
        }
        return png();
      },
      opts);
  store.get("busy");  // the one worker takes it and waits
  started.get_future().wait();
  EXPECT_EQ(store.get("queued").state, State::Loading);  // fills the queue
  // The one queue slot is taken by queued, so refused is not queued, yet it still reads Loading.
  EXPECT_EQ(store.get("refused").state, State::Loading) << "no room: not queued";
  release.set_value();
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
  EXPECT_EQ(store.get("queued").state, State::Ready);
  // refused was dropped rather than marked Failed, so this get queues it and the wait below lets
  // it finish.
  EXPECT_EQ(store.get("refused").state, State::Loading) << "forgotten, so asked for again";
  ASSERT_TRUE(store.block_until_idle(std::chrono::seconds(5)));
  EXPECT_EQ(store.get("refused").state, State::Ready);
}

TEST(ImageStore, PaintCoverFillsTheBoxAndCropsTheOverflow) {
  auto img = vesk_ui::image_store::decode(png());
  ASSERT_TRUE(img.ok());
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
  // Covering scales the 16 x 8 image by 2.5 to 40 x 20 and centres it, so it spans x 0 to 40. The
  // box keeps x 10 to 30: red on 10 to 20 and blue on 20 to 30.
  cairo_t* cr = cairo_create(target);
  // A 2:1 image covering a 20 x 20 box: the middle of the image fills it.
  vesk_ui::paint_image_cover(cr, *img.value(), vesk_ui::Rect::from_xywh(10, 10, 20, 20));
  cairo_destroy(cr);
  cairo_surface_flush(target);
  const unsigned char* d = cairo_image_surface_get_data(target);
  const int stride = cairo_image_surface_get_stride(target);
  // On a little-endian machine, byte 3 of each 4-byte ARGB32 pixel is alpha.
  auto alpha = [&](int x, int y) { return d[y * stride + x * 4 + 3]; };
  EXPECT_EQ(alpha(5, 20), 0) << "nothing outside the box";
  EXPECT_EQ(alpha(35, 20), 0);
  EXPECT_EQ(alpha(11, 11), 255) << "the opaque red half covers the left";
  // The blue half has alpha 0x80 = 128, and the check accepts a band around it rather than an
  // exact value.
  EXPECT_GT(alpha(28, 28), 100) << "the translucent half covers the right";
  EXPECT_LT(alpha(28, 28), 200);
  cairo_surface_destroy(target);
}

}  // namespace
