#pragma once
// CallView: everything the call overlay and the call card show for one frame,
// gathered by the application from its call state, the model and the latest
// decoded pictures. The drawing code reads only this, so it can be driven by
// a fixture as easily as by a running call.

#include <cairo.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"

namespace vesk_ui::widget::video_player {
class VideoPlayer;
}

namespace chat::render_call {

struct CallView {
  std::string channel_id;
  // The voice channel's name; none when the channel is not in the model.
  std::optional<std::string> channel_name;

  // The local user: id and how the card draws them.
  Person me;

  // The local switches.
  bool expanded = false;
  bool participants_open = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool sharing = false;
  // The media-capture permission: the first three bar buttons need it.
  bool capture_allowed = true;

  // The channel's participants in participant order (talking first, then by
  // user id); the local user may be among them.
  std::vector<VoiceParticipant> participants;
  // The people of the model, to name and colour the tiles.
  const std::vector<Person>* people = nullptr;

  // The media session's notice ("Media stopped: ..."), while one is set.
  std::optional<std::string> notice;

  // Pictures, borrowed for the frame; null where there is none.
  const vesk_ui::widget::video_player::VideoPlayer* self_view = nullptr;
  std::function<cairo_surface_t*(std::string_view user)> camera_image;
  std::function<cairo_surface_t*(std::string_view user)> screen_image;

  const Person* person(std::string_view id) const;
  cairo_surface_t* camera(std::string_view user) const {
    return camera_image ? camera_image(user) : nullptr;
  }
  cairo_surface_t* screen(std::string_view user) const {
    return screen_image ? screen_image(user) : nullptr;
  }
};

}  // namespace chat::render_call
