// Tests of party member control: the start of each action kind, the killer moves' cost and proficiency, the
// voices drawn for a hit and an attack, the automatic revivals in the down state, the idle decision's orders and
// the hop aside from a unit in the way.
#include "game/battle/units/member_control.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

// A member whose slots that draw, speak, walk or price a move only record their calls.
class RecordingMember : public PartyUnit {
 public:
  std::int16_t draw(std::int32_t hold) override {
    draws.push_back(hold);
    return 0;
  }
  void voice(std::int32_t line, std::int32_t /*argument*/) override { voices.push_back(line); }
  void walk() override { ++walks; }
  std::int32_t killer_move_cost(std::int32_t /*slot*/) override { return cost; }

  std::vector<std::int32_t> draws;
  std::vector<std::int32_t> voices;
  int walks = 0;
  std::int32_t cost = 0;
};

class MemberControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<test::BattleHarness>();
    harness_->set_up_party_and_math();
    sounds_ = std::make_unique<test::BattleSoundProbe>();
    test::BattleUnitsOptions options;
    options.make_member = [](int) { return std::make_unique<RecordingMember>(); };
    units_ = test::MakeBattleUnits({test::PartyRecordBuilder().id(1).hp(1000, 1000, 1000).mp(90, 90, 50),
                                    test::PartyRecordBuilder().id(2).hp(800, 800, 800)},
                                   {test::PartyRecordBuilder().id(17).hp(300, 300, 300)}, options);
    battle_globals().state = kStateFight;
    // A wide stage, so that the stage edges stop no step of these tests.
    stage_globals().area = {-4000 * kUnit, -4000 * kUnit, 4000 * kUnit, 4000 * kUnit};
  }
  void TearDown() override {
    units_.reset();
    sounds_.reset();
    harness_.reset();
  }

  RecordingMember& member(int slot = 0) { return static_cast<RecordingMember&>(*units_->member(slot)); }
  std::int32_t action_counter(int slot = 0) {
    const auto& b = units_->member_record(slot).bytes;
    return static_cast<std::int16_t>(b[kMemberActionCounter] | (b[kMemberActionCounter + 1] << 8));
  }
  void set_action_counter(std::int32_t v, int slot = 0) {
    auto& b = units_->member_record(slot).bytes;
    b[kMemberActionCounter] = static_cast<std::uint8_t>(v & 0xFF);
    b[kMemberActionCounter + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::int32_t record_i16(std::size_t offset) {
    const auto& b = units_->member_record(0).bytes;
    return static_cast<std::int16_t>(b[offset] | (b[offset + 1] << 8));
  }
  void set_record_i16(std::size_t offset, std::int32_t v) {
    auto& b = units_->member_record(0).bytes;
    b[offset] = static_cast<std::uint8_t>(v & 0xFF);
    b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }

  std::unique_ptr<test::BattleHarness> harness_;
  std::unique_ptr<test::BattleSoundProbe> sounds_;
  std::unique_ptr<test::BattleUnits> units_;
};

TEST_F(MemberControlTest, BeginActionStartsEachKindInItsState) {
  struct Case {
    std::uint8_t action;
    std::uint8_t state;
    std::int32_t counter_cost;
    std::int32_t attacks_started;
    std::uint8_t loop_limit;
    bool voiced;
  };
  const Case cases[] = {
      {1, 9, 1, 1, 1, true},                             // ground attack
      {4, 12, 1, 1, 1, true},                            // second ground attack
      {2, 10, 1, 0, 0, true},                            // air attacks: no loop limit, not counted
      {3, 11, 1, 0, 0, true},  {6, 15, 3, 0, 0, false},  // cast
      {0, 0, 0, 0, 0, false},                            // idle reset
      {5, 0, 0, 0, 0, false},                            // not a start: idle reset
      {18, 0, 0, 0, 0, false},                           // end of a killer move without an alternative: idle reset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    RecordingMember& m = member();
    m.voices.clear();
    m.state = 3;
    m.talking = 1;
    m.action_count = 0;
    m.action = c.action;
    m.target = units_->enemy(0);
    set_action_counter(10);
    test::RngDrawLog::Scripted({0});  // bit 14 clear: voice 10
    m.begin_action();
    EXPECT_EQ(m.state, c.state);
    EXPECT_EQ(action_counter(), 10 - c.counter_cost);
    EXPECT_EQ(m.action_count, c.attacks_started);
    EXPECT_EQ(m.loop_limit, c.loop_limit);
    EXPECT_EQ(m.voices, c.voiced ? std::vector<std::int32_t>{10} : std::vector<std::int32_t>{});
    if (c.state == 0) {
      EXPECT_EQ(m.talking, 0);
    }
    // The member faces its target (enemies stand at +x of the party).
    EXPECT_EQ(m.facing[0], kMemberFacing);
  }
}

TEST_F(MemberControlTest, ActionCounterNeverFallsBelowZero) {
  RecordingMember& m = member();
  set_action_counter(2);
  m.action = 6;
  m.begin_action();
  EXPECT_EQ(action_counter(), 0);
}

TEST_F(MemberControlTest, RandomVoiceFollowsItsDrawsInOrder) {
  struct Case {
    std::vector<std::uint32_t> draws;
    std::int32_t line;
    std::uint32_t draws_used;
  };
  const Case cases[] = {
      {{0xBFFF}, 10, 1},                     // bit 14 clear
      {{0x4000, 23999}, 11, 2},              // second draw not above 23,999
      {{0x4000, 0x8000 | 24000, 0}, 12, 3},  // only the low 15 bits count
      {{0x4000, 24000, 0x7FFF}, 13, 3},
  };
  for (const Case& c : cases) {
    RecordingMember& m = member();
    m.voices.clear();
    m.depth_bias = 0;
    test::RngDrawLog log = test::RngDrawLog::Scripted(c.draws);
    m.random_voice();
    EXPECT_EQ(m.voices, std::vector<std::int32_t>{c.line});
    EXPECT_EQ(log.count(), c.draws_used);
    EXPECT_EQ(m.depth_bias, 1);
  }
}

TEST_F(MemberControlTest, KillerMoveCostsMpAndRaisesProficiencyUpTo999) {
  struct Case {
    std::int32_t cost;
    std::int32_t proficiency_before;
    std::uint8_t state;
    std::int32_t mp_after;
    std::int32_t proficiency_after;
  };
  // Action 7 runs killer move 1: state 16, proficiency at byte 126 + 2 x 7 = 140; the member has 50 MP.
  const Case cases[] = {
      {30, 10, 16, 20, 11},
      {50, 998, 16, 0, 999},
      {0, 999, 16, 50, 999},
      {51, 10, 0, 50, 10},  // MP below the cost: idle reset, nothing spent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cost);
    RecordingMember& m = member();
    units_->member_stats(0).set_s16(kStatsMp, 50);
    set_record_i16(140, c.proficiency_before);
    set_action_counter(10);
    m.cost = c.cost;
    m.action = 7;
    m.action_count = 0;
    m.target = units_->enemy(0);
    m.begin_action();
    EXPECT_EQ(m.state, c.state);
    EXPECT_EQ(units_->member_stats(0).s16(kStatsMp), c.mp_after);
    EXPECT_EQ(record_i16(140), c.proficiency_after);
    EXPECT_EQ(action_counter(), 8);  // the move's two count even when it is refused
    EXPECT_EQ(m.action_count, c.state == 16 ? 1 : 0);
  }
}

TEST_F(MemberControlTest, KillerMoveWithoutTargetFallsBackToIdle) {
  RecordingMember& m = member();
  m.action = 9;
  m.target = nullptr;
  set_action_counter(10);
  m.begin_action();
  EXPECT_EQ(m.state, 0);
  EXPECT_EQ(action_counter(), 10);
}

TEST_F(MemberControlTest, EndOfKillerMoveRunsItsAlternativeOnce) {
  RecordingMember& m = member();
  units_->member_record(0).bytes[kMemberKillerSlots + 2] = 5;  // slot 0's alternative: move 5
  m.move_index = 0;
  m.action = 18;
  m.begin_action();
  EXPECT_EQ(m.alt_toggle, 1);
  EXPECT_EQ(m.order, kOrderKiller0);
  EXPECT_EQ(m.state, 0);
  // The alternative's end clears the toggle and orders nothing more.
  m.order = 0;
  m.action = 18;
  m.begin_action();
  EXPECT_EQ(m.alt_toggle, 0);
  EXPECT_EQ(m.order, 0);
}

// The end of a killer move of order slot 0 or 1 runs that slot's own alternative (record byte 206 or 207) once
// more, and nothing when its own alternative slot is empty, whatever the other slot holds.
TEST_F(MemberControlTest, EndOfKillerMoveOrdersOnlyItsOwnSlotsAlternative) {
  struct Case {
    std::int16_t index;
    std::uint8_t alt0, alt1;  // record bytes 206 and 207
    std::uint8_t toggle;
    std::uint8_t order;
  };
  const Case cases[] = {
      {0, 5, 0, 1, kOrderKiller0}, {1, 0, 6, 1, kOrderKiller1}, {1, 0, 1, 1, kOrderKiller1},
      {0, 0, 6, 0, kOrderNone},    {1, 5, 0, 0, kOrderNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index * 100 + c.alt0 * 10 + c.alt1);
    RecordingMember& m = member();
    units_->member_record(0).bytes[kMemberKillerSlots + 2] = c.alt0;
    units_->member_record(0).bytes[kMemberKillerSlots + 3] = c.alt1;
    m.alt_toggle = 0;
    m.order = 0;
    m.move_index = c.index;
    m.action = 18;
    m.begin_action();
    EXPECT_EQ(m.alt_toggle, c.toggle);
    EXPECT_EQ(m.order, c.order);
    EXPECT_EQ(m.state, kMemberIdle);
  }
}

TEST_F(MemberControlTest, HitVoiceIs18OnlyWhenHpFirstFallsToAQuarter) {
  RecordingMember& m = member();
  UnitStats& s = units_->member_stats(0);
  set_action_counter(10);
  // 1000 max HP: a quarter is 250. HP seen last 300, now 250: voice 18.
  s.set_s32(28, 250);
  m.last_hit_hp = 300;
  m.pending_knockback = 1;
  m.control();
  EXPECT_EQ(m.voices.front(), 18);
  EXPECT_EQ(m.last_hit_hp, 250);
  EXPECT_EQ(battle_globals().member_values[0], 255);
  EXPECT_EQ(action_counter(), 9);
  // The next hit at the same HP takes a random hit voice: bit 14 clear gives 14.
  m.voices.clear();
  m.pending_knockback = 1;
  test::RngDrawLog::Scripted({0});
  m.control();
  EXPECT_EQ(m.voices.front(), 14);
}

TEST_F(MemberControlTest, RandomHitVoicesFollowTheirDraws) {
  struct Case {
    std::vector<std::uint32_t> draws;
    std::int32_t line;
  };
  const Case cases[] = {
      {{0x4000, 21999}, 15},
      {{0x4000, 22000, 19999}, 16},
      {{0x4000, 22000, 20000}, 17},
  };
  for (const Case& c : cases) {
    RecordingMember& m = member();
    m.voices.clear();
    m.last_hit_hp = 1000;
    m.pending_knockback = 1;
    test::RngDrawLog::Scripted(c.draws);
    m.control();
    ASSERT_FALSE(m.voices.empty());
    EXPECT_EQ(m.voices.front(), c.line);
  }
}

TEST_F(MemberControlTest, AutomaticRevivalsStandTheMemberUpAfter60Ticks) {
  struct Case {
    int word;
    std::uint32_t bit;
    std::int32_t hp_after;
    bool revival_sound;
  };
  const Case cases[] = {
      {2, 0x08000000, 1000, true},  // full HP and sound 23
      {0, 0x40, 100, false},        // max HP / 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    sounds_->clear();
    RecordingMember& m = member();
    UnitStats& s = units_->member_stats(0);
    s.set_s32(28, 0);
    s.set_u8(kStatsStatus, 1);
    m.state = kMemberDown;
    m.state_timer = 0;
    m.effect_flags = {};
    m.effect_flags[static_cast<std::size_t>(c.word)] = c.bit;
    battle_globals().ticks = 4;
    for (int frame = 0; frame < 15; ++frame) m.control();  // 60 ticks: not above 60 yet
    EXPECT_EQ(m.state, kMemberDown);
    EXPECT_EQ(s.s32(28), 0);
    m.control();
    EXPECT_EQ(m.state, 0);
    EXPECT_EQ(s.s32(28), c.hp_after);
    EXPECT_EQ(s.u8(kStatsStatus) & 1, 0);
    EXPECT_EQ(sounds_->heard(23), c.revival_sound);
    if (c.word == 2) {
      EXPECT_EQ(m.effect_flags[2] & c.bit, 0u);
    }
  }
}

// A down member with a revival counts no ticks while the battle is paused: 20 paused frames of 4 ticks leave it
// down with 0 HP.
TEST_F(MemberControlTest, DownMemberCountsNoRevivalTicksWhilePaused) {
  RecordingMember& m = member();
  UnitStats& s = units_->member_stats(0);
  s.set_s32(28, 0);
  s.set_u8(kStatsStatus, 1);
  m.state = kMemberDown;
  m.effect_flags[2] = 0x08000000;
  battle_globals().ticks = 4;
  battle_globals().flags = kFlagPaused;
  for (int frame = 0; frame < 20; ++frame) m.control();
  EXPECT_EQ(m.state, kMemberDown);
  EXPECT_EQ(m.state_timer, 0);
  EXPECT_EQ(s.s32(28), 0);
}

// A member the damage code has knocked down (a pending state) says voice 19, shows the HUD value 255 and loses
// its timed status and the status bits 0x06000000 and 0xF0000000 of effect word 2; the automatic-revival bit
// 0x08000000 stays, so the revival still comes.
TEST_F(MemberControlTest, PendingStateSaysVoice19AndKeepsOnlyTheRevivalBit) {
  RecordingMember& m = member();
  set_action_counter(10);
  m.pending_state = kMemberDown;
  m.effect_flags[2] = 0xFE000000;
  m.timed_status = 0x24;
  m.control();
  ASSERT_FALSE(m.voices.empty());
  EXPECT_EQ(m.voices.front(), 19);
  EXPECT_EQ(battle_globals().member_values[0], 255);
  EXPECT_EQ(action_counter(), 9);
  EXPECT_EQ(m.effect_flags[2], 0x08000000u);
  EXPECT_EQ(m.timed_status, 0u);
}

TEST_F(MemberControlTest, DownMemberWithoutRevivalLiesStill) {
  RecordingMember& m = member();
  m.state = kMemberDown;
  m.facing = {100, 5, 5};
  battle_globals().ticks = 4;
  for (int frame = 0; frame < 20; ++frame) m.control();
  EXPECT_EQ(m.state, kMemberDown);
  EXPECT_EQ(m.anim, 7);
  EXPECT_EQ(m.facing, (std::array<std::int32_t, 3>{-4096, 0, 0}));
}

// The texture-cache refresh timer is counted by the member's control, once a frame and only while the battle
// is not paused: a frame's update must not count it a second time.
TEST_F(MemberControlTest, TextureRefreshTimerRunsDownOnceAFrameUnlessPaused) {
  RecordingMember& m = member();
  m.state = kMemberDown;
  BattleGlobals& g = battle_globals();
  g.ticks = 3;
  m.refresh_timer = 8;
  m.update();
  EXPECT_EQ(m.refresh_timer, 5);
  g.flags = kFlagPaused;
  m.update();
  EXPECT_EQ(m.refresh_timer, 5);
  g.flags = 0;
  m.update();
  m.update();
  EXPECT_EQ(m.refresh_timer, 0);
}

TEST_F(MemberControlTest, IdleDecisionCarriesOutTheOrder) {
  RecordingMember& m = member();
  units_->member_record(0).bytes[kMemberKillerSlots + 1] = 3;  // order slot 1: killer move 3
  m.move_distances = {{{50, 80}, {0, 0}, {60, 90}, {0, 0}}};
  struct Case {
    std::uint8_t order;
    std::uint8_t alt;
    std::int32_t target_x;  // whole units
    std::uint8_t state;
    std::uint8_t action;
    std::int16_t keep;
    std::int16_t move_index;
    int walks;
  };
  const Case cases[] = {
      {kOrderMove, 0, 100, kMemberCloseIn, 1, 0, 0, 1},
      {kOrderKiller0, 0, 100, kMemberCloseIn, 6, 50, 0, 1},   // near: entry 0
      {kOrderKiller0, 0, 1200, kMemberCloseIn, 6, 80, 0, 1},  // beyond 880.0: entry 1
      {kOrderKiller0, 1, 100, kMemberCloseIn, 6, 60, 2, 1},   // the alternative: entry 4
      {kOrderKiller1, 0, 100, 0, 9, 0, 1, 0},                 // no distance: begin_action, move 3 (action 9)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order) * 10 + c.alt);
    m.walks = 0;
    m.state = 0;
    m.talking = 0;
    m.cooldown = 0;
    m.keep_distance = 0;
    m.alt_toggle = c.alt;
    m.order = c.order;
    Unit* e = units_->enemy(0);
    e->x = m.x + c.target_x * kUnit;
    e->y = m.y;
    e->z = m.z;
    m.target = e;
    m.cost = 1000;  // the killer move cannot be paid: begin_action ends in the idle reset
    m.control();
    EXPECT_EQ(m.walks, c.walks);
    EXPECT_EQ(m.order, 0);
    EXPECT_EQ(m.state, c.state);
    EXPECT_EQ(m.action, c.action);
    EXPECT_EQ(m.keep_distance, c.keep);
    if (c.order != kOrderMove) {
      EXPECT_EQ(m.move_index, c.move_index);
    }
  }
}

// An order for slot 0's killer move (move 3) on a near enemy with no approach distance starts and pays the move:
// action 6 + 3 = 9, state 9 + 9 = 18, MP 50 - 20 = 30, practice at byte 126 + 2 x 9 = 144 from 7 to 8, the move's
// voice 2 x 0 = 0 (slot 39's base). At its end the alternative of slot 2 (move 5) is ordered once: the order
// comes back with killer index 0 + 2 x 1 = 2 and action 6 + 5 = 11 (state 20); its own end orders nothing more.
TEST_F(MemberControlTest, KillerMoveOrderRunsTheMoveThenItsAlternativeOnce) {
  RecordingMember& m = member();
  units_->member_record(0).bytes[kMemberKillerSlots] = 3;
  units_->member_record(0).bytes[kMemberKillerSlots + 2] = 5;
  set_record_i16(144, 7);
  m.cost = 20;
  m.target = units_->enemy(0);
  m.order = kOrderKiller0;
  m.control();
  EXPECT_EQ(m.order, 0);
  EXPECT_EQ(m.action, 9);
  EXPECT_EQ(m.state, 25 - 7);
  EXPECT_EQ(m.move_index, 0);
  EXPECT_EQ(units_->member_stats(0).s16(kStatsMp), 30);
  EXPECT_EQ(record_i16(144), 8);
  ASSERT_FALSE(m.voices.empty());
  EXPECT_EQ(m.voices.front(), 0);

  m.action = 18;
  m.begin_action();
  EXPECT_EQ(m.state, kMemberIdle);
  EXPECT_EQ(m.order, kOrderKiller0);
  m.target = units_->enemy(0);
  m.control();
  EXPECT_EQ(m.move_index, 2);
  EXPECT_EQ(m.action, 11);
  EXPECT_EQ(m.state, 20);
  EXPECT_EQ(units_->member_stats(0).s16(kStatsMp), 10);

  m.action = 18;
  m.begin_action();
  EXPECT_EQ(m.alt_toggle, 0);
  EXPECT_EQ(m.order, 0);
  EXPECT_EQ(m.state, kMemberIdle);
}

TEST_F(MemberControlTest, AllFleeSendsTheMemberAway) {
  RecordingMember& m = member();
  battle_globals().all_flee = 1;
  m.order = kOrderMove;
  m.control();
  EXPECT_EQ(m.state, kMemberFlee);
  EXPECT_EQ(m.talking, 1);
  EXPECT_EQ(m.walks, 0);
}

TEST_F(MemberControlTest, MemberBlockedFor30TicksHopsAside) {
  struct Case {
    const char* what;
    bool room;  // a stage wide enough for a step of 64.0
    std::uint8_t state_after;
    std::uint8_t hop_class;
  };
  const Case cases[] = {{"room to step", true, kMemberHop, 2}, {"boxed in", false, kMemberIdle, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMember& m = member();
    Unit* other = units_->enemy(0);
    for (Unit* u : {static_cast<Unit*>(&m), other}) {
      u->half_width = 4;
      u->height = 8;
      u->half_depth = 4;
    }
    // The enemy stands on the member's spot; x and z equal: the first try is the z step toward -z.
    other->x = m.x;
    other->y = m.y;
    other->z = m.z;
    m.state = kMemberIdle;
    m.cooldown = 0;
    m.blocked_ticks = 0;
    m.hop_active = 0;
    m.hop_class = 0;
    m.velocity = {};
    if (!c.room) stage_globals().area = {m.x - 20 * kUnit, m.z - 20 * kUnit, m.x + 20 * kUnit, m.z + 20 * kUnit};
    battle_globals().ticks = 10;
    m.control();
    m.control();
    EXPECT_EQ(m.state, kMemberIdle);
    EXPECT_EQ(m.blocked_ticks, 20);
    EXPECT_EQ(m.blocked_by_unit, 1);
    m.control();  // 30 ticks: above 29
    EXPECT_EQ(m.state, c.state_after);
    EXPECT_EQ(m.hop_class, c.hop_class);
    EXPECT_EQ(m.hop_active, c.room ? 1 : 0);
    if (c.room) {
      EXPECT_EQ(m.blocked_ticks, 0);
      EXPECT_EQ(m.velocity, (std::array<std::int32_t, 3>{0, (0 - m.y) / 18 - 0x9000, -0x40000 / 18}));
      EXPECT_EQ(m.destination[2], m.z - 0x40000);
    }
  }
}

TEST_F(MemberControlTest, SidestepChoosesTheFirstFreeSide) {
  struct Case {
    std::int32_t other_dx;  // world units x 4096 from the member
    std::int32_t other_dz;
    std::int32_t hop;
    std::int32_t step_x, step_z;
    std::int32_t facing_x;
  };
  const Case cases[] = {
      {100 * kUnit, 0, 1, -0x40000, 0, kMemberFacing},  // x away, still facing the other
      {-100 * kUnit, 0, 1, 0x40000, 0, -kMemberFacing},
      {4000, -kUnit, 2, 0, 0x40000, 0},  // stacked in x: z away (other below)
      {4000, kUnit, 2, 0, -0x40000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other_dx);
    RecordingMember& m = member();
    Unit* other = units_->enemy(0);
    other->x = m.x + c.other_dx;
    other->z = m.z + c.other_dz;
    m.facing = {0, 0, 0};
    m.target = other;
    m.blocked_ticks = 40;
    const std::int32_t x = m.x;
    const std::int32_t z = m.z;
    EXPECT_EQ(m.sidestep(other), c.hop);
    EXPECT_EQ(m.state, kMemberHop);
    EXPECT_EQ(m.destination[0], x + c.step_x);
    EXPECT_EQ(m.destination[2], z + c.step_z);
    EXPECT_EQ(m.facing[0], c.facing_x);
    EXPECT_EQ(m.target, nullptr);
    EXPECT_EQ(m.blocked_ticks, 0);
  }
}

TEST_F(MemberControlTest, SidestepStaysWhenEverySideIsBlocked) {
  RecordingMember& m = member();
  // A stage too narrow for any step of 64.0 units around the member.
  stage_globals().area = {m.x - kUnit, m.z - kUnit, m.x + kUnit, m.z + kUnit};
  m.state = 0;
  Unit* other = units_->enemy(0);
  EXPECT_EQ(m.sidestep(other), 0);
  EXPECT_EQ(m.state, 0);
}

// A member with a retreat chance (its data byte 35) backs away from its target: nothing while it already
// retreats, when the target looks away from it, or within 0x17FFFF of a stage side (no draw then); otherwise a
// draw below 20 must fall below the chance. With a keep distance of 0 the approach always answers, so the retreat
// starts (flag set, answer 1).
TEST_F(MemberControlTest, RetreatNeedsItsChanceATargetFacingTheMemberAndRoomToBackAway) {
  class RetreatingMember : public RecordingMember {
   public:
    std::int32_t data_byte(std::int32_t n) override { return n == 35 ? 10 : 0; }
  };
  test::BattleUnitsOptions options;
  options.make_member = [](int) { return std::make_unique<RetreatingMember>(); };
  units_.reset();
  units_ = test::MakeBattleUnits({test::PartyRecordBuilder().id(1).hp(1000, 1000, 1000)},
                                 {test::PartyRecordBuilder().id(17).hp(300, 300, 300)}, options);
  stage_globals().area = {-1000 * kUnit, -1000 * kUnit, 1000 * kUnit, 1000 * kUnit};
  struct Case {
    const char* what;
    std::uint8_t already;
    std::int32_t member_x;      // whole units
    std::int32_t enemy_x;       // whole units
    std::int32_t enemy_facing;  // facing x of the enemy
    std::uint32_t draw;         // the draw below 20
    std::int32_t answer;
    std::uint32_t draws;
  };
  constexpr std::int32_t kLeft = -kMemberFacing;
  constexpr std::int32_t kRight = kMemberFacing;
  const Case cases[] = {
      {"draw 9 below the chance 10", 0, -200, 200, kLeft, 9, 1, 1},
      {"draw 10 is not below it", 0, -200, 200, kLeft, 10, 0, 1},
      {"raw 29 is 9 below 20", 0, -200, 200, kLeft, 29, 1, 1},
      {"raw 30 is 10 below 20", 0, -200, 200, kLeft, 30, 0, 1},
      {"already retreating", 1, -200, 200, kLeft, 0, 0, 0},
      {"the target on the right looks away", 0, -200, 200, kRight, 0, 0, 0},
      {"the target on the left looks away", 0, -200, -400, kLeft, 0, 0, 0},
      {"the target on the left looks at the member", 0, -200, -400, kRight, 0, 1, 1},
      {"the target level with the member, looking left", 0, -200, -200, kLeft, 0, 1, 1},
      {"the target level with the member, looking right", 0, -200, -200, kRight, 0, 1, 1},
      {"the target looks neither way", 0, -200, 200, 0, 0, 1, 1},
      {"the target on the left looks neither way", 0, -200, -400, 0, 0, 1, 1},
      {"near the stage's left side", 0, -1000 + 383, 200, kLeft, 0, 0, 0},
      {"just far enough from it", 0, -1000 + 384, 200, kLeft, 0, 1, 1},
      {"near the stage's right side", 0, 1000 - 383, 200, kRight, 0, 0, 0},
      {"just far enough from that", 0, 1000 - 384, 200, kRight, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMember& m = member();
    Unit* e = units_->enemy(0);
    m.x = c.member_x * kUnit;
    e->x = c.enemy_x * kUnit;
    e->facing = {c.enemy_facing, 0, 0};
    m.target = e;
    m.retreat = c.already;
    m.keep_distance = 0;
    test::RngDrawLog log = test::RngDrawLog::Scripted({c.draw}, 0);
    EXPECT_EQ(m.try_retreat(), c.answer);
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(m.retreat, c.answer == 1 ? 1 : c.already);
  }
}

// The camera follows the controlled member (camera mode 7 on it, its follow byte 1) only when the battle is not
// paused, the member is the controlled one, it has no camera follow yet and no caster holds the camera.
TEST_F(MemberControlTest, CameraFollowsOnlyTheControlledMemberWhenNothingElseHoldsIt) {
  struct Case {
    const char* what;
    std::uint8_t controlled;
    std::uint8_t flags;
    std::uint8_t follow_before;
    bool caster;
    std::uint8_t follow_after;
  };
  const Case cases[] = {
      {"controlled, free camera", 0, 0, 0, false, 1},
      {"another member is controlled", 1, 0, 0, false, 0},
      {"paused", 0, kFlagPaused, 0, false, 0},
      {"already following with mode 15", 0, 0, 2, false, 2},
      {"a caster holds the camera", 0, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Camera camera;
    BattleGlobals& g = battle_globals();
    g.camera = &camera;
    g.controlled_slot = c.controlled;
    g.flags = c.flags;
    g.camera_caster = c.caster ? units_->enemy(0) : nullptr;
    RecordingMember& m = member();
    m.camera_follow = c.follow_before;
    m.camera_follow_member();
    EXPECT_EQ(m.camera_follow, c.follow_after);
    if (c.follow_after == 1) {
      EXPECT_EQ(camera.mode, 7);
      EXPECT_EQ(camera.focus, &m);
    }
    g.camera = nullptr;
    g.camera_caster = nullptr;
    g.flags = 0;
  }
}

// Killer-move slot n's sprite set: the member draws from move set n, which keeps the main set's texture pages
// and palettes of rows 0..3 and takes the slot's animation table (section 0), sequences (section 1), row 3's
// layouts (section 2) and images (section 3) and row 3's palette (the slot's move palette). Slots past 3 and
// empty move sets change nothing.
TEST_F(MemberControlTest, KillerMoveSpriteSetTakesTheSlotsSectionsOverTheMainRows) {
  RecordingMember& m = member();
  SpriteSet main_set{};
  main_set.tpage = {11, 12, 13, 14, 0, 0, 0, 0};
  main_set.palette = {21, 22, 23, 24, 0, 0, 0, 0};
  std::array<SpriteSet, 4> sets{};
  // Section s of slot n holds the bytes (n, s).
  std::array<std::array<std::array<std::uint8_t, 2>, 4>, 4> bytes{};
  for (std::size_t n = 0; n < 4; ++n) {
    for (std::size_t sec = 0; sec < 4; ++sec) {
      bytes[n][sec] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(sec)};
      // move_section holds sections 3, 2, 1 and 0, four slots each.
      m.move_section[4 * (3 - sec) + n] = std::span<const std::uint8_t>(bytes[n][sec]);
    }
    m.move_clut[n] = static_cast<std::int16_t>(100 + n);
  }
  // The sets live on this stack: the member lets go of them however the test ends.
  struct ForgetSets {
    RecordingMember& member;
    ~ForgetSets() {
      member.sprite_set = nullptr;
      member.main_set = nullptr;
      member.move_sets = {};
    }
  } forget{m};
  m.main_set = &main_set;
  m.move_sets = {&sets[0], nullptr, &sets[2], &sets[3]};
  m.sprite_set = &main_set;

  m.use_alt_sprite_set(2);
  ASSERT_EQ(m.sprite_set, &sets[2]);
  const SpriteSet& s = sets[2];
  EXPECT_EQ(s.animations.data(), bytes[2][0].data());
  EXPECT_EQ(s.sequences.data(), bytes[2][1].data());
  EXPECT_EQ(s.layouts[3].data(), bytes[2][2].data());
  EXPECT_EQ(s.images[3].data(), bytes[2][3].data());
  EXPECT_EQ((std::array<std::uint16_t, 4>{s.tpage[0], s.tpage[1], s.tpage[2], s.tpage[3]}),
            (std::array<std::uint16_t, 4>{11, 12, 13, 14}));
  EXPECT_EQ((std::array<std::uint16_t, 4>{s.palette[0], s.palette[1], s.palette[2], s.palette[3]}),
            (std::array<std::uint16_t, 4>{21, 22, 23, 102}));

  m.use_alt_sprite_set(1);  // an empty move set
  EXPECT_EQ(m.sprite_set, &sets[2]);
  m.use_alt_sprite_set(4);  // past the four slots
  EXPECT_EQ(m.sprite_set, &sets[2]);
}

// The danger mark: a member below a quarter of its HP (1000 / 4 = 250) that is off screen during the fight gets
// an arrow at the screen edge with its mark sprite (kind 33); back on screen, at a quarter or more, or outside
// the fight, the mark goes.
TEST_F(MemberControlTest, DangerMarkPointsAtAMemberInDangerOffScreen) {
  struct Case {
    const char* what;
    std::int32_t hp;
    std::int16_t screen_x;
    std::uint8_t battle_state;
    bool marked;
  };
  const Case cases[] = {
      {"below a quarter, off screen", 249, 400, kStateFight, true},
      {"back on screen", 249, 100, kStateFight, false},
      {"off screen again", 249, -30, kStateFight, true},
      {"a quarter exactly", 250, 400, kStateFight, false},
      {"off screen, below a quarter, fight over", 249, 400, kStateOver, false},
  };
  sprite_pool_create();  // the mark comes from the overlay sprites
  RecordingMember& m = member();
  struct DropPool {
    RecordingMember& member;
    ~DropPool() {
      if (member.attached_sprite != nullptr) sprite_release(member.attached_sprite);
      member.attached_sprite = nullptr;
      sprite_pool_destroy();
    }
  } drop_pool{m};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    battle_globals().state = c.battle_state;
    units_->member_stats(0).set_s32(28, c.hp);
    m.screen_x = c.screen_x;
    m.screen_y = 100;
    m.state = kMemberHitPose;  // a state whose slot only draws: nothing moves the member
    m.control();
    if (c.marked) {
      ASSERT_NE(m.attached_sprite, nullptr);
      EXPECT_EQ(m.attached_sprite->kind, 33);
    } else {
      EXPECT_EQ(m.attached_sprite, nullptr);
    }
  }
}

// After a won fight (battle state above 3, outcome 0) an idle member takes its closing pose (state 7, blend and
// tint cleared, state timer 0), and the camera turns to it (mode 6) when it is the closing member. In state 3,
// or after a flight, it stays idle.
TEST_F(MemberControlTest, WonFightSendsIdleMembersIntoTheirClosingPose) {
  struct Case {
    const char* what;
    std::uint8_t battle_state;
    std::uint8_t outcome;
    std::uint8_t closing_member;
    std::uint8_t state_after;
    bool camera_turns;
  };
  const Case cases[] = {
      {"won, this member closes", kStateResult, kOutcomeWon, 0, kMemberHitPose, true},
      {"won, another member closes", kStateResult, kOutcomeWon, 1, kMemberHitPose, false},
      {"fight just over", kStateOver, kOutcomeWon, 0, kMemberIdle, false},
      {"fled", kStateResult, kOutcomeFled, 0, kMemberIdle, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Camera camera;
    BattleGlobals& g = battle_globals();
    g.camera = &camera;
    g.state = c.battle_state;
    g.outcome = c.outcome;
    g.closing_member = c.closing_member;
    RecordingMember& m = member();
    m.state = kMemberIdle;
    m.blend = 2;
    m.tint_kind = 1;
    m.state_timer = 33;
    m.control();
    EXPECT_EQ(m.state, c.state_after);
    if (c.state_after == kMemberHitPose) {
      EXPECT_EQ(m.blend, 0);
      EXPECT_EQ(m.tint_kind, 0);
      EXPECT_EQ(m.state_timer, 0);
    }
    EXPECT_EQ(camera.mode == 6 && camera.focus == &m, c.camera_turns);
    g.camera = nullptr;
  }
}

// A member without battle data (no member record) skips every step of the record and acts all the same: the
// ground attack starts, a killer move is paid and started without a practice count, its end orders nothing, and
// a hit's counter step is skipped.
TEST_F(MemberControlTest, MemberWithoutBattleDataSkipsTheRecordSteps) {
  RecordingMember& m = member();
  m.member = nullptr;
  m.target = units_->enemy(0);
  m.action = 1;
  m.begin_action();
  EXPECT_EQ(m.state, kMemberAttack);
  m.cost = 10;
  m.action = 7;
  m.begin_action();
  EXPECT_EQ(m.state, kMemberKillerFirst);
  EXPECT_EQ(units_->member_stats(0).s16(kStatsMp), 40);
  m.move_index = 0;
  m.action = 18;
  m.begin_action();
  EXPECT_EQ(m.alt_toggle, 0);
  EXPECT_EQ(m.order, kOrderNone);
  EXPECT_EQ(m.state, kMemberIdle);
  m.pending_knockback = 1;
  m.last_hit_hp = 1000;
  test::RngDrawLog::Scripted({0});
  m.control();
  ASSERT_FALSE(m.voices.empty());
  EXPECT_EQ(m.voices.back(), 14);
  m.member = &units_->member_record(0);
}

// A member's busy countdown (60 ticks after a cast) runs in its control step and again in the update's timers.
// Whatever the ticks, the countdown ends through the control step, which frees the member: idle, no longer in
// action, no target. A timer count that took it from 2 to 0 first would leave the member in action for good, and
// the pad's confirm, which waits for a member not in action, would never order it again.
TEST_F(MemberControlTest, BusyCountdownAlwaysEndsInActionWhateverTheTicks) {
  for (const std::int32_t ticks : {1, 2, 3, 4}) {
    SCOPED_TRACE(ticks);
    RecordingMember& m = member();
    battle_globals().ticks = ticks;
    battle_globals().flags = 0;
    units_->member_stats(0).set_u8(kStatsStatus, 0);
    m.timed_status = 0;
    m.state = kMemberIdle;
    m.action = 0;
    m.order = 0;
    m.talking = 1;
    m.cooldown = 60;
    m.target = units_->enemy(0);
    for (int frame = 0; frame < 60 && m.cooldown != 0; ++frame) m.update();
    EXPECT_EQ(m.cooldown, 0);
    EXPECT_EQ(m.talking, 0);
    EXPECT_EQ(m.state, kMemberIdle);
    EXPECT_EQ(m.target, nullptr);
  }
}

// Conditions that hold a member: status bit 0x40 loops its animation 5; a status bit of 0xE6 or a timed
// condition of 0x48 keeps it where it is, busy, drawn without time passing (hold 1), its action not run; with a
// busy countdown as well, the countdown runs and at 1 or less the member is free again (idle, no target).
TEST_F(MemberControlTest, HeldMembersStandStillUntilTheirCountdownFreesThem) {
  struct Case {
    const char* what;
    std::uint8_t status;
    std::uint32_t timed;
    std::int16_t cooldown;
    std::uint8_t state_after;
    std::uint16_t anim_after;
    std::int32_t hold;
    std::int16_t cooldown_after;
  };
  const Case cases[] = {
      {"status 0x40: animation 5 loops", 0x40, 0, 0, kMemberAttack, 5, 0, 0},
      {"status 0x20 holds", 0x20, 0, 0, kMemberAttack, 9, 1, 0},
      {"status 0x80 holds", 0x80, 0, 0, kMemberAttack, 9, 1, 0},
      {"timed 0x08 holds", 0, 0x08, 0, kMemberAttack, 9, 1, 0},
      {"timed 0x40 holds", 0, 0x40, 0, kMemberAttack, 9, 1, 0},
      {"status 0x01 is no hold here", 0x01, 0, 0, kMemberAttack, 11, 0, 0},
      {"held with a countdown of 6: 6 - 4 = 2 runs on", 0x20, 0, 6, kMemberAttack, 9, 1, 2},
      {"held with a countdown of 5: 5 - 4 = 1 frees", 0x20, 0, 5, kMemberIdle, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMember& m = member();
    units_->member_stats(0).set_u8(kStatsStatus, c.status);
    battle_globals().ticks = 4;
    m.timed_status = c.timed;
    m.cooldown = c.cooldown;
    m.state = kMemberAttack;
    m.action = 1;
    m.anim = 9;
    m.loop_limit = 1;
    m.talking = 0;
    m.target = units_->enemy(0);
    m.draws.clear();
    // Every draw high: the timed conditions do not wear off in this frame's status step.
    test::RngDrawLog::Scripted({0x7FFF}, 0x7FFF);
    m.control();
    EXPECT_EQ(m.state, c.state_after);
    ASSERT_FALSE(m.draws.empty());
    EXPECT_EQ(m.draws.back(), c.hold);
    EXPECT_EQ(m.cooldown, c.cooldown_after);
    if (c.status == 0x40) {
      EXPECT_EQ(m.anim, 5);
      EXPECT_EQ(m.loop_limit, 0);
      EXPECT_EQ(m.talking, 1);
    } else if (c.status != 0x01 && c.state_after == kMemberAttack) {
      EXPECT_EQ(m.anim, c.anim_after);
      EXPECT_EQ(m.talking, 1);
    } else if (c.state_after == kMemberIdle) {
      EXPECT_EQ(m.target, nullptr);
      EXPECT_EQ(m.talking, 0);
      EXPECT_EQ(m.action, 0);
    }
  }
}

// The knock-back guard lasts while its countdown runs: the countdown falls by the ticks, and when it would fall
// below 1 it becomes 0 and the guard goes. It stands still while the battle is paused or the member waits to
// cast (state 14).
TEST_F(MemberControlTest, GuardCountdownRunsDownUnlessPausedOrWaitingToCast) {
  struct Case {
    const char* what;
    std::int16_t timer;
    std::int32_t ticks;
    std::uint8_t flags;
    std::uint8_t state;
    std::int16_t timer_after;
    std::uint8_t guard_after;
  };
  const Case cases[] = {
      {"6 - 4 = 2 runs on", 6, 4, 0, kMemberHitPose, 2, 1},
      {"2 - 1 = 1 runs on", 2, 1, 0, kMemberHitPose, 1, 1},
      {"1 - 1 = 0 ends it", 1, 1, 0, kMemberHitPose, 0, 0},
      {"2 - 4 ends it", 2, 4, 0, kMemberHitPose, 0, 0},
      {"paused", 2, 4, kFlagPaused, kMemberHitPose, 2, 1},
      {"waiting to cast", 2, 4, 0, kMemberWait, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMember& m = member();
    BattleGlobals& g = battle_globals();
    g.ticks = c.ticks;
    g.flags = c.flags;
    m.state = c.state;
    m.guard_timer = c.timer;
    m.guard = 1;
    m.control();
    EXPECT_EQ(m.guard_timer, c.timer_after);
    EXPECT_EQ(m.guard, c.guard_after);
    g.flags = 0;
  }
}

// The AI choice of a member with the timed condition 0x10: the condition is spent and the member walks to a random
// point within 768 units (two draws a try, x then z, each -768.0 + raw mod 1,536.0: raw 0 and 0 give the point
// 768 units toward -x and -z); with no free point in ten tries it only loses the condition. Its tactics do not run
// in that frame.
TEST_F(MemberControlTest, TimedConditionSendsTheMemberToARandomPointOnce) {
  RecordingMember& m = member();
  const std::int32_t x = m.x;
  const std::int32_t z = m.z;
  m.timed_status = 0x10;
  m.state = kMemberIdle;
  test::RngDrawLog draws = test::RngDrawLog::Scripted({0, 0}, 0);
  m.run_tactics();
  EXPECT_EQ(draws.count(), 2u);
  EXPECT_EQ(m.timed_status & 0x10u, 0u);
  EXPECT_EQ(m.walks, 1);
  EXPECT_EQ(m.state, kMemberCloseIn);
  EXPECT_EQ(m.fixed_destination, 1);
  EXPECT_EQ(m.action, 0);
  EXPECT_EQ(m.destination[0], x - 768 * kUnit);
  EXPECT_EQ(m.destination[2], z - 768 * kUnit);

  // A stage too small for any point: ten tries, twenty draws, and only the condition goes.
  stage_globals().area = {x - kUnit, z - kUnit, x + kUnit, z + kUnit};
  m.walks = 0;
  m.state = kMemberIdle;
  m.timed_status = 0x10;
  test::RngDrawLog blocked = test::RngDrawLog::Scripted({0, 0}, 0);
  m.run_tactics();
  EXPECT_EQ(blocked.count(), 20u);
  EXPECT_EQ(m.timed_status & 0x10u, 0u);
  EXPECT_EQ(m.walks, 0);
  EXPECT_EQ(m.state, kMemberIdle);
}

// An idle member shows what it does: animation 16 while it speaks in fury, 15 while it speaks, else 0; a member
// the player walks by hand (flag 0x04) keeps the animation it has.
TEST_F(MemberControlTest, IdleAnimationShowsTalkAndFury) {
  struct Case {
    const char* what;
    std::int32_t talk_handle;
    std::int32_t fury;
    std::uint8_t flags;
    std::uint16_t anim;
  };
  const Case cases[] = {
      {"speaking in fury", 0x40000123, 600, 0, 16},
      {"speaking", 0x40000123, 0, 0, 15},
      {"silent", 0, 600, 0, 0},
      {"walked by hand", 0x40000123, 600, 0x04, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMember& m = member();
    m.state = kMemberIdle;
    m.anim = 9;
    m.talk_handle = c.talk_handle;
    m.fury_timer = c.fury;
    m.member_flags = c.flags;
    m.control();
    EXPECT_EQ(m.anim, c.anim);
  }
}

// The distance comes from the program image's square-root table, so the cases keep clear of the 880.0 border.
TEST_F(MemberControlTest, FarMeansBeyond880Units) {
  const RecordingMember& m = member();
  Unit* e = units_->enemy(0);
  e->y = m.y;
  e->z = m.z;
  for (const auto& [dx, far] :
       {std::pair{860, false}, std::pair{-860, false}, std::pair{900, true}, std::pair{-900, true}}) {
    e->x = m.x + dx * kUnit;
    EXPECT_EQ(is_far_from(&m, e), far) << dx;
  }
  EXPECT_FALSE(is_far_from(&m, nullptr));
}

}  // namespace
}  // namespace kv::game::battle
