// Tests of party character 9's class: its creation, the cost and pair-choice slots, its ten killer moves played
// through MoveRunner (shots, sounds and sprites per level and form) and the behaviours of its shots (the fanning
// split, the seal's resistance roll, the knock-out attempt's fallback damage, the homing volley's draws).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <typeinfo>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {

namespace {

using Behaviour = void (*)(Shot*);

using kv::test::kUnit;
constexpr std::uint32_t kVeldaCostTable = 0x8006B2F3u;
// Cost of move id i at kVeldaCostTable + i.
const std::vector<std::uint8_t> kVeldaCosts = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
// Every animation of the fixture plays this many one-tick key frames.
constexpr int kVeldaFrames = 24;

class VeldaFixture {
 public:
  explicit VeldaFixture(test::MoveRunnerOptions options = {}) {
    options.make_member = [](int slot) { return slot == 0 ? create_velda_unit() : nullptr; };
    options.sound_effects = 90;  // every sound the moves play
    runner_ = std::make_unique<test::MoveRunner>(options);
    runner_->harness().install_program_image(
        test::BattleProgramImage().math_tables().killer_move_costs(kVeldaCostTable, kVeldaCosts));
    test::SpriteDataBuilder b;
    for (int n = 0; n <= 20; ++n) b.animation(n, 0, 0);
    b.sequence(0, std::vector<test::SpriteFrameRecipe>(kVeldaFrames, test::SpriteFrameRecipe{0, 0, 1}));
    b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
    b.cell(0, 0, {0, 40, 50, 0});
    // The member's main sprite file as the base reads it: animations, sequences, row 0's layout and images.
    for (const std::vector<std::uint8_t>* part : {&b.animations, &b.sequences, &b.layouts[0], &b.images[0]}) {
      offsets_.push_back(file_.size());
      file_.insert(file_.end(), part->begin(), part->end());
      while (file_.size() % 4 != 0) file_.push_back(0);
    }
    PartyUnit& m = member();
    EnemyUnit& e = runner_->enemy();
    m.sprite_file = file_;
    for (std::size_t i = 0; i < 4; ++i) m.own_sprite_data[i] = file_.data() + offsets_[i];
    m.main_set = &set_;
    m.move_sets = {&move_set_, &move_set_, &move_set_, &move_set_};
    // The killer-move files' animation and sequence sections (sections 0 and 1) of every slot.
    for (std::size_t n = 0; n < 4; ++n) {
      m.move_section[12 + n] = std::span<const std::uint8_t>(file_).subspan(offsets_[0]);
      m.move_section[8 + n] = std::span<const std::uint8_t>(file_).subspan(offsets_[1]);
    }
    m.use_main_sprite_set();
    m.x = e.x - 200 * kUnit;
    m.y = e.y;
    m.z = e.z;
    m.facing = {0x40000, 0, 0};
  }

  PartyUnit& member() { return runner_->member(); }
  test::MoveRunner& runner() { return *runner_; }

  test::MoveRun play(std::int32_t id, std::int32_t level, bool far, int frames = 10 * kVeldaFrames) {
    member().far_flag = far ? 1 : 0;
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    member().far_flag = far ? 1 : 0;
    return runner_->run(frames);
  }

 private:
  std::unique_ptr<test::MoveRunner> runner_;
  std::vector<std::uint8_t> file_;
  std::vector<std::size_t> offsets_;
  SpriteSet set_{};
  SpriteSet move_set_{};
};

using test::moves::count_sound;

using test::moves::count_shots;

std::vector<Shot*> live_shots(Behaviour behaviour);

// ---- Creation and the slots ----

TEST(VeldaClassTest, PairChoicePrefersMoveOneWhenThePartyIsHurt) {
  struct Case {
    const char* name;
    std::array<std::int32_t, 3> hp;  // HP of members 1..3 (of 1000)
    std::array<std::uint8_t, 4> ids;
    std::int16_t mp;
    std::int16_t claim_timer;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"one below a quarter", {200, 1000, 1000}, {1, 2, 0, 0}, 999, 0, 0},
      {"two below a third", {300, 300, 1000}, {1, 2, 0, 0}, 999, 0, 0},
      {"one below a third only", {300, 1000, 1000}, {1, 2, 0, 0}, 999, 0, -1},
      {"claim running", {100, 100, 100}, {1, 2, 0, 0}, 999, 5, -1},
      {"move one as follow-up", {200, 1000, 1000}, {2, 3, 1, 0}, 999, 0, 0},
      {"move one in the second pair", {200, 1000, 1000}, {2, 1, 0, 0}, 999, 0, 1},
      {"mp short for the pair", {200, 1000, 1000}, {1, 2, 4, 0}, 49, 0, -1},
      {"no move one", {100, 100, 100}, {2, 3, 4, 5}, 999, 0, -1},
  };
  for (const Case& c : cases) {
    test::MoveRunnerOptions options;
    options.party.resize(4);
    for (std::size_t i = 0; i < 4; ++i) {
      options.party[i]
          .id(static_cast<std::int16_t>(i == 0 ? 9 : i))
          .hp(1000, 1000, i == 0 ? 1000 : c.hp[i - 1])
          .mp(999, 999, c.mp);
    }
    VeldaFixture f(options);
    PartyUnit& m = f.member();
    for (int s = 0; s < 4; ++s) m.member->bytes[204 + static_cast<std::size_t>(s)] = c.ids[static_cast<std::size_t>(s)];
    m.claim_timer = c.claim_timer;
    EXPECT_EQ(m.pick_killer_set(), c.expected) << c.name;
  }
}

