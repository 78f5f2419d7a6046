// Character 4's class played through MoveRunner: creation and its slot overrides (costs, the choice of the
// healing flask), and its ten killer moves at several levels with the shots, sounds, sprites and damage each
// makes. The member gets a small sprite set whose animations run one-tick key frames (attack boxes live on
// chosen frames) and stands next to enemy 0, whose body box is set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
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
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/member_data_builder.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {

namespace {

using Behaviour = void (*)(Shot*);

using kv::test::kUnit;
constexpr std::uint32_t kDufreyCostTable = 0x8006B24Bu;
const std::vector<std::uint8_t> kDufreyCosts = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr int kDufreyFrames = 40;
constexpr std::size_t kHpMax = kStatsHpBase + 4;

class DufreyMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MoveRunnerOptions options;
    options.make_member = [](int) { return create_dufrey_unit(); };
    options.sound_effects = 128;  // room for every sound id the moves play
    runner_.reset();              // one battle at a time: the old runner's clean-up must come before the new set-up
    runner_ = std::make_unique<test::MoveRunner>(options);
    runner_->harness().install_program_image(
        test::BattleProgramImage().math_tables().killer_move_costs(kDufreyCostTable, kDufreyCosts));
  }
  void TearDown() override {
    member().sprite_set = nullptr;
    member().main_set = nullptr;
    member().move_sets = {};
    member().sprite_file = {};
    member().own_sprite_data = {};
    for (unsigned i = 0; i < 160; ++i) {
      if (Shot* s = shot_at(i); s != nullptr && s->kind != 0) shot_release(s);
    }
    clear_member_data();
  }

  PartyUnit& member() { return runner_->member(); }
  EnemyUnit& enemy() { return runner_->enemy(); }

  // Character 4's data file with the given tables, as if read from the disc this battle.
  static void member_data(const std::vector<test::MemberDataTable>& tables) {
    MemberData& record = member_data_store()[4];
    record.loaded = 1;
    record.mapping_row = nullptr;
    record.data = test::MemberDataImage(tables).bytes();
  }

  // Every animation plays kDufreyFrames one-tick key frames; the attack boxes are live on the frames listed.
  void give_sprites(const std::vector<int>& boxed_frames = {}) {
    const test::SpriteDataBuilder b = test::moves::one_tick_sprites(boxed_frames, kDufreyFrames, 0);
    // The member's own sprite file holds the animations, row 0's image and layout tables and the sequences, so
    // that every switch of sprite set (main or move set) reads the same data back out of it.
    file_.clear();
    std::array<std::size_t, 4> at{};
    for (std::size_t k = 0; k < 4; ++k) {
      const std::vector<std::uint8_t>& part =
          k == 0 ? b.animations : (k == 1 ? b.sequences : (k == 2 ? b.layouts[0] : b.images[0]));
      at[k] = file_.size();
      file_.insert(file_.end(), part.begin(), part.end());
      while (file_.size() % 4 != 0) file_.push_back(0);
    }
    PartyUnit& m = member();
    m.sprite_file = file_;
    for (std::size_t k = 0; k < 4; ++k) m.own_sprite_data[k] = file_.data() + at[k];
    m.image_sections = {};
    set_ = SpriteSet{};
    m.main_set = &set_;
    m.move_sets = {&set_, &set_, &set_, &set_};
    m.use_main_sprite_set();
  }

  // The member stands `gap` units left of enemy 0, facing it; the enemy's body box reaches 20 units around it
  // and 120 units up.
  void face_off(std::int32_t gap = 40) {
    PartyUnit& m = member();
    EnemyUnit& e = enemy();
    e.y = e.floor_below().raw;  // both stand on the floor, so nothing falls during a move
    test::moves::face_off(m, e, gap);
    m.y = m.floor_below().raw;
  }

  bool start(std::int32_t id, std::int32_t level, bool far = false) {
    member().far_flag = far ? 1 : 0;
    const bool started = runner_->start_killer_move(id, level);
    member().far_flag = far ? 1 : 0;
    member().move_sets = {};  // no move sets: the member keeps its own set through the move
    member().sprite_set = &set_;
    return started;
  }

  test::MoveRun play(std::int32_t id, std::int32_t level, int frames = 3 * kDufreyFrames, bool far = false,
                     bool stop_at_end = true) {
    EXPECT_TRUE(start(id, level, far));
    return runner_->run(frames, stop_at_end);
  }

  std::unique_ptr<test::MoveRunner> runner_;
  std::vector<std::uint8_t> file_;
  SpriteSet set_{};
};

