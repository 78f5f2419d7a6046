// World-map drawing: the visible terrain cells with vertex lighting and distance fog, the light curtain of world
// map 2, the sky gradient and the horizon band, and the overview map.
//
// Index:
//   ---- Helpers ----
//   ---- Fog and projection checks ----
//   ---- Terrain blocks ----
//   ---- Visible cells and the frame ----
//   ---- Barrier ----
//   ---- Sky and horizon ----
//   ---- Overview map ----
#include "game/field/world_map/world_render.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_screen.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/world/actor_system.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_states.h"
#include "game/field/world_map/world_terrain.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/runtime.h"

namespace kv::game::field {
namespace {

// ---- Helpers ----

// Primitive codes of the world drawing (the command byte of the first colour word).
constexpr std::uint32_t kCodeShadedTexTri = 0x34;
constexpr std::uint32_t kCodeFlatTexTri = 0x24;
constexpr std::uint32_t kCodeShadedTexQuad = 0x3C;
constexpr std::uint32_t kCodeFlatTexQuad = 0x2C;
constexpr std::uint32_t kCodeSemiShadedTexTri = 0x36;
constexpr std::uint32_t kCodeSemiShadedTexQuad = 0x3E;
constexpr std::uint32_t kCodeFogTri = 0x32;
constexpr std::uint32_t kCodeFogQuad = 0x3A;
constexpr std::uint32_t kCodeSkyBand = 0x39;
constexpr std::uint32_t kCodeHorizon = 0x2E;
constexpr std::uint32_t kCodeMapTile = 0x2F;
constexpr std::uint32_t kCodeMapImage = 0x67;
constexpr std::uint32_t kCodeMapMarker = 0x66;
constexpr std::uint32_t kCodeMapDot = 0x60;
constexpr std::uint32_t kCodeArrow = 0x21;

// The terrain block layout (bytes): header, vertex table, cell headers behind it.
constexpr std::size_t kBlockCellCounts = 8;
constexpr std::size_t kVertexBytes = 8;
constexpr int kCells = 16;
constexpr int kGroups = 11;

// Fog: the grey the first pass blends toward (104 * 16 in the GTE's far-colour registers), and the palette and
// texture-page changes of far polygons (the darkened palette copy 12 rows lower, the next lower blend mode).
constexpr int kFogGrey = 1664;
constexpr std::uint32_t kFarPaletteRaise = 0x300u << 16;
constexpr std::uint32_t kFarPageLower = 32u << 16;

// Projection checks.
constexpr int kQuadClipLimit = 13;
constexpr int kMaxAverageDepth = 4095;

// Visible cells: 12 x 12 cells over the 13 x 13 grid points (kWorldGridSide).
constexpr int kCellSide = 12;

// Block centres relative to the view block's origin (whole units) by column (or row) of the 3 x 3 square.
constexpr std::array<std::int32_t, 3> kBlockCentres = {-6144, 6144, 18432};

// Sky.
constexpr int kSkyAhead = 9000;
constexpr std::array<std::int16_t, 6> kSkyHeights = {-2000, -400, 200, -1200, 100, 0};
constexpr int kSkyBandAbove = 120;
constexpr int kSkyLeft = -20;
constexpr int kSkyRight = 340;
constexpr std::uint16_t kHorizonPalette = 0x7EC0;
constexpr std::uint16_t kHorizonPage = 63;
constexpr int kHorizonHalfWidth = 180;
constexpr int kHorizonTexHeight = 64;

// Overview map.
constexpr std::uint32_t kMarkersWorld1 = 0x8008F4ECu;
constexpr std::uint32_t kMarkersOther = 0x8008F580u;
constexpr std::size_t kMarkerTableMax = 256;  // bound on a table that never meets its end mark
constexpr int kMapX = 204;
constexpr int kMapY = 132;
constexpr int kMapW = 108;
constexpr int kMapH = 84;
constexpr std::uint16_t kMapPalette = 0x7E80;
constexpr std::uint16_t kMarkerPalette = 0x7FC9;
constexpr std::uint16_t kVehicleMarkerPalette = 0x7FCC;
constexpr int kBlinkPeriod = 96;

// Barrier circles of world map 2 (units).
struct BarrierCircle {
  std::int32_t x, z, r;
};
constexpr std::array<BarrierCircle, 2> kBarrierCircles = {{{67000, 40000, 24000}, {77859, 54453, 8000}}};
constexpr int kBarrierReach = 12288;
constexpr int kBarrierFull = 6144;
constexpr int kBarrierColumns = 10;
constexpr int kBarrierRows = 10;
constexpr int kBarrierRowHeight = 450;
constexpr int kBarrierBase = -250;

// Script flags read here (besides kFlagVehicleAvailable and kFlagRidesVehicle): the actor of slot 14 leads.
constexpr int kFlagVehicleLeads = 16;
constexpr int kLeadingVehicleSlot = 14;

// Parked-vehicle position in the leader record: x, z on world map 1, else the other pair.
constexpr std::size_t kParkedX1 = 620;
constexpr std::size_t kParkedZ1 = 624;
constexpr std::size_t kParkedX2 = 628;
constexpr std::size_t kParkedZ2 = 632;

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::int32_t s32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(u32_at(b, at));
}

std::int32_t sx_of(std::uint32_t xy) { return static_cast<std::int16_t>(xy & 0xFFFF); }
std::int32_t sy_of(std::uint32_t xy) { return static_cast<std::int16_t>(xy >> 16); }

int world_number() {
  const FieldContext& c = field_context();
  return c.leader.valid() ? c.leader.u16(leader::kCurrentMap) : 0;
}

// The frames of this tick for the animations.
int tick_frames() { return field_context().frames_this_tick; }

// Per-frame caches: bent vertices and depth cues of the cell being drawn, reused between frames.
struct VertexCaches {
  std::vector<psyq::ShortVector> bent;
  std::vector<std::int32_t> depth_cue;
};
VertexCaches& caches() {
  static VertexCaches c;
  return c;
}

}  // namespace

// ---- Fog and projection checks ----

void fog_colours(int far_r, int far_g, int far_b, std::span<const std::int32_t> depth_cues,
                 std::span<std::uint32_t> out) {
  psyq::GteState& g = psyq::gte_state();
  g.far_colour = {far_r, far_g, far_b};
  const std::size_t n = std::min(depth_cues.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t colour = 0;
    psyq::gte_depth_colour(0, depth_cues[i], colour);
    out[i] = colour & 0xFFFFFF;
  }
}

