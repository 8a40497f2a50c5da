/*
 * Draws the file picker sheet, which rises above an anchor rectangle. It holds a title with the
 * file count, an optional preview of the file being imported, and as many entry rows as fit. Below
 * those come a line for the entries left out and a status line. Hit regions are registered as it
 * draws: the whole window dismisses, and each visible row picks its entry unless an import is
 * running.
 */
#include "views/attachment_sheet.hpp"

#include <algorithm>
#include <cctype>

#include "doc/image_keys.hpp"
#include "vesk_ui/format.hpp"
#include "vesk_ui/painter.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "views/attachment_box.hpp"

namespace chat::views {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

constexpr double kRow = 64;
constexpr double kWidth = 420;

std::string lower_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // No dot gives an empty extension, which matches no image type.
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

constexpr double kPreviewHeight = 180;
constexpr double kPreviewCaption = 26;

// The file being imported: its picture fitted whole into a 180 high box (a
// document's title bar must not be cropped away), or its mark, and its name.
void draw_preview(vesk_ui::DrawContext& ctx, const AttachmentSheetModel::Preview& preview,
                  vesk_ui::ImageStore* images, Rect box, bool failed) {
  const auto& c = ctx.theme.colors;
  ctx.painter.fill_rounded_rect(box, 10, c.overlay);
  vesk_ui::image_store::Lookup found;
  if (images && shows_blob(preview.blob)) found = images->get(image_key(preview.blob));
  // The preview's mark uses the same classification as the list rows.
  const std::string_view mark =
      file_mark(PickerEntry{{}, std::string(preview.name), 0, has_video_extension(preview.name)});
  if (found.state == vesk_ui::image_store::State::Ready && found.image) {
    const double iw = std::max(1.0, static_cast<double>(found.image->width()));
    const double ih = std::max(1.0, static_cast<double>(found.image->height()));
    const Rect room = box.inset(8);
    // The smaller scale fits the whole picture: an 800×400 image in a 300×164 room scales by
    // min(0.375, 0.41) = 0.375 to 300×150, centred with 7 spare above and below.
    const double k = std::min(room.width() / iw, room.height() / ih);
    const Rect fitted = Rect::from_xywh(room.x0 + (room.width() - iw * k) / 2,
                                        room.y0 + (room.height() - ih * k) / 2, iw * k, ih * k);
    vesk_ui::paint_image_cover(ctx.painter, *found.image, fitted, 6);
  } else {
    // With no blob the mark is centred alone; otherwise the placeholder line sits 6 under it.
    const std::string line = preview.blob.empty() ? std::string() : placeholder_text(preview.blob);
    const auto g = ctx.text.measure(mark, 28);
    const double lh = line.empty() ? 0 : ctx.text.line_height(12) + 6;
    const double top = box.y0 + (box.height() - g.h - lh) / 2;
    ctx.text.draw_text(ctx.painter, mark, {box.x0 + (box.width() - g.w) / 2, top}, 28, c.text);
    if (!line.empty()) {
      const auto t = ctx.text.measure(line, 12);
      ctx.text.draw_text(ctx.painter, line, {box.x0 + (box.width() - t.w) / 2, top + g.h + 6}, 12,
                         c.text_dim);
    }
  }
  // A failed or cancelled status outlines the preview in the danger colour, slightly thicker.
  ctx.painter.stroke_rounded_rect(box, 10, failed ? 1.5 : 1,
                                  failed ? c.danger : c.hairline_on(c.overlay));
  const std::string caption = std::string(mark) + "  " + std::string(preview.name);
  ctx.text.draw_text_ellipsized(ctx.painter, caption, {box.x0 + 2, box.y1 + 6}, 13, 1, c.text,
                                box.width() - 4);
}

}  // namespace

std::string_view file_mark(const PickerEntry& entry) {
  if (entry.video) return "🎬";
  const std::string ext = lower_extension(entry.name);
  for (std::string_view image : {"png", "jpg", "jpeg", "webp", "gif", "bmp"})
    if (ext == image) return "🖼";
  return "📄";
}

bool status_is_error(std::string_view status) {
  return status.find("failed") != std::string_view::npos ||
         status.find("cancelled") != std::string_view::npos;
}

