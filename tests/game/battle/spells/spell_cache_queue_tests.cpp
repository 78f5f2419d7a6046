// The spell-data cache worked by hand: queue order, the load timeline, the three-slot hold, ageing during a
// cast, take and cancel, the caster variant, a full queue and the trace lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/spell_cache.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/spell_cache_probe.h"

namespace kv::game::battle {
namespace {

// A fight of four members (party units) and two enemies; the cache's table comes from a battle program image
// whose spells 1..20 of every variant read archive entry 3000 + spell, a one-sector entry whose first byte is
// the spell id (the loader reads whole sectors: 2048 bytes).
class SpellCacheQueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    units_ = kv::test::MakeBattleUnits(
        {kv::test::PlainMemberRecord(1), kv::test::PlainMemberRecord(2), kv::test::PlainMemberRecord(3),
         kv::test::PlainMemberRecord(4)},
        {kv::test::PlainMonsterRecord(17), kv::test::PlainMonsterRecord(18)});
    kv::test::BattleProgramImage image;
    image.math_tables();
    std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
    for (int spell = 1; spell <= 20; ++spell) {
      for (int variant = 0; variant < 5; ++variant) {
        image.spell_file(spell, variant, static_cast<std::uint16_t>(3000 + spell));
      }
      entries[3000u + static_cast<std::uint32_t>(spell)] = std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(spell));
    }
    // Spell 30 has data for the variant-2 caster class only; spell 31 for everyone but that class.
    image.spell_file(30, 2, 3030);
    image.spell_file(31, 0, 3031);
    entries[3030] = std::vector<std::uint8_t>(16, 30);
    entries[3031] = std::vector<std::uint8_t>(16, 31);
    // Spell 40's entry reads as negative (0x8001) and spell 41's lies past the archive: both load without data.
    image.spell_file(40, 0, 0x8001);
    image.spell_file(41, 0, 3999);
    h_.install_program_disc(image, entries);
    h_.g().disc_loader = &game::game_context()->loader;
    spell_cache_reset();
  }
  void TearDown() override { spell_cache_reset(); }

  Unit* m(int slot) { return units_->member(slot); }
  Unit* e(int slot) { return units_->enemy(slot); }
  static SpellCache& c() { return spell_cache(); }

  kv::test::BattleHarness h_;
  std::unique_ptr<kv::test::BattleUnits> units_;
};

TEST_F(SpellCacheQueueFixture, RequestsQueueInCountdownOrderEqualOnesBehindEarlier) {
  spell_cache_request(1, 30, m(0));
  spell_cache_request(2, 10, m(1));
  spell_cache_request(3, 30, m(2));
  spell_cache_request(4, 20, m(3));
  const std::int16_t countdowns[] = {10, 20, 30, 30, 0};
  const std::uint8_t spells[] = {2, 4, 1, 3, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c().countdown[i], countdowns[i]) << i;
    EXPECT_EQ(c().queued_spell[i], spells[i]) << i;
  }
  EXPECT_EQ(c().queued_owner[2], m(0));
  EXPECT_EQ(c().queued_owner[3], m(2));
}

TEST_F(SpellCacheQueueFixture, HeadLoadsOnFirstPassAndIsReadyFromTheThird) {
  spell_cache_request(5, 100, m(0));
  EXPECT_EQ(spell_cache_state(5, m(0)), 1);
  spell_cache_update();  // pass N: loaded (whatever its countdown), fresh
  EXPECT_EQ(c().slot_spell[0], 5);
  EXPECT_EQ(c().queued_spell[0], 0);
  EXPECT_EQ(spell_cache_state(5, m(0)), 1);
  spell_cache_update();  // pass N + 1: fresh cleared
  EXPECT_EQ(spell_cache_state(5, m(0)), 1);
  spell_cache_update();  // pass N + 2: ready
  EXPECT_EQ(spell_cache_state(5, m(0)), 2);
  // Another owner's state for the same spell is nothing to wait for.
  EXPECT_EQ(spell_cache_state(5, m(1)), 0);
  auto data = spell_cache_take(5, m(0));
  ASSERT_TRUE(data);
  ASSERT_EQ(data->size(), 2048u);  // one whole sector
  EXPECT_EQ((*data)[0], 5);
  EXPECT_EQ((*data)[15], 5);
  EXPECT_EQ((*data)[16], 0);
  EXPECT_EQ(c().slot_spell[0], 0);
  EXPECT_EQ(spell_cache_state(5, m(0)), 0);
}

