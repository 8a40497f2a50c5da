/*
 * Sizes and draws a message attachment. Pictures and videos are scaled to keep their shape within
 * 380 by 210, and files get a fixed card. Sizes depend only on the attachment, the body width and
 * the scale, so measuring and drawing agree. draw_attachment shows a lock notice when media is not
 * allowed or the blob reference is not one the program shows. Otherwise it draws each kind in its
 * own way and records every image it draws in the context's list.
 */
#include "views/attachment_box.hpp"

#include <algorithm>
#include <cctype>

#include "base/overloaded.hpp"
#include "doc/image_keys.hpp"
#include "vesk_ui/format.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace chat::views {
namespace {

using vesk_ui::Rect;
using vesk_ui::Size;

constexpr double kMaxWidth = 380;
constexpr double kMaxHeight = 210;
constexpr double kFileWidth = 360;
constexpr double kFileHeight = 58;
constexpr double kCaptionSize = 11.5;

// Pictures keep their shape inside 380 x 210.
Size picture_box(double w, double h, double body_width) {
  // Clamping to 1 keeps a zero or negative size from dividing by zero below.
  w = std::max(w, 1.0);
  h = std::max(h, 1.0);
  double bw = std::min(body_width, kMaxWidth);
  // Width is tried first: a 1600×900 picture in a 500 body becomes 380×213.75. That is taller than
  // 210, so the height caps at 210 and the width shrinks to 1600 × 210 / 900 ≈ 373.3.
  double bh = bw * h / w;
  if (bh > kMaxHeight) {
    bh = kMaxHeight;
    bw = w * kMaxHeight / h;
  }
  return {bw, bh};
}

std::string file_type(std::string_view name) {
  const auto dot = name.rfind('.');
  // No dot or a trailing dot gives the generic FILE label; `photo.jpeg` gives JPEG.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "FILE";
  std::string ext(name.substr(dot + 1));
  for (auto& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return ext;
}

// A card with a glyph above a short line, centred in `box`.
void notice_card(vesk_ui::DrawContext& ctx, Rect box, std::string_view glyph,
                 std::string_view line) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rounded_rect(box, 12, c.overlay);
  ctx.painter.stroke_rounded_rect(box, 12, 1, c.hairline_on(c.overlay));
  const auto g = ctx.text.measure(glyph, 18);
  const auto t = ctx.text.measure_ellipsized(line, 12, 0, box.width() - 16);
  // Centres the glyph, a 4 gap and the text line vertically as one block.
  const double top = box.y0 + (box.height() - g.h - 4 - t.h) / 2;
  ctx.text.draw_text(ctx.painter, glyph, {box.x0 + (box.width() - g.w) / 2, top}, 18, c.text_dim);
  ctx.text.draw_text_ellipsized(ctx.painter, line,
                                {box.x0 + (box.width() - t.w) / 2, top + g.h + 4}, 12, 0,
                                c.text_dim, box.width() - 16);
}

void caption(vesk_ui::DrawContext& ctx, Rect box, std::string_view left, std::string_view right) {
  const auto& c = ctx.theme.colors;
  const double y = box.y1 + 4 * ctx.theme.effective_ui_scale();
  const auto rs = ctx.text.measure(right, kCaptionSize);
  // Captions get at least 240 across even under a narrower box. The right text sits flush at that
  // width, and the left text is ellipsized to leave 12 before it.
  const double room = std::max(box.width(), 240.0);
  ctx.text.draw_text_ellipsized(ctx.painter, left, {box.x0, y}, kCaptionSize, 0, c.text_dim,
                                std::max(0.0, room - rs.w - 12));
  ctx.text.draw_text(ctx.painter, right, {box.x0 + room - rs.w, y}, kCaptionSize, c.text_dim);
}

}  // namespace

bool shows_blob(std::string_view blob) {
  if (blob == "vesk-demo://call-grid" || blob == "vesk-demo://shared-shot") return true;
  // Any other reference must be exactly 64 hexadecimal characters, in upper or lower case.
  return blob.size() == 64 && std::all_of(blob.begin(), blob.end(), [](char ch) {
           return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
         });
}

