// Tests of the party-unit factory (characters 1..12 and the one-time report of any other id) and of the
// per-character data store: one archive read per character per battle, reads by console address with 0 outside
// the file, files that are missing or do not unpack, and the release check of other releases.
#include "game/battle/members/party_factory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/hash.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/members/member_classes.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/member_data_builder.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::battle {
namespace {

using test::MemberDataTable;

constexpr std::uint32_t kBase = 0x801EE000u;

using kv::test::Warned;

TEST(PartyFactoryTest, EveryCharacterGetsAUnitWithoutAModuleReport) {
  runtime::warn_once_reset();
  for (int id = 1; id <= 12; ++id) {
    const std::unique_ptr<PartyUnit> unit = create_party_unit(id);
    ASSERT_NE(unit, nullptr) << id;
    EXPECT_FALSE(Warned("battle-module-" + std::to_string(id))) << id;
  }
}

TEST(PartyFactoryTest, UnknownIdsGiveAPlainUnitAndOneReportPerId) {
  runtime::warn_once_reset();
  struct Case {
    int id;
    const char* key;
    const char* line;  // logged the first time; empty when the id was reported before
  };
  const Case cases[] = {
      {0, "battle-module-0",
       "[port] battle: the party-character module of character 0 is not ported (no killer moves)"},
      {13, "battle-module-13",
       "[port] battle: the party-character module of character 13 is not ported (no killer moves)"},
      {-1, "battle-module--1",
       "[port] battle: the party-character module of character -1 is not ported (no killer moves)"},
      {13, "battle-module-13", ""},
      {0, "battle-module-0", ""},
      {-32768, "battle-module--32768",
       "[port] battle: the party-character module of character -32768 is not ported (no killer moves)"},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    const std::unique_ptr<PartyUnit> unit = create_party_unit(c.id);
    ASSERT_NE(unit, nullptr) << c.id;
    const PartyUnit& made = *unit;
    EXPECT_EQ(typeid(made), typeid(PartyUnit)) << c.id;
    EXPECT_TRUE(Warned(c.key)) << c.id;
    if (c.line[0] != '\0') {
      EXPECT_EQ(log.text(), std::string(c.line) + "\n") << c.id;
    } else {
      EXPECT_EQ(log.text(), "") << c.id;
    }
  }
}

// A disc with a data file for every character: byte 0 of character n's file is n, and each file carries a
// distinct byte at the last address of its image and at one parameter-table address.
class MemberDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    disc::region_reset();
    disc::release_reset();
    clear_member_data();
  }
  void TearDown() override {
    clear_member_data();
    disc::region_reset();
    disc::release_reset();
    battle_globals().disc_loader = nullptr;
  }

  static std::vector<MemberDataTable> Tables(int id) {
    return {{kBase, {static_cast<std::uint8_t>(id)}},
            {0x801F1F94u, {static_cast<std::uint8_t>(0x40 + id), static_cast<std::uint8_t>(0x50 + id)}},
            {kBase + test::kMemberDataImageSize - 1, {static_cast<std::uint8_t>(0xA0 + id)}}};
  }
  static test::DiscRecipe AllCharacters(int shift = 0) {
    test::DiscRecipe recipe;
    for (int id = 1; id <= 12; ++id) test::AddMemberDataFile(recipe, id, Tables(id + shift));
    return recipe;
  }
  void Use(const test::DiscRecipe& recipe) {
    disc_ = test::OpenBuiltDisc(recipe);
    loader_.archive = &disc_->archive;
    loader_.current = -1;
    battle_globals().disc_loader = &loader_;
  }

  test::BattleHarness h_;
  std::unique_ptr<test::BuiltDisc> disc_;
  DiscLoader loader_;
};

TEST_F(MemberDataTest, EachCharacterReadsItsOwnFileByConsoleAddress) {
  Use(AllCharacters());
  for (int id = 1; id <= 12; ++id) {
    EXPECT_EQ(load_member_data(id, kBase), id) << id;
    EXPECT_EQ(loader_.current, test::MemberDataEntry(id)) << id;
    EXPECT_EQ(load_member_data(id, 0x801F1F94u), 0x40 + id) << id;
    EXPECT_EQ(load_member_data(id, 0x801F1F95u), 0x50 + id) << id;
    EXPECT_EQ(load_member_data(id, 0x801F1F96u), 0) << id;
  }
  const MemberData& taven = member_data_store()[1];
  EXPECT_EQ(taven.loaded, 1);
  EXPECT_EQ(taven.data.size(), test::kMemberDataImageSize);
  EXPECT_EQ(taven.mapping_row, nullptr);
  EXPECT_EQ(taven.image_name, disc::image_name(2131, 0));
}

