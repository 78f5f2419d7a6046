// Actor sprite drawing: an actor's animation frame becomes textured quads (sprite, shadow, reflection, mask
// pieces, sub-sprites) in its own packet list, through the two cel caches; the draw pass sorts the actors and
// links their lists into the field's ordering tables.
#include "game/field/world/actor_draw.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>

#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_screen.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_units.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/leader_standin.h"
#include "game/field/fx/overlay_state.h"
#include "game/field/world/actor_anim.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/actor_mask.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/cel_cache.h"
#include "game/field/world/field_world.h"
#include "game/field/world/sprite_packs.h"
#include "game/field/world/walk_regions.h"
#include "psyq/gte_library.h"
#include "psyq/trig.h"
#include "runtime/base/fixed_units.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_shl;
using runtime::wrap_sub;

using TriangleNode = psyq::GpuPacketOf<kSpriteTriangleWords>;
static_assert(sizeof(SpriteQuadNode) == kSpriteQuadBytes);
static_assert(sizeof(TriangleNode) == kSpriteTriangleBytes);

// Map header values the draw reads (byte offsets into the map data).
namespace draw_head {
constexpr std::size_t kLightPoint = 0x08;     // s32 x, y, z: the shadows' light, whole units
constexpr std::size_t kSpriteScale = 0x68;    // u16
constexpr std::size_t kDefaultColour = 0x6C;  // u8 r, g, b
constexpr std::size_t kLightKeyCount = 0x98;  // u8: not 0 when the map has a light cycle
constexpr std::size_t kLightMode = 0x99;      // u8: 1 plays the keys back and forth
constexpr std::size_t kLightKeys = 0x9C;      // per key: r, g, b, duration in frames
constexpr std::size_t kLightKeyBytes = 4;
}  // namespace draw_head
constexpr std::uint8_t kLightBounce = 1;
// A bouncing light cycle walks back only when it has more keys than this.
constexpr int kLightBounceMinKeys = 2;

// The map's text block holds the shadow texture rectangle u0, v0, u1, v1 here.
constexpr std::size_t kShadowTexRect = 354;

// Script-global bytes read by the draw pass and the poses.
constexpr std::size_t kGlobalSortByScreenY = 128;
constexpr std::size_t kGlobalPerspectiveSkew = 131;

// Zone records read here: a tint region's colour (bytes 1-3) and a reflection region's layer, blend and level.
constexpr std::size_t kTintColour = 1;
constexpr std::size_t kReflectLayer = 36;
constexpr std::size_t kReflectBlend = 37;
constexpr std::size_t kReflectLevel = 38;  // s16, whole units

constexpr std::uint8_t kCommandKindMask = 0xFC;  // a command without its semi-transparency and raw bits

// The four corners in packet order (kSpriteCorners), and their places in `quad_corners` (x, y each).
constexpr int kTopLeft = 0;
constexpr int kTopRight = 1;
constexpr int kBottomLeft = 2;
constexpr int kBottomRight = 3;

// P = m W 90 / 2400 and R = m H 180 / 4800: the cel's size at the map's scale.
constexpr std::int32_t kSizeNumX = 90;
constexpr std::int32_t kSizeDenX = 2400;
constexpr std::int32_t kSizeNumY = 180;
constexpr std::int32_t kSizeDenY = 4800;
// Poses (kPoseSpan): the facing is biased by this before it is cut into compass poses.
constexpr int kPoseBias = 2218;
constexpr int kMirroredPoseFirst = 1;
constexpr int kMirroredPoseLast = 5;
constexpr std::int16_t kNoTilt = 0x7FFF;
constexpr std::int16_t kFollowsFacing = -1;
constexpr std::int32_t kPhaseMask = 0xFFF;
// The child's scale is raised so that its product with the sprite scale reaches this.
constexpr std::int32_t kChildMinScale = 55000;
// Shadows.
constexpr int kRunShadowNum = 15;  // running shadows are 15/13 the size
constexpr int kRunShadowDen = 13;
constexpr unsigned kHalfRadiusShift = 11;  // radius x 2048: half the radius in 1.12
constexpr std::int32_t kShadowElevationStep = 71;
constexpr std::int32_t kShadowDropMax = 9;
constexpr std::int32_t kShadowDropDivisor = 400;
constexpr std::int32_t kDiagonal = 141;  // 100 x sqrt 2
constexpr std::int32_t kDiagonalScale = 100;
constexpr std::int16_t kShadowScaleUnit = 1024;
// Depth of a point behind the camera: ((Z >> 12) + 3) >> 2.
constexpr std::int32_t kBehindRound = 3;
constexpr unsigned kDepthShift = 14;  // view_depth = Z >> 14
constexpr std::int32_t kDepthUnits = 4;

// ---- Small helpers ----

struct Origin {
  int x = 0;
  int y = 0;
};

std::int32_t sprite_scale() { return field_map_view().u16(draw_head::kSpriteScale); }

std::array<std::uint8_t, 3> default_colour() {
  const BlockView head = field_map_view();
  return {head.u8(draw_head::kDefaultColour), head.u8(draw_head::kDefaultColour + 1),
          head.u8(draw_head::kDefaultColour + 2)};
}

std::uint8_t command_of(const psyq::GpuPacket* packet) {
  return static_cast<std::uint8_t>(psyq::packet_words(packet)[quad_word::kColour] >> kCommandShift);
}

std::uint16_t blend_bits(int blend) { return static_cast<std::uint16_t>((blend - 1) << sprite_page::kBlendShift); }

std::uint32_t pack_origin(Origin o) { return xy_word(o.x, o.y); }

Origin unpack_origin(std::int32_t word) {
  const auto w = static_cast<std::uint32_t>(word);
  return Origin{static_cast<std::int16_t>(w & 0xFFFF), static_cast<std::int16_t>(w >> 16)};
}

// The primitive area of a render buffer, as a byte range.
bool in_area(const FieldRenderBuffer& buffer, const void* p, std::size_t bytes, std::size_t used) {
  if (!buffer.prim_area) return false;
  const auto* begin = buffer.prim_area.get();
  const auto* at = static_cast<const std::uint8_t*>(p);
  return at >= begin && static_cast<std::size_t>(at - begin) <= used &&
         used - static_cast<std::size_t>(at - begin) >= bytes;
}

// Whether a packet was made in the current frame (it lies in the used part of the current primitive area).
bool made_this_frame(const FieldRenderContext& render, const psyq::GpuPacket* packet) {
  if (render.current_buffer == nullptr || packet == nullptr) return false;
  return in_area(*render.current_buffer, packet, sizeof(psyq::GpuPacket) + std::size_t{packet->count} * 4,
                 static_cast<std::size_t>(render.prim_used));
}

// The render buffer that is not current (the last frame's).
const FieldRenderBuffer* other_buffer(const FieldRenderContext& render) {
  if (render.current_buffer == &render.render_buffers[0]) return &render.render_buffers[1];
  if (render.current_buffer == &render.render_buffers[1]) return &render.render_buffers[0];
  return nullptr;
}

// Appends a packet to the actor's list with its layer; a full list drops it.
void append_packet(Actor& a, psyq::GpuPacket* packet, int layer) {
  if (a.packet_count < 0) a.packet_count = 0;
  if (a.packet_count >= kActorPacketSlots) return;
  const auto i = static_cast<std::size_t>(a.packet_count);
  a.packets[i] = packet;
  a.packet_layers[i] = static_cast<std::uint16_t>(layer);
  ++a.packet_count;
}

int own_layer(const Actor& a) { return a.layer + 1; }

// Removes the places that received no packet (reserved places of sub-sprites that were not drawn).
void compact_packets(Actor& a) {
  int kept = 0;
  const int count = std::clamp(a.packet_count, 0, kActorPacketSlots);
  for (int i = 0; i < count; ++i) {
    const auto from = static_cast<std::size_t>(i);
    if (a.packets[from] == nullptr) continue;
    a.packets[static_cast<std::size_t>(kept)] = a.packets[from];
    a.packet_layers[static_cast<std::size_t>(kept)] = a.packet_layers[from];
    ++kept;
  }
  for (int i = kept; i < kActorPacketSlots; ++i) a.packets[static_cast<std::size_t>(i)] = nullptr;
  a.packet_count = kept;
}

SpriteQuadNode* alloc_quad() {
  FieldRenderContext* render = field_render_context();
  return render ? static_cast<SpriteQuadNode*>(render->alloc(sizeof(SpriteQuadNode))) : nullptr;
}

void fill_quad(SpriteQuadNode& q, std::uint8_t command, const std::array<std::uint8_t, 3>& colour,
               const SpriteCorners& c, const SpriteTexture& t) {
  fill_sprite_quad(q, colour_word(command, colour), c, t);
}

