/*
 * Provides small owning wrappers over GStreamer. init starts the library once per process.
 * Pipeline owns a top-level element and can parse, play, stop, add linked branches and read bus
 * errors. AppSink and AppSrc each take their own reference to an element found in a pipeline and
 * copy sample bytes out or push buffers in. Every wrapper is move-only: a move transfers the
 * pointer and nulls the source, and destruction drops one reference. Pipeline also sets its
 * element to NULL first so its streaming threads stop.
 */
#include "vesk_callstream/gst.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <mutex>

namespace vesk_callstream::gst {

namespace {

// Takes ownership of error and always frees it; the fallback text is used when there is no error
// or no message.
std::string take_gerror(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

template <typename T>
T* typed(GstElement* e, GType type) {
  // Returns null for a null element or one of another type, so callers need only one check.
  return e && G_TYPE_CHECK_INSTANCE_TYPE(e, type) ? reinterpret_cast<T*>(e) : nullptr;
}

// Copies the bytes so the result outlives the sample. It is empty when there is no sample or
// buffer, or when mapping fails.
std::optional<std::vector<std::uint8_t>> copy_sample(GstSample* sample) {
  std::optional<std::vector<std::uint8_t>> out;
  GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    out.emplace(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
  }
  return out;
}

}  // namespace

// The outcome is cached, failure text included. After a failed first try every later call returns
// the same error without retrying.
base::Status init() {
  static std::once_flag once;
  static bool ok = false;
  static std::string why;
  std::call_once(once, [] {
    GError* error = nullptr;
    ok = gst_init_check(nullptr, nullptr, &error);
    if (!ok) why = take_gerror(error, "GStreamer could not be initialised");
  });
  if (!ok) return base::make_error(why);
  return {};
}

base::Result<Pipeline> Pipeline::parse(const std::string& description) {
  VESK_TRY_STATUS(init());
  GError* error = nullptr;
  // A missing element or property fails outright instead of leaving a
  // pipeline with a hole in it.
  GstElement* element =
      gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  // gst_parse_launch_full can return an element and still set an error. Sinking the floating
  // reference and then unreffing it destroys that partial pipeline.
  if (!element || error) {
    if (element) gst_object_unref(gst_object_ref_sink(element));
    return base::make_error("cannot build the media pipeline: " +
                            take_gerror(error, "unknown error"));
  }
  // A description that names a single element yields that element rather than a pipeline, so it is
  // put into a new pipeline to get a bus, a clock and state handling.
  if (!GST_IS_PIPELINE(element)) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), element);
    element = pipeline;
  }
  // Both parse results and gst_pipeline_new start floating; sinking makes the Pipeline own a
  // normal reference.
  gst_object_ref_sink(element);
  return Pipeline(element);
}

Pipeline::Pipeline(Pipeline&& other) noexcept : pipeline_(other.pipeline_) {
  other.pipeline_ = nullptr;
}

Pipeline& Pipeline::operator=(Pipeline&& other) noexcept {
  if (this != &other) {
    // Calling the destructor releases the current pipeline and leaves pipeline_ null before the
    // other one's pointer is taken.
    this->~Pipeline();
    pipeline_ = other.pipeline_;
    other.pipeline_ = nullptr;
  }
  return *this;
}

Pipeline::~Pipeline() {
  if (!pipeline_) return;
  // Going to NULL first stops the streaming threads, so no callback runs once the last reference
  // is dropped.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
}

base::Status Pipeline::play() {
  // On failure the first error queued on the bus supplies the detail, and the pipeline is put back
  // to NULL before returning.
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    auto why = take_error();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    return base::make_error("the media pipeline could not start" + (why ? ": " + *why : ""));
  }
  return {};
}

void Pipeline::stop() {
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
}

// Returns a borrowed pointer, or null when no element has that name. It stays valid only while the
// element remains in the pipeline.
GstElement* Pipeline::element(const char* name) const {
  GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline_), name);
  if (e) gst_object_unref(e);  // the pipeline keeps it alive
  return e;
}

