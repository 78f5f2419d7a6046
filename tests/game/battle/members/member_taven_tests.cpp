// Character 1's class played through MoveRunner: creation and slot overrides, and the killer moves at several
// levels with the shots, sprites, particles, sounds and damage each one makes. The member gets a small sprite
// set whose animations run one-tick key frames with the attack boxes live on chosen frames, and stands next to
// (or far from) enemy 0, whose body box is set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/member_data_builder.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"

namespace kv::game::battle {

namespace {

constexpr std::uint32_t kTavenCostTable = 0x8006B213u;
const std::vector<std::uint8_t> kTavenCosts = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
constexpr int kTavenFrames = 24;

class TavenMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MoveRunnerOptions options;
    options.make_member = [](int) { return create_taven_unit(); };
    options.sound_effects = 96;
    runner_.reset();
    runner_ = std::make_unique<test::MoveRunner>(options);
    runner_->harness().install_program_image(
        test::BattleProgramImage().math_tables().killer_move_costs(kTavenCostTable, kTavenCosts));
    give_sprites({4, 5, 6, 7, 8, 9, 10, 11, 12});
  }
  void TearDown() override {
    PartyUnit& m = member();
    m.sprite_set = nullptr;
    m.move_sets = {};
    m.move_section = {};
    clear_member_data();
  }

  PartyUnit& member() { return runner_->member(); }
  EnemyUnit& enemy() { return runner_->enemy(); }

  // Every animation plays kTavenFrames one-tick key frames; the attack boxes are live on the frames listed. A move
  // draws from the member's killer-move set, which takes its animations, sequences and row 3 from the sections
  // of the killer-move files: the fixture puts its sprite data there, for every killer slot.
  void give_sprites(const std::vector<int>& boxed_frames) {
    data_ = test::moves::one_tick_sprites(boxed_frames, kTavenFrames, 3);
    const auto block = [](const std::vector<std::uint8_t>& bytes) { return SpriteBlock{bytes.data(), bytes.size()}; };
    PartyUnit& m = member();
    for (std::size_t n = 0; n < 4; ++n) {
      m.move_section[12 + n] = block(data_.animations);
      m.move_section[8 + n] = block(data_.sequences);
      m.move_section[4 + n] = block(data_.layouts[3]);
      m.move_section[n] = block(data_.images[3]);
    }
    m.move_sets = {&set_, &set_, &set_, &set_};
  }

  // The member stands `gap` units left of enemy 0, facing it; the enemy's body box reaches 20 units around it
  // and 120 units up.
  void face_off(std::int32_t gap = 40) { test::moves::face_off(member(), enemy(), gap); }

  test::MoveRun play(std::int32_t id, std::int32_t level, bool far = false, int frames = 120) {
    member().far_flag = far ? 1 : 0;
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    member().far_flag = far ? 1 : 0;
    return runner_->run(frames);
  }

  static int count_shots(const test::MoveRun& run, void (*behaviour)(Shot*)) {
    return static_cast<int>(std::count_if(run.shots.begin(), run.shots.end(),
                                          [&](const test::MoveShot& s) { return s.behaviour == behaviour; }));
  }
  static int count_sound(const test::MoveRun& run, std::uint32_t id) {
    return static_cast<int>(test::moves::count_sound(run, id));
  }

  std::unique_ptr<test::MoveRunner> runner_;
  test::SpriteDataBuilder data_;
  SpriteSet set_{};
};

// One row per move, level and range: the shots of the move's behaviour it takes (the shots' own follow-ups
// excluded), the sound it starts and how often, and whether it ends within the frames run.
struct MoveCase {
  const char* name;
  std::int32_t id;
  std::int32_t level;
  bool far;
  void (*behaviour)(Shot*);
  int shots;
  std::uint32_t sound;
  int sound_count;
  int frames;
};

