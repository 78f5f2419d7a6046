// Enemy kinds: the tobrin, a spell-casting boss. It does not walk but teleports (a dissolving pillar, a stretch,
// a jump to its move point, a re-forming pillar), strikes its target with lightning and casts spell 69 through
// the battle's spell system, staying invulnerable while it casts. An extra sprite layer is drawn over it; the
// spell effects reach that layer through as_enemy_tobrin to draw their own animation on it.
#include "game/battle/enemies/enemy_tobrin.h"

#include <array>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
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
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int32_t kBigScale = 6144;  // 1.5
// Ability key of the quick spell charge (slot 9) and the tobrin's value for it.
constexpr std::int32_t kQuickChargeKey = 39;
constexpr std::int32_t kQuickCharge = 15;
// The spell it casts, the cast kind its effect runs as, and the message and voices of a cast's start.
constexpr std::int32_t kSpell = 69;
constexpr std::uint8_t kTobrinCastKind = 57;
constexpr std::int32_t kCastMessage = 1068;
constexpr std::int32_t kCastVoice = 1256;
constexpr std::int32_t kFallVoice = 1239;
constexpr std::int32_t kOpeningVoice = 1237;
// Thinks of base behaviour between two spell attempts.
constexpr std::int32_t kCastCooldown = 20;
// The cast waits at least this many ticks (and until the spell data is not loading) before its animation.
constexpr std::int32_t kCastWaitTicks = 40;
// Each stage of the teleport's stretch lasts until the walk timer passes this many ticks.
constexpr std::int32_t kStretchTicks = 30;
// The state of an action of kind 2 (the cast).
constexpr std::uint8_t kTobrinCastState = kEnemyAttack1 + 1;

void set_scale(BObj& o, std::int32_t sx, std::int32_t sy) {
  o.scale_x = sx;
  o.scale_y = sy;
}

class EnemyTobrin final : public EnemyUnit {
 public:
  EnemyTobrin() {
    pending_voice = kOpeningVoice;
    voice_choices = 2;
  }
  ~EnemyTobrin() override = default;
  EnemyTobrin(const EnemyTobrin&) = delete;
  EnemyTobrin& operator=(const EnemyTobrin&) = delete;

  // Slot 5: a hit during the cast drops the pending spell request; a squeezed scale is restored.
  void pre_action_hook() override { interrupt(); }

  // Slot 9: the quick spell charge.
  std::int32_t data_byte(std::int32_t n) override { return n == kQuickChargeKey ? kQuickCharge : 0; }

  using EnemyUnit::draw;  // keeps the refusal of an i16 hold in sight
  // Slot 21: the base drawing, then the overlay layer (animation 7 of the same sprite set) with the same bob.
  std::int32_t draw(AnimHold hold = AnimHold{}) override {
    const BattleGlobals& g = battle_globals();
    const std::int32_t r = EnemyUnit::draw(hold);
    overlay.draw_list = g.scene_list;
    share_sprite_set(&overlay);
    overlay.anim = 7;
    overlay.x = x;
    if (shake_time != 0) overlay.x = wrap_add(overlay.x, wrap_mul(shake_amp, kFx12One));
    overlay.y = wrap_add(y, wrap_mul(battle_sin((hover_phase * 128) & 0xFFF), hover_amp));
    overlay.z = z;
    overlay.facing = facing;
    overlay.angle = angle;
    set_scale(overlay, scale_x, scale_y);
    overlay.project();
    overlay.draw_sprite(static_cast<std::uint32_t>(hold.value()) | (g.flags & 0xFEu));
    return r;
  }

  // Slot 22: the teleport, driven by the walk phase (walk_distance) and the walk timer (walk_ticks).
  void walk() override {
    if (!battle_paused()) {
      switch (walk_distance) {
        case 0:
          dissolve();
          break;
        case 1:
          stretch();
          break;
        case 2:
          if (walk_ticks > kStretchTicks) walk_distance = 3;
          set_scale(*this, wrap_add(scale_x, 64 * battle_ticks()), wrap_sub(scale_y, 128 * battle_ticks()));
          walk_ticks = wrap_add(walk_ticks, battle_ticks());
          break;
        case 3:
          reform();
          return;
        default:
          walk_ticks = wrap_add(walk_ticks, battle_ticks());
          return;
      }
    }
    loop_limit = 0;
    anim = 0;
    draw();
  }

