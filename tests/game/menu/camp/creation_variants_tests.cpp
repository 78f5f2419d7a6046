// Tests of the creation variants (page 15): the specialty table and handler, the candidate lists, the rolls with
// their disc tables (values worked out by hand from the tables, draws taken from the seeded generator), the
// whole-stack conversion of Creation5 that keeps what does not fit, and the bounded redraws of Creation6 and
// Cooking.
#include "game/menu/camp/creation_variants.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace f = kv::game::field;
using kv::test::PartyRecordBuilder;

constexpr int kCrafterCharacter = 3;
// Variant lists: 51 varies into 824 (list A), 50 into 700 (lists C and B).
const std::vector<unsigned short> kVariantListA{51};
const std::vector<unsigned short> kVariantListB{700};
const std::vector<unsigned short> kVariantListC{50};

// Creation6's fixture: material row 0 (item 60) makes product 3 (item 603) only for the fixture's character.
constexpr int kC6Material = 60;
const std::vector<unsigned short> kC6Products{600, 601, 602, 603, 604, 605, 606, 607};

std::vector<std::uint8_t> VariantFile(bool character_fits) {
  auto program = kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes);
  kv::test::SetCreationList(program, 0x80083d3cu, {kC6Material});
  kv::test::SetCreation6CharacterMask(program, kCrafterCharacter, 0x0004);
  kv::test::SetCreation6Row(program, 0, kC6Products,
                            {0x0001, 0x0002, 0x0008, static_cast<unsigned short>(character_fits ? 0x0006 : 0x0010),
                             0x0001, 0x0002, 0x0008, 0x0010});
  kv::test::SetCreation6Chances(program, {1, 1, 1, 2, 1, 1, 1, 1}, {610, 611});
  return program.entry();
}

// Cooking's fixture: material row 0 (item 279) has two dishes; the first is never made (flag 0x20), the second
// has divisor 2. Row 1 (item 280): every dish is flagged never, so no table offers one.
std::vector<std::uint8_t> CookingFile() {
  auto program = kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes);
  kv::test::SetCookingRow(program, 0, 0x80083000u, {300, 301}, {0x20, 0x02}, {310, 311, 312});
  kv::test::SetCookingRow(program, 1, 0x80083100u, {320, 321}, {0x20, 0x22}, {});
  return program.entry();
}

class CreationVariantsTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override { Open(true); }

  void Open(bool character_fits) {
    StartMenu({{kCreationSpecialtyDescriptor.menu_file, VariantFile(character_fits)},
               {kCreationCookingDescriptor.menu_file, CookingFile()}});
    menu_context().menu_data = kv::test::BuildCreationMenuData(kVariantListA, kVariantListB, kVariantListC);
    h_->session().timed_menu = 1;
    Member(40);
    ClearInventory();
  }

  static void Member(int mp) {
    PartyRecordBuilder b;
    b.id(kCrafterCharacter);
    kv::test::PutMember(b, 0);
    f::select_member(0);
    f::current_status().set_u16(36, static_cast<std::uint32_t>(mp));
  }
  static void ClearInventory() { kv::test::ClearInventory(f::inventory()); }
  static void Put(int slot, int id, int count) { kv::test::PutInventoryEntry(f::inventory(), slot, id, count); }
  static std::uint32_t Attempts() { return f::game_header().u32(kHeaderCreationAttempts); }
  static std::vector<int> Items(const CreationPage& page) {
    std::vector<int> items;
    for (const CreationRow& row : page.list->rows) items.push_back(row.item);
    return items;
  }
};

// ---- Table and handler ----

TEST_F(CreationVariantsTest, TableGivesEachSpecialtyItsPageValues) {
  struct Case {
    int specialty;
    std::uint32_t file;
    int tool, sound, layout, variation;
  };
  const Case cases[] = {
      {1, 3008, 0, 59, 0, 1},   {4, 2990, 0, 94, 0, 1},    {5, 3008, 54, 59, 0, 0}, {6, 3008, 0, 94, 0, 1},
      {7, 3008, 164, 59, 2, 1}, {10, 3008, 0, 59, 0, 1},   {11, 2990, 0, 59, 0, 1}, {13, 3008, 419, 59, 0, 1},
      {14, 3008, 0, 59, 1, 1},  {16, 3008, 440, 59, 0, 1}, {17, 3008, 0, 94, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specialty);
    CreationPage* page = make_creation_variant(c.specialty);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->descriptor->menu_file, c.file);
    EXPECT_EQ(page->tool_item, c.tool);
    EXPECT_EQ(page->sound_id, c.sound);
    EXPECT_EQ(page->layout, c.layout);
    EXPECT_EQ(page->variation_on, c.variation);
    page->detach();
  }
  for (const int id : {0, 2, 3, 8, 9, 12, 15, 18}) EXPECT_EQ(make_creation_variant(id), nullptr) << id;
}

