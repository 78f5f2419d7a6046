/*
 * Turns effect shapes into GPU packets and links them into the battle's scene draw list. Bands and
 * spheres compute model-space corners, project them through effect_project_quad, turn the averaged
 * depth into an ordering-table entry, then take, fill and link a packet; flare elements work in
 * screen space around one projected centre and share a fixed slot. Packets come from the scene
 * list's pool, and the drawers also charge their size to a shared counter. A blended shape links
 * its draw-mode packet after the polygon, because linking puts the newest packet first in its
 * entry. The GTE holds a single transform: bands and spheres use the one the caller loaded, while
 * projecting a flare centre replaces it.
 */
#include "game/battle/effects/effect_draw.h"

#include <algorithm>
#include <cstddef>

#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_sub;

namespace {

// GPU commands of the effect packets.
constexpr std::uint32_t kCmdG3Semi = 0x32;
constexpr std::uint32_t kCmdF3Semi = 0x22;
constexpr std::uint32_t kCmdG4 = 0x38;
constexpr std::uint32_t kCmdTileSemi = 0x62;

// Byte amounts charged to the scene counter per packet.
constexpr std::int32_t kCostG3 = 28;
// Each cost is four bytes per GPU word plus four for a header, so the 8-word gouraud quad is 36. A
// change to a packet's word count has to change its cost here as well.
constexpr std::int32_t kCostG4 = 36;
constexpr std::int32_t kCostF3 = 20;
constexpr std::int32_t kCostTile = 16;
constexpr std::int32_t kCostMode = 12;

// The flare's slot: in front of the whole scene.
constexpr int kFlareSlot = 1551;

// A packet of `words` GPU words with its cost charged first (even when the pool turns out to be full).
psyq::GpuPacket* take_packet(std::int32_t cost, int words) {
  scene_charge(cost);
  return scene_packet(words);
}

void link(psyq::GpuPacket* packet, std::int64_t index) { scene_link(packet, index); }

// A mode packet with its 12 bytes charged; false when none is left.
bool add_mode(int mode, std::int64_t index) {
  scene_charge(kCostMode);
  return scene_mode_packet(mode, index);
}

using Corner = EffectPoint;

// A gouraud quad: command and colour 0 in the first word, then colour / position pairs.
void fill_g4(psyq::GpuPacket* packet, std::uint32_t command, const std::array<std::uint32_t, 4>& colours,
             const std::array<std::uint32_t, 4>& sxy) {
  std::uint32_t* w = psyq::packet_words(packet);
  for (int i = 0; i < 4; ++i) {
    w[2 * i] = colours[static_cast<std::size_t>(i)] & 0xFFFFFFu;
    w[2 * i + 1] = sxy[static_cast<std::size_t>(i)];
  }
  // The command goes in after the loop, since the loop writes word 0 with its top byte cleared.
  w[0] |= command << 24;
}

// ---- Band ----

std::int32_t triangle_wave(std::int32_t p) {
  // The wave has a period of 8192: it climbs from 0 to 4095, then falls back to 0. For example
  // 4095 and 4096 both give 4095, and 8191 gives 0. The mask also folds negative phases into the
  // period.
  const std::int32_t m = p & 0x1FFF;
  return (p & 0x1000) != 0 ? 8191 - m : m;
}

// Values shared by the corners of one ring edge, worked out once per edge and not per segment.
struct BandEdge {
  std::int32_t radius = 0;
  std::int32_t x = 0;
  std::int32_t fade = 0;
  std::int32_t phase = 0;  // without the wave term
};

// Edges run from 0 to count inclusive, and count must not be zero because it divides. With count
// 6, step_x 56, base_x -64 and phase_span 2, edge 3 lies at x 104 with fade 128 and a phase 4096
// past the start. The fade goes from 256 at edge 0 to 0 at the last edge, so the band dies away to
// black.
BandEdge band_edge(const EffectBandShape& s, std::int32_t e) {
  BandEdge out;
  const std::int32_t part = (e * 4096) / s.count;
  out.radius = battle_sqrt(wrap_mul(part, s.profile) >> 12);
  out.x = s16(wrap_add(s.base_x, wrap_mul(e, s.step_x)));
  out.fade = ((s.count - e) * 256) / s.count;
  out.phase = wrap_add(s.phase_start, wrap_mul(s.phase_span, e * 4096) / s.count);
  return out;
}

// The angle shifts the phase by wave_amp x sine >> 12, so an amplitude of 4096 moves it by up to
// half a period of the triangle wave. The mixed colour is darkened by the edge's fade last.
std::uint32_t band_colour(const EffectBandShape& s, const BandEdge& e, std::int32_t angle, bool wave) {
  std::int32_t p = e.phase;
  if (wave) p = wrap_add(p, wrap_mul(s.wave_amp, battle_sin(wrap_mul(angle, s.wave_freq))) >> 12);
  return kv::game::scale_colour(colour_lerp(s.colour_a, s.colour_b, triangle_wave(p)), e.fade);
}

// With radius_scale 256 and a cosine of 4096 the offset is twice the edge radius. The products
// wrap at 32 bits, which at that scale happens from radius 2048 up.
Corner band_corner(const BandEdge& e, std::int32_t radius_scale, std::int32_t angle) {
  const std::int32_t rr = wrap_mul(e.radius, radius_scale);
  return {e.x, s16(wrap_mul(rr, battle_cos(angle)) >> 19), s16(wrap_mul(rr, battle_sin(angle)) >> 19)};
}

// ---- Flare ----

struct FlareState {
  // Working copies of the two weights that the glow replaces on each call; the shape passed in is
  // const and may be the cached one.
  std::array<std::int32_t, kFlareElements> scale{};
  std::array<std::int32_t, kFlareElements> size{};
};

// The screen centre of an element when it lies in the area the flare draws in.
bool element_centre(const psyq::LongVector& centre, std::int32_t& sx, std::int32_t& sy) {
  const std::uint32_t sxy = project_point_to_screen(centre);
  sx = screen_x(sxy);
  sy = screen_y(sxy);
  // The area reaches 240 pixels past a 320 x 240 screen on each side, so an element whose centre
  // is just outside can still show its edge.
  return sx >= -240 && sx <= 560 && sy >= -240 && sy <= 480;
}

// Bigger elements get more segments: radius 0 gives 8, radius 100 gives 33, and 224 or more gives
// 64. A radius of -32 or below gives zero or less, which the callers test before dividing by it.
std::int32_t element_segments(std::int32_t radius) { return std::min<std::int32_t>(64, radius / 4 + 8); }

std::uint32_t rim(std::int32_t sx, std::int32_t sy, std::int32_t r, std::int32_t angle) {
  return xy_word(sx + (wrap_mul(r, battle_cos(angle)) >> 12), sy + (wrap_mul(r, battle_sin(angle)) >> 12));
}

// One band from r0 to r1 around the screen centre in n segments at the flare slot; false when a packet could
// not be taken (the element ends).
bool flare_band(std::int32_t sx, std::int32_t sy, std::int32_t n, std::int32_t r0, std::int32_t r1, std::uint32_t inner,
                std::uint32_t outer) {
  // Neighbouring segments compute their common angle with the same division, so they meet exactly,
  // and the last one ends at 4096, a full turn. There is no room check beforehand: segments linked
  // before the pool runs out stay in the list.
  for (std::int32_t k = 1; k <= n; ++k) {
    const std::int32_t a0 = ((k - 1) * 4096) / n;
    const std::int32_t a1 = (k * 4096) / n;
    // With no inner radius the two inner corners would coincide, so a triangle from the centre
    // does the job with a smaller packet.
    if (r0 == 0) {
      psyq::GpuPacket* packet = take_packet(kCostG3, 6);
      if (packet == nullptr) return false;
      std::uint32_t* w = psyq::packet_words(packet);
      w[0] = (kCmdG3Semi << 24) | (inner & 0xFFFFFFu);
      w[1] = xy_word(sx, sy);
      w[2] = outer & 0xFFFFFFu;
      w[3] = rim(sx, sy, r1, a0);
      w[4] = outer & 0xFFFFFFu;
      w[5] = rim(sx, sy, r1, a1);
      link(packet, kFlareSlot);
    } else {
      psyq::GpuPacket* packet = take_packet(kCostG4, 8);
      if (packet == nullptr) return false;
      // The corners go inner pair first, then outer pair, because the GPU splits a quad into
      // triangles 0-1-2 and 1-2-3; going round the outline instead would fold it.
      fill_g4(packet, kCmdShadedQuadSemi, {inner, inner, outer, outer},
              {rim(sx, sy, r0, a0), rim(sx, sy, r0, a1), rim(sx, sy, r1, a0), rim(sx, sy, r1, a1)});
      link(packet, kFlareSlot);
    }
  }
  return true;
}

// The percentage applies to what is left between start and radius: from 80 towards 100, 50 percent
// ends at 90.
std::int32_t band_end(std::int32_t start, std::int32_t radius, std::int32_t percent) {
  return start + ((radius - start) * percent) / 100;
}

std::uint32_t pack_rgb(std::int32_t r, std::int32_t g, std::int32_t b) {
  return static_cast<std::uint32_t>(r & 0xFF) | (static_cast<std::uint32_t>(g & 0xFF) << 8) |
         (static_cast<std::uint32_t>(b & 0xFF) << 16);
}

// Reads a shape from the battle program image, each value on its own; a value that cannot be read is 0.
FlareShape read_shape(std::int32_t count, std::uint32_t offset, std::uint32_t size, std::uint32_t type,
                      std::uint32_t scale, std::uint32_t width) {
  // The -1 keeps an unreadable address apart from a stored byte of 0, so half_at can reject a
  // value when either of its bytes is missing.
  const auto byte_at = [](std::uint32_t address) -> std::int32_t {
    const std::uint8_t* p = battle_image_lookup(address);
    return p != nullptr ? *p : -1;
  };
  const auto half_at = [&](std::uint32_t address) -> std::int16_t {
    const std::int32_t lo = byte_at(address);
    const std::int32_t hi = byte_at(address + 1);
    if (lo < 0 || hi < 0) return 0;
    // Low byte first; the cast makes values from 0x8000 up negative.
    return static_cast<std::int16_t>(lo | (hi << 8));
  };
  const auto u8_at = [&](std::uint32_t address) -> std::uint8_t {
    return static_cast<std::uint8_t>(std::max<std::int32_t>(0, byte_at(address)));
  };
  FlareShape f;
  f.count = count;
  // The count must not exceed kFlareElements, since the arrays are indexed without a check.
  // Elements past the count keep their zeros.
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count); ++i) {
    f.offset[i] = half_at(offset + 2 * i);
    f.size[i] = half_at(size + 2 * i);
    f.type[i] = u8_at(type + i);
    f.scale[i] = u8_at(scale + i);
    f.width[i] = u8_at(width + i);
  }
  return f;
}

