// The battle list menus: spells, items and tactics, with the description box.
#include "game/battle/commands/list_menus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <typeinfo>
#include <utility>

#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/item_use.h"
#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/task_table.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_base.h"
#include "game/field/party/inventory.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::battle {

namespace {

constexpr std::int32_t kMenuPointerKind = 31;
// Height of one list row. Cell positions, the scroll animation and the scroll bar all use it, so
// pointer and text stay aligned only while they share this value.
constexpr std::int32_t kRowPixels = 14;
// Full strip height. The entry loops run while the text y is below height - 17, so at 40 the
// resting list draws rows at y -1 and 13, which makes two visible rows.
constexpr std::int32_t kStripOpen = 40;
constexpr std::int32_t kStripMin = 16;
constexpr std::uint32_t kUseKindTable = 0x8006B377u;
constexpr std::uint32_t kTacticsTable = 0x8006B047u;
constexpr std::uint32_t kNoSpellCostText = 0x80080E94u;
constexpr std::uint32_t kMpLabelText = 0x80080E98u;
constexpr std::size_t kRecordTactics = 56;
constexpr std::size_t kRecordLastTactics = 57;
constexpr std::size_t kRecordLearned = 60;
// The cursor style is a separate bit that is OR-ed onto the grey or highlight value, so one entry
// can carry both.
constexpr std::int32_t kStyleCursor = 0x8000;
constexpr std::int32_t kStyleGrey = 1;
constexpr std::int32_t kStyleHighlight = 3;

// The menu now on screen, or null. The ListMenu constructor sets it; the destructor,
// park_list_menu() and delete_list_menus() clear it.
ListMenu*& open_menu() {
  static ListMenu* menu = nullptr;
  return menu;
}

PlayerControl* control() { return player_control_state(); }

bool pressed_word(int word) { return (control()->pressed & battle_button(word)) != 0; }
bool repeat_word(int word) { return (control()->repeat & battle_button(word)) != 0; }

// Null when the controlled slot is above 3 or when the slot does not hold a PartyUnit. The menus
// call this anew in each method and must handle null.
PartyUnit* member() {
  const std::uint8_t slot = battle_globals().controlled_slot;
  if (slot > 3) return nullptr;
  return dynamic_cast<PartyUnit*>(battle_globals().party_units[slot]);
}

// Index into the per-member cursor memory. A slot above 3 is taken to 3, so the index stays in
// range even where member() gives null.
std::size_t member_slot() { return std::min<std::size_t>(battle_globals().controlled_slot, 3); }

std::int32_t member_mp(const PartyUnit* m) {
  return (m != nullptr && m->stats != nullptr) ? m->stats->s16(kStatsMp) : 0;
}

// Reads as 0 without a member record or past its end, so callers need no check of their own.
std::uint8_t record_byte(const PartyUnit* m, std::size_t off) {
  return (m != nullptr && m->member != nullptr && off < m->member->bytes.size()) ? m->member->bytes[off] : 0;
}

// Control back to free control: state 0, command flag cleared, camera mode 2 ended.
void free_menu_control() {
  BattleGlobals& g = battle_globals();
  control()->mode = kControlFree;
  g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagMenu);
  camera_end_2();
}

// A member selection for an ally target, as member_selection_begin.
void begin_ally_selection(std::uint8_t purpose) {
  control()->ring_kind = purpose;
  member_selection_begin(control());
}

// A view onto the live inventory bytes without a copy: writes through it change the inventory
// itself. It is empty when there is no inventory, so valid() must be tested before access.
field::BlockView inventory() {
  std::uint8_t* p = battle_globals().inventory;
  if (p == nullptr) return {};
  return field::BlockView{std::span<std::uint8_t>(p, field::inv::kBlockBytes)};
}

// Inventory entry n (0 without an inventory).
std::uint16_t inventory_entry(int n) {
  const field::BlockView inv = inventory();
  if (!inv.valid() || n < 0 || n >= field::kInventoryEntries) return 0;
  return inv.u16(2 * static_cast<std::size_t>(n));
}

void clear_inventory_entry(int n) {
  const field::BlockView inv = inventory();
  if (!inv.valid() || n < 0 || n >= field::kInventoryEntries) return;
  inv.bytes[2 * static_cast<std::size_t>(n)] = 0;
  inv.bytes[2 * static_cast<std::size_t>(n) + 1] = 0;
}

// The slot's entry after the check-byte test: a slot whose check byte fails is cleared to 0.
std::uint16_t checked_entry(int n) {
  // An empty slot returns before the check-byte test. A failing slot is cleared in the inventory
  // itself, so even drawing the list can change it.
  const std::uint16_t entry = inventory_entry(n);
  if (entry == 0) return 0;
  if (!field::inventory_slot_valid(inventory(), n)) {
    clear_inventory_entry(n);
    return 0;
  }
  return entry;
}

// An entry packs the id into bits 0-9 and the count into bits 10-14: 0x0C05 is id 5 with count 3.
// The top bit is ignored here.
int entry_id(std::uint16_t entry) { return entry & 0x3FF; }
int entry_count(std::uint16_t entry) { return (entry >> 10) & 0x1F; }

// One bit per item id, eight to a byte: id 10 is bit 2 of byte 1. Ids outside 0..1023 count as
// unusable, which also bounds the table lookup in ItemMenu::confirm_entry().
bool item_usable(int id) {
  const auto& bits = battle_globals().item_flag_bits;
  return id >= 0 && id < 1024 && (bits[static_cast<std::size_t>(id / 8)] & (1u << (id % 8))) != 0;
}

