// Tests of the deep_freeze and tidecall handlers, played by the cast runner from phase 0 to their finish: timing,
// targets by radius and side, shards and ice chunks, freezing, the wave's splash band, the fade of its sounds and
// the final hits under the clash roles; and that deep_freeze's state is gone when the battle is reset mid-cast.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/handlers/handlers_deep_freeze_tidecall.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

constexpr int kDeepFreezeRow = 48;
constexpr int kTidecallRow = 49;
using kv::test::kCasterMagic;

/// A cast runner (its program image leaves element hits at their strength) with the units standing still at
/// fixed points (whole units) and the casters' magic set.
struct FreezeFight {
  explicit FreezeFight(const std::array<std::array<std::int32_t, 2>, 4>& party = kParty,
                       const std::array<std::array<std::int32_t, 2>, 3>& enemies = kEnemies) {
    test::PlaceFight(runner, party, enemies, kCasterMagic);
  }
  FreezeFight(const FreezeFight&) = delete;
  FreezeFight& operator=(const FreezeFight&) = delete;

  // Enemy 0 is the target; enemy 1 stands 500.0 from it, enemy 2 2000.0. Member 1 stands 400.0 from member 0.
  static constexpr std::array<std::array<std::int32_t, 2>, 4> kParty = {
      {{-1000, 0}, {-1400, 0}, {-3000, 0}, {-3000, 1000}}};
  static constexpr std::array<std::array<std::int32_t, 2>, 3> kEnemies = {{{1000, 0}, {1500, 0}, {3000, 0}}};

  test::CastRunner runner{test::StillUnits()};
};

