#pragma once
// ChatApp: the whole application as the UI framework sees it, the root widget
// of the window. It coordinates; the work is done elsewhere:
//   frame_cycle.cpp      sync: the document projected into the model, mark read
//   chat_draw.cpp        layout modes, the columns and every view of the frame
//   input_routing.cpp    events to the menu, controls, text fields and scrolling
//   run_control.cpp      what each control does ("what happens when I press Send")
//   semantic_controls.cpp  controls by name, the accessibility tree
//   call_glue.cpp        the call's hooks into the document; its media step
//   cross_view.cpp       what menus, the picker and composers ask of other views:
//                        rename, edit mode, emoji, context menus and their items
//   call_surface.cpp     the call overlay and the floating call card
// Views draw from the model and this state and record hit regions; they never
// write the document. Gestures become chat actions dispatched through the
// chat's action registry, the same road automation and agents take.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/dispatch.hpp"
#include "actions/operations.hpp"
#include "actions/search_index.hpp"
#include "app/desktop_notifications.hpp"
#include "app/local_identity.hpp"
#include "app/view_state.hpp"
#include "doc/attachment_flow.hpp"
#include "doc/workspace_doc.hpp"
#include "media/call_controller.hpp"
#include "render_call/call_view.hpp"
#include "render_call/floating_call.hpp"
#include "vesk_actions/journal.hpp"
#include "vesk_actions/permission.hpp"
#include "vesk_actions/registry.hpp"
#include "vesk_ui/image_store.hpp"
#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/message_card.hpp"
#include "views/people_panel.hpp"
#include "views/sidebar.hpp"

namespace chat {

enum class SeedKind : unsigned char {
  Home,  // a new user's minimal workspace (the live program)
  Demo,  // the demonstration workspaces the screenshots show
};

struct ChatAppOptions {
  LocalIdentity me;
  bool live = false;
  bool networking_allowed = false;
  std::filesystem::path attachment_dir = "/var/workspace";
  SeedKind seed = SeedKind::Home;
  // Mentions reach the desktop's notification service while the window is
  // away (the live window only).
  bool desktop_notifications = false;
  // Day labels and message times read this clock; screenshots fix it.
  std::function<std::int64_t()> now_secs;
  // Devices of calls (tests put test sources here) and how the networked
  // session is built; `networking_allowed` above decides whether it is.
  media::CallMediaOptions call_media;
};

// The identity screenshots and tests use: the demonstration seed's own user.
LocalIdentity demo_identity();

class ChatApp final : public vesk_ui::Widget {
 public:
  explicit ChatApp(ChatAppOptions options);
  ~ChatApp() override;
  ChatApp(const ChatApp&) = delete;
  ChatApp& operator=(const ChatApp&) = delete;

  // --- the Widget protocol -------------------------------------------------
  std::string_view type_name() const override { return "chat::app::ChatApp"; }
  std::string_view debug_name() const override { return "ChatApp"; }
  void sync(vesk_ui::SyncContext& ctx) override;
  vesk_ui::LayoutNode build_layout(const vesk_ui::LayoutContext& ctx) override;
  void apply_layout(const vesk_ui::LayoutResult& layout) override;
  void draw(vesk_ui::DrawContext& ctx) override;
  void draw_floating_surfaces(vesk_ui::DrawContext& ctx) override;
  bool handle_event(const vesk_ui::Event& event) override;
  bool needs_animation_frame() const override;
  bool take_redraw_request() override;
  vesk_ui::Rect bounds() const override { return root_; }
  std::vector<std::string> operation_kinds() const override { return {"chat.operation"}; }
  vesk_ui::accessibility::Tree accessibility() const override;
  std::optional<vesk_ui::Rect> synthetic_accessibility_rect(std::size_t index) const override;
  bool focus_synthetic_accessibility(std::size_t index) override;
  bool perform_semantic_action(std::string_view name,
                               const vesk_ui::accessibility::SemanticAction& action) override;
  vesk_actions::AutomationHost* automation_host() override;
  std::optional<std::string> window_title() const override { return window_title_for(model_); }
  bool take_raise_request() override { return notifications_.take_raise_request(); }
  void attach_waker(std::function<void()> wake) override { notifications_.start(std::move(wake)); }
  std::optional<std::string> take_pending_text() override;
  std::vector<vesk_ui::floating_surface::Message> take_floating_requests() override;
  bool call_chrome_attached() const override;
  std::optional<vesk_ui::Rect> call_surface_rect() const override;
  bool floating_drag_active() const override;

  // --- what views, automation and the frame cycle ask of the application --
  // Runs a control's effect; false when it does not apply now.
  bool run_control(const ChatControl& control);
  // A chat operation (navigation, attachment import); the failure text on failure.
  OperationResult handle_operation(const vesk_actions::EncodedAction& encoded,
                                   vesk_actions::OperationType type);
  // Sends an action the user caused through the registry and projects the
  // document again, so the next event sees its effect.
  void dispatch(const ChatAction& action);

