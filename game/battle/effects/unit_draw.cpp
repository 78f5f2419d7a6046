/*
 * Builds GPU packets for effect triangles, textured quads, subdivided meshes and shaded tubes, and
 * holds small helpers for units, debris, sound and camera. The drawers check the scene list and
 * its remaining room, project their points through the shared GTE state, drop what lies too deep,
 * and link a packet at an entry computed from depth, where nearer means higher. The quad and mesh
 * drawers load the battle view themselves and the tube sets its own matrix, but the triangle uses
 * whatever matrix the GTE holds, so its caller must load one first. BObj::draw_frame_span turns an
 * object's current sprite frame into a mesh.
 */
#include "game/battle/effects/unit_draw.h"

#include <algorithm>
#include <cstddef>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/movement.h"
#include "psyq/gte.h"
#include "psyq/sound_driver.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_sub;

namespace {

constexpr int kModeSemiAdd = 1;  // texture-page word 0x20: background plus foreground

// Debris shots: taken only while the pool keeps this many free, doubled above the second figure.
constexpr int kDebrisMinFree = 32;
constexpr int kDebrisManyFree = 48;
constexpr std::int32_t kDebrisKind = 44;

using Point3 = EffectPoint;

bool scene_ready() {
  const DrawList* list = battle_globals().scene_list;
  return list != nullptr;
}

}  // namespace

// ---- Unit routines ----

runtime::Fx12 Unit::x_ahead(runtime::Whole d) const {
  const runtime::Fx12 step = runtime::from_whole(d);
  // A facing of 0 counts as facing right, as it does in Shot::place_at_unit.
  return facing[0] < 0 ? runtime::Fx12{x} - step : runtime::Fx12{x} + step;
}

Sprite* take_unit_effect(Unit* unit, std::int32_t kind, std::int32_t sub_kind) {
  return sprite_spawn(kind, sub_kind, unit, nullptr);
}

void spawn_debris_burst(Unit* unit, std::int32_t value) {
  if (unit == nullptr) return;
  const int free = free_shot_count();
  if (free < kDebrisMinFree) return;
  // With 32 to 48 slots free the burst is 4 pieces, from 49 it is 8, so a burst leaves at least 28
  // slots for other shots.
  const int count = free > kDebrisManyFree ? 8 : 4;
  for (int i = 0; i < count; ++i) {
    Shot* s = shot_spawn(kDebrisKind);
    if (s == nullptr) continue;
    s->place_at_unit(unit, 32, 96, 0);
    // The forward speed is drawn in whole units and then scaled, so it takes whole steps only. The
    // other two are drawn with their 12 fraction bits: -0xC000 is 12 units up and 0x3000 is 3
    // units down, so most pieces start upward.
    const std::int32_t vx = wrap_mul(random_between(8, 20), 4096);
    s->velocity[0] = unit->facing[0] < 0 ? wrap_neg(vx) : vx;
    s->velocity[1] = random_between(-0xC000, 0x3000);
    s->velocity[2] = random_between(-0xC000, 0xC000);
    s->owner = unit;
    s->work2 = value;  // the piece's variant (0..2)
    // The reset in shot_spawn left the piece without a sprite set, so it borrows the unit's.
    unit->share_sprite_set(s);
  }
}

// The distance is drawn evenly along the radius rather than over the area, so points gather
// towards the centre. r has to be positive, as the cast turns a negative one into a huge bound.
Vec4& random_point_in_circle(Vec4& out, const Vec4& centre, std::int32_t r) {
  const auto q = static_cast<std::int32_t>(runtime::rng_below(4096));
  const auto k = static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(r)));
  // k is in whole units and the cosine is scaled by 4096, so the product already has the 12
  // fraction bits of a position: k 100 at angle 0 adds 409600.
  const std::int32_t x = wrap_add(centre[0], wrap_mul(k, battle_cos(q)));
  const std::int32_t z = wrap_add(centre[2], wrap_mul(k, battle_sin(q)));
  // Both coordinates are computed before out is written, so out may be the same vector as centre.
  // The height is always 0, not that of the centre.
  out = {x, 0, z, 0};
  return out;
}

