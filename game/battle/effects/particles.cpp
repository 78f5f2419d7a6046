/*
 * Keeps a fixed pool of battle particles and, once per frame, draws and then advances each slot in
 * use. A spawner takes the first free slot and fills in the fields its kind reads; the update loop
 * then passes the slot to the step function for that kind, which reports when the particle has
 * ended, and the loop frees it. Drawing comes before the pause test in each step, so a paused
 * particle stays visible without moving. The pool must be created before anything can be spawned.
 * Positions and velocities carry 12 fraction bits (4096 is one unit), and a full turn is 4096.
 */
#include "game/battle/effects/particles.h"

#include <algorithm>
#include <memory>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

using runtime::low32;
using runtime::mul64;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

namespace {

using ParticleArray = std::array<Particle, kParticleSlots>;

// The pool: null outside a battle. Built once per battle, so spawning during the fight allocates nothing.
std::unique_ptr<ParticleArray>& particle_store() {
  // Returning a reference to the owning pointer lets create and destroy swap the pool, while the
  // other functions test it for null first.
  static std::unique_ptr<ParticleArray> p;
  return p;
}

// Screen area a projected point must lie in for a streak or a ring quad.
bool x_inside(std::int32_t x) { return x >= -40 && x <= 379; }
// Both limits are inclusive, so y = 239 passes and y = 240 does not.
bool y_inside(std::int32_t y) { return y >= -60 && y <= 239; }

// Blend mode of the particles' draw-mode packets: background plus foreground (texture-page word 0x20).
constexpr int kAdditiveMode = 1;

// The GTE takes 16-bit vertex coordinates, so larger values are cut to their low 16 bits. Callers
// pass offsets from the placed origin, which keeps them small.
void write_vertex(psyq::GteState& gte, unsigned reg, std::int32_t x, std::int32_t y, std::int32_t z) {
  gte.v[reg] = psyq::GteVec16{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(z)};
}

// GTE rotation = the view rotation; translation = that rotation applied to (pos - eye) >> 12.
void place_view(const Particle& p) {
  // The difference is taken at full precision and only then shifted down to whole units: an offset
  // of 10000 from the eye becomes 2.
  const ViewGlobals& view = view_globals();
  load_view_at(sra(wrap_sub(p.pos[0], view.frame_eye.x), 12), sra(wrap_sub(p.pos[1], view.frame_eye.y), 12),
               sra(wrap_sub(p.pos[2], view.frame_eye.z), 12));
}

// A shaded line from the placed origin (head colour c0) to (dx, dy, dz) (tail colour c1).
void draw_streak(const Particle& p, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  // Room for the packet is checked before any projection, so a full list costs the streak and
  // nothing else.
  DrawList* list = battle_globals().scene_list;
  if (list == nullptr || !scene_list_has_room(list, 32)) return;
  psyq::GteState& gte = psyq::gte_state();
  // place_view has put the particle at the origin, so the zero vertex projects to the streak's
  // head. Each RTPS pushes its result into the GTE's screen queue with the newest at index 2,
  // which is why the head must be read before the tail is projected.
  write_vertex(gte, 0, 0, 0, 0);
  psyq::gte_execute(gte, psyq::kCmdRtps);
  const std::int32_t x0 = gte.sx[2], y0 = gte.sy[2];
  write_vertex(gte, 0, dx, dy, dz);
  psyq::gte_execute(gte, psyq::kCmdRtps);
  const std::int32_t x1 = gte.sx[2], y1 = gte.sy[2];
  // One end outside the area drops the whole streak, because there is no clipping here.
  if (!x_inside(x0) || !y_inside(y0) || !x_inside(x1) || !y_inside(y1)) return;
  // After two RTPS commands the depth queue holds the head at index 2 and the tail at index 3.
  // Passing each twice makes the four-value average the mean of the two ends.
  const int z2 = gte.sz[2], z3 = gte.sz[3];
  scene_shaded_line(x0, y0, static_cast<std::uint32_t>(p.c0), x1, y1, static_cast<std::uint32_t>(p.c1),
                    psyq::gte_average_z4(z2, z2, z3, z3));
}

// Kinds 1 and 3 stop for any battle flag (not the spell-cast flag for a particle that keeps running); the others
// only for the pauses proper.
bool particle_paused(const Particle& p) {
  const std::uint8_t flags = battle_globals().flags;
  if (p.kind == kParticleHoming || p.kind == kParticleRing) {
    // With only the spell-cast flag set, a particle spawned during the cast masks that flag out
    // and keeps moving, while one spawned earlier stops. Other flags stop both.
    const std::uint8_t mask = p.keeps_running != 0 ? static_cast<std::uint8_t>(~kFlagSpellCast) : 0xFF;
    return (flags & mask) != 0;
  }
  return (flags & (kFlagPaused | kFlagFrozen)) != 0;
}

// Velocity is per tick, so two elapsed ticks move the particle twice as far. The additions and
// products wrap on overflow.
void move_particle(Particle& p, std::int32_t t) {
  for (std::size_t i = 0; i < 3; ++i) p.pos[i] = wrap_add(p.pos[i], wrap_mul(p.vel[i], t));
}

// Kind 1: a streak flying toward its target, faster each tick; ends on the target.
bool homing_step(Particle& p, std::int32_t t) {
  place_view(p);
  Vec4 d{};
  // The direction is worked out afresh from the current position in each step, also while paused,
  // so the scaling of vel further down does not build up from frame to frame.
  step_toward(d, p.pos, p.aux, runtime::Whole{1});
  p.vel[0] = d[0];
  p.vel[1] = d[1];
  p.vel[2] = d[2];
  draw_streak(p, sra(wrap_mul(p.span, d[0]), 12), sra(wrap_mul(p.span, d[1]), 12), sra(wrap_mul(p.span, d[2]), 12));
  if (particle_paused(p)) return false;
  // life is the speed with 12 fraction bits: a direction component of 4096 and a life of 8192 give
  // 8192, two units per tick.
  for (std::size_t i = 0; i < 3; ++i) p.vel[i] = sra(wrap_mul(p.vel[i], p.life), 12);
  move_particle(p, t);
  p.life = wrap_add(p.life, wrap_mul(p.param, t));
  // Arrival is tested with the speed already raised and the streak's length added, so the next
  // step cannot carry it past the target. With life 4096, t 2 and span 8192 the limit is 16384,
  // and the streak ends within four units of the target.
  if (wrap_add(wrap_mul(p.life, t), p.span) >= point_distance(long_of(p.pos), long_of(p.aux)).raw) {
    p.pos[0] = p.aux[0];
    p.pos[1] = p.aux[1];
    p.pos[2] = p.aux[2];
    return true;
  }
  return false;
}

// Kind 2: a streak along its motion, falling; ends below the floor or when its ticks run out.
bool falling_step(Particle& p, std::int32_t t) {
  place_view(p);
  Vec4 n{};
  // The motion is normalised first, so the drawn length depends on span alone and not on how fast
  // the streak falls.
  normalise_vector(n, p.vel);
  draw_streak(p, sra(wrap_mul(p.span, n[0]), 12), sra(wrap_mul(p.span, n[1]), 12), sra(wrap_mul(p.span, n[2]), 12));
  if (particle_paused(p)) return false;
  move_particle(p, t);
  // Gravity is added after the move, so this step still used the old velocity. 1536 is 0.375 of a
  // unit per tick, gained every tick.
  p.vel[1] = wrap_add(p.vel[1], 1536 * t);
  p.life -= t;
  return p.life < 1 || p.pos[1] > 0;
}

// The ring's corner at radius r and angle q (each coordinate truncated to 16 bits).
void ring_vertex(psyq::GteState& gte, unsigned reg, std::int32_t r, std::int32_t q) {
  // The ring lies flat in its own model space (y is 0); the tilt comes from the transform set
  // before drawing.
  write_vertex(gte, reg, sra(wrap_mul(r, battle_cos(q)), 12), 0, sra(wrap_mul(r, battle_sin(q)), 12));
}

void draw_particle_ring(const Particle& p) {
  DrawList* list = battle_globals().scene_list;
  // Room for the whole ring is required up front at 48 bytes a segment, so 12 segments need 576
  // bytes. If they do not fit, none of the ring is drawn.
  if (list == nullptr || !scene_list_has_room(list, wrap_mul(p.param, 48))) return;
  std::uint32_t inner = static_cast<std::uint32_t>(p.aux[1]);
  std::uint32_t outer = static_cast<std::uint32_t>(p.aux[0]);
  // In its last ticks the ring fades with the time left: 16 ticks scale the colours by 64, 8 ticks
  // by 32.
  if (p.life < 32) {
    inner = game::scale_colour(inner, p.life * 4);
    outer = game::scale_colour(outer, p.life * 4);
  }
  // The top byte must be clear because the first packet word carries the GPU command code there.
  inner &= 0xFFFFFFu;
  outer &= 0xFFFFFFu;
  psyq::GteState& gte = psyq::gte_state();
  const std::int32_t r = p.span;
  const std::int32_t big = wrap_add(p.span, p.c0);
  // A segment count of 0 or less skips the loop, so the divisions never see a zero. With 12
  // segments the first spans angles 0 to 341 and the last 3754 to 4096; neighbours compute their
  // shared edge the same way and leave no gap.
  for (std::int32_t i = 1; i <= p.param; ++i) {
    const std::int32_t q0 = low32(mul64(i - 1, 4096) / p.param);
    const std::int32_t q1 = low32(mul64(i, 4096) / p.param);
    ring_vertex(gte, 0, r, q0);
    psyq::gte_execute(gte, psyq::kCmdRtps);
    // The first corner has to be saved now, since the triple projection below overwrites the
    // screen queue.
    const std::int32_t x0 = gte.sx[2], y0 = gte.sy[2];
    ring_vertex(gte, 0, r, q1);
    ring_vertex(gte, 1, big, q0);
    ring_vertex(gte, 2, big, q1);
    psyq::gte_execute(gte, psyq::kCmdRtpt);
    const std::array<std::int32_t, 4> xs{x0, gte.sx[0], gte.sx[1], gte.sx[2]};
    const std::array<std::int32_t, 4> ys{y0, gte.sy[0], gte.sy[1], gte.sy[2]};
    // One single and one triple projection leave exactly this quad's four depths in the queue,
    // which is what AVSZ4 averages. Another projection in between would spoil the depth.
    psyq::gte_execute(gte, psyq::kCmdAvsz4);
    const std::int32_t depth = gte.ot_z;
    // A quad is skipped only when no corner is in the x range or none is in the y range, so partly
    // visible segments are still drawn.
    if (std::none_of(xs.begin(), xs.end(), x_inside) || std::none_of(ys.begin(), ys.end(), y_inside)) continue;
    if (depth >= 12240) continue;
    // Nearer quads get higher entries: depth 0 gives 1558 and depth 8000 gives 558.
    const int entry = ot_entry_bounded(std::int64_t{1558} - depth / 8, kModelOtEntries);
    psyq::GpuPacket* quad = scene_packet(8);
    if (quad == nullptr) return;
    std::uint32_t* w = psyq::packet_words(quad);
    // Corners go in strip order, inner pair then outer pair, as the GPU expects for a four-point
    // polygon. Each corner has its own colour, so the ring shades from inner to outer.
    w[0] = 0x3A000000u | inner;
    w[1] = xy_word(xs[0], ys[0]);
    w[2] = inner;
    w[3] = xy_word(xs[1], ys[1]);
    w[4] = outer;
    w[5] = xy_word(xs[2], ys[2]);
    w[6] = outer;
    w[7] = xy_word(xs[3], ys[3]);
    scene_link(quad, entry);
    if (!scene_mode_packet(kAdditiveMode, entry)) return;
    scene_charge(48);
  }
}

// Kind 3: a ring around the position growing once per frame; ends when its ticks run out.
bool particle_ring_step(Particle& p, std::int32_t t) {
  // The ring tilts by one angle about its first axis, at unit scale (4096).
  psyq::LongVector angles{p.aux[2], 0, 0};
  set_model_transform(long_of(p.pos), angles, psyq::LongVector{4096, 4096, 4096});
  draw_particle_ring(p);
  if (particle_paused(p)) return false;
  // Growth is per frame but life counts ticks: with life 20 and two ticks a frame, the radius
  // grows ten times before the ring ends.
  p.span = wrap_add(p.span, p.c1);
  p.life -= t;
  return p.life < 1;
}

// Kind 4: a ray turning around the position and growing to its longest; dims once its counter passes 0.
bool ray_step(Particle& p, std::int32_t t) {
  // The transform stays at the world origin because the three corners below are computed as world
  // positions.
  psyq::LongVector angles{};
  set_model_transform(psyq::LongVector{}, angles, psyq::LongVector{4096, 4096, 4096});
  const std::int32_t length = p.aux[1];
  std::array<EffectVertex, 3> v{};
  // The two tip corners differ by 56 angle units, about five degrees, in both elevation and
  // azimuth. That gap gives the ray its width, which grows with its length.
  for (std::size_t k = 0; k < 2; ++k) {
    const std::int32_t c = k == 0 ? 0 : 56;
    const std::int32_t e = p.param + c;
    const std::int32_t z = p.c0 + c;
    const std::int32_t ce = battle_cos(e);
    const std::int32_t x = sra(wrap_add(p.pos[0], wrap_mul(length, sra(wrap_mul(battle_cos(z), ce), 12))), 12);
    // y grows downward, so the sine is subtracted and a positive elevation points up. A length of
    // 100 at elevation 1024 puts the tip 100 units above the centre.
    const std::int32_t y = sra(wrap_sub(p.pos[1], wrap_mul(length, battle_sin(e))), 12);
    const std::int32_t zz = sra(wrap_add(p.pos[2], wrap_mul(length, sra(wrap_mul(battle_sin(z), ce), 12))), 12);
    v[k] = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(zz), 0};
  }
  v[2] = {static_cast<std::int16_t>(sra(p.pos[0], 12)), static_cast<std::int16_t>(sra(p.pos[1], 12)),
          static_cast<std::int16_t>(sra(p.pos[2], 12)), 0};
  // The counter runs on to -64 as a fade: 0 or more gives 256, -32 gives 128 and -64 gives 0. The
  // centre is drawn at half the tip's factor.
  const std::int32_t k = p.span < 0 ? (p.span + 64) * 4 : 256;
  const std::uint32_t tip = game::scale_colour(static_cast<std::uint32_t>(p.life), k) & 0xFFFFFFu;
  const std::uint32_t centre = game::scale_colour(static_cast<std::uint32_t>(p.life), k / 2) & 0xFFFFFFu;
  draw_effect_triangle(v, {0x32000000u | tip, tip, centre}, true);
  if (particle_paused(p)) return false;
  p.param = wrap_add(p.param, wrap_mul(p.aux[0], t)) & 0xFFF;
  p.span -= t;
  p.c0 = wrap_add(p.c0, wrap_mul(p.aux[2], t)) & 0xFFF;
  // The ray lengthens by 32 units a tick until it reaches its longest, held in c1.
  p.aux[1] = std::min(p.c1, wrap_add(p.aux[1], 32 * t));
  return p.span < -64;
}

