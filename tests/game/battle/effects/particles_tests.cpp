// Tests of the particle pool: taking and freeing slots, the spawners' fields and draw, the end of every kind,
// holds and pauses, the streak and ring packets read back from the scene list, and the report of unknown kinds.
#include "game/battle/effects/particles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/model_render.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

class ParticlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::rng_reset();
    scene_ = kv::test::MakeBattleScene(62000, 1569);
    // The straight view over the battle's default GTE set-up, the view matrix the rolled one.
    gte_default_setup();
    kv::test::SetStraightView();
    view_globals().view_matrix = view_globals().rolled_view_matrix;
    particle_pool_create();
  }
  void TearDown() override {
    particle_pool_destroy();
    kv::test::ResetBattleScene();
    runtime::rng_reset();
  }
  // One frame of the particles with a fresh scene table; the packets drawn.
  static std::vector<kv::test::BattleOtPacket> frame() {
    DrawList* list = battle_globals().scene_list;
    list->ot = psyq::ot_clear(list->ot_slot);
    scene_packet_bytes() = 0;
    update_particles();
    return kv::test::ReadBattleOt(*list);
  }
  // Frames until the particle's slot is free (at most limit); 0 when it never ends.
  static int frames_to_end(const Particle* p, int limit) {
    for (int f = 1; f <= limit; ++f) {
      frame();
      if (p->kind == 0) return f;
    }
    return 0;
  }
  kv::test::BattleScene scene_;
};

const Vec4 kAhead{0, 0, 100 * kUnit, 0};  // 100 units in front of the eye

