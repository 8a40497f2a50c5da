/*
 * Opens and closes the capture pipeline on request and delivers each encoded packet to the shared
 * sink.
 */
#include "audio/microphone.hpp"

#include "audio/audio_pipelines.hpp"

namespace chat::audio {

namespace gst = vesk_callstream::gst;

Microphone::Microphone(PacketSink sink, std::string source)
    : sink_(std::make_shared<PacketSink>(std::move(sink))), source_(std::move(source)) {}

Microphone::~Microphone() {
  close();
}

void Microphone::close() {
  pipeline_.reset();
}  // joins the streaming thread

base::Status Microphone::update(bool wanted) {
  if (!wanted) {
    close();
    return {};
  }
  // An open capture is kept as is, so repeated wanted updates cost nothing.
  if (pipeline_) return {};
  auto pipeline = VESK_TRY(gst::Pipeline::parse(capture_description(source_)));
  auto sink = VESK_TRY(gst::AppSink::find(pipeline, "sink"));
  sink.on_sample([target = sink_](std::span<const std::uint8_t> bytes, GstClockTime) {
    // Empty samples are skipped; each packet is copied into its own vector for the sink.
    if (!bytes.empty()) (*target)(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  });
  VESK_TRY_STATUS(pipeline.play());
  // Stored only after play succeeds. Every earlier failure returns with pipeline_ still empty, so
  // the next update tries again.
  pipeline_.emplace(std::move(pipeline));
  ++opened_;
  return {};
}

}  // namespace chat::audio
