/*
 * Lookups over the model's projected vectors and voice map. Each one answers null or an empty list
 * when the id is unknown.
 */
#include "views/chat_model.hpp"

#include <algorithm>

namespace chat::views {
namespace {

template <class T>
const T* by_id(const std::vector<T>& items, std::string_view id) {
  // A linear scan that answers the first item with a matching id, so a later duplicate is never
  // returned.
  auto it = std::find_if(items.begin(), items.end(), [&](const T& t) { return t.id == id; });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

const Workspace* ChatModel::workspace(std::string_view id) const {
  return by_id(workspaces, id);
}
const Channel* ChatModel::channel(std::string_view id) const {
  return by_id(channels, id);
}
const Person* ChatModel::person(std::string_view id) const {
  return by_id(people, id);
}
const Message* ChatModel::message(std::string_view id) const {
  return messages.message(id);
}

const std::vector<VoiceParticipant>& ChatModel::participants(std::string_view channel) const {
  // A function-local static empty vector lets an unknown channel be answered by reference, without
  // building a vector on each call.
  static const std::vector<VoiceParticipant> none;
  auto it = voice.find(channel);
  return it == voice.end() ? none : it->second;
}

std::string_view display_name(const ChatModel& model, std::string_view person_id) {
  const Person* p = model.person(person_id);
  // An empty name counts the same as an unknown person, so the id is shown.
  return p && !p->name.empty() ? std::string_view(p->name) : person_id;
}

}  // namespace chat::views
