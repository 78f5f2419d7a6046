// Menu page 11, the shop: lists, prices, the money box, the faces, the settlement and the mail orders.
//
// Sections: Numbers and helpers / Prices and tables / Page handler / Shop / ShopList / SettleDialog
#include "game/menu/camp/shop_page.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "mods/appliers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::menu {
namespace {

// ---- Numbers and helpers ----

// Text lists of the page's string table.
constexpr int kListSettleQuestion = 3;
constexpr int kListSettleChoices = 4;
constexpr int kListSettleTitle = 5;
constexpr int kListRootMenu = 6;
constexpr int kListRootHelp = 7;
constexpr int kListMoneyLabels = 8;
constexpr int kListHeading = 9;
constexpr int kListGreeting = 10;
constexpr int kListNotices = 11;
constexpr int kListShopNames = 12;
// Notices of list 11.
constexpr int kNoticeNothingChosen = 0;
constexpr int kNoticeNotEnoughMoney = 1;

// Dialog tags.
constexpr int kTagList = 1;
// Closing a dialog with this tag does nothing more in either child_closed, so the player stays on
// the page or in the list after a refusal.
constexpr int kTagBlocked = 2;
constexpr int kTagNothing = 3;
// The value equals kTagList without a clash: Shop waits with kTagList, while ShopList waits with
// kTagSettle, and each class compares the tag in its own child_closed.
constexpr int kTagSettle = 1;

// Colour modes of the text sprites.
constexpr int kModeDimmed = 4;

// The leader record's ten mail orders (u16 at 592-611) and the delivery time (i32 at 660).
constexpr std::size_t kLeaderOrders = 592;
// settle writes this word as a negative number of seconds; any value other than 0 counts as an
// order still under way.
constexpr std::size_t kLeaderDelivery = 660;
// The specialty whose level is the delivery level; the skill of the sell bonus; the super specialty of the
// price shift.
constexpr int kDeliverySpecialty = 12;
constexpr int kSellSkill = 4;
constexpr int kShiftSuperSpecialty = 6;
// Specialty levels run 0-10; delivery levels outside are taken as 0 or 10.
constexpr int kDeliveryLevelMax = 10;

// Members of the faces box and of the comparison.
constexpr int kFaceSlots = 8;
constexpr int kMarkNone = 0;
// The marks 1 to 4 double as cell numbers in the window art: draw_faces takes texture column 24 *
// (mark - 1). Renumbering them picks other pictures.
constexpr int kMarkWorn = 1;
constexpr int kMarkEqual = 2;
constexpr int kMarkBetter = 3;
constexpr int kMarkWorse = 4;
constexpr int kFaceIdleAnimation = 18;
constexpr int kFaceMarkAnimation = 6;
constexpr int kFaceGraphicFlags = 0x0C00;
constexpr std::uint16_t kShopMarkPalette = 0x7850;

// Row layout of the lists: price at pen 120 in 8 digits, string 13 of list 0 at 168, the quantity at 184.
constexpr int kRowPricePen = 120;
// With digits 6 pixels wide, as render_row counts them, eight digits from pen 120 end at 168,
// where the next column starts.
constexpr int kRowPriceDigits = 8;
constexpr int kRowTimesPen = 168;
constexpr int kRowTimesString = 13;
constexpr int kRowQuantityPen = 184;
// The name and the digits of the price share this width; render_row subtracts 6 pixels per digit
// to get the room left for the name.
constexpr int kRowNameRoom = 153;
constexpr int kRowIconRoom = 155;
constexpr std::int64_t kRowPriceShownMax = 99'999'999;
constexpr int kRowIconSize = 12;

// Money values: prices of 10,000,000 and more are priced in tens.
constexpr std::int32_t kPriceTensFrom = 10'000'000;
constexpr int kMoneyDigits = 10;

// Without a menu session the shop number is 0.
int shop_argument() {
  const MenuSession* s = session();
  return s != nullptr ? s->argument : 0;
}

// Flag n of the field state's flag bits: bit n mod 8 of byte n div 8 (false outside them).
bool shop_flag(int n) {
  // A negative number must stop here: the cast to size_t below would turn it into a huge byte
  // index.
  if (n < 0) return false;
  const field::BlockView bits = field::field_context().flag_bits;
  return ((bits.u8(static_cast<std::size_t>(n) / 8) >> (n % 8)) & 1) != 0;
}

// Changes one bit and keeps the other seven of its byte. Flag 19, for example, is bit 3 of byte 2,
// so the mask is 8. A negative number or one past the end of the block is ignored.
void set_shop_flag(int n, bool on) {
  if (n < 0) return;
  const field::BlockView bits = field::field_context().flag_bits;
  const auto at = static_cast<std::size_t>(n) / 8;
  if (!bits.fits(at, 1)) return;
  const auto mask = static_cast<std::uint8_t>(1u << (n % 8));
  const std::uint8_t byte = bits.u8(at);
  bits.set_u8(at, on ? (byte | mask) : (byte & ~mask));
}

// These two shops buy from the party by item range instead of by inventory stack, and settle notes
// in a flag each trade item sold to them.
bool is_trade_shop(int shop) { return shop == kShopTradeA || shop == kShopTradeB; }
bool is_trade_item(int item) { return item >= kShopTradeFirstItem && item <= kShopTradeLastItem; }

// The console address a u32 shop-table word of the shop kind's menu file holds; 0 when it does not resolve.
std::uint32_t shop_table_word(int shop) {
  // The address is built in 64 bits so that a large shop number is caught by the range check
  // instead of wrapping to a low address. Words are 4 bytes apart: shop 3 reads 12 bytes after the
  // table's start.
  const std::int64_t at = std::int64_t{kShopTableAddress} + std::int64_t{4} * shop;
  if (shop < 0 || at > std::numeric_limits<std::uint32_t>::max()) return 0;
  return runtime::load_u32le(menu_file_span(kShopMenuFile, static_cast<std::uint32_t>(at)), 0).value_or(0);
}

// A zero-terminated u16 list at a console address of the shop kind's menu file, read up to its terminator, the
// image's end or kShopListMax entries.
std::vector<std::uint16_t> read_item_list(std::uint32_t address) {
  std::vector<std::uint16_t> items;
  if (address == 0) return items;
  const std::span<const std::uint8_t> bytes = menu_file_span(kShopMenuFile, address);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kShopListMax); ++i) {
    const auto word = runtime::load_u16le(bytes, 2 * i);
    // A word past the end of the image ends the list just as a zero does. The terminator itself is
    // not stored, so a caller that needs one must add it again.
    if (!word || *word == 0) return items;
    items.push_back(*word);
  }
  runtime::warn_once("menu_shop_list",
                     "menu: a shop list runs past " + std::to_string(kShopListMax) + " entries; the rest is not read");
  return items;
}

