// Tests of the fairy_light and angel_feather handlers: the heal of the caster's living side with its phase
// timing, fairies, drops, sparkles and sparks by power; the camera turn to another ally; the feather's flag with
// its waits, the already-flagged target, a full shot pool and a target that drops out; cast slots and clash
// roles (which neither spell uses); the fairies' spiral, the drops, the feather's path and its trail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/spells/handlers/handlers_fairy_light_angel_feather.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/rng_draw_log.h"

namespace kv::game::battle {
namespace {

constexpr int kFairyLightRow = 8;
constexpr int kAngelFeatherRow = 9;
constexpr std::uint32_t kFeatherFlag = 0x2000;

test::CastPlan cast_for(int row, std::int32_t power, int slot = 0, std::int32_t combo = 0) {
  test::CastPlan plan;
  plan.row = row;
  plan.power = power;
  plan.slot = slot;
  plan.combo = combo;
  plan.data = [](test::SpellDataBuilder& b) {
    b.sprites(test::EndingSpriteTables(64, 8));
    b.end();
  };
  return plan;
}

// The heal is 2 x magic + 4 x power + 2200 on each living ally with HP (members start at 500 of 1000 HP), none on
// an ally at 0 HP or the enemies. Fairies: 2 per frame while the count is at most min(power / 30 + 32, 48). Phase 7
// goes on from the fairy count to 61, with min(power / 36 + 2, 4) sparks and motes per ally and frame from power
// -71 up; ring sparkles (min(power / 30 + 2, 8) per ally) from power -59 up.
TEST(FairyLightTest, HealsTheLivingSideWithItsTimingByPower) {
  struct Case {
    std::int32_t power;
    std::int32_t magic;
    std::int32_t heal;        // HP gained by a member at 500 HP
    std::size_t fairies;      // 2 x calls of phase 2
    int fairy_frames;         // calls of phase 2
    std::size_t ring_sparkles_per_ally;
    std::size_t sparks_per_frame_per_ally;
  };
  const Case cases[] = {
      {-500, 0, 200, 18, 9, 0, 0},     // L = 16: 18 > 16 after 9 calls
      {-510, 101, 362, 16, 8, 0, 0},   // L = 15; 202 - 2040 + 2200
      {-60, 0, 500, 32, 16, 0, 1},     // L = 30; 1960 capped at the maximum; one spark and mote per ally
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    test::CastRunner runner(test::StillUnits());
    runner.member(0).stats->set_s16(kStatsSpellPowerNow, static_cast<std::int16_t>(c.magic));
    runner.member(2).stats->set_s32(kStatsHpNow, 0);
    SpellCast* cast = runner.start(cast_for(kFairyLightRow, c.power));
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.finished);

    const int p2 = run.phase_frame(2);
    ASSERT_GT(p2, 0);
    EXPECT_EQ(run.phase_frame(3), p2 + c.fairy_frames);
    // Phase 3: 30 frames of wait, then 12 per frame past 1024 (86 calls).
    EXPECT_EQ(run.phase_frame(4), run.phase_frame(3) + 30 + 86);
    // Phase 4: one call (1044); phase 5: 12 per frame past 1536 (42 calls); phase 6: one call.
    EXPECT_EQ(run.phase_frame(5), run.phase_frame(4) + 1);
    EXPECT_EQ(run.phase_frame(6), run.phase_frame(5) + 42);
    EXPECT_EQ(run.phase_frame(7), run.phase_frame(6) + 1);
    const int phase7_calls = 61 - static_cast<int>(c.fairies);
    EXPECT_EQ(run.phase_frame(8), run.phase_frame(7) + phase7_calls);
    // Phase 8: 4 per frame past 256 (65 calls).
    EXPECT_EQ(run.phase_frame(9), run.phase_frame(8) + 65);

    EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_fairy_step), c.fairies);
    EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_drop_step), 4u);
    EXPECT_EQ(run.sprites_of_kind(1), 4 * c.ring_sparkles_per_ally);
    EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_spark_step),
              4 * c.sparks_per_frame_per_ally * static_cast<std::size_t>(phase7_calls));
    EXPECT_EQ(run.sprites_of_kind(7), 4 * c.sparks_per_frame_per_ally * static_cast<std::size_t>(phase7_calls));

    EXPECT_EQ(run.member_damage[0], -c.heal);
    EXPECT_EQ(run.member_damage[1], -c.heal);
    EXPECT_EQ(run.member_damage[2], 0);
    EXPECT_EQ(run.member_damage[3], -c.heal);
    for (int e = 0; e < 3; ++e) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(e)], 0);
    EXPECT_EQ(run.sound_count(21), 1u);
    EXPECT_EQ(run.sound_count(59), 1u);
  }
}

