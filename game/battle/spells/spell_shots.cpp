// The shot behaviours of the spell and item shot kinds.
#include "game/battle/spells/spell_shots.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "game/battle/commands/item_use.h"
#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {
namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Runs the spell shots from spawn to release. A shot_spell_ function takes a shot from the pool
// and fills in its owner, target, power and work fields; shot_behaviour_step then sends the shot
// to the step function of its kind, which moves it, draws it, tests its hit and releases it. The
// work fields have no common meaning: a kind uses them as its own clocks, angles, lengths or
// latches, though in the kinds that call start_fade a nonzero work1 means fading. Battle flags
// hold back motion and hits while drawing mostly goes on. Positions and speeds are fixed point
// with 12 fraction bits, and up is negative y.
bool any_flag() { return g().flags != 0; }
bool fight_over() { return g().state >= kStateOver; }
// aux is unsigned, so the cast brings the sign back: a power of -50 is stored as 65486 and reads
// as -50 here.
std::int32_t power_of(const Shot& s) { return static_cast<std::int16_t>(s.aux); }
// For kinds 4 and 7 this is the centre they spiral into, for kinds 18 and 19 the end of the
// flight. Kind 49 keeps colours and a clock in the same three fields, so it can't be read as a
// point there.
Vec4 target_point(const Shot& s) { return {s.param0, s.param1, s.param2, 0}; }
void set_target_point(Shot& s, const Vec4& p) {
  s.param0 = p[0];
  s.param1 = p[1];
  s.param2 = p[2];
}
/// Kinds 3, 14 and 15 share the sprite set of the second screen anchor.
void share_anchor1(Shot& s) {
  if (g().anchors[1] != nullptr) g().anchors[1]->share_sprite_set(&s);
}
/// Starts the fade; a fade already running goes on.
void start_fade(Shot& s) {
  // Usable just where work1 is the fade clock. Kinds 4, 5 and 7 keep a radius in it and kinds 18,
  // 19 and 49 a colour, a length and a segment count.
  if (s.work1 == 0) s.work1 = 1;
}
/// The charge and cast point in front of the unit.
Vec4 front_point(const Unit& u) {
  // Six half widths ahead, twice the unit's height up and 4 units toward -z. A height of 40 gives
  // 40 x 8192 = 327680, which is 80 units.
  return {u.x_ahead(runtime::Whole{6 * u.half_width}).raw, wrap_sub(u.y, wrap_mul(u.height, 8192)),
          wrap_sub(u.z, 0x4000), 0};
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
  // hit_landed lets one hit through however long the shot overlaps a unit. A miss leaves it 0, so
  // the next frame tries again. Without an owner there is no side to test against.
  if (s.hit_landed != 0 || s.owner == nullptr) return false;
  const std::int32_t side = s.owner->is_enemy != 0 ? 1 : 0;
  if (s.hit_and_resolve(strength, side, sound, hit_flags, false, 16) == 0) return false;
  s.hit_landed = 1;
  return true;
}
/// A trail sprite at the shot (only while the fight runs); the sprite, or null.
Sprite* trail_sprite(Shot& s, std::int32_t kind) {
  if (g().state != kStateFight) return nullptr;
  Sprite* sp = sprite_spawn_simple(&s, kind);
  Sprite::set_position(sp, runtime::Fx12{s.x}, runtime::Fx12{s.y}, runtime::Fx12{s.z});
  Sprite::set_fade(sp, 128, -16, 0);
  return sp;
}
/// The u32 at a console address of the battle image; 0 when any of its four bytes has no counterpart.
std::uint32_t image_u32(std::uint32_t address) {
  const std::uint8_t* lo = battle_image_lookup(address);
  const std::uint8_t* hi = battle_image_lookup(address + 3u);
  // The host address of the last byte must lie exactly three past the first, or the word would be
  // put together from separate blocks.
  if (lo == nullptr || hi != lo + 3) return 0;
  return lo[0] | (std::uint32_t{lo[1]} << 8) | (std::uint32_t{lo[2]} << 16) | (std::uint32_t{lo[3]} << 24);
}
/// A sprite of the owner's set at the point (world space); null when the pool is full.
Sprite* sprite_at_point(const BObj* owner, std::int32_t kind, std::int32_t sub_kind, std::int32_t x, std::int32_t y,
                        std::int32_t z) {
  Sprite* sp = sprite_spawn_sub(owner, kind, sub_kind);
  if (sp != nullptr) Sprite::set_position(sp, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
  return sp;
}
/// An overlay sprite of the fourth screen anchor's set at the point (world space); null when the pool is full.
Sprite* overlay_sprite_at(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t z) {
  Sprite* sp = overlay_sprite_spawn_32(kind, 0, nullptr);
  if (sp != nullptr) Sprite::set_position(sp, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
  return sp;
}
std::int32_t rng_kind(std::int32_t base, std::uint32_t n) {
  return base + static_cast<std::int32_t>(runtime::rng_below(n));
}
/// The two-unit view of a flight from the owner: the camera that follows the owner takes the target as its follow
/// object, so it frames both, and a camera request on the owner holds it for the flat distance / divisor + 40 ticks.
void camera_on_pair(const Shot& s, std::int32_t divisor) {
  if (s.owner == nullptr || s.target == nullptr) return;
  if (g().camera != nullptr) g().camera->set_follow_data(s.owner, s.target);
  // The divisor turns the distance into a hold time. With 0x18000, which is 24 units, a distance
  // of 240 units gives 10 + 40 = 50 ticks.
  const std::int32_t d = flat_distance(long_of(*s.owner), long_of(*s.target)).raw;
  camera_request(7, s.owner, d / divisor + 40);
}
/// Common effect model n (0..2) of the battle's effect data: the bytes from its pointer to the end of the effect
/// block; empty when the pointer is missing or lies outside the block.
std::span<const std::uint8_t> common_effect_model(std::size_t n) {
  const Bytes& block = g().effect_block;
  const std::uint8_t* p = g().effect_pointers[n];
  if (p == nullptr || block.empty() || p < block.data() || p >= block.data() + block.size()) return {};
  return {p, static_cast<std::size_t>(block.data() + block.size() - p)};
}
/// Common effect model n drawn at the shot, unrotated, at `scale` (4096 = 1.0) on all axes.
void draw_common_model(const Shot& s, std::size_t n, std::int32_t scale, std::uint16_t clut, std::int32_t bias) {
  const std::span<const std::uint8_t> model = common_effect_model(n);
  if (model.empty()) return;
  psyq::LongVector angles{0, 0, 0};
  set_model_transform(long_of(s), angles, psyq::LongVector{scale, scale, scale});
  render_effect_model(model, clut, 26, bias);
}
/// Kinds 7, 9, 10 and 11 end at once when the fight is over and the end countdown is low.
bool end_of_fight(Shot& s) {
  // True means that the shot has already been released, so the caller has to return at once. Until
  // end_timer has fallen to 23 the shot lives on even after the fight.
  if (!fight_over() || g().end_timer > 23) return false;
  camera_focus_marked_unit(&s);
  shot_release(&s);
  return true;
}
// Spiral of kinds 4 and 7: work1 is the radius in whole units, work2 and work3 are the two angles,
// with 4096 steps to a turn. The radius shrinks by `fall` and the angles grow by `turn` per tick.
// A radius of 192 with a fall of 3 reaches the centre after 64 ticks. The position comes from the
// values before this frame's change.
void sphere_motion(Shot& s, std::int32_t fall, std::int32_t turn) {
  const Vec4 c = target_point(s);
  const std::int32_t r = s.work1;
  const std::int32_t cc = battle_cos(s.work2), sc = battle_sin(s.work2);
  const std::int32_t cd = battle_cos(s.work3), sd = battle_sin(s.work3);
  s.x = wrap_add(c[0], wrap_mul(r, cc));
  // The product of two sines carries 24 fraction bits, so 12 are shifted out before the radius is
  // applied.
  s.y = wrap_add(c[1], wrap_mul(r, runtime::sra(wrap_mul(sc, cd), 12)));
  s.z = wrap_add(c[2], wrap_mul(r, sd));
  s.work1 = wrap_sub(s.work1, wrap_mul(fall, battle_ticks()));
  s.work2 = wrap_add(s.work2, wrap_mul(turn, battle_ticks()));
  s.work3 = wrap_add(s.work3, wrap_mul(turn, battle_ticks()));
}
/// Heals a living target with non-zero HP by amount, with popup and sound 19.
void shot_heal(Unit* target, std::int32_t amount) {
  if (target == nullptr || unit_is_out(target) || target->stats == nullptr) return;
  if (target->stats->s32(kStatsHpNow) == 0) return;
  // Healing goes in as a negative amount, for the popup as well as for the HP change.
  target->show_popup(-amount, 0, 0);
  target->change_hp(-amount);
  play_battle_se(19, target);
}

// ---- Kinds ----

void charge_aura_step(Shot& s) {  // kind 3
  // The aura hangs on its caster for its position, so it can't go on without one.
  if (s.owner == nullptr) {
    shot_release(&s);
    return;
  }
  share_anchor1(s);
  s.anim = s.work0 == 0 ? 1 : 0;
  // For this kind aux is an index into a byte table, not a power. If the address has no
  // counterpart the shot keeps its blend.
  if (const std::uint8_t* b = battle_image_lookup(0x8006CEA8u + static_cast<std::uint16_t>(s.aux))) s.blend = *b;
  const Vec4 p = front_point(*s.owner);
  s.x = p[0];
  s.y = p[1];
  s.z = p[2];
  // The owner has left the charge: no longer casting, taken out of the fight, the fight over, or released.
  if (s.work1 == 0 && (s.owner->state != 15 || s.owner->removed != 0 || g().state != kStateFight ||
                       s.owner->cast_counter < 0)) {
    s.work1 = 1;
  }
  s.project();
  s.draw_sprite(g().flags);
  if (!any_flag()) {
    s.scale_x = wrap_add(s.scale_x, wrap_mul(64, battle_ticks()));
    s.scale_y = wrap_add(s.scale_y, wrap_mul(64, battle_ticks()));
    // Growth stops at 6144, one and a half times full size. Both axes are set together so that the
    // sprite keeps its proportions.
    if (s.scale_x > 6144) s.scale_x = s.scale_y = 6144;
  }
  // Comes last because the fade can end the shot, and nothing may use it after that.
  s.fade_out();
}

// One spark that spirals into the charge point and leaves a fading sprite behind in each frame
// that no battle flag holds. work0 picks the animation, and the trail uses the sprite kind one
// above it.
void charge_spark_step(Shot& s) {  // kind 4
  anchor_share_sprite_set(&s);
  s.anim = static_cast<std::uint16_t>(s.work0 + 2);
  if (!any_flag()) {
    sphere_motion(s, 5, 48);
    if (Sprite* sp = sprite_at_point(&s, s.anim + 1, 0, s.x, s.y, s.z)) {
      Sprite::set_fade(sp, 128, -16, 0);
      sp->pause_class = 1;
    }
    // The return keeps a spark that has just been released from being drawn.
    if (s.work1 < 1) {
      shot_release(&s);
      return;
    }
  }
  s.project();
  s.draw_sprite(g().flags);
}

/// Kind 5's twelve spikes: quads from radius b out to 12 b, widest (8 b) 113 angle steps to either side.
void charge_burst_draw(const Shot& s) {
  load_battle_view_gte();
  const std::uint32_t light = image_u32(0x8006CEB4u + 4u * static_cast<std::uint16_t>(s.aux));
  const std::int32_t c = s.work2;
  // work2 is the fade, from 0 to 256. At 0 the inner corner gets 64, the two side corners 128 and
  // the outer corner 256 parts of the light; at 128 these are 32, 64 and 128.
  const std::uint32_t mid = scale_colour(light, (256 - c) / 2);
  const std::array<std::uint32_t, 4> colours{scale_colour(light, (256 - c) >> 2) | 0x3A000000u, mid, mid,
                                             scale_colour(light, 256 - c)};
  const std::int32_t b = s.work1;
  const auto point = [&s](std::int32_t angle, std::int32_t radius) {
    return psyq::ShortVector{
        static_cast<std::int16_t>(runtime::sra(wrap_add(s.x, wrap_mul(battle_cos(angle), radius)), 12)),
        static_cast<std::int16_t>(runtime::sra(wrap_add(s.y, wrap_mul(battle_sin(angle), radius)), 12)),
        static_cast<std::int16_t>(runtime::sra(s.z, 12)), 0};
  };
  for (std::int32_t k = 0; k < 12; ++k) {
    // Multiplying before dividing keeps the rounding from adding up: the last spike lies at 11 x
    // 4096 / 12 = 3754, where eleven steps of 341 would give 3751.
    const std::int32_t a = wrap_add(s.work0, k * 4096 / 12);
    spell_gte_point(
        {point(a, b), point(a - 113, wrap_mul(8, b)), point(a + 113, wrap_mul(8, b)), point(a, wrap_mul(12, b))},
        colours, true);
  }
}

// work1 is both clock and inner radius, growing by 1 per tick while work0 turns the star. From 25
// on the light fades by 32 per tick. At one tick per frame the eight steps from 25 to 32 add up to
// 256, so the star is fully dark when it is released at 33.
void charge_burst_step(Shot& s) {  // kind 5
  charge_burst_draw(s);
  // Battle flags hold the burst just while its owner is still in state 15; in another state it
  // plays on to its end.
  if (any_flag() && s.owner != nullptr && s.owner->state == 15) return;
  s.work1 = wrap_add(s.work1, battle_ticks());
  s.work0 = (s.work0 + 32 * battle_ticks()) & 0xFFF;
  if (s.work1 >= 25) s.work2 = std::min(wrap_add(s.work2, wrap_mul(32, battle_ticks())), 256);
  if (s.work1 > 32) shot_release(&s);
}

// A dome that opens over the target, stays and closes. work0 is its scale, work1 the closing flag
// and work2 the clock. It opens by 256 per tick, so it takes 32 ticks to reach 8192, twice the
// model's size. It closes once the clock passes 90 or the fight is over, and the status bit is
// cleared when the scale is back at 0.
void spell53_step(Shot& s) {  // kind 6
  Unit* t = s.target;
  if (t == nullptr) {
    shot_release(&s);
    return;
  }
  s.x = t->x;
  s.y = wrap_sub(t->y, 0x8000);
  s.z = t->z;
  // The dome over the target: the first common effect model at the shot's scale.
  draw_common_model(s, 0, s.work0, 32137, 6);
  // Written again in each frame, also under battle flags, so the target stays dark until the
  // closing branch below puts 256 back.
  t->brightness = 0;
  if (fight_over() && s.work1 == 0) s.work1 = 1;
  if (!any_flag()) {
    if (s.work1 == 0) {
      if (s.work0 <= 8191) s.work0 = wrap_add(s.work0, wrap_mul(256, battle_ticks()));
    } else {
      s.work0 = wrap_sub(s.work0, wrap_mul(256, battle_ticks()));
      if (s.work0 <= 0) {
        // Clears the one bit and leaves the other status bits as they are.
        if (t->stats != nullptr) t->stats->set_u8(kStatsStatus, t->stats->u8(kStatsStatus) & ~0x08u);
        t->brightness = 256;
        camera_focus_marked_unit(&s);
        shot_release(&s);
        return;
      }
    }
    if (s.work1 == 0) {
      const std::int32_t kind = rng_kind(6, 2);
      const std::int32_t dx = random_between(-409600, 409600);
      const std::int32_t dz = random_between(-409600, 409600);
      if (Sprite* sp = sprite_at_point(&s, kind, 0, wrap_add(s.x, dx), s.y, wrap_add(s.z, dz))) {
        // Negative speed and acceleration make the speck rise faster and faster.
        sp->velocity[1] = -4096;
        sp->accel[1] = -1024;
        Sprite::set_fade(sp, 128, -8, 20);
      }
    }
    camera_follow(s);
    s.work2 = wrap_add(s.work2, battle_ticks());
    if (s.work2 > 90) s.work1 = 1;
  }
}

// A spark drawn in toward the caster's charge point. The one with work0 0 leads: it takes the
// camera, and when its radius is used up it launches the kind 8 shot with the same power, owner
// and target. A spark that arrives also clears the other sparks from the pool.
void gather_step(Shot& s) {  // kind 7
  anchor_share_sprite_set(&s);
  s.anim = 11;
  s.draw_with_shadow(6, 24831);
  if (end_of_fight(s)) return;
  if (any_flag()) return;
  sphere_motion(s, 3, 48);
  if (s.work0 == 0 && is_controlled(s.owner)) {
    // The first spark takes the camera onto the caster while the sparks gather.
    s.owner->camera_follow = 1;
    camera_cancel_request();
    if (g().camera != nullptr) g().camera->request_mode(7, s.owner);
  }
  trail_sprite(s, 8 + static_cast<std::int32_t>(runtime::rng_below(2)));
  if (s.work1 >= 1) return;
  if (s.work0 == 0 && s.owner != nullptr) {
    if (Shot* p = shot_spawn(8)) {
      p->place_at_unit(s.owner, 0, 0, 0);
      // Starts at zero, so without a target the new shot gets no speed.
      Vec4 v{};
      if (s.target != nullptr) step_toward(v, position_w_of(*p), position_w_of(*s.target), runtime::Whole{24});
      p->velocity = vec3(v);
      p->aux = s.aux;
      p->target = s.target;
      p->owner = s.owner;
      // Shows caster and target together while the caster's follow mark is set; otherwise the
      // camera goes back to the marked unit.
      if (s.owner->camera_follow != 0) {
        camera_on_pair(s, 0x18000);
      } else {
        camera_focus_marked_unit(&s);
      }
      play_battle_se(31, p);
    }
  }
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    Shot* o = shot_at(i);
    // Goes by kind, not by owner. This shot is skipped here and released after the sweep.
    if (o != nullptr && o->kind == 7 && o != &s) shot_release(o);
  }
  shot_release(&s);
}

// The flying bolt that a gathering spark launches. It is drawn first, so it stays visible in
// frames where battle flags stop it. After that come the fade, the trail, the move and the hit
// test at the new position. The exits that release it or find its fade done also hand the camera
// back.
void projectile_step(Shot& s) {  // kind 8
  anchor_share_sprite_set(&s);
  s.anim = 10;
  s.depth = 64;
  s.facing[0] = wrap_add(s.facing[0], wrap_mul(32, battle_ticks()));
  if (s.draw_with_shadow(6, 16639) == -1) {
    camera_focus_marked_unit(&s);
    shot_release(&s);
    return;
  }
  // Taken before the flag test, so a reaction counts even in a frame that doesn't move the shot.
  shot_take_reaction(s, false);
  if (any_flag()) return;
  if (s.fade_out() == 1) {
    camera_focus_marked_unit(&s);
    return;
  }
  if (g().state == kStateFight) {
    if (Sprite* trail = trail_sprite(s, rng_kind(8, 2))) trail->velocity[1] = 4096;
  }
  if (s.work1 == 0) {
    // Leaving the stage starts the fade instead of removing the shot, and it keeps flying while it
    // fades.
    if (s.outside_stage()) {
      start_fade(s);
    } else {
      s.work0 = wrap_add(s.work0, battle_ticks());
    }
  }
  s.move_by(s.velocity);
  // With magic 80 and power 160 the strength is 10 + 10 + 15 = 35.
  if (spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 16 + 15, 35, 4)) {
    camera_focus_marked_unit(&s);
    if (Sprite* flash = overlay_sprite_at(1, s.x, s.y, s.z)) flash->depth_bias = 1;
    const std::int32_t p = power_of(s);
    // Power picks the size step of the ground mark: 0 to 99 gives kind 13, 100 to 199 kind 14, and
    // from 200 on kind 15. The mark lies at floor height below the shot, not at the shot itself.
    if (Sprite* mark = sprite_at_point(&s, p < 300 ? 13 + p / 100 : 15, 0, s.x, s.floor_below().raw, s.z)) {
      Sprite::set_shadow(mark, runtime::Whole{8 * frame_width(s)}, 536887551);
      Sprite::set_fade(mark, 128, -2, 0);
      mark->depth_bias = 1;
    }
    shot_release(&s);
  }
}

