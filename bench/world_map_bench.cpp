// Benchmark of a world-map frame seen from a flying vehicle: nine terrain blocks full of polygons in the cache
// around the view, the camera follow, the visible cells, the terrain with its fog passes, the sky bands and the
// horizon band, and the vehicle's 3-D model with its shadow, drawn into the field's ordering table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/bench_smoke.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/world_map/world_actors.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_controller.h"
#include "game/field/world_map/world_render.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/world_builder.h"
#include "tests/support/slz_encoder.h"

namespace {

namespace field = kv::game::field;

constexpr int kBlockUnits = 12288;
constexpr int kCellUnits = 3072;
constexpr int kFieldProgram = 3100;
constexpr int kWorldProgram = 3102;
constexpr int kVehicleKind = 1;  // the boardable vehicle: its model and its shadow
constexpr int kVehicleSlot = 13;
// The view block (4, 3) of world map 1 and the vehicle flying over its middle, 2,000 units up.
constexpr int kViewColumn = 4;
constexpr int kViewRow = 3;
constexpr int kFlightHeight = -2000;
// Vertices per cell side (a grid of (n - 1)^2 squares) and the vehicle model's rings and segments: the full run
// draws a busy frame, the smoke run a small one.
constexpr int kCellGrid = 9;
constexpr int kSmokeCellGrid = 3;
constexpr int kModelRings = 8, kModelSegments = 12;
constexpr int kSmokeModelRings = 3, kSmokeModelSegments = 4;

/// A block of 16 cells, each an n x n vertex grid over the cell's 3,072 x 3,072 units of rolling ground (heights
/// up to about 400 units, negative is up); its squares alternate between a quad of group 7 and two triangles of
/// group 2 (every other square), with grey levels that vary per square.
std::vector<std::uint8_t> busy_block(int n) {
  const int step = kCellUnits / (n - 1);
  std::vector<kv::test::TerrainSubBlock> cells(16);
  for (int c = 0; c < 16; ++c) {
    kv::test::TerrainSubBlock& cell = cells[static_cast<std::size_t>(c)];
    const int x0 = -kBlockUnits / 2 + (c % 4) * kCellUnits, z0 = -kBlockUnits / 2 + (c / 4) * kCellUnits;
    for (int r = 0; r < n; ++r) {
      for (int k = 0; k < n; ++k) {
        const int x = x0 + step * k, z = z0 + step * r;
        const double hill = 200.0 * (std::sin(x / 1900.0) + std::cos(z / 2300.0));
        cell.vertices.push_back({static_cast<std::int16_t>(-std::lround(hill + 200.0)), static_cast<std::int16_t>(z),
                                 static_cast<std::int16_t>(x)});
      }
    }
    // Faces wind a (low corner), b (one step in z), c (one step in x), d (diagonal): facing up.
    for (int r = 0; r + 1 < n; ++r) {
      for (int k = 0; k + 1 < n; ++k) {
        const auto v = [&](int dr, int dk) { return static_cast<std::uint8_t>((r + dr) * n + k + dk); };
        const auto grey = static_cast<std::uint8_t>(96 + (r * 7 + k * 13 + c * 5) % 64);
        if ((r + k) % 2 == 0) {
          cell.records[6].push_back(kv::test::BuildTerrainQuadGroup7({v(0, 0), v(1, 0), v(0, 1), v(1, 1)}, grey));
        } else {
          cell.records[1].push_back(kv::test::BuildTerrainTriangleGroup2({v(0, 0), v(1, 0), v(0, 1)}, grey));
          cell.records[1].push_back(kv::test::BuildTerrainTriangleGroup2({v(1, 0), v(1, 1), v(0, 1)}, grey));
        }
      }
    }
  }
  return kv::test::BuildTerrainBlock(cells);
}

/// The vehicle: a closed hull (an ellipsoid 600 units wide, 240 high and 1,000 long over its anchor) of
/// `rings` x `segments` triangles, its faces in turn of the four drawn sections (lit, lit textured, vertex
/// colours, vertex colours textured), wound so that the faces turned away from the camera are culled.
std::vector<kv::test::ModelObjectRecipe> vehicle_hull(int rings, int segments) {
  constexpr double kPi = 3.14159265358979323846;
  const auto point = [&](int ring, int seg) {
    const double a = kPi * ring / rings, b = 2.0 * kPi * seg / segments;
    return std::array<double, 3>{300.0 * std::sin(a) * std::cos(b), -120.0 * std::cos(a) - 160.0,
                                 500.0 * std::sin(a) * std::sin(b)};
  };
  const auto normal = [](const std::array<double, 3>& p) {
    const double x = p[0] / 300.0, y = (p[1] + 160.0) / 120.0, z = p[2] / 500.0;
    const double l = std::sqrt(x * x + y * y + z * z);
    return std::array<std::int16_t, 3>{static_cast<std::int16_t>(std::lround(4096.0 * x / l)),
                                       static_cast<std::int16_t>(std::lround(4096.0 * y / l)),
                                       static_cast<std::int16_t>(std::lround(4096.0 * z / l))};
  };
  constexpr std::array<int, 4> kSections = {2, 6, 14, 16};
  std::vector<kv::test::ModelFaceRecipe> faces;
  const auto add = [&](std::array<std::array<double, 3>, 3> p) {
    // Kept faces have cross(b - a, c - a) pointing into the hull (y down): swap b and c when it points out.
    const std::array<double, 3> u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const std::array<double, 3> w{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const std::array<double, 3> n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double out = n[0] * (p[0][0] + p[1][0] + p[2][0]) + n[1] * (p[0][1] + p[1][1] + p[2][1] + 480.0) +
                       n[2] * (p[0][2] + p[1][2] + p[2][2]);
    if (out > 0) std::swap(p[1], p[2]);
    kv::test::ModelFaceRecipe f;
    f.section = kSections[faces.size() % kSections.size()];
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) f.vertices[i][j] = static_cast<std::int16_t>(std::lround(p[i][j]));
      f.normals[i] = normal(p[i]);
      f.colours[i] = 0x00406080u + 0x00101010u * static_cast<std::uint32_t>(i);
    }
    f.colour = 0x00507090u;
    f.semi = faces.size() % 7 == 0;
    f.uv0 = 0x0000;
    f.uv1 = 0x001F;
    f.uv2 = 0x1F00;
    faces.push_back(f);
  };
  for (int ring = 0; ring < rings; ++ring) {
    for (int seg = 0; seg < segments; ++seg) {
      const int next = (seg + 1) % segments;
      if (ring > 0) add({point(ring, seg), point(ring, next), point(ring + 1, seg)});
      if (ring + 1 < rings) add({point(ring, next), point(ring + 1, next), point(ring + 1, seg)});
    }
  }
  // Two objects, as a hull and its fittings would be.
  const std::size_t half = faces.size() / 2;
  return {kv::test::ModelObjectRecipe{{faces.begin(), faces.begin() + static_cast<std::ptrdiff_t>(half)}, {}},
          kv::test::ModelObjectRecipe{{faces.begin() + static_cast<std::ptrdiff_t>(half), faces.end()}, {}}};
}

