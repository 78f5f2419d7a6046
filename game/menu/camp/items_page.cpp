// Page 3 of the camp menu: the items page, its member dialogs and its picture box.
#include "game/menu/camp/items_page.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "disc/slz.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/item_commands.h"
#include "game/menu/camp/item_viewer.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_builder.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// Offset-table entries of the page graphics (page texts) past the strings, the glyphs and the order table: the
// cut point and the picture.
constexpr int kEntryCut = 3;
constexpr int kEntryPicture = 4;

// Shared-texts lists: list 0 holds the separators and icons, list 3 the item names.
constexpr int kListCommon = 0;
constexpr int kStringSeparator = 15;
constexpr int kStringIconField = 16;
constexpr int kStringIconPlain = 18;
constexpr int kStringIconEquip = 19;
// Page-texts strings of the info line and the member dialogs' table.
constexpr int kInfoTable = 0;
constexpr int kStringEmptySlot = 12;
constexpr int kStringOf = 14;
constexpr int kDialogTable = 11;

// The list: 7 rows of two cells, 150 apart.
constexpr int kItemRows = 7;
constexpr int kCellWidth = 150;

// The item-use menu file and its texts (console addresses in file 3006).
constexpr std::int32_t kItemUseFile = 3006;
// UseOnMember::refresh joins these texts in the order listed and appends the level number. The
// status list starts with the same address, so both lines open with the same text.
constexpr std::uint32_t kLevelTexts[] = {0x800816F8u, 0x800816FCu, 0x80081704u};
constexpr std::uint32_t kStatusTexts[] = {0x800816F8u, 0x80081708u, 0x80081710u, 0x80081714u, 0x8008171Cu};

// The equip dialog's marks: 24 x 16 cells on texture page 22 with this colour table.
constexpr std::uint16_t kEquipMarkPalette = 30800;
constexpr std::uint16_t kEquipMarkPage = 22;

// The picture box: texture page words and colours.
constexpr std::uint16_t kPicturePage = 22;
constexpr std::uint16_t kLinePage = 54;
constexpr int kPictureClutX = 256;
constexpr int kPictureClutY = 494;
constexpr std::uint32_t kCmdQuadTexturedSemi = 0x2E000000u;
constexpr std::uint32_t kShadowColour = 0x202020u;
constexpr std::uint32_t kLineLight = 0xC0C0C0u;
constexpr std::uint32_t kLineDark = 0x080000u;

// Holds the live page without owning it. The ItemsPage constructor stores itself here, and the
// destructor clears the pointer only while it still names that page.
ItemsPage*& current_page() {
  static ItemsPage* page = nullptr;
  return page;
}

// Builds the texture word of a quad vertex: u in bits 0-7, v in bits 8-15 and the palette or
// texture page word above them. For example, u 0, v 32 and word 0 give 0x2000. Both coordinates
// are masked to eight bits, so 256 wraps to 0.
std::uint32_t pack_uv(int u, int v, std::uint16_t word) {
  return (static_cast<std::uint32_t>(word) << 16) | (static_cast<std::uint32_t>(v & 0xFF) << 8) |
         static_cast<std::uint32_t>(u & 0xFF);
}

std::uint8_t item_byte(int item, int offset) { return static_cast<std::uint8_t>(fld::ReduceGetItemData(item, offset)); }

// Searches the recent-items list one 16-bit entry at a time. render_row uses the answer only to
// choose the text mode of the name, and it has already skipped id 0 by then.
bool registered(fld::BlockView inventory, int item) {
  for (int j = 0; j < fld::kInventoryRecentEntries; ++j) {
    if (inventory.u16(fld::inv::kRecent + 2 * static_cast<std::size_t>(j)) == item) return true;
  }
  return false;
}

