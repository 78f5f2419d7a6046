// Tests of the services the party members' moves share: the afterimage bindings (an entry follows its task's
// life, survives growth of the map and lets a pool slot's new shot start clean), the guard that adds attack
// element bits for a hit test, and the camera request that points the controlled member at its target.
#include "game/battle/members/move_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/camera.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"

namespace kv::game::battle {
namespace {

class AfterimageBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override { harness_ = std::make_unique<test::BattleHarness>(); }
  void TearDown() override { harness_.reset(); }
  std::unique_ptr<test::BattleHarness> harness_;
};

TEST_F(AfterimageBindingsTest, EntryFollowsItsTaskThroughBindEndRebindFinishAndUnbind) {
  AfterimageBindings map;
  BObj object;
  BObj other;
  // Never bound: null, and neither finishing nor unbinding adds an entry.
  EXPECT_EQ(map.bound(&object), nullptr);
  map.finish(&object);
  map.unbind(&object);
  EXPECT_EQ(map.size(), 0u);

  // Bound: the task's owner handle is the entry; the other object stays unbound.
  Afterimage* first = afterimage_spawn(&object, 4, 0x208030, 1);
  map.bind(&object, first);
  EXPECT_EQ(map.bound(&object), first);
  EXPECT_EQ(map.bound(&other), nullptr);
  ASSERT_NE(first->back_ref, nullptr);
  EXPECT_EQ(*first->back_ref, first);

  // The task ends by itself: the entry holds null and stays; finishing it does nothing.
  delete first;
  EXPECT_EQ(map.bound(&object), nullptr);
  EXPECT_EQ(map.size(), 1u);
  map.finish(&object);
  EXPECT_EQ(map.size(), 1u);

  // Bound again: the same entry takes the fresh task.
  Afterimage* second = afterimage_spawn(&object, 4, 0x208030, 1);
  map.bind(&object, second);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.bound(&object), second);

  // Finished: the task takes its finish flag and is still bound while it fades.
  map.finish(&object);
  EXPECT_EQ(second->stop, 1);
  EXPECT_EQ(map.bound(&object), second);

  // Unbound: the entry goes, the task is cut loose, so its end no longer writes into the map.
  map.unbind(&object);
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(second->back_ref, nullptr);
  EXPECT_EQ(second->stop, 1);
  delete second;
  EXPECT_EQ(map.bound(&object), nullptr);

  // Unbinding a task that was still running also finishes it: cut loose, it fades out by itself.
  Afterimage* third = afterimage_spawn(&object, 4, 0x208030, 1);
  map.bind(&object, third);
  ASSERT_EQ(third->stop, 0);
  map.unbind(&object);
  EXPECT_EQ(third->stop, 1);
  EXPECT_EQ(third->back_ref, nullptr);
  delete third;

  // Binding null leaves an entry that holds null.
  map.bind(&other, nullptr);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.bound(&other), nullptr);
}

TEST_F(AfterimageBindingsTest, EntriesKeepTheirTasksAcrossGrowthAndEndCleanly) {
  // Enough objects to make the map rehash several times: every task's owner handle must still be its entry,
  // so each task's end nulls exactly its own entry.
  AfterimageBindings map;
  std::vector<BObj> objects(40);
  std::vector<Afterimage*> tasks;
  for (BObj& o : objects) {
    tasks.push_back(afterimage_spawn(&o, 2, 0xFFFFFF, 0));
    map.bind(&o, tasks.back());
  }
  for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(map.bound(&objects[i]), tasks[i]) << i;
  for (std::size_t i = 0; i < objects.size(); i += 2) delete tasks[i];
  for (std::size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(map.bound(&objects[i]), i % 2 == 0 ? nullptr : tasks[i]) << i;
  }
  EXPECT_EQ(map.size(), objects.size());
}

TEST_F(AfterimageBindingsTest, TaskOutlivingTheMapNoLongerPointsIntoIt) {
  BObj object;
  Afterimage* task = afterimage_spawn(&object, 2, 0xFFFFFF, 0);
  {
    AfterimageBindings map;
    map.bind(&object, task);
  }
  EXPECT_EQ(task->back_ref, nullptr);
  delete task;  // ASan would report a write into the freed map
}

// A kind-51 behaviour in the bindings' pattern: a trailing afterimage while it runs, finished at its release.
void trailing_behaviour(Shot* shot) {
  if (shot->work1 != 0) {
    finish_bound_afterimage(shot);
    shot_release(shot);
    return;
  }
  keep_bound_afterimage(shot, 4, 0x208030, 1);
}

TEST_F(AfterimageBindingsTest, ShotBehaviourRebindsAfterItsTaskEndsAndANewShotOfTheSlotStartsClean) {
  shot_pool_create();
  Shot* shot = take_move_shot(trailing_behaviour);
  ASSERT_NE(shot, nullptr);
  trailing_behaviour(shot);
  Afterimage* first = bound_afterimage(shot);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->source, shot);
  EXPECT_EQ(first->length, 4);
  EXPECT_EQ(first->colour, (std::array<std::uint8_t, 3>{0x30, 0x80, 0x20}));  // 0xBBGGRR
  EXPECT_EQ(first->mode, 1);
  trailing_behaviour(shot);
  EXPECT_EQ(bound_afterimage(shot), first);  // one task while it lives

  delete first;  // ended by itself
  EXPECT_EQ(bound_afterimage(shot), nullptr);
  trailing_behaviour(shot);
  Afterimage* second = bound_afterimage(shot);
  ASSERT_NE(second, nullptr);

  // Released: the task is finished and fades out; the slot's next shot cuts it loose at once.
  shot->work1 = 1;
  trailing_behaviour(shot);
  EXPECT_EQ(shot->kind, 0);
  EXPECT_EQ(second->stop, 1);
  EXPECT_EQ(bound_afterimage(shot), second);
  Shot* next = take_move_shot(trailing_behaviour);
  ASSERT_EQ(next, shot);  // the lowest free slot again
  EXPECT_EQ(bound_afterimage(next), nullptr);
  EXPECT_EQ(second->back_ref, nullptr);
  delete second;
  shot_pool_destroy();
}

