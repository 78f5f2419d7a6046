// Tests of the pattern every party character class follows: the class constants, the cost table reads of slots
// 36 and 37, and a small class (killer moves that take a shot each frame) played through MoveRunner: the base
// pays for the move, calls slot 38 with its index every frame, ends it at action 18 and starts the follow-up of
// the chain.
#include "game/battle/members/party_classes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/movement.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
// The cost bytes of the test class: move id i costs kTestClassCosts[i - 1].
constexpr std::uint32_t kTestClassCostTable = 0x8006B300u;
const std::vector<std::uint8_t> kTestClassCosts = {1, 12, 30, 7};
// The sound the test class's moves start with.
constexpr std::uint32_t kMoveSound = 5;

void probe_behaviour(Shot* shot) { ++shot->work0; }

// A character class in the pattern: costs from its table; each frame of a move takes a shot placed ahead of it
// (level in aux, a drawn z offset), the first frame plays a sound, the second strikes the target; the move ends
// after `length` frames.
class ProbeMember : public PartyUnit {
 public:
  std::int32_t killer_move_cost(std::int32_t slot) override {
    return killer_cost_from_table(*this, kTestClassCostTable, slot);
  }
  std::int32_t killer_set_cost(std::int32_t slot) override { return killer_chain_cost(*this, slot); }
  void killer_voice(std::int32_t n, std::int32_t /*argument*/) override { voices.push_back(n); }
  std::int16_t draw(std::int32_t /*hold*/) override { return 0; }
  void killer_move_update(std::int32_t index) override {
    indexes.push_back(index);
    work_at_call.push_back({move_phase, move_timer, move_clock});
    const std::int32_t level = killer_level(*this);
    const std::uint32_t raw = runtime::rng_next();
    drawn.push_back(raw);
    if (Shot* shot = take_move_shot(probe_behaviour)) {
      shot->place_at_unit(this, 10 * (move_clock + 1), 4, static_cast<std::int32_t>(raw & 3) * kUnit);
      take_shot(shot, level);
    }
    if (move_clock == 0) play_battle_se(kMoveSound, this);
    if (strike && move_clock == 1 && target != nullptr) {
      Unit* units[1] = {target};
      const Vec4 point{target->x, target->y, target->z, 0};
      apply_damage(this, 1, units, &point, 256, kPushAwayFromAttacker, 0);
    }
    ++move_clock;
    move_phase = 7;
    move_timer = 9;
    if (move_clock >= length) {
      action = kActionMoveEnd;
      begin_action();
    }
  }

  int length = 3;
  bool strike = true;
  std::vector<std::int32_t> indexes;
  std::vector<std::int32_t> voices;
  std::vector<std::uint32_t> drawn;
  std::vector<std::array<std::int32_t, 3>> work_at_call;
};

test::MoveRunnerOptions probe_options() {
  test::MoveRunnerOptions options;
  options.make_member = [](int) { return std::make_unique<ProbeMember>(); };
  return options;
}

void install_costs(test::MoveRunner& runner) {
  runner.harness().install_program_image(
      test::BattleProgramImage().math_tables().killer_move_costs(kTestClassCostTable, kTestClassCosts));
}

std::int32_t mp_of(test::MoveRunner& runner) { return runner.units().member_stats(0).s16(kStatsMp); }

// The probe's moves draw from move sets of long animations (64 one-tick key frames, as a playable move file
// gives): a move whose set has nothing to draw is ended by the base, so only the probe ends these moves.
class ProbeSprites {
 public:
  explicit ProbeSprites(PartyUnit& member)
      : member_(member), data_(test::moves::one_tick_sprites({}, 64, 3)), set_(test::moves::sprite_set_over(data_)) {
    test::moves::give_member_sprites(member_, set_, move_set_, 3);
  }
  ~ProbeSprites() {
    member_.sprite_set = nullptr;
    member_.main_set = nullptr;
    member_.move_sets = {};
  }
  ProbeSprites(const ProbeSprites&) = delete;
  ProbeSprites& operator=(const ProbeSprites&) = delete;

 private:
  PartyUnit& member_;
  test::SpriteDataBuilder data_;
  SpriteSet set_{};
  SpriteSet move_set_{};
};

// ---- Class constants ----

