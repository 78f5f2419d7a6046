// Tests of the built-in bolt and flash casts: the bolt's rhythm, its shots' aim in and out of a clash, the camera
// owner's draw and camera moves, its single final hit on every enemy; the flash's shots handed round the living
// members, its phases, its camera move and its palette filter; the cast trace of a spell of the bolt kind.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/spell_fight_fixture.h"

namespace kv::game::battle {
namespace {

// Four members and three enemies in a fight, fresh pools, empty cast slots; the fades and camera are removed
// after each test.
class CastFixture : public test::SpellFight {
 public:
  ~CastFixture() {
    spell_cast_reset();
    destroy_all_screen_fades();
    battle_globals().camera = nullptr;
    battle_globals().camera_owner.reset();
  }

  // Gives the battle its camera task (the fixture's battle has none), in mode `mode`.
  static Camera& give_camera(std::uint16_t mode = 0) {
    BattleGlobals& g = battle_globals();
    g.camera_owner = std::make_unique<Camera>();
    g.camera = static_cast<Camera*>(g.camera_owner.get());
    g.camera->mode = mode;
    return *g.camera;
  }

  void install_image(const test::BattleProgramImage& image) { runner().harness().install_program_image(image); }

  static SpellCast* start(std::int32_t kind, Unit& caster, Unit& target, std::int32_t power, std::int32_t combo = 0) {
    caster.combo = static_cast<std::uint16_t>(combo);
    SpellCast* c = start_spell_cast(kind, &caster, &target, power, nullptr);
    EXPECT_NE(c, nullptr);
    return c;
  }
};

// The live shots of the pool of one kind.
std::vector<Shot*> shots_of_kind(std::uint16_t kind) {
  std::vector<Shot*> out;
  for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
    Shot* s = shot_at(i);
    if (s != nullptr && s->kind == kind) out.push_back(s);
  }
  return out;
}

void release_all_shots() {
  for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
    Shot* s = shot_at(i);
    if (s != nullptr && s->kind != 0) shot_release(s);
  }
}

// ---- Bolt ----

// At one tick per frame a bolt leaves every T frames: 4, 6 above power 100, 2 or 4 with clash role 4. One spark
// leaves every frame.
TEST(BoltCastTest, BoltsLeaveByPowerAndClashRole) {
  struct Case {
    std::int32_t power;
    std::int32_t combo;
    int interval;
  };
  const Case cases[] = {{100, 0, 4}, {101, 0, 6}, {100, 4, 2}, {101, 4, 4}};
  for (const Case& k : cases) {
    CastFixture f;
    SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(0), k.power, k.combo);
    std::vector<int> bolt_frames;
    for (int frame = 1; frame <= 24; ++frame) {
      c->run_bolt();
      EXPECT_EQ(shots_of_kind(50).size(), 1u) << frame;
      if (!shots_of_kind(19).empty()) bolt_frames.push_back(frame);
      release_all_shots();
    }
    std::vector<int> expected;
    for (int frame = k.interval; frame <= 24; frame += k.interval) expected.push_back(frame);
    EXPECT_EQ(bolt_frames, expected) << k.power << " " << k.combo;
  }
}

// The bolt count runs by ticks: at 2 ticks a frame it reaches the interval 4 every second frame, and one spark
// leaves per tick.
TEST(BoltCastTest, BoltsLeaveByTicksNotByFrames) {
  CastFixture f;
  SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(0), 100);
  battle_globals().ticks = 2;
  std::vector<int> bolt_frames;
  for (int frame = 1; frame <= 10; ++frame) {
    c->run_bolt();
    EXPECT_EQ(shots_of_kind(50).size(), 2u) << frame;
    if (!shots_of_kind(19).empty()) bolt_frames.push_back(frame);
    release_all_shots();
  }
  battle_globals().ticks = 1;
  EXPECT_EQ(bolt_frames, (std::vector<int>{2, 4, 6, 8, 10}));
}