// Kind 5: a small triangle facing the camera, spinning and falling; ends below the floor or when its ticks run out.
bool flake_step(Particle& p, std::int32_t t) {
  place_view(p);
  std::array<EffectVertex, 3> v{};
  for (std::size_t k = 0; k < 3; ++k) {
    // 1365 is a third of a full turn, which spaces the corners evenly around the centre.
    const std::int32_t q = p.param + 1365 * static_cast<std::int32_t>(k);
    v[k] = {static_cast<std::int16_t>(sra(wrap_mul(p.c1, battle_cos(q)), 12)),
            static_cast<std::int16_t>(sra(wrap_mul(p.c1, battle_sin(q)), 12)), 0, 0};
  }
  // The flake fades over its last 16 ticks: 8 ticks left give a factor of 128.
  const std::uint32_t colour =
      game::scale_colour(static_cast<std::uint32_t>(p.c0), p.life <= 16 ? p.life * 16 : 256) & 0xFFFFFFu;
  draw_effect_triangle(v, {0x32000000u | colour, colour, colour}, false);
  if (particle_paused(p)) return false;
  move_particle(p, t);
  // Flakes gain half a unit per tick of downward speed every tick, more than falling streaks do.
  p.vel[1] = wrap_add(p.vel[1], 2048 * t);
  p.param = (p.param + 20 * t) & 0xFFF;
  p.life -= t;
  return p.pos[1] > 0 || p.life < 1;
}

}  // namespace

