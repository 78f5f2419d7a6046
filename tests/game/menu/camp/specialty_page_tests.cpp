// Tests of the specialty page: the tables of file 3004 and their bounds, the entry list, the bench refusals, and
// the page under a scripted pad (its modes, the spell switch, confirm and cancel).
#include "game/menu/camp/specialty_page.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "game/ap/seed.h"
#include "game/field/core/field_context.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/killer_moves.h"
#include "game/menu/camp/specialty_dialogs.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/window_list.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace f = kv::game::field;
using kv::test::MemberStats;
using kv::test::MenuButtonSounds;
using kv::test::MenuSounds;
using kv::test::PartyRecordBuilder;
using kv::test::PutMember;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using kv::test::menu_button::kFourth;

// Characters of the fixture: 1 a fighter, 2 (a caster) with spells, 6 without a kind.
std::vector<std::uint8_t> TablesFile() {
  // Each odd value here feeds one check: kind 7 for character 4, a move pointer out of range for
  // character 3 and a count of 200 for character 8. Characters 1 and 2 carry the well-formed
  // tables that the page tests run on.
  auto image = kv::test::MenuFileImage::Program(kv::test::kSpecialtyFileBytes);
  kv::test::SetSpecialtyPageKind(image, 1, 1);
  kv::test::SetSpecialtyPageKind(image, 2, 2);
  kv::test::SetSpecialtyPageKind(image, 4, 7);  // a kind the page does not know
  kv::test::SetKillerMoveGroups(image, 1, 30, 31);
  kv::test::SetKillerMoveBytes(image, 1, kv::test::kSpecialtyMoveByteArea, {0x05, 0x8a, 0x10});
  kv::test::SetKillerMovePointer(image, 3, 0x900000f0u);  // outside the image
  // The order fixes the places that the grid test uses: 47 lies at place 0, 48 at 1, 52 at 2, 60
  // at 3 and 49 at 4. Of these, 60 and 49 are left out of the castable list below.
  kv::test::SetCasterSpells(image, 2, {47, 48, 52, 60, 49});
  kv::test::SetCasterSpells(image, 8, {47}, 200);  // a count past the 32 places
  kv::test::SetCastableSpells(image, {47, 48, 52});
  kv::test::SetSpellByte(image, 47, 0x06);
  return image.entry();
}

// Fixture that starts a menu on the tables above before each test and drives it with single button
// presses. Tests that need other tables start the menu again with their own file.
class SpecialtyPageTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu({{kSpecialtyMenuFile, TablesFile()}, {3100, kv::test::SpecialtySkillsFieldProgram()}});
  }
  // The bench records view arrays that are local to a test, and a failed ASSERT leaves the test
  // before its own uninstall. Removing them here keeps later code from reading arrays that are
  // gone.
  void TearDown() override { f::install_bench_records(nullptr); }

  void Press(std::uint16_t button, int frames = 8) {
    // The button is down in the first frame and released in the rest, so one call is one press.
    // The script is as long as the run, which leaves frames after the press for windows to open or
    // close; callers ask for more than 8 where that takes longer.
    std::vector<std::uint16_t> words(static_cast<std::size_t>(frames), 0);
    words[0] = button;
    h_->pad(words);
    h_->run_frames(frames);
  }
};

// ---- Tables and their bounds ----