// The flags are separate from the shapes so that a shape read as all zeros still counts as read.
struct ShapeCache {
  bool glow_read = false;
  bool flare_read = false;
  FlareShape glow;
  FlareShape flare;
};

ShapeCache& shape_cache() {
  static ShapeCache cache;
  return cache;
}

}  // namespace

// ---- Scene-list packets ----

void scene_charge(std::int32_t bytes) { scene_packet_bytes() = wrap_add(scene_packet_bytes(), bytes); }

// The pool provides the memory, so a packet is not freed on its own. The word count is set here,
// but the words and the link are left to the caller.
psyq::GpuPacket* scene_packet(int words) {
  DrawList* list = battle_globals().scene_list;
  if (list == nullptr || list->ot == nullptr) return nullptr;
  auto* packet = static_cast<psyq::GpuPacket*>(
      psyq::packet_alloc(list->pool_slot, static_cast<int>(sizeof(psyq::GpuPacket)) + 4 * words));
  if (packet != nullptr) packet->count = static_cast<std::uint32_t>(words);
  return packet;
}

// Inserts directly behind the entry's head, so the packet linked last is reached first when the
// list is walked. That is why a mode packet is linked after the polygons it applies to. The list
// is not tested for null here: pass only a packet that scene_packet returned in the same frame.
void scene_link(psyq::GpuPacket* packet, std::int64_t index) {
  DrawList* list = battle_globals().scene_list;
  const int entry = ot_entry_bounded(index, kModelOtEntries);
  psyq::GpuPacket* head = list->ot + entry;
  packet->next = head->next;
  head->next = packet;
}

