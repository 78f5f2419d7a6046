// Drawing of the field effect records: packet and layer services, the GTE set-ups, colour helpers, the per-kind
// primitive builders and the shared 1.12 matrix helpers.
//
// Index:
//   ---- GTE access ----
//   ---- Packet and layer services ----
//   ---- GTE set-ups ----
//   ---- Colour and length helpers ----
//   ---- Lines and triangles ----
//   ---- Rings and domes ----
//   ---- Bursts ----
//   ---- Textured rings ----
//   ---- Matrix helpers ----
//   ---- Field view lights ----
#include "game/field/fx/fx_draw.h"

#include <algorithm>
#include <span>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_units.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/party/party_services.h"
#include "psyq/gte.h"
#include "psyq/trig.h"
#include "runtime/base/fixed_units.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_sub;

// ---- GTE access ----

using psyq::kCmdAvsz3;
using psyq::kCmdAvsz4;
using psyq::kCmdGpf12;
using psyq::kCmdNccs;
using psyq::kCmdNcct;
using psyq::kCmdRot;
using psyq::kCmdRtps;
using psyq::kCmdRtpt;

// GTE data register numbers.
constexpr unsigned kRegSz1 = 17;
constexpr unsigned kRegSz2 = 18;
constexpr unsigned kRegSz3 = 19;
constexpr unsigned kRegRgb0 = 20;
constexpr unsigned kRegRgb1 = 21;
constexpr unsigned kRegRgb2 = 22;

// The one-time report of an entry past the layer table.
constexpr const char* kOtRangeKey = "fx:ot_range";
constexpr const char* kOtRangeMessage = "fx: OT layer index out of range; primitive dropped";

// The burst's colour at full strength, as GTE interpolation inputs (channel x 16): (168, 248, 0).
constexpr std::int32_t kBurstIrRed = 2688;
constexpr std::int32_t kBurstIrGreen = 3968;
constexpr std::int32_t kBurstIrBlue = 0;
constexpr int kBurstSpikes = 12;
constexpr int kBurstSpikeHalfWidth = 113;  // the side points' angle either side of the spike
constexpr std::int32_t kBurstSideLength = 6;
constexpr std::int32_t kBurstTipLength = 8;

// Textured ring: the colour at 1.0, the palette row and the texture page (x 384, y 256, semi 1, 4-bit).
constexpr std::uint32_t kTexturedNeutral = 0x808080;
constexpr std::uint32_t kTexturedPaletteBase = 0x7F86;
constexpr std::uint32_t kTexturedPage = 0x36;
constexpr std::uint32_t kSpriteTable = 0x8008ED58u;  // 8-byte records in the field overlay image
constexpr std::uint32_t kSpriteRecordBytes = 8;

// Colours fade out over the last 32 frames of a ring's life (brightness life x 4 of 256).
constexpr std::int32_t kLifeFadeFrames = 32;
constexpr std::int32_t kLifeBrightness = 4;

psyq::GteVec16 vec16(const psyq::ShortVector& v) { return {v.x, v.y, v.z}; }

std::uint32_t sxy_word(unsigned i) { return psyq::gte_read_data(psyq::gte_state(), 12 + i); }

/// A GTE screen point minus the pool's screen origin, packed x low, y high.
std::uint32_t screen_point(std::uint32_t sxy) {
  const EffectPool& pool = effect_pool();
  const auto x = static_cast<std::uint16_t>(static_cast<std::int16_t>(sxy & 0xFFFF) - pool.screen_origin_x);
  const auto y = static_cast<std::uint16_t>(static_cast<std::int16_t>(sxy >> 16) - pool.screen_origin_y);
  return static_cast<std::uint32_t>(y) << 16 | x;
}

std::int32_t point_x(std::uint32_t point) { return static_cast<std::int16_t>(point & 0xFFFF); }
std::int32_t point_y(std::uint32_t point) { return static_cast<std::int16_t>(point >> 16); }
std::uint32_t pack_point(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16 | static_cast<std::uint16_t>(x);
}