std::uint32_t nccs_colour(std::uint32_t colour_word) {
  std::uint32_t out = 0;
  psyq::gte_normal_colour_col(psyq::ShortVector{0, 4096, 0, 0}, colour_word, out);
  return out;
}

WorldFog world_fog_setup() {
  const WorldMapState& st = world_map_state();
  // While the screen fade is active its levels dim the far colour once more (the zone lighting has already
  // scaled `fog_colour` by them), so the distant fog goes dark ahead of the ground it covers.
  const BgTint& fade = field_bg_tint();
  const std::array<std::int32_t, 3> levels{fade.r, fade.g, fade.b};
  WorldFog fog;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int32_t fog_channel = st.fog_colour[i];
    const std::int32_t channel = fade.on ? runtime::console_div(runtime::wrap_mul(fog_channel, levels[i]), 128)
                                         : fog_channel;
    fog.far[i] = channel * 16;
  }
  return fog;
}

namespace {

// The common screen tests of both checks: any x inside 0..319 and any y above 224.
bool face_on_screen(const std::array<std::uint32_t, 4>& xy, int n) {
  bool x_in = false;
  for (int i = 0; i < n; ++i) x_in = x_in || static_cast<std::uint32_t>(sx_of(xy[i])) < kScreenWidth;
  if (!x_in) return false;
  // The console tests the first y signed and the others unsigned, so a negative y after the first counts as below.
  if (sy_of(xy[0]) < kScreenHeight) return true;
  for (int i = 1; i < n; ++i)
    if (static_cast<std::uint32_t>(sy_of(xy[i])) < kScreenHeight) return true;
  return false;
}

std::uint32_t fifo_xy(const psyq::GteState& g, int i) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(g.sx[i])) |
         static_cast<std::uint32_t>(static_cast<std::uint16_t>(g.sy[i])) << 16;
}

}  // namespace

bool project_triangle_check(ProjectedPolygon& out) {
  psyq::GteState& g = psyq::gte_state();
  const std::uint32_t flag = g.flag;
  out.screen_xy = {fifo_xy(g, 0), fifo_xy(g, 1), fifo_xy(g, 2), 0};
  psyq::gte_execute(g, psyq::kCmdNclip);
  if (g.mac0 < 0) return false;
  if ((flag & psyq::kGteFlagError) != 0) return false;
  if (!face_on_screen(out.screen_xy, 3)) return false;
  psyq::gte_execute(g, psyq::kCmdAvsz3);
  if (g.ot_z > kMaxAverageDepth) return false;
  out.z = g.ot_z / 2;
  return true;
}

bool project_quad_check(ProjectedPolygon& out, std::uint32_t first_flag, std::uint32_t first_xy) {
  psyq::GteState& g = psyq::gte_state();
  const std::uint32_t flag = g.flag;
  out.screen_xy = {first_xy, fifo_xy(g, 0), fifo_xy(g, 1), fifo_xy(g, 2)};
  psyq::gte_execute(g, psyq::kCmdNclip);
  if (g.mac0 > kQuadClipLimit) return false;
  if (((flag | first_flag) & psyq::kGteFlagError) != 0) return false;
  if (!face_on_screen(out.screen_xy, 4)) return false;
  psyq::gte_execute(g, psyq::kCmdAvsz4);
  if (g.ot_z > kMaxAverageDepth) return false;
  out.z = g.ot_z / 2;
  return true;
}

namespace {

// Links one fog pass: a shaded semi-transparent outline of the polygon with the colours toward the far colour.
psyq::GpuPacket* fog_pass(FieldRenderContext& render, int n, const std::array<int, 3>& far,
                          const std::array<std::uint32_t, 4>& screen_xy, const std::array<std::int32_t, 4>& depth_cue) {
  std::array<std::uint32_t, 4> colours{};
  fog_colours(far[0], far[1], far[2], std::span(depth_cue.data(), static_cast<std::size_t>(n)),
              std::span(colours.data(), static_cast<std::size_t>(n)));
  if (n == 3) {
    auto* p = alloc_packet<6>(render);
    if (p == nullptr) return nullptr;
    for (int i = 0; i < 3; ++i) {
      p->words[static_cast<std::size_t>(2 * i)] = colours[static_cast<std::size_t>(i)];
      p->words[static_cast<std::size_t>(2 * i + 1)] = screen_xy[static_cast<std::size_t>(i)];
    }
    p->words[0] |= kCodeFogTri << 24;
    return &p->head;
  }
  auto* p = alloc_packet<8>(render);
  if (p == nullptr) return nullptr;
  for (int i = 0; i < 4; ++i) {
    p->words[static_cast<std::size_t>(2 * i)] = colours[static_cast<std::size_t>(i)];
    p->words[static_cast<std::size_t>(2 * i + 1)] = screen_xy[static_cast<std::size_t>(i)];
  }
  p->words[0] |= kCodeFogQuad << 24;
  return &p->head;
}

// Word indexes of the palette (uv0) and texture-page (uv1) words in a textured packet.
void texture_word_indexes(std::uint32_t code, std::size_t& palette, std::size_t& page) {
  palette = 2;
  page = (code & 0x10) != 0 ? 5 : 4;  // shaded packets carry a colour word before each vertex
}

void emit_fogged(FieldRenderContext& render, const WorldFog& fog, psyq::GpuPacket* packet, int z, int n,
                 const std::array<std::uint32_t, 4>& screen_xy, const std::array<std::int32_t, 4>& depth_cue,
                 bool darken) {
  const int slot = kOtSlotWorldTerrainBase - z;
  if (z <= kFogNearZ) {
    render.link(slot, packet);
    return;
  }
  std::uint32_t* words = psyq::packet_words(packet);
  if (darken) {
    // Far polygons: the darkened palette copy and the next lower blend mode, then only the far-colour pass.
    std::size_t palette = 0, page = 0;
    texture_word_indexes(words[0] >> 24, palette, page);
    words[palette] += kFarPaletteRaise;
    words[page] -= kFarPageLower;
    if (psyq::GpuPacket* far = fog_pass(render, n, fog.far, screen_xy, depth_cue)) render.link(slot, far);
    render.link(slot, packet);
    return;
  }
  // Drawn in this order: the polygon, the grey pass in the polygon's own blend mode, the additive mode, the
  // far-colour pass. Within a slot the packet linked last is drawn first, so they are linked backwards.
  if (psyq::GpuPacket* far = fog_pass(render, n, fog.far, screen_xy, depth_cue)) {
    render.link(slot, far);
    auto* mode = alloc_packet<2>(render);
    if (mode != nullptr) {
      mode->words = fog.additive_mode;
      render.link(slot, &mode->head);
    }
  }
  if (psyq::GpuPacket* grey = fog_pass(render, n, {kFogGrey, kFogGrey, kFogGrey}, screen_xy, depth_cue))
    render.link(slot, grey);
  render.link(slot, packet);
}

}  // namespace

