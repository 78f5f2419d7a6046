// Character 6's combatant class: ten killer moves (slot 38), a ranged attack shot in place of the base's
// airborne attack of state 10 (slot 32), the victory pose chosen by the battle's victory grade (slot 34), the
// move costs of slots 36 and 37, and the per-frame behaviours of the move shots (kind 51). The shots that trail
// an afterimage keep it through the afterimage bindings, since a pooled shot has no field for one.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Cost bytes of the moves: move id m costs the byte at this address + m.
constexpr std::uint32_t kQuennaCostTable = 0x8006B28Bu;
// The character's afterimage colour (0xBBGGRR) and mode.
constexpr std::uint32_t kTrailColour = 0x208030;
constexpr std::int32_t kTrailMode = 1;
// The states of killer moves 4 and 9 (16 + index), which their shots watch.
constexpr std::uint8_t kStateBeamMove = 19;
// This is 16 plus case 8 of killer_move_update. If the cases are renumbered this must follow, or
// quenna_hop_shot will believe its owner has left the move and start its ending at once.
constexpr std::uint8_t kStateHopMove = 24;
// The ranged attack's state (the other air state, 11, is the base's).
constexpr std::uint8_t kStateRangedAttack = 10;
// Afterimage capture kind 1: the next copy grows.
constexpr std::uint8_t kGrowingCopy = 1;

// The battle is past its fight and its end countdown has run down to 19 or less.
bool battle_closing() {
  // pulse_stream uses this to break off its wind-up, and dash_through to end the whole move, so
  // that neither holds up the end of the battle.
  const BattleGlobals& g = battle_globals();
  return g.state > kStateFight && g.end_timer <= 19;
}

// Null is accepted, so callers can hand over an afterimage that was not made, as happens at level
// 0.
void set_growing_copy(Afterimage* a) {
  if (a != nullptr) a->capture_kind = kGrowingCopy;
}

// A 12-bit spin step: angle + d wrapped to 0..4095.
std::int16_t spin(std::int16_t angle, std::int32_t d) { return static_cast<std::int16_t>((angle + d) & 0xFFF); }

// Moves the object by its velocity once (times the frame's ticks).
void move_by_velocity(BObj& o) { o.move_by(o.velocity); }

// The GTE transform that draws model coordinates (0, 0, 0) at the point: the view's rotation and, as the
// translation, that rotation applied to the point's offset from the view's eye.
void load_view_at_point(const Vec4& point) {
  const ViewGlobals& view = view_globals();
  // The offsets are taken in fixed point and shifted afterwards. Shifting the point and the eye
  // separately would lose both fractions and could put the result one unit off.
  load_view_at(wrap_sub(point[0], view.frame_eye.x) >> 12, wrap_sub(point[1], view.frame_eye.y) >> 12,
               wrap_sub(point[2], view.frame_eye.z) >> 12);
}

// A funnel band placed at the point with the angles of the direction v.
void draw_band_at(const EffectBandShape& shape, const Vec4& point, const Vec4& v) {
  Vec4 angles{};
  vector_angles(angles, v);
  psyq::LongVector a{angles[0], angles[1], angles[2]};
  set_model_transform({point[0], point[1], point[2]}, a, {4096, 4096, 4096});
  draw_effect_band(shape);
}

// As with any PartyUnit move, killer_move_update does a frame's work and returns, with progress
// kept in move_phase, move_timer and move_clock. Their meaning differs from move to move. The
// shots run by themselves afterwards; two of them watch the member's state number, and the hop
// shot also writes move_timer to tell the member it is finished.
class QuennaUnit : public PartyUnit {
 public:
  QuennaUnit() {
    MemberClassConstants constants;
    constants.palette_row = 1;
    constants.hit_sounds = {76, 78, 79};
    apply_member_class_constants(*this, constants);
  }

  // Slot 32: state 10 fires a ranged attack shot once per pass of the animation; state 11 is the base's.
  void air_move() override {
    if (state != kStateRangedAttack) {
      PartyUnit::air_move();
      return;
    }
    loop_limit = 1;
    anim = 12;
    if (draw(0) == -1) {
      action = 0;
      begin_action();
    }
    hit_stop = 0;
    // Key frames up to 4 clear the phase and the first frame after them fires and sets it. That is
    // what gives one shot for each pass of the animation.
    if (signed_frame(*this) <= 4) {
      move_phase = 0;
      return;
    }
    if (battle_paused() || move_phase != 0) return;
    move_phase = 1;
    play_battle_se(35, this);
    AttackShotParams& p = shot_params_reset(18);
    p.target = target;
    p.speed = 28;
    p.life = 40;
    p.flags = 0x100006;
    p.sprite_step = -4;
    p.sprite_kind = -262154;
    // The height field counts 4 units a step, since 0x4000 / 4096 = 4. A height of 30 starts the
    // shot 120 units above y; y grows downward, hence the subtraction.
    shot_spawn_attack(this, {x, wrap_sub(y, wrap_mul(height, 0x4000)), z, 0}, p, this);
  }

  // Slot 34: the victory pose; its animation is chosen once, on the first call, from the victory grade.
  void hit_pose() override {
    if (state_timer == 0) {
      // Grades other than 0, 1, 2 and 255 match no branch and leave anim as it was.
      const std::uint8_t v = battle_globals().victory_grade;
      if (v == 255) {
        anim = 0;
      } else if (v == 0 || v == 1) {
        anim = 8;
      } else if (v == 2) {
        anim = 17;
      }
      state_timer = 1;
    }
    use_main_sprite_set();
    draw(0);
  }

  std::int32_t killer_move_cost(std::int32_t slot) override {
    return killer_cost_from_table(*this, kQuennaCostTable, slot);
  }
  std::int32_t killer_set_cost(std::int32_t slot) override { return killer_chain_cost(*this, slot); }

  // The index is one less than the move's number in the comments below. An index outside 0 to 9
  // leaves the frame without any move work.
  void killer_move_update(std::int32_t index) override {
    switch (index) {
      case 0:
        advancing_strikes();
        break;
      case 1:
        pulse_stream();
        break;
      case 2:
        throws();
        break;
      case 3:
        beam();
        break;
      case 4:
        flurry();
        break;
      case 5:
        dash_through();
        break;
      case 6:
        aimed_shot();
        break;
      case 7:
        leaping_kick();
        break;
      case 8:
        hop_shot();
        break;
      case 9:
        thrown_bomb();
        break;
      default:
        break;
    }
  }

