#pragma once
// Capture and encoding that keep real time on their own: a GStreamer pipeline
// delivers RGBA frames of a fixed size, a leaky one-frame queue in front of
// the sink drops what the encoder cannot take, and each frame is encoded on
// the sink's streaming thread. Encoded payloads go straight to the caller's
// sink from there, so neither an idle nor a slow UI thread holds media back;
// the UI thread only starts and stops the capture.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vesk_callstream/frame_error.hpp"

namespace vesk_callstream::capture {

enum class Coding : std::uint8_t {
  CameraH264,    // one H.264 access unit a frame (H264Encoder)
  ScreenStream,  // stream chunks (VideoStreamSender), several a frame
};

struct CaptureOutput {
  // Each payload in order, on the streaming thread. Must not block.
  std::function<void(std::vector<std::uint8_t> payload)> payload;
  // An encoder or sender error; the capture keeps running (the caller decides).
  std::function<void(const FrameError& error)> error;
};

// The launch description for a source (e.g. "autovideosrc", "pipewiresrc
// path=42", or a test source) delivering width × height RGBA frames.
std::string capture_description(const std::string& source, std::uint32_t width,
                                std::uint32_t height);

class EncodedCapture {
 public:
  // Builds the encoder and starts the pipeline; an error leaves nothing.
  static base::Result<std::unique_ptr<EncodedCapture>> start(const std::string& source,
                                                             std::uint32_t width,
                                                             std::uint32_t height,
                                                             std::uint32_t fps, Coding coding,
                                                             CaptureOutput output);
  // Stops the pipeline and joins its streaming threads.
  ~EncodedCapture();
  EncodedCapture(const EncodedCapture&) = delete;
  EncodedCapture& operator=(const EncodedCapture&) = delete;

  // Pictures encoded and handed over so far (read from any thread).
  std::uint64_t frames() const;

 private:
  struct State;
  explicit EncodedCapture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesk_callstream::capture
