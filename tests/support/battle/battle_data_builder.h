// Fixture builder of the battle's data kinds 0-11, each packed as the battle's data loading reads it, handed over
// in a BattleHandoff (handoff block 5) or stored as archive entries of a fixture disc.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "game/field/core/battle_handover.h"
#include "runtime/host/game_blocks.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/item_record_builder.h"

namespace kv::test {

using DataBytes = std::vector<std::uint8_t>;

/// An image table of the battle sprite data: u32 palette offset P and u32 image offset I (both from the table's
/// start); the 256 palette entries at table + 4 + P, the image header {u16 width in pixels, u16 height} at
/// table + I and the 4-bit pixels after it.
struct BattleImageTableRecipe {
  std::vector<std::uint16_t> palette;  // up to 256 entries; the rest read as 0
  std::uint16_t width = 0;             // pixels (4 per video-memory word)
  std::uint16_t height = 0;
  std::uint8_t pixel_fill = 0;       // every pixel byte (two 4-bit pixels)
  bool image_outside = false;        // puts I past the block's end (damaged data)
};

/// A sprite sheet block (kind 3, block 0 = sheet A, block 1 = sheet B): header words (animation table, sequence
/// data, layout table, image table; sheet A also a palette block), then the tables.
struct BattleSheetRecipe {
  DataBytes animations{0, 0, 0, 0};
  DataBytes sequences{0, 0, 0, 0};
  DataBytes layouts{0, 0, 0, 0};
  BattleImageTableRecipe image;
  std::vector<std::uint16_t> palette_block;  // sheet A: 256 entries 20 bytes after the block's offset
};

/// The effect sprite set (kind 8): 15 header words (animation table, sequence data, layout and image table of
/// rows 0 and 1, palette block, effect pointers 1-8 with 0 ending them), then the tables.
struct BattleEffectRecipe {
  DataBytes animations{0, 0, 0, 0};
  DataBytes sequences{0, 0, 0, 0};
  DataBytes layout0{0, 0, 0, 0};
  BattleImageTableRecipe image0;
  DataBytes layout1{0, 0, 0, 0};
  BattleImageTableRecipe image1;
  std::vector<std::uint16_t> palette_block;
  std::vector<DataBytes> effects;  // effect data 1..8 in order (a 0 header word follows the last)
  std::size_t truncate_to = 0;     // non-zero: the block is cut to this many bytes (short data)
};

/// One placement entry of the enemy roster.
struct EnemyPlacement {
  std::int16_t type = 0;
  std::int16_t x = 0, z = 0, y = 0;
  std::int16_t kind = 0;
  std::int16_t flags = 0;
};

/// The enemy roster (kind 7): the sprite-kind directory, the palette list, the enemy code list, the placement
/// table ended by a 4-byte entry holding the set-up flags, and one 92-byte record per placed enemy.
class EnemyRosterBuilder {
 public:
  /// A sprite-kind block (unpacked bytes, packed as one SLZ block) describing `kinds` consecutive kinds.
  EnemyRosterBuilder& kind_block(DataBytes unpacked, std::uint32_t kinds = 1);
  /// A palette block (128 colours 20 bytes in) for sprite kind `kind`.
  EnemyRosterBuilder& palette(std::uint32_t kind, const std::vector<std::uint16_t>& colours);
  /// An enemy code block for code slot `slot`.
  EnemyRosterBuilder& code(std::int32_t slot, DataBytes block);
  /// A placement entry; at most 8 are placed by the game (a ninth is written as given).
  EnemyRosterBuilder& place(const EnemyPlacement& entry);
  /// The set-up flags of the end entry (bit 0 no escape, bits 1-3 placement mode).
  EnemyRosterBuilder& setup_flags(std::int16_t flags);
  /// The 92-byte record of placed enemy i (in placement order), made zero on first use.
  std::array<std::uint8_t, 92>& record(std::size_t i);
  /// Sets the record's HP (0), MP (4) and attack (28) values.
  EnemyRosterBuilder& stats(std::size_t i, std::int32_t hp, std::int32_t mp, std::uint16_t attack);
  /// The roster bytes; `cut` non-zero cuts them to that many bytes.
  [[nodiscard]] DataBytes build(std::size_t cut = 0) const;

