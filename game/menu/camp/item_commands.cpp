// The items page's command dialog, the valuables list, the specialty choice and the inventory sort.
#include "game/menu/camp/item_commands.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "game/field/party/inventory.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/items_page.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_builder.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// Offset-table entries of the items page's graphics (page texts) and the tables the dialogs use.
constexpr int kEntryOrder = 2;
// These numbers are positions in the page's text tables, so a change here must match the data.
// Strings in the name and description tables start at 0 while ids start at 1, hence the "- 1"
// wherever one is looked up.
constexpr int kCommandsTable = 9;
constexpr int kCreationNames = 4;
constexpr int kSuperNames = 5;
constexpr int kValuableNames = 13;
constexpr int kValuableTexts = 14;

// Item record bytes the keys read.
constexpr int kPriceAt = 0;
constexpr int kAttackAt = 8;
constexpr int kDefenceAt = 16;
constexpr int kUsageAt = 41;
constexpr int kEquipKindAt = 42;
constexpr int kSellAt = 45;

// The sort icons: 16 x 16 cells of texture page 5 with this colour table.
constexpr std::uint16_t kSortIconPage = 5;
constexpr std::uint16_t kSortIconPalette = 0x7813;

// Valuables 1-30 are flag bits 64-93.
constexpr int kValuableCount = 30;
constexpr int kValuableFlagBase = 63;
// The creation specialties among specialties 1-17, and the super specialties.
constexpr int kCreationSpecialties[] = {1, 4, 5, 6, 7, 10, 11, 13, 14, 16, 17};
constexpr int kSuperSpecialties = 8;

}  // namespace

// ---- Sorting ----

std::int64_t item_sort_key(int kind, int item, fld::BlockView inventory, std::span<const std::uint8_t> order_table) {
  // Lower keys sort first. Bytes 40 and up go through this 8-bit cast, while price, attack and
  // defence are taken as the reader returns them.
  const auto byte = [item](int at) { return static_cast<std::uint8_t>(fld::ReduceGetItemData(item, at)); };
  const auto equip_kind = [&]() { return static_cast<int>(byte(kEquipKindAt)); };
  switch (kind) {
    case kSortRegistered: {
      std::int64_t key = kSortKeyOther;
      // The loop does not stop at a match, so the highest matching index decides. An item at
      // entries 2 and 5 gets 1000000000 - 5 = 999999995 and sorts ahead of one found only at entry
      // 2.
      for (int j = 0; j < fld::kInventoryRecentEntries; ++j) {
        if (inventory.u16(fld::inv::kRecent + 2 * static_cast<std::size_t>(j)) == item) key = kSortKeyBase - j;
      }
      return key;
    }
    case kSortBattle:
      // With just two possible keys this only splits the list. The stable sort keeps the inventory
      // order inside each half.
      return (byte(kUsageAt) & kUsableInBattle) != 0 ? 1 : kSortKeyOther;
    case kSortOrderTable: {
      // Without a table every item gets the same key, so the sort only moves empty entries to the
      // end. Otherwise the table value is the key, read from byte 2 x (item - 1).
      if (order_table.empty()) return kSortKeyOther;
      // A table shorter than the item list reads 0 past its end, as every menu table does.
      return runtime::load_u16le(order_table, 2 * static_cast<std::size_t>(item - 1)).value_or(0);
    }
    case kSortWeapons: {
      const int k = equip_kind();
      if (k != 1 && k != 2 && k != 7) return kSortKeyOther;
      // Subtracting puts the strongest first: attack 120 gives 999999880, ahead of attack 50 with
      // 999999950. Items of another kind get 1000000001 and follow.
      return kSortKeyBase - fld::ReduceGetItemData(item, kAttackAt);
    }
    case kSortArmour: {
      const int k = equip_kind();
      if (k < 8 || k > 11) return kSortKeyOther;
      return kSortKeyBase - fld::ReduceGetItemData(item, kDefenceAt);
    }
    case kSortAccessories:
      return equip_kind() == 12 ? 1 : kSortKeyOther;
    case kSortValue: {
      if (item == kSortItemFirst) return 1;
      if (item == kSortItemLast) return kSortKeyOther;
      // The console computed this in 32 bits, where a large price times the percentage wrapped; 64 bits keep
      // the same key wherever the 32-bit one was right.
      const std::int64_t value = std::int64_t{fld::ReduceGetItemData(item, kPriceAt)} * byte(kSellAt) / 100;
      // Only whole minutes count. With a price of 1000 at 50 percent the value is 500, and after
      // two hours 120 x 250 = 30000 is added, so the key is 1000000000 - 30500 = 999969500.
      if (item == kSortItemGrowing) {
        const std::int64_t minutes = std::int64_t{play_seconds()} / 60;
        return kSortKeyBase - (value + minutes * kSortGrowthPerMinute);
      }
      return kSortKeyBase - value;
    }
    case kSortField:
      return (byte(kUsageAt) & kUsableOnField) != 0 ? 1 : kSortKeyOther;
    default:
      return kSortKeyOther;
  }
}

