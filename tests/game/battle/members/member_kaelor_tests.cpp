// Character 5's class played through MoveRunner: creation, its costs and its ten killer moves at levels 0 and 2
// with the shots, sprites, sounds and draws each makes. The member gets a small sprite set whose animations run
// one-tick key frames (attack boxes live on chosen frames) and stands next to enemy 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/member_move_fixture.h"
#include "tests/support/battle/move_runner.h"

namespace kv::game::battle {

namespace {

using Behaviour = void (*)(Shot*);

constexpr std::uint32_t kKaelorCostTable = 0x8006B27Fu;
const std::vector<std::uint8_t> kKaelorCosts = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr int kKaelorFrames = 40;
using test::moves::kMoveSetRow;

class KaelorMoves : public test::moves::MemberMoves {
 protected:
  KaelorMoves() : MemberMoves({create_kaelor_unit, kKaelorCostTable, kKaelorCosts, kKaelorFrames, kMoveSetRow}) {}

  // Starts the sky orb move (2) at a level on the near side and runs its first frame; the orb's shot, or null
  // (with a test failure) when the frame did not make exactly one.
  Shot* started_orb(std::int32_t level);
};

using test::moves::count_sound;
using test::moves::sprites_of;

using test::moves::count_shots;

Shot* KaelorMoves::started_orb(std::int32_t level) {
  member().far_flag = 0;
  EXPECT_TRUE(runner_->start_killer_move(2, level));
  const test::MoveRun run = runner_->run(1, false);
  EXPECT_EQ(count_shots(run, kaelor_orb_shot), 1u);
  Shot* orb = nullptr;
  for (unsigned i = 0; i < 160; ++i) {
    if (Shot* s = shot_at(i); s != nullptr && s->kind == 51 && s->callback == kaelor_orb_shot) orb = s;
  }
  return orb;
}

// What each move throws and sounds, counted from the move descriptions: at a near and a far target, levels 0
// and 2 (one-tick key frames, no attack boxes, so only the thrown shots can hit).
TEST_F(KaelorMoves, EachMoveTakesTheShotsAndSpritesItsDescriptionGives) {
  struct Case {
    const char* name;
    std::int32_t id;
    std::int32_t level;
    bool far;
    Behaviour behaviour;
    std::size_t shots;
    std::uint32_t sound;  // a sound the move plays (0: none checked)
    std::size_t sounds;
    std::int32_t sprite_kind;  // a sprite kind the move takes (0: none checked)
    std::size_t sprites;
  };
  const Case cases[] = {
      {"wave near, level 0: none", 3, 0, false, kaelor_wave_shot, 0, 0, 0, 0, 0},
      {"wave far, level 0", 3, 0, true, kaelor_wave_shot, 1, 0, 0, 0, 0},
      {"wave near, level 2", 3, 2, false, kaelor_wave_shot, 1, 0, 0, 0, 0},
      {"slash, level 0", 4, 0, false, kaelor_slash_shot, 1, 0, 0, 0, 0},
      {"slash, level 2", 4, 2, true, kaelor_slash_shot, 1, 0, 0, 0, 0},
      {"sparks near, level 0: key frames 2..5", 5, 0, false, kaelor_spark_shot, 4, 52, 4, 0, 0},
      {"sparks near, level 2", 5, 2, false, kaelor_spark_shot, 4, 52, 4, 0, 0},
      {"bolt far, level 0: the member lays the first", 5, 0, true, kaelor_bolt_shot, 1, 52, 1, 0, 0},
      {"three lights, level 0", 7, 0, false, nullptr, 0, 0, 0, 2, 3},
      {"three lights, level 2", 7, 2, false, nullptr, 0, 0, 0, 2, 3},
      {"blades far, level 0: one", 8, 0, true, kaelor_blade_shot, 1, 0, 0, 0, 0},
      {"blades far, level 2: three", 8, 2, true, kaelor_blade_shot, 3, 0, 0, 0, 0},
      {"field near, level 0", 8, 0, false, kaelor_field_shot, 1, 0, 0, 0, 0},
      {"field near, level 2", 8, 2, false, kaelor_field_shot, 1, 0, 0, 0, 0},
      {"combo, level 0: the closing sprite", 9, 0, false, nullptr, 0, 0, 0, 5, 1},
      {"combo, level 2", 9, 2, false, nullptr, 0, 0, 0, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const test::MoveRun run = play(c.id, c.level, c.far);
    EXPECT_TRUE(run.ended);
    if (c.behaviour != nullptr) {
      EXPECT_EQ(count_shots(run, c.behaviour), c.shots);
    }
    if (c.sound != 0) {
      EXPECT_EQ(count_sound(run, c.sound), c.sounds);
    }
    if (c.sprite_kind != 0) {
      EXPECT_EQ(sprites_of(run, c.sprite_kind), c.sprites);
    }
    TearDown();
  }
}

// How long the moves that play several animations last: the combo plays its parts for 1 + 3 + 1 loops, the rush
// L + 3 parts of one loop each (one-tick key frames: 40 frames a loop).
TEST_F(KaelorMoves, MultiPartMovesPlayTheirAnimationsInOrder) {
  struct Case {
    const char* name;
    std::int32_t id;
    std::int32_t level;
    int loops;
    std::int32_t last_phase;
  };
  const Case cases[] = {
      {"combo, level 0", 9, 0, 5, 2},
      {"rush, level 0: three parts", 10, 0, 3, 2},
      {"rush, level 2: five parts", 10, 2, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const test::MoveRun run = play(c.id, c.level, false, 20 * kKaelorFrames);
    ASSERT_TRUE(run.ended);
    EXPECT_NEAR(run.end_frame, c.loops * kKaelorFrames, c.loops + 2);
    TearDown();
  }
}

// The orb grows by T a frame at level 0 and 2T above; full at 96 it strikes its target once while the member
// is still in the move.
TEST_F(KaelorMoves, OrbReachesFullSizeAtItsRateAndStrikesOnce) {
  struct Case {
    std::int32_t level;
    int frames_to_full;
  };
  for (const Case c : {Case{0, 96}, Case{2, 48}}) {
    SCOPED_TRACE(c.level);
    SetUp();
    Shot* orb = started_orb(c.level);
    ASSERT_NE(orb, nullptr);
    int frames = 1;
    while (orb->work1 == 0 && frames < 200) {
      runner_->run(1, false);
      ++frames;
    }
    EXPECT_EQ(orb->work0, 96);
    EXPECT_EQ(orb->work2, 1);  // struck once
    EXPECT_NEAR(frames, c.frames_to_full, 1);
    TearDown();
  }
}

// A pause does not stop the orb: while its member is in the move and the fight goes on it grows by T a frame
// (level 0) through a pause as well, and strikes once it is full.
TEST_F(KaelorMoves, OrbGrowsAndStrikesThroughAPause) {
  Shot* orb = started_orb(0);
  ASSERT_NE(orb, nullptr);
  runner_->run(10, false);
  const std::int32_t size = orb->work0;
  ASSERT_GT(size, 0);
  ASSERT_LT(size + 5, 96);
  battle_globals().flags = 0x02;
  runner_->run(5, false);
  EXPECT_EQ(orb->work0, size + 5);
  EXPECT_EQ(orb->work2, 0);
  runner_->run(96 - (size + 5), false);  // the frame that reaches 96 strikes
  EXPECT_EQ(orb->work2, 1);
  EXPECT_EQ(orb->work1, 1);  // full: from now on it shrinks
  battle_globals().flags = 0;
}

// Move 2's burst: 48 particles toward random points near the member (two draws each, nothing else drawn) and
// sounds 40 and 41, once the animation has looped.
TEST_F(KaelorMoves, OrbBurstDrawsTwoValuesPerParticleInOrder) {
  ASSERT_TRUE(runner_->start_killer_move(2, 0));
  enemy().removed = 1;  // the enemy's own choices draw too: out of the fight it makes none
  const test::MoveRun before = runner_->run(kKaelorFrames - 2, false);
  EXPECT_TRUE(before.draws.empty());
  test::MoveRun burst;
  for (int f = 0; f < 4 && member().move_phase != 2; ++f) burst = runner_->run(1, false);
  ASSERT_EQ(member().move_phase, 2);
  EXPECT_EQ(burst.particles.size(), 48u);
  EXPECT_EQ(burst.draws.size(), 96u);
  EXPECT_EQ(count_sound(burst, 40), 1u);
  EXPECT_EQ(count_sound(burst, 41), 1u);
  ASSERT_EQ(burst.shots.size(), 1u);
  EXPECT_EQ(burst.shots[0].kind, 17);
}

// The rising cut leaves one rift per hit; the hit flag re-arms once the attack boxes are off, and a hit past
// key frame 8 marks the rift as the late part.
TEST_F(KaelorMoves, RisingCutLeavesARiftAtEachHit) {
  give_sprites({4, 5});
  face_off(10);
  const test::MoveRun run = play(1, 0, false);
  EXPECT_TRUE(run.ended);
  EXPECT_GE(count_shots(run, kaelor_rift_shot), 1u);
  EXPECT_GT(run.enemy_damage[0], 0);
}

// The dive leaps, dives, bounces and lands: the move ends on the landing with the member back on the floor,
// having struck the enemy it dived into.
TEST_F(KaelorMoves, DiveEndsOnTheLandingAfterHittingOnTheWayDown) {
  for (const std::int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    SetUp();
    std::vector<int> all(kKaelorFrames);
    for (int f = 0; f < kKaelorFrames; ++f) all[static_cast<std::size_t>(f)] = f;
    give_sprites(all);
    face_off(60);
    const test::MoveRun run = play(6, level, false);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(member().ground_state, 0);
    EXPECT_EQ(member().y, member().floor_below().raw);
    EXPECT_GE(member().move_phase, 1);          // hits counted
    EXPECT_LE(member().move_phase, level + 2);  // re-armed only while at most L + 1 were counted
    TearDown();
  }
}

// The hit sprite of the wave and of the slash (sprite kind = the shot's animation + 1) casts a floor shadow:
// set_life with 2 abs(scale) and the colour word 0x2080 for the wave, 4 abs(scale) and the plain shadow (-1) for
// the slash; then it fades (step -2 for the wave, -4 for the slash). The shot stands on enemy 0 with its attack
// box over the enemy's body; no other sprite of the pool casts a shadow.
TEST_F(KaelorMoves, WaveAndSlashHitSpritesCastAFloorShadow) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::uint16_t aux;
    std::int32_t scale;  // the shot's x scale in whole steps
    std::int16_t kind;
    std::int16_t half_extent;
    std::int32_t shadow;
    std::int8_t fade_step;
  };
  const Case cases[] = {
      {"wave", kaelor_wave_shot, 0, 1, 2, 2, 0x2080, -2},
      {"wave, scale 3", kaelor_wave_shot, 2, 3, 2, 6, 0x2080, -2},
      {"slash, level 0", kaelor_slash_shot, 0, 1, 3, 4, -1, -4},
      {"slash, level 2, scale 2", kaelor_slash_shot, 2, 2, 5, 8, -1, -4},
  };
  constexpr std::int32_t kOne = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EnemyUnit& e = enemy();
    e.box_valid = 0x1;
    e.boxes[0] = {{{e.x - 20 * kOne, e.y - 80 * kOne, e.z - 20 * kOne, 0}, {e.x + 20 * kOne, e.y, e.z + 20 * kOne, 0}}};
    Shot* shot = shot_spawn_51(c.behaviour);
    ASSERT_NE(shot, nullptr);
    shot->owner = &member();
    shot->aux = c.aux;
    shot->scale_x = c.scale * kOne;
    shot->x = e.x;
    shot->y = e.y - 20 * kOne;
    shot->z = e.z;
    shot->box_valid = 0x4;
    shot->boxes[2] = {
        {{e.x - 10 * kOne, e.y - 40 * kOne, e.z - 10 * kOne, 0}, {e.x + 10 * kOne, e.y, e.z + 10 * kOne, 0}}};
    c.behaviour(shot);
    std::vector<const Sprite*> shadowed;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const Sprite* sp = sprite_at(i);
      if (sp != nullptr && sp->kind != 0 && sp->shadow != 0) shadowed.push_back(sp);
    }
    ASSERT_EQ(shadowed.size(), 1u);
    EXPECT_EQ(shadowed[0]->kind, c.kind);
    EXPECT_EQ(shadowed[0]->half_width, c.half_extent);
    EXPECT_EQ(shadowed[0]->shadow_param, c.shadow);
    EXPECT_EQ(shadowed[0]->tint_kind, 2);
    EXPECT_EQ(shadowed[0]->fade_step, c.fade_step);
    TearDown();
  }
}

