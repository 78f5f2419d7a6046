/*
 * Turns a battle object's animation state into textured GPU quads on an ordering table, and
 * projects its position, shadow and hit boxes along the way. An object is first projected, which
 * sets its screen position, depth, lift and on-screen facing; the sprite draw then uses these to
 * pick a sequence, step the frame, find the image, scale and turn the corners and link the quads.
 * The shadow draw relies on the same lift. Sprite data is read through range checks, and an index
 * past its block is reported once per kind and drops that item. Texture offsets and the last
 * measured rectangle live in one shared state that outlasts single draws.
 */
#include "game/battle/scene/sprite_draw.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/stage.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_sub;

// One instance serves every object, so an offset set for one sprite stays in force for later ones
// until it is changed or sprite_draw_reset runs.
struct DrawState {
  std::int16_t offset_x = 0;
  std::int16_t offset_y = 0;
  std::uint8_t tint_override = 0;
  std::uint8_t tint_level = 0;
  FrameRect last_rect;
};

DrawState& draw_state() {
  static DrawState state;
  return state;
}

// ---- Bounded reads of console sprite data ----

using runtime::range_fits;
using runtime::s16le_or_zero;
using runtime::u16le_or_zero;
using runtime::u32le_or_zero;
using runtime::u8_or_zero;