TEST(DeepFreezeTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    int caster_side;
    std::array<bool, 3> enemies_hit;  // listed, so shards, chunks and the hit land on them
    std::array<bool, 4> members_hit;
    std::int32_t chunks_per_target;    // min(power / 30 + 8, 16), none below -239
    bool frozen;                       // chance power / 50 + 25 far above any roll
  };
  // Radius: power / 2 + 768 (2048 once power / 2 passes 1280); strength magic / 4 + power / 4 + 320.
  const Case cases[] = {
      {"radius 818 takes enemies 0 and 1", 100, 0, 0, 0, {true, true, false}, {}, 11, false},
      {"slot 1 plays the same", 100, 0, 1, 0, {true, true, false}, {}, 11, false},
      {"radius 649 (power / 2 is -119), one chunk", -239, 0, 0, 0, {true, true, false}, {}, 1, false},
      {"below -239 no chunks", -240, 0, 0, 0, {true, true, false}, {}, 0, false},
      {"radius 268 takes enemy 0 only", -1000, 0, 0, 0, {true, false, false}, {}, 0, false},
      {"300 makes 16 chunks", 300, 0, 0, 0, {true, true, false}, {}, 16, false},
      {"radius 2048 takes all three and freezes", 20000, 0, 0, 0, {true, true, true}, {}, 16, true},
      {"clash role 1 lists nobody", 100, 1, 0, 0, {}, {}, 0, false},
      {"clash role 2 lists nobody", 100, 2, 1, 0, {}, {}, 0, false},
      {"clash role 3 turns on the caster's side", 100, 3, 0, 0, {}, {true, true, false, false}, 11, false},
      {"clash role 4 adds the partner", 100, 4, 0, 0, {true, true, false}, {}, 11, false},
      {"an enemy caster aims at the party", 100, 0, 0, 1, {}, {true, true, false, false}, 11, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FreezeFight fight;
    test::CastPlan plan;
    plan.row = kDeepFreezeRow;
    plan.power = k.power;
    plan.combo = k.combo;
    plan.slot = k.slot;
    plan.partner_strength = 1000;
    plan.caster_side = k.caster_side;
    plan.target_side = k.caster_side == 0 ? 1 : 0;
    SpellCast* cast = fight.runner.start(plan);
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = fight.runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // Phase 0 waits 30; the volley timer (2000 a frame) passes 0x8000 every 17 frames, five times; phase 2 goes
    // on at once (every shard is still a shard), the shatter waits 60.
    const int p1 = run.phase_frame(1);
    ASSERT_GE(p1, 0);
    EXPECT_EQ(run.phase_frame(2) - p1, 30 + 5 * 17);
    const bool clash = k.combo == 1 || k.combo == 2;
    if (clash) {
      EXPECT_EQ(run.phase_frame(3), -1);  // the shatter is skipped
      EXPECT_EQ(run.phase_frame(4) - run.phase_frame(2), 1);
    } else {
      EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 1);
      EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 61);
    }

    const std::int32_t strength = kCasterMagic / 4 + k.power / 4 + 320 + (k.combo == 4 ? 1000 : 0);
    EXPECT_EQ(run.strength, strength);
    // A hit takes the strength plus a random tenth at most, down to the unit's HP.
    std::vector<const Unit*> listed;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("enemy " + std::to_string(i));
      if (k.enemies_hit[static_cast<std::size_t>(i)]) listed.push_back(&fight.runner.enemy(i));
      test::ExpectSpellHit(run.enemy_damage[static_cast<std::size_t>(i)], k.enemies_hit[static_cast<std::size_t>(i)],
                           strength, 5000);
    }
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("member " + std::to_string(i));
      if (k.members_hit[static_cast<std::size_t>(i)]) listed.push_back(&fight.runner.member(i));
      test::ExpectSpellHit(run.member_damage[static_cast<std::size_t>(i)], k.members_hit[static_cast<std::size_t>(i)],
                           strength, 1000);
    }
    EXPECT_EQ(run.shots_with(spell_handlers::deep_freeze_shard_step), 5 * listed.size());

    // Ice chunks start at their unit's position in the shatter frame (bursts are kinds 1 and 2).
    const int shatter = run.phase_frame(4);
    std::size_t chunks = 0;
    for (const test::CastTaken& t : run.sprites) {
      if (t.frame != shatter || t.kind == 1 || t.kind == 2) continue;
      for (const Unit* u : listed) {
        if (t.position[0] == u->x && t.position[1] == u->y && t.position[2] == u->z) ++chunks;
      }
    }
    EXPECT_EQ(chunks, static_cast<std::size_t>(k.chunks_per_target) * listed.size());

    for (int i = 0; i < 3; ++i) {
      const bool frozen = (run.enemy_status[static_cast<std::size_t>(i)] & 0x08u) != 0;
      if (k.frozen) {
        EXPECT_TRUE(frozen) << "enemy " << i;
      } else if (!k.enemies_hit[static_cast<std::size_t>(i)]) {
        EXPECT_FALSE(frozen) << "enemy " << i;
      }
    }
    // Only a slot-0 cast moves the camera while its partner holds the other slot.
    if (k.slot == 1) {
      EXPECT_TRUE(run.camera.empty());
    }
  }
}

// The radius is half the power plus 768.0: enemy 1, 850.0 from the target, is reached at power 200 (868.0) but not
// at power 100 (818.0). An enemy caster under clash role 3 turns the spell on the enemies around itself.
TEST(DeepFreezeTest, RadiusGrowsWithHalfThePowerAndRoleThreeKeepsAnEnemyCastersSide) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int caster_side;
    std::array<bool, 3> enemies_hit;
  };
  const Case cases[] = {
      {"power 100 stops short of 850.0", 100, 0, 0, {true, false, false}},
      {"power 200 reaches 850.0", 200, 0, 0, {true, true, false}},
      {"an enemy caster's role 3 lands on the enemies", 200, 3, 1, {true, true, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FreezeFight fight(FreezeFight::kParty, {{{1000, 0}, {1850, 0}, {3000, 0}}});
    test::CastPlan plan;
    plan.row = kDeepFreezeRow;
    plan.power = k.power;
    plan.combo = k.combo;
    plan.partner_strength = 1000;
    plan.caster_side = k.caster_side;
    plan.target_side = k.caster_side == 0 ? 1 : 0;
    ASSERT_NE(fight.runner.start(plan), nullptr);
    const test::CastRun run = fight.runner.run(1500);
    ASSERT_TRUE(run.done);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(i)] > 0, k.enemies_hit[static_cast<std::size_t>(i)])
          << "enemy " << i;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)], 0) << "member " << i;
  }
}

