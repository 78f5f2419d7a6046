// Tests of the super-specialty pages (page 16): the page handler, the item-making rolls (Super1's rare item,
// Super5's rare table, Super8's learn marks) with draws taken from the seeded generator, and the choice pages
// that change story flags (Super3, Super6), need their items and flags (Super2) or end the camp menu (Super4).
#include "game/menu/camp/super_specialty_page.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/creation_variants.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "runtime/host/controller.h"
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
using pad_button::kDown;

std::vector<std::uint8_t> SuperFile() {
  auto program = kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes);
  // Super 1: pair 0 (first row 0, second row 0) makes kind 2: product 700, failure 701.
  kv::test::SetSuper1Pair(program, 0, 1, 2);
  kv::test::SetSuper1Kind(program, 2, 700, 701);
  // Super 5: character 3 at position 1; products 800 + position, the rare ones (28 bytes on) 900 + position.
  kv::test::SetCreationBytes(program, 0x80083d68u, {1, 3});
  kv::test::SetCreationWords(program, 0x80083d30u, {800, 801});
  kv::test::SetCreationWords(program, 0x80083d30u + 28u, {900, 901});
  // Super 8: one product with divisor 4.
  kv::test::SetSuper8Tables(program, {750}, {4});
  // Super 7, first row 1: without item 459 the products 600-602 with chance bytes 4, 0, 8; with it the one
  // product 610 with chance byte 2.
  program.u32s(0x80083e70u + 4u, {0x80083f00u});
  program.u32s(0x80083ea8u + 4u, {0x80083f40u});
  program.u32s(0x80083e8cu + 4u, {0x80083f20u});
  program.u32s(0x80083ec4u + 4u, {0x80083f60u});
  kv::test::SetCreationList(program, 0x80083f00u, {600, 601, 602});
  kv::test::SetCreationBytes(program, 0x80083f40u, {4, 0, 8});
  kv::test::SetCreationList(program, 0x80083f20u, {610});
  kv::test::SetCreationBytes(program, 0x80083f60u, {2});
  // Super 7, first row 2 without item 459: product 620 with chance byte 1.
  program.u32s(0x80083e70u + 8u, {0x80083f80u});
  program.u32s(0x80083ea8u + 8u, {0x80083fa0u});
  kv::test::SetCreationList(program, 0x80083f80u, {620});
  kv::test::SetCreationBytes(program, 0x80083fa0u, {1});
  return program.entry();
}

class SuperPageTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu({{kCreationSuperDescriptor.menu_file, SuperFile()}});
    menu_context().menu_data = kv::test::BuildCreationMenuData({}, {}, {});
    PartyRecordBuilder b;
    b.id(3);
    kv::test::PutMember(b, 0);
    f::select_member(0);
    const f::BlockView inv = f::inventory();
    for (int slot = 0; slot < f::kInventoryEntries; ++slot) inv.set_u16(2 * static_cast<std::size_t>(slot), 0);
    for (int n = 0; n < 1024; ++n) set_story_flag(n, false);
  }

  static void Put(int slot, int id, int count) { kv::test::PutInventoryEntry(f::inventory(), slot, id, count); }
  template <typename Page>
  Page* Make(int id) {
    h_->session().specialty = static_cast<std::uint8_t>(id);
    return static_cast<Page*>(make_super_page(id));
  }
};

// ---- Handler and table ----

