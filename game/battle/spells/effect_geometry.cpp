// Effect geometry and drawing helpers: line and orbit shots, polygons, model vertices, effect models, held fixes.
#include "game/battle/spells/effect_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/movement.h"
#include "psyq/gte.h"
#include "runtime/base/bytes.h"
#include "runtime/base/text_convert.h"

namespace kv::game::battle {

namespace {

constexpr int kEntryFront = 1552;

constexpr std::uint32_t kCmdFlatTriSemi = 0x22;
constexpr std::uint32_t kCmdGouraudTri = 0x30;
constexpr std::uint32_t kCmdGouraudTriSemi = 0x32;
constexpr int kModeAdditive = 1;  // texture-page blend bits 32

// Room for the whole star at once: 10 rim segments times 2 apexes times 32 bytes is 640.
constexpr std::int32_t kStarBudget = 640;
// Sizes count the packet's tag word too: 4 data words and the tag are 20 bytes, and the mode
// packet beside the triangle takes the other 12. The ring's 28 and 40 bytes differ by the same 12.
constexpr std::int32_t kStarTriangleBytes = 32;
constexpr std::int32_t kGteQuadBytes = 36;
constexpr std::int32_t kRingBlendBytes = 40;
constexpr std::int32_t kRingPlainBytes = 28;
constexpr std::int32_t kRingLeastBytes = 4;
constexpr std::int32_t kWaveQuadBytes = 40;
constexpr std::int16_t kNearLimit = 12000;

// Byte offset of the first vertex, vertex count and record size of the 20 model primitive kinds.
struct KindLayout {
  // Vertices lie 8 bytes apart from vertex_offset on. The first kind has them at 12, 20 and 28 and
  // ends at 36, its record size. A kind with 0 vertices is stepped over by its size alone.
  int vertex_offset;
  int vertices;
  int record_bytes;
};
constexpr std::array<KindLayout, 20> kKinds{{{12, 3, 36}, {28, 3, 52}, {20, 3, 44}, {36, 3, 60}, {20, 3, 44},
                                             {36, 3, 60}, {12, 4, 44}, {36, 4, 68}, {0, 0, 48},  {48, 4, 80},
                                             {20, 4, 52}, {44, 4, 76}, {4, 3, 28},  {12, 3, 36}, {16, 3, 40},
                                             {24, 3, 48}, {4, 4, 36},  {16, 4, 48}, {16, 4, 48}, {28, 4, 60}}};

// Model bytes are little-endian; a field past the end reads 0.
using runtime::s16le_or_zero;
using runtime::u32le_or_zero;

// The three points projected with the loaded transform (RTPT, AVSZ3): screen words into sxy, OTZ returned.
std::int32_t project_triangle(const std::array<EffectPoint, 3>& p, std::array<std::uint32_t, 3>& sxy) {
  // The GTE registers are shared state. The caller must have loaded the transform, and the results
  // have to be read before another GTE command replaces them.
  psyq::GteState& gte = psyq::gte_state();
  for (int i = 0; i < 3; ++i)
    effect_write_vertex(gte, i, p[static_cast<std::size_t>(i)].x, p[static_cast<std::size_t>(i)].y,
                        p[static_cast<std::size_t>(i)].z);
  psyq::gte_execute(gte, psyq::kCmdRtpt);
  for (unsigned i = 0; i < 3; ++i) sxy[i] = psyq::gte_read_data(gte, kRegSxy0 + i);
  // AVSZ3 averages the depths that RTPT has just left in the registers, so it has to come second.
  psyq::gte_execute(gte, psyq::kCmdAvsz3);
  return static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegOtz));
}

std::uint32_t pack(std::int32_t lo, std::int32_t hi) {
  // Both halves are cut to 16 bits, otherwise the sign bits of a negative low half would spill
  // into the high one: pack(-1, 2) is 0x0002FFFF.
  return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16) | static_cast<std::uint16_t>(lo);
}

// x-z distance of a vertex to a point (16-bit differences squared through the GTE).
std::int32_t xz_distance(std::int32_t dx, std::int32_t dz) {
  psyq::LongVector sq{};
  psyq::gte_square_vector({dx, dz, 0}, sq);
  // Added unsigned so that a sum past 0x7FFFFFFF does not overflow, then capped there because the
  // root is taken of a signed value.
  const std::uint32_t sum = static_cast<std::uint32_t>(sq.x) + static_cast<std::uint32_t>(sq.y);
  return battle_sqrt(static_cast<std::int32_t>(std::min<std::uint32_t>(sum, 0x7FFFFFFFu)));
}

