// Character 10's class played through MoveRunner: creation, its choice of the self-buff, and its killer moves at
// levels 0 and 2 with the shots, sounds and draws each makes. The member gets a small sprite set whose animations run
// one-tick key frames (attack boxes live on chosen frames) and stands next to enemy 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/member_data_builder.h"
#include "tests/support/battle/member_move_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {

namespace {

using Behaviour = void (*)(Shot*);

constexpr std::uint32_t kHalricCostTable = 0x8006B327u;
const std::vector<std::uint8_t> kHalricCosts = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr int kHalricFrames = 40;
using kv::test::kUnit;
using test::moves::kMoveSetRow;
// Character 10's data file: the throw path, (dx, dy) signed bytes per key frame 0..8; the bytes of key frame 4
// are also the anchor bytes the path is measured from.
constexpr std::uint32_t kThrowPath = 0x801F0594u;

class HalricMoves : public test::moves::MemberMoves {
 protected:
  HalricMoves() : MemberMoves({create_halric_unit, kHalricCostTable, kHalricCosts, kHalricFrames, kMoveSetRow}) {}
  void SetUp() override {
    MemberMoves::SetUp();
    member_data({});  // an all-zero data file, as if read from the disc this battle
  }
  void TearDown() override {
    MemberMoves::TearDown();
    clear_member_data();
  }

