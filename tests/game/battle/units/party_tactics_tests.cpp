// The party tactics AI: the prologue and its gates, the target choices, the killer-move set, the heal and attack
// spell choices with their claims, and the random draws each branch takes.
#include "game/battle/units/party_tactics.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/player_control.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
constexpr std::uint32_t kHealerList = 0x8006B1B8;  // AI class 9
constexpr std::uint32_t kCasterList = 0x8006B1D0;  // AI class 10

// A member whose killer-move sets cost what the test says.
class CostedMember : public PartyUnit {
 public:
  std::int32_t set_cost = 0;
  std::int32_t killer_set_cost(std::int32_t) override { return set_cost; }
};

test::PartyRecordBuilder TacticsMember(std::int16_t id, std::uint8_t ai_class, std::int32_t hp = 1000,
                                       std::int32_t max = 1000) {
  return test::PartyRecordBuilder().id(id).hp(max, max, hp).mp(100, 100, 100).status_byte(3, ai_class);
}

test::PartyRecordBuilder Enemy(std::int32_t hp = 1000) { return test::PartyRecordBuilder().id(17).hp(hp, hp, hp); }

class PartyTacticsTest : public ::testing::Test {
 protected:
  // Each of the member's four move slots a plain move of 0x20 power striking `hits` times, at the growth levels
  // `level`; the records live in the fixture, since the member reads them through spans.
  void SetMoveHits(CostedMember& m, const std::array<std::uint8_t, 4>& hits, const std::array<std::uint8_t, 8>& level) {
    for (std::size_t slot = 0; slot < 4; ++slot) {
      move_records_[slot] = {0x00, 0x20, 0, 0, 0, hits[slot], 0, 0};
      m.move_params[slot] = {std::span<const std::uint8_t>(move_records_[slot]),
                             std::span<const std::uint8_t>(move_records_[slot])};
      m.move_growth[slot] = level;
    }
  }
  std::array<std::array<std::uint8_t, 8>, 4> move_records_{};

  void SetUp() override {
    runtime::warn_once_reset();
    harness_ = std::make_unique<test::BattleHarness>();
    harness_->set_up_party_and_math();
    stage_globals().area = {-1000 * kUnit, -1000 * kUnit, 1000 * kUnit, 1000 * kUnit};
  }
  void TearDown() override {
    units_.reset();
    harness_.reset();
  }
  // Builds the units, fight state, member 0 controlled by nobody (so every member is AI-driven).
  void Build(const std::vector<test::PartyRecordBuilder>& party, const std::vector<test::PartyRecordBuilder>& enemies) {
    test::BattleUnitsOptions options;
    options.make_member = [](int) { return std::make_unique<CostedMember>(); };
    units_ = test::MakeBattleUnits(party, enemies, options);
    BattleGlobals& g = battle_globals();
    g.state = kStateFight;
    g.flags = 0;
    g.ticks = 1;
    g.controlled_slot = 255;
  }
  // A program image with the math tables and the spell list of AI class 9 (and its count).
  void InstallSpells(std::uint32_t list, int ai_class, const std::vector<std::uint8_t>& spells,
                     const std::function<void(test::BattleProgramImage&)>& more = {}) {
    test::BattleProgramImage image;
    image.math_tables().spell_table(list, spells).spell_count(ai_class, static_cast<std::uint8_t>(spells.size()));
    if (more) more(image);
    harness_->install_program_image(image);
  }
  CostedMember& member(int slot) { return static_cast<CostedMember&>(*units_->member(slot)); }
  void SetSetting(int slot, std::uint8_t setting) { units_->member_record(slot).bytes[kMemberTactics] = setting; }
  // Marks list positions 0..n-1 learned (MemberStats byte 60 + position).
  void Learn(int slot, int n) {
    for (int p = 0; p < n; ++p) units_->member_record(slot).bytes[static_cast<std::size_t>(60 + p)] = 1;
  }

  std::unique_ptr<test::BattleHarness> harness_;
  std::unique_ptr<test::BattleUnits> units_;
};

// Setting 5 stands by; the scripted-battle mode or flag test (3, 0x2000) turn it into setting 0. A pause, another
// battle state and a failed gate draw end the routine too. Flag test (2, 0x80000000) makes the killer-move
// choice a plain attack without draws, so the only draws are the gate's.
TEST_F(PartyTacticsTest, PrologueAndGateDecideWhetherTheFighterActs) {
  struct Case {
    const char* name;
    std::uint8_t setting;
    std::uint8_t scripted;
    std::uint32_t own_flag;
    std::uint8_t flags;
    std::uint8_t state;
    std::uint32_t gate;
    std::uint32_t draws;
    bool attacks;
  };
  const Case cases[] = {
      {"setting 0 attacks", 0, 0, 0, 0, kStateFight, 0, 1, true},
      {"gate at 3072 passes", 0, 0, 0, 0, kStateFight, 3072, 1, true},
      {"gate above 3072 fails", 0, 0, 0, 0, kStateFight, 3073, 1, false},
      {"gate reads the low 15 bits", 0, 0, 0, 0, kStateFight, 0x18000, 1, true},
      {"setting 5 stands by", 5, 0, 0, 0, kStateFight, 0, 0, false},
      {"scripted battle overrides 5", 5, 1, 0, 0, kStateFight, 0, 1, true},
      {"own flag overrides 5", 5, 0, 0x2000, 0, kStateFight, 0, 1, true},
      {"paused", 0, 0, 0, kFlagPaused, kStateFight, 0, 0, false},
      {"not the fight", 0, 0, 0, 0, kStateOver, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0)}, {Enemy()});
    PartyUnit& m = member(0);
    SetSetting(0, c.setting);
    harness_->header()[kHeaderAutoBattle] = c.scripted;
    m.effect_flags[2] = 0x80000000u;
    m.effect_flags[3] = c.own_flag;
    m.base_keep_distance = 0;
    battle_globals().flags = c.flags;
    battle_globals().state = c.state;
    auto log = test::RngDrawLog::Scripted({c.gate}, 0);
    ai_tactics_a(&m);
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(m.order, c.attacks ? kOrderMove : kOrderNone);
    EXPECT_EQ(m.target, c.attacks ? units_->enemy(0) : nullptr);
    harness_->header()[kHeaderAutoBattle] = 0;
    units_.reset();
  }
}

