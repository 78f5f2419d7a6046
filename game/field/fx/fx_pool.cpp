// The field effect pool: record and layer management, the spawns of the effect services and each kind's step
// (draw through fx_draw, then advance by the field's frame step). All record arithmetic wraps as the console's.
#include "game/field/fx/fx_pool.h"

#include <algorithm>
#include <string>

#include "game/field/core/field_context.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Layer ids compare on their low 8 bits.
constexpr std::int32_t kLayerIdMask = 0xFF;
// The burst's size divisor is this over its frame count.
constexpr std::int32_t kBurstSizeNumerator = 0x180000;
// Spark gravity per frame (1.12).
constexpr std::int32_t kSparkGravity = 1536;
// The burst turns by this per frame, ages one per frame, fades by kBurstFadeStep per frame after
// kBurstFadeAge and ends after kBurstEndAge; its fade never passes kBurstFadeFull.
constexpr std::int32_t kBurstSpinStep = 32;
constexpr std::int32_t kAngleMask = 0xFFF;
constexpr std::int32_t kBurstFadeAge = 32;
constexpr std::int32_t kBurstEndAge = 48;
constexpr std::int32_t kBurstFadeStep = 16;
constexpr std::int32_t kBurstFadeFull = 256;
constexpr unsigned kFixedShift = 12;
constexpr std::int32_t kFixedOne = 4096;

/// The number of frames this field tick advances.
std::int32_t frame_step() { return field_context().frames_this_tick; }

/// (a - b) per axis in whole units.
std::array<std::int32_t, 3> whole_difference(const std::array<std::int32_t, 3>& a, const FxVec& b) {
  return {sra(wrap_sub(a[0], b[0]), kFixedShift), sra(wrap_sub(a[1], b[1]), kFixedShift),
          sra(wrap_sub(a[2], b[2]), kFixedShift)};
}

std::array<std::int32_t, 3> target_of(const EffectRecord& r) { return {r.w0, r.w1, r.w2}; }

/// A local vertex as the GTE takes it (16 bits per axis).
psyq::ShortVector short_vector(std::int32_t x, std::int32_t y, std::int32_t z) {
  return psyq::ShortVector{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(z), 0};
}

/// Takes a record for a spawn and binds its layer. A layer id that would need a fifth layer refuses the spawn:
/// the record would otherwise stay taken, never stepped nor drawn, until the pool is freed.
EffectRecord* spawn_record(std::uint16_t kind, int id) {
  if (fx_pool_count() == 0) fx_pool_init();
  EffectRecord* record = fx_alloc(kind);
  if (record == nullptr) return nullptr;
  record->layer = fx_layer_for_id(id);
  if (record->layer == nullptr) {
    runtime::warn_once("fx:layers", "fx: a fifth effect layer id (" + std::to_string(id & kLayerIdMask) +
                                        ") while four layers exist; effect refused");
    fx_free(*record);
    return nullptr;
  }
  return record;
}

void set_position(EffectRecord& record, const FxVec& point) { record.pos = {point[0], point[1], point[2], 0}; }

/// Segment and band counts kept within 0 to kFxMaxSegments (counts of 0 or less draw nothing either way).
std::int32_t bounded_count(std::int32_t count) { return std::clamp(count, 0, kFxMaxSegments); }

}  // namespace

EffectLayer::EffectLayer() { psyq::clear_ot(tables[0].data(), kFxLayerEntries); }

EffectPool& effect_pool() {
  static EffectPool pool;
  return pool;
}

// ---- Pool management ----

void fx_pool_init() {
  EffectPool& pool = effect_pool();
  pool.records = std::make_unique<EffectRecord[]>(kEffectRecords);
  pool.record_count = kEffectRecords;
}

EffectRecord* fx_alloc(int kind) {
  EffectPool& pool = effect_pool();
  if (!pool.records) return nullptr;
  for (int i = 0; i < pool.record_count; ++i) {
    EffectRecord& r = pool.records[static_cast<std::size_t>(i)];
    if (r.kind != fx_kind::kFree) continue;
    r.kind = static_cast<std::uint16_t>(kind);
    r.vec = {};
    r.w0 = r.w1 = r.w2 = 0;
    r.p0 = r.p1 = r.p2 = r.p3 = r.p4 = 0;
    return &r;
  }
  return nullptr;
}

