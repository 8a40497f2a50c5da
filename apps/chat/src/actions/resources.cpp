/*
 * Builds the chat resource tree offered to automation clients from data read through ChatReader
 * implementations, one backed by per-channel maps and one reading the document directly. Each
 * workspace, channel, call, category, person, message, reaction and attachment becomes a Resource
 * whose actions either encode a ChatAction that edits data or a view operation that only moves
 * navigation. resource_roots builds a size-limited tree that starts with the conversation
 * workspace, while resolve_address parses a "kind:id" address and rebuilds just that resource.
 * Each request reads a fresh Model once, and the action closures capture copied ids plus clock and
 * uuid sources, so those sources are only evaluated when an action is encoded.
 */
#include "actions/resources.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "actions/chat_action_format.hpp"
#include "actions/chat_control.hpp"
#include "actions/mentions.hpp"
#include "base/random.hpp"
#include "doc/access.hpp"
#include "doc/projection.hpp"
#include "doc/schema.hpp"
#include "model/clock.hpp"

namespace chat {

using vesk_actions::ActionAddress;
using vesk_actions::ActionArgs;
using vesk_actions::ActionSpec;
using vesk_actions::EncodedAction;
using vesk_actions::OperationType;
using vesk_actions::Resource;

// This default goes through messages(), so it materialises every message of the channel just to
// move the ids out of that temporary list.
std::vector<std::string> ChatReader::message_ids(std::string_view channel) const {
  std::vector<std::string> out;
  for (auto& m : messages(channel)) out.push_back(std::move(m.id));
  return out;
}

std::vector<Message> ChatReader::message_slice(std::string_view channel, std::size_t from,
                                               std::size_t count) const {
  // The default slice reads the whole channel and then clamps: with 5 messages, from=3 and
  // count=10 give begin=3 and end=3+min(10,2)=5, so two messages; from=9 clamps begin to 5 and
  // returns nothing.
  auto all = messages(channel);
  const std::size_t begin = std::min(from, all.size());
  // begin is at most all.size(), so the subtraction cannot wrap.
  const std::size_t end = begin + std::min(count, all.size() - begin);
  return {std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(begin)),
          std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end))};
}

// Returns a copy of the stored list; an unknown channel gives an empty list instead of failing.
std::vector<Message> ChatSnapshot::messages(std::string_view channel) const {
  auto it = messages_by_channel.find(channel);
  return it == messages_by_channel.end() ? std::vector<Message>{} : it->second;
}

// Linear scan over every channel; the first match in the map's iteration order is returned.
std::optional<Message> ChatSnapshot::find_message(std::string_view id) const {
  for (const auto& [_, list] : messages_by_channel) {
    for (const auto& m : list) {
      if (m.id == id) return m;
    }
  }
  return std::nullopt;
}

std::vector<VoiceParticipant> ChatSnapshot::participants(std::string_view channel) const {
  auto it = participants_by_channel.find(channel);
  return it == participants_by_channel.end() ? std::vector<VoiceParticipant>{} : it->second;
}

// Each of these list calls walks the document again; nothing is cached between calls.
std::vector<Workspace> DocumentChatReader::workspaces() const {
  return doc::list_workspaces(doc_->doc());
}
std::vector<Category> DocumentChatReader::categories() const {
  return doc::list_categories(doc_->doc());
}
std::vector<Channel> DocumentChatReader::channels() const {
  return doc::list_channels(doc_->doc());
}
std::vector<Person> DocumentChatReader::people() const {
  return doc::list_persons(doc_->doc());
}

std::vector<Message> DocumentChatReader::messages(std::string_view channel) const {
  return doc::list_messages(doc_->doc(), channel);
}

