// Character 12's combatant class: eight killer moves (leaps, strike series, fans, streams and drops of shots,
// lasting blade sprites, falling shots), a normal attack with two equipment effects, and the per-frame
// behaviours of its kind-51 shots.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {
namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Cost bytes of the killer moves in the battle program: the cost of move id m sits at kCostTable + m.
constexpr std::uint32_t kMinariCostTable = 0x8006B34Fu;
// The attack word in force of a UnitStats record.
constexpr std::size_t kAttackInForce = kStatsAttack + 4;
// Launch angles of a launching strike (nearly straight up, tilted toward the facing).
constexpr std::int32_t kLaunchFacingLeft = 2958;
// The two launch angles mirror each other about the vertical: with 4096 steps to a turn, 2048 -
// (-910) = 2958. Change them as a pair, or a launch to the left will fly differently from one to
// the right.
constexpr std::int32_t kLaunchFacingRight = -910;
// Afterimage colour of the member's moves.
constexpr std::uint32_t kMinariAfterimage = 0x608050;
// Key-frame flag bits of the active attack boxes.
constexpr std::uint8_t kAttackBoxesOn = 0x0C;

// Ticks as a divisor: a frame always has at least one tick.
std::int32_t tick_divisor() { return std::max<std::int32_t>(battle_globals().ticks, 1); }
std::int32_t draw_int(std::int32_t lo, std::int32_t hi) { return random_between(lo, hi); }
std::int32_t draw_below(std::int32_t n) {
  return static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(n)));
}

// The first point where the shot's boxes overlap the enemies (the hit point of a hit just made); the shot's
// own position when nothing overlaps any more (the unit just hit may have left the fight).
Vec4 first_hit_point(Shot& shot) {
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  if (shot.overlap_units(units.data(), points.data(), 0) > 0) return points[0];
  return Vec4{shot.x, shot.y, shot.z, 0};
}

// The hit spark of a shot: kind 4 at the hit point, fading from 128 by 4 after 8 ticks.
void hit_spark(Shot& shot, const Vec4& point) {
  // The spark is decoration. If no sprite can be had, the function just returns and the hit still
  // stands.
  Sprite* s = sprite_spawn(4, 0, &shot, nullptr);
  if (s == nullptr) return;
  Sprite::set_position_v(s, point);
  Sprite::set_fade(s, 128, -4, 8);
  s->depth_bias = 3;
}

// The spark of a stream or drop shot: kind 10 at the point.
void stream_spark(Shot& shot, const Vec4& point) {
  Sprite* s = sprite_spawn_simple(&shot, 10);
  if (s == nullptr) return;
  Sprite::set_position_v(s, point);
  Sprite::set_fade(s, 128, -4, 8);
  s->depth_bias = 3;
}

// The timer is written only when the owner is a PartyUnit. The pointer form of dynamic_cast
// answers null for another kind of unit and for a null owner, so a shot without an owner passes
// through here without effect.
void set_owner_refresh(Shot& shot, std::int16_t value) {
  if (auto* member = dynamic_cast<PartyUnit*>(shot.owner)) member->refresh_timer = value;
}

// A value 4096 x (n / T) mirrored by the facing sign (integer division, as the console did it).
std::int32_t per_tick(std::int32_t n, std::int32_t sign) { return (n / tick_divisor()) * 4096 * sign; }

// The killer moves are written as resumable steps: killer_move_update runs the chosen one, which
// does a frame's work and returns. Progress lives in move_phase, move_timer and move_clock, and
// each move gives them its own meaning (stage, countdown, shot count or sound handle). The moves
// count on finding them at zero when they start.
class MinariUnit final : public PartyUnit {
 public:
  MinariUnit() {
    MemberClassConstants c;
    c.air_frame = {1, 1};
    apply_member_class_constants(*this, c);
  }

  // Slot 5: an action cut off by the action timer takes the move-5 sprites with it.
  void pre_action_hook() override {
    // A non-null blade_sprite means blade_move took the effect and nothing has let it go yet.
    // release_blades clears the pointer, so calling this hook again afterwards does nothing.
    if (blade_sprite != nullptr && move_phase != 0) release_blades();
  }

  // Slot 7: this character closes in more slowly than the base.
  std::int32_t reach_speed(runtime::Whole n, const Vec4* point) override {
    // 0x68000 is 104 units at 4096 to the unit. A base result of 0x70000 becomes 0x8000, while one
    // of 0x60000 would turn negative and is raised to 1, so the answer stays positive.
    const std::int32_t r = wrap_sub(Unit::reach_speed(n, point), 0x68000);
    return r <= 0 ? 1 : r;
  }

  void attack() override;

  // Slot 34: the victory pose sets its animation only on the pose's first frame.
  void hit_pose() override {
    if (state_timer == 0) {
      state_timer = 1;
      anim = 8;
    }
    use_main_sprite_set();
    draw(0);
  }

