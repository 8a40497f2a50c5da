// The application's frame at 1280x800 on the demonstration seed plus one
// channel of 10,000 messages: opening that channel, scrolling through it and
// typing into its composer, each frame through the same steps as the window
// (sync, layout, draw). Prints one JSON line:
//   {"frame_ms_p50","frame_ms_p99","first_frame_ms","open_channel_ms",
//    "keystroke_ms_p99","rss_mb","ui_cpu_ms","wall_ms","entries_measured"}
// with the UI thread's CPU time beside the wall time of the timed steps
// ("_cpu_"), which a busy machine does not inflate. Frame figures are
// scrolling frames after the first; a keystroke is a typed
// character through to the drawn frame (event, draft written to the
// document, sync, layout, draw). ui_cpu_ms is this thread's CPU time beside
// wall_ms for the whole run.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_factory.hpp"
#include "crdt/document.hpp"
#include "doc/apply.hpp"
#include "doc/seeds.hpp"
#include "doc/workspace_doc.hpp"
#include "vesk_ui/launch.hpp"
#include "vesk_ui/shot.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 10000;
constexpr int kScrollFrames = 300;
constexpr int kKeystrokes = 200;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

const char* const kWords[] = {"shipping", "the",   "composer", "on",     "shared",
                              "input",    "caret", "🎉",        "review", "grid",
                              "huddle",   "🚀",     "west",     "coast",  "folks",
                              "moving",   "3pm",   "design",   "👍",      "handoff"};

std::string text_of(int i) {
  std::string s;
  unsigned x = 2654435761u * static_cast<unsigned>(i + 1);
  for (int w = 0; w < 6 + i % 30; ++w) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 8) % std::size(kWords)];
    s += ' ';
  }
  return s;
}

}  // namespace

int main() {
  const double cpu0 = thread_cpu_ms();
  const auto wall0 = Clock::now();
  auto app = chat::make_shot_app("compact");
  crdt::Document document;
  auto frame_or = vesk_ui::ShotFrame::create(vesk_ui::launch::shot_theme(), {1280, 800});
  if (!frame_or.ok()) {
    std::fprintf(stderr, "chat_frame: %s\n", frame_or.error().c_str());
    return 1;
  }
  auto& frame = frame_or.value();
  auto draw_frame = [&] {
    frame.sync(*app, &document);
    (void)frame.layout(*app);
    frame.draw(*app);
    frame.draw_floating_surfaces(*app);
  };

  const auto first0 = Clock::now();
  draw_frame();
  const double first_frame_ms = ms_since(first0);

  // One long channel, written the way peers' messages arrive.
  {
    chat::doc::WorkspaceDoc& wdoc = *app->workspace_doc();
    for (int i = 0; i < kMessages; ++i) {
      chat::chat_action::SendMessage m;
      m.channel = "c_random";
      m.id = "m_bench_" + std::to_string(i);
      m.author = i % 3 ? "u_tessa" : "u_jonah";
      m.ts = 1782400000 + i;
      m.text = text_of(i);
      chat::doc::apply(wdoc, chat::ChatAction{std::move(m)});
      if (i % 500 == 499) document.commit();
    }
    document.commit();
  }
  draw_frame();

  const auto open0 = Clock::now();
  const double open_cpu0 = thread_cpu_ms();
  app->run_control(chat::chat_control::Channel{"c_random"});
  draw_frame();
  const double open_channel_ms = ms_since(open0);
  const double open_channel_cpu_ms = thread_cpu_ms() - open_cpu0;

  std::vector<double> frames, frames_cpu;
  for (int i = 0; i < kScrollFrames; ++i) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    app->handle_event(vesk_ui::WheelEvent{{640, 400}, 0, 1, vesk_ui::WheelUnit::Lines, {}});
    draw_frame();
    frames.push_back(ms_since(t0));
    frames_cpu.push_back(thread_cpu_ms() - c0);
  }

  app->run_control(chat::chat_control::JumpToLatest{});
  draw_frame();
  std::vector<double> keys, keys_cpu;
  for (int i = 0; i < kKeystrokes; ++i) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    app->handle_event(vesk_ui::TextEvent{std::string(1, static_cast<char>('a' + i % 26))});
    draw_frame();
    keys.push_back(ms_since(t0));
    keys_cpu.push_back(thread_cpu_ms() - c0);
  }

  std::printf(
      "{\"frame_ms_p50\":%.3f,\"frame_ms_p99\":%.3f,\"frame_cpu_ms_p99\":%.3f,"
      "\"first_frame_ms\":%.2f,\"open_channel_ms\":%.2f,\"open_channel_cpu_ms\":%.2f,"
      "\"keystroke_ms_p99\":%.3f,\"keystroke_cpu_ms_p99\":%.3f,\"rss_mb\":%.1f,"
      "\"ui_cpu_ms\":%.1f,\"wall_ms\":%.1f,\"entries_measured\":%llu}\n",
      percentile(frames, 0.5), percentile(frames, 0.99), percentile(frames_cpu, 0.99),
      first_frame_ms, open_channel_ms, open_channel_cpu_ms, percentile(keys, 0.99),
      percentile(keys_cpu, 0.99), rss_mb(), thread_cpu_ms() - cpu0, ms_since(wall0),
      static_cast<unsigned long long>(app->scroll().heights.measured()));
  return 0;
}
