// Field map loading: the entry list of a map, loading entries (resident or from the disc), the map entry's
// sections (graphics and data, script and texts, sprite packs, world data, section kinds), Field::load_map and
// the disc change.
//
// Index:
//   ---- Globals ----        the map data record, sprite-pack slots, entry buffer, section kinds
//   ---- Entry lists ----    map_entry_list
//   ---- Loading entries ----  map_entry_load, entry_bytes, sprite packs
//   ---- Sections ----       map_scene_setup and the section kinds
//   ---- Placement ----      where a fresh leader stands
//   ---- Field::load_map ----
//   ---- Disc change ----    field_change_disc
#include "game/field/core/map_loading.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/party_data.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/notice.h"
#include "game/field/text/party_window.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/field_world.h"
#include "mods/appliers.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::field {
namespace {

// ---- Layout of map entries and their sections ----

/// SLZ blocks of a section are unpacked with at most this much input.
constexpr std::size_t kSlzInputLimit = std::size_t{1} << 20;
/// A map entry: s32 section count, then records {s32 kind, s32 offset from the entry start}.
constexpr std::size_t kSectionTableOffset = 4;
constexpr std::size_t kSectionRecordBytes = 8;
/// Section 0, block 1: s32 texture count, s32 palette count, and from byte 16 one 8-byte record per texture
/// (byte 0 the page code, byte 1 the colour mode).
constexpr std::size_t kTextureRecordsOffset = 16;
constexpr std::size_t kTextureRecordBytes = 8;
constexpr int kTexturePageTexels = 256;
constexpr int kTextureAreaX = 512;
constexpr int kTexturePageStepX = 64;
/// Section 0, block t + 2: palette records {u8 kind, three bytes, 256 colours}, record j to row 480 + j.
constexpr std::size_t kPaletteRecordBytes = 516;
constexpr std::size_t kPaletteColoursOffset = 4;
constexpr int kMapPaletteColours = 256;
constexpr int kMapPaletteGroup = 16;
constexpr int kPaletteRowBase = 480;

/// Section kinds.
constexpr std::int32_t kSectionGraphics = 0;
constexpr std::int32_t kSectionScript = 1;
constexpr std::int32_t kSectionSpritePack = 2;
constexpr std::int32_t kSectionWorldData = 3;
constexpr std::int32_t kSectionKindSetFirst = 5;
constexpr std::int32_t kSectionLeaderControl = 5;
constexpr std::int32_t kSectionKindSetLast = 12;
constexpr std::int32_t kSectionItems = 11;

/// Sprite packs: slots 0 and 1 hold the party's packs, map sections fill from slot 2; byte 8 is the flag.
constexpr int kFirstSectionPackSlot = 2;
constexpr std::size_t kSpritePackFlagByte = 8;

// ---- Entry ids and the world grid ----

constexpr std::int32_t kPartyPackEntryA = 3111;
constexpr std::int32_t kPartyPackEntryB = 3175;
constexpr std::int32_t kWorldCellUnits = 12288;
constexpr std::int32_t kWorldCellsPerRow = 9;
/// Map 1 while the progress value is 15 to 60: these cells read entries 63 to 71 instead.
constexpr std::array<std::int32_t, 9> kMap1AltCells{38, 39, 40, 47, 48, 49, 56, 57, 58};
constexpr std::int32_t kMap1AltCellFirst = 63;
constexpr std::int32_t kMap1AltProgressLow = 15;
constexpr std::int32_t kMap1AltProgressHigh = 60;

struct WorldMapEntries {
  std::int32_t cell_base;  // entry 2 = base + cell (map 3: a fixed entry)
  bool by_cell;
  std::int32_t world_data;                                      // entry 3
  std::int32_t leader_world_data, leader_extra, leader_common;  // entries 3, 0, 5 from the leader record
};
constexpr std::array<WorldMapEntries, 3> kWorldMaps{{
    {4116, true, 4188, 4189, 4190, 4191},
    {4255, true, 4325, 4326, 4327, 4328},
    {4320, false, 4329, 4330, 4331, 4332},
}};

/// World-map extra models: entry, model slot.
constexpr std::int32_t kVehicleModelEntry = 4323;
constexpr std::int32_t kExtraModelEntry = 4322;
constexpr std::int32_t kActor14ModelEntry = 4324;
/// Music entries of the world map (the vehicle's is kVehicleMusic).
constexpr std::int32_t kWorldMusicBase = 2697;

// ---- Script globals, flag bits and leader record values used here ----

constexpr std::size_t kSgCountdownByte = 0x32;
constexpr std::size_t kSgLeaderSlotCopy = 0x0e;
constexpr std::size_t kSgRestorePalettes = 0x27;
constexpr std::size_t kSgFreshPlacement = 0x80;
constexpr std::size_t kSgWalkGroups = 0x89;      // one signed byte per group
constexpr std::size_t kSgWalkGroupCount = 0x91;  // s8
constexpr std::size_t kSgExtraEntries = 0x28;    // s16 per extra entry
constexpr std::size_t kLeaderVehicle1X = 0x26c, kLeaderVehicle1Z = 0x270, kLeaderVehicle1Y = 0x28c;
constexpr std::size_t kLeaderVehicle23X = 0x274, kLeaderVehicle23Z = 0x278, kLeaderVehicle23Y = 0x290;
constexpr std::size_t kLeaderActor14X = 0x268, kLeaderActor14Y = 0x298, kLeaderActor14Z = 0x29c;
constexpr std::size_t kLeaderActor14Dir = 0x28a;
/// Flag bytes and bits.
constexpr int kFlagByteLeader = 0;  // bit 1: the first slot leads
constexpr int kFlagByteWorld = 1;   // bit 3 vehicle owned, bit 4 ridden, bit 6 world return, bit 7 model 3
constexpr int kFlagByteWorld2 = 2;  // bit 0: actor 14
constexpr std::uint8_t kBitVehicleOwned = 1u << 3;
constexpr std::uint8_t kBitVehicleRidden = 1u << 4;
constexpr std::uint8_t kBitWorldReturn = 1u << 6;
constexpr std::uint8_t kBitExtraModel = 1u << 7;

/// The fixed start of a fresh world-map load, and the world view word.
constexpr std::int32_t kWorldStartX = 86054, kWorldStartY = -258, kWorldStartZ = 25733;
constexpr std::uint16_t kWorldStartView = 3736;

/// Actors: the world-map flag and the slots of the world-map actors (the leader's flags are kLeaderSpawnFlags and
/// kLeaderPlacedFlags).
constexpr std::uint32_t kActorFlagWorld = 1u << 24;
constexpr int kVehicleParkedSlot = 13;
constexpr int kActor14Slot = 14;
constexpr std::uint8_t kVehicleKind = 1;
constexpr std::uint8_t kActor14Kind = 4;
constexpr int kDefaultDirection = 90;
constexpr int kDefaultBrightness = 128;
constexpr std::int32_t kWorldRiddenValue = -50;
constexpr std::int32_t kWorldRiddenMode = 18;
constexpr std::int32_t kWorldParkedMode = 21;

/// Walk data (4 bytes after the zone data): the walk-record count and the offset of the records.
constexpr std::size_t kWalkCount = 0x1c;
constexpr std::size_t kWalkRecordsOffset = 0x58;
constexpr std::size_t kWalkRecordBytes = 88;
constexpr std::size_t kWalkRecordMark = 13;
constexpr std::uint8_t kWalkStartMark = 126;
constexpr std::array<std::size_t, 3> kWalkRecordPoints{16, 24, 32};

/// The walk counter's cap (30,000 steps in 1.12).
constexpr std::int32_t kWalkCounterCap = 30000 << 12;
constexpr std::int32_t kStateWorldReturn = 17;
constexpr int kReturnFadeMode = 1;
constexpr int kReturnFadeFrames = 20;
constexpr std::int16_t kBattleLost = 2;
constexpr int kScrollFollowOffset = 16;
constexpr std::uint8_t kWorldVblankWait = 2;
/// Field maps whose steering stays off whatever their header says.
constexpr std::array<std::int32_t, 5> kNoSteeringMaps{161, 162, 183, 383, 384};
constexpr std::array<std::int32_t, 2> kNoSteeringMaps2{420, 440};
constexpr std::int32_t kNoSteeringRangeFirst = 456;
constexpr std::int32_t kNoSteeringRangeLast = 466;

/// Two VRAM rectangles kept over the disc-swap screen, and its sound.
constexpr psyq::GpuRect kKeptRectA{384, 256, 128, 256};
constexpr psyq::GpuRect kKeptRectB{0, 472, 256, 48};
constexpr std::uint32_t kDiscSwapSound = 2;
constexpr int kDiscSwapVolume = 32576;
/// Loads wait by pumping the load queue at most this often.
constexpr int kMaxPumps = 1 << 16;
constexpr int kDiscPumps = 32;
/// Entries larger than this are refused (the console's main memory is 2 MiB).
constexpr std::uint32_t kMaxEntryBytes = 16u << 20;

bool is_world_map(std::int32_t map) { return map >= 1 && map <= 3; }

/// A music entry is a positive id: -1 means none and 0 a cleared one.
bool music_set(std::int32_t music) { return music > 0; }

BlockView view_of(std::vector<std::uint8_t>& bytes) { return BlockView{std::span<std::uint8_t>(bytes)}; }

std::uint8_t flag_byte(int n) { return field_context().flag_bits.u8(static_cast<std::size_t>(n)); }

std::uint32_t& section_kind_set() {
  static std::uint32_t kinds = 0;
  return kinds;
}

/// Block n of SLZ data, read with at most the 1 MiB input limit; nothing when it is not found.
std::optional<std::vector<std::uint8_t>> load_block(std::span<const std::uint8_t> data, std::uint32_t n) {
  return disc::slz_load_entry(data.first(std::min(data.size(), kSlzInputLimit)), 0, n);
}

std::vector<std::uint16_t> words_of(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::vector<std::uint16_t> words(count, 0);
  for (std::size_t i = 0; i < count && 2 * i + 1 < bytes.size(); ++i) {
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return words;
}

}  // namespace

// ---- Globals ----

FieldMapData& field_map_data() {
  static FieldMapData data;
  return data;
}

BlockView field_map_view() { return BlockView{std::span<std::uint8_t>(field_map_data().map_data)}; }

std::array<SpritePackSlot, kSpritePackSlots>& sprite_pack_slots() {
  static std::array<SpritePackSlot, kSpritePackSlots> slots;
  return slots;
}

FieldEntryBuffer& field_entry_buffer() {
  static FieldEntryBuffer buffer;
  return buffer;
}

std::uint32_t map_section_kinds() { return section_kind_set(); }

void field_map_globals_reset() {
  field_map_data() = FieldMapData{};
  for (SpritePackSlot& slot : sprite_pack_slots()) slot = SpritePackSlot{};
  field_entry_buffer() = FieldEntryBuffer{};
  section_kind_set() = 0;
}

std::uint8_t world_vblank_wait(const char* value) {
  if (value == nullptr) return kWorldVblankWait;
  const char* end = value + std::strlen(value);
  long number = 0;
  const auto [ptr, ec] = std::from_chars(value, end, number);
  // A value that does not start with a number, or is not above 0, keeps the world map's own wait.
  if (ec != std::errc{} || ptr == value || number <= 0) return kWorldVblankWait;
  return static_cast<std::uint8_t>(std::min<long>(number, 255));
}

// ---- Entry lists ----

void map_entry_list(MapEntryList& list, std::int32_t map, std::int32_t x, std::int32_t z) {
  FieldContext& ctx = field_context();
  const BlockView& sg = ctx.script_globals;
  const BlockView& ld = ctx.leader;
  const bool from_leader = map == -1;
  std::int32_t music = -1;
  if (from_leader) {
    map = ld.u16(leader::kCurrentMap);
    x = ld.s32(leader::kPosX);
    z = ld.s32(leader::kPosZ);
    music = ld.s16(leader::kMapMusic);
  }
  list.entries.fill(-1);
  list.entries[1] = static_cast<std::int16_t>(kSystemGraphicsEntry);
  if (is_world_map(map)) {
    const WorldMapEntries& w = kWorldMaps[static_cast<std::size_t>(map - 1)];
    // The cell of the position: unsigned divisions, as the console made them. A position outside the world
    // names an entry that does not exist, which then loads as empty.
    const std::uint32_t cell = (static_cast<std::uint32_t>(z) / kWorldCellUnits) * kWorldCellsPerRow +
                               static_cast<std::uint32_t>(x) / kWorldCellUnits;
    std::uint32_t cell_entry = cell;
    if (map == 1) {
      const std::int32_t progress = ld.s32(leader::kProgress);
      if (progress >= kMap1AltProgressLow && progress <= kMap1AltProgressHigh) {
        const auto* hit = std::find(kMap1AltCells.begin(), kMap1AltCells.end(), static_cast<std::int32_t>(cell));
        if (hit != kMap1AltCells.end()) {
          cell_entry = static_cast<std::uint32_t>(kMap1AltCellFirst + (hit - kMap1AltCells.begin()));
        }
      }
    }
    const std::uint32_t entry2 =
        w.by_cell ? static_cast<std::uint32_t>(w.cell_base) + cell_entry : static_cast<std::uint32_t>(w.cell_base);
    list.entries[2] = static_cast<std::int16_t>(entry2 & 0xFFFFu);
    list.entries[3] = static_cast<std::int16_t>(from_leader ? w.leader_world_data : w.world_data);
    list.entries[5] = static_cast<std::int16_t>(from_leader ? w.leader_common : kWorldCommonEntry);
    if (from_leader) list.entries[0] = static_cast<std::int16_t>(w.leader_extra);
  } else {
    const std::uint32_t c = party_character_mask();
    // The map number may come from a script: the entry is computed wide and kept to its 16 bits.
    list.entries[2] = static_cast<std::int16_t>((std::int64_t{kFieldMapEntryBase} + map) & 0xFFFF);
    list.entries[3] = static_cast<std::int16_t>(kPartyPackEntryA + 2 * static_cast<std::int32_t>((c >> 2) & 0x1f));
    if ((c & (0x1fu << 7)) != 0) {
      list.entries[4] = static_cast<std::int16_t>(kPartyPackEntryB + static_cast<std::int32_t>((c >> 7) & 0x1f));
    }
    list.entries[5] = static_cast<std::int16_t>(kFieldCommonEntry);
    if (from_leader && music_set(music)) list.entries[0] = static_cast<std::int16_t>(music);
  }
  // The script's overrides: after a scripted exit the party packs come from two globals.
  if (sg.u8(fs::kExitKind) != 0) {
    list.entries[3] = static_cast<std::int16_t>(sg.u32(fs::kPartyOverrideA) & 0xFFFFu);
    list.entries[4] = static_cast<std::int16_t>(sg.u32(fs::kPartyOverrideB) & 0xFFFFu);
  }
  const int extras = std::min<int>(sg.u8(fs::kReloadPackCount), kMapEntryExtraMax);
  for (int i = 0; i < extras; ++i) {
    list.entries[static_cast<std::size_t>(kMapEntryFixed + i)] =
        sg.s16(kSgExtraEntries + 2 * static_cast<std::size_t>(i));
  }
  if (kMapEntryFixed + extras < kMapEntryListSize) list.entries[static_cast<std::size_t>(kMapEntryFixed + extras)] = 0;
  list.count = kMapEntryFixed + extras;
}

// ---- Loading entries ----

namespace {

/// Waits until a resident entry has been read: pumping the queue, a bounded number of times.
bool wait_resident(std::int32_t entry) {
  for (int i = 0; i < kMaxPumps; ++i) {
    bool ready = false;
    if (resident_entry(entry, &ready, nullptr) == nullptr) return false;
    if (ready) return true;
    load_queue_pump();
  }
  runtime::warn_once("map_entry_wait", "map loading: a resident entry never became ready; it is read as empty");
  return false;
}

}  // namespace

std::span<std::uint8_t> map_entry_load(Field& field, std::int32_t entry, std::uint8_t* done, std::uint32_t size) {
  (void)field;
  if (resident_entry(entry, nullptr, nullptr) != nullptr) {
    const bool landed = wait_resident(entry) && !resident_entry_failed(entry);
    // A resident entry whose read failed gives no bytes: the map goes on without it.
    if (done != nullptr) *done = landed ? kLoadDone : kLoadFailed;
    return resident_entry_bytes(entry);
  }
  DiscLoader* loader = &field_loader();
  std::uint32_t bytes = size != 0 ? size : loader->entry_size(entry);
  if (bytes > kMaxEntryBytes) {
    runtime::warn_once("map_entry_size", "map loading: an entry size above 16 MiB was refused; read as empty");
    bytes = 0;
  }
  FieldEntryBuffer& buffer = field_entry_buffer();
  buffer.bytes.assign(bytes, 0);
  buffer.size = bytes;
  std::uint8_t local_done = kLoadPending;
  std::uint8_t* flag = done != nullptr ? done : &local_done;
  *flag = kLoadPending;
  LoadQueue* queue = load_queue();
  if (queue != nullptr) {
    queue->push(entry, buffer.bytes, flag, bytes);
  } else {
    // Without the field's queue (tests, tools) the read is made here, as the queue would make it.
    *flag = bytes > 0 && loader->read_entry(buffer.bytes, entry, bytes) ? kLoadDone : kLoadFailed;
  }
  if (done == nullptr) {
    for (int i = 0; i < kMaxPumps && local_done == kLoadPending; ++i) load_queue_pump();
    // The queue never keeps this call's flag past it.
    if (local_done == kLoadPending && queue != nullptr) queue->cancel_flag(&local_done);
    if (local_done != kLoadDone) {
      // A failed read leaves no zero bytes to be taken for the entry: the map goes on without it.
      if (bytes > 0) {
        runtime::warn_once("map_entry_read", "map loading: entry " + std::to_string(entry) +
                                                 " could not be read; the map goes on without it");
      }
      buffer.bytes.clear();
      buffer.size = 0;
    }
  }
  return std::span<std::uint8_t>(buffer.bytes);
}

std::span<std::uint8_t> entry_bytes(std::int32_t entry) {
  if (resident_entry(entry, nullptr, nullptr) != nullptr) {
    wait_resident(entry);
    return resident_entry_bytes(entry);
  }
  FieldEntryBuffer& buffer = field_entry_buffer();
  return std::span<std::uint8_t>(buffer.bytes).first(std::min<std::size_t>(buffer.size, buffer.bytes.size()));
}

bool sprite_pack_unpack(std::span<const std::uint8_t> packed, std::int32_t id, int first_slot) {
  auto& slots = sprite_pack_slots();
  for (int s = std::max(first_slot, 0); s < kSpritePackSlots; ++s) {
    SpritePackSlot& slot = slots[static_cast<std::size_t>(s)];
    if (slot.id != 0) continue;
    // A pack whose block is not found leaves the slot taken with an empty pack, as the console did.
    slot.data = load_block(packed, 0).value_or(std::vector<std::uint8_t>{});
    slot.id = id;
    slot.flag = packed.size() > kSpritePackFlagByte ? packed[kSpritePackFlagByte] : 0;
    return true;
  }
  return false;
}

bool sprite_pack_require(Field& field, std::int32_t entry) {
  (void)field;
  auto& slots = sprite_pack_slots();
  for (const SpritePackSlot& slot : slots) {
    if (slot.id == entry && entry != 0) return true;
  }
  bool ready = false;
  if (resident_entry(entry, &ready, nullptr) != nullptr && !ready) return false;
  const std::span<std::uint8_t> bytes = entry_bytes(entry);
  if (!sprite_pack_unpack(bytes, entry, 0)) {
    // Every slot is full: the last one is given up for the pack asked for.
    slots.back() = SpritePackSlot{};
    sprite_pack_unpack(bytes, entry, kSpritePackSlots - 1);
  }
  return true;
}

// ---- Sections ----

namespace {

void upload_textures(std::span<const std::uint8_t> section) {
  const std::optional<std::vector<std::uint8_t>> header = load_block(section, 1);
  if (!header) return;
  BlockView table{std::span<std::uint8_t>(const_cast<std::uint8_t*>(header->data()), header->size())};
  std::int64_t textures = std::max<std::int32_t>(table.s32(0), 0);
  std::int64_t palettes = std::max<std::int32_t>(table.s32(4), 0);
  const std::int64_t records_present =
      header->size() > kTextureRecordsOffset
          ? static_cast<std::int64_t>((header->size() - kTextureRecordsOffset) / kTextureRecordBytes)
          : 0;
  if (textures > records_present) {
    runtime::warn_once("map_texture_count",
                       "map loading: a texture count passes its table; only the textures listed are loaded");
    textures = records_present;
  }
  psyq::GpuState& gpu = psyq::gpu_state();
  for (std::int64_t i = 0; i < textures; ++i) {
    const std::size_t at = kTextureRecordsOffset + static_cast<std::size_t>(i) * kTextureRecordBytes;
    const int code = table.u8(at);
    const int mode = table.u8(at + 1);
    const int depth = std::min(mode, 2);
    const int x = kTextureAreaX + (code & 7) * kTexturePageStepX;
    const int y = (code >> 3) * kTexturePageTexels;
    const int units = kTexturePageTexels >> (2 - depth);  // 64, 128 or 256 VRAM columns
    if (x + units > psyq::kVramWidth || y + kTexturePageTexels > psyq::kVramHeight) {
      runtime::warn_once("map_texture_page", "map loading: a texture page outside video memory was skipped");
      continue;
    }
    const std::optional<std::vector<std::uint8_t>> texels = load_block(section, static_cast<std::uint32_t>(2 + i));
    if (!texels) continue;
    const std::size_t words = static_cast<std::size_t>(units) * kTexturePageTexels;
    if (texels->size() < 2 * words) {
      runtime::warn_once("map_texture_short", "map loading: a texture shorter than its page was skipped");
      continue;
    }
    const std::vector<std::uint16_t> pixels = words_of(*texels, words);
    upload_texture(gpu, pixels.data(), depth, 0, x, y, kTexturePageTexels, kTexturePageTexels);
  }
  if (palettes == 0) return;
  const std::optional<std::vector<std::uint8_t>> records =
      load_block(section, static_cast<std::uint32_t>(std::min<std::int64_t>(textures + 2, UINT32_MAX)));
  if (!records) return;
  const std::int64_t present = static_cast<std::int64_t>(records->size() / kPaletteRecordBytes);
  if (palettes > present) {
    runtime::warn_once("map_palette_count",
                       "map loading: a palette count passes its block; only the palettes present are loaded");
    palettes = present;
  }
  if (palettes > psyq::kVramHeight - kPaletteRowBase) {
    runtime::warn_once("map_palette_rows", "map loading: palettes past the last video-memory row were skipped");
    palettes = psyq::kVramHeight - kPaletteRowBase;
  }
  for (std::int64_t j = 0; j < palettes; ++j) {
    const std::size_t at = static_cast<std::size_t>(j) * kPaletteRecordBytes;
    const std::uint8_t kind = (*records)[at];
    std::vector<std::uint16_t> colours =
        words_of(std::span<const std::uint8_t>(*records).subspan(at + kPaletteColoursOffset), kMapPaletteColours);
    // Transparency: kind 0 makes colour 0 of every 16-colour group clear, kind 1 only colour 0.
    if (kind == 0) {
      for (int k = 0; k < kMapPaletteColours; k += kMapPaletteGroup) colours[static_cast<std::size_t>(k)] = 0;
    } else if (kind == 1) {
      colours[0] = 0;
    }
    upload_clut(gpu, colours.data(), 0, kPaletteRowBase + static_cast<int>(j));
  }
}

void keep_map_data(std::span<const std::uint8_t> section) {
  FieldMapData& data = field_map_data();
  data.map_data = load_block(section, 0).value_or(std::vector<std::uint8_t>{});
  const BlockView md = view_of(data.map_data);
  data.step_unit = md.u16(map_head::kStepUnit);
  data.value_6a = md.u16(map_head::kValue6a);
  data.zone_offset = -1;
  data.walk_offset = -1;
  if (data.map_data.empty()) return;
  const std::int64_t zone = md.s32(map_head::kZoneOffset);
  if (zone < 0 || zone + 4 > static_cast<std::int64_t>(data.map_data.size())) {
    runtime::warn_once("map_zone_offset", "map loading: the zone data lie outside the map data; none are used");
    return;
  }
  data.zone_offset = zone;
  data.walk_offset = zone + 4;
}

void keep_script_and_texts(Field& field, std::span<const std::uint8_t> section, std::int32_t map) {
  (void)field;
  FieldMapData& data = field_map_data();
  data.text_block = load_block(section, 1).value_or(std::vector<std::uint8_t>{});
  data.script_block = load_block(section, 0).value_or(std::vector<std::uint8_t>{});
  data.text_start = -1;
  if (!data.text_block.empty()) {
    const std::int64_t start = std::int64_t{view_of(data.text_block).s32(0)} + 8;
    if (start >= 8 && start <= static_cast<std::int64_t>(data.text_block.size())) {
      data.text_start = start;
    } else {
      runtime::warn_once("map_text_start", "map loading: the map texts start outside their block");
    }
  }
  // The mods' patch lines and the door rules see the fresh script before it is bound.
  mods::apply_script_patches(map, data.script_block);
  ap::ap_doors_on_map_load(map, data.script_block);
  FieldMapHooks& hooks = field_map_hooks();
  if (hooks.on_text) hooks.on_text(data.text_block);
  if (hooks.on_script) hooks.on_script();
  if (field_context().field_state.u8(fs::kAfterBattle) != 0) {
    if (ScriptCtx* vm = script_vm()) vm->restore_state();
  }
}

void apply_item_section(std::span<const std::uint8_t> section) {
  std::optional<std::vector<std::uint8_t>> items = load_block(section, 0);
  if (!items) return;
  if (!items->empty()) mods::apply_item_patches(items->data(), items->size());
  // The patched records become the map's item table.
  map_item_table_take(std::move(*items));
}

}  // namespace

void map_scene_setup_bytes(Field& field, std::span<const std::uint8_t> entry, std::int32_t map) {
  const BlockView view{std::span<std::uint8_t>(const_cast<std::uint8_t*>(entry.data()), entry.size())};
  std::int64_t count = std::max<std::int32_t>(view.s32(0), 0);
  const std::int64_t present =
      entry.size() > kSectionTableOffset
          ? static_cast<std::int64_t>((entry.size() - kSectionTableOffset) / kSectionRecordBytes)
          : 0;
  if (count > present) {
    runtime::warn_once("map_section_count",
                       "map loading: a map entry's section count passes the entry; only the sections present load");
    count = present;
  }
  bool script_seen = false;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t record = kSectionTableOffset + static_cast<std::size_t>(i) * kSectionRecordBytes;
    const std::int32_t kind = view.s32(record);
    const std::int32_t offset = view.s32(record + 4);
    if (offset < 0 || static_cast<std::size_t>(offset) >= entry.size()) {
      runtime::warn_once("map_section_offset", "map loading: a map section past the entry's end was skipped");
      continue;
    }
    const std::span<const std::uint8_t> section = entry.subspan(static_cast<std::size_t>(offset));
    switch (kind) {
      case kSectionGraphics:
        upload_textures(section);
        keep_map_data(section);
        break;
      case kSectionScript:
        keep_script_and_texts(field, section, map);
        script_seen = true;
        break;
      case kSectionSpritePack:
        if (!sprite_pack_unpack(section, -1, kFirstSectionPackSlot)) {
          runtime::warn_once("map_sprite_pack_full",
                             "map loading: sprite-pack slots full; a map sprite pack was skipped");
        }
        break;
      case kSectionWorldData:
        // The world section is read in place: its chunks name their packed blocks by offsets from its start.
        if (WorldBg* wbg = world_bg()) world_map_load(*wbg, section);
        break;
      default:
        break;
    }
    if (kind >= kSectionKindSetFirst && kind <= kSectionKindSetLast) {
      section_kind_set() |= 1u << static_cast<unsigned>(kind);
      if (kind == kSectionItems) apply_item_section(section);
    }
  }
  if (!script_seen) {
    // The old script and texts were emptied with the old map: the VM and the windows are handed the empty
    // blocks, so nothing keeps reading the freed ones.
    runtime::warn_once("map_no_script", "map loading: a map entry without script section; the map has no script");
    FieldMapHooks& hooks = field_map_hooks();
    if (hooks.on_text) hooks.on_text(field_map_data().text_block);
    if (hooks.on_script) hooks.on_script();
  }
}

