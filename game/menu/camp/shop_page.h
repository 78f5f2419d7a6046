// Menu page 11, the shop: the buy and sell lists with chosen quantities, the money box, the members' faces that
// compare the item under the cursor, the settlement in one transaction, the flag-trading shops 57 and 88, the
// mail-order shops 90-94 and Archipelago shop locations.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "game/menu/framework/dialog.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/window_list.h"

namespace kv::game::menu {

struct MenuPages;
class TextBox;

// ---- Numbers ----

/// The shop's page number.
inline constexpr int kShopPage = 11;
/// Console addresses in the shop kind's menu file (2986): the table of item-list addresses (one u32 per shop
/// number) and the delivery delays (one i16 of seconds per delivery level).
inline constexpr std::int32_t kShopMenuFile = 2986;
inline constexpr std::uint32_t kShopTableAddress = 0x80081c98u;
inline constexpr std::uint32_t kShopDeliveryDelays = 0x80081c86u;
/// Shops that trade items 196-219 against flags, and the mail-order shops.
inline constexpr int kShopTradeA = 57;
inline constexpr int kShopTradeB = 88;
inline constexpr int kShopMailFirst = 90;
inline constexpr int kShopMailLast = 94;
inline constexpr int kShopTradeFirstItem = 196;
inline constexpr int kShopTradeLastItem = 219;
/// Flag bits of the field state: buy discounts, price shifts, and the per-item trade flags (base + item).
inline constexpr int kShopFlagDiscount25 = 712;
inline constexpr int kShopFlagDiscount5 = 713;
inline constexpr int kShopFlagShiftUp = 735;
inline constexpr int kShopFlagShiftDown = 736;
inline constexpr int kShopFlagSoldToA = 364;
inline constexpr int kShopFlagSoldToB = 404;
/// The item whose price grows with play time, and the item with a negative price.
inline constexpr int kShopTimedItem = 369;
inline constexpr int kShopNegativeItem = 474;
/// Most items one inventory slot holds; most entries read from one shop list; mail orders of the leader.
inline constexpr int kShopSlotMax = 20;
inline constexpr int kShopListMax = 256;
inline constexpr int kShopOrders = 10;
/// Money is kept within 0 and this.
inline constexpr std::int64_t kShopMoneyMax = 999'999'999;

// ---- Records ----

/// One row of the buy or the sell list.
struct ShopEntry {
  std::int16_t index = 0;     // position in its list
  std::int16_t item = 0;      // item id
  std::int16_t owned = 0;     // inventory count when the list was built
  std::int16_t quantity = 0;  // chosen
  std::uint8_t slot = 0;      // shown as an Archipelago shop location
  std::int32_t slot_price = 0;
  std::string slot_name;
  std::int16_t inventory_slot = -1;  // a sell entry's own inventory entry; -1: the item's first stack
};

/// Why a settlement is refused before anything changes (each has its own notice).
enum class ShopRefusal {
  kNone,
  kMoney,          // the money after the settlement would be negative
  kNoRoom,         // the bought items do not fit in the inventory
  kOrderPending,   // a paid mail order has not been delivered yet
  kTooManyOrders,  // more lines than a mail order holds
};

/// One member's equipment comparison for the viewed item.
struct ShopCompare {
  std::array<std::int16_t, 5> totals_before{};
  std::array<std::int16_t, 5> totals_after{};
  std::array<std::int16_t, 7> equipment_before{};
  std::array<std::int16_t, 7> equipment_after{};
};

/// How one price is computed (the list's mode and percentages).
struct ShopPricing {
  bool buying = true;
  std::int32_t discount = 0;  // buy discount, percent
  std::int32_t bonus = 0;     // sell bonus, percent
  std::int32_t shift = 0;     // price shift, percent (may be negative)
  std::int64_t addon = 0;     // added to the timed item's base
};

/// The unit price of an item with price base `value` and sell percentage `sell_percent` (item record byte 45),
/// each division truncating toward zero; 1 when it computes to 0. Computed in 64 bits (no wrap).
[[nodiscard]] std::int64_t shop_unit_price(int item, std::int32_t value, std::uint8_t sell_percent,
                                           const ShopPricing& pricing);

/// The price add-on of the timed item for a play time: (seconds / 60) x 250.
[[nodiscard]] std::int64_t shop_timed_addon(std::uint32_t play_seconds);

/// The money after a settlement: money + sold - bought (64 bits).
[[nodiscard]] std::int64_t shop_money_after(std::int64_t money, std::int64_t sell_total, std::int64_t buy_total);

/// A value as the money box shows it: clamped to -999,999,999 .. 999,999,999.
[[nodiscard]] std::int64_t shop_money_shown(std::int64_t value);

/// A unit price as a list row shows it in its eight digits: clamped to -99,999,999 .. 99,999,999, so a dearer
/// item never shows the low eight digits of its price.
[[nodiscard]] std::int64_t shop_row_price(std::int64_t price);

/// Whether a shop number is a mail-order shop (90-94).
[[nodiscard]] bool shop_is_mail_order(int shop);

/// A shop's item list from the shop table of the shop kind's menu file: the zero-terminated u16 list the
/// table entry points at (at most kShopListMax entries); empty when the entry does not resolve.
[[nodiscard]] std::vector<std::uint16_t> shop_table_list(int shop);

/// The delivery delay in seconds of a delivery level; 0 when its entry does not resolve.
[[nodiscard]] std::int32_t shop_delivery_delay(int level);

/// Whether a mail order was paid and not yet delivered: the courier's return time (leader record i32 at 660)
/// is set from the settlement until the delivery has put every ordered item into the inventory. The order words
/// stay in the list after a delivery and say nothing on their own.
[[nodiscard]] bool shop_mail_order_pending();

// ---- The page ----

/// Page 11's handler: phase 1 builds the Shop and pushes it, phase 2 goes back, phase 3 ends the menu.
void shop_page_handler(MenuPages& pages);

/// The shop page.
class Shop : public Panel {
 public:
  /// Builds the page for the session's argument (the shop number).
  Shop();
  /// Cancels the loads; the lists and buffer go with the object.
  ~Shop() override;

