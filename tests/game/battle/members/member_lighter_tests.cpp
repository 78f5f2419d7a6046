// Tests of the four spell casters' classes (Mirra, Soline, Orrin, Elwyn): what their creation gives, the voice
// after a spell, Soline's strike that casts a spell instead of hitting, Orrin's grounded air moves with their one
// thrown shot, and Orrin's victory pose drawn at random.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/battle_talk.h"
#include "game/battle/units/member_control.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
constexpr std::size_t kStatsMpAt = 36;

using kv::test::Warned;

// Shots taken in the pool.
std::int32_t shot_pool_used() { return 160 - free_shot_count(); }

// The taken shot of the highest slot (the pool hands out the lowest free slot, so with no releases it is the
// last one taken).
Shot* last_taken_shot() {
  Shot* last = nullptr;
  for (unsigned i = 0; Shot* s = shot_at(i); ++i)
    if (s->kind != 0) last = s;
  return last;
}

// A MoveRunner whose member 0 is the given character's class, made by the party factory.
test::MoveRunnerOptions CharacterOptions(int character) {
  test::MoveRunnerOptions options;
  options.make_member = [character](int) { return create_party_unit(character); };
  return options;
}

TEST(LighterClassTest, CreationGivesEachCasterItsOwnClassAndConstants) {
  struct Case {
    int character;
    const char* class_name;
    bool every_row_tint;  // palette row 17; else the PartyUnit constructor's row
  };
  const Case cases[] = {
      {2, "MirraUnit", true},
      {3, "SolineUnit", false},
      {8, "OrrinUnit", true},
      {11, "ElwynUnit", false},
  };
  const PartyUnit plain;
  runtime::warn_once_reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_name);
    const std::unique_ptr<PartyUnit> unit = create_party_unit(c.character);
    ASSERT_NE(unit, nullptr);
    const PartyUnit& made = *unit;
    EXPECT_NE(typeid(made), typeid(PartyUnit));
    EXPECT_FALSE(Warned(std::string("battle-not-ported-") + c.class_name));
    EXPECT_EQ(made.palette_match, c.every_row_tint ? 17 : plain.palette_match);
    EXPECT_EQ(made.air_frames, (std::array<std::int16_t, 2>{1, 1}));
    EXPECT_EQ(made.hit_se, (std::array<std::int16_t, 3>{74, 72, 79}));
    EXPECT_EQ(made.reach_height, -0x78000);
    // No killer moves of their own: slot 38 leaves the member as it is.
    std::unique_ptr<PartyUnit> moved = create_party_unit(c.character);
    moved->state = kMemberKillerFirst;
    moved->killer_move_update(0);
    EXPECT_EQ(moved->state, kMemberKillerFirst);
  }
  // Each creation function makes a new object of the same class.
  EXPECT_NE(create_mirra_unit(), nullptr);
  EXPECT_NE(create_elwyn_unit(), nullptr);
}