// The shop's owned count of an item: the installed inventory's count.
std::int16_t owned_count(int item) { return static_cast<std::int16_t>(field::inventory_count(item)); }

// Sets the three fields that are known for every entry; the others keep the initial values of
// their type. The index is the entry's position in its own list, and for the buy list it is also
// what the ap calls are given.
ShopEntry make_entry(int index, int item, int owned) {
  ShopEntry e;
  e.index = static_cast<std::int16_t>(index);
  e.item = static_cast<std::int16_t>(item);
  e.owned = static_cast<std::int16_t>(owned);
  return e;
}

// The digits a price takes on the row (at least 1).
int digit_count(std::int64_t value) {
  // The sign is dropped here, so a caller that needs room for a minus adds one itself. 0 and 9
  // give 1, 10 gives 2, and 1,250 and -1,250 both give 4.
  if (value < 0) value = -value;
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// A ConfirmDialog with a notice of list 11, waited for with the tag.
void open_notice(Widget& owner, int notice, int tag) {
  auto* dialog = new ConfirmDialog();
  make_confirm_message(*dialog, kListNotices, notice);
  owner.wait_for(dialog, tag);
}

// The entry a sell entry takes from in a copy of the inventory entries: its own when it still holds the item
// (the sell list has one entry per stack), else the item's first stack through `find`.
template <typename Find>
int sell_source(const std::vector<std::uint16_t>& entries, const ShopEntry& e, Find&& find) {
  // The id is compared because an earlier sale may have emptied this entry in the copy; a word of
  // 0 no longer carries the item, and the search then decides. That search may return -1.
  if (e.inventory_slot >= 0 && static_cast<std::size_t>(e.inventory_slot) < entries.size() &&
      field::inventory_entry_id(entries[static_cast<std::size_t>(e.inventory_slot)]) == e.item) {
    return e.inventory_slot;
  }
  return find(e.item);
}

// The icon's 16-bit pixels from its picture rows.
std::array<std::uint16_t, 144> build_icon() {
  // Twelve strings of twelve characters, one per pixel. Letters select a colour in the switch
  // below; a dot gives 0, which the console's direct-colour textures treat as transparent.
  static constexpr std::array<std::string_view, kRowIconSize> kRows = {
      "....rrr.....", "...rrrrr....", ".yyyrrrggg..", "yyyyyrggggg.", "yyyy...ggggs", ".bbb...pppss",
      "bbbb...pppp.", "bbbbooopppps", ".bboooooppss", "..sooooosss.", "....oooss...", ".....sss....",
  };
  std::array<std::uint16_t, 144> pixels{};
  for (std::size_t y = 0; y < kRows.size(); ++y) {
    for (std::size_t x = 0; x < kRows[y].size(); ++x) {
      std::uint16_t v = 0;
      switch (kRows[y][x]) {
        case 'r':
          v = 0xC1D9;
          break;
        case 'y':
          v = 0xCB9D;
          break;
        case 'g':
          v = 0xBB0E;
          break;
        case 'b':
          v = 0xDDEE;
          break;
        case 'p':
          v = 0xE259;
          break;
        case 'o':
          v = 0xBE9B;
          break;
        case 's':
          v = 0x8C42;
          break;
        default:
          v = 0;
          break;
      }
      // Pixels are stored row after row, as the upload to a 12 x 12 rectangle expects: the first
      // pixel of the second row is element 12.
      pixels[y * kRowIconSize + x] = v;
    }
  }
  return pixels;
}

}  // namespace

// ---- Prices and tables ----

std::int64_t shop_unit_price(int item, std::int32_t value, std::uint8_t sell_percent, const ShopPricing& pricing) {
  std::int64_t c = value;
  std::int64_t scale = 1;
  // Large values are worked out in tens and scaled back at the end, which drops the last digit:
  // 12,345,678 becomes 1,234,567 and, with no percentages, comes out as 12,345,670.
  if (value >= kPriceTensFrom) {
    c = value / 10;
    scale = 10;
  }
  if (item == kShopTimedItem) c += pricing.addon;
  if (item == kShopNegativeItem) c = -c;
  std::int64_t p = 0;
  // Each division truncates toward zero on its own, as the console's did (64-bit: no product wraps).
  if (pricing.buying) {
    // Shift and discount are both taken from c, so they add up and do not compound. For c = 150,
    // shift -3 and discount 25 the parts are -4 and 37, and the price is 150 - 4 - 37 = 109.
    p = c + c * pricing.shift / 100 - c * pricing.discount / 100;
  } else {
    // Selling first cuts the value to the item's own percentage, and bonus and shift then work on
    // that base. For c = 150, 50 percent, bonus 6 and shift 3: base 75, plus 4, plus 2, gives 81.
    const std::int64_t base = c * sell_percent / 100;
    p = base + base * pricing.bonus / 100 + base * pricing.shift / 100;
  }
  const std::int64_t result = p * scale;
  // A price of 0 is raised to 1, for instance when a value of 1 is sold at 50 percent and the
  // division leaves nothing. Negative results stay negative.
  return result == 0 ? 1 : result;
}

// Counts 250 for each full minute: 3,599 seconds are 59 minutes and give 14,750. The quotient is
// widened before the product, so a long play time cannot overflow.
std::int64_t shop_timed_addon(std::uint32_t play_seconds) { return std::int64_t{play_seconds / 60} * 250; }

// The result may be below zero. settle_refusal relies on that to see that the money does not
// suffice, so no clamp belongs here.
std::int64_t shop_money_after(std::int64_t money, std::int64_t sell_total, std::int64_t buy_total) {
  return money + sell_total - buy_total;
}

// This limits what the money box prints; the totals and the check for enough money use the
// unlimited values.
std::int64_t shop_money_shown(std::int64_t value) { return std::clamp(value, -kShopMoneyMax, kShopMoneyMax); }

// Limits the number printed in a row to the eight digits of its column. The totals are built from
// the full price.
std::int64_t shop_row_price(std::int64_t price) { return std::clamp(price, -kRowPriceShownMax, kRowPriceShownMax); }

bool shop_is_mail_order(int shop) { return shop >= kShopMailFirst && shop <= kShopMailLast; }

// Returns the list as it stands in the menu file, without the patches that build_lists applies for
// the other shops. An address that does not resolve gives an empty list.
std::vector<std::uint16_t> shop_table_list(int shop) { return read_item_list(shop_table_word(shop)); }

// The table holds one signed 16-bit number per level, hence the step of 2 bytes. A negative level
// or an unreadable word gives no delay; settle passes the level that the constructor has clamped.
std::int32_t shop_delivery_delay(int level) {
  if (level < 0) return 0;
  const std::span<const std::uint8_t> bytes =
      menu_file_span(kShopMenuFile, kShopDeliveryDelays + 2 * static_cast<std::uint32_t>(level));
  return static_cast<std::int16_t>(runtime::load_u16le(bytes, 0).value_or(0));
}