TEST_F(TavenMoves, KillerMovesTakeTheirShotsAndSoundsByLevelAndRange) {
  const std::vector<MoveCase> cases = {
      // Move 1: a near target gets a wave per key frame 1..5, a far one a single wave; sound 52 each.
      {"waves near L0", 1, 0, false, taven_wave_shot, 5, 52, 5, 120},
      {"waves near L2", 1, 2, false, taven_wave_shot, 5, 52, 5, 120},
      {"waves far L0", 1, 0, true, taven_wave_shot, 1, 52, 1, 120},
      {"waves far L2", 1, 2, true, taven_wave_shot, 1, 52, 1, 120},
      // Move 2: the far target gets one rising wave with sound 35; near thrusts take no shot.
      {"thrusts near", 2, 0, false, taven_rising_wave_shot, 0, 35, 0, 120},
      {"rising wave far", 2, 2, true, taven_rising_wave_shot, 1, 35, 1, 120},
      // Move 3: the blow's sound 60 once.
      {"ground blow L0", 3, 0, false, nullptr, 0, 60, 1, 120},
      {"ground blow L2", 3, 2, false, nullptr, 0, 60, 1, 120},
      // Move 4: the take-off sound 38 once.
      {"leap L0", 4, 0, false, nullptr, 0, 38, 1, 120},
      {"leap L2", 4, 2, true, nullptr, 0, 38, 1, 120},
      // Move 6: two rings and sound 22.
      {"self-heal L0", 6, 0, false, nullptr, 2, 22, 1, 120},
      {"self-heal L2", 6, 2, false, nullptr, 2, 22, 1, 120},
      // Move 7: L + 2 rings; a near target one pillar per ring, a far one a half ring of seven.
      {"pillars near L0", 7, 0, false, taven_pillar_shot, 2, 80, 0, 120},
      {"pillars near L2", 7, 2, false, taven_pillar_shot, 4, 80, 0, 120},
      {"pillars far L0", 7, 0, true, taven_pillar_shot, 14, 0, 0, 120},
      {"pillars far L2", 7, 2, true, taven_pillar_shot, 28, 0, 0, 120},
      // Move 8: a far target gets one thrown blade with sound 52.
      {"blade far L0", 8, 0, true, taven_blade_shot, 1, 52, 1, 120},
      {"blade far L2", 8, 2, true, taven_blade_shot, 1, 52, 1, 120},
      {"thrust near", 8, 0, false, taven_blade_shot, 0, 52, 0, 120},
      // Move 9: one spinner and sound 41, at any range.
      {"spinner near", 9, 0, false, taven_spinner_shot, 1, 41, 1, 120},
      {"spinner far L2", 9, 2, true, taven_spinner_shot, 1, 41, 1, 120},
      // Move 10: L + 2 energy balls, each with sound 35.
      {"volley L0", 10, 0, false, taven_energy_ball_shot, 2, 35, 2, 240},
      {"volley L2", 10, 2, false, taven_energy_ball_shot, 4, 35, 4, 240},
      {"volley L3", 10, 3, true, taven_energy_ball_shot, 5, 35, 5, 240},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    face_off(c.far ? 300 : 40);
    const test::MoveRun run = play(c.id, c.level, c.far, c.frames);
    EXPECT_TRUE(run.ended);
    if (c.behaviour != nullptr) {
      EXPECT_EQ(count_shots(run, c.behaviour), c.shots);
    } else {
      EXPECT_EQ(static_cast<int>(run.shots.size()), c.shots);
    }
    if (c.sound != 0) {
      EXPECT_EQ(count_sound(run, c.sound), c.sound_count);
    }
    for (const test::MoveShot& shot : run.shots) {
      if (c.behaviour != nullptr && shot.behaviour == c.behaviour) {
        EXPECT_EQ(shot.owner, &member());
        // Move 2 takes its shot with the thrust level, use count / 100, in place of L.
        EXPECT_EQ(shot.aux, c.id == 2 ? c.level / 100 : c.level);
      }
    }
    TearDown();
  }
}

// The ground blow (move 3) strikes the floor at key frame 7 with the impact flash; the member on screen also
// shakes the screen (amplitudes 4 and 4) and sets the battle's flash colour word to 0xC81450.
TEST_F(TavenMoves, GroundBlowOnScreenShakesAndSetsTheFlashColour) {
  // The straight view: the two stand 1000 units ahead of the eye, the member 40 units left of the centre.
  test::SetStraightView();
  enemy().x = 0;
  enemy().y = 0;
  enemy().z = 1000 * 4096;
  face_off(40);
  battle_globals().flash_colour = 0;
  const test::MoveRun run = play(3, 0);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(count_sound(run, 60), 1);
  ASSERT_TRUE(PartyUnit::on_screen(&member()));
  EXPECT_EQ(battle_globals().shake_amp_x, 4);
  EXPECT_EQ(battle_globals().shake_amp_y, 4);
  EXPECT_EQ(battle_globals().flash_colour, 0xC81450u);
}