  // Cross-view effects, called by controls and menus.
  void open_channel(const std::string& id);
  void open_thread(const std::string& root);
  void close_thread();
  void send_from_composer();
  // The rename field takes the channel's or category's name and the keyboard.
  void start_rename(RenameTarget target);
  // Ends a rename: a non-empty trimmed name is dispatched; the field empties.
  void commit_rename();

  // --- the call: its state and switches, what the overlay draws -----------
  media::CallController& call() { return *call_; }
  const media::CallController& call() const { return *call_; }
  const media::CallState& call_state() const { return call_->state(); }
  // The participants of the call's channel, talking first; empty out of a call.
  std::vector<VoiceParticipant> call_participants() const;
  const media::LatestFrames& latest_frames() const { return call_->media().latest_frames(); }
  const vesk_ui::widget::video_player::VideoPlayer& self_view() const {
    return call_->media().self_view();
  }
  const std::optional<std::string>& call_notice() const { return call_->media().notice(); }

  // cross_view.cpp; each answers false when it does not apply now.
  bool enter_edit(const std::string& message);
  bool save_edit();
  bool cancel_edit();
  bool edit_latest_own_message();  // Up in an empty composer
  void insert_emoji(std::string_view emoji);
  bool open_context_menu(const std::optional<ChatControl>& on, vesk_ui::Point at);
  bool open_context_menu_from_keyboard();
  bool choose_menu_item(TransientViews::Menu menu, std::size_t index);
  // device_link.cpp: the card that invites another device or joins one.
  void open_device_link(views::DeviceLinkState::Mode mode);
  bool run_device_link(chat_control::DeviceLinkPart part);
  void follow_device_link();  // takes a join's outcome once it is known
  bool route_device_link_input(const vesk_ui::Event& event);
  // Who is in which voice channel, read again only when the document changed.
  const std::vector<views::VoicePresence>& voice_presence();

  // --- state, for the shot scenarios and tests ----------------------------
  const views::ChatModel& model() const { return model_; }
  NavigationState& navigation() { return nav_; }
  const NavigationState& navigation() const { return nav_; }
  PanelsState& panels() { return panels_; }
  const PanelsState& panels() const { return panels_; }
  ScrollView& scroll() { return scroll_; }
  Composers& composers() { return composers_; }
  TransientViews& transients() { return transients_; }
  const TransientViews& transients() const { return transients_; }
  PointerState& pointer() { return pointer_; }
  const PointerState& pointer() const { return pointer_; }
  const views::Hits& hits() const { return hits_; }
  const views::Columns& columns() const { return columns_; }
  const LocalIdentity& me() const { return options_.me; }
  bool is_live() const { return options_.live; }
  bool networking_allowed() const { return options_.networking_allowed; }
  vesk_actions::PermissionContext& permissions() { return permissions_; }
  AttachmentFlow& attachments() { return attachments_; }
  // Decodes avatars and attachment images off the UI thread.
  vesk_ui::ImageStore& images() { return images_; }
  // The workspace document once the first sync lent it; null before.
  doc::WorkspaceDoc* workspace_doc() { return glue_ ? &glue_->workspace : nullptr; }
  // Why changes are not being stored, while that lasts.
  const std::optional<std::string>& storage_problem() const { return storage_problem_; }
  void set_forced_animation(bool on) { forced_animation_ = on; }
  // The instant day labels count from: the current time live, the fixed
  // clock in screenshots.
  std::int64_t day_reference() const { return options_.now_secs(); }

  // --- the call as the overlay and the card show it (call_surface.cpp) ----
  // None outside a call.
  std::optional<render_call::CallView> call_view() const;
  render_call::FloatingCall& floating_call() { return floating_call_; }
  const render_call::FloatingCall& floating_call() const { return floating_call_; }

 private:
  // Everything that exists once a document is lent: one WorkspaceDoc for the
  // document's life, the reader and dispatcher over it, the automation host.
  struct DocumentGlue {
    explicit DocumentGlue(ChatApp& app, crdt::Document& document);
    crdt::Document* raw;
    doc::WorkspaceDoc workspace;
    DocumentChatReader reader;
    WorkspaceTarget target;
    ChatDispatcher dispatcher;
    ChatAutomationHost host;
  };

  // What automation clients reach: the chat's host, and a frame afterwards
  // so that a window asleep shows (and search finds) what they changed.
  class AutomationFront final : public vesk_actions::AutomationHost {
   public:
    explicit AutomationFront(ChatApp& app) : app_(app) {}
    std::vector<vesk_actions::Resource> resource_roots() override;
    std::optional<vesk_actions::Resource> resolve_resource(std::string_view address) override;
    base::Status perform(const vesk_actions::EncodedAction& action) override;
    vesk_actions::ControlOutcome run_control(
        const vesk_actions::ControlInvocation& invocation) override;
    base::Result<vesk_actions::SearchPage> search(std::string_view query, std::string_view cursor,
                                                  std::size_t limit) override;
    nlohmann::json accessibility_tree() override;

