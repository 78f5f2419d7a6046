// The spell cast task: module heads, identification through the handler table, the clash window of slot 1,
// the reuse of the last slot-0 module, clash-role drop and the trace lines.
#include "game/battle/spells/spell_cast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/handlers/spell_handler_table.h"
#include "runtime/base/log.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::BuildSpellModule;
using kv::test::ScopedSpellModules;
using kv::test::SpellDataBuilder;
using kv::test::SpellDataBytes;

constexpr std::int32_t kEnergyArrowRow = 11;
constexpr std::uint64_t kEnergyArrowId = 0x408da17ecaee754cull;
constexpr std::int32_t kCurseRow = 47;
constexpr std::uint64_t kCurseId = 0x3a1b08115878ff5cull;

// Calls of the injected handlers, with the clash role each call saw.
struct HandlerLog {
  std::vector<std::int32_t> combos;
  int arrow_calls = 0;
  int curse_calls = 0;
};
HandlerLog g_log;

void arrow_handler(SpellCast* cast) {
  ++g_log.arrow_calls;
  g_log.combos.push_back(cast->combo);
}
void curse_handler(SpellCast*) { ++g_log.curse_calls; }

std::unique_ptr<SpellBytes> owned(SpellDataBytes bytes) { return std::make_unique<SpellBytes>(std::move(bytes)); }

// A data block whose head names a module built for the identity (size 64 bytes).
SpellDataBytes module_data(std::uint64_t identity) {
  SpellDataBuilder b;
  b.module_head(b.slz(BuildSpellModule(identity).bytes));
  b.end();
  return b.build();
}

class SpellCastTask : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    runner = std::make_unique<kv::test::MoveRunner>();
    spell_cast_reset();
    close_battle_info_windows();
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
    g_log = {};
    set_spell_handler_for_tests(kEnergyArrowRow, arrow_handler);
    set_spell_handler_for_tests(kCurseRow, curse_handler);
  }
  void TearDown() override {
    restore_spell_handlers_for_tests();
    close_battle_info_windows();
    runner.reset();
  }
  Unit* caster() { return &runner->enemy(0); }
  Unit* target() { return &runner->member(0); }

  std::unique_ptr<kv::test::MoveRunner> runner;
  ScopedSpellModules known{
      {BuildSpellModule(kEnergyArrowId).known, BuildSpellModule(kCurseId).known, BuildSpellModule(0x1234).known}};
};

TEST(SpellHandlerTable, RowsAndLookup) {
  const auto& rows = spell_handler_table();
  EXPECT_EQ(rows[0].name, "foehn");
  EXPECT_EQ(rows[0].identity, 0xaaf512758b30accfull);
  EXPECT_EQ(rows[0].size, 2236u);
  EXPECT_EQ(rows[52].name, "wind_of_destruction");
  EXPECT_EQ(rows[52].size, 7771u);
  EXPECT_EQ(rows[54].name, "daemons_gate");
  EXPECT_EQ(rows[54].identity, 0x688cd2aa8e7fb3abull);
  std::set<std::uint64_t> ids;
  for (const SpellHandlerRow& r : rows) ids.insert(r.identity);
  EXPECT_EQ(ids.size(), rows.size());  // no identity appears twice

  // A row without a handler is not found, not even by its own identity.
  const SpellHandler shipped = spell_handler_at(kEnergyArrowRow);
  set_spell_handler_for_tests(kEnergyArrowRow, nullptr);
  EXPECT_EQ(find_spell_handler(kEnergyArrowId), -1);
  EXPECT_EQ(find_spell_handler(0), -1);
  EXPECT_EQ(spell_handler_at(-1), nullptr);
  EXPECT_EQ(spell_handler_at(55), nullptr);
  set_spell_handler_for_tests(kEnergyArrowRow, arrow_handler);
  EXPECT_EQ(find_spell_handler(kEnergyArrowId), kEnergyArrowRow);
  EXPECT_EQ(spell_handler_at(kEnergyArrowRow), &arrow_handler);
  set_spell_handler_for_tests(kEnergyArrowRow, nullptr);
  EXPECT_EQ(find_spell_handler(kEnergyArrowId), -1);
  restore_spell_handlers_for_tests();
  EXPECT_EQ(spell_handler_at(kEnergyArrowRow), shipped);
}

