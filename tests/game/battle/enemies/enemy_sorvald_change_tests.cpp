// Enemy kinds: the sorvald's transformation cast (kind 59), played through MoveRunner: the stages from the
// darkened scene to the second form, the pause flags, a cast started for another unit, the bounded re-read of
// the sound records and the rising sparks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/enemies/enemy_sorvald.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/bload_queue.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/field/core/battle_handover.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/sound_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::enemies::scene_tint_target;

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::PartyRecordBuilder;

using kv::test::kUnit;
constexpr std::uint8_t kOldRecord0 = 0x11, kOldRecord1 = 0x22;
constexpr std::uint8_t kNewRecord0 = 0xA3, kNewRecord1 = 0xA8;

bool heard(const MoveRun& run, int frame, std::uint32_t id) {
  const auto& s = run.sounds.at(static_cast<std::size_t>(frame));
  return std::find(s.begin(), s.end(), id) != s.end();
}

// A sorvald of the monster type in enemy slot 0 at the origin on the floor with 3000 HP, a plain enemy in slot
// 1, member 0 in the fight; a fixture disc whose entries 1303 and 1308 hold the second form's sound records
// (`second_sectors` sectors for 1308), and a kept kind block whose two extra blocks are roster sound records 0
// and 1 (unless `with_records` is false). The sorvald's sprite set reads a 256-entry animation table that is its
// base table.
class ChangeFight {
 public:
  explicit ChangeFight(int type = 206, bool with_records = true, std::size_t second_sectors = 1) {
    spell_cache_reset();  // no casts, the neutral scene tint
    runtime::warn_once_reset();
    runtime::rng_reset();
    runtime::rng_seed(20261215);
    bload_reset();
    bload_set_drive_time(false);
    spell_file_table_clear();
    MoveRunnerOptions options;
    options.make_enemy = [](int slot) { return slot == 0 ? create_enemy_sorvald() : std::make_unique<EnemyUnit>(); };
    options.enemies = {PartyRecordBuilder().id(type).hp(3000, 3000, 3000),
                       PartyRecordBuilder().id(17).hp(500, 500, 500)};
    options.sound_effects = 80;
    runner = std::make_unique<MoveRunner>(options);

    kv::test::DiscRecipe disc;
    kv::test::AddSecondFormSoundRecords(disc, kv::test::SoundRecordBytes(kNewRecord0),
                                        kv::test::SoundRecordBytes(kNewRecord1, second_sectors));
    built = kv::test::OpenBuiltDisc(disc);
    loader.archive = &built->archive;
    battle_globals().disc_loader = &loader;
    if (with_records) {
      kv::test::EnemyKindBlockRecipe kind;
      kind.extra_blocks = {kv::test::SoundRecordBytes(kOldRecord0), kv::test::SoundRecordBytes(kOldRecord1)};
      std::vector<std::uint32_t> extra_at;
      const std::vector<std::uint8_t>* block =
          enemy_kind_block_keep(kv::test::BuildEnemyKindBlock(kind, nullptr, nullptr, &extra_at));
      for (std::uint32_t at : extra_at) enemy_roster_append(block->data() + at);
    }

    EnemySorvald& s = sorvald();
    set.animations = table;
    s.own_sprite_data[0] = table.data();
    saved_set = s.sprite_set;
    s.sprite_set = &set;
    s.x = s.y = s.z = 0;
    s.speed = s.base_speed = 100;
    s.timed_status = 0x2000;
    battle_globals().music_sequence = kv::test::BuildSequence(3, 120, {});
  }
  ~ChangeFight() {
    sorvald().sprite_set = saved_set;
    bload_reset();
    battle_globals().disc_loader = nullptr;
    spell_file_table_clear();
  }
  ChangeFight(const ChangeFight&) = delete;
  ChangeFight& operator=(const ChangeFight&) = delete;

  EnemySorvald& sorvald() { return dynamic_cast<EnemySorvald&>(runner->enemy(0)); }
  psyq::SoundDriver& driver() { return runner->sounds().driver(); }

  // Starts the cast directly at the stage (no wait).
  SpellCast* cast_at(std::int32_t stage) {
    SpellCast* cast = start_spell_cast(59, &sorvald(), nullptr, 0, nullptr);
    if (cast != nullptr) cast->phase = stage;
    return cast;
  }

  std::array<std::uint8_t, 256 * 4> table{};
  SpriteSet set;
  SpriteSet* saved_set = nullptr;
  std::unique_ptr<kv::test::BuiltDisc> built;
  DiscLoader loader;
  std::unique_ptr<MoveRunner> runner;
};

