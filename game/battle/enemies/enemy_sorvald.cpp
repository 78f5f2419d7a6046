// Enemy kinds: the sorvald, a two-form boss. The first form fights until its HP falls to two thirds and then
// transforms (the staged cast of kind 59, enemy_sorvald_change.cpp); the second form carries a halo high above
// it, casts spells of its own choice while it keeps its distance from the party, prepares a special spell, sends
// out a shock ring, strikes at its target and raises a column of light when it is hit hard. Its knock-out is a
// long sequence of light rays that ends in a burst.
#include "game/battle/enemies/enemy_sorvald.h"
#include "game/battle/core/globals_reads.h"

#include <array>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_azrenth.h"
#include "game/battle/enemies/enemy_kranvel.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Monster types of the two forms.
constexpr std::int32_t kFirstFormType = 206;
// Type 207 is the second form from its creation, while a type 206 unit becomes it only when
// transformed is set. Tests below that read transformed alone, such as the one for the halo,
// therefore do not cover type 207 by itself.
constexpr std::int32_t kSecondFormType = 207;
// The sorvald's value for the fast spell charge (slot 9).
constexpr std::int32_t kSorvaldFastCharge = 22;
// The cast kind of the transformation.
constexpr std::int32_t kTransformCast = 59;
// The three spells of its own code block's table, one word each.
constexpr std::uint32_t kSpellTable = 0x8008BBF8u;
constexpr unsigned kCodeSlot = 3;
// Thinks between two special casts.
constexpr std::int32_t kSpecialCooldown = 20;

Camera::Vec3 object_vec3(const BObj& o) { return {o.x, o.y, o.z}; }

void se(std::uint32_t id, const BObj* at) { play_battle_se(id, at); }

// The special cast's hooks: its stop runs the interruption hook; unpaused, the second form keeps its distance.
void special_cast_stop(EnemyUnit& unit) { unit.pre_action_hook(); }

void special_cast_wander(EnemyUnit& unit) {
  // The cast relies on kSpecialCastSorvald being handed out only by EnemySorvald::attack_2;
  // putting this hook in another enemy's row would make it invalid.
  auto& s = static_cast<EnemySorvald&>(unit);
  if (s.transformed != 0 || monster_type(s) != kFirstFormType) s.keep_distance_step();
}

// Spell 70, countdown and wait 60, watching cast kind 58 until its phase 8, animation 9 throughout, cooldown 20
// thinks, action state 10; on a stop the interruption hook, unpaused the keeping-distance step.
constexpr SpecialCastRow kSpecialCastSorvald{70,
                                             60,
                                             58,
                                             SpecialCastEnd::kSorvald,
                                             9,
                                             9,
                                             kSpecialCooldown,
                                             10,
                                             special_cast_stop,
                                             nullptr,
                                             special_cast_wander,
                                             nullptr};

}  // namespace

// ---- The class ----

EnemySorvald::EnemySorvald() {
  pending_voice = 1260;
  voice_choices = 2;
}

bool EnemySorvald::second_form() const { return transformed != 0 || monster_type(*this) == kSecondFormType; }

// Cancels whatever the unit still has with the spell cache, then perhaps raises the column. It
// also runs as the stop hook of the special cast, so it must cope with no spell being held.
void EnemySorvald::pre_action_hook() {
  if (state == 10) spell_cache_cancel_owner(this);
  if (spell != 0) {
    spell_cache_cancel_owner(this);
    spell = 0;
  }
  // The column needs a pending knock-back of exactly 2, the second form and a state timer still at
  // 0. The cancelling above has been done by then, so leaving here, or finding no shot, loses only
  // the column.
  if (pending_knockback != 2 || !second_form() || state_timer != 0) return;
  Shot* column = shot_spawn_51(sorvald_column_step);
  if (column == nullptr) return;
  column->owner = this;
  column->work2 = 240;
  share_sprite_set(column);
}

std::int32_t EnemySorvald::data_byte(std::int32_t n) { return fast_charge_byte(n, kSorvaldFastCharge); }

