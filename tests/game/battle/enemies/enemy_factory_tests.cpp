#include "game/battle/enemies/enemy_factory.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <typeinfo>

#include "disc/code_module.h"
#include "game/battle/enemies/common_enemies.h"
#include "game/battle/enemies/enemy_registry.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using Create = std::unique_ptr<EnemyUnit> (*)();

// The dynamic class of a unit.
const std::type_info& dynamic_class(const EnemyUnit& unit) { return typeid(unit); }

// The dynamic class of an object the creation function makes (compared with what the factory made).
const std::type_info& class_of(Create create) {
  const std::unique_ptr<EnemyUnit> sample = create();
  return dynamic_class(*sample);
}

class EnemyFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    reset_enemy_slots();
  }
  void TearDown() override {
    disc::code_module_reset();
    enemy_registry_reset();
    runtime::warn_once_reset();
  }
  // Loads a fixture block that the disc layer names as registry row `row` into its slot.
  static void load_row(std::size_t row) {
    const EnemyKind& kind = enemy_kind_table()[row];
    kv::test::EnemyCodeBlockRecipe recipe;
    recipe.slot = static_cast<std::int32_t>(kind.slot_group);
    recipe.identity = kind.identity;
    recipe.words = {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, static_cast<std::uint32_t>(row)};
    const kv::test::EnemyCodeBlock block = kv::test::BuildEnemyCodeBlock(recipe);
    disc::set_known_code_modules(std::span<const disc::KnownCodeModule>(&block.module, 1));
    identify_enemy_code(recipe.slot, block.packed);
    ASSERT_EQ(enemy_slot_kind(kind.slot_group), static_cast<std::int32_t>(row)) << "fixture block not recognised";
  }

  kv::test::BattleHarness harness;
};

// Types 1 to 207 each stand in exactly one of the three tables (common, plain, slot-driven); 0, negative
// types and 208 and above in none, and those alone give no unit.
TEST_F(EnemyFactory, EveryTypeHasExactlyOneSourceAndOnlyTypesOutsideGiveNoUnit) {
  kv::test::LogCapture log;
  for (int type = -3; type <= 212; ++type) {
    const bool common = create_common_enemy(type) != nullptr;
    const bool plain = enemy_type_plain(type);
    const bool routed = enemy_type_route(type).has_value();
    const int sources = (common ? 1 : 0) + (plain ? 1 : 0) + (routed ? 1 : 0);
    EXPECT_EQ(sources, type >= 1 && type <= 207 ? 1 : 0) << "type " << type;
    EXPECT_EQ(create_enemy_unit(type) == nullptr, type < 1 || type > 207) << "type " << type;
  }
}

// The common classes by type, at the ends of every run, with the sounds and hover they are given at creation;
// the guard sound always stays 79.
TEST_F(EnemyFactory, CommonClassesByTypeWithTheirSoundsAndHover) {
  struct Case {
    int type;
    Create create;
    std::int16_t hit, critical, hover;
  };
  const Case cases[] = {
      {1, create_enemy_knight, 74, 72, 0},       {3, create_enemy_knight, 74, 72, 0},
      {121, create_enemy_knight, 74, 72, 0},     {124, create_enemy_knight, 74, 72, 0},
      {7, create_enemy_guard, 74, 72, 0},        {127, create_enemy_guard, 74, 72, 0},
      {13, create_enemy_plant, 74, 72, 0},       {15, create_enemy_plant, 74, 72, 0},
      {19, create_enemy_kobold, 74, 72, 0},      {21, create_enemy_kobold, 74, 72, 0},
      {22, create_enemy_thief, 74, 72, 0},       {133, create_enemy_thief, 74, 72, 0},
      {25, create_enemy_magius, 74, 72, 0},      {135, create_enemy_magius, 74, 72, 0},
      {28, create_enemy_axe, 74, 72, 0},         {137, create_enemy_axe, 74, 72, 0},
      {41, create_enemy_sandglass, 74, 72, 0},   {146, create_enemy_sandglass, 74, 72, 0},
      {50, create_enemy_ooze, 76, 77, 0},        {52, create_enemy_ooze, 76, 77, 0},
      {65, create_enemy_beastmaster, 77, 78, 0}, {67, create_enemy_beastmaster, 77, 78, 0},
      {68, create_enemy_wolf, 76, 78, 0},        {70, create_enemy_wolf, 76, 78, 0},
      {74, create_enemy_giant, 76, 78, 0},       {77, create_enemy_giant, 76, 78, 0},
      {153, create_enemy_giant, 76, 78, 0},      {155, create_enemy_giant, 76, 78, 0},
      {78, create_enemy_goat, 74, 72, 8},        {157, create_enemy_goat, 74, 72, 8},
      {96, create_enemy_archer, 75, 73, 0},      {162, create_enemy_archer, 75, 73, 0},
      {110, create_enemy_shout, 74, 72, 0},      {112, create_enemy_shout, 74, 72, 0},
      {179, create_enemy_wizard, 76, 78, 0},     {183, create_enemy_wizard, 76, 78, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(c.type);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dynamic_class(*made), class_of(c.create));
    EXPECT_EQ(made->hit_se[0], c.hit);
    EXPECT_EQ(made->hit_se[1], c.critical);
    EXPECT_EQ(made->hit_se[2], 79);
    EXPECT_EQ(made->hover_amp, c.hover);
  }
  // Neighbours of the runs are not common.
  for (int type : {4, 6, 10, 16, 31, 44, 53, 64, 71, 81, 99, 113, 120, 128, 138, 147, 158, 163, 178, 184}) {
    EXPECT_EQ(create_common_enemy(type), nullptr) << "type " << type;
  }
}

