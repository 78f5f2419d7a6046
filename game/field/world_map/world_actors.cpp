// World-map actor drawing: sprites on the bent terrain with their ground shadows, vehicle models from the extra
// model slots with the boardable vehicle's shadow, the model entries and model data, and the KV_WORLD_DBG trace.
//
// Index: ---- Constants ---- / ---- Model slots and entries ---- / ---- Model data ---- / ---- Sprite pieces ----
// / ---- Projection, ground and pose ---- / ---- Sprites ---- / ---- Vehicle models ---- / ---- Trace ----
#include "game/field/world_map/world_actors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_screen.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_units.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/voice_banks.h"
#include "game/field/world/actor_anim.h"
#include "game/field/world/actor_draw.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/cel_cache.h"
#include "game/field/world/sprite_packs.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_controller.h"
#include "game/field/world_map/world_states.h"
#include "game/field/world_map/world_terrain.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/trig.h"
#include "runtime/base/bytes.h"
#include "runtime/base/fixed_units.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/runtime.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_shl;
using runtime::wrap_sub;

// ---- Constants ----

using GouraudNode = psyq::GpuPacketOf<6>;          // 0x30-0x33: colour, xy per vertex
using GouraudTexturedNode = psyq::GpuPacketOf<9>;  // 0x34-0x37: colour, xy, uv per vertex
using ModeNode = psyq::GpuPacketOf<2>;             // E1 and E2 words

using runtime::from_whole;
using runtime::Fx12;
using runtime::to_whole;
using runtime::Whole;

// 1.0 in 1.12 (runtime::kFx12One) is the plain scale and a zero size's stand-in; the sprite sizes are 1.12
// pixels, their whole part taken by kFixedShift.

// Where world packets go in the main ordering table.
constexpr int kSpriteOtBase = 2106;  // sprite and shadow: depth_bias - depth8 + 2106, in 0..2080
constexpr int kSpriteOtLast = 2080;
constexpr int kFlatOtBase = 2122;  // flat screen sprite: depth_bias - depth8 + 2122, in 0..2095
constexpr int kFlatOtLast = 2095;
constexpr int kVehicleShadowOtBase = 2122;  // in 0..2080
constexpr int kModelOtBase = 2090;          // model faces: 2090 - z / 2, drawn while z / 2 <= 2037
constexpr int kModelOtDepthMax = 2037;

// A sprite is drawn only while its anchor lies in this screen box and its depth is past 8.
constexpr int kAnchorMinX = -320;
constexpr int kAnchorMaxX = 640;
constexpr int kAnchorMinY = -240;
constexpr int kAnchorMaxY = 480;
constexpr std::uint32_t kMinDepth8 = 9;

// The flat screen sprite's visibility box is the field sprite rule's (kScreenSpanX, kScreenSpanY), without the
// background origin.
constexpr std::int32_t kScreenSpaceScaleNum = 262144;  // world_scale x (262144 / depth8) >> 10
constexpr unsigned kScreenSpaceScaleShift = 10;

// Poses (kPoseSpan): the world map biases the facing by this before it is cut into compass poses.
constexpr int kWorldPoseBias = 170;
constexpr std::int32_t kTurnLimit = 341;
constexpr std::int32_t kTurnLimitSlow = 56;  // vehicle kind 4
constexpr int kSlowTurnKind = 4;

// Frame flag byte bits the world draw reads beyond the mirrors: lit, semi-transparent and its mode.
constexpr std::uint8_t kFrameLit = 0x04;
constexpr std::uint8_t kFrameSemi = 0x80;
constexpr std::uint8_t kFrameSemiMode = 0x60;

// The flag byte of script flags 8-15 (kFlagRidesVehicle, kFlagRidesMount among them), traced as "sf1".
constexpr std::size_t kWorldFlagsByte = 1;

// The map-1 point around which characters are drawn in front of their surroundings.
constexpr std::int32_t kBiasPointX = 57787;
constexpr std::int32_t kBiasPointZ = 40526;
constexpr std::int32_t kBiasRadius = 349;
constexpr std::int32_t kBiasNum = 9450;
constexpr std::int32_t kBiasSlope = 27;
constexpr std::int32_t kBiasDen = 350;

// Shadows.
constexpr std::int16_t kBigShadowSprite = 199;
constexpr std::size_t kShadowRect = 354;         // text block: u0, v0, u1, v1
constexpr std::size_t kVehicleShadowRect = 450;  // text block: u0, v0, u1, v1
constexpr Whole kVehicleShadowRadius{320};
constexpr std::array<std::int32_t, 4> kVehicleShadowAngles{2560, 3584, 4608, 5632};
constexpr int kVehicleShadowKind = 1;

// Vehicles are drawn only within this distance (units) of the view point on each axis.
constexpr std::int32_t kVehicleDrawRange = 24576;
constexpr std::int32_t kClimbTiltNum = -100;
constexpr std::int32_t kClimbTiltDen = 0x28000;

// Console tables of the field program image: model height offset and yaw base per vehicle kind, and the yaw
// base of the vehicle shadow. An unmapped address reads 0.
constexpr std::uint32_t kModelHeightTable = 0x80075190;  // i16 at + 4k
constexpr std::uint32_t kModelYawTable = 0x800751A4;     // i32 at + 4k
constexpr std::uint32_t kShadowYawBase = 0x800751A8;     // i32
constexpr int kVehicleKindMax = 4;                       // kinds 0-4 have table entries

// Screen culling of textured model faces.
constexpr int kCullMinY = -64;
constexpr int kCullMaxY = 279;
constexpr std::uint16_t kCullMaxX = 319;

// Model packet commands.
constexpr std::uint8_t kCmdGouraud = 0x30;
constexpr std::uint8_t kCmdGouraudTextured = 0x34;
constexpr std::uint8_t kCmdSemiBit = 0x02;
constexpr std::uint8_t kCmdRawBit = 0x01;

// Leader record and script globals read by the trace.
constexpr std::size_t kGlobalControlSlot = 16;    // s16
constexpr std::size_t kGlobalEncounterRate = 37;  // u8
constexpr std::size_t kGlobalEncounterDist = 28;  // i32
constexpr std::size_t kGlobalStepCounter = 24;    // i32

// Model sections: which ones are drawn, which are reported.
constexpr std::size_t kSectionHeadBytes = 4;
constexpr std::size_t kFirstSectionHeadBytes = 8;  // section 1: the count is the second u32
constexpr int kSectionCount = 20;
constexpr int kSectionLit = 2;
constexpr int kSectionNotPortedA = 3;
constexpr int kSectionNotPortedB = 4;
constexpr int kSectionLitTextured = 6;
constexpr int kSectionSecondLight = 12;
constexpr int kSectionTinted = 14;
constexpr int kSectionTintedTextured = 16;

// Model entry records.
constexpr std::uint32_t kEntryModel = 5;
constexpr std::uint32_t kEntryTexture = 1;
constexpr std::uint32_t kEntrySpritePack = 9;
constexpr std::size_t kEntryRecordBytes = 8;
constexpr std::size_t kModelTextureMinBytes = 520;
constexpr std::size_t kPaletteWords = 256;
constexpr int kModelPackFirstSlot = 2;

// ---- Small helpers ----

runtime::Runtime& rt() { return runtime::runtime_instance(); }

int word_x(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }
int word_y(std::uint32_t w) { return static_cast<std::int16_t>(w >> 16); }

// A colour of int channels, scaled and tinted before it is packed (each channel kept to its byte).
using Tint = std::array<int, 3>;