// Works on copies: entries and keys are read once, slot numbers are sorted by key, and the entries
// are then written back in that order.
void sort_inventory(fld::BlockView inventory, int kind, std::span<const std::uint8_t> order_table) {
  // An inventory block that is too short is left untouched, since the loops below read and write
  // all its entries.
  if (!inventory.fits(0, fld::inv::kBlockBytes)) return;
  std::vector<std::uint16_t> entries(fld::kInventoryEntries);
  std::vector<std::int64_t> keys(fld::kInventoryEntries);
  for (int slot = 0; slot < fld::kInventoryEntries; ++slot) {
    const std::uint16_t entry = entry_at(inventory, slot);
    entries[static_cast<std::size_t>(slot)] = entry;
    // The key looks at the item id alone, but the whole 16-bit entry is what moves. The empty key
    // is one above the "other" key, which keeps empty entries behind unmatched items.
    keys[static_cast<std::size_t>(slot)] =
        items_entry_occupied(entry) ? item_sort_key(kind, fld::inventory_entry_id(entry), inventory, order_table)
                                    : kSortKeyEmpty;
  }
  // order[i] is the old slot whose entry goes to new slot i: keys 9, 5, 7 give the order 1, 2, 0.
  std::vector<int> order(fld::kInventoryEntries);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)]; });
  // Reads from the copy, because the inventory slots are being overwritten during this loop.
  for (int slot = 0; slot < fld::kInventoryEntries; ++slot) {
    inventory.set_u16(fld::inv::kEntries + 2 * static_cast<std::size_t>(slot),
                      entries[static_cast<std::size_t>(order[static_cast<std::size_t>(slot)])]);
  }
  for (int slot = 0; slot < fld::kInventoryEntries; ++slot) fld::inventory_refresh_check(inventory, slot);
}

std::span<const std::uint8_t> items_order_table() { return menu_table_record(kEntryOrder); }

// ---- Lists ----

int valuables_list(fld::BlockView flag_bits, std::array<std::int32_t, 30>& out) {
  int count = 0;
  out.fill(0);
  for (int v = 1; v <= kValuableCount; ++v) {
    // Valuable 1 is bit 64, which is byte 8 with mask 0x01; valuable 30 is bit 93, byte 11 with
    // mask 0x20.
    const int bit = kValuableFlagBase + v;
    if ((flag_bits.u8(static_cast<std::size_t>(bit >> 3)) & (1u << (bit & 7))) != 0) {
      // Held valuables are packed to the front, so list row n is out[n] and the rest stays 0.
      out[static_cast<std::size_t>(count++)] = v;
    }
  }
  return count;
}

