// Tests of the hit code: Collider::resolve_hits with the owner's bonuses and the targets' abilities (MP gain,
// healing, reflection, cover, barrier, the -9999..9999 clamp), each with its random draws in order; the push
// and the spark; the overlap wrappers around resolve_hits and apply_damage; the members' cost scaling.
#include "game/battle/effects/hits.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/member_status.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using Flags = std::map<std::int32_t, std::uint32_t>;

using kv::test::kUnit;
constexpr std::size_t kMp = 36;
constexpr std::int32_t kSameAsTaken = -1000000;

// A party member whose flag tests answer from a map, and which records its ability procs (slot 17, no draw)
// and the flag bits it was told to clear (slot 18).
class ProcRecordingMember : public PartyUnit {
 public:
  Flags flags;
  std::vector<std::int32_t> procs;
  std::vector<std::pair<std::int32_t, std::uint32_t>> cleared;

  bool flag_test(std::int32_t word, std::uint32_t bits) override {
    auto it = flags.find(word);
    return it != flags.end() && (it->second & bits) != 0;
  }
  std::int32_t data_byte(std::int32_t) override { return 0; }
  void ability_proc(std::int32_t id, std::int32_t, std::uint32_t, std::int32_t) override { procs.push_back(id); }
  void clear_flags(std::int32_t word, std::uint32_t bits) override {
    cleared.emplace_back(word, bits);
    flags[word] &= ~bits;
  }
};

// HP 1,000 of 20,000 (room to heal) and MP 30 of 50.
PartyRecordBuilder Combatant() {
  PartyRecordBuilder b;
  b.id(1).hp(20000, 20000, 1000).mp(50, 50, 30);
  return b;
}

class Hits : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    sprite_pool_destroy();
    popups_reset();  // a free popup makes an MP popup's height draw
    kv::test::BattleProgramImage image;
    image.math_tables();
    // Every element multiplier x1 (2, halved when applied): attribute bits do not change a fixed hit.
    for (std::uint32_t i = 0; i < 256; ++i) image.put_u8(kElementTable + i, 2);
    harness_.install_program_image(image);
    kv::test::BattleUnitsOptions o;
    o.make_member = [](int) { return std::make_unique<ProcRecordingMember>(); };
    units_.reset();  // the old units leave the battle globals before the new ones go in
    units_ =
        kv::test::MakeBattleUnits({Combatant(), Combatant(), Combatant(), Combatant()}, {Combatant(), Combatant()}, o);
    shot_.x = 0;
  }
  void TearDown() override { sprite_pool_destroy(); }

  ProcRecordingMember& member(int i) { return *static_cast<ProcRecordingMember*>(units_->member(i)); }
  EnemyUnit& enemy(int i) { return *units_->enemy(i); }
  static std::int32_t hp(const Unit& u) { return u.stats->s32(kStatsHpNow); }
  static std::int32_t mp(const Unit& u) { return u.stats->s16(kMp); }

  kv::test::BattleHarness harness_;
  std::unique_ptr<kv::test::BattleUnits> units_;
  Collider shot_;
};

