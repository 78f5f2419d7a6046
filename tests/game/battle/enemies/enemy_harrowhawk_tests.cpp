// Enemy kinds: the two bosses with volleys, dives and leaps, played through MoveRunner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_harrowhawk.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::Create;
using kv::test::enemies::give_body;
namespace moves = kv::test::moves;

using kv::test::kUnit;
constexpr std::uint32_t kAngles = 0x80088a5cu;

// Loads the registry row's block into code slot 0 with the volley's angle words (none when empty).
void load_kind(const char* name, const std::vector<std::int16_t>& angles = {}) {
  const EnemyKindTable& table = enemy_kind_table();
  std::size_t row = table.size();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (std::strcmp(table[i].name, name) == 0) row = i;
  }
  ASSERT_LT(row, table.size());
  kv::test::EnemyCodeBlockRecipe recipe;
  recipe.slot = 0;
  recipe.identity = table[row].identity;
  recipe.words = {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, static_cast<std::uint32_t>(row)};
  if (!angles.empty()) {
    kv::test::DataBytes bytes;
    for (std::int16_t a : angles) {
      bytes.push_back(static_cast<std::uint8_t>(a & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((a >> 8) & 0xFF));
    }
    recipe.constants = {{kAngles, bytes}};
  }
  const kv::test::EnemyCodeBlock block = kv::test::BuildEnemyCodeBlock(recipe);
  disc::set_known_code_modules(std::span<const disc::KnownCodeModule>(&block.module, 1));
  identify_enemy_code(0, block.packed);
  ASSERT_EQ(enemy_slot_kind(0), static_cast<std::int32_t>(row));
}

// Both kinds come from the factory for a slot-0 monster type once their block is in slot 0, with their sounds.
TEST(HarrowhawkFactory, KindsComeFromSlotZeroWithTheirSounds) {
  kv::test::BattleHarness harness;
  runtime::warn_once_reset();
  kv::test::LogCapture log;
  struct Case {
    const char* kind;
    Create create;
    std::int16_t critical;
  };
  for (const Case& c : {Case{"harrowhawk", create_enemy_harrowhawk, 77}, Case{"garmoth", create_enemy_garmoth, 78}}) {
    SCOPED_TRACE(c.kind);
    reset_enemy_slots();
    load_kind(c.kind);
    const std::unique_ptr<EnemyUnit> sample = c.create();
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(34);
    ASSERT_NE(made, nullptr);
    const EnemyUnit& m = *made;
    const EnemyUnit& s = *sample;
    EXPECT_EQ(typeid(m), typeid(s));
    EXPECT_NE(typeid(m), typeid(EnemyUnit));
    EXPECT_EQ(made->hit_se[0], 76);
    EXPECT_EQ(made->hit_se[1], c.critical);
    EXPECT_EQ(made->hit_se[2], 79);
  }
  EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
  disc::code_module_reset();
  enemy_registry_reset();
  runtime::warn_once_reset();
}

class HarrowhawkKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    runtime::rng_reset();
  }
  void TearDown() override {
    drop();
    disc::code_module_reset();
    enemy_registry_reset();
    runtime::warn_once_reset();
  }
  void drop() {
    if (runner_ == nullptr) return;
    effect_tasks_destroy_all();
    runner_.reset();
  }
  // The kind in enemy slot 0 at the origin facing +x, the member `gap` units ahead (turned away, so that blows
  // land without a guard roll).
  kv::test::MoveRunner& start(Create make, std::int16_t type = 34, std::int32_t gap = 300, int key_frames = 6) {
    drop();
    data_ = moves::one_tick_sprites({0, 1, 2, 3, 4, 5}, key_frames, 0);
    set_ = moves::sprite_set_over(data_);
    kv::test::MoveRunnerOptions options;
    options.enemies = {PartyRecordBuilder().id(type).hp(5000, 5000, 5000).field(3, 400, 400, 400)};
    options.sound_effects = 96;
    options.make_enemy = [make](int slot) { return slot == 0 ? make() : std::make_unique<EnemyUnit>(); };
    runner_ = std::make_unique<kv::test::MoveRunner>(options);
    battle_globals().ticks = 1;
    battle_globals().flags = 0;
    EnemyUnit& e = runner_->enemy(0);
    e.sprite_set = &set_;
    e.own_sprite_data[0] = set_.animations.data();
    e.x = e.y = e.z = 0;
    e.facing = {0x40000, 0, 0};
    place_member(gap);
    return *runner_;
  }
  void place_member(std::int32_t gap, std::int32_t extra = 0) {
    PartyUnit& m = runner_->member(0);
    m.x = gap * kUnit + extra;
    m.y = 0;
    m.z = 0;
    m.facing = {0x40000, 0, 0};
    give_body(m, 20, 120);
  }
  std::vector<Shot*> attack_shots(const kv::test::MoveRun& run) {
    std::vector<Shot*> out;
    for (const auto& s : run.shots) {
      if (s.kind == 22) out.push_back(shot_at(static_cast<unsigned>(s.slot)));
    }
    return out;
  }

  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};
  std::unique_ptr<kv::test::MoveRunner> runner_;
};

