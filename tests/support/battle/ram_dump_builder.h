// A console RAM dump (the 2 MiB main RAM from address 0x80000000) for the battle's KV_BATTLE_RAM start: the
// context pointer, the context's handoff store (block pointers and ids), the blocks' bytes, the prepared
// encounter record and the random generator's state, each at the offsets the battle reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv::test {

/// One handoff block of the dump: its id, the console address of its bytes and the bytes.
struct RamDumpBlock {
  std::int32_t id = 0;
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

/// What a dump holds. Addresses are console addresses (0x80xxxxxx); offsets are addresses AND 0x1FFFFF.
struct RamDumpRecipe {
  std::size_t size = 0x200000;  // bytes of the dump (smaller ones test the size checks)
  std::uint32_t context_address = 0x800F0000u;
  bool write_context_pointer = true;                      // false leaves word 0x2B550 zero
  std::vector<RamDumpBlock> blocks;                       // put into store slots 0.. in order
  std::optional<std::array<std::int32_t, 48>> encounter;  // the 192-byte record (words 0..47)
  std::uint32_t encounter_address = 0x80100000u;
  std::int32_t rng_index = 0;
  std::array<std::uint32_t, 56> rng_words{};
};

/// The dump's bytes; items that do not fit into `size` are left out.
std::vector<std::uint8_t> BuildRamDump(const RamDumpRecipe& recipe);

}  // namespace kv::test