TEST(DeepFreezeTest, ShardsOfAClashFlyThroughTheClashPointToTheirUnitAndStay) {
  for (const std::int32_t combo : {0, 3}) {
    SCOPED_TRACE(combo);
    // Caster and target stand close, so that the clash point lies between them and the shards of both paths
    // arrive before the shatter.
    FreezeFight fight({{{-200, 0}, {-300, 0}, {-3000, 0}, {-3000, 1000}}}, {{{200, 0}, {700, 0}, {3000, 0}}});
    test::CastPlan plan;
    plan.row = kDeepFreezeRow;
    plan.combo = combo;
    ASSERT_NE(fight.runner.start(plan), nullptr);
    // Up to the frame before the shatter: every first-volley shard has arrived at its own unit and stays.
    test::CastRun run = fight.runner.run(1);
    const int p1 = run.phase_frame(1);
    ASSERT_EQ(p1, 0);
    run = fight.runner.run(30 + 5 * 17);
    ASSERT_FALSE(run.shots.empty());
    const int first_volley = run.shots.front().frame;
    std::size_t checked = 0;
    for (const test::CastTaken& t : run.shots) {
      if (t.callback != spell_handlers::deep_freeze_shard_step || t.frame != first_volley) continue;
      const Shot* shot = shot_at(static_cast<unsigned>(t.slot));
      ASSERT_NE(shot, nullptr);
      ASSERT_NE(shot->target, nullptr);
      EXPECT_EQ(shot->work3, 1);
      EXPECT_EQ(shot->aux2, 0);
      EXPECT_EQ(shot->x, shot->target->x);
      EXPECT_EQ(shot->y, shot->target->y);
      EXPECT_EQ(shot->z, shot->target->z);
      ++checked;
    }
    EXPECT_EQ(checked, 2u);
  }
}

TEST(DeepFreezeTest, BattleResetMidCastLeavesNoStateOrTrail) {
  FreezeFight fight;
  test::CastPlan plan;
  plan.row = kDeepFreezeRow;
  const SpellCast* cast = fight.runner.start(plan);
  ASSERT_NE(cast, nullptr);
  fight.runner.run(70);  // the first volley is falling with its trails
  ASSERT_TRUE(spell_handlers::deep_freeze_has_state(cast));
  ASSERT_GT(spell_handlers::deep_freeze_trail_count(), 0u);
  spell_cast_reset();  // the battle's end: the cast is deleted without its handler
  EXPECT_FALSE(spell_handlers::deep_freeze_has_state(cast));
  EXPECT_EQ(spell_handlers::deep_freeze_trail_count(), 0u);
}