TEST(LighterVoiceTest, SpellsOfTheClassTableSayTheirLineAndOthersSayNothing) {
  struct Case {
    int character;
    std::map<std::int32_t, std::int32_t> lines;  // spell id -> voice line; every other id says nothing
  };
  const Case cases[] = {
      {2, {{47, 0}, {48, 1}, {53, 2}, {60, 3}}},
      {3, {{1, 0}, {8, 1}, {13, 2}}},
      {8, {{4, 0}, {30, 1}, {43, 2}}},
      {11, {{8, 0}, {23, 1}, {47, 2}, {48, 3}, {60, 4}}},
  };
  ::setenv("KV_TALK_TRACE", "1", 1);
  talk_reload_variables();
  for (const Case& c : cases) {
    test::MoveRunner runner(CharacterOptions(c.character));
    // The voice bank of party slot 0 is loaded, so the member speaks (the talk trace shows the line).
    psyq::snd_set_bank_flag(runner.sounds().driver(), 0, 1);
    // Every spell id, so that a line said for a spell outside the class's table shows too.
    for (std::int32_t spell = 0; spell <= 72; ++spell) {
      SCOPED_TRACE(testing::Message() << "character " << c.character << " spell " << spell);
      test::LogCapture log;
      runner.member().spell_voice(spell);
      const auto line = c.lines.find(spell);
      if (line == c.lines.end()) {
        EXPECT_EQ(log.text().find(" voice "), std::string::npos) << log.text();
      } else {
        char expected[32];
        std::snprintf(expected, sizeof expected, " voice p0 %08x\n", static_cast<unsigned>(line->second));
        EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find(" voice "), log.text().rfind(" voice ")) << "one line only";
      }
    }
    test::LogCapture log;
    runner.member().spell_voice(255);
    EXPECT_EQ(log.text().find(" voice "), std::string::npos) << log.text();
  }
  ::unsetenv("KV_TALK_TRACE");
  talk_reload_variables();
}

// One call of the strike slot at a key frame, with or without the attack boxes, maybe paused.
struct StrikeStep {
  std::uint8_t key_frame;
  bool boxes;
  bool paused;
};

// The strike of a member standing at the enemy with attack boxes over its body; returns the enemy's HP lost.
std::int32_t RunStrike(test::MoveRunner& runner, const std::vector<StrikeStep>& steps) {
  PartyUnit& m = runner.member();
  EnemyUnit& e = runner.enemy();
  m.x = e.x;
  m.z = e.z;
  m.target = &e;
  e.box_valid = 0x1;
  e.boxes[0] = {{{e.x - 20 * kUnit, -80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, 0, e.z + 20 * kUnit, 0}}};
  m.action = 1;
  m.begin_action();
  const std::int32_t hp = runner.units().enemy_stats(0).s32(28);
  for (const StrikeStep& s : steps) {
    m.frame = s.key_frame;
    m.box_valid = 0;
    if (s.boxes) m.set_box_around(10, 10, 10);
    battle_globals().flags = s.paused ? 1 : 0;
    m.attack();
    m.hit_landed = 0;  // each key frame may strike again
  }
  battle_globals().flags = 0;
  return hp - runner.units().enemy_stats(0).s32(28);
}

TEST(SolineStrikeTest, StrikeSpellFlagsCastOncePerStrikeInTheirOrderWithoutContactDamage) {
  // Two strikes (key frame 0 begins each); the boxes stay on over two key frames of each and one paused call.
  const std::vector<StrikeStep> steps = {
      {0, false, false}, {1, true, false}, {2, true, false}, {2, true, true},
      {0, false, false}, {1, true, true},  {1, true, false}, {2, true, false},
  };
  // Each cast pays the spell's cost (6 MP in this image) and sends its shots (spell 1: two of kind 7 at power 0;
  // spell 30: one of kind 12; spell 43: one of kind 13) from the member at the enemy with power 0.
  struct Case {
    const char* name;
    std::uint32_t flags;  // word 2 of the member's effect flags
    std::int32_t spell;
    std::uint16_t shot_kind;
    std::size_t shots_per_cast;
  };
  const Case cases[] = {
      {"first flag", 0x100000, 1, 7, 2},    {"all three: the first wins", 0x700000, 1, 7, 2},
      {"second flag", 0x200000, 30, 12, 1}, {"second and third", 0x600000, 30, 12, 1},
      {"third flag", 0x400000, 43, 13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MoveRunner runner(CharacterOptions(3));
    runner.harness().install_program_image(test::BattleProgramImage().math_tables().spell_cost(c.spell, 6));
    runner.member().effect_flags[2] = c.flags;
    runner.member().stats->set_s16(kStatsMpAt, 50);
    EXPECT_EQ(RunStrike(runner, steps), 0);
    EXPECT_EQ(runner.member().stats->s16(kStatsMpAt), 50 - 2 * 6) << "two casts paid";
    std::size_t shots = 0;
    for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
      const Shot* s = shot_at(i);
      if (s == nullptr || s->kind == 0) continue;
      EXPECT_EQ(s->kind, c.shot_kind) << i;
      EXPECT_EQ(s->owner, &runner.member()) << i;
      EXPECT_EQ(s->target, &runner.enemy()) << i;
      EXPECT_EQ(s->aux, 0) << i;
      ++shots;
    }
    EXPECT_EQ(shots, 2 * c.shots_per_cast);
    EXPECT_EQ(spell_cast_in_slot(0), nullptr) << "shot spells start no SpellCast";
  }
}

