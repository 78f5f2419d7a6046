// The item-creation page base: construction, the phase machine, list rows, the attempt rule with its draws,
// making the item, the result and failure messages and the talent discovery.
//
// Index: Numbers and helpers; Disc tables and variants; Rules; CreationList; Construction and destruction;
// Item data; Phase machine; Input; Panel slots; Own slots.
#include "game/menu/camp/creation_page.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/creation_anim.h"
#include "game/menu/camp/creation_common.h"
#include "game/menu/camp/item_viewer.h"
#include "game/menu/camp/specialty_dialogs.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/rng.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// ---- Numbers and helpers ----

// String tables of the page's own offset table.
constexpr int kListPageItems = 3;      // layout bit 2: string first_item - 1
constexpr int kListTitles = 5;         // specialty - 1
constexpr int kListDescriptions = 6;   // specialty - 1
constexpr int kListTalents = 7;        // talent i
constexpr int kListMaterials = 8;      // 0 the materials label, 1 the tool label
constexpr int kListPrompt = 9;         // 0 and 1 the answers; help strings 0 to 2 by default
constexpr int kListResults = 10;       // 0 made, 1 varied, 2 and 3 specialty 5 and 14, 4 talent found
constexpr int kListFailures = 11;      // 0, 1 specialty 5, 2 specialty 14
constexpr int kListFailureLines = 12;  // character - 1

constexpr int kMessageVaried = 1;
constexpr int kMessageTalent = 4;

// Boxes and list geometry.
constexpr int kListRows = 5;
constexpr int kListRowWidth = 128;
constexpr int kToolPenY = 50;

// Specialties whose result messages differ, and the help tables by specialty.
constexpr int kSpecialtyAlchemy = 5;
constexpr int kSpecialtyMp = 14;
// Pairs of specialty and string table. A specialty without a pair, such as 2, keeps the table that
// the constructor gave the help box, kListPrompt.
constexpr std::array<std::pair<int, int>, 11> kHelpTables{
    {{1, 13}, {4, 14}, {5, 15}, {6, 16}, {7, 17}, {10, 18}, {11, 19}, {13, 20}, {14, 21}, {16, 22}, {17, 23}}};
// Specialties and super specialties whose products are reported to the Archipelago logic.
constexpr std::array<int, 8> kReportedSpecialties{1, 4, 6, 7, 10, 11, 13, 17};
constexpr std::array<int, 4> kReportedSupers{1, 5, 7, 8};

// The single slot for the current viewer, held without ownership. attach_viewer fills it and the
// page's destructor empties it, which is how a creation animation that outlives its page learns
// that its viewer is gone.
CreationViewer*& current_viewer_slot() {
  static CreationViewer* viewer = nullptr;
  return viewer;
}

void use_item_names(TextBox& box) {
  box.set_text_source(menu_table2_record(kEntryGlyphs), menu_table2_record(kEntryStrings), kListItemNames);
}

// Empties a box and puts its pen back at the start of the first line. A null box is accepted, so
// the phase machine can call this without checking each box.
void clear_box(TextBox* box, int pen_x, int pen_y) {
  if (box == nullptr) return;
  box->clear_text();
  box->pen_x = static_cast<std::int16_t>(pen_x);
  box->pen_y = static_cast<std::int16_t>(pen_y);
  box->line_step = kRowStep;
}

/// Adds string n of the box's current list in text mode `mode`.
void add_string_in_mode(TextBox& box, int n, int mode) {
  TextSprites& s = box.text_sprites();
  // The old mode is put back after the string, so that text added later does not inherit the
  // temporary one.
  const std::uint16_t before = s.default_mode;
  s.default_mode = static_cast<std::uint16_t>(mode);
  box.add_string(n);
  s.default_mode = before;
}

bool contains(std::span<const int> values, int v) { return std::find(values.begin(), values.end(), v) != values.end(); }

/// A zero-terminated u16 list of a record (at most kCreationListMax entries; ends at the record's end).
std::vector<std::uint16_t> record_list(std::span<const std::uint8_t> record) {
  std::vector<std::uint16_t> out;
  // Requiring two whole bytes per step means an odd last byte is ignored instead of being read
  // past the end.
  for (std::size_t at = 0; at + 2 <= record.size() && out.size() < kCreationListMax; at += 2) {
    // Little-endian, and the shift binds tighter than the or: bytes 34 12 (hex) give 0x1234.
    const std::uint16_t v = static_cast<std::uint16_t>(record[at] | record[at + 1] << 8);
    if (v == 0) break;
    out.push_back(v);
  }
  return out;
}

/// Record n of the menu data block; empty when its table word is 0 (no record) or it lies outside the block.
std::span<const std::uint8_t> variant_record(int n) {
  // The block begins with one 32-bit word per record, so the word of record n is at byte 4 * n. A
  // block too short to hold that word counts as having no record.
  const std::vector<std::uint8_t>& block = menu_context().menu_data;
  if (runtime::load_u32le(block, 4 * static_cast<std::size_t>(n)).value_or(0) == 0) return {};
  return menu_table2_record(n);
}

// Index of the first entry equal to the item, or -1. With duplicates the earliest position
// decides.
int list_position(const std::vector<std::uint16_t>& list, int item) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == item) return static_cast<int>(i);
  }
  return -1;
}

/// Adds `delta` to the game header's i32 at `offset` with the console's wrapping arithmetic.
void count_in_header(std::size_t offset) {
  // The addition is done on the unsigned value, so a counter at 0xFFFFFFFF goes to 0 without
  // signed overflow.
  const fld::BlockView header = fld::game_header();
  header.set_u32(offset, header.u32(offset) + 1u);
}

}  // namespace

// ---- Disc tables and variants ----

