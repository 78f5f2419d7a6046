// Items and equipment: the two item sources (the menu's records, the field's compact view), the item field
// getters, equipment rules and totals, and the recompute of a member's derived values from worn items.
#include "game/field/party/items.h"

#include <algorithm>
#include <string>

#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "mods/appliers.h"
#include "mods/loaded_mods.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {
namespace {

// Lookup index -> record offset and view column (index order: mask, type, effect, then the five bonuses in the
// order of the equipment totals).
constexpr std::array<std::size_t, kItemIndexCount> kIndexRecordOffset = {
    item::kCharacterMask, item::kType,   item::kEffect, item::kAtk,
    item::kDef,           item::kBonus2, item::kBonus3, item::kBonus4};
constexpr std::array<std::size_t, kItemIndexCount> kIndexViewColumn = {0, 7, 6, 1, 2, 3, 4, 5};
// View column -> record offset, and how wide the column is in a record.
constexpr std::array<std::size_t, kItemViewColumns> kColumnRecordOffset = {
    item::kCharacterMask, item::kAtk,    item::kDef,    item::kBonus2,
    item::kBonus3,        item::kBonus4, item::kEffect, item::kType};
constexpr std::size_t kWordColumns = 6;  // columns 0-5 are 16-bit in a record, 6 and 7 single bytes

// ReduceGetItemData: position 0 is the i32 price, positions 4-18 the i16 there, any other position a byte.
constexpr int kFirstHalfwordPosition = 4;
constexpr int kLastHalfwordPosition = 18;

// Item types and the equipment slots they go in.
constexpr std::int32_t kFirstClassType = 8;
constexpr std::int32_t kLastClassType = 12;

// The item whose wearing raises the effective level, and the slots tested for it.
constexpr int kLevelItem = 152;
constexpr std::array<int, 2> kAccessorySlots = {5, 6};
constexpr std::int32_t kMaxLevel = 255;

// Worn-item effects on costs.
constexpr std::array<std::int32_t, 3> kHalfCostEffects = {165, 220, 221};
constexpr std::array<std::int32_t, 2> kTwoThirdsCostEffects = {161, 210};

// Status-record offsets of packed fields 3-8 (three i16 each: base, effective, final) and stats-record offsets
// of fields 9 and 10.
constexpr std::array<std::size_t, 6> kStatusFieldOffsets = {42, 48, 54, 60, 66, 72};
constexpr std::size_t kStatsField9 = 6;
constexpr std::size_t kStatsField10 = 0;
constexpr std::size_t kEffective = 2;  // byte step from base to effective, and from effective to final
constexpr std::size_t kFinal = 4;
constexpr std::size_t kStatusField8 = 72;

/// Status offset of the effective value of packed field 3-7.
constexpr std::size_t effective_offset(int field) {
  return kStatusFieldOffsets[static_cast<std::size_t>(field - 3)] + kEffective;
}

// The equipment totals: the effective value of these status offsets plus lookup index 3 + n of each worn item.
constexpr std::array<std::size_t, kEquipmentTotals> kTotalStatusOffsets = {44, 50, 62, 56, 68};

// Caps of the derived values.
constexpr std::int32_t kStatCap = 9999;
constexpr std::int32_t kField8Cap = 255;
constexpr std::int32_t kField9Cap = 9999;
constexpr std::int32_t kField10Cap = 255;

// Worn-item effect codes with a round of their own after the seven slots.
constexpr std::int32_t kEffectVigour = 134;
constexpr std::int32_t kVigourPercent = 20;

MenuItemTable& table_storage() {
  static MenuItemTable table;
  return table;
}

/// Sign-safe value + value x percent / 100, truncating toward zero, in the console's wrapping arithmetic.
std::int32_t grow_by_percent(std::int32_t value, std::int32_t percent) {
  return runtime::wrap_add(value, runtime::console_div(runtime::wrap_mul(value, percent), 100));
}

/// The byte offset bound for an item record read: the record and position, or nothing (reported once).
const ItemRecord* menu_record(int item) {
  const MenuItemTable& table = table_storage();
  if (table.records == nullptr || item <= 0) return nullptr;
  if (static_cast<std::size_t>(item) > table.count) {
    runtime::warn_once("items:menu-record", "items: item " + std::to_string(item) + " is outside the menu's " +
                                                std::to_string(table.count) + " item records; read as 0");
    return nullptr;
  }
  return &table.records[item - 1];
}

/// The effective value of packed field 3-7 as the console keeps it: a 16-bit value kept in 0..9999.
void store_clamped_stat(const MemberStatus& status, int field, std::int32_t value) {
  const auto wrapped = static_cast<std::int16_t>(value);
  status.set_u16(effective_offset(field), static_cast<std::uint16_t>(std::clamp<std::int32_t>(wrapped, 0, kStatCap)));
}

/// Doubles the effective value of packed field 3-7 by shifting its 16-bit value, then keeps it in 0..9999.
void double_effective_stat(int field) {
  const MemberStatus status = current_status();
  if (!status.valid()) return;
  store_clamped_stat(status, field, runtime::wrap_shl(status.s16(effective_offset(field)), 1));
}

/// Doubles max MP by shifting its 16-bit value; at most 999.
void double_max_mp() {
  const MemberStatus status = current_status();
  if (!status.valid()) return;
  const auto doubled = static_cast<std::int16_t>(runtime::wrap_shl(status.s16(member::kMaxMp), 1));
  status.set_u16(member::kMaxMp, static_cast<std::uint16_t>(std::min<std::int32_t>(doubled, kMpCap)));
}

/// The change of one worn item's effect code.
void apply_worn_effect(std::int32_t code) {
  switch (code) {
    case 111:
      adjust_max_hp(20);
      adjust_max_mp(20);
      break;
    case 114:
    case 209:
      adjust_max_mp(30);
      break;
    case 120:
      adjust_effective_stat(3, 30);
      break;
    case 122:
    case 127:
      adjust_effective_stat(4, 30);
      break;
    case 128:
    case 158:
      adjust_effective_stat(4, 10);
      break;
    case 129:
    case 189:
      adjust_max_hp(20);
      break;
    case 131:
      adjust_max_mp(-100);  // a flat 100
      break;
    case 135:
      adjust_effective_stat(3, 20);
      adjust_effective_stat(6, -5);
      break;
    case 136:
      double_effective_stat(3);
      break;
    case 145:
      adjust_effective_stat(4, 30);
      adjust_effective_stat(3, -30);
      break;
    case 150:
      adjust_effective_stat(3, 40);
      adjust_effective_stat(6, 20);
      break;
    case 167:
      adjust_effective_stat(5, 10);
      break;
    case 173:
      adjust_effective_stat(3, 30);
      adjust_effective_stat(6, -10);
      break;
    case 178:
      double_effective_stat(3);
      adjust_effective_stat(6, -50);
      break;
    case 188:
      adjust_effective_stat(3, 10);
      adjust_effective_stat(6, 30);
      break;
    case 190:
      adjust_effective_stat(7, 10);
      break;
    case 205:
    case 212:
      adjust_max_hp(30);
      break;
    case 219:
      adjust_max_hp(-10);  // a flat 10
      break;
    case 236:
      adjust_max_mp(10);
      break;
    case 238:
      double_max_mp();
      break;
    case 239:
      adjust_max_hp(-1000);  // a flat 1000
      break;
    default:
      // Every other code changes nothing here (134 is counted by the caller).
      break;
  }
}

/// Adds an item byte bonus to a 16-bit final value.
void add_byte_bonus(const BlockView& record, std::size_t offset, std::int32_t bonus) {
  record.set_u16(offset, static_cast<std::uint16_t>(runtime::wrap_add(record.s16(offset), bonus)));
}

/// Caps a 16-bit final value from above only, as the console's signed comparison does.
void cap_final(const BlockView& record, std::size_t offset, std::int32_t cap) {
  if (record.s16(offset) > cap) record.set_u16(offset, static_cast<std::uint16_t>(cap));
}

/// Whether a line's bytes [where, where + width) miss every byte the view carries.
bool outside_view_columns(std::uint32_t where, std::uint32_t width) {
  for (std::size_t column = 0; column < kItemViewColumns; ++column) {
    const std::size_t first = kColumnRecordOffset[column];
    const std::size_t last = first + (column < kWordColumns ? 2 : 1);
    if (where < last && first < static_cast<std::size_t>(where) + width) return false;
  }
  return true;
}

}  // namespace

