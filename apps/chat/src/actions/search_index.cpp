/*
 * Keeps a search catalog in step with the chat. structure_entries and message_entry turn
 * workspaces, conversations, categories, people and messages into entries keyed by their action
 * address, and ChatSearchIndex inserts and removes those entries as the chat changes. The index
 * mirrors what the catalog holds in maps of channels, person names, messages per channel, each
 * message's channel and the channels each author wrote in, so a change touches only the entries
 * that show it. Structure is always refreshed before messages, because entry_for drops any message
 * whose channel the index does not know. A deferred full load queues every channel in pending_,
 * and fill enters them a budget at a time.
 */
#include "actions/search_index.hpp"

#include <algorithm>
#include <utility>

#include "actions/chat_control.hpp"

namespace chat {

using vesk_actions::SearchEntry;

namespace {

// The title falls back from the text to the attachment's name, then to the word "Attachment", so a
// message without text still gets a title.
std::string message_title(const Message& m) {
  if (!m.text.empty()) return m.text;
  if (m.attachment) return m.attachment->name();
  return "Attachment";
}

// The kind's glyph goes directly before the name, with no space between them. Message subtitles
// and the stale check in refresh_structure both compare this string.
std::string glyph_name(const Channel& c) {
  return std::string(channel_glyph(c.kind)) + c.name;
}

}  // namespace

// The subtitle joins author, glyph name and workspace with " · ". For example, author A in channel
// general of workspace Home gives "A · <glyph>general · Home". The "chat.message:" address is what
// forget_message and refresh_channel remove postings by.
SearchEntry message_entry(const Message& message, const Channel& channel,
                          const std::string& workspace_name, const std::string& author_name) {
  return SearchEntry{"Messages", message_title(message),
                     author_name + " · " + glyph_name(channel) + " · " + workspace_name, "",
                     "chat.message:" + message.id};
}

// Lists every structure entry afresh: workspaces first, then conversations, categories and people,
// each in the reader's order. Workspace names are looked up through operator[], so a channel or
// category whose workspace is not listed gets an empty name instead of failing.
std::vector<SearchEntry> structure_entries(const ChatReader& reader) {
  std::vector<SearchEntry> out;
  const auto workspaces = reader.workspaces();
  std::map<std::string, std::string> ws_names;
  for (const auto& w : workspaces) {
    ws_names[w.id] = w.name;
    out.push_back({"Workspaces", w.name, "Workspace", "", "chat.workspace:" + w.id});
  }
  for (const auto& c : reader.channels()) {
    std::string subtitle = ws_names[c.workspace];
    // A topic, when set, follows the workspace name, as in "Home · release notes".
    if (!c.topic.empty()) subtitle += " · " + c.topic;
    out.push_back(
        {"Conversations", glyph_name(c), std::move(subtitle), "", "chat.channel:" + c.id});
  }
  for (const auto& c : reader.categories()) {
    out.push_back({"Categories", c.name,
                   ws_names[c.workspace] + " " + (c.collapsed ? "collapsed" : "expanded"), "",
                   "chat.category:" + c.id});
  }
  for (const auto& p : reader.people()) {
    out.push_back({"People", p.name, p.agent ? "Agent" : "Person", "", "chat.person:" + p.id});
  }
  return out;
}

ChatSearchIndex::ChatSearchIndex(std::shared_ptr<vesk_actions::SearchCatalog> catalog)
    : catalog_(std::move(catalog)) {}

// Empties the catalog together with every map and the fill queue and its offset, so the index and
// the catalog restart in step.
void ChatSearchIndex::clear() {
  catalog_->clear();
  structure_addresses_.clear();
  channels_.clear();
  person_names_.clear();
  messages_by_channel_.clear();
  channel_of_message_.clear();
  channels_by_author_.clear();
  pending_.clear();
  pending_from_ = 0;
}

// A full, immediate load. The structure comes first so that entry_for knows every channel, and
// then each known channel is entered whole. Nothing can be stale right after clear(), so the set
// refresh_structure fills is thrown away.
void ChatSearchIndex::rebuild(const ChatReader& reader) {
  clear();
  std::set<std::string> ignored;
  refresh_structure(reader, ignored);
  for (const auto& [id, _] : channels_) refresh_channel(reader, id);
}

// Applies the changes at once, then drains any channels an earlier follow() left queued with an
// unlimited budget, so the catalog is complete on return.
void ChatSearchIndex::update(const ChatReader& reader, const SearchChanges& changes) {
  apply(reader, changes, false);
  fill(reader, std::numeric_limits<std::size_t>::max());
}

// When `everything` is set, a false `defer` rebuilds the catalog, while a true one enters only the
// structure and queues every channel for fill(). Otherwise the structure goes first because it
// reports which channels are stale; those are entered whole. Changed channels and messages are
// handled afterwards and skip the stale channels, whose entries are already fresh.
void ChatSearchIndex::apply(const ChatReader& reader, const SearchChanges& changes, bool defer) {
  if (changes.everything) {
    if (!defer) {
      rebuild(reader);
      return;
    }
    clear();
    std::set<std::string> ignored;
    refresh_structure(reader, ignored);
    for (const auto& [id, _] : channels_) pending_.push_back(id);
    return;
  }
  std::set<std::string> stale;  // channels whose every entry reads differently now
  if (changes.structure) refresh_structure(reader, stale);
  for (const auto& id : stale) refresh_channel(reader, id);
  for (const auto& id : changes.channels) {
    if (!stale.count(id)) reconcile_channel(reader, id);
  }
  for (const auto& id : changes.messages) {
    const auto it = channel_of_message_.find(id);
    // A message the index has not seen has no channel here, so it is always refreshed;
    // refresh_message enters it if its channel is known.
    if (it != channel_of_message_.end() && stale.count(it->second)) continue;  // done above
    refresh_message(reader, id);
  }
}

// The recorded revision starts empty, so the first call always applies the document's changes in
// deferred form. When everything changed, that queues every channel. A later call at the same
// revision does not take changes and goes straight to fill().
void ChatSearchIndex::follow(doc::WorkspaceDoc& doc, std::size_t budget) {
  const DocumentChatReader reader(doc);
  if (followed_revision_ != doc.doc().revision()) {
    apply(reader, doc.take_changes(), true);
    // Reading changes nothing, so this is the revision the catalog now shows.
    followed_revision_ = doc.doc().revision();
  }
  fill(reader, budget);
}

// Enters queued channels in order, reading each in slices that start at pending_from_. A slice
// shorter than the budget left means the channel is done: it leaves the queue and the offset
// returns to 0. Example: with a budget of 300, a channel of 450 messages enters messages 0–299 on
// one call. The next call reads 150 from 300, finishes the channel, and has 150 left for the next
// one. A channel of exactly 300 stays queued until an empty slice ends it.
void ChatSearchIndex::fill(const ChatReader& reader, std::size_t budget) {
  while (budget > 0 && !pending_.empty()) {
    const std::string channel = pending_.front();
    // refresh_channel also takes the vanished channel off the queue, so the loop does not come
    // back to it.
    if (!channels_.count(channel)) {
      refresh_channel(reader, channel);  // went away meanwhile: drops what it had
      continue;
    }
    const auto batch = reader.message_slice(channel, pending_from_, budget);
    for (const auto& m : batch) {
      auto entry = entry_for(m);
      // A message whose own channel is unknown to the index is neither entered nor recorded.
      if (!entry) continue;
      channel_of_message_[m.id] = channel;
      messages_by_channel_[channel].insert(m.id);
      channels_by_author_[m.author].insert(channel);
      catalog_->insert(std::move(*entry));
    }
    pending_from_ += batch.size();
    if (batch.size() < budget) done_filling(channel);
    // The min keeps the budget from going below zero; the loop ends when it reaches zero.
    budget -= std::min(budget, batch.size());
  }
}

// The offset belongs only to the front channel. It is reset when that channel leaves and kept when
// a later channel leaves.
void ChatSearchIndex::done_filling(const std::string& channel) {
  auto it = std::find(pending_.begin(), pending_.end(), channel);
  if (it == pending_.end()) return;
  if (it == pending_.begin()) pending_from_ = 0;
  pending_.erase(it);
}

// Compares every id, so a channel still filling is complete afterwards.
void ChatSearchIndex::reconcile_channel(const ChatReader& reader, const std::string& channel) {
  // Leaving the queue first is sound because the id comparison below enters every message the fill
  // had not reached yet.
  done_filling(channel);
  if (!channels_.count(channel)) {
    refresh_channel(reader, channel);  // the channel went away: drop its messages
    return;
  }
  // Only ids are read here. Messages already held are not re-entered, so edited text reaches the
  // catalog through the message changes instead.
  const auto ids = reader.message_ids(channel);
  const std::set<std::string> now(ids.begin(), ids.end());
  auto held = messages_by_channel_[channel];  // a copy: forgetting edits the original
  for (const auto& id : held) {
    if (!now.count(id)) forget_message(id);
  }
  for (const auto& id : now) {
    if (!held.count(id)) refresh_message(reader, id);
  }
  // The operator[] above created the set even for a channel with no messages; an empty set is
  // removed so the map keeps no empty channels.
  if (messages_by_channel_[channel].empty()) messages_by_channel_.erase(channel);
}

// Maps a locally applied action to what it changes in the catalog. Message sends, edits and
// deletes name the message id. An agent update that speaks names its channel for reconciling.
// Channel and category structure edits set the structure flag. Any other variant returns no
// change.
SearchChanges search_changes_for(const ChatAction& action) {
  namespace ca = chat_action;
  SearchChanges changes;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ca::SendMessage> || std::is_same_v<T, ca::EditMessage> ||
                      std::is_same_v<T, ca::DeleteMessage>) {
          changes.messages.insert(a.id);
        } else if constexpr (std::is_same_v<T, ca::SetAgentWork>) {
          // An update that speaks may add a message to the channel.
          if (a.say) changes.channels.insert(a.channel);
        } else if constexpr (std::is_same_v<T, ca::CreateChannel> ||
                             std::is_same_v<T, ca::CreateCategory> ||
                             std::is_same_v<T, ca::RenameCategory> ||
                             std::is_same_v<T, ca::DeleteCategory> ||
                             std::is_same_v<T, ca::SetCategoryCollapsed> ||
                             std::is_same_v<T, ca::RenameChannel> ||
                             std::is_same_v<T, ca::DeleteChannel> ||
                             std::is_same_v<T, ca::ArchiveChannel> ||
                             std::is_same_v<T, ca::ReorderChannel>) {
          changes.structure = true;
        }
        // Reactions, pins, reads and calls show in no entry.
      },
      action.value);
  return changes;
}