// A cell's position is fixed whether or not its specialty is available, so the cursor index can be
// used directly as an index into the array.
int creation_choice_cells(int mode, std::array<std::int32_t, 16>& out) {
  out.fill(0);
  if (mode != 0) {
    for (int j = 1; j <= kSuperSpecialties; ++j) {
      if (fld::super_specialty_level(j) > 0) out[static_cast<std::size_t>(j - 1)] = j;
    }
    return kSuperSpecialties;
  }
  // The scan below selects members to query them, so the current selection is saved here and put
  // back before returning.
  const int remembered = fld::current_slot();
  int cell = 0;
  for (const int j : kCreationSpecialties) {
    for (int slot = 0; slot < kv::game::kPartySlots; ++slot) {
      if (fld::select_member_id(slot) == 0) continue;
      fld::select_member(slot);
      if (fld::current_active_character() != 0 && fld::specialty_level(j) > 0) {
        out[static_cast<std::size_t>(cell)] = j;
        // One able member is enough; this leaves only the slot loop.
        break;
      }
    }
    // Advances even when nobody has the specialty, leaving a 0 in its cell. Without this later
    // names would shift to other cells.
    ++cell;
  }
  fld::select_member(remembered);
  return cell;
}

// ---- Commands ----

Commands::Commands(ItemsPage* owner_page) : page(owner_page) {
  box = new TitledBox();
  box->centre(240, 92, 1);
  use_page_texts(*box, kCommandsTable);
  box->pen_x = 10;
  box->pen_y = 5;
  box->add_string(0);
  for (int k = 0; k < kSortKinds; ++k) {
    QuadTemplate icon;
    icon.colour = kCmdTexturedQuadWord | 0x808080u;
    const int corner[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
    for (int v = 0; v < 4; ++v) {
      MenuQuadVertex& vertex = icon.v[static_cast<std::size_t>(v)];
      vertex.x = static_cast<std::int16_t>(corner[v][0]);
      vertex.y = static_cast<std::int16_t>(corner[v][1]);
      // Icon k is the k-th 16-pixel cell of the texture row, so k = 3 spans u 48 to 64.
      vertex.u = static_cast<std::uint8_t>(16 * k + corner[v][0]);
      vertex.v = static_cast<std::uint8_t>(corner[v][1]);
    }
    icon.v[0].word = kSortIconPalette;
    icon.v[1].word = kSortIconPage;
    box->pen_x = static_cast<std::int16_t>(72 + 20 * k);
    box->pen_y = 24;
    box->add_entry_at_pen(icon);
  }
  box->line_step = 14;
  // String 1 labels the sort row at y 28. Strings 2 to 4 name the three commands below it and are
  // reused as the titles of the dialogs they open.
  for (int n = 1; n <= 4; ++n) {
    box->pen_x = 16;
    box->pen_y = static_cast<std::int16_t>(28 + 14 * (n - 1));
    box->add_string(n);
  }
  if (Widget::cursor != nullptr) {
    // The cursor column is stored in sort_kind, so the icon order must match the sort kind
    // numbers. The step of 20 equals the icon spacing above.
    make_grid_cursor_group(Widget::cursor, &sort_kind, 0, kSortKinds, 1, 64, 32, 20, 0, box);
    make_grid_cursor_group(Widget::cursor, &command, 0, 1, 3, 0, 46, 0, 14, box);
  }
}

Commands::~Commands() = default;

void Commands::on_confirm(int value) {
  // Value 1 is the sort row (the first group), value 2 the commands.
  if (value == 1) {
    sort_inventory(fld::inventory(), sort_kind, items_order_table());
    // The page's list has to be rebuilt after the sort, as the entries have changed slots.
    if (page != nullptr) page->rebuild_list();
    Widget::on_confirm(value);
    return;
  }
  switch (command) {
    case 0:
      wait_for(new CreationChoice(0), 1);
      break;
    case 1:
      wait_for(new CreationChoice(1), 2);
      break;
    case 2:
      wait_for(new Valuables(), 3);
      break;
    default:
      return;
  }
  Widget::on_confirm(value);
}

void Commands::child_closed(int tag, int close_kind, int) {
  // Tags 1 and 2 become results 0 and 1, the command numbers. The valuables list has tag 3, so
  // closing it leaves this dialog open.
  if ((tag == 1 || tag == 2) && close_kind == kCloseChosen) close_with(tag - 1);
}

// ---- Valuables ----

Valuables::Valuables() {
  // Must come first: the layout, the row drawing and the description all depend on count and ids.
  count = valuables_list(fld::field_context().flag_bits, ids);
  list = new TitledBox();
  list->centre(180, 112, 1);
  description = new TextBox();
  description->centre_below(180, 56, *list, 1);
  description->place(description->x, description->y - 8, 180, 56, 1);
  use_page_texts(*list, kCommandsTable);
  list->pen_x = 10;
  list->pen_y = 5;
  list->add_string(4);
  // The title came from the commands table; the list now switches to the names, which render_row
  // looks up through the box's current texts.
  use_page_texts(*list, kValuableNames);
  const int rows = list->set_list_layout(count, 5, 152, 14, 16, 30);
  if (Widget::cursor != nullptr) {
    // An empty list still gets one cursor row; cursor_moved and render_row then reject index 0
    // because count is 0.
    make_grid_cursor_group(Widget::cursor, &cursor, kGridScroll, 1, std::max(rows, 1), 0, 34, 0, 14, list);
    CursorGroup::set_flags(Widget::cursor, kCursorRenderAll);
  }
  // Shows the first valuable's description at once, before the cursor has moved.
  cursor_moved(0);
}

Valuables::~Valuables() = default;

void Valuables::render_row(TextBox& box, int ring_row, int item) {
  TextSpriteItem* sprite = box.select_ring_row(ring_row);
  if (sprite == nullptr) return;
  TextSprites& s = *box.sprites;
  if (item >= 0 && item < count) s.render_text(sprite, s.string_at(ids[static_cast<std::size_t>(item)] - 1));
  // Also runs for rows past the end of the list, which are finished without any text.
  s.finish_item();
}

void Valuables::cursor_moved(int) {
  if (description == nullptr) return;
  // Cleared before the range check, so an index outside the list leaves the description blank.
  description->clear_text();
  if (cursor < 0 || cursor >= count) return;
  use_page_texts(*description, kValuableTexts);
  description->pen_x = 16;
  description->pen_y = 8;
  description->add_string_value(ids[static_cast<std::size_t>(cursor)] - 1, 1);
}

// ---- CreationChoice ----

CreationChoice::CreationChoice(int choice_mode) : mode(choice_mode) {
  count = creation_choice_cells(mode, ids);
  box = new TitledBox();
  box->centre(240, mode == 0 ? 128 : 96, 1);
  use_page_texts(*box, kCommandsTable);
  box->pen_x = 10;
  box->pen_y = 5;
  box->add_string(mode == 0 ? 2 : 3);
  use_page_texts(*box, mode == 0 ? kCreationNames : kSuperNames);
  for (int i = 0; i < count; ++i) {
    const int id = ids[static_cast<std::size_t>(i)];
    if (id == 0) continue;
    box->pen_x = static_cast<std::int16_t>((i & 1) == 0 ? 16 : 112);
    // Two cells share a row: cell 5 is in the right column at x 112 and y 28 + 14 x 2 = 56.
    box->pen_y = static_cast<std::int16_t>(28 + 14 * (i / 2));
    box->add_string(id - 1);
  }
  if (Widget::cursor != nullptr) {
    // Creation mode has 2 x 6 = 12 cursor cells for eleven specialties. The twelfth reads a 0 from
    // ids, which on_confirm ignores.
    make_grid_cursor_group(Widget::cursor, &cursor, 0, 2, mode == 0 ? 6 : 4, 0, 32, 96, 14, box);
  }
}

CreationChoice::~CreationChoice() = default;

void CreationChoice::on_confirm(int value) {
  if (cursor < 0 || cursor >= static_cast<int>(ids.size())) return;
  const int id = ids[static_cast<std::size_t>(cursor)];
  // An unavailable cell does nothing and the dialog stays open.
  if (id == 0) return;
  // Ids such as 1 and 4 exist in both modes, so the stored number alone does not tell them apart;
  // the result Commands closes with does.
  if (MenuSession* s = menu_context().session) s->specialty = static_cast<std::uint8_t>(id);
  close_with(0);
  Widget::on_confirm(value);
}

}  // namespace kv::game::menu
