#include "game/battle/enemies/enemy_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_setup.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kv::game::battle {
namespace {

using test::BuildEnemyCodeBlock;
using test::EnemyCodeBlock;
using test::EnemyCodeBlockRecipe;

constexpr std::uint64_t kKittyId = 0x27114bae8a0c4b1bull;    // row 9, slot group 0
constexpr std::uint64_t kBunnyId = 0x4e85d23e625f6c89ull;    // row 30, slot group 1
constexpr std::uint64_t kSlimeId = 0x1e81cff0e1778bc3ull;    // row 39, slot group 2
constexpr std::uint64_t kSorvaldId = 0x9ca74aa5e7c894f8ull;  // row 42, slot group 3
constexpr std::uint32_t kSlot0 = 0x80088110u;
constexpr std::uint32_t kSlot1 = 0x80089f18u;

constexpr const char* kUnknownSlot0 =
    "[port] battle: unknown enemy code block for slot 0 (monsters there use the base class)";

// FNV-1a 64 written out here as the reference for the report keys.
std::uint64_t ReferenceFnv(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

using kv::test::Occurrences;

class EnemyRegistry : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    runtime::warn_once_reset();
    disc::code_module_reset();
    disc::region_reset();
    disc::set_current_release(disc::kReleaseNorthAmerica);
    enemy_registry_reset();
  }

  // Builds a block for `slot` whose known-module row names `identity`, and injects that row.
  EnemyCodeBlock Known(std::int32_t slot, std::uint64_t identity, std::vector<std::uint32_t> words) {
    EnemyCodeBlock b = BuildEnemyCodeBlock(EnemyCodeBlockRecipe{slot, identity, std::move(words), {}, 0});
    modules_.push_back(b.module);
    disc::set_known_code_modules(modules_);
    return b;
  }

  std::vector<disc::KnownCodeModule> modules_;
};

// ---- The rows ----