  /// Slot 4: installs the loaded data when the loads are done (else cancels them), then the widget detach.
  bool detach() override;
  /// Slot 9: the data install while loading, the item viewer once the data is there, then the panel tick.
  void tick() override;
  /// Slot 10: back from a list, or the settlement after a list was settled, or the end after the notice.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 12: the help of the root entry under the cursor.
  void cursor_moved(int value) override;
  /// Slot 13: buy, sell, settle.
  void on_confirm(int value) override;
  /// Slot 22: the shop's name.
  void draw_title() override;
  /// Slot 23: the party's faces with their comparison marks for the viewed item.
  void draw_member_header() override;

  /// Builds the sell and the buy list for the shop number.
  void build_lists();
  /// Unpacks the four loaded files into the context (menu data, item table, file 3003, pictures).
  void install_data();
  /// Settles both lists: 0 when nothing was sold or bought, else the count of sold and bought (1 or 2); -1
  /// when the settlement is refused (settle_refusal), with nothing changed.
  int settle();
  /// Why the chosen quantities cannot be settled now; kNone when they can.
  [[nodiscard]] ShopRefusal settle_refusal() const;
  /// The notice for a refusal (the disc's "not enough money" line, or the program's own notices), waited for by
  /// `owner` with the blocked tag.
  void open_refusal(Widget& owner, ShopRefusal why);
  /// The root menu's entries, each dimmed when not available.
  void draw_root_menu();
  /// The money box: money, buying, selling, money after.
  void draw_money();
  /// The faces box (slot 23 under its own name).
  void draw_faces();
  /// The root help in the details box.
  void draw_root_help();
  /// Whether the bought entries fit in the inventory (each merged count at most 20, enough empty slots).
  [[nodiscard]] bool bought_items_fit() const;

