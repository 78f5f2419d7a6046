// Benchmarks of the field: script VM words per second on a busy loop of arithmetic and variable words, and the
// cost of one frame of an idle map (flip, ordering tables cleared, the state machine and every standing task).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_smoke.h"
#include "bench/idle_map_frame.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"

namespace {

using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;
using kv::test::TypedOperand;
using kv::test::VarOperand;

// Operation codes of the busy loop.
constexpr std::uint8_t kStoreNext32 = 0x1A;  // variable = next word
constexpr std::uint8_t kAddNext = 0x23;      // accumulator = variable + next word
constexpr std::uint8_t kAddInPlace = 0x4D;   // variable += next word
constexpr std::uint8_t kMulInPlace = 0x51;   // variable *= next word
constexpr std::uint8_t kXorInPlace = 0x5B;   // variable ^= next word
constexpr std::uint8_t kIncrement = 0x47;
constexpr std::uint8_t kDecrement = 0x48;
constexpr std::uint8_t kPush32 = 0x0B;  // push a 32-bit variable

// Script globals of the loop, away from the VM's own words.
constexpr std::uint32_t kCounter = 0x200;
constexpr std::uint32_t kA = 0x204;
constexpr std::uint32_t kB = 0x208;
constexpr std::uint32_t kC = 0x20C;
constexpr std::uint32_t kD = 0x210;

// Loop passes in one frame: the words of a frame stay below the VM's per-frame limit.
constexpr std::int32_t kPasses = 50000;
constexpr std::int32_t kSmokePasses = 500;

// Each frame: the counter set, then `passes` passes of arithmetic on four globals, the counter counted down and
// tested; then the sleep that ends the frame, and back to the start in the next one.
ScriptBuilder busy_script(std::int32_t passes) {
  ScriptBuilder s;
  s.label("frame").op(kStoreNext32, VarOperand(ScriptGlobal(kCounter)), static_cast<std::uint32_t>(passes));
  s.label("loop")
      .op(kAddInPlace, TypedOperand(ScriptType::kS32, ScriptGlobal(kA)), 3)
      .op(kMulInPlace, TypedOperand(ScriptType::kS32, ScriptGlobal(kB)), 5)
      .op(kXorInPlace, TypedOperand(ScriptType::kU32, ScriptGlobal(kC)), 0x55AA)
      .op(kIncrement, TypedOperand(ScriptType::kS16, ScriptGlobal(kD)))
      .op(kAddNext, TypedOperand(ScriptType::kS32, ScriptGlobal(kA)), 7)
      .op(kDecrement, TypedOperand(ScriptType::kS32, ScriptGlobal(kCounter)))
      .op(kPush32, VarOperand(ScriptGlobal(kCounter)))
      .jump_if_zero("done")
      .jump("loop");
  s.label("done").sleep(1).jump("frame");
  return s;
}

void BM_ScriptVmBusyLoop(benchmark::State& state) {
  const std::int32_t passes = kv::bench::smoke_run() ? kSmokePasses : kPasses;
  kv::test::FieldHarnessOptions options;
  options.render = false;
  options.record_services = false;
  kv::test::FieldHarness h(options);
  const ScriptBuilder s = busy_script(passes);
  h.bind(s);
  // Words of one busy frame: the jump back and the counter's store, every pass but the last one's jump, the sleep.
  const auto loop_words = static_cast<std::int64_t>(s.label_index("done") - s.label_index("loop"));
  const std::int64_t frame_words = 1 + 2 + loop_words * passes - 1 + 1;
  // One frame first, to show the loop runs as counted: every pass counted down, the 16-bit global raised by one
  // a pass.
  h.vm().run();
  if (h.globals().s32(kCounter) != 0 || h.globals().u16(kD) != static_cast<std::uint16_t>(passes)) {
    state.SkipWithError("the busy loop did not run its passes");
    return;
  }
  // The sleep ends each frame's run; the next run goes on after it.
  for (auto _ : state) h.vm().run();
  benchmark::DoNotOptimize(h.globals().s32(kA));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frame_words);
  state.counters["words_per_frame"] = static_cast<double>(frame_words);
}
BENCHMARK(BM_ScriptVmBusyLoop)->Unit(benchmark::kMillisecond);

// One frame of a map whose script idles: the render context flipped and cleared, the state machine, the tasks.
void BM_IdleMapFrame(benchmark::State& state) { kv::bench::run_idle_map_frames(state); }
BENCHMARK(BM_IdleMapFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
