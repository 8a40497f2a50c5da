/*
 * Checks translate_sdl_event, which turns one raw SDL event into an optional UI event plus quit
 * and redraw flags. It is given the id of the main window and a factor from window coordinates to
 * logical pixels. The helpers build zero-initialised SDL events and fill only the fields the
 * translation reads. The cases cover pointer scaling, routing by window id, key mapping with
 * modifiers, and window and quit events.
 */
#include "sdl_input.hpp"

#include <gtest/gtest.h>

namespace {

using vesk_ui::Point;
using vesk_ui::detail::translate_sdl_event;

// An arbitrary id; the tests only compare it with itself and with kMain + 1.
constexpr Uint32 kMain = 7;

SDL_Event motion(Uint32 window, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

SDL_Event button(Uint32 type, Uint32 window, Uint8 which, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = window;
  e.button.button = which;
  e.button.x = x;
  e.button.y = y;
  // clicks is set to 2 so the test can see the count carried through.
  e.button.clicks = 2;
  return e;
}

SDL_Event key(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

TEST(SdlInput, PointerPositionsArriveInLogicalPixels) {
  // Half: a window at scale 2, where 1 window coordinate is 1 device pixel.
  const auto moved = translate_sdl_event(motion(kMain, 300, 101), kMain, 0.5);
  ASSERT_TRUE(moved.event);
  EXPECT_EQ(std::get<vesk_ui::PointerMoveEvent>(*moved.event).position, (Point{150, 50.5}));

  const auto pressed =
      translate_sdl_event(button(SDL_MOUSEBUTTONDOWN, kMain, SDL_BUTTON_RIGHT, 40, 20), kMain, 0.5);
  ASSERT_TRUE(pressed.event);
  const auto& p = std::get<vesk_ui::PointerPressEvent>(*pressed.event);
  EXPECT_EQ(p.position, (Point{20, 10}));
  EXPECT_EQ(p.button, vesk_ui::PointerButton::Secondary);
  EXPECT_EQ(p.clicks, 2);

  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.mouseX = 80;
  wheel.wheel.mouseY = 60;
  wheel.wheel.preciseY = 1.5f;
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  // The wheel position comes from mouseX and mouseY and is scaled the same way, so 80, 60 becomes
  // 40, 30.
  const auto w = std::get<vesk_ui::WheelEvent>(*translate_sdl_event(wheel, kMain, 0.5).event);
  EXPECT_EQ(w.position, (Point{40, 30}));
  EXPECT_DOUBLE_EQ(w.dy, -1.5) << "a flipped wheel is turned back";
}

TEST(SdlInput, PointerEventsOfOtherWindowsAreNotRouted) {
  // An event for another window yields no event at all.
  EXPECT_FALSE(translate_sdl_event(motion(kMain + 1, 5, 5), kMain, 1).event);
  EXPECT_FALSE(
      translate_sdl_event(button(SDL_MOUSEBUTTONUP, kMain + 1, SDL_BUTTON_LEFT, 5, 5), kMain, 1)
          .event);
}

TEST(SdlInput, KeysByMeaning) {
  struct Case {
    SDL_Keycode sym;
    Uint16 mod;
    vesk_ui::Key key;
    char32_t character;
    bool ctrl;
  };
  // Return and keypad Enter both map to Enter. Only Space and plain characters carry a character.
  // A lone Shift key still yields an event, with Key::Unknown.
  const Case cases[] = {
      {SDLK_RETURN, KMOD_NONE, vesk_ui::Key::Enter, 0, false},
      {SDLK_KP_ENTER, KMOD_NONE, vesk_ui::Key::Enter, 0, false},
      {SDLK_SPACE, KMOD_NONE, vesk_ui::Key::Space, U' ', false},
      {SDLK_c, KMOD_LCTRL, vesk_ui::Key::Character, U'c', true},
      {SDLK_F5, KMOD_NONE, vesk_ui::Key::F5, 0, false},
      {SDLK_LSHIFT, KMOD_NONE, vesk_ui::Key::Unknown, 0, false},
  };
  for (const Case& c : cases) {
    const auto in = translate_sdl_event(key(c.sym, c.mod), kMain, 1);
    ASSERT_TRUE(in.event) << c.sym;
    const auto& k = std::get<vesk_ui::KeyPressEvent>(*in.event);
    EXPECT_EQ(k.key, c.key) << c.sym;
    EXPECT_EQ(k.character, c.character) << c.sym;
    EXPECT_EQ(k.modifiers.ctrl, c.ctrl) << c.sym;
  }
}

TEST(SdlInput, WindowChangesRedrawAndQuitEnds) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // SDL_QUIT sets the quit flag; the pointer leaving the window both asks for a redraw and yields
  // a PointerLeaveEvent.
  EXPECT_TRUE(translate_sdl_event(quit, kMain, 1).quit);
  SDL_Event leave{};
  leave.type = SDL_WINDOWEVENT;
  leave.window.event = SDL_WINDOWEVENT_LEAVE;
  const auto in = translate_sdl_event(leave, kMain, 1);
  EXPECT_TRUE(in.redraw);
  ASSERT_TRUE(in.event);
  EXPECT_TRUE(std::holds_alternative<vesk_ui::PointerLeaveEvent>(*in.event));
}

}  // namespace
