// Tests of the shot behaviours: the dispatch with its cut-in rule and the report of unknown kinds, and how each
// kind of the behaviours file (aura, blade, dome, ring, debris, beam, callbacks) moves, grows and ends, run
// through the pool update.
#include "game/battle/effects/shot_behaviours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/shot_test_fixture.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

class ShotBehaviourTest : public kv::test::ShotPoolTest {
 protected:
  /// A pooled shot of the kind at (x, y, z) in 1.12.
  static Shot& take(std::uint16_t kind, std::int32_t x = 0, std::int32_t y = 0, std::int32_t z = 0) {
    Shot* s = shot_spawn(kind);
    EXPECT_NE(s, nullptr);
    s->x = x;
    s->y = y;
    s->z = z;
    return *s;
  }
  /// A pooled shot of the kind with freeze switch `aux`, for one frame of 3 ticks under the battle flags.
  static Shot& take_switched(std::uint16_t kind, std::uint8_t flags, std::uint16_t aux) {
    battle_globals().flags = flags;
    battle_globals().ticks = 3;
    Shot& s = take(kind);
    s.aux = aux;
    s.work0 = 4;
    return s;
  }
  /// Member 0 and enemy 0 with 1000 HP and a body box of +-40 units around their places.
  void make_units() {
    kv::test::PartyRecordBuilder fighter;
    fighter.id(1).hp(1000, 1000, 1000).field(3, 100, 100, 100).field(4, 10, 10, 10);
    units_ = kv::test::MakeBattleUnits({fighter}, {fighter});
    for (Unit* u : {static_cast<Unit*>(units_->member(0)), static_cast<Unit*>(units_->enemy(0))}) {
      u->boxes[0] = {Vec4{u->x - 40 * kUnit, u->y - 80 * kUnit, u->z - 40 * kUnit, 0},
                     Vec4{u->x + 40 * kUnit, u->y, u->z + 40 * kUnit, 0}};
      u->box_valid = 1;
    }
  }
  PartyUnit& member() { return *units_->member(0); }
  EnemyUnit& enemy() { return *units_->enemy(0); }
  static std::int32_t hp(const Unit& u) { return u.stats->s32(28); }
  /// Gives the shot an attack box of +-20 units around the unit's body centre.
  static void aim_box_at(Shot& s, const Unit& u) {
    s.boxes[2] = {Vec4{u.x - 20 * kUnit, u.y - 60 * kUnit, u.z - 20 * kUnit, 0},
                  Vec4{u.x + 20 * kUnit, u.y - 20 * kUnit, u.z + 20 * kUnit, 0}};
    s.box_valid = 0x4;
  }

  std::unique_ptr<kv::test::BattleUnits> units_;
};

// ---- Dispatch ----

TEST_F(ShotBehaviourTest, UnknownKindsAreReportedOncePerKindAndReleased) {
  kv::test::LogCapture log;
  Shot& a = take(60);
  Shot& b = take(60);
  Shot& c = take(61);
  Shot& leaf = take(40, 0, -100 * kUnit, 0);  // a stage kind: taken by the stage code, never reported
  frames(1);
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(b.kind, 0);
  EXPECT_EQ(c.kind, 0);
  EXPECT_EQ(leaf.kind, 40);
  const std::string line = "battle: Shot kind 60 not ported (removed)";
  const auto first = log.text().find(line);
  ASSERT_NE(first, std::string::npos) << log.text();
  EXPECT_EQ(log.text().find(line, first + 1), std::string::npos);
  EXPECT_NE(log.text().find("battle: Shot kind 61 not ported (removed)"), std::string::npos);
  const auto keys = runtime::warned_keys();
  EXPECT_EQ(keys.count("battle-shot-60"), 1u);
  EXPECT_EQ(keys.count("battle-shot-61"), 1u);
  EXPECT_EQ(keys.count("battle-shot-40"), 0u);
}

int g_callback_calls = 0;
void count_call(Shot*) { ++g_callback_calls; }

