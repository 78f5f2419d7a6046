// Page 3 of the camp menu, the items page: the inventory as a two-column scrolling list with the item's picture
// or model above it, item use on the party or on one member (UseOnMember), equipping on a member with a
// better/worse mark per member (EquipDialog), and the picture box that draws an item's picture.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/items.h"
#include "game/menu/camp/item_use.h"
#include "game/menu/framework/dialog.h"
#include "game/menu/framework/text_box.h"

namespace kv::game::menu {

struct MenuPages;

// ---- Numbers ----

/// The items page's number in the page machine.
inline constexpr int kItemsPageNumber = 3;
/// Close results of the items page and the pages they lead to.
inline constexpr int kItemsCloseCreation = 1;  // page 15
inline constexpr int kItemsCloseSuper = 2;     // page 16
inline constexpr int kItemsCloseQuit = 3;      // page 20
inline constexpr int kItemsClosePicture = 4;   // page 19
/// Child tags of the page's dialogs.
inline constexpr int kItemsTagCommands = 1;
inline constexpr int kItemsTagUseOnMember = 2;
inline constexpr int kItemsTagEquip = 3;
/// The inventory-full notice of a use refused because its prize would not fit.
inline constexpr int kItemsTagInventoryFull = 4;
/// Item 484 is used from the list although its usage bits do not say so.
inline constexpr int kItemsAlwaysUsable = 484;
/// Item record bytes the page reads.
inline constexpr int kItemUsageBits = 41;  // bit 0 usable in battle, bit 1 usable on the field
inline constexpr int kItemEquipKind = 42;
inline constexpr std::uint8_t kUsableInBattle = 0x01;
inline constexpr std::uint8_t kUsableOnField = 0x02;
/// The video-memory rectangle the item picture is uploaded into; saved at entry and written back at the end.
inline constexpr int kItemsPictureX = 512;
inline constexpr int kItemsPictureY = 0;
inline constexpr int kItemsPictureWords = 64;  // 16-bit words across (256 texels of 4 bits)
inline constexpr int kItemsPictureLines = 32;
/// Party slots the member dialogs show (bench slots never).
inline constexpr int kItemsMemberSlots = 8;

// ---- Behaviour (plain functions the page calls; tests call them directly) ----

/// Whether inventory entry `entry` holds items (its count bits are non-zero).
bool items_entry_occupied(std::uint16_t entry);
/// The last inventory slot whose count bits are non-zero, 0 when none.
int items_last_occupied(field::BlockView inventory);
/// Ordinal of every slot (1-based among the occupied slots, 0 for an empty one); returns the total.
int items_number_slots(field::BlockView inventory, std::span<std::int16_t> ordinals);
/// A touched slot: when its check byte does not match its entry, the check byte is made right again (the
/// entry and its stack are kept, one-time report). Returns the slot's item id (0 for a slot out of range).
int items_touch_slot(field::BlockView inventory, int slot);
/// Whether the inventory can take one more of `item` (item 0 always fits: nothing is added).
bool items_inventory_can_take(field::BlockView inventory, int item);
/// Equips `item` in equipment slot `slot` of the current member, putting the item worn there into the
/// inventory and taking one `item` from it. False, with nothing changed, when the worn item would not fit into
/// the inventory or no `item` is held.
bool items_equip_swap(int slot, int item);
/// The bounded size of an item picture from its model's first word: width (texels) and lines, each cut to the
/// saved rectangle (256 x 32) and the lines cut to the words of data that follow the first word. Both 0 for no
/// picture.
struct ItemPictureSize {
  int width = 0;  // texels (4 per 16-bit word)
  int lines = 0;
};
ItemPictureSize items_picture_size(std::uint32_t first_word, std::size_t data_words);
/// Whether some present member of slots 0-7 is not out of action (the selection is kept).
bool items_party_can_act();

// ---- Classes ----

/// The item's picture area: draws the item picture (display mode 0) and the two separator lines.
class PictureBox : public TextBox {
 public:
  /// The picture, then the separator lines (slot 6).
  void draw_extra() override;