int creation_u8(std::uint32_t file, std::uint32_t address) {
  // An address that yields no bytes reads as 0, so callers can use the result without a check of
  // their own; the 16- and 32-bit reads do the same when too few bytes are left.
  const std::span<const std::uint8_t> at = menu_file_span(static_cast<std::int32_t>(file), address);
  return at.empty() ? 0 : at[0];
}

int creation_u16(std::uint32_t file, std::uint32_t address) {
  const std::span<const std::uint8_t> at = menu_file_span(static_cast<std::int32_t>(file), address);
  return runtime::load_u16le(at, 0).value_or(0);
}

std::uint32_t creation_u32(std::uint32_t file, std::uint32_t address) {
  const std::span<const std::uint8_t> at = menu_file_span(static_cast<std::int32_t>(file), address);
  return runtime::load_u32le(at, 0).value_or(0);
}

std::vector<std::uint16_t> creation_list(std::uint32_t file, std::uint32_t address) {
  // Address 0 stands for "no list" and is answered before any lookup in the file.
  if (address == 0) return {};
  return record_list(menu_file_span(static_cast<std::int32_t>(file), address));
}

// Looks in list A first, where the position itself makes the code: the item at index 3 becomes
// kCreationVariantBase + 3. Otherwise lists C and B are read as pairs, and an item at index k of C
// becomes entry k of B. An item without a variant comes back unchanged, which is how attempt()
// sees that nothing varied.
int creation_variant_of(int item) {
  const auto a = variant_record(kCreationVariantListA);
  const auto b = variant_record(kCreationVariantListB);
  const auto c = variant_record(kCreationVariantListC);
  if (a.empty() || b.empty() || c.empty()) return item;
  const std::vector<std::uint16_t> list_a = record_list(a);
  const int i = list_position(list_a, item);
  // Variant codes stop at 1023 (the item id field's width): a longer list A varies no further.
  if (i >= 0) return kCreationVariantBase + i <= kCreationVariantLast ? kCreationVariantBase + i : item;
  const std::vector<std::uint16_t> list_b = record_list(b);
  const std::vector<std::uint16_t> list_c = record_list(c);
  const int k = list_position(list_c, item);
  if (k >= 0 && static_cast<std::size_t>(k) < list_b.size()) return list_b[static_cast<std::size_t>(k)];
  return item;
}

// The reverse of creation_variant_of: a code in the variant range is turned back into an index of
// list A, and other items are looked up in B and answered from C. Codes past the end of list A,
// and items in neither place, come back unchanged.
int creation_base_of(int item) {
  const auto a = variant_record(kCreationVariantListA);
  const auto b = variant_record(kCreationVariantListB);
  const auto c = variant_record(kCreationVariantListC);
  if (a.empty() || b.empty() || c.empty()) return item;
  if (item >= kCreationVariantBase && item <= kCreationVariantLast) {
    const std::vector<std::uint16_t> list_a = record_list(a);
    const std::size_t i = static_cast<std::size_t>(item - kCreationVariantBase);
    return i < list_a.size() ? list_a[i] : item;
  }
  const std::vector<std::uint16_t> list_b = record_list(b);
  const std::vector<std::uint16_t> list_c = record_list(c);
  const int k = list_position(list_b, item);
  if (k >= 0 && static_cast<std::size_t>(k) < list_c.size()) return list_c[static_cast<std::size_t>(k)];
  return item;
}

// ---- Rules ----

bool creation_talent_waived() { return callways_always_succeed() != 0 || session_always_succeed() != 0; }

// The two sources add up. The page takes this sum into its bonus field at each phase entry.
int creation_bonus_now() { return callways_success_bonus() + session_success_bonus(); }

// Plays the whole exchange through on a copy of the inventory: first the materials and the tool
// are taken, then the product is added. The order matters. If the tool and the product are the
// same item with a full stack of 20, the removal leaves 19 and the product fits, while a check
// against the untouched inventory would refuse it.
bool creation_product_fits(int made_item, int first_item, int second_item, int tool_item) {
  // With no product there is nothing to store, so a failure that yields nothing passes even with a
  // full inventory.
  if (made_item <= 0) return true;
  const fld::BlockView inv = fld::inventory();
  if (!inv.fits(0, 2 * static_cast<std::size_t>(fld::kInventoryEntries))) return false;
  std::vector<std::uint16_t> entries(fld::kInventoryEntries);
  for (int i = 0; i < fld::kInventoryEntries; ++i)
    entries[static_cast<std::size_t>(i)] = inv.u16(2 * static_cast<std::size_t>(i));
  // The removals as inventory_remove_one makes them: the first entry with the id loses one, emptied at 0.
  for (const int id : {first_item, second_item, tool_item}) {
    // Id 0 marks an unused material or tool and must not match empty entries.
    if (id == 0) continue;
    for (std::uint16_t& e : entries) {
      if (fld::inventory_entry_id(e) != id) continue;
      const int held = fld::inventory_entry_count(e);
      if (held >= 1) {
        // The last unit clears the whole entry, id included, which makes it free for the product.
        // Otherwise only the count bits are rewritten and the other bits of the entry stay as they
        // are.
        e = held == 1 ? 0
                      : static_cast<std::uint16_t>((e & ~(fld::kEntryCountMask << fld::kEntryCountShift)) |
                                                   ((held - 1) << fld::kEntryCountShift));
      }
      // One unit per id is taken, from the first entry that carries it. When both materials are
      // the same item, the outer loop comes by twice and takes two.
      break;
    }
  }
  // The add as inventory_add makes it: merge into a held stack of the id up to 20, else the first empty entry.
  bool free_entry = false;
  for (const std::uint16_t e : entries) {
    const int held = fld::inventory_entry_count(e);
    if (held == 0) {
      // Noted but not returned yet, because a stack of the same item may still follow and has
      // precedence over an empty entry.
      free_entry = true;
      continue;
    }
    // A held stack of the product settles the answer: at 20 the product is refused even if an
    // empty entry was seen, since no second stack of the same item is begun.
    if (fld::inventory_entry_id(e) == made_item) return held + 1 <= fld::kInventoryMaxCount;
  }
  return free_entry;
}