  // A shot with the behaviour quenna_throw_shot flying at the target's body (needs a target).
  void throw_at_target(std::int32_t level, std::int32_t shot_anim, std::int32_t lift, std::uint32_t sound) {
    // With no free shot the throw is dropped whole: no sound and no camera move. throws has
    // already advanced its phase by then, so there is no second try.
    Shot* shot = take_move_shot(quenna_throw_shot);
    if (shot == nullptr) return;
    shot->anim = static_cast<std::uint16_t>(shot_anim);
    shot->place_at_unit(this, 16, lift, 0);
    shot->facing[0] = facing[0];
    Vec4 v{};
    // The direction is worked out once, from the shot's own position to the target's centre, so
    // the shot must be placed first. It doesn't home: quenna_throw_shot leaves this velocity
    // alone.
    step_toward(v, position_of(*shot), centre_of(*target), runtime::Whole{24});
    shot->velocity = {v[0], v[1], v[2]};
    take_shot(shot, level);
    camera_follow_target(32);
    play_battle_se(sound, shot);
  }

  Shot* linked_shot = nullptr;  // the shot of killer move 9, to which the member draws a beam

 private:
  std::int32_t sign() const { return facing_sign(*this); }
  // While an afterimage exists the call does nothing, so a different n has no effect until the old
  // one is gone. This lets the moves call it on each frame.
  void make_afterimage(std::int32_t n) {
    if (afterimage != nullptr) return;
    afterimage = afterimage_spawn(this, n, kTrailColour, kTrailMode);
    if (afterimage != nullptr) afterimage->back_ref = &afterimage;
  }
  // begin_action starts the new action at once, so the moves return right after this call and
  // don't draw or step with the old move's values.
  void end_move() {
    action = kActionMoveEnd;
    begin_action();
  }
  void step_at(std::int32_t v) {
    velocity[0] = wrap_mul(v, sign());
    free_step(*this);
  }
  void focus_ahead(std::int32_t d) {
    Camera* camera = battle_globals().camera;
    if (camera_follow != 0 && camera != nullptr) camera->set_focus_point({wrap_mul(d, sign()), 0, 0});
  }
  // A kind-51 shot of the move placed at the member (dx, dy), facing as it does, velocity x mirrored.
  Shot* launch(void (*behaviour)(Shot*), std::int32_t vx, std::int32_t dx, std::int32_t dy, std::int32_t level) {
    Shot* shot = take_move_shot(behaviour);
    if (shot == nullptr) return nullptr;
    shot->velocity[0] = wrap_mul(vx, sign());
    shot->place_at_unit(this, dx, dy, 0);
    shot->facing[0] = facing[0];
    take_shot(shot, level);
    return shot;
  }

  // Killer move 1: strikes while stepping forward, re-armed whenever the attack boxes go off.
  void advancing_strikes() {
    const std::int32_t level = killer_level(*this);
    // The move lasts level + 1 passes of the animation. Within a pass, rearm_hit at the end of the
    // function gives the next strike its own hit.
    loop_limit = static_cast<std::uint8_t>(level + 1);
    anim = 0;
    if (!battle_paused()) {
      if (level > 0) make_afterimage(level);
      if (signed_frame(*this) > 9) step_at(8192);
    }
    interrupt_action();
    hit_units(256, 0);
    rearm_hit(*this);
  }

  // Killer move 2: after the wind-up, L + 2 growing shots 12 ticks apart.
  void pulse_stream() {
    const std::int32_t level = killer_level(*this);
    if (!battle_paused()) camera_follow_member();
    if (move_phase == 0) {
      loop_limit = 1;
      anim = 0;
      const std::int16_t r = draw(0);
      // The wind-up waits here until its animation ends or the battle is closing. After that the
      // same frame goes on into the firing phase, so the new animation is drawn without a gap.
      if (r != -1 && !battle_closing()) return;
      move_phase = 1;
      reset_animation();
    }
    loop_limit = 0;
    anim = 1;
    move_timer = wrap_sub(move_timer, battle_ticks());
    // The timer starts at zero, so the first shot leaves at once. Adding 12 keeps the overshoot:
    // at 2 ticks a frame it goes -2, 10, 8 and so on down to -2 again, which is 12 ticks.
    if (move_timer < 0) {
      move_timer = wrap_add(move_timer, 12);
      if (Shot* shot = launch(quenna_pulse_shot, 0x18000, 104, 128, level)) {
        camera_follow_target(32);
        play_battle_se(60, shot);
      }
      const std::int32_t old = move_clock;
      move_clock = wrap_add(move_clock, 1);
      // The count from before this shot is compared, which gives level + 2 shots. At level 0 the
      // first shot sees 0 and goes on, and the second sees 1 and ends the move. Turns without a
      // free shot are counted too.
      if (level < old) {
        end_move();
        return;
      }
    }
    interrupt_action();
  }

