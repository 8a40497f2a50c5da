// Entry: installs the shared blob store, then hands the launch description
// to the UI framework, which owns the process from then on.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "actions/dispatch.hpp"
#include "app/app_factory.hpp"
#include "app/config.hpp"
#include "app/local_identity.hpp"
#include "app/shot_scenarios.hpp"
#include "app/single_instance.hpp"
#include "strata/blobstore.hpp"
#include "vesk_ui/app.hpp"
#include "vesk_ui/launch.hpp"
#include "vesk_ui/persist.hpp"

namespace {

// Serves both as the launch description's app id and as the fallback program name for the
// single-instance hand-over.
constexpr const char* kAppId = "dev.vesk.app";

}  // namespace

int main(int argc, char** argv) {
  // A second start of the window brings the first one forward and ends here.
  {
    // When argv[0] is absent or empty, for example with argc 0, the app id becomes the program
    // name.
    const std::string program = argc > 0 && argv[0] && *argv[0]
                                    ? std::filesystem::path(argv[0]).filename().string()
                                    : std::string(kAppId);
    // With argc 0 the range starts and ends at argv, so args is empty; otherwise argv[0] is
    // skipped.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // A returned code means the request went to an already running instance. It becomes the exit
    // status, and neither the store nor the window is set up.
    if (auto code = chat::hand_over_to_running_instance(program, args, chat::Environment::process(),
                                                        std::cout, std::cerr))
      return *code;
  }
  // The blob store is installed process-wide before the UI starts, so code run from the hooks
  // finds it already set.
  auto store = std::make_shared<strata::FsBlobStore>(strata::FsBlobStore::default_root(), 33554432,
                                                     268435456, 8192, 16384);
  strata::blobstore::set_store(store);

  vesk_ui::launch::LaunchDescription desc;
  desc.app_id = kAppId;
  desc.shot_names = chat::shot_scenario_names();
  // Each hook reads Environment::process() when the framework calls it, not when the description
  // is built.
  desc.hooks.app_factory = []() -> std::unique_ptr<vesk_ui::Widget> {
    return chat::make_live_app(chat::Environment::process());
  };
  desc.hooks.shot_renderer = [](const vesk_ui::launch::ShotRequest& request) {
    return chat::render_shot(request);
  };
  desc.hooks.register_actions = [](vesk_ui::App& app) {
    // Actions are registered only when the app has a registry; the result of registration is
    // discarded.
    if (app.has_action_registry()) (void)chat::register_chat_actions(app.action_registry_mut());
  };
  desc.hooks.default_window_size = [] { return vesk_ui::Size{1280, 800}; };
  desc.hooks.protocol_version = [] { return 1; };
  desc.hooks.window_title = [] { return std::string(chat::kWindowTitle); };
  // A workspace document path from the environment is opened with open_migrating; without one, the
  // default open runs with the same options.
  desc.hooks.open_document = [](std::string_view app_id,
                                const vesk_ui::persist::OpenOptions& options) {
    const auto path = chat::workspace_document_path(chat::Environment::process());
    if (path) return vesk_ui::persist::open_migrating(app_id, options, *path);
    return vesk_ui::persist::open(app_id, options);
  };
  desc.fullscreen = false;
  desc.borderless = false;
  desc.resizable = true;
  desc.high_dpi = true;
  vesk_ui::launch::run_or_exit(std::move(desc), argc, argv);
}