// The module's identity picks the row whose identity it is; the cast runs that row's handler every frame.
TEST_F(SpellCastTask, InjectedModuleFindsItsRowAndRunsItsHandler) {
  SpellCast* cast = start_spell_cast(33, caster(), target(), 7, owned(module_data(kEnergyArrowId)));
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->slot, 0);
  EXPECT_EQ(cast->handler_row, kEnergyArrowRow);
  EXPECT_EQ(cast->handler, &arrow_handler);
  EXPECT_EQ(cast->module_unported, 0);
  EXPECT_EQ(cast->module_key, "spell.408da17ecaee754c");
  EXPECT_EQ(cast->module_bytes, BuildSpellModule(kEnergyArrowId).bytes);
  EXPECT_EQ(last_module_row(), kEnergyArrowRow);
  EXPECT_EQ(battle_info_windows().clash, nullptr);  // slot 0 opens no clash window
  runner->run(3, false);
  EXPECT_EQ(g_log.arrow_calls, 3);
  EXPECT_TRUE(runtime::warned_keys().empty());
}

// Heads: "6, offset" and "5, a, b, 6, offset" name the module; "5" followed by any other word, or a stream too
// short for a head, names none (and leaves last_module_row alone).
TEST_F(SpellCastTask, DataHeadsNameTheModuleOrNone) {
  struct Case {
    const char* name;
    int head;  // 0: 6 first; 1: 5 then 6; 2: 5 then 7; 3: two bytes; 4: no data
    std::int32_t row;
  };
  for (const Case c : {Case{"6 first", 0, kCurseRow}, Case{"5 then 6", 1, kCurseRow}, Case{"5 then 7", 2, -1},
                       Case{"short", 3, -1}, Case{"none", 4, -1}}) {
    SCOPED_TRACE(c.name);
    spell_cast_reset();  // last_module_row -1
    SpellDataBuilder b;
    const auto module = b.slz(BuildSpellModule(kCurseId).bytes);
    const auto sound = b.sound_record();
    std::unique_ptr<SpellBytes> data;
    if (c.head == 0) b.module_head(module);
    if (c.head == 1) b.sound(sound).module_head(module);
    if (c.head == 2) b.sound(sound).load_bank(0u, module);
    if (c.head <= 2) data = owned(b.end().build());
    if (c.head == 3) data = owned({6, 0});
    SpellCast* cast = start_spell_cast(40, caster(), target(), 0, std::move(data));
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->handler_row, c.row);
    EXPECT_EQ(last_module_row(), c.row);
    if (c.row >= 0) {
      EXPECT_EQ(cast->handler, &curse_handler);
    } else {
      EXPECT_EQ(cast->handler, nullptr);
      EXPECT_TRUE(cast->module_bytes.empty());
      EXPECT_EQ(cast->module_unported, 0);
    }
  }
}

// An unknown identity: reported once per kind and size, the cast ends on its first frame, and slot 0 forgets the last
// module, so a later module-less cast has no handler either.
TEST_F(SpellCastTask, UnportedModuleEndsAtOnceAndResetsLastModuleRow) {
  SpellCast* known_cast = start_spell_cast(33, caster(), target(), 0, owned(module_data(kEnergyArrowId)));
  ASSERT_NE(known_cast, nullptr);
  known_cast->done = 1;
  runner->run(1, false);
  ASSERT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(last_module_row(), kEnergyArrowRow);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    kv::test::LogCapture log;
    SpellCast* cast = start_spell_cast(36, caster(), target(), 0, owned(module_data(0x1234)));
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->module_unported, 1);
    EXPECT_EQ(cast->handler_row, -1);
    EXPECT_EQ(cast->handler, &spell_cast_end_at_once);
    EXPECT_EQ(cast->module_key, "spell.0000000000001234");
    EXPECT_EQ(last_module_row(), -1);
    EXPECT_EQ(runtime::warned_keys(), std::set<std::string>{"battle-spell-module-36-64"});
    const bool reported = log.text().find(
                              "battle: spell code module of 64 bytes (SpellCast kind 36) not "
                              "ported yet; the cast ends") != std::string::npos;
    EXPECT_EQ(reported, round == 0);  // once per key
    runner->run(1, false);
    EXPECT_EQ(cast->done, 1);
    runner->run(1, false);
    EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  }

  // No module and no row to reuse: the missing-handler report, and the cast ends.
  SpellCast* plain = start_spell_cast(40, caster(), target(), 0, nullptr);
  ASSERT_NE(plain, nullptr);
  runner->run(1, false);
  EXPECT_EQ(plain->done, 1);
  EXPECT_EQ(runtime::warned_keys().count("battle-spellcast-kind-40"), 1u);
  EXPECT_EQ(g_log.arrow_calls, 0);
}