TEST(BoltCastTest, BoltStartsAboveTheTargetAndAimsAtAStagePointOrTheClashPoint) {
  {
    CastFixture f;
    f.member(0).stats->set_s16(kStatsSpellPowerNow, 200);
    SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(1), 100);
    for (int frame = 0; frame < 4; ++frame) c->run_bolt();
    // 200 / 8 + 100 / 8 + 80.
    EXPECT_EQ(c->strength, 117);
    const std::vector<Shot*> bolts = shots_of_kind(19);
    ASSERT_EQ(bolts.size(), 1u);
    const Shot& b = *bolts[0];
    EXPECT_EQ(b.x, f.enemy(1).x);
    EXPECT_EQ(b.y, f.enemy(1).y - 0x300000);
    EXPECT_EQ(b.z, f.enemy(1).z);
    EXPECT_EQ(b.work4, 0);
    EXPECT_EQ(b.aux, 100);
    const auto& area = stage_globals().area;
    EXPECT_GE(b.param0, area[0]);
    EXPECT_LT(b.param0, area[2]);
  }
  {
    // In slot 1 with clash role 2 the bolt aims at the partner's aim point (with a jitter of 0x80000 at most).
    CastFixture f;
    SpellCast* partner = CastFixture::start(1, f.enemy(0), f.member(0), 100);
    partner->aim_point = {0x1000000, -0x400000, 0x200000, 0};
    SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(0), 100, 2);
    ASSERT_EQ(c->slot, 1);
    for (int frame = 0; frame < 4; ++frame) c->run_bolt();
    const std::vector<Shot*> bolts = shots_of_kind(19);
    ASSERT_EQ(bolts.size(), 1u);
    EXPECT_EQ(bolts[0]->work4, 2);
    EXPECT_NEAR(bolts[0]->param0, 0x1000000, 0x80000);
    EXPECT_NEAR(bolts[0]->param1, -0x400000, 0x80000);
    EXPECT_NEAR(bolts[0]->param2, 0x200000, 0x80000);
  }
}

// Out of a clash a bolt aims at a point of the whole stage area: its frame draws the spark's x, y and z, then the
// stage point's x and z, each as low + draw % (high - low).
TEST(BoltCastTest, BoltOutOfAClashAimsAtAPointOfTheWholeStage) {
  CastFixture f;
  const std::array<std::int32_t, 4> area = stage_globals().area;
  stage_globals().area = {-0x400000, -0x200000, 0x800000, 0x600000};  // x -1024..2048, z -512..1536 units
  SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(0), 100);
  for (int frame = 0; frame < 3; ++frame) {
    c->run_bolt();
    release_all_shots();
  }
  // Spark draws 0, 0, 0; the stage point's draws 0x250000 and 0x7654321.
  test::RngDrawLog::Scripted({0, 0, 0, 0x250000, 0x7654321});
  c->run_bolt();
  const std::vector<Shot*> bolts = shots_of_kind(19);
  ASSERT_EQ(bolts.size(), 1u);
  // x: -0x400000 + 0x250000 % 0xC00000 = -0x1B0000; z: -0x200000 + 0x7654321 % 0x800000 = -0x200000 + 0x654321.
  EXPECT_EQ(bolts[0]->param0, -0x1B0000);
  EXPECT_EQ(bolts[0]->param2, 0x454321);
  EXPECT_EQ(bolts[0]->work4, 0);
  stage_globals().area = area;
}

// Phase 1 comes on frame 42 (40 frames of wait after phase 0). Its frame draws three numbers for the spark; the
// camera owner draws one more for its choice of view, a slot-1 cast whose slot-0 cast still runs draws none.
TEST(BoltCastTest, OnlyTheCameraOwnerDrawsItsPhaseOneView) {
  for (const bool owner : {true, false}) {
    CastFixture f;
    SpellCast* first = CastFixture::start(40, f.enemy(2), f.member(3), 10);
    SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(0), 100);
    if (owner) first->done = 1;
    for (int frame = 1; frame <= 41; ++frame) {
      c->run_bolt();
      release_all_shots();
    }
    ASSERT_EQ(c->phase, 1);
    test::RngDrawLog log;
    c->run_bolt();
    EXPECT_EQ(c->phase, 2);
    EXPECT_EQ(log.count(), owner ? 4u : 3u) << owner;
  }
}

