// Player control: once per battle frame the controller is read, the controlled party member is switched, walked
// by hand and given orders (attack, killer moves, the taunt, the command ring and menus), and the cursor picks
// the enemy that orders act on. The state is one record shared with the command ring and the battle menus.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Player-control modes (`PlayerControl::mode`).
inline constexpr std::uint8_t kControlFree = 0;
inline constexpr std::uint8_t kControlCommandInput = 1;
inline constexpr std::uint8_t kControlTargetSelect = 2;
inline constexpr std::uint8_t kControlCommandRing = 3;
inline constexpr std::uint8_t kControlMenu = 4;

/// Command kinds (`PlayerControl::command_kind`).
inline constexpr std::uint8_t kCommandAttack = 0;
inline constexpr std::uint8_t kCommandSpell = 1;
inline constexpr std::uint8_t kCommandItem = 2;

/// The select button (the taunt).
inline constexpr std::uint16_t kPadSelect = 0x0100;
inline constexpr std::uint16_t kPadUp = 0x1000;
inline constexpr std::uint16_t kPadRight = 0x2000;
inline constexpr std::uint16_t kPadDown = 0x4000;
inline constexpr std::uint16_t kPadLeft = 0x8000;

/// GameHeader bytes read by player control.
inline constexpr std::size_t kHeaderSwitchMember = 65;
inline constexpr std::size_t kHeaderTargetMode = 73;
inline constexpr std::size_t kHeaderMoveScheme = 75;
inline constexpr std::size_t kHeaderAutoBattle = 385;

/// The player-control record (one per process, cleared at every battle start). Fields in the battle's order.
struct PlayerControl {
  std::uint8_t mode = 0;            // kControl*
  std::int8_t cursor_cooldown = 0;  // ticks
  std::int8_t camera_hold = 0;      // ticks until the camera returns to its rest mode
  std::int8_t mark_timer = 0;       // member mark
  std::int8_t mark_hold = 0;        // member mark: ticks it follows the member before it shrinks
  std::int8_t cursor_shrink = 0;    // cursor sprites shrinking away
  std::int8_t tactics_mark_timer = 0;
  std::uint8_t zoom_counter = 0;            // cursor zoom-in
  std::array<std::uint8_t, 8> direction{};  // per enemy slot: 0 none, 1..8
  std::uint8_t ring_kind = 0;
  std::uint8_t command_kind = 0;             // kCommand*
  std::uint8_t saved_member = 0;             // the member who acts when a member selection began
  std::uint8_t ring_slot = 0;                // selected ring slot 0..3, kept between openings
  std::uint8_t ring_prev_slot = 0;           // slot before the last turn; 0xFF after a build
  std::uint8_t panel_state = 0;              // 0 hidden, 1 shown, 2 leaving
  std::uint8_t combo_request = 0;            // 0, 1 slot 0, 2 slot 1
  std::uint8_t counter_request = 0;
  std::array<std::uint16_t, 8> major{};  // per enemy slot, screen pixels
  std::array<std::uint16_t, 8> minor{};
  std::int16_t blink_timer = 0;
  std::uint16_t camera_wait = 0;  // 0xFFFF = done
  std::int32_t ring_state = 0;  // the command ring's radius 0..24
  std::int16_t ring_turn = 0;   // the command ring's turn in degrees, settling to 0
  std::int16_t panel_x = 0;
  Sprite* member_mark = nullptr;
  Sprite* cursor_left = nullptr;
  Sprite* cursor_right = nullptr;
  Sprite* blink_left = nullptr;
  Sprite* blink_right = nullptr;
  Sprite* panel_icon = nullptr;
  Sprite* range_icon = nullptr;
  Sprite* tactics_mark = nullptr;
  Sprite* target_arrow = nullptr;
  std::uint8_t arrow_done = 0;
  std::uint32_t held = 0;
  std::uint32_t repeat = 0;
  std::uint32_t pressed = 0;
};

/// The process's player-control record.
PlayerControl* player_control_state();
/// Clears the record (battle start).
void player_control_reset();
/// Reads port 0 into the record (blank while pause flag 0x04 is set), runs the test hooks, then
/// player_control_act. Once per battle frame.
void read_battle_pad(PlayerControl* control);
/// The frame's control step: marks, cursor upkeep, member switch, tactics toggle, then the mode's step.
void player_control_act(PlayerControl* control);
/// Target selection (mode 2): cursor movement, committing an order or leaving.
void player_control_update(PlayerControl* control);
/// Direction codes and the major and minor screen distances of every enemy in action from (x, y).
void player_control_directions(PlayerControl* control, std::int32_t x, std::int32_t y);
/// Moves the cursor to the enemy of code a or b nearest by major, then minor distance; with none, to the
/// nearest enemy on that side (0 left, 1 right, 2 up, 3 down) of the cursor enemy. The new cursor byte.
std::uint8_t player_control_target(PlayerControl* control, int code_a, int code_b, int side);
/// Enters target selection (mode 2) with fresh cursor sprites.
void player_control_new_cursor(PlayerControl* control);
/// Removes the member mark (and the HUD's mark sprite).
void player_control_clear_marks(PlayerControl* control);
/// Releases the cursor sprites.
void player_control_drop_cursor(PlayerControl* control);
/// The enemy slot in action nearest to the object (below 99,999.0; ties keep the lower slot); -1 for none.
int nearest_enemy_index(const BObj* object);
/// The battle's button word n (0..7) of the game header's button assignment; 0 without a header.
std::uint16_t battle_button(int n);
/// Whether button word n was pressed this frame.
inline bool pressed(const PlayerControl* c, int word) { return (c->pressed & battle_button(word)) != 0; }
/// Resets the party-control marker (battle start).
void party_marker_reset();

}  // namespace kv::game::battle