std::uint32_t tint_word(std::uint8_t command, const Tint& c) {
  return (static_cast<std::uint32_t>(command) << 24) | (static_cast<std::uint32_t>(c[2] & 0xFF) << 16) |
         (static_cast<std::uint32_t>(c[1] & 0xFF) << 8) | static_cast<std::uint32_t>(c[0] & 0xFF);
}

// c x k >> 7 per channel, at most 255.
void scale_colour(Tint& c, const std::array<std::uint8_t, 3>& k) {
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::min((c[i] * k[i]) >> 7, 255);
}

bool neutral(const std::array<std::uint8_t, 3>& c) {
  return c[0] == kNeutralChannel && c[1] == kNeutralChannel && c[2] == kNeutralChannel;
}

template <typename Node>
Node* alloc_node() {
  FieldRenderContext* render = field_render_context();
  return render != nullptr ? static_cast<Node*>(render->alloc(sizeof(Node))) : nullptr;
}

void link_at(int index, psyq::GpuPacket* packet) {
  if (FieldRenderContext* render = field_render_context()) render->link(index, packet);
}

// The four bytes u0, v0, u1, v1 of a text-block rectangle, or nothing without the block.
std::optional<std::array<int, 4>> text_rect(std::size_t at) {
  const std::vector<std::uint8_t>& text = field_map_data().text_block;
  if (text.size() < at + 4) return std::nullopt;
  return std::array<int, 4>{text[at], text[at + 1], text[at + 2], text[at + 3]};
}

// A console table value of the field program image, 0 when unmapped.
std::int32_t image_s32(std::uint32_t address) {
  const std::uint8_t* p = field_image_ptr(address, 4);
  if (p == nullptr) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// The table entries of vehicle kind k; kinds outside the console tables read 0 rather than a neighbouring table.
std::int32_t model_height_offset(int kind) {
  if (kind < 0 || kind > kVehicleKindMax) return 0;
  return field_image_s16(kModelHeightTable + 4u * static_cast<std::uint32_t>(kind));
}
std::int32_t model_yaw_base(int kind) {
  if (kind < 0 || kind > kVehicleKindMax) return 0;
  return image_s32(kModelYawTable + 4u * static_cast<std::uint32_t>(kind));
}

std::array<std::int16_t, 2> view_block_origin();

/// The actor's position relative to the view block's origin (whole units), as the anchor and the shadow take it.
WholePoint block_relative(const Actor& a) {
  const std::array<std::int16_t, 2> origin = view_block_origin();
  return to_whole(a.pos() - from_whole(whole_point(origin[0], 0, origin[1])));
}

std::array<std::int16_t, 2> view_block_origin() {
  std::int16_t ox = 0;
  std::int16_t oz = 0;
  if (const WorldBg* bg = world_bg()) bg->block_origin(ox, oz);
  return {ox, oz};
}

psyq::LongVector unit_scale() { return psyq::LongVector{runtime::kFx12One, runtime::kFx12One, runtime::kFx12One}; }

}  // namespace

// ---- Model slots and entries ----

ModelSlots& model_slots() {
  static ModelSlots slots;
  return slots;
}

const ModelSlot* model_slot_for(int kind) {
  for (const ModelSlot& slot : model_slots().slots) {
    if (!slot.data.empty() && slot.tag == kind) return &slot;
  }
  return nullptr;
}

void model_slots_clear() {
  for (ModelSlot& slot : model_slots().slots) {
    std::vector<std::uint8_t>().swap(slot.data);
    slot.model = VehicleModel{};
  }
}

void model_slots_reset() {
  model_slots_clear();
  model_slots().clut_row = kModelClutRowStart;
  model_slots().texture_x = kModelTextureXStart;
}

std::vector<ModelEntryRecord> model_entry_table(std::span<const std::uint8_t> entry) {
  std::vector<ModelEntryRecord> table;
  for (std::size_t at = 0; at + kEntryRecordBytes <= entry.size(); at += kEntryRecordBytes) {
    const std::uint32_t kind = runtime::load_u32le(entry, at).value_or(0);
    const std::uint32_t offset = runtime::load_u32le(entry, at + 4).value_or(0);
    if (kind == 0 || offset >= entry.size()) break;
    table.push_back(ModelEntryRecord{kind, offset});
  }
  return table;
}

namespace {

// Uploads a kind-1 texture block into the slot: its palette at (0, row), its image at (x, 256). A block whose
// image header or pixels lie past its end is not uploaded (one-time report).
void upload_model_texture(ModelSlot& slot, std::vector<std::uint8_t> block) {
  ModelSlots& slots = model_slots();
  if (block.size() < kModelTextureMinBytes) block.resize(kModelTextureMinBytes, 0);
  const std::span<const std::uint8_t> b(block);
  const int mode = static_cast<std::int16_t>(runtime::load_u16le(b, 0).value_or(0)) & 3;
  const std::size_t index = runtime::load_u16le(b, 2).value_or(0);
  std::array<std::uint16_t, kPaletteWords> palette{};
  for (std::size_t i = 0; i < kPaletteWords; ++i) palette[i] = runtime::load_u16le(b, 4 + 2 * i).value_or(0);
  const std::size_t head = 2 * (2 + index);
  const std::size_t width = runtime::load_u16le(b, head).value_or(0);
  const std::size_t height = runtime::load_u16le(b, head + 2).value_or(0);
  const std::size_t pixels_at = head + 4;
  const std::size_t words = width * height;
  if (pixels_at > b.size() || words > (b.size() - pixels_at) / 2) {
    rt().warn_once("model:texture", "vehicle model texture runs past its block; not uploaded");
    return;
  }
  psyq::GpuState& gpu = psyq::gpu_state();
  slot.clut = static_cast<std::uint16_t>(upload_clut(gpu, palette.data(), 0, slots.clut_row));
  std::vector<std::uint16_t> pixels(words);
  for (std::size_t i = 0; i < words; ++i) pixels[i] = runtime::load_u16le(b, pixels_at + 2 * i).value_or(0);
  const int depth = mode == 3 ? 2 : mode;
  const int texels = static_cast<int>(width) << (2 - depth);
  slot.page = static_cast<std::uint16_t>(
      upload_texture(gpu, pixels.data(), depth, 0, slots.texture_x, kModelTextureY, texels, static_cast<int>(height)));
  slots.clut_row += 1;
  slots.texture_x += kModelTextureStep;
}

}  // namespace

void world_load_extra_model(Field& field, int entry, int tag) {
  map_entry_load(field, entry, nullptr, 0);
  const std::span<std::uint8_t> bytes = entry_bytes(entry);
  if (bytes.empty()) return;
  ModelSlot* slot = nullptr;
  for (ModelSlot& s : model_slots().slots) {
    if (s.data.empty()) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) return;
  // The entry buffer is shared with other loads; the records are read from a copy.
  const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  slot->tag = static_cast<std::uint8_t>(tag);
  for (const ModelEntryRecord& record : model_entry_table(data)) {
    if (record.kind == kEntryModel) {
      std::optional<std::vector<std::uint8_t>> block = disc::slz_load_entry(data, record.offset, 0);
      if (!block) {
        rt().warn_once("model:block", "vehicle model data block does not unpack; model left out");
        continue;
      }
      std::string error;
      std::optional<VehicleModel> model = vehicle_model_decode(*block, &error);
      if (!model) {
        rt().warn_once("model:data", "vehicle model data damaged (" + error + "); model left out");
        continue;
      }
      slot->data = std::move(*block);
      slot->model = std::move(*model);
    } else if (record.kind == kEntryTexture) {
      std::optional<std::vector<std::uint8_t>> block = disc::slz_load_entry(data, record.offset, 0);
      upload_model_texture(*slot, block ? std::move(*block) : std::vector<std::uint8_t>{});
    } else if (record.kind == kEntrySpritePack) {
      sprite_pack_unpack(std::span<const std::uint8_t>(data).subspan(record.offset), kModelSpritePackId,
                         kModelPackFirstSlot);
    }
  }
}

