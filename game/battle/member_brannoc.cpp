// Character 7's combatant: the PartyUnit pattern with ten killer moves. Several moves read their parameters
// from the character's data file (load_member_data with id 7); the effect shots a move keeps are held in
// held_shots and released when the move is cut off or the battle ends.
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/attack_shot.h"
#include "game/battle/battle_globals.h"
#include "game/battle/battle_math.h"
#include "game/battle/battle_sound.h"
#include "game/battle/battle_standins.h"
#include "game/battle/camera.h"
#include "game/battle/damage.h"
#include "game/battle/effect_tasks.h"
#include "game/battle/member_classes.h"
#include "game/battle/movement.h"
#include "game/battle/particles.h"
#include "game/battle/party_classes.h"
#include "game/battle/party_factory.h"
#include "game/battle/shot_pool.h"
#include "game/battle/sprite_pool.h"
#include "game/battle/unit_base.h"
#include "game/battle/unit_draw.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_sub;

constexpr int kCharacter = 7;
// Cost bytes of the killer moves in the battle program: table + move id.
constexpr std::uint32_t kCostTable = 0x8006B2BF;
// Data-file tables: the full-power key frame of move 1 per level, the blade heights of move 4.
constexpr std::uint32_t kStrikeFrameTable = 0x801F1FC4;
constexpr std::uint32_t kBladeHeightTable = 0x801F1E2C;
// The character's afterimage colour and its ribbon trail colours.
constexpr std::uint32_t kAfterimageColour = 0x507020;
constexpr std::int32_t kRibbonOld = 0x308000;
constexpr std::int32_t kRibbonNew = 0x80C020;
constexpr std::int32_t kRibbonLength = 24;
// Knock-back angles of move 1 by facing.
constexpr std::int32_t kAngleFacingLeft = 2958;
constexpr std::int32_t kAngleFacingRight = -910;
constexpr std::int32_t kAwayFromAttacker = 9999;
constexpr std::size_t kHitRoom = 8;
constexpr std::uint16_t kHeldShotKind = 17;
constexpr std::int8_t kHitPause = 4;

bool fighting() { return battle_globals().state == 2; }
bool attack_boxes_off(const BObj& object) { return (object.box_valid & 0x0C) == 0; }
std::int32_t ticks() { return battle_globals().ticks; }

// The zoom kick of a heavy hit: the view's zoom jumps to `zoom` and the camera brings it back to 1.0 at
// `decay` per tick.
void zoom_kick(std::int32_t zoom, std::int32_t decay) {
  BattleGlobals& g = battle_globals();
  if (g.camera == nullptr) return;
  view_globals().zoom = zoom;
  g.camera->set_zoom(4096, decay);
}

// The sprite effect of a hit point: kind by the point's height (near the floor, waist, above the head).
std::int32_t effect_kind_by_height(std::int32_t y, std::int32_t low, std::int32_t middle, std::int32_t high) {
  if (y >= -0x60000) return low;
  if (y >= -0x90000) return middle;
  return high;
}

void brannoc_blade_shot(Shot* shot);

class BrannocUnit final : public PartyUnit {
 public:
  // Only the recolour row and the take-off frames differ from the PartyUnit constructor's values.
  BrannocUnit() {
    palette_match = 1;
    air_frames = {1, 1};
  }

  // Slot 5: the held shots are released; killer move 8 clears the tint, killer move 10 its spell requests.
  void pre_action_hook() override {
    release_held_shots();
    if (state == 23) tint_kind = 0;
    if (state == 25) spell_cache_cancel_owner(this);
  }

  // Slot 7: slower to reach a point than the base member.
  std::int32_t reach_speed(std::int32_t n, const Vec4* point) override {
    const std::int32_t v = wrap_sub(PartyUnit::reach_speed(n, point), 0x68000);
    return v <= 0 ? 1 : v;
  }

  // Slot 34: the victory pose; animation 20 only when bits 8..14 of the draw are all clear.
  void hit_pose() override {
    if (state_timer == 0) {
      state_timer = 1;
      anim = (runtime::rng_next() & 0x7F00) != 0 ? 8 : 20;
    }
    use_main_sprite_set();
    draw(0);
  }