// True only for word 0 and a mask that includes bit 0x1000000; every other word answers false,
// whatever the mask.
bool EnemySorvald::flag_test(std::int32_t word, std::uint32_t bits) { return word == 0 && (bits & 0x1000000u) != 0; }

std::int32_t EnemySorvald::draw(AnimHold hold) {
  // The body's result is what gets returned, so the attacks' tests for -1 follow the body's
  // animation and the halo cannot end an action.
  const std::int32_t r = EnemyUnit::draw(hold);
  draw_halo(hold.value());
  return r;
}

// Copies the unit's place, facing, angle and scale into the halo on each draw, so the halo keeps
// no motion of its own. After that it sometimes drops a spark.
void EnemySorvald::draw_halo(std::int32_t hold) {
  if (transformed == 0) return;
  const BattleGlobals& g = battle_globals();
  halo.draw_list = g.scene_list;
  share_sprite_set(&halo);
  halo.depth_bias = -10;
  halo.anim = 13;
  halo.x = x;
  if (shake_time != 0) halo.x = wrap_add(halo.x, wrap_mul(shake_amp, kFx12One));
  // The phase wraps every 64 steps and each step adds 64 to the sine's argument: phase 16 gives
  // 1024 and phase 63 gives 4032. The bob is added to the unit's y, then 500 units are taken off,
  // as smaller y is higher.
  halo.y = wrap_sub(wrap_add(y, wrap_mul(battle_sin((hover_phase & 63) * 64), hover_amp)), 500 * kFx12One);
  halo.z = z;
  halo.facing = facing;
  halo.angle = angle;
  halo.scale_x = scale_x;
  halo.scale_y = scale_y;
  halo.project();
  halo.draw_sprite(static_cast<std::uint32_t>(hold) | (g.flags & 0xFEu));
  // Two random bits must both be clear, so about one unpaused draw in four goes on to a spark, and
  // only while the unit is fighting.
  if (battle_paused() || (runtime::rng_next() & 0x6000u) != 0 || !fighting()) return;
  Sprite* s = sprite_spawn(36, 0, this, nullptr);
  if (s == nullptr) return;
  const std::int32_t dx = random_between(-300, 300);
  Sprite::set_position(s, runtime::Fx12{wrap_add(x, wrap_mul(dx, kFx12One))},
                       runtime::Fx12{wrap_sub(y, 400 * kFx12One)}, runtime::Fx12{z});
  s->velocity[1] = kFx12One;
  s->accel[1] = 1024;
  Sprite::set_fade(s, 128, -4, 8);
  s->depth_bias = -16;
}

// Works in two phases over many calls: with a fixed destination it only walks, and on arrival it
// clears the flag so that the next call picks a new point.
void EnemySorvald::keep_distance_step() {
  if (fixed_destination != 0) {
    if (walk_to_target(1) != 0) fixed_destination = 0;
    return;
  }
  const BattleGlobals& g = battle_globals();
  // Stays 0 when no party unit is found, in which case the length test below turns no point down.
  std::int32_t d = 0;
  if (const std::int32_t near = nearest_party_unit(); near >= 0) {
    if (const Unit* u = g.party_units[static_cast<std::size_t>(near)]; u != nullptr) {
      d = point_distance({x, y, z}, {u->x, u->y, u->z}).raw;
    }
  }
  for (int i = 0; i < 10; ++i) {
    // The step is up to 1024 units in x (0x400000 / 4096) and exactly 512 in z, either way. On
    // level ground that is at most about 1145 units, so with the nearest party unit further off
    // than this all ten tries fail and the unit stays put until the next call.
    const std::int32_t dx = random_between(-0x400000, 0x400000);
    const std::int32_t dz = runtime::rng_below(2) == 0 ? 512 * kFx12One : -512 * kFx12One;
    const std::int32_t px = wrap_add(x, dx);
    const std::int32_t pz = wrap_add(z, dz);
    // A hovering unit keeps its height; otherwise the point is set on the stage floor, and the
    // difference in height goes into the test move.
    const std::int32_t py = hovering != 0 ? y : stage_floor_under(runtime::Fx12{px}, runtime::Fx12{pz}).raw;
    const std::int32_t dy = hovering != 0 ? 0 : wrap_sub(py, y);
    // Written before the point is tested, so after ten failures it holds a rejected point;
    // fixed_destination is what tells this method that it counts.
    destination = {px, py, pz, destination[3]};
    if (point_distance({x, y, z}, {px, py, pz}).raw < d) continue;
    if (test_move({dx, dy, dz}, kMoveParty | kMoveEnemies | kMoveVolumes) != nullptr) continue;
    fixed_destination = 1;
    EnemyUnit::approach_target();
    return;
  }
}

