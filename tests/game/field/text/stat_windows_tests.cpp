// Tests of the equipment check and its stat windows: the effect flags, the automatic equipment of new items,
// the start and steps of the window sequence, the totals a window shows, the new-item flags and the decimal
// formatter.
#include "game/field/text/stat_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/field/core/encounters.h"
#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/party/inventory.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/text_panel.h"
#include "game/field/world_map/world_bg.h"
#include "tests/game/field/party/items_fixture.h"

namespace kv::game::field {
namespace {

using items_test::DrawnGlyph;
using items_test::DrawnGlyphs;
using items_test::GlyphText;
using kv::test::ItemRecordBuilder;
using kv::test::PartyRecordBuilder;

TEST(StatWindows, FormatDecimalPadsCutsAndSignsAsTheBattleWindowsExpect) {
  struct Case {
    std::int32_t value;
    int width;
    char fill;
    std::string expected;
  };
  const Case cases[] = {
      {42, 5, '0', "00042"},
      {-7, 3, ' ', "-  7"},
      {123456, 4, ' ', "3456"},
      {0, 0, ' ', "0"},
      {0, 3, ' ', "  0"},
      {-120, 0, ' ', "-120"},
      {2147483647, 0, ' ', "2147483647"},
      {-2147483647 - 1, 0, ' ', "-2147483648"},
      {5, -1, '*', "5"},
      {10, 4, ' ', "  10"},
  };
  for (const Case& c : cases) {
    std::array<char, 24> out{};
    out.fill('#');
    EXPECT_EQ(std::string(format_decimal(out.data(), c.value, c.width, c.fill)), c.expected) << c.value;
  }
}

class StatWindowsTest : public items_test::ItemsFixture {
 protected:
  void SetUp() override {
    ItemsFixture::SetUp();
    stat_windows_reset_for_tests();
    encounters_reset();
  }
  void TearDown() override {
    stat_windows_reset_for_tests();
    encounters_reset();
    text_options() = TextOptions{};
    ItemsFixture::TearDown();
  }

  /// Installs the field image with the items' packed table.
  void UseItems(const ItemRecordBuilder& items) {
    kv::test::FieldProgramImage image = Image(&items);
    image.put_text(0x80072FC0u, "L");
    image.put_text(0x80072FD4u, ">");
    InstallImage(image);
  }

