// Effect polygon drawers of the battle: funnel bands and lit spheres of gouraud quads built through the
// geometry coprocessor, and the lens flare (glow discs, rings, rainbow rings, hexagons and a screen flash) on
// the line from a light through the point the camera looks at. Everything goes into the battle's scene draw
// list under its packet budget.
#pragma once

#include <array>
#include <cstdint>

#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"

namespace kv::game::battle {

// ---- Scene-list packets of the effect drawers ----

/// Adds bytes to this frame's scene packet counter (wrapping).
void scene_charge(std::int32_t bytes);
/// A packet with room for `words` GPU words from the scene list's pool, nothing charged; null without a scene
/// list, without a table this frame or when the pool is full.
psyq::GpuPacket* scene_packet(int words);
/// Links the packet at the head of the scene table's entry `index`, bounded by ot_entry_bounded.
void scene_link(psyq::GpuPacket* packet, std::int64_t index);
/// Links a draw-mode packet (dithering on, texture-page bits mode << 5) at the entry, nothing charged; false
/// when none is left.
bool scene_mode_packet(int mode, std::int64_t index);
/// Room check on the scene list for a byte count that may not fit 32 bits: more than 0x7FFFFFFF never fits.
bool scene_has_room(std::int64_t bytes);
/// A shaded line from screen point (x0, y0) in colour c0 to (x1, y1) in colour c1 (low 24 bits each) at scene
/// entry 1558 - depth / 32, with an additive draw-mode packet (mode 1) at the same entry, 32 bytes charged;
/// nothing for a depth beyond 48959, no mode packet or charge when the pool runs out.
void scene_shaded_line(std::int32_t x0, std::int32_t y0, std::uint32_t c0, std::int32_t x1, std::int32_t y1,
                       std::uint32_t c1, std::int32_t depth);

/// A vertex of an effect polygon in model space; the GTE takes each value cut to 16 bits.
struct EffectPoint {
  std::int32_t x = 0, y = 0, z = 0;
};
/// Loads GTE vertex register `reg` (0..2) with (x, y, z), each cut to 16 bits.
void effect_write_vertex(psyq::GteState& gte, int reg, std::int32_t x, std::int32_t y, std::int32_t z);
/// RTPS of point 0, RTPT of points 1..3, AVSZ4 with the loaded transform: the four packed screen words into
/// sxy, and the OTZ returned.
std::int32_t effect_project_quad(const std::array<EffectPoint, 4>& p, std::array<std::uint32_t, 4>& sxy);

/// The shape of a funnel band (filled by the caller); every field 32-bit, in the order the callers fill them.
struct EffectBandShape {
  std::int32_t profile = 0;       // radius profile K: edge e has radius sqrt((e x 4096 / count) x K >> 12)
  std::int32_t base_x = 0;        // x of ring edge 0 (the band's axis is x)
  std::int32_t radius_scale = 0;  // R: vertex offsets are radius x R x (cos, sin) >> 19
  std::int32_t step_x = 0;        // x advance per ring edge
  std::int32_t count = 0;         // rings
  std::int32_t segments = 0;      // segments per ring
  std::uint32_t colour_a = 0;     // the two packed colours mixed
  std::uint32_t colour_b = 0;
  std::int32_t phase_span = 0;   // phase added from the first to the last ring edge
  std::int32_t phase_start = 0;  // phase at ring edge 0
  std::int32_t wave_freq = 0;    // angular frequency of the phase wave
  std::int32_t wave_amp = 0;     // amplitude of the phase wave
  std::int32_t blend = 0;        // 0 opaque, else semi-transparent with mode blend - 1
  std::int32_t depth_bias = 0;   // ordering-table bias
};

/// Elements a flare shape can hold.
inline constexpr int kFlareElements = 11;

/// The layout of a lens flare: element i sits at offset[i] on the light-to-centre line (4096 = the centre).
struct FlareShape {
  std::int32_t count = 0;  // elements used (11 for the stage glow, 4 for the stage flare)
  std::array<std::int16_t, kFlareElements> offset{};
  std::array<std::int16_t, kFlareElements> size{};   // brightness weight
  std::array<std::uint8_t, kFlareElements> type{};   // 0 disc, 1 ring, 2 hexagon, 3 rainbow ring, 4, 5 discs
  std::array<std::uint8_t, kFlareElements> scale{};  // radius weight
  std::array<std::uint8_t, kFlareElements> width{};  // ring width
};

/// Draws the band into the scene list with the GTE transform the caller has loaded; nothing without room
/// for count x segments x (48 blended, else 36) bytes; a band count or segment count of 0 draws nothing.
void draw_effect_band(const EffectBandShape& shape);

/// The trail behind a flying shot along the loaded transform's x axis: 6 rings of 6 segments from x -64 in
/// steps of 56 (profile 16384, radius scale 256), colours a and b, phase span 2 from ~(clock x 64) & 0x1FFF, wave
/// 1 x 4096, blend 2, depth bias 0.
EffectBandShape shot_trail_band(std::uint32_t colour_a, std::uint32_t colour_b, std::int32_t clock);

/// Draws a lit sphere (half = 0) or its upper half (half = 1) of bands x segments gouraud quads of horizontal
/// radius `radius` and vertical radius radius x vertical_scale >> 12 with the loaded transform, lit by the
/// view's lights; colour scaled by brightness / 256; blend 0 opaque, else mode blend - 1.
void draw_effect_rings(std::int32_t bands, std::int32_t segments, std::int32_t radius, std::uint32_t colour,
                       std::int32_t brightness, std::int32_t half, std::int32_t blend, std::int32_t vertical_scale);

/// The packed screen position (x low 16 bits, y high 16 bits) of a world point (1.12) through the view; loads
/// the view rotation and that point's translation into the GTE.
std::uint32_t project_point_to_screen(const psyq::LongVector& point);

/// Draws the flare of the light L seen from the point `distance` units ahead of the camera: the elements of
/// the shape when the view looks within 75 degrees of the light, and a full-screen flash when it looks
/// straight enough at it (flash c, brightness threshold d). With glow, elements 0 and 1 are sized by c.
/// A light less than one whole unit from that point, or a flash that would divide by c = 0, draws nothing.
void draw_flare(const FlareShape& shape, const psyq::LongVector& light, std::int32_t distance, std::uint32_t colour,
                std::int32_t flash, std::int32_t threshold, bool glow);

/// draw_flare with the stage glow shape (read once from the battle program image) and glow set.
void draw_stage_glow(const psyq::LongVector& light, std::int32_t distance, std::uint32_t colour, std::int32_t flash,
                     std::int32_t threshold);

/// draw_flare with the stage flare shape (read once from the battle program image) and glow clear.
void draw_stage_flare(const psyq::LongVector& light, std::int32_t distance, std::uint32_t colour, std::int32_t flash,
                      std::int32_t threshold);

/// The stage glow shape as read from the battle program image (read on first use, kept for the run).
const FlareShape& stage_glow_shape();
/// The stage flare shape as read from the battle program image (read on first use, kept for the run).
const FlareShape& stage_flare_shape();
/// Forgets both shapes so the next use reads them again (a new run, tests).
void reset_flare_shapes();

/// One flare band element around the point's screen centre: a disc (r0 = start = 0) of triangles or a ring of
/// quads from `start` to start + (radius - start) x percent / 100, inner to outer colour, then a mode packet.
void draw_flare_band(const psyq::LongVector& centre, std::int32_t radius, std::int32_t start, std::int32_t percent,
                     std::uint32_t inner, std::uint32_t outer);
/// Two flare bands: start to percent1 (inner to middle colour), then on to percent2 (middle to outer colour).
void draw_flare_two_bands(const psyq::LongVector& centre, std::int32_t radius, std::int32_t start,
                          std::int32_t percent1, std::int32_t percent2, std::uint32_t inner, std::uint32_t middle,
                          std::uint32_t outer);
/// A hexagon of six flat semi-transparent triangles of radius `radius` in the colour, turned by the view roll.
void draw_flare_hexagon(const psyq::LongVector& centre, std::int32_t radius, std::uint32_t colour);

}  // namespace kv::game::battle