// A corner of a rotated, scaled quad: offsets (a, b) from the anchor, cosine and sine in 1.12, scale in 1.12.
int rotated_x(int cosv, int sinv, int a, int b, std::int32_t kx, int origin) {
  return sra(wrap_mul(sra(wrap_add(wrap_mul(cosv, a), wrap_mul(sinv, b)), 7), kx), 17) + origin;
}
int rotated_y(int cosv, int sinv, int a, int b, std::int32_t ky, int origin) {
  return sra(wrap_mul(sra(wrap_sub(wrap_mul(cosv, b), wrap_mul(sinv, a)), 7), ky), 17) + origin;
}

// The four corners of offsets left/right x top/bottom, or of four given corner offsets.
SpriteCorners rotated_corners(int cosv, int sinv, const std::array<int, kSpriteCorners>& ox,
                              const std::array<int, kSpriteCorners>& oy, std::int32_t kx, std::int32_t ky,
                              Origin quad_origin) {
  SpriteCorners c;
  for (int k = 0; k < kSpriteCorners; ++k) {
    const auto i = static_cast<std::size_t>(k);
    c.x[i] = rotated_x(cosv, sinv, ox[i], oy[i], kx, quad_origin.x);
    c.y[i] = rotated_y(cosv, sinv, ox[i], oy[i], ky, quad_origin.y);
  }
  return c;
}

void store_corners(Actor& a, const SpriteCorners& c) {
  for (int k = 0; k < kSpriteCorners; ++k) {
    const auto i = static_cast<std::size_t>(k);
    a.quad_corners[2 * i] = static_cast<std::int16_t>(c.x[i]);
    a.quad_corners[2 * i + 1] = static_cast<std::int16_t>(c.y[i]);
  }
}

// Whether a sprite of half size (hx, hy) around (x, y) lies in the screen box at this origin.
bool on_screen(int x, int y, std::int32_t hx, std::int32_t hy, Origin origin) {
  const int left = static_cast<std::int16_t>(x - hx);
  const int right = static_cast<std::int16_t>(x + hx);
  const int top = static_cast<std::int16_t>(y - hy);
  const int bottom = static_cast<std::int16_t>(y + hy);
  const bool in_x = std::abs((left + right + 1) / 2 - kScreenCentreX - origin.x) < (right - left + kScreenSpanX) / 2;
  const bool in_y = std::abs((top + bottom + 1) / 2 - kScreenCentreY - origin.y) < (bottom - top + kScreenSpanY) / 2;
  return in_x && in_y;
}

// The drawn size in 1.12 pixels for a cel of W x H at the actor's scale: absolute with flags bit 8, else the
// map-scaled size, by depth for world actors. A zero size becomes 1.0; a width past the scaled cache's limit is
// clamped with flags bit 5, else the sprite leaves the scaled cache.
struct DrawnSize {
  runtime::Fx12 sx{};
  runtime::Fx12 sy{};
};
DrawnSize drawn_size(const Actor& a, int w, int h, std::int32_t depth, bool depth_scaled, bool absolute, int& scaled) {
  // The products below are 1.12 pixels: a whole cel size times a 1.12 scale.
  std::int32_t sx = 0;
  std::int32_t sy = 0;
  if (absolute) {
    sx = wrap_mul(w, a.scale_x);
    sy = wrap_mul(h, a.scale_y);
  } else {
    const std::int32_t m = field_map_scale();
    const std::int32_t p = wrap_mul(wrap_mul(m, w), kSizeNumX) / kSizeDenX;
    const std::int32_t r = wrap_mul(wrap_mul(m, h), kSizeNumY) / kSizeDenY;
    if (!depth_scaled) {
      sx = wrap_mul(a.scale_x, p);
      sy = wrap_mul(a.scale_y, r);
    } else {
      const std::int32_t d = field_screen_params().distance;
      const std::int32_t per = wrap_mul(depth, kDepthUnits);
      sx = wrap_mul(
          console_div(static_cast<std::int32_t>(static_cast<std::uint32_t>(wrap_mul(a.scale_x, d)) & ~0xFFFu), per), p);
      sy = wrap_mul(
          console_div(static_cast<std::int32_t>(static_cast<std::uint32_t>(wrap_mul(a.scale_y, d)) & ~0xFFFu), per), r);
    }
  }
  if (sx == 0) sx = runtime::kFx12One;
  if (sy == 0) sy = runtime::kFx12One;
  if (sx > kMaxScaledWidth) {
    if ((a.flags & actor_flag::kClampOversize) != 0) {
      sx = kMaxScaledWidth;
      sy = console_div(wrap_mul(h, kMaxScaledWidth), w);
    } else {
      scaled = 0;
    }
  }
  return DrawnSize{runtime::Fx12{sx}, runtime::Fx12{sy}};
}

// What a cel cache gave for one quad: the texture rectangle and words, and the slot to remember.
struct CelTexture {
  SpriteTexture tex;
  int slot_value = -1;  // scaled-cache slot, or palette-cache slot + 32
  bool eight_bit = false;
};

// Puts a cel into the scaled cache; false when no slot is found.
bool scaled_texture(ActorSystem& sys, PackPtr pixels, PackPtr palette, DrawnSize s, int w, int h, int dw, int dh,
                    int anchor_x, int anchor_y, CelTexture& out) {
  // The fraction (1.12) of the anchor's place on the drawn size.
  const std::int32_t phase_x = console_div(wrap_mul(anchor_x, s.sx.raw), w) & kPhaseMask;
  const std::int32_t phase_y = console_div(wrap_mul(anchor_y, s.sy.raw), h) & kPhaseMask;
  std::span<std::uint8_t> scratch = cel_scratch_area();
  CelRect rect;
  const int slot =
      scaled_cel_cache_get(sys.scaled_cache, rect, scratch, pixels, palette, s.sx.raw, s.sy.raw,
                           wrap_mul(w, runtime::kFx12One), wrap_mul(h, runtime::kFx12One), dw, dh, phase_x, phase_y);
  if (slot < 0) return false;
  out.tex = SpriteTexture{rect.x0, rect.y0, rect.x1, rect.y1, 0, sprite_page::kScaled};
  out.slot_value = slot;
  return true;
}

// Puts a cel into the palette cache; false when no slot is found.
bool palette_texture(ActorSystem& sys, PackPtr pixels, PackPtr palette, bool eight_bit, int w, int h, int blend,
                     CelTexture& out) {
  std::uint32_t word = 0;
  std::uint16_t clut = 0;
  const int slot = palette_cel_cache_get(sys.palette_cache, word, eight_bit, clut, pixels, palette, w, h, blend);
  if (slot < 0) return false;
  const int k = eight_bit ? 2 : 4;  // texels per halfword
  out.tex.u0 = static_cast<int>(word & 0xFF) * k;
  out.tex.v0 = static_cast<int>((word >> 8) & 0xFF);
  out.tex.u1 = static_cast<int>((word >> 16) & 0xFF) * k;
  out.tex.v1 = static_cast<int>(word >> 24);
  out.tex.clut = clut;
  out.tex.page = static_cast<std::uint16_t>(sprite_page::kPalette4 | (eight_bit ? sprite_page::kPalette8Bit : 0));
  out.slot_value = slot + kCelCacheSlots;
  out.eight_bit = eight_bit;
  return true;
}

bool palette_is_eight_bit(PackPtr palette_block) {
  return (palette_block.u16(pack::kPaletteWord) & pack::kPaletteEightBit) != 0;
}

// ---- Pieces of the draw ----

struct DrawState {
  explicit DrawState(Actor& actor) : a(actor) {}
  Actor& a;
  ActorSystem* sys = nullptr;
  int scaled = 0;
  Origin origin;
  FieldScreenParams screen;
  PackFrame frame;
  PackCel cel;
  std::uint8_t format = 0;
  runtime::Fx12 ground_y{};  // y' of the drawing point
  Origin anchor;
  int cosv = runtime::kFx12One;
  int sinv = 0;
  bool mirror_x = false;  // effective x mirror (pose and flag, toggled by the frame's own bit)
  bool mirror_y = false;
  bool eight_bit = false;
  // A piece was left out for a full primitive area or a full cel cache: the list is rebuilt next frame rather
  // than kept without it.
  bool dropped = false;
};

SpriteQuadNode* new_quad(DrawState& st) {
  SpriteQuadNode* quad = alloc_quad();
  if (quad == nullptr) st.dropped = true;
  return quad;
}

void draw_shadow(DrawState& st);
void draw_sub_sprite(DrawState& st, const PackAttachment& att);

