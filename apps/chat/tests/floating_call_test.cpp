// The call card's floating life: attached over the chat, dragged out of the
// window onto the desktop, moved there, dropped back and adopted, and the
// call's transitions, through the same messages the framework sends.

#include "render_call/floating_call.hpp"

#include <gtest/gtest.h>

#include "render_call/card_geometry.hpp"
#include "vesk_ui/floating_window.hpp"

namespace chat::render_call {
namespace {

namespace fs = vesk_ui::floating_surface;
using vesk_ui::Point;
using vesk_ui::Rect;

const Rect kWindow = Rect::from_xywh(0, 0, 1280, 800);
const Rect kChat = Rect{316, 0, 1280, 800};
const vesk_ui::Instant kT0 = vesk_ui::Instant{} + std::chrono::seconds(100);

vesk_ui::Theme theme() {
  return vesk_ui::Theme::dark();
}

TEST(FloatingCall, AttachedCardSitsWhereTheChromeSaysInsideTheWindow) {
  FloatingCall fc;
  fc.set_frame(kWindow, kChat);
  const Rect card = fc.card_rect();
  const Rect inner = placement_from_card(card);
  EXPECT_DOUBLE_EQ(inner.width(), 320);   // 25 % of 1280
  EXPECT_DOUBLE_EQ(inner.height(), 184);  // 23 % of 800
  EXPECT_DOUBLE_EQ(inner.center().x, 0.505 * 1280);
  EXPECT_DOUBLE_EQ(inner.center().y, 0.30 * 800);
  EXPECT_DOUBLE_EQ(card.width(), 344);
  EXPECT_DOUBLE_EQ(card.height(), 184 + 40 + kCompactBarHeight);
  // In a small window the whole card, chrome and bar included, stays inside.
  fc.set_frame(Rect::from_xywh(0, 0, 500, 400), Rect::from_xywh(0, 0, 500, 400));
  const Rect small = fc.card_rect();
  EXPECT_GE(small.x0, 0);
  EXPECT_GE(small.y0, 0);
  EXPECT_LE(small.x1, 500);
  EXPECT_LE(small.y1, 400);
}

TEST(FloatingCall, DraggedWithinTheWindowItStaysAttached) {
  FloatingCall fc;
  fc.set_frame(kWindow, kChat);
  const Rect before = fc.card_rect();
  fc.begin_drag(Point{before.x0 + 30, before.y0 + 10});
  EXPECT_TRUE(fc.dragging());
  fc.update_drag(Point{before.x0 + 30 - 200, before.y0 + 10 + 100});
  EXPECT_EQ(fc.card_rect(), before.translated(-200, 100)) << "follows the pointer";
  fc.end_drag("c_lounge");
  EXPECT_FALSE(fc.dragging());
  EXPECT_TRUE(fc.take_requests().empty());
  EXPECT_EQ(fc.card_rect(), before.translated(-200, 100));
  EXPECT_FALSE(fc.detached());
}

TEST(FloatingCall, OutToTheDesktopAndBack) {
  FloatingCall fc;
  fc.set_frame(kWindow, kChat);
  fc.set_window_origin(Point{100, 50});
  const Rect attached = fc.card_rect();
  const std::string channel = "c_lounge";
  const std::string id = card_surface_id(channel);
  EXPECT_EQ(id, "chat-call:c_lounge");
  EXPECT_EQ(desktop_surface_id(channel), "active-call:c_lounge");

  // Dropped with its centre outside the window: the card asks to be detached
  // at the whole card's desktop rectangle.
  fc.begin_drag(attached.center());
  fc.update_drag(Point{1500, 300});
  const Rect dropped = fc.card_rect();
  fc.end_drag(channel);
  auto requests = fc.take_requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<fs::Detach>(requests[0]));
  EXPECT_EQ(fs::target(requests[0]), id);
  EXPECT_EQ(*fs::protocol_rect(requests[0]), dropped.translated(100, 50));