// ---- The killer moves ----

TEST(VeldaMoveTest, EachMoveFiresItsShotsAndSoundsByLevelAndForm) {
  struct Case {
    std::int32_t id;
    std::int32_t level;
    bool far;
    Behaviour behaviour;
    std::size_t shots;
    std::uint32_t sound;
    std::size_t sounds;
  };
  const Case cases[] = {
      {1, 0, false, velda_spell_shot, 1, 55, 1},
      {1, 2, false, velda_spell_shot, 1, 55, 1},
      {2, 0, false, velda_tube_shot, 1, 45, 1},
      {2, 2, false, velda_tube_shot, 1, 45, 1},
      {3, 0, false, velda_seal_shot, 1, 55, 1},
      {3, 2, false, velda_seal_shot, 1, 55, 1},
      {4, 0, false, velda_homing_shot, 3, 55, 6},  // L + 3 shots, two sounds each
      {4, 1, false, velda_homing_shot, 4, 55, 8},
      {4, 2, false, velda_homing_shot, 5, 55, 10},
      {5, 0, true, velda_arc_shot, 1, 31, 1},
      {5, 2, true, velda_arc_shot, 1, 31, 1},
      {6, 0, true, velda_ring_shot, 1, 82, 2},
      {6, 2, true, velda_ring_shot, 1, 82, 2},
      {6, 0, false, velda_orbit_shot, 3, 82, 2},  // L + 3 orbiting shots
      {6, 2, false, velda_orbit_shot, 5, 82, 2},
      {7, 0, false, velda_drop_shot, 2, 55, 2},  // L + 2 shots while hovering
      {7, 2, false, velda_drop_shot, 4, 55, 4},
      {8, 0, false, velda_lure_shot, 1, 31, 1},
      {8, 2, false, velda_split_shot, 1, 55, 1},
      {9, 0, false, velda_doom_carrier, 1, 31, 1},
      {9, 2, false, velda_doom_carrier, 1, 31, 1},
      {10, 0, false, velda_cone_shot, 1, 68, 1},
      {10, 2, false, velda_cone_shot, 1, 52, 1},
  };
  for (const Case& c : cases) {
    VeldaFixture f;
    const test::MoveRun run = f.play(c.id, c.level, c.far);
    const std::string name =
        "move " + std::to_string(c.id) + " level " + std::to_string(c.level) + (c.far ? " far" : "");
    EXPECT_EQ(count_shots(run, c.behaviour), c.shots) << name;
    EXPECT_EQ(count_sound(run, c.sound), c.sounds) << name;
    EXPECT_TRUE(run.ended) << name;
    for (const test::MoveShot& s : run.shots) {
      if (s.behaviour != c.behaviour) continue;
      EXPECT_EQ(s.owner, &f.member()) << name;
      EXPECT_EQ(s.aux, c.level) << name;  // the level, or for move 1 the raw use counter (level uses)
    }
  }
}

// The tube blast turns the member toward its target: 0x20000 toward it, -0x20000 only when the target's x is
// smaller; a target at exactly the member's x gets +0x20000.
TEST(VeldaMoveTest, TubeBlastFacesItsTargetAndPlusXAtEqualX) {
  struct Case {
    const char* name;
    std::int32_t target_dx;  // target x minus member x, in units
    std::int32_t facing;
  };
  const Case cases[] = {{"target to the right", 200, 0x20000},
                        {"target to the left", -200, -0x20000},
                        {"target at the same x", 0, 0x20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VeldaFixture f;
    EnemyUnit& e = f.runner().enemy();
    PartyUnit& m = f.member();
    ASSERT_TRUE(f.runner().start_killer_move(2, 0));
    e.x = m.x + c.target_dx * kUnit;
    m.target = &e;
    f.runner().run(1, false);
    EXPECT_EQ(m.facing[0], c.facing);
  }
}

TEST(VeldaMoveTest, HomingVolleyLeavesAtEveryThirdKeyFrameWithDrawnVelocities) {
  {
    VeldaFixture f;
    const test::MoveRun run = f.play(4, 2, false);
    std::vector<int> frames;
    for (const test::MoveShot& s : run.shots) {
      if (s.behaviour == velda_homing_shot) frames.push_back(s.frame);
    }
    ASSERT_EQ(frames.size(), 5u);
    // Key frames 3, 6, 9, 12, 15: shot b leaves once the key frame passes 3 b + 2.
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i] - frames[i - 1], 3) << i;
  }
  // One shot's draws, in order: vel.y = -0x18000 + raw mod 0x20000, then vel.z = -0xC000 + raw mod 0x18000.
  VeldaFixture f;
  ASSERT_TRUE(f.runner().start_killer_move(4, 0));
  PartyUnit& m = f.member();
  m.frame = 3;
  m.frame_timer = 5;  // stays on key frame 3 for this step
  const test::RngDrawLog draws = test::RngDrawLog::Scripted({0x5000, 0x0100});
  m.killer_move_update(3);
  ASSERT_EQ(draws.count(), 2u);
  const std::vector<Shot*> shots = live_shots(velda_homing_shot);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0]->velocity[1], -0x18000 + 0x5000);
  EXPECT_EQ(shots[0]->velocity[2], -0xC000 + 0x0100);
  EXPECT_EQ(shots[0]->velocity[0], 0x4000);  // facing +x
  EXPECT_EQ(m.move_phase, 1);
}