std::optional<Message> DocumentChatReader::find_message(std::string_view id) const {
  auto& index = doc_->messages();
  // The message index answers existence cheaply, so an unknown id returns before any channel is
  // scanned.
  if (!index.exists(id)) return std::nullopt;
  // Message ids are unique in the document, so the first channel that holds
  // the id is the one.
  for (const auto& channel :
       doc_->doc().keys(doc::get_map(doc_->doc(), crdt::ObjId::root(), doc::key::kMessages)
                            .value_or(crdt::ObjId::root()))) {
    // index.find locates the message object inside that channel's list, and read_message turns it
    // into a full Message.
    if (auto found = index.find(channel, id))
      return doc::read_message(doc_->doc(), found->message, channel);
  }
  return std::nullopt;
}

std::vector<VoiceParticipant> DocumentChatReader::participants(std::string_view channel) const {
  return doc::list_voice_participants(doc_->doc(), channel);
}

std::vector<Message> DocumentChatReader::message_slice(std::string_view channel, std::size_t from,
                                                       std::size_t count) const {
  // Walks the document list itself instead of materialising all messages, so only the requested
  // window is read.
  std::vector<Message> out;
  const auto& d = doc_->doc();
  auto messages = doc::get_map(d, crdt::ObjId::root(), doc::key::kMessages);
  auto list = messages ? doc::get_list(d, *messages, channel) : std::nullopt;
  if (!list) return out;
  std::size_t at = 0;
  for (const auto& item : d.items(*list)) {
    // The size check comes first, so count=0 returns an empty list without reading any item.
    if (out.size() == count) break;
    auto map = item.object(crdt::ObjType::Map);
    // Only map items are counted toward `from`, because the short-circuit skips `at++` for other
    // entries. Example: from=2, count=1 over maps A, B, C skips A and B, returns C, then stops on
    // the next pass.
    if (!map || at++ < from) continue;
    out.push_back(doc::read_message(d, *map, channel));
  }
  return out;
}

std::vector<std::string> DocumentChatReader::message_ids(std::string_view channel) const {
  std::vector<std::string> out;
  const auto& d = doc_->doc();
  auto messages = doc::get_map(d, crdt::ObjId::root(), doc::key::kMessages);
  auto list = messages ? doc::get_list(d, *messages, channel) : std::nullopt;
  if (!list) return out;
  // Ids are read straight from each message map's id field without building the Message.
  for (const auto& item : d.items(*list)) {
    if (auto map = item.object(crdt::ObjType::Map))
      out.push_back(doc::str_or_empty(d, *map, doc::key::kId));
  }
  return out;
}

EncodedAction encode_action(const ChatAction& action) {
  // Chat actions carry no operation type; only encoded operations do, and the kind string tells
  // the two apart.
  return EncodedAction{std::string(kChatActionKind), encode_chat_action(action), std::nullopt};
}

EncodedAction encode_operation(const ChatOperation& operation, OperationType type) {
  return EncodedAction{std::string(kChatOperationKind), encode_chat_operation(operation), type};
}

bool is_destructive(const ChatAction& action) {
  // Only these three variants count as destructive; act() relies on this to mark specs.
  return action.get_if<ChatAction::DeleteMessage>() ||
         action.get_if<ChatAction::DeleteCategory>() || action.get_if<ChatAction::DeleteChannel>();
}

// Strips Unicode whitespace from both ends using GLib. A scan stops at an invalid or incomplete
// sequence (the -1 and -2 results), so malformed bytes are kept rather than dropped.
std::string trim_text(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end) {
    const gunichar c = g_utf8_get_char_validated(begin, end - begin);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c))
      break;
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    // find_prev_char never looks before begin and returns null when no earlier character start
    // exists there.
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev) break;
    const gunichar c = g_utf8_get_char_validated(prev, end - prev);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c))
      break;
    end = prev;
  }
  return std::string(begin, end);
}

namespace {

namespace ca = chat_action;
namespace co = chat_operation;

// The first `count` characters (Unicode scalar values) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  // The byte length comes from each lead byte. Example: "héllo" with count 2 takes 'h' (1 byte)
  // and 'é' (lead 0xC3, 2 bytes), so i=3 and "hé" is returned.
  std::size_t i = 0;
  while (i < text.size() && count > 0) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Clamping keeps a sequence that is cut off at the end from indexing past the text.
    i = std::min(text.size(), i + len);
    --count;
  }
  return std::string(text.substr(0, i));
}

