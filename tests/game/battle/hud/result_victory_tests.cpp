// The victory screen worked by hand: the window growing in, the tally of EXP and money with each member's share
// and recovery, the item drops, the level-ups with what they teach, the page turn, and the other outcomes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/hud/popups.h"
#include "game/battle/hud/result_screen.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/player_control.h"
#include "game/field/party/inventory.h"
#include "game/field/text/msg_system.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/result_tables_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/disc_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::PlainMemberRecord;
using kv::test::PlainMonsterRecord;

using kv::test::PartyRecordBuilder;

std::int16_t VictoryRecordS16(const MemberStats& record, std::size_t offset) {
  std::int16_t v = 0;
  std::memcpy(&v, record.bytes.data() + offset, 2);
  return v;
}

void VictoryRecordSetS16(MemberStats& record, std::size_t offset, std::int16_t v) {
  std::memcpy(record.bytes.data() + offset, &v, 2);
}

std::int32_t VictoryHeaderS32(const std::uint8_t* header, std::size_t offset) {
  std::int32_t v = 0;
  std::memcpy(&v, header + offset, 4);
  return v;
}

// A battle set up for the result screen: party blocks, the math tables, the header, the inventory and a won
// fight; the text options back to their defaults.
class ResultVictory : public ::testing::Test {
 protected:
  void SetUp() override {
    field::msg_system_reset_for_tests();
    h_.set_up_party_and_math();
    g().inventory = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffInventory));
    g().outcome = kOutcomeWon;
    player_control_reset();
    popups_reset();
  }
  void TearDown() override {
    destroy_result_screen();
    field::msg_system_reset_for_tests();
  }
  BattleGlobals& g() { return battle_globals(); }
  std::uint8_t* header() { return h_.header(); }
  void header_s16(std::size_t offset, std::int16_t v) { std::memcpy(header() + offset, &v, 2); }
  void header_s32(std::size_t offset, std::int32_t v) { std::memcpy(header() + offset, &v, 4); }
  field::BlockView inventory() { return field::BlockView{std::span<std::uint8_t>(g().inventory, 3112)}; }

  kv::test::BattleHarness h_;
};

// The window grows from (160, 96, 0 x 16) by 24 pixels of width a tick about its middle, then by 24 of height,
// and the tally begins once it stands at (44, 75, 232 x 42).
TEST_F(ResultVictory, WindowGrowsWidthFirstThenHeightToItsPlace) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)});
  create_result_screen();
  ResultScreen* s = result_screen();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->x, 160);
  EXPECT_EQ(s->y, 96);
  EXPECT_EQ(s->width, 0);
  EXPECT_EQ(s->height, 16);

  s->body();  // width 0 < 208: one step
  EXPECT_EQ(s->x, 148);
  EXPECT_EQ(s->width, 24);
  EXPECT_EQ(s->height, 16);
  for (int i = 0; i < 8; ++i) s->body();  // nine steps: width 216
  EXPECT_EQ(s->width, 216);
  EXPECT_EQ(s->x, 52);
  s->body();  // 216 is not below 208: the width snaps, and the height takes its first step (16 < 18)
  EXPECT_EQ(s->x, 44);
  EXPECT_EQ(s->width, 232);
  EXPECT_EQ(s->y, 84);
  EXPECT_EQ(s->height, 40);
  EXPECT_EQ(s->phase, kResultGrow);
  s->body();  // 40 is not below 18: the height snaps and the tally is next
  EXPECT_EQ(s->y, 75);
  EXPECT_EQ(s->height, 42);
  EXPECT_EQ(s->phase, kResultTally);
  EXPECT_EQ(s->prompt_dx, 232);
  EXPECT_EQ(s->prompt_dy, 42);
}

