// Party character 9: a ranged fighter whose killer moves are built from pooled shots (a rising spell shot, a
// textured tube blast, a holding seal, a homing volley, ...). The class overrides the air attack (a ranged
// attack shot), the cost slots, the killer-move update and the choice of a killer-move pair; the per-frame
// behaviours of its kind-51 shots are the plain velda_* functions below.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

constexpr std::uint32_t kVeldaCostTable = 0x8006B2F3;
using runtime::kFx12One;

/// The shot's x moved d whole units along its facing (Unit::x_ahead of a shot).
std::int32_t shot_x_ahead(const Shot* shot, std::int32_t d) {
  // A negative facing[0] points towards smaller x, and zero counts as facing the other way. With d
  // = 64 the result is x - 64 units for a shot facing left and x + 64 units otherwise.
  const std::int32_t step = runtime::wrap_mul(d, kFx12One);
  return shot->facing[0] < 0 ? runtime::wrap_sub(shot->x, step) : runtime::wrap_add(shot->x, step);
}

// The stored position_w travels along as the fourth component, while aim_point below puts 0 there.
Vec4 position_w_at(const BObj* object) { return {object->x, object->y, object->z, object->position_w}; }

/// The aim point of a unit: its centre, height x 8192 above its feet.
Vec4 aim_point(const Unit* unit) { return {unit->x, unit->y - unit->height * 8192, unit->z, 0}; }

/// Once: the shot's ribbon trail of the two colours, centred, owned through the shot's trail field.
void keep_ribbon(Shot* shot, std::int32_t colour_a, std::int32_t colour_b) {
  // work3 is the "ribbon made" flag. It is set only once a trail exists, so a failed spawn is
  // tried again on the next call. A shot that uses this helper must not use work3 for anything
  // else.
  if (shot->work3 != 0) return;
  RibbonTrail* trail = ribbon_trail_spawn(shot, 20, colour_a, colour_b);
  if (trail == nullptr) return;
  trail->owned = 1;
  // The trail gets the address of the shot's own pointer field, so the two refer to each other.
  // Code that ends a shot has to look at shot->trail as well as work3, because the flag alone does
  // not prove that the trail still exists.
  trail->back_ref = &shot->trail;
  shot->trail = trail;
  shot->work3 = 1;
}

/// The end of a trailing shot: its trail (when it still exists) finishes; the shot is released.
void end_trailing_shot(Shot* shot) {
  // The trail is only told to stop and is not freed here. This has to come before the release,
  // since the shot's fields should not be read once the shot is back in the pool.
  if (shot->work3 != 0 && shot->trail != nullptr) shot->trail->stop = 1;
  shot_release(shot);
}

/// The effect sprite of the kind and sub-kind behind the member.
void effect_behind(PartyUnit& member, std::int32_t kind, std::int32_t sub_kind) {
  Sprite* sprite = take_unit_effect(&member, kind, sub_kind);
  if (sprite == nullptr) return;
  Sprite::place_at_unit(sprite, &member, runtime::Whole{-96}, runtime::Whole{0}, runtime::Fx12{0});
  sprite->depth_bias = 2;
  sprite->facing[0] = member.facing[0];
}

/// A held sound's frame: faded while it runs; while paused only held (true: the rest of the frame is skipped).
bool hold_sound(std::int32_t handle) {
  // The handle must come from play_battle_se and be non-zero, which the callers check first.
  // tube_move acts on the answer and skips its camera call; burst_move and cone_move ignore it
  // because the call is their last statement.
  if (battle_paused()) {
    battle_se_set_value(handle, 8);
    return true;
  }
  battle_se_fade(handle, 30, 8);
  return false;
}

// The ten private moves keep their progress in the inherited move_phase, move_timer and
// move_clock, and the meaning changes from move to move: move_timer is a sound handle in
// tube_move, a countdown in hover_move and partly a flag in lure_move. Each move expects to start
// with these at zero, since a non-zero move_phase reads as "already fired" or as a later stage.
class VeldaUnit : public PartyUnit {
 public:
  void air_move() override;
  std::int32_t killer_set_cost(std::int32_t slot) override { return killer_chain_cost(*this, slot); }
  std::int32_t killer_move_cost(std::int32_t slot) override {
    return killer_cost_from_table(*this, kVeldaCostTable, slot);
  }
  void killer_move_update(std::int32_t index) override;
  std::int32_t pick_killer_set() override;

 private:
  void spell_move();
  void tube_move();
  void seal_move();
  void homing_move();
  void burst_move();
  void ring_move();
  void hover_move();
  void lure_move();
  void doom_move();
  void cone_move();
};

// Draws the member first and then fires one shot per take-off. move_phase is the latch: it is
// cleared while the animation is before the take-off frame and set by the shot, so a repeated
// animation can fire again but one pass cannot fire twice.
void VeldaUnit::air_move() {
  loop_limit = 1;
  anim = static_cast<std::uint16_t>(state + 2);
  // An answer of -1 means the animation has run out, so the action is cleared and a new one is
  // begun before the shot logic runs.
  if (draw(0) == -1) {
    action = 0;
    begin_action();
  }
  hit_stop = 0;
  // State 10 plays animation 12 and fires from frame 3; other states play state + 2 and fire from
  // frame 2.
  const std::int32_t take_off = state == 10 ? 3 : 2;
  if (frame < take_off) {
    move_phase = 0;
    return;
  }
  if (battle_paused() || move_phase != 0) return;
  move_phase = 1;
  play_battle_se(55, this);
  AttackShotParams& params = shot_params_reset(19);
  params.speed = 32;
  params.life = 36;
  params.flags = 0x100006;
  params.target = target;
  // The shot starts 48 units ahead and two and a half heights above the feet, y being smaller
  // higher up. A height of 40 gives 40 * 5 / 2 = 100 units; the halving is done on whole units, so
  // a height of 41 gives 102.
  const Vec4 point{x_ahead(runtime::Whole{48}).raw, y - (height * 5 / 2) * kFx12One, z, 0};
  if (state == 10) particle_spawn_3(point, 12, 8, 8, 30, 0x808080, 0xFFFFFF, 8, 1024);
  shot_spawn_attack(this, point, params, this);
}

// Answers pair 0 or 1 when the party is hurt enough to justify the move, otherwise -1. The injury
// score does not depend on the pair; the pair only decides whether the cost and the move id fit,
// and the lower pair wins when both do.
std::int32_t VeldaUnit::pick_killer_set() {
  if (claim_timer != 0) return -1;
  // Without stats the MP count as 0, so a pair with a positive cost is passed over.
  const std::int32_t mp = stats != nullptr ? stats->s16(kStatsMp) : 0;
  for (std::int32_t pair = 0; pair < 2; ++pair) {
    if (mp < killer_set_cost(pair)) continue;
    // A pair consists of the slots pair and pair + 2, and one of the two has to hold move id 1.
    if (killer_move_id(*this, pair) != 1 && killer_move_id(*this, pair + 2) != 1) continue;
    std::int32_t hurt = 0;
    for (Unit* unit : battle_globals().party_units) {
      if (unit == nullptr || unit_is_out(unit) || unit->stats == nullptr) continue;
      const std::int32_t hp = unit->stats->s32(kStatsHpNow);
      const std::int32_t max_hp = unit->stats->s32(kStatsHpMax);
      // The two tests add up, so a member under a quarter scores 2 and one under a third scores 1.
      // With a maximum of 900, 250 HP scores 1 (below 300 but not 225) and 200 HP scores 2. One
      // member under a quarter or two under a third therefore reach the required score; members
      // who are out are not counted.
      if (hp < max_hp / 3) ++hurt;
      if (hp < max_hp / 4) ++hurt;
    }
    if (hurt > 1) return pair;
  }
  return -1;
}

// Runs the move that belongs to the index. An index outside 0 to 9 does nothing at all, not even
// the interrupt_action call that the moves make, so a new move needs its own case here.
void VeldaUnit::killer_move_update(std::int32_t index) {
  switch (index) {
    case 0:
      spell_move();
      break;
    case 1:
      tube_move();
      break;
    case 2:
      seal_move();
      break;
    case 3:
      homing_move();
      break;
    case 4:
      burst_move();
      break;
    case 5:
      ring_move();
      break;
    case 6:
      hover_move();
      break;
    case 7:
      lure_move();
      break;
    case 8:
      doom_move();
      break;
    case 9:
      cone_move();
      break;
    default:
      break;
  }
}