TEST(PartyClassConstantsTest, CreationConstantsOverrideOnlyWhatTheClassSets) {
  struct Case {
    MemberClassConstants constants;
    std::uint8_t palette;
    std::array<std::int16_t, 3> sounds;
    std::int32_t reach_height;
  };
  const Case cases[] = {
      {{1, {1, 1}, {74, 72, 79}, -0x78000}, 1, {74, 72, 79}, -0x78000},
      {{17, {1, 1}, {74, 72, 79}, -0x46000}, 17, {74, 72, 79}, -0x46000},
      {{-1, {1, 1}, {76, 78, 79}, -0x46000}, 5, {76, 78, 79}, -0x46000},  // palette unchanged
      {{-1, {1, 1}, {47, 77, 79}, -0x78000}, 5, {47, 77, 79}, -0x78000},
  };
  for (const Case& c : cases) {
    test::BattleHarness harness;
    PartyUnit m;
    m.palette_match = 5;
    m.speed = 1234;
    apply_member_class_constants(m, c.constants);
    EXPECT_EQ(m.palette_match, c.palette);
    EXPECT_EQ(m.air_frames, (std::array<std::int16_t, 2>{1, 1}));
    EXPECT_EQ(m.hit_se, c.sounds);
    EXPECT_EQ(m.reach_height, c.reach_height);
    EXPECT_EQ(m.speed, 1234);  // everything else keeps its value
  }
}

// ---- Costs of slots 36 and 37 ----

TEST(PartyClassCostTest, SlotCostsReadTheTableScaledByFlagsAndChainTheFollowUp) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> ids;
    int flag_word;
    std::uint32_t flag_bits;
    std::int32_t slot;
    std::int32_t move_cost;  // slot 37
    std::int32_t set_cost;   // slot 36
  };
  // Costs: id 1 = 1, 2 = 12, 3 = 30, 4 = 7.
  const Case cases[] = {
      {"move with follow-up", {2, 0, 3, 0}, 0, 0, 0, 12, 12 + 30},
      {"empty slot and empty follow-up", {2, 0, 3, 0}, 0, 0, 1, 0, 0},
      {"follow-up slot empty: the first move only", {1, 4, 0, 0}, 0, 0, 1, 7, 7},
      {"follow-up slot itself (no slot 4 or 5)", {2, 0, 3, 0}, 0, 0, 2, 30, 30},
      {"halved", {3, 0, 2, 0}, 1, 0x10, 0, 15, 15 + 6},
      {"halved, at least 1", {1, 0, 0, 0}, 2, 0x4, 0, 1, 1},
      {"two thirds", {3, 0, 2, 0}, 1, 0x1, 0, 20, 20 + 8},
      {"free", {3, 0, 2, 0}, 3, 0x2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MoveRunner runner(probe_options());
    install_costs(runner);
    PartyUnit& m = runner.member();
    for (std::size_t i = 0; i < 4; ++i) runner.units().member_record(0).bytes[kMemberKillerSlots + i] = c.ids[i];
    if (c.flag_bits != 0) m.set_flags(c.flag_word, c.flag_bits);
    EXPECT_EQ(m.killer_move_cost(c.slot), c.move_cost);
    EXPECT_EQ(m.killer_set_cost(c.slot), c.set_cost);
  }
}

TEST(PartyClassCostTest, TableOutsideTheProgramImageCostsNothing) {
  test::MoveRunner runner(probe_options());
  PartyUnit& m = runner.member();
  runner.units().member_record(0).bytes[kMemberKillerSlots] = 2;
  EXPECT_EQ(killer_cost_from_table(m, 0x80100000u, 0), 0);  // past the image: reported once, no read
  EXPECT_EQ(killer_move_id(m, 0), 2);
  EXPECT_EQ(killer_move_id(m, 4), 0);
  EXPECT_EQ(killer_move_id(m, -1), 0);
}

// ---- A class's move through the base ----