TEST_F(TavenMoves, NearWavesFanOverTheFacingHalfCircle) {
  // Wave m (key frame m) sits 224 units from the member at angle (2 - m) x 512 when facing +x.
  face_off(40);
  const PartyUnit& m = member();
  const std::int32_t mx = m.x, mz = m.z;
  const test::MoveRun run = play(1, 0, false);
  ASSERT_EQ(run.shots.size(), 5u);
  // cos and sin of 512 (45 degrees) are 2896 in 1.12; of 1024 (90 degrees) 0 and 4096.
  const std::vector<std::array<std::int32_t, 2>> offsets = {{2896 * 224, 2896 * 224},
                                                            {4096 * 224, 0},
                                                            {2896 * 224, -2896 * 224},
                                                            {0, -4096 * 224},
                                                            {-2896 * 224, -2896 * 224}};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(run.shots[i].position[0] - mx, offsets[i][0], 8 * 224);
    EXPECT_NEAR(run.shots[i].position[2] - mz, offsets[i][1], 8 * 224);
  }
}

TEST_F(TavenMoves, NearStrikesHurtTheTargetAndGiveBackTheStatsTheyLent) {
  // The ground blow lends the member attack 680 for its frame, the combo lowers the knock-back word around
  // each hit: both words are back as they were once the move is over, and each strike reached the enemy.
  struct StrikeCase {
    const char* name;
    std::int32_t id;
  };
  for (const StrikeCase& c : {StrikeCase{"ground blow", 3}, StrikeCase{"rising slash", 5}, StrikeCase{"combo", 11}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    face_off(40);
    UnitStats& st = runner_->units().member_stats(0);
    const std::int16_t attack = st.s16(kStatsAttackNow);
    const std::int16_t knock = st.s16(kStatsKnockback);
    const test::MoveRun run = play(c.id, 0, false);
    EXPECT_TRUE(run.ended);
    EXPECT_GT(run.enemy_damage[0], 0);
    EXPECT_EQ(st.s16(kStatsAttackNow), attack);
    EXPECT_EQ(st.s16(kStatsKnockback), knock);
    TearDown();
  }
}

TEST_F(TavenMoves, SeededThrustsChipOnALowDrawAndReproduceTheirDraws) {
  // 300 uses give thrust level 3: on key frame 0 the draw 100 (below 3 x 7000) throws a chip whose angle is
  // random_between (-455, 455) facing +x (911: -455 + 911 mod 910 = -454); every later draw (30000) throws
  // none. A second run from the same script makes the same draws.
  std::vector<std::vector<std::uint32_t>> draws;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    SetUp();
    face_off(300);
    std::vector<std::uint32_t> script = {100, 911};
    for (int i = 0; i < 40; ++i) script.push_back(30000);
    static_cast<void>(test::RngDrawLog::Scripted(script));
    const test::MoveRun run = play(2, 300, false);
    ASSERT_GE(run.draws.size(), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(run.draws.begin(), run.draws.begin() + 3),
              (std::vector<std::uint32_t>{100, 911, 30000}));
    EXPECT_TRUE(std::all_of(run.draws.begin() + 2, run.draws.end(), [](std::uint32_t d) { return d == 30000; }));
    ASSERT_EQ(run.sprites.size(), 1u);
    // The first run frame sees no key frame yet (index 0xFF, odd); key frame 0 comes on the second.
    EXPECT_EQ(run.sprites[0].frame, 1);
    // The chip spins at the drawn angle + 2048.
    const Sprite* chip = sprite_at(run.sprites[0].slot);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->angle, -454 + 2048);
    EXPECT_TRUE(run.ended);
    draws.push_back(run.draws);
    TearDown();
  }
  EXPECT_EQ(draws[0], draws[1]);
}