/// The colour word: a 24-bit colour with the GPU command in the top byte. A script colour wider than 24 bits
/// is cut to its colour bits, so it can never change the command the GPU reads.
std::uint32_t command_colour(std::int32_t colour, std::uint32_t command) {
  return (static_cast<std::uint32_t>(colour) & kColourMask) | command << kCommandShift;
}
std::uint32_t plain_colour(std::int32_t colour) { return static_cast<std::uint32_t>(colour) & kColourMask; }

/// True when a quad touches the culling box: one x inside and one y inside.
bool quad_on_screen(const std::array<std::uint32_t, 4>& points) {
  bool x_in = false;
  bool y_in = false;
  for (const std::uint32_t p : points) {
    const std::int32_t x = point_x(p);
    const std::int32_t y = point_y(p);
    x_in = x_in || (x >= kFxScreenMinX && x <= kFxScreenMaxX);
    y_in = y_in || (y >= kFxScreenMinY && y <= kFxScreenMaxY);
  }
  return x_in && y_in;
}

/// Projects four local vertices as the effects do (the first alone, the other three together) into screen
/// points; returns the AVSZ4 depth.
std::int32_t project_quad(const std::array<psyq::ShortVector, 4>& v, std::array<std::uint32_t, 4>& points) {
  psyq::GteState& g = psyq::gte_state();
  g.v[0] = vec16(v[0]);
  psyq::gte_execute(g, kCmdRtps);
  points[0] = screen_point(sxy_word(2));
  g.v = {vec16(v[1]), vec16(v[2]), vec16(v[3])};
  psyq::gte_execute(g, kCmdRtpt);
  for (unsigned i = 0; i < 3; ++i) points[i + 1] = screen_point(sxy_word(i));
  psyq::gte_execute(g, kCmdAvsz4);
  return g.ot_z;
}

/// A local point (whole units) at angle `a` on a circle of radius r in the y = `height` plane.
psyq::ShortVector circle_point(runtime::Whole r, std::int32_t a, runtime::Whole height) {
  return {low16(mul12(r.value, psyq::fixed_cos(a))), low16(height.value), low16(mul12(r.value, psyq::fixed_sin(a))), 0};
}

/// The projection value the ring frame scales by the view zoom: the map header's, or the world map's.
std::int32_t frame_projection() {
  if (field_context().field_state.u8(fs::kWorldMap) != 0) return field_map_data().value_6a;
  const BlockView head{std::span<std::uint8_t>(field_map_data().map_data)};
  return head.u16(view_head::kProjectionDistance);
}

/// The field background tint as three channels.
std::array<std::int32_t, 3> tint_channels() {
  const BgTint& t = field_bg_tint();
  return {t.r, t.g, t.b};
}

/// Links a packet at the head of an entry (drawn before what the entry linked to).
void link_entry(psyq::GpuPacket& entry, psyq::GpuPacket* packet) {
  packet->next = entry.next;
  entry.next = packet;
}

/// The common body of fx_layer_add and fx_layer_add_mode: `mode_word` 0 leaves the mode packet out.
void layer_add(EffectRecord& record, std::uint32_t entry, psyq::GpuPacket* packet, std::uint32_t words,
               std::uint32_t mode_word, bool with_mode) {
  if (entry >= static_cast<std::uint32_t>(kFxLayerEntries)) {
    runtime::warn_once(kOtRangeKey, kOtRangeMessage);
    return;
  }
  if (record.layer == nullptr || packet == nullptr) return;
  psyq::GpuPacket& slot = record.layer->current_table()[entry];
  packet->count = words;
  link_entry(slot, packet);
  if (!with_mode) return;
  auto* mode = reinterpret_cast<psyq::GpuPacketOf<2>*>(fx_alloc_packet(sizeof(psyq::GpuPacketOf<2>)));
  if (mode == nullptr) return;
  mode->head.count = 2;
  mode->words = {mode_word, 0};
  link_entry(slot, &mode->head);
}

/// Packet space for N words, as a typed packet (null when the area is full).
template <std::size_t N>
psyq::GpuPacketOf<N>* alloc_words() {
  return reinterpret_cast<psyq::GpuPacketOf<N>*>(fx_alloc_packet(sizeof(psyq::GpuPacketOf<N>)));
}

}  // namespace

// ---- Packet and layer services ----

psyq::GpuPacket* fx_alloc_packet(std::size_t bytes) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return nullptr;
  return static_cast<psyq::GpuPacket*>(render->alloc(bytes));
}

