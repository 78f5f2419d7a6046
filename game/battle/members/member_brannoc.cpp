// Character 7's combatant: the PartyUnit pattern with ten killer moves. Several moves read their parameters
// from the character's data file (load_member_data with id 7); the effect shots a move keeps are held in
// held_shots and released when the move is cut off or the battle ends.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_sub;

constexpr int kBrannocId = 7;
// Cost bytes of the killer moves in the battle program: table + move id.
constexpr std::uint32_t kBrannocCostTable = 0x8006B2BF;
// Data-file tables: the full-power key frame of move 1 per level, the blade heights of move 4.
constexpr std::uint32_t kStrikeFrameTable = 0x801F1FC4;
constexpr std::uint32_t kBladeHeightTable = 0x801F1E2C;
// The character's afterimage colour and its ribbon trail colours.
constexpr std::uint32_t kBrannocAfterimage = 0x507020;
constexpr std::int32_t kRibbonOld = 0x308000;
constexpr std::int32_t kRibbonNew = 0x80C020;
constexpr std::int32_t kRibbonLength = 24;
// Knock-back angles of move 1 by facing.
constexpr std::int32_t kAngleFacingLeft = 2958;
constexpr std::int32_t kAngleFacingRight = -910;
constexpr std::int32_t kAwayFromAttacker = 9999;
constexpr std::uint16_t kHeldShotKind = 17;
constexpr std::int8_t kHitPause = 4;
// Killer move 5: the trap's wall heights in the data file, the triangle's side offset, the radius within
// which the closing walls hit, the probe flags of the landing search; the states of moves 5, 6 and 10.
constexpr std::uint32_t kWallHeightTable = 0x801F1FC8;
constexpr std::int32_t kTrapSide = 1228800;
constexpr std::int32_t kTrapRadius = 819200;
constexpr std::uint32_t kTrapProbe = 7;
constexpr std::uint8_t kTrapState = 20;
constexpr std::uint8_t kColumnState = 21;
constexpr std::uint8_t kSpellState = 25;
// Killer move 10 casts battle spell 64; the running cast it follows is of kind 21.
constexpr std::int32_t kSpellId = 64;
constexpr std::int32_t kBrannocCastKind = 21;

