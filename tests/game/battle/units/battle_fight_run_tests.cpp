// Fights of the battle: a blocked enemy stepping aside in-process, and whole-program fight runs (korvane started
// with --battle on the fixture disc) of two fixture members against two enemies of the base behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/enemy_base.h"
#include "game/title/memcard_manager.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/units_trace.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::battle {
namespace {

constexpr std::int32_t kWhole = 4096;  // one world unit

// An enemy whose drawing answers frame 0 without sprite data.
class FrameZeroEnemy : public EnemyUnit {
 public:
  std::int32_t draw(AnimHold) override { return 0; }
};

class EnemyStepAside : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.install_program_image(kv::test::BattleProgramImage().math_tables());
    runtime::rng_reset();
    stage_globals().area = {-4000 * kWhole, -4000 * kWhole, 4000 * kWhole, 4000 * kWhole};
    battle_globals().state = kStateFight;
    battle_globals().game_header = header.data();
  }

  kv::test::BattleHarness harness;
  std::array<std::uint8_t, 672> header{};
};

// A member standing on the enemy's place for more than 29 ticks: the enemy takes the sidestep of the units
// (64.0 away in x when the two stand apart in x, else in z away from the member), slides it over 18 ticks with no
// vertical speed, and then stands idle on the point 64.0 away.
TEST_F(EnemyStepAside, BlockedEnemySlidesAsideAndStandsOnItsDestination) {
  struct Case {
    const char* name;
    std::int32_t member_dx, member_dz;  // whole units from the enemy
    std::int32_t step_x, step_z;        // the step aside, 64.0 = 0x40000
    std::int32_t facing_x;
  };
  // 0x40000 / 18 = 14563 (truncated).
  const Case cases[] = {
      {"member on the right: step left, still facing it", 20, 0, -0x40000, 0, 409600},
      {"member on the left: step right", -20, 0, 0x40000, 0, -409600},
      {"member in line in x, below in z: step up in z", 1, -10, 0, 0x40000, 0},
      {"member in line in x, above in z: step down in z", 1, 10, 0, -0x40000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::BattleUnitsOptions options;
    options.make_enemy = [](int) { return std::make_unique<FrameZeroEnemy>(); };
    auto units = kv::test::MakeBattleUnits({kv::test::PartyRecordBuilder().id(1).hp(500, 500, 500)},
                                           {kv::test::PartyRecordBuilder().id(40).hp(300, 300, 300)}, options);
    EnemyUnit& e = *units->enemy(0);
    PartyUnit& m = *units->member(0);
    for (Unit* u : {static_cast<Unit*>(&e), static_cast<Unit*>(&m)}) {
      u->half_width = 16;
      u->half_depth = 16;
      u->height = 16;
    }
    m.x = e.x + c.member_dx * kWhole;
    m.z = e.z + c.member_dz * kWhole;
    const std::array<std::int32_t, 3> start{e.x, e.y, e.z};
    battle_globals().ticks = 10;
    e.blocked_ticks = 25;
    e.think_counter = 1;
    e.facing = {0, 0, 0};
    e.common_update();
    EXPECT_EQ(e.state, kEnemySlide);
    EXPECT_EQ(e.jump_countdown, 18);
    EXPECT_EQ(e.velocity[0], c.step_x / 18);
    EXPECT_EQ(e.velocity[1], 0);
    EXPECT_EQ(e.velocity[2], c.step_z / 18);
    EXPECT_EQ(e.facing[0], c.facing_x);
    EXPECT_EQ(e.destination[0], start[0] + c.step_x);
    EXPECT_EQ(e.destination[2], start[2] + c.step_z);
    EXPECT_EQ(e.blocked_by_unit, 1);
    EXPECT_EQ(e.blocked_ticks, 0);
    e.common_update();  // countdown 18 -> 8: one slide step of the velocity per tick
    EXPECT_EQ(e.x, start[0] + 10 * (c.step_x / 18));
    EXPECT_EQ(e.z, start[2] + 10 * (c.step_z / 18));
    e.common_update();  // countdown below 1: on the destination, idle
    EXPECT_EQ((std::array{e.x, e.y, e.z}), (std::array{start[0] + c.step_x, start[1], start[2] + c.step_z}));
    EXPECT_EQ(e.state, kEnemyIdle);
  }
}

}  // namespace
}  // namespace kv::game::battle