TEST(PartyClassMoveTest, BasePaysAndCallsSlot38EachFrameWithItsIndexUntilActionEighteen) {
  test::MoveRunner runner(probe_options());
  install_costs(runner);
  auto& m = static_cast<ProbeMember&>(runner.member());
  const ProbeSprites sprites(m);
  m.move_phase = 3;  // left over from an earlier move
  m.move_timer = 4;
  m.move_clock = 5;
  ASSERT_TRUE(runner.start_killer_move(2, 2));  // move id 2 at level 2 in slot 0
  EXPECT_EQ(m.state, 17);                       // id + 15
  EXPECT_EQ(mp_of(runner), 999 - 12);
  EXPECT_EQ(m.voices, (std::vector<std::int32_t>{0}));  // slot 39 with the move's slot
  EXPECT_EQ(m.loop_limit, 1);
  EXPECT_EQ(m.depth_bias, 1);

  const test::MoveRun run = runner.run(10);
  // Slot 38 ran once per frame with index id - 1; the work words started at 0.
  EXPECT_EQ(m.indexes, (std::vector<std::int32_t>{1, 1, 1}));
  ASSERT_EQ(m.work_at_call.size(), 3u);
  EXPECT_EQ(m.work_at_call[0], (std::array<std::int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(m.work_at_call[2], (std::array<std::int32_t, 3>{7, 9, 2}));
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 2);
  EXPECT_EQ(m.state, kMemberIdle);
  EXPECT_EQ(m.action, 0);

  // One shot a frame, given to the member with the level, placed 10, 20, 30 units ahead with the drawn z.
  ASSERT_EQ(run.shots.size(), 3u);
  ASSERT_EQ(m.drawn.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const test::MoveShot& s = run.shots[i];
    EXPECT_EQ(s.frame, static_cast<int>(i));
    EXPECT_EQ(s.kind, 51);
    EXPECT_EQ(s.behaviour, &probe_behaviour);
    EXPECT_EQ(s.aux, 2);
    EXPECT_EQ(s.owner, &m);
    EXPECT_EQ(s.target, runner.units().enemy(0));
    const std::int32_t x = m.x + 10 * static_cast<std::int32_t>(i + 1) * kUnit;  // the member faces +x
    EXPECT_EQ(s.position[0], x);
    EXPECT_EQ(s.position[1], m.y - 4 * kUnit);
    EXPECT_EQ(s.position[2], m.z + static_cast<std::int32_t>(m.drawn[i] & 3) * kUnit);
  }
  // The shots kept running after they were taken (the pool ran each frame).
  EXPECT_EQ(shot_at(static_cast<unsigned>(run.shots[0].slot))->work0, 3);

  // The sound of the first frame, the strike of the second, and the draws the class made among the run's.
  ASSERT_GE(run.sounds.size(), 2u);
  EXPECT_EQ(run.sounds[0], (std::vector<std::uint32_t>{kMoveSound}));
  EXPECT_TRUE(run.sounds[1].empty());
  EXPECT_GT(run.enemy_damage[0], 0);
  EXPECT_EQ(run.enemy_damage[0], m.last_damage);
  EXPECT_EQ(run.member_damage[0], 0);
  std::size_t found = 0;
  for (std::uint32_t v : run.draws) {
    if (found < m.drawn.size() && v == m.drawn[found]) ++found;
  }
  EXPECT_EQ(found, m.drawn.size());
}

TEST(PartyClassMoveTest, SeededRunRecordsExactlyTheDrawsOfTheMoveAndReproducesThem) {
  // Without the strike the only draws of the frames are the class's own, so the run lists exactly those; a
  // second run from the same generator state makes the same draws and places the shots alike.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    test::MoveRunner runner(probe_options());
    install_costs(runner);
    auto& m = static_cast<ProbeMember&>(runner.member());
    const ProbeSprites sprites(m);
    m.strike = false;
    m.length = 4;
    static_cast<void>(test::RngDrawLog::Scripted({11, 22, 33, 46}));
    ASSERT_TRUE(runner.start_killer_move(1, 0));
    const test::MoveRun run = runner.run(10);
    EXPECT_EQ(run.draws, (std::vector<std::uint32_t>{11, 22, 33, 46}));
    EXPECT_EQ(m.drawn, run.draws);
    std::vector<std::int32_t> z;
    for (const test::MoveShot& s : run.shots) z.push_back(s.position[2] - m.z);
    EXPECT_EQ(z, (std::vector<std::int32_t>{3 * kUnit, 2 * kUnit, 1 * kUnit, 2 * kUnit}));  // draws & 3
    EXPECT_EQ(run.enemy_damage[0], 0);
    EXPECT_EQ(mp_of(runner), 999 - 1);
  }
}

