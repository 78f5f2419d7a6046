// Tests of the status effects (the values in force, speed, damage over time, tinted conditions, the member's own
// effects and regeneration), the flag-word, timer and ability slots, and the member's flight, knock-back and
// ground-attack steps.
#include "game/battle/units/member_status.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/party_unit.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleHarness;
using kv::test::MakeBattleUnits;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;

// A member with attack 100, defence 60, evasion 40, accuracy 30, spell power 90, luck 200 (base values at 44,
// 50, ...), HP 500 of 990, MP 50 of 200.
PartyRecordBuilder member_record() {
  return PartyRecordBuilder()
      .id(2)
      .hp(990, 990, 500)
      .mp(200, 200, 50)
      .field(3, 100, 100, 0)
      .field(4, 60, 60, 0)
      .field(5, 40, 40, 0)
      .field(6, 30, 30, 0)
      .field(7, 90, 90, 0)
      .field(8, 200, 200, 0);
}

// A member whose begin_action only counts its calls.
class CountingMember : public PartyUnit {
 public:
  void begin_action() override { ++begins; }
  int begins = 0;
};

kv::test::BattleUnitsOptions counting() {
  kv::test::BattleUnitsOptions o;
  o.make_member = [](int) { return std::make_unique<CountingMember>(); };
  return o;
}

void fight(std::int32_t ticks) {
  BattleGlobals& g = battle_globals();
  g.state = kStateFight;
  g.flags = 0;
  g.ticks = ticks;
}

TEST(MemberStatusTest, ValuesInForceFollowTheTimedStatusBits) {
  // Base attack 100, defence 60, evasion 40, accuracy 30.
  struct Case {
    std::uint32_t bits;
    std::int32_t attack, defence, evasion, accuracy;
  };
  const Case cases[] = {
      {0, 100, 60, 40, 30},
      {0x1000, 150, 60, 40, 30},
      {0x1000 | 0x100, 150, 75, 40, 30},
      {0x1000 | 0x2000, 150, 70, 104, 78},  // both: attack up by half only, not by three quarters
      {0x1000 | 0x2000 | 0x4000 | 0x400, 150, 75, 104, 126},
      {0x1000 | 0x4000, 150, 60, 40, 126},
      {0x2000, 125, 70, 104, 78},
      {0x2000 | 0x100, 125, 75, 104, 78},
      {0x2000 | 0x4000, 125, 70, 104, 126},
      {0x400, 100, 75, 40, 30},
      {0x4000, 100, 60, 40, 126},
      {0x200, 100, 60, 30, 30},
      {0x2000 | 0x200, 125, 70, 78, 78},
      {0x01, 100, 30, 40, 30},
      {0x01 | 0x100, 100, 37, 40, 30},
  };
  for (const Case& c : cases) {
    const StatsInForce f = stats_in_force(100, 60, 40, 30, c.bits);
    EXPECT_EQ(f.attack, c.attack) << std::hex << c.bits;
    EXPECT_EQ(f.defence, c.defence) << std::hex << c.bits;
    EXPECT_EQ(f.evasion, c.evasion) << std::hex << c.bits;
    EXPECT_EQ(f.accuracy, c.accuracy) << std::hex << c.bits;
  }
}

