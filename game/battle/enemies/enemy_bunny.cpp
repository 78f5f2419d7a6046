// Enemy kinds: the bunny, the diving gargoyle and the stingray. The bunny walks by hopping (squashed on each
// landing, stretched on each take-off) and throws a shot; the gargoyle strikes in a staggering flurry and dives
// from the air with the fliers' dive (enemy_harrowhawk.h); the stingray swoops at its target and fires stingers
// that may turn party members to stone.
#include "game/battle/enemies/enemy_bunny.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_harrowhawk.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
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

constexpr std::int32_t kScaleOne = 4096;
constexpr std::int32_t kScaleStretched = 5120;   // take-off
constexpr std::int32_t kScaleSquashed = 3072;    // landing
constexpr std::int32_t kScaleStep = 128;         // per tick back toward 1.0
constexpr int kLongHopType = 128;                // the bunny that hops higher and hits while hopping
constexpr std::int32_t kSwoopFloorGap = 409600;  // the swoop stays 100 units above the floor
constexpr int kThreeStingerType = 150;           // types above fire three stingers and hurt with them
constexpr std::int32_t kStingerSize = 36;
constexpr std::uint8_t kStatusStone = 0x02;

// Which of the party's flag-word-0 bits keep a unit from turning to stone.
constexpr std::uint32_t kStoneWard = 512;
constexpr std::uint32_t kStoneCharm = 0x20000;
constexpr std::uint32_t kStoneTalisman = 4096;

// ---- EnemyBunny ----

class EnemyBunny final : public EnemyUnit {
 public:
  void choose_target() override {
    if (try_attack(1000, 8192, 2, 512) == 0) EnemyUnit::choose_target();
  }

  // The hopping walk toward the move point; the suspended flag is the hopping flag.
  void walk() override {
    if (!battle_paused()) hop();
    draw_hop();
  }

  // Kind 2: the thrown shot, once per action.
  void attack_2() override {
    anim = 5;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (action_counter_b != 0 || battle_paused()) return;
    AttackShotParams& p = shot_params_reset(6);
    p.speed = 20;
    p.life = 30;
    p.flags = 0x100006;
    p.target = target;
    shot_spawn_attack(this, {x_ahead(runtime::Whole{32}).raw, wrap_sub(y, 180 * kFx12One), z, 0}, p, this);
    action_counter_b = 1;
  }

  // The squash or stretch eases back to 1.0.
  std::int32_t frame_hook() override {
    const std::int32_t step = wrap_mul(kScaleStep, battle_ticks());
    if (scale_y > kScaleOne) {
      scale_y = std::max(kScaleOne, wrap_sub(scale_y, step));
    } else if (scale_y < kScaleOne) {
      scale_y = std::min(kScaleOne, wrap_add(scale_y, step));
    }
    return 0;
  }

 private:
  // Frame 0 while rising, 1 while falling, held still on animation 1.
  void draw_hop() {
    frame = velocity[1] < 0 ? 0 : 1;
    anim = 1;
    draw(AnimHold{1});
  }

  void hop() {
    const bool long_hop = monster_type(*this) == kLongHopType;
    Vec4 point{};
    next_move_point(point);
    const std::int32_t step = wrap_mul(battle_ticks(), speed);
    const bool near = std::abs(wrap_sub(point[0], x)) <= step && std::abs(wrap_sub(point[2], z)) <= step;
    if (launched == 0) {
      if (near) {
        begin_action();
        return;
      }
      if (scale_y != kScaleOne) return;  // still recovering from the last landing
      velocity[1] = 0;
      scale_y = kScaleStretched;
      if (walk_to_target(0) == 2) {
        enemy_go_idle(*this);
        return;
      }
      // A hopping Bunny is airborne and suspended: the common fall step leaves its height to the hop, and a
      // blow on it lands without the evasion roll.
      hit_landed = 0;
      launched = 1;
      ground_state = 1;
      velocity[1] = long_hop ? -0x18000 : -0x10000;
      return;
    }
    const std::array<std::int32_t, 3> flat{velocity[0], 0, velocity[2]};
    if (test_velocity_move(flat, kMoveAll) == nullptr) move_by(flat);
    const std::array<std::int32_t, 3> up{0, velocity[1], 0};
    if (test_velocity_move(up, kMoveAll) != nullptr) {
      launched = 0;  // blocked: the common fall step takes it down
    } else {
      move_by(up);
    }
    velocity[1] = wrap_add(velocity[1], wrap_mul(battle_ticks(), long_hop ? 4096 : 2048));
    if (const std::int32_t f = floor_below().raw; y >= f) {
      y = f;
      launched = 0;
      ground_state = 0;
      scale_y = kScaleSquashed;
      if (velocity[0] == 0 && velocity[2] == 0) {
        begin_action();
        return;
      }
    }
    if (long_hop) enemy_contact_test(*this);
    if (near) velocity[0] = velocity[2] = 0;
  }
};