bool scene_mode_packet(int mode, std::int64_t index) {
  psyq::GpuPacket* packet = scene_packet(2);
  if (packet == nullptr) return false;
  psyq::make_mode_packet(packet, 0, 1, (mode & 3) << 5, nullptr);
  scene_link(packet, index);
  return true;
}

void scene_shaded_line(std::int32_t x0, std::int32_t y0, std::uint32_t c0, std::int32_t x1, std::int32_t y1,
                       std::uint32_t c1, std::int32_t depth) {
  // The deepest depth let through, 48959, divides to 1529 and lands on entry 29, the same far
  // limit that draw_effect_rings uses.
  if (depth > 48959) return;
  const std::int64_t entry = 1558 - depth / 32;
  psyq::GpuPacket* line = scene_packet(4);
  if (line == nullptr) return;
  const auto xy = [](std::int32_t x, std::int32_t y) {
    return (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) << 16);
  };
  std::uint32_t* w = psyq::packet_words(line);
  w[0] = 0x52000000u | (c0 & 0xFFFFFFu);
  w[1] = xy(x0, y0);
  w[2] = c1 & 0xFFFFFFu;
  w[3] = xy(x1, y1);
  scene_link(line, entry);
  // The charge of 32 is 20 bytes for the line and 12 for the mode packet, so it is made only once
  // both are linked. If the mode packet fails, the line stays in the list.
  if (!scene_mode_packet(1, entry)) return;
  scene_charge(32);
}