/// The vehicle model entry: the hull's model data and a 32 x 32 8-bit texture.
std::vector<std::uint8_t> vehicle_entry(int rings, int segments) {
  std::array<std::uint16_t, 256> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint16_t>(0x4210 + i);
  std::vector<std::uint16_t> pixels(16 * 32);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint16_t>(i * 0x0101u);
  return kv::test::BuildVehicleModelEntry(
      {{5, kv::test::BuildSlzBlock(1, kv::test::BuildVehicleModelData(vehicle_hull(rings, segments)))},
       {1, kv::test::BuildSlzBlock(1, kv::test::BuildVehicleModelTexture(1, palette, 16, 32, pixels))}});
}

/// The field program image with its square-root and arctangent tables (the camera's aim and the visible cells
/// measure with them), the world-map program image and the vehicle's model entry, installed as the disc.
kv::test::InstalledDiscEntries disc_entries(int rings, int segments) {
  kv::test::FieldProgramImage image;
  image.math_tables();
  return {{kFieldProgram, image.entry()},
          {kWorldProgram, kv::test::BuildWorldProgramImage({})},
          {static_cast<std::uint32_t>(field::kModelEntryKind1), vehicle_entry(rings, segments)}};
}

/// Polygon packets of the current main table by kind: textured polygons of the terrain (outside the sky's
/// slots), untextured ones there (the fog passes and the vehicle's untextured faces), and the sky's slots.
struct PolygonCount {
  int textured = 0;
  int untextured = 0;
  int sky = 0;
};
PolygonCount count_polygons(const field::FieldRenderContext& render) {
  PolygonCount n;
  const std::vector<kv::psyq::GpuPacket>& table = render.current_buffer->ot_main;
  for (std::size_t slot = 0; slot + 1 < table.size(); ++slot) {
    const kv::psyq::GpuPacket* end = &table[slot + 1];
    for (const kv::psyq::GpuPacket* p = table[slot].next; p != nullptr && p != end; p = p->next) {
      if (p->count < 4) continue;  // draw-mode packets
      const std::uint32_t code = kv::psyq::packet_words(p)[0] >> 24;
      if ((code & 0xE0) != 0x20) continue;
      const bool sky = slot == static_cast<std::size_t>(field::kOtSlotWorldSky) ||
                       slot == static_cast<std::size_t>(field::kOtSlotWorldHorizon);
      if (sky) {
        ++n.sky;
      } else if ((code & 0x04) != 0) {
        ++n.textured;
      } else {
        ++n.untextured;
      }
    }
  }
  return n;
}

