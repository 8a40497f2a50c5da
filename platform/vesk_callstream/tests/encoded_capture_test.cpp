/*
 * Checks that a live test source, encoded either as camera video or as a screen stream, delivers
 * its payloads through the capture's callback, and that bad sources and sizes are refused with
 * readable errors. Collected records each payload with its arrival time under one mutex, collect()
 * builds the capture output that appends to it, and wait_for() polls a condition with a deadline.
 * The tests then decode the camera payloads and reassemble the screen chunks with the stream
 * receiver.
 */
#include "vesk_callstream/encoded_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "vesk_callstream/decoder.hpp"
#include "vesk_callstream/stream_receiver.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vesk_callstream;
using Clock = std::chrono::steady_clock;

// Polls every 5 ms and gives up after `limit`, so a pipeline that never produces fails the
// assertion instead of hanging the test.
template <typename F>
bool wait_for(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// `payloads` and `at` are appended together under `mu`, so at[i] is always the arrival time of
// payloads[i].
struct Collected {
  std::mutex mu;
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<Clock::time_point> at;
  std::size_t count() {
    std::lock_guard lock(mu);
    return payloads.size();
  }
};

// The callback captures `c` by reference, so the Collected must outlive the capture; each test
// ends the capture before it reads the collected data.
capture::CaptureOutput collect(Collected& c) {
  return {[&c](std::vector<std::uint8_t> p) {
            std::lock_guard lock(c.mu);
            c.payloads.push_back(std::move(p));
            c.at.push_back(Clock::now());
          },
          nullptr};
}

// Camera frames are encoded as they come, whatever the thread that started
// the capture does meanwhile: here it sleeps 200 ms, as a stuck frame would.
TEST(EncodedCapture, CameraUnitsFlowWhileTheStartingThreadIsBlocked) {
  Collected got;
  auto cap = capture::EncodedCapture::start("videotestsrc is-live=true pattern=ball", 320, 240, 30,
                                            capture::Coding::CameraH264, collect(got));
  ASSERT_TRUE(cap) << cap.error();
  ASSERT_TRUE(wait_for([&] { return got.count() >= 5; }));
  const auto from = Clock::now();
  std::this_thread::sleep_for(200ms);
  const auto to = Clock::now();
  ASSERT_TRUE(wait_for([&] { return got.count() >= 15; }));
  cap->reset();
  std::lock_guard lock(got.mu);
  int during = 0;
  // Counts the payloads that arrived strictly inside the sleep. At 30 fps, 200 ms spans six frame
  // intervals, and at least two must have come through.
  for (auto t : got.at) during += t > from && t < to;
  EXPECT_GE(during, 2) << "about six frames are due in 200 ms";
  decoder::H264Decoder dec;
  int pictures = 0;
  // One decoder is fed every payload in arrival order, and each payload must yield a picture.
  for (auto& p : got.payloads) pictures += dec.decode(p) ? 1 : 0;
  EXPECT_EQ(pictures, static_cast<int>(got.payloads.size()));
}

TEST(EncodedCapture, ScreenChunksReassembleIntoPictures) {
  Collected got;
  auto cap = capture::EncodedCapture::start("videotestsrc is-live=true", 640, 480, 30,
                                            capture::Coding::ScreenStream, collect(got));
  ASSERT_TRUE(cap) << cap.error();
  // Waits on the capture's own frame counter rather than on payloads, because here the payloads
  // are chunks that only the receiver turns back into pictures.
  ASSERT_TRUE(wait_for([&] { return cap.value()->frames() >= 5; }));
  cap->reset();
  session::VideoStreamReceiver receiver;
  std::size_t pictures = 0;
  std::lock_guard lock(got.mu);
  for (auto& p : got.payloads) {
    for (auto& f : receiver.push(p)) {
      EXPECT_EQ(f.width, 640u);
      ++pictures;
    }
  }
  EXPECT_GE(pictures, 5u);
}

TEST(EncodedCapture, BadSourcesAndSizesAreErrors) {
  Collected got;
  auto bad_source = capture::EncodedCapture::start("no-such-camera", 320, 240, 30,
                                                   capture::Coding::CameraH264, collect(got));
  ASSERT_FALSE(bad_source);
  EXPECT_NE(bad_source.error().find("cannot build the media pipeline"), std::string::npos);
  // An odd width of 321 is refused at start, and the error names the size and the rate.
  auto bad_size = capture::EncodedCapture::start("videotestsrc", 321, 240, 30,
                                                 capture::Coding::CameraH264, collect(got));
  ASSERT_FALSE(bad_size);
  EXPECT_EQ(bad_size.error(), "the video size is not supported (321×240 at 30 fps)");
}

}  // namespace
