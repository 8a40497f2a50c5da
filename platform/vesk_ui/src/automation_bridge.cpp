/*
 * Connects the window's frame loop to an automation socket. open takes the socket path from
 * VESK_AUTOMATION_SOCKET or the action framework's default, starts listening with `wake` as the
 * request callback, and keeps the raise callback in Impl. On the UI thread, serve wraps the widget
 * and the last drawn tree in a FrameHost that lives only for that call. The endpoint then answers
 * requests against it one by one, stopping after a control runs so the caller draws a fresh frame
 * first. Without the action framework, open logs why and answers null.
 */
#include "automation_bridge.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include "base/log.hpp"
#include "replication_hook.hpp"
#include "vesk_ui/persist.hpp"
#include "vesk_ui/widget.hpp"

#if VESK_UI_HAS_ACTIONS
#include <nlohmann/json.hpp>

#include "vesk_actions/automation.hpp"
#include "vesk_actions/automation_endpoint.hpp"
#endif

namespace vesk_ui::detail {

#if VESK_UI_HAS_ACTIONS

namespace {

// Activate, and any value outside the listed cases, falls through to the Activate return below.
accessibility::Action to_action(vesk_actions::SemanticAction a) {
  switch (a) {
    case vesk_actions::SemanticAction::Focus:
      return accessibility::Action::Focus;
    case vesk_actions::SemanticAction::SetText:
      return accessibility::Action::SetText;
    case vesk_actions::SemanticAction::Activate:
      break;
  }
  return accessibility::Action::Activate;
}

// One request's view of the window: the widget's own host where it has one,
// the Widget protocol for the tree and the controls.
class FrameHost final : public vesk_actions::AutomationHost {
 public:
  // Keeps references to the tree and the raise callback, so a FrameHost must not outlive the serve
  // call that builds it; own_ is read once and may be null, and then resources are empty and
  // actions and search are refused.
  FrameHost(Widget& widget, const accessibility::Tree& tree, const std::function<void()>& raise)
      : widget_(widget), own_(widget.automation_host()), tree_(tree), raise_(raise) {}

  std::vector<vesk_actions::Resource> resource_roots() override {
    return own_ ? own_->resource_roots() : std::vector<vesk_actions::Resource>{};
  }
  std::optional<vesk_actions::Resource> resolve_resource(std::string_view address) override {
    return own_ ? own_->resolve_resource(address) : std::nullopt;
  }
  base::Status perform(const vesk_actions::EncodedAction& action) override {
    if (!own_) return base::make_error("this application offers no actions");
    return own_->perform(action);
  }
  vesk_actions::ControlOutcome run_control(
      const vesk_actions::ControlInvocation& invocation) override {
    const accessibility::SemanticAction action{to_action(invocation.action), invocation.text};
    bool handled = false;
    // A throwing control is logged and counted as not handled, so the exception reaches neither
    // the endpoint nor the frame loop.
    try {
      handled = widget_.perform_semantic_action(invocation.name, action);
    } catch (const std::exception& ex) {
      base::log::error("vesk_ui", "the control {} failed: {}", invocation.name, ex.what());
    }
    // ran_control only ever turns on; serve reads it to stop after the first handled control.
    if (handled) ran_control = true;
    return handled ? vesk_actions::ControlOutcome::Handled
                   : vesk_actions::ControlOutcome::NotHandled;
  }
  base::Result<vesk_actions::SearchPage> search(std::string_view query, std::string_view cursor,
                                                std::size_t limit) override {
    if (!own_) return base::make_error("this application offers no search");
    return own_->search(query, cursor, limit);
  }
  nlohmann::json accessibility_tree() override {
    // Serializes the lent tree and parses it back, so the answer describes the last drawn frame,
    // not state changed since.
    return nlohmann::json::parse(accessibility::to_json(tree_));
  }
  base::Result<std::string> invite() override {
    // Replication requests go to the process-wide hook when one is installed, else to the base
    // host's default answer.
    if (auto* r = ReplicationHook::current()) return r->invite();
    return AutomationHost::invite();
  }
  base::Status join(std::string_view ticket) override {
    if (auto* r = ReplicationHook::current()) return r->join(ticket);
    return AutomationHost::join(ticket);
  }
  base::Result<nlohmann::json> replication_status() override {
    if (auto* r = ReplicationHook::current()) return r->status();
    return AutomationHost::replication_status();
  }

