// The items page's command dialog (Commands): eight sort icons that reorder the whole inventory, the choice of an
// item-creation or super specialty (CreationChoice) and the list of valuables (Valuables); and the inventory sort.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/core/field_context.h"
#include "game/menu/framework/dialog.h"
#include "game/menu/framework/text_box.h"

namespace kv::game::menu {

class ItemsPage;

// ---- Sorting ----

/// Sort kinds 0-7: registered, battle use, order table, weapons, armour, accessories, value, field use.
inline constexpr int kSortKinds = 8;
inline constexpr int kSortRegistered = 0;
inline constexpr int kSortBattle = 1;
inline constexpr int kSortOrderTable = 2;
inline constexpr int kSortWeapons = 3;
inline constexpr int kSortArmour = 4;
inline constexpr int kSortAccessories = 5;
inline constexpr int kSortValue = 6;
inline constexpr int kSortField = 7;
/// Keys: the base the kinds count down from, an item not of the kind, an empty entry.
inline constexpr std::int64_t kSortKeyBase = 1000000000;
inline constexpr std::int64_t kSortKeyOther = 1000000001;
inline constexpr std::int64_t kSortKeyEmpty = 1000000002;
/// Items with their own value keys.
inline constexpr int kSortItemFirst = 48;     // always first by value
inline constexpr int kSortItemGrowing = 369;  // worth more the longer the game has been played
inline constexpr int kSortItemLast = 474;     // after every valued item
/// Value growth of item 369 per minute of play.
inline constexpr std::int64_t kSortGrowthPerMinute = 250;

/// The sort key of item `item` for `kind` (64-bit: a price times a percentage can pass 32 bits).
/// `order_table` is the page's order table (u16 per item, item n at entry n - 1; empty: none).
std::int64_t item_sort_key(int kind, int item, field::BlockView inventory, std::span<const std::uint8_t> order_table);
/// Sorts the 1024 entries ascending by key, stably (equal keys keep their inventory order), empty entries last,
/// and gives every entry a fresh check byte (one random draw per entry, in entry order).
void sort_inventory(field::BlockView inventory, int kind, std::span<const std::uint8_t> order_table);
/// The items page's order table (entry 2 of the page texts' offset table); empty when missing.
std::span<const std::uint8_t> items_order_table();

// ---- Lists ----

/// Valuables 1-30 whose flag bit 63 + v is set, in order; returns their count.
int valuables_list(field::BlockView flag_bits, std::array<std::int32_t, 30>& out);
/// The cells of CreationChoice: mode 0, eleven creation specialties (0 when no able member of slots 0-7 has
/// it); mode 1, eight super specialties (0 when its level is 0). Returns the cell count.
int creation_choice_cells(int mode, std::array<std::int32_t, 16>& out);

// ---- Dialogs ----

/// The command dialog of the items page: the sort row and three commands.
class Commands : public Dialog {
 public:
  explicit Commands(ItemsPage* page);
  ~Commands() override;
  /// Slot 10: a CreationChoice closed with a choice closes Commands with its command number.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 13: sort (sort row) or open the command's dialog.
  void on_confirm(int value) override;

  ItemsPage* page = nullptr;
  std::int16_t command = 0;
  std::int16_t sort_kind = 0;
  TitledBox* box = nullptr;
};

/// The valuables the party holds, with a description of the one under the cursor.
class Valuables : public Dialog {
 public:
  Valuables();
  ~Valuables() override;
  /// Slot 8: one valuable's name.
  void render_row(TextBox& box, int ring_row, int item) override;
  /// Slot 12: the description of the cursor's valuable.
  void cursor_moved(int value) override;

  std::int16_t cursor = 0;
  std::array<std::int32_t, 30> ids{};
  std::int32_t count = 0;
  TextBox* description = nullptr;
  TitledBox* list = nullptr;
};

/// The choice of an item-creation specialty (mode 0) or a super specialty (mode 1).
class CreationChoice : public Dialog {
 public:
  explicit CreationChoice(int mode);
  ~CreationChoice() override;
  /// Slot 13: a cell with an id writes it into the session's specialty and closes with 0.
  void on_confirm(int value) override;

  std::int16_t cursor = 0;
  std::int32_t mode = 0;
  std::array<std::int32_t, 16> ids{};
  std::int32_t count = 0;
  TitledBox* box = nullptr;
};

}  // namespace kv::game::menu
