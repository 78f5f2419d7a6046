// Character 7's class played through MoveRunner: creation and slot overrides, and its killer moves at several
// levels with the shots, sprites, particles, sounds and damage each one makes. The member gets a small sprite
// set whose animations run one-tick key frames, with the attack boxes live on chosen frames, and stands next to
// enemy 0, whose body box is set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "game/battle/attack_shot.h"
#include "game/battle/battle_globals.h"
#include "game/battle/battle_math.h"
#include "game/battle/member_classes.h"
#include "game/battle/member_control.h"
#include "game/battle/movement.h"
#include "game/battle/party_classes.h"
#include "game/battle/party_factory.h"
#include "game/battle/shot_pool.h"
#include "game/battle/sprite_pool.h"
#include "game/battle/tex_cache.h"
#include "game/battle/unit_base.h"
#include "runtime/host/rng.h"
#include "tests/support/battle_data_builder.h"
#include "tests/support/battle_program_image.h"
#include "tests/support/member_data_builder.h"
#include "tests/support/move_runner.h"
#include "tests/support/rng_draw_log.h"

namespace kv::game::battle {
namespace {

constexpr std::int32_t kUnit = 4096;
constexpr std::uint32_t kCostTable = 0x8006B2BFu;
const std::vector<std::uint8_t> kCosts = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr int kFrames = 24;

// An enemy that stands still with its body box live (its own update would walk and redraw it).
class StillEnemy : public EnemyUnit {
 public:
  void update() override { box_valid = 1; }
};

class BrannocMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MoveRunnerOptions options;
    options.make_member = [](int) { return create_brannoc_unit(); };
    options.make_enemy = [](int) { return std::make_unique<StillEnemy>(); };
    options.sound_effects = 80;  // the move sounds run up to 76
    runner_.reset();             // the battle is global: the old runner goes before the new one starts
    runner_ = std::make_unique<test::MoveRunner>(options);
    runner_->harness().install_program_image(
        test::BattleProgramImage().math_tables().killer_move_costs(kCostTable, kCosts));
  }
  void TearDown() override { clear_member_data(); }

  PartyUnit& member() { return runner_->member(); }
  EnemyUnit& enemy() { return runner_->enemy(); }

  // Character 7's data file with the given tables, as if read from the disc this battle.
  static void member_data(const std::vector<test::MemberDataTable>& tables) {
    MemberData& record = member_data_store()[7];
    record.loaded = 1;
    record.mapping_row = nullptr;
    record.data = test::MemberDataImage(tables).bytes();
  }

  // Every animation of the move's sprite set (killer slot 0, drawn from row 3) plays kFrames one-tick key
  // frames; the attack boxes are live on the frames listed.
  void give_sprites(const std::vector<int>& boxed_frames) {
    data_ = test::moves::one_tick_sprites(boxed_frames, kFrames, 3);
    PartyUnit& m = member();
    m.move_section[12] = data_.animations;
    m.move_section[8] = data_.sequences;
    m.move_section[4] = data_.layouts[3];
    m.move_section[0] = data_.images[3];
  }

  // The member stands 40 units left of enemy 0, facing its back; the enemy's body box reaches 20 units around it and
  // 120 units up.
  void face_off() {
    test::moves::face_off(member(), enemy(), 40);
    enemy().facing = {0x40000, 0, 0};  // turned away: every blow lands
  }

  test::MoveRun play(std::int32_t id, std::int32_t level, int frames = 40) {
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    return runner_->run(frames);
  }

  test::SpriteDataBuilder data_;  // before the runner: the member's sections point into it
  std::unique_ptr<test::MoveRunner> runner_;
};

// Sprites of the given kinds among those the run took.
std::vector<std::int32_t> sprite_kinds(const test::MoveRun& run, std::initializer_list<std::int32_t> kinds) {
  std::vector<std::int32_t> out;
  for (const test::MoveTaken& t : run.sprites) {
    if (std::find(kinds.begin(), kinds.end(), t.kind) != kinds.end()) out.push_back(t.kind);
  }
  return out;
}

std::int32_t count_sound(const test::MoveRun& run, std::uint32_t id) {
  return static_cast<std::int32_t>(test::moves::count_sound(run, id));
}

// ---- Creation and slot overrides ----