bool shop_mail_order_pending() { return field::field_context().leader.s32(kLeaderDelivery) != 0; }

// The pixels are built on the first call and kept, so the returned reference stays valid until the
// program ends.
const std::array<std::uint16_t, 144>& shop_ap_icon() {
  static const std::array<std::uint16_t, 144> icon = build_icon();
  return icon;
}

// ---- Page handler ----

void shop_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter: {
      pages.note_page();
      auto* shop = new Shop();
      pages.push(shop);
      break;
    }
    case kPagePhaseLeave:
      pages.back();
      break;
    case kPagePhaseNext:
      pages.go_to(kMenuPageQuit);
      break;
    default:
      break;
  }
}

// ---- Shop ----

Shop::Shop() {
  MenuContext& ctx = menu_context();
  // The number comes first because it decides between mail order and ordinary shop further down,
  // and with that the cursor's columns and the texts.
  shop_number = shop_argument();
  sell_inventory = field::inventory().data();
  buy_inventory = sell_inventory;
  set_menu_offset_table(ctx.page_graphics);
  set_menu_string_tables(menu_table_record(kEntryGlyphs), menu_table_record(kEntryStrings));

  // Without the menu data block the four item-data files are read in one load: they lie one after another.
  if (ctx.menu_data.empty()) menu_item_data_queue(client, file_sizes, load_buffer);

  make_header_box(*this);
  root_box = new TextBox();
  root_box->place(0, 83, 136, 24, 0);
  faces_box = new TextBox();
  faces_box->place(0, 0, 104, 80, 0);
  details_box = new TextBox();
  details_box->place(96, 8, 216, 80, 0);
  list_area = new TextBox();
  list_area->place(0, 106, 232, 94, 0);
  money_box = new TextBox();
  money_box->place(232, 88, 80, 112, 0);

  // Runs before the cursor is made, since the number of columns depends on mail_order. The clamped
  // level later indexes the table of delivery delays.
  if (shop_is_mail_order(shop_number)) {
    mail_order = 1;
    delivery_level =
        static_cast<std::uint8_t>(std::clamp(field::specialty_level(kDeliverySpecialty), 0, kDeliveryLevelMax));
  }
  // A mail-order shop has the entries buy and settle, the others buy, sell and settle. on_confirm
  // reads root_cursor by the same split, so both must change together.
  const int columns = mail_order != 0 ? 2 : 3;
  make_grid_cursor_group(cursor, &root_cursor, 0, columns, 1, 0, 8, 40, 0, root_box);

  buy_total = 0;
  sell_total = 0;
  money = field::game_header().u32(field::header::kMoney);
  // Building needs item prices, hence the test. If the data is still being loaded, the lists stay
  // empty and tick builds them once it has arrived.
  if (!ctx.menu_data.empty()) build_lists();
  // Item 0 and slot -1 mean that no item is being compared. Both must be set before draw_faces,
  // which reads them.
  view_item = 0;
  view_slot = -1;
  draw_faces();
  draw_root_menu();
  // Besides drawing, this sets money_after for the first time, which settle_refusal reads.
  draw_money();

  list_area->pen_x = 16;
  list_area->pen_y = 8;
  list_area->line_step = 14;
  list_area->set_text_attr(kListGreeting);
  list_area->add_string_value(mail_order != 0 ? 1 : 0, 1);
  for (int n = 2; n <= 4; ++n) list_area->add_string(n);
}

// The loader was given this object's client record and buffer, so a request still under way has to
// be dropped before they are destroyed.
Shop::~Shop() { bgload_cancel_client(&client); }

bool Shop::detach() {
  // A load buffer with content while the menu data is missing means that the page's own load has
  // not been installed yet. If it has finished, the data is installed now, because no further tick
  // will do it; otherwise the load is cancelled.
  if (menu_context().menu_data.empty() && !load_buffer.empty()) {
    if (bgload_idle_for(&client)) {
      install_data();
    } else {
      bgload_cancel_client(&client);
    }
  }
  return Widget::detach();
}

void Shop::tick() {
  MenuContext& ctx = menu_context();
  // Runs once per load: installing comes first because the lists read prices from the data, and
  // clearing the buffer keeps this branch and detach from installing it again. The root menu is
  // redrawn last, since its brightness depends on the new lists.
  if (ctx.menu_data.empty() && !load_buffer.empty() && bgload_idle_for(&client)) {
    install_data();
    load_buffer.clear();
    build_lists();
    draw_root_menu();
  }
  // The item viewer needs the item data, so it is made on the first tick that finds the data
  // there; the null test keeps later ticks from making another.
  if (!ctx.menu_data.empty() && item_viewer == nullptr) make_item_viewer(*this, 280, 74, 24);
  Panel::tick();
}

// The buffer and the sizes must still be those of the finished load, so this has to run before the
// buffer is cleared.
void Shop::install_data() { menu_item_data_install(load_buffer, file_sizes, psyq::VramRect{384, 384, 64, 64}); }

// Makes both lists anew with no quantities chosen. The totals are not reset here, which fits
// because on_confirm opens no list before the data is there, so nothing can have been chosen yet.
void Shop::build_lists() {
  const int n = shop_number;
  // The time-based part of a price is fixed here and not read again per row. Otherwise raising and
  // lowering a quantity at different moments would add and subtract different amounts.
  price_addon = shop_timed_addon(static_cast<std::uint32_t>(play_seconds()));

  // Sell list.
  sell_list.clear();
  if (is_trade_shop(n)) {
    // A trade shop gets one entry per item with its whole count. No inventory slot is noted, so
    // settle finds the stack by item.
    for (int item = kShopTradeFirstItem; item <= kShopTradeLastItem; ++item) {
      const int count = field::inventory_count(item);
      if (count != 0) sell_list.push_back(make_entry(static_cast<int>(sell_list.size()), item, count));
    }
  } else {
    const field::BlockView inv = field::inventory();
    for (int slot = 0; slot < field::kInventoryEntries; ++slot) {
      const std::uint16_t word = inv.u16(2 * static_cast<std::size_t>(slot));
      const int item = field::inventory_entry_id(word);
      const int count = field::inventory_entry_count(word);
      // The filters run in this order: empty stacks, items without a price, then items the ap
      // filter holds back. What is left gives one entry per stack, so the same item may be listed
      // twice.
      if (item == 0 || count == 0) continue;
      if (field::ReduceGetItemData(item, field::item::kPrice) == 0) continue;
      if (ap::shop_sell_list_filter(item)) continue;
      sell_list.push_back(make_entry(static_cast<int>(sell_list.size()), item, count));
      // The stack is remembered so that settle takes from exactly this one when an item has
      // several.
      sell_list.back().inventory_slot = static_cast<std::int16_t>(slot);
    }
  }

  // Buy list.
  buy_list.clear();
  std::vector<std::uint16_t> items;
  if (n == kShopTradeB) {
    // Shop 88's table entry is its buy-back list: items sold to it earlier, not passed through the patches.
    for (const std::uint16_t item : shop_table_list(n)) {
      if (shop_flag(kShopFlagSoldToB + item)) items.push_back(item);
    }
  } else {
    const std::uint32_t at = shop_table_word(n);
    // The patches run for lists that can be read; a shop whose table word does not resolve gets an
    // empty buy list without asking them.
    if (at != 0 && !menu_file_span(kShopMenuFile, at).empty()) {
      std::vector<std::uint16_t> list = read_item_list(at);
      // read_item_list leaves out the terminator, but the patches get a bare pointer with no
      // length, so the zero that ends the list must be put back.
      list.push_back(0);
      const std::vector<std::uint8_t> patched = kv::mods::apply_shop_patches(n, list.data());
      // The patched list comes back as bytes, low byte first: 0x34, 0x12 is item 0x1234. Testing i
      // + 1 ignores an odd last byte, and a zero item ends the list early.
      for (std::size_t i = 0; i + 1 < patched.size() && items.size() < static_cast<std::size_t>(kShopListMax); i += 2) {
        const std::uint16_t item = static_cast<std::uint16_t>(patched[i] | (patched[i + 1] << 8));
        if (item == 0) break;
        items.push_back(item);
      }
    }
  }
  for (const std::uint16_t item : items) {
    buy_list.push_back(make_entry(static_cast<int>(buy_list.size()), item, owned_count(item)));
  }

  // Settling starts out possible, even with nothing chosen; settle then returns 0 and the player
  // gets a notice. The value is worked out again whenever a list closes without a settlement.
  can_settle = 1;
  buy_not_empty = buy_list.empty() ? 0 : 1;
  sell_not_empty = sell_list.empty() ? 0 : 1;
}