bool scene_has_room(std::int64_t bytes) {
  if (bytes > 0x7FFFFFFF) return false;
  return scene_list_has_room(battle_globals().scene_list, static_cast<std::int32_t>(bytes));
}

// Each GTE vertex takes two data registers, x and y packed in the first and z in the second, hence
// the step of two per vertex.
void effect_write_vertex(psyq::GteState& gte, int reg, std::int32_t x, std::int32_t y, std::int32_t z) {
  psyq::gte_write_data(gte, kRegVxy0 + 2 * static_cast<unsigned>(reg), xy_word(x, y));
  psyq::gte_write_data(gte, kRegVxy0 + 2 * static_cast<unsigned>(reg) + 1, static_cast<std::uint32_t>(z) & 0xFFFFu);
}

// Point 0 goes alone because RTPT takes three vertices. Its screen word must be read before RTPT
// runs, as the three new results push it out of the screen FIFO. The depth FIFO holds four
// entries, so AVSZ4 still averages all four points, provided nothing else projects in between.
std::int32_t effect_project_quad(const std::array<EffectPoint, 4>& p, std::array<std::uint32_t, 4>& sxy) {
  psyq::GteState& gte = psyq::gte_state();
  effect_write_vertex(gte, 0, p[0].x, p[0].y, p[0].z);
  psyq::gte_execute(gte, psyq::kCmdRtps);
  sxy[0] = psyq::gte_read_data(gte, kRegSxy2);
  for (int i = 0; i < 3; ++i) effect_write_vertex(gte, i, p[i + 1].x, p[i + 1].y, p[i + 1].z);
  psyq::gte_execute(gte, psyq::kCmdRtpt);
  for (unsigned i = 0; i < 3; ++i) sxy[i + 1] = psyq::gte_read_data(gte, kRegSxy0 + i);
  psyq::gte_execute(gte, psyq::kCmdAvsz4);
  return static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegOtz));
}

// ---- Band and sphere ----

EffectBandShape shot_trail_band(std::uint32_t colour_a, std::uint32_t colour_b, std::int32_t clock) {
  EffectBandShape band;
  band.profile = 16384;
  band.base_x = -64;
  band.radius_scale = 256;
  band.step_x = 56;
  band.count = 6;
  band.segments = 6;
  band.colour_a = colour_a;
  band.colour_b = colour_b;
  band.phase_span = 2;
  // The complement makes the phase fall as the clock rises, which moves the colours along the
  // trail: clock 0 gives 8191 and clock 1 gives 8127. The pattern repeats every 128 clock steps.
  band.phase_start = static_cast<std::int32_t>(~(static_cast<std::uint32_t>(clock) << 6) & 0x1FFFu);
  band.wave_freq = 1;
  band.wave_amp = 4096;
  band.blend = 2;
  band.depth_bias = 0;
  return band;
}