  std::int16_t picture_width = 0;  // texels, 0 when no picture
  std::int16_t picture_height = 0;
  std::int32_t viewer_mode = 0;  // 0 picture, else details
};

/// The items page (a Panel): list box, info box, picture box and the item viewer.
class ItemsPage : public Panel {
 public:
  /// The entry steps: page graphics and texts installed, uploads, boxes, viewer, list, saved video memory,
  /// slots numbered, item names, guide bits 6 and the session's inventory mark.
  ItemsPage();
  /// Uploads the pending rectangles, writes the saved video memory back and waits for drawing.
  ~ItemsPage() override;

  /// Slot 8: the two cells of a list row.
  void render_row(TextBox& box, int ring_row, int item) override;
  /// Slot 10: the results of Commands, UseOnMember and EquipDialog.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 12: the cursor's slot checked (repaired), the model and the info line.
  void cursor_moved(int value) override;
  /// Slot 13: use or equip the cursor's item.
  void on_confirm(int value) override;
  /// Slot 15: opens Commands.
  void on_third_button(int value) override;
  /// Slot 24: the model's text or details and the picture upload.
  void show_item() override;

  /// Builds the list anew (also after a sort); the list cursor goes back to slot 0.
  void rebuild_list();
  /// Numbers the slots again and redraws the rows and the info line.
  void renumber_and_redraw();
  /// Ordinals and total only.
  void renumber();

  // Fields, in order.
  std::int16_t cursor = 0;
  std::int32_t item_total = 0;
  TextBox* list_box = nullptr;
  TextBox* info_box = nullptr;
  PictureBox* picture_box = nullptr;
  std::vector<std::uint16_t> saved_vram;  // the rectangle (512, 0, 64 x 32)
  std::array<std::int16_t, field::kInventoryEntries> ordinals{};
  std::array<std::span<const std::uint8_t>, field::kItemIdLimit> item_names{};

 private:
  void write_info();
  bool saved_vram_valid_ = false;
};

/// Uses an item on a chosen member of slots 0-7.
class UseOnMember : public Dialog {
 public:
  explicit UseOnMember(int item);
  ~UseOnMember() override;
  /// Slot 9: the dialog tick, then the member boxes follow the list's scroll.
  void tick() override;
  /// Slot 13: use the item on the cursor's member.
  void on_confirm(int value) override;
  /// Title and member boxes drawn again.
  void refresh();

  std::int16_t cursor = 0;
  TextBox* cursor_box = nullptr;
  TitledBox* title = nullptr;
  std::array<TextBox*, kItemsMemberSlots> member_boxes{};
  std::int32_t item = 0;
  ItemEffect effect{};
};

/// Equips an item on a chosen member of slots 0-7, with a comparison mark per member.
class EquipDialog : public Dialog {
 public:
  explicit EquipDialog(int item);
  /// Selects the remembered slot and recomputes every member's stats.
  ~EquipDialog() override;
  /// Slot 13: equip the item on the cursor's member.
  void on_confirm(int value) override;
  /// Title, comparisons and marks drawn again.
  void refresh();

  std::int16_t cursor = 0;
  field::ItemView item_view;
  TitledBox* title = nullptr;
  std::int16_t remembered_slot = 0;
  std::array<field::EquipmentTotals, kItemsMemberSlots> totals_before{};
  std::array<field::EquipmentTotals, kItemsMemberSlots> totals_after{};
  std::array<field::WornItems, kItemsMemberSlots> worn_before{};
  std::array<field::WornItems, kItemsMemberSlots> worn_after{};
  std::array<std::int16_t, kItemsMemberSlots> codes{};
  std::int32_t item = 0;
  std::int32_t equip_slot = 0;
  std::int32_t title_item = 0;
};

/// The comparison code of the equip dialog for the current member: 0 cannot equip, 1 already worn, 2 same,
/// 3 better, 4 worse (slot 5 always 2). Fills the before/after records; the worn item is put back.
int equip_comparison(const field::ItemView& view, int item, int slot, field::EquipmentTotals& before,
                     field::EquipmentTotals& after, field::WornItems& worn_before, field::WornItems& worn_after);

// ---- Page handler ----

/// The handler of page 3: phase 1 builds and pushes an ItemsPage, phase 2 goes back, phase 3 goes to the page
/// of the close result (1 -> 15, 2 -> 16, 3 -> 20, 4 -> 19).
void items_page_handler(MenuPages& pages);

/// The page that is open now, or null (the item commands rebuild its list after a sort).
ItemsPage* items_page_current();

/// The page's one-time reports back to their start (tests).
void items_page_reset_for_tests();

}  // namespace kv::game::menu