  std::uint16_t Worn(int slot, int k) const { return stats_record_of(slot).u16(12 + 2 * static_cast<std::size_t>(k)); }
};

TEST_F(StatWindowsTest, TheEffectFlagsComeFromEveryPresentMembersWornItems) {
  ItemRecordBuilder items;
  const std::pair<int, std::uint8_t> effects[] = {{1, 121}, {2, 141}, {3, 176}, {4, 177}, {5, 206}, {6, 132}};
  for (const auto& [id, effect] : effects) items.item(id).effect(effect);
  UseItems(items);
  struct Case {
    std::vector<std::pair<int, std::uint16_t>> worn;  // (slot, item) of member 0
    int expected;
  };
  const Case cases[] = {{{}, 0},
                        {{{0, 1}}, 1},
                        {{{6, 2}}, 2},
                        {{{3, 3}, {4, 4}}, 12},
                        {{{5, 5}}, 16},
                        {{{1, 6}}, 0},
                        {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, 31}};
  for (const Case& c : cases) {
    PartyRecordBuilder member;
    member.id(1);
    for (const auto& [k, id] : c.worn) member.equipment(k, id);
    Member(0, member);
    EXPECT_EQ(scan_equipment_effects(), c.expected);
  }
  // Members without an id do not count; the flags reach the encounter code through the check's start.
  Member(0, PartyRecordBuilder().id(0).equipment(0, 1));
  Member(7, PartyRecordBuilder().id(8).equipment(2, 3));
  EXPECT_EQ(scan_equipment_effects(), 4);
  field_context().party_window_request = 1;
  EXPECT_EQ(stat_windows_begin(), 0);
  EXPECT_EQ(equipment_effect_flags(), 4);
  EXPECT_EQ(party_equipment_flags(), 4u);
}

TEST_F(StatWindowsTest, ANewWeaponIsWornOnlyWhenItIsStrictlyBetter) {
  ItemRecordBuilder items;
  items.item(10).mask(0x1).type(1).atk(20);  // worn
  items.item(11).mask(0x1).type(2).atk(20);  // as good: stays in the bag
  items.item(12).mask(0x1).type(7).atk(21);  // one point more: worn
  items.item(13).mask(0x2).type(1).atk(99);  // not for character 1
  items.item(14).mask(0x1).type(3).atk(99);  // a type that goes nowhere
  items.item(15).mask(0x1).type(1).atk(50);  // not new
  items.item(824).mask(0x1).type(1).atk(99);  // past the 823 items the check looks at
  UseItems(items);
  Member(0, PartyRecordBuilder().id(1).field(3, 10, 0, 0).equipment(0, 10));
  InventoryEntry(0, 11, 1, true);
  InventoryEntry(1, 12, 1, true);
  InventoryEntry(2, 13, 1, true);
  InventoryEntry(3, 14, 1, true);
  InventoryEntry(4, 15, 1, false);
  InventoryEntry(5, 824, 1, true);
  StatSnapshots snapshots;
  EXPECT_EQ(auto_equip_new_items(snapshots), 1);
  EXPECT_EQ(Worn(0, 0), 12);
  ASSERT_EQ(snapshots.size(), 8u);
  const StatSnapshot& s = snapshots[0];
  EXPECT_EQ(s.values[StatSnapshot::kTotalsBefore], 30);
  EXPECT_EQ(s.values[StatSnapshot::kTotalsAfter], 31);
  EXPECT_EQ(s.values[StatSnapshot::kItemsBefore], 10);
  EXPECT_EQ(s.values[StatSnapshot::kItemsAfter], 12);
  // The old weapon is back in the bag, item 12 is gone, and no entry is new any more.
  const BlockView& inv = field_context().inventory_block;
  EXPECT_GE(inventory_find(inv, 10), 0);
  EXPECT_LT(inventory_find(inv, 12), 0);
  for (int e = 0; e < 8; ++e) EXPECT_EQ(Inventory(e) & 0x8000, 0) << e;
  // Untouched members keep zero snapshots.
  EXPECT_EQ(snapshots[1].values, StatSnapshot{}.values);
}

TEST_F(StatWindowsTest, AnEqualItemAloneChangesNothingAndTheBestOfSeveralWins) {
  ItemRecordBuilder items;
  items.item(10).mask(0x1).type(1).atk(20);  // worn
  items.item(11).mask(0x1).type(2).atk(20);  // as good
  items.item(12).mask(0x1).type(1).atk(30);
  items.item(13).mask(0x1).type(7).atk(25);  // better than the worn one, not the best
  UseItems(items);
  Member(0, PartyRecordBuilder().id(1).equipment(0, 10));
  InventoryEntry(0, 11, 1, true);
  StatSnapshots snapshots;
  EXPECT_EQ(auto_equip_new_items(snapshots), 0);
  EXPECT_EQ(Worn(0, 0), 10);
  InventoryEntry(0, 12, 1, true);
  InventoryEntry(1, 13, 1, true);
  EXPECT_EQ(auto_equip_new_items(snapshots), 1);
  EXPECT_EQ(Worn(0, 0), 12);
}

TEST_F(StatWindowsTest, TheFirstAndTheLastItemTheCheckLooksAtAreTaken) {
  ItemRecordBuilder items;
  items.item(1).mask(0x1).type(1).atk(3);
  items.item(823).mask(0x2).type(8).def(4);
  UseItems(items);
  Member(0, PartyRecordBuilder().id(1));
  Member(1, PartyRecordBuilder().id(2));
  InventoryEntry(0, 823, 1, true);
  InventoryEntry(1, 1, 1, true);
  StatSnapshots snapshots;
  EXPECT_EQ(auto_equip_new_items(snapshots), 1);
  EXPECT_EQ(Worn(0, 0), 1);
  EXPECT_EQ(Worn(1, 1), 823);
}

TEST_F(StatWindowsTest, TheLowerSlotGetsANewItemFirstAndItsOldItemPassesOn) {
  ItemRecordBuilder items;
  items.item(20).mask(0x3).type(8).def(5);   // worn by member 0
  items.item(21).mask(0x3).type(8).def(9);   // new
  items.item(22).mask(0x3).type(11).def(4);  // new, slot 4
  UseItems(items);
  Member(0, PartyRecordBuilder().id(1).equipment(1, 20));
  Member(1, PartyRecordBuilder().id(2));
  Member(2, PartyRecordBuilder().id(3).stats_flags(1));  // left out of automatic equipment
  InventoryEntry(0, 21, 1, true);
  InventoryEntry(1, 22, 2, true);
  StatSnapshots snapshots;
  EXPECT_EQ(auto_equip_new_items(snapshots), 1);
  EXPECT_EQ(Worn(0, 1), 21);
  EXPECT_EQ(Worn(0, 4), 22);
  // Item 20 went back as new and was the best the next member could have.
  EXPECT_EQ(Worn(1, 1), 20);
  EXPECT_EQ(Worn(1, 4), 22);
  EXPECT_EQ(Worn(2, 1), 0);
  EXPECT_EQ(snapshots[2].values, StatSnapshot{}.values);
  const BlockView& inv = field_context().inventory_block;
  EXPECT_LT(inventory_find(inv, 20), 0);
  EXPECT_LT(inventory_find(inv, 22), 0);
}

TEST_F(StatWindowsTest, AnOldItemTheInventoryCannotTakeBackStaysWorn) {
  ItemRecordBuilder items;
  items.item(30).mask(0x1).type(1).atk(1);
  items.item(31).mask(0x1).type(1).atk(2);
  UseItems(items);
  Member(0, PartyRecordBuilder().id(1).equipment(0, 30));
  InventoryEntry(0, 30, 20, false);  // a full stack of the worn item
  InventoryEntry(1, 31, 1, true);
  StatSnapshots snapshots;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(auto_equip_new_items(snapshots), 0);
  // A full inventory is a normal state: an information line, not a "[port]" report.
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("equipment check: the inventory cannot take item 30 back"), std::string::npos);
  EXPECT_EQ(said.find("[port] equipment check"), std::string::npos);
  EXPECT_EQ(Worn(0, 0), 30);
  EXPECT_EQ(Inventory(0) >> 10 & 0x1F, 20);
  EXPECT_EQ(Inventory(1) & 0x3FF, 31);
}

TEST_F(StatWindowsTest, ACheckThatChangesNothingClearsTheRequestAndShowsNoWindow) {
  UseItems(ItemRecordBuilder{});
  Member(0, PartyRecordBuilder().id(1));
  FieldContext& c = field_context();
  EXPECT_EQ(stat_windows_begin(), 0);  // no request
  c.party_window_request = 1;
  c.script_globals.set_u16(16, 3);
  EXPECT_EQ(stat_windows_begin(), 0);
  EXPECT_EQ(c.party_window_request, 0);
  EXPECT_TRUE(stat_snapshots().empty());
  EXPECT_EQ(stat_panel(0), nullptr);
  EXPECT_EQ(c.script_globals.s16(16), 3);
}

TEST_F(StatWindowsTest, AChangeStartsTheSequenceThatShowsEachChangedMemberUntilAButtonIsPressed) {
  ItemRecordBuilder items;
  items.item(40).mask(0xFFF).type(1).atk(5);
  items.item(41).mask(0xFFF).type(9).def(5);
  UseItems(items);
  Member(0, PartyRecordBuilder().id(1));
  Member(1, PartyRecordBuilder().id(2));
  Member(3, PartyRecordBuilder().id(4));
  InventoryEntry(0, 40, 1, true);
  InventoryEntry(1, 41, 2, true);
  FieldContext& c = field_context();
  header_.bytes[0] = 0x20;  // game header word 0: the buttons that advance the windows
  c.party_window_request = 1;
  c.frames_this_tick = 1;
  ASSERT_EQ(stat_windows_begin(), 1);
  EXPECT_EQ(c.party_window_request, 0);
  EXPECT_EQ(c.script_globals.s16(16), -1);
  for (int i = 0; i < kStatPanels; ++i) {
    ASSERT_NE(stat_panel(i), nullptr);
    EXPECT_EQ(stat_panel(i)->frame_on, 0);
  }
  // Member 0 takes item 40 and one of the two 41s, member 1 the other 41, member 3 finds nothing left.
  Field field{};
  field.state = kStatePartyWindow;
  stat_windows_step(field);  // finds member 0
  EXPECT_EQ(field.state, kStatePartyWindow);
  for (int frame = 0; frame < 30; ++frame) stat_windows_step(field);  // no button, no auto-advance: it stays
  EXPECT_EQ(field.state, kStatePartyWindow);
  c.pad_latched[0] = 0x40;  // not an advance button
  stat_windows_step(field);
  EXPECT_EQ(field.state, kStatePartyWindow);
  c.pad_latched[0] = 0x20;
  stat_windows_step(field);  // member 0 done; member 1 found
  EXPECT_EQ(c.pad_latched[0], 0);
  EXPECT_EQ(field.state, kStatePartyWindow);
  // The auto-advance delay ends a window by itself.
  text_options().auto_advance_frames = 3;
  c.frames_this_tick = 2;
  stat_windows_step(field);  // member 1's window: elapsed 2
  EXPECT_EQ(field.state, kStatePartyWindow);
  stat_windows_step(field);  // elapsed 4: done, nobody left
  EXPECT_EQ(field.state, kStatePartyWindowClose);

  // The end: control goes back to the leader's slot, the panels and snapshots go, free play again.
  c.leader.set_u16(36, 2);
  stat_windows_finish(field);
  EXPECT_EQ(field.state, kStateWalk);
  EXPECT_EQ(c.script_globals.s16(16), 2);
  EXPECT_EQ(stat_panel(0), nullptr);
  EXPECT_TRUE(stat_snapshots().empty());
}

TEST_F(StatWindowsTest, AWindowShowsTheTotalsBeforeAndAfterColouredByTheChange) {
  ItemRecordBuilder items;
  items.item(50).mask(0x1).type(1).atk(7).bonus2(-3);
  items.item(51).mask(0x1).type(1).atk(12).bonus2(-5).bonus4(2);
  UseItems(items);
  Member(0, PartyRecordBuilder()
                .id(1)
                .field(3, 100, 0, 0)
                .field(4, 20, 0, 0)
                .field(5, 3, 0, 0)
                .field(6, 8, 0, 0)
                .field(7, 1000, 0, 0)
                .equipment(0, 50));
  InventoryEntry(0, 51, 1, true);
  field_context().party_window_request = 1;
  ASSERT_EQ(stat_windows_begin(), 1);
  FieldRenderContext& render = Render();
  const int x = 16;
  const int y = 20;
  stat_window_draw(x, y);
  // Panel 1 (the totals before) at x + 48, panel 3 (after) at x + 88, each with its text 8 pixels in.
  std::vector<DrawnGlyph> before;
  std::vector<DrawnGlyph> after;
  std::vector<DrawnGlyph> labels;
  for (const DrawnGlyph& g : DrawnGlyphs(render, kOtSlotPanelText)) {
    if (g.y < y + 113 + 8) continue;
    if (g.x >= x + 56 && g.x < x + 88)
      before.push_back(g);
    else if (g.x >= x + 96)
      after.push_back(g);
    else
      labels.push_back(g);
  }
  // Totals in order: field 3 + atk, field 4 + def, field 6 + bonus2, field 5 + bonus3, field 7 + bonus4.
  EXPECT_EQ(GlyphText(before), " 107|  20|   5|   3|1000");
  EXPECT_EQ(GlyphText(after), " 112|  20|   3|   3|1002");
  // One line of 12 pixels each, and the colours of the change: 1 higher, 2 lower, 0 equal.
  std::map<int, int> colour_by_line;
  for (const DrawnGlyph& g : after) colour_by_line[g.y] = g.colour;
  EXPECT_EQ(colour_by_line, (std::map<int, int>{{y + 121, 1}, {y + 133, 0}, {y + 145, 2}, {y + 157, 0}, {y + 169, 1}}));
  for (const DrawnGlyph& g : before) EXPECT_EQ(g.colour, 0);
  EXPECT_EQ(GlyphText(labels), "L>");
  // Drawn again in the next frame, the numbers are the same (the panels start over every frame).
  render.flip();
  render.clear_ordering_tables();
  stat_window_draw(x, y);
  EXPECT_EQ(DrawnGlyphs(render, kOtSlotPanelText).size(), before.size() + after.size() + labels.size());
  // Without snapshots nothing is drawn.
  stat_snapshots_clear();
  render.clear_ordering_tables();
  stat_window_draw(x, y);
  EXPECT_TRUE(DrawnGlyphs(render, kOtSlotPanelText).empty());
}

TEST_F(StatWindowsTest, TheAuxiliaryEntryIsReadThroughTheQueueIntoItsOwnBuffer) {
  extra_entries_[kItemNameFontEntry] = std::vector<std::uint8_t>(3000, 0xAB);
  UseItems(ItemRecordBuilder{});
  new LoadQueue();
  field_entry_buffer().bytes.assign(5, 1);
  field_entry_buffer().size = 5;
  EXPECT_TRUE(aux_entry_load(kItemNameFontEntry));
  EXPECT_TRUE(aux_entry_ready());
  EXPECT_EQ(aux_entry_id(), kItemNameFontEntry);
  ASSERT_EQ(aux_entry_buffer().size(), 4096u);  // two whole sectors
  EXPECT_EQ(aux_entry_buffer()[2999], 0xAB);
  EXPECT_TRUE(field_entry_buffer().bytes.empty());
  aux_entry_clear_ready();
  EXPECT_FALSE(aux_entry_ready());
  aux_entry_cancel();
  EXPECT_TRUE(aux_entry_buffer().empty());
  // An entry the disc does not hold reads nothing and never becomes ready.
  EXPECT_FALSE(aux_entry_load(kItemNameFontEntry + 1));
  EXPECT_FALSE(aux_entry_ready());
  EXPECT_TRUE(aux_entry_buffer().empty());
  load_queue_destroy(load_queue());
}

// On a world map (script globals byte 104 set) the auxiliary load withdraws the terrain block read that is still
// waiting, so the world map asks for it again; elsewhere the world map's record is left alone.
TEST_F(StatWindowsTest, OnAWorldMapTheAuxiliaryLoadWithdrawsTheWaitingTerrainRead) {
  extra_entries_[kItemNameFontEntry] = std::vector<std::uint8_t>(100, 1);
  UseItems(ItemRecordBuilder{});
  new LoadQueue();
  for (const bool world : {false, true}) {
    SCOPED_TRACE(world ? "world map" : "field map");
    field_context().script_globals.set_u8(104, world ? 1 : 0);
    WorldMapState& terrain = world_map_state();
    terrain.pending_entry = 4120;
    terrain.pending_done = kLoadPending;
    EXPECT_TRUE(aux_entry_load(kItemNameFontEntry));
    EXPECT_EQ(terrain.pending_entry, world ? -1 : 4120);
    aux_entry_cancel();
    resident_snapshot_drop();
  }
  world_bg_reset_for_tests();
  load_queue_destroy(load_queue());
}

TEST_F(StatWindowsTest, ClearingTheNewFlagsKeepsEveryEntryAndItsCheckByteValid) {
  InventoryEntry(0, 5, 3, true);
  InventoryEntry(1, 0, 0, true);  // an empty entry with a stray flag keeps it
  InventoryEntry(2, 7, 1, false);
  const BlockView& inv = field_context().inventory_block;
  for (int e : {0, 2}) inventory_refresh_check(inv, e);
  inventory_clear_new_flags();
  EXPECT_EQ(Inventory(0), 5 | 3 << 10);
  EXPECT_EQ(Inventory(1), 0x8000);
  EXPECT_EQ(Inventory(2), 7 | 1 << 10);
  EXPECT_TRUE(inventory_slot_valid(inv, 0));
  EXPECT_TRUE(inventory_slot_valid(inv, 2));
}

}  // namespace
}  // namespace kv::game::field
