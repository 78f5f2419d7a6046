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
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/member_data_builder.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
constexpr std::uint32_t kBrannocCostTable = 0x8006B2BFu;
const std::vector<std::uint8_t> kBrannocCosts = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr int kBrannocFrames = 24;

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
        test::BattleProgramImage().math_tables().killer_move_costs(kBrannocCostTable, kBrannocCosts));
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

  // Every animation of the move's sprite set (killer slot 0, drawn from row 3) plays kBrannocFrames one-tick key
  // frames; the attack boxes are live on the frames listed.
  void give_sprites(const std::vector<int>& boxed_frames) {
    data_ = test::moves::one_tick_sprites(boxed_frames, kBrannocFrames, 3);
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

  // A fresh fight for each case of a table: the member faces the enemy's back on a stage without walls, and the
  // generator draws nothing scripted.
  void start_again_on_an_open_stage() {
    TearDown();
    SetUp();
    give_sprites({});
    face_off();
    stage_globals().area = {-0x8000000, -0x8000000, 0x8000000, 0x8000000};
    static_cast<void>(test::RngDrawLog::Scripted({}));
  }

  test::MoveRun play(std::int32_t id, std::int32_t level, int frames = 40) {
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    return runner_->run(frames);
  }

  // A SpellCast as it stood in cast slot 0 after the frame that started it.
  struct SeenCast {
    int frame = -1;
    std::int32_t kind = 0;
    std::int32_t spell = 0;
    Unit* caster = nullptr;
    Unit* target = nullptr;
    std::int32_t power = 0;
  };
  // As play, one frame at a time, keeping the first SpellCast seen in slot 0 (a cast without a handler leaves
  // its slot the frame after it started).
  test::MoveRun play_watching_cast(std::int32_t id, std::int32_t level, int frames, SeenCast& seen) {
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    test::MoveRun all;
    for (int f = 0; f < frames && !all.ended; ++f) {
      test::MoveRun one = runner_->run(1);
      for (test::MoveShot s : one.shots) {
        s.frame += f;
        all.shots.push_back(s);
      }
      all.sounds.insert(all.sounds.end(), one.sounds.begin(), one.sounds.end());
      all.draws.insert(all.draws.end(), one.draws.begin(), one.draws.end());
      all.frames = f + 1;
      if (one.ended) {
        all.ended = true;
        all.end_frame = f;
      }
      const SpellCast* cast = spell_cast_in_slot(0);
      if (cast != nullptr && seen.frame < 0) {
        seen = {f, cast->kind, cast->spell_id, cast->caster, cast->target, cast->power};
      }
    }
    return all;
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

std::int32_t times_played(const test::MoveRun& run, std::uint32_t id) {
  return static_cast<std::int32_t>(test::moves::count_sound(run, id));
}

// ---- Creation and slot overrides ----

TEST_F(BrannocMoves, ReachSpeedIsTheBaseLessFixedAmountButAtLeastOne) {
  PartyUnit& m = member();
  const Vec4 point{m.x + 300 * kUnit, m.y, m.z, 0};
  for (const std::int32_t speed : {0x200000, 0x80000, 0x1000, 0}) {
    SCOPED_TRACE(speed);
    m.speed = speed;
    const std::int32_t base = reach_speed_of(speed, runtime::Whole{8}, runtime::Fx12{point[1]});
    const std::int32_t expected = base - 0x68000 <= 0 ? 1 : base - 0x68000;
    EXPECT_EQ(m.reach_speed(runtime::Whole{8}, &point), expected);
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
    EXPECT_EQ(times_played(run, 72), c.full_hits);
    EXPECT_EQ(times_played(run, 73), c.full_hits);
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
    EXPECT_EQ(times_played(run, 41), 1);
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
  EXPECT_EQ(times_played(run, 41), 0);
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
    EXPECT_EQ(times_played(run, 31), 1);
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
  EXPECT_EQ(times_played(run, 31), 1);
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

  // The burst itself: the later hit (key frame 11, after the early one at 4) takes 16 particles, each aimed at
  // random_point_near (hit point, 1000): angle a = rng_below (4096), then tilt b = random_between (-1024, 1024),
  // the point hit + 1000 x (cos a cos b >> 12, -sin a, cos a sin b >> 12). The burst's draws come last in its
  // frame (after the damage's), so a replay scripts that frame: zeros for the damage, then the particles' pairs
  // (0, 1024): a 0, b 0, ahead in x; (1024, 1024): a 1024, straight up; (2048, 1024): a 2048, back in x;
  // (0, 2048): a 0, b -1024, toward -z. The burst's spark (sprite kind 3) stands at the hit point.
  const auto start_seeded = [this] {
    TearDown();
    SetUp();
    give_sprites({4, 11});
    face_off();
    std::vector<std::uint32_t> seed;
    for (std::uint32_t i = 0; i < 55; ++i) seed.push_back(i * 2654435761u);
    static_cast<void>(test::RngDrawLog::Scripted(seed));
    EXPECT_TRUE(runner_->start_killer_move(2, 0));
  };
  start_seeded();
  int burst_frame = -1;
  std::size_t burst_draws = 0;
  for (int f = 0; f < 40 && burst_frame < 0; ++f) {
    const test::MoveRun one = runner_->run(1);
    if (!one.particles.empty()) {
      burst_frame = f;
      burst_draws = one.draws.size();
    }
  }
  ASSERT_GE(burst_frame, 0);
  ASSERT_GE(burst_draws, 32u);
  start_seeded();
  for (int f = 0; f < burst_frame; ++f) static_cast<void>(runner_->run(1));
  std::vector<std::uint32_t> script(burst_draws - 32, 0);
  const std::array<std::array<std::uint32_t, 2>, 4> pairs{{{0, 1024}, {1024, 1024}, {2048, 1024}, {0, 2048}}};
  for (const auto& pair : pairs) script.insert(script.end(), pair.begin(), pair.end());
  ASSERT_LE(script.size(), 55u);
  static_cast<void>(test::RngDrawLog::Scripted(script));
  const test::MoveRun burst = runner_->run(1);
  ASSERT_EQ(burst.particles.size(), 16u);
  const Sprite* spark = nullptr;
  for (const test::MoveTaken& t : burst.sprites) {
    if (sprite_at(t.slot) != nullptr && sprite_at(t.slot)->kind == 3) spark = sprite_at(t.slot);
  }
  ASSERT_NE(spark, nullptr);
  constexpr std::int32_t kFar = 1000 * kUnit;
  const std::array<Vec4, 4> aims = {
      Vec4{spark->x + kFar, spark->y, spark->z, 0}, Vec4{spark->x, spark->y - kFar, spark->z, 0},
      Vec4{spark->x - kFar, spark->y, spark->z, 0}, Vec4{spark->x, spark->y, spark->z - kFar, 0}};
  for (std::size_t i = 0; i < aims.size(); ++i) {
    SCOPED_TRACE(i);
    const Particle& p = particle_pool()[static_cast<std::size_t>(burst.particles[i].slot)];
    EXPECT_EQ(p.aux[0], aims[i][0]);
    EXPECT_EQ(p.aux[1], aims[i][1]);
    EXPECT_EQ(p.aux[2], aims[i][2]);
  }
}

// Move 6 in the test battle, to the first frame with its columns and then to its end: which column opens
// (animation 3 or 4 pours sparks with sound 45; 5 and 6 only stand) by level and the draw o.
TEST_F(BrannocMoves, TwinColumnsPickTheirAnimationsByLevelAndDraw) {
  struct Case {
    std::int32_t level;
    std::uint32_t draw;                  // o = draw mod 2
    std::array<std::uint16_t, 2> anims;  // columns g = 0, 1: g + 3 when L > 0 or o = g, else g + 5
    std::int32_t pouring;                // columns of animation 3 or 4: one sound 45 each
  };
  const Case cases[] = {{0, 0, {3, 6}, 1}, {0, 1, {5, 4}, 1}, {2, 1, {3, 4}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level * 10 + static_cast<std::int32_t>(c.draw));
    TearDown();
    SetUp();
    give_sprites({});
    face_off();
    static_cast<void>(test::RngDrawLog::Scripted({c.draw}));
    const test::MoveRun first = play(6, c.level, kBrannocFrames + 1);
    ASSERT_EQ(first.shots.size(), 2u);
    EXPECT_EQ(first.shots[0].frame, kBrannocFrames);  // the draw after the last key frame reports the end
    for (std::size_t g = 0; g < 2; ++g) {
      SCOPED_TRACE(g);
      const Shot* column = shot_at(static_cast<unsigned>(first.shots[g].slot));
      EXPECT_EQ(column->anim, c.anims[g]);
      EXPECT_EQ(column->depth_bias, static_cast<std::int8_t>(g) - 4);
      EXPECT_EQ(column->aux, c.level);
      EXPECT_EQ(column->x, member().x);
    }
    // The member stands 243 ticks (animation 2), then plays animation 1's 24 key frames to its end.
    const test::MoveRun rest = runner_->run(400);
    EXPECT_TRUE(rest.ended);
    EXPECT_GE(rest.end_frame, 243 + kBrannocFrames - 1);
    EXPECT_LE(rest.end_frame, 243 + kBrannocFrames);
    EXPECT_EQ(times_played(rest, 45), c.pouring);
    for (const test::MoveShot& s : first.shots) EXPECT_EQ(shot_at(static_cast<unsigned>(s.slot))->kind, 0);
  }
}

// The draws of move 6 at level 0, written out: o, then per frame of the pouring column (from its key frame 9)
// the sparkle's kind (rng_below (2): 11 when not 0, else 13) and its rise (random_between (0, 0x4000)), and
// every 16 ticks, starting with the first, a spark shot's rise.
TEST_F(BrannocMoves, TwinColumnsDrawInTheOrderTheMoveMakesThem) {
  give_sprites({});
  face_off();
  // o = 1 % 2 = 1: column 0 stands (animation 5), column 1 pours (animation 4).
  const std::vector<std::uint32_t> script{1, 5, 0x4001, 7, 2, 0x4003};
  static_cast<void>(test::RngDrawLog::Scripted(script, 4));  // then: kind 4 % 2 = 0 -> 13, rise 4
  const test::MoveRun first = play(6, 0, kBrannocFrames + 1);
  ASSERT_EQ(first.shots.size(), 2u);
  EXPECT_EQ(first.draws, (std::vector<std::uint32_t>{1}));
  const Shot* pouring = shot_at(static_cast<unsigned>(first.shots[1].slot));
  ASSERT_EQ(pouring->anim, 4);
  // The column's animation reaches key frame 9 within ten frames; two pouring frames after that.
  std::vector<std::uint32_t> draws;
  int guard = 0;
  while (pouring->frame < 10 && ++guard < 40) {
    const test::MoveRun step = runner_->run(1);
    draws.insert(draws.end(), step.draws.begin(), step.draws.end());
  }
  ASSERT_EQ(pouring->frame, 10);
  // Key frame 9: sparkle kind, sparkle rise, spark rise; key frame 10: sparkle kind, sparkle rise (aux2 = 15).
  EXPECT_EQ(draws, (std::vector<std::uint32_t>{5, 0x4001, 7, 2, 0x4003}));
  // Sparkles: kind 5 % 2 = 1 -> 11 rising 0x4001 % 0x4000 = 1, then kind 2 % 2 = 0 -> 13 rising 3.
  std::vector<std::pair<std::int32_t, std::int32_t>> sparkles;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp != nullptr && (sp->kind == 11 || sp->kind == 13)) sparkles.emplace_back(sp->kind, sp->velocity[1]);
  }
  std::sort(sparkles.begin(), sparkles.end());
  EXPECT_EQ(sparkles, (std::vector<std::pair<std::int32_t, std::int32_t>>{{11, 1}, {13, 3}}));
  // One spark shot, on the first pouring frame, rising 7 % 0x4000 = 7, flying 0x10000 ahead.
  std::vector<std::int32_t> sparks;
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    const Shot* sh = shot_at(i);
    if (sh != nullptr && sh->kind == 51 && sh->callback != pouring->callback && sh->owner == &member() &&
        sh->velocity[0] == 0x10000) {
      sparks.push_back(sh->velocity[1]);
    }
  }
  EXPECT_EQ(sparks, (std::vector<std::int32_t>{7}));
}

