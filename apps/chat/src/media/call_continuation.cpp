/*
 * Turns a call continuation into JSON and back, and checks it against the rules a resumable call
 * must meet. Parsing goes through strict_json with a depth limit. exact_members then confirms that
 * the root and both nested objects hold exactly the expected members, and text and boolean read
 * each one with a type check. Any failure returns an error that names the object or member.
 * Validation is a separate step: invalid_reason reports the first rule that fails, and is_valid
 * only asks whether there was one, so callers parse first and validate after.
 */
#include "media/call_continuation.hpp"

#include <array>
#include <utility>

#include "strict_json/parse.hpp"

namespace chat::media {
namespace {

constexpr std::size_t kMaxIdChars = 256;

// Accepts 1 to 256 characters of ASCII letters, digits and "-.:_". For example "ws:1" passes, "ws
// 1" fails on the space, and an empty id fails on length.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdChars) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

using Tree = strict_json::Tree;

// Exactly the listed members, nothing more.
base::Status exact_members(const Tree& object, std::string_view what,
                           std::initializer_list<std::string_view> names) {
  if (!object.is_object()) return base::make_error(std::string(what) + " is not an object");
  for (const auto name : names)
    if (!object.contains(std::string(name)))
      return base::make_error(std::string(what) + " lacks \"" + std::string(name) + "\"");
  // Presence is checked first, then the count. Once every listed name is known to be present, a
  // larger size can only come from extra members: five members where four are listed gives "has
  // unknown members".
  if (object.size() != names.size())
    return base::make_error(std::string(what) + " has unknown members");
  return {};
}

// at(name) is only reached after exact_members has confirmed the member exists.
base::Result<bool> boolean(const Tree& object, const char* name) {
  const auto& v = object.at(name);
  // The type is checked before get, so a number or a string in place of a boolean yields an error
  // naming the member rather than a conversion.
  if (!v.is_boolean()) return base::make_error(std::string("\"") + name + "\" is not a boolean");
  return v.get<bool>();
}

base::Result<std::string> text(const Tree& object, const char* name) {
  const auto& v = object.at(name);
  if (!v.is_string()) return base::make_error(std::string("\"") + name + "\" is not a string");
  return v.get<std::string>();
}

}  // namespace

// Rules are checked in order and only the first failure is reported. For example, share_audio set
// with screen_share clear reports the missing shared screen rather than the generic refusal below.
std::optional<std::string> invalid_reason(const ChatCallContinuation& c) {
  if (!valid_id(c.workspace_id)) return "the workspace id is not a valid id";
  if (!valid_id(c.channel_id)) return "the channel id is not a valid id";
  if (!c.media.microphone) return "a call continuation carries the microphone";
  if (c.media.share_audio && !c.media.screen_share) return "shared audio without a shared screen";
  // Shared audio is refused even with a shared screen, so every valid continuation has share_audio
  // false.
  if (c.media.share_audio) return "shared audio is not supported";
  return std::nullopt;
}

bool is_valid(const ChatCallContinuation& c) {
  return !invalid_reason(c).has_value();
}

std::string to_json(const ChatCallContinuation& c) {
  // ordered_json keeps the members in the order they are written.
  nlohmann::ordered_json j;
  j["workspace_id"] = c.workspace_id;
  j["channel_id"] = c.channel_id;
  j["media"]["microphone"] = c.media.microphone;
  j["media"]["camera"] = c.media.camera;
  j["media"]["screen_share"] = c.media.screen_share;
  j["media"]["share_audio"] = c.media.share_audio;
  j["controls"]["microphone_muted"] = c.controls.microphone_muted;
  j["controls"]["camera_muted"] = c.controls.camera_muted;
  j["controls"]["screen_share_paused"] = c.controls.screen_share_paused;
  j["controls"]["share_audio_muted"] = c.controls.share_audio_muted;
  return j.dump();
}

base::Result<ChatCallContinuation> parse_continuation(std::string_view json) {
  // The record is small; anything deeper than its two levels is not one.
  strict_json::Limits limits;
  // Input nested deeper than this fails inside parse, before any member is looked at.
  limits.max_depth = 4;
  auto parsed = strict_json::parse(json, limits);
  if (!parsed) return std::move(parsed).take_error();
  const Tree& root = parsed.value();
  // The root's members are confirmed before "media" and "controls" are looked up with at(), so
  // those lookups find members known to exist.
  VESK_TRY_STATUS(
      exact_members(root, "the continuation", {"workspace_id", "channel_id", "media", "controls"}));
  const Tree& media = root.at("media");
  const Tree& controls = root.at("controls");
  VESK_TRY_STATUS(
      exact_members(media, "\"media\"", {"microphone", "camera", "screen_share", "share_audio"}));
  VESK_TRY_STATUS(exact_members(
      controls, "\"controls\"",
      {"microphone_muted", "camera_muted", "screen_share_paused", "share_audio_muted"}));
  ChatCallContinuation c;
  // Members are read in the order they are written; a member of the wrong type ends parsing with
  // the error built in text() or boolean().
  c.workspace_id = VESK_TRY(text(root, "workspace_id"));
  c.channel_id = VESK_TRY(text(root, "channel_id"));
  c.media.microphone = VESK_TRY(boolean(media, "microphone"));
  c.media.camera = VESK_TRY(boolean(media, "camera"));
  c.media.screen_share = VESK_TRY(boolean(media, "screen_share"));
  c.media.share_audio = VESK_TRY(boolean(media, "share_audio"));
  c.controls.microphone_muted = VESK_TRY(boolean(controls, "microphone_muted"));
  c.controls.camera_muted = VESK_TRY(boolean(controls, "camera_muted"));
  c.controls.screen_share_paused = VESK_TRY(boolean(controls, "screen_share_paused"));
  c.controls.share_audio_muted = VESK_TRY(boolean(controls, "share_audio_muted"));
  // The record is returned unvalidated; callers apply is_valid or invalid_reason themselves.
  return c;
}

}  // namespace chat::media
