// Benchmarks of the runtime helpers (random draws, text conversion, hashing) and of the headless per-vblank step.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "disc/hash.h"
#include "psyq/gpu_commands.h"
#include "psyq/gpu_library.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/controller.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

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

// A headless run's program loop: the per-vblank step with its hooks (controller callback fed by an input
// script), events and frame limit check, without presenting. Items are vblanks.
void BM_StepVblankHeadless(benchmark::State& state) {
  kv::runtime::runtime_reset();
  kv::runtime::Runtime& rt = kv::runtime::runtime_instance();
  rt.scripted_pad = {{0, 0x0040}, {30, 0x0800}, {60, 0}};
  rt.vblank_callback = kv::game::vsync_pad_callback;
  for (auto _ : state) rt.step_vblank();
  state.SetItemsProcessed(state.iterations());
  kv::runtime::runtime_reset();
}
BENCHMARK(BM_StepVblankHeadless);

// The same loop with a frame of a few thousand small flat triangles drawn before each step: what a busy
// headless frame costs beside the runtime's own part. Items are vblanks; the argument is the primitive count.
void BM_StepVblankWithFrame(benchmark::State& state) {
  kv::runtime::runtime_reset();
  kv::runtime::Runtime& rt = kv::runtime::runtime_instance();
  rt.vblank_callback = kv::game::vsync_pad_callback;
  const auto primitives = static_cast<int>(state.range(0));
  std::vector<std::uint32_t> frame;
  frame.reserve(static_cast<std::size_t>(primitives) * 4 + 2);
  frame.push_back(0xE3000000u);                        // drawing area from (0, 0)
  frame.push_back(0xE4000000u | (239u << 10) | 319u);  // to (319, 239)
  for (int i = 0; i < primitives; ++i) {
    const auto x = static_cast<std::uint32_t>((i * 7) % 300);
    const auto y = static_cast<std::uint32_t>((i * 13) % 220);
    frame.push_back(0x20000000u | static_cast<std::uint32_t>((i * 2654435761u) & 0xFFFFFFu));  // flat triangle
    frame.push_back((y << 16) | x);
    frame.push_back((y << 16) | (x + 12));
    frame.push_back(((y + 12) << 16) | x);
  }
  for (auto _ : state) {
    kv::psyq::gpu_run_packets(kv::psyq::gpu_state(), frame.data(), frame.size());
    rt.step_vblank();
  }
  state.SetItemsProcessed(state.iterations());
  kv::runtime::runtime_reset();
}
BENCHMARK(BM_StepVblankWithFrame)->Arg(3000);

}  // namespace