// The slot-driven types: the code slot and routine each needs, at the ends of the runs.
TEST_F(EnemyFactory, SlotDrivenTypesNameTheirSlotAndRoutine) {
  struct Case {
    int type;
    int slot;
    std::uint32_t entry;
  };
  const Case cases[] = {
      {34, 0, 0x80088110},  {38, 0, 0x80088110},  {40, 0, 0x80088110},  {148, 0, 0x80088110}, {188, 0, 0x80088110},
      {200, 0, 0x80088110}, {203, 0, 0x80088110}, {205, 0, 0x80088110}, {35, 0, 0x80088694},  {143, 0, 0x80088694},
      {47, 0, 0x800887a4},  {147, 0, 0x800887a4}, {84, 0, 0x80088e78},  {102, 0, 0x80088418}, {109, 0, 0x8008865c},
      {113, 0, 0x80088518}, {165, 0, 0x80088518}, {118, 0, 0x800887c8}, {166, 0, 0x800887c8}, {119, 0, 0x800881dc},
      {169, 0, 0x800881dc}, {10, 1, 0x8008a508},  {128, 1, 0x8008a508}, {16, 1, 0x8008a538},  {131, 1, 0x8008a538},
      {44, 1, 0x8008a1d4},  {46, 1, 0x8008a1d4},  {53, 1, 0x80089f18},  {61, 1, 0x80089f18},  {201, 1, 0x80089f18},
      {204, 1, 0x80089f18}, {87, 1, 0x8008a208},  {105, 1, 0x8008a0c8}, {31, 2, 0x8008b1f0},  {73, 2, 0x8008b1f0},
      {187, 2, 0x8008b1f0}, {202, 2, 0x8008b1f0}, {206, 3, 0x80088900}, {207, 3, 0x80088900},
  };
  for (const Case& c : cases) {
    const std::optional<EnemyTypeRoute> route = enemy_type_route(c.type);
    ASSERT_TRUE(route.has_value()) << "type " << c.type;
    EXPECT_EQ(route->slot, c.slot) << "type " << c.type;
    EXPECT_EQ(route->entry, c.entry) << "type " << c.type;
  }
}

// What the factory makes from the slot contents, and what it reports (once per type).
TEST_F(EnemyFactory, SlotContentsPickTheClassOrAReportedPlainEnemy) {
  struct Case {
    const char* name;
    int loaded_row;  // row loaded into its slot before the call; -1 none (the reset state)
    int type;
    Create expected;     // the class made; null: the plain EnemyUnit
    const char* report;  // the "[port]" line about the type; null: none
  };
  const Case cases[] = {
      {"plain type", -1, 5, nullptr, nullptr},
      {"plain type, other run", -1, 63, nullptr, nullptr},
      {"slot 0 built-in row", -1, 34, create_enemy_guardian, nullptr},
      {"slot 1 built-in row", -1, 53, create_enemy_hollan, nullptr},
      {"slot 2 built-in row", -1, 71, create_enemy_azrenth, nullptr},
      {"slot 3 has no built-in row", -1, 206, nullptr,
       "[port] battle: monster type 206 uses an unknown module; base behaviour\n"},
      {"built-in row without the routine", -1, 35, nullptr,
       "[port] battle: monster type 35 uses module guardian (#2129 slot A), which lacks its class; base behaviour\n"},
      {"kitty serves the base routine", 9, 34, create_enemy_kitty, nullptr},
      {"kitty lacks the other routine", 9, 35, nullptr,
       "[port] battle: monster type 35 uses module kitty, which lacks its class; base behaviour\n"},
      {"module with the routine", 6, 143, create_enemy_ondrake, nullptr},
      {"slot 3 module", 42, 207, create_enemy_sorvald, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::warn_once_reset();
    reset_enemy_slots();
    if (c.loaded_row >= 0) load_row(static_cast<std::size_t>(c.loaded_row));
    const std::type_info& expected = c.expected != nullptr ? class_of(c.expected) : typeid(EnemyUnit);
    runtime::warn_once_reset();
    kv::test::LogCapture log;
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(c.type);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dynamic_class(*made), expected);
    const std::string line = log.text().substr(0, log.text().find('\n') + 1);
    const bool reported = log.text().find("battle: monster type ") != std::string::npos;
    EXPECT_EQ(reported, c.report != nullptr) << log.text();
    if (c.report != nullptr) {
      EXPECT_EQ(line, c.report);
      EXPECT_EQ(runtime::warned_keys().count("battle-enemy-module-" + std::to_string(c.type)), 1u);
      // Another enemy of the same type: another plain unit, no further report.
      const std::size_t before = log.text().size();
      const std::unique_ptr<EnemyUnit> again = create_enemy_unit(c.type);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(dynamic_class(*again), typeid(EnemyUnit));
      EXPECT_EQ(log.text().size(), before);
    }
  }
}

}  // namespace
}  // namespace kv::game::battle