// Reads two little-endian bytes without a range check. The caller must already have proved the
// record fits, as part_at does for the 28 bytes of a part.
std::int16_t s16_at(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

// A table index that points past the bytes of its block is refused once per kind of table.
void refuse(const char* what) {
  // The first argument is the key for the one-time warning, so each kind of index (animation,
  // frame, cell and so on) is reported separately.
  runtime::warn_once(std::string("battle-sprite-data-") + what,
                     std::string("battle: sprite ") + what + " index past its data; not drawn");
}

// The sequence chosen for the current animation: its bytes from its start to the end of the sequence data.
struct Sequence {
  // Runs on past this sequence into whatever follows in the block, so frame_entry has to test
  // count as well as the byte size.
  SpriteBlock bytes;
  int count = 0;
  // True plays the frames forward and then backward; false jumps back to loop_start after the last
  // frame.
  bool bounce = false;
  int loop_start = 0;
  // Set only for the sideways case of a directional animation; draw_sprite combines it with the
  // object's flip flag and the cell's own mirror bit.
  bool mirror = false;
};

// An animation entry is four bytes: kind, sequence number, and two alternative numbers that only
// kind 4 uses. The result depends on the object's current on-screen facing, so project must have
// run for kind 4 to choose correctly.
bool choose_sequence(const BObj& o, Sequence& out) {
  const SpriteSet& set = *o.sprite_set;
  const std::size_t at = static_cast<std::size_t>(o.anim) * 4;
  if (!range_fits(set.animations.size(), at, 4)) {
    refuse("animation");
    return false;
  }
  const std::uint8_t kind = u8_or_zero(set.animations, at);
  std::uint8_t number = u8_or_zero(set.animations, at + 1);
  out.mirror = false;
  if (kind == 4) {
    // A tie between the axes counts as vertical. With screen_dx 300 and screen_dy -100 the
    // sideways sequence in byte 1 is used and mirrored; with 100 and -300 it is byte 2,
    // unmirrored.
    if (std::abs(o.screen_dy) >= std::abs(o.screen_dx)) {
      number = u8_or_zero(set.animations, at + (o.screen_dy < 0 ? 2 : 3));
    } else {
      out.mirror = o.screen_dx > 0;
    }
  }
  // The sequence block opens with four bytes, then holds one 32-bit offset per sequence, so number
  // 3 is found at byte 16.
  const std::size_t slot = 4 + 4 * static_cast<std::size_t>(number);
  if (!range_fits(set.sequences.size(), slot, 4)) {
    refuse("sequence");
    return false;
  }
  // The offset counts from the start of the whole block and must leave room for the four-byte
  // header: a 16-bit frame count, the bounce flag and the loop start.
  const std::size_t start = u32le_or_zero(set.sequences, slot);
  if (!range_fits(set.sequences.size(), start, 4)) {
    refuse("sequence");
    return false;
  }
  out.bytes = set.sequences.subspan(start);
  out.count = u16le_or_zero(out.bytes, 0);
  out.bounce = u8_or_zero(out.bytes, 2) != 0;
  out.loop_start = u8_or_zero(out.bytes, 3);
  return true;
}

// Frame f of the sequence (image number, row, duration); false for a frame past the sequence or its data.
struct FrameEntry {
  int image = 0;
  int row = 0;
  int duration = 1;
};

bool frame_entry(const Sequence& s, int f, FrameEntry& out) {
  const std::size_t at = 4 + 4 * static_cast<std::size_t>(f);
  // A negative f makes the offset above wrap to a huge unsigned value, so f is tested before that
  // offset is used.
  if (f < 0 || f >= s.count || !range_fits(s.bytes.size(), at, 4)) {
    refuse("frame");
    return false;
  }
  out.image = u16le_or_zero(s.bytes, at);
  out.row = u8_or_zero(s.bytes, at + 2);
  // At least one tick per frame: draw_sprite keeps stepping while the timer is not positive, and a
  // sequence made of zero durations would never let it finish.
  out.duration = std::max<int>(1, u8_or_zero(s.bytes, at + 3));
  return true;
}

// Brings f back inside the sequence after a step (loop or ping-pong rules).
void normalise(BObj& o, const Sequence& s, int& f) {
  const int n = s.count;
  const int l = s.loop_start;
  if (!s.bounce) {
    o.reverse = 0;
    if (f >= n) {
      // loops counts completed passes and is compared with loop_limit in draw_sprite. The loop
      // start is not checked against n here; frame_entry refuses it if it lies past the end.
      ++o.loops;
      f = l;
    }
    return;
  }
  // Steps back two so the last frame is not shown twice. With four frames and loop start 0 the
  // order is 0, 1, 2, 3, 2, 1, 0, 1, and loops rises only at the far end.
  if (f >= n) {
    ++o.loops;
    f -= 2;
    o.reverse = 1;
    if (f < l) f = l;
    // Covers a loop start at or past the frame count, which the line above would otherwise have
    // let through.
    if (f >= n) f = n - 1;
  } else if (o.reverse != 0 && f < l) {
    // Turning at the near end also skips the repeat, going to loop start + 1. If the sequence has
    // no such frame, its last frame is used.
    f = l + 1 >= n ? n - 1 : l + 1;
    o.reverse = 0;
  }
}

// The ordering-table entry `index` of the list's table this frame, kept inside the table (a sprite beyond the far
// end is drawn behind everything rather than written before the table); null when the list has no table.
psyq::GpuPacket* ot_entry(const DrawList* list, std::int32_t index) {
  if (list == nullptr || list->ot == nullptr || list->ot_slot < 0 || list->ot_slot >= psyq::kOtSlots) return nullptr;
  auto& fb = psyq::frame_buffers();
  const auto& table = fb.ot_slots[list->ot_slot].tables[fb.current];
  // The list must point at this frame's table of its slot. Otherwise the table's size would say
  // nothing about the memory behind list->ot, and the bounding below would be meaningless.
  if (table.data() != list->ot) return nullptr;
  const int entry = ot_entry_bounded(index, static_cast<int>(table.size()));
  return entry < 0 ? nullptr : list->ot + entry;
}

// One textured quad: corners in the order (left, top), (right, top), (left, bottom), (right, bottom).
struct SpriteQuad {
  // set_uv tells a mirrored quad from its corner positions, so x and y must be filled before u and
  // v.
  std::array<std::int32_t, 4> x{}, y{};
  std::array<std::int32_t, 4> u{}, v{};
  std::uint32_t colour = 0;  // colour and command word
  std::uint16_t palette = 0;
  std::uint16_t tpage = 0;
};

// Links the quad at the head of the list's entry (the scene counter gains 40 first); skipped without packet
// memory or outside the table.
void emit_quad(DrawList* list, std::int32_t entry, const SpriteQuad& q) {
  psyq::GpuPacket* at = ot_entry(list, entry);
  if (at == nullptr) return;
  // 40 bytes are the tag word plus nine GP0 words. They are charged before the allocation, so the
  // counter also rises for a quad that then finds no pool memory.
  if (list == battle_globals().scene_list) scene_packet_bytes() += 40;
  if (list->pool_slot < 0) return;
  auto* packet = static_cast<psyq::GpuPacketOf<9>*>(psyq::packet_alloc(list->pool_slot, sizeof(psyq::GpuPacketOf<9>)));
  if (packet == nullptr) return;
  packet->head.count = 9;
  // Word order of a textured four-point polygon: the palette travels with the first texture
  // coordinate and the texture page with the second; the other two leave that half zero.
  packet->words = {q.colour,
                   xy_word(q.x[0], q.y[0]),
                   uv_word(q.u[0], q.v[0], q.palette),
                   xy_word(q.x[1], q.y[1]),
                   uv_word(q.u[1], q.v[1], q.tpage),
                   xy_word(q.x[2], q.y[2]),
                   uv_word(q.u[2], q.v[2], 0),
                   xy_word(q.x[3], q.y[3]),
                   uv_word(q.u[3], q.v[3], 0)};
  // Pushing at the head means that, within one entry, a quad linked later is drawn earlier and
  // ends up underneath those linked before it.
  packet->head.next = at->next;
  at->next = &packet->head;
}

std::uint32_t rgb_word(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }

// The object's colour word: raw texture (tint 0) or its tint colour, with the semi-transparent command.
std::uint32_t tint_word(const BObj& o, bool semi) {
  // In the command byte bit 1 asks for semi-transparency and bit 0 for the raw texture, ignoring
  // the colour. Tint kind 1 uses three channels, kind 2 spreads tint[0] as grey, and any other
  // kind draws raw.
  if (o.tint_kind == 1) return rgb_word(o.tint[0], o.tint[1], o.tint[2]) | ((semi ? 0x2Eu : 0x2Cu) << 24);
  if (o.tint_kind == 2) return rgb_word(o.tint[0], o.tint[0], o.tint[0]) | ((semi ? 0x2Eu : 0x2Cu) << 24);
  return rgb_word(0x80, 0x80, 0x80) | ((semi ? 0x2Fu : 0x2Du) << 24);
}

// Blend mode and palette shift of a draw: `flags` holds bit 7 semi-transparent and bits 5-6 its mode.
bool apply_blend(const BObj& o, std::uint8_t flags, FrameImage& img) {
  const bool semi = o.blend != 0 || (flags & 0x80) != 0;
  // Only the two blend-mode bits of the page word are replaced. The object's own blend is applied
  // after this and so wins over the mode in the flags.
  if ((flags & 0x80) != 0) img.tpage = static_cast<std::uint16_t>((img.tpage & ~0x60u) | (flags & 0x60u));
  if (o.blend != 0) {
    // The low seven bits hold the mode plus one, and a clear bit 7 also moves the palette eight
    // places on. Blend 0x01 gives mode 0 with palette + 8; 0x82 gives mode 1 with the palette
    // unchanged.
    const unsigned mode = static_cast<unsigned>((o.blend & 0x7F) - 1) & 3u;
    img.tpage = static_cast<std::uint16_t>((img.tpage & ~0x60u) | (mode << 5));
    if ((o.blend & 0x80) == 0) img.palette = static_cast<std::uint16_t>(img.palette + 8);
  }
  return semi;
}

// Screen corner of (cx, cy) turned by cos/sin and scaled by the draw scales.
struct Turn {
  // 4096 stands for 1.0 in the cosine, the sine and the scales.
  std::int32_t cos = 4096, sin = 0;
  std::int32_t origin_x = 0, origin_y = 0;
  std::int32_t scale_x = 0, scale_y = 0;
};

void turn_point(const Turn& t, std::int32_t cx, std::int32_t cy, std::int32_t& sx, std::int32_t& sy) {
  // Keeps four fraction bits through the turn; scaling by 4096 and shifting by 16 then removes
  // them. For cx 10, no turn and scale 4096: 10 * 4096 >> 8 is 160, and 160 * 4096 >> 16 is 10
  // again. The 64-bit products keep large scales from overflowing.
  const std::int64_t rx = (static_cast<std::int64_t>(cx) * t.cos + static_cast<std::int64_t>(cy) * t.sin) >> 8;
  const std::int64_t ry = (static_cast<std::int64_t>(cy) * t.cos - static_cast<std::int64_t>(cx) * t.sin) >> 8;
  sx = static_cast<std::int32_t>(t.origin_x + ((t.scale_x * rx) >> 16));
  sy = static_cast<std::int32_t>(t.origin_y + ((t.scale_y * ry) >> 16));
}

// Texture coordinates of a quad with the edge rules: a mirrored edge exactly the image's size reaches one
// texel further left (up); an unmirrored one whose both edges are exactly that size reaches its end.
void set_uv(SpriteQuad& q, const TexCoords& c, bool part_widen, bool part_lower) {
  // u1 and v1 are exclusive, so the plain edges end one texel earlier. For u0 16 and u1 48, a quad
  // drawn exactly 32 wide samples 16 to 48, a scaled one 16 to 47, and a mirrored one exactly 32
  // wide 15 to 47.
  const int w = c.u1 - c.u0;
  const int h = c.v1 - c.v0;
  int left = c.u0, right = c.u1 - 1, top = c.v0, bottom = c.v1 - 1;
  const bool mirror_x = q.x[1] < q.x[0];
  if (mirror_x) {
    // The u0 test stops the edge from stepping to column -1. part_widen forces the wider edge at
    // any drawn size, but only sideways.
    if ((q.x[0] - q.x[1] == w || part_widen) && c.u0 > 0) left = c.u0 - 1;
  } else if (q.x[1] - q.x[0] == w && q.x[3] - q.x[2] == w) {
    right = c.u1;
  }
  const bool mirror_y = q.y[2] < q.y[0];
  if (mirror_y) {
    if (q.y[0] - q.y[2] == h && c.v0 > 0) top = c.v0 - 1;
  } else if (q.y[2] - q.y[0] == h && q.y[3] - q.y[1] == h) {
    bottom = c.v1;
  }
  if (part_lower) --bottom;
  q.u = {left, right, left, right};
  q.v = {top, top, bottom, bottom};
}

// A 1.12 offset or direction in the whole world units the view transform takes (rounded down).
runtime::Whole world(runtime::Fx12 offset) { return runtime::to_whole(offset); }

// V0 as its two data registers take it: each component cut to 16 bits.
void set_v0(psyq::GteState& gte, std::int32_t x, std::int32_t y, std::int32_t z) {
  // An offset beyond the signed 16-bit range wraps here, so callers pass whole world units rather
  // than 1.12 values.
  gte.v[0] = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(z)};
}

}  // namespace

