// Operation pages 0xFE and 0xFF worked by hand from their rules: MP set within its maximum, the set-aside list
// queries, and the pickpocket roll at the edges of its chance, with the draws set in advance.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/party/inventory.h"
#include "game/field/script/script_vm.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::field {
namespace {

using kv::test::FieldHarness;
using kv::test::ScriptBuilder;

constexpr std::uint8_t kPageA = 0xFE;
constexpr std::uint8_t kPageB = 0xFF;

/// Empties all eight party slots of the new game's blocks.
void EmptyPageParty() {
  for (int slot = 0; slot < 8; ++slot) FieldHarness::member_status().set_u16(96 * static_cast<std::size_t>(slot), 0);
}
/// Status word 0 of a slot (character id + 1 while present).
void SetPageWord(int slot, int word) {
  FieldHarness::member_status().set_u16(96 * static_cast<std::size_t>(slot), static_cast<std::uint32_t>(word));
}
BlockView PageStatus(int slot) { return FieldHarness::member_status().sub(96 * static_cast<std::size_t>(slot), 96); }
std::int32_t PageAcc() { return FieldHarness::globals().s32(0); }
/// The next draws of the game's generator are `draws`, in order.
void PresetDraws(std::initializer_list<std::uint32_t> draws) {
  std::uint32_t words[56] = {};
  std::size_t i = 1;
  for (std::uint32_t d : draws) words[i++] = d;
  runtime::rng_restore(words, 0);
}

TEST(PageOpsRules, MpIsCappedByTheMaximumAndTheConditionByteIsSet) {
  FieldHarness h;
  EmptyPageParty();
  SetPageWord(1, 6);  // character 5 in slot 1
  PageStatus(1).set_u16(0x22, 80);
  PageStatus(1).set_u16(0x24, 10);
  // MP = the smaller of a1 and the maximum: 200 -> 80, then 30.
  ScriptBuilder s;
  s.page(kPageA, 0x1F, {5, 200});
  s.page(kPageA, 0x22, {5, 0x41}).ret();
  h.bind(s);
  h.run_frames(1);
  EXPECT_EQ(PageStatus(1).s16(0x24), 80);
  EXPECT_EQ(PageStatus(1).u8(2), 0x41);
  ScriptBuilder t;
  t.page(kPageA, 0x1F, {5, 30}).ret();
  h.bind(t);
  h.run_frames(1);
  EXPECT_EQ(PageStatus(1).s16(0x24), 30);
}

TEST(PageOpsRules, SetAsideListQueries) {
  FieldHarness h;
  h.globals().set_u8(0x6B, 2);
  h.globals().set_u8(0x6C, 0x23);  // slot 2, character 2 (id + 1 = 3)
  h.globals().set_u8(0x6D, 0x0C);  // character 11
  h.globals().set_u8(0x6E, 0x05);  // past the count
  struct Case {
    std::int32_t a0;
    std::int32_t acc;
  };
  for (const Case c : {Case{2, 1}, Case{11, 1}, Case{4, 0}, Case{1, 0}}) {
    ScriptBuilder s;
    s.page(kPageB, 0x2C, {c.a0}).ret();
    h.bind(s);
    h.run_frames(1);
    EXPECT_EQ(PageAcc(), c.acc) << c.a0;
  }
  ScriptBuilder s;
  s.page(kPageB, 0x2B).ret();
  h.bind(s);
  h.run_frames(1);
  EXPECT_EQ(PageAcc(), 2);
}

TEST(PageOpsRules, PickpocketRollUsesItsChanceAndCountsEveryAttempt) {
  struct Case {
    const char* name;
    std::int32_t level;
    std::uint8_t second;
    std::int32_t d;
    std::uint32_t draw;
    std::int32_t acc;
  };
  const Case cases[] = {
      {"chance 16 x 3 / 2 = 24, draw 23", 3, 0, 2, 23, 1},
      {"chance 24, draw 24", 3, 0, 2, 24, 0},
      {"second accessory: 24 + 5, draw 28", 3, 1, 2, 28, 1},
      {"second accessory: 24 + 5, draw 29", 3, 1, 2, 29, 0},
      {"negative chance always succeeds", 1, 0, -1, 99, 1},
      {"d = 0 with both: chance 5, draw 4", 2, 1, 0, 4, 1},
      {"d = 0 with both: chance 5, draw 5", 2, 1, 0, 5, 0},
      {"d = 0 without the bonus: nothing, a draw used", 2, 0, 0, 0, 0},
      {"d = 0, level 1 with the second: chance 5, draw 0", 1, 1, 0, 0, 1},
      {"d = 0, no level, second worn: no chance, draw 0", 0, 1, 0, 0, 0},
      {"no level: chance 0", 0, 1, 3, 0, 0},
  };
  for (const Case& c : cases) {
    FieldHarness h;
    h.leader().set_u16(0x24A, 7);
    h.leader().set_u16(0x24C, 3);
    ScriptBuilder s;
    s.store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0), 12345);
    s.page(kPageB, 0x56, {c.d}).ret();
    h.bind(s);
    h.vm().pick_level = c.level;
    h.vm().pick_wears_second = c.second;
    PresetDraws({c.draw, 77});
    const std::uint32_t draws = runtime::rng_draw_count();
    h.run_frames(1);
    EXPECT_EQ(PageAcc(), c.acc) << c.name;
    EXPECT_EQ(h.leader().s16(0x24A), 8) << c.name;
    EXPECT_EQ(h.leader().s16(0x24C), 3 + c.acc) << c.name;
    EXPECT_EQ(runtime::rng_draw_count() - draws, 1u) << c.name;
  }
}

