// Call media end to end: two networked media sessions on 127.0.0.1, each with
// a camera (640×480 test pattern at 30 frames/s, H.264) and a microphone
// (live test tone, Opus), and the first one also sharing a 1280×960 screen
// through the chunked stream. Each side runs its media on its own thread, as
// the application must (never on the UI thread). Before the call, the codec
// alone is measured on the same pattern for CPU per frame and PSNR.
//
// Latency: video from the frame handed to the encoder to the decoded picture
// on the other side; audio from the encoded packet leaving the capture
// pipeline to its buffer queued in the other side's playback.
// The call runs twice: camera and audio both ways (video and audio latency,
// cpu_ratio_to_realtime: process CPU over wall time, per side, since both
// sides run in this process), then again with the screen shared
// (screen_ms_p99, and audio and CPU while sharing). Prints one JSON line.
//
// Usage: call_media [seconds of call, default 6]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_pipelines.hpp"
#include "audio/microphone.hpp"
#include "audio/playback.hpp"
#include "media/media_network.hpp"
#include "test_pattern.hpp"
#include "vesk_callstream/decoder.hpp"
#include "vesk_callstream/encoder.hpp"
#include "vesk_callstream/stream_receiver.hpp"
#include "vesk_callstream/stream_sender.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using chat::media::MediaKind;
using chat::media::MediaPacket;
namespace cs = vesk_callstream;

double process_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

using callstream_test::pattern;
using callstream_test::psnr;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Codec {
  double encode_ms = 0, decode_ms = 0, psnr_db = 0;
};

Codec measure_codec(std::uint32_t frames, std::uint32_t w, std::uint32_t h) {
  auto enc = std::get<cs::encoder::H264Encoder>(cs::encoder::H264Encoder::create(w, h, 30));
  cs::decoder::H264Decoder dec;
  Codec c;
  double psnr_sum = 0;
  std::uint32_t decoded = 0;
  for (std::uint32_t t = 0; t < frames; ++t) {
    const auto src = pattern(w, h, t);
    double t0 = thread_cpu_ms();
    auto out = enc.encode(src);
    c.encode_ms += thread_cpu_ms() - t0;
    auto& unit = std::get<std::optional<cs::encoder::AccessUnit>>(out);
    if (!unit) continue;
    t0 = thread_cpu_ms();
    auto frame = dec.decode(unit->bytes);
    c.decode_ms += thread_cpu_ms() - t0;
    if (frame) {
      psnr_sum += psnr(src, *frame);
      ++decoded;
    }
  }
  c.encode_ms /= frames;
  c.decode_ms /= std::max(1u, decoded);
  c.psnr_db = decoded ? psnr_sum / decoded : 0;
  return c;
}

// When each packet left its sender, by sender and sequence number.
struct SendLog {
  std::mutex mu;
  std::map<std::pair<std::string, std::uint64_t>, Clock::time_point> at;
  void put(const std::string& who, std::uint64_t seq, Clock::time_point t) {
    std::lock_guard lock(mu);
    at[{who, seq}] = t;
  }
  std::optional<Clock::time_point> get(const std::string& who, std::uint64_t seq) {
    std::lock_guard lock(mu);
    auto it = at.find({who, seq});
    if (it == at.end()) return std::nullopt;
    return it->second;
  }
};

struct Latencies {
  std::mutex mu;
  std::vector<double> video, screen, audio;
  void add(std::vector<double>& v, double ms) {
    std::lock_guard lock(mu);
    v.push_back(ms);
  }
};

// One side of the call: its session, camera, optional screen, microphone and
// the receive side, all driven by one media thread.
class Side {
 public:
  Side(std::string user, bool share_screen, SendLog& log, Latencies& lat,
       const std::vector<std::vector<std::uint8_t>>& camera_frames,
       const std::vector<std::vector<std::uint8_t>>& screen_frames)
      : user_(std::move(user)),
        share_(share_screen),
        log_(log),
        lat_(lat),
        camera_frames_(camera_frames),
        screen_frames_(screen_frames),
        // Audio is published from the capture's streaming thread, never
        // behind a video frame being encoded.
        mic_(
            [this](std::vector<std::uint8_t> opus) {
              publish(MediaKind::Microphone, std::move(opus), Clock::now());
            },
            "audiotestsrc is-live=true freq=440") {
    quic::EndpointOptions opts;
    opts.bind = {asio::ip::address_v4::loopback(), 0};
    auto t = chat::media::NetworkedTransport::start(opts);
    if (!t) {
      std::fprintf(stderr, "call_media: %s\n", t.error().c_str());
      std::exit(1);
    }
    transport_ = std::move(t).value();
    // As in the application: received audio is played on the network's
    // thread the moment it arrives, on a stream of its own.
    transport_->set_audio_receiver([this](const MediaPacket& p) { play(p); });
  }
  ~Side() { transport_->set_audio_receiver(nullptr); }
  std::string ticket() const { return *transport_->ticket(); }
  // Media is taken only from a participant whose published ticket names the
  // sending key, as the call's document would list them.
  void admit(const std::string& user, const std::string& ticket) {
    transport_->admit({{user, ticket}});
  }
  void dial(const std::string& peer) { transport_->connect(peer); }