  vesk_actions::RaiseOutcome raise_window(std::string_view document) override {
    // An empty raise callback, open's default, means there is no window to bring forward.
    if (!raise_) return vesk_actions::RaiseOutcome::NoWindow;
    // An empty document name raises whatever is open; a named one must be the opened folder, e.g.
    // 'docs/../docs' matches an opened 'docs'.
    if (!document.empty() && !same_folder(document, persist::opened_folder()))
      return vesk_actions::RaiseOutcome::OtherDocument;
    raise_();
    return vesk_actions::RaiseOutcome::Raised;
  }

  bool ran_control = false;

 private:
  // A folder named by another path to the same place is the same folder; a
  // window without a document file (in memory) has none to share.
  static bool same_folder(std::string_view asked, const std::filesystem::path& opened) {
    // A window without a document file has no folder, so no named document matches it.
    if (opened.empty()) return false;
    std::error_code ec1, ec2;
    // weakly_canonical resolves the existing part of each path and normalizes the rest, so two
    // spellings of one folder compare equal; any filesystem error counts as a mismatch.
    const auto a = std::filesystem::weakly_canonical(std::filesystem::path(asked), ec1);
    const auto b = std::filesystem::weakly_canonical(opened, ec2);
    return !ec1 && !ec2 && a == b;
  }

  Widget& widget_;
  vesk_actions::AutomationHost* own_;
  const accessibility::Tree& tree_;
  const std::function<void()>& raise_;
};

}  // namespace

struct AutomationBridge::Impl {
  std::unique_ptr<vesk_actions::AutomationEndpoint> endpoint;
  std::function<void()> raise;
};

std::unique_ptr<AutomationBridge> AutomationBridge::open(std::string_view program,
                                                         std::function<void()> wake,
                                                         std::function<void()> raise) {
  std::string path;
  // A set, non-empty variable wins; an empty one falls back to the default path just like an unset
  // one.
  if (const char* p = std::getenv("VESK_AUTOMATION_SOCKET"); p && *p) {
    path = p;
  } else {
    auto fallback = vesk_actions::default_socket_path(program);
    // No default path is logged and turns automation off; the window carries on without it.
    if (!fallback.ok()) {
      base::log::info("vesk_ui", "automation is off: {}", fallback.error());
      return nullptr;
    }
    path = std::move(fallback).value();
  }
  vesk_actions::EndpointOptions options;
  // wake makes a sleeping window come round so serve can answer the request.
  options.on_request = std::move(wake);
  auto endpoint = vesk_actions::AutomationEndpoint::listen(path, options);
  // A listen failure is a warning and again leaves the window without automation.
  if (!endpoint.ok()) {
    base::log::warn("vesk_ui", "automation is off: {}", endpoint.error());
    return nullptr;
  }
  base::log::info("vesk_ui", "automation endpoint at {}", path);
  auto impl = std::make_unique<Impl>();
  impl->endpoint = std::move(endpoint).value();
  impl->raise = std::move(raise);
  // The constructor is private, so make_unique cannot reach it and new is called here, inside a
  // member.
  return std::unique_ptr<AutomationBridge>(new AutomationBridge(std::move(impl)));
}

bool AutomationBridge::serve(Widget& widget, const accessibility::Tree& last_frame) {
  // The host borrows last_frame and impl_->raise only for this call.
  FrameHost host(widget, last_frame, impl_->raise);
  // One at a time, stopping after a control ran: a client that runs a
  // control and then asks for the tree must see the frame drawn after it.
  while (!host.ran_control && impl_->endpoint->serve(host, 1) > 0) {
  }
  return host.ran_control;
}

// True while requests are still queued, such as those left when serve stopped at a control.
bool AutomationBridge::pending() const {
  return impl_->endpoint->queued() > 0;
}

const std::string& AutomationBridge::path() const {
  return impl_->endpoint->path();
}

#else

struct AutomationBridge::Impl {
  std::string path;
};

std::unique_ptr<AutomationBridge> AutomationBridge::open(std::string_view, std::function<void()>,
                                                         std::function<void()>) {
  // In this build open always answers null, and serve and pending report nothing to do.
  base::log::info("vesk_ui", "automation is off: this build has no action framework");
  return nullptr;
}

bool AutomationBridge::serve(Widget&, const accessibility::Tree&) {
  return false;
}

bool AutomationBridge::pending() const {
  return false;
}

const std::string& AutomationBridge::path() const {
  return impl_->path;
}

#endif

// Defined here, where Impl is complete, as unique_ptr<Impl> requires for the destructor.
AutomationBridge::AutomationBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AutomationBridge::~AutomationBridge() = default;

}  // namespace vesk_ui::detail
