// Spell handler wind_of_destruction: a boss caster's storm. The scene goes dark and lightning flashes behind two
// scrolling curtains; the caster rises into the sky, sparks gather around it, a storm of sparks with ribbon trails
// falls from it, a funnel of wind whirls at the stage centre with sparks spiralling down its walls, the screen
// goes black, a glowing sphere with a twisted spire stands over the stage among expanding rings, and every living
// party member is hit with the caster's own attack values.
#include "game/battle/spells/handlers/handlers_wind_of_destruction.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_tobrin.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
constexpr std::int32_t kSparkBolt = 6143;  // lightning and sparkle sound roll: 6144 in 32768 per frame

// Console addresses of the three rings' tables in the spell's code module.
constexpr std::uint32_t kRingHeights = 0x8008EA3C;
constexpr std::uint32_t kRingWidths = 0x8008EA44;
constexpr std::uint32_t kRingRadii = 0x8008EA4C;
// This table and the next hold single bytes, read at + k, unlike the three 16-bit tables above,
// read at + 2 * k.
constexpr std::uint32_t kRingGrowths = 0x8008EA54;
constexpr std::uint32_t kRingPalettes = 0x8008EA58;

// The caster's double, for casters without a second body of their own; erased in phase 9.
CastStateMap<BObj> wind_double_states;
// A falling spark's ribbon trail (the trail's back-pointer is its entry).
ShotCompanionMap<RibbonTrail> wind_spark_trails;

void place_at(BObj& object, std::int32_t x, std::int32_t y, std::int32_t z) {
  object.x = x;
  object.y = y;
  object.z = z;
}

// (a x b) >> 12 x r: a product of two 1.12 values times whole units, as 1.12.
std::int32_t trig_mul(std::int32_t a, std::int32_t b, std::int32_t r) {
  // The 64-bit product is cut back to 1.12 before the radius is applied: 4096 and 2048 with radius
  // 2800 give 2048 * 2800 = 5734400, which is 1400 units.
  return static_cast<std::int32_t>(((std::int64_t{a} * b) >> 12) * r);
}

EffectTexRect tex_rect(const FrameRect& r) { return {r.u0, r.v0, r.u1, r.v1}; }

// ---- Drawing ----

void draw_caster_and_double(SpellCast* cast) {
  // Draws the caster and, at the same place, a second body in animation 8. run calls it up to
  // phase 5 only, so the double erased in phase 9 is not requested again by this cast.
  Unit* caster = cast->caster;
  const std::uint32_t mode = battle_globals().flags & 0x0Cu;
  caster->project();
  caster->draw_sprite(mode);
  spell_draw_footprint_shadow(*caster);

  // A caster that as_enemy_tobrin recognises brings its own second body; any other borrows one
  // kept per cast, which needs the scene's draw list and the caster's sprites before it can be
  // drawn.
  BObj* twin = as_enemy_tobrin(caster);
  if (twin == nullptr) {
    twin = &wind_double_states.get(cast);
    twin->draw_list = battle_globals().scene_list;
    caster->share_sprite_set(twin);
  }
  twin->anim = 8;
  // Position, facing and scale are copied each frame, since the phases move the caster and the
  // double must follow.
  place_at(*twin, caster->x, caster->y, caster->z);
  twin->facing = caster->facing;
  twin->scale_x = caster->scale_x;
  twin->scale_y = caster->scale_y;
  twin->project();
  twin->draw_sprite(mode);
}

