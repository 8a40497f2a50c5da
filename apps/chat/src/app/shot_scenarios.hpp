#pragma once
// The screenshot scenarios: each adjusts the view state of a fresh
// screenshot object so that one feature is visible. They use only state the
// live program also has. A name that is not a scenario changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/clock.hpp"

namespace chat {

class ChatApp;

// The scenario names, in the order handed to the framework.
const std::vector<std::string>& shot_scenario_names();

// Before the first sync.
void apply_scenario_setup(ChatApp& app, std::string_view name);
// After the layout pass, before drawing; `now` is the frame's instant.
void apply_scenario_after_layout(ChatApp& app, std::string_view name, vesk_ui::Instant now);

// The milliseconds of a "floating-call-collapse-N" name: N as an unsigned
// 16-bit decimal number, a leading "+" allowed; nothing for any other name.
std::optional<std::uint16_t> collapse_milliseconds(std::string_view name);

}  // namespace chat