// Sends one shot straight up. The spell itself is started later by velda_spell_shot, once that
// shot has climbed high enough.
void VeldaUnit::spell_move() {
  loop_limit = 1;
  anim = 0;
  // loop_limit and anim are set before this call, and a non-zero answer ends the move's work for
  // this frame. The other moves follow the same order.
  if (interrupt_action() != 0) return;
  BattleGlobals& g = battle_globals();
  // The value 0xFF is excluded by name because it would otherwise pass the "greater than 8" test.
  if (!battle_paused() && move_phase == 0 && frame > 8 && frame != 0xFF && fighting()) {
    move_phase = 1;
    if (Shot* shot = take_move_shot(velda_spell_shot)) {
      shot->place_at_unit(this, 0, 256, 0);
      // -0x20000 is 32 units upwards, as a unit is 4096 and y decreases with height.
      shot->velocity[1] = -0x20000;
      // Only the member in the controlled slot may take over the camera; for another member the
      // shot flies without moving the view.
      if (slot == g.controlled_slot) {
        camera_follow = 1;
        if (g.camera != nullptr) {
          g.camera->request_mode(7, this);
          g.camera->set_follow_data_alt(this, shot);
        }
        camera_request(7, this, 72);
      }
      // The mask keeps the table index within 0 to 3. This move hands over the proficiency from
      // the table, where the others pass killer_level.
      take_shot(shot, move_proficiency[static_cast<std::size_t>(move_index & 3)]);
    }
    play_battle_se(55, this);
  }
  if (!battle_paused()) camera_follow_member();
}

// Fires one tube shot and then keeps its sound going for as long as the move runs. The shot lives
// on its own timer, but it also watches the member's state and closes when that changes.
void VeldaUnit::tube_move() {
  // The member turns to the target on each call, before any early return, so the facing is already
  // right when the shot is placed. A target at exactly the same x counts as being on the right.
  if (target != nullptr) facing[0] = target->x < x ? -0x20000 : 0x20000;
  loop_limit = 8;
  anim = 0;
  reset_texture_entry();
  if (interrupt_action() != 0) return;
  BattleGlobals& g = battle_globals();
  if (!battle_paused() && move_phase == 0 && frame > 3 && frame != 0xFF && fighting()) {
    move_phase = 1;
    // 0xF0000 is 240 units, put on the side the member is facing.
    if (camera_follow != 0 && g.camera != nullptr) g.camera->set_focus_point({0xF0000 * facing_sign(*this), 0, 0});
    if (Shot* shot = take_move_shot(velda_tube_shot)) {
      shot->place_at_unit(this, 64, 128, 0);
      take_shot(shot, killer_level(*this));
      if (Sprite* sprite = sprite_spawn(9, 0, this, nullptr)) {
        Sprite::set_position(sprite, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
        // The last argument grows with the level: 40 at level 0 and 56 at level 2.
        Sprite::set_fade(sprite, 128, -4, 8 * killer_level(*this) + 40);
        sprite->depth_bias = 6;
      }
    }
    // From here on move_timer holds the sound handle instead of a time. Zero means there is no
    // sound to hold, which is why it is tested before hold_sound.
    move_timer = play_battle_se(45, this);
    camera_follow_target(80);
  }
  if (move_timer != 0 && hold_sound(move_timer)) return;
  camera_follow_member();
}

void VeldaUnit::seal_move() {
  loop_limit = 1;
  anim = 0;
  if (interrupt_action() != 0) return;
  if (!battle_paused() && move_phase == 0 && frame > 1 && frame != 0xFF && fighting()) {
    move_phase = 1;
    if (Sprite* sprite = sprite_spawn(2, 0, this, nullptr)) {
      Sprite::place_at_unit(sprite, this, runtime::Whole{64}, runtime::Whole{128}, runtime::Fx12{0});
      Sprite::set_fade(sprite, 128, -8, 2);
      sprite->depth_bias = 2;
    }
    // move_phase is already set at this point, so without a target the flash appears, the single
    // attempt is used up and no shot is taken.
    if (target != nullptr) {
      if (Shot* shot = take_move_shot(velda_seal_shot)) {
        shot->place_at_unit(this, 0, 128, 0);
        Vec4 step{};
        // The velocity of 24 units towards the target's centre is worked out once. velda_seal_shot
        // does not correct it later, so a target that walks away can be missed.
        step_toward(step, position_w_at(shot), aim_point(target), runtime::Whole{24});
        shot->velocity = {step[0], step[1], step[2]};
        take_shot(shot, killer_level(*this));
      }
      camera_follow_target(24);
      play_battle_se(55, this);
    }
  }
  if (!battle_paused()) camera_follow_member();
}

// Releases a volley, one shot per call at most, with move_phase counting the shots already sent.
void VeldaUnit::homing_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = 1;
  anim = level > 0 ? 1 : 0;
  if (interrupt_action() != 0) return;
  const std::int32_t b = move_phase;
  // Shot b waits for a frame above 3 * b + 2, so the shots fall due on frames 3, 6, 9 and so on,
  // and b stops at level + 2. Level 0 sends 3 shots, level 2 sends 5 with the last on frame 15. A
  // late call catches up by sending the missing shots on the following calls.
  if (frame == 0xFF || frame <= 3 * b + 2 || b > level + 2) return;
  move_phase = b + 1;
  play_battle_se(55, this);
  effect_behind(*this, 3, 1);
  if (Shot* shot = take_move_shot(velda_homing_shot)) {
    shot->place_at_unit(this, 192, 112, 0);
    // The shots leave slowly, 4 units forwards with a random spread in height and depth, and so
    // fan out before velda_homing_shot bends them towards the target.
    shot->velocity[1] = random_between(-0x18000, 0x8000);
    shot->velocity[0] = 0x4000 * facing_sign(*this);
    shot->velocity[2] = random_between(-0xC000, 0xC000);
    take_shot(shot, level);
  }
  play_battle_se(55, this);
  camera_follow_target(24);
}

/// The velocity from the shot to the unit (or to the shot's own position without one) under gravity; the
/// flight time in 1.12 ticks.
runtime::Fx12 aim_shot_at(Vec4& out, const Shot* shot, const Unit* target, runtime::Whole speed) {
  // aim_at_unit takes units for both ends, so a temporary one carries the shot's position. Only
  // its three coordinates are filled in here.
  Unit from;
  from.x = shot->x;
  from.y = shot->y;
  from.z = shot->z;
  if (target != nullptr) return aim_at_unit(out, from, *target, speed, 0);
  return aim_at_unit(out, from, from, speed, 0);
}

// Has two forms chosen by far_flag. From afar it throws one arcing shot that bursts on the ground;
// close up it places a run of bursts directly in front of the member, and there move_phase is a
// tick countdown instead of a latch.
void VeldaUnit::burst_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = 1;
  anim = static_cast<std::uint16_t>(far_flag != 0 ? 1 : 0);
  if (interrupt_action() != 0) return;
  if (far_flag != 0) {
    if (battle_paused() || move_phase != 0) return;
    if (frame == 0xFF || frame < 8 || !fighting()) {
      camera_follow_member();
      return;
    }
    move_phase = 1;
    if (target != nullptr) facing[0] = x < target->x ? 0x40000 : -0x40000;
    effect_behind(*this, 4, 1);
    if (Sprite* sprite = sprite_spawn(5, 0, this, nullptr)) {
      Sprite::place_at_unit(sprite, this, runtime::Whole{112}, runtime::Whole{144}, runtime::Fx12{0});
      Sprite::set_fade(sprite, 128, -4, 4);
      sprite->depth_bias = 2;
    }
    play_battle_se(31, this);
    if (Shot* shot = take_move_shot(velda_arc_shot)) {
      shot->place_at_unit(this, 192, 160, 0);
      Vec4 v{};
      // The velocity allows for gravity, and velda_arc_shot has to add that gravity each tick for
      // the shot to come down at the target.
      const runtime::Fx12 flight = aim_shot_at(v, shot, target, runtime::Whole{24});
      shot->velocity = {v[0], v[1], v[2]};
      take_shot(shot, level);
      // The camera stays for the whole flight and 36 ticks more: a flight of 30 ticks gives 66.
      camera_follow_target(runtime::to_whole(flight).value + 36);
    }
    return;
  }
  camera_follow_member();
  if (!battle_paused()) {
    // One burst is due per 16 ticks within frames 6 to 15. Adding 16 instead of setting it keeps
    // the remainder, so -1 becomes 15. The countdown also runs before frame 6, and what it has
    // gone below zero by then shortens the first gap: -10 becomes 6.
    move_phase -= battle_ticks();
    if (move_phase < 1 && frame >= 6 && frame <= 15) {
      // The sound is started with the first burst and its handle kept, so that later bursts do not
      // start it again.
      if (move_timer == 0) move_timer = play_battle_se(45, this);
      move_phase += 16;
      effect_behind(*this, 3, 1);
      if (Shot* shot = take_move_shot(velda_burst_shot)) {
        shot->place_at_unit(this, 272, 64, 0);
        shot->velocity[1] = random_between(-4096, 8192);
        shot->velocity[2] = 0;
        shot->velocity[0] = 8192 * facing_sign(*this);
        // velda_burst_shot does not choose an animation itself, so whoever creates one has to set
        // it. Here it is level + 6, so 8 at level 2.
        shot->anim = static_cast<std::uint16_t>(level + 6);
        take_shot(shot, level);
      }
    }
  }
  if (move_timer != 0) hold_sound(move_timer);
}

