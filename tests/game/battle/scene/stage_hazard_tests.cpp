// Tests of the stage hazards: the stage shots' steps, their hits on units, the hit-box overlap test and the
// per-frame random spawns.
#include "game/battle/scene/stage_hazards.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/movement.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/disc_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

using kv::test::BattleProgramImage;

class StageHazardTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  void reset() {
    runtime::warn_once_reset();
    kv::test::ClearBattleProgramImage();
    battle_globals_clear();
    view_globals_reset();
    view_globals().zoom = 4096;
    stage_globals_reset();
    *spell_trigger_flag() = 0;
    runtime::rng_reset();
    runtime::rng_seed(1234);
    psyq::frame_buffers_reset();
    shot_pool_destroy();
    sprite_pool_destroy();
  }
  /// A shot of the kind at (x, y, z) world units x 4096.
  static std::unique_ptr<Shot> shot(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t z) {
    auto s = std::make_unique<Shot>();
    s->kind = kind;
    s->x = x;
    s->y = y;
    s->z = z;
    return s;
  }
  /// A unit with body box 0 spanning the given corners; placed in the battle's party or enemy slot.
  template <class T>
  T* unit(bool party, int slot, std::int32_t x, Vec4 lo, Vec4 hi) {
    auto u = std::make_unique<T>();
    u->x = x;
    u->boxes[0] = {lo, hi};
    u->box_valid = 1;
    T* raw = u.get();
    if (party) {
      battle_globals().party_units[static_cast<std::size_t>(slot)] = raw;
    } else {
      battle_globals().enemy_units[static_cast<std::size_t>(slot)] = raw;
    }
    units_.push_back(std::move(u));
    return raw;
  }
  /// The next n values of rng_below(m) without disturbing the generator.
  static std::vector<std::uint32_t> peek_below(std::uint32_t m, int n) {
    const runtime::RngSnapshot saved = runtime::rng_save();
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(runtime::rng_below(m));
    runtime::rng_restore(saved);
    return out;
  }

  std::vector<std::unique_ptr<Unit>> units_;
};

TEST_F(StageHazardTest, UpdateStageKindsHandlesOnlyTheStageKinds) {
  battle_globals().flags = kFlagPaused;  // every step stops early: only the answer matters here
  struct Case {
    std::int32_t kind;
    std::int32_t handled;
  };
  for (const Case& c :
       {Case{24, 1}, Case{25, 1}, Case{26, 1}, Case{27, 1}, Case{28, 1}, Case{30, 1}, Case{31, 1}, Case{32, 1},
        Case{34, 1}, Case{35, 1}, Case{40, 1}, Case{42, 1}, Case{43, 1}, Case{0, 0},  Case{23, 0}, Case{29, 0},
        Case{33, 0}, Case{36, 0}, Case{37, 0}, Case{38, 0}, Case{39, 0}, Case{41, 0}, Case{44, 0}}) {
    auto s = shot(c.kind, 0, -100 * kUnit, 0);
    EXPECT_EQ(s->update_stage_kinds(), c.handled) << "kind " << c.kind;
  }
}

TEST_F(StageHazardTest, RollingRockFallsRollsAndKeepsTheHazardVolume) {
  StageGlobals& g = stage_globals();
  g.area = {-1000 * kUnit, -1000 * kUnit, 1000 * kUnit, 1000 * kUnit};
  auto s = shot(kShotRollingRock, 10 * kUnit, -2000 * kUnit, 8000 * kUnit);
  s->velocity = {0, 4 * kUnit, -16 * kUnit};
  battle_globals().ticks = 2;
  ASSERT_EQ(s->update_stage_kinds(), 1);
  // Moved by velocity x 2 ticks, then z speed -64 x 2 and, above the floor (no grid: floor 0 - 162.0), a fall
  // of 4096 x 2.
  EXPECT_EQ((std::array{s->x, s->y, s->z}), (std::array{10 * kUnit, -1992 * kUnit, 7968 * kUnit}));
  EXPECT_EQ(s->velocity, (std::array{0, 4 * kUnit + 8192, -16 * kUnit - 128}));
  EXPECT_EQ(s->angle, (0 - 128) & 0xFFF);
  EXPECT_EQ(s->box_valid & 0x4, 0x4);
  const StageVolume& v = g.volumes[kHazardVolume];
  EXPECT_EQ((std::array{v.x0, v.y0, v.z0, v.x1, v.y1, v.z1}),
            (std::array{-130 * kUnit, -2132 * kUnit, 7828 * kUnit, 150 * kUnit, -1852 * kUnit, 8108 * kUnit}));
  EXPECT_EQ(v.kind, kVolumeSolid);

  // Paused: nothing moves.
  battle_globals().flags = kFlagMenu;
  s->update_stage_kinds();
  EXPECT_EQ(s->y, -1992 * kUnit);
  battle_globals().flags = 0;

  // Below the stage's z minimum it leaves the fight (b = 1): it still moves but no longer keeps the volume.
  s->z = -1001 * kUnit;
  g.volumes[kHazardVolume] = {1, 2, 3, 4, 5, 6, kVolumeSolid};
  s->update_stage_kinds();
  EXPECT_EQ(s->work1, 1 + 2) << "b = 1 starts the common fade in the same frame: + the 2 ticks";
  EXPECT_EQ(s->tint[0], 124);
  EXPECT_EQ(s->z, -1001 * kUnit - 2 * (16 * kUnit + 128));
  EXPECT_EQ(g.volumes[kHazardVolume].x0, 1);
}