// The owner's bonuses, in their order, each on the current power; an enemy target draws only the damage's own
// draws (skill 41 below 40, the bonus below damage / 10) and the block below 1,024.
TEST_F(Hits, OwnerBonusesRaiseThePowerInOrder) {
  struct Case {
    const char* name;
    bool enemy_owner;
    Flags owner;
    std::uint16_t attr;
    std::int32_t damage;
  };
  const Case cases[] = {
      {"no bonus", false, {}, 0, 100},
      {"+10 %", false, {{0, 0x8000}}, 0, 110},
      {"+30 % with attribute 0x2", false, {{1, 0x2}}, 0x2, 130},
      {"word 1 bit 0x2 without its attribute", false, {{1, 0x2}}, 0, 100},
      {"+30 % with attribute 0x4", false, {{1, 0x4}}, 0x4, 130},
      {"+30 % for word 1 bit 0x8 with attribute 0x10", false, {{1, 0x8}}, 0x10, 130},
      {"word 1 bit 0x8 does not take attribute 0x8", false, {{1, 0x8}}, 0x8, 100},
      {"+50 % by word 1 bit 0x8000000", false, {{1, 0x8000000}}, 0, 150},
      {"+50 % by word 2 bit 0x80", false, {{2, 0x80}}, 0, 150},
      {"either of the two gives it once", false, {{1, 0x8000000}, {2, 0x80}}, 0, 150},
      {"x 1.4", false, {{3, 0x80}}, 0, 140},
      {"+50 % by word 3 bit 0x1000", false, {{3, 0x1000}}, 0, 150},
      // 100 -> 110 -> 143 -> 185 -> 240 -> 360 -> 504 -> 756
      {"all in order", false, {{0, 0x8000}, {1, 0x2 | 0x4 | 0x8 | 0x8000000}, {3, 0x80 | 0x1000}}, 0x16, 756},
      {"an enemy owner gets none", true, {}, 0x16, 100},
  };
  for (const Case& c : cases) {
    member(0).flags = c.owner;
    Unit* owner = c.enemy_owner ? static_cast<Unit*>(&enemy(1)) : &member(0);
    Unit* units[1] = {&enemy(0)};
    enemy(0).stats->set_s32(kStatsHpNow, 20000);
    popups_reset();
    auto log = RngDrawLog::Scripted({0, 0, 1023});
    EXPECT_EQ(shot_.resolve_hits(owner, 1, units, nullptr, 100, 0, c.attr, false, 0), 0) << c.name;
    EXPECT_EQ(20000 - hp(enemy(0)), c.damage) << c.name;
    EXPECT_EQ(owner->last_damage, c.damage) << c.name;
    EXPECT_EQ(log.count(), 3u) << c.name;
    EXPECT_EQ(enemy(0).last_attacker, owner) << c.name;
    EXPECT_EQ(harness_.g().deciding_unit, owner) << c.name;
  }
}

// A blocked hit halves the damage and shows the block: sound 10 or 11 by the sides of the blow and a spark above
// the target. The owner's side makes the offence: a member's block of an enemy's blow and an enemy's block of a
// member's both give sound 10; a blow within one side gives 11.
// The bonuses answer only to their own flag bits and attribute bits: neighbouring bits of every word and an
// attribute that matches no bonus leave the power at 100.
TEST_F(Hits, OwnerBonusesNeedTheirOwnBits) {
  struct Case {
    const char* name;
    Flags owner;
    std::uint16_t attr;
  };
  const Case cases[] = {
      {"bit 0 of every word", {{0, 0x1}, {1, 0x1}, {2, 0x1}, {3, 0x1}}, 0x1},
      {"the attribute bonuses without their attributes", {{1, 0x2 | 0x4 | 0x8}}, 0x1 | 0x8},
      {"every bonus attribute without the bonus bits", {{1, 0x1}}, 0x2 | 0x4 | 0x10},
  };
  for (const Case& c : cases) {
    member(0).flags = c.owner;
    Unit* units[1] = {&enemy(0)};
    enemy(0).stats->set_s32(kStatsHpNow, 20000);
    popups_reset();
    [[maybe_unused]] auto log = RngDrawLog::Scripted({0, 0, 1023});
    shot_.resolve_hits(&member(0), 1, units, nullptr, 100, 0, c.attr, false, 0);
    EXPECT_EQ(20000 - hp(enemy(0)), 100) << c.name;
  }
}