// Done flags for sprites whose spawner keeps no flag of its own. The storage is static, so a
// flag's address stays valid however long the sprite lives.
std::array<std::uint8_t, 256>& detached_ring() {
  static std::array<std::uint8_t, 256> ring{};
  return ring;
}
std::uint8_t& detached_index() {
  // Eight bits wide on purpose of the ring's size: after 255 it wraps to 0, so it cannot leave the
  // 256 entries.
  static std::uint8_t index = 0;
  return index;
}

// No value means the variable has not been read yet; an empty string means it was read and names
// nothing.
std::optional<std::string>& held_fixes_value() {
  static std::optional<std::string> value;
  return value;
}
std::optional<bool>& original_s1_value() {
  static std::optional<bool> value;
  return value;
}

// The cull tolerance is a global of the view, so it is swapped just for this model and put back
// afterwards; otherwise later models would be drawn with it.
void render_with_bias(std::span<const std::uint8_t> model, std::uint16_t clut, std::uint16_t tpage_offset,
                      std::int32_t bias, std::uint16_t view_bias) {
  ViewGlobals& v = view_globals();
  const std::uint16_t saved = v.cull_tolerance;
  v.cull_tolerance = view_bias;
  render_model(battle_globals().scene_list, model, clut, tpage_offset, false, bias);
  v.cull_tolerance = saved;
}

}  // namespace

// ---- Shots and points ----

Shot* spawn_orbit_shot(const Vec4& from, const Vec4& to, std::uint32_t colour1, std::uint32_t colour2,
                       std::int32_t length, std::int32_t speed_factor, std::int32_t speed_growth, std::int32_t mode) {
  // Gives null when no shot could be spawned, which the caller has to expect. The colours keep
  // their bit pattern in signed work fields.
  Shot* s = shot_spawn(18);
  if (s == nullptr) return nullptr;
  s->x = from[0];
  s->y = from[1];
  s->z = from[2];
  s->param0 = to[0];
  s->param1 = to[1];
  s->param2 = to[2];
  s->work1 = static_cast<std::int32_t>(colour1);
  s->work2 = static_cast<std::int32_t>(colour2);
  s->work4 = length;
  s->work3 = speed_factor;
  s->work0 = speed_growth;
  s->aux2 = static_cast<std::int16_t>(mode);
  return s;
}

Shot* spawn_shot_49(const Vec4& start, std::int32_t work_a, std::int32_t work_b, std::int32_t work_c,
                    std::int32_t work_d, std::int32_t target_x, std::int32_t target_y, std::int32_t work_e,
                    std::int32_t x_velocity, std::int32_t param) {
  Shot* s = shot_spawn(49);
  if (s == nullptr) return nullptr;
  s->x = start[0];
  s->y = start[1];
  s->z = start[2];
  s->work0 = work_a;
  s->work1 = work_b;
  s->work2 = work_c;
  s->work3 = work_d;
  s->param0 = target_x;
  s->param1 = target_y;
  s->work4 = work_e;
  s->velocity[0] = x_velocity;
  // Only the low 16 bits of param are kept.
  s->aux = static_cast<std::uint16_t>(param);
  return s;
}

void random_stage_point(Vec4& out, std::int32_t divisor) {
  // A divisor of 0 would divide by zero; it counts as 1.
  const std::int32_t d = divisor == 0 ? 1 : divisor;
  // The area holds low x, low z, high x, high z. The divisor scales the bounds themselves, so the
  // range shrinks towards the stage origin and not towards the area's middle: bounds of -0x800000
  // and 0x800000 with divisor 2 become -0x400000 and 0x400000.
  const auto& area = stage_globals().area;
  // The area and the point are in 1.12; the floor look-up takes the whole units under the point.
  const runtime::Fx12 x{random_between(area[0] / d, area[2] / d)};
  const runtime::Fx12 z{random_between(area[1] / d, area[3] / d)};
  out = {x.raw, stage_floor_height(runtime::to_whole(x), runtime::to_whole(z)).raw, z.raw, 0};
}

// ---- Effect models ----

void render_effect_model(std::span<const std::uint8_t> model, std::uint16_t clut, std::uint16_t tpage_offset,
                         std::int32_t bias) {
  render_with_bias(model, clut, tpage_offset, bias, 0xFFFF);
}

