// Tests of the field effect pool: record and layer management (the fifth layer id refused), the spawns' records
// with the streak's target adjustment, the bounded counts and the burst's 0 frames, each kind's advance per step
// (worked out by hand from the pool's rules; without a render context the steps draw nothing), what a step draws
// from the values it works out (through a plain view), and a korvane run whose script spawns effects.
#include "game/field/fx/fx_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_view.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/log_checks.h"
#include "tests/game/field/map_units.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/fx_packet_check.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

using kv::test::LogCapture;
using runtime::Fx12;
using runtime::Whole;

/// How often `needle` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

/// The pool's records that are taken.
int taken_records() {
  const EffectPool& pool = effect_pool();
  int n = 0;
  for (int i = 0; i < pool.record_count; ++i) n += pool.records[static_cast<std::size_t>(i)].kind != 0 ? 1 : 0;
  return n;
}

// The values of a record the tests compare (everything but the layer).
struct Values {
  std::uint16_t kind = 0;
  std::int16_t fade = 0;
  std::array<std::int32_t, 3> pos{};
  std::array<std::int32_t, 3> vec{};
  std::array<std::int32_t, 3> w{};
  std::array<std::int32_t, 5> p{};
  std::int16_t spin = 0;
  bool operator==(const Values&) const = default;
};

Values values_of(const EffectRecord& r) {
  return Values{
      r.kind, r.fade, {r.pos[0], r.pos[1], r.pos[2]}, r.vec, {r.w0, r.w1, r.w2}, {r.p0, r.p1, r.p2, r.p3, r.p4},
      r.spin};
}

void PrintTo(const Values& v, std::ostream* os) {
  *os << "kind " << v.kind << " fade " << v.fade << " pos " << v.pos[0] << "," << v.pos[1] << "," << v.pos[2] << " vec "
      << v.vec[0] << "," << v.vec[1] << "," << v.vec[2] << " w " << v.w[0] << "," << v.w[1] << "," << v.w[2] << " p "
      << v.p[0] << "," << v.p[1] << "," << v.p[2] << "," << v.p[3] << "," << v.p[4] << " spin " << v.spin;
}

FxPoint point(std::int32_t x, std::int32_t y, std::int32_t z) { return fx_point(x, y, z); }

// The pool starts empty, the frame step is 1, and the field program image carries the square-root table the
// effect lengths are taken through.
class FxPool : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_free_layer_buffers();
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    field_context().frames_this_tick = 1;
    disc_ = std::make_unique<kv::test::InstalledDisc>(
        kv::test::InstalledDiscEntries{{3100, kv::test::FieldProgramImage().math_tables().entry()}});
  }
  void TearDown() override {
    fx_free_layer_buffers();
    field_context().frames_this_tick = 1;
    disc_.reset();
  }

  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

// ---- Pool and layers ----

TEST_F(FxPool, SetsItselfUpOnTheFirstSpawnAndFreeingEmptiesIt) {
  EffectPool& pool = effect_pool();
  // Freeing a pool that was never set up leaves it empty.
  fx_free_layer_buffers();
  EXPECT_EQ(fx_pool_count(), 0);
  EXPECT_TRUE(pool.records == nullptr);
  EXPECT_EQ(fx_alloc(fx_kind::kBurst), nullptr);

  EffectRecord* first = fx_spawn_burst_fx(5, point(0, 0, 0), 24);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(fx_pool_count(), kEffectRecords);
  EXPECT_EQ(first, &pool.records[0]);
  EXPECT_EQ(taken_records(), 1);
  ASSERT_TRUE(pool.layers[0] != nullptr);
  EXPECT_EQ(first->layer, pool.layers[0].get());
  EXPECT_EQ(pool.layer_ids[0], 5);
  EXPECT_EQ(fx_spawn_burst_fx(5, point(0, 0, 0), 24), &pool.records[1]);

  const psyq::GpuPacket* table = pool.layers[0]->tables[0].data();
  EXPECT_TRUE(psyq::packet_memory_contains(table, sizeof(EffectLayer::tables)));
  fx_free_layer_buffers();
  EXPECT_EQ(fx_pool_count(), 0);
  EXPECT_TRUE(pool.records == nullptr);
  for (const auto& layer : pool.layers) EXPECT_TRUE(layer == nullptr);
  EXPECT_EQ(pool.layer_ids, (std::array<std::int32_t, kEffectLayerSlots>{}));
  // The layer's tables are no longer memory a packet walk may follow.
  EXPECT_FALSE(psyq::packet_memory_contains(table, sizeof(psyq::GpuPacket)));

  // The next spawn sets up a fresh pool and starts again at record 0.
  EffectRecord* again = fx_spawn_ring_fx(9, point(0, 0, 0), 4, Whole{1}, Whole{1}, 1, 0, 0, Whole{1}, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, &pool.records[0]);
  EXPECT_EQ(taken_records(), 1);
  EXPECT_EQ(pool.layer_ids[0], 9);
}

