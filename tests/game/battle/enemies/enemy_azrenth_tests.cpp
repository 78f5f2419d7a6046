// Enemy kinds: the code-slot C azrenth and the expanding shock ring, played through MoveRunner.
#include "game/battle/enemies/enemy_azrenth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::units;
using kv::test::enemies::StillMember;
using kv::test::enemies::party_records;
using kv::test::enemies::all_boxed;
using kv::test::enemies::give_body;
namespace moves = kv::test::moves;

using kv::test::kUnit;

// ---- Creation through the factory ----

// Code slot C holds the azrenth after the registry's reset: every monster type routed to it gets the class,
// with no "not ported" report.
TEST(AzrenthFactory, SlotCTypesGetTheClassWithoutReport) {
  kv::test::BattleHarness harness;
  runtime::warn_once_reset();
  reset_enemy_slots();
  kv::test::LogCapture log;
  for (int type : {31, 33, 71, 73, 138, 139, 149, 150, 185, 187, 202}) {
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
    ASSERT_NE(made, nullptr) << "type " << type;
    EXPECT_NE(azrenth_held(made.get()), nullptr) << "type " << type;
  }
  EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
  EnemyUnit plain;
  EXPECT_EQ(azrenth_held(&plain), nullptr);
  azrenth_release(&plain);  // not an azrenth: nothing
  enemy_registry_reset();
  runtime::warn_once_reset();
}

// ---- Fights ----

// An azrenth of the given monster type (enemy slot 0) at the origin facing +x, with four still members: member 0
// 100 units ahead inside its attack boxes (40 one-tick frames, boxes on all), the others far off in a row.
class Azrenth : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    make(157);
  }

  void make(std::int16_t type) {
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_azrenth(); };
    options.make_member = [](int) { return std::make_unique<StillMember>(); };
    options.sound_effects = 96;
    options.enemies.push_back(PartyRecordBuilder().id(type).hp(9000, 9000, 9000).field(3, 100, 100, 100));
    options.party = party_records(4);
    runner_.reset();  // one battle at a time: the old runner's teardown would clear the new one's
    runner_ = std::make_unique<MoveRunner>(options);
    EnemyUnit& a = azrenth();
    a.sprite_set = &set_;
    a.x = a.y = a.z = 0;
    a.facing = {kUnit, 0, 0};
    for (int i = 0; i < 4; ++i) {
      PartyUnit& m = member(i);
      m.x = i == 0 ? units(100) : units(2000 + 300 * i);
      m.y = 0;
      m.z = 0;
      give_body(m, 20, 120);
    }
    battle_globals().ticks = 1;
  }

  MoveRunner& runner() { return *runner_; }
  EnemyUnit& azrenth() { return runner_->enemy(0); }
  PartyUnit& member(int i = 0) { return runner_->member(i); }
  Unit** held() { return azrenth_held(&azrenth()); }

  // Swallows member i at once (as a finished pull-in leaves it).
  void hold(int place, int i) {
    held()[place] = &member(i);
    member(i).removed = 1;
  }

  kv::test::SpriteDataBuilder data_ =
moves::one_tick_sprites(all_boxed(40), 40, 1);
  SpriteSet set_ = moves::sprite_set_over(data_);
  std::unique_ptr<MoveRunner> runner_;
};