// The whole transformation of a type-206 sorvald from its action kind 4, one tick a frame. Stage frames from the
// cast's timing: the darkening waits 150 ticks (lift at 151); the fall of 1000 units at 2 a tick lands at 651;
// the funnel's timer passes 60 at 712; the storm's passes 180 at 893 (the second fade) and 270 at 983, then 120
// ticks of wait (the change at 1104); the halo comes down 1000 units at 4 a tick (hand-back at 1355).
TEST(SorvaldChange, RunsEveryStageToTheSecondForm) {
  ChangeFight f;
  EnemySorvald& s = f.sorvald();
  ASSERT_EQ(s.floor_below().raw, 0);
  f.runner->start_enemy_action(4);
  s.loops = 1;  // the transformation pose has played once
  std::vector<std::int32_t> phase;
  std::vector<bool> afterimage;
  MoveRun all;
  for (int frame = 0; frame < 1400; ++frame) {
    MoveRun r = f.runner->run(1, false);
    for (auto& shot : r.shots) shot.frame = frame;
    for (auto& t : r.sprites) t.frame = frame;
    for (auto& t : r.particles) t.frame = frame;
    all.shots.insert(all.shots.end(), r.shots.begin(), r.shots.end());
    all.sprites.insert(all.sprites.end(), r.sprites.begin(), r.sprites.end());
    all.particles.insert(all.particles.end(), r.particles.begin(), r.particles.end());
    all.sounds.push_back(r.sounds.at(0));
    const SpellCast* cast = spell_cast_in_slot(0);
    phase.push_back(cast != nullptr ? cast->phase : -1);
    afterimage.push_back(s.afterimage != nullptr);
    if (frame == 0) {
      EXPECT_EQ(f.driver().req_music_fade_out, 1) << "the music fades out";
    }
  }
  const auto first_frame_of = [&](std::int32_t p) {
    return static_cast<int>(std::find(phase.begin(), phase.end(), p) - phase.begin());
  };
  struct Stage {
    std::int32_t phase;
    int frame;
  };
  for (const Stage st : {Stage{1, 0}, Stage{2, 151}, Stage{3, 651}, Stage{4, 712}, Stage{5, 983}, Stage{6, 1104},
                         Stage{7, 1354}, Stage{8, 1355}}) {
    EXPECT_EQ(first_frame_of(st.phase), st.frame) << "phase " << st.phase;
  }
  EXPECT_EQ(phase.at(1357), -1) << "the finished cast has left its slot";
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);

  // Sounds of the stage steps.
  struct Heard {
    int frame;
    std::vector<std::uint32_t> ids;
  };
  for (const Heard& h : {Heard{0, {42, 34}}, Heard{151, {40, 41, 33, 68}}, Heard{651, {41, 33, 45, 53}},
                         Heard{893, {46}}, Heard{983, {42, 41, 33, 34}}, Heard{1104, {68}}}) {
    for (std::uint32_t id : h.ids) EXPECT_TRUE(heard(all, h.frame, id)) << "frame " << h.frame << " sound " << id;
  }
  EXPECT_FALSE(heard(all, 894, 46)) << "the second fade starts once";

  // The afterimage of the lift lasts to the landing; the halo's from its first descending frame to its end.
  EXPECT_FALSE(afterimage.at(150));
  EXPECT_TRUE(afterimage.at(151));
  EXPECT_TRUE(afterimage.at(650));
  EXPECT_FALSE(afterimage.at(651));
  EXPECT_FALSE(afterimage.at(1104));
  EXPECT_TRUE(afterimage.at(1105));
  EXPECT_FALSE(afterimage.at(1354));

  // Effects: 64 streaks at the lift, 24 rays at the landing; three rings at the landing, 100 units apart; two
  // sparks a frame while the funnel rises; 64 beams and four rings at the change.
  const auto count_particles = [&](int frame, std::int32_t kind) {
    return std::count_if(all.particles.begin(), all.particles.end(),
                         [&](const kv::test::MoveTaken& t) { return t.frame == frame && t.kind == kind; });
  };
  EXPECT_EQ(count_particles(151, 1), 64);
  EXPECT_EQ(count_particles(651, 4), 24);
  std::vector<std::int32_t> landing_rings;
  std::int32_t sparks = 0, beams = 0, change_rings = 0;
  for (const auto& shot : all.shots) {
    if (shot.frame == 651 && shot.kind == 17) landing_rings.push_back(shot.position[1]);
    if (shot.kind == 33 && shot.behaviour == sorvald_spark_step) {
      EXPECT_GE(shot.frame, 652);
      EXPECT_LE(shot.frame, 712);
      ++sparks;
    }
    if (shot.frame == 1104 && shot.kind == 50) ++beams;
    if (shot.frame == 1104 && shot.kind == 17) ++change_rings;
  }
  EXPECT_EQ(landing_rings, (std::vector<std::int32_t>{0, -100 * kUnit, -200 * kUnit}));
  // Sprites: dust (23) every frame of the fall and the landing (152..651), the landing flash (22), the storm's
  // gathering sparks (21) every storm frame (713..983).
  const auto count_sprites = [&](std::int32_t kind, int from, int to) {
    return std::count_if(all.sprites.begin(), all.sprites.end(), [&](const kv::test::MoveTaken& t) {
      return t.kind == kind && t.frame >= from && t.frame <= to;
    });
  };
  EXPECT_EQ(count_sprites(23, 0, 1399), 500);
  EXPECT_EQ(count_sprites(23, 152, 651), 500);
  EXPECT_EQ(count_sprites(22, 651, 651), 1);
  EXPECT_EQ(count_sprites(21, 713, 983), 271);
  EXPECT_EQ(sparks, 2 * 61);  // frames 652..712 (the landing frame is still stage 2's)
  EXPECT_EQ(beams, 64);
  EXPECT_EQ(change_rings, 4);

  // The second form.
  EXPECT_EQ(s.transformed, 1);
  EXPECT_EQ(s.hovering, 1);
  EXPECT_EQ(s.hover_amp, 16);
  EXPECT_EQ(s.hover_height, -80 * kUnit);
  EXPECT_EQ(s.speed, 156);
  EXPECT_EQ(s.base_speed, 156);
  EXPECT_EQ(s.timed_status, 0u);
  EXPECT_EQ(s.action, 0);
  EXPECT_EQ(s.halo.sprite_set, s.sprite_set);
  EXPECT_EQ(f.set.animations.data(), f.table.data() + 48 * 4);
  EXPECT_EQ(scene_tint_target(), (std::array<std::int32_t, 3>{128, 128, 128}));
  struct File {
    int spell;
    std::int32_t entry;
  };
  for (const File file : {File{70, 2434}, File{3, 2331}, File{20, 2416}, File{25, 2427}, File{7, 2324}, File{28, 2341},
                          File{49, 2365}, File{54, 2384}, File{61, 2397}, File{59, 2392}}) {
    EXPECT_EQ(spell_file_table_get(file.spell, 0), file.entry) << "spell " << file.spell;
  }
  EXPECT_EQ(f.driver().sequence.data(), battle_globals().music_sequence.data()) << "the battle music restarted";
  // The sound records are read again in the background.
  bload_service();
  bload_service();
  const auto r0 = enemy_roster_record(0);
  const auto r1 = enemy_roster_record(1);
  ASSERT_GE(r1.size(), 2048u);
  EXPECT_TRUE(std::all_of(r0.begin(), r0.begin() + 2048, [](std::uint8_t b) { return b == kNewRecord0; }));
  EXPECT_TRUE(std::all_of(r1.begin(), r1.begin() + 2048, [](std::uint8_t b) { return b == kNewRecord1; }));
}

