// Tests of the star_flare and daemons_gate spell handlers, played by the cast runner from phase 0 to the finish:
// the phase timing at one tick per frame, the meteors by power and their landing points, the second load and the
// data it keeps, the daemon's strike on the target's whole side, the gate's stored sound record that outlives the
// cast, and a gate whose daemon could not be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/handlers/handlers_star_flare_daemons_gate.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "psyq/spu_library.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/voice_clip_builder.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

namespace detail = star_flare_daemons_gate_detail;

constexpr int kStarFlare = 53;
constexpr int kDaemonsGate = 54;
using kv::test::kUnit;
constexpr std::int32_t kStarFlareMagic = 40;
constexpr std::int32_t kPartnerStrength = 55;

// WideSounds: sound effects up to 90 are known to the probe.
using kv::test::WideSounds;

// Every caster has the magic kStarFlareMagic; a hit's damage factor x1.
void prepare(test::CastRunner& runner) {
  runner.harness().install_program_image(test::BattleProgramImage().math_tables().affinity_factor(0, 2));
  for (int i = 0; i < 4; ++i) runner.member(i).stats->set_s16(kStatsSpellPowerNow, kStarFlareMagic);
  for (int i = 0; i < 3; ++i) runner.enemy(i).stats->set_s16(kStatsSpellPowerNow, kStarFlareMagic);
}

test::CastPlan partnered_order_for(int row, int slot, std::int32_t combo, std::int32_t power) {
  return test::PlanFor(row, power, combo, slot, kPartnerStrength);
}

using kv::test::RunToPhase;

std::vector<const Shot*> live_shots_with(void (*callback)(Shot*)) {
  std::vector<const Shot*> out;
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 33 && s->callback == callback) out.push_back(s);
  }
  return out;
}

// ---- star_flare ----

// Timing at one tick per frame: phase 0 waits 20 frames, the load wait ends in frame 21; the star phase ends when
// its counter passes 120 (frame 142) and waits 4; the second load runs in frame 147 and, with nothing stored, the
// flare starts in frame 148; it holds past 60 frames (frame 209) and fades 2 a frame from 256 below 0 (129
// frames: frame 338). A meteor falls whenever the meteor timer passes the period max(4, 12 - power / 20) over the
// 121 frames of the star phase: 10 at power 0 (period 12), 17 at 100 (7), 30 at 160 and up (4), 9 at -20 (13).
TEST(StarFlareTest, PlaysToItsHitInEverySlotRoleAndPower) {
  struct Play {
    int slot;
    std::int32_t combo;
    std::int32_t power;
    std::size_t meteors;
    bool enemies_hit;
    bool members_hit;
    int final_sound;  // sound 75 as the hit lands
  };
  const Play plays[] = {
      {0, 0, 100, 17, true, false, 1},  {1, 0, 0, 10, true, false, 1},  {0, 1, 160, 30, false, false, 0},
      {1, 2, 250, 30, false, false, 1}, {0, 3, -20, 9, false, true, 1}, {1, 4, 100, 17, true, false, 0},
  };
  for (const Play& p : plays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    test::CastRunner runner(WideSounds());
    prepare(runner);
    ASSERT_NE(runner.start(partnered_order_for(kStarFlare, p.slot, p.combo, p.power)), nullptr);
    const test::CastRun run = runner.run(1200);
    EXPECT_EQ(run.phase_frame(2), 21);
    EXPECT_EQ(run.phase_frame(3), 142);
    EXPECT_EQ(run.phase_frame(4), 147);
    EXPECT_EQ(run.phase_frame(5), 148);
    EXPECT_EQ(run.phase_frame(6), 209);
    EXPECT_EQ(run.phase_frame(7), 338);
    ASSERT_TRUE(run.done);
    EXPECT_GT(run.done_frame, 338);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.shots_with(detail::star_flare_meteor_step), p.meteors);
    EXPECT_EQ(run.sound_count(44), p.meteors);
    // The star's burst sounds once its counter passes 103 (frame 21 + 104).
    ASSERT_GT(run.sounds.size(), 125u);
    EXPECT_EQ(std::count(run.sounds[125].begin(), run.sounds[125].end(), 40u), 1);
    EXPECT_EQ(run.sound_count(40), 1U);
    EXPECT_EQ(run.sound_count(75), static_cast<std::size_t>(p.final_sound));
    // strength = magic + power + 1300, with the partner's strength added under clash role 4.
    EXPECT_EQ(run.strength, kStarFlareMagic + p.power + 1300 + (p.combo == 4 ? kPartnerStrength : 0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(i)] > 0, p.enemies_hit) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)] > 0, p.members_hit) << i;
  }
}

