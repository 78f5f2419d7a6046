// Camp menu page 4, the equipment page: slot list and comparison, item picker, options dialog and the plain
// equipping rules behind them.
#include "game/menu/camp/equip_page.h"

#include <algorithm>
#include <string>

#include "disc/glyphs.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_builder.h"
#include "runtime/base/log.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// Item record bytes the page reads.
constexpr int kItemKindByte = 42;
constexpr int kItemWeaponValue = 8;
constexpr int kItemArmourValue = 16;

// Slot icons: texels (u, 88) to (u + w, 96) in texture page 22, drawn 9 high.
constexpr int kIconV = 88;
constexpr int kIconHeight = 9;
constexpr int kIconCount = 9;
constexpr std::uint16_t kIconClut = 0x7891;

// Page layout.
constexpr int kSlotBoxX = 0, kSlotBoxY = 88, kSlotBoxW = 172, kSlotBoxH = 112;
// Starts 16 pixels inside the slot box, which reaches x 172. The picker's list box is placed on
// this same rectangle.
constexpr int kRightBoxX = 156, kRightBoxY = 88, kRightBoxW = 156, kRightBoxH = 112;
constexpr int kDetailsX = 96, kDetailsY = 8, kDetailsW = 216, kDetailsH = 80;
constexpr int kViewerX = 280, kViewerY = 74, kViewerDepth = 24;
constexpr std::uint16_t kEquipPageGuide = 7;
constexpr std::uint16_t kPickerGuide = 4;
constexpr int kPickerRows = 7;
constexpr int kPickerRowWidth = 128;
constexpr int kCountSeparatorX = 106;
constexpr int kCountX = 110;
int item_kind(int item) { return fld::ReduceGetItemData(item, kItemKindByte); }

// Tests the item's character mask against the mask of the currently selected member, so the answer
// changes with the selection. Item 0 is turned down before its record is read.
bool member_may_equip(int item) {
  return item != 0 &&
         (static_cast<std::uint32_t>(fld::ReduceGetItemData(item, static_cast<int>(fld::item::kCharacterMask))) &
          fld::character_mask()) != 0;
}

// Entries are 16-bit words that pack an item id and a count, so entry 5 is read at byte 10. The
// index is not checked here; callers keep it within 0 to kInventoryEntries - 1.
std::uint16_t inventory_entry(int index) { return fld::inventory().u16(static_cast<std::size_t>(index) * 2); }

// The icon byte j of a table in the page's menu file; 0 when the file does not hold it.
int icon_byte(std::uint32_t table, int j) {
  const std::span<const std::uint8_t> bytes = menu_table_text_span(table + static_cast<std::uint32_t>(j));
  return bytes.empty() ? 0 : bytes[0];
}

// Icon j at the box's pen (the pen then moves down by the box's line step).
void add_slot_icon(TextBox& box, int j) {
  // An index outside the icon tables adds nothing and leaves the pen where it was.
  if (j < 0 || j >= kIconCount) return;
  const int u = icon_byte(kEquipIconU, j);
  const int w = icon_byte(kEquipIconWidth, j);
  QuadTemplate q;
  q.colour = kQuadColour;
  const auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
  const auto u8 = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  // As in the console's textured quad packets, the first vertex carries the palette word and the
  // second the texture page; the last two have no use for theirs.
  q.v[0] = {0, 0, u8(u), u8(kIconV), kIconClut};
  q.v[1] = {s16(w), 0, u8(u + w), u8(kIconV), kIconTpage};
  q.v[2] = {0, s16(kIconHeight), u8(u), u8(kIconV + 8), 0};
  q.v[3] = {s16(w), s16(kIconHeight), u8(u + w), u8(kIconV + 8), 0};
  box.add_entry_at_pen(q);
}

// After this call the box's add_string takes an item id as its string number, with 0 standing for
// an empty slot.
void use_shared_names(TextBox& box) {
  box.set_text_source(menu_table2_record(1), menu_table2_record(0), kListItemNames);
}

