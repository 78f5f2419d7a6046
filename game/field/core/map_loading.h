// Field map loading: the archive entries a map needs, the map entry's sections (graphics and data, script and
// texts, sprite packs, world data, section kinds), the map data record, the sprite-pack slots and the field
// entry buffer. Field::load_map (field_program.h) is defined here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::game::field {

struct BlockView;
struct Field;

// ---- Entry lists ----

/// Entry numbers of the map entries.
inline constexpr std::int32_t kSystemGraphicsEntry = 3110;
inline constexpr std::int32_t kFieldMapEntryBase = 3207;  // field map m: 3207 + m
inline constexpr std::int32_t kFieldCommonEntry = 3101;
inline constexpr std::int32_t kWorldCommonEntry = 3102;
/// The list's fixed places and its extra entries.
inline constexpr int kMapEntryListSize = 16;
inline constexpr int kMapEntryFixed = 6;
inline constexpr int kMapEntryExtraMax = 10;

/// The archive entries one map load needs: 0 extra (music), 1 system graphics, 2 the map entry, 3 and 4 sprite
/// packs (or world data), 5 the common entry, 6-15 the script's extra entries.
struct MapEntryList {
  std::array<std::int16_t, kMapEntryListSize> entries{};
  std::int32_t count = 0;
};

/// Builds the list for `map` at the world position (x, z); map -1 builds it from the leader record (its map,
/// music and position).
void map_entry_list(MapEntryList& list, std::int32_t map, std::int32_t x, std::int32_t z);

// ---- Map data, sprite packs, the entry buffer ----

/// The current map's data (section 0 block 0), text block and script block, and what is derived from them.
/// Offsets are -1 when the data do not hold them.
struct FieldMapData {
  std::vector<std::uint8_t> map_data;
  std::vector<std::uint8_t> text_block;
  std::vector<std::uint8_t> script_block;
  std::int64_t zone_offset = -1;  // into map_data: s32 at map data 0x80
  std::int64_t walk_offset = -1;  // into map_data: 4 bytes after the zone data
  std::int64_t text_start = -1;   // into text_block: its first s32 + 8
  std::uint16_t step_unit = 0;    // map header u16 at 0x68
  std::uint16_t value_6a = 0;     // map header u16 at 0x6a
};
FieldMapData& field_map_data();
/// The current map's data as a block view (the map header at its start).
BlockView field_map_view();

/// Map header offsets (into the map data).
namespace map_head {
inline constexpr std::size_t kHeight = 0x06;    // u16: lines of the background
inline constexpr std::size_t kViewA = 0x0c;     // u16
inline constexpr std::size_t kStartX = 0x14;    // s32
inline constexpr std::size_t kViewB = 0x18;     // u16
inline constexpr std::size_t kStartZ = 0x1c;    // s32
inline constexpr std::size_t kStartY = 0x58;    // s16
inline constexpr std::size_t kStepUnit = 0x68;  // u16
inline constexpr std::size_t kValue6a = 0x6a;   // u16
inline constexpr std::size_t kClearRed = 0x6f;
inline constexpr std::size_t kClearGreen = 0x70;
inline constexpr std::size_t kClearBlue = 0x71;
inline constexpr std::size_t kZoneOffset = 0x80;  // s32
}  // namespace map_head

/// One sprite-pack slot: the unpacked pack, its entry id (-1 for a pack from a map section, 0 free) and the
/// flag byte 8 of its packed data.
struct SpritePackSlot {
  std::vector<std::uint8_t> data;
  std::int32_t id = 0;
  std::int32_t flag = 0;
};
inline constexpr int kSpritePackSlots = 16;
std::array<SpritePackSlot, kSpritePackSlots>& sprite_pack_slots();

/// The buffer that receives every entry read from the disc that is not resident, and its size.
struct FieldEntryBuffer {
  std::vector<std::uint8_t> bytes;
  std::uint32_t size = 0;
};
FieldEntryBuffer& field_entry_buffer();

/// The section-kind set of the current map (bit 1 << kind for kinds 5 to 12).
std::uint32_t map_section_kinds();

/// Map data, text and script blocks, sprite-pack slots, the entry buffer and the section-kind set emptied
/// (field entry; tests).
void field_map_globals_reset();

// ---- Loading ----

/// The actor flags the leader is spawned with, and the ones it gets once it is placed on the map.
inline constexpr std::uint32_t kLeaderSpawnFlags = 0x1000F;
inline constexpr std::uint32_t kLeaderPlacedFlags = 0x200004;
/// The world map's music entry while the vehicle is ridden.
inline constexpr std::int32_t kVehicleMusic = 2694;

/// Loads archive entry `entry`: a resident one is waited for and its bytes returned (*done set); else the
/// field entry buffer is sized to `size` (the entry's disc size for 0), zeroed and the read queued; with `done`
/// (a LoadQueue done byte that outlives the read) the call returns at once and the caller polls it, without it
/// the queue is pumped until the read is done. A read that fails gives no bytes (the entry buffer is emptied
/// and the failure reported once) and *done holds kLoadFailed.
std::span<std::uint8_t> map_entry_load(Field& field, std::int32_t entry, std::uint8_t* done, std::uint32_t size);
/// The entry's bytes: its resident buffer (waiting until it is read), else the field entry buffer.
std::span<std::uint8_t> entry_bytes(std::int32_t entry);
/// True when a slot holds the pack of `entry`; false while its resident entry is still being read; else
/// unpacks SLZ block 0 of the entry's bytes into the first empty slot (slot 15 reused when none is) and true.
bool sprite_pack_require(Field& field, std::int32_t entry);
/// Unpacks SLZ block 0 of `packed` into the first empty slot at or after `first_slot` (id, flag = byte 8 of
/// the packed data); a block that is not found leaves the slot taken with an empty pack. False when no slot
/// is empty.
bool sprite_pack_unpack(std::span<const std::uint8_t> packed, std::int32_t id, int first_slot);
/// Runs through the sections of the map entry `entry` (loaded in the entry buffer or resident).
void map_scene_setup(Field& field, std::int32_t entry);
/// The same on given entry bytes (map number `map` for the mods' and the door rules' tables).
void map_scene_setup_bytes(Field& field, std::span<const std::uint8_t> entry, std::int32_t map);

/// The KV_WORLD_VSYNC value for the world map: its number when it reads as one above 0, else 2.
std::uint8_t world_vblank_wait(const char* value);

}  // namespace kv::game::field
