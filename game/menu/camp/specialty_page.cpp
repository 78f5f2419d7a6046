// Menu page 2, the specialty page: the entry list, the killer-move view and the spell grid of the current member,
// the tables of menu file 3004 behind them, and the bench refusals.
//
// Index: Tables · Member decisions · Texts · SpecialtyPage (build, drawing, descriptions, buttons) · Page handler
#include "game/menu/camp/specialty_page.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

#include "disc/glyphs.h"
#include "game/ap/seed.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/killer_moves.h"
#include "game/menu/camp/specialty_dialogs.h"
#include "game/menu/camp/specialty_tables.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "runtime/base/log.h"

namespace kv::game::menu {

namespace f = kv::game::field;

namespace {

// Stats-record offsets of the member's moves and spells.
constexpr std::size_t kStatsLearnedFlags = 60;  // s8 per move or spell position 0-31
// Moves index this by move number and spells by place + 1, so the first spell's level is at 140.
// Index 0 is not used.
constexpr std::size_t kStatsLevels = 138;       // i16 at 138 + 2m, m = 1-32
// These four bytes form a 2 x 2 grid, read as 204 + 2 x row + slot: slot A holds 204 and its combo
// move 206, slot B 205 and its combo move 207. move_slot_offset and on_confirm rely on this
// spacing.
constexpr std::size_t kStatsMoveSlotA = 204;
constexpr std::size_t kStatsMoveSlotB = 205;
constexpr std::size_t kStatsComboSlotA = 206;
constexpr std::size_t kStatsComboSlotB = 207;
constexpr std::size_t kStatusMp = 36;

// Page string groups.
constexpr int kGroupSpecialtyNames = 4;
constexpr int kGroupSpecialtyTexts = 7;
constexpr int kGroupMoveLabels = 12;
constexpr int kGroupEntryNames = 15;
constexpr int kGroupEntryTexts = 16;
constexpr int kGroupSpellNames = 44;
constexpr int kGroupSpellTexts = 45;
// Strings of group 12.
constexpr int kStringCost = 0;
constexpr int kStringLevel = 1;
constexpr int kStringSlotA = 2;
constexpr int kStringSlotB = 3;
constexpr int kStringPartnerNotice = 4;
// Marks of the spell grid (strings of the spell-name group).
constexpr int kStringCastable = 16;
constexpr int kStringNotCastable = 18;

// Layout.
constexpr int kLeftX = 0, kRightX = 156, kBoxY = 88, kBoxW = 156, kBoxH = 112, kWideW = 312;
constexpr int kSpellRowsVisible = 7;
constexpr int kSpellRowWidth = 284;
constexpr int kSpellColumnStep = 150;
constexpr int kSpellMarkWidth = 12;
constexpr int kLevelCostY = 64;
/// The language layout table's entry for the x of the MP label.
constexpr std::size_t kLayoutCostLabelX = 10;
// This bit is added to the member guide on the moves view, while kGuideSpells replaces the whole
// guide value.
constexpr std::uint16_t kGuideLinkCombo = 0x0002;
constexpr std::uint16_t kGuideSpells = 0x0005;
// Bench notices in the header band.
constexpr int kPulseCycleList = 2;
constexpr int kPulseCycleSpells = 3;

// The value is put together byte by byte, lowest first, so the address needs no alignment. An
// address with fewer than four bytes left reads as 0, which killer_move_byte takes as no table.
std::uint32_t table_u32(std::uint32_t address) {
  const auto bytes = table_bytes(address);
  if (bytes.size() < 4) return 0;
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool character_ok(int character) { return character >= 1 && character <= f::kCharacterCount; }

// The result is also the index into kCasterSpellCounts and kCasterSpellLists, so the three arrays
// must stay in the same order. A character who casts nothing gives -1, which callers must test
// before indexing.
int caster_index(int character) {
  for (int i = 0; i < kSpellCasterCount; ++i) {
    if (kSpellCasters[static_cast<std::size_t>(i)] == character) return i;
  }
  return -1;
}

std::string console_text(std::uint32_t address) { return console_text_of(table_bytes(address)); }

f::MemberStats stats() { return f::current_stats(); }

/// Whether the current member is somebody's partner.
bool is_partner_of_someone() {
  // This looks for another record that names the current member, while has_partner reads the
  // member's own partner byte. The callers that draw or confirm moves test this one first, so it
  // wins if both hold.
  const int c = f::current_character_id();
  return c != 0 && f::find_partner_of(c) != 0;
}

bool has_partner() { return stats().u8(kStatsPartner) != 0; }

// ---- Texts ----

/// String n at the pen in colour mode `mode`; a negative n only advances the pen.
void add_line(TextBox& box, int mode, int n) {
  // The blank line matters for a member without a page kind: the list's first entry is then -1,
  // which build_mode turns into string -1, and the entries below must still line up with the
  // cursor rows.
  if (n < 0) {
    box.pen_y = static_cast<std::int16_t>(box.pen_y + box.line_step);
    return;
  }
  box.text_sprites().default_mode = static_cast<std::uint16_t>(mode);
  box.add_string(n);
}

/// Removes every cursor group of the widget (the cursor stays).
void clear_cursor_groups(Widget& widget) {
  if (widget.cursor == nullptr) return;
  for (auto& group : widget.cursor->groups) group.reset();
  // The index goes back to 0 because the group it pointed at is gone; move_slot_offset reads it to
  // tell slot A from slot B.
  widget.cursor->current_group = 0;
}

}  // namespace

// ---- Tables ----

int specialty_page_kind(int character) {
  if (!character_ok(character)) return 0;
  const int kind = table_u8(kSpecialtyKindTable + static_cast<std::uint32_t>(character));
  // Only the two kinds the page knows open anything; any other byte is treated as no kind.
  return kind == 1 || kind == 2 ? kind : 0;
}

int killer_move_name_group(int character) {
  return character_ok(character) ? table_u8(kMoveNameGroupTable + static_cast<std::uint32_t>(character)) : 0;
}

int killer_move_text_group(int character) {
  return character_ok(character) ? table_u8(kMoveTextGroupTable + static_cast<std::uint32_t>(character)) : 0;
}

int killer_move_byte(int character, int move) {
  if (!character_ok(character) || move < 1 || move > kMoveCount) return 0;
  // The table holds one four-byte pointer per character, each leading to that character's bytes,
  // with move 1 at offset 0.
  const std::uint32_t base = table_u32(kMoveBytePointerTable + 4 * static_cast<std::uint32_t>(character));
  if (base == 0) return 0;
  // The pointer comes from the file: it is resolved like any other address (outside the image reads as 0).
  return table_u8(base + static_cast<std::uint32_t>(move - 1));
}

int spell_byte(int spell) {
  if (spell < 1 || spell > 255) return 0;
  return table_u8(kSpellByteTable + static_cast<std::uint32_t>(spell));
}

bool spell_castable(int spell) {
  if (spell == 0) return false;
  // The list ends at a 0 or at the image's end; a list without its end is read no further than 256 bytes.
  const auto list = table_bytes(kCastableSpellList);
  // An unterminated list simply stops at the bound, and a spell not found by then counts as not
  // castable.
  for (std::size_t i = 0; i < list.size() && i < 256; ++i) {
    if (list[i] == 0) return false;
    if (list[i] == spell) return true;
  }
  return false;
}

int caster_spell_count(int character) {
  const int i = caster_index(character);
  if (i < 0) return 0;
  // The count indexes the 32 learned flags and the 32 places of the spell table: bounded to 32.
  return std::min(table_u8(kCasterSpellCounts[static_cast<std::size_t>(i)]), kSpellPlaces);
}

// The index is checked against the 32 places, not against this caster's own count, so a caller
// walking the list must stop at caster_spell_count.
int caster_spell(int character, int index) {
  const int i = caster_index(character);
  if (i < 0 || index < 0 || index >= kSpellPlaces) return 0;
  return table_u8(kCasterSpellLists[static_cast<std::size_t>(i)] + static_cast<std::uint32_t>(index));
}

// ---- Member decisions ----

int& current_specialty_id() {
  // One value is shared by the page and its dialogs. on_confirm must store the id before it makes
  // a dialog, since the dialog's constructor takes its specialty from here.
  static int id = 0;
  return id;
}

// Either of equipment slots 5 and 6 is enough.
bool wears_link_item() { return f::equipped_item(6) == kLinkItem || f::equipped_item(5) == kLinkItem; }

// With "a spell cast" as what, the line ends in " is on the bench: a spell cast refused".
std::string bench_refusal_line(int character, std::string_view what) {
  std::string line = "[ap] bench: ";
  line += ap::character_name(character);
  line += " is on the bench";
  line += ": ";
  line += what;
  line += " refused";
  return line;
}

// A true result means the caller must stop. The log line is written on each refusal, so callers
// first rule out choices that would do nothing anyway.
bool refuse_on_bench(std::string_view what) {
  if (!f::bench_slot_selected()) return false;
  runtime::log_line(bench_refusal_line(f::current_character_id(), what));
  return true;
}

// ---- SpecialtyPage: build ----

SpecialtyPage::SpecialtyPage() {
  MenuContext& ctx = menu_context();
  set_menu_offset_table(ctx.page_graphics);
  set_menu_string_tables(menu_table_record(1), menu_table_record(0));
  make_header_box(*this);
  make_member_box(0);
  // The details box of the item pages (CreationPage::make_text_box): at (96, 8), 216 x 80.
  details_box = new TextBox();
  details_box->place(96, 8, 216, 80, 0);
  make_item_viewer(*this, 280, 74, 24);
  // The constructor makes no list, move or spell box; the first tick sees this mode, picks the
  // starting view and builds it.
  mode = kSpecialtyModeUnbuilt;
  clear_cursor_groups(*this);
}

SpecialtyPage::~SpecialtyPage() = default;

// Fills the entries and returns the mode the page should start in. Entry 0 is a negative number
// for the member's moves or spells view, and the learned specialties follow as positive ids in
// table order.
int SpecialtyPage::build_specialty_list() {
  entries.fill(0);
  entry_count = 0;
  const int c = specialty_page_kind(f::current_character_id());
  // The complement keeps this entry below zero: kind 0 gives -1, kind 1 gives -2 and kind 2 gives
  // -3. Negating the last two gives the mode to build, so on_confirm can store the entry straight
  // into mode.
  entries[0] = static_cast<std::int16_t>(~c);
  entry_count = 1;
  for (const int id : kPageSpecialties) {
    if (f::specialty_level(id) > 0) entries[static_cast<std::size_t>(entry_count++)] = static_cast<std::int16_t>(id);
  }
  // Without a learned specialty the list is skipped: kind 1 starts in mode 2 and kind 2 in mode 3.
  // Kind 0 gives 1, the list with its single blank row.
  return entry_count == 1 ? c + 1 : 1;
}

// A negative mode is a request to rebuild as its positive value. Handlers only set it, and the
// boxes are replaced here, before the panel's own tick, so no handler tears down boxes while it is
// still running.
void SpecialtyPage::tick() {
  if (mode == kSpecialtyModeUnbuilt) {
    home = static_cast<std::int16_t>(build_specialty_list());
    // mode is set before build_mode because the member header and the descriptions drawn from
    // there depend on it.
    mode = home;
    build_mode(mode);
  } else if (mode < 0) {
    mode = static_cast<std::int16_t>(-mode);
    build_mode(mode);
  }
  Panel::tick();
}

// Replaces the lower half of the page for one view. The old boxes are detached and their pointers
// cleared first, because the spells view makes no left box and child_closed tests that pointer
// before drawing.
void SpecialtyPage::build_mode(int new_mode) {
  if (left_box != nullptr) left_box->detach();
  if (right_box != nullptr) right_box->detach();
  left_box = nullptr;
  right_box = nullptr;
  clear_cursor_groups(*this);
  const bool benched = f::bench_slot_selected();

  if (new_mode == kSpecialtyModeList) {
    left_box = new TextBox();
    left_box->place(kLeftX, kBoxY, kBoxW, kBoxH, 0);
    page_cursor = 0;
    make_grid_cursor_group(cursor, &page_cursor, 0, 1, std::max<int>(entry_count, 1), 0, 20, 0, kRowStep, left_box);
    right_box = new TextBox();
    right_box->place(kRightX, kBoxY, kBoxW, kBoxH, 0);
    left_box->pen_x = 16;
    left_box->pen_y = 16;
    left_box->line_step = kRowStep;
    for (int i = 0; i < entry_count; ++i) {
      const int e = entries[static_cast<std::size_t>(i)];
      if (e < 0) {
        left_box->set_text_attr(kGroupEntryNames);
        // Entry -2 gives string 0, -3 gives string 1, and -1 gives -1, which only moves the pen.
        add_line(*left_box, kModeNormal, -e - 2);
      } else {
        left_box->set_text_attr(kGroupSpecialtyNames);
        // Only the specialties are dimmed for a benched member; the moves and spells entries stay
        // normal because on_confirm still opens them.
        add_line(*left_box, benched ? kModeDim : kModeNormal, e - 1);
      }
    }
    guide_bits = kGuideMembers;
  } else if (new_mode == kSpecialtyModeMoves) {
    left_box = new TextBox();
    left_box->place(kLeftX, kBoxY, kBoxW, kBoxH, 0);
    right_box = new TextBox();
    right_box->place(kRightX, kBoxY, kBoxW, kBoxH, 0);
    guide_bits = kGuideMembers;
    // Partner links and combo slots are made current before they are shown.
    f::party_tick();
    move_row = 0;
    move_row2 = 0;
    // A member who is someone's partner has no slots to choose here, so the cursor gets one row
    // beside the notice that draw_killer_moves writes.
    if (is_partner_of_someone()) {
      make_grid_cursor_group(cursor, &move_row, 0, 1, 1, 0, 18, 0, 58, left_box);
    } else {
      if (wears_link_item() && !benched) guide_bits |= kGuideLinkCombo;
      if (has_partner()) {
        // With a partner each slot has its own two-row group and its own row variable. The tops,
        // 26 and 82, are 56 apart, like the labels at 8 and 64 in draw_killer_moves; the two
        // places must change together.
        make_grid_cursor_group(cursor, &move_row, 0, 1, 2, 0, 26, 0, kRowStep, left_box);
        make_grid_cursor_group(cursor, &move_row2, 0, 1, 2, 0, 82, 0, kRowStep, left_box);
      } else {
        // Without a partner one group steps 58 from slot A to slot B, matching the labels at 14
        // and 72.
        make_grid_cursor_group(cursor, &move_row, 0, 1, 2, 0, 32, 0, 58, left_box);
      }
    }
    draw_killer_moves(*left_box);
    // The header is drawn again because its MP line has a different wording in this mode when the
    // link item is worn.
    draw_member_header();
  } else if (new_mode == kSpecialtyModeSpells) {
    right_box = new TextBox();
    right_box->place(kLeftX, kBoxY, kWideW, kBoxH, 0);
    // Places that are not learned stay 0, which draws as an empty cell and cannot be cast or
    // toggled.
    spells.fill(0);
    const int character = f::current_character_id();
    const int n = caster_spell_count(character);
    const f::MemberStats member = stats();
    for (int i = 0; i < n; ++i) {
      const int flag = member.s8(kStatsLearnedFlags + static_cast<std::size_t>(i));
      // The flag's sign is carried into the cell: flag 1 with spell 12 stores 12, flag -1 stores
      // -12. The sign sets the name's colour, so code that needs the spell itself takes the
      // absolute value.
      if (flag != 0) spells[static_cast<std::size_t>(i)] = flag * caster_spell(character, i);
    }
    // Two spells share a row, rounded up: 7 spells need 4 rows, and the last cell of the fourth is
    // empty.
    const int rows = (n + 1) / 2;
    right_box->set_text_attr(kGroupSpellNames);
    right_box->set_list_layout(std::max(rows, 1), kSpellRowsVisible, kSpellRowWidth, kRowStep, 16, 8);
    page_cursor = 0;
    // A grid needs one row to stand on; a member without spells gets one empty row.
    const int visible = std::max(std::min(rows, kSpellRowsVisible), 1);
    make_grid_cursor_group(cursor, &page_cursor, kGridScroll, 2, visible, 0, 12, kSpellColumnStep, kRowStep, right_box);
    if (cursor != nullptr) cursor->cursor_flags |= kCursorRenderAll;
    guide_bits = kGuideSpells;
  }
  // The details box outlives the rebuild, so its text is replaced for the new view and cursor.
  describe_selection();
}

// ---- SpecialtyPage: drawing ----

void SpecialtyPage::render_row(TextBox& box, int ring_row, int item) {
  // Rows are drawn this way only in the spells view; the other views write their text once when
  // built.
  if (mode != kSpecialtyModeSpells || box.select_ring_row(ring_row) == nullptr) return;
  TextSprites& sprites = *box.sprites;
  const int number = sprites.current;
  for (int column = 0; column < 2; ++column) {
    // List row 3 shows places 6 and 7. The bound matters because the row number comes from the
    // list and not from the array.
    const int place = 2 * item + column;
    if (place < 0 || place >= kSpellPlaces) continue;
    draw_spell_cell(sprites, number, column * kSpellColumnStep, spells[static_cast<std::size_t>(place)]);
  }
  // The row is finished once, after both columns, since they share one text item.
  sprites.finish_item();
}

// Draws the mark and then the name 12 to its right. Both come from the spell-name group that
// build_mode selected on the box, with spell numbers starting at 1 and strings at 0.
void SpecialtyPage::draw_spell_cell(TextSprites& sprites, int item, int x, int value) {
  if (value == 0) return;
  const int spell = std::abs(value);
  // A benched member's castable spells get the not-castable mark, in step with the refusal in
  // on_confirm. The name's colour still follows only the sign.
  if (spell_castable(spell) && !f::bench_slot_selected()) {
    render_string_at(sprites, item, x, kModeOn, kStringCastable);
  } else {
    render_string_at(sprites, item, x, kModeLabel, kStringNotCastable);
  }
  render_string_at(sprites, item, x + kSpellMarkWidth, value < 0 ? kModeDim : kModeNormal, spell - 1);
}

void SpecialtyPage::draw_killer_moves(TextBox& box) {
  box.clear_text();
  box.line_step = kRowStep;
  const f::MemberStats member = stats();
  const int names = killer_move_name_group(f::current_character_id());
  // The slot byte is the string number itself, without the - 1 used for spells. The label group is
  // selected again afterwards, because the next label is written without choosing a group.
  const auto move_line = [&](std::size_t offset) {
    box.set_text_attr(names);
    add_line(box, kModeNormal, member.u8(offset));
    box.set_text_attr(kGroupMoveLabels);
  };
  box.set_text_attr(kGroupMoveLabels);
  if (is_partner_of_someone()) {
    add_string_at(box, 16, 14, kModeNormal, kStringPartnerNotice);
  } else if (has_partner()) {
    add_string_at(box, 16, 8, kModeLabel, kStringSlotA);
    move_line(kStatsMoveSlotA);
    move_line(kStatsComboSlotA);
    add_string_at(box, 16, 64, kModeLabel, kStringSlotB);
    move_line(kStatsMoveSlotB);
    move_line(kStatsComboSlotB);
  } else {
    add_string_at(box, 16, 14, kModeLabel, kStringSlotA);
    move_line(kStatsMoveSlotA);
    add_string_at(box, 16, 72, kModeLabel, kStringSlotB);
    move_line(kStatsMoveSlotB);
  }
}

void SpecialtyPage::draw_title() {
  Panel::draw_title();
  // The notice is added to the title the panel has just drawn, so the base call must come first.
  if (header_box == nullptr || !f::bench_slot_selected()) return;
  if (mode == kSpecialtyModeList) {
    header_box->pen_x = 164;
    header_box->pen_y = 4;
    header_box->add_text("Benched: can't use");
    pulse_phase = 0;
    pulse_cycle = kPulseCycleList;
  } else if (mode == kSpecialtyModeSpells) {
    header_box->pen_x = 248;
    header_box->pen_y = 0;
    header_box->add_text("Benched");
    header_box->pen_x = 248;
    header_box->pen_y = 8;
    header_box->add_text("no cast");
    pulse_phase = 0;
    pulse_cycle = kPulseCycleSpells;
  }
}

void SpecialtyPage::draw_member_header() {
  Panel::draw_member_header();
  if (member_box == nullptr) return;
  // The link-item wordings apply only in the moves view. While a rebuild is pending, mode is
  // negative and the plain wording is used.
  std::uint32_t first = kMpLineText;
  if (mode == kSpecialtyModeMoves && wears_link_item()) {
    first = has_partner() ? kMpLineTextPartner : kMpLineTextNoPartner;
  }
  TextBuilder line;
  text_builder_init(line);
  text_builder_append(line, console_text(first).c_str());
  text_builder_append(line, console_text(kMpLineTextB).c_str());
  text_builder_append(line, console_text(kMpLineTextC).c_str());
  text_builder_append_number(line, f::current_status().s16(kStatusMp));
  member_box->ensure_text_sprites(line.c_str());
}

// ---- SpecialtyPage: descriptions ----

int SpecialtyPage::spell_place() const { return page_cursor >= 0 && page_cursor < kSpellPlaces ? page_cursor : -1; }

// Gives the stats offset of the move under the cursor. With a partner, the second group at row 1
// gives 205 + 2 = 207; without one, row 1 gives 205.
int SpecialtyPage::move_slot_offset() const {
  if (!has_partner()) return static_cast<int>(kStatsMoveSlotA) + std::clamp<int>(move_row, 0, 1);
  const bool second = cursor != nullptr && cursor->current_group == 1;
  const int row = std::clamp<int>(second ? move_row2 : move_row, 0, 1);
  return static_cast<int>(second ? kStatsMoveSlotB : kStatsMoveSlotA) + 2 * row;
}

void SpecialtyPage::describe_selection() {
  if (details_box == nullptr) return;
  // Clearing comes before every early return, so an empty cell or an entry without text does not
  // keep the previous description.
  details_box->clear_text();
  details_box->pen_x = 16;
  details_box->pen_y = 8;
  details_box->line_step = kRowStep;
  if (mode == kSpecialtyModeList) {
    if (page_cursor < 0 || page_cursor >= entry_count) return;
    const int e = entries[static_cast<std::size_t>(page_cursor)];
    if (e == kEntrySpells || e == kEntryMoves) {
      details_box->set_text_attr(kGroupEntryTexts);
      add_line(*details_box, kModeNormal, e == kEntrySpells ? 1 : 0);
    } else if (e > 0) {
      details_box->set_text_attr(kGroupSpecialtyTexts);
      details_box->text_sprites().default_mode = kModeText;
      details_box->add_string_value(e - 1, 1);
    }
  } else if (mode == kSpecialtyModeMoves) {
    describe_killer_move(stats().u8(static_cast<std::size_t>(move_slot_offset())));
  } else if (mode == kSpecialtyModeSpells) {
    const int place = spell_place();
    if (place < 0) return;
    const int spell = std::abs(spells[static_cast<std::size_t>(place)]);
    if (spell == 0) return;
    details_box->set_text_attr(kGroupSpellTexts);
    details_box->text_sprites().default_mode = kModeText;
    details_box->add_string_value(spell - 1, 1);
    // The level goes by the spell's place in the member's list, while the cost byte below goes by
    // the spell number. Mixing the two would show another spell's values.
    const int level = stats().s16(kStatsLevels + 2 * static_cast<std::size_t>(place + 1));
    describe_level_cost(*details_box, level, spell_byte(spell));
  }
}

void SpecialtyPage::describe_killer_move(int move) {
  if (details_box == nullptr) return;
  details_box->clear_text();
  details_box->pen_x = 16;
  details_box->pen_y = 8;
  details_box->line_step = kRowStep;
  // An empty slot holds 0 and leaves the box blank.
  if (move <= 0 || move > kMoveCount) return;
  const int character = f::current_character_id();
  details_box->set_text_attr(killer_move_text_group(character));
  details_box->text_sprites().default_mode = kModeText;
  details_box->add_string_value(move, 1);
  const int level = stats().s16(kStatsLevels + 2 * static_cast<std::size_t>(move));
  describe_level_cost(*details_box, level, killer_move_byte(character, move));
}

// One byte carries both a flag that hides the level line and, under kCostMask, the base cost. The
// cost shown is the one left after equipment, and its label's x depends on the release language.
void SpecialtyPage::describe_level_cost(TextBox& box, int level, int byte) {
  box.set_text_attr(kGroupMoveLabels);
  if ((byte & kNoLevelLine) == 0) {
    add_string_at(box, 16, kLevelCostY, kModeLabel, kStringLevel);
    add_number_at(box, 80, kLevelCostY, kModeNormal, level, 4);
  }
  const disc::LanguageUiTable& layout = disc::language_sprite_table(disc::release_language());
  add_string_at(box, layout.fields[kLayoutCostLabelX], kLevelCostY, kModeLabel, kStringCost);
  add_number_at(box, 192, kLevelCostY, kModeNormal, f::cost_after_equipment(item_view, byte & kCostMask), 2);
}

void SpecialtyPage::cursor_moved(int /*value*/) { describe_selection(); }

// ---- SpecialtyPage: buttons ----

void SpecialtyPage::on_confirm(int value) {
  if (mode == kSpecialtyModeMoves) {
    // Nothing opens for someone's partner, matching the notice shown in place of the slots.
    if (is_partner_of_someone()) return;
    // The list writes the byte 204 + 2 x row + group. Without a partner the move row picks slot A (204) or B
    // (205); with a partner the confirm value names the grid (1: slot A and its combo move 206, 2: slot B and
    // 207) and that grid's cursor is the row.
    int row = 0;
    int group = std::clamp<int>(move_row, 0, 1);
    if (has_partner()) {
      group = value == 2 ? 1 : 0;
      row = std::clamp<int>(group == 1 ? move_row2 : move_row, 0, 1);
    }
    wait_for(new KillerMoveList(this, row, group), kSpecialtyTagMoveList);
    Widget::on_confirm(value);
    return;
  }
  if (mode == kSpecialtyModeSpells) {
    const int place = spell_place();
    if (place < 0) return;
    const int spell = std::abs(spells[static_cast<std::size_t>(place)]);
    // Spell 0 is never castable, so empty cells stop here too, before the bench check could log a
    // refusal for them.
    if (!spell_castable(spell)) return;
    if (refuse_on_bench("a spell cast")) return;
    wait_for(new SpellTarget(this, spell, place), kSpecialtyTagSpellTarget);
    Widget::on_confirm(value);
    return;
  }
  if (mode != kSpecialtyModeList) return;
  // A cursor outside the list counts as entry 0, which opens nothing.
  const int e = page_cursor >= 0 && page_cursor < entry_count ? entries[static_cast<std::size_t>(page_cursor)] : 0;
  if (e > 0 && refuse_on_bench("specialty " + std::to_string(e))) return;
  current_specialty_id() = e;
  if (e > 0) {
    // An id without a dialog gives null, and the page then waits for nothing.
    if (SpecialtyDialog* dialog = make_specialty_dialog(*this, e)) wait_for(dialog, kSpecialtyTagDialog);
  } else if (e == kEntrySpells || e == kEntryMoves) {
    // The entry is negative, so storing it asks the next tick to build that view.
    mode = static_cast<std::int16_t>(e);
  }
  Widget::on_confirm(value);
}

void SpecialtyPage::on_cancel(int value) {
  // Cancel returns to the list only if the member's page started there. A member without
  // specialties started directly in the moves or spells view, so cancel goes on to the base with a
  // positive value.
  if ((mode == kSpecialtyModeMoves || mode == kSpecialtyModeSpells) && home == kSpecialtyModeList) {
    mode = -kSpecialtyModeList;
    Widget::on_cancel(-std::abs(value));
    return;
  }
  Widget::on_cancel(std::abs(value));
}

void SpecialtyPage::on_third_button(int value) {
  if (!(wears_link_item() && mode == kSpecialtyModeMoves)) {
    Widget::on_third_button(value);
    return;
  }
  // The refusal returns without calling the base handler.
  if (refuse_on_bench("the Link Combo")) return;
  wait_for(new LinkComboDialog(this), kSpecialtyTagLinkCombo);
  Widget::on_third_button(-std::abs(value));
}

void SpecialtyPage::on_fourth_button(int value) {
  if (mode == kSpecialtyModeSpells) {
    const int place = spell_place();
    if (place >= 0 && spells[static_cast<std::size_t>(place)] != 0) {
      auto& cell = spells[static_cast<std::size_t>(place)];
      // The cell and the saved flag change sign together, keeping cell = flag x spell. Flag 1
      // becomes -1, the byte 0xff, which reads back as -1 when the grid is next built. A second
      // press restores both.
      cell = -cell;
      const f::MemberStats member = stats();
      const std::size_t flag = kStatsLearnedFlags + static_cast<std::size_t>(place);
      member.set_u8(flag, static_cast<std::uint32_t>(-member.s8(flag)));
      if (cursor != nullptr) cursor->cursor_flags |= kCursorRenderAll;
      value = -std::abs(value);
    }
  }
  Panel::on_fourth_button(value);
}

void SpecialtyPage::child_closed(int tag, int close_kind, int /*result*/) {
  switch (tag) {
    case kSpecialtyTagMoveList:
      if (left_box != nullptr) draw_killer_moves(*left_box);
      describe_selection();
      break;
    case kSpecialtyTagLinkCombo:
      // The negative mode rebuilds the moves view at the next tick, so the slots, cursor groups
      // and header are made afresh from the member's records.
      if (close_kind == kCloseChosen) mode = -kSpecialtyModeMoves;
      break;
    case kSpecialtyTagDialog:
      describe_selection();
      // A dialog that closed with a choice closes the page as well; after any other close the page
      // stays open.
      if (close_kind == kCloseChosen) close_with(0);
      break;
    default:
      break;
  }
}

void SpecialtyPage::member_changed() {
  // The new member may have another kind or other specialties, so the starting view is worked out
  // again. The negated value leaves the rebuild to the next tick, while the header is redrawn at
  // once.
  home = static_cast<std::int16_t>(build_specialty_list());
  mode = static_cast<std::int16_t>(-home);
  draw_member_header();
}

// ---- Page handler ----

void specialty_page_handler(MenuPages& pages) {
  // Entering records the page and pushes a new one, leaving goes back, and the next phase moves to
  // the shop page. Other phases do nothing.
  switch (pages.phase) {
    case kPagePhaseEnter:
      pages.note_page();
      pages.push(new SpecialtyPage());
      break;
    case kPagePhaseLeave:
      pages.back();
      break;
    case kPagePhaseNext:
      pages.go_to(kSpecialtyShopPage);
      break;
    default:
      break;
  }
}

}  // namespace kv::game::menu
