#pragma once
// The media of a call, driven once a frame by the UI thread: the session
// (dialling, admission), microphone and playback, camera capture with its
// self-view, screen sharing, and the decoders and receivers of what arrives.
//
// Capture and encoding run on GStreamer's streaming threads and publish from
// there, received audio is played from the network's thread: neither waits
// for a frame, so an idle or slow window neither stops nor delays media. The
// UI thread opens and closes sources as the call's switches change, hands
// received video to its decoding thread, takes the latest pictures per sender
// and feeds the self-view.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/call_audio.hpp"
#include "base/channel.hpp"
#include "media/call_state.hpp"
#include "media/media_session.hpp"
#include "media/screen_request.hpp"
#include "media/video_decoding.hpp"
#include "vesk_callstream/encoded_capture.hpp"
#include "vesk_ui/video_player.hpp"

namespace chat::media {

inline constexpr std::uint32_t kCameraWidth = 640;
inline constexpr std::uint32_t kCameraHeight = 480;
inline constexpr std::uint32_t kScreenWidth = 1280;
inline constexpr std::uint32_t kScreenHeight = 960;
inline constexpr std::uint32_t kVideoFps = 30;

// The first element of each capture description, and the speaker: the
// devices, or test sources and sinks.
struct CallDevices {
  std::string microphone = "autoaudiosrc";
  std::string speaker = "autoaudiosink";
  std::string camera = "autovideosrc";
  // The source of a screen from the portal's PipeWire stream node.
  std::function<std::string(std::uint32_t node)> screen = [](std::uint32_t node) {
    return "pipewiresrc path=" + std::to_string(node);
  };
};

struct CallMediaOptions {
  CallDevices devices;
  bool networking_allowed = false;
  // False for a presence-only program (screenshots render calls this way):
  // a call is joined in the document and drawn, but nothing is captured,
  // played, dialled or sent, and the call has no ticket.
  bool carries_media = true;
  // Builds the networked session on the first join (tests bind to loopback).
  TransportFactory network;
  ScreenRequester screen_requester;  // the desktop portal when empty
};

// Packets of each kind (indexed by MediaKind) that a peer took from us and
// that peers sent us, since the program started: what automation reads to
// see that media flows.
struct MediaCounters {
  std::array<std::atomic<std::uint64_t>, 3> sent{};
  std::array<std::atomic<std::uint64_t>, 3> received{};
};

// What the call allows this frame.
struct MediaFlags {
  bool in_call = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool permitted = true;  // the media-capture permission
};

class CallMedia {
 public:
  CallMedia(std::string local_user, CallMediaOptions options);
  ~CallMedia();
  CallMedia(const CallMedia&) = delete;
  CallMedia& operator=(const CallMedia&) = delete;

  // The first join of the run starts networking (once); later calls do nothing.
  void start_session();
  std::optional<std::string> ticket() const;
  bool carries_media() const { return options_.carries_media; }
  MediaTransport& transport() { return session_.transport(); }
  const MediaSession& session() const { return session_; }
  // Admits and dials the other participants that have a ticket.
  void dial(const std::vector<VoiceParticipant>& participants);

  struct StepOutcome {
    // Sharing ended on its own (encoder error, media or sequence limit): the
    // caller clears `sharing` and publishes that.
    bool sharing_stopped = false;
  };
  // The frame's media step. Out of a call it tears everything down.
  StepOutcome step(const MediaFlags& flags, const std::vector<VoiceParticipant>& participants);
  void tear_down();

  // Screen sharing from a portal answer; the request stays held, since the
  // portal's session lasts as long as it does. A source that fails to start
  // leaves sharing on without sending.
  void start_sharing(std::uint32_t node, std::unique_ptr<ScreenRequest> request);
  void stop_sharing();
  bool screen_running() const { return screen_ != nullptr; }
  bool camera_running() const { return camera_ != nullptr; }

  audio::CallAudio& audio() { return *audio_; }
  audio::TonePlayer& tones() { return audio_->tones(); }
  const LatestFrames& latest_frames() const { return latest_; }
  const vesk_ui::widget::video_player::VideoPlayer& self_view() const { return self_view_; }
  vesk_ui::widget::video_player::VideoPlayer& self_view() { return self_view_; }
  const std::optional<std::string>& notice() const { return notice_; }
  void clear_notice() { notice_.reset(); }
  const ScreenRequester& screen_requester() const { return options_.screen_requester; }
  std::uint64_t next_seq() const { return publisher_.next_seq(); }
  const MediaCounters& counters() const { return counters_; }
  Publisher& publisher() { return publisher_; }
  // Waits until the pictures received so far are decoded and takes them (tests).
  void settle_video();

 private:
  // A source stopped from a streaming thread, for the UI thread to act on.
  struct SourceStop {
    MediaKind kind = MediaKind::Camera;
    std::string notice;
    bool sequence_limit = false;
  };

  void publish(MediaKind kind, std::vector<std::uint8_t> payload);
  void update_camera(const MediaFlags& flags);
  bool handle_stops();
  void receive(MediaPacket packet);
  void route_audio();

  std::string local_user_;
  CallMediaOptions options_;
  MediaSession session_;
  Publisher publisher_;
  base::Channel<SourceStop> stops_{16};
  // Access units for the self-view; a full channel drops, and the picture
  // waits for the next key frame.
  base::Channel<std::vector<std::uint8_t>> self_units_{8};
  std::unique_ptr<audio::CallAudio> audio_;
  std::unique_ptr<vesk_callstream::capture::EncodedCapture> camera_;
  std::optional<std::chrono::steady_clock::time_point> camera_retry_;
  std::unique_ptr<vesk_callstream::capture::EncodedCapture> screen_;
  std::unique_ptr<ScreenRequest> screen_request_;
  std::unique_ptr<VideoDecoding> decoding_;  // from the first picture of a call
  LatestFrames latest_;
  vesk_ui::widget::video_player::VideoPlayer self_view_;
  std::optional<std::string> notice_;
  bool live_ = false;  // something of a call is up and needs tearing down
  std::atomic<bool> exhausted_{false};
  MediaCounters counters_;
};

}  // namespace chat::media