// ---- Shot behaviours ----

// A kind-51 shot of the behaviour owned by the member, aimed at enemy 0, at the member's position.
Shot* give_shot(VeldaFixture& f, Behaviour behaviour, std::uint16_t aux) {
  Shot* shot = shot_spawn_51(behaviour);
  if (shot == nullptr) return nullptr;
  PartyUnit& m = f.member();
  shot->x = m.x;
  shot->y = m.y - 100 * kUnit;
  shot->z = m.z;
  shot->facing = m.facing;
  shot->owner = &m;
  shot->target = &f.runner().enemy();
  shot->aux = aux;
  return shot;
}

// A seal shot of `level` just above the enemy's feet, both its attack boxes reaching 30 units around it, and the
// enemy's body box 20 units around and 60 up (null when no shot could be given).
Shot* seal_over(VeldaFixture& f, EnemyUnit& e, std::uint16_t level) {
  Shot* shot = give_shot(f, velda_seal_shot, level);
  if (shot == nullptr) return nullptr;
  shot->x = e.x;
  shot->y = e.y - 4 * kUnit;
  shot->z = e.z;
  shot->boxes[2] = {Vec4{shot->x - 30 * kUnit, shot->y - 30 * kUnit, shot->z - 30 * kUnit, 0},
                    Vec4{shot->x + 30 * kUnit, shot->y + 30 * kUnit, shot->z + 30 * kUnit, 0}};
  shot->boxes[3] = shot->boxes[2];
  shot->box_valid = 0xC;  // both attack boxes
  e.boxes[0] = {Vec4{e.x - 20 * kUnit, e.y - 60 * kUnit, e.z - 20 * kUnit, 0},
                Vec4{e.x + 20 * kUnit, e.y, e.z + 20 * kUnit, 0}};
  e.box_valid = 1;
  return shot;
}

TEST(VeldaShotTest, SplitShotFansItsChildrenAndSendsTheLastStraightUp) {
  for (const std::uint16_t level : {0, 2}) {
    VeldaFixture f;
    Shot* shot = give_shot(f, velda_split_shot, level);
    ASSERT_NE(shot, nullptr);
    shot->work2 = 11;  // splits on its next tick
    velda_split_shot(shot);
    const std::vector<Shot*> children = live_shots(velda_split_child);
    const std::size_t fan = level + 3u;
    ASSERT_EQ(children.size(), fan + 1) << level;
    std::size_t straight_up = 0;
    std::size_t fanned = 0;
    for (const Shot* c : children) {
      EXPECT_EQ(c->owner, &f.member());
      if (c->velocity[0] == 0 && c->velocity[2] == 0 && c->velocity[1] == -20 * kUnit) {
        ++straight_up;  // 20 units a tick
      } else {
        ++fanned;
        EXPECT_GE(c->velocity[1], -0x18000);
        EXPECT_LT(c->velocity[1], -0x16000);
      }
    }
    EXPECT_EQ(straight_up, 1u) << level;
    EXPECT_EQ(fanned, fan) << level;
    // The first fanned child leaves along +x at 9 units a tick (angle 0).
    EXPECT_TRUE(std::any_of(children.begin(), children.end(),
                            [](const Shot* c) { return c->velocity[0] == 9 * kUnit && c->velocity[2] == 0; }));
  }
}

