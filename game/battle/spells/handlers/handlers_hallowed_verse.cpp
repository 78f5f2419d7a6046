// Spell handler hallowed_verse: an enemy's great spell. The screen goes black, a sky of light opens above the
// stage, bolts rise into it while two spirals and a pillar made of the caster's own frames turn, a light bursts
// into a sphere at the stage centre, sparks rain down, and every party member in action takes one hit.
#include "game/battle/spells/handlers/handlers_hallowed_verse.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_sorvald.h"
#include "game/battle/hud/popups.h"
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
#include "psyq/gpu_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Phase 9 raises the phase to 10, and the entry point then stops calling verse_phase, so the hit
// and the clean-up happen once.
constexpr std::int32_t kVerseLastPhase = 9;
constexpr std::uint32_t kMeasureFrame = 0x9800;  // draw_sprite mode that only measures the frame
// The two 32-colour rows of the palette wave in the module image: start colours, then end colours.
constexpr std::uint32_t kWaveColours = 0x8008EC5C;
constexpr std::int16_t kWaveRow = 491;
constexpr std::int32_t kVerseHitPower = 896;

// The ring object of each running cast: created in phase 0, destroyed with its entry in phase 9 (and at battle
// start and end, when the framework clears the map).
CastStateMap<std::unique_ptr<BObj>> hallowed_verse_objects;

psyq::LongVector long_xyz(std::int32_t x, std::int32_t y, std::int32_t z) { return {x, y, z}; }

// Measures the object's current frame; false when it cannot be drawn.
bool measure_ring(BObj* object) { return object->draw_sprite((g().flags & 0x0Cu) | kMeasureFrame) >= 0; }

// The point at 12-bit angle a and radius r (whole units) around the stage's vertical axis, at height y (1.12).
Vec4 around(std::int32_t a, std::int32_t r, std::int32_t y) {
  // The mask brings negative angles and angles beyond a full turn back into the table's range: -30
  // becomes 4066. The second spiral depends on this, as it passes the turn angle negated.
  return {wrap_mul(battle_cos(a & 0xFFF), r), y, wrap_mul(battle_sin(a & 0xFFF), r), 0};
}

// One quad of the frame's texture: depth bias `bias`, one mesh cell (the spirals, the pillar and the sphere are
// made of many small quads already, each drawn whole).
void verse_mesh(const std::array<Vec4, 4>& corners, const FrameRect& r, std::uint32_t colour, std::int32_t bias) {
  draw_effect_mesh({r.u0, r.v0, r.u1, r.v1}, corners, static_cast<std::uint16_t>(r.palette),
                   static_cast<std::uint16_t>(r.tpage), bias, colour, 1);
}

// One grid of the sky: 10 x 12 cells of 800 units at height y (whole units), each vertex darkened with its
// distance from the stage centre.
void draw_sky_grid(BObj* object, std::uint16_t animation, std::int32_t y, std::uint32_t command) {
  object->anim = animation;
  if (!measure_ring(object)) return;
  const FrameRect r = last_frame_rect();
  const std::uint32_t base = unit_quad_colour_word(object, 0);
  auto shade = [&](std::int32_t x, std::int32_t z) {
    // The shade is 272 at the centre, 256 at a distance of 256, and 0 from 4352 outward. The clamp
    // is needed at the corners: (-4000, -4000) lies about 5656 away and would give a negative
    // factor.
    const std::int32_t d = battle_sqrt(x * x + z * z);
    return scale_colour(base, std::max(272 - d / 16, 0));
  };
  auto vertex = [&](std::int32_t x, std::int32_t z) {
    // Packs x into the low half and y into the high half of one word, in whole units. Without the
    // mask the sign bits of a negative x would overwrite y: x = -4000 and y = -3500 give
    // 0xF254F060.
    return EffectQuadVertex{static_cast<std::int32_t>((static_cast<std::uint32_t>(x) & 0xFFFFu) |
                                                      (static_cast<std::uint32_t>(y) << 16)),
                            z};
  };
  for (std::int32_t row = 0; row < 12; ++row) {
    // Rows run from z = -4000 to 5600 but columns only from x = -4000 to 4000, so the sky reaches
    // further on the positive z side.
    const std::int32_t z0 = -4000 + 800 * row;
    const std::int32_t z1 = z0 + 800;
    for (std::int32_t col = 0; col < 10; ++col) {
      const std::int32_t x0 = -4000 + 800 * col;
      const std::int32_t x1 = x0 + 800;
      // Only the first colour word carries the drawing command in its top byte, as in a
      // PlayStation GPU polygon packet.
      const std::array<std::uint32_t, 4> colours{shade(x0, z0) | (command << 24), shade(x1, z0), shade(x0, z1),
                                                 shade(x1, z1)};
      draw_effect_quad({r.u0, r.v0, r.u1, r.v1}, {vertex(x0, z0), vertex(x1, z0), vertex(x0, z1), vertex(x1, z1)},
                       static_cast<std::uint16_t>(r.palette), static_cast<std::uint16_t>(r.tpage), 0, colours);
    }
  }
}

