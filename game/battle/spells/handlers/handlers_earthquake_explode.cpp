// Spell handlers earthquake and explode: both deform the stage floor model around fixed points every frame and
// install the battle's ground-offset hook so that the units standing there ride the same waves.
#include "game/battle/spells/handlers/handlers_earthquake_explode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_shl;
using runtime::wrap_sub;

// ---- Module values (console addresses inside the spell's code module) ----

constexpr std::uint32_t kQuakeAngles = 0x8008e3a8;       // ten u16 joint angles
constexpr std::uint32_t kQuakeVertexCount = 0x8008e3bc;  // u32
constexpr std::uint32_t kQuakeWaveRadius = 0x8008e3c0;   // three u32
constexpr std::uint32_t kQuakeEpicentres = 0x8008e3d8;   // three {x, y, z, pad} i16 records
constexpr std::uint32_t kQuakeKeyframes = 0x8008e2e0;    // u16 angles, nine per keyframe
constexpr std::uint32_t kExplodeVertexCount = 0x8008e208;
constexpr std::uint32_t kExplodeCraterDepth = 0x8008e20c;

using runtime::kFx12One;
constexpr std::uint8_t kSemiTransparentPage = 0x60;  // blend-mode bits of a texture-page word

// Working data of one cast, created on first use and erased in phase 7. The ground hook finds it
// through earthquake_hook_cast.
struct EarthquakeState {
  // Two angles per creature part, in the order in which the parts are drawn. Index 1 keeps its
  // module value, because the keyframes write index 0 and 2 to 9.
  std::array<std::int16_t, 10> angles{};
  std::int32_t vertex_count = 0;
  // 0 means that the wave is off. A pound sets 192, the ring then grows by 48 per tick, and it
  // returns to 0 on reaching 10000.
  std::array<std::int32_t, 3> wave_radius{};
  std::uint8_t floor_active = 0;
  // 1 from floor_start to floor_end, the span in which saved_floor holds the undeformed model.
  std::vector<std::uint8_t> saved_floor;
  std::vector<ModelVertexNear> floor_vertices;
  // The epicentres (whole units), read from the module at every call; kept here so that the ground hook never
  // reads the cast itself.
  std::array<std::array<std::int32_t, 3>, 3> epicentres{};
};

struct ExplodeState {
  std::int32_t vertex_count = 0;
  // Follows the dome radius during the blast and then runs down to 0. It sets both how deep and
  // how wide the crater is.
  std::int32_t crater_depth = 0;
  std::uint8_t floor_active = 0;
  std::vector<std::uint8_t> saved_floor;
  std::vector<ModelVertexNear> floor_vertices;
};

CastStateMap<EarthquakeState> earthquake_states;
CastStateMap<ExplodeState> explode_states;
// The casts whose state the installed hook functions read.
const SpellCast* earthquake_hook_cast = nullptr;
const SpellCast* explode_hook_cast = nullptr;

// A fight that ends while the floor is deformed deletes the cast without calling its handler: the hook must not
// stay installed into the next battle, and the hook-cast pointers must not name the freed cast.
void forget_ground_hooks() {
  const GroundOffsetHook hook = ground_offset_hook();
  if (hook == &earthquake_ground_offset || hook == &explode_ground_offset) set_ground_offset_hook(nullptr);
  earthquake_hook_cast = nullptr;
  explode_hook_cast = nullptr;
}
SpellResetHook ground_hook_reset(&forget_ground_hooks);

// ---- Shared helpers ----

void camera_zoom(std::int32_t target, std::int32_t rate) {
  Camera* camera = battle_globals().camera;
  if (camera != nullptr) camera->set_zoom(target, rate);
}

std::int32_t sound_at(std::uint32_t id, const Vec4& point) { return play_battle_se_at(id, spell_long_of(point)); }

// battle_sqrt of dx^2 + dz^2 (whole units); the sum is held to the 32-bit range the table walk accepts.
std::int32_t flat_length(std::int32_t dx, std::int32_t dz) {
  // The products need 64 bits: a dx of 50000 alone gives 2,500,000,000, past the signed 32-bit
  // range. With the cap, the longest result is about 46340.
  const std::int64_t sum = static_cast<std::int64_t>(dx) * dx + static_cast<std::int64_t>(dz) * dz;
  return battle_sqrt(static_cast<std::int32_t>(std::min<std::int64_t>(sum, 0x7FFFFFFF)));
}

// A fading effect sprite of the cast, scaled and biased as the effects ask.
void dress_sprite(Sprite* sprite, std::int32_t step, std::int32_t hold, std::int32_t scale, std::int32_t bias) {
  Sprite::set_fade(sprite, 128, step, hold);
  sprite->depth_bias = static_cast<std::int8_t>(bias);
  sprite->scale_x = scale;
  sprite->scale_y = scale;
}

// ---- Floor deformation ----

// The y of a floor vertex record lives at byte 4 x word index + 2 of the floor model.
bool vertex_y_offset(const ModelVertexNear& v, std::size_t size, std::size_t& at) {
  // Computed in 64 bits so that a large word index cannot wrap past the size test. Word index 10
  // gives bytes 42 and 43, and both must lie inside the model.
  const std::uint64_t offset = static_cast<std::uint64_t>(v.word_index) * 4 + 2;
  if (offset + 2 > size) return false;
  at = static_cast<std::size_t>(offset);
  return true;
}

// Copies the whole floor model before anything is written to it, then collects the vertices with
// their distances to the given points. The order of the points matters, because distance[k] of a
// vertex is later read for point k. Without a stage model floor_active stays 0, and the spell runs
// with a flat floor.
template <class State>
void floor_start(State& st, std::span<const std::array<std::int32_t, 2>> points) {
  StageGlobals& stage = stage_globals();
  if (stage.models.empty()) return;
  st.saved_floor = stage.models[0];
  st.floor_active = 1;
  st.vertex_count = collect_model_vertices_near(st.floor_vertices, stage.models[0], points);
}