// Large powers: the fairy count stops once it passes 48 (50 fairies, 25 calls) and the ring sparkles reach 8 per
// ally; the heal is capped at the members' maximum HP.
TEST(FairyLightTest, FairyCountStopsPastFortyEight) {
  test::CastRunner runner(test::StillUnits());
  SpellCast* cast = runner.start(cast_for(kFairyLightRow, 510));
  ASSERT_NE(cast, nullptr);
  const test::CastRun run = runner.run(2000);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.phase_frame(3), run.phase_frame(2) + 25);
  EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_fairy_step), 50u);
  EXPECT_EQ(run.sprites_of_kind(1), 4u * 8u);
  for (int m = 0; m < 4; ++m) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(m)], -500) << m;
}

// The camera turns to another ally at the end of the fairies only when at least two allies are living; a cast in
// slot 1 never moves the camera while the slot-0 cast runs. Clash roles change nothing.
TEST(FairyLightTest, CameraTurnNeedsTwoAlliesAndTheCameraOwner) {
  struct Case {
    int slot;
    std::int32_t combo;
    bool lone;
    bool turn;
  };
  const Case cases[] = {{0, 0, false, true}, {0, 0, true, false}, {1, 0, false, false},
                        {0, 2, false, true}, {1, 3, false, false}, {0, 4, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " combo " << c.combo << " lone " << c.lone);
    test::CastRunner runner(test::StillUnits());
    if (c.lone) {
      for (int m = 1; m < 4; ++m) runner.member(m).removed = 1;
    }
    SpellCast* cast = runner.start(cast_for(kFairyLightRow, -500, c.slot, c.combo));
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.camera_moved_at(run.phase_frame(3)), c.turn);
    if (c.slot == 1) {
      EXPECT_TRUE(run.camera.empty());
    }
    EXPECT_EQ(run.member_damage[0], -200);
    EXPECT_EQ(run.member_damage[1], c.lone ? 0 : -200);
    for (int e = 0; e < 3; ++e) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(e)], 0);
  }
}

