// Benchmark of the tracker's world-map render: a 2048 x 1592 image drawn at 6144 x 4776 from 63 terrain blocks.
#include <benchmark/benchmark.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_smoke.h"
#include "game/ap/json.h"
#include "tests/support/disc_builder.h"
#include "tests/support/tracker_builder.h"
#include "tools/tracker/tracker_canvas.h"
#include "tools/tracker/tracker_world.h"

namespace {

// Times render_world_map on a disc built in memory and checks its pixels against a plain
// reference. world_disc stores one generated terrain block under every block number. The benchmark
// loop times the render alone; plain_render_seconds then draws the same window from the same
// archive, and its time is kept in a static for later runs. Both images must match word for word,
// or the run is reported as an error.
constexpr int kGrid = 8;  // quads per block side

std::unique_ptr<kv::test::BuiltDisc> world_disc() {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  std::vector<std::uint16_t> table(256, 0);
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0400 + i * 3 + 1);
  std::vector<std::uint16_t> pixels(128 * 256);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint16_t>(i * 0x0101u + 1);
  kv::test::ChunkStreamBuilder stream;
  stream.image(1, 512, 0, kv::test::BuildWorldImageData(table, 128, 256, pixels));
  fixture.entries[kv::tools::kWorld1Container] = kv::test::BuildChunkContainer({{3, stream.bytes()}});
  kv::test::TerrainSubBlock sub;
  const int step = kv::tools::kTerrainBlockUnits / kGrid;
  // Nine by nine vertices enclose eight by eight squares. They are pushed row by row, so vertex
  // (x, z) has index z * 9 + x, which the face loop relies on. Each holds height, z, x around the
  // block's centre, with z falling as the row number grows.
  for (int z = 0; z <= kGrid; ++z) {
    for (int x = 0; x <= kGrid; ++x) {
      sub.vertices.push_back({static_cast<std::int16_t>((x * 37 + z * 11) % 200),
                              static_cast<std::int16_t>(6144 - z * step), static_cast<std::int16_t>(x * step - 6144)});
    }
  }
  for (int z = 0; z < kGrid; ++z) {
    for (int x = 0; x < kGrid; ++x) {
      kv::test::TerrainFace face;
      // In the PlayStation's formats 0x88 selects the texture page at x = 8 * 64 = 512 with 8-bit
      // texels, and 480 << 6 the palette at row 480. The page matches the 512 given to
      // stream.image.
      face.tpage = 0x88;
      face.clut = static_cast<std::uint16_t>(480 << 6);
      face.u = {0, 255, 0, 255};
      face.v = {0, 0, 255, 255};
      for (auto& c : face.rgb) c = {128, 120, 136};
      // Corners go in Z order, not around the edge: x = 3, z = 2 gives v = 21 and corners 21, 22,
      // 30, 31.
      const auto v = static_cast<std::uint16_t>(z * (kGrid + 1) + x);
      face.vertex = {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + kGrid + 1),
                     static_cast<std::uint16_t>(v + kGrid + 2)};
      // x + z is 0, 7 or 14 for 10 of the 64 squares, so list 10 gets 10 faces and list 4 the
      // other 54.
      sub.records[(x + z) % 7 == 0 ? 10 : 4].push_back(kv::test::BuildTerrainQuad(face));
    }
  }
  const auto block = kv::test::BuildTerrainBlock({sub});
  for (std::uint32_t b = 0; b < kv::tools::kTerrainBlocksX * kv::tools::kTerrainBlocksZ; ++b) {
    fixture.entries[kv::tools::kWorld1FirstBlock + b] = block;
  }
  fixture.entries[kv::tools::kWorld1ReplacementBlock] = block;
  return kv::test::OpenBuiltDisc(fixture);
}