// Each height is the saved height plus the offset, not the current height plus the offset, so
// calling this every frame does not add up. The offset function gets the vertex record with its
// distances.
template <class State, class Offset>
void floor_write(const State& st, Offset offset) {
  StageGlobals& stage = stage_globals();
  if (stage.models.empty()) return;
  std::vector<std::uint8_t>& model = stage.models[0];
  // Either buffer may be the shorter one, so the smaller size bounds the read and the write.
  const std::size_t size = std::min(model.size(), st.saved_floor.size());
  for (const ModelVertexNear& v : st.floor_vertices) {
    std::size_t at = 0;
    if (!vertex_y_offset(v, size, at)) continue;
    // Heights are signed 16-bit, low byte first: bytes 9C FF are -100, and an offset of 64 gives
    // -36, written back as DC FF. Positive y is down, so a positive offset sinks the floor.
    const auto saved = static_cast<std::int16_t>(st.saved_floor[at] | (st.saved_floor[at + 1] << 8));
    const auto y = static_cast<std::uint16_t>(wrap_add(saved, offset(v)));
    model[at] = static_cast<std::uint8_t>(y & 0xFF);
    model[at + 1] = static_cast<std::uint8_t>(y >> 8);
  }
}

// Puts the saved model back. The per-frame writing stops once the waves or the crater are gone, so
// the last written shape stays in the model until this copy replaces it. A second call, or one
// without floor_start, returns before it touches the hook.
template <class State>
void floor_end(State& st) {
  if (st.floor_active == 0) return;
  set_ground_offset_hook(nullptr);
  StageGlobals& stage = stage_globals();
  if (!stage.models.empty()) stage.models[0] = st.saved_floor;
  st.saved_floor.clear();
  st.floor_vertices.clear();
  st.floor_active = 0;
}

// ---- earthquake ----

// One wave's lift at a distance: the sine of how far the ring has run past the point, within its first 4096.
bool wave_covers(std::int32_t radius, std::int32_t distance, std::int32_t& ahead) {
  // With a radius of 5000, points from 904 to 5000 units away are covered. Nearer points have
  // already been passed by the full sine period, and farther ones have not been reached.
  ahead = wrap_sub(radius, distance);
  return ahead >= 0 && ahead <= std::min(radius, 4096);
}

std::int32_t quake_floor_offset(const EarthquakeState& st, const ModelVertexNear& v) {
  // The floor adds the waves up.
  std::int32_t sum = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    std::int32_t ahead = 0;
    // A quarter period behind the front the sine is 4096, so one wave moves the floor by at most
    // 512 units. A radius of 0 adds nothing, since it covers just distance 0, where the sine is 0.
    if (wave_covers(st.wave_radius[k], v.distance[k], ahead)) sum += battle_sin(ahead) / 8;
  }
  return sum;
}

// Loads the start values from the spell's module. It runs on each phase 0 call, and phase 0
// repeats until the cast owns the camera.
void quake_init(const SpellCast* cast, EarthquakeState& st) {
  for (std::size_t i = 0; i < st.angles.size(); ++i) {
    st.angles[i] = static_cast<std::int16_t>(spell_module_u16(cast, kQuakeAngles + 2 * static_cast<std::uint32_t>(i)));
  }
  st.vertex_count = static_cast<std::int32_t>(spell_module_u32(cast, kQuakeVertexCount));
  for (std::size_t k = 0; k < 3; ++k) {
    st.wave_radius[k] = static_cast<std::int32_t>(spell_module_u32(cast, kQuakeWaveRadius + 4 * static_cast<std::uint32_t>(k)));
  }
  st.floor_active = 0;
  st.saved_floor.clear();
  st.floor_vertices.clear();
}

void quake_read_epicentres(const SpellCast* cast, EarthquakeState& st) {
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t at = kQuakeEpicentres + 8 * k;
    // The cast to 16 bits restores the sign before the arithmetic. The height is taken 50 units
    // higher than the record says, since negative y is up.
    st.epicentres[k] = {static_cast<std::int16_t>(spell_module_u16(cast, at)),
                        static_cast<std::int16_t>(spell_module_u16(cast, at + 2)) - 50,
                        static_cast<std::int16_t>(spell_module_u16(cast, at + 4))};
  }
}

// Blends keyframe from into keyframe to by f / 4096. Passing the same keyframe twice with f = 0
// sets that pose exactly, which is how the start pose and the end of each blend are written.
void quake_keyframe(const SpellCast* cast, EarthquakeState& st, std::int32_t from, std::int32_t to, std::int32_t f) {
  for (std::int32_t j = 1; j <= 9; ++j) {
    const std::int32_t a = spell_module_u16(cast, kQuakeKeyframes + 2 * static_cast<std::uint32_t>(9 * from + j - 1));
    const std::int32_t b = spell_module_u16(cast, kQuakeKeyframes + 2 * static_cast<std::uint32_t>(9 * to + j - 1));
    std::int32_t d = (b & 0xFFF) - (a & 0xFFF);
    // The shorter way round the circle.
    if (d > 2048) d -= 4096;
    // From 4000 to 100 the plain difference is -3900, which becomes 196. Half way (f = 2048) adds
    // 98, and 4098 masked to the circle is 2.
    if (d < -2048) d += 4096;
    const auto angle = static_cast<std::int16_t>((a + ((d * f) >> 12)) & 0xFFF);
    // The nine values go to index 0 and 2 to 9; index 1 is skipped.
    st.angles[static_cast<std::size_t>(j == 1 ? 0 : j)] = angle;
  }
}

// The rotation of one creature part: about y by b, after a tilt by a about the horizontal axis across it.
psyq::GteMatrix quake_part_rotation(std::int32_t a, std::int32_t b) {
  psyq::GteMatrix r;
  matrix_rotate_y(b, r);
  if (a != 0) {
    psyq::GteMatrix tilt;
    // The axis turns with b, so the tilt keeps its direction relative to the part whichever way
    // the part faces. At b = 0 it is the negative z axis.
    axis_rotation_matrix({-battle_sin(b), 0, -battle_cos(b)}, a, tilt);
    psyq::GteMatrix out;
    psyq::matrix_multiply_gte(tilt, r, out);
    return out;
  }
  return r;
}

