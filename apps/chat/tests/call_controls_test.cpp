// Who a call shows and what its texts and buttons say: tiles, the featured
// sharer, the header and card texts, the overlay's control bar and the
// card's buttons.

#include <gtest/gtest.h>

#include "render_call/call_tiles.hpp"
#include "render_call/control_bar.hpp"

namespace chat::render_call {
namespace {

namespace cc = chat_control;
using vesk_ui::Rect;

// Only the id and name vary between fixture people; the other Person fields are fixed, so lookups
// by id are the only thing that tells them apart.
Person person(std::string id, std::string name) {
  return Person{std::move(id), std::move(name), "", 1, PersonStatus::Online, false};
}

// Sets only user, talking and muted; sharing, audio_only and the rest keep VoiceParticipant's
// defaults until a test sets them.
VoiceParticipant participant(std::string user, bool talking = false, bool muted = false) {
  VoiceParticipant p;
  p.user = std::move(user);
  p.talking = talking;
  p.muted = muted;
  return p;
}

// A call in #lounge: the local user and `remote` others named "P1", "P2", ...
struct CallFixture {
  // view.people holds the address of this vector, so the view is only meaningful while its fixture
  // lives.
  std::vector<Person> people;
  CallView view;
  // When the local user is listed, participants[0] is "u_me" and remote i sits at index i. With
  // local_listed false, remote i sits at index i - 1.
  explicit CallFixture(std::size_t remote, bool local_listed = true) {
    view.channel_id = "c_lounge";
    view.channel_name = "Lounge";
    view.me = person("u_me", "Me Myself");
    if (local_listed) view.participants.push_back(participant("u_me", true));
    for (std::size_t i = 1; i <= remote; ++i) {
      const std::string id = "u_p" + std::to_string(i);
      people.push_back(person(id, "P" + std::to_string(i)));
      view.participants.push_back(participant(id));
    }
    view.people = &people;
  }
};

// The expected CallTile literals read as id, then talking, muted, audio-only, then one more flag.
// The local tile takes talking from !view.muted, not from its own participant entry.
TEST(CallTiles, LocalFirstThenParticipantsInOrder) {
  CallFixture f(2);
  f.view.muted = true;
  f.view.participants[1].talking = true;  // u_p1 talks
  f.view.participants[2].talking = true;  // u_p2 "talks" while muted: not shown talking
  f.view.participants[2].muted = true;
  f.view.participants[2].audio_only = true;
  const auto tiles = call_tiles(f.view);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0], (CallTile{"u_me", false, true, false, false})) << "local: talking = !muted";
  EXPECT_EQ(tiles[1], (CallTile{"u_p1", true, false, false, false}));
  // A muted participant flagged as talking comes out not talking, while its muted and audio-only
  // flags pass through.
  EXPECT_EQ(tiles[2], (CallTile{"u_p2", false, true, true, false}));
  // The local user counts once whether or not the document lists them yet.
  EXPECT_EQ(call_tiles(CallFixture(2, false).view).size(), 3u);
}

// remote_sharing indexes participants directly, since index 0 is the local user. sharer is the
// expected tile index. With P1 and P2 both sharing, tile 1 wins as the earlier one. Local sharing
// gives tile 0 even while P2 shares.
TEST(CallTiles, FeaturedSharerAndSubtitles) {
  struct Case {
    bool local_sharing;
    std::vector<std::size_t> remote_sharing;  // participant indices, 1-based remotes
    std::optional<std::size_t> sharer;
    std::string subtitle;
  };
  const Case cases[] = {
      {false, {}, std::nullopt, "3 in the call"},
      {false, {2}, 2, "3 in the call · P2 is sharing a screen"},
      {false, {1, 2}, 1, "3 in the call · P1 is sharing a screen"},
      {true, {2}, 0, "3 in the call · You are sharing a screen"},
  };
  for (const Case& c : cases) {
    CallFixture f(2);
    f.view.sharing = c.local_sharing;
    for (std::size_t i : c.remote_sharing) f.view.participants[i].sharing = true;
    const auto tiles = call_tiles(f.view);
    EXPECT_EQ(featured_sharer(tiles), c.sharer) << c.subtitle;
    EXPECT_EQ(overlay_subtitle(f.view, tiles), c.subtitle);
  }
  // A sharer nobody knows is named by the raw id; an unknown channel is "Call".
  CallFixture f(1);
  // "u_ghost" is in participants but not in people, so the call counts 3: me, P1 and the ghost.
  f.view.participants.push_back(participant("u_ghost"));
  f.view.participants.back().sharing = true;
  f.view.channel_name.reset();
  EXPECT_EQ(overlay_subtitle(f.view, call_tiles(f.view)),
            "3 in the call · u_ghost is sharing a screen");
  EXPECT_EQ(call_title(f.view), "Call");
  // The same unknown id appears as the raw id in the subtitle but as an empty tile name. The local
  // tile takes the label passed in, here "You".
  EXPECT_EQ(tile_name(f.view, call_tiles(f.view)[2], "You"), "") << "unknown: empty label";
  EXPECT_EQ(tile_name(f.view, call_tiles(f.view)[0], "You"), "You");
  EXPECT_EQ(tile_name(f.view, call_tiles(f.view)[1], "You"), "P1");
}