// The variable is looked up once and the answer kept, so setting it later in the run has no
// effect. Only its presence counts, whatever its value.
bool original_self_target() {
  static const bool set = runtime::getenv_utf8("KV_ORIGINAL_S20").has_value();
  return set;
}

// A number right-aligned in `digits` places, padded with spaces.
void draw_number(BWindow& w, std::int32_t x, std::int32_t y, std::int32_t value, int digits, std::int32_t clut) {
  char text[16];
  std::snprintf(text, sizeof text, "%*d", digits, static_cast<int>(value));
  w.draw_ascii(x, y, text, clut);
}

}  // namespace

ScrollThumb list_scroll_thumb(std::int32_t first_row, std::int32_t scroll_offset, std::int32_t rows,
                              std::int32_t height) {
  // Pixel position of the list's top edge. A positive scroll offset means the rows have been
  // pushed down, so the view lies that much higher in the list.
  const std::int32_t s = first_row * kRowPixels - scroll_offset;
  // Kept at 1 or more because it is the divisor below.
  const std::int32_t l = std::max(rows * kRowPixels, 1);
  const std::int32_t h = height - 9;
  ScrollThumb t;
  // With 3 rows and height 40, h is 31 and l is 42. At first_row 0 the thumb is 4, 14, 24; at
  // first_row 1 it is 14, 24, 35, which ends level with the bar's lower edge at height - 5.
  t.top = s * h / l + 4;
  const std::int32_t next = (s + 14) * h / l;
  // In a long list a row can shrink to less than a pixel. With 50 rows at height 40, top is 4 and
  // both other points would fall on 4 and 5, so middle is moved to 5 and bottom to 6 to keep the
  // three apart.
  t.middle = next == s * h / l ? t.top + 1 : next + 4;
  t.bottom = (s + 28) * h / l + 4;
  if (t.bottom <= t.middle) t.bottom = t.middle + 1;
  return t;
}

// ---- DescPopup ----

DescPopup::DescPopup(std::int32_t entry) : BWindow(8), entry_id(entry) {}

// Called every frame while the pointer rests. A repeat of the index in progress is ignored, so the
// timer keeps running; another index starts the whole sequence again. loaded_index is left alone,
// so a block already in memory is not read twice.
void DescPopup::request(std::int32_t index, std::int32_t ax, std::int32_t ay) {
  const bool idle = shown == 0 && load_phase == 0 && laid_out == 0 && timer == 0;
  if (!idle && wanted_index == index) return;
  wanted_index = index;
  timer = 0;
  shown = 1;
  load_phase = 0;
  laid_out = 0;
  skip_frame = 0;
  anchor_x = ax;
  anchor_y = ay;
}

// Clears the progress fields but keeps block and loaded_index, so asking for the same description
// again needs no disc read. With all four tested fields at 0, request() accepts even an unchanged
// index.
void DescPopup::hide() {
  shown = 0;
  load_phase = 0;
  laid_out = 0;
  skip_frame = 0;
  timer = 0;
}

// The block is zeroed first, so with no loader, an index past the end or a failed read it stays
// all zero. The phases advance either way, and the popup never waits on a failed read.
void DescPopup::load() {
  block.assign(kDescBlockBytes, 0);
  BattleGlobals& g = battle_globals();
  const std::uint64_t offset = static_cast<std::uint64_t>(std::max(wanted_index, 0)) * kDescBlockBytes;
  if (g.disc_loader != nullptr && wanted_index >= 0) {
    const std::uint32_t size = g.disc_loader->entry_size(entry_id);
    if (size > 0 && offset < size) {
      std::vector<std::uint8_t> whole(size, 0);
      if (g.disc_loader->read_entry(whole, entry_id, 0)) {
        // The last block of the entry may be shorter than kDescBlockBytes; the bytes it lacks stay
        // zero.
        const std::size_t n = std::min<std::size_t>(kDescBlockBytes, size - offset);
        std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(offset), n, block.begin());
      }
    }
  }
  // Marks the block as belonging to no index until body() has let a frame pass. If hide() comes in
  // between, the next request reads the block again.
  loaded_index = -1;
  load_phase = 1;
  skip_frame = 1;
}

void DescPopup::lay_out() {
  BattleGlobals& g = battle_globals();
  // The description's own glyph images stand in for the battle font while the text is measured.
  Bytes glyphs(block.begin() + static_cast<std::ptrdiff_t>(kDescGlyphOffset), block.end());
  std::swap(g.glyph_block, glyphs);
  const std::int32_t text_width = battle_text_width(block.data());
  // The second swap must follow before anything else measures or draws text, or the battle font
  // would stay replaced by the description's glyphs.
  std::swap(g.glyph_block, glyphs);
  const std::int32_t w = text_width + 4;
  std::int32_t bx = anchor_x;
  // Keeps the right edge on screen. With anchor 200 and text width 150, w is 154 and 354 is too
  // far right, so the box moves to x 160 and ends at 314.
  if (anchor_x + w >= 315) bx = 314 - w;
  x = static_cast<std::int16_t>(bx);
  y = static_cast<std::int16_t>(anchor_y - 16);
  width = static_cast<std::int16_t>(w);
  height = 16;
  // Equal to the height, so the first draw shows one pixel line at the bottom of the box; body()
  // then lowers it and uncovers the rest upwards.
  slide = 16;
  laid_out = 1;
}

