// Spell handlers mind_blast and spicule: two enemy spells in which the caster itself is the effect. The handler
// draws the caster with its own animation frames while it acts, and the hit goes to the party members through
// apply_damage with the caster's own attack values and a fixed power.
//
// mind_blast: sparks gather before the caster, then a rotating tube of light shoots out along its facing; party
// members standing in the tube's reach are hit. spicule: the caster flies up out of sight under a cone of light,
// an ice ring closes high above, the caster crashes down; at the impact a dome of ice rises around it and every
// living party member is hit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
constexpr std::int32_t kAwayFromCaster = 9999;
// Depth biases of the caster's tube and cone (mind_blast) and of the rings and the dome (spicule).
constexpr std::int32_t kTubeBias = 8;
constexpr std::int32_t kConeBias = 16;
constexpr std::int32_t kRingBias = 8;
constexpr std::int32_t kDomeBias = 12;

/// x moved d whole units along the object's facing (the facing x's sign).
std::int32_t x_in_front(const BObj& o, std::int32_t d) { return o.x + (o.facing[0] < 0 ? -d : d) * kFx12One; }

/// The caster drawn by the handler: project, draw with the pause flags, then its floor shadow of half-size
/// 4 x the larger footprint value + 32.
void draw_caster(Unit& caster) {
  caster.project();
  caster.draw_sprite(battle_globals().flags & 0x0C);
  spell_draw_footprint_shadow(caster);
}

/// Measures the object's current cell of animation `anim` with the battle's flag bits and `extra` mode bits (1: no
/// time step); false when it has no image.
bool measure(BObj& object, std::uint16_t anim, FrameRect& rect, std::uint32_t extra = 0) {
  // An empty image shows as equal texture rows. The rectangle is written in either case, and
  // spicule_rings relies on that when it tests it again for later bands.
  rect = spell_measure_frame(object, anim, extra | battle_globals().flags);
  return rect.v1 != rect.v0;
}

// One quad of the frame's texture rows v0..v1 at depth bias `bias`, one mesh cell (the shapes are many small
// quads already, each drawn whole).
void mesh(const FrameRect& rect, std::int32_t v0, std::int32_t v1, const std::array<Vec4, 4>& corners,
          const BObj& colour_of, std::int32_t bias) {
  draw_effect_mesh({rect.u0, v0, rect.u1, v1}, corners, static_cast<std::uint16_t>(rect.palette),
                   static_cast<std::uint16_t>(rect.tpage), bias, unit_quad_colour_word(&colour_of, rect.tpage), 1);
}

// ---- mind_blast ----

/// The tube: 15 rings of 8 quads of radius R along the facing, 240.0 each, and a cap closing on the axis.
void mind_blast_tube(SpellCast* cast) {
  BObj& a = cast->anchor;
  FrameRect rect;
  if (!measure(a, 0, rect)) return;
  // The radius grows with the square of count_a: 128 gives 250 * 128 / 256 = 125 and 256 gives the
  // full 500.
  const std::int32_t radius = (cast->count_a * 500 / 256) * cast->count_a / 256;
  // Sixteen steps of 240 make 3840 units, the same length as the reach in mind_blast_hit. Change
  // both together.
  for (std::int32_t s = 0; s < 16; ++s) {
    const std::int32_t x0 = x_in_front(a, 240 * s);
    const std::int32_t x1 = x_in_front(a, 240 * s + 240);
    const std::int32_t r0 = radius;
    const std::int32_t r1 = s < 15 ? radius : 0;  // the last ring joins the ring to the axis point
    for (std::int32_t q = 0; q < 8; ++q) {
      // A full turn is 4096, so eight quads take 512 each, and count_b turns the whole tube. Sine
      // and cosine carry 4096 as one, so a whole radius times either is already in position units.
      const std::int32_t g0 = cast->count_b + q * 512;
      const std::int32_t g1 = g0 + 512;
      const std::array<Vec4, 4> corners = {
          Vec4{x0, a.y + r0 * battle_cos(g0), a.z + r0 * battle_sin(g0), 0},
          Vec4{x1, a.y + r1 * battle_cos(g0), a.z + r1 * battle_sin(g0), 0},
          Vec4{x0, a.y + r0 * battle_cos(g1), a.z + r0 * battle_sin(g1), 0},
          Vec4{x1, a.y + r1 * battle_cos(g1), a.z + r1 * battle_sin(g1), 0}};
      mesh(rect, rect.v0, rect.v1, corners, a, kTubeBias);
    }
  }
}

