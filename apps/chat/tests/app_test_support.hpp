#pragma once
// A ChatApp driven frame by frame through the screenshot frame, the way the
// window drives it, with events delivered between frames.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/app_factory.hpp"
#include "app/chat_app.hpp"
#include "crdt/document.hpp"
#include "doc/projection.hpp"
#include "vesk_ui/launch.hpp"
#include "vesk_ui/shot.hpp"
#include "vesk_ui/text.hpp"

namespace chat::testing {

// A message as a person would post it.
inline ChatAction post(std::string channel, std::string id, std::string author, std::int64_t ts,
                       std::string text) {
  chat_action::SendMessage m;
  m.channel = std::move(channel);
  m.id = std::move(id);
  m.author = std::move(author);
  m.ts = ts;
  m.text = std::move(text);
  return ChatAction{std::move(m)};
}

inline std::shared_ptr<vesk_ui::TextRenderer> shared_text() {
  static auto text = std::make_shared<vesk_ui::TextRenderer>();
  return text;
}

class AppDriver {
 public:
  explicit AppDriver(std::unique_ptr<ChatApp> app, vesk_ui::Size size = {1280, 800},
                     std::unique_ptr<crdt::Document> doc = std::make_unique<crdt::Document>())
      : app_(std::move(app)), doc_(std::move(doc)), size_(size) {
    make_frame();
    frame();
  }
  // The demonstration seed with its selection, like a screenshot.
  static AppDriver demo(vesk_ui::Size size = {1280, 800}) {
    return AppDriver(make_shot_app(""), size);
  }
  // A first start: the home seed and an empty navigation.
  static AppDriver live(vesk_ui::Size size = {1280, 800}) {
    ChatAppOptions options;
    options.me = LocalIdentity{"u_local", "Local User", "LU", 3};
    options.live = true;
    return AppDriver(std::make_unique<ChatApp>(std::move(options)), size);
  }

  ChatApp& app() { return *app_; }
  crdt::Document& doc() { return *doc_; }
  vesk_ui::ShotFrame& shot() { return *shot_; }

  // One frame: sync, layout, draw, floating surfaces.
  void frame() {
    shot_->sync(*app_, doc_.get());
    ASSERT_TRUE(shot_->layout(*app_).ok());
    shot_->draw(*app_);
    shot_->draw_floating_surfaces(*app_);
  }
  void resize(vesk_ui::Size size) {
    size_ = size;
    make_frame();
    frame();
  }
  void advance(std::chrono::milliseconds ms) { shot_->set_instant(shot_->instant() + ms); }

  bool send(const vesk_ui::Event& event) { return app_->handle_event(event); }
  bool key(vesk_ui::Key key, vesk_ui::Modifiers mods = {}) {
    return send(vesk_ui::KeyPressEvent{key, 0, mods, false});
  }
  bool type(const std::string& text) { return send(vesk_ui::TextEvent{text}); }
  bool click(vesk_ui::Point p) {
    const bool handled =
        send(vesk_ui::PointerPressEvent{p, vesk_ui::PointerButton::Primary, {}, 1});
    send(vesk_ui::PointerReleaseEvent{p, vesk_ui::PointerButton::Primary, {}});
    return handled;
  }
  // The centre of the first region with that semantic name in the last frame.
  std::optional<vesk_ui::Point> where(std::string_view name) const {
    const auto index = app_->hits().find(name);
    if (!index) return std::nullopt;
    const auto& r = app_->hits().regions()[*index].rect;
    return vesk_ui::Point{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  }
  bool click_named(std::string_view name) {
    const auto p = where(name);
    return p && click(*p);
  }
  bool activate(std::string_view name) {
    return app_->perform_semantic_action(name, {vesk_ui::accessibility::Action::Activate, {}});
  }

 private:
  void make_frame() {
    auto created =
        vesk_ui::ShotFrame::create(vesk_ui::launch::shot_theme(), size_, 1, shared_text());
    ASSERT_TRUE(created.ok());
    shot_ = std::make_unique<vesk_ui::ShotFrame>(std::move(created.value()));
  }

  std::unique_ptr<ChatApp> app_;
  // Behind a pointer: the app keeps the document it was lent.
  std::unique_ptr<crdt::Document> doc_;
  vesk_ui::Size size_;
  std::unique_ptr<vesk_ui::ShotFrame> shot_;
};

}  // namespace chat::testing
