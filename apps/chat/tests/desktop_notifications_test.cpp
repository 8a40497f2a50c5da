// Mentions from another replica reach the desktop's notification service:
// a private session bus (GTestDBus runs dbus-daemon) with a stand-in for the
// notification daemon, written here with GDBus, that records every Notify
// and can say the user chose a notification.

#include "app/desktop_notifications.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_test_support.hpp"
#include "doc/apply.hpp"
#include "doc/projection.hpp"
#include "doc/seeds.hpp"

namespace chat {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

struct Shown {
  std::uint32_t id;
  std::string app_name, icon, summary, body, desktop_entry;
  std::vector<std::string> actions;
};

// The notification daemon's part, on a thread and bus connection of its own.
class NotificationDaemon {
 public:
  explicit NotificationDaemon(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~NotificationDaemon() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ready() {
    std::lock_guard lock(mu_);
    return state_ == State::Ready;
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }
  // The user clicks the notification.
  void choose(std::uint32_t id) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  enum class State { Starting, Ready, Failed };

  void run(const std::string& address) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationDaemon::on_call, nullptr, nullptr, {}};
    bool ok =
        bus_ && node &&
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr) > 0;
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      guint32 answer = 0;
      if (r) {
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
      }
      ok = answer == 1;  // primary owner
    }
    if (error) g_error_free(error);
    {
      std::lock_guard lock(mu_);
      state_ = ok ? State::Ready : State::Failed;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<NotificationDaemon*>(self_ptr);
    if (std::string_view(method) == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
      return;
    }
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    Shown s;
    s.app_name = app;
    s.icon = icon;
    s.summary = summary;
    s.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) s.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) s.desktop_entry = entry;
    g_variant_unref(hints);
    {
      std::lock_guard lock(self->mu_);
      s.id = static_cast<std::uint32_t>(self->shown_.size() + 1);
      self->shown_.push_back(s);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", s.id));
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Starting;
  std::vector<Shown> shown_;
};

ChatAction::SendMessage message(std::string channel, std::string id, std::string author,
                                std::string text, std::vector<Mention> mentions) {
  ChatAction::SendMessage s;
  s.channel = std::move(channel);
  s.id = std::move(id);
  s.author = std::move(author);
  s.ts = 1782480000;
  s.text = std::move(text);
  s.mentions = std::move(mentions);
  return s;
}

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
    g_free(daemon);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS for the app
    daemon_ = std::make_unique<NotificationDaemon>(g_test_dbus_get_bus_address(bus_));
    ASSERT_TRUE(daemon_->ready());

    ChatAppOptions options;
    options.me = LocalIdentity{"u_local", "Local User", "LU", 3};
    options.live = true;
    options.desktop_notifications = true;
    auto app = std::make_unique<ChatApp>(std::move(options));
    app->attach_waker([this] { ++wakes_; });  // as the window does before its first frame
    driver_ = std::make_unique<testing::AppDriver>(std::move(app));
    driver_->send(vesk_ui::FocusEvent{false});
  }
  void TearDown() override {
    driver_.reset();  // the notifier's connection closes before the bus goes
    daemon_.reset();
    if (bus_) {
      g_test_dbus_down(bus_);
      g_object_unref(bus_);
    }
  }

  // Another device of the workspace writes, and its changes merge here.
  void from_other_replica(const std::vector<ChatAction>& actions) {
    auto other = crdt::Document::load(driver_->doc().save()).value();
    doc::upsert_local_person(other, "u_ana", "Ana", "A", 1, PersonStatus::Online);
    doc::WorkspaceDoc wdoc(other);
    for (const auto& a : actions) doc::apply(wdoc, a);
    other.commit();
    ASSERT_TRUE(driver_->doc().merge(other).ok());
  }

  // Frames until `done` holds or a generous time passed (a loaded machine).
  template <typename F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      driver_->frame();
      if (done()) return true;
    }
    return false;
  }
  // Frames for a while, for what must not happen to have had its chance.
  void settle() {
    for (int i = 0; i < 15; ++i) {
      driver_->frame();
      std::this_thread::sleep_for(20ms);
    }
  }

  GTestDBus* bus_ = nullptr;
  std::unique_ptr<NotificationDaemon> daemon_;
  std::unique_ptr<testing::AppDriver> driver_;
  std::atomic<int> wakes_{0};
};

