// The battle program image fixture: its math tables from their formulas, the camera and placement tables.
#include "tests/support/battle/battle_program_image.h"

#include <cmath>
#include <numbers>

#include "disc/file_image.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {
namespace {

// The archive file 2129 belongs to the battle program.
constexpr int kBattleProgramFile = 2129;

// The archive source is passed as a plain function, which can carry no state, so the archive it
// returns is kept in this static. Installing and clearing change it here.
kv::disc::CurrentArchive& image_archive() {
  static kv::disc::CurrentArchive archive;
  return archive;
}
kv::disc::CurrentArchive image_archive_source() { return image_archive(); }

}  // namespace

BattleProgramImage::BattleProgramImage()
    : ConsoleImageBuilder(kv::disc::kProgramImageBase, kEnd - kv::disc::kProgramImageBase) {}

// 4096 stands for 1.0 and index 1024 for a quarter turn: index 512 gives 2896 and index 1024 gives
// 4096.
std::uint16_t BattleProgramImage::sine_value(int index) {
  return static_cast<std::uint16_t>(std::lround(4096.0 * std::sin(index * std::numbers::pi / 2048.0)));
}

// Index 64 gives 4096 and index 255 gives 8176, so the whole filled range fits a signed 16-bit
// value.
std::int16_t BattleProgramImage::sqrt_value(int index) {
  return static_cast<std::int16_t>(std::lround(512.0 * std::sqrt(static_cast<double>(index))));
}

// The result is an angle in the sine table's units, 2048 to a half turn: a ratio of 1 (index 1024)
// gives 512, an eighth of a turn.
std::int16_t BattleProgramImage::atan_value(int index) {
  return static_cast<std::int16_t>(std::lround(std::atan(index / 1024.0) * 2048.0 / std::numbers::pi));
}

// Writes over entries put in earlier, so marked single values have to be set after this call.
// Square-root entries below index 64 are not touched.
BattleProgramImage& BattleProgramImage::math_tables() {
  for (int i = 0; i <= 1024; ++i) sine_entry(i, sine_value(i));
  for (int i = 64; i <= 255; ++i) sqrt_entry(i, sqrt_value(i));
  for (int i = 0; i <= 1024; ++i) atan_entry(i, atan_value(i));
  return *this;
}

BattleProgramImage& BattleProgramImage::sine_entry(int index, std::uint16_t value) {
  put_u16(kSineTable + 2u * static_cast<std::uint32_t>(index), value);
  return *this;
}

BattleProgramImage& BattleProgramImage::sqrt_entry(int index, std::int16_t value) {
  // The base address is that of index 0, not of the first filled index: entry 64 lies at
  // 0x80070C30, and entry 255 ends right where the arctangent table begins.
  put_u16(kSqrtTable + 2u * static_cast<std::uint32_t>(index), static_cast<std::uint16_t>(value));
  return *this;
}

BattleProgramImage& BattleProgramImage::atan_entry(int index, std::int16_t value) {
  put_u16(kAtanTable + 2u * static_cast<std::uint32_t>(index), static_cast<std::uint16_t>(value));
  return *this;
}

// Mode 5 lies at 0x8006B298, the start of a killer-move table, so the cost of move id 1 there is
// the same byte as mode 6. When a test sets both, the later call wins.
BattleProgramImage& BattleProgramImage::camera_priorities(const std::array<std::uint8_t, 18>& by_mode) {
  for (std::uint32_t m = 0; m < by_mode.size(); ++m) put_u8(kCameraPriorityTable + m, by_mode[m]);
  return *this;
}

BattleProgramImage& BattleProgramImage::opening_camera_modes(const std::array<std::uint8_t, 4>& by_placement) {
  for (std::uint32_t m = 0; m < by_placement.size(); ++m) put_u8(kOpeningCameraTable + m, by_placement[m]);
  return *this;
}