void DescPopup::draw_box() {
  BattleGlobals& g = battle_globals();
  const std::int32_t display_y = psyq::frame_display_y();
  // Packets link at the head, so the last emitted is drawn first: the draw mode, then the draw area that lets the
  // box come out from under the menu strip, the yellow tile, its black lines and the text on top.
  push_mode(0, 31);
  Bytes glyphs(block.begin() + static_cast<std::ptrdiff_t>(kDescGlyphOffset), block.end());
  std::swap(g.glyph_block, glyphs);
  // The rectangle is grown by 6 pixels on each side for the text call alone. It has to be restored
  // before the lines and the tile are computed from it.
  save_rect();
  x = static_cast<std::int16_t>(x - 6);
  y = static_cast<std::int16_t>(y - 6);
  width = static_cast<std::int16_t>(width + 12);
  height = static_cast<std::int16_t>(height + 12);
  draw_text(0, 0, block.data(), 4);
  restore_rect();
  std::swap(g.glyph_block, glyphs);
  const auto xy = [](std::int32_t px, std::int32_t py) {
    // Packs y into the upper and x into the lower half word. The masks keep a negative value
    // within its own half: (3, -1) gives 0xFFFF0003.
    return (static_cast<std::uint32_t>(py & 0xFFFF) << 16) | static_cast<std::uint32_t>(px & 0xFFFF);
  };
  // The outline lies one pixel outside the tile, which starts at x + 1, y + 1 and is width by
  // height in size.
  const std::int32_t l = x, t = y, r = x + width + 1, b = y + height + 1;
  const std::uint32_t lines[4][3] = {{0x40010101u, xy(l, t), xy(r, t)},
                                     {0x40010101u, xy(r, t), xy(r, b)},
                                     {0x40010101u, xy(l, b), xy(r, b)},
                                     {0x40010101u, xy(l, t), xy(l, b)}};
  for (const auto& line : lines) emit(line);
  const std::uint32_t tile[] = {0x60000000u | (152u << 16) | (240u << 8) | 255u, xy(x + 1, y + 1), xy(width, height)};
  emit(tile);
  const std::int32_t area_w = std::min<std::int32_t>(width + 3, 320 - x);
  const std::int32_t area_bottom = std::min<std::int32_t>(y + height + 1, 232);
  const std::int32_t area_top = y + slide;
  if (auto* packet = static_cast<psyq::GpuPacketOf<2>*>(alloc(sizeof(psyq::GpuPacketOf<2>)))) {
    // The draw area is given in frame buffer coordinates, so the y of the buffer in use is added
    // here, while the lines and tile keep window coordinates.
    const psyq::GpuRect rect{x, static_cast<std::int16_t>(display_y + area_top), static_cast<std::int16_t>(area_w),
                             static_cast<std::int16_t>(std::max(area_bottom - area_top, 0))};
    psyq::make_area_packet(&packet->head, &rect);
    link(&packet->head);
  }
  push_mode(0, 31);
}

// Runs once per frame on a tick timer. A block not yet in memory is read after more than 14 ticks,
// and the box is laid out after more than 31. Moving the cursor quickly therefore causes no disc
// reads, since each move starts the timer again.
void DescPopup::body() {
  if (shown == 0) return;
  const std::int32_t ticks = battle_globals().ticks;
  if (laid_out == 0) timer += ticks;
  if (load_phase == 0) {
    if (loaded_index != wanted_index) {
      if (timer > 14) load();
    } else {
      load_phase = 2;
    }
  } else if (load_phase == 1) {
    // After load() the first frame only clears skip_frame and the second accepts the block, so the
    // layout comes two frames after the read at the earliest.
    if (skip_frame != 0) {
      skip_frame = 0;
    } else {
      loaded_index = wanted_index;
      load_phase = 2;
    }
  }
  if (load_phase == 2 && timer > 31 && laid_out == 0) lay_out();
  if (laid_out != 0) {
    // Drawn before the slide is lowered, so the first frame shows slide 16. At one tick per frame
    // it then falls by 2 each frame and reaches 0 after eight.
    draw_box();
    if (slide > 0) slide = std::max(slide - 2 * ticks, 0);
  }
}

// ---- ListMenu ----

ListMenu::ListMenu() : BWindow(40) {
  BattleGlobals& g = battle_globals();
  pointer_sprite = overlay_sprite_spawn_0(kMenuPointerKind, 0, nullptr);
  open(0, 0, 320, 16);
  // The strip's cover height starts at the window's own height, and update() lets the two grow
  // together from there.
  if (BattleHud* hud = battle_hud()) hud->cover_height = 16;
  if (g.overlay_list != nullptr) window_to_front(g.overlay_list);
  // A menu still open is shut before this one registers. The order matters: open_menu() must still
  // hold the old menu here, and parking it clears the pointer.
  if (ListMenu* old = open_menu(); old != nullptr && old != this) old->shut_and_park();
  open_menu() = this;
}

ListMenu::~ListMenu() {
  // A parked menu is already closed and skips this. The popup has to be closed before it is
  // deleted below, since this menu owns it.
  if (is_open != 0) {
    if (popup != nullptr && popup->is_open != 0) popup->close();
    BWindow::close();
  }
  delete popup;
  popup = nullptr;
  if (open_menu() == this) open_menu() = nullptr;
}

void ListMenu::close() {
  if (popup != nullptr && popup->is_open != 0) popup->close();
  BWindow::close();
}

