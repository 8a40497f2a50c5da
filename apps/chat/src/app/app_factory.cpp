#include "app/app_factory.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

#include "app/config.hpp"
#include "app/shot_scenarios.hpp"
#include "crdt/document.hpp"
#include "media/screen_request.hpp"
#include "model/clock.hpp"
#include "vesk_ui/shot.hpp"

namespace chat {
namespace {

// Screenshots ask no desktop portal: the share control's request is answered
// at once with a screen that is never captured, since their calls carry no
// media.
class AnsweredScreenRequest final : public media::ScreenRequest {
 public:
  std::optional<base::Result<std::uint32_t>> try_take() override {
    return std::exchange(answer_, std::nullopt);
  }
  bool closed() const override { return false; }

 private:
  std::optional<base::Result<std::uint32_t>> answer_ = std::uint32_t{0};
};

}  // namespace

std::unique_ptr<ChatApp> make_live_app(const Environment& env) {
  ChatAppOptions options;
  options.me = load_local_identity(env);
  options.live = true;
  options.networking_allowed = networking_allowed(env);
  options.attachment_dir = attachment_directory(env);
  options.seed = SeedKind::Home;
  options.desktop_notifications = true;
  return std::make_unique<ChatApp>(std::move(options));
}

std::unique_ptr<ChatApp> make_shot_app(std::string_view scenario) {
  ChatAppOptions options;
  options.me = demo_identity();
  options.live = false;
  options.networking_allowed = false;
  options.attachment_dir = attachment_directory(Environment::process());
  options.seed = scenario == "starter" ? SeedKind::Home : SeedKind::Demo;
  // Screenshots read one fixed clock so that they stay reproducible.
  options.now_secs = [] { return kFallbackNowSecs; };
  // Calls are joined and drawn without a camera, a microphone or peers.
  options.call_media.carries_media = false;
  options.call_media.screen_requester = [] { return std::make_unique<AnsweredScreenRequest>(); };
  auto app = std::make_unique<ChatApp>(std::move(options));
  apply_scenario_setup(*app, scenario);
  return app;
}

base::Result<vesk_ui::ShotFrame> render_shot_frame(std::string_view scenario, vesk_ui::Size size,
                                                   double scale) {
  // The app keeps the document it is handed, so the document outlives it.
  crdt::Document document;
  auto app = make_shot_app(scenario);
  auto frame = vesk_ui::ShotFrame::create(vesk_ui::launch::shot_theme(), size, scale);
  if (!frame.ok()) return base::make_error(frame.error());
  frame->sync(*app, &document);
  // A screenshot is one frame: what the window reads over its first frames
  // (the message index, and with it the unread badges) is read before it.
  if (auto* workspace = app->workspace_doc()) {
    while (workspace->fill_index(std::numeric_limits<std::size_t>::max())) {
    }
    frame->sync(*app, &document);
  }
  VESK_TRY_STATUS(frame->layout(*app));
  // A first pass asks the image store for every picture the frame shows and
  // places the views (the call card among them); pictures decode on the
  // store's workers and the screenshot waits for them.
  frame->draw(*app);
  app->images().block_until_idle(std::chrono::seconds(10));
  apply_scenario_after_layout(*app, scenario, frame->instant());
  frame->draw(*app);
  frame->draw_floating_surfaces(*app);
  return std::move(frame).value();
}

base::Status render_shot(const vesk_ui::launch::ShotRequest& request) {
  if (!request.output) return base::make_error("missing screenshot output");
  auto frame = VESK_TRY(render_shot_frame(
      request.name, request.size.value_or(vesk_ui::Size{1280, 800}), request.scale));
  VESK_TRY_STATUS(frame.write_png(*request.output));
  std::printf("chat: wrote shot to %s\n", request.output->c_str());
  std::fflush(stdout);
  return {};
}

}  // namespace chat