// Once above 1000 units the spell shot starts spell cast 2 on its target with its level as the power; the cast
// starts its effect at the shot, marked with count_h, drawing from the owner's sprite set, and the shot is gone.
TEST(VeldaShotTest, SpellShotHandsItsPlaceToACastAboveAThousandUnits) {
  VeldaFixture f;
  Shot* shot = give_shot(f, velda_spell_shot, 2);
  ASSERT_NE(shot, nullptr);
  shot->target = &f.runner().enemy();
  shot->x = 300 * kUnit;
  shot->z = 40 * kUnit;
  shot->y = -999 * kUnit;
  shot->velocity = {0, -2 * kUnit, 0};
  velda_spell_shot(shot);  // 1001 units up after its move
  SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->kind, 2);
  EXPECT_EQ(cast->caster, &f.member());
  EXPECT_EQ(cast->target, &f.runner().enemy());
  EXPECT_EQ(cast->power, 2);
  EXPECT_EQ(cast->aim_point, (Vec4{300 * kUnit, -1001 * kUnit, 40 * kUnit, 0}));
  EXPECT_EQ(cast->count_h, 1);
  EXPECT_EQ(cast->alt_sprite_set, f.member().sprite_set);
  EXPECT_EQ(shot->kind, 0);
  spell_cast_reset();
}

TEST(VeldaShotTest, SealFailsOutrightAgainstAResistanceOfItsChance) {
  struct Case {
    std::uint16_t level;
    std::uint8_t resistance;
  };
  const Case cases[] = {{0, 120}, {2, 122}, {1, 200}};
  for (const Case& c : cases) {
    VeldaFixture f;
    EnemyUnit& e = f.runner().enemy();
    e.stats->set_u8(14 + 1, c.resistance);  // the status-effect evasion byte
    Shot* shot = seal_over(f, e, c.level);
    ASSERT_NE(shot, nullptr);
    shot->target = nullptr;  // the first unit hit becomes the target
    test::RngDrawLog draws;
    velda_seal_shot(shot);
    EXPECT_EQ(shot->kind, 0) << int(c.resistance);  // released after the miss mark
    EXPECT_EQ(shot->hit_landed, 0) << int(c.resistance);
    EXPECT_EQ(shot->target, &e) << int(c.resistance);
    EXPECT_EQ(f.member().refresh_timer, 0) << int(c.resistance);
    EXPECT_EQ(draws.count(), 0u) << int(c.resistance);  // no roll is drawn
  }
}

// A seal that holds sizes its mark to the target's body and raises its pillars across it: the mark's scale is
// (half_width x 64, height x 64) and every pillar stands within x +- half_width x 2.0 units of the target. The
// enemy is 14 steps wide (28 units each side) and 30 steps tall; the roll's seed is searched for a success.
// While it holds, the seal keeps the target from acting.
TEST(VeldaShotTest, SealThatHoldsSizesItsMarkAndPillarsToTheBodyAndStopsIt) {
  for (const std::uint16_t level : {0, 2}) {
    bool held = false;
    for (std::uint32_t seed = 1; seed < 40 && !held; ++seed) {
      VeldaFixture f;
      EnemyUnit& e = f.runner().enemy();
      e.half_width = 14;
      e.height = 30;
      e.stats->set_u8(14 + 1, 0);  // no resistance: the chance is level + 120 out of 255
      Shot* shot = seal_over(f, e, level);
      ASSERT_NE(shot, nullptr);
      runtime::rng_seed(seed);
      velda_seal_shot(shot);
      if (shot->hit_landed == 0) continue;
      held = true;
      std::size_t marks = 0, pillars = 0;
      for (int i = 0; i < kSpritePoolSize; ++i) {
        const Sprite* sp = sprite_at(i);
        if (sp == nullptr) continue;
        if (sp->kind == 6) {
          ++marks;
          EXPECT_EQ(sp->scale_x, 14 * 64) << level;
          EXPECT_EQ(sp->scale_y, 30 * 64) << level;
        } else if (sp->kind == 4 || sp->kind == 5 || sp->kind == 7) {
          ++pillars;
          EXPECT_GE(sp->x, e.x - 14 * 8192) << level;
          EXPECT_LE(sp->x, e.x + 14 * 8192) << level;
          EXPECT_EQ(sp->scale_y, 0) << level;
        }
      }
      EXPECT_EQ(marks, 1u) << level;
      EXPECT_EQ(pillars, level + 3u) << level;
      // Holding: the target is kept from acting (its busy countdown held at 8) while the ring is drawn.
      e.cooldown = 0;
      velda_seal_shot(shot);
      EXPECT_EQ(e.cooldown, 8) << level;
      EXPECT_EQ(shot->kind, 51) << level;
    }
    EXPECT_TRUE(held) << level;
  }
}

