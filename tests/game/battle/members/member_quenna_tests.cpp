// Character 6's class played through MoveRunner: creation, the cost slots, the ranged attack and the victory
// pose, and the ten killer moves at several levels with the shots, sounds and timing each one makes. The member
// gets a small sprite set (also as its main sprite file, so the main set can be refilled) whose animations run
// one-tick key frames with the attack boxes live on chosen frames, and stands next to enemy 0, whose body box
// is set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <typeinfo>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/movement.h"
#include "psyq/frame_buffers.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {

namespace {

constexpr std::uint32_t kQuennaCostTable = 0x8006B28Bu;
const std::vector<std::uint8_t> kQuennaCosts = {3, 6, 9, 12, 15, 18, 21, 24, 27, 30};
constexpr int kQuennaFrames = 30;

class QuennaMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MoveRunnerOptions options;
    options.make_member = [](int) { return create_quenna_unit(); };
    options.sound_effects = 96;
    runner_ = std::make_unique<test::MoveRunner>(options);
    runner_->harness().install_program_image(
        test::BattleProgramImage().math_tables().killer_move_costs(kQuennaCostTable, kQuennaCosts));
  }
  void TearDown() override {
    PartyUnit& m = member();
    m.sprite_set = nullptr;
    m.sprite_file = {};
    m.own_sprite_data = {};
    m.move_section = {};
    if (m.main_set != nullptr) *m.main_set = SpriteSet{};
    for (SpriteSet* set : m.move_sets) {
      if (set != nullptr) *set = SpriteSet{};
    }
  }

  // A fresh battle for the next case of a table.
  void restart() {
    TearDown();
    runner_.reset();
    SetUp();
  }

  PartyUnit& member() { return runner_->member(); }
  EnemyUnit& enemy() { return runner_->enemy(); }

  // Every animation plays kQuennaFrames one-tick key frames; the attack boxes are live on the frames listed. The
  // blocks also form the member's main sprite file, so refilling the main set gives the same animations.
  void give_sprites(const std::vector<int>& boxed_frames) {
    const test::SpriteDataBuilder b = test::moves::one_tick_sprites(boxed_frames, kQuennaFrames, 0);
    file_.clear();
    std::array<std::size_t, 4> at{};
    const std::array<const std::vector<std::uint8_t>*, 4> parts{&b.animations, &b.sequences, &b.layouts[0],
                                                                &b.images[0]};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      while (file_.size() % 4 != 0) file_.push_back(0);
      at[i] = file_.size();
      file_.insert(file_.end(), parts[i]->begin(), parts[i]->end());
    }
    PartyUnit& m = member();
    m.sprite_file = file_;
    for (std::size_t i = 0; i < 4; ++i) m.own_sprite_data[i] = file_.data() + at[i];
    // The killer-move sets take their animations and sequences from the move files' sections 0 and 1.
    const std::span<const std::uint8_t> file(file_);
    for (std::size_t n = 0; n < 4; ++n) {
      m.move_section[12 + n] = file.subspan(at[0]);
      m.move_section[8 + n] = file.subspan(at[1]);
    }
    m.use_main_sprite_set();
  }

  // The member stands 40 units left of enemy 0, facing it; the enemy's body box reaches 20 units around it and
  // 120 units up.
  void face_off() { test::moves::face_off(member(), enemy(), 40); }

  test::MoveRun play(std::int32_t id, std::int32_t level, int frames = 200) {
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    return runner_->run(frames);
  }

  std::unique_ptr<test::MoveRunner> runner_;
  std::vector<std::uint8_t> file_;
};

// ---- Creation and costs ----

// ---- The killer moves ----

