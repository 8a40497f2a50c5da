/*
 * Tests AttachmentFlow, which lists an attachment directory for a picker and imports a chosen file
 * on worker threads, then turns a finished import into a SendMessage dispatched through its hooks.
 * Each listing and import takes a number from its own counter, and only a result carrying the
 * outstanding number is applied; late or mismatched results are dropped or reported in the status.
 * The tests drive it as a frame loop would: start a request, then alternate wait_for_result and
 * drain until the result has been applied. The fixture's hooks supply permission, the local user,
 * message ids and a fixed clock, and record every action dispatched.
 */
#include "doc/attachment_flow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "attachment_test_support.hpp"
#include "doc/demo_pictures.hpp"

namespace chat {
namespace {

using namespace std::chrono_literals;
using testing::InstalledStore;
using testing::ScratchDir;
using testing::write_bytes;
using testing::write_text;

// At this value a counter starts no request; one below it still yields a request with that number,
// after which the counter sits here.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A flow over a scratch attachment directory, recording what it sends.
class FlowTest : public ::testing::Test {
 protected:
  // The files cover each kind of share: "hello" is 5 bytes, the empty file must be refused by an
  // import, Clip.MOV is recognised as video despite its upper-case extension, and the PNG is a
  // real demo picture, so its 640x360 size can be read.
  FlowTest() {
    write_text(dir / "notes.txt", "hello");
    write_text(dir / "empty.txt", "");
    write_text(dir / "Clip.MOV", "moving");
    write_bytes(dir / "shot.png", *demo_picture_png("call-grid"));
  }

  // The hooks read fixture fields when called, so a test can change `permitted` after an import
  // has started and the flow sees the new value when the result comes back. Each message id takes
  // the next number, which makes next_id - 1 the id of the last message sent.
  AttachmentFlow::Hooks hooks() {
    AttachmentFlow::Hooks h;
    h.import_permitted = [this] { return permitted; };
    h.local_user = [] { return std::string("u_me"); };
    h.dispatch = [this](ChatAction a) { sent.push_back(std::move(a)); };
    h.new_message_id = [this] { return "m_" + std::to_string(next_id++); };
    h.now = [] { return std::int64_t{1782477600}; };
    return h;
  }

  // Runs frames until `done` holds, waiting on the result channel between
  // frames; fails the test rather than hang if the worker never reports.
  template <typename Pred>
  void run_frames_until(AttachmentFlow& flow, Pred done) {
    // At most 100 rounds of up to 10 s each; `done` is checked before every wait, so a flow that
    // has already settled is never waited on.
    for (int i = 0; i < 100 && !done(); ++i) {
      flow.wait_for_result(10s);
      flow.drain();
    }
    ASSERT_TRUE(done());
  }