// work0 is the phase. In phase 0 animation 16 plays once on the spot; when it ends the shot gets
// its velocity and flies with animation 15. A hit starts the fade rather than releasing the shot,
// and hit_landed keeps that fading shot from striking again.
void spell4_step(Shot& s) {  // kind 9
  anchor_share_sprite_set(&s);
  // The opening animation plays in place; at its end the shot turns to the target and flies.
  s.anim = s.work0 == 0 ? 16 : 15;
  s.loop_limit = s.work0 == 0 ? 1 : 0;
  if (s.draw_with_shadow(5, 0xFFFFFFFFu) == -1 && s.work0 == 0) {
    // The draw that reported the end is followed at once by one of the flight animation, so the
    // change leaves no frame without a picture.
    s.reset_animation();
    s.anim = 15;
    s.draw_with_shadow(5, 0xFFFFFFFFu);
    s.work0 = 1;
    if (s.target != nullptr) {
      Vec4 v{};
      direction_flat(v, position_w_of(s), position_w_of(*s.target), runtime::Whole{32});
      s.velocity = vec3(v);
    }
    if (s.owner != nullptr && s.owner->camera_follow != 0) camera_on_pair(s, 0x20000);
  }
  if (end_of_fight(s)) return;
  if (s.fade_out() == 1) {
    camera_focus_marked_unit(&s);
    return;
  }
  shot_take_reaction(s, false);
  if (any_flag()) return;
  // Outside the stage the shot stops where it is and fades.
  if (s.outside_stage())
    start_fade(s);
  else
    s.move_by(s.velocity);
  s.depth = 64;
  if (s.work0 != 0) trail_sprite(s, 16);
  if (spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 16 + 20, 76, 2)) {
    camera_focus_marked_unit(&s);
    if (Sprite* mark = sprite_at_point(&s, 18, 0, s.x, s.floor_below().raw, s.z)) {
      Sprite::set_shadow(mark, runtime::Whole{5 * frame_width(s)}, -1);
      Sprite::set_fade(mark, 128, -4, 0);
      mark->depth_bias = 1;
      mark->scale_speed = {64, 64};
    }
    start_fade(s);
  }
}

