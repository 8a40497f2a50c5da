#include "views/sidebar.hpp"

#include "vesk_ui/avatar.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kPad = 12;
constexpr double kRowHeight = 32;
constexpr double kIdentityHeight = 60;

// One clickable row: hover and selection fill, then the label cut to fit.
void draw_row(vesk_ui::DrawContext& ctx, Hits& hits, Rect row, const ChatControl& control,
              std::string_view label, bool selected, bool bold, std::uint32_t badge) {
  const auto& c = ctx.theme.colors;
  if (selected || hits.is_hovered(control)) {
    ctx.painter.fill_rounded_rect(row, ctx.theme.radius_small,
                                  c.lift(c.raised, selected ? 0.10 : 0.05));
  }
  double label_width = row.width() - 2 * kPad;
  if (badge > 0) {
    const std::string count = std::to_string(badge);
    const auto size = ctx.text.measure_weighted(count, 11, 2);
    const Rect pill =
        Rect::from_xywh(row.x1 - kPad - size.w - 12, row.y0 + 7, size.w + 12, row.height() - 14);
    ctx.painter.fill_rounded_rect(pill, pill.height() / 2, c.accent);
    ctx.text.draw_text_weighted(ctx.painter, count, {pill.x0 + 6, pill.y0 + 2}, 11, 2, c.on_accent);
    label_width -= pill.width() + 6;
  }
  ctx.text.draw_text_ellipsized(ctx.painter, label, {row.x0 + kPad, row.y0 + 7}, 14, bold ? 2 : 0,
                                selected || bold ? c.text : c.text_dim, label_width);
  hits.add(row, control);
}

}  // namespace

void draw_sidebar(vesk_ui::DrawContext& ctx, Hits& hits, const SidebarModel& m) {
  const auto& c = ctx.theme.colors;
  const auto& nav = m.navigation;
  ctx.painter.fill_rect(m.area, c.raised);
  vesk_ui::Painter::Saver saver(ctx.painter);
  ctx.painter.clip_rect(m.area);

  const double x0 = m.area.x0 + 8;
  const double width = m.area.width() - 16;
  double y = m.area.y0 + 12;

  // The context workspace's tile: activating it shows that workspace.
  const Workspace* context = m.model.workspace(nav.context_workspace);
  const std::string title = context ? context->name : std::string("Current workspace");
  draw_row(ctx, hits, Rect::from_xywh(x0, y, width, 40), cc::CurrentContext{}, title,
           !nav.inbox_shown, true, 0);
  y += 48;

  std::uint32_t unread_total = 0;
  for (const auto& ch : m.model.channels) unread_total += ch.unread;
  draw_row(ctx, hits, Rect::from_xywh(x0, y, width, kRowHeight), cc::Inbox{}, "✉ Inbox",
           nav.inbox_shown, false, unread_total);
  y += kRowHeight + 12;

  const double list_bottom = m.area.y1 - kIdentityHeight;
  auto draw_channels_of = [&](std::string_view category) {
    for (const auto& ch : m.model.channels) {
      if (ch.workspace != nav.conversation_workspace || ch.category != category || ch.archived)
        continue;
      if (y + kRowHeight > list_bottom) return;
      const ChatControl control = ch.kind == ChannelKind::Voice
                                      ? ChatControl{cc::VoiceChannel{ch.id}}
                                      : ChatControl{cc::Channel{ch.id}};
      const std::string label = std::string(channel_glyph(ch.kind)) + " " + ch.name;
      draw_row(ctx, hits, Rect::from_xywh(x0, y, width, kRowHeight), control, label,
               ch.id == nav.open_channel && !nav.inbox_shown, ch.unread > 0, ch.unread);
      y += kRowHeight;
    }
  };

  if (nav.inbox_shown) {
    // Across workspaces: every text channel with something unread.
    for (const auto& ch : m.model.channels) {
      if (ch.kind != ChannelKind::Text || ch.unread == 0 || ch.archived) continue;
      if (y + kRowHeight > list_bottom) break;
      const Workspace* ws = m.model.workspace(ch.workspace);
      const std::string label = "# " + ch.name + "  ·  " + (ws ? ws->name : "");
      draw_row(ctx, hits, Rect::from_xywh(x0, y, width, kRowHeight), cc::Channel{ch.id}, label,
               false, true, ch.unread);
      y += kRowHeight;
    }
  } else {
    draw_channels_of("");
    for (const auto& cat : m.model.categories) {
      if (cat.workspace != nav.conversation_workspace) continue;
      if (y + kRowHeight > list_bottom) break;
      const std::string label = std::string(cat.collapsed ? "▸ " : "▾ ") + cat.name;
      const Rect row = Rect::from_xywh(x0, y, width, 28);
      ctx.text.draw_text_ellipsized(ctx.painter, label, {row.x0 + 4, row.y0 + 6}, 12, 2, c.text_dim,
                                    row.width() - 8);
      hits.add(row, cc::CategoryToggle{cat.id});
      y += 30;
      if (!cat.collapsed) draw_channels_of(cat.id);
      y += 6;
    }
  }

  // The identity bar: who the user is and whether they are in a call.
  const Rect bar{m.area.x0, m.area.y1 - kIdentityHeight, m.area.x1, m.area.y1};
  ctx.painter.fill_rect(bar, c.lift(c.raised, 0.03));
  ctx.painter.line({bar.x0, bar.y0}, {bar.x1, bar.y0}, 1, c.hairline_on(c.raised));
  const vesk_ui::Point avatar_center{bar.x0 + 30, bar.y0 + kIdentityHeight / 2};
  ctx.painter.fill_circle(avatar_center, 16, c.accent);
  const auto isize = ctx.text.measure_weighted(m.me.initials, 13, 2);
  ctx.text.draw_text_weighted(ctx.painter, m.me.initials,
                              {avatar_center.x - isize.w / 2, avatar_center.y - isize.h / 2}, 13, 2,
                              c.on_accent);
  ctx.text.draw_text_ellipsized(ctx.painter, m.me.name, {bar.x0 + 56, bar.y0 + 12}, 14, 2, c.text,
                                bar.width() - 68);
  ctx.text.draw_text_ellipsized(ctx.painter, m.me.status, {bar.x0 + 56, bar.y0 + 32}, 12, 0,
                                c.success, bar.width() - 68);
}

}  // namespace chat::views
