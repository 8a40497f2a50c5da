#include "app/desktop_notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/channel.hpp"
#include "base/log.hpp"

namespace chat {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppId = "dev.vesk.app";
// Notices waiting for the bus, and chosen ones waiting for the UI thread.
constexpr std::size_t kQueue = 32;
// Shown notices remembered for their target; older ones are forgotten (a
// choice of one of them then does nothing).
constexpr std::size_t kRemembered = 64;
// The service answers at once; one that hangs must not hold notices forever.
constexpr int kCallTimeoutMs = 5000;

bool mentions(const Message& m, std::string_view me) {
  return std::any_of(m.mentions.begin(), m.mentions.end(),
                     [&](const Mention& x) { return x.user == me; });
}

// Names and texts come from other replicas: the bus takes only valid UTF-8.
std::string valid_utf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// The body is notification markup (a subset of HTML): the text is escaped,
// and cut at a character boundary.
std::string body_of(std::string_view text) {
  std::string_view cut = text;
  bool shortened = false;
  if (cut.size() > MentionWatch::kMaxBodyBytes) {
    std::size_t end = MentionWatch::kMaxBodyBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    cut = text.substr(0, end);
    shortened = true;
  }
  const std::string valid = valid_utf8(cut);
  gchar* escaped = g_markup_escape_text(valid.c_str(), static_cast<gssize>(valid.size()));
  std::string out(escaped);
  g_free(escaped);
  if (shortened) out += "…";
  return out;
}

}  // namespace

std::vector<MentionNotice> MentionWatch::look(doc::WorkspaceDoc& wdoc,
                                              const views::ChatModel& model, std::string_view me,
                                              bool wanted) {
  auto changes = wdoc.take_changes(doc::WorkspaceDoc::Follower::Notify);
  const bool first = !started_;
  started_ = true;
  std::vector<MentionNotice> notices;
  if (first) {
    // Learning a channel the index has not read would read it for the first
    // frame: it is learned when the index has.
    for (const Channel& ch : model.channels) {
      if (!wdoc.index().has_read(ch.id)) {
        unlearned_.insert(ch.id);
        continue;
      }
      examine(
          wdoc, model, ch, me, wanted, [](const std::string&) { return false; }, notices);
    }
    return notices;
  }
  auto note_changed = [&](const doc::ChatChanges& c) {
    if (!unlearned_.empty()) changed_since_start_.insert(c.messages.begin(), c.messages.end());
  };
  note_changed(changes);
  for (const Channel& ch : model.channels) {
    if (unlearned_.contains(ch.id)) {
      // Read now when a change came to it; its changed messages are told
      // once the index has read it.
      if (!wdoc.index().has_read(ch.id)) {
        if (!changes.channels.contains(ch.id)) continue;
        (void)wdoc.outline(ch.id);
        note_changed(wdoc.take_changes(doc::WorkspaceDoc::Follower::Notify));
      }
      unlearned_.erase(ch.id);
      examine(
          wdoc, model, ch, me, wanted,
          [&](const std::string& id) { return changed_since_start_.contains(id); }, notices);
      continue;
    }
    if (!changes.everything && !changes.channels.contains(ch.id)) continue;
    const auto& seen = seen_[ch.id];
    examine(
        wdoc, model, ch, me, wanted, [&](const std::string& id) { return !seen.contains(id); },
        notices);
  }
  if (unlearned_.empty()) changed_since_start_.clear();
  return notices;
}

void MentionWatch::examine(doc::WorkspaceDoc& wdoc, const views::ChatModel& model,
                           const Channel& ch, std::string_view me, bool wanted,
                           const std::function<bool(const std::string& id)>& is_new,
                           std::vector<MentionNotice>& notices) {
  // The outline and the index's ids: only messages that deserve a look are
  // read.
  const auto outline = wdoc.outline(ch.id);
  const std::unordered_set<crdt::ObjId> top(outline.top.begin(), outline.top.end());
  // Top-level messages before the user's read mark are read; replies have
  // no mark of their own.
  const std::size_t unread = wdoc.unread_count(ch.id, me);
  const std::size_t read = top.size() > unread ? top.size() - unread : 0;
  std::unordered_set<std::string> now;
  now.reserve(outline.all.size());
  std::size_t position = 0;
  for (crdt::ObjId map : outline.all) {
    const bool top_level = top.contains(map);
    const bool is_read = top_level && position < read;
    if (top_level) ++position;
    std::string id = wdoc.index().message_of(map).value_or(std::string());
    const bool look_at = is_new(id);
    now.insert(std::move(id));
    if (!look_at || !wanted || is_read) continue;
    const Message& m = wdoc.record(map, ch.id);
    if (m.author == me || !mentions(m, me)) continue;
    if (notices.size() >= kMaxNoticesPerLook) continue;
    MentionNotice n;
    n.target = {ch.workspace, ch.id, m.id, m.parent};
    n.summary = std::string(views::display_name(model, m.author)) + " mentioned you in #" + ch.name;
    n.body = body_of(m.text);
    notices.push_back(std::move(n));
  }
  // Only what is there now: a deleted message is forgotten with its channel's list.
  seen_[ch.id] = std::move(now);
}

