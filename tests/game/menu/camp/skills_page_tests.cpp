// Tests of the skills page: raise costs, raising and switching skills, the order of the raise announcements, and
// the page under a scripted pad (a raise for points, a refused raise, the fourth button's switch).
#include "game/menu/camp/skills_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "disc/release.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "game/menu/framework/window_list.h"
#include "tests/support/field/party_record_builder.h"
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
using kv::test::menu_button::kThird;

/// The page's menu file 3014 with raise costs: cost (skill, level) = `base` + level for every skill, and the
/// column header text "Lv".
std::vector<std::uint8_t> CostFile(int base) {
  auto program = kv::test::MenuFileImage::Program();
  program.put_text(kSkillColumnHeader, "Lv");
  for (int s = 1; s <= kFieldSkillCount; ++s) {
    for (int level = 0; level < 10; ++level) {
      program.put_u8(kSkillCostTable + static_cast<std::uint32_t>(10 * s + level),
                     static_cast<std::uint8_t>(base + level));
    }
  }
  return program.entry();
}

class SkillsPageTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override { StartMenu({{kSkillsMenuFile, CostFile(10)}}); }
};

// ---- Page decisions ----

// The column headers stand at the two x positions of the release's layout table: the console text for the English
// table (its header flag clear; x 56 and 204), string 0 of list 15 for the French one (flag set; x 16 and 164).
TEST_F(SkillsPageTest, ColumnHeadersFollowTheReleasesLayoutTable) {
  struct Case {
    const char* name;
    std::int32_t release;
    int x0, x1;
  };
  const Case cases[] = {
      {"North America", kv::disc::kReleaseNorthAmerica, 56, 204},
      {"France", kv::disc::kReleaseFrance, 16, 164},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::disc::set_current_release(c.release);
    auto* page = new SkillsPage();
    ASSERT_GE(page->list_box->entries.size(), 2u);
    EXPECT_EQ(page->list_box->entries[0].x, c.x0);
    EXPECT_EQ(page->list_box->entries[1].x, c.x1);
    EXPECT_EQ(page->list_box->entries[0].y, 8);
    EXPECT_EQ(page->list_box->entries[1].y, 8);
    page->detach();
  }
  kv::disc::release_reset();
}