// Makes the given eye-relative point the origin of the coprocessor's transform. Vertices projected
// afterwards are offsets from that point, and the setting stays loaded until something replaces
// it.
void load_view_at(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  const ViewGlobals& view = view_globals();
  psyq::GteState& gte = psyq::gte_state();
  psyq::gte_set_rotation(view.rolled_view_matrix);
  set_v0(gte, dx, dy, dz);
  psyq::gte_execute(gte, psyq::kCmdRot);
  // The translation comes from the MAC registers because they keep 32 bits, while IR1 to IR3
  // saturate at 16.
  gte.translation = {gte.mac1, gte.mac2, gte.mac3};
}

ViewProjection project_view_at(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  load_view_at(dx, dy, dz);
  psyq::GteState& gte = psyq::gte_state();
  // With the point itself as the translation, projecting the zero vertex yields the point's own
  // screen position and depth, found at the newest end of the SXY and SZ queues.
  set_v0(gte, 0, 0, 0);
  psyq::gte_execute(gte, psyq::kCmdRtps);
  ViewProjection p;
  p.x = gte.sx[2];
  p.y = gte.sy[2];
  p.z = static_cast<std::int32_t>(gte.sz[3]);
  return p;
}

// ---- Global drawing state ----

std::int16_t& sprite_offset_x() { return draw_state().offset_x; }
std::int16_t& sprite_offset_y() { return draw_state().offset_y; }
std::uint8_t& sprite_tint_override() { return draw_state().tint_override; }
std::uint8_t& sprite_tint_level() { return draw_state().tint_level; }
FrameRect& last_frame_rect() { return draw_state().last_rect; }
// Puts the offsets, both tint values and the last measured rectangle back to zero.
void sprite_draw_reset() { draw_state() = DrawState{}; }

// ---- Frame look-up ----

bool BObj::load_frame_texture(int row, int entry, TexCoords& out) {
  if (sprite_set == nullptr || row < 0 || row > 7) return false;
  const SpriteBlock images = sprite_set->images[row];
  const SpriteBlock layout = sprite_set->layouts[row];
  const bool simple = range_fits(layout.size(), 2, 1) && u8_or_zero(layout, 2) != 0;
  // The header is 12 bytes with a simple layout and 16 otherwise, followed by 12-byte entries.
  // Entry 2 therefore starts at byte 36 or 40.
  const std::size_t at = (simple ? 12u : 16u) + 12u * static_cast<std::size_t>(entry);
  if (!range_fits(images.size(), 0, 16) || !range_fits(images.size(), at, 12)) {
    refuse("image");
    return false;
  }
  const int w = u8_or_zero(images, at + 1);
  const int h = u8_or_zero(images, at + 2);
  const std::size_t palettes = u32le_or_zero(images, 0);
  // Bit 15 of the first halfword at the palette offset marks 8-bit pixels. frame_rect reads the
  // same bit again to set the colour depth of the page word.
  const int depth = range_fits(images.size(), palettes, 2) && (u16le_or_zero(images, palettes) & 0x8000) != 0 ? 1 : 0;
  // Two offsets add up: the start of the pixel area from the header and the image's own offset
  // within it.
  const std::size_t pixels = static_cast<std::size_t>(u32le_or_zero(images, 4)) + u32le_or_zero(images, at + 8);
  // A pixel offset past the table leaves no bytes: the cache refuses the image (unless it is empty).
  const std::uint8_t* data = pixels <= images.size() ? images.data() + pixels : nullptr;
  const std::size_t bytes = pixels <= images.size() ? images.size() - pixels : 0;
  return tex_cache_place(tex_cache, data, bytes, w, h, depth, out);
}