TEST_F(TavenMoves, PickKillerSetChoosesTheSetHoldingTheSelfHealWhenLow) {
  struct PickCase {
    const char* name;
    std::array<std::uint8_t, 4> ids;
    std::int32_t hp;
    std::int32_t mp;
    std::int16_t claim_timer;
    std::int32_t expected;
  };
  // Costs: id i costs 10 i (table above); scale_by_flags leaves them as they are.
  const std::vector<PickCase> cases = {
      {"heal in slot 0, low", {6, 1, 0, 0}, 200, 999, 0, 0},
      {"heal in slot 2, low", {1, 2, 6, 0}, 200, 999, 0, 0},
      {"heal in slot 1, low", {1, 6, 0, 0}, 200, 999, 0, 1},
      {"heal in slot 3, low", {1, 2, 0, 6}, 200, 999, 0, 1},
      {"heal in slot 0, healthy", {6, 1, 0, 0}, 250, 999, 0, -1},
      {"set 0 unpaid, heal in slot 1", {6, 6, 5, 0}, 200, 100, 0, 1},
      {"set 1 unpaid", {1, 6, 0, 5}, 200, 100, 0, -1},
      {"claim running", {6, 1, 0, 0}, 200, 999, 30, -1},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PartyUnit& m = member();
    for (int s = 0; s < 4; ++s) m.member->bytes[204 + s] = c.ids[s];
    UnitStats& st = runner_->units().member_stats(0);
    st.set_s32(kStatsHpNow, c.hp);
    st.set_s16(kStatsMp, static_cast<std::int16_t>(c.mp));
    m.claim_timer = c.claim_timer;
    EXPECT_EQ(m.pick_killer_set(), c.expected);
    TearDown();
  }
}

// The thrusts' level is the slot's use count in hundreds, at most 3, not the counter level the other moves use
// (which the fixture's use record caps at 99): the far form's flying wave takes it as its level and hits with
// (n + 8) x 32.
TEST_F(TavenMoves, ThrustLevelIsTheUseCountInHundredsUpToThree) {
  struct Case {
    std::int32_t uses;
    std::uint16_t level;
  };
  const Case cases[] = {{99, 0}, {100, 1}, {200, 2}, {250, 2}, {399, 3}, {450, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uses);
    SetUp();
    face_off(1000);  // far enough that the wave flies a few frames without meeting the enemy
    member().far_flag = 1;
    ASSERT_TRUE(runner_->start_killer_move(2, c.uses));
    member().far_flag = 1;
    const Shot* wave = nullptr;
    for (int f = 0; f < 12 && wave == nullptr; ++f) {
      const test::MoveRun one = runner_->run(1);
      for (const test::MoveShot& s : one.shots) {
        if (s.behaviour == taven_rising_wave_shot) wave = shot_at(static_cast<unsigned>(s.slot));
      }
    }
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->aux, c.level);
    EXPECT_EQ(wave->work2, (c.level + 8) * 32);
    TearDown();
  }
}

// The self-heal gives (L + 1) x max HP / 5, multiplied before the division: with 1003 max HP that is 200, 401 and
// 601 for levels 0, 1 and 2 (a fifth taken first would give 200, 400 and 600).
TEST_F(TavenMoves, SelfHealMultipliesByTheLevelBeforeTakingTheFifth) {
  struct Case {
    std::int32_t level;
    std::int32_t heal;
  };
  const Case cases[] = {{0, 200}, {1, 401}, {2, 601}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetUp();
    face_off();
    member().stats->set_s32(kStatsHpBase, 1003);
    member().stats->set_s32(kStatsHpMax, 1003);
    member().stats->set_s32(kStatsHpNow, 100);
    const test::MoveRun run = play(6, c.level, false, 200);
    EXPECT_EQ(run.member_damage[0], -c.heal);
    TearDown();
  }
}

// The class recolours by palette row: taking the main sprite set always sets row 1; taking a killer move's set
// sets row 1 in states 17, 20, 22, 23 and 25 and row 17 (every row) in state 18, and leaves the row alone in
// the other states.
TEST_F(TavenMoves, SpriteSetsPickThePaletteRowByTheMoveState) {
  PartyUnit& m = member();
  for (std::uint8_t state = 16; state <= 26; ++state) {
    SCOPED_TRACE(static_cast<int>(state));
    m.state = state;
    m.palette_match = 5;  // a row neither rule gives
    m.use_alt_sprite_set(0);
    const bool row_one = state == 17 || state == 20 || state == 22 || state == 23 || state == 25;
    EXPECT_EQ(m.palette_match, row_one ? 1 : state == 18 ? 17 : 5);
    m.palette_match = 5;
    m.use_main_sprite_set();
    EXPECT_EQ(m.palette_match, 1);
  }
}

}  // namespace
}  // namespace kv::game::battle
