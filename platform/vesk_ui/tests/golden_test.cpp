// Pixel comparisons of the widgets against reviewed images in golden/.
// VESK_UPDATE_GOLDENS=1 rewrites the images (review them before committing);
// a missing image is a failure, never silently created.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "vesk_ui/avatar.hpp"
#include "vesk_ui/button.hpp"
#include "vesk_ui/context_menu.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/text_input.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/tooltip.hpp"

namespace {

namespace fs = std::filesystem;
using vesk_ui::Point;
using vesk_ui::Rect;
using vesk_ui::ink::Rgba;

// Built from the source file's path, so the images are looked up next to this test whatever the
// working directory.
const fs::path kGoldenDir = fs::path(__FILE__).parent_path() / "golden";

// The widgets draw the way a frame hands them the tools: a painter, the
// shared text renderer and the product's theme.
struct Tools {
  vesk_ui::Painter& painter;
  vesk_ui::TextRenderer& text;
  const vesk_ui::Theme& theme;
};

// One renderer shared by every golden, so its caches carry over from test to test. No test in this
// file changes its UI scale.
vesk_ui::TextRenderer& shared_text() {
  static vesk_ui::TextRenderer text;
  return text;
}

void check_golden(const std::string& name, int w, int h,
                  const std::function<void(cairo_t*, Tools&)>& draw) {
  // An ARGB32 surface at scale 1, the same size the golden PNG must have.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // Every golden starts from the same opaque background, so partly transparent widget pixels
  // compare the same way each run.
  cairo_set_source_rgb(cr, 0x1b / 255.0, 0x1d / 255.0, 0x22 / 255.0);
  cairo_paint(cr);
  vesk_ui::Painter painter(cr);
  const vesk_ui::Theme theme = vesk_ui::Theme::dark();
  Tools tools{painter, shared_text(), theme};
  // The callback also gets the raw cairo_t, for calls such as Avatar::draw_at that take it
  // directly.
  draw(cr, tools);
  // The context is destroyed and the surface flushed before its pixels are written or read.
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const fs::path path = kGoldenDir / (name + ".png");
  const char* update = std::getenv("VESK_UPDATE_GOLDENS");
  // Only the exact value 1 rewrites. The image is written before it is read back, so the
  // comparison that follows then passes.
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
  }
  cairo_surface_t* want = cairo_image_surface_create_from_png(path.c_str());
  // A missing or unreadable file leaves the PNG surface in an error state, and the test stops
  // there instead of creating the file.
  ASSERT_EQ(cairo_surface_status(want), CAIRO_STATUS_SUCCESS) << "missing golden " << path;
  ASSERT_EQ(cairo_image_surface_get_width(want), w);
  ASSERT_EQ(cairo_image_surface_get_height(want), h);
  const unsigned char* a = cairo_image_surface_get_data(s);
  const unsigned char* b = cairo_image_surface_get_data(want);
  const int sa = cairo_image_surface_get_stride(s);
  const int sb = cairo_image_surface_get_stride(want);
  int worst = 0;
  int differing = 0;
  // Compares every channel byte, alpha included, indexing each image by its own stride. Only a
  // channel that differs by more than 2 counts, so small antialiasing drift still passes.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * 4; ++x) {
      const int d = std::abs(a[y * sa + x] - b[y * sb + x]);
      worst = std::max(worst, d);
      differing += d > 2;
    }
  }
  EXPECT_EQ(differing, 0) << name << ": " << differing << " channels differ, worst by " << worst;
  // On a mismatch the rendered image goes to the temporary directory for inspection, and the
  // golden file is left as it is.
  if (differing != 0) {
    const fs::path got = fs::temp_directory_path() / (name + ".actual.png");
    cairo_surface_write_to_png(s, got.c_str());
    ADD_FAILURE() << "actual image written to " << got;
  }
  cairo_surface_destroy(want);
  cairo_surface_destroy(s);
}