// The battle's end condition: past the fight, with the end countdown at 19 or less.
bool battle_ending() {
  const BattleGlobals& g = battle_globals();
  return g.state >= 3 && g.end_timer <= 19;
}
bool attack_boxes_off(const BObj& object) { return (object.box_valid & 0x0C) == 0; }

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
void brannoc_wall_beam(Shot* shot);
void brannoc_wall_post(Shot* shot);
void brannoc_column_shot(Shot* shot);
void brannoc_spark_shot(Shot* shot);
void brannoc_wave_shot(Shot* shot);
void brannoc_thrust_shot(Shot* shot);
void brannoc_marker_shot(Shot* shot);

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
  std::int32_t reach_speed(runtime::Whole n, const Vec4* point) override {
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
  std::int32_t killer_move_cost(std::int32_t slot) override {
    return killer_cost_from_table(*this, kBrannocCostTable, slot);
  }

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
        trap();
        break;
      case 5:
        twin_columns();
        break;
      case 6:
        wave();
        break;
      case 7:
        blink_strikes();
        break;
      case 8:
        charged_thrust();
        break;
      case 9:
        spell();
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

  void keep_afterimage(std::int32_t n) { battle::keep_afterimage(*this, n, kBrannocAfterimage); }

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
          load_member_data(kBrannocId, kStrikeFrameTable + static_cast<std::uint32_t>(level));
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
            Sprite::set_data_target(s, units[0], runtime::Fx12{0}, runtime::Fx12{-0x50000}, runtime::Fx12{0});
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
          battle::random_point_near(to, points[0], runtime::Whole{1000});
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
        Sprite::place_at_unit(s, this, runtime::Whole{0}, runtime::Whole{84}, runtime::Fx12{0});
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
          Sprite::set_data_target(s, u, runtime::Fx12{points[0][0] - u->x},
                                  runtime::Fx12{y - (late ? 0x40000 : 0x58000) - u->y},
                                  runtime::Fx12{points[0][2] - u->z});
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
          heights[k] = load_member_data(kBrannocId, kBladeHeightTable + static_cast<std::uint32_t>(k));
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
        const Vec4 start{x_ahead(runtime::Whole{128}).raw, y - 0x80000, z, 0};
        shot_spawn_attack(this, start, params, this);
      }
    }
    interrupt_action();
  }

  // The ending of a held-shot move: the held shots go as in the cut-off hook, then the move ends.
  void end_held_shot_move() {
    pre_action_hook();
    end_move();
  }

  // Killer move 5: the member leaps over the target, lands at a corner of a triangle around it, raises three
  // walls that hold it, and closes them on it.
  void trap() {
    if (move_phase < 5 && unit_is_out(target)) {
      end_move();
      return;
    }
    const StageGlobals& stage = stage_globals();
    // The landing corner: ahead of the trap point, searched in steps toward the far side of the stage.
    std::int32_t cx = std::min(trap_point[0] + 0x60000, stage.area[kAreaXMax] - 0x40000);
    std::int32_t cz = trap_point[2] - kTrapSide;
    while (test_move({cx - x, 0, cz - z}, kTrapProbe) != nullptr) {
      cz += 409600;
      if (cz > stage.area[kAreaZMax]) {
        ground_state = 0;
        end_move();
        return;
      }
    }
    std::array<Vec4, 3> corners{Vec4{cx, 0, cz, 0}, Vec4{trap_point[0] - kTrapSide, 0, trap_point[2] + kTrapSide, 0},
                                Vec4{trap_point[0] + 0x168000, 0, trap_point[2] + kTrapSide, 0}};
    for (Vec4& c : corners) c[1] = stage_floor_under(runtime::Fx12{c[0]}, runtime::Fx12{c[2]}).raw;
    const Vec4 centre{(corners[0][0] + corners[1][0] + corners[2][0]) / 3,
                      (corners[0][1] + corners[1][1] + corners[2][1]) / 3,
                      (corners[0][2] + corners[1][2] + corners[2][2]) / 3, 0};
    switch (move_phase) {
      case 0:
        anim = static_cast<std::uint16_t>(far_flag);
        if (frame > 0 && frame != 0xFF) {
          face_target(*this, 0x40000);
          velocity = {(far_flag != 0 ? 0x8000 : 0x4000) * facing_sign(*this), -8192, 0};
          ground_state = 1;
          trail_sprite = 1;
          move_phase = 1;
          play_battle_se(38, this);
          trap_released = 0;
        }
        draw(0);
        break;
      case 1: {
        if (!battle_paused()) {
          camera_follow_member();
          land_step(128);
        }
        state_timer = 0;
        if (draw(0) != -1) {
          if (target != nullptr) trap_point = {target->x, target->y, target->z};
          break;
        }
        ground_state = 0;
        trail_sprite = 0;
        move_phase = 2;
        reset_animation();
        x = corners[0][0];
        y = corners[0][1];
        z = corners[0][2];
        facing = {-0x40000, 0, 0};
        anim = 3;
        play_battle_se(30, this);
        for (std::size_t k = 1; k <= 2; ++k) {
          Shot* post = take_move_shot(brannoc_wall_post);
          if (post == nullptr) continue;
          post->x = corners[k][0];
          post->y = corners[k][1];
          post->z = corners[k][2];
          post->facing[0] = k == 1 ? 0x40000 : -0x40000;
          post->anim = 2;
          post->work3 = static_cast<std::int32_t>(k - 1);
          take_shot(post, 0);
        }
        [[fallthrough]];
      }
      case 2:
        draw(0);
        if (!battle_paused() && frame > 18 && frame != 0xFF) {
          if (state_timer == 0) {
            random_voice();
            play_battle_se(74, this);
            battle_se_ramp_down(play_battle_se(52, this), 60);
            state_timer = 1;
            for (std::size_t i = 0; i < 3; ++i) {
              for (std::size_t j = 1; j <= 2; ++j) {
                wall_beam(corners[i], corners[(i + j) % 3], 4, -614400);
              }
            }
          }
          move_timer += 8 * battle_ticks();
          if (move_timer > 256) {
            move_phase = 3;
            move_timer = 256;
          }
        }
        break;
      case 3:
        draw(0);
        for (std::size_t i = 0; i < 3; ++i) wall_beam(corners[i], corners[(i + 1) % 3], 8, -0x190000);
        for (std::int32_t k = 0; k < 8; ++k) {
          const Vec4 ring{centre[0], centre[1] - k * 0x1E000, centre[2], 0};
          particle_spawn_3(ring, 12, 96, 32 - 2 * k, 60, 0x102040, 0x3060C0, 100, 0);
        }
        move_clock = play_battle_se(45, this);
        state_timer = 0;
        move_phase = 4;
        break;
      case 4:
        if (battle_paused()) {
          battle_se_set_value(move_clock, 6);
        } else {
          battle_se_fade(move_clock, 60, 10);
        }
        reset_texture_entry();
        draw(0);
        if (!battle_paused()) {
          for (int k = 0; k < 2; ++k) {
            Sprite* s = overlay_sprite_spawn_32(8, 1, nullptr);
            if (s == nullptr) continue;
            Vec4 p{};
            random_point_in_circle(p, centre, 100);
            Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{centre[1]}, runtime::Fx12{p[2]});
            s->scale_x = s->scale_y = random_between(4096, 8192);
            Sprite::set_fade(s, 128, -4, 8);
            s->depth_bias = 2;
            s->palette_override = 5;
            s->accel[1] = -2048;
          }
          state_timer += battle_ticks();
          if (state_timer > 60) {
            move_phase = 5;
            close_walls(centre);
          }
        }
        break;
      default:
        reset_texture_entry();
        draw(0);
        move_timer -= 4 * battle_ticks();
        if (move_timer <= 0) end_move();
        break;
    }
    if (state == kTrapState && move_phase >= 2 && move_phase <= 4) hold_target();
    if (state == kTrapState && move_phase >= 2) draw_walls(corners);
  }

  // One wall beam of the trap from one corner toward another (its velocity is the span it is drawn over).
  void wall_beam(const Vec4& from, const Vec4& to, std::uint16_t beam_anim, std::int32_t height) {
    Shot* beam = take_move_shot(brannoc_wall_beam);
    if (beam == nullptr) return;
    beam->x = from[0];
    beam->y = from[1];
    beam->z = from[2];
    beam->velocity = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    beam->anim = beam_anim;
    beam->work0 = height;
    beam->owner = this;
    share_sprite_set(beam);
  }

  // The walls close: a target still within 200 units of the centre takes the blow.
  void close_walls(const Vec4& centre) {
    Unit* t = target;
    if (t == nullptr || unit_is_out(t)) return;
    if (point_distance({t->x, t->y, t->z}, {centre[0], centre[1], centre[2]}).raw >= kTrapRadius) return;
    const Vec4 upper{t->x, (*t->hit_box(0))[1], t->z, 0};
    apply_damage(this, 1, &t, &upper, 768, kAwayFromAttacker, 0);
    play_battle_se(72, t);
    play_battle_se(76, t);
  }

  // Phases 2 to 4 hold the target in place until a hit shakes it loose; an enemy whose own hold block is set
  // is not held at all.
  void hold_target() {
    Unit* t = target;
    if (t == nullptr) return;
    if (const auto* e = dynamic_cast<const EnemyUnit*>(t); e != nullptr && e->hold_block != 0) return;
    if (t->shake_time > 0) {
      trap_released = 1;
    } else if (trap_released == 0) {
      t->cooldown = 2;
    }
  }

  // The three walls, each four quads from the floor up to the data file's heights at its two ends.
  void draw_walls(const std::array<Vec4, 3>& corners) {
    load_battle_view_gte();
    const auto level = static_cast<std::int32_t>(move_timer);
    const std::uint32_t base = scale_colour(0x805000, level) | 0x3A000000u;
    const std::uint32_t top = scale_colour(0xC0A040, level);
    const std::array<std::uint32_t, 4> colours{base, base & 0xFFFFFFu, top, top};
    for (std::size_t side = 0; side < 3; ++side) {
      const Vec4& a = corners[side];
      const Vec4& b = corners[(side + 1) % 3];
      const std::int32_t ha = load_member_data(kBrannocId, kWallHeightTable + 2 * static_cast<std::uint32_t>(side));
      const std::int32_t hb = load_member_data(kBrannocId, kWallHeightTable + 2 * static_cast<std::uint32_t>(side) + 1);
      for (std::int32_t q = 0; q < 4; ++q) {
        const auto at = [&](std::int32_t k, bool upper) {
          const std::int32_t h = upper ? (ha * (4 - k) + hb * k) / 4 * 4096 : 0;
          return Vec4{a[0] + (b[0] - a[0]) / 4 * k, a[1] + (b[1] - a[1]) / 4 * k - h, a[2] + (b[2] - a[2]) / 4 * k, 0};
        };
        const auto whole = [](const Vec4& v) {
          return psyq::ShortVector{static_cast<std::int16_t>(v[0] >> 12), static_cast<std::int16_t>(v[1] >> 12),
                                   static_cast<std::int16_t>(v[2] >> 12), 0};
        };
        spell_gte_point({whole(at(q, false)), whole(at(q + 1, false)), whole(at(q, true)), whole(at(q + 1, true))},
                        colours);
      }
    }
  }

  // Killer move 6: two columns rise beside the member and pour sparks at the target.
  void twin_columns() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 0;
    if (!battle_paused()) camera_follow_member();
    if (battle_ending()) {
      end_held_shot_move();
      return;
    }
    switch (move_phase) {
      case 0: {
        loop_limit = 1;
        anim = 0;
        if (draw(0) != -1) return;
        reset_animation();
        move_phase = 1;
        const auto o = static_cast<std::int32_t>(runtime::rng_below(2));
        for (std::int32_t g = 0; g < 2; ++g) {
          Shot* column = take_move_shot(brannoc_column_shot);
          if (column == nullptr) continue;
          column->place_at_unit(this, 0, 0, 0);
          take_shot(column, level);
          column->depth_bias = static_cast<std::int8_t>(g - 4);
          column->anim = static_cast<std::uint16_t>(level > 0 || o == g ? g + 3 : g + 5);
        }
        BattleGlobals& bg = battle_globals();
        if (camera_follow != 0 && bg.camera != nullptr)
          bg.camera->set_focus_point({0x12C000 * facing_sign(*this), 0, 0});
        camera_point_at_target(260);
        return;
      }
      case 1:
        loop_limit = 0;
        anim = 2;
        if (!battle_paused()) move_timer += battle_ticks();
        if (interrupt_action() != 0) return;
        if (move_timer >= 243) {
          reset_animation();
          move_phase = 2;
        }
        return;
      default:
        loop_limit = 1;
        anim = 1;
        interrupt_action();
        return;
    }
  }

  // Killer move 7: a strike that sends a wave along the ground.
  void wave() {
    const std::int32_t level = killer_level(*this);
    const std::int32_t sign = facing_sign(*this);
    loop_limit = 1;
    velocity[0] = 0;
    if (battle_ending()) {
      end_held_shot_move();
      return;
    }
    camera_follow_member();
    anim = static_cast<std::uint16_t>(far_flag);
    keep_afterimage(level);
    if (battle_paused()) {
      reset_texture_entry();
      interrupt_action();
      return;
    }
    std::array<Unit*, kHitRoom> units{};
    std::array<Vec4, kHitRoom> points{};
    const std::int32_t count = overlap_units(units.data(), points.data(), 0);
    if (count > 0 && hit_landed == 0) {
      apply_damage(this, count, units.data(), points.data(), (level + 2) * 128, kAwayFromAttacker, 0);
    }
    if (move_clock == 0 && frame >= (far_flag != 0 ? 14 : 6) && frame != 0xFF && fighting()) {
      move_clock = 1;
      Shot* wave = take_move_shot(brannoc_wave_shot);
      if (wave != nullptr) {
        play_battle_se(33, wave);
        wave->place_at_unit(this, 128, 0, 0);
        wave->anim = static_cast<std::uint16_t>(level + 2);
        wave->velocity[0] = 0x10000 * sign;
        take_shot(wave, level);
      }
    }
    if (far_flag != 0 && frame >= 3 && frame <= 9) velocity[0] = 0xC000 * sign;
    common_tail();
  }

  // The 32 light streaks of a blink strike, converging on the member from random directions.
  void blink_streaks() {
    for (int k = 0; k < 32; ++k) {
      const auto w = static_cast<std::int32_t>(runtime::rng_below(4096));
      const std::int32_t incline = random_between(-1024, 1024);
      const std::int32_t cw = battle_cos(w);
      // Divided, not shifted: a negative product rounds toward zero.
      const std::int32_t dx = cw * battle_cos(incline) / 4096;
      const std::int32_t dz = cw * battle_sin(incline) / 4096;
      const std::int32_t sw = battle_sin(w);
      const auto point = [&](std::int32_t d) { return Vec4{x + dx * d, y - sw * d - 0x50000, z + dz * d, 0}; };
      particle_spawn_1(point(1200), point(600), 0x201000, 0xE0C040, 720, 0x1C000, 0);
    }
    if (on_screen(this)) {
      view_globals().colour_scale = {384, 384, 384};
      BattleGlobals& g = battle_globals();
      g.tint_fading = 1;
      g.tint_delay = 2;
      g.tint_speed = 32;
      zoom_kick(0x1388, 200);
    }
  }

  // The step back after the last blink strike: the first of the widening tries whose smaller try was free too.
  void step_back() {
    const std::int32_t back = -facing_sign(*this);
    bool previous_free = false;
    velocity[0] = 0;
    for (std::int32_t v = 0x90000; v <= 0x2D0000; v += 0x30000) {
      const bool free = test_velocity_move({v * back, 0, 0}, kTrapProbe) == nullptr;
      if (free && previous_free) {
        velocity[0] = v * back;
        move_by(velocity);
        return;
      }
      previous_free = free;
    }
  }

  // Killer move 8: the member vanishes and strikes from point to point around the target, L + 2 times.
  void blink_strikes() {
    const std::int32_t level = killer_level(*this);
    const BattleGlobals& bg = battle_globals();
    if (!fighting() && bg.end_timer <= 23) {
      if (move_phase == 3) {
        loop_limit = 1;
        anim = 5;
        interrupt_action();
      } else {
        end_held_shot_move();
      }
      return;
    }
    if (!battle_paused() && afterimage != nullptr) afterimage->capture_kind = 1;
    switch (move_phase) {
      case 0:
        if (!battle_paused()) {
          if (level > 0) keep_afterimage(2);
          camera_follow_member();
          free_step(*this);
          if (frame > 1 && frame != 0xFF && move_timer == 0 && fighting()) {
            move_timer = 1;
            gather_rings(level);
          }
        }
        anim = static_cast<std::uint16_t>(far_flag);
        draw(0);
        if (frame >= 8 && frame != 0xFF) {
          move_phase = 1;
          move_timer = 0;
          velocity[0] = 0xC000 * facing_sign(*this);
          play_battle_se(29, this);
        }
        return;
      case 1: {
        if (!battle_paused()) free_step(*this);
        state_timer = 0;
        if (draw(0) != -1) return;
        keep_distance = 16;
        move_phase = 2;
        move_timer = 1;
        Vec4 p{};
        if (!next_move_point(p)) {
          end_move();
          return;
        }
        x = p[0];
        y = p[1];
        z = p[2];
        reset_animation();
        return;
      }
      case 2:
        strikes(level);
        return;
      default:
        loop_limit = 1;
        anim = 5;
        interrupt_action();
        return;
    }
  }

  // Move 8's gathering: a flash at the member and four rings held on the target.
  void gather_rings(std::int32_t level) {
    Sprite* flash = sprite_spawn(7, 0, this, nullptr);
    if (flash != nullptr) {
      Sprite::set_position(flash, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
      Sprite::set_fade(flash, 128, -2, 16);
      flash->depth_bias = 2;
    }
    if (target == nullptr) return;
    for (std::int32_t i = 0; i < 4; ++i) {
      Shot* ring = shot_spawn_17_owned(target, 16, 4, 80 + 5 * i, -3, 60 * level + 240, 0, 2, 1200 - 200 * i, 1);
      held_shots[static_cast<std::size_t>(i)] = ring;
      if (ring == nullptr) continue;
      ring->anim = 7;
      share_sprite_set(ring);
      ring->velocity[0] = random_between(-34, 34);
    }
  }

  // Move 8's phase 2: a strike from each point, then the member fades out and reappears at the next one.
  void strikes(std::int32_t level) {
    const std::int32_t t = battle_ticks();
    if (!battle_paused() && move_timer > 0) {
      move_timer -= t;
      if (move_timer <= 0) blink_streaks();
    }
    std::array<Unit*, kHitRoom> units{};
    std::array<Vec4, kHitRoom> points{};
    const std::int32_t count = overlap_units(units.data(), points.data(), 0);
    if (count > 0 && hit_landed == 0 &&
        apply_damage(this, count, units.data(), points.data(), 256, kAwayFromAttacker, 0) && fighting()) {
      const Vec4& p = points[0];
      for (int k = 0; k < 12; ++k) {
        Sprite* s = take_unit_effect(this, static_cast<std::int32_t>(runtime::rng_below(4)) + 9, 30);
        if (s == nullptr) continue;
        Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{p[1] + random_between(-0xE0000, 0x60000)},
                             runtime::Fx12{p[2]});
        const auto spin_angle = static_cast<std::int32_t>(runtime::rng_below(4096));
        const std::int32_t spin_speed = random_between(-68, 68);
        Sprite::set_motion(s, spin_angle, 0, runtime::Whole{32}, runtime::Whole{0}, runtime::Whole{0}, spin_speed, 0,
                           runtime::Whole{4});
      }
    }
    if (move_timer > 0) return;
    if (move_clock != 0) {
      tint_kind = 2;
      const auto grey = static_cast<std::uint8_t>(std::clamp(128 - move_clock, 0, 255));
      tint = {grey, grey, grey};
    }
    // The blink's frame is drawn in the pose the member had; the strike pose shows from the next frame.
    draw(0);
    anim = static_cast<std::uint16_t>(state_timer + 2);
    if (battle_paused() || frame < 1 || frame == 0xFF) return;
    move_clock += 4 * t;
    if (move_clock <= 127) return;
    move_timer = 10;
    state_timer += 1;
    reset_animation();
    if (state_timer > level + 1) {
      move_phase = 3;
      step_back();
      play_battle_se(40, this);
      tint_kind = 0;
      return;
    }
    Vec4 p{};
    if (!next_move_point(p)) {
      end_move();
      return;
    }
    x = p[0];
    y = p[1];
    z = p[2];
    move_clock = 0;
  }

  // Killer move 9: the member charges with a held sound and sparks, then thrusts a shot forward.
  void charged_thrust() {
    const std::int32_t level = killer_level(*this);
    const std::int32_t sign = facing_sign(*this);
    anim = 0;
    if (interrupt_action() != 0 || battle_paused()) return;
    hit_units(256, 0);
    if (attack_boxes_off(*this)) hit_landed = 0;
    if (frame >= 7 && frame <= 11) {
      if (move_timer == 0) {
        move_timer = play_battle_se(69, this);
        battle_se_ramp_up(move_timer, 120);
      }
      const Vec4 p{x_ahead(runtime::Whole{144}).raw, y - 0x90000, z, 0};
      for (int k = 0; k < 2; ++k) {
        Vec4 from{};
        battle::random_point_near(from, p, runtime::Whole{300});
        particle_spawn_1(from, p, 0x201000, 0xE07000, 30, 8192, 1024);
      }
      battle_se_fade(move_timer, 30, 8);
    }
    if (move_phase != 0 || frame < 15 || frame == 0xFF || !fighting()) return;
    move_phase = 1;
    const Vec4 p{x_ahead(runtime::Whole{64}).raw, y - 0x60000, z, 0};
    play_battle_se(48, this);
    Shot* thrust = take_move_shot(brannoc_thrust_shot);
    if (thrust != nullptr) {
      if (far_flag != 0) {
        BattleGlobals& bg = battle_globals();
        if (camera_follow != 0 && bg.camera != nullptr) bg.camera->set_focus_point({0x12C000 * sign, 0, 0});
        thrust->place_at_unit(this, 64, 96, 0);
        thrust->anim = 3;
        thrust->velocity[0] = 81920 * sign;
        camera_point_at_target(45);
      } else {
        thrust->place_at_unit(this, 80, 96, 0);
        thrust->anim = level == 2 ? 2 : 1;
        if (level == 0) thrust->scale_x = thrust->scale_y = 0xC00;
      }
      take_shot(thrust, level);
    }
    for (std::int32_t k = 0; k < 6 * level + 12; ++k) {
      Sprite* s = sprite_spawn(6, 0, this, nullptr);
      if (s == nullptr) continue;
      Sprite::set_position_v(s, p);
      Vec4 v{};
      battle::random_point_near(v, Vec4{}, runtime::Whole{10});
      s->velocity = {v[0], v[1], v[2]};
      Sprite::set_fade(s, 128, -4, 4);
      s->depth_bias = 2;
    }
    for (std::int32_t k = 0; k < 12 * level + 24; ++k) {
      Vec4 to{};
      battle::random_point_near(to, p, runtime::Whole{400});
      particle_spawn_1(p, to, 0x201000, 0xE07000, 6, 0xC000, -128);
    }
  }

  // Killer move 10: the member calls a battle spell; a marker stays over it until the spell data is ready.
  void spell() {
    const std::int32_t level = killer_level(*this);
    if (battle_ending()) {
      end_held_shot_move();
      return;
    }
    if (const SpellCast* c = spell_cast_in_slot(0); c != nullptr && spell_cast_kind(c) == kBrannocCastKind) {
      const std::int32_t progress = spell_cast_progress(c);
      if (move_timer == 3 && progress > 2) {
        end_move();
        return;
      }
      if ((battle_globals().flags & 0x40) != 0 && progress > 1) {
        move_timer = 3;
        return;
      }
    }
    loop_limit = 0;
    anim = move_timer != 0 ? 2 : 0;
    draw(0);
    camera_follow_member();
    if (battle_paused()) return;
    if (move_timer == 1 && loops != 0) {
      move_timer = 2;
      cast_spell(kSpellId, this, target, level);
      return;
    }
    if (move_phase == 0 && fighting() && frame != 0xFF && frame > (alt_form != 0 ? 4 : 7)) {
      move_phase = 1;
      spell_cache_request(kSpellId, 120, this);
      battle_se_ramp_up(play_battle_se(52, this), 30);
      battle_se_ramp_down(play_battle_se(33, this), 40);
      Shot* marker = take_move_shot(brannoc_marker_shot);
      held_shots[5] = marker;
      if (marker != nullptr) {
        marker->place_at_unit(this, 0, 0, 0);
        take_shot(marker, level);
      }
    }
    move_clock += battle_ticks();
    if (move_clock > 120 && move_timer == 0 && spell_cache_state(kSpellId, this) != 1) {
      move_timer = 1;
      Shot* marker = held_shots[5];
      if (marker != nullptr && marker->kind == 51 && marker->callback == brannoc_marker_shot) marker->work1 = 1;
      reset_animation();
      play_battle_se(30, this);
    }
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
  shot->work2 += battle_ticks();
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
    Sprite::set_data_target(s, u, runtime::Fx12{points[0][0] - u->x}, runtime::Fx12{shot->y - u->y},
                            runtime::Fx12{points[0][2] - u->z});
    s->facing[0] = shot->facing[0];
    Sprite::set_fade(s, 128, -4, 16);
    s->depth_bias = 2;
    s->blend = 2;
  }
  if (shot->trail != nullptr) shot->trail->stop = 1;
  shot_release(shot);
}