// One frame of the stages that draw: the sparks' angle and unused draw each (stage 3); the storm ring's tilt, then
// the gathering sprite's point near P (stage 4); the halo's sparkle test and its x offset (stage 6).
TEST(SorvaldChange, StageFramesDrawInOrder) {
  {
    ChangeFight f;
    SpellCast* cast = f.cast_at(3);
    ASSERT_NE(cast, nullptr);
    const kv::test::RngDrawLog log = kv::test::RngDrawLog::Scripted({5000, 7, 9000, 11});
    enemy_spell_routine_b(cast);
    EXPECT_EQ(log.count(), 4u);
    std::vector<Shot*> sparks;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      if (Shot* sh = shot_at(i); sh != nullptr && sh->kind == 33 && sh->callback == sorvald_spark_step)
        sparks.push_back(sh);
    }
    ASSERT_EQ(sparks.size(), 2u);
    EXPECT_EQ(sparks[0]->work0, 5000 - 4096);
    EXPECT_EQ(sparks[0]->work1, 7);
    EXPECT_EQ(sparks[1]->work0, 9000 - 2 * 4096);
    EXPECT_EQ(sparks[1]->work1, 11);
    EXPECT_EQ(sparks[0]->work2, 640);
    EXPECT_EQ(sparks[0]->anim, 20);
    EXPECT_EQ(cast->count_d, 1);
  }
  {
    ChangeFight f;
    EnemySorvald& s = f.sorvald();
    s.x = 300 * kUnit;
    s.z = 50 * kUnit;
    SpellCast* cast = f.cast_at(4);
    ASSERT_NE(cast, nullptr);
    // Tilt 4196 % 4096; the point near P: angle 0, azimuth random_between(-1024, 1024) = -1024 (straight to -z).
    const kv::test::RngDrawLog log = kv::test::RngDrawLog::Scripted({4196, 0, 0});
    enemy_spell_routine_b(cast);
    EXPECT_EQ(log.count(), 3u);
    Shot* ring = nullptr;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      if (Shot* sh = shot_at(i); sh != nullptr && sh->kind == 17) ring = sh;
    }
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->velocity[2], 100);
    EXPECT_EQ(ring->anim, 19);
    EXPECT_EQ(ring->y, -1550 * kUnit);
    Sprite* gather = nullptr;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      if (Sprite* sp = sprite_at(i); sp != nullptr && sp->kind == 21) gather = sp;
    }
    ASSERT_NE(gather, nullptr);
    EXPECT_EQ(gather->x, 300 * kUnit);
    EXPECT_EQ(gather->y, -1550 * kUnit);
    EXPECT_EQ(gather->z, (50 - 1200) * kUnit);
    EXPECT_GT(gather->velocity[2], 0) << "toward P";
    EXPECT_EQ(gather->scale_speed, (std::array<std::int32_t, 2>{128, 128}));
  }
  struct Sparkle {
    std::uint32_t test, offset;
    std::uint32_t draws;
    bool sprite;
    std::int32_t dx;
  };
  for (const Sparkle c : {Sparkle{0x2000, 0, 1, false, 0}, Sparkle{0x4000, 0, 1, false, 0},
                          Sparkle{0x1FFF, 450, 2, true, 150}, Sparkle{0x8000, 0, 2, true, -300}}) {
    SCOPED_TRACE(c.test);
    ChangeFight f;
    EnemySorvald& s = f.sorvald();
    s.transformed = 1;
    s.y = -80 * kUnit;
    SpellCast* cast = f.cast_at(6);
    ASSERT_NE(cast, nullptr);
    cast->count_b = 8;  // not the first descending frame: no new afterimage
    cast->count_c = -1000 * kUnit;
    const kv::test::RngDrawLog log = kv::test::RngDrawLog::Scripted({c.test, c.offset});
    enemy_spell_routine_b(cast);
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(cast->count_c, -996 * kUnit);
    EXPECT_EQ(cast->count_b, 12);
    EXPECT_EQ(cast->anchor.tint[0], 120);
    Sprite* sparkle = nullptr;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      if (Sprite* sp = sprite_at(i); sp != nullptr && sp->kind == 36) sparkle = sp;
    }
    ASSERT_EQ(sparkle != nullptr, c.sprite);
    if (sparkle == nullptr) continue;
    EXPECT_EQ(sparkle->x, c.dx * kUnit);
    EXPECT_EQ(sparkle->y, -480 * kUnit);
    EXPECT_EQ(sparkle->velocity[1], kUnit);
    EXPECT_EQ(sparkle->accel[1], 1024);
    EXPECT_EQ(sparkle->depth_bias, -16);
  }
}

