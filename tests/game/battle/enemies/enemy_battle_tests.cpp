// Enemy kinds in whole battles: the splitting kinds from the party build to the battle's exit, in process with
// their modules injected, and one korvane run whose roster carries their blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/enemy_base.h"
#include "game/field/core/battle_handover.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::battle {
namespace {

using kv::test::EnemyRosterBuilder;

using kv::test::kUnit;

using kv::test::enemies::current_hp;

using kv::test::Occurrences;

// The registry row of a kind by name.
const EnemyKind& registry_row(const std::string& name) {
  for (const EnemyKind& row : enemy_kind_table()) {
    if (name == row.name) return row;
  }
  ADD_FAILURE() << name;
  return enemy_kind_table()[0];
}

// Sprite kind 0 of the roster: animations 0..15 play sequence 0, twelve one-tick frames whose image carries a
// body box and attack boxes on both sides, so that every action kind's animation plays past frame 7 and attacks
// land.
void give_fighting_frames(EnemyRosterBuilder& roster) { kv::test::enemies::give_fighting_frames(roster, 16); }

// Placed enemy i fights: a body, a walking speed and the target branch of the think on 255 in 1024.
void make_fighter(EnemyRosterBuilder& roster, std::size_t i, std::int32_t hp) {
  roster.stats(i, hp, 20, 30);
  kv::test::enemies::give_fighter_body(roster.record(i));
}

// ---- In the battle program, modules injected ----

// A battle of one enemy of `kind` (monster type `type`, 4000 HP, its module injected into its code slot) against
// one member (character 1, 9000 HP), started and run past the party build and the opening until the enemy
// stands; the stage area is made wide and the member stands 300 units from the enemy.
class SplittingBattle {
 public:
  SplittingBattle(const char* kind, std::int16_t type) : row_(registry_row(kind)) {
    runtime::warn_once_reset();
    runtime::rng_reset();
    disc::code_module_reset();
    enemy_registry_reset();
    log_ = std::make_unique<kv::test::LogCapture>();
    harness_ = std::make_unique<kv::test::BattleHarness>();
    EnemyRosterBuilder roster;
    give_fighting_frames(roster);
    roster.place({type, 0, 0, 0, 0, 0});
    make_fighter(roster, 0, 4000);
    kv::test::enemies::load_roster_module(roster, kv::test::KindCodeBlockRecipe(row_));

    // The program image's math and camera tables, so that the view turns and the units are projected and drawn.
    kv::test::BattleProgramImage image;
    image.math_tables().opening_camera_modes({1, 8, 9, 13});
    std::array<std::uint8_t, 18> priorities{};
    priorities.fill(1);
    image.camera_priorities(priorities);
    started_ = kv::test::enemies::start_harness_battle(
        *harness_, roster, 700, kv::test::PartyRecordBuilder().id(1).hp(9000, 9000, 9000).field(3, 60, 60, 60), &image);
    origin = dynamic_cast<EnemyUnit*>(g().enemy_units[0]);
    if (!started_ || origin == nullptr) return;

    harness_->loop_start();
    stage_globals().area = {-4000 * kUnit, -4000 * kUnit, 4000 * kUnit, 4000 * kUnit};
    for (int frame = 0; frame < 600 && (g().party_built == 0 || g().flags != 0 || origin->state != kEnemyIdle);
         ++frame) {
      harness_->frame();
    }
    member = g().party_units[0];
    if (member == nullptr || g().flags != 0 || origin->state != kEnemyIdle) return;
    member->x = 300 * kUnit;
    member->y = member->z = 0;
    origin->x = origin->y = origin->z = 0;
    ready_ = true;
  }
  ~SplittingBattle() {
    harness_.reset();
    log_.reset();
    disc::code_module_reset();
    enemy_registry_reset();
    runtime::warn_once_reset();
  }
  SplittingBattle(const SplittingBattle&) = delete;
  SplittingBattle& operator=(const SplittingBattle&) = delete;

  /// Started, with the origin of the kind's class, the member built and both standing in the fight.
  [[nodiscard]] bool ready() const { return ready_; }
  game::battle::BattleGlobals& g() { return harness_->g(); }
  kv::test::BattleHarness& harness() { return *harness_; }
  const EnemyKind& row() const { return row_; }
  std::string log() const { return log_->text(); }

  /// Starts the origin's split (action kind 3, as its think or hit reaction does) and runs frames until slot 1
  /// holds the other half (at most 60); the half or null.
  EnemyUnit* split() {
    origin->target = member;
    origin->action = 3;
    origin->begin_action();
    origin->action_counter_b = 0;
    for (int frame = 0; frame < 60 && g().enemy_units[1] == nullptr; ++frame) harness_->frame();
    return dynamic_cast<EnemyUnit*>(g().enemy_units[1]);
  }