// Move 7: the member's strike at (L + 2) x 128 and one wave from key frame 6, 128 units ahead.
TEST_F(BrannocMoves, WaveStrikesAndSendsOneWaveByLevel) {
  for (const std::int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    TearDown();
    SetUp();
    give_sprites({4});
    face_off();
    static_cast<void>(test::RngDrawLog::Scripted({}));
    const test::MoveRun run = play(7, level);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.enemy_damage[0], 100 * (level + 2) * 128 / 256);
    ASSERT_EQ(run.shots.size(), 1u);
    EXPECT_EQ(run.shots[0].frame, 7);
    EXPECT_EQ(run.shots[0].aux, level);
    EXPECT_EQ(times_played(run, 33), 1);
  }
}

// Move 9: the charge (key frames 7..11: two streaks a frame, one held sound 69), the thrust from key frame 15
// (sound 48, one shot, 6 L + 12 sparks and 12 L + 24 streaks) and the member's own hit at full power.
TEST_F(BrannocMoves, ChargedThrustCountsByLevel) {
  for (const std::int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    TearDown();
    SetUp();
    give_sprites({4});
    face_off();
    static_cast<void>(test::RngDrawLog::Scripted({}));
    const test::MoveRun run = play(9, level);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.enemy_damage[0], 100);
    ASSERT_EQ(run.shots.size(), 1u);
    EXPECT_EQ(run.shots[0].frame, 15);  // the end check draws key frame 15 first
    EXPECT_EQ(run.shots[0].aux, level);
    EXPECT_EQ(times_played(run, 69), 1);
    EXPECT_EQ(times_played(run, 48), 1);
    EXPECT_EQ(static_cast<std::int32_t>(sprite_kinds(run, {6}).size()), 6 * level + 12);
    EXPECT_EQ(static_cast<std::int32_t>(run.particles.size()), 2 * 5 + 12 * level + 24);
  }
}

