// Benchmark: seconds of 44.1 kHz stereo audio rendered per CPU second with all 24 voices playing and reverb on,
// against the per-sample path and against the runs with the plain forms (no SIMD), in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <vector>

#include "psyq/spu.h"
#include "psyq/spu_library.h"

namespace {

using namespace kv::psyq;

void setup_full_load() {
  spu_reset();
  spu_library_reset();
  // A four-block looping sample with changing values, so the decoder and the interpolation do real work.
  for (std::uint32_t b = 0; b < 4; ++b) {
    std::uint8_t* block = spu().ram.data() + 0x1000 + 16 * b;
    block[0] = static_cast<std::uint8_t>(0x10 | (b + 2));
    block[1] = b == 0 ? 6 : (b == 3 ? 3 : 2);
    for (int i = 2; i < 16; ++i) block[i] = static_cast<std::uint8_t>(0x37 * (i + b));
  }
  for (std::uint32_t v = 0; v < 24; ++v) {
    spu_write_register(v * 16 + 0, 0x1000);
    spu_write_register(v * 16 + 2, 0x1000);
    spu_write_register(v * 16 + 4, static_cast<std::uint16_t>(0x0800 + 0x100 * v));
    spu_write_register(v * 16 + 6, 0x1000 / 8);
    spu_write_register(v * 16 + 8, 0x00FF);
    spu_write_register(v * 16 + 10, 0x0000);
  }
  // A reverb with every stage in use, writing into a work area at the top of sound RAM.
  spu_write_register(kSpuRegReverbStart, 0xE000);
  const std::array<std::uint16_t, 32> config = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                                                0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                                                0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                                                0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000};
  for (std::uint32_t i = 0; i < 32; ++i) spu_write_register(kSpuRegReverbConfig + 2 * i, config[i]);
  spu_write_register(kSpuRegReverbVolLeft, 0x3000);
  spu_write_register(kSpuRegReverbVolRight, 0x3000);
  spu_write_register(kSpuRegReverbOnLo, 0xFFFF);
  spu_write_register(kSpuRegReverbOnHi, 0x00FF);
  spu_write_register(kSpuRegMainVolLeft, 0x3FFF);
  spu_write_register(kSpuRegMainVolRight, 0x3FFF);
  spu_write_register(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute | kSpuCtrlReverbWrites);
  spu_write_register(kSpuRegKeyOnLo, 0xFFFF);
  spu_write_register(kSpuRegKeyOnHi, 0x00FF);
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Each iteration renders a second of audio three times, alternating: through the renderer as the game uses it
// (runs between events rendered voice by voice, SIMD forms where the processor has them), through the per-sample
// path alone (the reference), and through the runs with the plain forms. Alternating in one run keeps the ratios
// fair on a loaded machine.
void BM_Render24VoicesWithReverb(benchmark::State& state) {
  setup_full_load();
  std::vector<std::int16_t> out(2 * 44100);
  double fast = 0, plain = 0, no_simd = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    spu_render_samples(out.data(), 44100);  // one second of audio
    benchmark::DoNotOptimize(out.data());
    const double t1 = cpu_seconds();
    spu_set_run_rendering(false);
    spu_render_samples(out.data(), 44100);
    benchmark::DoNotOptimize(out.data());
    spu_set_run_rendering(true);
    const double t2 = cpu_seconds();
    spu_set_simd(false);
    spu_render_samples(out.data(), 44100);
    benchmark::DoNotOptimize(out.data());
    spu_set_simd(true);
    fast += t1 - t0;
    plain += t2 - t1;
    no_simd += cpu_seconds() - t2;
  }
  const double seconds = static_cast<double>(state.iterations());
  state.counters["audio_seconds_per_cpu_second"] = fast > 0 ? seconds / fast : 0;
  state.counters["per_sample_path_audio_seconds_per_cpu_second"] = plain > 0 ? seconds / plain : 0;
  state.counters["ratio_vs_per_sample_path"] = fast > 0 ? plain / fast : 0;
  state.counters["ratio_vs_runs_without_simd"] = fast > 0 ? no_simd / fast : 0;
}
BENCHMARK(BM_Render24VoicesWithReverb)->Unit(benchmark::kMillisecond);

}  // namespace
