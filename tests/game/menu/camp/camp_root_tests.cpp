// Tests of the camp menu's root page: the next-page table, the play time and member texts, the page under the
// page machine (commands, member choice, dialogs, the later half's pages leading back), the member boxes with
// the bench, and the item data read, patched and installed when the page closes.
#include "game/menu/camp/camp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/text_box.h"
#include "mods/loaded_mods.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/mods_builder.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::menu {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::map<std::uint32_t, Bytes>;
using kv::test::MenuHarness;
using kv::test::PartyRecordBuilder;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using pad_button::kDown;
constexpr int kFrameLimit = 400;

// File 2982 with the root page's texts: directives where numbers follow, short words elsewhere.
kv::test::MenuFileImage RootTexts() {
  auto program = kv::test::MenuFileImage::Program();
  program.text(0x80080084, "L")
      .text(0x80080088, "v")
      .text(0x80080098, "")
      .text(0x8008009c, "")
      .text(0x800800b0, "")
      .text(0x800800b4, "")
      .text(0x800800bc, "%3d")
      .text(0x800800c0, "!");
  program.text(0x800800cc, "N:");
  program.text(0x800800d0, "T").text(0x800800dc, ":").text(0x8008010c, " ").text(0x800800e0, "%02d");
  program.text(0x800800e8, "m").text(0x800800f4, "%9d").text(0x800800f8, "G").text(0x80080108, "%4d");
  return program;
}

TEST(CampRootPage, PlayTimeHoursMinutesAndSeparator) {
  struct Case {
    std::uint32_t minutes;
    int frame;
    int hours, rest;
    bool colon;
  };
  const Case cases[] = {
      {0, 0, 0, 0, false},        {59, 29, 0, 59, false},    {61, 30, 1, 1, true},
      {59999, 59, 999, 59, true}, {60000, 1, 999, 0, false}, {61000, 45, 999, 40, true},
  };
  for (const Case& c : cases) {
    const RootPlayTime t = root_play_time(c.minutes, c.frame);
    EXPECT_EQ(t.hours, c.hours) << c.minutes;
    EXPECT_EQ(t.minutes, c.rest) << c.minutes;
    EXPECT_EQ(t.colon, c.colon) << c.minutes << " frame " << c.frame;
  }
}

TEST(CampRootPage, ExpPercentOfTheLevelSpan) {
  struct Case {
    std::int32_t span, needed;
    int percent;
  };
  const Case cases[] = {{0, 10, 0}, {100, 25, 75}, {100, 100, 0}, {300, 0, 100}, {2000000000, 0, 100}, {100, 150, -50}};
  for (const Case& c : cases) EXPECT_EQ(root_exp_percent(c.span, c.needed), c.percent) << c.span << " " << c.needed;
}

TEST(CampRootPage, TextsComeFromTheProgramFile) {
  kv::test::MenuHarnessOptions options;
  options.menu_type = kMenuTypeMain;
  options.disc = Entries{{2982, RootTexts().entry()}};
  MenuHarness h(options);
  EXPECT_EQ(camp_root_level_text(7), "Lv  7!");
  EXPECT_EQ(camp_root_time_text({12, 5, true}, 1234, 56), "T 12:05m     1234G  56");
  EXPECT_EQ(camp_root_time_text({999, 59, false}, 0, 0), "T999 59m        0G   0");
}

// The root page run by the page machine over a disc with its texts, a party and the header's button map.
class CampRootTest : public ::testing::Test {
 protected:
  void TearDown() override {
    harness_.reset();
    set_camp_menu_save_word(0);
    mods::reset_loaded_mods();
  }

  void open(Entries entries = {}) {
    entries[2982] = RootTexts().entry();
    kv::test::MenuHarnessOptions options;
    options.menu_type = kMenuTypeMain;
    options.disc = entries;
    options.start_runtime = false;
    harness_ = std::make_unique<MenuHarness>(options);
    kv::test::WriteMenuButtonMap();
    for (int slot = 0; slot < 8; ++slot) member(PartyRecordBuilder(), slot);
    member(PartyRecordBuilder().id(1).name("Ann").level(5).hp(100, 100, 80).mp(10, 10, 5).exp(0), 0);
    member(PartyRecordBuilder().id(2).name("Bo").level(3).conditions(0x01).hp(90, 90, 0), 1);
    register_menu_page(kRootPage, camp_root_page_handler);
    harness_->start_runtime();
  }
  static void member(const PartyRecordBuilder& b, int slot) {
    const field::BlockView status = field::field_context().member_status;
    const field::BlockView stats = field::field_context().member_stats;
    std::copy(b.status().begin(), b.status().end(), status.data() + 96 * slot);
    std::copy(b.stats().begin(), b.stats().end(), stats.data() + 208 * slot);
  }