void mind_blast_hit(SpellCast* cast) {
  Unit* caster = cast->caster;
  const BObj& a = cast->anchor;
  const bool backward = caster->facing[0] < 0;
  // The x difference is taken in 64 bits, so two far apart positions cannot overflow it.
  const std::int64_t reach = std::int64_t{3840} * kFx12One;
  std::array<Unit*, 4> list{};
  std::array<Vec4, 4> points{};
  std::int32_t n = 0;
  for (Unit* u : battle_globals().party_units) {
    if (unit_is_out(u)) continue;
    const std::int64_t dx = std::int64_t{u->x} - caster->x;
    // The range is half open on both sides of the caster: a unit at exactly the caster's x is hit
    // when the caster faces forward, but not when it faces backward.
    const bool inside = backward ? (dx >= -reach && dx < 0) : (dx >= 0 && dx < reach);
    if (!inside) continue;
    // The point takes the anchor's own x, so the distance below measures just height and depth,
    // which is how far the unit is from the tube's axis. The limit 0x2BBFFF is one raw step under
    // 700 units. The same point is later passed to apply_damage.
    const Vec4 p{a.x, u->y - u->height * 2 * kFx12One, u->z, 0};
    if (point_distance(spell_long_of(p), spell_long_of(spell_position_of(a))).raw > 0x2BBFFF) continue;
    // Both lists have room for four, so the party must not have more units than that. They are
    // filled side by side, and entry n of one belongs to entry n of the other.
    list[static_cast<std::size_t>(n)] = u;
    points[static_cast<std::size_t>(n)] = p;
    ++n;
  }
  // With nobody in reach the cast still ends normally, just without a hit.
  if (n == 0) return;
  apply_damage(caster, n, list.data(), points.data(), 512, kAwayFromCaster, 0);
  // Cleared after apply_damage, so that no stop from the hit is left on the caster.
  caster->hit_stop = 0;
}

