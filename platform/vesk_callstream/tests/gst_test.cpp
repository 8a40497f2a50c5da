/*
 * Exercises the GStreamer wrapper: building a pipeline from a launch description, finding
 * application sources and sinks by name, pushing buffers and pulling samples, the per-sample
 * callback on the streaming thread, the error texts for bad descriptions and missing elements, and
 * linking extra branches into a running mixer. parse_ok() turns a parse failure into a recorded
 * test failure, and wait_for() polls a condition every 5 ms until a deadline.
 */
#include "vesk_callstream/gst.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace vesk_callstream::gst;
using namespace std::chrono_literals;

Pipeline parse_ok(const std::string& description) {
  auto p = Pipeline::parse(description);
  if (!p) ADD_FAILURE() << p.error();
  return std::move(p).value();
}

template <typename F>
bool wait_for(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(Gst, PullNewestKeepsOnlyTheLastOfThreeQueuedAndEmptiesTheSink) {
  // With max-buffers=3 the sink can hold all three pushed buffers at once. emit-signals=true makes
  // it fire "new-sample", which the counter below relies on.
  auto pipeline = parse_ok(
      "appsrc name=src format=time ! appsink name=sink sync=false max-buffers=3 emit-signals=true");
  auto src = AppSrc::find(pipeline, "src");
  auto sink = AppSink::find(pipeline, "sink");
  ASSERT_TRUE(src && sink);
  ASSERT_TRUE(src->set_caps("application/x-test"));
  // The signal fires once a sample sits in the sink's queue.
  std::atomic<int> queued{0};
  // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // needs. The handler only counts and never pulls, so every sample stays queued for the test.
  g_signal_connect(pipeline.element("sink"), "new-sample",
                   G_CALLBACK(+[](GstElement*, gpointer data) -> GstFlowReturn {
                     ++*static_cast<std::atomic<int>*>(data);
                     return GST_FLOW_OK;
                   }),
                   &queued);
  ASSERT_TRUE(pipeline.play());
  for (std::uint8_t i = 1; i <= 3; ++i) {
    const std::vector<std::uint8_t> bytes(16, i);
    // Buffer i is 16 bytes of value i, stamped at i ms with a 1 ms duration, so the newest buffer
    // is sixteen 3s.
    ASSERT_TRUE(src->push(bytes, i * GST_MSECOND, GST_MSECOND));
  }
  // Wait until all three sit in the sink, then take them in one pull.
  std::optional<std::vector<std::uint8_t>> newest;
  ASSERT_TRUE(wait_for([&] { return queued == 3; }));
  // A single pull takes every queued sample and keeps only the last. The empty pull_all() and the
  // empty pull_newest() that follow show the sink was drained.
  newest = sink->pull_newest();
  ASSERT_TRUE(newest);
  EXPECT_EQ(*newest, std::vector<std::uint8_t>(16, 3));
  EXPECT_TRUE(sink->pull_all().empty());
  EXPECT_FALSE(sink->pull_newest());
}

TEST(Gst, TestSourcesReachTheStreamingThreadCallback) {
  auto pipeline = parse_ok(
      "videotestsrc num-buffers=5 ! video/x-raw,format=RGBA,width=64,height=48 "
      "! appsink name=sink sync=false");
  auto sink = AppSink::find(pipeline, "sink");
  ASSERT_TRUE(sink);
  std::atomic<int> frames{0};
  std::atomic<bool> right_size{true};
  sink->on_sample([&](std::span<const std::uint8_t> bytes, GstClockTime) {
    // A 64×48 RGBA frame is 64·48·4 = 12288 bytes.
    if (bytes.size() != 64 * 48 * 4) right_size = false;
    ++frames;
  });
  ASSERT_TRUE(pipeline.play());
  // num-buffers=5 stops the source after five frames, so the count is expected to reach exactly 5.
  EXPECT_TRUE(wait_for([&] { return frames == 5; }));
  EXPECT_TRUE(right_size);
}

TEST(Gst, BadDescriptionsAndMissingElementsAreClearErrors) {
  auto bad = Pipeline::parse("videotestsrc ! no-such-element-here ! fakesink");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("cannot build the media pipeline"), std::string::npos);

  auto pipeline = parse_ok("videotestsrc ! fakesink name=sink");
  auto sink = AppSink::find(pipeline, "sink");
  // The element named "sink" exists but is a fakesink, not an application sink, so the lookup
  // fails with the text below.
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error(), "the media pipeline has no application sink \"sink\"");
  auto src = AppSrc::find(pipeline, "src");
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error(), "the media pipeline has no application source \"src\"");
}

TEST(Gst, BranchesJoinAMixerWhileItRuns) {
  auto pipeline = parse_ok(
      "audiomixer name=mix ! audio/x-raw,rate=48000,channels=1 ! appsink name=sink sync=false");
  auto sink = AppSink::find(pipeline, "sink");
  ASSERT_TRUE(sink);
  std::atomic<std::size_t> bytes{0};
  sink->on_sample([&](std::span<const std::uint8_t> b, GstClockTime) { bytes += b.size(); });
  // Two branches of ten buffers each are linked into the mixer before playing.
  for (int i = 0; i < 2; ++i) {
    auto branch =
        pipeline.add_branch("audiotestsrc num-buffers=10 ! audioconvert", pipeline.element("mix"));
    ASSERT_TRUE(branch) << branch.error();
  }
  ASSERT_TRUE(pipeline.play());
  EXPECT_TRUE(wait_for([&] { return bytes > 0; }));
  // A branch with a null target is refused.
  auto no_target = pipeline.add_branch("audiotestsrc", nullptr);
  EXPECT_FALSE(no_target);
}

}  // namespace
