// What each control does. A click, Tab + Enter, a screen reader and an
// automation client all end here. One overload per control and no catch-all:
// a new control does not build until it is handled.

#include "actions/mentions.hpp"
#include "actions/resources.hpp"
#include "app/chat_app.hpp"
#include "base/overloaded.hpp"
#include "base/random.hpp"
#include "doc/drafts.hpp"
#include "doc/projection.hpp"

namespace chat {
namespace {

namespace ca = chat_action;
namespace cc = chat_control;

// The prefix followed by a fresh random UUID in its simple form, for example "m_" for messages and
// "c_" for channels.
std::string new_id(std::string_view prefix) {
  return std::string(prefix) + base::Uuid::v4().simple();
}

}  // namespace

// Checks the workspace of the conversation being shown, not the context workspace, so opening a
// channel elsewhere changes what may be written.
bool ChatApp::can_write() const {
  return permissions_.check({vesk_actions::Permission::Write, nav_.conversation_workspace});
}

// An unknown id does nothing. Thread, focus, edit target and scroll position belong to the old
// channel and are dropped only when the channel actually changes. Reopening the same channel keeps
// them but still leaves the inbox.
void ChatApp::open_channel(const std::string& id) {
  const Channel* ch = model_.channel(id);
  if (!ch) return;
  if (nav_.open_channel != id) {
    nav_.open_thread.reset();
    nav_.thread_focus = false;
    nav_.edit_target.reset();
    scroll_.list.reset();
  }
  nav_.inbox_shown = false;
  // Kept in step with the channel so that can_write checks the workspace the channel belongs to.
  nav_.conversation_workspace = ch->workspace;
  nav_.open_channel = id;
  refresh();
}

// Forces the right panel on so the thread is visible even where it would be hidden. The root is
// not checked here: the OpenThread control checks that the message exists first.
void ChatApp::open_thread(const std::string& root) {
  nav_.open_thread = root;
  nav_.thread_focus = true;
  panels_.right.override_choice = PanelOverride::On;
  refresh();
}

void ChatApp::close_thread() {
  nav_.open_thread.reset();
  nav_.thread_focus = false;
  refresh();
}

// An unknown channel or category leaves everything untouched. Otherwise the field is prefilled
// with the current name, with the cursor at its end.
void ChatApp::start_rename(RenameTarget target) {
  std::string name;
  if (target.kind == RenameTarget::Kind::Channel) {
    const Channel* ch = model_.channel(target.id);
    if (!ch) return;
    name = ch->name;
  } else {
    auto it = std::find_if(model_.categories.begin(), model_.categories.end(),
                           [&](const Category& c) { return c.id == target.id; });
    if (it == model_.categories.end()) return;
    name = it->name;
  }
  composers_.rename.set_text(name);
  composers_.rename.set_cursor(composers_.rename.text().size());
  composers_.rename.set_focused(true);
  // Set last. Its presence is what commit_rename and the FocusRename control use to tell that a
  // rename is under way.
  transients_.rename = std::move(target);
  redraw_requested_ = true;
}

// The rename state is cleared before anything is dispatched, so a blank name simply cancels.
void ChatApp::commit_rename() {
  if (!transients_.rename) return;
  const RenameTarget target = *transients_.rename;
  const std::string name = trim_text(composers_.rename.text());
  transients_.rename.reset();
  composers_.rename.set_text("");
  composers_.rename.set_focused(false);
  if (name.empty()) return;
  if (target.kind == RenameTarget::Kind::Channel)
    dispatch(ChatAction{ca::RenameChannel{target.id, name}});
  else
    dispatch(ChatAction{ca::RenameCategory{target.id, name}});
}

// Needs write permission and a loaded document. A message goes to the thread only when the thread
// both has focus and is open, and otherwise to the main conversation.
void ChatApp::send_from_composer() {
  if (!can_write() || !glue_) return;
  const bool thread = nav_.thread_focus && nav_.open_thread;
  if (nav_.open_channel.empty()) return;
  const std::string key = thread ? composers_.thread_key : composers_.main_key;
  // An empty key means that composer has no draft in the document, so there is nothing to send.
  if (key.empty()) return;
  auto& doc = glue_->workspace.doc();
  // What is sent is the draft as stored, so that every replica agrees.
  const std::string text = doc::read_draft(doc, key);
  // A whitespace-only draft is neither sent nor cleared.
  if (trim_text(text).empty()) return;
  ca::SendMessage send;
  send.channel = nav_.open_channel;
  send.id = new_id("m_");
  send.author = options_.me.user_id;
  send.ts = options_.now_secs();
  send.text = text;
  if (thread) send.parent = *nav_.open_thread;
  send.mentions = find_mentions(text, model_.people);
  // The draft is cleared in the same document the message is sent through, before the send is
  // dispatched.
  doc::clear_draft(doc, key);
  dispatch(ChatAction{std::move(send)});
  // Only the main list jumps. A thread reply leaves the main scroll position alone.
  if (!thread) scroll_.list.jump_to_latest();
}

// Removes the reaction if the current user is already among that emoji's users, and adds it
// otherwise. An unknown message does nothing.
void ChatApp::toggle_reaction(const std::string& msg, const std::string& emoji) {
  const Message* m = model_.message(msg);
  if (!m) return;
  bool mine = false;
  for (const auto& g : m->reactions)
    if (g.emoji == emoji)
      for (const auto& u : g.users) mine |= u == options_.me.user_id;
  if (mine)
    dispatch(ChatAction{ca::RemoveReaction{m->channel, msg, emoji, options_.me.user_id}});
  else
    dispatch(ChatAction{ca::AddReaction{m->channel, msg, emoji, options_.me.user_id}});
}

bool ChatApp::start_import(const std::string& channel, const std::filesystem::path& path) {
  return attachments_.start_import(channel, path);
}

// For a voice channel, success means the call state shows this very channel as joined after
// join_call. A join that did not take effect returns false.
bool ChatApp::open_or_join(const std::string& id) {
  const Channel* ch = model_.channel(id);
  if (!ch) return false;
  if (ch->kind != ChannelKind::Voice) {
    open_channel(id);
    return true;
  }
  // A voice channel's row joins its call instead of opening a conversation.
  call_->join_call(id);
  return call_->state().in_call && call_->state().channel == id;
}

// Closes one layer per call, in this order: device link, attachment sheet, emoji picker, edit
// history, narrow left panel, compact right panel. It returns false when nothing was open. The
// first two go through their own controls so that their close steps run.
bool ChatApp::dismiss() {
  if (transients_.device_link) return run_device_link(cc::DeviceLinkPart::Close);
  if (transients_.attachment_sheet) return run_control(cc::Attach{});
  if (transients_.emoji_picker) {
    transients_.emoji_picker.reset();
    return true;
  }
  if (transients_.edit_history) {
    transients_.edit_history.reset();
    return true;
  }
  if (panels_.modes.narrow && panels_.left.override_choice == PanelOverride::On) {
    panels_.left.override_choice = PanelOverride::Off;
    return true;
  }
  if (panels_.modes.compact && panels_.right.override_choice == PanelOverride::On) {
    panels_.right.override_choice = PanelOverride::Off;
    return true;
  }
  return false;
}

// Returns whether the control did anything, and asks for a redraw only then.
bool ChatApp::run_control(const ChatControl& control) {
  using CallOp = void (media::CallController::*)();
  // Outside a call these controls do nothing and report false.
  const auto in_call_do = [&](CallOp op) {
    if (!call_->state().in_call) return false;
    ((*call_).*op)();
    return true;
  };
  // Gated on the capture permission alone, so mute, deafen and audio-only can be set before
  // joining.
  const auto permitted_do = [&](CallOp op) {
    if (!may_capture()) return false;
    ((*call_).*op)();
    return true;
  };
  const bool ran = std::visit(
      base::Overloaded{
          [&](const cc::Inbox&) {
            nav_.inbox_shown = true;
            return true;
          },
          [&](const cc::CurrentContext&) {
            nav_.inbox_shown = false;
            nav_.conversation_workspace = nav_.context_workspace;
            refresh();
            return true;
          },
          [&](const cc::Channel& c) { return open_or_join(c.id); },
          [&](const cc::VoiceChannel& c) { return open_or_join(c.id); },
          [&](const cc::CategoryToggle& c) {
            // Dispatches the inverse of the category's current collapsed state. An unknown
            // category returns false.
            for (const auto& cat : model_.categories) {
              if (cat.id != c.id) continue;
              dispatch(ChatAction{ca::SetCategoryCollapsed{c.id, !cat.collapsed}});
              return true;
            }
            return false;
          },
          [&](const cc::AddChannel& c) {
            // New channels and categories get placeholder names and fresh ids, and only with write
            // permission.
            if (!can_write()) return false;
            dispatch(ChatAction{ca::CreateChannel{c.workspace, c.category, new_id("c_"),
                                                  "new-channel", ChannelKind::Text}});
            return true;
          },
          [&](const cc::AddCategory& c) {
            if (!can_write()) return false;
            dispatch(ChatAction{ca::CreateCategory{c.workspace, new_id("cat_"), "New Category"}});
            return true;
          },
          [&](const cc::FocusRename&) {
            if (!transients_.rename) return false;
            composers_.rename.set_focused(true);
            return true;
          },
          [&](const cc::Reaction& r) {
            if (!can_write()) return false;
            toggle_reaction(r.msg, r.emoji);
            return true;
          },
          [&](const cc::AddReaction& r) {
            // Only opens the picker aimed at the message. The reaction itself is dispatched by
            // EmojiChoice.
            transients_.emoji_picker = TransientViews::EmojiPicker{r.msg, r.anchor};
            return true;
          },
          [&](const cc::OpenThread& t) {
            if (!model_.message(t.id)) return false;
            // The summary of the open thread closes it again.
            if (nav_.open_thread == t.id)
              close_thread();
            else
              open_thread(t.id);
            return true;
          },
          [&](const cc::EditHistory& h) {
            transients_.edit_history = TransientViews::History{h.msg, h.anchor};
            return true;
          },
          [&](const cc::MessageMenu&) { return false; },
          [&](const cc::EditSave&) { return save_edit(); },
          [&](const cc::EditCancel&) { return cancel_edit(); },
          [&](const cc::FocusEdit&) {
            if (!nav_.edit_target) return false;
            composers_.editor.set_focused(true);
            return true;
          },
          [&](const cc::EmojiChoice& e) {
            // The picker is taken and closed first. If the message has gone or writing is not
            // allowed, the choice is dropped but still counts as handled.
            if (!transients_.emoji_picker) return false;
            const auto picker = *transients_.emoji_picker;
            transients_.emoji_picker.reset();
            // A picker with no target message was opened from a composer, so the emoji goes into
            // the text.
            if (!picker.target_message) {
              insert_emoji(e.emoji);
              return true;
            }
            const Message* m = model_.message(*picker.target_message);
            if (!m || !can_write()) return true;
            dispatch(ChatAction{ca::AddReaction{m->channel, m->id, e.emoji, options_.me.user_id}});
            return true;
          },
          [&](const cc::FocusMain&) {
            nav_.thread_focus = false;
            return true;
          },
          [&](const cc::FocusThread&) {
            if (!nav_.open_thread) return false;
            nav_.thread_focus = true;
            return true;
          },
          [&](const cc::Send&) {
            send_from_composer();
            return true;
          },
          [&](const cc::JumpToLatest&) {
            scroll_.list.jump_to_latest();
            return true;
          },
          [&](const cc::ComposerEmoji& e) {
            // Thread focus is kept only if a thread is actually open, so the emoji goes to the
            // composer that exists.
            nav_.thread_focus = e.thread && nav_.open_thread;
            transients_.emoji_picker = TransientViews::EmojiPicker{std::nullopt, e.anchor};
            return true;
          },
          [&](const cc::Attach&) {
            // The sheet and the file picker open and close together. This is also how dismiss
            // closes the sheet.
            transients_.attachment_sheet = !transients_.attachment_sheet;
            if (transients_.attachment_sheet)
              attachments_.open_picker();
            else
              attachments_.close_picker();
            return true;
          },
          [&](const cc::AttachPick& p) {
            const auto& entries = attachments_.entries();
            // An index beyond the current entries, or no open channel, returns false without
            // importing.
            if (p.index >= entries.size() || nav_.open_channel.empty()) return false;
            return start_import(nav_.open_channel, entries[p.index].path);
          },
          [&](const cc::StartCall&) { return start_or_open_call(); },
          [&](const cc::CloseThread&) {
            if (!nav_.open_thread) return false;
            close_thread();
            return true;
          },
          // Dragging is the overlay's pointer gesture, not a press.
          [&](const cc::CallDragHandle&) { return false; },
          [&](const cc::CallParticipantsToggle&) {
            return in_call_do(&media::CallController::toggle_participants);
          },
          // The switches need the capture permission, not a call.
          [&](const cc::CallMute&) { return permitted_do(&media::CallController::toggle_mute); },
          [&](const cc::CallDeafen&) {
            return permitted_do(&media::CallController::toggle_deafen);
          },
          [&](const cc::CallAudioOnly&) {
            return permitted_do(&media::CallController::toggle_audio_only);
          },
          [&](const cc::CallShareScreen&) {
            return in_call_do(&media::CallController::toggle_share_screen);
          },
          [&](const cc::CallExpand&) {
            return in_call_do(&media::CallController::toggle_expanded);
          },
          [&](const cc::CallLeave&) { return in_call_do(&media::CallController::leave_call); },
          [&](const cc::ToggleLeftFlap&) {
            panels_.left.toggle();
            return true;
          },
          [&](const cc::ToggleRightFlap&) {
            panels_.right.toggle();
            return true;
          },
          [&](const cc::Dismiss&) { return dismiss(); },
          [&](const cc::DeviceLink& d) { return run_device_link(d.part); },
      },
      control);
  // A single redraw flag covers every handler above.
  if (ran) redraw_requested_ = true;
  return ran;
}

}  // namespace chat