TEST_F(StageHazardTest, RollingPropsBounceOnTheFloorOnlyWhenFastEnough) {
  // Floor of a rock: 0 - 162.0; of a healing object: 0 - 150.0. One tick from `start` below the floor (negative:
  // above it) with the fall speed given.
  struct Case {
    std::int32_t kind;
    std::int32_t floor;
    std::int32_t start;  // offset from the floor
    std::int32_t fall;   // velocity y before the frame
    std::int32_t after;  // velocity y after it
  };
  for (const Case& c : {Case{kShotRollingRock, -162 * kUnit, -1, 0x6000, -(0x6000 / 3)},
                        Case{kShotRollingRock, -162 * kUnit, -1, 0x5FFF, 0},
                        // rising but still under the floor: the speed's size counts
                        Case{kShotRollingRock, -162 * kUnit, 0x10000, -0x7000, -(0x7000 / 3)},
                        // above the floor after the move: it falls on
                        Case{kShotRollingRock, -162 * kUnit, -0x8000, 0x1000, 0x1000 + 4096},
                        Case{kShotHealingObject, -150 * kUnit, -1, 0x6000, -(0x6000 / 3)},
                        Case{kShotHealingObject, -150 * kUnit, -1, 0x5FFF, 0}}) {
    auto s = shot(c.kind, 0, c.floor + c.start, 0);
    s->work1 = 1;  // out of the fight: no hits, no volume, no burst
    s->velocity = {0, c.fall, 0};
    s->update_stage_kinds();
    EXPECT_EQ(s->velocity[1], c.after) << c.kind << " " << c.fall;
    EXPECT_EQ(s->y, c.start + c.fall >= 0 ? c.floor : c.floor + c.start + c.fall) << c.kind << " " << c.fall;
  }
}