void fx_layer_add(EffectRecord& record, std::uint32_t entry, psyq::GpuPacket* packet, std::uint32_t words) {
  layer_add(record, entry, packet, words, kFxModeWord, true);
}

void fx_layer_add_mode(EffectRecord& record, std::uint32_t entry, psyq::GpuPacket* packet, std::uint32_t words,
                       int mode) {
  layer_add(record, entry, packet, words, kFxModeBase | (static_cast<std::uint32_t>(mode) & kFxModeMask), mode >= 0);
}

// ---- GTE set-ups ----

namespace {

/// A whole-unit point as a GTE vertex (16 bits per axis).
psyq::ShortVector whole_vertex(const WholePoint& p) {
  return psyq::ShortVector{low16(p.x.value), low16(p.y.value), low16(p.z.value), 0};
}

/// The record's position as a 1.12 point.
FxPoint record_position(const EffectRecord& record) { return fx_point(record.pos[0], record.pos[1], record.pos[2]); }

}  // namespace

void fx_set_translation(const EffectRecord& record) {
  const FieldView& view = field_view();
  const psyq::ShortVector rel = whole_vertex(to_whole(record_position(record) - view.camera));
  psyq::LongVector t{};
  psyq::gte_rotate_vector(view.second, rel, t);  // also loads `second` as the rotation
  psyq::GteMatrix m = view.second;
  m.t = {t.x, t.y, t.z};
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);
}

void fx_set_local_frame(const FxPoint& position, const FxFrameParams& params,
                        const std::array<std::int32_t, 3>& scale) {
  const FieldView& view = field_view();
  const std::int32_t y = params.yaw;
  const std::int32_t s = psyq::fixed_sin(y);
  const std::int32_t c = psyq::fixed_cos(y);
  // Without a tilt the axis lies along the yaw and the turn about it is 0; a tilt turns about the axis a
  // quarter turn further round.
  std::array<std::int32_t, 3> axis{c, 0, wrap_neg(s)};
  std::int32_t turn = 0;
  if (params.tilt != 0) {
    axis = {wrap_neg(s), 0, wrap_neg(c)};
    turn = params.tilt;
  }
  psyq::GteMatrix tilt{};
  matrix_axis_angle(axis, turn, tilt);
  psyq::GteMatrix yaw{};
  matrix_rotation_y(y, yaw);
  psyq::GteMatrix m{};
  psyq::matrix_multiply(view.rotation, tilt, m);
  psyq::matrix_multiply_in_place(m, yaw);

  const psyq::ShortVector rel = whole_vertex(to_whole(position - view.camera));
  psyq::LongVector t{};
  psyq::gte_rotate_vector(view.rotation, rel, t);
  m.t = {t.x, t.y, t.z};
  psyq::scale_matrix_columns(m, psyq::LongVector{scale[0], scale[1], scale[2]});
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);
  psyq::gte_set_projection(sra(wrap_mul(view.zoom, frame_projection()), kFixedShift));
}

// ---- Colour and length helpers ----

runtime::Whole fx_vector_length(const WholePoint& v) {
  psyq::LongVector sq{};
  psyq::gte_square_vector({v.x.value, v.y.value, v.z.value}, sq);
  return runtime::Whole{field_sqrt(wrap_add(wrap_add(sq.x, sq.y), sq.z))};
}

namespace {

/// GTE general interpolation: the colour (ir1, ir2, ir3) / 16 scaled by ir0 / 4,096, each channel saturated.
std::uint32_t interpolate_colour(std::int32_t ir0, std::int32_t ir1, std::int32_t ir2, std::int32_t ir3) {
  psyq::GteState& g = psyq::gte_state();
  g.ir0 = low16(ir0);
  g.ir1 = low16(ir1);
  g.ir2 = low16(ir2);
  g.ir3 = low16(ir3);
  g.rgbc.code = 0;
  psyq::gte_execute(g, kCmdGpf12);
  return psyq::gte_read_data(g, kRegRgb2) & kColourMask;
}

}  // namespace