TEST_F(Hits, BlockSoundFollowsTheSidesOfTheBlow) {
  struct Case {
    const char* name;
    bool enemy_owner;
    bool enemy_target;
    std::uint32_t sound;
  };
  const Case cases[] = {
      {"a member blocks an enemy's blow", true, false, 10},
      {"an enemy blocks a member's blow", false, true, 10},
      {"a member blocks a member's blow", false, false, 11},
      {"an enemy blocks an enemy's blow", true, true, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::BattleSoundProbe probe;
    Unit* owner = c.enemy_owner ? static_cast<Unit*>(&enemy(1)) : &member(0);
    Unit* target = c.enemy_target ? static_cast<Unit*>(&enemy(0)) : &member(1);
    target->stats->set_s16(kStatsBlockChance, 1024);
    target->stats->set_s32(kStatsHpNow, 20000);
    Unit* units[1] = {target};
    popups_reset();
    static_cast<void>(RngDrawLog::Scripted({0, 0, 0}));
    shot_.resolve_hits(owner, 1, units, nullptr, 100, 0, 0, false, 0);
    EXPECT_EQ(20000 - hp(*target), 50) << "halved";
    EXPECT_EQ(probe.playing(), (std::vector<std::uint32_t>{c.sound}));
    target->stats->set_s16(kStatsBlockChance, 0);
  }
}

// A party target's abilities. Draws: skill 41 (below 40) and the bonus (below damage / 10) of the damage, then
// the nullification roll (only under word 0 bit 0x80000000), the block (only for a hit), and the rolls of the
// abilities, each only after its flag test held.
TEST_F(Hits, TargetAbilitiesTurnTheHitWithTheirDrawsInOrder) {
  struct Case {
    const char* name;
    Flags target;
    std::vector<std::uint32_t> draws;
    std::int32_t taken;        // target HP lost (negative: healed)
    std::int32_t mp_after;     // target MP
    std::int32_t owner_taken;  // owner HP lost by a reflection
    std::int32_t result;
    std::uint32_t draw_count;
    std::vector<std::int32_t> procs;
    std::int32_t power = 100;
    std::uint16_t attr = 0;
    std::function<void(ProcRecordingMember& owner, ProcRecordingMember& target)> setup = nullptr;
    std::int32_t last_damage = kSameAsTaken;  // the owner's last damage
  };
  const auto block_chance_512 = [](ProcRecordingMember&, ProcRecordingMember& t) {
    t.stats->set_s16(kStatsBlockChance, 512);
  };
  const std::vector<Case> cases = {
      {"plain hit", {}, {0, 0, 1023}, 100, 30, 0, 0, 3, {}},
      {"blocked: halved", {}, {0, 0, 511}, 50, 30, 0, 0, 3, {}, 100, 0, block_chance_512},
      {"not blocked at the chance itself", {}, {0, 0, 512}, 100, 30, 0, 0, 3, {}, 100, 0, block_chance_512},
      {"evaded: the ability chance still fires and word 1 bit 0x40 spends one draw",
       {{0, 0x4000000}, {1, 0x40}},
       {50},
       0,
       30,
       0,
       1,
       1,
       {111},
       100,
       0,
       [](ProcRecordingMember&, ProcRecordingMember& t) { t.untouchable = 5; }},
      {"nullified at 9", {{0, 0x80000000u}}, {0, 0, 9}, 0, 30, 0, 1, 3, {}},
      {"not nullified at 10", {{0, 0x80000000u}}, {0, 0, 10, 1023}, 100, 30, 0, 0, 4, {}},
      {"halved by word 1 bit 0x40000000", {{1, 0x40000000}}, {0, 0, 1023}, 50, 30, 0, 0, 3, {}},
      {"half-damage mark",
       {},
       {0, 0, 1023},
       50,
       30,
       0,
       0,
       3,
       {},
       100,
       0,
       [](ProcRecordingMember&, ProcRecordingMember& t) { t.spread_hit = kHalfDamageMark; }},
      // Each MP popup makes its own height draw.
      {"MP gain of a tenth and, with attribute 0x10, a twentieth",
       {{0, 0x4000}, {1, 0x100}},
       {0, 0, 0, 0, 1023},
       100,
       45,
       0,
       0,
       5,
       {},
       100,
       0x10},
      {"no twentieth without attribute 0x10", {{1, 0x20 | 0x100}}, {0, 0, 0, 1023}, 100, 40, 0, 0, 4, {}},
      {"MP from the blow: a fifth", {{0, 0x8}}, {0, 0, 1023, 0}, 100, 50, 0, 0, 4, {}},
      {"the hit heals", {{0, 0x100000}}, {0, 0, 1023}, -100, 30, 0, 0, 3, {101}},
      {"turned at 9", {{1, 0x40}}, {0, 0, 1023, 9}, -100, 30, 0, 0, 4, {}},
      {"not turned at 10", {{1, 0x40}}, {0, 0, 1023, 10}, 100, 30, 0, 0, 4, {}},
      {"a 9999 hit turned heals 9999", {{1, 0x40}}, {0, 0, 1023, 9}, -9999, 30, 0, 0, 4, {}, 20000},
      {"a tenth", {{0, 0x20000000}}, {0, 0, 1023}, 10, 30, 0, 0, 3, {114}},
      {"a tenth, then turned", {{0, 0x20000000}, {1, 0x40}}, {0, 0, 1023, 0}, -10, 30, 0, 0, 4, {114}},
      {"a tenth of 9 is nothing: no further roll",
       {{0, 0x20000000}, {1, 0x40 | 0x4000}},
       {0, 1023, 0},
       0,
       30,
       0,
       0,
       3,
       {114},
       9},
      {"reflected at 9", {{1, 0x4000}}, {0, 0, 1023, 9}, 0, 30, 100, 0, 4, {}},
      {"first reflection roll fails, the second holds at 4",
       {{1, 0x4000 | 0x10000}},
       {0, 0, 1023, 10, 4},
       0,
       30,
       100,
       0,
       5,
       {}},
      {"second reflection roll fails at 5", {{1, 0x10000}}, {0, 0, 1023, 5}, 100, 30, 0, 0, 4, {}},
      {"barrier", {{2, 0x10000}}, {0, 0, 1023}, 0, 30, 0, 0, 3, {}},
      {"MP attack",
       {},
       {0, 0, 1023, 0},
       0,
       10,
       0,
       0,
       4,
       {},
       20,
       0,
       [](ProcRecordingMember& o, ProcRecordingMember&) { o.mp_damage = 1; },
       20},
  };
  for (const Case& c : cases) {
    SetUp();
    ProcRecordingMember& o = member(0);
    ProcRecordingMember& t = member(1);
    t.flags = c.target;
    if (c.setup) c.setup(o, t);
    Unit* units[1] = {&t};
    auto log = RngDrawLog::Scripted(std::vector<std::uint32_t>(c.draws));
    EXPECT_EQ(shot_.resolve_hits(&o, 1, units, nullptr, c.power, 0, c.attr, false, 0), c.result) << c.name;
    EXPECT_EQ(log.count(), c.draw_count) << c.name;
    EXPECT_EQ(1000 - hp(t), c.taken) << c.name;
    EXPECT_EQ(mp(t), c.mp_after) << c.name;
    EXPECT_EQ(1000 - hp(o), c.owner_taken) << c.name;
    const std::int32_t last = c.last_damage != kSameAsTaken ? c.last_damage : c.owner_taken != 0 ? 0 : c.taken;
    EXPECT_EQ(o.last_damage, last) << c.name;
    EXPECT_EQ(t.procs, c.procs) << c.name;
    EXPECT_EQ(units[0], &t) << c.name;
  }
}

// The MP gain before the hit answers only to its own bits: bit 0 of words 0 and 1, or word 1 bit 0x100 with an
// attribute other than 0x10, give none.
TEST_F(Hits, MpGainNeedsItsOwnBits) {
  struct Case {
    const char* name;
    Flags target;
    std::uint16_t attr;
  };
  const Case cases[] = {{"bit 0 of words 0 and 1", {{0, 0x1}, {1, 0x1}}, 0x1},
                        {"word 1 bit 0x100 with attribute 0x1", {{1, 0x100}}, 0x1}};
  for (const Case& c : cases) {
    SetUp();
    member(1).flags = c.target;
    Unit* units[1] = {&member(1)};
    [[maybe_unused]] auto log = RngDrawLog::Scripted({0, 0, 1023});
    shot_.resolve_hits(&member(0), 1, units, nullptr, 100, 0, c.attr, false, 0);
    EXPECT_EQ(mp(member(1)), 30) << c.name;
    EXPECT_EQ(1000 - hp(member(1)), 100) << c.name;
  }
}

// A nullified hit (the draw of 9 out of 100) clears the pending push words after the first and leaves the first
// and the spare as they were; bit 0 of words 0 and 1 neither nullifies nor halves the same draws' hit.
TEST_F(Hits, NullifiedHitClearsThePushWordsAfterTheFirst) {
  struct Case {
    const char* name;
    Flags target;
    std::int32_t taken;
    std::array<std::int32_t, 4> push;
  };
  const Case cases[] = {{"nullified", {{0, 0x80000000u}}, 0, {5, 0, 0, 8}},
                        // The member stands at x -260, left of the collider: pushed toward -x.
                        {"bit 0 of words 0 and 1", {{0, 0x1}, {1, 0x1}}, 100, {-2 * 10 * kUnit, 0, 0, 8}}};
  for (const Case& c : cases) {
    SetUp();
    member(1).flags = c.target;
    member(1).push = {5, 6, 7, 8};
    shot_.x = 0;
    Unit* units[1] = {&member(1)};
    [[maybe_unused]] auto log = RngDrawLog::Scripted({0, 0, 9});
    shot_.resolve_hits(&member(0), 1, units, nullptr, 100, 0, 0, false, 10);
    EXPECT_EQ(1000 - hp(member(1)), c.taken) << c.name;
    EXPECT_EQ(member(1).push, c.push) << c.name;
  }
}

// A hit that does damage shakes the screen vertically (amplitude 2, period 2, 10 ticks); the block draw is below
// 1,024: 1,023 is no block against a chance of 512, 1,024 (0 of 1,024) blocks and halves the damage.
TEST_F(Hits, HitShakesTheScreenAndTheBlockDrawIsBelow1024) {
  struct Case {
    std::uint32_t block_draw;
    std::int32_t taken;
  };
  for (const Case c : {Case{1023, 100}, Case{1024, 50}}) {
    SetUp();
    BattleGlobals& g = harness_.g();
    g.shake_amp_x = 9;
    g.shake_amp_y = g.shake_period_y = 0;
    g.shake_frames = 0;
    EnemyUnit& e = enemy(0);
    e.stats->set_s16(kStatsBlockChance, 512);
    e.stats->set_s32(kStatsHpNow, 20000);
    Unit* units[1] = {&e};
    [[maybe_unused]] auto log = RngDrawLog::Scripted({0, 0, c.block_draw});
    shot_.resolve_hits(&member(0), 1, units, nullptr, 100, 0, 0, false, 0);
    EXPECT_EQ(20000 - hp(e), c.taken) << c.block_draw;
    EXPECT_EQ(g.shake_amp_x, 0) << c.block_draw;
    EXPECT_EQ(g.shake_amp_y, 2) << c.block_draw;
    EXPECT_EQ(g.shake_period_y, 2) << c.block_draw;
    EXPECT_EQ(g.shake_frames, 10) << c.block_draw;
  }
}

TEST_F(Hits, BarrierClearsItsBit) {
  member(1).flags = {{2, 0x10000 | 0x1}};
  Unit* units[1] = {&member(1)};
  [[maybe_unused]] auto log = RngDrawLog::Scripted({0, 0, 1023});
  shot_.resolve_hits(&member(0), 1, units, nullptr, 100, 0, 0, false, 0);
  EXPECT_EQ(member(1).cleared, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{2, 0x10000}}));
  EXPECT_EQ(member(1).flags[2], 0x1u);
}

