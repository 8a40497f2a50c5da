#pragma once
// A request for a screen to share, answered once with a PipeWire stream node
// or an error. The desktop portal answers it for real; tests answer it
// themselves. Holding the request holds the portal's capture session.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.hpp"

namespace chat::media {

inline constexpr char kCaptureClosedError[] = "the screen-capture request closed without an answer";

class ScreenRequest {
 public:
  virtual ~ScreenRequest() = default;
  // The answer once it has come (handed over once), else nothing.
  virtual std::optional<base::Result<std::uint32_t>> try_take() = 0;
  // The request ended without an answer.
  virtual bool closed() const = 0;
};

using ScreenRequester = std::function<std::unique_ptr<ScreenRequest>()>;

// Asks the desktop's screen-cast portal (screens, windows and the pointer).
std::unique_ptr<ScreenRequest> request_portal_screen();

// The answer a poll finds: nothing yet, or the node or an error (a request
// that closed without answering answers kCaptureClosedError).
std::optional<base::Result<std::uint32_t>> poll_screen_request(ScreenRequest& request);

}  // namespace chat::media