// Tries its choices in a fixed order: transformation, spell, special cast, shock ring, then the
// base think. Each one that starts an action returns at once, so an earlier choice shuts out the
// later ones.
void EnemySorvald::choose_target() {
  if (special_cooldown != 0) --special_cooldown;
  if (monster_type(*this) == kFirstFormType && transformed == 0 && stats != nullptr) {
    const std::int32_t max_hp = stats->s32(kStatsHpBase + 4);
    // Multiplies before dividing, and the division rounds down: a maximum of 1000 gives 2000 / 3 =
    // 666, so 667 HP does not yet transform and 666 does.
    if (stats->s32(kStatsHpBase + 8) <= wrap_mul(2, max_hp) / 3) {
      show_battle_message(10018);
      action = 4;
      EnemyUnit::begin_action();
      return;
    }
  }
  if (Unit::can_act_for_spell() && fighting()) {
    const std::uint32_t r = runtime::rng_next() & 0x7FFFu;
    // 17000 of 32768 values pass, about 52 percent.
    if (r < 17000 && second_form()) {
      Unit* aim = nullptr;
      // While the counter countdown runs, the spell goes to the last attacker instead of a random
      // party unit. Both fields are cleared, so one attack is answered once.
      if (counter_countdown != 0) {
        aim = last_attacker;
        counter_countdown = 0;
        last_attacker = nullptr;
      } else {
        aim = random_party_target();
      }
      std::uint32_t chosen = 0;
      Unit* on = aim;
      // The first matching case wins: a status of its own from this mask brings spell 54 on
      // itself. The mask in the next test is the exact complement, so there a status outside these
      // bits on the target allows spell 61, on one draw in four.
      if ((timed_status & 0x2A7u) != 0) {
        chosen = 54;
        on = this;
      } else if (aim != nullptr && (aim->timed_status & 0xFFFFFD58u) != 0 && (runtime::rng_next() & 0x6000u) == 0) {
        chosen = 61;
      } else if ((timed_status & 0x2000u) == 0 && (runtime::rng_next() & 0x7FFFu) <= 11999) {
        chosen = 59;
        on = this;
      } else {
        chosen = enemy_code_u32(kCodeSlot, kSpellTable + 4 * runtime::rng_below(3));
        // A zero word ends the think with no action started, as spell 0 means that none is held; a
        // counter target taken above is used up all the same.
        if (chosen == 0) return;
      }
      target = on;
      spell = static_cast<std::uint8_t>(chosen);
      // Fills the charge that attack_5 counts down, so it has to come before action 5 begins.
      begin_spell_charge();
      action = 5;
      // Drops any old destination, so the first keeping-distance step of the charge picks a fresh
      // point.
      fixed_destination = 0;
      EnemyUnit::begin_action();
      return;
    }
  }
  if (special_cooldown == 0 && try_attack(1000, 9216, 2, 640) != 0 && second_form()) {
    action_counter_c = 0;
    action_counter_d = 0;
    show_battle_message(1069);
    const std::int32_t voice = transformed != 0 ? 1304 : 1263;
    voice_stream_request(voice + static_cast<std::int32_t>(runtime::rng_below(3)), this, -1);
    action = 2;
    EnemyUnit::begin_action();
    return;
  }
  if (try_attack(550, 0x2000, 3, 640) != 0) {
    show_battle_message(10017);
    action = 3;
    EnemyUnit::begin_action();
    return;
  }
  EnemyUnit::choose_target();
}