// ---- Model data ----

std::optional<std::size_t> model_section_skip(std::span<const std::uint8_t> data, std::size_t at,
                                              std::size_t record_bytes, const char* name) {
  const std::optional<std::uint32_t> count = runtime::load_u32le(data, at);
  if (!count) return std::nullopt;
  const std::size_t body = at + kSectionHeadBytes;
  if (record_bytes != 0 && *count > (data.size() - body) / record_bytes) return std::nullopt;
  if (*count != 0 && name != nullptr) {
    rt().warn_once(std::string("model:") + name,
                   std::string("field model draw (0x8006053c): section ") + name + " not ported");
  }
  return body + std::size_t{*count} * record_bytes;
}

namespace {

psyq::ShortVector short_vector_at(std::span<const std::uint8_t> d, std::size_t at) {
  auto s = [&](std::size_t k) { return static_cast<std::int16_t>(runtime::load_u16le(d, at + 2 * k).value_or(0)); };
  return psyq::ShortVector{s(0), s(1), s(2), s(3)};
}

using runtime::u16le_or_zero;
using runtime::u32le_or_zero;

// Reads one record of a drawn section (the caller made sure it lies inside the data).
ModelFace decode_face(int section, std::span<const std::uint8_t> d, std::size_t at) {
  ModelFace f;
  f.section = static_cast<std::uint8_t>(section);
  auto read3 = [&](std::array<psyq::ShortVector, 3>& out, std::size_t from) {
    for (std::size_t k = 0; k < 3; ++k) out[k] = short_vector_at(d, from + 8 * k);
  };
  auto read_texture = [&](std::size_t from) {
    f.uv0 = u16le_or_zero(d, from);
    f.clut_offset = static_cast<std::int16_t>(u16le_or_zero(d, from + 2));
    f.uv1 = u16le_or_zero(d, from + 4);
    f.page_offset = u16le_or_zero(d, from + 6);
    f.uv2 = u16le_or_zero(d, from + 8);
  };
  switch (section) {
    case kSectionLit:
      f.colour = u32le_or_zero(d, at);
      read3(f.normals, at + 4);
      read3(f.vertices, at + 28);
      break;
    case kSectionLitTextured:
      read_texture(at);
      read3(f.normals, at + 12);
      read3(f.vertices, at + 36);
      break;
    case kSectionTinted:
      for (std::size_t k = 0; k < 3; ++k) f.colours[k] = u32le_or_zero(d, at + 4 * k);
      read3(f.vertices, at + 12);
      break;
    default:  // kSectionTintedTextured
      read_texture(at);
      for (std::size_t k = 0; k < 3; ++k) f.colours[k] = u32le_or_zero(d, at + 12 + 4 * k);
      read3(f.vertices, at + 24);
      break;
  }
  f.semi = section != kSectionTinted && (f.vertices[0].pad & 1) != 0;
  return f;
}

bool drawn_section(int section) {
  return section == kSectionLit || section == kSectionLitTextured || section == kSectionTinted ||
         section == kSectionTintedTextured;
}

}  // namespace

std::optional<VehicleModel> vehicle_model_decode(std::span<const std::uint8_t> data, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<VehicleModel> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  const std::optional<std::uint32_t> objects = runtime::load_u32le(data, 0);
  if (!objects) return fail("no object count");
  // Every object holds at least its twenty section heads, so a larger count cannot be real.
  const std::size_t min_object = kFirstSectionHeadBytes + (kSectionCount - 1) * kSectionHeadBytes;
  if (*objects > (data.size() - 4) / min_object) return fail("object count past the data");
  VehicleModel model;
  model.objects.resize(*objects);
  std::size_t at = 4;
  for (ModelObject& object : model.objects) {
    for (int section = 1; section <= kSectionCount; ++section) {
      const std::size_t record = kModelSectionRecordBytes[static_cast<std::size_t>(section - 1)];
      // Section 1's count is the second word of an 8-byte head.
      const std::size_t count_at = section == 1 ? at + 4 : at;
      const char* name = section == kSectionNotPortedA   ? "G3 (0x2c)"
                         : section == kSectionNotPortedB ? "G3 (0x3c)"
                                                         : nullptr;
      const std::optional<std::size_t> next = model_section_skip(data, count_at, record, name);
      if (!next) return fail("section " + std::to_string(section) + " runs past the data");
      if (drawn_section(section)) {
        const std::size_t first = count_at + kSectionHeadBytes;
        for (std::size_t r = first; r + record <= *next; r += record) {
          object.faces.push_back(decode_face(section, data, r));
        }
      }
      at = *next;
    }
  }
  return model;
}

// ---- Sprite pieces ----