// A console text of the item-use file (empty when missing).
std::string use_file_text(std::uint32_t address) {
  const std::span<const std::uint8_t> text = menu_file_span(kItemUseFile, address);
  std::string out;
  for (const std::uint8_t b : text) {
    // The span may run on past the text, so the copy stops at the first zero byte, or at the end
    // of the span if there is none.
    if (b == 0) break;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// Reads whichever member is selected at the moment, so select_member has to come first. A name
// that fills all kNameBytes has no zero after it, hence the bound on the loop.
std::string current_member_name() {
  const fld::MemberStats stats = fld::current_stats();
  std::string out;
  for (std::size_t k = 0; k < fld::member::kNameBytes; ++k) {
    const std::uint8_t b = stats.u8(fld::member::kName + k);
    if (b == 0) break;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// The title line of both member dialogs: string n of table 11 and the item with its count.
void dialog_title(TitledBox& box, int string, int item) {
  // Clearing drops everything in the box, not only the old title. EquipDialog draws its members
  // and marks into the same box, so this has to run before they are added.
  box.clear_text();
  use_page_texts(box, kDialogTable);
  box.pen_x = 10;
  box.pen_y = 5;
  box.add_string(string);
  box.pen_x = 170;
  box.pen_y = 5;
  box.add_item_with_count(item);
}

}  // namespace

// ---- Behaviour ----

bool items_entry_occupied(std::uint16_t entry) { return fld::inventory_entry_count(entry) != 0; }

// Scans downwards from the last entry. The result is 0 both when only slot 0 is occupied and when
// nothing is, so rebuild_list still lays out one row for an empty inventory.
int items_last_occupied(fld::BlockView inventory) {
  for (int slot = fld::kInventoryEntries - 1; slot >= 0; --slot) {
    if (items_entry_occupied(entry_at(inventory, slot))) return slot;
  }
  return 0;
}

// Gives the occupied slots the numbers 1, 2, 3 and so on, skipping gaps, and marks empty slots
// with 0. Stack counts of 3, 0, 1 give the ordinals 1, 0, 2 and a total of 2.
int items_number_slots(fld::BlockView inventory, std::span<std::int16_t> ordinals) {
  int total = 0;
  const int n = std::min<int>(fld::kInventoryEntries, static_cast<int>(ordinals.size()));
  for (int slot = 0; slot < n; ++slot) {
    ordinals[static_cast<std::size_t>(slot)] =
        items_entry_occupied(entry_at(inventory, slot)) ? static_cast<std::int16_t>(++total) : std::int16_t{0};
  }
  return total;
}

// Returns the item id in a slot, or 0 when the slot is out of range or the inventory block is too
// small. This is not a pure read: a wrong check byte is rewritten before the id is taken.
int items_touch_slot(fld::BlockView inventory, int slot) {
  if (slot < 0 || slot >= fld::kInventoryEntries || !inventory.fits(0, fld::inv::kBlockBytes)) return 0;
  if (!fld::inventory_slot_valid(inventory, slot)) {
    // The console game clears such a slot, losing its stack; the stack is kept and its check byte made right,
    // as the inventory's own operations do.
    runtime::warn_once("inventory:check",
                       "inventory: entry " + std::to_string(slot) + " had a wrong check byte; repaired");
    fld::inventory_refresh_check(inventory, slot);
  }
  return fld::inventory_entry_id(entry_at(inventory, slot));
}

bool items_inventory_can_take(fld::BlockView inventory, int item) {
  // Item 0 stands for an equipment slot with nothing worn, so there is nothing to put back.
  if (item == 0) return true;
  if (item < 0 || item >= fld::kItemIdLimit || !inventory.fits(0, fld::inv::kBlockBytes)) return false;
  // The same walk as inventory_add: the first stack of the item takes it (up to 20), else the first free entry.
  bool free_entry = false;
  for (int slot = 0; slot < fld::kInventoryEntries; ++slot) {
    const std::uint16_t entry = entry_at(inventory, slot);
    const int held = fld::inventory_entry_count(entry);
    if (held == 0) {
      free_entry = true;
      continue;
    }
    // The first stack of the item decides alone, even if a free entry was seen earlier. A stack of
    // 19 accepts one more, while a stack of 20 refuses although other entries are free.
    if (fld::inventory_entry_id(entry) == item) return held + 1 <= fld::kInventoryMaxCount;
  }
  return free_entry;
}

// Works on the selected member, so the caller selects one first. Both conditions are tested before
// anything changes, which means a false result leaves inventory and equipment as they were. The
// room check sees the inventory before the new item leaves it, so an entry freed by that removal
// does not count.
bool items_equip_swap(int slot, int item) {
  const fld::BlockView inventory = fld::inventory();
  if (fld::inventory_count(item) <= 0) return false;
  const int worn = fld::equipped_item(slot);
  // The console game adds the worn item without looking at the result, so a full stack or a full inventory
  // loses it; the change is refused instead.
  if (!items_inventory_can_take(inventory, worn)) return false;
  fld::inventory_add_one(worn);
  fld::set_equipped_item(slot, item);
  fld::inventory_remove_one(item);
  return true;
}

// The low half of the word is the width in 4-bit texels, the high half the number of lines. Take
// 0x00180030 (48 x 24) with 200 data words: each line needs 12 words, 200 / 12 gives 16 whole
// lines, and the result is 48 x 16. A zero size means there is nothing to show.
ItemPictureSize items_picture_size(std::uint32_t first_word, std::size_t data_words) {
  ItemPictureSize size;
  const int width = static_cast<int>(first_word & 0xFFFF);
  const int lines = static_cast<int>(first_word >> 16);
  // Only the rectangle (512, 0, 64 x 32) is saved and restored, and the upload reads width / 4 words per line:
  // the picture is cut to that rectangle and to the words the data holds.
  const int words = std::min(width / 4, kItemsPictureWords);
  if (words <= 0 || lines <= 0) return size;
  // The division relies on words being positive, which the check above ensures. The cap of 1024
  // keeps the value small enough for the cast to int.
  const int data_lines = static_cast<int>(std::min<std::size_t>(data_words / static_cast<std::size_t>(words), 1024));
  size.lines = std::min({lines, kItemsPictureLines, data_lines});
  if (size.lines <= 0) return ItemPictureSize{};
  // The width comes back as a multiple of four, because partial words were dropped: 50 texels
  // become 48.
  size.width = words * 4;
  return size;
}

// One member is enough: a valid record, a positive kWord0 and none of the out-of-action bits set.
// UseOnMember asks this after each use and requests the game over when the answer is false.
bool items_party_can_act() {
  for (int slot = 0; slot < kItemsMemberSlots; ++slot) {
    const fld::MemberStatus status = fld::status_record_of(slot);
    if (!status.valid() || status.s16(fld::member::kWord0) <= 0) continue;
    if ((status.u8(fld::member::kConditions) & fld::kOutOfActionMask) == 0) return true;
  }
  return false;
}

// Grades an item for the selected member: 0 cannot equip it, 1 already wears it, 2 no difference,
// 3 better, 4 worse. Slot 0 is judged by total 0, the other slots by total 1, and slot 5 is not
// ranked. In slot 0, a total going from 30 to 35 gives 3.
int equip_comparison(const fld::ItemView& view, int item, int slot, fld::EquipmentTotals& before,
                     fld::EquipmentTotals& after, fld::WornItems& worn_before, fld::WornItems& worn_after) {
  const int worn = fld::equipped_item(slot);
  fld::equipment_stat_bonuses(view, before);
  fld::read_equipment(worn_before);
  // The after values start as copies, so the caller gets filled-in results even when the item
  // cannot be equipped and the function returns early.
  after = before;
  worn_after = worn_before;
  if (fld::item_equippable(view, item) == 0) return 0;
  // The item is put on for real to let the normal stat code measure it. The worn item must go back
  // before any return, or merely opening the dialog would change the member's equipment.
  fld::set_equipped_item(slot, item);
  fld::equipment_stat_bonuses(view, after);
  fld::read_equipment(worn_after);
  fld::set_equipped_item(slot, worn);
  if (worn == item) return 1;
  if (slot == 5) return 2;
  const std::size_t total = slot == 0 ? 0 : 1;
  if (after[total] == before[total]) return 2;
  return after[total] > before[total] ? 3 : 4;
}

// ---- PictureBox ----

void PictureBox::draw_extra() {
  const std::uint32_t shade = colour & 0xFFFFFFu;
  // The low byte of the box colour serves as the brightness for the shadow and both lines, so they
  // dim together with the box.
  const int level = static_cast<int>(shade & 0xFF);
  menu_emit_mode(draw_record, ot_cell, kPicturePage);
  if (viewer_mode == 0 && picture_width > 0 && picture_height > 0) {
    const std::uint16_t clut = psyq::clut_word(kPictureClutX, kPictureClutY);
    // Nine words make one textured quad: command with colour, then a position and a texture word
    // for each of four corners. The GPU takes the palette from the first texture word and the page
    // from the second, so the other two carry 0. A 64 x 32 picture at (12, 8) has its far corner
    // at (76, 40).
    const auto quad = [&](std::uint32_t command, std::uint32_t rgb, int semi_mode, int qx, int qy) {
      const std::uint16_t page = psyq::tpage_word(0, semi_mode, kItemsPictureX, kItemsPictureY);
      const int w = picture_width;
      const int h = picture_height;
      const std::uint32_t words[9] = {command | rgb,       pack_xy(qx, qy),         pack_uv(0, 0, clut),
                                      pack_xy(qx + w, qy), pack_uv(w, 0, page),     pack_xy(qx, qy + h),
                                      pack_uv(0, h, 0),    pack_xy(qx + w, qy + h), pack_uv(w, h, 0)};
      menu_emit(draw_record, ot_cell, words, 9);
    };
    // Blend mode 1 adds the picture to what is behind it.
    quad(kCmdQuadTexturedSemi, shade, 1, x + 12, y + 8);
    // The shadow is the same picture moved two pixels right and down. Blend mode 2 subtracts it,
    // so it darkens the background in the shape of the picture.
    quad(kCmdQuadTexturedSemi, colour_scale(level, kShadowColour), 2, x + 14, y + 10);
  }
  // Both layouts end at the same right edge. In mode 0 the light line runs from x + 12 to x + 299;
  // in the details mode it starts at x + 232, leaving the left part of the box to the text.
  const int b = viewer_mode == 0 ? 0 : 220;
  const int c = viewer_mode == 0 ? 300 : 80;
  const std::uint32_t light[3] = {kCmdLineSemiWord | colour_scale(level, kLineLight), pack_xy(x + b + 12, y + 30),
                                  pack_xy(x + b + c - 1, y + 30)};
  menu_emit(draw_record, ot_cell, light, 3);
  menu_emit_mode(draw_record, ot_cell, kLinePage);
  const std::uint32_t dark[3] = {kCmdLineWord | colour_scale(level, kLineDark), pack_xy(x + b + 13, y + 31),
                                 pack_xy(x + b + c, y + 31)};
  menu_emit(draw_record, ot_cell, dark, 3);
}

// ---- ItemsPage ----

ItemsPage::ItemsPage() {
  MenuContext& ctx = menu_context();
  set_menu_offset_table(ctx.page_graphics);
  set_menu_string_tables(menu_table_record(kEntryGlyphs), menu_table_record(kEntryStrings));

  // The page picture, an SLZ record whose second word is its data size (the record spans that + 16 bytes).
  const std::span<const std::uint8_t> record = menu_table_record(kEntryPicture);
  if (const auto size = runtime::load_u32le(record, 4)) {
    const std::size_t span = std::min<std::size_t>(record.size(), std::size_t{*size} + 16);
    auto picture = disc::slz_load_entry(record.first(span), 0, 0);
    // Both uploads read fixed amounts, 64 x 64 and 16 x 16 words of 16 bits, from fixed offsets.
    // The whole size is therefore checked before either is queued.
    if (picture && picture->size() >= kPictureBytes) {
      vram_upload_queue(psyq::VramRect{320, 0, 64, 64}, picture->data() + kPicturePixels);
      vram_upload_queue(psyq::VramRect{304, 480, 16, 16}, picture->data() + kPicturePalettes);
      // The two rectangles queued above point into this buffer, so it is handed to the queue
      // instead of ending with the local variable. It has to come after them, since they take
      // their addresses from it.
      vram_upload_queue_move(std::move(*picture));
    } else if (picture && picture->size() >= kPicturePixels) {
      // Only a picture that holds the pixels but not the full palettes is reported. One that is
      // missing or shorter still is skipped without a message.
      runtime::warn_once("items_picture", "menu: the items page picture is shorter than its upload; skipped");
    }
  }
  // The page graphics are cut before the picture record; the tables before the cut stay installed.
  const std::uint32_t cut = menu_offset_value(kEntryCut);
  // A cut of 0, or one at or past the end, leaves the graphics at full length.
  if (cut != 0 && cut < ctx.page_graphics.size()) {
    ctx.page_graphics.resize(cut);
    // The tables are installed a second time so that they describe the shortened buffer rather
    // than the old length.
    set_menu_offset_table(ctx.page_graphics);
    set_menu_string_tables(menu_table_record(kEntryGlyphs), menu_table_record(kEntryStrings));
  }
  if (MenuSession* s = session()) s->release_extra_file();

  make_header_box(*this);
  info_box = new TextBox();
  info_box->place(240, 17, 8, 8, 0);
  info_box->set_flags(kBoxTitled);
  picture_box = new PictureBox();
  picture_box->place(0, 0, 312, 88, 0);
  // One box serves both modes. show_item clears it and fills it with either the caption or the
  // item details.
  details_box = picture_box;
  make_item_viewer(*this, 270, 62, 18);
  list_box = new TextBox();
  list_box->place(0, 88, 312, 112, 0);

  // Item names: consecutive zero-terminated texts of the shared texts' name list.
  const std::span<const std::uint8_t> strings = menu_table2_record(0);
  if (const auto offset = runtime::load_u32le(strings, 4 * kListItemNames); offset && *offset < strings.size()) {
    std::span<const std::uint8_t> rest = strings.subspan(*offset);
    // The position in the list is the item id, so an empty text still uses up an index: "A", "",
    // "B" become names 0, 1 and 2. Once the bytes run out, or a text has no closing zero, the loop
    // ends and the remaining names stay unset.
    for (auto& name : item_names) {
      const auto* zero = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
      if (zero == nullptr) break;
      const auto length = static_cast<std::size_t>(zero - rest.data());
      name = rest.first(length);
      rest = rest.subspan(length + 1);
    }
  }

  const psyq::GpuRect rect{kItemsPictureX, kItemsPictureY, kItemsPictureWords, kItemsPictureLines};
  saved_vram.assign(static_cast<std::size_t>(kItemsPictureWords) * kItemsPictureLines, 0);
  // The old contents must be read back before the fill clears them. show_item later puts item
  // pictures in this rectangle, and the destructor writes the saved words back.
  psyq::download_vram_rect(&rect, saved_vram.data());
  psyq::fill_vram_rect(&rect, 0, 0, 0);
  saved_vram_valid_ = true;

  current_page() = this;
  rebuild_list();
  renumber();
  // rebuild_list has already written the info line through cursor_moved, but before the slots were
  // numbered. It is written again now that the ordinals and the total are known.
  write_info();
  guide_bits = kGuideThird | kGuideFourth;
  if (MenuSession* s = session()) s->inventory_mark = 1;
}

ItemsPage::~ItemsPage() {
  // Another page may have registered itself since, and its pointer must survive this one's end.
  if (current_page() == this) current_page() = nullptr;
  // Queued item pictures go to the same rectangle. Flushing first keeps a late upload from
  // overwriting the pixels restored below.
  vram_upload_flush();
  if (saved_vram_valid_) {
    const psyq::GpuRect rect{kItemsPictureX, kItemsPictureY, kItemsPictureWords, kItemsPictureLines};
    psyq::upload_vram_rect(&rect, saved_vram.data());
  }
  // Waits for the GPU before the members, saved_vram among them, are destroyed.
  psyq::gpu_sync(0);
}

void ItemsPage::rebuild_list() {
  if (list_box == nullptr) return;
  list_box->clear_text();
  list_box->set_text_source(menu_table2_record(1), menu_table2_record(0), kListItemNames);
  // Widget::cursor is the cursor object, while the page's own cursor member is the selected slot
  // index and hides it. The old group members go first, because a new group is made below.
  if (this->Widget::cursor != nullptr) CursorGroup::clear_members(this->Widget::cursor);
  cursor = 0;
  const int last = items_last_occupied(fld::inventory());
  // Two slots share a row, so a last occupied slot of 13 gives 7 rows, which just fit, and 14
  // gives 8, which scroll.
  const int rows = list_box->set_list_layout(last / 2 + 1, kItemRows, 284, kRowStep, 16, 8);
  if (this->Widget::cursor != nullptr) {
    make_grid_cursor_group(this->Widget::cursor, &cursor, kGridScroll, 2, std::min(rows, kItemRows), 0, 12, kCellWidth,
                           kRowStep, list_box);
  }
  // Must follow the reset of cursor to 0, since cursor_moved ignores its argument and reads the
  // member.
  cursor_moved(0);
}

void ItemsPage::renumber() { item_total = items_number_slots(fld::inventory(), ordinals); }

// For changes in stack counts: the rows are drawn again, but their number and the cursor position
// stay as they are. Numbering comes first because cursor_moved writes the info line from the
// ordinals.
void ItemsPage::renumber_and_redraw() {
  renumber();
  if (this->Widget::cursor != nullptr) CursorGroup::set_flags(this->Widget::cursor, kCursorRenderAll);
  cursor_moved(0);
}

// Here item is the row in the list, not an item id. Row 3 shows slots 6 and 7, and a slot past the
// end of the inventory or without an item leaves its cell blank.
void ItemsPage::render_row(TextBox& box, int ring_row, int item) {
  TextSpriteItem* sprite = box.select_ring_row(ring_row);
  if (sprite == nullptr) return;
  TextSprites& s = *box.sprites;
  const fld::BlockView inventory = fld::inventory();
  const MenuStringTable table = s.string_table();
  for (int cell = 0; cell < 2; ++cell) {
    const int slot = 2 * item + cell;
    if (slot < 0 || slot >= fld::kInventoryEntries) continue;
    const std::uint16_t entry = entry_at(inventory, slot);
    const int id = fld::inventory_entry_id(entry);
    if (id == 0) continue;
    const int x = cell * kCellWidth;
    const std::uint8_t usage = item_byte(id, kItemUsageBits);
    const std::uint8_t kind = item_byte(id, kItemEquipKind);
    // Use on the field wins over equipment, so an item that is both gets the field icon.
    // on_confirm tests in the same order.
    const int icon = (usage & kUsableOnField) != 0 ? kStringIconField : kind != 0 ? kStringIconEquip : kStringIconPlain;
    s.set_pen_x(x);
    s.set_mode(icon == kStringIconPlain ? 2 : 3);
    s.render_text(sprite, menu_string(table, kListCommon, icon));
    s.set_pen_x(x + 12);
    s.set_mode(registered(inventory, id) ? 3 : 1);
    s.render_text(sprite, item_names[static_cast<std::size_t>(id)]);
    s.set_mode(1);
    s.set_pen_x(x + 118);
    s.render_text(sprite, menu_string(table, kListCommon, kStringSeparator));
    s.set_pen_x(x + 122);
    s.render_number(fld::inventory_entry_count(entry));
  }
  s.finish_item();
}

void ItemsPage::write_info() {
  if (info_box == nullptr) return;
  info_box->clear_text();
  use_page_texts(*info_box, kInfoTable);
  TextSprites& s = info_box->text_sprites();
  // A cursor outside the inventory counts as ordinal 0, which shows the empty-slot text instead of
  // a number. With ordinals 1, 0, 2 and the cursor on slot 2, the line reads 2 and a total of 2.
  const int ordinal = cursor >= 0 && cursor < fld::kInventoryEntries ? ordinals[static_cast<std::size_t>(cursor)] : 0;
  s.next_x = 0;
  s.next_y = 0;
  if (ordinal != 0) {
    s.add_number(ordinal, 4);
  } else {
    s.add_string_item(kStringEmptySlot);
  }
  s.next_x = 26;
  s.next_y = 0;
  s.add_string_item(kStringOf);
  s.next_x = 35;
  s.next_y = 0;
  s.add_number(item_total, 4);
}

// Asks the viewer for the model of the slot under the cursor. The picture and caption are filled
// in later by show_item, which does nothing until the model is ready.
void ItemsPage::cursor_moved(int) {
  if (picture_box != nullptr) {
    // A zero size makes draw_extra skip the picture, so the previous item's picture is not shown
    // beside the new one.
    picture_box->picture_width = 0;
    picture_box->picture_height = 0;
  }
  const int item = items_touch_slot(fld::inventory(), cursor);
  set_item_viewer_model(*this, item);
  write_info();
}

void ItemsPage::show_item() {
  const std::uint8_t* a = nullptr;
  const std::uint8_t* b = nullptr;
  const std::uint8_t* c = nullptr;
  // model_ready hands back pointers to sub-blocks of the viewer's details. The first two are
  // checked against the bounds of that block before they are read.
  if (item_viewer == nullptr || !item_viewer->model_ready(&a, &b, &c) || picture_box == nullptr) return;
  picture_box->viewer_mode = details_mode;
  picture_box->clear_text();
  picture_box->pen_x = 20;
  picture_box->pen_y = 36;
  picture_box->line_step = 12;
  const std::vector<std::uint8_t>& block = item_viewer->details;
  if (details_mode != 0) {
    picture_box->pen_x = 20;
    picture_box->pen_y = 8;
    picture_box->line_step = 14;
    show_item_details(viewed_item);
  } else if (a >= block.data() && a < block.data() + block.size()) {
    // The caption: a string table of one list (its first offset 4) in the first sub-block.
    const std::span<const std::uint8_t> caption(a, static_cast<std::size_t>(block.data() + block.size() - a));
    if (runtime::load_u32le(caption, 0).value_or(0) == 4) {
      picture_box->text_sprites().set_tables(MenuGlyphTable{}, caption);
      picture_box->set_text_attr(0);
      picture_box->add_string_value(0, 1);
    }
  }

  // The picture: the first word of the second sub-block is its size, the words after it its pixels.
  if (b < block.data() || b >= block.data() + block.size()) return;
  const std::size_t at = static_cast<std::size_t>(b - block.data());
  const auto first = runtime::load_u32le(block, at);
  if (!first) return;
  // The size word was read successfully, so at least four bytes follow at and the subtraction
  // cannot wrap. A block of 1000 bytes with the picture at 100 leaves 448 words.
  const std::size_t data_words = (block.size() - at - 4) / 2;
  const ItemPictureSize size = items_picture_size(*first, data_words);
  if (size.width == 0) {
    // A size word of 0 simply means no picture. The warning is for one that names a width or a
    // height but yields nothing to show.
    if ((*first & 0xFFFF) != 0 || (*first >> 16) != 0) {
      runtime::warn_once("items_picture_size", "menu: an item picture without data was not shown");
    }
    return;
  }
  if (size.width != static_cast<int>(*first & 0xFFFF) || size.lines != static_cast<int>(*first >> 16)) {
    runtime::warn_once("items_picture_size", "menu: an item picture larger than its area or data was cut");
  }
  // One 16-bit video memory word holds four texels, so the rectangle is a quarter of the picture's
  // width.
  const psyq::VramRect rect{kItemsPictureX, kItemsPictureY, static_cast<std::int16_t>(size.width / 4),
                            static_cast<std::int16_t>(size.lines)};
  vram_upload_queue_copy(rect, std::span<const std::uint8_t>(block).subspan(at + 4));
  // Non-zero sizes switch the picture on in draw_extra. They are set in the details mode too,
  // where viewer_mode keeps it from being drawn.
  picture_box->picture_width = static_cast<std::int16_t>(size.width);
  picture_box->picture_height = static_cast<std::int16_t>(size.lines);
}

// Use comes before equipment: an item that is both usable and equippable takes the first path.
// kItemsAlwaysUsable gets there even without the field bit. What remains is either equipped or
// ignored.
void ItemsPage::on_confirm(int value) {
  const int item = items_touch_slot(fld::inventory(), cursor);
  if (item == 0) {
    // An empty slot only acknowledges the press.
    Widget::on_confirm(value);
    return;
  }
  if ((item_byte(item, kItemUsageBits) & kUsableOnField) != 0 || item == kItemsAlwaysUsable) {
    ItemEffect effect{};
    const int grade = preview_item_effect(effect, item);
    switch (grade) {
      case kGradePartyWide: {
        if (preview_item_effect_on(effect, item, 0) == 0) {
          // Nothing would change: the item is kept, and no sound.
          sound = 0;
          return;
        }
        const int sound_code = apply_item_effect(effect, item, 0);
        if (effect.refused != 0) {
          // The prize would not fit: the item is kept and the notice says why.
          open_plain_notice(*this, kNoticeInventoryFull, kItemsTagInventoryFull);
          sound = 0;
          return;
        }
        // The item is taken only after the effect went through, so neither a use without effect
        // nor a refused prize costs one.
        fld::inventory_remove_one(item);
        if (sound_code != 0) sound = static_cast<std::int16_t>(sound_code);
        renumber_and_redraw();
        return;
      }
      case kGradeOneMember:
      case kGradeAllMembers:
        // Nothing is consumed here. The dialog applies the item and removes one for each use, and
        // it can stay open for several.
        wait_for(new UseOnMember(item), kItemsTagUseOnMember);
        Widget::on_confirm(value);
        return;
      case kGradeEvent:
        if (preview_item_effect_on(effect, item, 0) != 0) {
          apply_item_effect(effect, item, 0);
          if (effect.refused != 0) {
            open_plain_notice(*this, kNoticeInventoryFull, kItemsTagInventoryFull);
            sound = 0;
            return;
          }
          fld::inventory_remove_one(item);
          // The picture event passes its value on through the session's argument before the page
          // closes, and the handler then goes to page 19. Other events leave through the quit
          // page.
          if (effect.event_kind == kEventPicture) {
            if (MenuSession* s = session()) s->argument = static_cast<std::int16_t>(effect.event_value);
            close_with(kItemsClosePicture);
          } else {
            close_with(kItemsCloseQuit);
          }
          renumber_and_redraw();
        }
        Widget::on_confirm(value);
        return;
      case kGradeNone:
        Widget::on_confirm(value);
        return;
      default:
        return;
    }
  }
  if (item_byte(item, kItemEquipKind) != 0) {
    wait_for(new EquipDialog(item), kItemsTagEquip);
    Widget::on_confirm(value);
    return;
  }
  // An item that can be neither used nor equipped: nothing, and no sound.
  sound = 0;
}

void ItemsPage::on_third_button(int value) {
  wait_for(new Commands(this), kItemsTagCommands);
  // A negative value asks the default for the confirm sound.
  Widget::on_third_button(value > 0 ? -value : -1);
}

// The tag is the one given when the child was opened and tells which dialog has ended. Using or
// equipping an item changes stack counts, so those two redraw the rows. The default, which also
// receives the inventory-full notice, only counts the slots again.
void ItemsPage::child_closed(int tag, int close_kind, int result) {
  switch (tag) {
    case kItemsTagCommands:
      if (close_kind == kCloseChosen && result == 0) {
        close_with(kItemsCloseCreation);
      } else if (close_kind == kCloseChosen && result == 1) {
        close_with(kItemsCloseSuper);
      } else {
        // Back from the commands: a sort there moved the stacks, so the slots are counted again.
        renumber();
      }
      return;
    case kItemsTagUseOnMember:
      // UseOnMember sets this request when no member can act any more. The page must then close
      // too instead of returning to the list.
      if (MenuSession* s = session(); s != nullptr && s->game_over_request != 0) close_with(kItemsCloseQuit);
      renumber_and_redraw();
      return;
    case kItemsTagEquip:
      renumber_and_redraw();
      return;
    default:
      renumber();
      return;
  }
}

// ---- UseOnMember ----

UseOnMember::UseOnMember(int used) : item(used) {
  title = new TitledBox();
  title->place(0, 82, 312, 118, 0);
  title->ot_cell = static_cast<std::uint16_t>(title->ot_cell - 2);
  for (int i = 0; i < kItemsMemberSlots; ++i) {
    auto* box = new TextBox();
    // Two boxes per row, 50 lines apart: box 3 sits at (156, 150) and box 5 at (156, 200). Rows
    // from y 200 on lie below the dialog and come into view by scrolling.
    box->place((i & 1) != 0 ? 156 : 0, 100 + 50 * (i / 2), 156, 50, 0);
    member_boxes[static_cast<std::size_t>(i)] = box;
  }
  cursor_box = new TextBox();
  cursor_box->place(0, 82, 16, 16, 0);
  cursor_box->ot_cell = static_cast<std::uint16_t>(cursor_box->ot_cell - 2);
  cursor_box->set_flags(kBoxTitled);
  // This small box holds no member text. It carries the scroll position for four rows of which two
  // are visible, and tick passes that on to the member boxes.
  cursor_box->set_list_layout(4, 2, 16, 50, -1, 8);
  if (Widget::cursor != nullptr) {
    make_grid_cursor_group(Widget::cursor, &cursor, kGridScroll, 2, 2, 0, 50, 156, 50, cursor_box);
  }
  refresh();
}

UseOnMember::~UseOnMember() = default;

void UseOnMember::refresh() {
  if (title != nullptr) dialog_title(*title, 0, item);
  // The loop selects each member in turn, because the name and status helpers read the selected
  // one. The earlier selection is put back at the end, so drawing the dialog does not change it.
  const int remembered = fld::current_slot();
  for (int i = 0; i < kItemsMemberSlots; ++i) {
    TextBox* box = member_boxes[static_cast<std::size_t>(i)];
    if (box == nullptr) continue;
    box->clear_text();
    const int id = fld::select_member_id(i);
    if (id == 0) continue;
    fld::select_member(i);
    box->pen_x = 8;
    box->pen_y = 0;
    add_member_graphic(*box, id, 6, 0);
    box->pen_x = 40;
    box->pen_y = 10;
    box->ensure_text_sprites(current_member_name());
    std::string level;
    for (const std::uint32_t address : kLevelTexts) level += use_file_text(address);
    level += std::to_string(fld::current_status().s16(fld::member::kLevel));
    box->pen_x = 104;
    box->pen_y = 10;
    box->ensure_text_sprites(level);
    std::string labels;
    for (const std::uint32_t address : kStatusTexts) labels += use_file_text(address);
    box->pen_x = 40;
    box->pen_y = 24;
    box->ensure_text_sprites(labels);
    box->pen_x = 72;
    box->pen_y = 24;
    box->add_hp_mp_entry(i);
  }
  fld::select_member(remembered);
}

void UseOnMember::tick() {
  Dialog::tick();
  const int scroll = cursor_box != nullptr && cursor_box->list != nullptr ? cursor_box->list->scroll : 0;
  for (TextBox* box : member_boxes) {
    // Moves the boxes up by the scroll distance: with a scroll of 50, a box placed at y 200
    // appears at 150.
    if (box != nullptr) box->offset[1] = static_cast<std::int16_t>(-scroll);
  }
  // Limits drawing to the 100 lines from y 100, so a box that is scrolled partly out of the two
  // visible rows is cut there. The display offset selects the right frame buffer.
  menu_emit_area(draw.get(), kWidgetOtCells - 1, 0, psyq::frame_display_y() + 100, 320, 100);
}

void UseOnMember::on_confirm(int value) {
  // The dialog stays open after a use, so the last item may already be gone.
  if (fld::inventory_count(item) <= 0) return;
  if (cursor < 0 || cursor >= kItemsMemberSlots || fld::select_member_id(cursor) == 0) return;
  effect = ItemEffect{};
  // Both previews run before anything is applied: an item that would do nothing for this member is
  // neither used nor removed.
  if (preview_item_effect(effect, item) == 0 || preview_item_effect_on(effect, item, cursor) == 0) return;
  const int sound_code = apply_item_effect(effect, item, cursor);
  if (effect.refused != 0) {
    // The prize would not fit: the item is kept and the notice says why.
    open_plain_notice(*this, kNoticeInventoryFull, kItemsTagInventoryFull);
    sound = 0;
    return;
  }
  fld::inventory_remove_one(item);
  refresh();
  if (sound_code != 0) sound = static_cast<std::int16_t>(sound_code);
  MenuSession* s = session();
  if (!items_party_can_act()) {
    // The request has to be set before the dialog closes, because ItemsPage::child_closed reads it
    // to decide whether the page closes as well.
    if (s != nullptr) s->game_over_request = 1;
    close_cancel();
  }
  (void)value;
}

// ---- EquipDialog ----

EquipDialog::EquipDialog(int equipped) : item(equipped), title_item(equipped) {
  fld::party_refresh_counters(item_view, true);
  title = new TitledBox();
  title->place(0, 82, 312, 118, 0);
  if (Widget::cursor != nullptr) {
    make_grid_cursor_group(Widget::cursor, &cursor, 0, 4, 2, 0, 132, 78, 50, nullptr);
  }
  // Kept for the destructor. on_confirm leaves the chosen member selected, so the selection from
  // before the dialog would otherwise be lost.
  remembered_slot = static_cast<std::int16_t>(fld::current_slot());
  equip_slot = fld::item_weapon_class(item_view, item);
  refresh();
}

EquipDialog::~EquipDialog() {
  // Restores the earlier selection first, then recomputes the party's stats with the equipment as
  // the dialog left it.
  fld::select_member(remembered_slot);
  fld::party_recompute_stats(item_view);
}

void EquipDialog::refresh() {
  if (title == nullptr) return;
  dialog_title(*title, 1, title_item);
  const int remembered = fld::current_slot();
  for (int i = 0; i < kItemsMemberSlots; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // An empty party slot keeps code 0, and on_confirm refuses it just like a member who cannot
    // equip the item.
    codes[at] = 0;
    const int id = fld::select_member_id(i);
    if (id == 0) continue;
    fld::select_member(i);
    codes[at] = static_cast<std::int16_t>(equip_comparison(item_view, item, equip_slot, totals_before[at],
                                                           totals_after[at], worn_before[at], worn_after[at]));
    // Four members per row, 78 apart, and two rows 50 apart. Member 5 lands at mx 94, my 68.
    const int mx = 16 + 78 * (i & 3);
    const int my = 18 + 50 * (i >> 2);
    title->pen_x = static_cast<std::int16_t>(mx);
    title->pen_y = static_cast<std::int16_t>(my);
    // A member who cannot equip the item is drawn with 18 instead of 6 and gets no mark.
    add_member_graphic(*title, id, codes[at] == 0 ? 18 : 6, 0);
    if (codes[at] == 0) continue;
    QuadTemplate mark;
    mark.colour = kCmdTexturedQuadWord | 0x808080u;
    const int code = codes[at];
    const int corner[4][2] = {{0, 0}, {24, 0}, {0, 16}, {24, 16}};
    for (int k = 0; k < 4; ++k) {
      MenuQuadVertex& v = mark.v[static_cast<std::size_t>(k)];
      v.x = static_cast<std::int16_t>(corner[k][0]);
      v.y = static_cast<std::int16_t>(corner[k][1]);
      // The marks for codes 1 to 4 lie side by side, 24 texels apart. Code 3 covers u 48 to 72 and
      // v 32 to 48.
      v.u = static_cast<std::uint8_t>(24 * (code - 1) + corner[k][0]);
      v.v = static_cast<std::uint8_t>(32 + corner[k][1]);
    }
    // As in the GPU's quad packet, the first vertex carries the palette and the second the texture
    // page.
    mark.v[0].word = kEquipMarkPalette;
    mark.v[1].word = kEquipMarkPage;
    title->pen_x = static_cast<std::int16_t>(mx + 4);
    title->pen_y = static_cast<std::int16_t>(my + 24);
    title->add_entry_at_pen(mark);
  }
  fld::select_member(remembered);
}

void EquipDialog::on_confirm(int value) {
  if (cursor < 0 || cursor >= kItemsMemberSlots) return;
  // items_equip_swap changes the selected member, so the one under the cursor is selected here and
  // stays so until the dialog ends.
  fld::select_member(cursor);
  if (fld::current_active_character() == 0 || codes[static_cast<std::size_t>(cursor)] == 0) return;
  // After an equip the dialog stays open, and the swap may have taken the last copy out of the
  // inventory.
  if (fld::inventory_count(item) <= 0) return;
  if (!items_equip_swap(equip_slot, item)) {
    // The worn item would not fit in the inventory: nothing changes and the notice says why.
    open_plain_notice(*this, kNoticeInventoryFull, kItemsTagInventoryFull);
    sound = 0;
    return;
  }
  // The swap changed both the item count in the title and this member's comparison, so everything
  // is worked out again.
  refresh();
  Widget::on_confirm(value);
}

// ---- Page handler ----

void items_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter:
      pages.note_page();
      pages.push(new ItemsPage());
      return;
    case kPagePhaseLeave:
      pages.back();
      return;
    case kPagePhaseNext:
      // The argument is the code the page closed with, and it picks the next page. An unknown code
      // leaves the page as it is.
      switch (pages.argument) {
        case kItemsCloseCreation:
          pages.go_to(15);
          return;
        case kItemsCloseSuper:
          pages.go_to(16);
          return;
        case kItemsCloseQuit:
          pages.go_to(kMenuPageQuit);
          return;
        case kItemsClosePicture:
          pages.go_to(19);
          return;
        default:
          return;
      }
    default:
      return;
  }
}

ItemsPage* items_page_current() { return current_page(); }

// Only forgets the pointer; the page itself is not deleted.
void items_page_reset_for_tests() { current_page() = nullptr; }

}  // namespace kv::game::menu