// angel_feather: phase 1 -> 2 waits 45 frames, the feather's phase 250, then the wings fade over 86 calls before
// the flag. A target that already has the flag gets sound 11 and keeps it; a full shot pool leaves no feather but
// the flag is still set; a target that drops out meanwhile still gets it. Clash roles and slots do not matter.
TEST(AngelFeatherTest, SetsTheFlagAfterTheFeatherWhateverHappens) {
  struct Case {
    int slot;
    std::int32_t combo;
    bool flagged;
    bool full_pool;
    bool target_out;
  };
  const Case cases[] = {{0, 0, false, false, false}, {1, 0, false, false, false}, {0, 1, true, false, false},
                        {0, 3, false, true, false},  {1, 4, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " combo " << c.combo << " flagged " << c.flagged
                                    << " full " << c.full_pool << " out " << c.target_out);
    test::CastRunner runner(test::StillUnits());
    test::CastPlan plan = cast_for(kAngelFeatherRow, 100, c.slot, c.combo);
    plan.target_side = 0;
    plan.target_slot = 1;
    Unit& target = runner.member(1);
    if (c.flagged) target.timed_status |= kFeatherFlag;
    std::vector<Shot*> fillers;
    const auto idle = [](Shot*) {};
    if (c.full_pool) {
      while (Shot* s = shot_spawn_33(+idle)) fillers.push_back(s);
    }
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    test::CastRun run = runner.run(c.target_out ? 300 : 2000);
    if (c.target_out) {
      target.removed = 1;
      run = runner.run(2000);
    } else {
      const int p2 = run.phase_frame(2);
      ASSERT_GT(p2, 0);
      EXPECT_EQ(run.phase_frame(3), p2 + 46);
      EXPECT_EQ(run.phase_frame(4), run.phase_frame(3) + 251);
      EXPECT_EQ(run.phase_frame(5), run.phase_frame(4) + 86);
      EXPECT_EQ(run.shots_with(&spell_handlers::angel_feather_step), c.full_pool ? 0u : 1u);
      // The first camera move (around the target) is the camera owner's only; the move of phase 1 -> 2, 1800
      // units above the target, is made always, in either slot.
      EXPECT_EQ(run.camera_moved_at(0), c.slot == 0);
      EXPECT_TRUE(run.camera_moved_at(p2));
      for (const test::CastCameraMove& m : run.camera) {
        if (m.frame == p2) {
          EXPECT_EQ(m.look, (Camera::Vec3{target.x, target.y - 1800 * 4096, target.z}));
        }
      }
    }
    ASSERT_TRUE(run.finished);
    EXPECT_NE(target.timed_status & kFeatherFlag, 0u);
    EXPECT_EQ(run.sound_count(10), c.flagged ? 0u : 1u);
    EXPECT_EQ(run.sound_count(11), c.flagged ? 1u : 0u);
    // A new flag raises the status mark (kind 58) over the target, a flag it had the no-effect marker (kind 46).
    EXPECT_EQ(run.sprites_of_kind(58), c.flagged ? 0u : 1u);
    EXPECT_EQ(run.sprites_of_kind(46), c.flagged ? 1u : 0u);
    for (int m = 0; m < 4; ++m) {
      if (m != 1) {
        EXPECT_EQ(runner.member(m).timed_status & kFeatherFlag, 0u) << m;
      }
      EXPECT_EQ(run.member_damage[static_cast<std::size_t>(m)], 0) << m;
    }
    for (Shot* s : fillers) shot_release(s);
  }
}


// ---- The fairies, drops and sparks ----

constexpr std::int32_t kFairyUnit = 4096;

// Runs one frame at a time until the cast's phase reaches `phase`; the frames run, -1 when it never does.
int fairy_angel_frames_to(test::CastRunner& runner, std::int32_t phase, int limit) {
  for (int i = 0; i < limit; ++i) {
    const SpellCast* c = runner.cast();
    if (c == nullptr) return -1;
    if (c->phase >= phase) return i;
    runner.run(1, false);
  }
  return -1;
}

// A cast of the row by member 0 on member `target_slot`.
test::CastPlan fairy_angel_plan(int row, std::int32_t power, int target_slot) {
  test::CastPlan plan = test::PlanFor(row, power);
  plan.target_side = 0;
  plan.target_slot = target_slot;
  return plan;
}

// An enemy caster heals the living enemies with HP by 2 x magic + 4 x power + 2200 (here 3400) and leaves the
// members alone; an ally out of action gets nothing.
TEST(FairyLight, AnEnemyCasterHealsItsOwnSideOnly) {
  test::CastRunner runner(test::StillUnits());
  for (int i = 0; i < 3; ++i) {
    runner.enemy(i).stats->set_s32(kStatsHpMax, 9000);
    runner.enemy(i).stats->set_s32(kStatsHpNow, 1000);
  }
  test::SetCastersMagic(runner, 400);
  test::KnockOut(runner.enemy(1));
  test::CastPlan plan = test::PlanFor(kFairyLightRow, 100);
  plan.caster_side = 1;
  plan.target_side = 1;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1500);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.enemy_damage[0], -(2 * 400 + 4 * 100 + 2200));
  EXPECT_EQ(run.enemy_damage[1], 0);
  EXPECT_EQ(run.enemy_damage[2], -3400);
  for (std::int32_t d : run.member_damage) EXPECT_EQ(d, 0);
}