  CampMenu* root() { return dynamic_cast<CampMenu*>(focused_widget()); }

  // Runs page frames, pressing `button` every other frame, until `done` holds; false when the frame limit or
  // the menu's end came first.
  bool drive(const std::function<bool()>& done, std::uint16_t button) {
    for (int frame = 0; frame < kFrameLimit; ++frame) {
      if (done()) return true;
      harness_->pad({static_cast<std::uint16_t>(frame % 2 == 0 ? button : 0)});
      if (harness_->run_pages(1)) return done();
    }
    return false;
  }
  // Idle frames until the root page takes input again (a new page has faded in).
  bool root_ready() {
    return drive([this] { return root() != nullptr && root()->fade_state == 0 && root()->closing == 0; }, 0);
  }
  // Moves the command cursor to `command` and confirms it.
  void choose(int command) {
    ASSERT_TRUE(root_ready());
    ASSERT_TRUE(drive([&] { return root()->choice == command; }, kDown));
    CampMenu* page = root();
    const auto before = kv::test::MenuSounds().size();
    ASSERT_TRUE(drive([&] { return kv::test::MenuSounds().size() > before || focused_widget() != page; }, kConfirm));
  }

  // One press of `button` held for a single frame, then idle frames past the input lock a held face button sets
  // (4 frames), so the press reaches the focused widget exactly once.
  void press_once(std::uint16_t button) {
    harness_->pad({button});
    harness_->run_pages(kSettleFrames);
  }
  static constexpr int kSettleFrames = 8;

  kv::test::MenuSoundLog sound_log_;
  std::unique_ptr<MenuHarness> harness_;
};

// Each command of the root page leads to its page: specialty 2, items 3, equipment 4, skills 5, status 6 and
// options 7 (the four member commands after a member is chosen), the combat dialog's tactics, party order and
// formation to 8, 9 and 10, and the data dialog to the save page 17. Only the root page has a handler here, so
// every other page comes back to a new root page.
TEST_F(CampRootTest, ResultsLeadToTheirPages) {
  struct Case {
    const char* name;
    int command;
    bool member;        // a member is chosen after the command
    int dialog_choice;  // the combat or data dialog's choice; -1 no dialog
    int page;
  };
  const Case cases[] = {
      {"specialty", kRootCommandSpecialty, true, -1, 2}, {"items", kRootCommandItems, false, -1, 3},
      {"equipment", kRootCommandEquipment, true, -1, 4}, {"skills", kRootCommandSkills, true, -1, 5},
      {"status", kRootCommandStatus, true, -1, 6},       {"options", kRootCommandOptions, false, -1, 7},
      {"tactics", kRootCommandCombat, false, 0, 8},      {"party order", kRootCommandCombat, false, 1, 9},
      {"formation", kRootCommandCombat, false, 2, 10},   {"load", kRootCommandData, false, 1, 17},
  };
  open();
  kv::test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(drive([&] { return harness_->pages().page == kRootPage; }, 0));
    choose(c.command);
    if (c.dialog_choice >= 0) {
      auto* dialog = dynamic_cast<Dialog*>(focused_widget());
      ASSERT_NE(dialog, nullptr);
      const std::int16_t* choice = c.command == kRootCommandCombat ? &dynamic_cast<CombatMenu*>(dialog)->choice
                                                                   : &dynamic_cast<DataMenu*>(dialog)->choice;
      ASSERT_TRUE(drive([&] { return *choice == c.dialog_choice; }, kDown));
    }
    if (c.member) ASSERT_EQ(root()->mode, 1);
    ASSERT_TRUE(drive([&] { return harness_->pages().page == c.page; }, kConfirm));
  }
}