  // Slot 24: the burst and a falling voice once, then the base fade every frame.
  void death_fade() override {
    if (state_timer == 0) {
      state_timer = 1;
      const Vec4 centre = centre_of(*this);
      for (int i = 0; i < 96; ++i) {
        Vec4 end{};
        battle::random_point_near(end, centre, runtime::Whole{960});
        const std::int32_t length = random_between(320, 640);
        const std::int32_t speed = random_between(4096, 16384);
        const std::int32_t acceleration = random_between(1024, 4096);
        shot_spawn_50(centre, end, 5, length, 32, speed, acceleration, 0);
      }
      shot_spawn_17(centre, 20, 256, 0, 96, 60, 5, 3, 64, 1);
      if (Shot* ring = shot_spawn_17(centre, 20, 256, 0, 96, 60, 5, 3, 64, 1); ring != nullptr) {
        ring->velocity[2] = 1024;
      }
      shot_spawn_17({x, floor_below().raw, z, 0}, 20, 512, 320, 16, 90, 5, 0, 64, 1);
      voice_stream_request(kFallVoice + static_cast<std::int32_t>(runtime::rng_below(3)), this, 0);
      se(80);
      se(33);
      se(34);
    }
    EnemyUnit::death_fade();
  }

  // Slot 25: a spell cast where it stands when the cooldown allows and the draws pass, else the base.
  void choose_target() override {
    if (cast_cooldown != 0) {
      const std::int32_t was = cast_cooldown;
      cast_cooldown = was - 1;
      if (was != 1) {
        EnemyUnit::choose_target();
        return;
      }
    }
    if (try_attack(500, 8192, 2, 640) == 0) {
      EnemyUnit::choose_target();
      return;
    }
    action_counter_c = 0;
    action_counter_d = 0;
    show_battle_message(kCastMessage);
    voice_stream_request(kCastVoice + static_cast<std::int32_t>(runtime::rng_below(2)), this, -1);
    action = 2;
    begin_action();
  }