TEST_F(SuperPageTest, TableAndHandler) {
  struct Case {
    int id, tool, sound, layout;
  };
  const Case cases[] = {{1, 0, 59, 0},   {2, 53, 0, 1}, {3, 0, 0, 1},    {4, 0, 0, 1},
                        {5, 164, 59, 4}, {6, 54, 0, 1}, {7, 470, 94, 0}, {8, 473, 59, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CreationPage* page = make_super_page(c.id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->descriptor->menu_file, 3010u);
    EXPECT_EQ(page->is_super, 1);
    EXPECT_EQ(page->tool_item, c.tool);
    EXPECT_EQ(page->sound_id, c.sound);
    EXPECT_EQ(page->layout, c.layout);
    EXPECT_EQ(page->variation_on, 1);
    page->detach();
  }
  EXPECT_EQ(make_super_page(0), nullptr);
  EXPECT_EQ(make_super_page(9), nullptr);

  // Phase 1 with an id outside 1-8 goes back (from the only page: the menu ends); phase 3 ends the menu.
  MenuPages& pages = h_->pages();
  h_->session().specialty = 9;
  pages.page = kSuperSpecialtyPage;
  pages.phase = kPagePhaseEnter;
  pages.top = 0;
  super_specialty_page_handler(pages);
  EXPECT_EQ(pages.root, nullptr);
  EXPECT_EQ(pages.page, kMenuPageQuit);
  pages.page = kSuperSpecialtyPage;
  pages.phase = kPagePhaseNext;
  pages.top = 3;
  super_specialty_page_handler(pages);
  EXPECT_EQ(pages.page, kMenuPageQuit);
}

// ---- Item-making rolls ----

TEST_F(SuperPageTest, Super1GivesTheRareItemWhenTheLastDrawIsZero) {
  // Level 0: no success draw, only the 255-draw; find seeds where it is 0 and where it is not.
  int rare_seen = 0, plain_seen = 0;
  for (std::uint32_t seed = 1; seed <= 3000 && (rare_seen == 0 || plain_seen < 3); ++seed) {
    runtime::rng_seed(seed);
    const runtime::RngSnapshot state = runtime::rng_save();
    const bool rare = runtime::rng_below(255) == 0;
    runtime::rng_restore(state);
    auto* page = Make<Super1>(1);
    page->level = 0;
    page->roll();
    EXPECT_EQ(page->success_item, rare ? 417 : 700) << seed;
    EXPECT_EQ(page->failure_item, 701);
    EXPECT_EQ(page->success, 0);
    page->detach();
    (rare ? rare_seen : plain_seen) += 1;
  }
  EXPECT_GT(rare_seen, 0);
  EXPECT_GT(plain_seen, 0);
}

TEST_F(SuperPageTest, Super5RareTableDividesBySevenAndReadsFurtherOn) {
  // Level 7: d = 16 x 7 / 7 = 16 with the rare table (first draw below 10), else 16 x 7 / 3 = 37.
  bool saw_rare = false, saw_plain = false;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    runtime::rng_seed(seed * 17u);
    const runtime::RngSnapshot state = runtime::rng_save();
    const bool low = runtime::rng_below(100) < 10;
    const bool success = static_cast<int>(runtime::rng_below(100)) < (low ? 16 : 37);
    runtime::rng_restore(state);
    auto* page = Make<Super5>(5);
    page->level = 7;
    page->first_item = 3;  // the character at position 1
    page->roll();
    EXPECT_EQ(page->success_item, low ? 901 : 801) << seed;
    EXPECT_EQ(page->success, success ? 1 : 0) << seed;
    EXPECT_EQ(page->failure_item, 163);
    EXPECT_EQ(page->first_item, 0) << "the character is not consumed";
    page->detach();
    saw_rare |= low;
    saw_plain |= !low;
  }
  EXPECT_TRUE(saw_rare);
  EXPECT_TRUE(saw_plain);
}

