#pragma once
// Layout modes and side panels: narrow and compact windows turn the docked
// side panels into overlays that slide in over the conversation. Each panel
// keeps the user's wish (preference), an explicit choice (override) that a
// change of mode clears, and an eased visibility.

#include <cstdint>
#include <optional>

#include "vesk_ui/clock.hpp"
#include "views/columns.hpp"

namespace chat {

inline constexpr double kNarrowBelow = 760;
inline constexpr double kCompactBelow = 1040;
inline constexpr double kLeftPanelWidth = 316;
inline constexpr double kRightPanelWidth = 360;
inline constexpr double kHeaderHeight = 60;

enum class PanelOverride : std::uint8_t { None, On, Off };

struct PanelState {
  bool preference = false;
  PanelOverride override_choice = PanelOverride::None;
  std::optional<bool> mode_flag;  // narrow (left) or compact (right) as last seen
  double value = 0;               // eased visibility, 1 fully shown
  std::optional<vesk_ui::Instant> last_tick;

  static PanelState starting(bool preference) {
    PanelState p;
    p.preference = preference;
    return p;
  }

  bool effective() const;
  // The first flag seen settles the value at once; a later change clears
  // the override so that a choice made in one mode does not follow into the next.
  void set_mode_flag(bool flag);
  void toggle() { override_choice = effective() ? PanelOverride::Off : PanelOverride::On; }
  // One easing step towards the effective visibility; answers whether the
  // panel is still moving.
  bool ease(vesk_ui::Instant now);
};

struct LayoutModes {
  bool narrow = false;
  bool compact = false;
  // Follows the width divided by the UI scale (below 1 or not a number
  // counts as 1); an effective width below 1 keeps the flags as they were.
  void update(double width, double ui_scale);
};

// The cubic ease-out of a panel's value.
double slide_curve(double value);

struct ColumnInputs {
  vesk_ui::Rect root;
  LayoutModes modes;
  const PanelState& left;
  const PanelState& right;
  bool thread_open = false;
  double header_factor = 1;  // the UI scale: the header grows with it
};

views::Columns compute_columns(const ColumnInputs& in);

}  // namespace chat