// Two slanted curtains of 12 x 6 textured quads that scroll downward, brightened by the lightning.
void draw_curtains(SpellCast* cast) {
  // Each curtain spans 1200 units in x and 7200 in z, which gives the slant. count_d is the
  // overall brightness and count_a the lightning flash, both set by the phases; count_g is the
  // scroll and advances here.
  const FrameRect rect = spell_measure_frame(cast->anchor, 1, pause_bits());
  const std::uint32_t base = unit_quad_colour_word(&cast->anchor, 0);
  for (const std::int32_t x0 : {-1600, 400}) {
    for (std::int32_t k = 0; k < 12; ++k) {
      // Without a flash and at count_d 256 the factor runs from 32 at the top edge to 256 at the
      // bottom. A fresh flash (count_a 192) raises that to 224 and 448. Each row's bottom value
      // equals the next row's top, so the shading is continuous.
      const std::uint32_t top = scale_colour(base, (224 * k / 12 + cast->count_a + 32) * cast->count_d / 256);
      const std::uint32_t bottom = scale_colour(base, (224 * (k + 1) / 12 + cast->count_a + 32) * cast->count_d / 256);
      const std::int32_t y_top = -17400 + 1200 * k + cast->count_g;
      const std::int32_t y_bottom = -16200 + 1200 * k + cast->count_g;
      for (std::int32_t j = 0; j < 6; ++j) {
        const std::int32_t xa = x0 + 200 * j;
        const std::int32_t xb = x0 + 200 * (j + 1);
        const std::int32_t za = -3600 + 1200 * j;
        const std::int32_t zb = -2400 + 1200 * j;
        auto vertex = [](std::int32_t x, std::int32_t y, std::int32_t z) {
          // x goes into the low half and y into the high half. Without the mask the sign bits of a
          // negative x would spill into y: -1600 must become 0xF9C0.
          return EffectQuadVertex{static_cast<std::int32_t>((static_cast<std::uint32_t>(x) & 0xFFFFu) |
                                                            (static_cast<std::uint32_t>(y) << 16)),
                                  z};
        };
        // Only the first colour word carries the primitive code in its top byte.
        draw_effect_quad(tex_rect(rect),
                         {vertex(xa, y_top, za), vertex(xb, y_top, zb), vertex(xa, y_bottom, za),
                          vertex(xb, y_bottom, zb)},
                         static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(rect.tpage), 0,
                         {top | 0x3C000000u, top, bottom, bottom});
      }
    }
  }
  // Wraps at 1200, the height of one row, so that the repeated texture lines up again after the
  // jump.
  cast->count_g = (cast->count_g + 64 * battle_ticks()) % 1200;
}

// 12 rings of 12 textured quads around the stage's vertical axis, narrowing toward the floor.
void draw_funnel(SpellCast* cast) {
  // The height follows a parabola: x runs from 36 down to 0 over the 12 rings, so the wall goes
  // from 96 units under y 0 near the axis to 1200 above it at radius 2176. Each ring's outer edge
  // uses the next ring's inner radius and height, so the rings join. count_e turns the whole
  // funnel.
  const FrameRect rect = spell_measure_frame(cast->anchor2, 28, pause_bits());
  const std::uint32_t colour = unit_quad_colour_word(&cast->anchor2, 0);
  for (std::int32_t m = 0; m < 12; ++m) {
    const std::int32_t x = 36 - 3 * m;
    const std::int32_t r_in = -128 + 192 * m;
    const std::int32_t r_out = 64 + 192 * m;
    const std::int32_t h_in = (x * x - 1200) * kFx12One;
    const std::int32_t h_out = ((x - 3) * (x - 3) - 1200) * kFx12One;
    for (std::int32_t s = 0; s < 12; ++s) {
      const std::int32_t a0 = cast->count_e + s * 4096 / 12;
      const std::int32_t a1 = cast->count_e + (s + 1) * 4096 / 12;
      const std::array<Vec4, 4> corners = {
          Vec4{r_in * battle_cos(a0), h_in, r_in * battle_sin(a0), 0},
          Vec4{r_in * battle_cos(a1), h_in, r_in * battle_sin(a1), 0},
          Vec4{r_out * battle_cos(a0), h_out, r_out * battle_sin(a0), 0},
          Vec4{r_out * battle_cos(a1), h_out, r_out * battle_sin(a1), 0},
      };
      draw_effect_mesh(tex_rect(rect), corners, static_cast<std::uint16_t>(rect.palette),
                       static_cast<std::uint16_t>(rect.tpage), 16, colour, 1);
    }
  }
}

