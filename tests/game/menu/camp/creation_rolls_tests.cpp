// The success draws and products of the creation variants that make items from tiered lists, skills, rare lists
// and recipes (specialties 1, 7, 17 and Customize). Each case replays the generator from the same state in the
// order the draws are made, so the expected product follows from the fixture tables by hand.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/creation_variants.h"
#include "runtime/host/rng.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace {

namespace menu = kv::game::menu;
namespace rt = kv::runtime;
using kv::test::PartyRecordBuilder;

// What one roll left on the page.
struct RollResult {
  int success, success_item, failure_item, first_item;
};

class CreationRollsTest : public kv::test::MenuPageTest {
 protected:
  // Puts the file image as archive entry `file` and makes the page of `specialty` for `character` at `level`.
  void Open(std::uint32_t file, const kv::test::MenuFileImage& image, int specialty) {
    // The field program's party field table, so that equipment is read from the stats record.
    kv::test::MenuHarnessOptions options = kv::test::PartyTablesDisc({{file, image.entry()}});
    StartMenu(*options.disc, options);
    kv::test::ClearInventory(kv::game::field::inventory());
    page_ = menu::make_creation_variant(specialty);  // the menu's window list owns it
    ASSERT_NE(page_, nullptr);
  }
  RollResult Roll(int character, int level, int bonus, int first_item, int second_item = 0, int second_row = 0) {
    page_->character = static_cast<std::int16_t>(character);
    page_->level = static_cast<std::int16_t>(level);
    page_->bonus = static_cast<std::int16_t>(bonus);
    page_->first_item = static_cast<std::int16_t>(first_item);
    page_->second_item = static_cast<std::int16_t>(second_item);
    page_->second_row_id = static_cast<std::uint16_t>(second_row);
    page_->success = 0;
    page_->success_item = 0;
    page_->failure_item = 0;
    page_->no_rescue = 0;
    page_->roll();
    return {page_->success, page_->success_item, page_->failure_item, page_->first_item};
  }
  menu::CreationPage* page_ = nullptr;
};

int Draw(int n) { return static_cast<int>(rt::rng_below(static_cast<std::uint32_t>(n))); }

// ---- Creation1 ----

// File 3008 for specialty 1. Levels 1 and 2 read tier row 1; for item 1 that row splits draw 100 into tiers at 10, 30,
// 60, 80 and 100. Item 1's product lists: tier 0 {100, 101}, 1 {110}, 2 empty, 3 {6, 7, 8}, 4 {9}. Products 6
// to 17 become the item whose byte names the character of a random able member: character 3 is named by 6 and 9
// (the last, 9, wins), character 5 by 7 and 12. Item 43 has every draw in tier 4, whose list is {200}.
kv::test::MenuFileImage Creation1File() {
  auto image = kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes);
  kv::test::SetCreationBytes(image, 0x80083bb0u, {0, 1, 1});
  kv::test::SetCreationBytes(image, 0x80083bbcu + 5, {10, 20, 30, 20, 20});
  kv::test::SetCreationWords(image, 0x80083bd8u, {100, 101, 0, 110, 0, 0, 6, 7, 8, 0, 9, 0});
  kv::test::SetCreationBytes(image, 0x80083c14u + 5, {0, 0, 0, 0, 100});
  kv::test::SetCreationWords(image, 0x80083c30u, {0, 0, 0, 0, 200, 0});
  kv::test::SetCreationBytes(image, 0x80083c52u + 6, {3, 5, 0, 3, 0, 0, 5});
  return image;
}

// The product item 1 gives after a success, from the draws that follow the success draw.
int Creation1Product(int tier) {
  static const std::vector<std::vector<int>> kLists = {{100, 101}, {110}, {}, {6, 7, 8}, {9}};
  const std::vector<int>& list = kLists[static_cast<std::size_t>(tier)];
  const int p = list.empty() ? 0 : list[static_cast<std::size_t>(Draw(static_cast<int>(list.size())))];
  if (p < 6 || p > 17) return p;
  // A random able member: slots 0 (character 3) and 5 (character 5) hold one.
  int slot = Draw(8);
  while (slot != 0 && slot != 5) slot = Draw(8);
  const int c = slot == 0 ? 3 : 5;
  return c == 3 ? 9 : 12;
}

