#pragma once
// One message as the conversation and the thread show it: the author's
// header (or a continuation gap), the body with its mentions, the edited
// mark, the attachment, an agent's work, the reactions and the thread
// summary. Measuring and drawing share one layout, so the height a list
// caches is the height that is drawn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/text_input.hpp"
#include "vesk_ui/widget.hpp"
#include "views/attachment_box.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"
#include "views/message_source.hpp"

namespace chat::views {

// What a card reads beyond the message.
struct CardContext {
  const ChatModel& model;
  std::string_view me;           // the local user's id
  std::string_view open_thread;  // its summary is drawn filled
  AttachmentContext attachments;
  // The message editor, drawn in place of the body of the message in edit mode.
  vesk_ui::TextInput* editor = nullptr;
};

// How one message sits in its list.
struct CardPlacement {
  bool starts_group = true;  // draws the author's header
  bool editing = false;      // the message editor replaces the body
  ThreadSummary thread;
};

// Fixed columns of a card: the avatar's, then the body.
inline constexpr double kCardSide = 20;
inline constexpr double kCardAvatar = 36;
inline constexpr double kCardBodyLeft = kCardSide + kCardAvatar + 12;
// The body's width in an entry `entry_width` wide.
double card_body_width(double entry_width);

// --- the rules of a card, shared with lists and tests ---------------------

// Messages of one author within 300 seconds of the group's last message
// belong to one group.
bool continues_group(const Message& previous, const Message& next);
// "Today", "Yesterday" or "{} days ago": the day of `ts` against the day of `reference`.
std::string day_label(std::int64_t ts, std::int64_t reference);
// The UTC day `ts` falls on (floor of ts / 86400, also for times before 1970).
std::int64_t day_of(std::int64_t ts);
// "HH:MM", 24-hour, UTC.
std::string clock_text(std::int64_t ts);
// "You", the person's trimmed name, or "Someone (abcd)" from the id.
std::string author_label(const ChatModel& model, std::string_view me, std::string_view author);
// The mentions that are styled, in the order they are applied: ascending
// start; a mention overlapping the previous applied one, running past the
// end or not on character boundaries stays plain text.
std::vector<Mention> applied_mentions(std::string_view text, const std::vector<Mention>& mentions);
// "{}  {}" for a reaction chip.
std::string reaction_chip_text(const ReactionGroup& group);
// "1 reply", "5 replies".
std::string replies_label(std::size_t count);
// What an agent's work reads under its message; empty without work.
std::string agent_work_line(const Message& m);

// --- measuring and drawing ------------------------------------------------

// The height of the whole entry, as the design adds it up.
double card_height(vesk_ui::TextRenderer& text, const vesk_ui::Theme& theme, const CardContext& cc,
                   const Message& m, double entry_width, const CardPlacement& place);

// Draws the entry into `entry` (x0..x1 the list's width, y0 its top) and
// records its regions: the row, the edited mark, reaction chips, the add
// chip, the thread summary, the editor and its buttons.
void draw_message_card(vesk_ui::DrawContext& ctx, Hits& hits, const CardContext& cc,
                       const Message& m, vesk_ui::Rect entry, const CardPlacement& place);

// A round badge with a person's initials in their colour ("?" and the
// first palette colour when nobody matches).
void draw_person_badge(vesk_ui::DrawContext& ctx, const Person* person, vesk_ui::Point centre,
                       double radius);

}  // namespace chat::views