TEST_F(BrannocMoves, FactoryGivesTheClassWithItsConstantsAndChainCosts) {
  const std::unique_ptr<PartyUnit> made = create_party_unit(7);
  ASSERT_NE(made, nullptr);
  const PartyUnit& made_unit = *made;
  EXPECT_NE(typeid(made_unit), typeid(PartyUnit));
  EXPECT_EQ(made->palette_match, 1);
  EXPECT_EQ(made->air_frames, (std::array<std::int16_t, 2>{1, 1}));
  EXPECT_EQ(made->hit_se, (std::array<std::int16_t, 3>{74, 72, 79}));  // the constructor's
  EXPECT_EQ(made->reach_height, 0);                                    // left as constructed

  // Slot 37 reads cost byte table + id; slot 36 adds the follow-up slot's.
  PartyUnit& m = member();
  auto& ids = runner_->units().member_record(0).bytes;
  ids[kMemberKillerSlots + 0] = 3;   // costs 30
  ids[kMemberKillerSlots + 1] = 10;  // costs 100
  ids[kMemberKillerSlots + 2] = 5;   // follow-up of slot 0: costs 50
  ids[kMemberKillerSlots + 3] = 0;   // slot 1 has no follow-up
  EXPECT_EQ(m.killer_move_cost(0), 30);
  EXPECT_EQ(m.killer_move_cost(1), 100);
  EXPECT_EQ(m.killer_move_cost(3), 0);
  EXPECT_EQ(m.killer_set_cost(0), 80);
  EXPECT_EQ(m.killer_set_cost(1), 100);
}

TEST_F(BrannocMoves, ReachSpeedIsTheBaseLessFixedAmountButAtLeastOne) {
  PartyUnit& m = member();
  const Vec4 point{m.x + 300 * kUnit, m.y, m.z, 0};
  for (const std::int32_t speed : {0x200000, 0x80000, 0x1000, 0}) {
    SCOPED_TRACE(speed);
    m.speed = speed;
    const std::int32_t base = reach_speed_of(speed, 8, point);
    const std::int32_t expected = base - 0x68000 <= 0 ? 1 : base - 0x68000;
    EXPECT_EQ(m.reach_speed(8, &point), expected);
  }
}

TEST_F(BrannocMoves, VictoryPosePicksAnimationTwentyOnlyWhenBitsEightToFourteenAreClear) {
  struct Case {
    std::uint32_t draw;
    std::uint16_t anim;
  };
  const Case cases[] = {{0x00FF, 20}, {0x8000, 20}, {0x0100, 8}, {0x4000, 8}, {0x7F00, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draw);
    PartyUnit& m = member();
    m.state_timer = 0;
    const test::RngDrawLog log = test::RngDrawLog::Scripted({c.draw, 0x00FF});
    m.hit_pose();
    m.hit_pose();  // the pose is chosen once
    EXPECT_EQ(m.anim, c.anim);
    EXPECT_EQ(log.values(), (std::vector<std::uint32_t>{c.draw}));
  }
}

TEST_F(BrannocMoves, CutOffHookClearsTheTintOnlyInBlinkStrikes) {
  PartyUnit& m = member();
  for (const std::uint8_t state : {std::uint8_t{23}, std::uint8_t{16}, std::uint8_t{25}}) {
    SCOPED_TRACE(static_cast<int>(state));
    m.state = state;
    m.tint_kind = 2;
    m.pre_action_hook();
    EXPECT_EQ(m.tint_kind, state == 23 ? 0 : 2);
  }
}

// ---- Killer moves ----