 private:
  std::vector<std::pair<DataBytes, std::uint32_t>> kind_blocks_;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>> palettes_;
  std::vector<std::pair<std::int32_t, DataBytes>> codes_;
  std::vector<EnemyPlacement> placements_;
  std::int16_t setup_flags_ = 0;
  std::vector<std::array<std::uint8_t, 92>> records_;
};

/// One SLZ block (type 1) holding `data`.
DataBytes PackBlock(const DataBytes& data);
/// An SLZ chain of the blocks (block 0 first).
DataBytes PackChain(const std::vector<DataBytes>& blocks);
/// An image table's bytes (its offsets are from the table's start).
DataBytes BuildBattleImageTable(const BattleImageTableRecipe& recipe);
/// The unpacked sheet block.
DataBytes BuildBattleSheet(const BattleSheetRecipe& recipe, bool sheet_a);
/// The unpacked effect block.
DataBytes BuildBattleEffects(const BattleEffectRecipe& recipe);

/// One element of a lens-flare table: line position (4096 = the view centre), brightness weight, type, radius
/// weight and ring width.
struct FlareElementRecipe {
  std::int16_t offset = 0;
  std::int16_t size = 0;
  std::uint8_t type = 0;
  std::uint8_t scale = 0;
  std::uint8_t width = 0;
};
/// Console addresses of the two flare tables in the kind-9 image (base 0x800715D0): each table is five columns
/// (offsets i16, sizes i16, types, scales, widths), each column padded to 4 bytes.
inline constexpr std::uint32_t kStageGlowTables = 0x800810C0u;   // 11 elements
inline constexpr std::uint32_t kStageFlareTables = 0x80081114u;  // 4 elements
/// The unpacked kind-9 image from 0x800715D0 up to the end of the flare tables, zero but for the stage glow's
/// elements (at most 11) and the stage flare's (at most 4).
DataBytes BuildStageFlareImage(const std::vector<FlareElementRecipe>& glow, const std::vector<FlareElementRecipe>& flare);

/// The battle's data kinds 0-11 (slot 12 stays empty), each packed as the battle reads it.
class BattleDataBuilder {
 public:
  /// Kind 0: u32 bank offset, the music sequence as SLZ block 0 from byte 4, then the bank.
  BattleDataBuilder& sound(const DataBytes& bank, const DataBytes& sequence);
  /// Kind 1: the closing music sequence as SLZ block 0.
  BattleDataBuilder& closing_music(const DataBytes& sequence);
  /// Kind 2: a stage op list (StageOpListBuilder::build, below).
  BattleDataBuilder& stage(DataBytes op_list);
  /// Kind 3: sheet A (block 0) and sheet B (block 1).
  BattleDataBuilder& sheets(const BattleSheetRecipe& a, const BattleSheetRecipe& b);
  /// Kind 4: message block, glyph block and the font block (256 palette entries 20 bytes in).
  BattleDataBuilder& texts(const DataBytes& messages, const DataBytes& glyphs,
                           const std::vector<std::uint16_t>& font_palette);
  /// Kind 5 (file 1981 image) or 9 (file 1984 image) as SLZ block 0.
  BattleDataBuilder& console_image(int kind, const DataBytes& image);
  /// Kind 6: the 48-byte item records (items 1 to `count`) as SLZ block 0.
  BattleDataBuilder& items(const ItemRecordBuilder& records, int count = 0);
  /// Kind 7: the enemy roster.
  BattleDataBuilder& enemies(const EnemyRosterBuilder& roster);
  /// Kind 8: the effect sprite set as SLZ block 0.
  BattleDataBuilder& effects(const BattleEffectRecipe& recipe);
  /// Kind 10 (which 0) or 11 (which 1): a talk sound bank, unpacked.
  BattleDataBuilder& talk_bank(int which, const DataBytes& bank);
  /// Any kind's bytes as given (damaged data).
  BattleDataBuilder& raw(int kind, DataBytes bytes);

  /// The bytes of kind k (empty when not set).
  [[nodiscard]] const DataBytes& kind(int k) const { return kinds_.at(static_cast<std::size_t>(k)); }
  /// A handoff block 5 with the encounter record given and the kinds' bytes.
  [[nodiscard]] std::unique_ptr<game::field::BattleHandoff> handoff(
      const game::field::EncounterRecord& record = {}) const;
  /// Stores each set kind k as archive entry first_entry + k of the disc; returns the entry of each kind (0 for
  /// kinds not set), as the encounter record's entry words name them.
  std::array<std::int32_t, 13> add_to_disc(DiscRecipe& disc, std::int32_t first_entry) const;