  std::int32_t killer_set_cost(std::int32_t slot) override { return killer_chain_cost(*this, slot); }
  std::int32_t killer_move_cost(std::int32_t slot) override { return killer_cost_from_table(*this, kCostTable, slot); }

  void killer_move_update(std::int32_t n) override {
    switch (n) {
      case 0:
        launching_strikes();
        break;
      case 1:
        lunges();
        break;
      case 2:
        rising_strikes();
        break;
      case 3:
        blades_or_thrown_shot();
        break;
      case 4:
        report_not_ported("brannoc killer move 5");
        end_move();
        break;
      case 5:
        report_not_ported("brannoc killer move 6");
        end_move();
        break;
      case 6:
        report_not_ported("brannoc killer move 7");
        end_move();
        break;
      case 7:
        report_not_ported("brannoc killer move 8");
        end_move();
        break;
      case 8:
        report_not_ported("brannoc killer move 9");
        end_move();
        break;
      case 9:
        report_not_ported("brannoc killer move 10");
        end_move();
        break;
      default:
        break;
    }
  }

  std::array<std::int32_t, 3> trap_point{};
  std::array<Shot*, 6> held_shots{};
  std::int16_t trap_released = 0;

 private:
  // Releases held shots 0..4 that are still kind-17 shots drawn from this member's sprite bank (a pool slot
  // may have been reused by someone else meanwhile); every slot becomes null.
  void release_held_shots() {
    for (std::size_t i = 0; i < 5; ++i) {
      Shot* s = held_shots[i];
      if (s != nullptr && s->kind == kHeldShotKind && s->sprite_set == sprite_set) shot_release(s);
      held_shots[i] = nullptr;
    }
  }

  void end_move() {
    action = kActionMoveEnd;
    begin_action();
  }

  void keep_afterimage(std::int32_t n) { battle::keep_afterimage(*this, n, kAfterimageColour); }

  void hit_pause_when_on_screen() {
    if (on_screen(this)) battle_globals().hit_stop = kHitPause;
  }

  // The common tail of moves 2, 6 and 7.
  void common_tail() {
    if (attack_boxes_off(*this)) hit_landed = 0;
    free_step(*this);
    reset_texture_entry();
    interrupt_action();
  }