// Move 8: four held rings on the target, then L + 2 strikes from point to point (32 streaks each), then the
// step back with sound 40.
TEST_F(BrannocMoves, BlinkStrikesStrikeLevelPlusTwoTimes) {
  for (const std::int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    TearDown();
    SetUp();
    give_sprites({4});
    face_off();
    static_cast<void>(test::RngDrawLog::Scripted({}));
    const test::MoveRun run = play(8, level, 400);
    EXPECT_TRUE(run.ended);
    std::size_t rings = 0;
    for (const test::MoveShot& s : run.shots) rings += s.kind == 17 ? 1u : 0u;
    EXPECT_EQ(rings, 4u);
    EXPECT_EQ(times_played(run, 29), 1);
    EXPECT_EQ(times_played(run, 40), 1);
    EXPECT_EQ(static_cast<std::int32_t>(run.particles.size()), 32 * (level + 2));
    EXPECT_EQ(run.enemy_damage[0], 100 * (level + 2));
    EXPECT_EQ(member().tint_kind, 0);
  }
}

// The cut-off hook releases the four rings move 8 holds (kind 17, drawn from the member's sprite set) and
// clears the member's tint; a ring's slot taken since by another shot is left alone.
TEST_F(BrannocMoves, CutOffReleasesTheRingsBlinkStrikesHold) {
  give_sprites({});
  face_off();
  const test::MoveRun run = play(8, 0, 4);
  std::vector<unsigned> rings;
  for (const test::MoveShot& s : run.shots) {
    if (s.kind == 17) rings.push_back(static_cast<unsigned>(s.slot));
  }
  ASSERT_EQ(rings.size(), 4u);
  Shot* other = shot_at(rings[3]);
  other->sprite_set = nullptr;  // as if the slot now held someone else's kind-17 shot
  member().tint_kind = 2;
  member().pre_action_hook();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(shot_at(rings[i])->kind, 0);
  EXPECT_EQ(other->kind, 17);
  EXPECT_EQ(member().tint_kind, 0);
}