void draw_attachment_sheet(vesk_ui::DrawContext& ctx, Hits& hits, const AttachmentSheetModel& m) {
  const auto& c = ctx.theme.colors;
  // Everything outside the sheet closes it.
  hits.add(m.window, cc::Dismiss{});
  const double w = std::min(kWidth, m.anchor.width());
  const double x0 = m.anchor.x0;
  // The sheet grows upward from 8 above the anchor; the number of rows is reckoned against a limit
  // 70 below the window's top.
  const double bottom = m.anchor.y0 - 8;
  const double top_limit = m.window.y0 + 70;
  const double head = 64;
  // The empty list already says what is loading; the status does not repeat it.
  const std::string empty_line =
      m.listing ? std::string("Loading attachments…") : "No attachments in " + m.dir.string();
  // The status is hidden only when the list is empty and the status says the same as the empty
  // line.
  const bool show_status = m.status && !(m.entries.empty() && *m.status == empty_line);
  const double status_h = show_status ? 28 : 0;
  const double preview_h = m.preview ? kPreviewHeight + kPreviewCaption + 8 : 0;
  // As many rows as fit above the composer.
  const double room = std::max(0.0, bottom - top_limit - head - preview_h - status_h - 40);
  const std::size_t fit = static_cast<std::size_t>(room / kRow);
  const std::size_t shown = std::min(fit, m.entries.size());
  const bool more = shown < m.entries.size();
  // An empty list still takes 40 for its line, and a cut list adds 30 for the count of the rest.
  const double list_h = m.entries.empty() ? 40 : shown * kRow + (more ? 30 : 0);
  // The sheet's height is the sum of its parts plus 12, so it shrinks to fit a short list.
  const Rect sheet{x0, bottom - head - preview_h - list_h - status_h - 12, x0 + w, bottom};
  // A shadow offset 4 down is painted first, under the sheet.
  ctx.painter.fill_rounded_rect(sheet.translated(0, 4), 14, c.shadow.scale_alpha(0.4));
  ctx.painter.fill_rounded_rect(sheet, 14, c.floating);
  ctx.painter.stroke_rounded_rect(sheet, 14, 1, c.hairline_on(c.floating));

  double y = sheet.y0 + 14;
  const double x = sheet.x0 + 16;
  const double tw = sheet.width() - 32;
  y += ctx.text.draw_text_weighted(ctx.painter, "Share a file", {x, y}, 16, 2, c.text, tw).h + 2;
  const std::string count =
      std::to_string(m.entries.size()) + (m.entries.size() == 1 ? " file" : " files");
  ctx.text.draw_text(ctx.painter, count, {x, y}, 11.5, c.text_dim, tw);
  // The list starts at a fixed 64 below the sheet's top, whatever height the title lines took.
  y = sheet.y0 + head;

  if (m.preview) {
    draw_preview(ctx, *m.preview, m.images, Rect{x, y, x + tw, y + kPreviewHeight},
                 m.status && status_is_error(*m.status));
    y += preview_h;
  }
  if (m.entries.empty()) {
    ctx.text.draw_text_ellipsized(ctx.painter, empty_line, {x, y + 10}, 13, 0, c.text_dim, tw);
    y += 40;
  }
  for (std::size_t i = 0; i < shown; ++i) {
    const PickerEntry& e = m.entries[i];
    const Rect row{sheet.x0 + 8, y, sheet.x1 - 8, y + kRow};
    // Each row's control carries its index into entries.
    const ChatControl pick = cc::AttachPick{i};
    // While importing, rows get no hover highlight, dimmed names and no hit region, so nothing new
    // can be picked.
    if (!m.importing && hits.is_hovered(pick))
      ctx.painter.fill_rounded_rect(row, 10, c.lift(c.floating, 0.06));
    const Rect thumb = Rect::from_xywh(row.x0 + 8, row.y0 + 8, 48, 48);
    ctx.painter.fill_rounded_rect(thumb, 8, c.overlay);
    const std::string_view mark = file_mark(e);
    const auto ms = ctx.text.measure(mark, 20);
    ctx.text.draw_text(ctx.painter, mark, {thumb.x0 + (48 - ms.w) / 2, thumb.y0 + (48 - ms.h) / 2},
                       20, c.text);
    const double nx = thumb.x1 + 12;
    const double lh = ctx.text.line_height(13.5);
    // Centres the name and size lines vertically in the 64 high row.
    const double ty = row.y0 + (kRow - lh - ctx.text.line_height(11)) / 2;
    ctx.text.draw_text_ellipsized(ctx.painter, e.name, {nx, ty}, 13.5, 1,
                                  m.importing ? c.text_dim : c.text, row.x1 - 8 - nx);
    ctx.text.draw_text(ctx.painter, vesk_ui::format::bytes(e.size), {nx, ty + lh}, 11, c.text_dim);
    if (!m.importing) hits.add(row, pick);
    y += kRow;
  }
  if (more) {
    // Counts only the entries beyond those shown.
    ctx.text.draw_text(ctx.painter,
                       "+" + std::to_string(m.entries.size() - shown) + " more in the workspace",
                       {x, y + 6}, 12, c.text_dim, tw);
    y += 30;
  }
  if (show_status) {
    ctx.text.draw_text_ellipsized(ctx.painter, *m.status, {x, y + 6}, 12.5, 1,
                                  status_is_error(*m.status) ? c.danger : c.text_dim, tw);
  }
}

}  // namespace chat::views
