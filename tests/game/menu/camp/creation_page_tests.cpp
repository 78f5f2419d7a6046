// Tests of the item-creation page base: the variant lists, the talent-chance threshold, the talent check and the
// variant draws of an attempt, the product-fit rule that keeps materials when the product cannot be stored,
// and one whole cycle under a scripted pad (two materials and a tool make one product).
#include "game/menu/camp/creation_page.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/specialty_dialogs.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_sprites.h"
#include "runtime/host/rng.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace f = kv::game::field;
using kv::test::PartyRecordBuilder;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;

// The fixture's materials, tool and products.
constexpr int kFirstA = 10;
constexpr int kFirstB = 11;
constexpr int kSecondA = 12;
constexpr int kSecondB = 13;
constexpr int kTool = 60;
constexpr int kSuccessItem = 50;
constexpr int kFailureItem = 51;
constexpr int kSpecialty = 1;
constexpr std::uint16_t kMask = 0x0005;  // talents 1 and 3

// Variant lists: A = {51, 70} (51 varies into 824, 70 into 825), C = {50} whose variant is B's 700.
const std::vector<unsigned short> kListA{kFailureItem, 70};
const std::vector<unsigned short> kListB{700};
const std::vector<unsigned short> kListC{kSuccessItem};

/// A page with two material lists, a tool and a chance table of 10 x level percent (plus the bonus).
class TableCreation : public CreationPage {
 public:
  TableCreation() : CreationPage(&kCreationSpecialtyDescriptor) { tool_item = kTool; }
  void list_first() override {
    for (const int item : {kFirstA, kFirstB}) list->add_owned(item);
  }
  void list_second() override {
    for (const int item : {kSecondA, kSecondB}) list->add_owned(item);
  }
  void roll() override {
    seen_level = level;
    if (level != 0) success = static_cast<int>(runtime::rng_below(100)) < bonus + 10 * level ? 1 : 0;
    success_item = kSuccessItem;
    failure_item = kFailureItem;
  }
  int seen_level = -99;
};

std::vector<std::uint8_t> PageFile() {
  auto program = kv::test::MenuFileImage::Program(0x7000);
  kv::test::SetCreationTalentMask(program, kCreationSpecialtyDescriptor.talent_masks, kSpecialty, kMask);
  return program.entry();
}

class CreationPageTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu({{kCreationSpecialtyDescriptor.menu_file, PageFile()}});
    menu_context().menu_data = kv::test::BuildCreationMenuData(kListA, kListB, kListC);
    h_->session().specialty = kSpecialty;
    h_->session().timed_menu = 1;  // the page lists the current member alone
    Member(kMask);
    ClearInventory();
  }

  static void Member(std::uint32_t talents) {
    PartyRecordBuilder b;
    b.id(3);
    for (int i = 0; i < 4; ++i) b.stats_byte(32 + i, static_cast<std::uint8_t>(talents >> (8 * i)));
    kv::test::PutMember(b, 0);
    f::select_member(0);
  }
  static void ClearInventory() { kv::test::ClearInventory(f::inventory()); }
  static void Put(int slot, int id, int count) { kv::test::PutInventoryEntry(f::inventory(), slot, id, count); }
  static std::uint32_t Header32(std::size_t offset) { return f::game_header().u32(offset); }
};

// ---- Variant lists and chances ----