// A strike from above. Until it lands it stays 0x1A0000, which is 416 units, over the target.
// work0 counts even under battle flags: after 16 ticks the second animation starts, from 21 on the
// light below is spawned, and past 22 the fade begins.
void strike_step(Shot& s) {  // kind 10
  anchor_share_sprite_set(&s);
  if (s.hit_landed == 0 && s.target != nullptr) {
    s.x = s.target->x;
    s.y = wrap_sub(s.target->y, 0x1A0000);
    s.z = s.target->z;
  }
  s.loop_limit = 0;
  s.anim = 0;
  s.depth = 128;
  s.project();
  s.draw_sprite(1);
  s.work0 = wrap_add(s.work0, battle_ticks());
  if (s.work0 > 16) {
    s.anim = 18;
    if (s.fade_out() == 1) return;
    s.draw_with_shadow(8, 0x2000FFFFu);
    // work2 lets the light through once; the tick test alone would spawn one in each later frame.
    // Testing for 21 or more rather than equality still catches it when a frame covers several
    // ticks.
    if (s.work0 >= 21 && s.work2 == 0 && s.target != nullptr) {
      s.work2 = 1;
      shot_spawn_17(Vec4{s.x, wrap_sub(s.target->y, 0x10000), s.z, 0}, 16, 40, 80, 16, 50, 2, 1, 16, 0);
    }
    if (s.work0 > 22) start_fade(s);
  }
  if (end_of_fight(s)) return;
  shot_take_reaction(s, true);
  if (any_flag()) return;
  camera_follow(s);
  if (spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 16 + 35, 76, 16)) {
    screen_shake_vertical(2, 2, 16);
    camera_focus_marked_unit(&s);
    shot_impact_particles(s, s.target, 0);
    start_fade(s);
  }
}