void render_effect_model_unbiased(std::span<const std::uint8_t> model, std::uint16_t clut, std::uint16_t tpage_offset,
                                  std::int32_t bias) {
  // The depth bias is passed on here as well; the difference from render_effect_model is the cull
  // tolerance, 0 instead of 0xFFFF.
  render_with_bias(model, clut, tpage_offset, bias, 0);
}

// ---- Polygon builders ----

void spell_star_polys(std::int32_t radius_a, std::int32_t radius_b, std::int32_t half_height, std::uint32_t colour_d,
                      std::uint32_t colour_e) {
  // Checks for the largest possible star before anything is built, while the charge is made per
  // triangle actually drawn.
  if (!scene_list_has_room(battle_globals().scene_list, kStarBudget)) return;
  const auto rim = [&](std::int32_t index, std::int32_t angle) {
    // Even points lie on radius_a and odd ones on radius_b, which makes the five tips. Sine and
    // cosine have 12 fraction bits, hence the shift.
    const std::int32_t r = index % 2 == 0 ? radius_a : radius_b;
    return EffectPoint{battle_cos(angle) * r >> 12, battle_sin(angle) * r >> 12, 0};
  };
  std::int32_t start = 0;
  for (std::int32_t i = 0; i < 10; ++i) {
    // A full turn is 4096, a tenth of it 409.6. Each end is computed from the index and not by
    // adding steps, so the cut fractions do not pile up: 409, 819 and so on up to exactly 4096,
    // where the star closes.
    const std::int32_t end = ((i + 1) * 0x24000 >> 3) / 45;
    const EffectPoint p0 = rim(i, start);
    const EffectPoint p1 = rim(i + 1, end);
    // Each rim segment is joined to one apex on either side of the star's plane, which gives the
    // star its thickness.
    for (const std::int32_t apex_z : {half_height, -half_height}) {
      std::array<std::uint32_t, 3> sxy{};
      const std::int32_t otz = project_triangle({EffectPoint{0, 0, apex_z}, p0, p1}, sxy);
      // Skips what lies too deep. Greater depth means a smaller entry: the limit 12239 gives 1558
      // - 1529 = 29, the smallest entry used here.
      if (otz > 12239) continue;
      const std::int64_t entry = 1558 - otz / 8;
      psyq::GpuPacket* packet = scene_packet(4);
      if (packet == nullptr) return;
      const std::uint32_t colour = (i % 2 == 0 ? colour_d : colour_e) & 0xFFFFFFu;
      auto* words = psyq::packet_words(packet);
      words[0] = (kCmdFlatTriSemi << 24) | colour;
      words[1] = sxy[0];
      words[2] = sxy[1];
      words[3] = sxy[2];
      scene_link(packet, entry);
      scene_charge(kStarTriangleBytes);
      // An untextured triangle has no texture page of its own, so its blend mode comes from a mode
      // packet placed in the same entry.
      if (!scene_mode_packet(kModeAdditive, entry)) return;
    }
    start = end;
  }
}

void spell_gte_point(const std::array<psyq::ShortVector, 4>& points, const std::array<std::uint32_t, 4>& colours,
                     bool near_flag) {
  std::array<EffectPoint, 4> p{};
  for (std::size_t i = 0; i < 4; ++i) p[i] = {points[i].x, points[i].y, points[i].z};
  std::array<std::uint32_t, 4> sxy{};
  const std::int32_t e = effect_project_quad(p, sxy) / 8;
  psyq::GpuPacket* packet = scene_packet(8);
  if (packet == nullptr) return;
  scene_charge(kGteQuadBytes);
  auto* words = psyq::packet_words(packet);
  // The first colour word is written whole and must carry the drawing command in its top byte; the
  // others are masked to their 24 colour bits. The same word's semi-transparency bit decides below
  // whether a mode packet is added.
  words[0] = colours[0];
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) words[2 * i] = colours[i] & 0xFFFFFFu;
    words[2 * i + 1] = sxy[i];
  }
  if (e > 1540) return;  // too far: allocated and counted, not linked
  // Very near quads share one entry. The two cases meet without a jump, as a depth of 5 gives 1557
  // - 5 = 1552 as well, and the deepest one linked, 1540, gives 17.
  const std::int64_t entry = (e < 5 || near_flag) ? kEntryFront : 1557 - e;
  scene_link(packet, entry);
  if ((colours[0] & kSemiBit) != 0) {
    scene_charge(kModeBytes);
    (void)scene_mode_packet(kModeAdditive, entry);
  }
}