Size attachment_box_size(const Attachment& a, double body_width, double ui_scale) {
  // The scale never shrinks file cards or captions below their base size; picture boxes ignore it.
  const double s = std::max(ui_scale, 1.0);
  return std::visit(
      base::Overloaded{
          [&](const Attachment::Image& i) { return picture_box(i.w, i.h, body_width); },
          [&](const Attachment::Video& v) {
            if (v.w > 0 && v.h > 0) return picture_box(v.w, v.h, body_width);
            // A video of unknown size gets a 16:9 box.
            return picture_box(16, 9, body_width);
          },
          [&](const Attachment::File&) {
            return Size{std::min(body_width, kFileWidth), kFileHeight * s};
          },
      },
      a.value);
}

double attachment_height(const Attachment& a, double body_width, double ui_scale) {
  const double s = std::max(ui_scale, 1.0);
  // Files add 12 per scale unit below the box and other kinds add 24, for their captions.
  const double captions = a.get_if<Attachment::File>() ? 12 * s : 24 * s;
  return attachment_box_size(a, body_width, ui_scale).h + captions;
}

void draw_attachment(vesk_ui::DrawContext& ctx, const AttachmentContext& actx, const Attachment& a,
                     vesk_ui::Point origin, double body_width) {
  const auto& c = ctx.theme.colors;
  // ui_scale is passed unclamped here; attachment_box_size clamps it to at least 1 itself.
  const Size size = attachment_box_size(a, body_width, ctx.theme.ui_scale);
  const Rect box = Rect::from_xywh(origin.x, origin.y, size.w, size.h);
  // The lock notice replaces the whole attachment, captions included.
  if (!actx.media_allowed || !shows_blob(a.blob())) {
    notice_card(ctx, box, "🔒", "Access not granted");
    return;
  }
  std::visit(
      base::Overloaded{
          [&](const Attachment::Image& i) {
            vesk_ui::image_store::Lookup found;
            if (actx.images) found = actx.images->get(image_key(i.blob));
            // A Ready state alone is not enough; an image must also be present before painting.
            const bool ready = found.state == vesk_ui::image_store::State::Ready && found.image;
            // Each image is recorded when a list is given, whether it showed the picture or its
            // placeholder.
            if (actx.shown) actx.shown->push_back({box, i.name, i.blob, ready, found.missing});
            if (ready) {
              vesk_ui::paint_image_cover(ctx.painter, *found.image, box, 12);
            } else {
              // The context's placeholder callback, when set, takes over from placeholder_text.
              notice_card(ctx, box, "🖼",
                          actx.placeholder ? actx.placeholder(i.blob) : placeholder_text(i.blob));
            }
            caption(ctx, box, "🖼  " + i.name, std::to_string(i.w) + "×" + std::to_string(i.h));
          },
          [&](const Attachment::Video& v) {
            ctx.painter.fill_rounded_rect(box, 12, c.lift(c.base, 0.04));
            ctx.painter.stroke_rounded_rect(box, 12, 1, c.hairline_on(c.base));
            const vesk_ui::Point centre{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2};
            ctx.painter.fill_circle(centre, 24, c.scrim);
            const auto m = ctx.text.measure("▶", 20);
            ctx.text.draw_text(ctx.painter, "▶", {centre.x - m.w / 2 + 2, centre.y - m.h / 2}, 20,
                               c.text);
            const std::string size_text = vesk_ui::format::bytes(v.size);
            caption(ctx, box, "🎬  " + v.name,
                    v.w > 0 && v.h > 0
                        ? std::to_string(v.w) + "×" + std::to_string(v.h) + " · " + size_text
                        : "video · " + size_text);
          },
          [&](const Attachment::File& f) {
            ctx.painter.fill_rounded_rect(box, 10, c.overlay);
            ctx.painter.stroke_rounded_rect(box, 10, 1, c.hairline_on(c.overlay));
            const auto g = ctx.text.measure("📄", 16);
            ctx.text.draw_text(ctx.painter, "📄", {box.x0 + 14, box.y0 + (box.height() - g.h) / 2},
                               16, c.text);
            const double tx = box.x0 + 14 + g.w + 12;
            const double tw = std::max(0.0, box.x1 - 12 - tx);
            const double line = ctx.text.line_height(13.5);
            // Centres the 13.5 name line and the 11 type line together in the card.
            const double top = box.y0 + (box.height() - line - ctx.text.line_height(11)) / 2;
            ctx.text.draw_text_ellipsized(ctx.painter, f.name, {tx, top}, 13.5, 1, c.text, tw);
            ctx.text.draw_text_ellipsized(
                ctx.painter, file_type(f.name) + " · " + vesk_ui::format::bytes(f.size),
                {tx, top + line}, 11, 0, c.text_dim, tw);
          },
      },
      a.value);
}

}  // namespace chat::views