// One shot that draws two layers, animation 24 behind and animation 25 in front, by changing anim
// and depth_bias between the two draws. The front layer decides how long it lives. Until the hit
// lands both stay on the target.
void spell23_step(Shot& s) {  // kind 11
  anchor_share_sprite_set(&s);
  if (s.hit_landed == 0 && s.target != nullptr) {
    s.x = s.target->x;
    s.y = s.target->y;
    s.z = s.target->z;
  }
  s.depth_bias = -1;
  s.anim = 24;
  s.loop_limit = 1;
  s.work0 = wrap_add(s.work0, battle_ticks());
  // More power throws debris for longer: a power of 200 gives 200 / 40 + 8 = 13 ticks, with up to
  // one rock per frame.
  if (power_of(s) / 40 + 8 >= s.work0 && s.target != nullptr) {
    // Debris thrown up from the target's feet.
    const std::int32_t kind = rng_kind(27, 2);
    if (Sprite* rock = sprite_spawn_sub(&s, kind, 16)) {
      Sprite::place_at_unit(rock, s.target, runtime::Whole{0}, runtime::Whole{0}, runtime::Fx12{0});
      rock->velocity[0] = random_between(-0x10000, 0x10000);
      // The upward speed is between 12 and just under 16 units per tick. The acceleration of 4096
      // takes 1 unit per tick off it, so the rock falls back.
      rock->velocity[1] = -(static_cast<std::int32_t>(runtime::rng_below(0x4000)) + 0xC000);
      Sprite::set_shadow(rock, runtime::Whole{16}, -1);
      rock->spin = 256;
      rock->accel[1] = 4096;
      rock->depth_bias = 1;
    }
  }
  s.depth = 160;
  s.project();
  s.draw_sprite(1);
  s.anim = 25;
  s.depth_bias = 1;
  const std::int16_t r = s.draw_with_shadow(8, 0xFFFFFFFFu);
  // Ends with the front animation, with a fade asked for by a reaction, or late after the fight.
  // work1 isn't played as a fade here: the frame after it is set releases the shot.
  if (r == -1 || s.work1 != 0 || (fight_over() && g().end_timer < 24)) {
    camera_focus_marked_unit(&s);
    shot_release(&s);
    return;
  }
  shot_take_reaction(s, true);
  if (any_flag()) return;
  camera_follow(s);
  if (spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 16 + 45, 72, 1)) {
    screen_shake_vertical(2, 2, 16);
    camera_focus_marked_unit(&s);
  }
}

// Lights the target up before the shot appears. Brightness climbs by 8 per tick to 512, which
// takes 32 ticks from the 256 that the end of the shot sets. Then work0 starts to count: past 55 a
// glow is added once, past 64 the fade begins. work2 remembers that the target was fully lit, so
// the shot goes on even if its brightness drops later.
void spell30_step(Shot& s) {  // kind 12
  Unit* t = s.target;
  if (unit_is_out(t)) start_fade(s);
  anchor_share_sprite_set(&s);
  s.depth_bias = -1;
  s.anim = 28;
  s.loop_limit = 0;
  if (s.hit_landed == 0 && t != nullptr) {
    s.x = t->x;
    s.y = t->y;
    s.z = t->z;
  }
  // The target lights up first; the shot shows once it is fully lit.
  bool lit = false;
  if (t != nullptr) {
    if (t->brightness <= 511) t->brightness = static_cast<std::int16_t>(t->brightness + 8 * battle_ticks());
    if (t->brightness > 511) {
      s.work2 = 1;
      lit = true;
    }
  }
  if (lit || s.work2 != 0) {
    if (!any_flag()) {
      s.work0 = wrap_add(s.work0, battle_ticks());
      if (s.work0 > 55 && s.work3 == 0) {
        s.work3 = 1;
        if (Sprite* glow = sprite_spawn_simple(&s, 30)) {
          Sprite::set_data_target(glow, &s, runtime::Fx12{0}, runtime::Fx12{0}, runtime::Fx12{0});
          Sprite::set_fade(glow, 144, -4, 0);
          glow->depth_bias = 1;
        }
      }
      s.depth = 128;
      if (s.work0 > 64) start_fade(s);
    }
    s.project();
    s.draw_sprite(g().flags);
  }
  if (fight_over()) start_fade(s);
  // This kind runs its own fade instead of calling fade_out, because the target's brightness has
  // to be put back at the end. The tint falls from 126 at work1 = 1 to 16 at work1 = 56.
  if (s.work1 != 0 && !any_flag()) {
    s.tint_kind = 2;
    s.tint[0] = static_cast<std::uint8_t>(-2 * s.work1 - 128);
    s.work1 = wrap_add(s.work1, battle_ticks());
    if (s.work1 > 56) {
      if (t != nullptr) t->brightness = 256;
      shot_release(&s);
      return;
    }
  }
  shot_take_reaction(s, true);
  if (any_flag()) return;
  camera_follow(s);
  // Power counts here with an eighth where kinds 8 to 11 use a sixteenth: magic 80 and power 160
  // give 10 + 20 + 60 = 90.
  spell_hit(s, magic_of(s.owner) / 8 + power_of(s) / 8 + 60, 72, 256);
}

/// Kind 13's ten marks, pointing at the shot from around it.
void knockout_marks(Shot& s) {
  for (std::int32_t i = 0; i < 10; ++i) {
    // Five sprite kinds, two neighbouring marks of each.
    Sprite* mark = sprite_spawn_simple(&s, 32 + i / 2);
    if (mark == nullptr) break;
    // Works in degrees with 12 fraction bits and converts to 4096 steps per turn: it starts at 90
    // degrees and goes back 36 for each mark. Mark 0 gets 1024 and mark 1 gets 221184 / 360 = 614.
    const std::int32_t e = (0x5A000 - i * 0x24000) / 360;
    Sprite::set_data_target(mark, &s, runtime::Fx12{battle_cos(e) * 200}, runtime::Fx12{battle_sin(e) * 200},
                            runtime::Fx12{-0x20000});
    // The marks face +x and -x in turn, so the directional animations draw every other one mirrored.
    mark->facing[0] = i % 2 == 0 ? 4096 : -4096;
    Sprite::set_fade(mark, 128, -4, 30);
    mark->depth_bias = 1;
  }
}

