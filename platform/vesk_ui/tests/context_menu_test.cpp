/*
 * Tests ContextMenu through its public calls. Items are pushed with a label, a flag and a number.
 * open_at or open_at_clamped places the menu. handle_event takes key and pointer events and
 * reports whether it consumed them and which index was chosen. perform_semantic_action chooses an
 * item by its automation name. Choosing or dismissing closes the menu, and a closed menu consumes
 * nothing. The last test paints through Cairo and checks that the width follows the labels and the
 * text renderer's UI scale, while label shaping stays cached across frames.
 */
#include "vesk_ui/context_menu.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace {

using vesk_ui::ContextMenu;
using vesk_ui::Key;
using vesk_ui::Point;
using vesk_ui::Rect;

// Five items, so index 4 is the last item that keyboard wrapping lands on.
ContextMenu channel_menu() {
  ContextMenu m;
  m.push("Delete", true, 78);
  m.push("Archive / unarchive", false, 36);
  m.push("Rename", false, 49);
  m.push("Move up", false, 15);
  m.push("Move down", false, 16);
  return m;
}

vesk_ui::KeyPressEvent key(Key k) {
  vesk_ui::KeyPressEvent e;
  e.key = k;
  return e;
}

vesk_ui::PointerPressEvent press(Point p,
                                 vesk_ui::PointerButton b = vesk_ui::PointerButton::Primary) {
  vesk_ui::PointerPressEvent e;
  e.position = p;
  e.button = b;
  return e;
}

TEST(ContextMenu, KeyboardNavigationChoosesAnItem) {
  struct Case {
    std::vector<Key> keys;
    std::optional<std::size_t> chosen;
    bool open_after;
  };
  // Each case starts from a freshly opened menu, and while it is open every key must be consumed.
  // From no highlight, Down goes to the first item and Up to the last. End followed by Down wraps
  // to 0, and Space chooses like Enter.
  const Case cases[] = {
      {{Key::Down, Key::Enter}, 0, false},
      {{Key::Down, Key::Down, Key::Down, Key::Enter}, 2, false},
      {{Key::Up, Key::Enter}, 4, false},              // Up first wraps to the last
      {{Key::Down, Key::Up, Key::Enter}, 4, false},   // and Up from the first too
      {{Key::End, Key::Down, Key::Space}, 0, false},  // Down from the last wraps
      {{Key::Down, Key::Down, Key::Home, Key::Enter}, 0, false},
      {{Key::Enter}, std::nullopt, true},  // nothing highlighted yet
      {{Key::Down, Key::Escape}, std::nullopt, false},
      {{Key::Character}, std::nullopt, true},  // swallowed, still open
  };
  for (const Case& c : cases) {
    ContextMenu m = channel_menu();
    m.open_at(Point{100, 100});
    std::optional<std::size_t> chosen;
    for (Key k : c.keys) {
      auto out = m.handle_event(key(k));
      EXPECT_TRUE(out.consumed);
      // Only the last choice is kept, though a choice closes the menu.
      if (out.chosen) chosen = out.chosen;
    }
    EXPECT_EQ(chosen, c.chosen) << c.keys.size();
    EXPECT_EQ(m.is_open(), c.open_after) << c.keys.size();
  }
}

TEST(ContextMenu, PointerHoversChoosesAndDismisses) {
  ContextMenu m = channel_menu();
  m.open_at(Point{50, 60});
  // Item rectangles share the coordinates of pointer events, so moving to the centre of item 2
  // highlights it.
  const Point third = m.item_rect(2).center();
  auto moved = m.handle_event(vesk_ui::PointerMoveEvent{third, {}});
  EXPECT_TRUE(moved.consumed);
  EXPECT_EQ(m.highlighted(), 2u);
  // A secondary press on the highlighted item chooses nothing, and the menu stays open for the
  // primary press below.
  EXPECT_EQ(m.handle_event(press(third, vesk_ui::PointerButton::Secondary)).chosen, std::nullopt);
  auto out = m.handle_event(press(third));
  EXPECT_EQ(out.chosen, 2u);
  EXPECT_FALSE(m.is_open());
  EXPECT_FALSE(m.handle_event(key(Key::Enter)).consumed) << "a closed menu takes nothing";

  m.open_at(Point{50, 60});
  // A press outside every item closes the menu without choosing.
  out = m.handle_event(press(Point{5, 5}));
  EXPECT_TRUE(out.consumed) << "the dismissing press does not reach what lies below";
  EXPECT_FALSE(out.chosen);
  EXPECT_FALSE(m.is_open());
}