namespace {

// What one sprite quad needs: the cel and frame, the drawn size, the cache choice, rotation, place and mirrors.
struct SpriteJob {
  PackCel cel;
  PackFrame frame;
  std::int32_t sx = 0;  // drawn size, 1.12 pixels
  std::int32_t sy = 0;
  int scaled = 0;
  int cosv = runtime::kFx12One;
  int sinv = 0;
  int origin_x = 0;  // screen point of the anchor
  int origin_y = 0;
  bool mirror_x = false;
  bool mirror_y = false;
  int sink = 0;  // 0-32: rows cut from the bottom of the texture
};

// Fills the corners and texture of a sprite quad through one of the two cel caches (the field sprite rules);
// false when the cel is too small for its size or the cache has no slot.
bool sprite_geometry(ControllerActor& a, ActorSystem& sys, const SpriteJob& job, SpriteCorners& corners,
                     SpriteTexture& t) {
  const int w = job.cel.width;
  const int h = job.cel.height;
  int dw = 0;
  int dh = 0;
  if (!sprite_whole_size(w, h, job.sx, job.sy, dw, dh)) return false;
  const PackPtr pixels = a.pixel_base + job.cel.pixels;
  const PackPtr palette = pack_palette(a.palette_block, job.cel.palette);
  int left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t kx = runtime::kFx12One;
  std::int32_t ky = runtime::kFx12One;
  int fx = 0;
  int fy = 0;
  if (job.scaled != 0) {
    const std::int32_t phase_x = console_div(wrap_mul(job.cel.anchor_x, job.sx), w) & 0xFFF;
    const std::int32_t phase_y = console_div(wrap_mul(job.cel.anchor_y, job.sy), h) & 0xFFF;
    std::span<std::uint8_t> scratch = cel_scratch_area();
    CelRect rect;
    const int slot =
        scaled_cel_cache_get(sys.scaled_cache, rect, scratch, pixels, palette, job.sx, job.sy,
                             wrap_mul(w, runtime::kFx12One), wrap_mul(h, runtime::kFx12One), dw, dh, phase_x, phase_y);
    if (slot < 0) return false;
    a.cel_slots[0] = static_cast<std::uint8_t>(slot);
    t = SpriteTexture{rect.x0, rect.y0, rect.x1, rect.y1, 0, sprite_page::kScaled};
    left = -console_div(wrap_mul(job.cel.anchor_x, job.sx), wrap_mul(w, runtime::kFx12One));
    top = -console_div(wrap_mul(job.cel.anchor_y, job.sy), wrap_mul(h, runtime::kFx12One));
    right = left + (t.u1 - t.u0);
    bottom = top + (t.v1 - t.v0);
    fx = console_div(wrap_mul(job.frame.mirror_width, dw), w);
    fy = console_div(wrap_mul(job.frame.mirror_height, dh), h);
  } else {
    const bool eight_bit = (a.palette_block.u16(pack::kPaletteWord) & pack::kPaletteEightBit) != 0;
    std::uint32_t word = 0;
    std::uint16_t clut = 0;
    const int slot = palette_cel_cache_get(sys.palette_cache, word, eight_bit, clut, pixels, palette, w, h, a.blend);
    if (slot < 0) return false;
    a.cel_slots[0] = static_cast<std::uint8_t>(slot + kCelCacheSlots);
    const int k = eight_bit ? 2 : 4;
    t.u0 = static_cast<int>(word & 0xFF) * k;
    t.v0 = static_cast<int>((word >> 8) & 0xFF);
    t.u1 = static_cast<int>((word >> 16) & 0xFF) * k;
    t.v1 = static_cast<int>(word >> 24);
    t.clut = clut;
    t.page = static_cast<std::uint16_t>(sprite_page::kPalette4 | (eight_bit ? sprite_page::kPalette8Bit : 0));
    left = -job.cel.anchor_x;
    top = -job.cel.anchor_y;
    right = (t.u1 - t.u0) - job.cel.anchor_x;
    bottom = (t.v1 - t.v0) - job.cel.anchor_y;
    kx = console_div(wrap_mul(dw, runtime::kFx12One), w);
    ky = console_div(wrap_mul(dh, runtime::kFx12One), h);
    fx = job.frame.mirror_width;
    fy = job.frame.mirror_height;
  }
  a.cel_slot_count = 1;
  if (job.sink != 0) {
    // Sinking keeps the top rows of the texture and moves the quad's top edge down by the rows cut, so the
    // picture sinks into the ground with its bottom edge in place.
    const int rows = t.v1 - t.v0;
    const int kept = rows * (kNeutralChannel - job.sink) / kNeutralChannel;
    t.v1 = t.v0 + kept;
    top += rows - kept;
  }
  if (job.mirror_x) {
    left = fx - left;
    right = fx - right;
  }
  if (job.mirror_y) {
    top = fy - top;
    bottom = fy - bottom;
  }
  auto cx = [&](int ox, int oy) {
    return sra(wrap_mul(sra(wrap_add(wrap_mul(job.cosv, ox), wrap_mul(job.sinv, oy)), 7), kx), 17) + job.origin_x;
  };
  auto cy = [&](int ox, int oy) {
    return sra(wrap_mul(sra(wrap_sub(wrap_mul(job.cosv, oy), wrap_mul(job.sinv, ox)), 7), ky), 17) + job.origin_y;
  };
  corners.x = {cx(left, top), cx(right, top), cx(left, bottom), cx(right, bottom)};
  corners.y = {cy(left, top), cy(right, top), cy(left, bottom), cy(right, bottom)};
  sprite_edge_texels(corners, t, false, false);
  return true;
}

// The effective mirrors of a world sprite: the flags, the mirrored compass poses and the frame's own bits.
void sprite_mirrors(const ControllerActor& a, const PackFrame& frame, bool& mx, bool& my) {
  mx = (a.flags & actor_flag::kMirrorX) != 0;
  const int turn = a.pose % kPosesPerSet;
  if (a.fixed_pose <= kLastTablePose && turn >= 1 && turn <= 5) mx = !mx;
  if ((frame.flags & pack::kFrameMirrorX) != 0) mx = !mx;
  my = ((a.flags & actor_flag::kMirrorY) != 0) != ((frame.flags & pack::kFrameMirrorY) != 0);
}

}  // namespace

// ---- Projection, ground and pose ----

int world_sprite_ot_index(int depth_bias, std::uint32_t depth8) {
  const std::int64_t i = std::int64_t{depth_bias} - std::int64_t{depth8} + kSpriteOtBase;
  return i >= 0 && i <= kSpriteOtLast ? static_cast<int>(i) : -1;
}

int world_depth_bias_near_point(Whole x, Whole z, int current) {
  const std::int32_t dx = x.value - kBiasPointX;
  const std::int32_t dz = z.value - kBiasPointZ;
  // Far points keep the bias; testing the axes first also keeps the squares inside 32 bits.
  if (std::abs(dx) > kBiasRadius || std::abs(dz) > kBiasRadius) return current;
  const std::int32_t d = field_sqrt(dx * dx + dz * dz);
  if (d > kBiasRadius) return current;
  return -((kBiasNum - kBiasSlope * d) / kBiasDen);
}

int world_pose_direction(std::int32_t heading, std::int32_t angle) {
  return ((wrap_add(wrap_sub(heading, angle), kWorldPoseBias) & kAngleMask) >> 1) / kPoseSpan;
}

void world_actor_project(Actor* actor) {
  ControllerActor* a = as_controller(actor);
  if (a == nullptr) return;
  const WholePoint at = block_relative(*a);
  const psyq::ShortVector anchor{static_cast<std::int16_t>(at.x.value), static_cast<std::int16_t>(at.y.value),
                                 static_cast<std::int16_t>(at.z.value), 0};
  world_set_object_matrices(FxPoint{}, unit_scale());
  std::int32_t depth = 0;
  const std::uint32_t screen = world_project_point(anchor, &depth);
  const auto sx = static_cast<std::int16_t>(word_x(screen));
  const auto sy = static_cast<std::int16_t>(word_y(screen));
  a->quad_origin = {sx, sy};
  a->screen_pos = {sx, sy};
  a->depth8 = static_cast<std::uint32_t>(depth) >> 3;
}

void world_actor_ground(Actor* actor) {
  ControllerActor* a = as_controller(actor);
  WorldBg* bg = world_bg();
  if (a == nullptr || bg == nullptr) return;
  GroundRecord record;
  const Whole height = world_ground_at(*bg, a->pos().x, a->pos().z, record);
  if (height == Whole{kGroundUnknown}) return;
  a->ground = height.value;
  a->sink = controller_sink(record, height);
}

void world_actor_pose(Actor* actor, bool moving) {
  ControllerActor* a = as_controller(actor);
  if (a == nullptr) return;
  if ((a->flags & actor_flag::kTurnLimit) != 0 && !field_flag(kFlagRidesVehicle)) {
    // Both angles are taken in one half-turn range; the facing may move at most the limit from the last one.
    auto half = [](std::int32_t v) {
      v &= kAngleMask;
      return v >= kHalfTurn ? v - kFullTurn : v;
    };
    const std::int32_t prev = half(a->prev_angle);
    std::int32_t diff = half(a->angle) - prev;
    if (diff >= kHalfTurn) diff -= kFullTurn;
    if (diff < -kHalfTurn) diff += kFullTurn;
    const std::int32_t limit = a->vehicle_kind == kSlowTurnKind ? kTurnLimitSlow : kTurnLimit;
    diff = std::clamp(diff, -limit, limit);
    a->angle = static_cast<std::int16_t>(prev + diff);
  }
  const int p = world_pose_direction(world_view_heading(), a->angle);
  if (!moving) {
    a->anim_dir = 1;
    a->anim_timer = 0;
    a->anim_step = 0;
    a->pose = static_cast<std::int16_t>(p + kStandingPoses);
  } else if ((a->flags & actor_flag::kRunning) != 0 && !field_flag(kFlagRidesMount)) {
    a->pose = static_cast<std::int16_t>(p + kRunningPoses);
  } else {
    if (a->pose > kRunningPoses - 1) a->anim_step = static_cast<std::int16_t>(a->anim_step / 2);
    a->pose = static_cast<std::int16_t>(p);
  }
}

