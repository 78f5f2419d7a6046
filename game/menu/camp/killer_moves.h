// The specialty page's dialogs for fighters and spell casters: the killer-move list (a learned move onto a move
// slot), the Link Combo and partner dialogs (a member's link-combo partner) and the spell target (a healing spell
// cast on the party from the menu, spending MP); plus the plain rules on the member records behind them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/dialog.h"
#include "game/menu/framework/menu_records.h"

namespace kv::game::menu {

class TextBox;
class TitledBox;

// ---- Numbers ----

/// Stats record bytes: the learned flags of moves or spells 1-32 (signed, non-zero learned), the i16 level of
/// move or spell m at 138 + 2m, the two move slots and their combo moves (the two combo bytes form one word).
inline constexpr std::size_t kStatsLearned = 60;
inline constexpr std::size_t kStatsMoveLevels = 138;
inline constexpr std::size_t kStatsSlotA = 204;
inline constexpr std::size_t kStatsSlotB = 205;
/// Status record i16 that adds a quarter of itself to healing power.
inline constexpr std::size_t kStatusHealBonus = 70;
/// Moves and spells 1-32 per member.
inline constexpr int kKillerMoves = 32;

/// The partner byte's value for the special partner, and the field flag that offers it.
inline constexpr int kSpecialPartner = 16;
inline constexpr int kSpecialPartnerFlag = 93;
/// The partner list's entry for the special partner (entries 0-3 are front slots).
inline constexpr int kSpecialPartnerEntry = 4;
/// The partner list's longest length: a member outside the front slots is offered all four of them, then the
/// special partner.
inline constexpr std::size_t kPartnerEntriesMax = 5;

/// Spells cast from the menu.
inline constexpr int kSpellHealSmall = 47;    // target HP + power + 100
inline constexpr int kSpellHealMedium = 48;   // target HP + power + 800
inline constexpr int kSpellHealLarge = 49;    // target HP + power + 2800
inline constexpr int kSpellHealAll = 50;      // every present member HP + power + 1200
inline constexpr int kSpellHealAllMore = 51;  // every present member HP + power + 2200
inline constexpr int kSpellRevive = 52;       // clears status bit 0; HP 1, then + 50 % of maximum
inline constexpr int kSpellCureOne = 53;      // clears status bit 3
inline constexpr int kSpellCureAll = 54;      // clears status bits 1-3

/// The sound after a cast.
inline constexpr std::int16_t kSoundSpellCast = 19;
/// The framework's "the button did nothing" sound a refused action leaves.
inline constexpr std::int16_t kSoundNothing = 7;

/// Texts of menu file 3004 in the spell target's member boxes (the last of each line holds a number directive).
inline constexpr std::uint32_t kSpellTextLevelA = 0x800835acu;
inline constexpr std::uint32_t kSpellTextLevelB = 0x800835b0u;
inline constexpr std::uint32_t kSpellTextLevelNumber = 0x80083558u;
inline constexpr std::uint32_t kSpellTextHpMpA = 0x800835b8u;
inline constexpr std::uint32_t kSpellTextHpMpB = 0x800835c0u;
inline constexpr std::uint32_t kSpellTextHpMpC = 0x800835c4u;
inline constexpr std::uint32_t kSpellTextHpMpD = 0x800835ccu;

// ---- Killer moves and partners (the current member, the installed party records) ----

/// The killer-move list's entries: 0 (empty the slot), then every move 1-32 whose learned flag is non-zero and
/// that is on none of the four slot bytes, in order.
[[nodiscard]] std::vector<std::int32_t> killer_move_entries();
/// The stats byte a list writes: 204 + 2 x row + group (204 A, 205 B, 206 A's combo move, 207 B's combo move);
/// 0 for a row or group outside 0-1.
[[nodiscard]] std::size_t killer_move_slot_offset(int row, int group);
/// Writes the move (0 empties) into the current member's slot byte of row and group; nothing outside 0-1.
void store_killer_move(int row, int group, int move);
/// Clears the current member's partner byte and both combo moves.
void release_link_partner();
/// The partner list's entries for the member in `member_slot`: the front slots 0-3 other than it, in order, then
/// kSpecialPartnerEntry when field flag 93 is set.
[[nodiscard]] std::vector<int> partner_entries(int member_slot);
/// The partner choice: entry 4 gives partner 16; a front slot gives its character, whose own partner is
/// released, as is the member who had that character as partner; then the member in `member_slot` gets the
/// partner. The member in `member_slot` is selected afterwards.
void choose_link_partner(int member_slot, int entry);

// ---- Spells from the menu ----

/// The current member's healing power for the spell at list position p: (stats i16 at 140 + 2p) / 2 +
/// (status i16 at 70) / 4, both truncating toward zero; 0 for a position outside 0-31.
[[nodiscard]] std::int32_t spell_power(int position);
/// The spell's effect on the current member (spells 50 and 51: on every present member of slots 0-7), through
/// the change (a dry run only marks).
void spell_effect(field::StatChange& change, int spell, std::int32_t power);
/// The cast by the current member of spell `spell` (list position `position`) on party slot `target`: the cost
/// is bits 0-6 of the spell byte after the caster's equipment; nothing for an empty target slot, an MP short of
/// the cost, or a spell that would change no HP and no status; otherwise MP is spent and the effect applied.
/// True when the spell was cast. The caster stays selected.
bool cast_menu_spell(const field::ItemView& view, int spell, int position, int target);

// ---- The dialogs ----

/// Wait tag under which the Link Combo dialog waits for its partner list.
inline constexpr int kPartnerListTag = 1;

/// The learned killer moves to put on one move slot of the current member (wait tag 1 of the specialty page).
class KillerMoveList : public Dialog {
 public:
  /// The list over `page` for the slot byte of row and group (killer_move_slot_offset); a box at (156, 88),
  /// 156 x 112, with the character's move-name group, a scrolling list of 7 rows and its cursor.
  KillerMoveList(Panel* page, int row, int group);
  ~KillerMoveList() override;