// Changes one bit of the member's flag byte and writes the others back as they were. When the
// stats block does not hold that byte, nothing is written.
void set_stats_flag(bool on) {
  const fld::MemberStats stats = fld::current_stats();
  if (!stats.fits(fld::member::kStatsFlags, 1)) return;
  const std::uint8_t v = stats.u8(fld::member::kStatsFlags);
  stats.set_u8(fld::member::kStatsFlags,
               on ? (v | fld::kStatsFlagNoAutoEquip) : (v & ~static_cast<unsigned>(fld::kStatsFlagNoAutoEquip)));
}

bool stats_flag() { return (fld::current_stats().u8(fld::member::kStatsFlags) & fld::kStatsFlagNoAutoEquip) != 0; }

// Adds one of the item to the inventory, marked; false when the inventory cannot take it.
bool return_to_inventory(int item) { return item == 0 || fld::inventory_add(fld::inventory(), item, 1, 1) != 0; }

// Takes one of the item from the first entry holding it.
void take_one(int item) {
  // The search goes by item id, so the entry that loses one need not be the one the player pointed
  // at. Nothing is taken when no entry holds the item.
  const int index = fld::inventory_find(fld::inventory(), item);
  if (index >= 0) fld::inventory_take_at(fld::inventory(), index, 1);
}

}  // namespace

// ---- Equipping rules ----

bool equip_kind_fits_slot(int kind, int slot) {
  switch (slot) {
    case 0:
      return kind == 1 || kind == 2 || kind == 7;
    case 1:
    case 2:
    case 3:
    case 4:
      // Slot 1 takes kind 8 and slot 4 takes kind 11. equip_best uses the inverse, slot = kind -
      // 7, so the two must change together.
      return kind == 7 + slot;
    case 5:
    case 6:
      return kind == 12;
    default:
      return false;
  }
}

std::vector<std::int16_t> equip_candidates(int slot) {
  // The empty choice is put in before any check, so the list has at least one row and row 0 clears
  // the slot, even when the inventory block is missing or nothing fits.
  std::vector<std::int16_t> out{kEquipEmptyCandidate};
  if (!fld::inventory().fits(0, fld::inv::kBlockBytes)) return out;
  for (int i = 0; i < fld::kInventoryEntries; ++i) {
    const std::uint16_t entry = inventory_entry(i);
    if (fld::inventory_entry_count(entry) == 0) continue;
    const int item = fld::inventory_entry_id(entry);
    if (!member_may_equip(item) || !equip_kind_fits_slot(item_kind(item), slot)) continue;
    // Stores the entry's index, not the item id, so that two stacks of one item stay separate
    // rows. The indices stay good while the cursor moves, because trial equipping leaves the
    // inventory alone.
    out.push_back(static_cast<std::int16_t>(i));
  }
  return out;
}

bool equip_unequip_to_inventory(int slot) {
  const int item = fld::equipped_item(slot);
  if (item == 0) return true;
  // The item is added to the inventory before the slot is cleared. When the inventory refuses it,
  // the early return leaves it worn, so it is not lost.
  if (!return_to_inventory(item)) return false;
  fld::set_equipped_item(slot, 0);
  return true;
}

