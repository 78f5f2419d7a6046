// Tests of the damage code: the damage of one hit (defence, skills, element table, random bonus, fixed hits),
// the hit chance, the status roll, HP changes with the knock-out rules, apply_damage's landing, critical,
// knock-back, absorb and reflect paths with their random draws in order, and the reactions that follow a hit.
#include "game/battle/units/damage.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;

using kv::test::kUnit;

// A party member whose effect tests, skill bytes and kill class are set by the test, and which records the
// ability procs and the effect bits it was told to clear.
class ScriptedMember : public PartyUnit {
 public:
  std::map<std::int32_t, std::uint32_t> flags;  // word -> bits
  std::map<std::int32_t, std::int32_t> skills;  // n -> data byte
  std::vector<std::int32_t> procs;
  std::vector<std::pair<std::int32_t, std::uint32_t>> cleared;

  bool flag_test(std::int32_t word, std::uint32_t bits) override {
    auto it = flags.find(word);
    return it != flags.end() && (it->second & bits) != 0;
  }
  std::int32_t data_byte(std::int32_t n) override {
    auto it = skills.find(n);
    return it == skills.end() ? 0 : it->second;
  }
  void ability_proc(std::int32_t id, std::int32_t, std::uint32_t, std::int32_t) override { procs.push_back(id); }
  void clear_flags(std::int32_t word, std::uint32_t bits) override {
    cleared.emplace_back(word, bits);
    flags[word] &= ~bits;
  }
};

// Stats of a fighter: attack, defence, evasion, accuracy and luck in force (fields 3-6 and 8), HP and MP.
PartyRecordBuilder Fighter(std::int16_t attack, std::int16_t defence, std::int32_t hp = 1000) {
  PartyRecordBuilder b;
  b.id(1).hp(hp, hp, hp).mp(50, 50, 50).field(3, attack, attack, attack).field(4, defence, defence, defence);
  return b;
}

class Damage : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    sprite_pool_destroy();  // no spark sprites unless a test makes the pool
    kv::test::BattleProgramImage image;
    image.math_tables();
    // Element multipliers (halved when applied): 0 -> 2 (x1), 3 -> 4 (x2), 5 -> -2 (heals), 7 -> 0 (immune).
    image.put_u8(kElementTable + 0, 2).put_u8(kElementTable + 3, 4).put_u8(kElementTable + 5, 0xFE);
    // Low-HP bonus: at or below 30 % HP +50 %, at or below 100 % +10 %.
    image.put_u8(kLowHpThresholds + 0, 30).put_u8(kLowHpBonuses + 0, 50);
    for (std::uint32_t i = 1; i < 11; ++i) image.put_u8(kLowHpThresholds + i, 100).put_u8(kLowHpBonuses + i, 10);
    harness_.install_program_image(image);
  }
  void TearDown() override { sprite_pool_destroy(); }

  // Member 0 (scripted) and enemy 0 from the records.
  void Build(const PartyRecordBuilder& member, const PartyRecordBuilder& enemy) {
    kv::test::BattleUnitsOptions o;
    o.make_member = [](int) { return std::make_unique<ScriptedMember>(); };
    units_ = kv::test::MakeBattleUnits({member}, {enemy}, o);
  }
  ScriptedMember& member() { return *static_cast<ScriptedMember*>(units_->member(0)); }
  EnemyUnit& enemy() { return *units_->enemy(0); }
  std::int32_t hp(Unit& u) { return u.stats->s32(28); }

  kv::test::BattleHarness harness_;
  std::unique_ptr<kv::test::BattleUnits> units_;
};

// ---- compute_damage ----

TEST_F(Damage, ComputeDamageFollowsDefenceElementsAndRandomBonus) {
  struct Case {
    const char* name;
    std::int16_t attack, defence;
    std::int32_t power, fixed;
    std::uint32_t elements;
    std::uint8_t resist0, resist1;  // the target's resistance bytes 0 and 1
    std::vector<std::uint32_t> draws;
    std::int32_t expected;
    std::uint32_t draw_count;
  };
  // c = defence + defence / 2; draws: target skill 41 (of 40), attacker skill 33 (of 50), skill 38 (of 40, only
  // while c is not 0), then the bonus random(e / 10) when e > 9.
  const Case cases[] = {
      // c = 60, e = (100 - 60) x 256 >> 8 = 40; bonus 7 mod 4 = 3.
      {"plain hit", 100, 40, 256, 0, 0, 0, 0, {0, 0, 0, 7}, 43, 4},
      // power 384: e = 40 x 384 >> 8 = 60; bonus 11 mod 6 = 5.
      {"critical power", 100, 40, 384, 0, 0, 0, 0, {0, 0, 0, 11}, 65, 4},
      {"attack equal to 1.5 x defence", 90, 60, 256, 0, 0, 0, 0, {0, 0, 0}, 0, 3},
      {"attack below the defence is never a heal", 50, 60, 256, 0, 0, 0, 0, {0, 0, 0}, 0, 3},
      {"power 0", 200, 10, 0, 0, 0, 0, 0, {0, 0, 0}, 0, 3},
      // e = 9: no bonus draw; e = 10: random(1) = 0.
      {"9 gets no bonus", 69, 40, 256, 0, 0, 0, 0, {0, 0, 0}, 9, 3},
      {"10 draws random(1)", 70, 40, 256, 0, 0, 0, 0, {0, 0, 0, 99}, 10, 4},
      // Element bit 0 against resistance byte 3 (x2): 80, bonus 5 mod 8.
      {"weak element", 100, 40, 256, 0, 1, 3, 0, {0, 0, 0, 5}, 85, 4},
      // Bits 0 and 1: resist byte 0 (x1) then byte 5 (-1): -40, no bonus.
      {"healing element", 100, 40, 256, 0, 3, 0, 5, {0, 0, 0}, -40, 3},
      {"immune element", 100, 40, 256, 0, 1, 7, 0, {0, 0, 0}, 0, 3},
      // No defence: skill 38 is not drawn.
      {"no defence", 20, 0, 256, 0, 0, 0, 0, {0, 0, 3}, 21, 3},
      // Fixed: only the target's skill 41 draw, then the bonus 123 mod 50.
      {"fixed damage", 1, 500, 500, 1, 0, 0, 0, {0, 123}, 523, 2},
      {"negative fixed power", 1, 500, -5, 1, 0, 0, 0, {0}, 0, 1},
      {"fixed beyond the limit", 1, 0, 20000, 1, 0, 0, 0, {0, 0}, 9999, 2},
  };
  for (const Case& c : cases) {
    Build(Fighter(c.attack, 0), Fighter(0, c.defence).status_byte(4, c.resist0).status_byte(5, c.resist1));
    auto log = RngDrawLog::Scripted(std::vector<std::uint32_t>(c.draws));
    EXPECT_EQ(PartyUnit::compute_damage(&member(), &enemy(), c.power, c.fixed, c.elements), c.expected) << c.name;
    EXPECT_EQ(log.count(), c.draw_count) << c.name;
  }
}

