// Tests of the earthquake and explode spell handlers played by the cast runner: phase timing, the hits under each
// clash role and cast slot, the floor model deformed and put back, the ground-offset hook the units ride, and a
// fight that ends mid-deformation leaving no hook behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/scene/stage.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/handlers_earthquake_explode.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/byte_writer.h"

namespace kv::game::battle {
namespace {

namespace sh = spell_handlers;

constexpr int kEarthquake = 6;
constexpr int kExplode = 7;
using kv::test::kUnit;

// Module values the handlers read (console addresses inside the module image).
constexpr std::uint32_t kQuakeEpicentres = 0x8008e3d8;

test::CastRunnerOptions runner_options() {
  test::CastRunnerOptions o;
  o.sound_effects = 100;  // the pounds and blasts play ids up to 82
  return o;
}

// The battle projection and a view from the camera's start position, so that units project onto the screen.
void look_at_stage() {
  gte_battle_setup();
  view_frame_update();
}

int first_frame_with_sound(const test::CastRun& run, std::uint32_t id, int from = 0) {
  for (std::size_t f = static_cast<std::size_t>(from); f < run.sounds.size(); ++f) {
    if (std::count(run.sounds[f].begin(), run.sounds[f].end(), id) > 0) return static_cast<int>(f);
  }
  return -1;
}

// A floor model of one flat triangle whose first vertex stands at (x, 0, z) and whose other two lie far away.
std::vector<std::uint8_t> floor_with_vertex(int x, int z) {
  test::BattleModelObject object;
  auto tri = test::ModelRecord(0);
  test::PutModelVertex(tri, 3, {x, 0, z});
  test::PutModelVertex(tri, 5, {30000, 0, 30000});
  test::PutModelVertex(tri, 7, {-30000, 0, 30000});
  object.groups[0].push_back(tri);
  return test::BuildBattleModel({object});
}
// Byte offset of that first vertex's y: object count, unused word, group-0 count, then the record's words 0-2.
constexpr std::size_t kFirstVertexY = 4 + 4 + 4 + 12 + 2;

std::int16_t floor_y(std::size_t at) {
  const auto& model = stage_globals().models[0];
  return static_cast<std::int16_t>(model[at] | (model[at + 1] << 8));
}

// Earthquake epicentres E_k = (x, y + 50, z) in whole units, written into the cast's module image.
void set_epicentres(SpellCast* cast, const std::array<std::array<int, 3>, 3>& e) {
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t at = kQuakeEpicentres - kSpellModuleBase + 8 * k;
    test::bytes::put16(cast->module_bytes, at, static_cast<std::uint16_t>(e[k][0]));
    test::bytes::put16(cast->module_bytes, at + 2, static_cast<std::uint16_t>(e[k][1]));
    test::bytes::put16(cast->module_bytes, at + 4, static_cast<std::uint16_t>(e[k][2]));
  }
}

using kv::test::CastPlay;
using kv::test::kCastPlays;

test::CastPlan order_for(int row, const CastPlay& p) { return test::PlanFor(row, p.power, p.combo, p.slot, 500); }

// A slot-1 cast waits for the slot-0 partner, which holds until the cast under test is done: the test lets the
// partner finish after a few frames, as a shorter spell in slot 0 would.
void release_partner() {
  if (SpellCast* first = spell_cast_in_slot(0)) first->done = 1;
}

class EarthquakeExplodeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("KV_HELD_FIXES");
    held_fixes_reload();
  }
};

// ---- earthquake ----