// The bolt keeps raining through its waits and hits every enemy exactly once, in its last phase.
TEST(BoltCastTest, HitsEveryEnemyOnceAtTheEnd) {
  CastFixture f;
  // Element factor 2 (x 2 / 2) for the bolt's element bit 7 against resistance byte 0.
  f.install_image(test::BattleProgramImage().math_tables().affinity_factor(0, 2));
  SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(0), 100);
  const std::array<std::int32_t, 3> before{CastFixture::hp(f.enemy(0)), CastFixture::hp(f.enemy(1)),
                                           CastFixture::hp(f.enemy(2))};
  const std::int32_t member_hp = CastFixture::hp(f.member(1));
  int frames = 0;
  while (c->done == 0 && frames < 400) {
    for (int n = 0; n < 3; ++n) EXPECT_EQ(CastFixture::hp(f.enemy(n)), before[static_cast<std::size_t>(n)]);
    c->run_bolt();
    release_all_shots();
    ++frames;
  }
  // 1 + 40 waits + 1 + 120 + 1 + 120 + 1.
  EXPECT_EQ(frames, 284);
  for (int n = 0; n < 3; ++n) EXPECT_LT(CastFixture::hp(f.enemy(n)), before[static_cast<std::size_t>(n)]) << n;
  EXPECT_EQ(CastFixture::hp(f.member(1)), member_hp);
  EXPECT_EQ(c->phase, 4);
  EXPECT_EQ(*spell_trigger_flag(), 1);
  EXPECT_EQ(c->filter_state, 2);
  EXPECT_EQ(filter_layers_taken()[0], 0);
  EXPECT_EQ(view_globals().colour_scale_target.r, 128);
}

TEST(BoltCastTest, NothingHappensWhilePaused) {
  CastFixture f;
  SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(0), 100);
  battle_globals().flags |= kFlagPaused;
  test::RngDrawLog log;
  for (int frame = 0; frame < 10; ++frame) c->run_bolt();
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(c->phase, 0);
  EXPECT_TRUE(shots_of_kind(50).empty());
  battle_globals().flags &= static_cast<std::uint8_t>(~kFlagPaused);
}

// ---- Camera moves ----

// The camera request orbit(point, yaw, elevation, distance, frames, 256, 5) as the camera took it: mode 10, the
// look-at target the point, the eye target point + distance x (cos e cos y, -sin e, cos e sin y) in 1.12 fixed
// point, a budget of frames at speed 1.0 (256), start speed 256 and acceleration 5.
void expect_orbit(const Camera& c, const Camera::Vec3& point, std::int32_t yaw, std::int32_t elevation,
                  std::int32_t distance, std::int32_t frames) {
  const std::int32_t ce = battle_cos(elevation);
  const Camera::Vec3 eye{point[0] + distance * ((ce * battle_cos(yaw)) >> 12),
                         point[1] - distance * battle_sin(elevation),
                         point[2] + distance * ((ce * battle_sin(yaw)) >> 12)};
  EXPECT_EQ(c.mode, 10);
  EXPECT_EQ(c.look_target, point);
  EXPECT_EQ(c.eye_target, eye);
  EXPECT_EQ(c.budget, frames * 256);
  EXPECT_EQ(c.speed, 256);
  EXPECT_EQ(c.accel, 5);
}

// Runs the bolt for `frames` frames, releasing its shots after each.
void run_bolt_frames(SpellCast* c, int frames) {
  for (int frame = 0; frame < frames; ++frame) {
    c->run_bolt();
    release_all_shots();
  }
}