  // A fresh directory per test; the flow is rooted here and must refuse any path outside it.
  ScratchDir dir;
  InstalledStore store;
  bool permitted = true;
  int next_id = 1;
  std::vector<ChatAction> sent;
};

TEST_F(FlowTest, OpeningThePickerListsTheDirectoryOnce) {
  AttachmentFlow flow(dir.path(), hooks());
  flow.open_picker();
  EXPECT_TRUE(flow.picker_open());
  // Request numbers start at zero, so the first listing is number 0.
  EXPECT_EQ(flow.status(), "Loading attachments…");
  EXPECT_EQ(flow.outstanding_listing(), 0u);
  // A second open while the listing is in flight reuses that request: the counter stays at 1.
  flow.open_picker();  // before the listing arrives
  EXPECT_EQ(flow.picker_counter(), 1u);
  EXPECT_EQ(flow.status(), "Loading attachments…");

  run_frames_until(flow, [&] { return !flow.outstanding_listing(); });
  EXPECT_EQ(flow.status(), std::nullopt);
  // Entries come in byte order of their names, so the upper-case "Clip.MOV" sorts before the
  // lower-case names and notes.txt is third.
  ASSERT_EQ(flow.entries().size(), 4u);
  EXPECT_EQ(flow.entries()[0].name, "Clip.MOV");
  EXPECT_TRUE(flow.entries()[0].video);
  EXPECT_EQ(flow.entries()[2].name, "notes.txt");
  EXPECT_EQ(flow.entries()[2].size, 5u);
}

TEST_F(FlowTest, AListingThatArrivesAfterThePickerClosedIsCancelled) {
  AttachmentFlow flow(dir.path(), hooks());
  flow.open_picker();
  run_frames_until(flow, [&] { return !flow.outstanding_listing(); });
  const auto first = flow.entries();
  write_text(dir / "later.txt", "x");

  // Closing while the second listing is in flight makes its result a cancellation, so the entries
  // stay those of the first listing, without later.txt.
  flow.open_picker();
  flow.close_picker();
  run_frames_until(flow, [&] { return !flow.outstanding_listing(); });
  EXPECT_EQ(flow.status(), "Attachment picker cancelled");
  EXPECT_EQ(flow.entries(), first);
}

TEST_F(FlowTest, ReopeningBeforeTheListingArrivesShowsItAfterAll) {
  AttachmentFlow flow(dir.path(), hooks());
  flow.open_picker();
  // Reopening before the result arrives lets the request still in flight serve the picker; no
  // second listing is started.
  flow.close_picker();
  flow.open_picker();
  EXPECT_TRUE(flow.picker_open());
  EXPECT_EQ(flow.picker_counter(), 1u);
  run_frames_until(flow, [&] { return !flow.outstanding_listing(); });
  EXPECT_EQ(flow.status(), std::nullopt);
  EXPECT_EQ(flow.entries().size(), 4u);
}

TEST_F(FlowTest, AFailedListingSaysWhy) {
  // A directory that does not exist fails the listing; the reason reaches the status and the
  // entries stay empty.
  AttachmentFlow flow(dir / "gone", hooks());
  flow.open_picker();
  run_frames_until(flow, [&] { return !flow.outstanding_listing(); });
  EXPECT_EQ(flow.status(), "Attachment picker failed: workspace is unavailable");
  EXPECT_TRUE(flow.entries().empty());
}

TEST_F(FlowTest, OnlyTheOutstandingListingIsAccepted) {
  AttachmentFlow flow(dir.path(), hooks());
  // With the listing counter at 7 the request is number 7; a result for 6 is ignored without
  // touching the status, and a hand-built result for 7 is applied as if the worker had sent it.
  flow.set_counters(7, 0);
  flow.open_picker();
  ASSERT_EQ(flow.outstanding_listing(), 7u);
  std::vector<PickerEntry> fake = {PickerEntry{dir / "fake", "fake", 1, false}};
  flow.handle_listing_result(ListingResult{6, fake});
  EXPECT_EQ(flow.outstanding_listing(), 7u);
  EXPECT_EQ(flow.status(), "Loading attachments…");
  EXPECT_TRUE(flow.entries().empty());
  flow.handle_listing_result(ListingResult{7, fake});
  EXPECT_EQ(flow.entries(), fake);
  // The real listing of request 7 arrives later and is dropped silently.
  ASSERT_TRUE(flow.wait_for_result(10s));
  flow.drain();
  EXPECT_EQ(flow.entries(), fake);
  EXPECT_EQ(flow.status(), std::nullopt);
}

TEST_F(FlowTest, ExhaustedCountersStartNothing) {
  AttachmentFlow flow(dir.path(), hooks());
  flow.set_counters(kMax, kMax);
  flow.open_picker();
  EXPECT_EQ(flow.status(), "Attachment picker unavailable: request counter exhausted");
  EXPECT_FALSE(flow.outstanding_listing());
  EXPECT_FALSE(flow.picker_open());
  EXPECT_FALSE(flow.start_import("c_1", dir / "notes.txt"));
  EXPECT_EQ(flow.status(), "Attachment import unavailable: request counter exhausted");
  EXPECT_FALSE(flow.pending_import());
  // One below the maximum is still a request.
  flow.set_counters(kMax - 1, kMax - 1);
  flow.open_picker();
  EXPECT_EQ(flow.outstanding_listing(), kMax - 1);
  EXPECT_TRUE(flow.start_import("c_1", dir / "notes.txt"));
  EXPECT_EQ(flow.import_counter(), kMax);
  run_frames_until(flow, [&] { return !flow.pending_import() && !flow.outstanding_listing(); });
}

struct ShareCase {
  const char* file;
  Attachment expected;  // blob filled in from the file's bytes
};

// Sets the blob on whichever alternative the attachment holds; the expected cases leave it empty
// because it comes from the file's bytes.
Attachment with_blob(Attachment a, const std::string& blob) {
  std::visit([&](auto& v) { v.blob = blob; }, a.value);
  return a;
}

TEST_F(FlowTest, AFinishedImportSendsTheAttachmentMessage) {
  // Video expects zero width and height, so no dimensions are read for it; file and video sizes
  // are the byte counts of "hello" and "moving".
  const ShareCase cases[] = {
      {"shot.png", Attachment::Image{"shot.png", "", 640, 360}},
      {"notes.txt", Attachment::File{"notes.txt", "", 5}},
      {"Clip.MOV", Attachment::Video{"Clip.MOV", "", 0, 0, 6}},
  };
  AttachmentFlow flow(dir.path(), hooks());
  // Import numbers run 0, 1, 2 across the cases, because the flow and its counter are kept between
  // them.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    sent.clear();
    ASSERT_TRUE(flow.start_import("c_general", dir / c.file));
    EXPECT_EQ(flow.status(), "Preparing attachment…");
    ASSERT_TRUE(flow.pending_import());
    EXPECT_EQ(flow.pending_import()->id, id++);
    EXPECT_EQ(flow.pending_import()->author, "u_me");
    run_frames_until(flow, [&] { return !flow.pending_import(); });
    EXPECT_EQ(flow.status(), "Attachment shared");
    ASSERT_EQ(sent.size(), 1u);
    ChatAction::SendMessage expected;
    expected.channel = "c_general";
    // new_message_id is called once per share, so the id just used is next_id - 1.
    expected.id = "m_" + std::to_string(next_id - 1);
    expected.author = "u_me";
    expected.ts = 1782477600;
    expected.attachment =
        with_blob(c.expected, strata::blob_ref_of(testing::read_bytes(dir / c.file)));
    EXPECT_EQ(sent[0], ChatAction(expected));
  }
}

TEST_F(FlowTest, ASecondImportWaitsForTheFirst) {
  AttachmentFlow flow(dir.path(), hooks());
  ASSERT_TRUE(flow.start_import("c_1", dir / "notes.txt"));
  // A listing result for 0 while no listing is outstanding must leave the pending import alone.
  flow.handle_listing_result(ListingResult{0, std::vector<PickerEntry>{}});  // unrelated noise
  // A start while an import is pending is refused before a number is taken: the counter stays at 1
  // and the status is unchanged.
  EXPECT_FALSE(flow.start_import("c_1", dir / "shot.png"));
  EXPECT_EQ(flow.status(), "Preparing attachment…");
  EXPECT_EQ(flow.import_counter(), 1u);
  run_frames_until(flow, [&] { return !flow.pending_import(); });
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(flow.start_import("c_1", dir / "shot.png"));
  run_frames_until(flow, [&] { return !flow.pending_import(); });
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(FlowTest, PermissionIsAskedAtTheStartAndAgainAtTheEnd) {
  AttachmentFlow flow(dir.path(), hooks());
  permitted = false;
  // A refusal at the start sets no status and uses no request number.
  EXPECT_FALSE(flow.start_import("c_1", dir / "notes.txt"));
  EXPECT_EQ(flow.status(), std::nullopt);
  EXPECT_EQ(flow.import_counter(), 0u);

  permitted = true;
  ASSERT_TRUE(flow.start_import("c_1", dir / "notes.txt"));
  // Permission is checked again when the result is applied, so revoking it while the worker runs
  // cancels the share and nothing is sent.
  permitted = false;
  run_frames_until(flow, [&] { return !flow.pending_import(); });
  EXPECT_EQ(flow.status(), "Attachment import cancelled: permission changed");
  EXPECT_TRUE(sent.empty());
}

TEST_F(FlowTest, FailuresEndInAStatusAndSendNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"empty.txt", "Attachment import failed: file is empty"},
      {"missing.txt", "Attachment import failed: file is unavailable"},
      {"/etc/hostname", "Attachment import failed: file is outside the attachment directory"},
  };
  AttachmentFlow flow(dir.path(), hooks());
  for (const auto& [file, status] : cases) {
    // Absolute paths are passed as they are and the others are joined to the directory; every case
    // still starts a request, and the failure shows only in the result.
    ASSERT_TRUE(flow.start_import("c_1", file.front() == '/' ? file : (dir / file).string()));
    run_frames_until(flow, [&] { return !flow.pending_import(); });
    EXPECT_EQ(flow.status(), status);
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(FlowTest, StaleImportResultsAreDiscarded) {
  AttachmentFlow flow(dir.path(), hooks());
  // With no import pending, any import result counts as stale.
  flow.handle_import_result(ImportResult{0, ImportedFile{}});  // nothing pending
  EXPECT_EQ(flow.status(), "Attachment import discarded: stale result");

  // The import counter starts at 5, so a hand-made result for 4 is stale: it changes the status
  // but keeps the pending import, whose real result later shares notes.txt.
  flow.set_counters(0, 5);
  ASSERT_TRUE(flow.start_import("c_1", dir / "notes.txt"));
  flow.handle_import_result(ImportResult{4, ImportedFile{"f", "old.txt", 1, 0, 0, false}});
  EXPECT_EQ(flow.status(), "Attachment import discarded: stale result");
  ASSERT_TRUE(flow.pending_import());
  EXPECT_EQ(flow.pending_import()->id, 5u);
  run_frames_until(flow, [&] { return !flow.pending_import(); });
  EXPECT_EQ(flow.status(), "Attachment shared");
  ASSERT_EQ(sent.size(), 1u);
  const auto* send = sent[0].get_if<ChatAction::SendMessage>();
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->attachment->name(), "notes.txt");
}

// shown_import is what the sheet names: the file being imported, nothing once it is shared, and a
// failed file until close_picker clears it.
TEST_F(FlowTest, TheSheetShowsTheFileBeingImportedAndTheOneThatFailed) {
  AttachmentFlow flow(dir.path(), hooks());
  EXPECT_EQ(flow.shown_import(), nullptr);
  ASSERT_TRUE(flow.start_import("c_1", dir / "notes.txt"));
  ASSERT_NE(flow.shown_import(), nullptr);
  EXPECT_EQ(*flow.shown_import(), (ImportSubject{"notes.txt", ""}));
  run_frames_until(flow, [&] { return !flow.pending_import(); });
  EXPECT_EQ(flow.shown_import(), nullptr) << "a shared file is in the conversation now";

  // A failure keeps naming its file until the sheet closes.
  ASSERT_TRUE(flow.start_import("c_1", dir / "missing.png"));
  run_frames_until(flow, [&] { return !flow.pending_import(); });
  ASSERT_NE(flow.shown_import(), nullptr);
  EXPECT_EQ(flow.shown_import()->name, "missing.png");
  flow.close_picker();
  EXPECT_EQ(flow.shown_import(), nullptr);
}

TEST_F(FlowTest, RequestsWithoutWorkersTakeTheirResultsFromTheCaller) {
  AttachmentFlow flow(dir.path(), hooks());
  // begin_import and begin_listing only open requests and return their numbers; no worker runs, so
  // every result has to be handed in through handle_import_result or handle_listing_result.
  const auto import = flow.begin_import("c_1", {"design-handoff.png", "vesk-demo://shared-shot"});
  ASSERT_TRUE(import);
  EXPECT_EQ(flow.status(), "Preparing attachment…");
  EXPECT_FALSE(flow.begin_import("c_1", {"other.png", ""})) << "one import at a time";
  const auto listing = flow.begin_listing();
  ASSERT_TRUE(listing);
  EXPECT_TRUE(flow.picker_open());
  EXPECT_EQ(flow.status(), "Loading attachments…");
  EXPECT_FALSE(flow.begin_listing()) << "the listing on its way serves a second request";

  // Nothing else reports: the requests stay in flight however long one waits.
  EXPECT_FALSE(flow.wait_for_result(20ms));
  flow.drain();
  EXPECT_EQ(flow.outstanding_listing(), listing);
  ASSERT_TRUE(flow.pending_import());
  EXPECT_EQ(flow.pending_import()->subject.blob, "vesk-demo://shared-shot");

  // A failure handed in under the returned number is applied like a worker's: the status gives the
  // reason, the sheet keeps naming the file, and nothing is sent.
  flow.handle_import_result(ImportResult{*import, base::make_error("file is unavailable")});
  EXPECT_EQ(flow.status(), "Attachment import failed: file is unavailable");
  ASSERT_NE(flow.shown_import(), nullptr);
  EXPECT_EQ(flow.shown_import()->name, "design-handoff.png");
  flow.handle_listing_result(ListingResult{*listing, std::vector<PickerEntry>{}});
  EXPECT_EQ(flow.outstanding_listing(), std::nullopt);
  EXPECT_TRUE(sent.empty());
}

// Destroys the flow while both workers may still be running; nothing may be dispatched, since no
// result was ever drained.
TEST_F(FlowTest, DestroyingTheFlowWaitsForItsWorkers) {
  auto flow = std::make_unique<AttachmentFlow>(dir.path(), hooks());
  flow->open_picker();
  ASSERT_TRUE(flow->start_import("c_1", dir / "shot.png"));
  // Joins both threads while they may still run; under the sanitizers this
  // catches a worker outliving the channel it reports to.
  flow.reset();
  EXPECT_TRUE(sent.empty());
}

// A true video flag always gives Video, keeping the byte count and dropping the dimensions;
// otherwise a width and height that are both nonzero and at most 16384 give Image, and any other
// size falls back to File.
TEST(AttachmentOf, ChoosesTheVariantFromTheResult) {
  EXPECT_EQ(attachment_of({"b", "v.mp4", 9, 640, 360, true}),
            Attachment(Attachment::Video{"v.mp4", "b", 0, 0, 9}));
  EXPECT_EQ(attachment_of({"b", "i.png", 9, 640, 360, false}),
            Attachment(Attachment::Image{"i.png", "b", 640, 360}));
  EXPECT_EQ(attachment_of({"b", "odd.png", 9, 640, 0, false}),
            Attachment(Attachment::File{"odd.png", "b", 9}));
  // The largest side any replica accepts, and one past it.
  EXPECT_EQ(attachment_of({"b", "tall.png", 9, 1, 16384, false}),
            Attachment(Attachment::Image{"tall.png", "b", 1, 16384}));
  EXPECT_EQ(attachment_of({"b", "wide.png", 9, 16385, 2, false}),
            Attachment(Attachment::File{"wide.png", "b", 9}));
}

}  // namespace
}  // namespace chat
