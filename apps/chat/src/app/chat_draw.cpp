// Drawing a frame: the layout modes pick the columns, each view draws its part
// and records its hit regions, then the overlays, the tooltip and the focus
// ring go on top. The regions replace the previous frame's at the end.

#include "app/chat_app.hpp"
#include "app/text_catalog.hpp"
#include "render_call/call_presentation.hpp"
#include "render_call/call_tiles.hpp"
#include "render_call/frame_images.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/tooltip.hpp"
#include "views/attachment_sheet.hpp"
#include "views/composer.hpp"
#include "views/conversation_header.hpp"
#include "views/edit_history.hpp"
#include "views/emoji_picker.hpp"
#include "views/message_list.hpp"
#include "views/right_panel.hpp"
#include "views/sidebar.hpp"

namespace chat {

namespace cc = chat_control;
using vesk_ui::Rect;

// No child layout; each frame, `draw` places the views from `root_` through `layout_columns`.
vesk_ui::LayoutNode ChatApp::build_layout(const vesk_ui::LayoutContext& /*ctx*/) {
  // The views place themselves from the root rectangle every frame.
  return vesk_ui::LayoutNode::fill();
}

void ChatApp::apply_layout(const vesk_ui::LayoutResult& layout) {
  root_ = layout.root();
}

void ChatApp::layout_columns(const vesk_ui::DrawContext& ctx) {
  // Before the first layout has stored a root, the whole window is used.
  const Rect root = root_.is_empty() ? Rect::from_xywh(0, 0, ctx.window.w, ctx.window.h) : root_;
  panels_.modes.update(root.width(), ctx.theme.ui_scale);
  // The left panel follows the narrow mode and the right panel the compact mode.
  panels_.left.set_mode_flag(panels_.modes.narrow);
  panels_.right.set_mode_flag(panels_.modes.compact);
  // Both panels ease as separate statements. Combining them with `||` would stop the right one
  // from easing while the left one moves.
  const bool left_moving = panels_.left.ease(ctx.now);
  const bool right_moving = panels_.right.ease(ctx.now);
  // This flag keeps animation frames coming through `needs_animation_frame`.
  panels_.animating = left_moving || right_moving;
  // Whether a thread is open changes the columns, because the right column holds it.
  columns_ = compute_columns({root, panels_.modes, panels_.left, panels_.right,
                              nav_.open_thread.has_value(), ctx.theme.effective_ui_scale()});
}

views::SidebarModel ChatApp::sidebar_model(Rect area) {
  // The empty slots are filled below, or keep their defaults.
  views::SidebarModel m{area, model_, nav_, options_.me.user_id, {}, {}, {}, {}, {}, {}};
  m.identity = {options_.me.display_name,
                options_.me.initials,
                options_.me.color_idx,
                std::string(tr("chat-identity-available")),
                false,
                false,
                false};
  m.add_category_text = std::string(tr("chat-sidebar-add-category"));
  // A rename field exists only while a rename is open; the flag tells a channel rename from a
  // category rename.
  if (transients_.rename)
    m.rename = {transients_.rename->kind == RenameTarget::Kind::Channel, transients_.rename->id,
                &composers_.rename};
  const auto& swipe = pointer_.swipe;
  // The swipe passes its row and its start and current x, from which the sidebar offsets that row.
  m.swipe = {swipe.active, swipe.row, swipe.start.x, swipe.current.x};
  return m;
}

views::CardContext ChatApp::card_context() {
  views::CardContext cards{
      model_, options_.me.user_id, nav_.open_thread ? std::string_view(*nav_.open_thread) : "", {}};
  cards.attachments.images = &images_;
  cards.attachments.shown = &pictures_;
  cards.attachments.media_allowed =
      permissions_.check({vesk_actions::Permission::ShowMedia, nav_.conversation_workspace});
  cards.editor = &composers_.editor;
  return cards;
}

ControlLabelContext ChatApp::label_context() const {
  ControlLabelContext ctx;
  ctx.workspaces = &model_.workspaces;
  ctx.channels = &model_.channels;
  ctx.categories = &model_.categories;
  ctx.context_workspace = nav_.context_workspace;
  ctx.inbox_shown = nav_.inbox_shown;
  // The reaction group with this emoji is searched for the local user. The answer is false when
  // the message is missing from the model or has no such group.
  ctx.local_user_reacted = [this](std::string_view msg, std::string_view emoji) {
    const Message* m = model_.message(msg);
    if (!m) return false;
    for (const auto& g : m->reactions) {
      if (g.emoji != emoji) continue;
      for (const auto& u : g.users)
        if (u == options_.me.user_id) return true;
    }
    return false;
  };
  ctx.attach_candidate_name = [this](std::size_t index) -> std::optional<std::string> {
    const auto& entries = attachments_.entries();
    // Out-of-range indices name no candidate.
    if (index >= entries.size()) return std::nullopt;
    return entries[index].name;
  };
  return ctx;
}

void ChatApp::draw(vesk_ui::DrawContext& ctx) {
  // `now_` is kept for the call-surface queries and `needs_animation_frame`, which run between
  // frames.
  now_ = ctx.now;
  notifications_.shown();
  // Emptied so that `picture_bytes_arrived` looks only at pictures this frame draws.
  pictures_.clear();
  layout_columns(ctx);
  const auto& c = ctx.theme.colors;
  auto& p = ctx.painter;
  // The regions are collected fresh and replace `hits_` only at the end, so events during drawing
  // still see the last frame's regions.
  views::Hits hits;
  hits.set_hovered(pointer_.hovered);
  p.clear(c.base);

  // The call follows the window and the chat area (the conversation column)
  // every frame; its transitions follow the call's switches.
  const auto& col = columns_;
  auto call = call_view();
  // The newest pictures, wrapped for this frame's drawing.
  render_call::FrameImages images;
  if (call) {
    for (const auto& [user, latest] : latest_frames().camera) images.add_camera(user, latest.frame);
    for (const auto& [user, latest] : latest_frames().screen) images.add_screen(user, latest.frame);
    // These callbacks refer to this frame's local `images`, so they must not outlive this call to
    // `draw`.
    call->camera_image = [&images](std::string_view user) { return images.camera(user); };
    call->screen_image = [&images](std::string_view user) { return images.screen(user); };
  }
  // The frame rectangles are set before `follow`, so the transitions follow this frame's window
  // and conversation column.
  floating_call_.set_frame(col.root, col.conversation);
  floating_call_.follow(
      call.has_value(), call && call->expanded,
      call && render_call::participant_list_shown(*call, render_call::call_tiles(*call).size()),
      ctx.theme, ctx.now);
  // Under the settled overlay the conversation is neither seen nor reached.
  const bool chat_covered = call && render_call::overlay_covers_chat(*call, floating_call_, now_);

  // The conversation: header, message list, composer, from top to bottom.
  const Channel* open = chat_covered ? nullptr : model_.channel(nav_.open_channel);
  const bool editing = nav_.edit_target.has_value();
  // The conversation and the thread draw their messages with the same cards.
  const views::CardContext cards = card_context();
  // When the chat is covered, this stays an empty rectangle.
  Rect composer{};  // the attachment sheet stands above it
  if (!chat_covered) {
    const Workspace* open_ws = open ? model_.workspace(open->workspace) : nullptr;
    views::draw_conversation_header(
        ctx, hits,
        {col.header, col.header_inset, col.narrow || !panels_.left.effective(), open,
         nav_.inbox_shown, open_ws ? std::string_view(open_ws->name) : "", model_.people.size(),
         false, col.compact && nav_.open_thread.has_value() && panels_.right.effective()});
    Rect list{col.conversation.x0, col.header.y1, col.conversation.x1, col.conversation.y1};
    if (storage_problem_) {
      // The banner is 34 units tall and pushes the list's top down by the same amount.
      const Rect banner{list.x0, list.y0, list.x1, list.y0 + 34};
      views::draw_status_banner(ctx, banner, "Changes are not being saved: " + *storage_problem_);
      list.y0 = banner.y1;
    }
    // With no channel open, the composer takes no height. For example, if the list ends at 800 and
    // the composer is 120 tall, the composer spans 680 to 800 and the list ends at 680.
    const double composer_h = open ? views::composer_height(composers_.main) : 0;
    composer = Rect{list.x0, list.y1 - composer_h, list.x1, list.y1};
    list.y1 = composer.y0;
    // Live, days count from today; screenshots fix the clock, so theirs stay as drawn.
    const views::MessageListModel list_model{
        list,
        cards,
        model_.messages,
        open,
        nav_.edit_target ? std::string_view(*nav_.edit_target) : "",
        can_write(),
        day_reference(),
        options_.live};
    views::draw_message_list(ctx, hits, list_model, scroll_.list, scroll_.heights);
    if (open) {
      // The main composer is inactive while an open thread has focus, or while a message is being
      // edited.
      const bool main_active = !(nav_.thread_focus && nav_.open_thread) && !editing;
      views::draw_composer(ctx, hits, {composer, composers_.main, false, main_active, can_write()});
    }
  }

  // Side panels: docked columns first, overlays over a scrim that dismisses.
  auto draw_left = [&] {
    views::draw_sidebar(ctx, hits, sidebar_model(col.left), scroll_.sidebar);
  };
  auto draw_right = [&] {
    std::optional<views::ThreadModel> thread;
    if (nav_.open_thread) {
      // The thread's composer is active only when the thread has focus and no edit is running.
      thread.emplace(views::ThreadModel{col.right, cards, *nav_.open_thread, composers_.thread,
                                        nav_.thread_focus && !editing, col.compact, can_write()});
    }
    views::draw_right_panel(ctx, hits, thread,
                            {col.right, model_, nav_.conversation_workspace, options_.me.user_id,
                             voice_presence(), nav_.selected_person});
  };
  // The theme's scrim colour is scaled by the slide's progress. The scrim's Dismiss region spans
  // the whole window, beneath the panel drawn next.
  auto scrim = [&](double alpha) {
    auto color = c.scrim;
    color.a *= alpha;
    p.fill_rect(col.root, color);
    hits.add(col.root, cc::Dismiss{});
  };
  // Docked panels go down first, then the call overlay, then the sliding panels: right, then left,
  // so a sliding left panel ends up on top.
  if (col.left_drawn && !col.left_overlay) draw_left();
  if (col.right_drawn && !col.right_overlay) draw_right();
  // The expanded call fills the chat area; panels that slide in over the
  // chat slide over it too.
  if (call) render_call::draw_call_overlay_layer(ctx, hits, *call, floating_call_, chat_catalog());
  if (col.right_drawn && col.right_overlay) {
    if (col.right_scrim > 0) scrim(col.right_scrim);
    draw_right();
  }
  if (col.left_drawn && col.left_overlay) {
    if (col.left_scrim > 0) scrim(col.left_scrim);
    draw_left();
  }
  // The card floats above everything the window draws.
  if (call) render_call::draw_call_card_layer(ctx, hits, *call, floating_call_);

  draw_transients(ctx, hits);

  // The attachment sheet stands above the channel composer, over everything.
  if (transients_.attachment_sheet && open) {
    views::AttachmentSheetModel sheet{col.root,
                                      composer.inset(16, 0),
                                      attachments_.entries(),
                                      attachments_.status(),
                                      attachments_.outstanding_listing().has_value(),
                                      attachments_.pending_import().has_value(),
                                      attachments_.dir(),
                                      {},
                                      &images_};
    if (const ImportSubject* file = attachments_.shown_import())
      sheet.preview = views::AttachmentSheetModel::Preview{file->name, file->blob};
    views::draw_attachment_sheet(ctx, hits, sheet);
  }

  hits_ = std::move(hits);
  // A focus index beyond the new region count is dropped, since the regions were just replaced.
  if (pointer_.focus && *pointer_.focus >= hits_.size()) pointer_.focus.reset();
  if (pointer_.focus) {
    // The ring sits 2 units outside the focused region, with a radius of 9 and a stroke width of
    // 2.
    p.stroke_rounded_rect(hits_.regions()[*pointer_.focus].rect.inset(-2), 9, 2, c.focus_ring);
  }
}

void ChatApp::draw_transients(vesk_ui::DrawContext& ctx, views::Hits& hits) {
  // Reset every frame. When several transient cards are drawn, the last one drawn is the one
  // recorded.
  floating_card_.reset();
  const Rect window = columns_.root;
  if (transients_.edit_history) {
    if (const Message* m = model_.message(transients_.edit_history->message)) {
      const auto& a = transients_.edit_history->anchor;
      floating_card_ = views::draw_edit_history(ctx, hits, {window, *m, {a.x, a.y}});
    } else {
      // The history card closes itself once its message leaves the model.
      transients_.edit_history.reset();
    }
  }
  // The menu belongs above the cards, and the picker above the menu.
  if (transients_.context_menu) transients_.context_menu->menu.paint(ctx);
  if (transients_.device_link)
    floating_card_ = views::draw_device_link(ctx, hits, {window, *transients_.device_link});
  if (transients_.emoji_picker) {
    const auto& a = transients_.emoji_picker->anchor;
    floating_card_ = views::draw_emoji_picker(
        ctx, hits, {window, {a.x, a.y}, transients_.emoji_picker->target_message.has_value()});
  }
}

void ChatApp::draw_floating_surfaces(vesk_ui::DrawContext& ctx) {
  // Tooltip timing advances with the frame's clock, and the tooltip is placed within the whole
  // window.
  pointer_.tooltips.tick(ctx.now);
  if (const auto& shown = pointer_.tooltips.shown()) {
    vesk_ui::tooltip::draw_hover_tooltip(ctx, *shown,
                                         Rect::from_xywh(0, 0, ctx.window.w, ctx.window.h));
  }
}

}  // namespace chat
