#pragma once
// An attachment as a message shows it: an image from the image store, a
// video's poster box with its play mark, or a file card. The box's size
// depends only on the attachment, the body width and the UI scale, so a
// list can measure a message without drawing it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/attachment.hpp"
#include "vesk_ui/geometry.hpp"
#include "vesk_ui/image_store.hpp"
#include "vesk_ui/widget.hpp"

namespace chat::views {

// What an attachment box reads beyond the attachment itself.
// A picture a frame drew, and whether it showed the image itself or still
// its placeholder: what the accessibility tree tells of pictures.
struct ShownPicture {
  vesk_ui::Rect rect;
  std::string name;
  std::string blob;
  bool ready = false;
  bool missing = false;  // its bytes were not here when the store last looked
};

struct AttachmentContext {
  vesk_ui::ImageStore* images = nullptr;  // none: images show their placeholder
  bool media_allowed = true;              // the permission context shows media
  // The text shown while an image is not decoded yet (by the blob's state).
  std::function<std::string(std::string_view blob)> placeholder;
  std::vector<ShownPicture>* shown = nullptr;  // when set, every picture drawn
};

// The picture or card itself, without its caption lines.
vesk_ui::Size attachment_box_size(const Attachment& a, double body_width, double ui_scale);
// The box and its caption lines: what the attachment adds to a message.
double attachment_height(const Attachment& a, double body_width, double ui_scale);

// A reference the program may show: 64 hexadecimal digits or one of the
// built-in demonstration pictures.
bool shows_blob(std::string_view blob);

// Draws the attachment with its top-left corner at `origin`.
void draw_attachment(vesk_ui::DrawContext& ctx, const AttachmentContext& actx, const Attachment& a,
                     vesk_ui::Point origin, double body_width);

}  // namespace chat::views
