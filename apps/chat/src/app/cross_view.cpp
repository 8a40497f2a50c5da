// Effects that reach across views: the menus, the picker and the composers
// ask the application to start a rename, enter or leave edit mode, insert an
// emoji or open a menu, instead of reaching into another view's state.

#include "app/chat_app.hpp"
#include "base/random.hpp"
#include "doc/projection.hpp"

namespace chat {
namespace {

namespace ca = chat_action;
namespace cc = chat_control;
using views::MenuItemKind;

std::string new_id(std::string_view prefix) {
  return std::string(prefix) + base::Uuid::v4().simple();
}

}  // namespace

// Only the local user's own messages can be edited, and only when writing is allowed; on either
// refusal nothing changes. Otherwise the editor takes the message's text with the cursor at its
// end, any open menu, picker or edit history is closed, and focus moves from both composers to the
// editor.
bool ChatApp::enter_edit(const std::string& message) {
  if (!can_write()) return false;
  const Message* m = model_.message(message);
  if (!m || m->author != options_.me.user_id) return false;
  composers_.editor.set_text(m->text);
  composers_.editor.set_cursor(m->text.size());
  nav_.edit_target = message;
  transients_.context_menu.reset();
  transients_.emoji_picker.reset();
  transients_.edit_history.reset();
  nav_.thread_focus = false;
  composers_.main.set_focused(false);
  composers_.thread.set_focused(false);
  composers_.editor.set_focused(true);
  redraw_requested_ = true;
  return true;
}

// The edit state is cleared before anything is dispatched, so edit mode also ends when the text is
// blank or the message vanished meanwhile. Blank text (after trimming) dispatches nothing rather
// than emptying the message. Returns true whenever an edit was open.
bool ChatApp::save_edit() {
  if (!nav_.edit_target || !can_write()) return false;
  const std::string id = *nav_.edit_target;
  const std::string text = composers_.editor.text();
  nav_.edit_target.reset();
  composers_.editor.set_text("");
  composers_.editor.set_focused(false);
  // Saving what is already there records no edit: the document ignores it.
  if (!trim_text(text).empty() && model_.message(id))
    dispatch(ChatAction{ca::EditMessage{nav_.open_channel, id, text, options_.now_secs()}});
  refresh();
  return true;
}

// Drops the editor's text without dispatching or refreshing; false when no edit was open.
bool ChatApp::cancel_edit() {
  if (!nav_.edit_target) return false;
  nav_.edit_target.reset();
  composers_.editor.set_text("");
  composers_.editor.set_focused(false);
  return true;
}

// The loop keeps the last match, so "latest" means last in model order. With the thread focused
// and open, only replies whose parent is that thread's root count; otherwise only top-level
// messages do. False when there is none.
bool ChatApp::edit_latest_own_message() {
  const bool thread = nav_.thread_focus && nav_.open_thread;
  const Message* latest = nullptr;
  for (const auto& m : model_.messages) {
    if (m.author != options_.me.user_id) continue;
    if (thread ? (m.parent && *m.parent == *nav_.open_thread) : m.is_top_level()) latest = &m;
  }
  return latest && enter_edit(latest->id);
}

// Goes into whichever composer is active; the draft key is picked by comparing that composer's
// address with the thread composer's.
void ChatApp::insert_emoji(std::string_view emoji) {
  if (!can_write()) return;
  vesk_ui::TextInput& input = active_composer();
  input.insert_text(emoji);
  store_draft_if_changed(
      input, &input == &composers_.thread ? composers_.thread_key : composers_.main_key);
  refresh();
}

// With nothing under the pointer the menu records Dismiss as what it opened on. The item list is
// stored with the menu so choose_menu_item can index the same items that were shown. Always
// returns true.
bool ChatApp::open_context_menu(const std::optional<ChatControl>& on, vesk_ui::Point at) {
  TransientViews::Menu opened{views::open_menu(views::menu_items_for(on), at, root_),
                              on.value_or(ChatControl{cc::Dismiss{}}), views::menu_items_for(on)};
  transients_.context_menu = std::move(opened);
  redraw_requested_ = true;
  return true;
}

// From the keyboard the menu opens inside the focused region, 12 right and 28 down from its
// corner, or half its size when smaller: a 20 by 40 region at (100, 200) gives (110, 228). Without
// a valid focus it falls back to the last pointer position and whatever region lies under it.
bool ChatApp::open_context_menu_from_keyboard() {
  if (pointer_.focus && *pointer_.focus < hits_.size()) {
    const auto& region = hits_.regions()[*pointer_.focus];
    const vesk_ui::Rect r = region.rect;
    return open_context_menu(region.control, {r.x0 + std::min(12.0, r.width() / 2),
                                              r.y0 + std::min(28.0, r.height() / 2)});
  }
  std::optional<ChatControl> under;
  if (const auto index = hits_.hit(pointer_.last)) under = hits_.regions()[*index].control;
  return open_context_menu(under, pointer_.last);
}

// Resolves what the menu opened on into a channel (text or voice), a category (from a toggle or an
// add-channel button) or a message, then each item checks that it has what it needs. False means
// nothing was done: bad index, missing target or no write access.
bool ChatApp::choose_menu_item(TransientViews::Menu menu, std::size_t index) {
  if (index >= menu.items.size()) return false;
  const ChatControl& on = menu.opened_on;
  const auto* channel_id = std::get_if<cc::Channel>(&on)        ? &std::get<cc::Channel>(on).id
                           : std::get_if<cc::VoiceChannel>(&on) ? &std::get<cc::VoiceChannel>(on).id
                                                                : nullptr;
  std::string category_id;
  if (const auto* t = std::get_if<cc::CategoryToggle>(&on)) category_id = t->id;
  if (const auto* a = std::get_if<cc::AddChannel>(&on)) category_id = a->category;
  const Category* category = nullptr;
  for (const auto& c : model_.categories)
    if (c.id == category_id) category = &c;
  // A channel id that the model no longer has leaves ch null, so channel items then refuse.
  const Channel* ch = channel_id ? model_.channel(*channel_id) : nullptr;
  const auto* on_message = std::get_if<cc::MessageMenu>(&on);
  const Message* msg = on_message ? model_.message(on_message->msg) : nullptr;

  switch (menu.items[index]) {
    case MenuItemKind::Rename:
      if (!can_write() || (!ch && !category)) return false;
      start_rename(ch ? RenameTarget{RenameTarget::Kind::Channel, ch->id}
                      : RenameTarget{RenameTarget::Kind::Category, category->id});
      // Success is judged by whether start_rename actually opened the rename view.
      return transients_.rename.has_value();
    case MenuItemKind::Delete:
      if (!can_write()) return false;
      if (ch) dispatch(ChatAction{ca::DeleteChannel{ch->id}});
      if (category) dispatch(ChatAction{ca::DeleteCategory{category->id}});
      // Deletes whichever of channel and category was resolved.
      return ch || category;
    case MenuItemKind::MoveUp:
    case MenuItemKind::MoveDown:
      if (!can_write() || !ch) return false;
      // The flag is true for up, false for down.
      dispatch(ChatAction{ca::ReorderChannel{ch->id, menu.items[index] == MenuItemKind::MoveUp}});
      return true;
    case MenuItemKind::NewTextChannel:
    case MenuItemKind::NewVoiceChannel: {
      if (!can_write() || !category) return false;
      const bool voice = menu.items[index] == MenuItemKind::NewVoiceChannel;
      dispatch(ChatAction{ca::CreateChannel{category->workspace, category->id, new_id("c_"),
                                            voice ? "New Voice" : "new-channel",
                                            voice ? ChannelKind::Voice : ChannelKind::Text}});
      return true;
    }
    case MenuItemKind::NewCategory:
      if (!can_write() || nav_.context_workspace.empty()) return false;
      dispatch(
          ChatAction{ca::CreateCategory{nav_.context_workspace, new_id("cat_"), "New Category"}});
      return true;
    case MenuItemKind::CollapseExpand:
      // Unlike its neighbours, collapsing is not gated on can_write.
      if (!category) return false;
      dispatch(ChatAction{ca::SetCategoryCollapsed{category->id, !category->collapsed}});
      return true;
    case MenuItemKind::ArchiveUnarchive:
      if (!can_write() || !ch) return false;
      dispatch(ChatAction{ca::ArchiveChannel{ch->id, !ch->archived}});
      return true;
    case MenuItemKind::EditMessage:
      return msg && enter_edit(msg->id);
    case MenuItemKind::PinUnpin:
      if (!can_write() || !msg) return false;
      dispatch(ChatAction{ca::PinMessage{msg->channel, msg->id, !msg->pinned}});
      return true;
    case MenuItemKind::DeleteMessage:
      if (!can_write() || !msg) return false;
      dispatch(ChatAction{ca::DeleteMessage{msg->channel, msg->id}});
      return true;
    case MenuItemKind::ReplyInThread:
      // A reply's thread is its root's.
      if (!msg) return false;
      open_thread(msg->parent.value_or(msg->id));
      return true;
    case MenuItemKind::CopyText:
      if (!msg) return false;
      // Held until take_pending_text hands it out.
      pending_text_ = msg->text;
      return true;
    case MenuItemKind::AddReaction: {
      if (!msg) return false;
      // Where the menu was: the picker takes its place.
      const vesk_ui::Rect at = menu.menu.rect();
      transients_.emoji_picker = TransientViews::EmojiPicker{msg->id, {at.x0, at.y0}};
      return true;
    }
    case MenuItemKind::InviteDevice:
      open_device_link(views::DeviceLinkState::Mode::Invite);
      return true;
    case MenuItemKind::JoinDevice:
      open_device_link(views::DeviceLinkState::Mode::Join);
      return true;
  }
  return false;
}

std::optional<std::string> ChatApp::take_pending_text() {
  // Clears as it returns, so each copied text is handed out once.
  return std::exchange(pending_text_, std::nullopt);
}

// Rebuilt only when the document's revision changed or on the first call; the read flag makes that
// first call build even if the revision equals the cached one. Without glue_ the revision is 0 and
// the list stays empty.
const std::vector<views::VoicePresence>& ChatApp::voice_presence() {
  const std::uint64_t revision = glue_ ? glue_->workspace.doc().revision() : 0;
  if (voice_.revision == revision && voice_.read) return voice_.list;
  voice_.list.clear();
  if (glue_) {
    for (const auto& ch : model_.channels) {
      if (ch.kind != ChannelKind::Voice) continue;
      for (const auto& p : doc::list_voice_participants(glue_->workspace.doc(), ch.id))
        voice_.list.push_back({p.user, ch.name});
    }
  }
  voice_.revision = revision;
  voice_.read = true;
  return voice_.list;
}

}  // namespace chat
