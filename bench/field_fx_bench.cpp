// Benchmark of the field effects: one frame of the scene renderer over a few hundred live effects of every kind
// (streaks, sparks, rings, orbs, beams, triangles, bursts and textured rings), each stepped and drawn into its
// layer's ordering table.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench/bench_smoke.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_view.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/fx/scene_renderer.h"
#include "psyq/gte_library.h"
#include "tests/support/field/field_harness.h"

namespace {

namespace field = kv::game::field;

constexpr int kEffects = 320;
constexpr int kSmokeEffects = 16;
constexpr std::int32_t kUnit = 4096;
constexpr std::int32_t kSegments = 6;
constexpr std::int32_t kLongLife = 1 << 20;

/// A 1.12 point from whole units.
field::FxPoint at(std::int32_t x, std::int32_t y, std::int32_t z) {
  return field::from_whole(field::whole_point(x, y, z));
}
kv::runtime::Whole whole(std::int32_t v) { return kv::runtime::Whole{v}; }

/// The view of the benchmark: identity matrices, the camera at the origin, the screen centre (160, 120) and
/// projection distance 256.
void plain_view(kv::test::FieldHarness& h) {
  field::FieldView& view = field::field_view();
  view = field::FieldView{};
  kv::psyq::GteMatrix identity{};
  identity.m = {{{kUnit, 0, 0}, {0, kUnit, 0}, {0, 0, kUnit}}};
  view.rotation = identity;
  view.second = identity;
  view.light_flags = field::kFieldLight0;
  view.light_dirs[0] = {0, kUnit, 0};
  view.light_colours[0] = {128, 128, 128};
  field::BgTint& tint = field::field_bg_tint();
  tint.r = tint.g = tint.b = field::kNeutralBgTint;
  kv::psyq::gte_reset_defaults();
  kv::psyq::gte_set_screen_offset(160, 120);
  kv::psyq::gte_set_projection(256);
  std::vector<std::uint8_t> header(256, 0);
  header[0x6A] = 0;
  header[0x6B] = 1;  // projection distance 256
  h.set_map_data(std::move(header));
}

/// Spawns effect `i` of the mix on layer 1 + i % 3: kinds in turn, spread over the screen at depth 300-500, with
/// lives long enough to last the whole run (streaks fly towards a far target, sparks start high).
void spawn(int i) {
  const int id = 1 + i % 3;
  const std::int32_t x = (i % 16) * 16 - 128;
  const std::int32_t y = (i / 16 % 8) * 12 - 60;
  const std::int32_t z = 300 + (i % 5) * 50;
  switch (i % 8) {
    case 0:
      field::fx_spawn_streak_fx(id, at(x, y, z), at(x + 30000, y, z), 0x2040FF, 0xFFFFFF, whole(12),
                                kv::runtime::Fx12{kUnit / 64}, kv::runtime::Fx12{0}, true);
      break;
    case 1:
      field::fx_spawn_spark_fx(id, at(x, y - 30000, z), at(1, 0, 0), 0x00FFFF, 0x0000FF, whole(8), kLongLife);
      break;
    case 2:
      field::fx_spawn_ring_fx(id, at(x, y, z), kSegments, whole(6), whole(0), kLongLife, 0x00FF00, 0x0000FF, whole(10),
                              i % 2 * 512);
      break;
    case 3:
      field::fx_spawn_orb_fx(id, at(x, y, z), 2, kSegments, whole(0), kLongLife, 0x8080FF, whole(10));
      break;
    case 4:
      field::fx_spawn_beam_fx(id, at(x, y, z), at(x + 20, y + 10, z), 0xFF0000, 0x00FF00, kLongLife, 1);
      break;
    case 5:
      field::fx_spawn_triangle_fx(id, at(x, y, z), at(x + 12, y, z), at(x, y + 12, z), 0xFF, 0xFF00, 0xFF0000,
                                  kLongLife, 0);
      break;
    case 6:
      field::fx_spawn_burst_fx(id, at(x, y, z), 48);
      break;
    default:
      field::fx_spawn_ring_textured_fx(id, at(x, y, z), kSegments, whole(6), whole(4), whole(0), kLongLife, 0, 0,
                                       whole(10));
      break;
  }
}

void BM_FrameWithLiveEffects(benchmark::State& state) {
  const int effects = kv::bench::smoke_run() ? kSmokeEffects : kEffects;
  kv::test::FieldHarnessOptions options;
  options.record_services = false;
  kv::test::FieldHarness h(options);
  plain_view(h);
  field::fx_free_layer_buffers();
  for (int i = 0; i < effects; ++i) spawn(i);
  // The spawned records, kept to put back the ones that end (bursts last 48 frames) before each frame.
  const field::EffectPool& pool = field::effect_pool();
  const std::vector<field::EffectRecord> start(pool.records.get(), pool.records.get() + effects);
  field::SceneRenderer renderer;
  field::FieldRenderContext* render = field::field_render_context();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < effects; ++i) {
      field::EffectRecord& r = pool.records[static_cast<std::size_t>(i)];
      if (r.kind == 0) r = start[static_cast<std::size_t>(i)];
    }
    render->flip();
    render->clear_ordering_tables();
    renderer.update();
    bytes = render->prim_used;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * effects);
  state.counters["packet_bytes"] = static_cast<double>(bytes);
  field::fx_free_layer_buffers();
}
BENCHMARK(BM_FrameWithLiveEffects)->Unit(benchmark::kMicrosecond);

}  // namespace
