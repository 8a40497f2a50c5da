#pragma once
// The application's view state, grouped by role. Everything here lives on the
// UI thread and is owned by ChatApp by value.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "actions/chat_control.hpp"
#include "app/layout_modes.hpp"
#include "vesk_ui/context_menu.hpp"
#include "vesk_ui/geometry.hpp"
#include "vesk_ui/text_input.hpp"
#include "vesk_ui/tooltip.hpp"
#include "views/context_menus.hpp"
#include "views/device_link.hpp"
#include "views/hits.hpp"
#include "views/message_list.hpp"
#include "views/sidebar.hpp"

namespace chat {

struct PanelsState {
  LayoutModes modes;
  PanelState left = PanelState::starting(true);
  PanelState right = PanelState::starting(false);
  bool animating = false;  // either panel is easing: keep drawing frames
};

struct RenameTarget {
  enum class Kind : unsigned char { Channel, Category } kind = Kind::Channel;
  std::string id;
};

struct Swipe {
  bool active = false;
  vesk_ui::Point start;
  vesk_ui::Point current;
  std::size_t row = 0;
};

// What the pointer and the keyboard rest on.
struct PointerState {
  vesk_ui::Point last;  // logical pixels
  std::optional<ChatControl> hovered;
  std::optional<std::size_t> focus;  // index into the last frame's hit regions
  Swipe swipe;
  vesk_ui::TooltipHost tooltips;
};

// Views that float above the others and close with Escape or Dismiss.
struct TransientViews {
  bool attachment_sheet = false;
  struct Menu {
    vesk_ui::ContextMenu menu;
    ChatControl opened_on;
    std::vector<views::MenuItemKind> items;  // what each of the menu's items does
  };
  std::optional<Menu> context_menu;
  struct EmojiPicker {
    std::optional<std::string> target_message;  // none: the active composer
    Anchor anchor;
  };
  std::optional<EmojiPicker> emoji_picker;
  struct History {
    std::string message;
    Anchor anchor;
  };
  std::optional<History> edit_history;
  std::optional<RenameTarget> rename;
  std::optional<views::DeviceLinkState> device_link;

  bool any_open() const {
    return attachment_sheet || context_menu || emoji_picker || edit_history || device_link;
  }
};

// The text fields of the views and the draft keys they were filled from.
struct Composers {
  vesk_ui::TextInput main{true};
  vesk_ui::TextInput thread{true};
  vesk_ui::TextInput editor{true};
  vesk_ui::TextInput rename{false};
  std::string main_key;    // draft key the channel composer shows
  std::string thread_key;  // draft key the thread composer shows
  std::optional<std::string>
      pending_main_text;  // put into the channel composer at the next refresh

  Composers() {
    main.set_shift_enter_newline(true);
    thread.set_shift_enter_newline(true);
    editor.set_shift_enter_newline(true);
  }
};

struct ScrollView {
  views::ScrollState list;
  views::EntryHeights heights;
  views::SidebarScroll sidebar;
};

}  // namespace chat