TEST(SolineStrikeTest, WithoutStrikeSpellFlagsSheStrikesExactlyAsThePlainMember) {
  const std::vector<StrikeStep> steps = {
      {0, false, false}, {1, true, false}, {2, true, true}, {0, false, false}, {1, true, false}};
  struct Outcome {
    std::int32_t lost = 0;
    std::vector<std::uint32_t> draws;
    std::size_t casts = 0;  // shots of the three strike spells (kinds 7, 12, 13) and SpellCasts left behind
  };
  const auto strike = [&](test::MoveRunnerOptions options) {
    test::MoveRunner runner(std::move(options));
    runner.member().effect_flags[2] = 0x800000 | 0x080000;  // neighbours of the three flags
    runtime::rng_seed(1234);
    const test::RngDrawLog log;
    Outcome out;
    out.lost = RunStrike(runner, steps);
    out.draws = log.values();
    for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
      const Shot* s = shot_at(i);
      if (s != nullptr && (s->kind == 7 || s->kind == 12 || s->kind == 13)) ++out.casts;
    }
    for (const int slot : {0, 1}) out.casts += spell_cast_in_slot(slot) != nullptr ? 1u : 0u;
    return out;
  };
  const Outcome soline = strike(CharacterOptions(3));
  const Outcome plain = strike({});
  EXPECT_EQ(soline.casts, 0u);
  EXPECT_GT(soline.lost, 0);
  EXPECT_EQ(soline.lost, plain.lost);
  EXPECT_EQ(soline.draws, plain.draws);
}

// Orrin in air-move state 10 or 11, standing 100 units from the enemy, facing x as given.
struct OrrinStep {
  std::uint8_t key_frame;
  bool paused;
};

TEST(OrrinAirMoveTest, StateTenThrowsOneShotFromKeyFrameFiveOnFacingEitherWay) {
  struct Case {
    const char* name;
    std::int32_t facing;
    std::int32_t ahead;  // start x - member x
    std::int16_t spin;
  };
  const Case cases[] = {
      {"facing +x", 0x40000, 0xE0000, 341},
      {"facing -x", -0x40000, -0xE0000, -341},
      {"facing x 0: behind, spin as +x", 0, -0xE0000, 341},
  };
  const std::vector<OrrinStep> steps = {{0, false}, {3, false}, {4, false}, {5, true},
                                        {5, false}, {6, false}, {7, false}, {9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MoveRunnerOptions options = CharacterOptions(8);
    options.sound_effects = 60;  // sound 52 is heard
    test::MoveRunner runner(std::move(options));
    PartyUnit& m = runner.member();
    m.target = &runner.enemy();
    m.state = kMemberAirAttack;
    m.facing = {c.facing, 0, 0};
    std::vector<int> shot_at;  // step index of each shot taken
    Shot* taken = nullptr;
    std::vector<std::uint32_t> sounds;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      runner.sounds().clear();
      m.frame = steps[i].key_frame;
      battle_globals().flags = steps[i].paused ? 1 : 0;
      const std::int32_t used_before = shot_pool_used();
      m.hit_stop = 3;
      m.air_move();
      EXPECT_EQ(m.hit_stop, 0);  // cleared before the pause test
      EXPECT_EQ(m.anim, 12);
      EXPECT_EQ(m.loop_limit, 1);
      EXPECT_EQ(m.depth_bias, 2);
      EXPECT_EQ(m.y, 0);  // he never leaves the floor
      if (shot_pool_used() > used_before) {
        shot_at.push_back(static_cast<int>(i));
        taken = last_taken_shot();
      }
      for (std::uint32_t id : runner.sounds().playing()) sounds.push_back(id);
    }
    battle_globals().flags = 0;
    EXPECT_EQ(shot_at, (std::vector<int>{4}));
    EXPECT_EQ(sounds, (std::vector<std::uint32_t>{52}));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->kind, 22);
    EXPECT_EQ(taken->owner, &m);
    EXPECT_EQ(taken->x, m.x + c.ahead);
    EXPECT_EQ(taken->y, -8 * 0xB000);  // floor 0, fixture height 8
    EXPECT_EQ(taken->z, m.z);
    EXPECT_EQ(taken->angle, c.spin);
  }
}