// move_phase 0 is the wind-up, 1 the single frame that creates the shots, and 2 lets the animation
// finish. The wind-up draws the member itself, while the later stages leave that frame's work to
// interrupt_action.
void VeldaUnit::ring_move() {
  const std::int32_t level = killer_level(*this);
  if (move_phase == 0) {
    reset_texture_entry();
    // During the wind-up move_timer is a flag that limits the flash, the ring and the sound to the
    // first call. It is cleared again when the stage ends.
    if (move_timer == 0) {
      move_timer = 1;
      if (Sprite* sprite = sprite_spawn(5, 0, this, nullptr)) {
        Sprite::set_position(sprite, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
        Sprite::set_fade(sprite, 128, -6, 4);
        sprite->depth_bias = 2;
      }
      if (Shot* ring = shot_spawn_17(position_w_at(this), 8, 32, 224, 0, 50, 0, 2, 170, 0)) {
        ring->velocity[0] = 22;
        ring->anim = 9;
        share_sprite_set(ring);
      }
      play_battle_se(82, this);
    }
    loop_limit = 4;
    anim = 0;
    // The wind-up lasts until its animation answers -1. After that control falls through, so the
    // shots appear in the same frame and no frame is left without an action.
    if (draw(0) != -1) return;
    move_phase = 1;
    move_timer = 0;
    reset_animation();
  }
  if (move_phase == 1) {
    loop_limit = 1;
    anim = static_cast<std::uint16_t>(far_flag != 0 ? 2 : 1);
    if (far_flag != 0) {
      const Vec4 p{x_ahead(runtime::Whole{112}).raw, y - 0x60000, z, 0};
      for (const auto& [kind, bias] : {std::pair{7, 2}, std::pair{9, 4}}) {
        if (Sprite* sprite = sprite_spawn(kind, 0, this, nullptr)) {
          Sprite::set_position_v(sprite, p);
          sprite->depth_bias = static_cast<std::int8_t>(bias);
          Sprite::set_fade(sprite, 128, -2, 0);
        }
      }
      effect_behind(*this, 4, 1);
      if (Shot* shot = take_move_shot(velda_ring_shot)) {
        shot->x = p[0];
        shot->y = p[1];
        shot->z = p[2];
        shot->facing[0] = facing[0];
        // A full turn is 4096, so the shot is turned by a quarter to one side or the other
        // according to the facing.
        shot->angle = static_cast<std::int16_t>(facing[0] < 0 ? 1024 : -1024);
        take_shot(shot, level);
      }
    } else {
      for (std::int32_t i = 0; i < level + 3; ++i) {
        Shot* shot = take_move_shot(velda_orbit_shot);
        // A missing shot leaves a gap in the circle; the others keep their angles because these
        // depend on i alone.
        if (shot == nullptr) continue;
        // param0 and param2 are the fixed centre of the orbit. velda_orbit_shot recomputes x and z
        // from them each frame, so the circle stays where it was cast even if the member moves.
        shot->param0 = x;
        shot->y = y;
        shot->param2 = z;
        shot->x = x;
        shot->z = z;
        // Spreads the level + 3 shots evenly over a turn of 4096. Level 1 gives four shots at 0,
        // 1024, 2048 and 3072.
        shot->work0 = i * 4096 / (level + 3);
        take_shot(shot, level);
      }
    }
    play_battle_se(82, this);
    move_phase = 2;
  }
  interrupt_action();
}

// Jumps (stage 1), hovers while dropping shots (2), falls (3) and plays the landing (4). The
// member is moved here by the velocity left from the previous call, before the stage logic changes
// it, and not at all while paused or blocked.
void VeldaUnit::hover_move() {
  const std::int32_t level = killer_level(*this);
  const std::int32_t t = battle_ticks();
  const bool paused = battle_paused();
  const bool blocked = test_velocity_move(velocity, 7) != nullptr;
  if (!paused && move_phase >= 1 && move_phase <= 3 && !blocked) move_by(velocity);
  if (move_phase == 0) {
    loop_limit = 0;
    play_battle_se(38, this);
    camera_follow_member();
    ground_state = 1;  // airborne; the same byte marks the move's landing for land_step
    // A start of 20 units upwards, slowed by half a unit per tick, takes 40 ticks to reach zero;
    // the hover begins there.
    velocity[1] = -81920;
    anim = 0;
    move_phase = 1;
  }
  if (move_phase == 1 && !paused) {
    velocity[1] += 2048 * t;
    if (velocity[1] >= 0) move_phase = 2;
  }
  if (move_phase == 2) {
    anim = 1;
    if (!paused) {
      velocity[1] += 2048 * t;
      // Keeps the member bobbing: as soon as it sinks faster than one unit per tick the speed
      // flips to one unit upwards. At one tick per call, the climb from -4096 past 4096 takes five
      // calls.
      if (velocity[1] > 4096) velocity[1] = -4096;
      // The recoil set by each drop dies away by half a unit per tick. The clamps to 0 stop it
      // from changing sign, so the 4 units of recoil are gone after 8 ticks.
      if (velocity[0] > 0) velocity[0] = std::max(velocity[0] - 2048 * t, 0);
      if (velocity[0] < 0) velocity[0] = std::min(velocity[0] + 2048 * t, 0);
      if (frame != 0xFF && frame >= 7) {
        move_timer -= t;
        // Starting from zero, the first drop comes on the first unpaused call that has reached
        // frame 7. Adding 12 carries the remainder over, so the drops keep an average distance of
        // 12 ticks.
        if (move_timer < 0) {
          move_timer += 12;
          velocity[0] = -0x4000 * facing_sign(*this);
          play_battle_se(55, this);
          if (Shot* shot = take_move_shot(velda_drop_shot)) {
            shot->place_at_unit(this, 128, 0, 0);
            shot->velocity[1] = 0xC000;
            shot->velocity[0] = 0x18000 * facing_sign(*this);
            take_shot(shot, level);
            camera_follow_target(36);
          }
          // move_clock counts drops, including those for which no shot was free. The test uses the
          // value before the increment, so level + 2 drops are made: at level 0 the counts 0 and
          // 1, and the second one starts the fall.
          const std::int32_t old_clock = move_clock;
          move_clock += 1;
          if (level < old_clock) move_phase = 3;
        }
      }
    }
  } else if (move_phase == 3) {
    anim = 2;
    if (!paused) {
      velocity[1] += 2048 * t;
      const std::int32_t floor = floor_below().raw;
      // y grows downwards, so a floor value below y means the member has sunk through the ground
      // and is put back on it. Being blocked ends the fall as well, without moving the member to
      // the floor.
      if (floor < y) {
        y = floor;
      } else if (!blocked) {
        // While still falling the function leaves here, so the interrupt_action at the end is not
        // reached in these frames.
        return;
      }
      const psyq::LongVector here{x, y, z};
      for (int i = 0; i < 8; ++i) spawn_scatter_sprite(here, 2);
      play_battle_se(30, this);
      move_phase = 4;
      anim = 3;
      reset_animation();
      loop_limit = 1;
    }
  }
  interrupt_action();
}

// Throws a lure, waits, then throws the splitting ball after it. Both leave from the same offset
// at the same speed and both act after 12 ticks, so the ball splits about where the lure has come
// to rest, as long as the member has not moved. Change these numbers together with those in
// velda_lure_shot and velda_split_shot.
void VeldaUnit::lure_move() {
  const std::int32_t level = killer_level(*this);
  const bool paused = battle_paused();
  if (move_phase == 0) {
    loop_limit = 0;
    anim = 0;
    if (!paused && frame != 0xFF) {
      if (frame > 5) {
        move_phase = 1;
        move_timer = 0;
      } else if (frame == 5 && move_timer == 0) {
        move_timer = 1;
        play_battle_se(31, this);
        if (Shot* shot = take_move_shot(velda_lure_shot)) {
          shot->place_at_unit(this, 96, 128, 0);
          shot->velocity[0] = 0x18000 * facing_sign(*this);
          take_shot(shot, level);
        }
      }
    }
  } else if (move_phase == 1) {
    if (!paused) {
      // Ends the wait once 12 ticks have gathered. The sum is tested before it is stored, so
      // move_timer stays at 11 or less in this stage and is back at zero when the next stage uses
      // it as a flag.
      if (move_timer + battle_ticks() > 11) {
        move_phase = 2;
        move_timer = 0;
        reset_animation();
      } else {
        move_timer += battle_ticks();
      }
    }
  } else {
    loop_limit = 1;
    anim = 1;
    if (!paused && frame != 0xFF && frame >= 4 && move_timer == 0) {
      move_timer = 1;
      play_battle_se(55, this);
      if (Shot* shot = take_move_shot(velda_split_shot)) {
        shot->place_at_unit(this, 96, 128, 0);
        shot->velocity[0] = 0x18000 * facing_sign(*this);
        take_shot(shot, level);
      }
      camera_follow_target(36);
    }
  }
  interrupt_action();
}

// Throws one carrier in an arc at the target. The carrier does no damage itself: when it touches
// an enemy it hands over to velda_doom_shot.
void VeldaUnit::doom_move() {
  loop_limit = 4;
  anim = 0;
  if (interrupt_action() != 0) return;
  if (!battle_paused()) camera_follow_member();
  if (frame == 0xFF || frame < 2) return;
  camera_follow_target(30);
  // The latch is tested only after the camera call, so the camera request is repeated on each
  // frame from 2 onwards while the shot is created once.
  if (move_phase != 0) return;
  move_phase = 1;
  play_battle_se(31, this);
  if (Shot* shot = take_move_shot(velda_doom_carrier)) {
    shot->place_at_unit(this, 160, 160, 0);
    Vec4 v{};
    aim_shot_at(v, shot, target, runtime::Whole{24});
    shot->velocity = {v[0], v[1], v[2]};
    take_shot(shot, killer_level(*this));
  }
}

void VeldaUnit::cone_move() {
  const std::int32_t level = killer_level(*this);
  // velda_cone_shot uses the same formula for its active time, 98 ticks at level 1, so the member
  // changes to its closing animation about when the cone starts to shrink. The two have to be
  // changed together.
  const std::int32_t w = 8 * level + 90;
  const std::uint16_t late = move_timer > w ? 1 : 0;
  anim = late;
  loop_limit = static_cast<std::uint8_t>(late);
  reset_texture_entry();
  if (interrupt_action() != 0) return;
  BattleGlobals& g = battle_globals();
  if (!battle_paused()) {
    camera_follow_member();
    // The time runs only after the cone was fired, because move_phase is still 0 before that.
    if (move_phase != 0) move_timer += battle_ticks();
    if (move_phase == 0 && frame != 0xFF && frame > 10 && fighting()) {
      move_phase = 1;
      // 0x1F4000 is 500 units ahead of the member.
      if (camera_follow != 0 && g.camera != nullptr) g.camera->set_focus_point({0x1F4000 * facing_sign(*this), 0, 0});
      effect_behind(*this, 3, 12);
      if (Shot* shot = take_move_shot(velda_cone_shot)) {
        shot->place_at_unit(this, 256, 96, 0);
        take_shot(shot, level);
      }
      camera_point_at_target(110);
      // move_clock keeps the handle of the first sound, since move_timer is taken by the time
      // here. The second sound is sent into its ramp at once and its handle is not kept.
      move_clock = play_battle_se(68, this);
      battle_se_ramp_down(play_battle_se(52, this), 30);
    }
  }
  if (move_clock != 0) hold_sound(move_clock);
}

// ---- Drawing and search helpers of the shots ----

/// One textured face per call: far-new, near-new, far-previous, near-previous.
void mesh_face(const FrameRect& rect, const Vec4& far_new, const Vec4& near_new, const Vec4& far_old,
               const Vec4& near_old, const Shot* shot, std::uint32_t colour) {
  const EffectTexRect tex{rect.u0, rect.v0, rect.u1, rect.v1};
  draw_effect_mesh(tex, {far_new, near_new, far_old, near_old}, static_cast<std::uint16_t>(rect.palette),
                   static_cast<std::uint16_t>(rect.tpage), shot->depth_bias, colour, 1);
}

/// A ring segment between x0 (radius r0) and x1 (radius r1), eight faces from angle start in steps of 512.
void tube_segment(const Shot* shot, const FrameRect& rect, std::int32_t x0, std::int32_t r0, std::int32_t x1,
                  std::int32_t r1, std::int32_t start, std::uint32_t colour) {
  // Radii are whole units and the battle_cos and battle_sin values have 12 fraction bits, so their
  // product can be added directly to a position. The circle lies in the y-z plane, around the x
  // axis.
  Vec4 near_old{x0, shot->y + r0 * battle_cos(start), shot->z + r0 * battle_sin(start), 0};
  Vec4 far_old{x1, shot->y + r1 * battle_cos(start), shot->z + r1 * battle_sin(start), 0};
  // Eight steps of 512 make a full turn of 4096, so the last edge meets the first. Each face
  // reuses the edge of the one before, which leaves no gaps between them.
  for (std::int32_t f = 1; f <= 8; ++f) {
    const std::int32_t m = start + 512 * f;
    const Vec4 near_new{x0, shot->y + r0 * battle_cos(m), shot->z + r0 * battle_sin(m), 0};
    const Vec4 far_new{x1, shot->y + r1 * battle_cos(m), shot->z + r1 * battle_sin(m), 0};
    mesh_face(rect, far_new, near_new, far_old, near_old, shot, colour);
    near_old = near_new;
    far_old = far_new;
  }
}

}  // namespace

