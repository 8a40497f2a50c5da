#pragma once
// The user-facing texts that can be translated without touching the views.
// Every other text is an English literal where it is drawn.

#include <string_view>

#include "vesk_ui/i18n.hpp"

namespace chat {

// The embedded catalog: "en-US" only, probed by "chat-mention-agent-tag".
const vesk_ui::EmbeddedCatalog& chat_catalog();

// The text of `key` in the current language.
inline std::string_view tr(std::string_view key) {
  return chat_catalog().t(key);
}

}  // namespace chat