bool Shop::bought_items_fit() const {
  // Ordered goods go into the leader record and not into the inventory, so they need no room now.
  if (mail_order != 0) return true;
  const field::BlockView inv = field::inventory();
  if (!inv.valid()) return true;
  // The settlement's inventory work on a copy of the entries: sells first, then every add.
  std::vector<std::uint16_t> entries(field::kInventoryEntries);
  for (int i = 0; i < field::kInventoryEntries; ++i) entries[static_cast<std::size_t>(i)] = inv.u16(2 * i);
  const auto find = [&](int id) {
    for (int i = 0; i < field::kInventoryEntries; ++i) {
      if (field::inventory_entry_id(entries[static_cast<std::size_t>(i)]) == id) return i;
    }
    return -1;
  };
  for (const ShopEntry& e : sell_list) {
    if (e.quantity <= 0) continue;
    const int at = sell_source(entries, e, find);
    if (at < 0) continue;
    std::uint16_t& word = entries[static_cast<std::size_t>(at)];
    const int held = field::inventory_entry_count(word);
    // A sale that the stack cannot cover frees nothing in this calculation.
    if (held < e.quantity) continue;
    // Selling the whole stack clears the entry, so a purchase can use its place. Otherwise just
    // the count bits are replaced and the id stays.
    word = held == e.quantity
               ? 0
               : static_cast<std::uint16_t>((word & ~(field::kEntryCountMask << field::kEntryCountShift)) |
                                            ((held - e.quantity) << field::kEntryCountShift));
  }
  for (const ShopEntry& e : buy_list) {
    // Slot entries are skipped because settle does not put them into the inventory.
    if (e.quantity <= 0 || e.slot != 0) continue;
    int first_free = -1;
    int merged = -1;
    for (int i = 0; i < field::kInventoryEntries; ++i) {
      const std::uint16_t word = entries[static_cast<std::size_t>(i)];
      if (field::inventory_entry_count(word) == 0) {
        // The first free entry is remembered, but the search goes on: a later entry may already
        // hold the item, and joining that stack comes before opening a new one.
        if (first_free < 0) first_free = i;
        continue;
      }
      if (field::inventory_entry_id(word) == e.item) {
        merged = i;
        break;
      }
    }
    if (merged >= 0) {
      const int total = field::inventory_entry_count(entries[static_cast<std::size_t>(merged)]) + e.quantity;
      // A purchase is not split over two stacks. With 18 held and 3 bought, the total of 21 must
      // fit into one entry, even if other entries are free.
      if (total > kShopSlotMax) return false;
      entries[static_cast<std::size_t>(merged)] =
          static_cast<std::uint16_t>(e.item | (total << field::kEntryCountShift));
    } else {
      if (first_free < 0 || e.quantity > kShopSlotMax) return false;
      // The copy is updated after each purchase, so the next one sees this entry as taken and two
      // new items cannot count on the same free place.
      entries[static_cast<std::size_t>(first_free)] =
          static_cast<std::uint16_t>(e.item | (e.quantity << field::kEntryCountShift));
    }
  }
  return true;
}

ShopRefusal Shop::settle_refusal() const {
  // Counts entries with a quantity, not pieces: five of one item are one line and later take one
  // order word.
  int lines = 0;
  for (const ShopEntry& e : buy_list) lines += e.quantity > 0 ? 1 : 0;
  // A second order would clear the ten order words of a paid one the courier has not delivered yet; and a mail
  // order keeps ten lines, so an eleventh would be paid and never delivered.
  if (mail_order != 0 && lines > 0 && shop_mail_order_pending()) return ShopRefusal::kOrderPending;
  if (mail_order != 0 && lines > kShopOrders) return ShopRefusal::kTooManyOrders;
  // Reads the sum left by the last draw_money, so each change to the totals has to be followed by
  // that call. The order of these checks decides which notice is shown when several reasons hold.
  if (money_after < 0) return ShopRefusal::kMoney;
  if (!bought_items_fit()) return ShopRefusal::kNoRoom;
  return ShopRefusal::kNone;
}

void Shop::open_refusal(Widget& owner, ShopRefusal why) {
  // The texts are indexed by the value of the refusal, so their order must follow the enum and a
  // new refusal needs its text at the matching place.
  static constexpr const char* kTraces[] = {"shop_refusal none", "shop_refusal money", "shop_refusal no_room",
                                            "shop_refusal order_pending", "shop_refusal too_many_orders"};
  runtime::trace(kTraces[static_cast<int>(why)]);
  switch (why) {
    case ShopRefusal::kNoRoom:
      open_plain_notice(owner, kNoticeInventoryFull, kTagBlocked);
      break;
    case ShopRefusal::kOrderPending:
      open_plain_notice(owner, kNoticeOrderPending, kTagBlocked);
      break;
    case ShopRefusal::kTooManyOrders:
      open_plain_notice(owner, kNoticeTooManyOrders, kTagBlocked);
      break;
    // kNone shares this notice, so every refusal value opens some dialog.
    case ShopRefusal::kMoney:
    case ShopRefusal::kNone:
      open_notice(owner, kNoticeNotEnoughMoney, kTagBlocked);
      break;
  }
}