// Enters the current structure entries and removes the postings of each structure address that no
// longer appears. A held channel becomes stale when it has vanished or its workspace name or glyph
// name changed. A person who appeared, was renamed or vanished makes every channel they wrote in
// stale, because their messages' subtitles show the name or, without it, the raw author id.
void ChatSearchIndex::refresh_structure(const ChatReader& reader, std::set<std::string>& stale) {
  std::set<std::string> seen;
  for (auto& entry : structure_entries(reader)) {
    seen.insert(entry.action_address);
    catalog_->insert(std::move(entry));
  }
  for (const auto& address : structure_addresses_) {
    if (!seen.count(address)) catalog_->remove_postings(address);
  }
  structure_addresses_ = std::move(seen);

  // Message subtitles show channel, workspace and author names: find the
  // channels whose messages now read differently.
  std::map<std::string, std::string> ws_names;
  for (const auto& w : reader.workspaces()) ws_names[w.id] = w.name;
  std::map<std::string, ChannelInfo> channels;
  for (const auto& c : reader.channels()) {
    ChannelInfo info{c, ws_names[c.workspace]};
    info.channel.unread = 0;  // view state, not part of any entry
    channels.emplace(c.id, std::move(info));
  }
  for (const auto& [id, info] : channels_) {
    auto it = channels.find(id);
    if (it == channels.end() || it->second.workspace_name != info.workspace_name ||
        glyph_name(it->second.channel) != glyph_name(info.channel)) {
      stale.insert(id);
    }
  }
  channels_ = std::move(channels);
  std::map<std::string, std::string> names;
  for (const auto& p : reader.people()) names[p.id] = p.name;
  for (const auto& [id, name] : names) {
    auto old = person_names_.find(id);
    if (old != person_names_.end() && old->second == name) continue;
    if (auto by = channels_by_author_.find(id); by != channels_by_author_.end()) {
      stale.insert(by->second.begin(), by->second.end());
    }
  }
  for (const auto& [id, _] : person_names_) {
    if (!names.count(id)) {
      if (auto by = channels_by_author_.find(id); by != channels_by_author_.end()) {
        stale.insert(by->second.begin(), by->second.end());
      }
    }
  }
  person_names_ = std::move(names);
}

