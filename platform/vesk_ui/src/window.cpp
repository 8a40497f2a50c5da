// The window: SDL2 for the window and input, Cairo into a streaming texture
// for the pixels. This file opens everything; WindowLoop runs the frames.

#include "window.hpp"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/log.hpp"
#include "vesk_ui/app.hpp"
#include "vesk_ui/i18n.hpp"
#include "vesk_ui/persist.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"
#include "window_loop.hpp"

namespace vesk_ui::detail {

namespace {

// GDK_SCALE is what desktops set for integer scaling on X11, where SDL has
// no scale of its own; VESK_SCALE overrides it.
double env_scale() {
  for (const char* var : {"VESK_SCALE", "GDK_SCALE"}) {
    if (const char* v = std::getenv(var); v && *v) {
      char* end = nullptr;
      double s = std::strtod(v, &end);
      if (end && *end == 0 && std::isfinite(s) && s > 0 && s <= 8) return s;
    }
  }
  return 1;
}

struct SdlGuard {
  ~SdlGuard() { SDL_Quit(); }
};

}  // namespace

int run_window(const launch::LaunchDescription& desc, std::string_view program, std::ostream& err) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    err << program
        << ": no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "render headless with --shot NAME --output PATH\n";
    return 1;
  }
  if (!desc.hooks.app_factory) {
    err << program << ": this program has no window to open (no application factory)\n";
    return 1;
  }
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    err << program << ": cannot open a window on the display (" << SDL_GetError()
        << "); render headless with --shot NAME --output PATH\n";
    return 1;
  }
  SdlGuard sdl_guard;

  App app(desc);
  if (desc.hooks.register_actions) {
    if (app.has_action_registry()) {
      desc.hooks.register_actions(app);
    } else {
      base::log::warn("vesk_ui", "this build has no action framework; actions are not registered");
    }
  }

  persist::DocumentPtr document;
  if (desc.hooks.open_document) {
    auto opened = desc.hooks.open_document(desc.app_id, persist::OpenOptions{});
    if (!opened.ok()) {
      err << program << ": cannot open the document: " << opened.error() << "\n";
      return 1;
    }
    document = std::move(opened).value();
  }

  std::unique_ptr<Widget> widget = desc.hooks.app_factory();
  if (!widget) {
    err << program << ": the application factory built nothing\n";
    return 1;
  }

  Theme theme = Theme::dark();
  if (const char* rm = std::getenv("VESK_REDUCED_MOTION"); rm && *rm && *rm != '0') {
    theme.reduced_motion = true;
  }
  TextRenderer text(desc.extra_fonts);
  I18nManager::global().refresh_from_environment();

  Size logical_size{1024, 768};
  if (desc.hooks.default_window_size) logical_size = desc.hooks.default_window_size();
  if (!(logical_size.w >= 1) || !(logical_size.h >= 1)) logical_size = {1024, 768};
  double user_scale = env_scale();

  Uint32 flags = SDL_WINDOW_SHOWN;
  if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (desc.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (desc.borderless) flags |= SDL_WINDOW_BORDERLESS;
  if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  std::string title = desc.hooks.window_title ? desc.hooks.window_title() : desc.app_id;

  SdlCanvas canvas;
  canvas.window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       static_cast<int>(std::lround(logical_size.w * user_scale)),
                       static_cast<int>(std::lround(logical_size.h * user_scale)), flags);
  if (!canvas.window) {
    err << program << ": cannot create the window (" << SDL_GetError() << ")\n";
    return 1;
  }
  canvas.renderer = SDL_CreateRenderer(canvas.window, -1, 0);
  if (!canvas.renderer)
    canvas.renderer = SDL_CreateRenderer(canvas.window, -1, SDL_RENDERER_SOFTWARE);
  if (!canvas.renderer) {
    err << program << ": cannot draw into the window (" << SDL_GetError() << ")\n";
    return 1;
  }
  SDL_StartTextInput();
  {
    WindowLoop loop(program, canvas, *widget, document.get(), theme, text, user_scale);
    loop.run();
  }
  SDL_StopTextInput();
  widget.reset();  // before the document it may still point into
  return 0;
}

}  // namespace vesk_ui::detail