// One spiral of 7 strips, each 16 quads winding inward from radius r0 starting at angle a0.
void draw_spiral(BObj* ring, std::int32_t a0, std::int32_t r0) {
  const std::uint32_t colour = unit_quad_colour_word(ring, 0);
  for (std::int32_t k = 0; k < 7; ++k) {
    // Strips stack upward without gaps, 320 units each: the lowest spans -1000 to -1320, and the
    // seventh ends at -3240.
    const std::int32_t top = (-1320 - 320 * k) * kFx12One;
    const std::int32_t bottom = (-1000 - 320 * k) * kFx12One;
    FrameRect first{};
    FrameRect rest{};
    // The lowest strip has its own pair of frames, and the outermost quad of each strip differs
    // from the rest. Each rectangle is copied right after its measurement, because last_frame_rect
    // gives only the latest one. A frame that cannot be measured drops its own quads and leaves
    // the others.
    ring->anim = k == 0 ? 40 : 38;
    const bool have_first = measure_ring(ring);
    if (have_first) first = last_frame_rect();
    ring->anim = k == 0 ? 39 : 37;
    const bool have_rest = measure_ring(ring);
    if (have_rest) rest = last_frame_rect();
    for (std::int32_t i = 0; i < 16; ++i) {
      if (!(i == 0 ? have_first : have_rest)) continue;
      // Sixteen steps of 384 make 6144, one and a half turns, while the radius shrinks by 80 per
      // step: a spiral that starts at 4000 ends at 2720.
      const std::int32_t a1 = a0 + 384 * i;
      const std::int32_t a2 = a1 + 384;
      const std::int32_t r1 = r0 - 80 * i;
      const std::int32_t r2 = r1 - 80;
      verse_mesh({around(a1, r1, top), around(a2, r2, top), around(a1, r1, bottom), around(a2, r2, bottom)},
                 i == 0 ? first : rest, colour, 1);
    }
  }
}

void draw_pillar(SpellCast* cast, BObj* ring) {
  ring->anim = 41;
  if (!measure_ring(ring)) return;
  const FrameRect r = last_frame_rect();
  const std::uint32_t colour = unit_quad_colour_word(ring, 0);
  for (std::int32_t k = 0; k < 7; ++k) {
    // Strip k has its lower edge where strip k - 1 has its top. In phase 6 the stack runs from the
    // floor at 0 up to -2240; with the shift it runs from -3500 to -5740.
    std::int32_t d = -320 * (k + 1);
    if (cast->phase != 6) d -= 3500;  // above the sky until the burst puts it on the floor
    const std::int32_t top = d * kFx12One;
    const std::int32_t bottom = (d + 320) * kFx12One;
    for (std::int32_t i = 0; i < 16; ++i) {
      // Sixteen quads of 384 cover one and a half turns at a constant radius, so the last ones lie
      // over the first. Subtracting count_b turns the whole pillar.
      const std::int32_t a1 = 384 * i - cast->count_b;
      const std::int32_t a2 = a1 + 384;
      verse_mesh({around(a1, cast->count_c, top), around(a2, cast->count_c, top), around(a1, cast->count_c, bottom),
                  around(a2, cast->count_c, bottom)},
                 r, colour, 6);
    }
  }
}