// The state of the joint chain while the creature is drawn. The scale is kept apart from the part
// matrix, so it does not multiply up from parent to child.
struct CreatureFrame {
  psyq::GteMatrix part{};                  // current part matrix M
  std::array<std::int32_t, 3> joint{};     // current joint origin J (whole units)
  psyq::LongVector scale{};
};

// Loads the GTE with the view rotation x M, J relative to the eye in the view, the columns scaled.
void quake_load_gte(const CreatureFrame& f) {
  const ViewGlobals& view = view_globals();
  psyq::GteMatrix r;
  psyq::matrix_multiply_gte(view.view_matrix, f.part, r);
  // The joint is brought to 4096 per unit before the eye is subtracted, so that the eye's fraction
  // counts before rounding down: joint 100 and eye 40.5 give 59.5, which becomes 59.
  const psyq::LongVector rel{sra(wrap_sub(wrap_shl(f.joint[0], 12), view.frame_eye.x), 12),
                             sra(wrap_sub(wrap_shl(f.joint[1], 12), view.frame_eye.y), 12),
                             sra(wrap_sub(wrap_shl(f.joint[2], 12), view.frame_eye.z), 12)};
  psyq::LongVector moved;
  psyq::gte_rotate_long_vector(view.view_matrix, rel, moved);
  psyq::matrix_set_translation(r, moved);
  // Scales the local copy r after the translation is set. f.part stays unscaled for the child
  // transforms.
  psyq::scale_matrix_columns(r, f.scale);
  set_projection_zoom();
  psyq::gte_set_rotation(r);
  psyq::gte_set_translation(r);
}

void quake_root_transform(CreatureFrame& f, const std::array<std::int32_t, 3>& point, std::int32_t a,
                          std::int32_t b) {
  f.part = quake_part_rotation(a, b);
  f.joint = point;
  quake_load_gte(f);
}

// Moves from the current joint to the next one. The offset is scaled and turned by the parent's
// matrix, so the joint must be updated before f.part is replaced by the child's rotation.
void quake_child_transform(CreatureFrame& f, const std::array<std::int32_t, 3>& offset, std::int32_t a,
                           std::int32_t b, std::int32_t size) {
  // The offsets are in model units and 4096 is scale 1: at the full size of 8192, an offset of
  // -330 becomes -660.
  const psyq::LongVector scaled{wrap_mul(offset[0], size) / 4096, wrap_mul(offset[1], size) / 4096,
                                wrap_mul(offset[2], size) / 4096};
  psyq::LongVector moved;
  psyq::gte_rotate_long_vector(f.part, scaled, moved);
  f.joint = {wrap_add(f.joint[0], moved.x), wrap_add(f.joint[1], moved.y), wrap_add(f.joint[2], moved.z)};
  psyq::GteMatrix next;
  psyq::matrix_multiply_gte(f.part, quake_part_rotation(a, b), next);
  f.part = next;
  quake_load_gte(f);
}

// Draws part 0 and two chains of two parts hanging from it. The order of the transforms matters,
// as each child starts from the frame that the previous call left.
void quake_draw_creature(SpellCast* cast, const EarthquakeState& st) {
  push_scene_tint(256, 256, 256);
  const SpriteSet* set = cast->anchor.sprite_set;
  const std::uint16_t clut = set != nullptr ? set->palette[0] : 0;
  const std::uint16_t page = set != nullptr ? set->tpage[0] : 0;
  const auto part = [&](std::size_t file, bool biased) {
    const std::vector<std::uint8_t>& model = cast->model_files[file];
    if (model.empty()) return;  // a missing part is skipped
    if (biased) {
      render_effect_model(model, clut, page, 4);
    } else {
      render_effect_model_unbiased(model, clut, page, 4);
    }
  };
  CreatureFrame f;
  f.scale = {cast->count_a, cast->count_a, cast->count_a};
  const std::array<std::int32_t, 3> base{cast->anchor.x / kFx12One, cast->anchor.y / kFx12One,
                                         cast->anchor.z / kFx12One};
  const auto angle = [&](std::size_t i) { return static_cast<std::int32_t>(st.angles[i]); };
  quake_root_transform(f, base, angle(0), angle(1));
  part(0, true);
  quake_child_transform(f, {0, -330, 200}, angle(2), angle(3), cast->count_a);
  part(1, false);
  quake_child_transform(f, {-20, 300, 15}, angle(4), angle(5), cast->count_a);
  part(2, false);
  // Returns to the root without drawing it again. Otherwise the second chain would hang from the
  // end of the first.
  quake_root_transform(f, base, angle(0), angle(1));
  quake_child_transform(f, {0, -330, -200}, angle(6), angle(7), cast->count_a);
  part(3, false);
  quake_child_transform(f, {-20, 300, -15}, angle(8), angle(9), cast->count_a);
  part(4, false);
  pop_scene_tint();
}

void quake_dust(SpellCast* cast) {
  const std::int32_t n = 2 * battle_ticks();
  const Vec4 base{cast->anchor.x, cast->anchor.y, cast->anchor.z, 0};
  for (std::int32_t i = 0; i < n; ++i) {
    Sprite* s = spell_spawn_particle(cast, 1);
    if (s == nullptr) continue;
    Vec4 p{};
    random_point_in_circle(p, base, 1000);
    // x and z come from the random point, but y is the floor under the anchor, because the
    // creature itself moves from below the floor to above it.
    Sprite::set_position(s, runtime::Fx12{p[0]}, cast->anchor.floor_below(), runtime::Fx12{p[2]});
    dress_sprite(s, -4, 8, random_between(8192, 20000), 8);
  }
}

Vec4 epicentre_point(const EarthquakeState& st, std::size_t k) {
  const auto& e = st.epicentres[k];
  return {wrap_shl(e[0], 12), wrap_shl(e[1], 12), wrap_shl(e[2], 12), 0};
}