  // Character 10's data file with the given tables.
  static void member_data(const std::vector<test::MemberDataTable>& tables) {
    MemberData& record = member_data_store()[10];
    record.loaded = 1;
    record.mapping_row = nullptr;
    record.data = test::MemberDataImage(tables).bytes();
  }
};

using test::moves::count_sound;

using test::moves::count_shots;

// The lashes, strikes and beams come in the numbers their descriptions give, and each move ends when its
// description says. The member draws once a frame and the start of the move leaves the animation reset, so frame
// f shows key frame f mod 40 and a move of n loops ends on frame 40 n. Strikes are the member's hit sounds (hit,
// critical or guarded): the flurry's attack boxes are live on key frames 10-12, one swing that strikes once.
TEST_F(HalricMoves, EachMoveTakesTheShotsItsDescriptionGives) {
  struct Case {
    const char* name;
    std::int32_t id;
    std::int32_t level;
    bool far;
    Behaviour behaviour;
    std::size_t shots;
    std::uint32_t sound;
    std::size_t sounds;
    int end_frame;
    std::vector<int> boxed;
    int strikes;  // -1: not counted
  };
  const std::vector<int> none;
  const std::vector<int> one_swing = {10, 11, 12};
  // The throw over an all-zero path: 4 frames up (each draw's fall step and the land step both move by the rising
  // speed: 2 x (65536 + 62736 + 59936 + 57136) = 490688 up), the path frames 4-8 hold that spot, and from frame 9
  // the member falls: 4096 on frame 9, then 128 (f - 9) twice a frame and the speed + 128. The land step meets
  // the floor first on frame 70: 8192 + 128 x 61 x 62 = 492288 > 490688, where the draw had reached 484480.
  const Case cases[] = {
      {"lashes, level 0: L + 1", 1, 0, false, halric_lash_shot, 1, 0, 0, 160, none, -1},
      {"lashes, level 2", 1, 2, false, halric_lash_shot, 3, 0, 0, 160, none, -1},
      {"throw, level 0: lands on frame 70", 3, 0, false, nullptr, 0, 38, 1, 70, none, 0},
      {"throw, level 2", 3, 2, false, nullptr, 0, 38, 1, 70, none, 0},
      {"flurry, level 0: one strike a swing", 4, 0, false, nullptr, 0, 0, 0, 40, one_swing, 1},
      {"flurry, level 2", 4, 2, false, nullptr, 0, 0, 0, 40, one_swing, 1},
      {"sphere, level 0", 5, 0, false, halric_sphere_shot, 1, 31, 1, 40, none, -1},
      {"sphere, level 2", 5, 2, false, halric_sphere_shot, 1, 31, 1, 40, none, -1},
      {"strikes, level 0: L + 2", 6, 0, false, halric_bolt_shot, 2, 33, 2, 160, none, -1},
      {"strikes, level 2", 6, 2, false, halric_bolt_shot, 4, 33, 4, 240, none, -1},
      {"wave near, level 0: none", 7, 0, false, halric_wave_shot, 0, 0, 0, 40, none, -1},
      {"wave far, level 0", 7, 0, true, halric_wave_shot, 1, 0, 0, 40, none, -1},
      {"wave near, level 2: thrown at any distance", 7, 2, false, halric_wave_shot, 1, 0, 0, 40, none, -1},
      {"wave far, level 2", 7, 2, true, halric_wave_shot, 1, 0, 0, 40, none, -1},
      // 61 frames of charge (the clock passes 60 on frame 60), then two loops from a reset animation.
      {"beams, level 0: one volley of one", 8, 0, false, halric_beam_shot, 1, 45, 1, 141, none, -1},
      {"beams, level 2: three volleys of three", 8, 2, false, halric_beam_shot, 9, 45, 1, 141, none, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    give_sprites(c.boxed);
    const test::MoveRun run = play(c.id, c.level, c.far);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, c.end_frame);
    EXPECT_EQ(count_shots(run, c.behaviour), c.shots);
    if (c.sound != 0) {
      EXPECT_EQ(count_sound(run, c.sound), c.sounds);
    }
    if (c.strikes >= 0) {
      // The throw's landing strike sounds 76 and 78 in place of the member's 47 and 77.
      const std::uint32_t hit = c.id == 3 ? 76 : 47;
      const std::uint32_t critical = c.id == 3 ? 78 : 77;
      EXPECT_EQ(count_sound(run, hit) + count_sound(run, critical) + count_sound(run, 79),
                static_cast<std::size_t>(c.strikes));
    }
    TearDown();
  }
}

// The throw path comes from character 10's data file: key frame 4's bytes (2, 3) are the anchor, so the member
// stands at its own frame-4 spot there, and key frame e puts it at (dx_e - 2, -(dy_e - 3)) x 4 units from that
// spot, mirrored by the facing. Signed bytes: key frame 8 is (-1, -2). Per frame: 4 frames rising backward at
// 8 units a frame, the path on frames 4-8, then from frame 9 the fall forward at 8 units a frame. The draw's
// fall step moves y by the same 4096 on every path frame, so the path shows in the differences of y.
TEST_F(HalricMoves, ThrowFollowsTheDataFilePathMirroredByTheFacing) {
  const std::array<std::int32_t, 9> dx = {0, 0, 0, 0, 2, 4, 6, 9, -1};
  const std::array<std::int32_t, 9> dy = {0, 0, 0, 0, 3, 5, 2, 0, -2};
  std::vector<std::uint8_t> path;
  for (std::size_t e = 0; e < 9; ++e) {
    path.push_back(static_cast<std::uint8_t>(dx[e]));
    path.push_back(static_cast<std::uint8_t>(dy[e]));
  }
  for (const std::int32_t s : {1, -1}) {
    SCOPED_TRACE(s);
    SetUp();
    member_data({{kThrowPath, path}});
    if (s < 0) {  // the member on the enemy's right, facing it
      member().x = enemy().x + 40 * kUnit;
      member().facing = {-0x40000, 0, 0};
    }
    const std::int32_t x0 = member().x;
    ASSERT_TRUE(runner_->start_killer_move(3, 0));
    std::array<std::int32_t, 10> xs{};
    std::array<std::int32_t, 10> ys{};
    for (std::size_t f = 0; f < 10; ++f) {
      runner_->run(1, false);
      xs[f] = member().x;
      ys[f] = member().y;
    }
    const std::int32_t x3 = x0 - 4 * 0x8000 * s;
    EXPECT_EQ(xs[3], x3);
    for (std::size_t e = 4; e <= 8; ++e) {
      SCOPED_TRACE(e);
      EXPECT_EQ(xs[e], x3 + (dx[e] - dx[4]) * 0x4000 * s);
      if (e > 4) {
        EXPECT_EQ(ys[e] - ys[e - 1], -(dy[e] - dy[e - 1]) * 0x4000);
      }
    }
    EXPECT_EQ(xs[9], xs[8] + 0x8000 * s);
    TearDown();
  }
}

// Key frame 7 of the path lies inside the (tall) enemy: the member goes back to its last free spot (key frame 6),
// the path is over and the fall begins from there in the same frame, the animation reset. The move still ends
// with the member on the floor.
TEST_F(HalricMoves, ThrowStopsAtAnObstacleAndFallsFromItsLastFreeSpot) {
  // The member stands 40 units left of the enemy and is 72 units left of it after rising: dx 20 - 2 = 18 steps
  // of 4 units put it on the enemy's x.
  const std::array<std::int32_t, 9> dx = {0, 0, 0, 0, 2, 4, 6, 20, 8};
  const std::array<std::int32_t, 9> dy = {0, 0, 0, 0, 3, 3, 2, 2, 2};
  std::vector<std::uint8_t> path;
  for (std::size_t e = 0; e < 9; ++e) {
    path.push_back(static_cast<std::uint8_t>(dx[e]));
    path.push_back(static_cast<std::uint8_t>(dy[e]));
  }
  member_data({{kThrowPath, path}});
  enemy().height = 100;  // 400 units tall: the member at any height of its path meets it
  const std::int32_t floor = member().y;
  ASSERT_TRUE(runner_->start_killer_move(3, 0));
  std::array<std::int32_t, 8> xs{};
  std::array<std::int32_t, 8> ys{};
  for (std::size_t f = 0; f < 8; ++f) {
    runner_->run(1, false);
    xs[f] = member().x;
    ys[f] = member().y;
  }
  EXPECT_EQ(xs[6], xs[3] + (dx[6] - dx[4]) * 0x4000);
  // Back at key frame 6's spot, then the first step of the fall: 8 units forward, y as on frame 6.
  EXPECT_EQ(xs[7], xs[6] + 0x8000);
  EXPECT_EQ(ys[7], ys[6]);
  // From frame 7 on the member falls from 474304 above the floor (frame 6's spot less the draw's 4096): the draw
  // moves it by the speed and so does the land step, the speed growing by 128 a frame. On frame 7 + m the draw
  // brings it to 4096 + 128 m^2 below that spot, the land step to 4096 + 128 m (m + 1): the draw reaches the
  // floor first, on m = 61 (480384), where the land step had stopped at 472576 on m = 60. The member stands on
  // the floor and the move ends in that frame (frame 68, the 61st of this run).
  const test::MoveRun rest = runner_->run(200);
  EXPECT_TRUE(rest.ended);
  EXPECT_EQ(rest.end_frame, 60);
  EXPECT_EQ(member().y, floor);
  EXPECT_EQ(rest.enemy_damage[0], 0);
}

// Each swing of the flurry strikes once, however many frames its attack boxes stay on, with two effects (kinds
// 3 to 5) around the hit point; the next swing strikes again once the boxes have been off.
TEST_F(HalricMoves, FlurryStrikesOnceASwingWithTwoEffects) {
  const auto strikes = [](const test::MoveRun& run) {
    return count_sound(run, 47) + count_sound(run, 77) + count_sound(run, 79);
  };
  const auto effects = [](const test::MoveRun& run) {
    return test::moves::sprites_of(run, 3) + test::moves::sprites_of(run, 4) + test::moves::sprites_of(run, 5);
  };
  give_sprites({10, 11, 12, 25, 26});
  ASSERT_TRUE(runner_->start_killer_move(4, 2));
  const test::MoveRun first = runner_->run(20, false);
  EXPECT_EQ(strikes(first), 1u);
  EXPECT_EQ(effects(first), 2u);
  // The struck enemy's hurt state restarts its animation and clears its body box; the fixture enemy draws no
  // frames of its own, so the box is put back for the second swing.
  face_off((enemy().x - member().x) / kUnit);
  const test::MoveRun second = runner_->run(40);
  EXPECT_TRUE(second.ended);
  EXPECT_EQ(second.end_frame, 20);  // frame 40 of the move
  EXPECT_EQ(strikes(second), 1u);
  EXPECT_EQ(effects(second), 2u);
}

// The self-buff gives 15 L + 15 evasion once per battle (sound 10); a second use changes nothing. Its sparks
// take one draw for their number, then five per spark pair.
TEST_F(HalricMoves, SelfBuffGivesItsBonusOnceAndDrawsPerSparkPair) {
  for (const std::int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    SetUp();
    enemy().removed = 1;  // the enemy's own choices draw too: out of the fight it makes none
    const test::MoveRun run = play(2, level, false);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(member().evasion_bonus, 15 * level + 15);
    EXPECT_EQ(count_sound(run, 10), 1u);
    ASSERT_FALSE(run.draws.empty());
    const std::int32_t n = (level + 1) * static_cast<std::int32_t>(run.draws[0] & 0x7FFF);
    const std::size_t pairs = n > 24000 ? static_cast<std::size_t>((n - 1) / 24000) : 0;
    EXPECT_EQ(run.draws.size(), 1 + 5 * pairs);
    const test::MoveRun again = play(2, level, false);
    EXPECT_EQ(member().evasion_bonus, 15 * level + 15);
    EXPECT_EQ(count_sound(again, 10), 0u);
    TearDown();
  }
}

// Slot 40: the AI buffs with move 2 when a 0x7000-masked draw is 0 and no bonus is in force.
TEST_F(HalricMoves, PicksTheBuffSetOnAOneInEightDrawOnlyWithoutTheBonus) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> ids;
    std::int16_t claim_timer;
    std::uint8_t bonus;
    std::int32_t expected_if_roll_hits;
  };
  const Case cases[] = {
      {"buff in slot 0", {2, 0, 0, 0}, 0, 0, 0},
      {"buff as follow-up of slot 1", {0, 0, 0, 2}, 0, 0, 1},
      {"bonus already given", {2, 2, 0, 0}, 0, 15, -1},
      {"claim running", {2, 0, 0, 0}, 5, 0, -1},
      {"no buff", {1, 3, 4, 5}, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartyUnit& m = member();
    for (std::size_t i = 0; i < 4; ++i) m.member->bytes[kMemberKillerSlots + i] = c.ids[i];
    m.claim_timer = c.claim_timer;
    m.evasion_bonus = c.bonus;
    bool hit = false;
    for (int tries = 0; tries < 200 && !hit; ++tries) {
      const std::int32_t r = m.pick_killer_set();
      if (r != -1) {
        EXPECT_EQ(r, c.expected_if_roll_hits);
        hit = true;
      }
    }
    EXPECT_EQ(hit, c.expected_if_roll_hits != -1);
    m.claim_timer = 0;
    m.evasion_bonus = 0;
  }
}

