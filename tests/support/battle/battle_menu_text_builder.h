// The spell and item description entries of the battle list menus (archive entries 2271 and 2272): one
// 2,048-byte block per description, the encoded battle text at the block's head and the description's glyph
// images from byte 128 on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/disc_builder.h"

namespace kv::test {

/// The entry's bytes: block n holds descriptions[n] (plain text, encoded as a battle text) and, from byte 128
/// on, `glyph_fill` bytes standing in for its glyph images.
std::vector<std::uint8_t> BuildMenuTextEntry(const std::vector<std::string>& descriptions, std::uint8_t glyph_fill = 0);

/// Puts the entry into the disc as archive entry `entry`.
void PutMenuTextEntry(DiscRecipe& disc, std::uint32_t entry, const std::vector<std::string>& descriptions);

}  // namespace kv::test
