// Character 5, the swordsman: ten killer moves of sword strikes and thrown blade waves. The moves run in slot 38
// of the member (one frame per call, index = move id - 1); their shots are pooled kind-51 shots whose per-frame
// behaviour is one of the plain functions below, and the shots that trail an afterimage keep it through the
// program-wide afterimage bindings.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::uint32_t kKaelorCostTable = 0x8006B27F;
constexpr std::uint32_t kKaelorAfterimage = 0x102080;
using runtime::kFx12One;
constexpr std::uint8_t kStateOrb = 17;  // the member's state while move 2 runs

// n whole units spread over this frame's ticks, as a 1.12 speed. A frame of 0 ticks counts as one.
std::int32_t units_per_tick(std::int32_t n) {
  const std::int32_t t = battle_ticks() > 0 ? battle_ticks() : 1;
  return wrap_mul(n / t, kFx12One);
}

// The angle of a wave's push: 2048 (toward -x) when its flight, or without one the owner's facing, is negative.
std::int32_t push_angle_of(const Shot& s) {
  const std::int32_t v = s.velocity[0] != 0 ? s.velocity[0] : (s.owner != nullptr ? s.owner->facing[0] : 0);
  return v < 0 ? 2048 : 0;
}

// A shot's hit on the enemies it overlaps, for its owner; the count of units hit (0 when none or no owner).
std::int32_t shot_overlap_hit(Shot& s, std::int32_t power, std::int32_t angle, std::array<Vec4, kHitRoom>& points,
                              bool* damaged = nullptr) {
  std::array<Unit*, kHitRoom> units{};
  const std::int32_t count = s.overlap_units(units.data(), points.data(), 0);
  if (count == 0 || s.owner == nullptr) return 0;
  s.hit_landed = 1;
  const bool did = apply_damage(s.owner, count, units.data(), points.data(), power, angle, 0);
  if (damaged != nullptr) *damaged = did;
  return count;
}

// The flight shared by the wave, slash and blade: false when the fade released the shot (its afterimage is
// told to finish). The fade begins once the shot is older than 24 ticks.
bool fly(Shot& s) {
  if (s.fade_out() != 0) {
    finish_bound_afterimage(&s);
    return false;
  }
  if (s.work3 > 24 && s.work1 == 0) s.work1 = 1;
  s.move_by(s.velocity);
  s.work3 = wrap_add(s.work3, battle_ticks());
  s.facing = s.velocity;
  return true;
}

void release_with_afterimage(Shot& s) {
  finish_bound_afterimage(&s);
  shot_release(&s);
}

}  // namespace

// ---- Shot behaviours ----

/// The rift left on the floor by the rising cut: stretched over the hit point, released when its animation
/// ends; work0 set mirrors it (the cut's late, downward part).
void kaelor_rift_shot(Shot* shot) {
  Shot& s = *shot;
  s.anim = 1;
  s.depth_bias = 1;
  s.loop_limit = 1;
  const std::int32_t sign = s.facing[0] < 0 ? -1 : 1;
  std::int32_t ax = 0xF0000 * sign;
  std::int32_t bx = -0xF0000 * sign;
  if (s.work0 != 0) std::swap(ax, bx);
  const Vec4 a{ax, -0xDC000, 0xC8000, 0};
  const Vec4 b{bx, 0, -0xC8000, 0};
  if (s.draw_frame_span(a, b, 5, 3) == -1) shot_release(&s);
}

