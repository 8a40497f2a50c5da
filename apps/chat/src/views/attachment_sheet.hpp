#pragma once
// The attachment sheet: the files of the attachment directory to share in
// the open channel, the flow's status, and a press outside that closes it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/attachment_files.hpp"
#include "vesk_ui/image_store.hpp"
#include "vesk_ui/widget.hpp"
#include "views/hits.hpp"

namespace chat::views {

struct AttachmentSheetModel {
  vesk_ui::Rect window;  // the whole window: a press outside the sheet dismisses
  vesk_ui::Rect anchor;  // the composer the sheet stands above
  const std::vector<PickerEntry>& entries;
  const std::optional<std::string>& status;
  bool listing = false;    // the directory is being read
  bool importing = false;  // an import is in progress: nothing can be picked
  std::filesystem::path dir;
  // The file being imported, or whose import failed, shown above the list:
  // its picture once its blob is known and decoded, else its mark.
  struct Preview {
    std::string_view name;
    std::string_view blob;  // empty until the bytes are stored
  };
  std::optional<Preview> preview;
  vesk_ui::ImageStore* images = nullptr;
};

// The mark of a file with no thumbnail: "🖼" images, "🎬" videos, "📄" others.
std::string_view file_mark(const PickerEntry& entry);
// A status that reports a failure or a cancellation is drawn as an error.
bool status_is_error(std::string_view status);

void draw_attachment_sheet(vesk_ui::DrawContext& ctx, Hits& hits, const AttachmentSheetModel& m);

}  // namespace chat::views