// The tally: the enemies' EXP and money with the reward doublings and the party's EXP bonus, the money banked,
// the EXP split among the three standing members, each member's own bonus raising the share of those after it,
// then the recovery by each member's rate.
TEST_F(ResultVictory, TallySharesExpWithChainedBonusesAndHealsByRecoveryRate) {
  auto units = kv::test::MakeBattleUnits(
      {PartyRecordBuilder().id(1).hp(900, 900, 500).mp(100, 100, 20).exp(999999800),
       PartyRecordBuilder().id(4).hp(900, 900, 895).mp(100, 100, 100).exp(0),
       PartyRecordBuilder().id(5).hp(900, 900, 300).mp(100, 100, 50).exp(7),
       PartyRecordBuilder().id(6).hp(900, 900, 10).mp(100, 100, 10).exp(40).conditions(0x01)},
      {PartyRecordBuilder().id(17).hp(300, 300, 0).exp(100), PartyRecordBuilder().id(18).hp(300, 300, 0).exp(200)});
  units->enemy(0)->reward = 30;
  units->enemy(1)->reward = 50;
  g().item_bonus_bits = 0x05;  // bit 0 doubles the money, bit 2 the EXP
  header()[kHeaderBonusFlag] = 1;
  header_s16(kHeaderExpBonus, 50);
  header_s32(kHeaderMoney, 1000);
  VictoryRecordSetS16(units->member_record(0), kMemberExpBonus, 10);
  VictoryRecordSetS16(units->member_record(1), kMemberExpBonus, 10);
  VictoryRecordSetS16(units->member_record(2), kMemberExpBonus, 20);
  VictoryRecordSetS16(units->member_record(0), kMemberRecovery, 80);  // 10 %
  VictoryRecordSetS16(units->member_record(1), kMemberRecovery, 15);  // 1 %
  VictoryRecordSetS16(units->member_record(2), kMemberRecovery, 7);   // 0 %: nothing
  VictoryRecordSetS16(units->member_record(3), kMemberRecovery, 80);  // out: nothing

  create_result_screen();
  ResultScreen* s = result_screen();
  ASSERT_NE(s, nullptr);
  s->phase = kResultTally;
  s->body();

  // EXP 300 doubled to 600, +50 % = 900; money 80 doubled to 160, banked: 1,160.
  EXPECT_EQ(VictoryHeaderS32(header(), kHeaderMoney), 1160);
  EXPECT_EQ(s->money, 160);
  // 900 / 3 = 300; +10 % = 330 (slot 0), +10 % = 363 (slot 1), +20 % = 363 + 72 = 435 (slot 2), shown.
  EXPECT_EQ(units->member_stats(0).s32(kStatusExp), 999999999);  // 999,999,800 + 330, capped
  EXPECT_EQ(units->member_stats(1).s32(kStatusExp), 363);
  EXPECT_EQ(units->member_stats(2).s32(kStatusExp), 7 + 435);
  EXPECT_EQ(units->member_stats(3).s32(kStatusExp), 40);
  EXPECT_EQ(s->exp, 435);
  // Recovery: 10 % of 900 HP and 100 MP; 1 % of them, capped at the maxima; nothing at rate 7 or for the fallen.
  EXPECT_EQ(units->member_stats(0).s32(28), 590);
  EXPECT_EQ(units->member_stats(0).s16(36), 30);
  EXPECT_EQ(units->member_stats(1).s32(28), 900);
  EXPECT_EQ(units->member_stats(1).s16(36), 100);
  EXPECT_EQ(units->member_stats(2).s32(28), 300);
  EXPECT_EQ(units->member_stats(2).s16(36), 50);
  EXPECT_EQ(units->member_stats(3).s32(28), 10);
  EXPECT_EQ(units->member_stats(3).s16(36), 10);
  // The numbers rise over the healed: HP drifting left, MP drifting right in the MP style, in slot order.
  struct Shown {
    std::int32_t value, drift;
    std::uint8_t mp;
  };
  const Shown shown[] = {{-90, -8192, 0}, {-10, 8192, 1}, {-9, -8192, 0}, {-1, 8192, 1}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const DamagePopup* popup = damage_popup_at(i);
    ASSERT_EQ(popup->active, 1);
    EXPECT_EQ(popup->value, shown[i].value);
    EXPECT_EQ(popup->drift, shown[i].drift);
    EXPECT_EQ(popup->mp, shown[i].mp);
  }
  EXPECT_EQ(damage_popup_at(4)->active, 0);
  // The same frame goes on with the totals page.
  EXPECT_EQ(s->phase, kResultTotals);
}

