/*
 * Fills a zeroed buffer from a recipe, masking console addresses down to dump offsets. Pieces are
 * checked against the dump's size separately, so a short dump keeps what fits. Context pointer,
 * blocks, encounter and generator state are written in that order, and a later one wins where
 * ranges overlap.
 */
#include "tests/support/battle/ram_dump_builder.h"

#include <algorithm>

namespace kv::test {

namespace {

constexpr std::uint32_t kMask = 0x1FFFFF;

// Writes `value` at `at`, little-endian, only when all four bytes lie inside the dump.
void put32_inside(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  // Testing `at` against the size first keeps the unsigned subtraction from wrapping.
  if (at > out.size() || out.size() - at < 4) return;
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> BuildRamDump(const RamDumpRecipe& recipe) {
  std::vector<std::uint8_t> dump(recipe.size, 0);
  if (recipe.write_context_pointer) put32_inside(dump, 0x2B550, recipe.context_address);
  const std::size_t context = recipe.context_address & kMask;
  // The cap of 16 keeps the tables apart: addresses fill 0x5A20 to 0x5A5F, so a 17th would land on
  // the first id at 0x5A60.
  for (std::size_t k = 0; k < recipe.blocks.size() && k < 16; ++k) {
    const RamDumpBlock& block = recipe.blocks[k];
    put32_inside(dump, context + 0x5A20 + 4 * k, block.address);
    put32_inside(dump, context + 0x5A60 + 4 * k, static_cast<std::uint32_t>(block.id));
    const std::size_t at = block.address & kMask;
    if (at <= dump.size() && dump.size() - at >= block.bytes.size()) {
      std::copy(block.bytes.begin(), block.bytes.end(), dump.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  if (recipe.encounter) {
    put32_inside(dump, 0x752B8, recipe.encounter_address);
    const std::size_t at = recipe.encounter_address & kMask;
    for (std::size_t w = 0; w < 48; ++w)
      put32_inside(dump, at + 4 * w, static_cast<std::uint32_t>((*recipe.encounter)[w]));
  }
  put32_inside(dump, 0x2B464, static_cast<std::uint32_t>(recipe.rng_index));
  for (std::size_t w = 0; w < 56; ++w) put32_inside(dump, 0x2B468 + 4 * w, recipe.rng_words[w]);
  return dump;
}

}  // namespace kv::test
