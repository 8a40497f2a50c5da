#include "media/call_media.hpp"

#include <utility>

#include "base/log.hpp"

namespace chat::media {
namespace cs = vesk_callstream;
using namespace std::chrono_literals;

namespace {

// A camera that fails to open is tried again, but not at every frame: opening
// a missing device costs a pipeline each time.
constexpr auto kCameraRetry = 1s;

std::vector<PeerTicket> tickets_of(const std::vector<VoiceParticipant>& participants) {
  std::vector<PeerTicket> out;
  for (const auto& p : participants) out.push_back({p.user, p.ticket.value_or("")});
  return out;
}

}  // namespace

CallMedia::CallMedia(std::string local_user, CallMediaOptions options)
    : local_user_(std::move(local_user)),
      options_(std::move(options)),
      session_(options_.networking_allowed, options_.network) {
  if (!options_.screen_requester) options_.screen_requester = request_portal_screen;
  audio::AudioDevices devices{options_.devices.microphone, options_.devices.speaker};
  audio_ = std::make_unique<audio::CallAudio>(
      [this](std::vector<std::uint8_t> opus) { publish(MediaKind::Microphone, std::move(opus)); },
      devices);
  route_audio();
}

CallMedia::~CallMedia() {
  // Nothing may call into this object once it is going: the network's audio
  // first, then the capture threads (their destructors join them).
  session_.transport().set_audio_receiver(nullptr);
  decoding_.reset();
  screen_.reset();
  camera_.reset();
  audio_.reset();
}

void CallMedia::route_audio() {
  session_.transport().set_audio_receiver([this](const MediaPacket& packet) {
    if (packet.sender == local_user_) return;
    counters_.received[static_cast<std::size_t>(MediaKind::Microphone)]++;
    audio_->receive(packet.sender, packet.payload);
  });
}

std::optional<std::string> CallMedia::ticket() const {
  if (!options_.carries_media) return std::nullopt;
  return session_.transport().ticket();
}

void CallMedia::start_session() {
  if (!options_.carries_media || !session_.networking_allowed()) return;
  // The transport is about to be replaced: nothing may be publishing into
  // the old one (a resumed call runs media before its first join).
  screen_.reset();
  camera_.reset();
  static_cast<void>(audio_->update({}));
  session_.transport().set_audio_receiver(nullptr);
  session_.start();
  route_audio();
}

void CallMedia::dial(const std::vector<VoiceParticipant>& participants) {
  if (!options_.carries_media) return;
  dial_peers(session_.transport(), tickets_of(participants), local_user_);
}

void CallMedia::publish(MediaKind kind, std::vector<std::uint8_t> payload) {
  if (exhausted_.load(std::memory_order_relaxed)) return;
  const auto result =
      publisher_.publish(session_.transport(), kind, std::move(payload), local_user_);
  switch (result.outcome) {
    case PublishOutcome::Sent:
      if (result.taken) counters_.sent[static_cast<std::size_t>(kind)]++;
      return;
    case PublishOutcome::OverMediaLimit:
      stops_.try_send(SourceStop{kind, result.notice.value_or(""), false});
      return;
    case PublishOutcome::SequenceLimit:
      if (!exhausted_.exchange(true))
        stops_.try_send(SourceStop{kind, result.notice.value_or(""), true});
      return;
  }
}

CallMedia::StepOutcome CallMedia::step(const MediaFlags& flags,
                                       const std::vector<VoiceParticipant>& participants) {
  StepOutcome out;
  if (!flags.in_call) {
    tear_down();
    notice_.reset();
    return out;
  }
  if (!options_.carries_media) return out;
  live_ = true;
  dial(participants);
  if (auto status = audio_->update({true, flags.muted, flags.deafened, flags.permitted});
      !status.ok())
    base::log::debug("chat", "microphone: {}", status.error());
  out.sharing_stopped = handle_stops();
  update_camera(flags);
  if (screen_ && !flags.permitted) {
    stop_sharing();
    out.sharing_stopped = true;
  }
  // The self-view shows exactly what was sent.
  for (auto& unit : self_units_.try_receive_many(self_units_.capacity()))
    self_view_.feed_frame(unit);
  for (auto& packet : session_.transport().drain()) {
    if (packet.sender == local_user_) continue;
    receive(std::move(packet));
  }
  if (decoding_) decoding_->take_latest(latest_);
  return out;
}

bool CallMedia::handle_stops() {
  bool sharing_stopped = false;
  while (auto stop = stops_.try_receive()) {
    notice_ = stop->notice;
    if (stop->sequence_limit) {
      // Nothing more is sent until the call is left; the sources may stay.
      if (screen_ || screen_request_) {
        stop_sharing();
        sharing_stopped = true;
      }
      continue;
    }
    switch (stop->kind) {
      case MediaKind::Microphone:
        static_cast<void>(audio_->update({}));
        break;
      case MediaKind::Camera:
        camera_.reset();
        break;
      case MediaKind::Screen:
        stop_sharing();
        sharing_stopped = true;
        break;
    }
  }
  return sharing_stopped;
}

void CallMedia::update_camera(const MediaFlags& flags) {
  if (flags.audio_only || !flags.permitted) {
    camera_.reset();
    camera_retry_.reset();
    return;
  }
  if (camera_) return;
  const auto now = std::chrono::steady_clock::now();
  if (camera_retry_ && now < *camera_retry_) return;
  cs::capture::CaptureOutput output;
  output.payload = [this](std::vector<std::uint8_t> unit) {
    // A full self-view queue drops this unit; the call does not notice.
    self_units_.try_send(std::vector<std::uint8_t>(unit));
    publish(MediaKind::Camera, std::move(unit));
  };
  output.error = [](const cs::FrameError&) {};  // a frame lost; the next one may do
  auto capture =
      cs::capture::EncodedCapture::start(options_.devices.camera, kCameraWidth, kCameraHeight,
                                         kVideoFps, cs::capture::Coding::CameraH264, output);
  if (!capture) {
    base::log::debug("chat", "camera: {}", capture.error());
    camera_retry_ = now + kCameraRetry;
    return;
  }
  camera_ = std::move(capture).value();
  camera_retry_.reset();
  // A new encoder starts a new stream: the self-view decodes it afresh.
  self_view_.clear();
}

void CallMedia::start_sharing(std::uint32_t node, std::unique_ptr<ScreenRequest> request) {
  screen_.reset();
  screen_request_ = std::move(request);
  if (!options_.carries_media) return;
  cs::capture::CaptureOutput output;
  output.payload = [this](std::vector<std::uint8_t> chunk) {
    publish(MediaKind::Screen, std::move(chunk));
  };
  output.error = [this](const cs::FrameError& error) {
    stops_.try_send(
        SourceStop{MediaKind::Screen, "Screen sharing stopped: " + error.display_text(), false});
  };
  auto capture =
      cs::capture::EncodedCapture::start(options_.devices.screen(node), kScreenWidth, kScreenHeight,
                                         kVideoFps, cs::capture::Coding::ScreenStream, output);
  if (!capture) {
    base::log::debug("chat", "screen: {}", capture.error());
    return;
  }
  screen_ = std::move(capture).value();
}

void CallMedia::stop_sharing() {
  screen_.reset();
  screen_request_.reset();  // ends the portal's session
}

void CallMedia::receive(MediaPacket packet) {
  counters_.received[static_cast<std::size_t>(packet.kind)]++;
  switch (packet.kind) {
    case MediaKind::Microphone:
      // Only the loopback hands audio to the UI thread; the network plays it
      // on its own thread.
      audio_->receive(packet.sender, packet.payload);
      return;
    case MediaKind::Camera:
    case MediaKind::Screen:
      if (!decoding_) decoding_ = std::make_unique<VideoDecoding>();
      decoding_->offer(std::move(packet));
      return;
  }
}

void CallMedia::settle_video() {
  if (!decoding_) return;
  decoding_->wait_idle();
  decoding_->take_latest(latest_);
}

void CallMedia::tear_down() {
  if (!live_ && !camera_ && !screen_ && !screen_request_) return;
  live_ = false;
  static_cast<void>(audio_->update({}));
  camera_.reset();
  camera_retry_.reset();
  stop_sharing();
  // Streaming threads are gone: what they left behind is stale.
  while (stops_.try_receive()) {
  }
  while (self_units_.try_receive()) {
  }
  self_view_.clear();
  decoding_.reset();
  latest_.clear();
  publisher_.reset();
  exhausted_.store(false);
  // No one is admitted out of a call, and the peers' streams end, so that a
  // rejoin starts fresh streams at sequence 0.
  session_.transport().admit({});
  session_.transport().hang_up();
  session_.transport().drain();
}

}  // namespace chat::media