EffectLayer* fx_layer_for_id(int id) {
  EffectPool& pool = effect_pool();
  const std::int32_t key = id & kLayerIdMask;
  for (int slot = 0; slot < kEffectLayerSlots; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    if (pool.layers[s] && pool.layer_ids[s] == key) return pool.layers[s].get();
  }
  for (int slot = 0; slot < kEffectLayerSlots; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    if (pool.layers[s]) continue;
    pool.layers[s] = std::make_unique<EffectLayer>();
    pool.layer_ids[s] = key;
    return pool.layers[s].get();
  }
  return nullptr;
}

void fx_free(EffectRecord& record) { record.kind = fx_kind::kFree; }

void fx_free_layer_buffers() {
  EffectPool& pool = effect_pool();
  pool.records.reset();
  pool.record_count = 0;
  for (int slot = 0; slot < kEffectLayerSlots; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    pool.layers[s].reset();
    pool.layer_ids[s] = 0;
  }
}

int fx_pool_count() { return effect_pool().record_count; }

// ---- Spawns ----

EffectRecord* fx_spawn_streak_fx(int id, const FxVec& from, const FxVec& to, std::int32_t colour_rear,
                                 std::int32_t colour_front, std::int32_t length, std::int32_t speed, std::int32_t accel,
                                 bool keep_target) {
  EffectRecord* r = spawn_record(fx_kind::kStreak, id);
  if (r == nullptr) return nullptr;
  set_position(*r, from);
  std::array<std::int32_t, 3> target{to[0], to[1], to[2]};
  if (!keep_target) {
    // The target is pulled back towards the start by the streak's length, in the console's order of
    // operations: ((from - to) / D) x (length >> 12) / (D x 4,096). For ordinary lengths it moves by 0 or a
    // few 1.12 steps.
    const std::int32_t d = fx_vector_length(whole_difference(target, r->pos));
    if (d != 0) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::int32_t along = wrap_mul(console_div(wrap_sub(from[c], to[c]), d), sra(length, kFixedShift));
        target[c] = wrap_add(target[c], console_div(along, wrap_mul(d, kFixedOne)));
      }
    }
  }
  r->w0 = target[0];
  r->w1 = target[1];
  r->w2 = target[2];
  r->p0 = accel;
  r->p1 = colour_rear;
  r->p2 = colour_front;
  r->p3 = speed;
  r->p4 = length;
  return r;
}

EffectRecord* fx_spawn_spark_fx(int id, const FxVec& from, const FxVec& velocity, std::int32_t colour_a,
                                std::int32_t colour_b, std::int32_t length, std::int32_t life) {
  EffectRecord* r = spawn_record(fx_kind::kSpark, id);
  if (r == nullptr) return nullptr;
  set_position(*r, from);
  r->vec = {velocity[0], velocity[1], velocity[2]};
  r->p1 = colour_a;
  r->p2 = colour_b;
  r->p3 = life;
  r->p4 = length;
  return r;
}

EffectRecord* fx_spawn_ring_fx(int id, const FxVec& centre, std::int32_t segments, std::int32_t width,
                               std::int32_t growth, std::int32_t life, std::int32_t colour_outer,
                               std::int32_t colour_inner, std::int32_t radius, std::int32_t tilt) {
  EffectRecord* r = spawn_record(fx_kind::kRing, id);
  if (r == nullptr) return nullptr;
  set_position(*r, centre);
  r->p0 = bounded_count(segments);
  r->p1 = width;
  r->p2 = growth;
  r->p3 = life;
  r->w0 = colour_outer;
  r->w1 = colour_inner;
  r->p4 = radius;
  r->w2 = tilt;
  return r;
}

EffectRecord* fx_spawn_orb_fx(int id, const FxVec& centre, std::int32_t bands, std::int32_t segments,
                              std::int32_t growth, std::int32_t life, std::int32_t colour, std::int32_t radius) {
  EffectRecord* r = spawn_record(fx_kind::kOrb, id);
  if (r == nullptr) return nullptr;
  set_position(*r, centre);
  r->p0 = bounded_count(bands);
  r->p1 = bounded_count(segments);
  r->p2 = growth;
  r->p3 = life;
  r->w0 = colour;
  r->p4 = radius;
  return r;
}

EffectRecord* fx_spawn_beam_fx(int id, const FxVec& from, const FxVec& to, std::int32_t colour_a, std::int32_t colour_b,
                               std::int32_t life, std::int32_t fade) {
  EffectRecord* r = spawn_record(fx_kind::kBeam, id);
  if (r == nullptr) return nullptr;
  set_position(*r, from);
  const auto end = whole_difference({to[0], to[1], to[2]}, from);
  r->w0 = end[0];
  r->w1 = end[1];
  r->w2 = end[2];
  r->p0 = life;
  r->p3 = colour_a;
  r->p4 = colour_b;
  r->vec[0] = fade;
  return r;
}

