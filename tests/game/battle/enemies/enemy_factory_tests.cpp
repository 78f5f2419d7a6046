#include "game/battle/enemies/enemy_factory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>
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

// How often a line stands in a log.
std::size_t log_count_lines(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// A range of monster types [first, last].
struct TypeSpan {
  int first;
  int last;
};

struct CommonClassCase {
  std::vector<TypeSpan> types;
  Create create;
  std::int16_t hit;
  std::int16_t critical;
  std::int16_t hover;
};

const std::vector<CommonClassCase>& factory_common_cases() {
  static const std::vector<CommonClassCase> cases = {
      {{{1, 3}, {121, 124}}, create_enemy_knight, 74, 72, 0},
      {{{7, 9}, {125, 127}}, create_enemy_guard, 74, 72, 0},
      {{{13, 15}}, create_enemy_plant, 74, 72, 0},
      {{{19, 21}}, create_enemy_kobold, 74, 72, 0},
      {{{22, 24}, {132, 133}}, create_enemy_thief, 74, 72, 0},
      {{{25, 27}, {134, 135}}, create_enemy_magius, 74, 72, 0},
      {{{28, 30}, {136, 137}}, create_enemy_axe, 74, 72, 0},
      {{{41, 43}, {146, 146}}, create_enemy_sandglass, 74, 72, 0},
      {{{50, 52}}, create_enemy_ooze, 76, 77, 0},
      {{{65, 67}}, create_enemy_beastmaster, 77, 78, 0},
      {{{68, 70}}, create_enemy_wolf, 76, 78, 0},
      {{{74, 77}, {153, 155}}, create_enemy_giant, 76, 78, 0},
      {{{78, 80}, {156, 157}}, create_enemy_goat, 74, 72, 8},
      {{{96, 98}, {161, 162}}, create_enemy_archer, 75, 73, 0},
      {{{110, 112}}, create_enemy_shout, 74, 72, 0},
      {{{179, 183}}, create_enemy_wizard, 76, 78, 0},
  };
  return cases;
}

struct SlotRouteCase {
  int slot;
  std::uint32_t entry;
  std::vector<TypeSpan> types;
};

const std::vector<SlotRouteCase>& factory_slot_cases() {
  static const std::vector<SlotRouteCase> cases = {
      {0, 0x80088110,
       {{34, 34}, {38, 40}, {56, 58}, {90, 95}, {99, 101}, {140, 142}, {144, 145}, {148, 148}, {170, 178},
        {184, 184}, {188, 200}, {203, 203}, {205, 205}}},
      {0, 0x80088694, {{35, 37}, {143, 143}}},
      {0, 0x800887a4, {{47, 49}, {147, 147}}},
      {0, 0x80088e78, {{84, 86}}},
      {0, 0x80088418, {{102, 104}}},
      {0, 0x8008865c, {{108, 109}}},
      {0, 0x80088518, {{113, 116}, {163, 165}}},
      {0, 0x800887c8, {{117, 118}, {166, 166}}},
      {0, 0x800881dc, {{119, 120}, {167, 169}}},
      {1, 0x8008a508, {{10, 12}, {128, 128}}},
      {1, 0x8008a538, {{16, 18}, {129, 131}}},
      {1, 0x8008a1d4, {{44, 46}}},
      {1, 0x80089f18, {{53, 55}, {59, 61}, {81, 83}, {151, 152}, {158, 160}, {201, 201}, {204, 204}}},
      {1, 0x8008a208, {{87, 89}}},
      {1, 0x8008a0c8, {{105, 107}}},
      {2, 0x8008b1f0, {{31, 33}, {71, 73}, {138, 139}, {149, 150}, {185, 187}, {202, 202}}},
      {3, 0x80088900, {{206, 207}}},
  };
  return cases;
}

// Every common type gets its class, with the hit and critical-hit sounds the class is made with (the guard
// sound stays 79) and the Goat's hover; the plain types get the base class; nothing is reported.
TEST_F(EnemyFactory, CommonAndPlainTypesNeedNoCode) {
  kv::test::LogCapture log;
  for (const CommonClassCase& c : factory_common_cases()) {
    const std::unique_ptr<EnemyUnit> sample = c.create();
    for (const TypeSpan& span : c.types) {
      for (int type = span.first; type <= span.last; ++type) {
        SCOPED_TRACE(type);
        const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(dynamic_class(*made), dynamic_class(*sample));
        EXPECT_NE(dynamic_class(*made), typeid(EnemyUnit));
        EXPECT_EQ(made->hit_se[0], c.hit);
        EXPECT_EQ(made->hit_se[1], c.critical);
        EXPECT_EQ(made->hit_se[2], 79);
        EXPECT_EQ(made->hover_amp, c.hover);
        const std::unique_ptr<EnemyUnit> common = create_common_enemy(type);
        ASSERT_NE(common, nullptr);
        EXPECT_EQ(dynamic_class(*common), dynamic_class(*sample));
      }
    }
  }
  for (int type : {4, 5, 6, 62, 63, 64}) {
    SCOPED_TRACE(type);
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dynamic_class(*made), typeid(EnemyUnit));
    EXPECT_EQ(made->hit_se[0], 74);
    EXPECT_EQ(made->hit_se[1], 72);
    EXPECT_EQ(create_common_enemy(type), nullptr);
  }
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(runtime::warned_keys().empty());
}

