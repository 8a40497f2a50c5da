/*
 * Derives the sidebar's lists and labels from the ChatModel and draws the left panel. The free
 * functions return channel and workspace pointers into the model's vectors in display order.
 * draw_sidebar draws the rail, the header, a scrolling list and, when needed, the identity bar.
 * The list clips both painting and hit regions. SidebarScroll carries the offset and the previous
 * frame's content height between frames, and draw_sidebar clamps the offset before and after
 * drawing.
 */
#include "views/sidebar.hpp"

#include <algorithm>
#include <cctype>

#include "vesk_ui/painter.hpp"
#include "vesk_ui/presence.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "views/channel_rows.hpp"
#include "views/message_card.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kPad = 10;
constexpr double kRail = 66;
constexpr double kIdentityHeight = 60;
constexpr double kCategoryHeight = 30;
constexpr double kSectionHeight = 26;

// Upper-cases byte by byte; the unsigned char cast keeps std::toupper defined for bytes above 127.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// True for the local id or any of the further ids that also stand for the local user.
bool is_me(std::string_view id, std::string_view me, const std::vector<std::string>& further) {
  return id == me || std::find(further.begin(), further.end(), id) != further.end();
}

void sort_by_order(std::vector<const Channel*>& list) {
  // A stable sort, so channels with equal order keep model order.
  std::stable_sort(list.begin(), list.end(),
                   [](const Channel* a, const Channel* b) { return a->order < b->order; });
}

// A centred glyph or label on a square button; answers nothing, records the region.
void square_button(vesk_ui::DrawContext& ctx, Hits& hits, Rect r, std::string_view glyph,
                   double size, bool pressed, const ChatControl& control) {
  const auto& c = ctx.theme.colors;
  // Pressed wins over hover; an idle button has no fill.
  if (pressed)
    ctx.painter.fill_rounded_rect(r, 8, c.accent);
  else if (hits.is_hovered(control))
    ctx.painter.fill_rounded_rect(r, 8, c.lift(c.raised, 0.08));
  const auto gs = ctx.text.measure(glyph, size);
  ctx.text.draw_text(ctx.painter, glyph,
                     {r.x0 + (r.width() - gs.w) / 2, r.y0 + (r.height() - gs.h) / 2}, size,
                     pressed ? c.on_accent : c.text);
  // The region is recorded whether or not the button is pressed.
  hits.add(r, control);
}

// The rail: the Inbox button with its badge and the context workspace's tile.
void draw_rail(vesk_ui::DrawContext& ctx, Hits& hits, const SidebarModel& m, Rect rail) {
  const auto& c = ctx.theme.colors;
  const auto& nav = m.navigation;
  const Rect inbox = Rect::from_xywh(rail.x0 + kPad, rail.y0 + 16, 44, 40);
  square_button(ctx, hits, inbox, "✉", 20, false, cc::Inbox{});
  // The Inbox button is never drawn pressed; an accent outline marks it while the Inbox is shown.
  if (nav.inbox_shown) ctx.painter.stroke_rounded_rect(inbox, 8, 1.6, c.accent);
  // The badge is empty for zero unread, so no pill is drawn.
  if (const std::string badge = inbox_badge(unread_total(m.model)); !badge.empty()) {
    const auto bs = ctx.text.measure_weighted(badge, 9, 2);
    // At least 21 wide with radius 10.5, so a single digit gets a circle and longer text a pill.
    const double w = std::max(bs.w + 8, 21.0);
    // The pill overhangs the button's right edge by 6 and its top by 4.
    const Rect pill = Rect::from_xywh(inbox.x1 - w + 6, inbox.y0 - 4, w, 21);
    ctx.painter.fill_rounded_rect(pill, 10.5, c.danger);
    ctx.text.draw_text_weighted(ctx.painter, badge,
                                {pill.x0 + (w - bs.w) / 2, pill.y0 + (21 - bs.h) / 2}, 9, 2,
                                c.on_danger);
  }
  const Workspace* ws = m.model.workspace(nav.context_workspace);
  // Without a context workspace there is no tile and no region.
  if (!ws) return;
  const Rect tile{inbox.x1 + 8, inbox.y0, rail.x1 - kPad, inbox.y1};
  const ChatControl control = cc::CurrentContext{};
  vesk_ui::Color ink = c.text;
  // While the Inbox is shown the tile is neutral and reacts to hover; otherwise it takes the
  // workspace colour and on_surface picks readable ink.
  if (nav.inbox_shown) {
    ctx.painter.fill_rounded_rect(tile, 10,
                                  hits.is_hovered(control) ? c.lift(c.overlay, 0.06) : c.overlay);
  } else {
    const auto fill = vesk_ui::presence::user_color(static_cast<std::uint32_t>(ws->color_idx));
    ctx.painter.fill_rounded_rect(tile, 10, fill);
    ink = ctx.theme.on_surface(fill);
  }
  double x = tile.x0 + 12;
  if (!ws->glyph.empty()) {
    const auto gs = ctx.text.measure_weighted(ws->glyph, 13, 3);
    ctx.text.draw_text_weighted(ctx.painter, ws->glyph, {x, tile.y0 + (tile.height() - gs.h) / 2},
                                13, 3, ink);
    // Any glyph pushes the name right by its width plus 10.
    x += gs.w + 10;
  }
  ctx.text.draw_text_ellipsized(ctx.painter, ws->name,
                                {x, tile.y0 + (tile.height() - ctx.text.line_height(17)) / 2}, 17,
                                3, ink, std::max(0.0, tile.x1 - 10 - x));
  hits.add(tile, control);
}

