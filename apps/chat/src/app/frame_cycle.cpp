// The frame cycle: the document lent by the framework is projected into the
// model every frame it changed, and what the user sees is kept consistent
// with it (an open channel that went away, a thread whose root was deleted,
// messages read while the list sits at the newest).

#include <algorithm>
#include <utility>

#include "actions/resources.hpp"
#include "app/chat_app.hpp"
#include "base/log.hpp"
#include "doc/drafts.hpp"
#include "doc/legacy_attachments.hpp"
#include "doc/projection.hpp"
#include "doc/seeds.hpp"

namespace chat {

void ChatApp::sync(vesk_ui::SyncContext& ctx) {
  now_ = ctx.now;
  floating_call_.set_window_origin(ctx.window_origin);
  // 1-2: the call's leave request, a resumed continuation, the capture answer.
  call_->before_document();

  follow_device_link();

  // 3: the document, seeded once, with the local user's person record.
  if (!ctx.document) return;
  if (!glue_ || glue_->raw != ctx.document) attach_document(*ctx.document);
  seed_if_needed();
  // While the disk refuses changes they are kept and retried; the user must
  // know that what they do is not yet stored.
  if (const auto health = ctx.document->storage_health(); !health.ok)
    storage_problem_ =
        health.problem.empty() ? std::string("the disk refuses writes") : health.problem;
  else
    storage_problem_.reset();

  // 4: older attachments move to the blob store, once per run.
  if (!migrated_) {
    if (doc::migrate_legacy_attachments(glue_->workspace.doc()) > 0)
      glue_->workspace.doc().commit();
    migrated_ = true;
  }
  search_.follow(glue_->workspace);

  // 5: actions caused before the document was lent, in their order.
  for (const auto& action : std::exchange(deferred_, {})) dispatch(action);

  // 6-7: attachment listing and import results (stale ones are ignored inside).
  attachments_.drain();

  // 8: projection; an unknown conversation workspace falls back to the first.
  follow_navigation_requests();
  refresh();
  if (!model_.workspaces.empty() && !model_.workspace(nav_.conversation_workspace)) {
    nav_.conversation_workspace = model_.workspaces.front().id;
    nav_.context_workspace = nav_.conversation_workspace;
    nav_.open_channel.clear();
    refresh();
  }

  // 9: a thread whose root went away closes.
  if (nav_.open_thread && !doc::message_exists(glue_->workspace, *nav_.open_thread)) close_thread();

  // Before marking read: what arrived unread may deserve a notification.
  follow_notifications();

  // 10: mark read while the list sits at the newest message.
  mark_read();
  // 11: the call's media: dial, publish, receive; out of a call, tear down.
  call_->media_step();
  // 12: after a reopen the message index reads a few more channels a frame,
  // the open one having been read as the projection asked for it.
  if (glue_->workspace.index_filling()) glue_->workspace.fill_index();
}

// Mentions that came while the window was away go to the desktop; a
// notification the user chose opens its message as an agent's request would.
void ChatApp::follow_notifications() {
  for (auto& reveal : notifications_.follow(glue_->workspace, model_, options_.me.user_id)) {
    const auto result = handle_operation(
        encode_operation(ChatOperation{std::move(reveal)}, vesk_actions::OperationType::View),
        vesk_actions::OperationType::View);
    if (result.outcome == OperationOutcome::Failed)
      base::log::info("chat", "a chosen notification opens nothing: {}", result.error);
  }
}

void ChatApp::attach_document(crdt::Document& document) {
  glue_ = std::make_unique<DocumentGlue>(*this, document);
  refreshed_.reset();
  person_written_ = false;
  migrated_ = false;
}

void ChatApp::seed_if_needed() {
  crdt::Document& doc = glue_->workspace.doc();
  const auto& me = options_.me;
  if (options_.live) {
    if (!doc::is_seeded(doc)) {
      doc::seed_home(doc, me.user_id, me.display_name, me.initials);
      doc.commit();
    }
    // Once per run (a start with an unchanged identity writes nothing), and
    // again should a merge with another device's document hide the record.
    if (!person_written_ || !doc::has_person(doc, me.user_id)) {
      if (doc::upsert_local_person(doc, me.user_id, me.display_name, me.initials, me.color_idx,
                                   PersonStatus::Online))
        doc.commit();
      person_written_ = true;
    }
    return;
  }
  if (doc::is_seeded(doc)) return;
  if (options_.seed == SeedKind::Demo)
    doc::seed_demo(glue_->workspace);
  else
    doc::seed_home(doc, me.user_id, me.display_name, me.initials);
  doc.commit();
}

void ChatApp::follow_navigation_requests() {
  // Navigation that shows a thread or a person asks for the right panel.
  if (nav_.side_panel_shown) {
    panels_.right.override_choice = PanelOverride::On;
    nav_.side_panel_shown = false;
  }
  if (nav_.scroll_target) {
    scroll_.list.pending_target = std::move(nav_.scroll_target);
    nav_.scroll_target.reset();
  }
}

void ChatApp::refresh() {
  if (!glue_) return;
  auto& wdoc = glue_->workspace;
  const RefreshKey key{wdoc.doc().revision(), nav_};
  if (refreshed_ == key) {
    if (unread_waiting_) unread_waiting_ = refresh_unread();
    return;
  }
  // Only what changed is read again: a keystroke in the composer touches
  // neither the structure nor the messages, and must not reread either.
  const auto changes = wdoc.take_changes(doc::WorkspaceDoc::Follower::View);
  const bool first = !refreshed_;
  const std::string channel_before = first ? std::string() : refreshed_->navigation.open_channel;

  const crdt::Document& doc = wdoc.doc();
  if (first || changes.everything || changes.structure) {
    model_.workspaces = doc::list_workspaces(doc);
    model_.categories = doc::list_categories(doc);
    model_.channels = doc::list_channels(doc);
    model_.people = doc::list_persons(doc);
  }

  if (!model_.workspace(nav_.context_workspace)) {
    if (model_.workspace(nav_.conversation_workspace))
      nav_.context_workspace = nav_.conversation_workspace;
    else if (!model_.workspaces.empty())
      nav_.context_workspace = model_.workspaces.front().id;
  }

  const Channel* open = model_.channel(nav_.open_channel);
  if (!open || open->workspace != nav_.conversation_workspace) {
    std::vector<const Channel*> candidates;
    for (const auto& ch : model_.channels) {
      if (ch.workspace == nav_.conversation_workspace && ch.kind == ChannelKind::Text &&
          !ch.archived)
        candidates.push_back(&ch);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Channel* a, const Channel* b) { return a->order < b->order; });
    if (!candidates.empty()) nav_.open_channel = candidates.front()->id;
  }

