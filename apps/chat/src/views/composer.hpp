#pragma once
// A composer box: the text field on the framework's TextInput, the emoji and
// send buttons, and (channel composer only) the attach button.

#include <string>

#include "vesk_ui/text_input.hpp"
#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"

namespace chat::views {

struct ComposerModel {
  vesk_ui::Rect area;  // the whole box, including its margins
  vesk_ui::TextInput& input;
  bool thread = false;  // the thread reply composer
  bool active = false;  // receives typing
  bool can_write = true;
};

// The height the composer wants for its text, within its limits.
double composer_height(vesk_ui::TextInput& input);

void draw_composer(vesk_ui::DrawContext& ctx, Hits& hits, const ComposerModel& m);

}  // namespace chat::views
