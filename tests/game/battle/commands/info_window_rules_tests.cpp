// Battle info windows worked by hand: the skill notice's five lines and its chain count, the scan queue of
// four, the clash window that parks itself once slot 0 is empty, and the reset of the record.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/spell_fight_fixture.h"

namespace kv::game::battle {
namespace {

// The window record and the battle globals outlive a single test, so each test sets them to a
// known start: a running fight, no flags, one tick a frame.
class InfoWindowRulesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    battle_globals().state = kStateFight;
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
    // Drops windows and queued scans left from before, so that the null checks on the record start
    // from an empty one.
    close_battle_info_windows();
  }
  // Runs before fight_ is destroyed, so the scan window and its queue let go of their unit
  // pointers while the units still exist.
  void TearDown() override {
    spell_cast_reset();
    close_battle_info_windows();
  }
  kv::test::SpellFight fight_;
};

TEST_F(InfoWindowRulesFixture, SkillNoticeKeepsFiveLinesDroppingTheOldestMoveWhileTheChainCounts) {
  open_skill_notice_window(101);
  SkillNoticeWindow* w = battle_info_windows().notice;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->count, 2);
  EXPECT_EQ(w->chain, 1);
  EXPECT_EQ(w->names[0], 101);
  EXPECT_EQ(w->names[1], 101);
  EXPECT_EQ(w->x[1], 320);
  // Sets by hand the state of a notice that has rested and begun to leave; the zero checks at the
  // end then prove that a new move restarts it.
  w->rest = {70, 70, 70, 70, 70};
  w->leaving = 1;
  for (int move = 102; move <= 106; ++move) open_skill_notice_window(move);
  ASSERT_EQ(battle_info_windows().notice, w);
  // 102..104 fill lines 2..4; 105 drops 101 (line 1), 106 drops 102.
  EXPECT_EQ(w->count, 5);
  // The chain counts moves, not lines: 1 + 5 = 6, although the count stops at 5.
  EXPECT_EQ(w->chain, 6);
  EXPECT_EQ(w->names, (std::array<std::int32_t, 5>{101, 103, 104, 105, 106}));
  EXPECT_EQ(w->x[4], 320);
  EXPECT_EQ(w->speed[4], 8);
  EXPECT_EQ(w->rest, (std::array<std::int32_t, 5>{}));
  EXPECT_EQ(w->leaving, 0);
}

TEST_F(InfoWindowRulesFixture, ScanQueueHoldsFourTargetsAndIgnoresScansOutsideTheFight) {
  open_scan_window(nullptr);
  EXPECT_EQ(battle_info_windows().scan, nullptr);
  battle_globals().state = kStateOver;
  open_scan_window(&fight_.enemy(0));
  EXPECT_EQ(battle_info_windows().scan, nullptr);
  battle_globals().state = kStateFight;
  open_scan_window(&fight_.enemy(0));
  ScanWindow* w = battle_info_windows().scan;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->unit, &fight_.enemy(0));
  EXPECT_EQ(w->page, 0);
  EXPECT_EQ(w->phase, 0);
  open_scan_window(&fight_.enemy(1));
  open_scan_window(&fight_.enemy(2));
  // Repeats are queued as they come: enemy 1 waits twice, and enemy 0 waits although its scan is
  // showing.
  open_scan_window(&fight_.enemy(1));
  open_scan_window(&fight_.enemy(0));
  open_scan_window(&fight_.enemy(2));  // a fifth waiting target is dropped
  EXPECT_EQ(battle_info_windows().scan_queue_count, 4);
  EXPECT_EQ(battle_info_windows().scan_queue,
            (std::array<Unit*, 4>{&fight_.enemy(1), &fight_.enemy(2), &fight_.enemy(1), &fight_.enemy(0)}));
  EXPECT_EQ(battle_info_windows().scan, w);
  close_battle_info_windows();
  EXPECT_EQ(battle_info_windows().scan, nullptr);
  EXPECT_EQ(battle_info_windows().scan_queue_count, 0);
  // Closing nulls all four entries as well as the count, so no unit pointer stays behind.
  EXPECT_EQ(battle_info_windows().scan_queue, (std::array<Unit*, 4>{}));
}

TEST_F(InfoWindowRulesFixture, ClashWindowOpensOnceAndParksItselfWhenSlotZeroEmpties) {
  SpellCast* a = start_spell_cast(3, &fight_.member(0), &fight_.enemy(0), 1, nullptr);
  ASSERT_NE(a, nullptr);
  // Starting this second cast is enough to have the clash window open; the explicit call below
  // finds one current and keeps it.
  ASSERT_NE(start_spell_cast(3, &fight_.enemy(0), &fight_.member(0), 1, nullptr), nullptr);
  SpellClashWindow* w = battle_info_windows().clash;
  ASSERT_NE(w, nullptr);
  open_spell_clash_window();
  EXPECT_EQ(battle_info_windows().clash, w);
  w->body();
  EXPECT_EQ(battle_info_windows().clash, w);  // slot 0 still holds its cast
  spell_cast_reset();
  w->body();
  EXPECT_EQ(battle_info_windows().clash, nullptr);
  EXPECT_EQ(battle_info_windows().parked_clash, w);
  // The next clash window to finish deletes this parked one.
  ASSERT_NE(start_spell_cast(3, &fight_.member(0), &fight_.enemy(0), 1, nullptr), nullptr);
  ASSERT_NE(start_spell_cast(3, &fight_.member(1), &fight_.enemy(0), 1, nullptr), nullptr);
  SpellClashWindow* next = battle_info_windows().clash;
  ASSERT_NE(next, nullptr);
  // The parked window is still allocated, so the new one cannot share its address and the
  // comparison is sound.
  ASSERT_NE(next, w);
  spell_cast_reset();
  // From here on w points to a deleted window, so only next may be used.
  next->body();
  EXPECT_EQ(battle_info_windows().parked_clash, next);
}

}  // namespace
}  // namespace kv::game::battle