// Move 10: the launch from key frame 8 (5 in the alternative form) requests spell 64 with sounds 52 and 33 and
// a marker; 120 ticks later the marker fades (sound 30) and after one loop the spell is cast with the level.
TEST_F(BrannocMoves, SpellCastsAfterTheMarkerWithTheLevel) {
  struct Case {
    std::int32_t level;
    bool alt;
    int launch_frame;
  };
  const Case cases[] = {{0, false, 8}, {2, false, 8}, {1, true, 5}};  // drawn before the launch test
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TearDown();
    SetUp();
    give_sprites({});
    face_off();
    member().alt_form = c.alt ? 1 : 0;
    // Spell 64 starts a cast of kind 40 (no handler: it ends on its first update and leaves on the next).
    runner_->harness().install_program_image(test::BattleProgramImage()
                                                 .math_tables()
                                                 .killer_move_costs(kBrannocCostTable, kBrannocCosts)
                                                 .spell_kind(64, 40));
    SeenCast seen;
    const test::MoveRun run = play_watching_cast(10, c.level, 200, seen);
    EXPECT_FALSE(run.ended);  // the cast (a later service) ends the move
    ASSERT_EQ(run.shots.size(), 1u);
    EXPECT_EQ(run.shots[0].frame, c.launch_frame);
    EXPECT_EQ(shot_at(static_cast<unsigned>(run.shots[0].slot))->kind, 0);  // the marker has gone
    EXPECT_EQ(times_played(run, 52), 1);
    EXPECT_EQ(times_played(run, 33), 1);
    EXPECT_EQ(times_played(run, 30), 1);
    ASSERT_GE(seen.frame, 0) << "no cast started";
    EXPECT_GT(seen.frame, c.launch_frame + 120) << "after the marker's 120 ticks";
    EXPECT_EQ(seen.kind, 40);
    EXPECT_EQ(seen.spell, 64);
    EXPECT_EQ(seen.caster, &member());
    EXPECT_EQ(seen.target, &enemy());
    EXPECT_EQ(seen.power, c.level);
    // The battle's end condition ends the move at once.
    battle_globals().state = 3;
    battle_globals().end_timer = 19;
    EXPECT_TRUE(runner_->run(1).ended);
  }
}

