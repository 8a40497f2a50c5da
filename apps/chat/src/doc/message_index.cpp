/*
 * Keeps a lookup of where each message of a crdt document lives: which channel list holds it, its
 * id, its parent and its text object. rebuild() records every channel's list at once but queues
 * the lists unread; fill(), the const questions (through ensure_read/ensure_all) and the note_*
 * calls read a channel whole when needed. refresh() and process() then fold in sorted change
 * reports in a fixed order: a replaced messages map, then channel keys, then changed lists, then
 * changed message maps. per-channel tables (by_id, top_level, elements) and the global ones
 * (messages_, text_owner_, id_count_) are always changed together through
 * add_message/remove_message.
 */
#include "doc/message_index.hpp"

#include <algorithm>
#include <limits>

#include "doc/access.hpp"
#include "doc/schema.hpp"

namespace chat::doc {
namespace {

// root() marks list elements that are not maps, so `elements` keeps one entry per list index and
// positions found in it match list positions.
constexpr crdt::ObjId kNotAMap = crdt::ObjId::root();

// Returns one id per list item, in list order, with kNotAMap for each item that is not a map.
std::vector<crdt::ObjId> element_ids(const crdt::Document& doc, crdt::ObjId list) {
  std::vector<crdt::Value> items = doc.items(list);
  std::vector<crdt::ObjId> out;
  out.reserve(items.size());
  for (const crdt::Value& v : items) out.push_back(v.object(crdt::ObjType::Map).value_or(kNotAMap));
  return out;
}

}  // namespace

// doc_ is left as it is; rebuild() sets it again right after.
void MessageIndex::clear() {
  messages_map_.reset();
  channels_.clear();
  list_channel_.clear();
  messages_.clear();
  text_owner_.clear();
  id_count_.clear();
  order_.clear();
  waiting_ = 0;
  // What was deferred lay in the lists just dropped; found_ still waits to
  // be taken.
  deferred_.clear();
}

// Channel keys whose value is not a list are left out of channels_, so has_read() answers true and
// the questions answer empty for them.
void MessageIndex::rebuild(const crdt::Document& doc) {
  clear();
  doc_ = &doc;
  messages_map_ = get_map(doc, crdt::ObjId::root(), key::kMessages);
  if (!messages_map_) return;
  // Sized once: a large workspace would otherwise rehash every table many
  // times over while it fills.
  std::vector<std::pair<std::string, crdt::ObjId>> lists;
  std::size_t total = 0;
  for (std::string& channel : doc.keys(*messages_map_)) {
    if (auto list = get_list(doc, *messages_map_, channel)) {
      total += doc.length(*list);
      lists.emplace_back(std::move(channel), *list);
    }
  }
  channels_.reserve(lists.size());
  list_channel_.reserve(lists.size());
  messages_.reserve(total);
  text_owner_.reserve(total);
  id_count_.reserve(total);
  // Channels are queued in the key order the document gives, which is the order fill() reads them.
  for (const auto& [channel, list] : lists) add_waiting(channel, list);
}

// order_ may gain a second entry for a channel that was dropped and queued again; fill() skips the
// stale one because the channel is read by then, or gone.
void MessageIndex::add_waiting(const std::string& channel, crdt::ObjId list) {
  ChannelList& ch = channels_[channel];
  ch.list = list;
  ch.read = false;
  list_channel_[list] = channel;
  order_.push_back(channel);
  ++waiting_;
}

// A channel is always read whole, even past the budget, and a budget of zero still reads one
// channel. Example: budget 100 with channels of 60 and 70 messages reads the first (budget 40
// left), then the second (70 ≥ 40 stops). Both are read.
void MessageIndex::fill(std::size_t budget) {
  while (waiting_ > 0 && !order_.empty()) {
    const std::string channel = std::move(order_.front());
    order_.pop_front();
    auto it = channels_.find(channel);
    // Names dropped since queueing, or already read by a question, are skipped without using
    // budget.
    if (it == channels_.end() || it->second.read) continue;
    read_channel(*doc_, it->second, it->first);
    const std::size_t n = it->second.elements.size();
    if (n >= budget) break;
    budget -= n;
  }
}

// A name with no channel list counts as read, so callers waiting on it do not wait forever.
bool MessageIndex::has_read(std::string_view channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() || it->second.read;
}

// Relies on doc_ still pointing at a live document, as rebuild() requires.
void MessageIndex::ensure_read(std::string_view channel) const {
  auto& self = const_cast<MessageIndex&>(*this);
  auto it = self.channels_.find(channel);
  if (it != self.channels_.end() && !it->second.read)
    self.read_channel(*doc_, it->second, it->first);
}

void MessageIndex::ensure_all() const {
  // fill() stops only on an empty queue or nothing waiting, because no channel can hold max()
  // messages.
  if (waiting_ > 0) const_cast<MessageIndex&>(*this).fill(std::numeric_limits<std::size_t>::max());
}

void MessageIndex::read_channel(const crdt::Document& doc, ChannelList& ch,
                                const std::string& channel) {
  // The read flag and waiting_ are updated before any message is read, so reading a channel twice
  // never counts it twice.
  if (ch.read) return;
  ch.read = true;
  --waiting_;
  ch.elements = element_ids(doc, ch.list);
  ch.by_id.reserve(ch.elements.size());
  for (crdt::ObjId message : ch.elements) {
    if (message == kNotAMap) continue;
    read_message(doc, ch, channel, message);
    if (!deferred_.empty()) resolve_deferred(message);
  }
  // Once nothing waits, a deferred object that matched no message belongs to none and can never
  // match, so it is dropped.
  if (waiting_ == 0) deferred_.clear();
}

// When nothing waits, message_of() already answers for any object, so nothing is deferred.
void MessageIndex::defer(crdt::ObjId obj) {
  if (!filling()) return;
  deferred_.insert(obj);
  ensure_all();
}

// A deferred object matches either the message map or its text object. Messages without an id are
// resolved but not reported.
void MessageIndex::resolve_deferred(crdt::ObjId message) {
  const MessageEntry& entry = messages_.at(message);
  const bool hit = deferred_.erase(message) > 0;
  const bool text_hit = entry.text && deferred_.erase(*entry.text) > 0;
  if ((hit || text_hit) && entry.id) found_.push_back(*entry.id);
}

void MessageIndex::read_message(const crdt::Document& doc, ChannelList& ch,
                                const std::string& channel, crdt::ObjId message) {
  // A missing or empty "parent" both make the message top-level.
  std::string parent = str_or_empty(doc, message, key::kParent);
  const bool top_level = parent.empty();
  add_message(ch, channel, message, get_str(doc, message, key::kId), top_level, std::move(parent),
              get_text_obj(doc, message, key::kText));
}

void MessageIndex::drop_channel(const std::string& channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  ChannelList& ch = it->second;
  // Keeps waiting_ equal to the number of unread channels. The channel's order_ entry stays, and
  // fill() skips it once find() fails.
  if (!ch.read) --waiting_;
  for (crdt::ObjId message : ch.elements) {
    if (message != kNotAMap) remove_message(ch, message);
  }
  list_channel_.erase(ch.list);
  channels_.erase(it);
}

// The id is registered in by_id and id_count_ before the entry is written. messages_[message] may
// return an existing entry, whose text link is cut so that text object no longer names this
// message.
void MessageIndex::add_message(ChannelList& ch, const std::string& channel, crdt::ObjId message,
                               std::optional<std::string> id, bool top_level, std::string parent,
                               std::optional<crdt::ObjId> text) {
  if (id) add_id(ch, message, *id);
  if (top_level) ++ch.top_level;
  MessageEntry& entry = messages_[message];
  if (entry.text) text_owner_.erase(*entry.text);
  entry = MessageEntry{channel, std::move(id), top_level, std::nullopt,
                       top_level ? std::string() : std::move(parent)};
  set_text(entry, message, text);
}

// The text is an object of its own: edits to it are reported on it, not on
// the message map.
void MessageIndex::set_text(MessageEntry& entry, crdt::ObjId message,
                            std::optional<crdt::ObjId> text) {
  // A reread whose text object is unchanged leaves text_owner_ untouched.
  if (entry.text == text) return;
  if (entry.text) text_owner_.erase(*entry.text);
  entry.text = text;
  if (text) text_owner_[*text] = message;
}

void MessageIndex::remove_message(ChannelList& ch, crdt::ObjId message) {
  auto it = messages_.find(message);
  // Maps that were never read, such as those of an unread channel, are ignored.
  if (it == messages_.end()) return;
  if (it->second.id) remove_id(ch, message, *it->second.id);
  if (it->second.top_level) --ch.top_level;
  if (it->second.text) text_owner_.erase(*it->second.text);
  messages_.erase(it);
}

// by_id keeps every map carrying the id, duplicates included. id_count_ counts them across all
// channels for exists().
void MessageIndex::add_id(ChannelList& ch, crdt::ObjId message, const std::string& id) {
  ch.by_id[id].push_back(message);
  ++id_count_[id];
}

void MessageIndex::remove_id(ChannelList& ch, crdt::ObjId message, const std::string& id) {
  if (auto it = ch.by_id.find(id); it != ch.by_id.end()) {
    // Only this map's entry is removed; the id stays while other maps in the channel still carry
    // it.
    std::erase(it->second, message);
    if (it->second.empty()) ch.by_id.erase(it);
  }
  if (auto it = id_count_.find(id); it != id_count_.end() && --it->second == 0) {
    id_count_.erase(it);
  }
}

void MessageIndex::refresh(const crdt::Document& doc, const std::vector<crdt::ObjId>& changed) {
  // No list is excluded, so every reported list is compared again.
  process(doc, changed, {});
}

void MessageIndex::process(const crdt::Document& doc, const std::vector<crdt::ObjId>& changed,
                           std::optional<crdt::ObjId> current_list) {
  // contains() uses binary_search, so `changed` must be sorted.
  if (changed.empty()) return;
  auto contains = [&](crdt::ObjId obj) {
    return std::binary_search(changed.begin(), changed.end(), obj);
  };
  // A changed root with a different (or missing) messages map replaces every list at once, so the
  // whole index is read again.
  if (contains(crdt::ObjId::root()) &&
      get_map(doc, crdt::ObjId::root(), key::kMessages) != messages_map_) {
    rebuild(doc);
    return;
  }
  if (messages_map_ && contains(*messages_map_)) sync_channel_keys(doc);
  for (crdt::ObjId obj : changed) {
    // The list the caller just wrote has been updated already by note_appended/note_removed, so
    // comparing it again is skipped.
    if (obj == current_list) continue;
    if (auto it = list_channel_.find(obj); it != list_channel_.end()) {
      std::string channel = it->second;
      sync_list(doc, channel);
    }
  }
  // Maps removed by sync_list are no longer in messages_ and are skipped here; maps it just read
  // are read again at no harm.
  for (crdt::ObjId obj : changed) {
    if (messages_.contains(obj)) reread(doc, obj);
  }
}

// Vanished channel keys are dropped first. Then each key whose list object is unchanged is kept,
// one whose list was replaced is dropped and queued again, and one that no longer holds a list is
// only dropped.
void MessageIndex::sync_channel_keys(const crdt::Document& doc) {
  std::vector<std::string> keys = doc.keys(*messages_map_);
  // The views point into `keys`, which lives until the end of this call.
  std::unordered_set<std::string_view> present(keys.begin(), keys.end());
  std::vector<std::string> gone;
  for (const auto& [channel, ch] : channels_) {
    if (!present.contains(channel)) gone.push_back(channel);
  }
  for (const std::string& channel : gone) drop_channel(channel);
  for (const std::string& channel : keys) {
    std::optional<crdt::ObjId> list = get_list(doc, *messages_map_, channel);
    auto it = channels_.find(channel);
    if (it != channels_.end() && list == it->second.list) continue;
    if (it != channels_.end()) drop_channel(channel);
    if (list) add_waiting(channel, *list);
  }
}

void MessageIndex::sync_list(const crdt::Document& doc, const std::string& channel) {
  ChannelList& ch = channels_.at(channel);
  // The whole channel is read when its turn comes.
  if (!ch.read) return;  // read whole when its turn comes
  std::vector<crdt::ObjId> now = element_ids(doc, ch.list);
  const std::vector<crdt::ObjId>& was = ch.elements;

  // Most changes touch one end of the list; compare only what lies between
  // the common prefix and the common suffix.
  std::size_t prefix = 0;
  while (prefix < was.size() && prefix < now.size() && was[prefix] == now[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Each bound subtracts the prefix, so the suffix never overlaps the prefix. This matters when
  // one list is a prefix of the other.
  while (suffix < was.size() - prefix && suffix < now.size() - prefix &&
         was[was.size() - 1 - suffix] == now[now.size() - 1 - suffix]) {
    ++suffix;
  }
  // Example: was [A,B,C], now [A,X,B,C] gives prefix 1 and suffix 2. The old middle is empty and
  // the new middle is {X}, so only X is read.
  std::unordered_set<crdt::ObjId> kept(now.begin() + static_cast<std::ptrdiff_t>(prefix),
                                       now.end() - static_cast<std::ptrdiff_t>(suffix));
  for (std::size_t i = prefix; i < was.size() - suffix; ++i) {
    // Removals come first and skip elements still in the new middle, so a map that only moved
    // keeps its entry and its id registration.
    if (was[i] != kNotAMap && !kept.contains(was[i])) remove_message(ch, was[i]);
  }
  for (std::size_t i = prefix; i < now.size() - suffix; ++i) {
    if (now[i] != kNotAMap && !messages_.contains(now[i])) read_message(doc, ch, channel, now[i]);
  }
  ch.elements = std::move(now);
}

// Only called for maps present in messages_, so both at() lookups hold.
void MessageIndex::reread(const crdt::Document& doc, crdt::ObjId message) {
  MessageEntry& entry = messages_.at(message);
  ChannelList& ch = channels_.at(entry.channel);
  std::string parent = str_or_empty(doc, message, key::kParent);
  const bool top_level = parent.empty();
  if (top_level != entry.top_level) {
    // Keeps ch.top_level equal to the number of top-level entries when a message gains or loses a
    // parent.
    top_level ? ++ch.top_level : --ch.top_level;
    entry.top_level = top_level;
  }
  entry.parent = std::move(parent);
  set_text(entry, message, get_text_obj(doc, message, key::kText));
  std::optional<std::string> id = get_str(doc, message, key::kId);
  // When the id is unchanged, the tables stay as they are.
  if (id == entry.id) return;
  if (entry.id) remove_id(ch, message, *entry.id);
  // A renamed message keeps its place in the list; among duplicates the first
  // by position wins, which find() works out from the element order.
  if (id) add_id(ch, message, *id);
  entry.id = std::move(id);
}

std::optional<std::string> MessageIndex::channel_of_list(crdt::ObjId obj) const {
  auto it = list_channel_.find(obj);
  if (it == list_channel_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MessageIndex::message_of(crdt::ObjId obj) const {
  // A text object is first mapped to its message map. A message without an id answers nullopt,
  // like an unknown object.
  if (auto owner = text_owner_.find(obj); owner != text_owner_.end()) obj = owner->second;
  auto it = messages_.find(obj);
  if (it == messages_.end()) return std::nullopt;
  return it->second.id;
}

std::map<std::string, crdt::ObjId> MessageIndex::lists() const {
  std::map<std::string, crdt::ObjId> out;
  // Unread channels are included, and the map orders them by channel name.
  for (const auto& [channel, ch] : channels_) out.emplace(channel, ch.list);
  return out;
}

std::size_t MessageIndex::top_level_count(std::string_view channel) const {
  ensure_read(channel);
  auto ch = channels_.find(channel);
  return ch == channels_.end() ? 0 : ch->second.top_level;
}

// Replies are grouped under the parent id they name, whether or not a message with that id exists.
// Non-map elements and maps without an entry are left out of every part.
MessageIndex::Outline MessageIndex::outline(std::string_view channel) const {
  ensure_read(channel);
  Outline out;
  auto ch = channels_.find(channel);
  if (ch == channels_.end()) return out;
  out.all.reserve(ch->second.elements.size());
  out.top.reserve(ch->second.top_level);
  for (crdt::ObjId message : ch->second.elements) {
    if (message == kNotAMap) continue;
    auto entry = messages_.find(message);
    if (entry == messages_.end()) continue;
    out.all.push_back(message);
    if (entry->second.top_level)
      out.top.push_back(message);
    else
      out.replies[entry->second.parent].push_back(message);
  }
  return out;
}

bool MessageIndex::exists(std::string_view id) const {
  // Ids are counted across every channel, so every channel still waiting must be read first.
  ensure_all();
  return id_count_.contains(id);
}

std::optional<MessageIndex::Found> MessageIndex::find(std::string_view channel,
                                                      std::string_view id) const {
  ensure_read(channel);
  auto ch = channels_.find(channel);
  if (ch == channels_.end()) return std::nullopt;
  auto hit = ch->second.by_id.find(id);
  if (hit == ch->second.by_id.end() || hit->second.empty()) return std::nullopt;
  const std::vector<crdt::ObjId>& candidates = hit->second;
  // A single carrier is the answer. With duplicates, the list is walked in order and the first
  // carrier by position wins.
  if (candidates.size() == 1) return Found{ch->second.list, candidates.front()};
  for (crdt::ObjId element : ch->second.elements) {
    if (std::find(candidates.begin(), candidates.end(), element) != candidates.end()) {
      return Found{ch->second.list, element};
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> MessageIndex::position(std::string_view channel,
                                                  crdt::ObjId message) const {
  ensure_read(channel);
  auto ch = channels_.find(channel);
  if (ch == channels_.end()) return std::nullopt;
  const std::vector<crdt::ObjId>& elements = ch->second.elements;
  // A linear search over `elements`, which counts non-map items too, so the answer is the index in
  // the crdt list.
  auto it = std::find(elements.begin(), elements.end(), message);
  if (it == elements.end()) return std::nullopt;
  return static_cast<std::size_t>(it - elements.begin());
}

void MessageIndex::note_appended(const crdt::Document& doc, std::string_view channel,
                                 crdt::ObjId list, crdt::ObjId message, std::string_view id,
                                 bool top_level, const std::vector<crdt::ObjId>& changed) {
  auto it = channels_.find(channel);
  // Falls back to a full refresh() when the messages map was replaced, the channel is unknown, or
  // its list object differs.
  if (get_map(doc, crdt::ObjId::root(), key::kMessages) != messages_map_ || it == channels_.end() ||
      it->second.list != list) {
    // A list the index has not seen yet (the channel's first message, or a
    // new "messages" map) holds next to nothing: read it like the others.
    refresh(doc, changed);
    return;
  }
  ChannelList& ch = it->second;
  // The new map is assumed to be the list's last element, and the caller's fields are trusted
  // instead of read back.
  if (!ch.read) {
    // Read as it stands now, the list holds the new message already.
    read_channel(doc, ch, it->first);
    process(doc, changed, list);
    return;
  }
  ch.elements.push_back(message);
  // The parent is read from the document only for replies; top-level messages store an empty one.
  add_message(ch, it->first, message, std::string(id), top_level,
              top_level ? std::string() : str_or_empty(doc, message, key::kParent),
              get_text_obj(doc, message, key::kText));
  // Everything else reported is the caller's own writes inside the message.
  process(doc, changed, list);
}

void MessageIndex::note_removed(const crdt::Document& doc, std::string_view channel,
                                std::size_t position, const std::vector<crdt::ObjId>& changed) {
  auto it = channels_.find(channel);
  // Unread channels are handled before the position check, since `elements` is empty until the
  // channel is read.
  if (it != channels_.end() && !it->second.read) {
    // Read as it stands now, the message is gone already.
    read_channel(doc, it->second, it->first);
    process(doc, changed, it->second.list);
    return;
  }
  // A position outside the known elements cannot be mapped to a message, so everything reported is
  // compared again instead.
  if (it == channels_.end() || position >= it->second.elements.size()) {
    refresh(doc, changed);
    return;
  }
  ChannelList& ch = it->second;
  // The erased element must be the one at `position`, so `elements` stays aligned with the list
  // the caller changed.
  crdt::ObjId message = ch.elements[position];
  ch.elements.erase(ch.elements.begin() + static_cast<std::ptrdiff_t>(position));
  if (message != kNotAMap) remove_message(ch, message);
  process(doc, changed, ch.list);
}

}  // namespace chat::doc
