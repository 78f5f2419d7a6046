// Enemy kinds: the kranvel and the nocthar, with the two patterns the boss kinds share. The kranvel walks by
// vanishing and reappearing, sends a line of ground spikes along the floor and blows a long swirl with flying
// rings; the nocthar blows a swirl of its own, throws an aimed blast and now and then prepares a special spell
// whose data it loads through the spell-data cache before it casts it.
#include "game/battle/enemies/enemy_kranvel.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_morikan.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int32_t kBlastTrail = 0x804000;
// A swirl grows and hits for at most this many ticks of its age.
constexpr std::int32_t kSwirlLife = 70;
// The nocthar's swirl action turns to its closing animation once its counter passes this many ticks.
constexpr std::int32_t kNoctharSwirlTicks = 70;
// The nocthar's value for the fast spell charge (slot 9).
constexpr std::int32_t kNoctharFastCharge = 15;
// The message and the first of the three voices of the nocthar's special cast.
constexpr std::int32_t kNoctharSpecialMessage = 1066;
constexpr std::int32_t kNoctharSpecialVoice = 1210;
constexpr std::uint32_t kSemiTransparentQuad = 0x3E000000u;

// x moved by d whole units along the object's facing (the sign of its heading x), as Unit::x_ahead.
std::int32_t ahead_x(const BObj& o, std::int32_t d) {
  const std::int32_t step = wrap_mul(d, kFx12One);
  return o.facing[0] < 0 ? wrap_sub(o.x, step) : wrap_add(o.x, step);
}

// ---- The swirl's shapes ----

// A point of the circle of radius r (whole units) at angle t around the swirl's axis at axis position x.
Vec4 circle_point(const Shot& s, std::int32_t x, std::int32_t r, std::int32_t t) {
  return {x, wrap_add(s.y, wrap_mul(r, battle_cos(t))), wrap_add(s.z, wrap_mul(r, battle_sin(t))), 0};
}

EffectQuadVertex quad_vertex(const Vec4& p) {
  const std::int32_t px = p[0] >> 12;
  const std::int32_t py = p[1] >> 12;
  const std::uint32_t xy = (static_cast<std::uint32_t>(px) & 0xFFFFu) | (static_cast<std::uint32_t>(py) << 16);
  return {static_cast<std::int32_t>(xy), p[2] >> 12};
}

// One ring between the near circle (x0, r0) and the far circle (x1, r1): 8 quads, quad j from angle t0 + 512 j
// to t0 + 512 (j + 1), corners (far, next), (near, next), (far, this), (near, this).
template <typename Draw>
void draw_ring_band(const Shot& s, std::int32_t x0, std::int32_t r0, std::int32_t x1, std::int32_t r1, std::int32_t t0,
                    Draw&& draw) {
  for (std::int32_t j = 0; j < 8; ++j) {
    const std::int32_t ta = t0 + 512 * j;
    const std::int32_t tb = ta + 512;
    draw(std::array<Vec4, 4>{circle_point(s, x1, r1, tb), circle_point(s, x0, r0, tb), circle_point(s, x1, r1, ta),
                             circle_point(s, x0, r0, ta)});
  }
}

// The kranvel's widening tube: five rings that open toward the far end, then a cap ring whose near edge fades.
void draw_kranvel_shape(const Shot& s, const FrameRect& rect, std::int32_t r) {
  const EffectTexRect tex{rect.u0, rect.v0, rect.u1, rect.v1};
  const auto clut = static_cast<std::uint16_t>(rect.palette);
  const auto tpage = static_cast<std::uint16_t>(rect.tpage);
  const std::uint32_t c = unit_quad_colour_word(&s, rect.tpage);
  const auto radius = [&](std::int32_t q2) { return (r * q2 / 164 + r / 2) * s.aux2 / 256; };
  const auto quads = [&](const std::array<std::uint32_t, 4>& colours) {
    return [&, colours](const std::array<Vec4, 4>& corners) {
      draw_effect_quad(
          tex, {quad_vertex(corners[0]), quad_vertex(corners[1]), quad_vertex(corners[2]), quad_vertex(corners[3])},
          clut, tpage, s.depth_bias, colours);
    };
  };
  const std::array<std::uint32_t, 4> body{(c & 0xFFFFFFu) | kSemiTransparentQuad, c, c, c};
  for (std::int32_t i = 0; i < 5; ++i) {
    const std::int32_t q0 = 4 * i / 7;
    const std::int32_t q1 = (4 * i + 4) / 7;
    draw_ring_band(s, ahead_x(s, 128 * i), radius(q0 * q0), ahead_x(s, 128 * i + 128), radius(q1 * q1), s.work1 + i * i,
                   quads(body));
  }
  draw_ring_band(s, ahead_x(s, 640), radius(4), ahead_x(s, 768), radius(9), s.work1 + 25,
                 quads({kSemiTransparentQuad, kSemiTransparentQuad, c, c}));
}