// The reference: the same terrain drawn as the render did before its fill went four pixels at a time, with the
// plain per-pixel fill into a 16-bit image beside the 32-bit output `out`. Seconds taken.
double plain_render_seconds(const kv::test::BuiltDisc& disc, int width, int height, std::int64_t x0, std::int64_t z0,
                            std::int64_t units, std::vector<std::uint32_t>& out) {
  // The clock starts before the texture load and the block reads, so the reference's time covers
  // everything from archive to finished 32-bit image.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint16_t> vram;
  std::string error;
  if (!kv::tools::load_world_map_vram(disc.archive, 1, vram, error)) return 0.0;
  // Output pixels per world unit: 54 units per map pixel give 3 / 54 = 1/18. The 3 has to agree
  // with kWorldRenderScale, which sizes the image below.
  const kv::tools::WorldWindow window{x0, z0, 3.0f / static_cast<float>(units)};
  std::vector<kv::tools::TerrainPrimitive> primitives;
  for (int bz = 0; bz < kv::tools::kTerrainBlocksZ; ++bz) {
    for (int bx = 0; bx < kv::tools::kTerrainBlocksX; ++bx) {
      const auto block = disc.archive.read_entry(kv::tools::kWorld1FirstBlock +
                                                 static_cast<std::uint32_t>(kv::tools::kTerrainBlocksX * bz + bx));
      if (!block) continue;
      const std::int64_t half = kv::tools::kTerrainBlockUnits / 2;
      kv::tools::append_terrain_primitives(*block, std::int64_t{kv::tools::kTerrainBlockUnits} * bx + half,
                                           std::int64_t{kv::tools::kTerrainBlockUnits} * bz + half, window, primitives);
    }
  }
  // Opaque primitives come first, then semi-transparent ones, each group from greatest depth to
  // least, so that later ones draw over earlier ones. Equal depths keep their append order; an
  // unstable sort could swap overlapping primitives and make the images differ.
  std::stable_sort(primitives.begin(), primitives.end(), [](const auto& a, const auto& b) {
    if (a.semi_transparent != b.semi_transparent) return !a.semi_transparent;
    return a.depth > b.depth;
  });
  const int w = kv::tools::kWorldRenderScale * width;
  const int h = kv::tools::kWorldRenderScale * height;
  std::vector<std::uint16_t> image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (const auto& p : primitives) {
    kv::tools::rasterize_triangle_plain(image, w, h, vram, p, 0, 1, 2);
    if (p.vertex_count == 4) kv::tools::rasterize_triangle_plain(image, w, h, vram, p, 1, 3, 2);
  }
  out.assign(image.size(), 0);
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::uint32_t p = image[i];
    // Repeats the top bits at the bottom to reach the full 8-bit range: 31 becomes 248 | 7 = 255,
    // 16 becomes 132, 0 stays 0.
    const auto widen = [](std::uint32_t c) { return c << 3 | c >> 2; };
    out[i] = 0xFF000000u | widen(p >> 10 & 31) << 16 | widen(p >> 5 & 31) << 8 | widen(p & 31);
  }
  benchmark::DoNotOptimize(out.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The world map at three times its size. Counters: peak_rss_MiB (the whole process's peak, taken before the
// reference runs) and vs_plain, the reference's time over this render's, measured in the same run.
void BM_RenderWorldMap3x(benchmark::State& state) {
  const auto disc = world_disc();
  kv::game::ap::Json entry;
  const bool smoke = kv::bench::smoke_run();
  const int width = smoke ? 256 : 2048;
  const int height = smoke ? 199 : 1592;
  // Both sizes span the same world width: 2048 * 54 = 256 * 432 = 110,592 units. The JSON repeats
  // these values as literals, so change them together, or the reference draws another window.
  const std::int64_t units = smoke ? 432 : 54;
  kv::game::ap::Json::parse(smoke ? R"({"width": 256, "height": 199, "x0": 0, "z0": 86016, "units_per_pixel": 432})"
                                  : R"({"width": 2048, "height": 1592, "x0": 0, "z0": 86016, "units_per_pixel": 54})",
                            entry, nullptr);
  const auto loop_start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    kv::tools::Background out;
    std::string error;
    if (!kv::tools::render_world_map(disc->archive, 1, entry, out, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out.pixels.data());
  }
  const double loop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_start).count();
  state.counters["pixels"] =
      benchmark::Counter(6144.0 * 4776.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The peak is the process's: taken once, before the reference (which holds two images) first runs.
  static double peak_mib = 0.0;
#ifndef _WIN32
  if (peak_mib == 0.0) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
#endif
  state.counters["peak_rss_MiB"] = peak_mib;
  // The reference runs once a process; each run's ratio takes its own mean render time.
  static double reference_seconds = 0.0;
  // Zero means not measured yet. The loop's images are gone by now, so one more render, outside
  // the timed loop, supplies the pixels to compare.
  if (reference_seconds == 0.0) {
    kv::tools::Background out;
    std::string error;
    kv::tools::render_world_map(disc->archive, 1, entry, out, error);
    std::vector<std::uint32_t> reference;
    reference_seconds = plain_render_seconds(*disc, width, height, 0, 86016, units, reference);
    if (reference != out.pixels) state.SkipWithError("the render differs from the plain per-pixel form");
  }
  // Reference time over mean render time: 2 s against 10 iterations in 5 s gives 2 * 10 / 5 = 4.
  state.counters["vs_plain"] = reference_seconds * static_cast<double>(state.iterations()) / loop_seconds;
}
BENCHMARK(BM_RenderWorldMap3x)->Unit(benchmark::kMillisecond);

}  // namespace