TEST(MemberStatusTest, UpdateStatusWritesTheValuesInForceAndTheSpeed) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()}, {member_record()});
  std::array<std::uint8_t, 672> header{};
  BattleGlobals& g = battle_globals();
  g.game_header = header.data();
  fight(2);
  struct Case {
    bool enemy;
    std::uint32_t timed;
    std::array<std::uint32_t, 4> flags;
    std::int16_t bonus_percent;  // 0 = no header bonus
    std::int32_t speed;
  };
  // Base speed 8.0 = 32,768.
  const Case cases[] = {
      {false, 0, {}, 0, 32768},
      {false, 0x20, {}, 0, 16384},
      {false, 0, {0x20, 0, 0, 0}, 0, 65536},
      {false, 0, {0, 0, 0, 0x400}, 0, 65536},
      {false, 0x20, {0x20, 0, 0, 0}, 0, 32768},
      {false, 0, {0, 0, 0x40000000, 0}, 0, 40960},
      {false, 0, {}, 25, 40960},
      {false, 0x800, {}, 25, 40960},  // the header bonus comes before the haste bit
      {false, 0x800, {}, 0, 49152},
      {false, 0x20 | 0x800, {}, 0, 24576},
      {true, 0, {}, 25, 32768},  // enemies take no header bonus
      {true, 0x800, {}, 25, 49152},
  };
  for (const Case& c : cases) {
    Unit& u = c.enemy ? static_cast<Unit&>(*units->enemy(0)) : static_cast<Unit&>(*units->member(0));
    if (!c.enemy) units->member(0)->effect_flags = c.flags;
    u.timed_status = c.timed;
    header[kHeaderSpeedBonusFlag] = c.bonus_percent != 0 ? 1 : 0;
    header[kHeaderSpeedBonusPercent] = static_cast<std::uint8_t>(c.bonus_percent);
    u.speed = 1;
    u.update_status();
    EXPECT_EQ(u.speed, c.speed) << (c.enemy ? "enemy " : "member ") << std::hex << c.timed;
  }
  // The values in force are written back; spell power and luck take their base.
  PartyUnit& m = *units->member(0);
  m.effect_flags = {};
  m.timed_status = 0x2000 | 0x01;
  m.update_status();
  EXPECT_EQ(m.stats->s16(46), 125);
  EXPECT_EQ(m.stats->s16(52), 35);
  EXPECT_EQ(m.stats->s16(58), 104);
  EXPECT_EQ(m.stats->s16(64), 78);
  EXPECT_EQ(m.stats->s16(70), 90);
  EXPECT_EQ(m.stats->s16(76), 200);
  g.game_header = nullptr;
}

TEST(MemberStatusTest, DamageOverTimeHitsEvery180TicksOnlyDuringTheFight) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  struct Case {
    std::uint8_t status;
    std::uint32_t timed;
    std::int32_t hp_lost;  // after 45 frames of 4 ticks (180 ticks)
  };
  const Case cases[] = {
      {0x08, 0, 990 / 33},
      {0, 0x10, 990 / 20},
      {0x08, 0x10, 990 / 33 + 990 / 20},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    fight(4);
    m.stats->set_u8(kStatsStatus, c.status);
    m.stats->set_s32(28, 500);
    m.timed_status = c.timed;
    m.status_damage_timer = 0;
    m.timed_damage_timer = 0;
    for (int i = 0; i < 44; ++i) m.update_status();
    EXPECT_EQ(m.stats->s32(28), 500) << "176 ticks: no hit yet";
    m.update_status();
    EXPECT_EQ(m.stats->s32(28), 500 - c.hp_lost);
    EXPECT_EQ(m.status_damage_timer, 0);
    EXPECT_EQ(m.timed_damage_timer, 0);
  }
  // Paused or outside the fight the timers stand still; without the conditions they are 0.
  m.stats->set_u8(kStatsStatus, 0x08);
  m.timed_status = 0x10;
  m.status_damage_timer = 100;
  m.timed_damage_timer = 100;
  battle_globals().flags = kFlagPaused;
  m.update_status();
  battle_globals().flags = 0;
  battle_globals().state = kStateOver;
  m.update_status();
  EXPECT_EQ(m.status_damage_timer, 100);
  EXPECT_EQ(m.timed_damage_timer, 100);
  fight(4);
  m.stats->set_u8(kStatsStatus, 0);
  m.timed_status = 0;
  m.update_status();
  EXPECT_EQ(m.status_damage_timer, 0);
  EXPECT_EQ(m.timed_damage_timer, 0);
}

TEST(MemberStatusTest, ShakeTimeCountsDownByTheTicksUnlessPaused) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  battle_globals().state = kStateOver;  // counted outside the fight as well
  battle_globals().ticks = 3;
  m.shake_time = 5;
  m.update_status();
  EXPECT_EQ(m.shake_time, 2);
  m.update_status();
  EXPECT_EQ(m.shake_time, 0);
  m.shake_time = 5;
  battle_globals().flags = kFlagMenu;
  m.update_status();
  EXPECT_EQ(m.shake_time, 5);
}