  // Slot 26 (kind 1): the lightning strike from frame index 4 on, once (counter B).
  void attack() override {
    anim = 4;
    loop_limit = 1;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || signed_frame(*this) < 4 || action_counter_b != 0) return;
    action_counter_b = 1;
    se(82);
    // Without a target there is nowhere to strike.
    if (target == nullptr) return;
    if (Shot* s = shot_spawn_51(tobrin_strike_step); s != nullptr) {
      s->place_at_unit(target, 0, 0, 0);
      s->owner = this;
      share_sprite_set(s);
    }
    if (Sprite* s = sprite_spawn(28, 0, this, nullptr); s != nullptr) {
      Sprite::place_at_unit(s, target, runtime::Whole{0}, runtime::Whole{768}, runtime::Fx12{0});
      Sprite::set_fade(s, 128, -4, 4);
      s->depth_bias = 4;
      set_scale(*s, kBigScale, kBigScale);
    }
  }

  // Slot 27 (kind 2): spell 69. Counter C is the cast phase (0 waiting for data, 1 ready, 2 cast started,
  // 3 effect under way), B the request mark, D a clock.
  void attack_2() override {
    const BattleGlobals& g = battle_globals();
    if (g.state > kStateFight && g.end_timer <= 19) {
      interrupt();
      enemy_go_idle(*this);
      return;
    }
    untouchable = 8;
    if (SpellCast* c = spell_cast_in_slot(0); c != nullptr && c->kind == kTobrinCastKind) {
      if (action_counter_c == 3 && c->phase > 5) {
        enemy_go_idle(*this);
        return;
      }
      if ((g.flags & kFlagSpellCast) != 0 && c->phase <= 5) {
        action_counter_c = 3;
        return;
      }
    }
    loop_limit = 0;
    anim = 9;
    draw();
    if (battle_paused()) return;
    if (action_counter_c == 1 && loops >= 1) {
      enemy_cast_flag() = 0;
      cast_spell(kSpell, this, target, 0);
      cast_cooldown = kCastCooldown;
      if (enemy_cast_flag() != 0) action_counter_c = 2;
      return;
    }
    if (action_counter_b == 0) {
      action_counter_b = 1;
      spell_cache_request(kSpell, 60, this);
    }
    action_counter_d = wrap_add(action_counter_d, battle_ticks());
    if (action_counter_d > kCastWaitTicks && action_counter_c == 0 && spell_cache_state(kSpell, this) != 1) {
      action_counter_c = 1;
      reset_animation();
    }
  }

  // Slot 33: a light hit (0) plays the sound record of roster entry 1, the strike (1) that of entry 0.
  void on_begin_action(std::int32_t kind) override {
    static constexpr std::array<int, 2> kEntry{1, 0};
    play_action_roster_record(*this, kind, kEntry);
  }

  std::int32_t cast_cooldown = 0;
  BObj overlay;

 private:
  void se(std::uint32_t id) { play_battle_se(id, this); }

  // Drops the spell request of a cast that is not shielded, and undoes a squeeze.
  void interrupt() {
    if (state == kTobrinCastState && untouchable == 0) spell_cache_cancel_owner(this);
    if (scale_x < kFx12One) set_scale(*this, kFx12One, kFx12One);
  }

  // Teleport phase 0: sparks fly off, the pillar rises, the stretch begins.
  void dissolve() {
    const Vec4 centre = centre_of(*this);
    for (int i = 0; i < 16; ++i) {
      const auto kind = static_cast<std::int32_t>(16 + runtime::rng_below(4));
      Sprite* s = sprite_spawn(kind, 0, this, nullptr);
      if (s == nullptr) continue;
      Sprite::set_position_v(s, centre);
      Vec4 v{};
      battle::random_point_near(v, {0, 0, 0, 0}, runtime::Whole{24});
      s->velocity = {v[0], v[1], v[2]};
      Sprite::set_fade(s, 128, -4, 4);
    }
    pillar_burst(320, -4, 320, -12);
    se(38);
    walk_distance = 1;
    walk_ticks = wrap_add(walk_ticks, battle_ticks());
  }

  // Teleport phase 1: squeezed thinner and taller; once the timer passes, the jump to the move point.
  void stretch() {
    if (walk_ticks > kStretchTicks) {
      for (int i = 0; i < 8; ++i) {
        Sprite* s = sprite_spawn(20, 0, this, nullptr);
        if (s == nullptr) continue;
        const auto r = static_cast<std::int32_t>(runtime::rng_below(640));
        Vec4 p{};
        Sprite::set_position_v(s, random_point_in_circle(p, position_of(*this), r));
        Sprite::set_fade(s, 128, -4, 2);
      }
      walk_distance = 2;
      reset_animation();
      if (Vec4 p{}; next_move_point(p)) {
        x = p[0];
        z = p[2];
        y = floor_below().raw;
      } else {
        action = 0;
      }
      walk_ticks = 0;
      for (int i = 0; i < 8; ++i) {
        Sprite* s = sprite_spawn(21, 0, this, nullptr);
        if (s == nullptr) continue;
        const auto r = static_cast<std::int32_t>(runtime::rng_below(320));
        Vec4 p{};
        Sprite::set_position_v(s, random_point_in_circle(p, position_of(*this), r));
        Sprite::set_fade(s, 128, -4, 4);
      }
    }
    set_scale(*this, wrap_sub(scale_x, 64 * battle_ticks()), wrap_add(scale_y, 128 * battle_ticks()));
    walk_ticks = wrap_add(walk_ticks, battle_ticks());
  }

  // Teleport phase 3: sparks gather, the pillar closes in, the pending action starts (no drawing).
  void reform() {
    const Vec4 centre = centre_of(*this);
    for (int i = 0; i < 16; ++i) {
      const auto kind = static_cast<std::int32_t>(16 + runtime::rng_below(4));
      Sprite* s = sprite_spawn(kind, 0, this, nullptr);
      if (s == nullptr) continue;
      Vec4 at{};
      battle::random_point_near(at, centre, runtime::Whole{768});
      Sprite::set_position_v(s, at);
      Vec4 v{};
      step_toward(v, at, centre, runtime::Whole{16});
      s->velocity = {v[0], v[1], v[2]};
      Sprite::set_fade(s, 128, -4, 4);
    }
    pillar_burst(64, 8, 64, 12);
    se(40);
    se(33);
    set_scale(*this, kFx12One, kFx12One);
    begin_action();
  }

  // Eight orbiting motes of kind 15 up to 64 units above the tobrin (orbit radius `orbit`, growth `growth`),
  // then the pillar shot of radius `radius` changing by `change` a tick.
  void pillar_burst(std::int32_t orbit, std::int32_t growth, std::int32_t radius, std::int32_t change) {
    for (int i = 0; i < 8; ++i) {
      Sprite* s = sprite_spawn(15, 0, this, nullptr);
      if (s == nullptr) continue;
      const auto rise = static_cast<std::int32_t>(runtime::rng_below(0x40000));
      Sprite::set_position(s, runtime::Fx12{x}, runtime::Fx12{wrap_sub(y, rise)}, runtime::Fx12{z});
      const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
      Sprite::set_motion(s, a, 0, runtime::Whole{orbit}, runtime::Whole{0}, runtime::Whole{orbit}, 91, 0,
                         runtime::Whole{growth});
      Sprite::set_fade(s, 128, -4, 4);
    }
    if (Shot* p = shot_spawn_51(tobrin_pillar_step); p != nullptr) {
      p->x = x;
      p->y = y;
      p->z = z;
      p->work2 = radius;
      p->work3 = change;
      share_sprite_set(p);
    }
  }
};

}  // namespace