// Timing at one tick per frame: the creature rises 16 units a frame from +1000 until it passes -100 (69 frames
// after phase 2 begins); three pounds follow; the third hits; the cast is done once the third wave has run out,
// 205 growth steps (48 a frame from 192 to 10000) after its pound.
TEST_F(EarthquakeExplodeTest, EarthquakePlaysToDoneInEverySlotAndRole) {
  for (const CastPlay& p : kCastPlays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    runtime::rng_seed(6);
    test::CastRunner runner(runner_options());
    stage_globals().models = {floor_with_vertex(600, 0)};
    const std::vector<std::uint8_t> floor_before = stage_globals().models[0];
    runner.member(0).stats->set_s16(kStatsSpellPowerNow, 50);
    SpellCast* cast = runner.start(order_for(kEarthquake, p));
    ASSERT_NE(cast, nullptr);
    set_epicentres(cast, {{{0, 50, 0}, {300, 50, 0}, {-300, 50, 0}}});
    if (p.slot == 1) {
      // The slot-0 cast is not done: the start repeats (no camera, no rise).
      const test::CastRun waiting = runner.run(10, false);
      EXPECT_EQ(cast->phase, 0);
      EXPECT_EQ(waiting.phase_frame(1), -1);
      release_partner();
    }
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // (magic 50 + power) x 4 + 2300
    EXPECT_EQ(run.strength, (50 + p.power) * 4 + 2300);
    const int rise = run.phase_frame(2);
    ASSERT_GE(rise, 0);
    EXPECT_EQ(run.phase_frame(3), rise + 69);
    EXPECT_EQ(run.sound_count(76), 3U);  // one per pound
    const int pound0 = first_frame_with_sound(run, 76);
    const int pound1 = first_frame_with_sound(run, 76, pound0 + 1);
    const int pound2 = first_frame_with_sound(run, 76, pound1 + 1);
    ASSERT_GT(pound2, pound1);
    EXPECT_GE(run.done_frame, pound2 + 206);
    const bool hits = p.combo != 1 && p.combo != 2;
    const bool own_side = p.combo == 3;
    // Role 4 adds the partner's 500.
    const std::int32_t strength = (50 + p.power) * 4 + 2300 + (p.combo == 4 ? 500 : 0);
    for (int e = 0; e < 3; ++e) {
      SCOPED_TRACE(e);
      test::ExpectSpellHit(run.enemy_damage[static_cast<std::size_t>(e)], hits && !own_side, strength, 5000);
    }
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(m);
      test::ExpectSpellHit(run.member_damage[static_cast<std::size_t>(m)], own_side, strength, 500);
    }
    // The floor is put back byte for byte and the hook is gone.
    EXPECT_EQ(stage_globals().models[0], floor_before);
    EXPECT_EQ(ground_offset_hook(), nullptr);
  }
}

