// Enemy kinds: three kinds, the pellick with its barrier, played through MoveRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/enemy_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::clear_kind_modules;
using kv::test::enemies::expect_made_as;
using kv::test::enemies::shot_count;

using kv::test::enemies::Create;

using kv::test::kUnit;

// A fight of one member against enemy slot 0 of the kind (monster type `type`) standing at the origin, facing
// +x, with `gap` units between them; the enemy plays `frames` one-tick frames (those from `first_boxed` on with
// attack boxes reaching 160 units ahead) and the member's body box spans 20 units around it and 120 up. Every unit has
// body extents 4, 8, 4 (so its top is 32 units and its centre 16 units above its position).
class MessageKindFight : public kv::test::enemies::KindFight {
 public:
  MessageKindFight(Create create, std::int32_t gap, int frames = 12, int first_boxed = 0)
      : kv::test::enemies::KindFight(options(create, gap, frames, first_boxed)) {
    // Messages 10012 and 10013 have a width, so showing one opens the message window.
    battle_globals().glyph_block = kv::test::BuildBattleFont({12, {5}, {}});
    battle_globals().message_block = kv::test::BuildBattleMessages({{10012, {1}}, {10013, {1}}});
  }
  ~MessageKindFight() { destroy_message_window(); }
  MessageKindFight(const MessageKindFight&) = delete;
  MessageKindFight& operator=(const MessageKindFight&) = delete;

 private:
  static kv::test::enemies::FightOptions options(Create create, std::int32_t gap, int frames, int first_boxed) {
    kv::test::enemies::FightOptions o;
    o.makers = {create};
    o.enemies = {PartyRecordBuilder().id(38).hp(5000, 5000, 5000).field(3, 40, 40, 40)};
    o.sound_effects = 80;
    o.frames = frames;
    o.first_boxed = first_boxed;
    o.gap = gap;
    return o;
  }
};

std::int32_t shown_message() {
  const MessageWindow* w = message_window();
  if (w == nullptr) return 0;
  return w->queued != 0 ? w->queued : w->message;
}

// ---- Creation ----

// Each kind is its own class with its hit sounds, and the factory makes it for the monster types of the slot-0
// routine while its module is loaded, with no report.
TEST(SuccubusKinds, CreatedWithTheirSoundsAndFromTheFactory) {
  struct Case {
    const char* row;
    Create create;
    std::int16_t hit;
    std::int16_t critical;
  };
  const Case cases[] = {
      {"succubus", create_enemy_succubus, 76, 77},
      {"ghost", create_enemy_ghost, 76, 78},
      {"pellick", create_enemy_pellick, 74, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    runtime::warn_once_reset();
    const std::unique_ptr<EnemyUnit> sample = c.create();
    ASSERT_NE(sample, nullptr);
    const EnemyUnit& want = *sample;
    EXPECT_NE(typeid(want), typeid(EnemyUnit));
    EXPECT_EQ(sample->hit_se[0], c.hit);
    EXPECT_EQ(sample->hit_se[1], c.critical);
    EXPECT_TRUE(runtime::warned_keys().empty());
    for (int type : {38, 99, 170}) {
      SCOPED_TRACE(type);
      ASSERT_NE(expect_made_as(c.row, type, want), nullptr);
    }
  }
  clear_kind_modules();
}

// ---- Succubus ----

// The think tries the dive (reach 400, chance 8192), then the shot (reach 600, chance 12000); each try within
// reach draws its chance, then the act draw (below 25000).
TEST(Succubus, ThinkTriesTheDiveThenTheShot) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::uint32_t draws;  // the first draws, as scripted
  };
  const Case cases[] = {
      {"dive", {8191, 24999}, 2, 2},
      {"shot", {8192, 11999, 24999}, 3, 3},
      {"neither", {8192, 12000}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageKindFight f(create_enemy_succubus, 300);
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    f.enemy().choose_target();
    if (c.action != 0) {
      EXPECT_EQ(f.enemy().action, c.action);
    } else {
      EXPECT_NE(f.enemy().action, 2);
      EXPECT_NE(f.enemy().action, 3);
    }
    const std::vector<std::uint32_t> seen = draws.values();
    ASSERT_GE(seen.size(), c.draws);
    EXPECT_TRUE(std::equal(c.script.begin(), c.script.begin() + c.draws, seen.begin()));
  }
}