void emit_fogged_triangle(FieldRenderContext& render, const WorldFog& fog, psyq::GpuPacket* packet, int z,
                          const std::array<std::uint32_t, 4>& screen_xy, const std::array<std::int32_t, 4>& depth_cue) {
  emit_fogged(render, fog, packet, z, 3, screen_xy, depth_cue, z >= kFogFarZ);
}

void emit_fogged_quad(FieldRenderContext& render, const WorldFog& fog, psyq::GpuPacket* packet, int z,
                      const std::array<std::uint32_t, 4>& screen_xy, const std::array<std::int32_t, 4>& depth_cue,
                      bool flat) {
  // Shaded quads keep both passes at any depth; only flat ones switch to the darkened palette.
  emit_fogged(render, fog, packet, z, 4, screen_xy, depth_cue, flat && z >= kFogFarZ);
}

// ---- Terrain blocks ----

namespace {

// Byte size of each polygon group's records (group 1 first).
constexpr std::array<std::size_t, kGroups> kGroupRecordBytes = {24, 20, 16, 16, 32, 24, 20, 20, 16, 24, 32};

// A decoded terrain polygon: vertex indexes of the cell in packet order and the packet's texture and colour words.
struct DrawnPolygon {
  int vertices = 3;
  std::array<int, 4> refs{};
  std::uint32_t uv0 = 0;  // with the palette
  std::uint32_t uv1 = 0;  // with the texture page
  std::uint32_t uv2 = 0;
  std::uint32_t uv3 = 0;
  std::array<std::uint32_t, 4> colours{};  // before lighting
  std::uint32_t code = 0;
  bool flat = false;
  bool fog = true;
};

// Reads a record of group `group` (1-11; 6 and 8 are not drawn) into a polygon.
bool decode_record(int group, std::span<const std::uint8_t> r, DrawnPolygon& p) {
  const auto ref16 = [&](std::size_t at) { return static_cast<int>(u16_at(r, at) >> 2); };
  const auto grey = [&](std::size_t at) { return rgb_word(r[at], r[at], r[at]); };
  const auto rgb_at = [&](std::size_t at) { return rgb_word(r[at], r[at + 1], r[at + 2]); };
  p.uv0 = u32_at(r, 0);
  p.uv1 = u32_at(r, 4) & 0x00FFFFFF;
  switch (group) {
    case 1:
    case 10:
      p.code = group == 1 ? kCodeShadedTexTri : kCodeSemiShadedTexTri;
      p.fog = group == 1;
      p.uv1 = u16_at(r, 4) | static_cast<std::uint32_t>(r[19]) << 16;
      p.uv2 = static_cast<std::uint32_t>(r[11] | r[15] << 8);
      p.refs = {ref16(20), ref16(22), ref16(6), 0};
      p.colours = {rgb_at(8), rgb_at(12), rgb_at(16), 0};
      return true;
    case 2:
      p.code = kCodeShadedTexTri;
      p.uv2 = u16_at(r, 8);
      p.refs = {ref16(16), ref16(10), ref16(18), 0};
      p.colours = {grey(12), grey(13), grey(14), 0};
      return true;
    case 3:
      p.code = kCodeShadedTexTri;
      p.uv2 = u16_at(r, 8);
      p.refs = {r[10], r[7], r[11], 0};
      p.colours = {grey(12), grey(13), grey(14), 0};
      return true;
    case 4:
      p.code = kCodeFlatTexTri;
      p.flat = true;
      p.uv2 = u16_at(r, 8);
      p.refs = {ref16(12), ref16(10), ref16(14), 0};
      p.colours = {grey(7), 0, 0, 0};
      return true;
    case 5:
    case 11:
      p.code = group == 5 ? kCodeShadedTexQuad : kCodeSemiShadedTexQuad;
      p.fog = group == 5;
      p.vertices = 4;
      p.uv2 = static_cast<std::uint32_t>(r[11] | r[15] << 8);
      p.uv3 = static_cast<std::uint32_t>(r[19] | r[23] << 8);
      p.refs = {ref16(24), ref16(26), ref16(28), ref16(30)};
      p.colours = {rgb_at(8), rgb_at(12), rgb_at(16), rgb_at(20)};
      return true;
    case 7:
      p.code = kCodeShadedTexQuad;
      p.vertices = 4;
      p.uv2 = u16_at(r, 8);
      p.uv3 = u16_at(r, 10);
      p.refs = {r[16], r[17], r[18], r[19]};
      p.colours = {grey(12), grey(13), grey(14), grey(15)};
      return true;
    case 9:
      p.code = kCodeFlatTexQuad;
      p.flat = true;
      p.vertices = 4;
      p.uv2 = u16_at(r, 8);
      p.uv3 = u16_at(r, 10);
      p.refs = {r[12], r[13], r[14], r[15]};
      p.colours = {grey(7), 0, 0, 0};
      return true;
    default:
      return false;
  }
}

// Builds the packet of a checked polygon with lit colours and links it with its fog passes (or directly).
void draw_polygon(FieldRenderContext& render, const WorldFog& fog, const DrawnPolygon& p, const ProjectedPolygon& proj,
                  const std::array<std::int32_t, 4>& depth_cue) {
  std::array<std::uint32_t, 4> lit{};
  if (p.flat) {
    lit[0] = nccs_colour(p.colours[0] | p.code << 24);
  } else {
    for (int i = 0; i < p.vertices; ++i)
      lit[static_cast<std::size_t>(i)] = nccs_colour(p.colours[static_cast<std::size_t>(i)]);
    lit[0] = (lit[0] & 0xFFFFFF) | p.code << 24;
  }
  const auto& xy = proj.screen_xy;
  psyq::GpuPacket* packet = nullptr;
  if (p.vertices == 3 && p.flat) {
    if (auto* k = alloc_packet<7>(render)) {
      k->words = {lit[0], xy[0], p.uv0, xy[1], p.uv1, xy[2], p.uv2};
      packet = &k->head;
    }
  } else if (p.vertices == 3) {
    if (auto* k = alloc_packet<9>(render)) {
      k->words = {lit[0], xy[0], p.uv0, lit[1], xy[1], p.uv1, lit[2], xy[2], p.uv2};
      packet = &k->head;
    }
  } else if (p.flat) {
    if (auto* k = alloc_packet<9>(render)) {
      k->words = {lit[0], xy[0], p.uv0, xy[1], p.uv1, xy[2], p.uv2, xy[3], p.uv3};
      packet = &k->head;
    }
  } else {
    if (auto* k = alloc_packet<12>(render)) {
      k->words = {lit[0], xy[0], p.uv0, lit[1], xy[1], p.uv1, lit[2], xy[2], p.uv2, lit[3], xy[3], p.uv3};
      packet = &k->head;
    }
  }
  if (packet == nullptr) return;
  if (!p.fog) {
    render.link(kOtSlotWorldTerrainBase - proj.z, packet);
  } else if (p.vertices == 3) {
    emit_fogged_triangle(render, fog, packet, proj.z, xy, depth_cue);
  } else {
    emit_fogged_quad(render, fog, packet, proj.z, xy, depth_cue, p.flat);
  }
}

// Bends the cell's vertices into the caches with the near matrix; returns the number cached.
std::size_t cache_cell_vertices(std::span<const std::uint8_t> block, int cell, std::int64_t first) {
  const WorldMapState& st = world_map_state();
  const std::size_t count = u16_at(block, kBlockCellCounts + 2 * static_cast<std::size_t>(cell));
  // The cell's vertex array is bounded by the block: vertices past its end are not cached and the faces that
  // name them are skipped.
  std::size_t usable = 0;
  if (first >= 0) {
    const std::int64_t room =
        (static_cast<std::int64_t>(block.size()) - first) / static_cast<std::int64_t>(kVertexBytes);
    usable = room > 0 ? std::min<std::size_t>(count, static_cast<std::size_t>(room)) : 0;
  }
  VertexCaches& c = caches();
  if (c.bent.size() < usable + 1) {
    c.bent.resize(usable + 1);
    c.depth_cue.resize(usable + 1);
  }
  psyq::GteState& g = psyq::gte_state();
  for (std::size_t i = 0; i < usable; ++i) {
    const std::size_t at = static_cast<std::size_t>(first) + i * kVertexBytes;
    const psyq::ShortVector v{static_cast<std::int16_t>(u16_at(block, at)),
                              static_cast<std::int16_t>(u16_at(block, at + 2)),
                              static_cast<std::int16_t>(u16_at(block, at + 4)), 0};
    // The depth cue of the fog is the near transform's IR0; the bend then reloads what it needs.
    psyq::gte_set_rotation(st.near_matrix);
    psyq::gte_set_translation(st.near_matrix);
    g.v[0] = {v.x, v.y, v.z};
    psyq::gte_execute(g, psyq::kCmdRtps);
    c.depth_cue[i] = g.ir0;
    const std::array<std::int32_t, 3> bent = world_bend_point(v);
    c.bent[i] = {low16(bent[0]), low16(bent[1]), low16(bent[2]), 0};
  }
  c.bent[usable] = {};
  c.depth_cue[usable] = 0;
  return usable;
}

// Projects a decoded polygon from the caches with the far matrix; false when dropped.
bool project_polygon(const DrawnPolygon& p, std::size_t cached, ProjectedPolygon& proj,
                     std::array<std::int32_t, 4>& depth_cue) {
  const VertexCaches& c = caches();
  std::array<psyq::ShortVector, 4> v{};
  for (int i = 0; i < p.vertices; ++i) {
    const auto ref = static_cast<std::size_t>(p.refs[static_cast<std::size_t>(i)]);
    if (ref >= cached) return false;  // a face that leaves the cell's vertices is skipped
    v[static_cast<std::size_t>(i)] = c.bent[ref];
    depth_cue[static_cast<std::size_t>(i)] = c.depth_cue[ref];
  }
  psyq::GteState& g = psyq::gte_state();
  const auto load = [](const psyq::ShortVector& s) { return psyq::GteVec16{s.x, s.y, s.z}; };
  if (p.vertices == 3) {
    g.v = {load(v[0]), load(v[1]), load(v[2])};
    psyq::gte_execute(g, psyq::kCmdRtpt);
    return project_triangle_check(proj);
  }
  g.v[0] = load(v[0]);
  psyq::gte_execute(g, psyq::kCmdRtps);
  const std::uint32_t first_flag = g.flag;
  const std::uint32_t first_xy = fifo_xy(g, 2);
  g.v = {load(v[1]), load(v[2]), load(v[3])};
  psyq::gte_execute(g, psyq::kCmdRtpt);
  return project_quad_check(proj, first_flag, first_xy);
}

}  // namespace

