// Tests of the hallowed_verse spell handler: its timing from phase 0 to done, the seven bolts, the one hit on
// every party member in action, the palette wave, a lost ring object, and a fight that ends mid-cast.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/handlers/handlers_hallowed_verse.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "psyq/gpu_library.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/byte_writer.h"

namespace kv::game::battle::spell_handlers {
namespace {

constexpr int kHallowedVerseRow = 19;

// An enemy casts it; the target is a party member (the handler ignores it).
test::CastPlan verse_plan() {
  test::CastPlan plan;
  plan.row = kHallowedVerseRow;
  plan.caster_side = 1;
  plan.caster_slot = 0;
  plan.target_side = 0;
  plan.target_slot = 1;
  plan.power = 100;
  return plan;
}

// The caster's attack 100 and sure aim against members without defence or evasion: the hit of power 896 takes
// (100 - 0) x 896 / 256 = 350 HP plus a random bonus below 350 / 10 from each member it reaches (of 500).
constexpr std::int32_t kHitMin = 350;
constexpr std::int32_t kHitMax = 384;
void arm(test::CastRunner& runner) {
  UnitStats* caster = runner.enemy(0).stats;
  caster->set_s16(kStatsAttackNow, 100);
  caster->set_s16(kStatsAccuracyNow, 255);
  for (int slot = 0; slot < 4; ++slot) {
    runner.member(slot).stats->set_s16(kStatsDefenceNow, 0);
    runner.member(slot).stats->set_s16(kStatsEvasionNow, 0);
  }
}

void expect_party_hit(const test::CastRun& run, int first_hit = 0) {
  for (int slot = 0; slot < 4; ++slot) {
    const std::int32_t d = run.member_damage[static_cast<std::size_t>(slot)];
    if (slot < first_hit) {
      EXPECT_EQ(d, 0) << "member " << slot;
    } else {
      EXPECT_GE(d, kHitMin) << "member " << slot;
      EXPECT_LE(d, kHitMax) << "member " << slot;
    }
  }
  for (std::int32_t d : run.enemy_damage) EXPECT_EQ(d, 0);
}

// Runs a cast until the handler reaches `phase` (at most `frames` frames); true when it did.
bool run_verse_to_phase(test::CastRunner& runner, std::int32_t phase, int frames, std::int32_t ticks = 4) {
  for (int i = 0; i < frames; ++i) {
    const SpellCast* cast = runner.cast();
    if (cast == nullptr) return false;
    if (cast->phase >= phase) return true;
    runner.run(1, false, ticks);
  }
  return false;
}

TEST(HallowedVerse, PhasesFollowTheirCountersAtOneTickPerFrame) {
  test::CastRunner runner;
  arm(runner);
  ASSERT_NE(runner.start(verse_plan()), nullptr);
  const test::CastRun run = runner.run(3000);
  ASSERT_TRUE(run.done);
  EXPECT_TRUE(run.finished);
  // Phase 0 waits 30 frames; phase 1 moves on in frame 31 once the data is loaded; phase 2 (from frame 32) ends in its 441st
  // call, the rain in its 301st, followed by 45 frames of wait; phase 4 waits 30, the descent bursts in its 121st
  // call, the falling lights end in their 481st and the fade after 32 calls.
  EXPECT_EQ(run.phase_frame(2), 31);
  EXPECT_EQ(run.phase_frame(3), 472);
  EXPECT_EQ(run.phase_frame(4), 773);
  EXPECT_EQ(run.phase_frame(5), 819);
  EXPECT_EQ(run.phase_frame(6), 970);
  EXPECT_EQ(run.phase_frame(7), 1451);
  EXPECT_EQ(run.phase_frame(8), 1483);
  EXPECT_GT(run.done_frame, run.phase_frame(8));
  EXPECT_EQ(run.shots_with(hallowed_verse_bolt_step), 7u);
  // The first bolt rises once the first spiral's radius has shrunk to 2799 (the 76th call of phase 2), the
  // other six in the next calls.
  std::vector<int> bolt_frames;
  for (const test::CastTaken& s : run.shots) {
    if (s.callback == hallowed_verse_bolt_step) bolt_frames.push_back(s.frame);
  }
  ASSERT_EQ(bolt_frames.size(), 7u);
  for (std::size_t i = 0; i < bolt_frames.size(); ++i) EXPECT_EQ(bolt_frames[i], 32 + 75 + static_cast<int>(i));
  expect_party_hit(run);
  EXPECT_EQ(hallowed_verse_ring_count(), 0u);
  const BattleGlobals& g = battle_globals();
  EXPECT_EQ(g.cut_in, 0);
  EXPECT_EQ(g.unit_freeze, 0);
}

TEST(HallowedVerse, HitsThePartyWhateverTheSlotClashRoleAndPower) {
  struct Case {
    int slot;
    std::int32_t combo;
    std::int32_t power;
  };
  for (const Case k : {Case{0, 0, 100}, Case{1, 0, -300}, Case{0, 1, 0}, Case{1, 2, 700}, Case{0, 3, 100},
                       Case{1, 4, 100}}) {
    SCOPED_TRACE(testing::Message() << "slot " << k.slot << " combo " << k.combo << " power " << k.power);
    test::CastRunner runner;
    arm(runner);
    test::CastPlan plan = verse_plan();
    plan.slot = k.slot;
    plan.combo = k.combo;
    plan.power = k.power;
    plan.partner_strength = 500;
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->slot, k.slot);
    const test::CastRun run = runner.run(1500, true, 4);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.shots_with(hallowed_verse_bolt_step), 7u);
    expect_party_hit(run);
    EXPECT_EQ(hallowed_verse_ring_count(), 0u);
  }
}

