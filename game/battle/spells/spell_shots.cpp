// The shot behaviours of the spell and item shot kinds.
#include "game/battle/spells/spell_shots.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "game/battle/battle_data.h"
#include "game/battle/battle_globals.h"
#include "game/battle/battle_math.h"
#include "game/battle/battle_sound.h"
#include "game/battle/camera.h"
#include "game/battle/commands/item_use.h"
#include "game/battle/member_status.h"
#include "game/battle/movement.h"
#include "game/battle/shot_pool.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/sprite_pool.h"
#include "game/battle/unit_draw.h"
#include "game/battle/voice_streams.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {
namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

BattleGlobals& g() { return battle_globals(); }
std::int32_t ticks() { return g().ticks; }
bool any_flag() { return g().flags != 0; }
bool fight_over() { return g().state >= kStateOver; }
std::int32_t power_of(const Shot& s) { return static_cast<std::int16_t>(s.aux); }
std::int32_t magic_of(const Unit* u) {
  return (u != nullptr && u->stats != nullptr) ? u->stats->s16(kStatsSpellPowerNow) : 0;
}
Vec4 pos_of(const BObj& o) { return {o.x, o.y, o.z, o.position_w}; }
psyq::LongVector long_of(const BObj& o) { return {o.x, o.y, o.z}; }
psyq::LongVector long_of(const Vec4& v) { return {v[0], v[1], v[2]}; }
Vec4 target_point(const Shot& s) { return {s.param0, s.param1, s.param2, 0}; }
void set_target_point(Shot& s, const Vec4& p) {
  s.param0 = p[0];
  s.param1 = p[1];
  s.param2 = p[2];
}
std::array<std::int32_t, 3> vec3(const Vec4& v) { return {v[0], v[1], v[2]}; }
/// Starts the fade; a fade already running goes on.
/// Kinds 3, 14 and 15 share the sprite set of the second screen anchor.
void share_anchor1(Shot& s) {
  if (g().anchors[1] != nullptr) g().anchors[1]->share_sprite_set(&s);
}
void start_fade(Shot& s) {
  if (s.work1 == 0) s.work1 = 1;
}
/// The charge and cast point in front of the unit.
Vec4 front_point(const Unit& u) {
  return {u.x_ahead(6 * u.half_width), wrap_sub(u.y, wrap_mul(u.height, 8192)), wrap_sub(u.z, 0x4000), 0};
}

bool is_controlled(const Unit* u) {
  const auto slot = g().controlled_slot;
  return u != nullptr && slot < g().party_units.size() && g().party_units[slot] == u;
}
/// While the owner is the controlled member and the battle is not paused, the camera follows the target.
void camera_follow(Shot& s) {
  if (!is_controlled(s.owner) || (g().flags & kFlagPaused) != 0 || g().camera == nullptr) return;
  g().camera->request_mode(5, s.target);
}
/// A one-time hit of the spell on the owner's opposing side; true when it hit.
bool spell_hit(Shot& s, std::int32_t strength, std::int32_t sound, std::uint16_t hit_flags) {
  if (s.hit_landed != 0 || s.owner == nullptr) return false;
  const std::int32_t side = s.owner->is_enemy != 0 ? 1 : 0;
  if (s.hit_and_resolve(strength, side, sound, hit_flags, false, 16) == 0) return false;
  s.hit_landed = 1;
  return true;
}
void trail_sprite(Shot& s, std::int32_t kind) {
  if (g().state != kStateFight) return;
  if (Sprite* sp = sprite_spawn_simple(&s, kind)) {
    sp->x = s.x;
    sp->y = s.y;
    sp->z = s.z;
    Sprite::set_fade(sp, 128, -16, 0);
  }
}
/// Kinds 7, 9, 10 and 11 end at once when the fight is over and the end countdown is low.
bool end_of_fight(Shot& s) {
  if (!fight_over() || g().end_timer > 23) return false;
  camera_focus_marked_unit(&s);
  shot_release(&s);
  return true;
}
void sphere_motion(Shot& s, std::int32_t fall, std::int32_t turn) {
  const Vec4 c = target_point(s);
  const std::int32_t r = s.work1;
  const std::int32_t cc = battle_cos(s.work2), sc = battle_sin(s.work2);
  const std::int32_t cd = battle_cos(s.work3), sd = battle_sin(s.work3);
  s.x = wrap_add(c[0], wrap_mul(r, cc));
  s.y = wrap_add(c[1], wrap_mul(r, runtime::sra(wrap_mul(sc, cd), 12)));
  s.z = wrap_add(c[2], wrap_mul(r, sd));
  s.work1 = wrap_sub(s.work1, wrap_mul(fall, ticks()));
  s.work2 = wrap_add(s.work2, wrap_mul(turn, ticks()));
  s.work3 = wrap_add(s.work3, wrap_mul(turn, ticks()));
}
/// Heals a living target with non-zero HP by amount, with popup and sound 19.
void shot_heal(Unit* target, std::int32_t amount) {
  if (target == nullptr || unit_is_out(target) || target->stats == nullptr) return;
  if (target->stats->s32(kStatsHpNow) == 0) return;
  target->show_popup(-amount, 0, 0);
  target->change_hp(-amount);
  play_battle_se(19, target);
}