TEST_F(CampRootTest, MemberCommandsRefuseAFallenMemberExceptTheStatusPage) {
  open();
  kv::test::LogCapture log;
  // Equipment (2): slot 1's fallen member and slot 2, which holds nobody, are refused: nothing happens and no
  // sound at all plays, not even the button click (7) of a handler that sets no sound of its own.
  choose(kRootCommandEquipment);
  ASSERT_EQ(root()->mode, 1);
  harness_->run_pages(kSettleFrames);  // the member cursor's first placement slides in
  for (const std::int16_t refused : {std::int16_t{1}, std::int16_t{2}}) {
    SCOPED_TRACE(refused);
    harness_->session().member_slot = refused;
    const auto before = kv::test::MenuSounds();
    press_once(kConfirm);
    EXPECT_EQ(kv::test::MenuSounds(), before);
    ASSERT_NE(root(), nullptr);
    EXPECT_EQ(root()->closing, 0);
  }

  // Cancel goes back to the command list without leaving the page.
  CampMenu* page = root();
  ASSERT_TRUE(drive([&] { return page->mode == 0; }, kCancel));
  EXPECT_EQ(root(), page);
  EXPECT_EQ(kv::test::MenuSounds().back(), kSoundCancel);

  // Status (4) accepts the fallen member; page 6 has no handler, so the menu comes back to a new root page.
  choose(kRootCommandStatus);
  harness_->session().member_slot = 1;
  ASSERT_TRUE(
      drive([&] { return harness_->pages().page == 6 || (harness_->pages().page == kRootPage && root() != page); },
            kConfirm));
  ASSERT_TRUE(root_ready());
  EXPECT_NE(log.text().find("menu: page 6 is not ported yet"), std::string::npos);
  EXPECT_EQ(harness_->session().root_choice, kRootCommandStatus);
  EXPECT_EQ(root()->choice, kRootCommandStatus);  // the new page starts on the command chosen last
  EXPECT_EQ(field::current_slot(), 1);

  // Options (5) goes to page 7 directly, which leads back too; cancel on the root ends the menu.
  choose(kRootCommandOptions);
  ASSERT_TRUE(root_ready());
  EXPECT_NE(log.text().find("menu: page 7 is not ported yet"), std::string::npos);
  bool ended = false;
  for (int frame = 0; frame < kFrameLimit && !ended; ++frame) {
    harness_->pad({static_cast<std::uint16_t>(frame % 2 == 0 ? kCancel : 0)});
    ended = harness_->run_pages(1);
  }
  EXPECT_TRUE(ended);
}

TEST_F(CampRootTest, DataDialogRefusesSaveUnlessAllowedAndLoadGoesToTheSavePage) {
  open();
  kv::test::LogCapture log;
  choose(kRootCommandData);
  auto* data = dynamic_cast<DataMenu*>(focused_widget());
  ASSERT_NE(data, nullptr);
  // Save while saving is not allowed: nothing happens, no sound (not even the button click).
  harness_->run_pages(kSettleFrames);  // the dialog takes input from its fifth tick
  const auto before = kv::test::MenuSounds();
  press_once(kConfirm);
  EXPECT_EQ(kv::test::MenuSounds(), before);
  EXPECT_EQ(focused_widget(), data);
  EXPECT_EQ(data->closing, 0);
  // Load: the page closes with 6 and the load mode set; page 17 follows.
  ASSERT_TRUE(drive([&] { return data->choice == 1; }, kDown));
  ASSERT_TRUE(drive([&] { return harness_->pages().page == kMenuPageSave; }, kConfirm));
  EXPECT_EQ(harness_->session().load_mode, 1);
}

TEST_F(CampRootTest, DataDialogSavesWhenAllowedAndCombatChoicesLeadBack) {
  open();
  set_camp_menu_save_word(kCampSaveAllowed);
  kv::test::LogCapture log;
  choose(kRootCommandData);
  ASSERT_NE(dynamic_cast<DataMenu*>(focused_widget()), nullptr);
  ASSERT_TRUE(drive([&] { return harness_->pages().page == kMenuPageSave; }, kConfirm));
  EXPECT_EQ(harness_->session().load_mode, 0);

  // The combat dialog's third choice (formation) is result 9, page 10, which leads back to the root.
  ASSERT_TRUE(drive([&] { return harness_->pages().page == kRootPage; }, 0));
  choose(kRootCommandCombat);
  auto* combat = dynamic_cast<CombatMenu*>(focused_widget());
  ASSERT_NE(combat, nullptr);
  ASSERT_TRUE(drive([&] { return combat->choice == 2; }, kDown));
  ASSERT_TRUE(drive([&] { return harness_->pages().page == 10; }, kConfirm));
  ASSERT_TRUE(root_ready());
  EXPECT_NE(log.text().find("menu: page 10 is not ported yet"), std::string::npos);
}