TEST_F(CreationPageTest, VariantListsMapItemsBothWays) {
  struct Case {
    int item, variant, base;
  };
  const Case cases[] = {
      {kFailureItem, 824, kFailureItem},  // element 0 of list A
      {70, 825, 70},                      // element 1 of list A
      {kSuccessItem, 700, kSuccessItem},  // element 0 of list C varies into element 0 of list B
      {824, 824, kFailureItem},           // a variant code goes back to list A
      {826, 826, 826},                    // past list A's end: its own base
      {700, 700, kSuccessItem},           // element 0 of list B goes back to list C
      {5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(creation_variant_of(c.item), c.variant);
    EXPECT_EQ(creation_base_of(c.item), c.base);
  }
  // Without list B every item is its own variant and base.
  menu_context().menu_data = kv::test::BuildCreationMenuData(kListA, {}, kListC);
  EXPECT_EQ(creation_variant_of(kFailureItem), kFailureItem);
  EXPECT_EQ(creation_base_of(824), 824);
}

TEST(CreationRules, LearnThresholdAddsTheTalentBonusIn256thsTruncatedTowardZero) {
  struct Case {
    int chance, bonus, threshold;
  };
  const Case cases[] = {
      {10, 0, 10}, {10, 5, 22}, {10, -5, -2}, {1, 99, 254}, {200, 50, 328}, {0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chance << "/" << c.bonus);
    EXPECT_EQ(talent_threshold(c.chance, c.bonus), c.threshold);
  }
}

// ---- The attempt ----

TEST_F(CreationPageTest, TalentCheckZeroesTheLevelButKeepsEveryDraw) {
  struct Case {
    const char* name;
    std::uint32_t talents;
    bool always_succeed;
    int seen_level;
  };
  const Case cases[] = {
      {"every talent", kMask, false, 7},
      {"more talents than needed", 0x3FF, false, 7},
      {"one talent missing", 0x0001, false, 0},
      {"no talent, waived by the session", 0, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Member(c.talents);
    Put(0, kTool, 1);
    h_->session().always_succeed = c.always_succeed ? 1 : 0;
    auto* page = new TableCreation();
    EXPECT_EQ(page->talent_mask, kMask);
    page->level = 7;
    page->phase = kCreationPhasePrompt;
    const std::uint32_t attempts = Header32(kHeaderCreationAttempts);
    const std::uint32_t draws = runtime::rng_draw_count();
    ASSERT_TRUE(page->attempt());
    EXPECT_EQ(page->seen_level, c.seen_level);
    EXPECT_EQ(page->level, 7);  // restored after the roll
    // The roll's draw (only with a level) and the two variant draws.
    EXPECT_EQ(runtime::rng_draw_count() - draws, c.seen_level != 0 ? 3u : 2u);
    EXPECT_EQ(Header32(kHeaderCreationAttempts), attempts + 1);
    EXPECT_EQ(page->phase, kCreationPhaseAnimStart);
    if (c.seen_level == 0) {
      EXPECT_EQ(page->success, 0);
    }
    page->detach();
  }
}

TEST_F(CreationPageTest, AttemptWithoutTheToolChangesNothing) {
  auto* page = new TableCreation();
  page->phase = kCreationPhasePrompt;
  page->success_item = 99;
  const std::uint32_t draws = runtime::rng_draw_count();
  EXPECT_FALSE(page->attempt());
  EXPECT_EQ(runtime::rng_draw_count(), draws);
  EXPECT_EQ(page->success_item, 99);
  EXPECT_EQ(page->phase, kCreationPhasePrompt);
  EXPECT_EQ(Header32(kHeaderCreationAttempts), 0u);
}

// Mend: a product that did not fit was refused only when the item was made, after the attempt had counted and
// drawn, and the page showed the specialty's failure line. The attempt is now undone whole at the prompt: the
// counters, the generator and the page stay as they were, and the inventory-full notice opens over the prompt.
// Level 10 gives a chance of 100, so every attempt succeeds; the success product 50 may turn into its variant 700
// (list C into list B), so both are held at the count of the case.
TEST_F(CreationPageTest, AnAttemptWhoseProductCannotBeStoredIsUndoneWholeBehindTheNotice) {
  struct Case {
    const char* name;
    int product_held;
    bool made;
  };
  const Case cases[] = {
      {"both products at 20: refused", 20, false},
      {"both products at 19: made", 19, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearInventory();
    Put(0, kFirstA, 1);
    Put(1, kSecondA, 1);
    Put(2, kTool, 1);
    Put(3, kSuccessItem, c.product_held);
    Put(4, 700, c.product_held);
    auto* page = new TableCreation();
    page->level = 10;
    page->phase = kCreationPhasePrompt;
    page->first_item = kFirstA;
    page->second_item = kSecondA;
    runtime::rng_seed(5);
    const runtime::RngSnapshot generator = runtime::rng_save();
    const std::vector<std::uint8_t> inventory(f::inventory().data(), f::inventory().data() + f::inventory().size());

    EXPECT_EQ(page->confirm_attempt(1), c.made);
    EXPECT_EQ(page->refused, c.made ? 0 : 1);
    EXPECT_EQ(Header32(kHeaderCreationAttempts), c.made ? 1u : 0u);
    EXPECT_EQ(Header32(kHeaderCreationSuccesses), c.made ? 1u : 0u);
    EXPECT_EQ(page->phase, c.made ? kCreationPhaseAnimStart : kCreationPhasePrompt);
    EXPECT_EQ(page->wait_tag, c.made ? -1 : kCreationNoticeTag);
    EXPECT_EQ(page->first_item, kFirstA);
    EXPECT_EQ(page->second_item, kSecondA);
    EXPECT_EQ(std::vector<std::uint8_t>(f::inventory().data(), f::inventory().data() + f::inventory().size()),
              inventory)
        << "the attempt itself never touches the inventory";
    const runtime::RngSnapshot after = runtime::rng_save();
    EXPECT_EQ(after.words == generator.words && after.index == generator.index, !c.made);
    page->detach();
    f::game_header().set_u32(kHeaderCreationAttempts, 0);
    f::game_header().set_u32(kHeaderCreationSuccesses, 0);
  }
}

TEST_F(CreationPageTest, AttemptsFollowTheChanceTableAndTheVariantDraws) {
  // The expected results are worked out from the generator's own next three draws (taken from a saved state):
  // success when the first is below 10 x level; each product turns into its variant when its draw is at most 29.
  Put(0, kTool, 1);
  auto* page = new TableCreation();
  page->level = 5;
  bool saw_success = false, saw_failure = false, saw_varied = false;
  for (int n = 1; n <= 60; ++n) {
    SCOPED_TRACE(n);
    runtime::rng_seed(static_cast<std::uint32_t>(n) * 7919u);
    const runtime::RngSnapshot state = runtime::rng_save();
    const int d0 = static_cast<int>(runtime::rng_below(100));
    const int d1 = static_cast<int>(runtime::rng_below(100));
    const int d2 = static_cast<int>(runtime::rng_below(100));
    runtime::rng_restore(state);
    const bool success = d0 < 50;
    const bool failure_changed = d1 <= 29;
    const bool success_changed = d2 <= 29;
    const bool varied = success_changed ? (success || failure_changed) : (!success && failure_changed);

    const std::uint32_t wins = Header32(kHeaderCreationSuccesses);
    page->phase = kCreationPhasePrompt;
    ASSERT_TRUE(page->attempt());
    EXPECT_EQ(page->success, success ? 1 : 0);
    EXPECT_EQ(page->failure_item, failure_changed ? 824 : kFailureItem);
    EXPECT_EQ(page->success_item, success_changed ? 700 : kSuccessItem);
    EXPECT_EQ(page->varied, varied ? 1 : 0);
    EXPECT_EQ(Header32(kHeaderCreationSuccesses), wins + (success ? 1u : 0u));
    saw_success |= success;
    saw_failure |= !success;
    saw_varied |= varied;
  }
  EXPECT_TRUE(saw_success);
  EXPECT_TRUE(saw_failure);
  EXPECT_TRUE(saw_varied);
  page->detach();
}

// ---- Making the item ----

TEST_F(CreationPageTest, MakeItemKeepsMaterialsWhenTheProductCannotBeStored) {
  struct Case {
    const char* name;
    int product_held;  // count of the product already held (0: none)
    bool full;         // every other entry taken
    int first_count;   // count of the first material
    bool made;
  };
  const Case cases[] = {
      {"room in the product's stack", 19, false, 2, true},
      {"the product's stack is full", 20, false, 2, false},
      {"no free entry", 0, true, 2, false},
      {"the used-up material frees an entry", 0, true, 1, true},
      {"free entry", 0, false, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearInventory();
    Put(0, kFirstA, c.first_count);
    Put(1, kSecondA, 2);
    Put(2, kTool, 2);
    if (c.product_held != 0) Put(3, kSuccessItem, c.product_held);
    if (c.full) {
      for (int slot = 4; slot < f::kInventoryEntries; ++slot) Put(slot, 100 + slot % 700, 1);
      if (c.product_held == 0) Put(3, 99, 1);
    }
    auto* page = new TableCreation();
    page->first_item = kFirstA;
    page->second_item = kSecondA;
    page->success = 1;
    page->success_item = kSuccessItem;
    page->make_item();
    EXPECT_EQ(page->refused, c.made ? 0 : 1);
    EXPECT_EQ(page->made_item, c.made ? kSuccessItem : 0);
    EXPECT_EQ(f::inventory_count(kFirstA), c.made ? c.first_count - 1 : c.first_count);
    EXPECT_EQ(f::inventory_count(kSecondA), c.made ? 1 : 2);
    EXPECT_EQ(f::inventory_count(kTool), c.made ? 1 : 2);
    EXPECT_EQ(f::inventory_count(kSuccessItem), c.made ? c.product_held + 1 : c.product_held);
    page->detach();
  }
}

// ---- The help line ----

// The help line takes the specialty's own string table (13 to 23) and shows string 0, 1 or 2 of it by phase; a
// specialty without a table keeps the one the page chose when it opened (9).
TEST_F(CreationPageTest, HelpLineReadsTheSpecialtysOwnTable) {
  const struct {
    int specialty;
    std::uint16_t phase;
    int list;    // the help box's list afterwards
    int string;  // -1: no line
  } cases[] = {
      {1, kCreationPhaseFirstList, 13, 0},   {4, kCreationPhaseSecondList, 14, 1},
      {17, kCreationPhasePrompt, 23, 2},     {11, kCreationPhasePrompt, 19, 2},
      {2, kCreationPhaseFirstList, 9, 0},    {1, kCreationPhaseSecondStart, 13, -1},
      {13, kCreationPhaseAnimStart, 20, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "specialty " << c.specialty << " phase " << c.phase);
    auto* page = new TableCreation();
    ASSERT_NE(page->help_box, nullptr);
    TextSprites& help = page->help_box->text_sprites();
    ASSERT_EQ(help.list, 9);
    page->specialty = static_cast<std::int16_t>(c.specialty);
    page->phase = c.phase;
    const std::int16_t before = help.count;
    page->draw_help();
    EXPECT_EQ(help.list, c.list);
    EXPECT_EQ(help.count, before + (c.string >= 0 ? 1 : 0));
    page->detach();
  }
}

// ---- A whole cycle ----

TEST_F(CreationPageTest, OneCycleMakesOneProductFromTwoMaterialsAndTheTool) {
  Put(0, kFirstA, 2);
  Put(1, kSecondA, 1);
  Put(2, kTool, 1);
  auto* page = new TableCreation();
  page->level = 5;
  // The level is taken again at phase 0 (the fixture has no specialty table: -1): the chance table then gives
  // 10 x -1 percent, so the attempt fails and makes the failure product (or its variant).
  std::vector<std::uint16_t> words;
  for (int i = 0; i < 600; ++i) words.push_back(i % 10 == 9 ? kConfirm : 0);
  h_->pad(words);
  h_->run_frames(600);

  EXPECT_EQ(Header32(kHeaderCreationAttempts), 1u);
  EXPECT_EQ(Header32(kHeaderCreationSuccesses), 0u);
  EXPECT_EQ(f::inventory_count(kFirstA), 1);
  EXPECT_EQ(f::inventory_count(kSecondA), 0);
  EXPECT_EQ(f::inventory_count(kTool), 0);
  EXPECT_EQ(f::inventory_count(kFailureItem) + f::inventory_count(824), 1);
  EXPECT_EQ(f::inventory_count(kSuccessItem), 0);
  // A new cycle took the remaining first material; the second list now offers only its blank row.
  EXPECT_EQ(page->phase, kCreationPhaseSecondList);
}

TEST_F(CreationPageTest, CancelStepsBackAsThePhaseSays) {
  struct Case {
    std::uint16_t phase;
    std::int16_t first, second;
    std::uint16_t after;
  };
  const Case cases[] = {
      {kCreationPhaseSecondList, 1, 1, kCreationPhaseNewLists},  // restarts from the first material
      {kCreationPhasePrompt, 1, 1, kCreationPhaseSecondStart},
      {kCreationPhasePrompt, 1, 0, kCreationPhaseNewLists},
      {kCreationPhaseAnim, 1, 1, kCreationPhaseAnim},  // no cancel while the item is made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    auto* page = new TableCreation();
    page->phase = c.phase;
    page->has_first_list = c.first;
    page->has_second_list = c.second;
    page->on_cancel(1);
    EXPECT_EQ(page->phase, c.after);
    EXPECT_EQ(page->closing, 0);
    page->detach();
  }
}

}  // namespace
}  // namespace kv::game::menu

namespace kv::game::menu {
namespace {

// Opened from the camp menu (not the one-member creation kind), the page lists every present, able member with
// a level in the specialty, in slot order, and starts on the last of those with the highest level.
TEST_F(CreationPageTest, MemberListTakesAbleMembersWithTheSpecialtyAndStartsOnTheLastBest) {
  StartMenu({{kCreationSpecialtyDescriptor.menu_file, PageFile()}, {3100, kv::test::SpecialtySkillsFieldProgram()}});
  menu_context().menu_data = kv::test::BuildCreationMenuData(kListA, kListB, kListC);
  h_->session().specialty = kSpecialty;
  h_->session().timed_menu = 0;
  kv::test::ClearParty();
  // (slot, character, level of skill 1 = level of specialty 1, out of action)
  struct Slot {
    int slot, id, level;
    bool out;
  };
  const Slot party[] = {{0, 1, 3, false}, {1, 2, 0, false}, {2, 3, 5, false},
                        {3, 4, 5, true},  {5, 6, 5, false}, {6, 7, 2, false}};
  for (const Slot& s : party) {
    PartyRecordBuilder b;
    b.id(static_cast<std::int16_t>(s.id)).hp(100, 100, s.out ? 0 : 100);
    b.skill(kSpecialty, static_cast<std::int8_t>(s.level));
    if (s.out) b.conditions(0x01);
    kv::test::PutMember(b, s.slot);
  }
  f::select_member(0);
  auto* page = new TableCreation();
  ASSERT_EQ(page->member_count, 4);
  EXPECT_EQ(std::vector<int>(page->member_slots.begin(), page->member_slots.begin() + 4),
            (std::vector<int>{0, 2, 5, 6}));
  EXPECT_EQ(page->member_pos, 2) << "slot 5 ties slot 2 at level 5 and comes later";
  EXPECT_EQ(f::current_slot(), 5);
  page->detach();
}

}  // namespace
}  // namespace kv::game::menu
