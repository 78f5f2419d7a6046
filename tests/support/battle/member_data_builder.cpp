/*
 * Turns parameter tables keyed by console address into a packed data file and stores it in a disc
 * recipe under the character's archive entry. Each step builds on the one before: the image, its
 * packed bytes, then the recipe entry.
 */
#include "tests/support/battle/member_data_builder.h"

#include <array>

namespace kv::test {

std::int32_t MemberDataEntry(int character) {
  // Character id order: 1 .. 12.
  static constexpr std::array<std::int32_t, 12> kEntries = {2131, 2135, 2137, 2139, 2143, 2155,
                                                            2147, 2141, 2153, 2151, 2157, 2159};
  // Ids count from 1, so id 6 reads element 5 and gives 2155.
  if (character < 1 || character > 12) return -1;
  return kEntries[static_cast<std::size_t>(character - 1)];
}

ConsoleImageBuilder MemberDataImage(std::span<const MemberDataTable> tables, std::size_t size, std::uint8_t fill) {
  ConsoleImageBuilder image(kMemberDataImageBase, size, fill);
  for (const MemberDataTable& table : tables) image.put(table.address, table.bytes);
  return image;
}

std::vector<std::uint8_t> BuildMemberDataFile(std::span<const MemberDataTable> tables, std::size_t size,
                                              std::uint8_t slz_type) {
  return MemberDataImage(tables, size).entry(slz_type);
}

void AddMemberDataFile(DiscRecipe& recipe, int character, std::span<const MemberDataTable> tables, std::size_t size) {
  const std::int32_t entry = MemberDataEntry(character);
  // Tested before the cast below, which would turn -1 into the key 0xFFFFFFFF.
  if (entry < 0) return;
  recipe.entries[static_cast<std::uint32_t>(entry)] = BuildMemberDataFile(tables, size);
}

}  // namespace kv::test