// Ends the menu without deleting it, so update() can call it on itself and return. Parking may
// delete an earlier menu of the same kind, never this one.
void ListMenu::shut_and_park() {
  release_and_clear(title_sprite);
  release_and_clear(pointer_sprite);
  close();
  park_list_menu(this);
}

// Two rows are visible, so first_row must be row or row - 1. With row 4 a first_row of 0 becomes
// 3; with row 0 a first_row of 3 becomes 0.
void ListMenu::clamp_first_row() {
  if (row < first_row) first_row = row;
  if (first_row + 1 < row) first_row = static_cast<std::int16_t>(row - 1);
}

void ListMenu::make_popup(std::int32_t entry) {
  popup = new DescPopup(entry);
  popup->open(0, 0, 8, 8);
  window_to_front(&popup->list);
}

void ListMenu::hook() {
  // One or two rows fit the strip whole, so there is nothing to scroll and no bar is drawn.
  if (rows < 3) return;
  const std::int32_t b = scroll_bar_x;
  const std::int32_t h = height;
  const auto xy = [](std::int32_t px, std::int32_t py) {
    return (static_cast<std::uint32_t>(py & 0xFFFF) << 16) | static_cast<std::uint32_t>(px & 0xFFFF);
  };
  const auto rgb = [](std::uint32_t r, std::uint32_t g, std::uint32_t bl) { return r | (g << 8) | (bl << 16); };
  // Packets link at the head, so the thumb is emitted first to be drawn last, over the two edge
  // lines and the background tile.
  const ScrollThumb t = list_scroll_thumb(first_row, scroll_offset, rows, h);
  // Four shaded corners in the order top, right, left, bottom make a diamond; the two side corners
  // share the thumb's middle height.
  const std::uint32_t thumb[] = {0x38000000u | rgb(160, 208, 255),
                                 xy(b + 4, y + t.top),
                                 rgb(32, 64, 240),
                                 xy(b + 8, y + t.middle),
                                 rgb(80, 160, 255),
                                 xy(b + 1, y + t.middle),
                                 rgb(0, 16, 160),
                                 xy(b + 4, y + t.bottom)};
  emit(thumb);
  // A connected line through three points. The closing 0x55555555 word ends the point list, and
  // without it the GPU would go on reading points.
  const std::uint32_t light[] = {0x48000000u | rgb(128, 96, 96), xy(b + 8, y + 4), xy(b + 8, y + h - 5),
                                 xy(b + 1, y + h - 5), 0x55555555u};
  emit(light);
  const std::uint32_t dark[] = {0x48000000u | rgb(48, 16, 16), xy(b + 8, y + 3), xy(b, y + 3), xy(b, y + h - 5),
                                0x55555555u};
  emit(dark);
  const std::uint32_t tile[] = {0x60000000u | rgb(48, 48, 80), xy(b + 1, y + 4), xy(7, h - 9)};
  emit(tile);
}