void spell_ring_polys(std::int32_t count, std::int32_t radius, std::uint32_t centre_colour, std::uint32_t rim_colour,
                      std::int32_t blend, std::int32_t depth_bias) {
  const std::int32_t per = blend != 0 ? kRingBlendBytes : kRingPlainBytes;
  // A negative count is taken as 0. The loop then does not run, so the division by count is not
  // reached either.
  if (!scene_has_room(std::int64_t{std::max(count, 0)} * per)) return;
  std::int64_t charged = 0;
  EffectPoint previous{radius, 0, 0};
  for (std::int32_t i = 1; i <= count; ++i) {
    // Multiplied before dividing, so the last point lands on a full turn for each count: with 8
    // segments the angles are 512, 1024 and on to 4096.
    const std::int32_t angle = static_cast<std::int32_t>(std::int64_t{i} * 4096 / count);
    const EffectPoint current{battle_cos(angle) * radius >> 12, 0, battle_sin(angle) * radius >> 12};
    std::array<std::uint32_t, 3> sxy{};
    const std::int32_t otz = project_triangle({EffectPoint{0, 0, 0}, previous, current}, sxy);
    // Moved on before the skip tests below, so a segment that is left out does not make the next
    // one start at the wrong rim point.
    previous = current;
    const bool off_x =
        std::all_of(sxy.begin(), sxy.end(), [](std::uint32_t s) { return screen_x(s) < 0 || screen_x(s) > 319; });
    const bool off_y =
        std::all_of(sxy.begin(), sxy.end(), [](std::uint32_t s) { return screen_y(s) < -64 || screen_y(s) > 279; });
    // The bias moves both this limit and the entry. With bias 0 the deepest triangle kept has otz
    // / 8 = 1529 and entry 29; with bias 10 it has 1519 and entry 49.
    if (off_x || off_y || otz / 8 >= 1530 - depth_bias) continue;
    psyq::GpuPacket* packet = scene_packet(6);
    // Leaves the loop instead of returning, so that the triangles already linked are still charged
    // at the end.
    if (packet == nullptr) break;
    const std::int64_t entry = std::int64_t{depth_bias} - otz / 8 + 1558;
    auto* words = psyq::packet_words(packet);
    words[0] = ((blend != 0 ? kCmdGouraudTriSemi : kCmdGouraudTri) << 24) | (centre_colour & 0xFFFFFFu);
    words[1] = sxy[0];
    words[2] = rim_colour & 0xFFFFFFu;
    words[3] = sxy[1];
    words[4] = rim_colour & 0xFFFFFFu;
    words[5] = sxy[2];
    scene_link(packet, entry);
    charged += per;
    // Blend 1 to 4 select the hardware's modes 0 to 3; blend 0 draws opaque and needs no mode
    // packet.
    if (blend != 0 && !scene_mode_packet((blend - 1) & 3, entry)) break;
  }
  // Charges for the triangles drawn, but at least 4 bytes even when each one was skipped.
  scene_charge(static_cast<std::int32_t>(std::max<std::int64_t>(charged, kRingLeastBytes)));
}