TEST_F(CampRootTest, MemberBoxesShowTheParty) {
  open();
  // Slot 0 has earned three quarters of the EXP between levels 4 and 5 (the game's EXP rule gives the totals).
  const std::int32_t low = field::exp_for_level(4);
  const std::int32_t high = field::exp_for_level(5);
  ASSERT_GT(high, low);
  const std::int32_t earned = (high - low) * 3 / 4;
  field::field_context().member_status.set_s32(16, low + earned);
  ASSERT_TRUE(root_ready());
  CampMenu* page = root();
  ASSERT_EQ(page->member_count, 8);
  // Slot 0: graphic, level and name lines, HP/MP of slot 0 and the EXP entry; an empty slot has no entries.
  const TextBox& box = *page->member_boxes[0];
  const auto find = [&box](std::int16_t kind) -> const TextEntry* {
    for (const TextEntry& e : box.entries) {
      if (e.kind == kind) return &e;
    }
    return nullptr;
  };
  ASSERT_NE(find(kEntryGraphic), nullptr);
  const TextEntry* hp = find(kEntryHpMp);
  ASSERT_NE(hp, nullptr);
  EXPECT_EQ(hp->arg, 0);
  const TextEntry* exp = find(kEntryValue);
  ASSERT_NE(exp, nullptr);
  EXPECT_EQ(exp->level, 5);
  EXPECT_EQ(exp->value, high - low - earned);
  EXPECT_EQ(exp->percent, earned * 100 / (high - low));
  EXPECT_TRUE(page->member_boxes[4]->entries.empty());
  EXPECT_EQ(page->member_boxes[0]->layout_rect[1], 8);
  EXPECT_EQ(page->member_boxes[3]->layout_rect[1], 8 + 3 * 46);
  EXPECT_EQ(page->time_box->ot_cell, 7);
}

TEST_F(CampRootTest, TimeLineWritesPlayMinutesAndBlinksItsSeparator) {
  open();
  ASSERT_TRUE(root_ready());
  CampMenu* page = root();
  kv::game::play_seconds_set(3 * 3600 + 125);
  harness_->run_pages(1);
  EXPECT_EQ(field::field_context().header_block.u32(kHeaderPlayMinutes), 3u * 60 + 2);
  EXPECT_EQ(page->frames_in_second, 1);
  harness_->run_pages(1);
  EXPECT_EQ(page->frames_in_second, 2);
}

TEST_F(CampRootTest, BenchMembersGiveTwelveBoxesThatScrollWithTheCursor) {
  std::array<std::array<std::uint8_t, 96>, 4> status{};
  std::array<std::array<std::uint8_t, 208>, 4> stats{};
  field::BenchRecords bench;
  for (std::size_t i = 0; i < 4; ++i) {
    bench.status[i] = field::BlockView{status[i]};
    bench.stats[i] = field::BlockView{stats[i]};
  }
  status[1][0] = 9;
  open();
  field::install_bench_records(&bench);
  ASSERT_TRUE(root_ready());
  CampMenu* page = root();
  EXPECT_EQ(page->member_count, 12);
  EXPECT_NE(page->member_boxes[11], nullptr);
  EXPECT_NE(std::find_if(page->member_boxes[9]->entries.begin(), page->member_boxes[9]->entries.end(),
                         [](const TextEntry& e) { return e.kind == kEntryHpMp; }),
            page->member_boxes[9]->entries.end());
  // A scroll of 6 quarter rows moves every box up by 6 x 46 / 4 = 69 pixels.
  harness_->session().member_scroll = 6;
  harness_->run_pages(1);
  EXPECT_EQ(page->member_boxes[0]->offset[1], -69);
  EXPECT_EQ(page->member_boxes[11]->offset[1], -69);
  field::install_bench_records(nullptr);
}

// Prices that the item lookups of the party code (ReduceGetItemData) give while a page stands in for the options
// page: the page entered after the root page closed.
std::vector<std::int32_t>& looked_up() {
  static std::vector<std::int32_t> prices;
  return prices;
}
void LookingUpPage(MenuPages& pages) {
  if (pages.phase != kPagePhaseEnter) return;
  for (int item = 1; item <= 4; ++item) looked_up().push_back(field::ReduceGetItemData(item, 0));
  // Back to the root page, as for a page that is not there.
  pages.top = static_cast<std::int16_t>(pages.top - 1);
  pages.go_to(kRootPage);
}