// A cast without a module of its own runs the handler of the module last started in slot 0.
TEST_F(SpellCastTask, ModulelessCastReusesTheLastSlotZeroModule) {
  SpellCast* first = start_spell_cast(33, caster(), target(), 0, owned(module_data(kEnergyArrowId)));
  ASSERT_NE(first, nullptr);
  first->done = 1;
  runner->run(1, false);
  ASSERT_EQ(spell_cast_in_slot(0), nullptr);
  SpellCast* follow = start_spell_cast(40, caster(), target(), 0, nullptr);
  ASSERT_NE(follow, nullptr);
  EXPECT_EQ(follow->handler, nullptr);
  runner->run(2, false);
  EXPECT_EQ(g_log.arrow_calls, 2);
  EXPECT_TRUE(runtime::warned_keys().empty());
}

// A second cast goes to slot 1 and opens the clash window (its module leaves last_module_row alone); a third is
// refused and opens nothing more; the window closes and parks once slot 0 is empty.
TEST_F(SpellCastTask, SlotOneOpensTheClashWindowAndAThirdIsRefused) {
  SpellCast* first = start_spell_cast(33, caster(), target(), 0, owned(module_data(kEnergyArrowId)));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(battle_info_windows().clash, nullptr);
  SpellCast* second = start_spell_cast(40, caster(), target(), 0, owned(module_data(kCurseId)));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->slot, 1);
  EXPECT_EQ(second->handler_row, kCurseRow);
  EXPECT_EQ(last_module_row(), kEnergyArrowRow);
  SpellClashWindow* window = battle_info_windows().clash;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->is_open, 1);
  EXPECT_EQ(window->x, 192);
  EXPECT_EQ(window->y, 202);
  EXPECT_EQ(window->width, 128);
  EXPECT_EQ(window->height, 28);
  EXPECT_EQ(casts_running(), 2);

  EXPECT_EQ(start_spell_cast(40, caster(), target(), 0, nullptr), nullptr);
  EXPECT_EQ(casts_running(), 2);
  EXPECT_EQ(battle_info_windows().clash, window);

  first->done = 1;
  second->done = 1;
  runner->run(2, false);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  window->body();  // the move runner runs the casts only: the window's frame by hand
  EXPECT_EQ(battle_info_windows().clash, nullptr);
  EXPECT_EQ(battle_info_windows().parked_clash, window);
  EXPECT_EQ(window->is_open, 0);
}

// A cast keeps its clash role while the partner's slot holds a cast (finished or not); alone, the role drops to
// 0 before the handler's next call.
TEST_F(SpellCastTask, ClashRoleDropsOnceThePartnerSlotIsEmpty) {
  caster()->combo = 3;
  SpellCast* first = start_spell_cast(33, caster(), target(), 0, owned(module_data(kEnergyArrowId)));
  SpellCast* second = start_spell_cast(33, caster(), target(), 0, owned(module_data(kEnergyArrowId)));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->combo, 3);
  runner->run(1, false);
  EXPECT_EQ(g_log.combos, (std::vector<std::int32_t>{3, 3}));
  spell_cast_reset();
  close_battle_info_windows();

  g_log = {};
  SpellCast* alone = start_spell_cast(33, caster(), target(), 0, owned(module_data(kEnergyArrowId)));
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->combo, 3);
  runner->run(1, false);
  EXPECT_EQ(g_log.combos, (std::vector<std::int32_t>{0}));
  caster()->combo = 0;
}

// A party caster's cast without a target has no one to act on: nothing starts and the slot stays empty.
TEST_F(SpellCastTask, NoTargetLeftRefusesTheCast) {
  EXPECT_EQ(start_spell_cast(33, target(), nullptr, 0, owned(module_data(kEnergyArrowId))), nullptr);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(casts_running(), 0);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
}

TEST_F(SpellCastTask, TraceLinesOfCreationAndFinish) {
  setenv("KV_SPELL_TRACE", "", 1);
  kv::test::LogCapture log;
  battle_globals().battle_frames = 77;
  caster()->combo = 4;
  SpellCast* cast = start_spell_cast(33, caster(), target(), 0, owned(module_data(kEnergyArrowId)));
  ASSERT_NE(cast, nullptr);
  cast->spell_id = 0x2A;
  cast->done = 1;
  battle_globals().battle_frames = 80;
  cast->finish();
  unsetenv("KV_SPELL_TRACE");
  caster()->combo = 0;
  EXPECT_NE(log.text().find("[spell] battle frame 77 spellcast slot 0 kind 33 combo 4\n"), std::string::npos);
  EXPECT_NE(log.text().find("[spell] battle frame 80 spellcast slot 0 (spell 0x2a) finished\n"), std::string::npos);
}

}  // namespace
}  // namespace kv::game::battle