/// The enemies in front of the shot within length along its facing and radius around its axis; each listed
/// with its aim point. The count.
std::int32_t velda_enemies_ahead(const Shot* shot, std::int32_t length, std::int32_t radius, Unit** units,
                                 Vec4* points) {
  // There is no limit on the count in here, so both arrays need room for as many entries as
  // enemy_units has. The two callers pass arrays of eight.
  std::int32_t count = 0;
  for (Unit* unit : battle_globals().enemy_units) {
    if (unit == nullptr || unit_is_out(unit)) continue;
    // The reach is half open. Facing right, a unit at exactly the shot's x counts and one at
    // exactly x + length does not; facing left, the unit at the shot's own x is left out.
    const bool ahead = shot->facing[0] < 0 ? (unit->x >= shot->x - length && unit->x < shot->x)
                                           : (unit->x >= shot->x && unit->x < shot->x + length);
    if (!ahead) continue;
    const std::int64_t dy = static_cast<std::int64_t>(unit->y) - shot->y;
    const std::int64_t dz = static_cast<std::int64_t>(unit->z) - shot->z;
    // The distance is taken from the unit's own y, its feet, and not from the aim point that is
    // listed. It needs 64 bits: a radius of 819200 already squares to about 6.7e11.
    if (dy * dy + dz * dz >= static_cast<std::int64_t>(radius) * radius) continue;
    units[count] = unit;
    points[count] = aim_point(unit);
    ++count;
  }
  return count;
}

/// The textured tube of six segments along the shot's facing for size a (radii grow with the distance).
void velda_tube_mesh(const Shot* shot, std::int32_t a, const FrameRect& rect) {
  const std::uint32_t colour = unit_quad_colour_word(shot, rect.palette);
  // aux2 scales the whole tube, from 0 for closed to 256 for full size.
  const std::int32_t e = shot->aux2;
  auto radius = [&](std::int32_t n) {
    // The width grows with the square of the distance, in whole steps. For a = 60 at full size the
    // radius is 30 at the mouth; at n = 768, k is 96 / 7 = 13 and the radius 30 + 169 * 60 / 164 =
    // 91.
    const std::int32_t k = (n / 8) / 7;
    return e * ((a >> 1) + k * k * a / 164) / 256;
  };
  for (std::int32_t i = 0; i < 6; ++i) {
    // A segment ends with the radius at which the next one begins, so the tube has no steps. work1
    // turns the whole tube and i * i adds a small twist, 25 at most.
    tube_segment(shot, rect, shot_x_ahead(shot, 128 * i), radius(128 * i), shot_x_ahead(shot, 128 * i + 128),
                 radius(128 * i + 128), shot->work1 + i * i, colour);
  }
}

void velda_spell_shot(Shot* shot) {
  shot->anim = 1;
  shot->project();
  shot->draw_sprite(battle_globals().flags);
  if (battle_paused()) return;
  shot->fade_out();
  // This test has to stand before anything else touches the shot, because the fields of a released
  // slot no longer belong to it.
  if (shot->kind == 0) return;  // the fade released it
  shot->move_by(shot->velocity);
  // The limit is 1000 units above height zero. The shot is released there whether or not a cast
  // could be started.
  if (shot->y < -4096000 && shot->work1 == 0) {
    // The cast takes the shot's place: its effect starts at the shot and draws from the owner's sprite set.
    if (SpellCast* cast = start_spell_cast(2, shot->owner, shot->target, shot->aux, nullptr); cast != nullptr) {
      cast->aim_point = {shot->x, shot->y, shot->z, 0};
      cast->count_h = 1;
      cast->alt_sprite_set = shot->owner != nullptr ? shot->owner->sprite_set : nullptr;
    }
    shot_release(shot);
  }
}