// Bit 1 of header byte 8 chooses between two formats. On-demand images have 12-byte entries with
// 16-bit offsets and are placed through the object's texture cache; resident ones have 8-byte
// entries with stored texture coordinates and signed 8-bit offsets.
bool BObj::frame_rect(int row, int entry, FrameImage& out) {
  if (sprite_set == nullptr || row < 0 || row > 7) return false;
  const SpriteSet& set = *sprite_set;
  const SpriteBlock images = set.images[row];
  if (!range_fits(images.size(), 0, 12)) {
    refuse("image");
    return false;
  }
  const bool on_demand = (u8_or_zero(images, 8) & 0x02) != 0;
  const auto& st = draw_state();
  if (on_demand) {
    if (!load_frame_texture(row, entry, out.uv)) return false;
    const SpriteBlock layout = set.layouts[row];
    const bool simple = range_fits(layout.size(), 2, 1) && u8_or_zero(layout, 2) != 0;
    const std::size_t at = (simple ? 12u : 16u) + 12u * static_cast<std::size_t>(entry);
    const std::size_t palettes = u32le_or_zero(images, 0);
    const bool eight = range_fits(images.size(), palettes, 2) && (u16le_or_zero(images, palettes) & 0x8000) != 0;
    const TexCacheRecord* r = tex_cache;
    const unsigned x0 = r != nullptr ? r->x0 : 0;
    const unsigned y0 = r != nullptr ? r->y0 : 0;
    // Turns the cache area's video-memory corner into a page word: 64-wide columns in bits 0 to 3,
    // and the 256-line row in bit 4 with its overflow in bit 11. For x0 640 and y0 256 that gives
    // 0x1A, or 0x9A with 8-bit pixels.
    out.tpage = static_cast<std::uint16_t>(((x0 / 64) & 15u) | (((y0 / 256) & 1u) << 4) | (((y0 / 512) & 1u) << 11) |
                                           (eight ? 0x80u : 0u));
    out.palette = static_cast<std::uint16_t>(set.palette[row] + u8_or_zero(images, at));
    out.x_offset = s16le_or_zero(images, at + 4) + st.offset_x;
    out.y_offset = s16le_or_zero(images, at + 6) + st.offset_y;
    return true;
  }
  const SpriteBlock layout = set.layouts[row];
  const bool simple = range_fits(layout.size(), 2, 1) && u8_or_zero(layout, 2) != 0;
  const std::size_t at = (simple ? 12u : 16u) + 8u * static_cast<std::size_t>(entry);
  if (!range_fits(images.size(), at, 8)) {
    refuse("image");
    return false;
  }
  const unsigned step = u8_or_zero(images, at + 1);
  // Pages run 16 to a row, so steps 2 and 3 add 14 to land in the row below. From page 10 the
  // steps 0 to 3 give 10, 11, 26 and 27.
  unsigned page = set.tpage[row] + step + (step >= 2 ? 14u : 0u);
  // A set based on page 14 is an exception: its odd steps both use page 29 instead of 15 or 31.
  if (set.tpage[row] == 14 && (step & 1u) != 0) page = 29;
  out.tpage = static_cast<std::uint16_t>(page);
  out.palette = static_cast<std::uint16_t>(set.palette[row] + u8_or_zero(images, at));
  out.uv = {u8_or_zero(images, at + 2), u8_or_zero(images, at + 3), u8_or_zero(images, at + 4),
            u8_or_zero(images, at + 5)};
  out.x_offset = static_cast<std::int8_t>(u8_or_zero(images, at + 6)) + st.offset_x;
  out.y_offset = static_cast<std::int8_t>(u8_or_zero(images, at + 7)) + st.offset_y;
  return true;
}

// ---- Drawing ----

namespace {

// Reads the draw scales that draw_sprite works out for this frame, so it must be called after
// them. View shake is added only for screen-space objects.
Turn object_turn(const BObj& o, std::int32_t cos, std::int32_t sin) {
  const ViewGlobals& view = view_globals();
  const bool screen = (o.draw_flags & kDrawScreenSpace) != 0;
  Turn t;
  t.cos = cos;
  t.sin = sin;
  t.origin_x = o.screen_x + (screen ? view.shake_x : 0);
  t.origin_y = o.screen_y + (screen ? view.shake_y : 0);
  t.scale_x = o.draw_scale_x;
  t.scale_y = o.draw_scale_y;
  return t;
}

// The part's palette takes the override when it matches palette_match (and shares row 0's palette, unless
// palette_match bit 4 says any row).
std::uint16_t part_palette(const BObj& o, int row, std::uint16_t palette) {
  // Override and match are both stored plus one, leaving 0 free to mean no override. With match 3
  // and override 6, palette 0x7802 becomes 0x7805, while 0x7803 is left alone.
  if (o.palette_override == 0) return palette;
  if ((palette & 0xFu) != ((o.palette_match - 1u) & 0xFu)) return palette;
  const SpriteSet& set = *o.sprite_set;
  if (set.palette[row & 7] != set.palette[0] && (o.palette_match & 0x10) == 0) return palette;
  return static_cast<std::uint16_t>((palette & ~0xFu) | ((o.palette_override - 1u) & 0xFu));
}

}  // namespace

// Draws one part as a single quad. The record must have 28 readable bytes and the cell eight:
// corners sit at 0 to 15, a shared offset at 16, then row, image, flags, colour and colour step.
// False means the part's image was not available.
bool BObj::emit_frame_quads(const std::uint8_t* part, const std::uint8_t* cell, std::int32_t cos, std::int32_t sin,
                            bool mirror_h, bool mirror_v, std::int32_t ot_entry_index) {
  const int row = part[20] & 7;
  FrameImage img;
  if (!frame_rect(row, part[21], img)) return false;
  const std::uint8_t flags = part[22];
  const bool semi = apply_blend(*this, flags, img);
  img.palette = part_palette(*this, row, img.palette);

  SpriteQuad q;
  q.palette = img.palette;
  q.tpage = img.tpage;
  if ((flags & 0x04) == 0) {
    // Flag bit 2 gives the part a colour of its own; without it the part is coloured like the main
    // quad.
    q.colour = tint_word(*this, semi);
  } else {
    std::array<int, 3> t{128, 128, 128};
    if (tint_kind == 1) t = {tint[0], tint[1], tint[2]};
    if (tint_kind == 2) t = {tint[0], tint[0], tint[0]};
    const int step = static_cast<std::int8_t>(part[26]);
    std::array<std::uint32_t, 3> c{};
    for (int k = 0; k < 3; ++k) {
      // The object's tint scales the part's colour with 128 as neutral, and the step then fades it
      // for as long as the frame is held. Colour 100, tint 64, step -5 and 4 ticks give 50 - 20 =
      // 30. Clamping stops a channel from spilling into its neighbour.
      int v = part[23 + k] * t[k] / 128;
      if (step != 0) v += step * frame_ticks;
      c[k] = static_cast<std::uint32_t>(std::clamp(v, 0, 255));
    }
    q.colour = rgb_word(c[0], c[1], c[2]) | ((semi ? 0x2Eu : 0x2Cu) << 24);
  }
  const auto& st = draw_state();
  // frame_rect adds the global offset to an origin that is later subtracted, so it has to be
  // subtracted here for the parts to move with the main quad.
  const std::int32_t ox = s16_at(part + 16) - st.offset_x;
  const std::int32_t oy = s16_at(part + 18) - st.offset_y;
  const Turn turn = object_turn(*this, cos, sin);
  for (int k = 0; k < 4; ++k) {
    std::int32_t cx = ox + s16_at(part + 4 * k);
    std::int32_t cy = oy + s16_at(part + 4 * k + 2);
    // Reflects about the cell's own extents: with cell[1] 32, a corner at 10 goes to 22.
    if (mirror_h) cx = cell[1] - cx;
    if (mirror_v) cy = cell[2] - cy;
    turn_point(turn, cx, cy, q.x[k], q.y[k]);
  }
  set_uv(q, img.uv, mirror_h && (flags & 0x08) != 0, angle >= -1024 && angle <= -1);
  emit_quad(draw_list, ot_entry_index, q);
  return true;
}