// "Inbox" with its line, or the workspace's channels with the online chip.
double draw_header(vesk_ui::DrawContext& ctx, const SidebarModel& m, double x0, double x1,
                   double y) {
  const auto& c = ctx.theme.colors;
  const double w = x1 - x0;
  // Returns the height used: the title, a gap of 2, the tagline and 10 below.
  if (m.navigation.inbox_shown) {
    const auto t = ctx.text.draw_text_weighted(ctx.painter, "Inbox", {x0, y}, 17, 3, c.text, w);
    const auto l =
        ctx.text.draw_text_ellipsized(ctx.painter, "Conversations across Vesk workspaces",
                                      {x0, y + t.h + 2}, 10.5, 0, c.text_dim, w);
    return t.h + 2 + l.h + 10;
  }
  const Workspace* ws = m.model.workspace(m.navigation.conversation_workspace);
  // An unknown workspace leaves just " channels".
  const std::string title = (ws ? ws->name : std::string()) + " channels";
  const std::string chip = online_chip(m.model, m.me, m.further_ids);
  double chip_w = 0;
  const double lh = ctx.text.line_height(15);
  // The chip is right-aligned, padded 8 either side and 3 above and below its text, and centred on
  // the 15-size title line.
  if (!chip.empty()) {
    const auto cs = ctx.text.measure(chip, 10.5);
    chip_w = cs.w + 16;
    const Rect r{x1 - chip_w, y + (lh - cs.h - 6) / 2, x1, y + (lh + cs.h + 6) / 2};
    ctx.painter.fill_rounded_rect(r, 9, c.overlay);
    ctx.text.draw_text(ctx.painter, chip, {r.x0 + 8, r.y0 + 3}, 10.5, c.text_dim);
  }
  ctx.text.draw_text_ellipsized(ctx.painter, title, {x0, y}, 15, 2, c.text,
                                std::max(0.0, w - chip_w - 8));
  // The height does not depend on the chip.
  return lh + 12;
}

void draw_identity(vesk_ui::DrawContext& ctx, Hits& hits, const SidebarModel& m, Rect bar) {
  const auto& c = ctx.theme.colors;
  const auto& me = m.identity;
  ctx.painter.fill_rect(bar, c.lift(c.raised, 0.03));
  ctx.painter.line({bar.x0, bar.y0}, {bar.x1, bar.y0}, 1, c.hairline_on(c.raised));
  // At least 16, growing with a UI scale above 1.
  const double radius = std::max(16.0, 16 * ctx.theme.effective_ui_scale());
  const vesk_ui::Point centre{bar.x0 + 14 + radius, (bar.y0 + bar.y1) / 2};
  // A temporary Person, always Online, lets the shared badge drawer render the local user.
  Person self{std::string(m.me), me.name, me.initials, me.color_idx, PersonStatus::Online, false};
  draw_person_badge(ctx, &self, centre, radius);
  // A raised-colour ring of radius 5 under a success-coloured dot of 3.5, placed 0.7 radius right
  // and down from the centre.
  ctx.painter.fill_circle({centre.x + radius * 0.7, centre.y + radius * 0.7}, 5, c.raised);
  ctx.painter.fill_circle({centre.x + radius * 0.7, centre.y + radius * 0.7}, 3.5, c.success);
  double right = bar.x1 - kPad;
  // In a call, two 32-wide buttons sit at the right, deafen left of mute and 6 apart, and the text
  // area ends 6 before deafen.
  if (me.in_call) {
    const double b = 32;
    const Rect mute = Rect::from_xywh(right - b, centre.y - b / 2, b, b);
    const Rect deafen = Rect::from_xywh(mute.x0 - 6 - b, mute.y0, b, b);
    square_button(ctx, hits, deafen, me.deafened ? "🔕" : "🎧", 15, me.deafened, cc::CallDeafen{});
    square_button(ctx, hits, mute, me.muted ? "🔇" : "🎤", 15, me.muted, cc::CallMute{});
    right = deafen.x0 - 6;
  }
  const double tx = centre.x + radius + 12;
  const double tw = std::max(0.0, right - tx);
  const double lh = ctx.text.line_height(13);
  // The two lines, of sizes 13 and 11, are centred together on the bar's middle.
  const double top = centre.y - (lh + ctx.text.line_height(11)) / 2;
  ctx.text.draw_text_ellipsized(ctx.painter, me.name, {tx, top}, 13, 2, c.text, tw);
  ctx.text.draw_text_ellipsized(ctx.painter, me.status, {tx, top + lh}, 11, 0,
                                me.in_call ? c.success : c.text_dim, tw);
}

}  // namespace