// The nocthar's and the hollan's straight tubes (rings of 160 units); the nocthar's ends in a cone.
void draw_straight_shape(const Shot& s, const SwirlRow& row, const FrameRect& rect, std::int32_t r) {
  const EffectTexRect tex{rect.u0, rect.v0, rect.u1, rect.v1};
  const auto clut = static_cast<std::uint16_t>(rect.palette);
  const auto tpage = static_cast<std::uint16_t>(rect.tpage);
  const std::uint32_t c = unit_quad_colour_word(&s, rect.tpage);
  const auto mesh = [&](const std::array<Vec4, 4>& corners) {
    draw_effect_mesh(tex, corners, clut, tpage, s.depth_bias, c, 1);
  };
  const std::int32_t full = s.aux2 * r / 256;
  if (row.shape == SwirlShape::kNocthar) {
    for (std::int32_t i = 0; i < 5; ++i) {
      draw_ring_band(s, ahead_x(s, 160 * i), full, ahead_x(s, 160 * i + 160), full, s.work1, mesh);
    }
    draw_ring_band(s, ahead_x(s, 800), full, ahead_x(s, 960), 0, s.work1, mesh);
    return;
  }
  for (std::int32_t i = 0; i < 6; ++i) {
    const std::int32_t near = i == 0 ? r * s.aux2 / 2560 : full;
    draw_ring_band(s, ahead_x(s, 160 * i), near, ahead_x(s, 160 * i + 160), full, s.work1 + i * i, mesh);
  }
}

// ---- The swirl's sprites ----

Sprite* swirl_sprite(const Shot& s, std::int32_t kind, const Vec4& at, std::int32_t bias) {
  Sprite* sp = sprite_spawn_simple(&s, kind);
  if (sp == nullptr) return nullptr;
  Sprite::set_position_v(sp, at);
  Sprite::set_fade(sp, 128, -4, 8);
  sp->depth_bias = static_cast<std::int8_t>(bias);
  sp->scale_x = sp->scale_y = 0x1800;
  return sp;
}

void swirl_sprites(Shot& s, const SwirlRow& row) {
  if (row.shape == SwirlShape::kNocthar) {
    s.work0 = wrap_sub(s.work0, battle_ticks());
    if (s.work0 > 0) return;
    s.work0 = wrap_add(s.work0, 12);
    swirl_sprite(s, 17, position_of(s), 12);
    return;
  }
  if (row.shape != SwirlShape::kHollan) return;
  s.work0 = wrap_add(s.work0, battle_ticks());
  if (s.work0 < 13) return;
  s.work0 = wrap_sub(s.work0, 12);
  swirl_sprite(s, 8, position_of(s), 10);
  swirl_sprite(s, 14, {ahead_x(s, 960), s.y, s.z, 0}, 10);
  if ((runtime::rng_next() & 0x4000u) != 0) return;
  Sprite* sp = sprite_spawn_simple(&s, 12);
  if (sp == nullptr) return;
  const std::int32_t px = ahead_x(s, static_cast<std::int32_t>(runtime::rng_below(960)));
  const std::int32_t py = wrap_add(s.y, random_between(-0x80000, 0x80000));
  const std::int32_t pz = wrap_add(s.z, random_between(-320, 320));
  Sprite::set_position_v(sp, {px, py, pz, 0});
  Sprite::set_fade(sp, 128, -2, 16);
  sp->scale_x = sp->scale_y = random_between(4096, 8192);
  sp->depth_bias = 3;
}