  /// Slot 8: the move name of the entry (string entry of the box's group).
  void render_row(TextBox& box, int ring_row, int item) override;
  /// Slot 12: the specialty page describes the entry's move in its details box.
  void cursor_moved(int value) override;
  /// Slot 13: stores the entry in the slot, closes with 0, calls the party change hook (slots below 8), sound 2.
  void on_confirm(int value) override;

  /// The move of entry i (0 outside the list).
  [[nodiscard]] int entry_move(int index) const;

  // Fields after the Dialog part, in order.
  Panel* page = nullptr;
  std::int16_t pick = 0;
  TextBox* box = nullptr;
  std::int32_t row = 0;
  std::int32_t group = 0;
  std::vector<std::int32_t> entries;
};

/// The Link Combo dialog: choose a partner (opens the partner list) or release the partner (wait tag 2).
class LinkComboDialog : public Dialog {
 public:
  /// A titled box of 256 x 48 centred on the screen, group 11 of the page texts, a 2 x 1 grid cursor.
  explicit LinkComboDialog(Panel* page);
  ~LinkComboDialog() override;

  /// Slot 10: a partner list that closed with a value closes this dialog with 0.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 13: 0 opens the partner list; 1 releases the partner and closes with 0; sound 2.
  void on_confirm(int value) override;

  // Fields after the Dialog part, in order.
  Panel* page = nullptr;
  std::int16_t choice = 0;
  TitledBox* box = nullptr;
};

/// The partner list: the other front members and, with field flag 93, the special partner (five rows for a
/// member outside the front slots).
class PartnerDialog : public Dialog {
 public:
  /// A box of 144 x 88 centred below `below` (the Link Combo box; null: centred on the screen).
  explicit PartnerDialog(const TextBox* below);
  /// Selects the member's slot again.
  ~PartnerDialog() override;

  /// Slot 13: choose_link_partner with the entry under the cursor; sound 2; closes with 0.
  void on_confirm(int value) override;

  // Fields after the Dialog part, in order.
  std::int16_t pick = 0;
  TextBox* box = nullptr;
  std::int32_t member_slot = 0;
  std::array<std::int32_t, kPartnerEntriesMax> entries{};
  std::int32_t entry_count = 0;
};

/// The targets of a healing spell: the eight party members in two scrolling rows (wait tag 9). Stays open
/// after a cast; cancel closes it.
class SpellTarget : public Dialog {
 public:
  /// The target list for `spell` at list position `position` of the current member (the caster); the item
  /// view is made with party_refresh_counters (apply).
  SpellTarget(Panel* page, int spell, int position);
  /// Releases the item view (party_recompute_stats).
  ~SpellTarget() override;

  /// Slot 9: the dialog tick, then the member boxes follow the scroll box and the rows are clipped.
  void tick() override;
  /// Slot 13: cast_menu_spell on the target under the cursor; after a cast the boxes, the page's member
  /// header and sound 19; a cast that did nothing leaves the sound code 7.
  void on_confirm(int value) override;

  /// Redraws the title and the eight member boxes; the caster stays selected.
  void refresh();

  // Fields after the Dialog part, in order.
  Panel* page = nullptr;
  std::int16_t target = 0;
  field::ItemView view;
  TextBox* scroll_box = nullptr;
  TitledBox* box = nullptr;
  std::array<TextBox*, 8> member_boxes{};
  std::int32_t spell = 0;
  std::int32_t position = 0;
};

}  // namespace kv::game::menu