// The camera owner's bolt: frame 1 clears the camera's mode and orbits the aim point (3072, -113, 2048, 50);
// frame 42 (phase 1) orbits by the draw r = rng_below(3) after the three spark draws (r 0: aim point 2389, 568;
// r 1: aim point 227, 455; r 2: the target 2161, 568), or, with clash role 1 or 3, the midpoint of both casts'
// aim points (2275, 455) without a draw; frame 163 (phase 2) orbits the target (3072, 227). Distance 3072 and
// 120 frames in phases 1 and 2.
TEST(BoltCameraTest, OwnerOrbitsTheAimPointThenByItsDrawThenTheTarget) {
  struct Case {
    const char* what;
    std::uint32_t r;
    std::int32_t combo;
  };
  const Case cases[] = {{"r 0", 0, 0}, {"r 1", 1, 0}, {"r 2", 2, 0}, {"clash role 1", 0, 1}, {"clash role 3", 0, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CastFixture f;
    Camera& cam = CastFixture::give_camera();
    EnemyUnit& target = f.enemy(1);
    target.x = 0x200000;
    target.y = 0;
    target.z = -0x100000;
    const Camera::Vec3 aim{0x200000, -0x300000, -0x100000};
    const Camera::Vec3 at_target{0x200000, 0, -0x100000};
    SpellCast* c = nullptr;
    if (k.combo != 0) {
      // The partner in slot 0 has finished its effect, so the slot-1 bolt owns the camera.
      SpellCast* partner = CastFixture::start(40, f.enemy(0), f.member(0), 10);
      partner->aim_point = {0x1000001, -0x400000, 0x200000, 0};
      partner->done = 1;
      c = CastFixture::start(1, f.member(0), target, 100, k.combo);
      ASSERT_EQ(c->slot, 1);
    } else {
      c = CastFixture::start(1, f.member(0), target, 100);
    }
    // The start of a cast clears the camera's mode; a mode that came after it is the bolt's to clear.
    cam.mode = 7;
    cam.offset = {5, 6, 7};
    run_bolt_frames(c, 1);
    EXPECT_EQ(cam.offset, (Camera::Vec3{0, 0, 0})) << "the mode was cleared first";
    expect_orbit(cam, aim, 3072, -113, 2048, 50);
    run_bolt_frames(c, 40);
    ASSERT_EQ(c->phase, 1);
    {
      const test::RngDrawLog log = test::RngDrawLog::Scripted({0, 0, 0, k.r}, 0);
      run_bolt_frames(c, 1);
      EXPECT_EQ(log.count(), k.combo != 0 ? 3u : 4u);
    }
    if (k.combo != 0) {
      // x: 0x200000 + 0xE00001 / 2; y: -0x300000 + -0x100000 / 2; z: -0x100000 + 0x300000 / 2.
      expect_orbit(cam, {0x900000, -0x380000, 0x80000}, 2275, 455, 3072, 120);
    } else if (k.r == 0) {
      expect_orbit(cam, aim, 2389, 568, 3072, 120);
    } else if (k.r == 1) {
      expect_orbit(cam, aim, 227, 455, 3072, 120);
    } else {
      expect_orbit(cam, at_target, 2161, 568, 3072, 120);
    }
    run_bolt_frames(c, 120);
    ASSERT_EQ(c->phase, 2);
    run_bolt_frames(c, 1);
    EXPECT_EQ(c->phase, 3);
    expect_orbit(cam, at_target, 3072, 227, 3072, 120);
  }
}

// A slot-1 bolt whose slot-0 cast still runs leaves the camera alone from start to end.
TEST(BoltCameraTest, BoltThatDoesNotOwnTheCameraMakesNoRequest) {
  CastFixture f;
  Camera& cam = CastFixture::give_camera();
  CastFixture::start(40, f.enemy(0), f.member(0), 10);
  SpellCast* c = CastFixture::start(1, f.member(0), f.enemy(1), 100);
  ASSERT_EQ(c->slot, 1);
  cam.mode = 7;  // after the starts, which clear the camera's mode
  cam.offset = {5, 6, 7};
  cam.look_target = {1, 2, 3};
  cam.eye_target = {4, 5, 6};
  int frames = 0;
  while (c->done == 0 && frames < 400) {
    run_bolt_frames(c, 1);
    ++frames;
  }
  EXPECT_EQ(frames, 284);
  EXPECT_EQ(cam.mode, 7);
  EXPECT_EQ(cam.offset, (Camera::Vec3{5, 6, 7}));
  EXPECT_EQ(cam.look_target, (Camera::Vec3{1, 2, 3}));
  EXPECT_EQ(cam.eye_target, (Camera::Vec3{4, 5, 6}));
}

// The flash orbits its caster on frame 13 (phase 2: 3072, 455, 4096, 120) whoever owns the camera: here from
// slot 1 while the slot-0 cast runs.
TEST(FlashCameraTest, FlashOrbitsItsCasterWithoutTheOwnerTest) {
  CastFixture f;
  Camera& cam = CastFixture::give_camera();
  PartyUnit& caster = f.member(2);
  caster.x = -0x300000;
  caster.y = -0x10000;
  caster.z = 0x180000;
  CastFixture::start(40, f.enemy(0), f.member(0), 10);
  SpellCast* c = CastFixture::start(2, caster, f.enemy(0), 1);
  ASSERT_EQ(c->slot, 1);
  for (int frame = 1; frame <= 12; ++frame) {
    c->run_flash();
    release_all_shots();
  }
  EXPECT_EQ(cam.mode, 0) << "no request before phase 2";
  c->run_flash();
  EXPECT_EQ(c->phase, 3);
  expect_orbit(cam, {-0x300000, -0x10000, 0x180000}, 3072, 455, 4096, 120);
}

// ---- Cast trace ----

// With KV_SPELL_TRACE present (read once per process, so the check runs in a fresh process of this test) a cast
// of a spell prints the cast line (battle frame, spell, caster side and index, the caster's type word, the target
// or "-0", power, MP before payment), then a spell of the bolt kind prints its cast's creation line.
TEST(BoltCastTraceTest, CastLineCarriesCasterTargetPowerAndMpBeforePayment) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("KV_SPELL_TRACE", "", 1);  // present counts, whatever its value
  EXPECT_EXIT(
      {
        CastFixture f;
        f.install_image(test::BattleProgramImage().math_tables().spell_cost(20, 7).spell_kind(20, 1).spell_kind(66, 1));
        battle_globals().battle_frames = 33;
        f.member(0).stats->set_s16(kStatsSpellPowerNow, 0);
        f.member(0).stats->set_s16(34, 99);  // maximum MP
        f.member(0).stats->set_s16(36, 50);
        f.enemy(1).stats->set_s16(36, 40);
        cast_spell(20, &f.member(0), &f.enemy(2), 10);
        cast_spell(66, &f.enemy(1), nullptr, 3);
        std::exit(f.member(0).stats->s16(36) == 50 - 7 ? 0 : 1);  // paid after the line
      },
      ::testing::ExitedWithCode(0),
      "\\[spell\\] battle frame 33 cast 0x14 by p0 \\(type 0x1\\) at e2 power 10 mp 50\n"
      "\\[spell\\] battle frame 33 spellcast slot 0 kind 1 combo 0\n"
      "\\[spell\\] battle frame 33 cast 0x42 by e1 \\(type 0x11\\) at -0 power 3 mp 40\n");
  ::unsetenv("KV_SPELL_TRACE");
  GTEST_FLAG_SET(death_test_style, style);
}