// The running killer move of a shot's owner (state 16 + index), or -1 when the owner is no party member or
// has left the fight.
std::int32_t owner_move_state(const Shot* shot) {
  const auto* member = dynamic_cast<const PartyUnit*>(shot->owner);
  if (member == nullptr || member->removed != 0) return -1;
  return member->state;
}

void begin_fade(Shot* shot) {
  if (shot->work1 == 0) shot->work1 = 1;
}

// Move 7's wave: rolls along the ground, hits once and swells as it fades.
void brannoc_wave_shot(Shot* shot) {
  shot->depth_bias = 2;
  shot->half_depth = 48;
  shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1));
  if (battle_paused()) return;
  const std::int32_t t = battle_ticks();
  if (shot->work1 != 0 || shot->hit_landed != 0) {
    shot->scale_x += 128 * t;
    shot->scale_y += 128 * t;
  }
  if (shot->work2 > 40) begin_fade(shot);
  shot->work2 += t;
  if (shot->fade_out() != 0) return;
  if (shot->hit_landed == 0) {
    std::array<Unit*, kHitRoom> units{};
    std::array<Vec4, kHitRoom> points{};
    const std::int32_t count = shot->overlap_units(units.data(), points.data(), 0);
    if (count > 0) {
      shot->hit_landed = 1;
      const std::int32_t angle = shot->facing[0] < 0 ? kAngleFacingLeft : kAngleFacingRight;
      apply_damage(shot->owner, count, units.data(), points.data(), (shot->aux + 1) * 128, angle, 0);
      if (shot->owner != nullptr) shot->owner->hit_stop = 0;
      begin_fade(shot);
    }
  }
  shot->move_by(shot->velocity);
}