// Running time is clock time minus base time. It is empty before the pipeline has a clock, when
// the clock has no time, or when the clock is behind the base time.
std::optional<GstClockTime> Pipeline::running_time() const {
  GstClock* clock = gst_element_get_clock(pipeline_);
  if (!clock) return std::nullopt;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(pipeline_);
  if (now == GST_CLOCK_TIME_NONE || now < base) return std::nullopt;
  return now - base;
}

// Passing TRUE ghosts the bin's unlinked pads, so a branch with one free source pad exposes it as
// "src". That pad is linked to a new "sink_%u" request pad on target. The returned bin is borrowed
// and owned by the pipeline.
base::Result<GstElement*> Pipeline::add_branch(const std::string& description, GstElement* target) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description_full(description.c_str(), TRUE, nullptr,
                                                        GST_PARSE_FLAG_FATAL_ERRORS, &error);
  if (!bin || error) {
    if (bin) gst_object_unref(gst_object_ref_sink(bin));
    return base::make_error("cannot build a media branch: " + take_gerror(error, "unknown error"));
  }
  if (!gst_bin_add(GST_BIN(pipeline_), bin)) {
    // If the pipeline will not accept the bin, the bin is unreffed here to destroy it.
    gst_object_unref(bin);
    return base::make_error("cannot add a media branch");
  }
  GstPad* src = gst_element_get_static_pad(bin, "src");
  GstPad* sink = target ? gst_element_request_pad_simple(target, "sink_%u") : nullptr;
  const bool linked = src && sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  if (src) gst_object_unref(src);
  // On any failure the request pad is released and the bin is removed, which leaves the pipeline
  // as it was.
  if (!linked) {
    if (sink) {
      gst_element_release_request_pad(target, sink);
      gst_object_unref(sink);
    }
    gst_bin_remove(GST_BIN(pipeline_), bin);
    return base::make_error("cannot link a media branch");
  }
  gst_object_unref(sink);
  // Brings the new branch up to the pipeline's current state, so it also joins a pipeline that is
  // already playing.
  gst_element_sync_state_with_parent(bin);
  return bin;
}

// Pops only the first ERROR message on the bus and leaves other messages queued; it is empty when
// there is none.
std::optional<std::string> Pipeline::take_error() {
  GstBus* bus = gst_element_get_bus(pipeline_);
  if (!bus) return std::nullopt;
  std::optional<std::string> text;
  if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(msg, &error, nullptr);
    text = take_gerror(error, "unknown error");
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  return text;
}

// The looked-up pointer is borrowed, and wrap then takes the wrapper's own reference.
base::Result<AppSink> AppSink::find(const Pipeline& pipeline, const char* name) {
  GstElement* e = pipeline.element(name);
  if (!typed<GstAppSink>(e, GST_TYPE_APP_SINK))
    return base::make_error(std::string("the media pipeline has no application sink \"") + name +
                            "\"");
  return wrap(e);
}

base::Result<AppSink> AppSink::wrap(GstElement* e) {
  if (!typed<GstAppSink>(e, GST_TYPE_APP_SINK))
    return base::make_error("the element is not an application sink");
  // The wrapper keeps its own reference, so the element survives even if it leaves the pipeline.
  gst_object_ref(e);
  return AppSink(e);
}

AppSink::AppSink(AppSink&& other) noexcept : sink_(other.sink_) {
  other.sink_ = nullptr;
}
AppSink& AppSink::operator=(AppSink&& other) noexcept {
  if (this != &other) {
    this->~AppSink();
    sink_ = other.sink_;
    other.sink_ = nullptr;
  }
  return *this;
}
AppSink::~AppSink() {
  if (sink_) gst_object_unref(sink_);
  sink_ = nullptr;
}

// A timeout of 0 makes this non-blocking: it drains everything already queued, and any sample that
// cannot be mapped is skipped.
std::vector<std::vector<std::uint8_t>> AppSink::pull_all() {
  std::vector<std::vector<std::uint8_t>> out;
  auto* sink = reinterpret_cast<GstAppSink*>(sink_);
  while (GstSample* sample = gst_app_sink_try_pull_sample(sink, 0)) {
    if (auto bytes = copy_sample(sample)) out.push_back(std::move(*bytes));
    gst_sample_unref(sample);
  }
  return out;
}