// With no block loaded, a slot-driven type whose routine is the slot's first address gets the battle program's
// own class of that slot; every other slot-driven type fights as a plain unit, reported once, naming the
// built-in module that lacks its class (or, in slot 3, an unknown module).
TEST_F(EnemyFactory, SlotTypesAfterAResetUseTheBuiltInCode) {
  const std::array<Create, 3> built_in = {create_enemy_guardian, create_enemy_hollan,
                                                 create_enemy_azrenth};
  const std::array<const char*, 3> built_in_names = {"guardian (#2129 slot A)", "hollan (#2129 slot B)",
                                                     "azrenth (#2129 slot C)"};
  const std::array<std::uint32_t, 3> slot_base = {0x80088110, 0x80089f18, 0x8008b1f0};
  kv::test::LogCapture log;
  for (const SlotRouteCase& c : factory_slot_cases()) {
    for (const TypeSpan& span : c.types) {
      for (int type = span.first; type <= span.last; ++type) {
        SCOPED_TRACE(type);
        const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
        ASSERT_NE(made, nullptr);
        const std::string key = "battle-enemy-module-" + std::to_string(type);
        if (c.slot < 3 && c.entry == slot_base[static_cast<std::size_t>(c.slot)]) {
          const std::unique_ptr<EnemyUnit> sample = built_in[static_cast<std::size_t>(c.slot)]();
          EXPECT_EQ(dynamic_class(*made), dynamic_class(*sample));
          EXPECT_FALSE((runtime::warned_keys().count(key) != 0));
          continue;
        }
        EXPECT_EQ(dynamic_class(*made), typeid(EnemyUnit));
        EXPECT_TRUE((runtime::warned_keys().count(key) != 0));
        const std::string module = c.slot == 3 ? std::string("an unknown module")
                                               : std::string("module ") + built_in_names[static_cast<std::size_t>(
                                                                              c.slot)] + ", which lacks its class";
        const std::string line =
            "[port] battle: monster type " + std::to_string(type) + " uses " + module + "; base behaviour";
        EXPECT_EQ(log_count_lines(log.text(), line), 1u) << line << "\n" << log.text();
      }
    }
  }
}

// Every slot-driven type names its code slot and routine, and the three tables share no type.
TEST_F(EnemyFactory, EverySlotTypeNamesItsSlotAndRoutine) {
  std::array<int, 208> seen{};
  for (const CommonClassCase& c : factory_common_cases()) {
    for (const TypeSpan& span : c.types) {
      for (int type = span.first; type <= span.last; ++type) ++seen[static_cast<std::size_t>(type)];
    }
  }
  for (int type : {4, 5, 6, 62, 63, 64}) ++seen[static_cast<std::size_t>(type)];
  for (const SlotRouteCase& c : factory_slot_cases()) {
    for (const TypeSpan& span : c.types) {
      for (int type = span.first; type <= span.last; ++type) {
        ++seen[static_cast<std::size_t>(type)];
        const std::optional<EnemyTypeRoute> route = enemy_type_route(type);
        ASSERT_TRUE(route.has_value()) << type;
        EXPECT_EQ(route->slot, c.slot) << type;
        EXPECT_EQ(route->entry, c.entry) << type;
      }
    }
  }
  for (int type = 1; type <= 207; ++type) EXPECT_EQ(seen[static_cast<std::size_t>(type)], 1) << type;
}

}  // namespace
}  // namespace kv::game::battle