// The 43 rows in their fixed order: name, identity, block size, slot group, entry and the class each factory
// makes (its name as the class's type information spells it). Rows 0 to 2 stand for the battle program's own
// code (identity 0, size 0); the loaded modules' identities are all different.
TEST_F(EnemyRegistry, RowsAreTheFortyThreeKindsInOrder) {
  struct Row {
    const char* name;
    std::uint64_t identity;
    std::uint32_t size;
    std::uint32_t group;
    std::uint32_t entry;
    const char* class_name;
  };
  const std::array<Row, 43> rows = {{
      {"guardian (#2129 slot A)", 0, 0, 0, 0x80088110, "EnemyGuardian"},
      {"hollan (#2129 slot B)", 0, 0, 1, 0x80089f18, "EnemyHollan"},
      {"azrenth (#2129 slot C)", 0, 0, 2, 0x8008b1f0, "EnemyAzrenth"},
      {"tobrin", 0x5e9f0228d768a083, 5348, 0, 0x80088110, "EnemyTobrin"},
      {"harrowhawk", 0x3085673ee9f0df6e, 2394, 0, 0x80088110, "EnemyHarrowhawk"},
      {"gelatin", 0x987b55f3986dcda2, 2284, 0, 0x80088110, "EnemyGelatin"},
      {"ondrake", 0xd1da51dfd3165ca1, 1708, 0, 0x80088694, "EnemyOndrake"},
      {"hounddog", 0x56bf579329a44fda, 1980, 0, 0x800887a4, "EnemyHounddog"},
      {"salamander", 0xd3c7c17c8ca0531e, 1328, 0, 0x80088518, "EnemySalamander"},
      {"kitty", 0x27114bae8a0c4b1b, 1172, 0, 0x80088110, "EnemyKitty"},
      {"dobbs", 0xfa21a69db8cb84bf, 1260, 0, 0x80088110, "EnemyDobbs"},
      {"ogre", 0x769815051fb892a4, 500, 0, 0x800881dc, "EnemyOgre"},
      {"garmoth", 0x848ca7dc10a8ac27, 3172, 0, 0x80088110, "EnemyGarmoth"},
      {"zelphine", 0x76948307e927c084, 2940, 0, 0x80088110, "EnemyZelphine"},
      {"succubus", 0xf5bd4c5d85c71b51, 1960, 0, 0x80088110, "EnemySuccubus"},
      {"kaelor", 0xf457f7ac3a74ec40, 3220, 0, 0x80088110, "EnemyKaelor"},
      {"ghost", 0x50bf5ad63036e944, 1708, 0, 0x80088110, "EnemyGhost"},
      {"drouth", 0x7d247f198e139582, 2264, 0, 0x80088110, "EnemyDrouth"},
      {"gargoyle", 0x7a3f3496c0727922, 2016, 0, 0x800887c8, "EnemyGargoyle"},
      {"bark", 0x4d001fd788cd7a13, 5512, 0, 0x80088110, "EnemyBark"},
      {"wyvarn", 0xf1de66d9da2c48d1, 2640, 0, 0x80088110, "EnemyWyvarn"},
      {"ysmere", 0x5c0b167bedea25cb, 3632, 0, 0x80088110, "EnemyYsmere"},
      {"pellick", 0x09007c82e2184f1d, 1788, 0, 0x80088110, "EnemyPellick"},
      {"magichand", 0xda6c5e17a13689c5, 3736, 0, 0x80088e78, "EnemyMagichand"},
      {"lover", 0x71e6ae24d6bc3e4f, 1652, 0, 0x8008865c, "EnemyLover"},
      {"quillam", 0xec3ce74cefe14b16, 3208, 0, 0x80088110, "EnemyQuillam"},
      {"morikan", 0xee8bf82079eb0a2c, 4532, 0, 0x80088110, "EnemyMorikan"},
      {"kranvel", 0xde78c17af123a10d, 4304, 0, 0x80088110, "EnemyKranvel"},
      {"nocthar", 0x5582e1faa52b18ed, 4812, 0, 0x80088110, "EnemyNocthar"},
      {"snowman", 0x783a6c2ae02aea3c, 1072, 0, 0x80088418, "EnemySnowman"},
      {"bunny", 0x4e85d23e625f6c89, 1816, 1, 0x8008a508, "EnemyBunny"},
      {"stingray", 0xed5d889c5d4aca7f, 2392, 1, 0x80089f18, "EnemyStingray"},
      {"fennik", 0xc1d01490e0172da9, 1864, 1, 0x8008a538, "EnemyFennik"},
      {"controller", 0x48f6bbef608e8cb3, 996, 1, 0x8008a1d4, "EnemyController"},
      {"zerith", 0xad60263d2f49cbb6, 1648, 1, 0x80089f18, "EnemyZerith"},
      {"vethrix", 0xe1ec81d431b62619, 728, 1, 0x8008a0c8, "EnemyVethrix"},
      {"eyegaunt", 0x4bd8121ca8a09a13, 2180, 1, 0x80089f18, "EnemyEyegaunt"},
      {"guardbox", 0x2b82ba5af3224e01, 1048, 1, 0x8008a208, "EnemyGuardbox"},
      {"malvek", 0x5392aebc6640b16b, 2496, 1, 0x80089f18, "EnemyMalvek"},
      {"slime", 0x1e81cff0e1778bc3, 2048, 2, 0x8008b1f0, "EnemySlime"},
      {"brisa", 0x317eddc8175a087a, 1876, 2, 0x8008b1f0, "EnemyBrisa"},
      {"vashk", 0xe9bed7a34084fb5a, 3644, 2, 0x8008b1f0, "EnemyVashk"},
      {"sorvald", 0x9ca74aa5e7c894f8, 13060, 3, 0x80088900, "EnemySorvald"},
  }};
  const EnemyKindTable& t = enemy_kind_table();
  ASSERT_EQ(t.size(), rows.size());
  std::set<std::string> classes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& want = rows[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(t[i].name, want.name);
    EXPECT_EQ(t[i].identity, want.identity);
    EXPECT_EQ(t[i].size, want.size);
    EXPECT_EQ(t[i].slot_group, want.group);
    EXPECT_EQ(t[i].entry, want.entry);
    ASSERT_NE(t[i].factory, nullptr);
    const std::unique_ptr<EnemyUnit> made = t[i].factory();
    ASSERT_NE(made, nullptr);
    const EnemyUnit& unit = *made;
    // The class's own name, delimited as a mangled or a plain type name spells it.
    const std::string type = typeid(unit).name();
    const std::string name = want.class_name;
    const std::size_t at = type.find(name);
    ASSERT_NE(at, std::string::npos) << type;
    const std::size_t after = at + name.size();
    EXPECT_TRUE(after == type.size() || type[after] == 'E' || type[after] == ' ') << type;
    EXPECT_TRUE(classes.insert(name).second);
  }
}

