// Character 12's class played through MoveRunner: creation and its slot overrides (costs, reach speed), and its
// eight killer moves at several levels with the shots, strikes, sprites and sounds each makes. The member gets
// a small sprite set whose animations run one-tick key frames (attack boxes live on chosen frames) and stands
// next to enemy 0, whose body box is set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/battle_talk.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_unit.h"
#include "game/battle/units/unit_base.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using Behaviour = void (*)(Shot*);

using kv::test::kUnit;
constexpr std::uint32_t kMinariCostTable = 0x8006B34Fu;
const std::vector<std::uint8_t> kMinariCosts = {11, 12, 13, 14, 15, 16, 17, 18};
constexpr int kMinariFrames = 40;
// Move 7 drops its shots from key frame 37 of its animation on: a longer animation lets all of them fall.
constexpr int kLongFrames = 80;

// A sprite as it stood when the move took it.
struct TakenSprite {
  std::int16_t kind;
  std::int8_t depth_bias;
  std::array<std::int32_t, 2> scale_speed;
};

class MinariMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MoveRunnerOptions options;
    options.make_member = [](int) { return create_minari_unit(); };
    options.sound_effects = 96;  // the move sounds reach 82
    runner_.reset();             // one battle at a time: the old runner's clean-up must come before the new set-up
    runner_ = std::make_unique<test::MoveRunner>(options);
    runner_->harness().install_program_image(
        test::BattleProgramImage().math_tables().killer_move_costs(kMinariCostTable, kMinariCosts));
  }
  void TearDown() override {
    member().sprite_set = nullptr;
    member().main_set = nullptr;
    for (unsigned i = 0; i < 160; ++i) {
      if (Shot* s = shot_at(i); s != nullptr && s->kind != 0) shot_release(s);
    }
  }

  PartyUnit& member() { return runner_->member(); }
  EnemyUnit& enemy() { return runner_->enemy(); }

  // Every animation plays key_frames one-tick key frames; the attack boxes are live on the frames listed.
  void give_sprites(const std::vector<int>& boxed_frames = {}, int key_frames = kMinariFrames) {
    data_ = test::moves::one_tick_sprites(boxed_frames, key_frames, 0);
    set_ = test::moves::sprite_set_over(data_);
    member().sprite_set = &set_;
    member().main_set = &set_;
  }

  // The member stands `gap` units left of enemy 0, facing it; the enemy faces the member and its body box
  // reaches `body` units around it and as many units up (at least 120).
  void face_off(std::int32_t gap = 40, std::int32_t body = 20) {
    test::moves::face_off(member(), enemy(), gap, body);
    EnemyUnit& e = enemy();
    e.facing = {-0x40000, 0, 0};
    e.immovable = 1;  // struck, it stays in reach of the next swing
  }

  bool start(std::int32_t id, std::int32_t level) {
    const bool started = runner_->start_killer_move(id, level);
    // The moves draw from the fixture set: no killer-move sets take its place.
    member().move_sets = {};
    member().sprite_set = &set_;
    return started;
  }

  test::MoveRun play(std::int32_t id, std::int32_t level, int frames = 8 * kMinariFrames) {
    EXPECT_TRUE(start(id, level));
    return runner_->run(frames);
  }

  // Plays the move frame by frame; counts the frames in which enemy 0 lost HP (the HP lost each time in
  // `damage`, the sprites taken in `sprites`).
  int strikes(std::int32_t id, std::int32_t level, std::vector<std::int32_t>* damage = nullptr,
              std::vector<TakenSprite>* sprites = nullptr) {
    EXPECT_TRUE(start(id, level));
    UnitStats& st = runner_->units().enemy_stats(0);
    int n = 0;
    for (int f = 0; f < 8 * kMinariFrames; ++f) {
      st.set_s32(kStatsHpNow, 5000);  // the enemy never falls
      const test::MoveRun r = runner_->run(1);
      if (st.s32(kStatsHpNow) < 5000) {
        ++n;
        if (damage != nullptr) damage->push_back(5000 - st.s32(kStatsHpNow));
      }
      if (sprites != nullptr) {
        for (const test::MoveTaken& t : r.sprites) {
          const Sprite* sp = sprite_at(t.slot);
          sprites->push_back({sp->kind, sp->depth_bias, sp->scale_speed});
        }
      }
      if (r.ended) break;
    }
    return n;
  }

  std::unique_ptr<test::MoveRunner> runner_;
  test::SpriteDataBuilder data_;
  SpriteSet set_{};
};