std::uint32_t fx_scale_colour(std::uint32_t colour, std::int32_t k) {
  const auto channel = [&](unsigned shift) { return static_cast<std::int32_t>((colour >> shift) & 0xFF) * 16; };
  return interpolate_colour(wrap_mul(k, 16), channel(0), channel(8), channel(16));
}

std::uint32_t fx_burst_colour(std::int32_t k) {
  return interpolate_colour(wrap_mul(k, 16), kBurstIrRed, kBurstIrGreen, kBurstIrBlue);
}

// ---- Lines and triangles ----

void fx_draw_line(EffectRecord& record, const psyq::ShortVector& offset) {
  fx_set_translation(record);
  psyq::GteState& g = psyq::gte_state();
  g.v[0] = {};
  psyq::gte_execute(g, kCmdRtps);
  const std::uint32_t from = screen_point(sxy_word(2));
  const std::int32_t z0 = g.sz[3];
  g.v[0] = vec16(offset);
  psyq::gte_execute(g, kCmdRtps);
  const std::uint32_t to = screen_point(sxy_word(2));
  const std::int32_t z1 = g.sz[3];
  // The line's depth is the mean of its two ends, averaged as a triangle of three equal depths.
  const auto mean = static_cast<std::uint32_t>((z0 + z1) / 2);
  psyq::gte_write_data(g, kRegSz1, mean);
  psyq::gte_write_data(g, kRegSz2, mean);
  psyq::gte_write_data(g, kRegSz3, mean);
  psyq::gte_execute(g, kCmdAvsz3);
  const std::int32_t depth = g.ot_z;
  if (depth > kFxLineDepthMax) return;
  auto* packet = alloc_words<fx_cmd::kLineWords>();
  if (packet == nullptr) return;
  packet->words = {command_colour(record.p1, fx_cmd::kLine), from, plain_colour(record.p2), to};
  fx_layer_add(record, static_cast<std::uint32_t>(kFxEntryBase - depth / 8), &packet->head, fx_cmd::kLineWords);
}

void fx_draw_triangle(EffectRecord& record, const std::array<psyq::ShortVector, 3>& vertices,
                      const std::array<std::uint32_t, 3>& colours) {
  fx_set_translation(record);
  psyq::GteState& g = psyq::gte_state();
  g.v = {vec16(vertices[0]), vec16(vertices[1]), vec16(vertices[2])};
  psyq::gte_execute(g, kCmdRtpt);
  const std::array<std::uint32_t, 3> points{screen_point(sxy_word(0)), screen_point(sxy_word(1)),
                                            screen_point(sxy_word(2))};
  psyq::gte_execute(g, kCmdAvsz3);
  if (g.ot_z > kFxQuadDepthMax) return;
  auto* packet = alloc_words<fx_cmd::kTriangleWords>();
  if (packet == nullptr) return;
  packet->words = {command_colour(static_cast<std::int32_t>(colours[0]), fx_cmd::kTriangle),
                   points[0],
                   plain_colour(static_cast<std::int32_t>(colours[1])),
                   points[1],
                   plain_colour(static_cast<std::int32_t>(colours[2])),
                   points[2]};
  // The triangle is semi-transparent: fx_layer_add puts the mode packet in front of it.
  fx_layer_add(record, static_cast<std::uint32_t>(kFxEntryBase), &packet->head, fx_cmd::kTriangleWords);
}

// ---- Rings and domes ----

