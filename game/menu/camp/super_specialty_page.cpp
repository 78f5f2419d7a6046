// Camp-menu page 16: the page handler, the SuperPage layer over CreationPage and the eight super-specialty
// pages. Super 1, 5, 7 and 8 make items through the creation cycle; Super 2, 3, 4 and 6 open at a short prompt
// and change story flags, play a song or a voice clip, or end the camp menu.
//
// Index: Numbers and helpers; Story flags; Table and handler; SuperPage; Choice pages; Super1; Super2; Super3;
// Super4; Super5; Super6; Super7; Super8.
#include "game/menu/camp/super_specialty_page.h"

#include <algorithm>
#include <array>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/fx/callways.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/creation_common.h"
#include "game/menu/camp/creation_variants.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "psyq/sound_driver.h"
#include "runtime/host/rng.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// ---- Numbers and helpers ----

constexpr int kModeRefused = 4;

// String tables of file 3011's offset table.
constexpr int kListSuperLevel = 8;  // line 3: the super level's label
// Table 9 holds help strings 0 to 2.
constexpr int kListSuper2 = 12;    // the song's prompt line
constexpr int kListSuper3 = 13;    // the two switch lines
constexpr int kListSuper4 = 14;    // the voice prompt line
constexpr int kListSuper6 = 15;    // the three answers
// Adding the super id to this base lands on the same tables the message constants below name, so a
// page's help and its result messages share one table: Super2 gives 2 + 15 = 17. Moving one means
// moving the other.
constexpr int kListHelpBase = 15;  // help table of super id n: n + 15
constexpr int kListSuper2Messages = 17;
constexpr int kListSuper3Messages = 18;
constexpr int kListSuper4Messages = 19;
constexpr int kListSuper5Texts = 20;
constexpr int kListSuper6Messages = 21;

// Member graphics of the super member box.
constexpr int kSuperBoxAnimation = 18;
constexpr int kSuperBoxGraphicFlags = 0x0c00;
constexpr int kMemberCellW = 22;
constexpr int kMemberCellH = 32;
constexpr int kSuperLevelX = 110;

// Super 1.
constexpr int kS1ToolBonus = 509;
// Six consecutive item ids. Super1::roll combines the two chosen rows with a factor of 6, so the
// size of this range, that factor and the tables indexed by the result belong together.
constexpr int kS1First = 279;
constexpr int kS1Last = 284;
constexpr std::uint32_t kS1Chances = 0x80083cf4u;
constexpr std::uint32_t kS1Kinds = 0x80083c78u;
constexpr std::uint32_t kS1Products = 0x80083cc6u;
constexpr std::uint32_t kS1Failures = 0x80083c9au;
constexpr int kS1RareItem = 417;
// Super 2.
constexpr int kS2Tool = 53;
constexpr int kS2ItemsFirst = 45;
constexpr int kS2ItemsLast = 52;
constexpr int kS2FlagsFirst = 47;
constexpr int kS2FlagsLast = 62;
constexpr std::int32_t kS2SongEntry = 2734;
constexpr int kS2SongKind = 17;
// Super 3.
constexpr int kS3Flag = 37;
// Super 4.
constexpr int kS4FlagA = 12;
constexpr int kS4FlagB = 14;
constexpr std::uint32_t kS4ClipEntries = 0x80083d16u;
constexpr int kS4ClipKind = 2;
// Super 5.
constexpr int kS5ToolBonus = 462;
constexpr std::uint32_t kS5Characters = 0x80083d68u;
constexpr std::uint32_t kS5Products = 0x80083d30u;
constexpr int kS5Positions = 12;
constexpr int kS5RareOffset = 28;
constexpr int kS5Failure = 163;
// Super 6.
constexpr int kS6Tool = 54;
constexpr int kS6FlagA = 735;
constexpr int kS6FlagB = 736;
// Super 7.
constexpr int kS7ToolBonus = 459;
constexpr std::uint32_t kS7Materials = 0x80083d74u;
constexpr std::uint32_t kS7ListsOwned = 0x80083e8cu;
constexpr std::uint32_t kS7ChancesOwned = 0x80083ec4u;
constexpr std::uint32_t kS7Lists = 0x80083e70u;
constexpr std::uint32_t kS7Chances = 0x80083ea8u;
constexpr int kS7Failure = 676;
// Super 8.
constexpr std::uint32_t kS8Products = 0x80083e4cu;
constexpr std::uint32_t kS8Chances = 0x80083e64u;
constexpr std::size_t kHeaderLearnMarksA = 88;   // 144 bytes, 12 x 12
constexpr std::size_t kHeaderLearnMarksB = 232;  // 144 bytes, 12 x 12
constexpr int kS8Failure = 474;

