// Enemy kinds: the two bosses with volleys, dives and leaps. The harrowhawk rises and fires a fan of aimed shots
// whose angles come from its console code block, or climbs and dives onto where its target will be; the garmoth
// strikes in spark combos, fires a projectile and leaps to a random free point of the stage. The dive is shared
// with the other fliers (enemy_harrowhawk.h).
#include "game/battle/enemies/enemy_harrowhawk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/particles.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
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

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::uint32_t kVolleyAngles = 0x80088a5cu;  // signed 16-bit angles of the volley in code slot 0
// Positions are fixed-point with 4096 to a unit, so 300 * 4096 = 1228800. The value is compared
// with raw distances.
constexpr std::int32_t kLeapMinimum = 1228800;        // a leap goes at least 300 units

// A dust cloud of the given speed at the point.
void dust_cloud(const BObj& at, std::int32_t speed) {
  // The point is read once and shared by the particle burst and the twelve scattered sprites. The
  // speed argument affects the sprites alone.
  const Vec4 p = position_of(at);
  particle_spawn_3(p, 16, 64, 18, 60, 0x202020, 0xffffff, 32, 0);
  for (int i = 0; i < 12; ++i) spawn_scatter_sprite({p[0], p[1], p[2]}, speed);
}

// ---- EnemyHarrowhawk ----

class EnemyHarrowhawk final : public EnemyUnit {
 public:
  EnemyHarrowhawk() {
    hit_se[0] = 76;
    hit_se[1] = 77;
  }

  void choose_target() override {
    // The volley comes first. The dive is tried only when the first try returns 0.
    if (try_attack(800, 8192, 1, 512) == 0) try_attack(200, 0x4000, 2, 600);
  }

  // Kind 1: rise, fire the volley, descend.
  void attack() override {
    // state_timer serves as the stage number here: 0 rises, 1 fires, anything else descends.
    // action_counter_b counts ticks during the rise and marks the volley as fired afterwards, so
    // rise() has to clear it before it hands over.
    if (state_timer == 0) {
      rise();
    } else if (state_timer == 1) {
      loop_limit = 1;
      anim = 4;
      // A frame can last several calls, so the counter keeps the volley to one even while frame 1
      // stays on screen.
      if (action_counter_b == 0 && signed_frame(*this) == 1) {
        action_counter_b = 1;
        play_battle_se(31, this);
        volley();
      }
      if (draw(hit_stop) == -1) {
        state_timer = 2;
        reset_animation();
      }
    } else {
      velocity[1] = 40960;
      anim = 6;
      loop_limit = 0;
      draw(hit_stop);
      if (!battle_paused()) move_by(velocity);
      // Y grows downward, so a larger y than the floor's means the floor has been passed.
      if (y > floor_below().raw) {
        action = 0;
        ground_state = 0;
        begin_action();
      }
    }
  }

  void attack_2() override { enemy_dive_step(*this, kHarrowhawkDive); }

 private:
  // The unit is drawn before the pause test, so it stays visible in a pause but neither moves nor
  // counts time. The stage ends once the counter exceeds 16: at 2 ticks a call it reads 16 after
  // the eighth call and 18 after the ninth, which is the last.
  void rise() {
    ground_state = 1;
    launched = 1;
    anim = 6;
    draw(hit_stop);
    if (battle_paused()) return;
    velocity = {0, -32768, 0};
    loop_limit = 0;
    move_by(velocity);
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    if (action_counter_b > 16) {
      action_counter_b = 0;
      state_timer = 1;
      reset_animation();
    }
  }

  // One aimed shot per angle word of the code block, from 120 units above y = 0.
  void volley() {
    const int type = monster_type(*this);
    const int count = (type == 144 || type == 145) ? 7 : 5;
    for (int i = 0; i < count; ++i) {
      AttackShotParams& p = shot_params_reset(9);
      p.speed = 35;
      p.life = 48;
      p.target = target;
      p.flags = static_cast<std::int32_t>(kAttackUsual);
      // The cast brings back the sign of the 16-bit word: 0xFF00 becomes -256. With seven shots
      // the last word is read 12 bytes past the first, with five shots 8 bytes past it.
      p.angle = static_cast<std::int16_t>(enemy_code_u16(0, kVolleyAngles + 2u * static_cast<std::uint32_t>(i)));
      // The start height is fixed, however high the climb went. The hawk's real height is handed
      // over separately in offset[1], together with the arrival time.
      const Vec4 start{x_ahead(runtime::Whole{48}).raw, -120 * 4096, z, 0};
      Shot* shot = shot_spawn_attack(this, start, p, this);
      // A shot that could not be made is skipped, and the remaining angles are still tried.
      if (shot == nullptr) continue;
      shot->offset[1] = y;
      shot->offset_time = arrival_time(*shot, start, p);
    }
  }