// ---- Element bits guard ----

TEST(ElementBitsGuardTest, AddsBitsForItsLifetimeAndRestoresTheSavedWord) {
  struct Case {
    std::uint16_t before;
    std::uint16_t bits;
    std::uint16_t during;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0x0000},  // bits 0: unchanged
      {0x0000, 0x0010, 0x0010},
      {0x0101, 0x0110, 0x0111},  // shared bits stay set
      {0x8000, 0x0001, 0x8001},  // the top bit survives the 16-bit store
  };
  for (const Case& c : cases) {
    UnitStats stats;
    stats.set_s16(kStatsAttackElements, static_cast<std::int16_t>(c.before));
    stats.set_s16(kStatsAttackElements - 2, 0x1234);  // the neighbouring word is left alone
    Unit owner;
    owner.stats = &stats;
    {
      ElementBitsGuard guard(&owner, c.bits);
      EXPECT_EQ(static_cast<std::uint16_t>(stats.s16(kStatsAttackElements)), c.during) << c.before << " " << c.bits;
    }
    EXPECT_EQ(static_cast<std::uint16_t>(stats.s16(kStatsAttackElements)), c.before);
    EXPECT_EQ(stats.s16(kStatsAttackElements - 2), 0x1234);
  }
}

TEST(ElementBitsGuardTest, NestedGuardsRestoreInReverseOrderWhateverHappenedMeanwhile) {
  UnitStats stats;
  stats.set_s16(kStatsAttackElements, 0x0001);
  Unit owner;
  owner.stats = &stats;
  {
    ElementBitsGuard outer(&owner, 0x0002);
    {
      ElementBitsGuard inner(&owner, 0x0004);
      EXPECT_EQ(stats.s16(kStatsAttackElements), 0x0007);
      stats.set_s16(kStatsAttackElements, 0x0100);  // changed by the hit meanwhile
    }
    EXPECT_EQ(stats.s16(kStatsAttackElements), 0x0003);
  }
  EXPECT_EQ(stats.s16(kStatsAttackElements), 0x0001);

  // An owner without a stats record, or no owner at all, is left alone.
  Unit bare;
  { ElementBitsGuard guard(&bare, 0x00FF); }
  { ElementBitsGuard guard(nullptr, 0x00FF); }
  EXPECT_EQ(bare.stats, nullptr);
}

// ---- Camera request at the target ----

TEST(CameraPointAtTargetTest, AsksOnlyForTheControlledMarkedMemberWithATargetInAction) {
  struct Case {
    const char* name;
    std::uint8_t camera_mark;
    std::uint8_t controlled_slot;
    bool has_target;
    bool target_out;
    bool requested;
  };
  const Case cases[] = {
      {"controlled, marked, target in action", 1, 0, true, false, true},
      {"camera mode 15 mark counts too", 2, 0, true, false, true},
      {"not the controlled member", 1, 1, true, false, false},
      {"no camera mark", 0, 0, true, false, false},
      {"no target", 1, 0, false, false, false},
      {"target out of action", 1, 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BattleHarness harness;
    harness.set_up_party_and_math();
    auto units = test::MakeBattleUnits(
        {test::PartyRecordBuilder().id(1).hp(500, 500, 500), test::PartyRecordBuilder().id(2).hp(500, 500, 500)},
        {test::PartyRecordBuilder().id(17).hp(300, 300, 300)});
    BattleGlobals& g = battle_globals();
    g.controlled_slot = c.controlled_slot;
    PartyUnit& m = *units->member(0);
    m.camera_follow = c.camera_mark;
    if (c.has_target) m.target = units->enemy(0);
    if (c.target_out) units->enemy_stats(0).set_u8(kStatsStatus, 0x01);
    m.camera_point_at_target(123);
    if (c.requested) {
      EXPECT_EQ(g.camera_request_mode, 7);
      EXPECT_EQ(g.camera_request_value, 123);  // the value as given, not derived from the distance
      EXPECT_EQ(g.camera_request_data, &m);
    } else {
      EXPECT_EQ(g.camera_request_mode, 0);
      EXPECT_EQ(g.camera_request_data, nullptr);
    }
  }
}

// The request first hands the battle camera the target as the object to keep in view beside the member it
// follows, then asks for mode 7 on the member.
TEST(CameraPointAtTargetTest, GivesTheCameraFollowingTheMemberItsTarget) {
  test::BattleHarness harness;
  harness.set_up_party_and_math();
  auto units = test::MakeBattleUnits({test::PartyRecordBuilder().id(1).hp(500, 500, 500)},
                                     {test::PartyRecordBuilder().id(17).hp(300, 300, 300)});
  BattleGlobals& g = battle_globals();
  g.camera_owner = std::make_unique<Camera>();
  g.camera = static_cast<Camera*>(g.camera_owner.get());
  g.controlled_slot = 0;
  PartyUnit& m = *units->member(0);
  m.camera_follow = 1;
  m.target = units->enemy(0);
  g.camera->focus = &m;
  m.camera_point_at_target(45);
  EXPECT_EQ(g.camera->follow, units->enemy(0));
  EXPECT_EQ(g.camera->follow_kind, 0);
  EXPECT_EQ(g.camera_request_mode, 7);
  EXPECT_EQ(g.camera_request_value, 45);
  g.camera = nullptr;
  g.camera_owner.reset();
}

}  // namespace
}  // namespace kv::game::battle