// Move 5: the leap, the triangle of walls around the target (two posts, six rising and three closing beams),
// the rings at its centre and the blow of 768 / 256 when the walls close on a target still inside.
TEST_F(BrannocMoves, TrapClosesOnATargetInsideAndMissesOneThatLeft) {
  struct Case {
    std::int32_t level;
    bool leaves;
  };
  const Case cases[] = {{0, false}, {2, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level * 10 + (c.leaves ? 1 : 0));
    start_again_on_an_open_stage();
    test::MoveRun run = play(5, c.level, 120);
    // The centre lies 52 units right of and 100 behind the target: 350 units away once it has stepped 250 forward.
    if (c.leaves) enemy().z -= 250 * kUnit;
    const test::MoveRun rest = runner_->run(300);
    EXPECT_TRUE(rest.ended);
    std::vector<test::MoveShot> shots = run.shots;
    shots.insert(shots.end(), rest.shots.begin(), rest.shots.end());
    EXPECT_EQ(shots.size(), 2u + 6u + 3u);
    EXPECT_EQ(run.particles.size() + rest.particles.size(), 8u);
    EXPECT_EQ(times_played(run, 38) + times_played(rest, 38), 1);
    EXPECT_EQ(times_played(run, 45) + times_played(rest, 45), 1);
    EXPECT_EQ(run.enemy_damage[0] + rest.enemy_damage[0], c.leaves ? 0 : 300);
    EXPECT_EQ(times_played(run, 76) + times_played(rest, 76), c.leaves ? 0 : 1);
  }
}

// On a raised floor the trap's corners stand on it: the member lands at the first corner and the two posts rise
// at the others at the floor's height (a uniform grid 40 units up, so every corner reads -40.0).
TEST_F(BrannocMoves, TrapCornersStandOnTheStageFloor) {
  start_again_on_an_open_stage();
  const auto ex = static_cast<std::int16_t>(enemy().x >> 12);
  const auto ez = static_cast<std::int16_t>(enemy().z >> 12);
  StageGlobals& stage = stage_globals();
  // 20 x 20 cells of 200 units around the enemy, every height 40 units up.
  stage.floor_grid = test::BuildStageFloorGrid(static_cast<std::int16_t>(ex - 2000), static_cast<std::int16_t>(ez - 2000),
                                               static_cast<std::int16_t>(ex + 2000), static_cast<std::int16_t>(ez + 2000),
                                               200, 200, 20, std::vector<std::int16_t>(21 * 20 + 1, -40));
  stage.floor_present = 1;
  ASSERT_TRUE(runner_->start_killer_move(5, 0));
  std::vector<test::MoveShot> posts;
  for (int i = 0; i < 300 && member().move_phase < 2; ++i) {
    const test::MoveRun run = runner_->run(1);
    posts.insert(posts.end(), run.shots.begin(), run.shots.end());  // the posts are the first shots it takes
  }
  ASSERT_GE(member().move_phase, 2);
  EXPECT_EQ(member().y, -40 * kUnit);
  ASSERT_EQ(posts.size(), 2u);
  for (const test::MoveShot& s : posts) EXPECT_EQ(s.position[1], -40 * kUnit);
  stage.floor_present = 0;
  stage.floor_grid.clear();
}

