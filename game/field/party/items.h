// Items and equipment: the 48-byte item records of a loaded menu item file, the compact item view unpacked from
// the field program image, the item field getters over whichever is in use, and what the party does with items
// (who may equip what, the equipment totals, the recompute of a member's derived values, worn-item costs).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::game::field {

/// One item record of the console game (item n is record n - 1).
inline constexpr std::size_t kItemRecordBytes = 48;

/// Byte offsets in an item record.
namespace item {
inline constexpr std::size_t kPrice = 0;          // i32
inline constexpr std::size_t kCharacterMask = 4;  // i16, bit (id - 1) = character id may equip
inline constexpr std::size_t kAtk = 8;            // i16, equipment total 0
inline constexpr std::size_t kBonus2 = 12;        // i16, equipment total 2
inline constexpr std::size_t kBonus3 = 14;        // i16, equipment total 3
inline constexpr std::size_t kDef = 16;           // i16, equipment total 1
inline constexpr std::size_t kBonus4 = 18;        // i16, equipment total 4
inline constexpr std::size_t kField9Bonus = 20;   // u8, onto the final value of packed field 9
inline constexpr std::size_t kField10Bonus = 22;  // u8, onto the final value of packed field 10
inline constexpr std::size_t kAmount = 25;        // u8
inline constexpr std::size_t kEffect = 40;        // u8, effect code while worn
inline constexpr std::size_t kType = 42;          // u8
inline constexpr std::size_t kField8Bonus = 44;   // u8, onto the final value of packed field 8
inline constexpr std::size_t kSell = 45;          // u8
}  // namespace item

/// One 48-byte item record, kept as the console's bytes.
struct ItemRecord {
  std::array<std::uint8_t, kItemRecordBytes> bytes{};
};

/// Item lookups by index: the character mask, the type, the effect, then the five equipment-total bonuses.
enum ItemIndex : int {
  kItemIndexMask = 0,
  kItemIndexType = 1,
  kItemIndexEffect = 2,
  kItemIndexAtk = 3,
  kItemIndexDef = 4,
  kItemIndexBonus2 = 5,
  kItemIndexBonus3 = 6,
  kItemIndexBonus4 = 7,
};
inline constexpr int kItemIndexCount = 8;

/// The item view: 824 rows of 8 u16 columns, row n - 1 for item n (mask, +8, +16, +12, +14, +18, effect,
/// type). Empty while the menu's records are the item source.
using ItemView = std::vector<std::uint16_t>;
inline constexpr int kItemViewRows = 824;
inline constexpr int kItemViewColumns = 8;
inline constexpr std::size_t kItemViewWords = static_cast<std::size_t>(kItemViewRows) * kItemViewColumns;
/// The packed view's unpacked size: 824 rows of 14 bytes.
inline constexpr std::size_t kItemViewPackedRowBytes = 14;
inline constexpr std::size_t kItemViewUnpackedBytes = kItemViewRows * kItemViewPackedRowBytes;
/// Console addresses of the packed view (menu text mode 0, other modes); the field reaches the second.
inline constexpr std::uint32_t kItemViewSourceMode0 = 0x8004BCC4u;
inline constexpr std::uint32_t kItemViewSource = 0x80072134u;

/// Equipment totals per member, and equipment slots.
inline constexpr int kEquipmentTotals = 5;
inline constexpr int kWornSlots = 7;
using EquipmentTotals = std::array<std::int16_t, kEquipmentTotals>;
using WornItems = std::array<std::uint16_t, kWornSlots>;

/// The menu context's item table as the field reaches it: the records of a loaded menu item file (empty until
/// a menu loads it) and the records in use.
struct MenuItemTable {
  std::vector<ItemRecord> items;
  /// The records in use (null: none); `count` of them.
  const ItemRecord* records = nullptr;
  std::size_t count = 0;
  /// The table counts as loaded while the list is not empty.
  bool loaded() const { return !items.empty(); }
};
/// The one menu item table.
MenuItemTable& menu_item_table();
/// Makes `records` the loaded item list and the records in use (a menu loading its item file; tests).
void menu_item_table_load(std::vector<ItemRecord> records);
/// Empties the table (no list, no records in use).
void menu_item_table_reset();