TEST_F(CreationVariantsTest, UnknownSpecialtyIsReportedOnceAndGoesBack) {
  runtime::warn_once_reset();
  kv::test::LogCapture log;
  MenuPages& pages = h_->pages();
  for (const int specialty : {2, 2}) {
    pages.page = kCreationPage;
    pages.phase = kPagePhaseEnter;
    pages.top = 0;
    h_->session().specialty = static_cast<std::uint8_t>(specialty);
    creation_page_handler(pages);
    EXPECT_EQ(pages.root, nullptr);
    EXPECT_EQ(pages.page, kMenuPageQuit) << "back from the only page ends the menu";
  }
  EXPECT_EQ(log.text(), "[port] menu: page 0xf variant not ported\n");
}

// ---- Candidate lists ----

TEST_F(CreationVariantsTest, Creation13ListsProductsByLevelOwnedOrNot) {
  struct Case {
    int level;
    bool key;
    std::vector<int> items;
  };
  const Case cases[] = {
      {1, false, {421, 420}},
      {2, false, {421, 420, 430, 431}},
      {5, true, {421, 420, 430, 431, 429, 433, 435, 432}},
      {6, false, {421, 420, 430, 431, 429, 433, 435, 432, 426}},
      {6, true, {421, 420, 430, 431, 429, 433, 435, 432, 426, 427}},
      {7, false, {421, 420, 430, 431, 429, 433, 435, 432, 426, 423}},
      {7, true, {421, 420, 430, 431, 429, 433, 435, 432, 426, 427, 423, 436}},
      {8, false, {421, 420, 430, 431, 429, 433, 435, 432, 426, 423}},
      {8, true, {421, 420, 430, 431, 429, 433, 435, 432, 426, 427, 423, 436, 422, 434, 424, 425}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << (c.key ? " with 324" : ""));
    ClearInventory();
    Put(0, 420, 3);
    if (c.key) Put(1, 324, 1);
    auto* page = static_cast<Creation13*>(make_creation_variant(13));
    page->level = static_cast<std::int16_t>(c.level);
    page->list = std::make_unique<CreationList>();
    page->list_first();
    EXPECT_EQ(Items(*page), c.items);
    // Row ids count every examined product; the counts are the inventory's (0 for products not owned).
    for (std::size_t i = 0; i < page->list->rows.size(); ++i) EXPECT_EQ(page->list->rows[i].row_id, i);
    EXPECT_EQ(page->list->rows[0].count, 0);
    EXPECT_EQ(page->list->rows[1].count, 3);
    page->detach();
  }
}

