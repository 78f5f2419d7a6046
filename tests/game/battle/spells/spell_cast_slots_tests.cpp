// The SpellCast task worked by hand: two cast slots and the clash window, the module found by its identity in
// the 55-row handler table, the unported and handler-less casts, the tail wait after done, the pair's finish
// and the clash role dropped once the partner's slot is empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/handlers/spell_handler_table.h"
#include "game/battle/spells/spell_cast.h"
#include "runtime/base/log.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/battle/spell_fight_fixture.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

// What the test handler saw: its calls and the cast's combo at each call; it sets done (with a tail wait) on
// the call given.
struct CastSlotsHandlerLog {
  int calls = 0;
  int done_on_call = 0;
  std::int32_t tail_wait = 0;
  std::vector<int> combos;
};
CastSlotsHandlerLog& cast_slots_handler_log() {
  static CastSlotsHandlerLog log;
  return log;
}
void cast_slots_test_handler(SpellCast* cast) {
  CastSlotsHandlerLog& log = cast_slots_handler_log();
  ++log.calls;
  log.combos.push_back(cast->combo);
  if (log.calls == log.done_on_call) {
    cast->done = 1;
    cast->wait_frames = log.tail_wait;
  }
}

class SpellCastSlotsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cast_slots_handler_log() = {};
    battle_globals().state = kStateFight;
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
    close_battle_info_windows();
  }
  void TearDown() override {
    spell_cast_reset();
    close_battle_info_windows();
  }
  // A spell data block whose head names a module that the known-module table gives `identity`.
  static std::unique_ptr<SpellBytes> module_data(const kv::test::SpellModule& module, bool after_sound = false) {
    kv::test::SpellDataBuilder b;
    if (after_sound) b.sound(b.sound_record());
    b.module_head(b.slz(module.bytes));
    b.end();
    return std::make_unique<SpellBytes>(b.build());
  }
  SpellCast* start(std::int32_t kind, std::unique_ptr<SpellBytes> data = nullptr) {
    return start_spell_cast(kind, &fight_.member(0), &fight_.enemy(0), 50, std::move(data));
  }

  kv::test::SpellFight fight_;
};

TEST(SpellHandlerTableRows, HoldTheModuleIdentitiesAndSizesInRowOrder) {
  struct Row {
    const char* name;
    std::uint64_t identity;
    std::uint64_t size;
  };
  const Row rows[] = {
      {"foehn", 0xaaf512758b30accfull, 2236},
      {"starlight", 0x8b58fab70d17cb84ull, 3168},
      {"magnum_tornado", 0x6bfd24af2c836819ull, 3904},
      {"cure_all", 0x68588d2f05fc34b2ull, 2372},
      {"thundercloud", 0xc552bc746b7733b9ull, 4172},
      {"black_saber", 0xb274234e0882f723ull, 6420},
      {"earthquake", 0x534692ddbecc9245ull, 6128},
      {"explode", 0xb38498bb32aedd91ull, 5660},
      {"fairy_light", 0xfd437a2ddfa786d7ull, 4468},
      {"angel_feather", 0x06058cdfa7ee6cf8ull, 3292},
      {"dark_circle", 0xb531304fcd5d8c7bull, 3728},
      {"energy_arrow", 0x408da17ecaee754cull, 2648},
      {"dispel", 0x0b0a16b531f1d7daull, 2608},
      {"earth_grave", 0xcf1ecaa4897a0fc1ull, 2360},
      {"tetanus_wind", 0x4229ee7bd07ed834ull, 2264},
      {"growth", 0xa0f03884c79e4261ull, 2880},
      {"shadow_bolt", 0xc3896a6e34950e25ull, 2052},
      {"protection", 0xf54f2123a20b0725ull, 1848},
      {"silence", 0x7ed5fbccc2432983ull, 1524},
      {"hallowed_verse", 0x7bb9338340ef8dbeull, 8480},
      {"gremlin_lair", 0xf668249439c936b0ull, 6576},
      {"tractor_beam", 0x194df347f19f9c99ull, 5112},
      {"anti", 0x923b134f9fbf7b2dull, 3820},
      {"raise_dead", 0x25e931c96cf8e120ull, 3916},
      {"lunar_light", 0xb64cb9bcf0081599ull, 3140},
      {"extinction", 0xd8f9aa517013e37full, 2884},
      {"press", 0xc01be6f5285d052dull, 2628},
      {"energy_net", 0x13d96fc281732aa9ull, 2600},
      {"neutral", 0x705d96c1ae6a4409ull, 2056},
      {"deep_mist", 0x55abe9218229d391ull, 1808},
      {"bless", 0x296a02e0f0ad2cbeull, 1524},
      {"forget", 0xe3e611f4f52ca8e6ull, 1160},
      {"sonic_saber", 0xd7bc50cb964fc346ull, 6132},
      {"meteor_swarm", 0x593f079fa0ca78c0ull, 4764},
      {"eruption", 0xf4212c3e324257e1ull, 3856},
      {"polar_lattice", 0xf6009e34a2ff2387ull, 4116},
      {"gravity_press", 0x5ae012f2edb00919ull, 3356},
      {"blood_sucker", 0x59f5b2c6eeaeecedull, 2928},
      {"fairy_heal", 0x94396ec4c9b9e767ull, 2904},
      {"shadow_flare", 0x812113bb6520f203ull, 2796},
      {"reflection", 0x6133cad9ba5f04e1ull, 2856},
      {"delay", 0x14da3108c92485fbull, 2312},
      {"thunderstorm", 0x29a83656e7b5e3d5ull, 2008},
      {"haste", 0x93e30289ecad8ac0ull, 2248},
      {"light_cross", 0x4dc6320b9d8fc461ull, 2184},
      {"spell40", 0x5011d64c919f9d1aull, 1880},
      {"acid_rain", 0xd7a14d91b10a789bull, 1632},
      {"curse", 0x3a1b08115878ff5cull, 1636},
      {"deep_freeze", 0x09e3adccc144b7f3ull, 4096},
      {"tidecall", 0xf392d11840affa9dull, 2436},
      {"mind_blast", 0x1928033caaf50d2eull, 2908},
      {"spicule", 0x20cbe172629bc635ull, 5136},
      {"wind_of_destruction", 0xf32d2833195b97afull, 7771},
      {"star_flare", 0xd4d293087c50a747ull, 2908},
      {"daemons_gate", 0x688cd2aa8e7fb3abull, 3493},
  };
  const auto& table = spell_handler_table();
  for (int row = 0; row < kSpellHandlerRows; ++row) {
    EXPECT_EQ(table[row].name, rows[row].name) << row;
    EXPECT_EQ(table[row].identity, rows[row].identity) << row;
    EXPECT_EQ(table[row].size, rows[row].size) << row;
    if (table[row].handler != nullptr) EXPECT_EQ(find_spell_handler(rows[row].identity), row) << row;
  }
  EXPECT_EQ(find_spell_handler(0), -1);
  EXPECT_EQ(find_spell_handler(0x0123456789abcdefull), -1);
  EXPECT_EQ(spell_handler_at(-1), nullptr);
  EXPECT_EQ(spell_handler_at(55), nullptr);
}