TEST(TidecallTest, PlaysToTheEndByClashRoleSideAndSlot) {
  struct Case {
    const char* name;
    std::int32_t combo;
    int slot;
    int caster_side;
    bool party_swept;  // the side the wave splashes and the final hit lands on
    bool hit;
  };
  const Case cases[] = {
      {"party caster sweeps the enemies", 0, 0, 0, false, true},
      {"slot 1 the same", 0, 1, 0, false, true},
      {"clash role 1 makes no hit", 1, 0, 0, false, false},
      {"clash role 2 makes no hit", 2, 1, 0, false, false},
      {"clash role 3 turns on the caster's side", 3, 0, 0, true, true},
      {"clash role 4 adds the partner", 4, 0, 0, false, true},
      {"an enemy caster sweeps the party", 0, 0, 1, true, true},
      {"an enemy caster under clash role 3 sweeps the enemies", 3, 0, 1, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Enemies at z 0, 1000.0 and -3000.0; the party in one line at z 1040.0 (on a band edge).
    FreezeFight fight({{{-1000, 1040}, {-1400, 1040}, {-3000, 1040}, {-2000, 1040}}},
                      {{{1000, 0}, {1500, 1000}, {3000, -3000}}});
    test::CastPlan plan;
    plan.row = kTidecallRow;
    plan.power = 200;
    plan.combo = k.combo;
    plan.slot = k.slot;
    plan.partner_strength = 1000;
    plan.caster_side = k.caster_side;
    plan.target_side = k.caster_side == 0 ? 1 : 0;
    ASSERT_NE(fight.runner.start(plan), nullptr);
    const test::CastRun run = fight.runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // The front starts at 5000.0 and moves 60.0 a frame: below -3200.0 after 137 frames; the brightness (128
    // after 32 frames) then falls 2 a frame, below 0 after 65.
    const int p2 = run.phase_frame(2);
    ASSERT_GE(p2, 0);
    EXPECT_EQ(run.phase_frame(3) - p2, 137);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 65);

    // A unit is splashed in the one frame whose band [front - 60.0, front) holds its z; the n-th sweep frame's
    // front is 5000.0 - 60.0 (n - 1).
    std::vector<int> splash_frames;
    if (k.party_swept) {
      splash_frames = {p2 + 66};  // z 1040.0: front 1100.0
    } else {
      splash_frames = {p2 + 84, p2 + 67, p2 + 134};  // z 0: front 20.0; 1000.0: 1040.0; -3000.0: -2980.0
    }
    std::size_t rings = 0;
    for (const test::CastTaken& t : run.shots) rings += t.kind == 17 ? 1 : 0;
    EXPECT_EQ(rings, k.party_swept ? 4u : 3u);
    for (const int f : splash_frames) {
      EXPECT_EQ(run.shots_of_kind(17, f), k.party_swept ? 4u : 1u) << "frame " << f - p2;
      const auto& heard = run.sounds[static_cast<std::size_t>(f)];
      EXPECT_NE(std::find(heard.begin(), heard.end(), 76u), heard.end());
      EXPECT_NE(std::find(heard.begin(), heard.end(), 52u), heard.end());
    }

    const std::int32_t strength = kCasterMagic + 200 + 1500 + (k.combo == 4 ? 1000 : 0);
    if (k.combo != 4) {
      EXPECT_EQ(run.strength, strength);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(i)] > 0, k.hit && !k.party_swept) << "enemy " << i;
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)] > 0, k.hit && k.party_swept) << "member " << i;
    }
  }
}

// The splash band widens with the frame's ticks (front - t x 60.0 .. front), so at three ticks a frame the front
// moves 180.0 and still passes each unit of the swept side in exactly one frame.
TEST(TidecallTest, EachUnitIsSplashedOnceAtThreeTicksAFrame) {
  FreezeFight fight({{{-1000, 1040}, {-1400, 1040}, {-3000, 1040}, {-2000, 1040}}},
                    {{{1000, 0}, {1500, 1000}, {3000, -3000}}});
  test::CastPlan plan;
  plan.row = kTidecallRow;
  ASSERT_NE(fight.runner.start(plan), nullptr);
  const test::CastRun run = fight.runner.run(1500, true, 3);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_of_kind(17), 3u);
  // The front falls 180.0 a frame: below -3200.0 after 46 frames (5000.0 - 180.0 x 46 = -3280.0).
  EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 46);
}

