// Sprite packs: the layout of a pack as the field world reads it (sets, entries, animation records, frames, cels,
// palettes, attachments), bounded places inside the loaded packs, the set and animation lookups, the
// sprite-animation writers and the palette tint with its restore.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/field/core/map_loading.h"  // the 16 pack slots these places point into

namespace kv::game::field {

struct Field;

// ---- Layout ----

/// Byte offsets and sizes of the pack records (little-endian). "From the set" offsets count from the first byte
/// of the set; the others from the record named.
namespace pack {
// SpritePack: u32 set count, then one u32 per set, the set's offset from the pack's first byte.
inline constexpr std::size_t kSetCount = 0;
inline constexpr std::size_t kSetOffsets = 4;
// PackSet: u32 entry count, then the 28-byte entries.
inline constexpr std::size_t kEntryCount = 0;
inline constexpr std::size_t kEntries = 4;
inline constexpr std::size_t kEntryBytes = 28;
// PackEntry.
inline constexpr std::size_t kEntrySpriteId = 0;    // i32
inline constexpr std::size_t kEntryFirstAnim = 4;   // i32
inline constexpr std::size_t kEntryLastAnim = 8;    // i32
inline constexpr std::size_t kEntryIdList = 12;     // u32 from the set: u8 count, then the ids
inline constexpr std::size_t kEntryAnimTable = 16;  // u32 from the set: u32 (unread), then one u32 per id
inline constexpr std::size_t kEntrySetHeader = 20;  // u32 from the set
inline constexpr std::size_t kEntryGraphics = 24;   // u32 from the set
// Animation table: a u32 not read here, then the PackAnim offsets (from the table).
inline constexpr std::size_t kAnimTableOffsets = 4;
// PackAnim.
inline constexpr std::size_t kAnimStepCount = 0;  // u16 (its low byte where a byte count is read)
inline constexpr std::size_t kAnimKind = 2;       // u8
inline constexpr std::size_t kAnimLoopStart = 3;  // u8
inline constexpr std::size_t kAnimSteps = 4;      // 4 bytes a step
inline constexpr std::size_t kAnimStepBytes = 4;
inline constexpr std::size_t kStepFrame = 0;     // u16 frame index
inline constexpr std::size_t kStepDuration = 3;  // u8 frames
inline constexpr std::uint8_t kAnimKindPingPong = 1;
// PackSetHeader (20 bytes; the frame table follows it).
inline constexpr std::size_t kSetHeaderBytes = 20;
inline constexpr std::size_t kHeaderFrameFormat = 2;  // u8
inline constexpr std::size_t kHeaderAttachA = 4;      // u32 from the header
inline constexpr std::size_t kHeaderAttachB = 8;
inline constexpr std::size_t kHeaderAttachC = 12;
inline constexpr std::size_t kFrameTable = 20;
/// Frame formats: 0 8-byte frames with attachments, 1 4-byte frames, other values 8-byte frames without.
inline constexpr std::uint8_t kFrameFormatAttached = 0;
inline constexpr std::uint8_t kFrameFormatShort = 1;
inline constexpr std::size_t kFrameBytesShort = 4;
inline constexpr std::size_t kFrameBytesLong = 8;
// PackFrame.
inline constexpr std::size_t kFrameCel = 0;           // u8
inline constexpr std::size_t kFrameMirrorWidth = 1;   // s8
inline constexpr std::size_t kFrameMirrorHeight = 2;  // s8
inline constexpr std::size_t kFrameFlags = 3;         // u8
inline constexpr std::size_t kFrameAttach = 4;        // u8 x 3 (A, B, C), 1-based, 0 none
inline constexpr std::uint8_t kFrameMirrorX = 0x01;
inline constexpr std::uint8_t kFrameMirrorY = 0x02;
inline constexpr std::uint8_t kFrameWorldBit = 0x04;  // read by the world-map draw
// PackGraphics.
inline constexpr std::size_t kGraphicsPalette = 0;  // u32 from the block
inline constexpr std::size_t kGraphicsPixels = 4;   // u32 from the block
inline constexpr std::size_t kCelTableShort = 12;   // frame format 1
inline constexpr std::size_t kCelTableLong = 16;    // other formats
// PackCel (12 bytes).
inline constexpr std::size_t kCelBytes = 12;
inline constexpr std::size_t kCelPalette = 0;  // u8
inline constexpr std::size_t kCelWidth = 1;    // u8 texels
inline constexpr std::size_t kCelHeight = 2;   // u8
inline constexpr std::size_t kCelAnchorX = 4;  // i16
inline constexpr std::size_t kCelAnchorY = 6;  // i16
inline constexpr std::size_t kCelPixels = 8;   // u32 from the pixel data
// PackPaletteBlock.
inline constexpr std::size_t kPaletteWord = 0;  // u16
inline constexpr std::uint16_t kPaletteCountMask = 0x7FFF;
inline constexpr std::uint16_t kPaletteEightBit = 0x8000;
inline constexpr std::size_t kPaletteColours = 4;  // the colours start here
inline constexpr std::size_t kPaletteStride = 32;  // palette i at kPaletteColours + 32 i
inline constexpr int kColours4 = 16;
inline constexpr int kColours8 = 256;
inline constexpr std::uint16_t kColourSemi = 0x8000;  // bit 15 of a console colour
// PackAttachment (28 bytes).
inline constexpr std::size_t kAttachBytes = 28;
inline constexpr std::size_t kAttachCorners = 0;   // 4 x (i16 x, i16 y): TL, TR, BL, BR
inline constexpr std::size_t kAttachOriginX = 16;  // i16
inline constexpr std::size_t kAttachOriginY = 18;  // i16
inline constexpr std::size_t kAttachCel = 21;      // u8
inline constexpr std::size_t kAttachFlags = 22;    // u8
inline constexpr std::size_t kAttachColour = 23;   // u8 x 3, 128 = 1.0
inline constexpr std::size_t kAttachRate = 26;     // s8
inline constexpr std::size_t kAttachBehind = 27;   // u8 (table C)
inline constexpr std::uint8_t kAttachColourChange = 0x04;
inline constexpr std::uint8_t kAttachEdgeRule = 0x08;
inline constexpr std::uint8_t kAttachSemiMode = 0x60;
inline constexpr std::uint8_t kAttachSemi = 0x80;
}  // namespace pack

// ---- Places inside a pack ----

/// A place inside a sprite pack: the console's pointer into the pack, kept as the pack's byte vector and an
/// offset. The vector must outlive the place; the pack slots' vectors live as long as the program, so a pack
/// unpacked again never leaves a dangling place, only one that reads the new bytes. Every read is bounded by
/// the pack's current size: a read past the end gives 0 and a write there is dropped.
struct PackPtr {
  std::vector<std::uint8_t>* pack = nullptr;
  std::uint64_t offset = 0;

