// Tests of the camp menu's entry: the request services, the kinds' resource sets (bases, sizes, the read, what
// goes into the context, damaged sets), the field position block and the location table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/framework/menu_context.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/menu/menu_builder.h"

namespace kv::game::menu {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::map<std::uint32_t, Bytes>;

class CampMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camp_menu_state_reset();
    menu_context_reset();
    runtime::warn_once_reset();
  }
  void TearDown() override {
    camp_menu_state_reset();
    menu_context_reset();
  }
};

// A resource set whose four parts are told apart by their bytes.
kv::test::MenuResourceSet distinct_set(std::uint8_t mark) {
  kv::test::MenuResourceSet set;
  set.window_art = Bytes(300, mark);
  set.unused = Bytes(40, static_cast<std::uint8_t>(mark + 1));
  // More than one sector even packed: seeded bytes that do not compress.
  std::uint32_t seed = 0x9E3779B9u * (mark + 1u);
  for (int i = 0; i < 2600; ++i) {
    seed = seed * 1103515245u + 12345u;
    set.program.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  set.page_graphics = Bytes(500, static_cast<std::uint8_t>(mark + 3));
  return set;
}

TEST_F(CampMenuTest, RequestServicesKeepKindArgumentAndWords) {
  set_camp_menu_kind(kCampKindShop);
  set_camp_menu_arg(-3);
  set_camp_menu_save_word(kCampSaveAllowed | kCampVoiceBanksOn);
  set_camp_menu_word2(0x1234);
  EXPECT_EQ(camp_menu_kind(), 2);
  EXPECT_EQ(camp_menu_request().argument, -3);
  EXPECT_EQ(camp_menu_save_word(), 3);
  EXPECT_EQ(camp_menu_word2(), 0x1234);
}

TEST_F(CampMenuTest, EachKindLoadsItsOwnSetOfFourEntries) {
  struct Case {
    int kind;
    std::int32_t base;
  };
  for (const Case c : {Case{0, 2980}, Case{1, 2980}, Case{2, 2984}, Case{3, 2988}, Case{4, 2992}, Case{5, 2996},
                       Case{6, 0}, Case{-1, 0}}) {
    CampMenuLoad load;
    camp_menu_load_set_kind(load, c.kind);
    EXPECT_EQ(load.base, c.base) << c.kind;
    EXPECT_EQ(load.step, 1) << c.kind;
  }
}

// The steps read the four entries back to back in one read; the install unpacks the window art (base) and the
// page graphics (base + 3, found after the sizes of the first three) and names base + 2 the menu file.
TEST_F(CampMenuTest, TheSetIsReadInOneReadAndInstalledIntoTheContext) {
  Entries entries;
  const kv::test::MenuResourceSet set = distinct_set(0x40);
  set.add_to(entries, 2984);
  distinct_set(0x70).add_to(entries, 2988);  // the next set must not be taken for this one
  kv::test::MenuTestDisc disc(entries);
  menu_context().window_art = Bytes(5, 1);
  menu_context().page_graphics = Bytes(5, 1);

  std::unique_ptr<CampMenuLoad> load = camp_menu_load_new();
  EXPECT_TRUE(menu_context().window_art.empty());
  EXPECT_TRUE(menu_context().page_graphics.empty());
  camp_menu_load_set_kind(*load, kCampKindShop);
  camp_menu_load_step(*load);
  EXPECT_EQ(load->step, 2);
  camp_menu_load_step(*load);
  EXPECT_EQ(load->step, 3);
  // Each entry takes whole sectors: one each, two for the program.
  EXPECT_EQ(load->sizes, (std::array<std::int32_t, 4>{2048, 2048, 4096, 2048}));
  EXPECT_EQ(load->total, 10240);
  ASSERT_EQ(load->buffer.size(), 10240u);
  camp_menu_load_step(*load);
  EXPECT_EQ(load->step, 4);
  EXPECT_EQ(Bytes(load->buffer.begin() + 8192, load->buffer.begin() + 8192 + entries[2987].size()), entries[2987]);
  EXPECT_TRUE(camp_menu_load_finish(*load));
  EXPECT_EQ(load->step, 5);

  camp_menu_load_install(*load);
  EXPECT_EQ(menu_context().window_art, set.window_art);
  EXPECT_EQ(menu_context().page_graphics, set.page_graphics);
  EXPECT_EQ(menu_file(), 2986);
}

// A set that cannot be read is tried again on later steps, then given up with one report; the set stays
// zero-filled, its parts empty, and the menu still opens (finish ends).
TEST_F(CampMenuTest, ASetThatCannotBeReadIsGivenUpAfterAFewAttempts) {
  Entries entries;
  distinct_set(0x40).add_to(entries, 2992);
  kv::test::MenuTestDisc disc(entries, {2992});
  std::unique_ptr<CampMenuLoad> load = camp_menu_load_new();
  camp_menu_load_set_kind(*load, kCampKindStatus);
  camp_menu_load_step(*load);
  camp_menu_load_step(*load);
  camp_menu_load_step(*load);
  EXPECT_EQ(load->step, 3);  // refused: tried again next frame
  EXPECT_TRUE(camp_menu_load_finish(*load));
  EXPECT_EQ(runtime::warned_keys().count("camp_load_read"), 1u);
  for (const std::uint8_t b : load->buffer) ASSERT_EQ(b, 0);
  camp_menu_load_install(*load);
  EXPECT_TRUE(menu_context().window_art.empty());
  EXPECT_TRUE(menu_context().page_graphics.empty());
  EXPECT_EQ(menu_file(), 2994);
}

// Sets whose entries are missing, or a kind without a set, read nothing (a zero length would read a whole
// entry); sizes that pass the offsets of the buffer leave the page graphics out.
TEST_F(CampMenuTest, MissingEntriesReadNothingAndInstallNothing) {
  Entries entries;
  kv::test::MenuTestDisc disc(entries);
  for (const int kind : {kCampKindSave, 9}) {
    std::unique_ptr<CampMenuLoad> load = camp_menu_load_new();
    camp_menu_load_set_kind(*load, kind);
    EXPECT_TRUE(camp_menu_load_finish(*load)) << kind;
    EXPECT_EQ(load->total, 0) << kind;
    EXPECT_TRUE(load->buffer.empty()) << kind;
    camp_menu_load_install(*load);
    EXPECT_TRUE(menu_context().window_art.empty()) << kind;
    EXPECT_TRUE(menu_context().page_graphics.empty()) << kind;
  }
  EXPECT_EQ(menu_file(), 0);  // the kind without a set names no menu file

  // Sizes that claim more than the buffer holds: the window art still unpacks, the graphics are left out.
  const kv::test::MenuResourceSet set = distinct_set(0x10);
  Entries only_art;
  set.add_to(only_art, 2980);
  CampMenuLoad load;
  load.base = 2980;
  load.buffer = only_art[2980];
  load.sizes = {static_cast<std::int32_t>(load.buffer.size()), 0x7fffffff, 0x7fffffff, 16};
  camp_menu_load_install(load);
  EXPECT_EQ(menu_context().window_art, set.window_art);
  EXPECT_TRUE(menu_context().page_graphics.empty());
}

// Block 14 is the leader record, then the flag bits, then zeros; a second one replaces the first.
TEST_F(CampMenuTest, PositionBlockCopiesTheLeaderRecordAndTheFlagBits) {
  kv::test::FieldHarness h;
  for (std::size_t i = 0; i < 672; ++i) h.leader().set_u8(i, static_cast<std::uint8_t>(i * 7 + 1));
  for (std::size_t i = 0; i < 384; ++i) h.flags().set_u8(i, static_cast<std::uint8_t>(i * 3 + 2));
  camp_make_position_block();
  h.leader().set_u8(0, 0xEE);
  camp_make_position_block();  // the older block is freed, the new one holds the change
  const auto* block = static_cast<const std::uint8_t*>(h.store().find(kv::game::kHandoffFieldPosition));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0xEE);
  for (std::size_t i = 1; i < 672; ++i) ASSERT_EQ(block[i], static_cast<std::uint8_t>(i * 7 + 1)) << i;
  for (std::size_t i = 0; i < 368; ++i) ASSERT_EQ(block[672 + i], static_cast<std::uint8_t>(i * 3 + 2)) << i;
  for (std::size_t i = 1040; i < 1088; ++i) ASSERT_EQ(block[i], 0) << i;
  int held = 0;
  for (const std::int32_t id : h.store().ids) held += id == kv::game::kHandoffFieldPosition ? 1 : 0;
  EXPECT_EQ(held, 1);
}