using test::moves::count_sound;
using test::moves::shots_of;

std::vector<int> frames_of_sound(const test::MoveRun& run, std::uint32_t id) {
  std::vector<int> out;
  for (std::size_t f = 0; f < run.sounds.size(); ++f) {
    for (std::uint32_t s : run.sounds[f]) {
      if (s == id) out.push_back(static_cast<int>(f));
    }
  }
  return out;
}

TEST_F(MinariMoves, ReachSpeedIsTheBaseLessSixAndAHalfUnitsButAtLeastOne) {
  PartyUnit& m = member();
  const Vec4 point{m.x + 300 * kUnit, m.y, m.z, 0};
  struct Case {
    std::int32_t speed;
  };
  for (const Case& c : {Case{0x100000}, Case{0x20000}, Case{0}}) {
    SCOPED_TRACE(c.speed);
    m.speed = c.speed;
    const std::int32_t base = reach_speed_of(c.speed, runtime::Whole{10}, runtime::Fx12{point[1]});
    EXPECT_EQ(m.reach_speed(runtime::Whole{10}, &point), std::max(base - 0x68000, 1));
  }
}

// The moves that take a fixed set of shots, by level: the behaviour, how many, the sound of each volley and
// how often it plays, and the effect sprites taken by the move.
TEST_F(MinariMoves, VolleyMovesTakeTheirShotsByLevel) {
  struct Case {
    std::int32_t id;
    std::int32_t level;
    Behaviour behaviour;
    std::size_t shots;
    std::uint32_t sound;
    std::size_t volleys;  // times the sound plays
  };
  const Case cases[] = {
      {3, 0, minari_fan_shot, 3, 31, 1},    {3, 1, minari_fan_shot, 5, 31, 1},    {3, 2, minari_fan_shot, 8, 31, 2},
      {6, 0, minari_spread_shot, 3, 82, 1}, {6, 1, minari_spread_shot, 5, 82, 1}, {6, 2, minari_spread_shot, 7, 82, 1},
      {7, 0, minari_fall_shot, 3, 56, 3},   {7, 2, minari_fall_shot, 5, 56, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("move " + std::to_string(c.id) + " level " + std::to_string(c.level));
    SetUp();
    give_sprites({}, c.id == 7 ? kLongFrames : kMinariFrames);  // move 7 drops from key frame 37 on
    face_off(200);
    const test::MoveRun run = play(c.id, c.level, 6 * kLongFrames);
    const auto shots = shots_of(run, c.behaviour);
    ASSERT_EQ(shots.size(), c.shots);
    for (const test::MoveShot* s : shots) {
      EXPECT_EQ(s->aux, c.level);
      EXPECT_EQ(s->owner, &member());
      EXPECT_EQ(s->target, &enemy());
    }
    EXPECT_EQ(count_sound(run, c.sound), c.volleys);
    EXPECT_TRUE(run.ended);
    TearDown();
  }
}

TEST_F(MinariMoves, FanVolleysLeaveAtTheirKeyFramesSymmetricAboutTheFacing) {
  struct Case {
    std::int32_t level;
    std::vector<int> volley_frames;  // frames of the run (key frame k is drawn in frame k)
  };
  for (const Case& c : {Case{0, {6}}, Case{1, {6}}, Case{2, {7, 11}}}) {
    SCOPED_TRACE(c.level);
    SetUp();
    give_sprites();
    face_off(200);
    const test::MoveRun run = play(3, c.level);
    const auto shots = shots_of(run, minari_fan_shot);
    std::vector<int> frames;
    for (const auto* s : shots) {
      if (frames.empty() || frames.back() != s->frame) frames.push_back(s->frame);
    }
    ASSERT_EQ(frames.size(), c.volley_frames.size());
    EXPECT_EQ(frames_of_sound(run, 31), frames);
    // Each volley's z speeds cancel out and its x speeds all point ahead.
    for (int f : frames) {
      std::int32_t vz = 0;
      for (const auto* s : shots) {
        if (s->frame != f) continue;
        const Shot* shot = shot_at(static_cast<unsigned>(s->slot));
        vz += shot->velocity[2];
        EXPECT_GT(shot->velocity[0], 0);
      }
      EXPECT_EQ(vz, 0);
    }
    for (std::size_t i = 1; i < frames.size(); ++i)
      EXPECT_EQ(frames[i] - frames[0], c.volley_frames[i] - c.volley_frames[0]);
    TearDown();
  }
}

TEST_F(MinariMoves, SpreadShotsFanOutEvenlyWithTheirSpritesAndFaceWhereTheMemberFaces) {
  struct Case {
    std::int32_t level;
    std::size_t sprites;
    std::vector<std::int32_t> angles;  // (i x 10240) / 45 - base
  };
  const Case cases[] = {
      {0, 8, {-227, 0, 228}},
      {1, 12, {-455, -228, 0, 227, 455}},
      {2, 16, {-682, -455, -227, 0, 228, 455, 683}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetUp();
    give_sprites();
    face_off(200);
    ASSERT_TRUE(start(6, c.level));
    test::MoveRun fire;
    for (int f = 0; f < 2 * kMinariFrames && fire.shots.empty(); ++f) fire = runner_->run(1, false);
    const auto shots = shots_of(fire, minari_spread_shot);
    ASSERT_EQ(shots.size(), c.angles.size());
    EXPECT_EQ(fire.sprites.size(), c.sprites);
    EXPECT_EQ(fire.sounds.at(0), (std::vector<std::uint32_t>{82}));
    for (std::size_t i = 0; i < shots.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(shots[i]->position[0], member().x + 96 * kUnit);
      const std::int32_t a = c.angles[i];
      const Shot* s = shot_at(static_cast<unsigned>(shots[i]->slot));
      EXPECT_EQ(s->velocity[2], battle_sin(a) * 12);
      EXPECT_EQ(s->velocity[0], (battle_cos(a) * 12) & ~0xFFF);
    }
    TearDown();
  }
}

TEST_F(MinariMoves, FallingShotsDropEightTicksApartBehindAndAboveTheTarget) {
  give_sprites({}, kLongFrames);
  face_off(200);
  const test::MoveRun run = play(7, 1, 6 * kLongFrames);
  const auto shots = shots_of(run, minari_fall_shot);
  ASSERT_EQ(shots.size(), 4u);
  // The clock starts at 0: the first drop leaves it at 8 - 1, the later ones at 8.
  const std::array<int, 3> gaps = {7, 8, 8};
  for (std::size_t i = 1; i < shots.size(); ++i) EXPECT_EQ(shots[i]->frame - shots[i - 1]->frame, gaps[i - 1]);
  // The first shot: 128 units behind the target (which faces -x) and 800 above it.
  EXPECT_EQ(shots[0]->position[0], enemy().x + 128 * kUnit);
  EXPECT_EQ(shots[0]->position[1], enemy().y - 800 * kUnit);
  EXPECT_EQ(shots[0]->position[2], enemy().z);
  EXPECT_EQ(frames_of_sound(run, 56).size(), 4u);
  EXPECT_EQ(frames_of_sound(run, 56).front(), shots[0]->frame);
}

// The falling shots stop once the battle leaves the fight: level 2 would drop five, but after the first drops the
// fight ends and no further shot falls.
TEST_F(MinariMoves, FallingShotsStopWhenTheFightEnds) {
  give_sprites({}, kLongFrames);
  face_off(200);
  ASSERT_TRUE(start(7, 2));
  const test::MoveRun before = runner_->run(45, false);
  const std::size_t dropped = shots_of(before, minari_fall_shot).size();
  ASSERT_GE(dropped, 1u);
  ASSERT_LT(dropped, 5u);
  battle_globals().state = kStateOver;
  const test::MoveRun after = runner_->run(4 * kLongFrames, false);
  EXPECT_EQ(shots_of(after, minari_fall_shot).size(), 0u);
}

// The moves that need a target take nothing without one: move 4 at level 2 drops no shot and spawns no falling
// sprites, move 7 drops no shot.
TEST_F(MinariMoves, TargetMovesTakeNoShotWithoutATarget) {
  struct Case {
    std::int32_t id;
    Behaviour behaviour;
  };
  for (const Case& c : {Case{4, minari_drop_shot}, Case{7, minari_fall_shot}}) {
    SCOPED_TRACE(c.id);
    SetUp();
    give_sprites({}, kLongFrames);
    face_off(200);
    ASSERT_TRUE(start(c.id, 2));
    member().target = nullptr;
    const test::MoveRun run = runner_->run(6 * kLongFrames);
    EXPECT_EQ(shots_of(run, c.behaviour).size(), 0u);
    TearDown();
  }
}

TEST_F(MinariMoves, SeededFallingShotsMakeTheirDrawsInOrder) {
  // Level 2: five shots; shot p >= 2 draws its x offset (-128p + raw mod 256p) then its z offset
  // (-64p + raw mod 128p).
  give_sprites({}, kLongFrames);
  face_off(200);
  ASSERT_TRUE(start(7, 2));
  const std::vector<std::vector<std::uint32_t>> raw = {{}, {300, 50}, {0, 383}, {1023, 256}, {5, 7}};
  std::vector<test::MoveShot> taken;
  std::vector<std::vector<std::uint32_t>> draws;
  for (int f = 0; f < 3 * kMinariFrames && taken.size() < 5; ++f) {
    const std::size_t p = taken.size();
    static_cast<void>(test::RngDrawLog::Scripted(p < raw.size() ? raw[p] : std::vector<std::uint32_t>{}));
    const test::MoveRun r = runner_->run(1, false);
    for (const test::MoveShot& s : r.shots) {
      if (s.behaviour == minari_fall_shot) {
        taken.push_back(s);
        draws.push_back(r.draws);
      }
    }
  }
  ASSERT_EQ(taken.size(), 5u);
  const EnemyUnit& e = enemy();
  // x offsets (units, behind = +x): 128 - (-256 + 300) = 84, 128 - (-384 + 0) = 512, 128 - (-512 + 1023) = -383,
  // 128 - (-640 + 5) = 763; z offsets: -128 + 50, -192 + 383 mod 384, -256 + 256, -320 + 7.
  const std::array<std::int32_t, 5> dx = {128, 84, 512, -383, 763};
  const std::array<std::int32_t, 5> dz = {0, -78, 191, 0, -313};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(draws[i], raw[i]);
    EXPECT_EQ(taken[i].position[0], e.x + dx[i] * kUnit);
    EXPECT_EQ(taken[i].position[2], e.z + dz[i]);
    EXPECT_EQ(shot_at(static_cast<unsigned>(taken[i].slot))->velocity[0], -0x6000);
  }
}

TEST_F(MinariMoves, StrikeMovesHitOncePerSwingAndLeapRepeatsByLevel) {
  struct Case {
    std::int32_t id;
    std::int32_t level;
    std::vector<int> boxed;
    int strikes;
    int min_frames;  // the move runs at least this long (animations of kMinariFrames one-tick key frames)
  };
  const Case cases[] = {
      {2, 0, {10, 11, 12}, 1, kMinariFrames},
      {2, 2, {10, 11, 12}, 3, 3 * kMinariFrames},
      {8, 0, {10, 11, 12, 20, 21, 22}, 2, kMinariFrames},
      {8, 2, {10, 11, 12, 20, 21, 22}, 2, kMinariFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("move " + std::to_string(c.id) + " level " + std::to_string(c.level));
    SetUp();
    give_sprites(c.boxed);
    face_off(30, 300);  // wide enough that the launching jump of move 2 stays in reach
    const std::int16_t attack = runner_->units().member_stats(0).s16(kStatsAttack + 4);
    std::vector<std::int32_t> damage;
    std::vector<TakenSprite> sparks;
    EXPECT_EQ(strikes(c.id, c.level, &damage, &sparks), c.strikes);
    EXPECT_EQ(runner_->units().member_stats(0).s16(kStatsAttack + 4), attack);  // the launch lends -4 only
    // One spark (kind 4, depth bias 3; the hit code takes sprites of its own) a strike: growing for move 2,
    // plain for move 8.
    std::erase_if(sparks, [](const TakenSprite& sp) { return sp.kind != 4 || sp.depth_bias != 3; });
    ASSERT_EQ(sparks.size(), static_cast<std::size_t>(c.strikes));
    for (const TakenSprite& sp : sparks) {
      EXPECT_EQ(sp.scale_speed, (std::array<std::int32_t, 2>{c.id == 2 ? 48 : 0, c.id == 2 ? 48 : 0}));
    }
    // The middle strike of move 2 launches with 4 less attack.
    if (c.id == 2 && c.strikes == 3) {
      EXPECT_LT(damage[1], damage[0]);
      EXPECT_EQ(damage[2], damage[0]);
    }
    TearDown();
  }
}

TEST_F(MinariMoves, LeapHitsAtMostLevelPlusTwoTimesSevenTicksApart) {
  struct Case {
    std::int32_t level;
    int strikes;
  };
  std::vector<int> all(kMinariFrames);
  for (int f = 0; f < kMinariFrames; ++f) all[static_cast<std::size_t>(f)] = f;
  for (const Case& c : {Case{0, 2}, Case{2, 4}}) {
    SCOPED_TRACE(c.level);
    SetUp();
    give_sprites(all);
    face_off(10, 300);
    EXPECT_EQ(strikes(1, c.level), c.strikes);
    TearDown();
  }
}

TEST_F(MinariMoves, BladeMoveKeepsTwoSpritesAndFiresLineShotsEveryTenTicks) {
  give_sprites();
  face_off(400);
  const test::MoveRun run = play(5, 0, 12 * kMinariFrames);
  const auto shots = shots_of(run, minari_line_shot);
  ASSERT_GE(shots.size(), 2u);
  // Every 10 ticks; the countdown waits through key frames 0..8 of each new loop (10 + 9).
  bool steady = false;
  for (std::size_t i = 1; i < shots.size(); ++i) {
    const int gap = shots[i]->frame - shots[i - 1]->frame;
    EXPECT_TRUE(gap == 10 || gap == 19) << gap;
    steady = steady || gap == 10;
  }
  EXPECT_TRUE(steady);
  EXPECT_EQ(count_sound(run, 58), shots.size());
  EXPECT_EQ(count_sound(run, 66), 1u);
  EXPECT_EQ(shots[0]->position[0], member().x + 420 * kUnit);
  EXPECT_TRUE(run.ended);
}

TEST_F(MinariMoves, StreamAndDropShotsByLevel) {
  struct Case {
    std::int32_t level;
    Behaviour behaviour;
    std::uint32_t sound;
    int wait;  // key frames of each new loop before the countdown runs again
  };
  for (const Case& c :
       {Case{0, minari_stream_shot, 45, 13}, Case{1, minari_stream_shot, 45, 13}, Case{2, minari_drop_shot, 80, 16}}) {
    SCOPED_TRACE(c.level);
    SetUp();
    give_sprites();
    face_off(200);
    const test::MoveRun run = play(4, c.level);
    const auto shots = shots_of(run, c.behaviour);
    ASSERT_GE(shots.size(), 2u);
    // The countdown starts at 0: the first shot leaves it at 4 - 1, the later ones at 4.
    EXPECT_EQ(shots[1]->frame - shots[0]->frame, 3);
    for (std::size_t i = 2; i < shots.size(); ++i) {
      const int gap = shots[i]->frame - shots[i - 1]->frame;
      EXPECT_TRUE(gap == 4 || gap == 4 + c.wait) << gap;
    }
    EXPECT_EQ(count_sound(run, c.sound), 1u);
    EXPECT_TRUE(run.ended);
    TearDown();
  }
}

// ---- The slot overrides ----

std::size_t LiveSprites() {
  std::size_t n = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp != nullptr && sp->kind != 0) ++n;
  }
  return n;
}

