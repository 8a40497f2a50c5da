#pragma once
// Microphone capture as Opus packets. Packets are handed to the sink on
// GStreamer's streaming thread the moment they are encoded, so audio keeps
// real time whatever the UI thread is doing; the UI thread only opens and
// closes the capture as the call's flags change.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vesk_callstream/gst.hpp"

namespace chat::audio {

// Called on a streaming thread for every encoded packet, in order. Must not
// block: hand the packet to a bounded queue and return.
using PacketSink = std::function<void(std::vector<std::uint8_t> opus)>;

class Microphone {
 public:
  // `source` is the description's first element: the device, or a test source.
  explicit Microphone(PacketSink sink, std::string source = "autoaudiosrc");
  ~Microphone();
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  // Opens or closes the capture to match `wanted` (in a call, neither muted
  // nor deafened, permission granted). A failed open leaves it closed with
  // the reason returned; the caller tries again later.
  base::Status update(bool wanted);
  bool is_open() const { return pipeline_.has_value(); }
  // Pipelines opened so far: a new one, with a new encoder, after each reopen.
  std::uint64_t opened() const { return opened_; }

 private:
  void close();

  std::shared_ptr<PacketSink> sink_;
  std::string source_;
  std::optional<vesk_callstream::gst::Pipeline> pipeline_;
  std::uint64_t opened_ = 0;
};

}  // namespace chat::audio