TEST(PartyClassMoveTest, EndedMoveStartsItsFollowUpOnceAndTheChainThenStops) {
  test::MoveRunner runner(probe_options());
  install_costs(runner);
  auto& m = static_cast<ProbeMember&>(runner.member());
  const ProbeSprites sprites(m);
  runner.units().member_record(0).bytes[kMemberKillerSlots + 2] = 3;  // follow-up of slot 0: move 3
  ASSERT_TRUE(runner.start_killer_move(2, 0));
  test::MoveRun run = runner.run(10);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(m.alt_toggle, 1);
  EXPECT_EQ(m.order, kOrderKiller0);  // slot 0 + 2

  // The next frames start move 3 from killer slot 2, paid on its own, and end the chain after it.
  m.target = runner.units().enemy(0);
  m.indexes.clear();
  run = runner.run(12, false);
  EXPECT_EQ(m.indexes, (std::vector<std::int32_t>{2, 2, 2}));
  EXPECT_EQ(m.move_index, 2);
  EXPECT_EQ(mp_of(runner), 999 - 12 - 30);
  EXPECT_EQ(m.alt_toggle, 0);
  EXPECT_EQ(m.order, kOrderNone);
  EXPECT_EQ(m.state, kMemberIdle);
}

TEST(PartyClassMoveTest, MoveThatCannotBePaidLeavesTheMemberIdleWithoutSlot38) {
  struct Case {
    const char* name;
    std::int16_t mp;
    bool has_target;
  };
  const Case cases[] = {{"MP short by one", 29, true}, {"no target", 999, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MoveRunner runner(probe_options());
    install_costs(runner);
    auto& m = static_cast<ProbeMember&>(runner.member());
    runner.units().member_stats(0).set_s16(kStatsMp, c.mp);
    runner.units().member_record(0).bytes[kMemberKillerSlots] = 3;  // costs 30
    m.target = c.has_target ? runner.units().enemy(0) : nullptr;
    m.move_index = 0;
    m.action = 3 + 6;
    m.begin_action();
    EXPECT_EQ(m.state, kMemberIdle);
    EXPECT_EQ(mp_of(runner), c.mp);
    const test::MoveRun run = runner.run(3, false);
    EXPECT_TRUE(m.indexes.empty());
    EXPECT_TRUE(run.shots.empty());
  }
}

// ---- Terms of the moves ----

TEST(PartyClassTermsTest, FacingSignFaceTargetAndFreeStep) {
  test::MoveRunner runner(probe_options());
  PartyUnit& m = runner.member();
  struct Face {
    std::int32_t member_x;
    std::int32_t facing;
  };
  // The enemy stands at x = 200 units: left of it faces +v, on or right of it -v.
  const Face faces[] = {{0, 0x40000}, {200 * kUnit, -0x40000}, {300 * kUnit, -0x40000}};
  for (const Face& f : faces) {
    m.x = f.member_x;
    m.target = runner.units().enemy(0);
    face_target(m, 0x40000);
    EXPECT_EQ(m.facing[0], f.facing) << f.member_x;
    EXPECT_EQ(facing_sign(m), f.facing < 0 ? -1 : 1);
  }
  m.facing[0] = 0;
  EXPECT_EQ(facing_sign(m), 1);
  m.target = nullptr;
  m.facing[0] = 77;
  face_target(m, 0x80000);
  EXPECT_EQ(m.facing[0], 77);  // no target: unchanged

  // A free step moves by velocity x ticks; a step into the enemy does not move.
  m.x = -100 * kUnit;
  m.velocity = {2 * kUnit, 0, 0};
  EXPECT_TRUE(free_step(m));
  EXPECT_EQ(m.x, -98 * kUnit);
  m.x = runner.units().enemy(0)->x - kUnit;
  m.z = runner.units().enemy(0)->z;
  const std::int32_t before = m.x;
  EXPECT_FALSE(free_step(m));
  EXPECT_EQ(m.x, before);
}

TEST(PartyClassTermsTest, TakeShotGivesTheShotToTheMember) {
  test::MoveRunner runner(probe_options());
  PartyUnit& m = runner.member();
  m.target = runner.units().enemy(0);
  Shot* shot = take_move_shot(probe_behaviour);
  ASSERT_NE(shot, nullptr);
  m.take_shot(shot, 0x12345);
  EXPECT_EQ(shot->owner, &m);
  EXPECT_EQ(shot->target, runner.units().enemy(0));
  EXPECT_EQ(shot->aux, 0x2345);  // the low 16 bits
  EXPECT_EQ(shot->depth_bias, 1);
  EXPECT_EQ(shot->sprite_set, m.sprite_set);
  EXPECT_EQ(shot->shared_cache, 1);
  m.take_shot(nullptr, 1);  // a full pool gave nothing: nothing happens
}

TEST(PartyClassTermsTest, MemberHitTestStrikesOverlappedEnemiesOncePerHitFlag) {
  struct Case {
    const char* name;
    std::int32_t gap;  // x distance from the member to the enemy, whole units
    std::uint8_t hit_flag;
    bool hits;
  };
  const Case cases[] = {
      {"attack box over the enemy", 0, 0, true},
      {"hit flag already set", 0, 1, false},
      {"enemy out of reach", 100, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MoveRunner runner(probe_options());
    PartyUnit& m = runner.member();
    EnemyUnit& e = runner.enemy();
    m.x = e.x - c.gap * kUnit;
    m.z = e.z;
    // The enemy's body box (a drawn frame sets it in a battle): 20 units each side, 80 units up.
    e.box_valid = 0x1;
    e.boxes[0] = {{{e.x - 20 * kUnit, -80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, 0, e.z + 20 * kUnit, 0}}};
    m.set_box_around(10, 10, 10);
    m.hit_landed = c.hit_flag;
    const std::int32_t hp = runner.units().enemy_stats(0).s32(28);
    const std::int32_t r = member_hit_test(m, 256, kPushAwayFromAttacker, 0);
    if (c.hits) {
      EXPECT_GE(r, 1);
      EXPECT_LT(runner.units().enemy_stats(0).s32(28), hp);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(runner.units().enemy_stats(0).s32(28), hp);
    }
  }
}

TEST(PartyClassTermsTest, ImpactFlashSetsTheColourScalesAndTheFlash) {
  test::BattleHarness harness;
  impact_flash();
  const ViewGlobals& v = view_globals();
  EXPECT_EQ(v.colour_scale.r, 512);
  EXPECT_EQ(v.colour_scale.g, 512);
  EXPECT_EQ(v.colour_scale.b, 512);
  const BattleGlobals& g = battle_globals();
  EXPECT_EQ(g.tint_fading, 1);
  EXPECT_EQ((g.tint_speed << 16) | g.tint_delay, 0x200002);
}

}  // namespace
}  // namespace kv::game::battle