// The cover search draws a party slot per try and refuses the hit-list entry numbered by the try (none past
// the list) and members out of the fight.
TEST_F(Hits, CoverSearchReplacesTheTarget) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> draws;  // after skill 41, bonus and block
    int covered_by;                    // member that takes the hit
    std::uint32_t draw_count;
  };
  const Case cases[] = {
      {"roll fails at 10", {10}, 1, 4},
      {"member 2 covers", {9, 2}, 2, 5},
      {"the target itself is refused at try 0", {9, 1, 2}, 2, 6},
      {"at try 1 the list has no entry: the target covers itself", {9, 1, 1}, 1, 6},
      {"a member out of the fight is refused", {9, 3, 0}, 0, 6},
  };
  for (const Case& c : cases) {
    SetUp();
    member(3).stats->set_u8(kStatsStatus, 0x01);  // knocked out
    member(1).flags = {{1, 0x20000}};
    Unit* units[1] = {&member(1)};
    std::vector<std::uint32_t> draws = {0, 0, 1023};
    draws.insert(draws.end(), c.draws.begin(), c.draws.end());
    auto log = RngDrawLog::Scripted(draws);
    shot_.resolve_hits(&member(0), 1, units, nullptr, 100, 0, 0, false, 0);
    EXPECT_EQ(log.count(), c.draw_count) << c.name;
    EXPECT_EQ(units[0], &member(c.covered_by)) << c.name;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(1000 - hp(member(i)), i == c.covered_by ? 100 : 0) << c.name << " member " << i;
    }
  }
}