void mind_blast_run(SpellCast* cast) {
  // Nothing is drawn or timed until the data commands are gone.
  if (cast->data_commands != nullptr) return;
  Unit* caster = cast->caster;
  // Without a caster there is no place for the effect and no attack values, so the cast ends
  // without a hit.
  if (caster == nullptr) {
    cast->done = 1;
    return;
  }
  // Caster and tube are drawn before the hold test below, so they stay on screen while the phases
  // stand still.
  if (cast->phase >= 3) {
    caster->anim = 15;
    draw_caster(*caster);
  }
  if (cast->phase == 3 || cast->phase == 4) mind_blast_tube(cast);
  if (spell_handler_holds(cast)) return;
  const std::int32_t ticks = battle_globals().ticks;
  // The gathering point lies 92 units ahead of the caster and 128 above its position. It is worked
  // out afresh on each pass, unlike the anchor, which phase 1 places once.
  const Vec4 r{caster->x_ahead(runtime::Whole{92}).raw, caster->y - 128 * kFx12One, caster->z, 0};
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      spell_camera_orbit_xyz(spell_xyz(*caster), 3072, 341, 4096, 15, 256);
      spell_next_phase(cast, 18);
      break;
    case 1: {
      if (Sprite* glow = spell_spawn_particle(cast, 13)) {
        Sprite::set_position_v(glow, r);
        // The glow starts at size zero and becomes visible through scale_speed.
        glow->scale_x = glow->scale_y = 0;
        glow->scale_speed = {40, 40};
        glow->spin = -45;
        Sprite::set_fade(glow, 128, -4, 300);
        glow->motion = static_cast<std::uint8_t>(glow->motion | 0x04);
        glow->depth_bias = 10;
      }
      // Each pair is growth and radius. The wider rings shrink faster: 480 / 6, 660 / 8 and 840 /
      // 10 are 80, 82 and 84 steps, so the three close at nearly the same time.
      static constexpr std::array<std::array<std::int32_t, 2>, 3> kRings = {{{-6, 480}, {-8, 660}, {-10, 840}}};
      for (const auto& [growth, radius] : kRings) {
        Shot* ring = shot_spawn_17(r, 20, 144, 0, growth, 180, 0, 2, radius, 0);
        if (ring == nullptr) continue;
        caster->share_sprite_set(ring);
        ring->anim = 19;
      }
      cast->count_h = play_battle_se(67, caster);
      battle_se_fade(cast->count_h, 60, 150);
      battle_se_ramp_up(cast->count_h, 180);
      cast->phase += 1;
      // Copying the x part is enough, because x_in_front reads nothing but its sign. Facing and
      // position are fixed here for the tube, its sparks and the hit test.
      cast->anchor.facing[0] = caster->facing[0];
      cast->anchor.x = caster->x_ahead(runtime::Whole{92}).raw;
      cast->anchor.y = caster->y - 180 * kFx12One;
      cast->anchor.z = caster->z;
      spell_camera_orbit_xyz(spell_xyz(*caster), 3072, 113, 2048, 60, 128);
    }
      // The first sparks appear in the same pass as the glow. The phase is already 2, so the setup
      // above is not repeated.
      [[fallthrough]];
    case 2: {
      // Two sparks for each tick keep the stream equally dense when a pass covers more than one
      // tick.
      for (std::int32_t i = 0; i < 2 * ticks; ++i) {
        const std::int32_t kind = 3 + static_cast<std::int32_t>(runtime::rng_below(10));
        Vec4 at{};
        random_point_near(at, r, runtime::Whole{800});
        Sprite* spark = spell_spawn_particle(cast, kind);
        if (spark == nullptr) continue;
        Sprite::set_position_v(spark, at);
        Sprite::set_fade(spark, 128, -4, 16);
        Vec4 v{};
        // At 16 units a tick, a spark from the far edge at 800 units needs 50 ticks to reach the
        // gathering point.
        step_toward(v, at, r, runtime::Whole{16});
        spark->velocity = {v[0], v[1], v[2]};
        spark->depth_bias = 4;
        spark->spin = 56;
      }
      // count_a is the charging time here and becomes the size of the tube in the next phase. It
      // is not reset, so the tube opens at about 151, a radius of 173, and not from nothing.
      cast->count_a += ticks;
      if (cast->count_a <= 150) break;
      cast->phase += 1;
      for (const std::uint32_t id : {45u, 69u, 70u}) battle_se_fade(play_battle_se(id, caster), 60, 120);
      play_battle_se(33, caster);
      play_battle_se(34, caster);
      spell_camera_clear_mode();
      spell_camera_orbit_xyz(spell_xyz(*caster), caster->facing[0] < 0 ? 3754 : 2389, 79, 2048, 15, 128);
      screen_shake(4, 4, 4, 4, 180);
      break;
    }
    case 3: {
      // From 151 the tube needs 7 more ticks at 16 a tick to reach full size, where the cap of 256
      // holds it.
      cast->count_a = std::min(cast->count_a + 16 * ticks, 256);
      // The turn advances 32 a pass, so 128 passes make one full turn.
      cast->count_b = (cast->count_b + 32) % 4096;
      cast->count_c += ticks;
      const BObj& a = cast->anchor;
      for (std::int32_t i = 0; i < ticks; ++i) {
        // Scale and place are rolled before the spawn, so a failed spawn uses up the same random
        // numbers as a successful one.
        const std::int32_t scale = random_between(4096, 8192);
        const std::int32_t along = static_cast<std::int32_t>(runtime::rng_below(3840));
        const std::int32_t x = x_in_front(a, along);
        const std::int32_t y = a.y + random_between(-120 * kFx12One, 120 * kFx12One);
        const std::int32_t z = a.z + random_between(-240 * kFx12One, 240 * kFx12One);
        Sprite* spark = spell_spawn_particle(cast, 2);
        if (spark == nullptr) continue;
        spark->scale_x = spark->scale_y = scale;
        Sprite::set_position(spark, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
        Sprite::set_fade(spark, 128, -4, 8);
      }
      if (cast->count_c > 120) cast->phase += 1;
      break;
    }
    case 4:
      cast->count_b = (cast->count_b + 32) % 4096;
      // Closes the tube again: from 256 it takes 17 ticks to fall below zero, and phase 5 no
      // longer draws it, so a negative size is not used.
      cast->count_a -= 16 * ticks;
      if (cast->count_a < 0) cast->phase = 5;
      break;
    case 5:
      // The hit waits until the cast's effects have finished.
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 6:
      mind_blast_hit(cast);
      spell_set_scene_tint(cast, 128, 128, 128);
      cast->done = 1;
      // Phase 7 has no case, so a further call cannot hit a second time.
      cast->phase = 7;
      break;
    default:
      break;
  }
}