// At the prompt (phases 4 and 5) the Super5 page shows the specialty description and leaves the viewer on the
// model it had (the product of the last cycle, say); the item pages turn the viewer to model 0 there. Outside the
// prompt Super5 shows no model at all: its rows are characters, not items.
TEST_F(SuperPageTest, Super5LeavesTheViewerAloneAtThePrompt) {
  struct Case {
    const char* name;
    int id;
    std::uint16_t phase;
    int item;
    int viewed_after;
  };
  const Case cases[] = {
      {"Super5, prompt start", 5, kCreationPhasePromptStart, 0, 700},
      {"Super5, prompt", 5, kCreationPhasePrompt, 0, 700},
      {"Super5, first list: a character row", 5, kCreationPhaseFirstList, 3, 0},
      {"Super1, prompt start", 1, kCreationPhasePromptStart, 0, 0},
      {"Super1, first list: an item row", 1, kCreationPhaseFirstList, 280, 280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreationPage* page = Make<CreationPage>(c.id);
    set_item_viewer_model(*page, 700);
    page->phase = c.phase;
    page->show_choice(c.item);
    EXPECT_EQ(page->viewed_item, c.viewed_after);
    page->detach();
  }
}

TEST_F(SuperPageTest, Super8MayLowerOneLearnMarkBeforeEveryAttempt) {
  const f::BlockView header = f::game_header();
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    for (std::size_t i = 88; i < 376; ++i) header.set_u8(i, 5);
    runtime::rng_seed(seed * 7u);
    const runtime::RngSnapshot state = runtime::rng_save();
    const int a = static_cast<int>(runtime::rng_below(12));
    const int b = static_cast<int>(runtime::rng_below(12));
    const int c = static_cast<int>(runtime::rng_below(4));
    // One product: the pick is draw (1); level 8: chance 8 x 8 / 4 = 16.
    (void)runtime::rng_below(1);
    const bool success = runtime::rng_below(100) < 16;
    runtime::rng_restore(state);
    auto* page = Make<Super8>(8);
    page->level = 8;
    page->roll();
    int lowered = 0;
    for (std::size_t i = 88; i < 376; ++i) lowered += 5 - header.u8(i);
    EXPECT_EQ(lowered, c <= 1 ? 1 : 0);
    if (c == 0) {
      EXPECT_EQ(header.u8(88 + static_cast<std::size_t>(12 * a + b)), 4);
    }
    if (c == 1) {
      EXPECT_EQ(header.u8(232 + static_cast<std::size_t>(12 * a + b)), 4);
    }
    EXPECT_EQ(page->success, success ? 1 : 0);
    EXPECT_EQ(page->success_item, 750);
    EXPECT_EQ(page->failure_item, 474);
    page->detach();
  }
}

// ---- Choice pages ----

TEST_F(SuperPageTest, Super2NeedsItemsAndFlagsBeforeItTakesItsTool) {
  struct Case {
    const char* name;
    int items;  // how many of the items 45-52 are owned
    int flags;  // how many of the story flags 47-62 are set
    int message;
    int success;
    int tool_after;
  };
  const Case cases[] = {
      {"three items", 3, 16, 1, 0, 1},
      {"four items, seven flags", 4, 7, 2, 0, 1},
      {"four items, eight flags", 4, 8, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int slot = 0; slot < 10; ++slot) Put(slot, 0, 0);
    for (int i = 0; i < c.items; ++i) Put(i, 45 + i, 1);
    Put(9, 53, 1);
    for (int n = 47; n <= 62; ++n) set_story_flag(n, n - 47 < c.flags);
    auto* page = Make<Super2>(2);
    page->phase = kCreationPhasePrompt;
    ASSERT_TRUE(page->attempt());
    EXPECT_EQ(page->message, c.message);
    EXPECT_EQ(page->success, c.success);
    EXPECT_EQ(f::inventory_count(53), c.tool_after);
    EXPECT_EQ(page->load_entry != 0, c.success != 0) << "the song is read only on success";
    EXPECT_EQ(page->phase, kCreationPhaseAnimStart);
    page->detach();
  }
  // Without its tool the attempt does not take place.
  Put(9, 0, 0);
  auto* page = Make<Super2>(2);
  page->phase = kCreationPhasePrompt;
  EXPECT_FALSE(page->attempt());
  EXPECT_EQ(page->phase, kCreationPhasePrompt);
  page->detach();
}