TEST_F(MemberDataTest, AddressesOutsideTheFileReadZero) {
  Use(AllCharacters());
  const std::uint32_t last = kBase + test::kMemberDataImageSize - 1;
  struct Case {
    std::uint32_t address;
    int expected;
  };
  const Case cases[] = {
      {kBase - 1, 0}, {kBase, 7}, {last, 0xA7}, {last + 1, 0}, {0, 0}, {0xFFFFFFFFu, 0}, {0x80000000u, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(load_member_data(7, c.address), c.expected) << std::hex << c.address;
}

TEST_F(MemberDataTest, IdsOutsideTheCharactersReadZeroAndTouchNothing) {
  Use(AllCharacters());
  for (const int id : {0, 13, -1, 100}) {
    EXPECT_EQ(load_member_data(id, kBase), 0) << id;
    EXPECT_EQ(loader_.current, -1) << id;
  }
  for (const MemberData& record : member_data_store()) {
    EXPECT_EQ(record.loaded, 0);
    EXPECT_TRUE(record.data.empty());
  }
}

TEST_F(MemberDataTest, OneArchiveReadPerBattleAndAFreshOneAfterTheClear) {
  Use(AllCharacters());
  EXPECT_EQ(load_member_data(4, kBase), 4);
  EXPECT_EQ(loader_.current, 2139);

  // Another disc under the same loader: the loaded file stays in use, nothing is read.
  const test::DiscRecipe other = AllCharacters(1);
  std::unique_ptr<test::BuiltDisc> second = test::OpenBuiltDisc(other);
  loader_.archive = &second->archive;
  loader_.current = -1;
  EXPECT_EQ(load_member_data(4, kBase), 4);
  EXPECT_EQ(load_member_data(4, 0x801F1F94u), 0x44);
  EXPECT_EQ(loader_.current, -1);

  const std::size_t capacity = member_data_store()[4].data.capacity();
  const std::string name = member_data_store()[4].image_name;
  clear_member_data();
  const MemberData& dufrey = member_data_store()[4];
  EXPECT_EQ(dufrey.loaded, 0);
  EXPECT_TRUE(dufrey.data.empty());
  EXPECT_EQ(dufrey.data.capacity(), capacity);
  EXPECT_EQ(dufrey.image_name, name);

  // The next battle reads the file again, from the disc now in the loader.
  EXPECT_EQ(load_member_data(4, kBase), 5);
  EXPECT_EQ(loader_.current, 2139);
}

// Files that cannot be used: every read gives 0 for the rest of the battle, and the data stays empty rather than
// holding a part of the file.
TEST_F(MemberDataTest, FilesThatDoNotUnpackReadZero) {
  const std::vector<std::uint8_t> image = test::MemberDataImage(Tables(1)).bytes();
  std::vector<std::uint8_t> truncated = test::BuildSlzHeader(0, 0x4000, 0x4000);  // claims more than the entry
  truncated.insert(truncated.end(), image.begin(), image.begin() + 0x600);
  std::vector<std::uint8_t> raw = image;  // not packed
  raw[0] = 'X';
  struct Case {
    const char* name;
    std::vector<std::uint8_t> entry;  // empty: the entry is missing
  };
  const Case cases[] = {{"missing", {}}, {"truncated", truncated}, {"not packed", raw}};
  for (const Case& c : cases) {
    clear_member_data();
    test::DiscRecipe recipe;
    if (!c.entry.empty()) recipe.entries[2131] = c.entry;
    Use(recipe);
    EXPECT_EQ(load_member_data(1, kBase + 1), 0) << c.name;
    EXPECT_EQ(load_member_data(1, kBase), 0) << c.name;
    EXPECT_TRUE(member_data_store()[1].data.empty()) << c.name;
    EXPECT_EQ(member_data_store()[1].loaded, 1) << c.name;
  }
}

TEST_F(MemberDataTest, AFileTooLargeForConsoleMemoryIsNotRead) {
  test::DiscRecipe recipe;
  recipe.table_rows[2131] = disc::ArchiveEntry{400, 0x2000};  // 16 MiB claimed by a damaged table row
  Use(recipe);
  EXPECT_EQ(load_member_data(1, kBase), 0);
  EXPECT_EQ(loader_.current, -1);
  EXPECT_TRUE(Warned("battle-module-data-2131"));
}

// Another release: the file must be the one the release's mapping row was made from; its reads then go through
// the row (here the release file has four bytes more at NA offset 0x10, so NA offset 0x10 is release offset 0x14).
TEST_F(MemberDataTest, OtherReleasesReadThroughTheMappingRowOrNotAtAll) {
  std::vector<std::uint8_t> na_bytes = test::MemberDataImage(Tables(10)).bytes();
  na_bytes[0x10] = 0x77;
  std::vector<std::uint8_t> release_bytes = na_bytes;
  release_bytes.insert(release_bytes.begin() + 0x10, {0xE1, 0xE2, 0xE3, 0xE4});
  const std::uint32_t na_size = static_cast<std::uint32_t>(na_bytes.size());
  const std::uint32_t release_size = static_cast<std::uint32_t>(release_bytes.size());
  static const disc::ImageRange kRanges[] = {{0, 0x10, 0},
                                             {0x10, static_cast<std::uint32_t>(test::kMemberDataImageSize) - 0x10, 4}};
  const auto row = [&](std::uint64_t release_hash) {
    return disc::ImageMapping{
        disc::kMappingFileImage, 2151, 0, kBase, kBase, na_size, release_size, 0, release_hash, 0, kRanges, {}};
  };
  test::DiscRecipe recipe;
  recipe.entries[2151] = test::BuildSlzBlock(1, release_bytes);
  Use(recipe);

  struct Case {
    const char* name;
    std::int32_t release;
    bool with_row;
    std::uint64_t hash;
    int at_0x10;  // the byte read at NA 0x801EE010
    int at_0;     // the byte read at NA 0x801EE000
  };
  const Case cases[] = {
      {"matching row", disc::kReleaseFrance, true, disc::bytes_fnv1a(release_bytes), 0x77, 10},
      {"another revision", disc::kReleaseGermany, true, 0x1234, 0, 0},
      {"no row", disc::kReleaseEurope, false, 0, 0, 0},
      {"north american release reads the file as it is", disc::kReleaseNorthAmerica, false, 0, 0xE1, 10},
  };
  for (const Case& c : cases) {
    clear_member_data();
    disc::region_reset();
    disc::set_current_release(c.release);
    const std::vector<disc::ImageMapping> rows = {row(c.hash)};
    if (c.with_row) disc::region_set_mapping_table(c.release, rows);
    EXPECT_EQ(load_member_data(10, kBase + 0x10), c.at_0x10) << c.name;
    EXPECT_EQ(load_member_data(10, kBase), c.at_0) << c.name;
    EXPECT_EQ(member_data_store()[10].mapping_row != nullptr, c.with_row) << c.name;
    disc::region_set_mapping_table(c.release, {});
  }
  // A failed check holds until the next clear, even with a matching row in place by then.
  clear_member_data();
  disc::set_current_release(disc::kReleaseGermany);
  const std::vector<disc::ImageMapping> wrong = {row(0x1234)};
  disc::region_set_mapping_table(disc::kReleaseGermany, wrong);
  EXPECT_EQ(load_member_data(10, kBase), 0);
  const std::vector<disc::ImageMapping> right = {row(disc::bytes_fnv1a(release_bytes))};
  disc::region_set_mapping_table(disc::kReleaseGermany, right);
  EXPECT_EQ(load_member_data(10, kBase), 0);
  clear_member_data();
  EXPECT_EQ(load_member_data(10, kBase), 10);
  EXPECT_EQ(load_member_data(10, kBase + 0x10), 0x77);
  disc::region_set_mapping_table(disc::kReleaseGermany, {});
}

// Each character id builds its own class: ids 1..12 in the order of the character table, twelve classes apart
// from each other and from the plain PartyUnit (a row swapped in the table would give a member another's moves).
TEST(PartyFactoryClassesTest, EachCharacterIdBuildsItsOwnClass) {
  runtime::warn_once_reset();
  std::unique_ptr<PartyUnit> (*const makers[12])() = {
      create_taven_unit,  create_mirra_unit,  create_soline_unit, create_dufrey_unit,
      create_kaelor_unit, create_quenna_unit, create_brannoc_unit, create_orrin_unit,
      create_velda_unit,  create_halric_unit, create_elwyn_unit,  create_minari_unit};
  std::vector<const std::type_info*> seen;
  for (int id = 1; id <= 12; ++id) {
    SCOPED_TRACE(id);
    const std::unique_ptr<PartyUnit> unit = create_party_unit(id);
    const std::unique_ptr<PartyUnit> own = makers[id - 1]();
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(own, nullptr);
    const PartyUnit& made = *unit;
    const PartyUnit& direct = *own;
    EXPECT_EQ(typeid(made), typeid(direct));
    EXPECT_NE(typeid(made), typeid(PartyUnit));
    for (const std::type_info* other : seen) EXPECT_NE(*other, typeid(made));
    seen.push_back(&typeid(made));
  }
}

}  // namespace
}  // namespace kv::game::battle