// ---- Kinds ----

void charge_aura_step(Shot& s) {  // kind 3
  if (s.owner == nullptr) {
    shot_release(&s);
    return;
  }
  share_anchor1(s);
  s.frame = s.work0 == 0 ? 1 : 0;
  if (const std::uint8_t* b = battle_image_lookup(0x8006CEA8u + static_cast<std::uint16_t>(s.aux))) s.blend = *b;
  const Vec4 p = front_point(*s.owner);
  s.x = p[0];
  s.y = p[1];
  s.z = p[2];
  if (s.work1 == 0 && (s.owner->state != 15 || g().state != kStateFight || s.owner->cast_counter < 0)) s.work1 = 1;
  s.project();
  s.draw_sprite(g().flags);
  if (!any_flag()) {
    s.scale_x = wrap_add(s.scale_x, wrap_mul(64, ticks()));
    s.scale_y = wrap_add(s.scale_y, wrap_mul(64, ticks()));
    if (s.scale_x > 6144) s.scale_x = s.scale_y = 6144;
  }
  s.fade_out();
}

void charge_spark_step(Shot& s) {  // kind 4
  anchor_share_sprite_set(&s);
  s.frame = static_cast<std::uint8_t>(s.work0 + 2);
  if (!any_flag()) {
    sphere_motion(s, 5, 48);
    if (s.work1 < 1) {
      shot_release(&s);
      return;
    }
  }
  s.project();
  s.draw_sprite(g().flags);
}

void charge_burst_step(Shot& s) {  // kind 5
  if (any_flag() && s.owner != nullptr && s.owner->state == 15) return;
  s.work1 = wrap_add(s.work1, ticks());
  s.work0 = (s.work0 + 32 * ticks()) & 0xFFF;
  if (s.work1 >= 25) s.work2 = std::min(wrap_add(s.work2, wrap_mul(32, ticks())), 256);
  if (s.work1 > 32) shot_release(&s);
}

void spell53_step(Shot& s) {  // kind 6
  Unit* t = s.target;
  if (t == nullptr) {
    shot_release(&s);
    return;
  }
  s.x = t->x;
  s.y = wrap_sub(t->y, 0x8000);
  s.z = t->z;
  if (fight_over() && s.work1 == 0) s.work1 = 1;
  if (!any_flag()) {
    if (s.work1 == 0) {
      if (s.work0 <= 8191) s.work0 = wrap_add(s.work0, wrap_mul(256, ticks()));
    } else {
      s.work0 = wrap_sub(s.work0, wrap_mul(256, ticks()));
      if (s.work0 <= 0) {
        if (t->stats != nullptr) t->stats->set_u8(kStatsStatus, t->stats->u8(kStatsStatus) & ~0x08u);
        camera_focus_marked_unit(&s);
        shot_release(&s);
        return;
      }
    }
    camera_follow(s);
    s.work2 = wrap_add(s.work2, ticks());
    if (s.work2 > 90) s.work1 = 1;
  }
}