// The location table maps a word to its 1-based position and back; only positions 1-90 come back.
TEST_F(CampMenuTest, LocationWordsBecomePositionsAndPositionsOutside1To90BecomeNone) {
  kv::test::FieldProgramImage program;
  std::vector<std::uint16_t> table;
  for (int k = 0; k < 95; ++k) table.push_back(static_cast<std::uint16_t>(500 + k));
  table.push_back(0xFFFF);
  for (std::size_t k = 0; k < table.size(); ++k) {
    program.put_u16(kCampLocationTable + 2 * static_cast<std::uint32_t>(k), table[k]);
  }
  kv::test::InstalledDisc disc({{3100, program.entry()}});
  struct Case {
    int word, index;
  };
  for (const Case c : {Case{500, 1}, Case{589, 90}, Case{594, 95}, Case{499, 0}, Case{0xFFFF, 0}}) {
    EXPECT_EQ(camp_location_index(c.word), c.index) << c.word;
  }
  struct Back {
    int index, map;
  };
  for (const Back b : {Back{1, 500}, Back{90, 589}, Back{0, -1}, Back{91, -1}, Back{-5, -1}}) {
    EXPECT_EQ(camp_location_map(b.index), b.map) << b.index;
  }
}

TEST_F(CampMenuTest, LocationTableMissingFromTheImageGivesNoPosition) {
  kv::test::InstalledDisc disc(kv::test::InstalledDiscEntries{});
  EXPECT_EQ(camp_location_index(500), 0);
  EXPECT_EQ(camp_location_map(1), -1);
}