TEST_F(Hits, PushFollowsTheSideAndTheResistance) {
  struct Case {
    std::int32_t shot_x;
    std::int16_t resistance;
    std::int32_t push;
    std::int32_t push_x;
  };
  const Case cases[] = {
      {0, 4, 10, 2 * 6 * kUnit},             // target right of the shot: +x
      {900 * kUnit, 4, 10, -2 * 6 * kUnit},  // left: -x
      {0, 20, 10, 2 * kUnit},                // at least 1
      {200 * kUnit, 4, 10, 2 * 6 * kUnit},   // at the target's own x (200.0): +x
  };
  ASSERT_EQ(enemy(0).x, 200 * kUnit);
  for (const Case& c : cases) {
    EnemyUnit& t = enemy(0);
    t.stats->set_s16(kStatsPushResistance, c.resistance);
    t.push = {5, 6, 7, 8};
    t.pending_knockback = 0;
    shot_.x = c.shot_x;
    Unit* units[1] = {&t};
    [[maybe_unused]] auto log = RngDrawLog::Scripted({0, 0, 1023});
    shot_.resolve_hits(&member(0), 1, units, nullptr, 100, 0, 0, false, c.push);
    EXPECT_EQ(t.pending_knockback, 1) << c.shot_x;
    EXPECT_EQ((std::array{t.push[0], t.push[1], t.push[2]}), (std::array{c.push_x, 0, 0})) << c.shot_x;
  }
}