// The specialty detail's second column header stands at the layout table's x for the release (224 for the English
// and French tables, 256 for the German one); its other headers stand where they always do.
TEST_F(SkillsPageTest, TheSpecialtyDetailsSecondHeaderFollowsTheReleasesLayoutTable) {
  struct Case {
    const char* name;
    std::int32_t release;
    int x;
  };
  const Case cases[] = {
      {"North America", kv::disc::kReleaseNorthAmerica, 224},
      {"France", kv::disc::kReleaseFrance, 224},
      {"Germany", kv::disc::kReleaseGermany, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::disc::set_current_release(c.release);
    auto* detail = new SpecialtyDetail(1);
    std::vector<int> header_xs;
    for (const TextEntry& e : detail->box->entries) {
      if (e.y == 32) header_xs.push_back(e.x);
    }
    EXPECT_EQ(header_xs, (std::vector<int>{16, 80, 160, c.x}));
    detail->detach();
  }
  kv::disc::release_reset();
}

TEST_F(SkillsPageTest, RaiseCostFallsWithSkillElevenButNeverBelowOne) {
  struct Case {
    int skill, level, skill11, cost;
  };
  const Case cases[] = {
      {1, 0, 0, 10}, {46, 9, 0, 19}, {20, 3, 2, 9}, {20, 0, 5, 1}, {20, 4, 5, 4}, {20, 10, 0, 0}, {47, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.skill << "/" << c.level << "/" << c.skill11);
    PutMember(PartyRecordBuilder().id(1).skill(11, static_cast<std::int8_t>(c.skill11)), 0);
    f::select_member(0);
    EXPECT_EQ(skill_raise_cost(c.skill, c.level), c.cost);
  }
}

TEST_F(SkillsPageTest, RaiseTakesPointsAndKeepsASwitchedOffSkillOff) {
  struct Case {
    const char* name;
    int skill;
    std::int8_t byte;
    int points;
    bool raised;
    std::int8_t byte_after;
    int points_after;
  };
  const Case cases[] = {
      {"raise", 20, 2, 50, true, 3, 38},          {"switched off stays off", 40, -2, 50, true, -3, 38},
      {"exactly enough", 20, 0, 10, true, 1, 0},  {"too few points", 20, 3, 12, false, 3, 12},
      {"top level", 20, 10, 500, false, 10, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutMember(PartyRecordBuilder()
                  .id(1)
                  .skill(c.skill, c.byte)
                  .stats_byte(26, static_cast<std::uint8_t>(c.points))
                  .stats_byte(27, static_cast<std::uint8_t>(c.points >> 8)),
              0);
    f::select_member(0);
    EXPECT_EQ(skill_raise(c.skill), c.raised);
    EXPECT_EQ(MemberStats(0).s8(92 + c.skill), c.byte_after);
    EXPECT_EQ(MemberStats(0).s16(26), c.points_after);
  }

  // Only skills 33-46 with a level switch.
  PutMember(PartyRecordBuilder().id(1).skill(33, 4).skill(46, 0).skill(20, 4), 0);
  f::select_member(0);
  EXPECT_TRUE(skill_toggle(33));
  EXPECT_EQ(MemberStats(0).s8(92 + 33), -4);
  EXPECT_TRUE(skill_toggle(33));
  EXPECT_EQ(MemberStats(0).s8(92 + 33), 4);
  EXPECT_FALSE(skill_toggle(46));
  EXPECT_FALSE(skill_toggle(20));
  EXPECT_EQ(MemberStats(0).s8(92 + 20), 4);
}

TEST_F(SkillsPageTest, RaiseMessagesComeSpecialtiesFirstOnePerChange) {
  SpecialtyLevels before;
  SpecialtyLevels after;
  before.specialty.fill(-1);
  before.super_specialty.fill(-1);
  after = before;
  after.specialty[2] = 0;   // specialty 3 begun: level 0 announces nothing
  after.specialty[4] = 2;   // specialty 5 new
  before.specialty[6] = 2;  // specialty 7 up
  after.specialty[6] = 3;
  after.super_specialty[0] = 1;   // super specialty 1 new
  before.super_specialty[3] = 2;  // super specialty 4 up
  after.super_specialty[3] = 3;

  std::vector<std::vector<int>> shown;
  for (const bool supers : {false, true}) {
    for (RaiseMessage m = next_raise_message(before, after, supers); m.message >= 0;
         m = next_raise_message(before, after, supers)) {
      shown.push_back({m.message, m.number, m.level});
    }
  }
  const std::vector<std::vector<int>> expected = {{0, 5, 2}, {1, 7, 3}, {2, 1, 1}, {3, 4, 3}};
  EXPECT_EQ(shown, expected);
}

// The raise notice after a raise that made specialty 5 (level 2), lifted specialty 7 (2 to 3), made super
// specialty 1 (level 1) and lifted super specialty 4 (2 to 3), for member id 3: one message dialog per change,
// specialties first, each with message list 12 and its message number (0 new, 1 up, 2 new super, 3 super up), and
// the font slots the message names: the member's name (list 0 string 3 + 24 = 27), the specialty's name (list 7
// string number - 1) or the super specialty's (list 8), and after a level-up the new level (list 0 string level).
// The page texts give list 12's message n as n + 1 blanks 4 wide, so the drawn message's box is 4 (n + 1) + 32 wide.
TEST_F(SkillsPageTest, RaiseNoticeShowsOneMessageWithItsFontSlotsPerChange) {
  std::vector<std::vector<std::vector<std::uint8_t>>> lists(13);
  for (int n = 0; n < 4; ++n) lists[12].push_back(std::vector<std::uint8_t>(static_cast<std::size_t>(n + 1), 1));
  menu_context().page_graphics = kv::test::BuildMenuDataBlock(
      {{0, kv::test::BuildMenuStringTable(lists)}, {1, kv::test::BuildMenuGlyphTable(kv::test::DigitMenuFont())}}, {});
  set_menu_offset_table(menu_context().page_graphics);  // as the page installs its texts
  set_menu_string_tables(menu_table_record(1), menu_table_record(0));
  PutMember(PartyRecordBuilder().id(3), 0);
  f::select_member(0);
  new Widget();  // the notice's opener, focused
  auto* notice = new RaiseNotice();
  notice->before.specialty.fill(-1);
  notice->before.super_specialty.fill(-1);
  notice->after = notice->before;
  notice->after.specialty[4] = 2;
  notice->before.specialty[6] = 2;
  notice->after.specialty[6] = 3;
  notice->after.super_specialty[0] = 1;
  notice->before.super_specialty[3] = 2;
  notice->after.super_specialty[3] = 3;

  struct Step {
    int message;
    std::vector<std::pair<int, int>> slots;  // (list, string) of slots 0, 1, ...; the rest stay unset
  };
  const Step steps[] = {{0, {{0, 27}, {7, 4}}}, {1, {{0, 27}, {7, 6}, {0, 3}}}, {2, {{8, 0}}}, {3, {{8, 3}, {0, 3}}}};
  Widget* previous = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.message);
    for (int k = 0; k < kMenuFontSlots; ++k) set_menu_font_slot(k, {}, {}, -1, -1);
    for (int frame = 0; frame < 40 && (notice->waiting_child == nullptr || notice->waiting_child == previous);
         ++frame) {
      h_->run_frames(1);
    }
    auto* dialog = dynamic_cast<ConfirmDialog*>(notice->waiting_child);
    ASSERT_NE(dialog, nullptr);
    const MessageBox* message = nullptr;
    for (const WindowEntry& e : dialog->children->entries()) {
      if (auto* m = dynamic_cast<const MessageBox*>(e.task)) message = m;
    }
    ASSERT_NE(message, nullptr);
    ASSERT_NE(message->sprites, nullptr);
    EXPECT_EQ(message->sprites->list, 12);
    EXPECT_EQ(message->layout_rect[2], 4 * (step.message + 1) + 32);
    for (int k = 0; k < 3; ++k) {
      const MenuFontSlot& slot = menu_font_slot(k);
      const std::pair<int, int> want =
          k < static_cast<int>(step.slots.size()) ? step.slots[static_cast<std::size_t>(k)] : std::pair(-1, -1);
      EXPECT_EQ(std::pair(static_cast<int>(slot.list), static_cast<int>(slot.string)), want) << "slot " << k;
    }
    previous = dialog;
    dialog->close_with(0);
  }
  for (int frame = 0; frame < 40 && notice->state != 4; ++frame) h_->run_frames(1);
  EXPECT_EQ(notice->state, 4) << "no fifth message";
  EXPECT_EQ(notice->waiting_child == nullptr || notice->waiting_child == previous, true);
}