// Used as the bound of a random draw over a table in the menu file, so the table's own length
// decides the odds and no count is kept in the code.
int entries_at(const CreationPage& page, std::uint32_t address) {
  return static_cast<int>(creation_list(page.descriptor->menu_file, address).size());
}

// The mode is a default shared by whatever is added to the box next, so it is saved and put back;
// otherwise later strings would take on this one's mode.
void add_in_mode(TextBox& box, int n, int mode) {
  TextSprites& s = box.text_sprites();
  const std::uint16_t before = s.default_mode;
  s.default_mode = static_cast<std::uint16_t>(mode);
  box.add_string(n);
  s.default_mode = before;
}

/// Takes one unit of the first choice aside, builds the same candidates again, and gives the unit back.
void list_without_first(CreationPage& page, int first, int last) {
  // The unit has to be gone while the rows are built, so the second list sees the stock as if the
  // first choice were already spent. It is returned at once because nothing has been made yet; an
  // early exit between the two calls would lose the item.
  fld::inventory_remove_one(page.first_item);
  for (int item = first; item <= last; ++item) page.list->add_owned(item);
  fld::inventory_add_one(page.first_item);
}

// The step is relative, so a caller's count is only right for the phase in which the cycle calls
// it. Steps of 1 and 2 rely on the numeric order of the phase constants.
void advance(CreationPage& page, int steps) { page.phase = static_cast<std::uint16_t>(page.phase + steps); }

// ---- Table and handler ----

struct SuperRow {
  std::int16_t tool_item;
  std::int16_t sound_id;
  std::int16_t layout;
};
// Row id - 1 belongs to super id, so the order must match construct_super: id 5 reads row 4, with
// tool 164, sound 59 and the layout whose first choice is a character. A 0 in the first column
// means the page has no tool item.
constexpr std::array<SuperRow, kSuperLast> kSuperTable{{
    {0, 59, 0},
    {kS2Tool, 0, kCreationNoMaterials},
    {0, 0, kCreationNoMaterials},
    {0, 0, kCreationNoMaterials},
    {164, 59, kCreationFirstIsCharacter},
    {kS6Tool, 0, kCreationNoMaterials},
    {470, 94, 0},
    {473, 59, kCreationNoMaterials},
}};

CreationPage* construct_super(int id) {
  switch (id) {
    case 1:
      return new Super1();
    case 2:
      return new Super2();
    case 3:
      return new Super3();
    case 4:
      return new Super4();
    case 5:
      return new Super5();
    case 6:
      return new Super6();
    case 7:
      return new Super7();
    case 8:
      return new Super8();
    default:
      return nullptr;
  }
}

}  // namespace

// ---- Story flags ----

bool story_flag(int n) { return fld::field_flag(n); }

void set_story_flag(int n, bool on) { fld::set_field_flag(n, on); }

// ---- Table and handler ----

CreationPage* make_super_page(int id) {
  CreationPage* page = construct_super(id);
  // This test must come before the table lookup: for id 0, id - 1 would turn into a huge index
  // when cast to an unsigned size.
  if (page == nullptr) return nullptr;
  const SuperRow& row = kSuperTable[static_cast<std::size_t>(id - 1)];
  page->tool_item = row.tool_item;
  page->sound_id = row.sound_id;
  page->layout = row.layout;
  page->variation_on = 1;
  return page;
}