  // Killer move 3: a throw at key frame 9; levels 1 and 2 add a flash at 14 and a spinning throw after 22.
  void throws() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    anim = static_cast<std::uint16_t>(level);
    if (!battle_paused()) {
      if (level > 0) make_afterimage(2);
      set_growing_copy(afterimage);
      const std::int32_t f = signed_frame(*this);
      // The phases form a chain: the flash needs phase 1 and the second throw phase 2. Without a
      // target the first throw waits, and the later steps wait with it. At level 0 the chain stops
      // after this throw.
      if (move_phase == 0 && f >= 9 && target != nullptr) {
        move_phase = 1;
        throw_at_target(level, 2, 160, 31);
      }
      if (level > 0 && move_phase == 1 && f >= 14) {
        move_phase = 2;
        launch(quenna_flash_shot, 0xC000, 0, -24, level);
      }
      if (move_phase == 2 && f > 22 && target != nullptr) {
        random_voice();
        move_phase = 3;
        throw_at_target(level, 3, 4, 76);
      }
      // Between key frames 18 and 23 the member slides forward at 8 units, at all levels.
      if (f >= 18 && f <= 23) step_at(0x8000);
    }
    interrupt_action();
  }

  // Killer move 4: the wind-up sends the beam carrier; then three poses of 67, 25 and 37 ticks.
  void beam() {
    const std::int32_t level = killer_level(*this);
    const bool paused = battle_paused();
    const std::int32_t t = battle_ticks();
    loop_limit = 0;
    if (move_phase == 0) {
      loop_limit = 1;
      anim = 0;
      if (draw(0) != -1) return;
      // The carrier is sent once, on the frame when the wind-up ends. From there it acts alone: it
      // fires the beam by its own animation and watches the member's state to know when to stop.
      launch(quenna_beam_carrier, 0xC000, 0, -24, level);
      reset_animation();
      move_phase = 1;
    }
    if (move_phase == 1) {
      loop_limit = 0;
      anim = 1;
      if (!paused) {
        // The step is tested before it is added, so the pose ends on the frame that would reach 67
        // or more. At 2 ticks a frame the timer climbs to 66 and the next frame changes the phase.
        // The overshoot is dropped.
        if (move_timer + t <= 66) {
          move_timer += t;
        } else {
          move_phase = 2;
          move_timer = 0;
          focus_ahead(0x21C000);
          camera_follow_target(80);
        }
      }
    } else if (move_phase == 2) {
      anim = 2;
      if (!paused) {
        if (move_timer + t <= 24) {
          move_timer += t;
        } else {
          move_phase = 3;
          move_timer = 0;
        }
      }
    } else {
      anim = 3;
      if (!paused) {
        move_timer = wrap_add(move_timer, t);
        if (move_timer > 36) {
          end_move();
          return;
        }
      }
    }
    // The three poses share this draw. The wind-up has drawn already and returned, and the end of
    // the move returns before reaching it.
    draw(0);
  }

  // Killer move 5: a flurry re-armed every 16 ticks while stepping forward, with a band ahead of the member.
  void flurry() {
    const std::int32_t level = killer_level(*this);
    const std::int32_t t = battle_ticks();
    anim = 0;
    loop_limit = static_cast<std::uint8_t>(2 * level + 2);
    const std::int32_t f = signed_frame(*this);
    if (!battle_paused()) {
      if (level > 0) make_afterimage(2 * level);
      set_growing_copy(afterimage);
      velocity = {0, 0, 0};
      if (f >= 11 && f <= 13) {
        // Dividing by the ticks evens out the lunge at different frame rates, in whole numbers: at
        // 3 ticks, 16 / 3 gives 5 units. From key frame 15 on the speed is a steady 12 units.
        velocity[0] = wrap_mul((16 / std::max(t, 1)) * 4096, sign());
      } else if (f >= 15) {
        velocity[0] = wrap_mul(0xC000, sign());
      }
      if (hit_stop == 0) free_step(*this);
      hit_units(192, 0);
      // The re-arm timer runs only after a hit and while no hit stop holds the member. Taking off
      // 16 rather than clearing it keeps the spare ticks for the next round.
      if (hit_landed != 0 && hit_stop == 0) {
        move_timer = wrap_add(move_timer, t);
        if (move_timer > 15) {
          hit_landed = 0;
          move_timer -= 16;
        }
      }
      move_clock = wrap_add(move_clock, t);
    }
    if (f >= 15) {
      // move_timer also drives the band's brightness: full at 256 after each re-arm, sinking to
      // 241 by tick 15, which gives a slight pulse in time with the hits.
      const auto fade = static_cast<std::int32_t>(256 - move_timer);
      EffectBandShape band;
      band.profile = 16384;
      band.base_x = -192;
      band.radius_scale = 224;
      band.step_x = 64;
      band.count = 8;
      band.segments = 6;
      band.colour_a = scale_colour(0x60FF40, fade);
      band.colour_b = scale_colour(0x103030, fade);
      band.phase_span = 4;
      // This makes the pattern run along the band. The product is a multiple of 32, so the mask
      // only removes high bits and wraps it below 8192: clock 10 gives 8191 - 960 = 7231, and
      // clock 86 gives 8256, wrapped to 64, so 8127. The clock stands still in a pause, and the
      // band with it.
      band.phase_start = 8191 - (wrap_mul(move_clock, 96) & 0x1FE0);
      band.wave_freq = 1;
      band.wave_amp = 4096;
      band.blend = 2;
      band.depth_bias = 7;
      draw_band_at(band, {x_ahead(runtime::Whole{192}).raw, wrap_sub(y, 0x88000), z, 0}, {-facing[0], 0, 0, 0});
    }
    interrupt_action();
  }

  // Killer move 6: a dash through the target, a ring, a walk back to it and a closing strike.
  void dash_through() {
    const std::int32_t level = killer_level(*this);
    const bool paused = battle_paused();
    loop_limit = 0;
    if (!paused) camera_follow_member();
    // Checked ahead of the phases, so the end of the battle stops the move wherever it stands,
    // including the walk back.
    if (battle_closing()) {
      end_move();
      return;
    }
    switch (move_phase) {
      case 0:
        loop_limit = 1;
        anim = 0;
        if (draw(0) != -1) return;
        reset_animation();
        move_phase = 1;
        // The dash is this one step, made between two animations. At 2 ticks the speed is 76
        // units, at 3 ticks 50.
        velocity[0] = wrap_mul((152 / std::max(battle_ticks(), 1)) * 4096, sign());
        free_step(*this);
        [[fallthrough]];
      case 1:
        loop_limit = 1;
        anim = 1;
        if (draw(0) != -1) return;
        reset_animation();
        move_phase = 2;
        return;
      case 2:
        loop_limit = 1;
        anim = 2;
        // move_timer is a flag here that lets the ring and its sound come once.
        if (!paused && move_timer == 0 && signed_frame(*this) > 4) {
          play_battle_se(52, this);
          move_timer = 1;
          if (Shot* ring = shot_spawn_17(position_of(*this), 10, 24, 100, 10, 45, 0, 2, 90, 0)) {
            ring->anim = 5;
            share_sprite_set(ring);
          }
        }
        if (draw(0) != -1) return;
        // From here state_timer holds a sound handle, which phase 3 uses to fade the walking sound
        // and to set its value during a pause. Don't use it as a timer in this move.
        state_timer = play_battle_se(45, this);
        reset_animation();
        move_phase = 3;
        keep_distance = 24;
        head_for_destination();
        box_valid = 0;
        return;
      case 3:
        battle_se_fade(state_timer, 20, 8);
        if (paused) {
          battle_se_set_value(state_timer, 8);
          return;
        }
        if (target != nullptr) {
          // Up to level + 1 walking steps are made in a frame, so level 2 comes back three times
          // as fast as level 0. The loop breaks off at the step that ends the walk.
          for (std::int32_t i = 0; i <= level; ++i) {
            // Any answer but "walking on" stops the walk; an out target would otherwise hold the move here.
            if (walk_to_target(1) == 0) continue;
            move_phase = 4;
            reset_animation();
            facing[0] = target->x < x ? -0x40000 : 0x40000;
            break;
          }
        } else {
          move_phase = 4;
          reset_animation();
        }
        spawn_scatter_sprite(long_of(*this), 6);
        spawn_scatter_sprite(long_of(*this), 6);
        return;
      default:
        loop_limit = 1;
        anim = 3;
        hit_units(256, 0);
        // From level 1 on, the closing strike may land twice. move_clock marks the extra hit as
        // used, otherwise the strike would re-arm without end.
        if (hit_landed != 0 && move_clock == 0 && level > 0) {
          move_clock = 1;
          hit_landed = 0;
        }
        // A non-zero answer means the move is over; the sprite left in the member's place fades
        // from 128 by 8, in 16 steps.
        if (interrupt_action() != 0) {
          Sprite* s = sprite_spawn(5, 0, this, nullptr);
          if (s != nullptr) {
            s->facing[0] = facing[0];
            Sprite::set_position(s, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
            Sprite::set_fade(s, 128, -8, 0);
          }
        }
        return;
    }
  }

  // Killer move 7: one aimed attack shot at key frame 10, the animation picked by how steep the aim is.
  void aimed_shot() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    // Without a target the aim falls back to the world's origin, so the move still fires.
    const Vec4 aim = target != nullptr ? centre_of(*target) : Vec4{0, 0, 0, 0};
    Vec4 d{};
    direction_unit(d, position_of(*this), aim);
    // The animation is chosen on the first frame and then kept, so a target that jumps can't
    // switch it halfway. A y part below -2048, a steep upward aim, picks animation 0. The shot
    // itself uses the aim of the frame in which it leaves.
    if (move_timer == 0) {
      move_timer = 1;
      anim = d[1] >= -2048 ? 1 : 0;
    }
    interrupt_action();
    if (battle_paused()) return;
    camera_follow_member();
    if (move_phase != 0 || signed_frame(*this) < 10) return;
    play_battle_se(35, this);
    move_phase = 1;
    // The two animations use different shot variants and heights: 256 units above y for animation
    // 0 and 128 for animation 1. The power rises with the level: 256, 384, 512.
    AttackShotParams& p = shot_params_reset(anim == 1 ? level + 4 : level + 2);
    p.speed = 16;
    p.aim = aim;
    p.power = (level + 2) * 128;
    p.life = 40;
    p.flags = 0x100006;
    const std::int32_t lift = anim == 0 ? 0x100000 : 0x80000;
    shot_spawn_attack(this, {x_ahead(runtime::Whole{192}).raw, wrap_sub(y, lift), z, 0}, p, this);
    camera_point_at_target(45);
  }

  // Killer move 8: a leap onto the target, kicking on the way; bounces off what it hits.
  void leaping_kick() {
    const std::int32_t level = killer_level(*this);
    const bool paused = battle_paused();
    const std::int32_t t = battle_ticks();
    camera_follow_15();
    loop_limit = 0;
    anim = 0;
    switch (move_phase) {
      case 0: {
        const std::int32_t f = signed_frame(*this);
        // Take-off waits for key frame 2 at any level. The afterimage is made before that, and its
        // copies grow while the member crouches.
        bool take_off = f > 1;
        if (level > 0) {
          if (afterimage == nullptr) {
            make_afterimage(4);
          } else if (f <= 1) {
            set_growing_copy(afterimage);
            take_off = false;
          }
        }
        if (take_off) leap_off();
        break;
      }
      case 1:
        move_timer = wrap_sub(move_timer, t);
        // move_timer is the flight time left, as reckoned by leap_off. It only changes the pose
        // for the last 10 ticks; the flight itself ends by a hit, an obstacle or the floor.
        if (move_timer <= 10) anim = 1;
        if (!paused) flight_step(t);
        break;
      case 2:
        move_phase = 3;
        // The bounce sends the member back the way it came, at 12 units, and 9 units upward.
        velocity = {velocity[0] < 1 ? 0xC000 : -0xC000, -36864, 0};
        break;
      case 3:
        anim = 4;
        if (!paused) {
          const std::int32_t r = land_step(4096);
          // The draw's fall step may have landed the member first; land_step then answers 0 for good.
          if (r != 0 || ground_state == 0) {
            move_phase = 4;
            if (r == 2) scatter_at_feet(4);
          }
        }
        break;
      default:
        ground_state = 0;
        anim = 2;
        loop_limit = 1;
        interrupt_action();
        return;
    }
    set_growing_copy(afterimage);
    if (battle_globals().state != kStateFight || move_phase == 3) {
      use_main_sprite_set();
      anim = 2;
    }
    draw(hit_stop);
    // The hit test comes before the phase test, so hits are looked for in the other phases that
    // get here too, but only one made in flight starts the bounce. The power is 384, 512 or 640 by
    // level.
    if (!paused && hit_units((level + 3) * 128, 0) != 0 && move_phase == 1) move_phase = 2;
  }

  void scatter_at_feet(std::int32_t speed) {
    for (int i = 0; i < 8; ++i) spawn_scatter_sprite(long_of(*this), speed);
  }

  // The take-off of move 8: the flight time and the velocity that carries the member onto the target.
  void leap_off() {
    if (target != nullptr) {
      if (trail_sprite == 0) {
        particle_spawn_3(position_of(*this), 16, 16, 14, 50, 0x204030, 0x80FF60, 32, 0);
      }
      scatter_at_feet(2);
      play_battle_se(38, this);
      // The leap stops short of the target by 2 units for each step of half_width + 88. With a
      // half width of 32 that is 240 units, so a target 500 units away leaves 260 to cover.
      const std::int32_t c =
          wrap_sub(flat_distance(long_of(*target), long_of(*this)).raw, wrap_mul(target->half_width + 88, 8192));
      const std::int32_t e = std::max(c, 0x20000);
      // The flat speed is 24 for a far target, 10 when more than 230 units remain, and 4
      // otherwise. For 260 units at speed 10, v >> 12 gives a flight of 26 ticks.
      const std::int32_t f = far_flag != 0 ? 24 : (c >= 0xE6001 ? 10 : 4);
      const std::int32_t v = e / f;
      move_timer = std::max(v >> 12, 1);
      // The leap aims 4 units above the target's y for each step of its height, but no higher than
      // 500 units above height zero.
      const std::int32_t top = std::max(wrap_sub(target->y, wrap_mul(target->height, 0x4000)), -0x1F4000);
      Vec4 h{};
      direction_flat_unit(h, position_of(*this), position_of(*target));
      velocity[0] = wrap_mul(f, h[0]);
      velocity[2] = wrap_mul(f, h[2]);
      // The first part is the steady speed that covers the height in the flight time. The second
      // cancels gravity: flight_step adds one unit of speed per tick, which averages half the
      // flight time, so 26 ticks need 13 extra units upward.
      velocity[1] = wrap_sub(wrap_sub(top, y) / move_timer, v / 2);
    } else {
      // With no target the member only hops into the falling phase on the spot, and flight_step
      // brings it back to the floor.
      velocity = {0, 0, 0};
      move_timer = 0;
    }
    move_phase = 1;
    ground_state = 1;
    trail_sprite = 1;
  }

  // One frame of the flight of move 8.
  void flight_step(std::int32_t t) {
    // Flat and vertical motion are tested apart, so an obstacle ahead stops the advance but not
    // the fall, and one above or below doesn't stop the advance.
    const std::array<std::int32_t, 3> flat{velocity[0], 0, velocity[2]};
    if (test_velocity_move(flat, 7) == nullptr) move_by(flat);
    const std::array<std::int32_t, 3> up{0, velocity[1], 0};
    if (test_velocity_move(up, 7) != nullptr) {
      // A blocked vertical step turns into the bounce only at one unit of speed or more. Slower
      // than that, the member just stays there while gravity builds the speed up.
      if (velocity[1] > 4095 || velocity[1] < -4095) {
        trail_sprite = 2;
        move_phase = 2;
        velocity[1] /= 2;
      }
    } else {
      move_by(up);
    }
    velocity[1] = wrap_add(velocity[1], wrap_mul(t, 4096));
    const std::int32_t floor = floor_below().raw;
    // The floor is checked last, and its phase 4 overrides the bounce that the obstacle test may
    // have set in this same frame.
    if (floor < y) {
      y = floor;
      play_battle_se(30, this);
      scatter_at_feet(4);
      trail_sprite = 0;
      move_phase = 4;
    }
  }

  // Killer move 9: a shot that hops away from the member, who holds a beam on it while the move runs.
  void hop_shot() {
    const std::int32_t level = killer_level(*this);
    const bool paused = battle_paused();
    loop_limit = 0;
    anim = 0;
    depth_bias = 0;
    // A loop limit of 1 lets the animation run out and so ends the move. That happens when
    // quenna_hop_shot has set move_timer on finishing, or when no shot could be taken. Until then
    // the member holds the pose.
    if (move_timer != 0 || (move_phase != 0 && linked_shot == nullptr)) loop_limit = 1;
    interrupt_action();
    if (paused && move_phase == 0) return;
    if (!paused && move_phase == 0) {
      if (signed_frame(*this) < 5) return;
      focus_ahead(0x12C000);
      // The phase is set before the shot is asked for. If none is free, the loop limit above sees
      // phase 1 with a null pointer on the next frame and lets the move end.
      move_phase = 1;
      play_battle_se(40, this);
      play_battle_se(42, this);
      linked_shot = take_move_shot(quenna_hop_shot);
      if (linked_shot == nullptr) return;
      linked_shot->place_at_unit(this, 320, 0, 0);
      linked_shot->facing[0] = facing[0];
      take_shot(linked_shot, level);
    }
    // Only this move's own shot carries the beam: an earlier move's shot (or its reused pool slot) does not.
    if (move_phase != 0 && linked_shot != nullptr && linked_shot->kind != 0 &&
        linked_shot->callback == quenna_hop_shot) {
      draw_beam(*linked_shot);
    }
  }

  void draw_beam(const Shot& shot) {
    load_battle_view_gte();
    const std::int32_t sx = wrap_add(shot.x, wrap_mul(0x18000, sign()));
    const auto v = [](std::int32_t a, std::int32_t b, std::int32_t c) {
      return EffectVertex{static_cast<std::int16_t>(a >> 12), static_cast<std::int16_t>(b >> 12),
                          static_cast<std::int16_t>(c >> 12), 0};
    };
    // The beam is a triangle with its point 160 units ahead of the member and 140 above y, and its
    // far edge at the shot, from 160 down to 32 units above the shot's y.
    const std::array<EffectVertex, 3> vertices{v(x_ahead(runtime::Whole{160}).raw, wrap_sub(y, 0x8C000), z),
                                               v(sx, wrap_sub(shot.y, 0xA0000), shot.z),
                                               v(sx, wrap_sub(shot.y, 0x20000), shot.z)};
    // The brightness runs through 144 to 256 in steps of 16 over eight battle frames, which makes
    // the beam flicker.
    std::int32_t b = ((battle_globals().battle_frames & 7) + 9) * 16;
    // A tinted shot dims its beam as well: at a tint of 64 a brightness of 256 becomes 128, so the
    // beam fades out together with the shot.
    if (shot.tint_kind != 0) b = b * shot.tint[0] / 128;
    const std::uint32_t edge = scale_colour(0xFFC040, b);
    const std::array<std::uint32_t, 3> colours{(scale_colour(0x50A010, b) & 0xFFFFFFu) | 0x32000000u, edge, edge};
    draw_effect_triangle(vertices, colours, false);
  }

  // Killer move 10: a bomb thrown in an arc at key frame 7.
  void thrown_bomb() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    anim = 0;
    if (interrupt_action() != 0 || battle_paused()) return;
    camera_follow_member();
    if (move_phase != 0 || signed_frame(*this) <= 6) return;
    move_phase = 1;
    play_battle_se(52, this);
    if (Shot* shot = take_move_shot(quenna_bomb_shot)) {
      shot->place_at_unit(this, 32, 180, 0);
      shot->facing[0] = facing[0];
      // The bomb leaves at 18 units upward and 14 forward. quenna_bomb_shot adds one unit of fall
      // per tick, so it rises for about 18 ticks.
      shot->velocity[1] = -0x12000;
      shot->velocity[0] = wrap_mul(0xE000, sign());
      take_shot(shot, level);
    }
    camera_point_at_target(80);
  }
};