// Slot 5, the cut-off hook: while move 5 holds its two blade sprites (blade and glow) and its phase is past 0,
// both start their fade (grey level 128, step -2, no hold) drawn with blend mode 2 and are forgotten, so a second
// call changes nothing; with the phase at 0 the hook leaves them alone.
TEST_F(MinariMoves, CutOffHookFadesTheBladeSpritesOnceWhileTheMoveHasBegun) {
  for (const bool begun : {true, false}) {
    SCOPED_TRACE(begun ? "phase past 0" : "phase 0");
    SetUp();
    give_sprites();
    face_off(400);
    ASSERT_TRUE(start(5, 0));
    std::vector<int> blades;
    for (int f = 0; f < 3 * kMinariFrames && blades.size() < 2; ++f) {
      for (const test::MoveTaken& t : runner_->run(1).sprites) blades.push_back(t.slot);
    }
    ASSERT_EQ(blades.size(), 2u);
    ASSERT_NE(member().move_phase, 0);
    if (!begun) member().move_phase = 0;
    for (const int slot : blades) sprite_at(slot)->blend = 0;
    member().pre_action_hook();
    for (const int slot : blades) {
      const Sprite* sp = sprite_at(slot);
      ASSERT_NE(sp, nullptr);
      EXPECT_EQ(sp->blend, begun ? 2 : 0) << slot;
      if (begun) {
        EXPECT_EQ(sp->tint_kind, 2) << slot;
        EXPECT_EQ(sp->fade_step, -2) << slot;
      }
    }
    if (begun) {
      for (const int slot : blades) sprite_at(slot)->blend = 0;
      member().pre_action_hook();
      for (const int slot : blades) EXPECT_EQ(sprite_at(slot)->blend, 0) << "forgotten";
    }
    TearDown();
  }
}