 private:
  std::array<DataBytes, 13> kinds_{};
};

/// The field-state values (handoff block 9) that the battle's preload list and party mask read.
struct PreloadFieldState {
  std::int16_t index = 0;            // map index at 570 (1-3 world maps)
  std::uint16_t entry = 0xFFFF;      // at 572; 0xFFFF = none
  std::int32_t x = 0, z = 0;         // at 552 and 560
  std::int32_t world_value = 0;      // at 544
  std::uint8_t custom = 0;           // at 511: words 3 and 4 from 480 and 484
  std::int32_t custom3 = 0, custom4 = 0;
  std::vector<std::uint16_t> extras;  // ids at 424.. and their count at 490 (count may differ: extra_count)
  std::optional<std::uint8_t> extra_count;
  bool guests_on = false;             // bit 2 of byte 2240
  std::vector<std::uint8_t> guests;   // bytes at 492, count at 491
};

/// The field-state block with those values (all other bytes 0).
std::unique_ptr<game::FieldStateBlockBytes> BuildPreloadFieldState(const PreloadFieldState& recipe);

/// A 34-byte preload list: words 0-16 as given (missing words 0).
DataBytes BuildPreloadList(const std::vector<std::int16_t>& words);

/// An inventory block (handoff 6, 3,112 bytes): entry i = entries[i] (u16), each with its check byte for `salt`.
DataBytes BuildBattleInventory(const std::vector<std::pair<int, std::uint16_t>>& entries, std::uint8_t salt = 0);

/// Handoff block 3: eight 96-byte member status records whose first u16 is the character id given.
DataBytes BuildMemberStatusIds(const std::vector<std::uint16_t>& ids);

/// A stage op list (kind 2): op records from byte 0, the blocks they name placed after the list as SLZ data.
class StageOpListBuilder {
 public:
  /// A record of op `op` with the bytes that follow its op number; `block_field` (when set) is the byte position
  /// within the record (from the record start) of a u32 offset field that is given the offset of `block`.
  StageOpListBuilder& op(std::uint32_t op, DataBytes fields, std::optional<std::size_t> block_field = {},
                         DataBytes block = {});
  /// Op 1 (stage image) or 3 (backdrop image) at (x, y): block = u16 mode, u16 n, n palette entries, u16 width
  /// in video-memory words, u16 height, pixels (every byte `pixel_fill`).
  StageOpListBuilder& image(std::uint32_t op, std::uint16_t x, std::uint16_t y, std::uint16_t mode,
                            const std::vector<std::uint16_t>& palette, std::uint16_t width_words,
                            std::uint16_t height, std::uint8_t pixel_fill);
  /// Op 2: a stage model block.
  StageOpListBuilder& model(DataBytes model);
  /// Op 8: a light from the vector (x, y, z) with colour (r, g, b).
  StageOpListBuilder& light(std::int16_t x, std::int16_t y, std::int16_t z, std::uint8_t r, std::uint8_t g,
                            std::uint8_t b);
  /// Op 6: background colour, cull tolerance and the stage area (whole world units).
  StageOpListBuilder& area(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t tolerance,
                           std::int16_t x_min, std::int16_t z_min, std::int16_t x_max, std::int16_t z_max);
  /// Op 11 (kind 1) or 17 (kind 2): an obstacle volume.
  StageOpListBuilder& volume(std::uint32_t op, std::int16_t x0, std::int16_t y0, std::int16_t z0, std::int16_t x1,
                             std::int16_t y1, std::int16_t z1);
  /// The list with its end op (op 0), then the blocks; `with_end` false leaves the end op out.
  [[nodiscard]] DataBytes build(bool with_end = true) const;