// The volley: five shots, seven for types 144 and 145, from 48 ahead and 120 above y = 0 after a 17-tick
// rise of 8 units a tick; the angles are the code block's signed words (without a block all are 0, so every
// shot flies the same way); each shot's drawing offset starts at the hawk's height.
TEST_F(HarrowhawkKinds, VolleyFiresOneShotPerAngleWord) {
  struct Case {
    const char* name;
    std::int16_t type;
    bool block;
    std::size_t shots;
    std::size_t directions;
  };
  const Case cases[] = {{"type 34", 34, true, 5, 5},
                        {"type 144", 144, true, 7, 7},
                        {"type 145", 145, true, 7, 7},
                        {"no block", 34, false, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enemy_registry_reset();
    if (c.block) load_kind("harrowhawk", {0, 200, -200, 400, -400, 600, -600});
    kv::test::MoveRunner& r = start(create_enemy_harrowhawk, c.type);
    EnemyUnit& h = r.enemy(0);
    r.start_enemy_action(1);
    const kv::test::MoveRun run = r.run(20, false);
    const std::vector<Shot*> shots = attack_shots(run);
    ASSERT_EQ(shots.size(), c.shots);
    std::set<std::int32_t> vz;
    for (std::size_t i = 0; i < run.shots.size(); ++i) {
      EXPECT_EQ(run.shots[i].position[0], h.x + 48 * kUnit);
      EXPECT_EQ(run.shots[i].position[1], -120 * kUnit);
    }
    for (Shot* s : shots) {
      vz.insert(s->velocity[2]);
      EXPECT_EQ(s->offset[1], -17 * 8 * kUnit);
    }
    EXPECT_EQ(vz.size(), c.directions);
    EXPECT_EQ(moves::count_sound(run, 31), 1u);
    EXPECT_EQ(h.y, -136 * kUnit);
    EXPECT_EQ(h.ground_state, 1);
    EXPECT_EQ(h.launched, 1);
  }
}

// The drawing offset lasts until the shot passes nearest the target: |P - start| / speed ticks, at most 48.
TEST_F(HarrowhawkKinds, VolleyOffsetTimeIsTheArrivalTimeUpToTheLife) {
  struct Case {
    std::int32_t gap;
    std::int32_t extra;
    std::int32_t time;
  };
  // P = target + (2 x half width 4, -2 x height 8) = (gap + 8, -16); start (48, -120): d = (gap - 40, 104).
  // gap 318.7: |d| = sqrt(278.7^2 + 104^2) = 297.5 = 8.5 x 35, so 8 ticks. gap 3000: 85 ticks, capped at 48.
  for (const Case& c : {Case{318, 2867, 8}, Case{3000, 0, 48}}) {
    SCOPED_TRACE(c.gap);
    kv::test::MoveRunner& r = start(create_enemy_harrowhawk, 34, c.gap);
    place_member(c.gap, c.extra);
    r.member(0).half_width = 4;
    r.member(0).height = 8;
    r.start_enemy_action(1);
    const std::vector<Shot*> shots = attack_shots(r.run(20, false));
    ASSERT_EQ(shots.size(), 5u);
    EXPECT_EQ(shots[0]->offset_time, c.time);
  }
}

// The volley ends with the descent: 10 units a tick down until below the floor, then idle on the ground.
TEST_F(HarrowhawkKinds, VolleyDescendsAndEnds) {
  kv::test::MoveRunner& r = start(create_enemy_harrowhawk);
  EnemyUnit& h = r.enemy(0);
  r.member(0).z = 2000 * kUnit;
  r.start_enemy_action(1);
  const kv::test::MoveRun run = r.run(80);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(h.ground_state, 0);
  EXPECT_EQ(h.state, kEnemyIdle);
}

// The dive: a hit ends it after the damage (counter A 2, bounce velocity backward and up); without a target
// it falls straight down (0x20000) and lands; the stage edge in the way ends it at once.
TEST_F(HarrowhawkKinds, DiveEndsOnHitFloorOrStageEdge) {
  {
    SCOPED_TRACE("hit");
    kv::test::MoveRunner& r = start(create_enemy_harrowhawk, 34, 30);
    EnemyUnit& h = r.enemy(0);
    r.start_enemy_action(2);
    std::int32_t hurt = 0;
    bool bounced = false;
    for (int i = 0; i < 60 && !bounced; ++i) {
      hurt += r.run(1, false).member_damage[0];
      bounced = h.state_timer == 2;
    }
    ASSERT_TRUE(bounced);
    EXPECT_GT(hurt, 0);
    EXPECT_EQ(h.velocity[0], -0x8000);  // facing +x: backward is -x
  }
  {
    SCOPED_TRACE("no target");
    kv::test::MoveRunner& r = start(create_enemy_harrowhawk, 34, 30);
    EnemyUnit& h = r.enemy(0);
    r.member(0).z = 2000 * kUnit;
    r.start_enemy_action(2);
    h.target = nullptr;
    r.run(17, false);
    ASSERT_EQ(h.state_timer, 1);
    EXPECT_EQ(h.velocity[0], 0);
    EXPECT_EQ(h.velocity[1], 0x20000);
    const kv::test::MoveRun run = r.run(200);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(h.launched, 0);
  }
  {
    SCOPED_TRACE("stage edge");
    kv::test::MoveRunner& r = start(create_enemy_harrowhawk, 34, 300);
    EnemyUnit& h = r.enemy(0);
    r.start_enemy_action(2);
    r.run(17, false);
    ASSERT_EQ(h.state_timer, 1);
    // The stage ends right ahead of it: the first dive frame bounces without moving.
    stage_globals().area = {-1000 * kUnit, -1000 * kUnit, h.x + 1, 1000 * kUnit};
    const std::int32_t x0 = h.x;
    r.run(1, false);
    EXPECT_EQ(h.state_timer, 2);
    EXPECT_EQ(h.x, x0);
  }
}

// ---- Garmoth ----

// The think's leap search: a failed one-in-four draw makes no tries; a search on a stage whose every point is
// nearer than 300 units makes 200 tries of two draws (x, then z) and falls back to the base think; a free point
// 500 units away is taken at the first try. The member stands out of every reach, so each of the two tries
// before the search makes one draw (its approach draw, 25000 and up: no approach).
TEST_F(HarrowhawkKinds, GarmothLeapSearchDrawsAndDistanceLimit) {
  struct Case {
    const char* name;
    std::uint32_t quarter;
    std::int32_t half;  // the stage area is -half..half units in x and z around the garmoth at the origin
    bool leaps;
    std::uint32_t min_draws;
  };
  const Case cases[] = {
      {"quarter draw fails", 0x2000, 600, false, 3},
      {"a free point 500 away", 0, 600, true, 5},
      {"every point nearer than 300", 0, 200, false, 3 + 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(create_enemy_garmoth, 34, 2000);
    EnemyUnit& g = r.enemy(0);
    stage_globals().area = {-c.half * kUnit, -c.half * kUnit, c.half * kUnit, c.half * kUnit};
    // x = -half + 100 units, z = -half + half = 0 (random_between: minimum + raw mod span).
    const auto x_raw = static_cast<std::uint32_t>(100 * kUnit);
    const auto z_raw = static_cast<std::uint32_t>(c.half * kUnit);
    RngDrawLog draws = RngDrawLog::Scripted({25000, 25000, c.quarter, x_raw, z_raw}, 0);
    g.choose_target();
    const std::vector<std::uint32_t> v = draws.values();
    ASSERT_GE(v.size(), c.min_draws);
    EXPECT_EQ(v[2], c.quarter);
    EXPECT_EQ(g.action == 5, c.leaps);
    if (c.leaps) {
      EXPECT_EQ(draws.count(), 5u);
      EXPECT_EQ(g.destination[0], -500 * kUnit);
      EXPECT_EQ(g.destination[2], 0);
      EXPECT_EQ(g.state, 8 + 5);
    }
  }
}

// The leap: up and over to the destination, landing with sound 37 and a dust cloud; then the landing
// animation and idle.
TEST_F(HarrowhawkKinds, GarmothLeapLandsAndEnds) {
  kv::test::MoveRunner& r = start(create_enemy_garmoth, 34, 2000);
  EnemyUnit& g = r.enemy(0);
  r.member(0).z = 2000 * kUnit;
  g.destination = {400 * kUnit, 0, 0, 0};
  r.start_enemy_action(5);
  const kv::test::MoveRun run = r.run(200);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(moves::count_sound(run, 38), 1u);
  EXPECT_GE(moves::count_sound(run, 37), 1u);
  EXPECT_GT(g.x, 300 * kUnit);
  EXPECT_EQ(g.ground_state, 0);
  EXPECT_EQ(g.launched, 0);
}

// The combo may hit the same unit again on every even frame index, each time through apply_damage.
TEST_F(HarrowhawkKinds, GarmothComboHitsOnEveryEvenFrame) {
  kv::test::MoveRunner& r = start(create_enemy_garmoth, 34, 30);
  r.member(0).immovable = 1;  // stays in reach after each hit
  r.start_enemy_action(2);
  int hits = 0;
  for (int i = 0; i < 20 && r.enemy(0).state == 10; ++i) {
    if (r.run(1, false).member_damage[0] > 0) ++hits;
  }
  EXPECT_EQ(hits, 3);  // frames 1, 3 and 5 drawn after the even indexes 0, 2 and 4 cleared the hit-done flag
}

// The projectile: one attack shot 64 ahead and 40 up from frame index 3, with sounds 31 and 52.
TEST_F(HarrowhawkKinds, GarmothFiresOneProjectile) {
  kv::test::MoveRunner& r = start(create_enemy_garmoth, 34, 600);
  r.start_enemy_action(4);
  const kv::test::MoveRun run = r.run(20);
  ASSERT_EQ(attack_shots(run).size(), 1u);
  EXPECT_EQ(run.shots[0].position[0], 64 * kUnit);
  EXPECT_EQ(run.shots[0].position[1], -40 * kUnit);
  EXPECT_EQ(run.shots[0].frame, 3);
  EXPECT_EQ(moves::count_sound(run, 31), 1u);
  EXPECT_EQ(moves::count_sound(run, 52), 1u);
}


// ---- The Garmoth's leap and the Harrowhawk's volley rise, worked by hand ----

// The leap toward a point 240 units ahead and 320 to the side (400 away): once its crouch (animation 11) has
// played, it takes off with
// 16 x the flat unit vector toward the point and -((d / 2) / 16) upward, d being the distance to the point;
// each flight frame then moves it and adds 4096 to the y velocity, so after k flight frames y = k vy + 2048 k (k - 1)
// and it lands on the first frame that takes it below the floor, k x its velocity along, with sound 37.
TEST_F(HarrowhawkKinds, GarmothLeapTakesOffAtHalfTheDistanceOverSixteenAndLandsOnTheFloor) {
  kv::test::MoveRunner& r = start(create_enemy_garmoth, 34, 300, 6);
  EnemyUnit& g = r.enemy(0);
  g.destination = {kv::test::enemies::units(240), 0, kv::test::enemies::units(320), 0};
  r.start_enemy_action(5);
  int frames = 0;
  while (g.action_counter_b == 0 && frames < 30) {
    r.run(1, false);
    ++frames;
  }
  ASSERT_EQ(g.action_counter_b, 1);
  const std::int32_t d =
      point_distance({kv::test::enemies::units(240), 0, kv::test::enemies::units(320)}, {0, 0, 0}).raw;
  ASSERT_NEAR(d, kv::test::enemies::units(400), kv::test::enemies::units(2));
  const std::int32_t vy = -((d / 2) / 16);
  EXPECT_EQ(g.velocity[1], vy);
  Vec4 toward{};
  direction_flat_unit(toward, {0, 0, 0, 0}, g.destination);
  EXPECT_NEAR(toward[0], 4096 * 3 / 5, 41);
  EXPECT_NEAR(toward[2], 4096 * 4 / 5, 41);
  const std::int32_t vx = 16 * toward[0];
  const std::int32_t vz = 16 * toward[2];
  EXPECT_EQ(g.velocity[0], vx);
  EXPECT_EQ(g.velocity[2], vz);
  EXPECT_EQ(g.launched, 1);
  EXPECT_EQ(g.ground_state, 1);
  int land = 1;
  while (land * vy + 2048 * land * (land - 1) <= 0) ++land;
  r.run(land - 1, false);
  EXPECT_EQ(g.action_counter_b, 1);
  EXPECT_EQ(g.y, (land - 1) * vy + 2048 * (land - 1) * (land - 2));
  EXPECT_EQ(g.x, vx * (land - 1));
  EXPECT_EQ(g.z, vz * (land - 1));
  const kv::test::MoveRun landing = r.run(1, false);
  EXPECT_EQ(g.action_counter_b, 2);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.x, vx * land);
  EXPECT_EQ(g.z, vz * land);
  EXPECT_EQ(g.ground_state, 0);
  EXPECT_EQ(moves::count_sound(landing, 37), 1u);
}

// The volley's rise: 8 units up a tick with the clock counting; it passes 16 on the 17th frame, 136 units up,
// where the firing part begins (counter A 1, the clock back to 0).
TEST_F(HarrowhawkKinds, VolleyRisesEightATickForSeventeenFrames) {
  kv::test::MoveRunner& r = start(create_enemy_harrowhawk, 34, 300, 6);
  EnemyUnit& h = r.enemy(0);
  r.start_enemy_action(1);
  r.run(16, false);
  EXPECT_EQ(h.y, kv::test::enemies::units(-128));
  EXPECT_EQ(h.state_timer, 0);
  EXPECT_EQ(h.action_counter_b, 16);
  r.run(1, false);
  EXPECT_EQ(h.y, kv::test::enemies::units(-136));
  EXPECT_EQ(h.state_timer, 1);
  EXPECT_EQ(h.action_counter_b, 0);
}

}  // namespace
}  // namespace kv::game::battle
