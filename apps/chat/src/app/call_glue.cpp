// The call's share of the application: the hooks the call controller uses
// to reach the document and the permissions, and starting or opening a call
// from the conversation.

#include <algorithm>

#include "app/chat_app.hpp"
#include "doc/projection.hpp"

namespace chat {

bool ChatApp::may_capture() const {
  return permissions_.check({vesk_actions::Permission::Capture, {}});
}

std::vector<VoiceParticipant> ChatApp::voice_participants(const std::string& channel) const {
  if (!glue_) return {};
  return doc::list_voice_participants(glue_->workspace.doc(), channel);
}

std::vector<VoiceParticipant> ChatApp::call_participants() const {
  const auto& state = call_->state();
  return media::call_participants(
      state, state.in_call ? voice_participants(state.channel) : std::vector<VoiceParticipant>{});
}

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
  return call.state().in_call;
}

}  // namespace chat
