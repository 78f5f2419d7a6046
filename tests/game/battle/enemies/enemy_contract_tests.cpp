#include "game/battle/enemies/enemy_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/enemy_base.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleUnitsOptions;
using kv::test::MakeBattleUnits;
using kv::test::PartyRecordBuilder;

TEST(EnemyContract, StateToSlotTable) {
  using S = EnemyStateSlot;
  const std::array<S, 21> expected = {
      S::Idle,   S::Walk,     S::Slide,   S::HitReaction, S::HitReaction, S::DeathFade, S::FlyOff,
      S::Idle,   S::Idle,     S::Attack1, S::Attack2,     S::Attack3,     S::Attack4,   S::Attack5,
      S::Charge, S::CastWait, S::Idle,    S::Idle,        S::Idle,        S::Idle,      S::Idle,
  };
  for (std::size_t state = 0; state < expected.size(); ++state) {
    EXPECT_EQ(enemy_state_slot(static_cast<std::uint8_t>(state)), expected[state]) << "state " << state;
  }
  EXPECT_EQ(enemy_state_slot(255), S::Idle);
}

// An enemy kind that overrides every contract slot and records the calls the shared update makes.
class RecordingEnemy : public EnemyUnit {
 public:
  std::int32_t draw(AnimHold hold) override {
    calls.push_back("draw " + std::to_string(hold.value()));
    return 0;
  }
  void walk() override { calls.emplace_back("walk"); }
  void hit_reaction() override { calls.emplace_back("react"); }
  void death_fade() override { calls.emplace_back("fade"); }
  void attack() override { calls.emplace_back("attack1"); }
  void attack_2() override { calls.emplace_back("attack2"); }
  void attack_3() override { calls.emplace_back("attack3"); }
  void attack_4() override { calls.emplace_back("attack4"); }
  void attack_5() override { calls.emplace_back("attack5"); }
  void cast_wait() override { calls.emplace_back("cast"); }
  std::int32_t frame_hook() override {
    calls.emplace_back("hook");
    return hook_answer;
  }
  void on_begin_action(std::int32_t kind) override { calls.push_back("begin " + std::to_string(kind)); }
  void approach_target() override { calls.emplace_back("approach"); }

  std::int32_t hook_answer = 0;
  std::vector<std::string> calls;
};

using kv::test::PlainMemberRecord;
using kv::test::PlainMonsterRecord;

class EnemyContractFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KV_ENEMY_HP");
    ::unsetenv("KV_ENEMY_TRACE");
    enemy_diagnostics_reset();
    harness.install_program_image(kv::test::BattleProgramImage().math_tables());
    runtime::rng_reset();
    stage_globals().area = {-4000 * 4096, -4000 * 4096, 4000 * 4096, 4000 * 4096};
    battle_globals().state = kStateFight;
    battle_globals().game_header = header.data();
  }
  void TearDown() override {
    ::unsetenv("KV_ENEMY_HP");
    ::unsetenv("KV_ENEMY_TRACE");
    enemy_diagnostics_reset();
  }
  std::unique_ptr<kv::test::BattleUnits> units(int enemies, bool recording) {
    std::vector<PartyRecordBuilder> foes;
    for (int i = 0; i < enemies; ++i) foes.push_back(PlainMonsterRecord(static_cast<std::int16_t>(40 + i)));
    BattleUnitsOptions options;
    if (recording) options.make_enemy = [](int) { return std::make_unique<RecordingEnemy>(); };
    return MakeBattleUnits({PlainMemberRecord(1)}, foes, options);
  }

  kv::test::BattleHarness harness;
  std::array<std::uint8_t, 672> header{};
};