TEST_F(Damage, ComputeDamageSkillsAndEffects) {
  // Target skill 41 (value 5) fires: c = 60 x 15 / 10 = 90; attack 150: e = 60, bonus 0.
  kv::test::BattleUnitsOptions o;
  o.make_member = [](int) { return std::make_unique<ScriptedMember>(); };
  // The scripted member is the target here (party slot 0), attacked by enemy 0.
  units_ = kv::test::MakeBattleUnits({Fighter(0, 40)}, {Fighter(150, 0)}, o);
  member().skills[41] = 5;
  auto log = RngDrawLog::Scripted({4, 0, 0, 0});  // 4 < 5 fires
  EXPECT_EQ(PartyUnit::compute_damage(&enemy(), &member(), 256, 0, 0), 60);

  // Attacker skill 33 ignores the defence: e = 150, bonus 0; skill 38 is then not drawn.
  Build(Fighter(150, 0), Fighter(0, 40));
  member().skills[33] = 1;
  log = RngDrawLog::Scripted({0, 0, 0});
  EXPECT_EQ(PartyUnit::compute_damage(&member(), &enemy(), 256, 0, 0), 150);
  EXPECT_EQ(log.count(), 3u);
  // Game header byte 386 = 1 turns it off: c = 60, skill 38 is drawn.
  harness_.put_party_blocks();
  battle_globals().game_header = harness_.header();
  battle_globals().game_header[386] = 1;
  log = RngDrawLog::Scripted({0, 0, 39, 0});
  EXPECT_EQ(PartyUnit::compute_damage(&member(), &enemy(), 256, 0, 0), 90);
  battle_globals().game_header = nullptr;

  // Skill 38 (value 3) raises the attack: d = 150 x 33 / 30 = 165, e = 105, bonus 0.
  member().skills = {{38, 3}};
  log = RngDrawLog::Scripted({0, 0, 2, 0});
  EXPECT_EQ(PartyUnit::compute_damage(&member(), &enemy(), 256, 0, 0), 105);

  // Low-HP bonus (0, 1): HP 300 of 1000 is 30 %: +50 % -> d = 225, e = 165, bonus 0.
  member().skills.clear();
  member().flags[0] = 1;
  member().stats->set_s32(28, 300);
  log = RngDrawLog::Scripted({0, 0, 0, 0});
  EXPECT_EQ(PartyUnit::compute_damage(&member(), &enemy(), 256, 0, 0), 165);
}

TEST_F(Damage, ComputeDamageTargetEffects) {
  units_ = kv::test::MakeBattleUnits({Fighter(0, 40, 1000)}, {Fighter(150, 0)}, [] {
    kv::test::BattleUnitsOptions o;
    o.make_member = [](int) { return std::make_unique<ScriptedMember>(); };
    return o;
  }());
  ScriptedMember& t = member();
  // (0, 4): HP 450 of 1000 -> P = 100 - 10 x ((45 + 9) / 10) = 50: c = 60 + 30 = 90; e = 60.
  t.flags[0] = 4;
  t.stats->set_s32(28, 450);
  auto log = RngDrawLog::Scripted({0, 0, 0, 0});
  EXPECT_EQ(PartyUnit::compute_damage(&enemy(), &t, 256, 0, 0), 60);
  // Max HP 0: the full +100 %: c = 120, e = 30.
  t.stats->set_s32(24, 0);
  log = RngDrawLog::Scripted({0, 0, 0, 0});
  EXPECT_EQ(PartyUnit::compute_damage(&enemy(), &t, 256, 0, 0), 30);
  t.stats->set_s32(24, 1000);
  // (2, 2048) with HP 99: e = 10 whatever the attack (power 0 too), bonus random(1).
  t.flags = {{2, 2048}};
  t.stats->set_s32(28, 99);
  log = RngDrawLog::Scripted({0, 0, 0, 0});
  EXPECT_EQ(PartyUnit::compute_damage(&enemy(), &t, 0, 0, 0), 10);
  // (1, 0x8000), no defence (skill 38 not drawn): e = 150 x 154 >> 8 = 90, bonus 0, then
  // 90 x random_between(-75, 100) / 100 with raw 25 (-50): 90 - 45 = 45.
  t.flags = {{1, 0x8000}};
  t.stats->set_s32(28, 1000);
  t.stats->set_s16(52, 0);
  log = RngDrawLog::Scripted({0, 0, 0, 25});
  EXPECT_EQ(PartyUnit::compute_damage(&enemy(), &t, 154, 0, 0), 45);
  EXPECT_EQ(log.count(), 4u);
}

TEST_F(Damage, ComputeDamageGivesExactlyOneToTheTwoArmouredEnemyTypes) {
  for (const std::int16_t type : {132, 165, 131}) {
    Build(Fighter(300, 0), Fighter(0, 0).id(type));
    [[maybe_unused]] auto log = RngDrawLog::Scripted({0, 0, 0, 0});
    EXPECT_EQ(PartyUnit::compute_damage(&member(), &enemy(), 256, 0, 0), type == 131 ? 300 : 1) << type;
  }
}

// ---- hit chance and status roll ----