// The meteor period divides the power toward zero and never falls below 4: power -19 keeps the period 12 (a
// division rounded down would make it 13: 9 meteors), power 400 keeps 4 (12 - 20 is below it), -60 makes 15.
TEST(StarFlareTest, MeteorPeriodDividesPowerTowardZeroAndStaysAtLeastFour) {
  struct Case {
    std::int32_t power;
    std::size_t meteors;  // 1 + (121 - (p + 1)) / p over the 121 frames of the star phase
  };
  for (const Case& c : {Case{-19, 10}, Case{400, 30}, Case{-60, 8}}) {
    SCOPED_TRACE(c.power);
    test::CastRunner runner(WideSounds());
    prepare(runner);
    ASSERT_NE(runner.start(partnered_order_for(kStarFlare, 0, 0, c.power)), nullptr);
    const test::CastRun run = runner.run(1200);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.shots_with(detail::star_flare_meteor_step), c.meteors);
  }
}

// The second load keeps the first block in the slot's holder and waits for its own stream before the flare: a
// stored stream of three commands and its end takes four frames (the flare starts in frame 151, not 148).
TEST(StarFlareTest, SecondLoadWaitsForItsOwnStreamAndKeepsTheFirstBlock) {
  struct Case {
    const char* name;
    int slot;
    bool stored;
    int flare_frame;
  };
  for (const Case& k : {Case{"nothing stored", 0, false, 148}, Case{"three stored commands", 0, true, 151},
                        Case{"three stored commands in slot 1", 1, true, 151}}) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner(WideSounds());
    prepare(runner);
    test::CastPlan order = partnered_order_for(kStarFlare, k.slot, 0, 100);
    if (k.stored) {
      order.data = [](test::SpellDataBuilder& b) {
        b.sprites(test::SpellSpriteTables{});
        const test::SpellFile second = b.words({6, 0, 6, 0, 6, 0, 0});
        b.store(28u, second);
        b.end();
      };
    }
    const test::SpellDataBytes first = test::BuildCastData(order);
    ASSERT_NE(runner.start(order), nullptr);
    const test::CastRun run = runner.run(1200);
    EXPECT_EQ(run.phase_frame(4), 147);
    EXPECT_EQ(run.phase_frame(5), k.flare_frame);
    EXPECT_TRUE(run.done);
    const SpellBytes* held = detail::star_flare_held_data(k.slot);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, first);
  }
}

// Meteors fall on the clash point (the partner's aim point, give or take 0x80000, under role 2), else on random
// points of the stage floor.
TEST(StarFlareTest, MeteorsFallOnTheClashPointElseOnTheStage) {
  const Vec4 partner_point{300 * kUnit, -3000 * kUnit, -200 * kUnit, 0};
  for (const std::int32_t combo : {2, 0}) {
    SCOPED_TRACE(combo);
    test::CastRunner runner(WideSounds());
    prepare(runner);
    ASSERT_NE(runner.start(partnered_order_for(kStarFlare, 0, combo, 100)), nullptr);
    if (combo != 0) {
      SpellCast* partner = spell_cast_in_slot(1);
      ASSERT_NE(partner, nullptr);
      partner->aim_point = partner_point;
    }
    ASSERT_TRUE(RunToPhase(runner, 2, 100));
    runner.run(40, false);
    const std::vector<const Shot*> meteors = live_shots_with(detail::star_flare_meteor_step);
    ASSERT_FALSE(meteors.empty());
    for (const Shot* m : meteors) {
      const bool near = std::abs(m->param0 - partner_point[0]) <= 0x80000 &&
                        std::abs(m->param1 - partner_point[1]) <= 0x80000 &&
                        std::abs(m->param2 - partner_point[2]) <= 0x80000;
      EXPECT_EQ(near, combo == 2);
    }
  }
}

// ---- daemons_gate ----

// Timing at one tick per frame: the load wait ends in frame 21; the gate grows 128 a frame past 10000 (79
// frames: frame 100); the doors open 16 a frame past 1024 (65 frames: frame 165, the daemon appears). The daemon
// rises past 80 ticks (its 81st frame, 245), turns from 31 (276), strikes when its timer and the next tick pass 30
// (306), waits as long again (336) and leaves past 120 ticks (457); the gate sees it gone in frame 458, closes its
// doors below 0 (65 frames: 523) and shrinks below 0 (40 frames: 563).
TEST(DaemonsGateTest, TheDaemonStrikesTheTargetsWholeSideInEverySlotRoleAndPower) {
  struct Play {
    int slot;
    std::int32_t combo;
    std::int32_t power;
    int caster_side;
  };
  const Play plays[] = {{0, 0, 100, 0}, {1, 0, 0, 0}, {0, 1, 250, 0}, {1, 2, 100, 0},
                        {0, 3, -20, 0}, {1, 4, 300, 0}, {0, 0, 100, 1}};
  for (const Play& p : plays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power
                                    << " caster side " << p.caster_side);
    test::CastRunner runner(WideSounds());
    prepare(runner);
    test::CastPlan order = partnered_order_for(kDaemonsGate, p.slot, p.combo, p.power);
    order.caster_side = p.caster_side;
    order.target_side = p.caster_side ^ 1;
    ASSERT_NE(runner.start(order), nullptr);
    const test::CastRun run = runner.run(1200);
    EXPECT_EQ(run.phase_frame(2), 21);
    EXPECT_EQ(run.phase_frame(3), 100);
    EXPECT_EQ(run.phase_frame(4), 165);
    EXPECT_EQ(run.phase_frame(5), 458);
    EXPECT_EQ(run.phase_frame(6), 523);
    EXPECT_EQ(run.phase_frame(7), 563);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.shots_with(detail::daemons_gate_daemon_step), 1u);
    // strength = (magic + power) x 2 + 1850, whatever the clash role.
    EXPECT_EQ(run.strength, (kStarFlareMagic + p.power) * 2 + 1850);
    // The blow lands on the whole side of the target, one sound 75 per unit struck, and on no one else.
    const bool enemies = p.caster_side == 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(i)] > 0, enemies) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)] > 0, !enemies) << i;
    EXPECT_EQ(run.sound_count(75), enemies ? 3U : 4U);
    EXPECT_EQ(detail::daemons_gate_trail_count(), 0u);
    EXPECT_EQ(detail::daemons_gate_daemon_gone(p.slot), 1);
  }
}

