// Builds spell data blocks for tests: the data head, the command stream, SLZ sub-files, sound records and code modules.
#include "tests/support/battle/spell_data_builder.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "disc/region_map.h"
#include "game/battle/spells/handlers/spell_handler_table.h"
#include "tests/support/battle/voice_clip_builder.h"
#include "tests/support/byte_writer.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {

namespace {

constexpr std::size_t kPaletteOffset = 12;
constexpr std::size_t kFirstImage = kPaletteOffset + 4 + 512;

std::size_t aligned4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::size_t pixel_bytes(const SpellBankImage& bank, const SpellImage& image) {
  const std::size_t area = std::size_t{image.width} * image.height;
  return bank.eight_bit ? area : area / 2;
}

// Start of the block after one that ends at `end`: moved on by 2 when not 4-byte aligned.
std::size_t next_block(std::size_t end) { return end % 4 != 0 ? end + 2 : end; }

}  // namespace

SpellDataBytes BuildSpellBankImage(const SpellBankImage& bank) {
  SpellDataBytes out;
  bytes::put32(out, 0, static_cast<std::uint32_t>(kPaletteOffset));
  bytes::put32(out, 4, static_cast<std::uint32_t>(kFirstImage));
  bytes::put32(out, 8, 0);
  out[9] = static_cast<std::uint8_t>(bank.images.empty() ? 0 : bank.images.size() - 1);
  bytes::put16(out, kPaletteOffset, bank.eight_bit ? 0x8000u : 0u);
  out.resize(kFirstImage, 0);
  for (std::size_t i = 0; i < 256 && i < bank.palette.size(); ++i)
    bytes::put16(out, kPaletteOffset + 4 + 2 * i, bank.palette[i]);
  for (std::size_t i = 0; i < bank.images.size(); ++i) {
    const SpellImage& image = bank.images[i];
    const std::size_t at = SpellBankImageBlockOffset(bank, i);
    out.resize(at, 0);
    bytes::put16(out, at, image.width);
    bytes::put16(out, at + 2, image.height);
    SpellDataBytes pixels = image.pixels;
    pixels.resize(pixel_bytes(bank, image), 0);
    out.insert(out.end(), pixels.begin(), pixels.end());
  }
  return out;
}

std::size_t SpellBankImageBlockOffset(const SpellBankImage& bank, std::size_t i) {
  std::size_t at = kFirstImage;
  for (std::size_t k = 0; k < i && k < bank.images.size(); ++k)
    at = next_block(at + 4 + pixel_bytes(bank, bank.images[k]));
  return at;
}

SpellModule BuildSpellModule(std::uint64_t identity, std::size_t size) {
  SpellModule out;
  const std::size_t n = aligned4(size < 16 ? 16 : size);
  // Plain words (opcode field 0, so the normalised hash keeps them whole) carrying the identity 16 bits at a
  // time, so different identities give different hashes.
  for (std::size_t at = 0; at < n; at += 4) {
    const std::size_t k = at / 4;
    const auto chunk = static_cast<std::uint32_t>(identity >> (16 * (k % 4)) & 0xFFFFu);
    bytes::put32(out.bytes, at, chunk | static_cast<std::uint32_t>((k & 0x3FFu) << 16));
  }
  out.bytes.resize(size < 16 ? 16 : size);
  out.known = {kv::disc::kMappingSpellModule, identity, kv::disc::normalised_code_hash(out.bytes), out.bytes.size()};
  return out;
}

SpellSpriteTables EndingSpriteTables(int count, std::uint8_t duration) {
  SpellSpriteTables t;
  t.animations.assign(static_cast<std::size_t>(count) * 4, 0);  // every animation: kind 0, sequence 0
  // Sequence table: a spare word, sequence 0 at offset 8: one frame (image 0, row 0) of `duration` ticks.
  t.sequences = {0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, duration};
  return t;
}