void gather_step(Shot& s) {  // kind 7
  anchor_share_sprite_set(&s);
  s.frame = 11;
  s.draw_with_shadow(6, 24831);
  if (end_of_fight(s)) return;
  if (any_flag()) return;
  sphere_motion(s, 3, 48);
  trail_sprite(s, 8 + static_cast<std::int32_t>(runtime::rng_below(2)));
  if (s.work1 >= 1) return;
  if (s.work0 == 0 && s.owner != nullptr) {
    if (Shot* p = shot_spawn(8)) {
      p->place_at_unit(s.owner, 0, 0, 0);
      Vec4 v{};
      if (s.target != nullptr) step_toward(v, pos_of(*p), pos_of(*s.target), 24);
      p->velocity = vec3(v);
      p->aux = s.aux;
      p->target = s.target;
      p->owner = s.owner;
      camera_focus_marked_unit(&s);
      play_battle_se(31, p);
    }
  }
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    Shot* o = shot_at(i);
    if (o != nullptr && o->kind == 7 && o != &s) shot_release(o);
  }
  shot_release(&s);
}

void projectile_step(Shot& s) {  // kind 8
  anchor_share_sprite_set(&s);
  s.frame = 10;
  s.depth = 64;
  s.facing[0] = wrap_add(s.facing[0], wrap_mul(32, ticks()));
  shot_take_reaction(s, false);
  if (any_flag()) return;
  if (s.fade_out() == 1) {
    camera_focus_marked_unit(&s);
    return;
  }
  trail_sprite(s, 8 + static_cast<std::int32_t>(runtime::rng_below(2)));
  if (s.work1 == 0) {
    if (s.outside_stage()) {
      start_fade(s);
    } else {
      s.work0 = wrap_add(s.work0, ticks());
    }
  }
  s.move_by(s.velocity);
  if (spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 16 + 15, 35, 4)) {
    camera_focus_marked_unit(&s);
    shot_release(&s);
  }
}

void spell4_step(Shot& s) {  // kind 9
  anchor_share_sprite_set(&s);
  if (s.work0 == 0 && s.target != nullptr) {
    s.work0 = 1;
    Vec4 v{};
    direction_flat(v, pos_of(s), pos_of(*s.target), 32);
    s.velocity = vec3(v);
  }
  s.frame = 15;
  if (end_of_fight(s)) return;
  if (s.fade_out() == 1) {
    camera_focus_marked_unit(&s);
    return;
  }
  shot_take_reaction(s, false);
  if (any_flag()) return;
  if (s.outside_stage())
    start_fade(s);
  else
    s.move_by(s.velocity);
  s.depth = 64;
  if (spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 16 + 20, 76, 2)) {
    camera_focus_marked_unit(&s);
    start_fade(s);
  }
}

void strike_step(Shot& s) {  // kind 10
  anchor_share_sprite_set(&s);
  if (s.hit_landed == 0 && s.target != nullptr) {
    s.x = s.target->x;
    s.y = wrap_sub(s.target->y, 0x1A0000);
    s.z = s.target->z;
  }
  s.depth = 128;
  s.work0 = wrap_add(s.work0, ticks());
  if (s.work0 > 16) {
    s.frame = 18;
    if (s.fade_out() == 1) return;
    if (s.work0 > 22) start_fade(s);
  }
  if (end_of_fight(s)) return;
  shot_take_reaction(s, true);
  if (any_flag()) return;
  camera_follow(s);
  if (spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 16 + 35, 76, 16)) {
    camera_focus_marked_unit(&s);
    shot_impact_particles(s, s.target, 0);
    start_fade(s);
  }
}

void spell23_step(Shot& s) {  // kind 11
  anchor_share_sprite_set(&s);
  if (s.hit_landed == 0 && s.target != nullptr) {
    s.x = s.target->x;
    s.y = s.target->y;
    s.z = s.target->z;
  }
  s.work0 = wrap_add(s.work0, ticks());
  s.depth = 160;
  s.frame = 25;
  s.loop_limit = 1;
  const std::int16_t r = s.draw_with_shadow(8, 0xFFFFFFFFu);
  if (r == -1 || s.work1 != 0 || (fight_over() && g().end_timer < 24)) {
    camera_focus_marked_unit(&s);
    shot_release(&s);
    return;
  }
  shot_take_reaction(s, true);
  if (any_flag()) return;
  camera_follow(s);
  if (spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 16 + 45, 72, 1)) camera_focus_marked_unit(&s);
}