// Every party member in the swirl's area, with its centre point, then one apply_damage (also with none).
void swirl_hit(Shot& s, const SwirlRow& row, Unit* owner) {
  const BattleGlobals& g = battle_globals();
  std::array<Unit*, 4> hit{};
  std::array<Vec4, 4> points{};
  std::int32_t n = 0;
  const std::int32_t from = wrap_mul(row.x_from, kFx12One);
  const std::int32_t to = wrap_mul(row.x_to, kFx12One);
  const psyq::LongVector at{s.x, s.y, s.z};
  for (Unit* u : g.party_units) {
    if (unit_is_out(u)) continue;
    // Facing -x the range is mirrored about the swirl's x: the offset is measured the other way.
    std::int32_t dx = wrap_sub(u->x, s.x);
    if (s.facing[0] < 0) dx = wrap_sub(0, dx);
    if (dx < from || dx >= to) continue;
    const std::int32_t uy = row.centre_y ? centre_y(*u) : u->y;
    if (point_distance({s.x, uy, u->z}, at).raw >= wrap_mul(row.reach, kFx12One)) continue;
    hit[static_cast<std::size_t>(n)] = u;
    points[static_cast<std::size_t>(n)] = {u->x, centre_y(*u), u->z, 0};
    ++n;
  }
  apply_damage(owner, n, hit.data(), points.data(), row.power, (s.facing[0] >> 20) & 0x800, 0);
}

// ---- The prepared special cast ----

// The battle still fights: state below 3, or its end countdown at 20 or more.
bool battle_fights() {
  const BattleGlobals& g = battle_globals();
  return g.state < kStateOver || g.end_timer >= 20;
}

// The row's end rule on the cast in cast slot 0; true when it ended this frame's step.
bool special_cast_ended(EnemyUnit& unit, const SpecialCastRow& row) {
  const SpellCast* cast = spell_cast_in_slot(0);
  const bool casting = (battle_globals().flags & kFlagSpellCast) != 0;
  const bool watched = cast != nullptr && spell_cast_kind(cast) == row.watched_kind;
  const std::int32_t phase = spell_cast_progress(cast);
  switch (row.end_rule) {
    case SpecialCastEnd::kNocthar:
      if (casting && watched && (phase == 3 || phase == 4)) {
        unit.action_counter_c = 3;
        return true;
      }
      if (unit.action_counter_c == 3 && !casting) {
        back_to_idle(unit);
        return true;
      }
      return false;
    case SpecialCastEnd::kMalvek:
      if (!watched) return false;
      if (unit.action_counter_c == 3 && phase > 5) {
        back_to_idle(unit);
        return true;
      }
      if (casting && phase >= 1 && phase <= 5) {
        unit.action_counter_c = 3;
        return true;
      }
      return false;
    case SpecialCastEnd::kSorvald:
      if (watched && phase >= 8) {
        back_to_idle(unit);
        return true;
      }
      return false;
  }
  return false;
}

// ---- The kranvel ----

class EnemyKranvel final : public EnemyUnit {
 public:
  // Slot 22: vanishes (animation 1), jumps to its next move point and reappears there (animation 6). The walk
  // word is `walk_distance`: reset to 0 when every walk begins and otherwise written only by the straight walk
  // step, which the kranvel never takes.
  void walk() override {
    anim = walk_distance != 0 ? 6 : 1;
    loop_limit = 1;
    if (draw() != -1) return;
    if (walk_distance != 0) {
      begin_action();
      return;
    }
    play_battle_se(38, this);
    reset_animation();
    walk_distance = 1;
    Vec4 p{};
    if (next_move_point(p)) {
      x = p[0];
      z = p[2];
      y = floor_below().raw;
    } else {
      action = 0;
    }
  }

  // Slot 24.
  void death_fade() override { enemy_death_burst(*this, kDeathBurstKranvel); }

  // Slot 25: the swirl's approach, else the spikes where it stands, else nothing.
  void choose_target() override {
    if (try_attack(500, 0x2000, 2, 320) != 0) return;
    if (try_attack(500, 0x8000, 1, 320) != 0) {
      action = 1;
      begin_action();
    }
  }

