/*
 * Adapts the desktop portal's capture request to ScreenRequest. poll_screen_request then turns a
 * request that closed unanswered into an error, so a caller polls one function until it gets
 * either a stream node or an error.
 */
#include "media/screen_request.hpp"

#include "vesk_ui/capture.hpp"

namespace chat::media {
namespace {

class PortalRequest final : public ScreenRequest {
 public:
  explicit PortalRequest(vesk_ui::capture::ScreenCapture capture) : capture_(std::move(capture)) {}
  std::optional<base::Result<std::uint32_t>> try_take() override { return capture_.try_take(); }
  bool closed() const override { return capture_.closed(); }

 private:
  vesk_ui::capture::ScreenCapture capture_;
};

}  // namespace

std::unique_ptr<ScreenRequest> request_portal_screen() {
  vesk_ui::capture::CaptureOptions options;
  options.monitors = true;
  options.windows = true;
  options.cursor = true;
  return std::make_unique<PortalRequest>(vesk_ui::capture::request_screen_capture(options));
}

std::optional<base::Result<std::uint32_t>> poll_screen_request(ScreenRequest& request) {
  // The answer is checked before closure, so a request that answered and then closed still hands
  // over its answer on this poll.
  if (auto answer = request.try_take()) return answer;
  if (request.closed()) return base::Result<std::uint32_t>(base::make_error(kCaptureClosedError));
  return std::nullopt;
}

}  // namespace chat::media