// The light's elevation over the actor gives how far the shadow drops below its feet, in pixels.
std::int32_t shadow_drop(const Actor& a, std::int32_t distance) {
  const BlockView head = field_map_view();
  const WholePoint light = whole_point(head.s32(draw_head::kLightPoint), head.s32(draw_head::kLightPoint + 4),
                                       head.s32(draw_head::kLightPoint + 8));
  const WholePoint to_light = light - to_whole(a.pos());
  const std::int32_t across =
      field_sqrt(wrap_add(wrap_mul(to_light.x.value, to_light.x.value), wrap_mul(to_light.z.value, to_light.z.value)));
  const std::int32_t e = field_atan2(to_light.y.value, across);
  const std::int32_t k = std::clamp(kShadowDropMax - e / kShadowElevationStep, 0, kShadowDropMax);
  return console_div(wrap_mul(wrap_mul(k, distance), sprite_scale()), wrap_mul(a.view_depth, kShadowDropDivisor));
}

// The shadow on the ground under the actor (Shadow rules: a grid on a walk region, a flat quad, or a blob).
void draw_shadow(DrawState& st) {
  Actor& a = st.a;
  std::int32_t radius = a.radius;
  if (a.pose >= kRunningPoses && a.pose <= kLastTablePose) radius = wrap_mul(radius, kRunShadowNum) / kRunShadowDen;
  // Half the radius (whole units) in 1.12.
  const runtime::Fx12 q{wrap_shl(radius, kHalfRadiusShift)};
  const std::int32_t drop = shadow_drop(a, st.screen.distance);
  const std::vector<std::uint8_t>& text = field_map_data().text_block;
  std::array<int, 4> rect{};  // u0, v0, u1, v1
  if (text.size() >= kShadowTexRect + rect.size()) {
    for (std::size_t i = 0; i < rect.size(); ++i) rect[i] = text[kShadowTexRect + i];
  }
  const bool blob = leader_control_mode().blob_shadows != 0 || a.shadow_scale[0] != kShadowScaleUnit ||
                    a.shadow_scale[1] != kShadowScaleUnit || text.empty();
  const BlockView& region = a.walk_region;
  const std::int32_t ny = region.s32(walk_rec::kNormal + 4);
  const bool sloping = region.valid() && region.u16(walk_rec::kStepHeight) == 0 && ny != 0;

  const FxPoint at = a.pos();
  std::array<int, kShadowGrid * kShadowGrid> px{};
  std::array<int, kShadowGrid * kShadowGrid> py{};
  int points = 0;
  auto add_point = [&](const FxPoint& point) {
    const FieldProjection p = field_project(point);
    if (!p.has_depth) return false;
    px[static_cast<std::size_t>(points)] = p.x - st.origin.x;
    py[static_cast<std::size_t>(points)] = p.y + drop - st.origin.y;
    ++points;
    return true;
  };

  if (sloping) {
    const std::int32_t nx = region.s32(walk_rec::kNormal);
    const std::int32_t nz = region.s32(walk_rec::kNormal + 8);
    const std::int32_t l = runtime::to_whole(q).value;
    const std::int32_t l_diag = runtime::to_whole(q * kDiagonal).value;
    for (int row = 0; row < kShadowGrid; ++row) {
      for (int col = 0; col < kShadowGrid; ++col) {
        std::int32_t dx = (col - 1) * l;
        std::int32_t dz = (row - 1) * l;
        std::int32_t dy = console_div(wrap_sub(wrap_neg(wrap_mul(nx, dx)), wrap_mul(nz, dz)), ny);
        psyq::LongVector sq;
        psyq::gte_square_vector({dx, dy, dz}, sq);
        const std::int32_t g = field_sqrt(wrap_add(wrap_add(sq.x, sq.y), sq.z));
        if (g != 0) {
          if (dx == 0 || dz == 0) {
            dx = wrap_mul(dx, l) / g;
            dy = wrap_mul(dy, l) / g;
            dz = wrap_mul(dz, l) / g;
          } else {
            const std::int32_t div = wrap_mul(kDiagonalScale, g);
            dx = console_div(wrap_mul(dx, l_diag), div);
            dy = console_div(wrap_mul(dy, l_diag), div);
            dz = console_div(wrap_mul(dz, l_diag), div);
          }
        }
        if (!add_point(at + from_whole(whole_point(dx, dy, dz)))) {
          return;
        }
      }
    }
  } else {
    const std::array<std::int32_t, 4> sx{-1, 1, -1, 1};
    const std::array<std::int32_t, 4> sz{1, 1, -1, -1};
    for (std::size_t i = 0; i < sx.size(); ++i) {
      if (!add_point(FxPoint{at.x + q * sx[i], st.ground_y, at.z + q * sz[i]})) return;
    }
  }

  const SpriteTexture base{rect[0], rect[1], rect[2], rect[3], sprite_page::kShadowClut, sprite_page::kShadow};
  if (blob) {
    int x0 = px[0], x1 = px[0], y0 = py[0], y1 = py[0];
    for (int i = 1; i < points; ++i) {
      const auto k = static_cast<std::size_t>(i);
      x0 = std::min(x0, px[k]);
      x1 = std::max(x1, px[k]);
      y0 = std::min(y0, py[k]);
      y1 = std::max(y1, py[k]);
    }
    if (a.shadow_scale[0] != kShadowScaleUnit || a.shadow_scale[1] != kShadowScaleUnit) {
      auto rescale = [](int& lo, int& hi, int scale) {
        const int mid = (lo + hi) / 2;
        const int half = (hi - lo + 1) * scale / kShadowScaleUnit / 2;
        lo = mid - half;
        hi = mid + half;
      };
      rescale(x0, x1, a.shadow_scale[0]);
      rescale(y0, y1, a.shadow_scale[1]);
    }
    SpriteQuadNode* quad = new_quad(st);
    if (quad == nullptr) return;
    fill_quad(*quad, sprite_cmd::kQuadSemiRaw, a.colour, SpriteCorners{{x0, x1, x0, x1}, {y0, y0, y1, y1}}, base);
    append_packet(a, &quad->head, own_layer(a));
  } else if (sloping) {
    const int hw = (base.u1 - base.u0) / 2;
    const int hh = (base.v1 - base.v0) / 2;
    for (int row = 0; row + 1 < kShadowGrid; ++row) {
      for (int col = 0; col + 1 < kShadowGrid; ++col) {
        const auto tl = static_cast<std::size_t>(row * kShadowGrid + col);
        const auto bl = tl + kShadowGrid;
        SpriteTexture t = base;
        t.u0 = base.u0 + col * hw;
        t.u1 = base.u0 + (col + 1) * hw;
        t.v0 = row == 0 ? base.v0 : base.v0 + hh;
        t.v1 = row == 0 ? base.v0 + hh : base.v0 + 2 * hh + 1;
        SpriteQuadNode* quad = new_quad(st);
        if (quad == nullptr) continue;
        fill_quad(*quad, sprite_cmd::kQuadSemiRaw, a.colour,
                  SpriteCorners{{px[tl], px[tl + 1], px[bl], px[bl + 1]}, {py[tl], py[tl + 1], py[bl], py[bl + 1]}}, t);
        append_packet(a, &quad->head, own_layer(a));
      }
    }
  } else {
    SpriteQuadNode* quad = new_quad(st);
    if (quad == nullptr) return;
    SpriteTexture t = base;
    ++t.u1;
    ++t.v1;
    fill_quad(*quad, sprite_cmd::kQuadSemi, a.colour,
              SpriteCorners{{px[0], px[1], px[2], px[3]}, {py[0], py[1], py[2], py[3]}}, t);
    append_packet(a, &quad->head, own_layer(a));
  }
}