// ---- The menu's item table ----

MenuItemTable& menu_item_table() { return table_storage(); }

void menu_item_table_load(std::vector<ItemRecord> records) {
  MenuItemTable& table = table_storage();
  table.items = std::move(records);
  table.records = table.items.empty() ? nullptr : table.items.data();
  table.count = table.items.size();
}

void menu_item_table_reset() { table_storage() = MenuItemTable{}; }

std::int32_t ReduceGetItemData(int item, int position) {
  if (!table_storage().loaded()) {
    runtime::log_error_printf("ERROR ReduceGetItemData %d %d\n", item, position);
    return 0;
  }
  const ItemRecord* record = menu_record(item);
  if (record == nullptr) return 0;
  const std::span<const std::uint8_t> bytes(record->bytes);
  if (position < 0 || static_cast<std::size_t>(position) >= kItemRecordBytes) {
    runtime::warn_once("items:position", "items: item field position " + std::to_string(position) +
                                             " is outside the 48-byte record; read as 0");
    return 0;
  }
  const auto at = static_cast<std::size_t>(position);
  if (position == 0) return static_cast<std::int32_t>(runtime::load_u32le(bytes, at).value_or(0));
  if (position >= kFirstHalfwordPosition && position <= kLastHalfwordPosition) {
    return static_cast<std::int16_t>(runtime::load_u16le(bytes, at).value_or(0));
  }
  return bytes[at];
}

