// The Hounddog's shot and the Salamander's flames, each slot driven directly on a KindFight: where they leave,
// where they fly and what they carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
namespace hound_fx = kv::test::enemies;

// One enemy made by `create` (type `type`, 800 HP) at the origin facing +x, member 0 `gap` units ahead without a
// body, `frames` one-tick frames without attack boxes, 96 sounds.
hound_fx::FightOptions hound_kind_options(hound_fx::Create create, std::int16_t type, std::int32_t gap,
                                          int frames = 8) {
  hound_fx::FightOptions o;
  o.makers = {create};
  o.enemies = {PartyRecordBuilder().id(type).hp(800, 800, 800).field(3, 40, 40, 40)};
  o.sound_effects = 96;
  o.seed = 20261215;
  o.frames = frames;
  o.first_boxed = frames;
  o.gap = gap;
  o.member_body = false;
  return o;
}

// The live attack shots (kind 22) of the pool.
std::size_t hound_attack_shots() { return hound_fx::live_shots(22).size(); }

// ---- Hounddog ----

// Kind 4: from frame index 1, once, sound 31 and a shot of animation 8 from 64 units ahead and 60 up at its
// target, life 30.
TEST(HounddogShot, ShotFromFrameOne) {
  hound_fx::KindFight fight(hound_kind_options(create_enemy_hounddog, 147, 400));
  EnemyUnit& h = fight.enemy(0);
  fight.runner->start_enemy_action(4);
  bool heard = false;
  for (int f = 0; f < 8 && hound_attack_shots() == 0; ++f) {
    fight.runner->sounds().clear();
    h.update();
    heard = fight.runner->sounds().heard(31);
  }
  ASSERT_EQ(hound_attack_shots(), 1u);
  EXPECT_TRUE(heard);
  EXPECT_EQ(h.frame, 1);
  EXPECT_EQ(h.anim, 7);
  const Shot& s = *hound_fx::live_shots(22)[0];
  EXPECT_EQ(s.x, hound_fx::units(64));
  EXPECT_EQ(s.y, -hound_fx::units(60));
  EXPECT_EQ(s.anim, 8);
  EXPECT_EQ(static_cast<std::uint32_t>(s.work2) >> 16, 30u);
  EXPECT_EQ(s.target, &fight.member(0));
  EXPECT_EQ(s.owner, &h);
  for (int f = 0; f < 10 && h.state == 12; ++f) h.update();
  EXPECT_EQ(h.state, 0);
  EXPECT_EQ(hound_attack_shots(), 1u);
}

// ---- Salamander ----

// A flame: from 256 units ahead and 64 up toward a point 560 ahead, off by random_between(-0x8000, 0x20000) in y
// and random_between(-0x40000, 0x40000) in z (drawn in that order), speed 18, life 54, flags 6 (no shadow), piercing,
// power 256, hit sprite 2 (six of them), no target; its attribute by type: 4 for 113, 114 and 163, 2 for 115 and
// 116, 0x100 for 164 and 165, else 0.
TEST(SalamanderBreath, FlameAimAndAttributeByType) {
  struct Case {
    std::int16_t type;
    std::uint16_t attr;
  };
  for (const Case c : {Case{113, 4}, Case{114, 4}, Case{163, 4}, Case{115, 2}, Case{116, 2}, Case{164, 0x100},
                       Case{165, 0x100}, Case{117, 0}}) {
    SCOPED_TRACE(c.type);
    hound_fx::KindFight fight(hound_kind_options(create_enemy_salamander, c.type, 3000, 200));
    EnemyUnit& s = fight.enemy(0);
    fight.runner->start_enemy_action(2);
    fight.runner->sounds().clear();
    for (int f = 0; f < 30 && signed_frame(s) < 10; ++f) s.update();  // B = 1 after frame index 10
    ASSERT_EQ(hound_attack_shots(), 0u);
    EXPECT_TRUE(fight.runner->sounds().heard(45));  // the flame sound starts at frame index 10
    RngDrawLog draws;
    s.update();
    ASSERT_EQ(hound_attack_shots(), 1u);
    const std::vector<std::uint32_t> v = draws.values();
    ASSERT_EQ(v.size(), 2u);
    const std::int32_t dy = -0x8000 + static_cast<std::int32_t>(v[0] % 0x28000u);
    const std::int32_t dz = -0x40000 + static_cast<std::int32_t>(v[1] % 0x80000u);
    const Vec4 start{s.x + hound_fx::units(256), s.y - hound_fx::units(64), s.z, 0};
    const Vec4 aim{s.x + hound_fx::units(560), start[1] + dy, start[2] + dz, 0};
    Vec4 step{};
    step_toward(step, start, aim, runtime::Whole{18});
    const Shot& f = *hound_fx::live_shots(22)[0];
    EXPECT_EQ(f.x, start[0]);
    EXPECT_EQ(f.y, start[1]);
    EXPECT_EQ(f.z, start[2]);
    EXPECT_EQ(f.velocity[0], step[0]);
    EXPECT_EQ(f.velocity[1], step[1]);
    EXPECT_EQ(f.velocity[2], step[2]);
    EXPECT_EQ(f.target, nullptr);
    EXPECT_EQ(f.anim, 6);
    EXPECT_EQ(static_cast<std::uint32_t>(f.work2) >> 16, 54u);
    EXPECT_EQ(static_cast<std::uint32_t>(f.work4) & 0x100007u, 6u);  // hit test and fade, no shadow
    EXPECT_NE(f.trail_sprite & 0x80, 0);                             // piercing
    EXPECT_EQ(f.param0, 256);
    EXPECT_EQ(f.param1 & 0xFFFF, 2);
    EXPECT_EQ(f.param2 & 0xFFFF, 6);
    EXPECT_EQ(f.aux, c.attr);
  }
}

}  // namespace
}  // namespace kv::game::battle