// The think: the approach for the shock ring (kind 3) when try_attack's two draws pass, else the base walk to a
// target for the bite (kind 1).
TEST_F(Azrenth, ThinkApproachesForTheRingOrWalksToBite) {
  struct Case {
    const char* name;
    std::uint32_t first;
    std::uint8_t action;
  };
  const Case cases[] = {
      {"first draw below 4096", 0x0FFF, 3},
      {"first draw 4096", 0x1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(157);
    member(0).x = units(300);  // within 700 units
    RngDrawLog::Scripted({c.first, 0}, 0);
    azrenth().choose_target();
    EXPECT_EQ(azrenth().state, kEnemyWalk);
    EXPECT_EQ(azrenth().action, c.action);
    EXPECT_EQ(azrenth().target, &member(0));
  }
}

// The walk rises 64 units a tick for 8 ticks (sound 38), jumps to the next move point, sinks from 512 units up
// and starts its action; with no next move point it sinks back where it rose and goes idle.
TEST_F(Azrenth, WalkRisesJumpsAndSinks) {
  struct Case {
    const char* name;
    bool point;
    std::int32_t end_x;
    std::int32_t end_z;
    std::int32_t top;  // y after the rise's last frame
  };
  const Case cases[] = {
      {"next move point", true, units(-300), units(200), 0},
      {"no next move point", false, 0, 0, units(-448)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(157);
    EnemyUnit& a = azrenth();
    a.state = kEnemyWalk;
    a.walk_ticks = 0;
    if (c.point) {
      a.action = 0;
      a.fixed_destination = 1;
      a.destination = {units(-300), 0, units(200), 0};
    } else {
      a.action = 1;  // the bite it walked for is dropped
      a.fixed_destination = 0;
      a.target = nullptr;
    }
    std::vector<std::int32_t> heights;
    std::vector<int> sound_frames;
    for (int f = 0; f < 16; ++f) {
      const MoveRun run = runner().run(1, false);
      heights.push_back(a.y);
      if (moves::count_sound(run, 38) != 0) sound_frames.push_back(f);
      if (f < 15) {
        EXPECT_EQ(a.launched, 1) << "frame " << f;
        EXPECT_EQ(a.ground_state, 1) << "frame " << f;
      }
    }
    // Rising: y = -64 x w units for w = 0..6; at w = 7 the jump puts it on the floor of the new point (with no
    // point it stays 448 units up).
    for (int w = 0; w < 7; ++w) EXPECT_EQ(heights[static_cast<std::size_t>(w)], units(-64 * w)) << "w " << w;
    EXPECT_EQ(heights[7], c.top);
    // Sinking: w = -8 .. -2 gives 512 .. 128 units up; at w = -1 it lands.
    for (int w = -8; w < -1; ++w) EXPECT_EQ(heights[static_cast<std::size_t>(16 + w)], units(64 * w)) << "w " << w;
    EXPECT_EQ(heights[15], 0);
    EXPECT_EQ(sound_frames, std::vector<int>{7});
    EXPECT_EQ(a.x, c.end_x);
    EXPECT_EQ(a.z, c.end_z);
    EXPECT_EQ(a.launched, 0);
    EXPECT_EQ(a.ground_state, 0);
    EXPECT_EQ(a.state, kEnemyIdle);
    EXPECT_EQ(a.action, 0);
  }
}

// Bites with every draw scripted to 0x3FFF (bit 0x4000 clear; the hit's own draws large enough not to dodge) for
// up to `frames` frames or until the bite ends; the frames on which member 0 passed its steps.
struct BiteTrace {
  int caught = -1;     // member 0 was caught (hold timer 8)
  int grab = -1;       // the grab sprite (kind 13) was taken
  int pulled = -1;     // member 0 moved 88 units toward the azrenth
  int swallowed = -1;  // member 0 left the fight
  std::int32_t hold_after_catch = -1;
  std::int32_t animation_hold_after_catch = -1;  // the caught member's own animation hold (hit_stop)
  Vec4 grab_at{};  // the grab sprite's position as taken
  std::int32_t grab_bias = 0;
  std::int32_t grab_heading = 0;
};

BiteTrace bite(MoveRunner& r, PartyUnit& m, int frames) {
  BiteTrace t;
  r.start_enemy_action(1);
  const std::int32_t x0 = m.x;
  const std::int32_t toward = m.x > r.enemy().x ? -units(88) : units(88);
  bool caught = false;
  for (int f = 0; f < frames && r.enemy().state == kEnemyAttack1; ++f) {
    RngDrawLog::Scripted({}, 0x3FFF);
    const MoveRun run = r.run(1, false);
    if (!caught && m.hold_timer == 8) {
      caught = true;
      t.caught = f;
      t.hold_after_catch = m.hold_timer;
      t.animation_hold_after_catch = m.hit_stop;
    }
    for (const auto& taken : run.sprites) {
      if (taken.kind != 13 || t.grab >= 0) continue;
      t.grab = f;
      const Sprite* s = sprite_at(taken.slot);
      t.grab_at = {s->x, s->y, s->z, 0};
      t.grab_bias = s->depth_bias;
      t.grab_heading = s->facing[0];
    }
    if (t.pulled < 0 && m.x == x0 + toward) t.pulled = f;
    if (t.swallowed < 0 && m.removed != 0) t.swallowed = f;
  }
  return t;
}

// A caught member is grabbed after 7 ticks (hold 16, a kind-13 sprite 128 units behind it as seen from the
// azrenth, depth bias 4, the azrenth's heading), pulled 88 units in after 8 more and swallowed after 9 more (out
// of the fight, in the first held place); the frame of the catch counts its tick, so at one tick a frame the grab
// comes 6 frames after the catch. Both facings.
TEST_F(Azrenth, BiteCatchesPullsInAndSwallows) {
  for (const std::int32_t side : {1, -1}) {
    SCOPED_TRACE(side);
    make(157);
    PartyUnit& m = member(0);
    m.x = units(100 * side);
    m.y = units(-10);
    m.z = units(5);
    // The fixture's attack boxes reach toward +x whatever the facing: the body box spans both sides.
    m.boxes[0] = {Vec4{units(-120), m.y - units(120), m.z - units(20), 0}, Vec4{units(120), m.y, m.z + units(20), 0}};
    const BiteTrace t = bite(runner(), m, 40);
    ASSERT_EQ(t.hold_after_catch, 8);
    EXPECT_EQ(t.animation_hold_after_catch, 0);  // the hold timer does not hold the member's animation
    ASSERT_GE(t.grab, 0);
    EXPECT_EQ(t.grab - t.caught, 6);
    EXPECT_EQ(t.pulled - t.grab, 8);
    EXPECT_EQ(t.swallowed - t.pulled, 9);
    EXPECT_EQ(t.grab_at, (Vec4{units(100 * side - 128 * side), units(-10), units(5), 0}));
    EXPECT_EQ(t.grab_bias, 4);
    EXPECT_EQ(t.grab_heading, azrenth().facing[0]);
    EXPECT_EQ(azrenth().facing[0] < 0, side < 0);
    EXPECT_EQ(held()[0], &m);
    EXPECT_EQ(m.removed, 1);
    EXPECT_EQ(m.hold_timer, 16);
    EXPECT_EQ(m.hit_stop, 0);
  }
}

// A draw with bit 0x4000 set after the landed bite catches nothing.
TEST_F(Azrenth, BiteOnADrawWithBit4000CatchesNothing) {
  runner().start_enemy_action(1);
  for (int f = 0; f < 40 && azrenth().state == kEnemyAttack1; ++f) {
    RngDrawLog::Scripted({}, 0x7FFF);
    runner().run(1, false);
  }
  EXPECT_EQ(member(0).removed, 0);
  EXPECT_EQ(member(0).x, units(100));
  EXPECT_EQ(held()[0], nullptr);
}

// With four members already held, a fifth caught member finishes its pull-in but is not swallowed.
TEST_F(Azrenth, FifthCaughtMemberStaysInTheFight) {
  std::array<StillMember, 4> others{};
  for (std::size_t i = 0; i < others.size(); ++i) held()[i] = &others[i];
  const BiteTrace t = bite(runner(), member(0), 40);
  EXPECT_GE(t.pulled, 0);
  EXPECT_EQ(t.swallowed, -1);
  EXPECT_EQ(member(0).removed, 0);
  for (std::size_t i = 0; i < others.size(); ++i) EXPECT_EQ(held()[i], &others[i]);
  for (std::size_t i = 0; i < others.size(); ++i) held()[i] = nullptr;
}

// The release: each member 144 units ahead at the azrenth's y, at z candidates 0, +128, -128, ... running on from
// member to member; the walked-by-hand flag cleared; heading = -(x velocity); a member at 0 HP and not yet
// marked knocked out gets its pending knock-out.
TEST_F(Azrenth, ReleasePutsMembersBackAtFreePlaces) {
  EnemyUnit& a = azrenth();
  a.y = units(-30);
  a.z = units(50);
  hold(0, 1);
  hold(2, 2);
  member(1).member_flags = 0x05;
  member(1).velocity = {0x2000, 0, 0};
  member(2).stats->set_s32(kStatsHpNow, 0);
  member(3).stats->set_s32(kStatsHpNow, 0);
  member(3).stats->set_u8(kStatsStatus, 0x01);
  hold(3, 3);
  azrenth_release(&a);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(held()[i], nullptr) << "place " << i;
  for (int i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(member(i).removed, 0);
    EXPECT_EQ(member(i).x, units(144));
    EXPECT_EQ(member(i).y, units(-30));
  }
  EXPECT_EQ(member(1).z, units(50));
  EXPECT_EQ(member(2).z, units(50 + 128));
  EXPECT_EQ(member(3).z, units(50 - 128));
  EXPECT_EQ(member(1).member_flags, 0x01);
  EXPECT_EQ(member(1).facing, (std::array<std::int32_t, 3>{-0x2000, 0, 0}));
  EXPECT_EQ(member(1).pending_state, 0);
  EXPECT_EQ(member(2).pending_state, 1);
  EXPECT_EQ(member(3).pending_state, 0);
}

// The spit (kind 2) releases from frame index 1 on, with sound 36 only when the first held place is taken; the
// knock-out hook (slot 5) releases when a knock-out is pending, with the same sound rule.
TEST_F(Azrenth, SpitAndKnockOutReleaseWithSoundOnlyForTheFirstPlace) {
  struct Case {
    const char* name;
    int place;
    std::size_t sound;
  };
  const Case cases[] = {{"first place", 0, 1}, {"second place only", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(157);
    hold(c.place, 1);
    runner().start_enemy_action(2);
    const MoveRun spit = runner().run(60);
    EXPECT_TRUE(spit.ended);
    EXPECT_EQ(member(1).removed, 0);
    EXPECT_EQ(moves::count_sound(spit, 36), c.sound);
    ASSERT_EQ(spit.sounds.size(), static_cast<std::size_t>(spit.frames));
    EXPECT_EQ(std::count(spit.sounds[0].begin(), spit.sounds[0].end(), 36u), 0);  // frame index 0: not yet

    make(157);
    hold(c.place, 1);
    azrenth().pre_action_hook();  // no knock-out pending: nothing
    EXPECT_EQ(member(1).removed, 1);
    azrenth().pending_state = 1;
    runner().sounds().clear();
    azrenth().pre_action_hook();
    EXPECT_EQ(member(1).removed, 0);
    const std::vector<std::uint32_t> playing = runner().sounds().playing();
    EXPECT_EQ(static_cast<std::size_t>(std::count(playing.begin(), playing.end(), 36u)), c.sound);
  }
}

// A knock-out pending at the update reaches the hook through the hit reaction step: the held member comes back.
TEST_F(Azrenth, PendingKnockOutReleasesThroughTheUpdate) {
  hold(0, 2);
  azrenth().stats->set_s32(kStatsHpNow, 0);
  azrenth().pending_state = 1;
  const MoveRun run = runner().run(1, false);
  EXPECT_EQ(member(2).removed, 0);
  EXPECT_EQ(held()[0], nullptr);
  EXPECT_EQ(moves::count_sound(run, 36), 1u);
}

// A light hit at the start of its reaction spits the held members out at once: always up to type 157 (no draw),
// on rng_below(100) < 20 from type 158 on; otherwise (or with nothing held) the base reaction.
TEST_F(Azrenth, LightHitSpitsByMonsterType) {
  struct Case {
    const char* name;
    std::int16_t type;
    bool holding;
    std::uint32_t draw;
    bool spits;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"type 157", 157, true, 99, true, 0},      {"type 158, 19", 158, true, 19, true, 1},
      {"type 158, 20", 158, true, 20, false, 1}, {"type 202, 119 (19)", 202, true, 119, true, 1},
      {"nothing held", 157, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.type);
    if (c.holding) hold(2, 1);
    EnemyUnit& a = azrenth();
    a.state = kEnemyKnockback;
    a.state_timer = 0;
    const RngDrawLog log = RngDrawLog::Scripted({c.draw}, 0);
    a.hit_reaction();
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(a.state == kEnemyAttack1 + 1, c.spits);
    EXPECT_EQ(a.action, c.spits ? 2 : 0);
  }
}

// The shock ring (kind 3): sounds 42, 33, 34 and one kind-51 ring 192 units up at the azrenth on the first frame,
// owned by it; the action ends with its animation.
TEST_F(Azrenth, ShockRingActionSendsOneRing) {
  EnemyUnit& a = azrenth();
  a.x = units(10);
  a.z = units(-20);
  runner().start_enemy_action(3);
  const MoveRun run = runner().run(80);
  EXPECT_TRUE(run.ended);
  const auto rings = moves::shots_of(run, azrenth_ring_step);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0]->frame, 0);
  EXPECT_EQ(rings[0]->position, (Vec4{units(10), units(-192), units(-20), 0}));
  EXPECT_EQ(rings[0]->owner, &a);
  ASSERT_FALSE(run.sounds.empty());
  std::vector<std::uint32_t> started = run.sounds[0];
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::uint32_t>{33, 34, 42}));
  EXPECT_EQ(a.state, kEnemyIdle);
}

