/*
 * Installs the battle's data once it is read from disc. battle_load_data picks an installer by
 * kind; most of them unpack SLZ entries, keep the bytes in the battle globals or in the file's own
 * DataState, and send images and palettes to video memory or banks to the sound driver. Sprite
 * sets get views into those kept bytes, so setup_anchor_sprite_sets has to run after the sheets,
 * the stage and the effects are in, and battle_data_reset after their last use. A second path
 * handles preloads: preload_list_setup writes entry ids from the field state, then
 * load_field_preloads reads those that fit the budget into one buffer.
 */
#include "game/battle/core/battle_data.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "disc/region_map.h"
#include "disc/release.h"
#include "disc/slz.h"
#include "game/ap/item_check.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/enemies/enemy_setup.h"
#include "game/battle/hud/battle_windows.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/party_loader.h"
#include "game/battle/units/unit_base.h"
#include "mods/appliers.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::battle {
namespace {

using runtime::ByteSpan;
using runtime::tail_from;
using runtime::u16le_or_zero;
using runtime::u32le_or_zero;
using runtime::u8_or_zero;

// Video-memory places of the installed kinds.
constexpr int kSheetAPaletteY = 510;
constexpr int kSheetBPaletteY = 511;
constexpr int kSheetAPaletteBlockY = 501;
constexpr int kSheetAImageY = 0;
constexpr int kSheetBImageY = 256;
// Column 960 leaves 64 words up to the right edge of video memory, so a sheet image can be at most
// 256 four-bit pixels wide.
constexpr int kSheetImageX = 960;
constexpr int kFontPaletteY = 505;
constexpr int kEffectPaletteBlockY = 502;
constexpr int kEffectRow0PaletteY = 503;
constexpr int kEffectRow1PaletteY = 504;
constexpr int kEffectImageX = 640;
constexpr int kEffectImageY = 256;
constexpr int kPaletteBlockSkip = 20;  // a palette block's entries start 20 bytes after its offset
constexpr int kSoundBusyLimit = 600;   // vblanks a driver wait may take before the load goes on
constexpr int kVramWidth = 1024;
constexpr std::size_t kBankHeaderMin = 12;  // total size, header size, slot byte, then the instrument table
constexpr int kVramHeight = 512;

// Handoff field-state (block 9) offsets read by the preload list.
constexpr std::size_t kFsExtraIds = 424;
constexpr std::size_t kFsCustomWord3 = 480;
constexpr std::size_t kFsCustomWord4 = 484;
constexpr std::size_t kFsExtraCount = 490;
constexpr std::size_t kFsGuestCount = 491;
constexpr std::size_t kFsGuestBytes = 492;
constexpr std::size_t kFsCustomFlag = 511;
constexpr std::size_t kFsWorldValue = 544;
constexpr std::size_t kFsX = 552;
constexpr std::size_t kFsZ = 560;
constexpr std::size_t kFsIndex = 570;
constexpr std::size_t kFsEntry = 572;
constexpr std::size_t kFsGuestFlag = 2240;
constexpr int kMemberRecords = 8;

// The console game's inventory block: 1,024 u16 entries, then (after the recent list) the check bytes.
constexpr std::size_t kInventoryCheckBytes = 2084;
// The check bytes run from 2084 to 3107, one for each of the 1,024 entries, so the block's 3,112
// bytes cover the whole walk in inventory_check.
constexpr std::size_t kInventoryBlockBytes = 3112;

// Owns the buffers that outlive a load call. The sheets' pointers look into the sheets' own bytes,
// and the anchors' sprite sets copy those views, so replacing a buffer here invalidates what was
// handed out from it.
struct DataState {
  SheetBlock sheets[2];
  Bytes talk_banks[2];
  Bytes enemy_bytes;  // kind 7, kept while the enemies it placed may read it
  const disc::ImageMapping* result_row = nullptr;
  const disc::ImageMapping* battle_row = nullptr;
};

DataState& data_state() {
  static DataState state;
  return state;
}

runtime::Runtime& rt() { return runtime::runtime_instance(); }

// Block n of the SLZ data in `data` from `offset`, unpacked; empty when it cannot be found.
Bytes slz_block(ByteSpan data, std::size_t offset, std::uint32_t n) {
  // Empty input also ends here, since offset 0 is already past its end. Callers see an empty
  // result for a missing entry and have to test for it.
  if (offset >= data.size()) return {};
  auto block = disc::slz_load_entry(data, offset, n);
  return block ? std::move(*block) : Bytes{};
}

psyq::SoundDriver* sound_driver() { return battle_globals().sound; }

// Gives up after kSoundBusyLimit vblanks without reporting it, so a caller may go on with the
// driver still busy. A stuck driver delays the load but cannot hang it.
void wait_sound_idle() {
  psyq::SoundDriver* d = sound_driver();
  if (d == nullptr) return;
  for (int waited = 0; psyq::snd_is_busy(*d) && waited < kSoundBusyLimit; ++waited) psyq::wait_vblank(0);
}

// A store set in the battle globals takes precedence over the game context's; disc_loader follows
// the same rule.
HandoffStore* handoff_store() {
  BattleGlobals& g = battle_globals();
  if (g.handoffs != nullptr) return g.handoffs;
  return &game_context()->handoffs;
}

DiscLoader* disc_loader() {
  BattleGlobals& g = battle_globals();
  if (g.disc_loader != nullptr) return g.disc_loader;
  return &game_context()->loader;
}

// A view into the handoff block, not a copy. It is empty when no field state was handed over,
// which callers test before reading.
ByteSpan field_state() {
  auto* block = handoff_store()->find_as<FieldStateBlockBytes>(kHandoffFieldState);
  if (block == nullptr) return {};
  return ByteSpan(block->bytes.data(), block->bytes.size());
}

// An image table: u32 palette offset P and u32 image offset I, both from the table's start; the palette lies at
// table + 4 + P, the image header at table + I.
struct ImageTable {
  ByteSpan table;
  std::size_t palette = 0;
  std::size_t image = 0;
};

// Both offsets are turned from table-relative into block-relative ones, because the upload
// functions take the whole block. With the table at 100, P = 8 and I = 600, the palette lies at
// 112 and the image header at 700.
ImageTable image_table(ByteSpan block, std::size_t table_offset) {
  ImageTable t;
  t.table = tail_from(block, table_offset);
  t.palette = table_offset + 4 + u32le_or_zero(t.table, 0);
  t.image = table_offset + u32le_or_zero(t.table, 4);
  return t;
}

// Uploads the image table's image when its header lies inside the block; -1 otherwise.
std::int32_t upload_table_image(ByteSpan block, const ImageTable& t, int x, int y) {
  if (t.table.empty()) return -1;
  return data_upload_image(block, t.image, x, y);
}

// Bytes and pointers are cleared together, as the pointers would otherwise look into freed memory.
void clear_sheet(SheetBlock& sheet) {
  sheet.bytes = Bytes{};
  sheet.pointers = {};
}

// The block opens with one u32 offset per section. Each view runs from its offset to the end of
// the block, not to the next section, so its size says nothing about the section's length. Call it
// after sheet.bytes has its final contents.
void fill_sheet_pointers(SheetBlock& sheet) {
  const ByteSpan block(sheet.bytes);
  for (std::size_t i = 0; i < sheet.pointers.size(); ++i)
    sheet.pointers[i] = tail_from(block, u32le_or_zero(block, 4 * i));
}

// ---- Kinds ----

void keep_sound_bank(Bytes bytes) {
  BattleGlobals& g = battle_globals();
  // A nonzero byte 384 in the game header leaves the current bank and music as they are; the new
  // bytes are then dropped.
  const bool header_set = g.game_header != nullptr && g.game_header[384] != 0;
  if (!header_set && bytes.size() > 7) {
    // The bytes move to their kept place before any view is made, so the driver is handed memory
    // that lasts beyond this call.
    g.sound_bank_bytes = std::move(bytes);
    const ByteSpan data(g.sound_bank_bytes);
    const std::uint32_t bank = u32le_or_zero(data, 0);
    // The bank's header (u32 total size, u16 header size, ...) must lie inside the data: the driver reads its
    // instrument table up to the header size.
    const ByteSpan bank_bytes = tail_from(data, bank);
    const std::size_t header = u16le_or_zero(bank_bytes, 4);
    if (bank_bytes.size() < kBankHeaderMin || header > bank_bytes.size()) {
      rt().warn_once("battle-bank-offset", "battle: the sound bank at offset " + std::to_string(bank) +
                                               " does not fit its data of " + std::to_string(data.size()) +
                                               " bytes; no instrument bank loaded");
    } else if (psyq::SoundDriver* d = sound_driver()) {
      psyq::snd_load_bank(*d, bank_bytes, false);
    }
    // The first word is the bank's offset, so the SLZ data with the music starts at byte 4. If
    // nothing unpacks, the previous sequence stays.
    Bytes music = slz_block(data.subspan(4), 0, 0);
    if (!music.empty()) g.music_sequence = std::move(music);
  }
  wait_sound_idle();
}

// Unlike the battle music, a failed unpack here replaces the earlier sequence with an empty one.
void load_closing_music(Bytes bytes) { battle_globals().closing_sequence = slz_block(bytes, 0, 0); }

// SLZ entries 0 and 1 are the two sheets, and byte 12 of each locates its image table. Sheet A
// needs 20 bytes instead of 16 because it also reads a second palette offset at byte 16. A block
// that is too short keeps empty pointers and uploads nothing.
void load_sheets(Bytes bytes) {
  BattleGlobals& g = battle_globals();
  DataState& s = data_state();
  SheetBlock& a = s.sheets[0];
  clear_sheet(a);
  a.bytes = slz_block(bytes, 0, 0);
  if (a.bytes.size() >= 20) {
    fill_sheet_pointers(a);
    const ByteSpan block(a.bytes);
    const ImageTable t = image_table(block, u32le_or_zero(block, 12));
    data_upload_palette(block, t.palette, 0, kSheetAPaletteY);
    // Keeps sheet A's palette in main memory as well, read from the same place as the upload
    // above.
    for (std::size_t i = 0; i < g.stage_palette.size(); ++i)
      g.stage_palette[i] = u16le_or_zero(block, t.palette + 2 * i);
    upload_table_image(block, t, kSheetImageX, kSheetAImageY);
    // The sum is done in size_t so that a large offset cannot wrap around 32 bits when the 20
    // bytes are added.
    data_upload_palette(block, std::size_t{u32le_or_zero(block, 16)} + kPaletteBlockSkip, 0, kSheetAPaletteBlockY);
    psyq::gpu_sync(0);
  }
  SheetBlock& b = s.sheets[1];
  clear_sheet(b);
  b.bytes = slz_block(bytes, 0, 1);
  if (b.bytes.size() >= 16) {
    fill_sheet_pointers(b);
    const ByteSpan block(b.bytes);
    const ImageTable t = image_table(block, u32le_or_zero(block, 12));
    data_upload_palette(block, t.palette, 0, kSheetBPaletteY);
    upload_table_image(block, t, kSheetImageX, kSheetBImageY);
    psyq::gpu_sync(0);
  }
}

// Entries 0 and 1 are kept for later use. Entry 2 is needed just for its palette and is freed on
// return.
void load_texts(Bytes bytes) {
  BattleGlobals& g = battle_globals();
  g.message_block = slz_block(bytes, 0, 0);
  g.glyph_block = slz_block(bytes, 0, 1);
  const Bytes font = slz_block(bytes, 0, 2);
  data_upload_palette(font, kPaletteBlockSkip, 0, kFontPaletteY);
  psyq::gpu_sync(0);
  text_buffer_clear();
}

void load_console_image(int kind, Bytes bytes) {
  BattleGlobals& g = battle_globals();
  DataState& s = data_state();
  const bool result = kind == kDataResultImage;
  Bytes& image = result ? g.kind5_image : g.kind9_image;
  const disc::ImageMapping*& row = result ? s.result_row : s.battle_row;
  // The row is looked up for every release, since the look-up functions pass it on, but the image
  // itself is adapted only outside North America. Without a row, or when the fix fails, the image
  // is emptied and the look-ups return null. The loaded flag is set in either case: it tells that
  // the load has run, not that an image exists.
  image = slz_block(bytes, 0, 0);
  row = disc::image_mapping_row(result ? kResultImageFile : kBattleImageFile, 0);
  if (disc::current_release().index != disc::kReleaseNorthAmerica) {
    if (row == nullptr || !disc::region_fix_image(row, image)) image = Bytes{};
  }
  (result ? g.kind5_loaded : g.kind9_loaded) = 1;
}

void load_items(Bytes bytes) {
  BattleGlobals& g = battle_globals();
  g.item_block = slz_block(bytes, 0, 0);
  // Patches go in before the tables below are built, so the tables carry the patched values.
  if (!g.item_block.empty()) mods::apply_item_patches(g.item_block.data(), g.item_block.size());
  g.item_table_a.fill(0);
  g.item_table_b.fill(0);
  g.item_flag_bits.fill(0);
  // Id 0 is skipped and keeps its zeros. The flag bits are packed eight to a byte: id 19 sets bit
  // 3 of byte 2.
  for (int id = 1; id < 1024; ++id) {
    g.item_table_a[id] = static_cast<std::uint8_t>(item_data_field(id, 40));
    g.item_table_b[id] = static_cast<std::uint8_t>(item_data_field(id, 25));
    if ((item_data_field(id, 41) & 1) != 0) g.item_flag_bits[id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
  }
}

void load_enemies(Bytes bytes) {
  DataState& s = data_state();
  s.enemy_bytes = std::move(bytes);
  enemy_data_install(s.enemy_bytes);
}

// The block starts with u32 offsets: six sprite sections (bytes 0 to 20), a palette block (24),
// then up to eight effect pointers from byte 28. The sections at 12 and 20 are also the image
// tables of the two rows. The 32-byte minimum covers every word read before the pointer loop.
void load_effects(Bytes bytes) {
  BattleGlobals& g = battle_globals();
  g.effect_block = slz_block(bytes, 0, 0);
  const ByteSpan block(g.effect_block);
  if (block.size() < 32) return;
  BObj* anchor = g.anchors[0].get();
  SpriteSet* set = sprite_set_alloc();
  if (anchor != nullptr && set != nullptr) {
    anchor->sprite_set = set;
    set->animations = tail_from(block, u32le_or_zero(block, 0));
    set->sequences = tail_from(block, u32le_or_zero(block, 4));
    set->layouts[0] = tail_from(block, u32le_or_zero(block, 8));
    set->images[0] = tail_from(block, u32le_or_zero(block, 12));
    set->layouts[1] = tail_from(block, u32le_or_zero(block, 16));
    set->images[1] = tail_from(block, u32le_or_zero(block, 20));
  } else if (set != nullptr) {
    // With no anchor to own it, the set goes back to the pool; the uploads below still run.
    sprite_set_free(set);
    set = nullptr;
  }
  const ImageTable row0 = image_table(block, u32le_or_zero(block, 12));
  const ImageTable row1 = image_table(block, u32le_or_zero(block, 20));
  data_upload_palette(block, std::size_t{u32le_or_zero(block, 24)} + kPaletteBlockSkip, 0, kEffectPaletteBlockY);
  const std::uint16_t clut1 = data_upload_palette(block, row1.palette, 0, kEffectRow1PaletteY);
  const std::uint16_t clut0 = data_upload_palette(block, row0.palette, 0, kEffectRow0PaletteY);
  // One image serves both rows. Row 1 differs in its layout and palette, so both texture pages get
  // this value, or 0 when the upload failed.
  const std::int32_t page = upload_table_image(block, row0, kEffectImageX, kEffectImageY);
  if (set != nullptr) {
    set->palette[1] = clut1;
    set->palette[0] = clut0;
    set->tpage[0] = set->tpage[1] = page < 0 ? 0 : static_cast<std::uint16_t>(page);
  }
  if (anchor != nullptr) {
    anchor->shared_cache = 0;
    anchor->tex_cache = tex_cache_alloc(640, 384, 703, 511);
  }
  // Word 7 (byte 28) fills effect_pointers[0] and word 14 (byte 56) fills [7]. The list ends at a
  // zero word or at the block's end, while an offset past the block becomes null without ending
  // it. The pointers look into g.effect_block, so they last as long as that buffer is left alone.
  for (std::size_t k = 7; k <= 14; ++k) {
    if (block.size() < 4 * k + 4) break;
    const std::uint32_t word = u32le_or_zero(block, 4 * k);
    if (word == 0) break;
    g.effect_pointers[k - 7] = word < block.size() ? block.data() + word : nullptr;
  }
  psyq::gpu_sync(0);
}

// A new sprite set for anchor n (1-based as the screen anchors are counted); null when the anchor or the pool
// is missing.
SpriteSet* anchor_set(int n) {
  // Anchor 3 is anchors[2]. n must be at least 1, because 0 would wrap to a huge index in the
  // cast.
  BObj* anchor = battle_globals().anchors[static_cast<std::size_t>(n - 1)].get();
  if (anchor == nullptr) return nullptr;
  SpriteSet* set = sprite_set_alloc();
  if (set != nullptr) anchor->sprite_set = set;
  return set;
}

// A sheet's sections come in the order animations, sequences, layouts, images. The set receives
// views, so the sheet has to outlive it.
void sheet_set(int anchor, const SheetBlock& sheet, std::uint16_t tpage, std::uint16_t palette) {
  SpriteSet* set = anchor_set(anchor);
  if (set == nullptr) return;
  set->animations = sheet.pointers[0];
  set->images[0] = sheet.pointers[3];
  set->layouts[0] = sheet.pointers[2];
  set->sequences = sheet.pointers[1];
  set->tpage[0] = tpage;
  set->palette[0] = palette;
}

// Gives a default span for an empty vector, whose own data pointer need not be null.
ByteSpan vector_or_empty(const Bytes& v) { return v.empty() ? ByteSpan{} : ByteSpan(v); }

// ---- Preload list words ----

std::int16_t list_word(const Bytes& list, int i) {
  // Read as signed, so that the -1 of an unused word and the negated ids of loaded entries come
  // back as negative numbers. i counts words: word 5 is at byte 10.
  return static_cast<std::int16_t>(u16le_or_zero(list, static_cast<std::size_t>(2 * i)));
}

void set_list_word(Bytes& list, int i, std::int32_t v) {
  runtime::store_u16le(std::span<std::uint8_t>(list), static_cast<std::size_t>(2 * i), static_cast<std::uint16_t>(v));
}

}  // namespace

// ---- Uploads ----

std::uint16_t data_upload_palette(std::span<const std::uint8_t> block, std::size_t offset, int x, int y) {
  return static_cast<std::uint16_t>(span_upload_clut(block, offset, x, y));
}

std::int32_t data_upload_image(std::span<const std::uint8_t> block, std::size_t offset, int x, int y) {
  // The offset is compared first, so the subtraction cannot wrap below zero. The 4 bytes are the
  // header: u16 width and u16 height, with the pixels right behind.
  if (offset > block.size() || block.size() - offset < 4) {
    rt().warn_once("battle-image-header", "battle: an image header at " + std::to_string(offset) +
                                              " lies outside its block of " + std::to_string(block.size()) +
                                              " bytes; the image is not uploaded");
    return -1;
  }
  const int width = u16le_or_zero(block, offset);
  const int height = u16le_or_zero(block, offset + 2);
  // The width is in four-bit pixels, four to a video memory word and rounded up: 130 pixels take
  // 33 words. x counts words too, so at x = 960 a width of 256 (64 words) just fits and 257 is
  // refused.
  const int units = (width + 3) / 4;
  if (x + units > kVramWidth || y + height > kVramHeight) {
    rt().warn_once("battle-image-size", "battle: an image of " + std::to_string(width) + " x " +
                                            std::to_string(height) + " does not fit video memory at (" +
                                            std::to_string(x) + ", " + std::to_string(y) + "); not uploaded");
    return -1;
  }
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(units) * static_cast<std::size_t>(height));
  const ByteSpan source = block.subspan(offset + 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = u16le_or_zero(source, 2 * i);
  return upload_texture(psyq::gpu_state(), pixels.data(), 0, 0, x, y, units * 4, height);
}

// ---- Kinds ----

void battle_load_data(int kind, std::int32_t /*entry*/, StageOpState& stage, Bytes bytes) {
  // The buffer belongs to this call. Most branches move it on to the installer, the stage branch
  // passes it without giving it up, and an unknown kind drops it silently.
  switch (kind) {
    case kDataSoundBank:
      keep_sound_bank(std::move(bytes));
      break;
    case kDataClosingMusic:
      load_closing_music(std::move(bytes));
      break;
    case kDataStage:
      run_stage_ops(stage, bytes);
      break;
    case kDataSheets:
      load_sheets(std::move(bytes));
      break;
    case kDataTexts:
      load_texts(std::move(bytes));
      break;
    case kDataResultImage:
    case kDataBattleImage:
      load_console_image(kind, std::move(bytes));
      break;
    case kDataItems:
      load_items(std::move(bytes));
      break;
    case kDataEnemies:
      load_enemies(std::move(bytes));
      break;
    case kDataEffects:
      load_effects(std::move(bytes));
      break;
    case kDataTalkBankA:
      load_talk_bank(0, std::move(bytes));
      break;
    case kDataTalkBankB:
      load_talk_bank(1, std::move(bytes));
      break;
    default:
      break;
  }
}

void load_talk_bank(int which, Bytes bytes) {
  if (which != 0 && which != 1) return;
  // Waiting comes before the kept bytes are replaced, since the driver may still be working from
  // the previous bank; the wait at the end lets this bank settle before the next load.
  wait_sound_idle();
  // The mask is assigned, not or-ed: bank 0 gives 1 and bank 1 gives 3. Loading bank 0 after bank
  // 1 would clear the second bit, so load them in order.
  battle_globals().talk_bank_mask = which == 0 ? 1 : 3;
  Bytes& kept = data_state().talk_banks[which];
  kept = std::move(bytes);
  if (!kept.empty()) {
    if (psyq::SoundDriver* d = sound_driver()) psyq::snd_load_effect_bank(*d, kept, false, 4 + which, 0);
  }
  wait_sound_idle();
}

void setup_anchor_sprite_sets() {
  BattleGlobals& g = battle_globals();
  const DataState& s = data_state();
  // Page and palette values follow the console's packing and must match where load_sheets uploads.
  // Page 15 is x 960 / 64 at y 0, and 31 adds 16 for y 256. A palette at x 0 is its row times 64:
  // 510 gives 0x7F80 and 511 gives 0x7FC0.
  sheet_set(3, s.sheets[0], 15, 0x7F80);
  sheet_set(4, s.sheets[1], 31, 0x7FC0);
  if (SpriteSet* set = anchor_set(5)) {
    const StageGlobals& st = stage_globals();
    set->animations = vector_or_empty(st.set_bytes);
    set->images[0] = vector_or_empty(st.set_blocks[2]);
    set->layouts[0] = vector_or_empty(st.set_blocks[1]);
    set->sequences = vector_or_empty(st.set_blocks[0]);
    // Page 10 is x 640 at y 0, and 0x7A00 is palette row 488.
    set->tpage[0] = 10;
    set->palette[0] = 0x7A00;
  }
  const BObj* first = g.anchors[0].get();
  // Anchor 2 shares the effect sprites: it copies the set that load_effects gave the first anchor
  // and switches to palette row 502 (0x7D80), kEffectPaletteBlockY. If the effects are not in yet,
  // it gets a palette but no sprites.
  if (SpriteSet* set = anchor_set(2)) {
    if (first != nullptr && first->sprite_set != nullptr) *set = *first->sprite_set;
    set->palette[0] = 0x7D80;
  }
}

const SheetBlock& battle_sheet(int which) { return data_state().sheets[which == 1 ? 1 : 0]; }

const Bytes& battle_talk_bank(int which) { return data_state().talk_banks[which == 1 ? 1 : 0]; }

// Sprite sets, enemies and the sound driver may hold views into these buffers, so nothing may read
// through them afterwards. The blocks in the battle globals are left untouched.
void battle_data_reset() {
  DataState& s = data_state();
  clear_sheet(s.sheets[0]);
  clear_sheet(s.sheets[1]);
  s.talk_banks[0] = Bytes{};
  s.talk_banks[1] = Bytes{};
  s.enemy_bytes = Bytes{};
  s.result_row = nullptr;
  s.battle_row = nullptr;
}

// ---- Look-ups ----

const std::uint8_t* battle_image_lookup(std::uint32_t address) {
  // Empty before the load and also when the image was discarded for this release, so callers must
  // handle null.
  const Bytes& image = battle_globals().kind9_image;
  if (image.empty()) return nullptr;
  return disc::region_ptr(data_state().battle_row, image, kBattleImageBase, address, "7c0.0");
}

const std::uint8_t* result_image_lookup(std::uint32_t address) {
  const Bytes& image = battle_globals().kind5_image;
  if (image.empty()) return nullptr;
  return disc::region_ptr(data_state().result_row, image, kResultImageBase, address, "7bd");
}

// ---- Party mask and preloads ----

std::uint32_t party_character_mask() {
  std::uint32_t mask = 0;
  HandoffStore* store = handoff_store();
  if (auto* status = static_cast<const std::uint8_t*>(store->find(kHandoffMemberStatus))) {
    // The store returns a bare pointer, so this length relies on the block holding all eight
    // records.
    const ByteSpan records(status, kMemberRecords * kStatusRecordBytes);
    for (int r = 0; r < kMemberRecords; ++r) {
      // Ids 1 to 12 become bits 0 to 11; 0 and anything above 12 are ignored. A character found
      // twice just sets the same bit again.
      const int id = u16le_or_zero(records, static_cast<std::size_t>(r) * kStatusRecordBytes);
      if (id >= 1 && id <= 12) mask |= 1u << (id - 1);
    }
  }
  const ByteSpan fs = field_state();
  if (!fs.empty() && (u8_or_zero(fs, kFsGuestFlag) & 4) != 0) {
    const int n = u8_or_zero(fs, kFsGuestCount);
    for (int i = 0; i < n; ++i) {
      // The guest's id is in the low four bits: 0x35 gives 5, hence bit 4.
      const int v = (u8_or_zero(fs, kFsGuestBytes + static_cast<std::size_t>(i)) & 15) - 1;
      if (v >= 0 && v <= 11) mask |= 1u << v;
    }
  }
  return mask;
}

// Words 0 to 5 are fixed places, words 6 to 15 hold extra ids, and word 16 the number of words in
// use. -1 marks a place with nothing to load. index, x and z are overwritten from the field state,
// so the passed values have no effect. Without a field state, or with a list of another size, the
// list is left unchanged.
void preload_list_setup(Bytes& list, std::int32_t index, std::int32_t x, std::int32_t z) {
  const ByteSpan fs = field_state();
  if (fs.empty() || list.size() != kPreloadListBytes) return;
  set_list_word(list, 0, -1);
  index = static_cast<std::int16_t>(u16le_or_zero(fs, kFsIndex));
  if (u16le_or_zero(fs, kFsEntry) != 0xFFFF) set_list_word(list, 0, u16le_or_zero(fs, kFsEntry));
  x = static_cast<std::int32_t>(u32le_or_zero(fs, kFsX));
  z = static_cast<std::int32_t>(u32le_or_zero(fs, kFsZ));
  if (index >= 1 && index <= 3) {
    static constexpr std::int32_t kWorldRows[3][3] = {{4189, 4190, 4191}, {4326, 4327, 4328}, {4330, 4331, 4332}};
    // The map is a grid of 12288-unit squares, nine to a row. x = 30000 and z = 13000 give 1 * 9 +
    // 2 = cell 11, which for index 1 is entry 4127.
    std::uint32_t cell = (static_cast<std::uint32_t>(z) / 12288u) * 9u + static_cast<std::uint32_t>(x) / 12288u;
    set_list_word(list, 5, 3102);
    set_list_word(list, 1, 3110);
    if (index == 1) {
      const std::int32_t value = static_cast<std::int32_t>(u32le_or_zero(fs, kFsWorldValue));
      // Within this range a 3 by 3 patch of the grid (rows 4 to 6, columns 2 to 4) is swapped for
      // the cells from 63 on. Cell 48 is k = 4, so it becomes 67 and entry 4183.
      if (value >= 15 && value <= 60) {
        static constexpr std::uint32_t kFrom[9] = {38, 39, 40, 47, 48, 49, 56, 57, 58};
        for (std::uint32_t k = 0; k < 9; ++k) {
          if (cell == kFrom[k]) {
            cell = 63 + k;
            break;
          }
        }
      }
      set_list_word(list, 2, static_cast<std::int32_t>(cell + 4116));
    } else if (index == 2) {
      set_list_word(list, 2, static_cast<std::int32_t>(cell + 4255));
    } else {
      // Index 3 has a single entry, whatever the cell.
      set_list_word(list, 2, 4320);
    }
    const auto& row = kWorldRows[index - 1];
    set_list_word(list, 3, row[0]);
    set_list_word(list, 0, row[1]);
    set_list_word(list, 5, row[2]);
    set_list_word(list, 4, -1);
  } else {
    set_list_word(list, 5, 3101);
    const std::uint32_t mask = party_character_mask();
    set_list_word(list, 2, index + 3207);
    set_list_word(list, 1, 3110);
    // Bits 2 to 6 (ids 3 to 7) choose word 3, and bits 7 to 11 (ids 8 to 12) choose word 4. Ids 1
    // and 2 affect neither. A party of 1, 3 and 4 has mask 13, so word 3 is 3 * 2 + 3111 = 3117
    // and word 4 stays -1; adding id 8 makes word 4 3176.
    set_list_word(list, 3, static_cast<std::int32_t>(((mask >> 2) & 31) * 2 + 3111));
    set_list_word(list, 4, (mask >> 7) == 0 ? -1 : static_cast<std::int32_t>((mask >> 7) + 3175));
  }
  // This comes after both branches so that the custom ids win over either choice. Only the low 16
  // bits of each are stored.
  if (u8_or_zero(fs, kFsCustomFlag) != 0) {
    set_list_word(list, 3, static_cast<std::int32_t>(u32le_or_zero(fs, kFsCustomWord3)));
    set_list_word(list, 4, static_cast<std::int32_t>(u32le_or_zero(fs, kFsCustomWord4)));
  }
  const int n = u8_or_zero(fs, kFsExtraCount);
  if (n == 0) {
    set_list_word(list, 6, 0);
    set_list_word(list, kPreloadCountWord, 6);
    return;
  }
  // Three extras fill words 6 to 8, put a zero in word 9 and give a count of 9. With ten or more,
  // words 6 to 15 are full and no zero is written, because word 16 has to hold the count.
  const int used = std::min(n, 10);
  for (int k = 0; k < used; ++k)
    set_list_word(list, 6 + k, u16le_or_zero(fs, kFsExtraIds + 2 * static_cast<std::size_t>(k)));
  if (n < 10) {
    set_list_word(list, 6 + n, 0);
    set_list_word(list, kPreloadCountWord, 6 + n);
  } else {
    set_list_word(list, kPreloadCountWord, 16);
  }
}

// Chooses entries in list order, then reads them in id order into one buffer. Run it once for each
// list setup: a second run would skip the negated words and replace the buffer without their data.
void load_field_preloads() {
  BattleGlobals& g = battle_globals();
  Bytes& list = g.preload_list;
  if (list.size() < kPreloadListBytes) return;
  DiscLoader* loader = disc_loader();
  struct Work {
    std::int32_t id;
    std::uint32_t offset;
    std::uint32_t size;
  };
  std::vector<Work> work;
  std::uint32_t budget = kPreloadBudget;
  std::uint32_t total = 0;
  // Word 16 holds the number of id words in use; the walk never reads it as an id.
  const int count = std::clamp<int>(list_word(list, kPreloadCountWord), 0, kPreloadCountWord);
  for (int i = 0; i < count; ++i) {
    const std::int16_t id = list_word(list, i);
    if (id == 0) break;
    if (id < 0) continue;
    const std::uint32_t size = loader->entry_size(id);
    // An entry that is too big is passed over, but the walk goes on, as a smaller one may still
    // fit. With 100 bytes left, sizes 60, 50 and 40 take the first and third, at offsets 0 and 60.
    if (size > budget) continue;
    // The negative id marks the entry as held in the preload buffer, while words left positive
    // were not taken.
    set_list_word(list, i, -id);
    work.push_back({id, total, size});
    total += size;
    budget -= size;
  }
  // Offsets were fixed during the walk, so sorting changes the order of the reads but not the
  // buffer's layout.
  std::stable_sort(work.begin(), work.end(), [](const Work& a, const Work& b) { return a.id < b.id; });
  // Sized once, before the reads, so the subspans stay valid.
  g.preload_buffer.assign(total, 0);
  for (const Work& w : work) {
    if (w.size == 0) continue;
    loader->read_entry(std::span<std::uint8_t>(g.preload_buffer).subspan(w.offset, w.size), w.id, w.size);
  }
  std::string line = "battle field preloads:";
  for (int i = 0; i < kPreloadWords; ++i) line += " " + std::to_string(list_word(list, i));
  line += ", " + std::to_string(total) + " bytes kept";
  rt().trace(line.c_str());
}

// Each entry is checked together with its slot number, so one mismatch, including a valid pair
// moved to another slot, can fail the whole inventory. The pointer must have kInventoryBlockBytes
// readable bytes; null counts as invalid.
bool inventory_check(const std::uint8_t* inventory) {
  if (inventory == nullptr) return false;
  const ByteSpan block(inventory, kInventoryBlockBytes);
  for (std::uint32_t i = 0; i < 1024; ++i) {
    const std::uint16_t entry = u16le_or_zero(block, 2 * i);
    const std::uint8_t check = u8_or_zero(block, kInventoryCheckBytes + i);
    if (!ap::inventory_check_valid(entry, i, check)) return false;
  }
  return true;
}

}  // namespace kv::game::battle
