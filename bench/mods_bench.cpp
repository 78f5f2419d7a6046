// Benchmarks of the mods code: building the patch table for many lines over many targets.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mods/patch_table.h"

namespace {

// `lines` script lines spread over `targets` maps, a few words each, from 20 sources: many same-place pairs.
std::vector<kv::mods::SourcedPatch> MakeLines(int lines, int targets) {
  std::mt19937 random(42);
  std::vector<kv::mods::SourcedPatch> out;
  out.reserve(static_cast<std::size_t>(lines));
  for (int i = 0; i < lines; ++i) {
    const std::string line = "script " + std::to_string(random() % targets) + " " + std::to_string(random() % 8) + " " +
                             std::to_string(random() % 4) + " " + std::to_string(random() % 4);
    kv::mods::add_patch_line(line, "m/p.patch:" + std::to_string(i), static_cast<std::int32_t>(random() % 20), out);
  }
  return out;
}

void BM_BuildPatchTable(benchmark::State& state) {
  const auto lines = MakeLines(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(kv::mods::build_patch_table(lines));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildPatchTable)->Args({1000, 200})->Args({10000, 200})->Unit(benchmark::kMillisecond);

}  // namespace
