/*
 * Runs each description through the game's own battle text encoder and packs the results into
 * fixed-size blocks, which PutMenuTextEntry stores in a disc recipe under the given entry number.
 */
#include "tests/support/battle/battle_menu_text_builder.h"

#include <algorithm>

#include "game/battle/hud/battle_windows.h"

namespace kv::test {

namespace {
constexpr std::size_t kBlockBytes = 2048;
constexpr std::size_t kGlyphOffset = 128;
}  // namespace

std::vector<std::uint8_t> BuildMenuTextEntry(const std::vector<std::string>& descriptions, std::uint8_t glyph_fill) {
  std::vector<std::uint8_t> entry(descriptions.size() * kBlockBytes, 0);
  for (std::size_t n = 0; n < descriptions.size(); ++n) {
    std::vector<std::uint8_t> text;
    game::battle::encode_battle_text(descriptions[n], text);
    // Description 2 starts at byte 4096, with its glyph area from 4224 up to 6143.
    const auto block = entry.begin() + static_cast<std::ptrdiff_t>(n * kBlockBytes);
    // Encoded text over 128 bytes is cut here so that it cannot reach the glyph area; shorter text
    // leaves zeros up to byte 128.
    std::copy_n(text.begin(), std::min(text.size(), kGlyphOffset), block);
    std::fill(block + kGlyphOffset, block + kBlockBytes, glyph_fill);
  }
  return entry;
}

void PutMenuTextEntry(DiscRecipe& disc, std::uint32_t entry, const std::vector<std::string>& descriptions) {
  disc.entries[entry] = BuildMenuTextEntry(descriptions);
}

}  // namespace kv::test
