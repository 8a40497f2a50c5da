// What the screenshot scenarios set up, read from the application's state
// after the frames a screenshot runs: the pictures themselves are compared
// by the golden test.

#include "app/shot_scenarios.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_test_support.hpp"
#include "doc/projection.hpp"
#include "render_call/card_geometry.hpp"

namespace chat {
namespace {

using testing::AppDriver;
using vesk_ui::Rect;

// Wraps the app that make_shot_app builds for the scenario in an AppDriver.
AppDriver shot(std::string_view scenario) {
  return AppDriver(make_shot_app(scenario));
}

// True when the user is among the voice participants the document lists for c_huddle.
bool listed_in_huddle(AppDriver& d, std::string_view user) {
  const auto people = doc::list_voice_participants(d.doc(), "c_huddle");
  return std::any_of(people.begin(), people.end(),
                     [&](const VoiceParticipant& p) { return p.user == user; });
}

TEST(ShotScenarios, TheComposerTextIsTheChannelsDraftAndStays) {
  const std::string text =
      "Shipping the composer on the shared TextInput — real caret, selection, and Ctrl+C/V "
      "now.\nEnter sends, Shift+Enter for a new line.\nPlease check teh adress";
  auto d = shot("composer");
  d.frame();  // later refreshes read the draft again
  const auto& input = d.app().composers().main;
  EXPECT_EQ(input.text(), text);
  // The cursor is at the end, counted in bytes: the em dash makes size() larger than the character
  // count.
  EXPECT_EQ(input.cursor(), text.size());
  // The same text is also stored in the document as c_crit's draft.
  EXPECT_EQ(doc::read_draft(d.doc(), "c_crit"), text);
}

TEST(ShotScenarios, CallsAreJoinedInTheDocumentWithoutMedia) {
  struct Case {
    const char* name;
    bool expanded;
    bool sharing;
  };
  // All four scenarios join c_huddle. They differ only in whether the call view is expanded and
  // whether a share is shown.
  for (const Case c : {Case{"call", true, false}, Case{"share", true, true},
                       Case{"collaboration", false, false}, Case{"floating-call", false, false}}) {
    SCOPED_TRACE(c.name);
    auto d = shot(c.name);
    const auto& state = d.app().call_state();
    EXPECT_TRUE(state.in_call);
    EXPECT_EQ(state.channel, "c_huddle");
    EXPECT_TRUE(listed_in_huddle(d, "u_me")) << "the join reaches the document";
    EXPECT_EQ(state.expanded, c.expanded);
    EXPECT_EQ(state.sharing, c.sharing);
    auto& media = d.app().call().media();
    // Camera, screen, microphone and ticket all stay idle, so the call exists only in state and in
    // the document.
    EXPECT_FALSE(media.camera_running());
    EXPECT_FALSE(media.screen_running());
    EXPECT_FALSE(media.audio().microphone().is_open());
    EXPECT_EQ(media.ticket(), std::nullopt);
  }
}

TEST(ShotScenarios, AttachmentScenariosHoldAnImportInFlight) {
  struct Case {
    const char* name;
    const char* status;
    bool importing;
    bool listing;
  };
  // Each scenario shows its own status. attach-error has no pending import but still shows the
  // same subject.
  for (const Case c :
       {Case{"attach", "Preparing attachment…", true, false},
        Case{"attach-loading", "Loading attachments…", true, true},
        Case{"attach-error", "Attachment import failed: file is unavailable", false, false}}) {
    SCOPED_TRACE(c.name);
    auto d = shot(c.name);
    d.frame();  // nothing reports however many frames pass
    auto& flow = d.app().attachments();
    EXPECT_TRUE(d.app().transients().attachment_sheet);
    EXPECT_EQ(flow.status(), c.status);
    EXPECT_EQ(flow.pending_import().has_value(), c.importing);
    EXPECT_EQ(flow.outstanding_listing().has_value(), c.listing);
    ASSERT_NE(flow.shown_import(), nullptr);
    EXPECT_EQ(*flow.shown_import(),
              (ImportSubject{"design-handoff.png", "vesk-demo://shared-shot"}));
    // No message in c_crit carries the attachment's name.
    const auto messages = doc::list_messages(d.doc(), "c_crit");
    EXPECT_FALSE(std::any_of(messages.begin(), messages.end(), [](const Message& m) {
      return m.attachment.has_value() && m.attachment->name() == "design-handoff.png";
    })) << "nothing was shared";
  }
}

TEST(ShotScenarios, FloatingCallMomentsMoveTheCardThroughItsHandOff) {
  // Applies the part of a scenario that needs layout, at the shot's instant.
  auto after_layout = [](AppDriver& d, std::string_view name) {
    apply_scenario_after_layout(d.app(), name, d.shot().instant());
  };
  // The reference card rect comes from the plain floating-call scenario before any after-layout
  // step.
  const Rect attached = shot("floating-call").app().floating_call().card_rect();
  ASSERT_FALSE(attached.is_empty());

  {
    auto d = shot("floating-call-attached");
    after_layout(d, "floating-call-attached");
    EXPECT_FALSE(d.app().floating_call().detached());
    EXPECT_EQ(d.app().floating_call().card_rect(), attached);
  }
  for (const char* name : {"floating-call", "floating-call-hover"}) {
    SCOPED_TRACE(name);
    auto d = shot(name);
    after_layout(d, name);
    const auto& call = d.app().floating_call();
    EXPECT_TRUE(call.detached());
    // The detached card keeps the attached card's size and sits at desktop position 760,300.
    EXPECT_EQ(call.card_desktop_rect(),
              Rect::from_xywh(760, 300, attached.width(), attached.height()));
    // Only the hover scenario leaves the pointer over the leave control.
    EXPECT_EQ(d.app().pointer().hovered == ChatControl{chat_control::CallLeave{}},
              std::string_view(name) == "floating-call-hover");
  }
  {
    auto d = shot("floating-call-returning");
    after_layout(d, "floating-call-returning");
    const auto& call = d.app().floating_call();
    EXPECT_TRUE(call.dragging());
    // Held 18 above the self-view's top edge, at its middle.
    const Rect inner = render_call::placement_from_card(call.card_rect());
    EXPECT_DOUBLE_EQ(inner.center().x, 720);
    // A top edge at 228 minus 18 gives 210.
    EXPECT_DOUBLE_EQ(inner.y0 - 18, 210);
  }
  {
    auto d = shot("floating-call-returned");
    after_layout(d, "floating-call-returned");
    auto& call = d.app().floating_call();
    EXPECT_FALSE(call.detached());
    EXPECT_FALSE(call.dragging());
    EXPECT_TRUE(call.placement().awaiting_adoption());
    // Drawing once ends the wait for adoption, and the card returns to the attached rect.
    d.shot().draw(d.app());
    EXPECT_FALSE(call.placement().awaiting_adoption()) << "drawn in the window again";
    EXPECT_EQ(call.card_rect(), attached);
  }
}

TEST(ShotScenarios, CollapseNamesReadTheirMilliseconds) {
  // The suffix is accepted only as digits with at most one leading '+' and a value up to 65535.
  // Empty, sign-only, negative, trailing-character and double-plus suffixes give nullopt, and so
  // does the bare name.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"floating-call-collapse-0", 0},
      {"floating-call-collapse-250", 250},
      {"floating-call-collapse-+250", 250},
      {"floating-call-collapse-65535", 65535},
      {"floating-call-collapse-65536", std::nullopt},
      {"floating-call-collapse-", std::nullopt},
      {"floating-call-collapse-+", std::nullopt},
      {"floating-call-collapse--5", std::nullopt},
      {"floating-call-collapse-1x", std::nullopt},
      {"floating-call-collapse-++1", std::nullopt},
      {"floating-call", std::nullopt},
  };
  for (const auto& [name, ms] : cases) EXPECT_EQ(collapse_milliseconds(name), ms) << name;

  // Half-way: the overlay half collapsed into the card.
  auto d = shot("floating-call-collapse-500");
  apply_scenario_after_layout(d.app(), "floating-call-collapse-500", d.shot().instant());
  // Progress is read at the same instant the scenario was applied.
  EXPECT_DOUBLE_EQ(d.app().floating_call().expand_progress(d.shot().instant()), 0.5);
}

TEST(ShotScenarios, NamesAreComparedByteForByte) {
  // These differ from real names only by case or trailing characters. Each falls back to the
  // seeded state: no call, no sheet, and the same thread and right-panel choice as "".
  for (const char* name : {"Call", "ATTACH", "attach-", "narrow "}) {
    SCOPED_TRACE(name);
    auto d = shot(name);
    auto seeded = shot("");
    EXPECT_FALSE(d.app().call_state().in_call);
    EXPECT_FALSE(d.app().transients().attachment_sheet);
    EXPECT_EQ(d.app().navigation().open_thread, seeded.app().navigation().open_thread);
    EXPECT_EQ(d.app().panels().right.override_choice, seeded.app().panels().right.override_choice);
  }
}

}  // namespace
}  // namespace chat
