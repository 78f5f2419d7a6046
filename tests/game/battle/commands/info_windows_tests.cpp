// The battle info windows: the clash window's icons and blink, the skill notice's lines, chain and timing, the
// scan window's pages, queue and timing, and the parking of finished windows.
#include "game/battle/commands/info_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "disc/release.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/unit_base.h"
#include "tests/support/battle/move_runner.h"

namespace kv::game::battle {
namespace {

void endless_handler(SpellCast*) {}

class InfoWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    runner = std::make_unique<kv::test::MoveRunner>();
    close_battle_info_windows();
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
  }
  void TearDown() override {
    close_battle_info_windows();
    disc::set_current_release(disc::kReleaseNorthAmerica);
    battle_globals().game_header = nullptr;
    runner.reset();
  }
  BattleInfoWindows& w() { return battle_info_windows(); }
  std::unique_ptr<kv::test::MoveRunner> runner;
};

// ---- Clash window ----

// The icons follow the clash roles of the casts in slots 0 and 1: 66 for roles 3 and 4, else 67.
TEST_F(InfoWindows, ClashIconsFollowTheRolesOfBothSlots) {
  struct Case {
    std::uint16_t role0, role1;
    std::int32_t icon0, icon1;
  };
  for (const Case c : {Case{0, 0, 67, 67}, Case{3, 1, 66, 67}, Case{2, 4, 67, 66}}) {
    SCOPED_TRACE(c.role0 * 10 + c.role1);
    Unit& a = runner->enemy(0);
    a.combo = c.role0;
    SpellCast* first = start_spell_cast(40, &a, &runner->member(0), 0, nullptr);
    ASSERT_NE(first, nullptr);
    first->handler = endless_handler;
    a.combo = c.role1;
    SpellCast* second = start_spell_cast(40, &a, &runner->member(0), 0, nullptr);  // opens the window
    ASSERT_NE(second, nullptr);
    SpellClashWindow* window = w().clash;
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->icons[0], nullptr);
    ASSERT_NE(window->icons[1], nullptr);
    ASSERT_NE(window->badge, nullptr);
    EXPECT_EQ(window->icons[0]->kind, c.icon0);
    EXPECT_EQ(window->icons[1]->kind, c.icon1);
    EXPECT_EQ(window->badge->kind, 65);
    open_spell_clash_window();  // one is current: nothing new
    EXPECT_EQ(w().clash, window);
    spell_cast_reset();
    close_battle_info_windows();
    a.combo = 0;
  }
}

// The clash window stands at (192, 202), 128 x 28, with the icons of the two casts on screen at (229, 210) and
// (266, 210) and the badge at (276, 202).
TEST_F(InfoWindows, ClashWindowStandsAtTheBottomRightWithItsIconsAndBadge) {
  Unit& a = runner->enemy(0);
  SpellCast* first = start_spell_cast(40, &a, &runner->member(0), 0, nullptr);
  ASSERT_NE(first, nullptr);
  first->handler = endless_handler;
  ASSERT_NE(start_spell_cast(40, &a, &runner->member(0), 0, nullptr), nullptr);
  SpellClashWindow* window = w().clash;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ((std::array<std::int32_t, 4>{window->x, window->y, window->width, window->height}),
            (std::array<std::int32_t, 4>{192, 202, 128, 28}));
  const std::array<std::pair<const Sprite*, std::array<std::int32_t, 2>>, 3> placed{
      {{window->icons[0], {229, 210}}, {window->icons[1], {266, 210}}, {window->badge, {276, 202}}}};
  for (const auto& [sprite, at] : placed) {
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ((std::array<std::int32_t, 2>{sprite->screen_x, sprite->screen_y}), at) << sprite->kind;
  }
  spell_cast_reset();
}