// With pause flag 0x04 or 0x08 no stage advances and nothing moves (no wait is counted, no draw is made), but the
// sorvald, its halo and (stages 3 to 6) the funnel are still drawn; the flags cleared, the stage goes on.
TEST(SorvaldChange, PauseFlagsHoldEveryStageWhileTheDrawingGoesOn) {
  struct Case {
    std::uint8_t flag;
    std::int32_t stage;
    std::int32_t wait;
    bool funnel;
  };
  for (const Case c : {Case{kFlagPaused, 0, 0, false}, Case{kFlagFrozen, 2, 0, false}, Case{kFlagPaused, 3, 0, true},
                       Case{kFlagFrozen, 5, 40, true}, Case{kFlagPaused, 6, 0, true}}) {
    SCOPED_TRACE(testing::Message() << "flag " << int{c.flag} << " stage " << c.stage);
    ChangeFight f;
    EnemySorvald& s = f.sorvald();
    s.transformed = 1;
    s.y = -300 * kUnit;
    SpellCast* cast = f.cast_at(c.stage);
    ASSERT_NE(cast, nullptr);
    cast->wait_frames = c.wait;
    cast->count_a = 100;
    cast->count_c = -900 * kUnit;
    battle_globals().flags |= c.flag;
    s.halo.anim = 0;
    s.halo.y = 0;
    cast->anchor.anim = 0;
    const auto progress = [&] {
      return std::vector<std::int32_t>{
          cast->phase, cast->wait_frames, cast->count_a, cast->count_b, cast->count_c, cast->count_d, s.y};
    };
    const std::vector<std::int32_t> before = progress();
    const kv::test::RngDrawLog log;
    f.runner->sounds().clear();
    for (int i = 0; i < 5; ++i) enemy_spell_routine_b(cast);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(progress(), before);
    EXPECT_EQ(free_shot_count(), kShotPoolSize);
    EXPECT_TRUE(f.runner->sounds().playing().empty());
    EXPECT_EQ(s.halo.anim, 13) << "the halo is drawn";
    EXPECT_EQ(s.halo.y, -1200 * kUnit);
    EXPECT_EQ(cast->anchor.anim, c.funnel ? 36 : 0) << "the funnel is drawn";

    battle_globals().flags &= static_cast<std::uint8_t>(~c.flag);
    enemy_spell_routine_b(cast);
    EXPECT_NE(progress(), before) << "the stage goes on unpaused";
  }
}

// The fall goes 2 units a tick, so a frame of several ticks falls further; a step that would pass the floor
// lands the sorvald on it (not below) and starts the funnel.
TEST(SorvaldChange, FallScalesWithTicksAndStopsOnTheFloor) {
  struct Case {
    std::int32_t from;  // whole units
    std::int32_t ticks;
    std::int32_t want_y;
    std::int32_t want_phase;
  };
  for (const Case c : {Case{-1000, 3, -994, 2}, Case{-3, 2, 0, 3}}) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " ticks " << c.ticks);
    ChangeFight f;
    EnemySorvald& s = f.sorvald();
    SpellCast* cast = f.cast_at(2);
    ASSERT_NE(cast, nullptr);
    s.y = c.from * kUnit;
    battle_globals().ticks = c.ticks;
    enemy_spell_routine_b(cast);
    battle_globals().ticks = 1;
    EXPECT_EQ(s.y, c.want_y * kUnit);
    EXPECT_EQ(cast->phase, c.want_phase);
  }
}