// One sub-sprite of the frame, appended at the list's end (the caller moves `packet_count` for reserved places).
void draw_sub_sprite(DrawState& st, const PackAttachment& att) {
  Actor& a = st.a;
  if (st.sys == nullptr) return;
  const PackCel cel = pack_cel(a.cel_table, att.cel);
  const int w = cel.width;
  const int h = cel.height;
  int scaled = st.scaled;
  const bool screen_space = (a.flags & actor_flag::kScreenSpace) != 0;
  const bool absolute = screen_space && (a.flags & actor_flag::kAbsoluteSize) != 0;
  const DrawnSize s = drawn_size(a, w, h, a.view_depth, !screen_space, absolute, scaled);
  SpriteQuadNode* quad = new_quad(st);
  if (quad == nullptr) return;
  int dw = 0;
  int dh = 0;
  if (!sprite_whole_size(w, h, s.sx.raw, s.sy.raw, dw, dh)) return;
  const PackPtr pixels = a.pixel_base + cel.pixels;
  const PackPtr palette = pack_palette(a.palette_block, cel.palette);
  CelTexture ct;
  std::array<int, kSpriteCorners> ox{};
  std::array<int, kSpriteCorners> oy{};
  std::int32_t kx = runtime::kFx12One;
  std::int32_t ky = runtime::kFx12One;
  if (scaled != 0) {
    if (!scaled_texture(*st.sys, pixels, palette, s, w, h, dw, dh, cel.anchor_x, cel.anchor_y, ct)) {
      st.dropped = true;
      return;
    }
    const int fx = console_div(wrap_mul(st.frame.mirror_width, dw), w);
    const int fy = console_div(wrap_mul(st.frame.mirror_height, dh), h);
    for (int k = 0; k < kSpriteCorners; ++k) {
      const auto i = static_cast<std::size_t>(k);
      ox[i] = console_div(wrap_mul(dw, att.origin_x + att.corners[i][0]), w);
      oy[i] = console_div(wrap_mul(dh, att.origin_y + att.corners[i][1]), h);
      if (st.mirror_x) ox[i] = fx - ox[i];
      if (st.mirror_y) oy[i] = fy - oy[i];
    }
  } else {
    if (!palette_texture(*st.sys, pixels, palette, palette_is_eight_bit(a.palette_block), w, h, a.blend, ct)) {
      st.dropped = true;
      return;
    }
    kx = console_div(wrap_mul(dw, runtime::kFx12One), w);
    ky = console_div(wrap_mul(dh, runtime::kFx12One), h);
    for (int k = 0; k < kSpriteCorners; ++k) {
      const auto i = static_cast<std::size_t>(k);
      ox[i] = att.origin_x + att.corners[i][0];
      oy[i] = att.origin_y + att.corners[i][1];
      if (st.mirror_x) ox[i] = st.frame.mirror_width - ox[i];
      if (st.mirror_y) oy[i] = st.frame.mirror_height - oy[i];
    }
  }
  if (a.cel_slot_count < kActorCelSlots) a.cel_slots[a.cel_slot_count++] = static_cast<std::uint8_t>(ct.slot_value);

  std::array<std::uint8_t, 3> colour = a.colour;
  if ((att.flags & pack::kAttachColourChange) != 0) {
    for (std::size_t i = 0; i < colour.size(); ++i) {
      int c = colour[i] * att.colour[i] / kNeutralChannel;
      if (att.rate != 0) c += att.rate * field_context().frames_this_tick;
      colour[i] = clamp_channel(c);
    }
  }
  std::uint8_t command = sprite_cmd::kQuadOpaque;
  SpriteTexture t = ct.tex;
  if (a.blend != 0) {
    t.page = static_cast<std::uint16_t>(t.page + blend_bits(a.blend));
    command = sprite_cmd::kQuadSemi;
  } else if ((att.flags & pack::kAttachSemi) != 0) {
    t.page = static_cast<std::uint16_t>(t.page + (att.flags & pack::kAttachSemiMode));
    command = sprite_cmd::kQuadSemi;
  }
  const Origin quad_origin{a.quad_origin[0], a.quad_origin[1]};
  const SpriteCorners c = rotated_corners(st.cosv, st.sinv, ox, oy, kx, ky, quad_origin);
  sprite_edge_texels(c, t, true, (att.flags & pack::kAttachEdgeRule) != 0);
  fill_quad(*quad, command, colour, c, t);
  append_packet(a, &quad->head, own_layer(a));
}

// The flat screen sprite of flags bit 9: drawn at `screen_pos` from the palette cache, scaled and mirrored,
// without rotation or depth.
void draw_screen_sprite(DrawState& st) {
  Actor& a = st.a;
  a.packet_count = 0;
  const int w = st.cel.width;
  const int h = st.cel.height;
  const std::int32_t hx = sra(wrap_mul(w, a.scale_x), kFixedShift);
  const std::int32_t hy = sra(wrap_mul(h, a.scale_y), kFixedShift);
  if (!on_screen(a.screen_pos[0], a.screen_pos[1], hx, hy, st.origin)) return;
  if (st.sys == nullptr) return;
  SpriteQuadNode* quad = new_quad(st);
  if (quad == nullptr) return;
  const bool eight_bit = a.palette_block.u16(pack::kPaletteWord) == pack::kColours8;
  CelTexture ct;
  if (!palette_texture(*st.sys, a.pixel_base + st.cel.pixels, pack_palette(a.palette_block, st.cel.palette), eight_bit,
                       w, h, a.blend, ct)) {
    return;
  }
  a.cel_slot_count = 1;
  SpriteTexture t = ct.tex;
  if (a.blend != 0) t.page = static_cast<std::uint16_t>(t.page + blend_bits(a.blend));
  int left = -st.cel.anchor_x;
  int right = (t.u1 - t.u0) - st.cel.anchor_x;
  int top = -st.cel.anchor_y;
  int bottom = (t.v1 - t.v0) - st.cel.anchor_y;
  const bool flag_mx = (a.flags & actor_flag::kMirrorX) != 0;
  const bool flag_my = (a.flags & actor_flag::kMirrorY) != 0;
  if (flag_mx != ((st.frame.flags & pack::kFrameMirrorX) != 0)) {
    left = st.frame.mirror_width - left;
    right = st.frame.mirror_width - right;
  }
  if (flag_my != ((st.frame.flags & pack::kFrameMirrorY) != 0)) {
    top = st.frame.mirror_height - top;
    bottom = st.frame.mirror_height - bottom;
  }
  a.quad_origin = {static_cast<std::int16_t>(a.screen_pos[0] - st.origin.x),
                   static_cast<std::int16_t>(a.screen_pos[1] - st.origin.y)};
  auto sx = [&](int off) { return sra(wrap_mul(off, a.scale_x), kFixedShift) + a.quad_origin[0]; };
  auto sy = [&](int off) { return sra(wrap_mul(off, a.scale_y), kFixedShift) + a.quad_origin[1]; };
  const SpriteCorners c{{sx(left), sx(right), sx(left), sx(right)}, {sy(top), sy(top), sy(bottom), sy(bottom)}};
  const int dx = c.x[kTopRight] - c.x[kTopLeft];
  if (dx < 0) {
    if (-dx == t.u1 - t.u0) --t.u0;
    --t.u1;
  } else if (dx != t.u1 - t.u0) {
    --t.u1;
  }
  const int dy = c.y[kBottomLeft] - c.y[kTopLeft];
  if (dy < 0) {
    if (-dy == t.v1 - t.v0) --t.v0;
  } else if (dy != t.v1 - t.v0) {
    --t.v1;
  }
  store_corners(a, c);
  fill_quad(*quad, a.blend != 0 ? sprite_cmd::kQuadSemi : sprite_cmd::kQuadOpaque, a.colour, c, t);
  append_packet(a, &quad->head, own_layer(a));
}

// The first reflection region (zone list kind 9) under the actor's screen point, or an empty view.
BlockView reflection_region(const Actor& a) {
  const int cell = zone_cell_index(a.screen_pos[0], a.screen_pos[1]);
  if (cell < 0) return {};
  const ZoneList list = zone_list(cell, zone_kind::kReflection);
  const int height = runtime::to_whole(a.pos().y).value;
  for (int i = 0; i < list.count; ++i) {
    const BlockView region = list.record(i);
    if (zone_region_contains(region, a.screen_pos[0], a.screen_pos[1], height)) return region;
  }
  return {};
}

void draw_children(Actor& a, const FxPoint& point, int scaled);