// The new array is value-initialised, so each slot starts free. Pointers and spans taken from an
// earlier pool are invalid after this.
void particle_pool_create() { particle_store() = std::make_unique<ParticleArray>(); }

void particle_pool_destroy() { particle_store().reset(); }

// The span does not own the slots and is valid only until the pool is created again or destroyed.
std::span<Particle> particle_pool() {
  if (!particle_store()) return {};
  return *particle_store();
}

Particle* particle_take(std::uint16_t kind) {
  if (!particle_store()) return nullptr;
  for (Particle& p : *particle_store()) {
    if (p.kind != 0) continue;
    // These spare words and the position are saved because the reset below would clear them. The
    // rest starts at zero, so a spawner needs to set only what its kind uses.
    const std::int32_t vel_spare = p.vel[3];
    const std::int32_t aux_spare = p.aux[3];
    const Vec4 pos = p.pos;
    p = Particle{};
    p.pos = pos;
    p.vel[3] = vel_spare;
    p.aux[3] = aux_spare;
    // The flag is sampled once here, so a particle keeps its behaviour even if the cast ends while
    // it is alive.
    p.keeps_running = (battle_globals().flags & kFlagSpellCast) != 0 ? 1 : 0;
    p.kind = kind;
    return &p;
  }
  return nullptr;
}