TEST_F(CreationVariantsTest, Creation10SecondListSetsOneUnitOfTheFirstAside) {
  struct Case {
    int first;
    std::vector<int> items;
    std::vector<int> counts;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {220, {221}, {2}, {1}},             // the only 220 is set aside
      {221, {220, 221}, {1, 1}, {0, 1}},  // one of two 221 is left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    ClearInventory();
    Put(0, 220, 1);
    Put(1, 221, 2);
    auto* page = static_cast<Creation10*>(make_creation_variant(10));
    page->first_item = static_cast<std::int16_t>(c.first);
    page->list = std::make_unique<CreationList>();
    page->list_second();
    EXPECT_EQ(Items(*page), c.items);
    std::vector<int> counts, ids;
    for (const CreationRow& row : page->list->rows) {
      counts.push_back(row.count);
      ids.push_back(row.row_id);
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(ids, c.ids);
    // The unit set aside is back.
    EXPECT_EQ(f::inventory_count(220), 1);
    EXPECT_EQ(f::inventory_count(221), 2);
    page->detach();
  }
}

// ---- Creation5: the whole stack into its base item ----

// The recorded conversion of the units that fit (the console lost the others).
TEST_F(CreationVariantsTest, Creation5ConvertsOnlyWhatFitsAndKeepsTheRest) {
  constexpr int kVariant = 824;  // list A's element 0: the variant of 51
  constexpr int kBase = 51;
  constexpr int kTool = 54;
  struct Case {
    const char* name;
    bool success;
    int variant_count, base_count;
    int variant_after, base_after, tool_after;
    int made;
    int refused;
  };
  const Case cases[] = {
      {"all fit", true, 3, 0, 0, 3, 0, kBase, 0},
      {"three of five fit (20)", true, 5, 17, 2, 20, 0, kBase, 0},
      {"none fits: refused, nothing taken", true, 5, 20, 5, 20, 1, 0, 1},
      {"failure keeps the stack", false, 5, 0, 5, 0, 0, kVariant, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearInventory();
    Put(0, kVariant, c.variant_count);
    if (c.base_count != 0) Put(1, kBase, c.base_count);
    Put(2, kTool, 1);
    auto* page = static_cast<Creation5*>(make_creation_variant(5));
    page->level = 0;  // no success draw: the roll only names the products
    page->first_item = kVariant;
    page->roll();
    EXPECT_EQ(page->failure_item, kVariant);
    EXPECT_EQ(page->success_item, kBase);
    page->success = c.success ? 1 : 0;
    page->make_item();
    EXPECT_EQ(f::inventory_count(kVariant), c.variant_after);
    EXPECT_EQ(f::inventory_count(kBase), c.base_after);
    EXPECT_EQ(f::inventory_count(kTool), c.tool_after);
    EXPECT_EQ(page->made_item, c.made);
    EXPECT_EQ(page->refused, c.refused);
    page->detach();
  }
}

TEST_F(CreationVariantsTest, Creation5ListsVariantsAndListB) {
  Put(0, 700, 1);
  Put(1, 830, 2);
  Put(2, 51, 4);  // a base item is no candidate
  auto* page = static_cast<Creation5*>(make_creation_variant(5));
  page->list = std::make_unique<CreationList>();
  page->list_first();
  EXPECT_EQ(Items(*page), (std::vector<int>{830, 700}));
  // 830 is candidate 6 (824 on); list B's 700 follows the 200 variant codes.
  EXPECT_EQ(page->list->rows[0].row_id, 6);
  EXPECT_EQ(page->list->rows[1].row_id, 200);
  page->detach();
}

// ---- Creation6 and Cooking: bounded redraws ----

TEST_F(CreationVariantsTest, Creation6DrawsTheCharactersProductOrGivesUpAfterTheBound) {
  struct Case {
    const char* name;
    bool fits;
    int material;
    int success_item;
  };
  const Case cases[] = {
      {"the character's product", true, kC6Material, 603},
      {"no product for the character: bounded", false, kC6Material, 0},
      {"item 289 always makes 317", false, 289, 317},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.fits);
    runtime::warn_once_reset();
    kv::test::LogCapture log;
    runtime::rng_seed(4242);
    auto* page = static_cast<Creation6*>(make_creation_variant(6));
    page->character = kCrafterCharacter;
    page->level = 0;
    page->first_item = static_cast<std::int16_t>(c.material);
    page->first_row_id = 0;
    const std::uint32_t draws = runtime::rng_draw_count();
    page->roll();
    EXPECT_EQ(page->success_item, c.success_item);
    if (c.success_item == 0) {
      EXPECT_EQ(page->failure_item, 0);
      EXPECT_EQ(page->success, 0);
      EXPECT_EQ(runtime::rng_draw_count() - draws, static_cast<std::uint32_t>(kCreationRedrawLimit));
      EXPECT_NE(log.text().find("offer no product"), std::string::npos) << log.text();
    } else {
      EXPECT_TRUE(page->failure_item == 610 || page->failure_item == 611) << page->failure_item;
      EXPECT_EQ(page->success, c.material == 289 ? 1 : 0);
    }
    page->detach();
  }
}

TEST_F(CreationVariantsTest, Creation6ChanceUsesTheProductsDivisor) {
  // Level 6, divisor 2 of product 3: chance min (10 x 6 / 2, 75) = 30 plus the bonus 0.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    runtime::rng_seed(seed * 131u);
    const runtime::RngSnapshot state = runtime::rng_save();
    while (runtime::rng_below(8) != 3) {
    }
    const bool success = runtime::rng_below(100) < 30;
    runtime::rng_restore(state);
    auto* page = static_cast<Creation6*>(make_creation_variant(6));
    page->character = kCrafterCharacter;
    page->level = 6;
    page->first_item = kC6Material;
    page->roll();
    EXPECT_EQ(page->success, success ? 1 : 0);
    EXPECT_EQ(page->success_item, 603);
    page->detach();
  }
}