/// The orb of move 2: grows over the member while the move runs, strikes its target once at full size, then
/// shrinks away.
void kaelor_orb_shot(Shot* shot) {
  Shot& s = *shot;
  const BattleGlobals& g = battle_globals();
  std::int32_t r = s.work0;
  push_scene_tint(128, 128, 128);
  set_light_direction({0, 0, 0});
  project_point_to_screen(psyq::LongVector{s.x, s.y, s.z});
  draw_effect_rings(10, 10, 2 * r, 0xC08020, 256 * r / 96, 0, 2, 4096);
  pop_scene_tint();
  // The orb has no pause test: it grows (and strikes) or shrinks by the frame's ticks through a pause as well.
  if (s.work1 == 0) {
    const auto* owner = dynamic_cast<const PartyUnit*>(s.owner);
    if (owner == nullptr || owner->state != kStateOrb || g.state != kStateFight) {
      s.work1 = 1;  // the member left the move before the orb was full: it only shrinks
    } else {
      r = wrap_add(r, s.aux == 0 ? battle_ticks() : 2 * battle_ticks());
      if (r >= 96) {
        r = 96;
        const Vec4 at{s.x, s.y, s.z, 0};
        particle_spawn_3(at, 14, 96, 40, 60, 0x805000, 0x200800, 32, 0);
        particle_spawn_3(at, 14, 96, 20, 60, 0x805000, 0x200800, 32, 1024);
        s.work1 = 1;
        Unit* t = s.target;
        if (s.work2 == 0 && t != nullptr && !unit_is_out(t)) {
          s.work2 = 1;
          if (t->evade_roll(0, 8 * s.aux + 30)) {
            t->pending_state = 4;
            t->knockout_point = at;
            play_battle_se(51, t);
          } else {
            Unit* units[1] = {t};
            const Vec4 point{t->x, wrap_sub(t->y, wrap_mul(t->height, 8192)), t->z, 0};
            const std::int32_t angle = t->x < s.owner->x ? 2048 : 0;
            if (apply_damage(s.owner, 1, units, &point, 256, angle, 0)) {
              particle_spawn_3(point, 16, 128, -20, 60, 0x200800, 0x805000, 640, 0);
              play_battle_se(t->pending_state != 0 ? 42 : 72, t);
            }
          }
        }
      }
      s.work0 = r;
      return;
    }
  }
  s.work0 = wrap_sub(r, battle_ticks());
  if (s.work0 < 0) shot_release(&s);
}

/// The wave thrown by move 3: flies on through the enemies, hitting each overlap once per flight.
void kaelor_wave_shot(Shot* shot) {
  Shot& s = *shot;
  s.depth_bias = 2;
  s.anim = 1;
  if (s.owner != nullptr) s.half_depth = static_cast<std::int16_t>(2 * s.owner->half_depth);
  s.draw_with_shadow(2, 0x2080);
  if (battle_paused()) return;
  if (bound_afterimage(&s) == nullptr && s.aux != 0) keep_bound_afterimage(&s, 6, kKaelorAfterimage, 0);
  if (!fly(s)) return;
  if (s.hit_landed != 0) return;
  std::array<Vec4, kHitRoom> points{};
  if (shot_overlap_hit(s, (s.aux + 3) * 128, push_angle_of(s), points) == 0) return;
  sprite_scatter({points[0][0], points[0][1], points[0][2]}, {0x20000, 0x20000, 0x20000}, 3, 1, 2, 8192, 13);
  if (Sprite* sp = sprite_spawn_sub(&s, s.anim + 1, 0)) {
    Sprite::set_position(sp, runtime::Fx12{s.x}, runtime::Fx12{s.y}, runtime::Fx12{s.z});
    sprite_set_life(sp, 2 * shot_scale(s), 0x2080);
    Sprite::set_fade(sp, 128, -2, 4);
    sp->facing = s.facing;
  }
  s.owner->hit_stop = 0;
}

/// The slash of move 4: flies until it hits once, then bursts and is released.
void kaelor_slash_shot(Shot* shot) {
  Shot& s = *shot;
  s.depth_bias = 2;
  s.anim = static_cast<std::uint16_t>(s.aux + 2);
  if (s.owner != nullptr) s.half_depth = static_cast<std::int16_t>(2 * s.owner->half_depth);
  s.draw_with_shadow(4, 0xFFFFFFFF);
  if (battle_paused()) return;
  keep_bound_afterimage(&s, 6, kKaelorAfterimage, 0);
  if (!fly(s)) return;
  if (s.hit_landed != 0 || s.hit_units((s.aux + 1) * 256, 0) == 0) return;
  if (Sprite* sp = sprite_spawn_sub(&s, s.anim + 1, 0)) {
    Sprite::set_position(sp, runtime::Fx12{s.x}, runtime::Fx12{s.y}, runtime::Fx12{s.z});
    sprite_set_life(sp, 4 * shot_scale(s), -1);
    Sprite::set_fade(sp, 128, -4, 4);
    sp->facing = s.facing;
  }
  sprite_scatter({s.x, wrap_sub(s.y, 0x60000), s.z}, {0x20000, 0x20000, 0x20000}, 3, 1, 2, 4096, 15);
  release_with_afterimage(s);
}

