// Menu page 2, the specialty page: the current member's killer moves (fighters) or spells (spell casters) and
// the specialties usable outside battle (oracle, music, practice, scout, familiar); arranging killer moves and
// link combos, switching spells on and off, casting spells on the party and opening the specialty dialogs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/menu/framework/dialog.h"

namespace kv::game::menu {

struct MenuPages;
class TextBox;
class TextSprites;

// ---- Numbers ----

/// The specialty page's number in the page machine.
inline constexpr int kSpecialtyPage = 2;
/// The page the page machine opens when the page closes with a value (the familiar's shop).
inline constexpr int kSpecialtyShopPage = 11;
/// The menu file that holds the page's tables and texts.
inline constexpr std::int32_t kSpecialtyMenuFile = 3004;

/// Tables of menu file 3004 (console addresses).
inline constexpr std::uint32_t kSpecialtyKindTable = 0x80084057u;    // u8 + character id: 1 moves, 2 spells
inline constexpr std::uint32_t kMoveNameGroupTable = 0x80084167u;    // u8 + character id
inline constexpr std::uint32_t kMoveTextGroupTable = 0x80084173u;    // u8 + character id
inline constexpr std::uint32_t kMoveBytePointerTable = 0x800841acu;  // u32 + 4 x character id
inline constexpr std::uint32_t kSpellByteTable = 0x8008406fu;        // u8 + spell id
inline constexpr std::uint32_t kCastableSpellList = 0x80084064u;     // u8 list ended by 0
inline constexpr std::uint32_t kMpLineText = 0x8008354cu;            // member header's first text
inline constexpr std::uint32_t kMpLineTextPartner = 0x80083534u;     // the same, mode 2, link item, partner
inline constexpr std::uint32_t kMpLineTextNoPartner = 0x80083540u;   // the same, mode 2, link item, none
inline constexpr std::uint32_t kMpLineTextB = 0x80083550u;           // second text
inline constexpr std::uint32_t kMpLineTextC = 0x80083558u;           // third text with the MP directive

/// The four spell casters: character ids, the address of each one's spell count and of its spell list.
inline constexpr int kSpellCasterCount = 4;
inline constexpr std::array<int, kSpellCasterCount> kSpellCasters{2, 8, 3, 11};
inline constexpr std::array<std::uint32_t, kSpellCasterCount> kCasterSpellCounts{0x800840b0u, 0x800840b1u, 0x800840b2u,
                                                                                 0x800840b3u};
inline constexpr std::array<std::uint32_t, kSpellCasterCount> kCasterSpellLists{0x800840b4u, 0x800840ccu, 0x800840e0u,
                                                                                0x800840f8u};

/// Moves and spells 1-32 per member; the entry list and the spell table hold 32 places.
inline constexpr int kMoveCount = 32;
inline constexpr int kSpecialtyEntryPlaces = 32;
inline constexpr int kSpellPlaces = 32;
/// A move byte or spell byte: bits 0-6 the MP cost; bit 7 set = no level line.
inline constexpr std::uint8_t kCostMask = 0x7f;
inline constexpr std::uint8_t kNoLevelLine = 0x80;

/// The link item: worn in equipment slot 6 or 5 it allows link combos.
inline constexpr int kLinkItem = 348;

/// Page modes (a negative mode asks the next tick to rebuild in mode -mode).
inline constexpr std::int16_t kSpecialtyModeUnbuilt = 0;
inline constexpr std::int16_t kSpecialtyModeList = 1;
inline constexpr std::int16_t kSpecialtyModeMoves = 2;
inline constexpr std::int16_t kSpecialtyModeSpells = 3;

/// Entry values besides specialty ids.
inline constexpr std::int16_t kEntryNothing = -1;
inline constexpr std::int16_t kEntryMoves = -2;
inline constexpr std::int16_t kEntrySpells = -3;

/// The specialties usable from the page, in list order.
inline constexpr int kSpecialtyOracle = 2;
inline constexpr int kSpecialtyMusic = 3;
inline constexpr int kSpecialtyPractice = 8;
inline constexpr int kSpecialtyScout = 9;
inline constexpr int kSpecialtyFamiliar = 12;
inline constexpr std::array<int, 5> kPageSpecialties{kSpecialtyOracle, kSpecialtyMusic, kSpecialtyPractice,
                                                     kSpecialtyScout, kSpecialtyFamiliar};

/// Wait tags of the page's children.
inline constexpr int kSpecialtyTagMoveList = 1;
inline constexpr int kSpecialtyTagLinkCombo = 2;
inline constexpr int kSpecialtyTagDialog = 3;
inline constexpr int kSpecialtyTagSpellTarget = 9;

// ---- Tables of file 3004 (every missing value reads as 0) ----

/// The page kind of a character: 1 killer moves, 2 spells, 0 none (also for a missing table or id).
int specialty_page_kind(int character);
/// The string group of the character's killer-move names (string 0 = the empty slot).
int killer_move_name_group(int character);
/// The string group of the character's killer-move descriptions (string m for move m).
int killer_move_text_group(int character);
/// The move byte of move m (1-32) of the character; 0 when missing.
int killer_move_byte(int character, int move);
/// The spell byte of a spell id; 0 when missing.
int spell_byte(int spell);
/// Whether the spell (non-zero) is in the castable list; the list ends at a 0 or a missing byte.
bool spell_castable(int spell);
/// The spell count of a caster (2, 8, 3, 11), at most 32; 0 for any other character.
int caster_spell_count(int character);
/// Spell id `index` of a caster's list; 0 when missing or out of range.
int caster_spell(int character, int index);

// ---- Member decisions ----

/// The specialty id last confirmed on the page (or -2, -3); the specialty dialogs read it when built.
int& current_specialty_id();
/// Whether the current member wears the link item in equipment slot 6 or 5.
bool wears_link_item();
/// For a member in a bench slot: logs "[ap] bench: <name> is on the bench: <what> refused" and answers true;
/// otherwise false. Nothing else changes.
bool refuse_on_bench(std::string_view what);
/// The bench refusal line for a character and a refused action (without the trailing newline).
std::string bench_refusal_line(int character, std::string_view what);

// ---- The page ----

/// Page 2's handler: phase 1 builds and pushes the page, phase 2 goes back, phase 3 opens the shop page.
void specialty_page_handler(MenuPages& pages);

/// The specialty page (a Panel).
class SpecialtyPage : public Panel {
 public:
  /// Builds the page: string tables, header box, member box, details box, item viewer (280, 74, 24); mode 0,
  /// no content boxes, the cursor group emptied.
  SpecialtyPage();
  ~SpecialtyPage() override;