  std::int32_t killer_set_cost(std::int32_t slot) override { return killer_chain_cost(*this, slot); }
  std::int32_t killer_move_cost(std::int32_t slot) override {
    return killer_cost_from_table(*this, kMinariCostTable, slot);
  }

  // Slot 39: move 7 says its voice itself, later in the move.
  void killer_voice(std::int32_t n, std::int32_t argument) override {
    // Move ids count from 1 and the cases of killer_move_update from 0, so id 7 is case 6,
    // fall_move. That move calls voice(2 * move_index, 0) itself when its key frame reaches 13;
    // without this return the line would be spoken twice.
    if (killer_move_id(*this, n) == 7) return;
    voice(2 * n, argument);
  }

  // The index is one less than the move's number in the comments below. An index outside 0 to 7
  // does nothing for the frame, not even drawing.
  void killer_move_update(std::int32_t index) override {
    switch (index) {
      case 0:
        leap_move();
        break;
      case 1:
        strike_series_move();
        break;
      case 2:
        fan_move();
        break;
      case 3:
        stream_move();
        break;
      case 4:
        blade_move();
        break;
      case 5:
        spread_move();
        break;
      case 6:
        fall_move();
        break;
      case 7:
        launch_series_move();
        break;
      default:
        break;
    }
  }

  // Both pointers are filled in phase 1 of blade_move and emptied by release_blades. Either may
  // stay null when no effect could be taken, so test before use.
  Sprite* blade_sprite = nullptr;
  Sprite* blade_glow = nullptr;

 private:
  void swing_hit(bool launch, bool big_spark);
  void leap_move();
  void strike_series_move();
  void fan_move();
  void stream_move();
  void blade_move();
  void spread_move();
  void fall_move();
  void launch_series_move();

  // The sprites are not removed here but left to fade by themselves, from 128 down by 2, which
  // takes 64 steps. The pointers are cleared at once so that later code cannot touch a sprite the
  // member no longer holds.
  void release_blades() {
    for (Sprite** p : {&blade_sprite, &blade_glow}) {
      if (*p == nullptr) continue;
      Sprite::set_fade(*p, 128, -2, 0);
      (*p)->blend = 2;
      *p = nullptr;
    }
  }

  // The afterimage of moves 1, 2 and 8: made once, from level 1 on.
  void keep_afterimage(std::int32_t count) {
    // The battle:: prefix is needed: inside the class the plain name finds this one-argument
    // method, which hides the free function. Callers pass twice the level, so level 1 asks for 2
    // copies and level 2 for 4.
    if (killer_level(*this) > 0) battle::keep_afterimage(*this, count, kMinariAfterimage);
  }

  // One volley of move 3: one fan shot per angle.
  void fan_volley(std::int32_t level, std::initializer_list<std::int32_t> angles) {
    // The phase moves on before a shot is requested. fan_move tests it to decide whether the
    // volley is due, so a volley with no free shots is lost rather than tried again on the next
    // frame.
    ++move_phase;
    play_battle_se(31, this);
    camera_follow_target(60);
    const std::int32_t s = facing_sign(*this);
    for (std::int32_t a : angles) {
      Shot* shot = take_move_shot(minari_fan_shot);
      if (shot == nullptr) continue;
      shot->place_at_unit(this, 32, 112, 0);
      // The mask cuts the forward speed to whole units of 4096 and is applied before the facing
      // sign. Masking a negative number would round away from zero and make fans to the left
      // faster than those to the right. The sideways speed keeps its fraction and is not mirrored,
      // since the angle lists are symmetrical.
      shot->velocity = {wrap_mul(wrap_mul(battle_cos(a), 24) & ~0xFFF, s), 0, wrap_mul(battle_sin(a), 24)};
      take_shot(shot, level);
    }
  }
};