void world_draw_block(std::span<const std::uint8_t> block, std::uint16_t mask) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return;
  const WorldMapState& st = world_map_state();
  const WorldFog fog = world_fog_setup();
  psyq::gte_set_light_matrix(st.light_matrix);
  psyq::gte_set_colour_matrix(st.colour_matrix);
  psyq::gte_set_back_colour(0, 0, 0);

  for (int cell = 0; cell < kCells; ++cell) {
    if ((mask & (0x8000u >> cell)) == 0) continue;
    TerrainCell headers;
    if (!terrain_cell(block, cell, headers)) return;  // the block's tables do not fit: nothing more to draw
    const std::size_t cached = cache_cell_vertices(block, cell, headers.vertices);
    psyq::gte_set_rotation(st.far_matrix);
    psyq::gte_set_translation(st.far_matrix);

    std::int64_t at = headers.records;
    if (at < 0) continue;
    const auto size_of_block = static_cast<std::int64_t>(block.size());
    for (int group = 1; group <= kGroups; ++group) {
      const std::int64_t count = headers.counts[static_cast<std::size_t>(group)];
      const auto size = static_cast<std::int64_t>(kGroupRecordBytes[static_cast<std::size_t>(group - 1)]);
      for (std::int64_t k = 0; k < count; ++k, at += size) {
        // A record past the block's end ends the cell: the rest of its records lie outside too.
        if (at + size > size_of_block) {
          group = kGroups + 1;
          break;
        }
        if (group == 6 || group == 8) continue;
        DrawnPolygon p;
        decode_record(group, block.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size)), p);
        ProjectedPolygon proj;
        std::array<std::int32_t, 4> depth_cue{};
        if (!project_polygon(p, cached, proj, depth_cue)) continue;
        draw_polygon(*render, fog, p, proj, depth_cue);
      }
    }
  }
}