// The glowing sphere over the stage and the twisted spire under it.
void draw_sphere_and_spire(SpellCast* cast) {
  // Both shapes take their colour from the anchor sprite, so the tint that phase 7 lowers on the
  // anchor fades sphere and spire together.
  const FrameRect rect = spell_measure_frame(cast->anchor, 0, pause_bits());
  const std::uint32_t colour = unit_quad_colour_word(&cast->anchor, 0);
  const auto clut = static_cast<std::uint16_t>(rect.palette);
  const auto tpage = static_cast<std::uint16_t>(rect.tpage);
  auto sphere_point = [](std::int32_t p, std::int32_t q) {
    // Radius 2800 around a centre 2000 units up: the sphere reaches from 4800 units above y 0 to
    // 800 below it.
    return Vec4{trig_mul(battle_cos(q), battle_cos(p), 2800), -battle_sin(p) * 2800 - 2000 * kFx12One,
                trig_mul(battle_sin(q), battle_cos(p), 2800), 0};
  };
  for (std::int32_t b = 0; b < 10; ++b) {
    // p runs from -1024 to 1024, a quarter turn either side of the equator, so 10 bands cover pole
    // to pole.
    const std::int32_t p0 = 2048 * b / 10 - 1024;
    const std::int32_t p1 = 2048 * (b + 1) / 10 - 1024;
    for (std::int32_t s = 0; s < 10; ++s) {
      const std::int32_t q0 = 4096 * s / 10;
      const std::int32_t q1 = 4096 * (s + 1) / 10;
      draw_effect_mesh(tex_rect(rect), {sphere_point(p0, q0), sphere_point(p0, q1), sphere_point(p1, q0),
                                        sphere_point(p1, q1)},
                       clut, tpage, 8, colour, 1);
    }
  }
  auto fourth = [](std::int32_t v) { return v * v * v * v; };
  for (std::int32_t x = 0; x < 10; ++x) {
    const std::int32_t r_in = 128 * x;
    const std::int32_t r_out = 128 * x + 128;
    // The fourth power makes a thin peak with a wide foot: x 0 starts on the axis at -(10000 * 30
    // / 100) - 100 = -3100, and x 9 ends at radius 1280 and height -100.
    const std::int32_t h_in = (-(fourth(10 - x) * 30 / 100) - 100) * kFx12One;
    const std::int32_t h_out = (-(fourth(9 - x) * 30 / 100) - 100) * kFx12One;
    // Each ring starts about 136 angle units (12 degrees) further round. The corners add the same
    // 136 to the outer edge, so it meets the next ring's inner edge to within one unit of
    // rounding. count_f turns the whole spire.
    const std::int32_t start = cast->count_f + x * 0xC000 / 360;
    for (std::int32_t s = 0; s < 10; ++s) {
      const std::int32_t a0 = start + s * 4096 / 10;
      const std::int32_t a1 = start + (s + 1) * 4096 / 10;
      const std::array<Vec4, 4> corners = {
          Vec4{r_in * battle_cos(a0), h_in, r_in * battle_sin(a0), 0},
          Vec4{r_in * battle_cos(a1), h_in, r_in * battle_sin(a1), 0},
          Vec4{r_out * battle_cos(a0 + 136), h_out, r_out * battle_sin(a0 + 136), 0},
          Vec4{r_out * battle_cos(a1 + 136), h_out, r_out * battle_sin(a1 + 136), 0},
      };
      draw_effect_mesh(tex_rect(rect), corners, clut, tpage, 8, colour, 1);
    }
  }
}

// ---- Sparks ----

void share_caster_set(const SpellCast* cast, BObj* object) { cast->caster->share_sprite_set(object); }