// One member standing takes the whole EXP: here the last party slot, which also gets its recovery (10 % of 900).
TEST_F(ResultVictory, TallyGivesALoneStanderTheWholeExp) {
  const auto fallen = [](std::int16_t id) { return PartyRecordBuilder().id(id).hp(900, 900, 0).conditions(0x01); };
  auto units =
      kv::test::MakeBattleUnits({fallen(1), fallen(4), fallen(5), PartyRecordBuilder().id(6).hp(900, 900, 450)},
                                {PartyRecordBuilder().id(17).exp(120)});
  VictoryRecordSetS16(units->member_record(3), kMemberRecovery, 80);
  create_result_screen();
  result_screen()->phase = kResultTally;
  result_screen()->body();
  EXPECT_EQ(units->member_stats(3).s32(kStatusExp), 120);
  EXPECT_EQ(units->member_stats(3).s32(28), 540);
  EXPECT_EQ(units->member_stats(0).s32(kStatusExp), 0);
  EXPECT_EQ(result_screen()->exp, 120);
}

// Drops: the chance is the enemy's own plus (average of the standing members' stats word 4) / 16 - 7; a chance
// not above 0 rolls nothing; the other item is tried only when the first did not drop; one drop per enemy; each
// dropped item goes into the inventory once.
TEST_F(ResultVictory, DropsRollEachEnemyOnceWithThePartysLuck) {
  auto units = kv::test::MakeBattleUnits(
      {PartyRecordBuilder().id(1).hp(900, 900, 900), PartyRecordBuilder().id(4).hp(900, 900, 900),
       PartyRecordBuilder().id(5).hp(900, 900, 0).conditions(0x01)},
      {PlainMonsterRecord(17), PlainMonsterRecord(18), PlainMonsterRecord(19)});
  // (40 + 24) / 2 = 32 -> 32 / 16 - 7 = -5; the fallen member's 1000 is not counted.
  VictoryRecordSetS16(units->member_record(0), 4, 40);
  VictoryRecordSetS16(units->member_record(1), 4, 24);
  VictoryRecordSetS16(units->member_record(2), 4, 1000);
  // Enemy 0: item 7 at 105 -> 100, drawn 100: not below, and no other item.
  units->enemy(0)->record_values = {7, 0};
  units->enemy(0)->record_bytes = {105, 0};
  // Enemy 1: item 12 at 5 -> 0 rolls nothing; item 13 at 30 -> 25, drawn 24: drops.
  units->enemy(1)->record_values = {12, 13};
  units->enemy(1)->record_bytes = {5, 30};
  // Enemy 2: item 9 at 255 -> 250, drawn 0 (every later draw): drops, and item 11 is never tried.
  units->enemy(2)->record_values = {9, 11};
  units->enemy(2)->record_bytes = {255, 255};

  create_result_screen();
  ResultScreen* s = result_screen();
  s->phase = kResultDrops;
  kv::test::RngDrawLog::Scripted({100, 24}, 0);
  s->body();

  EXPECT_EQ(s->phase, kResultDropPages);
  ASSERT_EQ(s->drop_count, 2);
  EXPECT_EQ(s->drops[0], 13);
  EXPECT_EQ(s->drops[1], 9);
  EXPECT_GE(field::inventory_find(inventory(), 13), 0);
  EXPECT_GE(field::inventory_find(inventory(), 9), 0);
  EXPECT_LT(field::inventory_find(inventory(), 7), 0);
  EXPECT_LT(field::inventory_find(inventory(), 11), 0);
  EXPECT_LT(field::inventory_find(inventory(), 12), 0);
}