std::function<std::int64_t()> clock_of(const ResourceContext& ctx) {
  // An empty injected clock falls back to now_secs, so contexts can leave now unset.
  return ctx.now ? ctx.now : std::function<std::int64_t()>(now_secs);
}

std::function<std::string()> uuid_source(const ResourceContext& ctx) {
  if (ctx.new_uuid) return ctx.new_uuid;
  // Without an injected source, each call yields a fresh random v4 UUID in its simple form.
  return [] { return base::Uuid::v4().simple(); };
}

std::string param_text(const ActionArgs& args) {
  // A missing "value" argument reads as an empty string, which the builders then trim or replace
  // with a default.
  return args.text("value").value_or("");
}

// A spec that encodes a ChatAction. Whether it is destructive follows from the
// variant the encoder produces, so that a rename of the action cannot lose
// the mark.
ActionSpec act(std::string name, std::string label,
               std::function<ChatAction(const ActionArgs&)> make) {
  // make runs once here with empty arguments only to learn the variant, so any uuid() or now() it
  // calls is also consumed while the tree is built.
  const bool destructive = is_destructive(make(ActionArgs{}));
  ActionSpec spec(
      std::move(name), std::move(label),
      [make = std::move(make)](const ActionArgs& args) { return encode_action(make(args)); });
  if (destructive) spec.destructive();
  return spec;
}

ActionSpec view_op(std::string name, std::string label, ChatOperation op) {
  // View operations ignore their arguments; the operation is fixed when the spec is built.
  return ActionSpec(std::move(name), std::move(label), [op = std::move(op)](const ActionArgs&) {
    return encode_operation(op, OperationType::View);
  });
}

// Returns a pointer into the given vector, valid only while that vector lives, which in practice
// is the Model.
const Channel* find_channel(const std::vector<Channel>& channels, std::string_view id) {
  for (const auto& c : channels) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Person* find_person(const std::vector<Person>& people, std::string_view id) {
  for (const auto& p : people) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Everything a resource builder looks up, read once per request.
struct Model {
  std::vector<Workspace> workspaces;
  std::vector<Category> categories;
  std::vector<Channel> channels;
  std::vector<Person> people;

  // Reads the four lists once so that every builder in one request sees the same data.
  explicit Model(const ChatReader& r)
      : workspaces(r.workspaces()),
        categories(r.categories()),
        channels(r.channels()),
        people(r.people()) {}

  std::vector<const Channel*> channels_of(std::string_view workspace) const {
    return in_workspace(channels, workspace);
  }
  std::vector<const Category*> categories_of(std::string_view workspace) const {
    return in_workspace(categories, workspace);
  }

  // The workspace's members in ascending order; equal orders keep model order.
  template <typename T>
  static std::vector<const T*> in_workspace(const std::vector<T>& all, std::string_view workspace) {
    std::vector<const T*> out;
    for (const auto& item : all) {
      if (item.workspace == workspace) out.push_back(&item);
    }
    // stable_sort keeps model order among equal orders: orders 2, 1, 2 become 1, then the two 2s
    // as they appeared.
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->order < b->order; });
    return out;
  }
};

Resource workspace_resource(const ResourceContext& ctx, const Workspace& ws) {
  Resource r(ActionAddress{"chat.workspace", ws.id}, workspace_label(ws));
  r.with_action(view_op("open", "Open workspace", co::OpenWorkspace{ws.id}));
  auto uuid = uuid_source(ctx);
  r.with_action(
      act("new-channel", "New channel", [ws = ws.id, uuid](const ActionArgs& a) {
        std::string name = trim_text(param_text(a));
        // A blank or whitespace-only name falls back to a default instead of creating an unnamed
        // channel.
        if (name.empty()) name = "new-channel";
        // The channel id is "c_" plus a new uuid, drawn when the action is encoded.
        return ChatAction(ca::CreateChannel{ws, "", "c_" + uuid(), name, ChannelKind::Text});
      }).with_parameter("Name", "channel name…"));
  r.with_action(act("new-category", "New category", [ws = ws.id, uuid](const ActionArgs& a) {
                  std::string name = trim_text(param_text(a));
                  if (name.empty()) name = "New Category";
                  return ChatAction(ca::CreateCategory{ws, "cat_" + uuid(), name});
                }).with_parameter("Name", "category name…"));
  return r;
}