// The caster's position is copied as a fixed centre, so the spark does not follow later moves of
// the caster. Returns null when no shot could be spawned; the loop in phase 2 then simply has one
// spark fewer.
Shot* spawn_spark(SpellCast* cast, void (*step)(Shot*), std::int32_t radius, std::int32_t angle) {
  Shot* shot = shot_spawn_33(step);
  if (shot == nullptr) return nullptr;
  shot->param0 = cast->caster->x;
  shot->param1 = cast->caster->y;
  shot->param2 = cast->caster->z;
  shot->work2 = radius;
  shot->work0 = angle;
  share_caster_set(cast, shot);
  return shot;
}

// Erases the spark's trail entry (the trail loses its back-pointer and stops); nothing without an entry.
void wind_release_spark(const Shot* shot) { wind_spark_trails.erase(shot); }

// Places the spark on the sphere of radius work2 around its centre at angles work0, work1, and draws it.
void wind_sphere_pos(Shot* shot) {
  // The products of two 1.12 values go through trig_mul; z has a single sine, so multiplying by
  // the whole-unit radius already gives 1.12.
  const std::int32_t a = shot->work0;
  const std::int32_t b = shot->work1;
  const std::int32_t r = shot->work2;
  shot->x = shot->param0 + trig_mul(battle_cos(a), battle_cos(b), r);
  shot->y = shot->param1 - trig_mul(battle_cos(a), battle_sin(b), r);
  shot->z = shot->param2 + battle_sin(a) * r;
  shot->anim = 25;
  shot->project();
  shot->draw_sprite(battle_globals().flags & 0x0Cu);
}

std::int32_t turn_with_time(std::int32_t angle, std::int32_t rate) {
  // rate is degrees per tick times 4096, so 0x6000 turns 6 degrees, or 68 angle units, per tick.
  // Multiplying by the ticks before dividing keeps the fraction: two ticks at 0x4000 give 91, not
  // 2 * 45.
  return (angle + rate * battle_ticks() / 360) & 0xFFF;
}

// ---- Phases ----

void lightning(SpellCast* cast) {
  // Rolled once per unpaused frame of phase 1, with a chance of 6144 in 32768, or 3 in 16.
  if ((runtime::rng_next() & 0x7FFF) > kSparkBolt) return;
  // run lowers this by 8 per tick, so a flash lasts 24 ticks. The curtains are drawn before that
  // step, so the next frame shows the full 192.
  cast->count_a = 192;
  const std::int32_t y = random_between(-7000 * kFx12One, -4000 * kFx12One);
  const std::int32_t z = random_between(-1500 * kFx12One, 1500 * kFx12One);
  const Vec4 p{0, y, z, 0};
  if ((runtime::rng_next() & 0x4000) == 0) play_battle_se_at(82, psyq::LongVector{p[0], p[1], p[2]});
  const auto bolt_kind = static_cast<std::int32_t>(22 + runtime::rng_below(3));
  Unit* caster = cast->caster;
  if (Sprite* s = sprite_spawn(bolt_kind, 0, caster, nullptr); s != nullptr) {
    Sprite::set_position_v(s, p);
    Sprite::set_fade(s, 128, -2, 8);
    s->scale_x = s->scale_y = 2 * kFx12One;
  }
  if (Sprite* s = sprite_spawn(25, 0, caster, nullptr); s != nullptr) {
    Sprite::set_position_v(s, p);
    Sprite::set_fade(s, 128, -2, 8);
    s->scale_x = s->scale_y = 2 * kFx12One;
  }
  if (Sprite* s = sprite_spawn(25, 0, caster, nullptr); s != nullptr) {
    Sprite::set_position_v(s, Vec4{-800 * kFx12One, p[1], p[2], 0});
    Sprite::set_fade(s, 128, -2, 8);
    s->scale_x = s->scale_y = 0x2EE0;
  }
}