// While the walls stand (phases 2 to 4) the trap holds its target still (its busy countdown kept up), unless a
// hit shakes it loose or the enemy's own hold block is set.
TEST_F(BrannocMoves, TrapHoldsItsTargetUnlessShakenLooseOrItsHoldBlockIsSet) {
  struct Case {
    const char* name;
    std::int16_t shake;
    std::int32_t block;
    bool held;
  };
  const Case cases[] = {{"held", 0, 0, true}, {"shaken loose", 20, 0, false}, {"hold block set", 0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_again_on_an_open_stage();
    ASSERT_TRUE(runner_->start_killer_move(5, 0));
    for (int i = 0; i < 300 && member().move_phase < 2; ++i) runner_->run(1);
    ASSERT_GE(member().move_phase, 2);
    enemy().hold_block = c.block;
    enemy().shake_time = c.shake;
    enemy().cooldown = 0;
    runner_->run(1);
    ASSERT_LE(member().move_phase, 4);
    EXPECT_EQ(enemy().cooldown > 0, c.held) << enemy().cooldown;
  }
}

// ---- Blink strikes (killer move 8): the light streaks and the strike pose ----

// The blink strikes with a sprite set whose strike poses tell apart: animation 2 (the first strike pose) plays
// frames with the attack boxes live, every other animation frames without them. Which pose a draw showed is
// then read from the member's attack-box bits.
class BrannocBlinkStrikes : public BrannocMoves {
 protected:
  void give_strike_pose_boxes() {
    data_ = test::moves::one_tick_sprites({}, kBrannocFrames, 3);
    std::vector<test::SpriteFrameRecipe> boxed;
    for (int f = 0; f < kBrannocFrames; ++f) boxed.push_back({1, 3, 1});
    data_.sequence(1, boxed);
    data_.animation(2, 0, 1);
    PartyUnit& m = member();
    m.move_section[12] = data_.animations;
    m.move_section[8] = data_.sequences;
    m.move_section[4] = data_.layouts[3];
    m.move_section[0] = data_.images[3];
  }

  // Plays frames of the running move until the member stands in the strike phase; false when the move ended or
  // the phase never came.
  bool run_to_strike_phase() {
    for (int f = 0; f < 300; ++f) {
      if (member().move_phase == 2) return true;
      if (runner_->run(1).ended) return false;
    }
    return false;
  }
};

// The sine of the quarter-wave table the fixture image holds (round(4096 sin(i pi / 2048)) for i = 0..1024).
std::int32_t blink_streak_sin(std::int32_t angle) {
  const std::int32_t a = angle & 0xFFF;
  const std::int32_t i = a & 0x3FF;
  switch (a >> 10) {
    case 0: return test::BattleProgramImage::sine_value(i);
    case 1: return test::BattleProgramImage::sine_value(1024 - i);
    case 2: return -test::BattleProgramImage::sine_value(i);
    default: return -test::BattleProgramImage::sine_value(1024 - i);
  }
}
std::int32_t blink_streak_cos(std::int32_t angle) { return blink_streak_sin(angle + 1024); }

// A point of a light streak, d whole units from the member along the angles w (from the horizontal) and i
// (around y): the products of two table values are divided by 4096, which rounds toward zero.
Vec4 blink_streak_point(const Vec4& member, std::int32_t w, std::int32_t i, std::int32_t d) {
  const std::int32_t cw = blink_streak_cos(w);
  return {member[0] + (cw * blink_streak_cos(i) / 4096) * d, member[1] - blink_streak_sin(w) * d - 0x50000,
          member[2] + (cw * blink_streak_sin(i) / 4096) * d, 0};
}

// Each blink strike opens with 32 light streaks flying in from 1200 units to 600 units around the member, one
// pair of draws each (w = rng_below(4096), then i = random_between(-1024, 1024)). A streak point whose product
// of two table values is negative rounds toward zero, not down: for w = 1500, i = 100 the x offset at 600 units
// is (-2732 x 4048) / 4096 = -2699 (floored it would be -2700), times 600.
TEST_F(BrannocBlinkStrikes, LightStreaksRoundTowardZeroAroundTheMember) {
  give_sprites({});
  face_off();
  ASSERT_TRUE(runner_->start_killer_move(8, 0));
  ASSERT_TRUE(run_to_strike_phase());
  ASSERT_EQ(member().move_timer, 1);  // runs out in the next frame
  std::array<std::uint16_t, kParticleSlots> before{};
  for (std::size_t s = 0; s < before.size(); ++s) before[s] = particle_pool()[s].kind;

  // Raw draws: (w, i + 1024) per streak, taken modulo 4096 and 2048; the rest of the pass hands out 0 (w = 0,
  // i = -1024).
  //   streak 0: w 1500, i 100   -> x and z negative products (cos w < 0); raw 5596 and 3172
  //   streak 1: w 200, i -300   -> x positive, z negative (sin i < 0)
  //   streak 2: w 3500, i 900   -> both positive, the streak starts below the member's height
  //   streak 3: w 0, i 0        -> exact: straight ahead along x
  const std::vector<std::uint32_t> scripted = {5596, 3172, 200, 724, 3500, 1924, 0, 1024};
  test::RngDrawLog log = test::RngDrawLog::Scripted(scripted, 0);
  member().update();
  const Vec4 at{member().x, member().y, member().z, 0};
  const std::vector<std::uint32_t> draws = log.values();
  ASSERT_GE(draws.size(), 64u);
  for (std::size_t k = 0; k < scripted.size(); ++k) ASSERT_EQ(draws[k], scripted[k]) << "draw " << k;

  std::vector<const Particle*> streaks;
  for (std::size_t s = 0; s < before.size(); ++s) {
    const Particle& p = particle_pool()[s];
    if (before[s] == 0 && p.kind == kParticleHoming) streaks.push_back(&p);
  }
  ASSERT_EQ(streaks.size(), 32u);

  // Streak 0 worked by hand: cos 1500 = -T[476] = -2732, cos 100 = T[924] = 4048, sin 100 = T[100] = 626,
  // sin 1500 = T[548] = 3052 (T the quarter-wave table).
  EXPECT_EQ(streaks[0]->aux[0], at[0] - 2699 * 600);
  EXPECT_EQ(streaks[0]->aux[2], at[2] - 417 * 600);  // -2732 x 626 / 4096 = -417.5 -> -417
  EXPECT_EQ(streaks[0]->aux[1], at[1] - 3052 * 600 - 0x50000);
  EXPECT_EQ(streaks[0]->pos[0], at[0] - 2699 * 1200);
  EXPECT_EQ(streaks[0]->c0, 0x201000);
  EXPECT_EQ(streaks[0]->c1, 0xE0C040);
  EXPECT_EQ(streaks[0]->span, 720);
  EXPECT_EQ(streaks[0]->life, 0x1C000);
  EXPECT_EQ(streaks[0]->param, 0);

  for (std::size_t n = 0; n < streaks.size(); ++n) {
    SCOPED_TRACE(n);
    const auto w = static_cast<std::int32_t>(draws[2 * n] % 4096);
    const std::int32_t i = -1024 + static_cast<std::int32_t>(draws[2 * n + 1] % 2048);
    const Vec4 far = blink_streak_point(at, w, i, 1200);
    const Vec4 near = blink_streak_point(at, w, i, 600);
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(streaks[n]->pos[c], far[c]) << "far point, axis " << c;
      EXPECT_EQ(streaks[n]->aux[c], near[c]) << "near point, axis " << c;
    }
  }

  // The streaks come once per blink: the frames of the fade that follows take none.
  for (std::size_t s = 0; s < before.size(); ++s) before[s] = particle_pool()[s].kind;
  runner_->run(1);
  std::size_t later = 0;
  for (std::size_t s = 0; s < before.size(); ++s) {
    if (before[s] == 0 && particle_pool()[s].kind == kParticleHoming) ++later;
  }
  EXPECT_EQ(later, 0u);
}