TEST_F(SpellCacheQueueFixture, ThreeHeldSlotsStopAgeingAndLoadingUntilOneIsTaken) {
  spell_cache_request(1, 5, m(0));
  spell_cache_request(2, 5, m(1));
  spell_cache_request(3, 5, m(2));
  spell_cache_update();
  spell_cache_update();
  spell_cache_update();
  ASSERT_EQ(c().slot_spell[2], 3);
  h_.g().ticks = 4;
  spell_cache_request(4, 50, m(3));
  for (int pass = 0; pass < 5; ++pass) spell_cache_update();
  EXPECT_EQ(c().countdown[0], 50);  // not aged
  EXPECT_EQ(c().queued_spell[0], 4);
  EXPECT_EQ(c().slot_spell[3], 0);
  EXPECT_EQ(spell_cache_state(1, m(0)), 2);  // readiness still runs
  ASSERT_TRUE(spell_cache_take(2, m(1)));
  // Compacted: spells 1 and 3 in slots 0 and 1; the next pass ages 50 - 4 and loads spell 4 into slot 2.
  EXPECT_EQ(c().slot_spell[0], 1);
  EXPECT_EQ(c().slot_spell[1], 3);
  EXPECT_EQ(c().slot_owner[1], m(2));
  EXPECT_EQ(c().ready[1], 1);
  spell_cache_update();
  EXPECT_EQ(c().slot_spell[2], 4);
  EXPECT_EQ(c().slot_owner[2], m(3));
  EXPECT_EQ(c().queued_spell[0], 0);
}

TEST_F(SpellCacheQueueFixture, WhileACastRunsCountdownsAgeToZeroButNothingLoads) {
  spell_cache_request(1, 10, m(0));
  spell_cache_request(2, 40, m(1));
  h_.g().ticks = 3;
  h_.g().flags |= kFlagSpellCast;
  for (int pass = 0; pass < 4; ++pass) spell_cache_update();
  // 10 - 4 x 3 = -2 floors at 0; 40 - 12 = 28.
  EXPECT_EQ(c().countdown[0], 0);
  EXPECT_EQ(c().countdown[1], 28);
  EXPECT_EQ(c().slot_spell[0], 0);
  h_.g().flags &= static_cast<std::uint8_t>(~kFlagSpellCast);
  spell_cache_update();
  EXPECT_EQ(c().slot_spell[0], 1);
  EXPECT_EQ(c().queued_spell[0], 2);
  EXPECT_EQ(c().countdown[0], 25);
}

TEST_F(SpellCacheQueueFixture, TakeOfAQueuedSpellGivesNothingAndLeavesTheRequest) {
  spell_cache_request(1, 10, m(0));
  EXPECT_FALSE(spell_cache_take(1, m(0)));
  EXPECT_EQ(c().queued_spell[0], 1);
  EXPECT_EQ(c().queued_owner[0], m(0));
}

TEST_F(SpellCacheQueueFixture, CancelDropsTheLoadedSlotOnlyOrElseEveryQueuedRequest) {
  spell_cache_request(1, 10, m(0));
  spell_cache_update();  // spell 1 of member 0 loads into slot 0
  spell_cache_request(2, 10, m(1));
  spell_cache_request(3, 20, m(0));
  spell_cache_cancel_owner(m(0));
  EXPECT_EQ(c().slot_spell[0], 0);
  EXPECT_FALSE(c().data[0]);
  EXPECT_EQ(c().queued_spell[0], 2);
  EXPECT_EQ(c().queued_spell[1], 3);  // the queue is untouched while a slot was freed
  spell_cache_cancel_owner(m(0));
  EXPECT_EQ(c().queued_spell[0], 2);
  EXPECT_EQ(c().queued_spell[1], 0);
  EXPECT_EQ(c().queued_owner[0], m(1));
}

TEST_F(SpellCacheQueueFixture, SameSpellAndOwnerQueuedAgainReportsTheQueueThenTheOlderSlot) {
  spell_cache_request(1, 10, m(0));
  spell_cache_update();
  spell_cache_update();
  spell_cache_update();
  ASSERT_EQ(spell_cache_state(1, m(0)), 2);
  spell_cache_request(1, 10, m(0));
  EXPECT_EQ(spell_cache_state(1, m(0)), 1);  // the queue is looked at first
  spell_cache_update();                      // the second copy loads into slot 1
  EXPECT_EQ(c().slot_spell[1], 1);
  EXPECT_EQ(spell_cache_state(1, m(0)), 2);  // from slot 0, the older one
  ASSERT_TRUE(spell_cache_take(1, m(0)));
  EXPECT_EQ(c().slot_spell[0], 1);
  EXPECT_EQ(c().ready[0], 0);  // the later load, compacted down, not ready yet
  EXPECT_EQ(spell_cache_state(1, m(0)), 1);
}