// At two ticks a frame the front moves 120.0 a frame from 5000.0; sweep frame k starts at 5000.0 - 120.0 (k - 1).
// Enemy 0 stands half a unit below the 1040.0 edge (splashed once, in frame 34, band [920.0, 1040.0)), enemy 1 at
// z 0 (frame 42, band [-40.0, 80.0)), enemy 2 is out where frame 59 passes. Each splash rings and shakes the
// screen; the wall brightens 4 x t a frame up to 128 and its anchor follows the front; the front passes -3200.0
// in frame 69 (-3280.0), which ends the sweep with a vertical shake.
TEST(TidecallTest, SweepSplashesEachLivingUnitOnceAndBrightensTheWallToTheFront) {
  FreezeFight fight(FreezeFight::kParty, {{{1000, 1040}, {1500, 0}, {3000, -2000}}});
  fight.runner.enemy(0).z -= 2048;  // 1039.5
  test::KnockOut(fight.runner.enemy(2));
  test::CastPlan plan;
  plan.row = kTidecallRow;
  SpellCast* cast = fight.runner.start(plan);
  ASSERT_NE(cast, nullptr);
  for (int f = 0; f < 400 && cast->phase < 2; ++f) fight.runner.run(1, true, 2);
  ASSERT_EQ(cast->phase, 2);
  const BattleGlobals& g = battle_globals();
  constexpr std::int32_t kWhole = 4096;
  int k = 0;
  while (cast->phase == 2 && k < 100) {
    ++k;
    SCOPED_TRACE(k);
    const test::CastRun run = fight.runner.run(1, true, 2);
    EXPECT_EQ(cast->count_c, std::min(8 * k, 128));
    EXPECT_EQ(cast->count_d, (5000 - 120 * k) * kWhole);
    EXPECT_EQ(cast->anchor.z, cast->count_d);
    const int splashed = k == 34 ? 0 : k == 42 ? 1 : -1;
    ASSERT_EQ(run.shots_of_kind(17), splashed >= 0 ? 1u : 0u);
    if (splashed < 0) continue;
    const Unit& u = fight.runner.enemy(splashed);
    const Shot* ring = nullptr;
    for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
      const Shot* s = shot_at(i);
      if (s != nullptr && s->kind == 17 && s->age <= 2) ring = s;
    }
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(run.shots[0].position[0], u.x);
    EXPECT_EQ(run.shots[0].position[1], 0);
    EXPECT_EQ(run.shots[0].position[2], u.z);
    // The ring's values 12, 120, 240, 32, 60, 4, 1, 192, 0 in the order work_a, target point x and y, work_c,
    // work_d, work_b, target point z, work_e, param; the ring's own first step (two ticks) has already taken the
    // ticks off its life (work_d) and grown its radius (work_e) by its growth (work_c).
    EXPECT_EQ(ring->work0, 12);
    EXPECT_EQ(ring->param0, 120);
    EXPECT_EQ(ring->param1, 240);
    EXPECT_EQ(ring->work2, 32);
    EXPECT_EQ(ring->work3, 60 - 2);
    EXPECT_EQ(ring->work1, 4);
    EXPECT_EQ(ring->param2, 1);
    EXPECT_EQ(ring->work4, 192 + 32);
    EXPECT_EQ(ring->aux, 0);
    EXPECT_EQ((std::array<int, 5>{g.shake_amp_x, g.shake_amp_y, g.shake_period_x, g.shake_period_y, g.shake_frames}),
              (std::array<int, 5>{4, 6, 4, 4, 30}));
  }
  EXPECT_EQ(k, 69);
  EXPECT_EQ(cast->phase, 3);
  EXPECT_EQ((std::array<int, 5>{g.shake_amp_x, g.shake_amp_y, g.shake_period_x, g.shake_period_y, g.shake_frames}),
            (std::array<int, 5>{0, 2, 0, 2, 30}));
}