// Slot 31, the normal strike on the enemy the member stands on (its attack boxes over the enemy's body): one draw
// rng_below (25) against skill byte 46 decides the launch (angle -910 facing +x, 2958 facing -x, with the rising
// mark 46) over the plain push straight away from the member; equipment flag (2, 16) leaves a ring (shot kind 17:
// 12 segments, 16 wide, 100 high, growth 12, 45 ticks, palette row 2, variant 1, radius 16) on the floor under
// the hit point, flag (2, 32) eight sparks (shot kind 44, work2 1, owned by the member) whose three draws each come
// after the damage's. The base's throw flag (1, 0x800000) changes nothing. Paused, or after a hit, nothing.
TEST_F(MinariMoves, StrikeLaunchesByItsSkillAndAddsTheTwoEquipmentEffects) {
  struct Case {
    const char* name;
    std::int8_t launch_skill;
    std::int32_t facing;
    std::uint32_t word1, word2;
    bool paused;
    bool already_hit;
    int push;  // the enemy's push: 0 none, 1 straight along x, 2 launched (up, along the facing)
    bool ring;
    bool sparks;
  };
  const Case cases[] = {
      {"plain", 0, 0x40000, 0, 0, false, false, 1, false, false},
      {"launch facing +x", 25, 0x40000, 0, 0, false, false, 2, false, false},
      {"launch facing -x", 25, -0x40000, 0, 0, false, false, 2, false, false},
      {"ring", 0, 0x40000, 0, 16, false, false, 1, true, false},
      {"sparks", 0, 0x40000, 0, 32, false, false, 1, false, true},
      {"the base's throw flag", 0, 0x40000, 0x800000, 0, false, false, 1, false, false},
      {"paused", 25, 0x40000, 0, 48, true, false, 0, false, false},
      {"already hit", 25, 0x40000, 0, 48, false, true, 0, false, false},
  };
  // The draws of a plain strike with the same seed, to count what the sparks add.
  std::uint32_t plain_draws = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PartyUnit& m = member();
    EnemyUnit& e = enemy();
    m.x = e.x;
    m.z = e.z;
    m.y = e.y = 0;
    m.target = &e;
    e.box_valid = 0x1;
    e.boxes[0] = {{{e.x - 20 * kUnit, -80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, 0, e.z + 20 * kUnit, 0}}};
    m.member->bytes[kMemberSkillBytes + 46] = static_cast<std::uint8_t>(c.launch_skill);
    m.effect_flags[1] = c.word1;
    m.effect_flags[2] = c.word2;
    // Flag (2, 32) is also the blow's instant-kill chance (spent when it kills): the enemy's evade byte 255 makes
    // that roll fail, so the flag stays for the sparks.
    e.stats->set_u8(14, 255);
    m.action = 1;
    m.begin_action();  // faces the target (on the member's own x: toward -x), so the facing is set after it
    m.facing = {c.facing, 0, 0};
    m.frame = 1;
    m.box_valid = 0;
    m.set_box_around(10, 10, 10);
    m.hit_landed = c.already_hit ? 1 : 0;
    e.push = {};
    battle_globals().flags = c.paused ? 1 : 0;
    const std::int32_t hp = runner_->units().enemy_stats(0).s32(kStatsHpNow);
    runtime::rng_seed(77);
    test::RngDrawLog log;
    const std::size_t sprites_before = LiveSprites();
    m.attack();
    battle_globals().flags = 0;
    if (c.push == 0) {
      EXPECT_EQ(log.count(), 0u);
      EXPECT_EQ(runner_->units().enemy_stats(0).s32(kStatsHpNow), hp);
      TearDown();
      continue;
    }
    EXPECT_LT(runner_->units().enemy_stats(0).s32(kStatsHpNow), hp);
    if (c.push == 1) {
      EXPECT_GT(e.push[0], 0) << "away from the member along +x";
      EXPECT_EQ(e.push[1], 0);
    } else {
      // sin and cos of -910 and 2958: both lift (y < 0); x follows the facing.
      EXPECT_LT(e.push[1], 0);
      EXPECT_EQ(e.push[0] > 0, c.facing > 0);
      EXPECT_GT(LiveSprites(), sprites_before) << "the rising mark";
    }
    std::vector<const Shot*> rings, sparks;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      const Shot* sh = shot_at(i);
      if (sh != nullptr && sh->kind == 17) rings.push_back(sh);
      if (sh != nullptr && sh->kind == 44) sparks.push_back(sh);
    }
    ASSERT_EQ(rings.size(), c.ring ? 1u : 0u);
    if (c.ring) {
      const Shot& r = *rings[0];
      EXPECT_EQ((std::array{r.work0, r.param0, r.param1, r.work2, r.work3, r.work1, r.param2, r.work4,
                            static_cast<std::int32_t>(r.aux)}),
                (std::array{12, 16, 100, 12, 45, 2, 1, 16, 0}));
      EXPECT_EQ(r.y, 0) << "the floor under the hit point";
    }
    ASSERT_EQ(sparks.size(), c.sparks ? 8u : 0u);
    for (const Shot* sp : sparks) {
      EXPECT_EQ(sp->work2, 1);
      EXPECT_EQ(sp->owner, &m);
      EXPECT_GE(sp->velocity[0], 8 * kUnit);
      EXPECT_LT(sp->velocity[0], 16 * kUnit);
      EXPECT_GE(sp->velocity[1], -0xC000);
      EXPECT_LT(sp->velocity[1], 0x3000);
      EXPECT_GE(sp->velocity[2], -0xC000);
      EXPECT_LT(sp->velocity[2], 0xC000);
    }
    if (std::string(c.name) == "plain") plain_draws = log.count();
    if (c.sparks || c.word1 != 0) {
      EXPECT_EQ(log.count(), plain_draws + (c.sparks ? 24u : 0u)) << "three draws a spark after the damage's";
    }
    TearDown();
  }
}

