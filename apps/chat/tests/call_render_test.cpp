// The call drawn: the expanded overlay (grid, featured screen, one and six
// people) and the call card, attached and detached, rendered off screen the
// way the window draws them. Checks what the pixels and the hit regions say;
// with VESK_CALL_SHOTS=DIR the frames are also written there as PNG files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/text_catalog.hpp"
#include "app_test_support.hpp"
#include "render_call/call_layout.hpp"
#include "render_call/call_presentation.hpp"
#include "render_call/call_tiles.hpp"
#include "render_call/card_geometry.hpp"
#include "render_call/frame_images.hpp"
#include "vesk_ui/avatar.hpp"
#include "vesk_ui/floating_window.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/presence.hpp"
#include "vesk_ui/video_player.hpp"

namespace chat::render_call {
namespace {

namespace cc = chat_control;
using vesk_ui::Color;
using vesk_ui::Point;
using vesk_ui::Rect;

// A picture like a camera's: a soft diagonal gradient of `base`.
vesk_callstream::VideoFrame picture(std::uint32_t w, std::uint32_t h, std::uint32_t base) {
  vesk_callstream::VideoFrame f{w, h, std::make_shared<std::vector<std::uint8_t>>(w * h * 4)};
  const double r = (base >> 16 & 0xff), g = (base >> 8 & 0xff), b = (base & 0xff);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double k = 0.75 + 0.25 * (static_cast<double>(x + y) / (w + h));
      std::uint8_t* px = f.pixels->data() + (y * w + x) * 4;
      px[0] = static_cast<std::uint8_t>(b * k);
      px[1] = static_cast<std::uint8_t>(g * k);
      px[2] = static_cast<std::uint8_t>(r * k);
      px[3] = 255;
    }
  }
  return f;
}