// ---- Sprites ----

namespace {

bool anchor_on_screen(const ControllerActor& a) {
  return a.screen_pos[0] >= kAnchorMinX && a.screen_pos[0] <= kAnchorMaxX && a.screen_pos[1] >= kAnchorMinY &&
         a.screen_pos[1] <= kAnchorMaxY;
}

void pose_for_draw(ControllerActor& a) {
  if ((a.flags & actor_flag::kAnimStopped) != 0) return;
  if (a.fixed_pose != -1) {
    a.pose = a.fixed_pose;
  } else {
    world_actor_pose(&a, a.moved != 0);
  }
}

// The sprite colour's common scaling: the WorldBg's zone tint, then the scene tint when it applies.
void tint_colour(const ControllerActor& a, const ActorSystem* sys, Tint& c) {
  if (const WorldBg* bg = world_bg()) scale_colour(c, bg->tint_before_fade);
  if (sys != nullptr && sys->scene_tint_active != 0 && a.use_scene_tint != 0) scale_colour(c, sys->scene_tint);
}

std::uint16_t blend_page(int blend) { return static_cast<std::uint16_t>((blend - 1) << sprite_page::kBlendShift); }

// Step 4: a flat screen sprite at `screen_pos` through the scaled cache, turned by tilt minus the view's roll.
void draw_flat_sprite(ControllerActor& a, ActorSystem& sys, const PackFrame& frame, const PackCel& cel) {
  SpriteJob job;
  job.cel = cel;
  job.frame = frame;
  job.sx = wrap_mul(cel.width, a.scale_x);
  job.sy = wrap_mul(cel.height, a.scale_y);
  job.scaled = job.sx <= kMaxScaledWidth ? 1 : 0;
  const int hx = sra(job.sx, kFixedShift);
  const int hy = sra(job.sy, kFixedShift);
  const int x = a.screen_pos[0];
  const int y = a.screen_pos[1];
  const int left = static_cast<std::int16_t>(x - hx);
  const int right = static_cast<std::int16_t>(x + hx);
  const int top = static_cast<std::int16_t>(y - hy);
  const int bottom = static_cast<std::int16_t>(y + hy);
  if (std::abs((left + right + 1) / 2 - kScreenCentreX) >= (right - left + kScreenSpanX) / 2) return;
  if (std::abs((top + bottom + 1) / 2 - kScreenCentreY) >= (bottom - top + kScreenSpanY) / 2) return;
  const std::int32_t turn = wrap_sub(a.tilt, world_map_state().view_roll);
  job.cosv = psyq::fixed_cos(-turn);
  job.sinv = psyq::fixed_sin(-turn);
  job.origin_x = x;
  job.origin_y = y;
  a.quad_origin = a.screen_pos;
  sprite_mirrors(a, frame, job.mirror_x, job.mirror_y);
  const int index = a.depth_bias - static_cast<int>(a.depth8) + kFlatOtBase;
  if (index < 0 || index > kFlatOtLast) return;
  SpriteQuadNode* quad = alloc_node<SpriteQuadNode>();
  if (quad == nullptr) return;
  SpriteCorners corners;
  SpriteTexture t;
  if (!sprite_geometry(a, sys, job, corners, t)) return;
  std::uint8_t command = sprite_cmd::kQuadOpaque;
  if ((frame.flags & kFrameSemi) != 0) {
    command = sprite_cmd::kQuadSemi;
    t.page = static_cast<std::uint16_t>(t.page + (frame.flags & kFrameSemiMode));
  }
  Tint c{kNeutralChannel, kNeutralChannel, kNeutralChannel};
  if (neutral(a.colour_scale)) {
    command = static_cast<std::uint8_t>(command + kCmdRawBit);
  } else {
    c = {a.colour_scale[0], a.colour_scale[1], a.colour_scale[2]};
  }
  tint_colour(a, &sys, c);
  if (a.blend != 0) {
    t.page = static_cast<std::uint16_t>(t.page + blend_page(a.blend));
    command |= kCmdSemiBit;
  }
  fill_sprite_quad(*quad, tint_word(command, c), corners, t);
  a.quad_corners = {static_cast<std::int16_t>(corners.x[0]), static_cast<std::int16_t>(corners.y[0]),
                    static_cast<std::int16_t>(corners.x[1]), static_cast<std::int16_t>(corners.y[1]),
                    static_cast<std::int16_t>(corners.x[2]), static_cast<std::int16_t>(corners.y[2]),
                    static_cast<std::int16_t>(corners.x[3]), static_cast<std::int16_t>(corners.y[3])};
  link_at(index, &quad->head);
}

// Step 12: the soft shadow on the ground plane under a character, four quads over a 3 x 3 grid of points.
void draw_sprite_shadow(ControllerActor& a, int index, int offset_x, int offset_y) {
  const std::optional<std::array<int, 4>> rect = text_rect(kShadowRect);
  if (!rect) return;
  std::int32_t radius = 50;
  std::int32_t diag = 7050;  // 100 x the diagonal length
  if (a.sprite_id == kBigShadowSprite) {
    radius = 90;
    diag = 12690;
  } else if (a.pose >= kRunningPoses && a.pose <= kLastTablePose) {
    radius = 55;
    diag = 7755;
  }
  const std::int32_t plane_a = a.ground_plane[0];
  const std::int32_t plane_b = a.ground_plane[1];
  const std::int32_t plane_c = a.ground_plane[2];
  // The points are placed against the same block origin as the sprite's anchor, so the shadow lies under it.
  const WholePoint at = block_relative(a);
  const std::int32_t height = at.y.value;
  const std::int32_t bx = at.x.value;
  const std::int32_t bz = at.z.value;
  std::array<psyq::ShortVector, kShadowGrid * kShadowGrid> points{};
  for (int row = 0; row < kShadowGrid; ++row) {
    for (int col = 0; col < kShadowGrid; ++col) {
      std::int32_t dx = (col - 1) * radius;
      std::int32_t dz = (row - 1) * radius;
      std::int32_t dy = plane_b != 0
                            ? console_div(wrap_sub(wrap_neg(wrap_mul(plane_a, dx)), wrap_mul(dz, plane_c)), plane_b)
                            : height;
      psyq::LongVector sq;
      psyq::gte_square_vector({dx, dy, dz}, sq);
      const std::int32_t g = field_sqrt(wrap_add(wrap_add(sq.x, sq.y), sq.z));
      if (g != 0) {
        if (dx == 0 || dz == 0) {
          dx = console_div(wrap_mul(dx, radius), g);
          dy = console_div(wrap_mul(dy, radius), g);
          dz = console_div(wrap_mul(dz, radius), g);
        } else {
          const std::int32_t den = wrap_mul(100, g);
          dx = console_div(wrap_mul(dx, diag), den);
          dy = console_div(wrap_mul(dy, diag), den);
          dz = console_div(wrap_mul(dz, diag), den);
        }
      }
      points[static_cast<std::size_t>(row * kShadowGrid + col)] =
          psyq::ShortVector{static_cast<std::int16_t>(bx + dx), static_cast<std::int16_t>(height + dy),
                            static_cast<std::int16_t>(bz + dz), 0};
    }
  }
  std::array<std::uint32_t, kShadowGrid * kShadowGrid> screen{};
  std::array<std::uint32_t, kShadowGrid * kShadowGrid> flags{};
  world_project_points(points, screen, flags);
  const int u0 = (*rect)[0];
  const int v0 = (*rect)[1];
  const int hw = ((*rect)[2] - u0) / 2 & 0xFF;
  const int hh = ((*rect)[3] - v0) / 2 & 0xFF;
  const bool plain = neutral(a.colour_scale);
  const std::uint32_t colour =
      plain ? tint_word(sprite_cmd::kQuadSemiRaw, Tint{0, 0, 0})
            : tint_word(sprite_cmd::kQuadSemi, Tint{a.colour_scale[0], a.colour_scale[1], a.colour_scale[2]});
  for (int c = 0; c < 4; ++c) {
    const int col = c & 1;
    const int row = c >> 1;
    const auto p = static_cast<std::size_t>(c + row);
    SpriteQuadNode* quad = alloc_node<SpriteQuadNode>();
    if (quad == nullptr) return;
    SpriteCorners corners;
    const std::array<std::size_t, 4> at{p, p + 1, p + 3, p + 4};
    for (std::size_t k = 0; k < 4; ++k) {
      corners.x[k] = word_x(screen[at[k]]) + offset_x;
      corners.y[k] = word_y(screen[at[k]]) + offset_y + 1;
    }
    SpriteTexture t;
    t.u0 = u0 + col * hw;
    t.u1 = t.u0 + hw - col;
    t.v0 = v0 + row * hh;
    t.v1 = t.v0 + hh - row;
    t.clut = sprite_page::kShadowClut;
    t.page = sprite_page::kShadow;
    fill_sprite_quad(*quad, colour, corners, t);
    link_at(index, &quad->head);
  }
}

// Steps 5 to 12: a character standing on the bent terrain.
void draw_world_sprite(ControllerActor& a, ActorSystem* sys, const PackFrame& frame, const PackCel& cel, int scaled) {
  world_actor_project(&a);
  world_trace(&a);
  if (a.depth8 < kMinDepth8 || !anchor_on_screen(a)) return;
  const WorldMapState& state = world_map_state();
  const bool screen_space = (a.flags & actor_flag::kScreenSpace) != 0;
  std::int32_t scale_x = a.world_scale[0];
  std::int32_t scale_y = a.world_scale[1];
  int offset_x = state.screen_dx;
  int offset_y = state.screen_dy;
  if (screen_space) {
    const std::int32_t per_depth = console_div(kScreenSpaceScaleNum, static_cast<std::int32_t>(a.depth8));
    scale_x = sra(wrap_mul(scale_x, per_depth), kScreenSpaceScaleShift);
    scale_y = sra(wrap_mul(scale_y, per_depth), kScreenSpaceScaleShift);
    offset_x = 0;
    offset_y = 0;
  }
  scale_x = sra(wrap_mul(scale_x, state.zoom), kFixedShift);
  scale_y = sra(wrap_mul(scale_y, state.zoom), kFixedShift);
  a.draw_scale = {static_cast<std::uint32_t>(scale_x), static_cast<std::uint32_t>(scale_y)};
  SpriteJob job;
  job.cel = cel;
  job.frame = frame;
  const int w = cel.width;
  const int h = cel.height;
  if (!screen_space) {
    job.sx = wrap_mul(w, scale_x);
    job.sy = wrap_mul(h, scale_y);
  } else if ((a.flags & actor_flag::kAbsoluteSize) != 0) {
    job.sx = wrap_mul(w, a.scale_x);
    job.sy = wrap_mul(h, a.scale_y);
  } else {
    job.sx = w;
    job.sy = h;
  }
  if (job.sy == 0) job.sy = runtime::kFx12One;
  if (job.sx == 0) job.sx = runtime::kFx12One;
  job.scaled = scaled;
  if (job.sx > kMaxScaledWidth) {
    if ((a.flags & actor_flag::kClampOversize) != 0) {
      job.sy = console_div(wrap_mul(h, kMaxScaledWidth), w);
      job.sx = kMaxScaledWidth;
    } else {
      job.scaled = 0;
    }
  }
  job.sink = a.sink;
  job.origin_x = a.quad_origin[0] + offset_x;
  job.origin_y = a.quad_origin[1] + offset_y;
  sprite_mirrors(a, frame, job.mirror_x, job.mirror_y);

  // The colour word: the raw texture unless the frame is lit by the actor system's light.
  std::uint8_t command = 0;
  Tint c{kNeutralChannel, kNeutralChannel, kNeutralChannel};
  std::uint16_t page_bits = 0;
  const bool semi = (frame.flags & kFrameSemi) != 0;
  if (semi) page_bits = frame.flags & kFrameSemiMode;
  if ((frame.flags & kFrameLit) == 0) {
    command = semi ? sprite_cmd::kQuadSemiRaw : static_cast<std::uint8_t>(sprite_cmd::kQuadOpaque + kCmdRawBit);
  } else {
    command = semi ? sprite_cmd::kQuadSemi : sprite_cmd::kQuadOpaque;
    c = sys != nullptr ? Tint{sys->light[0], sys->light[1], sys->light[2]} : Tint{0, 0, 0};
  }
  if (!neutral(a.colour_scale)) scale_colour(c, a.colour_scale);
  tint_colour(a, sys, c);
  if (a.blend != 0) {
    page_bits = static_cast<std::uint16_t>(page_bits + blend_page(a.blend));
    command |= kCmdSemiBit;
  }

  if (field_context().leader.u16(leader::kCurrentMap) == 1 && !field_flag(kFlagRidesVehicle)) {
    a.depth_bias = static_cast<std::int8_t>(
        world_depth_bias_near_point(to_whole(a.pos().x), to_whole(a.pos().z), a.depth_bias));
  }
  const int index = world_sprite_ot_index(a.depth_bias, a.depth8);
  if (index < 0 || sys == nullptr) return;
  SpriteQuadNode* quad = alloc_node<SpriteQuadNode>();
  if (quad == nullptr) return;
  SpriteCorners corners;
  SpriteTexture t;
  if (!sprite_geometry(a, *sys, job, corners, t)) return;
  t.page = static_cast<std::uint16_t>(t.page + page_bits);
  fill_sprite_quad(*quad, tint_word(command, c), corners, t);
  a.quad_corners = {static_cast<std::int16_t>(corners.x[0]), static_cast<std::int16_t>(corners.y[0]),
                    static_cast<std::int16_t>(corners.x[1]), static_cast<std::int16_t>(corners.y[1]),
                    static_cast<std::int16_t>(corners.x[2]), static_cast<std::int16_t>(corners.y[2]),
                    static_cast<std::int16_t>(corners.x[3]), static_cast<std::int16_t>(corners.y[3])};
  link_at(index, &quad->head);
  if (a.sink == 0) draw_sprite_shadow(a, index, offset_x, offset_y);
}

}  // namespace