// Draws two nested tubes and a spiral band, then opens, strikes and closes. aux2 is the opening
// from 0 to 256, work1 the rotation, work2 the age in ticks and work3 the countdown to the next
// strike.
void velda_tube_shot(Shot* shot) {
  BattleGlobals& g = battle_globals();
  shot->depth_bias = 2;
  const std::uint32_t measure = g.flags + 0x9800u;
  shot->anim = 6;
  // last_frame_rect describes the frame handled by the latest draw_sprite, so animation, draw and
  // read have to stay in this order for each of the three textures.
  shot->draw_sprite(measure);
  FrameRect rect = last_frame_rect();
  // Equal v values mean a rectangle without height, and then there is nothing to stretch over the
  // mesh.
  if (rect.v0 != rect.v1) velda_tube_mesh(shot, 4 * shot->aux + 60, rect);
  shot->anim = 5;
  shot->draw_sprite(measure);
  rect = last_frame_rect();
  velda_tube_mesh(shot, 4 * shot->aux + 160, rect);
  shot->anim = 7;
  shot->draw_sprite(measure);
  rect = last_frame_rect();
  if (rect.v0 != rect.v1) {
    const std::uint32_t colour = unit_quad_colour_word(shot, rect.palette);
    const std::int32_t r0 = shot->aux2 * 60 / 256;
    const std::int32_t v0 = 2 * shot->work1;
    Vec4 near_old{shot->x, shot->y + r0 * battle_cos(v0), shot->z + r0 * battle_sin(v0), 0};
    Vec4 far_old{shot_x_ahead(shot, 64), near_old[1], near_old[2], 0};
    // The band has 23 faces, each 192 units long and 32 units further along. Each step turns by 16
    // * 32 = 512, an eighth of a turn, so the band winds almost three times around the axis.
    for (std::int32_t off = 32; off <= 736; off += 32) {
      const std::int32_t v = shot->work1 + 16 * off;
      const std::int32_t q = off / 56;
      // Widens with the square of the distance like the tubes. For aux 0 at full opening it is 90
      // near the mouth and, at 736 units with q = 13, 169 * 50 / 41 + 90 = 296.
      const std::int32_t r = shot->aux2 * (q * q * (shot->aux + 50) / 41 + 90) / 256;
      const Vec4 near_new{shot_x_ahead(shot, off), shot->y + r * battle_cos(v), shot->z + r * battle_sin(v), 0};
      const Vec4 far_new{shot_x_ahead(shot, off + 192), near_new[1], near_new[2], 0};
      mesh_face(rect, far_new, near_new, far_old, near_old, shot, colour);
      near_old = near_new;
      far_old = far_new;
    }
  }
  if (battle_paused()) return;
  const std::int32_t t = battle_ticks();
  shot->work2 += t;
  shot->work1 += 40 * t;
  const PartyUnit* owner = dynamic_cast<const PartyUnit*>(shot->owner);
  // The tube stays open for 8 * aux + 70 ticks, 78 for aux 1, and only while the fight runs and
  // the owner is still in state 17. When one of these fails the code below closes it, so an
  // interrupted member does not leave a working tube behind.
  if (shot->work2 <= 8 * shot->aux + 70 && fighting() && owner != nullptr && owner->state == 17) {
    // Full opening takes 16 ticks. The cap of 256 is the scale's full size, which the mesh code
    // divides by.
    shot->aux2 = static_cast<std::int16_t>(std::min(shot->aux2 + 16 * t, 256));
    if ((runtime::rng_next() & 0x4000u) == 0) {
      const std::int32_t kind = static_cast<std::int32_t>(runtime::rng_below(2)) + 4;
      if (Sprite* sprite = sprite_spawn_simple(shot, kind)) {
        const std::int32_t ahead = static_cast<std::int32_t>(runtime::rng_below(576));
        Sprite::set_position(sprite, runtime::Fx12{shot_x_ahead(shot, ahead)}, runtime::Fx12{shot->y},
                             runtime::Fx12{shot->z});
        sprite->depth_bias = 2;
        const std::int32_t angle = static_cast<std::int32_t>(runtime::rng_below(4096));
        // Bobs up and down over its point: the first angle stays 0, the second turns, radii (0, R, R).
        Sprite::set_motion(sprite, 0, angle, runtime::Whole{0}, runtime::Whole{4 * shot->aux + 200},
                           runtime::Whole{4 * shot->aux + 200}, 0, 56, runtime::Whole{0});
        Sprite::set_fade(sprite, 128, -4, 0);
        sprite->spin = 91;
      }
    }
    // Strikes once per 16 ticks, the first time on the first active frame when work3 starts at
    // zero.
    shot->work3 -= t;
    if (shot->work3 < 0) {
      shot->work3 += 16;
      std::array<Unit*, 8> units{};
      std::array<Vec4, 8> points{};
      // 0x300000 is 768 units, the length of the six drawn segments of 128. The radius of 819200
      // is 200 units at any level.
      const std::int32_t count = velda_enemies_ahead(shot, 0x300000, 819200, units.data(), points.data());
      // The direction is half a turn, 2048, for a shot facing left. Sparks are created only when
      // apply_damage reports success.
      if (count > 0 &&
          apply_damage(shot->owner, count, units.data(), points.data(), 64, shot->facing[0] < 0 ? 2048 : 0, 2)) {
        for (std::int32_t i = 0; i < count; ++i) {
          Sprite* sprite = sprite_spawn_simple(shot, 11);
          if (sprite == nullptr) continue;
          Sprite::set_position_v(sprite, points[static_cast<std::size_t>(i)]);
          const std::int32_t scale = random_between(4096, 8192);
          sprite->scale_x = scale;
          sprite->scale_y = scale;
          Sprite::set_fade(sprite, 128, -4, 8);
          sprite->depth_bias = 2;
        }
      }
    }
    return;
  }
  // Closing mirrors the opening. The release waits for a value below zero, so the shot is still
  // there in the frame in which aux2 is exactly 0.
  shot->aux2 = static_cast<std::int16_t>(shot->aux2 - 16 * t);
  if (shot->aux2 < 0) shot_release(shot);
}

// Has two stages. Until hit_landed is set it flies and looks for an enemy; afterwards it stays on
// that target, drawing a ring, and work3 counts the holding time.
void velda_seal_shot(Shot* shot) {
  shot->anim = 2;
  shot->depth = 32;
  if (shot->hit_landed == 0 || shot->work1 != 0) {
    shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1));
    if (battle_paused()) return;
    if (shot->fade_out() != 0) return;
    // Leaving the stage sets work1 once. From then on the shot no longer tests for hits and is
    // finished by fade_out.
    if (shot->outside_stage() && shot->work1 == 0) shot->work1 = 1;
    if (shot->hit_landed == 0) shot->move_by(shot->velocity);
    if (shot->work1 != 0 || shot->hit_landed != 0) return;
    std::array<Unit*, 8> units{};
    std::array<Vec4, 8> points{};
    if (shot->overlap_units(units.data(), points.data(), 0) == 0) return;
    // Only the first unit touched is sealed, even if several overlap, and it replaces the target
    // the shot was aimed at.
    Unit* unit = units[0];
    shot->target = unit;
    // A true answer means here that the seal takes hold. On false the unit only shows its rising
    // sprite and the shot is used up.
    if (unit->evade_roll(1, shot->aux + 120)) {
      if (auto* owner = dynamic_cast<PartyUnit*>(shot->owner)) owner->refresh_timer = 128;
      shot->hit_landed = 1;
      play_battle_se(81, unit);
      if (Sprite* mark = sprite_spawn_simple(shot, 6)) {
        Sprite::set_position(mark, runtime::Fx12{unit->x}, runtime::Fx12{unit->y}, runtime::Fx12{unit->z});
        mark->depth_bias = 2;
        // The mark is sized to the body: its half width and height fields, 64 scale steps each.
        mark->scale_x = unit->half_width * 64;
        mark->scale_y = unit->height * 64;
        Sprite::set_fade(mark, 128, -2, 0);
      }
      const std::int32_t width = unit->half_width;  // the pillars rise across the body: x +- half_width x 2.0
      for (std::int32_t i = 0; i < shot->aux + 3; ++i) {
        static constexpr std::array<std::int32_t, 3> kKinds{4, 5, 7};
        const std::int32_t kind = kKinds[runtime::rng_below(3)];
        Sprite* pillar = sprite_spawn_simple(shot, kind);
        if (pillar == nullptr) continue;
        const std::int32_t dx = random_between(-width * 8192, width * 8192);
        // x is spread around the unit, but the height comes from the floor below the shot.
        Sprite::set_position(pillar, runtime::Fx12{unit->x + dx}, shot->floor_below(), runtime::Fx12{unit->z});
        pillar->scale_y = 0;
        pillar->scale_speed[1] = 256;  // grows by 256 a tick
        pillar->depth_bias = 2;
        Sprite::set_fade(pillar, 128, -2, 0);
      }
    } else {
      unit->spawn_rising_sprite(0);
      shot_release(shot);
    }
    return;
  }
  // Holding the target.
  if (!battle_paused()) shot->work3 += battle_ticks();
  // The seal ends after 90 ticks, or earlier if its target goes out. The check comes before target
  // is used below.
  if (shot->work3 > 90 || unit_is_out(shot->target)) {
    play_battle_se(41, shot->target);
    shot_release(shot);
    return;
  }
  Unit* target = shot->target;
  // Written again on each frame, paused ones included, so the value cannot run down before the
  // seal is gone.
  target->cooldown = 8;  // it holds still: no decisions while the seal holds
  psyq::LongVector position{target->x, target->floor_below().raw, target->z};
  psyq::LongVector angles{0, 0, 0};
  const psyq::LongVector scale{4096, 4096, 4096};
  set_model_transform(position, angles, scale);
  // Runs from 240 down to 60 at tick 90. It cannot become negative because the shot has been
  // released by then.
  const std::int32_t fade = 240 - 2 * shot->work3;
  spell_ring_polys(32, target->half_width * 5, scale_colour(0xFFE0B0, fade), scale_colour(0xF08020, fade), 2, 4);
}