TEST_F(ShotBehaviourTest, CutInLetsOnlyKind33AndMarkedShotsRun) {
  struct Case {
    std::uint16_t kind;
    std::uint8_t cut_in;
    std::uint8_t run_mark;
    bool runs;
  };
  const Case cases[] = {
      {33, 1, 0, true}, {51, 1, 0, false}, {51, 1, kShotRunMark, true}, {33, 0, 0, true}, {51, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " cut-in " << int{c.cut_in} << " mark " << int{c.run_mark});
    g_callback_calls = 0;
    battle_globals().cut_in = c.cut_in;
    Shot& s = take(c.kind);
    s.callback = count_call;
    s.run_mark = c.run_mark;
    frames(1);
    EXPECT_EQ(g_callback_calls, c.runs ? 1 : 0);
    EXPECT_EQ(s.kind, c.kind);  // a callback shot is never released by the dispatch
    shot_release(&s);
  }
  // An unknown kind held by the cut-in is neither run nor reported; a null callback does nothing.
  battle_globals().cut_in = 1;
  Shot& held = take(60);
  Shot& empty = take(33);
  frames(1);
  EXPECT_EQ(held.kind, 60);
  EXPECT_EQ(empty.kind, 33);
  EXPECT_EQ(runtime::warned_keys().count("battle-shot-60"), 0u);
}

// ---- Kind 1: aura ----

TEST_F(ShotBehaviourTest, AuraSpinsAndCountsDownOnlyWhenThePauseFlagsAllow) {
  make_units();
  member().height = 10;
  struct Case {
    std::uint8_t flags;
    std::int32_t angle;  // work1 after one frame of 2 ticks
    std::int32_t timer;  // work0 after it
  };
  // 2 ticks: 2 x 40960 / 360 = 227 (227.5 truncated).
  const Case cases[] = {{0x00, 227, 118}, {0x04, 227, 120}, {0x40, 227, 120}, {0x08, 0, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags});
    battle_globals().flags = c.flags;
    battle_globals().ticks = 2;
    member().stats->set_u8(2, 0);
    Shot& s = take(kShotAura);
    s.target = &member();
    s.work0 = 120;
    frames(1);
    EXPECT_EQ(s.work1, c.angle);
    EXPECT_EQ(s.work0, c.timer);
    EXPECT_EQ(member().stats->u8(2) & 0x40, 0x40);
    EXPECT_EQ(s.y, member().y - 10 * 16384);  // 2 x height x 4 units above the member's feet
    shot_release(&s);
  }
}

TEST_F(ShotBehaviourTest, AuraEndsWhenItsTimerRunsOutOrItsMemberIsOut) {
  make_units();
  battle_globals().ticks = 2;
  Shot& s = take(kShotAura);
  s.target = &member();
  s.work0 = 1;
  member().talking = 1;
  frames(1);  // shown, timer 1 - 2 = -1
  EXPECT_EQ(s.kind, kShotAura);
  EXPECT_EQ(member().stats->u8(2) & 0x40, 0x40);
  frames(1);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(member().stats->u8(2) & 0x40, 0);
  EXPECT_EQ(member().talking, 0);

  Shot& t = take(kShotAura);
  t.target = &member();
  t.work0 = 100;
  member().stats->set_u8(2, 0x41);  // knocked out
  frames(1);
  EXPECT_EQ(t.kind, 0);
  EXPECT_EQ(member().stats->u8(2), 0x01);

  Shot& alone = take(kShotAura);  // no member at all
  frames(1);
  EXPECT_EQ(alone.kind, 0);
}

// ---- Kind 2: blade ----