 private:
  struct Record {
    DataBytes bytes;
    std::optional<std::size_t> block_field;
    DataBytes block;
  };
  std::vector<Record> records_;
};

/// A stage floor grid (op 9's block): x and z origin, x and z end (exclusive), cell width and depth, cells per
/// row, an unused word, then the heights row by row (world units).
DataBytes BuildStageFloorGrid(std::int16_t x0, std::int16_t z0, std::int16_t x_end, std::int16_t z_end,
                              std::uint16_t cell_width, std::uint16_t cell_depth, std::int16_t per_row,
                              const std::vector<std::int16_t>& heights);

/// One row of an enemy sprite-kind block: its layout table and an image table of the enemy layout (u32 palette
/// block offset, u32 first image offset, byte 9 further pages, bytes 12-15 the cache area; the palette block as
/// a u32 colour count and the colours; then 1 + further images {u16 width, u16 height, 4-bit pixels}, each at
/// the previous image + 7 + width x height / 2 rounded down to a multiple of 4).
struct EnemyKindRowLayout {
  DataBytes layout{0, 0, 0, 0};
  std::vector<std::uint16_t> palette;
  std::uint16_t width = 4;  // pixels
  std::uint16_t height = 1;
  std::uint8_t pixel_fill = 0;
  std::uint8_t further_pages = 0;
  std::array<std::uint8_t, 4> cache_area{};  // image-table bytes 12-15
  bool image_outside = false;                // the first image offset lies past the block (damaged data)
};

/// An unpacked enemy sprite-kind block: u32 own rows (bit 7 set when extra blocks are listed), u32 shared rows,
/// u32 animation table and u32 sequence data offsets, (layout, image) offset pairs of the own then the shared
/// rows, the zero-ended extra block list, then the tables (all offsets from the block's start).
struct EnemyKindBlockRecipe {
  DataBytes animations{0, 0, 0, 0};
  DataBytes sequences{0, 0, 0, 0};
  std::vector<EnemyKindRowLayout> own_rows;
  std::vector<EnemyKindRowLayout> shared_rows;
  std::vector<DataBytes> extra_blocks;
  bool extra_offset_outside = false;  // the first listed extra block offset lies past the block
};

/// The unpacked kind block (pass it to EnemyRosterBuilder::kind_block); the offsets where each table landed
/// are given back through `layout_at` and `image_at` (own rows, then shared rows) and `extra_at` when not null.
DataBytes BuildEnemyKindBlock(const EnemyKindBlockRecipe& recipe, std::vector<std::uint32_t>* layout_at = nullptr,
                              std::vector<std::uint32_t>* image_at = nullptr,
                              std::vector<std::uint32_t>* extra_at = nullptr);

/// Writes `value` (width 1, 2 or 4 bytes, little-endian) at `offset` of a 92-byte enemy record.
void PutEnemyRecordField(std::array<std::uint8_t, 92>& record, std::size_t offset, std::uint32_t value, int width);

/// The archive entries of the sound records a two-form enemy reads again in its second form, into roster
/// records 0 and 1.
inline constexpr std::array<std::int32_t, 2> kSecondFormSoundEntries{1303, 1308};
/// A sound record of `sectors` 2,048-byte sectors filled with `fill` (disc entries are read in whole sectors).
DataBytes SoundRecordBytes(std::uint8_t fill, std::size_t sectors = 1);
/// Stores `first` and `second` as archive entries 1303 and 1308 of the disc.
void AddSecondFormSoundRecords(DiscRecipe& disc, const DataBytes& first, const DataBytes& second);

}  // namespace kv::test

// ---- Sprite data of one object, as the battle's sprite drawing reads it ----

#include <algorithm>

#include "tests/support/byte_writer.h"

namespace kv::test {

/// One frame of a sequence: image (cell) number, row, duration in ticks.
struct SpriteFrameRecipe {
  std::uint16_t image = 0;
  std::uint8_t row = 0;
  std::uint8_t duration = 1;
};

/// A resident image entry: palette offset, page step, U0, V0, U1, V1, origin offsets.
struct ResidentImageRecipe {
  std::uint8_t palette = 0, page_step = 0, u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  std::int8_t x_offset = 0, y_offset = 0;
};

/// An on-demand image entry: palette offset, width and height in pixels, origin offsets, and the fill of its
/// pixel bytes (appended to the row's pixel data: width / 2 x height bytes for 4-bit, width x height for 8-bit).
struct OnDemandImageRecipe {
  std::uint8_t palette = 0, width = 0, height = 0;
  std::int16_t x_offset = 0, y_offset = 0;
  std::uint8_t fill = 0;
};

/// A full cell (8 bytes; a simple cell keeps bytes 0-3).
struct SpriteCellRecipe {
  std::uint8_t image = 0, width = 0, height = 0, flags = 0;
  std::uint8_t back = 0, front = 0, middle = 0, boxes = 0;
};

/// A 28-byte part: corners (x, y) x 4 relative to the origin, origin, row, image, flags, colour, colour step,
/// draw-after flag (middle parts).
struct SpritePartRecipe {
  std::array<std::array<std::int16_t, 2>, 4> corners{};
  std::int16_t origin_x = 0, origin_y = 0;
  std::uint8_t row = 0, image = 0, flags = 0, r = 0, g = 0, b = 0;
  std::int8_t step = 0;
  std::uint8_t after = 0;
};

/// The console sprite data of one object: animation table, sequence data and the image and layout tables of
/// rows 0-7, each its own block. Layout tables hold up to 16 cells, 8 parts of each kind and 8 hit-box sets at
/// fixed offsets; the sequence data has room for 8 sequence offsets; image tables up to 16 entries.
class SpriteDataBuilder {
 public:
  static constexpr std::size_t kCells = 20, kBack = 148, kFront = 372, kMiddle = 596, kBoxes = 820;
  static constexpr std::size_t kPaletteBlock = 208, kPixels = 240;