// Move 5's wall beam: drawn stretched from its position along its velocity; the closing beams (animation 8)
// rise and fade to grey.
void brannoc_wall_beam(Shot* shot) {
  shot->depth_bias = 2;
  if (shot->anim == 8) {
    if (!battle_paused()) {
      const std::int32_t t = battle_ticks();
      shot->work0 -= 40960 * t;
      if (shot->frame == 4) {
        shot->tint_kind = 2;
        shot->work1 += 4 * t;
        const auto grey = static_cast<std::uint8_t>(std::clamp(128 - shot->work1, 0, 255));
        shot->tint = {grey, grey, grey};
        if (shot->work1 >= 128) {
          shot_release(shot);
          return;
        }
      }
    }
  } else {
    shot->loop_limit = 1;
  }
  const Vec4 from{0, shot->work0, 0, 0};
  const Vec4 to{shot->velocity[0], shot->velocity[1], shot->velocity[2], 0};
  if (shot->draw_frame_span(from, to, 5, 3) == -1) shot_release(shot);
}

// Move 5's corner posts: stand while the trap holds, fly off toward the member when the walls close, and fade.
void brannoc_wall_post(Shot* shot) {
  if (shot->work2 != 0) {
    shot->blend = 2;
    shot->tint_kind = 2;
    const auto grey = static_cast<std::uint8_t>(std::clamp(128 - shot->work2, 0, 255));
    shot->tint = {grey, grey, grey};
    if (shot->work2 >= 128) {
      shot_release(shot);
      return;
    }
  }
  shot->draw_with_shadow(4, static_cast<std::uint32_t>(-1));
  if (battle_paused()) return;
  const std::int32_t t = battle_ticks();
  if (owner_move_state(shot) != kTrapState || shot->work2 != 0) shot->work2 += 4 * t;
  const auto* member = dynamic_cast<const PartyUnit*>(shot->owner);
  if (member != nullptr && member->move_phase == 5) {
    if (shot->work1 == 0) {
      shot->work1 = 1;
      shot->anim = static_cast<std::uint16_t>(shot->work3 + 5);
      Vec4 v{};
      direction_flat(v, Vec4{shot->x, shot->y, shot->z, 0}, Vec4{member->x, member->y, member->z, 0},
                     runtime::Whole{14});
      shot->velocity = {v[0], -8192, v[2]};
    }
    shot->work2 += 4 * t;
    shot->move_by(shot->velocity);
    shot->velocity[1] += 512 * t;
  }
}