// Steps the animation, rebuilds the hit boxes, then measures or draws. Returns the frame number,
// also when nothing is drawn, or -1 once the loop limit is reached. Stepping and hit boxes come
// before the visibility tests, so off-screen objects keep animating and can still be hit.
std::int16_t BObj::draw_sprite(std::uint32_t mode) {
  const auto frame_index = static_cast<std::int16_t>(frame);
  const SpriteSet* set = sprite_set;
  if (set == nullptr || set->animations.empty() || set->sequences.empty()) return frame_index;
  // An object that borrowed its cache through share_sprite_set leaves the marks alone, so the
  // lender's marks survive the borrower's draw.
  if (shared_cache == 0) tex_cache_clear_marks(tex_cache);

  Sequence seq;
  if (!choose_sequence(*this, seq)) return frame_index;
  if (seq.count <= 0) {
    refuse("frame");
    return frame_index;
  }

  // Animation step.
  int f = frame == 0xFF ? -1 : frame;
  // The stored frame may belong to a longer sequence that was playing before, so it is brought
  // inside the present one before any step.
  normalise(*this, seq, f);
  FrameEntry fe;
  // Time overrun carries into the next frames: with the timer at -3 and coming durations 2 and 4,
  // the first is skipped (-1) and the second is shown with 3 ticks left.
  while (frame_timer <= 0) {
    f += (seq.bounce && reverse != 0) ? -1 : 1;
    normalise(*this, seq, f);
    if (!frame_entry(seq, f, fe)) {
      frame = static_cast<std::uint8_t>(f);
      return static_cast<std::int16_t>(frame);
    }
    frame_timer = static_cast<std::int16_t>(frame_timer + fe.duration);
    frame_ticks = 0;
  }
  frame = static_cast<std::uint8_t>(f);
  // Tested after the frame is stored but before the timer, hit boxes and drawing, so the call that
  // reaches the limit shows nothing.
  if (loop_limit != 0 && loops >= loop_limit) return -1;
  if ((mode & kDrawPausedMask) == 0) {
    const std::int32_t ticks = battle_globals().ticks;
    // Time is taken off only after the frame is chosen, so a new frame is shown at least once.
    // Paused draws skip this but still go on to draw.
    frame_ticks = static_cast<std::int16_t>(frame_ticks + ticks);
    frame_timer = static_cast<std::int16_t>(frame_timer - ticks);
  }
  const auto index = static_cast<std::int16_t>(frame);
  // Read again because the loop above does not run while the current frame still has time left.
  if (!frame_entry(seq, f, fe)) return index;
  if (fe.row > 7) {
    refuse("row");
    return index;
  }

  // Cell and mirroring.
  const SpriteBlock layout = set->layouts[fe.row];
  if (layout.empty()) return index;
  if (!range_fits(layout.size(), 0, 20)) {
    refuse("layout");
    return index;
  }
  const bool simple = u8_or_zero(layout, 2) != 0;
  // Cells follow a 20-byte header and take four bytes in a simple layout or eight otherwise: image
  // 3 is at byte 32 or 44.
  const std::size_t cell_at = 20 + (simple ? 4u : 8u) * static_cast<std::size_t>(fe.image);
  if (!range_fits(layout.size(), cell_at, simple ? 4 : 8)) {
    refuse("cell");
    return index;
  }
  std::array<std::uint8_t, 8> cell{};
  // The copy starts from zeros, so a simple cell has no part or hit-box numbers.
  std::copy_n(layout.data() + cell_at, simple ? 4 : 8, cell.begin());
  const bool flip_all = (draw_flags & kDrawFlip) != 0;
  // Each pair of mirror requests cancels out: a mirrored cell in a mirrored sequence is drawn the
  // right way round.
  const bool mirror_h = (seq.mirror || flip_all) != ((cell[3] & 0x01) != 0);
  const bool mirror_v = flip_all != ((cell[3] & 0x02) != 0);

  // Hit boxes.
  box_valid = 0;
  frame_left = frame_right = 0;
  if (!simple && cell[7] != 0) {
    // Hit-box sets are numbered from 1, with 0 for none. A set is 32 bytes, four boxes of four
    // signed halfwords.
    const std::size_t boxes_at = u32le_or_zero(layout, 16) + 32u * (cell[7] - 1u);
    if (!range_fits(layout.size(), boxes_at, 32)) {
      refuse("hit-box");
    } else {
      static constexpr std::array<std::uint32_t, 4> kSelectors{0, kBoxOdd, kBoxAttack, kBoxAttack | kBoxOdd};
      for (int k = 0; k < 4; ++k) {
        const std::size_t b = boxes_at + 8u * static_cast<std::size_t>(k);
        // A box unit is four world units in 1.12: 10 << 14 is 163840, or 40 * 4096.
        std::int32_t ax = runtime::wrap_shl(s16le_or_zero(layout, b), 14);
        std::int32_t ay = runtime::wrap_shl(s16le_or_zero(layout, b + 2), 14);
        std::int32_t bx = runtime::wrap_shl(s16le_or_zero(layout, b + 4), 14);
        std::int32_t by = runtime::wrap_shl(s16le_or_zero(layout, b + 6), 14);
        // A box whose two x values are both zero is empty; its bit in box_valid stays clear and
        // its old corners are left in place.
        if (ax == 0 && bx == 0) continue;
        if (mirror_h) {
          ax = runtime::wrap_neg(ax);
          bx = runtime::wrap_neg(bx);
        }
        ay = runtime::wrap_neg(ay);
        by = runtime::wrap_neg(by);
        // Negating swaps which end is smaller, so the ends are sorted again to keep the minimum
        // corner at or below the maximum.
        if (ax > bx) std::swap(ax, bx);
        if (ay > by) std::swap(ay, by);
        Vec4* lo = hit_box(kSelectors[k]);
        (*lo)[0] = wrap_add(ax, x);
        (*lo)[1] = wrap_add(ay, y);
        (*lo)[2] = wrap_add(runtime::wrap_shl(-half_depth, 13), z);
        // Depth reaches half_depth << 13 either way from z, so the whole span equals half_depth at
        // the same scale as the other two axes.
        Vec4* hi = hit_box(kSelectors[k] | kBoxMax);
        (*hi)[0] = wrap_add(bx, x);
        (*hi)[1] = wrap_add(by, y);
        (*hi)[2] = wrap_add(runtime::wrap_shl(half_depth, 13), z);
        box_valid = static_cast<std::uint8_t>(box_valid | (1u << k));
      }
    }
  }

  // Visibility.
  BattleGlobals& g = battle_globals();
  const bool measuring = (mode & kDrawModeMask) == kDrawMeasure;
  const bool in_scene = draw_list == g.scene_list;
  if (!measuring) {
    // The minimum depth applies only to the scene list; other lists accept objects at any depth.
    if (!(depth > 8 || !in_scene)) return index;
    if (screen_x < -320 || screen_x > 640 || screen_y < -240 || screen_y > 480) return index;
  }

  FrameImage img;
  if (!frame_rect(fe.row, cell[0], img)) return index;
  if (measuring) {
    // Measuring skips the visibility tests and links nothing. The recorded right and bottom edges
    // are inclusive, hence the -1.
    last_frame_rect() = {img.uv.u0, img.uv.v0, img.uv.u1 - 1, img.uv.v1 - 1, img.tpage, img.palette};
    return index;
  }

  // Extents.
  const std::int32_t w = img.uv.u1 - img.uv.u0;
  const std::int32_t h = img.uv.v1 - img.uv.v0;
  // The image offsets give the object's origin inside the image, so the edges are measured from
  // that point.
  std::int32_t left = -img.x_offset, right = w - img.x_offset;
  std::int32_t top = -img.y_offset, bottom = h - img.y_offset;
  if (mirror_h) {
    // Mirroring exchanges the sides instead of flipping texture coordinates. With width 32, offset
    // 16 and cell[1] 2, the edges -16 and 16 become 18 and -14; set_uv recognises the mirrored
    // quad by that order, and frame_left can exceed frame_right.
    left = img.x_offset + cell[1];
    right = cell[1] - (w - img.x_offset);
  }
  if (mirror_v) {
    top = img.y_offset + cell[2];
    bottom = cell[2] - (h - img.y_offset);
  }
  frame_left = static_cast<std::int16_t>(left);
  frame_right = static_cast<std::int16_t>(right);

  // Colour, blending and palette.
  const bool semi = apply_blend(*this, cell[3], img);
  // The main image takes the override whatever its palette, unlike parts, which must match first.
  // Coming after the blend step, it also replaces the low four bits that step may have shifted.
  if (palette_override != 0) {
    img.palette = static_cast<std::uint16_t>((img.palette & ~0xFu) | ((palette_override - 1u) & 0xFu));
  }

  // Scale.
  const ViewGlobals& view = view_globals();
  if ((draw_flags & kDrawFixedScale) != 0) {
    draw_scale_x = scale_x;
    draw_scale_y = scale_y;
  } else if ((draw_flags & kDrawScreenSpace) != 0) {
    draw_scale_x = static_cast<std::int32_t>(static_cast<std::int64_t>(scale_x) * view.zoom / 4096);
    draw_scale_y = static_cast<std::int32_t>(static_cast<std::int64_t>(scale_y) * view.zoom / 4096);
  } else {
    // Size falls with distance, and depth 0 counts as 1 to avoid dividing by zero. Scale 4096 at
    // depth 64 with zoom 4096 gives near 1024, then 1024, then 4096, which is one texel per pixel.
    const std::int64_t near = depth == 0 ? 65536 : 65536 / depth;
    draw_scale_x = static_cast<std::int32_t>(static_cast<std::int64_t>(scale_x) * near / 4096 * view.zoom / 1024);
    draw_scale_y = static_cast<std::int32_t>(static_cast<std::int64_t>(scale_y) * near / 4096 * view.zoom / 1024);
  }

  // Taking off the camera's roll makes the sprite tilt with the rolled view.
  const std::int32_t turn_angle = wrap_sub(angle, view.view_roll);
  const std::int32_t cos = battle_cos(turn_angle);
  const std::int32_t sin = battle_sin(turn_angle);
  // In the scene list a greater depth gives a lower entry, for example 1459 at depth 100 with no
  // bias; other lists use the depth directly. ot_entry later keeps the result inside the table.
  const std::int32_t entry = depth_bias + (in_scene ? 1559 - depth : depth);

  // Parts and the main quad.
  const auto part_at = [&](int which) -> const std::uint8_t* {
    // Part numbers start at 1, with 0 for no part. Each kind of part has its own table of 28-byte
    // records, found through an offset in the layout header.
    const int n = cell[4 + which];
    if (n == 0) return nullptr;
    const std::size_t at = static_cast<std::size_t>(u32le_or_zero(layout, 4 + 4 * which)) + 28u * (n - 1u);
    if (!range_fits(layout.size(), at, 28)) {
      refuse("part");
      return nullptr;
    }
    return layout.data() + at;
  };
  const auto draw_part = [&](const std::uint8_t* part) {
    if (part != nullptr) emit_frame_quads(part, cell.data(), cos, sin, mirror_h, mirror_v, entry);
  };
  const std::uint8_t* back = simple ? nullptr : part_at(kPartBack);
  const std::uint8_t* front = simple ? nullptr : part_at(kPartFront);
  const std::uint8_t* middle = simple ? nullptr : part_at(kPartMiddle);
  // All quads of the sprite share one entry, where the first one linked is drawn last. The order
  // of these calls is therefore the stacking order, topmost first.
  draw_part(back);
  // Byte 27 of the middle part decides its side: 0 links it before the main quad and so above it,
  // any other value after and so below.
  if (middle != nullptr && middle[27] == 0) draw_part(middle);
  // An image with no area has no main quad, but the sprite's parts are still drawn.
  if (!(img.uv.u0 == img.uv.u1 && img.uv.v0 == img.uv.v1)) {
    SpriteQuad q;
    q.colour = tint_word(*this, semi);
    q.palette = img.palette;
    q.tpage = img.tpage;
    const Turn turn = object_turn(*this, cos, sin);
    turn_point(turn, left, top, q.x[0], q.y[0]);
    turn_point(turn, right, top, q.x[1], q.y[1]);
    turn_point(turn, left, bottom, q.x[2], q.y[2]);
    turn_point(turn, right, bottom, q.x[3], q.y[3]);
    set_uv(q, img.uv, false, false);
    emit_quad(draw_list, entry, q);
  }
  if (middle != nullptr && middle[27] != 0) draw_part(middle);
  draw_part(front);
  return index;
}