/// A bolt of move 5 against a far target: stays where it stands and, 4 ticks old, lays the next bolt of the line
/// 4 x vel farther, until a bolt stands outside the stage area.
void kaelor_bolt_shot(Shot* shot) {
  Shot& s = *shot;
  s.loop_limit = 1;
  s.anim = 2;
  if (s.owner != nullptr) s.half_depth = s.owner->half_depth;
  if (s.draw_with_shadow(6, 0xFFFFFFFF) == -1) {
    shot_release(&s);
    return;
  }
  if (battle_paused()) return;
  if (s.fade_out() != 0) return;
  if (s.work0 >= 4 && s.hit_landed == 0 && s.work3 == 0) {
    s.work3 = 1;
    if (Shot* next = take_move_shot(kaelor_bolt_shot)) {
      next->x = wrap_add(s.x, wrap_mul(4, s.velocity[0]));
      next->y = s.y;
      next->z = wrap_add(s.z, wrap_mul(4, s.velocity[2]));
      next->facing = s.facing;
      next->velocity = s.velocity;
      next->work2 = s.work2;
      next->work1 = s.work1;
      next->aux = s.aux;
      next->owner = s.owner;
      next->target = s.target;
      next->hit_landed = s.hit_landed;
      s.share_sprite_set(next);
    }
  }
  if (s.work1 == 0 && s.outside_stage()) {
    s.work1 = 1;
    return;
  }
  s.work0 = wrap_add(s.work0, battle_ticks());
  s.y = s.floor_below().raw;
  if (s.hit_landed == 0) s.hit_units(s.work2, 0);
}

/// A spark of move 5 against a near target: stands on the floor and hits until its animation ends.
void kaelor_spark_shot(Shot* shot) {
  Shot& s = *shot;
  s.anim = 1;
  if (s.owner != nullptr) s.half_depth = s.owner->half_depth;
  if (s.draw_with_shadow(6, 0xFFFFFFFF) == -1) {
    shot_release(&s);
    return;
  }
  if (battle_paused()) return;
  if (s.fade_out() != 0) return;
  s.y = s.floor_below().raw;
  if (s.hit_landed == 0) s.hit_units(s.work2, 0);
}

/// A blade of move 8 against a far target: flies until it hits once.
void kaelor_blade_shot(Shot* shot) {
  Shot& s = *shot;
  s.depth_bias = 2;
  s.anim = 4;
  if (s.owner != nullptr) s.half_depth = static_cast<std::int16_t>(2 * s.owner->half_depth);
  s.draw_with_shadow(2, 0x2080);
  if (battle_paused()) return;
  Afterimage* trail = keep_bound_afterimage(&s, 3 * s.aux + 3, kKaelorAfterimage, 0);
  if (trail != nullptr && s.aux != 0) trail->capture_kind = 1;
  if (!fly(s)) return;
  if (s.hit_landed != 0) return;
  std::array<Vec4, kHitRoom> points{};
  bool damaged = false;
  if (shot_overlap_hit(s, 256, push_angle_of(s), points, &damaged) == 0) return;
  if (damaged) {
    if (Sprite* sp = sprite_spawn_sub(&s, 6, 1)) {
      Sprite::set_position(sp, runtime::Fx12{s.x}, runtime::Fx12{s.y}, runtime::Fx12{s.z});
      sp->depth_bias = 3;
    }
  }
  s.owner->hit_stop = 0;
  release_with_afterimage(s);
}