void super_specialty_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter: {
      pages.note_page();
      const MenuSession* s = menu_context().session;
      // Without a session the id becomes 0, for which no page is built, so the handler takes the
      // same way back as for an unknown specialty.
      CreationPage* page = make_super_page(s != nullptr ? s->specialty : 0);
      if (page == nullptr) {
        pages.back();
        return;
      }
      pages.push(page);
      break;
    }
    case kPagePhaseLeave:
      pages.back();
      break;
    case kPagePhaseNext:
      // A page that closed with a result ends the whole camp menu (Super4's success).
      pages.go_to(kMenuPageQuit);
      break;
    default:
      break;
  }
}

// ---- SuperPage ----

SuperPage::SuperPage() : CreationPage(&kCreationSuperDescriptor) {}

void SuperPage::draw_member_header() {
  if (member_box == nullptr) return;
  // Asking for a slot's id also selects that member, so the current slot is remembered here and
  // selected again after the loop. Without that, the page would go on with the last slot visited.
  const int current = fld::current_slot();
  member_box->clear_text();
  // Every party member, four to a row.
  for (int slot = 0; slot < 8; ++slot) {
    const int id = fld::select_member_id(slot);
    if (id <= 0) continue;
    // The place comes from the slot number, not from a count of members drawn, so an empty slot
    // leaves a gap. Slot 5 is column 1 of row 1, at x 22 and y 32.
    member_box->pen_x = to_i16(kMemberCellW * (slot % 4));
    member_box->pen_y = to_i16(kMemberCellH * (slot / 4));
    add_member_graphic(*member_box, id, kSuperBoxAnimation, kSuperBoxGraphicFlags);
  }
  fld::select_member(current);
}

// The member list holds just the current member, so the page has no other member to switch to.
void SuperPage::build_member_list() {
  member_slots[0] = to_i16(fld::current_slot());
  member_count = 1;
  member_pos = 0;
}

// No failure display here: the phase just moves two steps on. try_learn does the same, so the
// super pages pass through both stages without effect.
void SuperPage::show_failure() { advance(*this, 2); }

void SuperPage::try_learn() { advance(*this, 2); }

void SuperPage::draw_help() {
  if (help_box == nullptr) return;
  // The table is chosen before the phase tests because the string numbers 0 to 2 mean something
  // only within it. In a phase other than the three tested, no help string is added.
  if (specialty >= kSuperFirst && specialty <= kSuperLast) use_page_texts(*help_box, specialty + kListHelpBase);
  if (phase == kCreationPhaseFirstList) help_box->add_string(0);
  if (phase == kCreationPhaseSecondList) help_box->add_string(1);
  if (phase == kCreationPhasePrompt) help_box->add_string(2);
}

void SuperPage::draw_materials() {
  if (left_box == nullptr) return;
  use_page_texts(*left_box, kListSuperLevel);
  add_in_mode(*left_box, 3, kModeLabel);
  // The super level in 2 digits beside its label.
  TextSprites& s = left_box->text_sprites();
  // Adding the label has already moved the pen to the following row, so one row step is taken off
  // y to put the digits on the label's line. The base class then draws the materials from the
  // unchanged pen.
  s.next_x = to_i16(left_box->pen_x + kSuperLevelX);
  s.next_y = to_i16(left_box->pen_y - kRowStep);
  s.add_number(level, 2);
  CreationPage::draw_materials();
}

// ---- Choice pages ----

void SuperChoicePage::begin_first_list() {
  // The candidates are examined as a list would be, but no list is shown: the page opens at its prompt and
  // cancel there closes it.
  list->add_owned(1);
  if (examined_items() >= 2) list->add_owned(2);
  has_first_list = 0;
  has_second_list = 0;
  if (right_box != nullptr) {
    right_box->pen_x = 16;
    right_box->pen_y = 8;
    right_box->line_step = kRowStep;
  }
  // The pen must be set before this call, as the answers are written at it. The call also sets
  // cursor_index, so the starting answer (for Super3, the flag's current state) is in place when
  // the cursor group is bound to that index.
  write_choices();
  make_grid_cursor_group(cursor, &cursor_index, 0, 1, choice_rows(), 0, 12, 0, kRowStep, right_box);
  phase = kCreationPhasePrompt;
}

// ---- Super1 ----