void map_scene_setup(Field& field, std::int32_t entry) {
  const std::int32_t map = field_context().leader.u16(leader::kCurrentMap);
  map_scene_setup_bytes(field, entry_bytes(entry), map);
}

// ---- Placement ----

namespace {

/// Where a fresh leader stands on a field map: the centroid of the first walk record marked 126 (or of the
/// first record), else the map header's start point; whole units.
WholePoint fresh_field_position() {
  FieldMapData& data = field_map_data();
  const BlockView md = view_of(data.map_data);
  if (data.zone_offset >= 0) {
    const auto walk = static_cast<std::size_t>(data.walk_offset);
    std::int64_t count = md.u16(walk + kWalkCount);
    const std::int64_t records = data.zone_offset + std::int64_t{md.s32(walk + kWalkRecordsOffset)};
    const auto size = static_cast<std::int64_t>(data.map_data.size());
    if (count > 0 && (records < 0 || records > size)) {
      runtime::warn_once("map_walk_records", "map loading: the walk records lie outside the map data");
      count = 0;
    } else if (count > (size - records) / static_cast<std::int64_t>(kWalkRecordBytes)) {
      runtime::warn_once("map_walk_count", "map loading: a walk-record count passes the map data");
      count = (size - records) / static_cast<std::int64_t>(kWalkRecordBytes);
    }
    if (count > 0) {
      std::int64_t pick = 0;
      for (std::int64_t i = 0; i < count; ++i) {
        if (md.u8(static_cast<std::size_t>(records + i * std::int64_t{kWalkRecordBytes}) + kWalkRecordMark) ==
            kWalkStartMark) {
          pick = i;
          break;
        }
      }
      const auto at = static_cast<std::size_t>(records + pick * std::int64_t{kWalkRecordBytes});
      std::int32_t sum[3] = {0, 0, 0};
      for (const std::size_t point : kWalkRecordPoints) {
        for (std::size_t axis = 0; axis < 3; ++axis) sum[axis] += md.s16(at + point + 2 * axis);
      }
      return whole_point(sum[0] / 3, sum[1] / 3, sum[2] / 3);
    }
  }
  return whole_point(md.s32(map_head::kStartX), md.s16(map_head::kStartY), md.s32(map_head::kStartZ));
}

/// The leader record's position: whole units, as the map-change operations store it, the battle hand-over saves
/// it and `actor_spawn` takes it.
WholePoint leader_position() {
  const BlockView& ld = field_context().leader;
  return whole_point(ld.s32(leader::kPosX), ld.s32(leader::kPosY), ld.s32(leader::kPosZ));
}

/// The vehicle's parked position for the map in the leader record, whole units.
WholePoint vehicle_position(std::int32_t map) {
  const BlockView& ld = field_context().leader;
  if (map == 1) return whole_point(ld.s32(kLeaderVehicle1X), ld.s32(kLeaderVehicle1Y), ld.s32(kLeaderVehicle1Z));
  return whole_point(ld.s32(kLeaderVehicle23X), ld.s32(kLeaderVehicle23Y), ld.s32(kLeaderVehicle23Z));
}

bool steering_map(std::int32_t map) {
  if (std::find(kNoSteeringMaps.begin(), kNoSteeringMaps.end(), map) != kNoSteeringMaps.end()) return false;
  if (std::find(kNoSteeringMaps2.begin(), kNoSteeringMaps2.end(), map) != kNoSteeringMaps2.end()) return false;
  return map < kNoSteeringRangeFirst || map > kNoSteeringRangeLast;
}

/// Installs music entry w: loads it, hands it to the field music, remembers it as the map's music.
void install_music(Field& field, std::int32_t w) {
  map_entry_load(field, w, nullptr, 0);
  music_install(field, w);
  field_context().leader.set_u16(leader::kMapMusic, static_cast<std::uint32_t>(w));
  MusicInstallState& install = music_install_state();
  if (install.requested_entry == -1) install.requested_entry = w;
}

}  // namespace