CreationViewer* current_creation_viewer() { return current_viewer_slot(); }

void set_current_creation_viewer(CreationViewer* viewer) { current_viewer_slot() = viewer; }

// ---- CreationList ----

std::uint16_t CreationList::examine() { return static_cast<std::uint16_t>(next_row_id++); }

void CreationList::add(std::uint16_t row_id, int item, int count) {
  rows.push_back(CreationRow{row_id, to_i16(item), to_i16(count)});
}

bool CreationList::add_owned(int item) {
  // The row id is drawn before the count is known, so items not owned use up an id as well. If
  // three items are examined and the second is not held, the two rows carry ids n and n + 2; a row
  // id therefore tells the place among the examined items, not the place on screen.
  const std::uint16_t id = examine();
  const int count = fld::inventory_count(item);
  if (count == 0) return false;
  add(id, item, count);
  return true;
}

// ---- Construction and destruction ----

CreationPage::CreationPage(const CreationDescriptor* page_descriptor) : descriptor(page_descriptor) {
  // Stands in for a null descriptor, so the rest of the class can dereference the pointer
  // unchecked. It is static because the page keeps the address for its whole life.
  static constexpr CreationDescriptor kNone{};
  if (descriptor == nullptr) descriptor = &kNone;
  MenuContext& ctx = menu_context();
  set_menu_offset_table(ctx.page_graphics);
  set_menu_string_tables(menu_table_record(kEntryGlyphs), menu_table_record(kEntryStrings));

  // Without the menu data block the four item-data entries are read in one load: they lie one after another.
  if (ctx.menu_data.empty()) item_data_handle = menu_item_data_queue(loader, entry_sizes, item_data_bytes);

  make_header_box(*this);
  is_super = to_i16(static_cast<int>(descriptor->is_super));
  const MenuSession* s = session();
  // Specialty and level have to be set before the member box and its header below are built: the
  // header prints the level, and build_member_list picks members by the specialty.
  specialty = to_i16(s != nullptr ? s->specialty : 0);
  level = to_i16(is_super != 0 ? fld::super_specialty_level(specialty) : fld::specialty_level(specialty));

  make_member_box(0);
  draw_member_header();
  // A details box that already exists at this point is emptied and kept, so that no second one is
  // made on top of it.
  if (details_box != nullptr) {
    details_box->clear_text();
  } else {
    details_box = new TextBox();
    details_box->place(96, 8, 216, 80, 0);
  }

  // The boxes tile the lower screen: the help box covers y 88 to 112 at the full 312 width, and
  // the two boxes under it are 156 wide each, 0 to 156 and 156 to 312.
  help_box = new TextBox();
  help_box->place(0, 88, 312, 24, 0);
  use_page_texts(*help_box, kListPrompt);
  left_box = new TextBox();
  left_box->place(0, 112, 156, 88, 0);
  right_box = new TextBox();
  right_box->place(156, 112, 156, 88, 0);

  phase = kCreationPhaseNewLists;
  // Without the item data the phase machine waits (shown_phase equals phase) until the data is installed.
  shown_phase = ctx.menu_data.empty() ? 0 : -1;
  tool_item = 0;
  layout = 0;
  sound_id = 0;
  sound_channel = 0;
  first_scroll = first_index = second_scroll = second_index = 0;
  variation_on = 1;

  // One u16 per specialty, indexed by the number itself: specialty 5 reads the word at table + 10.
  // A negative specialty is clamped to entry 0, and a descriptor without a table gives mask 0,
  // which asks for no talent at all.
  talent_mask =
      descriptor->talent_masks != 0
          ? creation_u16(descriptor->menu_file,
                         descriptor->talent_masks + 2u * static_cast<std::uint32_t>(std::max<int>(specialty, 0)))
          : 0;

  // The page borrows this rectangle of video memory. Its pixels are kept here for the destructor
  // to put back.
  saved_vram.assign(static_cast<std::size_t>(kCreationVramW) * kCreationVramH, 0);
  const psyq::GpuRect rect{kCreationVramX, kCreationVramY, kCreationVramW, kCreationVramH};
  psyq::download_vram_rect(&rect, saved_vram.data());
  list.reset();
}

CreationPage::~CreationPage() {
  const psyq::GpuRect rect{kCreationVramX, kCreationVramY, kCreationVramW, kCreationVramH};
  // Uploads only a buffer of exactly the rectangle's size, since the upload reads that many pixels
  // from it.
  if (saved_vram.size() == static_cast<std::size_t>(kCreationVramW) * kCreationVramH) {
    psyq::upload_vram_rect(&rect, saved_vram.data());
    // Waits for the upload to end while its source, saved_vram, still exists.
    psyq::gpu_sync(0);
  }
  list.reset();
  // The slot is emptied only if it still names this page's viewer; a viewer that another page has
  // set since then stays current.
  if (item_viewer != nullptr && static_cast<ItemViewer*>(current_creation_viewer()) == item_viewer) {
    set_current_creation_viewer(nullptr);
  }
  item_data_bytes.clear();
  bgload_cancel_client(&loader);
}

bool CreationPage::detach() {
  if (menu_context().menu_data.empty() && !item_data_bytes.empty()) {
    // A read that has finished is installed even though the page is leaving, so the data is not
    // thrown away. One still running is cancelled before its buffer is emptied.
    if (bgload_idle_for(&loader)) {
      install_item_data();
    } else {
      bgload_cancel_client(&loader);
      item_data_bytes.clear();
    }
  }
  return Widget::detach();
}

