/*
 * Supplies the steps from which killer moves are built: costs, facing, movement, shots, hits and
 * changes of part. A cost goes from slot to move id to table byte, which scale_by_flags then
 * adjusts. Hits depend on hit_landed: member_strike sets it so that one swing strikes once, and
 * rearm_hit or next_move_part clears it, while member_hit_test itself only reads it.
 */
#include "game/battle/members/party_classes.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/party_unit.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

namespace {

// Probe flags of the free step: party, enemies and stage obstacles.
constexpr std::uint32_t kStepFlags = kMoveParty | kMoveEnemies | kMoveVolumes;

}  // namespace

void apply_member_class_constants(PartyUnit& member, const MemberClassConstants& constants) {
  // Any negative row is skipped, but the fields below are written even when the constants are left
  // at their defaults.
  if (constants.palette_row >= 0) member.palette_match = static_cast<std::uint8_t>(constants.palette_row);
  member.air_frames = constants.air_frame;
  member.hit_se = constants.hit_sounds;
  member.reach_height = constants.reach_height;
}

std::int32_t killer_move_id(const PartyUnit& member, std::int32_t slot) {
  if (slot < 0 || slot > 3) return 0;
  return member_u8(member.member, kMemberKillerSlots + static_cast<std::size_t>(slot));
}

std::int32_t killer_cost_from_table(PartyUnit& member, std::uint32_t table, std::int32_t slot) {
  const std::int32_t id = killer_move_id(member, slot);
  // Id 0 returns before the table is read, so the byte at table + 0 is never used as a cost; id 3
  // reads table + 3.
  if (id == 0) return 0;
  const std::uint8_t* p = battle_image_ptr(table + static_cast<std::uint32_t>(id));
  if (p == nullptr) {
    // The key holds the table address but not the id, so each table has its own warning, shared by
    // all its moves.
    runtime::runtime_instance().warn_once("battle-killer-cost-" + std::to_string(table),
                                          "battle: killer-move cost table missing from the program image");
    return 0;
  }
  return member.scale_by_flags(*p);
}

std::int32_t killer_chain_cost(PartyUnit& member, std::int32_t slot) {
  // Slot 1 adds the costs of slots 1 and 3.
  return member.killer_move_cost(slot) + member.killer_move_cost(slot + 2);
}

std::int32_t facing_sign(const BObj& object) { return object.facing[0] < 0 ? -1 : 1; }

void face_target(PartyUnit& member, std::int32_t v) {
  if (member.target == nullptr) return;
  // Equal x counts as the target being on the left. A negative v turns the member away: x 100,
  // target x 300 and v -1 give facing x -1.
  member.facing[0] = member.x < member.target->x ? v : -v;
}

std::int32_t killer_level(PartyUnit& member) { return member.counter_level(member.move_index); }

bool battle_paused() { return battle_globals().flags != 0; }

bool free_step(PartyUnit& member) {
  // A blocked step is dropped whole; no part of the velocity is applied.
  if (member.test_velocity_move(member.velocity, kStepFlags) != nullptr) return false;
  member.move_by(member.velocity);
  return true;
}

Shot* take_move_shot(void (*behaviour)(Shot*)) {
  Shot* shot = shot_spawn_51(behaviour);
  // Bindings are keyed by address and pool slots are reused, so a leftover entry would make
  // keep_bound_afterimage return the earlier shot's trail.
  if (shot != nullptr) unbind_afterimage(shot);
  return shot;
}

void PartyUnit::take_shot(Shot* shot, std::int32_t value) {
  if (shot == nullptr) return;
  shot->owner = this;
  shot->depth_bias = 1;
  // Only the low 16 bits are kept, so -1 is stored as 65535.
  shot->aux = static_cast<std::uint16_t>(value);
  shot->target = target;
  share_sprite_set(shot);
}

std::int32_t member_hit_test(PartyUnit& member, std::int32_t power, std::int32_t angle, std::uint32_t attribute) {
  std::array<Unit*, kHitRoom> units{};
  std::array<Vec4, kHitRoom> points{};
  const std::int32_t count = member.overlap_units(units.data(), points.data(), 0);
  if (count == 0 || member.hit_landed != 0) return 0;
  const bool landed = apply_damage(&member, count, units.data(), points.data(), power, angle, attribute & 0xFFFF);
  // Contact without landed damage gives 1 and landed damage gives 2, which keeps both apart from 0
  // for no test made.
  return (landed ? 1 : 0) + 1;
}

void impact_flash() {
  view_globals().colour_scale = {512, 512, 512};
  BattleGlobals& g = battle_globals();
  // The flash switch with its parameter word 0x200002: speed 32 in the high half, delay 2 in the low half.
  g.tint_fading = 1;
  g.tint_delay = 2;
  g.tint_speed = 32;
}

void sprite_set_life(Sprite* sprite, std::int32_t a, std::int32_t value) {
  if (sprite != nullptr) Sprite::set_shadow(sprite, runtime::Whole{a}, value);
}

// The shift comes before abs and rounds down, so the sign matters for fractions: 0x1800 gives 1,
// but -0x1800 gives 2.
std::int32_t shot_scale(const Shot& shot) { return std::abs(shot.scale_x >> 12); }

void keep_afterimage(PartyUnit& member, std::int32_t count, std::uint32_t colour) {
  if (member.afterimage != nullptr) return;
  member.afterimage = afterimage_spawn(&member, count, colour, 1);
  // Through back_ref the ending task nulls the member's field, which lets a later call spawn a new
  // one.
  if (member.afterimage != nullptr) member.afterimage->back_ref = &member.afterimage;
}

void rearm_hit(PartyUnit& member) {
  // Either bit keeps the flag: box_valid 0x04 leaves it set, 0x03 clears it.
  if (member.hit_landed != 0 && (member.box_valid & 0x0C) == 0) member.hit_landed = 0;
}

bool member_strike(PartyUnit& member, std::int32_t power, std::int32_t angle, std::uint32_t attribute,
                   Vec4* first) {
  std::array<Unit*, kHitRoom> units{};
  std::array<Vec4, kHitRoom> points{};
  const std::int32_t count = member.overlap_units(units.data(), points.data(), 0);
  if (count == 0 || member.hit_landed != 0) return false;
  apply_damage(&member, count, units.data(), points.data(), power, angle, attribute);
  // Set whatever apply_damage returns, so contact that deals no damage still uses up the swing.
  member.hit_landed = 1;
  if (first != nullptr) *first = points[0];
  return true;
}

void next_move_part(PartyUnit& member) {
  ++member.move_phase;
  // Unlike rearm_hit, this ignores box_valid, so the new part can hit from its first frame.
  member.hit_landed = 0;
  member.move_timer = 0;
  member.move_clock = 0;
  member.reset_animation();
}

}  // namespace kv::game::battle