TEST_F(FxPool, AllocTakesTheLowestFreeRecordAndKeepsItsPositionFadeAndSpin) {
  fx_pool_init();
  EffectPool& pool = effect_pool();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(fx_alloc(fx_kind::kSpark), &pool.records[static_cast<std::size_t>(i)]);
  EffectRecord& r = pool.records[2];
  r.pos = {1, 2, 3, 4};
  r.vec = {5, 6, 7};
  r.w0 = 8;
  r.w1 = 9;
  r.w2 = 10;
  r.p0 = r.p1 = r.p2 = r.p3 = r.p4 = 11;
  r.fade = 12;
  r.spin = 13;
  fx_free(pool.records[4]);
  fx_free(r);
  EXPECT_EQ(taken_records(), 4);

  ASSERT_EQ(fx_alloc(fx_kind::kOrb), &r);
  Values expected;
  expected.kind = fx_kind::kOrb;
  expected.fade = 12;
  expected.pos = {1, 2, 3};
  expected.spin = 13;
  EXPECT_EQ(values_of(r), expected);
  EXPECT_EQ(r.pos[3], 4);
  EXPECT_EQ(fx_alloc(fx_kind::kOrb), &pool.records[4]);
  EXPECT_EQ(fx_alloc(fx_kind::kOrb), &pool.records[6]);
}

TEST_F(FxPool, FullPoolRefusesSpawnsSilentlyAndMakesNoLayer) {
  for (int i = 0; i < kEffectRecords; ++i) ASSERT_NE(fx_spawn_burst_fx(1, point(0, 0, 0), 24), nullptr) << i;
  EXPECT_EQ(taken_records(), kEffectRecords);
  EXPECT_EQ(fx_spawn_burst_fx(1, point(0, 0, 0), 24), nullptr);
  EXPECT_EQ(fx_spawn_spark_fx(2, point(0, 0, 0), point(0, 0, 0), 0, 0, Whole{1}, 1), nullptr);
  EXPECT_TRUE(effect_pool().layers[1] == nullptr);
  EXPECT_TRUE(runtime::warned_keys().empty());
  // A freed record is taken again.
  fx_free(effect_pool().records[700]);
  EXPECT_EQ(fx_spawn_burst_fx(1, point(0, 0, 0), 24), &effect_pool().records[700]);
}

TEST_F(FxPool, LayerIdsCompareOnTheirLowBitsAndFillTheSlotsInOrder) {
  EffectPool& pool = effect_pool();
  EffectRecord* a = fx_spawn_burst_fx(3, point(0, 0, 0), 24);
  EffectRecord* b = fx_spawn_burst_fx(259, point(0, 0, 0), 24);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->layer, b->layer);
  EXPECT_EQ(pool.layer_ids[0], 3);
  EXPECT_TRUE(pool.layers[1] == nullptr);

  for (int id : {10, 11, 12}) ASSERT_NE(fx_spawn_burst_fx(id, point(0, 0, 0), 24), nullptr);
  EXPECT_EQ(pool.layer_ids, (std::array<std::int32_t, kEffectLayerSlots>{3, 10, 11, 12}));
  // A new layer is zeroed with its first table cleared: every entry an empty node linking to the next.
  const EffectLayer& layer = *pool.layers[3];
  EXPECT_EQ(layer.current, 0);
  EXPECT_EQ(layer.drawn, 0);
  for (int i = 0; i + 1 < kFxLayerEntries; ++i) {
    const auto& node = layer.tables[0][static_cast<std::size_t>(i)];
    ASSERT_EQ(node.next, &layer.tables[0][static_cast<std::size_t>(i + 1)]) << i;
    ASSERT_EQ(node.count, 0u) << i;
  }
  EXPECT_EQ(layer.tables[0][kFxLayerEntries - 1].next, nullptr);
  EXPECT_EQ(fx_layer_for_id(0x10B), pool.layers[2].get());

  // A fifth distinct id while four layers exist: the spawn is refused and its record stays free.
  const int before = taken_records();
  EXPECT_EQ(fx_spawn_burst_fx(13, point(0, 0, 0), 24), nullptr);
  EXPECT_EQ(fx_spawn_ring_textured_fx(14, point(0, 0, 0), 4, Whole{1}, Whole{1}, Whole{1}, 9, 0, 0, Whole{5}), nullptr);
  EXPECT_EQ(taken_records(), before);
  EXPECT_TRUE(warned("fx:layers"));
  EXPECT_EQ(fx_layer_for_id(13), nullptr);
  // The four layers still serve their ids.
  EffectRecord* c = fx_spawn_burst_fx(267, point(0, 0, 0), 24);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->layer, pool.layers[2].get());
  EXPECT_EQ(taken_records(), before + 1);
}