  unread_waiting_ = refresh_unread();
  // Who sits in the workspace's voice channels: a handful of small maps.
  model_.voice.clear();
  for (const auto& ch : model_.channels) {
    if (ch.workspace != nav_.conversation_workspace || ch.kind != ChannelKind::Voice) continue;
    if (auto people = doc::list_voice_participants(doc, ch.id); !people.empty())
      model_.voice.emplace(ch.id, std::move(people));
  }

  const bool messages_changed =
      first || changes.everything || channel_before != nav_.open_channel ||
      changes.channels.contains(nav_.open_channel) ||
      std::any_of(changes.messages.begin(), changes.messages.end(),
                  [&](const std::string& id) { return model_.message(id) != nullptr; });
  // The outline only: records are read as the views ask for them.
  if (messages_changed) model_.messages.assign(wdoc, nav_.open_channel);
  refresh_composers();
  refreshed_ = RefreshKey{wdoc.doc().revision(), nav_};
}

bool ChatApp::refresh_unread() {
  auto& wdoc = glue_->workspace;
  bool waiting = false;
  for (auto& ch : model_.channels) {
    if (ch.id == nav_.open_channel) {
      ch.unread = 0;
      continue;
    }
    const auto unread = wdoc.known_unread_count(ch.id, options_.me.user_id);
    ch.unread = unread.value_or(0);
    waiting |= !unread;
  }
  return waiting;
}

void ChatApp::refresh_composers() {
  crdt::Document& doc = glue_->workspace.doc();
  // A pending text is stored as the channel's draft, as typing would store
  // it: the composer shows drafts, so a later refresh keeps it.
  const bool pending = composers_.pending_main_text && !nav_.open_channel.empty();
  if (pending) {
    if (doc::read_draft(doc, nav_.open_channel) != *composers_.pending_main_text) {
      doc::set_draft(doc, nav_.open_channel, *composers_.pending_main_text);
      doc.commit();
    }
    composers_.pending_main_text.reset();
  }
  auto fill = [&](vesk_ui::TextInput& input, std::string& shown_key, const std::string& key) {
    const std::string draft = key.empty() ? std::string() : doc::read_draft(doc, key);
    if (shown_key != key || input.text() != draft) {
      input.set_text(draft);
      shown_key = key;
    }
  };
  fill(composers_.main, composers_.main_key, nav_.open_channel);
  if (pending) composers_.main.set_cursor(composers_.main.text().size());
  const Channel* open = model_.channel(nav_.open_channel);
  composers_.main.set_placeholder(open ? "Message #" + open->name : std::string());
  const std::string thread_key =
      nav_.open_thread ? draft_key(nav_.open_channel, *nav_.open_thread) : std::string();
  fill(composers_.thread, composers_.thread_key, thread_key);
}

void ChatApp::mark_read() {
  if (nav_.open_channel.empty() || !scroll_.list.stick || !glue_) return;
  auto& wdoc = glue_->workspace;
  if (wdoc.unread_count(nav_.open_channel, options_.me.user_id) == 0) return;
  const auto top_level = static_cast<std::int64_t>(model_.messages.top_level_count());
  dispatch(ChatAction{chat_action::MarkRead{nav_.open_channel, options_.me.user_id, top_level}});
  for (auto& ch : model_.channels)
    if (ch.id == nav_.open_channel) ch.unread = 0;
}

}  // namespace chat