// A shot without an owner counts as left behind, so it ends instead of waiting for a member it
// doesn't have.
bool owner_left_state(const Shot* shot, std::uint8_t move_state) {
  return shot->owner == nullptr || shot->owner->state != move_state;
}

void keep_growing_afterimage(Shot* shot, std::int32_t count) {
  if (shot->aux != 0) keep_bound_afterimage(shot, count, kTrailColour, kTrailMode);
  set_growing_copy(bound_afterimage(shot));
}

}  // namespace

void quenna_pulse_shot(Shot* shot) {
  const std::int32_t t = battle_ticks();
  shot->anim = 2;
  shot->depth = 48;
  keep_bound_afterimage(shot, 6, kTrailColour, kTrailMode);
  shot->draw_with_shadow(4, 0xFFFFFFFFu);
  if (battle_paused()) return;
  if (shot->fade_out() != 0) {
    finish_bound_afterimage(shot);
    return;
  }
  // work3 is the age in ticks. Past 24, work1 marks the shot for its ending, which fade_out
  // carries out.
  if (shot->work1 == 0 && shot->work3 > 24) shot->work1 = 1;
  move_by_velocity(*shot);
  shot->work3 = wrap_add(shot->work3, t);
  shot->facing = shot->velocity;
  // The shot grows as it flies, twice as fast in height as in width: after 10 ticks it has gained
  // 240 and 480. The spark below copies the size reached, so the change from shot to spark doesn't
  // jump.
  shot->scale_x = wrap_add(shot->scale_x, wrap_mul(24, t));
  shot->scale_y = wrap_add(shot->scale_y, wrap_mul(48, t));
  if (shot->hit_landed != 0) return;
  if (shot->hit_units(128, 0) == 0) return;
  if (Sprite* spark = sprite_spawn_simple(shot, shot->anim + 1)) {
    Sprite::set_position(spark, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    Sprite::set_fade(spark, 128, -4, 8);
    spark->scale_speed = {128, 128};
    spark->scale_x = shot->scale_x;
    spark->scale_y = shot->scale_y;
  }
  finish_bound_afterimage(shot);
  shot_release(shot);
}

void quenna_flash_shot(Shot* shot) {
  shot->depth_bias = 2;
  shot->anim = shot->work3 <= 11 ? 4 : 5;
  shot->draw_with_shadow(4, 0xFFFFFFFFu);
  if (battle_paused()) return;
  if (shot->fade_out() != 0) return;
  // The limit of 12 matches the animation choice above: the flash moves during animation 4 and
  // stands still for animation 5, until it is removed once its age passes 17.
  if (shot->work3 < 12) move_by_velocity(*shot);
  if (shot->work3 > 17) {
    shot_release(shot);
    return;
  }
  shot->facing = shot->velocity;
  shot->work3 = wrap_add(shot->work3, battle_ticks());
}

void quenna_throw_shot(Shot* shot) {
  const std::int32_t t = battle_ticks();
  if (shot->owner != nullptr) shot->depth = shot->owner->depth;
  shot->draw_with_shadow(4, 0xFFFFFFFFu);
  if (battle_paused()) return;
  if (shot->aux != 0) keep_bound_afterimage(shot, 2, kTrailColour, kTrailMode);
  if (shot->fade_out() != 0) {
    finish_bound_afterimage(shot);
    return;
  }
  // Only the second throw of move 3, with animation 3, spins. One tick gives 81920 / 360 = 227
  // steps, about 20 degrees of a 4096-step turn.
  if (shot->anim == 3) shot->angle = spin(shot->angle, wrap_mul(t, 81920) / 360);
  if (shot->work1 == 0 && shot->work3 > 20) shot->work1 = 1;
  move_by_velocity(*shot);
  shot->work3 = wrap_add(shot->work3, t);
  shot->facing = shot->velocity;
  // A hit ends the shot in the same frame, so the code below runs once.
  if (shot->hit_landed != 0 || shot->hit_units(256, 0) == 0) return;
  if (Sprite* spark = sprite_spawn_sub(shot, 7, 40)) {
    Sprite::set_position(spark, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    const std::int32_t vx = random_between(-0x6000, 0x6000);
    const std::int32_t vy = random_between(-0x8000, 0);
    const std::int32_t vz = random_between(-0x18000, -0xC000);
    spark->velocity = {vx, vy, vz};
    spark->spin = 113;
  }
  finish_bound_afterimage(shot);
  shot_release(shot);
}

void quenna_beam_carrier(Shot* shot) {
  shot->depth_bias = 2;
  shot->anim = shot->work0 == 0 ? 4 : 5;
  if (shot->draw_with_shadow(4, 0xFFFFFFFFu) == -1) {
    shot_release(shot);
    return;
  }
  if (battle_paused()) return;
  // The mark and its effect are a frame apart: the frame that finds the owner gone from the move
  // sets work1, and the next switches the blend mode.
  if (shot->work1 != 0) {
    shot->blend = 2;
  } else if (owner_left_state(shot, kStateBeamMove)) {
    shot->work1 = 1;
  }
  if (shot->fade_out() != 0) return;
  if (shot->work0 == 0) {
    shot->loop_limit = 0;
    // The carrier travels until its clock passes 15 ticks and then stops for good. The animation
    // is reset so that the firing pose starts from its first key frame.
    if (shot->work2 > 15) {
      shot->work0 = 1;
      shot->reset_animation();
    } else {
      move_by_velocity(*shot);
    }
  } else {
    shot->loop_limit = 1;
    if (shot->work3 == 0 && signed_frame(*shot) > 17) {
      // The flag is set before the beam shot is asked for, so the sounds and the shake come once
      // even when no shot is free.
      shot->work3 = 1;
      if (Shot* beam = take_move_shot(quenna_beam_shot)) {
        beam->place_at_unit(shot, 160, 160, 0);
        beam->velocity[0] = wrap_mul(0x20000, facing_sign(*shot));
        shot->share_sprite_set(beam);
        beam->aux = shot->aux;
        // The beam gets the member as owner, not the carrier, because quenna_beam_shot deals its
        // damage in the owner's name and does nothing without one.
        beam->owner = shot->owner;
      }
      play_battle_se(35, shot);
      battle_se_fade(play_battle_se(45, shot), 36, 0);
      if (PartyUnit::on_screen(shot)) screen_shake_vertical(4, 2, 10);
    }
  }
  shot->facing = shot->velocity;
  shot->work2 = wrap_add(shot->work2, battle_ticks());
}

void quenna_beam_shot(Shot* shot) {
  const std::int32_t t = battle_ticks();
  shot->depth = 64;
  if (shot->fade_out() != 0) return;
  // work2 is the amount faded. The shot is released once it reaches 256, so the brightness stays
  // above zero while the beam is drawn.
  const auto fade = static_cast<std::int32_t>(256 - shot->work2);
  const Vec4 back{-shot->velocity[0], -shot->velocity[1], -shot->velocity[2], 0};
  EffectBandShape band;
  band.profile = 16384;
  band.base_x = -192;
  band.radius_scale = 320 + 128 * shot->aux;
  band.step_x = 64;
  band.count = 8;
  band.segments = 6;
  band.colour_a = scale_colour(0x60FF40, fade);
  band.colour_b = scale_colour(0x204030, fade);
  band.phase_span = 2;
  band.phase_start = 8191 - (wrap_mul(shot->work0, 96) & 0x1FE0);
  band.wave_freq = 1;
  band.wave_amp = 4096;
  band.blend = 2;
  band.depth_bias = 5;
  draw_band_at(band, position_of(*shot), back);
  if (shot->aux != 0) {
    EffectBandShape core;
    core.profile = 8192;
    core.base_x = -256;
    core.radius_scale = 640;
    core.step_x = 48;
    core.count = 6;
    core.segments = 6;
    core.colour_a = scale_colour(0x8040FF, fade);
    core.colour_b = scale_colour(0x206060, fade);
    core.phase_span = 2;
    // The core has its own rhythm: 128 a tick over a cycle of 64 ticks, against 96 a tick for the
    // outer band.
    core.phase_start = 8191 - (shot->work0 & 0x3F) * 128;
    core.wave_freq = 1;
    core.wave_amp = 2048;
    core.blend = 2;
    core.depth_bias = 5;
    draw_band_at(core, position_of(*shot), back);
  }
  if (battle_paused()) return;
  shot->work0 = wrap_add(shot->work0, t);
  // After 48 ticks the fade adds 4 a tick, so the beam is gone 64 ticks later. It can still hit
  // while fading.
  if (shot->work0 > 48) {
    shot->work2 = wrap_add(shot->work2, wrap_mul(4, t));
    if (shot->work2 >= 256) {
      shot_release(shot);
      return;
    }
  }
  if (shot->hit_landed != 0) return;
  move_by_velocity(*shot);
  // This behaviour draws bands and no sprite, so it sets its hit box itself, after the move and
  // before the overlap test. The height grows with aux: 160, 224, 288.
  shot->set_box_around(224, 64 * shot->aux + 160, 64);
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  const std::int32_t count = shot->overlap_units(units.data(), points.data(), 0);
  if (count == 0 || shot->owner == nullptr) return;
  // apply_damage is given the owner as the attacker, so the shot's own flag is set by hand. It
  // also stops the beam: from the next frame on the function returns before moving.
  shot->hit_landed = 1;
  apply_damage(shot->owner, count, units.data(), points.data(), (shot->aux + 3) * 128, shot->velocity[0] < 0 ? 2048 : 0,
               128);
  // The hit stop is cleared so that the member's pose isn't held up by a hit the beam made at a
  // distance.
  shot->owner->hit_stop = 0;
  if (PartyUnit::on_screen(shot)) screen_shake(4, 4, 4, 6, 14);
  sprite_scatter({points[0][0], points[0][1], points[0][2]}, {0x80000, 0x80000, 0x80000}, 3, 2, 1, 6144, 6);
  play_battle_se_at(80, long_of(*shot));
  // Setting the age to 48 starts the fade on the next frame, so a beam that has struck doesn't
  // live out its full time.
  shot->work0 = 48;
}

void quenna_hop_shot(Shot* shot) {
  const bool paused = battle_paused();
  shot->depth_bias = 3;
  shot->depth = 32;
  if (shot->work1 == 0 && owner_left_state(shot, kStateHopMove)) shot->work1 = 1;
  keep_growing_afterimage(shot, 3);
  // work0 is the stage, each with one pass of its animation. When a pass ends, the loop draws the
  // next stage in the same frame. Stage 2 is skipped when aux is 0, and stage 3 leaves the loop.
  while (shot->work0 <= 2) {
    if (shot->work0 == 0) {
      shot->y = shot->floor_below().raw;
      shot->anim = 1;
    } else if (shot->work0 == 1) {
      shot->anim = 2;
    } else if (shot->aux == 0) {
      shot->work0 = 3;
      break;
    } else {
      shot->anim = 3;
    }
    shot->loop_limit = 1;
    if (shot->draw_with_shadow(4, 0xFFFFFFFFu) != -1) break;
    shot->reset_animation();
    shot->depth_bias = 3;
    ++shot->work0;
  }
  if (shot->work0 >= 3) {
    // work3 tracks the hop: 0 before it, 1 in the air, 2 on the ground. The upward speed of 16 and
    // the forward speed of 6 are therefore given once.
    if (shot->work3 == 0) {
      shot->velocity[1] = -0x10000;
      shot->velocity[0] = wrap_mul(0x6000, facing_sign(*shot));
      shot->work3 = 1;
    }
    shot->anim = 4;
    if (shot->loops > 0 && shot->work1 == 0) shot->work1 = 1;
    shot->draw_with_shadow(4, 0xFFFFFFFFu);
    if (!paused && shot->work3 == 1) {
      move_by_velocity(*shot);
      const std::int32_t floor = shot->floor_below().raw;
      if (shot->y >= floor) {
        shot->y = floor;
        for (int i = 0; i < 8; ++i) spawn_scatter_sprite(long_of(*shot), 4);
        shot->work3 = 2;
      }
      shot->velocity[1] = wrap_add(shot->velocity[1], wrap_mul(battle_ticks(), 4096));
    }
  }
  if (paused) return;
  if (shot->fade_out() != 0) {
    finish_bound_afterimage(shot);
    PartyUnit* owner = owner_member(shot);
    // This is the signal hop_shot waits for to end the move. The state test matters because other
    // moves use move_timer for their own counting.
    if (owner != nullptr && owner->state == kStateHopMove) owner->move_timer = 1;
  } else if (shot->hit_landed == 0) {
    shot->hit_units(256, 0);
  } else if ((shot->box_valid & kAttackBoxBits) == 0) {
    // Once the attack boxes go off the shot may hit again, so separate strikes of its animation
    // count separately.
    shot->hit_landed = 0;
  }
}

void quenna_bomb_shot(Shot* shot) {
  const std::int32_t t = battle_ticks();
  shot->depth_bias = 1;
  shot->anim = 1;
  keep_growing_afterimage(shot, 3);
  // If the animation runs out before the bomb lands, everything here is skipped and the bomb is
  // removed without a blast.
  if (shot->draw_with_shadow(4, 0xFFFFFFFFu) != -1) {
    if (battle_paused()) return;
    if (shot->fade_out() != 0) {
      finish_bound_afterimage(shot);
      return;
    }
    move_by_velocity(*shot);
    shot->facing = shot->velocity;
    shot->velocity[1] = wrap_add(shot->velocity[1], wrap_mul(t, 4096));
    // One tick turns the bomb by 40960 / 360 = 113 steps, about 10 degrees, in a direction that
    // follows its flight.
    const std::int32_t turn = wrap_mul(t, 40960) / 360;
    shot->angle = spin(shot->angle, shot->velocity[0] < 0 ? turn : -turn);
    const std::int32_t floor = shot->floor_below().raw;
    // A bomb exactly at floor height keeps falling; the blast comes on the first frame in which it
    // has gone below, and it is then lifted to the floor.
    if (floor >= shot->y) return;
    play_battle_se(80, shot);
    shot->y = floor;
    const Vec4 at = position_of(*shot);
    for (Shot* ring :
         {shot_spawn_17(at, 12, 24, 100, 14, 70, 0, 2, 90, 0), shot_spawn_17(at, 12, 32, 140, 10, 70, 0, 2, 60, 0)}) {
      if (ring == nullptr) continue;
      ring->anim = 3;
      shot->share_sprite_set(ring);
    }
    if (Shot* wave = take_move_shot(quenna_ring_shot)) {
      wave->x = at[0];
      wave->y = at[1];
      wave->z = at[2];
      // For the ring shot work2 is the radius, starting at 10, and work3 the life in ticks. Both
      // must be set here, since quenna_ring_shot reads them on its first run.
      wave->work2 = 10;
      wave->work3 = 70;
      wave->aux = shot->aux;
      wave->owner = shot->owner;
    }
    if (Sprite* spark = sprite_spawn_sub(shot, 3, 1)) {
      Sprite::set_position(spark, runtime::Fx12{at[0]}, runtime::Fx12{at[1]}, runtime::Fx12{at[2]});
      spark->depth_bias = 1;
    }
  }
  finish_bound_afterimage(shot);
  shot_release(shot);
}

void quenna_ring_shot(Shot* shot) {
  const std::int32_t t = battle_ticks();
  // The tint pushed here is popped right after drawing, ahead of the returns below. Keep it so, or
  // the tint would stay in force for what is drawn later.
  push_scene_tint(128, 128, 128);
  set_light_direction({0, 0, 0});
  load_view_at_point(position_of(*shot));
  // The brightness stays at 256 until 64 ticks are left and then falls by 4 a tick to zero.
  draw_effect_rings(10, 7, shot->work2, 0xC0FF40, std::min(4 * shot->work3, 256), 1, 2, 4096);
  pop_scene_tint();
  const BattleGlobals& g = battle_globals();
  // The wave goes on during a spell cast, but with another flag set it is drawn and stands still.
  if ((g.flags & ~kFlagSpellCast) != 0) return;
  shot->work2 = wrap_add(shot->work2, wrap_mul(10, t));
  shot->work3 = wrap_sub(shot->work3, t);
  if (shot->work3 <= 0) {
    shot_release(shot);
    return;
  }
  shot->work1 = wrap_sub(shot->work1, t);
  if (shot->work1 >= 0) return;
  // Damage is dealt in pulses about 12 ticks apart, so an enemy inside the moving band can be
  // struck again by a later pulse.
  shot->work1 = wrap_add(shot->work1, 12);
  if (shot->owner == nullptr) return;
  // Enemies are struck in a band 160 units wide around the drawn radius: at radius 100 those
  // between 20 and 180 units away. Someone near the centre is passed by once the ring has grown
  // beyond them.
  const std::int32_t inner = wrap_mul(shot->work2 - 80, 4096);
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  std::int32_t count = 0;
  for (Unit* u : g.enemy_units) {
    if (u == nullptr || unit_is_out(u)) continue;
    const std::int32_t d = point_distance(long_of(*shot), long_of(*u)).raw;
    if (d <= inner || d >= wrap_add(inner, 0xA0000)) continue;
    units[static_cast<std::size_t>(count)] = u;
    points[static_cast<std::size_t>(count)] = centre_of(*u);
    ++count;
  }
  if (count > 0) {
    apply_damage(shot->owner, count, units.data(), points.data(), (shot->aux + 3) * 128, kPushAwayFromAttacker, 0);
  }
}

std::unique_ptr<PartyUnit> create_quenna_unit() { return std::make_unique<QuennaUnit>(); }

}  // namespace kv::game::battle
