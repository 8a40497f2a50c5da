#pragma once
// What the local user's gestures do to a call: join (leaving another call
// first), leave, the switches, screen-share requests, and the continuation
// record exchanged with the desktop's realtime-continuity service. Each change
// is published to the document as a chat action; media follows the local
// state at the next frame (CallMedia). UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/call_continuation.hpp"
#include "media/call_media.hpp"
#include "media/call_state.hpp"
#include "model/chat_action.hpp"

namespace chat::media {

// What the controller asks of the application.
struct CallHooks {
  // The framework's media-capture permission.
  std::function<bool()> may_capture = [] { return true; };
  std::function<void(const ChatAction&)> dispatch = [](const ChatAction&) {};
  // The participants the document lists for a channel, now.
  std::function<std::vector<VoiceParticipant>(const std::string& channel)> participants =
      [](const std::string&) { return std::vector<VoiceParticipant>{}; };
  // The workspace of the voice channel with this id; nothing when no voice
  // channel has it.
  std::function<std::optional<std::string>(const std::string& channel)> voice_channel_workspace =
      [](const std::string&) { return std::nullopt; };
  // Joining, leaving and resuming reset the overlay's drag and transitions.
  std::function<void()> reset_overlay = [] {};
  std::function<void()> request_redraw = [] {};
};

// How a resumed continuation ended, reported under the framework's request id.
struct ResumeOutcome {
  std::string request_id;
  bool ok = false;
  friend bool operator==(const ResumeOutcome&, const ResumeOutcome&) = default;
};

class CallController {
 public:
  CallController(std::string local_user, CallMediaOptions options, CallHooks hooks);

  const CallState& state() const { return state_; }
  CallMedia& media() { return media_; }
  const CallMedia& media() const { return media_; }

  // By value: publishing refreshes the model the caller's text may live in.
  void join_call(std::string channel);
  // The control: LeaveCall, leave locally, the leave tone. Nothing outside a call.
  void leave_call();
  // The framework's leave request, applied at the next frame without a tone.
  void request_leave() { leave_requested_ = true; }
  void toggle_mute();
  void toggle_deafen();
  void toggle_audio_only();
  void toggle_share_screen();
  void toggle_expanded() { state_.expanded = !state_.expanded; }
  void toggle_participants() { state_.participants_open = !state_.participants_open; }

  // The continuation of the running call as JSON, or nothing.
  std::optional<std::string> call_continuation() const;
  // Keeps a continuation to resume later; false when it does not parse, is
  // not valid or names no voice channel of that workspace.
  bool accept_continuation(std::string_view json);
  // Applied at the next frame when it equals the accepted one; else dropped.
  void resume_continuation(std::string request_id, const ChatCallContinuation& continuation);
  std::vector<ResumeOutcome> take_resume_outcomes() { return std::exchange(outcomes_, {}); }
  const std::optional<ChatCallContinuation>& accepted_continuation() const { return accepted_; }

  // Frame cycle, before the document is read: the leave request, a pending
  // resume, the screen-capture answer and a SetScreenShare owed.
  void before_document();
  // Frame cycle, after the document is read: the media step.
  void media_step();

  bool capture_pending() const { return request_ != nullptr; }

 private:
  void enter(const std::string& channel);
  void leave_locally();
  void publish_state();
  void publish_share();
  void request_capture(std::optional<std::string> resume_id);
  void poll_capture();
  void apply_resume();

  std::string local_user_;
  CallHooks hooks_;
  CallState state_;
  CallMedia media_;
  bool leave_requested_ = false;
  bool publish_share_next_ = false;
  std::unique_ptr<ScreenRequest> request_;
  std::optional<std::string> request_resume_id_;
  std::optional<ChatCallContinuation> accepted_;
  struct PendingResume {
    std::string request_id;
    ChatCallContinuation continuation;
  };
  std::optional<PendingResume> pending_resume_;
  std::vector<ResumeOutcome> outcomes_;
};

}  // namespace chat::media