TEST_F(CreationRollsTest, Creation1DrawsATierThenItsProductOrFails) {
  Open(3008, Creation1File(), 1);
  kv::test::PutMember(PartyRecordBuilder().id(3), 0);
  kv::test::PutMember(PartyRecordBuilder().id(5), 5);
  kv::test::PutMember(PartyRecordBuilder().id(7).conditions(1), 2);  // out of action: never drawn
  std::set<int> products;
  int failures = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    rt::rng_seed(seed);
    const rt::RngSnapshot state = rt::rng_save();
    const std::uint32_t start = rt::rng_draw_count();
    // Threshold: bonus 2 + 8 x 2 + 10 = 28.
    const int d = Draw(100);
    const int tier = d < 10 ? 0 : d < 30 ? 1 : d < 60 ? 2 : d < 80 ? 3 : 4;
    const bool success = Draw(100) < 28;
    const int product = success ? Creation1Product(tier) : 0;
    const std::uint32_t draws = rt::rng_draw_count() - start;
    rt::rng_restore(state);
    const std::uint32_t before = rt::rng_draw_count();
    const RollResult r = Roll(4, 2, 2, 1);
    EXPECT_EQ(r.success, success ? 1 : 0);
    EXPECT_EQ(r.success_item, product);
    EXPECT_EQ(r.failure_item, 18);
    EXPECT_EQ(rt::rng_draw_count() - before, draws) << "the same draws, no more";
    if (success) products.insert(product); else ++failures;
  }
  // The seeds reach failures and every kind of product: plain, the empty list, both characters' mappings.
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(products.count(0) && products.count(9) && products.count(12)) << products.size();
  EXPECT_TRUE(products.count(100) || products.count(101) || products.count(110));
}

TEST_F(CreationRollsTest, Creation1ItemFortyThreeUsesItsOwnTablesAndTheToolBonus) {
  Open(3008, Creation1File(), 1);
  kv::test::PutMember(PartyRecordBuilder().id(3), 0);
  // Tool 443 owned: bonus 0 + 20 + 8 + 10 = 38 at level 1.
  kv::test::PutInventoryEntry(kv::game::field::inventory(), 0, 443, 1);
  int successes = 0;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    rt::rng_seed(seed);
    const rt::RngSnapshot state = rt::rng_save();
    Draw(100);
    const bool success = Draw(100) < 38;
    rt::rng_restore(state);
    const RollResult r = Roll(4, 1, 0, 43);
    EXPECT_EQ(r.success, success ? 1 : 0) << seed;
    EXPECT_EQ(r.success_item, success ? 200 : 0) << seed;
    EXPECT_EQ(r.failure_item, 30);
    successes += success ? 1 : 0;
  }
  EXPECT_GT(successes, 0);
  // Level 0: only the tier draw, no success draw, so nothing is made.
  const std::uint32_t before = rt::rng_draw_count();
  const RollResult r = Roll(4, 0, 100, 43);
  EXPECT_EQ(r.success, 0);
  EXPECT_EQ(r.success_item, 0);
  EXPECT_EQ(rt::rng_draw_count() - before, 1u);
}

// ---- Creation7 ----

// Skills 30, 31, 32 at positions 0-2 (an unknown skill is position 3); chance divisors 2, 0, 4, 1; products 500
// to 503; character 8's rare list {600, 601, 602}.
kv::test::MenuFileImage Creation7File() {
  auto image = kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes);
  kv::test::SetCreationList(image, 0x80083e28u, {30, 31, 32});
  kv::test::SetCreationBytes(image, 0x80083e8cu, {2, 0, 4, 1});
  kv::test::SetCreationWords(image, 0x80083e54u, {500, 501, 502, 503});
  kv::test::SetCreationList(image, 0x80083e80u, {600, 601, 602});
  return image;
}

TEST_F(CreationRollsTest, Creation7TakesTheSkillsProductAndNeverConsumesTheSkill) {
  Open(3008, Creation7File(), 7);
  kv::test::PutMember(PartyRecordBuilder().id(2).equipment(3, 165), 0);
  kv::game::field::select_member(0);
  struct Case {
    int skill, level, chance_plus_bonus, product;
    bool owns_462;
  };
  const Case cases[] = {
      {31, 4, 10, 501, false},  // divisor 0: chance 0, bonus 10 from the worn item 165
      {30, 4, 36, 500, true},   // 8 x 4 / 2 = 16, + 10 worn + 10 for owning 462
      {32, 5, 20, 502, false},  // 8 x 5 / 4 = 10, + 10 worn
      {99, 3, 34, 503, false},  // not listed: position 3, divisor 1: 24, + 10 worn
  };
  for (const Case& c : cases) {
    kv::test::ClearInventory(kv::game::field::inventory());
    if (c.owns_462) kv::test::PutInventoryEntry(kv::game::field::inventory(), 0, 462, 1);
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << "skill " << c.skill << " seed " << seed);
      rt::rng_seed(seed * 7);
      const rt::RngSnapshot state = rt::rng_save();
      const bool success = Draw(100) < c.chance_plus_bonus;
      rt::rng_restore(state);
      const RollResult r = Roll(2, c.level, 0, c.skill);
      EXPECT_EQ(r.success, success ? 1 : 0);
      EXPECT_EQ(r.success_item, c.product);
      EXPECT_EQ(r.failure_item, 163);
      EXPECT_EQ(r.first_item, 0);
    }
  }
}

