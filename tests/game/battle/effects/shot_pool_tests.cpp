// Tests of the shot pool: a full pool and the reuse of a released slot, the bounds of shot_at, the reset that
// keeps position and boxes, the spawners' parameter words, the aura shot, the camera's release of a followed
// shot, the common fade and the placement beside a unit.
#include "game/battle/effects/shot_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/camera.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

// The two empty callbacks serve only as distinct pointer values: the tests compare their addresses
// after a spawn, a reset or a search, and none of them runs the bodies.
void behaviour_a(Shot*) {}
void behaviour_b(Shot*) {}

// Kind-33 behaviours that note their runs; the spawner takes two shots on its first run.
std::string& run_log() {
  // The string is a function-local static, so it outlives each test and each update. A test has to
  // clear it before the update it wants to read.
  static std::string log;
  return log;
}
void note_a(Shot*) { run_log() += 'a'; }
void note_c(Shot*) { run_log() += 'c'; }
void note_low(Shot*) { run_log() += 'L'; }
void note_high(Shot*) { run_log() += 'H'; }
void spawner(Shot* s) {
  run_log() += 'S';
  // work0 counts the runs of this shot. It is 0 on the first run, so only that run goes on to
  // change the pool; later runs just log their letter.
  if (s->work0++ != 0) return;
  // Slot 0 holds the test's first shot, which has already run in this walk. Freeing it makes slot
  // 0 the lowest free slot, so the next spawn lands behind the walk and the one after it ahead.
  shot_release(shot_at(0));
  shot_spawn_33(note_low);   // slot 0, below the walk: from the next frame on
  shot_spawn_33(note_high);  // slot 3, above it: this frame
}

// A party member whose flag tests answer from a map set by the test.
class FlaggedMember : public PartyUnit {
 public:
  std::map<std::int32_t, std::uint32_t> flags;
  // A word that is not in the map answers false, and one matching bit is enough for true. With
  // word 0 at 0x1800000, a test of 0x1000000 and a test of 0x800000 both succeed. Using find keeps
  // a mere question from adding an entry.
  bool flag_test(std::int32_t word, std::uint32_t bits) override {
    auto it = flags.find(word);
    return it != flags.end() && (it->second & bits) != 0;
  }
};

// Gives each test an empty pool inside a live battle harness. The harness is a member, so it is
// built before SetUp creates the pool and goes away after TearDown has destroyed it.
class ShotPool : public ::testing::Test {
 protected:
  void SetUp() override { shot_pool_create(); }
  // One test destroys the pool itself, so shot_pool_destroy also has to accept being called when
  // no pool exists.
  void TearDown() override { shot_pool_destroy(); }

  // Takes every free slot with kind 9.
  static void Fill() {
    // The loop ends only because shot_spawn returns null once no slot is free. Slots that were
    // already taken keep their shots, so this can also top up a partly used pool.
    while (shot_spawn(9) != nullptr) {
    }
  }

  kv::test::BattleHarness harness_;
};

TEST_F(ShotPool, FullPoolRefusesEverySpawnerAndReusesTheReleasedSlot) {
  Fill();
  EXPECT_EQ(free_shot_count(), 0);
  const Vec4 p{1, 2, 3, 0};
  const std::vector<std::pair<const char*, std::function<Shot*()>>> spawners = {
      {"shot_spawn", [] { return shot_spawn(4); }},
      {"16", [&] { return shot_spawn_16(p, 1, 2, 3, 4, 5, 6, 7, 8); }},
      {"17", [&] { return shot_spawn_17(p, 1, 2, 3, 4, 5, 6, 7, 8, 9); }},
      {"17 owned", [] { return shot_spawn_17_owned(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9); }},
      {"50", [&] { return shot_spawn_50(p, p, 1, 2, 3, 4, 5, 6); }},
      {"33", [] { return shot_spawn_33(behaviour_a); }},
      {"51", [] { return shot_spawn_51(behaviour_a); }},
  };
  // The spawners that fill in parameters must check the result of the slot search before writing,
  // since here they have no shot to write to.
  for (const auto& [name, spawn] : spawners) EXPECT_EQ(spawn(), nullptr) << name;

  shot_release(shot_at(7));
  shot_release(shot_at(90));
  EXPECT_EQ(free_shot_count(), 2);
  EXPECT_EQ(shot_spawn(5), shot_at(7)) << "the lowest free slot is taken first";
  EXPECT_EQ(shot_spawn(5), shot_at(90));
  EXPECT_EQ(shot_spawn(5), nullptr);
  shot_release(nullptr);  // ignored
}