// Drop rolls at their edges, each on one standing member (its stats word 4 gives the luck m = word / 16 - 7):
// an enemy without items rolls nothing; a chance is compared with a draw below 256; a chance of exactly 1
// drops on a draw of 0 and a chance of 0 draws nothing; only reward bit 1 doubles the chance. Each item put into
// the inventory draws its check salt right after its roll.
TEST_F(ResultVictory, DropRollsAtTheirEdges) {
  struct Enemy {
    std::int16_t first, other;
    std::uint8_t first_chance, other_chance;
  };
  struct Case {
    const char* name;
    std::int16_t luck_word;
    std::uint8_t bits;
    std::vector<Enemy> enemies;
    std::vector<std::uint32_t> draws;
    std::vector<std::int16_t> dropped;
  };
  const Case cases[] = {
      // m = 240 / 16 - 7 = 8. No items: no draw. 2 + 8 = 10, drawn 10: no; then 0 + 8, drawn 7: item 22, salt.
      // 92 + 8 = 100 against 255 (255 below 256): no; against 256 (0 below 256): item 24, salt. Bit 0 doubles
      // nothing here.
      {"luck 8",
       240,
       0x01,
       {{0, 0, 200, 200}, {21, 22, 2, 0}, {23, 0, 92, 0}, {24, 0, 92, 0}},
       {10, 7, 0, 255, 256, 0},
       {22, 24}},
      // m = 0 / 16 - 7 = -7. 8 - 7 = 1, drawn 0: item 31, salt. 7 - 7 = 0: no draw; 57 - 7 = 50, drawn 49: item 33.
      {"luck -7", 0, 0x00, {{31, 0, 8, 0}, {32, 33, 7, 57}}, {0, 0, 49, 200}, {31, 33}},
      // 17 - 7 = 10, doubled 20, drawn 25: no.
      {"doubled", 0, 0x02, {{41, 0, 17, 0}}, {25}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PartyRecordBuilder> foes;
    for (std::size_t i = 0; i < c.enemies.size(); ++i) foes.push_back(PlainMonsterRecord(17));
    auto units = kv::test::MakeBattleUnits({PartyRecordBuilder().id(1).hp(900, 900, 900)}, foes);
    VictoryRecordSetS16(units->member_record(0), 4, c.luck_word);
    for (std::size_t i = 0; i < c.enemies.size(); ++i) {
      const Enemy& e = c.enemies[i];
      units->enemy(static_cast<int>(i))->record_values = {static_cast<std::uint16_t>(e.first),
                                                          static_cast<std::uint16_t>(e.other)};
      units->enemy(static_cast<int>(i))->record_bytes = {e.first_chance, e.other_chance};
    }
    g().item_bonus_bits = c.bits;
    create_result_screen();
    result_screen()->phase = kResultDrops;
    kv::test::RngDrawLog::Scripted(c.draws, 1000);
    result_screen()->body();
    ASSERT_EQ(result_screen()->drop_count, c.dropped.size());
    for (std::size_t i = 0; i < c.dropped.size(); ++i) EXPECT_EQ(result_screen()->drops[i], c.dropped[i]);
    destroy_result_screen();
  }
}

// The level-ups: a member at level 1 with 10 EXP reaches level 2 (entry 1 of the EXP table is 10) with the
// gains of level 1 and its character's growth, and learns the killer moves its list gives up to level 2.
// Members at level 255, with the level-up counter at 255, or fallen, are left alone and draw nothing.
TEST_F(ResultVictory, LevelUpsGainLearnAndSkipTheCappedAndTheFallen) {
  kv::test::ResultTablesBuilder tables;
  tables.level_list(1, {{1, 1}, {2, 3}, {3, 2}}).growth(1, {{{4, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 7}}});
  g().kind5_image = tables.bytes();
  g().kind5_loaded = 1;

  auto units = kv::test::MakeBattleUnits(
      {PartyRecordBuilder().id(1).level(1).exp(10).hp(100, 100, 100).mp(20, 20, 20).move_level(1, 5).move_level(3, 6),
       PartyRecordBuilder().id(1).level(255).exp(999999), PartyRecordBuilder().id(1).level(5).exp(999999),
       PartyRecordBuilder().id(1).level(1).exp(999999).conditions(0x01)});
  units->member_stats(2).set_s16(kStatusLevelCounter, 255);
  VictoryRecordSetS16(units->member_record(0), 6, 50);
  VictoryRecordSetS16(units->member_record(0), 8, 60);

  create_result_screen();
  ResultScreen* s = result_screen();
  s->phase = kResultLevels;
  // Level 1's gains: h = 8 x (2 % 3) + 1 x 3 / 2 + 24 = 41; m = (1 % 3) + 4 = 5; SP: c = 0, s = 1 + 0 - 0 = 1;
  // growth pair 0: (3 % 4) + 2 = 5; pair 5: range 0, so 7 without a draw.
  kv::test::RngDrawLog::Scripted({2, 1, 3}, 0);
  const std::uint32_t before = runtime::rng_draw_count();
  s->body();
  EXPECT_EQ(runtime::rng_draw_count() - before, 3u);

  EXPECT_EQ(s->level_ups[0], 1);
  EXPECT_EQ(s->sp_gained[0], 1);
  const UnitStats& m = units->member_stats(0);
  EXPECT_EQ(m.s16(kStatusLevel), 2);
  EXPECT_EQ(m.s16(kStatusLevelCounter), 2);
  EXPECT_EQ(m.s32(20), 141);
  EXPECT_EQ(m.s32(24), 141);
  EXPECT_EQ(m.s32(28), 141);
  EXPECT_EQ(m.s16(32), 25);
  EXPECT_EQ(m.s16(34), 25);
  EXPECT_EQ(m.s16(36), 25);
  EXPECT_EQ(m.s16(42), 5);
  const MemberStats& r = units->member_record(0);
  EXPECT_EQ(VictoryRecordS16(r, kMemberSp), 1);
  EXPECT_EQ(VictoryRecordS16(r, 6), 57);
  EXPECT_EQ(VictoryRecordS16(r, 8), 67);
  // Moves 1 and 3 (slots 0 and 2) are learned with their levels cleared; move 2 waits for level 3.
  EXPECT_EQ(r.bytes[kMemberLearned + 0], 1);
  EXPECT_EQ(r.bytes[kMemberLearned + 1], 0);
  EXPECT_EQ(r.bytes[kMemberLearned + 2], 1);
  EXPECT_EQ(VictoryRecordS16(r, kMemberSkillWords + 0), 0);
  EXPECT_EQ(VictoryRecordS16(r, kMemberSkillWords + 4), 0);
  EXPECT_EQ(s->learned[0][0], 5000);
  EXPECT_EQ(s->learned[0][1], 5002);
  EXPECT_EQ(s->learned[0][2], 0);

  for (int slot = 1; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(s->level_ups[slot], 0);
    EXPECT_EQ(s->sp_gained[slot], 0);
    EXPECT_EQ(s->learned[slot][0], 0);
  }
  EXPECT_EQ(units->member_stats(1).s16(kStatusLevel), 255);
  EXPECT_EQ(units->member_stats(2).s16(kStatusLevel), 5);
  EXPECT_EQ(units->member_stats(3).s16(kStatusLevel), 1);
  EXPECT_EQ(s->phase, kResultLevelPages);
}

// Only the header's confirm button turns the page: at once, with the confirm sound, and the prompt goes; then
// the page scrolls away. The pause box holds the page's wait.
TEST_F(ResultVictory, ConfirmTurnsThePageAndThePauseBoxHoldsIt) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)});
  kv::test::BattleSoundProbe sound;
  header_s16(0, 0x0001);  // the confirm mask
  sprite_pool_create();

  create_result_screen();
  ResultScreen* s = result_screen();
  s->phase = kResultTotals;
  ASSERT_NE(s->prompt_sprite, nullptr);
  Sprite* prompt = s->prompt_sprite;
  player_control_state()->pressed = 0x0040;
  s->body();
  EXPECT_EQ(s->leaving, 0) << "another button";
  EXPECT_FALSE(sound.heard(2));
  player_control_state()->pressed = 0x0001;
  s->body();
  EXPECT_EQ(s->leaving, 1);
  EXPECT_TRUE(sound.heard(2));
  EXPECT_EQ(s->prompt_sprite, nullptr);
  EXPECT_EQ(prompt->kind, 0) << "the prompt sprite is freed";
  // Leaving, the page scrolls 4 rows a tick; once past 27 rows the drops are next.
  int frames = 0;
  while (s->phase == kResultTotals && frames < 20) {
    s->body();
    ++frames;
  }
  EXPECT_EQ(frames, 7);
  EXPECT_EQ(s->phase, kResultDrops);
  EXPECT_EQ(s->scroll, 28);
  destroy_result_screen();
  player_control_reset();

  g().flags |= kFlagPlayerPause;
  create_result_screen();
  result_screen()->phase = kResultTotals;
  for (int i = 0; i < 400; ++i) result_screen()->body();
  EXPECT_EQ(result_screen()->leaving, 0);
  EXPECT_EQ(result_screen()->wait_ticks, 0);
}