  // Fields after the Panel part.
  std::int32_t list_mode = 1;  // 1 buying, 0 selling
  std::vector<ShopEntry> sell_list;
  std::uint8_t* sell_inventory = nullptr;
  std::vector<ShopEntry> buy_list;
  std::uint8_t* buy_inventory = nullptr;
  std::int64_t buy_total = 0;  // 64 bits: twenty of a dear item overflow 32
  std::int64_t sell_total = 0;
  std::int64_t money_after = 0;
  std::uint8_t mail_order = 0;
  std::uint8_t delivery_level = 0;
  std::int64_t money = 0;
  // The timed item's price add-on, taken from the play time when the lists were built: prices stay as they were
  // while the page is open.
  std::int64_t price_addon = 0;
  std::int16_t root_cursor = 0;
  TextBox* root_box = nullptr;
  TextBox* money_box = nullptr;
  TextBox* list_area = nullptr;
  TextBox* faces_box = nullptr;
  std::int32_t buy_not_empty = 0;
  std::int32_t sell_not_empty = 0;
  std::int32_t can_settle = 0;
  std::array<ShopCompare, 8> compare{};
  std::array<std::int32_t, 8> face_marks{};
  std::int32_t view_item = 0;
  std::int32_t view_slot = -1;
  BgLoadClient client;
  std::array<std::int32_t, kItemDataEntries> file_sizes{};
  std::vector<std::uint8_t> load_buffer;
  std::int32_t shop_number = 0;  // the session's argument when the page was built
};

/// The buy or the sell list over the list area.
class ShopList : public Dialog {
 public:
  /// The list of the shop's mode, the Archipelago slots, the percentages, the boxes and the cursor.
  explicit ShopList(Shop* shop);
  /// Releases the icon's rectangle.
  ~ShopList() override;

  /// Slot 8: one row of the list.
  void render_row(TextBox& box, int ring_row, int item) override;
  /// Slot 10: a chosen settle question closes the list chosen.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 12: the viewed item, faces and heading for the entry under the cursor.
  void cursor_moved(int value) override;
  /// Slot 13: the settle question, or the notice when the money does not reach.
  void on_confirm(int value) override;
  /// Slot 16: the panel's fourth-button action, then the widget's.
  void on_fourth_button(int value) override;
  /// Slot 19: one less (1) or one more (2) of the entry under the cursor.
  void on_left_right(int direction) override;

  /// The unit price of an item in this list's mode.
  [[nodiscard]] std::int64_t price(int item) const;
  /// The unit price of an entry: its slot price for an Archipelago slot, else price (item).
  [[nodiscard]] std::int64_t entry_price(const ShopEntry& entry) const;

  // Fields after the Dialog part.
  std::int16_t cursor_index = 0;
  Shop* shop = nullptr;
  std::int32_t list_mode = 1;
  TextBox* list_box = nullptr;
  TextBox* heading_box = nullptr;
  std::vector<ShopEntry>* list = nullptr;
  std::int32_t buy_discount = 0;
  std::int32_t sell_bonus = 0;
  std::int32_t price_shift = 0;
  int icon_rect = 0;  // video-memory slot of the Archipelago icon, 0 none
};

/// The yes/no question before the settlement.
class SettleDialog : public Dialog {
 public:
  SettleDialog();
  /// Slot 13: "no" closes cancelled, "yes" closes chosen with result 0; the confirm sound either way.
  void on_confirm(int value) override;

  std::int16_t choice = 0;  // 0 yes, 1 no
};

/// The 12 x 12 Archipelago icon, rows top to bottom (16-bit pixels, 0 transparent).
[[nodiscard]] const std::array<std::uint16_t, 144>& shop_ap_icon();

}  // namespace kv::game::menu