// The normal attack animates first and then looks for enemies in its boxes. Both equipment effects
// sit below the hit_landed test, so they accompany a hit that counts and do not repeat on the
// following frames while the boxes still overlap.
void MinariUnit::attack() {
  play_state_animation();
  if (battle_paused()) return;
  std::array<Unit*, 8> targets{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = overlap_units(targets.data(), points.data(), 0);
  if (n <= 0 || hit_landed != 0) return;
  std::int32_t angle = kPushAwayFromAttacker;
  // The data byte is a chance out of 25: a value of 5 succeeds on draws 0 to 4, one time in five.
  // Zero can't succeed, and 25 or more can't fail.
  if (draw_below(25) < data_byte(46)) {
    spawn_rising_mark(46);
    angle = facing[0] < 0 ? kLaunchFacingLeft : kLaunchFacingRight;
  }
  apply_damage(this, n, targets.data(), points.data(), 256, angle, 0);
  if (flag_test(2, 16)) {
    // p is a copy on purpose. The ring belongs on the floor under the hit, so its height is
    // replaced, while the second effect below still needs the true hit height in points[0].
    Vec4 p = points[0];
    p[1] = stage_floor_under(runtime::Fx12{p[0]}, runtime::Fx12{p[2]}).raw;
    shot_spawn_17(p, 12, 16, 100, 12, 45, 2, 1, 16, 0);
  }
  if (flag_test(2, 32)) {
    for (int i = 0; i < 8; ++i) {
      Shot* shot = shot_spawn(44);
      if (shot == nullptr) continue;
      shot->work2 = 1;
      shot->x = points[0][0];
      shot->y = points[0][1];
      shot->z = points[0][2];
      // The eight shots scatter forward from the hit point: 8 to 16 units along the facing, -12 to
      // 3 vertically (negative is up) and up to 12 to either side. A missing shot is skipped and
      // the rest still fly.
      const std::int32_t vx = wrap_mul(draw_int(8, 16), 4096);
      shot->velocity[0] = facing[0] < 0 ? -vx : vx;
      shot->velocity[1] = draw_int(-0xC000, 0x3000);
      shot->velocity[2] = draw_int(-0xC000, 0xC000);
      shot->owner = this;
      share_sprite_set(shot);
    }
  }
}

void MinariUnit::swing_hit(bool launch, bool big_spark) {
  std::array<Unit*, 8> targets{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = overlap_units(targets.data(), points.data(), 0);
  if (n > 0 && hit_landed == 0) {
    // A launching strike trades 4 points of attack for the lift. The lowered word is in force just
    // for apply_damage and is put back right after it, so attack 50 strikes as 46 and then reads
    // 50 again. Leaving the block between the two writes would make the loss permanent.
    const std::int16_t kept = stats != nullptr ? stats->s16(kAttackInForce) : 0;
    std::int32_t angle = kPushAwayFromAttacker;
    if (launch) {
      if (stats != nullptr) stats->set_s16(kAttackInForce, static_cast<std::int16_t>(kept - 4));
      angle = facing[0] < 0 ? kLaunchFacingLeft : kLaunchFacingRight;
    }
    apply_damage(this, n, targets.data(), points.data(), 256, angle, 0);
    if (stats != nullptr) stats->set_s16(kAttackInForce, kept);
    if (Sprite* s = sprite_spawn(4, 0, this, nullptr)) {
      Sprite::set_position_v(s, points[0]);
      Sprite::set_fade(s, 96, -4, 12);
      s->depth_bias = 3;
      // Growth of the spark is the one thing big_spark decides. strike_series_move asks for it,
      // launch_series_move does not.
      if (big_spark) s->scale_speed = {48, 48};
    }
  }
  // Between the swings of the animation (attack boxes off) the next swing may hit again.
  rearm_hit(*this);
}

// Killer move 1: a leap that hits up to L + 2 times, the repeats at least 7 ticks apart.
void MinariUnit::leap_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = static_cast<std::uint8_t>(level + 1);
  camera_follow_member();
  anim = 0;
  // The null test lets one afterimage serve the whole leap; without it a new one would be spawned
  // on each frame.
  if (afterimage == nullptr && level > 0) {
    afterimage = afterimage_spawn(this, level, kMinariAfterimage, 1);
    if (afterimage != nullptr) afterimage->back_ref = &afterimage;
  }
  if (!battle_paused()) {
    if (move_phase == 0 && signed_frame(*this) > 0) {
      // The turn toward the target happens once, at take-off, so the leap keeps its direction even
      // if the target passes underneath. Equal x positions count as facing left.
      if (target != nullptr) facing[0] = x < target->x ? 0x40000 : -0x40000;
      move_phase = 1;
      velocity[1] = -20480;
      ground_state = 1;
      trail_sprite = 1;
    }
    hit_units(256, 0);
    // move_timer counts the re-arms already given. With the test at <= level, level 0 allows one
    // re-arm and so two hits, and level 2 allows three re-arms and four hits.
    if (hit_landed != 0 && move_timer <= level) {
      if (move_clock == 0 && afterimage != nullptr) afterimage->capture_kind = 1;
      // move_clock holds the ticks since the last hit. At 2 ticks a frame it goes 2, 4, 6, and the
      // fourth frame sees 6 + 2 > 6 and re-arms after 8 ticks; at 1 tick a frame it takes exactly
      // 7.
      if (move_clock + battle_ticks() > 6) {
        ++move_timer;
        move_clock = 0;
        hit_landed = 0;
      } else {
        move_clock += battle_ticks();
      }
    }
    if (move_phase == 0) {
      land_step(1320);
      interrupt_action();
      return;
    }
    free_step(*this);
  }
  if (move_phase != 0) velocity[0] = 0x8000 * facing_sign(*this);
  land_step(1320);
  interrupt_action();
}

// Killer move 2: up to three strikes, one animation each; the middle one launches.
void MinariUnit::strike_series_move() {
  // move_phase is both the strike being played and its animation number. The move ends with the
  // strike whose number equals the level, so level 0 plays animation 0 alone and level 2 plays 0,
  // 1 and 2.
  const std::int32_t level = killer_level(*this);
  loop_limit = 1;
  camera_follow_member();
  keep_afterimage(2 * level);
  if (!battle_paused()) {
    const std::int32_t s = facing_sign(*this);
    swing_hit(move_phase == 1, true);
    const std::int32_t kf = signed_frame(*this);
    if (move_phase == 0) {
      velocity = {0, 0, 0};
      // The first strike slides forward only while its attack boxes are on and nothing has been
      // hit, so the member stops on contact. per_tick divides in whole numbers: 32 at 3 ticks
      // gives a speed of 10 units.
      if (hit_landed == 0 && (box_valid & kAttackBoxesOn) != 0) velocity[0] = per_tick(32, s);
    } else if (move_phase == 1) {
      velocity[0] = 0;
      if (kf == 0) {
        velocity[0] = per_tick(32, s);
      } else if (kf == 2 && frame_ticks <= 0) {
        // This takes back the 32-unit step made at key frame 0, once key frame 2 has run out of
        // ticks.
        velocity[0] = per_tick(-32, s);
      }
    } else if (move_phase == 2) {
      if (kf > 0) {
        // move_timer serves as a flag here, so the hop's upward speed is given once. Setting it
        // again on later frames would keep the member from coming down.
        if (move_timer == 0) {
          move_timer = 1;
          velocity[1] = -0x8000;
          ground_state = 1;
          trail_sprite = 1;
          velocity[0] = per_tick(8, s);
        }
        land_step(2048);
      } else if (move_timer != 0) {
        // A hop that has begun must go on falling even when the key frame reads zero or less, or
        // the member would hang in the air.
        land_step(2048);
      }
    }
    free_step(*this);
  }
  // When draw reports the end of a strike's animation with -1, the loop turns to the next part and
  // draws it in the same frame, so no frame is left without a strike. The last part, or the end of
  // the fight, goes to interrupt_action instead.
  for (;;) {
    anim = static_cast<std::uint16_t>(move_phase);
    if (move_phase == level || battle_globals().state != kStateFight) {
      interrupt_action();
      return;
    }
    if (draw(0) != -1) return;
    next_move_part(*this);
    random_voice();
  }
}

// Killer move 3: one or two fans of trailing shots.
void MinariUnit::fan_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = 1;
  camera_follow_member();
  anim = level == 2 ? 1 : 0;
  if (interrupt_action() != 0 || battle_paused()) return;
  if (afterimage != nullptr) {
    afterimage->capture_kind = 1;
  } else if (level > 0) {
    afterimage = afterimage_spawn(this, 2 * level, kMinariAfterimage, 1);
    if (afterimage != nullptr) {
      afterimage->back_ref = &afterimage;
      afterimage->capture_kind = 1;
    }
  }
  // The key frame tests use >= so that a frame skipped by a slow tick still fires the volley.
  // Level 0 sends 3 shots, level 1 sends 5, and level 2 sends 3 at key frame 7 and 5 more at 11.
  // An angle of 341 is about 30 degrees, 682 about 60.
  const std::int32_t kf = signed_frame(*this);
  if (level == 0) {
    if (kf >= 6 && move_phase == 0) fan_volley(level, {-341, 0, 341});
  } else if (level == 1) {
    if (kf >= 6 && move_phase == 0) fan_volley(level, {-682, -341, 0, 341, 682});
  } else if (level == 2) {
    if (kf >= 7 && move_phase == 0) fan_volley(level, {-341, 0, 341});
    if (kf >= 11 && move_phase == 1) fan_volley(level, {-682, -341, 0, 341, 682});
  }
}

