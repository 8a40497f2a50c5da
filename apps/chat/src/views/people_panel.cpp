/*
 * Builds and draws the people panel. people_heading turns the model's people and the workspace
 * into a title and a count line. people_rows gives every person a row with a suffixed name and a
 * status, and sorts the rows. draw_people_panel draws the shared panel frame, the heading and then
 * those rows from the top until the area is full. It records no hit regions.
 */
#include "views/people_panel.hpp"

#include <algorithm>
#include <tuple>

#include "vesk_ui/avatar.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/presence.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "views/right_panel.hpp"

namespace chat::views {
namespace {

using vesk_ui::Rect;

// Row pitch, side margin and avatar diameter; the avatar sits (46 - 34) / 2 = 6 below each row's
// top.
constexpr double kRowHeight = 46;
constexpr double kSide = 16;
constexpr double kAvatar = 34;

std::string_view presence_text(PersonStatus s) {
  switch (s) {
    case PersonStatus::Online:
      return "Online";
    case PersonStatus::Idle:
      return "Idle";
    case PersonStatus::Dnd:
      return "Do not disturb";
    case PersonStatus::Offline:
      return "Offline";
  }
  // Reached only for a value outside the four enumerators; the status line is then blank.
  return "";
}

// Sort rank, lower first; an unlisted value sorts with Offline.
int presence_rank(PersonStatus s) {
  switch (s) {
    case PersonStatus::Online:
      return 0;
    case PersonStatus::Idle:
      return 1;
    case PersonStatus::Dnd:
      return 2;
    case PersonStatus::Offline:
      return 3;
  }
  return 3;
}

vesk_ui::PresenceStatus presence_of(PersonStatus s) {
  switch (s) {
    case PersonStatus::Online:
      return vesk_ui::PresenceStatus::Online;
    case PersonStatus::Idle:
      return vesk_ui::PresenceStatus::Idle;
    case PersonStatus::Dnd:
      return vesk_ui::PresenceStatus::Dnd;
    case PersonStatus::Offline:
      return vesk_ui::PresenceStatus::Offline;
  }
  return vesk_ui::PresenceStatus::Offline;
}

// Linear scan that returns the first entry for the person. The pointer aims into the caller's
// vector. The sort calls this twice per comparison, so the cost grows with people times voice
// entries.
const VoicePresence* voice_of(const std::vector<VoicePresence>& voice, std::string_view person) {
  for (const auto& v : voice)
    if (v.person == person) return &v;
  return nullptr;
}

}  // namespace

PeopleHeading people_heading(const ChatModel& model, std::string_view workspace) {
  // One agent anywhere switches the whole wording to collaborators, e.g. 3 people with one agent
  // give "3 collaborators".
  const bool agents = std::any_of(model.people.begin(), model.people.end(),
                                  [](const Person& p) { return p.agent; });
  const std::size_t n = model.people.size();
  const std::string_view noun =
      agents ? (n == 1 ? "collaborator" : "collaborators") : (n == 1 ? "person" : "people");
  // An unknown workspace still yields the separator with an empty name, e.g. "2 people · ".
  const Workspace* ws = model.workspace(workspace);
  return {agents ? "Collaborators" : "People",
          std::to_string(n) + " " + std::string(noun) + " · " + (ws ? ws->name : std::string())};
}

std::vector<PersonRow> people_rows(const ChatModel& model, const std::vector<VoicePresence>& voice,
                                   std::string_view local_user) {
  std::vector<PersonRow> rows;
  rows.reserve(model.people.size());
  for (const auto& p : model.people) {
    // The row's person pointer aims into model.people, so the rows are valid only while that
    // vector is unchanged.
    PersonRow row{&p, p.name, std::string(presence_text(p.status))};
    // The local user is tested first, so a local user who is also an agent gets "(you)".
    if (p.id == local_user)
      row.name = p.name + " (you)";
    else if (p.agent)
      row.name = p.name + " (agent)";
    // Voice presence replaces the presence word entirely.
    if (const VoicePresence* v = voice_of(voice, p.id))
      row.status = "🔊 In voice · " + v->channel_name;
    rows.push_back(std::move(row));
  }
  auto key = [&](const PersonRow& r) {
    // Key (voice, rank): Ann Idle in voice is (0,1) and sorts before Bob Online not in voice
    // (1,0).
    return std::make_tuple(voice_of(voice, r.person->id) ? 0 : 1, presence_rank(r.person->status));
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const PersonRow& a, const PersonRow& b) {
    const auto ka = key(a);
    const auto kb = key(b);
    // Ties use the person's own name, not the suffixed row name, so "(you)" never moves a row.
    if (ka != kb) return ka < kb;
    // std::string compares its bytes as unsigned char: byte by byte.
    return a.person->name < b.person->name;
  });
  return rows;
}

void draw_people_panel(vesk_ui::DrawContext& ctx, Hits& /*hits*/, const PeopleModel& m) {
  const auto& c = ctx.theme.colors;
  // The frame is drawn before the clip is set; the saver restores the painter state when the
  // function returns.
  draw_panel_frame(ctx, m.area);
  vesk_ui::Painter::Saver saver(ctx.painter);
  ctx.painter.clip_rect(m.area);
  const double x = m.area.x0 + kSide;
  double y = m.area.y0 + 18;
  const PeopleHeading heading = people_heading(m.model, m.workspace);
  y += ctx.text.draw_text_weighted(ctx.painter, heading.title, {x, y}, 15, 2, c.text).h + 2;
  y += ctx.text
           .draw_text_ellipsized(ctx.painter, heading.subtitle, {x, y}, 11.5, 0, c.text_dim,
                                 m.area.width() - 2 * kSide)
           .h;
  y += 14;
  for (const auto& row : people_rows(m.model, m.voice, m.local_user)) {
    // Stops at the first row that would not fit whole; the remaining people are not drawn and
    // there is no scrolling.
    if (y + kRowHeight > m.area.y1) break;
    const Rect r = Rect::from_xywh(m.area.x0 + 8, y, m.area.width() - 16, kRowHeight);
    // An empty selection highlights nothing, even for a person whose id is empty.
    if (!m.selected.empty() && row.person->id == m.selected)
      ctx.painter.fill_rounded_rect(r, 10, c.lift(c.raised, 0.08));
    const Person& p = *row.person;
    vesk_ui::Avatar::draw_at(ctx.painter, {x, y + (kRowHeight - kAvatar) / 2}, kAvatar, p.initials,
                             vesk_ui::presence::user_color(static_cast<std::uint32_t>(p.color_idx)),
                             vesk_ui::presence::status_color(presence_of(p.status), ctx.theme),
                             c.raised);
    const double tx = x + kAvatar + 12;
    // Text runs from 12 past the avatar to the right margin; both lines are ellipsized to that
    // width.
    const double tw = m.area.x1 - kSide - tx;
    ctx.text.draw_text_ellipsized(ctx.painter, row.name, {tx, y + 5}, 14, 1, c.text, tw);
    ctx.text.draw_text_ellipsized(ctx.painter, row.status, {tx, y + 25}, 11.5, 0, c.text_dim, tw);
    y += kRowHeight;
  }
}

}  // namespace chat::views