// The blink counter runs by the ticks modulo 32 (the message shows at 19 and below: 20 of every 32 ticks); once
// slot 0 is empty the window closes and parks, and the next finished clash window deletes the parked one.
TEST_F(InfoWindows, ClashBlinkThenParkedWhenSlotZeroEmpties) {
  SpellCast* cast = start_spell_cast(40, &runner->enemy(0), &runner->member(0), 0, nullptr);
  ASSERT_NE(cast, nullptr);
  cast->handler = endless_handler;
  open_spell_clash_window();
  SpellClashWindow* window = w().clash;
  ASSERT_NE(window, nullptr);
  battle_globals().ticks = 3;
  std::vector<std::int32_t> blinks;
  for (int i = 0; i < 12; ++i) {
    window->body();
    blinks.push_back(window->blink);
  }
  EXPECT_EQ(blinks, (std::vector<std::int32_t>{3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 1, 4}));

  spell_cast_reset();
  window->body();
  EXPECT_EQ(w().clash, nullptr);
  EXPECT_EQ(w().parked_clash, window);
  EXPECT_EQ(window->is_open, 0);
  EXPECT_EQ(window->icons[0], nullptr);
  EXPECT_EQ(window->badge, nullptr);

  open_spell_clash_window();
  SpellClashWindow* next = w().clash;
  ASSERT_NE(next, nullptr);
  next->body();  // slot 0 is empty: parks at once, deleting the earlier window (ASan checks)
  EXPECT_EQ(w().parked_clash, next);
}

// ---- Skill notice window ----

TEST_F(InfoWindows, SkillNoticeKeepsFiveLinesAndCountsTheChain) {
  open_skill_notice_window(1);
  SkillNoticeWindow* window = w().notice;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->x, (std::array<std::int32_t, 5>{320, 320, 0, 0, 0}));
  EXPECT_EQ(window->count, 2);
  EXPECT_EQ(window->chain, 1);
  EXPECT_EQ(window->BWindow::x, 192);
  EXPECT_EQ(window->BWindow::y, 46);
  ASSERT_NE(window->badge, nullptr);
  EXPECT_EQ(window->badge->kind, 52);
  for (std::int32_t move = 2; move <= 6; ++move) open_skill_notice_window(move);
  EXPECT_EQ(w().notice, window);
  EXPECT_EQ(window->names, (std::array<std::int32_t, 5>{1, 3, 4, 5, 6}));
  EXPECT_EQ(window->count, 5);
  EXPECT_EQ(window->chain, 6);
}

// The hand-off header's chain record (i32 at byte 44) rises to the chain, never falls.
TEST_F(InfoWindows, SkillChainRaisesTheHeaderRecord) {
  struct Case {
    std::int32_t before, after;
  };
  for (const Case c : {Case{5, 12}, Case{20, 20}}) {
    SCOPED_TRACE(c.before);
    std::array<std::uint8_t, 128> header{};
    std::memcpy(header.data() + 44, &c.before, 4);
    battle_globals().game_header = header.data();
    for (int move = 0; move < 12; ++move) open_skill_notice_window(move);
    w().notice->body();
    std::int32_t record = 0;
    std::memcpy(&record, header.data() + 44, 4);
    EXPECT_EQ(record, c.after);
    battle_globals().game_header = nullptr;
    close_battle_info_windows();
  }
}

