#include "game/battle/spells/spell_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "runtime/host/disc_loader.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/spell_cache_probe.h"
#include "tests/support/disc_builder.h"

namespace kv::game::battle {
namespace {

// Archive entries of the fixture disc: entry 700 holds two sectors of bytes 0x5A, entry 701 one sector of 0x33.
constexpr std::int32_t kBigEntry = 700;
constexpr std::int32_t kSmallEntry = 701;

// Four party units (caster classes 0, 10, 0, 0) in party slots 0..3 and two enemies in enemy slots 0 and 1, a
// fixture disc behind the battle's disc loader, and a cache reset before and after.
class SpellCacheTest : public ::testing::Test {
 protected:
  SpellCacheTest() {
    for (std::size_t i = 0; i < party.size(); ++i) {
      party[i].stats = &party_stats[i];
      battle_globals().party_units[i] = &party[i];
    }
    party_stats[1].set_u8(3, 10);
    for (std::size_t i = 0; i < enemies.size(); ++i) {
      enemies[i].stats = &enemy_stats[i];
      enemies[i].is_enemy = 1;
      battle_globals().enemy_units[i] = &enemies[i];
    }
    kv::test::DiscRecipe recipe;
    recipe.entries[kBigEntry] = std::vector<std::uint8_t>(4096, 0x5A);
    recipe.entries[kSmallEntry] = std::vector<std::uint8_t>(2048, 0x33);
    disc = kv::test::OpenBuiltDisc(recipe);
    loader.archive = &disc->archive;
    battle_globals().disc_loader = &loader;
    spell_cache_reset();
  }
  ~SpellCacheTest() override {
    spell_cache_reset();
    battle_globals().disc_loader = nullptr;
  }

  // Every spell of every variant gets the small entry unless a test sets another.
  static void all_files(std::int32_t entry = kSmallEntry) {
    kv::test::spell_cache_fixture_files(static_cast<std::uint16_t>(entry));
  }

  kv::test::BattleHarness harness;
  std::array<PartyUnit, 4> party{};
  std::array<UnitStats, 4> party_stats{};
  std::array<EnemyUnit, 2> enemies{};
  std::array<UnitStats, 2> enemy_stats{};
  std::unique_ptr<kv::test::BuiltDisc> disc;
  DiscLoader loader;
};

struct QueueEntry {
  std::int16_t countdown;
  std::uint8_t spell;
  bool operator==(const QueueEntry&) const = default;
};

std::vector<QueueEntry> queue_contents() {
  const SpellCache& c = spell_cache();
  std::vector<QueueEntry> out;
  for (std::size_t i = 0; i < SpellCache::kQueueSize && c.queued_spell[i] != 0; ++i) {
    out.push_back({c.countdown[i], c.queued_spell[i]});
  }
  return out;
}

// The queue keeps countdown order with later requests behind equal ones; a full queue loses its last entry.
// The spell ids tell the requests apart.
TEST_F(SpellCacheTest, QueueKeepsCountdownOrder) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> countdowns;  // request n asks for spell n + 1
    std::vector<QueueEntry> want;
  };
  std::vector<std::int32_t> sixteen;
  std::vector<QueueEntry> sixteen_queued;
  for (int i = 0; i < 16; ++i) {
    sixteen.push_back(10 * (i + 1));
    sixteen_queued.push_back({static_cast<std::int16_t>(10 * (i + 1)), static_cast<std::uint8_t>(i + 1)});
  }
  Case full_late{"full queue, a late request replaces entry 15", sixteen, sixteen_queued};
  full_late.countdowns.push_back(500);
  full_late.want[15] = {500, 17};
  Case full_early{"full queue, an early request pushes entry 15 out", sixteen, {}};
  full_early.countdowns.push_back(35);
  full_early.want.assign(sixteen_queued.begin(), sixteen_queued.begin() + 3);
  full_early.want.push_back({35, 17});
  full_early.want.insert(full_early.want.end(), sixteen_queued.begin() + 3, sixteen_queued.begin() + 15);
  const Case cases[] = {
      {"30, 10, 30, 20", {30, 10, 30, 20}, {{10, 2}, {20, 4}, {30, 1}, {30, 3}}},
      {"countdown truncated to 16 bits", {0x10005, 3}, {{3, 2}, {5, 1}}},
      {"negative countdown goes first", {0, -2}, {{-2, 2}, {0, 1}}},
      full_late,
      full_early,
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spell_cache_reset();
    all_files();
    for (std::size_t i = 0; i < c.countdowns.size(); ++i) {
      spell_cache_request(static_cast<std::int32_t>(i + 1), c.countdowns[i], &party[0]);
    }
    EXPECT_EQ(queue_contents(), c.want);
  }
}

