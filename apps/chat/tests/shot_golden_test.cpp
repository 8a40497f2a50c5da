// Every screenshot scenario rendered the way `vesk-chat --shot` renders it and
// compared with its reviewed image in golden/. After a deliberate change,
// regenerate with
//   VESK_UPDATE_GOLDENS=1 build/apps/chat/chat_tests --gtest_filter='*ShotGolden*'
// and look at every changed image before committing it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/app_factory.hpp"
#include "app/shot_scenarios.hpp"
#include "vesk_ui/golden.hpp"

namespace {

namespace fs = std::filesystem;

#ifndef VESK_CHAT_GOLDEN_DIR
#error "VESK_CHAT_GOLDEN_DIR must name the folder of golden images"
#endif
const fs::path kGoldenDir = VESK_CHAT_GOLDEN_DIR;

struct ShotCase {
  std::string scenario;
  vesk_ui::Size size;
  double scale;
  std::string golden;
};

void PrintTo(const ShotCase& c, std::ostream* os) {
  *os << c.scenario << " at " << c.size.w << "x" << c.size.h << " scale " << c.scale;
}

std::vector<ShotCase> shot_cases() {
  std::vector<ShotCase> cases;
  for (const auto& name : chat::shot_scenario_names())
    cases.push_back({name, {1280, 800}, 1, name});
  // The layout modes at the widths that select them, and crisp text at scale 2.
  cases.push_back({"narrow", {700, 800}, 1, "narrow-700x800"});
  cases.push_back({"compact", {1000, 800}, 1, "compact-1000x800"});
  cases.push_back({"thread-narrow", {800, 600}, 2, "thread-narrow-800x600@2"});
  cases.push_back({"call", {800, 600}, 2, "call-800x600@2"});
  return cases;
}

// The attachment sheet names the attachment directory; the images hold the
// default one whatever the environment of the run says.
class PinnedAttachmentDir {
 public:
  PinnedAttachmentDir() {
    if (const char* old = std::getenv(kVar)) saved_ = old;
    ::setenv(kVar, "/var/workspace", 1);
  }
  ~PinnedAttachmentDir() {
    if (saved_)
      ::setenv(kVar, saved_->c_str(), 1);
    else
      ::unsetenv(kVar);
  }
  PinnedAttachmentDir(const PinnedAttachmentDir&) = delete;
  PinnedAttachmentDir& operator=(const PinnedAttachmentDir&) = delete;

 private:
  static constexpr const char* kVar = "VESK_CHAT_ATTACH_DIR";
  std::optional<std::string> saved_;
};

class ShotGolden : public testing::TestWithParam<ShotCase> {
  PinnedAttachmentDir dir_;
};

TEST_P(ShotGolden, MatchesItsReviewedImage) {
  const ShotCase& c = GetParam();
  auto frame = chat::render_shot_frame(c.scenario, c.size, c.scale);
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_FALSE(vesk_ui::looks_blank(frame->surface())) << c.scenario << " rendered blank";
  const std::string problem =
      vesk_ui::check_golden(frame->surface(), kGoldenDir / (c.golden + ".png"),
                            fs::temp_directory_path() / "vesk_chat_shot_failures");
  EXPECT_EQ(problem, "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ShotGolden, testing::ValuesIn(shot_cases()),
                         [](const testing::TestParamInfo<ShotCase>& info) {
                           std::string n = info.param.golden;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(ShotGoldenList, EveryScenarioIsDistinctFromTheSeededState) {
  PinnedAttachmentDir dir;
  // A set-up that silently did nothing would render the seeded state; the
  // scenarios that change what is drawn must differ from it.
  auto seeded = chat::render_shot_frame("", {1280, 800}, 1);
  ASSERT_TRUE(seeded.ok());
  for (const auto& name : chat::shot_scenario_names()) {
    if (name == "thread-narrow") continue;  // the seeded state already shows this thread
    auto shot = chat::render_shot_frame(name, {1280, 800}, 1);
    ASSERT_TRUE(shot.ok()) << name;
    EXPECT_FALSE(vesk_ui::within_golden_tolerance(
        vesk_ui::compare_images(shot->surface(), seeded->surface())))
        << name << " looks like the seeded state";
  }
}

}  // namespace