TEST_F(DesktopNotificationsTest, OneNoticeForAMentionFromAnotherReplicaAndChoosingItOpensIt) {
  const Mention me{"u_local", 0, 11, false};
  from_other_replica({
      ChatAction::CreateChannel{"ws_home", "cat_home_text", "c_side", "side", ChannelKind::Text},
      message("c_side", "m_read", "u_ana", "@Local User already seen", {me}),
      ChatAction::MarkRead{"c_side", "u_local", 1},
      message("c_side", "m_own", "u_local", "@Local User a note to self", {me}),
      message("c_side", "m_else", "u_ana", "@Kit not for you", {{"u_kit", 0, 4, false}}),
      message("c_side", "m_hi", "u_ana", "@Local User <b>look</b> & see", {me}),
  });
  ASSERT_TRUE(frames_until([&] { return !daemon_->shown().empty(); }));
  settle();
  auto shown = daemon_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Ana mentioned you in #side");
  EXPECT_EQ(shown[0].body, "@Local User &lt;b&gt;look&lt;/b&gt; &amp; see");
  EXPECT_EQ(shown[0].app_name, "vesk-chat");
  EXPECT_EQ(shown[0].desktop_entry, "dev.vesk.app");
  EXPECT_EQ(shown[0].actions.front(), "default");
  // Unread: everything after the read mark, the user's own note included.
  EXPECT_EQ(driver_->app().window_title(), "(3) vesk-chat");

  // The same mention again (its text edited) and a merge of nothing new
  // show nothing more.
  from_other_replica(
      {ChatAction::EditMessage{"c_side", "m_hi", "@Local User look again", 1782480100}});
  settle();
  EXPECT_EQ(daemon_->shown().size(), 1u);

  // Choosing it wakes the window, opens the message and asks to be raised.
  const int wakes_before = wakes_;
  daemon_->choose(shown[0].id);
  ASSERT_TRUE(frames_until([&] { return driver_->app().navigation().open_channel == "c_side"; }));
  EXPECT_GT(wakes_, wakes_before);
  EXPECT_TRUE(driver_->app().take_raise_request());
  EXPECT_FALSE(driver_->app().take_raise_request());
  driver_->frame();
  EXPECT_EQ(driver_->app().window_title(), "vesk-chat");  // the open channel was read
}

TEST_F(DesktopNotificationsTest, NothingWhileTheWindowIsInFront) {
  const Mention me{"u_local", 0, 11, false};
  driver_->send(vesk_ui::FocusEvent{true});
  from_other_replica({message("c_general", "m_seen", "u_ana", "@Local User hi", {me})});
  settle();
  // Seen in front: leaving the window later does not bring it up again.
  driver_->send(vesk_ui::FocusEvent{false});
  settle();
  EXPECT_TRUE(daemon_->shown().empty());
  // A new mention while away does come.
  from_other_replica({message("c_general", "m_away", "u_ana", "@Local User back?", {me})});
  ASSERT_TRUE(frames_until([&] { return daemon_->shown().size() == 1; }));
  EXPECT_EQ(daemon_->shown()[0].body, "@Local User back?");
}

// Texts from another replica are hostile: the body the bus carries is valid
// UTF-8 notification markup of bounded size, whatever the message holds.
TEST(MentionWatch, BodyIsBoundedValidMarkup) {
  crdt::Document document;
  doc::seed_home(document, "u_local", "Local User", "LU");
  document.commit();
  doc::WorkspaceDoc wdoc(document);
  views::ChatModel model;
  MentionWatch watch;
  auto look = [&] {
    model.channels = doc::list_channels(document);
    return watch.look(wdoc, model, "u_local", true);
  };
  EXPECT_TRUE(look().empty());  // the starting point
  std::string text = "@Local User ";
  for (int i = 0; i < 200; ++i) text += "é<";
  doc::apply(wdoc, message("c_general", "m_long", "u_ana", text, {{"u_local", 0, 11, false}}));
  document.commit();
  const auto notices = look();
  ASSERT_EQ(notices.size(), 1u);
  const std::string& body = notices[0].body;
  EXPECT_TRUE(g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr));
  EXPECT_EQ(body.find('<'), std::string::npos);
  EXPECT_TRUE(body.ends_with("…"));
  EXPECT_LE(body.size(), MentionWatch::kMaxBodyBytes * 4 + 3);  // "<" grows to "&lt;"
  EXPECT_EQ(notices[0].target.message, "m_long");
  EXPECT_EQ(notices[0].target.workspace, "ws_home");
  EXPECT_TRUE(look().empty());  // once
}

// After a reopen the first look reads no channel the index has not read: a
// channel is learned when the index reads it, or when a change comes to it,
// and only what arrived since the first look is looked at then.
TEST(MentionWatch, ChannelsAreLearnedWhenTheIndexReadsThem) {
  const Mention me{"u_local", 0, 11, false};
  crdt::Document built;
  doc::seed_home(built, "u_local", "Local User", "LU");
  {
    doc::WorkspaceDoc wb(built);
    doc::apply(wb, ChatAction::CreateChannel{"ws_home", "cat_home_text", "c_side", "side",
                                             ChannelKind::Text});
    doc::apply(wb, message("c_side", "m_old", "u_ana", "@Local User before", {me}));
  }
  built.commit();
  const auto saved = built.save();
  for (const bool filled_first : {false, true}) {
    crdt::Document document = crdt::Document::load(saved).value();
    crdt::Document peer = crdt::Document::load(saved).value();
    doc::WorkspaceDoc wdoc(document);
    views::ChatModel model;
    model.channels = doc::list_channels(document);
    MentionWatch watch;
    EXPECT_TRUE(watch.look(wdoc, model, "u_local", true).empty());
    EXPECT_EQ(wdoc.index().size(), 0u) << "the first look read no message";
    doc::WorkspaceDoc wp(peer);
    doc::apply(wp, message("c_side", "m_new", "u_ana", "@Local User after", {me}));
    peer.commit();
    ASSERT_TRUE(document.merge(peer).ok());
    if (filled_first)
      while (wdoc.fill_index()) {
      }
    const auto notices = watch.look(wdoc, model, "u_local", true);
    ASSERT_EQ(notices.size(), 1u) << filled_first;
    EXPECT_EQ(notices[0].target.message, "m_new");
    EXPECT_TRUE(watch.look(wdoc, model, "u_local", true).empty());
  }
}

}  // namespace
}  // namespace chat