// The expanding ring: a kind-17 ring (animation 8) on its first frame; hits the members standing in its band
// (radius 240 growing 8 a tick, band 64 a tick wide), not one high in the air nor one beyond its reach; released
// on the frame its age passes 100.
TEST_F(Azrenth, RingHitsMembersInItsBandAndRunsOut) {
  member(0).x = units(400);   // in the band from tick 13 to 20
  member(1).x = units(-400);  // as far, but 150 units up
  member(1).y = units(-150);
  member(2).x = units(1200);  // the radius ends at 1040
  member(3).x = units(250);   // in the band at once
  member(3).z = 0;
  Shot* ring = shot_spawn_51(azrenth_ring_step);
  ASSERT_NE(ring, nullptr);
  ring->owner = &azrenth();
  ring->x = ring->y = ring->z = 0;
  azrenth().share_sprite_set(ring);

  RngDrawLog::Scripted({}, 0x3FFF);  // draws that keep the hits from being dodged
  const MoveRun first = runner().run(1, false);
  bool ring17 = false;
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 17 && s->anim == 8 && s->sprite_set == &set_) ring17 = true;
  }
  EXPECT_TRUE(ring17);
  EXPECT_GT(first.member_damage[3], 0);
  EXPECT_EQ(first.member_damage[0], 0);

  int released = -1;
  std::array<std::int32_t, 4> damage{};
  for (int f = 1; f < 120 && released < 0; ++f) {
    RngDrawLog::Scripted({}, 0x3FFF);
    const MoveRun run = runner().run(1, false);
    for (int i = 0; i < 4; ++i) damage[static_cast<std::size_t>(i)] += run.member_damage[static_cast<std::size_t>(i)];
    if (ring->kind == 0) released = f;
  }
  EXPECT_GT(damage[0], 0);
  EXPECT_EQ(damage[1], 0);
  EXPECT_EQ(damage[2], 0);
  EXPECT_EQ(released, 100);  // age 101 on its 101st frame
}