// Far from the target it accelerates along each axis, and close by it flies straight in. A ribbon
// belongs to it, so the ends by animation and by hit go through end_trailing_shot.
void velda_homing_shot(Shot* shot) {
  keep_ribbon(shot, 0x9020D0, 0x300890);
  shot->depth_bias = 2;
  shot->anim = 3;
  shot->depth = 20;
  shot->half_width = 20;
  shot->height = 20;
  if (shot->draw_with_shadow(4, static_cast<std::uint32_t>(-1)) == -1) {
    end_trailing_shot(shot);
    return;
  }
  if (battle_paused()) return;
  const std::int32_t t = battle_ticks();
  shot->work2 += t;
  // After 300 ticks without a hit work1 is set, which lets fade_out finish the shot. The same is
  // done below when the target is out, and the shot then keeps its last velocity.
  if (shot->work2 > 300 && shot->work1 == 0) shot->work1 = 1;
  if (shot->fade_out() != 0) return;
  shot->move_by(shot->velocity);
  Unit* target = shot->target;
  if (unit_is_out(target)) {
    if (shot->work1 == 0) shot->work1 = 1;
  } else {
    const Vec4 aim = aim_point(target);
    const Vec4 here = position_w_at(shot);
    const std::int64_t dx = aim[0] - here[0], dy = aim[1] - here[1], dz = aim[2] - here[2];
    // 0x140000 is 320 units. The comparison is made on squares, which avoids a root but needs 64
    // bits.
    if (dx * dx + dy * dy + dz * dz < std::int64_t{0x140000} * 0x140000) {
      Vec4 step{};
      step_toward(step, here, aim, runtime::Whole{12});
      shot->velocity = {step[0], step[1], step[2]};
    } else {
      // One unit per tick is added on each axis towards the target. The old speed is kept, so the
      // shots swing in curves and may overshoot until they come within 320 units.
      const std::int32_t change = 4096 * t;
      for (std::size_t axis = 0; axis < 3; ++axis) {
        if (aim[axis] > here[axis])
          shot->velocity[axis] += change;
        else if (aim[axis] < here[axis])
          shot->velocity[axis] -= change;
      }
    }
  }
  if (shot->hit_landed == 0 && shot->hit_units(256, 0) != 0) {
    if (auto* owner = dynamic_cast<PartyUnit*>(shot->owner)) owner->refresh_timer = 32;
    for (int i = 0; i < 2; ++i) {
      Sprite* sprite = sprite_spawn_simple(shot, 6);
      if (sprite == nullptr) continue;
      // The sparks spread 96 units to both sides and up to 192 units upwards.
      const std::int32_t sx = shot->x + random_between(-0x60000, 0x60000);
      const std::int32_t sy = shot->y + random_between(-0xC0000, 0);
      Sprite::set_position(sprite, runtime::Fx12{sx}, runtime::Fx12{sy}, runtime::Fx12{shot->z});
      const std::int32_t scale = random_between(6144, 10240);
      sprite->scale_x = scale;
      sprite->scale_y = scale;
      sprite_set_life(sprite, 4 * std::abs(shot->frame_right - shot->frame_left), 0x86080);
      Sprite::set_fade(sprite, 128, -4, 8);
      sprite->depth_bias = 2;
    }
    end_trailing_shot(shot);
  }
}

namespace {

/// A new kind-51 shot of the behaviour at the parent's position with its owner and sprite set; null when full.
Shot* child_shot(Shot* parent, void (*behaviour)(Shot*)) {
  // The velocity, aux, target and animation are not taken over. A behaviour that reads one of them
  // depends on the caller to set it, as velda_arc_shot does for its bursts.
  Shot* child = take_move_shot(behaviour);
  if (child == nullptr) return nullptr;
  child->x = parent->x;
  child->y = parent->y;
  child->z = parent->z;
  child->facing = parent->facing;
  child->owner = parent->owner;
  parent->share_sprite_set(child);
  return child;
}

/// Two hit sparks of the kind near the shot, scaled by random_between (low, high).
void hit_sparks(Shot* shot, std::int32_t kind, std::int32_t low, std::int32_t high) {
  // A scale of 4096 is normal size, so a range of 4096 to 8192 gives sparks of one to two times
  // that size.
  for (int i = 0; i < 2; ++i) {
    Sprite* sprite = sprite_spawn_simple(shot, kind);
    if (sprite == nullptr) continue;
    const std::int32_t sx = shot->x + random_between(-0x60000, 0x60000);
    const std::int32_t sy = shot->y + random_between(-0xC0000, 0);
    Sprite::set_position(sprite, runtime::Fx12{sx}, runtime::Fx12{sy}, runtime::Fx12{shot->z});
    const std::int32_t scale = random_between(low, high);
    sprite->scale_x = scale;
    sprite->scale_y = scale;
    Sprite::set_fade(sprite, 128, -4, 8);
    sprite->depth_bias = 2;
  }
}

/// The fading grey tint of the ring and orbit shots.
void grey_tint(Shot* shot) {
  shot->tint_kind = 2;
  // work2 must stay within 0 to 128 for the value to fit. Both callers release the shot as soon as
  // work2 reaches 128, so the tint is at least 1 when it is drawn.
  shot->tint[0] = static_cast<std::uint8_t>(128 - shot->work2);
}

}  // namespace

/// The textured cone of six 160-unit segments: it opens over the first segment, then runs on as a cylinder.
void velda_cone_mesh(const Shot* shot, const FrameRect& rect, std::int32_t c) {
  const std::uint32_t colour = unit_quad_colour_word(shot, rect.palette);
  // The opening aux2 scales the radius c, with 256 as full size. At c = 100 and full opening the
  // first segment widens from 10 to 100 units and the other five keep 100.
  const std::int32_t far_radius = c * shot->aux2 / 256;
  for (std::int32_t i = 0; i < 6; ++i) {
    const std::int32_t near_radius = i == 0 ? c * shot->aux2 / 2560 : far_radius;
    tube_segment(shot, rect, shot_x_ahead(shot, 160 * i), near_radius, shot_x_ahead(shot, 160 * i + 160), far_radius,
                 shot->work1 + i * i, colour);
  }
}

// Flies in an arc and does no damage of its own. On the ground it splits into three bursts, and
// these do the hitting.
void velda_arc_shot(Shot* shot) {
  shot->depth_bias = 2;
  shot->anim = 5;
  shot->depth = 20;
  shot->half_width = 20;
  shot->height = 20;
  shot->draw_with_shadow(4, static_cast<std::uint32_t>(-1));
  keep_ribbon(shot, 0x9020D0, 0x300890);
  if (shot->fade_out() != 0) return;
  if (battle_paused()) return;
  shot->move_by(shot->velocity);
  // One unit per tick of gravity, added after the move, matches the arc that burst_move aimed with
  // aim_shot_at.
  shot->velocity[1] += 4096 * battle_ticks();
  const std::int32_t floor = shot->floor_below().raw;
  // y grows downwards, so the shot is still in the air while the floor value is at or above its
  // own.
  if (floor >= shot->y) return;
  play_battle_se_at(80, {shot->x, shot->y, shot->z});
  // The angles are thirds of a turn of 4096, and each burst slides away along the ground at 6
  // units.
  for (const std::int32_t a : {0, 1365, 2730}) {
    Shot* burst = child_shot(shot, velda_burst_shot);
    if (burst == nullptr) continue;
    burst->y = floor;
    burst->velocity = {battle_cos(a) * 6, 0, battle_sin(a) * 6};
    burst->anim = static_cast<std::uint16_t>(shot->aux + 9);
    burst->aux = shot->aux;
    burst->scale_x = 8192;
    burst->scale_y = 12288;
  }
  // The release comes last because child_shot copies position, owner and sprite set from this
  // shot.
  end_trailing_shot(shot);
}

// Lives until its animation has played out and then releases itself. It serves both the close form
// of burst_move and the impact of velda_arc_shot; the velocity, animation and scale come from
// them.
void velda_burst_shot(Shot* shot) {
  shot->depth_bias = 2;
  shot->loop_limit = 2;
  shot->depth = 32;
  shot->project();
  if (shot->draw_sprite(battle_globals().flags) == -1) {
    shot_release(shot);
    return;
  }
  if (shot->fade_out() != 0 || battle_paused()) return;
  shot->move_by(shot->velocity);
  if (shot->hit_landed == 0) {
    // The guard lasts until the end of this block, so hit_units has to stay inside it for the
    // element bits to apply.
    const ElementBitsGuard guard(shot->owner, 4);
    shot->hit_units(256, 0);
  }
}