void spell30_step(Shot& s) {  // kind 12
  if (unit_is_out(s.target)) start_fade(s);
  anchor_share_sprite_set(&s);
  if (s.hit_landed == 0 && s.target != nullptr) {
    s.x = s.target->x;
    s.y = s.target->y;
    s.z = s.target->z;
  }
  if (fight_over()) start_fade(s);
  if (!any_flag()) {
    s.work0 = wrap_add(s.work0, ticks());
    s.depth = 128;
    if (s.work0 > 64) start_fade(s);
    if (s.work1 != 0) {
      s.work1 = wrap_add(s.work1, ticks());
      if (s.work1 > 56) {
        shot_release(&s);
        return;
      }
    }
  }
  shot_take_reaction(s, true);
  if (any_flag()) return;
  camera_follow(s);
  spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 8 + 60, 72, 256);
}

void spell43_step(Shot& s) {  // kind 13
  if (unit_is_out(s.target)) start_fade(s);
  anchor_share_sprite_set(&s);
  if (s.fade_out() == 1) return;
  if (!any_flag()) {
    if (s.work1 == 0 && s.work2 < 4096) {
      s.work2 = std::min(wrap_add(s.work2, wrap_mul(256, ticks())), 4096);
      if (s.work2 == 4096) s.work3 = 1;
    } else if (s.work3 != 0) {
      s.work3 = wrap_add(s.work3, ticks());
      if (s.work3 > 10 && s.work4 == 0) {
        s.work4 = 1;
        if (s.target != nullptr && s.target->evade_roll(0, power_of(s) / 32 + 100)) {
          s.target->pending_state = 3;
          s.target->knockout_point = pos_of(s);
          play_battle_se(51, &s);
        } else {
          if (s.target != nullptr) s.target->spawn_rising_sprite(0);
          play_battle_se(30, &s);
        }
      }
      if (s.work3 > 50) start_fade(s);
    }
    if (s.work1 != 0) s.work2 = std::max(wrap_sub(s.work2, wrap_mul(128, ticks())), 0);
  }
  camera_follow(s);
}

/// Kinds 14 and 15: the heal lands when the first shot's fade ends.
void heal_child(Shot& s, std::int32_t kind) {
  Shot* c = shot_spawn(static_cast<std::uint16_t>(kind));
  if (c == nullptr || s.target == nullptr) return;
  c->owner = s.owner;
  c->target = s.target;
  c->aux = s.aux;
  c->work4 = -1;
  c->work2 = static_cast<std::int32_t>(runtime::rng_below(4096));
  c->work0 = s.work0;
  if (kind == 14) {
    c->y = wrap_sub(s.target->y, wrap_mul(s.target->height, 0x4000));
  } else {
    c->z = wrap_add(s.target->z, random_between(-0x80000, 0x80000));
    const std::int32_t r = static_cast<std::int32_t>(runtime::rng_below(6));
    c->work0 = r == 0 ? 0 : r + 1;
  }
}

void spell47_step(Shot& s) {  // kind 14
  share_anchor1(s);
  s.blend = 10;
  s.frame = static_cast<std::uint8_t>(s.work0 + 2);
  Unit* t = s.target;
  if ((g().flags & ~kFlagSpellCast) == 0 && t != nullptr) {
    if (s.work3 == 0) {
      s.x = wrap_add(t->x, wrap_mul(runtime::sra(battle_cos(s.work2), 0), 3 * t->half_width));
      s.z = wrap_add(t->z, wrap_mul(battle_sin(s.work2), 3 * t->half_width));
      s.work2 = wrap_add(s.work2, wrap_mul(64, ticks()));
      s.velocity[1] = 0x3000;
      s.move_by({0, s.velocity[1], 0});
      if (s.y > t->y) {
        s.work3 = 1;
        s.velocity[1] = 0;
        start_fade(s);
      }
    } else {
      s.move_by(s.velocity);
      s.velocity[1] = wrap_sub(s.velocity[1], wrap_mul(4096, ticks()));
    }
  }
  camera_follow(s);
  while (s.work4 > 0) {
    heal_child(s, 14);
    heal_child(s, 14);
    --s.work4;
    break;
  }
  const bool first = s.work4 >= 0;
  Unit* owner = s.owner;
  const std::int32_t p = power_of(s);
  if (s.fade_out() == 1) {
    if (first) shot_heal(t, p / 2 + magic_of(owner) / 4 + 100);
    return;
  }
  s.project();
  s.draw_sprite(g().flags);
}