// ---- The specialty list and its detail dialogs ----

// A party whose skills make specialties of one, two and three skills, one of them through a switched-off skill,
// and super specialties over two members. Every page text is NumberedMenuStrings (string n of list L draws
// 100 L + n in the digit font), so a drawn text says which list and string it is and in which colour mode.
//
// Specialty rows: 2 = skills 3, 4, 5; 5 = skills 6, 40; 9 = skill 8; 12 = skill 9. Super specialty rows:
// 2 = specialties 5 and 12; 4 = 12 and 9; 6 = 2 and 5.
// Member slot 0 (id 1): skills 3 = 4, 4 = 6 (specialty 2: two of three learned, level 0); 6 = 4, 40 = -6 switched
// off (specialty 5: level (4 + 6) / 2 = 5); 9 = 1 (specialty 12: level 1); no skill 8 (specialty 9: -1, unlisted).
// Member slot 5 (id 2): skills 6 = 7, 40 = 7 (specialty 5: level 7); 9 = 8 (specialty 12: level 8).
// Super 2: A = 5 at levels 5 and 7, both above 3 (two experts), B = 12 known: complete, level (5 + 7) / 3 = 4.
// Super 4: A = 12 at 1 and 8 (one expert), nobody knows specialty 9: level -1, unlisted.
// Super 6: A = 2 at level 0 (no expert), B = 5 known: one of two, level 0.
class SpecialtyListTest : public SkillsPageTest {
 protected:
  void SetUp() override {
    StartMenu({{kSkillsMenuFile, CostFile(10)},
               {3100, kv::test::SpecialtyTablesFieldProgram(
                          {{2, {3, 4, 5}}, {5, {6, 40, 0}}, {9, {8, 0, 0}}, {12, {9, 0, 0}}},
                          {{2, {5, 12}}, {4, {12, 9}}, {6, {2, 5}}})}});
    kv::disc::set_current_release(kv::disc::kReleaseNorthAmerica);
    menu_context().page_graphics =
        kv::test::BuildMenuDataBlock({{0, kv::test::BuildMenuStringTable(kv::test::NumberedMenuStrings(16, 48))},
                                      {1, kv::test::BuildMenuGlyphTable(kv::test::DigitMenuFont())}},
                                     {});
    kv::test::ClearParty();
    PutMember(PartyRecordBuilder().id(1).skill(3, 4).skill(4, 6).skill(6, 4).skill(40, -6).skill(9, 1), 0);
    PutMember(PartyRecordBuilder().id(2).skill(6, 7).skill(40, 7).skill(9, 8), 5);
    f::select_member(0);
  }
  void TearDown() override { kv::disc::release_reset(); }

