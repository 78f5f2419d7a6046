// The voice banks' budget at an encounter's preparation, worked by hand: the time the party still walks before
// the encounter, less the time the battle data take to read, raises the budget by what is spare, at least 3,000.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/field/core/encounters.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/voice_banks.h"
#include "game/field/world/actor_system.h"
#include "runtime/host/disc_loader.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/actor_harness.h"

namespace kv::game::field {
namespace {

class EncounterBudgetTest : public ::testing::Test {
 protected:
  EncounterBudgetTest() {
    const BlockView globals = kv::test::FieldHarness::globals();
    globals.set_u8(fs::kWorldMap, 1);  // on the world map the leader's speed is taken as it is
    globals.set_u8(fs::kEncounterRate, 12);
    kv::test::FieldHarness::flags().set_u8(1, 0);
    kv::test::FieldHarness::leader().set_u8(leader::kSlot, 0);
    const BlockView status = kv::test::FieldHarness::member_status();
    for (std::size_t slot = 0; slot < 8; ++slot) status.set_u16(96 * slot, 0);  // no member: the cost is 226
  }
  ~EncounterBudgetTest() override {
    field_context().disc = nullptr;
    encounters_reset();
    voice_bank_state() = VoiceBankState{};
    voice_banks_clear_lists();
  }

  /// Prepares a fixed formation afresh with the encounter `frames` x (speed x 4) ahead; the budget it leaves.
  std::int32_t BudgetFor(std::int32_t speed, std::int32_t frames) {
    encounters_reset();
    field_context().encounter_prepared = 0;
    field_context().voice_banks_forced = 0;
    voice_bank_state() = VoiceBankState{};
    kv::test::FieldHarness::globals().set_s32(fs::kEncounterAt, frames * speed * 4);
    if (leader_ != nullptr) leader_->base_speed = speed;
    Field field{};
    encounter_prepare(field, -100, 5);
    EXPECT_EQ(field.last_encounter_rate, 12) << "the map's rate is kept for the follow-up";
    return voice_bank_state().budget;
  }

  /// A disc with the battle data of formation 100 on stage 5: the stage's entry 1352 three sectors, the others one
  /// each, eleven sectors or 22,528 bytes in all.
  void BattleDataOnDisc() {
    kv::test::DiscRecipe recipe;
    for (const std::uint32_t e : {1352u, 1505u, 1977u, 1978u, 1979u, 1980u, 1981u, 1982u, 1983u}) {
      recipe.entries[e] = std::vector<std::uint8_t>(e == 1352u ? 3 * 2048 : 2048, 1);
    }
    disc_ = kv::test::OpenBuiltDisc(recipe);
    loader_.archive = &disc_->archive;
    field_context().disc = &loader_;
  }

  kv::test::ActorHarness h_;
  Actor* leader_ = nullptr;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
  DiscLoader loader_;
};

TEST_F(EncounterBudgetTest, TheWalkLeftBeforeTheEncounterRaisesTheBudget) {
  leader_ = h_.spawn(0, 0, WholePoint{100, 0, 100});
  ASSERT_NE(leader_, nullptr);
  // The fixture disc holds no battle data: nothing to read, so the whole walk is spare.
  struct Case {
    std::int32_t frames;
    std::int32_t budget;
  };
  const Case cases[] = {
      // 10,000 frames: 10,000,000 / 60 = 166,666 ms, less the cost 226 and 1,000: 165,440 spare.
      {10000, 226 + 165440},
      // 104 frames: 1,733 - 1,226 = 507 spare, raised to the least raise of 3,000.
      {104, 226 + 3000},
      // 60 frames: 1,000 - 1,226 is not spare: the cost stays.
      {60, 226},
  };
  for (const Case& c : cases) EXPECT_EQ(BudgetFor(1000, c.frames), c.budget) << c.frames << " frames";
  EXPECT_EQ(BudgetFor(0, 10000), 226) << "a leader that does not move has no time";
}

TEST_F(EncounterBudgetTest, TheBattleDataReadFirstAndTheMapScaleCount) {
  leader_ = h_.spawn(0, 0, WholePoint{100, 0, 100});
  ASSERT_NE(leader_, nullptr);
  // 22,528 bytes take 22,528 x 60 / 235,520 = 5 frames: (10,000 - 5) x 1,000 / 60 = 166,583, less 1,226.
  BattleDataOnDisc();
  EXPECT_EQ(BudgetFor(1000, 10000), 226 + 165357);

  // On a field map of scale 200 a speed of 100 walks (100 x 100 / 200) x 4,096 a frame: 2,000 frames are
  // 2,000 x 4 x 204,800 ahead, and (2,000 - 5) x 1,000 / 60 = 33,250, less 1,226. A map of scale 0 takes the
  // speed as it is.
  std::vector<std::uint8_t> record(0x100, 0);
  record[0x80] = 0xF0;  // zone data past the record: none
  h_.field().set_map_data(record);
  kv::test::FieldHarness::globals().set_u8(fs::kWorldMap, 0);
  EXPECT_EQ(BudgetFor(1000, 10000), 226 + 165357) << "scale 0";
  record[0x68] = 200;  // the map's scale (the step unit)
  h_.field().set_map_data(record);
  encounters_reset();
  field_context().encounter_prepared = 0;
  voice_bank_state() = VoiceBankState{};
  kv::test::FieldHarness::globals().set_s32(fs::kEncounterAt, 2000 * 4 * 204800);
  leader_->base_speed = 100;
  Field field{};
  encounter_prepare(field, -100, 5);
  EXPECT_EQ(voice_bank_state().budget, 226 + 32024);
}

TEST_F(EncounterBudgetTest, WithoutALeaderOrWithTheOverrideTheBudgetIsTheCost) {
  EXPECT_EQ(BudgetFor(1000, 10000), 226) << "no leader actor: no speed";
  leader_ = h_.spawn(0, 0, WholePoint{100, 0, 100});
  ASSERT_NE(leader_, nullptr);
  encounters_reset();
  field_context().encounter_prepared = 0;
  voice_bank_state() = VoiceBankState{};
  field_context().voice_banks_forced = 1;
  kv::test::FieldHarness::globals().set_s32(fs::kEncounterAt, 10000 * 4000);
  leader_->base_speed = 1000;
  Field field{};
  encounter_prepare(field, -100, 5);
  EXPECT_EQ(voice_bank_state().budget, 226);
  field_context().voice_banks_forced = 0;
}

}  // namespace
}  // namespace kv::game::field