  /// Knocks `unit` out and runs frames until it has left the fight (at most 600); whether it left.
  bool knock_out(EnemyUnit& unit) {
    unit.change_hp(current_hp(unit));
    for (int frame = 0; frame < 600 && unit.removed == 0; ++frame) harness_->frame();
    return unit.removed == 1;
  }

  /// Knocks every enemy still fighting out, frame by frame, until the battle leaves (at most 3000 frames), then
  /// runs the exit; the next program.
  int win_and_exit() {
    for (int frame = 0; frame < 3000 && g().state <= kStateResult; ++frame) {
      for (Unit* u : g().enemy_units) {
        if (u != nullptr && u->removed == 0 && u->stats != nullptr && current_hp(*u) > 0) u->change_hp(current_hp(*u));
      }
      harness_->frame();
    }
    return g().state <= kStateResult ? -1 : harness_->exit();
  }

  EnemyUnit* origin = nullptr;
  Unit* member = nullptr;

 private:
  const EnemyKind& row_;
  std::unique_ptr<kv::test::LogCapture> log_;
  std::unique_ptr<kv::test::BattleHarness> harness_;
  bool started_ = false;
  bool ready_ = false;
};

// One splitting enemy against one member, from the party build to the battle's exit. After the opening the
// enemy's split makes the other half in slot 1 with half the HP each and a stats record of its own; one half is
// knocked out and leaves the fight while the other goes on drawing its animations and starts an attack of its
// own; then every enemy is knocked out and the battle goes through its victory to the switch back to the field.
// Run under ASan/UBSan, the halves' frames, shared look and destruction at the battle's end are checked too.
TEST(SplitBattle, SplittingKindsSplitFightOnAloneAndTheBattleRunsToItsExit) {
  struct Case {
    const char* kind;
    std::int16_t type;
    bool knock_out_origin;
    std::uint8_t attack;  // the action kind of the survivor's own attack against a member in reach
  };
  const Case cases[] = {
      {"gelatin", 34, true, 1},  // base think: kind 1, the blob
      {"slime", 32, false, 2},   // the spit
      {"fennik", 16, true, 2},   // the straight shot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SplittingBattle b(c.kind, c.type);
    ASSERT_TRUE(b.ready());
    EXPECT_EQ(enemy_slot_kind(b.row().slot_group), static_cast<std::int32_t>(&b.row() - enemy_kind_table().data()));
    const std::unique_ptr<EnemyUnit> sample = b.row().factory();
    const EnemyUnit& kind_sample = *sample;
    EnemyUnit* origin = b.origin;
    EXPECT_EQ(typeid(*origin), typeid(kind_sample));
    ASSERT_EQ(b.g().enemy_units[1], nullptr);

    const std::uint8_t present = b.g().enemies_present;
    EnemyUnit* half = b.split();
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(typeid(*half), typeid(kind_sample));
    EXPECT_EQ(half->slot, 1);
    EXPECT_EQ(current_hp(*half), 2000);
    EXPECT_EQ(current_hp(*origin), 2000);
    EXPECT_NE(half->stats, origin->stats);
    EXPECT_EQ(b.g().enemy_stats[1], half->stats);
    EXPECT_EQ(b.g().enemies_present, present + 1);
    EXPECT_EQ(half->sprite_set, origin->sprite_set);
    EXPECT_EQ(half->tex_cache, origin->tex_cache);
    EXPECT_EQ(half->shared_cache, 1);
    EXPECT_EQ(origin->shared_cache, 0);

    // One half is knocked out and leaves; the other keeps its HP and goes on.
    EnemyUnit* gone = c.knock_out_origin ? origin : half;
    EnemyUnit* survivor = c.knock_out_origin ? half : origin;
    const std::int32_t survivor_hp = current_hp(*survivor);
    ASSERT_TRUE(b.knock_out(*gone));
    EXPECT_EQ(survivor->removed, 0);
    EXPECT_GT(current_hp(*survivor), 0);
    EXPECT_LE(current_hp(*survivor), survivor_hp);

    // The survivor draws on (its animation frames advance) and attacks the member in its reach.
    b.member->x = survivor->x + 300 * kUnit;
    b.member->z = survivor->z;
    int changes = 0;
    bool attacked = false;
    std::array<int, 2> look{survivor->anim, survivor->frame};
    for (int frame = 0; frame < 1500 && (!attacked || frame < 60); ++frame) {
      b.harness().frame();
      const std::array<int, 2> now{survivor->anim, survivor->frame};
      changes += now != look ? 1 : 0;
      look = now;
      attacked = attacked || (survivor->action == c.attack && survivor->state != kEnemyIdle);
    }
    EXPECT_TRUE(attacked);
    EXPECT_GT(changes, 30);
    EXPECT_EQ(survivor->removed, 0);

    // Every enemy out (a split half among them): the victory and the exit.
    EXPECT_EQ(b.win_and_exit(), kProgramField);
    EXPECT_EQ(b.log().find(std::string("enemy kind ") + c.kind + " not ported"), std::string::npos) << b.log();
    EXPECT_EQ(b.log().find("unknown enemy code block"), std::string::npos) << b.log();
    for (const std::string& key : runtime::warned_keys()) {
      EXPECT_NE(key.rfind("battle-enemy-module", 0), 0u) << key;
    }
  }
}

// The two halves share one texture cache, and only the origin clears its in-use marks each frame (the half's
// is marked shared). With the origin's frames drawn from 24 on-demand images (more than the cache's 16 slots),
// both halves draw through every image while the origin stands; once the origin is knocked out and gone, the
// half must still be able to bring each of its images into the cache: no "cache full" report while it draws on
// alone.
TEST(SplitBattle, HalfLeftAloneStillLoadsItsImagesIntoTheSharedCache) {
  // 24 distinct 8 x 8 images, 12 in each of rows 0 and 1, each shown for one two-tick frame by every animation.
  kv::test::SpriteDataBuilder data;
  for (int a = 0; a <= 20; ++a) data.animation(a, 0, 0);
  std::vector<kv::test::SpriteFrameRecipe> frames;
  for (std::uint8_t r = 0; r < 2; ++r) {
    for (std::uint8_t e = 0; e < 12; ++e) {
      data.on_demand_image(r, e, {0, 8, 8, 0, 0, static_cast<std::uint8_t>(0x11 * (e + 1) + r)});
      data.cell(r, e, {e, 8, 8, 0, 0, 0, 0, 0});
      frames.push_back({e, r, 2});  // two ticks each: the battle runs two ticks a frame
    }
  }
  data.sequence(0, frames);
  SpriteSet set{};
  set.animations = data.animations;
  set.sequences = data.sequences;
  for (std::size_t r = 0; r < 8; ++r) {
    set.images[r] = data.images[r];
    set.layouts[r] = data.layouts[r];
  }
  SplittingBattle b("gelatin", 34);
  ASSERT_TRUE(b.ready());
  EnemyUnit* origin = b.origin;
  origin->sprite_set = &set;
  origin->tex_cache = tex_cache_alloc(640, 256, 704, 320);
  ASSERT_NE(origin->tex_cache, nullptr);
  origin->shared_cache = 0;
  origin->reset_animation();
  b.member->x = 3000 * kUnit;  // out of every reach: the halves only stand and draw
  origin->z = 1000 * kUnit;    // in front of the fixture's view, so that both halves are drawn

  EnemyUnit* half = b.split();
  ASSERT_NE(half, nullptr);
  ASSERT_EQ(half->tex_cache, origin->tex_cache);
  for (int frame = 0; frame < 60; ++frame) b.harness().frame();
  const auto full = [] { return runtime::warned_keys().count("battle-texcache-full") != 0; };
  EXPECT_FALSE(full()) << "both halves standing";
  int filled = 0;
  for (const std::uintptr_t key : origin->tex_cache->keys) filled += key != kTexKeyEmpty ? 1 : 0;
  EXPECT_EQ(filled, kTexCacheSlots) << "the images drawn outnumber the cache's slots";

  ASSERT_TRUE(b.knock_out(*origin));
  for (int frame = 0; frame < 120 && half->removed == 0; ++frame) b.harness().frame();
  EXPECT_EQ(half->removed, 0);
  EXPECT_FALSE(full()) << "the half alone";
  EXPECT_EQ(b.win_and_exit(), kProgramField);
}

// ---- A whole korvane run ----

// korvane carries no known-module rows, so the blocks of the splitting kinds' modules (the gelatin's in code
// slot 0, the fennik's in slot 1, the slime's in slot 2, each listed twice) are unknown: each slot's block is
// reported once, each monster type's plain class once, and the three enemies fight the standing member as
// plain enemies until the battle leaves as lost, with no sanitizer report.
TEST(SplitBattleRun, RosterWithTheSplittingKindsBlocksReportsThemUnknownOnceAndRunsClean) {
  kv::test::TempDir dir;
  kv::test::BattleRunDisc disc;
  disc.fight({100, 80});  // the member's boxed frames; the roster is replaced below
  EnemyRosterBuilder roster;
  give_fighting_frames(roster);
  struct Placed {
    const char* kind;
    std::int16_t type;
    std::int16_t x;
    std::int16_t z;
  };
  const Placed placed[] = {{"gelatin", 34, 1025, 1025}, {"fennik", 16, -1230, -410}, {"slime", 32, 0, 800}};
  for (std::size_t i = 0; i < std::size(placed); ++i) {
    roster.place({placed[i].type, placed[i].x, placed[i].z, 0, 0, 0});
    make_fighter(roster, i, 100);
  }
  for (int twice = 0; twice < 2; ++twice) {
    for (const Placed& p : placed)
      kv::test::BuildEnemyCodeBlock(roster, kv::test::KindCodeBlockRecipe(registry_row(p.kind)));
  }
  disc.data.enemies(roster);
  const auto cue = disc.write(dir.path() / "disc");
  const kv::test::ShellRun r =
      kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 1500 --battle 1:3",
                                 // The member on tactics setting 5 (stand by): only the enemies fight.
                                 "KV_BATTLE_POKE=4:56=5/1 KV_BATTLE_QUIT_AT_EXIT=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  for (const int slot : {0, 1, 2}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Occurrences(out, "battle: unknown enemy code block for slot " + std::to_string(slot) +
                                   " (monsters there use the base class)"),
              1u)
        << out;
  }
  for (const Placed& p : placed) {
    EXPECT_EQ(Occurrences(out, "battle: monster type " + std::to_string(p.type) + " uses an unknown module"), 1u)
        << out;
  }
  EXPECT_EQ(out.find("not ported"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
  EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
  EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 2 battle frames "), std::string::npos) << out;
}

// Monster types 148 and 207 show another part of their sprite kind: every frame their animation table in use is
// the kind's table from entry 17 (148) or 48 (207) on. The kind's animations 0..16 play a sequence of 12 one-tick
// frames, 17..47 one of 2 frames and 48..71 one of 4 frames, so an enemy standing idle (animation 0) steps through
// key frames 0..11 as type 34, only 0 and 1 as type 148 and 0 to 3 as type 207. An unknown block in code slot 0
// makes types 34 and 148 plain enemies, and slot 3 holds none, so 207 is one too. The battle's box lines show
// each enemy's key frame.
TEST(EnemyFormTableRun, TypesOneFortyEightAndTwoOhSevenPlayTheirOwnPartOfTheTable) {
  kv::test::TempDir dir;
  kv::test::BattleRunDisc disc;
  EnemyRosterBuilder roster;
  kv::test::enemies::give_sequenced_frames(roster, 72, {0, 17, 48}, {12, 2, 4});
  const std::int16_t types[] = {148, 207, 34};
  const std::int16_t xs[] = {1025, -1230, 0};
  const std::int16_t zs[] = {1025, -410, 800};
  for (std::size_t i = 0; i < 3; ++i) {
    roster.place({types[i], xs[i], zs[i], 0, 0, 0});
    roster.stats(i, 100, 20, 30);
  }
  kv::test::BuildEnemyCodeBlock(roster, kv::test::EnemyCodeBlockRecipe{0, 0, {0x00005555u}, {}, 0});
  disc.data.enemies(roster);
  const auto cue = disc.write(dir.path() / "disc");
  const kv::test::ShellRun r =
      kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 500 --battle 1:3",
                                 "KV_BATTLE_POKE=4:56=5/1 KV_BATTLE_QUIT_AT_EXIT=1 KV_BATTLE_BOXES=0:300");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  EXPECT_EQ(out.find("lies past its sprite data"), std::string::npos) << out;
  // Per enemy slot: the key frames its box lines show (255, no frame yet, left out).
  std::array<std::set<int>, 3> seen;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    int v = 0, slot = 0, frame = 0;
    const std::size_t fr = line.find(" fr");
    if (std::sscanf(line.c_str(), "[battle] box v%d e%d ", &v, &slot) != 2 || fr == std::string::npos) continue;
    if (std::sscanf(line.c_str() + fr, " fr%d", &frame) != 1 || slot < 0 || slot > 2 || frame == 255) continue;
    seen[static_cast<std::size_t>(slot)].insert(frame);
  }
  ASSERT_FALSE(seen[0].empty()) << out;
  EXPECT_LE(*seen[0].rbegin(), 1) << "type 148";
  ASSERT_FALSE(seen[1].empty()) << out;
  EXPECT_LE(*seen[1].rbegin(), 3) << "type 207";
  EXPECT_GE(*seen[1].rbegin(), 2) << "type 207";
  ASSERT_FALSE(seen[2].empty()) << out;
  EXPECT_GE(*seen[2].rbegin(), 4) << "type 34";
}

}  // namespace
}  // namespace kv::game::battle