EffectRecord* fx_spawn_triangle_fx(int id, const FxVec& corner0, const FxVec& corner1, const FxVec& corner2,
                                   std::int32_t colour0, std::int32_t colour1, std::int32_t colour2, std::int32_t life,
                                   std::int32_t fade) {
  EffectRecord* r = spawn_record(fx_kind::kTriangle, id);
  if (r == nullptr) return nullptr;
  set_position(*r, corner0);
  r->vec = whole_difference({corner1[0], corner1[1], corner1[2]}, corner0);
  const auto third = whole_difference({corner2[0], corner2[1], corner2[2]}, corner0);
  r->w0 = third[0];
  r->w1 = third[1];
  r->w2 = third[2];
  r->p0 = life;
  r->p1 = colour0;
  r->p2 = colour1;
  r->p3 = colour2;
  r->fade = static_cast<std::int16_t>(fade);
  return r;
}

EffectRecord* fx_spawn_burst_fx(int id, const FxVec& centre, std::int32_t frames) {
  EffectRecord* r = spawn_record(fx_kind::kBurst, id);
  if (r == nullptr) return nullptr;
  set_position(*r, centre);
  r->p0 = r->p1 = r->p2 = 0;
  if (frames == 0) {
    runtime::warn_once("fx:burst0", "fx_spawn_burst: 0 frames (the original divides by zero)");
    r->p3 = kBurstSizeNumerator;
  } else {
    r->p3 = kBurstSizeNumerator / frames;  // the numerator is positive: no overflow for any divisor
  }
  return r;
}

EffectRecord* fx_spawn_ring_textured_fx(int id, const FxVec& centre, std::int32_t segments, std::int32_t width,
                                        std::int32_t height, std::int32_t growth, std::int32_t life,
                                        std::int32_t palette_offset, std::int32_t sprite, std::int32_t radius) {
  EffectRecord* r = spawn_record(fx_kind::kRingTextured, id);
  if (r == nullptr) return nullptr;
  set_position(*r, centre);
  r->p0 = bounded_count(segments);
  r->w0 = width;
  r->w1 = height;
  r->p2 = growth;
  r->p3 = life;
  r->p1 = palette_offset;
  r->w2 = sprite;
  r->p4 = radius;
  r->spin = 0;
  return r;
}

// ---- Per-frame step ----

void fx_step(EffectRecord& record) {
  if (record.layer != nullptr) record.layer->drawn = 1;
  switch (record.kind) {
    case fx_kind::kStreak:
      fx_step_streak(record);
      break;
    case fx_kind::kSpark:
      fx_step_spark(record);
      break;
    case fx_kind::kRing:
      fx_step_ring(record);
      break;
    case fx_kind::kOrb:
      fx_step_orb(record);
      break;
    case fx_kind::kBeam:
      fx_step_beam(record);
      break;
    case fx_kind::kTriangle:
      fx_step_triangle(record);
      break;
    case fx_kind::kBurst:
      fx_step_burst(record);
      break;
    case fx_kind::kRingTextured:
      fx_step_ring_textured(record);
      break;
    default:
      break;
  }
}

void fx_step_streak(EffectRecord& r) {
  const std::int32_t n = frame_step();
  const auto target = target_of(r);
  // The direction towards the target as a 1.12 unit vector (distance in whole units, 0 counting as 1).
  std::int32_t d = fx_vector_length(whole_difference(target, r.pos));
  if (d == 0) d = 1;
  for (std::size_t c = 0; c < 3; ++c) r.vec[c] = console_div(wrap_sub(target[c], r.pos[c]), d);
  const auto tip = [&](std::size_t c) { return sra(wrap_mul(r.vec[c], r.p4), kFixedShift); };
  fx_draw_line(r, short_vector(tip(0), tip(1), tip(2)));
  for (std::size_t c = 0; c < 3; ++c) {
    r.vec[c] = sra(wrap_mul(r.p3, r.vec[c]), kFixedShift);
    r.pos[c] = wrap_add(r.pos[c], wrap_mul(r.vec[c], n));
  }
  r.p3 = wrap_add(r.p3, wrap_mul(n, r.p0));
  // Arrived once the next step plus the line's length would reach the target.
  const std::int32_t e = fx_vector_length(whole_difference(target, r.pos));
  if (wrap_add(wrap_mul(n, r.p3), r.p4) >= wrap_mul(e, kFixedOne)) {
    r.pos[0] = target[0];
    r.pos[1] = target[1];
    r.pos[2] = target[2];
    fx_free(r);
  }
}

