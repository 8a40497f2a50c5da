#include "app/chat_app.hpp"

#include <algorithm>
#include <utility>

#include "actions/chat_action_format.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "doc/image_keys.hpp"
#include "model/clock.hpp"
#include "strata/blobstore.hpp"
#include "vesk_actions/control_queue.hpp"
#include "vesk_ui/accessibility.hpp"

namespace chat {

namespace {
constexpr std::size_t kMaxDeferredActions = 64;
}  // namespace

LocalIdentity demo_identity() {
  return LocalIdentity{"u_me", "You", "VD", 0};
}

ChatApp::DocumentGlue::DocumentGlue(ChatApp& app, crdt::Document& document)
    : raw(&document),
      workspace(document),
      reader(workspace),
      target(workspace),
      dispatcher{app.registry_, target, app.journal_, "dev.vesk.app", std::nullopt, nullptr},
      host(reader, dispatcher, app.nav_, app.search_, app.options_.me.user_id) {
  host.import = [&app](const std::string& channel, const std::string& path) {
    return app.start_import(channel, path);
  };
}

ChatApp::ChatApp(ChatAppOptions options)
    : options_(std::move(options)),
      attachments_(options_.attachment_dir,
                   AttachmentFlow::Hooks{
                       [this] {
                         return permissions_.check({vesk_actions::Permission::Write, {}});
                       },
                       [this] { return options_.me.user_id; },
                       [this](ChatAction action) { dispatch(action); },
                       [] { return "m_" + base::Uuid::v4().simple(); },
                       [this] { return options_.now_secs ? options_.now_secs() : now_secs(); }}),
      images_(resolve_image) {
  if (!options_.now_secs) options_.now_secs = [] { return now_secs(); };
  options_.call_media.networking_allowed = options_.networking_allowed;
  call_ = std::make_unique<media::CallController>(options_.me.user_id, options_.call_media,
                                                  call_hooks());
  if (auto status = register_chat_actions(registry_); !status.ok()) {
    base::log::error("chat", "chat actions could not be registered: {}", status.error());
  }
  composers_.main.set_local_author(options_.me.user_id);
  composers_.thread.set_local_author(options_.me.user_id);
  composers_.thread.set_placeholder("Reply…");
  if (!options_.live) {
    // The demonstration's own selection: the design critique with its thread.
    nav_.context_workspace = "ws_acme";
    nav_.conversation_workspace = "ws_acme";
    nav_.open_channel = "c_crit";
    nav_.open_thread = "m_concept";
    panels_.right.preference = true;
  }
}

ChatApp::~ChatApp() = default;

void ChatApp::dispatch(const ChatAction& action) {
  if (!glue_) {
    // Nothing is lost before the first frame (a call joined at start-up);
    // the bound only stops a runaway caller.
    if (deferred_.size() >= kMaxDeferredActions) {
      base::log::warn("chat", "action dispatch failed: no document is open");
      return;
    }
    deferred_.push_back(action);
    redraw_requested_ = true;
    return;
  }
  glue_->dispatcher.dispatch(action);
  refresh();
  redraw_requested_ = true;
}

OperationResult ChatApp::handle_operation(const vesk_actions::EncodedAction& encoded,
                                          vesk_actions::OperationType type) {
  if (!glue_) return OperationResult::failed("no document is open");
  auto result = handle_chat_operation(encoded, type, glue_->reader, nav_,
                                      [this](const std::string& channel, const std::string& path) {
                                        return start_import(channel, path);
                                      });
  follow_navigation_requests();
  if (result.outcome == OperationOutcome::Handled) {
    refresh();
    redraw_requested_ = true;
  }
  return result;
}

vesk_actions::AutomationHost* ChatApp::automation_host() {
  return glue_ ? &automation_ : nullptr;
}

std::vector<vesk_actions::Resource> ChatApp::AutomationFront::resource_roots() {
  return app_.glue_->host.resource_roots();
}

std::optional<vesk_actions::Resource> ChatApp::AutomationFront::resolve_resource(
    std::string_view address) {
  return app_.glue_->host.resolve_resource(address);
}

base::Status ChatApp::AutomationFront::perform(const vesk_actions::EncodedAction& action) {
  // Joining or leaving a call as this user is what the voice channel's row
  // and the Leave button do, media and all, not only the participant record.
  if (auto call = app_.call_action(action)) {
    app_.redraw_requested_ = true;
    return *call;
  }
  auto status = app_.glue_->host.perform(action);
  app_.follow_navigation_requests();
  app_.refresh();
  app_.redraw_requested_ = true;
  return status;
}

vesk_actions::ControlOutcome ChatApp::AutomationFront::run_control(
    const vesk_actions::ControlInvocation& invocation) {
  // Controls by name go through the widget's own semantic actions.
  using vesk_ui::accessibility::Action;
  Action action = Action::Activate;
  switch (invocation.action) {
    case vesk_actions::SemanticAction::Activate:
      action = Action::Activate;
      break;
    case vesk_actions::SemanticAction::Focus:
      action = Action::Focus;
      break;
    case vesk_actions::SemanticAction::SetText:
      action = Action::SetText;
      break;
  }
  const bool ran = app_.perform_semantic_action(invocation.name, {action, invocation.text});
  return ran ? vesk_actions::ControlOutcome::Handled : vesk_actions::ControlOutcome::NotHandled;
}

base::Result<vesk_actions::SearchPage> ChatApp::AutomationFront::search(std::string_view query,
                                                                        std::string_view cursor,
                                                                        std::size_t limit) {
  app_.search_.follow_all(app_.glue_->workspace);
  return app_.glue_->host.search(query, cursor, limit);
}

nlohmann::json ChatApp::AutomationFront::accessibility_tree() {
  return nlohmann::json::parse(vesk_ui::accessibility::to_json(app_.accessibility()));
}

bool ChatApp::take_redraw_request() {
  return std::exchange(redraw_requested_, false);
}

bool ChatApp::picture_bytes_arrived() const {
  // A picture drawn before its bytes came (fetched from another device) is
  // looked for again only when a frame asks for it, a little later.
  return std::any_of(pictures_.begin(), pictures_.end(), [](const views::ShownPicture& p) {
    return p.missing && strata::blobstore::has(p.blob);
  });
}

bool ChatApp::needs_animation_frame() const {
  // The caret does not blink, so a focused field needs no frames of its own.
  // A picture still decoding shows once it is ready; a call's pictures and
  // peers change without input; the call card moves while dragged or handed
  // over, and its transitions run. A listing or an import still on its thread
  // reports through the frame cycle, so frames keep coming until it has; so
  // do a search catalog and a message index still filling after the
  // document opened.
  return forced_animation_ || panels_.animating || pointer_.tooltips.is_pending() ||
         search_.filling() || (glue_ && glue_->workspace.index_filling()) || !images_.is_idle() ||
         call_->state().in_call || floating_call_.needs_frame(now_) ||
         attachments_.outstanding_listing().has_value() ||
         attachments_.pending_import().has_value() ||
         (transients_.device_link &&
          transients_.device_link->join == views::DeviceLinkState::Join::Joining) ||
         picture_bytes_arrived();
}

}  // namespace chat