TEST(MemberStatusTest, TintedConditionsWearOffWhenADrawFallsBelow192) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  struct Case {
    std::uint32_t bit;
    std::uint32_t draw;
    bool cured;
    std::array<std::uint8_t, 3> tint;
  };
  const Case cases[] = {
      {0x08, 191, true, {0x00, 0x60, 0xA8}}, {0x08, 192, false, {0x00, 0x60, 0xA8}},    {0x08, 0x8000 | 100, true, {}},
      {0x40, 0, true, {0x90, 0x70, 0x00}},   {0x40, 0x7FFF, false, {0x90, 0x70, 0x00}},
  };
  for (const Case& c : cases) {
    fight(2);
    m.timed_status = c.bit;
    m.talking = 1;
    m.tint = {};
    RngDrawLog log = RngDrawLog::Scripted({c.draw});
    m.update_status();
    EXPECT_EQ(log.count(), 1u);
    EXPECT_EQ((m.timed_status & c.bit) == 0, c.cured) << c.draw;
    EXPECT_EQ(m.tint_kind, c.cured ? 0 : 1) << c.draw;
    EXPECT_EQ(m.talking, c.cured ? 0 : 1) << c.draw;  // slot 20 frees the member
    if (c.tint != std::array<std::uint8_t, 3>{}) {
      EXPECT_EQ(m.tint, c.tint);
    }
  }
  // Both conditions draw once each, the blue one first.
  m.timed_status = 0x08 | 0x40;
  RngDrawLog log = RngDrawLog::Scripted({5000, 10});
  m.update_status();
  EXPECT_EQ(log.count(), 2u);
  EXPECT_EQ(m.timed_status, 0x08u);
}

TEST(MemberStatusTest, MemberEffectsRaiseTheValuesInForce) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  struct Case {
    std::array<std::uint32_t, 4> flags;
    std::uint8_t evasion_bonus;
    std::int16_t luck;
    std::int32_t attack, evasion, spell, luck_after;
  };
  const Case cases[] = {
      {{}, 0, 200, 100, 40, 90, 200},
      {{0x08000000, 0, 0, 0}, 0, 200, 200, 40, 90, 200},
      {{0, 0, 0x80000000u, 0}, 0, 200, 150, 40, 90, 200},
      {{0x08000000, 0, 0x80000000u, 0}, 0, 200, 300, 40, 90, 200},
      {{0, 0, 0, 0x40}, 0, 200, 150, 40, 90, 200},
      {{0, 0, 0, 0x01}, 0, 200, 140, 40, 90, 200},
      {{0, 0, 0x80000000u, 0x01}, 0, 200, 150, 40, 90, 200},  // the half raise wins
      {{0, 0, 0x02000000, 0}, 0, 200, 100, 40, 90, 255},
      {{0, 0, 0x02000000, 0}, 0, 100, 100, 40, 90, 150},
      {{0, 0, 0x10000000, 0}, 5, 200, 100, 109, 90, 200},
      {{}, 7, 200, 100, 47, 90, 200},
      {{0, 0, 0x20000000, 0}, 0, 200, 100, 40, 120, 200},
  };
  for (const Case& c : cases) {
    fight(2);
    m.effect_flags = c.flags;
    m.evasion_bonus = c.evasion_bonus;
    m.stats->set_s16(74, c.luck);
    m.status_step();
    EXPECT_EQ(m.stats->s16(46), c.attack);
    EXPECT_EQ(m.stats->s16(58), c.evasion);
    EXPECT_EQ(m.stats->s16(70), c.spell);
    EXPECT_EQ(m.stats->s16(76), c.luck_after);
  }
}

TEST(MemberStatusTest, FuryDoublesTheAttackUntilItsTimerRunsOut) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  fight(4);
  m.stats->set_u8(kStatsStatus, kStatusFury);
  m.fury_timer = 6;
  m.status_step();
  EXPECT_EQ(m.stats->s16(46), 200);
  EXPECT_EQ(m.fury_timer, 2);
  EXPECT_EQ(m.stats->u8(kStatsStatus), kStatusFury);
  m.status_step();  // 2 - 4 < 0: the fury ends, still doubled on this frame
  EXPECT_EQ(m.stats->s16(46), 200);
  EXPECT_EQ(m.fury_timer, 0);
  EXPECT_EQ(m.stats->u8(kStatsStatus), 0);
  m.status_step();
  EXPECT_EQ(m.stats->s16(46), 100);
}