bool equip_choose(int slot, int item_before, int candidate) {
  const fld::BlockView inv = fld::inventory();
  // Any candidate outside the inventory, not just -1, counts as the choice to empty the slot.
  const bool from_inventory = candidate >= 0 && candidate < fld::kInventoryEntries;
  const int chosen = from_inventory ? fld::inventory_entry_id(inventory_entry(candidate)) : 0;
  if (!return_to_inventory(item_before)) {
    // The console game dropped the item when the inventory refused it. Choosing the item already worn changes
    // nothing; any other choice is refused and the item before stays.
    fld::set_equipped_item(slot, item_before);
    // Example: the member wears an item whose stack is already full at 20. The return is refused,
    // but picking that item's own row still succeeds: it stays worn, the stack stays at 20 and the
    // choice flag is set.
    if (from_inventory && chosen == item_before) {
      set_stats_flag(true);
      return true;
    }
    return false;
  }
  set_stats_flag(true);
  // The slot may still hold the item tried on by the picker's cursor. Clearing it here means the
  // early return below leaves the slot truly empty.
  fld::set_equipped_item(slot, 0);
  // The entry is read again because the item before has just gone back and may have changed the
  // inventory.
  if (!from_inventory || fld::inventory_entry_count(inventory_entry(candidate)) == 0) return true;
  if (!fld::inventory_slot_valid(inv, candidate)) {
    // The console game empties an entry whose check byte does not match; the stack is kept and repaired.
    runtime::warn_once("inventory:check",
                       "inventory: entry " + std::to_string(candidate) + " had a wrong check byte; repaired");
    fld::inventory_refresh_check(inv, candidate);
  }
  fld::set_equipped_item(slot, chosen);
  // Balances the add made above. Choosing the item already worn with 5 more in stock goes to 6 on
  // the return and back to 5 here.
  take_one(chosen);
  return true;
}

bool equip_best() {
  bool all_done = true;
  // True for a slot that is now empty and may be filled; false for one whose item the inventory
  // refused, which the last loop must not overwrite.
  std::array<bool, kEquipBestSlots> open{};
  for (int slot = 0; slot < kEquipBestSlots; ++slot) {
    // All five slots are emptied before the scan, so the worn items compete with the stock. A worn
    // weapon of value 30 against a stocked 25 goes back to the inventory, wins the scan and is put
    // on again.
    open[static_cast<std::size_t>(slot)] = equip_unequip_to_inventory(slot);
    if (!open[static_cast<std::size_t>(slot)]) all_done = false;
  }
  std::array<int, kEquipBestSlots> best_item{};
  std::array<int, kEquipBestSlots> best_value{};
  if (fld::inventory().fits(0, fld::inv::kBlockBytes)) {
    for (int i = 0; i < fld::kInventoryEntries; ++i) {
      const std::uint16_t entry = inventory_entry(i);
      if (fld::inventory_entry_count(entry) == 0) continue;
      const int item = fld::inventory_entry_id(entry);
      if (!member_may_equip(item)) continue;
      const int kind = item_kind(item);
      // Stays -1 for kinds outside the five slots, such as the accessories of kind 12, and the
      // entry is then passed over.
      int slot = -1;
      int value = 0;
      if (kind == 1 || kind == 2 || kind == 7) {
        slot = 0;
        value = fld::ReduceGetItemData(item, kItemWeaponValue);
      } else if (kind >= 8 && kind <= 11) {
        // Kinds 8 to 11 map to slots 1 to 4. As a kind leads to just one slot, two slots cannot
        // pick the same item and compete for its last copy.
        slot = kind - 7;
        value = fld::ReduceGetItemData(item, kItemArmourValue);
      }
      if (slot < 0) continue;
      const auto s = static_cast<std::size_t>(slot);
      // Strictly larger only: the first of equal values wins and values of 0 or less are never chosen.
      if (value > best_value[s]) {
        best_value[s] = value;
        best_item[s] = item;
      }
    }
  }
  for (int slot = 0; slot < kEquipBestSlots; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    // An opened slot with no item of positive value stays empty; what it held before remains in
    // the inventory.
    if (!open[s] || best_item[s] == 0) continue;
    fld::set_equipped_item(slot, best_item[s]);
    take_one(best_item[s]);
  }
  return all_done;
}

// ---- EquipmentPage ----