// Frames of two ticks: the window grows 48 a frame (in five frames), the auto-advance counts ticks (a delay of 1
// turns the page on the first frame), and the page scrolls 8 rows a frame.
TEST_F(ResultVictory, TwoTickFramesGrowAndScrollTwiceAsFast) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)});
  g().ticks = 2;
  create_result_screen();
  ResultScreen* s = result_screen();
  s->body();
  EXPECT_EQ(s->x, 136);
  EXPECT_EQ(s->width, 48);
  for (int i = 0; i < 4; ++i) s->body();  // 96, 144, 192; then 192 is not below 184: both snap
  EXPECT_EQ(s->phase, kResultTally);
  EXPECT_EQ(s->width, 232);
  EXPECT_EQ(s->height, 42);

  field::text_options().auto_advance_frames = 1;
  s->phase = kResultTotals;
  s->body();
  EXPECT_EQ(s->leaving, 1);
  int frames = 0;
  while (s->phase == kResultTotals && frames < 20) {
    s->body();
    ++frames;
  }
  EXPECT_EQ(frames, 4);  // 8, 16, 24, 32
}

// A loss grows a small window for its one message: width 0 -> 120 in five steps, then both snap to
// (88, 82, 144 x 28) on the sixth frame.
TEST_F(ResultVictory, LossWindowGrowsInSixFrames) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)});
  g().outcome = kOutcomeLost;
  create_result_screen();
  ResultScreen* s = result_screen();
  int frames = 0;
  while (s->phase == 0 && frames < 40) {
    s->body();
    ++frames;
  }
  EXPECT_EQ(frames, 6);
  EXPECT_EQ(s->x, 88);
  EXPECT_EQ(s->width, 144);
}