// ---- Visible cells and the frame ----

void WorldBg::visible_cells(std::array<std::uint16_t, kWorldBlockSlots>& masks) const {
  masks.fill(0);
  world_set_object_matrices(FxPoint{}, psyq::LongVector{4096, 4096, 4096});
  std::array<psyq::ShortVector, kWorldGridSide * kWorldGridSide> points{};
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {grid[i].x, grid[i].y, grid[i].z, 0};
  std::array<std::uint32_t, kWorldGridSide * kWorldGridSide> screen{};
  std::array<std::uint32_t, kWorldGridSide * kWorldGridSide> flags{};
  world_project_points(points, screen, flags);

  std::array<int, kWorldGridSide * kWorldGridSide> outcode{};
  std::array<std::int32_t, kWorldGridSide * kWorldGridSide> distance{};
  std::int32_t ex = 0, ez = 0;
  if (const WorldCamera* cam = world_camera()) {
    ex = cam->move_eye[0] >> 12;
    ez = cam->move_eye[2] >> 12;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (flags[i] != 0) {
      outcode[i] = 15;
    } else {
      const std::int32_t x = sx_of(screen[i]), y = sy_of(screen[i]);
      outcode[i] = (x < 0 ? 1 : 0) | (x >= kScreenWidth ? 2 : 0) | (y < 0 ? 4 : 0) | (y > 223 ? 8 : 0);
    }
    const std::int32_t dx = (ex - points[i].x) >> 8, dz = (ez - points[i].z) >> 8;
    distance[i] = dx * dx + dz * dz;
  }

  struct Candidate {
    int cell = 0;  // row * 12 + column over the 12 x 12 cells
    std::int32_t key = 0;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(kCellSide * kCellSide);
  std::array<bool, kCellSide * kCellSide> taken{};
  for (int row = 0; row < kCellSide; ++row) {
    for (int col = 0; col < kCellSide; ++col) {
      const int a = row * kWorldGridSide + col, b = a + 1, c = a + kWorldGridSide, d = c + 1;
      const std::size_t ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b),
                        uc = static_cast<std::size_t>(c), ud = static_cast<std::size_t>(d);
      const bool outside = (outcode[ua] & outcode[ub]) != 0 && (outcode[ub] & outcode[ud]) != 0 &&
                           (outcode[ud] & outcode[uc]) != 0 && (outcode[uc] & outcode[ua]) != 0;
      const std::int32_t key = distance[ua] + distance[ub] + distance[uc] + distance[ud];
      if (outside || key > kWorldCellDistanceLimit) continue;
      candidates.push_back({row * kCellSide + col, key});
      taken[static_cast<std::size_t>(row * kCellSide + col)] = true;
    }
  }
  // The cells around the view's own cell are always drawn.
  const auto cell_of = [](std::int32_t v) {
    const std::int32_t m = ((v % kWorldBlockUnits) + kWorldBlockUnits) % kWorldBlockUnits;
    return m / kWorldCellUnits3072;
  };
  const int vc = cell_of(view_x) + 4, vr = cell_of(view_z) + 4;
  for (int row = vr - 1; row <= vr + 1; ++row) {
    for (int col = vc - 1; col <= vc + 1; ++col) {
      const int cell = row * kCellSide + col;
      if (taken[static_cast<std::size_t>(cell)]) continue;
      candidates.push_back({cell, 0});
      taken[static_cast<std::size_t>(cell)] = true;
    }
  }
  // Selection sort of the first 18 (the first minimum wins).
  const std::size_t keep = std::min<std::size_t>(candidates.size(), kWorldCellsDrawn);
  for (std::size_t i = 0; i < keep; ++i) {
    std::size_t best = i;
    for (std::size_t j = i + 1; j < candidates.size(); ++j)
      if (candidates[j].key < candidates[best].key) best = j;
    std::swap(candidates[i], candidates[best]);
    const int row = candidates[i].cell / kCellSide, col = candidates[i].cell % kCellSide;
    const std::size_t block = static_cast<std::size_t>((row / 4) * 3 + col / 4);
    masks[block] = static_cast<std::uint16_t>(masks[block] | (0x8000u >> ((row % 4) * 4 + col % 4)));
  }
}

void WorldBg::draw() {
  std::array<std::uint16_t, kWorldBlockSlots> masks{};
  visible_cells(masks);
  WorldMapState& st = world_map_state();
  if (!st.block_buffer.empty()) {
    for (int k = 0; k < kWorldBlockSlots; ++k) {
      const std::int16_t entry = st.loaded_blocks[static_cast<std::size_t>(k)];
      if (entry == -1) continue;
      const auto it = std::find(st.wanted_blocks.begin(), st.wanted_blocks.end(), entry);
      if (it == st.wanted_blocks.end()) continue;  // the view moved away: not drawn this frame
      const auto f = static_cast<std::size_t>(it - st.wanted_blocks.begin());
      if (masks[f] == 0) continue;
      const std::size_t begin = static_cast<std::size_t>(k) * kWorldBlockBytes;
      if (begin + kWorldBlockBytes > st.block_buffer.size()) continue;
      world_set_object_matrices(from_whole(whole_point(kBlockCentres[f % 3], 0, kBlockCentres[f / 3])),
                                psyq::LongVector{4096, 4096, 4096});
      world_draw_block(std::span<const std::uint8_t>(st.block_buffer).subspan(begin, kWorldBlockBytes), masks[f]);
    }
  }
  if (world_number() == 2) world_draw_barrier(*this);
  world_anim_textures_step(tick_frames());
  world_draw_sky(*this);
}

// ---- Barrier ----