// An orb that grows over the target and then decides its fate. work2 is the scale, full after 4096
// / 256 = 16 ticks. work3 is the clock that starts at full size: past 10 the roll is made, past 50
// the fade begins. work4 marks the roll as made. While fading the orb shrinks by 128 per tick.
void spell43_step(Shot& s) {  // kind 13
  if (unit_is_out(s.target)) start_fade(s);
  anchor_share_sprite_set(&s);
  s.anim = 30;
  s.loop_limit = 0;
  // The orb stops following once the roll is made or the fade has begun, so it stays at the place
  // that was stored as knockout_point.
  if (s.work4 == 0 && s.work1 == 0 && s.target != nullptr) {
    s.x = s.target->x;
    s.y = wrap_sub(wrap_sub(s.target->y, wrap_mul(s.target->height, 0x4000)), 0xC0000);
    s.z = s.target->z;
  }
  // The orb over the target: the second and third common effect models at the shot's scale.
  draw_common_model(s, 1, s.work2, 32199, 1);
  draw_common_model(s, 2, s.work2, 32199, 3);
  if (s.fade_out() == 1) return;
  if (s.work3 != 0) {
    s.project();
    s.draw_sprite(g().flags);
  }
  if (!any_flag()) {
    if (s.work1 == 0 && s.work2 < 4096) {
      s.work2 = std::min(wrap_add(s.work2, wrap_mul(256, battle_ticks())), 4096);
      // The clock starts in the one frame in which the scale reaches its limit, so the marks
      // appear once.
      if (s.work2 == 4096) {
        s.work3 = 1;
        knockout_marks(s);
      }
    } else if (s.work3 != 0) {
      s.work3 = wrap_add(s.work3, battle_ticks());
      if (s.work3 > 10 && s.work4 == 0) {
        s.work4 = 1;
        // A power of 64 rolls with 64 / 32 + 100 = 102. When the roll is true the target is given
        // pending_state 3 and the orb's position; otherwise it shows a rising sprite and another
        // sound plays.
        if (s.target != nullptr && s.target->evade_roll(0, power_of(s) / 32 + 100)) {
          s.target->pending_state = 3;
          s.target->knockout_point = position_w_of(s);
          play_battle_se(51, &s);
        } else {
          if (s.target != nullptr) s.target->spawn_rising_sprite(0);
          play_battle_se(30, &s);
        }
      }
      if (s.work3 > 50) start_fade(s);
    }
    if (s.work1 != 0) s.work2 = std::max(wrap_sub(s.work2, wrap_mul(128, battle_ticks())), 0);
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
  // The value -1 marks a child: it spawns no further shots, and its fade ends without a heal. The
  // shot from the spawner counts down to 0 and so stays apart from it.
  c->work4 = -1;
  c->work2 = static_cast<std::int32_t>(runtime::rng_below(4096));
  c->work0 = s.work0;
  // Sets just the coordinate that the step function doesn't derive from the target. Kind 14 works
  // out x and z for itself, kind 15 x and y.
  if (kind == 14) {
    c->y = wrap_sub(s.target->y, wrap_mul(s.target->height, 0x4000));
  } else {
    c->z = wrap_add(s.target->z, random_between(-0x80000, 0x80000));
    const std::int32_t r = static_cast<std::int32_t>(runtime::rng_below(6));
    // The six outcomes become 0 and 2 to 6, so 1 doesn't occur. The step adds 2 to get the
    // animation.
    c->work0 = r == 0 ? 0 : r + 1;
  }
}

// A light that circles the target at three half widths and sinks 3 units per tick. Below the
// target's y it turns: work3 is set, the fade begins, and it rises with growing speed. The
// spawner's shot brings children along and heals the target when its own fade ends.
void spell47_step(Shot& s) {  // kind 14
  share_anchor1(s);
  s.blend = 10;
  s.anim = static_cast<std::uint16_t>(s.work0 + 2);
  Unit* t = s.target;
  // The spell cast flag alone doesn't stop this motion; other flags do.
  if ((g().flags & ~kFlagSpellCast) == 0 && t != nullptr) {
    if (s.work3 == 0) {
      s.x = wrap_add(t->x, wrap_mul(runtime::sra(battle_cos(s.work2), 0), 3 * t->half_width));
      s.z = wrap_add(t->z, wrap_mul(battle_sin(s.work2), 3 * t->half_width));
      s.work2 = wrap_add(s.work2, wrap_mul(64, battle_ticks()));
      s.velocity[1] = 0x3000;
      s.move_by({0, s.velocity[1], 0});
      if (s.y > t->y) {
        s.work3 = 1;
        s.velocity[1] = 0;
        start_fade(s);
      }
    } else {
      s.move_by(s.velocity);
      s.velocity[1] = wrap_sub(s.velocity[1], wrap_mul(4096, battle_ticks()));
    }
  }
  camera_follow(s);
  // The break makes this one pass per frame, so two children appear each time until work4 is used
  // up. A count of 20 gives up to 40 children.
  while (s.work4 > 0) {
    heal_child(s, 14);
    heal_child(s, 14);
    --s.work4;
    break;
  }
  // Read before fade_out together with the owner and the power, because the shot may be gone when
  // the fade reports its end.
  const bool first = s.work4 >= 0;
  Unit* owner = s.owner;
  const std::int32_t p = power_of(s);
  if (s.fade_out() == 1) {
    // A power of 200 and magic 80 heal 100 + 20 + 100 = 220.
    if (first) shot_heal(t, p / 2 + magic_of(owner) / 4 + 100);
    return;
  }
  s.project();
  s.draw_sprite(g().flags);
}

// A light that spirals outward around a point twice the target's height above it. The radius grows
// with the clock work3: one half width after 15 ticks and four after 60, when the fade begins. As
// long as work4 lasts, one child is spawned in each frame without battle flags.
void spell48_step(Shot& s) {  // kind 15
  share_anchor1(s);
  s.blend = 10;
  s.depth_bias = 1;
  s.anim = static_cast<std::uint16_t>(s.work0 + 2);
  Unit* t = s.target;
  if (!any_flag() && t != nullptr) {
    const std::int32_t d = s.work3;
    s.x = wrap_add(t->x, wrap_mul(battle_cos(s.work2), t->half_width) * d / 15);
    s.y = wrap_sub(wrap_add(t->y, wrap_mul(t->half_width, battle_sin(s.work2)) * d / 15), wrap_mul(t->height, 8192));
    s.work3 = wrap_add(s.work3, battle_ticks());
    s.work2 = wrap_sub(s.work2, wrap_mul(64, battle_ticks()));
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
    // Twice the power and magic shares of kind 14 on a larger base: power 200 and magic 80 heal
    // 200 + 40 + 800 = 1040.
    if (first) shot_heal(t, p + magic_of(owner) / 2 + 800);
    return;
  }
  s.project();
  s.draw_sprite(g().flags);
}

// An orb that flies straight at the velocity set by shot_spell_8. work0 holds the expected flight
// time and counts down; while it lasts and the owner's follow mark is set, the camera keeps both
// units in view. A hit leaves a burst and sparks and releases the orb without a fade.
void orb_step(Shot& s) {  // kind 29
  anchor_share_sprite_set(&s);
  s.anim = 53;
  s.depth = 96;
  s.project();
  s.draw_sprite(g().flags);
  shot_take_reaction(s, false);
  if (any_flag()) return;
  if (s.fade_out() == 1) {
    camera_focus_marked_unit(&s);
    return;
  }
  if (Sprite* trail = trail_sprite(s, 43)) Sprite::set_fade(trail, 128, -8, 8);
  // A fading orb stands still; just its trail goes on.
  if (s.work1 == 0) {
    if (s.outside_stage())
      start_fade(s);
    else
      s.move_by(s.velocity);
  }
  s.work0 = wrap_sub(s.work0, battle_ticks());
  if (s.work0 > 0 && s.owner != nullptr && s.owner->camera_follow != 0) camera_on_pair(s, 0x20000);
  if (spell_hit(s, power_of(s) / 16 + magic_of(s.owner) / 8 + 25, 76, 8)) {
    camera_focus_marked_unit(&s);
    if (Sprite* burst = sprite_at_point(&s, 54, 0, s.x, s.y, s.z)) {
      burst->depth_bias = 1;
      burst->scale_speed = {24, 24};
      Sprite::set_fade(burst, 128, -4, 0);
    }
    const std::int32_t p = power_of(s);
    if (p >= -29 && s.target != nullptr) {
      // The number of sparks grows by one per 30 power: 0 gives 1, 150 gives 6, and 8 is the
      // limit.
      const std::int32_t n = std::max(std::min(p / 30 + 1, 8), 1);
      const std::int32_t spread = wrap_mul(s.target->half_width, 8192);
      for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t x = wrap_add(s.x, random_between(-spread, spread));
        const std::int32_t y = wrap_sub(s.y, random_between(0x30000, 0xA0000));
        Sprite* spark = sprite_at_point(&s, 53, 0, x, y, wrap_sub(s.z, 0x4000));
        if (spark == nullptr) break;
        Sprite::set_fade(spark, 128, -2, 4);
        spark->depth_bias = 2;
      }
    }
    shot_release(&s);
  }
}

// line_draw tests both ends with this and drops the whole line if one lies outside, so a line
// isn't cut at the edge.
bool on_screen(std::int32_t x, std::int32_t y) { return x >= -40 && x <= 379 && y >= -60 && y <= 239; }
// Drops the fraction and keeps 16 bits, the size of a GTE vertex component.
std::int16_t whole16(std::int32_t v) { return static_cast<std::int16_t>(runtime::sra(v, 12)); }