// Called once per frame. Phase 0 slides the strip open, phase 1 takes input, phase 2 slides it
// shut. Animation runs before input, so a move begun in this frame first shows in the next one.
void ListMenu::update() {
  BattleGlobals& g = battle_globals();
  BattleHud* hud = battle_hud();
  const std::int32_t ticks = g.ticks;

  // 1. Sliding in and out with the HUD's strip.
  if (phase == 0) {
    if (hud != nullptr) {
      // The window takes the cover height before it grows, so it runs one step behind. From 16 at
      // one tick per frame, the cover passes 40 in the seventh frame; only then is the HUD hidden
      // and input accepted.
      height = static_cast<std::int16_t>(hud->cover_height);
      hud->cover_height += 4 * ticks;
      if (hud->cover_height > kStripOpen) {
        hud->cover_height = kStripOpen;
        height = kStripOpen;
        hud->set_visible(0);
        phase = 1;
      }
    }
  } else if (phase == 2) {
    if (hud == nullptr || hud->cover_height == 0) {
      // The menu has left the task table and released its sprites, so nothing below may run for
      // it.
      shut_and_park();
      return;
    }
    height = static_cast<std::int16_t>(hud->cover_height);
    hud->cover_height -= 4 * ticks;
    // The last piece below 16 pixels is dropped at once. The zero is seen in the next frame, which
    // parks the menu.
    if (hud->cover_height < kStripMin) hud->cover_height = 0;
  }

  // 2. Page delay and the cell at the beginning of the frame.
  page_delay = static_cast<std::uint8_t>(std::max<std::int32_t>(page_delay - ticks, 0));
  // Step 7 compares against this cell. A move stopped by the list's end leaves the cell unchanged
  // and makes no sound.
  frame_column = column;
  frame_row = row;

  // 3. The move animation.
  bool placed = false;
  std::int32_t px = 0, py = 0;
  if (move_ticks > 0) {
    move_ticks = static_cast<std::uint8_t>(std::max<std::int32_t>(move_ticks - ticks, 0));
    if (move_ticks > 0) {
      // The row is already the new one while first_row still shows the old view, so the rows are
      // shifted by pixels instead. Moving down from row 1 to 2 at one tick per frame gives offsets
      // of -4, -7 and -11, and then first_row becomes 1 with offset 0.
      if (row < first_row || row > first_row + 1) {
        const std::int32_t pixels = ((4 - move_ticks) * kRowPixels + 3) / 4;
        scroll_offset = static_cast<std::int16_t>(row < first_row ? pixels : -pixels);
      }
      std::int32_t ox = 0, oy = 0, nx = 0, ny = 0;
      cell_position(move_from_column, move_from_row, ox, oy);
      cell_position(column, row, nx, ny);
      // The pointer goes in a straight line from the old cell to the new one: with 3 ticks left it
      // is still three quarters of the way back. Both cells include the scroll offset, so it moves
      // with the rows.
      px = nx + move_ticks * (ox - nx) / 4;
      py = ny + move_ticks * (oy - ny) / 4;
      placed = true;
    } else {
      // The pixel shift and first_row must change in the same frame, or the list would jump by a
      // row.
      scroll_offset = 0;
      clamp_first_row();
    }
  }

  // 4. Cursor moves and paging.
  if (phase == 1) {
    if (!placed) cell_position(column, row, px, py);
    const auto last_row = static_cast<std::int16_t>(std::max(rows - 1, 0));
    if (repeat_word(4) && page_delay == 0) {
      // A page is two rows. Going up from row 5 with first_row 4 gives row 3 and first_row 2.
      row = std::clamp<std::int16_t>(static_cast<std::int16_t>(row - 2), 0, last_row);
      first_row = static_cast<std::int16_t>(std::max(first_row - 2, 0));
      first_row = std::max<std::int16_t>(std::min(first_row, row), static_cast<std::int16_t>(row - 1));
      // A held button pages again only after these 4 ticks have run down.
      page_delay = 4;
    } else if (repeat_word(5) && page_delay == 0) {
      row = std::clamp<std::int16_t>(static_cast<std::int16_t>(row + 2), 0, last_row);
      first_row = static_cast<std::int16_t>(std::min(first_row + 2, rows - 2));
      first_row = std::max<std::int16_t>(std::min(first_row, row), static_cast<std::int16_t>(row - 1));
      page_delay = 4;
    }
    const std::uint32_t r = control()->repeat;
    std::int32_t dc = 0, dr = 0;
    // One direction is taken per frame, in the order right, left, down, up, so there are no
    // diagonal moves.
    if ((r & kPadRight) != 0) {
      dc = 1;
    } else if ((r & kPadLeft) != 0) {
      dc = -1;
    } else if ((r & kPadDown) != 0) {
      dr = 1;
    } else if ((r & kPadUp) != 0) {
      dr = -1;
    }
    if (dc != 0 || dr != 0) {
      move_from_column = column;
      move_from_row = row;
      move_column_step = static_cast<std::int8_t>(dc);
      move_row_step = static_cast<std::int8_t>(dr);
      move_ticks = 4;
      std::int32_t nc = column + dc;
      std::int32_t nr = row + dr;
      // Leaving a row sideways continues in the next or previous one: in a two-column list, right
      // from column 1 of row 2 leads to column 0 of row 3. In the last row the clamp below keeps
      // the row, so the cursor returns to column 0 of that same row.
      if (nc > columns - 1) {
        nc = 0;
        ++nr;
      } else if (nc < 0) {
        nc = columns - 1;
        --nr;
      }
      column = static_cast<std::int16_t>(nc);
      row = static_cast<std::int16_t>(std::clamp<std::int32_t>(nr, 0, last_row));
    }

    // 5. Cancel.
    if (pressed_word(1)) {
      play_se(6);
      phase = 2;
      free_menu_control();
      if (hud != nullptr) {
        hud->set_visible(1);
        // The closing slide starts from the height now shown, so the strip does not jump.
        hud->cover_height = height;
      }
    } else if (pressed_word(0)) {
      // 6. Confirm.
      if (is_tactics()) {
        const std::int32_t entry = column + 2 * row;
        if (PartyUnit* m = member(); m != nullptr && m->member != nullptr) {
          // Entry 5 becomes the current tactic but is not stored as the last one, so the last
          // choice among 0 to 4 is kept.
          if (entry != 5) m->member->bytes[kRecordLastTactics] = static_cast<std::uint8_t>(entry);
          m->member->bytes[kRecordTactics] = static_cast<std::uint8_t>(entry);
        }
        play_se(2);
        phase = 2;
        free_menu_control();
        if (hud != nullptr) {
          hud->set_visible(1);
          hud->cover_height = height;
        }
      } else {
        const int result = confirm_entry();
        if (result == kConfirmDone || result == kConfirmHandedOver) {
          play_se(2);
          phase = 2;
          // After kConfirmHandedOver a target selection already holds the control state, and
          // freeing it here would end that selection. A refused entry leaves the menu open.
          if (result == kConfirmDone) free_menu_control();
          if (hud != nullptr) {
            hud->set_visible(1);
            hud->cover_height = height;
          }
        }
      }
    }
  }

  // 7. A moved cursor ticks.
  if (column != frame_column || row != frame_row) play_se(1);

  // 8. Pointer, entries, frame.
  if (placed || phase == 1) Sprite::place_on_screen(pointer_sprite, px, py);
  // When the list scrolls up, drawing starts one row early: with offset 7 the row above first_row
  // is drawn at y -8, partly in view. Otherwise the first row is drawn at offset - 1.
  const std::int32_t first = 2 * (scroll_offset > 0 ? first_row - 1 : first_row);
  draw_entries(first, scroll_offset > 0 ? scroll_offset - 15 : scroll_offset - 1);
  draw_menu_frame();
}

// ---- SpellMenu ----