// Keep or choose: a target in action is kept when the draw is at most 21999, else the nearest enemy in action
// (out ones skipped) is chosen; the spread choice avoids an enemy that a busy member already fights.
TEST_F(PartyTacticsTest, TargetChoicesBySetting) {
  struct Case {
    const char* name;
    std::uint8_t setting;
    int current;          // enemy slot of the current target, -1 none
    std::uint32_t keep;   // the keep draw (taken only with a current target)
    bool first_out;       // enemy 0 knocked out
    bool ally_busy_on_0;  // member 1 (state 9) targets enemy 0
    int expected;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"nearest without a target", 0, -1, 0, false, false, 0, 1},
      {"keeps at 21999", 0, 2, 21999, false, false, 2, 2},
      {"changes above 21999", 0, 2, 22000, false, false, 0, 2},
      {"out target is not kept, no draw", 0, 0, 0, true, false, 1, 1},
      {"nearest skips the out enemy", 0, -1, 0, true, false, 1, 1},
      {"spread avoids the busy member's enemy", 3, -1, 0, false, true, 1, 1},
      {"careful keeps like setting 0", 2, 2, 0, false, false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0), TacticsMember(2, 0)},
          {c.first_out ? Enemy().conditions(1) : Enemy(), Enemy(), Enemy()});
    PartyUnit& m = member(0);
    SetSetting(0, c.setting);
    m.effect_flags[2] = 0x80000000u;
    m.target = c.current >= 0 ? units_->enemy(c.current) : nullptr;
    member(1).effect_flags[2] = 0x80000000u;
    if (c.ally_busy_on_0) {
      member(1).state = 9;
      member(1).target = units_->enemy(0);
    }
    auto log = test::RngDrawLog::Scripted({0, c.keep}, 0);
    ai_tactics_a(&m);
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(m.target, units_->enemy(c.expected));
    EXPECT_EQ(m.order, kOrderMove);
    units_.reset();
  }
}

// Guarding allies: a non-fighter ally, or a fighter below a quarter of its HP, draws the member to the enemy
// nearest to it when that enemy stands within 0x1E0000. With no enemy in action nothing is measured.
TEST_F(PartyTacticsTest, ProtectAllyTargetPicksTheEnemyNearAWeakAlly) {
  struct Case {
    const char* name;
    std::uint8_t ally_class;
    std::int32_t ally_hp;
    bool enemies_out;
    bool protects;
  };
  const Case cases[] = {
      {"healthy fighter", 0, 1000, false, false},         {"fighter at a quarter", 0, 250, false, false},
      {"fighter below a quarter", 0, 249, false, true},   {"healer at full HP", 9, 1000, false, true},
      {"weak ally, every enemy out", 0, 10, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto enemy = c.enemies_out ? Enemy().conditions(1) : Enemy();
    // Ally (slot 1) at x -260, enemy 0 at x 200, both at z -60 and -20: 460.0 + a little apart, inside 480.0.
    Build({TacticsMember(1, 0), TacticsMember(2, c.ally_class, c.ally_hp)}, {enemy, enemy});
    units_->enemy(0)->z = units_->member(1)->z;
    Unit* got = protect_ally_target(member(0));
    EXPECT_EQ(got, c.protects ? units_->enemy(0) : nullptr);
    if (c.protects) {
      EXPECT_EQ(member(0).target, units_->enemy(0));
    }
    units_.reset();
  }
}

// The killer-move set by its estimates: a set the MP cannot pay scores -99999 and is never chosen (the random tail
// needs a positive value), a strong set is chosen over a weak attack, and a target that the normal attack already
// beats gets the normal attack.
TEST_F(PartyTacticsTest, KillerSetByEstimates) {
  // Hit record: power 8192 (a fixed estimate of 700), two hits, no closing in; level record: step 1, max 9, no bonus.
  const std::array<std::uint8_t, 8> hit = {0x00, 0x20, 0, 0, 0, 2, 0, 0};
  const std::array<std::uint8_t, 8> level = {1, 0, 9, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::int32_t cost;
    std::int16_t attack;
    std::int32_t target_hp;
    std::uint32_t tail_draw;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"set 0 scores 700 against a sturdy target", 0, 0, 10000, 0, 0},
      {"unpaid set, tail draw low: none", 50, 0, 10000, 0, -1},
      {"unpaid set, tail draw high: attack", 50, 0, 10000, 4096, 2},
      {"attack beats 6/5 of the HP", 0, 200, 10, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0).pair(1, 0)}, {Enemy(c.target_hp)});
    CostedMember& m = member(0);
    m.set_cost = c.cost;
    m.stats->set_s16(kStatsMp, 10);
    m.stats->set_s16(46, c.attack);
    m.move_params[0] = {std::span<const std::uint8_t>(hit), std::span<const std::uint8_t>(hit)};
    m.move_growth[0] = level;
    // The attack estimate draws twice (the two skill rolls); the tail draw comes after them.
    static_cast<void>(test::RngDrawLog::Scripted({0, 0, c.tail_draw}, 0));
    EXPECT_EQ(choose_killer_set(m, units_->enemy(0), 0), c.expected);
    EXPECT_EQ(m.active, 1);
    units_.reset();
  }
}

