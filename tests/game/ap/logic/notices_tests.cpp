// Tests of the notices (one at a time, only in free play, their hold and the gap between two, the safe encoding
// of server texts) and of the tracker values sent to the server's data storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/notices.h"
#include "game/field/core/field_context.h"
#include "game/field/text/notice.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;
using kv::test::FieldHarness;
using kv::test::FieldHarnessOptions;
using kv::test::SeedBuilder;
namespace fld = kv::game::field;

FieldHarnessOptions with_subsystems() {
  FieldHarnessOptions options;
  options.subsystems = true;
  return options;
}

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    ap.apply(SeedBuilder());
    fld::field_context().frames_this_tick = 1;
    notice = fld::field_notice();
    ASSERT_NE(notice, nullptr);
  }
  // Runs the hook `n` times.
  void frames(int n, bool free_play) {
    for (int i = 0; i < n; ++i) show_notices(free_play);
  }
  FieldHarness h{with_subsystems()};
  ApFixture ap;
  fld::Notice* notice = nullptr;
};

TEST_F(Notices, OneAtATimeOnlyInFreePlayHeldThenAGap) {
  ApState& s = ap.state();
  s.notices = {"Got Rope", "Received 50 Dren"};
  frames(5, false);
  EXPECT_EQ(notice->state, fld::kNoticeIdle) << "no notice outside free play; the queue waits";
  EXPECT_EQ(s.notices.size(), 2u);

  frames(1, true);
  EXPECT_EQ(s.notice_text, notice_bytes("Got Rope"));
  EXPECT_EQ(notice->state, fld::kNoticeDelay);
  EXPECT_EQ(notice->window, 7);
  EXPECT_EQ(s.notices.size(), 1u);

  // The task holds the text: it is dismissed once it has shown more than 180 frames.
  notice->state = fld::kNoticeShown;
  frames(179, true);
  EXPECT_EQ(notice->dismiss_requested, 0);
  frames(2, true);
  EXPECT_EQ(notice->dismiss_requested, 1);

  // The notice ended: the next one shows 31 frames later at the earliest.
  notice->state = fld::kNoticeIdle;
  frames(30, true);
  EXPECT_FALSE(s.notice_text.empty());
  EXPECT_EQ(s.notices.size(), 1u);
  frames(1, true);
  EXPECT_TRUE(s.notice_text.empty());
  frames(1, true);
  EXPECT_EQ(s.notice_text, notice_bytes("Received 50 Dren"));
  EXPECT_TRUE(s.notices.empty());
}

TEST_F(Notices, FreePlayEndingDismissesTheShownNoticeAtOnce) {
  ap.state().notices = {"Got Rope"};
  frames(1, true);
  ASSERT_EQ(notice->state, fld::kNoticeDelay);
  frames(1, false);
  EXPECT_EQ(notice->state, fld::kNoticeIdle) << "a notice still waiting to open is ended";
}

TEST_F(Notices, AnotherTextInTheWindowStillLeavesTheGap) {
  ApState& s = ap.state();
  s.notices = {"Got Rope", "Got Ash"};
  frames(1, true);
  const std::vector<std::uint8_t> other = notice_bytes("A chest opens somewhere far away");
  notice->show(other, 0, 3, 0);
  frames(31, true);
  EXPECT_EQ(s.notices.size(), 1u);
  notice->state = fld::kNoticeIdle;
  frames(2, true);
  EXPECT_EQ(s.notice_text, notice_bytes("Got Ash"));
}

// Only our own bytes count as our notice: the game's notice of the same width, in the same window and on the same
// side, is left alone when free play ends, and the queue waits its gap after it.
TEST_F(Notices, TheGamesOwnNoticeOfTheSameWidthIsNotTakenForOurs) {
  ApState& s = ap.state();
  s.notices = {"Got Rope", "Got Ash"};
  frames(1, true);
  const int top = notice->top;
  notice->show(notice_bytes("Got Pore"), 0, 7, top);
  frames(1, false);
  EXPECT_EQ(notice->state, fld::kNoticeDelay) << "another text is not dismissed";
  EXPECT_EQ(notice->dismiss_requested, 0);
  notice->state = fld::kNoticeShown;
  frames(200, true);
  EXPECT_EQ(notice->dismiss_requested, 0) << "nor held to our 180 frames";
  EXPECT_EQ(s.notices.size(), 1u) << "the queue waits while the other notice shows";
}