EquipmentPage::EquipmentPage() {
  MenuContext& ctx = menu_context();
  set_menu_offset_table(ctx.page_graphics);
  set_menu_string_tables(menu_table_record(1), menu_table_record(0));
  make_header_box(*this);
  make_member_box(0);
  details_box = new TextBox();
  details_box->place(kDetailsX, kDetailsY, kDetailsW, kDetailsH, 0);
  slot_box = new TextBox();
  slot_box->place(kSlotBoxX, kSlotBoxY, kSlotBoxW, kSlotBoxH, 0);
  right_box = new TextBox();
  right_box->place(kRightBoxX, kRightBoxY, kRightBoxW, kRightBoxH, 0);
  // Must be 0 before the first draw_slot_box, which chooses between the slot list and the
  // comparison by it.
  compare_mode = 0;
  draw_slot_box();
  make_item_viewer(*this, kViewerX, kViewerY, kViewerDepth);
  guide_bits = kEquipPageGuide;
}

EquipmentPage::~EquipmentPage() = default;

field::EquipmentTotals EquipmentPage::current_totals() {
  // The bonuses are read after the stats are recomputed from what is worn at this moment, a trial
  // item included. Calling this therefore updates the member's stats as well as returning the
  // totals.
  fld::recompute_member_stats(page_view);
  field::EquipmentTotals totals{};
  fld::equipment_stat_bonuses(page_view, totals);
  return totals;
}

void EquipmentPage::draw_slot_box() {
  if (slot_box == nullptr) return;
  TextBox& box = *slot_box;
  box.clear_text();
  // The comparison has no cursor marker; the slot list sets the pointer again below.
  box.marker_index = nullptr;
  const bool have_names = !menu_context().menu_data.empty();
  if (compare_mode == 0) {
    box.line_step = kRowStep;
    box.pen_x = 16;
    box.pen_y = 12;
    for (int j = 0; j < kEquipSlots; ++j) add_slot_icon(box, j);
    // Icons 7 and 8 form a second column: they are the extra icons of slots 5 and 6.
    box.pen_x = 48;
    box.pen_y = 82;
    add_slot_icon(box, 7);
    add_slot_icon(box, 8);
    use_shared_names(box);
    box.pen_x = 56;
    box.pen_y = 8;
    // Taken after the icons and before the names are added, so it is the index of the first slot's
    // name.
    box.marker_offset = box.text_sprites().count;
    for (int j = 0; j < kEquipSlots; ++j) box.add_string(have_names ? fld::equipped_item(j) : 0);
    // The box gets the address of slot_cursor, so it must stay valid as long as the box uses it.
    box.marker_index = &slot_cursor;
    if (cursor != nullptr) {
      // This function runs again on each redraw, so the old members are cleared before the grid is
      // built anew; otherwise they would pile up.
      CursorGroup::clear_members(cursor);
      make_grid_cursor_group(cursor, &slot_cursor, 0, 1, kEquipSlots, 0, 12, 0, kRowStep, slot_box);
    }
    return;
  }

  const int s = slot_changing;
  box.line_step = 0;
  box.pen_x = 8;
  box.pen_y = 12;
  add_slot_icon(box, s);
  if (s == 5 || s == 6) {
    box.pen_x = 40;
    box.pen_y = 12;
    // Slot 5 gets icon 7 and slot 6 gets icon 8, the same pairs as in the slot list.
    add_slot_icon(box, s + 2);
  }
  use_shared_names(box);
  box.pen_x = 48;
  box.pen_y = 8;
  // Shows the remembered item, because the slot itself already holds the one being tried on.
  box.add_string(have_names ? item_before : 0);

  box.line_step = 12;
  box.pen_x = 16;
  box.pen_y = 48;
  box.ensure_text_sprites(menu_table_string(kEquipTextTotals));
  box.pen_x = 56;
  box.pen_y = 48;
  for (int k = 0; k < fld::kEquipmentTotals; ++k) {
    TextBuilder line;
    text_builder_init(line);
    append_text(line, kEquipTextSame);
    append_text(line, kEquipTextNumber);
    text_builder_append_number(line, totals_before[static_cast<std::size_t>(k)]);
    text_builder_append(line, "\xE0");
    append_text(line, kEquipTextEnd);
    box.ensure_text_sprites(line.c_str());
  }
  // The trial item is in the slot by now, so these are the totals the member would have with it.
  // totals_before was saved before the slot was touched.
  const field::EquipmentTotals after = current_totals();
  box.pen_x = 96;
  box.pen_y = 48;
  for (int k = 0; k < fld::kEquipmentTotals; ++k) {
    const int b = totals_before[static_cast<std::size_t>(k)];
    const int a = after[static_cast<std::size_t>(k)];
    TextBuilder line;
    text_builder_init(line);
    append_text(line, kEquipTextAfter);
    // The label depends on the direction of the change: 40 before and 45 after takes the larger
    // text, 45 before and 40 after the smaller one, and equal values the same text as the left
    // column.
    append_text(line, a == b ? kEquipTextSame : (a > b ? kEquipTextLarger : kEquipTextSmaller));
    append_text(line, kEquipTextNumber);
    text_builder_append_number(line, a);
    append_text(line, kEquipTextEnd);
    box.ensure_text_sprites(line.c_str());
  }
}