// ---- Projection and shadow ----

void BObj::project() {
  const ViewGlobals& view = view_globals();
  const std::int32_t s = battle_sin(view.pitch);
  // Raises the projected point by 16 world units, and by up to 16 more as the pitch sine grows: a
  // sine of 2048 gives 65536 + 32768, or 24 units. The value is kept because draw_shadow needs the
  // same shift.
  lift = s < 0 ? 16 * 4096 : 16 * 4096 + 16 * s;
  load_view_at(world(runtime::Fx12{wrap_sub(x, view.frame_eye.x)}).value,
               world(runtime::Fx12{wrap_sub(wrap_sub(y, lift), view.frame_eye.y)}).value,
               world(runtime::Fx12{wrap_sub(z, view.frame_eye.z)}).value);
  std::int32_t sxy = 0, cue = 0, flag = 0;
  psyq::gte_project_point(psyq::ShortVector{}, sxy, cue, flag);
  psyq::GteState& gte = psyq::gte_state();
  screen_x = static_cast<std::int16_t>(sxy & 0xFFFF);
  screen_y = static_cast<std::int16_t>(static_cast<std::uint32_t>(sxy) >> 16);
  // SZ has 16 bits, so depth lies between 0 and 2047.
  depth = static_cast<std::uint16_t>(gte.sz[3] / 32);
  // The facing is a direction, so it is only rotated, without the translation. The results steer
  // the choice between sideways, up and down sequences.
  set_v0(gte, world(runtime::Fx12{facing[0]}).value, world(runtime::Fx12{facing[1]}).value,
         world(runtime::Fx12{facing[2]}).value);
  psyq::gte_execute(gte, psyq::kCmdRot);
  screen_dx = gte.ir1;
  // Screen y grows downward; the sign is turned so that a positive screen_dy means facing up the
  // screen.
  screen_dy = static_cast<std::int16_t>(-gte.ir2);
}