TEST_F(Hits, ListResultSparkAndAnEmptyList) {
  sprite_pool_create();
  enemy(1).untouchable = 3;  // evades: no draws of its own
  Unit* units[2] = {&enemy(0), &enemy(1)};
  const Vec4 points[2] = {{100 * kUnit, -20 * kUnit, 5, 0}, {300 * kUnit, -40 * kUnit, 6, 0}};
  auto log = RngDrawLog::Scripted({0, 0, 1023});
  EXPECT_EQ(shot_.resolve_hits(&member(0), 2, units, points, 100, 0, 0, true, 0), 1) << "one unit evaded";
  EXPECT_EQ(log.count(), 3u);
  EXPECT_EQ(member(0).last_damage, 0) << "the owner keeps the last unit's damage";
  EXPECT_EQ(shot_.hit_landed, 1);
  std::vector<Vec4> sparks;
  for (int n = 0; n < 296; ++n) {
    const Sprite* s = sprite_at(n);
    if (s != nullptr && s->kind == 17) {
      sparks.push_back({s->x, s->y, s->z, s->depth_bias});
      // Placed live in the overlay's slots (36 onward), so each is drawn and ends with its animation.
      EXPECT_NE(s->motion & kSpriteLive, 0) << n;
      EXPECT_GE(n, 36);
    }
  }
  EXPECT_EQ(sparks, (std::vector<Vec4>{{100 * kUnit, -20 * kUnit, 5, 2}, {300 * kUnit, -40 * kUnit, 6, 2}}));

  Collider empty;
  auto none = RngDrawLog::Scripted({0});
  Unit* nobody[1] = {nullptr};
  EXPECT_EQ(empty.resolve_hits(&member(0), 0, nobody, nullptr, 100, 0, 0, true, 0), 0);
  EXPECT_EQ(none.count(), 0u);
  EXPECT_EQ(empty.hit_landed, 0);
}