void draw_effect_band(const EffectBandShape& s) {
  // A band of no rings or no segments has nothing to draw (and its ring count divides).
  if (s.count <= 0 || s.segments <= 0) return;
  // A quad is 36 bytes, plus 12 for its own mode packet when blended. Room is checked for the
  // whole band, counting quads that may later be dropped for depth, so a band that might not fit
  // is not begun.
  const std::int64_t per_quad = s.blend != 0 ? 48 : 36;
  if (!scene_has_room(std::int64_t{s.count} * s.segments * per_quad)) return;
  const std::uint32_t command = s.blend != 0 ? kCmdShadedQuadSemi : kCmdG4;
  const std::int32_t limit = 1536 - s.depth_bias;

  for (std::int32_t i = 0; i < s.count; ++i) {
    const BandEdge inner = band_edge(s, i);
    const BandEdge outer = band_edge(s, i + 1);
    // Edge 0 has radius 0, so its corners fall on one point. Leaving the wave out there gives that
    // point a single colour instead of a different one per segment.
    const bool inner_wave = i != 0;
    // The previous angle starts at 0 and the last angle is 4096, the same direction, which closes
    // the ring.
    std::int32_t previous = 0;
    for (std::int32_t k = 1; k <= s.segments; ++k) {
      const std::int32_t angle = (k * 4096) / s.segments;
      const std::array<Corner, 4> corners = {
          band_corner(inner, s.radius_scale, angle), band_corner(inner, s.radius_scale, previous),
          band_corner(outer, s.radius_scale, angle), band_corner(outer, s.radius_scale, previous)};
      const std::array<std::uint32_t, 4> colours = {
          band_colour(s, inner, angle, inner_wave), band_colour(s, inner, previous, inner_wave),
          band_colour(s, outer, angle, true), band_colour(s, outer, previous, true)};
      previous = angle;
      std::array<std::uint32_t, 4> sxy{};
      const std::int32_t depth = effect_project_quad(corners, sxy) / 8;
      // Tested before a packet is taken, so a quad that is too far away uses neither pool space
      // nor budget.
      if (depth >= limit) continue;
      const std::int64_t slot = std::int64_t{kModelOtBase} + s.depth_bias - depth;
      psyq::GpuPacket* packet = take_packet(kCostG4, 8);
      if (packet == nullptr) return;
      fill_g4(packet, command, colours, sxy);
      link(packet, slot);
      // Each quad brings its own mode packet because quads of one band can land in different
      // entries, next to packets that use another mode.
      if (s.blend != 0 && !add_mode(s.blend - 1, slot)) return;
    }
  }
}

void draw_effect_rings(std::int32_t bands, std::int32_t segments, std::int32_t radius, std::uint32_t colour,
                       std::int32_t brightness, std::int32_t half, std::int32_t blend, std::int32_t vertical_scale) {
  if (bands <= 0 || segments <= 0) return;
  const std::int64_t per_quad = blend != 0 ? 48 : 36;
  if (!scene_has_room(std::int64_t{bands} * segments * per_quad)) return;
  const std::uint32_t command = blend != 0 ? kCmdShadedQuadSemi : kCmdG4;
  const std::uint32_t c = (kv::game::scale_colour(colour, brightness) & 0xFFFFFFu) | (command << 24);
  const ViewGlobals& view = view_globals();
  // The lights are loaded once here, and the normal-colour calls in the loop rely on them.
  psyq::gte_set_light_matrix(view.light_sets[0].direction);
  psyq::gte_set_colour_matrix(view.light_sets[0].colour);
  set_back_colour();

  // For 8 bands the half starts at band 5, whose lower latitude is exactly 0. An odd count starts
  // a little below the equator: with 5 bands the first is band 3, from latitude -205.
  const std::int32_t first = half == 1 ? bands / 2 + 1 : 1;
  const std::int32_t v = wrap_mul(radius, vertical_scale) >> 12;
  for (std::int32_t i = first; i <= bands; ++i) {
    // Latitude runs from -1024 to 1024, a quarter turn each way, while longitude covers the full
    // 4096.
    const std::int32_t l0 = s16(((i - 1) * 2048) / bands - 1024);
    const std::int32_t l1 = s16((i * 2048) / bands - 1024);
    for (std::int32_t j = 0; j < segments; ++j) {
      const std::int32_t m0 = (j * 4096) / segments;
      const std::int32_t m1 = ((j + 1) * 4096) / segments;
      const std::array<std::array<std::int32_t, 2>, 4> lm = {{{l0, m0}, {l0, m1}, {l1, m0}, {l1, m1}}};
      std::array<Corner, 4> corners{};
      std::array<psyq::ShortVector, 4> normals{};
      for (std::size_t n = 0; n < 4; ++n) {
        const std::int32_t cl = battle_cos(lm[n][0]);
        const std::int32_t sl = battle_sin(lm[n][0]);
        const std::int32_t cm = battle_cos(lm[n][1]);
        const std::int32_t sm = battle_sin(lm[n][1]);
        const std::int32_t nx = (cl * cm) >> 12;
        const std::int32_t nz = (cl * sm) >> 12;
        // The sine is negated because y points down, which puts positive latitudes in the upper
        // half.
        corners[n] = {s16(wrap_mul(radius, nx) >> 12), s16(wrap_mul(v, -sl) >> 12), s16(wrap_mul(radius, nz) >> 12)};
        // The normals come from the round sphere, so a vertical_scale other than 4096 changes the
        // outline but not the shading.
        normals[n] = {s16(nx), s16(-sl), s16(nz), 0};
      }
      std::array<std::uint32_t, 4> sxy{};
      const std::int32_t otz = effect_project_quad(corners, sxy);
      bool x_in = false;
      bool y_in = false;
      for (const std::uint32_t w : sxy) {
        // Compared as an unsigned 16-bit value, a negative x becomes 32768 or more and fails, so
        // one test covers both screen edges. The x and y conditions may be met by different
        // corners.
        if ((w & 0xFFFFu) < 320) x_in = true;
        const std::int32_t y = screen_y(w);
        if (y >= -64 && y <= 279) y_in = true;
      }
      if (!x_in || !y_in) continue;
      std::array<std::uint32_t, 4> colours{};
      psyq::gte_normal_colour_col(normals[0], c, colours[0]);
      psyq::gte_normal_colour_col3(normals[1], normals[2], normals[3], c, colours[1], colours[2], colours[3]);
      const std::int32_t depth = otz / 8;
      if (depth > 1529) continue;
      const std::int64_t slot = 1558 - depth;
      psyq::GpuPacket* packet = take_packet(kCostG4, 8);
      if (packet == nullptr) return;
      fill_g4(packet, command, colours, sxy);
      link(packet, slot);
      if (blend != 0 && !add_mode(blend - 1, slot)) return;
    }
  }
}