// The sine of the fixture image's quarter-wave table (round(4096 sin(i pi / 2048)), i = 0..1024).
std::int32_t kaelor_spark_sin(std::int32_t angle) {
  const std::int32_t a = angle & 0xFFF;
  const std::int32_t i = a & 0x3FF;
  const std::int32_t q = a >> 10;
  const std::int32_t v = test::BattleProgramImage::sine_value((q & 1) != 0 ? 1024 - i : i);
  return q >= 2 ? -v : v;
}

// Against a near target the flurry lays a spark on each of key frames 2 to 5, 224 units from the member at the
// angle 1024 - 512 t facing +x (0, -512, -1024, -1536: from straight ahead round to behind on the -z side), or
// (t + 2) x 512 facing -x (2048 .. 3584), on the x-z plane at the member's height.
TEST_F(KaelorMoves, NearFlurrySparksFanRoundTheMemberOnKeyFramesTwoToFive) {
  struct Case {
    const char* name;
    std::int32_t facing;
    std::array<std::int32_t, 4> angles;
  };
  const Case cases[] = {{"facing +x", 0x40000, {0, -512, -1024, -1536}},
                        {"facing -x", -0x40000, {2048, 2560, 3072, 3584}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    member().facing = {c.facing, 0, 0};
    member().far_flag = 0;
    ASSERT_TRUE(runner_->start_killer_move(5, 0));
    member().far_flag = 0;
    member().facing = {c.facing, 0, 0};
    std::vector<std::array<std::int32_t, 4>> sparks;  // x, y, z as placed; the frame taken
    std::vector<std::array<std::int32_t, 3>> member_at;
    for (int f = 0; f < 3 * kKaelorFrames; ++f) {
      const test::MoveRun one = runner_->run(1);
      for (const test::MoveShot& s : one.shots) {
        if (s.behaviour != kaelor_spark_shot) continue;
        sparks.push_back({s.position[0], s.position[1], s.position[2], f});
        member_at.push_back({member().x, member().y, member().z});
      }
      if (one.ended) break;
    }
    ASSERT_EQ(sparks.size(), 4u);
    for (std::size_t n = 0; n < sparks.size(); ++n) {
      SCOPED_TRACE(n);
      const std::int32_t a = c.angles[n];
      EXPECT_EQ(sparks[n][0], member_at[n][0] + kaelor_spark_sin(a + 1024) * 224);
      EXPECT_EQ(sparks[n][1], member_at[n][1]);
      EXPECT_EQ(sparks[n][2], member_at[n][2] + kaelor_spark_sin(a) * 224);
      if (n > 0) EXPECT_EQ(sparks[n][3] - sparks[n - 1][3], 1);  // one key frame (one tick) apart
    }
    TearDown();
  }
}

// A key frame that lasts two ticks still lays its spark once: one spark per key frame 2..5, two frames apart.
TEST_F(KaelorMoves, NearFlurryLaysOneSparkPerKeyFrameWhateverItsLength) {
  std::vector<test::SpriteFrameRecipe> frames(kKaelorFrames, test::SpriteFrameRecipe{0, kMoveSetRow, 2});
  data_ = test::moves::one_tick_sprites({}, kKaelorFrames, kMoveSetRow);
  data_.sequence(0, frames);
  set_ = test::moves::sprite_set_over(data_);
  test::moves::give_member_sprites(member(), set_, move_set_, kMoveSetRow);
  member().far_flag = 0;
  ASSERT_TRUE(runner_->start_killer_move(5, 0));
  member().far_flag = 0;
  std::vector<int> taken_at;
  for (int f = 0; f < 6 * kKaelorFrames; ++f) {
    const test::MoveRun one = runner_->run(1);
    for (const test::MoveShot& s : one.shots) {
      if (s.behaviour == kaelor_spark_shot) taken_at.push_back(f);
    }
    if (one.ended) break;
  }
  ASSERT_EQ(taken_at.size(), 4u);
  for (std::size_t n = 1; n < taken_at.size(); ++n) EXPECT_EQ(taken_at[n] - taken_at[n - 1], 2) << n;
}

}  // namespace
}  // namespace kv::game::battle