// Carries out the chosen sales and purchases. Returns -1 if refused, 0 if nothing was chosen, 1 if
// there were just sales or just purchases, and 2 for both. Sales run before purchases, as
// bought_items_fit assumes, because a sold-out stack makes room; the money is written after both.
int Shop::settle() {
  const int n = shop_number;
  // Refusals before anything changes.
  if (settle_refusal() != ShopRefusal::kNone) return -1;

  const field::BlockView inv = field::inventory();
  // These two are marks of 0 or 1 and not counts; their sum is the return value.
  int sold = 0;
  int bought = 0;
  for (const ShopEntry& e : sell_list) {
    if (e.quantity <= 0) continue;
    // From the entry's own stack: with two stacks of one item, the first one may hold fewer.
    const bool own = e.inventory_slot >= 0 && e.inventory_slot < field::kInventoryEntries &&
                     field::inventory_entry_id(inv.u16(2 * static_cast<std::size_t>(e.inventory_slot))) == e.item;
    const int at = own ? e.inventory_slot : field::inventory_find(inv, e.item);
    if (at >= 0) field::inventory_take_at(inv, at, e.quantity);
    if (is_trade_item(e.item)) {
      // The flag is what makes the item appear later: build_lists offers in shop B the table items
      // whose flag for B is set.
      if (n == kShopTradeA) set_shop_flag(kShopFlagSoldToA + e.item, true);
      if (n == kShopTradeB) set_shop_flag(kShopFlagSoldToB + e.item, true);
    }
    sold = 1;
  }

  if (mail_order != 0) {
    const field::BlockView leader = field::field_context().leader;
    // All the order words are cleared first, so a shorter new order leaves no lines of an earlier
    // one behind. This runs even if nothing is ordered, which is why a pending delivery is refused
    // beforehand when something is.
    for (int i = 0; i < kShopOrders; ++i) leader.set_u16(kLeaderOrders + 2 * static_cast<std::size_t>(i), 0);
    int written = 0;
    for (const ShopEntry& e : buy_list) {
      if (e.quantity <= 0 || written >= kShopOrders) continue;
      // One word holds both numbers, the item in the low ten bits and the quantity above them:
      // three of item 200 make 3 * 1024 + 200 = 3,272. Counting with written packs the lines
      // without gaps, whatever entries were skipped.
      leader.set_u16(kLeaderOrders + 2 * static_cast<std::size_t>(written),
                     static_cast<std::uint32_t>(e.quantity * 1024 + e.item));
      ++written;
    }
    if (written > 0) {
      // The return time must not come out 0 (no order at all: never delivered, and the next order would clear
      // this one) nor negative once stored (a negative word is what sends the courier).
      const std::int64_t due =
          std::clamp<std::int64_t>(std::int64_t{play_seconds()} + shop_delivery_delay(delivery_level), 1,
                                   std::numeric_limits<std::int32_t>::max());
      // Stored negated: at 3,600 seconds of play with a delay of 500, the word becomes -4,100.
      leader.set_s32(kLeaderDelivery, static_cast<std::int32_t>(-due));
      bought = 1;
    }
  } else {
    for (const ShopEntry& e : buy_list) {
      if (e.quantity <= 0) continue;
      bought = 1;
      // The test keeps slot entries out of the inventory, though they still count as bought and
      // are paid for.
      if (e.slot == 0) field::inventory_add(inv, e.item, e.quantity, 1);
    }
  }

  // The refusal check has already ruled out a negative sum; the upper limit matters after large
  // sales, where money above it is lost.
  const std::int64_t kept = std::clamp<std::int64_t>(money_after, 0, kShopMoneyMax);
  field::game_header().set_u32(field::header::kMoney, static_cast<std::uint32_t>(kept));
  money = kept;
  // Whether an entry was a shop location changes nothing here: a slot entry was kept out of the inventory above.
  for (const ShopEntry& e : buy_list) {
    if (e.quantity > 0) (void)ap::ap_shop_bought(n, e.index, e.item, e.quantity);
  }
  // A sale on its own or a mail order leaves the result at 0; it is 1 when something was bought in
  // an ordinary shop.
  if (MenuSession* s = session()) s->shop_result = (mail_order == 0 && bought != 0) ? 1 : 0;

  // A completed trade uses up the discount and price-shift flags. If nothing was bought or sold,
  // they stay for a later visit.
  if (sold + bought != 0) {
    for (const int flag : {kShopFlagDiscount25, kShopFlagDiscount5, kShopFlagShiftUp, kShopFlagShiftDown}) {
      set_shop_flag(flag, false);
    }
  }
  return sold + bought;
}

void Shop::draw_root_menu() {
  if (root_box == nullptr) return;
  root_box->clear_text();
  root_box->set_text_attr(kListRootMenu);
  const bool data_there = !menu_context().menu_data.empty();
  // Without the item data every entry is dimmed, whatever the lists say. The dimming is just for
  // show; on_confirm makes its own checks.
  const auto mode = [&](std::int32_t available) { return data_there && available != 0 ? kModeNormal : kModeDimmed; };
  TextSprites& sprites = root_box->text_sprites();
  struct RootEntry {
    int x;
    int string;
    std::int32_t available;
  };
  std::vector<RootEntry> entries;
  if (mail_order != 0) {
    entries = {{16, 3, buy_not_empty}, {56, 4, sell_not_empty}};
  } else {
    entries = {{16, 0, buy_not_empty}, {56, 1, sell_not_empty}, {96, 2, can_settle}};
  }
  for (const RootEntry& e : entries) {
    root_box->pen_x = static_cast<std::int16_t>(e.x);
    root_box->pen_y = 6;
    sprites.default_mode = static_cast<std::uint16_t>(mode(e.available));
    root_box->add_string(e.string);
  }
  // The mode stays in the box's sprites, so it is put back for whatever is added next.
  sprites.default_mode = kModeNormal;
}

void Shop::draw_money() {
  // Comes before the test for the box, since settle_refusal and settle need this sum even if
  // nothing can be drawn.
  money_after = shop_money_after(money, sell_total, buy_total);
  if (money_box == nullptr) return;
  money_box->clear_text();
  money_box->set_text_attr(kListMoneyLabels);
  TextSprites& sprites = money_box->text_sprites();
  sprites.next_x = 8;
  sprites.next_y = 8;
  sprites.y_step = 12;
  // The order must match strings 0 to 3 of the label list, because the loop index picks both the
  // label and the value.
  const std::array<std::int64_t, 4> values = {money, buy_total, sell_total, money_after};
  for (std::size_t i = 0; i < values.size(); ++i) {
    sprites.default_mode = kModeLabel;
    sprites.add_string_item(static_cast<int>(i));
    sprites.default_mode = kModeNormal;
    // The clamp comes before the cast, so a very large or very negative 64-bit sum is limited
    // before it is narrowed to int.
    sprites.add_number(static_cast<int>(shop_money_shown(values[i])), kMoneyDigits);
  }
  sprites.default_mode = kModeNormal;
}