// Drains the queue and keeps only the last sample, dropping the older ones.
std::optional<std::vector<std::uint8_t>> AppSink::pull_newest() {
  auto* sink = reinterpret_cast<GstAppSink*>(sink_);
  GstSample* newest = nullptr;
  while (GstSample* sample = gst_app_sink_try_pull_sample(sink, 0)) {
    if (newest) gst_sample_unref(newest);
    newest = sample;
  }
  if (!newest) return std::nullopt;
  auto bytes = copy_sample(newest);
  gst_sample_unref(newest);
  return bytes;
}

// The callback runs on the streaming thread, and its span points into mapped buffer memory that is
// valid only during the call. The callback is copied to the heap and deleted by GStreamer through
// the destroy notify when the callbacks are replaced or the sink goes away.
void AppSink::on_sample(SampleCallback callback) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // No sample means the sink is at end of stream or flushing, and that is reported upstream as
    // EOS.
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    // A buffer that cannot be mapped is dropped without calling the callback, and the flow still
    // returns OK.
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      (*static_cast<SampleCallback*>(data))(std::span<const std::uint8_t>(map.data, map.size),
                                            GST_BUFFER_PTS(buffer));
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(sink_), &callbacks,
                             new SampleCallback(std::move(callback)),
                             [](gpointer data) { delete static_cast<SampleCallback*>(data); });
}

base::Result<AppSrc> AppSrc::find(const Pipeline& pipeline, const char* name) {
  GstElement* e = pipeline.element(name);
  if (!typed<GstAppSrc>(e, GST_TYPE_APP_SRC))
    return base::make_error(std::string("the media pipeline has no application source \"") + name +
                            "\"");
  return wrap(e);
}

base::Result<AppSrc> AppSrc::wrap(GstElement* e) {
  if (!typed<GstAppSrc>(e, GST_TYPE_APP_SRC))
    return base::make_error("the element is not an application source");
  gst_object_ref(e);
  return AppSrc(e);
}

AppSrc::AppSrc(AppSrc&& other) noexcept : src_(other.src_) {
  other.src_ = nullptr;
}
AppSrc& AppSrc::operator=(AppSrc&& other) noexcept {
  if (this != &other) {
    this->~AppSrc();
    src_ = other.src_;
    other.src_ = nullptr;
  }
  return *this;
}
AppSrc::~AppSrc() {
  if (src_) gst_object_unref(src_);
  src_ = nullptr;
}

// Besides the caps, this marks the source as a plain stream in time format, so the PTS values
// given to push are read as time.
base::Status AppSrc::set_caps(const std::string& text) {
  GstCaps* caps = gst_caps_from_string(text.c_str());
  if (!caps) return base::make_error("unreadable caps: " + text);
  auto* src = reinterpret_cast<GstAppSrc*>(src_);
  gst_app_src_set_caps(src, caps);
  gst_caps_unref(caps);
  gst_app_src_set_stream_type(src, GST_APP_STREAM_TYPE_STREAM);
  g_object_set(src_, "format", GST_FORMAT_TIME, nullptr);
  return {};
}

base::Status AppSrc::push(std::span<const std::uint8_t> bytes, GstClockTime pts,
                          GstClockTime duration) {
  // The bytes are copied into a new buffer; gst_app_src_push_buffer takes ownership of it whatever
  // the result.
  GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  const GstFlowReturn rc = gst_app_src_push_buffer(reinterpret_cast<GstAppSrc*>(src_), buffer);
  if (rc != GST_FLOW_OK)
    return base::make_error(std::string("the media pipeline refused a buffer: ") +
                            gst_flow_get_name(rc));
  return {};
}

// Signals end of stream to the app source.
void AppSrc::end_of_stream() {
  gst_app_src_end_of_stream(reinterpret_cast<GstAppSrc*>(src_));
}

}  // namespace vesk_callstream::gst
