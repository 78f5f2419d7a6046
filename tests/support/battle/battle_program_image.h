// The battle program image (archive file 2129) laid out by console address, with its math tables.
#pragma once

#include <array>
#include <map>
#include <vector>
#include <cstdint>
#include <memory>

#include "tests/support/disc_builder.h"

namespace kv::test {

/// The battle program image from kv::disc::kProgramImageBase up to kEnd, every byte zero until a table is put in.
/// Table values are worked out here from their defining formulas, independently of the game's code.
class BattleProgramImage : public ConsoleImageBuilder {
 public:
  static constexpr std::uint32_t kEnd = 0x80086000u;  // past the party tables (0x80084EA8..0x800851B0)
  static constexpr std::uint32_t kSineTable = 0x80070078u;  // u16 per angle 0..1024: round(4096 sin(i pi / 2048))
  static constexpr std::uint32_t kSqrtTable = 0x80070BB0u;  // i16 per index 64..255: round(512 sqrt(i))
  static constexpr std::uint32_t kAtanTable = 0x80070DB0u;  // i16 per index 0..1024: round(atan(i / 1024) 2048 / pi)
  static constexpr std::uint32_t kCameraPriorityTable = 0x8006B293u;  // u8 per camera mode 0..17
  static constexpr std::uint32_t kOpeningCameraTable = 0x8006CD28u;   // u8 per placement mode 0..3: opening mode
  static constexpr std::uint32_t kSlabHeightTable = 0x8007999Cu;      // i32 per tilting slab 0..2: y, whole units
  static constexpr std::uint32_t kDropPlaceTable = 0x800799A8u;  // i32 x of drops 0..2, then their y, then their z
  static constexpr std::uint32_t kHangingXTable = 0x800799CCu;   // i32 per hanging object 0..1: x, whole units

  BattleProgramImage();

  /// Fills the sine, square-root and arctangent tables with their rounded formula values.
  BattleProgramImage& math_tables();

  /// The rounded formula values, as math_tables() stores them.
  static std::uint16_t sine_value(int index);
  static std::int16_t sqrt_value(int index);
  static std::int16_t atan_value(int index);

  /// Single entries, for tables with marked values.
  BattleProgramImage& sine_entry(int index, std::uint16_t value);
  BattleProgramImage& sqrt_entry(int index, std::int16_t value);
  BattleProgramImage& atan_entry(int index, std::int16_t value);

  /// The camera's mode priorities: byte `mode` of the priority table for modes 0..17 (the table overlaps the
  /// start of a killer-move table at 0x8006B298, as in the game's image).
  BattleProgramImage& camera_priorities(const std::array<std::uint8_t, 18>& by_mode);
  /// The opening camera mode for each placement mode 0..3.
  BattleProgramImage& opening_camera_modes(const std::array<std::uint8_t, 4>& by_placement);
  /// The stage hazards' placements in whole world units: the tilting slabs' y, each dropping object's (x, y, z)
  /// (stored as three columns: all x, all y, all z) and the hanging objects' x.
  BattleProgramImage& hazard_placements(const std::array<std::int32_t, 3>& slab_y,
                                        const std::array<std::array<std::int32_t, 3>, 3>& drop_xyz,
                                        const std::array<std::int32_t, 2>& hanging_x);
  /// The spell table of a spell-using character (its ids in slot order) at its address: 0x8006B1B8 (id 2),
  /// 0x8006B1E4 (id 3), 0x8006B1D0 (id 8) or 0x8006B1FC (id 11).
  BattleProgramImage& spell_table(std::uint32_t address, const std::vector<std::uint8_t>& spells);
  /// The spell count of spell list `index` (byte 0x8006B1AB + index).
  BattleProgramImage& spell_count(int index, std::uint8_t count);
  /// A character's killer-move cost bytes: the cost of move id i + 1 at table + 1 + i (a class reads table + id).
  BattleProgramImage& killer_move_costs(std::uint32_t table, const std::vector<std::uint8_t>& costs);
  /// The attack-spell row of spell c at 0x8006B5B6 + 6c: base power, caster factor, record factor (i16 each).
  BattleProgramImage& spell_power(int spell, std::int16_t base, std::int16_t caster, std::int16_t record);
  /// The element byte of spell c (0x8006B173 + c).
  BattleProgramImage& spell_element(int spell, std::uint8_t element);
  /// The signed damage factor of an affinity value (0x8006CDC0 + affinity).
  BattleProgramImage& affinity_factor(int affinity, std::int8_t factor);
  /// The ring texture table of shot kind 17 at 0x8006FF78: 8 entries of four texture coordinates (u | v << 8).
  BattleProgramImage& ring_textures(const std::array<std::array<std::uint16_t, 4>, 8>& entries);