// Move 10's marker over the member while the spell data loads.
void brannoc_marker_shot(Shot* shot) {
  shot->anim = 1;
  shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1));
  if (owner_move_state(shot) != kSpellState || shot->work1 != 0) shot_release(shot);
}

// Move 6's column: after a while it opens, then pours sparks and spark shots forward with a held sound.
void brannoc_column_shot(Shot* shot) {
  if (shot->fade_out() != 0) return;
  if (owner_move_state(shot) != kColumnState || shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1)) == -1) {
    shot_release(shot);
    return;
  }
  if (shot->work3 != 0) battle_se_fade(shot->work3, 20, 8);
  if (battle_paused()) {
    if (shot->work3 != 0) battle_se_set_value(shot->work3, 8);
    return;
  }
  const std::int32_t t = battle_ticks();
  const auto palette = static_cast<std::uint8_t>((shot->anim == 3 ? 1 : 0) + 2);
  if (shot->work0 > 160 && shot->work2 == 0) {
    shot->work2 = 1;
    if (shot->anim < 5) {
      Sprite* s = sprite_spawn_sub(shot, 10, 1);
      if (s != nullptr) {
        Sprite::place_at_unit(s, shot, runtime::Whole{shot->anim == 3 ? 172 : 0}, runtime::Whole{192},
                              runtime::Fx12{0});
        s->palette_override = palette;
      }
    }
  }
  if (shot->work0 > 170 && shot->work2 == 1) {
    shot->reset_animation();
    shot->loop_limit = 1;
    shot->work2 = 2;
    shot->anim = static_cast<std::uint16_t>(8 - (shot->anim & 1));
  }
  shot->work0 += t;
  if (shot->frame < 9 || shot->frame == 0xFF || shot->anim > 4) return;
  if (shot->work3 == 0) {
    shot->work3 = play_battle_se(45, shot);
    battle_se_fade(shot->work3, 20, 8);
  }
  const std::int32_t d = shot->anim == 3 ? 144 : -16;
  const std::int32_t vx = 0x10000 * facing_sign(*shot);
  const std::int32_t sprite_kind = runtime::rng_below(2) != 0 ? 11 : 13;
  Sprite* s = sprite_spawn_simple(shot, sprite_kind);
  if (s != nullptr) {
    Sprite::place_at_unit(s, shot, runtime::Whole{d}, runtime::Whole{184}, runtime::Fx12{0});
    s->velocity = {vx, random_between(0, 0x4000), 0};
    s->palette_override = palette;
    Sprite::set_fade(s, 128, -2, 2);
  }
  shot->aux2 = static_cast<std::int16_t>(shot->aux2 - t);
  if (shot->aux2 > 0) return;
  shot->aux2 = static_cast<std::int16_t>(shot->aux2 + 16);
  Shot* spark = shot_spawn_51(brannoc_spark_shot);
  if (spark == nullptr) return;
  spark->place_at_unit(shot, d, 184, 0);
  shot->share_sprite_set(spark);
  spark->velocity = {vx, random_between(0, 0x4000), 0};
  spark->palette_override = palette;
  spark->owner = shot->owner;
  spark->aux = shot->aux;
}