// The packet list built afresh: anchor, shadow, size, visibility, main quad, reflection, masks, sub-sprites, then
// the child and the companions. A piece that cannot be made ends the draw where its rule says so.
void rebuild(DrawState& st, const PackPtr& cel_ptr, int prev_anim_id) {
  Actor& a = st.a;
  a.drawn_flag = static_cast<std::uint8_t>(st.scaled);
  a.last_cel = cel_ptr;
  const bool screen_space = (a.flags & actor_flag::kScreenSpace) != 0;
  if ((a.flags & actor_flag::kLit) != 0 && !screen_space && a.sprite_id != kNoSprite) actor_tint_from_regions(&a);
  a.last_drawn_pos = a.position;
  a.packet_count = 0;
  a.packets.fill(nullptr);
  a.cel_slot_count = 0;
  a.last_height_offset = a.height_offset;
  a.last_origin = static_cast<std::int32_t>(pack_origin(st.origin));
  const std::int32_t view_roll = st.sys ? st.sys->view_angles[2] : 0;
  const std::int32_t total_tilt = a.tilt == kNoTilt ? 0 : a.tilt + view_roll;
  if ((a.flags & actor_flag::kFollowsFloor) == 0) a.walk_region = BlockView{};

  // The anchor: the screen point for screen-space actors, else the projection of the drawing point (on the top
  // of a stepped walk region).
  st.ground_y = a.pos().y;
  if (screen_space) {
    st.anchor = Origin{a.screen_pos[0], a.screen_pos[1]};
  } else {
    const BlockView& region = a.walk_region;
    const int step = region.valid() ? region.u16(walk_rec::kStepHeight) : 0;
    if (step != 0) {
      int lo = region.s16(walk_rec::kVertices + 2);
      int hi = lo;
      for (std::size_t v = 1; v < 3; ++v) {
        const int vy = region.s16(walk_rec::kVertices + v * walk_rec::kVertexBytes + 2);
        lo = std::min(lo, vy);
        hi = std::max(hi, vy);
      }
      const int top = std::min(hi, lo + step * ((runtime::to_whole_toward_zero(a.pos().y).value - lo) / step + 1));
      st.ground_y = runtime::from_whole(runtime::Whole{top});
    }
    const FieldProjection p = field_project(FxPoint{a.pos().x, st.ground_y, a.pos().z});
    if (!p.has_depth) return;
    a.screen_pos = {static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y)};
    actor_zone_layer(&a);
    const std::int32_t z = p.view[2];
    if (z < 0) {
      a.view_depth = sra(sra(z, kFixedShift) + kBehindRound, 2);
      return;
    }
    a.view_depth = sra(z, kDepthShift);
    if (a.view_depth == 0) return;
    st.anchor = Origin{a.screen_pos[0], a.screen_pos[1]};
  }

  if ((a.flags & actor_flag::kShadow) != 0 && !screen_space) draw_shadow(st);

  const BlockView mirror_region = screen_space ? BlockView{} : reflection_region(a);

  // The drawn size.
  const int w = st.cel.width;
  const int h = st.cel.height;
  // Bit 6 keeps the size the sprite had when its animation started, however far the actor then walks: the depth
  // of that first frame is kept until the animation changes (the first held frame finds it as the depth from
  // before its own projection).
  const bool held = st.scaled != 0 && (a.flags & actor_flag::kHoldAnimSize) != 0 && a.anim_id == prev_anim_id;
  if (!held) a.held_depth = a.view_depth;
  const DrawnSize s = drawn_size(a, w, h, a.held_depth, !screen_space,
                                 (a.flags & actor_flag::kAbsoluteSize) != 0, st.scaled);

  if (!mirror_region.valid() &&
      !on_screen(st.anchor.x, st.anchor.y, runtime::to_whole(s.sx).value, runtime::to_whole(s.sy).value, st.origin)) {
    // Off screen: nothing drawn, but the child and the companions are still placed and drawn.
    a.last_cel = PackPtr{};
    a.cel_slot_count = 0;
    a.packet_count = 0;
    draw_children(a, FxPoint{a.pos().x, st.ground_y, a.pos().z}, a.drawn_flag);
    return;
  }

  // Mirrors and tilt.
  bool mx = (a.flags & actor_flag::kMirrorX) != 0;
  const int pose_in_set = a.pose % kPosesPerSet;
  if (a.fixed_pose <= kLastTablePose && pose_in_set >= kMirroredPoseFirst && pose_in_set <= kMirroredPoseLast) mx = !mx;
  st.mirror_y = ((a.flags & actor_flag::kMirrorY) != 0) != ((st.frame.flags & pack::kFrameMirrorY) != 0);
  st.mirror_x = mx != ((st.frame.flags & pack::kFrameMirrorX) != 0);
  st.sinv = psyq::fixed_sin(-total_tilt);
  st.cosv = psyq::fixed_cos(-total_tilt);

  // A raised sprite (height offset) is drawn at the projection of its raised point.
  if (a.height_offset != 0 && !screen_space) {
    st.ground_y += runtime::Fx12{a.height_offset};
    const FieldProjection p = field_project(FxPoint{a.pos().x, st.ground_y, a.pos().z});
    if (!p.has_depth) return;
    st.anchor = Origin{p.x, p.y};
    a.view_depth = sra(p.view[2], kFixedShift) / kDepthUnits;
    const std::array<std::int16_t, 2> ground = a.screen_pos;
    a.screen_pos = {static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y)};
    actor_zone_layer(&a);
    a.screen_pos = ground;
  }

  // Places kept for the sub-sprites that are drawn before the main quad.
  int place_b = -1;
  int place_c = -1;
  PackAttachment att_a;
  PackAttachment att_b;
  PackAttachment att_c;
  const bool has_a =
      st.format == pack::kFrameFormatAttached && pack_attachment(a.set_header, 0, st.frame.attach[0], att_a);
  const bool has_b =
      st.format == pack::kFrameFormatAttached && pack_attachment(a.set_header, 1, st.frame.attach[1], att_b);
  const bool has_c =
      st.format == pack::kFrameFormatAttached && pack_attachment(a.set_header, 2, st.frame.attach[2], att_c);
  if (has_b && a.packet_count < kActorPacketSlots) place_b = a.packet_count++;
  if (has_c && att_c.behind != 0 && a.packet_count < kActorPacketSlots) place_c = a.packet_count++;

  // The main quad.
  SpriteQuadNode* quad = new_quad(st);
  if (quad == nullptr || st.sys == nullptr) return;
  int dw = 0;
  int dh = 0;
  if (!sprite_whole_size(w, h, s.sx.raw, s.sy.raw, dw, dh)) return;
  const PackPtr pixels = a.pixel_base + st.cel.pixels;
  const PackPtr palette = pack_palette(a.palette_block, st.cel.palette);
  CelTexture ct;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  std::int32_t kx = runtime::kFx12One;
  std::int32_t ky = runtime::kFx12One;
  if (st.scaled != 0) {
    if (!scaled_texture(*st.sys, pixels, palette, s, w, h, dw, dh, st.cel.anchor_x, st.cel.anchor_y, ct)) {
      st.dropped = true;
      return;
    }
    left = -console_div(wrap_mul(st.cel.anchor_x, s.sx.raw), wrap_mul(w, runtime::kFx12One));
    top = -console_div(wrap_mul(st.cel.anchor_y, s.sy.raw), wrap_mul(h, runtime::kFx12One));
    right = left + (ct.tex.u1 - ct.tex.u0);
    bottom = top + (ct.tex.v1 - ct.tex.v0);
    if (st.mirror_x) {
      const int fx = console_div(wrap_mul(st.frame.mirror_width, dw), w);
      left = fx - left;
      right = fx - right;
    }
    if (st.mirror_y) {
      const int fy = console_div(wrap_mul(st.frame.mirror_height, dh), h);
      top = fy - top;
      bottom = fy - bottom;
    }
  } else {
    st.eight_bit = palette_is_eight_bit(a.palette_block);
    if (!palette_texture(*st.sys, pixels, palette, st.eight_bit, w, h, a.blend, ct)) {
      st.dropped = true;
      return;
    }
    left = -st.cel.anchor_x;
    top = -st.cel.anchor_y;
    right = (ct.tex.u1 - ct.tex.u0) - st.cel.anchor_x;
    bottom = (ct.tex.v1 - ct.tex.v0) - st.cel.anchor_y;
    if (st.mirror_x) {
      left = st.frame.mirror_width - left;
      right = st.frame.mirror_width - right;
    }
    if (st.mirror_y) {
      top = st.frame.mirror_height - top;
      bottom = st.frame.mirror_height - bottom;
    }
    kx = console_div(wrap_mul(dw, runtime::kFx12One), w);
    ky = console_div(wrap_mul(dh, runtime::kFx12One), h);
  }
  a.cel_slots[0] = static_cast<std::uint8_t>(ct.slot_value);
  a.cel_slot_count = 1;
  SpriteTexture t = ct.tex;
  if (a.blend != 0) t.page = static_cast<std::uint16_t>(t.page + blend_bits(a.blend));
  a.quad_origin = {static_cast<std::int16_t>(st.anchor.x - st.origin.x),
                   static_cast<std::int16_t>(st.anchor.y - st.origin.y)};
  const SpriteCorners c = rotated_corners(st.cosv, st.sinv, {left, right, left, right}, {top, top, bottom, bottom}, kx,
                                          ky, Origin{a.quad_origin[0], a.quad_origin[1]});
  store_corners(a, c);
  sprite_edge_texels(c, t, false, false);
  fill_quad(*quad, a.blend != 0 ? sprite_cmd::kQuadSemi : sprite_cmd::kQuadOpaque, a.colour, c, t);
  append_packet(a, &quad->head, own_layer(a));

  // The mirror image in a reflection region, hanging down from the region's level.
  if (mirror_region.valid() && !screen_space) {
    const runtime::Fx12 level =
        runtime::from_whole(runtime::Whole{mirror_region.s16(kReflectLevel)}) - runtime::Fx12{a.height_offset};
    const FieldProjection p = field_project(FxPoint{a.pos().x, level, a.pos().z});
    if (!p.has_depth) return;
    const int mirror_y = p.y - st.origin.y;
    SpriteQuadNode* copy = new_quad(st);
    if (copy != nullptr) {
      *copy = *quad;
      copy->head.next = nullptr;
      std::uint8_t command = sprite_cmd::kQuadOpaque;
      const int blend = mirror_region.u8(kReflectBlend);
      std::uint16_t page = t.page;
      if (blend != 0) {
        command = sprite_cmd::kQuadSemi;
        page = static_cast<std::uint16_t>((st.scaled != 0 ? sprite_page::kScaled : sprite_page::kPalette4) |
                                          (st.scaled == 0 && st.eight_bit ? sprite_page::kPalette8Bit : 0));
        page = static_cast<std::uint16_t>(page + blend_bits(blend));
      }
      const int height = std::abs(c.y[kBottomLeft] - c.y[kTopLeft]);
      SpriteCorners mc = c;
      mc.y[kBottomLeft] = mirror_y;
      mc.y[kBottomRight] = mirror_y;
      mc.y[kTopLeft] = mirror_y + height;
      mc.y[kTopRight] = mirror_y + height;
      SpriteTexture mt = t;
      mt.page = page;
      --mt.v0;
      --mt.v1;
      fill_quad(*copy, command, a.colour, mc, mt);
      append_packet(a, &copy->head, mirror_region.u8(kReflectLayer));
    }
  }

  if (!screen_space) {
    actor_draw_masks(&a, dw, dh, *quad, (st.mirror_x ? kMaskMirrorX : 0) | (st.mirror_y ? kMaskMirrorY : 0), st.scaled);
  }

  // Sub-sprites: B and a behind C into their places before the main quad, A and a front C appended.
  auto into_place = [&](int place, const PackAttachment& att) {
    const int count = a.packet_count;
    a.packet_count = place;
    draw_sub_sprite(st, att);
    a.packet_count = count;
  };
  if (place_b >= 0) into_place(place_b, att_b);
  if (has_a) draw_sub_sprite(st, att_a);
  if (has_c) {
    if (att_c.behind != 0) {
      if (place_c >= 0) into_place(place_c, att_c);
    } else {
      draw_sub_sprite(st, att_c);
    }
  }

  draw_children(a, FxPoint{a.pos().x, st.ground_y, a.pos().z}, a.drawn_flag);
}