// ---- spicule ----

/// The cone of light over (count_a 1) or under (count_a 2) the caster: eight rings of eight quads.
void spicule_cone(SpellCast* cast, const Unit& caster) {
  FrameRect rect;
  if (!measure(cast->anchor, 0, rect)) return;
  const Vec4 centre = spell_body_centre(caster);
  // Step 0 is the tip, 512 units above or below the body centre, and step 8 is level with the
  // centre, where the cone is widest. Negative y is up, so count_a 1 puts the tip above the
  // caster.
  const auto height = [&](std::int32_t j) { return cast->count_a == 1 ? -512 + 64 * j : 512 - 64 * j; };
  // The square root gives the cone a rounded side: step 1 gives 32 * 3.125 = 100 units and step 4
  // gives 64 * 3.125 = 200.
  const auto radius = [](std::int32_t j) { return battle_sqrt(1024 * j) * 3125 / 1000; };
  for (std::int32_t j = 0; j < 8; ++j) {
    const std::int32_t ra = radius(j), rb = radius(j + 1);
    const std::int32_t ya = centre[1] + height(j) * kFx12One, yb = centre[1] + height(j + 1) * kFx12One;
    // Each ring takes one eighth of the image's rows. Multiplying before dividing makes the end
    // row of one ring the start row of the next, so the picture has no gaps.
    const std::int32_t v0 = rect.v0 + (rect.v1 - rect.v0) * j / 8;
    const std::int32_t v1 = rect.v0 + (rect.v1 - rect.v0) * (j + 1) / 8;
    for (std::int32_t q = 0; q < 8; ++q) {
      const std::int32_t g0 = q * 512, g1 = g0 + 512;
      const std::array<Vec4, 4> corners = {
          Vec4{centre[0] + ra * battle_cos(g0), ya, centre[2] + ra * battle_sin(g0), 0},
          Vec4{centre[0] + ra * battle_cos(g1), ya, centre[2] + ra * battle_sin(g1), 0},
          Vec4{centre[0] + rb * battle_cos(g0), yb, centre[2] + rb * battle_sin(g0), 0},
          Vec4{centre[0] + rb * battle_cos(g1), yb, centre[2] + rb * battle_sin(g1), 0}};
      mesh(rect, v0, v1, corners, cast->anchor, kConeBias);
    }
  }
}

/// One band k (0..5) of the ring between radius N and 3072.0: 12 quads, its edges at heights ya (inner) and yb.
void spicule_band(SpellCast* cast, const Unit& caster, const FrameRect& rect, std::int32_t k, std::int32_t ya,
                  std::int32_t yb, bool reversed, std::int32_t bias) {
  // The outer edge stays at 3072 while the inner one follows count_c. At 3072 the bands have no
  // width, at 1536 each is 256 wide, and at 0 each is 512 wide and the ring is a closed disc.
  const std::int32_t inner = cast->count_c;
  const std::int32_t ra = inner + (3072 - inner) * k / 6;
  const std::int32_t rb = inner + (3072 - inner) * (k + 1) / 6;
  for (std::int32_t i = 0; i < 12; ++i) {
    // 4096 does not divide by 12, so the edges fall on 341, 682, 1024 and so on. Both edges use
    // the same formula, so neighbours meet exactly and the last one ends at 4096.
    const std::int32_t s0 = i * 4096 / 12, s1 = (i + 1) * 4096 / 12;
    // The reversed bands subtract the turn, so the dome spins against the ring below it.
    const std::int32_t g0 = reversed ? s0 - cast->count_d : cast->count_d + s0;
    const std::int32_t g1 = reversed ? s1 - cast->count_d : cast->count_d + s1;
    const std::array<Vec4, 4> corners = {
        Vec4{caster.x + ra * battle_cos(g0), ya, caster.z + ra * battle_sin(g0), 0},
        Vec4{caster.x + ra * battle_cos(g1), ya, caster.z + ra * battle_sin(g1), 0},
        Vec4{caster.x + rb * battle_cos(g0), yb, caster.z + rb * battle_sin(g0), 0},
        Vec4{caster.x + rb * battle_cos(g1), yb, caster.z + rb * battle_sin(g1), 0}};
    mesh(rect, rect.v0, rect.v1, corners, cast->anchor2, bias);
  }
}