// The beams of the last move leave in L + 1 volleys of L + 1: the first on the first frame of the beam phase (its
// countdown, 0 there, drops to -1 and is raised by 8), the second when the countdown is back at 0 seven ticks
// later, the third 8 ticks after that. Beam i of a volley stands 112 units ahead and ((v x 4096) OR 96) units
// up, v the signed byte 0x801F05A8 + i of the character's data file: 96 units for 0, 4192 for 1, -4000 (below)
// for -1.
TEST_F(HalricMoves, BeamVolleysStandAtTheHeightsOfTheDataBytes) {
  // Facing +x the beams stand ahead on +x turned by -1024; facing -x (the member right of the enemy) ahead on -x
  // turned by 1024; each faces as the member does.
  for (const std::int32_t sign : {1, -1}) {
    SCOPED_TRACE(sign);
    SetUp();
    member_data({{0x801F05A8u, {0x00, 0x01, 0xFF}}});
    member().x = enemy().x - sign * 40 * kUnit;
    member().facing = {sign * 0x40000, 0, 0};
    const std::int32_t mx = member().x;
    const std::int32_t my = member().y;
    ASSERT_TRUE(runner_->start_killer_move(8, 2));
    const std::int32_t up[3] = {96, 4192, -4000};  // whole units above the member, beam i of a volley
    std::vector<int> taken_at;                      // frame of each beam taken
    for (int f = 0; f < 300; ++f) {
      const test::MoveRun one = runner_->run(1);
      for (const test::MoveShot& s : one.shots) {
        if (s.behaviour != halric_beam_shot) continue;
        const std::size_t i = taken_at.size() % 3;
        SCOPED_TRACE(taken_at.size());
        EXPECT_EQ(s.position[0], mx + sign * 112 * kUnit);
        EXPECT_EQ(s.position[1], my - up[i] * kUnit);
        const Shot* beam = shot_at(static_cast<unsigned>(s.slot));
        EXPECT_EQ(beam->facing[0], member().facing[0]);  // the member's facing, whatever its length
        EXPECT_EQ(beam->facing[0] < 0, sign < 0);
        EXPECT_EQ(beam->angle, sign > 0 ? -1024 : 1024);
        taken_at.push_back(f);
      }
      if (one.ended) break;
    }
    ASSERT_EQ(taken_at.size(), 9u);  // (L + 1) x (L + 1)
    for (std::size_t v = 0; v < 3; ++v) EXPECT_EQ(taken_at[3 * v], taken_at[3 * v + 2]);  // a volley in one frame
    EXPECT_EQ(taken_at[3] - taken_at[0], 7);
    EXPECT_EQ(taken_at[6] - taken_at[3], 8);
    TearDown();
  }
}

}  // namespace
}  // namespace kv::game::battle
