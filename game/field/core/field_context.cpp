// The field-wide context and its binding to the game context, the field state block for a new game or a loaded
// save, the start-state reset of the field globals, the system graphics and the field image access.
#include "game/field/core/field_context.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "disc/file_image.h"
#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/encounters.h"
#include "game/field/core/field_state_env.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/text/party_window.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/controller.h"
#include "runtime/host/runtime.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::field {
namespace {

// The field program's number: its file image holds the console tables read here.
constexpr std::int32_t kFieldProgramImage = 3100;

// Console tables of the field program image.
constexpr std::uint32_t kMapMusicTable = 0x800750ccu;  // u16 entries; a save names the k-th as k (1 to 90)
// A saved number outside 1 to 90 means no music; saved_music_entry checks both ends before it
// indexes the table.
constexpr std::int32_t kMapMusicFirst = 1;
constexpr std::int32_t kMapMusicLast = 90;

// Name texts of the field program image: console address and byte count.
struct NameText {
  std::uint32_t address;
  std::size_t size;
};
constexpr NameText kWorldStartName{0x800734d0u, 7};  // name slot 0 of a new game on the world map
constexpr NameText kFieldStartName{0x800734c8u, 5};  // name slot 1 of a new game on a field map
// Name slots 2 to 11.
constexpr NameText kOtherNames[] = {
    {0x800734d8u, 7}, {0x800734e0u, 7}, {0x800734e8u, 5}, {0x800734f0u, 7}, {0x800734f8u, 7},
    {0x80073500u, 5}, {0x80073508u, 6}, {0x80073510u, 7}, {0x80073518u, 5}, {0x80073520u, 8},
};

// The start values of a new game's leader record.
constexpr std::int16_t kNoMapMusic = -1;
constexpr std::uint8_t kStartBrightness = 128;
constexpr std::uint8_t kStartByte118 = 3;
constexpr std::int32_t kProgressFieldStart = 3;
constexpr std::int32_t kProgressWorldStart = 4;
// Only the default: a start map given to the runtime replaces it for one new game.
constexpr std::uint16_t kFieldStartMap = 7;
constexpr std::uint16_t kWorldStartMap = 18;
// Bit 1 of flag byte 0: the leader is the second slot's member (a new game on a field map).
constexpr std::uint8_t kFlag0FieldStart = 0x02;

// The camp menu's position block (handoff block 14): the saved leader record, then the saved flag bits.
constexpr std::size_t kSavedLeaderBytes = 672;
// The saved flags follow the leader record directly, at byte 672 of the block, so the two parts
// together take 1,040 bytes.
constexpr std::size_t kSavedFlagBytes = 368;

// Game header values a new game clears.
constexpr std::size_t kHeaderPlayValue = 0x10;  // 64 bits

// Member stats: the name of the first record.
constexpr std::size_t kStatsName = 0x24;

// System graphics: the archive entry and the places of its parts.
constexpr int kTexture1X = 384, kTexture1Y = 256;
constexpr int kTexture2X = 384, kTexture2Y = 456;
constexpr int kTexture2Width = 256, kTexture2Height = 48;  // 4-bit texels
constexpr std::size_t kTexture2Offset = 0x208;
constexpr int kPalette1Y = 511, kPalette2Y = 510;
// One palette row holds 16 groups of 16 colours, 512 bytes in all.
constexpr std::size_t kSystemPaletteColours = 256;
constexpr std::size_t kSystemPaletteGroup = 16;

// Owns the unpacked bytes. The spans given out by field_system_graphics and its part function
// point into this vector and end with the next install.
struct SystemGraphics {
  std::vector<std::uint8_t> unpacked;
};
SystemGraphics& system_graphics_store() {
  static SystemGraphics instance;
  return instance;
}

// The block the field runs on when the handoff store has no room for block 9 (reported once).
FieldStateBlock& spare_state_block() {
  // Static storage, so the spare outlives every view bound to it and keeps its contents from one
  // use to the next.
  static FieldStateBlock block;
  return block;
}

// The store hands back a bare pointer, so the size passed in has to be the block's real size. A
// missing block gives an empty view, not an error.
BlockView view_of_block(HandoffStore& store, std::int32_t id, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(store.find(id));
  if (bytes == nullptr) return {};
  return BlockView{std::span<std::uint8_t>(bytes, size)};
}

// Copies a zero-terminated text into a name slot, keeping the slot's last byte 0.
void set_name_slot(const BlockView& leader_record, int slot, std::span<const std::uint8_t> text) {
  const std::size_t base = leader::kNameSlots + static_cast<std::size_t>(slot) * leader::kNameSlotBytes;
  // Leaves room for the slot's last byte: at most 19 of its 20 bytes are written.
  const std::size_t n = std::min(text.size(), leader::kNameSlotBytes - 1);
  // Stops at the zero without writing one, so the slot must have been cleared beforehand for a
  // shorter name to end correctly.
  for (std::size_t i = 0; i < n && text[i] != 0; ++i) leader_record.set_u8(base + i, text[i]);
}

// Copies the name text's bytes whole (at most 8, inside the 20-byte slot), as the console game does.
void set_name_from_image(const BlockView& leader_record, int slot, const NameText& name) {
  const std::uint8_t* bytes = field_image_ptr(name.address, name.size);
  if (bytes == nullptr) return;  // the slot stays empty without the field image
  const std::size_t base = leader::kNameSlots + static_cast<std::size_t>(slot) * leader::kNameSlotBytes;
  for (std::size_t i = 0; i < name.size; ++i) leader_record.set_u8(base + i, bytes[i]);
}

// The span runs from the first record's name to the end of the whole stats block, not to the end
// of the name; set_name_slot cuts it at the zero or the slot's length.
std::span<const std::uint8_t> member0_name(const FieldContext& ctx) {
  const BlockView name = ctx.member_stats.sub(kStatsName, kMemberStatsSize - kStatsName);
  if (!name.valid()) return {};
  return std::span<const std::uint8_t>(name.data(), name.size());
}

// Writes through the block it is given rather than the context's leader view, which may not be
// bound yet. The header and member views must be bound already, since the start kind and the first
// member's name come from them.
void new_game_leader(FieldContext& ctx, const BlockView& block) {
  const BlockView leader_record = block.sub(kLeaderRecordOffset, kLeaderRecordBytes);
  const BlockView flags = block.sub(kFlagBitsOffset, kFlagBitsBytes);
  leader_record.set_s32(leader::kPosX, 0);
  leader_record.set_s32(leader::kPosY, 0);
  leader_record.set_s32(leader::kPosZ, 0);
  leader_record.set_u16(leader::kMapMusic, static_cast<std::uint16_t>(kNoMapMusic));
  leader_record.set_u8(leader::kBrightness, kStartBrightness);
  leader_record.set_u8(leader::kBrightness + 1, 0);
  leader_record.set_u8(leader::kBrightness + 2, 0);
  leader_record.set_u8(leader::kNewGameByte, kStartByte118);
  const std::span<const std::uint8_t> hero_name = member0_name(ctx);

  runtime::Runtime& rt = runtime::runtime_instance();
  bool start_map_given = false;
  // The two starts mirror each other: on the world map the leader is slot 1 and the first member's
  // name goes to name slot 1, on a field map both are slot 0, and the other of the two slots gets
  // a name from the image.
  if (ctx.header_block.u8(header::kWorldStart) != 0) {
    leader_record.set_s32(leader::kProgress, kProgressWorldStart);
    leader_record.set_u8(leader::kSlot, 1);
    leader_record.set_u8(leader::kOnFieldMap, 0);
    leader_record.set_u16(leader::kCurrentMap, kWorldStartMap);
    set_name_from_image(leader_record, 0, kWorldStartName);
    set_name_slot(leader_record, 1, hero_name);
  } else {
    leader_record.set_s32(leader::kProgress, kProgressFieldStart);
    leader_record.set_u8(leader::kSlot, 0);
    leader_record.set_u8(leader::kOnFieldMap, 1);
    leader_record.set_u16(leader::kCurrentMap, kFieldStartMap);
    if (rt.start_map >= 0) {
      start_map_given = true;
      leader_record.set_u16(leader::kCurrentMap, static_cast<std::uint32_t>(rt.start_map));
      // Used up at once, so a later new game in the same run starts on the default map again.
      rt.start_map = -1;
      // Script globals from the environment apply only together with a given start map; an
      // ordinary new game ignores them.
      if (const auto text = runtime::getenv_utf8("KV_SCRIPT_GLOBALS")) {
        apply_script_globals(*text, block.sub(kScriptGlobalsOffset, kScriptGlobalsBytes));
      }
    }
    // Sets the one bit and keeps the rest of the byte.
    flags.set_u8(0, flags.u8(0) | kFlag0FieldStart);
    set_name_slot(leader_record, 0, hero_name);
    set_name_from_image(leader_record, 1, kFieldStartName);
  }
  for (std::size_t i = 0; i < std::size(kOtherNames); ++i) {
    // The list's index 0 belongs to name slot 2, so its ten texts fill slots 2 to 11.
    set_name_from_image(leader_record, static_cast<int>(i) + 2, kOtherNames[i]);
  }
  // The 64-bit value is cleared as two 32-bit words.
  ctx.header_block.set_u32(kHeaderPlayValue, 0);
  ctx.header_block.set_u32(kHeaderPlayValue + 4, 0);
  ctx.header_block.set_s32(header::kMoney, 0);
  // Called last, so that the block it receives already holds the start map, names and flags set
  // above.
  ap::hub_new_game(block.bytes, start_map_given);
}

// Uploads a 256-colour row whose colour 0 of every group of 16 is made transparent.
void upload_system_palette(std::span<const std::uint8_t> colours, int y) {
  // A short palette is not uploaded at all, which leaves the row in video memory as it was.
  if (colours.size() < kSystemPaletteColours * 2) return;
  std::vector<std::uint16_t> row(kSystemPaletteColours);
  for (std::size_t i = 0; i < kSystemPaletteColours; ++i) {
    // Colours 0, 16, 32 and so on up to 240 become 0, the value the console's GPU does not draw,
    // whatever the data holds there.
    row[i] =
        (i % kSystemPaletteGroup == 0) ? 0 : static_cast<std::uint16_t>(colours[2 * i] | (colours[2 * i + 1] << 8));
  }
  upload_clut(psyq::gpu_state(), row.data(), 0, y);
}

// Uploads w x h 16-bit units at (x, y) when that many bytes are there.
void upload_units(std::span<const std::uint8_t> texels, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // Halving the size rather than doubling the count compares whole units; when there are too few,
  // nothing is uploaded instead of a partly filled picture.
  if (texels.size() / 2 < count) return;
  std::vector<std::uint16_t> units(count);
  for (std::size_t i = 0; i < count; ++i)
    units[i] = static_cast<std::uint16_t>(texels[2 * i] | (texels[2 * i + 1] << 8));
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::upload_vram_rect(&rect, units.data());
}

// The bytes of the unpacked system graphics from a 32-bit offset read at `at`; empty when outside.
std::span<const std::uint8_t> graphics_at_offset(std::span<const std::uint8_t> u, std::size_t base, std::size_t at,
                                                 std::size_t extra) {
  // The offset word is read at an absolute position but counts from `base`: with base 0x100, a
  // stored 0x40 and extra 4, the span starts at 0x144.
  const auto offset = runtime::load_u32le(u, at);
  if (!offset) return {};
  const std::size_t start = base + static_cast<std::size_t>(*offset) + extra;
  // The first test catches a sum that wrapped round, the second one that lies past the end; a
  // start exactly at the end gives an empty span.
  if (start < base || start > u.size()) return {};
  return u.subspan(start);
}

// Reads the stored graphics, so the install has to come first. Each part is checked by itself, and
// a bad offset only skips the uploads that depend on it.
void upload_system_graphics() {
  const std::span<const std::uint8_t> u = system_graphics_store().unpacked;
  const auto c = runtime::load_u32le(u, 12);
  if (c && *c < u.size()) {
    const std::size_t cb = *c;
    // Texture 1: width in 16-bit units, height, then the texels.
    const std::span<const std::uint8_t> texture = graphics_at_offset(u, cb, cb + 4, 0);
    // An empty span yields no width or height, and having both proves that the four header bytes
    // skipped below exist.
    const auto w = runtime::load_u16le(texture, 0);
    const auto h = runtime::load_u16le(texture, 2);
    if (w && h) upload_units(texture.subspan(4), kTexture1X, kTexture1Y, *w, *h);
    upload_system_palette(graphics_at_offset(u, cb, cb, 4), kPalette1Y);
  }
  const auto d = runtime::load_u32le(u, 16);
  if (d && *d < u.size()) {
    const std::span<const std::uint8_t> block = u.subspan(*d);
    // The texture needs 64 * 48 = 3,072 units, or 6,144 bytes, after its offset; upload_units
    // checks that they are there.
    if (block.size() > kTexture2Offset) {
      // 256 4-bit texels are 64 units of video memory.
      upload_units(block.subspan(kTexture2Offset), kTexture2X, kTexture2Y, kTexture2Width / 4, kTexture2Height);
    }
    if (block.size() > 4) upload_system_palette(block.subspan(4), kPalette2Y);
  }
  psyq::gpu_sync(0);
}

}  // namespace