   private:
    ChatApp& app_;
  };

  // frame_cycle.cpp
  void attach_document(crdt::Document& document);
  void seed_if_needed();
  void refresh();
  // Answers whether some count is not known yet.
  bool refresh_unread();
  void refresh_composers();
  void mark_read();
  void follow_navigation_requests();
  void follow_notifications();

  // input_routing.cpp
  bool route_pointer(const vesk_ui::Event& event);
  bool route_key(const vesk_ui::KeyPressEvent& key);
  bool route_text(const vesk_ui::Event& event);
  bool composer_key(const vesk_ui::Event& event);
  bool press_channel_row(const ChatControl& control, vesk_ui::Point at);
  void end_swipe();
  void move_focus(bool backwards);
  bool focus_on_control() const;
  void update_hover();
  void escape();
  vesk_ui::TextInput& active_composer();
  void store_draft_if_changed(vesk_ui::TextInput& input, const std::string& key);

  // call_glue.cpp
  media::CallHooks call_hooks();
  std::vector<VoiceParticipant> voice_participants(const std::string& channel) const;
  bool may_capture() const;
  bool start_or_open_call();
  // An automation request to join or leave a call as the local user, run as
  // the user's own gesture; nothing when the action is no such request.
  std::optional<base::Status> call_action(const vesk_actions::EncodedAction& action);

  // run_control.cpp
  bool open_or_join(const std::string& id);
  bool dismiss();
  void toggle_reaction(const std::string& msg, const std::string& emoji);
  bool start_import(const std::string& channel, const std::filesystem::path& path);
  bool can_write() const;

  // call_surface.cpp
  bool route_call_pointer(const vesk_ui::Event& event);

  // chat_draw.cpp
  void layout_columns(const vesk_ui::DrawContext& ctx);
  ControlLabelContext label_context() const;
  // What message cards read of the application: who is local, the open
  // thread, images and the permission to show them, the message editor.
  views::CardContext card_context();
  views::SidebarModel sidebar_model(vesk_ui::Rect area);
  // The history card, the open menu and the emoji picker, above everything else.
  void draw_transients(vesk_ui::DrawContext& ctx, views::Hits& hits);

  ChatAppOptions options_;
  // The chat's own action registry: "chat.action" decodes into actions the
  // document applies. Owning it keeps dispatch independent of how the app was
  // launched (window, screenshot, test).
  vesk_actions::ActionRegistry registry_;
  vesk_actions::TypedActionJournal journal_;
  ChatSearchIndex search_;
  vesk_actions::PermissionContext permissions_ = vesk_actions::PermissionContext::permissive();
  std::unique_ptr<DocumentGlue> glue_;
  AutomationFront automation_{*this};

  views::ChatModel model_;
  NavigationState nav_;
  PanelsState panels_;
  ScrollView scroll_;
  Composers composers_;
  TransientViews transients_;
  PointerState pointer_;
  AttachmentFlow attachments_;
  vesk_ui::ImageStore images_;
  MentionNotifications notifications_{options_.desktop_notifications};

  render_call::FloatingCall floating_call_;

  views::Hits hits_;  // of the last drawn frame
  views::Columns columns_;
  vesk_ui::Rect root_;
  vesk_ui::Instant now_{};
  std::optional<std::string> storage_problem_;
  std::vector<views::ShownPicture> pictures_;  // drawn by the last frame
  bool picture_bytes_arrived() const;

  // What the last refresh was made from; an unchanged document and
  // navigation need no new projection.
  struct RefreshKey {
    std::uint64_t revision = 0;
    NavigationState navigation;
    bool operator==(const RefreshKey&) const = default;
  };
  std::optional<RefreshKey> refreshed_;
  // Some channel's unread count waits for the message index to read the
  // channel (it fills over the frames after a reopen).
  bool unread_waiting_ = false;

  bool migrated_ = false;
  bool person_written_ = false;
  bool redraw_requested_ = false;
  bool forced_animation_ = false;
  // Actions caused before a document was lent, dispatched once one is.
  std::vector<ChatAction> deferred_;
  std::optional<std::string> pending_text_;  // for the clipboard
  // The floating card or picker of the last frame: a press inside it that
  // finds only the window-wide Dismiss beneath is the card's own.
  std::optional<vesk_ui::Rect> floating_card_;
  struct VoiceCache {
    std::uint64_t revision = 0;
    bool read = false;
    std::vector<views::VoicePresence> list;
  } voice_;
  // Declared last so it goes first: its hooks reach the members above.
  std::unique_ptr<media::CallController> call_;
};

}  // namespace chat
