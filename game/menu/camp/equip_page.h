// Camp menu page 4, the equipment page: the current member's seven equipment slots, the item picker with its
// live before/after comparison of the five equipment totals, and the options dialog (best equipment, the
// member's equipment-choice flag); plus the plain equipping rules the page's widgets call.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "game/field/party/items.h"
#include "game/menu/framework/dialog.h"
#include "game/menu/framework/text_box.h"

namespace kv::game::menu {

struct MenuPages;

// ---- Numbers ----

/// The page's number in the page machine.
inline constexpr int kEquipmentPageNumber = 4;
/// Child tags of the page's dialogs.
inline constexpr int kEquipPickerTag = 1;
inline constexpr int kEquipOptionsTag = 2;
/// Equipment slots: 0 weapon, 1-4 armour, 5 and 6 accessories; slots 0-4 take part in the best-equipment choice.
inline constexpr int kEquipSlots = 7;
inline constexpr int kEquipBestSlots = 5;
/// The picker's candidate that empties the slot.
inline constexpr std::int16_t kEquipEmptyCandidate = -1;
/// Wait tag of the inventory-full notice of a change refused because the item taken off would not fit.
inline constexpr int kEquipNoticeTag = 3;
/// The third button does nothing while this flag bit is set and the cursor's slot holds this item.
inline constexpr int kEquipLockFlag = 731;
inline constexpr int kEquipLockItem = 743;
/// Fields of the language layout table read by the options dialog: box width, the two switch x positions.
inline constexpr int kEquipOptionsWidthField = 17;
inline constexpr int kEquipOptionsSwitchXField = 18;
/// Console addresses in the page's menu file 3012: the slot icons' u bytes and widths, and the labels.
inline constexpr std::int32_t kEquipMenuFile = 3012;
inline constexpr std::uint32_t kEquipIconU = 0x80081258u;
inline constexpr std::uint32_t kEquipIconWidth = 0x80081264u;
inline constexpr std::uint32_t kEquipTextHeader = 0x80080F88u;
inline constexpr std::uint32_t kEquipTextChoiceOn = 0x80080F90u;
inline constexpr std::uint32_t kEquipTextEnd = 0x80080F94u;
inline constexpr std::uint32_t kEquipTextChoiceOff = 0x80080F98u;
inline constexpr std::uint32_t kEquipTextLevelA = 0x80080F9Cu;
inline constexpr std::uint32_t kEquipTextLevelB = 0x80080FA4u;
inline constexpr std::uint32_t kEquipTextTotals = 0x80080FA8u;
inline constexpr std::uint32_t kEquipTextSame = 0x80080FC0u;
inline constexpr std::uint32_t kEquipTextNumber = 0x80080FC4u;
inline constexpr std::uint32_t kEquipTextAfter = 0x80080FC8u;
inline constexpr std::uint32_t kEquipTextSmaller = 0x80080FCCu;
inline constexpr std::uint32_t kEquipTextLarger = 0x80080FD0u;

// ---- Equipping rules (the current member, the installed inventory) ----

/// Whether an item of equipment kind `kind` (item byte 42) goes into slot `slot`: kinds 1, 2, 7 slot 0; 8-11
/// slots 1-4; 12 slots 5 and 6.
[[nodiscard]] bool equip_kind_fits_slot(int kind, int slot);
/// The picker's candidates for the slot: -1 first, then every inventory entry (in order) whose item the
/// current member may equip and whose kind fits the slot.
[[nodiscard]] std::vector<std::int16_t> equip_candidates(int slot);
/// Takes the item out of the slot into the inventory (marked). False, with nothing changed, when the inventory
/// cannot take it (its stack at 20, or no free entry); true for an empty slot.
bool equip_unequip_to_inventory(int slot);
/// The picker's choice: sets the member's equipment-choice flag; the item before goes back to the inventory;
/// candidate -1 leaves the slot empty, an inventory entry is equipped and one of it taken. An entry whose check
/// byte does not match is repaired (the stack is kept) and equipped. False, with the slot holding
/// `item_before` and nothing else changed, when the inventory cannot take the item before.
bool equip_choose(int slot, int item_before, int candidate);
/// Best equipment for slots 0-4: each slot's strictly best fitting inventory item (weapons by item i16 at 8,
/// armour by the i16 at 16; the first of equal values wins; values <= 0 never chosen) replaces the item worn,
/// which goes back to the inventory. A slot whose old item the inventory cannot take keeps it; false when any
/// slot was kept so.
bool equip_best();

// ---- The page ----

/// Page 4: the slot list (or the comparison while the picker is open), the member list and the item viewer.
class EquipmentPage : public Panel {
 public:
  /// Tables, header, member box, details box, slot box, right box, slot list and viewer (the page's entry).
  EquipmentPage();
  ~EquipmentPage() override;

