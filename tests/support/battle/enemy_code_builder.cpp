// Fixture builder of enemy code blocks.
#include "tests/support/battle/enemy_code_builder.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "game/battle/enemies/enemy_registry.h"

namespace kv::test {

// Slots outside 0..3 give address 0 rather than an error.
std::uint32_t EnemyCodeSlotAddress(std::int32_t slot) {
  constexpr std::array<std::uint32_t, 4> kBases = {0x80088110u, 0x80089f18u, 0x8008b1f0u, 0x80088900u};
  return slot >= 0 && slot < 4 ? kBases[static_cast<std::size_t>(slot)] : 0u;
}

EnemyCodeBlock BuildEnemyCodeBlock(const EnemyCodeBlockRecipe& recipe) {
  EnemyCodeBlock out;
  DataBytes& b = out.unpacked;
  for (std::uint32_t w : recipe.words) {
    // Words are stored low byte first: 0x27BDFFE8 becomes E8 FF BD 27.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  const std::uint32_t base = EnemyCodeSlotAddress(recipe.slot);
  for (const auto& [address, bytes] : recipe.constants) {
    // Constants are given by address and must lie at or above the slot's base. In slot 0,
    // 0x80088120 lands at offset 0x10; the block grows with zeros to reach it.
    const std::size_t at = address - base;
    if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Comes after the constants, so a non-zero size has the last word and may cut them off; 0 keeps
  // the length reached.
  if (recipe.size != 0) b.resize(recipe.size, 0);
  out.packed = PackBlock(b);
  // Hash and size describe the unpacked bytes in their final length, so nothing may change them
  // after this.
  out.module = {kv::disc::kMappingEnemyModule, recipe.identity, kv::disc::normalised_code_hash(b), b.size()};
  return out;
}

EnemyCodeBlock BuildEnemyCodeBlock(EnemyRosterBuilder& roster, const EnemyCodeBlockRecipe& recipe) {
  EnemyCodeBlock out = BuildEnemyCodeBlock(recipe);
  roster.code(recipe.slot, out.packed);
  return out;
}

EnemyCodeBlockRecipe KindCodeBlockRecipe(const game::battle::EnemyKind& row) {
  // The slot group doubles as the third word, so kinds of different groups get different bytes.
  return EnemyCodeBlockRecipe{static_cast<std::int32_t>(row.slot_group),
                              row.identity,
                              {0x27BDFFE8u, 0x03E00008u, row.slot_group},
                              {},
                              0};
}

EnemyCodeBlockRecipe KindCodeBlockRecipe(std::string_view name) {
  for (const game::battle::EnemyKind& row : game::battle::enemy_kind_table()) {
    if (name == row.name) return KindCodeBlockRecipe(row);
  }
  // Throws so that a misspelt name stops the test.
  throw std::invalid_argument("no enemy kind called " + std::string(name));
}

}  // namespace kv::test