std::int32_t item_view_field(const ItemView& view, int item, int index) {
  if (item == 0 || index < 0 || index >= kItemIndexCount) return 0;
  const auto i = static_cast<std::size_t>(index);
  if (view.empty()) return ReduceGetItemData(item, static_cast<int>(kIndexRecordOffset[i]));
  const std::size_t at = static_cast<std::size_t>(item - 1) * kItemViewColumns + kIndexViewColumn[i];
  if (item < 0 || at >= view.size()) {
    runtime::warn_once("items:view-row",
                       "items: item " + std::to_string(item) + " is outside the item view; read as 0");
    return 0;
  }
  return view[at];
}

// ---- The item view ----

void item_view_fill(ItemView& view, std::span<const std::uint8_t> unpacked) {
  view.assign(kItemViewWords, 0);
  if (unpacked.size() < kItemViewUnpackedBytes) return;
  for (std::size_t row = 0; row < static_cast<std::size_t>(kItemViewRows); ++row) {
    const std::size_t from = row * kItemViewPackedRowBytes;
    std::uint16_t* out = view.data() + row * kItemViewColumns;
    // Six little-endian words (columns 0-5), then the effect byte and the type byte.
    for (std::size_t column = 0; column < kWordColumns; ++column) {
      out[column] = runtime::load_u16le(unpacked, from + 2 * column).value_or(0);
    }
    out[6] = unpacked[from + 12];
    out[7] = unpacked[from + 13];
  }
}