// Every kind registers the built pages and leaves the later half's pages to the not-ported report.
TEST_F(CampMenuTest, PageTableRegistersTheBuiltPagesOnly) {
  std::map<int, MenuPageHandler> pages;
  for (const auto& [page, handler] : camp_page_handlers()) pages[page] = handler;
  for (const int page : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 19}) {
    ASSERT_TRUE(pages.count(page)) << page;
    EXPECT_NE(pages[page], nullptr) << page;
  }
  for (const int page : {0, 12, 13, 18, 20}) EXPECT_FALSE(pages.count(page)) << page;
  EXPECT_EQ(pages[17], camp_save_page_handler);
}

// The menu frame hook reaches the developer tools' event sweep through the field hooks: nothing while the tools
// have not installed it, one press per menu frame once they have.
int& sweep_presses() {
  static int presses = 0;
  return presses;
}

TEST_F(CampMenuTest, TheMenuFrameHookPressesTheEventSweepOncePerFrameOnceInstalled) {
  field::FieldHooks& hooks = field::field_hooks();
  const auto kept = hooks.event_sweep_press;
  hooks.event_sweep_press = nullptr;
  camp_menu_frame_hook();
  sweep_presses() = 0;
  hooks.event_sweep_press = [] { ++sweep_presses(); };
  camp_menu_frame_hook();
  camp_menu_frame_hook();
  hooks.event_sweep_press = kept;
  EXPECT_EQ(sweep_presses(), 2);
}

}  // namespace
}  // namespace kv::game::menu
