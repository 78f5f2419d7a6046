// Enemy kinds: the morikan and the enemy death burst. The morikan is a hovering boss drawn over a textured
// glow on the floor instead of a shadow; it fires a charged bolt, swoops at a party member, carries it up and
// blasts it, and calls down a rain of rocks. The death burst is shared with the other boss kinds.
#include "game/battle/enemies/enemy_morikan.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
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

constexpr std::int32_t kBoltTrail = 0x90a0ff;
// The charge of the bolt lasts this many ticks (sparks gather while the counter is below it).
constexpr std::int32_t kMorikanChargeTicks = 35;
// The swoop gives up once its counter passes this many ticks without contact.
constexpr std::int32_t kSwoopTicks = 24;
// The carried unit is blasted once the carry counter passes this many ticks.
constexpr std::int32_t kCarryTicks = 30;
// A rock starts to fade once its age passes this many ticks.
constexpr std::int32_t kRockFadeAge = 24;
constexpr std::int32_t kSwoopSpeed = 0x4000;
constexpr std::int32_t kRockFallSpeed = 0x18000;
constexpr std::int32_t kRockSpread = 0x20000;
constexpr std::uint32_t kRockAfterimageColour = 0x102080;

// A rock's afterimage is told to finish only once the rock made one. The binding is dropped as it is told, so
// the entry never outlives the rock: a task still fading cannot clear the entry of the next rock of that slot,
// and nothing that takes the slot later finds the old task.
void finish_rock_afterimage(Shot& rock) {
  if (rock.work2 != 0) unbind_afterimage(&rock);
}

class EnemyMorikan final : public EnemyUnit {
 public:
  EnemyMorikan() { glow.draw_list = battle_globals().scene_list; }

  using EnemyUnit::draw;  // keeps the refusal of an i16 hold in sight
  // Slot 21: the base drawing with the floor glow instead of the shadow.
  std::int32_t draw(AnimHold hold = AnimHold{}) override {
    const BattleGlobals& g = battle_globals();
    const std::int32_t h = fall_step();
    const std::int32_t saved_y = y;
    y = wrap_add(y, wrap_mul(battle_sin((hover_phase & 31) * 128), hover_amp));
    if (g.flags == 0) hover_phase = static_cast<std::int16_t>(hover_phase + g.ticks);
    project_shaken();
    y = saved_y;
    const std::int32_t r = draw_sprite(static_cast<std::uint32_t>(hold.value()) | (g.flags & 0xFEu));
    if (r != -1) draw_glow(h);
    return r;
  }

  // Slot 22: the base walk and a fading trailing sprite behind (or over) the morikan every frame.
  void walk() override {
    EnemyUnit::walk();
    if (battle_paused()) return;
    Sprite* s = sprite_spawn(20, 0, this, nullptr);
    if (s == nullptr) return;
    const std::int32_t dx = screen_dx;
    const std::int32_t dz = screen_dy;
    if (std::abs(dz) < std::abs(dx)) {
      Sprite::place_at_unit(s, this, runtime::Whole{-96}, runtime::Whole{144}, runtime::Fx12{0});
    } else {
      Sprite::place_at_unit(s, this, runtime::Whole{0}, runtime::Whole{144}, runtime::Fx12{0});
      s->depth_bias = static_cast<std::int8_t>(dz < 0 ? 2 : -6);
    }
    Sprite::set_fade(s, 128, -8, 16);
  }

  // Slot 24.
  void death_fade() override { enemy_death_burst(*this, kDeathBurstMorikan); }

  // Slot 25: the rock rain at once when a party member is near, or the approach for the swoop, else the base.
  void choose_target() override {
    if (try_attack(400, 0x291c0, 3, 64) != 0) {
      state_timer = 0;
      action_counter_b = 0;
      action = 3;
      begin_action();
      show_battle_message(10014);
      return;
    }
    if (try_attack(250, 0x4000, 2, 64) == 0) EnemyUnit::choose_target();
  }