TEST(HallowedVerse, PartyAllOutGetsNoHitAndTheCastEnds) {
  struct Case {
    int out;  // members knocked out (from slot 0)
  };
  for (const Case k : {Case{4}, Case{3}}) {
    SCOPED_TRACE(k.out);
    test::CastRunnerOptions options;
    options.update_units = false;
    test::CastRunner runner(options);
    arm(runner);
    for (int slot = 0; slot < k.out; ++slot) runner.member(slot).stats->set_u8(kStatsStatus, 1);
    test::CastPlan plan = verse_plan();
    plan.target_side = 1;  // no party member is left to target; the handler ignores its target anyway
    plan.target_slot = 1;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1500, true, 4);
    ASSERT_TRUE(run.finished);
    expect_party_hit(run, k.out);
  }
}

TEST(HallowedVerse, WithoutItsRingObjectTheCastStillRunsToItsHit) {
  test::CastRunner runner;
  arm(runner);
  SpellCast* cast = runner.start(verse_plan());
  ASSERT_NE(cast, nullptr);
  ASSERT_TRUE(run_verse_to_phase(runner, 2, 200));
  ASSERT_NE(hallowed_verse_ring_of(cast), nullptr);
  const std::int32_t drawn_with_ring = runner.run(1, false, 4).packet_bytes.back();
  // Losing the entry (as the battle's reset of handler state does) leaves the cast without its ring object.
  spell_handler_states_clear();
  ASSERT_EQ(hallowed_verse_ring_of(cast), nullptr);
  const std::int32_t drawn_without = runner.run(1, false, 4).packet_bytes.back();
  EXPECT_LT(drawn_without, drawn_with_ring);  // the spirals are gone; the sky still draws
  EXPECT_GT(drawn_without, 0);
  const test::CastRun rest = runner.run(1500, true, 4);
  ASSERT_TRUE(rest.finished);
  expect_party_hit(rest);
  EXPECT_GE(rest.phase_frame(6), 0);
}