// While the seal holds, the ring at the target's feet has a radius of five times the target's width. The view
// looks straight down +z from 512 units in front of the target's floor point with the zoom at 1.0 (H = 512) and
// the screen centre at (160, 120): the ring lies in the x-z plane, so its rim points at angles 0 and 2048, the
// 32-triangle ring's first and seventeenth, are (+-R, 0, 0) at depth 512 and reach the screen at 160 +- 512 R /
// 512 = 160 +- R on row 120. Widths 14 and 20: R = 70 and 100.
TEST(VeldaShotTest, SealRingAroundTheHeldTargetSpansFiveTimesItsWidth) {
  struct Case {
    std::int16_t width;
    int left, right;  // screen x of the rim at angles 2048 and 0
  };
  const Case cases[] = {{14, 90, 230}, {20, 60, 260}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    VeldaFixture f;
    EnemyUnit& e = f.runner().enemy();
    e.half_width = c.width;
    Shot* shot = give_shot(f, velda_seal_shot, 0);
    ASSERT_NE(shot, nullptr);
    shot->hit_landed = 1;  // holding its target
    DrawList* list = test::MakeBattleDrawList(0x20000, 1600);
    battle_globals().scene_list = list;
    scene_packet_bytes() = 0;
    ViewGlobals& view = view_globals();
    view.view_matrix = {};
    view.view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    view.frame_eye = {e.x, e.floor_below().raw, e.z - 512 * kUnit};
    view.zoom = 4096;
    psyq::gte_state().screen_x = 160 << 16;
    psyq::gte_state().screen_y = 120 << 16;
    velda_seal_shot(shot);
    std::vector<std::uint32_t> rim;
    for (const test::BattleOtPacket& p : test::ReadBattleOt(*list)) {
      if (p.words.size() != 6 || (p.words[0] >> 24) != 0x32) continue;
      EXPECT_EQ(p.words[1], 120u << 16 | 160u);  // the centre, at the target's floor point
      rim.push_back(p.words[3]);
      rim.push_back(p.words[5]);
    }
    EXPECT_NE(std::find(rim.begin(), rim.end(), 120u << 16 | static_cast<std::uint32_t>(c.right)), rim.end());
    EXPECT_NE(std::find(rim.begin(), rim.end(), 120u << 16 | static_cast<std::uint32_t>(c.left)), rim.end());
    battle_globals().scene_list = nullptr;
  }
}

// The tube of killer move 2 throws sparkles that orbit with their first angle held at 0 and their second turning
// 56 a tick, over radii (0, R, R) with R = 4 x level + 200 units: each bobs straight up and down over its point on
// the tube and never moves along it. Scripted draws: a sparkle (bit 0x4000 clear), kind 4, 100 units ahead, its
// second angle. The view looks down +z from 512 units in front of the sparkle's point and 16 units above it (the
// lift every sprite is drawn with), H 512 and the screen centre at (160, 120): the point itself reaches the screen
// at (160, 120) and a point d units lower at row 120 + d. Every frame draws the sparkle in column 160; on the
// frame its second angle stands at 1024 it is R below its point, at 3072 R above it, at 0 and 2048 on it
// (968 + 56 = 1024, 4040 + 56 = 4096 and 1992 + 56 = 2048 on the second frame).
TEST(VeldaShotTest, TubeSparklesBobStraightUpAndDownOverTheirPoint) {
  struct Case {
    std::uint16_t level;
    std::uint32_t angle;  // the second angle as drawn
    int frames;
    std::int16_t row;  // screen row on the last frame
  };
  const Case cases[] = {{0, 1024, 1, 320}, {2, 3072, 1, -88}, {2, 968, 2, 328}, {0, 4040, 2, 120}, {0, 1992, 2, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " angle " << c.angle);
    VeldaFixture f;
    f.member().state = 17;  // in killer move 2
    Shot* shot = give_shot(f, velda_tube_shot, c.level);
    ASSERT_NE(shot, nullptr);
    shot->work3 = 100;  // no hit test this frame
    battle_globals().ticks = 1;
    test::RngDrawLog::Scripted({0, 0, 100, c.angle});
    velda_tube_shot(shot);
    Sprite* sparkle = nullptr;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      Sprite* sp = sprite_at(i);
      if (sp != nullptr && sp->kind == 4) sparkle = sp;
    }
    ASSERT_NE(sparkle, nullptr);
    ASSERT_EQ(sparkle->x, shot->x + 100 * kUnit);
    ASSERT_EQ(sparkle->y, shot->y);
    ASSERT_EQ(sparkle->z, shot->z);
    DrawList* list = test::MakeBattleDrawList(0x20000, 1600);
    battle_globals().scene_list = list;
    ViewGlobals& view = view_globals();
    view.pitch = 0;
    view.rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    view.frame_eye = {sparkle->x, sparkle->y - 16 * kUnit, sparkle->z - 512 * kUnit};
    psyq::gte_set_projection(512);
    psyq::gte_set_screen_offset(160, 120);
    for (int frame = 1; frame <= c.frames; ++frame) {
      sparkle->update();
      EXPECT_EQ(sparkle->screen_x, 160) << "frame " << frame;
    }
    EXPECT_EQ(sparkle->screen_y, c.row);
    battle_globals().scene_list = nullptr;
  }
}

TEST(VeldaShotTest, KnockOutAttemptResolvesOnceOverItsTarget) {
  for (const std::uint16_t level : {0, 2}) {
    VeldaFixture f;
    EnemyUnit& e = f.runner().enemy();
    e.stats->set_u8(14, 200);  // resists the knock-out outright: the roll fails without a draw
    Shot* shot = give_shot(f, velda_doom_shot, level);
    ASSERT_NE(shot, nullptr);
    shot->work3 = 45;  // passes 45 on its next tick
    f.runner().run(1, false);
    EXPECT_EQ(shot->work2, 1) << level;
    EXPECT_NE(e.pending_state, 3) << level;
    shot->work2 = 1;
    f.runner().run(1, false);
    EXPECT_NE(e.pending_state, 3) << level;      // resolved once only
    EXPECT_EQ(shot->y, e.y - 2048000) << level;  // hangs 500 units above the target
  }
}