void world_controller_draw(Actor* actor, int scaled) {
  ControllerActor* a = as_controller(actor);
  if (a == nullptr) return;
  // World packets go straight into the ordering table; the actor's own list stays empty.
  a->packet_count = 0;
  if ((a->flags & actor_flag::kFlatScreen) == 0 && a->ground == kGroundUnknown) world_actor_ground(a);
  if (a->vehicle_kind != -1) {
    world_actor_project(a);
    world_trace(a);
    if (!anchor_on_screen(*a)) return;
    pose_for_draw(*a);
    vehicle_model_draw(a);
    return;
  }
  if ((a->flags & actor_flag::kNoScaledCache) != 0) scaled = 0;
  pose_for_draw(*a);
  if (field_context().frames_this_tick != 0) {
    a->moved_last = a->moved;
    a->moved = 0;
  }
  actor_anim_resolve(a);
  if (!a->set_header || !a->frame_table || !a->cel_table) return;
  const PackFrame frame = pack_frame(a->set_header, a->frame_index);
  const PackCel cel = pack_cel(a->cel_table, frame.cel);
  ActorSystem* sys = actor_system();
  if ((a->flags & actor_flag::kFlatScreen) != 0) {
    if (sys != nullptr) draw_flat_sprite(*a, *sys, frame, cel);
    return;
  }
  draw_world_sprite(*a, sys, frame, cel, scaled);
}