// Ends phase 3. count_b is cleared because phase 4 reuses it as its own timer.
void storm_begins(SpellCast* cast) {
  Unit* caster = cast->caster;
  cast->count_b = 0;
  cast->phase = 4;
  caster->anim = 6;
  voice_stream_request(static_cast<std::int32_t>(1247 + runtime::rng_below(4)), nullptr, -1);
  battle_se_fade(play_battle_se(45, nullptr), 120, 60);
  battle_se_fade(play_battle_se(45, nullptr), 120, 600);
  battle_se_fade(play_battle_se(68, nullptr), 120, 600);
  for (std::int32_t k = 0; k < 12; ++k) {
    Shot* shot = shot_spawn_33(wind_of_destruction_detail::wind_fall_step);
    if (shot == nullptr) continue;
    // The trail map is keyed by the shot's address, and a pool slot can come round again. A
    // leftover entry would make wind_fall_step believe this spark already has its trail.
    wind_release_spark(shot);
    shot->param0 = caster->x;
    shot->param1 = caster->y;
    shot->param2 = caster->z;
    // The gathering sparks vanish at about this radius, so the falling ones appear to carry on
    // from them.
    shot->work2 = 32;
    shot->work0 = k * 4096 / 12;
    share_caster_set(cast, shot);
    // The sounds are tied to the first spark, so they play once and not twelve times; if that
    // spawn fails they are not played.
    if (k == 0) {
      play_battle_se(33, shot);
      play_battle_se(34, shot);
      play_battle_se(42, shot);
    }
  }
  spell_camera_orbit_xyz({0, -1000 * kFx12One, -500 * kFx12One}, 2844, 455, 4096, 360, 128, 5);
  for (std::int32_t i = 0; i < 56; ++i) {
    const auto kind = static_cast<std::int32_t>(16 + runtime::rng_below(4));
    Sprite* s = sprite_spawn(kind, 0, caster, nullptr);
    if (s == nullptr) continue;
    Sprite::set_position_v(s, spell_position_of(*caster));
    s->scale_x = s->scale_y = 4 * kFx12One;
    Vec4 v{};
    random_point_near(v, Vec4{}, runtime::Whole{24});
    s->velocity = {v[0], v[1], v[2]};
    Sprite::set_fade(s, 128, -4, 8);
  }
}

// One-shot step of phase 5: starts the rings and hands over to phase 6 with its timer at zero.
void sphere_rises(SpellCast* cast) {
  cast->count_b = 0;
  cast->phase = 6;
  for (std::uint32_t k = 0; k < 3; ++k) {
    // The tables are read as unsigned halves; the casts restore the sign of negative entries.
    const auto h = static_cast<std::int16_t>(spell_module_u16(cast, kRingHeights + 2 * k));
    const auto w = static_cast<std::int16_t>(spell_module_u16(cast, kRingWidths + 2 * k));
    const auto r = static_cast<std::int16_t>(spell_module_u16(cast, kRingRadii + 2 * k));
    const std::uint8_t g = spell_module_u8(cast, kRingGrowths + k);
    const std::uint8_t a = spell_module_u8(cast, kRingPalettes + k);
    shot_spawn_17(Vec4{0, h * kFx12One, 0, 0}, 20, w, 0, g, 300, a, 3, r, 0);
  }
  shot_spawn_17(Vec4{0, -50 * kFx12One, 0, 0}, 20, 500, 328, 32, 300, 4, 1, 480, 0);
  spell_camera_orbit_xyz({0, 0, 0}, 2844, 113, 3072, 0, 128, 5);
  spell_camera_orbit_xyz({0, 0, -500 * kFx12One}, 3185, 250, 6144, 320, 128, 5);
  // Phase 0 stored the caster's place in the anchor and phase 1 moved the caster into the sky.
  // From phase 6 on this handler no longer draws the caster, so the return is not seen as a jump.
  place_at(*cast->caster, cast->anchor.x, cast->anchor.y, cast->anchor.z);
}