void EnemySorvald::attack() {
  anim = 4;
  // With a limit of one loop the animation comes to an end, and draw then reports the -1 that
  // leads back to idle.
  loop_limit = 1;
  if (draw(hit_stop) == -1) {
    back_to_idle(*this);
    return;
  }
  if (battle_paused() || signed_frame(*this) < 2 || action_counter_b != 0) return;
  // Set before the target and the shot are checked: with no target or no free shot the action
  // plays its sounds but does not try again on later frames.
  action_counter_b = 1;
  se(33, this);
  const std::int32_t h = play_battle_se(45, this);
  battle_se_fade(h, 40, 20);
  if (target == nullptr) return;
  Shot* s = shot_spawn_51(sorvald_strike_step);
  if (s == nullptr) return;
  s->place_at_unit(target, 0, 2 * target->height, 0);
  // sorvald_strike_step needs the owner to choose which side it hits and to deal damage; without
  // one it would only show the effects.
  s->owner = this;
  share_sprite_set(s);
}

void EnemySorvald::attack_2() { enemy_special_cast(*this, special_cooldown, kSpecialCastSorvald); }

void EnemySorvald::attack_3() {
  anim = 4;
  loop_limit = 1;
  if (draw(hit_stop) == -1) {
    back_to_idle(*this);
    return;
  }
  if (battle_paused() || signed_frame(*this) < 2 || action_counter_b != 0) return;
  action_counter_b = 1;
  se(42, this);
  se(33, this);
  se(34, this);
  Shot* s = shot_spawn_51(sorvald_ring_step);
  if (s == nullptr) return;
  s->x = x;
  // A fixed height, not one relative to the unit, so the ring starts at the same level even when
  // the sorvald hovers.
  s->y = -192 * kFx12One;
  s->z = z;
  s->owner = this;
  share_sprite_set(s);
}

void EnemySorvald::attack_4() {
  untouchable = 8;
  // The cast waits until animation 46 has played through once; state_timer then keeps it from
  // being started a second time.
  if (!battle_paused() && loops >= 1 && state_timer == 0 && fighting()) {
    state_timer = 1;
    enemy_cast_flag() = 1;
    start_spell_cast(kTransformCast, this, target, 0, nullptr);
  }
  // While the cast in slot 0 is the transformation, this method leaves the unit undrawn.
  if (spell_cast_kind(spell_cast_in_slot(0)) == kTransformCast) return;
  loop_limit = 0;
  anim = 46;
  draw();
}

void EnemySorvald::attack_5() {
  loop_limit = 0;
  anim = 15;
  draw();
  if (battle_paused()) return;
  if (transformed != 0 || monster_type(*this) != kFirstFormType) keep_distance_step();
  // Counts in battle ticks and only when unpaused, so a pause holds the charge; at 0 or below,
  // action 6 takes over.
  spell_charge = static_cast<std::int16_t>(spell_charge - battle_ticks());
  if (spell_charge > 0) return;
  action = 6;
  EnemyUnit::begin_action();
}

void EnemySorvald::on_begin_action(std::int32_t kind) {
  static constexpr std::array<int, 4> kEntry{1, 0, -1, 0};
  play_action_roster_record(*this, kind, kEntry);
}

void EnemySorvald::cast_wait() {
  if (!battle_paused() && (transformed != 0 || monster_type(*this) != kFirstFormType)) keep_distance_step();
  EnemyUnit::cast_wait();
}