// ---- Vehicle models ----

namespace {

// The back colour of the first light set: the field light colour scaled by the model ambient.
Tint model_back_colour() {
  const BgTint& light = field_bg_tint();
  const std::array<std::uint8_t, 3>& ambient = world_map_state().model_ambient;
  const std::array<std::int32_t, 3> l{light.r, light.g, light.b};
  Tint c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::clamp(l[i] * ambient[i] / kNeutralChannel, 0, 255);
  return c;
}

void load_first_light_set() {
  const psyq::GteMatrix zero{};
  psyq::gte_set_light_matrix(zero);
  psyq::gte_set_colour_matrix(zero);
  const Tint back = model_back_colour();
  psyq::gte_set_back_colour(back[0], back[1], back[2]);
}

void load_second_light_set() {
  const WorldMapState& state = world_map_state();
  psyq::gte_set_light_matrix(state.light_matrix);
  psyq::gte_set_colour_matrix(state.colour_matrix);
  psyq::gte_set_back_colour(0, 0, 0);
}

// Projects, culls and links one model face; false when the primitive area is full.
bool draw_face(const ModelFace& f, std::uint16_t page, std::uint16_t clut) {
  std::int32_t s0 = 0, s1 = 0, s2 = 0, cue = 0, flag = 0;
  const std::uint16_t z =
      psyq::gte_project_triangle_ot(f.vertices[0], f.vertices[1], f.vertices[2], s0, s1, s2, cue, flag);
  if ((static_cast<std::uint32_t>(flag) & psyq::kGteFlagError) != 0) return true;
  if (psyq::gte_normal_clip(s0, s1, s2) < 0) return true;
  const bool textured = f.section == kSectionLitTextured || f.section == kSectionTintedTextured;
  if (textured) {
    auto off_y = [](std::int32_t s) {
      return word_y(static_cast<std::uint32_t>(s)) < kCullMinY || word_y(static_cast<std::uint32_t>(s)) > kCullMaxY;
    };
    auto off_x = [](std::int32_t s) { return (static_cast<std::uint32_t>(s) & 0xFFFF) > kCullMaxX; };
    if (off_y(s0) && off_y(s1) && off_y(s2)) return true;
    if (off_x(s0) && off_x(s1) && off_x(s2)) return true;
  }
  const int half = z / 2;
  if (half > kModelOtDepthMax) return true;
  const int index = kModelOtBase - half;
  std::array<std::uint32_t, 3> c{};
  switch (f.section) {
    case kSectionLit:
      psyq::gte_normal_colour_col3(f.normals[0], f.normals[1], f.normals[2], f.colour, c[0], c[1], c[2]);
      break;
    case kSectionLitTextured:
      psyq::gte_normal_colour_col3(f.normals[0], f.normals[1], f.normals[2], 0x808080u, c[0], c[1], c[2]);
      break;
    default: {
      // The vertex colours lit through the upward normal: each one scaled by the world tint.
      const psyq::ShortVector up{0, runtime::kFx12One, 0, 0};
      for (std::size_t k = 0; k < 3; ++k) psyq::gte_normal_colour_col(up, f.colours[k], c[k]);
      break;
    }
  }
  for (std::uint32_t& w : c) w &= 0xFFFFFFu;
  const std::array<std::uint32_t, 3> xy{static_cast<std::uint32_t>(s0), static_cast<std::uint32_t>(s1),
                                        static_cast<std::uint32_t>(s2)};
  if (!textured) {
    GouraudNode* node = alloc_node<GouraudNode>();
    if (node == nullptr) return false;
    std::uint8_t command = 0;
    if (f.section == kSectionLit) {
      command = f.semi ? static_cast<std::uint8_t>(kCmdGouraud | kCmdSemiBit) : kCmdGouraud;
    } else {
      command = static_cast<std::uint8_t>(f.colours[0] >> 24);
    }
    node->head.count = 6;
    for (std::size_t k = 0; k < 3; ++k) {
      node->words[2 * k] = c[k];
      node->words[2 * k + 1] = xy[k];
    }
    node->words[0] |= static_cast<std::uint32_t>(command) << 24;
    link_at(index, &node->head);
    if (f.section == kSectionLit && f.semi) {
      // A semi-transparent face takes its blend mode from a draw-mode packet drawn just before it (linked after
      // it in the same entry): dithering on, texture page 0, no window.
      ModeNode* mode = alloc_node<ModeNode>();
      if (mode == nullptr) return false;
      psyq::make_mode_packet(&mode->head, 0, 1, 0, nullptr);
      link_at(index, &mode->head);
    }
    return true;
  }
  GouraudTexturedNode* node = alloc_node<GouraudTexturedNode>();
  if (node == nullptr) return false;
  const std::uint8_t command =
      f.semi ? static_cast<std::uint8_t>(kCmdGouraudTextured | kCmdSemiBit) : kCmdGouraudTextured;
  node->head.count = 9;
  const std::array<std::uint32_t, 3> uv{
      f.uv0 | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(clut + f.clut_offset)) << 16),
      f.uv1 | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(page + f.page_offset)) << 16), f.uv2};
  for (std::size_t k = 0; k < 3; ++k) {
    node->words[3 * k] = c[k];
    node->words[3 * k + 1] = xy[k];
    node->words[3 * k + 2] = uv[k];
  }
  node->words[0] |= static_cast<std::uint32_t>(command) << 24;
  link_at(index, &node->head);
  return true;
}

// Sets the model matrices for a point given in view-block units: bent onto the globe, turned by `angles`.
void set_model_matrices(const psyq::ShortVector& anchor, const std::array<std::int32_t, 3>& angles) {
  world_set_object_matrices(FxPoint{}, unit_scale());
  const std::array<std::int32_t, 3> at = world_bend_to_block(anchor);
  world_set_rotated_matrices(from_whole(whole_point(at[0], at[1], at[2])), angles, unit_scale());
}