std::uint32_t unit_quad_colour_word(const BObj* object, std::uint32_t flags) {
  // Bits 5 and 6 of a texture page word select the blend mode. Any mode but 0 gives the
  // semi-transparent textured quad command 0x2E; mode 0 is drawn opaque with 0x2C.
  const std::uint32_t command = (flags & 0x60u) != 0 ? 0x2Eu : 0x2Cu;
  std::uint32_t colour = 0;
  switch (object->tint_kind) {
    case 0:
      // 0x80 in each channel leaves the texture's own colours unchanged.
      colour = 0x808080u;
      break;
    case 1:
      colour = std::uint32_t{object->tint[0]} | (std::uint32_t{object->tint[1]} << 8) |
               (std::uint32_t{object->tint[2]} << 16);
      break;
    case 2:
      // The multiplication copies one grey byte into all three channels: 0x40 becomes 0x404040.
      colour = std::uint32_t{object->tint[0]} * 0x010101u;
      break;
    default:
      break;
  }
  return (command << 24) | colour;
}

void stop_battle_se(std::int32_t handle) {
  if (!battle_se_active(handle)) return;
  psyq::SoundDriver* driver = battle_globals().sound;
  if (driver == nullptr) return;
  // The channel number sits in bits 16 to 23 of the handle: 0x00050012 releases channel 5.
  psyq::snd_release_channel(*driver, (handle >> 16) & 0xFF);
}

void camera_focus_marked_unit(const Shot* collider) {
  if (collider == nullptr || collider->owner == nullptr) return;
  Unit* owner = collider->owner;
  // The camera is sent to the owner, not to the shot passed in, and only when that unit is marked.
  if (owner->camera_follow != 0) camera_request(7, owner, 60);
}

bool unit_cannot_act(const Unit* unit) {
  // A unit without stats counts as having no status; the timed status and hit stop below can still
  // hold it.
  const std::uint8_t status = unit->stats != nullptr ? unit->stats->u8(kStatsStatus) : 0;
  // Status bits 0, 3 and 4 do not stop a unit: a status of 0x18 alone still lets it act.
  return (status & 0xE6) != 0 || (unit->timed_status & 0x48) != 0 || unit->hit_stop != 0;
}

void load_battle_view_gte() {
  const ViewGlobals& view = view_globals();
  // Negating before the shift matters, because the shift rounds down: an eye at 4097 gives -2
  // here, but would give -1 if shifted first.
  load_view_at(wrap_neg(view.frame_eye.x) >> 12, wrap_neg(view.frame_eye.y) >> 12, wrap_neg(view.frame_eye.z) >> 12);
}

// ---- Effect drawers ----

void draw_effect_triangle(const std::array<EffectVertex, 3>& vertices, const std::array<std::uint32_t, 3>& colours,
                          bool front) {
  // 28 bytes are the packet's 6 words plus its one-word tag. The other drawers count the same way:
  // 12 words make 52, 9 make 40 and 8 make 36.
  if (!scene_ready() || !scene_has_room(28)) return;
  psyq::GpuPacket* packet = scene_packet(6);
  if (packet == nullptr) return;
  psyq::GteState& gte = psyq::gte_state();
  for (int i = 0; i < 3; ++i) {
    const EffectVertex& v = vertices[static_cast<std::size_t>(i)];
    effect_write_vertex(gte, i, v[0], v[1], v[2]);
  }
  psyq::gte_execute(gte, psyq::kCmdRtpt);
  std::uint32_t* w = psyq::packet_words(packet);
  for (unsigned i = 0; i < 3; ++i) {
    w[2 * i] = colours[i];
    w[2 * i + 1] = psyq::gte_read_data(gte, kRegSxy0 + i);
  }
  // This averages the three depths that the projection above left in the GTE, so no other
  // projection may come between them.
  psyq::gte_execute(gte, psyq::kCmdAvsz3);
  const auto depth = static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegOtz));
  if (depth > 0x2FFF) return;
  // Depths up to 12287 pass, which keeps the entry between 25 and 1552. A depth of 800 gives 1460;
  // anything nearer than 64, or marked front, is held at 1552.
  const std::int32_t entry = front || depth / 8 < 8 ? 1552 : 1560 - depth / 8;
  scene_link(packet, entry);
  scene_charge(28);
  // An untextured triangle has no texture page word, so its blend mode must come from a separate
  // packet at the same entry. That packet is charged only if it was made.
  if ((colours[0] & kSemiBit) != 0 && scene_has_room(12) && scene_mode_packet(kModeSemiAdd, entry)) scene_charge(12);
}