// The overlap wrappers: nothing overlapping gives 0 and leaves the hit flag; an overlap sets it and answers the
// inner result + 1.
TEST_F(Hits, OverlapWrappers) {
  EnemyUnit& e = enemy(0);
  e.box_valid = 0x1;
  e.boxes[0] = {{{e.x - 20 * kUnit, -80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, 0, e.z + 20 * kUnit, 0}}};
  shot_pool_create();
  Shot* s = shot_spawn(2);
  ASSERT_NE(s, nullptr);
  s->owner = &member(0);
  s->owner->hit_stop = 7;

  s->x = -5000 * kUnit;  // far off
  s->set_box_around(10, 10, 10);
  EXPECT_EQ(s->hit_units(100, 0), 0);
  EXPECT_EQ(s->hit_and_resolve(100, 0, 0, 0, false, 0), 0);
  EXPECT_EQ(s->hit_landed, 0);
  EXPECT_EQ(s->owner->hit_stop, 7);

  s->x = e.x, s->y = -40 * kUnit, s->z = e.z;
  s->set_box_around(10, 10, 10);
  {
    auto log = RngDrawLog::Scripted({0, 0, 1023});
    EXPECT_EQ(s->hit_and_resolve(100, 0, 0, 0, false, 0), 1) << "hit, nobody evaded";
    EXPECT_EQ(s->hit_landed, 1);
    EXPECT_EQ(log.count(), 3u);
  }
  e.untouchable = 4;
  s->hit_landed = 0;
  EXPECT_EQ(s->hit_and_resolve(100, 1, 0, 0, false, 0), 0) << "side 1 tests the party";
  EXPECT_EQ(s->hit_and_resolve(100, 0, 0, 0, false, 0), 2) << "evaded";
  EXPECT_EQ(s->hit_units(100, 0), 1) << "apply_damage: nothing landed";
  EXPECT_EQ(s->owner->hit_stop, 0) << "the owner's animation hold is released";

  shot_pool_destroy();
}

// The push of Shot::hit_units follows the shot's velocity x, or its facing x when it does not move along x.
TEST_F(Hits, ShotHitUnitsPushesAlongItsTravel) {
  EnemyUnit& e = enemy(0);
  e.box_valid = 0x1;
  e.boxes[0] = {{{e.x - 20 * kUnit, -80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, 0, e.z + 20 * kUnit, 0}}};
  member(0).stats->set_s16(46, 100);  // attack: the blow does damage, so the knock-back is requested
  shot_pool_create();
  struct Case {
    std::int32_t velocity_x, facing_x;
    bool toward_minus_x;
  };
  const Case cases[] = {{-5, 4096, true}, {5, -4096, false}, {0, 4096, false}, {0, -4096, true}};
  for (const Case& c : cases) {
    Shot* s = shot_spawn(2);
    s->owner = &member(0);
    s->x = e.x, s->y = -40 * kUnit, s->z = e.z;
    s->velocity[0] = c.velocity_x;
    s->facing[0] = c.facing_x;
    s->set_box_around(10, 10, 10);
    e.push = {};
    e.untouchable = 0;
    e.stats->set_s32(kStatsHpNow, 20000);
    EXPECT_GE(s->hit_units(100, 0), 1) << c.velocity_x << " " << c.facing_x;
    EXPECT_EQ(e.push[0] < 0, c.toward_minus_x) << c.velocity_x << " " << c.facing_x;
    EXPECT_NE(e.push[0], 0) << c.velocity_x << " " << c.facing_x;
    shot_release(s);
  }
  shot_pool_destroy();
}