void fx_draw_ring(EffectRecord& record) {
  const FieldView& view = field_view();
  psyq::gte_save_matrix();
  const int saved_projection = psyq::gte_get_projection();
  fx_set_local_frame(record_position(record), FxFrameParams{record.w2, 0}, view.scale);

  std::uint32_t outer = plain_colour(record.w0);
  std::uint32_t inner = plain_colour(record.w1);
  if (record.p3 < kLifeFadeFrames) {
    const std::int32_t k = wrap_mul(record.p3, kLifeBrightness);
    outer = fx_scale_colour(outer, k);
    inner = fx_scale_colour(inner, k);
  }
  const std::int32_t segments = record.p0;
  const runtime::Whole r{record.p4};
  const runtime::Whole big_r = r + runtime::Whole{record.p1};
  const runtime::Whole flat{0};
  std::int32_t a0 = 0;
  for (std::int32_t i = 1; i <= segments; ++i) {
    const std::int32_t a1 = console_div(wrap_mul(i, runtime::kFx12One), segments);
    std::array<std::uint32_t, 4> points{};
    const std::int32_t depth = project_quad({circle_point(r, a0, flat), circle_point(r, a1, flat),
                                             circle_point(big_r, a0, flat), circle_point(big_r, a1, flat)},
                                            points);
    a0 = a1;
    if (!quad_on_screen(points) || depth > kFxQuadDepthMax) continue;
    auto* packet = alloc_words<fx_cmd::kQuadWords>();
    if (packet == nullptr) break;  // the area is full: the rest of the ring waits for the next frame
    packet->words = {
        inner | fx_cmd::kQuad << kCommandShift, points[0], inner, points[1], outer, points[2], outer, points[3]};
    fx_layer_add(record, static_cast<std::uint32_t>(kFxEntryBase - depth / 2), &packet->head, fx_cmd::kQuadWords);
  }
  psyq::gte_restore_matrix();
  psyq::gte_set_projection(saved_projection);
}

void fx_draw_orb(EffectRecord& record) {
  fx_setup_lights();
  fx_set_translation(record);
  fx_draw_dome(record, record.p0, record.p1, runtime::Whole{record.p4}, plain_colour(record.w0),
               wrap_mul(record.p3, kLifeBrightness), 2);
}

void fx_draw_dome(EffectRecord& record, int bands, int segments, runtime::Whole radius, std::uint32_t colour,
                  int brightness, int blend) {
  const FieldView& view = field_view();
  const std::uint32_t command = blend != 0 ? fx_cmd::kQuad : fx_cmd::kQuadOpaque;
  const std::uint32_t base = fx_scale_colour(colour, brightness) | command << kCommandShift;
  psyq::gte_set_light_matrix(view.light_matrix);
  psyq::gte_set_colour_matrix(view.light_colour_matrix);
  fx_set_back_colour();
  if (bands <= 1 || segments <= 0) return;

  // A point of the sphere and its unit normal at longitude g and latitude l.
  struct Corner {
    psyq::ShortVector point;
    psyq::ShortVector normal;
  };
  const auto corner = [radius](std::int32_t g, std::int32_t l) {
    const std::int32_t cl = psyq::fixed_cos(l);
    const std::int32_t nx = mul12(psyq::fixed_cos(g), cl);
    const std::int32_t ny = wrap_neg(psyq::fixed_sin(l));
    const std::int32_t nz = mul12(psyq::fixed_sin(g), cl);
    return Corner{{low16(mul12(radius.value, nx)), low16(mul12(radius.value, ny)), low16(mul12(radius.value, nz)), 0},
                  {low16(nx), low16(ny), low16(nz), 0}};
  };
  const int mode = (blend - 1) * 32;
  // Only the upper half of the sphere is drawn: latitudes from -1,024 (the top) to 0.
  for (int e = 1; e - 1 < bands / 2; ++e) {
    const std::int32_t l0 = console_div(wrap_sub(wrap_mul(e, 2048), 2048), bands) - 1024;
    const std::int32_t l1 = console_div(wrap_mul(e, 2048), bands) - 1024;
    for (int i = 0; i < segments; ++i) {
      const std::int32_t g0 = console_div(wrap_mul(i, runtime::kFx12One), segments);
      const std::int32_t g1 = console_div(wrap_mul(i + 1, runtime::kFx12One), segments);
      const std::array<Corner, 4> c{corner(g0, l0), corner(g1, l0), corner(g0, l1), corner(g1, l1)};
      std::array<std::uint32_t, 4> points{};
      const std::int32_t depth = project_quad({c[0].point, c[1].point, c[2].point, c[3].point}, points);
      if (!quad_on_screen(points) || depth > kFxQuadDepthMax) continue;
      auto* packet = alloc_words<fx_cmd::kQuadWords>();
      if (packet == nullptr) return;
      psyq::GteState& g = psyq::gte_state();
      psyq::gte_write_data(g, 6, base);
      g.v[0] = vec16(c[0].normal);
      psyq::gte_execute(g, kCmdNccs);
      const std::uint32_t colour0 = psyq::gte_read_data(g, kRegRgb2);
      g.v = {vec16(c[1].normal), vec16(c[2].normal), vec16(c[3].normal)};
      psyq::gte_execute(g, kCmdNcct);
      packet->words = {colour0,
                       points[0],
                       psyq::gte_read_data(g, kRegRgb0),
                       points[1],
                       psyq::gte_read_data(g, kRegRgb1),
                       points[2],
                       psyq::gte_read_data(g, kRegRgb2),
                       points[3]};
      fx_layer_add_mode(record, static_cast<std::uint32_t>(kFxEntryBase - depth / 2), &packet->head, fx_cmd::kQuadWords,
                        mode);
    }
  }
}