TEST_F(ShotBehaviourTest, BladeFliesOutSlowsThenHeadsHome) {
  make_units();
  enemy().attack_count = 1;
  enemy().action_counter_b = 1;  // the thrower's blades are out
  Shot& s = take(kShotBlade, 0, -40 * kUnit, 0);
  s.owner = &enemy();
  s.work0 = 48;
  s.velocity = {-8 * kUnit, 0, 0};
  s.param0 = -kUnit;
  frames(1);  // outward: the timer runs down by 24 a tick, the blade moves
  EXPECT_EQ(s.work0, 24);
  EXPECT_EQ(s.x, -8 * kUnit);
  EXPECT_EQ(s.angle, 256);  // moving toward -x spins it forward
  s.work0 = 0;
  frames(1);  // slowing: velocity x -8 + 1
  EXPECT_EQ(s.work1, 1);
  EXPECT_EQ(s.velocity[0], -7 * kUnit);
  EXPECT_EQ(s.x, -15 * kUnit);
  s.work1 = 24;
  frames(1);              // heading home at 24 units a tick; the hit flag is cleared for the way back
  EXPECT_EQ(s.work2, 0);  // nothing touched: the contact state is 0 again
  EXPECT_GT(s.velocity[0], 20 * kUnit);
  // Arriving within 25 units of home ends it and lowers the thrower's attack counter and counter B.
  s.x = enemy().x - 20 * kUnit;
  s.y = enemy().y - enemy().height * 8192;
  s.z = enemy().z;
  frames(1);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(enemy().attack_count, 0);
  EXPECT_EQ(enemy().action_counter_b, 0);
}

TEST_F(ShotBehaviourTest, BladeEndsWithTheFightAndHitsATouchedMemberOnce) {
  make_units();
  struct Case {
    std::int8_t end_timer;
    std::int32_t count_before, count_after;
    bool ends;
  };
  const Case cases[] = {{15, 2, 1, true}, {15, 0, 0, true}, {16, 2, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "end countdown " << int{c.end_timer});
    battle_globals().state = kStateOver;
    battle_globals().end_timer = c.end_timer;
    enemy().attack_count = c.count_before;
    enemy().action_counter_b = c.count_before;
    Shot& s = take(kShotBlade, 0, -40 * kUnit, 0);
    s.owner = &enemy();
    s.work0 = 100;
    frames(1);
    EXPECT_EQ(s.kind == 0, c.ends);
    EXPECT_EQ(enemy().attack_count, c.count_after);
    EXPECT_EQ(enemy().action_counter_b, c.count_after);
    shot_release(&s);
  }
  battle_globals().state = kStateFight;
  battle_globals().end_timer = 0;

  [[maybe_unused]] auto rng = kv::test::RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 3});
  Shot& s = take(kShotBlade, member().x, member().y - 40 * kUnit, member().z);
  s.owner = &enemy();
  s.work0 = 100;
  aim_box_at(s, member());
  const auto facing = enemy().facing;
  frames(1);
  const std::int32_t after_first = hp(member());
  EXPECT_LT(after_first, 1000);
  EXPECT_EQ(s.last_hit, &member());
  EXPECT_EQ(s.work2, 2);
  EXPECT_EQ(s.work0, 0);  // the hit sends it home
  EXPECT_EQ(s.work1, 24);
  EXPECT_EQ(enemy().facing, facing) << "the thrower's facing is restored after the hit";
  frames(1);  // still touching: no second hit
  EXPECT_EQ(hp(member()), after_first);
}

// ---- Kind 16: dome ----

TEST_F(ShotBehaviourTest, DomeGrowsPerFrameAndFreezesByItsSwitch) {
  struct Case {
    std::uint8_t flags;
    std::uint16_t aux;
    bool runs;
  };
  // Unlike the ring's, any non-zero switch holds a dome while a spell is cast.
  const Case cases[] = {{0x00, 0, true}, {0x40, 0, true}, {0x40, 1, false}, {0x40, 2, false},
                        {0x00, 2, true}, {0x04, 0, false}, {0x44, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags} << " aux " << c.aux);
    Shot& s = take_switched(kShotDome, c.flags, c.aux);
    s.work1 = 8;
    s.work2 = 7;
    s.work3 = 9;
    s.work4 = 20;
    frames(1);
    EXPECT_EQ(s.work4, c.runs ? 27 : 20);  // + growth once, not per tick
    EXPECT_EQ(s.work3, c.runs ? 6 : 9);
    shot_release(&s);
  }
  battle_globals().flags = 0;
  Shot& s = take(kShotDome);
  s.work3 = 3;
  frames(1);
  EXPECT_EQ(s.kind, 0);
}