void draw_effect_quad(const EffectTexRect& rect, const std::array<EffectQuadVertex, 4>& vertices, std::uint16_t clut,
                      std::uint16_t tpage, std::int32_t bias, const std::array<std::uint32_t, 4>& colours) {
  load_battle_view_gte();
  if (!scene_ready() || !scene_has_room(52)) return;
  scene_charge(52);
  std::array<Point3, 4> p{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The first word packs x in the low half and y in the high half, both signed: 0xFFF00010 is x
    // 16, y -16.
    const auto xy = static_cast<std::uint32_t>(vertices[i][0]);
    p[i] = {static_cast<std::int16_t>(xy & 0xFFFFu), static_cast<std::int16_t>(xy >> 16), s16(vertices[i][1])};
  }
  std::array<std::uint32_t, 4> sxy{};
  const std::int32_t depth = effect_project_quad(p, sxy) / 8;
  // A larger bias raises the entry and also lowers the depth limit. With bias 2 the deepest quad
  // kept is 1533, at entry 21.
  if (depth >= 1536 - bias) return;
  psyq::GpuPacket* packet = scene_packet(12);
  if (packet == nullptr) return;
  // The GPU takes the palette from the first vertex's texture word and the page from the second,
  // so the other two carry neither.
  const std::array<std::uint32_t, 4> uv = {uv_word(rect[0], rect[1], clut), uv_word(rect[2], rect[1], tpage),
                                           uv_word(rect[0], rect[3], 0), uv_word(rect[2], rect[3], 0)};
  std::uint32_t* w = psyq::packet_words(packet);
  for (std::size_t i = 0; i < 4; ++i) {
    w[3 * i] = colours[i];
    w[3 * i + 1] = sxy[i];
    w[3 * i + 2] = uv[i];
  }
  scene_link(packet, std::int64_t{1552} + bias - depth);
}

void draw_effect_mesh(const EffectTexRect& rect, const std::array<Vec4, 4>& corners, std::uint16_t clut,
                      std::uint16_t tpage, std::int32_t bias, std::uint32_t colour_word, std::int32_t n) {
  // n is the number of cells per side. The upper limit also protects the fixed grid below, which
  // has one more point per side than cells.
  if (!scene_ready() || n < 1 || n > kEffectMeshMaxCells || !scene_has_room(std::int64_t{n} * n * 40)) return;
  constexpr int kSide = kEffectMeshMaxCells + 1;
  std::array<std::array<Point3, kSide>, kSide> grid{};
  std::array<std::array<std::uint32_t, kSide>, kSide> uv{};
  const Vec4& a = corners[0];
  const Vec4& b = corners[1];
  const Vec4& c = corners[2];
  const Vec4& d = corners[3];
  // The GPU maps textures without perspective, so smaller cells bend the picture less. Each row
  // interpolates the left edge from corner a to c and the right edge from b to d, then steps
  // between them.
  for (std::int32_t i = 0; i <= n; ++i) {
    std::array<std::int32_t, 3> left{};
    std::array<std::int32_t, 3> right{};
    for (std::size_t k = 0; k < 3; ++k) {
      // Multiplying before dividing makes the last row land exactly on the corner: from 0 to 10 in
      // 3 steps gives 3, 6, 10.
      left[k] = wrap_add(a[k], wrap_mul(i, wrap_sub(c[k], a[k])) / n);
      right[k] = wrap_add(b[k], wrap_mul(i, wrap_sub(d[k], b[k])) / n);
    }
    const std::int32_t v = rect[1] + (i * (rect[3] - rect[1])) / n;
    for (std::int32_t j = 0; j <= n; ++j) {
      std::array<std::int32_t, 3> q{};
      for (std::size_t k = 0; k < 3; ++k) {
        q[k] = wrap_add(left[k], wrap_mul(j, wrap_sub(right[k], left[k])) / n) >> 12;
      }
      const auto si = static_cast<std::size_t>(i);
      const auto sj = static_cast<std::size_t>(j);
      grid[si][sj] = {s16(q[0]), s16(q[1]), s16(q[2])};
      const std::int32_t u = rect[0] + (j * (rect[2] - rect[0])) / n;
      uv[si][sj] = uv_word(u, v, 0);
    }
  }
  load_battle_view_gte();
  scene_charge(4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
      std::array<std::uint32_t, 4> sxy{};
      const std::int32_t depth =
          effect_project_quad({grid[i][j], grid[i][j + 1], grid[i + 1][j], grid[i + 1][j + 1]}, sxy) / 8;
      // A cell that is too deep is skipped alone, while running out of packets below ends the mesh
      // with the earlier cells already linked.
      if (depth >= 1536 - bias) continue;
      psyq::GpuPacket* packet = scene_packet(9);
      if (packet == nullptr) return;
      std::uint32_t* w = psyq::packet_words(packet);
      w[0] = colour_word;
      w[1] = sxy[0];
      // Palette and page are added here rather than in the grid, because neighbouring cells share
      // its points and use them as different corners.
      w[2] = uv[i][j] | (std::uint32_t{clut} << 16);
      w[3] = sxy[1];
      w[4] = uv[i][j + 1] | (std::uint32_t{tpage} << 16);
      w[5] = sxy[2];
      w[6] = uv[i + 1][j];
      w[7] = sxy[3];
      w[8] = uv[i + 1][j + 1];
      scene_link(packet, std::int64_t{1552} + bias - depth);
      scene_charge(40);
    }
  }
}