  // Receiving runs on its own thread too, so that audio is played as soon as
  // it arrives.
  void receive_until(Clock::time_point end) {
    while (Clock::now() < end) {
      receive();
      std::this_thread::sleep_for(1ms);
    }
  }

  void run(Clock::time_point start, Clock::duration length) {
    auto camera =
        std::get<cs::encoder::H264Encoder>(cs::encoder::H264Encoder::create(640, 480, 30));
    std::optional<cs::session::VideoStreamSender> screen;
    if (share_)
      screen.emplace(std::get<cs::session::VideoStreamSender>(
          cs::session::VideoStreamSender::create(1280, 960, 30)));
    if (!mic_.update(true)) std::fprintf(stderr, "call_media: no test microphone\n");
    std::uint32_t frame = 0;
    while (Clock::now() < start + length) {
      const auto due = start + frame * 33333us;
      if (Clock::now() >= due) {
        const auto handed = Clock::now();
        auto out = camera.encode(camera_frames_[frame % camera_frames_.size()]);
        if (auto* unit = std::get_if<std::optional<cs::encoder::AccessUnit>>(&out); unit && *unit)
          publish(MediaKind::Camera, std::move((*unit)->bytes), handed);
        if (screen) {
          auto r = screen->offer_frame(screen_frames_[frame % screen_frames_.size()], handed);
          if (auto* c = std::get_if<cs::session::SendChunk>(&r))
            publish(MediaKind::Screen, std::move(c->bytes), handed);
          while (auto more = screen->next_chunk())
            publish(MediaKind::Screen, std::move(*more), handed);
        }
        ++frame;
      }
      std::this_thread::sleep_for(1ms);
    }
    (void)mic_.update(false);
    playback_.close();
  }

 private:
  void publish(MediaKind kind, std::vector<std::uint8_t> payload, Clock::time_point at) {
    MediaPacket p;
    p.kind = kind;
    p.sender = user_;
    p.payload = std::move(payload);
    std::lock_guard lock(tx_mu_);
    p.seq = seq_++;
    p.timestamp = chat::media::MediaTime::from_millis(p.seq * 20);
    log_.put(user_, p.seq, at);
    transport_->send(p);
  }

  void play(const MediaPacket& p) {
    const auto sent = log_.get(p.sender, p.seq);
    if (sent && playback_.push(p.sender, p.payload) == chat::audio::PushOutcome::Queued)
      lat_.add(lat_.audio, ms_since(*sent));
  }

  void receive() {
    std::vector<MediaPacket> packets = transport_->drain();
    // Audio first: a packet must not wait behind a picture being decoded.
    std::stable_partition(packets.begin(), packets.end(),
                          [](const MediaPacket& p) { return p.kind == MediaKind::Microphone; });
    for (auto& p : packets) {
      const auto sent = log_.get(p.sender, p.seq);
      if (!sent) continue;
      switch (p.kind) {
        case MediaKind::Microphone:
          play(p);
          break;
        case MediaKind::Camera:
        case MediaKind::Screen: {
          // Pictures are decoded on their own thread: audio never waits for them.
          std::lock_guard lock(video_mu_);
          if (video_in_.size() < 64) video_in_.push_back({std::move(p), *sent});
          break;
        }
      }
    }
  }

 public:
  void decode_until(Clock::time_point end) {
    while (Clock::now() < end) {
      std::deque<std::pair<MediaPacket, Clock::time_point>> batch;
      {
        std::lock_guard lock(video_mu_);
        batch.swap(video_in_);
      }
      for (auto& [p, sent] : batch) {
        if (p.kind == MediaKind::Camera && decoders_[p.sender].decode(p.payload))
          lat_.add(lat_.video, ms_since(sent));
        if (p.kind == MediaKind::Screen && !receivers_[p.sender].push(p.payload).empty())
          lat_.add(lat_.screen, ms_since(sent));
      }
      if (batch.empty()) std::this_thread::sleep_for(1ms);
    }
  }