void spicule_rings(SpellCast* cast, const Unit& caster) {
  // count_b chooses the look: 1 is the ring 5000 units up, and other values give the low ring with
  // the dome over it.
  BObj& ring = cast->anchor2;
  const bool high = cast->count_b == 1;
  const std::int32_t h = (high ? -5000 : -100) * kFx12One;
  FrameRect rect;
  for (std::int32_t k = 0; k < 6; ++k) {
    // Bands 0 and 1 measure their own image, and bands 2 to 5 reuse the one left in rect by band
    // 1. That is why rect is declared outside the loop.
    if (k <= 1) {
      const std::uint16_t anim = high ? (k == 0 ? 12 : 8) : 1;
      if (!measure(ring, anim, rect)) continue;
    } else if (rect.v1 == rect.v0) {
      continue;
    }
    spicule_band(cast, caster, rect, k, h, h, false, kRingBias);
  }
  if (high) return;
  // The 1 measures without a time step, so the dome's image does not move on here.
  if (!measure(ring, 2, rect, 1)) return;
  // The dome's height falls off with the square of the band number and grows with count_g. At 180
  // the inner edge is 200 + 3240 = 3440 units up, edge 3 is 2630 up, and edge 6 stays at 200.
  // While count_g is 0 the dome lies flat.
  const auto edge = [&](std::int32_t k) { return (-200 - cast->count_g * (36 - k * k) / 2) * kFx12One; };
  for (std::int32_t k = 0; k < 6; ++k) spicule_band(cast, caster, rect, k, edge(k), edge(k + 1), true, kDomeBias);
}

void spicule_impact(SpellCast* cast, Unit& caster, std::int32_t floor) {
  screen_shake(6, 4, 3, 6, 180);
  // The impact is called while the caster is still up to 150 units above the floor or already past
  // it, so its height is set to the floor here.
  caster.y = floor;
  cast->phase += 1;
  play_battle_se(34, nullptr);
  play_battle_se(80, nullptr);
  battle_se_fade(play_battle_se(45, nullptr), 30, 240);
  battle_se_fade(play_battle_se(45, &caster), 300, 30);
  // Stops the cone. count_b stays 2, so the low ring and the dome go on being drawn.
  cast->count_a = 0;
  const Camera::Vec3 ground{caster.x, floor, caster.z};
  spell_camera_orbit_xyz(ground, runtime::rng_below(2) != 0 ? 3640 : 2616, 455, 2048, 0, 128);
  spell_camera_orbit_xyz(ground, 3072, 341, 8192, 210, 128);
  const Vec4 q{caster.x, -300 * kFx12One, caster.z, 0};
  shot_spawn_17(q, 24, 240, 0, 128, 90, 0, 3, 128, 0);
  shot_spawn_17(q, 24, 360, 0, 24, 240, 5, 3, 128, 0);
  shot_spawn_16(q, 8, 8, 30, 80, 16639, 128, 0, 4096);
  cast->count_e = 0;
  if (Sprite* burst = take_unit_effect(&caster, 15, 1)) {
    Sprite::set_position(burst, runtime::Fx12{caster.x}, runtime::Fx12{-200 * kFx12One}, runtime::Fx12{caster.z});
    burst->depth_bias = 12;
  }
  const Vec4 centre = spell_position_of(caster);
  for (int i = 0; i < 48; ++i) {
    const std::int32_t kind = 4 + static_cast<std::int32_t>(runtime::rng_below(2));
    Vec4 at{};
    // The shards cover the same radius of 3072 as the ring's outer edge.
    random_point_in_circle(at, centre, 3072);
    at[1] = -300 * kFx12One;
    // A delay of 0 to 15 spreads the start of the 48 shards, which are all spawned in this one
    // pass.
    const auto delay = static_cast<std::int16_t>(runtime::rng_below(16));
    const std::int32_t scale = random_between(8192, 0x4000);
    Sprite* shard = spell_spawn_particle_sub(cast, kind, 1);
    if (shard == nullptr) continue;
    Sprite::set_position_v(shard, at);
    shard->half_depth = delay;  // the sprite's start delay
    Sprite::set_fade(shard, 128, -4, 180);
    shard->depth_bias = 8;
    shard->scale_x = shard->scale_y = scale;
  }
}

