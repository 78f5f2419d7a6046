// The Gelatin's shots, each slot driven directly on a KindFight: the blob it fires at its target and the ring of
// 32 shots of its burst.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::PartyRecordBuilder;
namespace gelatin_fx = kv::test::enemies;

// One enemy made by `create` (type `type`, `hp` of `max_hp` HP) at the origin facing +x, member 0 `gap` units
// ahead, eight one-tick frames, 96 sounds.
gelatin_fx::FightOptions gelatin_kind_options(gelatin_fx::Create create, std::int16_t type, std::int32_t gap,
                                              std::int32_t max_hp, std::int32_t hp) {
  gelatin_fx::FightOptions o;
  o.makers = {create};
  o.enemies.push_back(PartyRecordBuilder().id(type).hp(max_hp, max_hp, hp).field(3, 40, 40, 40));
  o.sound_effects = 96;
  o.seed = 20261215;
  o.frames = 8;
  o.first_boxed = 8;
  o.gap = gap;
  o.member_body = false;
  return o;
}

// Kind 1: a blob from frame index 3, 64 units ahead and 80 up: sound 60, shot animation 7, life 40, the usual
// attack flags, 32 units a tick at its target; once per action.
TEST(GelatinActions, BlobShotFromFrameThree) {
  gelatin_fx::KindFight fight(gelatin_kind_options(create_enemy_gelatin, 95, 400, 500, 500));
  EnemyUnit& g = fight.enemy(0);
  fight.runner->start_enemy_action(1);
  int frames = 0;
  while (gelatin_fx::live_shots(22).empty() && frames < 8) {
    fight.runner->sounds().clear();
    g.update();
    ++frames;
  }
  ASSERT_EQ(gelatin_fx::live_shots(22).size(), 1u);
  EXPECT_EQ(g.anim, 4);
  EXPECT_EQ(g.frame, 3);
  EXPECT_TRUE(fight.runner->sounds().heard(60));
  const Shot& s = *gelatin_fx::live_shots(22)[0];
  EXPECT_EQ(s.x, gelatin_fx::units(64));
  EXPECT_EQ(s.y, -gelatin_fx::units(80));
  EXPECT_EQ(s.anim, 7);
  EXPECT_EQ(static_cast<std::uint32_t>(s.work2) >> 16, 40u);
  EXPECT_EQ(s.target, &fight.member(0));
  EXPECT_EQ(static_cast<std::uint32_t>(s.work4) & ~kAttackLife, kAttackUsual);
  // 32 units a tick toward the member's aim point (its x + 2 x its width, 2 x its height up).
  const PartyUnit& m = fight.member(0);
  Vec4 step{};
  step_toward(step, {s.x, s.y, s.z, 0}, {m.x + 8192 * m.half_width, m.y - 8192 * m.height, m.z, 0}, runtime::Whole{32});
  EXPECT_EQ(s.velocity, (std::array<std::int32_t, 3>{step[0], step[1], step[2]}));
  for (int f = 0; f < 10 && g.state == 9; ++f) g.update();
  EXPECT_EQ(g.state, 0);
  EXPECT_EQ(gelatin_fx::live_shots(22).size(), 1u);
}

// Kind 4, the burst: from frame index 4, once, sounds 80, 52 and 41 and 32 shots from its centre (half its body
// height, 2 x its height field in units, above its feet) toward points 256 units out on a circle at angles 0,
// 128, ..., 3968, speed 8, life 512, no target; when the animation ends it leaves quietly (pending
// knock-out 2) with 0 HP.
TEST(GelatinActions, BurstFiresARingOf32AndLeaves) {
  gelatin_fx::KindFight fight(gelatin_kind_options(create_enemy_gelatin, 95, 600, 500, 300));
  EnemyUnit& g = fight.enemy(0);
  fight.runner->start_enemy_action(4);
  bool heard80 = false, heard52 = false, heard41 = false;
  int frames = 0;
  while (gelatin_fx::live_shots(22).empty() && frames < 8) {
    fight.runner->sounds().clear();
    g.update();
    ++frames;
    heard80 = fight.runner->sounds().heard(80);
    heard52 = fight.runner->sounds().heard(52);
    heard41 = fight.runner->sounds().heard(41);
  }
  EXPECT_EQ(g.anim, 6);
  EXPECT_EQ(g.frame, 4);
  EXPECT_TRUE(heard80 && heard52 && heard41);
  const std::vector<Shot*> shots = gelatin_fx::live_shots(22);
  ASSERT_EQ(shots.size(), 32u);
  const Vec4 centre{g.x, g.y - 2 * 4096 * g.height, g.z, 0};
  for (std::size_t k = 0; k < shots.size(); ++k) {
    SCOPED_TRACE(k);
    const std::int32_t a = static_cast<std::int32_t>(k) * 128;
    const Vec4 aim{g.x + battle_cos(a) * 256, centre[1], g.z + battle_sin(a) * 256, 0};
    Vec4 v{};
    step_toward(v, centre, aim, runtime::Whole{8});
    const Shot& s = *shots[k];
    EXPECT_EQ(s.x, centre[0]);
    EXPECT_EQ(s.y, centre[1]);
    EXPECT_EQ(s.z, centre[2]);
    EXPECT_EQ(s.target, nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(s.work2) >> 16, 512u);
    EXPECT_EQ(s.velocity[0], v[0]);
    EXPECT_EQ(s.velocity[2], v[2]);
  }
  std::size_t particles = 0;
  for (const Particle& p : particle_pool()) particles += p.kind != 0 ? 1 : 0;
  EXPECT_EQ(particles, 1u);  // the shock ring
  for (int f = 0; f < 10 && g.pending_state == 0; ++f) g.update();
  EXPECT_EQ(gelatin_fx::live_shots(22).size(), 32u);
  EXPECT_EQ(g.pending_state, 2);
  EXPECT_EQ(hp_of(g), 0);
  // The next frame takes it out of the fight without the knock-out fall.
  g.update();
  EXPECT_EQ(g.removed, 1);
  EXPECT_NE(g.state, 6);
}

}  // namespace
}  // namespace kv::game::battle