// Returns no entry when the message's channel is not in channels_. An author missing from
// person_names_ is shown by id.
std::optional<SearchEntry> ChatSearchIndex::entry_for(const Message& m) const {
  const auto ch = channels_.find(m.channel);
  if (ch == channels_.end()) return std::nullopt;
  const auto author = person_names_.find(m.author);
  return message_entry(m, ch->second.channel, ch->second.workspace_name,
                       author != person_names_.end() ? author->second : m.author);
}

// Removes the postings even for a message the index does not know, then unlinks it from its
// channel's set and from channel_of_message_.
void ChatSearchIndex::forget_message(const std::string& id) {
  catalog_->remove_postings("chat.message:" + id);
  auto it = channel_of_message_.find(id);
  if (it == channel_of_message_.end()) return;
  auto list = messages_by_channel_.find(it->second);
  if (list != messages_by_channel_.end()) list->second.erase(id);
  channel_of_message_.erase(it);
}

// Re-enters a whole channel from the reader and drops the entries of held messages it no longer
// lists. A channel unknown to channels_ lists nothing, so all its entries go. A dropped message's
// channel link is erased only while it still points here, because the message may have moved and
// been entered under another channel.
void ChatSearchIndex::refresh_channel(const ChatReader& reader, const std::string& channel) {
  done_filling(channel);
  std::set<std::string> now;
  if (channels_.count(channel)) {
    for (const auto& m : reader.messages(channel)) {
      auto entry = entry_for(m);
      if (!entry) continue;
      now.insert(m.id);
      channel_of_message_[m.id] = channel;
      channels_by_author_[m.author].insert(channel);
      catalog_->insert(std::move(*entry));
    }
  }
  auto& held = messages_by_channel_[channel];
  for (const auto& id : held) {
    if (now.count(id)) continue;
    catalog_->remove_postings("chat.message:" + id);
    auto it = channel_of_message_.find(id);
    if (it != channel_of_message_.end() && it->second == channel) channel_of_message_.erase(it);
  }
  held = std::move(now);
  if (held.empty()) messages_by_channel_.erase(channel);
}