// The knock-out runs the azrenth's death burst once (48 rays, sounds 33 and 34) and the base fade once a frame.
TEST_F(Azrenth, KnockOutPlaysTheBurstOnceAndFadesOnce) {
  EnemyUnit& a = azrenth();
  a.state = kEnemyFade;
  a.state_timer = 0;
  const MoveRun first = runner().run(1, false);
  EXPECT_EQ(std::count_if(first.shots.begin(), first.shots.end(), [](const auto& s) { return s.kind == 50; }), 48);
  EXPECT_EQ(moves::count_sound(first, 33), 1u);
  EXPECT_EQ(moves::count_sound(first, 34), 1u);
  EXPECT_EQ(a.state_timer, 2);
  const MoveRun second = runner().run(1, false);
  EXPECT_EQ(std::count_if(second.shots.begin(), second.shots.end(), [](const auto& s) { return s.kind == 50; }), 0);
  EXPECT_EQ(a.state_timer, 3);
}


// ---- The shock ring's band, worked by hand ----

// The owner of a ring played alone: it takes no turn and counts the apply_damage calls made for it (each call
// asks its attacker's flag word 1 for bit 0x200000 first).
class RingDamageCounter : public EnemyUnit {
 public:
  void update() override {}
  bool flag_test(std::int32_t word, std::uint32_t bits) override {
    if (word == 1 && bits == 0x200000u) ++calls;
    return false;
  }
  int calls = 0;
};