TEST_F(StageHazardTest, HitUnitsPushesEachOverlappedUnitAwayFromTheShot) {
  // Shot box: (0..280) x (-140..140) x (-140..140) around (140, 0, 0).
  auto s = shot(kShotRollingRock, 140 * kUnit, 0, 0);
  s->set_box_around(140, 140, 140);
  // Enemy 0 left of the shot, party 1 right of it: both overlap. Enemy 1 touches only at the box's x end; enemy 2
  // overlaps but is out of the fight.
  Unit* e0 = unit<EnemyUnit>(false, 0, 50 * kUnit, {-10 * kUnit, -10 * kUnit, -10 * kUnit, 0},
                             {10 * kUnit, 10 * kUnit, 10 * kUnit, 0});
  Unit* p1 = unit<PartyUnit>(true, 1, 200 * kUnit, {270 * kUnit, -10 * kUnit, -10 * kUnit, 0},
                             {300 * kUnit, 10 * kUnit, 10 * kUnit, 0});
  Unit* e1 = unit<EnemyUnit>(false, 1, 400 * kUnit, {-100 * kUnit, -10 * kUnit, -10 * kUnit, 0},
                             {0, 10 * kUnit, 10 * kUnit, 0});
  Unit* e2 = unit<EnemyUnit>(false, 2, 0, {0, -10 * kUnit, -10 * kUnit, 0}, {10 * kUnit, 10 * kUnit, 10 * kUnit, 0});
  e2->removed = 1;
  const std::vector<std::uint32_t> pushes = peek_below(65536, 2);
  sprite_pool_create();
  EXPECT_EQ(stage_shot_hit_units(*s, 50, 1), 2);
  EXPECT_EQ(s->hit_landed, 1);
  // Enemies first, then the party; the push is negative for a unit left of the shot.
  EXPECT_EQ(e0->push, (Vec4{-static_cast<std::int32_t>(pushes[0]), 0, -131072, 0}));
  EXPECT_EQ(p1->push, (Vec4{static_cast<std::int32_t>(pushes[1]), 0, -131072, 0}));
  EXPECT_EQ((std::array{e0->pending_knockback, p1->pending_knockback, e1->pending_knockback, e2->pending_knockback}),
            (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
  // A spark at each unit hit, placed live so that it plays and gives its slot back.
  int sparks = 0;
  for (int n = 0; n < 296; ++n) {
    const Sprite* sp = sprite_at(n);
    if (sp != nullptr && sp->kind == 17) {
      ++sparks;
      EXPECT_NE(sp->motion & kSpriteLive, 0) << n;
    }
  }
  EXPECT_EQ(sparks, 2);
  // No unit in reach: 0 and hit_landed untouched.
  s->x = 5000 * kUnit;
  s->set_box_around(1, 1, 1);
  s->hit_landed = 7;
  EXPECT_EQ(stage_shot_hit_units(*s, 50, 1), 0);
  EXPECT_EQ(s->hit_landed, 7);
}

TEST_F(StageHazardTest, TiltingSlabWaitsForASpellThenSlidesAndLands) {
  StageGlobals& g = stage_globals();
  auto s = shot(kShotTiltingSlab, 1575 * kUnit, -100 * kUnit, -154 * kUnit);
  s->work0 = 1;  // slab 1
  s->update_stage_kinds();
  // Tilt 0: sin 0 = 0, half_width (0 / 30 + 175) / 2 = 87, height 642 / 4 = 160, half_depth 80; volume 23 - 1.
  EXPECT_EQ((std::array<std::int32_t, 3>{s->half_width, s->height, s->half_depth}), (std::array{87, 160, 80}));
  const StageVolume& v = g.volumes[kHazardVolume - 1];
  EXPECT_EQ((std::array{v.x0, v.y0, v.z0, v.x1, v.y1, v.z1}),
            (std::array{1575 * kUnit - 87 * 8192, -100 * kUnit - 160 * 16384, -154 * kUnit - 80 * 8192,
                        1575 * kUnit + 87 * 8192, -100 * kUnit, -154 * kUnit + 80 * 8192}));
  EXPECT_EQ(v.kind, kVolumeSlab);
  EXPECT_EQ(s->work3, 0);  // no spell yet: waits
  EXPECT_EQ(s->y, -100 * kUnit);

  *spell_trigger_flag() = 1;
  const runtime::RngSnapshot saved = runtime::rng_save();
  const auto e = static_cast<std::int32_t>(runtime::rng_below(7));
  const std::int32_t vz = random_between(-12 * kUnit, 12 * kUnit);
  runtime::rng_restore(saved);
  s->update_stage_kinds();
  EXPECT_EQ(*spell_trigger_flag(), 1);  // left set for the other slabs
  EXPECT_EQ(s->work3, 1);
  // Moved by (-22.0, 0, vz) for one tick; above the floor it gains 3072 of fall speed.
  EXPECT_EQ((std::array{s->x, s->y, s->z}), (std::array{1553 * kUnit, -100 * kUnit, -154 * kUnit + vz}));
  EXPECT_EQ(s->velocity[1], 3072);
  EXPECT_EQ(s->work1, std::min(e, 1024));   // tilt b += e x ticks
  EXPECT_EQ(s->work4, e < 10 ? e + 1 : e);  // e grows while below 10
  EXPECT_EQ(v.kind, kVolumeSlab);              // its own volume is back after the move test

  struct Case {
    std::int32_t fall;
    std::int32_t d, vx, vy;  // after the landing
  };
  // A fast landing bounces (x halved, y a third upward), a slow one stops the slab for good.
  for (const Case& c : {Case{0x6000, 1, -11 * kUnit, -(0x6000 / 3)}, Case{0x2FFF, 2, 0, 0}}) {
    s->work3 = 1;
    s->y = -1;
    s->velocity = {-22 * kUnit, c.fall, 0};
    s->update_stage_kinds();
    EXPECT_EQ((std::array{s->work3, s->velocity[0], s->velocity[1], s->y}), (std::array{c.d, c.vx, c.vy, 0}))
        << c.fall;
  }
}

TEST_F(StageHazardTest, BobbingAndSpinningPropsTurnAndReverseTheirBob) {
  auto top = shot(kShotTurningProp, 0, -1200 * kUnit, 0);
  top->work0 = 1024;
  top->velocity[1] = 0x3C00;
  top->update_stage_kinds();
  // 0x3C00 + 1024 = 0x4000: not above the limit yet; the next frame passes it and the bob turns upward.
  EXPECT_EQ((std::array{top->velocity[1], top->work0, static_cast<std::int32_t>(top->angle)}),
            (std::array{0x4000, 1024, -4}));
  top->update_stage_kinds();
  EXPECT_EQ((std::array{top->velocity[1], top->work0}), (std::array{0x4400, -1024}));
  EXPECT_EQ(top->y, -1200 * kUnit + 0x3C00 + 0x4000);  // each move uses the speed before its bob step

  auto base = shot(kShotTurningBase, 0, -450 * kUnit, 0);
  base->velocity[1] = 99;
  base->update_stage_kinds();
  EXPECT_EQ((std::array{static_cast<std::int32_t>(base->angle), base->y, base->velocity[1]}),
            (std::array{-4, -450 * kUnit, 99}));  // turns only

  auto spin = shot(kShotSpinPropA, 0, 0, 0);
  spin->angle = 4094;
  spin->update_stage_kinds();
  EXPECT_EQ(spin->angle, 2);  // (4094 + 4) & 0xFFF
  auto back = shot(kShotSpinPropB, 0, 0, 0);
  back->update_stage_kinds();
  EXPECT_EQ(back->angle, 4092);

  // Pause bits 0x4 / 0x8 hold them; other flags do not.
  battle_globals().flags = kFlagFrozen;
  spin->update_stage_kinds();
  EXPECT_EQ(spin->angle, 2);
  battle_globals().flags = kFlagMenu;
  spin->update_stage_kinds();
  EXPECT_EQ(spin->angle, 6);
}

TEST_F(StageHazardTest, HangingObjectLetsGoAfter390Ticks) {
  struct Case {
    std::int32_t side, ticks_before, d_after, vy_after, gone;
  };
  battle_globals().ticks = 3;
  for (const Case& c : {Case{0, 390, 0, 0, 0}, Case{0, 391, -6, 3 * 4096, 0}, Case{1, 391, 6, 3 * 4096, 0},
                        Case{1, 418, 6, 3 * 4096, 1}}) {
    auto s = shot(kShotHangingObject, 0, -1000 * kUnit, 300 * kUnit);
    s->work0 = c.side;
    s->work2 = c.ticks_before;
    s->update_stage_kinds();
    EXPECT_EQ((std::array{s->work3, s->velocity[1], s->work2, s->work1}),
              (std::array{c.d_after, c.vy_after, c.ticks_before + 3, c.gone}))
        << c.side << " " << c.ticks_before;
  }
  // Held by any pause flag but the spell-cast one.
  auto s = shot(kShotHangingObject, 0, 0, 0);
  battle_globals().flags = kFlagPaused;
  s->update_stage_kinds();
  EXPECT_EQ(s->work2, 0);
  battle_globals().flags = kFlagSpellCast;
  s->update_stage_kinds();
  EXPECT_EQ(s->work2, 3);
}

TEST_F(StageHazardTest, FallingShotsSpeedUpToTheirLimitAndGoAtTheFloor) {
  for (const std::int32_t kind : {kShotFallingSprite, kShotFallingLeaf}) {
    auto s = shot(kind, 0, -3000 * kUnit, 0);
    s->velocity[1] = 61440 - 1000;
    s->update_stage_kinds();
    EXPECT_EQ(s->velocity[1], 61440) << kind;  // capped
    EXPECT_EQ(s->y, -3000 * kUnit + 61440);
    EXPECT_EQ(s->kind, kind);
    s->y = -61440;
    s->update_stage_kinds();
    EXPECT_EQ(s->kind, 0) << kind;  // released at y >= 0
  }
}

TEST_F(StageHazardTest, ShatteringObjectBreaksOnASpellWhenItsRandomBitIsClear) {
  auto s = shot(kShotShatteringObject, -150 * kUnit, 0, 1081 * kUnit);
  // No spell: no draw, nothing happens.
  std::uint32_t before = runtime::rng_draw_count();
  s->update_stage_kinds();
  EXPECT_EQ(runtime::rng_draw_count(), before);
  // Paused: the spell waits.
  *spell_trigger_flag() = 1;
  battle_globals().flags = kFlagMenu;
  s->update_stage_kinds();
  EXPECT_EQ((std::array<std::int32_t, 2>{s->kind, *spell_trigger_flag()}), (std::array{kShotShatteringObject, 1}));
  battle_globals().flags = 0;
  // Each frame draws one raw value; the object breaks (trigger cleared, shot released) on the first with bit 14
  // clear.
  bool broke = false;
  for (int frame = 0; frame < 64 && !broke; ++frame) {
    const runtime::RngSnapshot saved = runtime::rng_save();
    const bool clear = (runtime::rng_next() & 0x4000) == 0;
    runtime::rng_restore(saved);
    s->update_stage_kinds();
    EXPECT_EQ(s->kind, clear ? 0 : kShotShatteringObject);
    EXPECT_EQ(*spell_trigger_flag(), clear ? 0 : 1);
    broke = clear;
  }
  EXPECT_TRUE(broke);
}

TEST_F(StageHazardTest, DroppingObjectFallsOnceASpellFreesIt) {
  StageGlobals& g = stage_globals();
  auto s = shot(kShotDroppingObject, 100 * kUnit, -500 * kUnit, 200 * kUnit);
  s->work0 = 1;  // model 1
  s->work1 = 2;  // volume 21
  s->update_stage_kinds();
  const StageVolume& v = g.volumes[kHazardVolume - 2];
  EXPECT_EQ((std::array{v.x0, v.y0, v.z0, v.x1, v.y1, v.z1}),
            (std::array{100 * kUnit - 72 * kUnit, -500 * kUnit - 219 * 16384, 200 * kUnit - 71 * kUnit,
                        100 * kUnit + 72 * kUnit, -500 * kUnit, 200 * kUnit + 71 * 8192}));
  EXPECT_EQ(v.kind, kVolumeSlab);
  EXPECT_EQ(s->work2, 0);
  // A spell frees it on the first frame whose raw value has bit 14 clear: the trigger is used up, the drop test
  // (nothing below) lets it fall this frame already.
  *spell_trigger_flag() = 1;
  for (int frame = 0; frame < 64 && s->work2 == 0; ++frame) s->update_stage_kinds();
  ASSERT_EQ(s->work2, 1);
  EXPECT_EQ(*spell_trigger_flag(), 0);
  EXPECT_EQ(s->velocity[1], 2048);
  EXPECT_EQ(v.kind, kVolumeSolid);
  // Past 1280.0 it stops there for good.
  s->y = 1279 * kUnit;
  s->velocity[1] = 2 * kUnit;
  s->update_stage_kinds();
  EXPECT_EQ((std::array{s->y, s->work2}), (std::array{1280 * kUnit, 2}));
  s->update_stage_kinds();
  EXPECT_EQ(s->y, 1280 * kUnit);
}

TEST_F(StageHazardTest, HealingObjectBurstsOnAUnitAndOtherwiseKeepsItsVolume) {
  stage_globals().area = {-3000 * kUnit, -3000 * kUnit, 3000 * kUnit, 3000 * kUnit};
  auto s = shot(kShotHealingObject, 0, -150 * kUnit, 0);
  s->update_stage_kinds();
  // Nothing in reach: its box (75, 70, 70 around it) becomes volume 23.
  const StageVolume& v = stage_globals().volumes[kHazardVolume];
  EXPECT_EQ(s->kind, kShotHealingObject);
  EXPECT_EQ((std::array{v.x0, v.x1, v.y0, v.y1}),
            (std::array{-75 * kUnit, 75 * kUnit, s->y - 70 * kUnit, s->y + 70 * kUnit}));
  EXPECT_EQ(v.kind, kVolumeSolid);
  EXPECT_EQ((std::array<std::int32_t, 3>{s->half_width, s->height, s->half_depth}), (std::array{65, 130, 60}));
  // A unit in its box: hit (hit flag 0), then the object bursts and is gone.
  Unit* e = unit<EnemyUnit>(false, 0, 10 * kUnit, {-10 * kUnit, -200 * kUnit, -10 * kUnit, 0},
                            {10 * kUnit, 0, 10 * kUnit, 0});
  s->hit_landed = 1;
  s->update_stage_kinds();
  EXPECT_EQ(e->pending_knockback, 1);
  EXPECT_EQ(s->hit_landed, 0);
  EXPECT_EQ(s->kind, 0);
}

TEST_F(StageHazardTest, RollerKeepsItsBoxAsTheHazardVolumeUntilItLeaves) {
  StageGlobals& g = stage_globals();
  g.area = {-1000 * kUnit, -1000 * kUnit, 1000 * kUnit, 1000 * kUnit};
  auto s = shot(kShotRoller, 300 * kUnit, -30 * kUnit, 500 * kUnit);
  s->velocity = {0, 0, -16 * kUnit};
  s->update_stage_kinds();
  const StageVolume& v = g.volumes[kHazardVolume];
  EXPECT_EQ((std::array{v.x0, v.y0, v.z0, v.x1, v.y1, v.z1}),
            (std::array{158 * kUnit, -276 * kUnit, 284 * kUnit, 442 * kUnit, -30 * kUnit, 684 * kUnit}));
  EXPECT_EQ(v.kind, kVolumeSolid);
  EXPECT_EQ(s->angle, -128);
  // It leaves the fight once past the z minimum less 320.0; the volume then stays as it was.
  s->z = -1321 * kUnit;
  s->update_stage_kinds();
  EXPECT_EQ(s->work1, 1 + 1) << "b = 1 starts the common fade in the same frame: + the tick";
  EXPECT_EQ(v.z1, 684 * kUnit);
}

TEST_F(StageHazardTest, FallingLeafDrawsOneTurnedQuadScaledByItsDepth) {
  auto disc = kv::test::InstallBattleProgramImage(BattleProgramImage().math_tables());
  psyq::gte_reset(psyq::gte_state());
  // Straight view from the origin, H 512, centre (160, 120): (10.0, 16.0 + lift 16.0, 1024.0) projects to
  // (165, 120) at depth 32.
  view_globals().rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  psyq::gte_set_projection(512);
  psyq::gte_set_screen_offset(160, 120);
  DrawList* list = kv::test::MakeBattleDrawList(4096, 1569);
  battle_globals().scene_list = list;

  struct Case {
    std::int16_t angle;
    std::array<std::int32_t, 4> xs, ys;
  };
  // Scale: zoom x ((scale x (65536 / 32)) >> 12) >> 10 = 8192, so an offset d moves (d x 8192) >> 16 = d / 8.
  // Angle 0 (C 4096, S 0): offsets x (-32, 48, -32, 48), y (-32, -32, 48, 48) -> (-4, 6, -4, 6), (-4, -4, 6, 6).
  // Angle 1024 (C 0, S 4096): x (-32, -32, 48, 48), y (32, -48, 32, -48) -> (-4, -4, 6, 6), (4, -6, 4, -6).
  for (const Case& c :
       {Case{0, {161, 171, 161, 171}, {116, 116, 126, 126}}, Case{1024, {161, 161, 171, 171}, {124, 114, 124, 114}}}) {
    SCOPED_TRACE(c.angle);
    list->ot = psyq::ot_clear(list->ot_slot);
    scene_packet_bytes() = 0;
    auto s = shot(kShotFallingLeaf, 10 * kUnit, 16 * kUnit, 1024 * kUnit);
    s->angle = c.angle;
    battle_globals().flags = kFlagPaused;  // held in place: draws only
    s->update_stage_kinds();
    battle_globals().flags = 0;
    EXPECT_EQ((std::array<std::int32_t, 2>{s->draw_scale_x, s->draw_scale_y}), (std::array{8192, 8192}));
    EXPECT_EQ(scene_packet_bytes(), 40);
    const auto packets = kv::test::ReadBattleOtEntry(*list, 1560 - 32);
    ASSERT_EQ(packets.size(), 1u);
    const std::vector<std::uint32_t>& w = packets[0].words;
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(w[0], 0x2C808080u);
    EXPECT_EQ((std::array{w[2], w[4], w[6], w[8]}),
              (std::array<std::uint32_t, 4>{40u | (224u << 8) | (0x7804u << 16), 45u | (224u << 8) | (5u << 16),
                                            40u | (229u << 8), 45u | (229u << 8)}));
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(w[1 + 2 * i], static_cast<std::uint32_t>(c.xs[i]) | (static_cast<std::uint32_t>(c.ys[i]) << 16))
          << "corner " << i;
    }
  }
  // Too near (depth 7 / 32 = 0) or off screen (x 160 + 512 x 2000 / 1024 = 1160): nothing drawn.
  for (const auto& [x, z] : {std::pair{0, 7 * kUnit}, std::pair{2000 * kUnit, 1024 * kUnit}}) {
    list->ot = psyq::ot_clear(list->ot_slot);
    auto s = shot(kShotFallingLeaf, x, 16 * kUnit, z);
    battle_globals().flags = kFlagPaused;
    s->update_stage_kinds();
    battle_globals().flags = 0;
    EXPECT_TRUE(kv::test::ReadBattleOt(*list).empty()) << x << ", " << z;
  }
}

TEST_F(StageHazardTest, RandomHazardsDrawOneRawValuePerFrameOnTheirStages) {
  // Without a shot pool no shot is spawned, so only the draws of the spawn test show. A paused frame that still
  // reaches the spawns (the command ring's pause flag 0x02; flags 0x0C skip the call) tests the pause before the
  // draw on the stages whose spawn waits for an unpaused frame, so it draws nothing there.
  struct Case {
    std::int16_t stage;
    std::uint32_t draws;
    std::uint32_t paused_draws;
  };
  for (const Case& c : {Case{13, 1, 0}, Case{56, 1, 0}, Case{57, 1, 0}, Case{21, 1, 1}, Case{40, 1, 1},
                        Case{36, 1, 0}, Case{41, 1, 1}, Case{26, 0, 0}, Case{14, 0, 0}, Case{1, 0, 0}}) {
    battle_globals().stage = c.stage;
    battle_globals().state = kStateFight;
    for (const std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{0x02}}) {
      battle_globals().flags = flags;
      const std::uint32_t before = runtime::rng_draw_count();
      stage_update_hazards();
      EXPECT_EQ(runtime::rng_draw_count() - before, flags == 0 ? c.draws : c.paused_draws)
          << "stage " << c.stage << ", flags " << int{flags};
    }
    battle_globals().flags = 0;
  }
}

}  // namespace