void draw_sphere(SpellCast* cast) {
  BObj* anchor = &cast->anchor;
  anchor->anim = 11;
  if (!measure_ring(anchor)) return;
  const FrameRect r = last_frame_rect();
  const std::uint32_t colour = unit_quad_colour_word(anchor, 0);
  // count_f is a timer in the earlier phases and becomes the radius here. The burst sets it to 0,
  // so the sphere grows from a point.
  const std::int32_t radius = cast->count_f;
  const std::int32_t cy = -1000 * kFx12One;
  auto corner = [&](std::int32_t a, std::int32_t b) { return spell_sphere_point({0, cy, 0, 0}, a, b, radius); };
  for (std::int32_t k = 0; k < 10; ++k) {
    const std::int32_t a0 = 2048 * k / 10 - 1024;
    const std::int32_t a1 = 2048 * (k + 1) / 10 - 1024;
    for (std::int32_t j = 0; j < 10; ++j) {
      const std::int32_t b0 = 4096 * j / 10;
      const std::int32_t b1 = 4096 * (j + 1) / 10;
      verse_mesh({corner(a0, b0), corner(a0, b1), corner(a1, b0), corner(a1, b1)}, r, colour, 8);
    }
  }
}

// Blends the module's two 32-colour rows by the wave and uploads them to palette row 491.
void palette_wave(SpellCast* cast) {
  // Triangle wave from count_a, which runs from 0 to 8191: the weight climbs to 4096 at the middle
  // and falls back, so 6144 gives 2048, an even mix.
  const std::int32_t w = cast->count_a <= 4096 ? cast->count_a : 8192 - cast->count_a;
  std::array<std::uint16_t, 32> colours{};
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::int32_t e = spell_module_u16(cast, kWaveColours + 2 * i);
    const std::int32_t f = spell_module_u16(cast, kWaveColours + 64 + 2 * i);
    // Bit 15 stays set in each colour, so none becomes 0x0000, which the PlayStation GPU draws as
    // fully transparent.
    std::int32_t c = 0x8000;
    for (int shift = 0; shift < 15; shift += 5) {
      const std::int32_t ce = (e >> shift) & 0x1F;
      const std::int32_t cf = (f >> shift) & 0x1F;
      // Each 5-bit channel is blended separately so that no carry spills into its neighbour. At
      // weight 2048 a channel going from 4 to 20 gives 4 + (16 x 2048 >> 12) = 12.
      c |= ((ce + (((cf - ce) * w) >> 12)) & 0x1F) << shift;
    }
    colours[i] = static_cast<std::uint16_t>(c);
  }
  // The 32 colours go to two separate blocks of 16, at x = 0 and x = 32; the entries between them
  // are not written.
  const psyq::GpuRect low{0, kWaveRow, 16, 1};
  const psyq::GpuRect high{32, kWaveRow, 16, 1};
  psyq::upload_vram_rect(&low, colours.data());
  psyq::upload_vram_rect(&high, colours.data() + 16);
  // 64 per tick completes the wave in 128 ticks, and the mask restarts it at the starting colours.
  cast->count_a = (cast->count_a + 64 * battle_ticks()) & 0x1FFF;
}

void spawn_bolt(SpellCast* cast) {
  Shot* bolt = shot_spawn_33(hallowed_verse_bolt_step);
  if (bolt == nullptr) return;  // not shown, but it counts toward the seven
  play_battle_se(52, bolt);
  Vec4 p{};
  random_point_in_circle(p, Vec4{}, 400);
  spell_place(bolt, p);
  bolt->velocity[1] = -16 * kFx12One;
  cast->caster->share_sprite_set(bolt);
}