TEST_F(SpellCacheQueueFixture, VariantComesFromAPartyCastersClassEnemiesAlwaysUseVariantZero) {
  units_->member_stats(0).bytes[3] = 10;  // caster class 10: variant 2
  units_->enemy_stats(0).bytes[3] = 10;   // an enemy's byte 3 does not count
  EXPECT_EQ(spell_variant(m(0)), 2);
  EXPECT_EQ(spell_variant(m(1)), 0);
  EXPECT_EQ(spell_variant(e(0)), 0);
  EXPECT_EQ(spell_variant(nullptr), 0);
  struct Case {
    int spell;
    Unit* owner;
    int state;
  };
  const Case cases[] = {{30, m(0), 1}, {30, m(1), 0}, {30, e(0), 0}, {31, m(0), 0}, {31, m(1), 1}, {31, e(0), 1}};
  for (const Case& k : cases) {
    spell_cache_request(k.spell, 10, k.owner);
    EXPECT_EQ(spell_cache_state(k.spell, k.owner), k.state) << k.spell;
  }
  EXPECT_EQ(spell_file_table_get(30, 2), 3030);
  // Above spell 71 nothing is queued.
  spell_cache_request(72, 10, m(1));
  EXPECT_EQ(spell_cache_state(72, m(1)), 0);
  EXPECT_EQ(spell_file_table_get(72, 0), 0);
}

TEST_F(SpellCacheQueueFixture, AFullQueueLosesItsLastEntry) {
  for (int i = 0; i < 16; ++i) spell_cache_request(1 + i, 10 * (i + 1), m(i % 4));
  ASSERT_EQ(c().queued_spell[15], 16);
  // Countdown 150 equals entry 14's: it overwrites entry 15 (spell 16 lost).
  spell_cache_request(17, 150, m(0));
  EXPECT_EQ(c().queued_spell[14], 15);
  EXPECT_EQ(c().queued_spell[15], 17);
  EXPECT_EQ(c().countdown[15], 150);
  // Countdown 5 goes first and pushes entry 15 (spell 17) out.
  spell_cache_request(18, 5, m(1));
  EXPECT_EQ(c().queued_spell[0], 18);
  EXPECT_EQ(c().queued_spell[1], 1);
  EXPECT_EQ(c().queued_spell[15], 15);
}

TEST_F(SpellCacheQueueFixture, LoadsWithoutDataBecomeReadyAndTakeGivesNothing) {
  spell_cache_request(40, 1, m(0));  // entry 0x8001: negative
  spell_cache_request(41, 2, m(1));  // entry past the archive: size 0
  spell_cache_update();
  spell_cache_update();
  spell_cache_update();
  spell_cache_update();
  EXPECT_EQ(spell_cache_state(40, m(0)), 2);
  EXPECT_EQ(spell_cache_state(41, m(1)), 2);
  // Ending the fight keeps a slot without data (spell and owner) and clears the queue.
  spell_cache_request(1, 9, m(2));
  spell_cache_free_slots();
  EXPECT_EQ(c().queued_spell[0], 0);
  EXPECT_EQ(c().slot_spell[0], 40);
  EXPECT_EQ(c().slot_owner[0], m(0));
  EXPECT_FALSE(spell_cache_take(40, m(0)));
  EXPECT_EQ(c().slot_spell[0], 41);
}

TEST_F(SpellCacheQueueFixture, FreeSlotsDropsLoadedDataAndResetRereadsTheFileTable) {
  spell_cache_request(1, 1, m(0));
  spell_cache_update();
  ASSERT_TRUE(c().data[0]);
  spell_cache_free_slots();
  EXPECT_FALSE(c().data[0]);
  EXPECT_EQ(c().slot_spell[0], 0);
  EXPECT_EQ(c().ready[0], 0);
  spell_file_table_set(2, 0, 4444);
  EXPECT_EQ(spell_file_table_get(2, 0), 4444);
  *spell_trigger_flag() = 1;
  spell_cache_reset();
  EXPECT_EQ(spell_file_table_get(2, 0), 3002);
  EXPECT_EQ(*spell_trigger_flag(), 0);
}

TEST_F(SpellCacheQueueFixture, TraceShowsRefusedRequestsLoadsTakesAndCancels) {
  kv::test::SpellCacheTrace trace;
  h_.g().battle_frames = 77;
  spell_cache_request(72, 12, m(0));  // refused, still traced with entry 0
  spell_cache_request(3, 12, m(0));
  spell_cache_update();
  spell_cache_take(3, m(0));
  spell_cache_cancel_owner(e(1));
  EXPECT_EQ(trace.text(),
            "[cache] frame 77 request 0x48 prio 12 entry 0x0\n"
            "[cache] frame 77 request 0x3 prio 12 entry 0xbbb\n"
            "[cache] frame 77 load 0x3 into 0\n"
            "[cache] frame 77 take 0x3 from 0\n"
            "[cache] frame 77 cancel owner e1\n");
}

}  // namespace
}  // namespace kv::game::battle