// The placed-hazard records and their printers live in a named namespace of this file, where the test
// framework finds the printers beside the records.
namespace stage_hazard_records {

/// A placed hazard shot: kind, position and behaviour words a..e.
struct PlacedShot {
  std::int32_t kind, x, y, z, a, b, c, d, e;
  bool operator==(const PlacedShot&) const = default;
};
/// A placed stage sprite: kind, position, pause class and whether it is live (moved and drawn by the pool).
struct PlacedSprite {
  std::int32_t kind, x, y, z, pause_class;
  bool live;
  bool operator==(const PlacedSprite&) const = default;
};
void PrintTo(const PlacedShot& p, std::ostream* os) {
  *os << "{kind " << p.kind << " at " << p.x << "," << p.y << "," << p.z << " words " << p.a << "," << p.b << ","
      << p.c << "," << p.d << "," << p.e << "}";
}
void PrintTo(const PlacedSprite& p, std::ostream* os) {
  *os << "{kind " << p.kind << " at " << p.x << "," << p.y << "," << p.z << " pause " << p.pause_class
      << (p.live ? " live}" : " still}");
}

}  // namespace stage_hazard_records

namespace {

using stage_hazard_records::PlacedShot;
using stage_hazard_records::PlacedSprite;

std::vector<PlacedShot> placed_shots(std::int32_t except_kind = 0) {
  std::vector<PlacedShot> out;
  for (int i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    if (s == nullptr || s->kind == 0 || s->kind == except_kind) continue;
    out.push_back({s->kind, s->x, s->y, s->z, s->work0, s->work1, s->work2, s->work3, s->work4});
  }
  return out;
}

std::vector<PlacedSprite> placed_sprites() {
  std::vector<PlacedSprite> out;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* s = sprite_at(i);
    if (s == nullptr || s->kind == 0) continue;
    out.push_back({s->kind, s->x, s->y, s->z, s->pause_class, (s->motion & kSpriteLive) != 0});
  }
  return out;
}