// ---- Item data ----

void CreationPage::install_item_data() {
  menu_item_data_install(item_data_bytes, entry_sizes, psyq::VramRect{384, 384, 64, 64});
  item_data_handle = 0;
  // No phase equals -1, so the next comparison in tick() sees a change and runs the phase entry
  // that was held back while the data was missing.
  shown_phase = -1;
}

// Needs the menu data, because the model table is one of its records; tick() calls it once that
// data is there. The viewer goes into the page and into the shared slot, where the creation
// animation picks it up. The view numbers equal the kCreationPageView constants that the animation
// restores.
void CreationPage::attach_viewer() {
  auto* viewer = new CreationViewer(this);
  viewer->set_model_table(menu_table2_record(2));
  viewer->set_view(280, 74, 24);
  item_viewer = viewer;
  set_current_creation_viewer(viewer);
}

// ---- Phase machine ----

void CreationPage::tick() {
  MenuContext& ctx = menu_context();
  // Installing comes first, so that the viewer and the phase entry below can already use the data
  // in this same tick.
  if (ctx.menu_data.empty() && !item_data_bytes.empty() && bgload_idle_for(&loader)) install_item_data();
  if (item_viewer == nullptr && !ctx.menu_data.empty()) attach_viewer();

  // A phase's entry work runs once, when phase differs from shown_phase. shown_phase takes the
  // value before the work runs, so when the work itself moves phase on, the next tick sees a new
  // difference and enters that one. A page therefore advances by at most one entry per tick.
  if (static_cast<int>(phase) != shown_phase) {
    shown_phase = to_i16(phase);
    // Starting over also rereads the character and level, because the player may have switched
    // members since the last round.
    if (phase == kCreationPhaseNewLists) {
      character = to_i16(fld::current_character_id());
      level = to_i16(is_super != 0 ? fld::super_specialty_level(specialty) : fld::specialty_level(specialty));
      first_row_id = second_row_id = 0;
      first_item = second_item = 0;
    }
    clear_box(help_box, 16, 6);
    draw_help();
    clear_box(left_box, 16, 8);
    // The materials are drawn up to the prompt; in the later phases the left box stays empty.
    if (phase <= kCreationPhasePrompt) draw_materials();
    draw_member_header();
    bonus = to_i16(creation_bonus_now());

    switch (phase) {
      case kCreationPhaseNewLists:
        first_row_id = 0;
        first_item = 0;
        // The cursor is gone after an animation, so a new round has to make one; a round reached
        // by cancelling still has the old one.
        if (cursor == nullptr) make_cursor();
        if (cursor != nullptr) CursorGroup::clear_members(cursor);
        clear_box(right_box, 16, 8);
        list = std::make_unique<CreationList>();
        has_first_list = has_second_list = 0;
        begin_first_list();
        break;
      case kCreationPhaseSecondStart:
        second_row_id = 0;
        second_item = 0;
        if (cursor != nullptr) CursorGroup::clear_members(cursor);
        clear_box(right_box, 16, 8);
        list = std::make_unique<CreationList>();
        begin_second_list();
        break;
      case kCreationPhasePromptStart:
        if (cursor != nullptr) CursorGroup::clear_members(cursor);
        clear_box(right_box, 16, 8);
        // Dropping the list makes cursor_moved() return early during the prompt, where
        // cursor_index counts answers and not rows.
        list.reset();
        show_prompt();
        break;
      case kCreationPhaseAnimStart:
        if (sound_id != 0) {
          // The channel is remembered so that the sound can be stopped once the animation has
          // closed, in the make phase.
          sound_channel = to_i16(psyq::snd_play_sfx(menu_runtime_sound(), static_cast<std::uint32_t>(sound_id),
                                                    kMenuSoundPan, kMenuSoundVolume));
        }
        show_choice(0);
        // No input until phase 0 makes a new cursor.
        if (cursor != nullptr) {
          cursor->detach();
          cursor = nullptr;
        }
        clear_box(right_box, 16, 8);
        // start_creation_anim moves the phase on to the waiting one, and the closing dialog moves
        // it on again through child_closed, which brings the page to the make phase.
        start_animation();
        break;
      case kCreationPhaseMake:
        if (sound_id != 0 && sound_channel > 0) psyq::snd_release_channel(menu_runtime_sound(), sound_channel);
        finish();
        break;
      case kCreationPhaseFailure:
        show_failure();
        break;
      case kCreationPhaseLearn:
        try_learn();
        break;
      case kCreationPhaseEnd:
        end_cycle();
        break;
      default:
        // Odd phases wait for a choice, the animation or a message.
        break;
    }
  }
  // Runs on every tick, whether or not a phase was entered.
  Panel::tick();
}

void CreationPage::child_closed(int tag, int /*close_kind*/, int /*result*/) {
  // Dialogs that the phase machine waits for carry this tag, and closing one is what ends a
  // waiting phase. The inventory-full notice at the prompt carries another tag, so closing it
  // leaves the prompt where it is.
  if (tag == kCreationWaitTag) phase = static_cast<std::uint16_t>(phase + 1);
}

// ---- Input ----

void CreationPage::cursor_moved(int /*value*/) {
  if (!list || cursor_index < 0 || static_cast<std::size_t>(cursor_index) >= list->rows.size()) return;
  show_choice(list->rows[static_cast<std::size_t>(cursor_index)].item);
}

