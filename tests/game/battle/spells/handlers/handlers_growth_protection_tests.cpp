// Tests of the growth and protection spell handlers, played by the cast runner from phase 0 to the finish: the
// phase timing (at one and two ticks per frame), the status bit they give, the marker and sounds, the target's
// scale that growth lends and gives back, the barrier's spin-up and the target that already holds the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

constexpr int kGrowth = 15;
constexpr int kProtection = 17;
constexpr std::uint32_t kGrowthBit = 0x1000;
constexpr std::uint32_t kProtectionBit = 0x400;
constexpr std::int32_t kMarkerKind = 46;  // the rising sprite of spawn_rising_sprite(0); n adds to it

using kv::test::WideSounds;

// A party member casts on party member 1.
test::CastPlan party_order_for(int row, int slot, std::int32_t combo, std::int32_t power) {
  test::CastPlan order;
  order.row = row;
  order.caster_side = 0;
  order.target_side = 0;
  order.target_slot = 1;
  order.slot = slot;
  order.combo = combo;
  order.power = power;
  return order;
}

using kv::test::CastPlay;
// Neither handler reads the clash role or the power: the outcome stays the same in every slot and role.
constexpr CastPlay kGrowthPlays[] = {{0, 0, 100}, {1, 0, 0}, {0, 1, 250}, {1, 2, 100}, {0, 3, -20}, {1, 4, 300}};

// Timing at one tick per frame from the frame L that leaves the load wait (phase 2): the sphere grows 4 a call
// past 600 (151 calls: L + 151); the burst fades 2 a call past 127 (64 calls: L + 215).
TEST(GrowthTest, GivesTheBitAndGivesTheScaleBackInEverySlotAndRole) {
  for (const CastPlay& p : kGrowthPlays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    test::CastRunner runner(WideSounds());
    Unit& target = runner.member(1);
    const std::int32_t scale_x = target.scale_x;
    const std::int32_t scale_y = target.scale_y;
    ASSERT_NE(runner.start(party_order_for(kGrowth, p.slot, p.combo, p.power)), nullptr);
    const test::CastRun run = runner.run(900);
    const int l = run.phase_frame(2);
    ASSERT_GT(l, 0);
    EXPECT_EQ(run.phase_frame(3), l + 151);
    EXPECT_EQ(run.phase_frame(4), l + 215);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.member_status[1] & kGrowthBit, kGrowthBit);
    for (int i : {0, 2, 3}) EXPECT_EQ(run.member_status[static_cast<std::size_t>(i)], 0u) << i;
    EXPECT_EQ(run.sprites_of_kind(kMarkerKind + 1), 1U);
    EXPECT_EQ(run.sprites_of_kind(kMarkerKind), 0U);
    EXPECT_EQ(run.sound_count(10), 1U);
    EXPECT_EQ(run.sound_count(11), 0U);
    // One ring per swelling call.
    EXPECT_EQ(std::count_if(run.shots.begin(), run.shots.end(), [](const test::CastTaken& t) { return t.kind == 17; }),
              151);
    EXPECT_EQ(target.scale_x, scale_x);
    EXPECT_EQ(target.scale_y, scale_y);
  }
}

// Two ticks a frame: the sphere grows 8 a call (76 calls past 600) and the burst fades 4 a call (32 calls).
TEST(GrowthTest, TicksScaleTheSwellAndTheFade) {
  test::CastRunner runner(WideSounds());
  Unit& target = runner.member(1);
  const std::int32_t scale_x = target.scale_x;
  ASSERT_NE(runner.start(party_order_for(kGrowth, 0, 0, 100)), nullptr);
  const test::CastRun run = runner.run(900, true, 2);
  const int l = run.phase_frame(2);
  ASSERT_GT(l, 0);
  EXPECT_EQ(run.phase_frame(3), l + 76);
  EXPECT_EQ(run.phase_frame(4), l + 108);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.member_status[1] & kGrowthBit, kGrowthBit);
  EXPECT_EQ(target.scale_x, scale_x);
}

