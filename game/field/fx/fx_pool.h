// The field effect pool: 1,024 effect records in up to four effect layers, the spawns that fill them and the
// per-frame step of each kind (it draws the record through fx_draw.h, then advances it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "game/field/fx/fx_draw.h"
#include "game/field/world/field_world_types.h"
#include "psyq/gpu_library.h"
#include "runtime/base/fixed_units.h"

namespace kv::game::field {

/// Records of the pool and layer slots.
inline constexpr int kEffectRecords = 1024;
inline constexpr int kEffectLayerSlots = 4;

/// The kinds of an effect record (0: free). No spawn makes kind 4.
namespace fx_kind {
inline constexpr std::uint16_t kFree = 0;
inline constexpr std::uint16_t kStreak = 1;
inline constexpr std::uint16_t kSpark = 2;
inline constexpr std::uint16_t kRing = 3;
inline constexpr std::uint16_t kOrb = 5;
inline constexpr std::uint16_t kBeam = 6;
inline constexpr std::uint16_t kTriangle = 7;
inline constexpr std::uint16_t kBurst = 8;
inline constexpr std::uint16_t kRingTextured = 9;
}  // namespace fx_kind

/// The spawns keep segment and band counts within 0 to this, so a script value never drives a drawing loop
/// without end (counts of 0 or less draw nothing, as negative ones did).
inline constexpr std::int32_t kFxMaxSegments = 256;

/// One effect layer: two ordering tables of 2,096 entries, flipped once per frame. The tables are registered
/// as packet memory for as long as the layer lives, so the main table's walk may follow a splice into them.
struct EffectLayer {
  /// A zeroed layer whose first table is cleared.
  EffectLayer();
  EffectLayer(const EffectLayer&) = delete;
  EffectLayer& operator=(const EffectLayer&) = delete;

  /// The table of this frame.
  psyq::GpuPacket* current_table() { return tables[current & 1u].data(); }

  std::uint8_t current = 0;  // which table is this frame's (0 or 1)
  std::uint8_t drawn = 0;    // 1 once a record of the layer is stepped this frame; cleared at each flip
  std::array<std::array<psyq::GpuPacket, kFxLayerEntries>, 2> tables{};