void Shop::draw_root_help() {
  if (details_box == nullptr) return;
  details_box->clear_text();
  details_box->pen_x = 16;
  details_box->pen_y = 8;
  details_box->line_step = 14;
  details_box->set_text_attr(kListRootHelp);
  // The help texts for an ordinary shop start at string 0 and those for mail order at string 3, so
  // the second mail-order entry shows string 4.
  details_box->add_string_value(root_cursor + (mail_order != 0 ? 3 : 0), 1);
}

void Shop::cursor_moved(int) { draw_root_help(); }

void Shop::draw_title() {
  if (header_box == nullptr) return;
  header_box->set_text_attr(kListShopNames);
  // Shop numbers count from 1 and the strings from 0.
  header_box->add_string(shop_number - 1);
}

void Shop::draw_member_header() { draw_faces(); }

void Shop::draw_faces() {
  if (faces_box == nullptr) return;
  faces_box->clear_text();
  // Comparing selects one member after another in the shared field state, so the current slot is
  // saved here and selected again at the end.
  const int remembered = field::current_slot();
  const bool data_there = !menu_context().menu_data.empty();
  for (int slot = 0; slot < kFaceSlots; ++slot) {
    const int id = field::select_member_id(slot);
    // An empty place gets neither a face nor a new mark.
    if (id <= 0) continue;
    const auto at = static_cast<std::size_t>(slot);
    int mark = kMarkNone;
    if (data_there) {
      field::select_member(slot);
      const int l = view_slot;
      const int kept = field::equipped_item(l);
      ShopCompare& cmp = compare[at];
      field::EquipmentTotals totals{};
      field::WornItems worn{};
      field::equipment_stat_bonuses(item_view, totals);
      field::read_equipment(worn);
      std::copy(totals.begin(), totals.end(), cmp.totals_before.begin());
      for (std::size_t i = 0; i < worn.size(); ++i) cmp.equipment_before[i] = static_cast<std::int16_t>(worn[i]);
      // The stat functions work from the selected member's worn equipment, so the effect of an
      // item is found by really wearing it for a moment. Totals and worn items are read before,
      // the viewed item is put on if allowed, and both are read again.
      const bool equippable = view_item != 0 && field::item_equippable(item_view, view_item) != 0;
      if (equippable) field::set_equipped_item(l, view_item);
      field::equipment_stat_bonuses(item_view, totals);
      field::read_equipment(worn);
      std::copy(totals.begin(), totals.end(), cmp.totals_after.begin());
      for (std::size_t i = 0; i < worn.size(); ++i) cmp.equipment_after[i] = static_cast<std::int16_t>(worn[i]);
      // Undoes the trial. Nothing between the change and this line may leave the loop early, or
      // the member would keep an item that was never bought.
      field::set_equipped_item(l, kept);

      if (!equippable) {
        mark = kMarkNone;
      } else if (kept == view_item) {
        mark = kMarkWorn;
      } else if (l >= 0 && l <= 4) {
        const std::size_t total = l == 0 ? 0 : 1;
        const int before = cmp.totals_before[total];
        const int after = cmp.totals_after[total];
        mark = after == before ? kMarkEqual : after > before ? kMarkBetter : kMarkWorse;
      } else {
        mark = kMarkEqual;
      }
    }
    face_marks[at] = mark;

    // Each face stands at its party slot's place (four to a row), as the member boxes of the other pages do: a
    // gap in the party stays a gap.
    const int fx = (slot % 4) * 22;
    // Party slot 5, for example, stands in the second column of the second row, at x 22 and y 32.
    const int fy = (slot / 4) * 32;
    faces_box->pen_x = static_cast<std::int16_t>(fx);
    faces_box->pen_y = static_cast<std::int16_t>(fy);
    add_member_graphic(*faces_box, id, mark == kMarkNone ? kFaceIdleAnimation : kFaceMarkAnimation, kFaceGraphicFlags);
    if (mark != kMarkNone) {
      QuadTemplate quad;
      quad.colour = kTexturedQuadDefault;
      // Each mark is a cell 24 pixels wide: mark 1 spans u 0 to 24, mark 4 spans 72 to 96.
      const auto u0 = static_cast<std::uint8_t>(24 * (mark - 1));
      const auto u1 = static_cast<std::uint8_t>(24 * mark);
      quad.v[0] = {4, 24, u0, 32, kShopMarkPalette};
      quad.v[1] = {28, 24, u1, 32, kWindowArtPage};
      quad.v[2] = {4, 40, u0, 48, 0};
      quad.v[3] = {28, 40, u1, 48, 0};
      faces_box->pen_x = static_cast<std::int16_t>(fx);
      faces_box->pen_y = static_cast<std::int16_t>(fy);
      faces_box->add_entry(quad, 2, 16);
    }
  }
  // Puts back the member the rest of the menu was working with.
  field::select_member(remembered);
}

void Shop::on_confirm(int) {
  // Before the item data is there the press does nothing: the framework's button sound stays.
  if (menu_context().menu_data.empty()) return;
  // Settling is the last entry in both layouts: number 1 for mail order, which has no selling, and
  // number 2 otherwise.
  const int settle_entry = mail_order != 0 ? 1 : 2;
  if (root_cursor == 0 || (root_cursor == 1 && mail_order == 0)) {
    const bool buying = root_cursor == 0;
    if ((buying ? buy_not_empty : sell_not_empty) == 0) {
      // An empty list opens nothing, but the entry was reached: the confirm sound.
      sound = kSoundConfirm;
      return;
    }
    // A paid mail order that was not delivered yet: no new order until it comes.
    if (buying && mail_order != 0 && shop_mail_order_pending()) {
      open_refusal(*this, ShopRefusal::kOrderPending);
      sound = 0;
      return;
    }
    // Must be set before the list is created, because the constructor of ShopList reads it to
    // choose between buying and selling.
    list_mode = buying ? 1 : 0;
    auto* list = new ShopList(this);
    wait_for(list, kTagList);
    sound = kSoundConfirm;
    return;
  }
  if (root_cursor != settle_entry) return;
  if (can_settle != 0) {
    // The reason has to be asked for before settling: settle reports any refusal as -1, and a
    // successful mail order would itself change the answer to pending.
    const ShopRefusal why = settle_refusal();
    const int done = settle();
    if (done > 0) {
      close_with(0);
    } else if (done == 0) {
      open_notice(*this, kNoticeNothingChosen, kTagNothing);
    } else {
      open_refusal(*this, why);
    }
    sound = kSoundConfirm;
  } else {
    open_refusal(*this, settle_refusal());
    sound = 0;
  }
}