FieldContext& field_context() {
  static FieldContext instance;
  return instance;
}

// Falls back to the game context when the field is not bound. That context must exist by then,
// because it is dereferenced without a test.
DiscLoader& field_loader() {
  if (DiscLoader* disc = field_context().disc) return *disc;
  return game_context()->loader;
}

// May return null when neither a driver nor a game context is bound, so callers have to check;
// field_or_game_sound_driver is the variant that returns a reference.
psyq::SoundDriver* field_sound_driver() {
  FieldContext& c = field_context();
  if (c.sound_state != nullptr) return c.sound_state;
  return c.game_ctx != nullptr ? &c.game_ctx->sound : nullptr;
}

psyq::SoundDriver& field_or_game_sound_driver() {
  if (psyq::SoundDriver* d = field_context().sound_state) return *d;
  return game_context()->sound;
}

// The pointer and its free function are fetched while the store still knows the id, and the block
// leaves the store before its memory goes, so the store never holds a freed pointer. A block
// without a free function is released but not freed.
void free_handoff_block(HandoffStore& store, std::int32_t id) {
  void* block = store.find(id);
  HandoffStore::FreeBlock free_block = store.free_function(id);
  store.release(id);
  if (block != nullptr && free_block != nullptr) free_block(block);
}

bool field_on_world_map() { return field_context().field_state.u8(fs::kWorldMap) != 0; }