void spirals_and_bolts(SpellCast* cast) {
  const std::int32_t t = battle_ticks();
  cast->count_b = (cast->count_b - 30 * t) & 0xFFF;
  cast->count_c -= 16 * t;
  if (cast->count_d > 0) cast->count_d -= 16 * t;
  // The first spiral's radius doubles as the cue: from 4000 at 16 per tick it reaches 2784 after
  // 76 ticks. That starts the second spiral and the first bolt. count_e jumps to 2, so the branch
  // below adds six more, one per call, and stops at 8.
  if (cast->count_e == 0 && cast->count_c <= 2799) {
    cast->count_d = 4000;
    cast->count_e = 2;
    spawn_bolt(cast);
  } else if (cast->count_e >= 1 && cast->count_e <= 7) {
    ++cast->count_e;
    spawn_bolt(cast);
  }
  for (std::int32_t n = 0; n < 2 * t; ++n) {
    Sprite* mote = sprite_spawn(24 + static_cast<std::int32_t>(runtime::rng_below(8)), 0, cast->caster, nullptr);
    if (mote == nullptr) continue;
    Vec4 p{};
    random_point_in_circle(p, Vec4{}, 2000);
    Sprite::set_position(mote, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
    mote->velocity[1] = -16 * kFx12One;
    mote->scale_x = mote->scale_y = 12000;
    mote->accel[1] = -512;
    Sprite::set_fade(mote, 128, -2, 60);
    // Four random bits must all be zero, so about one mote in sixteen makes a sound.
    if ((runtime::rng_next() & 0x7800) == 0) play_battle_se(58, mote);
  }
  cast->count_f += t;
  // count_f stays above 400 for the rest of the phase, so count_g makes sure the fade and camera
  // move start once. They begin about 40 ticks ahead of the change to phase 3.
  if (cast->count_f > 400 && cast->count_g == 0) {
    cast->count_g = 1;
    create_screen_fade(0x000000, 32, -8, 60);
    if (g().camera != nullptr) g().camera->clear_mode();
    spell_camera_orbit_xyz({0, -3000 * kFx12One, 0}, runtime::rng_below(2) != 0 ? 2730 : 3413, 227, 7100, 180);
    play_battle_se(42, nullptr);
  }
  if (cast->count_f > 440) {
    battle_se_fade(play_battle_se(45, nullptr), 120, 450);
    play_battle_se(41, nullptr);
    cast->phase = 3;
    // These counters get new meanings in phase 3: count_c becomes the pillar's radius, which has
    // to grow from 0, and count_f times the rain. count_b is kept, so the turning goes on from the
    // angle the spirals had.
    cast->count_c = cast->count_e = cast->count_f = cast->count_g = 0;
    Shot* glow = shot_spawn_17({0, -3700 * kFx12One, 0, 0}, 24, 800, 0, 32, 300, 0, 2, 120, 0);
    if (glow != nullptr) {
      glow->run_mark = 0xA5;
      glow->anim = 18;
      cast->caster->share_sprite_set(glow);
    }
    screen_shake(4, 2, 2, 2, 420);
  }
}

// A rain sprite at a random point of the pillar's circle, up in the sky.
Sprite* rain_sprite(SpellCast* cast, std::int32_t kind) {
  Sprite* s = sprite_spawn(kind, 0, cast->caster, nullptr);
  if (s == nullptr) return nullptr;
  Vec4 p{};
  // The circle has the pillar's current radius, so the area widens with the pillar; only x and z
  // of the point are used.
  random_point_in_circle(p, Vec4{}, cast->count_c);
  Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{-3500 * kFx12One}, runtime::Fx12{p[2]});
  s->scale_x = s->scale_y = 12000;
  s->depth_bias = 12;
  Sprite::set_fade(s, 128, -2, 8);
  return s;
}