// Phase 2 makes 2 x ticks fairies a frame while the count is at most L = min(power / 30 + 32, 48), so at more
// ticks a frame the count overshoots L to the next multiple of 2 x ticks: power 510 (L 48) at 2 ticks gives 52,
// power 100 (L 35) at 3 ticks gives 36.
TEST(FairyLight, FairiesComeTwoATickAtAnyFrameLength) {
  struct Case {
    std::int32_t power;
    std::int32_t ticks;
    std::size_t fairies;
  };
  for (const Case& c : {Case{510, 2, 52}, Case{100, 3, 36}}) {
    SCOPED_TRACE(testing::Message() << "power " << c.power << ", ticks " << c.ticks);
    test::CastRunner runner(test::StillUnits());
    ASSERT_NE(runner.start(fairy_angel_plan(kFairyLightRow, c.power, 0)), nullptr);
    const test::CastRun run = runner.run(400, false, c.ticks);
    EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_fairy_step), c.fairies);
  }
}

// Each fairy circles its centre (128 units ahead of and 96 above the caster) on a radius of 300 units that
// shrinks by 2 a tick; it dims below 40 and is released in the frame its radius reaches 4: its 148th.
TEST(FairyLight, AFairySpiralsInAndVanishesAtRadiusFour) {
  test::CastRunner runner(test::StillUnits());
  ASSERT_NE(runner.start(fairy_angel_plan(kFairyLightRow, 100, 0)), nullptr);
  Shot* fairy = nullptr;
  for (int i = 0; i < 100 && fairy == nullptr; ++i) {
    runner.run(1, false);
    fairy = test::LiveShotWith(&spell_handlers::fairy_light_fairy_step);
  }
  ASSERT_NE(fairy, nullptr);
  const Unit& caster = runner.member(0);  // members face +x
  EXPECT_EQ(fairy->param0, caster.x + 128 * kFairyUnit);
  EXPECT_EQ(fairy->param1, caster.y - 96 * kFairyUnit);
  EXPECT_EQ(fairy->param2, caster.z);
  EXPECT_EQ(fairy->work2, 298) << "300 units, less 2 after its first frame";
  EXPECT_EQ(fairy->anim, 3);
  runner.run(129, false);  // frames 2..130: radius 40
  EXPECT_EQ(fairy->work2, 40);
  EXPECT_EQ(fairy->tint_kind, 0);
  runner.run(1, false);  // radius 38: dimmed to 20 x 38 = 760, low byte 0xF8
  EXPECT_EQ(fairy->tint_kind, 2);
  EXPECT_EQ(fairy->anim, 4);
  EXPECT_EQ(fairy->tint[0], 0xF8);
  runner.run(16, false);  // frame 147: radius 6
  EXPECT_EQ(fairy->kind, 33);
  EXPECT_EQ(fairy->callback, &spell_handlers::fairy_light_fairy_step);
  runner.run(1, false);  // frame 148: radius 4
  EXPECT_TRUE(fairy->kind == 0 || fairy->callback != &spell_handlers::fairy_light_fairy_step);
}

// One light drop per living ally in phase 4, 600 units beside the ally and 120 above its head top (height 8: 32
// units above its feet), falling at (-20, 12) units a tick; each ends in its 65th frame with a splash (kind 2).
// Power -72 makes no sparkles, sparks or motes, which would fill the sprite pool before the splashes.
TEST(FairyLight, OneDropFallsOnEveryAllyAndEndsInASplash) {
  test::CastRunner runner(test::StillUnits());
  test::KnockOut(runner.member(3));
  ASSERT_NE(runner.start(fairy_angel_plan(kFairyLightRow, -72, 0)), nullptr);
  const test::CastRun run = runner.run(1500);
  ASSERT_TRUE(run.done);
  const int phase4 = run.phase_frame(4);
  ASSERT_GE(phase4, 0);
  std::vector<test::CastTaken> drops;
  for (const test::CastTaken& s : run.shots) {
    if (s.callback == &spell_handlers::fairy_light_drop_step) drops.push_back(s);
  }
  ASSERT_EQ(drops.size(), 3u) << "the three living allies";
  for (std::size_t i = 0; i < drops.size(); ++i) {
    const Unit& u = runner.member(static_cast<int>(i));
    EXPECT_EQ(drops[i].frame, phase4 + 1);
    EXPECT_EQ(drops[i].position, (Vec4{u.x + 600 * kFairyUnit, u.y - 152 * kFairyUnit, u.z, 0}));
  }
  EXPECT_EQ(test::CountKind(run.sprites, 2, phase4 + 1 + 64, phase4 + 1 + 65), 3u);
  EXPECT_EQ(test::CountKind(run.sprites, 2, 0, phase4 + 1 + 64), 0u);
}