  /// Animation n: kind, sequence number, and the up and down sequences of kind 4.
  SpriteDataBuilder& animation(int n, std::uint8_t kind, std::uint8_t sequence, std::uint8_t up = 0,
                               std::uint8_t down = 0) {
    const std::size_t at = 4u * static_cast<std::size_t>(n);
    if (animations.size() < at + 4) animations.resize(at + 4, 0);
    animations[at] = kind;
    animations[at + 1] = sequence;
    animations[at + 2] = up;
    animations[at + 3] = down;
    return *this;
  }
  /// Sequence n (0..7): the frames, bounce flag and loop start, appended after the offset table.
  SpriteDataBuilder& sequence(int n, const std::vector<SpriteFrameRecipe>& frames, std::uint8_t bounce = 0,
                              std::uint8_t loop_start = 0) {
    if (sequences.size() < 36) sequences.resize(36, 0);
    const std::size_t at = sequences.size();
    bytes::put32(sequences, 4 + 4u * static_cast<std::size_t>(n), static_cast<std::uint32_t>(at));
    bytes::put16(sequences, at, static_cast<std::uint32_t>(frames.size()));
    sequences.push_back(bounce);
    sequences.push_back(loop_start);
    for (const auto& f : frames) {
      bytes::append16(sequences, f.image);
      sequences.push_back(f.row);
      sequences.push_back(f.duration);
    }
    return *this;
  }
  /// Row r's layout uses simple (4-byte) cells; call before its cells and images.
  SpriteDataBuilder& simple_cells(int r) {
    layout(r)[2] = 1;
    return *this;
  }
  /// Resident image entry e of row r (row flags 0).
  SpriteDataBuilder& resident_image(int r, int e, const ResidentImageRecipe& s) {
    auto& t = image_table(r);
    const std::size_t at = entries_at(r) + 8u * static_cast<std::size_t>(e);
    if (t.size() < at + 8) t.resize(at + 8, 0);
    const std::array<std::uint8_t, 8> v{s.palette, s.page_step, s.u0, s.v0, s.u1, s.v1,
                                        static_cast<std::uint8_t>(s.x_offset), static_cast<std::uint8_t>(s.y_offset)};
    std::copy(v.begin(), v.end(), t.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  /// On-demand image entry e of row r (row flag bit 1; 8-bit images when eight_bit); its pixels are appended.
  SpriteDataBuilder& on_demand_image(int r, int e, const OnDemandImageRecipe& s, bool eight_bit = false) {
    auto& t = image_table(r);
    if (t.size() < kPixels) t.resize(kPixels, 0);
    t[8] = 2;
    bytes::put32(t, 0, kPaletteBlock);
    bytes::put32(t, 4, kPixels);
    bytes::put16(t, kPaletteBlock, eight_bit ? 0x8000u : 0u);
    const std::size_t at = entries_at(r) + 12u * static_cast<std::size_t>(e);
    const std::size_t pixel_off = t.size() - kPixels;
    t[at] = s.palette;
    t[at + 1] = s.width;
    t[at + 2] = s.height;
    bytes::put16(t, at + 4, static_cast<std::uint16_t>(s.x_offset));
    bytes::put16(t, at + 6, static_cast<std::uint16_t>(s.y_offset));
    bytes::put32(t, at + 8, static_cast<std::uint32_t>(pixel_off));
    const std::size_t n = static_cast<std::size_t>(eight_bit ? s.width : s.width / 2) * s.height;
    t.insert(t.end(), n, s.fill);
    return *this;
  }
  /// Cell c of row r.
  SpriteDataBuilder& cell(int r, int c, const SpriteCellRecipe& s) {
    auto& t = layout(r);
    const std::size_t len = t[2] != 0 ? 4 : 8;
    const std::size_t at = kCells + len * static_cast<std::size_t>(c);
    const std::array<std::uint8_t, 8> v{s.image, s.width, s.height, s.flags, s.back, s.front, s.middle, s.boxes};
    if (t.size() < at + len) t.resize(at + len, 0);
    std::copy_n(v.begin(), len, t.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  /// Part i (1-based) of kind 0 back, 1 front, 2 middle in row r's layout.
  SpriteDataBuilder& part(int r, int kind, int i, const SpritePartRecipe& s) {
    auto& t = layout(r);
    const std::size_t base = kind == 0 ? kBack : kind == 1 ? kFront : kMiddle;
    const std::size_t at = base + 28u * static_cast<std::size_t>(i - 1);
    if (t.size() < at + 28) t.resize(at + 28, 0);
    for (std::size_t k = 0; k < 4; ++k) {
      bytes::put16(t, at + 4 * k, static_cast<std::uint16_t>(s.corners[k][0]));
      bytes::put16(t, at + 4 * k + 2, static_cast<std::uint16_t>(s.corners[k][1]));
    }
    bytes::put16(t, at + 16, static_cast<std::uint16_t>(s.origin_x));
    bytes::put16(t, at + 18, static_cast<std::uint16_t>(s.origin_y));
    const std::array<std::uint8_t, 8> v{s.row, s.image, s.flags, s.r, s.g, s.b, static_cast<std::uint8_t>(s.step),
                                        s.after};
    std::copy(v.begin(), v.end(), t.begin() + static_cast<std::ptrdiff_t>(at + 20));
    return *this;
  }
  /// Hit-box set i (1-based) of row r: four boxes of x0, y0, x1, y1 in pixels.
  SpriteDataBuilder& hit_boxes(int r, int i, const std::array<std::array<std::int16_t, 4>, 4>& boxes) {
    auto& t = layout(r);
    const std::size_t at = kBoxes + 32u * static_cast<std::size_t>(i - 1);
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t c = 0; c < 4; ++c) bytes::put16(t, at + 8 * k + 2 * c, static_cast<std::uint16_t>(boxes[k][c]));
    }
    return *this;
  }

  DataBytes animations;
  DataBytes sequences;
  std::array<DataBytes, 8> images;
  std::array<DataBytes, 8> layouts;

 private:
  DataBytes& layout(int r) {
    auto& t = layouts[static_cast<std::size_t>(r)];
    if (t.size() < kCells) {
      t.resize(kCells, 0);
      bytes::put32(t, 4, kBack);
      bytes::put32(t, 8, kFront);
      bytes::put32(t, 12, kMiddle);
      bytes::put32(t, 16, kBoxes);
    }
    return t;
  }
  DataBytes& image_table(int r) {
    auto& t = images[static_cast<std::size_t>(r)];
    if (t.size() < 16) t.resize(16, 0);
    return t;
  }
  std::size_t entries_at(int r) const {
    const auto& l = layouts[static_cast<std::size_t>(r)];
    return l.size() > 2 && l[2] != 0 ? 12 : 16;
  }
};

/// The battle font of data kind 4's glyph block: c (the count of width bytes) at byte 0, the glyph height d at
/// byte 4, one width byte per glyph at byte 7 + index (index 1 upward), then from byte 8 + c rounded up to 4 the
/// glyphs' rows (d 16-bit rows per glyph, bit 15 the leftmost pixel).
struct BattleFontRecipe {
  std::uint32_t height = 12;
  std::vector<std::uint8_t> widths;              // glyph 1 first
  std::vector<std::vector<std::uint16_t>> rows;  // glyph 1 first; rows past a glyph's list are 0
};
DataBytes BuildBattleFont(const BattleFontRecipe& recipe);

/// A battle message block: (id, offset) pairs of 16-bit values ended by id 0xFFFF, then the encoded texts, each
/// ending in a zero byte.
DataBytes BuildBattleMessages(const std::vector<std::pair<std::uint16_t, DataBytes>>& messages);

/// A talk sound bank (data kind 10 or 11, archive entry of a voice clip): an effect file whose list entry 0 (the
/// line the opening exchange plays, sound id bank << 24) is one effect of priority 5: `note`, then `wait` driver
/// ticks before the sequence ends (so the line plays for about that many vertical blanks).
DataBytes BuildTalkBank(std::uint8_t note = 60, std::uint8_t wait = 10);

}  // namespace kv::test