using test::moves::count_sound;
using test::moves::shots_of;

TEST_F(DufreyMoves, PicksTheFlaskSetOnlyWhenHurtAndItCanBePaid) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> ids;
    std::int16_t claim_timer;
    std::int16_t mp;
    std::int32_t hp;
    std::int32_t expected;
  };
  // Costs: move id n costs 10 n; max HP 1000, so "hurt" is HP below 250.
  const Case cases[] = {
      {"flask in slot 0, hurt", {3, 0, 0, 0}, 0, 999, 249, 0},
      {"flask as follow-up of slot 0", {1, 0, 3, 0}, 0, 40, 100, 0},
      {"claim running", {3, 3, 0, 0}, 5, 999, 100, -1},
      {"not hurt", {3, 3, 0, 0}, 0, 999, 250, -1},
      {"slot 0 unpaid, flask in slot 1", {3, 3, 0, 0}, 0, 29, 100, -1},
      {"flask in slot 1, hurt", {1, 3, 0, 0}, 0, 30, 100, 1},
      {"flask as follow-up of slot 1, chain unpaid", {0, 2, 0, 3}, 0, 49, 100, -1},
      {"flask as follow-up of slot 1, chain paid", {0, 2, 0, 3}, 0, 50, 100, 1},
      {"no flask", {1, 2, 4, 5}, 0, 999, 10, -1},
  };
  PartyUnit& m = member();
  UnitStats& st = runner_->units().member_stats(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < 4; ++i) m.member->bytes[kMemberKillerSlots + i] = c.ids[i];
    m.claim_timer = c.claim_timer;
    st.set_s16(kStatsMp, c.mp);
    st.set_s32(kHpMax, 1000);
    st.set_s32(kStatsHpNow, c.hp);
    EXPECT_EQ(m.pick_killer_set(), c.expected);
  }
}