void EquipmentPage::child_closed(int tag, int /*close_kind*/, int /*result*/) {
  if (tag == kEquipPickerTag) {
    // Reset before the redraw, which would otherwise draw the comparison again. Closing the
    // options dialog or a notice skips this branch, as the slot list was not replaced.
    compare_mode = 0;
    draw_slot_box();
    CursorGroup::set_flags(cursor, kCursorActive);
  }
  // Either dialog may have changed the choice flag shown in the header.
  draw_member_header();
}

void EquipmentPage::cursor_moved(int /*value*/) { set_item_viewer_model(*this, fld::equipped_item(slot_cursor)); }

void EquipmentPage::on_confirm(int /*value*/) {
  slot_changing = slot_cursor;
  item_before = fld::equipped_item(slot_changing);
  // The item and the totals must be saved before the slot is emptied below; they are the left
  // column of the comparison and what a cancel puts back.
  totals_before = current_totals();
  compare_mode = 1;
  auto* picker = new EquipPicker(this, slot_changing, item_before);
  wait_for(picker, kEquipPickerTag);
  // The picker opens on row 0, the empty choice, so the slot and the viewer are emptied to match
  // it before the comparison is drawn.
  fld::set_equipped_item(slot_changing, 0);
  set_item_viewer_model(*this, 0);
  draw_slot_box();
  CursorGroup::set_flags(cursor, kFlagsClear | kCursorActive);
  sound = kSoundConfirm;
}

void EquipmentPage::on_third_button(int /*value*/) {
  // Both conditions must hold: the same item opens the dialog while the flag is clear, and other
  // slots open it while the flag is set.
  if (fld::field_flag(kEquipLockFlag) && fld::equipped_item(slot_cursor) == kEquipLockItem) {
    sound = 0;
    return;
  }
  auto* options = new EquipOptions(this);
  wait_for(options, kEquipOptionsTag);
  sound = kSoundConfirm;
}

void EquipmentPage::member_changed() {
  // Set first, because the slot list and the viewer below show the new member from slot 0.
  slot_cursor = 0;
  draw_member_header();
  draw_slot_box();
  set_item_viewer_model(*this, fld::equipped_item(0));
}

void EquipmentPage::draw_member_header() {
  // The panel's own header goes in first; the flag and level texts are then added to the member
  // box it leaves.
  Panel::draw_member_header();
  if (member_box == nullptr) return;
  TextBuilder line;
  text_builder_init(line);
  append_text(line, kEquipTextHeader);
  append_text(line, stats_flag() ? kEquipTextChoiceOn : kEquipTextChoiceOff);
  append_text(line, kEquipTextEnd);
  append_text(line, kEquipTextLevelA);
  append_text(line, kEquipTextLevelB);
  text_builder_append_number(line, fld::current_status().s16(fld::member::kEffectiveLevel));
  member_box->ensure_text_sprites(line.c_str());
}

// ---- EquipPicker ----