  // Killer move 1: strikes at half power before the data file's key frame, full power from it.
  void launching_strikes() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    anim = static_cast<std::uint16_t>(level);
    if (level > 0) keep_afterimage(level);
    if (interrupt_action() != 0 || battle_paused()) return;
    camera_follow_member();
    std::array<Unit*, kHitRoom> units{};
    std::array<Vec4, kHitRoom> points{};
    const std::int32_t count = overlap_units(units.data(), points.data(), 0);
    if (count > 0 && hit_landed == 0 && stats != nullptr) {
      const std::int16_t attack_value = stats->s16(kStatsAttack + 4);
      stats->set_s16(kStatsAttack + 4, static_cast<std::int16_t>(attack_value - 4));
      const std::int32_t angle = facing[0] < 0 ? kAngleFacingLeft : kAngleFacingRight;
      const std::int32_t full_frame =
          load_member_data(kCharacter, kStrikeFrameTable + static_cast<std::uint32_t>(level));
      const bool full = frame >= full_frame;
      if (apply_damage(this, count, units.data(), points.data(), full ? 256 : 128, angle, 0)) {
        if (afterimage != nullptr) afterimage->capture_kind = 1;
        for (std::int32_t i = 0; i < count; ++i) {
          const Vec4& p = points[static_cast<std::size_t>(i)];
          Sprite* s = take_unit_effect(this, effect_kind_by_height(p[1], 4, 6, 5), 1);
          if (full) {
            if (on_screen(this)) zoom_kick(0x167C, 100);
            play_battle_se(72, this);
            play_battle_se(73, this);
          }
          if (s != nullptr) {
            Sprite::set_position_v(s, p);
            s->depth_bias = 2;
          }
        }
      } else {
        for (std::int32_t i = 0; i < count; ++i) {
          const Vec4& p = points[static_cast<std::size_t>(i)];
          Sprite* s = take_unit_effect(this, effect_kind_by_height(p[1], 7, 9, 8), 1);
          if (s != nullptr) {
            Sprite::set_position_v(s, p);
            s->depth_bias = 2;
          }
        }
      }
      stats->set_s16(kStatsAttack + 4, attack_value);
      hit_pause_when_on_screen();
    }
    if (attack_boxes_off(*this)) hit_landed = 0;
  }

  // Killer move 2: lunges; an early hit marks the target, a later one bursts at it.
  void lunges() {
    const std::int32_t level = killer_level(*this);
    const std::int32_t sign = facing_sign(*this);
    loop_limit = 1;
    velocity[0] = 0;
    camera_follow_member();
    anim = static_cast<std::uint16_t>(far_flag);
    if (level > 0 && ribbon == nullptr) {
      ribbon = ribbon_trail_spawn(this, kRibbonLength, kRibbonOld, kRibbonNew);
      if (ribbon != nullptr) ribbon->back_ref = &ribbon;
    }
    if (battle_paused()) {
      reset_texture_entry();
      interrupt_action();
      return;
    }
    std::array<Unit*, kHitRoom> units{};
    std::array<Vec4, kHitRoom> points{};
    const std::int32_t count = overlap_units(units.data(), points.data(), 0);
    if (count > 0 && hit_landed == 0) {
      const bool dealt =
          apply_damage(this, count, units.data(), points.data(), (level + 2) * 128, kAwayFromAttacker, 0);
      const bool early = far_flag != 0 ? frame <= 12 : frame < 8;
      if (early) {
        if (dealt) {
          move_timer = 1;
          Sprite* s = sprite_spawn(4, 0, this, nullptr);
          if (s != nullptr) {
            Sprite::set_data_target(s, units[0], 0, -0x50000, 0);
            Sprite::set_fade(s, 128, -4, 12);
            s->facing[0] = facing[0];
          }
        }
      } else if (move_timer != 0) {
        play_battle_se(41, this);
        Sprite* s = sprite_spawn(3, 0, this, nullptr);
        if (s != nullptr) {
          Sprite::set_position_v(s, points[0]);
          Sprite::set_fade(s, 128, -2, 10);
          s->scale_x = s->scale_y = (level + 1) * 4096;
          s->scale_speed = {128, 128};
          s->spin = 45;
          s->depth_bias = 8;
        }
        for (std::int32_t i = 0; i < 16 * (level + 1); ++i) {
          Vec4 to{};
          battle::random_point_near(to, points[0], 1000);
          particle_spawn_1(points[0], to, 0x801020, 0xFF4080, 120, 0x18000, -256);
        }
        hit_pause_when_on_screen();
      }
    }
    if (far_flag == 0) {
      if (frame >= 8 && frame <= 10) velocity[0] = 81920 * sign;
    } else if (frame >= 3 && frame <= 9) {
      velocity[0] = 0xC000 * sign;
    } else if (frame >= 14 && frame <= 20) {
      velocity[0] = 81920 * sign;
    }
    common_tail();
  }

  // Killer move 3: rising strikes; the alternative form adds two rising effects in the far form.
  void rising_strikes() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    camera_follow_member();
    anim = static_cast<std::uint16_t>(far_flag);
    keep_afterimage(level);
    if (!battle_paused() && far_flag != 0 && alt_form != 0 &&
        ((move_timer == 0 && frame > 3) || (move_timer == 1 && frame > 9))) {
      move_timer += 1;
      Sprite* s = take_unit_effect(this, 5, 1);
      if (s != nullptr) {
        Sprite::place_at_unit(s, this, 0, 84, 0);
        s->depth_bias = 2;
      }
    }
    std::array<Unit*, kHitRoom> units{};
    std::array<Vec4, kHitRoom> points{};
    const std::int32_t count = overlap_units(units.data(), points.data(), 0);
    if (hit_landed == 0) {
      if (count == 0) {
        interrupt_action();
        return;
      }
      if (apply_damage(this, count, units.data(), points.data(), (level + 2) * 128, kAwayFromAttacker, 0)) {
        const bool late = frame >= 7;
        Sprite* s = take_unit_effect(this, late ? 4 : 3, 1);
        if (s != nullptr) {
          Unit* u = units[0];
          Sprite::set_data_target(s, u, points[0][0] - u->x, y - (late ? 0x40000 : 0x58000) - u->y,
                                  points[0][2] - u->z);
          s->depth_bias = 2;
          s->facing[0] = facing[0];
          if (late) s->scale_x = s->scale_y = (level + 3) * 1024;
        }
      }
      if (hit_landed == 0) {
        interrupt_action();
        return;
      }
    }
    if (attack_boxes_off(*this)) hit_landed = 0;
    interrupt_action();
  }

  // Killer move 4: with the alternative form a fan of blades at heights from the data file, else one thrown
  // attack shot.
  void blades_or_thrown_shot() {
    const std::int32_t level = killer_level(*this);
    face_target(*this, 0x40000);
    loop_limit = 1;
    if (alt_form != 0) {
      anim = static_cast<std::uint16_t>(level);
      if (!battle_paused() && move_phase == 0 && frame >= level + 11 && frame != 0xFF && fighting()) {
        move_phase = 1;
        std::array<std::int32_t, 3> heights{};
        for (std::size_t k = 0; k < heights.size(); ++k) {
          heights[k] = load_member_data(kCharacter, kBladeHeightTable + static_cast<std::uint32_t>(k));
        }
        const std::int32_t n = level == 0 ? 2 : level + 3;
        Shot* last = nullptr;
        for (std::int32_t i = 0; i < n; ++i) {
          Shot* shot = take_move_shot(brannoc_blade_shot);
          if (shot == nullptr) continue;
          shot->x = x + facing[0];
          shot->y = y + heights[static_cast<std::size_t>(i / 2)] * 4096 - 0x60000;
          shot->z = z + (i & 1) * 0x50000 - 0x28000;
          shot->anim = static_cast<std::uint16_t>(i / 2 + 7);
          shot->velocity[0] = 0x28000 * facing_sign(*this);
          shot->facing[0] = velocity[0];
          shot->work0 = facing[0];
          take_shot(shot, level);
          camera_follow_target(24);
          last = shot;
        }
        if (last != nullptr) play_battle_se(31, last);
      }
    } else {
      anim = 0;
      if (!battle_paused() && move_phase == 0 && frame > 2 && frame != 0xFF && fighting()) {
        move_phase = 1;
        play_battle_se(31, this);
        AttackShotParams& params = shot_params_reset(1);
        params.speed = 32;
        params.life = 40;
        params.flags = 6;
        params.target = target;
        const Vec4 start{x_ahead(128), y - 0x80000, z, 0};
        shot_spawn_attack(this, start, params, this);
      }
    }
    interrupt_action();
  }
};

