#include "window_loop.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "atspi_bridge.hpp"
#include "automation_bridge.hpp"
#include "base/log.hpp"
#include "frame.hpp"
#include "replication_hook.hpp"
#include "sdl_input.hpp"
#include "vesk_ui/clipboard.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/widget.hpp"

namespace vesk_ui::detail {

namespace {
constexpr double kFrameMs = 1000.0 / 60;
}  // namespace

SdlCanvas::~SdlCanvas() {
  if (surface) cairo_surface_destroy(surface);
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
}

bool SdlCanvas::ensure_target(int w, int h) {
  if (w == tex_w && h == tex_h && texture && surface) return true;
  if (surface) cairo_surface_destroy(surface);
  if (texture) SDL_DestroyTexture(texture);
  surface = nullptr;
  texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!texture) return false;
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  tex_w = w;
  tex_h = h;
  return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
}

void SdlCanvas::present() {
  SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(surface),
                    cairo_image_surface_get_stride(surface));
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer);
}

WindowLoop::WindowLoop(std::string_view program, SdlCanvas& canvas, Widget& widget,
                       crdt::Document* document, const Theme& theme, TextRenderer& text,
                       double user_scale)
    : canvas_(canvas),
      widget_(widget),
      document_(document),
      theme_(theme),
      text_(text),
      desktop_(canvas.window),
      main_id_(SDL_GetWindowID(canvas.window)),
      wake_event_(SDL_RegisterEvents(1)),
      dump_path_(std::getenv("VESK_UI_FRAME_DUMP")),
      user_scale_(user_scale),
      scale_factor_(user_scale) {
  // Automation requests arrive on another thread; an event wakes the loop
  // from its sleep so they are answered on this one.
  auto wake = [type = wake_event_] {
    if (type == static_cast<Uint32>(-1)) return;
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
  };
  automation_ = AutomationBridge::open(program, wake, [this] { raise(); });
  // The widget's own wake asks for a frame, not only for requests served.
  widget_.attach_waker([wake, woke = widget_woke_] {
    woke->store(true);
    wake();
  });
  // The opened document replicates with the user's other devices.
  replication_ = ReplicationHook::start(document_, wake);
  // Screen readers see the same tree and run the same controls.
  atspi_ = AtspiBridge::start(std::string(program), wake);
  last_tree_ = frame_accessibility(widget_);
}

WindowLoop::~WindowLoop() = default;

void WindowLoop::run() {
  while (running_) {
    if (replication_ && replication_->pump()) dirty_ = true;
    if (widget_woke_->exchange(false)) dirty_ = true;
    bool animating = wants_frame();
    if (dirty_ || animating) {
      draw_frame();
      dirty_ = false;
      last_frame_ = now();
      const bool drew_for_animation = animating;
      try {
        animating = capturing_ || widget_.needs_animation_frame();
      } catch (const std::exception&) {
        animating = false;
      }
      // The frame just drawn showed an instant inside the animation; if the
      // animation ended meanwhile (a slow frame), one more frame shows its
      // settled end instead of leaving a stale in-between picture.
      if (drew_for_animation && !animating) {
        dirty_ = true;
        animating = true;
      }
    }
    if (automation_ && automation_->pending() && !dirty_) {
      serve_automation();  // requests left over from before the frame
      continue;
    }
    wait_and_dispatch(animating);
  }
}

bool WindowLoop::wants_frame() {
  try {
    // A drag of the floating surface follows the pointer beyond the window.
    const bool dragging = widget_.floating_drag_active();
    if (dragging != capturing_) {
      SDL_CaptureMouse(dragging ? SDL_TRUE : SDL_FALSE);
      capturing_ = dragging;
    }
    return dragging || widget_.needs_animation_frame() || widget_.take_redraw_request();
  } catch (const std::exception& ex) {
    base::log::error("vesk_ui", "needs_animation_frame failed: {}", ex.what());
    return false;
  }
}

void WindowLoop::update_metrics() {
  int ww = 0, wh = 0;
  SDL_GetWindowSize(canvas_.window, &ww, &wh);
  SDL_GetRendererOutputSize(canvas_.renderer, &device_w_, &device_h_);
  point_to_px_ = ww > 0 ? static_cast<double>(device_w_) / ww : 1;
  scale_factor_ = user_scale_ * point_to_px_;
  logical_size_ = Size{device_w_ / scale_factor_, device_h_ / scale_factor_};
}