// Move 6's spark: flies forward and hits once with the column's element added to the owner's attack.
void brannoc_spark_shot(Shot* shot) {
  shot->half_depth = 24;
  shot->anim = 11;
  shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1));
  if (shot->fade_out() != 0 || battle_paused()) return;
  shot->work2 += battle_ticks();
  if (shot->work2 > 40) begin_fade(shot);
  if (shot->hit_landed == 0) {
    const ElementBitsGuard element(shot->owner, shot->palette_override == 3 ? 2 : 4);
    shot->hit_units(128, 0);
  }
  shot->move_by(shot->velocity);
}

// Move 9's thrust: a blade of light that hits once; the far form's flies with an afterimage.
void brannoc_thrust_shot(Shot* shot) {
  shot->depth_bias = 3;
  shot->half_depth = 48;
  if (shot->anim != 3) shot->loop_limit = 1;
  if (shot->draw_with_shadow(3, static_cast<std::uint32_t>(-1)) == -1) {
    finish_bound_afterimage(shot);
    shot_release(shot);
    return;
  }
  if (battle_paused()) return;
  shot->work2 += battle_ticks();
  if (shot->anim == 3) {
    if (shot->work2 > 40) begin_fade(shot);
    if (bound_afterimage(shot) == nullptr && shot->aux != 0) {
      bind_afterimage(shot, afterimage_spawn(shot, 2 * shot->aux + 2, kBrannocAfterimage, 1));
    }
  }
  if (Afterimage* trail = bound_afterimage(shot); trail != nullptr) trail->capture_kind = 1;
  if (shot->fade_out() != 0) {
    finish_bound_afterimage(shot);
    return;
  }
  if (shot->hit_landed == 0) {
    std::array<Unit*, kHitRoom> units{};
    std::array<Vec4, kHitRoom> points{};
    const std::int32_t count = shot->overlap_units(units.data(), points.data(), 0);
    if (count > 0) {
      shot->hit_landed = 1;
      apply_damage(shot->owner, count, units.data(), points.data(), (shot->aux + 2) * 128, kAwayFromAttacker, 2);
      if (shot->owner != nullptr) shot->owner->hit_stop = 0;
    }
  }
  shot->move_by(shot->velocity);
}

}  // namespace

std::unique_ptr<PartyUnit> create_brannoc_unit() { return std::make_unique<BrannocUnit>(); }

}  // namespace kv::game::battle