TEST_F(QuennaMoves, KillerMovesTakeTheirShotsAndSoundsAtTheirLevels) {
  using B = void (*)(Shot*);
  struct Case {
    std::int32_t id, level;
    std::vector<B> shots;               // behaviours of the kind-51 shots the member took, in order
    std::vector<std::uint16_t> kinds;   // kinds of all shots the member took
    std::vector<std::uint32_t> sounds;  // sounds of the run, sorted; 76 is the class's hit sound (a strike landed)
    int end_frame;                      // with one-tick key frames, 30 a loop
  };
  const Case cases[] = {
      // Move 1 loops L + 1 times; no shots.
      {1, 0, {}, {}, {76}, 30},
      {1, 2, {}, {}, {76}, 90},
      // Move 2: L + 2 growing shots 12 ticks apart after the wind-up (sound 60 each); ends with the last shot.
      {2, 0, {quenna_pulse_shot, quenna_pulse_shot}, {51, 51}, {60, 60}, 42},
      {2,
       2,
       {quenna_pulse_shot, quenna_pulse_shot, quenna_pulse_shot, quenna_pulse_shot},
       {51, 51, 51, 51},
       {60, 60, 60, 60},
       66},
      // Move 3: one throw (sound 31) at level 0; throw, flash and spinning throw (sound 76) at level 2; each
      // throw lands.
      {3, 0, {quenna_throw_shot}, {51}, {31, 76}, 30},
      {3, 2, {quenna_throw_shot, quenna_flash_shot, quenna_throw_shot}, {51, 51, 51}, {31, 76, 76}, 30},
      // Move 4: the carrier after the 30-tick wind-up, then 67 + 25 + 37 ticks; the carrier's beam sounds.
      {4, 0, {quenna_beam_carrier}, {51}, {35, 45}, 30 + 129 - 1},
      {4, 2, {quenna_beam_carrier}, {51}, {35, 45}, 30 + 129 - 1},
      // Move 5 loops 2L + 2 times.
      {5, 0, {}, {}, {76}, 60},
      {5, 2, {}, {}, {76}, 180},
      // Move 7: one aimed attack shot (kind 22) at key frame 10 with sound 35.
      {7, 0, {}, {22}, {35, 76}, 30},
      {7, 2, {}, {22}, {35, 76}, 30},
      // Move 9: the hopping shot at key frame 5 with sounds 40 and 42.
      {9, 0, {quenna_hop_shot}, {51}, {40, 42}, -2},
      // Move 10: the bomb at key frame 7 with sound 52 (it lands after the move has ended).
      {10, 0, {quenna_bomb_shot}, {51}, {52}, 30},
      {10, 2, {quenna_bomb_shot}, {51}, {52}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "move " << c.id << " level " << c.level);
    restart();
    give_sprites({4, 5, 6, 7, 8, 9, 10, 11, 12});
    face_off();
    const test::MoveRun run = play(c.id, c.level);
    std::vector<B> shots;
    std::vector<std::uint16_t> kinds;
    for (const test::MoveShot& s : run.shots) {
      kinds.push_back(s.kind);
      if (s.kind == 51) shots.push_back(s.behaviour);
      EXPECT_EQ(s.owner, &member());
      if (s.kind == 51) {
        EXPECT_EQ(s.aux, c.level);
      }
    }
    EXPECT_EQ(shots, c.shots);
    EXPECT_EQ(kinds, c.kinds);
    std::vector<std::uint32_t> sounds = run.all_sounds();
    std::sort(sounds.begin(), sounds.end());
    EXPECT_EQ(sounds, c.sounds);
    EXPECT_TRUE(run.ended);
    if (c.end_frame >= 0) {
      EXPECT_EQ(run.end_frame, c.end_frame);
    }
    if (c.id == 2) {
      for (std::size_t i = 1; i < run.shots.size(); ++i) EXPECT_EQ(run.shots[i].frame - run.shots[i - 1].frame, 12);
    }
  }
}