TEST_F(CreationVariantsTest, CookingRedrawsTooHardDishesOrGivesUpAfterTheBound) {
  h_->session().timed_menu = 0;
  struct Case {
    const char* name;
    int row;
    int success_item;
  };
  const Case cases[] = {
      {"the second dish (the first is never made)", 0, 301},
      {"every dish flagged never: bounded", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::warn_once_reset();
    kv::test::LogCapture log;
    runtime::rng_seed(77);
    // Reference: redraw the two-entry list until dish 1, then the success draw (chance min ((50 + 50) / 2, 90)
    // = 50) and the failure pick of three.
    const runtime::RngSnapshot state = runtime::rng_save();
    while (runtime::rng_below(2) != 1) {
    }
    const bool success = runtime::rng_below(100) < 50;
    const int failure = 310 + static_cast<int>(runtime::rng_below(3));
    runtime::rng_restore(state);

    auto* page = static_cast<Cooking*>(make_creation_variant(11));
    page->level = 5;
    page->first_row_id = static_cast<std::uint16_t>(c.row);
    const std::uint32_t draws = runtime::rng_draw_count();
    page->roll();
    EXPECT_EQ(page->success_item, c.success_item);
    if (c.success_item != 0) {
      EXPECT_EQ(page->success, success ? 1 : 0);
      EXPECT_EQ(page->failure_item, failure);
    } else {
      EXPECT_EQ(page->success, 0);
      EXPECT_EQ(page->failure_item, 0);
      // The first pick and the bounded redraws; no success or failure draw follows.
      EXPECT_EQ(runtime::rng_draw_count() - draws, static_cast<std::uint32_t>(kCreationRedrawLimit) + 1);
      EXPECT_NE(log.text().find("offer no dish"), std::string::npos) << log.text();
    }
    page->detach();
  }
}

// ---- Creation14: MP for every try ----

TEST_F(CreationVariantsTest, Creation14PaysFourMpOrRefusesThePrompt) {
  struct Case {
    int mp;
    int mp_after;
    std::uint16_t phase_after;
    std::uint32_t attempts;
  };
  const Case cases[] = {
      {3, 3, kCreationPhasePrompt, 0},  // refused: nothing changes
      {4, 0, kCreationPhaseAnimStart, 1},
      {10, 6, kCreationPhaseAnimStart, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mp);
    Member(c.mp);
    const std::uint32_t before = Attempts();
    auto* page = static_cast<Creation14*>(make_creation_variant(14));
    page->phase = kCreationPhasePrompt;
    page->cursor_index = 0;
    page->level = 5;
    page->on_confirm(1);
    EXPECT_EQ(f::current_status().u16(36), c.mp_after);
    EXPECT_EQ(page->phase, c.phase_after);
    EXPECT_EQ(Attempts() - before, c.attempts);
    // Without the script globals' area bytes nothing can be made.
    EXPECT_EQ(page->success, 0);
    EXPECT_EQ(page->success_item, 0);
    page->detach();
  }
}

// ---- Creation16: the second item is duplicated ----

TEST_F(CreationVariantsTest, Creation16DuplicatesTheSecondItemAndUsesOnlyTheTool) {
  Put(0, 439, 1);
  Put(1, 90, 3);
  Put(2, 440, 1);
  auto* page = static_cast<Creation16*>(make_creation_variant(16));
  page->first_item = 439;
  page->second_item = 90;
  page->level = 0;
  page->roll();
  EXPECT_EQ(page->success_item, 90);
  EXPECT_EQ(page->failure_item, 438);
  page->success = 1;
  page->make_item();
  EXPECT_EQ(f::inventory_count(90), 4);
  EXPECT_EQ(f::inventory_count(439), 1);
  EXPECT_EQ(f::inventory_count(440), 0);
  page->detach();
}

// ---- A whole cycle under the pad ----

TEST_F(CreationVariantsTest, Creation5CycleUnderThePadTurnsTheVariantStackBack) {
  // A member with specialty 5 at level 0 (no table), the always-succeed flag waives the talents; the roll at
  // level 0 makes no success draw, so the bonus of 100 decides: 5 x 0 + 100 + 30 > every draw.
  h_->session().always_succeed = 1;
  h_->session().success_bonus = 100;
  h_->session().specialty = 5;
  using kv::test::menu_button::kCancel;
  using kv::test::menu_button::kConfirm;
  kv::test::WriteMenuButtonMap();
  Put(0, 824, 4);
  Put(1, 54, 2);
  auto* page = make_creation_variant(5);
  std::vector<std::uint16_t> words;
  for (int i = 0; i < 500; ++i) words.push_back(i % 12 == 11 ? kConfirm : 0);
  h_->pad(words);
  h_->run_frames(500);
  // One attempt: the whole stack is base item 51 now, one tool is used; the next cycle offers a blank row.
  EXPECT_EQ(Attempts(), 1u);
  EXPECT_EQ(f::inventory_count(824), 0);
  EXPECT_EQ(f::inventory_count(51), 4);
  EXPECT_EQ(f::inventory_count(54), 1);
  EXPECT_EQ(page->phase, kCreationPhaseFirstList);
}

}  // namespace
}  // namespace kv::game::menu