TEST_F(SuperPageTest, Super6SwitchesItsFlagsAndTakesItsToolOnlyWhenBothAreOff) {
  struct Case {
    const char* name;
    bool a, b;  // flags 735 and 736 before
    bool tool;
    int answer;
    bool a_after, b_after;
    int result;
    std::uint16_t phase;
    int tool_after;
  };
  const Case cases[] = {
      {"answer 0 sets 736", false, false, true, 0, false, true, 1, kCreationPhaseAnimStart, 0},
      {"answer 1 sets 735", false, false, true, 1, true, false, 2, kCreationPhaseAnimStart, 0},
      {"735 already on: 4", true, false, true, 0, true, false, 4, kCreationPhaseAnimStart, 1},
      {"736 already on: 3", false, true, true, 1, false, true, 3, kCreationPhaseAnimStart, 1},
      {"no tool: nothing", false, false, false, 0, false, false, 0, kCreationPhasePrompt, 0},
      {"answer 2 switches both off", true, true, true, 2, false, false, 0, kCreationPhaseEnd, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(0, 54, c.tool ? 1 : 0);
    set_story_flag(735, c.a);
    set_story_flag(736, c.b);
    auto* page = Make<Super6>(6);
    page->phase = kCreationPhasePrompt;
    page->cursor_index = static_cast<std::int16_t>(c.answer);
    page->on_confirm(1);
    EXPECT_EQ(story_flag(735), c.a_after);
    EXPECT_EQ(story_flag(736), c.b_after);
    EXPECT_EQ(page->result, c.result);
    EXPECT_EQ(page->phase, c.phase);
    EXPECT_EQ(f::inventory_count(54), c.tool_after);
    page->detach();
  }
}

TEST_F(SuperPageTest, Super4IsRefusedByItsFlagsAndEndsTheMenuOnSuccess) {
  struct Case {
    const char* name;
    int flag;  // story flag set (0: none)
    int world_map;
    bool usable;
  };
  const Case cases[] = {
      {"usable", 0, 1, true},
      {"flag 12", 12, 1, false},
      {"flag 14", 14, 1, false},
      {"not on the world map", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_story_flag(12, c.flag == 12);
    set_story_flag(14, c.flag == 14);
    f::field_context().script_globals.set_u8(104, static_cast<std::uint32_t>(c.world_map));
    auto* page = Make<Super4>(4);
    page->phase = kCreationPhasePrompt;
    EXPECT_EQ(page->attempt(), c.usable);
    EXPECT_EQ(page->phase, c.usable ? kCreationPhaseAnimStart : kCreationPhasePrompt);
    page->detach();
  }
  // End of the cycle: a success sets the creation-done flag and closes the page with a result (the handler's
  // phase 3 then ends the camp menu); a failure starts the next cycle.
  auto* page = Make<Super4>(4);
  page->success = 0;
  page->end_cycle();
  EXPECT_EQ(page->phase, kCreationPhaseNewLists);
  EXPECT_EQ(h_->session().creation_done, 0);
  page->success = 1;
  page->end_cycle();
  EXPECT_EQ(h_->session().creation_done, 1);
  EXPECT_NE(page->closing, 0);
  page->detach();
}

TEST_F(SuperPageTest, Super3UnderThePadSwitchesStoryFlag37AndCancelClosesThePage) {
  // The page opens at its prompt on the flag's value (0); down and confirm set it; the message is confirmed
  // away and the prompt comes back on 1; up and confirm clear it again; cancel closes the page.
  auto* page = Make<Super3>(3);
  std::vector<std::uint16_t> words(80, 0);
  const auto at = [&words](int frame, std::uint16_t w) { words[static_cast<std::size_t>(frame)] = w; };
  at(30, kDown);
  at(50, kConfirm);
  h_->pad(words);
  h_->run_frames(80);
  EXPECT_TRUE(story_flag(37));
  EXPECT_EQ(page->phase, 13) << "the message waits";
  std::vector<std::uint16_t> more(60, 0);
  more[10] = kConfirm;  // the message
  more[30] = 0x1000;    // up
  more[50] = kConfirm;
  h_->pad(more);
  h_->run_frames(60);
  EXPECT_FALSE(story_flag(37));
  std::vector<std::uint16_t> last(42, 0);
  last[10] = kConfirm;
  last[40] = kCancel;  // at the prompt: closes the page (read before its fade-out ends and frees it)
  h_->pad(last);
  h_->run_frames(42);
  EXPECT_EQ(page->close_kind, kCloseCancelled);
}

}  // namespace
}  // namespace kv::game::menu