  // Slot 26 (kind 1): ground spikes, sent once from frame index 1 on.
  void attack() override {
    anim = 4;
    loop_limit = 1;
    play_action_to_end();
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) < 1 || !fighting() || target == nullptr) return;
    if (Shot* s = shot_spawn_51(kranvel_wave_step); s != nullptr) {
      s->place_at_unit(this, 64, 0, 0);
      Vec4 v{};
      direction_flat(v, position_of(*this), position_of(*target), runtime::Whole{48});
      s->velocity = {v[0], v[1], v[2]};
      s->owner = this;
      share_sprite_set(s);
      play_battle_se(52, s);
    }
    action_counter_b = 1;
  }

  // Slot 27 (kind 2): the swirl, and a flying ring every 16 ticks while the action plays.
  void attack_2() override {
    loop_limit = 8;
    anim = 5;
    play_action_to_end();
    if (action_counter_b == 0) {
      if (signed_frame(*this) < 1 || !fighting() || target == nullptr) return;
      if (Shot* s = shot_spawn_51(kranvel_swirl_step); s != nullptr) {
        s->place_at_unit(this, 48, 128, 0);
        s->facing[0] = facing[0];
        s->owner = this;
        share_sprite_set(s);
        play_battle_se(52, s);
      }
      action_counter_b = 1;
    }
    if (battle_paused() || !fighting()) return;
    state_timer = wrap_add(state_timer, battle_ticks());
    if (state_timer <= 15) return;
    state_timer = wrap_sub(state_timer, 16);
    Shot* ring =
        shot_spawn_17({x_ahead(runtime::Whole{48}).raw, y_above(*this, 128), z, 0}, 14, 144, 0, 6, 90, 0, 2, 96, 1);
    if (ring == nullptr) return;
    ring->velocity[1] = facing[0] >= 0 ? 0x9000 : -0x9000;
    ring->velocity[2] = 1024;
    ring->anim = 12;
    share_sprite_set(ring);
  }

  // Slot 31: every frame is decoded afresh.
  std::int32_t frame_hook() override {
    reset_texture_entry();
    return 0;
  }
};

// ---- The nocthar ----

class EnemyNocthar final : public SpecialCaster {
 public:
  EnemyNocthar() : SpecialCaster(1201, kNoctharFastCharge) {}

  // Slot 22: the base walk and a fading floor sprite.
  void walk() override {
    EnemyUnit::walk();
    if (battle_paused()) return;
    Sprite* s = sprite_spawn(22, 0, this, nullptr);
    if (s == nullptr) return;
    Sprite::set_position_v(s, {x, floor_below().raw, z, 0});
    s->depth_bias = 1;
    Sprite::set_fade(s, 128, -4, 16);
  }

  // Slot 24.
  void death_fade() override { enemy_death_burst(*this, kDeathBurstNocthar); }

  // Slot 25: the special cast (at most once per 10 thinks after one), else the blast's approach, else the base.
  void choose_target() override {
    bool allowed = special_cooldown == 0;
    if (!allowed) {
      --special_cooldown;
      allowed = special_cooldown == 0;
    }
    if (allowed && try_attack(500, 10000, 3, 640) != 0) {
      action_counter_c = 0;
      action_counter_d = 0;
      show_battle_message(kNoctharSpecialMessage);
      voice_stream_request(kNoctharSpecialVoice + static_cast<std::int32_t>(runtime::rng_below(3)), this, -1);
      return;
    }
    if (try_attack(500, 0x2000, 2, 480) == 0) EnemyUnit::choose_target();
  }

