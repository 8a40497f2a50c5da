#include "actions/chat_control.hpp"

#include <cstdio>
#include <type_traits>

#include "actions/resources.hpp"
#include "base/overloaded.hpp"

namespace chat {
namespace {

namespace cc = chat_control;

// A quoted string the way a debug print writes it, so that ids with quotes
// or control characters still give one unambiguous name.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

const Channel* find_channel(const ControlLabelContext& ctx, std::string_view id) {
  if (!ctx.channels) return nullptr;
  for (const auto& c : *ctx.channels) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Workspace* find_workspace(const ControlLabelContext& ctx, std::string_view id) {
  if (!ctx.workspaces) return nullptr;
  for (const auto& w : *ctx.workspaces) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

std::string channel_control_label(const ControlLabelContext& ctx, std::string_view id,
                                  ChannelKind fallback_kind) {
  const Channel* ch = find_channel(ctx, id);
  std::string out(channel_glyph(ch ? ch->kind : fallback_kind));
  out.push_back(' ');
  if (ch) out += ch->name;
  if (ctx.inbox_shown) {
    const Workspace* ws = ch ? find_workspace(ctx, ch->workspace) : nullptr;
    out += ", from ";
    out += ws && !trim_text(ws->name).empty() ? ws->name : "Vesk workspace";
  }
  if (ch && ch->unread > 0) out += ", " + std::to_string(ch->unread) + " unread";
  return out;
}

}  // namespace

std::string_view channel_glyph(ChannelKind kind) {
  return kind == ChannelKind::Voice ? "🔊" : "#";
}

std::string_view control_variant_name(const ChatControl& control) {
  // Each control type carries its own name, so the order of the variant
  // cannot drift from its names.
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kName; }, control);
}

std::string control_debug_text(const ChatControl& control) {
  if (const auto* menu = std::get_if<cc::MessageMenu>(&control)) {
    return "MessageMenu { msg: " + debug_quoted(menu->msg) + " }";
  }
  return std::string(control_variant_name(control));
}

std::string semantic_name(const ChatControl& control) {
  // One overload per control and no catch-all: a new control does not build
  // until it has its name.
  return std::visit(
      base::Overloaded{
          [](const cc::Inbox&) -> std::string { return "chat.inbox"; },
          [](const cc::CurrentContext&) -> std::string { return "chat.current-context"; },
          [](const cc::Channel& c) -> std::string { return "chat.channel:" + c.id; },
          [](const cc::VoiceChannel& c) -> std::string { return "chat.voice-channel:" + c.id; },
          [](const cc::CategoryToggle& c) -> std::string { return "chat.category-toggle:" + c.id; },
          [](const cc::AddChannel& c) -> std::string {
            return "chat.add-channel:" + c.workspace + ":" + c.category;
          },
          [](const cc::AddCategory& c) -> std::string {
            return "chat.add-category:" + c.workspace;
          },
          [](const cc::FocusRename&) -> std::string { return "chat.rename"; },
          [](const cc::Reaction& c) -> std::string {
            return "chat.reaction:" + c.msg + ":" + c.emoji;
          },
          [](const cc::AddReaction& c) -> std::string { return "chat.add-reaction:" + c.msg; },
          [](const cc::OpenThread& c) -> std::string { return "chat.open-thread:" + c.id; },
          [](const cc::EditHistory& c) -> std::string { return "chat.edit-history:" + c.msg; },
          [](const cc::EditSave&) -> std::string { return "chat.edit-save"; },
          [](const cc::EditCancel&) -> std::string { return "chat.edit-cancel"; },
          [](const cc::FocusEdit&) -> std::string { return "chat.message-edit"; },
          [](const cc::EmojiChoice& c) -> std::string { return "chat.emoji-choice:" + c.emoji; },
          [](const cc::FocusMain&) -> std::string { return "chat.composer"; },
          [](const cc::FocusThread&) -> std::string { return "chat.thread-composer"; },
          [](const cc::Send&) -> std::string { return "chat.send"; },
          [](const cc::JumpToLatest&) -> std::string { return "chat.jump-to-latest"; },
          [](const cc::ComposerEmoji&) -> std::string { return "chat.composer-emoji"; },
          [](const cc::Attach&) -> std::string { return "chat.attach"; },
          [](const cc::AttachPick& c) -> std::string {
            return "chat.attach-pick:" + std::to_string(c.index);
          },
          [](const cc::StartCall&) -> std::string { return "chat.start-call"; },
          [](const cc::CloseThread&) -> std::string { return "chat.close-thread"; },
          [](const cc::CallParticipantsToggle&) -> std::string { return "chat.call-participants"; },
          [](const cc::CallMute&) -> std::string { return "chat.call-mute"; },
          [](const cc::CallDeafen&) -> std::string { return "chat.call-deafen"; },
          [](const cc::CallAudioOnly&) -> std::string { return "chat.call-audio-only"; },
          [](const cc::CallShareScreen&) -> std::string { return "chat.call-share-screen"; },
          [](const cc::CallExpand&) -> std::string { return "chat.call-expand"; },
          [](const cc::CallLeave&) -> std::string { return "chat.call-leave"; },
          [](const cc::ToggleLeftFlap&) -> std::string { return "chat.toggle-navigation"; },
          [](const cc::ToggleRightFlap&) -> std::string { return "chat.toggle-details"; },
          [&](const cc::MessageMenu&) -> std::string {
            return "chat.control:" + control_debug_text(control);
          },
          [&](const cc::CallDragHandle&) -> std::string {
            return "chat.control:" + control_debug_text(control);
          },
          [&](const cc::Dismiss&) -> std::string {
            return "chat.control:" + control_debug_text(control);
          },
          [](const cc::DeviceLink& c) -> std::string {
            switch (c.part) {
              case cc::DeviceLinkPart::Ticket:
                return "chat.device-ticket";
              case cc::DeviceLinkPart::Copy:
                return "chat.device-copy-ticket";
              case cc::DeviceLinkPart::Join:
                return "chat.device-join";
              case cc::DeviceLinkPart::Close:
                break;
            }
            return "chat.device-close";
          }},
      control);
}

std::optional<std::string> accessible_label(const ChatControl& control,
                                            const ControlLabelContext& ctx) {
  return std::visit(
      [&](const auto& c) -> std::optional<std::string> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cc::Inbox>) {
          std::uint64_t unread = 0;
          if (ctx.channels) {
            for (const auto& ch : *ctx.channels) unread += ch.unread;
          }
          return unread > 0 ? "Inbox, " + std::to_string(unread) + " unread" : "Inbox";
        } else if constexpr (std::is_same_v<T, cc::CurrentContext>) {
          const Workspace* ws = find_workspace(ctx, ctx.context_workspace);
          return (ws && !trim_text(ws->name).empty() ? ws->name
                                                     : std::string("Current workspace")) +
                 " channels, current workspace";
        } else if constexpr (std::is_same_v<T, cc::Channel>) {
          return channel_control_label(ctx, c.id, ChannelKind::Text);
        } else if constexpr (std::is_same_v<T, cc::VoiceChannel>) {
          return channel_control_label(ctx, c.id, ChannelKind::Voice);
        } else if constexpr (std::is_same_v<T, cc::CategoryToggle>) {
          bool collapsed = false;
          if (ctx.categories) {
            for (const auto& cat : *ctx.categories) {
              if (cat.id == c.id) collapsed = cat.collapsed;
            }
          }
          return collapsed ? "Expand" : "Collapse";
        } else if constexpr (std::is_same_v<T, cc::AddChannel>)
          return "Add channel";
        else if constexpr (std::is_same_v<T, cc::AddCategory>)
          return "Add category";
        else if constexpr (std::is_same_v<T, cc::FocusRename>)
          return "Rename field";
        else if constexpr (std::is_same_v<T, cc::Reaction>) {
          const bool mine = ctx.local_user_reacted && ctx.local_user_reacted(c.msg, c.emoji);
          return std::string(mine ? "Remove " : "Add ") + c.emoji + " reaction";
        } else if constexpr (std::is_same_v<T, cc::AddReaction>)
          return "Add reaction";
        else if constexpr (std::is_same_v<T, cc::OpenThread>)
          return "Open message thread";
        else if constexpr (std::is_same_v<T, cc::EditHistory>)
          return "Show edit history";
        else if constexpr (std::is_same_v<T, cc::EditSave>)
          return "Save message edit";
        else if constexpr (std::is_same_v<T, cc::EditCancel>)
          return "Cancel message edit";
        else if constexpr (std::is_same_v<T, cc::FocusEdit>)
          return "Edit message";
        else if constexpr (std::is_same_v<T, cc::EmojiChoice>)
          return "Choose " + c.emoji;
        else if constexpr (std::is_same_v<T, cc::FocusMain>)
          return "Message composer";
        else if constexpr (std::is_same_v<T, cc::FocusThread>)
          return "Thread reply composer";
        else if constexpr (std::is_same_v<T, cc::Send>)
          return "Send message";
        else if constexpr (std::is_same_v<T, cc::JumpToLatest>)
          return "Jump to latest message";
        else if constexpr (std::is_same_v<T, cc::ComposerEmoji>)
          return "Insert emoji";
        else if constexpr (std::is_same_v<T, cc::Attach>)
          return "Attach a workspace file";
        else if constexpr (std::is_same_v<T, cc::AttachPick>) {
          std::optional<std::string> name;
          if (ctx.attach_candidate_name) name = ctx.attach_candidate_name(c.index);
          return "Attach " + name.value_or("file");
        } else if constexpr (std::is_same_v<T, cc::StartCall>)
          return "Start or open call";
        else if constexpr (std::is_same_v<T, cc::CloseThread>)
          return "Close thread";
        else if constexpr (std::is_same_v<T, cc::CallParticipantsToggle>)
          return "Show call participants";
        else if constexpr (std::is_same_v<T, cc::CallMute>)
          return "Mute microphone";
        else if constexpr (std::is_same_v<T, cc::CallDeafen>)
          return "Deafen call audio";
        else if constexpr (std::is_same_v<T, cc::CallAudioOnly>)
          return "Turn camera off";
        else if constexpr (std::is_same_v<T, cc::CallShareScreen>)
          return "Share screen";
        else if constexpr (std::is_same_v<T, cc::CallExpand>)
          return "Expand or restore call";
        else if constexpr (std::is_same_v<T, cc::CallLeave>)
          return "Leave call";
        else if constexpr (std::is_same_v<T, cc::ToggleLeftFlap>)
          return "Show conversation navigation";
        else if constexpr (std::is_same_v<T, cc::ToggleRightFlap>)
          return "Show people or thread";
        else if constexpr (std::is_same_v<T, cc::DeviceLink>)
          return std::string(c.part == cc::DeviceLinkPart::Ticket ? "Invitation ticket"
                             : c.part == cc::DeviceLinkPart::Copy ? "Copy ticket"
                             : c.part == cc::DeviceLinkPart::Join ? "Join with this ticket"
                                                                  : "Close");
        else
          return std::nullopt;  // MessageMenu, CallDragHandle, Dismiss
      },
      control);
}

}  // namespace chat