// A shot without an owner that overlaps a unit marks its hit but hurts nobody (the damage routine takes no
// ownerless blow), and there is no owner whose animation hold could be cleared.
TEST_F(Hits, ShotHitUnitsWithoutAnOwnerHurtsNobody) {
  EnemyUnit& e = enemy(0);
  e.box_valid = 0x1;
  e.boxes[0] = {{{e.x - 20 * kUnit, -80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, 0, e.z + 20 * kUnit, 0}}};
  e.stats->set_s32(kStatsHpNow, 20000);
  shot_pool_create();
  Shot* s = shot_spawn(2);
  s->x = e.x, s->y = -40 * kUnit, s->z = e.z;
  s->set_box_around(10, 10, 10);
  EXPECT_EQ(s->hit_units(100, 0), 1);
  EXPECT_EQ(s->hit_landed, 1);
  EXPECT_EQ(hp(e), 20000);
  shot_pool_destroy();
}

TEST_F(Hits, MemberHitUnitsSkipsWhileItsHitFlagIsSet) {
  EnemyUnit& e = enemy(0);
  e.box_valid = 0x1;
  e.boxes[0] = {{{e.x - 20 * kUnit, -80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, 0, e.z + 20 * kUnit, 0}}};
  e.untouchable = 4;
  PartyUnit& m = member(0);
  m.x = e.x, m.y = -40 * kUnit, m.z = e.z;
  m.set_box_around(10, 10, 10);
  m.hit_landed = 1;
  EXPECT_EQ(m.hit_units(100, 0), 0);
  m.hit_landed = 0;
  EXPECT_EQ(m.hit_units(100, 0), 1);
  m.x = -5000 * kUnit;
  m.set_box_around(10, 10, 10);
  EXPECT_EQ(m.hit_units(100, 0), 0);
}

TEST_F(Hits, ScaleByFlagsTakesTheFirstRuleThatHolds) {
  struct Case {
    const char* name;
    Flags flags;
    std::int32_t amount;
    std::int32_t scaled;
  };
  const Case cases[] = {
      {"zero", {{3, 0x2}}, 0, 0},
      {"free", {{3, 0x2}, {1, 0x10}}, 30, 0},
      {"halved by word 1 bit 0x10", {{1, 0x10}}, 31, 15},
      {"halved by word 2 bit 0x4", {{2, 0x4}}, 30, 15},
      {"halved by word 2 bit 0x8", {{2, 0x8}}, 30, 15},
      {"halving wins over two thirds", {{2, 0x8}, {1, 0x1}}, 30, 15},
      {"two thirds by word 1 bit 0x1", {{1, 0x1}}, 31, 20},
      {"two thirds by word 1 bit 0x10000000", {{1, 0x10000000}}, 30, 20},
      {"a halved 1 stays 1", {{1, 0x10}}, 1, 1},
      {"two thirds of 1 stays 1", {{1, 0x1}}, 1, 1},
      {"as is", {{0, 0xFFFFFFFFu}}, 30, 30},
  };
  for (const Case& c : cases) {
    member(0).flags = c.flags;
    EXPECT_EQ(member(0).scale_by_flags(c.amount), c.scaled) << c.name;
  }
}

}  // namespace
}  // namespace kv::game::battle