TEST_F(Damage, GuardCheckLandsOrEvadesWithItsDraws) {
  struct Case {
    const char* name;
    std::function<void(ScriptedMember&, EnemyUnit&)> setup;
    std::vector<std::uint32_t> draws;
    bool lands;
    std::uint32_t draw_count;
  };
  // Target evasion 100, attacker accuracy 40: evaded when random(256) < 60.
  const Case cases[] = {
      {"evaded", [](ScriptedMember&, EnemyUnit&) {}, {0, 0, 59}, false, 3},
      {"lands", [](ScriptedMember&, EnemyUnit&) {}, {0, 0, 60}, true, 3},
      {"from behind", [](ScriptedMember& a, EnemyUnit& t) { t.facing[0] = a.facing[0]; }, {}, true, 0},
      {"airborne target", [](ScriptedMember&, EnemyUnit& t) { t.ground_state = 1; }, {}, true, 0},
      {"sure-hit effect", [](ScriptedMember& a, EnemyUnit&) { a.flags[1] = 0x2000; }, {}, true, 0},
      {"target under a condition", [](ScriptedMember&, EnemyUnit& t) { t.stats->set_u8(2, 0x40); }, {}, true, 0},
      {"untouchable target", [](ScriptedMember&, EnemyUnit& t) { t.untouchable = 5; }, {}, true, 0},
      // Skill 37 (value 5): accuracy 40 x 15 / 10 = 60: evaded below 40.
      {"accuracy skill", [](ScriptedMember& a, EnemyUnit&) { a.skills[37] = 5; }, {4, 0, 40}, true, 3},
  };
  for (const Case& c : cases) {
    Build(Fighter(0, 0).field(6, 40, 40, 40), Fighter(0, 0).field(5, 100, 100, 100));
    c.setup(member(), enemy());
    auto log = RngDrawLog::Scripted(std::vector<std::uint32_t>(c.draws));
    EXPECT_EQ(PartyUnit::guard_check(&member(), &enemy()), c.lands) << c.name;
    EXPECT_EQ(log.count(), c.draw_count) << c.name;
  }
  // Target skill 42 (value 10) on a member: lands when random(256) >= 100 x 20 / 10 - 40 = 160.
  units_ = kv::test::MakeBattleUnits({Fighter(0, 0).field(5, 100, 100, 100)}, {Fighter(0, 0).field(6, 40, 40, 40)}, [] {
    kv::test::BattleUnitsOptions o;
    o.make_member = [](int) { return std::make_unique<ScriptedMember>(); };
    return o;
  }());
  member().skills[42] = 10;
  for (const auto& [r, lands] : {std::pair{159u, false}, std::pair{160u, true}}) {
    [[maybe_unused]] auto log = RngDrawLog::Scripted({0, 9, r});
    EXPECT_EQ(PartyUnit::guard_check(&enemy(), &member()), lands) << r;
  }
}

TEST_F(Damage, EvadeRollSubtractsTheEvadeByteAndSkipsUntouchable) {
  struct Case {
    const char* name;
    std::int32_t which, chance;
    std::int16_t untouchable;
    std::vector<std::uint32_t> draws;
    bool passes;
    std::uint32_t draw_count;
  };
  // Evade bytes: 14 = 5, 15 = 30.
  const Case cases[] = {
      {"below the chance", 0, 25, 0, {19}, true, 1},           {"at the chance", 0, 25, 0, {20}, false, 1},
      {"second evade byte", 1, 25, 0, {0}, false, 0},          {"untouchable against kind 0", 0, 255, 3, {0}, false, 0},
      {"untouchable against kind 1", 1, 255, 3, {0}, true, 1},
  };
  for (const Case& c : cases) {
    Build(Fighter(0, 0), Fighter(0, 0).status_byte(14, 5).status_byte(15, 30));
    enemy().untouchable = c.untouchable;
    auto log = RngDrawLog::Scripted(std::vector<std::uint32_t>(c.draws));
    EXPECT_EQ(enemy().evade_roll(c.which, c.chance), c.passes) << c.name;
    EXPECT_EQ(log.count(), c.draw_count) << c.name;
  }
}

TEST_F(Damage, HitCheckAndTheRollGateOfEvadeRoll) {
  units_ = kv::test::MakeBattleUnits({Fighter(0, 40)}, {Fighter(100, 0)}, [] {
    kv::test::BattleUnitsOptions o;
    o.make_member = [](int) { return std::make_unique<ScriptedMember>(); };
    return o;
  }());
  ScriptedMember& m = member();
  // hit_check: untouchable 0 without draws; the 5 % dodge (0, 0x40000000) at random(100) <= 4.
  m.untouchable = 1;
  auto log = RngDrawLog::Scripted({0, 0, 0, 0});
  EXPECT_EQ(PartyUnit::hit_check(&enemy(), &m, 256, 0, 0), 0);
  EXPECT_EQ(log.count(), 0u);
  m.untouchable = 0;
  m.flags = {{0, 0x40000000}};
  log = RngDrawLog::Scripted({4});
  EXPECT_EQ(PartyUnit::hit_check(&enemy(), &m, 256, 0, 0), 0);
  EXPECT_EQ(log.count(), 1u);
  log = RngDrawLog::Scripted({5, 0, 0, 0, 0});
  EXPECT_EQ(PartyUnit::hit_check(&enemy(), &m, 256, 0, 0), 40);
  // evade_roll with (2, 512) on kind 0: a raw draw whose bit 14 must be set before the roll.
  m.flags = {{2, 512}};
  for (const auto& [raw, passes, draws] : {std::tuple{0x3FFFu, false, 1u}, std::tuple{0x4000u, true, 2u}}) {
    log = RngDrawLog::Scripted({raw, 0});
    EXPECT_EQ(m.evade_roll(0, 25), passes) << raw;
    EXPECT_EQ(log.count(), draws) << raw;
  }
}

// ---- HP changes ----

TEST_F(Damage, ChangeHpAppliesTheKnockOutRules) {
  struct Case {
    const char* name;
    std::int32_t amount, hp;
    std::int16_t luck;
    std::map<std::int32_t, std::uint32_t> flags;
    std::uint8_t status;
    std::vector<std::uint32_t> draws;
    std::int32_t hp_after;
    std::uint8_t pending;
    std::uint32_t draw_count;
  };
  const Case cases[] = {
      {"damage", 30, 100, 0, {}, 0, {}, 70, 0, 0},
      {"heal stops at max", -500, 800, 0, {}, 0, {}, 1000, 0, 0},
      {"heals refused by (3, 8)", -50, 800, 0, {{3, 8}}, 0, {}, 800, 0, 0},
      {"knocked out: no revival", -50, 0, 0, {}, 1, {}, 0, 0, 0},
      {"down without luck", 20, 10, 75, {}, 0, {0}, 0, 1, 1},
      {"luck survives below chance", 20, 10, 100, {}, 0, {24}, 1, 0, 1},
      {"luck fails at chance", 20, 10, 100, {}, 0, {25}, 0, 1, 1},
      {"knock-out amount still meets the luck rule", kKnockOutAmount, 500, 100, {}, 0, {0}, 1, 0, 1},
      {"one-shot survival", 250, 100, 0, {{2, 1024}}, 0, {}, 1, 0, 0},
      {"one-shot survival needs a quarter of max HP", 249, 100, 0, {{2, 1024}}, 0, {255}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Build(Fighter(0, 0, 1000).field(8, c.luck, c.luck, c.luck).conditions(c.status), Fighter(0, 0));
    member().stats->set_s32(28, c.hp);
    member().flags = c.flags;
    auto log = RngDrawLog::Scripted(std::vector<std::uint32_t>(c.draws));
    member().change_hp(c.amount);
    EXPECT_EQ(hp(member()), c.hp_after) << c.name;
    EXPECT_EQ(member().pending_state, c.pending) << c.name;
    EXPECT_EQ(log.count(), c.draw_count) << c.name;
  }
  // The one-shot survival is spent.
  Build(Fighter(0, 0, 1000), Fighter(0, 0));
  member().flags[2] = 1024;
  member().change_hp(5000);
  EXPECT_EQ(member().cleared, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{2, 1024}}));
}

