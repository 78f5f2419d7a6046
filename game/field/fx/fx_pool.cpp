// The field effect pool: record and layer management, the spawns of the effect services and each kind's step
// (draw through fx_draw, then advance by the field's frame step). All record arithmetic wraps as the console's.
#include "game/field/fx/fx_pool.h"

#include <algorithm>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/field_units.h"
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
// Spark gravity: the fall speed grows by this every frame.
constexpr runtime::Fx12 kSparkGravity{1536};
// The burst turns by this per frame, ages one per frame, fades by kBurstFadeStep per frame after
// kBurstFadeAge and ends after kBurstEndAge; its fade never passes kBurstFadeFull.
constexpr std::int32_t kBurstSpinStep = 32;
constexpr std::int32_t kBurstFadeAge = 32;
constexpr std::int32_t kBurstEndAge = 48;
constexpr std::int32_t kBurstFadeStep = 16;
constexpr std::int32_t kBurstFadeFull = 256;

/// The number of frames this field tick advances.
std::int32_t frame_step() { return field_context().frames_this_tick; }

// The record's 1.12 points: its position, a streak's target and a spark's velocity.
FxPoint position_of(const EffectRecord& r) { return fx_point(r.pos[0], r.pos[1], r.pos[2]); }
FxPoint target_of(const EffectRecord& r) { return fx_point(r.w0, r.w1, r.w2); }
FxPoint velocity_of(const EffectRecord& r) { return fx_point(r.vec[0], r.vec[1], r.vec[2]); }
void set_velocity(EffectRecord& r, const FxPoint& v) { r.vec = {v.x.raw, v.y.raw, v.z.raw}; }

/// A local vertex as the GTE takes it (16 bits per axis).
psyq::ShortVector short_vector(std::int32_t x, std::int32_t y, std::int32_t z) {
  return psyq::ShortVector{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(z), 0};
}
psyq::ShortVector short_vector(const WholePoint& p) { return short_vector(p.x.value, p.y.value, p.z.value); }

/// A 1.12 vector divided per axis by a whole-unit length (truncating): for a vector of that length, its
/// direction as a 1.12 unit vector.
FxPoint divide(const FxPoint& v, runtime::Whole length) {
  return FxPoint{runtime::Fx12{console_div(v.x.raw, length.value)}, runtime::Fx12{console_div(v.y.raw, length.value)},
                 runtime::Fx12{console_div(v.z.raw, length.value)}};
}

/// The whole-unit offset `length` along a 1.12 unit direction: (direction x length) >> 12 per axis.
WholePoint along(const FxPoint& direction, runtime::Whole length) {
  return to_whole(FxPoint{direction.x * length.value, direction.y * length.value, direction.z * length.value});
}