  /// Opens the page and, with the third button, its specialty list.
  SpecialtyList* OpenList() {
    page_ = new SkillsPage();
    h_->run_frames(20);
    MenuSounds().clear();
    h_->pad({kThird, 0, 0, 0});
    h_->run_frames(4);
    return dynamic_cast<SpecialtyList*>(page_->waiting_child);
  }

  SkillsPage* page_ = nullptr;
};

/// A drawn text read back: the number it shows (DigitMenuFont digits from its first drawn column, blanks
/// dropped) and the colour mode of that first digit.
struct Drawn {
  int x = 0, y = 0;
  std::string text;
  int mode = 0;
  bool operator==(const Drawn&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Drawn& d) {
  return os << "(" << d.x << ", " << d.y << ") \"" << d.text << "\" mode " << d.mode;
}

/// The texts at x of a rendered row: `fields` digits (blanks at the end dropped) and the mode of the first.
Drawn DrawnAt(const TextSpriteItem& item, int x, int fields) {
  std::string text = kv::test::MenuHarness::drawn_digits(item, x, fields);
  text.erase(text.find_last_not_of(' ') + 1);
  return {x, 0, text, kv::test::MenuHarness::drawn_mode(item, x)};
}

/// Every text a box holds (its sprite items: strings and numbers), each at its place and read from its first
/// drawn column.
std::vector<Drawn> DrawnEntries(TextBox& box) {
  std::vector<Drawn> out;
  TextSprites& sprites = box.text_sprites();
  for (int n = 0; n < sprites.count; ++n) {
    const TextSpriteItem* item = sprites.item(n);
    if (item == nullptr) continue;
    const std::vector<std::string> rows = kv::test::MenuHarness::text_item_rows(*item);
    std::size_t first = std::string::npos;
    for (const std::string& row : rows) first = std::min(first, row.find_first_not_of('.'));
    Drawn d = first == std::string::npos ? Drawn{} : DrawnAt(*item, static_cast<int>(first), 4);
    d.x = item->x1;
    d.y = item->y;
    out.push_back(d);
  }
  return out;
}

// The list's entries in order (specialties 2, 5, 12, then super specialties 2 and 6) as drawn two to a row at x 0
// and 150: the name (list 7, string id - 1 for a specialty, id + 16 for a super specialty) in mode 1 when whole,
// else 4; one mark per required unit at x + 90 + 10 i, strings 21 / 20 for a specialty and 17 / 16 for a super
// specialty, mode 1 for a fulfilled unit and 4 for the others. Under the cursor the details box shows list 10
// (specialty) or 11 (super specialty) string id - 1 in mode 6.
TEST_F(SpecialtyListTest, RowsShowEachEntrysNameAndOneMarkPerRequiredUnit) {
  SpecialtyList* list = OpenList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(page_->wait_tag, kSkillsTagSpecialtyList);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundConfirm}) << "the third-button sound";
  ASSERT_NE(list->box, nullptr);
  ASSERT_NE(list->box->list, nullptr);
  const std::vector<Drawn> title = DrawnEntries(*list->box);
  ASSERT_FALSE(title.empty());
  EXPECT_EQ(title[0].text, "1300");

  // Per row and column: the name, then the marks in order ("" past the last).
  const std::vector<std::vector<std::string>> rows[] = {
      {{"701/4", "721/1", "721/1", "720/4"}, {"704/1", "721/1", "721/1"}},
      {{"711/1", "721/1"}, {"718/1", "717/1", "717/1"}},
      {{"722/4", "717/1", "716/4"}, {}},
  };
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(::testing::Message() << "row " << row);
    const TextSpriteItem* item = kv::test::MenuHarness::list_row_item(*list->box, row);
    ASSERT_NE(item, nullptr);
    for (int column = 0; column < 2; ++column) {
      const int x = 150 * column;
      std::vector<std::string> shown;
      for (const int at : {x, x + 90, x + 100, x + 110, x + 120}) {
        const Drawn d = DrawnAt(*item, at, 3);
        if (!d.text.empty()) shown.push_back(d.text + "/" + std::to_string(d.mode));
      }
      EXPECT_EQ(shown, rows[row][static_cast<std::size_t>(column)]) << "column " << column;
    }
  }

  const char* const descriptions[] = {"1001", "1004", "1011", "1101", "1105"};
  for (int entry = 0; entry < 5; ++entry) {
    SCOPED_TRACE(::testing::Message() << "entry " << entry);
    list->cursor_entry = static_cast<std::int16_t>(entry);
    list->cursor_moved(0);
    h_->run_frames(1);
    EXPECT_EQ(DrawnEntries(*page_->details_box), (std::vector<Drawn>{{16, 8, descriptions[entry], 6}}));
  }
}

