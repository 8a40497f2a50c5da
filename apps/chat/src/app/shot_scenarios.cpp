#include "app/shot_scenarios.hpp"

#include <algorithm>
#include <charconv>

#include "app/chat_app.hpp"
#include "render_call/card_geometry.hpp"

namespace chat {
namespace {

namespace fs = vesk_ui::floating_surface;
using vesk_ui::Rect;

constexpr std::string_view kHuddle = "c_huddle";
constexpr std::string_view kFloatingPrefix = "floating-call";
constexpr std::string_view kCollapsePrefix = "floating-call-collapse-";

bool is_call_scenario(std::string_view name) {
  return name == "call" || name == "share" || name.starts_with(kFloatingPrefix);
}

// The huddle joined the way the call control joins it. Screenshots carry no
// media, so nothing is captured; the join reaches the document at the first
// frame, as anything done before a document is lent does.
void join_huddle(ChatApp& app) {
  app.call().join_call(std::string(kHuddle));
}

// An import under way for a picture already in the store, held in flight:
// no worker reports, so the sheet shows the moment of the import itself.
std::optional<std::uint64_t> import_in_progress(ChatApp& app) {
  app.transients().attachment_sheet = true;
  return app.attachments().begin_import(app.navigation().open_channel,
                                        {"design-handoff.png", "vesk-demo://shared-shot"});
}

// Hands the card to the desktop with its size kept, its top-left corner at
// `at` on the desktop.
void detach_card(render_call::FloatingCall& call, vesk_ui::Point at, vesk_ui::Instant now) {
  const Rect card = call.card_rect();
  const Rect desktop = Rect::from_xywh(at.x, at.y, card.width(), card.height());
  call.placement().detach_to_desktop(render_call::placement_from_card(desktop),
                                     render_call::placement_from_card(card), now);
}

void close_panels(ChatApp& app) {
  auto& panels = app.panels();
  panels.left.override_choice = PanelOverride::Off;
  panels.right.override_choice = PanelOverride::Off;
  panels.left.value = 0;
  panels.right.value = 0;
  app.navigation().open_thread.reset();
}

void right_panel(ChatApp& app, bool on) {
  app.panels().right.override_choice = on ? PanelOverride::On : PanelOverride::Off;
  app.panels().right.value = on ? 1 : 0;
}

}  // namespace

const std::vector<std::string>& shot_scenario_names() {
  static const std::vector<std::string> names = {"narrow",
                                                 "history",
                                                 "compact",
                                                 "starter",
                                                 "people",
                                                 "thread-narrow",
                                                 "collaboration",
                                                 "context",
                                                 "msgmenu",
                                                 "attach",
                                                 "attach-loading",
                                                 "attach-error",
                                                 "edit",
                                                 "composer",
                                                 "call",
                                                 "share",
                                                 "floating-call-attached",
                                                 "floating-call",
                                                 "floating-call-hover",
                                                 "floating-call-returning",
                                                 "floating-call-returned"};
  return names;
}

void apply_scenario_setup(ChatApp& app, std::string_view name) {
  auto& nav = app.navigation();
  if (name == "narrow") {
    close_panels(app);
  } else if (name == "compact") {
    nav.open_thread.reset();
    right_panel(app, false);
  } else if (name == "history") {
    nav.open_thread.reset();
    right_panel(app, false);
    app.scroll().list.stick = false;
    app.scroll().list.offset = 220;
  } else if (name == "people") {
    nav.open_thread.reset();
    right_panel(app, true);
  } else if (name == "thread-narrow" || name == "collaboration") {
    nav.open_thread = "m_concept";
    right_panel(app, true);
    if (name == "collaboration") join_huddle(app);
  } else if (name == "starter") {
    nav.open_thread.reset();
    nav.context_workspace.clear();
    nav.conversation_workspace.clear();
    nav.open_channel.clear();
  } else if (name == "edit") {
    close_panels(app);
    nav.edit_target = "m_me2";
    auto& editor = app.composers().editor;
    editor.set_text(
        "That's the one. Starting a huddle to walk through the grid — jump in. Moving it to 3pm "
        "so the west-coast folks can make it.");
    editor.set_cursor(editor.text().size());
  } else if (name == "composer") {
    close_panels(app);
    app.composers().pending_main_text =
        "Shipping the composer on the shared TextInput — real caret, selection, and Ctrl+C/V "
        "now.\nEnter sends, Shift+Enter for a new line.\nPlease check teh adress";
  } else if (name == "context") {
    // Before the first frame the window's bounds are not known: the menu
    // opens at the point as it is.
    app.open_context_menu(chat_control::Channel{"c_frontend"}, {240, 230});
  } else if (name == "msgmenu") {
    app.open_context_menu(chat_control::MessageMenu{"m_me2"}, {360, 300});
  } else if (is_call_scenario(name)) {
    close_panels(app);
    join_huddle(app);
    // "call" and "share" show the call attached to the window, filling the
    // chat area; the floating-call names show the card.
    if (name == "call" || name == "share") app.call().toggle_expanded();
    // The share control; the screenshot's screen request answers at once.
    if (name == "share") app.call().toggle_share_screen();
  } else if (name == "attach" || name == "attach-loading" || name == "attach-error") {
    close_panels(app);
    const auto import = import_in_progress(app);
    if (name == "attach-loading") {
      app.attachments().begin_listing();
    } else if (name == "attach-error" && import) {
      app.attachments().handle_import_result(
          ImportResult{*import, base::make_error(std::string("file is unavailable"))});
    }
  }
}

std::optional<std::uint16_t> collapse_milliseconds(std::string_view name) {
  if (!name.starts_with(kCollapsePrefix)) return std::nullopt;
  std::string_view digits = name.substr(kCollapsePrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint16_t ms = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ms;
}

void apply_scenario_after_layout(ChatApp& app, std::string_view name, vesk_ui::Instant now) {
  if (!name.starts_with(kFloatingPrefix)) return;
  auto& call = app.floating_call();
  auto& placement = call.placement();
  if (name == "floating-call-attached") {
    placement.pin_handoff_for_visual_review(vesk_ui::Millis(1000));
    return;
  }
  detach_card(call, {760, 300}, now);
  if (name == "floating-call-hover") app.pointer().hovered = chat_control::CallLeave{};
  if (const auto ms = collapse_milliseconds(name))
    call.pin_expand_for_review(1.0 - std::min<double>(*ms, 1000) / 1000);
  const bool returning = name == "floating-call-returning" || name == "floating-call-returned";
  if (returning) {
    // Grabbed by its title, above the self-view, and carried back in.
    const Rect inner = render_call::placement_from_card(call.card_rect());
    call.begin_drag({inner.center().x, inner.y0 - 18});
    call.update_drag({720, 210});
  }
  if (name == "floating-call-returned") {
    app.handle_event(vesk_ui::FloatingSurfaceEvent{
        fs::Reattach{render_call::card_surface_id(kHuddle), call.card_rect()}});
  }
  placement.pin_handoff_for_visual_review(vesk_ui::Millis(returning ? 500 : 1000));
}

}  // namespace chat