// ---- Bursts ----

void fx_draw_burst(EffectRecord& record) {
  const FieldView& view = field_view();
  // The view's translation of the camera-relative origin, then the centre in whole units.
  const psyq::ShortVector origin = whole_vertex(to_whole(FxPoint{} - view.camera));
  psyq::LongVector t{};
  psyq::gte_rotate_vector(view.second, origin, t);
  psyq::GteMatrix m = view.second;
  m.t = {t.x, t.y, t.z};
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);
  psyq::GteState& g = psyq::gte_state();
  g.v[0] = vec16(whole_vertex(to_whole(record_position(record))));
  psyq::gte_execute(g, kCmdRtps);
  const std::uint32_t centre = screen_point(sxy_word(2));
  const std::uint32_t z = g.sz[3];
  psyq::gte_write_data(g, kRegSz1, z);
  psyq::gte_write_data(g, kRegSz2, z);
  psyq::gte_write_data(g, kRegSz3, z);
  psyq::gte_execute(g, kCmdAvsz3);
  const std::int32_t depth = g.ot_z;

  const std::int32_t cx = point_x(centre);
  const std::int32_t cy = point_y(centre);
  const std::int32_t age = record.p1;
  const std::int32_t divisor = record.p3 == 0 ? 1 : record.p3;
  const std::int32_t fade = record.p2;
  const std::int32_t strength = wrap_sub(256, fade);
  const std::uint32_t colour_side = fx_burst_colour(strength / 4);
  const std::uint32_t colour_left = fx_burst_colour(strength / 2);
  const std::uint32_t colour_tip = fx_burst_colour(strength);
  // A point at length `length` along angle m from the centre: products first, then the division.
  const auto at = [&](std::int32_t length, std::int32_t m) {
    return pack_point(wrap_add(cx, console_div(wrap_mul(length, psyq::fixed_cos(m)), divisor)),
                      wrap_add(cy, console_div(wrap_mul(length, psyq::fixed_sin(m)), divisor)));
  };
  const auto entry = static_cast<std::uint32_t>(kFxBurstEntryBase - depth / 8);
  for (int k = 0; k < kBurstSpikes; ++k) {
    const std::int32_t m = wrap_add(record.p0, (k * runtime::kFx12One) / kBurstSpikes);
    auto* packet = alloc_words<fx_cmd::kQuadWords>();
    if (packet == nullptr) return;
    packet->words = {colour_side | fx_cmd::kQuad << kCommandShift,
                     at(age, m),
                     colour_left,
                     at(wrap_mul(kBurstSideLength, age), m - kBurstSpikeHalfWidth),
                     colour_side,
                     at(wrap_mul(kBurstSideLength, age), m + kBurstSpikeHalfWidth),
                     colour_tip,
                     at(wrap_mul(kBurstTipLength, age), m)};
    fx_layer_add(record, entry, &packet->head, fx_cmd::kQuadWords);
  }
}

// ---- Textured rings ----

namespace {

/// Texture word `index` (0-3) of sprite record `sprite` in the field overlay image; 0 when it cannot be read.
std::uint32_t sprite_word(std::int32_t sprite, unsigned index) {
  const std::uint32_t address =
      kSpriteTable + static_cast<std::uint32_t>(sprite) * kSpriteRecordBytes + static_cast<std::uint32_t>(index) * 2;
  const std::span<const std::uint8_t> bytes = disc::image_span(kFieldOverlayFile, kFieldOverlayBase, address);
  if (bytes.size() < 2) return 0;
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
}

}  // namespace