/// Texts sorted by place, row by row.
std::vector<Drawn> Sorted(std::vector<Drawn> v) {
  std::sort(v.begin(), v.end(),
            [](const Drawn& a, const Drawn& b) { return std::pair(a.y, a.x) < std::pair(b.y, b.x); });
  return v;
}

/// The box's texts as drawn, sorted by place; a wanted mode of 0 takes any mode (the title's is not fixed).
std::vector<Drawn> Shown(TextBox& box, const std::vector<Drawn>& want) {
  std::vector<Drawn> got = Sorted(DrawnEntries(box));
  for (Drawn& d : got) {
    for (const Drawn& w : want) {
      if (w.x == d.x && w.y == d.y && w.mode == 0) d.mode = 0;
    }
  }
  return got;
}

// Confirm on each entry of the list: a partial entry (specialty 2, super specialty 6) does nothing and plays
// nothing; a whole specialty opens its detail (tag 1) and a whole super specialty its detail over the party
// (tag 2), with the confirm sound. The detail shows, by place:
// - specialty: list 13 strings 1 (title), 3, 4, 5, 6 (headers in mode 2; string 6 at the English layout's x 224),
//   the name (list 7) with the specialty's level, then per skill its name (list 6, string skill - 1) and the
//   member's level of it (a switched-off skill 40 at -6 shows 6), names and numbers in mode 1;
// - super specialty: list 13 strings 2 (title), 7, 8, 3, 4 (mode 2), its name (list 8, string 1) and party level
//   4, then its specialties 5 and 12 (list 7) with the selected member's levels: 5 and 1 for slot 0, 7 and 8 once
//   the cursor selects slot 5. Its member box shows each member's graphic (mode 18) at ((i & 3) 22, (i >> 2) 32)
//   for party slot i, and closing it selects slot 0 again.
TEST_F(SpecialtyListTest, ConfirmOpensTheDetailOfAWholeEntryOnly) {
  SpecialtyList* list = OpenList();
  ASSERT_NE(list, nullptr);
  h_->run_frames(20);
  const std::vector<Drawn> specialty_heads = {
      {16, 32, "1303", 2}, {80, 32, "1304", 2}, {160, 32, "1305", 2}, {224, 32, "1306", 2}};
  const std::vector<Drawn> super_heads = {
      {10, 5, "1302", 0}, {16, 32, "1307", 2}, {160, 32, "1303", 2}, {232, 32, "1304", 2}, {16, 64, "1308", 2}};
  struct Case {
    int entry;
    int tag;  // 0: nothing opens
    std::vector<Drawn> shows;
  };
  auto with = [](std::vector<Drawn> a, const std::vector<Drawn>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return Sorted(a);
  };
  const Case cases[] = {
      {0, 0, {}},
      {1, kSpecialtyTagDetail,
       with(specialty_heads, {{10, 5, "1301", 0},
                              {16, 48, "704", 1},
                              {122, 48, "5", 1},
                              {160, 48, "605", 1},
                              {276, 48, "4", 1},
                              {160, 64, "639", 1},
                              {276, 64, "6", 1}})},
      {2, kSpecialtyTagDetail,
       with(specialty_heads,
            {{10, 5, "1301", 0}, {16, 48, "711", 1}, {122, 48, "1", 1}, {160, 48, "608", 1}, {276, 48, "1", 1}})},
      {3, kSpecialtyTagSuper,
       with(super_heads, {{16, 48, "801", 1},
                          {16, 80, "4", 1},
                          {160, 48, "704", 1},
                          {276, 48, "5", 1},
                          {160, 64, "711", 1},
                          {276, 64, "1", 1}})},
      {4, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "entry " << c.entry);
    MenuSounds().clear();
    list->cursor_entry = static_cast<std::int16_t>(c.entry);
    h_->pad({0, 0, 0, 0, 0, 0, 0, 0, kConfirm, 0, 0, 0});  // the cursor slides to the entry first
    h_->run_frames(12);
    if (c.tag == 0) {
      EXPECT_EQ(list->waiting_child, nullptr);
      EXPECT_TRUE(MenuButtonSounds().empty());
      continue;
    }
    ASSERT_NE(list->waiting_child, nullptr);
    EXPECT_EQ(list->wait_tag, c.tag);
    EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundConfirm});
    Widget* child = list->waiting_child;
    if (c.tag == kSpecialtyTagDetail) {
      auto* detail = dynamic_cast<SpecialtyDetail*>(child);
      ASSERT_NE(detail, nullptr);
      EXPECT_EQ(Shown(*detail->box, c.shows), c.shows);
    } else {
      auto* detail = dynamic_cast<SuperDetail*>(child);
      ASSERT_NE(detail, nullptr);
      EXPECT_EQ(detail->cursor_slot, 0);
      EXPECT_EQ(Shown(*detail->box, c.shows), c.shows);
      // A graphic entry stands 16 right of and 42 below its pen.
      std::vector<std::vector<int>> graphics;
      for (const TextEntry& e : page_->member_box->entries) {
        if (e.kind == kEntryGraphic) graphics.push_back({e.x - 16, e.y - 42, e.extra_a, e.extra_b});
      }
      EXPECT_EQ(graphics, (std::vector<std::vector<int>>{{0, 0, 1, 18}, {22, 32, 2, 18}}));

      detail->cursor_slot = 5;
      detail->cursor_moved(0);
      h_->run_frames(1);
      EXPECT_EQ(f::current_slot(), 5);
      std::vector<Drawn> slot5 = c.shows;
      for (Drawn& d : slot5) {
        if (d.x == 276) d.text = d.y == 48 ? "7" : "8";
      }
      EXPECT_EQ(Shown(*detail->box, slot5), slot5);
    }
    // The detail's own confirm is silent and keeps it open.
    MenuSounds().clear();
    h_->pad({kConfirm, 0, 0, 0});
    h_->run_frames(4);
    EXPECT_EQ(list->waiting_child, child);
    EXPECT_TRUE(MenuButtonSounds().empty());
    child->close_with(0);
    for (int frame = 0; frame < 40 && list->waiting_child != nullptr; ++frame) h_->run_frames(1);
    ASSERT_EQ(list->waiting_child, nullptr);
    EXPECT_EQ(f::current_slot(), 0);
  }
}

