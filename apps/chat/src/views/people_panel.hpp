#pragma once
// The people panel: everyone of the model, those in a voice channel first,
// then by presence and name, with agents marked.

#include <string>
#include <string_view>
#include <vector>

#include "vesk_ui/widget.hpp"
#include "views/chat_model.hpp"
#include "views/hits.hpp"

namespace chat::views {

// A person present in a voice channel, and that channel's name.
struct VoicePresence {
  std::string person;
  std::string channel_name;
  friend bool operator==(const VoicePresence&, const VoicePresence&) = default;
};

struct PersonRow {
  const Person* person = nullptr;
  std::string name;    // "Ann", "Ann (you)", "Ann (agent)"
  std::string status;  // "🔊 In voice · Lounge", "Online", ...
};

struct PeopleHeading {
  std::string title;     // "People" or, with any agent, "Collaborators"
  std::string subtitle;  // "3 people · Acme"
};

PeopleHeading people_heading(const ChatModel& model, std::string_view workspace);

// Rows in the order shown: present in voice first, then Online, Idle, Dnd,
// Offline; equal keys by name, byte by byte; stable.
std::vector<PersonRow> people_rows(const ChatModel& model, const std::vector<VoicePresence>& voice,
                                   std::string_view local_user);

struct PeopleModel {
  vesk_ui::Rect area;
  const ChatModel& model;
  std::string_view workspace;  // the conversation's workspace
  std::string_view local_user;
  const std::vector<VoicePresence>& voice;
  std::string_view selected;  // the highlighted person, or empty
};

void draw_people_panel(vesk_ui::DrawContext& ctx, Hits& hits, const PeopleModel& m);

}  // namespace chat::views