Resource call_resource(const ResourceContext& ctx, const Channel& ch) {
  Resource r(ActionAddress{"chat.call", ch.id}, call_label(ch));
  r.with_action(view_op("open", "Open call conversation", co::OpenChannel{ch.workspace, ch.id}));
  std::optional<VoiceParticipant> me;
  // If the local user appears more than once, the last entry wins.
  for (const auto& p : ctx.reader.participants(ch.id)) {
    if (p.user == ctx.local_user) me = p;
  }
  const std::string channel = ch.id, user = ctx.local_user;
  // A user who has not joined gets only open and join; the state toggles need a current
  // participant.
  if (!me) {
    r.with_action(act("join", "Join call", [=](const ActionArgs&) {
      return ChatAction(ca::JoinCall{channel, user});
    }));
    return r;
  }
  // A toggle writes the participant's current flags with one inverted; talking
  // follows from the resulting mute.
  auto toggle = [&](bool muted, bool deafened, bool audio_only) {
    // The inner lambda copies the flags together with channel and user, so it holds nothing from
    // the reference capture. Example: an unmuted user's "mute" yields talking=false, muted=true,
    // with the other flags unchanged.
    return [=](const ActionArgs&) {
      return ChatAction(ca::SetCallState{channel, user, !muted, muted, deafened, audio_only});
    };
  };
  const auto& p = *me;
  r.with_action(act("leave", "Leave call", [=](const ActionArgs&) {
    return ChatAction(ca::LeaveCall{channel, user});
  }));
  r.with_action(act(p.muted ? "unmute" : "mute", p.muted ? "Unmute" : "Mute",
                    toggle(!p.muted, p.deafened, p.audio_only)));
  r.with_action(act(p.deafened ? "undeafen" : "deafen", p.deafened ? "Undeafen" : "Deafen",
                    toggle(p.muted, !p.deafened, p.audio_only)));
  r.with_action(act(p.audio_only ? "enable-camera" : "audio-only",
                    p.audio_only ? "Enable camera" : "Audio only",
                    toggle(p.muted, p.deafened, !p.audio_only)));
  return r;
}