namespace kv::game::menu {
namespace {

// Super 7 picks one product of its row's list at random (one draw over the list's length) and that product's
// own chance byte: chance = min ((8 x level + 40) / byte, 90), 0 for a zero byte. Owning item 459 switches to
// the other pair of tables and adds 20 to the bonus. Level 5: (40 + 40) / 4 = 20, / 8 = 10, / 2 = 40.
TEST_F(SuperPageTest, Super7PicksAProductAndItsOwnChanceByte) {
  const int products[3] = {600, 601, 602};
  const int chances[3] = {20, 0, 10};
  for (int owned = 0; owned <= 1; ++owned) {
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
      SCOPED_TRACE(::testing::Message() << "459 owned " << owned << " seed " << seed);
      const f::BlockView inv = f::inventory();
      inv.set_u16(0, 0);
      if (owned != 0) Put(0, 459, 1);
      runtime::rng_seed(seed * 13u);
      const runtime::RngSnapshot state = runtime::rng_save();
      int product = 610;
      int threshold = 40 + 20;
      if (owned == 0) {
        const auto d = static_cast<int>(runtime::rng_below(3));
        product = products[d];
        threshold = chances[d];
      } else {
        (void)runtime::rng_below(1);  // a list of one product still draws
      }
      const bool success = runtime::rng_below(100) < static_cast<std::uint32_t>(threshold);
      runtime::rng_restore(state);
      auto* page = Make<Super7>(7);
      page->level = 5;
      page->bonus = 0;
      page->first_row_id = 1;
      const std::uint32_t before = runtime::rng_draw_count();
      page->roll();
      EXPECT_EQ(runtime::rng_draw_count() - before, 2u) << "the product draw, then the success draw";
      EXPECT_EQ(page->success_item, product);
      EXPECT_EQ(page->failure_item, 676);
      EXPECT_EQ(page->success, success ? 1 : 0);
      page->detach();
    }
  }
  // Level 10 over chance byte 1: (80 + 40) / 1 = 120, capped at 90.
  bool saw_failure = false;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(::testing::Message() << "capped, seed " << seed);
    f::inventory().set_u16(0, 0);
    runtime::rng_seed(seed * 17u);
    const runtime::RngSnapshot state = runtime::rng_save();
    (void)runtime::rng_below(1);
    const bool success = runtime::rng_below(100) < 90;
    runtime::rng_restore(state);
    auto* page = Make<Super7>(7);
    page->level = 10;
    page->bonus = 0;
    page->first_row_id = 2;
    page->roll();
    EXPECT_EQ(page->success_item, 620);
    EXPECT_EQ(page->success, success ? 1 : 0);
    saw_failure |= !success;
    page->detach();
  }
  EXPECT_TRUE(saw_failure) << "some seed draws 90 or more";

  // The threshold exactly: product 600 (chance byte 4) at level 5 succeeds on a draw of 19 and fails on 20.
  for (const int wanted : {19, 20}) {
    // Step the generator one draw at a time until the next two draws are 0 of 3 and `wanted` of 100.
    runtime::rng_seed(1);
    runtime::RngSnapshot at = runtime::rng_save();
    int steps = 0;
    for (; steps < 20000; ++steps) {
      at = runtime::rng_save();
      const bool hit = runtime::rng_below(3) == 0 && static_cast<int>(runtime::rng_below(100)) == wanted;
      runtime::rng_restore(at);
      if (hit) break;
      (void)runtime::rng_below(2);
    }
    SCOPED_TRACE(::testing::Message() << "draw " << wanted << " after " << steps << " steps");
    ASSERT_LT(steps, 20000);
    f::inventory().set_u16(0, 0);
    runtime::rng_restore(at);
    auto* edge = Make<Super7>(7);
    edge->level = 5;
    edge->bonus = 0;
    edge->first_row_id = 1;
    edge->roll();
    EXPECT_EQ(edge->success_item, 600);
    EXPECT_EQ(edge->success, wanted < 20 ? 1 : 0);
    edge->detach();
  }

  // A row without tables: no product, no product draw, and chance 0 for the one success draw.
  auto* page = Make<Super7>(7);
  page->level = 10;
  page->bonus = 0;
  page->first_row_id = 3;
  const std::uint32_t before = runtime::rng_draw_count();
  page->roll();
  EXPECT_EQ(runtime::rng_draw_count() - before, 1u);
  EXPECT_EQ(page->success_item, 0);
  EXPECT_EQ(page->success, 0);
  page->detach();
}

}  // namespace
}  // namespace kv::game::menu