namespace {

using kv::test::Hp;
using kv::test::ReadUnitsLines;
using kv::test::UnitsLine;

// Distance (world units, rounded down) from enemy e to the nearest member of the line.
long long NearestMember(const UnitsLine& line, const std::string& e) {
  const auto& en = line.units.at(e);
  long long best = -1;
  for (const char* p : {"p0", "p1"}) {
    const auto& m = line.units.at(p);
    const double dx = static_cast<double>(m[0] - en[0]) / 4096.0;
    const double dz = static_cast<double>(m[1] - en[1]) / 4096.0;
    const auto d = static_cast<long long>(std::sqrt(dx * dx + dz * dz));
    if (best < 0 || d < best) best = d;
  }
  return best;
}

// Two fixture members (characters 1 and 2, their sprite and killer-move files on the disc) against the two enemies
// of the roster, every sprite frame boxed so that attacks land.
class BattleFightRun : public ::testing::Test {
 protected:
  kv::test::ShellRun run(const std::array<std::int32_t, 2>& enemy_hp, const std::string& input) {
    kv::test::BattleRunDisc disc;
    disc.party = {{0, 1, {}}, {1, 2, {}}};
    disc.fight(enemy_hp);
    const auto cue = disc.write(dir.path() / "disc");
    return kv::test::RunKorvaneOnDisc(
        dir.path(), cue, "--frames 1500 --battle 1:3" + (input.empty() ? std::string() : " --input " + input),
        // Both members on tactics setting 5 (stand by, byte 56 of their 208-byte records in block 4): only the
        // pad moves them.
        "KV_BATTLE_PARTY=1,2 KV_BATTLE_POKE=4:56=5/1,4:264=5/1 KV_BATTLE_UNITS=100000 KV_BATTLE_CAM=1 "
        "KV_BATTLE_QUIT_AT_EXIT=1");
  }