TEST_F(Damage, ChangeMpClampsToZeroAndMax) {
  Build(Fighter(0, 0), Fighter(0, 0));
  member().change_mp(20);
  EXPECT_EQ(member().stats->s16(36), 30);
  member().change_mp(100);
  EXPECT_EQ(member().stats->s16(36), 0);
  member().change_mp(-999);
  EXPECT_EQ(member().stats->s16(36), 50);
}

// ---- apply_damage ----

// Attacker member 0 (knock-back power 10, critical chance 10) hits enemy 0 (weight 4): k = 6.
class ApplyDamage : public Damage {
 protected:
  void Make(std::int16_t attack = 100, std::int16_t defence = 40, std::int16_t evasion = 0) {
    Build(Fighter(attack, 0).status_byte(82, 10).status_byte(90, 10),
          Fighter(0, defence).status_byte(88, 4).field(5, evasion, evasion, evasion));
  }
  Unit* targets_[1] = {};
  Vec4 points_[1] = {};
  bool Hit(std::int32_t power, std::int32_t angle = kPushAwayFromAttacker) {
    targets_[0] = &enemy();
    points_[0] = {enemy().x, enemy().y, enemy().z, 0};
    return apply_damage(&member(), 1, targets_, points_, power, angle, 0);
  }
};

TEST_F(ApplyDamage, PlainHitDamagesAndRequestsTheKnockBack) {
  Make();
  // Draws: crit random(512) = 10 (not < 10), luck random(1024) (luck 0), guard 37, 42, random(256),
  // damage 41, 33, 38, bonus 3 mod 4, stun skill 34, resist skill 40, target luck random(1024).
  auto log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  EXPECT_TRUE(Hit(256));
  EXPECT_EQ(log.count(), 12u);
  EXPECT_EQ(hp(enemy()), 1000 - 43);
  EXPECT_EQ(enemy().pending_knockback, 1);
  // Angle 9999 with the target on the attacker's +x side: push x = 2 x 4096 x 6.
  EXPECT_EQ(enemy().push, (Vec4{2 * 4096 * 6, 0, 0, 0}));
  EXPECT_EQ(enemy().last_attacker, &member());
  EXPECT_EQ(battle_globals().deciding_unit, &member());
  EXPECT_EQ(member().last_damage, 43);
  EXPECT_EQ(member().hit_landed, 1);
}

// The hit's spark and the luck mark are placed through the sprite setter, so they go live: a sprite whose
// coordinates were only written stayed in its slot for the rest of the battle, undrawn and never ending, and
// after some hundreds of hits the pool had no slot left for any effect.
TEST_F(ApplyDamage, TheSparkAndTheLuckMarkGoLive) {
  const auto taken = [](std::int16_t kind) {
    std::vector<const Sprite*> out;
    for (int n = 0; n < 296; ++n) {
      const Sprite* s = sprite_at(n);
      if (s != nullptr && s->kind == kind) out.push_back(s);
    }
    return out;
  };
  Make();
  sprite_pool_create();
  auto log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  EXPECT_TRUE(Hit(256));
  EXPECT_EQ(log.count(), 12u);
  const std::vector<const Sprite*> sparks = taken(17);
  ASSERT_EQ(sparks.size(), 1u);
  EXPECT_NE(sparks[0]->motion & kSpriteLive, 0);
  EXPECT_EQ((Vec4{sparks[0]->x, sparks[0]->y, sparks[0]->z, 0}), points_[0]);

  // A knock-out blow the member's luck survives (luck 100: chance 25, draw 24) raises the luck mark.
  Build(Fighter(0, 0, 1000).field(8, 100, 100, 100), Fighter(0, 0));
  member().stats->set_s32(28, 10);
  auto luck = RngDrawLog::Scripted({24});
  member().change_hp(20);
  EXPECT_EQ(luck.count(), 1u);
  EXPECT_EQ(hp(member()), 1);
  const std::vector<const Sprite*> marks = taken(18);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NE(marks[0]->motion & kSpriteLive, 0);
  EXPECT_EQ(marks[0]->x, member().x);
  EXPECT_EQ(marks[0]->z, member().z);
}