  // Spell tables, one byte per spell id 0..71.
  /// The MP cost byte of the spell (0x8006B053 + spell).
  BattleProgramImage& spell_cost(int spell, std::uint8_t cost);
  /// The charge delay in frames of the spell (0x8006B09B + spell).
  BattleProgramImage& spell_delay(int spell, std::uint8_t frames);
  /// The own-side byte of the spell (0x8006B0E3 + spell): non-zero aims it at the caster's own side.
  BattleProgramImage& spell_ally(int spell, std::uint8_t ally);
  /// The use kind of item effect number `effect` (0x8006B377 + effect): 0 a living ally, 1 a fallen ally, 2 one
  /// enemy, 3 and 4 at once, 5 any member.
  BattleProgramImage& item_use_kind(int effect, std::uint8_t kind);
  /// The data byte of the spell (0x8006B12B + spell): 1 when its data comes through the spell-data cache.
  BattleProgramImage& spell_data(int spell, std::uint8_t data);
  /// The cast kind of the spell (0x8007002F + spell): what a generic cast starts (0 none).
  BattleProgramImage& spell_kind(int spell, std::uint8_t kind);
  /// The spell-data archive entry of (spell, variant) in the 360-entry file table (u16 at 0x8006D1F2 +
  /// 2 x (spell x 5 + variant)).
  BattleProgramImage& spell_file(int spell, int variant, std::uint16_t entry);
  /// The spell list of caster class 9..12 (at 0x8006B1B8, 0x8006B1D0, 0x8006B1E4 or 0x8006B1FC; at most 32 ids)
  /// and its length byte (0x8006B1AB + class).
  BattleProgramImage& class_spell_list(int caster_class, const std::vector<std::uint8_t>& spells);
  /// The clash strength terms of the spell: same row as spell_power (base, magic factor, practice factor; the
  /// factors in 1/256).
  BattleProgramImage& clash_strength(int spell, std::int16_t base, std::int16_t magic, std::int16_t practice) {
    return spell_power(spell, base, magic, practice);
  }
};

/// The clash data file (archive entry 1984, SLZ block 1): an image of console memory from 0x80081728 holding
/// the never-clashing spell ids, the partner element and the two family elements of each element.
class ClashDataImage : public ConsoleImageBuilder {
 public:
  static constexpr int kEntry = 1984;
  static constexpr std::uint32_t kBase = 0x80081728u;
  static constexpr std::uint32_t kEnd = 0x80085600u;  // past the never-clash bytes at 0x80085504..0x8008550A
  ClashDataImage() : ConsoleImageBuilder(kBase, kEnd - kBase) {}
  /// The seven spell ids that never clash (0x80085504..0x8008550A).
  ClashDataImage& no_clash(const std::array<std::uint8_t, 7>& spells);
  /// The partner element of the element (0x80085358 + element; 0 = the element never clashes).
  ClashDataImage& partner(int element, std::uint8_t partner_element);
  /// The two family elements of the element (0x80085364 + 2 element and the byte after it).
  ClashDataImage& family(int element, std::uint8_t first, std::uint8_t second);
};

/// Puts the clash data file into the recipe as archive entry 1984: a chain whose block 1 (type 1) is the image.
void AddClashDataEntry(DiscRecipe& recipe, const ClashDataImage& image);

/// Empties the file-image cache, makes the image the battle program (archive file 2129) of a fresh disc and makes
/// that disc the current archive, so the game reads the image's tables. The caller keeps the returned disc alive
/// while the image is in use; a later install replaces the earlier one.
std::unique_ptr<BuiltDisc> InstallBattleProgramImage(const BattleProgramImage& image);
/// As above, with further archive entries (spell data, ...) on the same disc beside the image.
std::unique_ptr<BuiltDisc> InstallBattleProgramImage(const BattleProgramImage& image,
                                                     const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries);

/// Makes no archive current and empties the file-image cache, undoing InstallBattleProgramImage.
void ClearBattleProgramImage();

}  // namespace kv::test
