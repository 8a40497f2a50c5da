/*
 * Drives the local side of a voice call: joining, leaving, the mute, deafen and audio-only
 * switches, screen sharing, and handing a call over as a continuation. Local state lives in
 * state_. Every change other participants should see goes out as a chat action through hooks_, and
 * media work goes to media_. Screen capture is asynchronous: request_capture holds a single
 * request, and poll_capture, run from before_document each frame, acts on its answer. A
 * continuation resumes only after accept_continuation has stored a checked record and
 * resume_continuation has queued a request for that same record.
 */
#include "media/call_controller.hpp"

#include <utility>

namespace chat::media {
namespace ca = chat_action;

CallController::CallController(std::string local_user, CallMediaOptions options, CallHooks hooks)
    : local_user_(std::move(local_user)),
      hooks_(std::move(hooks)),
      media_(local_user_, std::move(options)) {}

// Resets only the per-call switches. muted and audio_only carry over, so a user muted in one call
// joins the next one muted.
void CallController::enter(const std::string& channel) {
  state_.in_call = true;
  state_.channel = channel;
  state_.expanded = false;
  state_.deafened = false;
  state_.sharing = false;
  hooks_.reset_overlay();
}

void CallController::join_call(std::string channel) {
  if (!hooks_.may_capture()) return;
  // Rejoining the same channel skips both the LeaveCall and tear_down, but still stops any share
  // and starts a new session.
  if (state_.in_call && state_.channel != channel) {
    hooks_.dispatch(ChatAction{ca::LeaveCall{state_.channel, local_user_}});
    // The old call's peers are hung up and its share ends; the new call
    // numbers its media from 0 on fresh streams.
    media_.tear_down();
  }
  // Joining clears `sharing`: a share running in this call ends with it.
  media_.stop_sharing();
  enter(channel);
  media_.start_session();
  hooks_.dispatch(ChatAction{ca::JoinCall{channel, local_user_}});
  if (auto ticket = media_.ticket())
    hooks_.dispatch(ChatAction{ca::SetCallTicket{channel, local_user_, *ticket}});
  // Runs after enter, so in_call is true and the state goes to the new channel before dialing.
  publish_state();
  media_.dial(hooks_.participants(channel));
  if (media_.carries_media()) media_.tones().play(audio::Tone::Join);
  hooks_.request_redraw();
}

// Changes local state only and dispatches nothing. It also drops a share publication still owed
// from the call being left.
void CallController::leave_locally() {
  state_.in_call = false;
  state_.expanded = false;
  state_.sharing = false;
  publish_share_next_ = false;
  hooks_.reset_overlay();
}

void CallController::leave_call() {
  if (!state_.in_call) return;
  hooks_.dispatch(ChatAction{ca::LeaveCall{state_.channel, local_user_}});
  leave_locally();
  if (media_.carries_media()) media_.tones().play(audio::Tone::Leave);
  hooks_.request_redraw();
}

void CallController::publish_state() {
  if (!state_.in_call) return;
  // The third argument is the inverse of muted: muted true sends false, true.
  hooks_.dispatch(ChatAction{ca::SetCallState{state_.channel, local_user_, !state_.muted,
                                              state_.muted, state_.deafened, state_.audio_only}});
}

void CallController::publish_share() {
  if (!state_.in_call) return;
  hooks_.dispatch(ChatAction{ca::SetScreenShare{state_.channel, local_user_, state_.sharing}});
}

void CallController::toggle_mute() {
  if (!hooks_.may_capture()) return;
  state_.muted = !state_.muted;
  // Unmuting also undeafens, and deafening also mutes (below). Starting unmuted, a deafen gives
  // deafened and muted; a later unmute clears both.
  if (!state_.muted) state_.deafened = false;
  publish_state();
}

void CallController::toggle_deafen() {
  if (!hooks_.may_capture()) return;
  state_.deafened = !state_.deafened;
  if (state_.deafened) state_.muted = true;
  publish_state();
}

void CallController::toggle_audio_only() {
  if (!hooks_.may_capture()) return;
  state_.audio_only = !state_.audio_only;
  publish_state();
}

void CallController::toggle_share_screen() {
  // A running share stops and is published at once; starting one only asks for capture, which
  // poll_capture answers later.
  if (!state_.in_call) return;
  if (state_.sharing) {
    media_.stop_sharing();
    state_.sharing = false;
    publish_share();
    return;
  }
  request_capture(std::nullopt);
}

void CallController::request_capture(std::optional<std::string> resume_id) {
  // One request at a time; a resume id that comes with a refused request is dropped.
  if (request_ || !hooks_.may_capture()) return;
  request_ = media_.screen_requester()();
  request_resume_id_ = std::move(resume_id);
}

void CallController::poll_capture() {
  if (!request_) return;
  auto answer = poll_screen_request(*request_);
  // With no answer yet, the request stays in place for the next poll.
  if (!answer) return;
  // Moving the request out frees the slot for a new one; it passes to media_ when sharing starts
  // and is released here otherwise.
  std::unique_ptr<ScreenRequest> request = std::move(request_);
  const auto resume_id = std::exchange(request_resume_id_, std::nullopt);
  if (answer->ok()) {
    // A resumed share starts whatever the call state is and records success; no SetScreenShare is
    // dispatched here.
    if (resume_id) {
      media_.start_sharing(answer->value(), std::move(request));
      state_.sharing = true;
      outcomes_.push_back({*resume_id, true});
      return;
    }
    // An answer that comes after the call was left, or while the user was
    // refused meanwhile, is not used.
    if (state_.in_call && !state_.sharing && hooks_.may_capture()) {
      media_.start_sharing(answer->value(), std::move(request));
      state_.sharing = true;
      publish_share_next_ = true;
    }
    return;
  }
  // Refused or cancelled: outside a resume nothing is shown.
  if (resume_id) {
    // A refused resume drops the call locally without dispatching LeaveCall and reports failure
    // for the request id.
    leave_locally();
    outcomes_.push_back({*resume_id, false});
  }
}

std::optional<std::string> CallController::call_continuation() const {
  if (!state_.in_call) return std::nullopt;
  const auto workspace = hooks_.voice_channel_workspace(state_.channel);
  if (!workspace) return std::nullopt;
  ChatCallContinuation c;
  c.workspace_id = *workspace;
  c.channel_id = state_.channel;
  // Microphone is always true and shared audio always false, so validity rests on the ids. For
  // example audio_only true and not sharing gives media {true, false, false, false} and controls
  // {muted, true, false, true}.
  c.media = {true, !state_.audio_only, state_.sharing, false};
  c.controls = {state_.muted, state_.audio_only, false, true};
  if (!is_valid(c)) return std::nullopt;
  return to_json(c);
}

bool CallController::accept_continuation(std::string_view json) {
  auto parsed = parse_continuation(json);
  // Stored only after it parses, passes the rules, and its channel resolves to the named
  // workspace; it replaces any record accepted earlier.
  if (!parsed || !is_valid(*parsed)) return false;
  const auto workspace = hooks_.voice_channel_workspace(parsed->channel_id);
  if (!workspace || *workspace != parsed->workspace_id) return false;
  accepted_ = std::move(parsed).value();
  return true;
}

void CallController::resume_continuation(std::string request_id,
                                         const ChatCallContinuation& continuation) {
  // Only queued here; before_document applies it, and a later call replaces a pending one.
  pending_resume_ = PendingResume{std::move(request_id), continuation};
}

void CallController::apply_resume() {
  auto pending = std::exchange(pending_resume_, std::nullopt);
  // The pending request is consumed either way; one that differs from the accepted record is
  // dropped without any outcome.
  if (!pending || !accepted_ || pending->continuation != *accepted_) return;
  const auto& c = pending->continuation;
  // Whatever ran before is replaced by the resumed call.
  media_.tear_down();
  enter(c.channel_id);
  state_.muted = c.controls.microphone_muted;
  // With camera true and camera_muted false, audio_only is false; either a muted or an absent
  // camera turns it on.
  state_.audio_only = c.controls.camera_muted || !c.media.camera;
  // A live shared screen makes the outcome wait for poll_capture; otherwise success is recorded
  // right away.
  if (c.media.screen_share && !c.controls.screen_share_paused)
    request_capture(pending->request_id);
  else
    outcomes_.push_back({pending->request_id, true});
}

// A requested leave comes first, then the owed share publication, then a pending resume, then
// polling; an answer polled now is published at the next call.
void CallController::before_document() {
  // leave_requested_ is cleared even when no call is running.
  if (std::exchange(leave_requested_, false) && state_.in_call) {
    hooks_.dispatch(ChatAction{ca::LeaveCall{state_.channel, local_user_}});
    leave_locally();
  }
  // Owed by an earlier frame: an answer polled below is published at the next.
  if (std::exchange(publish_share_next_, false)) publish_share();
  if (pending_resume_) apply_resume();
  poll_capture();
}

void CallController::media_step() {
  MediaFlags flags{state_.in_call, state_.muted, state_.deafened, state_.audio_only,
                   hooks_.may_capture()};
  // Outside a call the media step sees no participants.
  const auto participants =
      state_.in_call ? hooks_.participants(state_.channel) : std::vector<VoiceParticipant>{};
  const auto outcome = media_.step(flags, participants);
  // When media ends the share on its own, sharing is cleared and the change is published at the
  // next before_document.
  if (outcome.sharing_stopped && state_.sharing) {
    state_.sharing = false;
    publish_share_next_ = true;
  }
}

}  // namespace chat::media