// The third pound hits the grounded living units of the opposing side inside the stage area.
void quake_hit(SpellCast* cast) {
  if (cast->combo == 1 || cast->combo == 2) return;
  std::int32_t side = spell_unit_side(cast->caster);
  if (cast->combo == 3) side ^= 1;
  // A local copy, so the partner's share is not left in the cast's own strength.
  std::int32_t strength = cast->strength;
  if (cast->combo == 4) strength += spell_partner_strength(cast);
  const BattleGlobals& g = battle_globals();
  const auto& area = stage_globals().area;
  std::array<Unit*, 8> list{};
  std::int32_t count = 0;
  const auto take = [&](Unit* u) {
    // Units that are out, have ground_state 1 or hover are not hit by the pound.
    if (u == nullptr || unit_is_out(u) || u->ground_state == 1 || u->hovering != 0) return;
    // The lower edges belong to the area and the upper edges do not.
    if (u->x < area[kAreaXMin] || u->x >= area[kAreaXMax] || u->z < area[kAreaZMin] || u->z >= area[kAreaZMax]) {
      return;
    }
    list[static_cast<std::size_t>(count++)] = u;
  };
  if (side == 0) {
    for (Unit* u : g.enemy_units) take(u);
  } else {
    for (Unit* u : g.party_units) take(u);
  }
  if (count > 0) spell_hit_units(cast, count, list.data(), strength, 1, 16, side);
}

// Starts wave k and the effects at its epicentre. A nonzero radius is what switches a wave on. The
// floor is written before the phase switch of earthquake, so the new ring first shows on the next
// call.
void quake_pound(SpellCast* cast, EarthquakeState& st, std::size_t k) {
  const Vec4 p = epicentre_point(st, k);
  screen_shake(6, 4, 4, 4, 32);
  st.wave_radius[k] = 192;
  play_battle_se(80, &cast->anchor);
  play_battle_se(76, &cast->anchor);
  play_battle_se(34, &cast->anchor);
  sprite_scatter(spell_long_of(p), {512, 512, 512}, 6, 1, 1, 0x8000, 13);
  shot_spawn_16(p, 7, 8, 80, 80, 0xFF40010, 400, 0, 0x1000);
  particle_spawn_3(p, 16, 144, 192, 90, 0x1010, 0x2040FF, 256, 0);
  particle_spawn_3(p, 16, 144, 192, 90, 0x1010, 0x2040FF, 256, 1024);
  shot_spawn_17(p, 16, 96, 256, 64, 90, 2, 1, 128, 0);
  for (int i = 0; i < 8; ++i) {
    Sprite* s = spell_spawn_particle(cast, 1);
    if (s == nullptr) continue;  // a failed attempt still counts
    const std::int32_t r = random_between(50, 400);
    Vec4 at{};
    random_point_near(at, p, runtime::Whole{r});
    Sprite::set_position(s, runtime::Fx12{at[0]}, runtime::Fx12{at[1]}, runtime::Fx12{at[2]});
    dress_sprite(s, -2, 30, random_between(16834, 0x8000), 8);
  }
  BattleGlobals& g = battle_globals();
  g.pulse_value = 6000;
  g.pulse_speed = 200;
}

constexpr Camera::Vec3 kOrigin{0, 0, 0};

// The step table of phase 4, by the animation step count_f.
void quake_step(SpellCast* cast, EarthquakeState& st) {
  // A step picks the next pose: count_c is the keyframe to blend to, count_e the blend speed per
  // tick and count_g a change of that speed per call. A step that leaves count_e alone keeps the
  // previous speed. At speed 128 a blend takes 4096 / 128 = 32 ticks.
  switch (cast->count_f) {
    case 1:
      cast->count_c = 2, cast->count_e = 192, cast->count_g = 32;
      spell_next_phase(cast, 15);
      play_battle_se(33, nullptr);
      break;
    case 2:
      spell_camera_orbit_xyz(kOrigin, spell_coin() ? 3299 : 1820, 341, 7120, 0);
      camera_zoom(4096, 3072);
      cast->count_c = 3, cast->count_e = 128, cast->count_g = 0;
      spell_next_phase(cast, 20);
      quake_pound(cast, st, 0);
      break;
    case 3:
      cast->count_c = 4;
      break;
    case 4:
      cast->count_c = 5, cast->count_e = 256;
      spell_next_phase(cast, 15);
      play_battle_se(33, nullptr);
      break;
    case 5:
      cast->count_c = 6, cast->count_e = 128;
      spell_next_phase(cast, 15);
      quake_pound(cast, st, 1);
      break;
    case 6: {
      const bool r = spell_coin();
      const bool r2 = spell_coin();
      spell_camera_orbit_xyz(kOrigin, r ? 3754 : 227, 159, r2 ? 5120 : 4096, 0);
      cast->count_c = 7;
      break;
    }
    case 7:
      cast->count_c = 6, cast->count_e = 384;
      play_battle_se(33, nullptr);
      break;
    case 8:
      cast->count_c = 8;
      break;
    case 9:
      cast->count_c = 9, cast->count_e = 128;
      play_battle_se(30, &cast->anchor);
      spell_next_phase(cast, 30);
      // The ring of the third pound is started before the damage. Step 9 runs once per cast, so
      // the units are hit once.
      quake_pound(cast, st, 2);
      quake_hit(cast);
      break;
    case 10:
      spell_camera_orbit_xyz(kOrigin, 3072, 147, 4096, 180);
      cast->count_c = 10;
      break;
    case 11:
      cast->phase = 5;
      battle_se_fade(play_battle_se(45, &cast->anchor), 60, 120);
      break;
    default:
      break;
  }
  // A spell_next_phase of a step only sets the wait: the animation goes back to phase 3.
  if (cast->count_f <= 10) cast->phase = 3;
  // count_d was reset to 0 just before the step, so this gives the new blend its first advance at
  // the new speed.
  cast->count_d += battle_ticks() * cast->count_e;
}