// ---- Field::load_map ----

void Field::load_map(Field& field, int map, bool keep, int mode) {
  FieldContext& ctx = field_context();
  const BlockView& sg = ctx.script_globals;
  const BlockView& ld = ctx.leader;
  if ((flag_byte(kFlagByteWorld) & kBitWorldReturn) != 0) mode = 0;
  const bool after_battle = sg.u8(fs::kAfterBattle) != 0;

  // 1. The old map's side state.
  load_queue_requests_clear();
  set_event_timer_start(-1);
  if (Callways* c = callways(); c != nullptr && c->music_kind() != 0) c->stop_music(true);
  set_field_movie_skip(false);
  ctx.movie_frame = 0;
  ctx.vm_byte = 0;
  fx_free_layer_buffers();
  overlays_teardown();
  world_entries_clear();
  afterimage_remove_all();
  party_window_drop_pending();
  voice_banks_enable(load_queue(), false);
  resident_entries_free(1);

  // 2. The disc: its marker entry tells whether the loader still reads the disc the game is on.
  const int disc = ctx.header_block.u8(header::kDisc);
  DiscLoader* loader = &field_loader();
  const bool marker = loader->entry_size(disc + 1 + kDiscMarkerBase) != 0;
  if (marker) {
    for (int i = 0; i < kDiscPumps && load_queue_busy_flag(); ++i) load_queue_pump();
    resident_entries_drop_unloaded();
  } else if (LoadQueue* queue = load_queue()) {
    queue->clear();
  }

  // 3. Scene defaults.
  music_install_state().busy = 0;
  FieldSceneFlags& scene = field_scene_flags();
  scene.parallax_x = scene.parallax_y = FieldSceneFlags::kNoScrollOverride;
  scene.box_cull = scene.cells_shown = scene.windows_shown = 1;
  scene.colour_rate = 100;
  sg.set_u8(kSgCountdownByte, 2);
  ctx.frames_this_tick = 1;
  ctx.pad_held = {};
  ctx.pad_latched = {};
  ctx.pad_repeat = {};

  // 4. The leader's slot.
  const bool first_slot_leads = (flag_byte(kFlagByteLeader) & 0x02) != 0;
  const int leader_slot = first_slot_leads ? 0 : 1;
  ld.set_u8(leader::kSlot, static_cast<std::uint32_t>(leader_slot));
  ld.set_u8(leader::kOnFieldMap, first_slot_leads ? 1 : 0);
  if (sg.u8(kSgRestorePalettes) != 0) {
    restore_sprite_pack_palettes();
    sg.set_u8(kSgRestorePalettes, 0);
  }

  // 5. Map kind and resident entries.
  const bool was_world = sg.u8(fs::kWorldMap) != 0;
  if (!after_battle && was_world && world_bg() != nullptr) world_map_free_data(world_bg());
  const bool world = is_world_map(map);
  sg.set_u8(fs::kWorldMap, world ? 1 : 0);
  ld.set_u16(leader::kCurrentMap, static_cast<std::uint32_t>(map));
  resident_entries_for_map(map);

  // 6. The entry list.
  MapEntryList list;
  int pack_start = kFirstSectionPackSlot;
  const std::uint8_t world_flags = flag_byte(kFlagByteWorld);
  const bool ridden = (world_flags & kBitVehicleRidden) != 0;
  if (!world) {
    map_entry_list(list, after_battle ? -1 : map, 0, 0);
  } else {
    if (!after_battle && !keep) {
      ld.set_s32(leader::kPosX, kWorldStartX);
      ld.set_s32(leader::kPosY, kWorldStartY);
      ld.set_s32(leader::kPosZ, kWorldStartZ);
      ld.set_u16(leader::kWorldView, kWorldStartView);
    }
    if ((world_flags & (kBitVehicleOwned | kBitVehicleRidden)) == (kBitVehicleOwned | kBitVehicleRidden)) {
      const WholePoint v = vehicle_position(map);
      ld.set_s32(leader::kPosX, v.x.value);
      ld.set_s32(leader::kPosY, v.y.value);
      ld.set_s32(leader::kPosZ, v.z.value);
    }
    if (after_battle) {
      map_entry_list(list, -1, 0, 0);
    } else {
      map_entry_list(list, map, ld.s32(leader::kPosX), ld.s32(leader::kPosZ));
    }
    pack_start = 0;
  }

  // 7. The old scene goes.
  actor_world_reset(actor_system());
  actor_delete(actor_system(), -1);
  msg_windows_free(-1);
  FieldMapData& data = field_map_data();
  data.map_data.clear();
  data.text_block.clear();
  data.script_block.clear();
  data.zone_offset = data.walk_offset = data.text_start = -1;
  for (int s = pack_start; s < kSpritePackSlots; ++s)
    sprite_pack_slots()[static_cast<std::size_t>(s)] = SpritePackSlot{};
  bg_renderer_destroy();
  glow_fx_destroy();
  world_bg_destroy();
  cam_script_destroy(cam_script(), kCamScriptTeardown);

  // 8. The other disc.
  if (!marker) field_change_disc(field, disc + 1, true);

  // 9. Music.
  MusicInstallState& install = music_install_state();
  install.requested_entry = -1;
  const std::int32_t map_music = ld.s16(leader::kMapMusic);
  const bool normal_encounter = sg.u8(fs::kExitKind) == 0;
  std::int32_t returned = -1;
  if (after_battle) {
    HandoffStore* store = ctx.handoff_store != nullptr ? ctx.handoff_store : &game_context()->handoffs;
    if (void* block = store->find(kHandoffBattleResult2)) {
      std::int16_t word = 0;
      std::memcpy(&word, block, sizeof word);
      install.requested_entry = -std::int32_t{word};
      if (music_set(map_music) && normal_encounter && word < -1) returned = -std::int32_t{word};
      const HandoffStore::FreeBlock free_block = store->free_function(kHandoffBattleResult2);
      store->release(kHandoffBattleResult2);
      if (free_block != nullptr) free_block(block);
    }
    if (world && normal_encounter && music_set(map_music)) mode = 2;
  }
  if (mode < 0) mode = 0;
  std::int32_t music = -1;
  if (!world) {
    if (mode == 1) {
      if (music_set(map_music)) music = map_music;
    } else if (mode == 2) {
      if (const std::int32_t resident = resident_music_entry(); resident != 0) music = resident;
    } else {
      music = returned;
    }
  } else if (mode == 1) {
    music = ridden ? kVehicleMusic : (music_set(map_music) ? map_music : -1);
  } else if (mode >= 2 && ridden && map_music != kVehicleMusic) {
    music = kVehicleMusic;
  }
  if (music > 0) install_music(field, music);

  // 10-11. Sprite packs (field maps) or the world data (world maps).
  if (!world) {
    auto& slots = sprite_pack_slots();
    for (int s = 0; s < 2; ++s) {
      const std::int32_t entry = std::max<std::int32_t>(list.entries[static_cast<std::size_t>(3 + s)], 0);
      SpritePackSlot& slot = slots[static_cast<std::size_t>(s)];
      if (slot.id == entry && !slot.data.empty()) continue;
      slot = SpritePackSlot{};
      if (entry == 0) continue;
      map_entry_load(field, entry, nullptr, 0);
      sprite_pack_require(field, entry);
    }
  } else {
    if ((world_flags & kBitVehicleOwned) != 0) world_load_extra_model(field, kVehicleModelEntry, 1);
    if ((world_flags & kBitExtraModel) != 0) world_load_extra_model(field, kExtraModelEntry, 3);
    if ((flag_byte(kFlagByteWorld2) & 0x01) != 0) world_load_extra_model(field, kActor14ModelEntry, 4);
    const std::int32_t world_entry = list.entries[3];
    map_entry_load(field, world_entry, nullptr, 0);
    const std::span<std::uint8_t> world_data = entry_bytes(world_entry);
    std::vector<std::uint8_t> copy;
    if (after_battle) {
      world_load_party_sprites(world_data);
      resident_entry_release(world_entry);
      const std::span<std::uint8_t> extra = map_entry_load(field, list.entries[0], nullptr, 0);
      copy.assign(extra.begin(), extra.end());
    } else {
      const BlockView wd{world_data};
      const std::int64_t size = static_cast<std::int64_t>(world_data.size());
      const std::int64_t part = wd.s32(0);
      const std::int64_t music_begin = wd.s32(4);
      const std::int64_t music_end = wd.s32(8);
      if (part >= 0 && part <= size) {
        world_load_party_sprites(world_data.subspan(static_cast<std::size_t>(part)));
      } else {
        runtime::warn_once("world_data_offset", "map loading: the world data lie outside their entry");
      }
      if (music_begin >= 0 && music_begin <= music_end && music_end <= size) {
        copy.assign(world_data.begin() + music_begin, world_data.begin() + music_end);
      } else {
        runtime::warn_once("world_music_offset", "map loading: the world music data lie outside their entry");
      }
    }
    if (mode == 2 && !ridden) {
      FieldEntryBuffer& buffer = field_entry_buffer();
      buffer.bytes = copy;
      buffer.size = static_cast<std::uint32_t>(copy.size());
      music_install(field, 0);
      ld.set_u16(leader::kMapMusic, static_cast<std::uint32_t>(kWorldMusicBase + (map == 1 ? 1 : 0)));
    }
    resident_entry_release(world_entry);
    world_bg_create();
  }
  if (!world) {
    bg_renderer_create();
    cam_script_create();
  }

  // 12. The map entry's sections.
  section_kind_set() = 0;
  LeaderControlMode& control = leader_control_mode();
  control.blob_shadows = 0;
  music_release(false);
  map_entry_load(field, list.entries[2], nullptr, 0);
  map_scene_setup(field, list.entries[2]);
  if (BgRenderer* bg = bg_renderer()) bg->setup_layers();
  // The scene is built: the actors' view comes from the new map's header.
  actor_world_setup_view(actor_system());
  resident_entries_free(-1);
  music_release(true);
  if ((section_kind_set() & (1u << kSectionLeaderControl)) != 0) control.blob_shadows = 1;

  // 13. Back from a battle.
  const bool lost_from_field =
      ctx.header_block.s16(header::kBattleResult) == kBattleLost && sg.u8(fs::kBattleFromField) != 0;
  if (after_battle) {
    // The actors kept over the battle come back at their places (handoff block 11).
    actors_restore(actor_system());
    if (!world) {
      if (BgRenderer* bg = bg_renderer()) bg->restore_state();
    } else {
      world_entries_restore();
    }
    if (normal_encounter || lost_from_field) {
      if (ScreenFade* fade = screen_fade()) fade->push(kReturnFadeMode, kReturnFadeFrames, 0, 0);
    }
    const int groups = sg.s8(kSgWalkGroupCount);
    for (int i = 0; i < groups; ++i) {
      const std::int8_t group = sg.s8(kSgWalkGroups + static_cast<std::size_t>(i));
      walk_group_set_enabled(group & 0x7f, group >= 0);
    }
  }

  // 14-15. The leader (and on the world map the vehicle and actor 14).
  Actor* leader_actor = nullptr;
  if (!after_battle) {
    sg.set_u8(kSgFreshPlacement, 0);
    sg.set_u8(kSgWalkGroupCount, 0);
    int direction = kDefaultDirection;
    int brightness = kDefaultBrightness;
    WholePoint position = leader_position();
    if (keep) {
      direction = (ld.u16(leader::kFacing) & 0xfff) * 360 / 4096;
      brightness = ld.u8(leader::kBrightness);
    } else if (!world) {
      position = fresh_field_position();
    }
    if (!(world && ridden)) {
      leader_actor = actor_spawn(actor_system(), leader_slot, leader_slot, position, direction, brightness, -1, -1,
                                 kLeaderSpawnFlags);
      actor_flags_or(leader_actor, 0, kLeaderPlacedFlags);
    }
    sg.set_u16(fs::kControlSlot, 0xFFFF);
    if (world && (world_flags & kBitVehicleOwned) != 0) {
      const WholePoint v = vehicle_position(map);
      const int slot = ridden ? leader_slot : kVehicleParkedSlot;
      Actor* vehicle = actor_spawn(actor_system(), slot, slot, v, direction, brightness, -1, -1, kLeaderSpawnFlags);
      const std::string line = "world: vehicle 1 (the Wyvarn) " + std::string(ridden ? "ridden" : "parked") + " at " +
                               std::to_string(v.x.value) + "," + std::to_string(v.y.value) + "," + std::to_string(v.z.value) +
                               " on map " + std::to_string(map);
      runtime::trace(line.c_str());
      if (vehicle != nullptr) vehicle->vehicle_kind = kVehicleKind;
      WorldMapState& state = world_map_state();
      if (ridden) {
        state.encounter_kind_cache = static_cast<std::uint32_t>(kWorldRiddenValue);
        state.encounter_zone_cache = static_cast<std::uint8_t>(kWorldRiddenMode);
        if (ControllerActor* c = as_controller(vehicle); c != nullptr) {
          c->thrust = 0;
          c->climb = 0;
        }
      } else {
        state.encounter_zone_cache = static_cast<std::uint8_t>(kWorldParkedMode);
      }
      if ((flag_byte(kFlagByteWorld2) & 0x01) != 0) {
        const WholePoint p = whole_point(ld.s32(kLeaderActor14X), ld.s32(kLeaderActor14Y), ld.s32(kLeaderActor14Z));
        Actor* a14 = actor_spawn(actor_system(), kActor14Slot, kActor14Slot, p, ld.s16(kLeaderActor14Dir), brightness,
                                 -1, -1, kLeaderSpawnFlags);
        if (a14 != nullptr) a14->vehicle_kind = kActor14Kind;
      }
    }
  }
  if (leader_actor == nullptr) leader_actor = actor_by_slot(leader_slot);

  // 16-17. The background follows the leader (after a battle it keeps the state restore_state gave it).
  if (!world) {
    if (BgRenderer* bg = bg_renderer(); bg != nullptr && leader_actor != nullptr && !after_battle) {
      actor_update_screen_pos(leader_actor);
      bg->target_x = static_cast<std::uint16_t>(actor_screen_x(leader_actor));
      bg->target_y = static_cast<std::uint16_t>(actor_screen_y(leader_actor) - kScrollFollowOffset);
      bg->apply_scroll();
      // The first scroll of a fresh map is proportional; from then on the target stays centred.
      bg->proportional_x = 0;
      bg->proportional_y = 0;
      bg->override_x = kBgNoOverride;
      bg->override_y = kBgNoOverride;
      bg->view_224 = view_of(data.map_data).u16(bg_head::kHeight) > kBgScreenHeight ? 1 : 0;
    }
  } else if (WorldBg* wbg = world_bg()) {
    wbg->set_heading(ld.u16(leader::kWorldView));
    wbg->set_position(ld.s32(leader::kPosX), ld.s32(leader::kPosZ));
  }

  // 18. Encounter and exit state.
  if (sg.u8(fs::kExitKind) != 0) {
    ld.set_u16(leader::kMapMusic, 0);
  } else {
    sg.set_u8(fs::kEncountersHeld, 0);
    sg.set_u8(kSgLeaderSlotCopy, static_cast<std::uint32_t>(leader_slot));
  }
  sg.set_u8(fs::kAfterBattle, 0);
  ctx.encounter_armed = 0;
  ctx.encounter_prepared = 0;

  // 19. The walk counter and the frame's state.
  const std::int32_t walked = sg.s32(fs::kWalkCounter);
  if (sg.u8(fs::kEncounterRate) == 0 || walked < 0) {
    sg.set_s32(fs::kWalkCounter, 0);
    ctx.poison_threshold = 1;
  } else if (walked > kWalkCounterCap) {
    sg.set_s32(fs::kWalkCounter, kWalkCounterCap);
    ctx.poison_threshold = 1;
  }
  ctx.field_active = 1;
  scene.enabled = 1;
  ctx.frames_this_tick = 1;
  if (ScreenFade* fade = screen_fade()) {
    fade->map_flag = 1;
    fade->map_data = data.map_data;
  }
  sg.set_s32(fs::kEncounterAt, 0);
  if (Notice* notice = field_notice()) notice->timer = 0;
  field_bg_tint().on = false;
  psyq::gpu_reset(1);

  // 20. The screen, unless a fade is running.
  const ScreenFade* fade = screen_fade();
  if (fade == nullptr || !fade->busy(-1)) field_set_screen_areas();

  // 21. Timing and drawing for the map kind.
  FieldRenderContext* rc = field_render_context();
  if (world) {
    actor_flags_or(leader_actor, 0, kActorFlagWorld);
    const std::optional<std::string> vsync = runtime::getenv_utf8("KV_WORLD_VSYNC");
    ctx.vblank_wait = world_vblank_wait(vsync ? vsync->c_str() : nullptr);
    if (rc != nullptr) {
      rc->set_field_mode(false);
      rc->set_clear_colour(0, 0, 0);
    }
  } else {
    actor_flags_and(leader_actor, 0, ~kActorFlagWorld);
    ctx.vblank_wait = 0;
    const BlockView md = view_of(data.map_data);
    if (rc != nullptr) {
      rc->set_field_mode(true);
      rc->set_clear_colour(md.u8(map_head::kClearRed), md.u8(map_head::kClearGreen), md.u8(map_head::kClearBlue));
    }
    control.camera_relative = (md.u16(map_head::kViewB) < md.u16(map_head::kViewA) && steering_map(map)) ? 1 : 0;
  }

  // 22. Both buffers start clean.
  if (rc != nullptr) {
    for (int i = 0; i < 2; ++i) {
      rc->flip();
      rc->clear_ordering_tables();
    }
  }
  ctx.loaded_save = 0;
  sg.set_u8(fs::kExitKind, 0);
  actor_step(actor_system(), leader_slot);

  // 23. A lost battle ends the game; a pending world return starts.
  if (lost_from_field) {
    field_begin_game_over(field);
  } else if ((world_flags & kBitWorldReturn) != 0) {
    sg.set_u16(fs::kControlSlot, 0xFFFF);
    field.state = kStateWorldReturn;
    world_mount_after_load(field);
  }

  // 24.
  ctx.voice_banks_forced = 0;
}