// Two ticks a frame: the funnel turns 20 (its angle wraps at 4096) and greys in by 4 up to 128; the halo's
// height comes down 8 units and its fade word grows 8 up to 128, the funnel's grey level taken as 128 minus the
// word before it grows.
TEST(SorvaldChange, FunnelAndHaloStepsScaleWithTicksAndStopAtTheirEnds) {
  struct Funnel {
    std::int32_t angle;
    std::uint8_t grey;
    std::int32_t want_angle;
    std::uint8_t want_grey;
  };
  for (const Funnel c : {Funnel{4091, 10, 15, 14}, Funnel{100, 127, 120, 128}}) {
    SCOPED_TRACE(c.angle);
    ChangeFight f;
    SpellCast* cast = f.cast_at(3);
    ASSERT_NE(cast, nullptr);
    cast->count_a = c.angle;
    cast->anchor.tint[0] = c.grey;
    battle_globals().ticks = 2;
    enemy_spell_routine_b(cast);
    battle_globals().ticks = 1;
    EXPECT_EQ(cast->count_a, c.want_angle);
    EXPECT_EQ(cast->anchor.tint[0], c.want_grey);
  }
  struct Halo {
    std::int32_t fade;
    std::int32_t want_fade;
    std::uint8_t want_grey;
  };
  for (const Halo c : {Halo{16, 24, 112}, Halo{126, 128, 2}, Halo{128, 128, 0}}) {
    SCOPED_TRACE(c.fade);
    ChangeFight f;
    EnemySorvald& s = f.sorvald();
    s.transformed = 1;
    SpellCast* cast = f.cast_at(6);
    ASSERT_NE(cast, nullptr);
    cast->count_b = c.fade;
    cast->count_c = -1500 * kUnit;
    battle_globals().ticks = 2;
    enemy_spell_routine_b(cast);
    battle_globals().ticks = 1;
    EXPECT_EQ(cast->count_b, c.want_fade);
    EXPECT_EQ(cast->anchor.tint[0], c.want_grey);
    EXPECT_EQ(cast->count_c, -1492 * kUnit);
  }
}

// The lift gives the sorvald an afterimage of 4 images in 0x5080, which records every frame of the fall; the
// halo's first descending frame gives it one of 6 images in 0x802000 following the halo, recording as well.
TEST(SorvaldChange, AfterimagesOfTheLiftAndTheHaloRecordEveryFrame) {
  {
    ChangeFight f;
    EnemySorvald& s = f.sorvald();
    SpellCast* cast = f.cast_at(1);
    ASSERT_NE(cast, nullptr);
    enemy_spell_routine_b(cast);
    ASSERT_NE(s.afterimage, nullptr);
    EXPECT_EQ(s.afterimage->source, &s);
    EXPECT_EQ(s.afterimage->length, 4);
    EXPECT_EQ(s.afterimage->colour, (std::array<std::uint8_t, 3>{0x80, 0x50, 0x00}));
    s.afterimage->capture_kind = 0;
    enemy_spell_routine_b(cast);  // the first frame of the fall
    ASSERT_EQ(cast->phase, 2);
    ASSERT_NE(s.afterimage, nullptr);
    EXPECT_EQ(s.afterimage->capture_kind, 1);
  }
  {
    ChangeFight f;
    EnemySorvald& s = f.sorvald();
    s.transformed = 1;
    SpellCast* cast = f.cast_at(6);
    ASSERT_NE(cast, nullptr);
    cast->count_b = 0;
    cast->count_c = -1500 * kUnit;
    enemy_spell_routine_b(cast);
    ASSERT_NE(s.afterimage, nullptr);
    EXPECT_EQ(s.afterimage->source, &s.halo);
    EXPECT_EQ(s.afterimage->length, 6);
    EXPECT_EQ(s.afterimage->colour, (std::array<std::uint8_t, 3>{0x00, 0x20, 0x80}));
    s.afterimage->capture_kind = 0;
    enemy_spell_routine_b(cast);  // a later frame makes no second one and records
    EXPECT_EQ(s.afterimage->source, &s.halo);
    EXPECT_EQ(s.afterimage->capture_kind, 1);
  }
}

// The change itself, one call with the units standing still: the sorvald floats 80 units up (its home height
// too) with hover amplitude 16, 56 faster, the funnel's angle and the halo's fade start from 0, and the camera
// orbits it (yaw 3072, pitch 113, distance 3120, over 300 ticks), as a camera given the same orbit does.
TEST(SorvaldChange, ChangeFloatsTheSorvaldAndTurnsTheCamera) {
  ChangeFight f;
  EnemySorvald& s = f.sorvald();
  s.x = 120 * kUnit;
  s.z = -30 * kUnit;
  BattleGlobals& g = battle_globals();
  g.camera_owner = std::make_unique<Camera>();
  g.camera = static_cast<Camera*>(g.camera_owner.get());
  SpellCast* cast = f.cast_at(5);
  ASSERT_NE(cast, nullptr);
  cast->count_a = 5;
  cast->count_b = 7;
  enemy_spell_routine_b(cast);
  EXPECT_EQ(cast->phase, 6);
  EXPECT_EQ(s.y, -80 * kUnit);
  EXPECT_EQ(s.hover_height, -80 * kUnit);
  EXPECT_EQ(s.hovering, 1);
  EXPECT_EQ(s.hover_amp, 16);
  EXPECT_EQ(s.speed, 156);
  EXPECT_EQ(s.base_speed, 156);
  EXPECT_EQ(cast->count_a, 0);
  EXPECT_EQ(cast->count_b, 0);
  Camera reference;
  reference.orbit_point({120 * kUnit, -80 * kUnit, -30 * kUnit}, 3072, 113, 3120, 300, 128, 5);
  EXPECT_EQ(g.camera->mode, reference.mode);
  EXPECT_EQ(g.camera->eye_target, reference.eye_target);
  EXPECT_EQ(g.camera->look_target, reference.look_target);
  g.camera = nullptr;
  g.camera_owner.reset();
}