// Requests without data are refused: spell above 71, index above 359, table entry 0; so is spell 0, which would
// leave an empty entry inside the queue. The state reports 0 for them, so nobody waits.
TEST_F(SpellCacheTest, RequestsWithoutDataAreRefused) {
  struct Case {
    const char* name;
    std::int32_t spell;
    Unit* owner;
  };
  spell_file_table_set(5, 0, 0);
  party_stats[2].set_u8(3, 200);  // variant 192: index 5 x 5 + 192 = 217 has data, 71 x 5 + 192 does not
  spell_file_table_set(0, 0, kSmallEntry);
  for (const Case& c : {Case{"spell 72", 72, &party[0]}, Case{"entry 0", 5, &party[0]},
                        Case{"index above 359", 71, &party[2]}, Case{"spell 0 marks an empty entry", 0, &party[0]}}) {
    SCOPED_TRACE(c.name);
    for (int spell = 1; spell <= 71; ++spell) {
      for (int variant = 1; variant <= 4; ++variant) spell_file_table_set(spell, variant, kSmallEntry);
    }
    spell_file_table_set(71, 0, kSmallEntry);
    spell_cache_request(c.spell, 10, c.owner);
    EXPECT_TRUE(queue_contents().empty());
    EXPECT_EQ(spell_cache_state(c.spell, c.owner), 0);
  }
  EXPECT_EQ(spell_file_table_get(71, 300), 0) << "index 655 is outside the table";
  spell_file_table_set(3, 0, kSmallEntry);
  spell_cache_request(3, 20, &party[0]);
  spell_cache_request(0, 10, &party[0]);
  EXPECT_EQ(queue_contents(), (std::vector<QueueEntry>{{20, 3}})) << "no empty entry at the head";
}

// A party owner of caster class 10 uses variant 2; an enemy always variant 0, whatever its byte 3 holds.
TEST_F(SpellCacheTest, OwnerChoosesTheVariant) {
  enemy_stats[0].set_u8(3, 10);
  spell_file_table_set(7, 2, kBigEntry);  // index 37
  spell_file_table_set(7, 0, kSmallEntry);
  EXPECT_EQ(spell_variant(&party[1]), 2);
  EXPECT_EQ(spell_variant(&party[0]), 0);
  EXPECT_EQ(spell_variant(&enemies[0]), 0);
  EXPECT_EQ(spell_variant(nullptr), 0);
  spell_cache_request(7, 5, &party[1]);
  spell_cache_request(7, 6, &enemies[0]);
  kv::test::spell_cache_load_all();
  const auto mage = spell_cache_take(7, &party[1]);
  const auto foe = spell_cache_take(7, &enemies[0]);
  ASSERT_NE(mage, nullptr);
  ASSERT_NE(foe, nullptr);
  EXPECT_EQ(mage->size(), 4096u);
  EXPECT_EQ(foe->size(), 2048u);
}

// One request, no cast: the first pass loads it; the state is 1 after that pass and the next, 2 after the third.
// The slot holds the whole entry read from the disc.
TEST_F(SpellCacheTest, LoadedSlotBecomesReadyOnTheSecondPassAfter) {
  spell_file_table_set(9, 0, kBigEntry);
  spell_cache_request(9, 40, &enemies[1]);
  EXPECT_EQ(spell_cache_state(9, &enemies[1]), 1);
  const std::array<int, 3> want = {1, 1, 2};
  for (int pass = 0; pass < 3; ++pass) {
    spell_cache_update();
    EXPECT_EQ(spell_cache_state(9, &enemies[1]), want[static_cast<std::size_t>(pass)]) << "pass " << pass;
  }
  EXPECT_TRUE(queue_contents().empty());
  const auto data = spell_cache_take(9, &enemies[1]);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*data, std::vector<std::uint8_t>(4096, 0x5A));
  EXPECT_EQ(spell_cache_state(9, &enemies[1]), 0);
  EXPECT_EQ(spell_cache().slot_spell[0], 0);
}