void BM_WorldMapFrame(benchmark::State& state) {
  const bool smoke = kv::bench::smoke_run();
  const int grid = smoke ? kSmokeCellGrid : kCellGrid;
  const int rings = smoke ? kSmokeModelRings : kModelRings;
  const int segments = smoke ? kSmokeModelSegments : kModelSegments;

  kv::test::ActorHarnessOptions options;
  options.field.record_services = false;
  kv::test::ActorHarness h(options);
  kv::test::InstalledDisc disc(disc_entries(rings, segments));
  kv::psyq::gte_reset_defaults();  // the field program's start-up: the depth scales of the ordering tables
  // The field reads the model entry through the game's loader.
  kv::game::DiscLoader& loader =
      field::field_context().disc != nullptr ? *field::field_context().disc : kv::game::game_context()->loader;
  loader.archive = &disc.built().archive;
  h.field().globals().set_u8(field::fs::kWorldMap, 1);  // world map 1 (and the world's primitive limit)
  h.field().leader().set_u16(field::leader::kCurrentMap, 1);
  field::field_context().frames_this_tick = 1;
  field::world_actors_reset_for_tests();
  field::world_load_extra_model(h.field().field(), field::kModelEntryKind1, kVehicleKind);

  // The shadow's texture rectangle in the map text.
  std::vector<std::uint8_t>& text = field::field_map_data().text_block;
  text.assign(460, 0);
  text[450] = 8;
  text[451] = 16;
  text[452] = 40;
  text[453] = 48;

  // The world section as the map loader reads it: the globe's curvature table and the nine blocks around the
  // view block as its first blocks (which also lays out the grid the visible cells are measured on).
  field::WorldBg* bg = field::world_bg_create();
  const auto finish = [&](const char* error) {
    if (error != nullptr) state.SkipWithError(error);
    field::world_bg_destroy();
    field::world_actors_reset_for_tests();
    loader.archive = nullptr;
  };
  const std::vector<std::uint8_t> block = busy_block(grid);
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> blocks;
  for (int k = 0; k < field::kWorldBlockSlots; ++k) {
    const int column = kViewColumn - 1 + k % 3, row = kViewRow - 1 + k / 3;
    blocks.emplace_back(row * 9 + column, block);
  }
  kv::test::WorldSectionBuilder section;
  section.curve_table(kv::test::BuildGlobeCurveTable(4096)).first_blocks(blocks);
  field::world_map_load(*bg, section.bytes());
  field::WorldMapState& st = field::world_map_state();
  st.fog_colour = {48, 96, 96};
  st.sky_colours = {0, 60, 24, 184, 255, 255};
  const std::int32_t x = kViewColumn * kBlockUnits + kBlockUnits / 2, z = kViewRow * kBlockUnits + kBlockUnits / 2;
  bg->set_position(x, z);
  std::array<std::int16_t, field::kWorldBlockSlots> order{};
  field::world_select_blocks(*bg, order);
  if (st.wanted_blocks != st.loaded_blocks) {
    finish("the loaded blocks are not the ones the view wants");
    return;
  }

  field::ControllerActor* vehicle = field::as_controller(h.spawn(kVehicleSlot, 0, {x, kFlightHeight, z}));
  if (vehicle == nullptr) {
    finish("the vehicle actor was not made");
    return;
  }
  vehicle->vehicle_kind = static_cast<std::int8_t>(kVehicleKind);
  vehicle->ground = 0;
  vehicle->fixed_pose = 12;

  const field::FxPoint position = field::from_whole(field::whole_point(x, kFlightHeight, z));
  field::FieldRenderContext* render = field::field_render_context();
  // One frame of the world map: the camera follows the vehicle (turning a little each frame), the background
  // draws the terrain and the sky, the vehicle draws its model and shadow.
  const auto frame = [&] {
    render->flip();
    render->clear_ordering_tables();
    bg->follow_leader(position, 64, 0, 0);
    bg->draw();
  };
  for (auto _ : state) {
    frame();
    field::world_controller_draw(vehicle, 1);
    benchmark::DoNotOptimize(render->prim_used);
  }

  // One more frame, counted: the background's polygons, then the vehicle's.
  frame();
  const PolygonCount world = count_polygons(*render);
  const std::uint64_t world_bytes = render->prim_used;
  field::world_controller_draw(vehicle, 1);
  const PolygonCount all = count_polygons(*render);
  state.counters["primitive_bytes"] = static_cast<double>(render->prim_used);
  state.counters["terrain_polygons"] = world.textured;
  state.counters["fog_polygons"] = world.untextured;
  state.counters["sky_polygons"] = world.sky;
  // The vehicle's model faces that face the camera, and its shadow.
  state.counters["vehicle_polygons"] =
      (all.textured + all.untextured + all.sky) - (world.textured + world.untextured + world.sky);
  state.counters["vehicle_bytes"] = static_cast<double>(render->prim_used - world_bytes);
  // A frame that filled the primitive area would have dropped polygons: its time would be of less work.
  const bool full = render->prim_used + 1024 >
                    std::min<std::uint64_t>(2 * render->prim_limit, field::FieldRenderBuffer::kPrimAreaBytes);
  finish(full ? "the frame filled the primitive area" : nullptr);
}
BENCHMARK(BM_WorldMapFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
