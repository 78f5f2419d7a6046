// Drawing of the field effect records: the packet and layer services, the GTE set-ups for an effect, the colour
// helpers, the per-kind primitive builders the effect steps call, and the shared 1.12 matrix helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/field/world/field_world_types.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/base/fixed_units.h"

namespace kv::game::field {

struct EffectRecord;

// ---- Layer table entries and primitive shapes ----

/// Entries of one effect layer's ordering table (0 to 2,095); entry 2,094 links back into the main table and
/// entry 2,095 is never drawn.
inline constexpr int kFxLayerEntries = 2096;
inline constexpr int kFxLayerTailEntry = 2094;
/// The base entries: nearer primitives get higher entries.
inline constexpr int kFxEntryBase = 2080;
inline constexpr int kFxBurstEntryBase = 2084;
/// The main ordering-table entry of a layer is its id plus this.
inline constexpr int kFxMainEntryBase = 17;

/// The draw-mode word put in front of an effect primitive: texture page 0, semi-transparency mode 1 (back plus
/// front), dithering on; `fx_layer_add_mode` ors its mode into kFxModeBase.
inline constexpr std::uint32_t kFxModeWord = 0xE1000220;
inline constexpr std::uint32_t kFxModeBase = 0xE1000200;
inline constexpr std::uint32_t kFxModeMask = 0x9FF;

/// GPU command bytes (top byte of the first colour word) and the word counts of the effect primitives.
namespace fx_cmd {
inline constexpr std::uint32_t kLine = 0x52;          // shaded line, semi-transparent
inline constexpr std::uint32_t kTriangle = 0x32;      // shaded triangle, semi-transparent
inline constexpr std::uint32_t kQuad = 0x3A;          // shaded quad, semi-transparent
inline constexpr std::uint32_t kQuadOpaque = 0x38;    // shaded quad, opaque
inline constexpr std::uint32_t kQuadTextured = 0x2E;  // textured shaded quad, semi-transparent
inline constexpr std::uint32_t kLineWords = 4;
inline constexpr std::uint32_t kTriangleWords = 6;
inline constexpr std::uint32_t kQuadWords = 8;
inline constexpr std::uint32_t kTexturedQuadWords = 9;
}  // namespace fx_cmd

/// Depth limits of the kinds (GTE ordering-table depth; beyond the limit nothing is drawn).
inline constexpr int kFxLineDepthMax = 16383;
inline constexpr int kFxQuadDepthMax = 4095;
inline constexpr int kFxTexturedDepthMax = 4083;

/// The screen box a quad must touch (one x and one y inside) to be drawn.
inline constexpr int kFxScreenMinX = -40;
inline constexpr int kFxScreenMaxX = 379;
inline constexpr int kFxScreenMinY = -60;
inline constexpr int kFxScreenMaxY = 239;

// ---- Packet and layer services ----

/// Zeroed packet space of `bytes` from the field render context's current primitive area; null without a render
/// context, without a current buffer or when the area is full.
psyq::GpuPacket* fx_alloc_packet(std::size_t bytes);

/// Adds the packet (`words` GPU words) to entry `entry` of the record's layer's current table, then a 2-word
/// mode packet (kFxModeWord, 0) in front of it when space allows. An entry of 2,096 or more (unsigned) drops the
/// primitive with the one-time report "fx:ot_range"; a record without a layer or a null packet is ignored.
void fx_layer_add(EffectRecord& record, std::uint32_t entry, psyq::GpuPacket* packet, std::uint32_t words);

/// As fx_layer_add, with the mode packet (kFxModeBase | (mode & kFxModeMask)) only when mode >= 0.
void fx_layer_add_mode(EffectRecord& record, std::uint32_t entry, psyq::GpuPacket* packet, std::uint32_t words,
                       int mode);

/// Loads the GTE rotation with the field view's `second` matrix and the translation with that matrix times
/// (record position - camera) >> 12, so local vertices are whole units around the record's position.
void fx_set_translation(const EffectRecord& record);

/// The frame parameters of a ring: tilt and yaw (12-bit angles).
struct FxFrameParams {
  std::int32_t tilt = 0;
  std::int32_t yaw = 0;
};

/// Loads the GTE with a ring's frame at `position` (1.12): view rotation x (tilt about the horizontal axis) x
/// (yaw about the vertical axis), columns scaled by `scale`, translation view rotation x ((position - camera) >>
/// 12), projection distance (view zoom x map projection) >> 12.
void fx_set_local_frame(const FxPoint& position, const FxFrameParams& params, const std::array<std::int32_t, 3>& scale);

// ---- Colour and length helpers ----

/// The length of a vector in whole units (a 1.12 vector goes through to_whole first): the GTE square (no shift)
/// of each component, summed, through the field square root.
runtime::Whole fx_vector_length(const WholePoint& v);

/// Each channel of a 0xBBGGRR colour times k / 256 (GTE interpolation), saturated at 255.
std::uint32_t fx_scale_colour(std::uint32_t colour, std::int32_t k);

/// The burst colour (168, 248, 0) scaled by k / 256.
std::uint32_t fx_burst_colour(std::int32_t k);

// ---- Per-kind drawing (called by the effect steps; each draws the record as it stands) ----

/// A shaded line from the record position to position + `offset` (whole units), colours p1 then p2.
void fx_draw_line(EffectRecord& record, const psyq::ShortVector& offset);

/// A shaded triangle of three local vertices (whole units around the record position) with one colour each,
/// at entry 2,080 with the mode packet.
void fx_draw_triangle(EffectRecord& record, const std::array<psyq::ShortVector, 3>& vertices,
                      const std::array<std::uint32_t, 3>& colours);

/// The ring of kind 3 with its current radius; colours scaled while life < 32.
void fx_draw_ring(EffectRecord& record);

/// The orb of kind 5: the lit upper dome with its colour scaled by life x 4.
void fx_draw_orb(EffectRecord& record);

/// The dome of an orb: `bands` latitude bands (upper half only), `segments` longitudes, radius in whole units
/// around the loaded translation, lit through the field view's lights; blend 0 draws opaque quads without a
/// mode packet, otherwise mode (blend - 1) x 32.
void fx_draw_dome(EffectRecord& record, int bands, int segments, runtime::Whole radius, std::uint32_t colour,
                  int brightness, int blend);

/// The twelve spikes of a burst with its current spin, age and fade.
void fx_draw_burst(EffectRecord& record);

/// The textured ring of kind 9.
void fx_draw_ring_textured(EffectRecord& record);

// ---- Matrix helpers (1.12, 12-bit angles) ----

/// M = Rx(x) Ry(y) Rz(z) into out.m (translation untouched).
void angles_to_matrix_field(std::int32_t x, std::int32_t y, std::int32_t z, psyq::GteMatrix& out);

/// A rotation about the vertical axis (m12 untouched).
void matrix_rotation_y(std::int32_t angle, psyq::GteMatrix& out);

/// A rotation by `angle` about the unit axis (1.12).
void matrix_axis_angle(const std::array<std::int32_t, 3>& axis, std::int32_t angle, psyq::GteMatrix& out);

/// The three squared components through the GTE square command, shifted right by 12 when `scaled`.
std::array<std::int32_t, 3> vector_squares(const std::array<std::int32_t, 3>& v, bool scaled);

/// matrix.m becomes (current GTE rotation) x m, column by column through the GTE; matrix.t is kept.
void matrix_apply_gte_rotation(const psyq::GteMatrix& m, psyq::GteMatrix& matrix);

// ---- Field view lights for effects ----

/// Loads the field view's light matrices for lit effects (tint, enabled lights, the light angles of `offset`).
void fx_setup_lights();

/// The GTE back colour: the tint times the view's ambient bytes, >> 7, limited to 255.
void fx_set_back_colour();

}  // namespace kv::game::field
