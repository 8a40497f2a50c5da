#include "app/shot_scenarios.hpp"

#include "app/chat_app.hpp"

namespace chat {
namespace {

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
  } else if (name == "call" || name == "share" || name.starts_with("floating-call") ||
             name.starts_with("attach")) {
    // Calls and the attachment preview join these scenarios with their views.
    close_panels(app);
  }
}

void apply_scenario_after_layout(ChatApp& /*app*/, std::string_view /*name*/) {
  // The floating call's hand-off moments arrive with the floating call.
}

}  // namespace chat