TEST_F(StageHazardTest, SetupPlacesEachStagesFixedHazards) {
  // Placement tables of the program image, whole world units: slab heights; drop objects (x, y, z); hanging x.
  const auto disc = kv::test::InstallBattleProgramImage(BattleProgramImage().hazard_placements(
      {-300, -420, -560}, {{{-700, -1500, 900}, {0, -1600, 1000}, {700, -1700, 1100}}}, {-800, 800}));
  struct Case {
    std::int16_t stage;
    std::vector<PlacedShot> shots;
    std::vector<PlacedSprite> sprites;
  };
  const Case cases[] = {
      // Three slabs at (1575.0, table y, -154.0), a = slab index.
      {14,
       {{25, 1575 * kUnit, -300 * kUnit, -154 * kUnit, 0, 0, 0, 0, 0},
        {25, 1575 * kUnit, -420 * kUnit, -154 * kUnit, 1, 0, 0, 0, 0},
        {25, 1575 * kUnit, -560 * kUnit, -154 * kUnit, 2, 0, 0, 0, 0}},
       {}},
      // Three dropping objects at the table's (x, y, z); (a, b) = (1, 0), (1, 1), (2, 2).
      {16,
       {{26, -700 * kUnit, -1500 * kUnit, 900 * kUnit, 1, 0, 0, 0, 0},
        {26, 0, -1600 * kUnit, 1000 * kUnit, 1, 1, 0, 0, 0},
        {26, 700 * kUnit, -1700 * kUnit, 1100 * kUnit, 2, 2, 0, 0, 0}},
       {}},
      // Two kind-1 sprites of anchor 5, pause class 2; two hanging objects at (table x, -1000.0, 300.0), a = side.
      {23,
       {{28, -800 * kUnit, -1000 * kUnit, 300 * kUnit, 0, 0, 0, 0, 0},
        {28, 800 * kUnit, -1000 * kUnit, 300 * kUnit, 1, 0, 0, 0, 0}},
       {{1, -1200 * kUnit, -1000 * kUnit, 1500 * kUnit, 2, true},
        {1, 1200 * kUnit, -1000 * kUnit, 1500 * kUnit, 2, true}}},
      // A turning prop at (0, -1200.0, 0) with a = 1024 and its base at (0, -450.0, 0).
      {31, {{31, 0, -1200 * kUnit, 0, 1024, 0, 0, 0, 0}, {32, 0, -450 * kUnit, 0, 0, 0, 0, 0, 0}}, {}},
      // Two shattering objects at x = -150.0 and -450.0, z = 1081.0.
      {36,
       {{34, -150 * kUnit, 0, 1081 * kUnit, 0, 0, 0, 0, 0}, {34, -450 * kUnit, 0, 1081 * kUnit, 0, 0, 0, 0, 0}},
       {}},
      // Two spinning props at (0, -2500.0, 5400.0).
      {51,
       {{42, 0, -2500 * kUnit, 5400 * kUnit, 0, 0, 0, 0, 0}, {43, 0, -2500 * kUnit, 5400 * kUnit, 0, 0, 0, 0, 0}},
       {}},
      // Stages with random hazards only, or none: nothing placed.
      {13, {}, {}},
      {26, {}, {}},
      {3, {}, {}},
  };
  for (const Case& c : cases) {
    shot_pool_create();
    sprite_pool_create();
    battle_globals().stage = c.stage;
    const std::uint32_t draws = runtime::rng_draw_count();
    stage_setup_hazards();
    EXPECT_EQ(placed_shots(), c.shots) << "stage " << c.stage;
    EXPECT_EQ(placed_sprites(), c.sprites) << "stage " << c.stage;
    EXPECT_EQ(runtime::rng_draw_count(), draws) << "stage " << c.stage;
  }
}