/// The field of move 8 against a near target: hits what it overlaps once; it cannot hit at level 0.
void kaelor_field_shot(Shot* shot) {
  Shot& s = *shot;
  s.depth_bias = 2;
  s.anim = 2;
  s.loop_limit = 1;
  if (s.owner != nullptr) s.half_depth = static_cast<std::int16_t>(2 * s.owner->half_depth);
  if (s.draw_with_shadow(0, 0xFFFFFFFF) == -1) {
    shot_release(&s);
    return;
  }
  if (battle_paused() || s.work1 != 0 || s.hit_landed != 0 || s.aux == 0 || s.owner == nullptr) return;
  std::array<Vec4, kHitRoom> points{};
  const std::int32_t angle = s.owner->facing[0] < 0 ? 2048 : 0;
  if (shot_overlap_hit(s, (s.aux + 3) * 128, angle, points) != 0) s.owner->hit_stop = 0;
}

namespace {

class KaelorUnit final : public PartyUnit {
 public:
  std::int32_t killer_move_cost(std::int32_t slot) override {
    return killer_cost_from_table(*this, kKaelorCostTable, slot);
  }
  std::int32_t killer_set_cost(std::int32_t slot) override { return killer_chain_cost(*this, slot); }
  void killer_move_update(std::int32_t index) override;

 private:
  void rising_cut(std::int32_t level);
  void sky_orb(std::int32_t level);
  void thrown_wave(std::int32_t level);
  void slash(std::int32_t level);
  void flurry(std::int32_t level);
  void dive(std::int32_t level);
  void triple_light(std::int32_t level);
  void blade_volley(std::int32_t level);
  void combo(std::int32_t level);
  void rush(std::int32_t level);

