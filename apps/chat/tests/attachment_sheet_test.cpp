// The attachment sheet in a ShotFrame-driven ChatApp: the listing, picking a
// file, the status while it imports, and a press outside closing it.

#include "views/attachment_sheet.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "attachment_test_support.hpp"
#include "model/clock.hpp"

namespace chat {
namespace {

using testing::AppDriver;
using testing::InstalledStore;
using testing::ScratchDir;

// Demo seed with the attachment directory set to `dir` and a fixed clock, so the time of a shared
// message does not depend on when the test runs.
AppDriver demo_with_files(const std::filesystem::path& dir) {
  ChatAppOptions options;
  options.me = demo_identity();
  options.seed = SeedKind::Demo;
  options.attachment_dir = dir;
  options.now_secs = [] { return kFallbackNowSecs; };
  return AppDriver(std::make_unique<ChatApp>(std::move(options)));
}

// Frames until the listing and any import have come back.
void settle(AppDriver& d) {
  // Each frame applies the results that a wait has announced; the loop stops once nothing is in
  // flight, and the last frame draws the final state.
  for (int i = 0; i < 100; ++i) {
    auto& flow = d.app().attachments();
    if (!flow.outstanding_listing() && !flow.pending_import()) break;
    flow.wait_for_result(std::chrono::milliseconds(200));
    d.frame();
  }
  d.frame();
}

TEST(AttachmentSheet, MarksAndErrorStatuses) {
  // The mark follows the video flag or the last extension, whatever its case, so "notes.webm.txt"
  // counts as a plain file.
  EXPECT_EQ(views::file_mark({"/a", "a.PNG", 1, false}), "🖼");
  EXPECT_EQ(views::file_mark({"/a", "clip.mov", 1, true}), "🎬");
  EXPECT_EQ(views::file_mark({"/a", "notes.webm.txt", 1, false}), "📄");
  // A cancellation counts as an error status; progress messages do not.
  EXPECT_TRUE(views::status_is_error("Attachment import failed: file is empty"));
  EXPECT_TRUE(views::status_is_error("Attachment picker cancelled"));
  EXPECT_FALSE(views::status_is_error("Preparing attachment…"));
}

TEST(AttachmentSheet, ListsTheFilesPicksOneAndSharesIt) {
  InstalledStore store;
  ScratchDir dir;
  testing::write_text(dir / "notes.txt", "some notes");
  testing::write_text(dir / "plan.md", "# plan");
  auto d = demo_with_files(dir.path());
  // The click opens the sheet straight away, while the listing arrives in later frames.
  ASSERT_TRUE(d.click_named("chat.attach"));
  d.frame();
  EXPECT_TRUE(d.app().transients().attachment_sheet);
  settle(d);
  // Pick regions are named by entry index, one for each of the two files.
  ASSERT_TRUE(d.where("chat.attach-pick:0"));
  ASSERT_TRUE(d.where("chat.attach-pick:1"));
  ASSERT_TRUE(d.click_named("chat.attach-pick:0"));
  EXPECT_EQ(d.app().attachments().status(), std::optional<std::string>("Preparing attachment…"));
  settle(d);
  EXPECT_EQ(d.app().attachments().status(), std::optional<std::string>("Attachment shared"));
  // The shared file shows as the model's newest message.
  const Message& last = d.app().model().messages.back();
  ASSERT_TRUE(last.attachment);
  EXPECT_EQ(last.attachment->name(), "notes.txt");
}

TEST(AttachmentSheet, AnEmptyDirectorySaysSoAndAPressOutsideCloses) {
  ScratchDir dir;
  auto d = demo_with_files(dir.path());
  ASSERT_TRUE(d.click_named("chat.attach"));
  settle(d);
  EXPECT_TRUE(d.app().transients().attachment_sheet);
  EXPECT_FALSE(d.where("chat.attach-pick:0"));
  // In the default 1280x800 frame this point lies outside the sheet, so the press closes it.
  ASSERT_TRUE(d.click({700, 120}));
  d.frame();
  EXPECT_FALSE(d.app().transients().attachment_sheet);
}

}  // namespace
}  // namespace chat