TEST_F(SpecialtyPageTest, TablesReadByCharacterWithDataBoundedBeforeUse) {
  EXPECT_EQ(specialty_page_kind(1), 1);
  EXPECT_EQ(specialty_page_kind(2), 2);
  EXPECT_EQ(specialty_page_kind(6), 0);
  EXPECT_EQ(specialty_page_kind(4), 0) << "an unknown kind byte opens nothing";
  EXPECT_EQ(specialty_page_kind(13), 0);
  EXPECT_EQ(killer_move_name_group(1), 30);
  EXPECT_EQ(killer_move_text_group(1), 31);
  // Moves are counted from 1: move 2 yields the second of the three bytes laid down, 0x8a. Move 33
  // reads as 0.
  EXPECT_EQ(killer_move_byte(1, 2), 0x8a);
  EXPECT_EQ(killer_move_byte(1, 33), 0);
  EXPECT_EQ(killer_move_byte(3, 1), 0) << "a move pointer outside the file reads as missing";
  EXPECT_EQ(caster_spell_count(2), 5);
  EXPECT_EQ(caster_spell_count(8), 32) << "the count from the file is bounded to the 32 places";
  EXPECT_EQ(caster_spell_count(1), 0);
  // Spell places, unlike moves, are counted from 0: place 3 holds the fourth spell, 60, and place
  // 32 is the first one past the bound of 32.
  EXPECT_EQ(caster_spell(2, 3), 60);
  EXPECT_EQ(caster_spell(2, 32), 0);
  EXPECT_TRUE(spell_castable(52));
  EXPECT_FALSE(spell_castable(60));
  // An empty cell of the page's spell grid holds 0, so 0 must not pass as a castable spell.
  EXPECT_FALSE(spell_castable(0));
  EXPECT_EQ(spell_byte(47), 0x06);
}

TEST_F(SpecialtyPageTest, ACastableListWithoutItsEndStopsAtTheFilesEnd) {
  auto image = kv::test::MenuFileImage::Program(0x6065);  // the file ends right after the list's first byte
  kv::test::SetCastableSpellBytes(image, {47});
  // This replaces the menu that SetUp started on the complete tables. Spell 47 is found in the one
  // byte that exists, while the search for 48 runs on to the end of the file and has to stop
  // there.
  StartMenu({{kSpecialtyMenuFile, image.entry()}});
  EXPECT_TRUE(spell_castable(47));
  EXPECT_FALSE(spell_castable(48));
}

// ---- The entry list ----

TEST_F(SpecialtyPageTest, EntryListHoldsTheKindEntryThenUsableSpecialtiesInOrder) {
  struct Case {
    const char* name;
    int character;
    std::vector<std::pair<int, std::int8_t>> skills;  // skill s gives specialty s its level
    std::vector<int> entries;
    int result;
  };
  // The result is the mode to open in. A lone fighter or caster entry leads straight to its own
  // mode, 2 or 3; once a usable specialty follows, the result is 1, the list. In the fourth case
  // skill 5 has level 4 but gives no entry, and 9 and 3 come out in ascending order although 9 was
  // given first.
  const Case cases[] = {
      {"fighter only", 1, {}, {-2}, 2},
      {"caster only", 2, {}, {-3}, 3},
      {"no kind", 6, {}, {-1}, 1},
      {"specialties 3 and 9", 1, {{9, 1}, {3, 2}, {5, 4}}, {-2, 3, 9}, 1},
      {"all five", 2, {{2, 1}, {3, 1}, {8, 1}, {9, 1}, {12, 10}}, {-3, 2, 3, 8, 9, 12}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartyRecordBuilder b;
    b.id(static_cast<std::int16_t>(c.character));
    for (const auto& [skill, level] : c.skills) b.skill(skill, level);
    PutMember(b, 0);
    f::select_member(0);
    auto* page = new SpecialtyPage();
    EXPECT_EQ(page->build_specialty_list(), c.result);
    // Just the first entry_count places are compared; what lies behind them in the array is not
    // part of the list.
    std::vector<int> got(page->entries.begin(), page->entries.begin() + page->entry_count);
    EXPECT_EQ(got, c.entries);
    page->detach();
    h_->run_frames(1);
  }
}

// ---- Bench ----

TEST_F(SpecialtyPageTest, ABenchedMemberIsRefusedWithOneLogLine) {
  PutMember(PartyRecordBuilder().id(1), 0);
  f::select_member(0);
  {
    // The inner scope ends this capture before the next one starts, so the later text holds the
    // refusal alone.
    kv::test::LogCapture log;
    EXPECT_FALSE(refuse_on_bench("specialty 9"));
    EXPECT_EQ(log.text(), "");
  }
  std::array<std::uint8_t, 96> status{};
  std::array<std::uint8_t, 208> stats{};
  // Byte 0 of the status block is the character's id, which is where the name of character 9 in
  // the log line comes from.
  status[0] = 9;
  f::BenchRecords bench;
  bench.status[0] = f::BlockView{status};
  bench.stats[0] = f::BlockView{stats};
  f::install_bench_records(&bench);
  // Places from 8 on select bench members: place 8 is entry 0 of the installed records.
  f::select_member(8);
  kv::test::LogCapture log;
  EXPECT_TRUE(refuse_on_bench("specialty 9"));
  EXPECT_EQ(log.text(), "[ap] bench: " + ap::character_name(9) + " is on the bench: specialty 9 refused\n");
  // The line itself comes without the newline that the log adds.
  EXPECT_EQ(bench_refusal_line(2, "a spell cast"),
            "[ap] bench: " + ap::character_name(2) + " is on the bench: a spell cast refused");
  // The selection leaves the bench before the records go, so it does not rest on a member that no
  // longer exists.
  f::select_member(0);
  f::install_bench_records(nullptr);
}

// ---- The page under the pad ----

TEST_F(SpecialtyPageTest, AFighterWithoutSpecialtiesOpensOnTheMovesAndCancelClosesThePage) {
  PutMember(PartyRecordBuilder().id(1).pair(2, 0), 0);
  f::select_member(0);
  auto* page = new SpecialtyPage();
  h_->run_frames(20);
  // With the move entry alone there is nothing to choose from, so the page takes the moves as its
  // home mode instead of the list.
  EXPECT_EQ(page->home, kSpecialtyModeMoves);
  EXPECT_EQ(page->mode, kSpecialtyModeMoves);
  // The offset is 204 plus the row: row 0 is slot A at 204, row 1 is slot B at 205.
  EXPECT_EQ(page->move_slot_offset(), 204);
  page->move_row = 1;
  EXPECT_EQ(page->move_slot_offset(), 205);
  // Confirm opens the move list for slot B: the byte it writes is 205.
  Press(kConfirm);
  auto* list = dynamic_cast<KillerMoveList*>(h_->windows().focus());
  ASSERT_NE(list, nullptr);
  // The list works out its target from its own row and group; matching 205 shows that the page
  // handed over the slot under its cursor.
  EXPECT_EQ(killer_move_slot_offset(list->row, list->group), 205u);
  list->close_cancel();
  h_->run_frames(10);
  ASSERT_EQ(h_->windows().focus(), page);
  MenuSounds().clear();
  Press(kCancel);
  EXPECT_EQ(page->closing, 1) << "no list to go back to";
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundCancel});
}

