// The voice banks' budget at an encounter's preparation, worked by hand: the time the party still walks before
// the encounter, less the time the battle data take to read, raises the budget by what is spare, at least 3,000.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/field/core/encounters.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/voice_banks.h"
#include "game/field/world/actor_system.h"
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

  kv::test::ActorHarness h_;
  Actor* leader_ = nullptr;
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