TEST_F(EarthquakeExplodeTest, EarthquakeSparesUnitsInTheAirFlyingOrOutsideTheStage) {
  test::CastRunnerOptions options = runner_options();
  options.update_units = false;  // the units keep the places and states the test gives them
  struct Case {
    const char* name;
    void (*place)(Unit& u);
    bool hit;
  };
  const Case cases[] = {
      {"grounded inside", [](Unit&) {}, true},
      {"in the air", [](Unit& u) { u.ground_state = 1; }, false},
      {"flying", [](Unit& u) { u.hovering = 1; }, false},
      {"at x1 (outside)", [](Unit& u) { u.x = stage_globals().area[kAreaXMax]; }, false},
      {"at z1 (outside)", [](Unit& u) { u.z = stage_globals().area[kAreaZMax]; }, false},
      {"at x0, z0 (inside)", [](Unit& u) {
         u.x = stage_globals().area[kAreaXMin];
         u.z = stage_globals().area[kAreaZMin];
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::CastRunner runner(options);
    c.place(runner.enemy(1));
    ASSERT_NE(runner.start(order_for(kEarthquake, {0, 0, 100})), nullptr);
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.enemy_damage[1] > 0, c.hit);
    EXPECT_GT(run.enemy_damage[0], 0);  // its neighbour on the ground is hit either way
  }
}

// The floor adds up every wave that covers a vertex; a unit takes the last covering wave in epicentre order.
// Wave 0 starts at radius 192 in the frame of the first pound and grows 48 a frame after that; the floor step of
// a frame uses the radius from before that frame's growth, the hook the radius after it.
TEST_F(EarthquakeExplodeTest, EarthquakeWavesLiftTheFloorAndTheUnitsStandingThere) {
  test::CastRunner runner(runner_options());
  // Vertex 608 units from epicentre 0 (0, 0) and far from the other two.
  stage_globals().models = {floor_with_vertex(608, 0)};
  SpellCast* cast = runner.start(order_for(kEarthquake, {0, 0, 100}));
  ASSERT_NE(cast, nullptr);
  set_epicentres(cast, {{{0, 50, 0}, {3000, 50, 3000}, {-3000, 50, 3000}}});
  int frame = 0;
  bool pounded = false;
  for (; frame < 1000 && !pounded; ++frame) {
    const test::CastRun one = runner.run(1, false);
    pounded = one.sound_count(76) > 0;
  }
  ASSERT_TRUE(pounded);
  // The hook goes in with the first floor step that sees the wave, in the next frame.
  EXPECT_EQ(ground_offset_hook(), nullptr);
  runner.run(30, false);
  EXPECT_EQ(ground_offset_hook(), &sh::earthquake_ground_offset);
  // Frame 31 after the pound: R = 192 + 48 x 30 = 1632, 1632 - 608 = 1024: sin 1024 / 8 = 512.
  runner.run(1, false);
  EXPECT_EQ(floor_y(kFirstVertexY), 512);
  // The hook reads R = 1680 after the growth: at 656 units the ring is 1024 past, 512 units (1.12) down.
  EXPECT_EQ(sh::earthquake_ground_offset(656, 0, 0), 512 * 4096);
  EXPECT_EQ(sh::earthquake_ground_offset(-656, 0, 0), 512 * 4096);
  // Beyond the ring (not reached yet) and more than 4096 behind it nothing moves.
  EXPECT_EQ(sh::earthquake_ground_offset(1700, 0, 0), 0);
  // A unit there is drawn lower by the offset; one in the air is not.
  Unit& u = runner.enemy(0);
  u.x = 656 * kUnit;
  u.z = 0;
  u.y = 0;
  look_at_stage();
  u.project();
  const std::int16_t flat_y = u.screen_y;
  u.project_shaken();
  EXPECT_NE(u.screen_y, flat_y);
  u.ground_state = 1;
  u.project_shaken();
  EXPECT_EQ(u.screen_y, flat_y);
}

// Mend: the battle's end (spell_cache_reset) deletes a cast mid-deformation without calling its handler; the
// hook must not stay installed into the next fight reading the freed cast's state.
TEST_F(EarthquakeExplodeTest, FightEndedMidDeformationLeavesNoHookForTheNextFight) {
  struct Case {
    int row;
    GroundOffsetHook hook;
  };
  const Case cases[] = {{kEarthquake, &sh::earthquake_ground_offset}, {kExplode, &sh::explode_ground_offset}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    {
      test::CastRunner first(runner_options());
      stage_globals().models = {floor_with_vertex(100, 0)};
      SpellCast* cast = first.start(order_for(c.row, {0, 0, 100}));
      ASSERT_NE(cast, nullptr);
      if (c.row == kEarthquake) set_epicentres(cast, {{{0, 50, 0}, {300, 50, 0}, {-300, 50, 0}}});
      for (int f = 0; f < 1000 && ground_offset_hook() == nullptr; ++f) first.run(1, false);
      ASSERT_EQ(ground_offset_hook(), c.hook);
      // A unit standing there is drawn shifted while the hook is in.
      EXPECT_NE(c.hook(100, 0, 0) + c.hook(0, 0, 0), 0);
      spell_cache_reset();  // the battle's end, with the cast mid-deformation
      EXPECT_EQ(ground_offset_hook(), nullptr);
      EXPECT_EQ(c.hook(100, 0, 0), 0);
      EXPECT_EQ(c.hook(0, 0, 0), 0);
    }
    test::CastRunner second(runner_options());
    EXPECT_EQ(ground_offset_hook(), nullptr);
    Unit& u = second.enemy(0);
    u.x = 100 * kUnit;
    u.z = 0;
    look_at_stage();
    u.project();
    const std::int16_t flat_y = u.screen_y;
    u.project_shaken();
    EXPECT_EQ(u.screen_y, flat_y);
  }
}

// ---- explode ----

// With combo 3 the console's explode still hits the opposing side; the held fix S12 turns it onto the caster's.
TEST_F(EarthquakeExplodeTest, ExplodePlaysToDoneInEverySlotAndRole) {
  struct Case {
    CastPlay play;
    bool s12;
  };
  const Case cases[] = {{{0, 0, 100}, false}, {{1, 0, 40}, false},  {{0, 1, 250}, false}, {{1, 2, 100}, false},
                        {{0, 3, -20}, false}, {{0, 3, -20}, true}, {{1, 4, 300}, false}};
  for (const Case& c : cases) {
    const CastPlay& p = c.play;
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " S12 " << c.s12);
    if (c.s12) {
      ::setenv("KV_HELD_FIXES", "S12", 1);
    } else {
      ::unsetenv("KV_HELD_FIXES");
    }
    held_fixes_reload();
    runtime::rng_seed(7);
    test::CastRunner runner(runner_options());
    stage_globals().models = {floor_with_vertex(0, 0)};
    const std::vector<std::uint8_t> floor_before = stage_globals().models[0];
    runner.member(0).stats->set_s16(kStatsSpellPowerNow, 50);
    SpellCast* cast = runner.start(order_for(kExplode, p));
    ASSERT_NE(cast, nullptr);
    // explode does not wait for the slot-0 partner (which holds until explode is done).
    const test::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // 4 x magic 50 + 2 x power + 2400, recomputed at every call
    EXPECT_EQ(run.strength, 200 + 2 * p.power + 2400);
    // The charge lasts until its counter reaches 161 (frames 1..161 of phase 2).
    const int charge = run.phase_frame(2);
    ASSERT_GE(charge, 0);
    EXPECT_EQ(run.phase_frame(3), charge + 161);
    const bool hits = p.combo != 1 && p.combo != 2;
    const bool own_side = p.combo == 3 && c.s12;
    const std::int32_t strength = 200 + 2 * p.power + 2400 + (p.combo == 4 ? 500 : 0);
    for (int e = 0; e < 3; ++e) {
      SCOPED_TRACE(e);
      test::ExpectSpellHit(run.enemy_damage[static_cast<std::size_t>(e)], hits && !own_side, strength, 5000);
    }
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(m);
      test::ExpectSpellHit(run.member_damage[static_cast<std::size_t>(m)], own_side, strength, 500);
    }
    EXPECT_EQ(stage_globals().models[0], floor_before);
    EXPECT_EQ(ground_offset_hook(), nullptr);
  }
}