SpellSpriteTables CellSpriteTables(int count, int cells, std::uint8_t duration, std::uint8_t loop_start) {
  SpellSpriteTables t;
  t.animations.assign(static_cast<std::size_t>(count) * 4, 0);  // every animation: kind 0, sequence 0
  // A spare word, sequence 0 at offset 8: the frame count, no bounce, the loop start, then the frames.
  t.sequences = {0, 0, 0, 0, 8, 0, 0, 0, static_cast<std::uint8_t>(cells), static_cast<std::uint8_t>(cells >> 8), 0,
                 loop_start};
  for (int i = 0; i < cells; ++i) {
    t.sequences.insert(t.sequences.end(),
                       {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, duration});
  }
  return t;
}

SpellSpriteTables AttackCellSpriteTables(int count, int cells, std::uint8_t duration,
                                         const std::vector<int>& attack_cells) {
  SpellSpriteTables t = CellSpriteTables(count, cells, duration, 0);
  // Layout: a 20-byte head (byte 2 zero: full 8-byte cells; u32 at 16 the hit-box sets), the cells (image 0;
  // byte 7 the 1-based hit-box set, 0 none), then one set of four boxes (ax, ay, bx, by as s16) with box 2 only.
  const std::size_t boxes_at = 20 + 8 * static_cast<std::size_t>(cells);
  t.frames.assign(boxes_at + 32, 0);
  for (int k = 0; k < 4; ++k) t.frames[16 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(boxes_at >> (8 * k));
  for (int cell : attack_cells) {
    if (cell >= 0 && cell < cells) t.frames[20 + 8 * static_cast<std::size_t>(cell) + 7] = 1;
  }
  const std::size_t box2 = boxes_at + 16;
  const std::array<std::int16_t, 4> corners{-8, -16, 8, 0};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(corners[i]);
    t.frames[box2 + 2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    t.frames[box2 + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return t;
}

SpellSpriteTables SequenceSpriteTables(const std::vector<SpellSequence>& sequences,
                                       const std::vector<int>& animations) {
  SpellSpriteTables t;
  t.animations.assign(animations.size() * 4, 0);
  for (std::size_t k = 0; k < animations.size(); ++k)
    t.animations[4 * k + 1] = static_cast<std::uint8_t>(animations[k]);
  // A spare word, the offset of each sequence, then the sequences: frame count, no bounce, loop start, frames.
  // Sequence j shows the layout cells after those of sequences 0..j-1.
  t.sequences.assign(4 + 4 * sequences.size(), 0);
  std::size_t cells = 0;
  for (std::size_t j = 0; j < sequences.size(); ++j) {
    const SpellSequence& q = sequences[j];
    bytes::put32(t.sequences, 4 + 4 * j, static_cast<std::uint32_t>(t.sequences.size()));
    bytes::append16(t.sequences, static_cast<std::uint32_t>(q.cells));
    t.sequences.push_back(0);
    t.sequences.push_back(q.loop_start);
    for (int i = 0; i < q.cells; ++i) {
      bytes::append16(t.sequences, static_cast<std::uint32_t>(cells + static_cast<std::size_t>(i)));
      t.sequences.push_back(0);
      t.sequences.push_back(q.duration);
    }
    cells += static_cast<std::size_t>(q.cells);
  }
  // Bank 0's layout: a 20-byte head (byte 2 zero: full 8-byte cells; u32 at 16 the hit-box sets), the cells (bank
  // image 0; byte 7 the 1-based hit-box set, 0 none), then one set of four boxes per sequence, box 2 only.
  const std::size_t boxes_at = 20 + 8 * cells;
  t.frames.assign(boxes_at + 32 * sequences.size(), 0);
  bytes::put32(t.frames, 16, static_cast<std::uint32_t>(boxes_at));
  std::size_t cell = 0;
  for (std::size_t j = 0; j < sequences.size(); ++j) {
    const SpellSequence& q = sequences[j];
    const bool boxed = q.attack_box != std::array<std::int16_t, 4>{};
    for (int i = 0; i < q.cells; ++i, ++cell) {
      if (boxed) t.frames[20 + 8 * cell + 7] = static_cast<std::uint8_t>(j + 1);
    }
    const std::size_t box2 = boxes_at + 32 * j + 16;
    for (std::size_t c = 0; c < 4; ++c)
      bytes::put16(t.frames, box2 + 2 * c, static_cast<std::uint16_t>(q.attack_box[c]));
  }
  return t;
}

SpellModule BuildSpellModuleForRow(int row) {
  if (row < 0 || row >= kv::game::battle::kSpellHandlerRows)
    throw std::out_of_range("BuildSpellModuleForRow: no such handler row");
  const auto& r = kv::game::battle::spell_handler_table()[static_cast<std::size_t>(row)];
  return BuildSpellModule(r.identity, static_cast<std::size_t>(r.size));
}

ScopedSpellModules::ScopedSpellModules(std::vector<kv::disc::KnownCodeModule> rows) : rows_(std::move(rows)) {
  kv::disc::set_known_code_modules(rows_);
}

ScopedSpellModules::~ScopedSpellModules() { kv::disc::set_known_code_modules({}); }

SpellFile SpellDataBuilder::raw(SpellDataBytes bytes) {
  files_.push_back(std::move(bytes));
  return SpellFile{static_cast<int>(files_.size()) - 1};
}

SpellFile SpellDataBuilder::slz(const SpellDataBytes& bytes, std::uint8_t type) {
  return raw(BuildSlzBlock(type, bytes));
}

SpellFile SpellDataBuilder::bank_image(const SpellBankImage& bank, std::uint8_t type) {
  return slz(BuildSpellBankImage(bank), type);
}

SpellFile SpellDataBuilder::model(const std::vector<BattleModelObject>& objects, std::uint8_t type) {
  return slz(BuildBattleModel(objects), type);
}

SpellFile SpellDataBuilder::sound_record(int blocks) { return raw(BuildVoiceClip(blocks)); }

SpellFile SpellDataBuilder::words(std::initializer_list<std::uint32_t> values) {
  SpellDataBytes out;
  for (std::uint32_t v : values) bytes::put32(out, out.size(), v);
  return raw(std::move(out));
}

const SpellDataBytes& SpellDataBuilder::file_bytes(SpellFile f) const {
  if (f.index < 0 || static_cast<std::size_t>(f.index) >= files_.size())
    throw std::out_of_range("SpellDataBuilder: no such sub-file");
  return files_[static_cast<std::size_t>(f.index)];
}

SpellDataBuilder& SpellDataBuilder::op(std::uint32_t code, std::initializer_list<SpellArg> args) {
  stream_.emplace_back(code);
  stream_.insert(stream_.end(), args.begin(), args.end());
  return *this;
}

SpellDataBuilder& SpellDataBuilder::word(SpellArg w) {
  stream_.push_back(w);
  return *this;
}

SpellDataBuilder& SpellDataBuilder::sprites(const SpellSpriteTables& tables) {
  SpellDataBytes animations = tables.animations;
  animations.resize(aligned4(animations.size()), 0);  // so the sequence block follows directly
  const SpellFile s = raw(std::move(animations));
  const SpellFile e = slz(tables.sequences);
  const SpellFile f = slz(tables.frames);
  const SpellFile i = bank_image(tables.bank);
  return load_sprites(s, e, f, i);
}

SpellDataBuilder& SpellDataBuilder::bank(const SpellDataBytes& frames, const SpellBankImage& image) {
  const SpellFile a = slz(frames);
  const SpellFile i = bank_image(image);
  return load_bank(a, i);
}

std::size_t SpellDataBuilder::offset_of(SpellFile f) const {
  static_cast<void>(file_bytes(f));  // range check
  std::size_t at = stream_size();
  for (int k = 0; k < f.index; ++k) at += aligned4(files_[static_cast<std::size_t>(k)].size());
  return at;
}

SpellDataBytes SpellDataBuilder::build() const {
  SpellDataBytes out;
  for (const SpellArg& a : stream_) {
    std::uint32_t v = a.value;
    if (a.file >= 0) {
      const SpellFile f{a.file};
      const std::int64_t base =
          static_cast<std::int64_t>(offset_of(f)) + (a.to_end ? static_cast<std::int64_t>(file_bytes(f).size()) : 0);
      v = static_cast<std::uint32_t>(base + a.delta);
    }
    bytes::put32(out, out.size(), v);
  }
  for (const SpellDataBytes& f : files_) {
    out.insert(out.end(), f.begin(), f.end());
    out.resize(aligned4(out.size()), 0);
  }
  return out;
}

}  // namespace kv::test