  // Slot 26 (kind 1): the swirl with rings. Counter A: 0 winding up, 1 blowing, 2 closing; C: the held sound;
  // B: ticks blown; D: ticks toward the next ring.
  void attack() override {
    if (state_timer == 2) {
      loop_limit = 1;
      anim = 5;
    } else {
      loop_limit = 0;
      anim = 4;
    }
    if (draw() == -1) back_to_idle(*this);
    if (battle_paused()) return;
    if (state_timer == 0) {
      if (signed_frame(*this) < 6) return;
      action_counter_c = play_battle_se(70, this);
      battle_se_fade(action_counter_c, 30, 8);
      state_timer = 1;
      action_counter_d = 0;
      if (Shot* s = shot_spawn_51(nocthar_swirl_step); s != nullptr) {
        s->place_at_unit(this, 224, 256, 0);
        s->facing[0] = facing[0];
        s->owner = this;
        share_sprite_set(s);
        play_battle_se(52, s);
      }
    }
    if (state_timer != 1) return;
    const Vec4 p{x_ahead(runtime::Whole{224}).raw, y_above(*this, 256), z, 0};
    if (Sprite* s = sprite_spawn(14, 0, this, nullptr); s != nullptr) {
      Vec4 at{};
      battle::random_point_near(at, p, runtime::Whole{static_cast<std::int32_t>(runtime::rng_below(256))});
      Sprite::set_position_v(s, at);
      Sprite::set_fade(s, 128, -4, 8);
      s->depth_bias = 3;
    }
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    battle_se_fade(action_counter_c, 30, 8);
    if (action_counter_b > kNoctharSwirlTicks) state_timer = 2;
    if (!fighting()) return;
    action_counter_d = wrap_add(action_counter_d, battle_ticks());
    if (action_counter_d < 16) return;
    action_counter_d = wrap_sub(action_counter_d, 16);
    Shot* ring = shot_spawn_17(p, 12, 224, 0, 2, 90, 0, 2, 120, 1);
    if (ring == nullptr) return;
    ring->velocity = {11, facing[0] >= 0 ? 0xE000 : -0xE000, 1024};
    ring->anim = 20;
    share_sprite_set(ring);
  }

  // Slot 27 (kind 2): the aimed blast from frame index 7 on, with a flash at its start.
  void attack_2() override {
    anim = 6;
    loop_limit = 1;
    if (draw() == -1) back_to_idle(*this);
    const Vec4 p{x_ahead(runtime::Whole{156}).raw, y_above(*this, 288), z, 0};
    if (battle_paused()) return;
    if (action_counter_b == 0) {
      if (signed_frame(*this) < 7) return;
      action_counter_b = 1;
      if (Sprite* s = sprite_spawn(18, 0, this, nullptr); s != nullptr) {
        Sprite::set_position_v(s, p);
        Sprite::set_fade(s, 128, -2, 16);
        s->depth_bias = 3;
      }
    }
    if (state_timer != 0 || signed_frame(*this) < 7) return;
    const std::int32_t h = play_battle_se(45, this);
    battle_se_fade(h, 45, 0);
    play_battle_se(52, this);
    state_timer = 1;
    AttackShotParams& params = shot_params_reset(7);
    params.trail_colour = kBlastTrail;
    params.speed = 32;
    params.depth = 56;
    params.hit_sprite = 13;
    params.flags = static_cast<std::int32_t>(kUsualShot);
    params.target = target;
    if (Shot* s = shot_spawn_attack(this, p, params, this); s != nullptr) {
      s->half_width = 32;
      s->height = 24;
    }
  }

  // Slot 28 (kind 3): the special cast of spell 67.
  void attack_3() override { enemy_special_cast(*this, special_cooldown, kSpecialCastNocthar); }

  // Slot 31.
  std::int32_t frame_hook() override { return 0; }

  // Slot 33: the sound record of a roster entry as an action starts (kind 1: entry 0, kind 2: entry 1, kind 0:
  // entry 2); the record is played within the bytes the roster kept for it.
  void on_begin_action(std::int32_t kind) override {
    static constexpr std::array<int, 3> kEntry{2, 0, 1};
    play_action_roster_record(*this, kind, kEntry);
  }

  // Thinks to wait before the special may be chosen again (the base's own `cooldown` is the spell timer).
  std::int32_t special_cooldown = 0;
};

}  // namespace

// ---- The swirl ----