// While a cast runs the queued countdowns age by the frame's ticks (not below 0) but nothing loads; the head
// loads in the first pass after the cast ends.
TEST_F(SpellCacheTest, RunningCastAgesButDoesNotLoad) {
  all_files();
  spell_cache_request(3, 5, &party[0]);
  spell_cache_request(4, 20, &party[0]);
  BattleGlobals& g = battle_globals();
  g.flags = kFlagSpellCast;
  g.ticks = 2;
  spell_cache_update();
  EXPECT_EQ(queue_contents(), (std::vector<QueueEntry>{{3, 3}, {18, 4}}));
  g.ticks = 4;
  spell_cache_update();
  EXPECT_EQ(queue_contents(), (std::vector<QueueEntry>{{0, 3}, {14, 4}}));
  EXPECT_EQ(spell_cache().slot_spell[0], 0);
  g.flags = 0;
  g.ticks = 1;
  spell_cache_update();
  EXPECT_EQ(queue_contents(), (std::vector<QueueEntry>{{13, 4}}));
  EXPECT_EQ(spell_cache().slot_spell[0], 3);
}

// Three loaded, untaken slots stop the cache: a fourth request neither ages nor loads until one is taken.
TEST_F(SpellCacheTest, ThreeHeldSlotsStopAgeingAndLoading) {
  all_files();
  for (int spell = 1; spell <= 3; ++spell) spell_cache_request(spell, 0, &party[0]);
  kv::test::spell_cache_load_all();
  spell_cache_request(4, 30, &party[3]);
  for (int pass = 0; pass < 5; ++pass) spell_cache_update();
  EXPECT_EQ(queue_contents(), (std::vector<QueueEntry>{{30, 4}}));
  EXPECT_EQ(spell_cache_state(4, &party[3]), 1);
  spell_cache_take(2, &party[0]);
  EXPECT_EQ(spell_cache().slot_spell[1], 3) << "the slots close up";
  spell_cache_update();
  EXPECT_TRUE(queue_contents().empty());
  EXPECT_EQ(spell_cache().slot_spell[2], 4);
}

// Taking a spell that is still queued gives nothing and leaves the request; a load without data (table entry
// negative as a signed value) still becomes ready and gives no data.
TEST_F(SpellCacheTest, TakeWithoutLoadedData) {
  all_files();
  spell_cache_request(6, 10, &party[0]);
  EXPECT_EQ(spell_cache_take(6, &party[0]), nullptr);
  EXPECT_EQ(queue_contents(), (std::vector<QueueEntry>{{10, 6}}));

  spell_file_table_set(8, 0, 0x8001);
  spell_cache_request(8, 0, &party[2]);
  kv::test::spell_cache_load_all();
  EXPECT_EQ(spell_cache_state(8, &party[2]), 2);
  EXPECT_EQ(spell_cache_take(8, &party[2]), nullptr);
  EXPECT_EQ(spell_cache_state(8, &party[2]), 0) << "the slot was freed";
}

// The same spell and owner requested twice: the queue answers first (state 1), then the lowest slot; take takes
// the lowest slot and the later load fills a slot of its own.
TEST_F(SpellCacheTest, RepeatedRequestGetsASlotOfItsOwn) {
  spell_file_table_set(10, 0, kSmallEntry);
  spell_cache_request(10, 0, &enemies[0]);
  kv::test::spell_cache_load_all();
  spell_cache_request(10, 0, &enemies[0]);
  EXPECT_EQ(spell_cache_state(10, &enemies[0]), 1) << "queued again";
  spell_cache_update();
  EXPECT_EQ(spell_cache_state(10, &enemies[0]), 2) << "the older, ready slot";
  EXPECT_NE(spell_cache_take(10, &enemies[0]), nullptr);
  EXPECT_EQ(spell_cache_state(10, &enemies[0]), 1) << "the newer slot moved down, loaded in the last pass";
  spell_cache_update();
  EXPECT_EQ(spell_cache_state(10, &enemies[0]), 1);
  spell_cache_update();
  EXPECT_EQ(spell_cache_state(10, &enemies[0]), 2);
}

// A cancel drops the unit's lowest loaded slot and leaves its requests; without a slot it drops every queued
// request of the unit, also two side by side (otherwise the second would load into a slot nobody takes).
TEST_F(SpellCacheTest, CancelDropsTheSlotOrEveryRequest) {
  all_files();
  Unit* a = &party[0];
  Unit* b = &enemies[1];
  spell_cache_request(11, 0, a);
  kv::test::spell_cache_load_all();
  spell_cache_request(12, 5, a);
  spell_cache_cancel_owner(a);
  EXPECT_EQ(spell_cache_state(11, a), 0);
  EXPECT_EQ(queue_contents(), (std::vector<QueueEntry>{{5, 12}}));

  spell_cache_reset();
  all_files();
  spell_cache_request(20, 10, b);
  spell_cache_request(21, 20, a);
  spell_cache_request(22, 20, a);
  spell_cache_request(23, 30, b);
  spell_cache_request(24, 40, a);
  spell_cache_cancel_owner(a);
  EXPECT_EQ(queue_contents(), (std::vector<QueueEntry>{{10, 20}, {30, 23}}));
  // No slot is left to a request nobody takes: the three stale loads that would stop the cache never happen.
  for (int pass = 0; pass < 6; ++pass) spell_cache_update();
  EXPECT_EQ(spell_cache_state(20, b), 2);
  EXPECT_EQ(spell_cache_state(23, b), 2);
  EXPECT_EQ(spell_cache().slot_spell[2], 0);
}