// ---- Kind 17: ring ----

TEST_F(ShotBehaviourTest, RingGrowsSpinsDriftsAndEnds) {
  struct Case {
    std::uint8_t flags;
    std::uint16_t aux;
    std::int32_t radius;  // work4 after one frame of 3 ticks
    std::int16_t angle;
    std::int32_t x;
  };
  // Growth 10: 10 per frame, or 10 x 3 / 2 = 15 with the freeze switch; spin 0x20 of velocity x 0x10020 per tick;
  // drift 100 per tick in x. Only a switch of exactly 1 freezes under a spell cast.
  const Case cases[] = {
      {0x00, 0, 110, 96, 300}, {0x00, 1, 115, 96, 300}, {0x40, 1, 100, 0, 0},
      {0x40, 2, 115, 96, 300}, {0x08, 0, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags} << " aux " << c.aux);
    Shot& s = take_switched(kShotRing, c.flags, c.aux);
    s.work2 = 10;
    s.work3 = 50;
    s.work4 = 100;
    s.velocity = {0x10020, 100, 0};
    frames(1);
    EXPECT_EQ(s.work4, c.radius);
    EXPECT_EQ(s.aux2, c.angle);
    EXPECT_EQ(s.x, c.x);
    shot_release(&s);
  }
  battle_globals().flags = 0;
  battle_globals().ticks = 1;
  // Life: ends when it reaches 0; a ring of variant 2 also ends near the end of a decided fight.
  Shot& life = take(kShotRing);
  life.work3 = 2;
  frames(1);
  EXPECT_EQ(life.kind, kShotRing);
  frames(1);
  EXPECT_EQ(life.kind, 0);
  battle_globals().state = kStateOver;
  for (std::int8_t countdown : {std::int8_t{24}, std::int8_t{23}}) {
    SCOPED_TRACE(testing::Message() << "end countdown " << int{countdown});
    battle_globals().end_timer = countdown;
    Shot& r = take(kShotRing);
    r.work3 = 100;
    r.param2 = 2;
    frames(1);
    EXPECT_EQ(r.kind == 0, countdown == 23);
    shot_release(&r);
  }
}