TEST(MemberStatusTest, DrainsAndRegenerationChangeHpAndMp) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  struct Case {
    std::array<std::uint32_t, 4> flags;
    std::int16_t acc300, acc600;
    std::int32_t hp_after;
    std::int16_t mp_after;
    std::int16_t untouchable;
  };
  // ticks 2, HP 500 of 990, MP 50 of 200; max HP / 33 = 30, max MP / 50 = 4.
  const Case cases[] = {
      {{}, 0, 0, 500, 50, 0},
      {{0, 0, 0x100, 0}, 0, 0, 500, 46, 6},   // MP drain: twice the 2 ticks
      {{0, 0, 0x1000, 0}, 0, 0, 476, 50, 6},  // HP drain: 12 per tick
      {{0x80, 0, 0, 0}, 299, 0, 530, 50, 0},  // 301 > 300: heal
      {{0x80, 0, 0, 0}, 298, 0, 500, 50, 0},  // 300 is not above 300
      {{0, 0, 0, 0x10}, 299, 0, 530, 50, 0},
      {{0x10000, 0, 0, 0}, 299, 0, 500, 54, 0},
      {{0x80 | 0x10000, 0, 0, 0}, 299, 0, 530, 54, 0},
      {{0, 0x40000, 0, 0}, 0, 599, 500, 54, 0},
      {{0, 0x10000000, 0, 0}, 0, 599, 500, 54, 0},
      {{0, 0, 0x08, 0}, 0, 599, 500, 54, 0},
      {{0, 0, 0x08, 0}, 0, 598, 500, 50, 0},
  };
  for (const Case& c : cases) {
    fight(2);
    m.effect_flags = c.flags;
    m.tick_acc_300 = c.acc300;
    m.tick_acc_600 = c.acc600;
    m.mp_drain_acc = 0;
    m.untouchable = 0;
    m.stats->set_s32(28, 500);
    m.stats->set_s16(36, 50);
    m.status_step();
    EXPECT_EQ(m.stats->s32(28), c.hp_after);
    EXPECT_EQ(m.stats->s16(36), c.mp_after);
    EXPECT_EQ(m.untouchable, c.untouchable);
  }
  // The accumulators keep the ticks past their period.
  m.effect_flags = {};
  m.tick_acc_300 = 299;
  m.tick_acc_600 = 599;
  m.status_step();
  EXPECT_EQ(m.tick_acc_300, 1);
  EXPECT_EQ(m.tick_acc_600, 1);
  // Nothing of the member's own effects while paused.
  m.effect_flags = {0, 0, 0x1000, 0};
  battle_globals().flags = kFlagPaused;
  m.status_step();
  EXPECT_EQ(m.stats->s32(28), 500);
}

TEST(MemberStatusTest, TimedEffectsClearTheirFlagBitsWhenTheirTimersRunOut) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  struct Case {
    std::array<std::uint32_t, 4> flags;
    std::array<std::int16_t, 3> timers;
    std::array<std::uint32_t, 4> flags_after;
    std::array<std::int16_t, 3> timers_after;
  };
  const Case cases[] = {
      {{0, 0, 0x20000000, 0}, {1798, 0, 0}, {0, 0, 0x20000000, 0}, {1800, 0, 0}},
      {{0, 0, 0x20000000, 0}, {1799, 0, 0}, {0, 0, 0, 0}, {1801, 0, 0}},
      {{0, 0, 0, 0x02}, {0, 1799, 0}, {0, 0, 0, 0}, {0, 1801, 0}},
      {{0, 0, 0, 0x04 | 0x800}, {0, 0, 1498}, {0, 0, 0, 0x04 | 0x800}, {0, 0, 1500}},
      {{0, 0, 0, 0x04 | 0x800}, {0, 0, 1499}, {0, 0, 0, 0}, {0, 0, 1501}},
      {{0, 0, 0, 0x800}, {0, 0, 1499}, {0, 0, 0, 0}, {0, 0, 1501}},
      {{}, {5, 6, 7}, {}, {5, 6, 7}},
  };
  for (const Case& c : cases) {
    fight(2);
    m.effect_flags = c.flags;
    m.effect_timers = c.timers;
    m.status_step();
    EXPECT_EQ(m.effect_flags, c.flags_after);
    EXPECT_EQ(m.effect_timers, c.timers_after);
  }
}

TEST(MemberStatusTest, FlagAndTimerSlotsUseTheLowTwoBitsOfTheWord) {
  PartyUnit m;
  m.set_flags(0, 0x3);
  m.set_flags(6, 0x10);  // word 2
  m.set_flags(3, 0x80000000u);
  EXPECT_EQ(m.effect_flags, (std::array<std::uint32_t, 4>{0x3, 0, 0x10, 0x80000000u}));
  m.clear_flags(4, 0x1);  // word 0
  m.clear_flags(2, 0xFF);
  EXPECT_EQ(m.effect_flags, (std::array<std::uint32_t, 4>{0x2, 0, 0, 0x80000000u}));
  m.set_param(1, 11);
  m.set_param(3, -5);
  m.set_param(0, 99);
  m.set_param(4, 99);
  EXPECT_EQ(m.effect_timers, (std::array<std::int16_t, 3>{11, 0, -5}));
}