std::vector<std::uint8_t> item_view_unpack(std::span<const std::uint8_t> block) {
  // The i32 at offset 4 is the packed size; with the block's 16-byte header it is the whole SLZ block.
  const std::optional<std::uint32_t> size = runtime::load_u32le(block, 4);
  if (!size || *size > block.size() || block.size() - *size < disc::kSlzHeaderBytes) {
    runtime::warn_once("items:view-block", "items: the packed item table is missing or cut short; items read as 0");
    return {};
  }
  std::string error;
  std::optional<std::vector<std::uint8_t>> unpacked =
      disc::slz_load_entry(block.first(*size + disc::kSlzHeaderBytes), 0, 0, &error);
  if (!unpacked || unpacked->size() < kItemViewUnpackedBytes) {
    runtime::warn_once("items:view-unpack", "items: the packed item table does not unpack to 824 rows (" +
                                                (error.empty() ? std::string("short") : error) + "); items read as 0");
    return {};
  }
  return std::move(*unpacked);
}

void build_item_view(ItemView& view) {
  view.assign(kItemViewWords, 0);
  // The menu text pair of the table names the field program image in its second address; that image is where
  // the field finds the packed table.
  const std::vector<std::uint8_t> unpacked = item_view_unpack(field_image_span(kItemViewSource));
  if (!unpacked.empty()) item_view_fill(view, unpacked);
  item_view_apply_patches(view);
}

void item_view_apply_patches(ItemView& view) {
  if (view.size() != kItemViewWords) return;
  const std::vector<mods::LoadedPatch>& lines = mods::loaded_mods();
  const bool any =
      std::any_of(lines.begin(), lines.end(), [](const mods::LoadedPatch& p) { return p.kind == mods::kPatchItem; });
  if (!any) return;
  // The patch lines address whole 48-byte records: lay the view's rows out as records, patch them, and take the
  // view's columns back.
  std::vector<std::uint8_t> records(static_cast<std::size_t>(kItemViewRows) * kItemRecordBytes, 0);
  const std::span<std::uint8_t> bytes(records);
  for (std::size_t row = 0; row < static_cast<std::size_t>(kItemViewRows); ++row) {
    const std::size_t base = row * kItemRecordBytes;
    for (std::size_t column = 0; column < kItemViewColumns; ++column) {
      const std::uint16_t value = view[row * kItemViewColumns + column];
      if (column < kWordColumns) {
        runtime::store_u16le(bytes, base + kColumnRecordOffset[column], value);
      } else {
        runtime::store_u8(bytes, base + kColumnRecordOffset[column], static_cast<std::uint8_t>(value));
      }
    }
  }
  // The view has no price, amount or sell: a line on those bytes finds the value it expects there, so it is
  // applied to bytes that are then dropped instead of being reported as a mismatch. The first line at a place
  // decides what is expected there; lines that the table already skips expect nothing.
  std::vector<bool> expected(records.size(), false);
  for (const mods::LoadedPatch& p : lines) {
    if (p.kind != mods::kPatchItem || !p.overridden_by.empty() || !p.duplicate_of.empty()) continue;
    if (p.target < 1 || p.target > kItemViewRows || p.width == 0 || p.width > 4) continue;
    if (p.where + p.width > kItemRecordBytes || !outside_view_columns(p.where, p.width)) continue;
    const std::size_t at = static_cast<std::size_t>(p.target - 1) * kItemRecordBytes + p.where;
    if (expected[at]) continue;
    for (std::uint32_t k = 0; k < p.width; ++k) {
      bytes[at + k] = static_cast<std::uint8_t>(p.old >> (8 * k));
      expected[at + k] = true;
    }
  }
  mods::apply_item_patches(records.data(), records.size());
  for (std::size_t row = 0; row < static_cast<std::size_t>(kItemViewRows); ++row) {
    const std::size_t base = row * kItemRecordBytes;
    for (std::size_t column = 0; column < kItemViewColumns; ++column) {
      const std::size_t at = base + kColumnRecordOffset[column];
      view[row * kItemViewColumns + column] =
          column < kWordColumns ? runtime::load_u16le(bytes, at).value_or(0) : bytes[at];
    }
  }
}

// ---- Party and items ----