namespace {

// Projects four object-space points with the loaded object matrix: screen words and the quad's average depth.
void project_plain_quad(const std::array<psyq::ShortVector, 4>& v, std::array<std::uint32_t, 4>& xy, int& depth) {
  psyq::GteState& g = psyq::gte_state();
  const auto load = [](const psyq::ShortVector& s) { return psyq::GteVec16{s.x, s.y, s.z}; };
  g.v[0] = load(v[0]);
  psyq::gte_execute(g, psyq::kCmdRtps);
  xy[0] = fifo_xy(g, 2);
  g.v = {load(v[1]), load(v[2]), load(v[3])};
  psyq::gte_execute(g, psyq::kCmdRtpt);
  xy[1] = fifo_xy(g, 0);
  xy[2] = fifo_xy(g, 1);
  xy[3] = fifo_xy(g, 2);
  psyq::gte_execute(g, psyq::kCmdAvsz4);
  depth = g.ot_z;
}

// Draws one circle's curtain; false when an allocation failed (the barrier stops there).
bool draw_barrier_circle(FieldRenderContext& render, const WorldBg& bg, const BarrierCircle& circle) {
  using runtime::wrap_mul;
  const WorldMapState& st = world_map_state();
  const std::int32_t e = field_atan2(bg.view_z - circle.z, bg.view_x - circle.x);
  const std::int32_t dx = circle.x + wrap_mul(psyq::fixed_cos(e), circle.r) / 4096 - bg.view_x;
  const std::int32_t dz = circle.z + wrap_mul(psyq::fixed_sin(e), circle.r) / 4096 - bg.view_z;
  if (std::abs(dx) >= circle.r || std::abs(dz) >= circle.r) return true;
  const std::int32_t d = field_sqrt(dx * dx + dz * dz);
  if (d >= kBarrierReach) return true;
  const std::int32_t intensity = d <= kBarrierFull ? 255 : (kBarrierReach - d) / 24;

  // The arc runs from behind the nearest point toward the side the camera looks at.
  std::int32_t side = (world_view_heading() - e) & 0xFFF;
  if (side >= 2048) side -= 4096;
  const std::int32_t start = side >= 0 ? e - 256 : e + 256;
  const std::int32_t step = side >= 0 ? 51 : -51;
  std::int16_t ox = 0, oz = 0;
  bg.block_origin(ox, oz);
  world_set_object_matrices(FxPoint{}, psyq::LongVector{4096, 4096, 4096});
  std::array<std::array<std::int32_t, 3>, kBarrierColumns + 1> arc{};
  for (int j = 0; j <= kBarrierColumns; ++j) {
    const std::int32_t a = start + step * j;
    const psyq::ShortVector p{low16(circle.x + wrap_mul(psyq::fixed_cos(a), circle.r) / 4096 - ox),
                              static_cast<std::int16_t>(kBarrierBase),
                              low16(circle.z + wrap_mul(psyq::fixed_sin(a), circle.r) / 4096 - oz), 0};
    arc[static_cast<std::size_t>(j)] = world_bend_to_block(p);
  }
  world_set_rotated_matrices(FxPoint{}, {0, 0, 0}, psyq::LongVector{4096, 4096, 4096});

  constexpr std::array<int, kBarrierColumns + 1> kEdge = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 0};
  const std::int32_t tint_red = st.tint[0];
  for (int col = 0; col < kBarrierColumns; ++col) {
    const auto& l = arc[static_cast<std::size_t>(col)];
    const auto& r = arc[static_cast<std::size_t>(col + 1)];
    const std::int32_t left = (kEdge[static_cast<std::size_t>(col)] * intensity / 5) * tint_red / 128;
    const std::int32_t right = (kEdge[static_cast<std::size_t>(col + 1)] * intensity / 5) * tint_red / 128;
    for (int row = 0; row < kBarrierRows; ++row) {
      const std::int32_t y0 = -kBarrierRowHeight * row, y1 = y0 - kBarrierRowHeight;
      const std::array<psyq::ShortVector, 4> v = {{{low16(l[0]), low16(l[1] + y0), low16(l[2]), 0},
                                                   {low16(r[0]), low16(r[1] + y0), low16(r[2]), 0},
                                                   {low16(l[0]), low16(l[1] + y1), low16(l[2]), 0},
                                                   {low16(r[0]), low16(r[1] + y1), low16(r[2]), 0}}};
      std::array<std::uint32_t, 4> xy{};
      int depth = 0;
      project_plain_quad(v, xy, depth);
      // The three lowest rows fade in by thirds; higher rows take the full value.
      const auto ramp = [&](std::int32_t value, int third) { return row < 3 ? value * third / 3 : value; };
      const int low = row < 3 ? row : 3, high = row < 3 ? row + 1 : 3;
      auto* quad = alloc_packet<8>(render);
      if (quad == nullptr) return false;
      quad->words = {rgb_word(ramp(left, low), 0, 0) | kCodeFogQuad << 24,
                     xy[0],
                     rgb_word(ramp(right, low), 0, 0),
                     xy[1],
                     rgb_word(ramp(left, high), 0, 0),
                     xy[2],
                     rgb_word(ramp(right, high), 0, 0),
                     xy[3]};
      auto* mode = alloc_packet<2>(render);
      if (mode == nullptr) return false;
      mode->words = WorldFog{}.additive_mode;
      const int slot = kOtSlotWorldTerrainBase - std::clamp(depth / 2 + 2, 0, 2047);
      render.link(slot, &quad->head);
      render.link(slot, &mode->head);
    }
  }
  return true;
}

}  // namespace

void world_draw_barrier(const WorldBg& bg) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return;
  for (const BarrierCircle& circle : kBarrierCircles)
    if (!draw_barrier_circle(*render, bg, circle)) return;
}

// ---- Sky and horizon ----

namespace {

// Rotates a screen point about a centre by -roll.
std::uint32_t rotate_about(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, std::int32_t roll) {
  const std::int32_t c = psyq::fixed_cos(-roll), s = psyq::fixed_sin(-roll);
  const std::int32_t dx = x - cx, dy = y - cy;
  return xy_word(cx + runtime::sra(dx * c - dy * s, 12), cy + runtime::sra(dx * s + dy * c, 12));
}

}  // namespace