  // The framework (here a host without a display) grants it.
  fs::DesktopHost host(nullptr);
  host.request(requests[0]);
  auto granted = host.take_messages();
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_TRUE(fc.on_message(granted[0], channel, kT0));
  EXPECT_TRUE(fc.detached());
  EXPECT_EQ(fc.card_desktop_rect(), dropped.translated(100, 50));
  EXPECT_EQ(fc.card_rect(), dropped);
  EXPECT_TRUE(fc.needs_frame(kT0 + std::chrono::milliseconds(50))) << "hand-off animates";
  EXPECT_FALSE(fc.needs_frame(kT0 + std::chrono::seconds(2)));

  // Moved on the desktop: the card follows.
  const Rect moved = dropped.translated(100, 50).translated(80, -30);
  EXPECT_TRUE(fc.on_message(fs::MoveTo{id, moved}, channel, kT0));
  EXPECT_EQ(fc.card_desktop_rect(), moved);

  // Messages for another call's card, or with no usable rectangle, are not ours.
  EXPECT_FALSE(fc.on_message(fs::Reattach{"chat-call:c_other", attached}, channel, kT0));
  EXPECT_FALSE(fc.on_message(fs::Reattach{id, Rect{0, 0, 0, 0}}, channel, kT0));
  EXPECT_FALSE(fc.on_message(fs::Reattach{id, Rect::from_xywh(0, 0, 20, 20)}, channel, kT0))
      << "smaller than the card's own chrome";
  EXPECT_TRUE(fc.detached());

  // Dropped back on the window: attached again, animating from the drop,
  // and the desktop window may go once the card is drawn in the window.
  const vesk_ui::Instant t1 = kT0 + std::chrono::seconds(5);
  const Rect drop = Rect::from_xywh(600, 200, moved.width(), moved.height());
  EXPECT_TRUE(fc.on_message(fs::Reattach{id, drop}, channel, t1));
  EXPECT_FALSE(fc.detached());
  EXPECT_TRUE(fc.placement().awaiting_adoption());
  fc.drawn_in_window();
  EXPECT_FALSE(fc.placement().awaiting_adoption());
  EXPECT_EQ(fc.card_rect(), attached) << "back in its attached place";
  const auto start = fc.presentation_transform(t1);
  EXPECT_DOUBLE_EQ(attached.center().x + start.dx, drop.center().x);
  EXPECT_DOUBLE_EQ(attached.center().y + start.dy, drop.center().y);
  EXPECT_TRUE(fc.presentation_transform(t1 + std::chrono::seconds(1)).is_identity());
}

TEST(FloatingCall, TransitionsFollowTheCallAndLeavingResetsEverything) {
  auto t = theme();
  FloatingCall fc;
  fc.set_frame(kWindow, kChat);
  fc.follow(true, false, false, t, kT0);
  EXPECT_TRUE(fc.needs_frame(kT0)) << "the card appears";
  const auto later = kT0 + std::chrono::seconds(2);
  EXPECT_DOUBLE_EQ(fc.presence(later), 1);
  EXPECT_DOUBLE_EQ(fc.expand_progress(later), 0);
  fc.follow(true, true, true, t, later);
  const auto settled = later + std::chrono::seconds(2);
  EXPECT_DOUBLE_EQ(fc.expand_progress(settled), 1);
  EXPECT_DOUBLE_EQ(fc.list_progress(settled), 1);
  EXPECT_GT(fc.expand_progress(later + std::chrono::milliseconds(60)), 0);
  EXPECT_LT(fc.expand_progress(later + std::chrono::milliseconds(60)), 1) << "it animates";

  // A dragged card and open transitions are all gone after the call.
  fc.begin_drag(fc.card_rect().center());
  fc.update_drag(Point{200, 200});
  fc.follow(false, false, false, t, settled);
  EXPECT_FALSE(fc.dragging());
  EXPECT_DOUBLE_EQ(fc.presence(settled), 0);
  EXPECT_DOUBLE_EQ(fc.expand_progress(settled), 0);
  EXPECT_DOUBLE_EQ(fc.list_progress(settled), 0);
  EXPECT_FALSE(fc.needs_frame(settled));

  // Reduced motion jumps.
  t.reduced_motion = true;
  fc.follow(true, true, false, t, settled);
  EXPECT_DOUBLE_EQ(fc.expand_progress(settled), 1);
  EXPECT_FALSE(fc.needs_frame(settled));
}

}  // namespace
}  // namespace chat::render_call