// The far rings of move 6 hit again after each hit while their extra-hit count allows: a hit, one frame to re-arm,
// the next hit, so 1 + (level + 1) hits in all. The ring fades by 2 x 4 ticks a frame and is gone at the 16th
// frame (grey 128 - 128), which leaves room for 8 hits (frames 1, 3, .., 15).
TEST(VeldaShotTest, FarRingHitsLevelPlusTwoTimesWhileItFades) {
  struct Case {
    std::uint16_t level;
    int hits;
  };
  for (const Case c : {Case{0, 2}, Case{2, 4}, Case{5, 7}, Case{7, 8}}) {
    SCOPED_TRACE(c.level);
    VeldaFixture f;
    EnemyUnit& e = f.runner().enemy();
    e.stats->set_s32(24, 9999);
    e.stats->set_s32(28, 9999);
    e.immovable = 1;
    Shot* shot = give_shot(f, velda_ring_shot, c.level);
    ASSERT_NE(shot, nullptr);
    shot->x = e.x;
    shot->y = e.y - 4 * kUnit;
    shot->z = e.z;
    battle_globals().ticks = 4;
    int hits = 0;
    int frames = 0;
    while (shot->kind != 0 && frames < 40) {
      shot->boxes[2] = {Vec4{e.x - 30 * kUnit, e.y - 30 * kUnit, e.z - 30 * kUnit, 0},
                        Vec4{e.x + 30 * kUnit, e.y + 30 * kUnit, e.z + 30 * kUnit, 0}};
      shot->boxes[3] = shot->boxes[2];
      shot->box_valid = 0xC;
      e.boxes[0] = {Vec4{e.x - 20 * kUnit, e.y - 60 * kUnit, e.z - 20 * kUnit, 0},
                    Vec4{e.x + 20 * kUnit, e.y, e.z + 20 * kUnit, 0}};
      e.box_valid = 1;
      const std::uint8_t before = shot->hit_landed;
      velda_ring_shot(shot);
      ++frames;
      if (shot->kind != 0 && before == 0 && shot->hit_landed != 0) ++hits;
    }
    EXPECT_EQ(frames, 16);
    EXPECT_EQ(hits, c.hits);
  }
}

// The lure of move 8 flies for 12 ticks (three frames of 4 ticks at 16 units a tick: 192 units), then stops and
// bobs where it is until 45 more ticks have passed: gone at the 12th frame of its hover (aux2 4, 8, .., 48).
TEST(VeldaShotTest, LureFliesTwelveTicksThenHoversFortyFiveTicks) {
  VeldaFixture f;
  Shot* shot = give_shot(f, velda_lure_shot, 0);
  ASSERT_NE(shot, nullptr);
  shot->velocity = {16 * kUnit, 0, 0};
  battle_globals().ticks = 4;
  const std::int32_t x0 = shot->x;
  const std::int32_t y0 = shot->y;
  for (int frame = 1; frame <= 3; ++frame) velda_lure_shot(shot);
  EXPECT_EQ(shot->x, x0 + 192 * kUnit);
  EXPECT_EQ(shot->work2, 1);
  EXPECT_EQ(shot->velocity[0], 0);
  velda_lure_shot(shot);  // the first hover frame: angle 0, at its own height
  EXPECT_EQ(shot->x, x0 + 192 * kUnit);
  EXPECT_EQ(shot->y, y0);
  int frames = 4;
  while (shot->kind != 0 && frames < 40) {
    velda_lure_shot(shot);
    ++frames;
  }
  EXPECT_EQ(frames, 3 + 12);
}

// The tube of move 2 strikes the enemies ahead of it every 16 ticks (at 4 ticks a frame: frames 1, 5, 9, ..)
// while it lasts, 8 x level + 70 ticks (level 0: frames up to 17, five strikes; level 2: up to 21, six), and only
// while its owner stays in the move.
TEST(VeldaShotTest, TubeStrikesEverySixteenTicksWhileItLasts) {
  struct Case {
    std::uint16_t level;
    std::uint8_t owner_state;
    int strikes;
  };
  for (const Case c : {Case{0, 17, 5}, Case{2, 17, 6}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.level * 100 + c.owner_state);
    VeldaFixture f;
    f.member().state = c.owner_state;
    Shot* shot = give_shot(f, velda_tube_shot, c.level);
    ASSERT_NE(shot, nullptr);
    battle_globals().ticks = 4;
    int strikes = 0;
    for (int frame = 0; frame < 40 && shot->kind != 0; ++frame) {
      // A strike winds the 16-tick clock (work3) up again; whether each blow lands is the damage rules' matter.
      const std::int32_t clock = shot->work3;
      velda_tube_shot(shot);
      if (shot->kind != 0 && shot->work3 > clock) ++strikes;
    }
    EXPECT_EQ(strikes, c.strikes);
  }
}

