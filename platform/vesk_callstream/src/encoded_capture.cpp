/*
 * Runs a GStreamer capture pipeline whose application sink hands scaled RGBA frames to
 * State::on_frame, which turns each frame into payloads for the caller. In camera mode each frame
 * becomes one H.264 access unit; in screen mode a VideoStreamSender turns it into a run of stream
 * chunks. start builds the encoder or sender first, then parses the pipeline, attaches the sink
 * callback through a raw pointer to State, and plays it. The destructor stops the pipeline before
 * State is freed.
 */
#include "vesk_callstream/encoded_capture.hpp"

#include <atomic>
#include <chrono>
#include <optional>

#include "vesk_callstream/encoder.hpp"
#include "vesk_callstream/gst.hpp"
#include "vesk_callstream/stream_sender.hpp"

namespace vesk_callstream::capture {

// start engages exactly one of camera and screen, and on_frame picks the mode by which one holds a
// value.
struct EncodedCapture::State {
  CaptureOutput output;
  std::optional<encoder::H264Encoder> camera;
  std::optional<session::VideoStreamSender> screen;
  // Atomic because on_frame increments it on the streaming thread while frames() may read it from
  // another thread.
  std::atomic<std::uint64_t> frames{0};
  // Declared last: it stops (and joins the streaming thread that uses the
  // members above) before they go.
  std::optional<gst::Pipeline> pipeline;

  // Runs on the GStreamer streaming thread. Errors go to output.error only if one was set; payload
  // is known to be set because start refuses output without it.
  void on_frame(std::span<const std::uint8_t> rgba) {
    if (camera) {
      auto out = camera->encode(rgba);
      if (auto* error = std::get_if<FrameError>(&out)) {
        if (output.error) output.error(*error);
        return;
      }
      // Safe once the error case has returned: the variant then holds the optional unit, which is
      // empty when the encoder produced nothing.
      auto& unit = std::get<std::optional<encoder::AccessUnit>>(out);
      if (!unit) return;
      output.payload(std::move(unit->bytes));
    } else if (screen) {
      auto result = screen->offer_frame(rgba, std::chrono::steady_clock::now());
      if (auto* error = std::get_if<FrameError>(&result)) {
        if (output.error) output.error(*error);
        return;
      }
      auto* chunk = std::get_if<session::SendChunk>(&result);
      if (!chunk) return;  // faster than the frame rate, or nothing encoded
      output.payload(std::move(chunk->bytes));
      while (auto more = screen->next_chunk()) output.payload(std::move(*more));
    }
    // Counts only frames that produced at least one payload; errors and empty results return
    // earlier.
    ++frames;
  }
};

// Example: width 640 and height 480 give "video/x-raw,format=RGBA,width=640,height=480". The leaky
// queue holds one buffer and drops older ones, and the appsink keeps at most two with drop=true
// and sync=false. A slow encoder therefore loses frames instead of building latency.
std::string capture_description(const std::string& source, std::uint32_t width,
                                std::uint32_t height) {
  return source +
         " ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) +
         " ! queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0"
         " ! appsink name=sink sync=false max-buffers=2 drop=true";
}

base::Result<std::unique_ptr<EncodedCapture>> EncodedCapture::start(
    const std::string& source, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    Coding coding, CaptureOutput output) {
  if (!output.payload) return base::make_error("a capture needs somewhere to send its payloads");
  auto state = std::make_unique<State>();
  state->output = std::move(output);
  if (coding == Coding::CameraH264) {
    auto made = encoder::H264Encoder::create(width, height, fps);
    if (auto* error = std::get_if<FrameError>(&made))
      return base::make_error(error->display_text());
    state->camera.emplace(std::move(std::get<encoder::H264Encoder>(made)));
  } else {
    auto made = session::VideoStreamSender::create(width, height, fps);
    if (auto* error = std::get_if<FrameError>(&made))
      return base::make_error(error->display_text());
    state->screen.emplace(std::move(std::get<session::VideoStreamSender>(made)));
  }
  // On failure VESK_TRY returns early, and the encoder or sender in state is destroyed with it.
  auto pipeline = VESK_TRY(gst::Pipeline::parse(capture_description(source, width, height)));
  auto sink = VESK_TRY(gst::AppSink::find(pipeline, "sink"));
  // The raw pointer stays valid because State outlives the pipeline, which is the only thing that
  // calls the callback.
  State* raw = state.get();
  sink.on_sample([raw](std::span<const std::uint8_t> rgba, GstClockTime) { raw->on_frame(rgba); });
  VESK_TRY_STATUS(pipeline.play());
  // Stored only after play succeeds. A failed play leaves the local pipeline to be destroyed here,
  // which stops it.
  state->pipeline.emplace(std::move(pipeline));
  return std::unique_ptr<EncodedCapture>(new EncodedCapture(std::move(state)));
}

EncodedCapture::EncodedCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
EncodedCapture::~EncodedCapture() {
  // Stops the streaming thread first, so no callback can reach State while its members are being
  // destroyed.
  state_->pipeline.reset();
}

std::uint64_t EncodedCapture::frames() const {
  return state_->frames.load();
}

}  // namespace vesk_callstream::capture