void Shop::child_closed(int tag, int close_kind, int) {
  if (tag == kTagList) {
    // The list closes this way after its settle dialog was confirmed, so the trade is carried out
    // here and not in the list.
    if (close_kind == kCloseChosen) {
      const ShopRefusal why = settle_refusal();
      const int done = settle();
      if (done > 0) {
        close_with(0);
      } else if (done == 0) {
        open_notice(*this, kNoticeNothingChosen, kTagNothing);
      } else {
        open_refusal(*this, why);
      }
      return;
    }
    // The list was left without settling. Chosen quantities stay in the shop's lists, so they can
    // still be settled from the root menu, and this decides whether that entry is bright.
    can_settle = settle_refusal() == ShopRefusal::kNone ? 1 : 0;
    set_item_viewer_model(*this, 0);
    draw_root_help();
    draw_root_menu();
    // Clears the comparison before the faces are drawn again, so the marks of the last viewed item
    // go away.
    view_item = 0;
    view_slot = -1;
    draw_faces();
    return;
  }
  // After the notice that nothing was chosen, the shop closes as cancelled. The refusal notices
  // use another tag and leave it open.
  if (tag == kTagNothing) close_cancel();
}

// ---- ShopList ----

ShopList::ShopList(Shop* owner_shop) : shop(owner_shop) {
  list_mode = shop->list_mode;
  // This points at the shop's own list and is no copy, so quantities outlive this widget. The shop
  // must not rebuild its lists while the widget is open.
  list = list_mode == 1 ? &shop->buy_list : &shop->sell_list;
  const int n = shop->shop_number;

  if (list_mode == 1) {
    // Asked again each time the buy list opens, since an entry may have become a slot entry or
    // stopped being one.
    for (ShopEntry& e : *list) {
      const bool was_slot = e.slot != 0;
      std::string name;
      std::int32_t price = 0;
      const bool slot = ap::ap_shop_list(n, e.index, e.item, name, price);
      e.slot = slot ? 1 : 0;
      if (slot) {
        e.slot_name = std::move(name);
        e.slot_price = price;
        // What the party owns does not apply to a slot entry, so it must not count towards the
        // stack limit in on_left_right. The real count is fetched again if the entry turns back
        // into a plain item.
        e.owned = 0;
      } else if (was_slot) {
        e.owned = owned_count(e.item);
      }
    }
    for (const ShopEntry& e : *list) {
      // The first matching entry is enough: one icon in video memory serves all rows, so the loop
      // ends after a single allocation. If that fails, icon_rect stays 0 and render_row marks the
      // rows by text colour.
      if (!ap::ap_shop_slot_matches(n, e.index, e.item)) continue;
      icon_rect = CVram::Valloc(kRowIconSize, kRowIconSize);
      if (icon_rect != 0) {
        const std::array<std::uint16_t, 144>& icon = shop_ap_icon();
        vram_upload_queue_copy(
            psyq::VramRect{vram_rect_x(icon_rect), vram_rect_y(icon_rect), kRowIconSize, kRowIconSize},
            std::span<const std::uint16_t>(icon));
      }
      break;
    }
  }

  // Percentages: the discount flags, the best seller among the members and the price shift flags.
  buy_discount = (shop_flag(kShopFlagDiscount25) ? 25 : 0) + (shop_flag(kShopFlagDiscount5) ? 5 : 0);
  const int remembered = field::current_slot();
  int best = 0;
  for (int slot = 0; slot < kFaceSlots; ++slot) {
    if (field::select_member_id(slot) <= 0) continue;
    field::select_member(slot);
    best = std::max(best, field::skill_level(kSellSkill));
  }
  // The best member alone counts, at 3 percent per level: levels 2, 4 and 1 give a bonus of 12.
  sell_bonus = 3 * best;
  price_shift = 0;
  const int shift_level = field::super_specialty_level(kShiftSuperSpecialty);
  if (shop_flag(kShopFlagShiftUp)) price_shift = 3 * shift_level;
  // If both flags are set, this assignment wins and prices go down.
  if (shop_flag(kShopFlagShiftDown)) price_shift = -3 * shift_level;
  field::select_member(remembered);

  heading_box = new TextBox();
  heading_box->place(136, 83, 96, 24, 0);
  heading_box->set_text_attr(kListHeading);
  heading_box->pen_x = 16;
  heading_box->pen_y = 6;
  heading_box->add_string(0);

  list_box = new TextBox();
  list_box->place(0, 106, 232, 94, 0);
  list_box->set_text_source(menu_table2_record(kEntryGlyphs), menu_table2_record(kEntryStrings), kListItemNames);
  // The layout returns the number of rows shown at once, and the cursor needs exactly that number
  // to scroll in step with the box.
  const int rows = list_box->set_list_layout(static_cast<int>(list->size()), 6, 202, 14, 16, 8);
  make_grid_cursor_group(cursor, &cursor_index, kGridScroll, 1, rows, 0, 10, 0, 14, list_box);
  guide_bits = kGuideFourth;
}

ShopList::~ShopList() {
  if (icon_rect != 0) vram_rect_release(icon_rect);
}

// Gathers the percentages found by the constructor and the item's own data for shop_unit_price.
// buy_discount plays a part when buying, sell_bonus when selling, and the shift in both.
std::int64_t ShopList::price(int item) const {
  ShopPricing pricing;
  pricing.buying = list_mode == 1;
  pricing.discount = buy_discount;
  pricing.bonus = sell_bonus;
  pricing.shift = price_shift;
  pricing.addon = shop->price_addon;
  const std::int32_t value = field::ReduceGetItemData(item, field::item::kPrice);
  const auto sell = static_cast<std::uint8_t>(field::ReduceGetItemData(item, field::item::kSell));
  return shop_unit_price(item, value, sell, pricing);
}

// A slot entry has the price that ap_shop_list supplied; discounts and shifts do not touch it.
std::int64_t ShopList::entry_price(const ShopEntry& entry) const {
  return entry.slot != 0 ? std::int64_t{entry.slot_price} : price(entry.item);
}

