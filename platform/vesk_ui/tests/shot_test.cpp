// Screenshot frames: the frame steps, failures, and golden images of the
// gallery compared with a tolerance (fonts are pinned, so they are stable).

#include "vesk_ui/shot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gallery_scene.hpp"
#include "vesk_ui/golden.hpp"
#include "vesk_ui/launch.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/widget.hpp"

#ifndef VESK_UI_GOLDEN_DIR
#error "VESK_UI_GOLDEN_DIR must name the folder of golden images"
#endif

namespace {

namespace fs = std::filesystem;
using vesk_ui::ShotFrame;
using vesk_ui::Size;

// One text renderer, created on first use and shared by every frame in this test program.
std::shared_ptr<vesk_ui::TextRenderer> shared_text() {
  static auto text = std::make_shared<vesk_ui::TextRenderer>();
  return text;
}

fs::path temp_dir() {
  // A folder for each process, so runs in parallel do not share files.
  fs::path d = fs::temp_directory_path() / ("vesk_ui_shot_test_" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

ShotFrame render(const std::string& name, Size size, double scale) {
  // A render failure is reported with its error text through the running test.
  auto frame = gallery::render_scenario(name, size, scale, shared_text());
  EXPECT_TRUE(frame.ok()) << (frame.ok() ? "" : frame.error());
  return std::move(frame).value();
}

TEST(ShotGolden, GalleryMatchesItsGoldenImages) {
  struct Case {
    const char* name;
    Size size;
    double scale;
    const char* golden;
  };
  const Case cases[] = {
      {"gallery", {960, 640}, 1, "gallery.png"},
      {"gallery-panel", {960, 640}, 1, "gallery-panel.png"},
      {"gallery", {640, 480}, 2, "gallery-small-2x.png"},
      {"gallery-hover", {960, 640}, 1, "gallery-hover.png"},
      {"gallery-widgets", {960, 640}, 1, "gallery-widgets.png"},
  };
  // check_golden may write images of mismatches here; an empty returned string means the frame
  // matched.
  const fs::path out_dir = fs::temp_directory_path() / "vesk_ui_shot_failures";
  for (const auto& c : cases) {
    ShotFrame frame = render(c.name, c.size, c.scale);
    const std::string problem =
        vesk_ui::check_golden(frame.surface(), fs::path(VESK_UI_GOLDEN_DIR) / c.golden, out_dir);
    EXPECT_EQ(problem, "");
  }
}

TEST(ShotGolden, TheComparisonNoticesARealChange) {
  // Guards the tolerance itself: a small visible change must fail it.
  ShotFrame a = render("gallery", {320, 200}, 1);
  ShotFrame b = render("gallery-hover", {320, 200}, 1);
  // Two scenarios rendered at the same small size must differ by more than the golden tolerance,
  // while a second render of the same scenario must differ by a mean of 0.
  const vesk_ui::ImageDiff d = vesk_ui::compare_images(a.surface(), b.surface());
  ASSERT_TRUE(d.same_size);
  EXPECT_FALSE(vesk_ui::within_golden_tolerance(d)) << d.mean << " " << d.differing;
  const vesk_ui::ImageDiff same =
      vesk_ui::compare_images(a.surface(), render("gallery", {320, 200}, 1).surface());
  EXPECT_EQ(same.mean, 0);
  EXPECT_TRUE(vesk_ui::within_golden_tolerance(same));
  EXPECT_FALSE(vesk_ui::looks_blank(a.surface()));
  // An unpainted frame is blank; so is one of a single colour.
  auto empty = ShotFrame::create(vesk_ui::Theme::dark(), {64, 48}, 1, shared_text());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(vesk_ui::looks_blank(empty->surface()));
}

// A widget that records the order in which the frame calls its steps, and can be set to return a
// layout with a negative length.
struct Recorder : vesk_ui::Widget {
  std::vector<std::string> calls;
  bool bad_layout = false;
  vesk_ui::Rect root;
  void sync(vesk_ui::SyncContext& ctx) override {
    calls.push_back("sync");
    EXPECT_EQ(ctx.document, nullptr);
    EXPECT_EQ(ctx.window, (Size{200, 100}));
  }
  vesk_ui::LayoutNode build_layout(const vesk_ui::LayoutContext&) override {
    calls.push_back("build_layout");
    auto n = vesk_ui::LayoutNode::fill();
    // -5 is an invalid length, so layout fails before apply_layout is called.
    if (bad_layout) n.children.push_back(vesk_ui::LayoutNode::fixed("x", -5));
    return n;
  }
  void apply_layout(const vesk_ui::LayoutResult& r) override {
    calls.push_back("apply_layout");
    // Keeps the root rectangle the layout assigned, in logical pixels.
    root = r.root();
  }
  void draw(vesk_ui::DrawContext& ctx) override {
    calls.push_back("draw");
    ctx.painter.fill_rect(vesk_ui::Rect::from_xywh(0, 0, 10, 10), {1, 0, 0, 1});
  }
  void draw_floating_surfaces(vesk_ui::DrawContext&) override { calls.push_back("floating"); }
};

TEST(ShotFrame, RunsTheFrameStepsAndScalesToDevicePixels) {
  // A logical size of 200 x 100 at scale 2 gives a device surface of 400 x 200.
  auto frame = ShotFrame::create(vesk_ui::launch::shot_theme(), {200, 100}, 2, shared_text());
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(cairo_image_surface_get_width(frame->surface()), 400);
  EXPECT_EQ(cairo_image_surface_get_height(frame->surface()), 200);
  Recorder w;
  frame->sync(w);
  ASSERT_TRUE(frame->layout(w).ok());
  frame->draw(w);
  frame->draw_floating_surfaces(w);
  EXPECT_EQ(w.calls,
            (std::vector<std::string>{"sync", "build_layout", "apply_layout", "draw", "floating"}));
  EXPECT_EQ(w.root, vesk_ui::Rect::from_xywh(0, 0, 200, 100));
  // The 10x10 logical square covers 20x20 device pixels.
  const unsigned char* px = cairo_image_surface_get_data(frame->surface());
  int stride = cairo_image_surface_get_stride(frame->surface());
  // Pixel (19, 19) is inside the 20 x 20 device square and (21, 21) is just past it; byte 2 of a
  // pixel is red in little-endian BGRA order.
  EXPECT_EQ(px[19 * stride + 19 * 4 + 2], 255);  // red channel (BGRA)
  EXPECT_NE(px[21 * stride + 21 * 4 + 2], 255);
}

TEST(ShotFrame, FailuresAreReportedNotWritten) {
  auto theme = vesk_ui::launch::shot_theme();
  EXPECT_EQ(ShotFrame::create(theme, {0, 10}).error(), "the shot size must be at least 1x1");
  EXPECT_EQ(ShotFrame::create(theme, {10, 10}, 0).error(), "the shot scale must be above 0");
  // 20000 x 2 gives 40000 device pixels across, which is refused, and the message states the
  // device size.
  EXPECT_EQ(ShotFrame::create(theme, {20000, 10}, 2).error(),
            "the shot is too large (40000x20 device pixels)");

  auto frame = ShotFrame::create(theme, {200, 100}, 1, shared_text());
  ASSERT_TRUE(frame.ok());
  Recorder w;
  w.bad_layout = true;
  frame->sync(w);
  auto st = frame->layout(w);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "layout node \"x\" has an invalid length");
  EXPECT_EQ(w.calls.back(), "build_layout");  // apply_layout never ran

  fs::path dir = temp_dir();
  fs::path missing = dir / "no-such-dir" / "out.png";
  auto written = frame->write_png(missing);
  ASSERT_FALSE(written.ok());
  // The message starts with this prefix, and the rest comes from the failed write.
  EXPECT_EQ(written.error().rfind("cannot write " + missing.string() + ": ", 0), 0u);
  EXPECT_EQ(frame->write_png("").error(), "missing screenshot output");

  fs::path ok = dir / "out.png";
  ASSERT_TRUE(frame->write_png(ok).ok());
  EXPECT_GT(fs::file_size(ok), 100u);
  size_t files = 0;
  // Counting the entries after a successful write shows that out.png is the only file left in the
  // folder.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
  fs::remove_all(dir);
}

}  // namespace