void fx_draw_ring_textured(EffectRecord& record) {
  fx_set_translation(record);
  std::uint32_t colour = kTexturedNeutral;
  if (record.p3 < kLifeFadeFrames) colour = fx_scale_colour(kTexturedNeutral, wrap_mul(record.p3, kLifeBrightness));
  colour |= fx_cmd::kQuadTextured << kCommandShift;
  const std::array<std::uint32_t, 4> t{sprite_word(record.w2, 0), sprite_word(record.w2, 1), sprite_word(record.w2, 2),
                                       sprite_word(record.w2, 3)};
  const std::uint32_t palette = (kTexturedPaletteBase + static_cast<std::uint32_t>(record.p1)) & 0xFFFF;

  const std::int32_t segments = record.p0;
  const runtime::Whole r{record.p4};
  const runtime::Whole big_r = r + runtime::Whole{record.w0};
  const runtime::Whole h{record.w1};
  const runtime::Whole flat{0};
  std::int32_t a0 = record.spin;
  for (std::int32_t i = 1; i <= segments; ++i) {
    const std::int32_t a1 = wrap_add(record.spin, console_div(wrap_mul(i, runtime::kFx12One), segments));
    std::array<std::uint32_t, 4> points{};
    const std::int32_t depth = project_quad(
        {circle_point(r, a0, flat), circle_point(r, a1, flat), circle_point(big_r, a0, h), circle_point(big_r, a1, h)},
        points);
    a0 = a1;
    if (!quad_on_screen(points) || depth > kFxTexturedDepthMax) continue;
    auto* packet = alloc_words<fx_cmd::kTexturedQuadWords>();
    if (packet == nullptr) return;
    packet->words = {colour,    points[0], palette << 16 | t[2], points[1], kTexturedPage << 16 | t[3], points[2], t[0],
                     points[3], t[1]};
    fx_layer_add_mode(record, static_cast<std::uint32_t>(kFxEntryBase - depth / 2), &packet->head,
                      fx_cmd::kTexturedQuadWords, -1);
  }
}

// ---- Matrix helpers ----

void angles_to_matrix_field(std::int32_t x, std::int32_t y, std::int32_t z, psyq::GteMatrix& out) {
  const std::int32_t cx = psyq::fixed_cos(x), sx = psyq::fixed_sin(x);
  const std::int32_t cy = psyq::fixed_cos(y), sy = psyq::fixed_sin(y);
  const std::int32_t cz = psyq::fixed_cos(z), sz = psyq::fixed_sin(z);
  // -sy is negated before it is multiplied; in m01 and m12 the product is negated before its shift.
  const std::int32_t t = mul12(cz, wrap_neg(sy));
  const std::int32_t u = mul12(sz, wrap_neg(sy));
  out.m[0][0] = low16(mul12(cy, cz));
  out.m[0][1] = low16(sra(wrap_neg(wrap_mul(cy, sz)), kFixedShift));
  out.m[0][2] = low16(sy);
  out.m[1][0] = low16(wrap_sub(mul12(sz, cx), mul12(sx, t)));
  out.m[1][1] = low16(wrap_add(mul12(cz, cx), mul12(sx, u)));
  out.m[1][2] = low16(sra(wrap_neg(wrap_mul(cy, sx)), kFixedShift));
  out.m[2][0] = low16(wrap_add(mul12(cx, t), mul12(sz, sx)));
  out.m[2][1] = low16(wrap_add(mul12(cx, u), mul12(cz, sx)));
  out.m[2][2] = low16(mul12(cy, cx));
}

void matrix_rotation_y(std::int32_t angle, psyq::GteMatrix& out) {
  const std::int32_t c = psyq::fixed_cos(angle);
  const std::int32_t s = psyq::fixed_sin(angle);
  out.m[0][0] = low16(c);
  out.m[2][2] = low16(c);
  out.m[0][2] = low16(s);
  out.m[2][0] = low16(wrap_neg(s));
  out.m[1][1] = low16(runtime::kFx12One);
  out.m[0][1] = 0;
  out.m[1][0] = 0;
  out.m[2][1] = 0;
}

