// The pattern every party character class follows. Each character fights through its own PartyUnit subclass:
// the base class chooses, pays for, runs (slot 38 every frame with index state - 16) and ends (action 18) the
// killer moves; a class adds its moves and a few slot overrides. What the classes share lives here: the class
// constants set by the creation functions, the cost table reads of slots 36 and 37, and the small terms every
// move is written with (facing sign, facing the target, the move's level, the free step, taking a shot, the
// member's hit test and the impact flash).
//
// Member fields the classes use, by their landed names: the killer-move slot of the running move is
// `move_index`, the chain flag `alt_toggle`, the next order `order`, the far flag `far_flag`, the walking reach
// per slot `move_distances`, the use counters `move_proficiency`, the take-off frames `air_frames`, the hit
// sounds `hit_se`, the member's 208-byte record `member`, the palette row `palette_match`, the loops after
// which the draw reports the end `loop_limit`, the hit flag `hit_landed`, the texture refresh countdown
// `refresh_timer`, the camera state byte `camera_follow`, the facing vector `facing`, the velocity `velocity`;
// the work words of a move are `move_phase`, `move_timer` and `move_clock`.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Killer-move ids run 1..kKillerMoveIdLast (slot 38's index is id - 1); 0 marks an empty slot.
inline constexpr std::int32_t kKillerMoveIdLast = 11;
/// The action that ends a killer move (begin_action releases the effect tasks and may start the follow-up).
inline constexpr std::uint8_t kActionMoveEnd = 18;
/// The first action of a killer move: action = id + 6.
inline constexpr std::uint8_t kActionKillerFirst = 7;

/// The constants a class creation function sets over the PartyUnit constructor's values.
struct MemberClassConstants {
  std::int32_t palette_row = -1;                       // palette_match; -1 leaves the constructor's value
  std::array<std::int16_t, 2> air_frame{1, 1};         // air_frames: take-off key frames of states 10 and 11
  std::array<std::int16_t, 3> hit_sounds{74, 72, 79};  // hit, critical hit, guarded hit
  std::int32_t reach_height = -0x78000;                // reach of the normal attack above the floor
};

/// Sets the class constants on a freshly constructed member (palette row only when not -1).
void apply_member_class_constants(PartyUnit& member, const MemberClassConstants& constants);

/// The killer-move id (0..255, 0 = empty) of slot 0..3 from the member record's bytes 204..207; 0 for another
/// slot or a member without a record.
std::int32_t killer_move_id(const PartyUnit& member, std::int32_t slot);

/// Slot 37 of a class whose cost bytes sit in the battle program at table + id: scale_by_flags of the cost byte
/// of the slot's move; 0 for an empty slot, and 0 with a one-time "battle-killer-cost-" report when the byte
/// lies outside the program image.
std::int32_t killer_cost_from_table(PartyUnit& member, std::uint32_t table, std::int32_t slot);

/// Slot 36: slot 37 (slot) + slot 37 (slot + 2), through the member's own slot 37 (the whole chain's cost).
std::int32_t killer_chain_cost(PartyUnit& member, std::int32_t slot);

/// The facing sign: -1 when facing x < 0, else +1.
[[nodiscard]] std::int32_t facing_sign(const BObj& object);

/// Faces the target: facing x = v when the member's x is less than the target's, else -v; nothing without one.
void face_target(PartyUnit& member, std::int32_t v);

/// The running move's level L: counter_level (move_index).
std::int32_t killer_level(PartyUnit& member);

/// True when the battle's pause flags are not 0 (a paused frame of a move only draws).
[[nodiscard]] bool battle_paused();

/// The free step: when Unit::test_velocity_move (velocity, 7) finds nothing in the way, move_by (velocity);
/// true when the member moved.
bool free_step(PartyUnit& member);

/// A new kind-51 shot with the behaviour, cut loose from any afterimage of its pool slot's earlier use; null
/// when the pool is full. The caller places it and then gives it to the member with take_shot.
Shot* take_move_shot(void (*behaviour)(Shot*));

/// The member's hit test: overlap of its attack boxes with the enemies, then apply_damage (power in 1/256,
/// angle 9999 = away from the member, else 12-bit; attribute bits) when something overlaps and the hit flag
/// is clear. 0 when nothing was hit (or the flag was set), else apply_damage's answer + 1.
std::int32_t member_hit_test(PartyUnit& member, std::int32_t power, std::int32_t angle, std::uint32_t attribute);

/// The impact flash of a strong hit: the view's three colour scales 512 and the battle's flash on (delay 2,
/// speed 32).
void impact_flash();

/// Sprite::set_life of the moves: the sprite draws a floor shadow of half extent 2a with the shadow value (a
/// colour word, or -1 for the plain shadow); nothing for a null sprite. Every class gives it this one meaning.
void sprite_set_life(Sprite* sprite, std::int32_t a, std::int32_t value);

/// abs(scale) of a shot as the moves size its sprites and shadows by it: its x scale in whole steps.
[[nodiscard]] std::int32_t shot_scale(const Shot& shot);

/// The member's afterimage, made once: when it has none, afterimage_spawn (member, count, colour, mode 1) with
/// its back reference to the member's slot.
void keep_afterimage(PartyUnit& member, std::int32_t count, std::uint32_t colour);

/// Clears the member's hit flag once attack boxes 2 and 3 are off, so that the next swing may hit again.
void rearm_hit(PartyUnit& member);

/// The start of a move's next part: move_phase + 1, the hit flag and move_timer and move_clock 0, and the
/// animation from its start.
void next_move_part(PartyUnit& member);

/// The member's hit test that sets the hit flag: when its attack boxes overlap enemies and the flag is clear,
/// apply_damage (power, angle, attribute), the hit flag set and the first hit point written to first (when not
/// null); true then, else false.
bool member_strike(PartyUnit& member, std::int32_t power, std::int32_t angle, std::uint32_t attribute,
                   Vec4* first = nullptr);

}  // namespace kv::game::battle