void party_refresh_counters(ItemView& view, bool apply) {
  view.clear();
  if (apply) {
    const int previous = current_slot();
    for (int slot = 0; slot < party_slot_count(); ++slot) {
      select_member(slot);
      if (current_character_id() == 0) continue;
      const MemberStatus status = current_status();
      std::int32_t level = status.s16(member::kLevel);
      const bool worn = std::any_of(kAccessorySlots.begin(), kAccessorySlots.end(),
                                    [](int k) { return equipped_item(k) == kLevelItem; });
      if (worn && level + 1 <= kMaxLevel) ++level;
      status.set_u16(member::kEffectiveLevel, static_cast<std::uint16_t>(level));
    }
    select_member(previous);
  }
  // One item source is in use afterwards: the menu's records while they are loaded, else the view.
  if (!table_storage().loaded()) build_item_view(view);
}

std::int32_t item_equippable(const ItemView& view, int item) {
  if (item == 0) return 0;
  return item_view_field(view, item, kItemIndexMask) & static_cast<std::int32_t>(character_mask());
}

std::int32_t item_weapon_class(const ItemView& view, int item) {
  if (item == 0) return 0;
  const std::int32_t type = item_view_field(view, item, kItemIndexType);
  if (type < kFirstClassType || type > kLastClassType) return 0;
  return type - kFirstClassType + 1;
}