// n is the tile count, which includes the local user. From the table, up to 3 uses "peer-to-peer"
// and 4 or more uses "host relay". The arrow is ▾ only when the list is actually shown.
TEST(CallTiles, CardSubtitle) {
  struct Case {
    std::size_t remote;
    bool open;
    std::string text;
  };
  const Case cases[] = {
      {0, false, "▸ 1 in call · peer-to-peer"},
      {1, true, "▾ 2 in call · peer-to-peer"},
      {2, false, "▸ 3 in call · peer-to-peer"},  // 3 in the channel
      {3, false, "▸ 4 in call · host relay"},    // 4 in the channel
      {11, true, "▾ 12 in call · host relay"},
      {12, true, "▸ 13 in call · host relay"},  // 13 or more: the list stays closed
      {16, true, "▸ 17 in call · host relay"},
  };
  for (const Case& c : cases) {
    CallFixture f(c.remote);
    f.view.participants_open = c.open;
    // The same n feeds both calls, so the arrow and the list's visibility are checked against one
    // count.
    const auto n = call_tiles(f.view).size();
    EXPECT_EQ(card_subtitle(f.view, n), c.text);
    EXPECT_EQ(participant_list_shown(f.view, n), c.open && n < 13) << c.text;
  }
}

// The fourth button is keyed "chat-call-collapse" but carries the CallExpand control. Leave is the
// only one flagged danger here.
TEST(CallControlBar, ButtonsFollowTheSwitchesAndThePermission) {
  CallFixture f(1);
  auto keys = [](const std::vector<BarButton>& bs) {
    std::vector<std::string_view> out;
    for (const auto& b : bs) out.push_back(b.catalog_key);
    return out;
  };
  auto plain = overlay_bar_buttons(f.view);
  EXPECT_EQ(keys(plain), (std::vector<std::string_view>{"chat-call-mute", "chat-call-deafen",
                                                        "chat-call-audio-only",
                                                        "chat-call-collapse", "chat-call-leave"}));
  EXPECT_EQ(plain[3].control, ChatControl{cc::CallExpand{}});
  EXPECT_EQ(plain[4].control, ChatControl{cc::CallLeave{}});
  EXPECT_TRUE(plain[4].danger);
  for (const auto& b : plain) EXPECT_FALSE(b.active);

  // Setting all three switches flips the first two keys to their "un" forms. It marks buttons 0 to
  // 2 active, and without capture permission they are disabled while still active.
  f.view.muted = f.view.deafened = f.view.audio_only = true;
  f.view.capture_allowed = false;
  const auto set = overlay_bar_buttons(f.view);
  EXPECT_EQ(keys(set)[0], "chat-call-unmute");
  EXPECT_EQ(keys(set)[1], "chat-call-undeafen");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(set[i].active) << i;
    EXPECT_FALSE(set[i].enabled) << i << ": needs the capture permission";
  }
  EXPECT_TRUE(set[3].enabled);
  EXPECT_TRUE(set[4].enabled) << "leaving never needs a permission";
}