TEST_F(ShotPool, ShotAtBoundsAndTheAnswersWithoutAPool) {
  EXPECT_NE(shot_at(0), nullptr);
  ASSERT_NE(shot_at(159), nullptr);
  EXPECT_EQ(shot_at(159), shot_at(0) + 159) << "one array in slot order";
  EXPECT_EQ(shot_at(160), nullptr);
  // This is the index that -1 becomes when converted to unsigned, so a caller's negative index has
  // to fail the upper bound too.
  EXPECT_EQ(shot_at(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(free_shot_count(), kShotPoolSize);

  shot_pool_destroy();
  EXPECT_EQ(shot_at(0), nullptr);
  EXPECT_EQ(shot_spawn(1), nullptr);
  EXPECT_EQ(free_shot_count(), 0);
  // The searches answer "none found" without a pool, the same as for an empty one, so callers need
  // no separate check.
  EXPECT_TRUE(no_shot_of_kind(1));
  EXPECT_TRUE(no_shot_33_with(behaviour_a));
  shot_pool_update();  // nothing to run
}

TEST_F(ShotPool, CreateReplacesThePoolWithFreshShots) {
  Shot* s = shot_spawn(3);
  ASSERT_NE(s, nullptr);
  s->x = 77;
  shot_pool_create();
  EXPECT_EQ(free_shot_count(), kShotPoolSize);
  // From here the test reads through shot_at, not s, which pointed into the replaced pool. The 0
  // also sets a new pool apart from a reused slot, which would still hold x = 77.
  EXPECT_EQ(shot_at(0)->x, 0);
  EXPECT_EQ(shot_at(0)->kind, 0);
}

TEST_F(ShotPool, ResetKeepsPositionBoxesSizesAndAuxAndClearsTheRest) {
  Shot* s = shot_spawn(22);
  ASSERT_NE(s, nullptr);
  // Every field gets a value different from its reset value, so the checks below can tell a kept
  // field from a cleared one.
  s->x = 10, s->y = 20, s->z = 30;
  s->boxes[2][1] = {5, 6, 7, 0};
  s->half_width = 12, s->height = 13, s->half_depth = 14;
  s->anim = 6;
  s->tint[0] = 90;  // grey level
  s->aux = 0x1234;
  s->aux2 = 99, s->run_mark = kShotRunMark, s->param1 = 4, s->work1 = 8, s->trail_colour = 0x55, s->age = 3;
  s->offset = {1, 2, 3}, s->offset_time = 9, s->callback = behaviour_a, s->velocity = {1, 1, 1};
  s->facing = {-4096, 0, 0}, s->scale_x = 100, s->blend = 2, s->tint_kind = 2, s->frame = 3, s->box_valid = 4;
  s->depth_bias = 5, s->hit_landed = 1, s->palette_override = 7, s->angle = 100;
  Unit u;
  s->owner = s->target = s->last_hit = &u;
  s->source = &u;

  shot_release(s);
  // The freed slot is the lowest one, so the spawn returns the same shot under a new kind. What
  // survives is the last user's data: a caller of shot_spawn must set the position, boxes, sizes,
  // anim, tint and aux it depends on.
  Shot* again = shot_spawn(17);
  ASSERT_EQ(again, s);
  EXPECT_EQ(s->kind, 17);
  // Kept.
  EXPECT_EQ((std::array{s->x, s->y, s->z}), (std::array{10, 20, 30}));
  EXPECT_EQ(s->boxes[2][1], (Vec4{5, 6, 7, 0}));
  EXPECT_EQ((std::array<int, 4>{s->half_width, s->height, s->half_depth, s->anim}), (std::array{12, 13, 14, 6}));
  EXPECT_EQ(s->tint[0], 90);
  EXPECT_EQ(s->aux, 0x1234);
  // Cleared.
  EXPECT_EQ((std::array<int, 8>{s->aux2, s->run_mark, s->param1, s->work1, s->trail_colour, s->age, s->offset[0],
                                s->offset_time}),
            (std::array<int, 8>{}));
  EXPECT_EQ(s->callback, nullptr);
  EXPECT_EQ(s->owner, nullptr);
  EXPECT_EQ(s->target, nullptr);
  EXPECT_EQ(s->last_hit, nullptr);
  EXPECT_EQ(s->source, nullptr);
  EXPECT_EQ(s->velocity, (std::array<std::int32_t, 3>{}));
  EXPECT_EQ(s->facing, (std::array<std::int32_t, 3>{}));
  // Cleared does not always mean zero: scale_x goes back to 4096 and frame to 0xFF.
  EXPECT_EQ((std::array<int, 9>{s->scale_x, s->blend, s->tint_kind, s->frame, s->box_valid, s->depth_bias,
                                s->hit_landed, s->palette_override, s->angle}),
            (std::array<int, 9>{4096, 0, 0, 0xFF, 0, 0, 0, 0, 0}));
  // The test never sets draw_list; the spawn points it at the current scene list.
  EXPECT_EQ(s->draw_list, harness_.g().scene_list);
  s->aux2 = 5;
  shot_reset(*s);
  EXPECT_EQ(s->kind, 17) << "shot_reset keeps the kind";
  EXPECT_EQ(s->aux2, 0);
}

TEST_F(ShotPool, SpawnersWriteTheirParametersIntoTheKindsWords) {
  struct Words {
    int kind, x, aux, aux2, p0, p1, p2, w0, w1, w2, w3, w4;
  };
  Unit source;
  const Vec4 at{100, 200, 300, 0};
  const Vec4 end{7, 8, 9, 0};
  struct Case {
    const char* name;
    std::function<Shot*()> spawn;
    Words expected;
  };
  // The arguments within a case are distinct, so two swapped words show up. For the ring, segments
  // 1 go to work0, palette row 6 to work1, growth 4 to work2, life 5 to work3 and radius 8 to
  // work4, while width, height and variant fill param0 to param2. The dome's last argument 0x12345
  // is cut to 0x2345 in aux2.
  const std::vector<Case> cases = {
      // point, bands, segments, growth, life, colour, radius, aux, aux2 (low 16 bits)
      {"dome",
       [&] { return shot_spawn_16(at, 1, 2, 3, 4, 0x405060, 6, 7, 0x12345); },
       {16, 100, 7, 0x2345, 0x405060, 0, 0, 1, 2, 3, 4, 6}},
      // point, segments, width, height, growth, life, palette row, variant, radius, aux
      {"ring", [&] { return shot_spawn_17(at, 1, 2, 3, 4, 5, 6, 7, 8, 9); }, {17, 100, 9, 0, 2, 3, 7, 1, 6, 4, 5, 8}},
      {"ring on a source keeps the old position",
       [&] { return shot_spawn_17_owned(&source, 1, 2, 3, 4, 5, 6, 7, 8, 9); },
       {17, -1, 9, 0, 2, 3, 7, 1, 6, 4, 5, 8}},
      // point, end, palette row, length, half width, speed, acceleration, aux
      {"beam", [&] { return shot_spawn_50(at, end, 1, 2, 3, 4, 5, 6); }, {50, 100, 6, 0, 7, 8, 9, 5, 1, 3, 4, 2}},
  };
  for (const Case& c : cases) {
    shot_pool_create();
    // A spawner that is given a point overwrites this with 100. The one given a source leaves -1
    // in place, because the ring takes the source's position only when it is updated.
    shot_at(0)->x = -1;  // left behind by an earlier user of the slot
    Shot* s = c.spawn();
    ASSERT_EQ(s, shot_at(0)) << c.name;
    const Words got{s->kind,   s->x,     s->aux,   s->aux2,  s->param0, s->param1,
                    s->param2, s->work0, s->work1, s->work2, s->work3,  s->work4};
    const Words& e = c.expected;
    EXPECT_EQ((std::array{got.kind, got.x, got.aux, got.aux2, got.p0, got.p1, got.p2, got.w0, got.w1, got.w2, got.w3,
                          got.w4}),
              (std::array{e.kind, e.x, e.aux, e.aux2, e.p0, e.p1, e.p2, e.w0, e.w1, e.w2, e.w3, e.w4}))
        << c.name;
    // An expected x of -1 doubles as the mark of the sourced case; the other spawners must leave
    // source null.
    EXPECT_EQ(s->source, c.expected.x == -1 ? &source : nullptr) << c.name;
  }
}

TEST_F(ShotPool, UpdateRunsActiveShotsInSlotOrderIncludingShotsTakenAboveTheWalk) {
  run_log().clear();
  shot_spawn_33(note_a);
  shot_spawn_33(spawner);
  shot_spawn_33(note_c);
  shot_pool_update();
  // The walk looks at each slot as it reaches it, not at a list made beforehand. Slots 0 to 2 log
  // a, S and c, and the shot put in slot 3 during S still runs, giving H. The shot put in slot 0
  // waits for the next update, which therefore starts with L.
  EXPECT_EQ(run_log(), "aScH");
  run_log().clear();
  shot_pool_update();
  EXPECT_EQ(run_log(), "LScH");
}

TEST_F(ShotPool, CallbackKindsAndTheirSearches) {
  EXPECT_TRUE(no_shot_of_kind(33));
  Shot* a = shot_spawn_33(behaviour_a);
  Shot* b = shot_spawn_51(behaviour_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((std::array<int, 2>{a->kind, b->kind}), (std::array<int, 2>{33, 51}));
  EXPECT_EQ(a->callback, behaviour_a);
  EXPECT_EQ(b->callback, behaviour_b);
  EXPECT_FALSE(no_shot_of_kind(33));
  EXPECT_TRUE(no_shot_of_kind(34));
  EXPECT_FALSE(no_shot_33_with(behaviour_a));
  EXPECT_TRUE(no_shot_33_with(behaviour_b)) << "a kind-51 shot with that behaviour does not count";
}

TEST_F(ShotPool, AuraShotIsRefreshedStartedOrRefused) {
  kv::test::BattleUnitsOptions o;
  // The factory makes the builder create FlaggedMember objects, which is what makes the downcast
  // of member 0 below valid.
  o.make_member = [](int) { return std::make_unique<FlaggedMember>(); };
  auto units = kv::test::MakeBattleUnits({kv::test::PartyRecordBuilder().id(1).hp(900, 900, 900)},
                                         {kv::test::PartyRecordBuilder().hp(300, 300, 300)}, o);
  auto& m = *static_cast<FlaggedMember*>(units->member(0));
  struct Case {
    const char* name;
    std::uint32_t flags0;
    std::int32_t existing;  // work0 of an aura already on the member; -1 none
    std::int32_t expected;  // work0 of the member's aura afterwards; -1 none
    int auras;
  };
  // Bit 0x800000 shortens only a new aura, from 120 to 60, while a refresh sets 120 regardless.
  // Bit 0x1000000 refuses before either happens: it wins when both bits are set, and an existing
  // timer of 5 stays 5.
  const Case cases[] = {
      {"new aura", 0, -1, 120, 1},
      {"new short aura", 0x800000, -1, 60, 1},
      {"refreshed to 120 even when a new one would be short", 0x800000, 5, 120, 1},
      {"refused by the member's effects", 0x1000000 | 0x800000, -1, -1, 0},
      {"refused leaves an existing aura alone", 0x1000000, 5, 5, 1},
  };
  for (const Case& c : cases) {
    shot_pool_create();
    // This aura sits in slot 0, ahead of the member's own. A search by kind alone would refresh
    // it, so its work0 must still be 0 at the end of the case.
    shot_spawn(1)->target = units->enemy(0);  // another unit's aura
    m.flags[0] = c.flags0;
    if (c.existing >= 0) {
      Shot* s = shot_spawn(1);
      s->target = &m;
      s->work0 = c.existing;
    }
    m.keep_aura_shot();
    int auras = 0;
    std::int32_t w = -1;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      const Shot* s = shot_at(i);
      if (s->kind == 1 && s->target == &m) ++auras, w = s->work0;
    }
    EXPECT_EQ(auras, c.auras) << c.name;
    EXPECT_EQ(w, c.expected) << c.name;
    EXPECT_EQ(shot_at(0)->work0, 0) << c.name;
  }
  // An enemy gets a long aura through the free form (its flag tests are false).
  shot_pool_create();
  keep_aura_shot(units->enemy(0));
  EXPECT_EQ(shot_at(0)->target, units->enemy(0));
  EXPECT_EQ(shot_at(0)->work0, 120);
  // A full pool: nothing.
  Fill();
  // With no flag set the member would be granted an aura, so only the lack of a free slot can stop
  // it here.
  m.flags[0] = 0;
  keep_aura_shot(&m);
  for (unsigned i = 0; i < kShotPoolSize; ++i) EXPECT_NE(shot_at(i)->target, &m) << i;
}

TEST_F(ShotPool, ReleaseTellsTheCameraAboutAFollowedShot) {
  // camera_owner holds the object and camera is a plain pointer to it. Setting camera to null
  // later simulates having no camera while the object stays alive.
  harness_.g().camera_owner = std::make_unique<Camera>();
  Camera& cam = *static_cast<Camera*>(harness_.g().camera_owner.get());
  harness_.g().camera = &cam;
  Shot* followed = shot_spawn(2);
  Shot* other = shot_spawn(2);
  struct Case {
    const char* name;
    std::uint16_t mode;
    Shot* focus;
    Shot* follow;
    Shot* released;
    std::uint16_t mode_after;
    std::int16_t follow_timer;
  };
  const Case cases[] = {
      {"mode 12 on this shot ends at once", 12, followed, nullptr, followed, 0, 0},
      {"mode 12 on another shot goes on", 12, other, nullptr, followed, 12, 0},
      {"another mode on this shot goes on", 7, followed, nullptr, followed, 7, 0},
      {"follow data is dropped after 20 ticks", 7, other, followed, followed, 7, 20},
  };
  for (const Case& c : cases) {
    // Writing the kind back revives the shot in its own slot without a spawn, so the pointers
    // stored in the case table stay right for every row.
    followed->kind = 2;
    cam.mode = c.mode;
    cam.focus = c.focus;
    cam.follow = c.follow;
    cam.follow_timer = 0;
    shot_release(c.released);
    EXPECT_EQ(c.released->kind, 0) << c.name;
    EXPECT_EQ(cam.mode, c.mode_after) << c.name;
    EXPECT_EQ(cam.follow_timer, c.follow_timer) << c.name;
  }
  harness_.g().camera = nullptr;
  followed->kind = 2;
  shot_release(followed);  // without a camera: only freed
  EXPECT_EQ(followed->kind, 0);
}

TEST_F(ShotPool, FadeOutGreysByFourPerTickAndReleasesAfter24) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::uint8_t pause;
    std::int32_t ticks;
    std::int32_t work1;
    std::int32_t result;
    std::int32_t work1_after;
    int grey;  // -1: tint untouched
    bool released;
  };
  // The grey is 128 - 4 x work1, taken before the ticks are added: work1 10 with 2 ticks gives
  // grey 88 and then 12. A starting fade first sets work1 to 1, so it shows 124 and ends the call
  // at 1 + ticks. The release test comes after the addition and needs more than 24, so 23 + 1
  // lives on and 24 + 1 is released.
  const Case cases[] = {
      {"not fading", 2, 0, 1, 0, 0, 0, -1, false},
      {"the fight is over: the fade starts", 3, 0, 1, 0, 0, 2, 124, false},
      {"result screen: the fade starts", 4, 0, 2, 0, 0, 3, 124, false},
      {"fading on", 2, 0, 2, 10, 0, 12, 88, false},
      {"paused", 2, 0x04, 1, 10, 0, 10, -1, false},
      {"a spell cast does not pause it", 2, 0x40, 1, 10, 0, 11, 88, false},
      {"reaching 24 is not yet the end", 2, 0, 1, 23, 0, 24, 36, false},
      {"passing 24 releases", 2, 0, 1, 24, 1, 25, 32, true},
  };
  for (const Case& c : cases) {
    shot_pool_create();
    Shot* s = shot_spawn(24);
    harness_.g().state = c.state;
    harness_.g().flags = c.pause;
    harness_.g().ticks = c.ticks;
    s->work1 = c.work1;
    s->tint[0] = 200;
    EXPECT_EQ(s->fade_out(), c.result) << c.name;
    // In the released case work1 still reads 25: a release frees the slot but leaves its words
    // alone, and they are cleared when the slot is next spawned.
    EXPECT_EQ(s->work1, c.work1_after) << c.name;
    EXPECT_EQ(s->kind == 0, c.released) << c.name;
    if (c.grey < 0) {
      EXPECT_EQ(s->tint[0], 200) << c.name;
      EXPECT_EQ(s->tint_kind, 0) << c.name;
    } else {
      EXPECT_EQ(s->tint[0], c.grey) << c.name;
      EXPECT_EQ(s->tint_kind, 2) << c.name;
    }
  }
}

TEST_F(ShotPool, PlaceAtUnitMirrorsTheSideOffsetByTheUnitsFacing) {
  Unit u;
  u.x = 1000 * kUnit, u.y = -50 * kUnit, u.z = 7;
  for (const std::int32_t facing : {4096, -4096}) {
    u.facing[0] = facing;
    Shot* s = shot_spawn(2);
    EXPECT_EQ(s->place_at_unit(&u, 16, 40, 3), s);
    const std::int32_t side = facing < 0 ? -16 : 16;
    // Side and height offsets are whole units, the depth offset is added raw: z is 7 + 3 = 10.
    // Facing 4096 puts x at 1016 units and -4096 at 984; y is -50 - 40 = -90 units both times. The
    // unit's facing is copied to the shot.
    EXPECT_EQ((std::array{s->x, s->y, s->z, s->facing[0]}),
              (std::array{(1000 + side) * kUnit, -90 * kUnit, 10, facing}));
  }
}

}  // namespace
}  // namespace kv::game::battle
