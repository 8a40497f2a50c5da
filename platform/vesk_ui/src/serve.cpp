// --serve: an always-on member of the document without a window. The loop is
// the window's without pixels: the widget still syncs and lays out, so that
// automation sees and acts on the same state, but nothing is drawn, and the
// thread sleeps until a peer, a client or a signal wakes it.

#include "serve.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "automation_bridge.hpp"
#include "base/log.hpp"
#include "frame.hpp"
#include "replication_hook.hpp"
#include "vesk_ui/app.hpp"
#include "vesk_ui/floating_window.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"

#if VESK_UI_HAS_CRDT
#include "crdt/document.hpp"
#endif

namespace vesk_ui::detail {

namespace {

constexpr std::chrono::milliseconds kServeFrameInterval{50};

// Wakes the loop from any thread.
class Waker {
 public:
  void wake() {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }
  void wait_for(std::chrono::milliseconds most) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, most, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = true;
};

}  // namespace

int run_serve(const launch::LaunchDescription& desc, std::string_view program, std::ostream& err) {
  // Signals are taken by one thread with sigwait; every thread started from
  // here on inherits the mask, so none of them is interrupted by them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (!desc.hooks.open_document) {
    err << program << ": this program has no document to serve\n";
    return 1;
  }
  App app(desc);
  if (desc.hooks.register_actions && app.has_action_registry()) desc.hooks.register_actions(app);
  auto opened = desc.hooks.open_document(desc.app_id, persist::OpenOptions{});
  if (!opened.ok()) {
    err << program << ": cannot open the document: " << opened.error() << "\n";
    return 1;
  }
  persist::DocumentPtr document = std::move(opened).value();
  std::unique_ptr<Widget> widget = desc.hooks.app_factory ? desc.hooks.app_factory() : nullptr;
  if (!widget) {
    err << program << ": this program has no application to serve\n";
    return 1;
  }

  Waker waker;
  std::atomic<bool> stopping{false};
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    stopping = true;
    waker.wake();
  });

  Theme theme = Theme::dark();
  theme.reduced_motion = true;
  TextRenderer text(desc.extra_fonts);
  floating_surface::DesktopHost desktop(nullptr);
  Size logical{1280, 800};
  if (desc.hooks.default_window_size) logical = desc.hooks.default_window_size();

  const auto wake = [&waker] { waker.wake(); };
  auto automation = AutomationBridge::open(program, wake);
  widget->attach_waker(wake);
  auto replication = ReplicationHook::start(document.get(), wake);
  base::log::info("vesk_ui", "{} serves its document until stopped", program);

  accessibility::Tree tree;
  bool dirty = true;
  while (!stopping) {
    // A widget that asks for frames (a call in progress dials its peers and
    // takes in their media once a frame) gets them at a modest rate: nobody
    // looks, but its state must move on.
    if (widget->needs_animation_frame()) {
      waker.wait_for(kServeFrameInterval);
      dirty = true;
    } else {
      waker.wait();
    }
    if (stopping) break;
    // Each turn applies one slice of replication; a turn that left more
    // comes round again at once.
    for (int turn = 0; turn < 1000 && !stopping; ++turn) {
      const bool more = replication && replication->pump();
      if (more) dirty = true;
      if (dirty) {
        FrameEnv env{theme, text, logical, 1, now(), desktop};
        try {
          frame_sync(*widget, env, document.get());
          if (auto laid = frame_layout(*widget, env); !laid.ok())
            base::log::error("vesk_ui", "layout failed: {}", laid.error());
          tree = frame_accessibility(*widget);
        } catch (const std::exception& ex) {
          base::log::error("vesk_ui", "a frame failed: {}", ex.what());
        }
        dirty = false;
        if (replication) replication->pump();  // hands on what the frame committed
      }
      if (automation && automation->serve(*widget, tree)) dirty = true;
      if (!more && !dirty && !(automation && automation->pending())) break;
    }
  }

  // The signal thread is waiting in sigwait until a signal comes; when the
  // loop ended otherwise, send it one so it can be joined.
  if (!stopping) pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  automation.reset();
  replication.reset();
  widget.reset();
#if VESK_UI_HAS_CRDT
  if (auto flushed = document->flush(); !flushed.ok()) {
    err << program << ": the document could not be written: " << flushed.error() << "\n";
    return 1;
  }
#endif
  base::log::info("vesk_ui", "{} stopped", program);
  return 0;
}

}  // namespace vesk_ui::detail