TEST(OrrinAirMoveTest, KeyFramesUpToFourRearmTheThrowAndStateElevenOnlyStrikes) {
  test::MoveRunner runner(CharacterOptions(8));
  PartyUnit& m = runner.member();
  EnemyUnit& e = runner.enemy();
  m.target = &e;
  // State 10: a throw at key frame 5, then back at key frame 4 (paused) the throw is armed again.
  m.state = kMemberAirAttack;
  const std::int32_t used = shot_pool_used();
  for (std::uint8_t f : {5, 6}) {
    m.frame = f;
    m.air_move();
  }
  EXPECT_EQ(m.move_phase, 1);
  battle_globals().flags = 1;
  m.frame = 4;
  m.air_move();
  battle_globals().flags = 0;
  EXPECT_EQ(m.move_phase, 0);
  m.frame = 5;
  m.air_move();
  EXPECT_EQ(shot_pool_used(), used + 2);
  // State 11: no throw; his attack boxes over the enemy strike it with the plain power.
  m.state = 11;
  m.x = e.x;
  m.z = e.z;
  e.box_valid = 0x1;
  e.boxes[0] = {{{e.x - 20 * kUnit, -80 * kUnit, e.z - 20 * kUnit, 0}, {e.x + 20 * kUnit, 0, e.z + 20 * kUnit, 0}}};
  const std::int32_t hp = runner.units().enemy_stats(0).s32(28);
  m.move_phase = 5;
  m.frame = 3;
  m.set_box_around(10, 10, 10);
  m.air_move();
  EXPECT_EQ(m.move_phase, 0);
  EXPECT_EQ(m.anim, 13);
  EXPECT_LT(runner.units().enemy_stats(0).s32(28), hp);
  m.move_phase = 5;
  m.frame = 5;
  m.air_move();
  EXPECT_EQ(m.move_phase, 5);
  EXPECT_EQ(shot_pool_used(), used + 2);
}