TEST(ContextMenu, OpenAtClampedStaysInsideTheBounds) {
  const Rect bounds = Rect::from_xywh(0, 0, 800, 600);
  // Corners, the exact far corner, the centre and a point outside the bounds: each must give a
  // menu rect wholly inside.
  const Point points[] = {{10, 10}, {790, 10}, {10, 590}, {799, 599}, {400, 300}, {-50, -50}};
  for (Point p : points) {
    ContextMenu m = channel_menu();
    m.open_at_clamped(p, bounds);
    const Rect r = m.rect();
    EXPECT_GE(r.x0, bounds.x0) << p.x << "," << p.y;
    EXPECT_GE(r.y0, bounds.y0) << p.x << "," << p.y;
    EXPECT_LE(r.x1, bounds.x1) << p.x << "," << p.y;
    EXPECT_LE(r.y1, bounds.y1) << p.x << "," << p.y;
  }
  ContextMenu m = channel_menu();
  // Near the bottom-right corner the menu flips, so its far corner sits exactly on the requested
  // point.
  m.open_at_clamped(Point{790, 590}, bounds);
  EXPECT_DOUBLE_EQ(m.rect().x1, 790) << "flipped to open left of the pointer";
  EXPECT_DOUBLE_EQ(m.rect().y1, 590) << "and above it";
  m.open_at(Point{790, 590});
  EXPECT_EQ(m.rect().origin(), (Point{790, 590})) << "open_at does not clamp";
}

TEST(ContextMenu, SemanticNamesAndAccessibility) {
  ContextMenu m = channel_menu();
  // Semantic actions return nothing while the menu is closed.
  EXPECT_EQ(m.perform_semantic_action("context-menu:item:0"), std::nullopt) << "closed";
  m.open_at(Point{0, 0});
  const auto node = m.accessibility();
  EXPECT_EQ(node.role, "menu");
  ASSERT_EQ(node.children.size(), 5u);
  EXPECT_EQ(node.children[0].label, "Delete");
  EXPECT_EQ(node.children[0].role, "menuitem");
  EXPECT_EQ(node.children[2].name, "context-menu:item:2");
  EXPECT_EQ(node.children[2].rect, m.item_rect(2));
  // The suffix must be an index below the item count or an exact label. 5 is past the end, -1 and
  // 2x are not indices, and Nope is no label. Rename resolves to index 2, and it still succeeds
  // last, so the misses left the menu open.
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"context-menu:item:5", std::nullopt},    {"context-menu:item:-1", std::nullopt},
      {"context-menu:item:2x", std::nullopt},   {"chat.send", std::nullopt},
      {"context-menu:item:Nope", std::nullopt}, {"context-menu:item:Rename", 2},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(m.perform_semantic_action(name), want) << name;
  EXPECT_FALSE(m.is_open()) << "choosing closes";
  m.open_at(Point{0, 0});
  EXPECT_EQ(m.perform_semantic_action("context-menu:item:4"), 4u);
}

TEST(ContextMenu, FollowsTheUiScaleAndShapesLabelsOnce) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
  cairo_t* cr = cairo_create(surface);
  vesk_ui::Painter painter(cr);
  vesk_ui::TextRenderer text;
  const vesk_ui::Theme theme = vesk_ui::Theme::dark();
  ContextMenu m;
  m.push("Copy the link to this message", false, 0);
  m.push("Mark everything above as unread", false, 0);
  const Rect bounds = Rect::from_xywh(0, 0, 800, 600);
  // Opened near the right edge, so clamping must act again once the scaled menu grows.
  m.open_at_clamped(Point{790, 10}, bounds);
  m.paint(painter, text, theme);
  // The width is read after paint, with no separate layout call.
  const double normal = m.rect().width();
  EXPECT_GT(normal, m.style().min_width) << "the labels set the width";
  // shapes counts shaping done by the renderer's cache. Three more frames must not raise it.
  const auto shaped = text.cache_stats().shapes;
  for (int frame = 0; frame < 3; ++frame) m.paint(painter, text, theme);
  EXPECT_EQ(text.cache_stats().shapes, shaped) << "an open menu shapes nothing per frame";

  text.set_ui_scale(1.5);
  m.paint(painter, text, theme);
  // The test treats 62 as the part of the width that does not scale, and the rest must grow by 1.5
  // within 2. For example, a width of 262 should become about 62 + 200 * 1.5 = 362.
  EXPECT_NEAR(m.rect().width() - 62, (normal - 62) * 1.5, 2) << "labels grow with the UI scale";
  EXPECT_LE(m.rect().x1, bounds.x1) << "a menu that grew stays inside its bounds";
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