// Slot 34, the victory pose: animation 8 on the pose's first frame only (the state's work word then 1); a later
// frame keeps whatever animation the pose has; every frame draws from the main sprite set.
TEST_F(MinariMoves, VictoryPoseSetsItsAnimationOnItsFirstFrameOnly) {
  give_sprites();
  PartyUnit& m = member();
  SpriteSet other{};
  m.sprite_set = &other;
  m.state_timer = 0;
  m.anim = 3;
  m.hit_pose();
  EXPECT_EQ(m.anim, 8);
  EXPECT_EQ(m.state_timer, 1);
  EXPECT_EQ(m.sprite_set, &set_);
  m.anim = 5;
  m.sprite_set = &other;
  m.hit_pose();
  EXPECT_EQ(m.anim, 5);
  EXPECT_EQ(m.sprite_set, &set_);
}

// Slot 39, the voice of a killer move about to begin: line 2 x slot, except for move 7, which speaks later by
// itself. The talk trace shows each line said.
TEST_F(MinariMoves, KillerVoiceIsTwiceTheSlotButMoveSevenWaits) {
  struct Case {
    std::uint8_t id;
    std::int32_t slot;
    std::int32_t line;  // -1: no voice
  };
  const Case cases[] = {{3, 0, 0}, {5, 1, 2}, {7, 1, -1}, {7, 2, -1}, {8, 3, 6}};
  ::setenv("KV_TALK_TRACE", "1", 1);
  talk_reload_variables();
  psyq::snd_set_bank_flag(runner_->sounds().driver(), 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "move " << int{c.id} << " in slot " << c.slot);
    for (std::size_t i = 0; i < 4; ++i) member().member->bytes[kMemberKillerSlots + i] = 0;
    member().member->bytes[kMemberKillerSlots + static_cast<std::size_t>(c.slot)] = c.id;
    test::LogCapture log;
    member().killer_voice(c.slot, 0);
    if (c.line < 0) {
      EXPECT_EQ(log.text().find(" voice "), std::string::npos) << log.text();
    } else {
      char expected[32];
      std::snprintf(expected, sizeof expected, " voice p0 %08x\n", static_cast<unsigned>(c.line));
      EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    }
  }
  ::unsetenv("KV_TALK_TRACE");
  talk_reload_variables();
}

}  // namespace
}  // namespace kv::game::battle