TEST_F(EnemyRegistry, FindsRowsByIdentityWithinTheirSlotGroup) {
  struct Case {
    std::uint64_t identity;
    std::uint32_t group;
    std::int32_t row;
  };
  const Case cases[] = {
      {0x5e9f0228d768a083ull, 0, 3},  // first loaded row
      {kKittyId, 0, 9},
      {kKittyId, 1, -1},  // a row of another slot group is not found
      {kBunnyId, 1, 30},
      {kSlimeId, 2, 39},
      {kSorvaldId, 3, 42},  // last row
      {kSorvaldId, 0, -1},
      {0, 0, -1},  // the built-in rows are never found by identity
      {0, 2, -1},
      {0x1234567890abcdefull, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_enemy_kind(c.identity, c.group), c.row) << std::hex << c.identity << " group " << c.group;
  }
}

// An unknown block in slot 0: every monster type routed to the slot is a plain EnemyUnit, the block reported
// once and each type once (a second enemy of the type adds no line).
TEST_F(EnemyRegistry, UnknownBlockMakesItsSlotsTypesPlainEnemiesReportedOnce) {
  test::LogCapture log;
  const EnemyCodeBlock b = BuildEnemyCodeBlock(EnemyCodeBlockRecipe{0, 0, {0x00005555u}, {}, 0});
  identify_enemy_code(0, b.packed);
  EXPECT_EQ(enemy_slot_kind(0), -1);
  for (const int type : {34, 148, 34, 148}) {
    SCOPED_TRACE(type);
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
    ASSERT_NE(made, nullptr);
    const EnemyUnit& unit = *made;
    EXPECT_EQ(typeid(unit), typeid(EnemyUnit));
    EXPECT_EQ(made->is_enemy, 1);
  }
  EXPECT_EQ(Occurrences(log.text(), kUnknownSlot0), 1u) << log.text();
  for (const int type : {34, 148}) {
    EXPECT_EQ(Occurrences(log.text(), "[port] battle: monster type " + std::to_string(type) +
                                          " uses an unknown module; base behaviour\n"),
              1u)
        << log.text();
  }
}

// ---- Slots and identification ----

TEST_F(EnemyRegistry, ResetRestoresBuiltInKindsAndKeepsKeys) {
  const EnemyCodeBlock b = Known(1, kBunnyId, {0x11111111u, 0x22222222u});
  identify_enemy_code(1, b.packed);
  ASSERT_EQ(enemy_slot_kind(1), 30);
  reset_enemy_slots();
  const std::int32_t kinds[] = {0, 1, 2, -1};
  for (unsigned s = 0; s < 4; ++s) {
    EXPECT_EQ(enemy_slot_kind(s), kinds[s]) << s;
    EXPECT_TRUE(enemy_code_slot(s).block.empty()) << s;
    EXPECT_EQ(enemy_code_slot(s).mapping_row, nullptr) << s;
  }
  EXPECT_EQ(enemy_code_slot(1).key, "enemy.4e85d23e625f6c89");
  EXPECT_EQ(enemy_slot_kind(4), -1);
}

TEST_F(EnemyRegistry, IdentifiesKnownBlocksOnlyInTheirSlotGroup) {
  struct Case {
    int slot;
    std::uint64_t identity;
    std::int32_t kind;
    const char* key;
    const char* report;  // null: no report
  };
  const Case cases[] = {
      {0, kKittyId, 9, "enemy.27114bae8a0c4b1b", nullptr},
      {1, kKittyId, -1, "enemy.27114bae8a0c4b1b",
       "[port] battle: unknown enemy code block for slot 1 (monsters there use the base class)"},
      {2, kSlimeId, 39, "enemy.1e81cff0e1778bc3", nullptr},
      {3, kSorvaldId, 42, "enemy.9ca74aa5e7c894f8", nullptr},
      {3, 0x0000000000000abcull, -1, "enemy.0000000000000abc",
       "[port] battle: unknown enemy code block for slot 3 (monsters there use the base class)"},
  };
  std::uint32_t salt = 1;
  for (const Case& c : cases) {
    Reset();
    modules_.clear();
    // Each case's block differs, so each unknown one has its own report key.
    const EnemyCodeBlock b = Known(c.slot, c.identity, {0x00001000u + salt++, 0x24020005u});
    reset_enemy_slots();
    test::LogCapture log;
    identify_enemy_code(c.slot, b.packed);
    const auto slot = static_cast<unsigned>(c.slot);
    EXPECT_EQ(enemy_slot_kind(slot), c.kind) << c.slot;
    EXPECT_EQ(enemy_code_slot(slot).key, c.key);
    EXPECT_EQ(enemy_code_slot(slot).block, b.unpacked) << "the block stays readable";
    if (c.report == nullptr) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_EQ(Occurrences(log.text(), c.report), 1u) << log.text();
      const std::string key = "battle-enemy-module-unknown-" + std::to_string(ReferenceFnv(b.unpacked));
      EXPECT_EQ(runtime::warned_keys().count(key), 1u) << key;
    }
  }
}

