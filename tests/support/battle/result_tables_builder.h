// The result screen's tables in an image of archive file 1981 (data kind 5, loaded at 0x80085518): the
// characters' level lists and growth records. The battle's spell tables and counts live in the battle program
// image (BattleProgramImage::spell_table, spell_count).
//
// Typical use:
//   kv::test::ResultTablesBuilder tables;
//   tables.level_list(1, {{1, 1}, {5, 2}}).growth(1, {{{2, 1}, {0, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}});
//   kv::game::battle::battle_globals().kind5_image = tables.bytes();   // the battle's loaded copy
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tests/support/battle/battle_program_image.h"
#include "tests/support/disc_builder.h"

namespace kv::test {

class ResultTablesBuilder : public ConsoleImageBuilder {
 public:
  static constexpr std::uint32_t kBase = 0x80085518u;
  static constexpr std::uint32_t kEnd = 0x80088100u;  // past the growth records of ids 0..13
  static constexpr std::uint32_t kGrowth = 0x80087F88u;
  static constexpr std::int32_t kFile = 1981;

  /// A (level, value) pair of a level list: the move number (1-based) or the spell id.
  using Pair = std::pair<std::uint8_t, std::uint8_t>;
  /// A growth pair: (range, minimum).
  using Growth = std::array<std::pair<std::uint8_t, std::uint8_t>, 6>;

  /// Every byte zero: every level list is empty and every growth pair gives 0 without a draw.
  ResultTablesBuilder();

  /// The level list address of character id 1..12 (the game's layout); throws std::invalid_argument otherwise.
  static std::uint32_t level_list_address(int character);

  /// Writes the pairs and the ending level byte 0 at the character's level list.
  ResultTablesBuilder& level_list(int character, const std::vector<Pair>& pairs);
  /// Writes the pairs at an address without an ending byte (for lists that run to the image's end).
  ResultTablesBuilder& raw_pairs(std::uint32_t address, const std::vector<Pair>& pairs);
  /// The six growth pairs of the character id (12 bytes at 0x80087F88 + 12 id).
  ResultTablesBuilder& growth(int character, const Growth& pairs);
};

/// Makes a fresh disc with the battle program (archive file 2129) and the tables (archive file 1981) the current
/// archive, for the level rules outside a battle (their cached-image fallback). The caller keeps the disc alive;
/// ClearBattleProgramImage undoes it.
std::unique_ptr<BuiltDisc> InstallResultTables(const BattleProgramImage& program, const ResultTablesBuilder& tables);

}  // namespace kv::test
