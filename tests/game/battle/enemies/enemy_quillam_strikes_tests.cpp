// The Quillam's strikes with a frame index set by hand and an attack box laid on the member (no sprite set, so
// the draw leaves both alone): the knock-back of its sweeps and what its leap's blows and slam leave behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::PartyRecordBuilder;
namespace quillam_fx = kv::test::enemies;

// A Quillam (type 140, 5000 HP, attack 40) at the origin facing +x with the member 30 units ahead, its body box
// also the Quillam's live attack box; no sprite set; the screen anchors exist (the sparks belong to them).
class QuillamContact {
 public:
  QuillamContact() {
    quillam_fx::FightOptions o;
    o.makers = {create_enemy_quillam};
    o.enemies = {PartyRecordBuilder().id(140).hp(5000, 5000, 5000).field(3, 40, 40, 40)};
    o.sound_effects = 96;
    o.seed = 20261215;
    o.frames = 0;
    o.gap = 30;
    fight = std::make_unique<quillam_fx::KindFight>(o);
    for (auto& a : battle_globals().anchors) {
      if (a == nullptr) a = std::make_unique<BObj>();
    }
  }
  ~QuillamContact() {
    effect_tasks_destroy_all();
    fight.reset();
  }
  QuillamContact(const QuillamContact&) = delete;
  QuillamContact& operator=(const QuillamContact&) = delete;

  EnemyUnit& quillam() { return fight->enemy(0); }
  PartyUnit& member() { return fight->member(0); }
  // Starts action `kind` on the member, then sets the frame index (the draw keeps it: there is no sprite set)
  // and lays the attack box on the member.
  void start(std::int32_t kind, std::uint8_t frame) {
    fight->runner->start_enemy_action(kind);
    quillam().frame = frame;
    fight->contact(true);
    member().untouchable = 0;
    fight->runner->sounds().clear();
  }
  bool heard(std::uint32_t id) { return fight->runner->sounds().heard(id); }

  std::unique_ptr<quillam_fx::KindFight> fight;
};

// The sweep (kind 2) knocks up and away: 455 above the horizontal, away from where it faces (-455 facing right,
// 2503 facing left), so the member is pushed up and along the facing.
TEST(QuillamStrikeContact, SweepKnocksUpAndAlongItsFacing) {
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "facing right" : "facing left");
    QuillamContact q;
    q.start(2, 3);
    q.quillam().facing = {right ? 0x40000 : -0x40000, 0, 0};
    const std::int32_t hp = hp_of(q.member());
    q.quillam().attack_2();
    ASSERT_LT(hp_of(q.member()), hp);
    EXPECT_LT(q.member().push[1], 0);
    EXPECT_EQ(q.member().push[0] > 0, right);
  }
}

// The rising strike (kind 3) pushes straight away along x (angle 9999) before frame index 4 and up and away from
// frame 4 on. While its hit-done flag stands the blow is not dealt again; once the attack boxes are gone the
// flag is cleared for the next blow.
TEST(QuillamStrikeContact, RisingStrikeAngleByFrameAndItsHitDoneFlag) {
  for (const std::uint8_t frame : {std::uint8_t{3}, std::uint8_t{4}}) {
    SCOPED_TRACE(int(frame));
    QuillamContact q;
    q.start(3, frame);
    const std::int32_t hp = hp_of(q.member());
    q.quillam().attack_3();
    ASSERT_LT(hp_of(q.member()), hp);
    EXPECT_GT(q.member().push[0], 0);
    if (frame < 4) {
      EXPECT_EQ(q.member().push[1], 0);
    } else {
      EXPECT_LT(q.member().push[1], 0);
    }
  }
  QuillamContact q;
  q.start(3, 2);
  q.quillam().hit_landed = 1;
  const std::int32_t hp = hp_of(q.member());
  q.quillam().attack_3();
  EXPECT_EQ(hp_of(q.member()), hp);
  EXPECT_EQ(q.quillam().hit_landed, 1);  // the attack box is still live
  q.fight->contact(false);
  q.quillam().attack_3();
  EXPECT_EQ(q.quillam().hit_landed, 0);
}

// The leap's blows by frame index: before frame 5 a plain blow and nothing more; 5 to 12 a spark of kind 9 at the
// hit point; from 13 the slam: a spark of kind 10, sounds 80 and 33, 24 debris sprites of kind 13 and two
// kind-17 rings at the member's feet, the first sharing the Quillam's sprite set with animation 10 and x speed 11.
TEST(QuillamStrikeContact, LeapBlowsAndTheSlamByFrame) {
  struct Case {
    std::uint8_t frame;
    std::size_t sparks9, sparks10, debris, rings;
  };
  for (const Case c : {Case{4, 0, 0, 0, 0}, Case{5, 1, 0, 0, 0}, Case{12, 1, 0, 0, 0}, Case{13, 0, 1, 24, 2}}) {
    SCOPED_TRACE(int(c.frame));
    QuillamContact q;
    q.start(4, c.frame);
    q.quillam().action_counter_b = 1;  // already took off and landed
    q.quillam().launched = 0;
    const std::int32_t hp = hp_of(q.member());
    q.quillam().attack_4();
    ASSERT_LT(hp_of(q.member()), hp);
    EXPECT_EQ(quillam_fx::live_sprites(9).size(), c.sparks9);
    EXPECT_EQ(quillam_fx::live_sprites(10).size(), c.sparks10);
    EXPECT_EQ(quillam_fx::live_sprites(13).size(), c.debris);
    const std::vector<Shot*> rings = quillam_fx::live_shots(17);
    ASSERT_EQ(rings.size(), c.rings);
    EXPECT_EQ(q.heard(33), c.rings != 0);
    for (Sprite* s : quillam_fx::live_sprites(c.frame >= 13 ? 10 : 9)) {
      EXPECT_EQ(s->depth_bias, 3);
      EXPECT_EQ(s->scale_x, 8192);
      EXPECT_EQ(s->scale_y, 8192);
    }
    if (c.rings != 0) {
      EXPECT_TRUE(q.heard(80));
      EXPECT_EQ(rings[0]->x, q.member().x);
      EXPECT_EQ(rings[0]->z, q.member().z);
      EXPECT_EQ(rings[0]->anim, 10);
      EXPECT_EQ(rings[0]->velocity[0], 11);
      EXPECT_EQ(rings[0]->sprite_set, q.quillam().sprite_set);
    }
  }
}

}  // namespace
}  // namespace kv::game::battle
