// Benchmarks of the runtime helpers: random draws, text conversion, hashing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "disc/hash.h"
#include "runtime/rng.h"
#include "runtime/text_convert.h"

namespace {

void BM_RngNext(benchmark::State& state) {
  kv::runtime::rng_seed(0x4E421714);
  for (auto _ : state) benchmark::DoNotOptimize(kv::runtime::rng_next());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RngNext);

void BM_Utf8ToUtf16(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
  std::u16string out;
  for (auto _ : state) benchmark::DoNotOptimize(kv::runtime::utf8_to_utf16(text, out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16);

void BM_Sha256(benchmark::State& state) {
  std::vector<std::uint8_t> data(8192);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(kv::disc::sha256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256);

void BM_Fnv1a(benchmark::State& state) {
  std::vector<std::uint8_t> data(8192, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(kv::disc::bytes_fnv1a(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Fnv1a);

}  // namespace