// Remembers the list position and the chosen row for the first material. Returns false for the
// filler row with item 0 that show_list adds to an empty list, so confirming on it changes no
// phase.
bool CreationPage::take_first_row() {
  first_scroll = right_box != nullptr && right_box->list ? right_box->list->scroll : 0;
  first_index = cursor_index;
  first_row_id = 0;
  first_item = 0;
  if (list && cursor_index >= 0 && static_cast<std::size_t>(cursor_index) < list->rows.size()) {
    const CreationRow& row = list->rows[static_cast<std::size_t>(cursor_index)];
    first_row_id = row.row_id;
    first_item = row.item;
  }
  return first_item != 0;
}

// Works as take_first_row does, but for the second material; the first choice stays untouched.
bool CreationPage::take_second_row() {
  second_scroll = right_box != nullptr && right_box->list ? right_box->list->scroll : 0;
  second_index = cursor_index;
  second_row_id = 0;
  second_item = 0;
  if (list && cursor_index >= 0 && static_cast<std::size_t>(cursor_index) < list->rows.size()) {
    const CreationRow& row = list->rows[static_cast<std::size_t>(cursor_index)];
    second_row_id = row.row_id;
    second_item = row.item;
  }
  return second_item != 0;
}

// The chosen row is stored before the phase changes, because the next phase entry replaces the
// list. The value is negated whenever the page only moves between its own phases; the plain value
// goes to the base class when there is no earlier list to return to.
void CreationPage::on_confirm(int value) {
  switch (phase) {
    case kCreationPhaseFirstList:
      if (take_first_row()) {
        phase = kCreationPhaseSecondStart;
        Widget::on_confirm(-value);
      }
      return;
    case kCreationPhaseSecondList:
      if (take_second_row()) {
        phase = kCreationPhasePromptStart;
        Widget::on_confirm(-value);
      }
      return;
    case kCreationPhasePrompt:
      // Answer 1 declines and acts like a cancel: it returns to the nearest list this page has,
      // the second before the first, and leaves the page when it has neither.
      if (cursor_index == 1) {
        if (has_second_list != 0) {
          phase = kCreationPhaseSecondStart;
          Widget::on_cancel(-value);
        } else if (has_first_list != 0) {
          phase = kCreationPhaseNewLists;
          Widget::on_cancel(-value);
        } else {
          Widget::on_cancel(value);
        }
        return;
      }
      confirm_attempt(value);
      return;
    default:
      sound = 0;
      return;
  }
}

bool CreationPage::confirm_attempt(int value) {
  // attempt() has already moved the phase on when it returns true, so nothing but the confirm
  // itself is left to do here.
  if (attempt()) {
    Widget::on_confirm(-value);
    return true;
  }
  if (refused != 0) {
    // The product could not be stored: the attempt was undone and the prompt stays behind the notice.
    open_plain_notice(*this, kNoticeInventoryFull, kCreationNoticeTag);
    sound = 0;
  }
  return false;
}

void CreationPage::on_cancel(int value) {
  switch (phase) {
    case kCreationPhaseFirstList:
      Widget::on_cancel(value);
      return;
    case kCreationPhaseSecondList:
      // Cancel at the second list restarts from the first material.
      phase = kCreationPhaseNewLists;
      Widget::on_cancel(-value);
      return;
    case kCreationPhasePrompt:
      // The has flags tell which lists were really shown. Returning to a phase whose list was
      // skipped would run straight on to the prompt again.
      if (has_second_list != 0) {
        phase = kCreationPhaseSecondStart;
        Widget::on_cancel(-value);
      } else if (has_first_list != 0) {
        phase = kCreationPhaseNewLists;
        Widget::on_cancel(-value);
      } else {
        Widget::on_cancel(value);
      }
      return;
    // In the working and waiting phases input has no effect, so its sound is dropped too.
    default:
      sound = 0;
      return;
  }
}

// ---- Panel slots ----

void CreationPage::render_row(TextBox& box, int ring_row, int item) {
  TextSpriteItem* sprite = box.select_ring_row(ring_row);
  // Without a sprite for this ring row there is nothing to draw into.
  if (sprite == nullptr) return;
  TextSprites& s = *box.sprites;
  s.set_pen_x(0);
  const CreationRow* row = list && item >= 0 && static_cast<std::size_t>(item) < list->rows.size()
                               ? &list->rows[static_cast<std::size_t>(item)]
                               : nullptr;
  // The filler row of an empty list has item and count 0 and falls to the other branch, as does an
  // index past the end of the list.
  if (row != nullptr && row->count != 0 && row->item != 0) {
    s.render_text(sprite, s.string_at(row->item));
    // The separator lives in another string list than the item names. The selected list is put
    // back afterwards, or the next row would look up its item name in the wrong one.
    const int selected = s.list;
    s.list = kListNames;
    s.set_pen_x(kRowSeparatorX);
    s.render_text(sprite, s.string_at(kCountSeparator));
    s.set_pen_x(kRowCountX);
    s.render_number(row->count);
    s.list = to_i16(selected);
  } else {
    s.render_text(sprite, s.string_at(0));
  }
  s.finish_item();
}

void CreationPage::member_changed() {
  draw_member_header();
  // The restart rereads character and level at the phase entry and draws the header again with the
  // new level.
  phase = kCreationPhaseNewLists;
}

void CreationPage::draw_title() {
  if (header_box == nullptr) return;
  header_box->set_text_attr(kListTitles);
  // Specialties count from 1, the strings from 0.
  header_box->add_string(specialty - 1);
}