// Enters one message by id, or forgets it when the reader no longer finds it or its channel is
// unknown. A message recorded under another channel is forgotten first, so the old channel's set
// loses it before the new one gains it.
void ChatSearchIndex::refresh_message(const ChatReader& reader, const std::string& id) {
  const auto m = reader.find_message(id);
  auto entry = m ? entry_for(*m) : std::nullopt;
  if (!entry) {
    forget_message(id);
    return;
  }
  auto moved = channel_of_message_.find(id);
  if (moved != channel_of_message_.end() && moved->second != m->channel) forget_message(id);
  channel_of_message_[id] = m->channel;
  messages_by_channel_[m->channel].insert(id);
  channels_by_author_[m->author].insert(m->channel);
  catalog_->insert(std::move(*entry));
}

// Accepts only addresses with one of the five prefixes the index writes, such as "chat.person:p1";
// anything else returns none without resolving.
std::optional<vesk_actions::Resource> resolve_search_result(const ChatReader& reader,
                                                            std::string_view address) {
  static constexpr std::string_view kPrefixes[] = {
      "chat.workspace:", "chat.channel:", "chat.category:", "chat.person:", "chat.message:"};
  bool known = false;
  for (auto p : kPrefixes) known = known || address.substr(0, p.size()) == p;
  if (!known) return std::nullopt;
  // The context carries no local user, conversation workspace, clock or id source. Only the
  // resolved resource's address, label and "open" action are kept.
  const ResourceContext ctx{reader, "", "", {}, {}};
  auto full = resolve_address(ctx, address);
  if (!full) return std::nullopt;
  vesk_actions::Resource out(full->address(), full->label());
  // A resource without an "open" action is still returned, with no actions.
  if (const auto* open = full->find_action("open")) out.with_action(*open);
  return out;
}

}  // namespace chat