/// Kind 18's line: an additive gouraud line from the shot back along its flight, `work4` long, colours `work1`
/// at the shot and `work2` at the far end.
void line_draw(const Shot& s) {
  if (!scene_has_room(32)) return;
  load_battle_view_gte();
  psyq::GteState& gte = psyq::gte_state();
  effect_write_vertex(gte, 0, whole16(s.x), whole16(s.y), whole16(s.z));
  psyq::gte_execute(gte, psyq::kCmdRtps);
  // RTPS pushes its result into a queue, so the newest screen point is at index 2. It has to be
  // read before the second projection moves it down.
  const std::int32_t x0 = gte.sx[2], y0 = gte.sy[2];
  if (!on_screen(x0, y0)) return;
  std::array<std::int32_t, 3> end{s.x, s.y, s.z};
  for (std::size_t i = 0; i < 3; ++i) {
    // The velocity must be a direction of length 1 here, so that work4 is the line's length. The
    // product is taken in 64 bits because it can outgrow 32.
    end[i] = wrap_add(end[i], static_cast<std::int32_t>(std::int64_t{s.velocity[i]} * s.work4 / 4096));
  }
  effect_write_vertex(gte, 0, whole16(end[0]), whole16(end[1]), whole16(end[2]));
  psyq::gte_execute(gte, psyq::kCmdRtps);
  const std::int32_t x1 = gte.sx[2], y1 = gte.sy[2];
  if (!on_screen(x1, y1)) return;
  // After two projections sz[2] is the shot's depth and sz[3] that of the far end. Passing each
  // twice makes the four-value average the mean of the two.
  const std::int32_t depth = psyq::gte_average_z4(gte.sz[2], gte.sz[2], gte.sz[3], gte.sz[3]);
  scene_shaded_line(x0, y0, static_cast<std::uint32_t>(s.work1), x1, y1, static_cast<std::uint32_t>(s.work2), depth);
}

/// Kind 18's arrival mark by its mode, at the end point.
void line_arrival(const Shot& s) {
  Sprite* mark = nullptr;
  // Modes other than 1, 2 and 3 leave no mark.
  if (s.aux2 == 2) {
    mark = sprite_spawn_sub(&s, 2, 1);
  } else if (s.aux2 == 3) {
    mark = sprite_spawn_sub(&s, 5, 1);
  } else if (s.aux2 == 1) {
    mark = sprite_spawn_anchor5(1, 1, nullptr);
  }
  if (mark != nullptr) {
    Sprite::set_position(mark, runtime::Fx12{s.x}, runtime::Fx12{s.y}, runtime::Fx12{s.z});
    mark->pause_class = 2;
  }
}

// A line that flies to its end point, aimed anew in each frame. Mode 1 moves by the aimed step and
// arrives when test_move finds something in the way. The other modes move at speed work3, which
// grows by work0 per tick, and arrive by distance. Either way the shot is put exactly on the end
// point before its mark is spawned.
void line_step(Shot& s) {  // kind 18
  s.project_owner();
  Vec4 v{};
  step_toward(v, position_w_of(s), target_point(s), runtime::Whole{1});
  s.velocity = vec3(v);
  // Has to come before the velocity is scaled by the speed, because line_draw takes it as a
  // direction of length 1. It also comes before the flag test, so a paused line stays visible.
  line_draw(s);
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
    s.work3 = wrap_add(s.work3, wrap_mul(s.work0, battle_ticks()));
    // Counts the line's length and the next step as already covered. At 8 units per tick, one tick
    // and a length of 16 units, the line arrives 24 units before the end point.
    if (wrap_add(wrap_mul(s.work3, battle_ticks()), s.work4) >= point_distance(long_of(s), long_of(to)).raw)
      arrived = true;
  }
  if (!arrived) return;
  s.x = to[0];
  s.y = to[1];
  s.z = to[2];
  line_arrival(s);
  shot_release(&s);
}

/// The bolt's burst where it struck: a flash, four sparks (sound 80 at the last), one time in eight a lightning
/// flash of the whole scene, and a shake.
void bolt_burst(const Shot& s, std::int32_t f) {
  const auto burst_point = [&s, f](std::int32_t kind) {
    const std::int32_t x = wrap_add(s.x, random_between(-0x40000, 0x40000));
    // Between 64 and 80 units above the height that is passed in, the floor below the shot.
    const std::int32_t y = wrap_sub(wrap_sub(f, static_cast<std::int32_t>(runtime::rng_below(0x10000))), 0x40000);
    const std::int32_t z = wrap_add(s.z, random_between(-0x40000, 0x40000));
    return overlay_sprite_at(kind, x, y, z);
  };
  if (Sprite* flash = burst_point(2)) {
    flash->pause_class = 1;
    flash->scale_x = flash->scale_y = random_between(2048, 8192);
  }
  Sprite* last = nullptr;
  for (std::int32_t i = 1; i <= 4; ++i) {
    Sprite* spark = burst_point(rng_kind(3, 3));
    if (spark == nullptr) break;
    spark->velocity[0] = random_between(-0x6000, 0x6000);
    spark->velocity[2] = random_between(-0x6000, 0x6000);
    Sprite::set_fade(spark, 128, -4, 30);
    spark->blend = 11;
    spark->scale_x = spark->scale_y = random_between(4096, 20480);
    // The range widens with the index, from below 16 for the first spark to below 40 for the
    // fourth.
    spark->depth = static_cast<std::uint16_t>(runtime::rng_below(static_cast<std::uint32_t>(8 * i + 8)));
    last = spark;
  }
  // With no spark from the pool the sound is played at the shot's position, so the strike isn't
  // silent.
  if (last != nullptr) {
    play_battle_se(80, last);
  } else {
    play_battle_se_at(80, long_of(s));
  }
  if ((runtime::rng_next() & 0x7000) == 0) {
    view_globals().colour_scale = {384, 384, 384};
    g().tint_fading = 1;
    g().tint_delay = 2;
    g().tint_speed = 16;
  }
  screen_shake(3, 1, 2, 2, 4);
}