// Only the kind is cleared, so freeing a slot twice does no harm and the old values stay until the
// slot is taken again.
void particle_free(Particle* particle) {
  if (particle != nullptr) particle->kind = 0;
}

Particle* particle_spawn_1(const Vec4& position, const Vec4& target, std::int32_t head_colour, std::int32_t tail_colour,
                           std::int32_t length, std::int32_t speed, std::int32_t increase) {
  // The velocity is left at zero here because the homing step derives it from position and target.
  Particle* p = particle_take(kParticleHoming);
  if (p == nullptr) return nullptr;
  p->pos = position;
  p->aux = target;
  p->c0 = head_colour;
  p->c1 = tail_colour;
  p->span = length;
  p->life = speed;
  p->param = increase;
  return p;
}

Particle* particle_spawn_2(const Vec4& position, const Vec4& motion, std::int32_t head_colour, std::int32_t tail_colour,
                           std::int32_t length, std::int32_t ticks) {
  Particle* p = particle_take(kParticleFalling);
  if (p == nullptr) return nullptr;
  p->pos = position;
  p->vel = motion;
  p->c0 = head_colour;
  p->c1 = tail_colour;
  p->span = length;
  p->life = ticks;
  return p;
}

Particle* particle_spawn_3(const Vec4& position, std::int32_t segments, std::int32_t width, std::int32_t growth,
                           std::int32_t ticks, std::int32_t outer_colour, std::int32_t inner_colour,
                           std::int32_t radius, std::int32_t angle) {
  Particle* p = particle_take(kParticleRing);
  if (p == nullptr) return nullptr;
  p->pos = position;
  p->param = segments;
  p->c0 = width;
  p->c1 = growth;
  p->life = ticks;
  p->aux[0] = outer_colour;
  p->aux[1] = inner_colour;
  p->span = radius;
  p->aux[2] = angle;
  return p;
}