BattleProgramImage& BattleProgramImage::hazard_placements(const std::array<std::int32_t, 3>& slab_y,
                                                          const std::array<std::array<std::int32_t, 3>, 3>& drop_xyz,
                                                          const std::array<std::int32_t, 2>& hanging_x) {
  const auto word = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  for (std::uint32_t i = 0; i < 3; ++i) {
    put_u32(kSlabHeightTable + 4 * i, word(slab_y[i]));
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
      // The input is grouped by object but stored by axis, so the axis picks a 12-byte column and
      // the object a word in it: the z of drop 1 goes to 0x800799A8 + 24 + 4 = 0x800799C4.
      put_u32(kDropPlaceTable + 12 * axis + 4 * i, word(drop_xyz[i][axis]));
    }
  }
  for (std::uint32_t i = 0; i < 2; ++i) put_u32(kHangingXTable + 4 * i, word(hanging_x[i]));
  return *this;
}

BattleProgramImage& BattleProgramImage::ring_textures(const std::array<std::array<std::uint16_t, 4>, 8>& entries) {
  for (std::uint32_t e = 0; e < 8; ++e) {
    for (std::uint32_t w = 0; w < 4; ++w) put_u16(0x8006FF78u + 8 * e + 2 * w, entries[e][w]);
  }
  return *this;
}

// Writes the ids alone, with no end mark; the length is a separate byte that spell_count sets.
BattleProgramImage& BattleProgramImage::spell_table(std::uint32_t address, const std::vector<std::uint8_t>& spells) {
  for (std::uint8_t id : spells) put_u8(address++, id);
  return *this;
}

BattleProgramImage& BattleProgramImage::spell_count(int index, std::uint8_t count) {
  put_u8(0x8006B1ABu + static_cast<std::uint32_t>(index), count);
  return *this;
}

BattleProgramImage& BattleProgramImage::spell_power(int spell, std::int16_t base, std::int16_t caster,
                                                    std::int16_t record) {
  // Rows are 6 bytes long, so spell 2 starts at 0x8006B5C2. Each value is stored low byte first:
  // -2 becomes FE FF.
  const std::uint32_t row = 0x8006B5B6u + static_cast<std::uint32_t>(spell * 6);
  const std::array<std::int16_t, 3> words = {base, caster, record};
  for (std::uint32_t k = 0; k < 3; ++k) {
    const auto w = static_cast<std::uint16_t>(words[k]);
    put_u8(row + 2 * k, static_cast<std::uint8_t>(w & 0xFF));
    put_u8(row + 2 * k + 1, static_cast<std::uint8_t>(w >> 8));
  }
  return *this;
}

// The bytes of spells 65 to 68 are also the list lengths of classes 9 to 12, so a later
// spell_count or class_spell_list call replaces them, and the reverse.
BattleProgramImage& BattleProgramImage::spell_element(int spell, std::uint8_t element) {
  put_u8(0x8006B173u + static_cast<std::uint32_t>(spell), element);
  return *this;
}

// The cost, delay, own-side, data and element tables start 72 bytes apart in that order, so an id
// of 72 would write spell 0 of the next table.
BattleProgramImage& BattleProgramImage::spell_cost(int spell, std::uint8_t cost) {
  put_u8(0x8006B053u + static_cast<std::uint32_t>(spell), cost);
  return *this;
}

BattleProgramImage& BattleProgramImage::spell_delay(int spell, std::uint8_t frames) {
  put_u8(0x8006B09Bu + static_cast<std::uint32_t>(spell), frames);
  return *this;
}

BattleProgramImage& BattleProgramImage::spell_ally(int spell, std::uint8_t ally) {
  put_u8(0x8006B0E3u + static_cast<std::uint32_t>(spell), ally);
  return *this;
}

BattleProgramImage& BattleProgramImage::item_use_kind(int effect, std::uint8_t kind) {
  put_u8(0x8006B377u + static_cast<std::uint32_t>(effect), kind);
  return *this;
}

BattleProgramImage& BattleProgramImage::spell_data(int spell, std::uint8_t data) {
  put_u8(0x8006B12Bu + static_cast<std::uint32_t>(spell), data);
  return *this;
}

BattleProgramImage& BattleProgramImage::spell_kind(int spell, std::uint8_t kind) {
  put_u8(0x8007002Fu + static_cast<std::uint32_t>(spell), kind);
  return *this;
}