TEST_F(StageHazardTest, SetupStopsAStagesListWhenTheShotPoolIsFull) {
  const auto disc = kv::test::InstallBattleProgramImage(
      BattleProgramImage().hazard_placements({-300, -420, -560}, {}, {-800, 800}));
  constexpr std::int32_t kFiller = 99;
  struct Case {
    std::int16_t stage;
    int free_slots;
    std::vector<PlacedShot> shots;
    std::size_t sprites;
  };
  const Case cases[] = {
      {14, 1, {{25, 1575 * kUnit, -300 * kUnit, -154 * kUnit, 0, 0, 0, 0, 0}}, 0},
      {14, 0, {}, 0},
      {31, 1, {{31, 0, -1200 * kUnit, 0, 1024, 0, 0, 0, 0}}, 0},
      // The sprites come from their own pool and are placed whatever the shot pool holds.
      {23, 0, {}, 2},
      {51, 1, {{42, 0, -2500 * kUnit, 5400 * kUnit, 0, 0, 0, 0, 0}}, 0},
  };
  for (const Case& c : cases) {
    shot_pool_create();
    sprite_pool_create();
    for (int i = 0; i < kShotPoolSize - c.free_slots; ++i) ASSERT_NE(shot_spawn(kFiller), nullptr);
    battle_globals().stage = c.stage;
    stage_setup_hazards();
    EXPECT_EQ(placed_shots(kFiller), c.shots) << "stage " << c.stage << ", free " << c.free_slots;
    EXPECT_EQ(placed_sprites().size(), c.sprites) << "stage " << c.stage;
  }
  // Without a pool at all nothing is placed and nothing fails.
  shot_pool_destroy();
  battle_globals().stage = 14;
  stage_setup_hazards();
  EXPECT_EQ(shot_at(0), nullptr);
}