  kv::test::TempDir dir;
};

// Without the pad the members stand (tactics setting 5): the enemies think, choose
// the nearest member, walk up to it and hit it until both members are out; the battle leaves as lost (outcome 2).
// A second run prints the same unit lines: the same draws in the same order.
TEST_F(BattleFightRun, EnemiesCloseInAndKnockOutAStandingParty) {
  const auto first = run({100, 80}, "");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const std::string& out = first.output;
  EXPECT_EQ(out.find("party data entry"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  std::vector<std::string> texts;
  const std::vector<UnitsLine> units = ReadUnitsLines(out, &texts);
  ASSERT_GE(units.size(), 10u) << out;
  // The loader built both members from their records (hero data of characters 1 and 2).
  for (const char* name : {"p0", "p1", "e0", "e1"}) ASSERT_EQ(units.front().units.count(name), 1u) << name;
  EXPECT_GT(Hp(units.front(), "p0"), 0);
  EXPECT_GT(Hp(units.front(), "p1"), 0);
  // Each enemy comes nearer a member than it started, into the reach of its attack box (96.0 + the body's 32.0);
  // e0 starts far from both.
  EXPECT_GT(NearestMember(units.front(), "e0"), 300);
  for (const char* e : {"e0", "e1"}) {
    SCOPED_TRACE(e);
    long long nearest = NearestMember(units.front(), e);
    for (const UnitsLine& line : units) nearest = std::min(nearest, NearestMember(line, e));
    EXPECT_LT(nearest, NearestMember(units.front(), e));
    EXPECT_LT(nearest, 128);
  }
  // Member HP only falls, in contact hits, down to 0; the enemies are never hit.
  std::array<int, 2> hits{};
  for (std::size_t i = 1; i < units.size(); ++i) {
    for (int m = 0; m < 2; ++m) {
      const std::string name = "p" + std::to_string(m);
      EXPECT_LE(Hp(units[i], name), Hp(units[i - 1], name)) << texts[i];
      if (Hp(units[i], name) < Hp(units[i - 1], name)) ++hits[static_cast<std::size_t>(m)];
    }
    EXPECT_EQ(Hp(units[i], "e0"), 100);
    EXPECT_EQ(Hp(units[i], "e1"), 80);
  }
  EXPECT_GE(hits[0], 2);
  EXPECT_GE(hits[1], 2);
  EXPECT_EQ(Hp(units.back(), "p0"), 0);
  EXPECT_EQ(Hp(units.back(), "p1"), 0);
  EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 2 battle frames "), std::string::npos) << out;

  const auto second = run({100, 80}, "");
  std::vector<std::string> again;
  ReadUnitsLines(second.output, &again);
  EXPECT_EQ(again, texts);
}

// The pad: square held with right walks the controlled member (slot 0) by hand to the right, straight along x,
// while the other member stays; cross opens target selection on the cursor enemy and cross again orders the
// attack, pressed again and again. The member walks up to its target and hits it; when the last enemy is knocked
// out the victory starts (state 3 on the camera line after that line) and the battle leaves as won (outcome 0).
TEST_F(BattleFightRun, HandWalkAndAttackOrdersWinTheFight) {
  std::string input = "350:square+right,400:none";
  for (int f = 420; f < 1400; f += 16) input += "," + std::to_string(f) + ":cross," + std::to_string(f + 4) + ":none";
  const auto r = run({10, 10}, input);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  const std::vector<UnitsLine> units = ReadUnitsLines(out);
  ASSERT_GE(units.size(), 10u) << out;

  // The hand walk: from the line after vblank 350 to the one of 400, p0 moves right on every line with its z
  // unchanged.
  const auto line_at = [&](long long b) -> const UnitsLine& {
    for (const UnitsLine& line : units) {
      if (line.b >= b) return line;
    }
    return units.back();
  };
  const UnitsLine& before = line_at(352);
  const UnitsLine& after = line_at(400);
  EXPECT_GT(after.units.at("p0")[0] - before.units.at("p0")[0], 200 * 4096) << out;
  EXPECT_EQ(after.units.at("p0")[1], before.units.at("p0")[1]);
  for (std::size_t i = 1; i < units.size(); ++i) {
    if (units[i].b <= 352 || units[i].b > 400) continue;
    EXPECT_GT(units[i].units.at("p0")[0], units[i - 1].units.at("p0")[0]) << "b " << units[i].b;
  }

  // Both enemies fall to 0 through hits; the last one's fall starts the victory.
  long long last_standing = -1;
  for (const UnitsLine& line : units) {
    if (Hp(line, "e0") > 0 || Hp(line, "e1") > 0) last_standing = line.b;
  }
  EXPECT_EQ(Hp(units.back(), "e0"), 0);
  EXPECT_EQ(Hp(units.back(), "e1"), 0);
  EXPECT_GT(Hp(units.back(), "p0"), 0);
  EXPECT_LT(Hp(units.back(), "p0"), Hp(units.front(), "p0"));  // hit on the way too
  long long victory = -1;
  for (std::size_t at = out.find("[battle] cam v"); at != std::string::npos; at = out.find("[battle] cam v", at + 1)) {
    long long v = 0, f = 0;
    int ticks = 0, st = 0;
    if (std::sscanf(out.c_str() + at, "[battle] cam v%lld f %lld ticks %d st %d", &v, &f, &ticks, &st) == 4 &&
        st == 3) {
      victory = f;
      break;
    }
  }
  ASSERT_NE(victory, -1) << out;
  EXPECT_GT(victory, last_standing);
  EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 0 battle frames "), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
}

// The disc carries the battle's sound effects (effect n records heard number n); the debug start finds no bank
// loaded yet and installs them from archive entries 8 and 9, with the boot executable's sound tables. The select
// button asks for the
// taunt, which a member may use once per battle: pressed twice, at least the second press is refused, and the
// refusal plays sound 7 through the sound driver, which records heard number 7 (bit 6 of the game header's heard
// table) under a check word that still matches the table. The dump of the game header at the battle's exit shows
// it; no order was taken (the order sound 3 was never heard; sound 2 is heard from the result page that turns
// after the fight), so the enemies knock the party out.
TEST_F(BattleFightRun, RefusedOrderPlaysSoundSevenAndIsHeard) {
  kv::test::BattleRunDisc disc;
  disc.party = {{0, 1, {}}, {1, 2, {}}};
  disc.fight({100, 80}).sound_effects();
  const auto cue = disc.write(dir.path() / "disc");
  const auto dump = dir.path() / "battle_blocks.bin";
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue, "--frames 1500 --battle 1:3 --input 350:select,354:none,380:select,384:none",
      "KV_BATTLE_PARTY=1,2 KV_BATTLE_POKE=4:56=5/1,4:264=5/1 KV_BATTLE_QUIT_AT_EXIT=1 KV_BATTLE_DUMP=" +
          kv::test::ShellQuote(dump.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  EXPECT_EQ(out.find("no boot executable"), std::string::npos) << out;
  EXPECT_EQ(out.find("boot executable's tables are unavailable"), std::string::npos) << out;
  EXPECT_EQ(out.find("unknown effect script word"), std::string::npos) << out;  // every effect played is the table's
  ASSERT_NE(out.find("[battle] exit: encounter 1 outcome 2 battle frames "), std::string::npos) << out;
  ASSERT_NE(out.find("[battle] handoffs 2/3/4/6 written to "), std::string::npos) << out;

  // Block 2 (the game header, 672 bytes) comes first in the dump.
  const std::vector<std::uint8_t> file = kv::test::read_file(dump);
  ASSERT_GE(file.size(), 672u);
  const auto heard = [&](std::uint32_t number) {
    const std::uint32_t bit = number - 1;
    return ((file[416 + bit / 8] >> (bit % 8)) & 1) != 0;
  };
  EXPECT_TRUE(heard(7));
  EXPECT_TRUE(heard(2));  // the result page of the lost fight turns with sound 2
  EXPECT_FALSE(heard(3));
  const std::span<const std::uint8_t, 672> header(file.data(), 672);
  const std::uint32_t check = static_cast<std::uint32_t>(header[80]) | static_cast<std::uint32_t>(header[81]) << 8 |
                              static_cast<std::uint32_t>(header[82]) << 16 |
                              static_cast<std::uint32_t>(header[83]) << 24;
  EXPECT_EQ(check, kv::game::title::header_check_word(header.subspan<416, 256>()));
}

}  // namespace