// ---- Flare ----

std::uint32_t project_point_to_screen(const psyq::LongVector& point) {
  const ViewGlobals& view = view_globals();
  // Subtracts in 1.12 before dropping the fraction, then makes the point the origin of the loaded
  // transform, so projecting the vertex (0, 0, 0) gives its screen position. The transform stays
  // loaded: whoever draws a band or sphere afterwards must load their own again.
  load_view_at(wrap_sub(point.x, view.frame_eye.x) >> 12, wrap_sub(point.y, view.frame_eye.y) >> 12,
               wrap_sub(point.z, view.frame_eye.z) >> 12);
  psyq::GteState& gte = psyq::gte_state();
  effect_write_vertex(gte, 0, 0, 0, 0);
  psyq::gte_execute(gte, psyq::kCmdRtps);
  return psyq::gte_read_data(gte, kRegSxy2);
}

void draw_flare_band(const psyq::LongVector& centre, std::int32_t radius, std::int32_t start, std::int32_t percent,
                     std::uint32_t inner, std::uint32_t outer) {
  std::int32_t sx = 0, sy = 0;
  if (!element_centre(centre, sx, sy)) return;
  const std::int32_t n = element_segments(radius);
  if (n <= 0) return;
  if (!flare_band(sx, sy, n, start, band_end(start, radius, percent), inner, outer)) return;
  // One mode packet serves the whole element, since its segments share the flare slot and this
  // packet is linked ahead of them.
  add_mode(1, kFlareSlot);
}

void draw_flare_two_bands(const psyq::LongVector& centre, std::int32_t radius, std::int32_t start,
                          std::int32_t percent1, std::int32_t percent2, std::uint32_t inner, std::uint32_t middle,
                          std::uint32_t outer) {
  std::int32_t sx = 0, sy = 0;
  if (!element_centre(centre, sx, sy)) return;
  const std::int32_t n = element_segments(radius);
  if (n <= 0) return;
  const std::int32_t r1 = band_end(start, radius, percent1);
  if (!flare_band(sx, sy, n, start, r1, inner, middle)) return;
  // The second percentage works on the rest of the way. From 0 to radius 200 with 96 and 100
  // percent, the bands meet at 192 and end at 200.
  if (!flare_band(sx, sy, n, r1, band_end(r1, radius, percent2), middle, outer)) return;
  add_mode(1, kFlareSlot);
}

void draw_flare_hexagon(const psyq::LongVector& centre, std::int32_t radius, std::uint32_t colour) {
  std::int32_t sx = 0, sy = 0;
  if (!element_centre(centre, sx, sy)) return;
  // Adding the view roll turns the hexagon with the camera; the 1024 is a quarter turn that sets
  // where its first corner points.
  const std::int32_t base = view_globals().view_roll + 1024;
  for (std::int32_t k = 0; k < 6; ++k) {
    psyq::GpuPacket* packet = take_packet(kCostF3, 4);
    if (packet == nullptr) return;
    std::uint32_t* w = psyq::packet_words(packet);
    w[0] = (kCmdF3Semi << 24) | (colour & 0xFFFFFFu);
    w[1] = xy_word(sx, sy);
    w[2] = rim(sx, sy, radius, base + (k * 4096) / 6);
    w[3] = rim(sx, sy, radius, base + ((k + 1) * 4096) / 6);
    link(packet, kFlareSlot);
  }
  add_mode(1, kFlareSlot);
}