// Killer move 4: a stream of shots (levels 0, 1) or shots dropped on the target from above (level 2).
void MinariUnit::stream_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = level == 1 ? 3 : 2;
  camera_follow_member();
  anim = level == 2 ? 1 : 0;
  reset_texture_entry();
  if (interrupt_action() != 0 || battle_paused()) return;
  const std::int32_t s = facing_sign(*this);
  const std::int32_t kf = signed_frame(*this);
  if (level < 2) {
    if (kf > 12) {
      move_timer -= battle_ticks();
      if (move_timer <= 0) {
        // Adding 4 instead of setting 4 keeps the overshoot, so the average spacing stays at 4
        // ticks. At 3 ticks a frame the timer goes 0, -3 (fires, back to 1), -2 (fires, back to
        // 2).
        move_timer += 4;
        // In this branch move_clock is not a clock but the handle of the running sound, with 0 for
        // none. A negative answer is not stored, so the next shot tries again.
        if (move_clock == 0) {
          const std::int32_t handle = play_battle_se(45, this);
          if (handle >= 0) move_clock = handle;
        }
        if (Shot* shot = take_move_shot(minari_stream_shot)) {
          shot->place_at_unit(this, 160, 48, 0);
          shot->velocity[0] = 0x28000 * s;
          shot->velocity[2] = draw_int(-0x4000, 0x4000);
          shot->velocity[1] = 0;
          take_shot(shot, level);
        }
      }
    }
    if (move_clock != 0) battle_se_fade(move_clock, 30, 8);
    return;
  }
  if (kf < 16) return;
  // The opening flash and its sound belong to the first frame from key frame 16 on; the phase
  // keeps them from repeating.
  if (move_phase == 0) {
    play_battle_se(80, this);
    move_phase = 1;
    if (Sprite* sp = sprite_spawn(4, 0, this, nullptr)) {
      Sprite::set_position(sp, x_ahead(runtime::Whole{12}), runtime::Fx12{wrap_sub(y, 0xE0000)}, runtime::Fx12{z});
      Sprite::set_fade(sp, 128, -4, 4);
      sp->scale_speed = {0, 128};
      sp->depth_bias = 2;
    }
  }
  move_timer -= battle_ticks();
  if (move_timer > 0) return;
  move_timer += 4;
  camera_follow_target(60);
  // The timer is already reloaded at this point, so without a target the turn is simply missed and
  // the drops don't pile up for later.
  if (target == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    Sprite* sp = sprite_spawn(draw_int(6, 9), 0, this, nullptr);
    if (sp == nullptr) continue;
    // These three sprites are scenery around the real shot. They start between 600 and 500 units
    // above height zero, spread up to 384 units from the target on x and z, and fall by their own
    // acceleration.
    const std::int32_t px = wrap_add(target->x, draw_int(-0x180000, 0x180000));
    const std::int32_t py = draw_int(-0x258000, -0x1F4000);
    const std::int32_t pz = wrap_add(target->z, draw_int(-0x180000, 0x180000));
    Sprite::set_position(sp, runtime::Fx12{px}, runtime::Fx12{py}, runtime::Fx12{pz});
    sp->accel[1] = 4096;
    Sprite::set_fade(sp, 128, -4, 8);
  }
  if (Shot* shot = take_move_shot(minari_drop_shot)) {
    // The shot that does the damage starts at the same height but within 96 units of the target.
    // No speed is set here; minari_drop_shot builds up the fall.
    shot->y = -0x258000;
    shot->x = wrap_add(target->x, draw_int(-0x60000, 0x60000));
    shot->z = wrap_add(target->z, draw_int(-0x60000, 0x60000));
    take_shot(shot, level);
  }
}