// Phase 3: blends the keyframes; once the blend is complete, the step table runs in the same call.
void quake_animate(SpellCast* cast, EarthquakeState& st) {
  // count_h makes this opening camera move happen once, although count_f stays 0 through the whole
  // first blend.
  if (cast->count_f == 0 && cast->count_h == 0) {
    cast->count_h = 1;
    spell_camera_orbit_xyz({0, -600 * kFx12One, 0}, spell_coin() ? 227 : -227, -227, 800, 0);
    camera_zoom(1024, 3072);
  }
  quake_keyframe(cast, st, cast->count_b, cast->count_c, cast->count_d);
  cast->count_d += cast->count_e * battle_ticks();
  // Added per call, not per tick, unlike the blend position above it.
  cast->count_e += cast->count_g;
  if (cast->count_d < 4096) return;
  // The position may overshoot 4096, so the pose is set to the exact target before the target
  // becomes the start of the next blend.
  quake_keyframe(cast, st, cast->count_c, cast->count_c, 0);
  cast->count_f += 1;
  cast->count_d = 0;
  cast->count_b = cast->count_c;
  cast->phase = 4;
  quake_step(cast, st);
}

}  // namespace

// The height offset for something standing at x, z, in 4096 per unit, while x and z are whole
// units. It works from the same radii and the same sine as the floor, so units move with the
// ground. Without a cast or its state the offset is 0.
std::int32_t earthquake_ground_offset(std::int32_t x, std::int32_t /*y*/, std::int32_t z) {
  if (earthquake_hook_cast == nullptr) return 0;
  const EarthquakeState* st = earthquake_states.find(earthquake_hook_cast);
  if (st == nullptr) return 0;
  // A unit takes the last wave in epicentre order that covers it.
  std::int32_t result = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& e = st->epicentres[k];
    const std::int32_t dist = flat_length(wrap_sub(x, e[0]), wrap_sub(z, e[2]));
    std::int32_t ahead = 0;
    // The division comes first, so the result is a whole number of units, as in the floor model: a
    // sine of 4096 gives 512 units.
    if (wave_covers(st->wave_radius[k], dist, ahead)) result = (battle_sin(ahead) / 8) * 4096;
  }
  return result;
}

// Drawing and the strength are updated on every call. A pause stops everything after that, while a
// wait stops just the phase switch, so the waves keep running between two poses.
void earthquake(SpellCast* cast) {
  EarthquakeState& st = earthquake_states.get(cast);
  if (cast->phase == 0) quake_init(cast, st);
  if (cast->target != nullptr) {
    const Unit* t = cast->target;
    // 8192 is 2 * 4096, so the aim point lies twice the height value above the target's origin.
    cast->aim_point = {t->x, t->y - t->height * 8192, t->z, 0};
  }
  quake_read_epicentres(cast, st);
  if (cast->phase >= 2 && cast->phase <= 5) quake_draw_creature(cast, st);
  // Magic 50 and power 100 give 150 * 4 + 2300 = 2900.
  cast->strength = (magic_of(cast->caster) + cast->power) * 4 + 2300;

  if (spell_battle_paused()) return;
  const bool waving = st.wave_radius[0] != 0 || st.wave_radius[1] != 0 || st.wave_radius[2] != 0;
  if (st.floor_active != 0 && waving) {
    // The hook and the floor are set from the same radii in one call, before the radii grow below,
    // so the units and the floor show the same moment of the wave.
    set_ground_offset_hook(&earthquake_ground_offset);
    earthquake_hook_cast = cast;
    floor_write(st, [&](const ModelVertexNear& v) { return quake_floor_offset(st, v); });
  } else {
    set_ground_offset_hook(nullptr);
  }
  for (std::int32_t& r : st.wave_radius) {
    if (r == 0) continue;
    // From 192 a wave needs 205 single ticks to reach 10000 and switch off.
    r = wrap_add(r, 48 * battle_ticks());
    if (r >= 10000) r = 0;
  }
  if (cast->wait_step()) return;
  if (cast->phase > 7) return;

  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 64, 64, 64);
      // The creature rises only once this cast owns the camera; until then the start repeats.
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        cast->anchor.x = 0;
        // 1000 units below the origin, since positive y is down. Phase 2 raises the creature from
        // there.
        cast->anchor.y = 1000 * kFx12One;
        cast->anchor.z = 0;
        // Clears the radii loaded from the module, so the floor stays still until the first pound.
        st.wave_radius = {};
        cast->phase = 1;
      }
      break;
    case 1: {
      if (cast->data_commands != nullptr) break;
      cast->phase = 2;
      quake_keyframe(cast, st, 0, 0, 0);
      // x and z of the epicentres in wave order, so that distance[k] of a floor vertex belongs to
      // wave_radius[k].
      const std::array<std::array<std::int32_t, 2>, 3> points{{{st.epicentres[0][0], st.epicentres[0][2]},
                                                              {st.epicentres[1][0], st.epicentres[1][2]},
                                                              {st.epicentres[2][0], st.epicentres[2][2]}}};
      floor_start(st, points);
      spell_camera_orbit_xyz(kOrigin, 3072, 113, 5120, 0);
      spell_camera_orbit_xyz(kOrigin, 3982, 341, 3072, 60);
      battle_se_fade(play_battle_se(45, &cast->anchor), 90, 120);
      break;
    }
    case 2:
      quake_dust(cast);
      // Grows to scale 2.0 in 16 ticks, well before the creature has finished rising.
      cast->count_a = std::min(cast->count_a + 512 * battle_ticks(), 8192);
      cast->anchor.y -= 16 * kFx12One * battle_ticks();
      // At 16 units per tick the climb from 1000 to -100 takes 69 ticks and ends at -104, which is
      // then set to exactly -100.
      if (cast->anchor.y >= -100 * kFx12One) break;
      cast->anchor.y = -100 * kFx12One;
      spell_camera_orbit_xyz(kOrigin, spell_coin() ? 3754 : 341, -227, 3072, 50);
      spell_next_phase(cast, 60);
      // Sets up the first blend, from keyframe 0 to 1 at 64 per tick, so it takes 64 ticks.
      // quake_animate needs these values, so it is called after them.
      cast->count_b = 0, cast->count_c = 1, cast->count_d = 0;
      cast->count_e = 64, cast->count_f = 0, cast->count_g = 0;
      play_battle_se(52, &cast->anchor);
      play_battle_se(40, &cast->anchor);
      play_battle_se(41, &cast->anchor);
      quake_animate(cast, st);
      break;
    case 3:
      quake_animate(cast, st);
      break;
    case 4:
      quake_step(cast, st);
      break;
    case 5:
      quake_dust(cast);
      cast->anchor.y += 16 * kFx12One * battle_ticks();
      if (cast->anchor.y > 1000 * kFx12One) {
        cast->phase = 6;
        spell_set_scene_tint(cast, 128, 128, 128);
        spell_filter_end(cast);
        play_battle_se(52, &cast->anchor);
        play_battle_se(33, &cast->anchor);
      }
      break;
    case 6:
      // The third wave starts last and the waves grow at one rate, so when it is off the other two
      // are off as well.
      if (spell_effects_done(cast) && st.wave_radius[2] == 0) cast->phase = 7;
      break;
    case 7:
      floor_end(st);
      cast->phase = 8;
      *spell_trigger_flag() = 1;
      cast->done = 1;
      // floor_end leaves the hook alone when the floor was not active, so it is removed here for
      // that case too.
      set_ground_offset_hook(nullptr);
      // st refers to the erased entry, so nothing may use it after this.
      earthquake_states.erase(cast);
      break;
    default:
      break;
  }
}