// The choice between the two killer-move sets by their estimates against the threshold T (mode 0: 6/5 of the
// target's HP, 2,000 -> 2,400), with a normal-attack estimate A far below both (attack 0). Every hit record has
// the fixed power 8192 (700 a hit, counted half): a slot with h hits adds 350 h to its set. Set 0 is slots 0 and 2,
// set 1 slots 1 and 3. A set that kills wins over one that does not; of two sets that both kill, set 1 is taken
// when it is the smaller, else set 0; of two that do not kill, set 1 only when it is the larger.
TEST_F(PartyTacticsTest, KillerSetChoiceBetweenTwoSetsByTheirEstimates) {
  const std::array<std::uint8_t, 8> level = {1, 0, 9, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> hits;  // slots 0..3
    std::int32_t expected;
  };
  const Case cases[] = {
      {"neither kills, set 1 larger (700 < 1400)", {1, 2, 1, 2}, 1},
      {"neither kills, set 0 larger (1400 > 700)", {2, 1, 2, 1}, 0},
      {"only set 1 kills (700, 2800)", {1, 4, 1, 4}, 1},
      {"only set 0 kills (2800, 700)", {4, 1, 4, 1}, 0},
      {"both kill, set 1 smaller (3500, 2800)", {5, 4, 5, 4}, 1},
      {"both kill, set 0 smaller (2800, 3500)", {4, 5, 4, 5}, 0},
      {"equal sets that do not kill (700, 700): set 0", {1, 1, 1, 1}, 0},
      {"equal sets that kill (2800, 2800): set 0", {4, 4, 4, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0).pair(1, 2).pending(3, 4)}, {Enemy(2000)});
    CostedMember& m = member(0);
    m.stats->set_s16(46, 0);
    SetMoveHits(m, c.hits, level);
    static_cast<void>(test::RngDrawLog::Scripted({0, 0, 0, 0}, 0));
    EXPECT_EQ(choose_killer_set(m, units_->enemy(0), 0), c.expected);
    units_.reset();
  }
}

// A set whose estimate equals the threshold exactly counts as killing: against 1,750 HP (T = 2,100) set 1 of six
// hits (2,100) is taken over set 0 of two (700); with set 0 at exactly 2,100 and set 1 above it, set 0 is taken.
TEST_F(PartyTacticsTest, KillerSetThatExactlyReachesTheThresholdKills) {
  const std::array<std::uint8_t, 8> level = {1, 0, 9, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> hits;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"set 1 reaches T exactly (700, 2100)", {2, 6, 0, 0}, 1},
      {"set 0 reaches T exactly, set 1 above (2100, 2800)", {6, 8, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0).pair(1, 2).pending(3, 4)}, {Enemy(1750)});
    CostedMember& m = member(0);
    m.stats->set_s16(46, 0);
    SetMoveHits(m, c.hits, level);
    static_cast<void>(test::RngDrawLog::Scripted({0, 0, 0, 0}, 0));
    EXPECT_EQ(choose_killer_set(m, units_->enemy(0), 0), c.expected);
    units_.reset();
  }
}

// The careful choice (mode 1): the threshold is a quarter of the target's HP (2,000 / 4 = 500), so set 1 (700)
// kills and set 0 (350) does not; after the plain blow's two draws a draw above 23,999 turns the choice over to
// chance: a draw at or above 1,024 gives the plain attack, else set 0 is kept or dropped by bit 0x4000 of one draw
// and set 1 taken when bit 0x4000 of the next is clear.
TEST_F(PartyTacticsTest, CarefulKillerSetChoiceByTheQuarterThresholdOrByChance) {
  const std::array<std::uint8_t, 8> level = {1, 0, 9, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> draws;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"no chance: the set that kills", {0, 0, 23999}, 1},
      {"chance, high draw: the plain attack", {0, 0, 24000, 1024}, 2},
      {"chance: set 0 dropped, set 1 not taken", {0, 0, 24000, 1023, 0x4000, 0x4000}, -1},
      {"chance: set 0 kept, set 1 not taken", {0, 0, 24000, 0, 0, 0x4000}, 0},
      {"chance: set 1 taken", {0, 0, 24000, 0, 0x4000, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0).pair(1, 2).pending(3, 4)}, {Enemy(2000)});
    CostedMember& m = member(0);
    m.stats->set_s16(46, 0);
    SetMoveHits(m, {1, 2, 0, 0}, level);
    test::RngDrawLog log = test::RngDrawLog::Scripted(c.draws, 0);
    EXPECT_EQ(choose_killer_set(m, units_->enemy(0), 1), c.expected);
    EXPECT_EQ(log.count(), c.draws.size());
    units_.reset();
  }
}

// A fighter whose plain blow (attack 9999 against a target of 9,999 HP: the estimate A stays below the threshold
// T = 11,998) outdoes the better of two sets that do not kill (350 and 700) takes the normal attack (2); when
// set 1 kills (35 hits: 12,250) it still takes set 1 over the plain blow.
TEST_F(PartyTacticsTest, StrongPlainBlowBeatsKillerSetsThatDoNotKill) {
  const std::array<std::uint8_t, 8> level = {1, 0, 9, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> hits;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"neither set kills: the plain blow", {1, 2, 0, 0}, 2},
      {"set 1 kills: set 1", {1, 35, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0).pair(1, 2).pending(3, 4)}, {Enemy(9999)});
    CostedMember& m = member(0);
    m.stats->set_s16(46, 9999);
    SetMoveHits(m, c.hits, level);
    static_cast<void>(test::RngDrawLog::Scripted({99, 99, 99, 99}, 99));  // no dodge
    EXPECT_EQ(choose_killer_set(m, units_->enemy(0), 0), c.expected);
    units_.reset();
  }
}