// The companions of the overlay leader mode: stepped and drawn beside the actor.
void draw_companions(Actor& a, int pass) {
  if (leader_control_mode().overlay_leader == 0) return;
  for (std::unique_ptr<Actor>& companion : a.companions) {
    if (!companion) continue;
    actor_invalidate_sprite(companion.get());
    actor_command_step(companion.get(), false, false);
    if (companion->ops != nullptr && companion->ops->draw != nullptr) companion->ops->draw(companion.get(), pass);
  }
}

void draw_children(Actor& a, const FxPoint& point, int scaled) {
  actor_place_child(&a, point, field_screen_params().distance);
  draw_companions(a, scaled != 0 ? 1 : 0);
}

// The reuse path: the last frame's packets copied into this frame's area and moved by the scroll. False when a
// copy could not be made: the sprite is then left out of this frame.
bool reuse(Actor& a, ActorSystem* sys, Origin origin, const PackPtr& cel_ptr) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return false;
  const Origin last = unpack_origin(a.last_origin);
  const int dx = last.x - origin.x;
  const int dy = last.y - origin.y;
  a.last_origin = static_cast<std::int32_t>(pack_origin(origin));
  const int count = std::clamp(a.packet_count, 0, kActorPacketSlots);
  std::array<psyq::GpuPacket*, kActorPacketSlots> copies{};
  for (int i = 0; i < count; ++i) {
    const psyq::GpuPacket* src = a.packets[static_cast<std::size_t>(i)];
    const std::uint8_t kind = static_cast<std::uint8_t>(command_of(src) & kCommandKindMask);
    const bool triangle = kind == sprite_cmd::kTriangleOpaque;
    const std::size_t bytes = triangle ? sizeof(TriangleNode) : sizeof(SpriteQuadNode);
    const std::uint32_t words = triangle ? kSpriteTriangleWords : kSpriteQuadWords;
    auto* dst = static_cast<psyq::GpuPacket*>(render->alloc(bytes));
    if (dst == nullptr) return false;
    std::memcpy(psyq::packet_words(dst), psyq::packet_words(src), words * sizeof(std::uint32_t));
    dst->count = words;
    std::uint32_t* w = psyq::packet_words(dst);
    const int vertices = triangle ? 3 : kSpriteCorners;
    for (int v = 0; v < vertices; ++v) {
      std::uint32_t& word = w[quad_word::kVertex0 + quad_word::kPerVertex * static_cast<std::size_t>(v)];
      int x = static_cast<std::int16_t>(word & 0xFFFF);
      const int y = static_cast<std::int16_t>(word >> 16);
      if (dx != 0) x += dx;
      word = xy_word(x, y + dy);
    }
    copies[static_cast<std::size_t>(i)] = dst;
  }
  for (int i = 0; i < count; ++i) a.packets[static_cast<std::size_t>(i)] = copies[static_cast<std::size_t>(i)];
  for (std::size_t k = 0; k < a.quad_corners.size(); k += 2) {
    a.quad_corners[k] = static_cast<std::int16_t>(a.quad_corners[k] + dx);
    a.quad_corners[k + 1] = static_cast<std::int16_t>(a.quad_corners[k + 1] + dy);
  }
  a.last_cel = cel_ptr;
  if ((a.flags & actor_flag::kLit) != 0 && (a.flags & actor_flag::kScreenSpace) == 0 && a.sprite_id != kNoSprite) {
    actor_tint_from_regions(&a);
  }
  const int coloured = (a.flags & actor_flag::kShadow) != 0 ? 2 : 1;
  for (int i = 0; i < std::min(coloured, count); ++i) {
    std::uint32_t& word = psyq::packet_words(a.packets[static_cast<std::size_t>(i)])[quad_word::kColour];
    word = colour_word(static_cast<std::uint8_t>(word >> kCommandShift), a.colour);
  }
  for (int i = 0; i < std::min<int>(a.cel_slot_count, kActorCelSlots); ++i) {
    const int value = a.cel_slots[static_cast<std::size_t>(i)];
    if (value == 0xFF) continue;
    if (value >= kCelCacheSlots) {
      palette_cache_touch(sys, value - kCelCacheSlots);
    } else {
      cel_cache_touch(sys, value);
    }
  }
  return true;
}

// Whether the kept list can be copied: every packet a sprite quad or triangle made in the last frame.
bool list_reusable(const Actor& a) {
  const FieldRenderContext* render = field_render_context();
  if (render == nullptr) return false;
  const FieldRenderBuffer* last = other_buffer(*render);
  if (last == nullptr) return false;
  const int count = a.packet_count;
  if (count < 0 || count > kActorPacketSlots) return false;
  for (int i = 0; i < count; ++i) {
    const psyq::GpuPacket* p = a.packets[static_cast<std::size_t>(i)];
    if (p == nullptr || !in_area(*last, p, sizeof(TriangleNode), FieldRenderBuffer::kPrimAreaBytes)) return false;
    const auto kind = static_cast<std::uint8_t>(command_of(p) & kCommandKindMask);
    if (kind != sprite_cmd::kTriangleOpaque && kind != sprite_cmd::kQuadOpaque) return false;
    const std::size_t bytes = kind == sprite_cmd::kTriangleOpaque ? sizeof(TriangleNode) : sizeof(SpriteQuadNode);
    if (!in_area(*last, p, bytes, FieldRenderBuffer::kPrimAreaBytes)) return false;
  }
  return true;
}

bool neutral_colour_scale(const Actor& a) {
  return a.colour_scale[0] == kNeutralChannel && a.colour_scale[1] == kNeutralChannel &&
         a.colour_scale[2] == kNeutralChannel;
}

