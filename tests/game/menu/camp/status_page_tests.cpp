// Tests of the status page: the EXP gauge, the resistance icons, the portrait stream into video memory and its
// reveal, the page under the menu harness (portrait loaded from the disc, video memory put back), confirm with
// and without the single-member flag, the talents dialog and the status-only loading of the menu files.
#include "game/menu/camp/status_page.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_builder.h"
#include "psyq/gpu_library.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

void set_member(const test::PartyRecordBuilder& b, int slot = 0) {
  test::PutMember(b, slot);
  fld::select_member(slot);
}

// Portrait pixel n of the fixture: distinct per character and position.
std::vector<std::uint16_t> portrait_pixels(int character, std::size_t count = kPortraitBytes / 2) {
  std::vector<std::uint16_t> p(count);
  for (std::size_t n = 0; n < count; ++n) p[n] = static_cast<std::uint16_t>((n * 7 + 1000u * character) & 0x7FFF);
  return p;
}

TEST(StatusRules, ExpGaugeIsTheShareOfTheLevelSpanDone) {
  // exp_for_level: 1 -> 10, 2 -> 35, 3 -> 85 (steps of 5 x (l^2 + 1)).
  struct Case {
    int level;
    std::int32_t exp;
    int gauge;
  };
  const Case cases[] = {{3, 60, 50}, {3, 35, 0}, {3, 84, 98}, {3, 100, 100}, {1, 3, 30}, {0, 0, 0}, {256, 5, 0}};
  test::MenuHarness h(test::PartyTablesDisc());
  test::ClearParty();
  for (const Case& c : cases) {
    set_member(test::PartyRecordBuilder().id(1).exp(c.exp));
    EXPECT_EQ(status_exp_gauge(c.level), c.gauge) << "level " << c.level << " exp " << c.exp;
  }
}

TEST(StatusRules, ResistanceIconsFollowTheEquippedItems) {
  test::MenuHarness h(test::PartyTablesDisc());
  test::ClearParty();
  test::ItemRecordBuilder items;
  items.item(5).protection(0x0005).resistance(0, 3).resistance(1, 1).resistance(3, 6).resistance(5, 2);
  items.item(6).protection(0x0200).resistance(0, 1).resistance(2, 1).resistance(4, 9);
  std::vector<fld::ItemRecord> records;
  for (const auto& r : items.record_list(10)) records.push_back(fld::ItemRecord{r});
  fld::menu_item_table_load(std::move(records));
  set_member(test::PartyRecordBuilder().id(1).equipment(0, 5).equipment(6, 6));
  const ResistanceIcons icons = status_resistance_icons();
  const auto lit = [](int k) { return static_cast<std::uint16_t>((0x7800 + 64 * k) | 0x12); };
  for (int k = 0; k < 10; ++k) {
    const bool on = k == 0 || k == 2 || k == 9;
    EXPECT_EQ(icons.status[static_cast<std::size_t>(k)].v, 128) << k;
    EXPECT_EQ(icons.status[static_cast<std::size_t>(k)].clut, on ? lit(k) : 0x7BD2) << k;
  }
  // Largest value per element: 3, 1, 1, 6, 9, 2, 0, 0, 0, 0. Values 6 and 9 repeat the element before.
  const std::vector<std::pair<int, std::uint16_t>> expected = {
      {160, lit(0)}, {176, lit(1)}, {176, lit(2)}, {176, lit(2)}, {176, lit(2)},
      {160, lit(5)}, {144, 0x7BD2}, {144, 0x7BD2}, {144, 0x7BD2}, {144, 0x7BD2}};
  for (int j = 0; j < 10; ++j) {
    EXPECT_EQ(icons.element[static_cast<std::size_t>(j)].v, expected[static_cast<std::size_t>(j)].first) << j;
    EXPECT_EQ(icons.element[static_cast<std::size_t>(j)].clut, expected[static_cast<std::size_t>(j)].second) << j;
  }
}