// The blinks of a run of the move: the frame of each (the frame its light streaks appear), the member's animation
// after it and whether the frame it drew had its attack boxes live.
struct BrannocBlink {
  int frame;
  std::uint16_t anim;
  bool attack_boxes;
};
std::vector<BrannocBlink> brannoc_blinks(test::MoveRunner& runner) {
  std::vector<BrannocBlink> blinks;
  for (int f = 0; f < 400; ++f) {
    std::array<std::uint16_t, kParticleSlots> before{};
    for (std::size_t s = 0; s < before.size(); ++s) before[s] = particle_pool()[s].kind;
    const test::MoveRun one = runner.run(1);
    bool streaks = false;
    for (std::size_t s = 0; s < before.size(); ++s) {
      if (before[s] == 0 && particle_pool()[s].kind == kParticleHoming) streaks = true;
    }
    const PartyUnit& m = runner.member();
    if (streaks) blinks.push_back({f, m.anim, (m.box_valid & 0x0C) != 0});
    if (one.ended) break;
  }
  return blinks;
}

// On a blink the member is drawn first and only then takes the strike pose (animation strike number + 2), so
// the frame of each blink still shows the pose it had: the first blink the run-up pose (animation 0 in the
// near form), the second blink the first strike's pose (animation 2, the only one with attack boxes here).
TEST_F(BrannocBlinkStrikes, EachBlinkIsDrawnInThePoseBeforeItsStrikePose) {
  give_strike_pose_boxes();
  face_off();
  ASSERT_TRUE(runner_->start_killer_move(8, 0));
  const std::vector<BrannocBlink> blinks = brannoc_blinks(*runner_);
  ASSERT_EQ(blinks.size(), 2u);  // level 0: L + 2 strikes
  EXPECT_EQ(blinks[0].anim, 2);
  EXPECT_FALSE(blinks[0].attack_boxes);  // drawn in the run-up pose
  EXPECT_EQ(blinks[1].anim, 3);
  EXPECT_TRUE(blinks[1].attack_boxes);  // drawn in the first strike's pose
}