// Entry e of the fixture's ring texture table: words 0x10e0 + k (k = 0..3), told apart by their low byte.
std::array<std::array<std::uint16_t, 4>, 8> RingTable() {
  std::array<std::array<std::uint16_t, 4>, 8> t{};
  for (int e = 0; e < 8; ++e) {
    for (int k = 0; k < 4; ++k)
      t[static_cast<std::size_t>(e)][static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(0x1000 + e * 16 + k);
  }
  return t;
}

TEST_F(ShotBehaviourTest, RingDrawsOneTexturedQuadPerSegment) {
  auto disc =
      kv::test::InstallBattleProgramImage(kv::test::BattleProgramImage().math_tables().ring_textures(RingTable()));
  psyq::gte_reset(psyq::gte_state());
  psyq::gte_write_control(psyq::gte_state(), 30, 1024);  // ZSF4 1024: OTZ is the mean of the four depths
  // Straight view from the origin, H 512 (zoom 4096), centre (160, 120).
  view_globals().view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  psyq::gte_set_screen_offset(160, 120);
  DrawList* list = kv::test::MakeBattleDrawList(8192, kModelOtEntries);
  battle_globals().scene_list = list;
  battle_globals().flags = kFlagPaused;  // held: draws only

  struct Case {
    std::int32_t variant;
    std::int32_t life;
    std::int32_t z;             // whole units ahead of the camera
    std::int32_t bytes_before;  // scene packet bytes already spent this frame
    std::uint32_t colour;
    std::vector<int> entries;  // texture entries used, in segment order
    std::int32_t variant_after;
  };
  const Case cases[] = {
      {0, 100, 1024, 0, 0x808080, {0, 0, 0, 0}, 0},
      {0, 16, 1024, 0, 0x202020, {0, 0, 0, 0}, 0},   // dimmed: 0x80 x (4 x 16) / 256
      {4, 100, 1024, 0, 0x808080, {5, 6, 7, 4}, 4},  // variants above 3 step 5, 6, 7, back to 4
      {0, 100, 13000, 0, 0, {}, 0},                  // beyond depth 12231: nothing
      {0, 100, 1024, 61744 - 159, 0, {}, 0},         // no room for 4 x 40 bytes: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "variant " << c.variant << " life " << c.life << " z " << c.z);
    list->ot = psyq::ot_clear(list->ot_slot);
    scene_packet_bytes() = c.bytes_before;
    Shot& s = take(kShotRing, 0, 0, c.z * kUnit);
    s.work0 = 4;  // segments
    s.work1 = 3;  // palette row
    s.work3 = c.life;
    s.work4 = 64;   // radius
    s.param0 = 16;  // width
    s.param1 = 8;   // height
    s.param2 = c.variant;
    frames(1);
    EXPECT_EQ(s.param2, c.variant_after);
    const auto packets = kv::test::ReadBattleOt(*list);
    ASSERT_EQ(packets.size(), c.entries.size());
    EXPECT_EQ(scene_packet_bytes(), c.bytes_before + 40 * static_cast<std::int32_t>(c.entries.size()));
    std::multiset<int> used, expected(c.entries.begin(), c.entries.end());
    for (const auto& p : packets) {
      ASSERT_EQ(p.words.size(), 9u);
      EXPECT_EQ(p.words[0], 0x2E000000u | c.colour);
      EXPECT_EQ(p.words[2] >> 16, 0x7D43u);
      EXPECT_EQ(p.words[4] >> 16, c.variant > 3 ? 63u : 47u);
      const int entry = static_cast<int>(((p.words[6] & 0xFFFF) - 0x1000) / 16);
      used.insert(entry);
      // Corners p0..p3 take the entry's words 2, 3, 0, 1.
      EXPECT_EQ(p.words[2] & 0xFFFF, 0x1000u + 16 * entry + 2);
      EXPECT_EQ(p.words[4] & 0xFFFF, 0x1000u + 16 * entry + 3);
      EXPECT_EQ(p.words[8] & 0xFFFF, 0x1000u + 16 * entry + 1);
    }
    EXPECT_EQ(used, expected);
    if (!packets.empty()) {
      // The first segment (angles 0 to 1024): p0 = (64, 0, 1024) and p2 = (80, -8, 1024) at half scale.
      const auto first = std::find_if(packets.begin(), packets.end(), [](const kv::test::BattleOtPacket& p) {
        return p.words[1] == (192u | (120u << 16));
      });
      ASSERT_NE(first, packets.end());
      EXPECT_EQ(first->words[5], 200u | (116u << 16));
    }
    shot_release(&s);
  }
}

TEST_F(ShotBehaviourTest, RingOfVariantTwoTakesItsTextureFromTheShotsFrame) {
  auto disc =
      kv::test::InstallBattleProgramImage(kv::test::BattleProgramImage().math_tables().ring_textures(RingTable()));
  psyq::gte_reset(psyq::gte_state());
  psyq::gte_write_control(psyq::gte_state(), 30, 1024);
  view_globals().view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  psyq::gte_set_screen_offset(160, 120);
  DrawList* list = kv::test::MakeBattleDrawList(8192, kModelOtEntries);
  battle_globals().scene_list = list;
  battle_globals().flags = kFlagPaused;

  // One resident 32 x 48 image (kUnit 16..48, V 32..80) as animation 0's only frame.
  kv::test::SpriteDataBuilder b;
  b.animation(0, 0, 0).sequence(0, {{0, 0, 100}});
  b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
  b.cell(0, 0, {0, 40, 50, 0});
  const auto block = [](const std::vector<std::uint8_t>& bytes) { return SpriteBlock{bytes.data(), bytes.size()}; };
  SpriteSet set;
  set.animations = block(b.animations);
  set.sequences = block(b.sequences);
  for (std::size_t r = 0; r < 8; ++r) {
    set.images[r] = block(b.images[r]);
    set.layouts[r] = block(b.layouts[r]);
  }
  set.tpage[0] = 8;
  set.palette[0] = 0x7800;

  // Without a frame to measure nothing is drawn, and the ring lives on.
  Shot& bare = take(kShotRing, 0, 0, 1024 * kUnit);
  bare.work0 = 4;
  bare.work3 = 100;
  bare.work4 = 64;
  bare.param2 = 2;
  frames(1);
  EXPECT_TRUE(kv::test::ReadBattleOt(*list).empty());
  EXPECT_EQ(bare.kind, kShotRing);
  shot_release(&bare);

  Shot& s = take(kShotRing, 0, 0, 1024 * kUnit);
  s.sprite_set = &set;
  s.anim = 0;
  s.work0 = 4;
  s.work3 = 100;
  s.work4 = 64;
  s.param0 = 16;
  s.param1 = 8;
  s.param2 = 2;
  frames(1);
  // Entry 2 becomes the frame's corners (left, top), (right, top), (left, bottom), (right, bottom), with the
  // right and bottom edges one inside: (16, 32), (47, 32), (16, 79), (47, 79).
  const RingTexture expected{0x2010, 0x202F, 0x4F10, 0x4F2F};
  EXPECT_EQ(ring_texture_table()[2], expected);
  const auto packets = kv::test::ReadBattleOt(*list);
  ASSERT_EQ(packets.size(), 4u);
  const FrameRect& rect = last_frame_rect();
  for (const auto& p : packets) {
    // Corners p0..p3 take entry 2's words 2, 3, 0, 1: the bottom edge at the inner radius, the top at the outer.
    EXPECT_EQ(p.words[2], 0x4F10u | rect.palette << 16);  // with the frame's palette
    EXPECT_EQ(p.words[4], 0x4F2Fu | rect.tpage << 16);    // with the frame's texture page
    EXPECT_EQ(p.words[6] & 0xFFFF, 0x2010u);
    EXPECT_EQ(p.words[8] & 0xFFFF, 0x202Fu);
  }
  EXPECT_EQ(s.param2, 2);
}

TEST_F(ShotBehaviourTest, RingTakesItsSourcesPosition) {
  BObj source;
  source.x = 12 * kUnit;
  source.y = -3 * kUnit;
  source.z = 7 * kUnit;
  Shot& s = take(kShotRing);
  s.source = &source;
  s.work3 = 10;
  frames(1);
  EXPECT_EQ(s.x, 12 * kUnit);
  EXPECT_EQ(s.y, -3 * kUnit);
  EXPECT_EQ(s.z, 7 * kUnit);
}

TEST_F(ShotBehaviourTest, ProjectOwnerLoadsTheViewAndTheOwnersLiftedPosition) {
  make_units();
  ViewGlobals& view = view_globals();
  view.view_matrix.m = {{{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}}};  // a quarter turn about y
  view.frame_eye = {kUnit, 2 * kUnit, 3 * kUnit};
  Shot& s = take(kShotDome, 50 * kUnit, 60 * kUnit, 70 * kUnit);
  // With an owner: (owner - eye) >> 12 with y lifted 16 units, turned by the view.
  s.owner = &member();
  s.project_owner();
  const std::int32_t ox = (member().x >> 12) - 1, oy = (member().y >> 12) - 16 - 2, oz = (member().z >> 12) - 3;
  EXPECT_EQ(psyq::gte_state().translation, (std::array<std::int32_t, 3>{oz, oy, -ox}));
  EXPECT_EQ(psyq::gte_state().rotation, view.view_matrix.m);
  // Without one: the shot's own position, not lifted.
  s.owner = nullptr;
  s.project_owner();
  EXPECT_EQ(psyq::gte_state().translation, (std::array<std::int32_t, 3>{70 - 3, 60 - 2, -(50 - 1)}));
}

// ---- Kind 44: debris ----

TEST_F(ShotBehaviourTest, DebrisFadesAgesAndStillHitsInItsLastFrame) {
  make_units();
  // Fading from age 25: grey 128 - 12 x (age - 24).
  Shot& fading = take(kShotDebris, 0, -500 * kUnit, 0);
  fading.owner = &member();
  fading.work0 = 26;
  frames(1);
  EXPECT_EQ(fading.tint_kind, 2);
  EXPECT_EQ(fading.tint[0], 128 - 24);
  EXPECT_EQ(fading.work0, 27);
  EXPECT_EQ(fading.angle, 113);
  shot_release(&fading);

  // Age 33: released in this frame, but the hit of this frame still lands.
  [[maybe_unused]] auto rng = kv::test::RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 3});
  Shot& s = take(kShotDebris, enemy().x, enemy().y - 40 * kUnit, enemy().z);
  s.owner = &member();
  s.work0 = 33;
  s.work2 = 1;
  aim_box_at(s, enemy());
  frames(1);
  EXPECT_EQ(s.kind, 0);
  EXPECT_LT(hp(enemy()), 1000);
  EXPECT_EQ(s.hit_landed, 1);
}

