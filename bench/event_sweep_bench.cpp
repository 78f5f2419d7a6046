// Benchmarks of the field event sweep while it is off (none of its variables set): one call of its per-frame
// entry point, and one frame of an idle map with the sweep's hooks installed, beside the field's idle-map frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/idle_map_frame.h"
#include "game/field/core/field_hooks.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tools/dev/event_sweep.h"

namespace {

// One call of event_sweep_frame after the first (which reads the environment): a few tests of remembered values.
void BM_EventSweepFrameOff(benchmark::State& state) {
  kv::tools::sweep_reset_for_tests();
  kv::test::FieldHarnessOptions options;
  options.record_services = false;
  kv::test::FieldHarness h(options);
  kv::tools::event_sweep_frame(h.field());
  for (auto _ : state) {
    kv::tools::event_sweep_frame(h.field());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  kv::tools::sweep_reset_for_tests();
}
BENCHMARK(BM_EventSweepFrameOff)->Unit(benchmark::kNanosecond);

// One frame of an idle map with the sweep's hooks installed (compare with field_bench's BM_IdleMapFrame).
void BM_IdleMapFrameWithSweepOff(benchmark::State& state) {
  kv::tools::sweep_reset_for_tests();
  kv::game::field::FieldHooks& hooks = kv::game::field::field_hooks();
  const kv::game::field::FieldHooks kept = hooks;
  kv::tools::install_event_sweep();
  kv::bench::run_idle_map_frames(state);
  hooks = kept;
  kv::tools::sweep_reset_for_tests();
}
BENCHMARK(BM_IdleMapFrameWithSweepOff)->Unit(benchmark::kMicrosecond);

}  // namespace