void read_equipment(WornItems& out) {
  for (int k = 0; k < kWornSlots; ++k) out[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(equipped_item(k));
}

bool has_worn_effect(const ItemView& view, int code) {
  for (int k = 0; k < kWornSlots; ++k) {
    if (item_view_field(view, equipped_item(k), kItemIndexEffect) == code) return true;
  }
  return false;
}

void equipment_stat_bonuses(const ItemView& view, EquipmentTotals& out) {
  const MemberStatus status = current_status();
  WornItems worn{};
  read_equipment(worn);
  for (std::size_t n = 0; n < out.size(); ++n) {
    std::int32_t sum = status.s16(kTotalStatusOffsets[n]);
    for (const std::uint16_t id : worn) {
      sum = runtime::wrap_add(sum, item_view_field(view, id, kItemIndexAtk + static_cast<int>(n)));
    }
    // The sums are 16-bit: view values wrap as u16, record values are signed.
    out[n] = static_cast<std::int16_t>(sum);
  }
}

std::int16_t equipment_stat_total(const ItemView& view, int n) {
  if (n < 0 || n >= kEquipmentTotals) return 0;
  EquipmentTotals totals{};
  equipment_stat_bonuses(view, totals);
  return totals[static_cast<std::size_t>(n)];
}

std::int32_t cost_after_equipment(const ItemView& view, std::int32_t cost) {
  if (cost == 0) return 0;
  const auto worn_any = [&view](const auto& codes) {
    return std::any_of(codes.begin(), codes.end(), [&view](std::int32_t c) { return has_worn_effect(view, c); });
  };
  if (worn_any(kHalfCostEffects)) return std::max(runtime::sra(cost, 1), 1);
  if (worn_any(kTwoThirdsCostEffects)) return std::max(runtime::console_div(runtime::wrap_mul(cost, 2), 3), 1);
  return cost;
}

void adjust_max_hp(std::int32_t arg) {
  const MemberStatus status = current_status();
  if (!status.valid()) return;
  const std::int32_t value = status.s32(member::kMaxHp);
  const std::int32_t grown = arg < 0 ? runtime::wrap_sub(value, arg) : grow_by_percent(value, arg);
  status.set_s32(member::kMaxHp, std::min(grown, kHpCap));
}

void adjust_max_mp(std::int32_t arg) {
  const MemberStatus status = current_status();
  if (!status.valid()) return;
  const std::int32_t value = status.s16(member::kMaxMp);
  const std::int32_t grown = arg < 0 ? runtime::wrap_sub(value, arg) : grow_by_percent(value, arg);
  status.set_u16(member::kMaxMp, static_cast<std::uint16_t>(std::min(grown, kMpCap)));
}

void adjust_effective_stat(int field, std::int32_t percent) {
  if (field < 3 || field > 7) return;
  const MemberStatus status = current_status();
  if (!status.valid()) return;
  store_clamped_stat(status, field, grow_by_percent(status.s16(effective_offset(field)), percent));
}

void recompute_member_stats(const ItemView& view) {
  const MemberStatus status = current_status();
  const MemberStats stats = current_stats();
  // 1. The effective values start from the base values.
  for (const std::size_t offset : kStatusFieldOffsets) status.set_u16(offset + kEffective, status.u16(offset));
  for (const std::size_t offset : {kStatsField9, kStatsField10}) stats.set_u16(offset + kEffective, stats.u16(offset));
  // 2. The party-wide percentages of max HP and max MP.
  const BlockView header = game_header();
  if (status.valid()) {
    const std::int32_t base_hp = status.s32(member::kBaseMaxHp);
    status.set_s32(member::kMaxHp, grow_by_percent(base_hp, header.s16(party_header::kMaxHpPercent)));
    const std::int32_t base_mp = status.s16(member::kBaseMaxMp);
    status.set_u16(member::kMaxMp,
                   static_cast<std::uint16_t>(grow_by_percent(base_mp, header.s16(party_header::kMaxMpPercent))));
  }
  // 3. The effects of the worn items, slot by slot; items of effect 134 take their rounds afterwards.
  WornItems worn{};
  read_equipment(worn);
  int vigour_rounds = 0;
  for (const std::uint16_t id : worn) {
    const std::int32_t code = item_view_field(view, id, kItemIndexEffect);
    if (code == kEffectVigour) {
      ++vigour_rounds;
    } else {
      apply_worn_effect(code);
    }
  }
  for (int round = 0; round < vigour_rounds; ++round) {
    adjust_max_hp(kVigourPercent);
    adjust_max_mp(kVigourPercent);
  }
  // 4. The final values start from the effective values.
  for (const std::size_t offset : kStatusFieldOffsets) {
    status.set_u16(offset + kFinal, status.u16(offset + kEffective));
  }
  for (const std::size_t offset : {kStatsField9, kStatsField10}) {
    stats.set_u16(offset + kFinal, stats.u16(offset + kEffective));
  }
  // 5. The item byte bonuses exist only in the menu's records; the view does not carry them.
  if (table_storage().loaded()) {
    for (const std::uint16_t id : worn) {
      add_byte_bonus(status, kStatusField8 + kFinal, ReduceGetItemData(id, static_cast<int>(item::kField8Bonus)));
      add_byte_bonus(stats, kStatsField9 + kFinal, ReduceGetItemData(id, static_cast<int>(item::kField9Bonus)));
      add_byte_bonus(stats, kStatsField10 + kFinal, ReduceGetItemData(id, static_cast<int>(item::kField10Bonus)));
    }
    cap_final(status, kStatusField8 + kFinal, kField8Cap);
    cap_final(stats, kStatsField9 + kFinal, kField9Cap);
    cap_final(stats, kStatsField10 + kFinal, kField10Cap);
  }
  // 6. HP and MP never stay above their new maxima.
  if (status.s32(member::kHp) > status.s32(member::kMaxHp)) status.set_s32(member::kHp, status.s32(member::kMaxHp));
  if (status.s16(member::kMp) > status.s16(member::kMaxMp)) status.set_u16(member::kMp, status.u16(member::kMaxMp));
}

void party_recompute_stats_view(const ItemView& view) {
  const int previous = current_slot();
  for (int slot = 0; slot < party_slot_count(); ++slot) {
    select_member(slot);
    if (current_character_id() != 0) recompute_member_stats(view);
  }
  select_member(previous);
}

void party_recompute_stats(ItemView& view) {
  party_recompute_stats_view(view);
  ItemView().swap(view);
}

void items_reset_for_tests() { menu_item_table_reset(); }

}  // namespace kv::game::field