// ---- Disc change ----

void field_change_disc(Field& field, int disc_index, bool keep_screen) {
  (void)field;
  DiscLoader* loader = &field_loader();
  if (loader->insert_disc(disc_index) || disc_archive(disc_index) != nullptr) return;
  // Without any disc, or once the player chose to go on without this one, there is nothing to ask for.
  if (loader->archive == nullptr || disc_carried_on(disc_index)) return;
  psyq::gpu_reset(0);
  psyq::set_display_enabled(0);
  std::vector<std::uint16_t> kept_a;
  std::vector<std::uint16_t> kept_b;
  if (keep_screen) {
    voice_banks_enable(load_queue(), false);
    if (LoadQueue* queue = load_queue()) queue->clear();
    resident_entries_free(-1);
    kept_a.resize(static_cast<std::size_t>(kKeptRectA.w) * kKeptRectA.h);
    kept_b.resize(static_cast<std::size_t>(kKeptRectB.w) * kKeptRectB.h);
    psyq::download_vram_rect(&kKeptRectA, kept_a.data());
    psyq::download_vram_rect(&kKeptRectB, kept_b.data());
  }
  fx_free_layer_buffers();
  disc_swap_screen(disc_index);
  if (psyq::SoundDriver* sound = field_context().sound_state)
    psyq::snd_play_sfx(*sound, kDiscSwapSound, 0, kDiscSwapVolume);
  if (!keep_screen) return;
  psyq::upload_vram_rect(&kKeptRectA, kept_a.data());
  psyq::upload_vram_rect(&kKeptRectB, kept_b.data());
  FieldRenderContext* rc = field_render_context();
  if (rc == nullptr) return;
  rc->clear_screens();
  field_set_screen_areas();
  if (rc->current_buffer != nullptr) {
    psyq::apply_display_env(&rc->current_buffer->display_env);
    psyq::apply_draw_env(&rc->current_buffer->draw_env);
  }
  rc->flip();
  rc->clear_ordering_tables();
}

}  // namespace kv::game::field