TEST_F(EnemyRegistry, SlotAboveThreeChangesNothing) {
  const EnemyCodeBlock b = Known(3, kSorvaldId, {0x0000abcdu});
  reset_enemy_slots();
  test::LogCapture log;
  identify_enemy_code(4, b.packed);
  identify_enemy_code(-1, b.packed);
  const std::int32_t kinds[] = {0, 1, 2, -1};
  for (unsigned s = 0; s < 4; ++s) {
    EXPECT_EQ(enemy_slot_kind(s), kinds[s]) << s;
    EXPECT_TRUE(enemy_code_slot(s).block.empty()) << s;
  }
  EXPECT_EQ(log.text(), "");
}

TEST_F(EnemyRegistry, SameUnknownBlockReportsOnceAndAnotherReportsAgain) {
  const EnemyCodeBlock first = BuildEnemyCodeBlock(EnemyCodeBlockRecipe{0, 0, {0x00000001u, 0x00000002u}, {}, 0});
  const EnemyCodeBlock second = BuildEnemyCodeBlock(EnemyCodeBlockRecipe{0, 0, {0x00000003u}, {}, 0});
  test::LogCapture log;
  for (int battle = 0; battle < 2; ++battle) {
    reset_enemy_slots();
    identify_enemy_code(0, first.packed);
    EXPECT_EQ(enemy_slot_kind(0), -1);
  }
  EXPECT_EQ(Occurrences(log.text(), kUnknownSlot0), 1u) << log.text();
  identify_enemy_code(0, second.packed);
  EXPECT_EQ(Occurrences(log.text(), kUnknownSlot0), 2u) << log.text();
}

TEST_F(EnemyRegistry, BlockThatDoesNotUnpackIsEmptyAndUnknown) {
  // A known row for the block's bytes must not make a damaged packing count: the block is never partly used.
  const EnemyCodeBlock b = Known(0, kKittyId, {0x11223344u, 0x55667788u, 0x99aabbccu, 0x0000ddeeu});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
  };
  std::vector<std::uint8_t> cut(b.packed.begin(), b.packed.end() - 3);
  std::vector<std::uint8_t> no_magic = b.packed;
  no_magic[0] ^= 0xFF;
  const Case cases[] = {{"cut", cut}, {"damaged header", no_magic}, {"no bytes", {}}};
  for (const Case& c : cases) {
    reset_enemy_slots();
    test::LogCapture log;
    identify_enemy_code(0, c.data);
    EXPECT_TRUE(enemy_code_slot(0).block.empty()) << c.what;
    EXPECT_EQ(enemy_slot_kind(0), -1) << c.what;
    EXPECT_EQ(enemy_code_u32(0, kSlot0), 0u) << c.what;
  }
  const std::string key = "battle-enemy-module-unknown-" + std::to_string(0xcbf29ce484222325ull);
  EXPECT_EQ(runtime::warned_keys().count(key), 1u);
}

TEST_F(EnemyRegistry, OtherReleaseWithoutMappingRowEmptiesBlockButKeepsKind) {
  const EnemyCodeBlock b = Known(1, kBunnyId, {0x01020304u});
  disc::set_current_release(disc::kReleaseEurope);
  reset_enemy_slots();
  test::LogCapture log;
  identify_enemy_code(1, b.packed);
  EXPECT_EQ(enemy_slot_kind(1), 30);
  EXPECT_TRUE(enemy_code_slot(1).block.empty());
  EXPECT_EQ(enemy_code_u32(1, kSlot1), 0u);
  EXPECT_EQ(Occurrences(log.text(), "unknown enemy code block"), 0u) << log.text();
}

