/*
 * Produces Opus packets from a sine tone and records what an audio pipeline plays, for audio
 * tests. `opus_tone` runs `audiotestsrc` through the chat capture description and polls its
 * appsink until the wanted number of packets arrive or a deadline passes. `OutputProbe` supplies
 * caps and an appsink to append to a playback pipeline, then gathers samples under a mutex from
 * the sink's callback. `tone_share` runs a Goertzel filter over those samples to measure how much
 * of a window's energy sits at one frequency.
 */
#pragma once
// Opus packets from a test tone, made faster than real time, and a probe that
// records what the playback mixer puts out.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_pipelines.hpp"
#include "vesk_callstream/gst.hpp"

namespace audio_test {

namespace gst = vesk_callstream::gst;
using namespace std::chrono_literals;

inline std::vector<std::vector<std::uint8_t>> opus_tone(std::uint32_t hz, int packets) {
  auto pipeline = gst::Pipeline::parse(
      chat::audio::capture_description("audiotestsrc num-buffers=" + std::to_string(packets * 2) +
                                       " samplesperbuffer=480 freq=" + std::to_string(hz)));
  EXPECT_TRUE(pipeline) << pipeline.error();
  auto& p = pipeline.value();
  auto sink = gst::AppSink::find(p, "sink");
  EXPECT_TRUE(sink);
  // `max-buffers` 0 lifts the queue limit and `drop` FALSE keeps every buffer, so nothing is
  // discarded between polls.
  g_object_set(p.element("sink"), "max-buffers", 0u, "drop", FALSE, nullptr);
  EXPECT_TRUE(p.play());
  std::vector<std::vector<std::uint8_t>> out;
  // The 20 s deadline ends the loop if the pipeline stalls, and the caller then gets fewer packets
  // than asked.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (static_cast<int>(out.size()) < packets && std::chrono::steady_clock::now() < end) {
    for (auto& b : sink->pull_all()) out.push_back(std::move(b));
    std::this_thread::sleep_for(2ms);
  }
  // A pull can overshoot, so the result is trimmed to at most `packets`.
  out.resize(std::min<std::size_t>(out.size(), static_cast<std::size_t>(packets)));
  return out;
}

// S16 mono 48 kHz samples that reached the end of the mixer.
struct OutputProbe {
  static constexpr char kSink[] =
      "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=out sync=true";
  std::mutex mu;
  std::vector<std::int16_t> samples;

  void attach(GstElement* out) {
    auto sink = gst::AppSink::wrap(out);
    ASSERT_TRUE(sink);
    // The callback runs on a streaming thread, so `samples` is only touched under `mu`. `copy`
    // reads it the same way.
    sink->on_sample([this](std::span<const std::uint8_t> b, GstClockTime) {
      std::lock_guard lock(mu);
      const auto* s = reinterpret_cast<const std::int16_t*>(b.data());
      // The byte count is halved to get 16-bit samples.
      samples.insert(samples.end(), s, s + b.size() / 2);
    });
  }
  std::vector<std::int16_t> copy() {
    std::lock_guard lock(mu);
    return samples;
  }
};

// Share of a window's energy at one frequency (Goertzel).
inline double tone_share(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n,
                         double hz) {
  const double w = 2 * M_PI * hz / 48000.0;
  double s1 = 0, s2 = 0, energy = 0;
  for (std::size_t i = from; i < from + n && i < s.size(); ++i) {
    const double x = s[i];
    energy += x * x;
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  // For a pure sine of amplitude A at `hz`, energy ≈ n·A²/2 and power ≈ (n·A/2)², so the share is
  // near 1. A silent window returns 0.
  return energy == 0 ? 0 : 2 * power / (static_cast<double>(n) * energy);
}

}  // namespace audio_test