// ---- The page under the pad ----

TEST_F(SkillsPageTest, ConfirmRaisesForPointsAndARefusedRaiseIsSilent) {
  PutMember(PartyRecordBuilder().id(1).skill(20, 2).skill(35, 1).stats_byte(26, 25), 0);
  f::select_member(0);
  auto* page = new SkillsPage();
  // Listed places: skill 20 and skill 35, each at place skill - 1.
  EXPECT_EQ(page->places[19], 20);
  EXPECT_EQ(page->places[34], 35);
  EXPECT_EQ(page->places[0], 0);
  h_->run_frames(20);

  // Cost of level 2 is 12: 25 points allow one raise.
  page->cursor_place = 19;
  h_->pad({kConfirm, 0, 0, 0, 0, 0, 0, 0});
  h_->run_frames(8);
  EXPECT_EQ(MemberStats(0).s8(92 + 20), 3);
  EXPECT_EQ(MemberStats(0).s16(26), 13);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundConfirm});
  EXPECT_EQ(h_->windows().focus(), page) << "the notice closed without a message";

  // Level 3 costs 13: one more raise, then 0 points refuse the next without a sound.
  MenuSounds().clear();
  h_->pad({kConfirm, 0, 0, 0, 0, 0, 0, 0, kConfirm, 0, 0, 0, 0, 0, 0, 0});
  h_->run_frames(16);
  EXPECT_EQ(MemberStats(0).s8(92 + 20), 4);
  EXPECT_EQ(MemberStats(0).s16(26), 0);
  EXPECT_EQ(MenuButtonSounds(), std::vector<int>{kSoundConfirm});
  EXPECT_EQ(h_->windows().focus(), page);

  // An empty place does nothing and plays nothing.
  MenuSounds().clear();
  page->cursor_place = 0;
  h_->pad({kConfirm, 0, 0, 0, 0, 0});
  h_->run_frames(6);
  EXPECT_TRUE(MenuButtonSounds().empty());
}