// Applies the scene tint and the actor's colour scale to one packet's colour bytes.
void scale_packet_colour(psyq::GpuPacket* p, const Actor& a, const ActorSystem* sys) {
  std::uint32_t& word = psyq::packet_words(p)[quad_word::kColour];
  std::array<int, 3> c{static_cast<int>(word & 0xFF), static_cast<int>((word >> 8) & 0xFF),
                       static_cast<int>((word >> 16) & 0xFF)};
  if (sys != nullptr && sys->scene_tint_active != 0 && a.use_scene_tint == 1) {
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = (c[i] * sys->scene_tint[i] / kNeutralChannel) & 0xFF;
  }
  if (!neutral_colour_scale(a)) {
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::min(c[i] * a.colour_scale[i] / kNeutralChannel, 255);
  }
  word = (word & ~kColourMask) | static_cast<std::uint32_t>(c[0]) | (static_cast<std::uint32_t>(c[1]) << 8) |
         (static_cast<std::uint32_t>(c[2]) << 16);
}

// Links one packet into the scene table at the actor's depth, after the entry's first packet; it is dropped for a
// depth outside the table or an entry that holds no packet.
void link_scene(FieldRenderContext& render, psyq::GpuPacket* table, const Actor& a, psyq::GpuPacket* p) {
  const std::int32_t half = sra(a.view_depth, 1);
  if (half < kSceneOtDepthMin || half > kSceneOtDepthMax) return;
  psyq::GpuPacket* entry = &table[kSceneOtDepthBase - half];
  psyq::GpuPacket* first = entry->next;
  auto is_entry = [](const psyq::GpuPacket* q, const psyq::GpuPacket* t, std::size_t n) { return q >= t && q < t + n; };
  if (first == nullptr || is_entry(first, table, FieldRenderBuffer::kMainEntries)) return;
  if (render.current_buffer != nullptr &&
      is_entry(first, render.current_buffer->ot_main.data(), render.current_buffer->ot_main.size())) {
    return;
  }
  p->next = first->next;
  first->next = p;
}

}  // namespace

void fill_sprite_quad(SpriteQuadNode& q, std::uint32_t colour, const SpriteCorners& c, const SpriteTexture& t) {
  q.head.count = kSpriteQuadWords;
  q.words[quad_word::kColour] = colour;
  q.words[quad_word::kVertex0] = xy_word(c.x[kTopLeft], c.y[kTopLeft]);
  q.words[quad_word::kUv0] = uv_word(t.u0, t.v0, t.clut);
  q.words[quad_word::kVertex0 + 2] = xy_word(c.x[kTopRight], c.y[kTopRight]);
  q.words[quad_word::kUv1] = uv_word(t.u1, t.v0, t.page);
  q.words[quad_word::kVertex0 + 4] = xy_word(c.x[kBottomLeft], c.y[kBottomLeft]);
  q.words[quad_word::kUv2] = uv_word(t.u0, t.v1, 0);
  q.words[quad_word::kVertex0 + 6] = xy_word(c.x[kBottomRight], c.y[kBottomRight]);
  q.words[quad_word::kUv3] = uv_word(t.u1, t.v1, 0);
}

void sprite_edge_texels(const SpriteCorners& c, SpriteTexture& t, bool sub_sprite, bool edge_rule) {
  auto lower = [sub_sprite](int& v) {
    if (!sub_sprite || v > 0) --v;
  };
  const int tw = std::abs(t.u1 - t.u0);
  const int qx = c.x[kBottomRight] - c.x[kTopLeft];
  if (qx < 0) {
    if (-qx == tw || (sub_sprite && edge_rule)) lower(t.u0);
    --t.u1;
  } else if (!(qx == tw && std::abs(c.x[kBottomLeft] - c.x[kTopRight]) == tw)) {
    --t.u1;
  }
  const int th = std::abs(t.v1 - t.v0);
  const int qy = c.y[kBottomRight] - c.y[kTopLeft];
  if (qy < 0 && c.y[kTopLeft] <= c.y[kTopRight]) {
    if (-qy == th) lower(t.v0);
    --t.v1;
  } else if (!(std::abs(qy) == th && std::abs(c.y[kBottomLeft] - c.y[kTopRight]) == th)) {
    --t.v1;
  }
}

bool sprite_whole_size(int w, int h, std::int32_t sx, std::int32_t sy, int& dw, int& dh) {
  const auto wf = static_cast<std::uint32_t>(w) << kTexelsToFixed;
  const auto hf = static_cast<std::uint32_t>(h) << kTexelsToFixed;
  const auto usx = static_cast<std::uint32_t>(sx);
  const auto usy = static_cast<std::uint32_t>(sy);
  if (wf < usx || hf < usy || usx == 0 || usy == 0) return false;
  const std::uint32_t step_x = wf / usx;
  const std::uint32_t step_y = hf / usy;
  const auto wu = static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(runtime::kFx12One);
  const auto hu = static_cast<std::uint32_t>(h) * static_cast<std::uint32_t>(runtime::kFx12One);
  dw = static_cast<int>((wu + step_x - 1) / step_x);
  dh = static_cast<int>(hu / step_y);
  return true;
}

// ---- The draw operation ----

void actor_draw(Actor* actor, int scaled) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  if ((a.flags & actor_flag::kHidden) != 0) {
    a.packet_count = 0;
    return;
  }
  if ((a.flags & actor_flag::kNoScaledCache) != 0) scaled = 0;
  if ((a.flags & actor_flag::kAnimStopped) == 0) {
    a.pose = a.fixed_pose == kFollowsFacing ? static_cast<std::int16_t>(actor_pose_from_facing(actor, a.moved != 0))
                                            : a.fixed_pose;
  }
  if (field_context().frames_this_tick != 0) {
    a.moved_last = a.moved;
    a.moved = 0;
  }
  // The mirror overlay places the actor's companions at its reflections before they are drawn beside it.
  if (leader_control_mode().overlay_leader != 0) mirror_companions_update(actor);
  const int prev_anim_id = a.anim_id;
  actor_anim_resolve(actor);
  // The leader stand-in's sprite takes the actor's place for this draw and is put back on every way out.
  const StandinScope standin(actor);

  DrawState st(a);
  st.sys = actor_system();
  st.scaled = scaled;
  if ((a.flags & actor_flag::kNoScreenOrigin) == 0) {
    if (BgRenderer* bg = bg_renderer()) bg->screen_origin(st.origin.x, st.origin.y);
  }
  if (!a.set_header || !a.anim_record) {
    a.packet_count = 0;
    return;
  }
  st.screen = field_screen_params();
  st.format = pack_frame_format(a.set_header);
  st.frame = pack_frame(a.set_header, a.frame_index);
  st.cel = pack_cel(a.cel_table, st.frame.cel);
  const PackPtr cel_ptr = a.cel_table + static_cast<std::uint64_t>(pack::kCelBytes) * st.frame.cel;

  // The packet colour.
  if ((a.flags & actor_flag::kKeepColour) == 0) {
    const bool lit = (a.flags & actor_flag::kLit) != 0 && field_map_view().u8(draw_head::kLightKeyCount) != 0;
    a.colour = lit && st.sys != nullptr ? st.sys->light : default_colour();
    if (a.sprite_id == kNoSprite) a.colour = {kNeutralChannel, kNeutralChannel, kNeutralChannel};
  }

  if ((a.flags & actor_flag::kFlatScreen) != 0) {
    draw_screen_sprite(st);
    return;
  }

  // A colour scale other than 1.0 is applied to the packets when they are linked; a list copied from the last
  // frame would carry that scaling into this frame's colours once more, so such a list is rebuilt.
  const bool changed = cel_ptr != a.last_cel || a.position != a.last_drawn_pos ||
                       a.height_offset != a.last_height_offset || st.scaled != a.drawn_flag ||
                       (st.sys != nullptr && st.sys->scene_tint_active != 0) || !neutral_colour_scale(a);
  if (!changed && list_reusable(a)) {
    if (!reuse(a, st.sys, st.origin, cel_ptr)) {
      // The kept packets lie in the last frame's area, which the next frame reuses: rather than keep them,
      // the sprite is left out of this frame and rebuilt in the next.
      a.packet_count = 0;
      a.packets.fill(nullptr);
      a.last_cel = PackPtr{};
    }
    if (a.child) {
      actor_invalidate_sprite(a.child.get());
      actor_command_step(a.child.get(), false, false);
      if (a.child->ops != nullptr && a.child->ops->draw != nullptr) a.child->ops->draw(a.child.get(), st.scaled);
    }
    draw_companions(a, a.drawn_flag != 0 ? 1 : 0);
    return;
  }
  rebuild(st, cel_ptr, prev_anim_id);
  compact_packets(a);
  if (st.dropped) a.last_cel = PackPtr{};
}