/// fx_vector_length, with a length of 0 counting as 1 (a divisor).
runtime::Whole length_or_one(const WholePoint& v) {
  const runtime::Whole l = fx_vector_length(v);
  return l.value == 0 ? runtime::Whole{1} : l;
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

void set_position(EffectRecord& record, const FxPoint& point) {
  record.pos = {point.x.raw, point.y.raw, point.z.raw, 0};
}

/// Segment and band counts kept within 0 to kFxMaxSegments (counts of 0 or less draw nothing either way).
std::int32_t bounded_segments(std::int32_t count) { return std::clamp(count, 0, kFxMaxSegments); }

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

EffectRecord* fx_spawn_streak_fx(int id, const FxPoint& from, const FxPoint& to, std::int32_t colour_rear,
                                 std::int32_t colour_front, runtime::Whole length, runtime::Fx12 speed,
                                 runtime::Fx12 accel, bool keep_target) {
  EffectRecord* r = spawn_record(fx_kind::kStreak, id);
  if (r == nullptr) return nullptr;
  set_position(*r, from);
  std::array<std::int32_t, 3> target{to.x.raw, to.y.raw, to.z.raw};
  if (!keep_target) {
    // The target is pulled back towards the start by the streak's length, in the console's order of
    // operations: ((from - to) / D) x (length >> 12) / (D x 4,096), the whole-unit length shifted as the
    // console shifts it. For ordinary lengths it moves by 0 or a few 1.12 steps.
    const std::int32_t d = fx_vector_length(to_whole(to - from)).value;
    if (d != 0) {
      const FxPoint back = from - to;
      const std::array<std::int32_t, 3> back_raw{back.x.raw, back.y.raw, back.z.raw};
      for (std::size_t c = 0; c < 3; ++c) {
        const std::int32_t pull = wrap_mul(console_div(back_raw[c], d), sra(length.value, kFixedShift));
        target[c] = wrap_add(target[c], console_div(pull, runtime::from_whole(runtime::Whole{d}).raw));
      }
    }
  }
  r->w0 = target[0];
  r->w1 = target[1];
  r->w2 = target[2];
  r->p0 = accel.raw;
  r->p1 = colour_rear;
  r->p2 = colour_front;
  r->p3 = speed.raw;
  r->p4 = length.value;
  return r;
}

EffectRecord* fx_spawn_spark_fx(int id, const FxPoint& from, const FxPoint& velocity, std::int32_t colour_a,
                                std::int32_t colour_b, runtime::Whole length, std::int32_t life) {
  EffectRecord* r = spawn_record(fx_kind::kSpark, id);
  if (r == nullptr) return nullptr;
  set_position(*r, from);
  set_velocity(*r, velocity);
  r->p1 = colour_a;
  r->p2 = colour_b;
  r->p3 = life;
  r->p4 = length.value;
  return r;
}

EffectRecord* fx_spawn_ring_fx(int id, const FxPoint& centre, std::int32_t segments, runtime::Whole width,
                               runtime::Whole growth, std::int32_t life, std::int32_t colour_outer,
                               std::int32_t colour_inner, runtime::Whole radius, std::int32_t tilt) {
  EffectRecord* r = spawn_record(fx_kind::kRing, id);
  if (r == nullptr) return nullptr;
  set_position(*r, centre);
  r->p0 = bounded_segments(segments);
  r->p1 = width.value;
  r->p2 = growth.value;
  r->p3 = life;
  r->w0 = colour_outer;
  r->w1 = colour_inner;
  r->p4 = radius.value;
  r->w2 = tilt;
  return r;
}

EffectRecord* fx_spawn_orb_fx(int id, const FxPoint& centre, std::int32_t bands, std::int32_t segments,
                              runtime::Whole growth, std::int32_t life, std::int32_t colour, runtime::Whole radius) {
  EffectRecord* r = spawn_record(fx_kind::kOrb, id);
  if (r == nullptr) return nullptr;
  set_position(*r, centre);
  r->p0 = bounded_segments(bands);
  r->p1 = bounded_segments(segments);
  r->p2 = growth.value;
  r->p3 = life;
  r->w0 = colour;
  r->p4 = radius.value;
  return r;
}

EffectRecord* fx_spawn_beam_fx(int id, const FxPoint& from, const FxPoint& to, std::int32_t colour_a,
                               std::int32_t colour_b, std::int32_t life, std::int32_t fade) {
  EffectRecord* r = spawn_record(fx_kind::kBeam, id);
  if (r == nullptr) return nullptr;
  set_position(*r, from);
  const WholePoint end = to_whole(to - from);
  r->w0 = end.x.value;
  r->w1 = end.y.value;
  r->w2 = end.z.value;
  r->p0 = life;
  r->p3 = colour_a;
  r->p4 = colour_b;
  r->vec[0] = fade;
  return r;
}

EffectRecord* fx_spawn_triangle_fx(int id, const FxPoint& corner0, const FxPoint& corner1, const FxPoint& corner2,
                                   std::int32_t colour0, std::int32_t colour1, std::int32_t colour2, std::int32_t life,
                                   std::int32_t fade) {
  EffectRecord* r = spawn_record(fx_kind::kTriangle, id);
  if (r == nullptr) return nullptr;
  set_position(*r, corner0);
  const WholePoint second = to_whole(corner1 - corner0);
  const WholePoint third = to_whole(corner2 - corner0);
  r->vec = {second.x.value, second.y.value, second.z.value};
  r->w0 = third.x.value;
  r->w1 = third.y.value;
  r->w2 = third.z.value;
  r->p0 = life;
  r->p1 = colour0;
  r->p2 = colour1;
  r->p3 = colour2;
  r->fade = static_cast<std::int16_t>(fade);
  return r;
}

EffectRecord* fx_spawn_burst_fx(int id, const FxPoint& centre, std::int32_t frames) {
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

EffectRecord* fx_spawn_ring_textured_fx(int id, const FxPoint& centre, std::int32_t segments, runtime::Whole width,
                                        runtime::Whole height, runtime::Whole growth, std::int32_t life,
                                        std::int32_t palette_offset, std::int32_t sprite, runtime::Whole radius) {
  EffectRecord* r = spawn_record(fx_kind::kRingTextured, id);
  if (r == nullptr) return nullptr;
  set_position(*r, centre);
  r->p0 = bounded_segments(segments);
  r->w0 = width.value;
  r->w1 = height.value;
  r->p2 = growth.value;
  r->p3 = life;
  r->p1 = palette_offset;
  r->w2 = sprite;
  r->p4 = radius.value;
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
  const FxPoint target = target_of(r);
  const runtime::Whole length{r.p4};
  const runtime::Fx12 accel{r.p0};
  runtime::Fx12 speed{r.p3};
  FxPoint pos = position_of(r);
  // The direction towards the target as a 1.12 unit vector (distance in whole units, 0 counting as 1).
  const FxPoint direction = divide(target - pos, length_or_one(to_whole(target - pos)));
  fx_draw_line(r, short_vector(along(direction, length)));
  // The velocity is the direction times the speed ((speed x direction) >> 12, in 32 bits as the console does).
  const auto times_speed = [&](runtime::Fx12 c) { return runtime::Fx12{sra(wrap_mul(speed.raw, c.raw), kFixedShift)}; };
  const FxPoint velocity{times_speed(direction.x), times_speed(direction.y), times_speed(direction.z)};
  set_velocity(r, velocity);
  pos = pos + FxPoint{velocity.x * n, velocity.y * n, velocity.z * n};
  speed += accel * n;
  set_position(r, pos);
  r.p3 = speed.raw;
  // Arrived once the next step plus the line's length would reach the target. The length word is added to the
  // 1.12 distance as it stands, as the console adds it.
  const runtime::Whole e = fx_vector_length(to_whole(target - pos));
  if (speed * n + runtime::Fx12{length.value} >= runtime::from_whole(e)) {
    set_position(r, target);
    fx_free(r);
  }
}

void fx_step_spark(EffectRecord& r) {
  const std::int32_t n = frame_step();
  const runtime::Whole length{r.p4};
  FxPoint velocity = velocity_of(r);
  // The line runs along the velocity's direction (the velocity over its whole-unit length, 0 counting as 1).
  fx_draw_line(r, short_vector(along(divide(velocity, length_or_one(to_whole(velocity))), length)));
  set_position(r, position_of(r) + FxPoint{velocity.x * n, velocity.y * n, velocity.z * n});
  r.p3 = wrap_sub(r.p3, n);
  velocity.y += kSparkGravity * n;
  set_velocity(r, velocity);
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