// Lays a grid of textured quads over the floor beneath the object. Returns 0 when the floor is
// above the object or the scene budget lacks room, else 1, even if every quad was skipped. It uses
// the lift from project, which has to run first.
std::int32_t BObj::draw_shadow(std::int32_t x_min, std::int32_t x_max, std::int32_t z_min, std::int32_t z_max,
                               std::uint32_t colour) {
  const std::int32_t floor = stage_floor_under(runtime::Fx12{x}, runtime::Fx12{z}).raw;
  if (floor < y) return 0;
  const std::int32_t span_x = std::abs(x_max - x_min);
  const std::int32_t span_z = std::abs(z_max - z_min);
  const std::int32_t e = std::max(span_x, span_z);
  // Larger shadows get a finer grid so they follow uneven floor more closely: a span of 300 gives
  // 4 by 4 quads.
  const int n = e < 257 ? 2 : e < 769 ? 4 : e < 1025 ? 6 : 8;
  const int budget = n * n * 40;
  BattleGlobals& g = battle_globals();
  // Room is tested for the full grid, up to 2,560 bytes, so a shadow is not cut off halfway by the
  // budget.
  if (!scene_list_has_room(g.scene_list, budget)) return 0;

  SpriteQuad q;
  q.palette = 0x7F82;
  // A top byte of 0xFF selects the object's own tint on a fixed page. Otherwise the low 24 bits
  // are the shadow's colour and the top byte supplies the page's upper bits.
  if ((colour >> 24) == 0xFF) {
    q.tpage = 0x4F;
    if (tint_kind == 1) {
      q.colour = rgb_word(tint[0], tint[1], tint[2]) | (0x2Eu << 24);
    } else if (tint_kind == 2) {
      q.colour = rgb_word(tint[0], tint[0], tint[0]) | (0x2Eu << 24);
    } else {
      q.colour = rgb_word(0x80, 0x80, 0x80) | (0x2Fu << 24);
    }
  } else {
    std::uint32_t r = colour & 0xFF, gr = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    if (tint_kind == 1 || tint_kind == 2) {
      const std::uint32_t tr = tint[0];
      const std::uint32_t tg = tint_kind == 1 ? tint[1] : tint[0];
      const std::uint32_t tb = tint_kind == 1 ? tint[2] : tint[0];
      r = std::min<std::uint32_t>(r * tr / 128, 255);
      gr = (gr * tg / 128) & 0xFF;
      b = (b * tb / 128) & 0xFF;
    }
    q.colour = rgb_word(r, gr, b) | (0x2Eu << 24);
    q.tpage = static_cast<std::uint16_t>((colour >> 24) | 0x0F);
  }

  const ViewGlobals& view = view_globals();
  // The origin takes the object's x and z but height 0, because the vertices below carry offsets
  // in x and z and absolute floor heights in y.
  load_view_at(world(runtime::Fx12{wrap_sub(x, view.frame_eye.x)}).value,
               world(runtime::Fx12{wrap_sub(-view.frame_eye.y, lift)}).value,
               world(runtime::Fx12{wrap_sub(z, view.frame_eye.z)}).value);
  const int t = n / 2;
  // Runs the texture out to the middle and mirrors it back, so a quarter image covers the shadow.
  // With n 4 the coordinates are 48, 63, 79, 64 and 48.
  const auto tex = [t](int i) { return i <= t ? 48 + 31 * i / t : 79 - 31 * (i - t) / t; };
  const auto vertex = [&](int i, int j) {
    // Multiplying before dividing makes the last vertex land exactly on x_max, and neighbouring
    // quads compute identical shared corners, leaving no gaps.
    const std::int32_t dx = x_min + i * (x_max - x_min) / n;
    const std::int32_t dz = z_min + j * (z_max - z_min) / n;
    // The vertex offsets and the height drawn are whole units; the floor look-up gives 1.12.
    const runtime::Whole vx = runtime::to_whole(runtime::Fx12{x}) + runtime::Whole{dx};
    const runtime::Whole vz = runtime::to_whole(runtime::Fx12{z}) + runtime::Whole{dz};
    const std::int32_t h = runtime::to_whole(stage_floor_height(vx, vz)).value;
    return psyq::ShortVector{static_cast<std::int16_t>(dx), static_cast<std::int16_t>(h),
                             static_cast<std::int16_t>(dz)};
  };
  psyq::GteState& gte = psyq::gte_state();
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      std::array<std::int32_t, 4> sxy{};
      std::int32_t cue = 0, flag = 0;
      psyq::gte_project_quad(vertex(i, j), vertex(i + 1, j), vertex(i, j + 1), vertex(i + 1, j + 1), sxy[0], sxy[1],
                             sxy[2], sxy[3], cue, flag);
      // A quad whose projection raised the error flag is dropped alone; the rest of the grid goes
      // on.
      if ((static_cast<std::uint32_t>(flag) & psyq::kGteFlagError) != 0) continue;
      // Averages the four SZ values the projection just left behind, so no other projection may
      // come between.
      psyq::gte_execute(gte, psyq::kGteAvsz4);
      const std::int32_t otz = gte.ot_z / 8;
      // Skips quads too far away. With no bias the deepest one drawn has otz 1530 and goes to
      // entry 27.
      if (otz >= 1531 - depth_bias) continue;
      for (int k = 0; k < 4; ++k) {
        q.x[k] = static_cast<std::int16_t>(sxy[k] & 0xFFFF);
        q.y[k] = static_cast<std::int16_t>(static_cast<std::uint32_t>(sxy[k]) >> 16);
      }
      q.u = {tex(i), tex(i + 1), tex(i), tex(i + 1)};
      q.v = {tex(j), tex(j), tex(j + 1), tex(j + 1)};
      const std::int32_t entry = depth_bias - otz + 1557;
      emit_quad(draw_list, entry, q);
    }
  }
  return 1;
}