// A bolt that stretches toward its end point. work0 is the phase, work1 the drawn length, work3
// the speed and work4 the kind of ending. The length grows by 256 units per tick until it covers
// the distance, then shrinks with the speed but not below 128. The speed gains 16 units per frame
// up to 128.
void bolt_step(Shot& s) {  // kind 19
  Vec4 v{};
  step_toward(v, position_w_of(s), target_point(s), runtime::Whole{1});
  s.velocity = vec3(v);
  const runtime::Fx12 t = point_distance(long_of(s), long_of(target_point(s)));
  const std::int32_t e = runtime::to_whole(t).value;
  // The length is capped at the remaining distance, so the bolt isn't drawn past its end point.
  draw_effect_ring(position_w_of(s), v, 0x1020, 0x80B0, std::min(s.work1, e), 8, 0, 3);
  if ((g().flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  std::array<std::int32_t, 3> step{};
  for (int i = 0; i < 3; ++i) step[i] = runtime::sra(wrap_mul(s.velocity[i], s.work3), 12);
  s.move_by(step);
  if (s.work0 == 0) {
    s.work1 = wrap_add(s.work1, wrap_mul(256, battle_ticks()));
    if (s.work1 >= e) s.work0 = 1;
  } else {
    s.work1 = std::max(wrap_sub(s.work1, runtime::sra(wrap_mul(s.work3, battle_ticks()), 12)), 128);
  }
  s.work3 = std::min(wrap_add(s.work3, 0x10000), 0x80000);
  // Compares the distance from before this frame's move with two steps at the new speed, so the
  // end is taken before the bolt can fly past it.
  if (t.raw >= wrap_mul(2, s.work3)) return;
  // Ending 3 starts the flight over toward a random point of the stage. It resets work4 to 0, so
  // the next arrival is a full strike.
  if (s.work4 == 3) {
    s.work0 = s.work1 = s.work3 = s.work4 = 0;
    Vec4 p{};
    random_stage_point(p, 1);
    set_target_point(s, p);
    return;
  }
  // Ending 2 vanishes without a burst. Ending 0 adds two lights to the burst, and other values
  // have the burst alone.
  if (s.work4 != 2) {
    const std::int32_t f = s.floor_below().raw;
    if (s.work4 == 0) {
      shot_spawn_17(Vec4{s.x, wrap_sub(f, 0x10000), s.z, 0}, 10, 144, 288, 34, 60, 14, 1, 32, 0);
      shot_spawn_17(Vec4{s.x, wrap_sub(f, 0x10000), s.z, 0}, 12, 256, 128, 40, 60, 0, 1, 48, 0);
    }
    bolt_burst(s, f);
  }
  shot_release(&s);
}

/// The light a first-pass flash star leaves on its target: 4 glows over it and 8 rising sparkles.
void star_arrival_sprites(Shot& s, const Unit& t) {
  for (int i = 0; i < 4; ++i) {
    const std::int32_t x = wrap_add(t.x, random_between(-0x60000, 0x60000));
    const std::int32_t y = wrap_sub(t.y, random_between(0, 0xC0000));
    Sprite* glow = sprite_at_point(&s, 3, 0, x, y, t.z);
    if (glow == nullptr) break;
    glow->spin = 56;
    Sprite::set_fade(glow, 128, -2, 16);
    glow->depth_bias = 2;
  }
  for (int i = 0; i < 8; ++i) {
    const std::int32_t kind = rng_kind(4, 2);
    const std::int32_t y = wrap_sub(t.y, random_between(0xC0000, 0xE0000));
    Sprite* sparkle = sprite_at_point(&s, kind, 0, t.x, y, t.z);
    if (sparkle == nullptr) break;
    sparkle->velocity[1] = random_between(4096, 8192);
    Sprite::set_fade(sparkle, 128, -2, 8);
    sparkle->depth_bias = 3;
  }
}

// A spinning star that homes in on its target and then shrinks away. work0 is its age, work1 the
// shrinking flag and work3 the amount shrunk, 128 per tick: it passes 3900 after 31 ticks and the
// star is released. A nonzero work4 makes an arrival without light, heal or sound.
void star_step(Shot& s) {  // kind 21
  if ((g().flags & ~kFlagSpellCast) == 0) s.work2 = wrap_add(s.work2, 113);
  if (s.work1 != 0) {
    s.work3 = wrap_add(s.work3, wrap_mul(128, battle_ticks()));
    if (s.work3 > 3900) {
      shot_release(&s);
      return;
    }
  }
  const std::int32_t scale = 4096 - s.work3;
  psyq::LongVector spin{0, 0, s.work2};
  set_model_transform(long_of(s), spin, {scale, scale, scale});
  spell_star_polys(160, 80, 32, scale_colour(0x9090, scale >> 4), scale_colour(0x6060, scale >> 4));
  if ((g().flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  {
    const std::int32_t p = power_of(s);
    // Power picks the pair of sparkle kinds: 0 to 99 gives 6 or 7, 100 to 199 gives 8 or 9, and
    // from 200 on 10 or 11.
    const std::int32_t kind = rng_kind(6, 2) + (p < 300 ? p / 100 * 2 : 4);
    if (Sprite* sparkle = sprite_at_point(&s, kind, 0, s.x, s.y, s.z)) Sprite::set_fade(sparkle, 128, -4, 2);
  }
  Unit* t = s.target;
  if (s.work1 == 0 && t != nullptr) {
    const Vec4 aim{t->x, wrap_sub(t->y, 0x60000), wrap_sub(t->z, 0x20000), 0};
    const std::int32_t d = runtime::to_whole(point_distance(long_of(s), long_of(aim))).value;
    // The pull on an axis is 2 units when the star is more than 1000 units away, 6 between 500 and
    // 1000, and 3 closer in.
    const std::int32_t m = d > 1000 ? 8192 : (d < 500 ? 0x6000 : 0x3000);
    const std::array<std::int32_t, 3> here{s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i) {
      if (aim[i] > here[i])
        s.velocity[i] = wrap_add(s.velocity[i], m);
      else if (aim[i] < here[i])
        s.velocity[i] = wrap_sub(s.velocity[i], m);
      // Holds each axis to 24 units per tick. The axes are steered one by one, so the star swings
      // in on a curve rather than a straight line.
      s.velocity[i] = std::clamp(s.velocity[i], -0x18000, 0x18000);
    }
    s.move_by(s.velocity);
    // The age limit ends the flight of a star that keeps circling without coming within 200 units.
    if (d < 200 || s.work0 > 300) {
      s.work1 = 1;
      if (s.work4 == 0) {
        star_arrival_sprites(s, *t);
        if (!unit_is_out(t) && t->stats != nullptr && t->stats->s32(kStatsHpNow) != 0) {
          // Negative amounts heal: a power of 100 gives back 5 x 100 + 200 = 700.
          t->show_popup(-5 * power_of(s) - 200, 0, 0);
          t->change_hp(-5 * power_of(s) - 200);
        }
        play_battle_se(22, t);
      }
    }
  }
  s.work0 = wrap_add(s.work0, battle_ticks());
}

/// Kind 49's band column: a funnel band standing upward at the shot, dimmed as its life runs out.
void band_draw(const Shot& s) {
  // Full light until 32 ticks are left, then falling in step with work3: 16 ticks left give 128.
  // The pushed tint has to be popped after the draw, or it would dim what is drawn next.
  const std::int32_t level = std::min(wrap_mul(8, s.work3), 256);
  push_scene_tint(level, level, level);
  Vec4 angles{};
  // A vector straight up; its angles stand the band on end.
  vector_angles(angles, Vec4{0, -0x64000, 0, 0});
  psyq::LongVector turn{angles[0], angles[1], angles[2]};
  set_model_transform(long_of(s), turn, {4096, 4096, 4096});
  EffectBandShape band;
  band.profile = 0x4000;
  band.base_x = 0;
  band.radius_scale = s.work4;
  // This kind doesn't fly, and velocity[0] carries the step between bands. Likewise work0 is their
  // count and work1 the number of segments.
  band.step_x = s.velocity[0];
  band.count = s.work0;
  band.segments = s.work1;
  band.colour_a = static_cast<std::uint32_t>(s.param0);
  band.colour_b = static_cast<std::uint32_t>(s.param1);
  band.phase_span = 2;
  // The phase moves back by 128 per tick. The mask restarts it after 64 ticks, when it has run
  // through 64 x 128 = 8192.
  band.phase_start = 8191 - 128 * (s.param2 & 0x3F);
  band.wave_freq = 1;
  band.wave_amp = 4096;
  band.blend = 2;
  band.depth_bias = 8;
  draw_effect_band(band);
  pop_scene_tint();
}

void band_step(Shot& s) {  // kind 49
  band_draw(s);
  // With a nonzero aux the spell cast flag holds the band like the others do; with aux 0 the band
  // plays on through a cast.
  const std::uint8_t mask = s.aux != 0 ? 0xFF : static_cast<std::uint8_t>(~kFlagSpellCast);
  if ((g().flags & mask) != 0) return;
  // The radius grows per frame, while the lifetime and the phase count ticks.
  s.work4 = wrap_add(s.work4, s.work2);
  s.work3 = wrap_sub(s.work3, battle_ticks());
  s.param2 = wrap_add(s.param2, battle_ticks());
  if (s.work3 < 1) shot_release(&s);
}

// Gives null when shot_spawn has no shot, so callers have to test it. The power is cut to 16 bits,
// and power_of gets the sign back. The position isn't set here: a spawner sets it, or the kind's
// step function takes it from the target.
Shot* spawn_at_target(std::uint16_t kind, Unit* caster, Unit* target, std::int32_t power) {
  Shot* s = shot_spawn(kind);
  if (s == nullptr) return nullptr;
  s->owner = caster;
  s->target = target;
  s->aux = static_cast<std::uint16_t>(power);
  return s;
}

}  // namespace

// True says that the kind is handled here, not that the shot still lives: its step may have
// released it. Kinds 46 to 48 go on to the item code, and false leaves a kind to the caller.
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

// Applies a reaction that was left on the shot. Reaction 1 fades it, 2 adds aux2 to its power, so
// 100 with an aux2 of 50 becomes 150 for later hits, and 3 turns it back. Kinds that stand on
// their target pass fade_on_reverse, since turning a velocity round would do nothing for them.
void shot_take_reaction(Shot& shot, bool fade_on_reverse) {
  const std::uint8_t r = shot.reaction;
  // Cleared at once so that one reaction acts once; a second power gain per frame would add up.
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

// Throws up to four groups of sprites from the target. Two come with every variant, a third from
// variant 1 and a fourth from variant 2. Their numbers follow the power, and a group stops early
// when the pool has no sprite left.
void shot_impact_particles(Shot& shot, Unit* target, std::int32_t variant) {
  if (target == nullptr) return;
  const std::int32_t p = power_of(shot);
  // At -99 the count is -1 + 2 = 1 and at -100 it would be 0, so lower powers skip the group. A
  // power of 100 gives 4 pieces, and from 300 on there are 8.
  if (p >= -99) {
    const std::int32_t n = std::max(std::min(p / 50 + 2, 8), 1);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* sp = sprite_spawn_sub(&shot, 20 + static_cast<std::int32_t>(runtime::rng_below(2)), 2);
      if (sp == nullptr) break;
      const std::int32_t x = wrap_add(target->x, random_between(-0x40000, 0x40000));
      const std::int32_t y =
          wrap_sub(wrap_sub(target->y, static_cast<std::int32_t>(runtime::rng_below(0x7FFFF))), 0x40000);
      Sprite::set_position(sp, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{target->z});
      sp->depth_bias = 1;
      sp->spin = 128;
      sp->blink = 224;
    }
  }
  if (p >= -159) {
    const std::int32_t n = std::max(std::min(p / 40 + 4, 12), 1);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* sp = sprite_spawn_simple(&shot, rng_kind(9, 2));
      if (sp == nullptr) break;
      Sprite::place_at_unit(sp, target, runtime::Whole{0}, runtime::Whole{0}, runtime::Fx12{0});
      for (auto& v : sp->velocity) v = random_between(-0x8000, 0x8000);
    }
  }
  if (variant >= 1 && p >= -79) {
    const std::int32_t n = std::max(std::min(p / 40 + 2, 8), 1);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* sp = sprite_spawn_simple(&shot, rng_kind(22, 2));
      if (sp == nullptr) break;
      Sprite::place_at_unit(sp, target, runtime::Whole{0}, runtime::Whole{0}, runtime::Fx12{0});
      // One random angle serves both the velocity, 4 units per tick, and the facing, so the sprite
      // points the way it flies.
      const std::int32_t d = static_cast<std::int32_t>(runtime::rng_below(4096));
      sp->velocity[0] = wrap_mul(battle_cos(d), 4);
      sp->velocity[1] = wrap_mul(battle_sin(d), 4);
      sp->facing[0] = d;
    }
  }
  if (variant >= 2 && p >= -100) {
    const std::int32_t n = std::max(std::min(p / 50 + 2, 8), 1);
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int32_t x = wrap_add(target->x, random_between(-0x40000, 0x40000));
      const std::int32_t y = wrap_add(target->y, random_between(-0x40000, 0x40000));
      Sprite* sp = sprite_at_point(&shot, 22, 0, x, y, target->z);
      if (sp == nullptr) break;
      sp->spin = 256;
      Sprite::set_fade(sp, 128, -3, 0);
      sp->depth_bias = 1;
    }
  }
}