// The storm darkens the screen a second time on the frame its timer passes 180 (black, mode 32, step -4, held
// 150 ticks), once only.
TEST(SorvaldChange, StormStartsItsSecondFadeOnceItsTimerPasses180) {
  ChangeFight f;
  destroy_all_screen_fades();
  SpellCast* cast = f.cast_at(4);
  ASSERT_NE(cast, nullptr);
  cast->count_d = 179;
  enemy_spell_routine_b(cast);  // the timer reaches 180: not past it
  EXPECT_TRUE(screen_fades().empty());
  enemy_spell_routine_b(cast);
  ASSERT_EQ(screen_fades().size(), 1u);
  const ScreenFade& fade = *screen_fades().front();
  EXPECT_EQ(fade.colour, 0u);
  EXPECT_EQ(fade.mode, 32);
  EXPECT_EQ(fade.step, -4);
  EXPECT_EQ(fade.hold, 150);
  enemy_spell_routine_b(cast);
  EXPECT_EQ(screen_fades().size(), 1u);
  destroy_all_screen_fades();
}

// A spark at its boundaries: level with 700 units up it keeps its radius, one unit above it narrows; level with
// 1700 up it stays, one unit above it is released. Its angle wraps at 4096.
TEST(SorvaldChange, SparkNarrowsAndEndsJustAboveItsHeights) {
  struct Case {
    std::int32_t y_after;  // whole units, after the step's rise of 8
    std::int32_t want_radius;
    bool released;
  };
  for (const Case c : {Case{-700, 640, false}, Case{-701, 636, false}, Case{-1700, 636, false},
                       Case{-1701, 636, true}}) {
    SCOPED_TRACE(c.y_after);
    ChangeFight f;
    Shot* s = shot_spawn_33(sorvald_spark_step);
    ASSERT_NE(s, nullptr);
    s->work0 = 4091;
    s->work2 = 640;
    s->y = (c.y_after + 8) * kUnit;
    sorvald_spark_step(s);
    EXPECT_EQ(s->kind == 0, c.released);
    if (c.released) continue;
    EXPECT_EQ(s->work2, c.want_radius);
    EXPECT_EQ(s->work0, 25);
    shot_release(s);
  }
}

// Only a sorvald may run the transformation: for any other caster (or none) the cast ends on its first frame
// with one report, and nothing of the transformation happens.
TEST(SorvaldChange, CasterThatIsNotASorvaldEndsTheCastWithAReport) {
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    ChangeFight f;
    Unit* caster = which == 0 ? static_cast<Unit*>(&f.runner->enemy(1))
                              : (which == 1 ? static_cast<Unit*>(&f.runner->member(0)) : nullptr);
    const std::array<std::int32_t, 3> tint_before = scene_tint_target();
    // A living target: a cast with no one left to act on would not start at all.
    SpellCast* cast = start_spell_cast(59, caster, &f.runner->member(0), 0, nullptr);
    ASSERT_NE(cast, nullptr);
    const MoveRun run = f.runner->run(1, false);
    EXPECT_EQ(cast->done, 1);
    EXPECT_EQ(cast->phase, 0);
    EXPECT_EQ(runtime::warned_keys(), std::set<std::string>{"battle-spellcast-59-caster"});
    EXPECT_TRUE(run.all_sounds().empty());
    EXPECT_TRUE(run.shots.empty());
    EXPECT_EQ(scene_tint_target(), tint_before) << "no tint asked for";
    EXPECT_EQ(spell_file_table_get(70, 0), 0);
    f.runner->run(1, false);
    EXPECT_EQ(spell_cast_in_slot(0), nullptr);
    EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
  }
}