// The rise's 17th tick aims the dive at where the target's centre will be in 24 ticks, 32 units a tick; an
// aim point more than 350 units up is lowered to 350 up; without a target it dives straight down.
// Worked out: the Succubus rises from 256 to 272 units up. Low target at x 48 moving 1 unit a tick in x, centre
// 176 up (height 88): aim (72, -176), offset (72, 96), distance 120: (72 x 4096 / 120, 96 x 4096 / 120) =
// (2457, 3276), times 32 = (78624, 104832). High target at x 104, 2000 up: aim (104, -350), offset (104, -78),
// distance 130: (3276, -2457) x 32 = (104832, -78624).
TEST(Succubus, DiveAimsAtTheLeadPointNoHigherThan350Up) {
  struct Case {
    const char* name;
    bool target;
    std::int32_t tx, ty, tvx;
    std::int16_t height;
    std::array<std::int32_t, 3> velocity;
  };
  const Case cases[] = {
      {"low target with lead", true, 48, 0, kUnit, 88, {78624, 104832, 0}},
      {"target high above", true, 104, -2000, 0, 8, {104832, -78624, 0}},
      {"no target", false, 0, 0, 0, 8, {0, 0x20000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageKindFight f(create_enemy_succubus, 300);
    EnemyUnit& e = f.enemy();
    PartyUnit& m = f.member();
    m.x = c.tx * kUnit;
    m.y = c.ty * kUnit;
    m.z = 0;
    m.velocity = {c.tvx, 0, 0};
    m.height = c.height;
    e.target = c.target ? &m : nullptr;
    e.y = -256 * kUnit;
    e.state_timer = 0;
    e.action_counter_b = 16;
    e.attack_2();
    EXPECT_EQ(e.y, -272 * kUnit);
    EXPECT_EQ(e.state_timer, 1);
    EXPECT_EQ(e.action_counter_b, 0);
    EXPECT_EQ(e.ground_state, 1);
    EXPECT_EQ(e.launched, 1);
    EXPECT_EQ(e.velocity, c.velocity);
  }
}

// The aim leads the target on every axis, and the rise's clock must pass 16: at 16 it still rises.
// Worked out: target at x 8, z 0 with velocity (1, -4, 4) units a tick and height 64 (centre 128 up): aim
// (8 + 24, -128 - 96, 0 + 96) = (32, -224, 96); from (0, -272, 0) the offset (32, 48, 96), distance 112:
// (32, 48, 96) x 4096 / 112 = (1170, 1755, 3510), times 32 = (37440, 56160, 112320).
TEST(Succubus, DiveLeadsTheTargetOnEveryAxisOnceTheRisePasses16) {
  MessageKindFight f(create_enemy_succubus, 300);
  EnemyUnit& e = f.enemy();
  PartyUnit& m = f.member();
  m.x = 8 * kUnit;
  m.y = 0;
  m.z = 0;
  m.velocity = {kUnit, -4 * kUnit, 4 * kUnit};
  m.height = 64;
  e.target = &m;
  e.y = -256 * kUnit;
  e.state_timer = 0;
  e.action_counter_b = 15;
  e.attack_2();
  EXPECT_EQ(e.state_timer, 0) << "a clock of 16 has not passed 16";
  EXPECT_EQ(e.action_counter_b, 16);
  EXPECT_EQ(e.y, -272 * kUnit);
  EXPECT_EQ(e.velocity, (std::array<std::int32_t, 3>{0, -16 * kUnit, 0}));
  EXPECT_EQ(e.anim, 6);
  e.y = -256 * kUnit;
  e.attack_2();
  EXPECT_EQ(e.state_timer, 1);
  EXPECT_EQ(e.y, -272 * kUnit);
  EXPECT_EQ(e.velocity, (std::array<std::int32_t, 3>{37440, 56160, 112320}));
}

// A dive that would pass the floor stops on it and bounces (8 backward, 16 up); one whose pose plays out
// bounces too; paused, neither the rise nor the dive moves, and a paused dive does not bounce.
TEST(Succubus, DiveBouncesOnTheFloorAndAtItsPosesEndAndHoldsWhilePaused) {
  {
    SCOPED_TRACE("floor");
    MessageKindFight f(create_enemy_succubus, 300);
    EnemyUnit& e = f.enemy();
    e.state_timer = 1;
    e.y = -8 * kUnit;
    e.velocity = {0, 16 * kUnit, 0};
    e.attack_2();
    EXPECT_EQ(e.y, 0);
    EXPECT_EQ(e.state_timer, 2);
    EXPECT_EQ(e.velocity[0], -8 * kUnit);
    EXPECT_EQ(e.velocity[1], -16 * kUnit);
    EXPECT_EQ(e.anim, 11);
  }
  {
    SCOPED_TRACE("pose played out");
    MessageKindFight f(create_enemy_succubus, 300);
    EnemyUnit& e = f.enemy();
    e.state_timer = 1;
    e.y = -500 * kUnit;
    e.velocity = {0, 0, 0};
    e.reset_animation();
    int frames = 0;
    for (; frames < 40 && e.state_timer == 1; ++frames) {
      e.attack_2();
      if (e.state_timer == 1) EXPECT_EQ(e.anim, 5);
    }
    EXPECT_EQ(e.state_timer, 2);
    EXPECT_GE(frames, 12) << "twelve one-tick frames play first";
    EXPECT_LE(frames, 13);
  }
  {
    SCOPED_TRACE("paused");
    MessageKindFight f(create_enemy_succubus, 300);
    EnemyUnit& e = f.enemy();
    e.state_timer = 0;
    e.action_counter_b = 3;
    e.y = -100 * kUnit;
    battle_globals().flags = kFlagPaused;
    e.attack_2();
    EXPECT_EQ(e.y, -100 * kUnit);
    EXPECT_EQ(e.action_counter_b, 3);
    e.state_timer = 1;
    e.velocity = {4 * kUnit, 0, 0};
    e.reset_animation();
    e.attack_2();
    battle_globals().flags = 0;
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.state_timer, 1) << "no bounce while paused";
  }
  for (const std::int32_t facing : {4096, 1, 0, -4096}) {
    SCOPED_TRACE(testing::Message() << "facing " << facing);
    MessageKindFight f(create_enemy_succubus, 300);
    EnemyUnit& e = f.enemy();
    e.facing[0] = facing;
    e.state_timer = 1;
    e.y = -500 * kUnit;
    e.velocity = {0, 0, 0};
    for (int i = 0; i < 4; ++i) e.attack_2();  // the dive's pose moves on
    ASSERT_GT(e.frame, 0);
    ASSERT_EQ(e.state_timer, 1);
    e.y = 8 * kUnit;
    e.attack_2();
    ASSERT_EQ(e.state_timer, 2);
    EXPECT_EQ(e.velocity[0], facing > 0 ? -8 * kUnit : 8 * kUnit) << "backward from its facing";
    EXPECT_EQ(e.frame, 0) << "the bounce pose starts from its first frame";
  }
  {
    SCOPED_TRACE("paused below the floor");
    MessageKindFight f(create_enemy_succubus, 300);
    EnemyUnit& e = f.enemy();
    e.state_timer = 1;
    e.y = 8 * kUnit;
    e.reset_animation();
    battle_globals().flags = kFlagPaused;
    e.attack_2();
    battle_globals().flags = 0;
    EXPECT_EQ(e.y, 0);
    EXPECT_EQ(e.state_timer, 2) << "set on the floor, it bounces even while paused";
  }
  {
    SCOPED_TRACE("hit");
    MessageKindFight f(create_enemy_succubus, 30);
    EnemyUnit& e = f.enemy();
    e.state_timer = 1;
    e.y = -40 * kUnit;
    e.velocity = {0, 0, 0};
    e.reset_animation();
    const std::int32_t hp = kv::test::enemies::KindFight::hp(f.member());
    e.attack_2();
    EXPECT_LT(kv::test::enemies::KindFight::hp(f.member()), hp);
    EXPECT_EQ(e.state_timer, 2) << "the frame of the hit bounces";
  }
}

// A dive onto a near target hits it, bounces back (8 a tick backward, 16 up) and falls back to the floor,
// ending idle on the floor and no longer suspended; a dive that meets the stage edge bounces at once without
// moving.
TEST(Succubus, DiveHitsBouncesAndFallsBackOrBouncesOffTheStageEdge) {
  {
    SCOPED_TRACE("hit");
    MessageKindFight f(create_enemy_succubus, 30);
    EnemyUnit& e = f.enemy();
    f.runner->start_enemy_action(2);
    std::vector<std::int32_t> phases;
    std::int32_t hurt = 0;
    bool bounce_checked = false;
    for (int i = 0; i < 200 && e.state != kEnemyIdle; ++i) {
      const std::int32_t before = e.state_timer;
      hurt += f.runner->run(1, false).member_damage[0];
      if (phases.empty() || phases.back() != e.state_timer) phases.push_back(e.state_timer);
      if (before == 1 && e.state_timer == 2) {
        bounce_checked = true;
        EXPECT_GT(hurt, 0);
        EXPECT_EQ(e.velocity[0], -0x8000);
        EXPECT_EQ(e.velocity[1], -16 * kUnit);
        EXPECT_EQ(e.anim, 11);
      }
    }
    EXPECT_TRUE(bounce_checked);
    EXPECT_EQ(phases, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(e.state, kEnemyIdle);
    EXPECT_EQ(e.ground_state, 0);
    EXPECT_EQ(e.launched, 0);
  }
  {
    SCOPED_TRACE("stage edge");
    MessageKindFight f(create_enemy_succubus, 300);
    EnemyUnit& e = f.enemy();
    f.runner->start_enemy_action(2);
    f.runner->run(17, false);
    ASSERT_EQ(e.state_timer, 1);
    stage_globals().area = {-1000 * kUnit, -1000 * kUnit, e.x + 1, 1000 * kUnit};
    const std::int32_t x0 = e.x;
    const std::int32_t y0 = e.y;
    const MoveRun run = f.runner->run(1, false);
    EXPECT_EQ(e.state_timer, 2);
    EXPECT_EQ(e.x, x0);
    EXPECT_EQ(e.y, y0);
    EXPECT_EQ(run.member_damage[0], 0);
  }
}

// The shot: one attack shot 32 units ahead and 100 up in the first frame, none after; the action ends with
// its animation.
TEST(Succubus, ShotFiresOnceFromAheadAndAbove) {
  MessageKindFight f(create_enemy_succubus, 300);
  f.runner->start_enemy_action(3);
  const MoveRun run = f.runner->run(40);
  EXPECT_TRUE(run.ended);
  ASSERT_EQ(shot_count(run, 22), 1u);
  const kv::test::MoveShot& s = run.shots.front();
  EXPECT_EQ(s.frame, 0);
  EXPECT_EQ(s.position[0], 32 * kUnit);
  EXPECT_EQ(s.position[1], -100 * kUnit);
  EXPECT_EQ(s.position[2], 0);
  EXPECT_EQ(s.owner, &f.enemy());
}

// ---- Ghost ----

// The think tries the burst (reach 600, chance 7000), then the vanish (reach 200, chance 8192), which clears
// counter C; the vanish is out of reach at 300 units.
TEST(Ghost, ThinkTriesTheBurstThenTheVanish) {
  struct Case {
    const char* name;
    std::int32_t gap;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::int32_t counter_c;
  };
  const Case cases[] = {
      {"burst", 150, {6999, 24999}, 2, 7},
      {"vanish", 150, {7000, 8191, 24999}, 3, 0},
      {"neither", 150, {7000, 8192}, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageKindFight f(create_enemy_ghost, c.gap);
    f.enemy().action_counter_c = 7;
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    f.enemy().choose_target();
    const std::vector<std::uint32_t> seen = draws.values();
    ASSERT_GE(seen.size(), c.script.size());
    EXPECT_TRUE(std::equal(c.script.begin(), c.script.end(), seen.begin()));
    if (c.action != 0) {
      EXPECT_EQ(f.enemy().action, c.action);
    } else {
      EXPECT_NE(f.enemy().action, 2);
      EXPECT_NE(f.enemy().action, 3);
    }
    EXPECT_EQ(f.enemy().action_counter_c, c.counter_c);
  }
}

// The touch: a landed hit leaves one effect sprite of kind 7 at the position of the member it hit (its feet,
// not the hit point on its body); a touch that meets nothing leaves none.
TEST(Ghost, TouchLeavesASpriteOnlyWhenItLands) {
  for (const std::int32_t gap : {40, 2000}) {
    SCOPED_TRACE(gap);
    MessageKindFight f(create_enemy_ghost, gap);
    const std::array<std::int32_t, 3> stood{f.member().x, f.member().y, f.member().z};
    f.runner->start_enemy_action(1);
    bool ended = false;
    bool damaged = false;
    std::size_t marks = 0;
    for (int frame = 0; frame < 40 && !ended; ++frame) {
      const MoveRun run = f.runner->run(1, false);
      ended = run.ended;
      damaged = damaged || run.member_damage[0] > 0;
      for (const auto& taken : run.sprites) {
        if (taken.kind != 7) continue;
        ++marks;
        const Sprite* s = sprite_at(taken.slot);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ((std::array<std::int32_t, 3>{s->x, s->y, s->z}), stood);
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(damaged, gap == 40);
    EXPECT_EQ(marks, gap == 40 ? 1u : 0u);
  }
}

// The burst: once past frame 16, sound 52 and 16 shots from 16 ahead and 160 up, each aim drawing its y offset
// then its z offset; the second draw pair decides the z side and the first the y side of each shot's flight.
TEST(Ghost, BurstFiresSixteenShotsOncePastFrame16) {
  MessageKindFight f(create_enemy_ghost, 300, 24);
  runtime::rng_seed(0x5EED);
  f.runner->start_enemy_action(2);
  std::size_t shots = 0;
  std::size_t sounds = 0;
  for (int i = 0; i < 60 && f.enemy().state != kEnemyIdle; ++i) {
    const MoveRun run = f.runner->run(1, false);
    sounds += kv::test::moves::count_sound(run, 52);
    const std::size_t now = shot_count(run, 22);
    if (now == 0) continue;
    EXPECT_EQ(shots, 0u) << "a second volley";
    shots += now;
    EXPECT_GT(static_cast<std::int8_t>(f.enemy().frame), 16);
    EXPECT_EQ(i, 17) << "the first frame past 16 of a pose of one-tick frames";
    ASSERT_EQ(now, 16u);
    ASSERT_GE(run.draws.size(), 32u);
    for (std::size_t k = 0; k < 16; ++k) {
      const kv::test::MoveShot& s = run.shots[k];
      EXPECT_EQ(s.position, (Vec4{16 * kUnit, -160 * kUnit, 0, 0}));
      const std::int32_t dy = static_cast<std::int32_t>(run.draws[2 * k] % 0x18000u) - 0xC000;
      const std::int32_t dz = static_cast<std::int32_t>(run.draws[2 * k + 1] % 0x280000u) - 0x140000;
      const Shot* shot = shot_at(static_cast<unsigned>(s.slot));
      ASSERT_NE(shot, nullptr);
      EXPECT_GT(shot->velocity[0], 0);
      EXPECT_EQ(shot->velocity[1] < 0, dy < 0) << k;
      EXPECT_EQ(shot->velocity[2] < 0, dz < 0) << k;
    }
  }
  EXPECT_EQ(shots, 16u);
  EXPECT_EQ(sounds, 1u);
  EXPECT_EQ(f.enemy().state, kEnemyIdle);
}

// The vanish: phase 0 fades out and from frame 5 strikes the top of the target once (a kind-45 shot owned by
// the Ghost, sound 52); phase 1 keeps it undrawn for 60 ticks; phase 2 fades it in and it goes idle. Without a
// target the sound plays and the phases run the same, with no strike.
TEST(Ghost, VanishStrikesHidesSixtyTicksAndReturns) {
  for (const bool with_target : {true, false}) {
    SCOPED_TRACE(with_target ? "target" : "no target");
    MessageKindFight f(create_enemy_ghost, 300);
    EnemyUnit& e = f.enemy();
    f.member().z = 40 * kUnit;  // off the ghost's line, so the strike's z is the target's own
    f.runner->start_enemy_action(3);
    if (!with_target) e.target = nullptr;
    std::vector<std::int32_t> phases;
    std::vector<kv::test::MoveShot> strikes;
    std::size_t sounds = 0;
    int hidden_frames = 0;
    std::array<int, 4> frames_in{};  // frames that began in phase 0..3
    for (int i = 0; i < 200 && e.state != kEnemyIdle; ++i) {
      const std::int32_t phase_before = e.action_counter_b;
      if (phase_before >= 0 && phase_before <= 3) ++frames_in[static_cast<std::size_t>(phase_before)];
      const MoveRun run = f.runner->run(1, false);
      // The fading-out pose is animation 7, the fading-in one 8.
      if (phase_before == 0 && e.action_counter_b == 0) EXPECT_EQ(e.anim, 7);
      if (phase_before == 2 && e.action_counter_b == 2) EXPECT_EQ(e.anim, 8);
      sounds += kv::test::moves::count_sound(run, 52);
      for (kv::test::MoveShot s : run.shots) {
        s.frame = i;
        if (s.kind == 45) strikes.push_back(s);
      }
      if (phase_before == 1) {
        EXPECT_EQ(e.frame, 0xFF) << "drawn while hidden";
      }
      if (e.action_counter_b == 1) ++hidden_frames;
      if (phases.empty() || phases.back() != e.action_counter_b) phases.push_back(e.action_counter_b);
    }
    EXPECT_EQ(e.state, kEnemyIdle);
    EXPECT_EQ(hidden_frames, 60);
    // The fade-in plays its pose once, as long as the fade-out did, and then it is idle.
    EXPECT_EQ(frames_in[2], frames_in[0]);
    EXPECT_EQ(frames_in[3], 0);
    EXPECT_EQ(sounds, 1u);
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(std::vector<std::int32_t>(phases.begin(), phases.begin() + 3), (std::vector<std::int32_t>{0, 1, 2}));
    if (with_target) {
      ASSERT_EQ(strikes.size(), 1u);
      EXPECT_EQ(strikes[0].position[0], 300 * kUnit);
      EXPECT_EQ(strikes[0].position[1], -32 * kUnit);
      EXPECT_EQ(strikes[0].position[2], 40 * kUnit);
      EXPECT_EQ(strikes[0].owner, &e);
      EXPECT_EQ(strikes[0].frame, 5) << "the pose's frame 5, one tick a frame";
    } else {
      EXPECT_TRUE(strikes.empty());
    }
  }
}

// Paused in its fade-out past frame 5, the ghost neither strikes nor sounds; unpaused it does at once.
TEST(Ghost, VanishDoesNotStrikeWhilePaused) {
  MessageKindFight f(create_enemy_ghost, 300);
  EnemyUnit& e = f.enemy();
  f.runner->start_enemy_action(3);
  f.runner->run(5, false);  // the pose's frames 0..4
  ASSERT_EQ(e.action_counter_c, 0);
  battle_globals().flags = kFlagPaused;
  const MoveRun held = f.runner->run(3, false);
  battle_globals().flags = 0;
  EXPECT_EQ(shot_count(held, 45), 0u);
  EXPECT_EQ(kv::test::moves::count_sound(held, 52), 0u);
  EXPECT_EQ(e.action_counter_c, 0);
  const MoveRun on = f.runner->run(1, false);
  EXPECT_EQ(shot_count(on, 45), 1u);
}

// The strike pushes away from the Ghost: a Ghost left of the member pushes it toward +x (angle 0), one standing
// right of it toward -x (angle 2048).
TEST(Ghost, StrikePushesAwayFromTheGhost) {
  for (const std::int32_t ghost_x : {0, 600}) {
    SCOPED_TRACE(ghost_x);
    MessageKindFight f(create_enemy_ghost, 300);
    EnemyUnit& e = f.enemy();
    e.x = ghost_x * kUnit;
    f.runner->start_enemy_action(3);
    std::int32_t hurt = 0;
    std::int32_t push_x = 0;
    for (int i = 0; i < 40 && push_x == 0; ++i) {
      hurt += f.runner->run(1, false).member_damage[0];
      push_x = f.member().push[0];
    }
    EXPECT_GT(hurt, 0);
    EXPECT_EQ(push_x > 0, ghost_x < 300) << push_x;
    EXPECT_NE(push_x, 0);
  }
}

// ---- Pellick ----

// The think: the barrier (reach 600, chance 4096) only while it is down, with message 10013 and sound 10,
// started where it stands (state 11); while it is up the tackle try (reach 300, chance 0x4000) follows and may
// take over.
TEST(Pellick, ThinkChoosesTheBarrierOnlyWhileItIsDown) {
  struct Case {
    const char* name;
    std::int16_t invulnerable;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::int32_t message;
  };
  const Case cases[] = {
      {"barrier", 0, {4095, 24999}, 3, 10013},
      {"barrier up: tackle", 100, {4095, 24999, 0x3FFF, 24999}, 2, 0},
      {"tackle", 0, {4096, 0x3FFF, 24999}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageKindFight f(create_enemy_pellick, 60);
    EnemyUnit& e = f.enemy();
    e.untouchable = c.invulnerable;
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    e.choose_target();
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(shown_message(), c.message);
    if (c.action == 3) {
      EXPECT_EQ(e.state, kEnemyAttack1 + 2);
      const std::vector<std::uint32_t> playing = f.runner->sounds().playing();
      EXPECT_NE(std::find(playing.begin(), playing.end(), 10u), playing.end());
    }
    EXPECT_GE(draws.count(), static_cast<std::uint32_t>(c.script.size()));
  }
}

// The tackle: once it has hit, every frame draws for the chain and a draw with bit 0x4000 clear chains into the
// strike (message 10012, action 1); draws with the bit set let the tackle end with its animation; a tackle
// that never lands ends with its animation. Each landed hit leaves a kind-8 sprite; the afterimage is
// finished when the tackle ends.
TEST(Pellick, TackleChainsIntoTheStrikeOnADrawWithBit4000Clear) {
  struct Case {
    const char* name;
    std::int32_t gap;
    std::uint32_t fill;  // every draw of the run
    bool hits;
    bool chains;
  };
  const Case cases[] = {
      {"hit, draws clear: chains", 40, 0x8000, true, true},
      {"hit, draws with only bit 0x4000 clear: chains", 40, 0xBFFF, true, true},
      {"hit, draws set: ends", 40, 0xC000, true, false},
      {"never lands", 2000, 0x8000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageKindFight f(create_enemy_pellick, c.gap);
    EnemyUnit& e = f.enemy();
    RngDrawLog::Scripted({}, c.fill);
    f.runner->start_enemy_action(2);
    std::int32_t hurt = 0;
    std::size_t marks = 0;
    bool chained = false;
    bool trailed = false;
    const Afterimage* trail = nullptr;
    int tackle_frames = 0;
    for (int i = 0; i < 40 && e.state == kEnemyAttack1 + 1; ++i) {
      ++tackle_frames;
      const MoveRun run = f.runner->run(1, false);
      if (e.afterimage != nullptr) trail = e.afterimage;
      if (e.state == kEnemyAttack1 + 1) EXPECT_EQ(e.anim, 5) << "the tackle's pose";
      if (e.afterimage != nullptr && !trailed) {
        // Four images in 0x000060, trailing the pellick.
        EXPECT_EQ(e.afterimage->source, &e);
        EXPECT_EQ(e.afterimage->length, 4);
        EXPECT_EQ(e.afterimage->colour, (std::array<std::uint8_t, 3>{0x60, 0x00, 0x00}));
      }
      trailed = trailed || e.afterimage != nullptr;
      hurt += run.member_damage[0];
      marks += kv::test::moves::sprites_of(run, 8);
      chained = e.action == 1;
    }
    EXPECT_TRUE(trailed);
    EXPECT_EQ(hurt > 0, c.hits);
    EXPECT_EQ(marks, c.hits ? 1u : 0u);
    EXPECT_EQ(chained, c.chains);
    if (c.chains) {
      EXPECT_EQ(e.state, kEnemyAttack1);
      EXPECT_EQ(shown_message(), 10012);
    } else {
      EXPECT_EQ(e.state, kEnemyIdle);
      EXPECT_EQ(e.afterimage, nullptr);
      EXPECT_EQ(shown_message(), 0);
      // The whole pose of twelve one-tick frames plays before it ends; its afterimage is told to finish.
      EXPECT_GE(tackle_frames, 12);
      if (trail != nullptr && kv::test::enemies::task_alive(trail)) EXPECT_EQ(trail->stop, 1);
    }
  }
}

// The strike: the afterimage trails it from the first frame; a landed hit (attack boxes from frame 4) finishes
// it at once while the strike plays on.
TEST(Pellick, StrikeFinishesItsAfterimageOnAHit) {
  MessageKindFight f(create_enemy_pellick, 40, 12, 4);
  EnemyUnit& e = f.enemy();
  f.runner->start_enemy_action(1);
  Afterimage* first = nullptr;
  bool finished_on_hit = false;
  for (int i = 0; i < 40 && e.state == kEnemyAttack1; ++i) {
    const MoveRun run = f.runner->run(1, false);
    if (first == nullptr) first = e.afterimage;
    if (run.member_damage[0] > 0) {
      finished_on_hit = e.afterimage == nullptr && e.state == kEnemyAttack1;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(finished_on_hit);
}

// The barrier: 480 invulnerability ticks set in every frame of its three plays, counted down by the frame
// ticks (one a frame, in the same frame's timer step too); the ring hook draws but never takes the frame over.
TEST(Pellick, BarrierHoldsFourHundredEightyTicksThenCountsDown) {
  MessageKindFight f(create_enemy_pellick, 300);
  EnemyUnit& e = f.enemy();
  f.runner->start_enemy_action(3);
  const MoveRun run = f.runner->run(60);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(e.untouchable, 479);
  f.runner->run(10, false);
  EXPECT_EQ(e.untouchable, 469);
  for (const std::int16_t t : {0, 20, 32, 33, 480}) {
    e.untouchable = t;
    EXPECT_EQ(e.frame_hook(), 0);
  }
}

// Knocked out: 48 shards from its centre (16 units up) and sounds 33 and 34 in the first fade frame only.
TEST(Pellick, ShardBurstOnceThenTheFade) {
  MessageKindFight f(create_enemy_pellick, 300);
  EnemyUnit& e = f.enemy();
  e.state = kEnemyFade;
  e.state_timer = 0;
  const MoveRun first = f.runner->run(1, false);
  EXPECT_EQ(shot_count(first, 50), 48u);
  for (const kv::test::MoveShot& s : first.shots) {
    if (s.kind == 50) {
      EXPECT_EQ(s.position, (Vec4{0, -16 * kUnit, 0, 0}));
    }
  }
  EXPECT_GE(first.draws.size(), 96u);
  EXPECT_EQ(kv::test::moves::count_sound(first, 33), 1u);
  EXPECT_EQ(kv::test::moves::count_sound(first, 34), 1u);
  EXPECT_EQ(e.state_timer, 2);
  const MoveRun second = f.runner->run(1, false);
  EXPECT_EQ(shot_count(second, 50), 0u);
  EXPECT_EQ(kv::test::moves::count_sound(second, 33), 0u);
}

}  // namespace
}  // namespace kv::game::battle
