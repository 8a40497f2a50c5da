#pragma once
// The chat as the views draw it: projected from the document by the
// application at each refresh, read by every view of the frame.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"
#include "views/channel_messages.hpp"

namespace chat::views {

struct ChatModel {
  std::vector<Workspace> workspaces;
  std::vector<Category> categories;
  std::vector<Channel> channels;
  std::vector<Person> people;
  ChannelMessages messages;  // of the open channel, thread replies among them
  // Who is in each voice channel of the conversation's workspace.
  std::map<std::string, std::vector<VoiceParticipant>, std::less<>> voice;

  const Workspace* workspace(std::string_view id) const;
  const Channel* channel(std::string_view id) const;
  const Person* person(std::string_view id) const;
  const Message* message(std::string_view id) const;
  const std::vector<VoiceParticipant>& participants(std::string_view channel) const;
};

// The person's name, or the id itself when nobody by that id is known.
std::string_view display_name(const ChatModel& model, std::string_view person_id);

}  // namespace chat::views
