// The default bodies of the battle class slots: the answers callers rely on for a class that keeps them, the
// task table skipping a task whose per-frame slot is a default body, and a default slot 14 making hit
// resolution draw no chance numbers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/hud/battle_windows.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;

// A member that records the voice lines its slot 43 is asked for.
class VoiceMember : public PartyUnit {
 public:
  std::vector<std::pair<std::int32_t, std::int32_t>> lines;
  void voice(std::int32_t line, std::int32_t argument) override { lines.emplace_back(line, argument); }
};

// A window that overrides its body (slot 3) and counts the frames it ran.
class CountingWindow : public BWindow {
 public:
  CountingWindow() : BWindow(1) {}
  void body() override { ++runs; }
  int runs = 0;
};

// A window that keeps both default slots 2 and 3.
class PlainWindow : public BWindow {
 public:
  PlainWindow() : BWindow(1) {}
};

// A task counting its runs.
class CountingTask : public Task {
 public:
  void update() override { ++runs; }
  int runs = 0;
};

TEST(DefaultSlots, BaseUnitsGiveTheTrivialAnswersWithoutRandomDraws) {
  Unit unit;
  EnemyUnit enemy;
  enemy.kill_class_byte = 2;
  for (Unit* u : {&unit, static_cast<Unit*>(&enemy)}) {
    SCOPED_TRACE(u == &unit ? "Unit" : "EnemyUnit");
    const RngDrawLog draws;
    for (std::int32_t word = 0; word < 4; ++word) EXPECT_FALSE(u->flag_test(word, 0xFFFFFFFFu));
    u->ability_proc(5, 1, 0xFFFFFFFFu, 100);  // slot 17: nothing, and no draw even at 100 %
    u->set_flags(0, 0xFFu);
    EXPECT_FALSE(u->flag_test(0, 0xFFu));  // slot 19 is empty: slot 14 still answers false
    EXPECT_EQ(u->data_byte(34), 0);
    EXPECT_EQ(draws.count(), 0u);
  }
  EXPECT_EQ(unit.kill_class(), 0);
  EXPECT_EQ(enemy.kill_class(), 2);  // the enemy's class byte from its record
  EXPECT_EQ(enemy.frame_hook(), 0);
}

TEST(DefaultSlots, PartyKillerSlotsOfTheBaseClass) {
  VoiceMember m;
  EXPECT_EQ(m.killer_set_cost(0), 0);
  EXPECT_EQ(m.killer_move_cost(1), 0);
  EXPECT_EQ(m.pick_killer_set(), -1);
  m.killer_voice(3, 7);  // slot 39: slot 43 with line 2n and the same argument
  m.killer_voice(0, -1);
  EXPECT_EQ(m.lines, (std::vector<std::pair<std::int32_t, std::int32_t>>{{6, 7}, {0, -1}}));
  m.talking = 1;
  m.on_revive();  // slot 20 clears the busy mark
  EXPECT_EQ(m.talking, 0);
}

TEST(DefaultSlots, TaskTableSkipsTasksWhoseUpdateIsADefaultBody) {
  kv::test::BattleHarness harness;
  harness.put_party_blocks();
  BObj anchor;
  Unit unit;
  PlainWindow plain;
  CountingWindow counting;
  CountingTask skipped;
  skipped.idle_update = 1;  // as a default body leaves it: the table must not call the task
  task_add(&anchor, 0);
  task_add(&unit, 2);
  task_add(&plain, 0);
  task_add(&counting, 0);
  task_add(&skipped, 1);
  for (int frame = 0; frame < 3; ++frame) run_battle_tasks();
  EXPECT_EQ(anchor.idle_update, 1);
  EXPECT_EQ(unit.idle_update, 1);
  EXPECT_EQ(plain.idle_update, 1);  // neither slot 2 nor slot 3 overridden: costs nothing from then on
  EXPECT_EQ(counting.idle_update, 0);
  EXPECT_EQ(counting.runs, 3);  // an overridden body runs every frame
  EXPECT_EQ(skipped.runs, 0);
  for (Task* t : std::vector<Task*>{&anchor, &unit, &plain, &counting, &skipped}) task_remove(t);
}

// An enemy whose flag tests all answer true.
class FlaggedEnemy : public EnemyUnit {
 public:
  bool flag_test(std::int32_t, std::uint32_t) override { return true; }
};

TEST(DefaultSlots, HitResolutionOnDefaultEnemiesDrawsNoChanceNumbers) {
  kv::test::BattleHarness harness;
  harness.set_up_party_and_math();
  runtime::warn_once_reset();
  kv::test::BattleUnitsOptions options;
  options.make_enemy = [](int slot) {
    return slot == 2 ? std::unique_ptr<EnemyUnit>(std::make_unique<FlaggedEnemy>()) : std::make_unique<EnemyUnit>();
  };
  auto units = kv::test::MakeBattleUnits(
      {PartyRecordBuilder().id(1).hp(500, 500, 500)},
      {PartyRecordBuilder().id(17).hp(300, 300, 300), PartyRecordBuilder().id(18).hp(300, 300, 300),
       PartyRecordBuilder().id(19).hp(300, 300, 300)},
      options);
  EnemyUnit& attacker = *units->enemy(0);
  const Vec4 points[] = {{0, 0, 0, 0}};
  // The same scripted draws for each call: high values, so that no chance below 100 fires.
  const std::vector<std::uint32_t> script(20, 99999);
  auto draws_of = [&](const std::function<void()>& step) {
    const RngDrawLog log = RngDrawLog::Scripted(script, 99999);
    step();
    return log.count();
  };
  // The draws of the hit check itself (its dodge and damage draws are its own).
  const std::uint32_t own = draws_of([&] { (void)PartyUnit::hit_check(&attacker, units->enemy(1), 40, 1, 0); });
  Unit* plain[] = {units->enemy(1)};
  const std::uint32_t with_defaults =
      draws_of([&] { attacker.resolve_hits(&attacker, 1, plain, points, 40, 74, 0, false, 0); });
  EXPECT_EQ(with_defaults, own + 1);  // only the block draw below 1024 is added
  Unit* flagged[] = {units->enemy(2)};
  const std::uint32_t with_flags =
      draws_of([&] { attacker.resolve_hits(&attacker, 1, flagged, points, 40, 74, 0, false, 0); });
  EXPECT_GT(with_flags, own + 1);  // the same hit on a class whose slot 14 answers true draws its chances
}

}  // namespace
}  // namespace kv::game::battle