std::int32_t field_control_slot() { return field_context().field_state.s16(fs::kControlSlot); }

// Keeps the low 16 bits; -1 is stored as 0xFFFF and read back as -1 by field_control_slot, which
// reads the word as signed.
void set_field_control_slot(std::int32_t slot) {
  field_context().field_state.set_u16(fs::kControlSlot, static_cast<std::uint32_t>(slot));
}

// The argument is the offset of a button mask in the game header, not a button: any one held
// button of that mask is enough.
bool field_button_held(std::size_t header_word) {
  const FieldContext& c = field_context();
  return (c.pad_held[0] & c.header_block.u16(header_word)) != 0;
}

// Keeps pointers into the game context, which must therefore outlive the binding. The field state
// block is bound separately by bind_field_state_views.
void bind_field_context(GameContext& game) {
  FieldContext& ctx = field_context();
  ctx.game_ctx = &game;
  ctx.handoff_store = &game.handoffs;
  ctx.disc = &game.loader;
  ctx.pad = &game;
  ctx.sound_state = &game.sound;
  // The views are taken as the store stands now: a block that is added or replaced later is seen
  // only after binding again.
  ctx.header_block = view_of_block(game.handoffs, kHandoffGameHeader, GameHeaderBlock::kSize);
  ctx.inventory_block = view_of_block(game.handoffs, kHandoffInventory, InventoryBlock::kSize);
  ctx.member_status = view_of_block(game.handoffs, kHandoffMemberStatus, MemberStatusBlock::kSize);
  ctx.member_stats = view_of_block(game.handoffs, kHandoffMemberStats, MemberStatsBlock::kSize);
  pad_set_option(1);
}