Particle* particle_spawn_4(const Vec4& position, std::int32_t elevation, std::int32_t azimuth, std::int32_t longest,
                           std::int32_t elevation_speed, std::int32_t azimuth_speed, std::int32_t colour,
                           std::int32_t ticks) {
  Particle* p = particle_take(kParticleRay);
  if (p == nullptr) return nullptr;
  p->pos = position;
  p->param = elevation;
  p->c0 = azimuth;
  p->c1 = longest;
  p->aux[0] = elevation_speed;
  // The length starts at 0 and the ray step lengthens it. This kind keeps its colour in life, so
  // its time is counted in span.
  p->aux[1] = 0;
  p->aux[2] = azimuth_speed;
  p->life = colour;
  p->span = ticks;
  return p;
}

Particle* particle_spawn_at(const Vec4& position, const Vec4& motion, std::int32_t colour, std::int32_t size,
                            std::int32_t ticks) {
  Particle* p = particle_take(kParticleFlake);
  if (p == nullptr) return nullptr;
  p->pos = position;
  p->vel = motion;
  p->c0 = colour;
  p->c1 = size;
  p->life = ticks;
  // A random start angle keeps flakes from spinning in step. The draw comes after the null test,
  // so a full pool uses up no random number.
  p->param = static_cast<std::int32_t>(runtime::rng_below(4096));
  return p;
}

void update_particles() {
  if (!particle_store()) return;
  const BattleGlobals& g = battle_globals();
  const std::int32_t t = g.ticks;
  for (Particle& p : *particle_store()) {
    if (p.kind == 0) continue;
    // A held particle is skipped entirely, so unlike a paused one it is not drawn either.
    if (g.particle_hold != 0 && p.keeps_running == 0) continue;
    bool ended = false;
    switch (p.kind) {
      case kParticleHoming:
        ended = homing_step(p, t);
        break;
      case kParticleFalling:
        ended = falling_step(p, t);
        break;
      case kParticleRing:
        ended = particle_ring_step(p, t);
        break;
      case kParticleRay:
        ended = ray_step(p, t);
        break;
      case kParticleFlake:
        ended = flake_step(p, t);
        break;
      default: {
        const std::string k = std::to_string(p.kind);
        // The warning is keyed by kind, so an unknown kind is logged once, and its slot is freed
        // rather than staying taken.
        runtime::runtime_instance().warn_once("battle-particle-" + k,
                                              "battle: particle kind " + k + " not drawn yet (removed)");
        ended = true;
        break;
      }
    }
    if (ended) particle_free(&p);
  }
}

}  // namespace kv::game::battle