std::vector<Shot*> live_shots(Behaviour behaviour) {
  std::vector<Shot*> out;
  for (unsigned i = 0; i < 160; ++i) {
    Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 51 && s->callback == behaviour) out.push_back(s);
  }
  return out;
}

// The homing shot that hits: two sparks (sprite kind 6), each with a floor shadow of set_life (4 x the width of
// the shot's last frame, 0x86080) and the fade (128, -4, 8). The shot stands on enemy 0 with its attack box over
// the enemy's body; its last frame spans 40 pixels (left -10, right 30).
TEST(VeldaShotTest, HomingShotSparksCastAFloorShadow) {
  VeldaFixture f;
  EnemyUnit& e = f.runner().enemy();
  Shot* shot = give_shot(f, velda_homing_shot, 0);
  ASSERT_NE(shot, nullptr);
  e.box_valid = 0x1;
  e.boxes[0] = {
      {{e.x - 20 * kUnit, e.y - 80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, e.y, e.z + 20 * kUnit, 0}}};
  shot->x = e.x;
  shot->y = e.y - 20 * kUnit;
  shot->z = e.z;
  shot->box_valid = 0x4;
  shot->boxes[2] = {
      {{e.x - 10 * kUnit, e.y - 40 * kUnit, e.z - 10 * kUnit, 0}, {e.x + 10 * kUnit, e.y, e.z + 10 * kUnit, 0}}};
  shot->frame_left = -10;
  shot->frame_right = 30;
  velda_homing_shot(shot);
  std::size_t sparks = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp == nullptr || sp->kind != 6) continue;
    ++sparks;
    EXPECT_EQ(sp->shadow, 1);
    EXPECT_EQ(sp->half_width, 160);
    EXPECT_EQ(sp->shadow_param, 0x86080);
    EXPECT_EQ(sp->fade_step, -4);
  }
  EXPECT_EQ(sparks, 2u);
  EXPECT_EQ(shot->kind, 0) << "the shot ends with its hit";
}

// ---- The ranged airborne attack (slot 32) ----