/// A field of item `item` from the menu's records: position 0 the i32 price, 4-18 the i16 there (sign-extended),
/// any other position the byte there. 0 for item 0, without records in use, or for an item or position
/// outside them; with the table not loaded it writes "ERROR ReduceGetItemData <item> <position>" and gives 0.
std::int32_t ReduceGetItemData(int item, int position);
/// Lookup `index` (0-7) of `item`: the view's column, zero-extended, or, with an empty view, the menu record's
/// field. 0 for item 0, an index above 7 or an item outside the view.
std::int32_t item_view_field(const ItemView& view, int item, int index);

/// Fills the view's 824 rows from an unpacked packed table (at least 11,536 bytes; else the rows stay zero).
void item_view_fill(ItemView& view, std::span<const std::uint8_t> unpacked);
/// Unpacks the packed view block (i32 size at offset 4; SLZ data of size + 16 bytes, block 0) into rows; an
/// empty vector when the block is short, damaged or unpacks to fewer than 11,536 bytes.
std::vector<std::uint8_t> item_view_unpack(std::span<const std::uint8_t> block);
/// Builds the view: 6,592 zeros, then the rows from the field program image's packed table when it is there,
/// then the item patches of the loaded mods on the view's fields.
void build_item_view(ItemView& view);
/// Applies the loaded mods' item patch lines to the view's fields (the lines address 48-byte records).
void item_view_apply_patches(ItemView& view);

/// Starts the view empty; with `apply`, refreshes every member's effective level (the level, plus 1 while item
/// 152 is worn in equipment slot 5 or 6, at most 255); then builds the view unless the menu's table is loaded.
void party_refresh_counters(ItemView& view, bool apply);
/// The item's character mask AND the current member's character mask; 0 for item 0.
std::int32_t item_equippable(const ItemView& view, int item);
/// The equipment slot 1-5 of an item of type 8-12, 0 for any other type or item 0.
std::int32_t item_weapon_class(const ItemView& view, int item);
/// The current member's seven equipped item ids.
void read_equipment(WornItems& out);
/// Whether an item in one of the current member's seven equipment slots has effect `code`.
bool has_worn_effect(const ItemView& view, int code);
/// The current member's five equipment totals (effective value plus the bonuses of the worn items, 16-bit).
void equipment_stat_bonuses(const ItemView& view, EquipmentTotals& out);
/// Equipment total n (0-4) of the current member; 0 for another n.
std::int16_t equipment_stat_total(const ItemView& view, int n);
/// A cost after the current member's worn items: halved (at least 1) with effect 165, 220 or 221 worn, else
/// two thirds (at least 1) with effect 161 or 210, else unchanged; 0 stays 0.
std::int32_t cost_after_equipment(const ItemView& view, std::int32_t cost);
/// Recomputes the current member's derived values: base copies, party-wide HP and MP percentages, the effects
/// of worn items, the item byte bonuses (menu records only) and HP and MP kept within their maxima.
void recompute_member_stats(const ItemView& view);
/// recompute_member_stats for every member with a character id, the selection restored.
void party_recompute_stats_view(const ItemView& view);
/// party_recompute_stats_view, then frees the view's storage.
void party_recompute_stats(ItemView& view);

/// Single-value adjusters of the current member: max HP and max MP grow by `arg` percent of themselves, or by
/// -arg when arg is negative (HP at most 9999, MP at most 999); the effective value of packed field 3-7 grows
/// by `percent` percent and stays in 0..9999. Nothing without the record.
void adjust_max_hp(std::int32_t arg);
void adjust_max_mp(std::int32_t arg);
void adjust_effective_stat(int field, std::int32_t percent);

/// The menu table and the one-time reports back to their start state (tests).
void items_reset_for_tests();

}  // namespace kv::game::field
