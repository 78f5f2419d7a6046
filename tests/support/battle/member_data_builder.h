// Test fixtures: the per-character battle data files, console images based at 0x801EE000 packed as one SLZ block
// and stored at the character's archive entry (2131 to 2159), holding the parameter tables that the character
// classes read by North American console address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/disc_builder.h"

namespace kv::test {

/// The console address of a data file's first byte.
inline constexpr std::uint32_t kMemberDataImageBase = 0x801EE000u;
/// The default image size: it covers every parameter table the classes read (the last ones near 0x801F1FD0).
inline constexpr std::size_t kMemberDataImageSize = 0x4000;

/// The archive entry of character `character`'s data file (1..12), or -1 for any other id.
std::int32_t MemberDataEntry(int character);

/// A parameter table: `bytes` placed from console address `address` on.
struct MemberDataTable {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

/// The image of a data file: `size` bytes of `fill` from 0x801EE000 on, with the tables put in place.
ConsoleImageBuilder MemberDataImage(std::span<const MemberDataTable> tables, std::size_t size = kMemberDataImageSize,
                                    std::uint8_t fill = 0);

/// The archive entry bytes of a data file: the image with its tables packed as one SLZ block of `slz_type`.
std::vector<std::uint8_t> BuildMemberDataFile(std::span<const MemberDataTable> tables,
                                              std::size_t size = kMemberDataImageSize, std::uint8_t slz_type = 1);

/// Stores the file at the character's entry of the recipe (nothing for an id outside 1..12).
void AddMemberDataFile(DiscRecipe& recipe, int character, std::span<const MemberDataTable> tables,
                       std::size_t size = kMemberDataImageSize);

}  // namespace kv::test
