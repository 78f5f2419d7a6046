/*
 * Turns small recipes into the binary blocks of a battle's data and gathers them for a test. Free
 * functions and the roster and op list builders each make one block; BattleDataBuilder keeps
 * finished blocks in numbered kinds, where a later call for the same kind replaces the earlier
 * one, and hands them over in memory or as disc entries. Blocks with offsets are mostly built
 * alike: a zeroed header first, then each part appended at a 4-byte boundary and its position
 * written back. Separate helpers make the field state, inventory and party data around a battle.
 */
#include "tests/support/battle/battle_data_builder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "game/ap/item_check.h"
#include "tests/support/battle/byte_padding.h"
#include "tests/support/byte_writer.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/sound_builder.h"

namespace kv::test {
namespace {

using bytes::append16;
using bytes::append32;
using bytes::put16;
using bytes::put32;

// Returns the offset at which `bytes` begins, after padding: with 18 bytes in `out`, the part
// starts at 20. Callers nest this inside put32 on the same buffer, which works because the
// argument is evaluated, and the buffer grown, before put32 writes the field. `bytes` must not be
// `out` itself, since the insert may reallocate it.
std::uint32_t append_at4(DataBytes& out, const DataBytes& bytes) {
  align4(out);
  const auto at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return at;
}

// Writes exactly `count` colours whatever the list holds: missing ones become 0 and surplus ones
// are dropped, so the offsets after a palette stay fixed.
void append_colours(DataBytes& out, const std::vector<std::uint16_t>& colours, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) append16(out, i < colours.size() ? colours[i] : 0);
}

// A palette block: 20 bytes, then `count` colours.
DataBytes palette_block(const std::vector<std::uint16_t>& colours, std::size_t count) {
  // The 20 leading bytes stay zero. With 256 colours the block is 532 bytes long, with the
  // roster's 128 it is 276.
  DataBytes out(20, 0);
  append_colours(out, colours, count);
  return out;
}

}  // namespace

DataBytes PackBlock(const DataBytes& data) { return BuildSlzBlock(1, data); }

// Each block is packed on its own and the order is kept. Blocks carry no label here, so their
// position in the chain is what tells them apart.
DataBytes PackChain(const std::vector<DataBytes>& blocks) {
  std::vector<std::vector<std::uint8_t>> packed;
  for (const DataBytes& b : blocks) packed.push_back(BuildSlzBlock(1, b));
  return BuildSlzChain(packed);
}

DataBytes BuildBattleImageTable(const BattleImageTableRecipe& recipe) {
  // u32 P, u32 I, 8 more header bytes; the palette at 16 (P = 12), the image header after it.
  constexpr std::uint32_t kPaletteAt = 16;
  // 16 + 512 = 528, which is also the size of `out` once the 256 colours are appended, so the
  // width lands exactly where the image offset points. A change to the palette length has to
  // change both.
  constexpr std::uint32_t kImageAt = kPaletteAt + 512;
  DataBytes out(kPaletteAt, 0);
  put32(out, 0, kPaletteAt - 4);
  // The outside variant stores an offset of 1 MiB, far past the end of a small table, while the
  // image itself is still appended as usual.
  put32(out, 4, recipe.image_outside ? 0x00100000u : kImageAt);
  append_colours(out, recipe.palette, 256);
  append16(out, recipe.width);
  append16(out, recipe.height);
  // Four pixels share one 16-bit word and a row is rounded up to whole words: a width of 10 gives
  // (13 / 4) * 2 = 6 bytes.
  const std::size_t row_bytes = static_cast<std::size_t>((recipe.width + 3) / 4) * 2;
  out.insert(out.end(), row_bytes * recipe.height, recipe.pixel_fill);
  return out;
}

