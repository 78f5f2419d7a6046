// The equipment check and its stat windows: the party-wide effect flags of worn items, the automatic equipment
// of newly obtained items, the per-member windows with the old and new equipment and totals (field states 15
// and 16), the auxiliary disc-entry buffer, the inventory's new-item flags and the decimal formatter.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "game/field/party/items.h"

namespace kv::game::field {

struct Field;
class TextPanel;

/// One member's equipment before and after the check: the five totals, then the seven equipped items.
struct StatSnapshot {
  static constexpr int kTotalsBefore = 0;
  static constexpr int kTotalsAfter = 5;
  static constexpr int kItemsBefore = 10;
  static constexpr int kItemsAfter = 17;
  std::array<std::int16_t, 24> values{};
};
using StatSnapshots = std::vector<StatSnapshot>;

/// Party-wide equipment effect flags (effects 121, 141, 176, 177, 206).
inline constexpr int kEquipFlagLessEncounters = 1 << 0;
inline constexpr int kEquipFlagFarLessEncounters = 1 << 1;
inline constexpr int kEquipFlagMoreEncounters = 1 << 2;
inline constexpr int kEquipFlagRedrawA = 1 << 3;
inline constexpr int kEquipFlagRedrawB = 1 << 4;

/// The disc entry holding the font block with the item names.
inline constexpr std::int32_t kItemNameFontEntry = 4034;
/// The message windows of the stat window sequence.
inline constexpr int kStatWindow = 6;
inline constexpr int kStatHeaderWindow = 8;
inline constexpr int kStatSubWindow = 9;
inline constexpr int kStatBeforeItemWindow = 10;
inline constexpr int kStatAfterItemWindow = 15;
/// The four text panels of the stat windows.
inline constexpr int kStatPanels = 4;

/// Recomputes the party-wide equipment effect flags (and the Callways member bytes while it exists) from every
/// member's worn items; returns them.
int scan_equipment_effects();
/// The flags of the last check.
int equipment_effect_flags();
/// Puts newly obtained items on members when they are better than what they wear, filling the eight
/// snapshots; 1 when any member's equipment changed.
int auto_equip_new_items(StatSnapshots& snapshots);

/// Free play: runs the check when the field context's request is set (and clears it); 1 when windows are to be
/// shown (field state 15).
int stat_windows_begin();
/// Field state 15: shows the next changed member's window, or moves to state 16.
void stat_windows_step(Field& field);
/// Field state 16: closes window 6, then gives control back and returns to state 0.
void stat_windows_finish(Field& field);
/// Draw callback of message window 6 at its position (x, y).
void stat_window_draw(int x, int y);
/// Close callback of message window 6: snapshots, auxiliary read, item-name font, panels and windows 8-19 go.
void stat_windows_close();
/// Field entry: flags cleared, the auxiliary buffer and the snapshots emptied, the panels freed.
void stat_windows_reset();
/// Frees the stat windows' text panels (field subsystems destroyed).
void stat_panels_free();
/// Empties the snapshots (a map's scene torn down).
void stat_snapshots_clear();
/// The snapshots of the running sequence (empty outside it).
const StatSnapshots& stat_snapshots();
/// Panel `index` (0-3) of the stat windows, or null.
TextPanel* stat_panel(int index);

/// Reads disc entry `id` into the auxiliary buffer through the load queue, after emptying the field entry
/// buffer, switching the voice banks off and freeing the resident entries; what the queue's push returns.
bool aux_entry_load(std::int32_t id);
/// Whether the auxiliary read has landed.
bool aux_entry_ready();
/// The auxiliary buffer.
std::vector<std::uint8_t>& aux_entry_buffer();
/// The id of the entry last asked for.
std::int32_t aux_entry_id();
/// Clears the ready flag.
void aux_entry_clear_ready();
/// Cancels the auxiliary read unless it has landed and empties the buffer (map load, scene teardown).
void aux_entry_cancel();

/// Clears the new-item flag of every inventory entry holding an item.
void inventory_clear_new_flags();

/// Writes `value` in decimal into `out` (a minus sign first for a negative value): with width 0 or less the
/// digits alone, else exactly `width` characters right-aligned with `fill` (only the lowest digits when the
/// number has more); a terminating zero follows. `out` holds at least max(width, 11) + 2 bytes. Returns out.
char* format_decimal(char* out, std::int32_t value, int width, char fill);

/// Module state back to its start (tests).
void stat_windows_reset_for_tests();

}  // namespace kv::game::field