// ---- Animation state, cache and position operations ----

void BObj::reset_animation() {
  // 0xFF is the not-started mark: with the timer at 0, the next draw steps from -1 to frame 0.
  frame = 0xFF;
  reverse = 0;
  anim_word = 0;
  frame_timer = 0;
  frame_ticks = 0;
  loops = 0;
  loop_limit = 0;
  box_valid = 0;
  depth_bias = 0;
  hit_landed = 0;
}

void BObj::invalidate_frame_cache() { tex_cache_clear_marks(tex_cache); }

void BObj::reset_texture_entry() { tex_cache_reset(tex_cache); }

// Copies pointers, not data, so the child depends on the lender's sprite set and cache staying
// alive.
void BObj::share_sprite_set(BObj* child) const {
  if (child == nullptr) return;
  child->sprite_set = sprite_set;
  child->tex_cache = tex_cache;
  child->shared_cache = 1;
}

runtime::Fx12 BObj::floor_below() const { return stage_floor_under(runtime::Fx12{x}, runtime::Fx12{z}); }

void BObj::move_by(const std::array<std::int32_t, 3>& v) {
  // The vector is a movement per tick in 1.12 units, scaled by the ticks of this battle frame.
  const std::int32_t ticks = battle_globals().ticks;
  x = wrap_add(x, runtime::wrap_mul(v[0], ticks));
  y = wrap_add(y, runtime::wrap_mul(v[1], ticks));
  z = wrap_add(z, runtime::wrap_mul(v[2], ticks));
}

bool BObj::near_point(const Vec4& point, runtime::Whole r) const {
  const std::int64_t limit = static_cast<std::int64_t>(r.value) * runtime::kFx12One;
  // Tests each axis by itself, so the region is a box and not a sphere. The limit is exclusive,
  // and the 64-bit difference cannot overflow for points at opposite ends of the range.
  const auto close = [limit](std::int32_t a, std::int32_t b) {
    return std::abs(static_cast<std::int64_t>(a) - b) < limit;
  };
  return close(x, point[0]) && close(y, point[1]) && close(z, point[2]);
}

bool BObj::outside_stage() const {
  const auto& area = stage_globals().area;
  // A position exactly on an edge counts as inside, and height plays no part.
  return x < area[kAreaXMin] || x > area[kAreaXMax] || z < area[kAreaZMin] || z > area[kAreaZMax];
}

std::int32_t BObj::anim_duration(std::int32_t from, std::int32_t to) const {
  if (sprite_set == nullptr || sprite_set->animations.empty() || sprite_set->sequences.empty()) return 0;
  Sequence seq;
  if (!choose_sequence(*this, seq)) return 0;
  // Adds the frames from `from` up to but not including `to`, both clipped to the sequence. Loops
  // and the way back of a bouncing sequence are not counted, and an unreadable frame ends the sum
  // early.
  to = std::min(to, seq.count);
  std::int32_t sum = 0;
  for (std::int32_t f = std::max(from, 0); f < to; ++f) {
    FrameEntry fe;
    if (!frame_entry(seq, f, fe)) break;
    sum += fe.duration;
  }
  return sum;
}

bool PartyUnit::on_screen(const BObj* unit) {
  // Uses the position stored by the last project call; the limits are inclusive, and a null unit
  // counts as off screen.
  return unit != nullptr && unit->screen_x >= -23 && unit->screen_x <= 351 && unit->screen_y >= 25 &&
         unit->screen_y <= 271;
}

}  // namespace kv::game::battle