// Phase 6 puts min(power / 30 + 2, 8) ring sparkles (kind 1) around every ally when the power is -59 or more;
// phase 7 (from the next frame) makes min(power / 36 + 2, 4) sparks and as many motes (kind 7) per ally and frame
// when the power is -71 or more (divisions toward zero).
TEST(FairyLight, SparklesSparksAndMotesPerAllyAtTheirPowerThresholds) {
  struct Case {
    std::int32_t power;
    std::size_t sparkles;  // per ally
    std::size_t sparks;    // per ally and frame
  };
  const Case cases[] = {{100, 5, 4}, {0, 2, 2}, {-59, 1, 1}, {-60, 0, 1}, {-71, 0, 1}, {-72, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "power " << c.power);
    test::CastRunner runner(test::StillUnits());
    test::KnockOut(runner.member(2));  // three living allies
    ASSERT_NE(runner.start(fairy_angel_plan(kFairyLightRow, c.power, 0)), nullptr);
    ASSERT_GE(fairy_angel_frames_to(runner, 6, 800), 0);
    const test::CastRun six = runner.run(1, false);
    EXPECT_EQ(runner.cast()->phase, 7);
    EXPECT_EQ(six.sprites_of_kind(1), 3 * c.sparkles);
    EXPECT_EQ(six.sound_count_in(0, 40), 3u);
    EXPECT_EQ(six.sound_count_in(0, 51), 3u);
    const test::CastRun seven = runner.run(1, false);
    EXPECT_EQ(seven.shots_with(&spell_handlers::fairy_light_spark_step), 3 * c.sparks);
    EXPECT_EQ(seven.sprites_of_kind(7), 3 * c.sparks);
  }
}

// The frame that ends phase 2 (power 100: its 18th, making fairies 35 and 36 with four draws) draws party slots
// with rng_below(4) until one is neither the caster nor out: scripted, slot 2 (out) is drawn twice, then slot 3,
// and the camera turns to member 3.
TEST(FairyLight, TheCameraTurnsToAnotherLivingAllyDrawnAtRandom) {
  test::CastRunner runner(test::StillUnits());
  test::KnockOut(runner.member(2));
  ASSERT_NE(runner.start(fairy_angel_plan(kFairyLightRow, 100, 0)), nullptr);
  ASSERT_GE(fairy_angel_frames_to(runner, 2, 100), 0);
  while (runner.cast()->count_a < 34) runner.run(1, false);
  ASSERT_EQ(runner.cast()->phase, 2);
  [[maybe_unused]] const test::RngDrawLog scripted = test::RngDrawLog::Scripted({0, 0, 0, 0, 2, 6, 3, 1});
  runner.run(1, false);
  ASSERT_EQ(runner.cast()->phase, 3);
  const Camera& camera = *battle_globals().camera;
  const Unit& m3 = runner.member(3);
  EXPECT_EQ(camera.look_target, (Camera::Vec3{m3.x, m3.y, m3.z}));
  EXPECT_EQ(camera.mode, 10);
}

// ---- The feather ----

// The afterimage task that follows `source`, or null.
Afterimage* fairy_angel_afterimage_of(const BObj* source) {
  for (Task* t : effect_tasks()) {
    auto* a = dynamic_cast<Afterimage*>(t);
    if (a != nullptr && a->source == source) return a;
  }
  return nullptr;
}