// Move 1: the hit before the data file's key frame has half power, from it full power with sounds 72 and 73.
TEST_F(BrannocMoves, LaunchingStrikesHitHalfBeforeTheDataKeyFrameAndFullFromIt) {
  struct Case {
    std::int32_t level;
    std::vector<std::uint8_t> key_frames;  // by level
    std::int32_t damage;                   // attack 100 - 4, no defence: 48 at half power, 96 at full
    std::int32_t full_hits;
  };
  const Case cases[] = {
      {0, {8, 0, 0}, 48 + 96, 1},   // frame 4 half, frame 10 full
      {2, {0, 0, 3}, 96 + 96, 2},   // both from the key frame on
      {1, {0, 11, 0}, 48 + 48, 0},  // both before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TearDown();
    SetUp();
    give_sprites({4, 10});
    face_off();
    member_data({{0x801F1FC4u, c.key_frames}});
    static_cast<void>(test::RngDrawLog::Scripted({}));
    const test::MoveRun run = play(1, c.level);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.enemy_damage[0], c.damage);
    EXPECT_EQ(count_sound(run, 72), c.full_hits);
    EXPECT_EQ(count_sound(run, 73), c.full_hits);
    // Both hit points lie 60 units up, within the low band: effect kind 4 each.
    EXPECT_EQ(sprite_kinds(run, {4, 5, 6, 7, 8, 9}), (std::vector<std::int32_t>{4, 4}));
    EXPECT_EQ(runner_->units().member_stats(0).s16(kStatsAttack + 4), 100);  // restored
  }
}

// Move 2: an early hit pins a mark on the enemy; a later hit after it bursts with sound 41 and 16 (L + 1)
// particles; the near form lunges on key frames 8..10.
TEST_F(BrannocMoves, LungesMarkEarlyAndBurstLaterWithParticlesByLevel) {
  for (const std::int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    TearDown();
    SetUp();
    give_sprites({4, 11});
    face_off();
    member().x -= 60 * kUnit;
    const std::int32_t start_x = member().x;
    static_cast<void>(test::RngDrawLog::Scripted({}));
    const test::MoveRun run = play(2, level);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.enemy_damage[0], 2 * (100 * (level + 2) * 128 / 256));
    EXPECT_EQ(count_sound(run, 41), 1);
    EXPECT_EQ(sprite_kinds(run, {3, 4}), (std::vector<std::int32_t>{4, 3}));
    EXPECT_EQ(static_cast<std::int32_t>(run.particles.size()), 16 * (level + 1));
    EXPECT_EQ(member().x - start_x, 3 * 81920);
  }
}

TEST_F(BrannocMoves, LungesInTheFarFormStepOnTwoKeyFrameSpans) {
  give_sprites({});
  face_off();
  enemy().z += 1000 * kUnit;  // out of the way
  member().far_flag = 1;
  const std::int32_t start_x = member().x;
  const test::MoveRun run = play(2, 0);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(member().x - start_x, 7 * 0xC000 + 7 * 81920);
  EXPECT_TRUE(run.particles.empty());
  EXPECT_EQ(count_sound(run, 41), 0);
}

// Move 3: (L + 2) x 128 a hit; the effect is kind 3 before key frame 7, kind 4 from it; the alternative form
// adds two rising effects in the far form.
TEST_F(BrannocMoves, RisingStrikesPickTheirEffectByKeyFrameAndAltFormAddsRisers) {
  struct Case {
    std::int32_t level;
    bool alt_far;
    std::vector<std::int32_t> effects;
  };
  const Case cases[] = {
      {0, false, {3, 4}},
      {2, false, {3, 4}},
      {1, true, {5, 3, 5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TearDown();
    SetUp();
    give_sprites({4, 10});
    face_off();
    member().alt_form = c.alt_far ? 1 : 0;
    member().far_flag = c.alt_far ? 1 : 0;
    static_cast<void>(test::RngDrawLog::Scripted({}));
    const test::MoveRun run = play(3, c.level);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.enemy_damage[0], 2 * (100 * (c.level + 2) * 128 / 256));
    EXPECT_EQ(sprite_kinds(run, {3, 4, 5}), c.effects);
  }
}

// Move 4 with the alternative form: 2, 4 or 5 blades at heights from the data file (two per height byte) in
// two rows 80 units apart, thrown on key frame L + 11 with one sound 31.
TEST_F(BrannocMoves, BladesAreThrownByLevelAtTheDataHeights) {
  struct Case {
    std::int32_t level;
    std::size_t blades;
  };
  const Case cases[] = {{0, 2}, {1, 4}, {2, 5}};
  const std::array<std::int32_t, 3> heights{10, 20, 30};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TearDown();
    SetUp();
    give_sprites({});
    face_off();
    enemy().z += 1000 * kUnit;
    member().alt_form = 1;
    member_data({{0x801F1E2Cu, {10, 20, 30}}});
    const test::MoveRun run = play(4, c.level);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.shots.size(), c.blades);
    const PartyUnit& m = member();
    for (std::size_t i = 0; i < c.blades; ++i) {
      SCOPED_TRACE(i);
      const test::MoveShot& s = run.shots[i];
      EXPECT_EQ(s.frame, c.level + 12);
      EXPECT_EQ(s.kind, 51);
      EXPECT_EQ(s.aux, c.level);
      EXPECT_EQ(s.owner, &m);
      EXPECT_EQ(s.position[0], m.x + 0x40000);
      EXPECT_EQ(s.position[1], m.y + heights[i / 2] * kUnit - 0x60000);
      EXPECT_EQ(s.position[2], m.z + ((i & 1) != 0 ? 0x28000 : -0x28000));
    }
    EXPECT_EQ(count_sound(run, 31), 1);
  }
}