TEST_F(ApplyDamage, CriticalHitsRaiseThePower) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> draws;
    std::int32_t damage;
  };
  // Critical: random(512) = 9 < 10, no luck draw: power 384 -> e = 60, bonus 0.
  // Lucky: random(512) = 10, random(1024) = 4 < luck 5: also 1.5 x.
  const Case cases[] = {
      {"critical chance", {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 60},
      {"lucky critical", {10, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 60},
      {"no critical", {10, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 40},
  };
  for (const Case& c : cases) {
    Build(Fighter(100, 0).status_byte(82, 10).status_byte(90, 10).field(8, 5, 5, 5), Fighter(0, 40).status_byte(88, 4));
    auto log = RngDrawLog::Scripted(std::vector<std::uint32_t>(c.draws));
    EXPECT_TRUE(Hit(256)) << c.name;
    EXPECT_EQ(hp(enemy()), 1000 - c.damage) << c.name;
    EXPECT_EQ(log.count(), c.draws.size()) << c.name;
  }
}

TEST_F(ApplyDamage, MissSlidesTheTargetWithoutDamage) {
  Make(100, 40, 100);
  member().miss_recoil = 12;
  // Crit, luck, guard 37, 42, then random(256) = 0 < 100: evaded.
  auto log = RngDrawLog::Scripted({10, 0, 0, 0, 0});
  EXPECT_FALSE(Hit(256));
  EXPECT_EQ(log.count(), 5u);
  EXPECT_EQ(hp(enemy()), 1000);
  EXPECT_EQ(enemy().pending_knockback, 2);
  EXPECT_EQ(enemy().push, (Vec4{4096 * 6, 0, 0, 0}));
  EXPECT_EQ(member().hit_stop, 12);
  EXPECT_EQ(member().hit_landed, 1);
}

TEST_F(ApplyDamage, ZeroDamageTakesTheZeroPath) {
  Make();
  // Power 0: crit, luck, guard (3), damage skills (3), no bonus, no stun or luck draws.
  auto log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(Hit(0));
  EXPECT_EQ(log.count(), 8u);
  EXPECT_EQ(enemy().pending_knockback, 0);
  EXPECT_EQ(hp(enemy()), 1000);
}

TEST_F(ApplyDamage, PushFollowsTheAngleAndWeight) {
  struct Case {
    const char* name;
    std::int32_t angle;
    std::int16_t weight;
    bool target_left;
    Vec4 push;
  };
  const Case cases[] = {
      {"away, target on the right", kPushAwayFromAttacker, 4, false, {2 * 4096 * 6, 0, 0, 0}},
      {"away, target on the left", kPushAwayFromAttacker, 4, true, {-2 * 4096 * 6, 0, 0, 0}},
      {"angle 1024 pushes along +y", 1024, 4, false, {0, 2 * 4096 * 6, 0, 0}},
      {"weight above the power: k = 1", 0, 50, false, {2 * 4096, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Build(Fighter(100, 0).status_byte(82, 10), Fighter(0, 40).status_byte(88, static_cast<std::uint8_t>(c.weight)));
    if (c.target_left) enemy().x = member().x - 10 * kUnit;
    [[maybe_unused]] auto log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Hit(256, c.angle);
    EXPECT_EQ(enemy().push, c.push) << c.name;
  }
}

TEST_F(ApplyDamage, TargetLuckHalvesAndStunSkillAddsKnockBack) {
  Make();
  member().skills[34] = 3;
  // ... bonus 0, skill 34 draw 2 < 3 (k = 10), skill 40, target luck 0 < 0? no: luck 0 never halves.
  auto log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0});
  EXPECT_TRUE(Hit(256));
  EXPECT_EQ(enemy().push[0], 2 * 4096 * 10);
  EXPECT_EQ(hp(enemy()), 960);
  // Target luck 8: random(1024) = 7 halves 40 to 20.
  Build(Fighter(100, 0).status_byte(82, 10), Fighter(0, 40).status_byte(88, 4).field(8, 8, 8, 8));
  log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
  EXPECT_TRUE(Hit(256));
  EXPECT_EQ(hp(enemy()), 980);
}

TEST_F(ApplyDamage, AbsorbAndReflectOnAMemberTarget) {
  // Enemy 0 attacks the scripted member 0 (k = 1).
  units_ = kv::test::MakeBattleUnits({Fighter(0, 40, 1000)}, {Fighter(100, 0)}, [] {
    kv::test::BattleUnitsOptions o;
    o.make_member = [](int) { return std::make_unique<ScriptedMember>(); };
    return o;
  }());
  ScriptedMember& t = member();
  t.stats->set_s32(28, 500);
  Unit* targets[1] = {&t};
  const Vec4 points[1] = {{t.x, t.y, t.z, 0}};
  // Absorb (0, 0x200000): the 40 becomes a heal of 40.
  t.flags = {{0, 0x200000}};
  auto log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(apply_damage(&enemy(), 1, targets, points, 256, kPushAwayFromAttacker, 0));
  EXPECT_EQ(hp(t), 540);
  EXPECT_EQ(t.procs, std::vector<std::int32_t>{102});
  // Reflect (1, 0x4000) with random(100) = 9: the attacker takes the 40 instead.
  t.flags = {{1, 0x4000}};
  log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
  EXPECT_TRUE(apply_damage(&enemy(), 1, targets, points, 256, kPushAwayFromAttacker, 0));
  EXPECT_EQ(log.count(), 13u);
  EXPECT_EQ(hp(t), 540);
  EXPECT_EQ(hp(enemy()), 960);
  // (1, 0x4000) with random(100) = 10 does not reflect.
  log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10});
  EXPECT_TRUE(apply_damage(&enemy(), 1, targets, points, 256, kPushAwayFromAttacker, 0));
  EXPECT_EQ(hp(t), 500);
}