// Character 8: a draw at most 9 swaps the product for the rare list. The last owned entry is 601 (position 1),
// so the pick is draw (min (2 + 1, 3)).
TEST_F(CreationRollsTest, Creation7CharacterEightSometimesTakesTheRareList) {
  Open(3008, Creation7File(), 7);
  kv::test::PutMember(PartyRecordBuilder().id(8), 0);
  kv::game::field::select_member(0);
  kv::test::PutInventoryEntry(kv::game::field::inventory(), 0, 601, 1);
  int rare = 0;
  for (std::uint32_t seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE(seed);
    rt::rng_seed(seed);
    const rt::RngSnapshot state = rt::rng_save();
    // Level 0: no success draw.
    int product = 500;
    if (Draw(100) <= 9) product = 600 + Draw(3);
    rt::rng_restore(state);
    const RollResult r = Roll(8, 0, 0, 30);
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.success_item, product);
    rare += product != 500 ? 1 : 0;
  }
  EXPECT_GT(rare, 0);
}

// ---- Creation17 ----

// Products 700-703 with divisors 1, 2, 0, 4; character 9's rare list {710, 711} (divisors 2, 2) and character
// 6's {720, 721, 722} (divisors 1).
kv::test::MenuFileImage Creation17File() {
  auto image = kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes);
  kv::test::SetCreationList(image, 0x80084124u, {700, 701, 702, 703});
  kv::test::SetCreationBytes(image, 0x8008414cu, {1, 2, 0, 4});
  kv::test::SetCreationList(image, 0x80084160u, {710, 711});
  kv::test::SetCreationBytes(image, 0x80084170u, {2, 2});
  kv::test::SetCreationList(image, 0x80084178u, {720, 721, 722});
  kv::test::SetCreationBytes(image, 0x80084188u, {1, 1, 1});
  return image;
}

TEST_F(CreationRollsTest, Creation17PicksFromItsListOrACharactersRareList) {
  Open(3008, Creation17File(), 17);
  // Owning 721 (position 1 of character 6's list) lets its pick reach position 2: draw (min (2 + 1, 3)).
  kv::test::PutInventoryEntry(kv::game::field::inventory(), 0, 721, 1);
  const std::vector<int> plain = {700, 701, 702, 703}, plain_div = {1, 2, 0, 4};
  const std::vector<int> nine = {710, 711}, nine_div = {2, 2};
  const std::vector<int> six = {720, 721, 722}, six_div = {1, 1, 1};
  std::set<int> seen;
  for (const int character : {2, 9, 6}) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(testing::Message() << "character " << character << " seed " << seed);
      rt::rng_seed(seed * 3 + static_cast<std::uint32_t>(character));
      const rt::RngSnapshot state = rt::rng_save();
      const std::vector<int>* list = &plain;
      const std::vector<int>* divisors = &plain_div;
      bool rare = false;
      if (character == 9 && Draw(100) < 10) {
        list = &nine;
        divisors = &nine_div;
        rare = true;
      }
      if (character == 6 && Draw(100) <= 9) {
        list = &six;
        divisors = &six_div;
        rare = true;
      }
      int index;
      if (rare) {
        // Character 9 owns none of its list: j = 0, draw (1); character 6: draw (3).
        index = Draw(list == &six ? 3 : 1);
      } else {
        index = Draw(4);
      }
      // Level 3, bonus 5: 16 x 3 / divisor + 5 (a divisor 0 leaves only the bonus).
      const int c = (*divisors)[static_cast<std::size_t>(index)];
      const bool success = Draw(100) < (c != 0 ? 48 / c : 0) + 5;
      rt::rng_restore(state);
      const RollResult r = Roll(character, 3, 5, 456);
      EXPECT_EQ(r.success, success ? 1 : 0);
      EXPECT_EQ(r.success_item, (*list)[static_cast<std::size_t>(index)]);
      EXPECT_EQ(r.failure_item, 0);
      seen.insert(r.success_item);
    }
  }
  EXPECT_TRUE(seen.count(710) && seen.count(720)) << "both rare lists were reached";
}

// ---- Customize ----