void world_draw_sky(const WorldBg& bg) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return;
  WorldMapState& st = world_map_state();
  const std::int32_t heading = world_view_heading();
  const auto mod_block = [](std::int32_t v) { return ((v % kWorldBlockUnits) + kWorldBlockUnits) % kWorldBlockUnits; };
  const std::int32_t ax = mod_block(bg.view_x) + psyq::fixed_cos(heading) * kSkyAhead / 4096;
  const std::int32_t az = mod_block(bg.view_z) + psyq::fixed_sin(heading) * kSkyAhead / 4096;
  world_set_object_matrices(FxPoint{}, psyq::LongVector{4096, 4096, 4096});
  std::array<psyq::ShortVector, 6> points{};
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {low16(ax), kSkyHeights[i], low16(az), 0};
  std::array<std::uint32_t, 6> screen{};
  std::array<std::uint32_t, 6> flags{};
  world_project_points(points, screen, flags);
  if ((flags[5] & psyq::kGteFlagError) != 0) return;  // the point under the horizon lies behind the camera

  const std::int32_t px = sx_of(screen[5]), py = sy_of(screen[5]);
  const std::int32_t roll = st.roll;
  const std::uint32_t top = rgb_word(st.sky_colours[0], st.sky_colours[2], st.sky_colours[4]);
  const std::uint32_t horizon = rgb_word(st.sky_colours[1], st.sky_colours[3], st.sky_colours[5]);
  const std::uint32_t ground = rgb_word(st.tint[0] * st.fog_colour[0] / 128, st.tint[1] * st.fog_colour[1] / 128,
                                        st.tint[2] * st.fog_colour[2] / 128);
  struct Band {
    std::int32_t y_top, y_bottom;
    std::uint32_t c_top, c_bottom;
  };
  const std::array<Band, 3> bands = {{{sy_of(screen[0]) - kSkyBandAbove, sy_of(screen[0]), top, top},
                                      {sy_of(screen[0]), sy_of(screen[1]), top, horizon},
                                      {sy_of(screen[1]), sy_of(screen[2]), horizon, ground}}};
  for (const Band& b : bands) {
    auto* quad = alloc_packet<8>(*render);
    if (quad == nullptr) return;
    quad->words = {b.c_top | kCodeSkyBand << 24,
                   rotate_about(kSkyLeft, b.y_top, px, py, roll),
                   b.c_top,
                   rotate_about(kSkyRight, b.y_top, px, py, roll),
                   b.c_bottom,
                   rotate_about(kSkyLeft, b.y_bottom, px, py, roll),
                   b.c_bottom,
                   rotate_about(kSkyRight, b.y_bottom, px, py, roll)};
    render->link(kOtSlotWorldSky, &quad->head);
  }

  // The horizon band: L texels over 180 pixels on each side of the screen centre, in strips that wrap at 256.
  const std::int32_t half_fov = field_atan2(
      160, runtime::sra(runtime::wrap_mul(st.zoom, static_cast<std::int32_t>(field_map_data().value_6a)), 12));
  const std::int32_t texels = ((half_fov & 0x7FF) >> 1) * 360 / 320;
  if (texels == 0) return;
  const std::int32_t y_top = sy_of(screen[3]), y_bottom = sy_of(screen[4]);
  const std::int32_t u_start = (-(heading >> 1)) & 0xFF;
  const std::uint32_t colour = rgb_word(st.tint[0], st.tint[1], st.tint[2]);
  // t runs over texels from the screen centre: -texels..texels, strips cut where u_start + t crosses 256.
  std::int32_t t = -texels;
  while (t < texels) {
    const std::int32_t u = (u_start + t) & 0xFF;
    const std::int32_t t_end = std::min(texels, t + (256 - u));
    const std::int32_t x0 = 160 + t * kHorizonHalfWidth / texels;
    const std::int32_t x1 = 160 + t_end * kHorizonHalfWidth / texels;
    const std::int32_t u1 = std::min(255, u + (t_end - t));
    auto* quad = alloc_packet<9>(*render);
    if (quad == nullptr) return;
    quad->words = {colour | kCodeHorizon << 24,
                   rotate_about(x0, y_top, px, py, roll),
                   static_cast<std::uint32_t>(u) | static_cast<std::uint32_t>(kHorizonPalette) << 16,
                   rotate_about(x1, y_top, px, py, roll),
                   static_cast<std::uint32_t>(u1) | static_cast<std::uint32_t>(kHorizonPage) << 16,
                   rotate_about(x0, y_bottom, px, py, roll),
                   static_cast<std::uint32_t>(u) | static_cast<std::uint32_t>(kHorizonTexHeight) << 8,
                   rotate_about(x1, y_bottom, px, py, roll),
                   static_cast<std::uint32_t>(u1) | static_cast<std::uint32_t>(kHorizonTexHeight) << 8};
    render->link(kOtSlotWorldHorizon, &quad->head);
    t = t_end;
  }
}

// ---- Overview map ----

namespace {

// Links packets in the order given (drawn first to last) into one slot.
void link_in_order(FieldRenderContext& render, int slot, const std::vector<psyq::GpuPacket*>& packets) {
  for (auto it = packets.rbegin(); it != packets.rend(); ++it) render.link(slot, *it);
}

template <std::size_t N>
bool add_packet(FieldRenderContext& render, std::vector<psyq::GpuPacket*>& list,
                const std::array<std::uint32_t, N>& w) {
  auto* p = alloc_packet<N>(render);
  if (p == nullptr) return false;
  p->words = w;
  list.push_back(&p->head);
  return true;
}

// The marker table of the current world map: {x, z} pairs up to x = -1.
std::vector<std::array<std::int32_t, 2>> marker_table() {
  std::vector<std::array<std::int32_t, 2>> out;
  const std::uint32_t address = world_number() == 1 ? kMarkersWorld1 : kMarkersOther;
  const std::span<const std::uint8_t> bytes = disc::image_span(kWorldProgramFile, kWorldProgramBase, address);
  for (std::size_t at = 0; at + 8 <= bytes.size() && out.size() < kMarkerTableMax; at += 8) {
    const std::int32_t x = s32_at(bytes, at);
    if (x == -1) break;
    out.push_back({x, s32_at(bytes, at + 4)});
  }
  return out;
}

std::array<std::uint32_t, 4> arrow_words(std::int32_t cx, std::int32_t cy, const std::array<std::int32_t, 3>& angles) {
  std::array<std::uint32_t, 4> w{rgb_word(160, 0, 0) | kCodeArrow << 24, 0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i)
    w[i + 1] = xy_word(cx + runtime::sra(7 * psyq::fixed_cos(angles[i]), 12),
                       cy + runtime::sra(7 * psyq::fixed_sin(angles[i]), 12));
  return w;
}

}  // namespace