// An Azrenth that counts the ring's blows, beside one member who stands still.
MoveRunnerOptions AzrenthRingBandOptions() {
  MoveRunnerOptions options;
  options.make_enemy = [](int) { return std::make_unique<RingDamageCounter>(); };
  options.make_member = [](int) { return std::make_unique<StillMember>(); };
  options.sound_effects = 96;
  options.enemies.push_back(PartyRecordBuilder().id(157).hp(9000, 9000, 9000).field(3, 100, 100, 100));
  options.party = party_records(1);
  return options;
}

// The ring's radius starts at 240 and the band it hits on frame k is [240 + 8 (k - 1), 304 + 8 (k - 1)): a member
// 324 units from its centre on the floor is in it on frames 4 to 11, one blow each, and in no other; the ring
// lives until its age passes 100 and is released on its 101st frame.
TEST_F(Azrenth, RingBandHitsAMember324UnitsAwayOnFramesFourToEleven) {
  runner_.reset();
  MoveRunner r(AzrenthRingBandOptions());
  auto& owner = static_cast<RingDamageCounter&>(r.enemy(0));
  owner.sprite_set = &set_;
  owner.x = owner.y = owner.z = 0;
  PartyUnit& m = r.member(0);
  m.x = units(324);
  m.y = 0;
  m.z = 0;
  give_body(m, 20, 120);
  battle_globals().ticks = 1;
  Shot* ring = shot_spawn_51(azrenth_ring_step);
  ASSERT_NE(ring, nullptr);
  ring->owner = &owner;
  ring->x = ring->y = ring->z = 0;
  ring->facing = {kUnit, 0, 0};
  owner.share_sprite_set(ring);
  for (int k = 1; k <= 100; ++k) {
    const int before = owner.calls;
    azrenth_ring_step(ring);
    ASSERT_NE(ring->kind, 0) << "frame " << k;
    EXPECT_EQ(owner.calls - before, k >= 4 && k <= 11 ? 1 : 0) << "frame " << k;
  }
  EXPECT_EQ(ring->work1, 240 + 8 * 100);
  azrenth_ring_step(ring);
  EXPECT_EQ(ring->kind, 0);
}