void spell48_step(Shot& s) {  // kind 15
  share_anchor1(s);
  s.blend = 10;
  s.depth_bias = 1;
  s.frame = static_cast<std::uint8_t>(s.work0 + 2);
  Unit* t = s.target;
  if (!any_flag() && t != nullptr) {
    const std::int32_t d = s.work3;
    s.x = wrap_add(t->x, wrap_mul(battle_cos(s.work2), t->half_width) * d / 15);
    s.y = wrap_sub(wrap_add(t->y, wrap_mul(t->half_width, battle_sin(s.work2)) * d / 15), wrap_mul(t->height, 8192));
    s.work3 = wrap_add(s.work3, ticks());
    s.work2 = wrap_sub(s.work2, wrap_mul(64, ticks()));
    if (s.work3 > 60) start_fade(s);
    s.move_by(s.velocity);
    camera_follow(s);
    if (s.work4 > 0) {
      heal_child(s, 15);
      --s.work4;
    }
  }
  const bool first = s.work4 >= 0;
  Unit* owner = s.owner;
  const std::int32_t p = power_of(s);
  if (s.fade_out() == 1) {
    if (first) shot_heal(t, p + magic_of(owner) / 2 + 800);
    return;
  }
  s.project();
  s.draw_sprite(g().flags);
}

void orb_step(Shot& s) {  // kind 29
  anchor_share_sprite_set(&s);
  s.frame = 53;
  s.depth = 96;
  s.project();
  s.draw_sprite(g().flags);
  shot_take_reaction(s, false);
  if (any_flag()) return;
  if (s.fade_out() == 1) {
    camera_focus_marked_unit(&s);
    return;
  }
  if (s.work1 == 0) {
    if (s.outside_stage())
      start_fade(s);
    else
      s.move_by(s.velocity);
  }
  s.work0 = wrap_sub(s.work0, ticks());
  if (spell_hit(s, power_of(s) / 16 + magic_of(s.owner) / 8 + 25, 76, 8)) {
    camera_focus_marked_unit(&s);
    shot_release(&s);
  }
}