// ---- EnemyGargoyle ----

class EnemyGargoyle final : public EnemyUnit {
 public:
  void choose_target() override {
    if (try_attack(120, 15000, 2, 8) == 0 && try_attack(200, 0x4000, 3, 600) == 0) EnemyUnit::choose_target();
  }

  // Kind 2: the flurry, four plays; each unit a landed blow reaches staggers.
  void attack_2() override {
    anim = 5;
    loop_limit = 4;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if ((box_valid & 0x0C) == 0) hit_landed = 0;  // no attack box: the next one may hit again
    if (battle_paused()) return;
    const ContactBlow blow = enemy_contact_blow(*this);
    for (std::int32_t i = 0; i < blow.count; ++i) {
      if (Unit* u = blow.hits[static_cast<std::size_t>(i)]; u != nullptr) u->cooldown = 16;
    }
  }

  // Kind 3: the dive.
  void attack_3() override { enemy_dive_step(*this, EnemyDiveParams{true, 28, false, 24, 0x18000, 3, 7, true}); }
};

// ---- EnemyStingray ----

class EnemyStingray final : public EnemyUnit {
 public:
  EnemyStingray() {
    hover_amp = 8;
    hit_se[0] = 76;
    hit_se[1] = 77;
  }

  void choose_target() override {
    if (try_attack(800, 8192, 2, 512) == 0 && try_attack(1000, 4096, 3, 640) == 0) EnemyUnit::choose_target();
  }

  // Kind 2: the swoop at the top of the target, never lower than 100 units above the floor.
  void attack_2() override {
    anim = 5;
    if (state_timer == 0) {
      state_timer = 1;
      if (const Unit* t = target; t != nullptr) {
        const Vec4 aim{t->x, std::max(wrap_sub(t->y, wrap_mul(4 * t->height, kFx12One)), kAimCeiling), t->z, 0};
        Vec4 v{};
        step_toward(v, position_of(*this), aim, runtime::Whole{32});
        velocity = {v[0], v[1], v[2]};
      } else {
        velocity[1] = 0x20000;
      }
    }
    bool ends = false;
    if (!battle_paused()) {
      if (test_velocity_move(velocity, kMoveAll) != stage_wall()) {
        move_by(velocity);
      } else {
        ends = true;
      }
      if (const std::int32_t lowest = (floor_below() - runtime::Fx12{kSwoopFloorGap}).raw; y > lowest) {
        y = lowest;
        ends = true;
      }
    }
    loop_limit = 0;
    draw(hit_stop);
    if (battle_paused()) return;
    if (enemy_contact_test(*this) || ends) enemy_go_idle(*this);
  }

  // Kind 3: the stingers, one per frame from frame 4 on.
  void attack_3() override {
    anim = 6;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused()) return;
    const std::int32_t count = monster_type(*this) > kThreeStingerType ? 3 : 1;
    if (action_counter_b >= count || signed_frame(*this) <= 3) return;
    play_battle_se(58, this);
    if (Shot* shot = shot_spawn_51(stingray_stinger_step); shot != nullptr) {
      shot->place_at_unit(this, 3 * half_width, 0, 0);
      shot->owner = this;
      shot->target = target;
      share_sprite_set(shot);
    }
    action_counter_b = wrap_add(action_counter_b, 1);
  }
};

// The end of a stinger: its afterimage (when it made one) is told to finish; the shot is released.
void end_stinger(Shot& s) {
  if (s.work2 == 1) stinger_afterimages().finish(&s);
  shot_release(&s);
}