  // The ticks until the shot passes nearest the target's point (its aim point without a target), 1..life.
  std::int32_t arrival_time(const Shot& shot, const Vec4& start, const AttackShotParams& p) const {
    Vec4 aim = p.aim;
    if (target != nullptr) {
      aim = {wrap_add(target->x, wrap_mul(8192, target->half_width)),
             wrap_sub(target->y, wrap_mul(8192, target->height)), target->z, 0};
    }
    // 64-bit products: a dot product of two 1.12 vectors overflows 32 bits at a few hundred units.
    std::int64_t vv = 0, vd = 0;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t v = shot.velocity[static_cast<std::size_t>(k)];
      vv += v * v;
      vd += v * (static_cast<std::int64_t>(aim[static_cast<std::size_t>(k)]) - start[static_cast<std::size_t>(k)]);
    }
    // A shot that stands still would divide by zero, so it gets the shortest time.
    if (vv == 0) return 1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(p.life, std::max<std::int64_t>(1, vd / vv)));
  }
};

// ---- EnemyGarmoth ----

class EnemyGarmoth final : public EnemyUnit {
 public:
  EnemyGarmoth() {
    hit_se[0] = 76;
    hit_se[1] = 78;
  }

  void choose_target() override {
    if (try_attack(700, 4096, 3, 320) != 0 || try_attack(400, 8192, 2, 256) != 0) return;
    // The fired projectile is open only while the animation table in use is not the unit's own
    // first one.
    const bool other_look = sprite_set != nullptr && sprite_set->animations.data() != own_sprite_data[0];
    if (other_look && try_attack(600, 8192, 4, 768) != 0) return;
    // Two random bits must both be zero, about one chance in four, before the costly search runs.
    // A successful search has already started the action, so nothing more is chosen.
    if ((runtime::rng_next() & 0x6000) == 0 && leap_search()) return;
    EnemyUnit::choose_target();
  }

  // Kind 1: the base blow and a shock ring on the floor ahead.
  void attack() override {
    EnemyUnit::attack();
    // Testing for frame 2 or later, not for exactly 2, keeps the ring from being lost when a frame
    // is skipped. The counter keeps it to one.
    if (action_counter_b != 0 || signed_frame(*this) < 2) return;
    action_counter_b = 1;
    particle_spawn_3({x_ahead(runtime::Whole{200}).raw, floor_below().raw, z, 0}, 12, 48, 16, 45, 0, 0xff8000, 16, 0);
  }

  void attack_2() override { combo(10); }
  void attack_3() override { combo(11); }

  // Kind 4: the fired projectile.
  void attack_4() override {
    anim = 7;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (action_counter_b != 0 || battle_paused() || signed_frame(*this) < 3) return;
    play_battle_se(31, this);
    play_battle_se(52, this);
    AttackShotParams& p = shot_params_reset(15);
    p.speed = 24;
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.sound = 80;
    p.life = 40;
    p.power = 512;
    p.hit_sprite = 2;
    p.effect_kind = 2;
    p.effect_table = 5;
    p.effect_colour = 0;
    p.effect_size = 1;
    p.trail_sprite = 12;
    p.hit_sprite_count = 6;
    p.hit_sprite_spread = 1;
    p.hit_sprite_owner = 3;
    p.hit_sprite_scale = 8192;
    p.target = target;
    shot_spawn_attack(this, {x_ahead(runtime::Whole{64}).raw, wrap_sub(y, 40 * 4096), z, 0}, p, this);
    // Set whether or not a shot was made, so a failed spawn is not repeated on the next call.
    action_counter_b = 1;
  }