// Killer move 5: two lasting blade sprites ahead of the member and a straight shot every 10 ticks.
void MinariUnit::blade_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = static_cast<std::uint8_t>(level + 5);
  camera_follow_member();
  anim = 0;
  reset_texture_entry();
  if (interrupt_action() != 0) {
    if (blade_sprite != nullptr && move_phase != 0) release_blades();
    return;
  }
  if (battle_paused()) return;
  const std::int32_t kf = signed_frame(*this);
  // move_timer has two jobs in this move: 0 means the sound has not started, and afterwards it is
  // the countdown between shots. It is left at 1, so the first countdown step runs out at once and
  // the first shot isn't delayed.
  if (move_timer == 0) {
    if (kf < 8) return;
    move_timer = 1;
    battle_se_fade(play_battle_se(66, this), 8, 16);
  }
  if (kf < 9) return;
  const std::int32_t s = facing_sign(*this);
  // The sprites and the camera focus 540 units ahead are set up once. Either effect may fail to
  // come, and the shots below don't depend on them.
  if (move_phase == 0) {
    BattleGlobals& g = battle_globals();
    if (camera_follow != 0 && g.camera != nullptr) g.camera->set_focus_point({0x21C000 * s, 0, 0});
    move_phase = 1;
    const std::int32_t ax = x_ahead(runtime::Whole{256}).raw;
    blade_sprite = take_unit_effect(this, 2, 7);
    if (blade_sprite != nullptr) {
      blade_sprite->half_depth = 4;  // start delay
      Sprite::set_position(blade_sprite, runtime::Fx12{ax}, runtime::Fx12{y}, runtime::Fx12{z});
      blade_sprite->depth_bias = 2;
      blade_sprite->facing[0] = facing[0];
    }
    blade_glow = take_unit_effect(this, 5, 7);
    if (blade_glow != nullptr) {
      Sprite::set_position(blade_glow, runtime::Fx12{ax}, runtime::Fx12{y}, runtime::Fx12{z});
      blade_glow->depth_bias = 4;
      blade_glow->facing[0] = facing[0];
    }
  }
  // Shots begin only after the animation has completed its first pass.
  if (loops == 0) return;
  move_timer -= battle_ticks();
  if (move_timer > 0) return;
  move_timer += 10;
  play_battle_se(58, this);
  if (Shot* shot = take_move_shot(minari_line_shot)) {
    shot->place_at_unit(this, 420, 164, 0);
    shot->velocity[0] = 0x18000 * s;
    shot->velocity[2] = draw_int(-0x4000, 0x4000);
    shot->velocity[1] = 0;
    take_shot(shot, level);
  }
  camera_follow_target(40);
}