SpellMenu::SpellMenu() {
  PartyUnit* m = member();
  count = spell_list_length(m);
  // Rounds up so an odd last spell gets its own row: 5 spells take 3 rows.
  rows = static_cast<std::int16_t>((count + 1) / 2);
  const BattleMenuMemory& memory = battle_menu_memory();
  const std::size_t slot = member_slot();
  column = memory.spell_column[slot];
  row = memory.spell_row[slot];
  first_row = memory.spell_first_row[slot];
  // The remembered view is brought in line with the remembered row before anything is drawn.
  clamp_first_row();
  const std::uint8_t cls = (m != nullptr && m->stats != nullptr) ? m->stats->u8(kStatsCasterClass) : 0;
  if (cls == 9 || cls == 12) {
    title_sprite = overlay_sprite_spawn_0(32, 0, nullptr);
    Sprite::place_on_screen(title_sprite, x + 280, y + 33);
  } else {
    title_sprite = overlay_sprite_spawn_0(27, 0, nullptr);
    Sprite::place_on_screen(title_sprite, x + 270, y + 33);
  }
  make_popup(kSpellDescEntry);
}

std::int32_t SpellMenu::spell_at(std::int32_t index) const {
  PartyUnit* m = member();
  if (index < 0 || index >= count || m == nullptr) return 0;
  // The learned byte is read as signed, so 0 and values from 0x80 up both count as not learned.
  // Such a cell stays empty in the list, and the others keep their places.
  if (static_cast<std::int8_t>(record_byte(m, kRecordLearned + static_cast<std::size_t>(index))) <= 0) return 0;
  const std::uint32_t list = spell_list(m);
  const std::uint8_t* id = list == 0 ? nullptr : battle_image_ptr(list + static_cast<std::uint32_t>(index));
  // Spell ids start at 1 and 0 means none, which is why the cost and description lookups use id -
  // 1.
  return id == nullptr ? 0 : *id;
}

void SpellMenu::cell_position(std::int32_t c, std::int32_t r, std::int32_t& px, std::int32_t& py) {
  px = x + 108 * c + 93;
  py = (r - first_row) * kRowPixels + y + scroll_offset + 13;
}

void SpellMenu::draw_entries(std::int32_t first, std::int32_t row_y) {
  PartyUnit* m = member();
  const std::int32_t mp = member_mp(m);
  for (std::int32_t index = first, ry = row_y; ry < height - 17; index += 2, ry += kRowPixels) {
    push_mode(0, 31);
    for (std::int32_t c = 0; c < 2; ++c) {
      const std::int32_t id = spell_at(index + c);
      if (id == 0) continue;
      const bool grey = mp < spell_mp_cost(m, id - 1);
      std::int32_t style = grey ? kStyleGrey : 0;
      // A spell the member cannot pay for is grey and gets no cursor style, even under the
      // pointer.
      if (!grey && index + c == column + 2 * row) style |= kStyleCursor;
      draw_message(c == 0 ? 86 : 194, ry, id + 999, style);
    }
    push_clip();
  }
  draw_message(0, 0, 4, 0);
  const std::int32_t cursor_id = spell_at(column + 2 * row);
  if (cursor_id != 0) {
    draw_number(*this, 40, 0, spell_mp_cost(m, cursor_id - 1), 3, 0);
  } else if (const std::uint8_t* text = battle_image_lookup(kNoSpellCostText)) {
    const std::string_view s(reinterpret_cast<const char*>(text), 4);
    // The text is at most 4 bytes and may have no terminator. In that case find() gives npos and
    // the minimum takes all 4.
    draw_ascii(40, 0, s.substr(0, std::min<std::size_t>(s.find('\0'), 4)), 0);
  }
  if (const std::uint8_t* label = battle_image_ptr(kMpLabelText)) {
    draw_text(0, 18, label, 0);
  } else {
    draw_ascii(0, 18, "MP", 0);
  }
  const std::int32_t max_mp = (m != nullptr && m->stats != nullptr) ? m->stats->s16(34) : 0;
  // Colour 10 marks 0 MP and 15 marks less than a quarter. The quarter is rounded down: with a
  // maximum of 50 it is 12, so 11 is marked and 12 is not.
  draw_number(*this, 24, 18, mp, 4, mp == 0 ? 10 : (mp < max_mp / 4 ? 15 : 0));
  if (popup != nullptr) {
    // Requested only once the pointer has stopped. During a move the popup is hidden, which also
    // restarts its delay.
    if (cursor_id != 0 && move_ticks == 0) {
      popup->request(cursor_id - 1, x + 108 * column + 90, (row - first_row) * kRowPixels + y + scroll_offset + 24);
    } else {
      popup->hide();
    }
  }
}

void SpellMenu::draw_menu_frame() {
  save_rect();
  x = 72;
  width = 248;
  draw_frame();
  x = 0;
  width = 72;
  draw_frame();
  // The cells, titles and texts are placed from x, so it must be back at the full strip before the
  // next frame.
  x = 0;
  width = 320;
}