Super1::Super1() = default;

void Super1::list_first() {
  for (int item = kS1First; item <= kS1Last; ++item) list->add_owned(item);
}

void Super1::list_second() { list_without_first(*this, kS1First, kS1Last); }

void Super1::roll() {
  const int b = bonus + creation_tool_bonus(kS1ToolBonus);
  // Both choices form one index with the first row as the high digit: rows 2 and 3 give 6 * 2 + 3
  // = 15. The order of choosing therefore matters, as rows 3 and 2 give 20.
  const int a = 6 * first_row_id + second_row_id;
  if (level != 0) {
    const int c = u8_at(*this, at(kS1Chances, a));
    // At level 5 a table byte of 2 gives 100 / 2 = 50; at level 10 a byte of 1 gives 150, cut to
    // 90. The bonus is added after the cut, so the sum may pass 90. A zero byte means no base
    // chance and avoids a division by zero.
    const int chance = c != 0 ? std::min((10 * level + 50) / c, 90) : 0;
    success = creation_draw_below(chance + b) ? 1 : 0;
  }
  const int k = u8_at(*this, at(kS1Kinds, a));
  // The kind byte picks both results, so several combinations can share one product and failure
  // pair. The index is doubled because those tables hold two-byte values.
  success_item = s16_at(*this, at(kS1Products, 2 * k));
  failure_item = s16_at(*this, at(kS1Failures, 2 * k));
  // The rare product replaces the regular one whether or not the attempt succeeded.
  if (draw_n(255) == 0) success_item = kS1RareItem;
}

// ---- Super2 ----

Super2::Super2() = default;

// The loader is a member of the page, so its requests have to be cancelled before it is destroyed.
Super2::~Super2() { bgload_cancel_client(&song_loader); }

void Super2::write_choices() {
  if (right_box == nullptr) return;
  use_page_texts(*right_box, kListSuper2);
  right_box->add_string(0);
  cursor_index = 0;
}

// Without the tool the attempt is refused and the phase stays put. Otherwise it returns true even
// when a requirement fails, so that the matching message is shown: 1 for too few items, 2 for too
// few flags. The tool is used up only when both tests pass.
bool Super2::attempt() {
  if (fld::inventory_count(kS2Tool) == 0) return false;
  message = 0;
  success = 0;
  int owned = 0;
  // Counts different items, not units: nine of item 45 still add 1. At least four of the eight
  // items are needed, and then at least eight of the sixteen flags.
  for (int item = kS2ItemsFirst; item <= kS2ItemsLast; ++item) owned += fld::inventory_count(item) > 0 ? 1 : 0;
  if (owned > 3) {
    int set = 0;
    for (int n = kS2FlagsFirst; n <= kS2FlagsLast; ++n) set += story_flag(n) ? 1 : 0;
    if (set > 7) {
      success = 1;
      fld::inventory_remove_one(kS2Tool);
      if (load_entry != 0) bgload_cancel(load_entry);
      load_entry = to_i16(bgload_queue(&song_loader, kS2SongEntry, 0, {}, 0, 0));
    } else {
      message = 2;
    }
  } else {
    message = 1;
  }
  advance(*this, 1);
  return true;
}

void Super2::start_animation() {
  // On success the tick plays the song once it is read.
  if (success != 0) return;
  open_message(kListSuper2Messages, message);
  phase = 13;
}

void Super2::tick() {
  CreationPage::tick();
  // Idle covers a failed read as well as a finished one. In both cases the entry is released and
  // the phase set to the end, so a missing song cannot leave the page waiting. The release comes
  // after play_music because that call is handed the entry's data.
  if (load_entry == 0 || !bgload_idle_for(&song_loader)) return;
  const BgLoadEntry* entry = bgload_entry(load_entry);
  fld::Callways* task = fld::callways();
  if (entry != nullptr && !entry->target.empty() && (entry->flags & kBgLoadFailed) == 0 && task != nullptr) {
    task->play_music(entry->target, kS2SongKind, level);
  }
  bgload_cancel(load_entry);
  load_entry = 0;
  phase = kCreationPhaseEnd;
}