TEST(PortraitStream, CopiesThePixelStreamIntoVideoMemory) {
  struct Case {
    const char* name;
    std::size_t pixels;      // pixels in the file
    std::size_t progress;    // bytes already copied before the call
    std::vector<int> lines;  // complete lines after each sector
    std::size_t end;         // progress after the call
  };
  // Sector data: 2,012 bytes in the first sector, 2,032 in the others; 51,200 bytes in all (26 sectors).
  std::vector<int> full_lines;
  for (std::size_t at = 2012; at < kPortraitBytes; at += 2032) full_lines.push_back(static_cast<int>(at / 320));
  full_lines.push_back(160);
  const Case cases[] = {
      {"whole file", kPortraitBytes / 2, 0, full_lines, kPortraitBytes},
      {"short file stops at its end", 3000, 0, {6, 12, 18}, 6000},
      {"resumes from the progress", kPortraitBytes / 2, 2012 + 2032 * 24, {160}, kPortraitBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(test::PartyTablesDisc());
    const psyq::GpuRect area{kPortraitX, kPortraitY, kPortraitSize, kPortraitSize};
    psyq::fill_vram_rect(&area, 0, 0, 0);
    const std::vector<std::uint16_t> pixels = portrait_pixels(3, c.pixels);
    const std::vector<std::uint8_t> file = test::BuildPortraitFile(pixels);
    std::vector<int> lines;
    const auto record = [](void* user, int n) { static_cast<std::vector<int>*>(user)->push_back(n); };
    EXPECT_EQ(portrait_stream_upload(file, c.progress, record, &lines), c.end);
    EXPECT_EQ(lines, c.lines);
    const std::vector<std::uint16_t> vram = test::MenuHarness::vram(kPortraitX, kPortraitY, 160, 160);
    for (std::size_t n = 0; n < vram.size(); ++n) {
      const bool copied = n * 2 >= c.progress && n < c.end / 2;
      ASSERT_EQ(vram[n], copied ? pixels[n] : 0) << "pixel " << n;
    }
  }
}

TEST(StatusBox, PortraitFallsAtThirtyTwoAndRisesAtFourLinesAFrame) {
  struct Case {
    const char* name;
    std::int16_t shown;
    std::int16_t target;
    std::int16_t reveal;
    std::vector<int> heights;
    std::int16_t reveal_after;
  };
  const Case cases[] = {
      {"falls then stays", 70, 160, -1, {38, 6, 0, 0}, 0},
      {"falls then rises again", 70, 160, -2, {38, 6, 0, 4, 8}, 1},
      {"rises to its target", 150, 156, 1, {154, 158, 158}, 1},
      {"stops at 160", 158, 160, 1, {160, 160}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(test::PartyTablesDisc());
    new Panel();
    auto* box = new StatusBox();
    box->shown = c.shown;
    box->target = c.target;
    box->reveal = c.reveal;
    for (int expected : c.heights) {
      box->draw_extra();
      EXPECT_EQ(box->shown, expected);
    }
    EXPECT_EQ(box->reveal, c.reveal_after);
  }
  // A still box begins rising when lines arrive; a falling box rises once it is down.
  test::MenuHarness h(test::PartyTablesDisc());
  new Panel();
  auto* box = new StatusBox();
  for (const auto& [before, after] : std::vector<std::pair<int, int>>{{0, 1}, {-1, -2}, {1, 1}}) {
    box->reveal = static_cast<std::int16_t>(before);
    box->portrait_lines(40);
    EXPECT_EQ(box->reveal, after);
    EXPECT_EQ(box->target, 40);
  }
}

TEST(StatusPage, LoadsThePortraitAndPutsVideoMemoryBack) {
  test::MenuHarness h(test::PartyTablesDisc(
      {{static_cast<std::uint32_t>(kPortraitEntryBase + 2), test::BuildPortraitFile(portrait_pixels(2))}}));
  test::ClearParty();
  set_member(test::PartyRecordBuilder().id(2).level(4));
  const psyq::GpuRect area{kPortraitX, kPortraitY, kPortraitSize, kPortraitSize};
  psyq::fill_vram_rect(&area, 0x40, 0x80, 0xC0);
  const std::vector<std::uint16_t> before = test::MenuHarness::vram(kPortraitX, kPortraitY, 160, 160);
  menu_context().menu_data.assign(64, 1);  // menu data present: no status-only load

  auto* page = new StatusPage();
  EXPECT_EQ(page->mode, kStatusPortraitPending);
  EXPECT_NE(page->portrait_load, 0);
  EXPECT_EQ(test::MenuHarness::vram(kPortraitX, kPortraitY, 160, 160), std::vector<std::uint16_t>(160 * 160, 0))
      << "the portrait area is cleared at entry";
  int frames = 0;
  while (page->mode != kStatusPortraitDone && frames < 400) {
    h.run_frames(1);
    ++frames;
  }
  ASSERT_EQ(page->mode, kStatusPortraitDone);
  EXPECT_EQ(test::MenuHarness::vram(kPortraitX, kPortraitY, 160, 160), portrait_pixels(2));
  EXPECT_EQ(page->status_box->target, 160);
  h.run_frames(60);
  EXPECT_EQ(page->status_box->shown, 160);

  page->detach();
  h.run_frames(1);
  EXPECT_EQ(test::MenuHarness::vram(kPortraitX, kPortraitY, 160, 160), before);
}

TEST(StatusPage, ConfirmLeadsToNamingUnlessOneMemberIsShown) {
  for (const std::uint8_t single : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(single));
    test::MenuHarness h(test::PartyTablesDisc());
    test::ClearParty();
    set_member(test::PartyRecordBuilder().id(1));
    h.session().single_member = single;
    auto* page = new StatusPage();
    EXPECT_EQ(page->guide_bits, single != 0 ? 0x0506 : 0x1507);
    page->sound = kSoundButton;
    page->on_confirm(1);
    EXPECT_EQ(page->closing != 0, single == 0);
    EXPECT_EQ(page->sound, single != 0 ? 0 : kSoundConfirm);
  }
}

// The fourth button opens the resistances only with the menu data there; without it the press does nothing and
// the framework's button sound stays.
TEST(StatusPage, FourthButtonWithoutTheMenuDataDoesNothing) {
  test::MenuHarness h(test::PartyTablesDisc());
  test::ClearParty();
  set_member(test::PartyRecordBuilder().id(1));
  menu_context().menu_data.clear();
  auto* page = new StatusPage();
  page->sound = kSoundButton;
  page->on_fourth_button(1);
  EXPECT_EQ(page->sound, kSoundButton);
  EXPECT_EQ(page->waiting_child, nullptr);
}

// Page texts: lists 0-5 of ten two-glyph strings each, in a two-glyph font.
std::vector<std::uint8_t> page_texts() {
  test::MenuGlyphSet font;
  font.advances = {6, 4};
  font.rows = {std::vector<std::uint32_t>(12, 0x8000), std::vector<std::uint32_t>(12, 0x4000)};
  std::vector<std::vector<std::vector<std::uint8_t>>> lists(6, std::vector<std::vector<std::uint8_t>>(10, {1, 2}));
  test::MenuOffsetBlock block(2);
  block.record(0, test::BuildMenuStringTable(lists));
  block.record(1, test::BuildMenuGlyphTable(font));
  return block.bytes();
}

TEST(Talents, ListsOnlyTheTalentsTheMemberHas) {
  test::MenuHarness h(test::PartyTablesDisc());
  test::ClearParty();
  set_member(test::PartyRecordBuilder().id(1).talents(0b1000000101));
  menu_context().page_graphics = page_texts();
  set_menu_offset_table(menu_context().page_graphics);
  new Panel();
  Talents* talents = make_talents_dialog();
  // The title and talents 0, 2 and 9.
  EXPECT_EQ(talents->list_box->entries.size(), 4u);
  const std::vector<std::pair<int, int>> pens = {{16, 24}, {16, 38}, {128, 80}};
  for (std::size_t i = 0; i < pens.size(); ++i) {
    EXPECT_EQ(talents->list_box->entries[i + 1].y, pens[i].second) << i;
  }
  struct Case {
    std::int16_t pick;
    bool described;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{9, true}}) {
    talents->pick = c.pick;
    talents->cursor_moved(1);
    EXPECT_EQ(talents->description->entries.empty(), !c.described) << c.pick;
  }
  talents->sound = kSoundButton;
  talents->on_confirm(1);
  EXPECT_EQ(talents->sound, 0);
  EXPECT_EQ(talents->closing, 0);
}