TEST(MemberStatusTest, AbilityProcEndsTheEquippedEffectThatActed) {
  BattleHarness h;
  struct Case {
    std::int16_t first, second;
    std::int32_t word;
    std::uint32_t bits;
    std::int16_t first_after, second_after;
    bool flags_cleared;
    std::int32_t max_hp_after;  // the saved pair restored, HP capped
  };
  // Saved pairs: 0 = (800, 150), 1 = (900, 180); the member has 990 / 990 HP and 200 / 200 MP.
  const Case cases[] = {
      {7, 0, 0, 0x20000, 0, 0, true, 800},  {0, 7, 0, 0x20000, 0, 0, true, 800}, {7, 7, 0, 0x20000, 0, 7, false, 900},
      {7, 0, 1, 0x20000, 0, 0, true, 990},  {7, 3, 2, 0x40, 0, 3, true, 990},    {7, 7, 2, 0x40, 0, 7, false, 990},
      {3, 4, 0, 0x20000, 3, 4, false, 990},
  };
  for (const Case& c : cases) {
    auto units = MakeBattleUnits({member_record().hp(990, 990, 990).mp(200, 200, 200)});
    PartyUnit& m = *units->member(0);
    member_set_s16(m.member, 22, c.first);
    member_set_s16(m.member, 24, c.second);
    m.hp_steps = {800, 900};
    m.mp_steps = {150, 180};
    m.effect_flags = {0x20000, 0x20000, 0x40, 0};
    RngDrawLog log;
    m.ability_proc(7, c.word, c.bits, 100);
    EXPECT_EQ(log.count(), 33u);  // the chance and 32 spent draws
    EXPECT_EQ(member_s16(m.member, 22), c.first_after);
    EXPECT_EQ(member_s16(m.member, 24), c.second_after);
    EXPECT_EQ((m.effect_flags[static_cast<std::size_t>(c.word)] & c.bits) == 0, c.flags_cleared);
    EXPECT_EQ(m.stats->s32(24), c.max_hp_after);
    EXPECT_EQ(m.stats->s32(28), c.max_hp_after);
    if (c.max_hp_after != 990) {
      EXPECT_EQ(m.stats->s16(34), c.max_hp_after == 800 ? 150 : 180);
    }
  }
  // A chance of 0 draws once and changes nothing.
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  member_set_s16(m.member, 22, 7);
  RngDrawLog log;
  m.ability_proc(7, 0, 0x20000, 0);
  EXPECT_EQ(log.count(), 1u);
  EXPECT_EQ(member_s16(m.member, 22), 7);
}

TEST(MemberStatusTest, FleeStandsSpeaksThenWalksOffFadingAndLeaves) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()}, {}, counting());
  PartyUnit& m = *units->member(0);  // at x = -200.0: runs to -x
  struct Case {
    std::int16_t t;
    std::uint8_t line_done;
    std::int16_t t_after;
    bool moved;
    std::uint8_t grey;
    std::uint8_t removed;
  };
  // ticks 2, speed 8.0: a moving frame goes 4.0 x 2 ticks = 8.0 toward -x.
  const Case cases[] = {
      {60, 0, 58, false, 0, 0},  // the trigger's first frame: the line starts
      {60, 1, 58, false, 0, 0},   {61, 0, 59, false, 0, 0},
      {1, 1, -1, false, 0, 0},    {0, 0, -2, true, 96, 0},  // the all-flee start: moves at once
      {-40, 1, -42, true, 16, 0}, {-46, 1, -48, true, 4, 0},
      {-47, 1, -49, true, 0, 0},  {-48, 1, -50, true, 0, 2},
  };
  for (const Case& c : cases) {
    fight(2);
    m.x = -200 * 4096;
    m.flee_timer = c.t;
    m.flee_line_done = c.line_done;
    m.removed = 0;
    m.tint = {};
    m.flee();
    EXPECT_EQ(m.flee_timer, c.t_after) << c.t;
    EXPECT_EQ(m.flee_line_done, c.line_done != 0 || c.t < 61 ? 1 : 0) << c.t;  // asked for once, before 61
    EXPECT_EQ(m.x, c.moved ? -208 * 4096 : -200 * 4096) << c.t;
    EXPECT_EQ(m.facing[0], -409600);
    if (c.moved) {
      EXPECT_EQ(m.tint[0], c.grey) << c.t;
    }
    EXPECT_EQ(m.removed, c.removed) << c.t;
    EXPECT_EQ(m.anim, 1);
  }
  // A member on the +x side runs the other way; paused nothing moves.
  m.x = 100 * 4096;
  m.flee_timer = 0;
  m.flee();
  EXPECT_EQ(m.x, 108 * 4096);
  EXPECT_EQ(m.facing[0], 409600);
  battle_globals().flags = kFlagPaused;
  m.flee();
  EXPECT_EQ(m.x, 108 * 4096);
  EXPECT_EQ(m.flee_timer, -2);
  // Outside the fight the flight ends.
  auto& counter = static_cast<CountingMember&>(m);
  battle_globals().flags = 0;
  battle_globals().state = kStateOver;
  m.action = 9;
  m.flee();
  EXPECT_EQ(m.action, 0);
  EXPECT_EQ(m.flee_timer, 0);
  EXPECT_EQ(counter.begins, 1);
}