TEST(TidecallTest, SprayStopsWhilePausedOrHitPausedAndTheWaveHolds) {
  for (const std::uint8_t hold : {kFlagPaused, kFlagFrozen}) {
    SCOPED_TRACE(static_cast<int>(hold));
    FreezeFight fight;
    test::CastPlan plan;
    plan.row = kTidecallRow;
    SpellCast* cast = fight.runner.start(plan);
    ASSERT_NE(cast, nullptr);
    test::CastRun run;
    for (int f = 0; f < 200 && cast->phase < 2; ++f) run = fight.runner.run(1);
    ASSERT_EQ(cast->phase, 2);
    run = fight.runner.run(1);  // the first sweep frame sprays
    EXPECT_EQ(run.particles.size(), 12u);
    const std::int32_t front = cast->count_d;
    BattleGlobals& g = battle_globals();
    g.flags = static_cast<std::uint8_t>(g.flags | hold);
    run = fight.runner.run(5);
    g.flags = static_cast<std::uint8_t>(g.flags & ~hold);
    EXPECT_TRUE(run.particles.empty());
    if (hold == kFlagPaused) {
      EXPECT_EQ(cast->count_d, front);
    }
    run = fight.runner.run(1);
    EXPECT_EQ(run.particles.size(), 12u);
  }
}

// tidecall's three wave sounds (45 following the wall, 68 following the wall, 45 alone) are started in the frame
// that raises the wall and play unfaded while it sweeps. In the frame whose step takes the front below -3200.0
// (the 137th, from 5000.0 at 60.0 a frame) all three get a 60-frame fade to 0: from 127 the volume falls
// 30720 / 60 = 512 256ths, 2 steps, per driver tick, and each channel ends at 0 on the 64th tick. The probe ticks
// the driver once at the end of each frame; one enemy, so its two splash sounds take no wave channel.
TEST(TidecallTest, WaveSoundsFadeToSilenceOnlyOnceTheFrontHasPassed) {
  test::CastRunnerOptions options;
  options.keep_sounds = true;
  options.enemies = {test::PartyRecordBuilder().id(17).hp(5000, 5000, 5000)};
  test::CastRunner runner(options);
  test::CastPlan plan;
  plan.row = kTidecallRow;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(400, false);

  const int rise = run.phase_frame(2);
  const int fade = run.phase_frame(3);
  ASSERT_GE(rise, 0);
  ASSERT_EQ(fade - rise, 137);
  ASSERT_GT(run.channels.size(), static_cast<std::size_t>(fade + 70));
  EXPECT_EQ(run.sound_count_in(rise, 45), 2u);
  EXPECT_EQ(run.sound_count_in(rise, 68), 1u);

  // Nothing plays before the rise, so the channels that play in it are the wave's.
  std::vector<std::size_t> wave;
  std::vector<std::uint32_t> ids;
  for (std::size_t ch = 0; ch < 8; ++ch) {
    const std::uint32_t id = run.channels[static_cast<std::size_t>(rise)][ch].sound;
    if (id == 0) continue;
    wave.push_back(ch);
    ids.push_back(id);
  }
  std::vector<std::uint32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted, (std::vector<std::uint32_t>{45, 45, 68}));

  // Volume per frame from the rise on: 127 up to the frame before the fade, then 125, 123, .. 1, then the
  // channel is free (0); -1 would be another sound on the channel.
  for (std::size_t w = 0; w < wave.size(); ++w) {
    std::vector<std::int32_t> heard, expected;
    for (int f = rise; f < fade + 70; ++f) {
      const test::CastChannel& ch = run.channels[static_cast<std::size_t>(f)][wave[w]];
      heard.push_back(ch.sound == ids[w] ? ch.volume : (ch.sound == 0 ? 0 : -1));
      expected.push_back(f < fade ? 127 : std::max(127 - 2 * (f - fade + 1), 0));
    }
    EXPECT_EQ(heard, expected) << "channel " << wave[w] + 1 << " (sound " << ids[w] << ")";
    // At 0 the sound has ended: its channel is free, not only silent.
    EXPECT_EQ(run.channels[static_cast<std::size_t>(fade + 63)][wave[w]].sound, 0u);
  }
}

}  // namespace
}  // namespace kv::game::battle