void matrix_axis_angle(const std::array<std::int32_t, 3>& axis, std::int32_t angle, psyq::GteMatrix& out) {
  const std::int32_t c = psyq::fixed_cos(angle);
  const std::int32_t s = psyq::fixed_sin(angle);
  const std::int32_t k = runtime::kFx12One - c;
  const std::array<std::int32_t, 3> q = vector_squares(axis, true);
  const std::int32_t ax = axis[0], ay = axis[1], az = axis[2];
  out.m[0][0] = low16(wrap_add(mul12(runtime::kFx12One - q[0], c), q[0]));
  out.m[1][1] = low16(wrap_add(mul12(runtime::kFx12One - q[1], c), q[1]));
  out.m[2][2] = low16(wrap_add(mul12(runtime::kFx12One - q[2], c), q[2]));
  const std::int32_t xy = mul12(mul12(ax, ay), k);
  const std::int32_t xz = mul12(mul12(az, ax), k);
  const std::int32_t yz = mul12(mul12(ay, az), k);
  out.m[0][1] = low16(wrap_add(xy, mul12(az, s)));
  out.m[1][0] = low16(wrap_sub(xy, mul12(az, s)));
  out.m[0][2] = low16(wrap_sub(xz, mul12(ay, s)));
  out.m[2][0] = low16(wrap_add(xz, mul12(ay, s)));
  out.m[1][2] = low16(wrap_add(yz, mul12(ax, s)));
  out.m[2][1] = low16(wrap_sub(yz, mul12(ax, s)));
}

std::array<std::int32_t, 3> vector_squares(const std::array<std::int32_t, 3>& v, bool scaled) {
  psyq::LongVector sq{};
  psyq::gte_square_vector(v, sq);
  if (!scaled) return {sq.x, sq.y, sq.z};
  // The scaled square command shifts the 44-bit products right by 12 as it forms them.
  return {sra(sq.x, kFixedShift), sra(sq.y, kFixedShift), sra(sq.z, kFixedShift)};
}

void matrix_apply_gte_rotation(const psyq::GteMatrix& m, psyq::GteMatrix& matrix) {
  psyq::GteState& g = psyq::gte_state();
  std::array<std::array<std::int16_t, 3>, 3> result{};
  for (std::size_t j = 0; j < 3; ++j) {
    g.v[0] = {m.m[0][j], m.m[1][j], m.m[2][j]};
    psyq::gte_execute(g, kCmdRot);
    result[0][j] = g.ir1;
    result[1][j] = g.ir2;
    result[2][j] = g.ir3;
  }
  matrix.m = result;
}

// ---- Field view lights ----

void fx_setup_lights() {
  FieldView& view = field_view();
  const std::array<std::int32_t, 3> tint = tint_channels();
  view.light_colour_matrix.m = {};
  view.light_matrix.m = {};
  for (std::size_t row = 0; row < 3; ++row) view.down_colour_matrix.m[row][0] = low16(wrap_mul(tint[row], 32));
  for (std::size_t k = 0; k < static_cast<std::size_t>(kFieldLights); ++k) {
    if ((view.light_flags >> k & 1u) == 0) continue;
    view.light_matrix.m[k] = view.light_dirs[k];
    for (std::size_t ch = 0; ch < 3; ++ch) {
      view.light_colour_matrix.m[ch][k] = low16(sra(wrap_mul(view.light_colours[k][ch], tint[ch]), 7));
    }
  }
  // The lights turn with the view's light angles: A about the vertical axis, then B about the horizontal axis
  // at right angles to A.
  const std::int32_t a = view.offset[1];
  const std::int32_t b = view.offset[2];
  psyq::GteMatrix turn{};
  matrix_axis_angle({psyq::fixed_cos(a), 0, wrap_neg(psyq::fixed_sin(a))}, b, turn);
  psyq::GteMatrix yaw{};
  matrix_rotation_y(a, yaw);
  psyq::matrix_multiply_in_place(turn, yaw);
  psyq::matrix_multiply_in_place(view.light_matrix, turn);
}

void fx_set_back_colour() {
  const FieldView& view = field_view();
  const std::array<std::int32_t, 3> tint = tint_channels();
  std::array<int, 3> c{};
  for (std::size_t i = 0; i < 3; ++i) c[i] = std::min(255, sra(wrap_mul(tint[i], view.ambient[i]), 7));
  psyq::gte_set_back_colour(c[0], c[1], c[2]);
}

}  // namespace kv::game::field
