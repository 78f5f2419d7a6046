// Tests of the new game's party blocks: the shuffled making, the start values, the hero table, the talent roll,
// the header's pair tables from the title image, and the inventory check byte.
#include "game/title/new_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "game/ap/item_check.h"
#include "runtime/base/bytes.h"
#include "tests/game/title/title_test_support.h"

namespace kv::game::title {
namespace {

using runtime::load_u16le;
using runtime::load_u32le;

// The four blocks' bytes as the store holds them.
struct BlockBytes {
  std::vector<std::uint8_t> header, status, stats, inventory;
  bool operator==(const BlockBytes&) const = default;
};

template <typename Block>
std::vector<std::uint8_t> bytes_of(const HandoffStore& store, std::int32_t id) {
  const Block* block = store.find_as<Block>(id);
  if (block == nullptr) return {};
  return {block->bytes.begin(), block->bytes.end()};
}

BlockBytes blocks_of(const HandoffStore& store) {
  return {bytes_of<GameHeaderBlock>(store, kHandoffGameHeader),
          bytes_of<MemberStatusBlock>(store, kHandoffMemberStatus),
          bytes_of<MemberStatsBlock>(store, kHandoffMemberStats), bytes_of<InventoryBlock>(store, kHandoffInventory)};
}

// A talent table of ten (bits, chance) entries.
using TalentRows = std::array<std::pair<std::uint16_t, std::uint16_t>, kTalentEntries>;

std::vector<std::uint8_t> talent_table(const TalentRows& rows) {
  std::vector<std::uint8_t> table(kTalentTableSize, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    runtime::store_u16le(table, 4 * i, rows[i].first);
    runtime::store_u16le(table, 4 * i + 2, rows[i].second);
  }
  return table;
}

void put_talents(kv::test::ConsoleImageBuilder& image, std::uint32_t address, const TalentRows& rows) {
  image.put(address, talent_table(rows));
}

using NewGameTest = TitleTest;

TEST_F(NewGameTest, BlocksFromTheSameRandomStateAreIdentical) {
  runtime::rng_seed(0x1234u);
  const runtime::RngSnapshot start = runtime::rng_save();
  const std::uint32_t draws_before = runtime::rng_draw_count();

  HandoffStore first;
  new_game_blocks(first);
  const BlockBytes a = blocks_of(first);
  const std::uint32_t draws = runtime::rng_draw_count() - draws_before;
  ASSERT_EQ(a.header.size(), 672u);
  ASSERT_EQ(a.status.size(), 768u);
  ASSERT_EQ(a.stats.size(), 1664u);
  ASSERT_EQ(a.inventory.size(), 3112u);

  // The same store again: the earlier blocks are freed (the leak check sees it), the new ones are the same.
  runtime::rng_restore(start);
  new_game_blocks(first);
  EXPECT_EQ(blocks_of(first), a);
  EXPECT_EQ(runtime::rng_draw_count() - draws_before, 2 * draws);

  // A fresh store from the same state: the same bytes.
  runtime::rng_restore(start);
  HandoffStore second;
  new_game_blocks(second);
  EXPECT_EQ(blocks_of(second), a);

  // Another state draws other salts: the check bytes come from the generator.
  runtime::rng_seed(0x9876u);
  HandoffStore third;
  new_game_blocks(third);
  EXPECT_NE(blocks_of(third).inventory, a.inventory);

  // Every block is owned by its store, so a game over frees it.
  for (HandoffStore* store : {&first, &second, &third}) {
    for (std::int32_t id : {kHandoffGameHeader, kHandoffMemberStatus, kHandoffMemberStats, kHandoffInventory}) {
      EXPECT_NE(store->free_function(id), nullptr) << id;
    }
    store->free_all();
  }
}

TEST_F(NewGameTest, BlocksHoldTheStartValues) {
  runtime::rng_seed(77);
  HandoffStore store;
  new_game_blocks(store);
  const BlockBytes b = blocks_of(store);

  const std::uint16_t masks[] = {0x40, 0x20, 0x10, 0x80, 0x04, 0x08, 0x01, 0x02};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(load_u16le(b.header, 2 * i), masks[i]) << i;
  const std::vector<std::uint8_t> colours = {0, 255, 255, 0, 0, 128, 128, 0, 0, 128, 128, 0, 0, 16, 16, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(b.header.begin() + 48, b.header.begin() + 64), colours);
  EXPECT_EQ(b.header[64], 0);
  EXPECT_EQ(b.header[70], 1);
  EXPECT_EQ(b.header[69], 0);

  // Slot 0 holds hero 1; slots 1-7 stay zero.
  EXPECT_EQ(load_u16le(b.status, 0), 1);
  EXPECT_EQ(load_u16le(b.stats, 0), 132);
  EXPECT_TRUE(std::all_of(b.status.begin() + 96, b.status.end(), [](std::uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(b.stats.begin() + 208, b.stats.end(), [](std::uint8_t v) { return v == 0; }));

  // Every inventory entry empty with a valid check byte; the bytes around them zero.
  for (std::uint32_t i = 0; i < kInventoryEntries; ++i) {
    ASSERT_EQ(load_u16le(b.inventory, 2 * i), 0) << i;
    ASSERT_TRUE(ap::inventory_check_valid(0, i, b.inventory[kInventoryCheckBytes + i])) << i;
  }
  EXPECT_TRUE(
      std::all_of(b.inventory.begin() + 2048, b.inventory.begin() + 2084, [](std::uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(b.inventory.begin() + 3108, b.inventory.end(), [](std::uint8_t v) { return v == 0; }));
  store.free_all();
}

TEST_F(NewGameTest, HeroStartDataWritesEachHerosTable) {
  struct Case {
    int hero;
    bool stats;  // false: status record
    std::size_t offset;
    int width;
    std::uint32_t value;
  };
  const Case cases[] = {
      {1, false, 0, 2, 1},    {2, false, 0, 2, 2},    {1, false, 3, 1, 1},   {2, false, 3, 1, 9},
      {1, false, 20, 4, 130}, {2, false, 28, 4, 100}, {1, false, 36, 2, 20}, {2, false, 32, 2, 40},
      {1, false, 42, 2, 10},  {2, false, 42, 2, 5},   {1, false, 48, 2, 5},  {2, false, 54, 2, 8},
      {1, false, 60, 2, 10},  {2, false, 72, 2, 30},  {1, false, 78, 2, 16}, {2, false, 84, 2, 6},
      {1, true, 0, 2, 132},   {2, true, 0, 2, 130},   {1, true, 6, 2, 15},   {2, true, 12, 2, 539},
      {2, true, 14, 2, 681},  {1, true, 62, 1, 1},    {2, true, 60, 1, 1},   {2, true, 108, 2, 1025},
      {2, true, 110, 1, 1},   {1, true, 114, 1, 1},   {1, true, 119, 1, 1},  {2, true, 119, 1, 0},
      {1, true, 204, 2, 3},   {2, true, 204, 2, 0},   {1, true, 32, 4, 0},   {1, true, 36, 1, 0},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, kMemberStatusSize> status;
    std::array<std::uint8_t, kMemberStatsSize> stats;
    status.fill(0xEE);  // the records are zero-filled first
    stats.fill(0xEE);
    hero_start_data(status, stats, c.hero);
    const std::span<const std::uint8_t> record = c.stats ? std::span<const std::uint8_t>(stats) : status;
    const std::uint32_t got = c.width == 1   ? record[c.offset]
                              : c.width == 2 ? load_u16le(record, c.offset).value_or(0xDEAD)
                                             : load_u32le(record, c.offset).value_or(0xDEAD);
    EXPECT_EQ(got, c.value) << "hero " << c.hero << (c.stats ? " stats " : " status ") << c.offset;
    EXPECT_EQ(status[4], 0);  // a byte the table does not name
  }
}

TEST_F(NewGameTest, HeroNameAndTalentsComeFromTheTitleImage) {
  kv::test::ConsoleImageBuilder image = title_image(0x800631C0u);
  image.put_text(kHero1NameAddress, "Hero-A1X");  // seven bytes are the name; the X is not
  image.put_text(kHero2NameAddress, "MirraY");
  TalentRows hero1{};
  hero1[3] = {0x0100, 100};
  hero1[8] = {0x0004, 100};
  hero1[5] = {0x0800, 0};
  put_talents(image, kHero1TalentsAddress, hero1);
  TalentRows hero2{};
  hero2[0] = {0x0002, 100};
  put_talents(image, kHero2TalentsAddress, hero2);
  use_title_image(image);

  std::array<std::uint8_t, kMemberStatusSize> status{};
  std::array<std::uint8_t, kMemberStatsSize> stats{};
  runtime::rng_seed(5);
  hero_start_data(status, stats, 1);
  EXPECT_EQ(std::string(stats.begin() + kStatsName, stats.begin() + kStatsName + 8), std::string("Hero-A1\0", 8));
  EXPECT_EQ(load_u32le(stats, kStatsTalents), 0x0104u);

  hero_start_data(status, stats, 2);
  EXPECT_EQ(std::string(stats.begin() + kStatsName, stats.begin() + kStatsName + 6), std::string("Mirra\0", 6));
  EXPECT_EQ(load_u32le(stats, kStatsTalents), 0x0002u);
}

TEST_F(NewGameTest, HeroZeroStaysEmptyAndAnUnknownHeroIsReportedOnceAndStored) {
  runtime::log_set_sink(capture_log);
  std::array<std::uint8_t, kMemberStatusSize> status;
  std::array<std::uint8_t, kMemberStatsSize> stats;
  for (const int hero : {0, 5, 7}) {
    status.fill(0xEE);
    stats.fill(0xEE);
    hero_start_data(status, stats, hero);
    EXPECT_EQ(load_u16le(status, 0), hero);
    EXPECT_TRUE(std::all_of(status.begin() + 2, status.end(), [](std::uint8_t v) { return v == 0; })) << hero;
    EXPECT_TRUE(std::all_of(stats.begin(), stats.end(), [](std::uint8_t v) { return v == 0; })) << hero;
  }
  EXPECT_EQ(count_of(captured_log(), "party_slot_init: character not ported"), 1) << captured_log();
}

TEST_F(NewGameTest, TalentRollWithSureAndNeverChancesIsCertain) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sure;  // entries with chance 100; the rest have 0
  };
  const Case cases[] = {
      {"none", {}},         {"one", {7}},           {"first", {0}},
      {"three", {1, 4, 9}}, {"four", {0, 2, 5, 8}}, {"six", {0, 1, 3, 5, 6, 9}},
  };
  for (const Case& c : cases) {
    TalentRows rows{};
    std::uint32_t all = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool sure = std::find(c.sure.begin(), c.sure.end(), i) != c.sure.end();
      rows[i] = {static_cast<std::uint16_t>(1u << i), static_cast<std::uint16_t>(sure ? 100 : 0)};
      if (sure) all |= 1u << i;
    }
    const std::vector<std::uint8_t> table = talent_table(rows);
    for (const std::uint32_t seed : {1u, 2u, 0xABCDEFu}) {
      runtime::rng_seed(seed);
      std::array<std::uint8_t, kMemberStatsSize> stats{};
      runtime::store_u32le(stats, kStatsTalents, 0xFFFFFFFFu);  // cleared first
      const std::uint32_t before = runtime::rng_draw_count();
      party_talents_roll(stats, table);
      const std::uint32_t bits = *load_u32le(stats, kStatsTalents);
      const std::uint32_t draws = runtime::rng_draw_count() - before;
      EXPECT_EQ(bits & ~all, 0u) << c.name;  // a never-talent is never taken
      if (c.sure.size() <= 4) {
        EXPECT_EQ(bits, all) << c.name << " seed " << seed;  // every sure talent taken
        // 200 draws for the shuffle, then one per entry visited: all ten unless the fourth hit ends it.
        if (c.sure.size() < 4) {
          EXPECT_EQ(draws, 210u) << c.name;
        }
      } else {
        EXPECT_EQ(std::popcount(bits), 4) << c.name << " seed " << seed;  // at most four
        EXPECT_LT(draws, 210u) << c.name;
      }
    }
  }
}

TEST_F(NewGameTest, ASureTalentIsNeverCrowdedOutByFourOthers) {
  // Nine talents at 99 % and one sure one: four hits come before most orders reach the sure entry, so it is
  // taken on every seed only because it is moved to the front.
  TalentRows rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = {static_cast<std::uint16_t>(1u << i), 99};
  rows[6].second = 100;
  const std::vector<std::uint8_t> table = talent_table(rows);
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    runtime::rng_seed(seed);
    std::array<std::uint8_t, kMemberStatsSize> stats{};
    party_talents_roll(stats, table);
    const std::uint32_t bits = *load_u32le(stats, kStatsTalents);
    EXPECT_NE(bits & (1u << 6), 0u) << "seed " << seed;
    EXPECT_LE(std::popcount(bits), 4) << "seed " << seed;
  }
}

TEST_F(NewGameTest, TalentRollWithAShortTableTakesNothingAndDrawsNothing) {
  std::array<std::uint8_t, kMemberStatsSize> stats{};
  runtime::store_u32le(stats, kStatsTalents, 0x55u);
  const std::vector<std::uint8_t> short_table(kTalentTableSize - 1, 100);
  const std::uint32_t before = runtime::rng_draw_count();
  party_talents_roll(stats, short_table);
  EXPECT_EQ(*load_u32le(stats, kStatsTalents), 0u);
  EXPECT_EQ(runtime::rng_draw_count(), before);
}

// A title image with the character list and the two 12 x 12 tables; the list in a shuffled order of ids 1-12.
constexpr std::array<std::uint8_t, 12> kCharacterList = {3, 12, 1, 7, 2, 9, 4, 11, 5, 10, 6, 8};

kv::test::ConsoleImageBuilder pair_table_image(std::uint32_t end, const std::array<std::uint8_t, 12>& list) {
  kv::test::ConsoleImageBuilder image(disc::kProgramImageBase, end - disc::kProgramImageBase);
  image.put(kCharacterListAddress, list);
  for (std::uint32_t k = 0; k < 144; ++k) {
    if (kPairTableAAddress + k < end) image.put_u8(kPairTableAAddress + k, static_cast<std::uint8_t>(k + 1));
    if (kPairTableBAddress + k < end) image.put_u8(kPairTableBAddress + k, static_cast<std::uint8_t>(200 - k));
  }
  return image;
}

constexpr std::uint32_t kPairTablesEnd = kPairTableBAddress + 144;

TEST_F(NewGameTest, NewGameStartPutsThePairTablesAtTheirCharacterIds) {
  use_title_image(pair_table_image(kPairTablesEnd, kCharacterList));
  GameContext& context = *game_context();
  new_game_start(context);
  auto* header = context.handoffs.find_as<GameHeaderBlock>(kHandoffGameHeader);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(title_context().header, header);
  for (std::size_t i = 0; i < 12; ++i) {
    for (std::size_t j = 0; j < 12; ++j) {
      const std::size_t cell = 12 * kCharacterList[i] + kCharacterList[j];
      ASSERT_EQ(header->bytes[75 + cell], 12 * i + j + 1) << i << "," << j;
      ASSERT_EQ(header->bytes[219 + cell], 200 - (12 * i + j)) << i << "," << j;
    }
  }
  // Ids 1-12 fill exactly bytes 88-231 and 232-375.
  EXPECT_EQ(header->bytes[87], 0);
  EXPECT_EQ(header->bytes[376], 0);
}

TEST_F(NewGameTest, NewGameStartLeavesThePairTablesZeroWhenATableIsMissing) {
  struct Case {
    const char* name;
    bool with_image;
    std::uint32_t end;
  };
  const Case cases[] = {
      {"no image", false, 0},
      {"image ends inside table B", true, kPairTablesEnd - 1},
  };
  for (const Case& c : cases) {
    reset();
    runtime::log_set_sink(capture_log);
    if (c.with_image) use_title_image(pair_table_image(c.end, kCharacterList));
    GameContext& context = *game_context();
    new_game_start(context);
    auto* header = context.handoffs.find_as<GameHeaderBlock>(kHandoffGameHeader);
    ASSERT_NE(header, nullptr) << c.name;
    EXPECT_TRUE(std::all_of(header->bytes.begin() + 75, header->bytes.begin() + 376, [](std::uint8_t v) {
      return v == 0;
    })) << c.name;
    EXPECT_EQ(count_of(captured_log(), "character list holds an id"), 0) << c.name;
  }
}

TEST_F(NewGameTest, NewGameStartSkipsListIdsOutsideOneToTwelve) {
  // Id 0 would land on the header bytes before the tables (difficulty and switches), ids above 12 past them.
  struct Case {
    const char* name;
    std::size_t position;
    std::uint8_t id;
  };
  const Case cases[] = {
      {"id 0 first", 0, 0},
      {"id 13 in the middle", 4, 13},
      {"id 255 last", 11, 255},
  };
  for (const Case& c : cases) {
    reset();
    runtime::log_set_sink(capture_log);
    std::array<std::uint8_t, 12> list = kCharacterList;
    list[c.position] = c.id;
    use_title_image(pair_table_image(kPairTablesEnd, list));
    GameContext& context = *game_context();
    new_game_start(context);
    auto* header = context.handoffs.find_as<GameHeaderBlock>(kHandoffGameHeader);
    ASSERT_NE(header, nullptr) << c.name;

    // The valid ids' pairs are written where the ids put them; nothing else in bytes 75-375 is.
    // Bytes 0-70 hold the start values (checked elsewhere); from 71 on only the tables are written.
    std::array<std::uint8_t, GameHeaderBlock::kSize> expected{};
    for (std::size_t i = 0; i < 12; ++i) {
      for (std::size_t j = 0; j < 12; ++j) {
        if (i == c.position || j == c.position) continue;
        const std::size_t cell = 12 * list[i] + list[j];
        expected[75 + cell] = static_cast<std::uint8_t>(12 * i + j + 1);
        expected[219 + cell] = static_cast<std::uint8_t>(200 - (12 * i + j));
      }
    }
    for (std::size_t k = 71; k < GameHeaderBlock::kSize; ++k) {
      ASSERT_EQ(header->bytes[k], expected[k]) << c.name << " byte " << k;
    }
    EXPECT_EQ(count_of(captured_log(), "character list holds an id outside 1-12"), 1) << c.name;
  }
}

TEST(InventoryCheckByte, KnownValuesCarryTheirSaltAndIgnoreTheMark) {
  // Saves store these bytes: the values must never change.
  struct Case {
    std::uint16_t entry;
    std::uint32_t index;
    std::uint8_t salt;
    std::uint8_t check;
  };
  const Case cases[] = {
      {0x0000, 0, 0, 0x0B},  {0x0000, 1, 0, 0x03},  {0x0000, 0, 15, 0xFD},
      {0x1405, 17, 3, 0x34}, {0x9405, 17, 3, 0x34}, {0x5003, 1023, 9, 0x9A},
  };
  for (const Case& c : cases) {
    const std::uint8_t check = ap::inventory_check_byte(c.entry, c.index, c.salt);
    EXPECT_EQ(check, c.check) << c.entry << " " << c.index << " " << int(c.salt);
    EXPECT_EQ(check >> 4, c.salt);
    EXPECT_TRUE(ap::inventory_check_valid(c.entry, c.index, check));
  }
  // The salt's high bits are not the caller's: only four ride in the byte.
  EXPECT_EQ(ap::inventory_check_byte(0x1405, 17, 0x13), ap::inventory_check_byte(0x1405, 17, 3));
  // Another count in an entry passes the check made for the old one only by chance: with four bits of check,
  // about one time in sixteen over every entry and count.
  int passed = 0;
  int tried = 0;
  for (std::uint32_t index = 0; index < ap::kInventoryEntryCount; ++index) {
    const std::uint8_t old_check = ap::inventory_check_byte(0x1405, index, 3);
    for (std::uint16_t count = 1; count <= 20; ++count) {
      if (count == 5) continue;
      ++tried;
      passed += ap::inventory_check_valid(static_cast<std::uint16_t>(0x0005 | count << 10), index, old_check) ? 1 : 0;
    }
  }
  EXPECT_GT(passed, tried / 32);
  EXPECT_LT(passed, tried / 8);
}

}  // namespace
}  // namespace kv::game::title