// The end of a fight frees the data and the queue; a slot loaded without data keeps its spell and owner.
TEST_F(SpellCacheTest, FreeSlotsKeepsASlotWithoutData) {
  all_files();
  spell_file_table_set(2, 0, 0xFFFF);  // -1 as a signed entry: loaded without data
  spell_cache_request(1, 0, &party[0]);
  spell_cache_request(2, 1, &party[0]);
  kv::test::spell_cache_load_all();
  spell_cache_request(3, 0, &party[0]);
  spell_cache_free_slots();
  const SpellCache& c = spell_cache();
  EXPECT_TRUE(queue_contents().empty());
  EXPECT_EQ(c.slot_spell[0], 0);
  EXPECT_EQ(c.data[0], nullptr);
  EXPECT_EQ(c.slot_spell[1], 2);
  EXPECT_EQ(c.slot_owner[1], &party[0]);
}

// The file table comes from the battle program image; a change holds until the next reset, which reads the
// image again and also clears the signal bytes.
TEST_F(SpellCacheTest, FileTableReadsTheImageAgainAfterAReset) {
  harness.install_program_image(kv::test::BattleProgramImage().spell_file(13, 0, kBigEntry).spell_file(71, 4, 77));
  spell_cache_reset();
  EXPECT_EQ(spell_file_table_get(13, 0), kBigEntry);
  EXPECT_EQ(spell_file_table_get(71, 4), 77) << "index 359, the last";
  spell_file_table_set(13, 0, 900);
  spell_file_table_set(72, 0, 900);  // ignored: index 360
  EXPECT_EQ(spell_file_table_get(13, 0), 900);
  *spell_trigger_flag() = 1;
  spell_cache_reset();
  EXPECT_EQ(spell_file_table_get(13, 0), kBigEntry);
  EXPECT_EQ(*spell_trigger_flag(), 0);
  kv::test::ClearBattleProgramImage();
}

// Trace lines carry the battle frame count; a refused request is traced too, with entry 0.
TEST_F(SpellCacheTest, TraceLines) {
  spell_file_table_set(0x2A, 2, kSmallEntry);
  battle_globals().battle_frames = 77;
  kv::test::SpellCacheTrace trace;
  spell_cache_request(0x2A, 12, &party[1]);
  spell_cache_request(0x2A, 12, &party[0]);
  spell_cache_update();
  spell_cache_take(0x2A, &party[1]);
  spell_cache_cancel_owner(&enemies[1]);
  EXPECT_EQ(trace.text(),
            "[cache] frame 77 request 0x2a prio 12 entry 0x2bd\n"
            "[cache] frame 77 request 0x2a prio 12 entry 0x0\n"
            "[cache] frame 77 load 0x2a into 0\n"
            "[cache] frame 77 take 0x2a from 0\n"
            "[cache] frame 77 cancel owner e1\n");
  EXPECT_EQ(trace.requests(0x2A, 12), 2u);
  EXPECT_EQ(trace.cancels(&enemies[1]), 1u);
}

// A request put in front moves the queued ones up with their owners, so each owner later finds its own data.
TEST_F(SpellCacheTest, InsertedRequestMovesTheOthersUpWithTheirOwners) {
  all_files();
  spell_cache_request(5, 30, &party[0]);
  spell_cache_request(6, 20, &party[3]);
  spell_cache_request(5, 10, &enemies[0]);
  const SpellCache& c = spell_cache();
  EXPECT_EQ(c.queued_owner[0], &enemies[0]);
  EXPECT_EQ(c.queued_owner[1], &party[3]);
  EXPECT_EQ(c.queued_owner[2], &party[0]);
  kv::test::spell_cache_load_all();
  EXPECT_EQ(c.slot_owner[0], &enemies[0]);
  EXPECT_EQ(c.slot_owner[1], &party[3]);
  EXPECT_EQ(c.slot_owner[2], &party[0]);
  EXPECT_NE(spell_cache_take(5, &party[0]), nullptr);
  EXPECT_NE(spell_cache_take(5, &enemies[0]), nullptr);
}

}  // namespace
}  // namespace kv::game::battle