// One tick a frame: the header slides from 320 at 8 a tick until within 47 of 208, then 1 slower each tick (at
// least 1): 312, ..., 256, 248 (speed 7), 241, 235, 230, 226, 223, 221 (speed 1), 220, ..., 208 on frame 28.
// Line 1 (a move without a message: resting x 320) rests from frame 1. Every line has rested more than 60
// ticks on frame 88: the lines leave at 12 a tick and the header passes 320 on frame 98 (208 + 10 x 12).
TEST_F(InfoWindows, SkillNoticeSlidesRestsLeavesAndParks) {
  open_skill_notice_window(900);
  SkillNoticeWindow* window = w().notice;
  ASSERT_NE(window, nullptr);
  auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) window->body();
  };
  run(9);
  EXPECT_EQ(window->x[0], 248);
  EXPECT_EQ(window->speed[0], 7);
  run(18);
  EXPECT_EQ(window->x[0], 209);
  EXPECT_EQ(window->rest[0], 0);
  run(1);
  EXPECT_EQ(window->x[0], 208);
  EXPECT_EQ(window->speed[0], 8);
  EXPECT_EQ(window->rest[0], 1);
  EXPECT_EQ(window->x[1], 320);
  EXPECT_EQ(window->fade, 256);

  // A pause holds everything.
  battle_globals().flags = kFlagPaused;
  run(5);
  EXPECT_EQ(window->rest[0], 1);
  battle_globals().flags = 0;

  run(59);
  EXPECT_EQ(window->leaving, 0);
  run(1);
  EXPECT_EQ(window->leaving, 1);
  run(9);
  EXPECT_EQ(window->x[0], 316);
  EXPECT_EQ(window->fade, 256 - 9 * 24 < 0 ? 0 : 256 - 9 * 24);
  EXPECT_EQ(w().notice, window);
  run(1);
  EXPECT_EQ(w().notice, nullptr);
  EXPECT_EQ(w().parked_notice, window);
  EXPECT_EQ(window->is_open, 0);
}

// A move while the lines leave brings them back: leaving is cleared and every rest restarts.
TEST_F(InfoWindows, NewMoveStopsTheLeaving) {
  open_skill_notice_window(1);
  SkillNoticeWindow* window = w().notice;
  for (int i = 0; i < 88; ++i) window->body();
  ASSERT_EQ(window->leaving, 1);
  open_skill_notice_window(2);
  EXPECT_EQ(window->leaving, 0);
  EXPECT_EQ(window->rest, (std::array<std::int32_t, 5>{}));
  EXPECT_EQ(window->count, 3);
  EXPECT_EQ(window->x[2], 320);
}

// ---- Scan window ----

struct ScanStep {
  std::int32_t page, element;
  bool operator==(const ScanStep&) const = default;
};

// Runs the current scan window until it parks, recording each line shown (page, element) as it starts holding.
std::vector<ScanStep> run_scan(BattleInfoWindows& w, int limit = 2000) {
  std::vector<ScanStep> shown;
  ScanWindow* window = w.scan;
  for (int i = 0; i < limit && window != nullptr && w.scan == window; ++i) {
    const std::int32_t phase = window->phase;
    window->body();
    if (w.scan == window && phase == 1 && window->phase == 2) shown.push_back({window->page, window->element});
  }
  return shown;
}

// Name, HP, MP, then only the elements the enemy resists; the German release starts at the HP line.
TEST_F(InfoWindows, ScanPagesSkipUnresistedElements) {
  struct Case {
    std::int32_t release;
    std::vector<ScanStep> pages;
  };
  for (const Case& c : {Case{disc::kReleaseNorthAmerica, {{0, 0}, {1, 0}, {2, 0}, {3, 2}, {3, 9}}},
                        Case{disc::kReleaseGermany, {{1, 0}, {2, 0}, {3, 2}, {3, 9}}}}) {
    SCOPED_TRACE(c.release);
    disc::set_current_release(c.release);
    EnemyUnit& e = runner->enemy(0);
    for (std::size_t i = 0; i < 10; ++i) e.stats->set_u8(kStatsResist + i, 0);
    e.stats->set_u8(kStatsResist + 2, 1);
    e.stats->set_u8(kStatsResist + 9, 2);
    open_scan_window(&e);
    ScanWindow* window = w().scan;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->x, -96);
    EXPECT_EQ(window->y, 44);
    EXPECT_EQ(run_scan(w()), c.pages);
    EXPECT_EQ(w().scan, nullptr);
    EXPECT_EQ(w().parked_scan, window);
  }
}