// The moves that throw a fixed set of shots, by level: the behaviour, how many, the level they carry and the
// sounds of the move.
TEST_F(DufreyMoves, ThrowingMovesTakeTheirShotsByLevel) {
  struct Case {
    std::int32_t id;
    std::int32_t level;
    bool far;
    Behaviour behaviour;
    std::size_t shots;
    std::uint16_t aux;
    std::vector<std::pair<std::uint32_t, std::size_t>> sounds;
  };
  const Case cases[] = {
      {1, 0, false, dufrey_arrow_shot, 3, 0, {{35, 3}}},
      {1, 2, false, dufrey_arrow_shot, 3, 2, {{35, 3}}},
      {2, 0, false, dufrey_bomb_shot, 2, 0, {{31, 1}}},
      {2, 2, false, dufrey_bomb_shot, 4, 2, {{31, 1}}},
      {3, 0, false, dufrey_flask_shot, 1, 0, {{31, 1}}},
      {3, 2, false, dufrey_flask_shot, 1, 2, {{31, 1}}},
      {6, 0, false, dufrey_bolt_shot, 1, 0, {{52, 1}, {35, 1}}},
      {6, 2, false, dufrey_bolt_shot, 1, 2, {{52, 1}, {35, 1}}},
      {8, 0, false, dufrey_firebomb_shot, 2, 0, {{31, 1}}},
      {8, 2, false, dufrey_firebomb_shot, 4, 2, {{31, 1}}},
      {8, 5, false, dufrey_firebomb_shot, 7, 5, {{31, 1}}},
      {9, 0, false, dufrey_whirlwind_shot, 1, 0, {{31, 1}}},
      {9, 2, false, dufrey_whirlwind_shot, 1, 2, {{31, 1}}},
      {10, 0, true, dufrey_flash_shot, 1, 0, {{35, 1}}},
      {10, 2, true, dufrey_flash_shot, 1, 2, {{35, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("move " + std::to_string(c.id) + " level " + std::to_string(c.level));
    SetUp();
    give_sprites();
    face_off(c.far ? 400 : 40);
    const test::MoveRun run = play(c.id, c.level, 8 * kDufreyFrames, c.far);
    const auto shots = shots_of(run, c.behaviour);
    ASSERT_EQ(shots.size(), c.shots);
    for (const test::MoveShot* s : shots) {
      EXPECT_EQ(s->aux, c.aux);
      EXPECT_EQ(s->owner, &member());
      if (c.id != 1) {
        EXPECT_EQ(s->frame, shots[0]->frame);  // thrown together (the arrows fly in volleys)
      }
    }
    for (const auto& [id, n] : c.sounds) EXPECT_EQ(count_sound(run, id), n) << "sound " << id;
    EXPECT_TRUE(run.ended);
    TearDown();
  }
}

TEST_F(DufreyMoves, ThreeArrowsFlyAtKeyFramesThreeSevenAndElevenFromTheirHeights) {
  give_sprites();
  face_off(400);
  const test::MoveRun run = play(1, 1);
  const auto arrows = shots_of(run, dufrey_arrow_shot);
  ASSERT_EQ(arrows.size(), 3u);
  // Each volley leaves one frame after the key frame it waits for (the move looks before it draws).
  EXPECT_EQ(arrows[1]->frame - arrows[0]->frame, 4);
  EXPECT_EQ(arrows[2]->frame - arrows[1]->frame, 4);
  const PartyUnit& m = member();
  EXPECT_EQ(arrows[1]->position[1] - arrows[0]->position[1], 0x50000 - 0x78000);  // the middle one flies higher
  EXPECT_EQ(arrows[2]->position[1], arrows[0]->position[1]);
  EXPECT_GT(arrows[0]->position[0], m.x);  // ahead of the member it faces away from
}

TEST_F(DufreyMoves, SeededBombThrowMakesItsDrawsInOrder) {
  // Level 2: four bombs. Draws: bomb 0 height, kind; bomb 1 height, kind; bombs 2 and 3 height, angle, kind.
  // Heights are -0x9000 + raw mod 16384, angles -341 + raw mod 682, kinds raw mod 2, 3, 4.
  const std::vector<std::uint32_t> raw = {100, 7, 16385, 5, 0, 341, 6, 3, 341, 3};
  give_sprites();
  face_off(400);
  ASSERT_TRUE(start(2, 2));
  test::MoveRun throw_frame;
  for (int f = 0; f < 20 && throw_frame.shots.empty(); ++f) {
    static_cast<void>(test::RngDrawLog::Scripted(raw));
    throw_frame = runner_->run(1, false);
  }
  const auto bombs = shots_of(throw_frame, dufrey_bomb_shot);
  ASSERT_EQ(bombs.size(), 4u);
  EXPECT_EQ(throw_frame.draws, raw);
  const std::array<std::int32_t, 4> heights = {-0x9000 + 100, -0x9000 + 1, -0x9000, -0x9000 + 3};
  const std::array<std::int32_t, 4> kinds = {1, 2, 2, 3};
  const PartyUnit& m = member();
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Shot* s = shot_at(static_cast<unsigned>(bombs[i]->slot));
    EXPECT_EQ(s->work0, kinds[i]);
    EXPECT_EQ(s->velocity[0], 0x10000);  // straight ahead, or at angle 0 with speed 16
    EXPECT_EQ(s->velocity[2], 0);
    EXPECT_EQ(s->velocity[1], heights[i] + 4096);  // one frame of gravity in the pool's run
    EXPECT_EQ(bombs[i]->position[0], m.x + 64 * kUnit);
    EXPECT_EQ(bombs[i]->position[1], m.y - 80 * kUnit);
  }
}

TEST_F(DufreyMoves, CrowsFlyFromTheTargetsCornersAndExtraCrowsTakeTheLastCorner) {
  struct Case {
    std::int32_t level;
    std::size_t crows;
  };
  const std::array<std::array<std::int32_t, 2>, 4> corners = {
      {{0x180000, 0x180000}, {-0x180000, -0x180000}, {0x180000, -0x180000}, {-0x180000, 0x180000}}};
  for (const Case& c : {Case{0, 2}, Case{2, 4}, Case{3, 5}}) {
    SCOPED_TRACE(c.level);
    SetUp();
    give_sprites();
    face_off(200);
    const test::MoveRun run = play(7, c.level, 300);
    const auto crows = shots_of(run, dufrey_crow_shot);
    ASSERT_EQ(crows.size(), c.crows);
    const EnemyUnit& e = enemy();
    for (std::size_t i = 0; i < crows.size(); ++i) {
      const auto& corner = corners[std::min<std::size_t>(i, 3)];
      EXPECT_EQ(crows[i]->position[0], e.x + corner[0]) << i;
      EXPECT_EQ(crows[i]->position[2], e.z + corner[1]) << i;
      EXPECT_EQ(shot_at(static_cast<unsigned>(crows[i]->slot))->kind, 0) << "crows end with the move";
    }
    EXPECT_EQ(count_sound(run, 52), 1u);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(member().blend, 0);
    TearDown();
  }
}

TEST_F(DufreyMoves, KickThrowsArrowsAtTheDataFileKeyFramesFromLevelOne) {
  struct Case {
    std::int32_t level;
    std::size_t arrows;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 3}}) {
    SCOPED_TRACE(c.level);
    SetUp();
    give_sprites();
    face_off(400);
    member_data({{0x801F1F94u, {5, 9, 20}}});
    const test::MoveRun run = play(5, c.level);
    const auto arrows = shots_of(run, dufrey_arrow_shot);
    ASSERT_EQ(arrows.size(), c.arrows);
    if (c.arrows == 3) {
      EXPECT_EQ(arrows[1]->frame - arrows[0]->frame, 4);
      EXPECT_EQ(arrows[2]->frame - arrows[1]->frame, 11);
      for (const auto* a : arrows) EXPECT_EQ(shot_at(static_cast<unsigned>(a->slot))->work2, 1);
    }
    EXPECT_EQ(count_sound(run, 35), c.arrows);
    EXPECT_TRUE(run.ended);
    TearDown();
  }
}