void fx_step_spark(EffectRecord& r) {
  const std::int32_t n = frame_step();
  std::int32_t l =
      fx_vector_length({sra(r.vec[0], kFixedShift), sra(r.vec[1], kFixedShift), sra(r.vec[2], kFixedShift)});
  if (l == 0) l = 1;
  const auto tip = [&](std::size_t c) { return sra(wrap_mul(console_div(r.vec[c], l), r.p4), kFixedShift); };
  fx_draw_line(r, short_vector(tip(0), tip(1), tip(2)));
  for (std::size_t c = 0; c < 3; ++c) r.pos[c] = wrap_add(r.pos[c], wrap_mul(r.vec[c], n));
  r.p3 = wrap_sub(r.p3, n);
  r.vec[1] = wrap_add(r.vec[1], wrap_mul(kSparkGravity, n));
  // Freed when its life is out or it falls below ground level (y grows downwards).
  if (r.p3 <= 0 || r.pos[1] > 0) fx_free(r);
}

void fx_step_ring(EffectRecord& r) {
  fx_draw_ring(r);
  // The ring grows once per step whatever the frame step; its life falls by the frame step.
  r.p4 = wrap_add(r.p4, r.p2);
  r.p3 = wrap_sub(r.p3, frame_step());
  if (r.p3 <= 0) fx_free(r);
}

void fx_step_orb(EffectRecord& r) {
  fx_draw_orb(r);
  r.p4 = wrap_add(r.p4, r.p2);
  r.p3 = wrap_sub(r.p3, frame_step());
  if (r.p3 <= 0) fx_free(r);
}

void fx_step_beam(EffectRecord& r) {
  // The drawn colours: the start and end colours, scaled by life / 256 while the fade switch is on.
  if (r.vec[0] != 0) {
    r.p1 = static_cast<std::int32_t>(fx_scale_colour(static_cast<std::uint32_t>(r.p3), r.p0));
    r.p2 = static_cast<std::int32_t>(fx_scale_colour(static_cast<std::uint32_t>(r.p4), r.p0));
  } else {
    r.p1 = r.p3;
    r.p2 = r.p4;
  }
  fx_draw_line(r, short_vector(r.w0, r.w1, r.w2));
  r.p0 = wrap_sub(r.p0, frame_step());
  if (r.p0 <= 0) fx_free(r);
}

void fx_step_triangle(EffectRecord& r) {
  std::array<std::uint32_t, 3> colours{static_cast<std::uint32_t>(r.p1), static_cast<std::uint32_t>(r.p2),
                                       static_cast<std::uint32_t>(r.p3)};
  if (r.fade != 0) {
    for (auto& colour : colours) colour = fx_scale_colour(colour, r.p0);
  }
  const std::array<psyq::ShortVector, 3> vertices{short_vector(0, 0, 0), short_vector(r.vec[0], r.vec[1], r.vec[2]),
                                                  short_vector(r.w0, r.w1, r.w2)};
  fx_draw_triangle(r, vertices, colours);
  r.p0 = wrap_sub(r.p0, frame_step());
  if (r.p0 <= 0) fx_free(r);
}

void fx_step_burst(EffectRecord& r) {
  const std::int32_t n = frame_step();
  fx_draw_burst(r);
  r.p0 = wrap_add(r.p0, wrap_mul(kBurstSpinStep, n)) & kAngleMask;
  r.p1 = wrap_add(r.p1, n);
  // It grows and turns all the time and fades out over its last 16 frames.
  if (r.p1 > kBurstFadeAge) r.p2 = std::min(kBurstFadeFull, wrap_add(r.p2, wrap_mul(kBurstFadeStep, n)));
  if (r.p1 > kBurstEndAge) fx_free(r);
}

void fx_step_ring_textured(EffectRecord& r) {
  fx_draw_ring_textured(r);
  r.p3 = wrap_sub(r.p3, frame_step());
  r.p4 = wrap_add(r.p4, r.p2);
  if (r.p3 < 1) fx_free(r);
}

}  // namespace kv::game::field