TEST_F(QuennaMoves, SeededRunReproducesItsDrawsAndShots) {
  // Move 3 at level 2 draws for the random voice and the spinning throw's spark; from the same generator
  // state a second run makes the same draws and takes the same shots at the same places.
  std::vector<std::uint32_t> first_draws;
  std::vector<Vec4> first_places;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    restart();
    give_sprites({4, 5, 6, 7, 8, 9, 10, 11, 12});
    face_off();
    const std::array<std::int32_t, 3> start{member().x, member().y, member().z};
    static_cast<void>(test::RngDrawLog::Scripted({7, 70000, 123456, 99, 4242, 31337}, 5));
    const test::MoveRun run = play(3, 2);
    std::vector<Vec4> places;
    for (const test::MoveShot& s : run.shots) places.push_back(s.position);
    ASSERT_FALSE(run.draws.empty());
    // What the move does at level 2: the throw (sound 31) at key frame 9 from 16 ahead and 160 up, the flash
    // at key frame 14 from 24 below (both before the member steps, key frames 18 to 23), the spinning throw
    // (sound 76) at key frame 23, the first past 22; all three given with the level.
    ASSERT_EQ(run.shots.size(), 3u);
    EXPECT_EQ(run.shots[0].behaviour, quenna_throw_shot);
    EXPECT_EQ(run.shots[1].behaviour, quenna_flash_shot);
    EXPECT_EQ(run.shots[2].behaviour, quenna_throw_shot);
    EXPECT_EQ(run.shots[1].frame - run.shots[0].frame, 14 - 9);
    EXPECT_EQ(run.shots[2].frame - run.shots[0].frame, 23 - 9);
    for (const test::MoveShot& s : run.shots) EXPECT_EQ(s.aux, 2);
    EXPECT_EQ(places[0], (Vec4{start[0] + 16 * 4096, start[1] - 160 * 4096, start[2], places[0][3]}));
    EXPECT_EQ(places[1], (Vec4{start[0], start[1] + 24 * 4096, start[2], places[1][3]}));
    EXPECT_EQ(places[2][1], start[1] - 4 * 4096);
    // The throws' sounds start in their frames (76 is also this member's hit sound, so it is not counted).
    const auto sounds_at = [&run](int frame) { return run.sounds[static_cast<std::size_t>(frame)]; };
    const std::vector<std::uint32_t> first_throw = sounds_at(run.shots[0].frame);
    const std::vector<std::uint32_t> second_throw = sounds_at(run.shots[2].frame);
    EXPECT_EQ(std::count(first_throw.begin(), first_throw.end(), 31u), 1);
    EXPECT_EQ(std::count(second_throw.begin(), second_throw.end(), 76u), 1);
    if (pass == 0) {
      first_draws = run.draws;
      first_places = places;
      EXPECT_EQ(std::vector<std::uint32_t>(run.draws.begin(), run.draws.begin() + 6),
                (std::vector<std::uint32_t>{7, 70000, 123456, 99, 4242, 31337}));
    } else {
      EXPECT_EQ(run.draws, first_draws);
      EXPECT_EQ(places, first_places);
    }
  }
}

TEST_F(QuennaMoves, MoveSixDashesWalksBackFasterAtHigherLevelsAndStrikes) {
  std::array<int, 2> ends{};
  for (int level : {0, 2}) {
    restart();
    give_sprites({4, 5, 6, 7, 8, 9, 10, 11, 12});
    face_off();
    const test::MoveRun run = play(6, level);
    ASSERT_EQ(run.shots.size(), 1u);
    EXPECT_EQ(run.shots[0].kind, 17);  // the ring at key frame 5 of the third pose
    std::vector<std::uint32_t> sounds = run.all_sounds();
    std::sort(sounds.begin(), sounds.end());
    EXPECT_EQ(sounds, (std::vector<std::uint32_t>{45, 52}));
    EXPECT_TRUE(run.ended);
    ends[level / 2] = run.end_frame;
  }
  EXPECT_LT(ends[1], ends[0]);  // three walking steps a frame instead of one
}

// The walk back of move 6 stops at any answer but "walking on": a target knocked out while the member walks
// gives no point to walk to, and the move goes on to its closing strike and ends instead of walking for ever.
TEST_F(QuennaMoves, MoveSixEndsWhenItsTargetFallsDuringTheWalkBack) {
  give_sprites({4, 5, 6, 7, 8, 9, 10, 11, 12});
  face_off();
  ASSERT_TRUE(runner_->start_killer_move(6, 0));
  PartyUnit& m = member();
  for (int frame = 0; frame < 200 && m.move_phase != 3; ++frame) runner_->run(1, false);
  ASSERT_EQ(m.move_phase, 3);
  enemy().stats->set_u8(kStatsStatus, 0x01);  // out of action
  const test::MoveRun run = runner_->run(200);
  EXPECT_TRUE(run.ended);
}

