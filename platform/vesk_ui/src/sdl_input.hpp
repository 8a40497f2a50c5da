#pragma once
// SDL's events as the widget's: keys by meaning, pointer positions in
// logical pixels. The one place that knows SDL's codes.

#include <SDL.h>

#include <optional>

#include "vesk_ui/event.hpp"

namespace vesk_ui::detail {

struct SdlInput {
  std::optional<Event> event;  // what the widget gets, if anything
  bool quit = false;           // the user closed the window
  bool redraw = false;         // the window changed (resized, exposed, focus)
};

// `main_window` is the SDL id of the application's window: pointer events
// of other windows are not ours to route at its coordinates.
// `to_logical` turns SDL's window coordinates into logical pixels.
SdlInput translate_sdl_event(const SDL_Event& ev, Uint32 main_window, double to_logical);

}  // namespace vesk_ui::detail