TEST_F(ShotBehaviourTest, DebrisBreaksTheBreakableEnemyOutrightOnlyWithVariantZero) {
  make_units();
  enemy().stats->set_s16(0, 127);
  member().hit_stop = 5;
  Shot& s = take(kShotDebris, enemy().x, enemy().y - 40 * kUnit, enemy().z);
  s.owner = &member();
  s.work2 = 0;
  aim_box_at(s, enemy());
  frames(1);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(hp(enemy()), 0);
  EXPECT_EQ(enemy().pending_state, 1);
  EXPECT_EQ(member().hit_stop, 0);

  // Other variants hit it as a plain blow: HP falls but is not zeroed.
  enemy().stats->set_s32(28, 1000);
  enemy().pending_state = 0;
  [[maybe_unused]] auto rng = kv::test::RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 3});
  Shot& t = take(kShotDebris, enemy().x, enemy().y - 40 * kUnit, enemy().z);
  t.owner = &member();
  t.work2 = 1;  // variant 2 would add element bit 2, which the fixture's empty element table makes harmless
  aim_box_at(t, enemy());
  frames(1);
  EXPECT_GT(hp(enemy()), 0);
  EXPECT_LT(hp(enemy()), 1000);
  EXPECT_EQ(enemy().pending_state, 0);
}