// The beam of move 9 (a shaded semi-transparent triangle) runs from the member to the shot this use of the move
// took, and only while that shot flies: on the frame the move ends after its shot has faded no beam is drawn
// to where the shot was, and a second use draws none during its wind-up.
TEST_F(QuennaMoves, HopShotBeamIsDrawnOnlyWhileTheShotOfThisUseFlies) {
  give_sprites({4, 5, 6, 7, 8, 9, 10, 11, 12});
  face_off();
  DrawList* list = test::MakeBattleDrawList(0x80000, 1600);
  battle_globals().scene_list = list;
  const auto hop_shot_flies = [] {
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      const Shot* s = shot_at(i);
      if (s != nullptr && s->kind == 51 && s->callback == quenna_hop_shot) return true;
    }
    return false;
  };
  for (int use = 0; use < 2; ++use) {
    SCOPED_TRACE(use);
    ASSERT_TRUE(runner_->start_killer_move(9, 1));
    int wind_up = 0, with_shot = 0, after_shot = 0;
    for (int frame = 0; frame < 400; ++frame) {
      psyq::frame_flip();
      list->ot = psyq::ot_clear(list->ot_slot);
      scene_packet_bytes() = 0;
      const bool flew = hop_shot_flies();
      const std::int32_t phase = member().move_phase;
      runner_->run(1, false);
      int beams = 0;
      for (const test::BattleOtPacket& p : test::ReadBattleOt(*list)) {
        if (p.words.size() == 6 && (p.words[0] >> 24) == 0x32) ++beams;
      }
      if (phase == 0 && member().move_phase == 0) {
        EXPECT_EQ(beams, 0) << frame;
        ++wind_up;
      } else if (flew && hop_shot_flies()) {
        EXPECT_EQ(beams, 1) << frame;
        ++with_shot;
      } else if (phase != 0 && !flew) {
        EXPECT_EQ(beams, 0) << frame;  // the shot faded the frame before
        ++after_shot;
      }
      if (member().state != 24) break;
    }
    EXPECT_GT(wind_up, 0);
    EXPECT_GT(with_shot, 0);
    EXPECT_GT(after_shot, 0);
    runner_->run(5, false);  // the member stands idle again
  }
  battle_globals().scene_list = nullptr;
}

TEST_F(QuennaMoves, BombLandsAfterTheMoveWithItsImpactSoundAndRing) {
  give_sprites({4, 5, 6, 7, 8, 9, 10, 11, 12});
  face_off();
  ASSERT_TRUE(runner_->start_killer_move(10, 2));
  const test::MoveRun run = runner_->run(140, false);
  const std::vector<std::uint32_t> sounds = run.all_sounds();
  ASSERT_EQ(std::count(sounds.begin(), sounds.end(), 52u), 1);
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), 80u), 1);  // the impact, once
  // The ring runs 70 ticks from the impact and hits every 12 ticks with (aux + 3) x 128.
  EXPECT_GT(run.enemy_damage[0], 0);
  EXPECT_TRUE(no_shot_of_kind(51));  // bomb and ring released (the ring after its 70 ticks)
}

TEST_F(QuennaMoves, VictoryPoseTakesItsAnimationFromTheGradeOnce) {
  give_sprites({});
  struct Case {
    std::uint8_t grade;
    std::uint16_t anim;
  };
  const Case cases[] = {{0, 8}, {1, 8}, {2, 17}, {255, 0}, {5, 3}};  // any other grade leaves the animation
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.grade));
    PartyUnit& m = member();
    m.anim = 3;
    m.state_timer = 0;
    battle_globals().victory_grade = c.grade;
    m.hit_pose();
    EXPECT_EQ(m.anim, c.anim);
    EXPECT_EQ(m.state_timer, 1);
    m.anim = 4;  // later calls keep what they find
    m.hit_pose();
    EXPECT_EQ(m.anim, 4);
  }
}

TEST_F(QuennaMoves, RangedAttackFiresOncePerPassAfterKeyFrameFour) {
  give_sprites({});
  face_off();
  PartyUnit& m = member();
  m.target = &enemy();
  m.state = 10;
  m.anim = 12;
  m.reset_animation();
  int fired = 0;
  int sounds = 0;
  for (int frame = 0; frame < 25; ++frame) {
    runner_->sounds().clear();
    const bool free_before = no_shot_of_kind(22);
    m.air_move();
    if (free_before && !no_shot_of_kind(22)) ++fired;
    sounds += runner_->sounds().heard(35) ? 1 : 0;
  }
  EXPECT_EQ(fired, 1);  // one shot per pass of the animation, from key frame 5
  EXPECT_EQ(sounds, 1);
  EXPECT_EQ(m.move_phase, 1);
}