Resource channel_resource(const ResourceContext& ctx, const Model& model, const Channel& ch) {
  Resource r(ActionAddress{"chat.channel", ch.id}, channel_label(ch));
  const std::string id = ch.id, ws = ch.workspace, user = ctx.local_user;
  r.with_action(view_op("open", "Open conversation", co::OpenChannel{ws, id}));
  auto now = clock_of(ctx);
  auto uuid = uuid_source(ctx);
  // One shared people list serves every copy of the post closure instead of copying the vector
  // into each.
  auto people = std::make_shared<const std::vector<Person>>(model.people);
  r.with_action(act("post", "Post message", [=](const ActionArgs& a) {
                  const std::string text = param_text(a);
                  // Mentions are matched against the people read when the tree was built, not when
                  // the message is posted.
                  return ChatAction(ca::SendMessage{id, "m_" + uuid(), user, now(), text,
                                                    std::nullopt, std::nullopt,
                                                    find_mentions(text, *people), std::nullopt});
                }).with_parameter("Message", "type a message…"));
  // Built directly rather than through act(), because it encodes an effect operation for the
  // importer instead of a ChatAction.
  r.with_action(ActionSpec("attach", "Attach file", [id](const ActionArgs& a) {
                  auto encoded = encode_operation(
                      co::ImportAttachment{id, trim_text(param_text(a))}, OperationType::Effect);
                  // Aborts the process if the encoder ever stamps a different operation type.
                  if (!vesk_actions::enforce_operation_type(encoded, OperationType::Effect).ok()) {
                    std::fputs("encode chat operation: wrong operation type\n", stderr);
                    std::abort();
                  }
                  return encoded;
                }).with_default_parameter("File path", "/var/workspace/report.pdf"));
  r.with_action(act("rename", "Rename channel", [id](const ActionArgs& a) {
                  return ChatAction(ca::RenameChannel{id, trim_text(param_text(a))});
                }).with_parameter("Name", "channel name…"));
  if (ch.archived) {
    r.with_action(act("unarchive", "Unarchive channel", [id](const ActionArgs&) {
      return ChatAction(ca::ArchiveChannel{id, false});
    }));
  } else {
    r.with_action(act("archive", "Archive channel", [id](const ActionArgs&) {
      return ChatAction(ca::ArchiveChannel{id, true});
    }));
  }
  // Top-level messages are counted when the resource is built, and mark-read records that count.
  std::int64_t top_level = 0;
  for (const auto& m : ctx.reader.messages(id)) top_level += m.is_top_level() ? 1 : 0;
  r.with_action(act("mark-read", "Mark as read", [=](const ActionArgs&) {
    return ChatAction(ca::MarkRead{id, user, top_level});
  }));
  r.with_action(act("delete", "Delete channel",
                    [id](const ActionArgs&) { return ChatAction(ca::DeleteChannel{id}); }));
  // Only voice channels get a call child; resolve_address likewise rejects call addresses for
  // other kinds.
  if (ch.kind == ChannelKind::Voice) r.with_child(call_resource(ctx, ch));
  return r;
}

Resource category_resource(const Category& cat) {
  Resource r(ActionAddress{"chat.category", cat.id}, cat.name);
  const std::string id = cat.id;
  r.with_action(view_op("open", "Open category", co::OpenCategory{cat.workspace, id}));
  r.with_action(act("rename", "Rename category", [id](const ActionArgs& a) {
                  return ChatAction(ca::RenameCategory{id, trim_text(param_text(a))});
                }).with_parameter("Name", "category name…"));
  // The action name and label show the opposite of the current state, and the encoded action sets
  // that opposite.
  const bool collapsed = cat.collapsed;
  r.with_action(act(collapsed ? "expand" : "collapse",
                    collapsed ? "Expand category" : "Collapse category",
                    [id, collapsed](const ActionArgs&) {
                      return ChatAction(ca::SetCategoryCollapsed{id, !collapsed});
                    }));
  r.with_action(act("delete", "Delete category",
                    [id](const ActionArgs&) { return ChatAction(ca::DeleteCategory{id}); }));
  return r;
}

Resource person_resource(const Person& p) {
  Resource r(ActionAddress{"chat.person", p.id}, p.name);
  r.with_action(view_op("open", "Open person", co::OpenPerson{p.id}));
  return r;
}

Resource people_resource(const std::vector<Person>& people, std::size_t limit) {
  Resource r(ActionAddress{"chat.people", ""}, "People");
  // The limit caps the children; resolve_address passes the full size to list everyone.
  for (std::size_t i = 0; i < people.size() && i < limit; ++i)
    r.with_child(person_resource(people[i]));
  return r;
}

co::RevealMessage reveal_of(const Model& model, const Message& m) {
  const Channel* ch = find_channel(model.channels, m.channel);
  // A message whose channel is not in the model reveals with an empty workspace.
  return co::RevealMessage{ch ? ch->workspace : "", m.channel, m.id, m.parent};
}

