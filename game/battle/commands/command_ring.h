// The command ring and the command input of the controlled member: the ring of four command icons (Spell,
// Item, Escape, Tactics) around the member, the member selection that switches the controlled member or picks
// an ally as target, the Escape command, and the battle-wide memory the ring shares with the list menus.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/camera.h"
#include "game/battle/units/player_control.h"

namespace kv::game::battle {

class Sprite;

/// Member-selection purposes (`PlayerControl::select_purpose`).
inline constexpr std::uint8_t kSelectSwitch = 0;
inline constexpr std::uint8_t kSelectSpellLiving = 1;
inline constexpr std::uint8_t kSelectSpellFallen = 2;
inline constexpr std::uint8_t kSelectItemLiving = 3;
inline constexpr std::uint8_t kSelectItemFallen = 4;
inline constexpr std::uint8_t kSelectItemAny = 5;

/// Ring slots.
inline constexpr std::uint8_t kRingSpell = 0;
inline constexpr std::uint8_t kRingItem = 1;
inline constexpr std::uint8_t kRingEscape = 2;
inline constexpr std::uint8_t kRingTactics = 3;
/// Full ring radius.
inline constexpr std::int32_t kRingRadius = 24;

/// The battle-wide memory of the ring and the list menus (cursors, the chosen spell and item, the ring's
/// sprites); zeroed by destroy_battle_menus.
struct BattleMenuMemory {
  std::array<std::uint8_t, 4> spell_first_row{};  // per party slot
  std::array<std::uint8_t, 4> spell_column{};
  std::array<std::uint8_t, 4> spell_row{};
  std::uint8_t selected_spell = 0;
  std::int16_t item_column = 0;  // one for the whole party
  std::int16_t item_row = 0;
  std::int16_t item_first_row = 0;
  std::int16_t selected_item = 0;  // inventory slot
  std::array<Sprite*, 4> ring_icons{};
  std::array<Sprite*, 4> ring_marks{};  // not-available marks, null when available
  Sprite* ring_label = nullptr;
};

/// The battle's menu memory.
BattleMenuMemory& battle_menu_memory();

/// Releases the ring's sprites and spawns the four icons and the marks for the controlled member; ring
/// radius and turn 0, previous slot 0xFF; the selected slot is kept.
void command_ring_build(PlayerControl* control);
/// The ring's frame step: closing 0 while the ring is open (state 3), 1 while it shrinks away.
void command_ring_update(PlayerControl* control, int closing);
/// The Escape command: every member able to act gets its escape time, and the party starts escaping.
void command_ring_escape();
/// Begins the member selection with the purpose already in select_purpose (state 1, command flag 0x02,
/// a new member cursor, camera mode 2 on the controlled member).
void member_selection_begin(PlayerControl* control);
/// The member selection's frame step (state 1).
void command_input_step(PlayerControl* control);
/// Deletes every parked and the open list menu and zeroes the menu memory (battle start and end).
void destroy_battle_menus();

/// Ends the camera's mode 2 (the menu's view), when the battle has a camera.
inline void camera_end_2() {
  if (Camera* camera = battle_globals().camera) camera->end_mode(2, 1, nullptr);
}

}  // namespace kv::game::battle
