#pragma once
// The rows of the sidebar's lists: a channel (text or voice) with its glyph,
// name, unread pill, highlight and swipe, a voice channel's participants,
// an Inbox conversation, and the pill that counts unread messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/text_input.hpp"
#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"

namespace chat::views {

inline constexpr double kChannelRowHeight = 34;
inline constexpr double kParticipantRowHeight = 24;
// A row dragged this far to the left is deleted on release; less than
// kSwipeClick counts as a click.
inline constexpr double kSwipeDelete = 88;
inline constexpr double kSwipeClick = 6;

struct ChannelRowState {
  bool open = false;           // the conversation shown: highlighted
  double swipe_offset = 0;     // how far the row is dragged to the left
  bool floating_call = false;  // its call is in the floating surface: a dot
};

// The pill with an unread count, its right edge at `right`, centred on
// `centre_y`; answers its width. No pill for 0.
double draw_unread_pill(vesk_ui::DrawContext& ctx, double right, double centre_y,
                        std::uint32_t count, double size);

// A channel row: registers `Channel` (text) or `VoiceChannel` (voice).
void draw_channel_row(vesk_ui::DrawContext& ctx, Hits& hits, vesk_ui::Rect row, const Channel& ch,
                      const ChannelRowState& state);

// A row under rename: the rename field in place of the row; it registers
// no region of its own but the field's.
void draw_rename_row(vesk_ui::DrawContext& ctx, Hits& hits, vesk_ui::Rect row,
                     vesk_ui::TextInput& field, double text_size);

// What a voice participant shows beside the name: "🔇" when muted, else
// "🎧" when audio only, else nothing.
std::string_view participant_mark(const VoiceParticipant& p);

// The people in a voice channel under its row; answers the height used.
double draw_voice_participants(vesk_ui::DrawContext& ctx, const ChatModel& model,
                               const std::vector<VoiceParticipant>& people, double x, double y,
                               double width);

// A conversation of the Inbox: "#", the name, the unread pill.
void draw_inbox_row(vesk_ui::DrawContext& ctx, Hits& hits, vesk_ui::Rect row, const Channel& ch,
                    bool open);

}  // namespace chat::views