// ---------------------------------------------------------------------------

struct DesktopNotifier::Impl {
  std::function<void()> wake;
  base::Channel<MentionNotice> outbox{kQueue};
  base::Channel<chat_operation::RevealMessage> chosen{kQueue};
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Bus thread only.
  GDBusConnection* bus = nullptr;
  std::deque<std::pair<std::uint32_t, chat_operation::RevealMessage>> shown;

  void run(std::mutex& m, std::condition_variable& ready, bool& started);
  void send_waiting();
  void on_signal(const char* name, GVariant* params);
};

void DesktopNotifier::Impl::run(std::mutex& m, std::condition_variable& ready, bool& started) {
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    // A connection of our own: nothing else in the process shares its
    // dispatching, and it closes with the notifier.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!bus) {
    base::log::info("chat", "desktop notifications are off: {}",
                    error ? error->message : "no session bus");
    if (error) g_error_free(error);
  } else {
    g_dbus_connection_signal_subscribe(
        bus, nullptr, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
           GVariant* params, gpointer self) { static_cast<Impl*>(self)->on_signal(name, params); },
        this, nullptr);
  }
  {
    std::lock_guard lock(m);
    started = true;
  }
  ready.notify_one();
  g_main_loop_run(loop);
  if (bus) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context);
}

void DesktopNotifier::Impl::send_waiting() {
  while (auto n = outbox.try_receive()) {
    if (!bus) continue;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("im.received"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", "vesk-chat", 0u, kAppId, n->summary.c_str(),
                      n->body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      base::log::warn("chat", "the desktop did not take a notification: {}", error->message);
      g_error_free(error);
      continue;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    shown.emplace_back(id, std::move(n->target));
    if (shown.size() > kRemembered) shown.pop_front();
  }
}

void DesktopNotifier::Impl::on_signal(const char* name, GVariant* params) {
  const std::string_view signal(name);
  guint32 id = 0;
  if (signal == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const gchar* key = nullptr;
    g_variant_get(params, "(u&s)", &id, &key);
  } else if (signal == "NotificationClosed" &&
             g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
  } else {
    return;
  }
  auto it = std::find_if(shown.begin(), shown.end(), [&](const auto& s) { return s.first == id; });
  if (it == shown.end()) return;  // another program's, or long forgotten
  auto target = std::move(it->second);
  shown.erase(it);
  if (signal != "ActionInvoked") return;
  // A full queue means the UI thread is far behind; the choice is dropped.
  if (chosen.try_send(std::move(target)) == base::SendResult::Sent && wake) wake();
}

DesktopNotifier::DesktopNotifier(std::function<void()> wake) : impl_(std::make_unique<Impl>()) {
  impl_->wake = std::move(wake);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::mutex m;
  std::condition_variable ready;
  bool started = false;
  impl_->thread = std::thread([this, &m, &ready, &started] { impl_->run(m, ready, started); });
  // Notices shown before the connection exists would otherwise race it.
  std::unique_lock lock(m);
  ready.wait(lock, [&] { return started; });
}

DesktopNotifier::~DesktopNotifier() {
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

void DesktopNotifier::show(MentionNotice notice) {
  if (impl_->outbox.try_send(std::move(notice)) != base::SendResult::Sent) return;
  g_main_context_invoke(
      impl_->context,
      [](gpointer self) -> gboolean {
        static_cast<Impl*>(self)->send_waiting();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

std::vector<chat_operation::RevealMessage> DesktopNotifier::take_chosen() {
  std::vector<chat_operation::RevealMessage> out;
  while (auto t = impl_->chosen.try_receive()) out.push_back(std::move(*t));
  return out;
}

// ---------------------------------------------------------------------------

std::vector<chat_operation::RevealMessage> MentionNotifications::follow(
    doc::WorkspaceDoc& wdoc, const views::ChatModel& model, std::string_view me) {
  if (!enabled_ || !wake_) return {};
  // Connected once a window shows the chat. The watch starts with the first
  // frame all the same: what was there before the window showed is never
  // notified, whenever the connection comes.
  if (!notifier_ && shown_) notifier_ = std::make_unique<DesktopNotifier>(wake_);
  auto notices = watch_.look(wdoc, model, me, notifier_ && !focused_);
  if (!notifier_) return {};
  for (auto& n : notices) notifier_->show(std::move(n));
  auto chosen = notifier_->take_chosen();
  if (!chosen.empty()) raise_ = true;
  return chosen;
}

std::string window_title_for(const views::ChatModel& model) {
  std::uint64_t unread = 0;
  for (const Channel& ch : model.channels) unread += ch.unread;
  if (unread == 0) return kWindowTitle;
  return "(" + std::to_string(unread) + ") " + kWindowTitle;
}

}  // namespace chat
