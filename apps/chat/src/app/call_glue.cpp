// The call's share of the application: the hooks the call controller uses
// to reach the document and the permissions, and starting or opening a call
// from the conversation.

#include <algorithm>

#include "actions/chat_action_format.hpp"
#include "app/chat_app.hpp"
#include "doc/projection.hpp"

namespace chat {

// Asks the permission set for capture, with an empty second field. start_or_open_call checks it
// before joining or expanding a call, and the controller reaches it through call_hooks.
bool ChatApp::may_capture() const {
  return permissions_.check({vesk_actions::Permission::Capture, {}});
}

std::vector<VoiceParticipant> ChatApp::voice_participants(const std::string& channel) const {
  // Without glue_ there is no workspace document to read, so every channel has no participants.
  if (!glue_) return {};
  return doc::list_voice_participants(glue_->workspace.doc(), channel);
}

// The joined channel's roster is passed only while in a call; otherwise the state is combined with
// an empty list. call_ must be set.
std::vector<VoiceParticipant> ChatApp::call_participants() const {
  const auto& state = call_->state();
  return media::call_participants(
      state, state.in_call ? voice_participants(state.channel) : std::vector<VoiceParticipant>{});
}

// Each hook captures this, so whatever holds the hooks must not outlive the ChatApp.
// voice_channel_workspace gives none for unknown channels and for channels that are not voice
// channels.
media::CallHooks ChatApp::call_hooks() {
  media::CallHooks hooks;
  hooks.may_capture = [this] { return may_capture(); };
  hooks.dispatch = [this](const ChatAction& action) { dispatch(action); };
  hooks.participants = [this](const std::string& channel) { return voice_participants(channel); };
  hooks.voice_channel_workspace = [this](const std::string& id) -> std::optional<std::string> {
    const Channel* ch = model_.channel(id);
    if (!ch || ch->kind != ChannelKind::Voice) return std::nullopt;
    return ch->workspace;
  };
  hooks.reset_overlay = [this] { floating_call_.reset(); };
  hooks.request_redraw = [this] { redraw_requested_ = true; };
  return hooks;
}

// While in a call, this only toggles the expanded view, and it refuses when capture is no longer
// allowed. Otherwise it uses the open channel if that is a voice channel. Failing that, it uses
// the non-archived voice channel of the conversation's workspace with the lowest order: orders 3
// and 1 pick 1, and on a tie the first listed is kept.
bool ChatApp::start_or_open_call() {
  auto& call = *call_;
  if (call.state().in_call) {
    if (!may_capture()) return false;
    call.toggle_expanded();
    return true;
  }
  // The conversation's call: the open channel when it is a voice channel,
  // else the first voice channel of the conversation's workspace.
  const Channel* target = model_.channel(nav_.open_channel);
  if (!target || target->kind != ChannelKind::Voice) {
    target = nullptr;
    for (const auto& ch : model_.channels) {
      if (ch.workspace != nav_.conversation_workspace || ch.kind != ChannelKind::Voice ||
          ch.archived)
        continue;
      if (!target || ch.order < target->order) target = &ch;
    }
  }
  if (!target || !may_capture()) return false;
  call.join_call(target->id);
  // Success is read back from the state, because join_call can leave the app outside the call.
  return call.state().in_call;
}

// Handles only join and leave actions for the local user, encoded as plain chat actions with no
// operation type; none means the action is not handled here. Joining a channel that is not a voice
// channel is an error. A join that leaves the app outside that channel is reported as a capture
// refusal. Leaving a call the app is not in is not handled here.
std::optional<base::Status> ChatApp::call_action(const vesk_actions::EncodedAction& action) {
  if (action.kind != "chat.action" || action.operation_type) return std::nullopt;
  auto decoded = decode_chat_action(action.payload);
  if (!decoded.ok()) return std::nullopt;
  if (const auto* join = std::get_if<chat_action::JoinCall>(&decoded->value)) {
    if (join->user != options_.me.user_id) return std::nullopt;
    const Channel* ch = model_.channel(join->channel);
    if (!ch || ch->kind != ChannelKind::Voice)
      return base::make_error(join->channel + " is not a voice channel");
    call_->join_call(join->channel);
    const auto& state = call_->state();
    if (state.in_call && state.channel == join->channel) return base::Status{};
    return base::make_error("the call could not be joined: capture is not permitted");
  }
  if (const auto* leave = std::get_if<chat_action::LeaveCall>(&decoded->value)) {
    if (leave->user != options_.me.user_id) return std::nullopt;
    const auto& state = call_->state();
    if (!state.in_call || state.channel != leave->channel) return std::nullopt;
    call_->leave_call();
    return base::Status{};
  }
  return std::nullopt;
}

}  // namespace chat