  // Kind 5: the leap to the destination the think found.
  void attack_5() override {
    // action_counter_b is the stage: 0 winds up and launches, 1 flies, 2 lands. The destination
    // must already be set, because the launch speed is worked out from it just once.
    if (action_counter_b == 0) {
      anim = 11;
      if (draw(hit_stop) != -1) return;
      dust_cloud(*this, 2);
      loop_limit = 0;
      draw(hit_stop);
      play_battle_se(38, this);
      const psyq::LongVector from{x, y, z};
      const std::int32_t d = point_distance({destination[0], destination[1], destination[2]}, from).raw;
      Vec4 v{};
      direction_flat_unit(v, position_of(*this), destination);
      ground_state = 1;
      launched = 1;
      // The rise grows with the distance so that the arc ends near the destination at a constant
      // 16 units a tick. For 640 units the upward speed is 640 / 2 / 16 = 20 units; losing 1 unit
      // each tick, it is level again after about 40 ticks, and 40 * 16 = 640.
      velocity[1] = -((d / 2) / 16);
      velocity[0] = wrap_mul(16, v[0]);
      velocity[2] = wrap_mul(16, v[2]);
      action_counter_b = 1;
    } else if (action_counter_b == 1) {
      loop_limit = 0;
      // Negative y speed is upward, so 12 is the rising look and 13 the falling one.
      anim = velocity[1] < 0 ? 12 : 13;
      draw(hit_stop);
      if (battle_paused()) return;
      // Sideways and vertical movement are tested apart, so an obstacle ahead stops only the
      // sideways part and the arc carries on. A blocked vertical step ends the flight.
      const std::array<std::int32_t, 3> flat{velocity[0], 0, velocity[2]};
      if (test_velocity_move(flat, kMoveAll) == nullptr) move_by(flat);
      const std::array<std::int32_t, 3> up{0, velocity[1], 0};
      if (test_velocity_move(up, kMoveAll) == nullptr) {
        move_by(up);
      } else {
        action_counter_b = 2;
        play_battle_se(37, this);
      }
      velocity[1] = wrap_add(velocity[1], wrap_mul(battle_ticks(), 4096));
      const std::int32_t f = floor_below().raw;
      // A step can overshoot the floor, so the height is set back onto it before the landing
      // stage.
      if (y > f) {
        y = f;
        action_counter_b = 2;
        play_battle_se(37, this);
        dust_cloud(*this, 4);
        ground_state = 0;
      }
    } else {
      loop_limit = 1;
      anim = 14;
      launched = 0;
      if (draw(hit_stop) == -1) enemy_go_idle(*this);
    }
  }

 private:
  // Up to 200 random stage points at least 300 units away; the first with a free straight way starts the leap.
  bool leap_search() {
    const auto& area = stage_globals().area;
    for (int i = 0; i < 200; ++i) {
      const std::int32_t dx = random_between(area[kAreaXMin], area[kAreaXMax]);
      const std::int32_t dz = random_between(area[kAreaZMin], area[kAreaZMax]);
      // Each try overwrites the destination, rejected ones too. After a false return it holds the
      // last point tried.
      destination = {dx, stage_floor_under(runtime::Fx12{dx}, runtime::Fx12{dz}).raw, dz, 0};
      const std::int32_t d = point_distance({destination[0], destination[1], destination[2]}, {x, y, z}).raw;
      if (d < kLeapMinimum) continue;
      const std::array<std::int32_t, 3> delta{wrap_sub(dx, x), wrap_sub(destination[1], y), wrap_sub(dz, z)};
      if (test_move(delta, kMoveAll) == nullptr) {
        action = 5;
        begin_action();
        return true;
      }
      action_counter_b = 0;
    }
    return false;
  }

  // The spark combos of kinds 2 (state 10) and 3 (state 11): every even frame may hit again.
  void combo(int s) {
    const bool long_combo = s == 11;
    // The counter shows the message once per combo, not on each call.
    if (long_combo && action_counter_b == 0) {
      action_counter_b = 1;
      show_battle_message(10003);
    }
    // State 10 gives loop limit 1 and animation 5, state 11 gives 2 and 6.
    loop_limit = static_cast<std::uint8_t>(s - 9);
    anim = static_cast<std::uint16_t>(s - 5);
    // No counter guards this block, so sound, sparks and the cleared hit flag come on each
    // unpaused call while an even frame shows. Frame -1 leaves a remainder of -1 and does not
    // enter.
    if (!battle_paused() && signed_frame(*this) % 2 == 0) {
      play_battle_se(37, this);
      hit_landed = 0;
      const Vec4 at{x_ahead(runtime::Whole{160}).raw, wrap_sub(y, 128 * 4096), z, 0};
      for (int i = 0; i < 4; ++i) {
        Vec4 v{};
        kv::game::battle::random_point_near(v, Vec4{}, runtime::Whole{8});
        particle_spawn_2(at, v, 0x101020, 0x80c0ff, 8, 90);
      }
    }
    // The long combo triples half_depth for the draw alone, for example 20 to 60. It is restored
    // before the early return below; otherwise it would triple again on every call.
    const std::int16_t depth_step = half_depth;
    if (long_combo) half_depth = static_cast<std::int16_t>(depth_step * 3);
    const std::int32_t frame = draw(hit_stop);
    half_depth = depth_step;
    if (frame == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused()) return;
    const ContactBlow blow = enemy_contact_blow(*this);
    for (std::int32_t i = 0; i < blow.count; ++i) {
      const Vec4& pt = blow.points[static_cast<std::size_t>(i)];
      sprite_scatter({pt[0], pt[1], pt[2]}, {0, 0, 0}, long_combo ? 8 : 6, 1, 1, 4096, long_combo ? 10 : 11);
    }
  }
};

}  // namespace