void sparkles(SpellCast* cast) {
  for (int i = 0; i < 2; ++i) {
    const auto kind = static_cast<std::int32_t>(3 + runtime::rng_below(2));
    Sprite* s = spell_spawn_particle(cast, kind);
    if (s == nullptr) continue;
    Vec4 p{};
    random_stage_point(p, 1);
    Sprite::set_position_v(s, p);
    Sprite::set_fade(s, 128, -2, 24);
    s->depth_bias = 16;
    s->scale_x = s->scale_y = random_between(8192, 0x8000);
    // The sound is rolled per sparkle, so one frame can play it twice or not at all.
    if ((runtime::rng_next() & 0x7FFF) <= kSparkBolt) play_battle_se(80, s);
  }
}

// Units that are out are skipped and the rest packed from index 0, so units[i] and points[i]
// always belong together and count covers exactly the filled entries.
void strike_party(SpellCast* cast) {
  std::array<Unit*, 4> units{};
  std::array<Vec4, 4> points{};
  std::int32_t count = 0;
  for (Unit* member : battle_globals().party_units) {
    if (unit_is_out(member)) continue;
    const auto i = static_cast<std::size_t>(count++);
    units[i] = member;
    // The hit point lies 2 units above the feet position per unit of height, so height 50 puts it
    // 100 units up.
    points[i] = {member->x, member->y - member->height * 2 * kFx12One, member->z, 0};
  }
  if (count > 0) {
    apply_damage(cast->caster, count, units.data(), points.data(), 896, kPushAwayFromAttacker, 8);
    // Must follow the damage call, so that the caster ends with no hit stop whatever the call left
    // there.
    cast->caster->hit_stop = 0;
  }
}