// Adds up to one sprite of each kind per call. Kind 33 is also sent upward with growing speed, as
// negative y is up. When more than 300 ticks have passed, count_f is cleared because phase 5 uses
// it as its own timer.
void verse_rain(SpellCast* cast) {
  rain_sprite(cast, 32);
  if (Sprite* s = rain_sprite(cast, 33); s != nullptr) {
    s->velocity[1] = -16 * kFx12One;
    s->accel[1] = -512;
  }
  cast->count_f += battle_ticks();
  if (cast->count_f > 300) {
    spell_camera_orbit_xyz({0, -3000 * kFx12One, 0}, runtime::rng_below(2) != 0 ? 2730 : 3413, 227, 1600, 30);
    create_screen_fade(0x000000, 32, -8, 60);
    cast->count_f = 0;
    spell_next_phase(cast, 45);
    play_battle_se(33, nullptr);
    play_battle_se(34, nullptr);
    play_battle_se(80, nullptr);
  }
}

// Shared by the gathering sparks, the burst and the camera. draw_sphere has the same height
// written out separately, so the two must be changed together.
constexpr Vec4 kCentre{0, -1000 * kFx12One, 0, 0};

// A burst spark flying out of the sphere's centre.
void burst_spark(SpellCast* cast) {
  Sprite* s = spell_spawn_particle(cast, 3 + static_cast<std::int32_t>(runtime::rng_below(3)));
  if (s == nullptr) return;
  Sprite::set_position(s, runtime::Fx12{kCentre[0]}, runtime::Fx12{kCentre[1]}, runtime::Fx12{kCentre[2]});
  Sprite::set_fade(s, 128, -4, 12);
  Vec4 v{};
  random_point_near(v, Vec4{}, runtime::Whole{40});
  s->velocity = {v[0], v[1], v[2]};
  s->depth_bias = 4;
}

// For 120 ticks, sparks appear within 2000 units of the centre and fly inward at 16 per tick. The
// call that passes 120 sets off the burst and prepares the counters for phase 6.
void descent_and_burst(SpellCast* cast) {
  for (int n = 0; n < 2; ++n) {
    Sprite* s = spell_spawn_particle(cast, 3 + static_cast<std::int32_t>(runtime::rng_below(3)));
    if (s == nullptr) continue;
    Vec4 p{};
    random_point_near(p, kCentre, runtime::Whole{2000});
    Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
    Sprite::set_fade(s, 128, -2, 12);
    Vec4 v{};
    step_toward(v, p, kCentre, runtime::Whole{16});
    s->velocity = {v[0], v[1], v[2]};
    s->depth_bias = 4;
  }
  cast->count_f += battle_ticks();
  if (cast->count_f <= 120) return;
  spell_camera_orbit_xyz({0, 0, 0}, 3072, 56, 2048, 0);
  spell_camera_orbit_xyz({0, 0, 0}, runtime::rng_below(2) != 0 ? 2844 : 3413, 341, 7000, 800);
  battle_se_fade(play_battle_se(45, nullptr), 120, 600);
  battle_se_fade(play_battle_se_at(68, long_xyz(0, 0, 0)), 120, 600);
  play_battle_se(33, nullptr);
  play_battle_se(80, nullptr);
  play_battle_se(82, nullptr);
  screen_shake(5, 6, 4, 2, 600);
  create_screen_fade(0xFFFFFF, 32, 8, 0);
  // Phase 6 reads these counters at once: count_f as the sphere's radius, count_c as the pillar's,
  // and count_g, cleared below, as its timer. The phase is set directly, without the wait
  // spell_next_phase adds elsewhere.
  cast->count_f = 0;
  cast->phase = 6;
  cast->count_c = 0;
  for (int n = 0; n < 64; ++n) burst_spark(cast);
  if (Sprite* glow = spell_spawn_particle(cast, 2); glow != nullptr) {
    Sprite::set_position(glow, runtime::Fx12{kCentre[0]}, runtime::Fx12{kCentre[1]}, runtime::Fx12{kCentre[2]});
    glow->depth_bias = 14;
    Sprite::set_fade(glow, 128, -2, 520);
    glow->scale_x = glow->scale_y = 0x2000;
  }
  if (Sprite* flash = sprite_spawn(34, 0, cast->caster, nullptr); flash != nullptr) {
    Sprite::set_position(flash, runtime::Fx12{kCentre[0]}, runtime::Fx12{kCentre[1]}, runtime::Fx12{kCentre[2]});
    flash->depth_bias = 14;
    Sprite::set_fade(flash, 128, -2, 120);
    flash->scale_x = flash->scale_y = 24000;
  }
  cast->count_f = cast->count_g = 0;
  shot_spawn_17(kCentre, 24, 800, 0, 16, 540, 11, 3, 120, 0);
  shot_spawn_17(kCentre, 24, 800, 0, 128, 120, 5, 3, 120, 0);
  shot_spawn_17({0, -100 * kFx12One, 0, 0}, 24, 800, 0, 128, 120, 5, 3, 120, 0);
  shot_spawn_17({0, 0, 0, 0}, 24, 600, 120, 24, 540, 14, 3, 120, 0);
  shot_spawn_17({0, -800 * kFx12One, 0, 0}, 24, 800, 0, 64, 540, 13, 4, 120, 0);
}