// After a flight there is nothing to show: the screen closes on its first frame.
TEST_F(ResultVictory, FleeingClosesTheScreenAtOnce) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)});
  g().outcome = kOutcomeFled;
  create_result_screen();
  result_screen()->body();
  EXPECT_EQ(result_screen(), nullptr);
}

// Shrinking away: the height first, 12 a tick about the middle down to 16 at y 96, then the width by 24 a tick
// down to 16 at x 152; the window closes on the frame after.
TEST_F(ResultVictory, WindowShrinksHeightFirstThenWidthAndCloses) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)});
  create_result_screen();
  ResultScreen* s = result_screen();
  s->x = 44;
  s->y = 75;
  s->width = 232;
  s->height = 42;
  s->phase = kResultShrink;
  s->body();  // 42 > 27
  EXPECT_EQ(s->y, 81);
  EXPECT_EQ(s->height, 30);
  EXPECT_EQ(s->width, 232);
  s->body();  // 30 > 27
  EXPECT_EQ(s->y, 87);
  EXPECT_EQ(s->height, 18);
  s->body();  // 18: the height snaps and the width takes its first step
  EXPECT_EQ(s->y, 96);
  EXPECT_EQ(s->height, 16);
  EXPECT_EQ(s->x, 56);
  EXPECT_EQ(s->width, 208);
  for (int i = 0; i < 8; ++i) s->body();  // 184, 160, ..., 40, then 40 >= 36 once more: 16 at x 152
  EXPECT_EQ(s->x, 152);
  EXPECT_EQ(s->width, 16);
  EXPECT_EQ(s->phase, kResultShrink);
  s->body();  // 16 < 36: done
  EXPECT_EQ(s->phase, kResultClose);
  s->body();
  EXPECT_EQ(result_screen(), nullptr);
}