std::vector<const Channel*> swipe_list(const ChatModel& model, std::string_view workspace) {
  // Includes every kind that is not archived, voice too. SidebarSwipe::row indexes this list, so
  // its order must match the one used when the row was chosen.
  std::vector<const Channel*> out;
  for (const auto& ch : model.channels)
    if (ch.workspace == workspace && !ch.archived) out.push_back(&ch);
  sort_by_order(out);
  return out;
}

std::uint32_t unread_total(const ChatModel& model) {
  std::uint32_t sum = 0;
  for (const auto& ch : model.channels) sum += ch.unread;
  return sum;
}

std::string inbox_badge(std::uint32_t total) {
  if (total == 0) return {};
  // E.g. 99 gives "99" and 100 gives "99+".
  return total < 100 ? std::to_string(total) : "99+";
}

std::string online_chip(const ChatModel& model, std::string_view me,
                        const std::vector<std::string>& further_ids) {
  // If the local user is the only person known, the chip is empty.
  const bool someone_else =
      std::any_of(model.people.begin(), model.people.end(),
                  [&](const Person& p) { return !is_me(p.id, me, further_ids); });
  if (!someone_else) return {};
  // Counts only Online people, the local user included, e.g. the local user and Ann both Online
  // give "2 people online"; Idle and Dnd are not counted.
  const auto online = std::count_if(model.people.begin(), model.people.end(), [](const Person& p) {
    return p.status == PersonStatus::Online;
  });
  const bool agents = std::any_of(model.people.begin(), model.people.end(),
                                  [](const Person& p) { return p.agent; });
  const char* noun = agents ? (online == 1 ? "collaborator" : "collaborators")
                            : (online == 1 ? "person" : "people");
  return std::to_string(online) + " " + noun + " online";
}

std::vector<InboxSection> inbox_sections(const ChatModel& model) {
  std::vector<const Workspace*> workspaces;
  for (const auto& ws : model.workspaces) workspaces.push_back(&ws);
  // Workspaces by name, byte by byte; equal names keep model order.
  std::stable_sort(workspaces.begin(), workspaces.end(),
                   [](const Workspace* a, const Workspace* b) { return a->name < b->name; });
  std::vector<InboxSection> out;
  for (const Workspace* ws : workspaces) {
    InboxSection section{ws, {}};
    for (const auto& ch : model.channels)
      if (ch.workspace == ws->id && ch.kind == ChannelKind::Text && !ch.archived)
        section.channels.push_back(&ch);
    std::stable_sort(section.channels.begin(), section.channels.end(),
                     [](const Channel* a, const Channel* b) {
                       // More unread first, then order, e.g. unread 3 at order 5 before unread 0
                       // at order 1.
                       if (a->unread != b->unread) return a->unread > b->unread;
                       return a->order < b->order;
                     });
    // A workspace with no listable channel gets no section header.
    if (!section.channels.empty()) out.push_back(std::move(section));
  }
  return out;
}

