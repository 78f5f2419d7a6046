// The script VM's words per second on a busy loop of global reads and stores with the hub world's overlay off
// (the VM tests one byte and never calls the hub), on without a story view (every global store passes the lock),
// and on with a story view (every global read and store passes the overlay).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_smoke.h"
#include "game/ap/ap_hooks.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/seed.h"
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
constexpr std::uint8_t kXorInPlace = 0x5B;   // variable ^= next word
constexpr std::uint8_t kDecrement = 0x48;
constexpr std::uint8_t kPush32 = 0x0B;  // push a 32-bit variable

// Globals inside the overlay's 832 bytes, so that the hub sees every access.
constexpr std::uint32_t kCounter = 0x200;
constexpr std::uint32_t kA = 0x204;
constexpr std::uint32_t kC = 0x20C;

// Loop passes in one frame: the words of a frame stay below the VM's per-frame limit (65,536 words).
constexpr std::int32_t kPasses = 8000;
constexpr std::int32_t kSmokePasses = 500;

ScriptBuilder busy_script(std::int32_t passes) {
  ScriptBuilder s;
  s.label("frame").op(kStoreNext32, VarOperand(ScriptGlobal(kCounter)), static_cast<std::uint32_t>(passes));
  s.label("loop")
      .op(kAddInPlace, TypedOperand(ScriptType::kS32, ScriptGlobal(kA)), 3)
      .op(kXorInPlace, TypedOperand(ScriptType::kU32, ScriptGlobal(kC)), 0x55AA)
      .op(kAddNext, TypedOperand(ScriptType::kS32, ScriptGlobal(kA)), 7)
      .op(kDecrement, TypedOperand(ScriptType::kS32, ScriptGlobal(kCounter)))
      .op(kPush32, VarOperand(ScriptGlobal(kCounter)))
      .jump_if_zero("done")
      .jump("loop");
  s.label("done").sleep(1).jump("frame");
  return s;
}

// Argument: 0 hub mode off, 1 hub mode on, 2 hub mode on with a story view over the chapter and step.
void BM_ScriptVmHubMode(benchmark::State& state) {
  namespace logic = kv::game::ap::logic;
  const std::int32_t passes = kv::bench::smoke_run() ? kSmokePasses : kPasses;
  kv::test::FieldHarnessOptions options;
  options.render = false;
  options.record_services = false;
  kv::test::FieldHarness h(options);
  kv::game::ap::Seed seed;
  seed.hub = state.range(0) != 0;
  logic::install_logic_hooks();
  logic::hub_state_apply(&seed);
  if (state.range(0) == 2) {
    logic::StoryView& v = logic::hub_state().view;
    v.on = 1;
    for (int i = logic::kHubChapterOffset; i < logic::kHubChapterOffset + 8; ++i) v.mask[static_cast<std::size_t>(i)] = 1;
  }
  const ScriptBuilder s = busy_script(passes);
  h.bind(s);
  const auto loop_words = static_cast<std::int64_t>(s.label_index("done") - s.label_index("loop"));
  const std::int64_t frame_words = 1 + 2 + loop_words * passes - 1 + 1;
  h.vm().run();
  if (h.globals().s32(kCounter) != 0) {
    state.SkipWithError("the busy loop did not run its passes");
  } else {
    for (auto _ : state) h.vm().run();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frame_words);
  }
  logic::hub_state_apply(nullptr);
  logic::remove_logic_hooks();
}
BENCHMARK(BM_ScriptVmHubMode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