  // Slot 26 (kind 1): charged bolt. Counter A: 0 charging, 1 firing; B: charge ticks; C: the charge sound.
  void attack() override {
    loop_limit = 1;
    for (;;) {
      anim = static_cast<std::uint16_t>(state_timer + 4);
      if (draw(hit_stop) != -1) break;
      if (state_timer != 0) {
        enemy_go_idle(*this);
        return;
      }
      state_timer = 1;
      se(52);
      se(60);
      AttackShotParams& p = shot_params_reset(7);
      p.pierce = 1;
      p.trail_colour = kBoltTrail;
      p.speed = 48;
      p.depth = 48;
      p.flags = static_cast<std::int32_t>(kUsualShot);
      p.target = target;
      if (Shot* s = shot_spawn_attack(this, {x_ahead(runtime::Whole{136}).raw, y_above(*this, 140), z, 0}, p, this);
          s != nullptr) {
        s->half_width = s->height = s->half_depth = 72;
      }
      // The firing animation starts from its first frame: the charge animation's finished play count would
      // otherwise end it at once.
      restart_animation();
    }
    // The charge step runs on while the firing animation plays: sparks keep gathering until the counter reaches
    // its end, and the charge sound keeps fading.
    if (!battle_paused()) {
      if (action_counter_b == 0) action_counter_c = play_battle_se(70, this);
      action_counter_b = wrap_add(action_counter_b, battle_ticks());
      if (action_counter_b < kMorikanChargeTicks) charge_spark();
    }
    if (action_counter_b != 0) {
      battle_se_fade(action_counter_c, 30, 10);
      if (battle_paused()) battle_se_set_value(action_counter_c, 8);
    }
  }

  // Slot 27 (kind 2): swoop at the target (counter A 0), carry it up (1) and blast it.
  void attack_2() override {
    loop_limit = 0;
    anim = static_cast<std::uint16_t>(state_timer + 8);
    if (draw(hit_stop) == -1 || unit_is_out(target)) {
      enemy_go_idle(*this);
      return;
    }
    velocity[2] = 0;
    if (battle_paused()) return;
    Unit& t = *target;
    if (state_timer == 0) {
      const std::int32_t top = wrap_sub(t.y, wrap_mul(4 * kFx12One, t.height));
      velocity[1] = top < y ? -kSwoopSpeed : 0;
      velocity[0] = x < t.x ? kSwoopSpeed : -kSwoopSpeed;
      if (test_velocity_move(velocity, kMoveParty | kMoveEnemies | kMoveVolumes) == nullptr) move_by(velocity);
      std::array<Unit*, 8> hit{};
      std::array<Vec4, 8> points{};
      if (overlap_units(hit.data(), points.data(), 1) > 0) {
        state_timer = 1;
        reset_animation();
        action_counter_b = 0;
        action_counter_c = 0;
        return;
      }
      action_counter_b = wrap_add(action_counter_b, battle_ticks());
      if (action_counter_b > kSwoopTicks) enemy_go_idle(*this);
      return;
    }
    t.x = x_ahead(runtime::Whole{120}).raw;
    t.y = wrap_add(y_above(*this, 420), wrap_mul(4 * kFx12One, t.height));
    t.z = z;
    t.ground_state = 2;
    t.launched = 0;
    t.hold_timer = 12;
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    if (action_counter_b <= kCarryTicks) return;
    se(52);
    se(60);
    t.hold_timer = 0;
    AttackShotParams& p = shot_params_reset(11);
    p.pierce = 1;
    p.trail_colour = kBoltTrail;
    p.speed = 32;
    p.depth = 16;
    p.flags = static_cast<std::int32_t>(kUsualShot);
    p.target = target;
    if (Shot* s = shot_spawn_attack(this, {x_ahead(runtime::Whole{96}).raw, y_above(*this, 216), z, 0}, p, this);
        s != nullptr) {
      s->half_width = s->height = s->half_depth = 36;
    }
    enemy_go_idle(*this);
  }