int SpellMenu::confirm_entry() {
  PartyUnit* m = member();
  const std::int32_t id = spell_at(column + 2 * row);
  // An empty cell and a spell that costs more than the member's MP are refused before the cursor
  // memory is touched.
  if (id == 0 || m == nullptr || member_mp(m) < spell_mp_cost(m, id - 1)) {
    play_se(7);
    return kConfirmRefused;
  }
  BattleMenuMemory& memory = battle_menu_memory();
  const std::size_t slot = member_slot();
  memory.spell_column[slot] = static_cast<std::uint8_t>(column);
  memory.spell_row[slot] = static_cast<std::uint8_t>(row);
  memory.spell_first_row[slot] = static_cast<std::uint8_t>(first_row);
  const std::int32_t kind = spell_ally_byte(id);
  // These kinds hand control to a target selection and so skip free_menu_control(), which would
  // otherwise end the camera mode. The spell id is stored for use after the target is chosen.
  if (kind < 3) {
    camera_end_2();
    memory.selected_spell = static_cast<std::uint8_t>(id);
  }
  if (kind == 0) {
    control()->command_kind = kCommandSpell;
    player_control_new_cursor(control());
    return kConfirmHandedOver;
  }
  if (kind == 1 || kind == 2) {
    begin_ally_selection(kind == 1 ? kSelectSpellLiving : kSelectSpellFallen);
    return kConfirmHandedOver;
  }
  // No selection is needed: the order is given to the member at once and the menu closes with
  // control freed.
  if (kind == 3) {
    m->order = kOrderSpell;
    m->spell = static_cast<std::uint8_t>(id);
    // Without a target the member becomes its own, unless KV_ORIGINAL_S20 is set.
    if (m->target == nullptr && !original_self_target()) m->target = m;
  }
  return kConfirmDone;
}

// ---- ItemMenu ----

ItemMenu::ItemMenu() {
  int last = -1;
  for (int n = 0; n < field::kInventoryEntries; ++n) {
    // The list runs to the last occupied slot, and gaps before it stay as empty cells, because a
    // cell's index is the inventory slot itself.
    if (entry_count(inventory_entry(n)) != 0) last = n;
  }
  count = last + 1 > 0 ? last + 1 : 1;
  // With slot 4 as the last one in use there are 3 rows. An empty inventory still gives one row,
  // so the cursor has a cell to stand on.
  rows = static_cast<std::int16_t>(std::max(last, 0) / 2 + 1);
  const BattleMenuMemory& memory = battle_menu_memory();
  // The item cursor is remembered once for the whole party, while the spell cursor has one place
  // per member.
  column = memory.item_column;
  row = memory.item_row;
  first_row = memory.item_first_row;
  clamp_first_row();
  title_sprite = overlay_sprite_spawn_0(28, 0, nullptr);
  Sprite::place_on_screen(title_sprite, x + 288, y + 33);
  make_popup(kItemDescEntry);
}

void ItemMenu::cell_position(std::int32_t c, std::int32_t r, std::int32_t& px, std::int32_t& py) {
  px = x + 144 * c + 22;
  py = (r - first_row) * kRowPixels + y + scroll_offset + 13;
}

void ItemMenu::draw_entries(std::int32_t first, std::int32_t row_y) {
  for (std::int32_t index = first, ry = row_y; ry < height - 17; index += 2, ry += kRowPixels) {
    push_mode(0, 31);
    for (std::int32_t c = 0; c < 2; ++c) {
      const int slot = index + c;
      if (entry_count(inventory_entry(slot)) == 0) continue;
      const std::uint16_t entry = checked_entry(slot);
      const int id = entry_id(entry);
      std::int32_t style = item_usable(id) ? 0 : kStyleGrey;
      // Unlike in the spell list, a grey item still gets the cursor style.
      if (slot == column + 2 * row) style |= kStyleCursor;
      const std::int32_t ex = c == 0 ? 16 : 160;
      draw_message(ex, ry, id + 2999, style);
      char text[8];
      std::snprintf(text, sizeof text, ":%2d", entry_count(entry));
      draw_ascii(ex + 120, ry, text, 0);
    }
    push_clip();
  }
  if (popup == nullptr) return;
  const int slot = column + 2 * row;
  const std::uint16_t entry = entry_count(inventory_entry(slot)) != 0 ? checked_entry(slot) : 0;
  // The id must be above 0 because the description index is id - 1.
  if (entry_count(entry) != 0 && entry_id(entry) > 0 && move_ticks == 0) {
    popup->request(entry_id(entry) - 1, x + 144 * column + 19, (row - first_row) * kRowPixels + y + scroll_offset + 24);
  } else {
    popup->hide();
  }
}

int ItemMenu::confirm_entry() {
  const int slot = column + 2 * row;
  if (entry_count(inventory_entry(slot)) == 0) {
    play_se(7);
    return kConfirmRefused;
  }
  const int id = entry_id(checked_entry(slot));
  if (!item_usable(id)) {
    play_se(7);
    return kConfirmRefused;
  }
  BattleMenuMemory& memory = battle_menu_memory();
  memory.item_first_row = first_row;
  memory.item_column = column;
  memory.item_row = row;
  // item_usable() has limited the id to 0..1023 before it is used as an index here.
  const std::uint8_t effect = battle_globals().item_table_a[static_cast<std::size_t>(id)];
  if (effect == 0) return kConfirmRefused;
  // The inventory slot is stored rather than the item id, so the later use can take the item from
  // that very slot.
  memory.selected_item = static_cast<std::int16_t>(slot);
  const std::uint8_t* use = battle_image_ptr(kUseKindTable + effect);
  // Without the table the item is treated as one for a living ally. The camera mode is ended here
  // because the shared call below is not reached.
  if (use == nullptr) {
    camera_end_2();
    begin_ally_selection(kSelectItemLiving);
    return kConfirmHandedOver;
  }
  const std::uint8_t kind = *use;
  // Kinds 0 to 2 end in kConfirmHandedOver, for which update() does not call free_menu_control(),
  // so the camera mode is ended here. Kinds 3 and 4 return kConfirmDone and get it there.
  if (kind <= 2) camera_end_2();
  switch (kind) {
    case 0:
      begin_ally_selection(kSelectItemLiving);
      return kConfirmHandedOver;
    case 1:
      begin_ally_selection(kSelectItemFallen);
      return kConfirmHandedOver;
    case 5:
      begin_ally_selection(kSelectItemAny);
      return kConfirmHandedOver;
    case 2:
      control()->command_kind = kCommandItem;
      player_control_new_cursor(control());
      return kConfirmHandedOver;
    case 3:
    case 4:
      // No target is chosen for these kinds: the item is used at once with a null target.
      use_battle_item(member(), nullptr, slot);
      return kConfirmDone;
    default:
      return kConfirmDone;
  }
}