void CreationPage::draw_member_header() {
  Panel::draw_member_header();
  if (member_box == nullptr) return;
  const std::uint32_t file = descriptor->menu_file;
  // Copies a zero-terminated text out of the menu file, stopping at the length limit when no zero
  // is found. Address 0 gives an empty text, so the header or the level label may be missing.
  const auto console_text = [&](std::uint32_t address) -> std::string {
    std::string text;
    if (address == 0) return text;
    for (const std::uint8_t c : menu_file_span(static_cast<std::int32_t>(file), address)) {
      if (c == 0 || text.size() >= kTextBuilderOverLength) break;
      text.push_back(static_cast<char>(c));
    }
    return text;
  };
  TextBuilder builder;
  text_builder_init(builder);
  const std::string header = console_text(descriptor->header_text);
  const std::string level_label = console_text(descriptor->level_text);
  text_builder_append(builder, header.c_str());
  text_builder_append(builder, level_label.c_str());
  text_builder_append_number(builder, level);
  member_box->ensure_text_sprites(builder.c_str());
}

void CreationPage::build_member_list() {
  const MenuSession* s = session();
  const int remembered = fld::current_slot();
  member_count = 0;
  member_pos = 0;
  // In a timed menu the member in charge is the only choice, whatever the specialty level.
  if (s != nullptr && s->timed_menu != 0) {
    member_slots[0] = to_i16(remembered);
    member_count = 1;
    return;
  }
  int best = 0;
  for (int slot = 0; slot < 8; ++slot) {
    // The character and level reads below work on the selected member, so each slot has to be
    // selected first. This moves the global selection, which is why the function ends by selecting
    // the preselected member, or the remembered one if nobody qualified.
    fld::select_member(slot);
    if (fld::current_active_character() == 0) continue;
    const int lvl = fld::specialty_level(specialty);
    if (lvl <= 0) continue;
    // The last listed member with the highest level is preselected (a later equal level wins).
    if (lvl >= best) {
      // With levels 3, 5 and 5 the position goes 0, 1, 2, and the third member is preselected.
      // Starting best at 0 makes the first listed member a candidate at any level.
      best = lvl;
      member_pos = member_count;
    }
    member_slots[static_cast<std::size_t>(member_count)] = to_i16(slot);
    ++member_count;
  }
  fld::select_member(member_count > 0 ? member_slots[static_cast<std::size_t>(member_pos)] : remembered);
}

// ---- Own slots ----

void CreationPage::begin_first_list() {
  // Member switching is offered during the first choice alone: begin_second_list takes the bit
  // away again, since a switch would make the first material meaningless.
  guide_bits = static_cast<std::uint16_t>(guide_bits | kGuideMembers);
  if (right_box != nullptr) use_item_names(*right_box);
  // Set before the hook runs, so list_first only has to clear it when there is nothing to choose.
  // The default hook does just that.
  has_first_list = 1;
  list_first();
  enter_list(has_first_list != 0);
}

void CreationPage::begin_second_list() {
  guide_bits = static_cast<std::uint16_t>(guide_bits & ~kGuideMembers);
  if (right_box != nullptr) use_item_names(*right_box);
  has_second_list = 1;
  list_second();
  enter_list(has_second_list != 0);
}

void CreationPage::enter_list(bool has_list) {
  // A list to choose from is shown and waited for; without one its choosing phase is skipped.
  if (has_list) {
    show_list();
    // One step reaches the odd phase that waits for a choice; two steps jump over it to the next
    // working phase.
    phase = static_cast<std::uint16_t>(phase + 1);
  } else {
    phase = static_cast<std::uint16_t>(phase + 2);
  }
}

void CreationPage::show_list() {
  if (!list) list = std::make_unique<CreationList>();
  // Gives the box and the cursor one row to stand on. Its item is 0, which take_first_row and
  // take_second_row refuse.
  if (list->rows.empty()) list->add(list->examine(), 0, 0);
  if (right_box == nullptr) return;
  const int rows =
      right_box->set_list_layout(static_cast<int>(list->rows.size()), kListRows, kListRowWidth, kRowStep, 16, 8);
  cursor_index = 0;
  make_grid_cursor_group(cursor, &cursor_index, kGridScroll, 1, rows, 0, 12, 0, kRowStep, right_box);
}

void CreationPage::show_prompt() {
  if (right_box != nullptr) {
    // The box was last set to item names for the lists, so its text source has to change before
    // the two answers are added.
    use_page_texts(*right_box, kListPrompt);
    right_box->add_string(0);
    right_box->add_string(1);
  }
  show_choice(0);
  cursor_index = 0;
  make_grid_cursor_group(cursor, &cursor_index, 0, 1, 2, 0, 12, 0, kRowStep, right_box);
  phase = static_cast<std::uint16_t>(phase + 1);
}

void CreationPage::start_animation() { start_creation_anim(*this); }

void CreationPage::open_message(int table, int message) {
  auto* dialog = new ConfirmDialog();
  make_confirm_message(*dialog, table, message);
  // The wait tag lets the closing dialog move the phase on by one. Callers add one themselves
  // after opening, so a message costs two steps in all, the same as skipping it with + 2.
  wait_for(dialog, kCreationWaitTag);
}

void CreationPage::finish() {
  make_item();
  if (refused != 0) {
    // The attempt checked that its product fits, and nothing changes the inventory during the animation; should
    // the product not fit all the same, nothing was taken and the inventory-full notice says why.
    open_plain_notice(*this, kNoticeInventoryFull, kCreationWaitTag);
    phase = static_cast<std::uint16_t>(phase + 1);
    return;
  }
  if (made_item == 0) {
    // Nothing was made, so there is no result to announce; both steps are taken at once and
    // show_failure comes next.
    phase = static_cast<std::uint16_t>(phase + 2);
    return;
  }
  set_item_viewer_model(*this, made_item);
  int message = kMessageVaried;
  if (varied == 0) {
    if (success != 0) play_menu_sound(kCreationSuccessSound);
    // The message names the item through font slot 0, so the slot is filled before the dialog
    // opens. The varied message skips this and the success sound.
    set_menu_font_slot(0, menu_table2_record(kEntryGlyphs), menu_table2_record(kEntryStrings), kListItemNames,
                       made_item);
    // Super specialties are tested first because their numbers overlap the ordinary ones: super
    // specialty 5 must not get the message of specialty 5.
    message = is_super != 0 ? 0 : specialty == kSpecialtyAlchemy ? 2 : specialty == kSpecialtyMp ? 3 : 0;
  }
  open_message(kListResults, message);
  phase = static_cast<std::uint16_t>(phase + 1);
}