EquipPicker::EquipPicker(EquipmentPage* owner_page, int picker_slot, int before)
    : page(owner_page), slot(picker_slot), item_before(before) {
  character = fld::current_character_id();
  guide_bits = kPickerGuide;
  list_box = new TextBox();
  list_box->place(kRightBoxX, kRightBoxY, kRightBoxW, kRightBoxH, 0);
  use_shared_names(*list_box);
  candidates = equip_candidates(slot);
  const int count = static_cast<int>(candidates.size());
  list_box->set_list_layout(count, kPickerRows, kPickerRowWidth, kRowStep, 16, 8);
  // The cursor grid covers the visible rows only: 3 candidates give 3 rows, 30 give 7 rows and
  // scrolling.
  make_grid_cursor_group(cursor, &pick, kGridScroll, 1, std::min(count, kPickerRows), 0, 12, 0, kRowStep, list_box);
}

EquipPicker::~EquipPicker() = default;

int EquipPicker::candidate_item(int index) const {
  if (index < 0 || index >= static_cast<int>(candidates.size())) return 0;
  const int entry = candidates[static_cast<std::size_t>(index)];
  // The empty choice, stored as -1, ends here and yields item 0, which is what the slot must hold
  // to be empty.
  if (entry < 0 || entry >= fld::kInventoryEntries) return 0;
  return fld::inventory_entry_id(inventory_entry(entry));
}

int EquipPicker::candidate_count(int index) const {
  if (index < 0 || index >= static_cast<int>(candidates.size())) return 0;
  const int entry = candidates[static_cast<std::size_t>(index)];
  if (entry < 0 || entry >= fld::kInventoryEntries) return 0;
  // The row's own stack: an item held in two stacks has a row, and a count, for each.
  return fld::inventory_entry_count(inventory_entry(entry));
}

void EquipPicker::render_row(TextBox& box, int ring_row, int index) {
  TextSpriteItem* item = box.select_ring_row(ring_row);
  if (item == nullptr) return;
  TextSprites& s = *box.sprites;
  s.list = kListItemNames;
  const int id = candidate_item(index);
  // The raw candidate is tested, not the id, so the row that empties the slot shows string 0
  // without a separator or a count.
  if (index < 0 || index >= static_cast<int>(candidates.size()) || candidates[static_cast<std::size_t>(index)] < 0) {
    s.render_text(item, s.string_at(0));
  } else {
    s.render_text(item, s.string_at(id));
    // The separator comes from list 0, not from the item names; the name list is selected again
    // before the row is finished.
    s.list = 0;
    s.set_pen_x(kCountSeparatorX);
    s.render_text(item, s.string_at(kCountSeparatorString));
    s.set_pen_x(kCountX);
    s.render_number(candidate_count(index));
  }
  s.list = kListItemNames;
  s.finish_item();
}

void EquipPicker::cursor_moved(int /*value*/) {
  const int item = candidate_item(pick);
  // Only the slot changes, not the inventory, which is why a cancel needs no more than writing
  // item_before back. It has to come before the redraw, which computes the new totals from the
  // slot.
  fld::set_equipped_item(slot, item);
  if (page == nullptr) return;
  set_item_viewer_model(*page, item);
  page->draw_slot_box();
}

void EquipPicker::on_confirm(int /*value*/) {
  // A second confirm while the dialog is closing would return item_before to the inventory twice
  // and so create a copy of it.
  if (closing != 0) return;
  const int candidate =
      (pick >= 0 && pick < static_cast<int>(candidates.size())) ? candidates[static_cast<std::size_t>(pick)] : -1;
  if (!equip_choose(slot, item_before, candidate)) {
    // The inventory cannot take the item before: nothing changes, the picker stays open behind the notice.
    if (page != nullptr) page->draw_slot_box();
    open_plain_notice(*this, kNoticeInventoryFull, kEquipNoticeTag);
    sound = 0;
    return;
  }
  close_with(0);
  sound = kSoundConfirm;
}

void EquipPicker::on_cancel(int value) {
  // Undoes the last trial item before the widget starts to close.
  fld::set_equipped_item(slot, item_before);
  Widget::on_cancel(value);
}