// The fixed shadow under the boardable vehicle.
void draw_vehicle_shadow(ControllerActor& a, const std::array<std::int16_t, 2>& origin) {
  const int index = a.depth_bias - static_cast<int>(a.depth8) + kVehicleShadowOtBase;
  if (index < 0 || index > kSpriteOtLast) return;
  const WholePoint at = to_whole(a.pos());
  const psyq::ShortVector below{static_cast<std::int16_t>(at.x.value - origin[0]), static_cast<std::int16_t>(a.ground),
                                static_cast<std::int16_t>(at.z.value - origin[1]), 0};
  set_model_matrices(below, {0, wrap_sub(image_s32(kShadowYawBase), a.angle), 0});
  std::array<psyq::ShortVector, 4> p{};
  for (std::size_t k = 0; k < p.size(); ++k) {
    const int angle = kVehicleShadowAngles[k] & kAngleMask;
    p[k] = psyq::ShortVector{
        static_cast<std::int16_t>(to_whole(Fx12{psyq::fixed_cos(angle)} * kVehicleShadowRadius.value).value), 0,
        static_cast<std::int16_t>(to_whole(Fx12{psyq::fixed_sin(angle)} * kVehicleShadowRadius.value).value), 0};
  }
  std::array<std::int32_t, 4> s{};
  std::int32_t cue = 0;
  std::int32_t flag = 0;
  psyq::gte_project_quad(p[0], p[1], p[2], p[3], s[0], s[1], s[2], s[3], cue, flag);
  // SpriteCorners in packet order: the points at 2560, 3584, 5632 and 4608.
  if (psyq::gte_normal_clip(s[0], s[1], s[3]) > 0) return;
  if ((static_cast<std::uint32_t>(flag) & psyq::kGteFlagError) != 0) return;
  const std::optional<std::array<int, 4>> rect = text_rect(kVehicleShadowRect);
  if (!rect) return;
  SpriteQuadNode* quad = alloc_node<SpriteQuadNode>();
  if (quad == nullptr) return;
  SpriteCorners corners;
  const std::array<std::size_t, 4> order{0, 1, 3, 2};
  for (std::size_t k = 0; k < 4; ++k) {
    corners.x[k] = word_x(static_cast<std::uint32_t>(s[order[k]]));
    corners.y[k] = word_y(static_cast<std::uint32_t>(s[order[k]]));
  }
  const SpriteTexture t{(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3], sprite_page::kShadowClut, sprite_page::kShadow};
  fill_sprite_quad(*quad, tint_word(sprite_cmd::kQuadSemiRaw, Tint{0, 0, 0}), corners, t);
  link_at(index, &quad->head);
}

}  // namespace

void vehicle_model_draw(Actor* actor) {
  ControllerActor* a = as_controller(actor);
  if (a == nullptr) return;
  const WholePoint at = to_whole(a->pos());
  const std::int32_t ux = at.x.value;
  const std::int32_t uz = at.z.value;
  if (const WorldBg* bg = world_bg()) {
    if (std::abs(ux - bg->view_x) > kVehicleDrawRange || std::abs(uz - bg->view_z) > kVehicleDrawRange) return;
  }
  const std::array<std::int16_t, 2> origin = view_block_origin();
  const int kind = a->vehicle_kind;
  if (const ModelSlot* slot = model_slot_for(kind)) {
    const psyq::ShortVector anchor{
        static_cast<std::int16_t>(ux - origin[0]),
        static_cast<std::int16_t>(at.y.value + model_height_offset(kind)),
        static_cast<std::int16_t>(uz - origin[1]), 0};
    const std::int32_t tilt = console_div(wrap_mul(a->climb, kClimbTiltNum), kClimbTiltDen);
    set_model_matrices(anchor, {0, wrap_sub(model_yaw_base(kind), a->angle), tilt});
    bool room = true;
    for (const ModelObject& object : slot->model.objects) {
      load_first_light_set();
      bool second = false;
      for (const ModelFace& face : object.faces) {
        if (!second && face.section >= kSectionSecondLight) {
          load_second_light_set();
          second = true;
        }
        if (!draw_face(face, slot->page, slot->clut)) {
          room = false;
          break;
        }
      }
      if (!room) break;
    }
  }
  if (kind == kVehicleShadowKind) draw_vehicle_shadow(*a, origin);
}

// ---- Trace ----

namespace {

struct WorldTraceEnv {
  bool read = false;
  int period = 0;  // 0: no trace
};
WorldTraceEnv& world_trace_env() {
  static WorldTraceEnv env;
  return env;
}

}  // namespace

int world_trace_period(const char* value) {
  if (value == nullptr) return 0;
  // atoi: leading blanks, a sign and the digits up to the first other character; anything else reads 0.
  const char* p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long n = 0;
  while (*p >= '0' && *p <= '9' && n < 1000000000LL) n = n * 10 + (*p++ - '0');
  if (negative) n = -n;
  return n < 2 ? 2 : static_cast<int>(n);
}

void world_trace_env_reset() { world_trace_env() = WorldTraceEnv{}; }

void world_trace(Actor* actor) {
  WorldTraceEnv& env = world_trace_env();
  if (!env.read) {
    env.read = true;
    const std::optional<std::string> value = runtime::getenv_utf8("KV_WORLD_DBG");
    env.period = world_trace_period(value ? value->c_str() : nullptr);
  }
  if (env.period == 0) return;
  ControllerActor* a = as_controller(actor);
  if (a == nullptr) return;
  FieldContext& ctx = field_context();
  const int slot = actor_slot_of(a);
  if (slot < 0 || slot != ctx.leader.u8(leader::kSlot)) return;
  const unsigned long long vblank = rt().vblank_count;
  if (vblank % static_cast<unsigned>(env.period) > 1) return;
  const WorldMapState& s = world_map_state();
  const WholePoint pos = to_whole(a->pos());
  const WholePoint eye = to_whole(fx_point(s.eye[0], s.eye[1], s.eye[2]));
  const WholePoint target = to_whole(fx_point(s.target[0], s.target[1], s.target[2]));
  std::printf("[world] v%llu actor %d pos %d %d %d screen %d %d depth8 %d eye %d %d %d target %d %d %d zoom %d\n",
              vblank, slot, pos.x.value, pos.y.value, pos.z.value, a->quad_origin[0], a->quad_origin[1],
              static_cast<int>(a->depth8), eye.x.value, eye.y.value, eye.z.value, target.x.value, target.y.value,
              target.z.value, s.zoom);
  if (const WorldBg* bg = world_bg()) {
    std::printf(
        "[world] v%llu a0 ang %d spd %d walk %d walked %d | bg yaw %d pitch %d turn %d brake %d tspd %d ticks %d\n",
        vblank, a->angle, a->speed, a->base_speed, a->moved, bg->heading, bg->pitch, bg->yaw_input, bg->yaw_damp,
        bg->yaw_speed, ctx.frames_this_tick);
  }
  const Field* field = field_instance();
  std::printf("[world] v%llu state %d veh %d thr %d climb %d turn %d bank %d ground %d sf1 %d ctl %d ofsy %d\n", vblank,
              field != nullptr ? field->state : -1, a->vehicle_kind, a->thrust, a->climb, a->turn, a->bank, a->ground,
              ctx.flag_bits.u8(kWorldFlagsByte), ctx.script_globals.s16(kGlobalControlSlot), s.screen_dy);
  const VoiceBankState& voice = voice_bank_state();
  std::printf("[world] v%llu voice %d en %d budget %d rate %d bp %d req %d dist %d step %d\n", vblank, voice.load_step,
              voice.enabled, voice.budget, ctx.script_globals.u8(kGlobalEncounterRate), ctx.encounter_prepared,
              ctx.encounter_armed, ctx.script_globals.s32(kGlobalEncounterDist),
              ctx.script_globals.s32(kGlobalStepCounter));
  std::fflush(stdout);
}

void world_actors_reset_for_tests() {
  model_slots() = ModelSlots{};
  world_trace_env_reset();
}

}  // namespace kv::game::field