// On another release the mapping row found for the block names its identity and translates its addresses: the
// row's NA layout lacks the block's middle word (NA offset 4 lies at release offset 8). A block that only
// resembles the row (same normalised hash, other bytes) fails the row's check: emptied, its kind kept.
TEST_F(EnemyRegistry, OtherReleaseBlockReadsThroughItsMappingRow) {
  const EnemyCodeBlock b =
      BuildEnemyCodeBlock(EnemyCodeBlockRecipe{1, 0, {0x00001234u, 0x11111111u, 0x22222222u}, {}, 0});
  const EnemyCodeBlock other =
      BuildEnemyCodeBlock(EnemyCodeBlockRecipe{1, 0, {0x00001234u, 0x11111111u, 0x33333333u}, {}, 0});
  const std::array<disc::ImageRange, 2> ranges = {{{0, 4, 0}, {4, 4, 4}}};
  struct Case {
    const char* what;
    const EnemyCodeBlock& block;
    bool usable;
  };
  const Case cases[] = {{"the row's own block", b, true}, {"another revision", other, false}};
  for (const Case& c : cases) {
    Reset();
    const std::array<disc::ImageMapping, 1> rows = {{{disc::kMappingEnemyModule,
                                                      -1,
                                                      0,
                                                      kSlot1,
                                                      kSlot1,
                                                      8,
                                                      12,
                                                      kBunnyId,
                                                      ReferenceFnv(b.unpacked),
                                                      disc::normalised_code_hash(c.block.unpacked),
                                                      ranges,
                                                      {}}}};
    disc::set_current_release(disc::kReleaseEurope);
    disc::region_set_mapping_table(disc::kReleaseEurope, rows);
    reset_enemy_slots();
    identify_enemy_code(1, c.block.packed);
    EXPECT_EQ(enemy_slot_kind(1), 30) << c.what;
    EXPECT_EQ(enemy_code_slot(1).mapping_row, &rows[0]) << c.what;
    EXPECT_EQ(enemy_code_slot(1).block.empty(), !c.usable) << c.what;
    EXPECT_EQ(enemy_code_u32(1, kSlot1), c.usable ? 0x00001234u : 0u) << c.what;
    EXPECT_EQ(enemy_code_u32(1, kSlot1 + 4), c.usable ? 0x22222222u : 0u) << c.what;
    disc::region_set_mapping_table(disc::kReleaseEurope, {});
  }
}

TEST_F(EnemyRegistry, RosterBlockIsIdentifiedInItsSlot) {
  test::BattleHarness harness;
  test::EnemyRosterBuilder roster;
  const EnemyCodeBlock slot2 =
      BuildEnemyCodeBlock(roster, EnemyCodeBlockRecipe{2, kSlimeId, {0x00c0ffeeu}, {{0x8008b1f8u, {0x5a, 0xa5}}}, 0});
  modules_.push_back(slot2.module);
  disc::set_known_code_modules(modules_);
  enemy_data_install(roster.build());
  EXPECT_EQ(enemy_slot_kind(0), 0);
  EXPECT_EQ(enemy_slot_kind(1), 1);
  EXPECT_EQ(enemy_slot_kind(2), 39);
  EXPECT_EQ(enemy_slot_kind(3), -1);
  // The constant placed at its console address reads back there.
  EXPECT_EQ(enemy_code_u16(2, 0x8008b1f8u), 0xa55a);
  EXPECT_EQ(enemy_code_u32(2, 0x8008b1f0u), 0x00c0ffeeu);
}

// ---- Code readers ----

