// Benchmarks of the disc readers: SLZ decoding throughput (bytes of output per second) on a large entry.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "disc/slz.h"
#include "tests/support/slz_encoder.h"

namespace {

// A 4 MiB synthetic program-like entry: runs, repeated records and noise, seeded so every run is the same.
std::vector<std::uint8_t> synthetic_entry() {
  std::mt19937 random(0x5EED5142u);
  std::vector<std::uint8_t> data(4u << 20);
  for (std::size_t i = 0; i < data.size();) {
    const unsigned kind = random() % 3;
    const std::size_t n = 16 + random() % 600;
    for (std::size_t k = 0; k < n && i < data.size(); ++k, ++i) {
      if (kind == 0) data[i] = static_cast<std::uint8_t>(random());
      if (kind == 1) data[i] = 0;
      if (kind == 2) data[i] = i >= 1024 ? data[i - 1024] : static_cast<std::uint8_t>(k);
    }
  }
  return data;
}

void BM_SlzDecode(benchmark::State& state) {
  static const std::vector<std::uint8_t> data = synthetic_entry();
  const std::vector<std::uint8_t> block = kv::test::BuildSlzBlock(static_cast<std::uint8_t>(state.range(0)), data);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (!kv::disc::slz_unpack_block(block, 0, out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SlzDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