  /// Slot 8: mode 3 draws one row of two spell cells.
  void render_row(TextBox& box, int ring_row, int item) override;
  /// Slot 9: builds or rebuilds the page for its mode, then the panel tick.
  void tick() override;
  /// Slot 10: a child closed (by its wait tag).
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 12: describe_selection.
  void cursor_moved(int value) override;
  /// Slot 13: uses the entry, move slot or spell under the cursor.
  void on_confirm(int value) override;
  /// Slot 14: back to the entry list, or closes the page.
  void on_cancel(int value) override;
  /// Slot 15: the Link Combo dialog (mode 2 with the link item).
  void on_third_button(int value) override;
  /// Slot 16: switches the spell under the cursor off or on (mode 3).
  void on_fourth_button(int value) override;
  /// Slot 21: rebuilds the list for the new member; mode -home.
  void member_changed() override;
  /// Slot 22: the panel's title and the bench notices.
  void draw_title() override;
  /// Slot 23: the panel's member header and the MP line.
  void draw_member_header() override;

  /// Fills `entries` for the current member; 1 with several entries, else the mode its one entry opens.
  int build_specialty_list();
  /// Detaches both content boxes, empties the cursor group and builds mode `new_mode` (1-3).
  void build_mode(int new_mode);
  /// Clears the box and draws the member's move slots (or the partner notice).
  void draw_killer_moves(TextBox& box);
  /// Writes the details box for the entry, move slot or spell under the cursor.
  void describe_selection();
  /// Writes the details box for killer move m (nothing for 0).
  void describe_killer_move(int move);
  /// The level line (unless bit 7 of the byte) and the MP cost after equipment into the box.
  void describe_level_cost(TextBox& box, int level, int byte);
  /// Renders spell-table value v (0 nothing, negative switched off) into the sprites' item at pen x.
  void draw_spell_cell(TextSprites& sprites, int item, int x, int value);
  /// The spell-table place under the page cursor in mode 3 (-1 outside the table).
  int spell_place() const;
  /// The stats offset of the move slot under the move cursors in mode 2 (204-207).
  int move_slot_offset() const;

  // Fields after the Panel fields, in order.
  std::int16_t page_cursor = 0;
  TextBox* left_box = nullptr;
  TextBox* right_box = nullptr;
  std::int16_t mode = kSpecialtyModeUnbuilt;
  std::int16_t home = 0;
  std::array<std::int16_t, kSpecialtyEntryPlaces> entries{};
  std::int16_t entry_count = 0;
  std::array<std::int32_t, kSpellPlaces> spells{};
  std::int16_t move_row = 0;
  std::int16_t move_row2 = 0;
};

}  // namespace kv::game::menu