void spell_wave_grid(const std::array<std::int32_t, 4>& texture, const std::array<std::int32_t, 4>& screen,
                     const EffectWave& row_wave, const EffectWave& column_wave, std::uint16_t clut, std::uint16_t tpage,
                     std::int32_t depth_bias, std::uint32_t colour_word, std::int32_t count) {
  if (count <= 0) return;
  // The grid has count by count quads, so a count of 8 takes 2,560 bytes. The whole sum is charged
  // before the first packet is made.
  const std::int64_t budget = std::int64_t{kWaveQuadBytes} * count * count;
  if (!scene_has_room(budget)) return;
  scene_charge(static_cast<std::int32_t>(budget));
  const auto offset = [count](const EffectWave& w, std::int32_t k) {
    const std::int32_t angle = static_cast<std::int32_t>(w.phase + std::int64_t{w.span} * k / count);
    // Multiplied unsigned so that a large amplitude wraps instead of overflowing. The shift by 24
    // removes the 12 fraction bits of the sine and 12 of the amplitude: 0x5000 at the sine's peak
    // of 4096 shifts by 5 pixels.
    const auto product = static_cast<std::uint32_t>(battle_sin(angle)) * static_cast<std::uint32_t>(w.amplitude);
    return static_cast<std::int32_t>(product) >> 24;
  };
  const std::int32_t u0 = static_cast<std::int16_t>(texture[0]);
  const std::int32_t v0 = static_cast<std::int16_t>(texture[1]);
  const std::int32_t u1 = static_cast<std::int16_t>(texture[2]);
  const std::int32_t v1 = static_cast<std::int16_t>(texture[3]);
  // Gives exactly a at step 0 and b at step count, with the steps between cut to whole numbers:
  // from 0 to 100 in 8 steps, step 3 is 37.
  const auto lerp = [count](std::int32_t a, std::int32_t b, std::int32_t k) {
    return static_cast<std::int32_t>(a + std::int64_t{b - a} * k / count);
  };
  const std::int64_t entry = kEntryFront - std::int64_t{depth_bias};
  for (std::int32_t i = 1; i <= count; ++i) {
    for (std::int32_t j = 1; j <= count; ++j) {
      psyq::GpuPacket* packet = scene_packet(9);
      if (packet == nullptr) return;
      // The row wave moves x and the column wave moves y. A corner depends on its row and column
      // alone, so neighbouring quads compute the same point and leave no gap.
      const auto corner = [&](std::int32_t row, std::int32_t column) {
        const std::int32_t x = lerp(screen[0], screen[2], column) + offset(row_wave, row);
        const std::int32_t y = lerp(screen[1], screen[3], row) + offset(column_wave, column);
        return pack(x, y);
      };
      const auto uv = [&](std::int32_t row, std::int32_t column) {
        return (static_cast<std::uint32_t>(lerp(v0, v1, row) & 0xFF) << 8) |
               static_cast<std::uint32_t>(lerp(u0, u1, column) & 0xFF);
      };
      auto* words = psyq::packet_words(packet);
      // Written as given, so the caller's word must hold the command for a flat textured quad as
      // well as the colour.
      words[0] = colour_word;
      words[1] = corner(i - 1, j - 1);
      // The palette goes above the first texture coordinate and the texture page above the second,
      // where the GPU expects them in a textured quad.
      words[2] = uv(i - 1, j - 1) | (std::uint32_t{clut} << 16);
      words[3] = corner(i - 1, j);
      words[4] = uv(i - 1, j) | (std::uint32_t{tpage} << 16);
      words[5] = corner(i, j - 1);
      words[6] = uv(i, j - 1);
      words[7] = corner(i, j);
      words[8] = uv(i, j);
      scene_link(packet, entry);
    }
  }
}

// ---- Model vertices ----

std::int32_t collect_model_vertices_near(std::vector<ModelVertexNear>& out, std::span<const std::uint8_t> model,
                                         std::span<const std::array<std::int32_t, 2>> points) {
  // Earlier contents are lost even when the model is too short or no point is given; both cases
  // return 0.
  out.clear();
  if (model.size() < 4 || points.empty()) return 0;
  const std::size_t measured = std::min<std::size_t>(points.size(), 5);
  const std::uint32_t blocks = u32le_or_zero(model, 0);
  const std::size_t end = model.size();
  std::size_t at = 4;
  for (std::uint32_t block = 0; block < blocks; ++block) {
    // Each step forward follows a check like this one, so at never passes end and the unsigned
    // difference cannot wrap. A model that is cut short returns the vertices found so far, and a
    // false record count cannot run past the data.
    if (end - at < 4) return static_cast<std::int32_t>(out.size());
    at += 4;  // the block's unused word
    for (const KindLayout& kind : kKinds) {
      if (end - at < 4) return static_cast<std::int32_t>(out.size());
      const std::uint32_t records = u32le_or_zero(model, at);
      at += 4;
      const auto size = static_cast<std::size_t>(kind.record_bytes);
      for (std::uint32_t r = 0; r < records; ++r) {
        if (end - at < size) return static_cast<std::int32_t>(out.size());
        for (int v = 0; v < kind.vertices; ++v) {
          // For a first record at byte 12 of the first kind the vertices are at bytes 24, 32 and
          // 40, stored as word indexes 6, 8 and 10.
          const std::size_t vertex = at + static_cast<std::size_t>(kind.vertex_offset + 8 * v);
          const std::int32_t vx = s16le_or_zero(model, vertex);
          // x is at offset 0 and z at offset 4; the height between them plays no part in the
          // distance.
          const std::int32_t vz = s16le_or_zero(model, vertex + 4);
          ModelVertexNear found{static_cast<std::uint32_t>(vertex / 4), {}};
          for (std::size_t p = 0; p < measured; ++p) {
            const std::int32_t d =
                xz_distance(vx - static_cast<std::int16_t>(points[p][0]), vz - static_cast<std::int16_t>(points[p][1]));
            if (p < 4) found.distance[p] = static_cast<std::uint16_t>(d);
          }
          // The distance to the first point alone decides whether the vertex is kept. The other
          // distances are just recorded, and those without a point stay 0.
          if (static_cast<std::int16_t>(found.distance[0]) <= kNearLimit) out.push_back(found);
        }
        at += size;
      }
    }
  }
  return static_cast<std::int32_t>(out.size());
}