 private:
  psyq::PacketMemory registration_{tables.data(), sizeof(tables)};
};

/// One effect record (fields in the console record's order). What each kind keeps in w0-w2 and p0-p4:
///   streak: w = target (1.12), p0 accel, p1 rear colour, p2 front colour, p3 speed, p4 length;
///   spark: vec velocity, p1/p2 colours, p3 life, p4 length;
///   ring: w0 outer colour, w1 inner colour, w2 tilt, p0 segments, p1 width, p2 growth, p3 life, p4 radius;
///   orb: w0 colour, p0 bands, p1 segments, p2 growth, p3 life, p4 radius;
///   beam: vec.x fade switch, w = end offset (whole units), p0 life, p1/p2 drawn colours, p3/p4 start/end colours;
///   triangle: vec/w = second/third corner minus first (whole units), p0 life, p1-p3 colours, fade switch;
///   burst: p0 spin, p1 age, p2 fade (0-256), p3 size divisor;
///   textured ring: w0 width, w1 height, w2 sprite, p0 segments, p1 palette offset, p2 growth, p3 life,
///   p4 radius, spin 0.
struct EffectRecord {
  std::uint16_t kind = fx_kind::kFree;
  std::int16_t fade = 0;
  EffectLayer* layer = nullptr;
  FxVec pos{};  // x, y, z in 1.12 and a spare word the spawns set to 0
  std::array<std::int32_t, 3> vec{};
  std::int32_t w0 = 0;
  std::int32_t w1 = 0;
  std::int32_t w2 = 0;
  std::int32_t p0 = 0;
  std::int32_t p1 = 0;
  std::int32_t p2 = 0;
  std::int32_t p3 = 0;
  std::int32_t p4 = 0;
  std::int16_t spin = 0;
};

/// The effect pool (one instance, effect_pool()).
struct EffectPool {
  std::int32_t record_count = 0;            // 0 while not set up, 1,024 once it is
  std::unique_ptr<EffectRecord[]> records;  // kEffectRecords records while set up
  std::int16_t screen_origin_x = 0;         // refreshed each frame by the scene renderer
  std::int16_t screen_origin_y = 0;
  std::array<std::int32_t, kEffectLayerSlots> layer_ids{};
  std::array<std::unique_ptr<EffectLayer>, kEffectLayerSlots> layers;
};

/// The one effect pool.
EffectPool& effect_pool();

// ---- Pool management ----

/// Frees any old records and sets up 1,024 zeroed ones (record count 1,024).
void fx_pool_init();
/// The first free record (lowest index) with its kind set and p0-p4, w0-w2 and vec cleared (pos, fade and spin
/// keep what they held); null when all are taken or the pool is not set up.
EffectRecord* fx_alloc(int kind);
/// The layer whose id has the same low 8 bits (slots 0 to 3 in order); else a new layer in the first empty slot;
/// null when all four slots hold other ids.
EffectLayer* fx_layer_for_id(int id);
/// Frees the record (kind 0).
void fx_free(EffectRecord& record);
/// Frees the records and all four layers; the record count becomes 0.
void fx_free_layer_buffers();
/// The record count (0 or 1,024): the actor system's effect-layer hook.
int fx_pool_count();

// ---- Spawns (null when the pool is full or the layer id would need a fifth layer) ----
//
// Points are 1.12 world points. The record keeps each value's raw word: a 1.12 value its raw word, a whole-unit
// size its value.

/// A streak flying from `from` to `to` at `speed` (1.12 per frame, growing by `accel` each frame), drawn as a
/// line `length` whole units long; unless keep_target, the target is pulled back along the line by the length.
EffectRecord* fx_spawn_streak_fx(int id, const FxPoint& from, const FxPoint& to, std::int32_t colour_rear,
                                 std::int32_t colour_front, runtime::Whole length, runtime::Fx12 speed,
                                 runtime::Fx12 accel, bool keep_target);
/// A falling spark with its velocity (1.12 per frame), drawn as a line `length` whole units long.
EffectRecord* fx_spawn_spark_fx(int id, const FxPoint& from, const FxPoint& velocity, std::int32_t colour_a,
                                std::int32_t colour_b, runtime::Whole length, std::int32_t life);
/// An expanding flat ring: radius, width and growth per step in whole units.
EffectRecord* fx_spawn_ring_fx(int id, const FxPoint& centre, std::int32_t segments, runtime::Whole width,
                               runtime::Whole growth, std::int32_t life, std::int32_t colour_outer,
                               std::int32_t colour_inner, runtime::Whole radius, std::int32_t tilt);
/// A glowing dome: radius and growth per step in whole units.
EffectRecord* fx_spawn_orb_fx(int id, const FxPoint& centre, std::int32_t bands, std::int32_t segments,
                              runtime::Whole growth, std::int32_t life, std::int32_t colour, runtime::Whole radius);
/// A static beam from `from` to `to` (the end kept in whole units relative to the start).
EffectRecord* fx_spawn_beam_fx(int id, const FxPoint& from, const FxPoint& to, std::int32_t colour_a,
                               std::int32_t colour_b, std::int32_t life, std::int32_t fade);
/// A static triangle (corners 1 and 2 kept in whole units relative to corner 0).
EffectRecord* fx_spawn_triangle_fx(int id, const FxPoint& corner0, const FxPoint& corner1, const FxPoint& corner2,
                                   std::int32_t colour0, std::int32_t colour1, std::int32_t colour2, std::int32_t life,
                                   std::int32_t fade);
/// A burst of spikes; 0 frames is reported once ("fx:burst0") and uses the divisor 0x180000.
EffectRecord* fx_spawn_burst_fx(int id, const FxPoint& centre, std::int32_t frames);
/// A textured ring: radius, width, height and growth per step in whole units.
EffectRecord* fx_spawn_ring_textured_fx(int id, const FxPoint& centre, std::int32_t segments, runtime::Whole width,
                                        runtime::Whole height, runtime::Whole growth, std::int32_t life,
                                        std::int32_t palette_offset, std::int32_t sprite, runtime::Whole radius);

// ---- Per-frame step (draw, then advance by the field's frame step) ----

/// Marks the record's layer drawn and runs the kind's step; kinds above 9 (and 0, 4) are ignored.
void fx_step(EffectRecord& record);
void fx_step_streak(EffectRecord& record);
void fx_step_spark(EffectRecord& record);
void fx_step_ring(EffectRecord& record);
void fx_step_orb(EffectRecord& record);
void fx_step_beam(EffectRecord& record);
void fx_step_triangle(EffectRecord& record);
void fx_step_burst(EffectRecord& record);
void fx_step_ring_textured(EffectRecord& record);

}  // namespace kv::game::field