// Killer move 6: a cloud of sprites and a fan of 2L + 3 shots, once.
void MinariUnit::spread_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = 1;
  anim = level == 2 ? 1 : 0;
  camera_follow_member();
  interrupt_action();
  // The phase makes this a single burst at key frame 20 or later.
  if (battle_paused() || signed_frame(*this) < 20 || move_phase != 0) return;
  for (std::int32_t i = 0; i < 4 * level + 8; ++i) {
    Sprite* sp = sprite_spawn(draw_below(5) + 4, 0, this, nullptr);
    if (sp == nullptr) continue;
    const std::int32_t px = wrap_add(x_ahead(runtime::Whole{96}).raw, draw_int(-0x20000, 0x20000));
    const std::int32_t py = wrap_sub(y, draw_below(0x80000));
    const std::int32_t pz = wrap_add(z, draw_int(-0x60000, 0x60000));
    Sprite::set_position(sp, runtime::Fx12{px}, runtime::Fx12{py}, runtime::Fx12{pz});
    sp->velocity[0] = draw_int(-0x4000, 0x4000);
    sp->velocity[2] = draw_int(-0x4000, 0x4000);
    sp->velocity[1] = draw_int(-0x4000, 0x3000);
    Sprite::set_fade(sp, 128, -2, 4);
    sp->half_depth = static_cast<std::int16_t>(draw_below(8));  // start delay
    sp->angle = static_cast<std::int16_t>(draw_below(4096));
  }
  move_phase = 1;
  play_battle_se(82, this);
  const std::int32_t s = facing_sign(*this);
  // The base is the truncated angle of the middle shot, which centres the fan. The step of 10240 /
  // 45 is about 227.5, or 20 degrees: level 0 gives -227, 0 and 228, and level 1 gives -455, -228,
  // 0, 227 and 455. Change the shot count and the base together.
  const std::int32_t base = level == 0 ? 227 : level == 1 ? 455 : 682;
  for (std::int32_t i = 0; i < 2 * level + 3; ++i) {
    Shot* shot = take_move_shot(minari_spread_shot);
    if (shot == nullptr) continue;
    shot->place_at_unit(this, 96, 0, 0);
    take_shot(shot, level);
    const auto a = static_cast<std::int16_t>((i * 10240) / 45 - base);
    shot->velocity[0] = wrap_mul(wrap_mul(battle_cos(a), 12) & ~0xFFF, s);
    shot->velocity[2] = wrap_mul(battle_sin(a), 12);
  }
  camera_follow_target(60);
}

// Killer move 7: L + 3 shots falling on the target, 8 ticks apart.
void MinariUnit::fall_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = 4;
  anim = 0;
  camera_follow_member();
  if (interrupt_action() != 0 || battle_paused()) return;
  const std::int32_t kf = signed_frame(*this);
  // move_timer is a stage counter: 0 waits for key frame 10 to play the sound, 1 for key frame 13
  // to speak, 2 is done. The checks run one after the other, so a jump past both key frames still
  // does both.
  if (move_timer == 0) {
    if (kf < 10) return;
    move_timer = 1;
    battle_se_fade(play_battle_se(66, this), 9, 12);
  }
  if (move_timer == 1) {
    if (kf < 13) return;
    move_timer = 2;
    voice(2 * move_index, 0);
  }
  if (kf < 37) return;
  // Firing stops when move_phase reaches level + 3, or as soon as the fight is over.
  if (move_phase > level + 2 || battle_globals().state != kStateFight) return;
  move_clock -= battle_ticks();
  if (move_clock <= 0) {
    move_clock += 8;
    // The count rises even when there is no target or no free shot, so the move can't fire late to
    // make up for a missed turn.
    const std::int32_t p = ++move_phase;
    if (target != nullptr) {
      if (Shot* shot = take_move_shot(minari_fall_shot)) {
        if (p == 1) {
          shot->place_at_unit(target, -128, 800, 0);
        } else {
          // The first shot falls at a fixed offset; later ones spread wider with their number.
          // Shot 2 varies by up to 256 on x and 128 on z, shot 3 by up to 384 and 192.
          shot->place_at_unit(target, draw_int(-128 * p, 128 * p) - 128, 800, 0);
          shot->z = wrap_add(shot->z, draw_int(-64 * p, 64 * p));
        }
        play_battle_se(56, shot);
        take_shot(shot, level);
        // The drift of 6 units follows the target's facing, not the member's, because the shot was
        // placed relative to the target.
        shot->velocity[0] = 0x6000 * facing_sign(*target);
      }
    }
  }
  camera_follow_target(60);
}