void EquipPicker::on_fourth_button(int value) {
  // Names Panel's version explicitly, so the button acts on the page behind the picker while the
  // sound is set on the picker itself.
  if (page != nullptr) page->Panel::on_fourth_button(value);
  sound = kSoundFourth;
}

// ---- EquipOptions ----

EquipOptions::EquipOptions(EquipmentPage* owner_page) : page(owner_page) {
  // The box width and the switch positions come from the release language's layout table.
  const disc::LanguageUiTable& layout = disc::language_sprite_table(disc::release_language());
  const auto field_at = [&layout](int i) { return layout.fields[static_cast<std::size_t>(i)]; };
  box = new TitledBox();
  box->centre(field_at(kEquipOptionsWidthField), 64, 0);
  use_page_texts(*box, 3);
  box->pen_x = 10;
  box->pen_y = 5;
  box->add_string(0);
  box->text_sprites().default_mode = 2;
  box->pen_x = 16;
  box->pen_y = 28;
  box->add_string(1);
  box->pen_x = 16;
  box->pen_y = 42;
  box->add_string(2);
  box->text_sprites().default_mode = 1;
  box->set_text_attr(4);
  // Index of the first of the two switch texts, taken before they are added. The selection entry
  // covers the two texts from here, so a switch_value of 0 or 1 picks between them.
  const int first = box->text_sprites().count;
  for (int k = 0; k < 2; ++k) {
    box->pen_x = field_at(kEquipOptionsSwitchXField + k);
    box->pen_y = 42;
    box->add_string(k);
  }
  switch_value = stats_flag() ? 1 : 0;
  box->add_selection_entry(&switch_value, first, 2);
  make_grid_cursor_group(cursor, &row, 0, 1, 2, 0, 32, 0, kRowStep, box);
}

EquipOptions::~EquipOptions() = default;

void EquipOptions::tick() {
  if (row == 1) {
    switch_value = static_cast<std::int16_t>(switch_value & 0x7FFF);
  } else {
    // Bit 15 marks the switch as dimmed and the lower 15 bits hold its value: a value of 1 is
    // 0x8001 on row 0 and 0x0001 on row 1. Code that reads the value must mask with 0x7FFF.
    switch_value = static_cast<std::int16_t>(switch_value | 0x8000);
  }
  Dialog::tick();
}

void EquipOptions::on_left_right(int direction) {
  if (row != 1) {
    sound = 0;
    return;
  }
  // Turns 0 into 1 and 1 into 0, whichever direction was pressed. The flag itself is not written
  // until the choice is confirmed on row 1.
  switch_value = static_cast<std::int16_t>(1 - (switch_value & 0x7FFF));
  on_side_input(-direction);
}

void EquipOptions::on_confirm(int /*value*/) {
  if (closing != 0) return;
  bool refused = false;
  // Confirming on row 0 leaves the choice flag alone, so a switch flipped earlier in the dialog is
  // dropped.
  if (row == 0) {
    refused = !equip_best();
  } else {
    set_stats_flag((switch_value & 0x7FFF) != 0);
  }
  if (page != nullptr) {
    page->draw_slot_box();
    page->draw_member_header();
  }
  close_with(0);
  sound = kSoundConfirm;
  // A slot whose item the inventory could not take kept it; the page says why once the dialog is gone.
  if (refused && page != nullptr) {
    open_plain_notice(*page, kNoticeInventoryFull, kEquipNoticeTag);
    // Replaces the confirm sound set just above, so a refusal does not sound like a success.
    sound = 0;
  }
}

// ---- Page handler ----

void equipment_page_handler(MenuPages& pages) {
  // Phases other than enter, leave and next leave the page stack as it is.
  if (pages.phase == kPagePhaseEnter) {
    pages.note_page();
    auto* page = new EquipmentPage();
    pages.push(page);
  } else if (pages.phase == kPagePhaseLeave || pages.phase == kPagePhaseNext) {
    pages.back();
  }
}

}  // namespace kv::game::menu