TEST_F(Notices, TheRunningNoticeTaskOpensHoldsAndClosesEachNotice) {
  ApState& s = ap.state();
  s.notices = {"Archipelago: connected", "Received 500 Dren"};
  int first_end = -1;
  int second_start = -1;
  for (int frame = 0; frame < 1200 && second_start < 0; ++frame) {
    h.run_frames(1);
    fld::field_context().frames_this_tick = 1;
    show_notices(true);
    if (first_end < 0 && notice->state == fld::kNoticeIdle && s.notices.size() == 1) first_end = frame;
    if (s.notices.empty()) second_start = frame;
  }
  ASSERT_GT(first_end, 180) << "the first notice holds about 180 frames";
  ASSERT_GT(second_start, first_end + 30) << "then a gap of 31 frames";
}

// What the notices remember of their shown notice belongs to the state: a new seed and a reset start from nothing.
TEST_F(Notices, ANewSeedOrAResetForgetsTheShownNotice) {
  ApState& s = ap.state();
  const auto shows_nothing = [&s] {
    return s.notice_text.empty() && s.notice_frames == 0 && s.notice_shown.last_state == fld::kNoticeIdle;
  };
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    s.notices = {"Got a long line of rope"};
    frames(1, true);
    notice->state = fld::kNoticeShown;
    frames(3, true);
    ASSERT_EQ(s.notice_shown.last_state, fld::kNoticeShown);
    ASSERT_EQ(s.notice_frames, 3);
    if (reset) {
      kv::game::ap::logic::ap_reset();
    } else {
      ap.apply(SeedBuilder(2));
    }
    EXPECT_TRUE(shows_nothing());
    notice->state = fld::kNoticeIdle;
    if (reset) ap.apply(SeedBuilder());
  }
}

TEST(NoticeBytes, ServerTextsCannotCarryWindowCommands) {
  FieldHarness h;
  const std::vector<std::uint8_t> end = {134, 128, 1, 1, 0};
  std::vector<std::uint8_t> expected = field_text_bytes("Got AB");
  expected.insert(expected.end(), end.begin(), end.end());
  // Control bytes (below 0x20, and 0x7f) are dropped; bytes from 0x80 show as "?".
  EXPECT_EQ(notice_bytes(std::string("Got A\x01\x0a\x1f\x7f") + "B"), expected);
  std::vector<std::uint8_t> question = field_text_bytes("Got ?");
  question.insert(question.end(), end.begin(), end.end());
  EXPECT_EQ(notice_bytes("Got \xc3"), question);
}

TEST(TrackerValues, SentWhenChangedAtMostOnceEvery30Vblanks) {
  ApFixture ap;
  ap.apply(SeedBuilder());
  ap.attach();
  ap.state().team = 2;
  ap.state().slot = 7;
  std::string last;
  std::uint64_t when = 0;
  struct Step {
    std::string value;
    std::uint64_t now;
    bool sent;
  };
  const std::string a = tracker_map_value(12, -40, 300);
  const std::string b = tracker_map_value(12, -40, 301);
  const std::string c = tracker_map_value(12, -40, 302);  // same length as b, other content
  EXPECT_EQ(a, "{\"map\":12,\"x\":-40,\"z\":300}");
  for (const Step& step : {Step{"", 5, false}, Step{a, 5, true}, Step{a, 100, false}, Step{b, 34, false},
                           Step{b, 35, true}, Step{c, 64, false}, Step{c, 65, true}}) {
    EXPECT_EQ(send_tracker_value("av2_map_", step.value, last, when, step.now), step.sent)
        << step.value << " at " << step.now;
  }
  EXPECT_EQ(last, c);
  EXPECT_EQ(when, 65u);
  const auto& data = ap.link_record().data;
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].first, "av2_map_2_7");
  EXPECT_EQ(data[2].second, c);
  EXPECT_EQ(tracker_story_value(5, 4010), "{\"chapter\":5,\"step\":4010}");
}

}  // namespace
}  // namespace kv::game::ap::logic