// ---- Kind 50: beam ----

TEST_F(ShotBehaviourTest, BeamAcceleratesTowardItsEndPointAndEndsThere) {
  Shot& s = take(kShotBeam);
  s.param0 = 10 * kUnit;  // end point (10, 0, 0)
  s.work3 = 2 * kUnit;    // 2 units a tick
  s.work0 = kUnit;        // + 1 unit a tick each tick
  s.work4 = 0;
  frames(1);
  EXPECT_EQ(s.x, 2 * kUnit);
  EXPECT_EQ(s.velocity[0], 2 * kUnit);
  EXPECT_EQ(s.work3, 3 * kUnit);
  frames(1);  // 5 units: 5 left, more than 4 x 4096 + 0
  EXPECT_EQ(s.x, 5 * kUnit);
  EXPECT_EQ(s.kind, kShotBeam);
  frames(1);  // 9 units: within reach, snapped to the end point
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.x, 10 * kUnit);

  Shot& held = take(kShotBeam);
  held.param0 = 10 * kUnit;
  held.work3 = 2 * kUnit;
  held.aux = 1;
  battle_globals().flags = kFlagSpellCast;
  frames(1);
  EXPECT_EQ(held.x, 0);
  EXPECT_EQ(held.work3, 2 * kUnit);
}

}  // namespace
}  // namespace kv::game::battle