// The air attack (state 10) past its take-off frame flies under gravity: each frame the member moves by its
// vertical speed times the ticks, then the speed grows by 1.0 a tick. From 100 units up, rising at 2 units a tick
// with 2 ticks a frame: -104, -104, -100, -92, -80, -64, -44, -20, and at the ninth frame it would pass the floor:
// it stands on it and the action ends (idle).
TEST(MemberStatusTest, AirAttackFallsUnderGravityAndEndsOnTheFloor) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  stage_globals().area = {-4000 * 4096, -4000 * 4096, 4000 * 4096, 4000 * 4096};
  fight(2);
  PartyUnit& m = *units->member(0);
  m.state = 10;
  m.action = 2;
  m.air_frames = {0, 0};
  m.y = -100 * 4096;
  m.velocity = {0, -8192, 0};
  const std::array<std::int32_t, 8> heights = {-104, -104, -100, -92, -80, -64, -44, -20};
  for (std::size_t f = 0; f < heights.size(); ++f) {
    m.air_move();
    EXPECT_EQ(m.y, heights[f] * 4096) << f;
    EXPECT_EQ(m.state, 10) << f;
    EXPECT_EQ(m.ground_state, 1) << f;
    EXPECT_EQ(m.launched, 1) << f;
  }
  m.air_move();
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.ground_state, 0);
  EXPECT_EQ(m.launched, 0);
  EXPECT_EQ(m.action, 0);
  EXPECT_EQ(m.state, 0);
}

TEST(MemberStatusTest, KnockbackCountsItsTicksAndDropsTheGuard) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()}, {}, counting());
  PartyUnit& m = *units->member(0);
  battle_globals().flags = kFlagPaused;  // the slide itself waits
  battle_globals().ticks = 3;
  m.state = 4;
  m.guard = 1;
  m.knockback_ticks = 254;
  m.knockback();
  EXPECT_EQ(m.guard, 0);
  EXPECT_EQ(m.knockback_ticks, 1);  // kept in 8 bits
  EXPECT_EQ(m.anim, 6);
  EXPECT_EQ(m.state, 4);
}

TEST(MemberStatusTest, AttackPhaseCounterFollowsTheHitBoxesAndLandedHits) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()}, {}, counting());
  PartyUnit& m = *units->member(0);
  struct Case {
    std::uint8_t phase;
    bool boxes;
    bool landed;
    std::uint32_t flag_word0;
    std::uint8_t repeats;
    std::uint8_t phase_after;
    std::uint8_t repeats_after;
    bool landed_after;
  };
  // ticks 2.
  const Case cases[] = {
      {0, true, false, 0, 0, 1, 0, false},
      {0, true, true, 0, 0, 1, 0, true},
      {1, false, true, 0, 0, 4, 0, true},
      {1, false, false, 0, 0, 1, 0, false},
      {0, false, true, 0, 0, 0, 0, true},
      {1, true, true, 0, 0, 3, 0, true},
      {5, false, true, 0, 0, 7, 0, true},
      {9, true, true, 0, 0, 11, 0, true},
      {10, true, true, 0, 0, 10, 0, true},
      {3, true, false, 0, 0, 3, 0, false},
      // The repeat effect takes the landed hit back (twice at most), so the counter sees none.
      {1, false, true, 0x02000000, 1, 1, 2, false},
      {1, false, true, 0x02000000, 2, 4, 2, true},
  };
  for (const Case& c : cases) {
    fight(2);
    m.state = 9;
    m.attack_phase = c.phase;
    m.box_valid = c.boxes ? 0x04 : 0x03;
    m.hit_landed = c.landed ? 1 : 0;
    m.effect_flags = {c.flag_word0, 0, 0, 0};
    m.repeat_count = c.repeats;
    m.play_state_animation();
    EXPECT_EQ(m.attack_phase, c.phase_after) << int(c.phase) << " " << c.boxes << c.landed;
    EXPECT_EQ(m.repeat_count, c.repeats_after);
    EXPECT_EQ(m.hit_landed != 0, c.landed_after);
    EXPECT_EQ(m.anim, 11);
  }
  // The second repeat rule allows one repeat only.
  m.effect_flags = {0, 0x200, 0, 0};
  m.attack_phase = 0;
  m.box_valid = 0x08;
  m.hit_landed = 1;
  m.repeat_count = 0;
  m.play_state_animation();
  EXPECT_EQ(m.repeat_count, 1);
  m.hit_landed = 1;
  m.play_state_animation();
  EXPECT_EQ(m.repeat_count, 1);
  EXPECT_EQ(m.hit_landed, 1);
}

