// Tests of the thank-you line a party member says when an ally heals it or gives it an item: the pair's affinity
// in the game header, the chance draw, the line picked from the battle image's table, and who never speaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "game/battle/commands/item_use.h"
#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/spell_shots.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

// The line table of the battle image: u16 at 0x800815F0 + 24 a + 2 (b - 1) for target a and caster b. Target 3 thanked by caster 2
// reads 0x800815F0 + 72 + 2 = 0x8008163A; target 1 thanked by caster 2 reads 0x800815F0 + 24 + 2 = 0x8008160A.
constexpr std::uint32_t kThanksLine3For2 = 0x8008163Au;
constexpr std::uint32_t kThanksLine1For2 = 0x8008160Au;
constexpr std::int32_t kThanksFirstEntry3 = 2400;
constexpr std::int32_t kThanksFirstEntry1 = 2500;

class ThanksVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MoveRunnerOptions o;
    // Slot 0: character 2 (the helper); slot 1: character 3; slot 2: character 1.
    o.party = {test::PartyRecordBuilder().id(2).hp(500, 500, 500), test::PartyRecordBuilder().id(3).hp(500, 500, 500),
               test::PartyRecordBuilder().id(1).hp(500, 500, 500)};
    runner_ = std::make_unique<test::MoveRunner>(o);
    // The battle image (data kind 9, from console address kBattleImageBase) with the two table words.
    BattleGlobals& g = battle_globals();
    g.kind9_image.assign(kThanksLine3For2 + 2 - kBattleImageBase, 0);
    const auto put = [&g](std::uint32_t address, std::int32_t value) {
      g.kind9_image[address - kBattleImageBase] = static_cast<std::uint8_t>(value & 0xFF);
      g.kind9_image[address - kBattleImageBase + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    put(kThanksLine3For2, kThanksFirstEntry3);
    put(kThanksLine1For2, kThanksFirstEntry1);
    test::BattleProgramImage image;
    image.math_tables();
    std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
    for (const std::int32_t e : {kThanksFirstEntry3, kThanksFirstEntry3 + 1, kThanksFirstEntry3 + 2,
                                 kThanksFirstEntry1, kThanksFirstEntry1 + 1}) {
      entries[static_cast<std::uint32_t>(e)] = std::vector<std::uint8_t>(2048, 0x11);
    }
    runner_->harness().install_program_disc(image, entries);
    g.disc_loader = &game_context()->loader;
    voice_streams_reset();
  }
  void TearDown() override {
    voice_streams_stop();
    voice_streams_reset();
    battle_globals().disc_loader = nullptr;
    battle_globals().kind9_image.clear();
    runner_.reset();
  }
  // The pair's affinity bytes: x at 75 + 12 a + b and y at 219 + 12 a + b of the game header.
  void affinity(int a, int b, std::uint8_t x, std::uint8_t y) {
    std::uint8_t* h = runner_->harness().header();
    h[75 + 12 * a + b] = x;
    h[219 + 12 * a + b] = y;
  }
  // The entry a stream was asked to read, 0 when none.
  static std::int32_t asked_entry() {
    for (const VoiceStream& s : voice_streams()) {
      if (s.entry != 0) return s.entry;
    }
    return 0;
  }
  PartyUnit& member(int n) { return runner_->member(n); }
  std::unique_ptr<test::MoveRunner> runner_;
};

// v = 2y + x = 8 with x 2, y 3: a draw whose low 15 bits are at most 640 x 8 = 5120 lets the target speak; the
// line is the table's entry plus rng_below(3) (the next draw 7: 7 mod 3 = 1). A draw of 5121 keeps it silent.
TEST_F(ThanksVoice, AnAllyOfEnoughAffinitySaysALineWhenTheDrawAllows) {
  affinity(3, 2, 2, 3);
  {
    const test::RngDrawLog log = test::RngDrawLog::Scripted({0x18000u | 5120u, 7u});
    battle_thanks_voice(&member(0), &member(1));
    EXPECT_EQ(log.count(), 2u);
  }
  EXPECT_EQ(asked_entry(), kThanksFirstEntry3 + 1);
  voice_streams_stop();
  voice_streams_reset();
  {
    const test::RngDrawLog log = test::RngDrawLog::Scripted({5121u, 7u});
    battle_thanks_voice(&member(0), &member(1));
    EXPECT_EQ(log.count(), 1u);
  }
  EXPECT_EQ(asked_entry(), 0);
}

// Character 1 picks among two lines (rng_below(2): the draw 7 gives 1).
TEST_F(ThanksVoice, CharacterOnePicksAmongTwoLines) {
  affinity(1, 2, 8, 0);
  static_cast<void>(test::RngDrawLog::Scripted({0u, 7u}));
  battle_thanks_voice(&member(0), &member(2));
  EXPECT_EQ(asked_entry(), kThanksFirstEntry1 + 1);
}

// Below an affinity of 8 nobody speaks and nothing is drawn; nor for oneself, an enemy on either side, or a unit
// out of action.
TEST_F(ThanksVoice, NoLineBelowEightOrForOneselfEnemiesAndTheFallen) {
  affinity(3, 2, 1, 3);  // v = 7
  {
    const test::RngDrawLog log = test::RngDrawLog::Scripted({0u, 0u});
    battle_thanks_voice(&member(0), &member(1));
    EXPECT_EQ(log.count(), 0u);
  }
  EXPECT_EQ(asked_entry(), 0);
  affinity(3, 2, 8, 8);
  affinity(2, 2, 8, 8);
  struct Case {
    const char* what;
    Unit* caster;
    Unit* target;
  };
  const Case cases[] = {{"oneself", &member(0), &member(0)},
                        {"an enemy helps", &runner_->enemy(0), &member(1)},
                        {"an enemy helped", &member(0), &runner_->enemy(0)}};
  for (const Case& c : cases) {
    const test::RngDrawLog log = test::RngDrawLog::Scripted({0u, 0u});
    battle_thanks_voice(c.caster, c.target);
    EXPECT_EQ(log.count(), 0u) << c.what;
    EXPECT_EQ(asked_entry(), 0) << c.what;
  }
  member(1).stats->set_u8(kStatsStatus, 1);
  static_cast<void>(test::RngDrawLog::Scripted({0u, 0u}));
  battle_thanks_voice(&member(0), &member(1));
  EXPECT_EQ(asked_entry(), 0);
}

// A restore item given to an ally brings the thank-you line (the same rules, after the item's own draw: taking it
// from its stack draws the stack's new check byte).
TEST_F(ThanksVoice, ARestoreItemOnAnAllyBringsTheLine) {
  affinity(3, 2, 2, 3);
  BattleGlobals& g = battle_globals();
  std::uint8_t* inventory = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffInventory));
  ASSERT_NE(inventory, nullptr);
  inventory[0] = 50;  // item 50, count 1
  inventory[1] = 1 << 2;
  runner_->harness().seal_inventory();
  g.inventory = inventory;
  g.item_table_a[50] = 1;  // one restore shot, V % of HP
  g.item_table_b[50] = 30;
  {
    static_cast<void>(test::RngDrawLog::Scripted({5u, 100u, 2u}));
    use_battle_item(&member(0), &member(1), 0);
  }
  g.inventory = nullptr;
  EXPECT_EQ(asked_entry(), kThanksFirstEntry3 + 2);
}

}  // namespace
}  // namespace kv::game::battle