// The blast starts with dust (which sets the dome's radius to 128) unless the power is below -191.
TEST_F(EarthquakeExplodeTest, ExplodeDustAndTheDomesFirstRadiusFollowThePower) {
  struct Case {
    std::int32_t power;
    std::int32_t radius;
    int dust;  // min(power / 6 + 32, 64) kind-2 sprites
  };
  const Case cases[] = {{-192, 0, 0}, {-191, 128, 1}, {100, 128, 48}, {400, 128, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    test::CastRunner runner(runner_options());
    SpellCast* cast = runner.start(order_for(kExplode, {0, 0, c.power}));
    ASSERT_NE(cast, nullptr);
    test::CastRun run;
    for (int f = 0; f < 1000 && cast->phase != 3; ++f) run = runner.run(1, false);
    ASSERT_EQ(cast->phase, 3);
    EXPECT_EQ(cast->count_d, c.radius);
    const auto dust = std::count_if(run.sprites.begin(), run.sprites.end(),
                                    [](const test::CastTaken& t) { return t.kind == 2; });
    EXPECT_EQ(dust, c.dust);
  }
}

// The crater: for a point b = distance / 8 units out and depth f, (f + 64 - b^2 / 256) near the centre,
// f x 128 / b from b = 128 on, nothing from b = 2f on; positive values push the floor and the units down.
TEST_F(EarthquakeExplodeTest, ExplodeCraterSinksTheFloorAndTheUnitsAroundTheCentre) {
  test::CastRunner runner(runner_options());
  stage_globals().models = {floor_with_vertex(0, 0)};
  SpellCast* cast = runner.start(order_for(kExplode, {0, 0, 100}));
  ASSERT_NE(cast, nullptr);
  for (int f = 0; f < 2000 && !(cast->phase == 3 && cast->count_d >= 1504); ++f) runner.run(1, false);
  ASSERT_EQ(cast->phase, 3);
  // The call that made count_d 1504 took the crater depth from before its growth: 1500.
  ASSERT_EQ(cast->count_d, 1504);
  EXPECT_EQ(floor_y(kFirstVertexY), 1500 + 64);
  EXPECT_EQ(sh::explode_ground_offset(0, 0, 0), (1500 + 64) * 4096);
  // 80 units out: b = 10, 1500 - 100 / 256 + 64 = 1564.
  EXPECT_EQ(sh::explode_ground_offset(80, 0, 0), 1564 * 4096);
  // 1600 units out: b = 200 (by the console's square-root table, 199), 1500 x 128 / b.
  const std::int32_t b = battle_sqrt(1600 * 1600) >> 3;
  ASSERT_GE(b, 128);
  EXPECT_EQ(sh::explode_ground_offset(0, 0, 1600), 1500 * 128 / b * 4096);
  // 30000 units out: b = 3750 >= 2 x 1500.
  EXPECT_EQ(sh::explode_ground_offset(30000, 0, 0), 0);
}

}  // namespace
}  // namespace kv::game::battle