TEST_F(SpecialtyPageTest, ConfirmOnTheMoveEntryRebuildsInModeTwoAndCancelReturnsToTheList) {
  // The level in skill 9 adds a second entry, which makes the page open on the list rather than on
  // the moves.
  PutMember(PartyRecordBuilder().id(1).skill(9, 2), 0);
  f::select_member(0);
  auto* page = new SpecialtyPage();
  h_->run_frames(20);
  ASSERT_EQ(page->mode, kSpecialtyModeList);
  ASSERT_EQ(page->entry_count, 2);
  page->page_cursor = 0;
  MenuSounds().clear();
  Press(kConfirm);
  EXPECT_EQ(page->mode, kSpecialtyModeMoves);
  EXPECT_EQ(current_specialty_id(), kEntryMoves);
  // The move list opened for slot A.
  auto* list = dynamic_cast<KillerMoveList*>(h_->windows().focus());
  EXPECT_EQ(list, nullptr) << "the confirm only switched the mode";
  Press(kCancel);
  EXPECT_EQ(page->mode, kSpecialtyModeList);
  EXPECT_EQ(page->closing, 0);
  // The sounds are not cleared between the two presses, so this checks both and their order.
  EXPECT_EQ(MenuButtonSounds(), (std::vector<int>{kSoundConfirm, kSoundCancel}));
}

TEST_F(SpecialtyPageTest, SomebodysPartnerSeesOnlyTheNoticeAndCannotOpenTheList) {
  // Slot 0 (character 3) has character 1 as partner; character 1 in slot 1 is its partner.
  PutMember(PartyRecordBuilder().id(3).partner(1).equipment(5, kLinkItem), 0);
  PutMember(PartyRecordBuilder().id(1), 1);
  f::select_member(1);
  auto* page = new SpecialtyPage();
  h_->run_frames(20);
  ASSERT_EQ(page->mode, kSpecialtyModeMoves);
  // This is asked after the 20 frames, because without the link the confirm below would test an
  // ordinary fighter.
  ASSERT_EQ(f::find_partner_of(1), 3) << "the partner link survives the party upkeep";
  MenuSounds().clear();
  Press(kConfirm);
  EXPECT_EQ(h_->windows().focus(), page);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundButton});
}