TEST_F(QuennaMoves, MoveEightLeapsKicksAndLandsToEnd) {
  give_sprites({4, 5, 6, 7, 8, 9, 10, 11, 12});
  face_off();
  const test::MoveRun run = play(8, 0);
  EXPECT_TRUE(run.ended);  // the landing after the kick's bounce ends the move
  EXPECT_GT(run.enemy_damage[0], 0);
  EXPECT_EQ(run.particles.size(), 1u);  // the take-off ring from the ground
  const std::vector<std::uint32_t> sounds = run.all_sounds();
  EXPECT_NE(std::find(sounds.begin(), sounds.end(), 38u), sounds.end());
}

// The leaping kick aims its flight at the target's front: c = the flat distance less (target width + 88) x 8192,
// at least 0x20000; speed f = 24 when ordered from far, else 10 beyond 0xE6000, else 4; v = c / f; the flight
// takes u = v >> 12 ticks (at least 1); the member leaves at f along the flat direction with vel.y = (aim height
// - y) / u - v / 2, the aim height being the target's y less height x 0x4000 (both divisions truncate).
TEST_F(QuennaMoves, LeapingKickAimsItsFlightByTheGapToTheTarget) {
  struct Case {
    const char* name;
    std::int32_t gap;
    bool far;
    std::int32_t z_offset;  // whole units the member stands off the target's z
    std::int16_t height;    // the target's height, 0: as the fixture has it
    std::int32_t ticks;     // the flight time, worked out by hand (0: not listed)
  };
  const Case cases[] = {
      {"touching: the least gap", 30, false, 0, 0, 8},  // 0x20000 / 4 = 0x8000: 8 ticks
      {"near", 300, false, 0, 0, 0},
      {"beyond 0xE6000", 1000, false, 0, 0, 0},
      {"ordered from far", 1000, true, 0, 0, 0},
      {"ordered from far but touching: one tick", 30, true, 0, 0, 1},  // 0x20000 / 24 = 5461: 1 tick
      {"off to one side on z", 300, false, -400, 0, 0},
      {"a tall target: the aim stops 500 units up", 300, false, 0, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    give_sprites({});
    test::moves::face_off(member(), enemy(), c.gap);
    member().z += c.z_offset * test::kUnit;
    member().far_flag = c.far ? 1 : 0;
    ASSERT_TRUE(runner_->start_killer_move(8, 0));
    member().far_flag = c.far ? 1 : 0;
    // The member and the target as they stood when the take-off frame began.
    EnemyUnit e_seen;
    PartyUnit m_seen;
    for (int f = 0; f < 10 && member().move_phase == 0; ++f) {
      if (c.height != 0) enemy().height = c.height;
      e_seen.x = enemy().x;
      e_seen.y = enemy().y;
      e_seen.z = enemy().z;
      e_seen.half_width = enemy().half_width;
      e_seen.height = enemy().height;
      m_seen.x = member().x;
      m_seen.y = member().y;
      m_seen.z = member().z;
      runner_->run(1);
    }
    ASSERT_EQ(member().move_phase, 1);
    const PartyUnit& m = m_seen;
    const EnemyUnit& e = e_seen;
    const std::int32_t dist =
        flat_distance(psyq::LongVector{e.x, e.y, e.z}, psyq::LongVector{m.x, m.y, m.z}).raw;
    const std::int32_t gap_left = dist - (e.half_width + 88) * 8192;
    const std::int32_t ce = std::max(gap_left, 0x20000);
    const std::int32_t speed = c.far ? 24 : (gap_left >= 0xE6001 ? 10 : 4);
    const std::int32_t v = ce / speed;
    const std::int32_t u = std::max(v >> 12, 1);
    const std::int32_t aim = std::max(e.y - e.height * 0x4000, -0x1F4000);
    Vec4 h{};
    direction_flat_unit(h, Vec4{m.x, m.y, m.z, 0}, Vec4{e.x, e.y, e.z, 0});
    EXPECT_EQ(member().move_timer, u);
    if (c.ticks != 0) EXPECT_EQ(u, c.ticks);
    if (c.height != 0) EXPECT_EQ(aim, -0x1F4000);
    if (c.z_offset != 0) EXPECT_NE(h[2], 0);
    EXPECT_EQ(member().velocity[0], speed * h[0]);
    EXPECT_EQ(member().velocity[2], speed * h[2]);
    EXPECT_EQ(member().velocity[1], (aim - m.y) / u - v / 2) << "target height " << e.height << ", y " << m.y;
  }
}

}  // namespace
}  // namespace kv::game::battle