// The airborne attack fires one attack shot from 48 units ahead and (height x 5 / 2) units up, the half unit of
// an odd height dropped (height 7: 17 units, not 17.5); in state 10 a shock ring opens at the same point. The
// shot leaves once the key frame reaches 3 (state 10) or 2 (state 11), with sound 55 and the attack record
// reset to 19 and set to speed 32, life 36, the usual flags and the member's target; the frames after it in the
// same pass fire nothing more.
TEST(VeldaAirAttackTest, ShotLeavesFromTheWholeUnitsAboveAndAheadOnItsKeyFrame) {
  struct Case {
    std::uint8_t state;
    int first_frame;  // the air-move call (0 = the first) that fires
    bool ring;
  };
  const Case cases[] = {{10, 3, true}, {11, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    VeldaFixture f;
    PartyUnit& m = f.member();
    m.height = 7;
    m.target = &f.runner().enemy();
    m.state = c.state;
    m.loop_limit = 0;
    m.move_phase = 0;
    m.reset_animation();
    const Shot* fired = nullptr;
    int fired_at = -1;
    int shots = 0;
    for (int call = 0; call < 8; ++call) {
      f.runner().sounds().clear();
      m.air_move();
      for (int i = 0; i < kShotPoolSize; ++i) {
        const Shot* s = shot_at(static_cast<unsigned>(i));
        if (s != nullptr && s->kind == 22 && s != fired) {
          fired = s;
          fired_at = call;
          ++shots;
          const std::vector<std::uint32_t> heard = f.runner().sounds().playing();
          EXPECT_EQ(std::count(heard.begin(), heard.end(), 55u), 1);
          const AttackShotParams& record = attack_shot_params();
          EXPECT_EQ(record.anim, 19);
          EXPECT_EQ(record.sprite_kind, 19);
          EXPECT_EQ(record.speed, 32);
          EXPECT_EQ(record.life, 36);
          EXPECT_EQ(record.flags, 0x100006);
          EXPECT_EQ(record.target, m.target);
        }
      }
    }
    ASSERT_NE(fired, nullptr);
    EXPECT_EQ(shots, 1);
    EXPECT_EQ(fired_at, c.first_frame);
    // The next pass (the key frame back below its take-off) fires again.
    const Shot* first = fired;
    m.state = c.state;
    m.reset_animation();
    int again = 0;
    for (int call = 0; call < 8; ++call) {
      m.air_move();
      for (int i = 0; i < kShotPoolSize; ++i) {
        const Shot* s = shot_at(static_cast<unsigned>(i));
        if (s != nullptr && s->kind == 22 && s != first && s != fired) {
          fired = s;
          ++again;
        }
      }
    }
    EXPECT_EQ(again, 1);
    fired = first;
    EXPECT_EQ(fired->x, m.x + 48 * kUnit);
    EXPECT_EQ(fired->y, m.y - 17 * kUnit);
    EXPECT_EQ(fired->z, m.z);
    std::size_t rings = 0;
    for (const Particle& p : particle_pool()) {
      if (p.kind != kParticleRing) continue;
      ++rings;
      EXPECT_EQ(p.pos[0], m.x + 48 * kUnit);
      EXPECT_EQ(p.pos[1], m.y - 17 * kUnit);
      // 12 segments, width 8, growth 8 a frame, 30 ticks, grey outside and white inside, radius 8, angle 1024
      EXPECT_EQ(p.param, 12);
      EXPECT_EQ(p.c0, 8);
      EXPECT_EQ(p.c1, 8);
      EXPECT_EQ(p.life, 30);
      EXPECT_EQ(p.aux[0], 0x808080);
      EXPECT_EQ(p.aux[1], 0xFFFFFF);
      EXPECT_EQ(p.span, 8);
      EXPECT_EQ(p.aux[2], 1024);
    }
    EXPECT_EQ(rings, c.ring ? 2u : 0u);  // one with each of the two shots
  }
}

// ---- The near rings (killer move 6): orbiting shots ----

// The sine of the fixture image's quarter-wave table (round(4096 sin(i pi / 2048)), i = 0..1024).
std::int32_t velda_orbit_sin(std::int32_t angle) {
  const std::int32_t a = angle & 0xFFF;
  const std::int32_t i = a & 0x3FF;
  const std::int32_t q = a >> 10;
  const std::int32_t v = test::BattleProgramImage::sine_value((q & 1) != 0 ? 1024 - i : i);
  return q >= 2 ? -v : v;
}

// In the near form the rings are L + 3 shots circling the member from angles i x 4096 / (L + 3): each frame a
// shot stands at the member's position + (cos w, sin w) x r on x and z, then its radius r grows by 8 units and
// its angle w by 56. The shot of angle 1024 (level 1: the second of four) thus first leaves the centre for
// (cos 1080, sin 1080) x 8 units, then (cos 1136, sin 1136) x 16.
TEST(VeldaRingsTest, NearRingsCircleOutFromTheMemberAtTheirOwnAngles) {
  VeldaFixture f;
  PartyUnit& m = f.member();
  const std::int32_t mx = m.x;
  const std::int32_t mz = m.z;
  ASSERT_TRUE(f.runner().start_killer_move(6, 1));
  m.far_flag = 0;
  std::vector<Shot*> orbit;
  for (int frame = 0; frame < 300 && orbit.empty(); ++frame) {
    f.runner().run(1);
    orbit = live_shots(velda_orbit_shot);
  }
  ASSERT_EQ(orbit.size(), 4u);  // L + 3
  // Each shot: the frames until it leaves the centre, then two frames of its circle.
  for (std::size_t i = 0; i < orbit.size(); ++i) {
    SCOPED_TRACE(i);
    const std::int32_t start = static_cast<std::int32_t>(i) * 1024;
    const auto expected = [&](int step) {
      const std::int32_t w = start + 56 * step;
      return std::array<std::int32_t, 2>{mx + velda_orbit_sin(w + 1024) * 8 * step, mz + velda_orbit_sin(w) * 8 * step};
    };
    EXPECT_TRUE((orbit[i]->x == mx && orbit[i]->z == mz) ||
                (std::array<std::int32_t, 2>{orbit[i]->x, orbit[i]->z} == expected(1)))
        << orbit[i]->x - mx << ", " << orbit[i]->z - mz;
  }
  // Frames on, each shot stands on its circle: step s from its start after s frames of growth.
  int steps = (orbit[1]->x == mx && orbit[1]->z == mz) ? 0 : 1;
  for (int frame = 0; frame < 2; ++frame) {
    f.runner().run(1, false);
    ++steps;
    for (std::size_t i = 0; i < orbit.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(orbit[i]->callback, velda_orbit_shot);
      const std::int32_t w = static_cast<std::int32_t>(i) * 1024 + 56 * steps;
      EXPECT_EQ(orbit[i]->x, mx + velda_orbit_sin(w + 1024) * 8 * steps);
      EXPECT_EQ(orbit[i]->z, mz + velda_orbit_sin(w) * 8 * steps);
    }
  }
  // The hand-worked shot: angle 1024 after its second step is 1136, radius 16 units: cos 1136 = -T[112] and
  // sin 1136 = T[912] (T the quarter-wave table).
  if (steps == 2) {
    EXPECT_EQ(orbit[1]->x, mx - test::BattleProgramImage::sine_value(112) * 16);
    EXPECT_EQ(orbit[1]->z, mz + test::BattleProgramImage::sine_value(912) * 16);
  }
}

}  // namespace
}  // namespace kv::game::battle