// The five widths total 475, so the single row at 600 is 515 including four gaps, within the 540
// limit. At 400 (limit 360), 90+95+110 fits, but adding 100 would not, so the rows are {3, 2}. At
// 240 (limit 208), 90+95 fits, 110 stands alone, then 100+80 fits, giving {2, 1, 2}.
TEST(CallControlBar, FlowsIntoCentredRowsFromTheBottomUp) {
  const std::vector<double> widths{90, 95, 110, 100, 80};
  struct Case {
    double overlay_width;
    std::vector<std::size_t> row_sizes;
  };
  const Case cases[] = {
      {1280, {5}},             // max row 1200
      {600, {5}},              // 540: 515 fits
      {400, {3, 2}},           // 360
      {240, {2, 1, 2}},        // 208
      {120, {1, 1, 1, 1, 1}},  // 120 is the floor: each alone
  };
  for (const Case& c : cases) {
    const Rect overlay = Rect::from_xywh(100, 0, c.overlay_width, 700);
    const BarLayout bar = flow_control_bar(widths, overlay);
    ASSERT_EQ(bar.buttons.size(), widths.size());
    const std::string what = std::to_string(static_cast<int>(c.overlay_width));
    std::size_t i = 0;
    const double rows = static_cast<double>(c.row_sizes.size());
    // Rows stack downward from bar.top with kBarGap between them. bar.top is placed so the last
    // row ends 18 above the overlay's bottom, whatever the row count.
    EXPECT_DOUBLE_EQ(bar.top, 700 - 18 - rows * kBarButtonHeight - (rows - 1) * kBarGap) << what;
    double y = bar.top;
    for (const std::size_t k : c.row_sizes) {
      const Rect& first = bar.buttons[i];
      const Rect& last = bar.buttons[i + k - 1];
      // Centring is checked as equal margins from the overlay's left and right edges. This holds
      // with the overlay offset to x = 100.
      EXPECT_NEAR(first.x0 - overlay.x0, overlay.x1 - last.x1, 1e-9) << what << ": row centred";
      for (std::size_t j = i; j < i + k; ++j) {
        EXPECT_DOUBLE_EQ(bar.buttons[j].y0, y) << what << " button " << j;
        EXPECT_DOUBLE_EQ(bar.buttons[j].width(), widths[j]) << "measured widths are kept";
        if (j > i) {
          EXPECT_DOUBLE_EQ(bar.buttons[j].x0 - bar.buttons[j - 1].x1, kBarGap);
        }
      }
      i += k;
      y += kBarButtonHeight + kBarGap;
    }
    EXPECT_EQ(i, widths.size()) << what;
    EXPECT_DOUBLE_EQ(bar.buttons.back().y1, 700 - 18) << what << ": last row 18 above the bottom";
  }
  // A button wider than any row still gets a row, at its own width.
  const BarLayout wide = flow_control_bar({300, 50}, Rect::from_xywh(0, 0, 150, 400));
  EXPECT_DOUBLE_EQ(wide.buttons[0].width(), 300);
  EXPECT_GT(wide.buttons[1].y0, wide.buttons[0].y0);
}

// For a 300-wide card, each button is (300 - 24 - 8*3) / 4 = 63 wide, with 12 of padding per side
// and three gaps of 8. The first starts at 50 + 12 = 62, 34 above the card's bottom of 350, and 28
// high.
TEST(CallCardButtons, ExpandNeedsThreeHundredAndNarrowButtonsShowIcons) {
  CallFixture f(1);
  auto controls = [](const std::vector<CardButton>& bs) {
    std::vector<std::string_view> out;
    for (const auto& b : bs) out.push_back(b.label);
    return out;
  };
  const Rect card300 = Rect::from_xywh(50, 100, 300, 250);
  const auto four = card_buttons(f.view, card300);
  EXPECT_EQ(controls(four), (std::vector<std::string_view>{"Mute", "Deafen", "Expand", "Leave"}));
  EXPECT_DOUBLE_EQ(four[0].rect.width(), (300 - 24 - 8 * 3) / 4.0);
  EXPECT_DOUBLE_EQ(four[0].rect.x0, 62);
  EXPECT_DOUBLE_EQ(four[0].rect.y0, 350 - 34);
  EXPECT_DOUBLE_EQ(four[0].rect.height(), 28);
  EXPECT_DOUBLE_EQ(four[3].rect.x1, 350 - 12);
  for (const auto& b : four) EXPECT_TRUE(b.show_text);

  // One pixel under 300, the Expand button is dropped and three buttons remain.
  const auto three = card_buttons(f.view, Rect::from_xywh(0, 0, 299, 250));
  EXPECT_EQ(controls(three), (std::vector<std::string_view>{"Mute", "Deafen", "Leave"}));

  f.view.muted = f.view.deafened = true;
  // At 190, three buttons get (190 - 24 - 16) / 3 = 50 each. That is under 58, so they show icons
  // instead of text.
  const auto narrow = card_buttons(f.view, Rect::from_xywh(0, 0, 190, 250));
  EXPECT_EQ(controls(narrow), (std::vector<std::string_view>{"Unmute", "Undeafen", "Leave"}));
  EXPECT_LT(narrow[0].rect.width(), 58);
  EXPECT_FALSE(narrow[0].show_text);
  EXPECT_EQ(narrow[0].icon, "🔇");
  EXPECT_EQ(narrow[1].icon, "🔕");
  EXPECT_EQ(narrow[2].icon, "✕");
  // However narrow, a button stays 24 wide.
  EXPECT_DOUBLE_EQ(card_buttons(f.view, Rect::from_xywh(0, 0, 40, 250))[0].rect.width(), 24);
}

}  // namespace
}  // namespace chat::render_call