TEST_F(DufreyMoves, FarLeapPutsTheMemberAboveTheTargetsHead) {
  give_sprites();
  face_off(400);
  ASSERT_TRUE(start(4, 0, true));
  PartyUnit& m = member();
  test::MoveRun frame;
  for (int f = 0; f < 2 * kDufreyFrames && m.move_phase == 0; ++f) frame = runner_->run(1, false);
  ASSERT_EQ(m.move_phase, 1);
  const EnemyUnit& e = enemy();
  EXPECT_EQ(m.x, e.x);
  EXPECT_EQ(m.z, e.z);
  EXPECT_EQ(m.y, e.y - e.height * 0x4000 - 0x180000);
  EXPECT_EQ(frame.sounds.at(0), (std::vector<std::uint32_t>{52}));
}

// Standing on the enemy after the leap (phase 2) holds it still through its busy countdown (cooldown), leaving its
// own counter A alone; an enemy of type 205 is not held.
TEST_F(DufreyMoves, LeapLandingOnTheEnemyHoldsItUnlessItIsTypeTwoHundredFive) {
  for (const std::int16_t type : {std::int16_t{17}, std::int16_t{205}}) {
    SCOPED_TRACE(type);
    SetUp();
    give_sprites();
    face_off(400);
    EnemyUnit& e = enemy();
    e.stats->set_s16(kStatsType, type);
    ASSERT_TRUE(start(4, 0, true));
    PartyUnit& m = member();
    m.move_phase = 2;  // the fall was stopped on the enemy
    m.target = &e;
    e.state_timer = 37;
    m.killer_move_update(3);  // one step of move 4, as slot 38 runs it
    EXPECT_EQ(e.cooldown, type == 205 ? 0 : 2);
    EXPECT_EQ(e.state_timer, 37);
    TearDown();
  }
}

TEST_F(DufreyMoves, NearChargeStrikesOnceWithItsSparks) {
  struct Case {
    std::int32_t level;
    std::size_t sprites;
  };
  // 4L + 4 effects and 2L + 2 dust sprites, one shock ring.
  for (const Case& c : {Case{0, 6}, Case{2, 18}}) {
    SCOPED_TRACE(c.level);
    SetUp();
    give_sprites({14, 15, 16});
    face_off(40);
    const test::MoveRun run = play(10, c.level);
    EXPECT_GT(run.enemy_damage[0], 0);
    EXPECT_EQ(run.particles.size(), 1u);
    const auto kinds = [&](int lo, int hi) {
      return std::count_if(run.sprites.begin(), run.sprites.end(),
                           [&](const test::MoveTaken& t) { return t.kind >= lo && t.kind <= hi; });
    };
    EXPECT_EQ(static_cast<std::size_t>(kinds(7, 10) + kinds(11, 12)), c.sprites);
    EXPECT_EQ(kinds(11, 12), 2 * c.level + 2);
    EXPECT_TRUE(shots_of(run, dufrey_flash_shot).empty());
    TearDown();
  }
}