// One tick a frame, a line of width W: placed at -W - 20 and moved at once by 16 / 2; each tick at -48 or
// beyond slows it by 1 (not below 8); past 7 it stands at 8 and holds; after more than 60 ticks it leaves at 10
// a tick until it is at -W - 28 or less.
TEST_F(InfoWindows, ScanLineTiming) {
  EnemyUnit& e = runner->enemy(0);
  open_scan_window(&e);
  ScanWindow* window = w().scan;
  ASSERT_NE(window, nullptr);
  window->body();
  const std::int32_t width = window->text_width;
  EXPECT_EQ(window->width, width + 20);
  EXPECT_EQ(window->phase, 1);
  // Hand-run of the slide-in from -W - 20 with speed 16.
  std::int32_t x = -width - 20 + 8;
  std::int32_t speed = x >= -48 ? 15 : 16;
  EXPECT_EQ(window->x, x);
  runner->sounds().clear();
  for (;;) {
    x += speed / 2;
    if (x >= -48) speed = std::max(8, speed - 1);
    window->body();
    if (x > 7) break;
    EXPECT_EQ(window->x, x);
    EXPECT_EQ(window->phase, 1);
  }
  EXPECT_EQ(window->x, 8);
  EXPECT_EQ(window->phase, 2);
  EXPECT_TRUE(runner->sounds().heard(14));  // the first line of a scan
  for (int i = 0; i < 60; ++i) window->body();
  EXPECT_EQ(window->phase, 2);
  window->body();
  EXPECT_EQ(window->phase, 3);
  std::int32_t out = 8;
  while (out > -width - 28) {
    window->body();
    out -= 10;
  }
  EXPECT_EQ(window->phase, 0);
  EXPECT_EQ(window->page, 1);
}

// A scan asked for while one shows waits its turn (four at most; a fifth plays sound 7 and is dropped); none
// starts for a missing unit or once the fight is decided.
TEST_F(InfoWindows, ScanQueueWaitsForTheShowingScan) {
  EnemyUnit& e = runner->enemy(0);
  for (std::size_t i = 0; i < 10; ++i) e.stats->set_u8(kStatsResist + i, 0);
  open_scan_window(nullptr);
  EXPECT_EQ(w().scan, nullptr);
  battle_globals().state = kStateFight + 1;
  open_scan_window(&e);
  EXPECT_EQ(w().scan, nullptr);
  battle_globals().state = kStateFight;

  open_scan_window(&e);
  ScanWindow* first = w().scan;
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 4; ++i) open_scan_window(&runner->member(0));
  EXPECT_EQ(w().scan_queue_count, 4);
  runner->sounds().clear();
  open_scan_window(&e);
  EXPECT_EQ(w().scan_queue_count, 4);
  EXPECT_TRUE(runner->sounds().heard(7));

  run_scan(w());
  ASSERT_NE(w().scan, nullptr);
  EXPECT_NE(w().scan, first);
  EXPECT_EQ(w().scan->unit, &runner->member(0));
  EXPECT_EQ(w().scan_queue_count, 3);
  EXPECT_EQ(w().parked_scan, first);
}

// Scans run one after another from the queue; each finished scan is parked in place of the one parked before
// it, which is deleted then (ASan sees that nothing uses a deleted window).
TEST_F(InfoWindows, EachFinishedScanTakesThePlaceOfTheParkedOne) {
  EnemyUnit& e = runner->enemy(0);
  for (std::size_t i = 0; i < 10; ++i) e.stats->set_u8(kStatsResist + i, 0);
  for (int i = 0; i < 4; ++i) open_scan_window(&e);
  for (int n = 0; n < 4; ++n) {
    ScanWindow* showing = w().scan;
    ASSERT_NE(showing, nullptr) << n;
    run_scan(w());
    EXPECT_EQ(w().parked_scan, showing) << n;
    EXPECT_EQ(showing->is_open, 0) << n;
  }
  EXPECT_EQ(w().scan, nullptr);
}

}  // namespace
}  // namespace kv::game::battle