// Move 4's blade: flies straight, trails a ribbon, and pins a mark on the first unit it cuts.
void brannoc_blade_shot(Shot* shot) {
  // The blade is drawn with the facing it was thrown with; its hit box is symmetric about its x, so the
  // facing does not move it.
  const std::int32_t saved_facing = shot->facing[0];
  shot->facing[0] = shot->work0;
  shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1));
  shot->facing[0] = saved_facing;
  shot->set_box_around(24, 6, 16);
  if (battle_paused()) return;
  shot->work2 += ticks();
  if (shot->work2 > 40 && shot->work1 == 0) shot->work1 = 1;
  if (shot->work3 == 0) {
    shot->work3 = 1;
    shot->trail = ribbon_trail_spawn(shot, kRibbonLength, kRibbonOld, kRibbonNew);
    if (shot->trail != nullptr) shot->trail->back_ref = &shot->trail;
  }
  if (shot->fade_out() != 0) {
    if (shot->trail != nullptr) shot->trail->stop = 1;
    return;
  }
  std::array<Unit*, kHitRoom> units{};
  std::array<Vec4, kHitRoom> points{};
  const std::int32_t count = shot->overlap_units(units.data(), points.data(), 0);
  if (shot->hit_units(192, 0) == 0) {
    shot->move_by(shot->velocity);
    return;
  }
  Sprite* s = sprite_spawn_simple(shot, 7);
  if (s != nullptr && count > 0) {
    Unit* u = units[0];
    Sprite::set_data_target(s, u, points[0][0] - u->x, shot->y - u->y, points[0][2] - u->z);
    s->facing[0] = shot->facing[0];
    Sprite::set_fade(s, 128, -4, 16);
    s->depth_bias = 2;
    s->blend = 2;
  }
  if (shot->trail != nullptr) shot->trail->stop = 1;
  shot_release(shot);
}

}  // namespace

std::unique_ptr<PartyUnit> create_brannoc_unit() { return std::make_unique<BrannocUnit>(); }

}  // namespace kv::game::battle