TEST_F(SpellCastSlotsFixture, SecondCastTakesSlotOneAndOpensTheClashWindowAThirdIsRefused) {
  SpellCast* a = start(3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->slot, 0);
  EXPECT_EQ(battle_info_windows().clash, nullptr);
  EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
  SpellCast* b = start(3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->slot, 1);
  EXPECT_EQ(spell_cast_in_slot(1), b);
  EXPECT_NE(battle_info_windows().clash, nullptr);
  EXPECT_EQ(casts_running(), 2);
  EXPECT_EQ(start(3), nullptr);
  EXPECT_EQ(casts_running(), 2);
}

TEST_F(SpellCastSlotsFixture, NoCastOnceTheFightIsOver) {
  battle_globals().state = kStateOver;
  EXPECT_EQ(start(3), nullptr);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
}

TEST_F(SpellCastSlotsFixture, ModuleNamedByEitherHeadPicksItsRowAndKey) {
  const kv::test::SpellModule module = kv::test::BuildSpellModuleForRow(5);
  kv::test::ScopedSpellModules known({module.known});
  for (const bool after_sound : {false, true}) {
    spell_cast_reset();
    SpellCast* cast = start(3, module_data(module, after_sound));
    ASSERT_NE(cast, nullptr) << after_sound;
    EXPECT_EQ(cast->handler_row, 5) << after_sound;
    EXPECT_EQ(cast->handler, spell_handler_at(5)) << after_sound;
    EXPECT_EQ(cast->module_key, "spell.b274234e0882f723") << after_sound;
    EXPECT_EQ(cast->module_unported, 0) << after_sound;
    EXPECT_EQ(last_module_row(), 5) << after_sound;
  }
  // A head of 5 not followed by 6 names no module: no row, and the slot-0 row of the last module stays.
  spell_cast_reset();
  ASSERT_NE(start(3, module_data(module)), nullptr);
  spell_cast_reset();
  EXPECT_EQ(last_module_row(), -1);  // the reset forgets it
  ASSERT_NE(start(3, module_data(module)), nullptr);
  kv::test::SpellDataBuilder plain;
  plain.sound(plain.sound_record());
  plain.end();
  SpellCast* second = start(3, std::make_unique<SpellBytes>(plain.build()));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->handler_row, -1);
  EXPECT_EQ(second->handler, nullptr);
  EXPECT_EQ(last_module_row(), 5);
}