// File 2990. Material 50 is entry 1 of the first material list (value 25); a later list holding it too (value
// 99) is not read. Additive row 1 adds 10. Character 3: failure 333, quality row 300-309 (entry 10 the failure),
// recipes: (40, 400, additive 61) for {50}, then (40, 401, additive 60) for {50}, then the end. Character 4:
// quality row whose entries 4 and 5 (quality 30 to 49) are the material itself, and no recipes.
kv::test::MenuFileImage CustomizeFile() {
  auto image = kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes);
  image.u32s(0x80082b04u, {0x80082000u, 0x80082020u});
  image.u32s(0x80082b34u, {0x80082010u, 0x80082030u});
  kv::test::SetCreationList(image, 0x80082000u, {40, 50});
  kv::test::SetCreationWords(image, 0x80082010u, {7, 25});
  kv::test::SetCreationList(image, 0x80082020u, {50});
  kv::test::SetCreationWords(image, 0x80082030u, {99});
  kv::test::SetCreationWords(image, 0x80081f98u, {0, 10});
  kv::test::SetCreationWords(image, 0x80081e56u + 22 * 3, {300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 333});
  kv::test::SetCreationWords(image, 0x80081e56u + 22 * 4, {310, 311, 312, 313, 50, 50, 316, 317, 318, 319, 334});
  image.u32s(0x80082ad0u + 4 * 3, {0x80082100u});
  kv::test::SetCreationWords(image, 0x80082100u, {40, 400, 61, 50, 0, 40, 401, 60, 50, 0, 0});
  return image;
}

TEST_F(CreationRollsTest, CustomizeQualityDecidesBetweenTheRecipeAndTheQualityRow) {
  Open(2990, CustomizeFile(), 4);
  std::set<int> seen;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    rt::rng_seed(seed);
    const rt::RngSnapshot state = rt::rng_save();
    // Level 2: h = 25 + 10 + draw (11) + bonus 0; success below 0 + 60 + 2.
    const int h = 35 + Draw(11);
    bool success = Draw(100) < 62;
    // The recipe with additive 60 decides: quality 40 or less fails it and the quality row gives the item
    // (row entry 4 for quality 30 to 39, entry 5 at 40); above 40 it makes 401.
    int product = 401;
    if (h <= 40) {
      success = false;
      product = h < 40 ? 304 : 305;
    }
    rt::rng_restore(state);
    const RollResult r = Roll(3, 2, 0, 50, 60, 1);
    EXPECT_EQ(r.success, success ? 1 : 0);
    EXPECT_EQ(r.success_item, product);
    EXPECT_EQ(r.failure_item, 333);
    EXPECT_EQ(page_->no_rescue, 0);
    seen.insert(product);
  }
  EXPECT_EQ(seen, (std::set<int>{304, 305, 401}));
}

TEST_F(CreationRollsTest, CustomizeWithoutARecipeTakesTheQualityRowAndNeverGivesTheMaterialBack) {
  Open(2990, CustomizeFile(), 4);
  // Additive 70 matches no recipe of character 3: the quality row decides and the success draw stands.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    rt::rng_seed(seed);
    const rt::RngSnapshot state = rt::rng_save();
    const int h = 35 + Draw(11);
    const bool success = Draw(100) < 62;
    rt::rng_restore(state);
    const RollResult r = Roll(3, 2, 0, 50, 70, 1);
    EXPECT_EQ(r.success, success ? 1 : 0) << seed;
    EXPECT_EQ(r.success_item, h < 40 ? 304 : 305) << seed;  // 35-39 entry 4, 40-45 entry 5
  }
  // A negative quality takes entry 10 of the row (bonus -100: h = 35 + draw - 100 < 0).
  rt::rng_seed(5);
  RollResult r = Roll(3, 2, -100, 50, 70, 1);
  EXPECT_EQ(r.success_item, 333);
  EXPECT_EQ(r.success, 0) << "bonus -100: the threshold -38 never passes";
  // Character 4's row gives the material itself at quality 30 to 49: never a success, and no rescue.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    rt::rng_seed(seed);
    r = Roll(4, 2, 60, 50, 0, 0);  // h = 25 + 0 + draw (11) + 60 = 85 to 95: entry 9
    EXPECT_EQ(r.success_item, 319);
    rt::rng_seed(seed);
    r = Roll(4, 2, 5, 50, 0, 0);  // h = 30 to 40: entry 4 or 5, both the material
    EXPECT_EQ(r.success_item, 50);
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(page_->no_rescue, 1);
    EXPECT_EQ(r.failure_item, 334);
  }
}

}  // namespace