// The support order of the party: the member itself 8, a member out of action 0, another the mean of the two
// relationship bytes (header bytes 88 and 232 + 12 x (own id - 1) + (other id - 1)), highest first; a tie keeps
// the slot order.
TEST_F(PartyTacticsTest, AlliesRankBySelfFriendshipAndAction) {
  struct Case {
    int self;                                           // the ranking member's slot
    std::array<std::array<std::uint8_t, 2>, 4> bonds;   // (a, b) of the member toward each slot
    int out;                                            // a slot out of action, or -1
    std::array<std::int32_t, 4> order;
  };
  const Case cases[] = {
      // Priorities 8, (10 + 4) / 2 = 7, (20 + 0) / 2 = 10, out 0.
      {0, {{{0, 0}, {10, 4}, {20, 0}, {30, 30}}}, 3, {2, 0, 1, 3}},
      // Priorities 8, 8, (9 + 8) / 2 = 8, 0: ties keep their slots.
      {0, {{{0, 0}, {8, 8}, {9, 8}, {1, 0}}}, -1, {0, 1, 2, 3}},
      // From slot 2: priorities 3, 6, 8, 20.
      {2, {{{4, 2}, {6, 6}, {0, 0}, {20, 20}}}, -1, {3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self);
    Build({TacticsMember(1, 0), TacticsMember(2, 0), TacticsMember(3, 0), TacticsMember(4, 0)}, {Enemy()});
    std::uint8_t* h = harness_->header();
    battle_globals().game_header = h;
    const int own_id = c.self + 1;
    for (int other = 0; other < 4; ++other) {
      const auto at = static_cast<std::size_t>(12 * (own_id - 1) + other);
      h[88 + at] = c.bonds[static_cast<std::size_t>(other)][0];
      h[232 + at] = c.bonds[static_cast<std::size_t>(other)][1];
    }
    if (c.out >= 0) units_->member_stats(c.out).set_u8(kStatsStatus, 0x01);
    EXPECT_EQ(rank_allies(member(c.self)), c.order);
    units_.reset();
  }
}

// The spread choice: the nearest reachable enemy that no busy member (state above 8) has as its target; when every
// enemy is taken, the nearest one after all.
TEST_F(PartyTacticsTest, SpreadChoiceSkipsEnemiesThatBusyMembersTarget) {
  struct Case {
    const char* what;
    std::uint8_t state1, state2;
    int target1, target2;  // enemy slots the other members target (-1 none)
    int expected;
  };
  const Case cases[] = {
      {"nothing taken: the nearest", 0, 0, -1, -1, 0},
      {"the nearest taken by an attacking member", 9, 0, 0, -1, 1},
      {"a member in state 8 takes nothing", 8, 0, 0, -1, 0},
      {"both taken: the nearest after all", 9, 12, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build({TacticsMember(1, 0), TacticsMember(2, 0), TacticsMember(3, 0)}, {Enemy(), Enemy()});
    member(1).state = c.state1;
    member(1).target = c.target1 >= 0 ? units_->enemy(c.target1) : nullptr;
    member(2).state = c.state2;
    member(2).target = c.target2 >= 0 ? units_->enemy(c.target2) : nullptr;
    EXPECT_EQ(spread_target(member(0)), units_->enemy(c.expected));
    EXPECT_EQ(member(0).target, units_->enemy(c.expected));
    units_.reset();
  }
}

// The chosen killer set becomes order 2 with the slot's near reach and no chain.
TEST_F(PartyTacticsTest, FighterOrdersTheKillerSet) {
  const std::array<std::uint8_t, 8> hit = {0x00, 0x20, 0, 0, 0, 2, 0, 0};
  const std::array<std::uint8_t, 8> level = {1, 0, 9, 0, 0, 0, 0, 0};
  Build({TacticsMember(1, 0).pair(1, 0)}, {Enemy(10000)});
  CostedMember& m = member(0);
  m.move_params[0] = {std::span<const std::uint8_t>(hit), std::span<const std::uint8_t>(hit)};
  m.move_growth[0] = level;
  m.move_distances[0] = {120, 340};
  m.alt_toggle = 1;
  static_cast<void>(test::RngDrawLog::Scripted({0}, 0));
  ai_tactics_a(&m);
  EXPECT_EQ(m.order, kOrderKiller0);
  EXPECT_EQ(m.target, units_->enemy(0));
  EXPECT_EQ(m.keep_distance, 120);
  EXPECT_EQ(m.alt_toggle, 0);
}

// The single or party heal by the number of needy allies and the neediest one's maximum HP
// (M = max + max / 2), on the ally with the lowest HP, with the family claimed.
TEST_F(PartyTacticsTest, HealSpellByNeedAndAmount) {
  struct Case {
    const char* name;
    std::vector<std::array<std::int32_t, 2>> allies;  // hp, max
    bool strict;
    int expected_spell;
    int expected_slot;
  };
  const Case cases[] = {
      {"one needy, M 3000", {{900, 2000}, {1000, 1000}}, true, 49, 1},
      {"one needy, M 2800", {{900, 1867}, {1000, 1000}}, true, 48, 1},
      {"one needy, M 1500", {{400, 1000}, {1000, 1000}}, true, 48, 1},
      {"one needy, M 750", {{200, 500}, {1000, 1000}}, true, 47, 1},
      {"two needy, M 3000", {{900, 2000}, {800, 2000}}, true, 51, 2},
      {"two needy, M 1500", {{400, 1000}, {300, 1000}}, true, 50, 2},
      {"two needy, M 750", {{200, 500}, {100, 500}}, true, 47, 2},
      {"loose takes two thirds", {{660, 1000}, {1000, 1000}}, false, 48, 1},
      {"strict needs half", {{660, 1000}, {1000, 1000}}, true, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSpells(kHealerList, 9, {47, 48, 49, 50, 51});
    std::vector<test::PartyRecordBuilder> party = {TacticsMember(1, 9)};
    for (const auto& a : c.allies)
      party.push_back(TacticsMember(static_cast<std::int16_t>(party.size() + 1), 0, a[0], a[1]));
    Build(party, {Enemy()});
    Learn(0, 5);
    const SpellChoice got = choose_heal_spell(member(0), c.strict);
    EXPECT_EQ(got.spell, c.expected_spell);
    EXPECT_EQ(got.target, c.expected_slot >= 0 ? units_->member(c.expected_slot) : nullptr);
    if (c.expected_spell != 0) {
      EXPECT_EQ(member(0).claim, c.expected_spell >= 50 ? 50 : 47);
    }
    units_.reset();
  }
}

// Two healers never pick the same single-heal family for the same ally while the first one's claim stands; an
// unlearned spell is skipped for the next weaker one; the timers block every choice.
TEST_F(PartyTacticsTest, HealClaimsAndTimers) {
  InstallSpells(kHealerList, 9, {47, 48});
  Build({TacticsMember(1, 9), TacticsMember(2, 9), TacticsMember(3, 0, 300, 1000)}, {Enemy()});
  Learn(0, 2);
  Learn(1, 2);
  units_->member_record(1).bytes[61] = 0;  // the second healer has not learned 48

  SpellChoice first = choose_heal_spell(member(0), true);
  ASSERT_EQ(first.spell, 48);
  member(0).target = first.target;
  EXPECT_EQ(choose_heal_spell(member(1), true).spell, 0);

  member(0).claim = 0;
  const SpellChoice second = choose_heal_spell(member(1), true);
  EXPECT_EQ(second.spell, 47);
  EXPECT_EQ(second.target, units_->member(2));

  member(1).claim = 0;
  member(1).busy_timer = 1;
  EXPECT_EQ(choose_heal_spell(member(1), true).spell, 0);
  member(1).busy_timer = 0;
  member(1).claim_timer = 1;
  EXPECT_EQ(choose_heal_spell(member(1), true).spell, 0);
}

// The conditions of a member who is not needy by HP: status bit 0 asks for 52; when 52 is not chosen (it costs
// more than the healer's 100 MP, or another healer claims it on that member), bits 1 or 2 still ask for 54, as
// long as the member has not left the fight. The 54 is claimed as 54.
TEST_F(PartyTacticsTest, ConditionCureFollowsAFailedRevival) {
  struct Case {
    const char* name;
    std::uint8_t status;
    std::uint8_t revival_cost;
    bool revival_claimed;  // the second healer claims 52 on the ally
    std::uint8_t removed;
    int expected;
  };
  const Case cases[] = {
      {"knocked out: the revival", 0x03, 10, false, 0, 52}, {"revival too dear: the cure", 0x03, 101, false, 0, 54},
      {"revival claimed: the cure", 0x03, 10, true, 0, 54}, {"bit 2 with bit 0: the cure", 0x05, 101, false, 0, 54},
      {"left the fight: nothing", 0x03, 101, false, 1, 0},  {"bit 0 alone: nothing to cure", 0x01, 101, false, 0, 0},
      {"bit 1 alone: the cure", 0x02, 10, false, 0, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSpells(kHealerList, 9, {52, 54},
                  [&c](test::BattleProgramImage& image) { image.spell_cost(52, c.revival_cost).spell_cost(54, 10); });
    Build({TacticsMember(1, 9), TacticsMember(2, 9), TacticsMember(3, 0).status_byte(2, c.status)}, {Enemy()});
    Learn(0, 2);
    Unit* ally = units_->member(2);
    ally->removed = c.removed;
    if (c.revival_claimed) {
      member(1).claim = 52;
      member(1).target = ally;
    }
    const SpellChoice got = choose_heal_spell(member(0), true);
    EXPECT_EQ(got.spell, c.expected);
    EXPECT_EQ(got.target, c.expected != 0 ? ally : nullptr);
    EXPECT_EQ(member(0).claim, c.expected);
    units_.reset();
  }
}

// The support list, one enemy (slot 0) against the healer (slot 0, 100 MP, ranked first) and a fighter (slot 1).
// Every unit starts at level 0 with 1000 HP and no attack, defence, speed or status; the enemy has no MP, does
// not cast and can be dodged, so by default the fighter, whose 0 attack does not reach the enemy's 1000 / 16 HP,
// is made stronger (57). The draws, in order: the enemy pick (rng_below 8 until an enemy in action), step 1's
// draw, then each draw a branch takes only after its conditions hold.
TEST_F(PartyTacticsTest, SupportSpellByWhatTheEnemyThreatens) {
  struct Setup {
    std::int16_t own_mp = 100;
    std::int16_t enemy_mp = 0;
    std::int16_t enemy_level = 0;
    std::uint8_t enemy_resist = 0;  // S byte 15
    bool casts = false;             // AI odds 1 (the spell chance) non-zero
    std::uint8_t no_evade = 0;      // placement bit 1
    std::uint32_t enemy_status = 0;
    std::int16_t enemy_attack = 0;
    std::int16_t enemy_word58 = 0;
    std::uint32_t own_status = 0;
    std::uint32_t ally_status = 0;
    std::int16_t ally_attack = 0;
    std::int32_t ally_speed = 0;
  };
  struct Case {
    const char* name;
    Setup setup;
    std::vector<std::uint32_t> draws;
    int spell;
    char on;  // 'e' the enemy, 'h' the healer, 'a' the ally
    int claim;
    std::uint32_t count;
  };
  const auto with = [](auto&& change) {
    Setup s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"default: the weaker fighter", {}, {0, 0}, 57, 'a', 57, 2},
      {"the pick draws again past empty slots", {}, {5, 0, 0}, 57, 'a', 57, 3},
      {"drain the enemy's MP",
       with([](Setup& s) {
         s.own_mp = 30;
         s.enemy_mp = 20;
       }),
       {0, 0},
       46,
       'e',
       0,
       2},
      {"drain refused by the draw",
       with([](Setup& s) {
         s.own_mp = 30;
         s.enemy_mp = 20;
       }),
       {0, 0x2000},
       57,
       'a',
       57,
       2},
      {"drain refused by the resistance",
       with([](Setup& s) {
         s.own_mp = 30;
         s.enemy_mp = 20;
         s.enemy_resist = 96;
       }),
       {0, 0},
       57,
       'a',
       57,
       2},
      {"a stronger caster: guard the healer",
       with([](Setup& s) {
         s.casts = true;
         s.enemy_level = 3;
       }),
       {0, 0},
       42,
       'h',
       42,
       2},
      {"guarded already: silence the caster",
       with([](Setup& s) {
         s.casts = true;
         s.enemy_level = 3;
         s.own_status = 0x8000;
       }),
       {0, 0, 0},
       17,
       'e',
       0,
       3},
      {"guarded already, draw 0x1000: weaken it",
       with([](Setup& s) {
         s.casts = true;
         s.enemy_level = 3;
         s.own_status = 0x8000;
       }),
       {0, 0, 0x1000},
       60,
       'e',
       0,
       3},
      {"guarded already, a caster that cannot be dodged: no draw",
       with([](Setup& s) {
         s.casts = true;
         s.enemy_level = 3;
         s.own_status = 0x8000;
         s.no_evade = 1;
       }),
       {0, 0},
       57,
       'a',
       57,
       2},
      {"no dodging a much stronger enemy: the healer",
       with([](Setup& s) {
         s.no_evade = 1;
         s.enemy_level = 6;
       }),
       {0, 0, 19999},
       59,
       'h',
       59,
       3},
      {"no dodging, draws of 20000: the fighter's 57",
       with([](Setup& s) {
         s.no_evade = 1;
         s.enemy_level = 6;
       }),
       {0, 0, 20000, 20000},
       57,
       'a',
       57,
       4},
      {"a hard hitter: shield the healer", with([](Setup& s) { s.enemy_attack = 200; }), {0, 0}, 58, 'h', 58, 2},
      {"a hard hitter, shielded already: 15",
       with([](Setup& s) {
         s.enemy_attack = 200;
         s.own_status = 0x100;
       }),
       {0, 0},
       15,
       'h',
       15,
       2},
      {"a strong fighter as slow as the enemy: haste",
       with([](Setup& s) { s.ally_attack = 100; }),
       {0, 0},
       55,
       'a',
       55,
       2},
      {"hasted already: slow the enemy",
       with([](Setup& s) {
         s.ally_attack = 100;
         s.ally_status = 0x800;
       }),
       {0, 0, 0},
       56,
       'e',
       0,
       3},
      {"a fast fighter against a spell power of 200: 62",
       with([](Setup& s) {
         s.ally_attack = 100;
         s.ally_speed = 10;
         s.enemy_word58 = 200;
       }),
       {0, 0},
       62,
       'a',
       62,
       2},
      {"nothing for the allies, a strong enemy: 41",
       with([](Setup& s) {
         s.ally_attack = 100;
         s.ally_speed = 10;
         s.enemy_level = 4;
       }),
       {0, 0, 0},
       41,
       'e',
       0,
       3},
      {"nothing else, effects of its own: strip them",
       with([](Setup& s) {
         s.ally_attack = 100;
         s.ally_speed = 10;
         s.enemy_status = 0x400;
       }),
       {0, 0, 0, 0},
       61,
       'e',
       0,
       4},
      {"only curable effects: nothing",
       with([](Setup& s) {
         s.ally_attack = 100;
         s.ally_speed = 10;
         s.enemy_status = 0x001;
       }),
       {0, 0, 0},
       0,
       '-',
       0,
       3},
  };
  const std::vector<std::uint8_t> support = {46, 42, 17, 60, 59, 58, 15, 57, 6, 55, 56, 62, 34, 41, 61};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSpells(kHealerList, 9, support);
    Build({TacticsMember(1, 9), TacticsMember(2, 0)}, {Enemy()});
    Learn(0, static_cast<int>(support.size()));
    PartyUnit& healer = member(0);
    PartyUnit& ally = member(1);
    EnemyUnit& enemy = *units_->enemy(0);
    const Setup& s = c.setup;
    healer.stats->set_s16(kStatsMp, s.own_mp);
    healer.timed_status = s.own_status;
    ally.timed_status = s.ally_status;
    ally.stats->set_s16(46, s.ally_attack);
    ally.speed = s.ally_speed;
    healer.speed = 0;
    enemy.speed = 0;
    enemy.stats->set_s16(kStatsMp, s.enemy_mp);
    enemy.stats->set_s16(38, s.enemy_level);
    enemy.stats->set_u8(15, s.enemy_resist);
    enemy.stats->set_s16(46, s.enemy_attack);
    enemy.stats->set_s16(58, s.enemy_word58);
    enemy.ai_odds[1] = s.casts ? 1 : 0;
    enemy.no_evade = s.no_evade;
    enemy.timed_status = s.enemy_status;
    healer.claim = 47;  // cleared by the choice
    auto log = test::RngDrawLog::Scripted(c.draws, 0x7FFF);
    const SpellChoice got = choose_support_spell(healer);
    EXPECT_EQ(log.count(), c.count);
    EXPECT_EQ(got.spell, c.spell);
    Unit* const on = c.on == 'e' ? static_cast<Unit*>(&enemy) : c.on == 'h' ? &healer : c.on == 'a' ? &ally : nullptr;
    EXPECT_EQ(got.target, on);
    EXPECT_EQ(healer.claim, c.claim);
    units_.reset();
  }
  // Either timer: nothing, and no draw.
  for (const int timer : {0, 1}) {
    InstallSpells(kHealerList, 9, support);
    Build({TacticsMember(1, 9), TacticsMember(2, 0)}, {Enemy()});
    Learn(0, static_cast<int>(support.size()));
    (timer == 0 ? member(0).busy_timer : member(0).claim_timer) = 1;
    test::RngDrawLog log;
    EXPECT_EQ(choose_support_spell(member(0)).spell, 0);
    EXPECT_EQ(log.count(), 0u);
    units_.reset();
  }
}

// The step aside: while the leader's failed order stands (the flag 1) and the leader has a target, the member
// in action nearest to that target walks to a free point within 320 (walk to point, state 1, action 0) and the
// flag is cleared; the others stay. The leader is member 0 (controlled); the target enemy 0 stands at x 200.
TEST_F(PartyTacticsTest, StepAsideForLeaderMovesOnlyTheMemberNearestToItsTarget) {
  struct Case {
    const char* name;
    std::uint8_t flag;
    bool leader_target;
    std::int32_t x1, x2;  // members 1 and 2, whole units
    bool member2_out;
    int acts;  // the member that steps aside, -1 none
  };
  const Case cases[] = {
      {"member 2 nearer", 1, true, -100, 100, false, 2},
      {"member 1 nearer", 1, true, 150, 100, false, 1},
      {"a tie: the first in slot order", 1, true, 100, 100, false, 1},
      {"the nearest is out: the next", 1, true, -100, 100, true, 1},
      {"no failed order", 0, true, -100, 100, false, -1},
      {"the leader has no target", 1, false, -100, 100, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0), TacticsMember(2, 0),
           c.member2_out ? TacticsMember(3, 0).status_byte(2, 1) : TacticsMember(3, 0)},
          {Enemy()});
    BattleGlobals& g = battle_globals();
    g.controlled_slot = 0;
    g.unreachable_note = c.flag;
    g.unreachable_timer = 180;
    Unit* enemy = units_->enemy(0);
    enemy->x = 200 * kUnit;
    enemy->z = 0;
    member(0).x = -400 * kUnit;  // the leader stands far from its target
    member(0).target = c.leader_target ? enemy : nullptr;
    member(1).x = c.x1 * kUnit;
    member(2).x = c.x2 * kUnit;
    for (int i = 0; i < 3; ++i) member(i).y = member(i).z = 0;
    enemy->y = 0;
    // The point's two draws (random_between (-320.0, 320.0) each): x + 0, z + 100.0.
    auto log = test::RngDrawLog::Scripted({320 * kUnit, 420 * kUnit});
    for (int i = 1; i <= 2; ++i) {
      PartyUnit& m = member(i);
      const std::int32_t x = m.x;
      const bool acted = step_aside_for_leader(m);
      EXPECT_EQ(acted, c.acts == i) << "member " << i;
      if (acted) {
        EXPECT_EQ(m.fixed_destination, 1);
        EXPECT_TRUE(m.state == kMemberCloseIn || m.state == 2) << "walking, or hopping on its way";
        EXPECT_EQ(m.action, 0);
        EXPECT_EQ(m.destination[0], x);
        EXPECT_EQ(m.destination[2], 100 * kUnit);
        EXPECT_EQ(g.unreachable_note, 0);
        break;
      }
    }
    EXPECT_EQ(log.count(), c.acts >= 0 ? 2u : 0u);
    if (c.acts < 0) {
      EXPECT_EQ(g.unreachable_note, c.flag);
    }
    units_.reset();
  }
}