TEST_F(ApplyDamage, UntouchableAttackerNeverRollsACritical) {
  Make();
  member().untouchable = 10;
  // Guard (3), damage (3 + bonus), stun 34, 40, target luck: no crit or luck draw.
  auto log = RngDrawLog::Scripted({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(Hit(256));
  EXPECT_EQ(log.count(), 10u);
  EXPECT_EQ(hp(enemy()), 960);
}

TEST_F(ApplyDamage, CriticalSparkFlashesAndRollsTheStun) {
  sprite_pool_create();
  Make();
  auto& g = battle_globals();
  // Crit (9 < 10), guard (3), damage (3 + bonus), stun 34, 40, target luck, then the stun roll (rng & 0x7FFF)
  // = 16383 < 16384.
  auto log = RngDrawLog::Scripted({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16383});
  EXPECT_TRUE(Hit(256));
  EXPECT_EQ(log.count(), 12u);
  EXPECT_EQ(view_globals().colour_scale.r, 512);
  EXPECT_EQ(view_globals().colour_scale.b, 512);
  EXPECT_EQ(g.tint_fading, 1);
  EXPECT_EQ(g.tint_delay, 2);
  EXPECT_EQ(g.tint_speed, 32);
  EXPECT_EQ(hp(enemy()), 940);
  // A plain hit with a spark draws nothing more; a spread-hit attacker halves the damage and spreads the spark
  // with two more draws (x, then y).
  Make();
  member().spread_hit = 1;
  log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(Hit(256));
  EXPECT_EQ(log.count(), 14u);
  EXPECT_EQ(hp(enemy()), 980);
  sprite_pool_destroy();
}

TEST_F(ApplyDamage, StatusInflictionBySideAndRoll) {
  struct Case {
    const char* name;
    bool enemy_target;
    std::uint8_t bits;
    std::vector<std::uint32_t> tail;  // draws after the target luck: infliction roll, then status rolls
    std::uint8_t status;              // the target's status byte afterwards
    std::uint8_t pending;
  };
  // Chance 100 of 256; an enemy's evade byte 0 gives the (0, 25) roll random(255) < 25.
  const Case cases[] = {
      {"enemy: condition 3 through its roll", true, 1, {99, 24}, 0x08, 0},
      {"enemy: roll resisted", true, 1, {99, 25}, 0x00, 0},
      {"enemy: infliction roll missed", true, 1, {100}, 0x00, 0},
      // Downed at once (HP 0), then the blow's change_hp rolls the knock-out luck once more.
      {"enemy: bit 1 downs it", true, 2, {0, 0, 0}, 0x00, 1},
      {"member: bit 1 at once", false, 2, {0}, 0x02, 0},
      {"member: bits 0 and 2 at once", false, 5, {0}, 0x0C, 0},
  };
  for (const Case& c : cases) {
    if (c.enemy_target) {
      Make();
    } else {
      units_ = kv::test::MakeBattleUnits({Fighter(0, 40)}, {Fighter(100, 0)}, [] {
        kv::test::BattleUnitsOptions o;
        o.make_member = [](int) { return std::make_unique<ScriptedMember>(); };
        return o;
      }());
    }
    Unit& attacker = c.enemy_target ? static_cast<Unit&>(member()) : static_cast<Unit&>(enemy());
    Unit& target = c.enemy_target ? static_cast<Unit&>(enemy()) : static_cast<Unit&>(member());
    attacker.inflict_bits = c.bits;
    attacker.inflict_chance = 100;
    std::vector<std::uint32_t> draws{10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    draws.insert(draws.end(), c.tail.begin(), c.tail.end());
    auto log = RngDrawLog::Scripted(draws);
    Unit* targets[1] = {&target};
    const Vec4 points[1] = {{target.x, target.y, target.z, 0}};
    apply_damage(&attacker, 1, targets, points, 256, kPushAwayFromAttacker, 0);
    EXPECT_EQ(log.count(), draws.size()) << c.name;
    EXPECT_EQ(target.stats->u8(2) & 0x0E, c.status) << c.name;
    EXPECT_EQ(target.pending_state, c.pending) << c.name;
  }
}

TEST_F(ApplyDamage, InstantKillEffectsDownTheTarget) {
  struct Case {
    const char* name;
    std::map<std::int32_t, std::uint32_t> flags;
    std::uint8_t kill_class;
    std::vector<std::uint32_t> tail;  // draws after the target luck
    std::int32_t hp_after;
  };
  // The enemy target (luck 0) has 1000 HP; a plain hit does 40. Knocked out: HP 0.
  const Case cases[] = {
      {"kill class 2", {{2, 0x1000000}}, 2, {0}, 0},
      {"kill class 2 needs the class", {{2, 0x1000000}}, 1, {}, 960},
      // (1, 0x400000): evade roll (0, 15): random(255) = 14 < 15, then the knock-out luck roll.
      {"deadly blow through its roll", {{1, 0x400000}}, 0, {14, 0}, 0},
      {"deadly blow resisted", {{1, 0x400000}}, 0, {15}, 960},
      // (1, 0x4000000): a failed (0, 40) roll makes the blow 0.
      {"all-or-nothing fails to 0", {{1, 0x4000000}}, 0, {40}, 1000},
      // Drain (0, 16) with kill class 1: the attacker heals 20 and the target is downed.
      {"drain downs kill class 1", {{0, 16}}, 1, {0}, 0},
  };
  for (const Case& c : cases) {
    Make();
    member().flags = c.flags;
    enemy().kill_class_byte = c.kill_class;
    std::vector<std::uint32_t> draws{10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    draws.insert(draws.end(), c.tail.begin(), c.tail.end());
    auto log = RngDrawLog::Scripted(draws);
    Hit(256);
    EXPECT_EQ(log.count(), draws.size()) << c.name;
    EXPECT_EQ(hp(enemy()), c.hp_after) << c.name;
  }
}

TEST_F(ApplyDamage, RedirectMovesTheBlowToAnotherMember) {
  // Enemy 0 attacks member 0 (scripted, (1, 0x20000)); member 1 stands in party slot 1.
  units_ = kv::test::MakeBattleUnits({Fighter(0, 40), Fighter(0, 40)}, {Fighter(100, 0)}, [] {
    kv::test::BattleUnitsOptions o;
    o.make_member = [](int) { return std::make_unique<ScriptedMember>(); };
    return o;
  }());
  ScriptedMember& first = member();
  Unit& second = *units_->member(1);
  first.flags = {{1, 0x20000}};
  Unit* targets[1] = {&first};
  const Vec4 points[1] = {{first.x, first.y, first.z, 0}};
  // ... random(100) = 9 redirects; tries random(4): 0 (itself, spent), 2 (empty, spent), 1.
  auto log = RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 2, 1});
  EXPECT_TRUE(apply_damage(&enemy(), 1, targets, points, 256, kPushAwayFromAttacker, 0));
  EXPECT_EQ(log.count(), 16u);
  EXPECT_EQ(targets[0], &second);
  EXPECT_EQ(hp(second), 960);
  EXPECT_EQ(hp(first), 1000);
}

// ---- reactions ----

TEST_F(Damage, HitReactionAppliesPendingStateOrKnockBack) {
  Build(Fighter(0, 0), Fighter(0, 0));
  EnemyUnit& e = enemy();
  EXPECT_EQ(e.Unit::apply_hit_reaction_direct(), 0);
  // A pending down.
  e.pending_state = 1;
  e.target = &member();
  EXPECT_EQ(e.apply_hit_reaction_direct(), 1);
  EXPECT_EQ(e.state, 5);
  EXPECT_EQ(e.stats->u8(2) & 1, 1);
  EXPECT_EQ(hp(e), 0);
  EXPECT_EQ(e.target, nullptr);
  // A knock-out flight of mode 1.
  Build(Fighter(0, 0), Fighter(0, 0));
  enemy().pending_state = 4;
  EXPECT_EQ(enemy().apply_hit_reaction_direct(), 1);
  EXPECT_EQ(enemy().state, 6);
  EXPECT_EQ(enemy().knockout_mode, 1);
  // A knock-back: velocity = push, push = push / 12 (the braking vector).
  Build(Fighter(0, 0), Fighter(0, 0));
  enemy().pending_knockback = 1;
  enemy().push = {49152, 0, 0, 7};
  EXPECT_EQ(enemy().apply_hit_reaction_direct(), 1);
  EXPECT_EQ(enemy().state, 3);
  EXPECT_EQ(enemy().velocity, (std::array<std::int32_t, 3>{49152, 0, 0}));
  EXPECT_EQ(enemy().push, (Vec4{4096, 0, 0, 0}));
  EXPECT_EQ(enemy().pending_knockback, 0);
  // A passed-on push (kind 3) slides as a guard slide (state 4).
  enemy().pending_knockback = 3;
  enemy().push = {4096, 0, 0, 0};
  enemy().apply_hit_reaction_direct();
  EXPECT_EQ(enemy().state, 4);
  // An immovable unit only shakes.
  enemy().immovable = 1;
  enemy().pending_knockback = 1;
  enemy().push = {49152, 0, 0, 0};
  EXPECT_EQ(enemy().apply_hit_reaction_direct(), 20);
  EXPECT_EQ(enemy().shake_amp, 16);
  EXPECT_EQ(enemy().shake_time, 20);
  EXPECT_EQ(enemy().pending_knockback, 0);
}

TEST_F(Damage, KnockBackHandsPositiveVelocityToTheUnitInTheWay) {
  stage_globals().area = {-1000 * kUnit, -500 * kUnit, 1000 * kUnit, 500 * kUnit};
  Build(Fighter(0, 0), Fighter(0, 0));
  auto& g = battle_globals();
  g.ticks = 1;
  PartyUnit& m = member();
  EnemyUnit& e = enemy();
  m.half_width = m.half_depth = m.height = 1;
  e.half_width = e.half_depth = e.height = 1;
  m.x = 0;
  m.z = 0;
  e.x = 6 * kUnit;
  e.z = 0;
  // Pushed along +x into the enemy: its push takes this velocity's positive x; z (negative) becomes 0.
  m.state = 3;
  m.velocity = {4 * kUnit, 0, -2 * kUnit};
  m.push = {1024, 0, -512, 0};
  EXPECT_FALSE(m.knockback_step());
  EXPECT_EQ(e.pending_knockback, 3);
  EXPECT_EQ(e.push[0], 4 * kUnit);
  EXPECT_EQ(e.push[1], 0);
  EXPECT_EQ(e.push[2], 0);
  // The slide has ended: the unit holds for 12 ticks.
  EXPECT_EQ(m.state_timer, 1);
  g.ticks = 6;
  EXPECT_FALSE(m.knockback_step());
  EXPECT_TRUE(m.knockback_step());
}

TEST_F(Damage, KnockBackSlideBrakesByThePushVector) {
  stage_globals().area = {-1000 * kUnit, -500 * kUnit, 1000 * kUnit, 500 * kUnit};
  Build(Fighter(0, 0), Fighter(0, 0));
  battle_globals().ticks = 2;
  EnemyUnit& e = enemy();
  e.ground_state = 0;
  e.hovering = 1;
  e.velocity = {8 * kUnit, 0, 0};
  e.push = {kUnit, 0, 0, 0};
  const std::int32_t x0 = e.x;
  EXPECT_FALSE(e.knockback_step());
  EXPECT_EQ(e.x, x0 + 16 * kUnit);
  EXPECT_EQ(e.velocity[0], 6 * kUnit);  // 8 - 2 ticks x 1.0
  EXPECT_EQ(e.knockback_ticks, 2);
  EXPECT_EQ(e.state_timer, 0);
}

TEST_F(Damage, KnockoutFlightReachesItsPointAndRemovesTheEnemy) {
  Build(Fighter(0, 0), Fighter(0, 0));
  auto& g = battle_globals();
  g.enemies_present = 1;
  g.ticks = 1;
  EnemyUnit& e = enemy();
  e.x = 0;
  e.y = 0;
  e.z = 0;
  e.knockout_mode = 1;
  e.knockout_timer = 16;  // speed min(16 x 512, 32768) >> 12 = 2 units per tick
  e.knockout_point = {0, -64 * kUnit, 0, 0};
  e.knockout_step();
  // n = 64: -262144 / 64 = -4096 per unit of speed.
  EXPECT_EQ(e.y, -2 * kUnit);
  EXPECT_EQ(e.angle, 20);
  EXPECT_EQ(e.knockout_timer, 17);
  EXPECT_EQ(e.scale_x, (128 - 17) * 32);
  // Within 16 units of the point: removed.
  e.y = -47 * kUnit;
  e.knockout_step();
  EXPECT_EQ(e.removed, 1);
  EXPECT_EQ(g.enemies_present, 0);
  EXPECT_EQ(e.scale_x, 4096);
  // Pause flags other than 0x40 stop the flight.
  Build(Fighter(0, 0), Fighter(0, 0));
  g.flags = 0x04;
  enemy().knockout_mode = 1;
  const std::int32_t y0 = enemy().y;
  enemy().knockout_step();
  EXPECT_EQ(enemy().y, y0);
  g.flags = 0;
}

TEST_F(Damage, KnockoutFadeRemovesTheUnitAfter96Ticks) {
  Build(Fighter(0, 0), Fighter(0, 0));
  auto& g = battle_globals();
  g.enemies_present = 1;
  g.ticks = 4;
  EnemyUnit& e = enemy();
  e.knockout_mode = 2;
  e.knockout_timer = 90;
  e.knockout_step();
  EXPECT_EQ(e.tint[0], 6);
  EXPECT_EQ(e.removed, 0);
  e.knockout_step();  // 94 -> 98
  EXPECT_EQ(e.removed, 1);
  EXPECT_EQ(g.enemies_present, 0);
}

}  // namespace
}  // namespace kv::game::battle

