// Benchmarks of the mods code: building the patch table for many lines over many targets.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mods/patch_table.h"

namespace {

// `lines` script lines spread over `targets` maps and `words` words of each, from 20 sources.
std::vector<kv::mods::SourcedPatch> MakeLines(int lines, int targets, int words) {
  std::mt19937 random(42);
  std::vector<kv::mods::SourcedPatch> out;
  out.reserve(static_cast<std::size_t>(lines));
  for (int i = 0; i < lines; ++i) {
    const std::string line = "script " + std::to_string(random() % targets) + " " + std::to_string(random() % words) +
                             " " + std::to_string(random() % 4) + " " + std::to_string(random() % 4);
    kv::mods::add_patch_line(line, "m/p.patch:" + std::to_string(i), static_cast<std::int32_t>(random() % 20), out);
  }
  return out;
}

// Many lines over many maps, a few words each: many small groups of lines at one place.
void BM_BuildPatchTable(benchmark::State& state) {
  const auto lines = MakeLines(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 8);
  std::size_t conflicts = 0;
  for (auto _ : state) conflicts = kv::mods::build_patch_table(lines).conflicts.size();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["conflicts"] = static_cast<double>(conflicts);
}
BENCHMARK(BM_BuildPatchTable)->Args({1000, 200})->Args({10000, 200})->Unit(benchmark::kMillisecond);

// The worst case: every line changes the same script word, so every pair of lines shares a place.
void BM_BuildPatchTableOnePlace(benchmark::State& state) {
  const auto lines = MakeLines(static_cast<int>(state.range(0)), 1, 1);
  std::size_t conflicts = 0;
  for (auto _ : state) conflicts = kv::mods::build_patch_table(lines).conflicts.size();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["conflicts"] = static_cast<double>(conflicts);
}
BENCHMARK(BM_BuildPatchTableOnePlace)->Arg(2000)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
