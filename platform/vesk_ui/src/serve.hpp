#pragma once

#include <ostream>
#include <string_view>

#include "vesk_ui/launch.hpp"

namespace vesk_ui::detail {

// The program without a window: opens the document, replicates it and
// answers automation until SIGTERM or SIGINT, then flushes and answers 0.
int run_serve(const launch::LaunchDescription& desc, std::string_view program, std::ostream& err);

}  // namespace vesk_ui::detail