// ---- The low-HP bonus, a plain blow, a miss and the knock-out rules, worked from the damage rules ----

namespace kv::game::battle {
namespace {

// A member attacking an enemy: the member's attack 160, knock-back power 10; the enemy's defence 40 (so 60 with
// its half), weight 4, 300 HP. Every draw scripted to 0 unless a case says otherwise.
class DamageWorked : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.set_up_party_and_math();
    sprite_pool_create();
    units_ = test::MakeBattleUnits({PartyRecordBuilder().id(1).hp(100, 100, 100)},
                                   {PartyRecordBuilder().id(17).hp(300, 300, 300)});
    member_ = units_->member(0);
    enemy_ = units_->enemy(0);
    UnitStats& ms = units_->member_stats(0);
    ms.set_s16(kStatsAttackNow, 160);
    ms.set_s16(kStatsKnockback, 10);
    UnitStats& es = units_->enemy_stats(0);
    es.set_s16(kStatsDefenceNow, 40);
    es.set_s16(kStatsWeight, 4);
  }
  // Installs a program image with the math tables and the eleven low-HP thresholds and bonuses.
  void low_hp_tables(const std::array<std::uint8_t, 11>& thresholds, const std::array<std::uint8_t, 11>& bonuses) {
    test::BattleProgramImage image;
    image.math_tables();
    for (std::uint32_t i = 0; i < 11; ++i) {
      image.put_u8(kLowHpThresholds + i, thresholds[i]);
      image.put_u8(kLowHpBonuses + i, bonuses[i]);
    }
    harness_.install_program_image(image);
  }

  test::BattleHarness harness_;
  std::unique_ptr<test::BattleUnits> units_;
  PartyUnit* member_ = nullptr;
  EnemyUnit* enemy_ = nullptr;
};