TEST_F(DufreyMoves, FlaskHealsItsOwnerOnLandingOnlyWhileTheOwnerFights) {
  struct Case {
    std::int32_t level;
    bool out;
    std::int32_t healed;
  };
  for (const Case& c : {Case{0, false, 100}, Case{3, false, 106}, Case{3, true, 0}}) {
    SCOPED_TRACE(c.level);
    SetUp();
    give_sprites();
    face_off(400);
    UnitStats& st = runner_->units().member_stats(0);
    st.set_s32(kHpMax, 1000);
    st.set_s32(kStatsHpNow, 500);
    ASSERT_TRUE(start(3, c.level));
    test::MoveRun run = runner_->run(kDufreyFrames + 5);
    if (c.out) st.set_u8(kStatsStatus, 0x04);
    const test::MoveRun rest = runner_->run(80, false);
    EXPECT_EQ(member().claim_timer > 0, true);
    EXPECT_EQ(st.s32(kStatsHpNow), 500 + c.healed);
    EXPECT_EQ(count_sound(rest, 22), c.healed != 0 ? 1u : 0u);
    st.set_u8(kStatsStatus, 0);
    TearDown();
  }
}

// The whirlwind strikes every frame that an enemy stands within its radius, but only until its strike count
// passes 3: four strikes in all, however long it stays on the enemy.
TEST_F(DufreyMoves, WhirlwindStrikesAnEnemyInItsFunnelFourTimesAtMost) {
  EnemyUnit& e = enemy();
  e.stats->set_s32(24, 9999);
  e.stats->set_s32(28, 9999);
  e.immovable = 1;
  Shot* shot = shot_spawn_51(dufrey_whirlwind_shot);
  ASSERT_NE(shot, nullptr);
  shot->owner = &member();
  shot->x = e.x;
  shot->y = e.y;
  shot->z = e.z;
  shot->facing = member().facing;
  battle_globals().ticks = 2;
  std::vector<std::int32_t> counts;
  for (int frame = 0; frame < 30 && shot->kind != 0; ++frame) {
    e.x = shot->x;
    e.z = shot->z;
    dufrey_whirlwind_shot(shot);
    counts.push_back(shot->param0);
  }
  ASSERT_GE(counts.size(), 30u);
  EXPECT_EQ(counts.back(), 4);
  // Once it has begun, a strike comes every frame: 1, 2, 3, 4 on four frames in a row.
  const auto first = std::find(counts.begin(), counts.end(), 1);
  ASSERT_NE(first, counts.end());
  ASSERT_GE(counts.end() - first, 4);
  EXPECT_EQ((std::vector<std::int32_t>(first, first + 4)), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

// ---- The whirlwind's funnel ----

// The whirlwind drawn alone under the 1,000-unit view (identity rotation, the eye 1,000 units before the
// origin), so a world point (x, y, 0) lands on the screen at (160 + x, 120 + y). The battle is paused: the
// shot only draws.
class DufreyWhirlwindDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    shot_pool_destroy();
    scene_ = test::MakeBattleScene(62000, kModelOtEntries);
    test::SetGteView1000();
    ViewGlobals& v = view_globals();
    for (int i = 0; i < 3; ++i) v.rolled_view_matrix.m[i][i] = 4096;
    v.frame_eye = {0, 0, -1000 * kUnit};
    // One 32 x 48 resident image (U 16..47, V 32..79) in cell 0 of row 0; animation 0 shows it.
    test::SpriteDataBuilder b;
    b.animation(0, 0, 0).sequence(0, {{0, 0, 1}});
    b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
    b.cell(0, 0, {0, 40, 50, 0});
    for (const auto* part : {&b.animations, &b.sequences, &b.images[0], &b.layouts[0]}) keep_.push_back(*part);
    set_.animations = {keep_[0].data(), keep_[0].size()};
    set_.sequences = {keep_[1].data(), keep_[1].size()};
    set_.images[0] = {keep_[2].data(), keep_[2].size()};
    set_.layouts[0] = {keep_[3].data(), keep_[3].size()};
    set_.tpage[0] = 8;
    set_.palette[0] = 0x7800;
    shot_.sprite_set = &set_;
    shot_.draw_list = scene_.list;
    shot_.reset_animation();
    battle_globals().flags = 0x04;
  }
  void TearDown() override {
    shot_pool_destroy();
    test::ResetBattleScene();
  }

  static constexpr std::uint32_t xy(int x, int y) {
    return (static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(x) & 0xFFFFu);
  }

  test::BattleScene scene_;
  std::vector<std::vector<std::uint8_t>> keep_;
  SpriteSet set_{};
  Shot shot_;
};