// ---- Super3 ----

Super3::Super3() = default;

void Super3::write_choices() {
  if (right_box == nullptr) return;
  use_page_texts(*right_box, kListSuper3);
  // The sprite count is taken before the two strings are added, so the selection entry begins at
  // the first of them and spans both lines.
  right_box->add_selection_entry(&cursor_index, right_box->text_sprites().count, 2);
  right_box->add_string(0);
  right_box->add_string(1);
  cursor_index = story_flag(kS3Flag) ? 1 : 0;
}

// Replaces the creation page's confirm: no tool is checked and nothing is rolled. The flag is
// written at once from the cursor, index 1 setting it and index 0 clearing it, the same mapping
// write_choices uses to place the cursor.
void Super3::on_confirm(int value) {
  if (phase == kCreationPhasePrompt) {
    set_story_flag(kS3Flag, cursor_index != 0);
    advance(*this, 1);
  }
  Widget::on_confirm(-value);
}

void Super3::start_animation() {
  open_message(kListSuper3Messages, 1);
  phase = 13;
}

void Super3::draw_help() {
  if (help_box == nullptr || phase != kCreationPhasePrompt) return;
  use_page_texts(*help_box, kListSuper3Messages);
  help_box->add_string(0);
}

// ---- Super4 ----

Super4::Super4() = default;

Super4::~Super4() { bgload_cancel_client(&clip_loader); }

bool Super4::usable() {
  return !story_flag(kS4FlagA) && !story_flag(kS4FlagB) && fld::field_context().script_globals.u8(kGlobalWorldMap) != 0;
}

void Super4::write_choices() {
  if (right_box == nullptr) return;
  use_page_texts(*right_box, kListSuper4);
  add_in_mode(*right_box, 0, usable() ? kModeNormal : kModeRefused);
  cursor_index = 0;
}

bool Super4::attempt() {
  // The refused colour on the prompt does not block the button, so the condition is tested again
  // here; false leaves the phase and load untouched.
  if (!usable()) return false;
  // Success is decided now but shown only after the clip: level 10 without a bonus draws against
  // 40. The clip is queued either way, and its number comes from a table with two bytes per
  // character id, so id 3 reads at offset 6.
  success = creation_draw_below(bonus + 4 * level) ? 1 : 0;
  const int slot = fld::random_active_slot();
  const int c = slot >= 0 ? fld::select_member_id(slot) : 0;
  const int clip = creation_u16(descriptor->menu_file, at(kS4ClipEntries, 2 * c));
  if (load_entry != 0) bgload_cancel(load_entry < 0 ? -load_entry : load_entry);
  load_entry = to_i16(bgload_queue(&clip_loader, clip, 0, {}, 0, 0));
  channel = 0;
  advance(*this, 1);
  return true;
}

// Nothing is opened at this point; tick opens the message once the clip has ended.
void Super4::start_animation() {}

// The sign of load_entry holds the state: positive while the clip is being read, negative once it
// was started or skipped, 0 when there is none. The negated number still names the entry, so its
// data is kept until the channel falls silent. After a failed read the channel is 0, and the
// message opens in the same tick.
void Super4::tick() {
  CreationPage::tick();
  if (load_entry > 0 && bgload_done(load_entry)) {
    const BgLoadEntry* entry = bgload_entry(load_entry);
    channel = 0;
    if (entry != nullptr && !entry->target.empty() && (entry->flags & kBgLoadFailed) == 0) {
      std::uint32_t handle = 0;
      channel = to_i16(psyq::snd_play_clip(menu_runtime_sound(), entry->target, kS4ClipKind, &handle));
    }
    load_entry = to_i16(-load_entry);
  }
  if (load_entry < 0) {
    if (channel > 0 && psyq::snd_channel_sound(menu_runtime_sound(), channel) != 0) return;
    bgload_cancel(-load_entry);
    load_entry = 0;
    open_message(kListSuper4Messages, success + 1);
    phase = 13;
  }
}