TEST_F(CampRootTest, ItemDataIsReadPatchedAndInstalledWhenThePageCloses) {
  kv::test::TempDir dir;
  kv::test::BuildModPackage(dir.path(), {"a", "1", {{"a.patch", "item 2 price 100 70\nitem 3 price 5 6\n"}}});
  mods::set_mods_source(dir.path().string(), "a");

  kv::test::ItemRecordBuilder items;
  items.item(1).price(10);
  items.item(2).price(100);
  items.item(3).price(40);
  Bytes table = items.records(3);
  table.resize(table.size() + 20, 0xEE);  // a ragged tail is no record
  const kv::test::MenuTimSpec tim = kv::test::MakeMenuTim(64, 64, 16, 7);
  const Bytes data = kv::test::BuildMenuDataBlock({{0, Bytes(12, 0x5A)}}, kv::test::BuildMenuTim(tim));
  const Bytes resource(100, 0x33);
  Entries entries;
  entries[3000] = kv::test::BuildSlzBlock(1, data);
  entries[3001] = kv::test::BuildSlzBlock(0, Bytes(3000, 1));  // more than a sector
  entries[3002] = kv::test::BuildSlzBlock(1, table);
  entries[3003] = kv::test::BuildSlzBlock(1, resource);
  open(entries);
  ASSERT_TRUE(root_ready());
  EXPECT_TRUE(menu_context().menu_data.empty());  // installed only when the page closes

  // The options page closes the root page; the next root page finds the data installed and reads nothing.
  looked_up().clear();
  register_menu_page(kRootCommandOptions + 2, LookingUpPage);
  kv::test::LogCapture log;
  choose(kRootCommandOptions);
  ASSERT_TRUE(root_ready());
  const MenuContext& ctx = menu_context();
  const std::uint32_t cut = runtime::load_u32le(data, 24).value_or(0);
  EXPECT_EQ(ctx.menu_data.size(), cut);
  EXPECT_TRUE(std::equal(ctx.menu_data.begin(), ctx.menu_data.end(), data.begin()));
  const MenuSession& s = harness_->session();
  ASSERT_EQ(s.item_table.size(), 3u);
  EXPECT_EQ(ctx.item_table, s.item_table.data());
  EXPECT_EQ(ctx.item_count, 3u);
  EXPECT_EQ(runtime::load_u32le(s.item_table[0].bytes, 0).value_or(0), 10u);
  EXPECT_EQ(runtime::load_u32le(s.item_table[1].bytes, 0).value_or(0), 70u);  // patched
  EXPECT_EQ(runtime::load_u32le(s.item_table[2].bytes, 0).value_or(0), 40u);  // old value did not match
  EXPECT_EQ(s.file3003_held, 1);
  bool held = false;
  for (int slot = 0; slot < kMenuResourceSlots; ++slot) {
    const MenuSlotRef ref = menu_resource_slot(slot);
    if (ref.bytes != nullptr && *ref.file == kMenuItemFile) held = *ref.bytes == resource;
  }
  EXPECT_TRUE(held);
  EXPECT_EQ(root()->item_data_handle, 0);
  // The data block's image went to (384, 384) and its colour tables to (288, 480).
  EXPECT_EQ(MenuHarness::vram(384, 384, 64, 64), tim.pixels);
  EXPECT_EQ(MenuHarness::vram(288, 480, 16, 16), tim.colours);

  // The page after the root page looks items up in the same patched records (item 4 lies past them: 0).
  EXPECT_EQ(looked_up(), (std::vector<std::int32_t>{10, 70, 40, 0}));
  EXPECT_EQ(log.text().find("ERROR ReduceGetItemData"), std::string::npos) << log.text();
  // The records leave with the session: outside a menu the lookups have no table again.
  harness_.reset();
  EXPECT_FALSE(field::menu_item_table().loaded());
  EXPECT_EQ(menu_context().item_table, nullptr);
}

TEST_F(CampRootTest, APageClosedBeforeItsReadCancelsIt) {
  Entries entries;
  entries[3000] = kv::test::BuildSlzBlock(1, kv::test::BuildMenuDataBlock({}, {}));
  entries[3001] = kv::test::BuildSlzBlock(0, Bytes(16, 1));
  entries[3002] = kv::test::BuildSlzBlock(0, Bytes(48, 2));
  entries[3003] = kv::test::BuildSlzBlock(0, Bytes(16, 3));
  open(entries);
  // The root page is made (once the page's files are in) and queues its read.
  ASSERT_TRUE(drive([this] { return root() != nullptr; }, 0));
  CampMenu* page = root();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->item_data_handle, 0);
  page->detach();
  EXPECT_TRUE(menu_context().menu_data.empty());
  EXPECT_TRUE(bgload_idle_for(&page->client));
}

}  // namespace
}  // namespace kv::game::menu