void draw_effect_ring(const Vec4& centre, const Vec4& axis, std::uint32_t colour_a, std::uint32_t colour_b,
                      std::int32_t length, std::int32_t radius, std::int32_t radius2, std::int32_t segments) {
  // One band for each started 320 of length, at most 8: length 1000 gives 4 bands, and 2240 or
  // more gives 8.
  const std::int32_t bands = std::min(length / 320 + 1, 8);
  // A tube of no bands (length below -319) or no segments has nothing to draw and charges nothing.
  if (!scene_ready() || bands <= 0 || segments <= 0) return;
  const std::int64_t quads = std::int64_t{segments} * bands;
  if (!scene_has_room(quads * 36)) return;
  // The whole tube is paid for in advance, including quads skipped later for depth. 16 segments by
  // 4 bands are 64 quads: 2304 bytes here and 768 for their blend mode packets.
  scene_charge(static_cast<std::int32_t>(quads * 36));
  if (!scene_has_room(quads * 12)) return;
  scene_charge(static_cast<std::int32_t>(quads * 12));
  if (radius2 == 0) radius2 = radius;

  const ViewGlobals& view = view_globals();
  const std::int32_t yaw = battle_atan2(axis[0], axis[2]);
  // Cut to 16 bits so that each square fits in 32 bits.
  const std::int32_t hx = static_cast<std::int16_t>(axis[0]);
  const std::int32_t hz = static_cast<std::int16_t>(axis[2]);
  const std::int32_t pitch = battle_atan2(axis[1], battle_sqrt(wrap_add(hx * hx, hz * hz)));
  psyq::GteMatrix turn{};
  matrix_rotate_y(yaw, turn);
  psyq::GteMatrix tilt{};
  // The tilt turns about the horizontal line at right angles to the axis's heading, so yaw and
  // pitch together aim the tube's local z along the axis.
  axis_rotation_matrix({battle_cos(yaw), 0, wrap_neg(battle_sin(yaw))}, pitch, tilt);
  psyq::GteMatrix both{};
  psyq::matrix_multiply(tilt, turn, both);
  psyq::GteMatrix m{};
  psyq::matrix_multiply(view.rolled_view_matrix, both, m);

  psyq::GteState& gte = psyq::gte_state();
  psyq::gte_set_rotation(view.rolled_view_matrix);
  // The centre relative to the eye is rotated by the view alone to become the translation. This
  // has to run before m is loaded, or the tube's own turn would move its centre as well.
  effect_write_vertex(gte, 0, wrap_sub(centre[0], view.frame_eye.x) >> 12, wrap_sub(centre[1], view.frame_eye.y) >> 12,
               wrap_sub(centre[2], view.frame_eye.z) >> 12);
  psyq::gte_execute(gte, psyq::kCmdRot);
  m.t = {gte.mac1, gte.mac2, gte.mac3};
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);

  const std::int32_t step = length / bands;
  // A full turn is 4096, so a segment count that divides it closes the circle exactly: 16 segments
  // give steps of 256.
  const std::int32_t turn_step = 4096 / segments;
  for (std::int32_t i = 0; i < bands; ++i) {
    const std::int32_t z0 = i * step;
    const std::int32_t z1 = z0 + step;
    const std::uint32_t c0 = colour_lerp(colour_a, colour_b, (i * 4096) / bands);
    const std::uint32_t c1 = colour_lerp(colour_a, colour_b, ((i + 1) * 4096) / bands);
    std::int32_t p = 0;
    for (std::int32_t j = 0; j < segments; ++j) {
      const std::int32_t q = (j + 1) * turn_step;
      const std::int32_t px = s16(wrap_mul(radius, battle_cos(p)) >> 12);
      const std::int32_t py = s16(wrap_mul(radius, battle_sin(p)) >> 12);
      // Each quad runs from radius at its first edge to radius2 at its second, so unequal radii
      // give a sawtooth outline instead of a cone.
      const std::int32_t qx = s16(wrap_mul(radius2, battle_cos(q)) >> 12);
      const std::int32_t qy = s16(wrap_mul(radius2, battle_sin(q)) >> 12);
      p = q;
      std::array<std::uint32_t, 4> sxy{};
      const std::int32_t depth =
          effect_project_quad({{{px, py, s16(z0)}, {qx, qy, s16(z0)}, {px, py, s16(z1)}, {qx, qy, s16(z1)}}}, sxy);
      if (depth > 12223) continue;
      const std::int64_t entry = 1560 - depth / 8;
      psyq::GpuPacket* packet = scene_packet(8);
      if (packet == nullptr) return;
      std::uint32_t* w = psyq::packet_words(packet);
      const std::array<std::uint32_t, 4> colours = {c0, c0, c1, c1};
      for (std::size_t k = 0; k < 4; ++k) {
        w[2 * k] = colours[k] & 0xFFFFFFu;
        w[2 * k + 1] = sxy[k];
      }
      // The command byte must be added after the loop, which writes this word with its top byte
      // cleared.
      w[0] |= kCmdShadedQuadSemi << 24;
      scene_link(packet, entry);
      if (!scene_mode_packet(kModeSemiAdd, entry)) return;
    }
  }
}