// A failed attempt returns to fresh lists for another try. A successful one closes the page with a
// result, which the page handler's next phase turns into a move to the quit page.
void Super4::end_cycle() {
  if (success == 0) {
    phase = kCreationPhaseNewLists;
    return;
  }
  // The voice ends the camp menu: the main menu then reports its creation result to the field.
  if (MenuSession* s = menu_context().session) s->creation_done = 1;
  close_with(0);
}

// ---- Super5 ----

Super5::Super5() = default;

void Super5::render_row(TextBox& box, int ring_row, int item) {
  TextSpriteItem* sprite = box.select_ring_row(ring_row);
  if (sprite == nullptr) return;
  TextSprites& s = *box.sprites;
  s.set_pen_x(0);
  // Rows of this page's first list carry character ids in their item field. An index outside the
  // list, or no list, gives id 0 and so string 0 rather than a name.
  const int id = list && item >= 0 && static_cast<std::size_t>(item) < list->rows.size()
                     ? list->rows[static_cast<std::size_t>(item)].item
                     : 0;
  // The character's name only (no count).
  s.render_text(sprite, s.string_at(id != 0 ? id + kNameStringBase : 0));
  s.finish_item();
}

void Super5::list_first() {
  for (int slot = 0; slot < 8; ++slot) {
    const int id = fld::select_member_id(slot);
    if (id <= 0) continue;
    list->add(list->examine(), id, 1);
  }
  if (right_box != nullptr) use_page_texts(*right_box, kListNames);
}

void Super5::show_choice(int item) {
  // At the prompt the description as the other pages show it, but the viewer keeps its model.
  if (phase == kCreationPhasePromptStart || phase == kCreationPhasePrompt) {
    show_description();
    return;
  }
  // The chosen value in this list is a character id, so it must not reach the viewer as an item
  // model; 0 is passed instead. The same id then picks the description string, and id 0 leaves the
  // box blank.
  set_item_viewer_model(*this, 0);
  if (details_box == nullptr) return;
  details_box->clear_text();
  details_box->pen_x = 16;
  details_box->pen_y = 8;
  details_box->line_step = kRowStep;
  use_page_texts(*details_box, kListSuper5Texts);
  if (item != 0) details_box->add_string(item);
}

void Super5::roll() {
  const int b = bonus + creation_tool_bonus(kS5ToolBonus);
  // A character missing from the table keeps position 0 and so gets the first product.
  int k = 0;
  for (int pos = 0; pos < kS5Positions; ++pos) {
    if (u8_at(*this, at(kS5Characters, pos)) == first_item) {
      k = pos;
      break;
    }
  }
  // The rare table: a draw below 10 divides by 7 instead of 3 and reads products 28 bytes further on.
  const bool low = draw_n(100) < 10;
  // At level 5 the usual chance is 80 / 3 = 26 and the rare one 80 / 7 = 11, before the bonus.
  // Position 3 reads its product at byte 6, or at 6 + 28 = 34 in the rare case.
  const int d = low ? 16 * level / 7 : 16 * level / 3;
  if (level != 0) success = creation_draw_below(d + b) ? 1 : 0;
  failure_item = kS5Failure;
  success_item = s16_at(*this, at(kS5Products, 2 * k + (low ? kS5RareOffset : 0)));
  // The chosen character is not consumed.
  first_item = 0;
}

// ---- Super6 ----

Super6::Super6() = default;

void Super6::write_choices() {
  if (right_box == nullptr) return;
  use_page_texts(*right_box, kListSuper6);
  for (int n = 0; n < 3; ++n) right_box->add_string(n);
  cursor_index = 0;
}

void Super6::on_confirm(int value) {
  if (phase != kCreationPhasePrompt) {
    CreationPage::on_confirm(value);
    return;
  }
  // The two flags exclude each other: answer 1 sets A and clears B, answer 0 the reverse. If
  // either is already set, the page only reports it, with message 4 for A or 3 for B, and keeps
  // the tool. Without the tool the confirm is dropped before it reaches the widget. A new choice
  // shows message answer + 1.
  const int answer = cursor_index;
  if (answer == 2) {
    // Both flags off, silently.
    set_story_flag(kS6FlagA, false);
    set_story_flag(kS6FlagB, false);
    phase = kCreationPhaseEnd;
  } else if (story_flag(kS6FlagA)) {
    result = 4;
    phase = kCreationPhaseAnimStart;
  } else if (story_flag(kS6FlagB)) {
    result = 3;
    phase = kCreationPhaseAnimStart;
  } else if (fld::inventory_count(kS6Tool) == 0) {
    return;
  } else {
    fld::inventory_remove_one(kS6Tool);
    set_story_flag(kS6FlagA, answer == 1);
    set_story_flag(kS6FlagB, answer == 0);
    result = answer + 1;
    phase = kCreationPhaseAnimStart;
  }
  Widget::on_confirm(-value);
}

