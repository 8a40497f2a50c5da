/*
 * Test doubles for the media layer. RecordingTransport logs each ticket dialled, user admitted and
 * packet sent, and returns whatever the test puts in inbound. test_call_media supplies generated
 * sources and a discarding sink. FakeScreen hands out screen requests that share one state block
 * with the test, which sets the answer or the closed flag and reads the counters.
 */
#pragma once
// A media transport that records what the application asks of it.

#include <mutex>
#include <string>
#include <vector>

#include "media/call_media.hpp"
#include "media/media_transport.hpp"
#include "media/screen_request.hpp"

namespace media_test {

using namespace chat::media;

class RecordingTransport final : public MediaTransport {
 public:
  std::optional<std::string> ticket() const override { return ticket_text; }
  bool connect(const std::string& t) override {
    dialled.push_back(t);
    return true;
  }
  // Only send and sent_copy take the mutex, so packets may be appended from another thread while
  // the test reads a copy.
  bool send(const MediaPacket& p) override {
    std::lock_guard lock(mu);
    sent.push_back(p);
    return true;
  }
  // Queued inbound packets are returned once; inbound is left empty.
  std::vector<MediaPacket> drain() override { return std::exchange(inbound, {}); }
  void admit(const std::vector<PeerTicket>& participants) override {
    for (const auto& p : participants) admitted.push_back(p.user_id);
  }
  void hang_up() override { ++hang_ups; }
  void set_audio_receiver(AudioReceiver) override {}

  std::vector<MediaPacket> sent_copy() {
    std::lock_guard lock(mu);
    return sent;
  }

  std::string ticket_text = "mine";
  std::vector<std::string> dialled;
  std::vector<std::string> admitted;
  std::vector<MediaPacket> inbound;  // handed out by the next drain
  int hang_ups = 0;
  std::mutex mu;
  std::vector<MediaPacket> sent;
};

}  // namespace media_test

namespace media_test {

// Test sources and sinks: calls run headless and need no devices.
inline CallMediaOptions test_call_media() {
  CallMediaOptions options;
  options.devices.microphone = "audiotestsrc is-live=true samplesperbuffer=960";
  options.devices.speaker = "fakesink sync=false";
  options.devices.camera = "videotestsrc is-live=true pattern=ball";
  // The id passed in is ignored; every screen gets the same test pattern.
  options.devices.screen = [](std::uint32_t) {
    return std::string("videotestsrc is-live=true pattern=smpte");
  };
  return options;
}

// A screen request the test answers itself.
struct FakeScreen {
  struct Shared {
    std::optional<base::Result<std::uint32_t>> answer;
    bool closed = false;
    int requests = 0;
    int alive = 0;  // requests not yet released (the portal session)
  };
  class Request final : public ScreenRequest {
   public:
    // alive rises with each live Request and falls when one is destroyed, letting a test see
    // whether a request was released.
    explicit Request(std::shared_ptr<Shared> s) : s_(std::move(s)) { ++s_->alive; }
    ~Request() override { --s_->alive; }
    std::optional<base::Result<std::uint32_t>> try_take() override {
      // An answer is handed out once; later calls get nothing until the test sets another.
      return std::exchange(s_->answer, std::nullopt);
    }
    bool closed() const override { return s_->closed; }

   private:
    std::shared_ptr<Shared> s_;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  ScreenRequester requester() {
    // The lambda holds its own reference to the state, so requests stay valid after the FakeScreen
    // is destroyed.
    return [s = shared] {
      ++s->requests;
      return std::make_unique<Request>(s);
    };
  }
};

}  // namespace media_test