// Each spell has five consecutive variants, so variant must be 0..4; 5 would be the next spell's
// variant 0. Spell 3, variant 2 is index 17, at 0x8006D214.
BattleProgramImage& BattleProgramImage::spell_file(int spell, int variant, std::uint16_t entry) {
  put_u16(0x8006D1F2u + 2 * static_cast<std::uint32_t>(spell * 5 + variant), entry);
  return *this;
}

BattleProgramImage& BattleProgramImage::class_spell_list(int caster_class, const std::vector<std::uint8_t>& spells) {
  // Lists in class order. They start 24, 20 and 24 bytes apart, so a list longer than its gap runs
  // into the list of the next class.
  static constexpr std::array<std::uint32_t, 4> kLists = {0x8006B1B8u, 0x8006B1D0u, 0x8006B1E4u, 0x8006B1FCu};
  // A class below 9 wraps to a huge index, so at() throws std::out_of_range for it just as it does
  // for a class above 12.
  const auto k = static_cast<std::size_t>(caster_class - 9);
  spell_table(kLists.at(k), spells);
  return spell_count(caster_class, static_cast<std::uint8_t>(spells.size()));
}

ClashDataImage& ClashDataImage::no_clash(const std::array<std::uint8_t, 7>& spells) {
  for (std::uint32_t i = 0; i < 7; ++i) put_u8(0x80085504u + i, spells[i]);
  return *this;
}

// Only elements 0 to 11 fit: element 12 would land on 0x80085364, the first family byte of element
// 0.
ClashDataImage& ClashDataImage::partner(int element, std::uint8_t partner_element) {
  put_u8(0x80085358u + static_cast<std::uint32_t>(element), partner_element);
  return *this;
}

ClashDataImage& ClashDataImage::family(int element, std::uint8_t first, std::uint8_t second) {
  const std::uint32_t at = 0x80085364u + 2 * static_cast<std::uint32_t>(element);
  put_u8(at, first);
  put_u8(at + 1, second);
  return *this;
}

void AddClashDataEntry(DiscRecipe& recipe, const ClashDataImage& image) {
  // Block 0 of the entry is another image; the clash data is block 1 of the chain.
  const std::vector<std::uint8_t> first(16, 0);
  recipe.entries[ClashDataImage::kEntry] = BuildSlzChain({BuildSlzBlock(0, first), image.entry(1)});
}

BattleProgramImage& BattleProgramImage::affinity_factor(int affinity, std::int8_t factor) {
  // A negative factor is stored as its two's-complement byte, so -1 becomes 0xFF.
  put_u8(0x8006CDC0u + static_cast<std::uint32_t>(affinity), static_cast<std::uint8_t>(factor));
  return *this;
}

BattleProgramImage& BattleProgramImage::killer_move_costs(std::uint32_t table, const std::vector<std::uint8_t>& costs) {
  put(table + 1, costs);
  return *this;
}

std::unique_ptr<BuiltDisc> InstallBattleProgramImage(const BattleProgramImage& image) {
  return InstallBattleProgramImage(image, {});
}

std::unique_ptr<BuiltDisc> InstallBattleProgramImage(const BattleProgramImage& image,
                                                     const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries) {
  // Cached files of an earlier disc have to go first, or the game could go on reading the previous
  // image's tables.
  kv::disc::file_image_reset();
  DiscRecipe fixture;
  fixture.entries = entries;
  // Set after the further entries are copied, so the image wins if they also hold entry 2129.
  fixture.entries[kBattleProgramFile] = image.entry();
  auto disc = OpenBuiltDisc(fixture);
  // Points into the disc object on the heap. Returning the unique_ptr moves only the handle, so
  // the address stays valid for as long as the caller keeps the disc.
  image_archive() = {&disc->archive, 1};
  kv::disc::set_current_archive_source(image_archive_source);
  return disc;
}

void ClearBattleProgramImage() {
  kv::disc::set_current_archive_source(nullptr);
  kv::disc::file_image_reset();
  // Drops the stored pointer to the disc's archive, so nothing here refers to the disc once its
  // owner frees it.
  image_archive() = {};
}

}  // namespace kv::test
