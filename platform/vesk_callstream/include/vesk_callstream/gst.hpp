#pragma once
// The small GStreamer layer that capture and playback share: initialise once,
// parse a launch description, reach its application sink or source, pull the
// newest sample without waiting or take every sample on the streaming thread,
// push buffers, and tear down (dropping a Pipeline stops it and joins its
// streaming threads).

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk_callstream::gst {

// Initialises GStreamer the first time; later calls answer the same outcome.
base::Status init();

class Pipeline {
 public:
  // The description must yield a pipeline (a bare element is wrapped in one).
  static base::Result<Pipeline> parse(const std::string& description);
  Pipeline(Pipeline&& other) noexcept;
  Pipeline& operator=(Pipeline&& other) noexcept;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline();

  base::Status play();
  // To the null state; the pipeline can be played again.
  void stop();
  // A named element of the pipeline, borrowed; null when there is none.
  GstElement* element(const char* name) const;
  GstElement* raw() const { return pipeline_; }
  // Where the pipeline's clock stands relative to its start, if it runs.
  std::optional<GstClockTime> running_time() const;
  // Parses a partial description into a bin whose one unlinked source pad is
  // exposed, adds it to this pipeline and links it to a new request pad of
  // `target` (a mixer). The bin follows the pipeline's state. Borrowed.
  base::Result<GstElement*> add_branch(const std::string& description, GstElement* target);
  // The first error message on the bus, if any has been posted.
  std::optional<std::string> take_error();

 private:
  explicit Pipeline(GstElement* pipeline) : pipeline_(pipeline) {}
  GstElement* pipeline_ = nullptr;
};

using SampleCallback = std::function<void(std::span<const std::uint8_t> bytes, GstClockTime pts)>;

class AppSink {
 public:
  // The element `name` of the pipeline, which must be an appsink.
  static base::Result<AppSink> find(const Pipeline& pipeline, const char* name);
  static base::Result<AppSink> wrap(GstElement* element);
  AppSink(AppSink&& other) noexcept;
  AppSink& operator=(AppSink&& other) noexcept;
  AppSink(const AppSink&) = delete;
  AppSink& operator=(const AppSink&) = delete;
  ~AppSink();

  // Every sample waiting now, in order, without blocking. Buffers that cannot
  // be mapped are skipped.
  std::vector<std::vector<std::uint8_t>> pull_all();
  // Only the newest of the waiting samples; the others are discarded.
  std::optional<std::vector<std::uint8_t>> pull_newest();
  // Hands each sample to `callback` on the streaming thread, as it arrives,
  // instead of keeping it for pulling. The callback must stay valid until the
  // pipeline is stopped.
  void on_sample(SampleCallback callback);

 private:
  explicit AppSink(GstElement* sink) : sink_(sink) {}
  GstElement* sink_ = nullptr;
};

class AppSrc {
 public:
  static base::Result<AppSrc> find(const Pipeline& pipeline, const char* name);
  static base::Result<AppSrc> wrap(GstElement* element);
  AppSrc(AppSrc&& other) noexcept;
  AppSrc& operator=(AppSrc&& other) noexcept;
  AppSrc(const AppSrc&) = delete;
  AppSrc& operator=(const AppSrc&) = delete;
  ~AppSrc();

  // Caps in GStreamer's text form; the source's format becomes time.
  base::Status set_caps(const std::string& caps);
  // Safe from any thread; copies the bytes. Refused after end of stream or
  // while the pipeline is not running.
  base::Status push(std::span<const std::uint8_t> bytes, GstClockTime pts, GstClockTime duration);
  void end_of_stream();
  GstElement* raw() const { return src_; }

 private:
  explicit AppSrc(GstElement* src) : src_(src) {}
  GstElement* src_ = nullptr;
};

}  // namespace vesk_callstream::gst
