// Input routing: the open context menu first, then by kind of event to the
// hit regions' controls, the text fields, the message list's scrolling and
// the keyboard focus. Typed text goes to the field that has the text focus:
// the rename field or the message editor while they are in use, else the
// active composer; never while the keyboard focus rests on a control other
// than a text field, so that Space on a focused button activates it and
// types nothing.

#include <algorithm>

#include "app/chat_app.hpp"
#include "doc/drafts.hpp"
#include "views/channel_rows.hpp"

namespace chat {
namespace {

namespace cc = chat_control;
using vesk_ui::Event;

bool shows_tooltip(const ChatControl& c) {
  return std::holds_alternative<cc::Inbox>(c) || std::holds_alternative<cc::CurrentContext>(c) ||
         std::holds_alternative<cc::AddReaction>(c) || std::holds_alternative<cc::Send>(c) ||
         std::holds_alternative<cc::ComposerEmoji>(c) || std::holds_alternative<cc::Attach>(c) ||
         std::holds_alternative<cc::ToggleLeftFlap>(c) ||
         std::holds_alternative<cc::ToggleRightFlap>(c);
}

bool is_text_field(const ChatControl& c) {
  const auto* device = std::get_if<cc::DeviceLink>(&c);
  return std::holds_alternative<cc::FocusRename>(c) || std::holds_alternative<cc::FocusEdit>(c) ||
         std::holds_alternative<cc::FocusMain>(c) || std::holds_alternative<cc::FocusThread>(c) ||
         (device && device->part == cc::DeviceLinkPart::Ticket);
}

bool is_key(const vesk_ui::KeyPressEvent& k, vesk_ui::Key key) {
  return k.key == key;
}

}  // namespace

vesk_ui::TextInput& ChatApp::active_composer() {
  return nav_.thread_focus && nav_.open_thread ? composers_.thread : composers_.main;
}

void ChatApp::store_draft_if_changed(vesk_ui::TextInput& input, const std::string& key) {
  if (!input.take_dirty() || key.empty() || !glue_) return;
  doc::set_draft(glue_->workspace.doc(), key, input.text());
  glue_->workspace.doc().commit();
}

bool ChatApp::handle_event(const Event& event) {
  bool handled = false;
  if (const auto* focus = std::get_if<vesk_ui::FocusEvent>(&event))
    notifications_.set_focused(focus->gained);

  if (transients_.context_menu) {
    auto& open = *transients_.context_menu;
    const auto outcome = open.menu.handle_event(event);
    if (outcome.chosen) {
      auto chosen = std::move(open);
      transients_.context_menu.reset();
      choose_menu_item(std::move(chosen), *outcome.chosen);
    } else if (!open.menu.is_open()) {
      transients_.context_menu.reset();
    }
    if (outcome.consumed || outcome.chosen) {
      redraw_requested_ = true;
      return true;
    }
  }

  if (const auto* key = std::get_if<vesk_ui::KeyPressEvent>(&event)) {
    handled = route_key(*key);
  } else if (std::holds_alternative<vesk_ui::TextEvent>(event) ||
             std::holds_alternative<vesk_ui::TextEditingEvent>(event)) {
    handled = route_text(event);
  } else {
    handled = route_pointer(event);
  }

  // The active composer shows its caret while typing would reach it.
  const bool typing_to_composer =
      !focus_on_control() && !transients_.any_open() && !transients_.rename && !nav_.edit_target;
  vesk_ui::TextInput& active = active_composer();
  composers_.main.set_focused(typing_to_composer && &active == &composers_.main);
  composers_.thread.set_focused(typing_to_composer && &active == &composers_.thread);
  if (handled) redraw_requested_ = true;
  return handled;
}

bool ChatApp::route_pointer(const Event& event) {
  // The call card's drag and the framework's messages about it come first:
  // a drag owns the pointer until it is released.
  if (route_call_pointer(event)) return true;
  if (const auto* move = std::get_if<vesk_ui::PointerMoveEvent>(&event)) {
    pointer_.last = move->position;
    if (pointer_.swipe.active) pointer_.swipe.current = move->position;
    for (auto* input :
         {&composers_.main, &composers_.thread, &composers_.editor, &composers_.rename})
      input->handle_event(event);
    const auto before = pointer_.hovered;
    update_hover();
    return before != pointer_.hovered;
  }
  if (const auto* press = std::get_if<vesk_ui::PointerPressEvent>(&event)) {
    pointer_.last = press->position;
    const auto index = hits_.hit(press->position);
    if (press->button == vesk_ui::PointerButton::Secondary) {
      // Not behind a picker, card or sheet: those close first.
      if (transients_.any_open()) return false;
      return open_context_menu(
          index ? std::optional<ChatControl>(hits_.regions()[*index].control) : std::nullopt,
          press->position);
    }
    if (press->button != vesk_ui::PointerButton::Primary) return false;
    pointer_.focus.reset();
    if (!index) return false;
    const ChatControl control = hits_.regions()[*index].control;
    if (std::holds_alternative<cc::Dismiss>(control) && floating_card_ &&
        floating_card_->contains(press->position))
      return true;
    if (std::holds_alternative<cc::CallDragHandle>(control)) {
      floating_call_.begin_drag(press->position);
      return true;
    }
    if (press_channel_row(control, press->position)) return true;
    // A press on a control is the user's, whether or not it applies now.
    run_control(control);
    if (is_text_field(control)) {
      vesk_ui::TextInput* field = nullptr;
      if (std::holds_alternative<cc::FocusMain>(control)) field = &composers_.main;
      if (std::holds_alternative<cc::FocusThread>(control)) field = &composers_.thread;
      if (std::holds_alternative<cc::FocusEdit>(control)) field = &composers_.editor;
      if (std::holds_alternative<cc::FocusRename>(control)) field = &composers_.rename;
      if (std::holds_alternative<cc::DeviceLink>(control) && transients_.device_link)
        field = &transients_.device_link->field;
      if (field) {
        field->set_focused(true);
        field->handle_event(event);
      }
    }
    return true;
  }
  if (const auto* release = std::get_if<vesk_ui::PointerReleaseEvent>(&event)) {
    bool any = false;
    for (auto* input :
         {&composers_.main, &composers_.thread, &composers_.editor, &composers_.rename})
      any |= input->handle_event(event) != vesk_ui::TextInput::Result::Ignored;
    if (pointer_.swipe.active && release->button == vesk_ui::PointerButton::Primary) {
      pointer_.swipe.current = release->position;
      end_swipe();
      any = true;
    }
    return any;
  }
  if (const auto* wheel = std::get_if<vesk_ui::WheelEvent>(&event)) {
    const double step = wheel->unit == vesk_ui::WheelUnit::Lines ? 44 : 1;
    // A channel list taller than the sidebar scrolls under the pointer;
    // anywhere else the wheel scrolls the message list.
    auto& side = scroll_.sidebar;
    if (columns_.left_drawn && side.overflows() && side.list.contains(wheel->position)) {
      side.scroll_by(wheel->dy * step);
      return true;
    }
    scroll_.list.scroll_by(wheel->dy * step);
    return true;
  }
  if (std::holds_alternative<vesk_ui::PointerLeaveEvent>(event)) {
    const bool had = pointer_.hovered.has_value();
    pointer_.hovered.reset();
    pointer_.tooltips.on_pointer(std::nullopt, now_);
    return had;
  }
  return false;
}

// A press on a row of the workspace's channel list starts a swipe; the
// release decides between opening, deleting and springing back.
bool ChatApp::press_channel_row(const ChatControl& control, vesk_ui::Point at) {
  const auto* row = std::get_if<cc::Channel>(&control);
  if (!row) return false;
  const auto swipes = views::swipe_list(model_, nav_.conversation_workspace);
  const auto it = std::find_if(swipes.begin(), swipes.end(),
                               [&](const Channel* ch) { return ch->id == row->id; });
  if (it == swipes.end()) return false;
  pointer_.swipe = Swipe{true, at, at, static_cast<std::size_t>(it - swipes.begin())};
  return true;
}

void ChatApp::end_swipe() {
  Swipe swipe = pointer_.swipe;
  pointer_.swipe.active = false;
  const double leftward = std::max(swipe.start.x - swipe.current.x, 0.0);
  const auto swipes = views::swipe_list(model_, nav_.conversation_workspace);
  if (swipe.row >= swipes.size()) return;
  const std::string id = swipes[swipe.row]->id;
  if (leftward >= views::kSwipeDelete) {
    if (!can_write()) return;
    if (id == nav_.open_channel) nav_.open_channel.clear();
    dispatch(ChatAction{chat_action::DeleteChannel{id}});
  } else if (leftward < views::kSwipeClick) {
    run_control(cc::Channel{id});
  }
}

void ChatApp::update_hover() {
  const auto index = hits_.hit(pointer_.last);
  std::optional<vesk_ui::TooltipCandidate> candidate;
  if (index) {
    const auto& region = hits_.regions()[*index];
    pointer_.hovered = region.control;
    if (shows_tooltip(region.control)) {
      if (auto label = accessible_label(region.control, label_context()))
        candidate = vesk_ui::TooltipCandidate{*label, region.rect};
    }
  } else {
    pointer_.hovered.reset();
  }
  pointer_.tooltips.on_pointer(candidate, now_);
}

bool ChatApp::route_text(const Event& event) {
  if (transients_.device_link) return route_device_link_input(event);
  if (transients_.rename)
    return composers_.rename.handle_event(event) != vesk_ui::TextInput::Result::Ignored;
  if (nav_.edit_target)
    return composers_.editor.handle_event(event) != vesk_ui::TextInput::Result::Ignored;
  if (focus_on_control() || transients_.any_open() || !can_write()) return false;
  return composer_key(event);
}

bool ChatApp::composer_key(const Event& event) {
  vesk_ui::TextInput& input = active_composer();
  const std::string& key =
      &input == &composers_.thread ? composers_.thread_key : composers_.main_key;
  input.set_focused(true);
  if (const auto* k = std::get_if<vesk_ui::KeyPressEvent>(&event)) {
    if (is_key(*k, vesk_ui::Key::Enter) && !k->modifiers.shift) {
      send_from_composer();
      return true;
    }
    // Up in an empty composer edits the user's latest message there.
    if (is_key(*k, vesk_ui::Key::Up) && !k->modifiers.shift && input.text().empty() &&
        edit_latest_own_message())
      return true;
  }
  const auto result = input.handle_event(event);
  store_draft_if_changed(input, key);
  if (result == vesk_ui::TextInput::Result::Submit) send_from_composer();
  return result != vesk_ui::TextInput::Result::Ignored;
}

bool ChatApp::route_key(const vesk_ui::KeyPressEvent& key) {
  using vesk_ui::Key;
  // The device card, above everything, owns the keyboard while it is open.
  if (transients_.device_link && route_device_link_input(key)) return true;
  // 1. A rename in progress owns the keyboard.
  if (transients_.rename) {
    if (is_key(key, Key::Escape)) {
      composers_.rename.set_text("");
      transients_.rename.reset();
      return true;
    }
    if (composers_.rename.handle_event(key) == vesk_ui::TextInput::Result::Submit) commit_rename();
    return true;
  }
  // 2. So does a message in edit mode.
  if (nav_.edit_target) {
    if (is_key(key, Key::Escape)) return run_control(cc::EditCancel{});
    if (composers_.editor.handle_event(key) == vesk_ui::TextInput::Result::Submit)
      run_control(cc::EditSave{});
    return true;
  }
  // 3. Ctrl+End: to the newest message.
  if (is_key(key, Key::End) && key.modifiers.ctrl) return run_control(cc::JumpToLatest{});
  // Shift+F10: the context menu of the focused control, as a secondary press.
  if (is_key(key, Key::F10) && key.modifiers.shift && !transients_.any_open())
    return open_context_menu_from_keyboard();
  // 4. Tab walks the hit regions; Enter or Space runs the focused one.
  if (is_key(key, Key::Tab)) {
    move_focus(key.modifiers.shift);
    return true;
  }
  // Resting on a composer, Enter and Space belong to its field: Enter sends
  // and Space types, as a person expects of a text field.
  if (focus_on_control() && (is_key(key, Key::Enter) || is_key(key, Key::Space) ||
                             (key.key == Key::Character && key.character == U' '))) {
    run_control(hits_.regions()[*pointer_.focus].control);
    return true;
  }
  // 5. Writing: every key but Escape goes to the composer.
  if (!is_key(key, Key::Escape) && can_write() && !transients_.any_open() && !focus_on_control())
    return composer_key(key);
  // 6. Escape closes the topmost transient view, else the thread.
  if (is_key(key, Key::Escape)) {
    escape();
    return true;
  }
  // 7. Anything else is swallowed while a transient view is open.
  return transients_.any_open();
}

void ChatApp::move_focus(bool backwards) {
  const std::size_t n = hits_.size();
  if (n == 0) {
    pointer_.focus.reset();
    return;
  }
  if (!pointer_.focus || *pointer_.focus >= n)
    pointer_.focus = backwards ? n - 1 : 0;
  else
    pointer_.focus = backwards ? (*pointer_.focus + n - 1) % n : (*pointer_.focus + 1) % n;
  const ChatControl& control = hits_.regions()[*pointer_.focus].control;
  if (std::holds_alternative<cc::FocusMain>(control)) nav_.thread_focus = false;
  if (std::holds_alternative<cc::FocusThread>(control)) nav_.thread_focus = true;
}

bool ChatApp::focus_on_control() const {
  return pointer_.focus && *pointer_.focus < hits_.size() &&
         !is_text_field(hits_.regions()[*pointer_.focus].control);
}

void ChatApp::escape() {
  if (transients_.device_link) {
    run_device_link(cc::DeviceLinkPart::Close);
  } else if (transients_.attachment_sheet) {
    run_control(cc::Attach{});
  } else if (transients_.context_menu) {
    transients_.context_menu.reset();
  } else if (transients_.emoji_picker) {
    transients_.emoji_picker.reset();
  } else if (transients_.edit_history) {
    transients_.edit_history.reset();
  } else if (nav_.open_thread) {
    close_thread();
  }
}

}  // namespace chat