  // Slot 28 (kind 3): rock rain, one rock a frame from frame index 2 until the animation ends.
  void attack_3() override {
    anim = 12;
    loop_limit = 1;
    if (draw(hit_stop) == -1 || unit_is_out(target)) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || signed_frame(*this) < 2) return;
    Unit* victim = nullptr;
    for (int i = 0; i < 100 && victim == nullptr; ++i) {
      Unit* u = battle_globals().party_units[runtime::rng_below(4)];
      if (!unit_is_out(u)) victim = u;
    }
    if (victim == nullptr) return;
    Shot* rock = shot_spawn_51(morikan_rock_step);
    if (rock == nullptr) return;
    if ((runtime::rng_next() & 0x4000u) == 0) play_battle_se(52, rock);
    rock->x = wrap_add(victim->x, random_between(-kRockSpread, kRockSpread));
    rock->y = y_above(*victim, 800);
    rock->z = wrap_add(victim->z, random_between(-kRockSpread, kRockSpread));
    rock->velocity[1] = kRockFallSpeed;
    rock->owner = this;
    share_sprite_set(rock);
  }

 private:
  void se(std::uint32_t id) { play_battle_se(id, this); }

  void restart_animation() {
    frame = 0xFF;
    frame_timer = 0;
    frame_ticks = 0;
    loops = 0;
    reverse = 0;
  }

  // One spark of the charge, gathering at a point ahead of and above the morikan.
  void charge_spark() {
    Sprite* s = sprite_spawn(7, 0, this, nullptr);
    if (s == nullptr) return;
    const Vec4 p{x_ahead(runtime::Whole{72}).raw, y_above(*this, 420), z, 0};
    Vec4 at{};
    battle::random_point_near(at, p, runtime::Whole{320});
    Sprite::set_position_v(s, at);
    Vec4 v{};
    step_toward(v, at, p, runtime::Whole{8});
    s->velocity = {v[0], v[1], v[2]};
    Sprite::set_fade(s, 128, -4, 8);
  }

  // The floor glow: animation 18 of the morikan's sprite set, measured through `glow`, spread over a square on
  // the floor that shrinks as the morikan rises (h: its height above the floor).
  void draw_glow(std::int32_t h) {
    const BattleGlobals& g = battle_globals();
    share_sprite_set(&glow);
    glow.anim = 18;
    glow.draw_sprite(0x9800u | g.flags);
    const FrameRect rect = last_frame_rect();
    const std::int32_t w = std::max(std::abs(std::int32_t{frame_left}), std::abs(std::int32_t{frame_right}));
    std::int32_t s = std::max(w * 4 + 32 - h, 4);
    s = s * shadow_scale / 256;
    s = s * shadow_size / 256;
    const std::int32_t e = wrap_mul(s, kFx12One);
    const std::int32_t floor = floor_below().raw;
    const std::array<Vec4, 4> corners{{{wrap_sub(x, e), floor, wrap_sub(z, e), 0},
                                       {wrap_add(x, e), floor, wrap_sub(z, e), 0},
                                       {wrap_sub(x, e), floor, wrap_add(z, e), 0},
                                       {wrap_add(x, e), floor, wrap_add(z, e), 0}}};
    draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1}, corners, static_cast<std::uint16_t>(rect.palette),
                     static_cast<std::uint16_t>(rect.tpage), 5, unit_quad_colour_word(this, rect.tpage), 3);
  }

  BObj glow;
};

}  // namespace