void spicule_hit(Unit& caster) {
  std::array<Unit*, 4> list{};
  std::array<Vec4, 4> points{};
  std::int32_t n = 0;
  for (Unit* u : battle_globals().party_units) {
    // There is no reach test as in mind_blast_hit: being still in the fight is enough to be hit.
    if (unit_is_out(u)) continue;
    list[static_cast<std::size_t>(n)] = u;
    points[static_cast<std::size_t>(n)] = spell_body_centre(*u);
    ++n;
  }
  if (n == 0) return;
  apply_damage(&caster, n, list.data(), points.data(), 1024, kAwayFromCaster, 4);
  caster.hit_stop = 0;
}

void spicule_run(SpellCast* cast) {
  Unit* caster = cast->caster;
  if (caster == nullptr) {
    cast->done = 1;
    return;
  }
  // From the impact on, this handler no longer draws the caster.
  if (cast->phase >= 1 && cast->phase <= 5) draw_caster(*caster);
  // The cone and the rings depend on their counters and not on the phase, so they are also drawn
  // during waits and pauses, which end the function further down.
  if (cast->count_a != 0) spicule_cone(cast, *caster);
  if (cast->count_b != 0) spicule_rings(cast, *caster);
  if ((battle_globals().flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  // The wait given to spell_next_phase runs here, after the pause test, so a pause does not use it
  // up.
  if (cast->wait_step()) return;
  const std::int32_t ticks = battle_globals().ticks;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 48, 48);
      spell_camera_orbit_xyz(spell_xyz(*caster), 3072, 341, 3072, 15, 256);
      spell_next_phase(cast, 20);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      caster->anim = 6;
      spell_next_phase(cast, 8);
      // For the high ring anchor2 borrows the caster's own sprite set, so animations 12 and 8 in
      // spicule_rings come from that set. Phase 4 switches it to the spell's set for animations 1
      // and 2.
      caster->share_sprite_set(&cast->anchor2);
      cast->anchor2.draw_list = battle_globals().scene_list;
      break;
    case 2: {
      cast->count_a = 1;
      caster->anim = 7;
      // The climbing speed in whole units a tick.
      cast->count_f = 32;
      cast->count_b = 1;
      play_battle_se(52, caster);
      play_battle_se(33, caster);
      battle_se_fade(play_battle_se(68, caster), 180, 60);
      cast->phase += 1;
      cast->count_c = 3072;
      if (Sprite* beam = sprite_spawn(17, 0, caster, nullptr)) {
        Sprite::set_position(beam, runtime::Fx12{caster->x}, runtime::Fx12{-5000 * kFx12One}, runtime::Fx12{caster->z});
        Sprite::set_fade(beam, 128, -4, 240);
        beam->depth_bias = 5;
        beam->scale_speed = {64, 64};
      }
      break;
    }
    case 3:
      // The ring closes inward from 3072 at 20 a tick, which takes 154 ticks.
      cast->count_c = std::max(cast->count_c - 20 * ticks, 0);
      cast->count_d = (cast->count_d + 10 * ticks) % 4096;
      caster->y -= cast->count_f * kFx12One * ticks;
      // Up to 4000 units high the caster climbs at full speed with the camera on it, and the break
      // skips the slowing down below.
      if (caster->y >= -4000 * kFx12One) {
        for (const std::int32_t kind : {18, 14}) {
          Vec4 at{};
          random_point_near(at, spell_body_centre(*caster), runtime::Whole{320});
          Sprite* mote = take_unit_effect(caster, kind, 1);
          if (mote == nullptr) continue;
          Sprite::set_position_v(mote, at);
          mote->velocity[1] = -28 * kFx12One;
          mote->depth_bias = 3;
        }
        view_globals().look_at = {caster->x, caster->y, caster->z};
        break;
      }
      // count_e lets the fade and the voice start once, while the slowing down takes many passes.
      if (cast->count_e == 0) {
        cast->count_e = 1;
        create_screen_fade(0x000000, 32, -8, 16);
        // Voice 1234 comes up half the time, and 1223, 1224 and 1225 share the other half.
        const std::int32_t voice = runtime::rng_below(2) != 0
                                       ? 1234
                                       : 1223 + static_cast<std::int32_t>(runtime::rng_below(3));
        voice_stream_request(voice, caster, -1);
      }
      // The climb loses one unit of speed a tick. From 32 it takes 33 ticks to fall below zero,
      // and the caster rises about 496 units more in that time.
      cast->count_f -= ticks;
      if (cast->count_f < 0) {
        cast->phase += 1;
        cast->count_e = 0;
      }
      break;
    case 4: {
      play_battle_se(56, caster);
      battle_se_fade(play_battle_se(68, caster), 120, 60);
      // Must come before the low ring is drawn, because count_b 2 makes spicule_rings ask for
      // animations of the spell's own set.
      cast->anchor.share_sprite_set(&cast->anchor2);
      cast->count_a = 2;
      cast->count_b = 2;
      // Opens the ring again, so that the low one closes during the fall just as the high one did
      // during the climb.
      cast->count_c = 3072;
      cast->count_e = 0;
      caster->anim = 18;
      spell_camera_orbit_xyz(spell_xyz(*caster), runtime::rng_below(2) != 0 ? 0 : 2048, 0, 2048, 0, 128);
      spell_camera_orbit_xyz({caster->x, caster->floor_below().raw, caster->z}, 3072, 227, 4096, 120, 128);
      spell_next_phase(cast, 24);
      break;
    }
    case 5: {
      cast->count_c = std::max(cast->count_c - 20 * ticks, 0);
      cast->count_d += 18 * ticks;
      // From a floor at height 0 and with one tick a pass, the fall starts about 4528 units up and
      // comes within 150 units of the floor after 157 ticks. The ring closes in 154, just before
      // the crash.
      caster->y += 28 * kFx12One * ticks;
      const runtime::Fx12 floor = caster->floor_below();
      // The white flash starts 300 units above the floor, about 5 ticks before the impact at 28
      // units a tick.
      if (runtime::Fx12{caster->y} > floor - runtime::from_whole(runtime::Whole{300}) && cast->count_e == 0) {
        create_screen_fade(0xFFFFFF, 32, 8, 8);
        cast->count_e = 1;
      }
      // Testing for a height and not for an exact position means that a long step past the floor
      // still counts as the impact.
      if (runtime::Fx12{caster->y} > floor - runtime::from_whole(runtime::Whole{150}))
        spicule_impact(cast, *caster, floor.raw);
      break;
    }
    case 6:
      cast->count_d += 10 * ticks;
      // count_f is not reset after the climb, which left it just below zero. From -1 this phase
      // takes 182 ticks, and count_g raises the dome meanwhile.
      cast->count_f += ticks;
      cast->count_g += ticks;
      if (cast->count_f >= 181) {
        cast->count_e = 0;
        // The tint is set to full before phase 7 starts to lower it, so the fade has no jump.
        cast->anchor2.tint_kind = 2;
        cast->anchor2.tint[0] = 128;
        cast->phase = 7;
      }
      break;
    case 7:
      cast->count_d += 10 * ticks;
      // The tint uses count_e from before this pass adds to it, and the clamp keeps it from
      // wrapping in its byte. At 4 a tick the fade takes 32 ticks.
      cast->anchor2.tint[0] = static_cast<std::uint8_t>(std::clamp(128 - cast->count_e, 0, 255));
      cast->count_e += 4 * ticks;
      cast->count_g += ticks;
      if (cast->count_e >= 128) {
        // Ends the drawing of ring and dome once they have faded out.
        cast->count_b = 0;
        cast->phase = 8;
      }
      break;
    case 8:
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 9:
      spicule_hit(*caster);
      spell_set_scene_tint(cast, 128, 128, 128);
      cast->done = 1;
      // Phase 10 has no case, so the party is hit once.
      cast->phase = 10;
      break;
    default:
      break;
  }
}

}  // namespace

void mind_blast(SpellCast* cast) { mind_blast_run(cast); }
void spicule(SpellCast* cast) { spicule_run(cast); }

}  // namespace kv::game::battle::spell_handlers