std::int32_t point_distance_xz16(const psyq::ShortVector& a, const psyq::ShortVector& b) {
  return xz_distance(a.x - b.x, a.z - b.z);
}

// ---- Effect random generator ----

std::uint32_t& fx_random_state() {
  // The seed must not be 0, and the state must not be set to 0: shifts and exclusive ors of 0 give
  // 0 for good.
  static std::uint32_t state = 0x2545F491u;
  return state;
}

std::uint32_t fx_random() {
  std::uint32_t& s = fx_random_state();
  // The order and widths of the three shifts define the sequence, and each step works on the
  // result of the one before. State 1 becomes 0x2001, stays so after the second step and ends as
  // 0x42021.
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

runtime::Fx12 fx_random_between(runtime::Whole a, runtime::Whole b) {
  const std::int32_t big_a = runtime::from_whole(a).raw;
  const std::int32_t big_b = runtime::from_whole(b).raw;
  // Equal bounds return without a draw, since the span would be 0 and the remainder below
  // undefined.
  if (big_a == big_b) return runtime::Fx12{big_b};
  const auto span = static_cast<std::uint32_t>(std::abs(std::int64_t{big_b} - big_a));
  // The bounds may come in either order; the lower is included and the upper is not. For 2 and 5
  // the raw result runs from 8192 to 20479, so fractions occur. A negative lower bound wraps in
  // the unsigned sum and comes out right after the cast.
  return runtime::Fx12{
      static_cast<std::int32_t>(fx_random() % span + static_cast<std::uint32_t>(std::min(big_a, big_b)))};
}

// ---- Held fixes ----

bool held_fix_enabled(std::string_view id) {
  auto& value = held_fixes_value();
  if (!value) {
    value = runtime::getenv_utf8("KV_HELD_FIXES").value_or(std::string());
  }
  // A view into the stored string, so the text must stay in place during the search.
  const std::string_view list = *value;
  if (list.empty()) return false;
  if (list == "all") return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // Compares whole parts between commas, so an id that merely begins like a listed one does not
    // match. Blanks are not removed: in a list such as a1, b2 with a blank after the comma, b2 is
    // not found.
    if (list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == id) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// Forgets the stored list, so the next held_fix_enabled call reads the variable again.
void held_fixes_reload() { held_fixes_value().reset(); }

bool original_s1_enabled() {
  auto& value = original_s1_value();
  // Whether the variable is set is what counts, not its text, so a value of 0 switches this on
  // too.
  if (!value) value = runtime::getenv_utf8("KV_ORIGINAL_S1").has_value();
  return *value;
}

void original_s1_reload() { original_s1_value().reset(); }

// ---- Detached sprites ----

Sprite* spawn_detached_sprite(const BObj* owner, std::int32_t kind) {
  std::uint8_t& index = detached_index();
  // The flag is picked before the index moves on and is used again after 256 further spawns. A
  // sprite still alive by then shares its flag with the newer one.
  std::uint8_t* flag = &detached_ring()[index];
  *flag = 0;
  index = static_cast<std::uint8_t>(index + 1);
  return sprite_spawn(kind, 0, owner, flag);
}

bool sprite_is_detached(const Sprite* sprite) {
  if (sprite == nullptr || sprite->done_flag == nullptr) return false;
  const auto& ring = detached_ring();
  // Recognises the sprite by where its flag lies. The addresses are compared as integers because
  // ordering pointers into different objects has no specified result.
  const auto at = reinterpret_cast<std::uintptr_t>(sprite->done_flag);
  const auto first = reinterpret_cast<std::uintptr_t>(ring.data());
  return at >= first && at < first + ring.size();
}

}  // namespace kv::game::battle