// Sheet A has a fifth header word for its palette block, so its first part starts at 20 and sheet
// B's at 16. The header has to be at full size before the first append, because the parts follow
// it directly.
DataBytes BuildBattleSheet(const BattleSheetRecipe& recipe, bool sheet_a) {
  DataBytes out(sheet_a ? 20 : 16, 0);
  put32(out, 0, append_at4(out, recipe.animations));
  put32(out, 4, append_at4(out, recipe.sequences));
  put32(out, 8, append_at4(out, recipe.layouts));
  put32(out, 12, append_at4(out, BuildBattleImageTable(recipe.image)));
  if (sheet_a) put32(out, 16, append_at4(out, palette_block(recipe.palette_block, 256)));
  return out;
}

// Makes a zeroed memory image of 0xFB60 bytes that starts at kBase and fills in just the two
// element tables. `put` turns an address into an index by subtracting kBase and writes the low
// byte first. It checks no bounds, so each table must lie wholly between kBase and 0x80081130.
DataBytes BuildStageFlareImage(const std::vector<FlareElementRecipe>& glow, const std::vector<FlareElementRecipe>& flare) {
  constexpr std::uint32_t kBase = 0x800715D0u;
  DataBytes out(0x80081130u - kBase, 0);
  const auto put = [&](std::uint32_t address, std::uint32_t bytes, std::uint32_t value) {
    for (std::uint32_t i = 0; i < bytes; ++i) out[address - kBase + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  // A table is five arrays in a row, each padded to 4 bytes: offsets, sizes, types, scales,
  // widths. For n = 11 they start at base, +24, +48, +60 and +72; for n = 4 at base, +8, +16, +20
  // and +24. The spacing depends on n and not on the number of elements, so a short list leaves
  // zeros and a long one is cut at n.
  const auto table = [&](std::uint32_t base, std::uint32_t n, const std::vector<FlareElementRecipe>& elements) {
    const auto pad4 = [](std::uint32_t v) { return (v + 3) & ~3u; };
    const std::uint32_t sizes = base + pad4(2 * n);
    const std::uint32_t types = sizes + pad4(2 * n);
    const std::uint32_t scales = types + pad4(n);
    const std::uint32_t widths = scales + pad4(n);
    for (std::uint32_t i = 0; i < n && i < elements.size(); ++i) {
      const FlareElementRecipe& e = elements[i];
      put(base + 2 * i, 2, static_cast<std::uint16_t>(e.offset));
      put(sizes + 2 * i, 2, static_cast<std::uint16_t>(e.size));
      put(types + i, 1, e.type);
      put(scales + i, 1, e.scale);
      put(widths + i, 1, e.width);
    }
  };
  table(kStageGlowTables, 11, glow);
  table(kStageFlareTables, 4, flare);
  return out;
}

// The 60 header bytes are seven part offsets at 0 to 24 and eight effect offsets at 28 to 56.
// Effects past the eighth are dropped, and the field of a missing one stays 0.
DataBytes BuildBattleEffects(const BattleEffectRecipe& recipe) {
  DataBytes out(60, 0);
  put32(out, 0, append_at4(out, recipe.animations));
  put32(out, 4, append_at4(out, recipe.sequences));
  put32(out, 8, append_at4(out, recipe.layout0));
  put32(out, 12, append_at4(out, BuildBattleImageTable(recipe.image0)));
  put32(out, 16, append_at4(out, recipe.layout1));
  put32(out, 20, append_at4(out, BuildBattleImageTable(recipe.image1)));
  put32(out, 24, append_at4(out, palette_block(recipe.palette_block, 256)));
  for (std::size_t k = 0; k < recipe.effects.size() && k < 8; ++k) {
    put32(out, 28 + 4 * k, append_at4(out, recipe.effects[k]));
  }
  // The cut comes last and leaves the header alone, so offsets can point past the new end. A value
  // of 0, or one not below the full size, cuts nothing.
  if (recipe.truncate_to != 0 && recipe.truncate_to < out.size()) out.resize(recipe.truncate_to);
  return out;
}

// ---- Enemy roster ----

EnemyRosterBuilder& EnemyRosterBuilder::kind_block(DataBytes unpacked, std::uint32_t kinds) {
  // The block is kept unpacked and packed in build(); `kinds` is stored unchanged beside its
  // offset.
  kind_blocks_.emplace_back(std::move(unpacked), kinds);
  return *this;
}

EnemyRosterBuilder& EnemyRosterBuilder::palette(std::uint32_t kind, const std::vector<std::uint16_t>& colours) {
  palettes_.emplace_back(kind, colours);
  return *this;
}

EnemyRosterBuilder& EnemyRosterBuilder::code(std::int32_t slot, DataBytes block) {
  // Unlike a kind block, a code block goes into the roster as it is, without packing.
  codes_.emplace_back(slot, std::move(block));
  return *this;
}

EnemyRosterBuilder& EnemyRosterBuilder::place(const EnemyPlacement& entry) {
  placements_.push_back(entry);
  return *this;
}

EnemyRosterBuilder& EnemyRosterBuilder::setup_flags(std::int16_t flags) {
  setup_flags_ = flags;
  return *this;
}

// Grows the list with zeroed records up to index i. The reference is good only until a call for a
// higher index, which may move the vector. Record i belongs to placement i, and build() leaves out
// records that have no placement.
std::array<std::uint8_t, 92>& EnemyRosterBuilder::record(std::size_t i) {
  if (records_.size() <= i) records_.resize(i + 1);
  return records_[i];
}

EnemyRosterBuilder& EnemyRosterBuilder::stats(std::size_t i, std::int32_t hp, std::int32_t mp, std::uint16_t attack) {
  auto& r = record(i);
  // put16 and put32 work on a DataBytes, hence the round trip through a copy. It starts from the
  // record's present bytes, so fields set earlier outside these three survive.
  DataBytes bytes(r.begin(), r.end());
  put32(bytes, 0, static_cast<std::uint32_t>(hp));
  put32(bytes, 4, static_cast<std::uint32_t>(mp));
  put16(bytes, 28, attack);
  std::copy(bytes.begin(), bytes.end(), r.begin());
  return *this;
}

// For one kind block, one palette, no code and two placements, the tables take 12 + 12 + 4 = 28
// bytes, the placements 24, the end entry 4 and the records 184, so the packed kind block starts
// at 240. Its offset is then written at 0 and the palette's at 16.
DataBytes EnemyRosterBuilder::build(std::size_t cut) const {
  DataBytes out;
  // Tables first (offset fields patched once the blocks are placed), then records, then the blocks; code blocks
  // come last since each runs to the end of the data.
  std::vector<std::size_t> kind_fields, palette_fields, code_fields;
  for (const auto& [bytes, kinds] : kind_blocks_) {
    // Here the offset is the first word of the entry; in the palette and code tables it is the
    // second, after the kind or slot. That is why the position is noted before the two appends
    // here but between them below.
    kind_fields.push_back(out.size());
    append32(out, 0);
    append32(out, kinds);
  }
  append32(out, 0xFFFFFFFFu);
  for (const auto& [kind, colours] : palettes_) {
    append32(out, kind);
    palette_fields.push_back(out.size());
    append32(out, 0);
  }
  append32(out, 0xFFFFFFFFu);
  for (const auto& [slot, block] : codes_) {
    append32(out, static_cast<std::uint32_t>(slot));
    code_fields.push_back(out.size());
    append32(out, 0);
  }
  append32(out, 0xFFFFFFFFu);
  // At most eight placements are written in full, 12 bytes each. Of a ninth, just the type
  // survives, in the end entry, and later ones are ignored.
  const std::size_t placed = std::min<std::size_t>(placements_.size(), 8);
  for (std::size_t i = 0; i < placed; ++i) {
    const EnemyPlacement& p = placements_[i];
    // The order is x, z, y, with the height-like argument order of a plain x, y, z list not
    // applying here.
    for (std::int16_t v : {p.type, p.x, p.z, p.y, p.kind, p.flags}) append16(out, static_cast<std::uint16_t>(v));
  }
  // The 4-byte end entry: the type-0 entry, or the first four bytes of a ninth entry.
  append16(out, placements_.size() > 8 ? static_cast<std::uint16_t>(placements_[8].type) : 0);
  // The setup flags fill the second half of the end entry, so they directly follow the last full
  // placement's terminator type.
  append16(out, static_cast<std::uint16_t>(setup_flags_));
  for (std::size_t i = 0; i < placed; ++i) {
    const std::array<std::uint8_t, 92> zero{};
    // A placement with no record of its own still gets 92 zero bytes, which keeps record i at a
    // fixed distance from the first.
    const auto& r = i < records_.size() ? records_[i] : zero;
    out.insert(out.end(), r.begin(), r.end());
  }
  for (std::size_t i = 0; i < kind_blocks_.size(); ++i) {
    put32(out, kind_fields[i], append_at4(out, PackBlock(kind_blocks_[i].first)));
  }
  for (std::size_t i = 0; i < palettes_.size(); ++i) {
    put32(out, palette_fields[i], append_at4(out, palette_block(palettes_[i].second, 128)));
  }
  for (std::size_t i = 0; i < codes_.size(); ++i) put32(out, code_fields[i], append_at4(out, codes_[i].second));
  if (cut != 0 && cut < out.size()) out.resize(cut);
  return out;
}

// ---- The kinds ----

BattleDataBuilder& BattleDataBuilder::sound(const DataBytes& bank, const DataBytes& sequence) {
  kinds_[0] = BuildMusicEntry(bank, sequence);
  return *this;
}

BattleDataBuilder& BattleDataBuilder::closing_music(const DataBytes& sequence) {
  kinds_[1] = PackBlock(sequence);
  return *this;
}

BattleDataBuilder& BattleDataBuilder::stage(DataBytes op_list) {
  // Stored without packing, since StageOpListBuilder::build() already packs the blocks inside the
  // list.
  kinds_[2] = std::move(op_list);
  return *this;
}

BattleDataBuilder& BattleDataBuilder::sheets(const BattleSheetRecipe& a, const BattleSheetRecipe& b) {
  kinds_[3] = PackChain({BuildBattleSheet(a, true), BuildBattleSheet(b, false)});
  return *this;
}

BattleDataBuilder& BattleDataBuilder::texts(const DataBytes& messages, const DataBytes& glyphs,
                                            const std::vector<std::uint16_t>& font_palette) {
  kinds_[4] = PackChain({messages, glyphs, palette_block(font_palette, 256)});
  return *this;
}

BattleDataBuilder& BattleDataBuilder::console_image(int kind, const DataBytes& image) {
  // Checked before the store, so a wrong kind throws and leaves the builder unchanged.
  if (kind != 5 && kind != 9) throw std::invalid_argument("console images are kinds 5 and 9");
  kinds_[static_cast<std::size_t>(kind)] = PackBlock(image);
  return *this;
}

BattleDataBuilder& BattleDataBuilder::items(const ItemRecordBuilder& records, int count) {
  kinds_[6] = PackBlock(records.records(count));
  return *this;
}

BattleDataBuilder& BattleDataBuilder::enemies(const EnemyRosterBuilder& roster) {
  // The roster is built at this moment; changes made to it afterwards do not reach this builder.
  kinds_[7] = roster.build();
  return *this;
}

BattleDataBuilder& BattleDataBuilder::effects(const BattleEffectRecipe& recipe) {
  kinds_[8] = PackBlock(BuildBattleEffects(recipe));
  return *this;
}

BattleDataBuilder& BattleDataBuilder::talk_bank(int which, const DataBytes& bank) {
  kinds_[which == 0 ? 10 : 11] = bank;
  return *this;
}

BattleDataBuilder& BattleDataBuilder::raw(int kind, DataBytes bytes) {
  // at() throws for a kind out of range, and a negative one becomes a huge index and throws too.
  // The bytes are stored as given, so this can also replace a block made by another call.
  kinds_.at(static_cast<std::size_t>(kind)) = std::move(bytes);
  return *this;
}

std::unique_ptr<game::field::BattleHandoff> BattleDataBuilder::handoff(
    const game::field::EncounterRecord& record) const {
  auto block = std::make_unique<game::field::BattleHandoff>();
  block->encounter = record;
  for (std::size_t k = 0; k < kinds_.size(); ++k) block->data[k] = kinds_[k];
  return block;
}

// Kind k goes to first_entry + k, so a kind left empty leaves a gap instead of shifting the rest.
// With first_entry 500 and kinds 0 and 2 set, the result is {500, 0, 502, 0, ...}; 0 marks a kind
// that was not added, so first_entry itself should not be 0.
std::array<std::int32_t, 13> BattleDataBuilder::add_to_disc(DiscRecipe& disc, std::int32_t first_entry) const {
  std::array<std::int32_t, 13> entries{};
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    if (kinds_[k].empty()) continue;
    entries[k] = first_entry + static_cast<std::int32_t>(k);
    disc.entries[static_cast<std::uint32_t>(entries[k])] = kinds_[k];
  }
  return entries;
}

// ---- Preload list, field state, inventory, party ----

std::unique_ptr<game::FieldStateBlockBytes> BuildPreloadFieldState(const PreloadFieldState& recipe) {
  DataBytes b(game::FieldStateBlockBytes::kSize, 0);
  put16(b, 570, static_cast<std::uint16_t>(recipe.index));
  put16(b, 572, recipe.entry);
  put32(b, 552, static_cast<std::uint32_t>(recipe.x));
  put32(b, 560, static_cast<std::uint32_t>(recipe.z));
  put32(b, 544, static_cast<std::uint32_t>(recipe.world_value));
  b[511] = recipe.custom;
  put32(b, 480, static_cast<std::uint32_t>(recipe.custom3));
  put32(b, 484, static_cast<std::uint32_t>(recipe.custom4));
  // The 33 slots cover bytes 424 to 489, up to the count at 490. Slots 28 to 31 share bytes 480 to
  // 487 with custom3 and custom4, so a list of more than 28 extras overwrites those values.
  for (std::size_t k = 0; k < recipe.extras.size() && k < 33; ++k) put16(b, 424 + 2 * k, recipe.extras[k]);
  // An explicit extra_count wins over the list's size, which lets the stored count disagree with
  // the entries.
  b[490] = recipe.extra_count ? *recipe.extra_count : static_cast<std::uint8_t>(recipe.extras.size());
  if (recipe.guests_on) b[2240] |= 4;
  b[491] = static_cast<std::uint8_t>(recipe.guests.size());
  // Nineteen guests fill 492 to 510; one more would overwrite the custom byte at 511. The count at
  // 491 is not limited in the same way.
  for (std::size_t k = 0; k < recipe.guests.size() && k < 19; ++k) b[492 + k] = recipe.guests[k];
  auto block = std::make_unique<game::FieldStateBlockBytes>();
  std::copy(b.begin(), b.end(), block->bytes.begin());
  return block;
}

DataBytes BuildPreloadList(const std::vector<std::int16_t>& words) {
  DataBytes out(34, 0);
  for (std::size_t i = 0; i < words.size() && i < 17; ++i) put16(out, 2 * i, static_cast<std::uint16_t>(words[i]));
  return out;
}

DataBytes BuildBattleInventory(const std::vector<std::pair<int, std::uint16_t>>& entries, std::uint8_t salt) {
  DataBytes out(3112, 0);
  // Indexes are not checked and should stay within 0 to 1023. If an index appears twice, the later
  // entry wins.
  for (const auto& [index, entry] : entries) put16(out, 2 * static_cast<std::size_t>(index), entry);
  // Runs after the entries are in place, because each check byte is computed from the stored
  // entry, its index and the salt. Empty entries get one too. The check bytes fill 2084 to 3107.
  for (std::uint32_t i = 0; i < 1024; ++i) {
    const std::uint16_t entry = static_cast<std::uint16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    out[2084 + i] = game::ap::inventory_check_byte(entry, i, salt);
  }
  return out;
}

DataBytes BuildMemberStatusIds(const std::vector<std::uint16_t>& ids) {
  DataBytes out(768, 0);
  // Eight records of 96 bytes, each with its id in the first two bytes: ids[2] goes to 192.
  // Missing ids stay 0.
  for (std::size_t r = 0; r < ids.size() && r < 8; ++r) put16(out, 96 * r, ids[r]);
  return out;
}

// ---- Stage op list ----

StageOpListBuilder& StageOpListBuilder::op(std::uint32_t op, DataBytes fields, std::optional<std::size_t> block_field,
                                           DataBytes block) {
  Record r;
  append32(r.bytes, op);
  r.bytes.insert(r.bytes.end(), fields.begin(), fields.end());
  // The position counts from the start of the record, including the 4-byte op word, and must leave
  // room for a 32-bit offset that build() fills in.
  r.block_field = block_field;
  r.block = std::move(block);
  records_.push_back(std::move(r));
  return *this;
}

StageOpListBuilder& StageOpListBuilder::image(std::uint32_t op, std::uint16_t x, std::uint16_t y, std::uint16_t mode,
                                              const std::vector<std::uint16_t>& palette, std::uint16_t width_words,
                                              std::uint16_t height, std::uint8_t pixel_fill) {
  DataBytes block;
  append16(block, mode);
  append16(block, static_cast<std::uint32_t>(palette.size()));
  append_colours(block, palette, palette.size());
  append16(block, width_words);
  append16(block, height);
  block.insert(block.end(), static_cast<std::size_t>(width_words) * 2 * height, pixel_fill);
  DataBytes fields;
  append16(fields, x);
  append16(fields, y);
  append32(fields, 0);
  // The offset field sits at 8: four bytes of op, then x and y. `this->` is needed because the
  // parameter `op` hides the method.
  return this->op(op, std::move(fields), 8, std::move(block));
}

StageOpListBuilder& StageOpListBuilder::model(DataBytes model) { return op(2, DataBytes(4, 0), 4, std::move(model)); }

StageOpListBuilder& StageOpListBuilder::light(std::int16_t x, std::int16_t y, std::int16_t z, std::uint8_t r,
                                              std::uint8_t g, std::uint8_t b) {
  DataBytes fields;
  for (std::int16_t v : {x, y, z, std::int16_t{0}}) append16(fields, static_cast<std::uint16_t>(v));
  fields.insert(fields.end(), {r, g, b, 0});
  return op(8, std::move(fields));
}

StageOpListBuilder& StageOpListBuilder::area(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t tolerance,
                                             std::int16_t x_min, std::int16_t z_min, std::int16_t x_max,
                                             std::int16_t z_max) {
  DataBytes fields{r, g, b, 0};
  append32(fields, tolerance);
  for (std::int16_t v : {x_min, z_min, x_max, z_max}) append16(fields, static_cast<std::uint16_t>(v));
  return op(6, std::move(fields));
}

StageOpListBuilder& StageOpListBuilder::volume(std::uint32_t op, std::int16_t x0, std::int16_t y0, std::int16_t z0,
                                               std::int16_t x1, std::int16_t y1, std::int16_t z1) {
  // The two corners are written as given, without sorting.
  DataBytes fields;
  for (std::int16_t v : {x0, y0, z0, x1, y1, z1}) append16(fields, static_cast<std::uint16_t>(v));
  return this->op(op, std::move(fields));
}

// The records have to stay contiguous, so they are written first and the packed blocks after the
// end word. An image followed by a light takes 12 + 16 bytes, the end word 4, so the image's block
// starts at 32 and that number is written at 8. Without the end word, the blocks follow the last
// record directly.
DataBytes StageOpListBuilder::build(bool with_end) const {
  DataBytes out;
  std::vector<std::pair<std::size_t, const Record*>> starts;
  for (const Record& r : records_) {
    starts.emplace_back(out.size(), &r);
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  }
  if (with_end) append32(out, 0);
  for (const auto& [start, r] : starts) {
    if (!r->block_field) continue;
    put32(out, start + *r->block_field, append_at4(out, PackBlock(r->block)));
  }
  return out;
}

// ---- Stage floor grid ----

DataBytes BuildStageFloorGrid(std::int16_t x0, std::int16_t z0, std::int16_t x_end, std::int16_t z_end,
                              std::uint16_t cell_width, std::uint16_t cell_depth, std::int16_t per_row,
                              const std::vector<std::int16_t>& heights) {
  // The header is 16 bytes, so height i is at 16 + 2 * i. The number of heights is not compared
  // with the bounds or per_row.
  DataBytes out;
  for (std::int16_t v : {x0, z0, x_end, z_end}) append16(out, static_cast<std::uint16_t>(v));
  append16(out, cell_width);
  append16(out, cell_depth);
  append16(out, static_cast<std::uint16_t>(per_row));
  append16(out, 0);
  for (std::int16_t h : heights) append16(out, static_cast<std::uint16_t>(h));
  return out;
}

// ---- Enemy sprite-kind blocks ----

namespace {

DataBytes enemy_image_table(const EnemyKindRowLayout& row) {
  constexpr std::uint32_t kPaletteAt = 16;
  DataBytes out(kPaletteAt, 0);
  // Points at the colour count, four bytes before the first colour. BuildBattleImageTable keeps
  // the same distance by storing 12 for colours at 16.
  put32(out, 0, kPaletteAt);
  out[9] = row.further_pages;
  for (std::size_t i = 0; i < 4; ++i) out[12 + i] = row.cache_area[i];
  append32(out, static_cast<std::uint32_t>(row.palette.size()));
  append_colours(out, row.palette, row.palette.size());
  align4(out);
  put32(out, 4, row.image_outside ? 0x00100000u : static_cast<std::uint32_t>(out.size()));
  // Two pixels share a byte: 16 x 16 gives 128.
  const std::size_t pixel_bytes = static_cast<std::size_t>(row.width) * row.height / 2;
  // further_pages counts the images after the first, so 0 still writes one.
  for (int page = 0; page <= row.further_pages; ++page) {
    const std::size_t at = out.size();
    append16(out, row.width);
    append16(out, row.height);
    out.insert(out.end(), pixel_bytes, row.pixel_fill);
    // The next image starts at (this + 7 + pixels) rounded down to a multiple of 4.
    out.resize(std::max(out.size(), (at + 7 + pixel_bytes) & ~std::size_t{3}), 0);
  }
  return out;
}

}  // namespace

DataBytes BuildEnemyKindBlock(const EnemyKindBlockRecipe& recipe, std::vector<std::uint32_t>* layout_at,
                              std::vector<std::uint32_t>* image_at, std::vector<std::uint32_t>* extra_at) {
  const std::size_t rows = recipe.own_rows.size() + recipe.shared_rows.size();
  const std::size_t extras = recipe.extra_blocks.size();
  // With two own rows, one shared row and one extra block the header is 16 + 24 + 8 = 48 bytes:
  // row fields from 16, the extra's offset at 40 and a zero word at 44 that ends the extras list.
  // With no extras that list is absent altogether.
  DataBytes out(16 + 8 * rows + (extras != 0 ? 4 * (extras + 1) : 0), 0);
  // Bit 0x80 tells that an extras list exists. It shares the word with the own row count, which
  // must therefore stay below 128.
  put32(out, 0, static_cast<std::uint32_t>(recipe.own_rows.size()) | (extras != 0 ? 0x80u : 0u));
  put32(out, 4, static_cast<std::uint32_t>(recipe.shared_rows.size()));
  put32(out, 8, append_at4(out, recipe.animations));
  put32(out, 12, append_at4(out, recipe.sequences));
  for (std::size_t r = 0; r < rows; ++r) {
    // Own rows come first and shared rows continue the same numbering: with two own rows, r = 2 is
    // shared_rows[0].
    const EnemyKindRowLayout& row = r < recipe.own_rows.size() ? recipe.own_rows[r] : recipe.shared_rows[r - recipe.own_rows.size()];
    const std::uint32_t l = append_at4(out, row.layout);
    const std::uint32_t i = append_at4(out, enemy_image_table(row));
    put32(out, 16 + 8 * r, l);
    put32(out, 20 + 8 * r, i);
    if (layout_at != nullptr) layout_at->push_back(l);
    if (image_at != nullptr) image_at->push_back(i);
  }
  for (std::size_t e = 0; e < extras; ++e) {
    const std::uint32_t at = append_at4(out, recipe.extra_blocks[e]);
    // Only the stored field is sent outside the block; extra_at still receives the true position.
    put32(out, 16 + 8 * rows + 4 * e, e == 0 && recipe.extra_offset_outside ? 0x00100000u : at);
    if (extra_at != nullptr) extra_at->push_back(at);
  }
  return out;
}

void PutEnemyRecordField(std::array<std::uint8_t, 92>& record, std::size_t offset, std::uint32_t value, int width) {
  // Writes the low byte first and silently drops bytes past the record: width 4 at offset 90
  // writes just two. Width must not exceed 4, the size of `value`.
  for (int i = 0; i < width && offset + static_cast<std::size_t>(i) < record.size(); ++i)
    record[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

DataBytes SoundRecordBytes(std::uint8_t fill, std::size_t sectors) { return DataBytes(sectors * 2048, fill); }

void AddSecondFormSoundRecords(DiscRecipe& disc, const DataBytes& first, const DataBytes& second) {
  disc.entries[static_cast<std::uint32_t>(kSecondFormSoundEntries[0])] = first;
  disc.entries[static_cast<std::uint32_t>(kSecondFormSoundEntries[1])] = second;
}

DataBytes BuildBattleFont(const BattleFontRecipe& recipe) {
  const std::size_t c = recipe.widths.size();
  const std::size_t bitmaps = 8 + ((c + 3) & ~std::size_t{3});
  // Sized for the longer of the two lists, so bitmaps without a width still fit, although the
  // count field holds just the number of widths.
  const std::size_t glyphs = std::max(c, recipe.rows.size());
  DataBytes out(bitmaps + 2 * recipe.height * glyphs, 0);
  put32(out, 0, static_cast<std::uint32_t>(c));
  put32(out, 4, recipe.height);
  for (std::size_t k = 0; k < c; ++k) out[8 + k] = recipe.widths[k];
  for (std::size_t k = 0; k < recipe.rows.size(); ++k)
    for (std::size_t r = 0; r < recipe.rows[k].size() && r < recipe.height; ++r) {
      // Each row is one 16-bit word and each glyph takes `height` rows. With five widths and
      // height 12 the bitmaps start at 16, so row 3 of glyph 2 is at 16 + 2 * 27 = 70.
      const std::size_t at = bitmaps + 2 * (recipe.height * k + r);
      out[at] = static_cast<std::uint8_t>(recipe.rows[k][r]);
      out[at + 1] = static_cast<std::uint8_t>(recipe.rows[k][r] >> 8);
    }
  return out;
}

DataBytes BuildBattleMessages(const std::vector<std::pair<std::uint16_t, DataBytes>>& messages) {
  // Four bytes per message, id then text offset, and four for the end entry. With two messages the
  // table is 12 bytes, so a first text of three bytes starts at 12 and the second at 16, after the
  // closing zero.
  DataBytes out(4 * messages.size() + 4, 0);
  std::size_t at = 0;
  for (const auto& [id, text] : messages) {
    out[at] = static_cast<std::uint8_t>(id);
    out[at + 1] = static_cast<std::uint8_t>(id >> 8);
    // Taken before the text is appended, so the size is the text's start. The field has 16 bits,
    // so each text must start below 65536.
    out[at + 2] = static_cast<std::uint8_t>(out.size());
    out[at + 3] = static_cast<std::uint8_t>(out.size() >> 8);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    at += 4;
  }
  // The end entry is id 0xFFFF, which no message may therefore use.
  out[at] = 0xFF;
  out[at + 1] = 0xFF;
  return out;
}

// The bank is an effect file made from a single recipe; only the first two bytes of its sequence
// depend on the arguments.
DataBytes BuildTalkBank(std::uint8_t note, std::uint8_t wait) {
  EffectRecipe line;
  line.header_word = 0x05000000;
  line.sequence = {note, wait, 5, 100, 0x80};  // the note, its wait and two note bytes; the end
  return BuildEffectFile({1}, {line}, {}, {});
}

}  // namespace kv::test