Resource reaction_resource(const ResourceContext& ctx, const Model& model, const Message& m,
                           const ReactionGroup& group) {
  // The address id is the message id, a colon and the emoji; resolve_address splits it at the
  // first colon.
  Resource r(ActionAddress{"chat.reaction", m.id + ":" + group.emoji}, reaction_label(group));
  r.with_action(view_op("open-message", "Reveal message", reveal_of(model, m)));
  const bool mine =
      std::find(group.users.begin(), group.users.end(), ctx.local_user) != group.users.end();
  const std::string channel = m.channel, msg = m.id, emoji = group.emoji, user = ctx.local_user;
  if (mine) {
    r.with_action(act("remove", "Remove my reaction", [=](const ActionArgs&) {
      return ChatAction(ca::RemoveReaction{channel, msg, emoji, user});
    }));
  } else {
    r.with_action(act("add", "Add my reaction", [=](const ActionArgs&) {
      return ChatAction(ca::AddReaction{channel, msg, emoji, user});
    }));
  }
  return r;
}

Resource attachment_resource(const Model& model, const Message& m) {
  // A message without an attachment gets an empty label; callers only build this when an
  // attachment exists.
  Resource r(ActionAddress{"chat.attachment", m.id}, m.attachment ? m.attachment->name() : "");
  r.with_action(view_op("open-message", "Reveal shared message", reveal_of(model, m)));
  return r;
}

Resource message_resource(const ResourceContext& ctx, const Model& model, const Message& m) {
  // The tree from resource_roots holds no messages; message resources are reached only by address.
  Resource r(ActionAddress{"chat.message", m.id}, message_label(m, model.people));
  const std::string channel = m.channel, id = m.id, user = ctx.local_user;
  r.with_action(view_op("open", "Reveal message", reveal_of(model, m)));
  auto now = clock_of(ctx);
  r.with_action(act("edit", "Edit message", [=](const ActionArgs& a) {
                  return ChatAction(ca::EditMessage{channel, id, param_text(a), now()});
                }).with_parameter("Message", "new text…"));
  r.with_action(act("react", "Add reaction", [=](const ActionArgs& a) {
                  return ChatAction(ca::AddReaction{channel, id, trim_text(param_text(a)), user});
                }).with_default_parameter("Emoji", "👍"));
  const bool pinned = m.pinned;
  r.with_action(act(pinned ? "unpin" : "pin", pinned ? "Unpin message" : "Pin message",
                    [=](const ActionArgs&) {
                      return ChatAction(ca::PinMessage{channel, id, !pinned});
                    }));
  r.with_action(act("delete", "Delete message", [=](const ActionArgs&) {
    return ChatAction(ca::DeleteMessage{channel, id});
  }));
  if (m.attachment) r.with_child(attachment_resource(model, m));
  for (const auto& group : m.reactions) r.with_child(reaction_resource(ctx, model, m, group));
  return r;
}

}  // namespace

std::string workspace_label(const Workspace& workspace) {
  std::string name = trim_text(workspace.name);
  // A blank name falls back to the generic label.
  return name.empty() ? "Workspace" : name;
}

std::string channel_label(const Channel& channel) {
  std::string name = trim_text(channel.name);
  // The kind's glyph prefixes the name, with "channel" as the blank-name fallback.
  return std::string(channel_glyph(channel.kind)) + " " + (name.empty() ? "channel" : name);
}

std::string call_label(const Channel& channel) {
  return "Call: " + channel_label(channel);
}

std::string message_label(const Message& message, const std::vector<Person>& people) {
  // The author's display name is used when known, otherwise the raw author id.
  const Person* author = find_person(people, message.author);
  std::string out = author ? author->name : message.author;
  out += ": ";
  const std::string text = trim_text(message.text);
  if (!text.empty()) {
    // Text is trimmed first, then cut to kMessageLabelChars characters; a message with no text
    // shows its attachment name or, failing that, "Attachment".
    out += first_chars(text, kMessageLabelChars);
  } else if (message.attachment) {
    out += message.attachment->name();
  } else {
    out += "Attachment";
  }
  return out;
}

std::string reaction_label(const ReactionGroup& group) {
  // Shows the emoji and how many users reacted, such as "+1 · 3".
  return group.emoji + " · " + std::to_string(group.users.size());
}