// ---- Flash ----

struct FlashShot {
  Unit* target;
  std::int32_t pass;
};

std::vector<FlashShot> flash_shots() {
  std::vector<FlashShot> out;
  for (const Shot* s : shots_of_kind(21)) out.push_back({s->target, s->work4});
  return out;
}

TEST(FlashCastTest, HandsTwelveShotsRoundTheLivingMembers) {
  {
    CastFixture f;
    CastFixture::knock_out(f.member(1));
    SpellCast* c = CastFixture::start(2, f.member(0), f.enemy(0), 3);
    c->aim_point = {0x100000, -0x200000, 0x300000, 0};
    c->run_flash();
    c->run_flash();
    const std::vector<FlashShot> shots = flash_shots();
    ASSERT_EQ(shots.size(), 12u);
    Unit* const order[] = {&f.member(0), &f.member(2), &f.member(3)};
    for (std::size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(shots[i].target, order[i % 3]) << i;
      EXPECT_EQ(shots[i].pass, static_cast<std::int32_t>(i / 3)) << i;
    }
    const Shot& s = *shots_of_kind(21)[0];
    EXPECT_EQ((Vec4{s.x, s.y, s.z, 0}), c->aim_point);
    EXPECT_EQ(s.owner, &f.member(0));
    EXPECT_EQ(s.aux, 3);
    EXPECT_EQ(s.sprite_set, f.member(0).sprite_set);
  }
  {
    // One living member takes all twelve, one pass each; count_h gives the shots the cast's own sprite set.
    CastFixture f;
    for (const int n : {0, 1, 3}) CastFixture::knock_out(f.member(n));
    SpellCast* c = CastFixture::start(2, f.enemy(0), f.member(2), 1);
    SpriteSet own{};
    c->count_h = 1;
    c->alt_sprite_set = &own;
    c->run_flash();
    c->run_flash();
    const std::vector<FlashShot> shots = flash_shots();
    ASSERT_EQ(shots.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(shots[i].target, &f.member(2));
      EXPECT_EQ(shots[i].pass, static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(shots_of_kind(21)[0]->sprite_set, &own);
  }
}

// The flash draws its 40 particles' points first (three draws each), then each shot's velocity x, y and z as
// -0xC000 + draw % 0x18000.
TEST(FlashCastTest, ShotsLeaveWithDrawnVelocitiesAfterTheParticles) {
  CastFixture f;
  SpellCast* c = CastFixture::start(2, f.member(0), f.enemy(0), 3);
  c->run_flash();
  test::RngDrawLog log;
  c->run_flash();
  const std::vector<std::uint32_t> draws = log.values();
  ASSERT_EQ(draws.size(), 40u * 3 + 12u * 3);
  const std::vector<Shot*> shots = shots_of_kind(21);
  ASSERT_EQ(shots.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const auto want = static_cast<std::int32_t>(-0xC000 + static_cast<std::int64_t>(draws[120 + 3 * i + k] % 0x18000));
      EXPECT_EQ(shots[i]->velocity[k], want) << "shot " << i << " axis " << k;
    }
  }
}

// With only five free shots the flash sends five: the lost ones still take their turn, so the five go to the
// first members of the round.
TEST(FlashCastTest, AFullPoolLosesShotsButKeepsTheirTurns) {
  CastFixture f;
  SpellCast* c = CastFixture::start(2, f.member(0), f.enemy(0), 3);
  std::vector<Shot*> fillers;
  for (int i = 0; i < static_cast<int>(kShotPoolSize) - 5; ++i) {
    Shot* s = shot_spawn(1);
    ASSERT_NE(s, nullptr);
    fillers.push_back(s);
  }
  c->run_flash();
  c->run_flash();
  const std::vector<Shot*> shots = shots_of_kind(21);
  ASSERT_EQ(shots.size(), 5u);
  EXPECT_EQ(c->phase, 2);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(shots[i]->target, &f.member(static_cast<int>(i % 4))) << i;
  EXPECT_EQ(shots[4]->work4, 1);
  release_all_shots();
}

// The shots of the first pass heal their member by 5 x power + 200 each on arrival (500 + 5 x 3 + 200 = 715);
// the later passes only sparkle, and a member that is out gets nothing.
TEST(FlashCastTest, HealsEachLivingMemberOnce) {
  CastFixture f;
  CastFixture::knock_out(f.member(1));
  SpellCast* c = CastFixture::start(2, f.member(0), f.enemy(0), 3);
  c->aim_point = {f.member(0).x, f.member(0).y - 0x400000, f.member(0).z, 0};
  for (int frame = 0; frame < 400; ++frame) {
    if (c->done == 0) c->run_flash();
    shot_pool_update();
  }
  EXPECT_TRUE(shots_of_kind(21).empty());
  for (const int n : {0, 2, 3}) EXPECT_EQ(CastFixture::hp(f.member(n)), 715) << n;
  EXPECT_EQ(CastFixture::hp(f.member(1)), 500);
  EXPECT_EQ(CastFixture::hp(f.enemy(0)), 5000);
}

// Phase 0 on frame 1, the particles and shots on frame 2, the camera on frame 13, the end on frame 44; a party
// caster's flash tones layer 1 and frees it at the end.
TEST(FlashCastTest, RunsItsPhasesEvenWithoutALivingMember) {
  CastFixture f;
  SpellCast* c = CastFixture::start(2, f.member(0), f.enemy(0), 1);
  for (int n = 0; n < 4; ++n) CastFixture::knock_out(f.member(n));
  std::vector<int> phase_frames;
  std::int32_t phase = c->phase;
  int frame = 0;
  while (c->done == 0 && frame < 100) {
    ++frame;
    c->run_flash();
    if (frame == 1) {
      EXPECT_EQ(filter_layers_taken()[1], 1);
    }
    if (c->phase != phase) phase_frames.push_back(frame);
    phase = c->phase;
  }
  EXPECT_EQ(phase_frames, (std::vector<int>{1, 2, 13, 44}));
  EXPECT_EQ(c->phase, 4);
  EXPECT_TRUE(shots_of_kind(21).empty());
  EXPECT_EQ(c->filter_state, 2);
  EXPECT_EQ(filter_layers_taken()[1], 0);
}

}  // namespace
}  // namespace kv::game::battle