TEST(MemberStatusTest, HopClassOfAWalkingStepFollowsTheHeadingAndTheTarget) {
  PartyUnit m;
  EnemyUnit near_target;
  m.x = 0;
  struct Case {
    std::int32_t heading;
    int target;  // 0 none, 1 at +x, 2 at -x, 3 at +x in the air, 4 at +x hovering
    std::uint8_t hop;
  };
  const Case cases[] = {
      {0, 0, 0},    {511, 0, 0}, {512, 0, 2},  {1535, 0, 2}, {1536, 0, 0}, {2446, 0, 0}, {2447, 0, 3}, {3584, 0, 3},
      {3585, 0, 0}, {512, 1, 2}, {1535, 1, 2}, {2447, 1, 3}, {3584, 1, 3}, {1536, 1, 1}, {2446, 1, 1}, {2000, 2, 0},
      {0, 1, 0},    {0, 2, 1},   {4000, 2, 1}, {3585, 1, 0}, {1000, 3, 0}, {0, 4, 0},
  };
  for (const Case& c : cases) {
    near_target.x = c.target == 2 ? -4096 : 4096;
    near_target.ground_state = c.target == 3 ? 1 : 0;
    near_target.hovering = c.target == 4 ? 1 : 0;
    EXPECT_EQ(walk_hop_class(c.heading, m, c.target == 0 ? nullptr : &near_target), c.hop)
        << "heading " << c.heading << " target " << c.target;
  }
}

TEST(MemberStatusTest, ContactHitsRollForACriticalOnlyWhenAFreshHitTouchesAnEnemy) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record().skill(46, 5)}, {member_record()});
  PartyUnit& m = *units->member(0);
  EnemyUnit& e = *units->enemy(0);
  // The enemy's body box 0 around its place; the member's attack box 2 reaches into it or stops short.
  e.boxes[0] = {Vec4{e.x - 8 * 4096, -40 * 4096, e.z - 8 * 4096, 0}, Vec4{e.x + 8 * 4096, 0, e.z + 8 * 4096, 0}};
  e.box_valid = 0x01;
  struct Case {
    bool reaches;
    bool landed;
    std::uint8_t flags;
    bool rolls;
  };
  const Case cases[] = {
      {true, false, 0, true},
      {false, false, 0, false},
      {true, true, 0, false},  // one hit per swing
      {true, false, kFlagPaused, false},
  };
  for (const Case& c : cases) {
    fight(2);
    battle_globals().flags = c.flags;
    const std::int32_t reach_x = c.reaches ? e.x : e.x - 20 * 4096;
    m.boxes[2] = {Vec4{reach_x - 4 * 4096, -30 * 4096, e.z - 4 * 4096, 0},
                  Vec4{reach_x, -10 * 4096, e.z + 4 * 4096, 0}};
    m.box_valid = 0x04;
    m.hit_landed = c.landed ? 1 : 0;
    e.stats->set_u8(kStatsStatus, 0);
    RngDrawLog log;
    m.contact_hits();
    EXPECT_EQ(log.count() > 0, c.rolls) << c.reaches << c.landed << int(c.flags);
  }
}