namespace {

// State 1 of the death sequence: four rays and a light streak a frame, the voices and the fade on the way, and
// after 600 ticks the closing burst that removes the unit.
void death_rays(EnemySorvald& u) {
  BattleGlobals& g = battle_globals();
  const Vec4 c = centre_of(u);
  // Sends one streak from the centre towards a random point around it, with random length, speed
  // and acceleration; the callers choose only the palette and the speed range.
  const auto streak = [&c](std::int32_t palette, std::int32_t speed_from, std::int32_t speed_to) {
    Vec4 end{};
    random_point_near(end, c, runtime::Whole{960});
    const std::int32_t length = random_between(320, 640);
    const std::int32_t speed = random_between(speed_from, speed_to);
    const std::int32_t acceleration = random_between(0x400, 0x1000);
    shot_spawn_50(c, end, palette, length, 32, speed, acceleration, 0);
  };
  // Four streaks come per unpaused call, however many ticks it covers, while the counter below
  // advances by ticks.
  for (int i = 0; i < 4; ++i) streak(1, 0x8000, 0x10000);
  {
    const auto elevation = static_cast<std::int32_t>(runtime::rng_below(4096));
    const auto azimuth = static_cast<std::int32_t>(runtime::rng_below(4096));
    const std::int32_t elevation_speed = random_between(-10, 10);
    const std::int32_t azimuth_speed = random_between(-10, 10);
    particle_spawn_4(c, elevation, azimuth, 2048, elevation_speed, azimuth_speed, 0xFF8000, 30);
  }
  u.action_counter_b = wrap_add(u.action_counter_b, battle_ticks());
  // Ticks can step over an exact value, so the times are tested with "greater than" and
  // action_counter_d makes the voice play once. action_counter_c does the same for the fade, which
  // starts about 80 ticks before the burst.
  if (u.action_counter_b > 60 && u.action_counter_d == 0) {
    u.action_counter_d = 1;
    const std::int32_t first = u.transformed != 0 ? 1315 : 1274;
    voice_stream_request(first + static_cast<std::int32_t>(runtime::rng_below(2)), &u, 0);
  }
  if (u.action_counter_b > 520 && u.action_counter_c == 0) {
    u.action_counter_c = 1;
    create_screen_fade(0, 32, -4, 20);
  }
  if (u.action_counter_b <= 600) return;
  voice_stream_request(u.transformed != 0 ? 1317 : 1276, &u, 0);
  u.state_timer = 0;
  se(80, &u);
  const std::int32_t h = play_battle_se(45, &u);
  battle_se_fade(h, 60, 20);
  se(34, &u);
  se(42, &u);
  if (Camera* camera = g.camera; camera != nullptr) camera->orbit_point(object_vec3(u), 3072, 136, 4096, 30, 128, 5);
  for (int i = 0; i < 64; ++i) streak(15, 0x1000, 0x4000);
  for (int i = 0; i < 64; ++i) {
    Vec4 motion{};
    random_point_near(motion, {0, 0, 0, 0}, runtime::Whole{64});
    particle_spawn_2(c, motion, 0, 0x80FF, 32, 60);
  }
  shot_spawn_16({u.x, u.floor_below().raw, u.z, 0}, 8, 8, 30, 120, 0xFF8000, 96, 0, 4096);
  shot_spawn_17(c, 20, 256, 0, 96, 90, 1, 3, 64, 0);
  for (std::int32_t vz : {0, 1024}) {
    if (Shot* ring = shot_spawn_17(c, 20, 512, 0, 16, 180, 11, 3, 64, 0); ring != nullptr) ring->velocity[2] = vz;
  }
  u.removed = 1;
  // The count must drop once for each unit removed, so keep it together with the line above; it is
  // a single byte, and an extra decrement at 0 would wrap to 255.
  g.enemies_present = static_cast<std::uint8_t>(g.enemies_present - 1);
}

}  // namespace

void EnemySorvald::death_fade() {
  BattleGlobals& g = battle_globals();
  // Written on each call, paused or not, so the timer is held at 120 for as long as this sequence
  // runs.
  g.end_timer = 120;
  if (!battle_paused()) {
    if (state_timer == 0) {
      state_timer = 1;
      // The attacks use these counters too; death_rays needs them at 0 for its clock and its two
      // one-time steps.
      action_counter_b = action_counter_c = action_counter_d = 0;
      const std::int32_t h = play_battle_se(70, this);
      battle_se_fade(h, 60, 600);
      battle_se_ramp_up(h, 600);
      se(33, this);
      if (Camera* camera = g.camera; camera != nullptr) {
        camera->clear_mode();
        camera->orbit_point(object_vec3(*this), 3072, 341, 4096, 0, 128, 5);
        camera->orbit_point(object_vec3(*this), 3072, 113, 2048, 300, 128, 5);
      }
    } else if (state_timer == 1) {
      death_rays(*this);
    }
  }
  anim = 11;
  draw();
}

