// Field VM services of the windows, battle, loading and overlay families worked by hand from their rules: the
// movie overlay that reads one or two arguments by its operation number, the VM flag pair, and the battle
// transition's answers without a field.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/field/core/field_context.h"
#include "game/field/script/vm_services.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::field {
namespace {

using kv::test::FieldHarness;
using kv::test::ScriptBuilder;

TEST(ServiceFamilyRules, MovieOverlayWithoutItsPartsReadsOneOrTwoArgumentsByOperation) {
  // Page 0xFF op 0x16 reads two arguments, op 0x70 one; the store after each must still run.
  struct Case {
    std::uint8_t op;
    int args;
  };
  for (const Case c : {Case{0x16, 2}, Case{0x70, 1}}) {
    FieldHarness h;
    ScriptBuilder s;
    if (c.args == 2) {
      s.page(0xFF, c.op, {5, 6});
    } else {
      s.page(0xFF, c.op, {5});
    }
    s.store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0x200), 77).ret();
    h.bind(s);
    h.run_frames(1);
    EXPECT_EQ(h.globals().s32(0x200), 77) << std::hex << int(c.op);
    EXPECT_EQ(h.service_count("overlay_801eac28"), 1) << std::hex << int(c.op);
  }
}

TEST(ServiceFamilyRules, VmFlagsAreTheEncounterPairOnly) {
  FieldHarness h;
  field_vm_flag_set(0, 1);
  field_vm_flag_set(1, 1);
  field_vm_flag_set(2, 1);
  EXPECT_EQ(field_context().encounter_armed, 1);
  EXPECT_EQ(field_context().encounter_prepared, 1);
  EXPECT_EQ(field_vm_flag_get(0), 1);
  EXPECT_EQ(field_vm_flag_get(1), 1);
  EXPECT_EQ(field_vm_flag_get(2), 0);
  field_vm_flag_set(0, 0);
  EXPECT_EQ(field_vm_flag_get(0), 0);
  EXPECT_EQ(field_vm_flag_get(1), 1);
}

TEST(ServiceFamilyRules, WithoutAFieldTheBattleTransitionCountsAsDone) {
  FieldHarness h;
  EXPECT_EQ(battle_transition_done(), 1);
  EXPECT_EQ(battle_transition_flag(), 1);
}

}  // namespace
}  // namespace kv::game::field