// Mend: the prize skill (24) gives an item when it rises; with no room for it the prize was lost. The raise is
// refused before the points are spent, with the inventory-full notice; with room it goes on as before.
TEST_F(SkillsPageTest, ThePrizeSkillIsNotRaisedWhileItsPrizeHasNoRoom) {
  PutMember(PartyRecordBuilder().id(1).skill(24, 1).stats_byte(26, 25), 0);
  f::select_member(0);
  const f::BlockView inv = f::inventory();
  for (int slot = 0; slot < f::kInventoryEntries; ++slot) kv::test::PutInventoryEntry(inv, slot, 5, 20);
  auto* page = new SkillsPage();
  h_->run_frames(20);
  page->cursor_place = 23;
  h_->pad({kConfirm});
  h_->run_frames(1);
  EXPECT_EQ(MemberStats(0).s8(92 + 24), 1);
  EXPECT_EQ(MemberStats(0).s16(26), 25);
  ASSERT_NE(page->waiting_child, nullptr);
  EXPECT_EQ(page->wait_tag, kSkillsTagInventoryFull);
  // Room in one entry: the next confirm (once the notice is closed) raises, pays 11 and stores the prize there.
  h_->pad({0, 0, 0, 0, 0, 0, kConfirm});
  h_->run_frames(14);
  kv::test::PutInventoryEntry(inv, 700, 0, 0);
  h_->pad({kConfirm, 0, 0, 0, 0, 0, 0, 0});
  h_->run_frames(8);
  EXPECT_EQ(MemberStats(0).s8(92 + 24), 2);
  EXPECT_EQ(MemberStats(0).s16(26), 25 - 11);
  EXPECT_NE(f::inventory_entry_count(inv.u16(2 * 700)), 0);
}