TEST_F(EnemyRegistry, ReadersOfALoadedBlockKeepReadableBytesAtItsEdges) {
  const EnemyCodeBlock b = Known(0, kKittyId, {0x44332211u, 0x88776655u});
  reset_enemy_slots();
  identify_enemy_code(0, b.packed);
  ASSERT_EQ(enemy_slot_kind(0), 9);
  struct Case {
    int width;
    unsigned slot;
    std::uint32_t address;
    std::uint32_t value;
  };
  const Case cases[] = {
      {1, 0, kSlot0, 0x11},
      {2, 0, kSlot0, 0x2211},
      {4, 0, kSlot0 + 4, 0x88776655u},
      {4, 0, kSlot0 + 5, 0x00887766u},  // the last three bytes: readable low bytes, zero high byte
      {4, 0, kSlot0 + 7, 0x00000088u},
      {2, 0, kSlot0 + 7, 0x0088},
      {1, 0, kSlot0 + 8, 0},       // just past the block
      {2, 0, kSlot0 - 1, 0x1100},  // the byte below the block reads 0, the first byte stays
      {4, 0, kSlot0 - 2, 0x22110000u},
      {4, 0, 0xFFFFFFFEu, 0},  // addresses wrapping round the top of memory
      {4, 1, kSlot1, 0},       // slot 1 holds its built-in row; no program image is loaded
      {4, 3, 0x80088900u, 0},  // slot 3 holds nothing
      {4, 4, kSlot0, 0},       // no such slot
      {2, 7, kSlot0, 0},
  };
  for (const Case& c : cases) {
    const std::uint32_t got = c.width == 1   ? static_cast<std::uint32_t>(enemy_code_u8(c.slot, c.address))
                              : c.width == 2 ? static_cast<std::uint32_t>(enemy_code_u16(c.slot, c.address))
                                             : enemy_code_u32(c.slot, c.address);
    EXPECT_EQ(got, c.value) << "width " << c.width << " slot " << c.slot << " at " << std::hex << c.address;
  }
}

TEST_F(EnemyRegistry, BuiltInRowsReadTheBattleProgramImage) {
  test::BattleHarness harness;
  constexpr std::uint32_t kLast = test::BattleProgramImage::kEnd - 1;
  test::BattleProgramImage image;
  image.put_u16(kLast - 3, 0xBEEF).put_u16(kLast - 1, 0xCAFE);
  harness.install_program_image(image);
  reset_enemy_slots();
  EXPECT_EQ(enemy_code_u16(0, kLast - 3), 0xBEEF);
  EXPECT_EQ(enemy_code_u32(2, kLast - 3), 0xCAFEBEEFu);
  EXPECT_EQ(enemy_code_u32(1, kLast - 1), 0x0000CAFEu) << "only the image's last two bytes exist";
  EXPECT_EQ(enemy_code_u16(3, kLast - 3), 0) << "slot 3 has no built-in row";

  // Once slot 0 holds a loaded module, its reads come from the module with its first byte at the slot base.
  const EnemyCodeBlock b = Known(0, kKittyId, {0x0000ab12u});
  identify_enemy_code(0, b.packed);
  EXPECT_EQ(enemy_code_u16(0, kSlot0), 0xab12);
  EXPECT_EQ(enemy_code_u16(0, kLast - 3), 0);
  EXPECT_EQ(enemy_code_u16(1, kLast - 3), 0xBEEF);

  // An unknown block stays readable in its slot.
  const EnemyCodeBlock unknown = BuildEnemyCodeBlock(EnemyCodeBlockRecipe{1, 0, {0x00007777u}, {}, 0});
  identify_enemy_code(1, unknown.packed);
  EXPECT_EQ(enemy_slot_kind(1), -1);
  EXPECT_EQ(enemy_code_u16(1, kSlot1), 0x7777);
}

// ---- A whole run ----

// The shipped known-module table is empty, so a real disc's enemy code is unknown. The roster lists the same
// block twice for slot 0; the report's key is the block's hash, so korvane prints it once, and the battle goes on
// with plain enemies.
TEST(EnemyRegistryRun, UnknownRosterBlockIsReportedOnceAndTheBattleRuns) {
  kv::test::TempDir dir;
  kv::test::BattleRunDisc disc;
  test::EnemyRosterBuilder roster;
  for (std::size_t i = 0; i < 2; ++i) {
    roster.place({kv::test::BattleRunDisc::kEnemyType[i], kv::test::BattleRunDisc::kEnemyX[i],
                  kv::test::BattleRunDisc::kEnemyZ[i], 0, 0, 0});
    roster.stats(i, kv::test::BattleRunDisc::kEnemyHp[i], 20, 30);
  }
  BuildEnemyCodeBlock(roster, EnemyCodeBlockRecipe{0, 0, {0x00001111u, 0x24020007u}, {}, 0});
  BuildEnemyCodeBlock(roster, EnemyCodeBlockRecipe{0, 0, {0x00001111u, 0x24020007u}, {}, 0});
  disc.data.enemies(roster);
  const auto cue = disc.write(dir.path() / "disc");
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 60 --battle 1:3", "KV_BATTLE_QUIT_AT_EXIT=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Occurrences(r.output, kUnknownSlot0), 1u) << r.output;
  EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("enemy code identification"), std::string::npos) << "the stand-in is gone";
}

}  // namespace
}  // namespace kv::game::battle