// Keeping away: only the first enemy in action (slot order) whose distance, less the member's body (half width
// x 0x2000), is below 0x200000 (512.0) sends the member to a random point at least that far within 768; an enemy
// farther away, or out, does nothing.
TEST_F(PartyTacticsTest, KeepAwayWalksFromTheFirstCloseEnemy) {
  struct Case {
    const char* name;
    std::int32_t gap0, gap1;  // enemies 0 and 1, whole units to the member's right
    bool enemy0_out;
    bool walks;
  };
  // The member's half width 16: its body is 16 x 0x2000 = 0x20000 (32.0), so an enemy closer than 544.0 counts.
  // (The distances are square roots from the battle's table: the cases keep clear of the edge.)
  const Case cases[] = {
      {"enemy 0 close", 400, 2000, false, true},          {"enemy 0 at 520", 520, 2000, false, true},
      {"enemy 0 at 560", 560, 2000, false, false},        {"enemy 1 close", 2000, 300, false, true},
      {"the close enemy is out", 300, 2000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build({TacticsMember(1, 0)}, {c.enemy0_out ? Enemy().conditions(1) : Enemy(), Enemy()});
    PartyUnit& m = member(0);
    m.half_width = 16;
    m.x = 0;
    m.z = 0;
    units_->enemy(0)->x = c.gap0 * kUnit;
    units_->enemy(1)->x = c.gap1 * kUnit;
    m.y = 0;
    for (int i = 0; i < 2; ++i) units_->enemy(i)->y = units_->enemy(i)->z = 0;
    m.state = 0;
    m.fixed_destination = 0;
    // The point's two draws (random_between (-768.0, 768.0) each): x - 700.0, z + 0, farther than every enemy
    // distance that counts.
    auto log = test::RngDrawLog::Scripted({68 * kUnit, 768 * kUnit});
    keep_away(m);
    EXPECT_EQ(log.count(), c.walks ? 2u : 0u);
    EXPECT_EQ(m.fixed_destination, c.walks ? 1 : 0);
    if (c.walks) {
      EXPECT_TRUE(m.state == kMemberCloseIn || m.state == 2) << "walking, or hopping on its way";
    } else {
      EXPECT_EQ(m.state, 0);
    }
    if (c.walks) {
      EXPECT_EQ(m.destination[0], -700 * kUnit);
      EXPECT_EQ(m.destination[2], 0);
    }
    units_.reset();
  }
}

// The healer's routine casts what it chose: order 4, the spell, the target and a claim timer of 0; with nothing
// to heal on setting 0 it keeps away, and nothing close makes it stay.
TEST_F(PartyTacticsTest, HealerCastsItsChoice) {
  InstallSpells(kHealerList, 9, {47});
  Build({TacticsMember(1, 9), TacticsMember(2, 0, 100, 1000)}, {Enemy()});
  Learn(0, 1);
  PartyUnit& m = member(0);
  m.claim_timer = 0;
  auto log = test::RngDrawLog::Scripted({4096}, 0);
  ai_tactics_b(&m);
  EXPECT_EQ(log.count(), 1u);
  EXPECT_EQ(m.order, kOrderSpell);
  EXPECT_EQ(m.spell, 47);
  EXPECT_EQ(m.target, units_->member(1));
  EXPECT_EQ(m.claim, 47);
}

// The attack spell's estimate with a list of 64 spells: positions past 34 would read the spell level word beyond
// the 208-byte member record (here: the next member's record); it reads 0 instead.
TEST_F(PartyTacticsTest, AttackSpellEstimateStaysInsideTheMemberRecord) {
  std::vector<std::uint8_t> list(64, 0);
  list[0] = 6;   // position 1: estimate 300
  list[39] = 5;  // position 40: estimate 100, or 4196 with the word read past the record
  InstallSpells(kCasterList, 10, list, [](test::BattleProgramImage& image) {
    image.spell_power(6, 300, 0, 0).spell_power(5, 100, 0, 256).spell_element(5, 0).affinity_factor(0, 2);
  });
  Build({TacticsMember(1, 10), TacticsMember(2, 0)}, {Enemy(1000)});
  Learn(0, 1);
  units_->member_record(0).bytes[99] = 1;  // position 40 learned
  // What a read of word 138 + 80 would find: bytes 10-11 of the next record.
  units_->member_record(1).bytes[10] = 0x00;
  units_->member_record(1).bytes[11] = 0x10;
  EXPECT_EQ(choose_attack_spell(member(0), units_->enemy(0), 100), 5);

  // The caster order of the routine: setting 0, the attack-spell branch, spell id = result + 1.
  SetSetting(0, 0);
  auto log = test::RngDrawLog::Scripted({0, 0x7C00, 0}, 0);
  ai_tactics_c(&member(0));
  EXPECT_EQ(log.count(), 3u);  // gate, heal branch, setting 0
  EXPECT_EQ(member(0).order, kOrderSpell);
  EXPECT_EQ(member(0).spell, 6);
  EXPECT_EQ(member(0).target, units_->enemy(0));
}

// The selection over estimates: below threshold% of the target's HP a larger estimate wins, once reached a smaller
// one that still reaches it replaces it (the cheapest sufficient spell).
TEST_F(PartyTacticsTest, AttackSpellSelectionByThreshold) {
  struct Case {
    const char* name;
    std::int32_t target_hp;
    std::int32_t threshold;
    std::int32_t expected;
  };
  // Estimates by position: spell 3 -> 300, spell 7 -> 900, spell 9 -> 600 (factor 2, power / 2 x 2).
  const Case cases[] = {
      {"threshold out of reach: the largest", 10000, 100, 6},
      {"after reaching it: the smaller", 500, 100, 8},
      {"low threshold: first reaching, then smaller", 1000, 15, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSpells(kCasterList, 10, {3, 7, 9}, [](test::BattleProgramImage& image) {
      image.spell_power(3, 300, 0, 0).spell_power(7, 900, 0, 0).spell_power(9, 600, 0, 0).affinity_factor(0, 2);
    });
    Build({TacticsMember(1, 10)}, {Enemy(c.target_hp)});
    Learn(0, 3);
    EXPECT_EQ(choose_attack_spell(member(0), units_->enemy(0), c.threshold), c.expected);
    units_.reset();
  }
}

// The casters' gate: with every enemy out of action a non-zero draw ends the routine; with no enemy present the
// gate draws once and the routine goes on (the heal draw, then the setting's draw).
TEST_F(PartyTacticsTest, CasterGateByEnemiesInAction) {
  {
    SCOPED_TRACE("every enemy out");
    Build({TacticsMember(1, 10)}, {Enemy().conditions(1), Enemy().conditions(1)});
    auto log = test::RngDrawLog::Scripted({1}, 0x7C00);
    ai_tactics_c(&member(0));
    EXPECT_EQ(log.count(), 1u);
    units_.reset();
  }
  {
    SCOPED_TRACE("no enemy present");
    Build({TacticsMember(1, 10)}, {});
    auto log = test::RngDrawLog::Scripted({0x7FFF, 0x7C00, 0x7FFF}, 0);
    ai_tactics_c(&member(0));
    EXPECT_EQ(log.count(), 3u);
    EXPECT_EQ(member(0).order, kOrderNone);
    units_.reset();
  }
}

}  // namespace
}  // namespace kv::game::battle