// The change reads entries 1303 and 1308 into roster records 0 and 1, each bounded by its record: an entry that
// does not fit is reported and leaves its record as it was; a missing record is reported and not read into.
TEST(SorvaldChange, SoundRecordsAreReadWithinTheirRecords) {
  struct Case {
    const char* what;
    bool with_records;
    bool second_too_big;
    std::uint8_t expect0, expect1;
    std::set<std::string> reports;
  };
  const Case cases[] = {
      {"both fit", true, false, kNewRecord0, kNewRecord1, {}},
      {"1308 is larger than record 1", true, true, kNewRecord0, kOldRecord1, {"battle-bload-unfit-1308"}},
      {"no records", false, false, 0, 0, {"battle-sorvald-sound-record-0", "battle-sorvald-sound-record-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t sectors = 1;
    if (c.second_too_big) {
      ChangeFight probe;  // the fixture's record 1 size, to make entry 1308 one sector too big for it
      sectors = enemy_roster_record(1).size() / 2048 + 1;
    }
    ChangeFight f(206, c.with_records, sectors);
    SpellCast* cast = f.cast_at(5);
    ASSERT_NE(cast, nullptr);
    f.runner->run(1, false);
    ASSERT_EQ(cast->phase, 6);
    bload_service();
    bload_service();
    bload_service();
    std::set<std::string> reports;
    for (const std::string& k : runtime::warned_keys()) {
      if (k.rfind("battle-bload", 0) == 0 || k.rfind("battle-sorvald", 0) == 0) reports.insert(k);
    }
    EXPECT_EQ(reports, c.reports);
    if (!c.with_records) {
      EXPECT_TRUE(bload_done(1303));
      EXPECT_TRUE(bload_done(1308));
      continue;
    }
    const auto r0 = enemy_roster_record(0);
    const auto r1 = enemy_roster_record(1);
    EXPECT_EQ(r0[0], c.expect0);
    EXPECT_EQ(r0[2047], c.expect0);
    EXPECT_EQ(r1[0], c.expect1);
    EXPECT_EQ(r1[2047], c.expect1);
  }
}

// A rising spark circles its start point at its radius, turns 30 a tick and rises 8 units a tick; above 700
// units its circle narrows by 4 a tick; above 1700 it ends. Paused it is placed and drawn but does not move; it
// runs during a cut-in.
TEST(SorvaldChange, SparksCircleRiseNarrowAndEnd) {
  ChangeFight f;
  Shot* s = shot_spawn_33(sorvald_spark_step);
  ASSERT_NE(s, nullptr);
  s->param0 = 100 * kUnit;
  s->param2 = -40 * kUnit;
  s->work0 = 0;
  s->work2 = 640;
  s->y = -690 * kUnit;

  sorvald_spark_step(s);  // angle 0: 640 units along x
  EXPECT_EQ(s->x, (100 + 640) * kUnit);
  EXPECT_EQ(s->z, -40 * kUnit);
  EXPECT_EQ(s->work0, 30);
  EXPECT_EQ(s->y, -698 * kUnit);
  EXPECT_EQ(s->work2, 640) << "not yet above 700";

  battle_globals().ticks = 2;
  sorvald_spark_step(s);
  EXPECT_EQ(s->x, 100 * kUnit + battle_cos(30) * 640);
  EXPECT_EQ(s->z, -40 * kUnit + battle_sin(30) * 640);
  EXPECT_EQ(s->work0, 90);
  EXPECT_EQ(s->y, -714 * kUnit);
  EXPECT_EQ(s->work2, 632);

  battle_globals().flags |= kFlagFrozen;
  sorvald_spark_step(s);
  EXPECT_EQ(s->x, 100 * kUnit + battle_cos(90) * 632);
  EXPECT_EQ(s->work0, 90);
  EXPECT_EQ(s->y, -714 * kUnit);
  battle_globals().flags &= static_cast<std::uint8_t>(~kFlagFrozen);

  battle_globals().ticks = 1;
  battle_globals().cut_in = 1;
  shot_pool_update();
  EXPECT_EQ(s->y, -722 * kUnit) << "kind 33 runs during a cut-in";
  battle_globals().cut_in = 0;

  s->y = -1695 * kUnit;
  sorvald_spark_step(s);
  EXPECT_EQ(s->kind, 0) << "released above 1700 units";
}

// ---- In the battle program ----

// The registry's row of the sorvald and its index.
std::size_t sorvald_row() {
  return static_cast<std::size_t>(kv::test::enemies::kind_row("sorvald") - enemy_kind_table().data());
}

// Sprite kind 0 of the roster: 100 animations (the first form's and, 48 entries on, the second form's) that all
// play sequence 0, twelve one-tick frames, so that every pose of the sorvald plays and loops; the kind block's
// two extra blocks are roster sound records 0 and 1.
void give_sorvald_frames(kv::test::EnemyRosterBuilder& roster) {
  kv::test::enemies::give_fighting_frames(
      roster, 100, {kv::test::SoundRecordBytes(kOldRecord0), kv::test::SoundRecordBytes(kOldRecord1)});
}

// A whole battle against a type-206 sorvald made by the factory from its injected module (code slot 3): it fights
// in its first form until its HP is brought down to two thirds of its maximum; its own think then starts the
// transformation cast, which runs through the battle's own task loop to the second form (the halo's flag, the ten
// spell files of the second form, the music faded and the battle's sequence started again, the roster's sound
// records read again from the disc in the background); knocked out, the
// sorvald plays its death, the battle goes through its victory to the exit, and nothing is left of the cast.
TEST(SorvaldChangeHarness, FactoryMadeSorvaldTransformsInTheBattleAndTheBattleEnds) {
  runtime::warn_once_reset();
  disc::code_module_reset();
  enemy_registry_reset();
  {
    // The disc the second form's sound records are read from (entries 1303 and 1308).
    kv::test::DiscRecipe disc;
    kv::test::AddSecondFormSoundRecords(disc, kv::test::SoundRecordBytes(kNewRecord0),
                                        kv::test::SoundRecordBytes(kNewRecord1));
    const std::unique_ptr<kv::test::BuiltDisc> built = kv::test::OpenBuiltDisc(disc);
    DiscLoader loader;
    loader.archive = &built->archive;
    kv::test::LogCapture log;
    kv::test::BattleHarness harness;
    kv::test::EnemyRosterBuilder roster;
    give_sorvald_frames(roster);
    roster.place({206, 300, 0, 0, 0, 0});
    roster.stats(0, 3000, 300, 30);
    kv::test::enemies::give_fighter_body(roster.record(0));
    const EnemyKind& row = enemy_kind_table()[sorvald_row()];
    kv::test::EnemyCodeBlockRecipe recipe;
    recipe.slot = static_cast<std::int32_t>(row.slot_group);
    recipe.identity = row.identity;
    recipe.words = {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u};
    kv::test::DataBytes table;  // the second form's own spell table: spells 3, 20, 25
    for (std::uint32_t w : {3u, 20u, 25u}) {
      for (int i = 0; i < 4; ++i) table.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    recipe.constants = {{0x8008BBF8u, table}};
    kv::test::enemies::load_roster_module(roster, recipe);

    // Encounter 539: the battle sets the first form's spell files and waits for one opening voice set (the
    // sorvald's) before the fight begins.
    // One member (character 1) in party slot 0, so that the fight runs; it outlasts every blow of the sorvald.
    ASSERT_TRUE(kv::test::enemies::start_harness_battle(harness, roster, 539,
                                                        PartyRecordBuilder().id(1).hp(9999, 9999, 9999).field(3, 60, 60, 60)));
    ASSERT_EQ(enemy_slot_kind(row.slot_group), static_cast<std::int32_t>(sorvald_row()));
    auto* s = dynamic_cast<EnemySorvald*>(harness.g().enemy_units[0]);
    ASSERT_NE(s, nullptr) << "the factory gives type 206 the sorvald's class";
    ASSERT_NE(s->stats, nullptr);

    harness.loop_start();
    // The fixture has no stage data: give the fight room and keep the member at a distance.
    stage_globals().area = {-4000 * kUnit, -4000 * kUnit, 4000 * kUnit, 4000 * kUnit};
    if (Unit* m = harness.g().party_units[0]; m != nullptr) {
      m->x = 1200 * kUnit;
      m->y = 0;
      m->z = 0;
    }
    s->x = s->y = s->z = 0;
    BattleGlobals& g = harness.g();
    g.disc_loader = &loader;
    ASSERT_GE(enemy_roster_record(1).size(), 2048u);
    EXPECT_EQ(enemy_roster_record(0)[0], kOldRecord0) << "the roster load kept the kind block's records";
    g.music_sequence = kv::test::BuildSequence(3, 120, {});
    psyq::SoundDriver& driver = g.sound != nullptr ? *g.sound : game::game_context()->sound;
    driver.sequence = {};
    EXPECT_EQ(spell_file_table_get(3, 0), 2330) << "the first form's files";
    EXPECT_EQ(spell_file_table_get(59, 0), 2391);
    EXPECT_NE(spell_file_table_get(70, 0), 2434);

    // Two thirds of 3000 is 2000: the hit leaves it exactly there, which is enough.
    s->change_hp(1000);
    ASSERT_EQ(s->stats->s32(kStatsHpBase + 8), 2000);
    bool began = false, cast_seen = false, fade_out = false;
    int frame = 0;
    for (; frame < 3000 && (s->transformed == 0 || spell_cast_in_slot(0) != nullptr); ++frame) {
      harness.frame();
      began = began || s->action == 4;
      cast_seen = cast_seen || spell_cast_kind(spell_cast_in_slot(0)) == 59;
      fade_out = fade_out || driver.req_music_fade_out != 0;
    }
    ASSERT_LT(frame, 3000) << "the transformation ends";
    EXPECT_TRUE(began) << "its think chose the transformation";
    EXPECT_TRUE(cast_seen) << "its action started the cast of kind 59";
    EXPECT_TRUE(fade_out) << "the music faded out";
    EXPECT_EQ(s->transformed, 1);
    EXPECT_EQ(s->hovering, 1);
    EXPECT_EQ(driver.sequence.data(), g.music_sequence.data()) << "the battle music restarted";
    struct File {
      int spell;
      std::int32_t entry;
    };
    for (const File file : {File{70, 2434}, File{3, 2331}, File{20, 2416}, File{25, 2427}, File{7, 2324},
                            File{28, 2341}, File{49, 2365}, File{54, 2384}, File{61, 2397}, File{59, 2392}}) {
      EXPECT_EQ(spell_file_table_get(file.spell, 0), file.entry) << "spell " << file.spell;
    }
    EXPECT_EQ(g.flags & kFlagSpellCast, 0);

    // The second form fights on for a while (the battle's frames read the records in the background), then it is
    // knocked out and the battle leaves through its victory.
    for (int i = 0; i < 120; ++i) harness.frame();
    EXPECT_EQ(enemy_roster_record(0)[0], kNewRecord0) << "the sound records were read again";
    EXPECT_EQ(enemy_roster_record(1)[2047], kNewRecord1);
    s->change_hp(100000);
    EXPECT_LT(harness.run_until_leave(4000), 4000);
    EXPECT_EQ(harness.exit(), kProgramField);
    g.disc_loader = nullptr;
    EXPECT_EQ(spell_cast_in_slot(0), nullptr);
    EXPECT_EQ(spell_cast_in_slot(1), nullptr);
    EXPECT_EQ(log.text().find("battle: monster type"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("enemy kind sorvald not ported"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("enemy_spell_routine_b"), std::string::npos) << log.text();
    const std::set<std::string> keys = runtime::warned_keys();
    EXPECT_EQ(keys.count("battle-spellcast-59-caster"), 0u);
    for (const std::string& key : keys) {
      // No module report, and the second form's look, its records and their reads all fitted.
      EXPECT_NE(key.rfind("battle-enemy-module", 0), 0u) << key;
      EXPECT_NE(key.rfind("battle-sorvald", 0), 0u) << key;
      EXPECT_NE(key.rfind("battle-bload", 0), 0u) << key;
    }
  }
  disc::code_module_reset();
  enemy_registry_reset();
  runtime::warn_once_reset();
}

}  // namespace
}  // namespace kv::game::battle