void WorldBg::draw_overview_map(int mode) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || (mode != 1 && mode != 2)) return;
  const FieldContext& ctx = field_context();
  const std::int32_t heading = world_view_heading();
  const auto c = static_cast<int>((runtime::runtime_instance().vblank_count - ctx.vblank_base) % kBlinkPeriod);
  const std::int32_t g = c < 32 ? std::max(4 * c, 1) : (c < 64 ? 128 : 4 * (kBlinkPeriod - c));
  const std::uint32_t dot_grey = static_cast<std::uint32_t>((2 * g - 1) & 0xFF);
  const std::vector<std::array<std::int32_t, 2>> markers = marker_table();
  const bool riding = field_flag(kFlagRidesVehicle);
  const bool world1 = world_number() == 1;
  std::int32_t parked_x = 0, parked_z = 0;
  if (ctx.leader.valid()) {
    parked_x = ctx.leader.s32(world1 ? kParkedX1 : kParkedX2);
    parked_z = ctx.leader.s32(world1 ? kParkedZ1 : kParkedZ2);
  }
  std::vector<psyq::GpuPacket*> list;
  const auto finish = [&] { link_in_order(*render, kOtSlotWorldOverview, list); };

  if (mode == 2) {
    if (!add_packet<2>(*render, list, {0xE100025Eu, 0xE2000000u})) return finish();
    if (!add_packet<4>(*render, list,
                       {kCodeMapImage << 24 | 0x808080u, xy_word(kMapX, kMapY),
                        4u | 168u << 8 | static_cast<std::uint32_t>(kMapPalette) << 16, xy_word(kMapW, kMapH)}))
      return finish();
    const std::int32_t cx = view_x / 1024 + kMapX, cy = 216 - view_z / 1024;
    if (!add_packet<4>(*render, list, arrow_words(cx, cy, {4096 - heading, 5745 - heading, 2447 - heading})))
      return finish();
    const auto dot = [&](std::int32_t x, std::int32_t z) {
      return add_packet<3>(*render, list,
                           {rgb_word(dot_grey, dot_grey, dot_grey) | kCodeMapDot << 24,
                            xy_word(x / 1024 + 203, 217 - z / 1024), xy_word(2, 2)});
    };
    if (!riding && field_flag(kFlagVehicleAvailable) && !dot(parked_x, parked_z)) return finish();
    for (const auto& m : markers)
      if (!dot(m[0], m[1])) return finish();
    return finish();
  }

  // Mode 1: the rotating close-up around the leader inside a 108 x 84 window.
  const std::int32_t cs = psyq::fixed_cos(1024 - heading), sn = psyq::fixed_sin(1024 - heading);
  const auto place = [&](std::int32_t p, std::int32_t q) {
    return xy_word(runtime::sra(sn * q + cs * p, 12) + 258, runtime::sra(cs * q - sn * p, 12) + 174);
  };
  const bool second = render->current_buffer == &render->render_buffers[1];
  const auto area = [&](int x, int y, int w, int h) -> psyq::GpuPacket* {
    auto* p = alloc_packet<2>(*render);
    if (p == nullptr) return nullptr;
    const psyq::GpuRect r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + (second ? 224 : 0)),
                          static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
    psyq::make_area_packet(&p->head, &r);
    return &p->head;
  };
  // The packet that sets the full screen back is taken with the clipping one, before anything else: the drawing
  // may stop at any later packet, and the rest of the frame must not stay clipped to the window.
  psyq::GpuPacket* clip = area(kMapX, kMapY, kMapW, kMapH);
  psyq::GpuPacket* full = clip != nullptr ? area(0, 0, 320, 224) : nullptr;
  if (full == nullptr) return;
  list.push_back(clip);
  const auto finish_clipped = [&] {
    list.push_back(full);
    finish();
  };
  for (int i = 0; i < 9; ++i) {
    const std::int32_t p0 = (i % 3 - 1) * 216 - view_x / 512, q0 = (i / 3 - 2) * 168 + view_z / 512;
    const std::uint32_t clut = static_cast<std::uint32_t>(kMapPalette) << 16, page = 0x5Eu << 16;
    if (!add_packet<9>(*render, list,
                       {kCodeMapTile << 24 | 0x808080u, place(p0, q0), 0u | clut, place(p0 + 216, q0), 215u | page,
                        place(p0, q0 + 168), 167u << 8, place(p0 + 216, q0 + 168), 215u | 167u << 8}))
      return finish_clipped();
  }
  const int slot =
      field_flag(kFlagVehicleLeads) ? kLeadingVehicleSlot : (ctx.leader.valid() ? ctx.leader.u8(leader::kSlot) : -1);
  if (const Actor* actor = slot >= 0 ? actor_by_slot(slot) : nullptr) {
    const std::int32_t a = heading - actor->angle;
    if (!add_packet<4>(*render, list, arrow_words(258, 174, {a - 1024, a - 2673, a + 625}))) return finish_clipped();
  }
  if (!add_packet<2>(*render, list, {0xE1000236u, 0xE2000000u})) return finish_clipped();
  const auto marker = [&](std::int32_t x, std::int32_t z, std::uint16_t palette) {
    const std::int32_t p = x / 512 - view_x / 512 - 2, q = view_z / 512 - z / 512 + 2;
    const auto grey = static_cast<std::uint32_t>(g);
    return add_packet<4>(*render, list,
                         {rgb_word(grey, grey, grey) | kCodeMapMarker << 24, place(p, q),
                          170u | 18u << 8 | static_cast<std::uint32_t>(palette) << 16, xy_word(4, 4)});
  };
  for (const auto& m : markers)
    if (!marker(m[0], m[1], kMarkerPalette)) return finish_clipped();
  if (!riding && !marker(parked_x, parked_z, kVehicleMarkerPalette)) return finish_clipped();
  finish_clipped();
}

void world_render_reset_for_tests() {
  caches().bent.clear();
  caches().depth_cue.clear();
}

}  // namespace kv::game::field
