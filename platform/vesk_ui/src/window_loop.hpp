#pragma once
// WindowLoop: the frame loop of an open window. It draws a frame when
// something changed or the widget animates, and otherwise sleeps in
// SDL_WaitEvent, so an idle window costs no CPU. Between frames it hands the
// widget its input (already in logical pixels), the desktop's answers about
// floating surfaces and the automation and screen-reader requests.

#include <SDL.h>
#include <cairo.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "vesk_ui/accessibility.hpp"
#include "vesk_ui/clock.hpp"
#include "vesk_ui/event.hpp"
#include "vesk_ui/floating_window.hpp"
#include "vesk_ui/geometry.hpp"
#include "vesk_ui/theme.hpp"

namespace crdt {
class Document;
}

namespace vesk_ui {
class TextRenderer;
class Widget;
}  // namespace vesk_ui

namespace vesk_ui::detail {

class AtspiBridge;
class AutomationBridge;
class ReplicationHook;

// The SDL window with the Cairo image it is painted from.
struct SdlCanvas {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  cairo_surface_t* surface = nullptr;
  int tex_w = 0;
  int tex_h = 0;

  SdlCanvas() = default;
  SdlCanvas(const SdlCanvas&) = delete;
  SdlCanvas& operator=(const SdlCanvas&) = delete;
  ~SdlCanvas();
  // A texture and image of w x h device pixels; false when SDL or Cairo fail.
  bool ensure_target(int w, int h);
  void present();
};

class WindowLoop {
 public:
  // Everything is borrowed and must outlive the loop; `document` (null when
  // none was opened) also outlives the widget. `user_scale` is the scale the
  // user asked for on top of what SDL itself scales.
  WindowLoop(std::string_view program, SdlCanvas& canvas, Widget& widget, crdt::Document* document,
             const Theme& theme, TextRenderer& text, double user_scale);
  ~WindowLoop();
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;

  // Runs until the window is closed.
  void run();

 private:
  // Frame
  void update_metrics();
  void draw_frame();
  bool wants_frame();
  // Input and requests between frames
  void wait_and_dispatch(bool animating);
  void translate(const SDL_Event& ev);
  void deliver(const Event& e);
  void deliver_floating_messages();
  void serve_automation();
  void after_widget_call();
  void follow_desktop_requests();
  // Brings the window to the front (restored when minimised).
  void raise();

  SdlCanvas& canvas_;
  Widget& widget_;
  crdt::Document* document_;
  const Theme& theme_;
  TextRenderer& text_;
  floating_surface::DesktopHost desktop_;
  Uint32 main_id_ = 0;
  Uint32 wake_event_ = 0;
  std::unique_ptr<AutomationBridge> automation_;
  std::unique_ptr<ReplicationHook> replication_;
  std::unique_ptr<AtspiBridge> atspi_;
  accessibility::Tree last_tree_;
  std::string title_;  // as last set from the widget
  // Set from any thread by the waker handed to the widget.
  std::shared_ptr<std::atomic<bool>> widget_woke_ = std::make_shared<std::atomic<bool>>(false);
  const char* dump_path_ = nullptr;  // VESK_UI_FRAME_DUMP: every frame as PNG

  double user_scale_ = 1;
  double point_to_px_ = 1;   // device pixels per window coordinate
  double scale_factor_ = 1;  // device pixels per logical pixel
  Size logical_size_;
  int device_w_ = 0;
  int device_h_ = 0;
  int frames_drawn_ = 0;
  bool dirty_ = true;
  bool running_ = true;
  bool capturing_ = false;
  Instant last_frame_{};
};

}  // namespace vesk_ui::detail
