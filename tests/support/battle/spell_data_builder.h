// Test fixtures: spell data blocks. A block is a command stream (32-bit little-endian words) followed by the
// sub-files its commands point at: raw byte runs (sprite animation tables, sound records) and SLZ blocks
// (sequence tables, frame tables, bank image files, models, the spell's code module). Offsets in command
// arguments name sub-files and are resolved when the block is built.
//
// Typical use:
//   kv::test::SpellDataBuilder b;
//   const auto module = kv::test::BuildSpellModuleForRow(0);   // or BuildSpellModule(identity)
//   b.module_head(b.slz(module.bytes));                 // head: 6, offset of the module
//   b.sprites({.banks = {kv::test::SpellBankImage{}}}); // op 4 with all four tables
//   b.load_model(b.model({kv::test::BattleModelObject{}}));
//   b.end();
//   kv::test::ScopedSpellModules known({module.known});
//   auto data = b.build();
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "disc/code_module.h"
#include "tests/support/battle/battle_model_builder.h"

namespace kv::test {

using SpellDataBytes = std::vector<std::uint8_t>;

/// A sub-file of a SpellDataBuilder (index in the order added).
struct SpellFile {
  int index = -1;
};

/// One argument word: a literal value, or the byte offset of a sub-file plus a delta (resolved at build()).
struct SpellArg {
  SpellArg(std::uint32_t literal) : value(literal) {}  // NOLINT(google-explicit-constructor)
  SpellArg(SpellFile f) : file(f.index) {}             // NOLINT(google-explicit-constructor)
  /// The offset `delta` bytes after the start of `f` (may point into or past it).
  static SpellArg at(SpellFile f, std::int64_t delta) {
    SpellArg a(f);
    a.delta = delta;
    return a;
  }
  /// The offset just past the end of `f`.
  static SpellArg end_of(SpellFile f) {
    SpellArg a(f);
    a.to_end = true;
    return a;
  }

  std::uint32_t value = 0;
  int file = -1;
  std::int64_t delta = 0;
  bool to_end = false;
};

/// One image block of a bank image file: width and height in pixels; pixels (4-bit: w x h / 2 bytes, 8-bit:
/// w x h bytes) are zero-filled or cut to that size when built.
struct SpellImage {
  std::uint16_t width = 16;
  std::uint16_t height = 16;
  std::vector<std::uint8_t> pixels;
};

/// A bank image file: the palette block (flags word with bit 15 for 8-bit images, then 256 16-bit colours,
/// zero-filled) and the image blocks.
struct SpellBankImage {
  bool eight_bit = false;
  std::vector<std::uint16_t> palette;
  std::vector<SpellImage> images{SpellImage{}};
};

/// The bytes of a bank image file: u32 palette offset P (12) at 0, u32 first-image offset at 4, byte 9 the
/// image count minus 1; flags at P, palette at P + 4 (512 bytes); image blocks (u16 w, u16 h, pixels), each
/// next block moved on by 2 bytes when its start would not be 4-byte aligned.
SpellDataBytes BuildSpellBankImage(const SpellBankImage& bank);
/// Offset of image block i inside BuildSpellBankImage(bank) (for checking where pixels are read from).
std::size_t SpellBankImageBlockOffset(const SpellBankImage& bank, std::size_t i);

/// The four tables of op 4: the animation table (raw bytes, copied as the sprite set's animation table), the
/// sequence table and frame table of bank 0 (SLZ), and bank 0's image file (SLZ).
struct SpellSpriteTables {
  SpellDataBytes animations{1, 0, 0, 0, 2, 0, 0, 0};
  SpellDataBytes sequences{0, 0, 0, 0};
  SpellDataBytes frames{0, 0, 0, 0};
  SpellBankImage bank;
};

/// A code module and the known-module row (kind 3) that gives it `identity`.
struct SpellModule {
  SpellDataBytes bytes;
  kv::disc::KnownCodeModule known{};
};

/// A module of `size` bytes (at least 16) whose content is derived from the identity, so
/// different identities give modules with different normalised hashes.
SpellModule BuildSpellModule(std::uint64_t identity, std::size_t size = 64);
/// The module of handler-table row 0..54: that row's identity and module size.
SpellModule BuildSpellModuleForRow(int row);
/// Sprite tables in which animations 0..count-1 all play one sequence of a single frame lasting `duration`
/// ticks, so a sprite spawned with a loop limit ends after that many ticks per loop.
SpellSpriteTables EndingSpriteTables(int count, std::uint8_t duration);
/// Sprite tables in which animations 0..count-1 all play one sequence of `cells` frames (images 0..cells-1, row 0)
/// of `duration` ticks each; past the last frame the sequence counts a loop and goes on at frame `loop_start`.
SpellSpriteTables CellSpriteTables(int count, int cells, std::uint8_t duration, std::uint8_t loop_start);
/// CellSpriteTables(count, cells, duration, 0) with a frame table (bank 0's layout) in which the cells listed in
/// `attack_cells` carry an attack hit box (box 2), so that an object drawing them has box_valid bit 0x04 set.
SpellSpriteTables AttackCellSpriteTables(int count, int cells, std::uint8_t duration,
                                         const std::vector<int>& attack_cells);

/// One sequence of SequenceSpriteTables: `cells` frames of `duration` ticks each, showing cells of their own in
/// bank 0's layout; past the last frame the sequence counts a loop and goes on at frame `loop_start` (so a
/// loop_start past frame k plays frame k once and then loops over the later frames). A non-zero `attack_box`
/// (x0, y0, x1, y1 in pixels from the origin, y up) gives every cell of the sequence that attack hit box (box 2),
/// so that an object drawing them has box_valid bit 0x04 set.
struct SpellSequence {
  int cells = 1;
  std::uint8_t duration = 1;
  std::uint8_t loop_start = 0;
  std::array<std::int16_t, 4> attack_box{};
};
/// Sprite tables in which animation k plays sequence `animations`[k] of `sequences` (a sprite or shot showing
/// animation k walks through that sequence's frames; its `frame` counts them from 0).
SpellSpriteTables SequenceSpriteTables(const std::vector<SpellSequence>& sequences, const std::vector<int>& animations);

/// Installs known-module rows for its lifetime (restores the shipped table after).
class ScopedSpellModules {
 public:
  explicit ScopedSpellModules(std::vector<kv::disc::KnownCodeModule> rows);
  ~ScopedSpellModules();
  ScopedSpellModules(const ScopedSpellModules&) = delete;
  ScopedSpellModules& operator=(const ScopedSpellModules&) = delete;

