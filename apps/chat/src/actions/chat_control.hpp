#pragma once
// ChatControl: what a clickable element of the chat does. Every hit region
// carries one; a click, an accessibility client and an automation client
// naming it all run the same control. The variant order never changes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/records.hpp"

namespace chat {

// A screen point in logical pixels where a popover opens.
struct Anchor {
  double x = 0;
  double y = 0;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

namespace chat_control {

struct Inbox {
  static constexpr std::string_view kName = "Inbox";
  friend bool operator==(const Inbox&, const Inbox&) = default;
};
struct CurrentContext {
  static constexpr std::string_view kName = "CurrentContext";
  friend bool operator==(const CurrentContext&, const CurrentContext&) = default;
};
struct Channel {
  static constexpr std::string_view kName = "Channel";
  std::string id;
  friend bool operator==(const Channel&, const Channel&) = default;
};
struct VoiceChannel {
  static constexpr std::string_view kName = "VoiceChannel";
  std::string id;
  friend bool operator==(const VoiceChannel&, const VoiceChannel&) = default;
};
struct CategoryToggle {
  static constexpr std::string_view kName = "CategoryToggle";
  std::string id;
  friend bool operator==(const CategoryToggle&, const CategoryToggle&) = default;
};
struct AddChannel {
  static constexpr std::string_view kName = "AddChannel";
  std::string workspace;
  std::string category;
  friend bool operator==(const AddChannel&, const AddChannel&) = default;
};
struct AddCategory {
  static constexpr std::string_view kName = "AddCategory";
  std::string workspace;
  friend bool operator==(const AddCategory&, const AddCategory&) = default;
};
struct FocusRename {
  static constexpr std::string_view kName = "FocusRename";
  friend bool operator==(const FocusRename&, const FocusRename&) = default;
};
struct Reaction {
  static constexpr std::string_view kName = "Reaction";
  std::string msg;
  std::string emoji;
  friend bool operator==(const Reaction&, const Reaction&) = default;
};
struct AddReaction {
  static constexpr std::string_view kName = "AddReaction";
  std::string msg;
  Anchor anchor;
  friend bool operator==(const AddReaction&, const AddReaction&) = default;
};
struct OpenThread {
  static constexpr std::string_view kName = "OpenThread";
  std::string id;
  friend bool operator==(const OpenThread&, const OpenThread&) = default;
};
struct EditHistory {
  static constexpr std::string_view kName = "EditHistory";
  std::string msg;
  Anchor anchor;
  friend bool operator==(const EditHistory&, const EditHistory&) = default;
};
struct MessageMenu {
  static constexpr std::string_view kName = "MessageMenu";
  std::string msg;
  friend bool operator==(const MessageMenu&, const MessageMenu&) = default;
};
struct EditSave {
  static constexpr std::string_view kName = "EditSave";
  friend bool operator==(const EditSave&, const EditSave&) = default;
};
struct EditCancel {
  static constexpr std::string_view kName = "EditCancel";
  friend bool operator==(const EditCancel&, const EditCancel&) = default;
};
struct FocusEdit {
  static constexpr std::string_view kName = "FocusEdit";
  friend bool operator==(const FocusEdit&, const FocusEdit&) = default;
};
struct EmojiChoice {
  static constexpr std::string_view kName = "EmojiChoice";
  std::string emoji;
  friend bool operator==(const EmojiChoice&, const EmojiChoice&) = default;
};
struct FocusMain {
  static constexpr std::string_view kName = "FocusMain";
  friend bool operator==(const FocusMain&, const FocusMain&) = default;
};
struct FocusThread {
  static constexpr std::string_view kName = "FocusThread";
  friend bool operator==(const FocusThread&, const FocusThread&) = default;
};
struct Send {
  static constexpr std::string_view kName = "Send";
  friend bool operator==(const Send&, const Send&) = default;
};
struct JumpToLatest {
  static constexpr std::string_view kName = "JumpToLatest";
  friend bool operator==(const JumpToLatest&, const JumpToLatest&) = default;
};
struct ComposerEmoji {
  static constexpr std::string_view kName = "ComposerEmoji";
  bool thread = false;  // the thread reply composer, else the channel composer
  Anchor anchor;
  friend bool operator==(const ComposerEmoji&, const ComposerEmoji&) = default;
};
struct Attach {
  static constexpr std::string_view kName = "Attach";
  friend bool operator==(const Attach&, const Attach&) = default;
};
struct AttachPick {
  static constexpr std::string_view kName = "AttachPick";
  std::size_t index = 0;
  friend bool operator==(const AttachPick&, const AttachPick&) = default;
};
struct StartCall {
  static constexpr std::string_view kName = "StartCall";
  friend bool operator==(const StartCall&, const StartCall&) = default;
};
struct CloseThread {
  static constexpr std::string_view kName = "CloseThread";
  friend bool operator==(const CloseThread&, const CloseThread&) = default;
};
struct CallDragHandle {
  static constexpr std::string_view kName = "CallDragHandle";
  friend bool operator==(const CallDragHandle&, const CallDragHandle&) = default;
};
struct CallParticipantsToggle {
  static constexpr std::string_view kName = "CallParticipantsToggle";
  friend bool operator==(const CallParticipantsToggle&, const CallParticipantsToggle&) = default;
};
struct CallMute {
  static constexpr std::string_view kName = "CallMute";
  friend bool operator==(const CallMute&, const CallMute&) = default;
};
struct CallDeafen {
  static constexpr std::string_view kName = "CallDeafen";
  friend bool operator==(const CallDeafen&, const CallDeafen&) = default;
};
struct CallAudioOnly {
  static constexpr std::string_view kName = "CallAudioOnly";
  friend bool operator==(const CallAudioOnly&, const CallAudioOnly&) = default;
};
struct CallShareScreen {
  static constexpr std::string_view kName = "CallShareScreen";
  friend bool operator==(const CallShareScreen&, const CallShareScreen&) = default;
};
struct CallExpand {
  static constexpr std::string_view kName = "CallExpand";
  friend bool operator==(const CallExpand&, const CallExpand&) = default;
};
struct CallLeave {
  static constexpr std::string_view kName = "CallLeave";
  friend bool operator==(const CallLeave&, const CallLeave&) = default;
};
struct ToggleLeftFlap {
  static constexpr std::string_view kName = "ToggleLeftFlap";
  friend bool operator==(const ToggleLeftFlap&, const ToggleLeftFlap&) = default;
};
struct ToggleRightFlap {
  static constexpr std::string_view kName = "ToggleRightFlap";
  friend bool operator==(const ToggleRightFlap&, const ToggleRightFlap&) = default;
};
struct Dismiss {
  static constexpr std::string_view kName = "Dismiss";
  friend bool operator==(const Dismiss&, const Dismiss&) = default;
};
// The parts of the card that invites another device or joins one.
enum class DeviceLinkPart : unsigned char { Ticket, Copy, Join, Close };
struct DeviceLink {
  static constexpr std::string_view kName = "DeviceLink";
  DeviceLinkPart part = DeviceLinkPart::Close;
  friend bool operator==(const DeviceLink&, const DeviceLink&) = default;
};

}  // namespace chat_control

using ChatControl =
    std::variant<chat_control::Inbox, chat_control::CurrentContext, chat_control::Channel,
                 chat_control::VoiceChannel, chat_control::CategoryToggle, chat_control::AddChannel,
                 chat_control::AddCategory, chat_control::FocusRename, chat_control::Reaction,
                 chat_control::AddReaction, chat_control::OpenThread, chat_control::EditHistory,
                 chat_control::MessageMenu, chat_control::EditSave, chat_control::EditCancel,
                 chat_control::FocusEdit, chat_control::EmojiChoice, chat_control::FocusMain,
                 chat_control::FocusThread, chat_control::Send, chat_control::JumpToLatest,
                 chat_control::ComposerEmoji, chat_control::Attach, chat_control::AttachPick,
                 chat_control::StartCall, chat_control::CloseThread, chat_control::CallDragHandle,
                 chat_control::CallParticipantsToggle, chat_control::CallMute,
                 chat_control::CallDeafen, chat_control::CallAudioOnly,
                 chat_control::CallShareScreen, chat_control::CallExpand, chat_control::CallLeave,
                 chat_control::ToggleLeftFlap, chat_control::ToggleRightFlap, chat_control::Dismiss,
                 chat_control::DeviceLink>;

inline constexpr std::size_t kChatControlCount = std::variant_size_v<ChatControl>;

// The variant's own name ("CategoryToggle").
std::string_view control_variant_name(const ChatControl& control);
// The debug text of controls addressed as "chat.control:" + debug text.
std::string control_debug_text(const ChatControl& control);
// The stable name outside clients address the control by.
std::string semantic_name(const ChatControl& control);

// What the labels read of the application's state.
struct ControlLabelContext {
  const std::vector<Workspace>* workspaces = nullptr;
  const std::vector<Channel>* channels = nullptr;
  const std::vector<Category>* categories = nullptr;
  std::string context_workspace;  // the rail tile's workspace id
  bool inbox_shown = false;
  // Whether the local user has reacted to `msg` with `emoji`.
  std::function<bool(std::string_view msg, std::string_view emoji)> local_user_reacted;
  // File name of the attachment candidate at an index, if there is one.
  std::function<std::optional<std::string>(std::size_t index)> attach_candidate_name;
};

// None for controls without a label of their own; the framework's default
// applies to them.
std::optional<std::string> accessible_label(const ChatControl& control,
                                            const ControlLabelContext& context);

// "#" for a text channel, "🔊" for a voice channel.
std::string_view channel_glyph(ChannelKind kind);

}  // namespace chat