// Killer move 8: one animation of swings, launching outside key frames 8..15.
void MinariUnit::launch_series_move() {
  const std::int32_t level = killer_level(*this);
  loop_limit = 1;
  anim = static_cast<std::uint16_t>(level);
  camera_follow_member();
  keep_afterimage(2 * level);
  if (!battle_paused()) {
    const std::int32_t kf = signed_frame(*this);
    // Key frames 8 to 15 push enemies away at full attack; the swings before and after launch them
    // and so strike with the attack lowered by 4 in swing_hit.
    swing_hit(kf < 8 || kf > 15, false);
  }
  interrupt_action();
}

}  // namespace

// ---- Shot behaviours ----

void minari_line_shot(Shot* shot) {
  shot->depth_bias = 4;
  shot->anim = 2;
  shot->half_depth = 48;
  shot->draw_with_shadow(3, 0x208010);
  // work0 is the shot's age in ticks. Past 24 the shot is removed outright, with no fade.
  if (shot->work0 > 24) {
    shot_release(shot);
    return;
  }
  if (battle_paused() || shot->fade_out() != 0) return;
  shot->work0 += battle_ticks();
  shot->hit_units(96, 0);
  shot->move_by(shot->velocity);
}

// work0 is the age and work1 marks the ending. The mark is set in the frame where the age passes
// 48, and it keeps the main block running so that fade_out can finish the shot.
void minari_spread_shot(Shot* shot) {
  shot->depth_bias = 3;
  shot->anim = 2;
  shot->half_depth = 48;
  shot->draw_with_shadow(3, 0x904020);
  if (shot->work0 <= 48 || shot->work1 != 0) {
    set_owner_refresh(*shot, 10);
    if (Afterimage* a = keep_bound_afterimage(shot, shot->aux + 2, 0x602010, 1)) a->capture_kind = 1;
    if (battle_paused()) return;
    if (shot->fade_out() != 0) {
      finish_bound_afterimage(shot);
      return;
    }
    shot->work0 += battle_ticks();
    if (shot->hit_landed == 0) {
      // The guard is destroyed at the end of this inner block, so it covers the hit test and
      // nothing else. The shot isn't released on a hit: it flies on, with hit_landed barring a
      // second one.
      const ElementBitsGuard guard(shot->owner, 0x10);
      shot->hit_units(256, 0);
    }
    shot->move_by(shot->velocity);
  }
  if (shot->work0 > 48 && shot->work1 == 0) shot->work1 = 1;
}

void minari_fall_shot(Shot* shot) {
  shot->depth_bias = 3;
  shot->half_depth = 96;
  shot->anim = 1;
  shot->draw_with_shadow(3, kNoShadowColour);
  if (bound_afterimage(shot) == nullptr && shot->aux != 0) keep_bound_afterimage(shot, shot->aux, 0x605030, 1);
  if (battle_paused()) return;
  if (shot->fade_out() != 0) {
    finish_bound_afterimage(shot);
    return;
  }
  shot->move_by(shot->velocity);
  shot->facing = shot->velocity;
  shot->velocity[1] = wrap_add(shot->velocity[1], wrap_mul(battle_ticks(), 4096));
  const bool hit = shot->hit_landed == 0 && shot->hit_units(384, 0) != 0;
  if (!hit) {
    const std::int32_t floor = shot->floor_below().raw;
    // Landing takes two frames. The first finds the shot below the floor, lifts it to floor height
    // and stops it; in the next the zero speed leaves y equal to the floor, and the burst below
    // follows. Without the stop, y would move off the floor again and the test would fail.
    if (shot->y != floor) {
      if (floor < shot->y) {
        shot->y = floor;
        shot->velocity = {0, 0, 0};
      }
      return;
    }
    screen_shake_vertical(4, 4, 8);
  } else {
    screen_shake(6, 6, 4, 4, 12);
    play_battle_se(33, shot);
    const Vec4 point = first_hit_point(*shot);
    for (int i = 0; i < 4; ++i) {
      Sprite* sp = sprite_spawn_simple(shot, draw_below(2) + 3);
      if (sp == nullptr) continue;
      Sprite::set_position_v(sp, point);
      Sprite::set_fade(sp, 128, -2, 8);
      sp->depth_bias = 5;
      Vec4 v{};
      random_point_in_circle(v, Vec4{}, 8);
      sp->velocity = {v[0], v[1], v[2]};
    }
    // A hit may happen in the air, so the rings are put on the floor below the shot while the
    // sparks stay at the hit point.
    const Vec4 ground{shot->x, shot->floor_below().raw, shot->z, 0};
    shot_spawn_16(ground, 7, 8, 30, 80, 0x2040FF, 0, 1, 4096);
    if (Shot* ring = shot_spawn_17(ground, 10, 64, 200, 30, 60, 0, 2, 40, 0)) {
      ring->anim = 4;
      shot->share_sprite_set(ring);
    }
  }
  play_battle_se(80, shot);
  const psyq::LongVector centre{shot->x, shot->y, shot->z};
  const psyq::LongVector spread{0x180000, 0x180000, 0x180000};
  sprite_scatter(centre, spread, 3, 0, 1, 4096, 0);
  sprite_scatter(centre, spread, 4, 1, 2, 12000, 13);
  sprite_scatter(centre, spread, 3, 2, 2, 8192, 6);
  sprite_scatter(centre, spread, 3, 2, 2, 12000, 5);
  // The afterimage is bound to this shot, so it is finished before the shot returns to the pool,
  // where the slot can be taken by another.
  finish_bound_afterimage(shot);
  shot_release(shot);
}

