#pragma once
// Building the application: the live object for the window, and the same
// object in screenshot mode for one named scenario rendered to PNG.

#include <memory>
#include <string_view>

#include "app/chat_app.hpp"
#include "app/environment.hpp"
#include "base/result.hpp"
#include "vesk_ui/launch.hpp"
#include "vesk_ui/shot.hpp"

namespace chat {

// The live object: the local identity, the networking flag and an empty
// navigation, so that the first refresh picks what to show.
std::unique_ptr<ChatApp> make_live_app(const Environment& env);

// The screenshot object for a scenario: the demonstration seed (the home
// seed for "starter"), its identity and selection, and the scenario's set-up.
std::unique_ptr<ChatApp> make_shot_app(std::string_view scenario);

// Renders one scenario into a frame: build, set up, sync, layout, draw.
base::Result<vesk_ui::ShotFrame> render_shot_frame(std::string_view scenario, vesk_ui::Size size,
                                                   double scale);

// Renders one scenario and writes the PNG the request names.
base::Status render_shot(const vesk_ui::launch::ShotRequest& request);

}  // namespace chat