// Timing at one tick per frame from L (phase 2): the barrier comes down 10.0 a call from 1300.0 above the target
// to 450.0 above it (86 calls: L + 86), having turned 30 x 86 = 2580; the spin adds 30 a call up to 3330 (25
// calls), then count_d / 2 with count_d falling by 1 a call, past 4095 after 64 calls in all (L + 150); the burst
// waits 30 frames and the effect lands in L + 181.
TEST(ProtectionTest, GivesTheBitAfterTheDescentAndSpinInEverySlotAndRole) {
  for (const CastPlay& p : kGrowthPlays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    test::CastRunner runner(WideSounds());
    ASSERT_NE(runner.start(party_order_for(kProtection, p.slot, p.combo, p.power)), nullptr);
    const test::CastRun run = runner.run(900);
    const int l = run.phase_frame(2);
    ASSERT_GT(l, 0);
    EXPECT_EQ(run.phase_frame(3), l + 86);
    EXPECT_EQ(run.phase_frame(4), l + 150);
    EXPECT_EQ(run.phase_frame(5), l + 181);
    ASSERT_TRUE(run.done);
    EXPECT_GE(run.done_frame, l + 181);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.member_status[1] & kProtectionBit, kProtectionBit);
    for (int i : {0, 2, 3}) EXPECT_EQ(run.member_status[static_cast<std::size_t>(i)], 0u) << i;
    EXPECT_EQ(run.sprites_of_kind(kMarkerKind + 3), 1U);
    EXPECT_EQ(run.sound_count(10), 1U);
    EXPECT_EQ(run.sound_count(40), 1U);
    EXPECT_EQ(run.sound_count(38), 1U);
  }
}

// A target that already holds the bit shows only the no-effect marker: growth with sound 11, protection silent.
TEST(GrowthProtectionTest, ATargetHoldingTheBitShowsTheMarkerOnly) {
  struct Case {
    const char* name;
    int row;
    std::uint32_t bit;
    int sound_11;
  };
  for (const Case& k : {Case{"growth", kGrowth, kGrowthBit, 1}, Case{"protection", kProtection, kProtectionBit, 0}}) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner(WideSounds());
    runner.member(1).timed_status = k.bit | 0x2;
    ASSERT_NE(runner.start(party_order_for(k.row, 0, 0, 100)), nullptr);
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.member_status[1], k.bit | 0x2);
    EXPECT_EQ(run.sprites_of_kind(kMarkerKind), 1U);
    EXPECT_EQ(run.sound_count(10), 0U);
    EXPECT_EQ(run.sound_count(11), static_cast<std::size_t>(k.sound_11));
  }
}

// With or without a barrier model in the data, the descent and spin take the same time and the bit is given.
TEST(ProtectionTest, TheBarrierModelLeavesTheTimingAsItIs) {
  std::array<int, 2> burst{};
  for (const bool with_model : {false, true}) {
    SCOPED_TRACE(with_model);
    test::CastRunner runner(WideSounds());
    test::CastPlan order = party_order_for(kProtection, 0, 0, 100);
    if (with_model) {
      order.data = [](test::SpellDataBuilder& b) {
        test::BattleModelObject object;
        auto tri = test::ModelRecord(12);
        test::PutModelVertex(tri, 1, {-100, 0, 0});
        test::PutModelVertex(tri, 3, {100, 0, 0});
        test::PutModelVertex(tri, 5, {0, -100, 0});
        object.groups[12].push_back(tri);
        b.sprites(test::SpellSpriteTables{});
        b.load_model(b.model({object}));
        b.end();
      };
    }
    ASSERT_NE(runner.start(order), nullptr);
    const test::CastRun run = runner.run(900);
    const int l = run.phase_frame(2);
    ASSERT_GT(l, 0);
    burst[with_model ? 1 : 0] = run.phase_frame(4) - l;
    EXPECT_TRUE(run.done);
    EXPECT_EQ(run.member_status[1] & kProtectionBit, kProtectionBit);
  }
  EXPECT_EQ(burst[0], 150);
  EXPECT_EQ(burst[1], 150);
}

}  // namespace
}  // namespace kv::game::battle