// With the shot pool full when the doors are open, no daemon appears: the gate closes at once instead of waiting
// for a daemon that will never mark itself gone, and nobody is hit.
TEST(DaemonsGateTest, WithoutADaemonTheGateClosesAtOnce) {
  test::CastRunner runner(WideSounds());
  prepare(runner);
  ASSERT_NE(runner.start(partnered_order_for(kDaemonsGate, 0, 0, 100)), nullptr);
  ASSERT_TRUE(RunToPhase(runner, 3, 200));
  std::vector<Shot*> filler;
  while (Shot* s = shot_spawn_33([](Shot*) {})) filler.push_back(s);
  const test::CastRun run = runner.run(1200);
  EXPECT_EQ(run.shots_with(detail::daemons_gate_daemon_step), 0u);
  EXPECT_TRUE(run.done);
  EXPECT_TRUE(run.finished);
  // Phase 4 (entered with the open doors) gives way on the next frame; the doors then close in 65 frames.
  const int four = run.phase_frame(4);
  ASSERT_GE(four, 0);
  EXPECT_EQ(run.phase_frame(5), four + 1);
  EXPECT_EQ(run.phase_frame(6), four + 66);
  EXPECT_EQ(run.enemy_damage, (std::array<std::int32_t, 8>{}));
  for (Shot* s : filler) shot_release(s);
}

// The stored sound record plays from a copy shared with the sound effects: the cast ends while the record still
// streams and the driver reads on from the copy (the sanitizers watch every read).
TEST(DaemonsGateTest, StoredRecordStreamsOnAfterTheCastEnds) {
  test::CastRunner runner(WideSounds());
  prepare(runner);
  test::CastPlan order = partnered_order_for(kDaemonsGate, 0, 0, 100);
  std::size_t record_size = 0;
  order.data = [&](test::SpellDataBuilder& b) {
    b.sprites(test::SpellSpriteTables{});
    const test::SpellFile record = b.sound_record(test::kLongClipBlocks);
    record_size = b.file_bytes(record).size() / 4 * 4;
    b.store(static_cast<std::uint32_t>(record_size), record);
    b.end();
  };
  SpellCast* cast = runner.start(order);
  ASSERT_NE(cast, nullptr);
  ASSERT_TRUE(RunToPhase(runner, 4, 300));
  ASSERT_EQ(cast->stored_commands.size(), record_size);
  const std::vector<std::uint8_t> record = cast->stored_commands;
  const auto& clips = battle_se_slots().clip;
  const auto playing = std::find_if(clips.begin(), clips.end(), [](const auto& c) { return c != nullptr; });
  ASSERT_NE(playing, clips.end());
  const std::shared_ptr<const std::vector<std::uint8_t>> copy = *playing;
  EXPECT_NE(copy->data(), cast->stored_commands.data());
  EXPECT_EQ(*copy, record);

  spell_cast_reset();  // the cast and its data are gone
  std::vector<std::int16_t> out(2 * 735);
  for (int i = 0; i < 60; ++i) {
    battle_se_update();
    psyq::spu_render_samples(out.data(), 735);
  }
  EXPECT_EQ(*copy, record);
}

// The gate stands 240.0 above and 320.0 behind the target when the cast owns the camera; a slot-1 cast beside a
// running slot-0 cast leaves its anchor where it was.
TEST(DaemonsGateTest, OnlyTheCameraOwnerMovesTheGateToTheTarget) {
  for (const int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    test::CastRunner runner(WideSounds());
    prepare(runner);
    SpellCast* cast = runner.start(partnered_order_for(kDaemonsGate, slot, 0, 100));
    ASSERT_NE(cast, nullptr);
    const Unit& target = runner.enemy(0);
    const std::array<std::int32_t, 3> before = {cast->anchor.x, cast->anchor.y, cast->anchor.z};
    runner.run(1, false);
    const std::array<std::int32_t, 3> after = {cast->anchor.x, cast->anchor.y, cast->anchor.z};
    const std::array<std::int32_t, 3> gate = {target.x, target.y - 240 * kUnit, target.z + 320 * kUnit};
    EXPECT_EQ(after, slot == 0 ? gate : before);
    EXPECT_EQ(cast->phase, 1);
  }
}

}  // namespace
}  // namespace kv::game::battle