void CreationPage::show_failure() {
  // A varied item was already announced by finish() even if the attempt failed, and a refused one
  // got its notice, so neither gets a failure message.
  if (success != 0 || varied != 0 || refused != 0) {
    phase = static_cast<std::uint16_t>(phase + 2);
    return;
  }
  // A failure that still produced an item gets the character's own line; one with no item gets the
  // general message of the specialty.
  if (made_item != 0) {
    open_message(kListFailureLines, character - 1);
  } else {
    open_message(kListFailures, specialty == kSpecialtyAlchemy ? 1 : specialty == kSpecialtyMp ? 2 : 0);
  }
  phase = static_cast<std::uint16_t>(phase + 1);
}

void CreationPage::try_learn() {
  if (descriptor->learn_chances == 0 || refused != 0) {
    phase = static_cast<std::uint16_t>(phase + 2);
    return;
  }
  // The callback gives the chance for talent i. The result is 0 for nothing learned, otherwise the
  // talent's index plus 1.
  const int learned = discover_talent(talent_mask, [this](int i) {
    // The table has ten bytes per character, one per talent: character 3 and talent 2 read offset
    // 32.
    const std::uint32_t at = descriptor->learn_chances + 10u * static_cast<std::uint32_t>(std::max<int>(character, 0)) +
                             static_cast<std::uint32_t>(i);
    return creation_u8(descriptor->menu_file, at);
  });
  if (learned != 0) {
    // Learned: the sound and the message naming the member and the talent.
    const int i = learned - 1;
    play_menu_sound(kCreationTalentSound);
    const MenuGlyphTable glyphs = menu_table_record(kEntryGlyphs);
    const MenuStringTable strings = menu_table_record(kEntryStrings);
    // Both names must be in their font slots before the message that shows them is opened.
    set_menu_font_slot(0, glyphs, strings, kListNames, character + kNameStringBase);
    set_menu_font_slot(1, glyphs, strings, kListTalents, i);
    open_message(kListResults, kMessageTalent);
    phase = static_cast<std::uint16_t>(phase + 1);
    return;
  }
  phase = static_cast<std::uint16_t>(phase + 2);
}

void CreationPage::end_cycle() {
  // A refusal counts for one round; the page then stays open and begins again with new lists.
  refused = 0;
  phase = kCreationPhaseNewLists;
}

bool CreationPage::attempt() {
  // Leaves before anything is saved or drawn, so a tool that has run out costs neither random
  // draws nor counters.
  if (tool_item != 0 && fld::inventory_count(tool_item) == 0) return false;
  refused = 0;
  // What the attempt may change besides the inventory (the generator, the game header's counters and the learn
  // marks a roll lowers, the page's own fields), kept so that an attempt whose product cannot be stored is undone
  // whole: the player makes room and tries again with the same draws.
  const runtime::RngSnapshot rng_before = runtime::rng_save();
  const fld::BlockView header = fld::game_header();
  const std::vector<std::uint8_t> header_before(header.data(), header.data() + header.size());
  const std::array<std::int16_t, 4> items_before{first_item, second_item, failure_item, success_item};
  const std::array<std::int16_t, 2> results_before{success, varied};
  const std::uint8_t no_rescue_before = no_rescue;

  // Cleared before the roll, so a roll that sets nothing means a failure without a product, and no
  // result of the last attempt is carried over.
  no_rescue = 0;
  success = 0;
  failure_item = 0;
  success_item = 0;

  // Without every talent bit of the specialty the level counts as 0 (every level-based chance is 0), but the
  // variant still makes its draws, so the generator advances as in a real attempt.
  const std::uint32_t talents = fld::current_stats().u32(kStatsTalentBits);
  const std::uint32_t mask = static_cast<std::uint32_t>(talent_mask);
  // Every bit of the mask is needed: mask 5 with talents 1 fails, with talents 7 it passes. A mask
  // of 0 passes for everyone.
  if (!creation_talent_waived() && (talents & mask) != mask) {
    const std::int16_t real_level = level;
    level = 0;
    roll();
    level = real_level;
  } else {
    roll();
  }

  // Turns a failure into a success only when the roll named a success product and did not set
  // no_rescue. It stands before the counters, so a rescued attempt is counted as a success.
  if (success == 0 && success_item != 0 && no_rescue == 0 && ap::ap_no_fail_crafting()) success = 1;

  count_in_header(kHeaderCreationAttempts);
  if (success != 0) count_in_header(kHeaderCreationSuccesses);

  varied = 0;
  if (variation_on != 0) {
    // Both draws are made on every attempt, also when there is no product to vary.
    bool failure_changed = false;
    const int d1 = static_cast<int>(runtime::rng_below(100));
    // The draw is 0 to 99 and the limit is included, so a limit of N accepts N + 1 values out of
    // 100.
    if (d1 <= kCreationVariantChanceMax && failure_item != 0) {
      const int v = creation_variant_of(failure_item);
      if (v != failure_item) {
        failure_item = to_i16(v);
        failure_changed = true;
      }
    }
    const int d2 = static_cast<int>(runtime::rng_below(100));
    bool success_changed = false;
    if (d2 <= kCreationVariantChanceMax && success_item != 0) {
      const int v = creation_variant_of(success_item);
      if (v != success_item) {
        success_item = to_i16(v);
        success_changed = true;
      }
    }
    // Both branches come to one rule: varied tells whether the product really handed out was
    // changed. On a success only the change of the success item counts, on a failure only that of
    // the failure item. If the attempt failed and just the success item changed, varied stays 0.
    if (success_changed) {
      varied = (success != 0 || failure_changed) ? 1 : 0;
    } else {
      varied = (success == 0 && failure_changed) ? 1 : 0;
    }
  }

  // This can only be asked now, because the roll and the variation decide which item has to fit.
  // The materials are still in the inventory; make_item takes them after the animation.
  if (!product_fits()) {
    runtime::rng_restore(rng_before);
    // Undoes the counters above as well as whatever the roll changed in the header, so a refused
    // attempt leaves no trace in the saved numbers.
    std::copy(header_before.begin(), header_before.end(), header.data());
    first_item = items_before[0];
    second_item = items_before[1];
    failure_item = items_before[2];
    success_item = items_before[3];
    success = results_before[0];
    varied = results_before[1];
    no_rescue = no_rescue_before;
    // Set after the restore, to tell confirm_attempt that the notice is due.
    refused = 1;
    runtime::trace("creation_refused");
    return false;
  }
  phase = static_cast<std::uint16_t>(phase + 1);
  return true;
}