/// The camp-menu kind and argument the page operations hand over.
struct PageMenuRequest {
  int kind = -1;
  int arg = -99;
};
PageMenuRequest& PageMenuSeen() {
  static PageMenuRequest seen;
  return seen;
}

TEST(PageOpsRules, CampMenuRequestsNameTheirPageAndMemberAndWaitForTheMenu) {
  struct Case {
    std::uint8_t page;
    std::uint8_t op;
    int kind;
    int arg;  // -99: no argument handed over
  };
  // Character 6 stands in slot 2: the member pages take its slot, op 0x6D its value as it is.
  const Case cases[] = {{kPageA, 0x3D, 1, 2}, {kPageB, 0x7F, 3, 2}, {kPageB, 0x7A, 4, 2}, {kPageB, 0x6D, 2, 6},
                        {kPageB, 0x69, 5, -99}};
  for (const Case& c : cases) {
    FieldHarness h;
    EmptyPageParty();
    SetPageWord(2, 7);
    PageMenuSeen() = PageMenuRequest{};
    FieldHooks& hooks = field_hooks();
    const FieldHooks saved = hooks;
    hooks.set_camp_menu_kind = [](int kind) { PageMenuSeen().kind = kind; };
    hooks.set_camp_menu_arg = [](int value) { PageMenuSeen().arg = value; };
    // The menu stays requested (open) for the frame, so the script waits.
    hooks.camp_menu_kind = [] { return PageMenuSeen().kind < 0 ? 0 : PageMenuSeen().kind; };
    ScriptBuilder s;
    if (c.op == 0x69) {
      s.page(c.page, c.op);
    } else {
      s.page(c.page, c.op, {6});
    }
    s.ret();
    h.bind(s);
    h.run_frames(1);
    EXPECT_EQ(PageMenuSeen().kind, c.kind) << std::hex << int(c.op);
    EXPECT_EQ(PageMenuSeen().arg, c.arg) << std::hex << int(c.op);
    EXPECT_EQ(h.vm().wait_state, kWaitCampMenu) << std::hex << int(c.op);
    hooks = saved;
  }
}

}  // namespace
}  // namespace kv::game::field
