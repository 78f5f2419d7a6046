// Item fixtures: named setters over the 48-byte item record, the record table and the packed view table.
#include "tests/support/field/item_record_builder.h"

#include <stdexcept>
#include <string>

#include "tests/support/slz_encoder.h"

namespace kv::test {
namespace {

// Record offsets.
constexpr std::size_t kPrice = 0;
constexpr std::size_t kMaskWord = 4;
constexpr std::size_t kAtk = 8;
constexpr std::size_t kBonus2 = 12;
constexpr std::size_t kBonus3 = 14;
constexpr std::size_t kDef = 16;
constexpr std::size_t kBonus4 = 18;
constexpr std::size_t kField9Bonus = 20;
constexpr std::size_t kField10Bonus = 22;
constexpr std::size_t kAmount = 25;
constexpr std::size_t kEffect = 40;
constexpr std::size_t kType = 42;
constexpr std::size_t kField8Bonus = 44;
constexpr std::size_t kSell = 45;
/// The record offsets of the view row's six 16-bit columns, in row order.
constexpr std::size_t kRowWords[] = {kMaskWord, kAtk, kDef, kBonus2, kBonus3, kBonus4};

// Higher than the 824 view rows, so ids 825 to 1023 are accepted by item() and reach the record
// table but get no row in view_rows().
constexpr int kLastItem = 1023;

// Stores the low 16 bits of `v` low byte first and drops the rest, which is why price() can pass
// its whole word for the lower half. 0x1234 at offset 8 gives 0x34 at 8 and 0x12 at 9. The at()
// calls throw std::out_of_range past the end of the record.
void put_item16(ItemRecordBuilder::Record& r, std::size_t at, std::uint32_t v) {
  r.at(at) = static_cast<std::uint8_t>(v);
  r.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

ItemRecordBuilder::Item& ItemRecordBuilder::Item::price(std::int32_t value) {
  // The cast to unsigned comes before the shift so that a negative price keeps its two's
  // complement bytes: -2 is stored as FE FF FF FF.
  put_item16(bytes_, kPrice, static_cast<std::uint32_t>(value));
  put_item16(bytes_, kPrice + 2, static_cast<std::uint32_t>(value) >> 16);
  return *this;
}

ItemRecordBuilder::Item& ItemRecordBuilder::Item::mask(std::uint16_t bits) {
  put_item16(bytes_, kMaskWord, bits);
  return *this;
}

ItemRecordBuilder::Item& ItemRecordBuilder::Item::atk(std::int16_t value) {
  // Going through uint16_t keeps the sign bits in two bytes: -5 becomes FB FF.
  put_item16(bytes_, kAtk, static_cast<std::uint16_t>(value));
  return *this;
}

ItemRecordBuilder::Item& ItemRecordBuilder::Item::def(std::int16_t value) {
  put_item16(bytes_, kDef, static_cast<std::uint16_t>(value));
  return *this;
}

ItemRecordBuilder::Item& ItemRecordBuilder::Item::bonus2(std::int16_t value) {
  put_item16(bytes_, kBonus2, static_cast<std::uint16_t>(value));
  return *this;
}

ItemRecordBuilder::Item& ItemRecordBuilder::Item::bonus3(std::int16_t value) {
  put_item16(bytes_, kBonus3, static_cast<std::uint16_t>(value));
  return *this;
}

ItemRecordBuilder::Item& ItemRecordBuilder::Item::bonus4(std::int16_t value) {
  put_item16(bytes_, kBonus4, static_cast<std::uint16_t>(value));
  return *this;
}

// The byte setters write one byte and leave its neighbour alone: field9_bonus() sets byte 20, and
// byte 21 keeps its value.
ItemRecordBuilder::Item& ItemRecordBuilder::Item::field8_bonus(std::uint8_t value) { return byte(kField8Bonus, value); }
ItemRecordBuilder::Item& ItemRecordBuilder::Item::field9_bonus(std::uint8_t value) { return byte(kField9Bonus, value); }
ItemRecordBuilder::Item& ItemRecordBuilder::Item::field10_bonus(std::uint8_t value) {
  return byte(kField10Bonus, value);
}
ItemRecordBuilder::Item& ItemRecordBuilder::Item::amount(std::uint8_t value) { return byte(kAmount, value); }
ItemRecordBuilder::Item& ItemRecordBuilder::Item::effect(std::uint8_t code) { return byte(kEffect, code); }
ItemRecordBuilder::Item& ItemRecordBuilder::Item::type(std::uint8_t value) { return byte(kType, value); }
ItemRecordBuilder::Item& ItemRecordBuilder::Item::sell(std::uint8_t value) { return byte(kSell, value); }

// Added for the menus' item details (helper "gaps"): status protection bits and resistances.
ItemRecordBuilder::Item& ItemRecordBuilder::Item::protection(std::uint16_t bits) {
  // Bytes 6 and 7 lie between the mask and the attack word and are not among kRowWords, so these
  // bits show up in records() but not in view_rows().
  put_item16(bytes_, 6, bits);
  return *this;
}
ItemRecordBuilder::Item& ItemRecordBuilder::Item::resistance(int i, std::uint8_t value) {
  // The range check has to be here because byte() only guards the end of the record: index 12
  // would land on 28 + 12 = 40, the effect byte, without an error.
  if (i < 0 || i > 9) throw std::invalid_argument("ItemRecordBuilder: resistance " + std::to_string(i));
  return byte(28 + static_cast<std::size_t>(i), value);
}

ItemRecordBuilder::Item& ItemRecordBuilder::Item::byte(std::size_t offset, std::uint8_t value) {
  // at() throws std::out_of_range for offsets from 48 up. Where setters share a byte, the last
  // call wins.
  bytes_.at(offset) = value;
  return *this;
}

ItemRecordBuilder::Item& ItemRecordBuilder::item(int id) {
  // Id 0 is refused because the tables place item n at index n - 1.
  if (id < 1 || id > kLastItem) throw std::invalid_argument("ItemRecordBuilder: item id " + std::to_string(id));
  // Later calls with the same id return the same record, so setters add up. The reference stays
  // valid while other items are added, as std::map does not move its nodes. Asking for an item is
  // enough to create it, and this can raise the default count of record_list().
  return items_[id];
}

std::vector<std::uint8_t> ItemRecordBuilder::records(int count) const {
  std::vector<std::uint8_t> out;
  // Records follow one another without gaps, so item 5 starts at byte 4 x 48 = 192.
  for (const Record& record : record_list(count)) out.insert(out.end(), record.begin(), record.end());
  return out;
}

std::vector<ItemRecordBuilder::Record> ItemRecordBuilder::record_list(int count) const {
  // A negative count is treated like 0. The map is sorted by id, so its last key is the highest
  // item; with none set the list is empty.
  if (count <= 0) count = items_.empty() ? 0 : items_.rbegin()->first;
  std::vector<Record> out(static_cast<std::size_t>(count), Record{});
  for (const auto& [id, item] : items_) {
    // Ids without an entry keep their zero record: with only items 5 and 9 set and count 0, nine
    // records come out and seven are zero. Items above an explicit count are dropped.
    if (id <= count) out[static_cast<std::size_t>(id - 1)] = item.bytes();
  }
  return out;
}

std::vector<std::uint8_t> ItemRecordBuilder::view_rows() const {
  // The size is fixed at 824 x 14 = 11536 bytes, however few items are set; unset rows stay zero.
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kViewRows) * kViewRowBytes, 0);
  for (const auto& [id, item] : items_) {
    // Without this skip a higher id would write past the end of `rows`.
    if (id > kViewRows) continue;
    const Record& r = item.bytes();
    std::uint8_t* row = rows.data() + static_cast<std::size_t>(id - 1) * kViewRowBytes;
    std::size_t at = 0;
    for (const std::size_t offset : kRowWords) {
      // Both bytes are copied as they lie in the record, which keeps the little-endian order
      // without decoding the value.
      row[at++] = r[offset];
      row[at++] = r[offset + 1];
    }
    row[at++] = r[kEffect];
    // `at` is 13 here, the last byte of the row: six words take 0 to 11 and the effect takes 12.
    row[at] = r[kType];
  }
  return rows;
}

std::vector<std::uint8_t> ItemRecordBuilder::packed_table(std::uint8_t slz_type) const {
  return BuildSlzBlock(slz_type, view_rows());
}

}  // namespace kv::test