void ShopList::render_row(TextBox& box, int ring_row, int item) {
  // The row may be asked for a place past the end of a short list; nothing is drawn then.
  if (item < 0 || static_cast<std::size_t>(item) >= list->size()) return;
  TextSpriteItem* row = box.select_ring_row(ring_row);
  if (row == nullptr) return;
  TextSprites& sprites = *box.sprites;
  // Rows are reused while scrolling, so an icon left from the item shown here before has to go
  // first.
  row->graphics.clear();
  sprites.set_pen_x(0);
  const ShopEntry& e = (*list)[static_cast<std::size_t>(item)];

  const bool matches = list_mode == 1 && ap::ap_shop_slot_matches(shop->shop_number, e.index, e.item);
  if (matches && icon_rect == 0) sprites.set_mode(kModeLabel);
  const std::int64_t unit = entry_price(e);
  if (e.slot != 0) {
    std::string_view name = e.slot_name;
    // A price of 1,250 takes four digits of 6 pixels and leaves 153 - 24 = 129 pixels for the
    // name.
    const int room = kRowNameRoom - 6 * digit_count(e.slot_price);
    const std::size_t colon = name.find(": ");
    // The part up to the first colon and space is cut when the price has at least two digits and
    // the full text is too wide: "Name: Thing" is then shown as "Thing".
    if (e.slot_price >= 10 && colon != std::string_view::npos &&
        sprites.measure_hooked_text(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())) > room) {
      name = name.substr(colon + 2);
    }
    sprites.render_hooked_text(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  } else {
    sprites.render_text(row, sprites.string_at(e.item));
  }

  if (matches && icon_rect != 0) {
    const int digits = digit_count(unit) + (unit < 0 ? 1 : 0);
    // The icon follows the name at a gap of 2 pixels but may not run into the price. With 1,250
    // its left edge stays at 131 or less, and over a long name it moves left onto the text.
    const int x = std::min(sprites.pen_x() + 2, kRowIconRoom - 6 * digits);
    const VramTexCoord uv = vram_slot_texture(icon_rect);
    TextSpriteGraphic icon;
    icon.x = static_cast<std::uint16_t>(std::max(x, 0));
    icon.tpage = psyq::tpage_word(2, 0, vram_rect_x(icon_rect), vram_rect_y(icon_rect));
    // A direct-colour texture page starts at a multiple of 64 in video memory, and u counts from
    // there: an icon at x 400 has u 16.
    icon.u = static_cast<std::uint8_t>(vram_rect_x(icon_rect) % 64);
    icon.v = static_cast<std::uint8_t>(uv.v);
    icon.w = kRowIconSize;
    icon.h = kRowIconSize;
    row->graphics.push_back(icon);
  }
  if (matches && icon_rect == 0) sprites.set_mode(kModeNormal);

  sprites.set_pen_x(kRowPricePen);
  sprites.render_digits(static_cast<int>(shop_row_price(unit)), kRowPriceDigits);
  sprites.set_pen_x(kRowTimesPen);
  sprites.render_string(kRowTimesString);
  sprites.set_pen_x(kRowQuantityPen);
  sprites.render_number(e.quantity);
  sprites.finish_item();
}

void ShopList::cursor_moved(int) {
  if (cursor_index < 0 || static_cast<std::size_t>(cursor_index) >= list->size()) return;
  const ShopEntry& e = (*list)[static_cast<std::size_t>(cursor_index)];
  // A slot entry is treated as nothing to view, so no model, marks or owned count appear for it.
  shop->view_item = e.slot != 0 ? 0 : e.item;
  set_item_viewer_model(*shop, shop->view_item);
  // Comes before draw_faces, which puts the viewed item into this equipment slot to compare it.
  shop->view_slot = field::item_weapon_class(shop->item_view, shop->view_item);
  shop->draw_faces();
  heading_box->clear_text();
  heading_box->set_text_attr(kListHeading);
  heading_box->pen_x = 16;
  heading_box->pen_y = 6;
  heading_box->add_string(0);
  if (shop->view_item != 0) {
    TextSprites& sprites = heading_box->text_sprites();
    sprites.next_x = 68;
    sprites.next_y = 6;
    sprites.add_number(field::inventory_count(shop->view_item), 2);
  }
}

void ShopList::on_left_right(int direction) {
  if (cursor_index < 0 || static_cast<std::size_t>(cursor_index) >= list->size()) return;
  ShopEntry& e = (*list)[static_cast<std::size_t>(cursor_index)];
  // Direction 1 lowers the quantity and any other value raises it.
  const int step = direction == 1 ? -1 : 1;
  const int q = e.quantity + step;
  if (list_mode == 1) {
    // A purchase stays between 0 and what still fits beside the owned pieces, and a slot entry can
    // be taken once. With 15 owned, raising the quantity to 5 tests 20 against the limit.
    if (q < 0 || (e.slot != 0 && q > 1) || e.owned + q > kShopSlotMax) return;
  } else {
    // An entry stands for one stack, so no more than that stack held when the list was built can
    // be sold from it.
    if (q < 0 || q > e.owned) return;
  }
  e.quantity = static_cast<std::int16_t>(q);
  // The totals are kept by adding or subtracting one unit price per step, so they stay right as
  // long as that price is the same when a piece is added and when it is taken back.
  const std::int64_t delta = entry_price(e) * step;
  if (list_mode == 1) {
    shop->buy_total += delta;
  } else {
    shop->sell_total += delta;
  }
  // Must follow the change of the totals: it also renews money_after, on which the next refusal
  // check depends.
  shop->draw_money();
  CursorGroup::set_flags(cursor, kCursorRenderAll);
  on_side_input(-1);
}

void ShopList::on_confirm(int) {
  // A refusal is shown before the question is asked, so the settle dialog opens just for a trade
  // that can go through at this moment.
  if (const ShopRefusal why = shop->settle_refusal(); why != ShopRefusal::kNone) {
    shop->open_refusal(*this, why);
    sound = 0;
    return;
  }
  auto* dialog = new SettleDialog();
  wait_for(dialog, kTagSettle);
  sound = kSoundConfirm;
}

void ShopList::child_closed(int tag, int close_kind, int) {
  // Passes the confirmation on: closing the list as chosen makes Shop::child_closed settle. A
  // declined dialog or a closed notice leaves the list open with its quantities.
  if (tag == kTagSettle && close_kind == kCloseChosen) close_with(0);
}

void ShopList::on_fourth_button(int value) {
  // The qualified name calls the Panel version directly, past any override in Shop, so the button
  // also reaches the page beneath the list.
  shop->Panel::on_fourth_button(value);
  Widget::on_fourth_button(value);
}

// ---- SettleDialog ----

SettleDialog::SettleDialog() {
  auto* box = new TitledBox();
  box->centre(208, 64, 1);
  box->set_text_attr(kListSettleTitle);
  box->pen_x = 10;
  box->pen_y = 5;
  box->add_string(0);
  box->set_text_attr(kListSettleQuestion);
  box->pen_x = 16;
  box->pen_y = 28;
  box->line_step = 14;
  box->add_string_value(0, 1);
  box->set_text_attr(kListSettleChoices);
  box->pen_x = 56;
  box->pen_y = 44;
  box->add_string(0);
  box->pen_x = 104;
  box->pen_y = 44;
  box->add_string(1);
  make_grid_cursor_group(cursor, &choice, kGridWrap, 2, 1, 40, 48, 48, 0, box);
}

void SettleDialog::on_confirm(int) {
  // Choice 1 is the right-hand answer and declines; choice 0 closes the dialog as chosen, which
  // starts the settlement through the two child_closed methods.
  if (choice == 1) {
    close_cancel();
  } else {
    close_with(0);
  }
  sound = kSoundConfirm;
}

}  // namespace kv::game::menu