namespace kv::game::battle {
namespace {

// An enemy whose animation plays out on its third drawing (the fixture has no sprite data).
class ShortAnimationEnemy : public EnemyUnit {
 public:
  std::int32_t draw(AnimHold /*hold*/) override { return ++draws >= 3 ? -1 : 0; }
  int draws = 0;
};

TEST(MoveRunnerTest, EnemyActionRunsThroughTheEnemySlotsUntilIdle) {
  test::MoveRunnerOptions options;
  options.make_enemy = [](int) { return std::make_unique<ShortAnimationEnemy>(); };
  test::MoveRunner runner(options);
  runner.start_enemy_action(1);
  EXPECT_EQ(runner.enemy().state, 9);  // kind 1: state 8 + kind
  const test::MoveRun run = runner.run(30);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(runner.enemy().state, 0);
  // The run stops with the frame in which the animation played out, well before the frame limit.
  EXPECT_EQ(run.frames, run.end_frame + 1);
  EXPECT_LE(run.frames, 3);
  EXPECT_TRUE(run.shots.empty());
}

// ---- The twelve character classes: creation constants and cost tables ----

// One row per character: its creation function, the constants its creation sets over the PartyUnit
// constructor's (palette row -1 = left as the constructor has it), its normal-attack reach height (1: none of its
// own; the party builder sets every member's reach height from the character row before a fight anyway), and the
// console address its cost bytes are read from (0: the class keeps the base's costs of 0).
struct CharacterClassRow {
  const char* name;
  std::unique_ptr<PartyUnit> (*make)();
  std::int32_t palette_row;
  std::array<std::int16_t, 3> hit_sounds;
  std::int32_t reach_height;
  std::uint32_t cost_table;
};
constexpr std::int32_t kNoReachHeightOfItsOwn = 1;
const CharacterClassRow kCharacterClassRows[] = {
    {"Taven", create_taven_unit, 1, {74, 72, 79}, -0x78000, 0x8006B213u},
    {"Mirra", create_mirra_unit, 17, {74, 72, 79}, -0x78000, 0},
    {"Soline", create_soline_unit, -1, {74, 72, 79}, -0x78000, 0},
    {"Dufrey", create_dufrey_unit, -1, {76, 78, 79}, -0x46000, 0x8006B24Bu},
    {"Kaelor", create_kaelor_unit, 17, {74, 72, 79}, -0x46000, 0x8006B27Fu},
    {"Quenna", create_quenna_unit, 1, {76, 78, 79}, kNoReachHeightOfItsOwn, 0x8006B28Bu},
    {"Brannoc", create_brannoc_unit, 1, {74, 72, 79}, kNoReachHeightOfItsOwn, 0x8006B2BFu},
    {"Orrin", create_orrin_unit, 17, {74, 72, 79}, -0x78000, 0},
    {"Velda", create_velda_unit, 1, {74, 72, 79}, kNoReachHeightOfItsOwn, 0x8006B2F3u},
    {"Halric", create_halric_unit, -1, {47, 77, 79}, -0x78000, 0x8006B327u},
    {"Elwyn", create_elwyn_unit, -1, {74, 72, 79}, -0x78000, 0},
    {"Minari", create_minari_unit, -1, {74, 72, 79}, kNoReachHeightOfItsOwn, 0x8006B34Fu},
};

// Every class sets both take-off key frames to 1 and its own palette row, hit sounds and normal-attack reach;
// a palette row a class does not set keeps the PartyUnit constructor's value.
TEST(CharacterClassConstantsTest, EachClassSetsItsOwnConstants) {
  const PartyUnit plain;
  for (const CharacterClassRow& row : kCharacterClassRows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<PartyUnit> unit = row.make();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->air_frames[0], 1);
    EXPECT_EQ(unit->air_frames[1], 1);
    EXPECT_EQ(unit->palette_match, row.palette_row < 0 ? plain.palette_match : row.palette_row);
    EXPECT_EQ(unit->hit_se, row.hit_sounds);
    if (row.reach_height != kNoReachHeightOfItsOwn) EXPECT_EQ(unit->reach_height, row.reach_height);
  }
}

// Slot 37 reads the byte at the class's table + the slot's move id (no flags: as it stands), 0 for an empty
// slot; slot 36 adds the follow-up slot's cost. The four spell casters keep the base's 0. Each class's table
// holds 10 x row + id for ids 1..11, so a read at another class's table or at a neighbouring id shows.
TEST(CharacterClassConstantsTest, EachClassReadsItsCostsAtItsOwnTable) {
  test::BattleHarness harness;
  harness.set_up_party_and_math();
  test::BattleProgramImage image;
  image.math_tables();
  for (std::size_t r = 0; r < std::size(kCharacterClassRows); ++r) {
    if (kCharacterClassRows[r].cost_table == 0) continue;
    std::vector<std::uint8_t> costs;
    for (std::uint8_t id = 1; id <= 11; ++id) costs.push_back(static_cast<std::uint8_t>(10 * (r + 1) + id));
    image.killer_move_costs(kCharacterClassRows[r].cost_table, costs);
  }
  harness.install_program_image(image);
  for (std::size_t r = 0; r < std::size(kCharacterClassRows); ++r) {
    const CharacterClassRow& row = kCharacterClassRows[r];
    SCOPED_TRACE(row.name);
    const std::unique_ptr<PartyUnit> unit = row.make();
    MemberStats record{};
    record.bytes[204] = 1;  // slot 0: move 1, its follow-up (slot 2) move 3
    record.bytes[205] = 2;  // slot 1: move 2, no follow-up
    record.bytes[206] = 3;
    unit->member = &record;
    const auto cost = [&](std::int32_t id) { return row.cost_table == 0 ? 0 : static_cast<std::int32_t>(10 * (r + 1)) + id; };
    EXPECT_EQ(unit->killer_move_cost(0), cost(1));
    EXPECT_EQ(unit->killer_move_cost(1), cost(2));
    EXPECT_EQ(unit->killer_move_cost(2), cost(3));
    EXPECT_EQ(unit->killer_move_cost(3), 0);
    EXPECT_EQ(unit->killer_set_cost(0), cost(1) + cost(3));
    EXPECT_EQ(unit->killer_set_cost(1), cost(2));
    record.bytes[204] = 0;  // an empty slot costs nothing; its follow-up still counts in the chain
    EXPECT_EQ(unit->killer_move_cost(0), 0);
    EXPECT_EQ(unit->killer_set_cost(0), cost(3));
    unit->member = nullptr;
  }
}

}  // namespace
}  // namespace kv::game::battle