bool enemy_sorvald_flag(const Unit* unit) {
  const auto* s = dynamic_cast<const EnemySorvald*>(unit);
  // The cast yields null for a null pointer and for other kinds of unit, so both answer false.
  return s != nullptr && s->transformed != 0;
}

// ---- The shots ----

void sorvald_ring_step(Shot* shot) { enemy_ring_step(shot, kEnemyRingSorvald); }

void sorvald_strike_step(Shot* shot) {
  if (shot == nullptr) return;
  Shot& s = *shot;
  s.anim = 42;
  s.loop_limit = 1;
  s.depth_bias = 8;
  if (s.owner != nullptr) s.half_depth = s.owner->half_depth;
  if (s.draw_with_shadow(4, 0xFFFFFFFFu) == -1) {
    // The shot is given back when its animation ends, and the return keeps the rest of the step
    // from using it afterwards.
    shot_release(&s);
    return;
  }
  std::array<Unit*, 8> hit{};
  std::array<Vec4, 8> points{};
  const std::int32_t side = s.owner != nullptr && s.owner->is_enemy != 0 ? 1 : 0;
  // After the first hit the step only draws, so one strike cannot do damage again on later frames.
  if (s.overlap_units(hit.data(), points.data(), side) <= 0 || s.hit_landed != 0) return;
  s.hit_landed = 1;
  // The count of 1 limits the damage to the first unit found, even when several overlap. The shift
  // brings the sign of the x velocity down to bit 11: -0x4000 gives 0x800, while 0x4000 or 0 gives
  // 0.
  if (s.owner != nullptr) apply_damage(s.owner, 1, hit.data(), points.data(), 768, (s.velocity[0] >> 20) & 0x800, 16);
  const Unit& first = *hit[0];
  for (int i = 0; i < 8; ++i) {
    Sprite* sp = sprite_spawn_simple(&s, 43 + static_cast<std::int32_t>(runtime::rng_below(3)));
    if (sp == nullptr) continue;
    Sprite::set_position(sp, runtime::Fx12{first.x}, runtime::Fx12{first.y}, runtime::Fx12{first.z});
    Sprite::set_fade(sp, 128, -2, 8);
    Vec4 v{};
    random_point_in_circle(v, {0, 0, 0, 0}, 12);
    sp->velocity = {v[0], v[1], v[2]};
    sp->scale_x = sp->scale_y = 0x2000;
  }
  shot_spawn_17(centre_of(first), 16, 192, 0, 16, 90, 2, 3, 128, 1);
}

void sorvald_column_step(Shot* shot) {
  if (shot == nullptr) return;
  Shot& s = *shot;
  const BattleGlobals& g = battle_globals();
  s.depth_bias = 3;
  if (s.owner != nullptr) {
    // Copied on each step, so the column follows its owner even if the owner is moved.
    s.x = s.owner->x;
    s.y = s.owner->y;
    s.z = s.owner->z;
  }
  // Tiers of 128 units each from the floor up to 640 (animation 17), then the top tier (animation 18).
  for (std::int32_t h = 128; h <= 768; h += 128) {
    s.anim = h <= 640 ? 17 : 18;
    // Must come before last_frame_rect, which reads back the frame just drawn; the band then
    // stretches that frame between h - 128 and h units above the shot, the sixth and last one from
    // 640 to 768.
    s.draw_sprite(0x9800u | g.flags);
    const FrameRect rect = last_frame_rect();
    const std::uint32_t c = unit_quad_colour_word(&s, rect.tpage);
    draw_pillar_band(s, rect, c, wrap_sub(s.y, wrap_mul(h - 128, kFx12One)), wrap_sub(s.y, wrap_mul(h, kFx12One)));
  }
  if (battle_paused()) return;
  // Runs only when unpaused and after all tiers are drawn, so a paused column stays on screen
  // without fading.
  pillar_fade(s);
}

std::unique_ptr<EnemyUnit> create_enemy_sorvald() { return std::make_unique<EnemySorvald>(); }

}  // namespace kv::game::battle