void draw_flare(const FlareShape& shape, const psyq::LongVector& light, std::int32_t distance, std::uint32_t colour,
                std::int32_t flash, std::int32_t threshold, bool glow) {
  const ViewGlobals& view = view_globals();
  const std::int32_t cp = battle_cos(view.pitch);
  // The view direction, with 4096 as length one. The quarter turn added to yaw makes yaw 0 look
  // along positive z.
  const std::array<std::int32_t, 3> forward = {(cp * battle_cos(view.yaw + 1024)) >> 12, battle_sin(view.pitch),
                                               (cp * battle_sin(view.yaw + 1024)) >> 12};
  const psyq::LongVector p = {wrap_add(view.frame_eye.x, wrap_mul(distance, forward[0])),
                              wrap_add(view.frame_eye.y, wrap_mul(distance, forward[1])),
                              wrap_add(view.frame_eye.z, wrap_mul(distance, forward[2]))};
  // Points from the light to P, the reverse of what the cosine needs, hence the negations below.
  const psyq::LongVector d = {wrap_sub(p.x, light.x), wrap_sub(p.y, light.y), wrap_sub(p.z, light.z)};
  // The cosine divides by the distance in whole units: a light less than one unit from P has no direction.
  const std::int32_t units = runtime::to_whole(point_distance(p, light)).value;
  if (units == 0) return;
  const std::int32_t dot =
      wrap_add(wrap_add(wrap_mul(forward[0], wrap_neg(d.x) >> 12), wrap_mul(forward[1], wrap_neg(d.y) >> 12)),
               wrap_mul(forward[2], wrap_neg(d.z) >> 12));
  // The cosine of the angle between the view and the direction from P to the light, with 4096 as
  // one. Both the elements and the flash need at least 1024, a quarter.
  const std::int32_t b = dot / units;
  if (b < 1024) return;

  const auto channel = [&](int shift, std::int32_t factor) {
    // A scale of 128 leaves the channel as it is. Above that it can pass 255, as 200 x 192 / 128 =
    // 300 does, so it is clamped before packing, which would otherwise keep only the low 8 bits.
    const std::int32_t v = (static_cast<std::int32_t>((colour >> shift) & 0xFFu) * factor) / 128;
    return std::clamp<std::int32_t>(v, 0, 255);
  };
  const std::uint32_t e =
      pack_rgb(channel(0, view.colour_scale.r), channel(8, view.colour_scale.g), channel(16, view.colour_scale.b));

  FlareState st;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kFlareElements); ++i) {
    st.scale[i] = shape.scale[i];
    st.size[i] = shape.size[i];
  }
  if (glow) {
    st.scale[0] = flash;
    st.scale[1] = flash + 4;
    st.size[0] = 7 * flash;
  }

  // At or below the threshold this is 0, which makes each element's weight 0 and skips it, but the
  // screen flash further down can still appear.
  const std::int32_t g = std::max(0, b - threshold);
  const std::int32_t count = std::clamp<std::int32_t>(shape.count, 0, kFlareElements);
  // The division leaves whole units, so multiplying by an offset gives 1.12 again: offset 0 is the
  // light, 2048 halfway, 4096 about P, and larger offsets lie beyond it.
  const std::array<std::int32_t, 3> step = {d.x / 4096, d.y / 4096, d.z / 4096};
  // Counts down so that element 0 is linked last and therefore comes first among the elements in
  // the slot.
  for (std::int32_t idx = count - 1; idx >= 0; --idx) {
    const auto i = static_cast<std::size_t>(idx);
    const std::int32_t offset = shape.offset[i];
    const psyq::LongVector centre = {wrap_add(light.x, wrap_mul(offset, step[0])),
                                     wrap_add(light.y, wrap_mul(offset, step[1])),
                                     wrap_add(light.z, wrap_mul(offset, step[2]))};
    const std::int32_t w = wrap_mul(st.size[i], g) >> 12;
    if (w == 0) continue;
    // Element 0 keeps the full light colour however small its weight is, as long as it is not 0;
    // the others are dimmed by theirs.
    const std::uint32_t inner = idx > 0 ? kv::game::scale_colour(e, w) : e;
    const std::uint32_t outer = kv::game::scale_colour(inner, 64);
    // Elements grow as the view turns away from the light, more so at larger offsets. Looking
    // straight at it (b = 4096) leaves scale x zoom >> 12. With b = 2048, offset 4096, scale 64
    // and zoom 4096 the radius is 96.
    const std::int32_t radius =
        wrap_mul(wrap_mul((wrap_mul(offset, 4096 - b) >> 12) + 4096, st.scale[i]) >> 12, view.zoom) >> 12;
    const std::int32_t width = shape.width[i];
    switch (shape.type[i]) {
      case 0:
        draw_flare_band(centre, radius, 0, 100, inner, outer);
        break;
      case 1:
        draw_flare_band(centre, radius, radius - width, 100, inner, outer);
        break;
      case 2:
        draw_flare_hexagon(centre, radius, inner);
        break;
      case 3:
        // The rainbow ring uses fixed red, green and blue, so the light's own colour has no effect
        // on it, only the weight.
        draw_flare_two_bands(centre, radius, radius - width, 50, 100, kv::game::scale_colour(0xFF0000, w),
                             kv::game::scale_colour(0x00FF00, w), kv::game::scale_colour(0x0000FF, w));
        break;
      case 4:
        draw_flare_band(centre, radius, 0, 100, inner, kv::game::scale_colour(inner, 160));
        break;
      case 5: {
        const std::int32_t r = static_cast<std::int32_t>(inner & 0xFF);
        const std::int32_t gg = static_cast<std::int32_t>((inner >> 8) & 0xFF);
        const std::int32_t bb = static_cast<std::int32_t>((inner >> 16) & 0xFF);
        draw_flare_two_bands(centre, radius, 0, 96, 100, pack_rgb(r * 88 / 128, gg * 88 / 128, bb),
                             pack_rgb(r / 2, gg, bb / 2), pack_rgb(r, gg / 4, bb / 4));
        break;
      }
      default:
        break;
    }
  }

  // The flash brightness divides by 4c: with c = 0 there is no flash.
  if (flash == 0) return;
  // This condition is the same as b + 4 x flash - 4096 being above 0, so the brightness starts
  // from nothing at the limit. With flash 16 the limit is 4032, and looking straight at the light
  // gives 96 x 64 / 64 = 96. The cap of 192 applies from flash 32 up.
  if (b > 4 * (1024 - flash)) {
    const std::int32_t k = (std::min(6 * flash, 192) * (b + 4 * flash - 4096)) / (4 * flash);
    psyq::GpuPacket* packet = take_packet(kCostTile, 3);
    if (packet == nullptr) return;
    std::uint32_t* w = psyq::packet_words(packet);
    w[0] = (kCmdTileSemi << 24) | (kv::game::scale_colour(e, k) & 0xFFFFFFu);
    w[1] = xy_word(0, 0);
    w[2] = xy_word(320, 232);
    link(packet, kFlareSlot);
    add_mode(1, kFlareSlot);
  }
}