TEST_F(SpellCastSlotsFixture, UnportedModuleWarnsEndsAtOnceAndLeavesLaterModulelessCastsWithoutAHandler) {
  runtime::warn_once_reset();
  kv::test::LogCapture log;
  const kv::test::SpellModule module = kv::test::BuildSpellModule(0x0badc0de0badc0deull, 100);
  kv::test::ScopedSpellModules known({module.known});
  SpellCast* cast = start(77, module_data(module));
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->module_unported, 1);
  EXPECT_EQ(cast->handler, &spell_cast_end_at_once);
  EXPECT_EQ(cast->module_key, "spell.0badc0de0badc0de");
  EXPECT_EQ(last_module_row(), -1);
  EXPECT_TRUE(kv::test::Warned("battle-spell-module-77-100"));
  EXPECT_NE(log.text().find("battle: spell code module of 100 bytes (SpellCast kind 77) not ported yet; the cast ends"),
            std::string::npos);
  cast->update();
  EXPECT_EQ(cast->done, 1);
  cast->update();  // finishes: the slot empties
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(casts_running(), 0);
  // A module-less cast of a kind without a handler of its own now has nothing to run.
  SpellCast* bare = start(78);
  ASSERT_NE(bare, nullptr);
  bare->spell_id = 9;
  bare->update();
  EXPECT_EQ(bare->done, 1);
  EXPECT_TRUE(kv::test::Warned("battle-spellcast-kind-78"));
  EXPECT_NE(log.text().find("battle: SpellCast kind 78 (spell 9) has no handler: not ported yet; the cast ends"),
            std::string::npos);
}

TEST_F(SpellCastSlotsFixture, ModulelessCastReusesTheHandlerOfTheLastSlotZeroModule) {
  const kv::test::SpellModule module = kv::test::BuildSpellModuleForRow(7);
  kv::test::ScopedSpellModules known({module.known});
  SpellCast* first = start(3, module_data(module));
  ASSERT_NE(first, nullptr);
  spell_cast_reset();
  // The reset forgot row 7; start it again, finish it, then a cast without a module runs row 7's handler.
  first = start(3, module_data(module));
  ASSERT_NE(first, nullptr);
  first->handler = &cast_slots_test_handler;
  cast_slots_handler_log().done_on_call = 1;
  first->update();
  first->update();
  ASSERT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(last_module_row(), 7);
  SpellCast* bare = start(3);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->handler, nullptr);
  const std::set<std::string> before = runtime::warned_keys();
  bare->update();
  EXPECT_EQ(runtime::warned_keys(), before);  // row 7's handler ran: no "no handler" warning
}

TEST_F(SpellCastSlotsFixture, DoneWithATailWaitFinishesThatManyTicksLaterWithoutAnotherCall) {
  SpellCast* cast = start(3);
  ASSERT_NE(cast, nullptr);
  cast->handler = &cast_slots_test_handler;
  cast_slots_handler_log().done_on_call = 2;
  cast_slots_handler_log().tail_wait = 30;
  cast->update();
  cast->update();  // done, wait 30
  battle_globals().ticks = 4;
  for (int frame = 0; frame < 8; ++frame) cast->update();  // 30 - 8 x 4 floors at 0
  ASSERT_EQ(spell_cast_in_slot(0), cast);
  EXPECT_EQ(cast->wait_frames, 0);
  EXPECT_EQ(cast_slots_handler_log().calls, 2);
  EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
  cast->update();
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
  EXPECT_EQ(cast_slots_handler_log().calls, 2);
}

TEST_F(SpellCastSlotsFixture, FirstOfAPairToFinishStaysInItsSlotUntilTheOtherFinishes) {
  fight_.member(0).combo = 3;
  SpellCast* a = start(3);
  SpellCast* b = start(3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->combo, 3);
  a->handler = &cast_slots_test_handler;
  b->handler = &spell_cast_end_at_once;
  cast_slots_handler_log().done_on_call = 1;
  a->update();  // done
  a->update();  // finishes first: stays in slot 0
  EXPECT_EQ(spell_cast_in_slot(0), a);
  EXPECT_EQ(a->done, 1);
  EXPECT_EQ(casts_running(), 1);
  EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
  battle_globals().camera_idle_ticks = 0;
  b->update();  // done
  b->update();  // the last: both go
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(spell_cast_in_slot(1), nullptr);
  EXPECT_EQ(casts_running(), 0);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
  EXPECT_EQ(battle_globals().camera_idle_ticks, 120);
}

TEST_F(SpellCastSlotsFixture, ClashRoleDropsBeforeTheHandlerOnceThePartnerSlotIsEmpty) {
  fight_.member(0).combo = 3;
  SpellCast* a = start(3);
  SpellCast* b = start(3);
  ASSERT_NE(b, nullptr);
  b->handler = &cast_slots_test_handler;
  a->handler = &spell_cast_end_at_once;
  b->update();
  EXPECT_EQ(cast_slots_handler_log().combos.back(), 3);
  a->update();
  a->update();  // finished but still in slot 0: the partner exists
  b->update();
  EXPECT_EQ(cast_slots_handler_log().combos.back(), 3);
  spell_cast_reset();
  // A lone cast with a role loses it on its first frame.
  SpellCast* lone = start(3);
  lone->handler = &cast_slots_test_handler;
  lone->update();
  EXPECT_EQ(cast_slots_handler_log().combos.back(), 0);
}

}  // namespace
}  // namespace kv::game::battle