// With two ticks a frame the victory window shrinks 24 rows, then 48 columns a frame: (75, 42) -> (87, 18) ->
// (96, 16) with (68, 184), (92, 136), (116, 88), (140, 40); 40 is below 72, so it snaps to (152, 16). A loss
// window of height 28 at one tick: 28 is above 27, so one step to 16 at y 88, then the snap to y 96.
TEST_F(ResultVictory, ShrinkStepsFollowTheTicksAndTheWindowsSize) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)});
  g().ticks = 2;
  create_result_screen();
  ResultScreen* s = result_screen();
  s->x = 44;
  s->y = 75;
  s->width = 232;
  s->height = 42;
  s->phase = kResultShrink;
  std::vector<std::array<int, 4>> seen;
  for (int i = 0; i < 6; ++i) {
    s->body();
    seen.push_back({s->x, s->y, s->width, s->height});
  }
  EXPECT_EQ(seen, (std::vector<std::array<int, 4>>{{44, 87, 232, 18},
                                                   {68, 96, 184, 16},
                                                   {92, 96, 136, 16},
                                                   {116, 96, 88, 16},
                                                   {140, 96, 40, 16},
                                                   {152, 96, 16, 16}}));
  EXPECT_EQ(s->phase, kResultClose);
  destroy_result_screen();

  g().ticks = 1;
  g().outcome = kOutcomeLost;
  create_result_screen();
  s = result_screen();
  s->x = 88;
  s->y = 82;
  s->width = 144;
  s->height = 28;
  s->phase = 2;  // the loss page has turned
  s->body();
  EXPECT_EQ(s->y, 88);
  EXPECT_EQ(s->height, 16);
  EXPECT_EQ(s->width, 144);
  s->body();
  EXPECT_EQ(s->y, 96);
  EXPECT_EQ(s->x, 100);
  EXPECT_EQ(s->width, 120);
  for (int i = 0; i < 4; ++i) s->body();  // 96, 72, 48, 24
  EXPECT_EQ(s->x, 148);
  EXPECT_EQ(s->width, 24);
  s->body();  // 24 is below 36: the snap, then the close on the next frame
  EXPECT_EQ(s->x, 152);
  EXPECT_EQ(s->width, 16);
  EXPECT_EQ(s->phase, 3);
  s->body();
  EXPECT_EQ(result_screen(), nullptr);
}

// Reward flag bit 0 doubles only the money, bit 2 only the EXP.
TEST_F(ResultVictory, RewardBitsDoubleMoneyAndExpApart) {
  struct Case {
    std::uint8_t bits;
    std::int32_t exp;
    std::int32_t money;
  };
  for (const Case c : {Case{0x01, 100, 60}, Case{0x04, 200, 30}, Case{0x02, 100, 30}}) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PartyRecordBuilder().id(17).exp(100)});
    units->enemy(0)->reward = 30;
    g().item_bonus_bits = c.bits;
    create_result_screen();
    result_screen()->phase = kResultTally;
    result_screen()->body();
    EXPECT_EQ(result_screen()->exp, c.exp);
    EXPECT_EQ(result_screen()->money, c.money);
    destroy_result_screen();
  }
}

// Console addresses of the voice tables in the battle program image.
constexpr std::uint32_t kVictoryVoiceFirst = 0x8008158Cu;    // + 4 c
constexpr std::uint32_t kVictoryVoiceCounts = 0x8008158Eu;   // + 4 c: grade 0, 1, 2 counts in 8, 4, 4 bits
constexpr std::uint32_t kVictoryLevelUpVoice = 0x800815BEu;  // + 2 c

// The battle image (data kind 9, loaded at 0x800715D0) holds the voice tables. Character 1: lines 200 (grade 0:
// one), 201 (grade 1: one), 202 (grade 2: one); character 4: lines 100..102 (grade 0: three), 103..104 (grade 1:
// two), 105 (grade 2: one); level-up lines of character 1 from 500.
void InstallVictoryVoiceTables() {
  constexpr std::uint32_t kBase = 0x800715D0u;
  kv::test::ConsoleImageBuilder image(kBase, 0x80081600u - kBase);
  image.put_u16(kVictoryVoiceFirst + 4 * 1, 200).put_u16(kVictoryVoiceCounts + 4 * 1, 0x111);
  image.put_u16(kVictoryVoiceFirst + 4 * 4, 100).put_u16(kVictoryVoiceCounts + 4 * 4, 0x321);
  image.put_u16(kVictoryLevelUpVoice + 2 * 1, 500);
  battle_globals().kind9_image = image.bytes();
  battle_globals().kind9_loaded = 1;
}