// Lets the target of a party member's spell answer with a voice line. Both must be different party
// units with ids from 1 to 12, which keeps the table indices below in range. The better the pair's
// values, the likelier the line.
void battle_thanks_voice(Unit* caster, Unit* target) {
  if (unit_is_out(caster) || unit_is_out(target) || caster == target) return;
  if (caster->is_enemy != 0 || target->is_enemy != 0 || caster->stats == nullptr || target->stats == nullptr) return;
  std::uint8_t* header = g().game_header;
  if (header == nullptr) return;
  const std::int32_t a = static_cast<std::uint16_t>(target->stats->s16(0));
  const std::int32_t b = static_cast<std::uint16_t>(caster->stats->s16(0));
  if (a < 1 || a > 12 || b < 1 || b > 12) return;
  // The row is the target and the column the caster, so the values of a pair depend on who cast on
  // whom.
  const std::int32_t x = header[75 + 12 * a + b];
  const std::int32_t y = header[219 + 12 * a + b];
  const std::int32_t v = 2 * y + x;
  if (v < 8) return;
  // The chance grows with v: 8 passes 5121 of 32768 draws, about 16 percent, and from 52 on the
  // limit lies above the highest draw, so the line is certain.
  if (static_cast<std::int32_t>(runtime::rng_next() & 0x7FFF) > 640 * v) return;
  const std::uint8_t* entry = battle_image_lookup(static_cast<std::uint32_t>(0x800815F0 + 24 * a + 2 * (b - 1)));
  if (entry == nullptr) return;
  std::int32_t id = entry[0] | (entry[1] << 8);
  // The table gives the first of a run of lines: two to choose from for id 1, three for the
  // others.
  id += static_cast<std::int32_t>(runtime::rng_below(a == 1 ? 2 : 3));
  voice_stream_request(id, target, 0);
}

// Spawns the gathering sparks, one more per 50 power: 0 gives 2, 100 gives 4, and 8 is the limit.
// At -99 one is left, and below that the count would be 0. The sparks start 192 units out at
// random angles, and work0 numbers them so that the first can lead.
void shot_spell_1(Unit* caster, Unit* target, std::int32_t power) {
  if (caster == nullptr || power < -99) return;
  const std::int32_t n = std::min(2 + power / 50, 8);
  // Taken once, so the sparks share one centre even if the caster moves while they gather.
  const Vec4 front = front_point(*caster);
  for (std::int32_t i = 0; i < n; ++i) {
    Shot* s = spawn_at_target(kSpell1BoltKind, caster, target, power);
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

// work0 becomes the flight time in ticks: the raw distance divided by 0x10000 is the distance in
// steps of 16 units, which is the orb's speed. A distance of 320 units gives 20. orb_step uses it
// for the camera.
void shot_spell_8(Unit* caster, Unit* target, std::int32_t power) {
  if (caster == nullptr || target == nullptr) return;
  Shot* s = spawn_at_target(29, caster, target, power);
  if (s == nullptr) return;
  Vec4 v{};
  step_toward(v, position_w_of(*caster), position_w_of(*target), runtime::Whole{16});
  s->velocity = vec3(v);
  s->work0 = point_distance(long_of(*caster), long_of(*target)).raw / 0x10000;
  s->x = caster->x;
  s->y = caster->y;
  s->z = caster->z;
  s->position_w = caster->position_w;
  play_battle_se(52, s);
}

// No position is set because strike_step puts the shot over its target in its first frame.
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
// work4 is how many frames the shot spawns children: 16 at power 0, 20 at 160, and 32 from 640 on.
// The random pick gives 0, 1, 7, 8 or 9, to which the step functions add 2 for the animation.
void heal_values(Shot& s, std::int32_t power) {
  s.work2 = static_cast<std::int32_t>(runtime::rng_below(4096));
  s.work4 = std::min(power / 40 + 16, 32);
  const std::int32_t r = static_cast<std::int32_t>(runtime::rng_below(5));
  s.work0 = r < 2 ? r : r + 5;
}
}  // namespace

// Sets just the starting height, from the caster; spell47_step takes x and z from the target. The
// heal itself comes later, when this shot's fade ends.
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
  // Just z is needed: spell48_step works out x and y around the target.
  s->z = caster->z;
  heal_values(*s, power);
  // Three rising lights over the target, of the first screen anchor's set.
  const BObj* anchor = g().anchors[0].get();
  if (target != nullptr && anchor != nullptr) {
    static constexpr std::array<std::int32_t, 3> kHeights{-128, -64, 0};
    for (std::int32_t i = 0; i < 3; ++i) {
      Sprite* light = sprite_spawn(37 + i, 0, anchor, nullptr);
      if (light == nullptr) break;
      // The offsets of -128, -64 and 0 units are added to four times the target's height, so the
      // lights stand one above another over it.
      const std::int32_t y =
          wrap_sub(wrap_mul(kHeights[static_cast<std::size_t>(i)], 4096), wrap_mul(target->height, 0x4000));
      Sprite::set_position(light, runtime::Fx12{target->x}, runtime::Fx12{wrap_add(target->y, y)},
                           runtime::Fx12{target->z});
      Sprite::set_fade(light, 128, -2, 30);
      light->loop_limit = 0;
      light->velocity[0] = 8192 * i;
    }
  }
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

// Gives null for spells without a shot of their own here, so the caller has to test the result
// before calling it.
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