std::vector<Resource> resource_roots(const ResourceContext& ctx) {
  const Model model(ctx.reader);
  std::vector<const Workspace*> order;
  for (const auto& w : model.workspaces) {
    // The conversation workspace comes first, then the rest in model order, so a cap on workspaces
    // never drops the one being shown.
    if (w.id == ctx.conversation_workspace) order.push_back(&w);
  }
  for (const auto& w : model.workspaces) {
    if (w.id != ctx.conversation_workspace) order.push_back(&w);
  }
  if (order.size() > kMaxTreeWorkspaces) order.resize(kMaxTreeWorkspaces);

  std::vector<Resource> roots;
  // One budget covers workspace, channel and category nodes together; call children are not
  // counted. Example: budget 3 and a first workspace with four channels yield that workspace with
  // two channels, and no later workspace.
  std::size_t budget = kTreeBudget;
  for (const Workspace* ws : order) {
    if (budget == 0) break;
    --budget;
    Resource r = workspace_resource(ctx, *ws);
    for (const Channel* ch : model.channels_of(ws->id)) {
      if (budget == 0) break;
      --budget;
      r.with_child(channel_resource(ctx, model, *ch));
    }
    for (const Category* cat : model.categories_of(ws->id)) {
      if (budget == 0) break;
      --budget;
      r.with_child(category_resource(*cat));
    }
    roots.push_back(std::move(r));
  }
  // The people root is always appended, even once the budget is spent, and holds at most
  // kMaxTreePeople persons.
  roots.push_back(people_resource(model.people, kMaxTreePeople));
  return roots;
}

std::optional<Resource> resolve_address(const ResourceContext& ctx, std::string_view address) {
  const Model model(ctx.reader);
  // By address the people list is complete, unlike the capped list in the tree.
  if (address == "chat.people") return people_resource(model.people, model.people.size());
  // Returns the text after the prefix; "chat.channel:" with nothing after it looks up an empty id.
  auto strip = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (address.substr(0, prefix.size()) != prefix) return std::nullopt;
    return address.substr(prefix.size());
  };
  if (auto id = strip("chat.workspace:")) {
    for (const auto& ws : model.workspaces) {
      if (ws.id != *id) continue;
      Resource r = workspace_resource(ctx, ws);
      // A workspace resolved by address lists all of its channels and categories, with no budget.
      for (const Channel* ch : model.channels_of(ws.id))
        r.with_child(channel_resource(ctx, model, *ch));
      for (const Category* cat : model.categories_of(ws.id)) r.with_child(category_resource(*cat));
      return r;
    }
    return std::nullopt;
  }
  if (auto id = strip("chat.channel:")) {
    if (const Channel* ch = find_channel(model.channels, *id))
      return channel_resource(ctx, model, *ch);
    return std::nullopt;
  }
  if (auto id = strip("chat.category:")) {
    for (const auto& cat : model.categories) {
      if (cat.id == *id) return category_resource(cat);
    }
    return std::nullopt;
  }
  if (auto id = strip("chat.person:")) {
    if (const Person* p = find_person(model.people, *id)) return person_resource(*p);
    return std::nullopt;
  }
  if (auto id = strip("chat.call:")) {
    const Channel* ch = find_channel(model.channels, *id);
    if (ch && ch->kind == ChannelKind::Voice) return call_resource(ctx, *ch);
    return std::nullopt;
  }
  if (auto id = strip("chat.attachment:")) {
    auto m = ctx.reader.find_message(*id);
    if (m && m->attachment) return attachment_resource(model, *m);
    return std::nullopt;
  }
  if (auto rest = strip("chat.reaction:")) {
    // Only the first colon splits, so the emoji part may itself contain colons.
    const auto colon = rest->find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto m = ctx.reader.find_message(rest->substr(0, colon));
    if (!m) return std::nullopt;
    const auto emoji = rest->substr(colon + 1);
    for (const auto& group : m->reactions) {
      if (group.emoji == emoji) return reaction_resource(ctx, model, *m, group);
    }
    return std::nullopt;
  }
  if (auto id = strip("chat.message:")) {
    if (auto m = ctx.reader.find_message(*id)) return message_resource(ctx, model, *m);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace chat