// Runs one stage per call, chosen by state_timer: 0 climbs, 1 dives, anything else bounces and
// falls. The action must begin with state_timer and action_counter_b at 0.
void enemy_dive_step(EnemyUnit& u, const EnemyDiveParams& params) {
  if (u.state_timer == 0) {
    // The climb.
    u.ground_state = 1;
    u.launched = 1;
    u.anim = 6;
    u.draw(u.hit_stop);
    if (battle_paused()) return;
    u.velocity = {0, -65536, 0};
    u.loop_limit = 0;
    // With the probe on, a blocked climb stands still but its ticks still count, so the dive
    // begins on time anyway.
    if (!params.probe_climb || u.test_velocity_move(u.velocity, kMoveAll) == nullptr) u.move_by(u.velocity);
    u.action_counter_b = wrap_add(u.action_counter_b, battle_ticks());
    if (u.action_counter_b <= 16) return;
    u.state_timer = 1;
    u.action_counter_b = 0;
    if (const Unit* t = u.target; t != nullptr) {
      // The aim is where the target will be after lead ticks at its present velocity: with a lead
      // of 10 and 2 units a tick it lies 20 units ahead. It is taken once, so the dive does not
      // follow later turns.
      const std::int32_t lead = params.lead_ticks;
      std::int32_t aim_y = wrap_add(wrap_sub(t->y, t->height * 8192), wrap_mul(lead, t->velocity[1]));
      // Y grows downward, so taking the larger value keeps the aim from lying above the ceiling.
      if (params.limit_aim_height) aim_y = std::max(aim_y, kAimCeiling);
      const Vec4 aim{wrap_add(t->x, wrap_mul(lead, t->velocity[0])), aim_y,
                     wrap_add(t->z, wrap_mul(lead, t->velocity[2])), 0};
      Vec4 dir{};
      direction_unit(dir, position_of(u), aim);
      u.velocity = {wrap_mul(params.dive_speed, dir[0]), wrap_mul(params.dive_speed, dir[1]),
                    wrap_mul(params.dive_speed, dir[2])};
    } else {
      u.velocity = {0, params.blind_dive_y, 0};
    }
    u.reset_animation();
    return;
  }

  if (u.state_timer == 1) {
    // The dive: it ends on the stage edge or an obstacle, on the floor, with the animation, or on a hit.
    bool ends = false;
    if (!battle_paused()) {
      // Only the stage wall stops the dive here. A unit in the way does not, so the dive can reach
      // it and the contact test below can hit.
      if (u.test_velocity_move(u.velocity, kMoveAll) != stage_wall()) {
        u.move_by(u.velocity);
      } else {
        ends = true;
      }
    }
    u.loop_limit = params.dive_loop_limit;
    u.anim = params.dive_anim;
    if (const std::int32_t f = u.floor_below().raw; u.y > f) {
      u.y = f;
      ends = true;
    }
    // The end is only noted so far, so the last frame is still drawn and, unless paused, can still
    // hit.
    if (u.draw(u.hit_stop) == -1) ends = true;
    if (!battle_paused() && enemy_contact_test(u)) ends = true;
    if (!ends) return;
    u.state_timer = 2;
    // The bounce starts 20 units a tick upward and 8 away from the facing side. The z speed of the
    // dive is kept.
    u.velocity[1] = -81920;
    u.velocity[0] = u.facing[0] > 0 ? -0x8000 : 0x8000;
    u.reset_animation();
    u.anim = 6;
    u.draw(u.hit_stop);
    return;
  }

  // The bounce and the fall.
  const Unit* in_way = u.test_velocity_move(u.velocity, kMoveAll);
  // The stage wall ends the bounce at once, but other obstacles count only while falling, so the
  // unit can rise away from whatever it has just struck.
  if (in_way == stage_wall() || (in_way != nullptr && u.velocity[1] > 0)) {
    u.action = 0;
    u.launched = 0;
    u.begin_action();  // the common fall step brings it down
    return;
  }
  u.loop_limit = 0;
  u.velocity[1] = wrap_add(u.velocity[1], wrap_mul(battle_ticks(), 4096));
  u.draw(u.hit_stop);
  // With the probe on, a blocked unit stays in place while its fall speed keeps growing. From
  // -81920 it turns positive after 21 ticks, and then the test above ends the action.
  if (!battle_paused() && (!params.probe_fall || u.test_velocity_move(u.velocity, kMoveAll) == nullptr))
    u.move_by(u.velocity);
  if (u.y > u.floor_below().raw) {
    u.action = 0;
    u.ground_state = 0;
    u.launched = 0;
    u.begin_action();
  }
}

std::unique_ptr<EnemyUnit> create_enemy_harrowhawk() { return std::make_unique<EnemyHarrowhawk>(); }
std::unique_ptr<EnemyUnit> create_enemy_garmoth() { return std::make_unique<EnemyGarmoth>(); }

}  // namespace kv::game::battle