const FlareShape& stage_glow_shape() {
  ShapeCache& c = shape_cache();
  if (!c.glow_read) {
    c.glow = read_shape(11, 0x800810C0u, 0x800810D8u, 0x800810F0u, 0x800810FCu, 0x80081108u);
    // Set whatever the lookups returned, so a shape read while its addresses were unavailable
    // keeps its zeros until reset_flare_shapes is called.
    c.glow_read = true;
  }
  return c.glow;
}

const FlareShape& stage_flare_shape() {
  ShapeCache& c = shape_cache();
  if (!c.flare_read) {
    c.flare = read_shape(4, 0x80081114u, 0x8008111Cu, 0x80081124u, 0x80081128u, 0x8008112Cu);
    c.flare_read = true;
  }
  return c.flare;
}

// Overwrites the cache in place: a reference obtained earlier stays valid but shows an empty shape
// until the next read.
void reset_flare_shapes() { shape_cache() = ShapeCache{}; }

void draw_stage_glow(const psyq::LongVector& light, std::int32_t distance, std::uint32_t colour, std::int32_t flash,
                     std::int32_t threshold) {
  draw_flare(stage_glow_shape(), light, distance, colour, flash, threshold, true);
}

void draw_stage_flare(const psyq::LongVector& light, std::int32_t distance, std::uint32_t colour, std::int32_t flash,
                      std::int32_t threshold) {
  // With glow clear, the flash value drives only the full-screen tile and leaves the element sizes
  // as read.
  draw_flare(stage_flare_shape(), light, distance, colour, flash, threshold, false);
}

}  // namespace kv::game::battle