void enemy_swirl_step(Shot* swirl, const SwirlRow& row) {
  if (swirl == nullptr) return;
  Shot& s = *swirl;
  const BattleGlobals& g = battle_globals();
  s.depth_bias = 6;
  s.anim = static_cast<std::uint16_t>(row.animation);
  s.draw_sprite(0x9800u | g.flags);
  const FrameRect rect = last_frame_rect();
  const std::int32_t r = s.aux2 * row.size_factor / 256;
  if (row.sound) {
    if (s.work0 == 0) s.work0 = play_battle_se(45, &s);
    battle_se_fade(s.work0, 30, 8);
    if (battle_paused()) battle_se_set_value(s.work0, 8);
  }
  if (rect.v0 != rect.v1) {
    if (row.shape == SwirlShape::kKranvel) {
      draw_kranvel_shape(s, rect, r);
    } else {
      draw_straight_shape(s, row, rect, r);
    }
  }
  if (battle_paused()) return;
  s.work1 = wrap_add(s.work1, wrap_mul(40, g.ticks)) & 0xFFF;
  s.work2 = wrap_add(s.work2, g.ticks);
  Unit* owner = s.owner;
  if (s.work2 <= kSwirlLife && fighting() && owner != nullptr && owner->state == row.owner_state) {
    s.aux2 = static_cast<std::int16_t>(std::min(s.aux2 + 16 * g.ticks, 256));
    swirl_sprites(s, row);
    s.work3 = wrap_sub(s.work3, g.ticks);
    if (s.work3 < 0) {
      s.work3 = wrap_add(s.work3, 4);
      swirl_hit(s, row, owner);
    }
    return;
  }
  s.aux2 = static_cast<std::int16_t>(s.aux2 - 16 * g.ticks);
  if (s.aux2 < 0) shot_release(&s);
}

void kranvel_swirl_step(Shot* swirl) { enemy_swirl_step(swirl, kSwirlKranvel); }
void nocthar_swirl_step(Shot* swirl) { enemy_swirl_step(swirl, kSwirlNocthar); }
void hollan_swirl_step(Shot* swirl) { enemy_swirl_step(swirl, kSwirlHollan); }

// ---- The kranvel's spikes ----

void kranvel_wave_step(Shot* spike) {
  // Anim 11, depth bias 2, successor 4 steps ahead; a spike released by its fade still finishes this frame.
  static constexpr WaveRow kKranvelWave{kranvel_wave_step, 11, 2, 6, 0xFFFFFFFFu, 4, false, false, true};
  enemy_wave_step(spike, kKranvelWave);
}

// ---- The prepared special cast ----

void enemy_special_cast(EnemyUnit& unit, std::int32_t& cooldown, const SpecialCastRow& row) {
  if (!battle_fights()) {
    if (unit.state == row.action_state) {
      if (row.on_stop != nullptr) {
        row.on_stop(unit);
      } else {
        spell_cache_cancel_owner(&unit);
      }
    }
    back_to_idle(unit);
    return;
  }
  if (special_cast_ended(unit, row)) return;
  unit.loop_limit = 0;
  unit.anim = static_cast<std::uint16_t>(unit.action_counter_c == 3 ? row.showing_animation : row.animation);
  unit.draw();
  if (row.after_draw != nullptr) row.after_draw(unit);
  if (battle_paused()) return;
  if (row.unpaused != nullptr) row.unpaused(unit);
  if (unit.action_counter_c == 1 && unit.loops >= 1) {
    unit.action_counter_c = 2;
    cooldown = row.cooldown_after;
    cast_spell(row.spell, &unit, unit.target, 0);
    return;
  }
  if (unit.action_counter_b == 0) {
    unit.action_counter_b = 1;
    spell_cache_request(row.spell, row.wait, &unit);
  }
  if (row.extra != nullptr) row.extra(unit);
  unit.action_counter_d = wrap_add(unit.action_counter_d, battle_ticks());
  if (unit.action_counter_d > row.wait && unit.action_counter_c == 0 && spell_cache_state(row.spell, &unit) != 1) {
    unit.action_counter_c = 1;
    unit.reset_animation();
  }
}

std::unique_ptr<EnemyUnit> create_enemy_kranvel() { return std::make_unique<EnemyKranvel>(); }
std::unique_ptr<EnemyUnit> create_enemy_nocthar() { return std::make_unique<EnemyNocthar>(); }

}  // namespace kv::game::battle