 private:
  std::string user_;
  bool share_;
  SendLog& log_;
  Latencies& lat_;
  const std::vector<std::vector<std::uint8_t>>& camera_frames_;
  const std::vector<std::vector<std::uint8_t>>& screen_frames_;
  std::unique_ptr<chat::media::NetworkedTransport> transport_;
  // Sending is safe from any thread; the lock keeps the send log in the
  // order of the sequence numbers.
  std::mutex tx_mu_;
  std::uint64_t seq_ = 0;
  chat::audio::Playback playback_{"fakesink sync=true"};
  std::mutex video_mu_;
  std::deque<std::pair<MediaPacket, Clock::time_point>> video_in_;
  std::map<std::string, cs::decoder::H264Decoder> decoders_;
  std::map<std::string, cs::session::VideoStreamReceiver> receivers_;
  chat::audio::Microphone mic_;  // last: its streaming thread stops first
};

struct Call {
  std::vector<double> video, screen, audio;
  double cpu_ratio = 0;
};

// A call of `seconds` between two sessions; the first shares its screen when asked.
Call call(double seconds, bool share, const std::vector<std::vector<std::uint8_t>>& camera_frames,
          const std::vector<std::vector<std::uint8_t>>& screen_frames) {
  Call out;
  SendLog log;
  Latencies lat;
  Side a("u_ann", share, log, lat, camera_frames, screen_frames);
  Side b("u_bob", false, log, lat, camera_frames, screen_frames);
  a.admit("u_bob", b.ticket());
  b.admit("u_ann", a.ticket());
  a.dial(b.ticket());
  b.dial(a.ticket());
  const auto length =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const double cpu0 = process_cpu_s();
  const auto start = Clock::now() + 200ms;
  std::thread ta([&] { a.run(start, length); });
  std::thread tb([&] { b.run(start, length); });
  std::thread ra([&] { a.receive_until(start + length); });
  std::thread rb([&] { b.receive_until(start + length); });
  std::thread da([&] { a.decode_until(start + length); });
  std::thread db([&] { b.decode_until(start + length); });
  for (auto* t : {&ta, &tb, &ra, &rb, &da, &db}) t->join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // Both ends run in this process: half is one person's share.
  out.cpu_ratio = (process_cpu_s() - cpu0) / wall / 2.0;
  out.video = lat.video;
  out.screen = lat.screen;
  out.audio = lat.audio;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 6.0;
  const Codec codec = measure_codec(90, 640, 480);
  const Codec screen_codec = measure_codec(30, 1280, 960);

  std::vector<std::vector<std::uint8_t>> camera_frames, screen_frames;
  for (std::uint32_t t = 0; t < 30; ++t) {
    camera_frames.push_back(pattern(640, 480, t));
    screen_frames.push_back(pattern(1280, 960, t));
  }
  const Call camera_call = call(seconds, false, camera_frames, screen_frames);
  const Call screen_call = call(seconds, true, camera_frames, screen_frames);
  const auto& lat = camera_call;
  // A call that carried nothing measured nothing: say so instead of printing figures.
  if (lat.video.empty() || lat.audio.empty() || (screen_call.screen.empty())) {
    std::fprintf(stderr,
                 "call_media: no media crossed the call (video %zu, audio %zu, screen %zu)\n",
                 lat.video.size(), lat.audio.size(), screen_call.screen.size());
    return 1;
  }
  std::printf(
      "{\"bench\":\"call_media\",\"seconds\":%.1f,\"video_ms_p50\":%.2f,\"video_ms_p99\":%.2f,"
      "\"screen_ms_p99\":%.2f,\"audio_ms_p99\":%.2f,\"encode_cpu_ms\":%.2f,\"decode_cpu_ms\":%.2f,"
      "\"psnr_db\":%.2f,\"cpu_ratio_to_realtime\":%.3f,\"video_frames\":%zu,\"screen_frames\":%zu,"
      "\"audio_packets\":%zu,\"audio_ms_p99_while_sharing\":%.2f,\"screen_encode_cpu_ms\":%.2f,"
      "\"screen_decode_cpu_ms\":%.2f,\"cpu_ratio_while_sharing\":%.3f,"
      "\"goal_video_p99_ms\":50,\"goal_audio_p99_ms\":20,"
      "\"goal_psnr_db\":32,\"goal_cpu_ratio\":0.25}\n",
      seconds, percentile(lat.video, 0.5), percentile(lat.video, 0.99),
      percentile(screen_call.screen, 0.99), percentile(lat.audio, 0.99), codec.encode_ms,
      codec.decode_ms, codec.psnr_db, camera_call.cpu_ratio, lat.video.size(),
      screen_call.screen.size(), lat.audio.size(), percentile(screen_call.audio, 0.99),
      screen_codec.encode_ms, screen_codec.decode_ms, screen_call.cpu_ratio);
  return 0;
}