// The low-HP bonus (effect (0, 1)): the first threshold at or above the HP percentage picks the bonus. Both
// tables hold plain bytes, so a threshold of 200 catches every percentage and a bonus of 150 adds 150 %.
TEST_F(DamageWorked, LowHpBonusTablesHoldPlainBytes) {
  low_hp_tables({10, 25, 50, 75, 99, 200, 200, 200, 200, 200, 200}, {150, 100, 50, 20, 5, 10, 0, 0, 0, 0, 0});
  struct Case {
    const char* name;
    std::int32_t hp, max_hp;
    std::int32_t damage;  // (d - 60) with d = 160 + 160 x bonus / 100; the random tenth draws 0
  };
  const Case cases[] = {
      {"5 %: threshold 10, bonus 150: d 400", 5, 100, 340},
      {"60 %: threshold 75, bonus 20: d 192", 60, 100, 132},
      {"100 %: only the threshold of 200 holds, bonus 10: d 176", 100, 100, 116},
      {"max HP 0 takes the first entry", 0, 0, 340},
  };
  member_->effect_flags[0] = 0x1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    units_->member_stats(0).set_s32(kStatsHpNow, c.hp);
    units_->member_stats(0).set_s32(kStatsHpMax, c.max_hp);
    static_cast<void>(test::RngDrawLog::Scripted({}));
    EXPECT_EQ(PartyUnit::compute_damage(member_, enemy_, 256, 0, 0), c.damage);
  }
  member_->effect_flags[0] = 0;
  static_cast<void>(test::RngDrawLog::Scripted({}));
  EXPECT_EQ(PartyUnit::compute_damage(member_, enemy_, 256, 0, 0), 100) << "without the effect no bonus";
}

// A plain blow of power 256 on an enemy, the push away from the attacker (k = 10 - 4 = 6), then a crit at 1.5 x.
TEST_F(DamageWorked, APlainBlowAndACritOnAnEnemy) {
  Unit* targets[1] = {enemy_};
  const Vec4 points[1] = {{enemy_->x, enemy_->y, enemy_->z, 0}};
  // Draws: crit (512), luck crit (1024), skill 37 (30), skill 42 (30), evasion (256), skill 41 (40), skill 33 (50),
  // skill 38 (40), the tenth (100 / 10 = 10) = 7, then skill 34, skill 40, target luck.
  static_cast<void>(test::RngDrawLog::Scripted({0, 0, 0, 0, 0, 0, 0, 0, 7}));
  EXPECT_TRUE(apply_damage(member_, 1, targets, points, 256, 9999, 0));
  EXPECT_EQ(units_->enemy_stats(0).s32(kStatsHpNow), 300 - 107);
  EXPECT_EQ(enemy_->pending_knockback, 1);
  EXPECT_EQ(enemy_->push[0], 2 * 4096 * 6) << "2 x cos x k, away from the member on its left";
  EXPECT_EQ(enemy_->push[1], 0);
  EXPECT_EQ(enemy_->last_attacker, member_);
  EXPECT_EQ(member_->last_damage, 107);
  EXPECT_EQ(member_->hit_landed, 1);

  // A crit (chance 512 always holds; no luck draw): power 384, e = 100 x 384 >> 8 = 150, the tenth draws 15 % 15.
  units_->enemy_stats(0).set_s32(kStatsHpNow, 300);
  units_->member_stats(0).set_s16(kStatsCritical, 512);
  static_cast<void>(test::RngDrawLog::Scripted({0, 0, 0, 0, 0, 0, 0, 15}));
  EXPECT_TRUE(apply_damage(member_, 1, targets, points, 256, 9999, 0));
  EXPECT_EQ(units_->enemy_stats(0).s32(kStatsHpNow), 300 - 150);
}

// A blow the enemy evades (evasion 100 against accuracy 0, the draw 99 below it): a guard slide of cos x k, no
// damage, the member's recoil; the call answers false.
TEST_F(DamageWorked, AnEvadedBlowSlidesTheTargetWithoutDamage) {
  units_->enemy_stats(0).set_s16(kStatsEvasionNow, 100);
  member_->miss_recoil = 9;
  Unit* targets[1] = {enemy_};
  const Vec4 points[1] = {{enemy_->x, enemy_->y, enemy_->z, 0}};
  static_cast<void>(test::RngDrawLog::Scripted({0, 0, 0, 0, 99}));
  EXPECT_FALSE(apply_damage(member_, 1, targets, points, 256, 9999, 0));
  EXPECT_EQ(units_->enemy_stats(0).s32(kStatsHpNow), 300);
  EXPECT_EQ(enemy_->pending_knockback, 2);
  EXPECT_EQ(enemy_->push[0], 4096 * 6);
  EXPECT_EQ(member_->hit_landed, 1);
  EXPECT_EQ(member_->hit_stop, 9);
}

// The knock-out rules of an HP change: heals refused under (3, 8) and on a knocked-out unit; the one-shot survival
// (2, 1024) against a blow of a quarter of max HP or more; the luck survival (luck - 75 out of 256).
TEST_F(DamageWorked, ChangeHpKnockOutRules) {
  UnitStats& s = units_->member_stats(0);
  struct Case {
    const char* name;
    std::int32_t hp;
    std::uint8_t status;
    std::array<std::uint32_t, 4> flags;
    std::int16_t luck;
    std::int32_t amount;
    std::uint32_t draw;
    std::int32_t hp_after;
    std::uint8_t pending_after;
    std::uint32_t flag2_after;
  };
  const Case cases[] = {
      {"a plain blow", 100, 0, {}, 0, 30, 0, 70, 0, 0},
      {"a heal stops at max HP", 90, 0, {}, 0, -30, 0, 100, 0, 0},
      {"heals refused", 50, 0, {0, 0, 0, 8}, 0, -30, 0, 50, 0, 0},
      {"no heal for the knocked out", 0, 0x01, {}, 0, -30, 0, 0, 0, 0},
      {"knocked out", 20, 0, {}, 0, 30, 0, 0, 1, 0},
      {"one-shot survival at a quarter", 20, 0, {0, 0, 1024, 0}, 0, 25, 0, 1, 0, 0},
      {"a smaller blow is not enough for it", 20, 0, {0, 0, 1024, 0}, 0, 24, 0, 0, 1, 1024},
      {"luck 100 survives a draw of 24", 20, 0, {}, 100, 30, 24, 1, 0, 0},
      {"luck 100 falls to a draw of 25", 20, 0, {}, 100, 30, 25, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.set_s32(kStatsHpNow, c.hp);
    s.set_u8(kStatsStatus, c.status);
    s.set_s16(kStatsLuckNow, c.luck);
    member_->effect_flags = c.flags;
    member_->pending_state = 0;
    static_cast<void>(test::RngDrawLog::Scripted({c.draw}));
    member_->change_hp(c.amount);
    EXPECT_EQ(s.s32(kStatsHpNow), c.hp_after);
    EXPECT_EQ(member_->pending_state, c.pending_after);
    EXPECT_EQ(member_->effect_flags[2], c.flag2_after);
  }
}

}  // namespace
}  // namespace kv::game::battle