void morikan_rock_step(Shot* rock) {
  if (rock == nullptr) return;
  Shot& r = *rock;
  Unit* owner = r.owner;
  r.depth_bias = 2;
  r.anim = 14;
  r.scale_x = r.scale_y = 0x1800;
  if (owner != nullptr) r.half_depth = owner->half_depth;
  r.draw_with_shadow(4, 0xFFFFFFFFu);
  if (battle_paused()) return;
  if (r.work2 == 0) {
    // A rock taking a slot again drops whatever binding the slot's last rock left behind before it binds its
    // own afterimage.
    unbind_afterimage(&r);
    bind_afterimage(&r, afterimage_spawn(&r, 3, kRockAfterimageColour, 0));
    r.work2 = 1;
  }
  if (r.fade_out() != 0) {
    finish_rock_afterimage(r);
    return;
  }
  if (r.y >= r.floor_below().raw) {
    finish_rock_afterimage(r);
    shot_release(&r);
    return;
  }
  if (r.work1 == 0 && r.work3 > kRockFadeAge) r.work1 = 1;
  r.move_by(r.velocity);
  r.work3 = wrap_add(r.work3, battle_ticks());
  if (r.hit_landed != 0) return;

  std::array<Unit*, 8> hit{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = r.overlap_units(hit.data(), points.data(), 1);
  if (n <= 0) return;
  r.hit_landed = 1;
  const std::int32_t direction = r.velocity[0] != 0 || owner == nullptr ? r.velocity[0] : owner->facing[0];
  const std::int32_t angle = (direction >> 20) & 0x800;
  if (owner != nullptr && apply_damage(owner, n, hit.data(), points.data(), 128, angle, 0)) {
    play_battle_se_at(80, long_of(r));
    for (int i = 0; i < 8; ++i) {
      const auto kind = static_cast<std::int32_t>(16 + runtime::rng_below(3));
      Sprite* s = sprite_spawn_sub(&r, kind, 1);
      if (s == nullptr) continue;
      Vec4 at{};
      random_point_near(at, points[0], runtime::Whole{static_cast<std::int32_t>(runtime::rng_below(200))});
      Sprite::set_position_v(s, at);
      const std::int32_t scale = random_between(0x1800, 12000);
      s->scale_x = s->scale_y = scale;
      s->depth_bias = 3;
    }
    const Unit& first = *hit[0];
    shot_spawn_17({first.x, first.floor_below().raw, first.z, 0}, 16, 192, 32, 30, 60, 14, 1, 48, 1);
  }
  if (owner != nullptr) owner->hit_stop = 0;  // the owner's animation hold
  finish_rock_afterimage(r);
  shot_release(&r);
}

void enemy_death_burst(EnemyUnit& unit, const DeathBurstRow& row) {
  if (unit.state_timer == 0) {
    const Vec4 centre{unit.x, wrap_sub(unit.y, wrap_mul(2 * kFx12One, unit.height)), unit.z, 0};
    for (std::int32_t i = 0; i < row.rays; ++i) {
      Vec4 end{};
      random_point_near(end, centre, runtime::Whole{row.radius});
      shot_spawn_50(centre, end, row.palette_row, row.length, row.half_width, row.speed, row.acceleration, 0);
    }
    if (row.rings) {
      shot_spawn_17(centre, 20, 96, 0, 96, 60, row.ring1_palette, 3, 64, 1);
      shot_spawn_17({unit.x, unit.floor_below().raw, unit.z, 0}, 20, row.ring2_width, row.ring2_height,
                    row.ring2_growth, 90, row.ring2_palette, 0, 64, 1);
    }
    if (row.voice_first != 0) {
      const auto pick = static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(row.voice_variants)));
      voice_stream_request(row.voice_first + pick, &unit, 0);
    }
    play_battle_se(33, &unit);
    play_battle_se(34, &unit);
    unit.state_timer = 1;
  }
  unit.EnemyUnit::death_fade();
}

std::unique_ptr<EnemyUnit> create_enemy_morikan() { return std::make_unique<EnemyMorikan>(); }

}  // namespace kv::game::battle
