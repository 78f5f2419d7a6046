// Test fixtures for items: 48-byte item records of the console game built with named setters, the record table
// a menu item file holds, and the packed item table (824 rows of 14 bytes in one SLZ block) that the field
// unpacks into its item view.
//
// Typical use:
//   kv::test::ItemRecordBuilder items;
//   items.item(5).mask(0x1).type(1).atk(30).effect(136);
//   image.put(kv::game::field::kItemViewSource, items.packed_table());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kv::test {

class ItemRecordBuilder {
 public:
  static constexpr std::size_t kRecordBytes = 48;
  static constexpr int kViewRows = 824;
  static constexpr std::size_t kViewRowBytes = 14;
  using Record = std::array<std::uint8_t, kRecordBytes>;

  /// One item's record, with named setters for the fields the game reads.
  class Item {
   public:
    Item& price(std::int32_t value);
    /// The character mask: bit (id - 1) set = character id may equip the item.
    Item& mask(std::uint16_t bits);
    /// Bonus to equipment total 0 (record offset 8).
    Item& atk(std::int16_t value);
    /// Bonus to equipment total 1 (offset 16).
    Item& def(std::int16_t value);
    /// Bonuses to equipment totals 2, 3 and 4 (offsets 12, 14, 18).
    Item& bonus2(std::int16_t value);
    Item& bonus3(std::int16_t value);
    Item& bonus4(std::int16_t value);
    /// Byte bonuses onto the final values of packed fields 8, 9 and 10 (offsets 44, 20, 22).
    Item& field8_bonus(std::uint8_t value);
    Item& field9_bonus(std::uint8_t value);
    Item& field10_bonus(std::uint8_t value);
    Item& amount(std::uint8_t value);
    /// The effect code while worn (offset 40).
    Item& effect(std::uint8_t code);
    /// The item type (offset 42): 1, 2, 7 weapons; 8-12 the other equipment slots.
    Item& type(std::uint8_t value);
    Item& sell(std::uint8_t value);
    // Added for the menus' item details (helper "gaps").
    /// The status protection bits (i16 at offset 6): bit i lights protection mark i.
    Item& protection(std::uint16_t bits);
    /// Resistance i (0-9, byte 28 + i): 0 none, 1 strong, 2-4 weak.
    Item& resistance(int i, std::uint8_t value);
    /// Any byte (damaged records, fields the game does not name).
    Item& byte(std::size_t offset, std::uint8_t value);

    [[nodiscard]] const Record& bytes() const noexcept { return bytes_; }

   private:
    Record bytes_{};
  };

  /// The record of item `id` (1-1023), made zero on first use. Throws std::invalid_argument for another id.
  Item& item(int id);

  /// The records of items 1 to `count` in order (item n at (n - 1) x 48); count 0: up to the highest item set.
  [[nodiscard]] std::vector<std::uint8_t> records(int count = 0) const;
  /// The records one by one, item 1 first (count as for records()).
  [[nodiscard]] std::vector<Record> record_list(int count = 0) const;
  /// The 824 view rows, 14 bytes each: the mask, +8, +16, +12, +14 and +18 as little-endian u16, then the effect
  /// and the type bytes. Items above 824 are left out.
  [[nodiscard]] std::vector<std::uint8_t> view_rows() const;
  /// The packed item table as it lies in the field program image: the view rows in one SLZ block, whose i32
  /// at offset 4 is the packed size (type 1 LZ by default).
  [[nodiscard]] std::vector<std::uint8_t> packed_table(std::uint8_t slz_type = 1) const;

 private:
  std::map<int, Item> items_;
};

}  // namespace kv::test