// The pillar above the sky (phase 3): 7 bands of 16 quads, each drawn as one textured quad at depth bias 6. Every
// quad costs the mesh drawer's 4 bytes and one 40-byte cell: 7 x 16 x 44 = 4928 bytes, all of them gone when the
// ring object is lost. (Read as a 6 x 6 mesh, each quad would be 36 cells and the pillar would use up the scene's
// whole packet budget.) Both frames run paused: the handler still draws, but nothing moves or rains.
TEST(HallowedVerse, PillarQuadsAreSingleCells) {
  test::CastRunner runner;
  arm(runner);
  SpellCast* cast = runner.start(verse_plan());
  ASSERT_NE(cast, nullptr);
  ASSERT_TRUE(run_verse_to_phase(runner, 3, 400));
  ASSERT_EQ(cast->phase, 3);
  ASSERT_NE(hallowed_verse_ring_of(cast), nullptr);
  battle_globals().flags |= kFlagPaused;
  const std::int32_t drawn_with_ring = runner.run(1, false, 4).packet_bytes.back();
  spell_handler_states_clear();
  ASSERT_EQ(hallowed_verse_ring_of(cast), nullptr);
  const std::int32_t drawn_without = runner.run(1, false, 4).packet_bytes.back();
  battle_globals().flags &= static_cast<std::uint8_t>(~kFlagPaused);
  EXPECT_EQ(drawn_with_ring - drawn_without, 7 * 16 * 44);
}

TEST(HallowedVerse, PaletteWaveBlendsTheModulesTwoColourRows) {
  // Start colours (r 2, g 4, b 10) and end colours (r 30, g 20, b 6) of all 32 entries.
  constexpr std::uint32_t kStart = 2 | (4 << 5) | (10 << 10);
  constexpr std::uint32_t kEnd = 30 | (20 << 5) | (6 << 10);
  struct Case {
    std::int32_t count_a;
    std::uint16_t expected;
  };
  for (const Case k : {Case{0, 0x8000 | kStart}, Case{4096, 0x8000 | kEnd},
                       // w = 2048: r 2 + 14, g 4 + 8, b 10 - 2.
                       Case{2048, 0x8000 | 16 | (12 << 5) | (8 << 10)},
                       // Past 4096 the wave falls again: 6144 gives w = 2048.
                       Case{6144, 0x8000 | 16 | (12 << 5) | (8 << 10)}}) {
    SCOPED_TRACE(k.count_a);
    test::CastRunner runner;
    SpellCast* cast = runner.start(verse_plan());
    ASSERT_NE(cast, nullptr);
    std::vector<std::uint8_t> module(0x205C + 128);
    for (std::size_t i = 0; i < 32; ++i) {
      test::bytes::put16(module, 0x205C + 2 * i, kStart);
      test::bytes::put16(module, 0x205C + 64 + 2 * i, kEnd);
    }
    cast->module_bytes = module;
    cast->count_a = k.count_a;
    runner.run(1, false);
    EXPECT_EQ(cast->count_a, (k.count_a + 64) & 0x1FFF);
    for (const std::int16_t x : {0, 32}) {
      std::array<std::uint16_t, 16> row{};
      const psyq::GpuRect rect{x, 491, 16, 1};
      psyq::download_vram_rect(&rect, row.data());
      for (std::uint16_t c : row) EXPECT_EQ(c, k.expected) << "x " << x;
    }
  }
}

TEST(HallowedVerse, FightEndedMidCastLeavesNoRingObjectAndTheNextCastRuns) {
  test::CastRunner runner;
  SpellCast* cast = runner.start(verse_plan());
  ASSERT_NE(cast, nullptr);
  ASSERT_TRUE(run_verse_to_phase(runner, 2, 200));
  runner.run(20, false, 4);
  ASSERT_EQ(hallowed_verse_ring_count(), 1u);
  // The battle's end empties the cast slots and the handler state; the ring object goes with its entry
  // (the sanitizer build sees no leak and no use of the freed cast).
  spell_cache_reset();
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(hallowed_verse_ring_count(), 0u);
  // The next fight's start clears the hold the cast had set.
  battle_globals().cut_in = 0;
  battle_globals().unit_freeze = 0;
  SpellCast* next = runner.start(verse_plan());
  ASSERT_NE(next, nullptr);
  const test::CastRun run = runner.run(1500, true, 4);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.shots_with(hallowed_verse_bolt_step), 7u);
  EXPECT_EQ(hallowed_verse_ring_count(), 0u);
}

}  // namespace
}  // namespace kv::game::battle::spell_handlers
