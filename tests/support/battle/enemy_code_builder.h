// Fixture builder of enemy code blocks: a block of words packed as SLZ into the enemy roster, with the
// known-module row that makes the disc layer name it as a registry identity.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "disc/code_module.h"
#include "tests/support/battle/battle_data_builder.h"

namespace kv::game::battle {
struct EnemyKind;
}  // namespace kv::game::battle

namespace kv::test {

/// What a fixture enemy code block holds.
struct EnemyCodeBlockRecipe {
  std::int32_t slot = 0;                                       // code slot the roster loads the block into
  std::uint64_t identity = 0;                                  // registry identity the known-module row gives the block
  std::vector<std::uint32_t> words;                            // the block's words from its first byte (any content)
  std::vector<std::pair<std::uint32_t, DataBytes>> constants;  // bytes placed at console addresses of the slot
  std::size_t size = 0;  // non-zero: the block is cut or zero-padded to this many bytes
};

/// A built block: its bytes, its SLZ packing and the known-module row to inject.
struct EnemyCodeBlock {
  DataBytes unpacked;
  DataBytes packed;
  kv::disc::KnownCodeModule module;  // kind 2, the wanted identity, the block's normalised hash and size
};

/// The console address at which the game loads a code slot's block (slots 0-3).
std::uint32_t EnemyCodeSlotAddress(std::int32_t slot);

/// Builds the block of the recipe (words first, then the constants at their addresses).
EnemyCodeBlock BuildEnemyCodeBlock(const EnemyCodeBlockRecipe& recipe);

/// Builds the block and adds it to the roster's enemy code list at the recipe's slot.
EnemyCodeBlock BuildEnemyCodeBlock(EnemyRosterBuilder& roster, const EnemyCodeBlockRecipe& recipe);

/// The recipe of a registry kind's block as whole battles carry it: for the kind's code slot, named as the kind's
/// identity, holding a short function and the slot number (0x27BDFFE8, 0x03E00008, slot), so that blocks of
/// different slots differ.
EnemyCodeBlockRecipe KindCodeBlockRecipe(const game::battle::EnemyKind& row);

/// KindCodeBlockRecipe of the registry row called `name`; throws std::invalid_argument when there is none.
EnemyCodeBlockRecipe KindCodeBlockRecipe(std::string_view name);

}  // namespace kv::test