// The victory grade from the fallen members and the battle's length; the member that ended the fight speaks
// first and one other standing member after it (every draw here hands out 4: rng_below(4) picks slot 0, and
// random_between(a, b) gives a + 4 mod (b - a)).
TEST_F(ResultVictory, VictoryGradeFollowsFallenAndTimeAndPicksTwoSpeakers) {
  InstallVictoryVoiceTables();
  struct Case {
    int fallen;
    std::int32_t frames;
    std::uint8_t grade;
    std::int16_t decider_line;  // character 4 in slot 1
    std::int16_t other_line;    // character 1 in slot 0
  };
  // s = -3 f + 12 (T <= 899): 24 > 22, grade 0: 100 + 4 mod 3 = 101 and 200.
  // s = -3 + 11 (T = 1000): 16, grade 1: 103 + 4 mod 2 = 103 and 201.
  // s = -6 + 7 (T = 8000): 2, grade 2: 105 and 202.
  // s = 0 + 9 (T = 3600 is above 3599): 18 > 17, random_between(0, 2) = 0: grade 0.
  for (const Case c : {Case{0, 100, 0, 101, 200}, Case{1, 1000, 1, 103, 201}, Case{2, 8000, 2, 105, 202},
                       Case{0, 3600, 0, 101, 200}}) {
    SCOPED_TRACE(c.frames);
    std::vector<PartyRecordBuilder> party = {PlainMemberRecord(1), PlainMemberRecord(4)};
    for (int i = 0; i < c.fallen; ++i) party.push_back(PartyRecordBuilder().id(5).hp(500, 500, 0).conditions(0x01));
    auto units = kv::test::MakeBattleUnits(party);
    g().battle_frames = c.frames;
    g().closing_member = 1;  // the member that ended the fight
    kv::test::RngDrawLog::Scripted({}, 4);
    choose_victory_voices();
    EXPECT_EQ(g().victory_grade, c.grade);
    EXPECT_EQ(units->member(1)->pose_voice, c.decider_line);
    EXPECT_EQ(units->member(0)->pose_voice, c.other_line);
  }
}

// With the single-voice flag only the member that ended the fight speaks.
TEST_F(ResultVictory, SingleVoiceFlagKeepsTheOthersQuiet) {
  InstallVictoryVoiceTables();
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1), PlainMemberRecord(4)});
  g().battle_frames = 100;
  g().closing_member = 1;  // the member that ended the fight
  g().single_voice = 1;
  kv::test::RngDrawLog::Scripted({}, 4);
  choose_victory_voices();
  EXPECT_EQ(units->member(1)->pose_voice, 101);
  EXPECT_EQ(units->member(0)->pose_voice, 0);
}

// The level-up line: 1, 2, 3, 4 or 5 lines to choose from by level (5 or less, below 16, below 37, up to 60,
// above); the draw hands out 11. A fallen member says nothing.
TEST_F(ResultVictory, LevelUpLineChoiceWidensWithLevel) {
  InstallVictoryVoiceTables();
  struct Case {
    std::int16_t level;
    std::int32_t line;
  };
  for (const Case c : {Case{5, 500}, Case{6, 501}, Case{15, 501}, Case{16, 502}, Case{36, 502}, Case{37, 503},
                       Case{60, 503}, Case{61, 501}}) {
    SCOPED_TRACE(c.level);
    auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1).level(c.level)});
    kv::test::RngDrawLog::Scripted({}, 11);
    EXPECT_EQ(level_up_voice(units->member(0)), c.line);
  }
  auto fallen = kv::test::MakeBattleUnits({PlainMemberRecord(1).level(10).conditions(0x01)});
  EXPECT_EQ(level_up_voice(fallen->member(0)), -1);
}

}  // namespace
}  // namespace kv::game::battle