// The stone roll of one unit a stinger hit: true when the unit resists.
bool resists_stone(Unit& u, std::uint8_t chance) {
  if (runtime::rng_below(256) >= chance) return true;
  // Units without their own flag test (the base body answers false) make no further draws.
  if (u.flag_test(0, kStoneWard)) return true;
  if (u.flag_test(0, kStoneCharm) && runtime::rng_below(100) < 70) {
    u.ability_proc(91, 0, kStoneCharm, 15);
    return true;
  }
  if (u.flag_test(0, kStoneTalisman) && (runtime::rng_next() & 0x4000u) == 0) {
    u.ability_proc(140, 0, kStoneTalisman, 10);
    return true;
  }
  return false;
}

}  // namespace

AfterimageBindings& stinger_afterimages() {
  static AfterimageBindings bindings;
  return bindings;
}

void stingray_stinger_step(Shot* shot) {
  if (shot == nullptr) return;
  Shot& s = *shot;
  s.anim = 7;
  s.draw_with_shadow(5, 0xFFFFFFFFu);
  s.half_width = kStingerSize;
  s.height = kStingerSize;
  s.half_depth = kStingerSize;
  if (s.work0 == 0) {
    s.work0 = 1;
    if (s.target != nullptr) {
      Vec4 v{};
      step_toward(v, position_of(s), aim_centre_of(*s.target), runtime::Whole{32});
      s.velocity = {v[0], v[1], v[2]};
    } else {
      s.work1 = 1;  // nothing to fly at: it fades where it is
    }
    // A pool slot serving again drops what its last stinger left in the map before binding its own.
    AfterimageBindings& map = stinger_afterimages();
    map.unbind(&s);
    Afterimage* trail = afterimage_spawn(&s, 6, 0x808080, 1);
    map.bind(&s, trail);
    s.work2 = trail != nullptr ? 1 : 0;
  }
  if (s.fade_out() != 0) {
    camera_focus_marked_unit(&s);
    end_stinger(s);
    return;
  }
  const BattleGlobals& g = battle_globals();
  if (g.state <= kStateFight || g.end_timer > 23) {
    if (battle_paused()) return;
    if (s.work1 == 0 && s.outside_stage()) {
      s.work1 = 1;
      return;
    }
  } else if (s.work1 == 0) {
    camera_focus_marked_unit(&s);
    end_stinger(s);
    return;
  } else if (battle_paused()) {
    return;
  }
  s.move_by(s.velocity);
  std::array<Unit*, 8> hits{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = s.overlap_units(hits.data(), points.data(), 1);
  if (n <= 0 || s.hit_landed != 0) return;
  Unit* owner = s.owner;
  // A stinger whose owner is gone hurts nobody and turns nobody to stone (no status chance to roll against).
  if (owner != nullptr && monster_type(*owner) > kThreeStingerType) {
    apply_damage(owner, n, hits.data(), points.data(), 256, kPushAwayFromAttacker, 0);
  }
  const std::uint8_t chance = owner != nullptr ? owner->inflict_chance : 0;
  for (std::int32_t i = 0; i < n; ++i) {
    Unit* u = hits[static_cast<std::size_t>(i)];
    if (u == nullptr) continue;
    if (resists_stone(*u, chance)) {
      u->spawn_rising_sprite(0);
      play_battle_se(79, u);
      continue;
    }
    if (u->stats != nullptr)
      u->stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(u->stats->u8(kStatsStatus) | kStatusStone));
    u->launched = 0;  // stone does not stay up in the air
    play_battle_se(49, u);
    sprite_scatter({s.x, s.y, s.z}, {64 * kFx12One, 64 * kFx12One, 32 * kFx12One}, 8, 1, 0, 4096, 10);
  }
  end_stinger(s);
}

std::unique_ptr<EnemyUnit> create_enemy_bunny() { return std::make_unique<EnemyBunny>(); }
std::unique_ptr<EnemyUnit> create_enemy_gargoyle() { return std::make_unique<EnemyGargoyle>(); }
std::unique_ptr<EnemyUnit> create_enemy_stingray() { return std::make_unique<EnemyStingray>(); }

}  // namespace kv::game::battle
