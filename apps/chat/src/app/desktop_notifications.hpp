#pragma once
// Desktop notifications for mentions: a message that mentions the local user,
// written by someone else and not yet read, that arrives while the window is
// not in front, is shown once by the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Choosing it opens the
// message with the same RevealMessage operation agents use, and brings the
// window forward.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doc/workspace_doc.hpp"
#include "model/chat_operation.hpp"
#include "views/chat_model.hpp"

namespace chat {

// One notification: what the desktop shows and what choosing it opens.
struct MentionNotice {
  chat_operation::RevealMessage target;
  std::string summary;  // who and where: "Ana mentioned you in #general"
  std::string body;     // the message's text, shortened, as notification markup
};

// Which messages deserve a notice. Every message is looked at once, when it
// first appears; those that appear while notices are not wanted (the window
// in front) are passed over for good.
class MentionWatch {
 public:
  // At most this many notices come from one look; a merge that brings more
  // would bury the desktop, and the unread counts still tell.
  static constexpr std::size_t kMaxNoticesPerLook = 8;
  static constexpr std::size_t kMaxBodyBytes = 240;

  // Looks at the message lists changed since the previous call. The first
  // call only learns what is there.
  std::vector<MentionNotice> look(doc::WorkspaceDoc& wdoc, const views::ChatModel& model,
                                  std::string_view me, bool wanted);

 private:
  // Looks at one channel's messages; `is_new` tells which deserve a look.
  void examine(doc::WorkspaceDoc& wdoc, const views::ChatModel& model, const Channel& ch,
               std::string_view me, bool wanted,
               const std::function<bool(const std::string& id)>& is_new,
               std::vector<MentionNotice>& notices);

  std::unordered_map<std::string, std::unordered_set<std::string>> seen_;  // ids by channel
  bool started_ = false;
  // After a reopen the message index reads channels over several frames.
  // A channel it had not read at the first look is learned once it has: its
  // messages are then taken as there from the start, but for those reported
  // as changed meanwhile (new ones among them), which are looked at.
  std::unordered_set<std::string> unlearned_;
  std::unordered_set<std::string> changed_since_start_;
};

// Speaks to the notification service from a thread of its own: the UI
// thread hands notices over and takes back the ones the user chose, and
// never waits on the bus.
class DesktopNotifier {
 public:
  // Connects to the session bus on its thread; `wake` runs there when the
  // user chose a notice. Without a session bus the notifier stays silent.
  explicit DesktopNotifier(std::function<void()> wake);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void show(MentionNotice notice);
  // The targets of the notices chosen since the last call.
  std::vector<chat_operation::RevealMessage> take_chosen();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What ChatApp keeps: the watch, the notifier once a window shows the chat,
// whether the window is shown and focused, and the window's raise request.
class MentionNotifications {
 public:
  explicit MentionNotifications(bool enabled) : enabled_(enabled) {}

  // The frame loop's waker, for choices that come back while the window sleeps.
  void start(std::function<void()> wake) { wake_ = std::move(wake); }
  // The chat is shown in a window (a drawn frame); never in --serve, which
  // therefore never speaks to the notification service.
  void shown() { shown_ = true; }
  void set_focused(bool focused) { focused_ = focused; }

  // Each sync, after the refresh and before the open channel is marked read:
  // sends notices for new mentions and answers the messages to reveal.
  std::vector<chat_operation::RevealMessage> follow(doc::WorkspaceDoc& wdoc,
                                                    const views::ChatModel& model,
                                                    std::string_view me);
  bool take_raise_request() {
    const bool r = raise_;
    raise_ = false;
    return r;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  bool focused_ = false;
  bool raise_ = false;
  std::function<void()> wake_;
  MentionWatch watch_;
  std::unique_ptr<DesktopNotifier> notifier_;
};

// "(3) vesk-chat" with unread messages, "vesk-chat" without.
inline constexpr const char* kWindowTitle = "vesk-chat";
std::string window_title_for(const views::ChatModel& model);

}  // namespace chat