// The shared update hands the frame to the slot of the state; slot 31 runs first outside states 5 and 6, and
// stagger ticks hold everything but an ongoing hit reaction.
TEST_F(EnemyContractFrame, SharedUpdateHandsTheFrameToTheSlotOfTheState) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int16_t stagger;
    std::int32_t hook_answer;
    std::uint8_t battle_flags;
    std::vector<std::string> calls;
    std::int16_t stagger_after;
  };
  const Case cases[] = {
      {"idle (paused: no decision)", 0, 0, 0, 0x01, {"hook", "draw 0"}, 0},
      {"state 7 as idle", 7, 0, 0, 0x01, {"hook", "draw 0"}, 0},
      {"state 16 as idle", 16, 0, 0, 0x01, {"hook", "draw 0"}, 0},
      {"walking", 1, 0, 0, 0, {"hook", "walk"}, 0},
      {"light hit reaction", 3, 0, 0, 0, {"hook", "react"}, 0},
      {"heavy hit reaction", 4, 0, 0, 0, {"hook", "react"}, 0},
      {"fading out: no hook", 5, 0, 0, 0, {"fade"}, 0},
      {"attack 1", 9, 0, 0, 0, {"hook", "attack1"}, 0},
      {"attack 2", 10, 0, 0, 0, {"hook", "attack2"}, 0},
      {"attack 3", 11, 0, 0, 0, {"hook", "attack3"}, 0},
      {"attack 4", 12, 0, 0, 0, {"hook", "attack4"}, 0},
      {"attack 5", 13, 0, 0, 0, {"hook", "attack5"}, 0},
      {"casting", 15, 0, 0, 0, {"hook", "cast"}, 0},
      {"hook takes the frame in an attack: nothing drawn", 9, 0, 1, 0, {"hook"}, 0},
      {"hook takes the frame while walking", 1, 0, -1, 0, {"hook"}, 0},
      {"staggered attack: held drawing only", 9, 5, 0, 0, {"hook", "draw 1"}, 3},
      {"staggered walk", 1, 1, 0, 0, {"hook", "draw 1"}, 0},
      {"staggered reaction still reacts", 3, 5, 0, 0, {"hook", "react"}, 5},
      {"flying off: no hook", 6, 0, 0, 0, {"draw 0"}, 0},
      {"sliding on", 2, 0, 0, 0, {"hook", "draw 0"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(1, true);
    auto& e = *static_cast<RecordingEnemy*>(u->enemy(0));
    battle_globals().flags = c.battle_flags;
    battle_globals().ticks = 2;
    e.state = c.state;
    e.cooldown = c.stagger;
    e.hook_answer = c.hook_answer;
    e.jump_countdown = 5;  // a slide with ticks left
    e.common_update();
    EXPECT_EQ(e.calls, c.calls);
    EXPECT_EQ(e.cooldown, c.stagger_after);
    if (c.state == 2) {
      EXPECT_EQ(e.jump_countdown, 3) << "the slide counts down by the ticks";
    }
  }
}

// A slide whose time is up puts the enemy at its destination and ends in slot 12 (idle, drawn once).
TEST_F(EnemyContractFrame, SlideEndsAtItsDestinationInSlot12) {
  auto u = units(1, true);
  auto& e = *static_cast<RecordingEnemy*>(u->enemy(0));
  battle_globals().ticks = 2;
  e.state = 2;
  e.jump_countdown = 2;
  e.destination = {7 * 4096, 0, -3 * 4096, 0};
  e.common_update();
  EXPECT_EQ(e.calls, (std::vector<std::string>{"hook", "draw 0"}));
  EXPECT_EQ(e.state, 0);
  EXPECT_EQ(e.x, 7 * 4096);
  EXPECT_EQ(e.z, -3 * 4096);
}

// A light hit during an action tells slot 33 with 0 first, then the reaction puts the enemy in state 3 and
// slot 23 runs that frame.
TEST_F(EnemyContractFrame, LightHitDuringAnActionInterruptsIt) {
  auto u = units(1, true);
  auto& e = *static_cast<RecordingEnemy*>(u->enemy(0));
  e.state = 9;
  e.action = 1;
  e.pending_knockback = 1;
  e.common_update();
  ASSERT_FALSE(e.calls.empty());
  EXPECT_EQ(e.calls.front(), "begin 0");
  EXPECT_EQ(e.state, 3);
  EXPECT_EQ(e.calls.back(), "react");
}

// begin_action clears action counters A and B for a physical action, A and D for a spell, and leaves C.
TEST_F(EnemyContractFrame, BeginActionClearsItsCounters) {
  struct Case {
    std::uint8_t action;
    std::array<std::int32_t, 4> after;  // A to D
  };
  const Case cases[] = {{1, {0, 0, 3, 4}}, {5, {0, 0, 3, 4}}, {6, {0, 2, 3, 0}}};
  for (const Case& c : cases) {
    auto u = units(1, true);
    auto& e = *static_cast<RecordingEnemy*>(u->enemy(0));
    e.action = c.action;
    e.state_timer = 1;
    e.action_counter_b = 2;
    e.action_counter_c = 3;
    e.action_counter_d = 4;
    e.begin_action();
    EXPECT_EQ((std::array<std::int32_t, 4>{e.state_timer, e.action_counter_b, e.action_counter_c, e.action_counter_d}),
              c.after)
        << "action " << int{c.action};
  }
}

// KV_ENEMY_TRACE: one line per frame, written (first thing in the shared update) by the first enemy present and
// not removed, with a segment for every enemy and party member.
TEST_F(EnemyContractFrame, TraceWritesOneLinePerFrameFromTheFirstEnemyPresent) {
  ::setenv("KV_ENEMY_TRACE", "1", 1);
  enemy_diagnostics_reset();
  auto u = units(2, true);
  battle_globals().flags = 0x01;  // paused: no decisions, the trace alone
  runtime::runtime_instance().vblank_count = 1234;
  EnemyUnit& e0 = *u->enemy(0);
  EnemyUnit& e1 = *u->enemy(1);
  e1.state = 9;
  e1.action = 1;
  e1.state_timer = 7;
  e1.action_counter_c = -2;
  const auto frame = [&] {
    kv::test::LogCapture log;
    e0.common_update();
    e1.common_update();
    return log.text();
  };
  // Enemies at x 200 and 260, z -60 and -20; the member at x -200, z -60; monster types 40 and 41.
  EXPECT_EQ(frame(),
            "[enemy] vblank 1234 rng 0 e0 t28 s0 k0 r0 d0 x200 y0 z-60 hp300 c0,0,0,0 | "
            "e1 t29 s9 k1 r0 d0 x260 y0 z-20 hp300 c7,0,-2,0 | p0 s0 x-200 z-60 hp500\n");
  e0.removed = 1;
  const std::string second = frame();
  EXPECT_EQ(second.substr(0, second.find(" | ")),
            "[enemy] vblank 1234 rng 0 e0 t28 s0 k0 r1 d0 x200 y0 z-60 hp300 c0,0,0,0");
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << "written once, by enemy slot 1";
  e1.removed = 1;
  const std::string third = frame();
  EXPECT_EQ(std::count(third.begin(), third.end(), '\n'), 2) << "nobody left: every caller writes";
}

// The knock-out fade counts in action counter A: the trace's first counter runs from 0 by the frame's ticks while
// the enemy fades in state 5 (the knock-out clears whatever count the enemy's last action left there).
TEST_F(EnemyContractFrame, TraceShowsTheDeathFadeCountingInCounterA) {
  ::setenv("KV_ENEMY_TRACE", "1", 1);
  enemy_diagnostics_reset();
  auto u = units(2, false);  // a second enemy stands, so the knock-out does not end the fight
  BattleGlobals& g = battle_globals();
  g.flags = 0;
  g.ticks = 3;
  EnemyUnit& e0 = *u->enemy(0);
  e0.state = 9;
  e0.state_timer = 37;   // left by the attack the knock-out cuts short
  e0.pending_state = 1;  // fade out
  const auto frame = [&] {
    kv::test::LogCapture log;
    e0.common_update();
    const std::string text = log.text();
    return text.substr(0, text.find(" | "));
  };
  frame();  // the knock-out lands; the first fade step counts 3
  EXPECT_EQ(e0.state, 5);
  for (const char* expected : {" s5 k0 r0 d0 x200 y0 z-60 hp0 c3,", " s5 k0 r0 d0 x200 y0 z-60 hp0 c6,"}) {
    const std::string line = frame();
    EXPECT_NE(line.find(expected), std::string::npos) << line;
  }
  EXPECT_EQ(e0.state_timer, 9);
}

// Trace mode 3 adds every live shot with its owner as an enemy slot, -1 for a non-enemy owner, 255 for none.
TEST_F(EnemyContractFrame, TraceModeThreeListsTheShots) {
  auto u = units(2, true);
  shot_pool_create();
  Shot* a = shot_spawn(0x16);
  Shot* b = shot_spawn(2);
  Shot* c = shot_spawn(7);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  a->owner = u->enemy(1);
  a->x = 10 * 4096 + 5;
  a->z = -5 * 4096;
  a->anim = 3;
  a->hit_landed = 1;
  b->owner = u->member(0);
  c->owner = nullptr;
  c->y = -8 * 4096;
  const std::string line = enemy_trace_line(u->enemy(0), '3');
  EXPECT_EQ(line.substr(line.find(" | shots")),
            " | shots k16/e1/10,0,-5/a3/h1 k2/e-1/0,0,0/a0/h0 k7/e255/0,-8,0/a0/h0");
  EXPECT_EQ(enemy_trace_line(u->enemy(1), '3'), "") << "enemy slot 0 writes the line";
  shot_pool_destroy();
}

// KV_ENEMY_HP: frames:index:hp, counted from the first frame of the run's first fight; pokes once and prints
// its line (also for an index with no enemy); a value that does not parse does nothing, frame after frame.
TEST_F(EnemyContractFrame, HpPokeOnceAfterTheFramesOfTheFirstFight) {
  struct Case {
    const char* value;
    std::vector<std::string> lines;  // at vblank 100 (fight starts), 129, 130, 200
    std::int32_t hp1_after;
  };
  const Case cases[] = {
      {"30:1:5", {"", "", "[enemy] hp of 1 poked to 5 at vblank 130\n", ""}, 5},
      {"0:1:-7", {"[enemy] hp of 1 poked to -7 at vblank 100\n", "", "", ""}, -7},
      {"30:9:5", {"", "", "[enemy] hp of 9 poked to 5 at vblank 130\n", ""}, 300},
      {"30:3:5", {"", "", "[enemy] hp of 3 poked to 5 at vblank 130\n", ""}, 300},
      {"30:1", {"", "", "", ""}, 300},
      {"x:1:5", {"", "", "", ""}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("KV_ENEMY_HP", c.value, 1);
    enemy_diagnostics_reset();
    auto u = units(2, false);
    battle_globals().state = kStateOpening;
    runtime::runtime_instance().vblank_count = 50;
    {
      kv::test::LogCapture log;
      enemy_common_update(u->enemy(0));
      EXPECT_EQ(log.text(), "") << "before the fight nothing counts";
    }
    battle_globals().state = kStateFight;
    const std::array<std::uint64_t, 4> vblanks = {100, 129, 130, 200};
    for (std::size_t i = 0; i < vblanks.size(); ++i) {
      runtime::runtime_instance().vblank_count = vblanks[i];
      kv::test::LogCapture log;
      enemy_common_update(u->enemy(0));
      enemy_common_update(u->enemy(1));
      EXPECT_EQ(log.text(), c.lines[i]) << "vblank " << vblanks[i];
    }
    EXPECT_EQ(u->enemy_stats(1).s32(28), c.hp1_after);
    EXPECT_EQ(u->enemy_stats(0).s32(28), 300);
  }
  // A later battle of the same run is not poked again.
  ::setenv("KV_ENEMY_HP", "30:1:5", 1);
  enemy_diagnostics_reset();
  {
    auto u = units(2, false);
    runtime::runtime_instance().vblank_count = 100;
    enemy_common_update(u->enemy(0));
    runtime::runtime_instance().vblank_count = 140;
    enemy_common_update(u->enemy(0));
  }
  auto later = units(2, false);
  kv::test::LogCapture log;
  runtime::runtime_instance().vblank_count = 1000;
  enemy_common_update(later->enemy(0));
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(later->enemy_stats(1).s32(28), 300);
}

// A whole run with both diagnostics: one trace line per frame holding e0, e1 and p0, from vblank to vblank, and
// one HP poke of enemy slot 1 whose HP the following trace lines show.
TEST(EnemyDiagnosticsRun, TraceLinesAndOneHpPokeInARealBattle) {
  kv::test::TempDir dir;
  kv::test::BattleRunDisc disc;
  disc.fight({100, 80});
  const auto cue = disc.write(dir.path() / "disc");
  const kv::test::ShellRun r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue, "--frames 300 --battle 1:3",
      "KV_BATTLE_PARTY=1 KV_BATTLE_POKE=4:56=5/1 KV_BATTLE_QUIT_AT_EXIT=1 KV_ENEMY_TRACE=1 KV_ENEMY_HP=30:1:5");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::istringstream in(r.output);
  std::string line;
  int pokes = 0;
  int traces = 0;
  long long last_vblank = -1;
  bool seen_poked_hp = false;
  while (std::getline(in, line)) {
    if (line.rfind("[enemy] hp of ", 0) == 0) {
      ++pokes;
      EXPECT_EQ(line.substr(0, 31), "[enemy] hp of 1 poked to 5 at v") << line;
      continue;
    }
    if (line.rfind("[enemy] vblank ", 0) != 0) continue;
    ++traces;
    const long long vblank = std::stoll(line.substr(15));
    EXPECT_GT(vblank, last_vblank) << "two lines in one frame: " << line;
    last_vblank = vblank;
    for (const char* seg : {" e0 t5 ", " | e1 t6 ", " | p0 s"}) EXPECT_NE(line.find(seg), std::string::npos) << line;
    if (pokes == 1 && line.find(" | e1 t6 ") != std::string::npos &&
        line.find(" hp5 c", line.find(" | e1 t6 ")) != std::string::npos) {
      seen_poked_hp = true;
    }
  }
  EXPECT_EQ(pokes, 1) << r.output.substr(0, 4000);
  EXPECT_GT(traces, 30);
  EXPECT_TRUE(seen_poked_hp);
}

// Trace mode 2 in a whole run: after the battle state, the pause flags and the enemies' think counters, each line
// shows party member 0's action counter A and its unit class byte, which is 0 for a party unit (character 1
// stands in slot 0, so a character id in its place would read 1).
TEST(EnemyDiagnosticsRun, TraceModeTwoShowsTheMembersUnitClassByte) {
  kv::test::TempDir dir;
  kv::test::BattleRunDisc disc;
  disc.fight({100, 80});
  const auto cue = disc.write(dir.path() / "disc");
  const kv::test::ShellRun r =
      kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 200 --battle 1:3",
                                 "KV_BATTLE_PARTY=1 KV_BATTLE_POKE=4:56=5/1 KV_BATTLE_QUIT_AT_EXIT=1 KV_ENEMY_TRACE=2");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::istringstream in(r.output);
  int traces = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[enemy] vblank ", 0) != 0) continue;
    ++traces;
    const std::size_t pc = line.find(" pc ");
    ASSERT_NE(pc, std::string::npos) << line;
    EXPECT_NE(line.find(" | st", 0), std::string::npos) << line;
    int counter = 0, unit_class = -1, gate = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + pc, " pc %d pa %d gate %d", &counter, &unit_class, &gate), 3) << line;
    EXPECT_EQ(unit_class, 0) << line;
  }
  EXPECT_GT(traces, 30);
}

}  // namespace
}  // namespace kv::game::battle
