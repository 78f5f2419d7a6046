/*
 * Gives party units their landing, interruption, camera and killer move steps, plus the shutdown
 * of effects attached to a unit. The player's killer move request passes its checks in order, then
 * sets target and distance on the unit and lets Unit::approach decide whether an order is stored.
 * The camera functions share camera_follow, whose nonzero value lets camera_follow_target work and
 * keeps camera_follow_15 from starting again.
 */
#include "game/battle/units/party_helpers.h"

#include <algorithm>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/scene/camera.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_unit.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {
namespace {

constexpr std::uint32_t kSoundLand = 30;
constexpr std::uint32_t kSoundRefused = 7;
constexpr std::uint32_t kSoundOrder = 2;
constexpr std::uint32_t kSealedBit = 0x80000000u;

}  // namespace

void Unit::stop_effects() {
  if (afterimage != nullptr) {
    // The effect is told to stop and the pointer dropped, so a second call does nothing.
    afterimage->stop = 1;
    afterimage = nullptr;
  }
  if (ghost != nullptr) {
    ghost->stop = 1;
    ghost = nullptr;
  }
  if (ribbon != nullptr) {
    // The ribbon also points back, so both ends of the link are cut.
    ribbon->back_ref = nullptr;
    ribbon->stop = 1;
    ribbon = nullptr;
  }
}

void end_attached_effects(Unit* unit) {
  if (unit != nullptr) unit->stop_effects();
}

std::int32_t PartyUnit::land_step(std::int32_t g) {
  const BattleGlobals& bg = battle_globals();
  if (bg.flags != 0 || ground_state == 0) return 0;
  // Horizontal and vertical moves are tested apart, so a wall stops the sideways motion without
  // stopping the fall.
  if (test_velocity_move({velocity[0], 0, 0}, kMoveAll) == nullptr) move_by({velocity[0], 0, 0});
  if (test_velocity_move({0, velocity[1], 0}, kMoveAll) != nullptr) {
    play_battle_se(kSoundLand, this);
    trail_sprite = 2;
    ground_state = 0;
    return 1;
  }
  move_by({0, velocity[1], 0});
  // Gravity is added after the move, so it takes effect from the next frame.
  velocity[1] = runtime::wrap_add(velocity[1], runtime::wrap_mul(g, bg.ticks));
  const std::int32_t floor = floor_below().raw;
  // y grows downward, so a larger y is below the floor. Exactly on the floor still counts as
  // airborne. Results are 1 for landing on something solid, 2 for the floor.
  if (y <= floor) return 0;
  y = floor;
  velocity[1] = 0;
  play_battle_se(kSoundLand, this);
  trail_sprite = 0;
  ground_state = 0;
  return 2;
}

std::int32_t PartyUnit::interrupt_action() {
  const BattleGlobals& g = battle_globals();
  const std::int16_t r = draw(0);
  // Unless draw gives -1, an interruption needs a state past the fight and an end_timer of 19 or
  // less.
  if (r != -1 && (g.state <= kStateFight || g.end_timer > 19)) return 0;
  action = kActionEndOfMove;
  begin_action();
  ground_state = 0;
  stop_effects();
  if (camera_follow != 0 && g.camera != nullptr) g.camera->set_focus_point({0, 0, 0});
  return 1;
}

std::int32_t PartyUnit::counter_level(std::int32_t n) {
  const auto i = static_cast<std::size_t>(n & 3);
  const std::span<const std::uint8_t> record = move_growth[i];
  if (record.size() < 4) return 0;
  // Two little-endian 16-bit values: the proficiency per level, then the highest level. Bytes 10,
  // 0, 5, 0 turn a proficiency of 37 into level 3 and one of 80 into 5.
  const auto step = static_cast<std::int16_t>(record[0] | (record[1] << 8));
  if (step == 0) return 0;
  const auto maximum = static_cast<std::int16_t>(record[2] | (record[3] << 8));
  return std::min<std::int32_t>(move_proficiency[i] / step, maximum);
}

void PartyUnit::camera_follow_target(std::int32_t k) {
  Camera* camera = battle_globals().camera;
  if (camera_follow == 0 || camera == nullptr || camera->focus != this || unit_is_out(target)) return;
  const std::int32_t d = flat_distance(long_of(*target), long_of(*this)).raw;
  camera->set_follow_data(this, target);
  const std::int32_t divisor = runtime::wrap_mul(k, 4096);
  // A zero k would divide by zero: the request then keeps the nearest distance.
  const std::int32_t value = divisor != 0 ? d / divisor + 40 : 40;
  camera_request(7, this, static_cast<std::int16_t>(value));
}

void PartyUnit::camera_follow_15() {
  BattleGlobals& g = battle_globals();
  if (slot != g.controlled_slot || camera_follow != 0 || g.camera_caster != nullptr) return;
  camera_cancel_request();
  if (g.camera != nullptr) g.camera->request_mode(15, this);
  // Set even without a camera.
  camera_follow = 2;
}

std::int32_t player_start_killer_move(int pos) {
  BattleGlobals& g = battle_globals();
  if (pos < 0 || pos > 1) return 0;
  auto* u = dynamic_cast<PartyUnit*>(g.controlled_slot < 4 ? g.party_units[g.controlled_slot] : nullptr);
  if (u == nullptr || member_u8(u->member, kMemberKillerSlots + static_cast<std::size_t>(pos)) == 0) return 0;
  if (u->flag_test(2, kSealedBit)) {
    play_battle_se(kSoundRefused, nullptr);
    return 0;
  }
  const std::int32_t cost = u->killer_set_cost(pos);
  const std::int32_t mp = u->stats != nullptr ? u->stats->s16(kStatsMp) : 0;
  if (mp < cost) {
    play_battle_se(kSoundRefused, nullptr);
    return 0;
  }
  Unit* target = g.target_slot != 255 ? g.enemy_units[g.target_slot & 7] : nullptr;
  u->target = target;
  const int f = target != nullptr && is_far_from(u, target) ? 1 : 0;
  // Row pos, column near or far: pos 1 and a far target give e = 3, entry [1][1].
  const int e = (f + 2 * pos) & 7;
  u->keep_distance = u->move_distances[static_cast<std::size_t>(e / 2)][static_cast<std::size_t>(e % 2)];
  // approach reads these fields: a leftover fixed destination would be tested instead of the ways
  // around the target.
  u->fixed_destination = 0;
  // A null target passes, so the order is also accepted without one. The cost is checked above but
  // not deducted here.
  if (u->approach(target, 1)) {
    u->alt_toggle = 0;
    u->order = static_cast<std::uint8_t>(pos + 2);
    play_battle_se(kSoundOrder, nullptr);
    return 1;
  }
  play_battle_se(kSoundRefused, nullptr);
  player_control_state()->cursor_cooldown = 32;
  g.unreachable_note = 1;
  g.unreachable_timer = 180;
  return 0;
}

}  // namespace kv::game::battle
