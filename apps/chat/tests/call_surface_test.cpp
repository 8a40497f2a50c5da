// The call in the application's window: the card over the chat, its
// controls, dragging it out onto the desktop and dropping it back, the
// expanded overlay covering the chat, all through events as the window
// delivers them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_test_support.hpp"
#include "media_test_support.hpp"
#include "render_call/card_geometry.hpp"
#include "vesk_ui/floating_window.hpp"

namespace chat {
namespace {

namespace fs = vesk_ui::floating_surface;
using testing::AppDriver;
using vesk_ui::Point;
using vesk_ui::Rect;

// The demonstration workspace with calls on test sources, joined to the
// Design Huddle from the sidebar.
AppDriver in_call() {
  ChatAppOptions options;
  options.me = demo_identity();
  options.seed = SeedKind::Demo;
  options.call_media = media_test::test_call_media();
  AppDriver d(std::make_unique<ChatApp>(std::move(options)));
  EXPECT_TRUE(d.app().run_control(chat_control::VoiceChannel{"c_huddle"}));
  d.frame();
  EXPECT_TRUE(d.app().call_state().in_call);
  return d;
}

// With VESK_CALL_SHOTS=DIR, the frame just drawn goes there as NAME.png.
void save(AppDriver& d, const std::string& name) {
  const char* dir = std::getenv("VESK_CALL_SHOTS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(d.shot().write_png(std::filesystem::path(dir) / (name + ".png")).ok());
}

// The requests the app made, answered the way the window's desktop host
// answers them (here without a display), delivered back as events.
void answer_requests(AppDriver& d) {
  fs::DesktopHost host(nullptr);
  for (const auto& m : d.app().take_floating_requests()) host.request(m);
  for (auto& m : host.take_messages()) d.send(vesk_ui::FloatingSurfaceEvent{std::move(m)});
}

TEST(CallSurface, TheCardFloatsOverTheChatAndLeaveEndsTheCall) {
  auto d = in_call();
  ASSERT_TRUE(d.where("chat.call-leave"));
  save(d, "app-call-card");
  EXPECT_TRUE(d.app().call_chrome_attached());
  const Rect card = *d.app().call_surface_rect();
  EXPECT_EQ(card, d.app().floating_call().card_rect());
  EXPECT_TRUE(d.where("chat.composer")) << "the chat stays usable under the card";
  // The channel's name from the model titles it.
  EXPECT_EQ(d.app().call_view()->channel_name, "Design Huddle");
  const auto tree = d.app().accessibility();
  bool listed = false;
  for (const auto& n : tree.root.children)
    listed |= n.role == "call" && n.label == "Call card: Design Huddle";
  EXPECT_TRUE(listed);

  EXPECT_TRUE(d.click_named("chat.call-mute"));
  EXPECT_TRUE(d.app().call_view()->muted);
  EXPECT_TRUE(d.click_named("chat.call-leave"));
  EXPECT_FALSE(d.app().call_view());
  d.frame();
  EXPECT_FALSE(d.where("chat.call-leave"));
  EXPECT_FALSE(d.app().call_surface_rect());
  EXPECT_FALSE(d.app().call_chrome_attached());
}

TEST(CallSurface, DraggedOutOntoTheDesktopAndBack) {
  auto d = in_call();
  const Rect attached = *d.app().call_surface_rect();
  // Grab the card by its title and drag it off the window's right edge.
  const Point grab{attached.x0 + 40, attached.y0 + 10};
  d.send(vesk_ui::PointerPressEvent{grab, vesk_ui::PointerButton::Primary, {}, 1});
  EXPECT_TRUE(d.app().floating_drag_active());
  EXPECT_TRUE(d.app().needs_animation_frame());
  d.send(vesk_ui::PointerMoveEvent{{1100, 300}, {}});
  d.frame();
  EXPECT_EQ(d.app().call_surface_rect()->origin(), (Point{1100 - 40, 300 - 10}));
  d.send(vesk_ui::PointerMoveEvent{{1500, 320}, {}});
  d.send(vesk_ui::PointerReleaseEvent{{1500, 320}, vesk_ui::PointerButton::Primary, {}});
  EXPECT_FALSE(d.app().floating_drag_active());
  answer_requests(d);
  d.frame();
  EXPECT_TRUE(d.app().floating_call().detached());
  EXPECT_FALSE(d.app().call_chrome_attached());
  const Rect out = *d.app().call_surface_rect();
  EXPECT_EQ(out.origin(), (Point{1500 - 40, 320 - 10}));
  // Its buttons are where a click on the desktop window lands in window
  // coordinates: outside the window, and still working.
  const auto mute = d.where("chat.call-mute");
  ASSERT_TRUE(mute);
  EXPECT_TRUE(out.contains(*mute));
  EXPECT_GT(mute->x, 1280);
  EXPECT_TRUE(d.click(*mute));
  EXPECT_TRUE(d.app().call_view()->muted);

  // Dropped back on the window: attached again, where the chrome puts it.
  const Rect drop = Rect::from_xywh(500, 200, out.width(), out.height());
  d.send(
      vesk_ui::FloatingSurfaceEvent{fs::Reattach{render_call::card_surface_id("c_huddle"), drop}});
  d.frame();
  EXPECT_FALSE(d.app().floating_call().detached());
  EXPECT_FALSE(d.app().floating_call().placement().awaiting_adoption()) << "drawn: adopted";
  EXPECT_TRUE(d.app().call_chrome_attached());
  EXPECT_EQ(*d.app().call_surface_rect(), attached);
  EXPECT_TRUE(d.click_named("chat.call-leave"));
  EXPECT_FALSE(d.app().call_view());
}

TEST(CallSurface, LeaveFromTheDesktopCardEndsTheCallAndTheSurface) {
  auto d = in_call();
  d.send(vesk_ui::FloatingSurfaceEvent{
      fs::Detach{render_call::card_surface_id("c_huddle"), Rect::from_xywh(1400, 500, 344, 268)}});
  d.frame();
  ASSERT_TRUE(d.app().floating_call().detached());
  EXPECT_TRUE(d.click_named("chat.call-leave"));
  EXPECT_FALSE(d.app().call_view());
  d.frame();
  EXPECT_FALSE(d.where("chat.call-leave"));
  // A new call starts attached again.
  ASSERT_TRUE(d.app().run_control(chat_control::VoiceChannel{"c_huddle"}));
  d.frame();
  EXPECT_FALSE(d.app().floating_call().detached());
  // Messages for a card that is not this call's are left alone.
  EXPECT_FALSE(d.send(vesk_ui::FloatingSurfaceEvent{
      fs::Detach{"chat-call:c_other", Rect::from_xywh(1400, 500, 344, 268)}}));
  EXPECT_FALSE(d.app().floating_call().detached());
}

TEST(CallSurface, TheExpandedOverlayCoversTheChatUntilCollapsed) {
  auto d = in_call();
  ASSERT_TRUE(d.click_named("chat.call-expand"));
  d.frame();
  d.advance(std::chrono::milliseconds(1000));
  d.frame();
  EXPECT_FALSE(d.app().call_chrome_attached());
  EXPECT_EQ(*d.app().call_surface_rect(), d.app().columns().conversation);
  save(d, "app-call-overlay");
  EXPECT_FALSE(d.where("chat.composer")) << "the composer is under the overlay";
  EXPECT_TRUE(d.where("chat.thread-composer")) << "the docked thread panel stays";
  EXPECT_FALSE(d.where("chat.call-mute") && !d.app().call_view()->expanded);
  EXPECT_TRUE(d.where("chat.inbox")) << "the sidebar stays";
  // The bar's collapse button is the same control as the card's expand.
  ASSERT_TRUE(d.click_named("chat.call-expand"));
  d.frame();
  d.advance(std::chrono::milliseconds(1000));
  d.frame();
  EXPECT_TRUE(d.where("chat.composer"));
  EXPECT_TRUE(d.app().call_chrome_attached());
}

}  // namespace
}  // namespace chat