// A strike that lands nothing fades by 4 a tick on every frame past its key frame 0 until past 127: with 24
// one-tick key frames that is key frames 1..23 (92), the wrap to key frame 0 (nothing), key frames 1..9 (128),
// 33 frames after the blink; then the member is away 10 ticks: each blink comes 43 frames after the one before,
// L + 2 of them.
TEST_F(BrannocBlinkStrikes, BlinksFollowEachOtherAfterTheFadeAndTenTicksAway) {
  give_sprites({});  // no attack boxes: no hit pause holds the fade
  face_off();
  ASSERT_TRUE(runner_->start_killer_move(8, 2));
  const std::vector<BrannocBlink> blinks = brannoc_blinks(*runner_);
  ASSERT_EQ(blinks.size(), 4u);
  for (std::size_t n = 1; n < blinks.size(); ++n) EXPECT_EQ(blinks[n].frame - blinks[n - 1].frame, 43) << n;
}

// After a blink the member fades out: each frame in which its clock is set it is drawn in grey at 128 less the
// clock, which grows by 4 a tick from key frame 1 on, until it passes 127 and the member is away. At one tick a
// frame that is 124, 120, ... 4; at two ticks a frame (a frame skip) 120, 112, ... 8.
TEST_F(BrannocBlinkStrikes, BlinkStrikeFadesTheMemberInGreyAsItsClockRuns) {
  struct Case {
    std::int32_t ticks;
    std::int32_t first;
    std::int32_t last;
  };
  for (const Case& c : {Case{1, 124, 4}, Case{2, 120, 8}}) {
    SCOPED_TRACE(c.ticks);
    start_again_on_an_open_stage();
    ASSERT_TRUE(runner_->start_killer_move(8, 0));
    ASSERT_TRUE(run_to_strike_phase());
    battle_globals().ticks = c.ticks;
    runner_->run(1);  // the blink: the clock is still 0, the member is drawn as it is
    EXPECT_EQ(member().tint_kind, 0);
    std::vector<std::int32_t> greys;
    for (int f = 0; f < 60 && member().move_timer <= 0; ++f) {
      const std::int32_t clock = member().move_clock;
      runner_->run(1);
      if (clock == 0) continue;  // the frame of key frame 0, before the clock starts
      ASSERT_EQ(member().tint_kind, 2) << "clock " << clock;
      EXPECT_EQ(member().tint[0], 128 - clock);
      EXPECT_EQ(member().tint[1], 128 - clock);
      EXPECT_EQ(member().tint[2], 128 - clock);
      // 4T darker than the frame before, or as dark on the frame the animation wraps to key frame 0
      if (!greys.empty()) EXPECT_TRUE(greys.back() - (128 - clock) == 4 * c.ticks || greys.back() == 128 - clock);
      greys.push_back(128 - clock);
    }
    battle_globals().ticks = 1;
    ASSERT_FALSE(greys.empty());
    EXPECT_EQ(greys.front(), c.first);
    EXPECT_EQ(greys.back(), c.last);
  }
}

}  // namespace
}  // namespace kv::game::battle