TEST_F(StageHazardTest, DebrisSpritesAreLiveFadeOutAndWaitTheirStartDelays) {
  sprite_pool_create();
  battle_globals().ticks = 2;
  Shot shot;
  shot.x = 100 * 4096;
  shot.z = -50 * 4096;
  const std::int32_t height = -40 * 4096;
  stage_shot_debris(shot, height, 1);

  std::vector<Sprite*> debris;
  for (int n = 32; n < kSpritePoolSize; ++n)
    if (sprite_at(n)->kind != 0) debris.push_back(sprite_at(n));
  ASSERT_EQ(debris.size(), 3u);
  for (std::size_t i = 0; i < debris.size(); ++i) {
    const Sprite& d = *debris[i];
    SCOPED_TRACE(testing::Message() << "debris " << i);
    EXPECT_GE(d.kind, 3);
    EXPECT_LE(d.kind, 5);
    EXPECT_EQ(d.y, height);
    EXPECT_LE(std::abs(d.x - shot.x), 128 * 4096);
    EXPECT_LE(std::abs(d.z - shot.z), 32 * 4096);
    EXPECT_EQ(d.motion & 1, 1) << "placed live, so the pool moves it";
    EXPECT_EQ(d.pause_class, 1);
    EXPECT_EQ(d.fade_step, -4);
    EXPECT_EQ(static_cast<std::uint16_t>(d.height), 30u) << "fade delay";
    EXPECT_LT(static_cast<std::uint16_t>(d.half_depth), 8u * (i + 1)) << "start delay";
    EXPECT_EQ(d.palette_override, 11);
    EXPECT_GE(d.scale_x, 0x3000);
    EXPECT_LT(d.scale_x, 0x4000);
  }
  // Start delay (< 24 ticks), fade delay (30) and the fade from 128 by 4 a tick (33 ticks): every piece has ended
  // within 90 ticks, so none holds its pool slot for the rest of the battle.
  for (int frame = 0; frame < 45; ++frame)
    for (Sprite* d : debris)
      if (d->kind != 0) d->update();
  for (const Sprite* d : debris) EXPECT_EQ(d->kind, 0);
}

}  // namespace
}  // namespace kv::game::battle