// A blade that reaches the enemy hits it once at 192 / 256 and leaves a cut mark (kind 7) in its place.
TEST_F(BrannocMoves, BladesHitTheEnemyOnceEachAndLeaveACutMark) {
  give_sprites({});
  face_off();
  EnemyUnit& e = enemy();
  e.boxes[0][0][2] = e.z - 60 * kUnit;  // deep enough for both rows of blades
  e.boxes[0][1][2] = e.z + 60 * kUnit;
  member().alt_form = 1;
  member_data({{0x801F1E2Cu, {0, 0, 0}}});  // both blades 96 units up, inside the enemy's body box
  static_cast<void>(test::RngDrawLog::Scripted({}));
  const test::MoveRun run = play(4, 0, 60);
  ASSERT_EQ(run.shots.size(), 2u);
  EXPECT_EQ(run.enemy_damage[0], 2 * (100 * 192 / 256));
  // The marks are the shots' own (taken in the shot pool's step), still fading in the sprite pool.
  int marks = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp != nullptr && sp->kind == 7 && sp->blend == 2) ++marks;
  }
  EXPECT_EQ(marks, 2);
  for (const test::MoveShot& s : run.shots) EXPECT_EQ(shot_at(static_cast<unsigned>(s.slot))->kind, 0);
}

TEST_F(BrannocMoves, ThrownShotWithoutTheAltFormLeavesFromAheadOfTheMember) {
  give_sprites({});
  face_off();
  enemy().z += 1000 * kUnit;
  const test::MoveRun run = play(4, 1);
  EXPECT_TRUE(run.ended);
  ASSERT_EQ(run.shots.size(), 1u);
  const PartyUnit& m = member();
  EXPECT_EQ(run.shots[0].frame, 4);  // key frame 3 is the first past 2
  EXPECT_EQ(run.shots[0].position[0], m.x + 128 * kUnit);
  EXPECT_EQ(run.shots[0].position[1], m.y - 0x80000);
  EXPECT_EQ(run.shots[0].target, &enemy());
  EXPECT_EQ(count_sound(run, 31), 1);
}

TEST_F(BrannocMoves, SeededBurstDrawsReproduceExactly) {
  // Two runs of the same move from the same generator state make the same draws and scatter the burst alike.
  std::vector<std::uint32_t> first;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    TearDown();
    SetUp();
    give_sprites({4, 11});
    face_off();
    std::vector<std::uint32_t> seed;
    for (std::uint32_t i = 0; i < 55; ++i) seed.push_back(i * 2654435761u);
    static_cast<void>(test::RngDrawLog::Scripted(seed));
    const test::MoveRun run = play(2, 0);
    // Each of the 16 particles takes two draws for its velocity point (angle, then tilt).
    EXPECT_GE(run.draws.size(), 32u);
    if (pass == 0) {
      first = run.draws;
    } else {
      EXPECT_EQ(run.draws, first);
    }
  }
}

TEST_F(BrannocMoves, MovesNotPortedYetEndAtOnceWithoutShots) {
  for (std::int32_t id = 5; id <= 10; ++id) {
    SCOPED_TRACE(id);
    TearDown();
    SetUp();
    give_sprites({});
    face_off();
    const test::MoveRun run = play(id, 0);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, 0);
    EXPECT_TRUE(run.shots.empty());
  }
}

}  // namespace
}  // namespace kv::game::battle