void minari_fan_shot(Shot* shot) {
  shot->half_width = 8;
  shot->height = 3;
  shot->half_depth = 4;
  shot->anim = 2;
  shot->draw_with_shadow(3, kNoShadowColour);
  if (!battle_paused()) {
    shot->work2 += battle_ticks();
    if (shot->work1 == 0 && shot->work2 > 20) shot->work1 = 1;
  }
  // work3 records that the ribbon exists. It is set only after a successful spawn, so a failed one
  // is tried again on the next frame.
  if (shot->work3 == 0) {
    if (RibbonTrail* t = ribbon_trail_spawn(shot, 24, 0x306020, 0xA0C080)) {
      shot->trail = t;
      t->back_ref = &shot->trail;
      shot->work3 = 1;
    }
  }
  RibbonTrail* const trail = shot->trail;
  if (shot->fade_out() != 0) {
    if (trail != nullptr) trail->stop = 1;
    return;
  }
  if (shot->hit_units(256, 0) == 0) {
    shot->move_by(shot->velocity);
    return;
  }
  hit_spark(*shot, first_hit_point(*shot));
  // The ribbon is told to stop before its shot is released, since it was made to follow that shot.
  if (shot->trail != nullptr) shot->trail->stop = 1;
  shot_release(shot);
}

void minari_stream_shot(Shot* shot) {
  shot->loop_limit = 1;
  shot->anim = 2;
  shot->half_depth = 48;
  // This shot has no age counter. Its life is one pass of the animation, after which
  // draw_with_shadow answers -1.
  if (shot->draw_with_shadow(3, 0x6090) == -1) {
    shot_release(shot);
    return;
  }
  if (battle_paused() || shot->fade_out() != 0) return;
  std::int32_t hit = 0;
  {
    const ElementBitsGuard guard(shot->owner, 4);
    hit = shot->hit_units(64, 0);
  }
  // A hit gives a spark but doesn't end the shot, which passes on through the enemy.
  if (hit != 0) stream_spark(*shot, first_hit_point(*shot));
  shot->move_by(shot->velocity);
}

void minari_drop_shot(Shot* shot) {
  shot->half_depth = 48;
  shot->anim = 2;
  shot->project();
  shot->draw_sprite(battle_globals().flags);
  if (battle_paused() || shot->fade_out() != 0) return;
  std::int32_t hit = 0;
  {
    const ElementBitsGuard guard(shot->owner, 4);
    hit = shot->hit_units(192, 0);
  }
  if (hit != 0) {
    stream_spark(*shot, first_hit_point(*shot));
  } else {
    // The fall gains one unit of speed per tick and is capped at 24 units. When a step goes
    // through the floor, y is put on it, and the next frame finds them equal and ends the shot
    // below.
    shot->velocity[1] = std::min(wrap_add(shot->velocity[1], wrap_mul(battle_ticks(), 4096)), 0x18000);
    const std::int32_t floor = shot->floor_below().raw;
    if (shot->y != floor) {
      shot->move_by(shot->velocity);
      if (floor < shot->y) shot->y = floor;
      return;
    }
  }
  // Reached both by a hit and by landing. Either way the owner's refresh timer is set and a last
  // sprite marks the spot before the slot is given back.
  set_owner_refresh(*shot, 30);
  if (Sprite* sp = sprite_spawn_simple(shot, 7)) {
    Sprite::set_position(sp, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    Sprite::set_fade(sp, 128, -4, 8);
    sp->depth_bias = 3;
  }
  shot_release(shot);
}

std::unique_ptr<PartyUnit> create_minari_unit() { return std::make_unique<MinariUnit>(); }

}  // namespace kv::game::battle