// ---- explode ----

namespace {

constexpr Vec4 kChargePoint{0, -400 * kFx12One, 0, 0};
constexpr Vec4 kOriginPoint{0, 0, 0, 0};
constexpr Camera::Vec3 kChargeCamera{0, 0, 0};

// The sink of the floor at distance d. Within 1024 units it is a bowl, farther out it falls off
// with the distance, and from 16 times the depth on it is 0. Depth 800 gives 864 at the centre,
// 800 at 1024 units and 400 at 2048. At f = 128 both formulas give the depth itself, so the bowl
// and the slope meet.
std::int32_t crater_floor_offset(std::int32_t d, std::int32_t depth) {
  const std::int32_t f = d >> 3;
  if (f >= wrap_mul(2, depth)) return 0;
  return d > 1023 ? wrap_mul(depth, 128) / f : wrap_add(wrap_sub(depth, (f * f) >> 8), 64);
}

void explode_init(const SpellCast* cast, ExplodeState& st) {
  st.vertex_count = static_cast<std::int32_t>(spell_module_u32(cast, kExplodeVertexCount));
  st.crater_depth = static_cast<std::int32_t>(spell_module_u32(cast, kExplodeCraterDepth));
  st.floor_active = 0;
  st.saved_floor.clear();
  st.floor_vertices.clear();
}

// The blast dome: a sphere of 10 x 10 textured cells of radius count_d units around the charge point.
void explode_draw_dome(SpellCast* cast) {
  BObj& anchor = cast->anchor;
  const FrameRect rect = spell_measure_frame(anchor, 0, battle_globals().flags & 0x0Cu);
  const EffectTexRect tex{rect.u0, rect.v0, rect.u1, rect.v1};
  const auto page = static_cast<std::uint16_t>(rect.tpage);
  // The colour word is made from the page with its blend bits, while the mesh is drawn with the
  // page that has them removed, so the order of these two lines matters.
  const std::uint32_t colour = unit_quad_colour_word(&anchor, page);
  const auto plain_page = static_cast<std::uint16_t>(page & ~kSemiTransparentPage);
  const std::int32_t r = cast->count_d;
  const auto corner = [&](std::int32_t lat, std::int32_t lon) {
    return spell_sphere_point({kChargePoint[0], kChargePoint[1], kChargePoint[2], 0}, lat, lon, r);
  };
  for (std::int32_t k = 0; k < 10; ++k) {
    // Neighbouring cells compute a shared edge with the same formula, so the rounding leaves no
    // gaps: the upper edge of k = 2 and the lower edge of k = 3 are both -410.
    const std::int32_t lat0 = 2048 * k / 10 - 1024;
    const std::int32_t lat1 = 2048 * (k + 1) / 10 - 1024;
    for (std::int32_t j = 0; j < 10; ++j) {
      const std::int32_t lon0 = 4096 * j / 10;
      const std::int32_t lon1 = 4096 * (j + 1) / 10;
      const std::array<Vec4, 4> corners{corner(lat0, lon0), corner(lat0, lon1), corner(lat1, lon0),
                                        corner(lat1, lon1)};
      draw_effect_mesh(tex, corners, static_cast<std::uint16_t>(rect.palette), plain_page, 8, colour, 1);
    }
  }
}

void explode_dust(SpellCast* cast) {
  // Without dust (power below -191) the dome starts from radius 0.
  if (cast->power < -191) return;
  // Power 0 gives 32 sprites, and the cap of 64 is reached at power 192. At -191 one is left, so
  // the loop runs at least once after the test above.
  const std::int32_t n = std::min(cast->power / 6 + 32, 64);
  for (std::int32_t i = 0; i < n; ++i) {
    // The dome's start radius. It is set before the spawn, so a full sprite pool does not change
    // it.
    cast->count_d = 128;
    Sprite* s = spell_spawn_particle(cast, 2);
    if (s == nullptr) continue;
    Vec4 p{};
    random_stage_point(p, 1);
    Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
    Sprite::set_fade(s, 128, -1, 720);
    const std::int32_t scale = random_between(4096, 12000);
    s->scale_x = scale;
    s->scale_y = scale;
    s->depth_bias = 2;
    s->half_depth = static_cast<std::int16_t>(random_between(8, 24));  // the sprite's start delay
  }
}

// Runs once, when the charge is over. Setting phase 3 makes the next call draw the dome and tie
// the crater depth to its radius, which explode_dust has set.
void explode_blast_start(SpellCast* cast) {
  screen_shake(8, 8, 4, 4, 120);
  play_battle_se(80, nullptr);
  play_battle_se(82, nullptr);
  play_battle_se(33, nullptr);
  play_battle_se(34, nullptr);
  battle_se_fade(sound_at(45, kChargePoint), 120, 800);
  battle_se_fade(sound_at(68, kChargePoint), 120, 800);
  if (spell_owns_camera(cast)) spell_camera_orbit_xyz(kChargeCamera, spell_coin() ? 2275 : 1137, 455, 8192, 0);
  spell_set_scene_tint(cast, 160, 56, 56);
  cast->phase = 3;
  explode_dust(cast);
  const Vec4& q = kChargePoint;
  particle_spawn_3(q, 16, 256, 96, 120, 0x000020, 0x0060FF, 0, 0);
  for (const std::int32_t a : {1024, 512, 1536}) particle_spawn_3(q, 16, 256, 96, 120, 0x102040, 0x80C0FF, 0, a);
  shot_spawn_17(q, 24, 800, 0, 40, 480, 0, 3, 0, 0);
  if (Shot* s = shot_spawn_17(q, 24, 800, 0, 40, 480, 2, 3, 0, 0)) s->velocity[2] = 1024;
  shot_spawn_17(q, 16, 0, 40, 38, 480, 14, 4, 0, 0);
  spawn_shot_49(q, 9, 9, 56, 360, 0x2080FF, 64, 24, 80, 0);
}

// The charge runs on count_a in ticks: a ring pair and a sound at 121, the white screen fade at
// 155 and the blast at 161.
void explode_charge(SpellCast* cast) {
  const Vec4& q = kChargePoint;
  for (std::int32_t t = 0; t < battle_ticks(); ++t) {
    Vec4 from{};
    random_point_near(from, q, runtime::Whole{1536});
    shot_spawn_50(from, q, spell_coin() ? 14 : 12, 240, 48, 0x6000, 1024, 0);
  }
  Vec4 a{};
  random_point_near(a, q, runtime::Whole{1536});
  particle_spawn_1(a, q, 0x1040, 0x40FF, 160, 0x6000, 1024);
  random_point_near(a, q, runtime::Whole{1024});
  particle_spawn_1(a, q, 0x3040, 0xC0FF, 32, 0x8000, 2048);
  if (cast->count_a < 120) {
    const auto elevation = static_cast<std::int32_t>(runtime::rng_below(4096));
    const auto azimuth = static_cast<std::int32_t>(runtime::rng_below(4096));
    const std::int32_t e_speed = random_between(-30, 30);
    const std::int32_t a_speed = random_between(-30, 30);
    particle_spawn_4(q, elevation, azimuth, cast->count_a * 8 + 240, e_speed, a_speed, 0xFF0080, 40);
  }
  cast->count_a += battle_ticks();
  // count_a can step over a value when a frame covers several ticks, so the test is a threshold,
  // and count_b keeps it from firing again. count_c does the same for the screen fade.
  if (cast->count_a >= 121 && cast->count_b == 0) {
    cast->count_b = 1;
    particle_spawn_3(q, 16, 256, -72, 64, 0x40FF, 0x2060, 1280, 0);
    particle_spawn_3(q, 16, 256, -72, 64, 0x40FF, 0x2060, 1280, 1024);
    sound_at(33, q);
  }
  if (cast->count_a >= 155 && cast->count_c == 0) {
    cast->count_c = 1;
    create_screen_fade(0xFFFFFF, 32, 4, 30);
  }
  if (cast->count_a >= 161) explode_blast_start(cast);
}

// The dome grows by 4 units per tick. Its radius count_d also drives the camera steps and the
// start of the fade, so changing the speed moves all of these.
void explode_blast(SpellCast* cast) {
  const Vec4& q = kChargePoint;
  cast->count_d += 4 * battle_ticks();
  for (std::int32_t t = 0; t < battle_ticks(); ++t) {
    Sprite* s = spell_spawn_particle(cast, 11);
    if (s == nullptr) continue;
    Vec4 p{};
    // The radius is itself random, so the sprites gather more densely near the charge point than
    // with a fixed one.
    random_point_near(p, q, runtime::Whole{static_cast<std::int32_t>(runtime::rng_below(1280))});
    Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
    dress_sprite(s, -8, 20, random_between(8192, 0x4000), 6);
  }
  if (Sprite* s = spell_spawn_particle(cast, 3 + static_cast<std::int32_t>(runtime::rng_below(7)))) {
    Sprite::set_position(s, runtime::Fx12{q[0]}, runtime::Fx12{q[1]}, runtime::Fx12{q[2]});
    Vec4 v{};
    random_point_near(v, kOriginPoint, runtime::Whole{random_between(4, 48)});
    s->velocity = {v[0], v[1], v[2]};
    dress_sprite(s, -2, 32, random_between(8192, 0x4000), 6);
  }
  // The chance of an extra explosion per call: power 0 gives 6144 of 32768, about 19 percent, and
  // power 100 gives 6644, about 20 percent.
  if (static_cast<std::int32_t>(runtime::rng_next() & 0x7FFF) < 5 * cast->power + 6144) {
    screen_shake(4, 3, 4, 6, 60);
    Vec4 p{};
    random_stage_point(p, 1);
    // Replaces the height of the stage point with one 100 to 1000 units above the origin.
    p[1] = random_between(-1000, -100) * kFx12One;
    sound_at(80, p);
    for (int i = 0; i < 8; ++i) {
      Sprite* s = spell_spawn_particle(cast, 10);
      if (s == nullptr) continue;
      Vec4 at{};
      random_point_near(at, p, runtime::Whole{static_cast<std::int32_t>(runtime::rng_below(560))});
      Sprite::set_position(s, runtime::Fx12{at[0]}, runtime::Fx12{at[1]}, runtime::Fx12{at[2]});
      dress_sprite(s, -4, 30, random_between(8192, 20000), 6);
    }
  }
  // From 128 at 4 units per tick this takes 669 ticks. The dome then fades for 128 more while it
  // keeps growing.
  if (cast->count_d > 2800) {
    cast->anchor.tint_kind = 2;
    cast->count_e += battle_ticks();
    // The byte equals 128 - count_e: 1 gives 127 and 100 gives 28.
    cast->anchor.tint[0] = static_cast<std::uint8_t>((-cast->count_e - 128) & 0xFF);
    if (cast->count_e >= 128) {
      cast->phase = 4;
      // Combo values 1 and 2 skip the damage but still end the filter, restore the tint and set
      // the trigger flag.
      if (cast->combo != 1 && cast->combo != 2) {
        std::int32_t side = spell_unit_side(cast->caster);
        // Adding to the cast's strength does not build up: explode_run computes it afresh on each
        // call, and phase 4 has already been set, so this block runs once.
        if (cast->combo == 4) cast->strength += spell_partner_strength(cast);
        // The console's explode leaves a role-3 clash on the opposing side; the held fix turns it round.
        if (cast->combo == 3 && held_fix_enabled("S12")) side ^= 1;
        spell_hit_side_in_area(cast, spell_stage_area(), cast->strength, 4, 16, side);
      }
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      *spell_trigger_flag() = 1;
    }
  }
  // Camera steps: at most one per call, counted whether or not this cast owns the camera.
  const bool owner = spell_owns_camera(cast);
  if (cast->count_f == 0 && cast->count_d >= 1401) {
    if (owner) {
      const std::int32_t y = spell_coin() ? 682 : 2389;
      spell_camera_orbit_xyz(kChargeCamera, y, 227, 5120, 0);
      spell_camera_orbit_xyz(kChargeCamera, y, 113, 6144, 90);
    }
    cast->count_f = 1;
  } else if (cast->count_f == 1 && cast->count_d >= 1901) {
    if (owner)
      spell_camera_orbit_xyz({cast->aim_point[0], cast->aim_point[1], cast->aim_point[2]}, spell_coin() ? 1820 : 2275,
                             113, 2048, 0);
    cast->count_f = 2;
  } else if (cast->count_f == 2 && cast->count_d >= 2301) {
    if (owner) spell_camera_orbit_xyz(kChargeCamera, spell_coin() ? 2503 : 1592, 398, 4096, 180);
    cast->count_f = 3;
  }
}

void explode_run(SpellCast* cast) {
  ExplodeState& st = explode_states.get(cast);
  if (cast->phase == 0) explode_init(cast, st);
  if (cast->target != nullptr) {
    const Unit* t = cast->target;
    cast->aim_point = {t->x, t->floor_below().raw, t->z, 0};
  }
  // Magic 50 and power 100 give 200 + 200 + 2400 = 2800.
  cast->strength = 4 * magic_of(cast->caster) + 2 * cast->power + 2400;
  if (cast->phase == 3) {
    // The depth equals the dome radius, so the crater deepens and widens with the dome. The dome
    // is drawn before the pause test and stays visible in a paused battle.
    st.crater_depth = cast->count_d;
    explode_draw_dome(cast);
  } else if (st.crater_depth > 0) {
    // The crater fills again, also while paused.
    st.crater_depth = std::max(wrap_sub(st.crater_depth, 32 * battle_ticks()), 0);
  }

  if (spell_battle_paused()) return;
  // Skipped at depth 0, where there is no crater to write. The hook and the floor use the same
  // depth, so the units stand on the deformed surface.
  if (st.floor_active != 0 && st.crater_depth != 0) {
    set_ground_offset_hook(&explode_ground_offset);
    explode_hook_cast = cast;
    const std::int32_t depth = st.crater_depth;
    floor_write(st, [depth](const ModelVertexNear& v) { return crater_floor_offset(v.distance[0], depth); });
  } else {
    set_ground_offset_hook(nullptr);
  }
  if (cast->wait_step()) return;
  if (cast->phase > 5) return;

  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 56, 56, 56);
      cast->phase = 1;
      break;
    case 1: {
      if (cast->data_commands != nullptr) break;
      // A cast that does not own the camera skips the camera move but carries on with the spell.
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit_xyz(kChargeCamera, 3072, 113, 4096, 60);
      }
      cast->phase = 2;
      const std::int32_t b = sound_at(64, kChargePoint);
      battle_se_fade(b, 30, 160);
      battle_se_ramp_up(b, 160);
      const std::int32_t a = sound_at(69, kChargePoint);
      battle_se_fade(a, 30, 160);
      battle_se_ramp_up(a, 320);
      // One centre at the stage origin, the point from which explode_ground_offset measures as
      // well.
      const std::array<std::array<std::int32_t, 2>, 1> centre{{{0, 0}}};
      floor_start(st, centre);
      break;
    }
    case 2:
      explode_charge(cast);
      break;
    case 3:
      explode_blast(cast);
      break;
    case 4:
      // At 32 per tick a depth of 3200 needs 100 ticks to fill. Waiting for it means that
      // floor_end puts the flat floor back without a visible jump.
      if (spell_effects_done(cast) && st.crater_depth == 0) cast->phase = 5;
      break;
    case 5:
      floor_end(st);
      cast->done = 1;
      cast->phase = 6;
      // Ends the life of the entry that st refers to, so it has to come last.
      explode_states.erase(cast);
      break;
    default:
      break;
  }
}

}  // namespace

// The same curve as crater_floor_offset, with the result in 4096 per unit, and a change to one has
// to be made in the other or units will float above the floor or sink into it. Depth 800 at 2048
// units gives b = 256 and 400 units, returned as 1638400.
std::int32_t explode_ground_offset(std::int32_t x, std::int32_t /*y*/, std::int32_t z) {
  if (explode_hook_cast == nullptr) return 0;
  const ExplodeState* st = explode_states.find(explode_hook_cast);
  if (st == nullptr) return 0;
  const std::int32_t b = flat_length(x, z) >> 3;
  const std::int32_t f = st->crater_depth;
  if (b >= wrap_mul(2, f)) return 0;
  if (b >= 128) return wrap_mul(wrap_mul(f, 128) / b, 4096);
  return wrap_mul(wrap_add(wrap_sub(f, (b * b) >> 8), 64), 4096);
}

void explode(SpellCast* cast) { explode_run(cast); }

}  // namespace kv::game::battle::spell_handlers