TEST_F(SpecialtyPageTest, SpellGridShowsLearnedSpellsAndTheFourthButtonSwitchesThemBothWays) {
  // Character 2's list 47, 48, 52, 60, 49: learned flags 1, 0, -1, 1, 1.
  PutMember(PartyRecordBuilder().id(2).flag_byte(0, 1).flag_byte(2, 0xff).flag_byte(3, 1).flag_byte(4, 1), 0);
  f::select_member(0);
  auto* page = new SpecialtyPage();
  h_->run_frames(20);
  ASSERT_EQ(page->mode, kSpecialtyModeSpells);
  // Each cell is the spell multiplied by its learned flag: 47 x 1, 48 x 0, 52 x -1 and so on. A
  // negative cell is a learned spell that is switched off, and places past the count stay 0.
  const std::vector<int> expected = {47, 0, -52, 60, 49, 0};
  EXPECT_EQ(std::vector<int>(page->spells.begin(), page->spells.begin() + 6), expected);

  struct Step {
    int place;
    int cell;
    std::int8_t flag;
    std::vector<int> sounds;
  };
  // The steps build on each other on one page: place 0 goes from 47 to -47 and back, place 2 from
  // -52 to 52. Place 1 was never learned, so the button leaves it at 0 and makes no sound.
  const Step steps[] = {
      {0, -47, -1, {kSoundFourth}}, {0, 47, 1, {kSoundFourth}}, {2, 52, 1, {kSoundFourth}}, {1, 0, 0, {}}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.place);
    MenuSounds().clear();
    page->page_cursor = static_cast<std::int16_t>(s.place);
    Press(kFourth);
    EXPECT_EQ(page->spells[static_cast<std::size_t>(s.place)], s.cell);
    // The learned flags start at byte 60 of the stats, one for each place, so place 2 is byte 62.
    EXPECT_EQ(MemberStats(0).s8(60 + s.place), s.flag) << "the cell and the learned flag agree";
    EXPECT_EQ(MenuButtonSounds(), s.sounds);
  }

  // Spell 60 is not castable: confirm does nothing but the framework's sound 7.
  MenuSounds().clear();
  // Spell 60 at place 3 is learned and switched on, so its absence from the castable list is what
  // stops the cast.
  page->page_cursor = 3;
  Press(kConfirm);
  EXPECT_EQ(h_->windows().focus(), page);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundButton});
}

TEST_F(SpecialtyPageTest, BenchedMemberCannotUseASpecialtyButSwitchesSpells) {
  std::array<std::uint8_t, 96> status{};
  std::array<std::uint8_t, 208> stats{};
  const PartyRecordBuilder b = PartyRecordBuilder().id(2).skill(9, 3).flag_byte(0, 1);
  // The records are views, so the builder's bytes are copied into arrays that last until the
  // uninstall at the end. The page's writes can then be read straight from them.
  std::copy(b.status().begin(), b.status().end(), status.begin());
  std::copy(b.stats().begin(), b.stats().end(), stats.begin());
  f::BenchRecords bench;
  bench.status[0] = f::BlockView{status};
  bench.stats[0] = f::BlockView{stats};
  f::install_bench_records(&bench);
  f::select_member(8);
  auto* page = new SpecialtyPage();
  h_->run_frames(20);
  ASSERT_EQ(page->mode, kSpecialtyModeList);
  ASSERT_EQ(page->entry_count, 2);

  kv::test::LogCapture log;
  MenuSounds().clear();
  page->page_cursor = 1;
  Press(kConfirm);
  EXPECT_EQ(h_->windows().focus(), page) << "no scout dialog";
  EXPECT_NE(log.text().find("is on the bench: specialty 9 refused"), std::string::npos);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundButton});

  page->page_cursor = 0;
  Press(kConfirm);
  ASSERT_EQ(page->mode, kSpecialtyModeSpells);
  page->page_cursor = 0;
  Press(kFourth);
  EXPECT_EQ(static_cast<std::int8_t>(stats[60]), -1) << "the spell switch still works on the bench";
  // A cast is refused.
  Press(kFourth);
  // The press before this one switched spell 47 on again, so the refusal comes from the bench and
  // not from a cell that is switched off.
  Press(kConfirm);
  EXPECT_EQ(h_->windows().focus(), page);
  EXPECT_NE(log.text().find("a spell cast refused"), std::string::npos);
  // The page goes first, then the selection, then the records, so neither of the first two is left
  // pointing at a bench that has been removed.
  page->detach();
  h_->run_frames(2);
  f::select_member(0);
  f::install_bench_records(nullptr);
}