 private:
  std::vector<kv::disc::KnownCodeModule> rows_;
};

/// Builds one spell data block: commands first (in call order), then the sub-files (each at a 4-byte aligned
/// offset, in the order added; a raw file whose size is a multiple of 4 is directly followed by the next file).
class SpellDataBuilder {
 public:
  // ---- sub-files ----
  /// Raw bytes (sprite animation tables, sound records, op 8's words).
  SpellFile raw(SpellDataBytes bytes);
  /// An SLZ block (type 0 stored, 1 LZ, 2 LZ with fills) that unpacks to `bytes`.
  SpellFile slz(const SpellDataBytes& bytes, std::uint8_t type = 1);
  /// An SLZ block of a bank image file.
  SpellFile bank_image(const SpellBankImage& bank, std::uint8_t type = 1);
  /// An SLZ block of a battle model.
  SpellFile model(const std::vector<BattleModelObject>& objects, std::uint8_t type = 1);
  /// A sound record: a short voice clip (raw bytes).
  SpellFile sound_record(int blocks = 8);
  /// 32-bit words as raw bytes (op 8's stored words, a second stream).
  SpellFile words(std::initializer_list<std::uint32_t> values);
  /// Raw bytes of a file as they will be in the block (after build: unchanged).
  [[nodiscard]] const SpellDataBytes& file_bytes(SpellFile f) const;

  // ---- commands ----
  /// Any op word with its argument words.
  SpellDataBuilder& op(std::uint32_t code, std::initializer_list<SpellArg> args = {});
  /// A bare word (an op of its own, or a stray argument).
  SpellDataBuilder& word(SpellArg w);
  /// Op 6 naming the module: as the first command it makes the head "6, offset"; after sound() it makes
  /// "5, a, b, 6, offset".
  SpellDataBuilder& module_head(SpellFile module) { return op(6, {module}); }
  /// Op 0.
  SpellDataBuilder& end() { return op(0); }
  /// Op 3: the next model slot from the SLZ block at m.
  SpellDataBuilder& load_model(SpellArg m) { return op(3, {m}); }
  /// Op 4 with explicit offsets.
  SpellDataBuilder& load_sprites(SpellArg s, SpellArg e, SpellArg f, SpellArg i) { return op(4, {s, e, f, i}); }
  /// Op 4 with the four tables added as sub-files (animation table directly followed by the sequence block).
  SpellDataBuilder& sprites(const SpellSpriteTables& tables);
  /// Op 5: sound record at a, or at b one time in 128 when b is non-zero.
  SpellDataBuilder& sound(SpellArg a, SpellArg b = SpellArg(0u)) { return op(5, {a, b}); }
  /// Op 6 with a skipped word.
  SpellDataBuilder& skip(SpellArg w) { return op(6, {w}); }
  /// Op 7: next bank's frame table at a (0: none) and image file at i.
  SpellDataBuilder& load_bank(SpellArg a, SpellArg i) { return op(7, {a, i}); }
  /// Op 7 with the frame table and bank image added as SLZ sub-files.
  SpellDataBuilder& bank(const SpellDataBytes& frames, const SpellBankImage& image);
  /// Op 9: as op 7, and the palette row swaps.
  SpellDataBuilder& load_bank_swap(SpellArg a, SpellArg i) { return op(9, {a, i}); }
  /// Op 8: store l bytes, copying from x.
  SpellDataBuilder& store(SpellArg l, SpellArg x) { return op(8, {l, x}); }

  /// Byte offset the next command will start at (the size of the stream so far).
  [[nodiscard]] std::size_t stream_size() const { return stream_.size() * 4; }
  /// Byte offset of a sub-file in the built block (valid once every command is added).
  [[nodiscard]] std::size_t offset_of(SpellFile f) const;
  /// The block: stream words (sub-file offsets resolved), then the sub-files.
  [[nodiscard]] SpellDataBytes build() const;

 private:
  std::vector<SpellArg> stream_;
  std::vector<SpellDataBytes> files_;
};

}  // namespace kv::test