TEST_F(ParticlesTest, PoolHandsOutSlotsInOrderAndNothingOutsideABattle) {
  // particle_take keeps the position and the spare words of vel and aux and clears the rest.
  Particle& first = particle_pool()[0];
  first.pos = {1, 2, 3, 4};
  first.vel = {5, 6, 7, 8};
  first.aux = {9, 10, 11, 12};
  first.life = 99;
  battle_globals().flags = kFlagSpellCast;
  Particle* p = particle_take(kParticleFalling);
  ASSERT_EQ(p, &first);
  EXPECT_EQ(p->kind, kParticleFalling);
  EXPECT_EQ(p->keeps_running, 1);
  EXPECT_EQ(p->pos, (Vec4{1, 2, 3, 4}));
  EXPECT_EQ(p->vel, (Vec4{0, 0, 0, 8}));
  EXPECT_EQ(p->aux, (Vec4{0, 0, 0, 12}));
  EXPECT_EQ(p->life, 0);
  battle_globals().flags = 0;

  for (int i = 1; i < kParticleSlots; ++i) ASSERT_NE(particle_take(kParticleFlake), nullptr) << i;
  EXPECT_EQ(particle_take(kParticleFlake), nullptr);
  EXPECT_EQ(particle_spawn_2(kAhead, {}, 0, 0, 0, 10), nullptr);
  particle_free(&particle_pool()[57]);
  particle_free(nullptr);
  EXPECT_EQ(particle_spawn_2(kAhead, {}, 0, 0, 0, 10), &particle_pool()[57]);
  EXPECT_EQ(particle_pool()[57].keeps_running, 0);

  // Recreating the pool empties it; without a pool nothing is handed out and the update does nothing.
  particle_pool_create();
  EXPECT_EQ(particle_pool()[57].kind, 0);
  particle_pool_destroy();
  EXPECT_TRUE(particle_pool().empty());
  EXPECT_EQ(particle_take(kParticleRing), nullptr);
  EXPECT_EQ(particle_spawn_1(kAhead, kAhead, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(particle_spawn_3(kAhead, 4, 0, 0, 10, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(particle_spawn_4(kAhead, 0, 0, 0, 0, 0, 0, 10), nullptr);
  EXPECT_EQ(particle_spawn_at(kAhead, {}, 0, 0, 10), nullptr);
  update_particles();
}

TEST_F(ParticlesTest, SpawnersFillTheirFieldsAndTheFlakeDrawsItsAngleLast) {
  const Particle* a = particle_spawn_1(kAhead, {1, 2, 3, 4}, 11, 12, 13, 14, 15);
  EXPECT_EQ(a->aux, (Vec4{1, 2, 3, 4}));
  EXPECT_EQ((std::array<int, 5>{a->c0, a->c1, a->span, a->life, a->param}), (std::array<int, 5>{11, 12, 13, 14, 15}));
  const Particle* b = particle_spawn_2(kAhead, {5, 6, 7, 8}, 21, 22, 23, 24);
  EXPECT_EQ(b->vel, (Vec4{5, 6, 7, 8}));
  EXPECT_EQ((std::array<int, 4>{b->c0, b->c1, b->span, b->life}), (std::array<int, 4>{21, 22, 23, 24}));
  const Particle* c = particle_spawn_3(kAhead, 31, 32, 33, 34, 35, 36, 37, 38);
  EXPECT_EQ((std::array<int, 8>{c->param, c->c0, c->c1, c->life, c->aux[0], c->aux[1], c->span, c->aux[2]}),
            (std::array<int, 8>{31, 32, 33, 34, 35, 36, 37, 38}));
  const Particle* d = particle_spawn_4(kAhead, 41, 42, 43, 44, 45, 46, 47);
  EXPECT_EQ((std::array<int, 8>{d->param, d->c0, d->c1, d->aux[0], d->aux[1], d->aux[2], d->life, d->span}),
            (std::array<int, 8>{41, 42, 43, 44, 0, 45, 46, 47}));
  EXPECT_EQ(d->pos, kAhead);

  const auto log = kv::test::RngDrawLog::Scripted({5000});
  const Particle* e = particle_spawn_at(kAhead, {1, 2, 3, 0}, 51, 52, 53);
  EXPECT_EQ(log.count(), 1u);
  EXPECT_EQ(e->param, 5000 % 4096);
  EXPECT_EQ((std::array<int, 3>{e->c0, e->c1, e->life}), (std::array<int, 3>{51, 52, 53}));
}

TEST_F(ParticlesTest, EveryKindEndsByItself) {
  struct Case {
    const char* name;
    Particle* (*spawn)();
    int frames;  // frame at which the slot is freed
    Vec4 end_pos;
  };
  const Case cases[] = {
      // Speed 30 units a tick toward a point 100 units off: at 90 units 30 >= 10 ends it on the target.
      {"homing",
       [] {
         return particle_spawn_1(kAhead, {100 * kUnit, 0, 100 * kUnit, 0}, 0xFF, 0xFF, 0, 30 * kUnit, 0);
       },
       3,
       {100 * kUnit, 0, 100 * kUnit, 0}},
      // Thrown up at 3 units a tick and pulled down by 1536 a tick: y after n ticks is -12288 n + 768 n (n - 1),
      // 0 after 17 and above the floor after 18.
      {"falling",
       [] {
         return particle_spawn_2(kAhead, {0, -3 * kUnit, 0, 0}, 0xFF, 0xFF, 4, 100);
       },
       18,
       {0, 13824, 100 * kUnit, 0}},
      {"falling out of time",
       [] {
         return particle_spawn_2(kAhead, {0, -3 * kUnit, 0, 0}, 0xFF, 0xFF, 4, 5);
       },
       5,
       {0, -12288 * 5 + 768 * 20, 100 * kUnit, 0}},
      {"ring", [] { return particle_spawn_3(kAhead, 4, 5, 1, 5, 0xFF, 0xFF, 10, 0); }, 5, kAhead},
      // Ticks 2: the counter passes 0 after 2 frames and ends below -64 after 67.
      {"ray", [] { return particle_spawn_4(kAhead, 0, 0, 40 * kUnit, 10, 10, 0xFFFFFF, 2); }, 67, kAhead},
      // High above the floor: falls 2048 x (0 + 1 + ... + 9) in its 10 ticks.
      {"flake out of time",
       [] {
         return particle_spawn_at({0, -1000 * kUnit, 100 * kUnit, 0}, {}, 0xFFFFFF, 8, 10);
       },
       10,
       {0, -1000 * kUnit + 2048 * 45, 100 * kUnit, 0}},
      {"flake on the floor",
       [] {
         return particle_spawn_at({0, -1, 100 * kUnit, 0}, {}, 0xFFFFFF, 8, 100);
       },
       2,
       {0, 2047, 100 * kUnit, 0}},
  };
  for (const Case& c : cases) {
    Particle* p = c.spawn();
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(frames_to_end(p, 200), c.frames) << c.name;
    EXPECT_EQ(p->pos, c.end_pos) << c.name;
  }
}

TEST_F(ParticlesTest, RayGrowsToItsLongestAndDimsPastZero) {
  Particle* p = particle_spawn_4(kAhead, 0, 0, 100, 10, 20, 0x0000FF, 2);
  frame();
  EXPECT_EQ(p->aux[1], 32);
  EXPECT_EQ(p->param, 10);
  EXPECT_EQ(p->c0, 20);
  frame();
  frame();
  frame();
  EXPECT_EQ(p->aux[1], 100);
  EXPECT_EQ(p->span, -2);
  // Still drawn after its counter passed 0: one triangle at the front entry.
  const auto packets = frame();
  EXPECT_FALSE(packets.empty());
  for (const auto& packet : packets) EXPECT_EQ(packet.entry, 1552);
}

TEST_F(ParticlesTest, HeldAndPausedParticlesStayPutButPausedOnesStillDraw) {
  struct Case {
    const char* name;
    std::uint16_t kind;
    std::uint8_t spawn_flags;  // battle flags at spawn (0x40 makes it keep running)
    std::uint8_t flags;
    std::uint8_t hold;
    bool moves;
  };
  const Case cases[] = {
      {"held", kParticleFalling, 0, 0, 1, false},
      {"held, spawned in a cast", kParticleFalling, kFlagSpellCast, 0, 1, true},
      {"homing in a menu", kParticleHoming, 0, kFlagMenu, 0, false},
      {"falling in a menu", kParticleFalling, 0, kFlagMenu, 0, true},
      {"falling in a pause", kParticleFalling, 0, kFlagPaused, 0, false},
      {"flake in a freeze", kParticleFlake, 0, kFlagFrozen, 0, false},
      {"ring in a cast", kParticleRing, 0, kFlagSpellCast, 0, false},
      {"ring spawned in a cast", kParticleRing, kFlagSpellCast, kFlagSpellCast, 0, true},
      {"ray in a cast", kParticleRay, 0, kFlagSpellCast, 0, true},
  };
  BattleGlobals& g = battle_globals();
  for (const Case& c : cases) {
    particle_pool_create();
    g.flags = c.spawn_flags;
    Particle* p = nullptr;
    switch (c.kind) {
      case kParticleHoming:
        p = particle_spawn_1(kAhead, {0, 0, 200 * kUnit, 0}, 0xFF, 0xFF, 4, kUnit, 0);
        break;
      case kParticleFalling:
        p = particle_spawn_2(kAhead, {kUnit, -kUnit, 0, 0}, 0xFF, 0xFF, 4, 50);
        break;
      case kParticleRing:
        p = particle_spawn_3(kAhead, 4, 5, 1, 50, 0xFF, 0xFF, 10, 0);
        break;
      case kParticleRay:
        p = particle_spawn_4(kAhead, 0, 0, 40, 10, 10, 0xFF, 50);
        break;
      default:
        p = particle_spawn_at(kAhead, {kUnit, 0, 0, 0}, 0xFFFFFF, 8, 50);
        break;
    }
    ASSERT_NE(p, nullptr);
    g.flags = c.flags;
    g.particle_hold = c.hold;
    const Particle before = *p;
    const auto packets = frame();
    const bool moved = p->pos != before.pos || p->life != before.life || p->span != before.span;
    EXPECT_EQ(moved, c.moves) << c.name;
    EXPECT_EQ(packets.empty(), c.hold != 0 && !c.moves) << c.name;
    g.particle_hold = 0;
  }
}

TEST_F(ParticlesTest, StreakIsAShadedLineFromHeadToTailOnScreenOnly) {
  struct Case {
    std::int32_t length;  // whole units along the motion
    bool drawn;
  };
  // 400 units ahead, so that H 512 stays below 2 z and the GTE's divide does not saturate.
  const Vec4 far{0, 0, 400 * kUnit, 0};
  for (const Case c : {Case{20, true}, Case{500, false}}) {
    particle_pool_create();
    particle_spawn_2(far, {64 * kUnit, 0, 0, 0}, 0x123456, 0x654321, c.length, 50);  // normalised to (4096, 0, 0)
    const auto packets = frame();
    if (!c.drawn) {
      // The end point at x 160 + 640 lies right of 379.
      EXPECT_TRUE(packets.empty());
      EXPECT_EQ(scene_packet_bytes(), 0);
      continue;
    }
    // Depth 256 x (4 x 400) >> 12 = 100: entry 1558 - 100 / 32; the mode packet is drawn first.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].entry, 1555);
    EXPECT_EQ(packets[0].words[0] >> 24, 0xE1u);
    EXPECT_EQ(packets[0].words[0] & 0x60u, 0x20u);
    EXPECT_EQ(packets[1].entry, 1555);
    EXPECT_EQ(packets[1].words, (std::vector<std::uint32_t>{0x52123456u, 160u | (120u << 16), 0x654321u,
                                                            (160u + 25u) | (120u << 16)}));  // 512 x 20 / 400
    EXPECT_EQ(scene_packet_bytes(), 32);
  }
}

TEST_F(ParticlesTest, RingDimsInItsLastThirtyTwoTicks) {
  struct Case {
    std::int32_t life;
    std::uint32_t inner;
    std::uint32_t outer;
  };
  // 255 x 124 / 256 = 123 and 128 x 124 / 256 = 62 at 31 ticks.
  for (const Case c : {Case{40, 0x0000FF, 0x800000}, Case{31, 0x00007B, 0x3E0000}}) {
    particle_pool_create();
    particle_spawn_3(kAhead, 4, 5, 1, c.life, 0x800000, 0x0000FF, 10, 0);
    const auto packets = frame();
    ASSERT_EQ(packets.size(), 8u) << c.life;  // four quads, each with its mode packet
    int quads = 0;
    for (const auto& packet : packets) {
      if (packet.words[0] >> 24 != 0x3A) continue;
      ++quads;
      EXPECT_EQ(packet.words[0] & 0xFFFFFFu, c.inner);
      EXPECT_EQ(packet.words[2], c.inner);
      EXPECT_EQ(packet.words[4], c.outer);
      EXPECT_EQ(packet.words[6], c.outer);
      EXPECT_GE(packet.entry, 1552);
      EXPECT_LE(packet.entry, 1558);
    }
    EXPECT_EQ(quads, 4);
    EXPECT_EQ(scene_packet_bytes(), 4 * 48);
  }
}

TEST_F(ParticlesTest, UnknownKindIsReportedOnceAndRemovedEachTime) {
  const kv::test::LogCapture log;
  Particle* p = particle_take(7);
  frame();
  EXPECT_EQ(p->kind, 0);
  // Met again, it is removed again without a second report.
  p = particle_take(7);
  frame();
  EXPECT_EQ(p->kind, 0);
  const std::string line = "[port] battle: particle kind 7 not drawn yet (removed)";
  const auto at = log.text().find(line);
  ASSERT_NE(at, std::string::npos) << log.text();
  EXPECT_EQ(log.text().find(line, at + 1), std::string::npos);
  EXPECT_EQ(runtime::warned_keys().count("battle-particle-7"), 1u);
}

}  // namespace
}  // namespace kv::game::battle