TEST_F(DufreyWhirlwindDraw, FunnelOfTwoTurnedPassesWidensRingByRing) {
  // aux2 256 and aux 0: r = 160. Pass 1: base 80, 8 quads per ring turned by work0 = 2048; pass 2: base 160,
  // 12 quads per ring (steps of 341) turned by 2 x 2048 = 4096, a whole turn. 6 x 8 + 6 x 12 = 120 quads.
  shot_.aux2 = 256;
  shot_.aux = 0;
  shot_.work0 = 2048;
  dufrey_whirlwind_shot(&shot_);
  const FrameRect r = last_frame_rect();
  ASSERT_NE(r.v0, r.v1);
  const auto got = test::ReadBattleOt(*scene_.list);
  EXPECT_EQ(got.size(), 120u);

  // Quads whose corners A (lower edge) and C (upper edge) lie on the x axis, where z is 0: pass 1's quad 0
  // starts at the angle 2048 (-x), pass 2's quad 0 at 4096 (+x; a pass turned by work0 alone would have no
  // corner there, its nearest being 2048 + 6 x 341 = 4094). Ring l runs from y = -80 l to -80 (l + 1), radii
  // base + l^2 x pass to base + (l + 1)^2 x pass.
  struct Corner {
    const char* what;
    int ax, ay, cx, cy;
  };
  const Corner corners[] = {
      {"pass 1 ring 0: radii 80..81", -80, 0, -81, -80},
      {"pass 1 ring 5: radii 105..116", -105, -400, -116, -480},
      {"pass 2 ring 0: radii 160..162", 160, 0, 162, -80},
      {"pass 2 ring 5: radii 210..232", 210, -400, 232, -480},
  };
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.what);
    const std::uint32_t a = xy(160 + c.ax, 120 + c.ay);
    const std::uint32_t upper = xy(160 + c.cx, 120 + c.cy);
    const auto match = std::count_if(got.begin(), got.end(), [&](const test::BattleOtPacket& p) {
      return p.words.size() == 9 && p.words[1] == a && p.words[5] == upper;
    });
    EXPECT_EQ(match, 1);
  }
  // Every quad: the frame's whole texture rectangle, its CLUT and page, grey 128 of an untinted shot.
  for (const auto& p : got) {
    ASSERT_EQ(p.words.size(), 9u);
    EXPECT_EQ(p.words[0], 0x2C808080u);
    EXPECT_EQ(p.words[2], 0x2010u | (r.palette << 16));
    EXPECT_EQ(p.words[4], 0x202Fu | (r.tpage << 16));
    EXPECT_EQ(p.words[6], 0x4F10u);
    EXPECT_EQ(p.words[8], 0x4F2Fu);
  }
  // Paused: nothing moved or turned.
  EXPECT_EQ(shot_.work0, 2048);
  EXPECT_EQ(shot_.aux2, 256);
}

TEST_F(DufreyWhirlwindDraw, LevelWidensTheFunnelByTenUnitsAPoint) {
  // aux2 0 and aux 3: r = 30; pass 2 ring 0 at the angle 0 (work0 0) spans radii 30..32 on the +x axis.
  shot_.aux2 = 0;
  shot_.aux = 3;
  dufrey_whirlwind_shot(&shot_);
  const auto got = test::ReadBattleOt(*scene_.list);
  EXPECT_EQ(got.size(), 120u);
  const auto match = std::count_if(got.begin(), got.end(), [](const test::BattleOtPacket& p) {
    return p.words[1] == xy(190, 120) && p.words[5] == xy(192, 40);
  });
  EXPECT_EQ(match, 1);
}

}  // namespace
}  // namespace kv::game::battle