void WindowLoop::draw_frame() {
  update_metrics();
  if (device_w_ <= 0 || device_h_ <= 0 || !canvas_.ensure_target(device_w_, device_h_)) return;
  FrameEnv env{theme_, text_, logical_size_, scale_factor_, now(), desktop_};
  try {
    frame_sync(widget_, env, document_);
    auto laid = frame_layout(widget_, env);
    if (!laid.ok()) {
      base::log::error("vesk_ui", "layout failed: {}", laid.error());
    } else {
      desktop_.begin_frame();
      frame_draw(widget_, env, canvas_.surface, false);
      frame_draw(widget_, env, canvas_.surface, true);
      desktop_.end_frame();
      follow_desktop_requests();
      last_tree_ = frame_accessibility(widget_);
      if (atspi_) atspi_->publish(last_tree_, desktop_.window_origin());
    }
  } catch (const std::exception& ex) {
    base::log::error("vesk_ui", "a frame failed: {}", ex.what());
  }
  canvas_.present();
  ++frames_drawn_;
  // For checking a window without a screen (Xvfb).
  if (dump_path_ && *dump_path_) cairo_surface_write_to_png(canvas_.surface, dump_path_);
  base::log::debug("vesk_ui", "frame {} drawn at {}x{} px", frames_drawn_, device_w_, device_h_);
}

void WindowLoop::wait_and_dispatch(bool animating) {
  SDL_Event ev;
  bool got = false;
  if (animating) {
    const double left = kFrameMs - Millis(now() - last_frame_).count();
    got = SDL_WaitEventTimeout(&ev, std::max(1, static_cast<int>(left))) != 0;
  } else {
    got = SDL_WaitEvent(&ev) != 0;  // sleeps: nothing to animate
  }
  if (!got) return;
  translate(ev);
  while (running_ && SDL_PollEvent(&ev)) translate(ev);
  deliver_floating_messages();
  serve_automation();
}

void WindowLoop::translate(const SDL_Event& ev) {
  if (desktop_.handle_sdl_event(ev)) {
    dirty_ = true;  // the surface moved or wants repainting
    // A click on a surface (its buttons) is the widget's, like one in the window.
    for (const auto& e : desktop_.take_pointer_events()) deliver(e);
    return;
  }
  // Window coordinates to device pixels, then divided by the whole scale:
  // widgets get logical pixels, converted here and nowhere else.
  const SdlInput in = translate_sdl_event(ev, main_id_, point_to_px_ / scale_factor_);
  if (in.quit) running_ = false;
  if (in.redraw) dirty_ = true;
  if (in.event) deliver(*in.event);
}

void WindowLoop::deliver(const Event& e) {
  try {
    widget_.handle_event(e);
  } catch (const std::exception& ex) {
    base::log::error("vesk_ui", "an event handler failed: {}", ex.what());
  }
  after_widget_call();
}

// A title that follows the widget's state (its unread count), and the
// window brought forward when the widget asks.
void WindowLoop::follow_desktop_requests() {
  try {
    if (auto title = widget_.window_title(); title && *title != title_) {
      title_ = std::move(*title);
      SDL_SetWindowTitle(canvas_.window, title_.c_str());
    }
    if (widget_.take_raise_request()) raise();
  } catch (const std::exception& ex) {
    base::log::error("vesk_ui", "a window request failed: {}", ex.what());
  }
}

void WindowLoop::raise() {
  if (SDL_GetWindowFlags(canvas_.window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(canvas_.window);
  SDL_ShowWindow(canvas_.window);
  SDL_RaiseWindow(canvas_.window);
  dirty_ = true;
}

// What the widget asked of its floating surfaces goes to the desktop host,
// whose answers come back as events; text it hands over goes to the
// clipboard; and the window draws again.
void WindowLoop::after_widget_call() {
  try {
    for (const auto& m : widget_.take_floating_requests()) desktop_.request(m);
  } catch (const std::exception& ex) {
    base::log::error("vesk_ui", "a floating-surface request failed: {}", ex.what());
  }
  try {
    if (auto t = widget_.take_pending_text()) clipboard::set_text(*t);
  } catch (const std::exception& ex) {
    base::log::error("vesk_ui", "handing over text failed: {}", ex.what());
  }
  follow_desktop_requests();
  dirty_ = true;
}

void WindowLoop::deliver_floating_messages() {
  // Answers may cause requests which cause answers; a widget that keeps
  // asking must not hold the loop.
  for (int round = 0; round < 8; ++round) {
    auto messages = desktop_.take_messages();
    if (messages.empty()) break;
    for (auto& m : messages) deliver(FloatingSurfaceEvent{std::move(m)});
  }
}

void WindowLoop::serve_automation() {
  if (automation_ && automation_->serve(widget_, last_tree_)) after_widget_call();
  if (!atspi_) return;
  for (const auto& r : atspi_->take_requests()) {
    try {
      widget_.perform_semantic_action(r.name, r.action);
    } catch (const std::exception& ex) {
      base::log::error("vesk_ui", "the control {} failed: {}", r.name, ex.what());
    }
    after_widget_call();
  }
}

}  // namespace vesk_ui::detail