// The views point into the block, so it must stay alive until unbind_field_state_views runs or
// another block is bound.
void bind_field_state_views(FieldStateBlock& block) {
  FieldContext& ctx = field_context();
  ctx.state_block = BlockView{block.bytes};
  ctx.script_vm_area = ctx.state_block.sub(kValueStackOffset, kValueStackBytes);
  ctx.flag_bits = ctx.state_block.sub(kFlagBitsOffset, kFlagBitsBytes);
  ctx.script_globals = ctx.state_block.sub(kScriptGlobalsOffset, kScriptGlobalsBytes);
  // The field state and the script globals are the same bytes under two names: a write through one
  // shows in the other, so a script can change the state values the field code reads.
  ctx.field_state = ctx.script_globals;
  ctx.leader = ctx.state_block.sub(kLeaderRecordOffset, kLeaderRecordBytes);
  // The walk counter and the encounter point start again at every field entry.
  ctx.field_state.set_s32(fs::kWalkCounter, 0);
  ctx.field_state.set_s32(fs::kEncounterAt, 0);
}

// Only drops the views; the block stays with its owner.
void unbind_field_state_views() {
  FieldContext& ctx = field_context();
  ctx.state_block = {};
  ctx.script_vm_area = {};
  ctx.flag_bits = {};
  ctx.script_globals = {};
  ctx.field_state = {};
  ctx.leader = {};
}