// A hop whose step runs into an enemy ends where it is: the member goes back to closing in and, carried by the hop
// no more, falls to the floor, while closing in waits for it to land. Blocked at the top of its arc 50 units up
// (vertical speed 1.0 a tick), with 2 ticks a frame each fall step moves it by 2 x the speed and the speed grows
// by 1.0: the landing frame's own draw takes it to 48 units up, the next frames to 44, 38, 30, 20 and 8, and the
// one after onto the floor (height 0 without stage data).
TEST(MemberStatusTest, AHopBlockedInTheAirEndsThereAndTheMemberFallsToTheFloor) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()}, {PartyRecordBuilder().id(17).hp(300, 300, 300)}, counting());
  stage_globals().area = {-4000 * 4096, -4000 * 4096, 4000 * 4096, 4000 * 4096};
  PartyUnit& m = *units->member(0);
  EnemyUnit& e = *units->enemy(0);
  // The member (8 x 32 x 8 units) at x -200 in the air; the enemy (8 x 64 x 8) 20 units ahead of it, so the hop's
  // step of 8.0 x 2 ticks along +x runs into it while the member's own place is clear.
  m.half_width = 4;
  m.height = 8;
  m.half_depth = 4;
  e.half_width = 4;
  e.height = 16;
  e.half_depth = 4;
  e.x = m.x + 20 * 4096;
  e.z = m.z;
  fight(2);
  m.state = 2;
  m.hop_active = 0;
  m.ground_state = 1;
  m.launched = 1;
  m.y = -50 * 4096;
  m.velocity = {8 * 4096, 4096, 0};
  const std::int32_t x = m.x;
  m.jump();
  EXPECT_EQ(m.state, 1);
  EXPECT_EQ(m.launched, 0);
  EXPECT_EQ(m.talking, 1);
  EXPECT_EQ(m.x, x);
  EXPECT_EQ(m.y, -48 * 4096);
  for (const std::int32_t height : {44, 38, 30, 20, 8, 0}) {
    m.close_in();
    EXPECT_EQ(m.y, -height * 4096);
    EXPECT_EQ(m.ground_state, height == 0 ? 0 : 1) << height;
    EXPECT_EQ(m.state, 1) << height;
  }
  EXPECT_EQ(m.launched, 0);
}

// A walking step that turns into a hop aims its arc at the floor under the destination: on a stage whose floor
// lies 40 units up everywhere, a member standing on it and hopping 100 units toward +z (hop class 2) starts up at
// (floor - y) / 14 - 9.0 = -9.0 a tick, as on a flat floor, never at a floor height taken at the wrong scale.
TEST(MemberStatusTest, AWalkingHopAimsAtTheFloorUnderItsDestination) {
  BattleHarness h;
  kv::test::BattleProgramImage image;
  image.math_tables();  // the walk measures its step through the square-root table
  h.install_program_image(image);
  auto units = MakeBattleUnits({member_record()}, {PartyRecordBuilder().id(17).hp(300, 300, 300)}, counting());
  StageGlobals& stage = stage_globals();
  stage.area = {-4000 * 4096, -4000 * 4096, 4000 * 4096, 4000 * 4096};
  stage.floor_grid = kv::test::BuildStageFloorGrid(-2000, -2000, 2000, 2000, 200, 200, 20,
                                                   std::vector<std::int16_t>(21 * 20 + 1, -40));
  stage.floor_present = 1;
  PartyUnit& m = *units->member(0);
  EnemyUnit& e = *units->enemy(0);
  e.x = 1000 * 4096;  // far from the path
  e.z = -1000 * 4096;
  m.x = 0;
  m.z = 0;
  m.y = -40 * 4096;
  m.target = nullptr;
  m.fixed_destination = 1;
  m.destination = {0, -40 * 4096, 100 * 4096, 0};
  fight(2);
  m.state = 1;
  m.walk();
  EXPECT_EQ(m.hop_class, 2);
  ASSERT_EQ(m.state, 2);
  EXPECT_EQ(m.velocity[1], -0x9000);
  stage.floor_present = 0;
  stage.floor_grid.clear();
}

TEST(MemberStatusTest, HitPoseShowsAnimation8FromTheMainSet) {
  BattleHarness h;
  auto units = MakeBattleUnits({member_record()});
  PartyUnit& m = *units->member(0);
  m.sprite_set = m.move_sets[2];
  m.hit_pose();
  EXPECT_EQ(m.anim, 8);
  EXPECT_EQ(m.sprite_set, m.main_set);
}

}  // namespace
}  // namespace kv::game::battle