// Runs once per frame: draw what the phase shows, then stop if paused, then advance the timers and
// the phase. Drawing comes first so that a pause or a waiting step freezes the picture and does
// not blank it.
void run(SpellCast* cast) {
  Unit* caster = cast->caster;
  if (cast->phase <= 5) draw_caster_and_double(cast);
  if (cast->phase >= 1 && cast->count_d != 0) draw_curtains(cast);
  if (cast->phase == 4 || cast->phase == 5) draw_funnel(cast);
  if (cast->phase >= 6) draw_sphere_and_spire(cast);

  if (pause_bits() != 0) return;
  const std::int32_t t = battle_ticks();
  // Advanced ahead of wait_step, so the funnel keeps turning during the wait before phase 5.
  cast->count_e = (cast->count_e + 5 * t) & 0xFFF;
  if (cast->wait_step()) return;
  cast->count_a = std::max(cast->count_a - 8 * t, 0);

  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 0, 0, 0);
      // Phase 0 repeats, holding the scene dark, until data_commands is null; the setup below then
      // runs once.
      if (cast->data_commands != nullptr) return;
      play_battle_se(40, nullptr);
      // Keeps the caster's original place for sphere_rises to restore.
      place_at(cast->anchor, caster->x, caster->y, caster->z);
      cast->phase += 1;
      spell_camera_orbit_xyz({0, -5000 * kFx12One, 0}, 2730, static_cast<std::int16_t>(0xFC00), 4500, 0, 128, 5);
      spell_camera_orbit_xyz({0, -5000 * kFx12One, 0}, 2730, static_cast<std::int16_t>(0xFC00), 4096, 60, 128, 5);
      caster->share_sprite_set(&cast->anchor2);
      cast->anchor2.draw_list = battle_globals().scene_list;
      // Nonzero count_d is what switches the curtains on in run; 256 is full brightness.
      cast->count_d = 256;
      return;
    case 1:
      lightning(cast);
      cast->count_b += t;
      // count_h makes this a one-time event, since count_b stays above 60 for the rest of the
      // phase.
      if (cast->count_b >= 61 && cast->count_h == 0) {
        cast->count_h = 1;
        voice_stream_request(static_cast<std::int32_t>(1242 + runtime::rng_below(4)), nullptr, -1);
      }
      if (cast->count_b >= 121) {
        cast->phase += 1;
        caster->tint_kind = 2;
        // Starts the caster at tint 0 at its new place in the sky; phase 2 brings it up to 128.
        caster->tint[0] = 0;
        caster->anim = 5;
        place_at(*caster, 0, -5000 * kFx12One, 0);
        spell_camera_orbit_xyz({0, -5000 * kFx12One, 0}, 2730, static_cast<std::int16_t>(0xFC72), 2560, 120, 128, 5);
        play_battle_se(33, caster);
      }
      return;
    case 2: {
      // Computed as an int and tested before it is narrowed. At 4 per tick the tint reaches 128
      // after 32 ticks, and the next step, 132, ends the phase.
      const std::int32_t level = caster->tint[0] + 4 * t;
      if (level <= 128) {
        caster->tint[0] = static_cast<std::uint8_t>(level);
        return;
      }
      caster->tint[0] = 128;
      const std::int32_t rising = play_battle_se(70, nullptr);
      battle_se_ramp_up(rising, 240);
      battle_se_fade(rising, 60, 210);
      const std::int32_t wind = play_battle_se(69, nullptr);
      battle_se_ramp_up(wind, 180);
      battle_se_fade(wind, 30, 180);
      // Twelve sparks evenly round a full turn. From radius 960 at 4 per tick they are gone after
      // 233 ticks, within the 241 that phase 3 lasts.
      for (std::int32_t k = 0; k < 12; ++k) {
        spawn_spark(cast, wind_of_destruction_detail::wind_gather_step, 960, k * 4096 / 12);
      }
      cast->phase += 1;
      cast->count_b = 0;
      return;
    }
    case 3:
      cast->count_b += t;
      if (cast->count_b > 240) storm_begins(cast);
      return;
    case 4:
      cast->count_d -= 4 * t;
      // From 256 the curtains take 64 ticks to fade. The value is clamped because run tests for
      // exactly 0 to stop drawing them.
      if (cast->count_d < 0) {
        cast->count_d = 0;
        spell_set_scene_tint(cast, 56, 56, 56);
      }
      // One spark per frame, each starting at a random angle on the radius 1280.
      if (Shot* shot = shot_spawn_33(wind_of_destruction_detail::wind_funnel_step); shot != nullptr) {
        shot->param0 = 0;
        shot->param2 = 0;
        shot->work2 = 1280;
        shot->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
        share_caster_set(cast, shot);
      }
      cast->count_b += t;
      if (cast->count_b > 240) {
        play_battle_se(41, nullptr);
        create_screen_fade(0, 32, -4, 30);
        spell_next_phase(cast, 60);
      }
      return;
    case 5:
      sphere_rises(cast);
      return;
    case 6:
      cast->count_f = (cast->count_f + 16 * t) & 0xFFF;
      cast->count_b += t;
      if (cast->count_b > 240) {
        cast->count_b = 0;
        cast->phase = 7;
      }
      sparkles(cast);
      return;
    case 7:
      cast->anchor.tint_kind = 2;
      // count_b is at most 127 on entry, because a larger value leaves the phase, so the tint
      // stays at 1 or more and the byte cannot wrap. At 2 per tick the fade takes 64 ticks.
      cast->anchor.tint[0] = static_cast<std::uint8_t>(128 - cast->count_b);
      cast->count_f = (cast->count_f + 16 * t) & 0xFFF;
      cast->count_b += 2 * t;
      if (cast->count_b > 127) cast->phase = 8;
      return;
    case 8:
      // The damage waits until the spell's remaining effects have ended.
      if (spell_effects_done(cast)) cast->phase += 1;
      return;
    case 9:
      strike_party(cast);
      spell_set_scene_tint(cast, 128, 128, 128);
      // Phase 10 matches no case, so the party is struck only once even if run is called again.
      cast->phase += 1;
      cast->done = 1;
      wind_double_states.erase(cast);
      return;
    default:
      return;
  }
}

}  // namespace