// Null both before the context is bound and when the store holds no such block.
FieldStateBlock* field_state_block() {
  FieldContext& ctx = field_context();
  if (ctx.handoff_store == nullptr) return nullptr;
  return ctx.handoff_store->find_as<FieldStateBlock>(kHandoffFieldState);
}

FieldStateBlock& field_state_block_or_spare() {
  if (FieldStateBlock* block = field_state_block()) return *block;
  runtime::warn_once("field-state-block", "field: no room for the field state block; using a spare one");
  return spare_state_block();
}

// Does nothing when the block already exists, so a running game's state is never overwritten by a
// second call. It needs bind_field_context first, for the store and for the values that
// new_game_leader reads.
void field_state_block_create() {
  FieldContext& ctx = field_context();
  if (ctx.handoff_store == nullptr || ctx.handoff_store->find(kHandoffFieldState) != nullptr) return;
  HandoffStore& store = *ctx.handoff_store;
  // The unique pointer owns the block until the store has accepted it, so a refused block is freed
  // on return; release() below then hands it over.
  auto owned = std::make_unique<FieldStateBlock>();
  FieldStateBlock* block = owned.get();
  if (!store.put_owned(block, kHandoffFieldState)) {
    runtime::warn_once("field-state-put", "field: the handoff store is full; the field state block is not kept");
    return;
  }
  owned.release();
  const BlockView whole{block->bytes};
  const BlockView leader_record = whole.sub(kLeaderRecordOffset, kLeaderRecordBytes);

  // The presence of this block is what tells a loaded save from a new game; the new-game values
  // are not written in that case.
  if (auto* position = static_cast<const std::uint8_t*>(store.find(kHandoffFieldPosition))) {
    // A loaded save: its leader record and flag bits.
    const std::span<const std::uint8_t> saved(position, kFieldPositionBlockSize);
    // Copies the saved 672 bytes to the front of the leader record; what the record holds beyond
    // them keeps its initial value.
    std::memcpy(leader_record.data(), saved.data(), kSavedLeaderBytes);
    std::memcpy(whole.data() + kFlagBitsOffset, saved.data() + kSavedLeaderBytes, kSavedFlagBytes);
    // Freed only after both parts are copied, and removed so that the next creation is not taken
    // for a load.
    free_handoff_block(store, kHandoffFieldPosition);
    ctx.loaded_save = 1;
    const std::int16_t music = leader_record.s16(leader::kMapMusic);
    // The save holds a number from 1 to 90, while the running field wants the table's entry, so
    // the value is converted in place exactly once.
    leader_record.set_u16(leader::kMapMusic, static_cast<std::uint16_t>(saved_music_entry(music)));
    return;
  }
  new_game_leader(ctx, whole);
}

// Number 3 is read at byte 4 of the table. Numbers out of range and a missing field image both
// give -1, the same value a new game starts with.
std::int16_t saved_music_entry(std::int32_t saved) {
  if (saved < kMapMusicFirst || saved > kMapMusicLast) return kNoMapMusic;
  const std::uint8_t* entry = field_image_ptr(kMapMusicTable + 2u * static_cast<std::uint32_t>(saved - 1), 2);
  if (entry == nullptr) return kNoMapMusic;
  return static_cast<std::int16_t>(entry[0] | (entry[1] << 8));
}

// Resets the running values but leaves the bindings, views and state block alone.
void field_reset_globals() {
  FieldContext& ctx = field_context();
  ctx.vblank_base = runtime::runtime_instance().vblank_count;
  party_window_reset();
  ctx.party_window_request = 0;
  ctx.field_active = 0;
  ctx.ot_enabled = 1;
  ctx.vblank_wait = 0;
  ctx.menu_closed = 0;
  ctx.menu_closed_before = 0;
  // field_state_block_create sets this mark for a loaded save, so a reset that runs after it would
  // wipe the mark.
  ctx.loaded_save = 0;
  ctx.encounter_armed = 0;
  ctx.encounter_prepared = 0;
  ctx.voice_banks_forced = 0;
  // Clears the remembered arguments only; the groups stay until the next preparation overwrites
  // them, which encounter_prepared = 0 above allows for any arguments.
  EncounterLoadPlan& list = prepared_encounter_list();
  list.last_formation = 0;
  list.last_stage = -1;
  field_map_globals_reset();
  resident_slots_reset();
  field_tasks_reset();
}