BObj* as_enemy_tobrin(Unit* unit) {
  auto* tobrin = dynamic_cast<EnemyTobrin*>(unit);
  return tobrin != nullptr ? &tobrin->overlay : nullptr;
}

void tobrin_strike_step(Shot* shot) {
  if (shot == nullptr) return;
  Shot& s = *shot;
  Unit* owner = s.owner;
  s.anim = 26;
  s.loop_limit = 1;
  if (owner != nullptr) s.half_depth = owner->half_depth;
  if (s.draw_with_shadow(4, kNoShadowColour) == -1) {
    shot_release(&s);
    return;
  }
  // The bolt hits for its owner only; an owner already gone leaves it drawn and harmless.
  if (owner == nullptr || s.hit_landed != 0) return;
  std::array<Unit*, 8> hit{};
  std::array<Vec4, 8> points{};
  if (s.overlap_units(hit.data(), points.data(), owner->is_enemy) <= 0) return;
  s.hit_landed = 1;
  const std::int32_t angle = s.velocity[0] < 0 ? 2048 : 0;
  apply_damage(owner, 1, hit.data(), points.data(), 256, angle, 16);
  const Unit& first = *hit[0];
  if (Sprite* spark = sprite_spawn(20, 0, &s, nullptr); spark != nullptr) {
    Sprite::set_position(spark, runtime::Fx12{first.x}, runtime::Fx12{first.y}, runtime::Fx12{first.z});
    Sprite::set_fade(spark, 128, -4, 8);
    set_scale(*spark, kBigScale, kBigScale);
  }
}

void tobrin_pillar_step(Shot* shot) {
  if (shot == nullptr) return;
  Shot& s = *shot;
  const BattleGlobals& g = battle_globals();
  s.depth_bias = 3;
  s.anim = 13;
  s.draw_sprite(0x9800u | g.flags);
  const FrameRect rect = last_frame_rect();
  if (rect.u1 != rect.u0 && rect.v1 != rect.v0) {
    const std::uint32_t c = unit_quad_colour_word(&s, rect.tpage);
    for (std::int32_t band = 1; band <= 6; ++band) {
      const std::int32_t top = wrap_sub(s.y, wrap_mul(128 * band, kFx12One));
      draw_pillar_band(s, rect, c, wrap_add(top, 128 * kFx12One), top);
    }
  }
  if (battle_paused()) return;
  // Tobrin's pillar also widens by work3 a tick while it fades.
  if (pillar_fade(s)) s.work2 = wrap_add(s.work2, wrap_mul(s.work3, battle_ticks()));
}

std::unique_ptr<EnemyUnit> create_enemy_tobrin() { return std::make_unique<EnemyTobrin>(); }

}  // namespace kv::game::battle