// Stays where it was placed and can strike several times before it has faded out, after 64 ticks
// at 2 per tick.
void velda_ring_shot(Shot* shot) {
  grey_tint(shot);
  shot->depth = 64;
  shot->anim = 5;
  shot->project();
  shot->draw_sprite(battle_globals().flags);
  if (battle_paused()) return;
  shot->work2 += 2 * battle_ticks();
  if (shot->work2 >= 128) {
    shot_release(shot);
    return;
  }
  if (shot->hit_landed != 0) {
    // Clears hit_landed so that the shot can hit again, aux + 1 times at most. With aux 0 that
    // allows two hits, with aux 2 four. The frame that clears it does not strike; the next one
    // does.
    if (shot->work1 <= shot->aux) {
      shot->hit_landed = 0;
      shot->work1 += 1;
    }
  } else {
    const ElementBitsGuard guard(shot->owner, 0x10);
    shot->hit_units(256, 0);
  }
}

// Moves on a widening spiral around the centre stored by ring_move: work0 is the angle, work1 the
// radius and work2 the fade. Unlike velda_ring_shot it does not clear hit_landed, so it does not
// strike again after a hit.
void velda_orbit_shot(Shot* shot) {
  grey_tint(shot);
  shot->depth = 48;
  shot->anim = 7;
  shot->x = shot->param0 + battle_cos(shot->work0) * shot->work1;
  shot->z = shot->param2 + battle_sin(shot->work0) * shot->work1;
  shot->project();
  shot->draw_sprite(battle_globals().flags);
  if (battle_paused()) return;
  const std::int32_t t = battle_ticks();
  shot->work3 -= t;
  if (shot->work3 <= 0) {
    shot->work3 += 6;
    if (Sprite* sprite = sprite_spawn_simple(shot, 7)) {
      Sprite::set_position(sprite, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
      Sprite::set_fade(sprite, 128, -8, 2);
    }
  }
  // Over its 64 ticks the radius grows by 512 units and the angle by 3584, a little less than one
  // turn. The mask keeps the angle below 4096.
  shot->work1 += 8 * t;
  shot->work0 = (shot->work0 + 56 * t) & 0xFFF;
  shot->work2 += 2 * t;
  if (shot->work2 >= 128) {
    shot_release(shot);
    return;
  }
  if (shot->hit_landed == 0) {
    const ElementBitsGuard guard(shot->owner, 0x10);
    shot->hit_units(256, 0);
  }
}

void velda_drop_shot(Shot* shot) {
  shot->anim = 4;
  shot->depth = 48;
  shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1));
  if (shot->fade_out() != 0 || battle_paused()) return;
  shot->move_by(shot->velocity);
  // On a hit the sparks are made and the code goes on below; without one it returns unless the
  // floor is reached. What follows therefore runs once, for either kind of impact, and ends with
  // the release.
  if (shot->hit_landed == 0 && shot->hit_units(256, 0) != 0) {
    if (PartyUnit* owner = owner_member(shot)) owner->refresh_timer = 45;
    hit_sparks(shot, 6, 4096, 8192);
  } else if (shot->floor_below().raw >= shot->y) {
    return;
  }
  // The two ground rings appear only when the impact is less than 300 units above height zero; an
  // enemy hit higher up gets the sparks alone.
  if (shot->y >= -1228799) {
    const Vec4 ground{shot->x, shot->floor_below().raw, shot->z, 0};
    if (Shot* ring = shot_spawn_17(ground, 12, 64, 192, 20, 45, 0, 2, 48, 0)) {
      ring->anim = 6;
      shot->share_sprite_set(ring);
    }
    if (Shot* ring = shot_spawn_17(ground, 12, 24, 224, 24, 45, 0, 2, 16, 0)) {
      ring->anim = 7;
      shot->share_sprite_set(ring);
    }
  }
  shot_release(shot);
}

// Flies for 12 ticks, then hangs in the air and bobs for 45 more. It does not test for hits. work2
// is the stage and also selects the animation, 2 in flight and 3 at rest.
void velda_lure_shot(Shot* shot) {
  shot->anim = static_cast<std::uint16_t>(shot->work2 + 2);
  shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1));
  if (bound_afterimage(shot) == nullptr && shot->work2 == 0) {
    bind_afterimage(shot, afterimage_spawn(shot, 6, 0x703080, 1));
  }
  if (shot->fade_out() != 0) {
    finish_bound_afterimage(shot);
    return;
  }
  if (battle_paused()) return;
  shot->move_by(shot->velocity);
  const std::int32_t t = battle_ticks();
  if (shot->work2 == 0) {
    shot->work3 += t;
    if (shot->work3 >= 12) {
      shot->work2 = 1;
      shot->velocity[0] = 0;
      shot->velocity[2] = 0;
      // work3 changes its meaning here: it counted flight ticks and from now on holds the height
      // around which the shot bobs.
      shot->work3 = shot->y;
      unbind_afterimage(shot);
    }
    return;
  }
  // Swings 16 units up and down, one full swing per 64 ticks. The height is set afresh from work3
  // each time, so the vertical velocity left over from the flight does not add up.
  shot->y = shot->work3 + battle_sin(shot->work0) * 16;
  shot->work0 += 64 * t;
  shot->aux2 = static_cast<std::int16_t>(shot->aux2 + t);
  if (shot->aux2 >= 45) {
    finish_bound_afterimage(shot);
    shot_release(shot);
  }
}

namespace {

// The frame of a split ball or one of its pieces: size 24, drawn with its ribbon in the two colours; when not
// fading and not paused it moves by its velocity and the answer is true.
bool split_ball_step(Shot* shot, std::int32_t head, std::int32_t tail) {
  shot->half_width = 24;
  shot->height = 24;
  shot->anim = 5;
  shot->depth = 24;
  shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1));
  // keep_ribbon uses work3 as its flag, so the callers count their time in work2.
  keep_ribbon(shot, head, tail);
  if (shot->fade_out() != 0 || battle_paused()) return false;
  shot->move_by(shot->velocity);
  return true;
}

}  // namespace

void velda_split_shot(Shot* shot) {
  if (!split_ball_step(shot, 0x9020D0, 0x300890)) return;
  shot->work2 += battle_ticks();
  if (shot->work2 < 12) return;
  if (shot->trail != nullptr) shot->trail->stop = 1;
  shot->work3 = 0;
  play_battle_se_at(40, {shot->x, shot->y, shot->z});
  // aux + 3 balls form a circle and one more goes up. With aux 1 that is four at 0, 1024, 2048 and
  // 3072, and a fifth with 20 units of upward speed. The circle leaves at 9 units sideways and 22
  // to 24 upwards.
  const std::int32_t fan = shot->aux + 3;
  for (std::int32_t i = 0; i <= fan; ++i) {
    Shot* child = child_shot(shot, velda_split_child);
    if (child == nullptr) continue;
    if (i < fan) {
      const std::int32_t b = i * 4096 / fan;
      child->velocity = {battle_cos(b) * 9, random_between(-0x18000, -0x16000), battle_sin(b) * 9};
    } else {
      child->velocity = {0, -81920, 0};  // the last one straight up
    }
  }
  shot_release(shot);
}

// Falls under gravity until it hits a unit or reaches the floor; both lead to the same sound and
// scatter, and a hit adds sparks first.
void velda_split_child(Shot* shot) {
  if (!split_ball_step(shot, 0xC040F0, 0x4010A0)) return;
  shot->velocity[1] += 4096 * battle_ticks();
  if (shot->hit_landed == 0 && shot->hit_units(256, 0) != 0) {
    hit_sparks(shot, 7, 4096, 8192);
  } else if (shot->floor_below().raw >= shot->y) {
    return;
  }
  play_battle_se_at(80, {shot->x, shot->y, shot->z});
  sprite_scatter({shot->x, shot->y, shot->z}, {0x40000, 0x40000, 0x40000}, 3, 0, 1, 4096, 0);
  end_trailing_shot(shot);
}

void velda_doom_carrier(Shot* shot) {
  shot->depth_bias = 2;
  shot->anim = 1;
  shot->depth = 20;
  shot->half_width = 20;
  shot->height = 20;
  if (shot->fade_out() != 0) return;
  // The floor is checked before drawing and moving, so a carrier that misses vanishes without an
  // effect.
  if (shot->floor_below().raw < shot->y) {
    shot_release(shot);  // reached the floor
    return;
  }
  shot->draw_with_shadow(4, static_cast<std::uint32_t>(-1));
  if (battle_paused()) return;
  shot->move_by(shot->velocity);
  shot->velocity[1] += 4096 * battle_ticks();
  if (shot->work1 != 0 || shot->hit_landed != 0) return;
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  if (shot->overlap_units(units.data(), points.data(), 0) == 0) return;
  for (const std::uint32_t se : {48u, 50u, 82u}) play_battle_se(se, shot);
  // The new shot is taken while the carrier still occupies its own slot, so another free one is
  // needed; without it the carrier ends with only the sounds. No position is set, because
  // velda_doom_shot places itself above its target each frame.
  if (Shot* doom = take_move_shot(velda_doom_shot)) {
    shot->share_sprite_set(doom);
    doom->aux = shot->aux;
    doom->owner = shot->owner;
    doom->target = units[0];
  }
  shot_release(shot);
}