std::int32_t BObj::draw_frame_span(const Vec4& from, const Vec4& to, std::uint32_t flags, std::int32_t n) {
  const std::int16_t result = draw_sprite(0x9800u | battle_globals().flags);
  if (result == -1) return -1;
  // The rectangle describes the frame that draw_sprite has just handled, so it can only be read
  // after that call.
  const FrameRect rect = last_frame_rect();
  if (rect.v1 == rect.v0) return result;
  const Vec4 a = {wrap_add(x, from[0]), wrap_add(y, from[1]), wrap_add(z, from[2]), 0};
  const Vec4 d = {wrap_add(x, to[0]), wrap_add(y, to[1]), wrap_add(z, to[2]), 0};
  Vec4 b{};
  Vec4 c{};
  for (std::size_t k = 0; k < 3; ++k) {
    const bool take_to = (flags & (1u << k)) != 0;
    // Bit k decides which end corner b takes on axis k, and c takes the other. Flags of 1 give b
    // the x of to with the y and z of from; flags of 0 or 7 fold b and c onto a and d, leaving no
    // area.
    b[k] = take_to ? d[k] : a[k];
    c[k] = take_to ? a[k] : d[k];
  }
  draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1}, {a, b, c, d}, static_cast<std::uint16_t>(rect.palette),
                   static_cast<std::uint16_t>(rect.tpage), depth_bias, unit_quad_colour_word(this, rect.tpage), n);
  return result;
}

}  // namespace kv::game::battle
