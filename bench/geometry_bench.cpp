// Benchmarks: geometry coprocessor commands per second, and 320 x 240 movie frames decoded per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "psyq/gte.h"
#include "psyq/mdec.h"
#include "tests/psyq/mdec_reference.h"
#include "tests/support/str_encoder.h"

namespace {

using namespace kv::psyq;

// Common starting state for the three command benchmarks. The rotation is in fixed point with 4096
// as one, so the diagonal (4000, 3900, 4050) is close to an unscaled, slightly turned view.
GteState scene_state() {
  GteState g;
  gte_reset(g);
  g.rotation = {{{4000, -300, 200}, {350, 3900, -500}, {-150, 480, 4050}}};
  g.translation = {100, -50, 2000};
  g.proj_h = 1000;
  // The screen offsets carry 16 fraction bits; 160 and 120 are the centre of a 320 x 240 picture.
  g.screen_x = 160 << 16;
  g.screen_y = 120 << 16;
  g.depth_a = -4194;
  g.depth_b = 0x1400000;
  g.z_scale3 = 341;
  return g;
}

void BM_GteRtpt(benchmark::State& state) {
  GteState g = scene_state();
  std::int16_t k = 0;
  for (auto _ : state) {
    g.v = {GteVec16{k, 20, 30}, GteVec16{-40, k, 60}, GteVec16{70, -80, k}};
    gte_execute(g, 0x280030);
    benchmark::DoNotOptimize(g.sx);
    // The vertices change on every pass, so the command does not repeat one calculation. The sum
    // is an int and the cast brings it back to 16 bits: 32766 + 3 becomes -32767, and the run can
    // go on for any number of passes.
    k = static_cast<std::int16_t>(k + 3);
  }
  // One item is one command; this one transforms three vertices, so the vertex rate is three times
  // the reported rate.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GteRtpt);

void BM_GteMvmva(benchmark::State& state) {
  GteState g = scene_state();
  std::int16_t k = 0;
  for (auto _ : state) {
    g.v[0] = {k, 1000, -2000};
    gte_execute(g, 0x480012);  // rotation x v0 + translation, sf 1
    benchmark::DoNotOptimize(g.mac1);
    k = static_cast<std::int16_t>(k + 7);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GteMvmva);

void BM_GteNclip(benchmark::State& state) {
  GteState g = scene_state();
  std::int16_t k = 0;
  for (auto _ : state) {
    // The screen points are written directly, with no projection before them. With k at 0 they are
    // (0, 10), (100, 0) and (-50, 90), whose cross product is 7500.
    g.sx = {k, 100, -50};
    g.sy = {10, k, 90};
    gte_execute(g, 0x1400006);
    benchmark::DoNotOptimize(g.mac0);
    k = static_cast<std::int16_t>(k + 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GteNclip);

std::vector<std::uint8_t> test_picture() {
  std::vector<std::uint8_t> rgb(320 * 240 * 3);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const std::size_t at = static_cast<std::size_t>((y * 320 + x) * 3);
      rgb[at] = static_cast<std::uint8_t>(x * 255 / 320);
      rgb[at + 1] = static_cast<std::uint8_t>(y * 255 / 240);
      // The pattern runs from 64 to 31 x 4 + 64 = 188, so it stays within a byte.
      rgb[at + 2] = static_cast<std::uint8_t>(((x ^ y) & 31) * 4 + 64);  // some texture for the AC codes
    }
  return rgb;
}

// Decodes the frame with the decoder (timed) and with the first, plain decoder kept as the tests' reference
// (timer paused) in the same run, and reports speed_vs_reference: the reference's time over ours.
void BM_MovieFrame320x240(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int version = static_cast<int>(state.range(0));
  // The picture is encoded once, before the timing, and both decoders read the same bitstream.
  const auto frame = kv::test::BuildStrFrame(test_picture(), 320, 240, 4, version);
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint16_t> reference_codes;
  std::vector<std::uint8_t> reference_rgb;
  Clock::duration ours_time{};
  Clock::duration reference_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!decode_str_frame_rgb(frame.bitstream, 320, 240, rgb, nullptr)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rgb.data());
    ours_time += Clock::now() - start;
    state.PauseTiming();
    const auto reference_start = Clock::now();
    (void)reference::decode_bitstream(frame.bitstream, 320, 240, reference_codes);
    (void)reference::decode_macroblocks(reference_codes, 320, 240, reference_rgb);
    benchmark::DoNotOptimize(reference_rgb.data());
    reference_time += Clock::now() - reference_start;
    state.ResumeTiming();
  }
  // The check compares with the reference, not with the source picture, because the encoding is
  // lossy. It runs after the loop, on the last pass's output.
  if (rgb != reference_rgb) state.SkipWithError("the decoder and the reference disagree");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames");
  if (ours_time.count() > 0)
    state.counters["speed_vs_reference"] =
        static_cast<double>(reference_time.count()) / static_cast<double>(ours_time.count());
}
// Registers two runs, one for each bitstream version, 2 and 3.
BENCHMARK(BM_MovieFrame320x240)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