// A flat picture, for exact colour checks.
struct Flat {
  cairo_surface_t* surface;
  explicit Flat(std::uint32_t rgb) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 200);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, (rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0,
                         (rgb & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  ~Flat() { cairo_surface_destroy(surface); }
};

// Draws the call over a stand-in for the chat: a sidebar column and the chat
// area, as the application lays them out in a wide window.
class CallStage final : public vesk_ui::Widget {
 public:
  CallView view;
  FloatingCall floating;
  views::Hits hits;
  Rect chat{316, 0, 1280, 800};

  void sync(vesk_ui::SyncContext& ctx) override { floating.set_window_origin(ctx.window_origin); }
  void draw(vesk_ui::DrawContext& ctx) override {
    const auto& c = ctx.theme.colors;
    const Rect window = Rect::from_xywh(0, 0, ctx.window.w, ctx.window.h);
    ctx.painter.fill_rect(Rect{0, 0, chat.x0, window.y1}, c.raised);
    ctx.text.draw_text(ctx.painter, "# general", {chat.x0 + 24, 20}, 16, c.text);
    for (int i = 0; i < 8; ++i) {
      ctx.painter.fill_rounded_rect(Rect::from_xywh(chat.x0 + 24, 70 + i * 80, 420, 56), 10,
                                    c.overlay);
    }
    floating.set_frame(window, chat);
    floating.follow(true, view.expanded, participant_list_shown(view, call_tiles(view).size()),
                    ctx.theme, ctx.now);
    views::Hits next;
    draw_call_overlay_layer(ctx, next, view, floating, chat_catalog());
    draw_call_card_layer(ctx, next, view, floating);
    hits = std::move(next);
  }
};

struct Render {
  std::vector<Person> people;
  vesk_ui::widget::video_player::VideoPlayer self_view;
  CallStage stage;
  std::unique_ptr<vesk_ui::ShotFrame> shot;

  explicit Render(std::size_t remote) {
    for (std::size_t i = 1; i <= remote; ++i) {
      static const char* const kNames[] = {"Ana Lima", "Bo Chen",  "Cleo Park", "Dev Rao",
                                           "Eve Moss", "Finn Ode", "Gil Sato",  "Hana Ito"};
      const std::string name = kNames[(i - 1) % 8];
      people.push_back(Person{"u_" + std::to_string(i), name,
                              vesk_ui::Avatar::initials_for_name(name),
                              static_cast<std::int64_t>(i), PersonStatus::Online, false});
    }
    auto& v = stage.view;
    v.channel_id = "c_lounge";
    v.channel_name = "Lounge";
    v.me = Person{"u_me", "Mira Stone", "MS", 3, PersonStatus::Online, false};
    v.people = &people;
    VoiceParticipant local;
    local.user = "u_me";
    local.talking = true;
    v.participants.push_back(local);
    for (const Person& p : people) {
      VoiceParticipant vp;
      vp.user = p.id;
      v.participants.push_back(vp);
    }
    v.self_view = &self_view;
  }
  VoiceParticipant& remote(std::size_t i) { return stage.view.participants[i]; }

  void frame(vesk_ui::Size size = {1280, 800}) {
    auto theme = vesk_ui::launch::shot_theme();
    theme.reduced_motion = true;  // settled at once
    auto created = vesk_ui::ShotFrame::create(theme, size, 1, testing::shared_text());
    ASSERT_TRUE(created.ok());
    shot = std::make_unique<vesk_ui::ShotFrame>(std::move(created.value()));
    shot->sync(stage);
    ASSERT_TRUE(shot->layout(stage).ok());
    shot->draw(stage);
    shot->draw_floating_surfaces(stage);
  }
  void save(const std::string& name) const {
    const char* dir = std::getenv("VESK_CALL_SHOTS");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(shot->write_png(std::filesystem::path(dir) / (name + ".png")).ok());
  }
  Color pixel(Point p) const {
    cairo_surface_t* s = shot->surface();
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const auto* px = cairo_image_surface_get_data(s) + static_cast<int>(p.y) * stride +
                     static_cast<int>(p.x) * 4;
    return Color{px[2] / 255.0, px[1] / 255.0, px[0] / 255.0, px[3] / 255.0};
  }
  std::optional<Rect> region(const ChatControl& control) const {
    for (const auto& r : stage.hits.regions())
      if (r.control == control) return r.rect;
    return std::nullopt;
  }
  const vesk_ui::Theme& theme() const { return shot->theme(); }
};

bool near(Color a, Color b, double tol = 0.06) {
  return std::abs(a.r - b.r) < tol && std::abs(a.g - b.g) < tol && std::abs(a.b - b.b) < tol;
}

// The stage the overlay laid its tiles on, found from the bar it recorded.
Rect overlay_stage(const Render& r) {
  const Rect leave = *r.region(cc::CallLeave{});
  const Rect mute = *r.region(cc::CallMute{});
  (void)leave;
  // Header: 16 + 20 px title + 4 + 12 px subtitle + 14; the test recomputes
  // it with the same text metrics.
  auto& text = r.shot->text();
  const double header = 16 + text.line_height(20) + 4 + text.line_height(12) + 14;
  return stage_rect(r.stage.chat, header, mute.y0);
}

TEST(CallRender, OnePersonFillsTheStage) {
  Render r(0);
  r.stage.view.expanded = true;
  r.self_view.show(picture(640, 480, 0x5a7fb0));
  r.frame();
  r.save("call-overlay-1-person");
  const Rect stage = overlay_stage(r);
  // The local tile is the whole stage: its unmuted ring runs along the edge,
  // the self-view fills the middle.
  EXPECT_TRUE(near(r.pixel({stage.x0 + 1, stage.center().y}), r.theme().colors.accent));
  EXPECT_FALSE(near(r.pixel(stage.center()), r.theme().colors.base));
  // The bar: five buttons, and nothing of the chat under the overlay answers.
  for (const ChatControl& c : {ChatControl{cc::CallMute{}}, ChatControl{cc::CallDeafen{}},
                               ChatControl{cc::CallAudioOnly{}}, ChatControl{cc::CallExpand{}},
                               ChatControl{cc::CallLeave{}}})
    EXPECT_TRUE(r.region(c)) << semantic_name(c);
  EXPECT_FALSE(r.region(cc::CallDragHandle{})) << "no card while expanded";
}

TEST(CallRender, SixPeopleInAGrid) {
  Render r(5);
  r.stage.view.expanded = true;
  r.stage.view.muted = true;  // the local ring turns to a hairline
  r.self_view.show(picture(640, 480, 0x4d8a6a));
  Flat cam1(0xb06a5a), cam3(0x6a5ab0);
  r.stage.view.camera_image = [&](std::string_view user) -> cairo_surface_t* {
    if (user == "u_1") return cam1.surface;
    if (user == "u_3") return cam3.surface;
    return nullptr;
  };
  r.remote(1).talking = true;  // u_1 talks
  r.remote(2).muted = true;
  r.remote(4).audio_only = true;
  r.remote(5).sharing = false;
  r.frame();
  r.save("call-overlay-grid-6");
  const Rect stage = overlay_stage(r);
  const auto rects = grid_layout(stage, 6);
  ASSERT_EQ(rects.size(), 6u);
  const auto& c = r.theme().colors;
  // u_1's camera picture fills its tile, ringed in the accent while talking.
  EXPECT_TRUE(near(r.pixel(rects[1].center()), Color::rgb(0xb06a5a)));
  EXPECT_TRUE(near(r.pixel({rects[1].x0 + 1, rects[1].center().y}), c.accent));
  // A silent camera tile gets no ring; the muted local tile neither.
  EXPECT_FALSE(near(r.pixel({rects[3].x0 + 1, rects[3].center().y}), c.accent));
  EXPECT_FALSE(near(r.pixel({rects[0].x0 + 1, rects[0].center().y}), c.accent));
  // Without a picture the avatar sits in the tile's middle, in the person's colour.
  const Color avatar = vesk_ui::presence::user_color(2);
  const Rect t2 = rects[2];
  const double size = std::clamp(0.22 * t2.height(), 16.0, 46.0);
  EXPECT_TRUE(near(r.pixel({t2.center().x - size / 2 + 3, t2.center().y - 8}), avatar, 0.12) ||
              near(r.pixel({t2.center().x, t2.center().y - 14}), avatar, 0.12));
}

TEST(CallRender, FeaturedRemoteShareAndFilmstrip) {
  Render r(2);
  r.stage.view.expanded = true;
  r.remote(2).sharing = true;  // u_2 shares
  Flat screen(0x2f6fd0);
  r.stage.view.screen_image = [&](std::string_view user) -> cairo_surface_t* {
    return user == "u_2" ? screen.surface : nullptr;
  };
  r.frame();
  r.save("call-overlay-featured-share");
  const Rect stage = overlay_stage(r);
  const auto f = featured_layout(stage, 3);
  EXPECT_TRUE(near(r.pixel(f.featured.center()), Color::rgb(0x2f6fd0)));
  // The accent ring around the screen, and the three filmstrip tiles under it.
  EXPECT_TRUE(near(r.pixel({f.featured.x0 + 0.5, f.featured.center().y}), r.theme().colors.accent));
  ASSERT_EQ(f.filmstrip.size(), 3u);
  EXPECT_FALSE(near(r.pixel(f.filmstrip[2].center()), r.theme().colors.base))
      << "the sharer's own tile is in the filmstrip too";
}

TEST(CallRender, LocalShareWithoutAPictureShowsThePlaceholder) {
  Render r(1);
  r.stage.view.expanded = true;
  r.stage.view.sharing = true;
  r.stage.view.audio_only = true;  // and the camera is off: the local placeholder
  r.frame();
  r.save("call-overlay-featured-local");
  const Rect stage = overlay_stage(r);
  const auto f = featured_layout(stage, 2);
  // The inset panel of the placeholder, in the overlay colour.
  const double inset = std::min(0.14 * std::min(f.featured.width(), f.featured.height()), 90.0);
  EXPECT_TRUE(near(r.pixel({f.featured.x0 + inset + 4, f.featured.y1 - inset - 4}),
                   r.theme().colors.overlay));
}

TEST(CallRender, AttachedCardWithItsParticipantList) {
  Render r(4);
  r.stage.view.participants_open = true;
  r.stage.view.notice = "Media stopped: the camera's frames are too large.";
  r.remote(1).talking = true;
  r.remote(2).muted = true;
  r.remote(3).audio_only = true;
  r.self_view.show(picture(640, 480, 0x7a6aa8));
  r.frame();
  r.save("call-card-attached");
  const Rect card = r.stage.floating.card_rect();
  ASSERT_TRUE(r.region(cc::CallDragHandle{}));
  EXPECT_EQ(*r.region(cc::CallDragHandle{}), card);
  const Rect strip = *r.region(cc::CallParticipantsToggle{});
  EXPECT_EQ(strip, participants_strip(card));
  for (const ChatControl& c : {ChatControl{cc::CallMute{}}, ChatControl{cc::CallDeafen{}},
                               ChatControl{cc::CallExpand{}}, ChatControl{cc::CallLeave{}}}) {
    const auto rect = r.region(c);
    ASSERT_TRUE(rect) << semantic_name(c);
    EXPECT_DOUBLE_EQ(rect->y0, card.y1 - 34);
  }
  // The list is open: the first remote avatar shows in its colour.
  const Point first = participant_avatar_centres(card, 4)[0];
  EXPECT_TRUE(near(r.pixel({first.x, first.y - 11}), vesk_ui::presence::user_color(1), 0.1));
  // u_1 talks: the accent ring of radius 18 around the avatar.
  EXPECT_TRUE(near(r.pixel({first.x, first.y - 17.5}), r.theme().colors.accent, 0.15));
}

TEST(CallRender, DetachedCardIsDrawnAtItsDesktopRectangle) {
  Render r(2);
  auto& fc = r.stage.floating;
  fc.set_frame(Rect::from_xywh(0, 0, 1280, 800), r.stage.chat);
  const std::string id = card_surface_id("c_lounge");
  const Rect desk = Rect::from_xywh(880, 420, 344, 268);
  ASSERT_TRUE(
      fc.on_message(vesk_ui::floating_surface::Detach{id, desk}, "c_lounge", vesk_ui::Instant{}));
  fc.placement().pin_handoff_for_visual_review(vesk_ui::Millis(10000));
  r.frame();
  r.save("call-card-detached");
  // Without a display the host paints it into the frame; its controls are
  // recorded where a click on it lands in window coordinates.
  const Rect leave = *r.region(cc::CallLeave{});
  EXPECT_TRUE(desk.contains(leave.center()));
  EXPECT_DOUBLE_EQ(leave.y0, desk.y1 - 34);
  EXPECT_TRUE(near(r.pixel({desk.x0 + 3, desk.y0 + 3}), r.theme().colors.floating));
  EXPECT_TRUE(near(r.pixel(leave.center().x < 0 ? Point{} : Point{leave.x0 + 4, leave.center().y}),
                   r.theme().colors.danger, 0.1));
}

TEST(CallFrameImages, WrapPicturesWithoutCopyingAndRefuseBrokenOnes) {
  FrameImages images;
  const auto frame = picture(64, 48, 0x336699);
  images.add_camera("u_1", frame);
  cairo_surface_t* s = images.camera("u_1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cairo_image_surface_get_data(s), frame.pixels->data()) << "the same pixels";
  EXPECT_EQ(cairo_image_surface_get_width(s), 64);
  EXPECT_EQ(images.screen("u_1"), nullptr) << "cameras and screens apart";
  EXPECT_EQ(images.camera("u_2"), nullptr);

  auto short_buffer = picture(64, 48, 0x336699);
  short_buffer.pixels->resize(64 * 4 * 47);
  images.add_screen("u_1", short_buffer);
  EXPECT_EQ(images.screen("u_1"), nullptr);
  images.add_screen("u_1", vesk_callstream::VideoFrame{});
  EXPECT_EQ(images.screen("u_1"), nullptr);
  images.add_screen("u_1", vesk_callstream::VideoFrame{5000, 1, frame.pixels});
  EXPECT_EQ(images.screen("u_1"), nullptr) << "larger than any picture may be";
}

}  // namespace
}  // namespace chat::render_call
