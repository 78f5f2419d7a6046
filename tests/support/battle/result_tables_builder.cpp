/*
 * Writes level lists and growth records into a console image and puts it, with the battle program,
 * on a disc that becomes the current archive. The writers take or derive console addresses and
 * return the builder so that calls chain. Installation keeps the archive in one static value,
 * which the registered source function hands out when asked.
 */
#include "tests/support/battle/result_tables_builder.h"

#include <stdexcept>

#include "disc/file_image.h"

namespace kv::test {

namespace {

constexpr std::array<std::uint32_t, 12> kLevelLists{0x80087DD0u, 0x80087E74u, 0x80087EA4u, 0x80087DE8u,
                                                    0x80087E34u, 0x80087E24u, 0x80087E10u, 0x80087EFCu,
                                                    0x80087E00u, 0x80087E4Cu, 0x80087ED0u, 0x80087E60u};

constexpr std::int32_t kBattleProgramFile = 2129;

kv::disc::CurrentArchive& tables_archive() {
  static kv::disc::CurrentArchive archive;
  return archive;
}
kv::disc::CurrentArchive tables_archive_source() { return tables_archive(); }

}  // namespace

ResultTablesBuilder::ResultTablesBuilder() : ConsoleImageBuilder(kBase, kEnd - kBase) {}

std::uint32_t ResultTablesBuilder::level_list_address(int character) {
  if (character < 1 || character > 12) throw std::invalid_argument("level list: character id 1..12");
  return kLevelLists[static_cast<std::size_t>(character - 1)];
}

ResultTablesBuilder& ResultTablesBuilder::level_list(int character, const std::vector<Pair>& pairs) {
  const std::uint32_t at = level_list_address(character);
  raw_pairs(at, pairs);
  // Nothing here checks the list's length against its neighbour. Character 1's list starts 24
  // bytes before character 4's, so 11 pairs and the ending byte fit, while a 12th pair would put
  // the zero on character 4's first level.
  put_u8(at + 2 * static_cast<std::uint32_t>(pairs.size()), 0);
  return *this;
}

ResultTablesBuilder& ResultTablesBuilder::raw_pairs(std::uint32_t address, const std::vector<Pair>& pairs) {
  for (const auto& [level, value] : pairs) {
    put_u8(address++, level);
    put_u8(address++, value);
  }
  return *this;
}

ResultTablesBuilder& ResultTablesBuilder::growth(int character, const Growth& pairs) {
  std::uint32_t at = kGrowth + 12u * static_cast<std::uint32_t>(character);
  for (const auto& [range, minimum] : pairs) {
    put_u8(at++, range);
    put_u8(at++, minimum);
  }
  return *this;
}

std::unique_ptr<BuiltDisc> InstallResultTables(const BattleProgramImage& program, const ResultTablesBuilder& tables) {
  kv::disc::file_image_reset();
  DiscRecipe fixture;
  fixture.entries[kBattleProgramFile] = program.entry();
  fixture.entries[ResultTablesBuilder::kFile] = tables.entry();
  auto disc = OpenBuiltDisc(fixture);
  // The stored pointer leads into the returned disc, so that disc must outlive the use of this
  // archive source.
  tables_archive() = {&disc->archive, 1};
  kv::disc::set_current_archive_source(tables_archive_source);
  return disc;
}

}  // namespace kv::test