TEST_F(SpecialtyPageTest, AFamiliarErrandClosesThePageWithAValue) {
  PutMember(PartyRecordBuilder().id(1).skill(12, 4), 0);
  f::select_member(0);
  f::inventory_add_one(kItemFamiliar);
  // No draws are laid down here, so the test relies on these two session fields for the errand's
  // success. Both are put back at the end.
  h_->session().always_succeed = 1;
  h_->session().success_bonus = 100;
  auto* page = new SpecialtyPage();
  h_->run_frames(20);
  ASSERT_EQ(page->entry_count, 2);
  page->page_cursor = 1;
  Press(kConfirm, 10);
  auto* familiar = dynamic_cast<FamiliarDialog*>(h_->windows().focus());
  ASSERT_NE(familiar, nullptr);
  EXPECT_EQ(familiar->level, 4);
  Press(kConfirm, 10);  // the errand: success, message
  EXPECT_EQ(familiar->success, 1);
  // At level 4 the shop is 90 + (4 - 1) / 2 = 91, with the division rounding down.
  EXPECT_EQ(h_->session().argument, 91);
  ASSERT_EQ(page->closing, 0);
  // The message closes, then the dialog, then the page with value 0 (the page machine then opens the shop);
  // the page is watched frame by frame while it fades out.
  h_->pad({kConfirm});
  // The loop stops at the first frame that shows the page closing, so that its close kind and
  // result are read while the page still exists. The limit of 30 frames turns a page that stays
  // open into a failure instead of an endless loop.
  bool closed = false;
  for (int frame = 0; frame < 30 && !closed; ++frame) {
    h_->run_frames(1);
    closed = page->closing != 0;
  }
  ASSERT_TRUE(closed);
  EXPECT_EQ(page->close_kind, kCloseChosen);
  EXPECT_EQ(page->result, 0);
  h_->session().always_succeed = 0;
  h_->session().success_bonus = 0;
}

}  // namespace
}  // namespace kv::game::menu

namespace kv::game::menu {
namespace {

// A member of no kind with a usable specialty gets the list (kind entry -1, then specialty 3). Confirm on the
// kind entry opens nothing, yet still counts as a confirm (sound 2) and notes -1 as the last confirmed entry.
TEST_F(SpecialtyPageTest, ConfirmOnTheEntryOfNoKindOpensNothingWithTheConfirmSound) {
  PutMember(PartyRecordBuilder().id(6).skill(kSpecialtyMusic, 1), 0);
  f::select_member(0);
  auto* page = new SpecialtyPage();
  h_->run_frames(20);
  ASSERT_EQ(page->mode, kSpecialtyModeList);
  ASSERT_EQ(page->entry_count, 2);
  EXPECT_EQ(page->entries[0], kEntryNothing);
  EXPECT_EQ(page->entries[1], kSpecialtyMusic);

  // The value 99 is no entry of this list, so finding -1 afterwards proves that the confirm wrote
  // it.
  current_specialty_id() = 99;
  MenuSounds().clear();
  page->page_cursor = 0;
  Press(kConfirm);
  EXPECT_EQ(h_->windows().focus(), page);
  EXPECT_EQ(page->mode, kSpecialtyModeList);
  EXPECT_EQ(current_specialty_id(), kEntryNothing);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundConfirm});
}

}  // namespace
}  // namespace kv::game::menu