  explicit operator bool() const { return pack != nullptr; }
  bool operator==(const PackPtr&) const = default;
  /// The place `delta` bytes further on (null stays null).
  PackPtr operator+(std::uint64_t delta) const { return pack ? PackPtr{pack, offset + delta} : PackPtr{}; }
  std::uint8_t u8(std::uint64_t at = 0) const;
  std::int8_t s8(std::uint64_t at = 0) const { return static_cast<std::int8_t>(u8(at)); }
  std::uint16_t u16(std::uint64_t at = 0) const;
  std::int16_t s16(std::uint64_t at = 0) const { return static_cast<std::int16_t>(u16(at)); }
  std::uint32_t u32(std::uint64_t at = 0) const;
  std::int32_t s32(std::uint64_t at = 0) const { return static_cast<std::int32_t>(u32(at)); }
  void set_u8(std::uint64_t at, std::uint32_t value) const;
  void set_u16(std::uint64_t at, std::uint32_t value) const;
  /// True when `bytes` bytes from `at` lie inside the pack.
  bool fits(std::uint64_t at, std::uint64_t bytes) const;
  /// The bytes from this place to the pack's end (empty past it); valid until the pack changes.
  std::span<std::uint8_t> bytes() const;
  /// The place's identity for the cel caches (its address in memory); 0 for null.
  std::uint64_t key() const;
};

/// The place at `offset` of a pack slot's bytes; null for a slot outside 0-15 or an empty slot.
PackPtr pack_slot_ptr(int slot, std::uint64_t offset = 0);

/// One frame of a frame table, decoded.
struct PackFrame {
  std::uint8_t cel = 0;
  std::int8_t mirror_width = 0;
  std::int8_t mirror_height = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 3> attach{};  // tables A, B, C (1-based, 0 none); 0 unless format 0
};

/// One cel of a cel table, decoded.
struct PackCel {
  std::uint8_t palette = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::int16_t anchor_x = 0;
  std::int16_t anchor_y = 0;
  std::uint32_t pixels = 0;  // from the pixel data
};

/// One attachment, decoded.
struct PackAttachment {
  std::array<std::array<std::int16_t, 2>, 4> corners{};  // TL, TR, BL, BR
  std::int16_t origin_x = 0;
  std::int16_t origin_y = 0;
  std::uint8_t cel = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 3> colour{};
  std::int8_t rate = 0;
  std::uint8_t behind = 0;
};

/// What an animation lookup gives an actor: the places the sprite is drawn from (null when not found).
struct SpriteRefs {
  PackPtr set_header;     // the entry's PackSetHeader
  PackPtr frame_table;    // set_header + 20
  PackPtr cel_table;      // graphics + 12 (frame format 1) or + 16
  PackPtr pixel_base;     // graphics + its pixel offset
  PackPtr palette_block;  // graphics + its palette offset
  PackPtr anim_record;    // the PackAnim
  PackPtr anim_table;     // the entry's animation table
};

/// The frame format byte of a set header (0 for null).
std::uint8_t pack_frame_format(PackPtr set_header);
/// The size of one frame of that format: 4 for format 1, else 8.
std::size_t pack_frame_bytes(std::uint8_t format);
/// Frame `index` of the frame table under `set_header` (attachments read only in format 0).
PackFrame pack_frame(PackPtr set_header, int index);
/// Cel `index` of a cel table.
PackCel pack_cel(PackPtr cel_table, int index);
/// Attachment `number` (1-based) of table 0 (A), 1 (B) or 2 (C) under `set_header`; false for 0 or no header.
bool pack_attachment(PackPtr set_header, int table, int number, PackAttachment& out);
/// Palette `index` of a palette block: block + 4 + 32 index.
PackPtr pack_palette(PackPtr palette_block, int index);
/// The step count of an animation record (u16).
int pack_anim_steps(PackPtr anim);
/// The frame index of step `step` of an animation record.
int pack_anim_frame(PackPtr anim, int step);
/// The duration (frames) of step `step`.
int pack_anim_duration(PackPtr anim, int step);

// ---- Lookups ----

/// The first PackSet (slots 0 to 15, sets, entries in order) with an entry of `sprite_id` whose first and last
/// animation ids enclose `anim_id`; null when none.
PackPtr sprite_set_find(int anim_id, int sprite_id);
/// The same search keeping the last set found (the actor of slot 21 resolves so).
PackPtr sprite_set_find_last(int anim_id, int sprite_id);
/// In `set`, the first entry of `sprite_id` whose id list holds `anim_id`: fills `out` and returns true; false
/// (out untouched) for a null set or no such entry. The entry's range is not tested.
bool sprite_entry_lookup(PackPtr set, int sprite_id, int anim_id, SpriteRefs& out);
/// The animation table and PackAnim of (sprite, anim) in the set sprite_set_find gives; false when not found.
bool sprite_anim_find(int sprite_id, int anim_id, PackPtr* table, PackPtr* anim);

// ---- Script services ----

/// "sprite_anim_set_frame_bytes": the durations of steps 0 to min(count, steps) - 1, each the low byte of its
/// value; nothing for no values or when the animation is not loaded.
void sprite_anim_write_frame_bytes(int sprite_id, int anim_id, std::span<const std::int32_t> values);
/// "sprite_anim_set_frame_byte": the duration of one step; a step outside the record is ignored.
void sprite_anim_write_frame_byte(int sprite_id, int anim_id, int step, int value);
/// "sprite_anim_set_byte2": the kind byte (1 ping-pong).
void sprite_anim_write_byte2(int sprite_id, int anim_id, int value);
/// "sprite_anim_set_loop_frame": the loop start step; -1 the last step.
void sprite_anim_write_loop_frame(int sprite_id, int anim_id, int step);

/// "sprite_packs_tint": sets the tint flag (script-globals byte 39), saves every entry's palette block colours
/// and turns them into grey levels weighted by (r, g, b) (256 keeps full white).
void tint_sprite_packs(int r, int g, int b);
/// "sprite_packs_restore_palettes": puts the saved colours back where the sizes match; the saved list stays.
void restore_sprite_pack_palettes();
/// The saved palettes of the last tint (one colour array per entry visited).
const std::vector<std::vector<std::uint16_t>>& saved_pack_palettes();
/// Frees the saved palettes (tests). Otherwise they live as long as the game: the map load on the field's return
/// from a battle restores the palettes from them.
void sprite_packs_reset();

}  // namespace kv::game::field