std::vector<CategoryGroup> category_groups(const ChatModel& model, std::string_view workspace) {
  std::vector<CategoryGroup> out;
  auto channels_of = [&](std::string_view category) {
    std::vector<const Channel*> list;
    for (const auto& ch : model.channels)
      if (ch.workspace == workspace && ch.category == category && !ch.archived) list.push_back(&ch);
    sort_by_order(list);
    return list;
  };
  // The first group is always the channels with an empty category, even when it is empty; it has
  // no header.
  out.push_back({nullptr, channels_of("")});
  std::vector<const Category*> categories;
  for (const auto& cat : model.categories)
    if (cat.workspace == workspace) categories.push_back(&cat);
  std::stable_sort(categories.begin(), categories.end(),
                   [](const Category* a, const Category* b) { return a->order < b->order; });
  for (const Category* cat : categories)
    out.push_back({cat, cat->collapsed ? std::vector<const Channel*>{} : channels_of(cat->id)});
  return out;
}

void draw_sidebar(vesk_ui::DrawContext& ctx, Hits& hits, const SidebarModel& m,
                  SidebarScroll& scroll) {
  const auto& c = ctx.theme.colors;
  const auto& nav = m.navigation;
  ctx.painter.fill_rect(m.area, c.raised);
  vesk_ui::Painter::Saver saver(ctx.painter);
  ctx.painter.clip_rect(m.area);

  // The rail spans the full width and the top 66 units.
  draw_rail(ctx, hits, m, Rect{m.area.x0, m.area.y0, m.area.x1, m.area.y0 + kRail});
  const double x0 = m.area.x0 + kPad;
  const double x1 = m.area.x1 - kPad;
  const double header_y = m.area.y0 + kRail + 10;
  // The header starts 10 below the rail and is inset 4 more than the list on each side.
  const double list_top = header_y + draw_header(ctx, m, x0 + 4, x1 - 4, header_y);

  // The same "someone else is known" test as online_chip, or being in a call, reserves 60 units at
  // the bottom for the identity bar.
  const bool identity =
      m.identity.in_call ||
      std::any_of(m.model.people.begin(), m.model.people.end(),
                  [&](const Person& p) { return !is_me(p.id, m.me, m.further_ids); });
  const double list_bottom = identity ? m.area.y1 - kIdentityHeight : m.area.y1;
  const Rect list{m.area.x0, list_top, m.area.x1, list_bottom};

  // The list scrolls; rows outside it register nothing.
  {
    vesk_ui::Painter::Saver clip(ctx.painter);
    ctx.painter.clip_rect(list);
    // Hit regions are clipped to the list too, so a row scrolled partly out registers only its
    // visible part.
    hits.set_clip(list);
    const double content = scroll.content;
    // Clamped against last frame's content, e.g. content 800 in a 500-high list allows offsets
    // from 0 to 300.
    scroll.offset = std::clamp(scroll.offset, 0.0, std::max(0.0, content - list.height()));
    double y = list.y0 - scroll.offset;
    // An empty intersection means the row is skipped, but y still advances so the layout stays the
    // same.
    auto visible = [&](Rect r) { return r.intersect(list); };

    if (nav.inbox_shown) {
      for (const auto& section : inbox_sections(m.model)) {
        // Section headers are drawn without a visibility test and rely on the painter clip.
        const Rect head{x0, y, x1, y + kSectionHeight};
        ctx.text.draw_text_weighted(ctx.painter, upper(section.workspace->name),
                                    {x0 + 4, y + (kSectionHeight - ctx.text.line_height(10)) / 2},
                                    10, 2, c.text_dim, head.width() - 8);
        y += kSectionHeight;
        for (const Channel* ch : section.channels) {
          const Rect row{x0, y, x1, y + kChannelRowHeight};
          if (!visible(row).is_empty())
            draw_inbox_row(ctx, hits, row, *ch, ch->id == nav.open_channel);
          y += kChannelRowHeight;
        }
        y += 8;
      }
    } else {
      // Computed once per frame so a swipe index is matched against the same list the input side
      // used.
      const auto swipes = swipe_list(m.model, nav.conversation_workspace);
      auto draw_group_channel = [&](const Channel& ch) {
        const Rect row{x0, y, x1, y + kChannelRowHeight};
        // y advances before drawing, so voice participants below the row start at the next slot.
        y += kChannelRowHeight;
        // Only a channel rename with a live field replaces this row.
        const bool renaming = m.rename.channel && m.rename.field && m.rename.id == ch.id;
        if (!visible(row).is_empty()) {
          if (renaming) {
            draw_rename_row(ctx, hits, row, *m.rename.field, 14);
          } else {
            ChannelRowState state;
            state.open = ch.id == nav.open_channel && !nav.inbox_shown;
            state.floating_call =
                !m.floating_call_channel.empty() && ch.id == m.floating_call_channel;
            // The index is range-checked before use. The offset counts only leftward drags, e.g.
            // start 300 and current 260 give 40; a rightward drag gives 0.
            if (m.swipe.active && m.swipe.row < swipes.size() && swipes[m.swipe.row] == &ch)
              state.swipe_offset = std::max(m.swipe.start_x - m.swipe.current_x, 0.0);
            draw_channel_row(ctx, hits, row, ch, state);
          }
        }
        if (ch.kind == ChannelKind::Voice) {
          const auto& people = m.model.participants(ch.id);
          // Participants of a voice channel are drawn and add their height even when the channel
          // row itself is off-screen.
          if (!people.empty()) y += draw_voice_participants(ctx, m.model, people, x0, y, x1 - x0);
        }
      };
      for (const auto& group : category_groups(m.model, nav.conversation_workspace)) {
        if (group.category) {
          const Category& cat = *group.category;
          // Each category header has 6 of space above it.
          y += 6;
          const Rect head{x0, y, x1, y + kCategoryHeight};
          const Rect plus{x1 - 28, y, x1, y + kCategoryHeight};
          const double cy = (head.y0 + head.y1) / 2;
          // A category rename is signalled by channel being false.
          const bool renaming = !m.rename.channel && m.rename.field && m.rename.id == cat.id;
          if (renaming) {
            // The field is inset 2 vertically and stops 4 before the plus button.
            draw_rename_row(ctx, hits, Rect{x0, y + 2, plus.x0 - 4, head.y1 - 2}, *m.rename.field,
                            10.5);
          } else {
            const ChatControl toggle = cc::CategoryToggle{cat.id};
            if (hits.is_hovered(toggle))
              ctx.painter.fill_rounded_rect(Rect{x0, head.y0, plus.x0, head.y1}, 6,
                                            c.lift(c.raised, 0.04));
            const std::string_view mark = cat.collapsed ? "▸" : "▾";
            const auto ms = ctx.text.measure(mark, 10);
            ctx.text.draw_text(ctx.painter, mark, {x0 + 4, cy - ms.h / 2}, 10, c.text_dim);
            ctx.text.draw_text_ellipsized(ctx.painter, upper(cat.name),
                                          {x0 + 18, cy - ctx.text.line_height(10.5) / 2}, 10.5, 2,
                                          c.text_dim, std::max(0.0, plus.x0 - x0 - 22));
            // The toggle region stops at the plus button, so the two regions never overlap.
            hits.add(Rect{x0, head.y0, plus.x0, head.y1}, toggle);
          }
          // The plus button stays active even while the category is being renamed.
          const ChatControl add = cc::AddChannel{nav.conversation_workspace, cat.id};
          if (hits.is_hovered(add)) ctx.painter.fill_rounded_rect(plus, 6, c.lift(c.raised, 0.08));
          const auto ps = ctx.text.measure("+", 16);
          ctx.text.draw_text(ctx.painter, "+", {plus.x0 + (plus.width() - ps.w) / 2, cy - ps.h / 2},
                             16, c.text_dim);
          hits.add(plus, add);
          y += kCategoryHeight;
        }
        for (const Channel* ch : group.channels) draw_group_channel(*ch);
      }
      // The card that adds a category.
      y += 10;
      const auto ts = ctx.text.measure(m.add_category_text, 11);
      // The card fits the text with 12 of padding on each side and 6 above and below.
      const Rect card = Rect::from_xywh(x0 + 4, y, ts.w + 24, ts.h + 12);
      const ChatControl add = cc::AddCategory{nav.conversation_workspace};
      ctx.painter.fill_rounded_rect(card, 7,
                                    hits.is_hovered(add) ? c.lift(c.overlay, 0.08) : c.overlay);
      ctx.text.draw_text(ctx.painter, m.add_category_text, {card.x0 + 12, card.y0 + 6}, 11,
                         c.text_dim);
      hits.add(card, add);
      y = card.y1 + 10;
    }
    // The clip is lifted before the identity bar so its buttons register outside the list.
    hits.set_clip(std::nullopt);
    // Total drawn height, e.g. list top 100, offset 50 and a final y of 650 give a content of 600.
    scroll.content = y + scroll.offset - list.y0;
    scroll.list = list;
    // A list that became shorter than its offset shows its end next frame.
    scroll.offset = std::clamp(scroll.offset, 0.0, std::max(0.0, scroll.content - list.height()));
  }

  // The bar takes the 60 units that list_bottom left free.
  if (identity) draw_identity(ctx, hits, m, Rect{m.area.x0, list_bottom, m.area.x1, m.area.y1});
}

}  // namespace chat::views