TEST_F(SkillsPageTest, FourthButtonSwitchesOnlySkillsFromThirtyThree) {
  PutMember(PartyRecordBuilder().id(1).skill(20, 2).skill(35, 3), 0);
  f::select_member(0);
  auto* page = new SkillsPage();
  h_->run_frames(20);
  struct Step {
    int place;
    std::int8_t byte35;
    std::int8_t byte20;
    bool sound;
  };
  for (const Step& s : {Step{34, -3, 2, true}, Step{34, 3, 2, true}, Step{19, 3, 2, false}}) {
    SCOPED_TRACE(s.place);
    MenuSounds().clear();
    page->cursor_place = static_cast<std::int16_t>(s.place);
    h_->pad({kFourth, 0, 0, 0, 0, 0});
    h_->run_frames(6);
    EXPECT_EQ(MemberStats(0).s8(92 + 35), s.byte35);
    EXPECT_EQ(MemberStats(0).s8(92 + 20), s.byte20);
    EXPECT_EQ(MenuButtonSounds(), s.sound ? std::vector<int>{kSoundFourth} : std::vector<int>{});
  }
}

}  // namespace
}  // namespace kv::game::menu

namespace kv::game::menu {
namespace {

// A raise pays the cost less twice skill 11's level (table byte 10 + level here), never less than 1; skill 11
// raised itself pays with its own level before the raise.
TEST_F(SkillsPageTest, RaisePaysTheCostThatSkillElevenLowers) {
  struct Case {
    const char* name;
    int skill;
    std::int8_t byte;     // the skill's level byte before
    std::int8_t skill11;  // the level of skill 11 (when another skill is raised)
    std::int16_t points;  // skill points before
    std::int8_t byte_after;
    std::int16_t points_after;
  };
  const Case cases[] = {
      {"level 9 to the top: 19 less 2 x 5", 7, 9, 5, 12, 10, 3},
      {"skill 11 at 8 would make it -6: cost 1", 3, 0, 8, 4, 1, 3},
      {"skill 11 itself at 3: 13 less 2 x 3", kSkillCheaperRaises, 3, 3, 10, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartyRecordBuilder b;
    b.id(1).skill(kSkillCheaperRaises, c.skill11).skill(c.skill, c.byte);
    b.stats_byte(26, static_cast<std::uint8_t>(c.points & 0xFF));
    b.stats_byte(27, static_cast<std::uint8_t>(c.points >> 8));
    PutMember(b, 0);
    f::select_member(0);
    EXPECT_TRUE(skill_raise(c.skill));
    EXPECT_EQ(MemberStats(0).s8(92 + c.skill), c.byte_after);
    EXPECT_EQ(MemberStats(0).s16(26), c.points_after);
  }
}

}  // namespace
}  // namespace kv::game::menu
