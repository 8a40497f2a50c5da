#pragma once
// The screenshot scenarios: each adjusts the view state of a fresh
// screenshot object so that one feature is visible. They use only state the
// live program also has. A name that is not a scenario changes nothing.

#include <string>
#include <string_view>
#include <vector>

namespace chat {

class ChatApp;

// The scenario names, in the order handed to the framework.
const std::vector<std::string>& shot_scenario_names();

// Before the first sync.
void apply_scenario_setup(ChatApp& app, std::string_view name);
// After the layout pass, before drawing.
void apply_scenario_after_layout(ChatApp& app, std::string_view name);

}  // namespace chat