TEST(Golden, ContextMenuWithHighlight) {
  check_golden("context_menu", 280, 230, [](cairo_t*, Tools& t) {
    vesk_ui::ContextMenu m;
    m.push("Delete", true, 78);
    m.push("Archive / unarchive", false, 36);
    m.push("Rename", false, 49);
    m.push("Move up", false, 15);
    m.push("Move down", false, 16);
    m.open_at_clamped(Point{30, 20}, Rect::from_xywh(0, 0, 280, 230));
    // Laid out before the pointer move, so the item rects exist when the hover is handled, and
    // item 2 is painted highlighted.
    m.layout(t.text);
    m.handle_event(vesk_ui::PointerMoveEvent{m.item_rect(2).center(), {}});
    m.paint(t.painter, t.text, t.theme);
  });
}

TEST(Golden, Avatars) {
  check_golden("avatars", 250, 70, [](cairo_t* cr, Tools&) {
    using vesk_ui::Avatar;
    Avatar::draw_at(cr, Point{10, 10}, 48, Avatar::initials_for_name("Ada Lovelace"),
                    vesk_ui::ink::rgb8(0x5b, 0x6e, 0xe1));
    Avatar::draw_at(cr, Point{70, 10}, 48, Avatar::initials_for_name("émile zola"),
                    vesk_ui::ink::rgb8(0xe0, 0x7a, 0x3f), vesk_ui::ink::rgb8(0x3b, 0xa5, 0x5d));
    Avatar::draw_at(cr, Point{130, 14}, 40, Avatar::initials_for_name("Grace Hopper"),
                    vesk_ui::ink::rgb8(0x2f, 0x9e, 0x8f), vesk_ui::ink::rgb8(0xf0, 0xb2, 0x32));
    // Empty initials cover an avatar drawn with no text.
    Avatar::draw_at(cr, Point{184, 19}, 30, "", vesk_ui::ink::rgb8(0x80, 0x84, 0x8e),
                    vesk_ui::ink::rgb8(0x74, 0x7f, 0x8d));
  });
}

TEST(Golden, ButtonStates) {
  check_golden("buttons", 560, 60, [](cairo_t*, Tools& t) {
    using vesk_ui::Button;
    // Each State is built from a Kind and two flags, which are taken as they stand. One button is
    // drawn per state, 108 apart.
    const std::pair<const char*, Button::State> buttons[] = {
        {"Mute", {}},
        {"Deafen", {Button::Kind::Active, false, false}},
        {"Leave", {Button::Kind::Danger, false, false}},
        {"Camera", {Button::Kind::Normal, false, true}},
        {"Expand", {Button::Kind::Normal, true, false}},
    };
    double x = 12;
    for (const auto& [label, state] : buttons) {
      Button::paint(t.painter, t.text, Rect::from_xywh(x, 14, 96, 32), label, state,
                    vesk_ui::ButtonStyle::from(t.theme));
      x += 108;
    }
  });
}

TEST(Golden, InputWithSelectionAndTooltip) {
  check_golden("input_selection", 360, 150, [](cairo_t*, Tools& t) {
    vesk_ui::TextInput input(true);
    input.set_focused(true);
    input.set_text(
        "Shipping the composer on the shared TextInput.\nEnter sends, Shift+Enter for a new line.");
    const Rect box = Rect::from_xywh(20, 16, 320, 80);
    input.set_rect(box);
    // Selection offsets are byte lengths of prefixes, so the selection runs from the second word
    // across the newline into the second line.
    input.select(std::string("Shipping the ").size(),
                 std::string("Shipping the composer on the shared TextInput.\nEnter").size());
    t.painter.fill_rect(box, t.theme.colors.overlay);
    input.paint(t.painter, t.text, t.theme, box);
    // The tooltip's bounds are the whole canvas, with its target near the bottom-right.
    vesk_ui::tooltip::draw_hover_tooltip(t.painter, t.text, t.theme,
                                         {"Send message", Rect::from_xywh(280, 100, 40, 20)},
                                         Rect::from_xywh(0, 0, 360, 150));
  });
}

}  // namespace