// The feather comes 2100 units above the target and sinks 8 units a tick while its age counts 2 a tick; the frame
// in which the age passes 360 (its 181st) still moves it, so it rests 181 x 8 = 1448 units lower, at T.y - 652; it
// rests 61 frames and rises 61 more (2 units a tick), released in its 303rd frame. The flag comes in the frame
// after phase 5 is set, not before.
TEST(AngelFeather, TheFeatherSinksRestsAndRisesAwayBeforeTheFlag) {
  test::CastRunner runner(test::StillUnits());
  Unit& t = runner.member(1);
  t.timed_status = 0x10;  // another status bit, kept
  ASSERT_NE(runner.start(fairy_angel_plan(kAngelFeatherRow, 100, 1)), nullptr);
  ASSERT_GE(fairy_angel_frames_to(runner, 3, 200), 0);
  Shot* feather = test::LiveShotWith(&spell_handlers::angel_feather_step);
  ASSERT_NE(feather, nullptr);
  // The spawn frame ran the feather's first step already.
  EXPECT_EQ(feather->x, t.x);
  EXPECT_EQ(feather->y, t.y - 2100 * kFairyUnit + 8 * kFairyUnit);
  EXPECT_EQ(feather->z, t.z);
  runner.run(180, false);  // feather frames 2..181
  EXPECT_EQ(feather->y, t.y - 652 * kFairyUnit);
  EXPECT_EQ(feather->anim, 0);
  runner.run(61, false);  // resting: frames 182..242, the last one turns it to rising
  EXPECT_EQ(feather->y, t.y - 652 * kFairyUnit);
  EXPECT_EQ(feather->anim, 1);
  runner.run(60, false);  // rising frames 243..302
  EXPECT_EQ(test::LiveShotWith(&spell_handlers::angel_feather_step), feather);
  EXPECT_EQ(feather->y, t.y - 652 * kFairyUnit - 60 * 2 * kFairyUnit);
  EXPECT_EQ(feather->anim, 2);
  runner.run(1, false);
  EXPECT_EQ(test::LiveShotWith(&spell_handlers::angel_feather_step), nullptr);
  ASSERT_GE(fairy_angel_frames_to(runner, 5, 400), 0);
  EXPECT_EQ(t.timed_status, 0x10u);
  runner.run(1, false);
  EXPECT_EQ(t.timed_status, 0x10u | kFeatherFlag);
}

// The feather starts additive (blend 130) and turns opaque when (age + 20) passes 128: in its frame k the age
// before the step is 2k, so frame 55 (130) makes it opaque; frame 56 makes its trail, six copies of colour 0x3050
// in mode 2, and the trail's copies grow from that very frame (copy mode 1), so the first copy the trail captures
// (in the next frame) is a growing one.
TEST(AngelFeather, TheTrailStartsOnceTheFeatherIsOpaqueAndItsFirstCopyGrows) {
  test::CastRunner runner(test::StillUnits());
  ASSERT_NE(runner.start(fairy_angel_plan(kAngelFeatherRow, 100, 1)), nullptr);
  ASSERT_GE(fairy_angel_frames_to(runner, 3, 200), 0);  // feather frame 0 has run
  Shot* feather = test::LiveShotWith(&spell_handlers::angel_feather_step);
  ASSERT_NE(feather, nullptr);
  EXPECT_EQ(feather->blend, 130);
  runner.run(54, false);  // frames 1..54
  EXPECT_EQ(feather->blend, 130);
  runner.run(1, false);  // frame 55
  EXPECT_EQ(feather->blend, 0);
  EXPECT_EQ(feather->tint[0], 128);
  EXPECT_EQ(fairy_angel_afterimage_of(feather), nullptr);
  runner.run(1, false);  // frame 56
  Afterimage* trail = fairy_angel_afterimage_of(feather);
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->length, 6);
  EXPECT_EQ(trail->mode, 2);
  EXPECT_EQ(trail->colour, (std::array<std::uint8_t, 3>{0x50, 0x30, 0x00}));
  EXPECT_EQ(trail->capture_kind, 1) << "the copy made next grows from the trail's first frame";
  runner.run(1, false);  // the trail's first capture
  EXPECT_EQ(trail->state[0], 2) << "captured as a growing copy (kind 1, stored + 1)";
}

}  // namespace
}  // namespace kv::game::battle