// Every failure returns before the install, so graphics loaded earlier stay in use.
void field_system_graphics_load() {
  FieldContext& ctx = field_context();
  if (ctx.disc == nullptr) return;
  const std::uint32_t size = ctx.disc->entry_size(kSystemGraphicsEntry);
  if (size == 0) return;
  std::vector<std::uint8_t> packed(size);
  if (!ctx.disc->read_entry(packed, kSystemGraphicsEntry, 0)) return;
  auto unpacked = disc::slz_load_entry(packed, 0, 0);
  if (!unpacked) return;  // nothing changes when the block cannot be unpacked
  // Must come before the upload, which takes its data from the store and not from this local
  // buffer.
  field_system_graphics_install(std::move(*unpacked));
  upload_system_graphics();
}

void field_system_graphics_install(std::vector<std::uint8_t> unpacked) {
  FieldContext& ctx = field_context();
  system_graphics_store().unpacked = std::move(unpacked);
  // Taken after the move, because the assignment replaces the vector's storage and an earlier span
  // would dangle.
  const std::span<const std::uint8_t> u = system_graphics_store().unpacked;
  // -1 marks a part as absent; field_system_graphics_part turns it into an empty span.
  ctx.system_graphics = {-1, -1, -1};
  if (u.empty()) return;
  ctx.system_graphics[0] = 0;
  if (const auto text = runtime::load_u32le(u, 0); text && *text < u.size()) {
    ctx.system_graphics[1] = static_cast<std::int64_t>(*text);
  }
  // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap and pass the
  // test.
  if (const auto c = runtime::load_u32le(u, 12); c && static_cast<std::uint64_t>(*c) + 12 <= u.size()) {
    ctx.system_graphics[2] = static_cast<std::int64_t>(*c) + 12;
  }
}

std::span<const std::uint8_t> field_system_graphics() { return system_graphics_store().unpacked; }

std::span<const std::uint8_t> field_system_graphics_part(int part) {
  const FieldContext& ctx = field_context();
  if (part < 0 || part > 2) return {};
  const std::int64_t offset = ctx.system_graphics[static_cast<std::size_t>(part)];
  const std::span<const std::uint8_t> u = system_graphics_store().unpacked;
  // An offset equal to the size passes and gives an empty span, so callers must check the length
  // before reading.
  if (offset < 0 || static_cast<std::uint64_t>(offset) > u.size()) return {};
  return u.subspan(static_cast<std::size_t>(offset));
}

std::span<const std::uint8_t> field_image_span(std::uint32_t console_address) {
  return disc::image_span(kFieldProgramImage, disc::kProgramImageBase, console_address);
}

// A non-null result has at least `size` readable bytes. The extra test for an empty span makes a
// request of size 0 outside the image null too.
const std::uint8_t* field_image_ptr(std::uint32_t console_address, std::size_t size) {
  const std::span<const std::uint8_t> bytes = field_image_span(console_address);
  if (bytes.size() < size || bytes.empty()) return nullptr;
  return bytes.data();
}

// An address outside the image reads as 0, the same as a stored 0; callers that must know the
// difference use field_image_ptr.
std::int32_t field_image_s16(std::uint32_t console_address) {
  const std::uint8_t* p = field_image_ptr(console_address, 2);
  if (p == nullptr) return 0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

FieldMapHooks& field_map_hooks() {
  static FieldMapHooks hooks;
  return hooks;
}

// Flag n is bit n mod 8 of byte n / 8: flag 12 is bit 4 of byte 1, the one that encounter_prepare
// tests to keep encounters off. Negative numbers read as clear.
bool field_flag(int n) {
  if (n < 0) return false;
  const BlockView& flags = field_context().flag_bits;
  return (flags.u8(static_cast<std::size_t>(n) >> 3) >> (n & 7) & 1) != 0;
}

void set_field_flag(int n, bool on) {
  if (n < 0) return;
  const BlockView& flags = field_context().flag_bits;
  const std::size_t at = static_cast<std::size_t>(n) >> 3;
  const std::uint32_t bit = 1u << (n & 7);
  // The byte is read first so that its seven other flags survive the write.
  const std::uint32_t old = flags.u8(at);
  flags.set_u8(at, on ? (old | bit) : (old & ~bit));
}

// Drops the context's pointers and views without freeing any block in a handoff store. The
// encounter state is separate and needs encounters_reset.
void field_context_reset_for_tests() {
  field_context() = FieldContext{};
  system_graphics_store().unpacked.clear();
  spare_state_block() = FieldStateBlock{};
  field_map_hooks() = FieldMapHooks{};
}

}  // namespace kv::game::field