// A status-only opening reads entries 3000-3003 itself; a damaged icon image in the menu data block is bounded.
TEST(StatusPage, StatusOnlyOpeningLoadsTheMenuFiles) {
  test::ItemRecordBuilder items;
  items.item(1).atk(11);
  items.item(2).def(22);
  const std::vector<std::uint8_t> short_tim(100, 7);  // shorter than the 544 bytes before the pixels
  const std::vector<std::uint8_t> data_block =
      test::BuildMenuDataBlock({{0, std::vector<std::uint8_t>(8, 3)}}, short_tim);
  test::MenuHarness h(test::PartyTablesDisc(
      {{3000, test::BuildSlzBlock(1, data_block)},
       {3001, test::BuildSlzBlock(1, std::vector<std::uint8_t>(16, 0))},
       {3002, test::BuildSlzBlock(1, items.records(2))},
       {3003, test::BuildSlzBlock(1, std::vector<std::uint8_t>(32, 5))},
       {static_cast<std::uint32_t>(kPortraitEntryBase + 1), test::BuildPortraitFile(portrait_pixels(1, 400))}}));
  test::ClearParty();
  set_member(test::PartyRecordBuilder().id(1));
  test::LogCapture log;
  auto* page = new StatusPage();
  EXPECT_EQ(page->mode, kStatusWaitingForFiles);
  int frames = 0;
  while (page->mode != kStatusPortraitDone && frames < 600) {
    h.run_frames(1);
    ++frames;
  }
  ASSERT_EQ(page->mode, kStatusPortraitDone);
  EXPECT_FALSE(menu_context().menu_data.empty());
  EXPECT_LE(menu_context().menu_data.size(), data_block.size());
  ASSERT_EQ(h.session().item_table.size(), 2u);
  EXPECT_EQ(fld::ReduceGetItemData(1, 8), 11);
  EXPECT_EQ(fld::ReduceGetItemData(2, 16), 22);
  EXPECT_EQ(h.session().file3003_held, 1);
  // The short portrait file fills its 400 pixels (two and a half lines) and no more.
  const std::vector<std::uint16_t> vram = test::MenuHarness::vram(kPortraitX, kPortraitY, 160, 3);
  const std::vector<std::uint16_t> pixels = portrait_pixels(1, 400);
  for (std::size_t n = 0; n < vram.size(); ++n) ASSERT_EQ(vram[n], n < 400 ? pixels[n] : 0) << n;
}

// An odd value on the very first element has no element before it and shows as "none".
TEST(StatusRules, AnOddElementValueOnTheFirstElementShowsNone) {
  test::ItemRecordBuilder items;
  items.item(1).resistance(0, 5).resistance(1, 4);
  test::MenuHarness h(test::PartyTablesDisc());
  menu_session_install_items(h.session(), items.records());
  test::ClearParty();
  set_member(test::PartyRecordBuilder().id(1).equipment(6, 1));

  const ResistanceIcons icons = status_resistance_icons();
  EXPECT_EQ(icons.element[0].v, 144);
  EXPECT_EQ(icons.element[0].clut, 0x7BD2);
  EXPECT_EQ(icons.element[1].v, 160);
  EXPECT_EQ(icons.element[1].clut, 0x7852);
}

}  // namespace
}  // namespace kv::game::menu