void CreationPage::list_first() { has_first_list = 0; }

void CreationPage::list_second() { has_second_list = 0; }

// The default makes no draws and leaves the cleared fields alone, so an attempt fails with no
// product.
void CreationPage::roll() {}

void CreationPage::draw_help() {
  if (help_box == nullptr) return;
  for (const auto& [id, table] : kHelpTables) {
    if (id == specialty) use_page_texts(*help_box, table);
  }
  // Help is added in the three choosing phases; in the others n stays -1 and the box, cleared just
  // before by tick(), remains empty.
  int n = -1;
  if (phase == kCreationPhaseFirstList) n = 0;
  if (phase == kCreationPhaseSecondList) n = 1;
  if (phase == kCreationPhasePrompt) n = 2;
  if (n >= 0) help_box->add_string(n);
}

void CreationPage::draw_materials() {
  if (left_box == nullptr) return;
  use_page_texts(*left_box, kListMaterials);
  // This bit hides the materials but not the tool, which is drawn further down in any case.
  if ((layout & kCreationNoMaterials) == 0) {
    add_string_in_mode(*left_box, 0, kModeLabel);
    left_box->text_sprites().default_mode = kModeNormal;
    if (first_item != 0) {
      if ((layout & kCreationFirstFromPageTable) != 0) {
        use_page_texts(*left_box, kListPageItems);
        // Here first_item is not an item id but a number counted from 1 into the page's own
        // strings; in the next branch it is a character number.
        left_box->add_string(first_item - 1);
      } else if ((layout & kCreationFirstIsCharacter) != 0) {
        use_page_texts(*left_box, kListNames);
        left_box->add_string(first_item + kNameStringBase);
      } else {
        left_box->add_item_name(first_item);
      }
    }
    if (second_item != 0) left_box->add_item_name(second_item);
  }
  if (tool_item != 0) {
    // The names above may have switched the box to another string list, so the materials table is
    // selected again for the tool label. The fixed pen position keeps that label in place however
    // many materials were listed.
    use_page_texts(*left_box, kListMaterials);
    left_box->pen_x = 16;
    left_box->pen_y = kToolPenY;
    add_string_in_mode(*left_box, 1, kModeLabel);
    left_box->add_item_with_count(tool_item);
  }
}

void CreationPage::show_choice(int item) {
  // Outside the two prompt phases the choice is shown as a model, and item 0 takes the model away.
  // At the prompt the specialty's description is shown instead.
  if (phase != kCreationPhasePromptStart && phase != kCreationPhasePrompt) {
    set_item_viewer_model(*this, item);
    return;
  }
  set_item_viewer_model(*this, 0);
  show_description();
}

void CreationPage::show_description() {
  if (details_box == nullptr) return;
  clear_box(details_box, 16, 8);
  use_page_texts(*details_box, kListDescriptions);
  TextSprites& s = details_box->text_sprites();
  const std::uint16_t before = s.default_mode;
  s.default_mode = kModeText;
  details_box->add_string_value(specialty - 1, 1);
  s.default_mode = before;
}

bool CreationPage::product_fits() const {
  const int made = success != 0 ? success_item : failure_item;
  return creation_product_fits(made, first_item, second_item, tool_item);
}

void CreationPage::make_item() {
  made_item = success != 0 ? success_item : failure_item;
  // The product must fit before anything is taken: a full stack or a full inventory would lose both the
  // materials and the product.
  if (made_item != 0 && !creation_product_fits(made_item, first_item, second_item, tool_item)) {
    // finish() tests this flag before it looks at made_item, so the player gets the notice and not
    // the path for an attempt that made nothing.
    refused = 1;
    made_item = 0;
    return;
  }
  // Removal comes before the add, the same order creation_product_fits played through, so an entry
  // emptied here can take the product. The materials are used up by a failed attempt too.
  fld::inventory_remove_one(first_item);
  fld::inventory_remove_one(second_item);
  fld::inventory_remove_one(tool_item);
  if (made_item != 0) fld::inventory_add(fld::inventory(), made_item, 1, 1);

  // Ordinary and super specialties have separate lists because the same number means different
  // things: 5 is reported as a super specialty but not as an ordinary one.
  const bool reported =
      is_super != 0 ? contains(kReportedSupers, specialty) : contains(kReportedSpecialties, specialty);
  // Variants are reported under their base item, so a varied product counts as the item it came
  // from. Products of failed attempts are reported as well, with the flag false.
  if (reported && made_item != 0) ap::ap_craft_made(creation_base_of(made_item), success != 0);
}

}  // namespace kv::game::menu