// Hangs 500 units above its target and follows it. work0 is the size of the rings, work3 the age
// in ticks and work2 the mark that the verdict has been given.
void velda_doom_shot(Shot* shot) {
  Unit* target = shot->target;
  if (target == nullptr) {
    shot_release(shot);
    return;
  }
  shot->x = target->x;
  shot->y = target->y - 2048000;
  shot->z = target->z;
  push_scene_tint(128, 128, 128);
  set_light_direction({0, 0, 0});
  psyq::LongVector angles{0, 16 * shot->work3, 0};
  set_model_transform({shot->x, shot->y, shot->z}, angles, {4096, 4096, 4096});
  draw_effect_rings(12, 12, 2 * shot->work0, 0x808080, shot->work0, 0, 3, 4096);
  // Each push needs its pop on every path, so the tint is restored before the pause check can
  // return.
  pop_scene_tint();
  if (battle_paused()) return;
  const std::int32_t t = battle_ticks();
  // About 37 percent of the frames pass, 12000 of 32768. The random number is drawn first,
  // whatever the other conditions are, so reordering the tests would change the random sequence.
  if ((runtime::rng_next() & 0x7FFFu) < 12000 && shot->work0 > 128 && fighting()) {
    if (PartyUnit* owner = owner_member(shot)) owner->refresh_timer = 64;
    const std::int32_t kind = static_cast<std::int32_t>(runtime::rng_below(2)) + 3;
    if (Sprite* sprite = sprite_spawn_simple(shot, kind)) {
      const std::int32_t c = static_cast<std::int32_t>(runtime::rng_below(4096));
      const std::int32_t d = static_cast<std::int32_t>(runtime::rng_below(80));
      Sprite::set_position(sprite, runtime::Fx12{shot->x + d * battle_cos(c)},
                           runtime::Fx12{shot->y + d * battle_sin(c)}, runtime::Fx12{shot->z});
      sprite->depth_bias = 2;
      Sprite::set_fade(sprite, 128, -4, 8);
      sprite->angle = static_cast<std::int16_t>(c);
      sprite->scale_speed[0] = random_between(0, 64);
      sprite->scale_speed[1] = random_between(0, 64);
      if ((runtime::rng_next() & 0x4000u) == 0) {
        play_battle_se(29, sprite);
        view_globals().colour_scale = {384, 384, 384};
        battle_globals().tint_fading = 1;
      }
    }
  }
  shot->work3 += t;
  // Decided once, after 45 ticks. The roll uses 4 * aux + 25, 33 for aux 2; if it succeeds the
  // target is knocked out, otherwise it takes damage with a value of (aux + 32) * 16, 544 for aux
  // 2. A target that is already out gets neither.
  if (shot->work3 > 45 && shot->work2 == 0) {
    shot->work2 = 1;
    if (!unit_is_out(target)) {
      if (target->evade_roll(0, 4 * shot->aux + 25)) {
        target->pending_state = 3;  // knocked out
        target->knockout_point = {shot->x, shot->y, shot->z, shot->position_w};
        play_battle_se(51, target);
        play_battle_se(42, target);
      } else if (shot->owner != nullptr) {
        Unit* units[1] = {target};
        const Vec4 point = aim_point(target);
        const std::int32_t angle = target->x < shot->owner->x ? 2048 : 0;
        if (apply_damage(shot->owner, 1, units, &point, (shot->aux + 32) * 16, angle, 256)) play_battle_se(72, target);
      }
    }
  }
  // The rings grow to 256 in 32 ticks, stay until tick 70 and then shrink at the same rate until
  // the size falls below zero.
  if (shot->work3 <= 70) {
    shot->work0 = std::min(shot->work0 + 8 * t, 256);
    return;
  }
  shot->work0 -= 8 * t;
  if (shot->work0 < 0) shot_release(shot);
}

// Draws two nested cones with a moving texture, then opens, strikes and closes much like
// velda_tube_shot. aux2 is the opening, work0 the texture offset, work2 the age and work3 the
// countdown to the next strike.
void velda_cone_shot(Shot* shot) {
  shot->depth_bias = 3;
  shot->anim = 4;
  shot->draw_sprite(battle_globals().flags + 0x9800u);
  const FrameRect measured = last_frame_rect();
  // The window is half the frame wide and slides across it. For u from 0 to 128, d is 64, and
  // work0 = 128 gives a window of 32 to 96. As work0 stays below 256 the window does not leave the
  // frame.
  const std::int32_t d = (measured.u1 - measured.u0) / 2;
  const std::int32_t left = measured.u0 + (shot->work0 * d) / 256;
  if (measured.v0 != measured.v1) {
    FrameRect window = measured;
    window.u0 = left;
    window.u1 = left + d;
    velda_cone_mesh(shot, window, 5 * shot->aux + 100);
    velda_cone_mesh(shot, window, 10 * shot->aux + 160);
  }
  if (battle_paused()) return;
  const std::int32_t t = battle_ticks();
  const std::int32_t w = 8 * shot->aux + 90;
  const std::int32_t a = 10 * shot->aux + 200;
  const std::int32_t g = static_cast<std::int32_t>(runtime::rng_below(4096));
  // A random point on a circle around the axis, 40 units wider than the outer cone at full
  // opening.
  const std::int32_t ring_y = shot->y + a * battle_sin(g);
  const std::int32_t ring_z = shot->z + a * battle_cos(g);
  if ((runtime::rng_next() & 0x4000u) == 0 && shot->work2 < w) {
    for (const std::int32_t kind : {4, 7}) {
      Sprite* sprite = sprite_spawn_simple(shot, kind);
      if (sprite == nullptr) continue;
      Sprite::set_position(sprite, runtime::Fx12{shot->x}, runtime::Fx12{ring_y}, runtime::Fx12{ring_z});
      Sprite::set_fade(sprite, 128, -4, 2);
      sprite->depth_bias = 3;
      sprite->facing[0] = shot->facing[0];
    }
  }
  if ((runtime::rng_next() & 0x4000u) == 0 && shot->work2 < w) {
    if (Sprite* sprite = sprite_spawn_simple(shot, 6)) {
      Sprite::set_position(sprite, runtime::Fx12{shot_x_ahead(shot, random_between(0, 960))}, runtime::Fx12{ring_y},
                           runtime::Fx12{ring_z});
      Sprite::set_fade(sprite, 128, -4, 8);
      sprite->depth_bias = 3;
    }
  }
  const std::int32_t h = shot->aux2 * (10 * shot->aux + 160);
  // One try per tick, but sprites appear only after the active time, while the cone closes. The
  // angle is drawn before that check, so the random sequence advances in either case.
  for (std::int32_t i = 0; i < t; ++i) {
    const std::int32_t angle = static_cast<std::int32_t>(runtime::rng_below(4096));
    if (shot->work2 <= w) continue;
    Sprite* sprite = sprite_spawn_simple(shot, 8);
    if (sprite == nullptr) continue;
    Sprite::set_position(sprite, runtime::Fx12{shot_x_ahead(shot, random_between(0, 960))},
                         runtime::Fx12{shot->y + h / 256 * battle_sin(angle)},
                         runtime::Fx12{shot->z + h / 256 * battle_cos(angle)});
    Sprite::set_fade(sprite, 128, -4, 8);
    sprite->depth_bias = 3;
  }
  // The texture offset completes its round in 16 ticks.
  shot->work0 = (shot->work0 + 16 * t) & 0xFF;
  shot->work2 += t;
  const PartyUnit* owner = owner_member(shot);
  // As with the tube, the cone closes when its time is up, the fight stops or the owner leaves
  // state 25.
  if (shot->work2 <= w && fighting() && owner != nullptr && owner->state == 25) {
    shot->aux2 = static_cast<std::int16_t>(std::min(shot->aux2 + 16 * t, 256));
    shot->work3 -= t;
    if (shot->work3 <= 0) {
      shot->work3 += 16;
      std::array<Unit*, 8> units{};
      std::array<Vec4, 8> points{};
      const std::int32_t count =
          velda_enemies_ahead(shot, 0x3C0000, 40960 * shot->aux + 0xB4000, units.data(), points.data());
      if (count > 0) {
        apply_damage(shot->owner, count, units.data(), points.data(), 128, shot->facing[0] < 0 ? 2048 : 0, 128);
      }
    }
    return;
  }
  shot->aux2 = static_cast<std::int16_t>(shot->aux2 - 16 * t);
  if (shot->aux2 < 0) shot_release(shot);
}

std::unique_ptr<PartyUnit> create_velda_unit() {
  auto unit = std::make_unique<VeldaUnit>();
  // Only the palette row and the take-off frames differ from the constructor's values.
  unit->palette_match = 1;
  unit->air_frames = {1, 1};
  return unit;
}

}  // namespace kv::game::battle