void line_step(Shot& s) {  // kind 18
  s.project_owner();
  Vec4 v{};
  step_toward(v, pos_of(s), target_point(s), 1);
  s.velocity = vec3(v);
  if ((g().flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  const Vec4 to = target_point(s);
  bool arrived = false;
  if (s.aux2 == 1) {
    s.set_box_around(16, 16, 16);
    if (s.test_move(s.velocity, 0) != nullptr)
      arrived = true;
    else
      s.move_by(s.velocity);
  } else {
    for (auto& c : s.velocity) c = runtime::sra(wrap_mul(c, s.work3), 12);
    s.move_by(s.velocity);
    s.work3 = wrap_add(s.work3, wrap_mul(s.work0, ticks()));
    if (wrap_add(wrap_mul(s.work3, ticks()), s.work4) >= point_distance(long_of(s), long_of(to))) arrived = true;
  }
  if (!arrived) return;
  s.x = to[0];
  s.y = to[1];
  s.z = to[2];
  shot_release(&s);
}

void bolt_step(Shot& s) {  // kind 19
  Vec4 v{};
  step_toward(v, pos_of(s), target_point(s), 1);
  s.velocity = vec3(v);
  if ((g().flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  std::array<std::int32_t, 3> step{};
  for (int i = 0; i < 3; ++i) step[i] = runtime::sra(wrap_mul(s.velocity[i], s.work3), 12);
  s.move_by(step);
  const std::int32_t t = point_distance(long_of(s), long_of(target_point(s)));
  const std::int32_t e = t >> 12;
  if (s.work0 == 0) {
    s.work1 = wrap_add(s.work1, wrap_mul(256, ticks()));
    if (s.work1 >= e) s.work0 = 1;
  } else {
    s.work1 = std::max(wrap_sub(s.work1, runtime::sra(wrap_mul(s.work3, ticks()), 12)), 128);
  }
  s.work3 = std::min(wrap_add(s.work3, 0x10000), 0x80000);
  if (t >= wrap_mul(2, s.work3)) return;
  if (s.work4 == 3) {
    s.work0 = s.work1 = s.work3 = s.work4 = 0;
    Vec4 p{};
    random_stage_point(p, 1);
    set_target_point(s, p);
    return;
  }
  if (s.work4 != 2) {
    const std::int32_t f = s.floor_below();
    if (s.work4 == 0) {
      shot_spawn_17(Vec4{s.x, wrap_sub(f, 0x10000), s.z, 0}, 10, 144, 288, 34, 60, 14, 1, 32, 0);
      shot_spawn_17(Vec4{s.x, wrap_sub(f, 0x10000), s.z, 0}, 12, 256, 128, 40, 60, 0, 1, 48, 0);
    }
    play_battle_se_at(80, long_of(s));
  }
  shot_release(&s);
}

void star_step(Shot& s) {  // kind 21
  if ((g().flags & ~kFlagSpellCast) == 0) s.work2 = wrap_add(s.work2, 113);
  if (s.work1 != 0) {
    s.work3 = wrap_add(s.work3, wrap_mul(128, ticks()));
    if (s.work3 > 3900) {
      shot_release(&s);
      return;
    }
  }
  if ((g().flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  Unit* t = s.target;
  if (s.work1 == 0 && t != nullptr) {
    const Vec4 aim{t->x, wrap_sub(t->y, 0x60000), wrap_sub(t->z, 0x20000), 0};
    const std::int32_t d = point_distance(long_of(s), long_of(aim)) >> 12;
    const std::int32_t m = d > 1000 ? 8192 : (d < 500 ? 0x6000 : 0x3000);
    const std::array<std::int32_t, 3> here{s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i) {
      if (aim[i] > here[i])
        s.velocity[i] = wrap_add(s.velocity[i], m);
      else if (aim[i] < here[i])
        s.velocity[i] = wrap_sub(s.velocity[i], m);
      s.velocity[i] = std::clamp(s.velocity[i], -0x18000, 0x18000);
    }
    s.move_by(s.velocity);
    if (d < 200 || s.work0 > 300) {
      s.work1 = 1;
      if (s.work4 == 0) {
        if (!unit_is_out(t) && t->stats != nullptr && t->stats->s32(kStatsHpNow) != 0) {
          t->show_popup(-5 * power_of(s) - 200, 0, 0);
          t->change_hp(-5 * power_of(s) - 200);
        }
        play_battle_se(22, t);
      }
    }
  }
  s.work0 = wrap_add(s.work0, ticks());
}

void band_step(Shot& s) {  // kind 49
  const std::uint8_t mask = s.aux != 0 ? 0xFF : static_cast<std::uint8_t>(~kFlagSpellCast);
  if ((g().flags & mask) != 0) return;
  s.work4 = wrap_add(s.work4, s.work2);
  s.work3 = wrap_sub(s.work3, ticks());
  s.param2 = wrap_add(s.param2, ticks());
  if (s.work3 < 1) shot_release(&s);
}

Shot* spawn_at_target(std::uint16_t kind, Unit* caster, Unit* target, std::int32_t power) {
  Shot* s = shot_spawn(kind);
  if (s == nullptr) return nullptr;
  s->owner = caster;
  s->target = target;
  s->aux = static_cast<std::uint16_t>(power);
  return s;
}

}  // namespace

bool shot_behaviour_step(Shot& shot) {
  switch (shot.kind) {
    case 3:
      charge_aura_step(shot);
      return true;
    case 4:
      charge_spark_step(shot);
      return true;
    case 5:
      charge_burst_step(shot);
      return true;
    case 6:
      spell53_step(shot);
      return true;
    case 7:
      gather_step(shot);
      return true;
    case 8:
      projectile_step(shot);
      return true;
    case 9:
      spell4_step(shot);
      return true;
    case 10:
      strike_step(shot);
      return true;
    case 11:
      spell23_step(shot);
      return true;
    case 12:
      spell30_step(shot);
      return true;
    case 13:
      spell43_step(shot);
      return true;
    case 14:
      spell47_step(shot);
      return true;
    case 15:
      spell48_step(shot);
      return true;
    case 18:
      line_step(shot);
      return true;
    case 19:
      bolt_step(shot);
      return true;
    case 21:
      star_step(shot);
      return true;
    case 29:
      orb_step(shot);
      return true;
    case 46:
      item_effect_shot_step(shot);
      return true;
    case 47:
      item_ball_shot_step(shot);
      return true;
    case 48:
      item_meteor_shot_step(shot);
      return true;
    case 49:
      band_step(shot);
      return true;
    default:
      return false;
  }
}

void shot_take_reaction(Shot& shot, bool fade_on_reverse) {
  const std::uint8_t r = shot.reaction;
  shot.reaction = 0;
  if (r == 1) {
    start_fade(shot);
  } else if (r == 2) {
    shot.aux = static_cast<std::uint16_t>(power_of(shot) + shot.aux2);
  } else if (r == 3) {
    if (fade_on_reverse) {
      start_fade(shot);
    } else {
      for (auto& c : shot.velocity) c = -c;
    }
  }
}

void shot_impact_particles(Shot& shot, Unit* target, std::int32_t variant) {
  if (target == nullptr) return;
  const std::int32_t p = power_of(shot);
  if (p >= -99) {
    const std::int32_t n = std::max(std::min(p / 50 + 2, 8), 1);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* sp = sprite_spawn_sub(&shot, 20 + static_cast<std::int32_t>(runtime::rng_below(2)), 2);
      if (sp == nullptr) break;
      sp->x = wrap_add(target->x, random_between(-0x40000, 0x40000));
      sp->y = wrap_sub(wrap_sub(target->y, static_cast<std::int32_t>(runtime::rng_below(0x7FFFF))), 0x40000);
      sp->z = target->z;
      sp->depth_bias = 1;
    }
  }
  (void)variant;
}

void battle_thanks_voice(Unit* caster, Unit* target) {
  if (unit_is_out(caster) || unit_is_out(target) || caster == target) return;
  if (caster->is_enemy != 0 || target->is_enemy != 0 || caster->stats == nullptr || target->stats == nullptr) return;
  std::uint8_t* header = g().game_header;
  if (header == nullptr) return;
  const std::int32_t a = static_cast<std::uint16_t>(target->stats->s16(0));
  const std::int32_t b = static_cast<std::uint16_t>(caster->stats->s16(0));
  if (a < 1 || a > 12 || b < 1 || b > 12) return;
  const std::int32_t x = header[75 + 12 * a + b];
  const std::int32_t y = header[219 + 12 * a + b];
  const std::int32_t v = 2 * y + x;
  if (v < 8) return;
  if (static_cast<std::int32_t>(runtime::rng_next() & 0x7FFF) > 640 * v) return;
  const std::uint8_t* entry = battle_image_lookup(static_cast<std::uint32_t>(0x800815F0 + 24 * a + 2 * (b - 1)));
  if (entry == nullptr) return;
  std::int32_t id = entry[0] | (entry[1] << 8);
  id += static_cast<std::int32_t>(runtime::rng_below(a == 1 ? 2 : 3));
  voice_stream_request(id, target, 0);
}

void shot_spell_1(Unit* caster, Unit* target, std::int32_t power) {
  if (caster == nullptr || power < -99) return;
  const std::int32_t n = std::min(2 + power / 50, 8);
  const Vec4 front = front_point(*caster);
  for (std::int32_t i = 0; i < n; ++i) {
    Shot* s = spawn_at_target(7, caster, target, power);
    if (s == nullptr) return;
    set_target_point(*s, front);
    s->work0 = i;
    s->work1 = 192;
    s->work2 = static_cast<std::int32_t>(runtime::rng_below(4096));
    s->work3 = static_cast<std::int32_t>(runtime::rng_below(4096));
  }
}

void shot_spell_4(Unit* caster, Unit* target, std::int32_t power) {
  if (caster == nullptr) return;
  Shot* s = spawn_at_target(9, caster, target, power);
  if (s == nullptr) return;
  s->place_at_unit(caster, 6 * caster->half_width, 2 * caster->height, 0);
  s->z = wrap_sub(s->z, 0x4000);
  play_battle_se(81, s);
}

void shot_spell_8(Unit* caster, Unit* target, std::int32_t power) {
  if (caster == nullptr || target == nullptr) return;
  Shot* s = spawn_at_target(29, caster, target, power);
  if (s == nullptr) return;
  Vec4 v{};
  step_toward(v, pos_of(*caster), pos_of(*target), 16);
  s->velocity = vec3(v);
  s->work0 = point_distance(long_of(*caster), long_of(*target)) / 0x10000;
  s->x = caster->x;
  s->y = caster->y;
  s->z = caster->z;
  s->position_w = caster->position_w;
  play_battle_se(52, s);
}

void shot_spell_13(Unit* caster, Unit* target, std::int32_t power) {
  Shot* s = spawn_at_target(10, caster, target, power);
  if (s == nullptr) return;
  spell_camera_to_target(caster, target);
  play_battle_se(82, s);
}

void shot_spell_23(Unit* caster, Unit* target, std::int32_t power) {
  if (spawn_at_target(11, caster, target, power) != nullptr) spell_camera_to_target(caster, target);
}

void shot_spell_30(Unit* caster, Unit* target, std::int32_t power) {
  if (Shot* s = spawn_at_target(12, caster, target, power)) play_battle_se(49, s);
}

void shot_spell_43(Unit* caster, Unit* target, std::int32_t power) {
  if (Shot* s = spawn_at_target(13, caster, target, power)) play_battle_se(50, s);
}

namespace {
void heal_values(Shot& s, std::int32_t power) {
  s.work2 = static_cast<std::int32_t>(runtime::rng_below(4096));
  s.work4 = std::min(power / 40 + 16, 32);
  const std::int32_t r = static_cast<std::int32_t>(runtime::rng_below(5));
  s.work0 = r < 2 ? r : r + 5;
}
}  // namespace

void shot_spell_47(Unit* caster, Unit* target, std::int32_t power) {
  if (caster == nullptr) return;
  Shot* s = shot_spawn(14);
  if (s == nullptr) return;
  play_battle_se(22, s);
  battle_thanks_voice(caster, target);
  s->aux = static_cast<std::uint16_t>(power);
  s->owner = caster;
  s->target = target;
  s->y = wrap_sub(caster->y, wrap_mul(caster->height, 0x4000));
  heal_values(*s, power);
}

void shot_spell_48(Unit* caster, Unit* target, std::int32_t power) {
  if (caster == nullptr) return;
  Shot* s = shot_spawn(15);
  if (s == nullptr) return;
  battle_thanks_voice(caster, target);
  s->aux = static_cast<std::uint16_t>(power);
  s->owner = caster;
  s->target = target;
  s->z = caster->z;
  heal_values(*s, power);
  play_battle_se(48, s);
}

void shot_spell_53(Unit* caster, Unit* target, std::int32_t power) {
  Shot* s = spawn_at_target(6, caster, target, power);
  if (s == nullptr) return;
  play_battle_se(22, s);
  if (target != nullptr) {
    shot_spawn_17_owned(target, 16, 8, 96, 5, 120, 3, 0, 30, 0);
    shot_spawn_17_owned(target, 16, 8, 64, 7, 100, 3, 0, 40, 0);
  }
}

ShotSpellSpawner shot_spell_spawner(std::int32_t spell) {
  switch (spell) {
    case 1:
      return shot_spell_1;
    case 4:
      return shot_spell_4;
    case 8:
      return shot_spell_8;
    case 13:
      return shot_spell_13;
    case 23:
      return shot_spell_23;
    case 30:
      return shot_spell_30;
    case 43:
      return shot_spell_43;
    case 47:
      return shot_spell_47;
    case 48:
      return shot_spell_48;
    case 53:
      return shot_spell_53;
    default:
      return nullptr;
  }
}

}  // namespace kv::game::battle
