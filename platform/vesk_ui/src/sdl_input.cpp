/*
 * Turns one SDL event into the framework's input event, plus quit and redraw flags. Pointer events
 * from windows other than the main one are dropped, and positions are scaled into logical pixels.
 * Keys are mapped by keycode into named keys or characters. Key events take their modifiers from
 * the event itself; pointer and wheel events take them from SDL's current modifier state.
 */
#include "sdl_input.hpp"

#include <utility>

namespace vesk_ui::detail {
namespace {

Modifiers mods_from(Uint16 m) {
  Modifiers out;
  // Each KMOD mask covers the left and right keys, so either side sets the flag.
  out.shift = (m & KMOD_SHIFT) != 0;
  out.ctrl = (m & KMOD_CTRL) != 0;
  out.alt = (m & KMOD_ALT) != 0;
  out.super = (m & KMOD_GUI) != 0;
  return out;
}

PointerButton button_from(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT:
      return PointerButton::Primary;
    case SDL_BUTTON_RIGHT:
      return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE:
      return PointerButton::Middle;
    default:
      // Any other button, such as the side buttons, becomes Other.
      return PointerButton::Other;
  }
}

std::pair<Key, char32_t> key_from(SDL_Keycode k) {
  switch (k) {
    case SDLK_RETURN:
    // The keypad's Enter is treated as the main Enter.
    case SDLK_KP_ENTER:
      return {Key::Enter, 0};
    case SDLK_ESCAPE:
      return {Key::Escape, 0};
    case SDLK_TAB:
      return {Key::Tab, 0};
    case SDLK_BACKSPACE:
      return {Key::Backspace, 0};
    case SDLK_DELETE:
      return {Key::Delete, 0};
    case SDLK_INSERT:
      return {Key::Insert, 0};
    case SDLK_LEFT:
      return {Key::Left, 0};
    case SDLK_RIGHT:
      return {Key::Right, 0};
    case SDLK_UP:
      return {Key::Up, 0};
    case SDLK_DOWN:
      return {Key::Down, 0};
    case SDLK_HOME:
      return {Key::Home, 0};
    case SDLK_END:
      return {Key::End, 0};
    case SDLK_PAGEUP:
      return {Key::PageUp, 0};
    case SDLK_PAGEDOWN:
      return {Key::PageDown, 0};
    case SDLK_SPACE:
      // Space is both a named key and carries its character.
      return {Key::Space, U' '};
    default:
      break;
  }
  if (k >= SDLK_F1 && k <= SDLK_F12) {
    // SDLK_F1 to SDLK_F12 are consecutive, so for example SDLK_F5 is four past SDLK_F1 and gives
    // the Key four past Key::F1.
    return {static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1)), 0};
  }
  // Printable keys have their unshifted character as keycode.
  if (k > 32 && k < 127) return {Key::Character, static_cast<char32_t>(k)};
  // Keycodes without the scancode bit from 160 up are taken as the key's Unicode character; for
  // example a key producing U+00E9 becomes that character.
  if (!(k & SDLK_SCANCODE_MASK) && k >= 160) return {Key::Character, static_cast<char32_t>(k)};
  // Everything else becomes Unknown, including modifier keys, whose keycodes carry the scancode
  // mask.
  return {Key::Unknown, 0};
}

}  // namespace

SdlInput translate_sdl_event(const SDL_Event& ev, Uint32 main_window, double to_logical) {
  // For example to_logical 0.5 turns window position (200, 100) into (100, 50).
  const auto at = [to_logical](double x, double y) {
    return Point{x * to_logical, y * to_logical};
  };
  SdlInput out;
  switch (ev.type) {
    case SDL_QUIT:
      out.quit = true;
      break;
    case SDL_WINDOWEVENT:
      // These are distinct values of ev.window.event, so at most one assignment takes effect.
      if (ev.window.event == SDL_WINDOWEVENT_LEAVE) out.event = PointerLeaveEvent{};
      if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) out.event = FocusEvent{true};
      if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) out.event = FocusEvent{false};
      // Every window event asks for a redraw, including leave and focus changes.
      out.redraw = true;  // resized, exposed, shown: draw again
      break;
    case SDL_MOUSEMOTION:
      // Motion in another window yields no event at all.
      if (ev.motion.windowID != main_window) break;
      out.event = PointerMoveEvent{at(ev.motion.x, ev.motion.y), mods_from(SDL_GetModState())};
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (ev.button.windowID != main_window) break;
      out.event = PointerPressEvent{at(ev.button.x, ev.button.y), button_from(ev.button.button),
                                    mods_from(SDL_GetModState()), ev.button.clicks};
      break;
    case SDL_MOUSEBUTTONUP:
      if (ev.button.windowID != main_window) break;
      out.event = PointerReleaseEvent{at(ev.button.x, ev.button.y), button_from(ev.button.button),
                                      mods_from(SDL_GetModState())};
      break;
    // Unlike the other pointer events, the wheel has no window check.
    case SDL_MOUSEWHEEL: {
      // Negating the deltas undoes the system's flipped scrolling, so the same physical motion
      // gives the same sign.
      const double flip = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      out.event =
          WheelEvent{at(ev.wheel.mouseX, ev.wheel.mouseY), flip * ev.wheel.preciseX,
                     flip * ev.wheel.preciseY, WheelUnit::Lines, mods_from(SDL_GetModState())};
      break;
    }
    case SDL_KEYDOWN: {
      const auto [key, ch] = key_from(ev.key.keysym.sym);
      // repeat is non-zero for the automatic repeats of a held key.
      out.event = KeyPressEvent{key, ch, mods_from(ev.key.keysym.mod), ev.key.repeat != 0};
      break;
    }
    case SDL_KEYUP: {
      const auto [key, ch] = key_from(ev.key.keysym.sym);
      out.event = KeyReleaseEvent{key, ch, mods_from(ev.key.keysym.mod)};
      break;
    }
    case SDL_TEXTINPUT:
      out.event = TextEvent{ev.text.text};
      break;
    case SDL_TEXTEDITING:
      // ev.edit.start is the cursor position within the text being composed.
      out.event = TextEditingEvent{ev.edit.text, ev.edit.start};
      break;
    // Other events leave everything unset: no event, no quit, no redraw.
    default:
      break;
  }
  return out;
}

}  // namespace vesk_ui::detail
