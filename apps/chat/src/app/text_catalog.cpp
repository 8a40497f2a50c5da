/*
 * Embeds the English texts as one catalog source, kept as key = text lines with # comment lines,
 * and builds the process-wide catalog from it on first use.
 */
#include "app/text_catalog.hpp"

namespace chat {
namespace {

constexpr std::string_view kEnUs =
    "# Chat — user-facing strings.\n"
    "\n"
    "# Not drawn by any view; the catalog's probe key.\n"
    "chat-mention-agent-tag = agent\n"
    "\n"
    "# Status line under the user's own name in the identity bar.\n"
    "chat-identity-available = Available\n"
    "# The same status line while the user is in a call.\n"
    "chat-identity-in-voice = In voice\n"
    "\n"
    "# Chip in the sidebar that adds a channel category.\n"
    "chat-sidebar-add-category = ＋ Category\n"
    "\n"
    "# Call overlay button: microphone is live.\n"
    "chat-call-mute = Mute\n"
    "# Call overlay button: microphone is muted.\n"
    "chat-call-unmute = Unmute\n"
    "# Call overlay button: call audio is playing.\n"
    "chat-call-deafen = Deafen\n"
    "# Call overlay button: call audio is deafened.\n"
    "chat-call-undeafen = Undeafen\n"
    "# Call overlay button: camera toggle.\n"
    "chat-call-audio-only = Audio only\n"
    "# Call overlay button: overlay is expanded.\n"
    "chat-call-collapse = Collapse\n"
    "# Call overlay button: leaves the call.\n"
    "chat-call-leave = Leave\n";

}  // namespace

const vesk_ui::EmbeddedCatalog& chat_catalog() {
  // A function-local static is built once, on the first call, and C++ makes its initialisation
  // thread-safe. "en-US" is both the default language and the only bundle, and the agent tag's key
  // is passed as the probe.
  static const vesk_ui::EmbeddedCatalog catalog(
      "en-US", {vesk_ui::CatalogBundle{"en-US", std::string(kEnUs)}}, "chat-mention-agent-tag");
  return catalog;
}

}  // namespace chat