namespace wind_of_destruction_detail {

// Draws first and moves afterwards, so a paused spark stays visible. The radius shrinks while both
// angles turn, which winds the spark inward to the caster.
void wind_gather_step(Shot* shot) {
  wind_sphere_pos(shot);
  if (pause_bits() != 0) return;
  shot->work2 -= 4 * battle_ticks();
  shot->work0 = turn_with_time(shot->work0, 0x6000);
  shot->work1 = turn_with_time(shot->work1, 0x4000);
  if (shot->work2 < 32) shot_release(shot);
}

void wind_fall_step(Shot* shot) {
  shot->half_width = 40;
  shot->height = 40;
  shot->half_depth = 40;
  shot->palette_override = 5;
  wind_sphere_pos(shot);
  // If no trail can be spawned nothing is bound, so the next frame tries again; once bound, the
  // spark keeps its one trail.
  if (wind_spark_trails.find(shot) == nullptr) {
    if (RibbonTrail* trail = ribbon_trail_spawn(shot, 16, 0x80C050, 0x80C050); trail != nullptr) {
      trail->owned = 1;
      wind_spark_trails.bind(shot, trail);
    }
  }
  if (pause_bits() != 0) return;
  const std::int32_t t = battle_ticks();
  shot->work0 = turn_with_time(shot->work0, 0x4000);
  shot->work1 = turn_with_time(shot->work1, 0x2000);
  // param1 is the height of the orbit's centre, sinking 16 units per tick. Starting at -5000, at
  // one tick per frame, the radius grows from 32 to 908 by tick 219, then shrinks by 12 per tick
  // to 152 when the centre passes -500 on tick 282.
  if (shot->param1 <= -1500 * kFx12One) {
    shot->work2 = std::min(shot->work2 + 4 * t, 960);
  } else {
    shot->work2 -= 12 * t;
  }
  shot->param1 += 16 * kFx12One * t;
  if (shot->param1 > -500 * kFx12One) {
    // The trail must be told to stop before the entry is erased, since find could not reach it
    // afterwards, and the shot itself is given back last.
    if (RibbonTrail* trail = wind_spark_trails.find(shot); trail != nullptr) trail->stop = 1;
    wind_release_spark(shot);
    shot_release(shot);
  }
}

// Moves a spark down and inward along a parabola like the one draw_funnel uses. The angle gains 5
// per tick, the same rate as count_e, so the spark turns with the wall.
void wind_funnel_step(Shot* shot) {
  const std::int32_t r = shot->work2;
  const std::int32_t a = shot->work0;
  shot->anim = 19;
  shot->scale_x = shot->scale_y = 2 * kFx12One;
  shot->x = shot->param0 + battle_cos(a) * r;
  shot->z = shot->param2 + battle_sin(a) * r;
  // At radius 1280 this is 3072, and 3072 * 3072 / 36864 - 1200 = -944; at radius 64 it is 6720,
  // which gives 25, just below y 0. The spark is released once the radius drops under 64, after
  // 102 ticks.
  const std::int32_t lift = 6912 - 3 * r;
  shot->y = shot->param1 + (lift * lift / 36864 - 1200) * kFx12One;
  shot->project();
  shot->draw_sprite(battle_globals().flags & 0x0Cu);
  if (pause_bits() != 0) return;
  shot->work0 += 5 * battle_ticks();
  shot->work2 -= 12 * battle_ticks();
  if (shot->work2 < 64) shot_release(shot);
}

std::size_t wind_double_count() { return wind_double_states.size(); }
std::size_t wind_trail_count() { return wind_spark_trails.size(); }

}  // namespace wind_of_destruction_detail

namespace spell_handlers {

void wind_of_destruction(SpellCast* cast) { run(cast); }

}  // namespace spell_handlers

}  // namespace kv::game::battle
