#pragma once
// The replies of a thread root, as its summary under the root shows them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chat::views {

struct ThreadSummary {
  std::size_t count = 0;
  std::vector<std::string> repliers;  // up to three distinct authors, first replies first
  std::int64_t last_ts = 0;           // the newest reply's time
};

}  // namespace chat::views