int actor_pose_from_facing(Actor* actor, bool moving) {
  if (actor == nullptr) return 0;
  Actor& a = *actor;
  const ActorSystem* sys = actor_system();
  std::int32_t yaw = sys ? sys->view_yaw : 0;
  if (field_context().script_globals.u8(kGlobalPerspectiveSkew) == 1 && sys != nullptr) {
    const std::int32_t half_width = field_screen_params().width / 2;
    yaw = wrap_add(yaw, console_div(wrap_mul(a.screen_pos[0] - half_width, sys->half_fov), half_width));
  }
  const std::int32_t p = ((wrap_add(wrap_sub(a.angle, yaw), kPoseBias) & kAngleMask) >> 1) / kPoseSpan;
  if (!moving) {
    a.anim_dir = 1;
    a.anim_timer = 0;
    a.anim_step = 0;
    return p + kStandingPoses;
  }
  if ((a.flags & actor_flag::kRunning) != 0) return p + kRunningPoses;
  if (a.pose >= kRunningPoses) a.anim_step = static_cast<std::int16_t>(a.anim_step / 2);
  return p;
}

void actor_tint_from_regions(Actor* actor) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  const int cell = zone_cell_index(a.screen_pos[0], a.screen_pos[1]);
  if (cell < 0) return;
  const ZoneList list = zone_list(cell, zone_kind::kTint);
  const int height = runtime::to_whole(a.pos().y).value;
  const std::array<std::uint8_t, 3> base = default_colour();
  for (int i = 0; i < list.count; ++i) {
    const BlockView region = list.record(i);
    if (!zone_region_contains(region, a.screen_pos[0], a.screen_pos[1], height)) continue;
    for (std::size_t c = 0; c < a.colour.size(); ++c) {
      a.colour[c] = clamp_channel(a.colour[c] + region.u8(kTintColour + c) - base[c]);
    }
    return;
  }
}

void actor_place_child(Actor* actor, const FxPoint& position, int distance) {
  if (actor == nullptr || !actor->child) return;
  Actor& a = *actor;
  Actor& child = *a.child;
  // Above the parent's sprite: its top edge, measured from the screen point.
  child.screen_pos = {a.screen_pos[0], static_cast<std::int16_t>(a.quad_corners[2 * kTopRight + 1] + a.screen_pos[1] -
                                                                 a.quad_corners[2 * kBottomLeft + 1])};
  actor_invalidate_sprite(&child);
  const std::int32_t s = sprite_scale();
  std::int32_t c = console_div(wrap_mul(distance, runtime::kFx12One), wrap_mul(a.view_depth, kDepthUnits));
  if (wrap_mul(c, s) <= kChildMinScale - 1) c = console_div(kChildMinScale, s);
  child.scale_x = c;
  child.scale_y = c;
  actor_invalidate_sprite(&child);
  child.set_pos(position);
  child.position[3] = a.position[3];
  actor_command_step(&child, false, false);
  if (child.ops != nullptr && child.ops->draw != nullptr) child.ops->draw(&child, a.drawn_flag != 0 ? 1 : 0);
}

// ---- The draw pass ----

ActorLayerHook& actor_layer_hook() {
  static ActorLayerHook hook = nullptr;
  return hook;
}

namespace {

// One frame of the map's light cycle.
void light_cycle_step(ActorSystem& sys, const BlockView& head, int count, bool last_frame) {
  const int mode = head.u8(draw_head::kLightMode);
  auto key_at = [&](int k) { return draw_head::kLightKeys + draw_head::kLightKeyBytes * static_cast<std::size_t>(k); };
  int sum = 0;
  int current = -1;
  for (int k = 0; k < count && current < 0; ++k) {
    sum += head.u8(key_at(k) + 3);
    if (sum > sys.light_clock) current = k;
  }
  if (current < 0 && mode == kLightBounce && count > kLightBounceMinKeys) {
    for (int k = count - 2; k >= 1 && current < 0; --k) {
      sum += head.u8(key_at(k) + 3);
      if (sum > sys.light_clock) current = k;
    }
  }
  if (current < 0) {
    sys.light = {head.u8(key_at(0)), head.u8(key_at(0) + 1), head.u8(key_at(0) + 2)};
    sys.light_clock = 1;
    return;
  }
  ++sys.light_clock;
  if (last_frame) sys.light = {head.u8(key_at(current)), head.u8(key_at(current) + 1), head.u8(key_at(current) + 2)};
}

}  // namespace

void actors_draw_frame(ActorSystem* system) {
  if (system == nullptr) return;
  cel_caches_age(system->scaled_cache, system->palette_cache);

  const BlockView head = field_map_view();
  const int keys = head.u8(draw_head::kLightKeyCount);
  const int frames = field_context().frames_this_tick;
  if (head.valid() && keys != 0) {
    for (int f = 0; f < frames; ++f) light_cycle_step(*system, head, keys, f == frames - 1);
  }

  std::array<Actor*, kActorSlots> list{};
  std::array<int, kActorSlots> slots{};
  std::array<std::int32_t, kActorSlots> sort_keys{};
  int count = 0;
  const std::array<Actor*, kActorSlots>& table = actor_table();
  auto add = [&](int slot) {
    Actor* a = table[static_cast<std::size_t>(slot)];
    if (a == nullptr) return;
    list[static_cast<std::size_t>(count)] = a;
    slots[static_cast<std::size_t>(count)] = slot;
    ++count;
  };
  for (int slot = kSteppedActorSlots; slot < kActorSlots; ++slot) add(slot);
  for (int slot = 0; slot < kSteppedActorSlots; ++slot) add(slot);

  ActorLayerHook hook = actor_layer_hook();
  const bool layered = hook != nullptr && hook() != 0;
  if (count == 0) {
    if (layered) fx_link_layers();
    return;
  }

  const bool by_screen_y = field_context().script_globals.u8(kGlobalSortByScreenY) != 0;
  for (int i = 0; i < count; ++i) {
    Actor* a = list[static_cast<std::size_t>(i)];
    if (a->ops != nullptr && a->ops->draw != nullptr) a->ops->draw(a, 1);
    sort_keys[static_cast<std::size_t>(i)] = by_screen_y ? -a->screen_pos[1] : a->view_depth;
  }

  // Selection sort by key; equal keys keep the lower slot first.
  for (int i = 0; i + 1 < count; ++i) {
    int best = i;
    for (int j = i + 1; j < count; ++j) {
      const auto bj = static_cast<std::size_t>(j);
      const auto bb = static_cast<std::size_t>(best);
      if (sort_keys[bj] < sort_keys[bb] || (sort_keys[bj] == sort_keys[bb] && slots[bj] < slots[bb])) best = j;
    }
    if (best != i) {
      const auto bi = static_cast<std::size_t>(i);
      const auto bb = static_cast<std::size_t>(best);
      std::swap(list[bi], list[bb]);
      std::swap(slots[bi], slots[bb]);
      std::swap(sort_keys[bi], sort_keys[bb]);
    }
  }

  if (layered) fx_link_layers();
  for (int i = 0; i < count; ++i) {
    Actor* a = list[static_cast<std::size_t>(i)];
    psyq::GpuPacket* scene = layered ? fx_layer_current_ot(a->layer) : nullptr;
    if (scene != nullptr) {
      actor_link_packets(a, 0, a->layer + 1, scene);
    } else {
      actor_link_packets(a, 0, -1, nullptr);
    }
  }
  if (leader_control_mode().overlay_leader != 0) {
    for (int i = count - 1; i >= 0; --i) actor_link_packets(list[static_cast<std::size_t>(i)], 1, -1, nullptr);
  }
}

void actor_link_packets(Actor* actor, int pass, int scene_layer, psyq::GpuPacket* scene_table) {
  if (actor == nullptr || actor->layer == 0) return;
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return;
  if (pass == 1) {
    if (actor->packet_count <= 0) return;
    for (std::unique_ptr<Actor>& companion : actor->companions) {
      if (companion) actor_link_packets(companion.get(), 0, -1, nullptr);
    }
    return;
  }
  const ActorSystem* sys = actor_system();
  for (Actor* a = actor; a != nullptr;) {
    const int count = std::clamp(a->packet_count, 0, kActorPacketSlots);
    for (int i = count - 1; i >= 0; --i) {
      psyq::GpuPacket* p = a->packets[static_cast<std::size_t>(i)];
      // Only packets made in this frame are linked: a list kept from an earlier frame points into an area that
      // has been (or is being) reused.
      if (!made_this_frame(*render, p)) continue;
      scale_packet_colour(p, *a, sys);
      const int layer = a->packet_layers[static_cast<std::size_t>(i)];
      if (scene_table != nullptr && layer == scene_layer) {
        link_scene(*render, scene_table, *a, p);
      } else {
        render->link(layer + kActorLayerOtBase, p);
      }
    }
    if (a->packet_count <= 0) break;
    a = a->child.get();
    if (a == nullptr || a->layer == 0) break;
    scene_layer = -1;
  }
}

}  // namespace kv::game::field
