// The obstacle volume a tilting slab keeps in step with itself, worked out by hand from its tilt (through the sine
// table of the battle image): units and the camera walk around exactly this box.
#include "game/battle/scene/stage_hazards.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/unit_base.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/battle_harness.h"

namespace kv::game::battle {
namespace {

constexpr std::int32_t kSlabX = 1575 * 4096;
constexpr std::int32_t kSlabY = -300 * 4096;
constexpr std::int32_t kSlabZ = -154 * 4096;

class HazardVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.set_up_party_and_math();
    stage_globals_reset();
    shot_pool_create();
    // Paused: the step stops right after the size and the volume are set.
    h_.g().flags = kFlagPaused;
  }
  kv::test::BattleHarness h_;
};

TEST_F(HazardVolumes, TiltingSlabShrinksItsBoxAsItTilts) {
  struct Case {
    std::int32_t tilt;
    std::int16_t half_width, height;
  };
  // s = sin(tilt): half width (s / 30 + 175) / 2, height (642 - s / 13) / 4.
  // tilt 384: s 2276 -> (75 + 175) / 2 = 125, (642 - 175) / 4 = 116.
  // tilt 512: s 2896 -> (96 + 175) / 2 = 135, (642 - 222) / 4 = 105.
  // tilt 1024: s 4096 -> (136 + 175) / 2 = 155, (642 - 315) / 4 = 81.
  const std::array<Case, 3> cases{{{384, 125, 116}, {512, 135, 105}, {1024, 155, 81}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tilt);
    Shot* slab = shot_spawn(kShotTiltingSlab);
    ASSERT_NE(slab, nullptr);
    slab->work0 = 1;  // slab 1: volume 22
    slab->work1 = c.tilt;
    slab->x = kSlabX;
    slab->y = kSlabY;
    slab->z = kSlabZ;
    slab->lift = 77;
    EXPECT_EQ(slab->update_stage_kinds(), 1);
    EXPECT_EQ(slab->half_width, c.half_width);
    EXPECT_EQ(slab->height, c.height);
    EXPECT_EQ(slab->half_depth, 80);
    EXPECT_EQ(slab->lift, 0);
    const StageVolume& v = stage_globals().volumes[22];
    EXPECT_EQ(v.kind, kVolumeSlab);
    EXPECT_EQ(v.x0, kSlabX - c.half_width * 8192);
    EXPECT_EQ(v.x1, kSlabX + c.half_width * 8192);
    EXPECT_EQ(v.y0, kSlabY - c.height * 16384);
    EXPECT_EQ(v.y1, kSlabY);
    EXPECT_EQ(v.z0, kSlabZ - 80 * 8192);
    EXPECT_EQ(v.z1, kSlabZ + 80 * 8192);
    EXPECT_EQ(stage_globals().volumes[23].kind, kVolumeUnused);
    shot_release(slab);
  }
}

TEST_F(HazardVolumes, AUnitWalkingIntoATiltingSlabIsStoppedByItsBox) {
  // The slab (slab 0, volume 23) at tilt 512 stands 270 units either side of x 1575: its box starts at x 1305.
  // Its height runs from -720 to -300, its depth -154 +- 160.
  stage_globals().area = {-4000 * 4096, -4000 * 4096, 4000 * 4096, 4000 * 4096};
  Shot* slab = shot_spawn(kShotTiltingSlab);
  ASSERT_NE(slab, nullptr);
  slab->work1 = 512;
  slab->x = kSlabX;
  slab->y = kSlabY;
  slab->z = kSlabZ;
  slab->update_stage_kinds();
  ASSERT_EQ(stage_globals().volumes[23].kind, kVolumeSlab);
  // A member 8 units wide each way and 16 tall at x 1285, y -300: its box ends at 1293, short of 1305.
  auto units = kv::test::MakeBattleUnits({kv::test::PartyRecordBuilder().id(1).hp(500, 500, 500)});
  PartyUnit& m = *units->member(0);
  m.x = 1285 * 4096;
  m.y = kSlabY;
  m.z = kSlabZ;
  m.half_width = 4;
  m.height = 4;
  m.half_depth = 4;
  EXPECT_EQ(m.test_move({0, 0, 0}, kMoveVolumes), nullptr);
  EXPECT_EQ(m.test_move({10 * 4096, 0, 0}, kMoveVolumes), nullptr);  // box to 1303: still short
  EXPECT_EQ(m.test_move({20 * 4096, 0, 0}, kMoveVolumes), stage_wall());  // box to 1313: inside the slab's
  shot_release(slab);
}

}  // namespace
}  // namespace kv::game::battle