// ---- TacticsMenu ----

TacticsMenu::TacticsMenu() {
  columns = 2;
  rows = 3;
  if (PartyUnit* m = member(); m != nullptr && m->member != nullptr) {
    // The menu opens on the tactic now in force. Tactic 5 gives column 1, row 2 and first_row 1,
    // so the last two rows are in view.
    const int t = record_byte(m, kRecordTactics);
    column = static_cast<std::int16_t>(t % 2);
    row = static_cast<std::int16_t>(t / 2);
    first_row = static_cast<std::int16_t>(row > 1 ? row - 1 : 0);
  }
  title_sprite = overlay_sprite_spawn_0(30, 0, nullptr);
  Sprite::place_on_screen(title_sprite, x + 280, y + 33);
}

void TacticsMenu::cell_position(std::int32_t c, std::int32_t r, std::int32_t& px, std::int32_t& py) {
  px = x + 160 * c + 22;
  py = (r - first_row) * kRowPixels + y + scroll_offset + 13;
}

void TacticsMenu::draw_entries(std::int32_t first, std::int32_t row_y) {
  PartyUnit* m = member();
  const std::int32_t character = (m != nullptr && m->stats != nullptr) ? m->stats->u8(kStatsType) : 0;
  const std::uint8_t* base = battle_image_ptr(kTacticsTable + static_cast<std::uint32_t>(character));
  // The table holds one byte per character type, the start of that character's tactic names within
  // the messages from 2000 on.
  const std::int32_t first_message = base == nullptr ? 0 : *base;
  const std::int32_t current = record_byte(m, kRecordTactics);
  for (std::int32_t index = first, ry = row_y; ry < height - 17; index += 2, ry += kRowPixels) {
    push_mode(0, 31);
    for (std::int32_t c = 0; c < 2; ++c) {
      const std::int32_t e = index + c;
      // There are six tactics; cells outside them are skipped so that no neighbouring message is
      // drawn.
      if (e < 0 || e > 5) continue;
      // The highlight marks the tactic in force and the cursor bit the cell under the pointer; the
      // two can fall on the same entry.
      std::int32_t style = e == current ? kStyleHighlight : 0;
      if (e == column + 2 * row) style |= kStyleCursor;
      draw_message(c == 0 ? 16 : 176, ry, 2000 + first_message + e, style);
    }
    push_clip();
  }
}

// update() stores the chosen tactic itself when is_tactics() holds and does not call this.
int TacticsMenu::confirm_entry() { return kConfirmRefused; }

// ---- Opening, parking and deleting ----

void open_spell_menu() { new SpellMenu(); }
// The pointer is not lost: the constructor registers the menu in open_menu(), and from there it
// passes to the parked list or to delete_list_menus() for deletion.
void open_item_menu() { new ItemMenu(); }
void open_tactics_menu() { new TacticsMenu(); }

ListMenu* open_list_menu() { return open_menu(); }

// The list owns its menus, which are closed and wait here for deletion.
std::vector<ListMenu*>& parked_list_menus() {
  static std::vector<ListMenu*> parked;
  return parked;
}

void park_list_menu(ListMenu* menu) {
  if (open_menu() == menu) open_menu() = nullptr;
  auto& parked = parked_list_menus();
  // A finished menu takes the place of the parked one of its kind: at most one spell, one item and one tactics
  // menu wait for deletion, however many menus a battle opens. Parked menus are closed (off the task table).
  for (auto it = parked.begin(); it != parked.end();) {
    ListMenu* old = *it;
    // typeid on the objects compares their actual classes, so a spell menu replaces only a spell
    // menu. The first test keeps the menu from deleting itself when it is parked twice.
    if (old != menu && menu != nullptr && old != nullptr && typeid(*old) == typeid(*menu)) {
      it = parked.erase(it);
      delete old;
    } else {
      ++it;
    }
  }
  // A menu must be in the list only once, or delete_list_menus() would delete it twice.
  if (std::find(parked.begin(), parked.end(), menu) == parked.end()) parked.push_back(menu);
}

void delete_list_menus() {
  auto& parked = parked_list_menus();
  // Taken before the loop because the menu's destructor clears open_menu(). The loop skips this
  // menu so that it is deleted once, below.
  ListMenu* open = open_menu();
  for (ListMenu* menu : parked) {
    if (menu != open) delete menu;
  }
  parked.clear();
  delete open;
  open_menu() = nullptr;
}

std::uint8_t battle_menu_selected_spell() { return battle_menu_memory().selected_spell; }
// Gives the inventory slot chosen in the item menu, not an item id.
std::uint16_t battle_menu_selected_item() { return static_cast<std::uint16_t>(battle_menu_memory().selected_item); }

}  // namespace kv::game::battle