void falling_lights(SpellCast* cast) {
  // The sphere's radius grows by 8 per tick, to about 3850 by the time count_g passes 480.
  cast->count_f += 8 * battle_ticks();
  for (int n = 0; n < 2; ++n) {
    const std::int32_t kind = runtime::rng_below(2) != 0 ? 23 : 32;
    Sprite* s = take_unit_effect(cast->caster, kind, 1);
    if (s == nullptr) continue;
    Vec4 p{};
    random_stage_point(p, 1);
    p[1] = random_between(-400 * kFx12One, 0);
    Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
    s->scale_x = s->scale_y = random_between(0x2000, 0x4000);
    Vec4 v{};
    random_point_near(v, Vec4{}, runtime::Whole{random_between(4, 8)});
    s->velocity = {v[0], v[1], v[2]};
    if ((runtime::rng_next() & 0x7000) == 0) play_battle_se(33, s);
  }
  cast->count_g += battle_ticks();
  if (cast->count_g > 480) {
    ++cast->phase;
    // Phase 7 reuses count_g as its fade counter, so it must start again from 0. count_f is left
    // alone to keep the sphere growing without a jump.
    cast->count_g = 0;
  }
}

// Runs once, since it moves to the next phase itself. It releases the cut_in and unit_freeze flags
// that phase 1 set, so a path that skips this step would leave them on.
void build_up(SpellCast* cast) {
  spell_set_scene_tint(cast, 32, 32, 32);
  g().cut_in = 0;
  g().unit_freeze = 0;
  const Camera::Vec3 p{kCentre[0], kCentre[1], kCentre[2]};
  spell_camera_orbit_xyz(p, 4096, 398, 3072, 0);
  spell_camera_orbit_xyz(p, 3640, 113, 5120, 140);
  spell_next_phase(cast, 30);
  const std::int32_t m = play_battle_se_at(70, long_xyz(p[0], p[1], p[2]));
  battle_se_ramp_up(m, 240);
  battle_se_fade(m, 60, 210);
  const std::int32_t o = play_battle_se_at(69, long_xyz(p[0], p[1], p[2]));
  battle_se_ramp_up(o, 400);
  battle_se_fade(o, 60, 210);
  cast->count_c = 0;
  if (Sprite* glow = spell_spawn_particle(cast, 1); glow != nullptr) {
    Sprite::set_position(glow, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
    glow->depth_bias = 12;
    Sprite::set_fade(glow, 128, -2, 120);
    glow->scale_x = glow->scale_y = 0x2000;
  }
  if (Sprite* light = sprite_spawn(35, 0, cast->caster, nullptr); light != nullptr) {
    Sprite::set_position(light, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
    light->depth_bias = 14;
    Sprite::set_fade(light, 128, -2, 180);
    light->scale_speed = {128, 128};
  }
  std::int32_t entry = 0;
  // The caster's flag selects one of two pairs of voice entries, and a random draw picks within
  // the pair.
  if (enemy_sorvald_flag(cast->caster)) {
    entry = runtime::rng_below(2) != 0 ? 1326 : 1328;
  } else {
    entry = runtime::rng_below(2) != 0 ? 1285 : 1287;
  }
  voice_stream_request(entry, cast->caster, -1);
}

// The hit: every party unit in action, at its body centre, power 896, pushed away from the caster.
void final_hit(SpellCast* cast) {
  // Both arrays hold four entries and are filled without a bounds test, so no more than four party
  // units may be in action. Entry i of one belongs to entry i of the other.
  std::array<Unit*, 4> units{};
  std::array<Vec4, 4> centres{};
  std::int32_t count = 0;
  for (Unit* u : g().party_units) {
    if (unit_is_out(u)) continue;
    units[static_cast<std::size_t>(count)] = u;
    centres[static_cast<std::size_t>(count)] = {u->x, wrap_sub(u->y, wrap_mul(u->height, 8192)), u->z, 0};
    ++count;
  }
  if (count == 0) return;
  apply_damage(cast->caster, count, units.data(), centres.data(), kVerseHitPower, kPushAwayFromAttacker, 0);
  // Cleared after the damage call, so the caster leaves the hit with no hit stop. With nobody in
  // action the function has already returned and the value is untouched.
  cast->caster->hit_stop = 0;
}

// ring was looked up before this call. In phase 0 it is null or about to be replaced, and in phase
// 9 it dangles once the entry is erased, so neither case may use it.
void verse_phase(SpellCast* cast, BObj* ring) {
  switch (cast->phase) {
    case 0:
      create_screen_fade(0x000000, 32, -8, 30);
      spell_set_scene_tint(cast, 0, 0, 0);
      // A ring object left under this key by a cast that never reached phase 9 is destroyed here.
      hallowed_verse_objects.get(cast) = std::make_unique<BObj>();
      hallowed_verse_objects.get(cast)->draw_list = g().scene_list;
      spell_next_phase(cast, 30);
      break;
    case 1: {
      if (cast->data_commands != nullptr) break;
      g().cut_in = 1;
      g().unit_freeze = 1;
      ++cast->phase;
      // The second anchor and the ring need a draw list and sprite set before phase 2 measures and
      // draws them. The ring takes the caster's set, the anchor the cast's own.
      cast->anchor2.draw_list = g().scene_list;
      cast->anchor.share_sprite_set(&cast->anchor2);
      cast->caster->share_sprite_set(ring);
      spell_camera_orbit_xyz({0, 0, 0}, 3072, -113, 7000, 0);
      spell_camera_orbit_xyz({0, -3000 * kFx12One, 0}, 3072, -284, 5800, 680);
      cast->count_c = 4000;
      battle_se_fade(play_battle_se(68, nullptr), 120, 600);
      break;
    }
    case 2:
      spirals_and_bolts(cast);
      break;
    case 3:
      verse_rain(cast);
      break;
    case 4:
      build_up(cast);
      break;
    case 5:
      descent_and_burst(cast);
      break;
    case 6:
      falling_lights(cast);
      break;
    case 7: {
      // The sphere goes on growing while it and the pillar fade together; count_g passes 127 after
      // 32 ticks.
      cast->count_f += 8 * battle_ticks();
      cast->count_g += 4 * battle_ticks();
      if (cast->count_g > 127) cast->phase = 8;
      const auto level = static_cast<std::uint8_t>(-128 - cast->count_g);
      cast->anchor.tint_kind = 2;
      cast->anchor.tint[0] = level;
      if (ring != nullptr) {
        ring->tint_kind = 2;
        ring->tint[0] = level;
      }
      break;
    }
    case 8:
      // The hit waits until the remaining effects have ended.
      if (spell_effects_done(cast)) ++cast->phase;
      break;
    case 9:
      hallowed_verse_objects.erase(cast);
      final_hit(cast);
      spell_set_scene_tint(cast, 128, 128, 128);
      cast->done = 1;
      ++cast->phase;
      break;
    default:
      break;
  }
}

}  // namespace

// The map owns the object. The pointer is null before phase 0 and after phase 9, and a caller must
// not keep it beyond the erase.
BObj* hallowed_verse_ring_of(const SpellCast* cast) {
  std::unique_ptr<BObj>* entry = hallowed_verse_objects.find(cast);
  return entry == nullptr ? nullptr : entry->get();
}

std::size_t hallowed_verse_ring_count() { return hallowed_verse_objects.size(); }

void hallowed_verse_bolt_step(Shot* shot) {
  // Set before the frame check, so they hold even on a call that goes no further.
  shot->anim = 20;
  shot->scale_x = shot->scale_y = 0x4000;
  if (!spell_shot_frame_begin(shot)) return;
  shot->angle = static_cast<std::int16_t>((shot->angle + 20 * battle_ticks()) & 0xFFF);
  shot->move_by(shot->velocity);
  if (shot->y >= -2500 * kFx12One) return;
  // Above 2500 units the bolt throws a particle on about half of its frames, decided by a single
  // random bit.
  if ((runtime::rng_next() & 0x4000) == 0) {
    // The four random values are drawn into locals first, because C++ does not fix the order in
    // which call arguments are evaluated and the random sequence would depend on the compiler.
    const auto elevation = static_cast<std::int32_t>(runtime::rng_below(4096));
    const auto azimuth = static_cast<std::int32_t>(runtime::rng_below(4096));
    const std::int32_t elevation_speed = random_between(-30, 30);
    const std::int32_t azimuth_speed = random_between(-30, 30);
    particle_spawn_4({shot->x, shot->y, shot->z, 0}, elevation, azimuth, 2048, elevation_speed, azimuth_speed,
                     0xFFD0C0, 40);
  }
  // Comes last because the shot must not be touched after its release.
  if (shot->y < -6000 * kFx12One) shot_release(shot);
}

void hallowed_verse(SpellCast* cast) {
  const std::int32_t phase = cast->phase;
  // Everything is drawn ahead of the hold test, so the scene stays visible while the battle is
  // held and only the counters stop. The lower grid uses anchor2, which has no sprite set before
  // phase 1 ends, and appears in phase 2 only.
  if (phase >= 2 && phase <= 4) {
    draw_sky_grid(&cast->anchor, 8, -3500, 0x3C);
    if (phase == 2) draw_sky_grid(&cast->anchor2, 9, -3000, 0x3E);
  }
  BObj* ring = hallowed_verse_ring_of(cast);
  if (phase == 2 && ring != nullptr) {
    if (cast->count_c != 0) draw_spiral(ring, cast->count_b, cast->count_c);
    if (cast->count_d != 0) draw_spiral(ring, -cast->count_b, cast->count_d);
  }
  if ((phase == 3 || phase == 4 || phase == 6 || phase == 7) && ring != nullptr) {
    draw_pillar(cast, ring);
    // The pillar turns and widens here rather than in the phase steps, so it keeps moving during
    // the waits between phases, when verse_phase is not called.
    if (!spell_battle_held()) {
      cast->count_b = (cast->count_b + 10 * battle_ticks()) & 0xFFF;
      cast->count_c += 16 * battle_ticks();
    }
  }
  if (phase == 6 || phase == 7) draw_sphere(cast);
  if (spell_battle_held()) return;
  // Placed before the wait test so that the colours keep cycling while a phase is waiting.
  palette_wave(cast);
  if (cast->wait_step() || cast->phase > kVerseLastPhase) return;
  verse_phase(cast, ring);
}

}  // namespace kv::game::battle::spell_handlers
