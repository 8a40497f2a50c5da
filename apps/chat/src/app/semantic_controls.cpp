// Controls by name: automation and assistive technology reach exactly what
// the last frame drew, through the same control handler as a click. The
// accessibility tree names the window's landmarks; the hit regions travel
// beside it as synthetic nodes.

#include "app/chat_app.hpp"
#include "doc/drafts.hpp"
#include "render_call/call_tiles.hpp"
#include "views/edit_history.hpp"

namespace chat {
namespace {

namespace cc = chat_control;
using vesk_ui::accessibility::Action;
using vesk_ui::accessibility::Node;

}  // namespace

bool ChatApp::perform_semantic_action(std::string_view name,
                                      const vesk_ui::accessibility::SemanticAction& action) {
  constexpr std::string_view kMenuItem = "context-menu:item:";
  if (name.substr(0, kMenuItem.size()) == kMenuItem) {
    if (!transients_.context_menu) return false;
    const auto chosen = transients_.context_menu->menu.perform_semantic_action(name);
    if (!chosen) return false;
    auto menu = std::move(*transients_.context_menu);
    transients_.context_menu.reset();
    redraw_requested_ = true;
    choose_menu_item(std::move(menu), *chosen);
    return true;
  }

  const auto index = hits_.find(name);
  if (!index) return false;
  const ChatControl control = hits_.regions()[*index].control;

  vesk_ui::TextInput* field = nullptr;
  std::string key;
  if (std::holds_alternative<cc::FocusRename>(control)) {
    if (transients_.rename) field = &composers_.rename;
  } else if (std::holds_alternative<cc::FocusEdit>(control)) {
    if (nav_.edit_target) field = &composers_.editor;
  } else if (std::holds_alternative<cc::FocusMain>(control)) {
    field = &composers_.main;
    key = composers_.main_key;
  } else if (std::holds_alternative<cc::FocusThread>(control)) {
    if (nav_.open_thread) field = &composers_.thread;
    key = composers_.thread_key;
  } else if (const auto* device = std::get_if<cc::DeviceLink>(&control);
             device && device->part == cc::DeviceLinkPart::Ticket) {
    if (transients_.device_link) field = &transients_.device_link->field;
  } else {
    if (action.action == Action::SetText) return false;
    return run_control(control);
  }

  if (action.action == Action::SetText) {
    if (!field) return false;
    field->set_text(action.text);
    if (!key.empty() && glue_) {
      // A field set from outside is a change like typing: it becomes the draft.
      doc::set_draft(glue_->workspace.doc(), key, action.text);
      glue_->workspace.doc().commit();
    }
    refresh();
    redraw_requested_ = true;
    return true;
  }
  return run_control(control);
}

vesk_ui::accessibility::Tree ChatApp::accessibility() const {
  Node root{"window", "Chat", root_, "", {}};
  root.children.push_back(Node{"navigation",
                               nav_.inbox_shown ? "Inbox: conversations across Vesk workspaces"
                                                : "Channels in the current Vesk workspace",
                               columns_.left,
                               "",
                               {}});
  const Channel* open = model_.channel(nav_.open_channel);
  root.children.push_back(
      Node{"conversation-heading",
           open ? std::string(channel_glyph(open->kind)) + " " + open->name : std::string(),
           columns_.header,
           "",
           {}});
  Node list{"message-list", "Messages", columns_.conversation, "", {}};
  for (const auto& picture : pictures_) {
    list.children.push_back(
        Node{"img",
             "Picture " + picture.name + (picture.ready ? "" : ", not loaded yet"),
             picture.rect,
             "",
             {}});
  }
  root.children.push_back(std::move(list));
  if (const auto call = call_view()) {
    // Where the call is shown (the overlay, the card over the chat, or the
    // card on the desktop in a window of its own) and what it is.
    const bool detached = !call->expanded && floating_call_.detached();
    std::string label = call->expanded ? "Call overlay" : detached ? "Active call" : "Call card";
    label += ": " + render_call::call_title(*call);
    if (call->muted) label += ", microphone muted";
    if (call->deafened) label += ", call audio deafened";
    Node node{"call",
              std::move(label),
              call->expanded ? floating_call_.chat_area() : floating_call_.card_rect(),
              "",
              {}};
    // What flows, so that automation (and a curious user) can tell a silent
    // call from a broken one.
    const auto& counters = call_->media().counters();
    for (const auto kind :
         {media::MediaKind::Microphone, media::MediaKind::Camera, media::MediaKind::Screen}) {
      const auto i = static_cast<std::size_t>(kind);
      node.children.push_back(Node{"status",
                                   std::string(media::kind_name(kind)) + ": " +
                                       std::to_string(counters.sent[i].load()) + " packets sent, " +
                                       std::to_string(counters.received[i].load()) + " received",
                                   {},
                                   "",
                                   {}});
    }
    root.children.push_back(std::move(node));
  }
  if (transients_.context_menu)
    root.children.push_back(transients_.context_menu->menu.accessibility());
  // The floating card and picker read as dialogs; the picker's emoji are
  // its regions, the card's entries its children.
  const vesk_ui::Rect card = floating_card_.value_or(vesk_ui::Rect{});
  if (transients_.edit_history) {
    Node dialog{"dialog", "Edit history", card, "", {}};
    if (const Message* m = model_.message(transients_.edit_history->message)) {
      for (const auto& line : views::history_lines(*m))
        dialog.children.push_back(Node{"listitem", line.label + ": " + line.text, {}, "", {}});
    }
    root.children.push_back(std::move(dialog));
  }
  if (transients_.device_link) {
    // The ticket and the outcome are read from here: neither is a control.
    const auto& d = *transients_.device_link;
    Node dialog{"dialog", std::string(d.title()), card, "", {}};
    if (!d.ticket.empty()) dialog.children.push_back(Node{"text", d.ticket, {}, "", {}});
    if (const auto status = d.status(); !status.empty())
      dialog.children.push_back(Node{"status", status, {}, "", {}});
    root.children.push_back(std::move(dialog));
  }
  if (transients_.emoji_picker) {
    root.children.push_back(
        Node{"dialog",
             transients_.emoji_picker->target_message ? "Add reaction" : "Emoji",
             card,
             "",
             {}});
  }

  std::vector<vesk_ui::accessibility::HitRegion> regions;
  regions.reserve(hits_.size());
  const auto labels = label_context();
  for (const auto& region : hits_.regions()) {
    regions.push_back({region.rect, semantic_name(region.control),
                       accessible_label(region.control, labels).value_or("")});
  }
  return {std::move(root), vesk_ui::accessibility::synthetic_nodes(regions)};
}

std::optional<vesk_ui::Rect> ChatApp::synthetic_accessibility_rect(std::size_t index) const {
  if (index >= hits_.size()) return std::nullopt;
  return hits_.regions()[index].rect;
}

bool ChatApp::focus_synthetic_accessibility(std::size_t index) {
  if (index >= hits_.size()) return false;
  pointer_.focus = index;
  redraw_requested_ = true;
  return true;
}

}  // namespace chat