TEST_F(FxPool, StepMarksTheLayerDrawnAndIgnoresUnknownKinds) {
  EffectRecord* r = fx_spawn_burst_fx(1, point(0, 0, 0), 24);
  ASSERT_NE(r, nullptr);
  for (std::uint16_t kind : {std::uint16_t{4}, std::uint16_t{10}, std::uint16_t{0xFFFF}}) {
    r->layer->drawn = 0;
    r->kind = kind;
    const Values before = values_of(*r);
    fx_step(*r);
    EXPECT_EQ(r->layer->drawn, 1) << kind;
    EXPECT_EQ(values_of(*r), before) << kind;
  }
}

// ---- Spawns ----

TEST_F(FxPool, StreakTargetIsPulledBackByItsLength) {
  struct Case {
    const char* name;
    FxPoint from;
    FxPoint to;
    std::int32_t length;
    bool keep_target;
    std::array<std::int32_t, 3> target;
  };
  // D = |(3, 0, 4)| = 5 whole units; length 0x50000 >> 12 = 80. Axis x: (0 - 12288) / 5 = -2457, x 80 =
  // -196560, / (5 x 4096) = -9; axis z: -16384 / 5 = -3276, x 80 = -262080, / 20480 = -12.
  const std::vector<Case> cases{
      {"pulled back", point(0, 0, 0), point(12288, 0, 16384), 0x50000, false, {12279, 0, 16372}},
      {"pulled back the other way", point(12288, 0, 16384), point(0, 0, 0), 0x50000, false, {9, 0, 12}},
      {"kept on request", point(0, 0, 0), point(12288, 0, 16384), 0x50000, true, {12288, 0, 16384}},
      {"an ordinary length moves nothing", point(0, 0, 0), point(12288, 0, 16384), 3, false, {12288, 0, 16384}},
      {"no distance keeps the target", point(4096, 8192, 0), point(4096, 8192, 0), 0x50000, false, {4096, 8192, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectRecord* r =
        fx_spawn_streak_fx(7, c.from, c.to, 0x102030, 0x405060, Whole{c.length}, Fx12{8192}, Fx12{64}, c.keep_target);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((std::array<std::int32_t, 3>{r->w0, r->w1, r->w2}), c.target);
    EXPECT_EQ((std::array<std::int32_t, 3>{r->pos[0], r->pos[1], r->pos[2]}),
              (std::array{c.from.x.raw, c.from.y.raw, c.from.z.raw}));
    EXPECT_EQ((std::array<std::int32_t, 5>{r->p0, r->p1, r->p2, r->p3, r->p4}),
              (std::array<std::int32_t, 5>{64, 0x102030, 0x405060, 8192, c.length}));
    fx_free(*r);
  }
}

TEST_F(FxPool, BurstSizeDivisorAndItsZeroFrames) {
  struct Case {
    std::int32_t frames;
    std::int32_t divisor;
  };
  const std::vector<Case> cases{{24, 0x10000},  {1, 0x180000}, {0, 0x180000},
                                {-4, -0x60000}, {0x200000, 0}, {0, 0x180000}};
  LogCapture log;
  for (const Case& c : cases) {
    EffectRecord* r = fx_spawn_burst_fx(1, point(5, 6, 7), c.frames);
    ASSERT_NE(r, nullptr) << c.frames;
    EXPECT_EQ(r->kind, fx_kind::kBurst);
    EXPECT_EQ(r->p3, c.divisor) << c.frames;
    EXPECT_EQ((std::array<std::int32_t, 3>{r->p0, r->p1, r->p2}), (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(r->pos, (FxVec{5, 6, 7, 0}));
  }
  // Two spawns of 0 frames, one report.
  EXPECT_EQ(occurrences(log.text(), "[port] fx_spawn_burst: 0 frames (the original divides by zero)"), 1u);
  EXPECT_TRUE(warned("fx:burst0"));
}

TEST_F(FxPool, SegmentAndBandCountsAreBounded) {
  EffectRecord* ring = fx_spawn_ring_fx(1, point(0, 0, 0), 1 << 30, Whole{1}, Whole{1}, 1, 0, 0, Whole{1}, 0);
  EffectRecord* orb = fx_spawn_orb_fx(1, point(0, 0, 0), -5, 0x7FFFFFFF, Whole{1}, 1, 0, Whole{1});
  EffectRecord* tex =
      fx_spawn_ring_textured_fx(1, point(0, 0, 0), 300, Whole{1}, Whole{1}, Whole{1}, 1, 0, 0, Whole{1});
  EffectRecord* small = fx_spawn_ring_fx(1, point(0, 0, 0), 12, Whole{1}, Whole{1}, 1, 0, 0, Whole{1}, 0);
  ASSERT_TRUE(ring && orb && tex && small);
  EXPECT_EQ(ring->p0, kFxMaxSegments);
  EXPECT_EQ(orb->p0, 0);
  EXPECT_EQ(orb->p1, kFxMaxSegments);
  EXPECT_EQ(tex->p0, kFxMaxSegments);
  EXPECT_EQ(small->p0, 12);
}

// ---- Steps ----

struct AdvanceCase {
  const char* name;
  std::function<EffectRecord*()> spawn;
  std::int32_t frame_step;
  int steps;        // steps run; a record expected free must be live before each of them
  Values expected;  // after the steps
};

std::vector<AdvanceCase> advance_cases() {
  using P = std::array<std::int32_t, 5>;
  using V = std::array<std::int32_t, 3>;
  return {
      // D = |(0, 0, 128)| = 128 (a root the table gives exactly), vec.z = 524288 / 128 = 4096, then x speed
      // 8192 >> 12 = 8192; pos.z += 8192 x 2; speed += 2 x 256. E is about 124: 2 x 8704 + 3 < E x 4096.
      {"streak moves by its speed and accelerates",
       [] {
         return fx_spawn_streak_fx(1, point(0, 0, 0), point(0, 0, 524288), 0x10, 0x20, Whole{3}, Fx12{8192}, Fx12{256},
                                   true);
       },
       2, 1, Values{1, 0, V{0, 0, 16384}, V{0, 0, 8192}, V{0, 0, 524288}, P{256, 0x10, 0x20, 8704, 3}, 0}},
      // D = 4: vec.z = 4096 -> 8192; pos.z = 8192; E = |(0, 0, 2)| = 2 and 8192 + 3 >= 8192: lands on the target.
      {"streak ends on its target",
       [] {
         return fx_spawn_streak_fx(1, point(0, 0, 0), point(0, 0, 16384), 0x10, 0x20, Whole{3}, Fx12{8192}, Fx12{0},
                                   true);
       },
       1, 1, Values{0, 0, V{0, 0, 16384}, V{0, 0, 8192}, V{0, 0, 16384}, P{0, 0x10, 0x20, 8192, 3}, 0}},
      // Length 0: the step of 8192 reaches E x 4096 = 2 x 4096 exactly, which counts as arrived.
      {"streak whose step reaches the target exactly ends on it",
       [] {
         return fx_spawn_streak_fx(1, point(0, 0, 0), point(0, 0, 16384), 0x10, 0x20, Whole{0}, Fx12{8192}, Fx12{0},
                                   true);
       },
       1, 1, Values{0, 0, V{0, 0, 16384}, V{0, 0, 8192}, V{0, 0, 16384}, P{0, 0x10, 0x20, 8192, 0}, 0}},
      {"streak from its own target ends on its first step",
       [] {
         return fx_spawn_streak_fx(1, point(4096, -8192, 12288), point(4096, -8192, 12288), 7, 8, Whole{5}, Fx12{100},
                                   Fx12{7}, false);
       },
       1, 1, Values{0, 0, V{4096, -8192, 12288}, V{0, 0, 0}, V{4096, -8192, 12288}, P{7, 7, 8, 107, 5}, 0}},
      // y: -8192 -> -12288, -14848, -15872, -15360, -13312, -9728, -4608, 2048 (below ground: freed), the
      // velocity rising by 1,536 a frame from -4096 to 8192; x moves 12288 a frame.
      {"spark rises, falls and ends below ground",
       [] { return fx_spawn_spark_fx(1, point(0, -8192, 0), point(12288, -4096, 0), 1, 2, Whole{4}, 100); }, 1, 8,
       Values{0, 0, V{98304, 2048, 0}, V{12288, 8192, 0}, V{0, 0, 0}, P{0, 1, 2, 92, 4}, 0}},
      // Frame step 2: life 3 -> 1 -> -1; gravity 3072 per step, the second step moves by 3072 x 2.
      {"spark ends when its life runs out",
       [] { return fx_spawn_spark_fx(1, point(0, -409600, 0), point(0, 0, 0), 1, 2, Whole{4}, 3); }, 2, 2,
       Values{0, 0, V{0, -403456, 0}, V{0, 6144, 0}, V{0, 0, 0}, P{0, 1, 2, -1, 4}, 0}},
      // Frame step 3: radius 100 -> 108 -> 116 -> 124 -> 132, life 10 -> 7 -> 4 -> 1 -> -2.
      {"ring grows once per step and ages by the frame step",
       [] {
         return fx_spawn_ring_fx(2, point(1, 2, 3), 8, Whole{16}, Whole{8}, 10, 0x112233, 0x445566, Whole{100}, 512);
       },
       3, 4, Values{0, 0, V{1, 2, 3}, V{0, 0, 0}, V{0x112233, 0x445566, 512}, P{8, 16, 8, -2, 132}, 0}},
      {"ring of no segments still grows and ages",
       [] {
         return fx_spawn_ring_fx(2, point(1, 2, 3), 0, Whole{16}, Whole{8}, 10, 0x112233, 0x445566, Whole{100}, 0);
       },
       1, 1, Values{3, 0, V{1, 2, 3}, V{0, 0, 0}, V{0x112233, 0x445566, 0}, P{0, 16, 8, 9, 108}, 0}},
      {"orb shrinks by a negative growth and ends at life 0",
       [] { return fx_spawn_orb_fx(3, point(0, -4096, 0), 2, 6, Whole{-5}, 2, 0x808080, Whole{50}); }, 1, 2,
       Values{0, 0, V{0, -4096, 0}, V{0, 0, 0}, V{0x808080, 0, 0}, P{2, 6, -5, 0, 40}, 0}},
      // End offset (3, -2, -4097 >> 12 = -2); colours x 128 / 256: 0x804020 -> 0x402010, 0x0810FE -> 0x04087F.
      {"beam with fade draws its colours scaled by life",
       [] {
         return fx_spawn_beam_fx(4, point(4096, 0, -4096), point(4 * kUnit, -2 * kUnit, -4096 - 4097), 0x804020,
                                 0x0810FE, 128, 1);
       },
       1, 1,
       Values{6, 0, V{4096, 0, -4096}, V{1, 0, 0}, V{3, -2, -2}, P{127, 0x402010, 0x04087F, 0x804020, 0x0810FE}, 0}},
      {"beam without fade draws its colours as they are",
       [] { return fx_spawn_beam_fx(4, point(0, 0, 0), point(kUnit, 0, 0), 0x804020, 0x0810FE, 2, 0); }, 2, 1,
       Values{0, 0, V{0, 0, 0}, V{0, 0, 0}, V{1, 0, 0}, P{0, 0x804020, 0x0810FE, 0x804020, 0x0810FE}, 0}},
      // Corners relative to the first in whole units: (5, -1, 0) and (0, 0, -1 >> 12 = -1); fade keeps 16 bits.
      {"triangle ages by the frame step",
       [] {
         return fx_spawn_triangle_fx(5, point(8192, 0, 0), point(8192 + 5 * kUnit, -kUnit, 0), point(8192, 0, -1), 0xA,
                                     0xB, 0xC, 5, 0x10001);
       },
       2, 3, Values{0, 1, V{8192, 0, 0}, V{5, -1, 0}, V{0, 0, -1}, P{-1, 0xA, 0xB, 0xC, 0}, 0}},
      // Frame step 3: after 11 steps age 33 (> 32), fade 48; spin 11 x 96 = 1056.
      {"burst starts to fade after age 32", [] { return fx_spawn_burst_fx(6, point(0, 0, 0), 24); }, 3, 11,
       Values{8, 0, V{0, 0, 0}, V{0, 0, 0}, V{0, 0, 0}, P{1056, 33, 48, 0x10000, 0}, 0}},
      // Ages 33 to 48 fade by 48 a step up to 256; the step to age 51 frees it; spin 17 x 96 = 1632.
      {"burst fades by 16 a frame and ends past age 48", [] { return fx_spawn_burst_fx(6, point(0, 0, 0), 24); }, 3, 17,
       Values{0, 0, V{0, 0, 0}, V{0, 0, 0}, V{0, 0, 0}, P{1632, 51, 256, 0x10000, 0}, 0}},
      {"burst lasts 48 frames", [] { return fx_spawn_burst_fx(6, point(0, 0, 0), 24); }, 1, 48,
       Values{8, 0, V{0, 0, 0}, V{0, 0, 0}, V{0, 0, 0}, P{1536, 48, 256, 0x10000, 0}, 0}},
      {"burst ends on its 49th frame", [] { return fx_spawn_burst_fx(6, point(0, 0, 0), 24); }, 1, 49,
       Values{0, 0, V{0, 0, 0}, V{0, 0, 0}, V{0, 0, 0}, P{1568, 49, 256, 0x10000, 0}, 0}},
      {"burst spin wraps at a turn",
       [] {
         EffectRecord* r = fx_spawn_burst_fx(6, point(0, 0, 0), 24);
         r->p0 = 4090;
         return r;
       },
       1, 1, Values{8, 0, V{0, 0, 0}, V{0, 0, 0}, V{0, 0, 0}, P{26, 1, 0, 0x10000, 0}, 0}},
      {"textured ring lives while its life is 1 or more",
       [] {
         return fx_spawn_ring_textured_fx(7, point(0, 0, 0), 12, Whole{10}, Whole{-20}, Whole{3}, 2, 1, 4, Whole{60});
       },
       1, 1, Values{9, 0, V{0, 0, 0}, V{0, 0, 0}, V{10, -20, 4}, P{12, 1, 3, 1, 63}, 0}},
      {"textured ring ends below life 1",
       [] {
         return fx_spawn_ring_textured_fx(7, point(0, 0, 0), 12, Whole{10}, Whole{-20}, Whole{3}, 2, 1, 4, Whole{60});
       },
       1, 2, Values{0, 0, V{0, 0, 0}, V{0, 0, 0}, V{10, -20, 4}, P{12, 1, 3, 0, 66}, 0}},
  };
}

TEST_F(FxPool, EachKindAdvancesAsItsRulesSay) {
  for (const AdvanceCase& c : advance_cases()) {
    SCOPED_TRACE(c.name);
    fx_free_layer_buffers();
    EffectRecord* r = c.spawn();
    ASSERT_NE(r, nullptr);
    field_context().frames_this_tick = c.frame_step;
    for (int i = 0; i < c.steps; ++i) {
      ASSERT_NE(r->kind, fx_kind::kFree) << "freed before step " << i + 1;
      r->layer->drawn = 0;
      fx_step(*r);
      EXPECT_EQ(r->layer->drawn, 1);
    }
    EXPECT_EQ(values_of(*r), c.expected);
    field_context().frames_this_tick = 1;
  }
}

// ---- What a step draws ----

// The steps draw before they advance, with what the step works out: the spark's line along its velocity scaled to
// its length, the streak's line from where it stands, and the faded colours of a beam and a triangle. Drawn
// through a plain view: identity matrices, the camera at the origin, the screen centre (160, 120) and projection
// distance 256, so a point at depth 256 lands at (160 + x, 120 + y) and a line there at entry 2,080 - 63 / 8.
class FxPoolDrawn : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.run_frames(1);
    disc_ = std::make_unique<kv::test::InstalledDisc>(
        kv::test::InstalledDiscEntries{{3100, kv::test::FieldProgramImage().math_tables().entry()}});
    fx_free_layer_buffers();
    field_context().frames_this_tick = 1;
    FieldView& view = field_view();
    view = FieldView{};
    psyq::GteMatrix identity{};
    identity.m = {{{kUnit, 0, 0}, {0, kUnit, 0}, {0, 0, kUnit}}};
    view.rotation = identity;
    view.second = identity;
    psyq::gte_reset_defaults();
    psyq::gte_set_screen_offset(160, 120);
    psyq::gte_set_projection(256);
  }
  void TearDown() override {
    fx_free_layer_buffers();
    disc_.reset();
  }

  kv::test::FieldHarness h_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

/// A 1.12 point from whole units.
FxPoint units_point(std::int32_t x, std::int32_t y, std::int32_t z) { return point(x * kUnit, y * kUnit, z * kUnit); }

TEST_F(FxPoolDrawn, StepsDrawWhatTheyWorkOutBeforeAdvancing) {
  constexpr int kLineEntry = 2080 - 63 / 8;
  struct Case {
    const char* name;
    std::function<EffectRecord*()> spawn;
    int steps;  // the table is read after the last one
    std::vector<kv::test::FxPrimitive> expected;
  };
  std::vector<Case> cases;
  {
    // |(3, 4, 0)| = 5: the direction (2457, 3276, 0) x length 10 >> 12 = (5, 7, 0), truncated.
    std::vector<kv::test::FxPrimitive> e;
    kv::test::FxAdded(e, kLineEntry, kv::test::FxLineWords(0x0000FF, 160, 110, 0x00FF00, 165, 117));
    cases.push_back({"spark along its velocity",
                     [] {
                       return fx_spawn_spark_fx(1, units_point(0, -10, 256), units_point(3, 4, 0), 0x0000FF, 0x00FF00,
                                                Whole{10}, 30);
                     },
                     1, e});
  }
  {
    // The first step moves it 2 units; the second draws from there, length 20 along +x.
    std::vector<kv::test::FxPrimitive> e;
    kv::test::FxAdded(e, kLineEntry, kv::test::FxLineWords(0xFF0000, 162, 120, 0x00FF00, 182, 120));
    cases.push_back({"streak from where it stands",
                     [] {
                       return fx_spawn_streak_fx(1, units_point(0, 0, 256), units_point(128, 0, 256), 0xFF0000,
                                                 0x00FF00, Whole{20}, Fx12{2 * kUnit}, Fx12{0}, true);
                     },
                     2, e});
  }
  {
    // Life 64: each channel x 64 / 256, 0xFF -> 0x3F.
    std::vector<kv::test::FxPrimitive> e;
    kv::test::FxAdded(e, kLineEntry, kv::test::FxLineWords(0x00003F, 170, 100, 0x003F00, 200, 110));
    cases.push_back({"beam faded by its life",
                     [] {
                       return fx_spawn_beam_fx(1, units_point(10, -20, 256), units_point(40, -10, 256), 0x0000FF,
                                               0x00FF00, 64, 1);
                     },
                     1, e});
  }
  {
    // Life 128: 0xFF -> 0x7F per corner colour; triangles go to entry 2,080.
    std::vector<kv::test::FxPrimitive> e;
    kv::test::FxAdded(
        e, 2080, kv::test::FxTriangleWords({0x00007F, 0x007F00, 0x7F0000}, {{{150, 110}, {170, 110}, {150, 130}}}));
    cases.push_back({"triangle faded by its life",
                     [] {
                       return fx_spawn_triangle_fx(1, units_point(-10, -10, 256), units_point(10, -10, 256),
                                                   units_point(-10, 10, 256), 0x0000FF, 0x00FF00, 0xFF0000, 128, 1);
                     },
                     1, e});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx_free_layer_buffers();
    EffectRecord* r = c.spawn();
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < c.steps; ++i) {
      psyq::clear_ot(r->layer->current_table(), kFxLayerEntries);
      ASSERT_NE(r->kind, fx_kind::kFree);
      fx_step(*r);
    }
    EXPECT_TRUE(kv::test::FxPrimitivesMatch(kv::test::ReadFxLayerTable(r->layer->current_table()), c.expected));
  }
}

// ---- Inside the game ----

// korvane runs a map whose script spawns effects on layers 1 to 4 through the effect services, a burst of 0 frames
// twice, and then a spark on a fifth layer id: the first four spawns make their layers (else the fifth id would
// find a free slot), the fifth is refused and both problems are reported once each while the effects are stepped
// for the rest of the run.
TEST(FxPoolRun, ScriptSpawnsRunInTheFieldAndTheirProblemsAreReportedOnce) {
  constexpr int kMap = 7;
  constexpr std::uint8_t kPageFe = 0xFE;
  constexpr std::uint8_t kPageFf = 0xFF;
  kv::test::ScriptBuilder s;
  // Streak on layer 1 from (0, 0, 256) to (100, 0, 256): colours 0xFF0000, 0x00FF00, length 20, speed 1 unit,
  // accel 0, keeping its target.
  page_op(s, kPageFf, 0x7B, {1, 0, 0, 256, 100, 0, 256, 0xFF0000, 0x00FF00, 20, 1, 0, 1});
  // Ring on layer 2: 8 segments, width 10, growth 1, life 200, outer 0x00FF00, inner 0x0000FF, radius 20, tilt 0.
  page_op(s, kPageFf, 0x7D, {2, 0, 0, 256, 8, 10, 1, 200, 0x00FF00, 0x0000FF, 20, 0});
  // Orb on layer 3: 4 bands, 6 segments, growth 0, life 200, colour 0x8040FF, radius 20.
  page_op(s, kPageFf, 0x78, {3, 0, 0, 256, 4, 6, 0, 200, 0x8040FF, 20});
  // Two bursts of 0 frames on layer 4.
  page_op(s, kPageFe, 0x12, {4, 0, 0, 256, 0});
  page_op(s, kPageFe, 0x12, {4, 0, 0, 256, 0});
  // A spark on layer 5: a fifth layer id.
  page_op(s, kPageFf, 0x7C, {5, 0, -40, 256, 1, 0, 0, 0x808080, 0x404040, 10, 30});
  s.sleep(1000).ret();
  kv::test::MapEntryBuilder map;
  map.script(s);
  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
  options.maps[kMap] = map.bytes();
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;

  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 120 --map " + std::to_string(kMap));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(occurrences(r.output, "[port] fx_spawn_burst: 0 frames (the original divides by zero)"), 1u) << r.output;
  EXPECT_EQ(occurrences(r.output, "[port] fx: a fifth effect layer id (5) while four layers exist; effect refused"), 1u)
      << r.output;
  EXPECT_EQ(occurrences(r.output, "service not wired yet: fx_spawn"), 0u) << r.output;
}


// ---- Life cycles worked by hand ----

TEST_F(FxPool, ASparkRisesFallsUnderGravityAndIsFreedBelowTheGround) {
  // From y -40,960 at -12,288 a frame, gravity 1,536: after k steps y = -40,960 - 12,288 k + 768 k (k - 1).
  // Highest after step 8 (-96,256, the velocity then 0); step 19 leaves it at -11,776, step 20 at 5,120 > 0.
  EffectRecord* r = fx_spawn_spark_fx(1, point(0, -40960, 0), point(0, -12288, 0), 0xFFFFFF, 0x808080,
                                      runtime::Whole{4}, 100);
  ASSERT_NE(r, nullptr);
  for (int k = 1; k <= 20; ++k) {
    fx_step(*r);
    if (k == 8) {
      EXPECT_EQ(r->pos[1], -96256);
      EXPECT_EQ(r->vec[1], 0);
    }
    if (k == 19) {
      EXPECT_EQ(r->pos[1], -11776);
      EXPECT_EQ(r->kind, fx_kind::kSpark);
      EXPECT_EQ(r->p3, 81);  // life 100 - 19
    }
  }
  EXPECT_EQ(r->pos[1], 5120);
  EXPECT_EQ(r->kind, fx_kind::kFree);
}

TEST_F(FxPool, ABurstAtThreeFramesAStepFadesByFortyEightAfterAgeThirtyTwoAndEndsPastFortyEight) {
  field_context().frames_this_tick = 3;
  EffectRecord* r = fx_spawn_burst_fx(1, point(0, 0, 0), 24);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->p3, 0x180000 / 24);
  // Age 3 k after step k; ages 33 to 48 (steps 11-16) fade 48 a step, held at 256; step 17 (age 51) frees it.
  const int fades[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48, 96, 144, 192, 240, 256};
  for (int k = 1; k <= 16; ++k) {
    fx_step(*r);
    EXPECT_EQ(r->p1, 3 * k) << "step " << k;
    EXPECT_EQ(r->p2, fades[k - 1]) << "step " << k;
    EXPECT_EQ(r->p0, (96 * k) & 0xFFF) << "step " << k;
    EXPECT_EQ(r->kind, fx_kind::kBurst) << "step " << k;
  }
  fx_step(*r);
  EXPECT_EQ(r->kind, fx_kind::kFree);
}

}  // namespace
}  // namespace kv::game::field