// Before its first key frame (the frame byte still 0xFF after a reset, as when the air move's animation is
// missing from the sprite set) the air move stands before key frame 5: state 10 throws nothing and re-arms,
// state 11 and a paused frame re-arm too.
TEST(OrrinAirMoveTest, NoKeyFrameYetIsBeforeEveryKeyFrame) {
  struct Case {
    const char* name;
    std::uint8_t state;
    bool paused;
  };
  const Case cases[] = {
      {"state 10", kMemberAirAttack, false}, {"state 10, paused", kMemberAirAttack, true}, {"state 11", 11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MoveRunner runner(CharacterOptions(8));
    PartyUnit& m = runner.member();
    m.target = &runner.enemy();
    m.state = c.state;
    const std::int32_t used = shot_pool_used();
    for (const std::int32_t phase : {0, 1}) {
      m.move_phase = phase;
      m.frame = 0xFF;
      battle_globals().flags = c.paused ? 1 : 0;
      m.air_move();
      battle_globals().flags = 0;
      EXPECT_EQ(m.frame, 0xFF) << "no sprite data: the frame stays";
      EXPECT_EQ(m.move_phase, 0) << phase;
    }
    EXPECT_EQ(shot_pool_used(), used);
  }
}

// Gives the member sprite data in which every animation plays `frames` one-tick key frames (its own sprite file
// holds the animations, sequences, layouts and images, so the main sprite set reads them back); `file` and `set`
// must outlive the member's use of them.
void GiveSprites(PartyUnit& m, int frames, std::vector<std::uint8_t>& file, SpriteSet& set) {
  test::SpriteDataBuilder b;
  for (int n = 0; n <= 20; ++n) b.animation(n, 0, 0);
  std::vector<test::SpriteFrameRecipe> recipe;
  for (int f = 0; f < frames; ++f) recipe.push_back({0, 0, 1});
  b.sequence(0, recipe);
  b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
  b.cell(0, 0, {0, 40, 50, 0});
  std::array<std::size_t, 4> at{};
  file.clear();
  for (std::size_t k = 0; k < 4; ++k) {
    const std::vector<std::uint8_t>& part =
        k == 0 ? b.animations : (k == 1 ? b.sequences : (k == 2 ? b.layouts[0] : b.images[0]));
    at[k] = file.size();
    file.insert(file.end(), part.begin(), part.end());
    while (file.size() % 4 != 0) file.push_back(0);
  }
  m.sprite_file = file;
  for (std::size_t k = 0; k < 4; ++k) m.own_sprite_data[k] = file.data() + at[k];
  m.image_sections = {};
  set = SpriteSet{};
  m.main_set = &set;
  m.move_sets = {&set, &set, &set, &set};
  m.use_main_sprite_set();
}

TEST(OrrinAirMoveTest, StateTenMoveThrowsOnceAndEndsWhenItsAnimationHasPlayedOnce) {
  test::MoveRunner runner(CharacterOptions(8));
  PartyUnit& m = runner.member();
  std::vector<std::uint8_t> file;
  SpriteSet set;
  GiveSprites(m, 8, file, set);
  m.target = &runner.enemy();
  m.action = 2;  // the air move of state 10
  m.begin_action();
  ASSERT_EQ(m.state, kMemberAirAttack);
  int frames = 0;
  int shots = 0;
  while (m.state == kMemberAirAttack && frames < 40) {
    const test::MoveRun run = runner.run(1, false);
    for (const test::MoveShot& s : run.shots) shots += s.kind == 22 ? 1 : 0;
    ++frames;
  }
  EXPECT_NE(m.state, kMemberAirAttack);
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 20);
  EXPECT_EQ(shots, 1);
  m.sprite_set = nullptr;
  m.main_set = nullptr;
  m.move_sets = {};
  m.sprite_file = {};
  m.own_sprite_data = {};
}

TEST(OrrinVictoryPoseTest, OneDrawAtThePoseStartPicksTheAnimation) {
  struct Case {
    std::uint32_t draw;
    std::uint16_t anim;
  };
  const Case cases[] = {{0x4000, 8}, {0xFFFF, 8}, {0x3FFF, 17}, {0x8000, 17}, {0, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draw);
    test::MoveRunner runner(CharacterOptions(8));
    PartyUnit& m = runner.member();
    m.state = kMemberHitPose;
    m.state_timer = 0;
    const test::RngDrawLog log = test::RngDrawLog::Scripted({c.draw});
    for (int i = 0; i < 3; ++i) m.hit_pose();
    EXPECT_EQ(log.values(), (std::vector<std::uint32_t>{c.draw}));
    EXPECT_EQ(m.anim, c.anim);
    EXPECT_EQ(m.state_timer, 1);
  }
}

}  // namespace
}  // namespace kv::game::battle
