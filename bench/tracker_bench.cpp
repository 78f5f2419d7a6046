// Benchmark of the tracker's world-map render: a 2048 x 1592 image drawn at 6144 x 4776 from 63 terrain blocks.
#include <benchmark/benchmark.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "bench/bench_smoke.h"
#include "game/ap/json.h"
#include "tests/support/disc_builder.h"
#include "tests/support/tracker_builder.h"
#include "tools/tracker_canvas.h"
#include "tools/tracker_world.h"

namespace {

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
  for (int z = 0; z <= kGrid; ++z) {
    for (int x = 0; x <= kGrid; ++x) {
      sub.vertices.push_back({static_cast<std::int16_t>((x * 37 + z * 11) % 200),
                              static_cast<std::int16_t>(6144 - z * step), static_cast<std::int16_t>(x * step - 6144)});
    }
  }
  for (int z = 0; z < kGrid; ++z) {
    for (int x = 0; x < kGrid; ++x) {
      kv::test::TerrainFace face;
      face.tpage = 0x88;
      face.clut = static_cast<std::uint16_t>(480 << 6);
      face.u = {0, 255, 0, 255};
      face.v = {0, 0, 255, 255};
      for (auto& c : face.rgb) c = {128, 120, 136};
      const auto v = static_cast<std::uint16_t>(z * (kGrid + 1) + x);
      face.vertex = {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + kGrid + 1),
                     static_cast<std::uint16_t>(v + kGrid + 2)};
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

void BM_RenderWorldMap3x(benchmark::State& state) {
  const auto disc = world_disc();
  kv::game::ap::Json entry;
  kv::game::ap::Json::parse(
      kv::bench::smoke_run() ? R"({"width": 256, "height": 199, "x0": 0, "z0": 86016, "units_per_pixel": 432})"
                             : R"({"width": 2048, "height": 1592, "x0": 0, "z0": 86016, "units_per_pixel": 54})",
      entry, nullptr);
  for (auto _ : state) {
    kv::tools::Background out;
    std::string error;
    if (!kv::tools::render_world_map(disc->archive, 1, entry, out, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.counters["pixels"] = benchmark::Counter(6144.0 * 4776.0 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
#ifndef _WIN32
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
}
BENCHMARK(BM_RenderWorldMap3x)->Unit(benchmark::kMillisecond);

}  // namespace