// The band's edges: the ring's radius r on frame k is 240 + 8 (k - 1) and it hits a member at distance d (whole
// units, as point_distance gives it) when r <= d < r + 64 and the member is below 100 units up. A member whose
// distance is 320 is on the band's far edge on frame 3 (r 256: not hit) and on its near edge on frame 11 (r 320:
// hit); one at 327 is hit from frame 4 (r 264, 327 < 328) to frame 11 (r 320). A member standing exactly 100
// units up is never hit; one 99 units up is.
TEST_F(Azrenth, RingBandEdgesAndHeight) {
  struct Case {
    const char* name;
    std::int32_t distance;  // whole units from the ring's centre
    std::int32_t y;         // units
    int first, last;        // frames hit; 0 0: none
  };
  const Case cases[] = {
      {"distance 320", 320, 0, 4, 11},
      {"distance 327", 327, 0, 4, 11},
      {"100 up", 0, -100, 0, 0},
      {"99 up", 0, -99, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.reset();
    MoveRunner r(AzrenthRingBandOptions());
    auto& owner = static_cast<RingDamageCounter&>(r.enemy(0));
    owner.sprite_set = &set_;
    owner.x = owner.y = owner.z = 0;
    PartyUnit& m = r.member(0);
    m.y = units(c.y);
    m.z = 0;
    // The member's x for which the distance comes out as the case's whole number of units; the height cases
    // stand 300 units along x, with the frames of their distance (-1) or none (0).
    int first = c.first, last = c.last;
    if (c.distance == 0) {
      m.x = units(300);
      const std::int32_t d = point_distance({0, 0, 0}, {m.x, m.y, m.z}).raw >> 12;
      if (first < 0) {
        first = 0;
        for (int k = 1; k <= 14; ++k) {
          const std::int32_t r = 240 + 8 * (k - 1);
          if (r <= d && d < r + 64) {
            if (first == 0) first = k;
            last = k;
          }
        }
        ASSERT_NE(first, 0);
      }
    } else {
      bool placed = false;
      for (std::int32_t x = c.distance - 8; x <= c.distance + 8 && !placed; ++x) {
        m.x = units(x);
        placed = point_distance({0, 0, 0}, {m.x, m.y, m.z}).raw >> 12 == c.distance;
      }
      ASSERT_TRUE(placed);
    }
    give_body(m, 20, 120);
    battle_globals().ticks = 1;
    Shot* ring = shot_spawn_51(azrenth_ring_step);
    ASSERT_NE(ring, nullptr);
    ring->owner = &owner;
    ring->x = ring->y = ring->z = 0;
    ring->facing = {kUnit, 0, 0};
    owner.share_sprite_set(ring);
    for (int k = 1; k <= 14; ++k) {
      const int before = owner.calls;
      azrenth_ring_step(ring);
      EXPECT_EQ(owner.calls - before, k >= first && k <= last && first != 0 ? 1 : 0) << "frame " << k;
    }
  }
}

}  // namespace
}  // namespace kv::game::battle
