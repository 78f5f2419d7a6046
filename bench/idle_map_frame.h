// One frame of a field map whose script idles, measured the same way by every benchmark that compares with it
// (the field's own idle frame, and the same frame with the event sweep's hooks installed).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::bench {

/// A harness with the field's subsystems and state machine over a map of one walk region, run past the script's
/// first frame; then `state`'s iterations, one field frame each.
inline void run_idle_map_frames(benchmark::State& state) {
  kv::test::FieldHarnessOptions options;
  options.subsystems = true;
  options.state_machine = true;
  options.record_services = false;
  kv::test::FieldHarness h(options);
  kv::test::WalkRegion floor;
  floor.vertices = {{{0, 0, 0}, {0, 0, 512}, {512, 0, 0}}};
  floor.group = 126;
  h.load_map_entry(kv::test::MapEntryBuilder().walk_region(floor).bytes(), 7);
  if (h.vm().script().empty()) {
    state.SkipWithError("the map's script was not bound");
    return;
  }
  h.run_frames(2);  // the script's first frame returns; from then on it idles
  for (auto _ : state) h.run_frames(1);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace kv::bench