  [[nodiscard]] std::int32_t sign() const { return facing_sign(*this); }
  // A step of n units forward (negative: backward) for this frame.
  void step_forward(std::int32_t n) { velocity[0] = wrap_mul(units_per_tick(std::abs(n)), n < 0 ? -sign() : sign()); }
  // Velocity 0 and, once per move, a backward step of 48.
  void back_step_48() {
    velocity = {0, 0, 0};
    if (move_timer == 0) {
      move_timer = 1;
      step_forward(-48);
    }
  }
  [[nodiscard]] bool key_frame_changed() const { return frame_timer < 1; }
  void keep_afterimage(std::int32_t count) { battle::keep_afterimage(*this, count, kKaelorAfterimage); }
  void afterimage_style_1() {
    if (afterimage != nullptr) afterimage->capture_kind = 1;
  }
  // The member's hit test, giving the first hit point: true when something was hit with the hit flag clear.
  bool strike(std::int32_t power, std::int32_t angle, std::uint32_t attribute, Vec4* first = nullptr) {
    return member_strike(*this, power, angle, attribute, first);
  }
  void rearm() { rearm_hit(*this); }
  void landing_dust(std::int32_t landed) {
    if (landed != 2) return;
    for (int i = 0; i < 8; ++i) spawn_scatter_sprite({x, y, z}, 4);
  }
  void hit_stop_on_screen() {
    if (on_screen(this)) battle_globals().hit_stop = 4;
  }
  Sprite* sprite_at_member(std::int32_t kind, std::int32_t px, std::int32_t py, std::int32_t depth) {
    Sprite* sp = sprite_spawn(kind, 0, this, nullptr);
    if (sp == nullptr) return nullptr;
    Sprite::set_position(sp, runtime::Fx12{px}, runtime::Fx12{py}, runtime::Fx12{z});
    sp->depth_bias = static_cast<std::int8_t>(depth);
    sp->facing[0] = facing[0];
    return sp;
  }
  Shot* take_placed(void (*behaviour)(Shot*), std::int32_t dx, std::int32_t dy) {
    Shot* shot = take_move_shot(behaviour);
    if (shot != nullptr) shot->place_at_unit(this, dx, dy, 0);
    return shot;
  }
};

void KaelorUnit::killer_move_update(std::int32_t index) {
  const std::int32_t level = killer_level(*this);
  switch (index) {
    case 0:
      rising_cut(level);
      break;
    case 1:
      sky_orb(level);
      break;
    case 2:
      thrown_wave(level);
      break;
    case 3:
      slash(level);
      break;
    case 4:
      flurry(level);
      break;
    case 5:
      dive(level);
      break;
    case 6:
      triple_light(level);
      break;
    case 7:
      blade_volley(level);
      break;
    case 8:
      combo(level);
      break;
    case 9:
      rush(level);
      break;
    default:
      interrupt_action();
      break;  // no such move: the member is drawn and the move ends with its animation
  }
}

// Move 1: a rising cut that leaves a rift at the first hit point.
void KaelorUnit::rising_cut(std::int32_t level) {
  if (key_frame(*this) >= 3 && move_timer == 0) {
    face_target(*this, 0x40000);
    ground_state = 1;
    trail_sprite = 1;
    move_timer = 1;
    velocity[1] = level == 0 ? -20480 : -0x7000;
  }
  velocity[2] = 0;
  loop_limit = static_cast<std::uint8_t>(level + 1);
  reset_texture_entry();
  camera_follow_member();
  anim = 0;
  if (level > 0) keep_afterimage(2);
  if (!battle_paused()) {
    const std::int32_t late = key_frame(*this) > 8 ? 1 : 0;
    const std::int32_t angle = late == 0 ? kPushAwayFromAttacker : (facing[0] < 0 ? 2503 : -455);
    Vec4 first{};
    if (strike(level == 0 ? 256 : 384, angle, 0, &first)) {
      if (Shot* rift = take_move_shot(kaelor_rift_shot)) {
        rift->work0 = late;
        rift->x = first[0];
        rift->z = first[2];
        rift->y = rift->floor_below().raw;
        rift->facing[0] = facing[0];
        take_shot(rift, level);
      }
      hit_stop_on_screen();
    }
    rearm();
  }
  velocity[0] = ground_state != 0 ? 0x7000 * sign() : 0;
  landing_dust(land_step(768));  // the landing sound is the landing step's own
  interrupt_action();
}

// Move 2: the orb grows over the member, then the member calls down a ring and a rain of sparks.
void KaelorUnit::sky_orb(std::int32_t level) {
  const BattleGlobals& g = battle_globals();
  loop_limit = 8;
  anim = static_cast<std::uint16_t>(level);
  camera_follow_member();
  if (interrupt_action() != 0 || battle_paused() || g.state != kStateFight) return;
  if (level > 0) keep_afterimage(4);
  camera_follow_member();
  hit_units(256, 0);
  if (move_phase == 0) {
    move_phase = 1;
    if (Shot* orb = take_placed(kaelor_orb_shot, 0, 480)) take_shot(orb, level);
  }
  if (loops > 0 && move_phase == 1) {
    move_phase = 2;
    battle_se_ramp_up(play_battle_se(40, this), 60);
    play_battle_se(41, this);
    const Vec4 point{x, wrap_sub(y, 0xA0000), z, 0};
    for (int i = 0; i < 48; ++i) {
      Vec4 to{};
      battle::random_point_near(to, point, runtime::Whole{1400});
      particle_spawn_1(point, to, 0x201000, 0xC07010, 160, 0x12000, -128);
    }
    shot_spawn_17({x, floor_below().raw, z, 0}, 12, 10, 40, 11, 60, 8, 1, 40, 0);
    camera_follow_target(60);
  }
}

// Move 3: a wave thrown from key frame 8 (only at a far target at level 0).
void KaelorUnit::thrown_wave(std::int32_t level) {
  loop_limit = 1;
  anim = 0;
  if (level > 0) reset_texture_entry();
  if (interrupt_action() != 0) return;
  if (battle_paused()) return;
  if (level > 0) keep_afterimage(2);
  afterimage_style_1();
  camera_follow_member();
  if (key_frame(*this) >= 8 && move_phase == 0 && (far_flag != 0 || level > 0)) {
    move_phase = 1;
    if (Shot* wave = take_placed(kaelor_wave_shot, 32, 0)) {
      wave->velocity[0] = 0x20000 * sign();
      wave->facing[0] = facing[0];
      take_shot(wave, level);
    }
    camera_follow_target(40);
  }
  hit_units(256, 0);
  rearm();
}

// Move 4: a stepping slash that throws one slash shot.
void KaelorUnit::slash(std::int32_t level) {
  loop_limit = 1;
  anim = 0;
  if (battle_paused()) {
    interrupt_action();
    return;
  }
  camera_follow_member();
  back_step_48();
  if (key_frame_changed()) {
    const std::int32_t k = key_frame(*this);
    if (k == 2) step_forward(32);
    if (k == 3) step_forward(64);
    if (k == 4) {
      if (Sprite* fx = take_unit_effect(this, 2, 1)) {
        Sprite::set_position(fx, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
        fx->depth_bias = 2;
        fx->facing[0] = facing[0];
      }
    }
  }
  free_step(*this);
  if (key_frame(*this) >= 3 && move_phase == 0) {
    move_phase = 1;
    if (Shot* cut = take_placed(kaelor_slash_shot, 16, 0)) {
      cut->velocity[0] = wrap_mul(units_per_tick(48), sign());
      cut->facing[0] = facing[0];
      take_shot(cut, level);
    }
  }
  interrupt_action();
}

// Move 5: a stepping flurry; a line of bolts at a far target, four sparks around the member at a near one.
void KaelorUnit::flurry(std::int32_t level) {
  const BattleGlobals& g = battle_globals();
  loop_limit = 1;
  anim = 0;
  reset_texture_entry();
  back_step_48();
  if (!battle_paused() && key_frame_changed()) {
    switch (key_frame(*this)) {
      case 2:
        step_forward(32);
        break;
      case 3:
        step_forward(16);
        break;
      case 4:
        step_forward(32);
        break;
      case 5:
        step_forward(64);
        break;
      default:
        break;
    }
  }
  free_step(*this);
  if (interrupt_action() != 0 || battle_paused()) return;
  camera_follow_member();
  if (level > 0) hit_units(256, 0);
  const std::int32_t k = key_frame(*this);
  if (far_flag != 0) {
    if (k >= 5 && move_phase == 0 && g.state == kStateFight && target != nullptr) {
      if (Shot* bolt = take_move_shot(kaelor_bolt_shot)) {
        bolt->x = x;
        bolt->y = y;
        bolt->z = z;
        bolt->facing[0] = facing[0];
        Vec4 v{};
        direction_flat(v, {x, y, z, 0}, {target->x, target->y, target->z, 0}, runtime::Whole{48});
        bolt->velocity = {v[0], v[1], v[2]};
        bolt->work2 = (level + 2) * 128;
        camera_follow_target(20);
        take_shot(bolt, level);
        play_battle_se(52, bolt);
      }
      move_phase = 1;
    }
    return;
  }
  if (k >= 2 && k <= 5 && move_phase < k && g.state == kStateFight) {
    move_phase = k;
    const std::int32_t a = facing[0] < 0 ? (k + 2) * 512 : 1024 - 512 * k;
    if (Shot* spark = take_move_shot(kaelor_spark_shot)) {
      spark->x = wrap_add(x, battle_cos(a) * 224);
      spark->y = y;
      spark->z = wrap_add(z, battle_sin(a) * 224);
      spark->facing[0] = facing[0];
      spark->loop_limit = 1;
      spark->work3 = level + 1;
      spark->work2 = (level + 1) * 128;
      take_shot(spark, level);
      play_battle_se(52, spark);
    }
  }
}

// Move 6: a leap and a dive that hits on the way down (re-armed every 8 ticks of contact), a bounce and a
// landing.
void KaelorUnit::dive(std::int32_t level) {
  loop_limit = 0;
  anim = move_clock == 2 ? 2 : 0;
  if (move_clock == 2) use_main_sprite_set();
  velocity[2] = 0;
  camera_follow_member();
  if (!battle_paused()) {
    if (level > 0) keep_afterimage(2 * level);
    if (level == 2) afterimage_style_1();
    if (move_clock == 2) {
      const std::int32_t landed = land_step(2048);
      if (landed != 0) {
        landing_dust(landed);  // the landing step played the landing sound
      } else if (ground_state != 0) {
        invalidate_frame_cache();
        return;
      } else {
        play_battle_se(30, this);
      }
      action = kActionMoveEnd;
      begin_action();
      ground_state = 0;
      if (afterimage != nullptr) {
        afterimage->stop = 1;
        afterimage->back_ref = nullptr;
        afterimage = nullptr;
      }
      invalidate_frame_cache();
      return;
    }
    if (move_clock <= 2) {
      const std::int32_t k = key_frame(*this);
      if (move_timer == 1 && k >= 9 && move_clock == 0) {
        battle_se_ramp_down(play_battle_se(34, nullptr), 60);
        move_clock = 1;
      }
      if (k >= 3 && move_timer == 0) {
        face_target(*this, 0x40000);
        velocity[0] = -0x4000 * sign();
        move_timer = 1;
        velocity[1] = -0xC000;
        ground_state = 1;
        trail_sprite = 1;
      }
      Vec4 first{};
      if (strike(256, kPushAwayFromAttacker, 4, &first)) {
        sprite_scatter({first[0], first[1], first[2]}, {0x20000, 0x20000, 0x20000}, 3, 2, 2, 8192, 5);
        hit_stop_on_screen();
        ++move_phase;
      }
      if (hit_landed != 0 && hit_stop == 0) {
        state_timer = wrap_add(state_timer, battle_ticks());
        if (state_timer > 8 && move_phase <= level + 1) {
          hit_landed = 0;
          state_timer -= 8;
        }
      }
      if (move_clock == 1) {
        velocity[0] = 0x28000 * sign();
        velocity[1] = 0x10000;
        if (land_step(0) == 2 || ground_state == 0) {
          velocity[1] = -0x4000;
          velocity[0] = -0x8000 * sign();
          move_clock = 2;
          trail_sprite = 1;
          ground_state = 1;
        }
      } else if (move_clock == 0) {
        landing_dust(land_step(768));
      }
    }
  }
  invalidate_frame_cache();
  interrupt_action();
}

// Move 7: three lights rise ahead of the member, 6 ticks apart; one hit.
void KaelorUnit::triple_light(std::int32_t level) {
  loop_limit = 1;
  anim = 0;
  reset_texture_entry();
  if (interrupt_action() != 0 || battle_paused()) return;
  camera_follow_member();
  velocity = {0, 0, 0};
  if (move_timer == 0) {
    move_timer = 1;
    state_timer = 0;
    step_forward(-16);
  }
  const std::int32_t k = key_frame(*this);
  if (key_frame_changed()) {
    if (k == 2) step_forward(32);
    if (k == 3) step_forward(64);
    if (k == 10) step_forward(-64);
    if (k == 11) step_forward(-32);
  }
  if (k >= 5 && move_clock <= 2) {
    state_timer = wrap_sub(state_timer, battle_ticks());
    if (state_timer < 1) {
      ++move_clock;
      state_timer += 6;
      if (Sprite* light = sprite_at_member(2, x_ahead(runtime::Whole{48}).raw, wrap_sub(y, 0xB4000), 3)) {
        Sprite::set_fade(light, 128, -4, 0);
        light->scale_speed = {(level + 1) * 128, (level + 1) * 128};
      }
    }
  }
  free_step(*this);
  strike(level > 0 ? 512 : 384, facing[0] < 0 ? 2503 : -455, 0);
}

// Move 8: L + 1 blades 8 ticks apart at a far target; one field at a near one.
void KaelorUnit::blade_volley(std::int32_t level) {
  loop_limit = 1;
  anim = far_flag != 0 ? 1 : 0;
  if (level > 0) reset_texture_entry();
  if (interrupt_action() != 0 || battle_paused()) return;
  camera_follow_member();
  if (far_flag != 0) {
    if (move_phase == 0) {
      move_phase = 1;
      if (Sprite* fx = take_unit_effect(this, 4, 1))
        Sprite::set_position(fx, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
    }
    if (move_phase <= level + 1 && key_frame(*this) >= 3) {
      move_timer = wrap_sub(move_timer, battle_ticks());
      if (move_timer < 1) {
        ++move_phase;
        move_timer += 8;
        if (Shot* blade = take_move_shot(kaelor_blade_shot)) {
          blade->velocity[0] = 0x18000 * sign();
          blade->place_at_unit(this, 0, 0, 0);
          blade->facing[0] = facing[0];
          take_shot(blade, level);
        }
        camera_follow_target(45);
      }
    }
  } else if (move_phase == 0) {
    move_phase = 1;
    if (Shot* field = take_placed(kaelor_field_shot, 0, 0)) {
      field->facing[0] = facing[0];
      take_shot(field, level);
    }
  }
  hit_units(256, 0);
}

// Move 9: three animations (the middle one looped three times), hits re-armed at each part.
void KaelorUnit::combo(std::int32_t level) {
  const BattleGlobals& g = battle_globals();
  velocity[2] = 0;
  camera_follow_member();
  if (!battle_paused()) {
    if (level > 0) keep_afterimage(3);
    if (level == 1) afterimage_style_1();
    velocity = {0, 0, 0};
    if (key_frame_changed()) {
      const std::int32_t k = key_frame(*this);
      if (move_phase == 0 && k == 2) step_forward(32);
      if (move_phase == 1) velocity[0] = 0x20000 * sign();
      if (move_phase == 2 && k == 2) step_forward(48);
    }
    free_step(*this);
    Vec4 first{};
    if (strike((level + 4) * 128, kPushAwayFromAttacker, 0, &first)) {
      if (Sprite* sp = sprite_at_member(4, first[0], y, 3)) Sprite::set_fade(sp, 128, -4, 8);
    }
  }
  anim = static_cast<std::uint16_t>(move_phase);
  loop_limit = move_phase == 1 ? 3 : 1;
  if (move_phase >= 2) {
    interrupt_action();
    return;
  }
  if (g.state != kStateFight) {
    interrupt_action();
    return;
  }
  if (draw(0) != -1) return;
  next_move_part(*this);
  if (move_phase == 2) {
    if (Sprite* sp = sprite_at_member(5, x_ahead(runtime::Whole{240}).raw, wrap_sub(y, 0x48000), 3))
      Sprite::set_fade(sp, 128, -4, 4);
  }
}

// Move 10: a rush of L + 3 animations, each ending with a random voice.
void KaelorUnit::rush(std::int32_t level) {
  const BattleGlobals& g = battle_globals();
  loop_limit = 1;
  camera_follow_member();
  keep_afterimage(2 * level + 1);
  afterimage_style_1();
  if (!battle_paused()) {
    strike(256, kPushAwayFromAttacker, 0);
    switch (move_phase) {
      case 0:
        velocity = {0, 0, 0};
        break;
      case 1:
        velocity[0] = move_timer == 0 ? 0x8000 * sign() : 0;
        move_timer = 1;
        break;
      case 2:
        velocity[0] = move_clock == 0 ? 0x8000 * sign() : 0;
        move_clock = 1;
        break;
      case 3:
        velocity[0] = key_frame(*this) >= 1 ? 0x20000 * sign() : 0;
        break;
      default:
        velocity[0] = 0;
        break;
    }
    free_step(*this);
  }
  // At most one part ends per frame; the next part's first frame is drawn in the same frame.
  for (int part = 0; part < 2; ++part) {
    anim = static_cast<std::uint16_t>(move_phase);
    if (move_phase == level + 2 || g.state != kStateFight) {
      interrupt_action();
      return;
    }
    if (draw(0) != -1) return;
    next_move_part(*this);
    loop_limit = 1;
    random_voice();
  }
}

}  // namespace

std::unique_ptr<PartyUnit> create_kaelor_unit() {
  auto unit = std::make_unique<KaelorUnit>();
  MemberClassConstants constants;
  constants.palette_row = 17;
  constants.reach_height = -0x46000;
  apply_member_class_constants(*unit, constants);
  return unit;
}

}  // namespace kv::game::battle