void Super6::start_animation() {
  open_message(kListSuper6Messages, result);
  phase = 13;
}

void Super6::draw_help() {
  if (help_box == nullptr || phase != kCreationPhasePrompt) return;
  use_page_texts(*help_box, kListSuper6Messages);
  help_box->add_string(0);
}

// ---- Super7 ----

Super7::Super7() = default;

void Super7::list_first() {
  for (const std::uint16_t item : creation_list(descriptor->menu_file, kS7Materials)) list->add_owned(item);
}

void Super7::roll() {
  const int b = bonus + creation_tool_bonus(kS7ToolBonus);
  // Holding the tool counts twice: it adds its bonus to the chance and also switches to another
  // pair of product and chance tables.
  const bool owned = fld::inventory_count(kS7ToolBonus) > 0;
  std::uint32_t l = u32_at(*this, at(owned ? kS7ListsOwned : kS7Lists, 4 * first_row_id));
  std::uint32_t c = u32_at(*this, at(owned ? kS7ChancesOwned : kS7Chances, 4 * first_row_id));
  const int m = l != 0 ? entries_at(*this, l) : 0;
  if (m != 0) {
    // One draw serves both lists, which run in parallel: draw 3 moves 3 bytes into the chances and
    // 6 into the two-byte products. Separate draws would pair a product with another product's
    // chance.
    const int d = draw_n(m);
    c = at(c, d);
    l = at(l, 2 * d);
  }
  const int e = c != 0 ? u8_at(*this, c) : 0;
  // At level 5 a byte of 2 gives 80 / 2 = 40; at level 10 a byte of 1 gives 120, cut to 90 before
  // the bonus is added.
  const int chance = e != 0 ? std::min((8 * level + 40) / e, 90) : 0;
  if (level != 0) success = creation_draw_below(chance + b) ? 1 : 0;
  failure_item = kS7Failure;
  success_item = l != 0 ? s16_at(*this, l) : 0;
}

// ---- Super8 ----

Super8::Super8() = default;

void Super8::roll() {
  // Before every attempt one learn mark may be lowered (a quarter of the time in each table).
  const int a = draw_n(12);
  const int b = draw_n(12);
  const int c = draw_n(4);
  if (c == 0 || c == 1) {
    const fld::BlockView header = fld::game_header();
    // The mark lies in a 12 x 12 table of bytes in the game header: a = 2 and b = 5 give 29, so
    // byte 117 in the first table or 261 in the second. The change stays whether or not the
    // attempt then succeeds, and a mark at 0 is left alone so that it cannot wrap.
    const std::size_t mark = (c == 1 ? kHeaderLearnMarksB : kHeaderLearnMarksA) + static_cast<std::size_t>(12 * a + b);
    const std::uint32_t v = header.u8(mark);
    if (v != 0) header.set_u8(mark, v - 1);
  }
  const int f = creation_pick(entries_at(*this, kS8Products));
  const int g = u8_at(*this, at(kS8Chances, f));
  if (level != 0) {
    // Unlike Super1 and Super7 there is no cap and no tool bonus: level 5 with a byte of 4 gives
    // 40 / 4 = 10 plus the page's bonus. At level 0 success keeps the value it had.
    const int chance = g != 0 ? 8 * level / g : 0;
    success = creation_draw_below(chance + bonus) ? 1 : 0;
  }
  failure_item = kS8Failure;
  success_item = s16_at(*this, at(kS8Products, 2 * f));
}

}  // namespace kv::game::menu