  /// Slot 10: the picker closed: slot list back, cursor group on; any child: member header.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 12: viewer model := the item in the cursor's slot.
  void cursor_moved(int value) override;
  /// Slot 13: opens the picker for the cursor's slot in comparison mode.
  void on_confirm(int value) override;
  /// Slot 15: opens the options dialog (unless the locked item is under the cursor).
  void on_third_button(int value) override;
  /// Slot 21: cursor 0, member header, slot list, viewer model of slot 0.
  void member_changed() override;
  /// Slot 23: the panel's header, then the choice flag and level texts into the member box.
  void draw_member_header() override;

  /// Redraws the slot box: the slot list (compare mode 0) or the comparison of the slot being changed.
  void draw_slot_box();
  /// The five totals now (recompute_member_stats, then equipment_stat_bonuses).
  field::EquipmentTotals current_totals();

  // Fields after the Panel part, in order.
  field::ItemView page_view;  // left empty: the item records are used
  std::int16_t slot_cursor = 0;
  TextBox* right_box = nullptr;
  TextBox* slot_box = nullptr;
  field::EquipmentTotals totals_before{};
  std::int32_t compare_mode = 0;
  std::int32_t slot_changing = 0;
  std::int32_t item_before = 0;
};

/// The item picker of one slot: -1 (empty the slot) and the fitting inventory entries, trial-equipped as the
/// cursor moves.
class EquipPicker : public Dialog {
 public:
  EquipPicker(EquipmentPage* page, int slot, int item_before);
  ~EquipPicker() override;

  /// Slot 8: string 0 for -1, else the item's name, string 15 at x 106 and the count at x 110.
  void render_row(TextBox& box, int ring_row, int item) override;
  /// Slot 12: trial-equips the candidate and redraws the comparison.
  void cursor_moved(int value) override;
  /// Slot 13: the choice (equip_choose); a refused change plays the cannot sound and keeps the picker open.
  void on_confirm(int value) override;
  /// Slot 14: the item before back into the slot, then the widget's cancel.
  void on_cancel(int value) override;
  /// Slot 16: the page's item viewer mode, then the fourth-button sound.
  void on_fourth_button(int value) override;

  /// The candidate's item (0 for -1 or an entry outside the inventory).
  [[nodiscard]] int candidate_item(int index) const;
  /// The count a candidate's row shows: that inventory entry's own stack (0 for the entry that empties the slot).
  [[nodiscard]] int candidate_count(int index) const;

  // Fields after the Dialog part, in order.
  EquipmentPage* page = nullptr;
  std::int16_t pick = 0;
  std::vector<std::int16_t> candidates;
  std::int32_t character = 0;
  TextBox* list_box = nullptr;
  std::int32_t slot = 0;
  std::int32_t item_before = 0;
};

/// The options dialog: row 0 best equipment, row 1 the equipment-choice switch.
class EquipOptions : public Dialog {
 public:
  explicit EquipOptions(EquipmentPage* page);
  ~EquipOptions() override;

  /// Slot 9: the switch dimmed unless the cursor is on row 1; then the dialog tick.
  void tick() override;
  /// Slot 13: row 0 best equipment, row 1 stores the switch; closes with 0.
  void on_confirm(int value) override;
  /// Slot 19: on row 1 flips the switch with the side-input sound; silent elsewhere.
  void on_left_right(int direction) override;

  // Fields after the Dialog part, in order.
  EquipmentPage* page = nullptr;
  std::int16_t row = 0;
  std::int16_t switch_value = 0;
  TitledBox* box = nullptr;
};

/// Page handler of page 4: phase 1 notes the page, builds and pushes it; phases 2 and 3 go back.
void equipment_page_handler(MenuPages& pages);

}  // namespace kv::game::menu
