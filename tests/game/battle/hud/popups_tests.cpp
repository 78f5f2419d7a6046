// Tests of the rising damage numbers (choice, movement, glyph packets read back from the scene list), the
// screen-shake requests, the vector normaliser, the party counts and the collider hit-box tests.
#include "game/battle/hud/popups.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/stage.h"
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

namespace kv::game::battle {
namespace {

using kv::test::RngDrawLog;
using Words = std::vector<std::uint32_t>;

using kv::test::kUnit;

class PopupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    disc_ = kv::test::InstallBattleProgramImage(kv::test::BattleProgramImage().math_tables());
    battle_globals().scene_list = kv::test::MakeBattleDrawList(62000, 1569);
    // Straight view from the origin: a point (x, y, z) lands at (160 + x / 2 x 1024 / z, ...) with H 512.
    view_globals().rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    psyq::gte_set_projection(512);
    psyq::gte_set_screen_offset(160, 120);
  }
  void TearDown() override { reset(); }
  void reset() {
    popups_reset();
    kv::test::ResetBattleScene();
    stage_globals_reset();
    runtime::rng_reset();
    units_.clear();
  }
  static bool in_tasks(const Task* t) { return kv::test::TaskRegistered(t); }
  static std::vector<kv::test::BattleOtPacket> scene_packets() {
    return kv::test::ReadBattleOt(*battle_globals().scene_list);
  }
  template <class T>
  T* unit(bool party, int slot) {
    auto u = std::make_unique<T>();
    T* raw = u.get();
    (party ? battle_globals().party_units[static_cast<std::size_t>(slot)]
           : battle_globals().enemy_units[static_cast<std::size_t>(slot)]) = raw;
    units_.push_back(std::move(u));
    return raw;
  }

  std::unique_ptr<kv::test::BuiltDisc> disc_;
  std::vector<std::unique_ptr<Unit>> units_;
};

/// A glyph packet's four words: code and colour, screen position, texture position and CLUT, size 10 x 12.
Words glyph(std::uint32_t colour, int x, int y, std::uint32_t u, std::uint32_t clut) {
  return {colour, (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) << 16),
          u | (99u << 8) | (clut << 16), 10u | (12u << 16)};
}

/// The draw-mode packet words for texture page 47.
Words mode_words() {
  psyq::GpuPacketOf<2> p;
  psyq::make_mode_packet(&p.head, 0, 1, 47, nullptr);
  return {p.words.begin(), p.words.end()};
}

// ---- Choosing and starting a popup ----

TEST_F(PopupsTest, PopupsAreTakenInOrderAndTheSeventeenthIsDropped) {
  for (int i = 0; i < kDamagePopups; ++i) show_popup_at({i * kUnit, -kUnit, 1024 * kUnit}, 100 + i, 8, 0);
  for (int i = 0; i < kDamagePopups; ++i) {
    const DamagePopup* p = damage_popup_at(i);
    EXPECT_EQ(p->active, 1) << i;
    EXPECT_EQ(p->value, 100 + i) << i;
    EXPECT_TRUE(in_tasks(p)) << i;
  }
  show_popup_at({0, 0, 0}, 999, 0, 0);
  for (int i = 0; i < kDamagePopups; ++i) EXPECT_NE(damage_popup_at(i)->value, 999) << i;
  EXPECT_EQ(damage_popup_at(16), nullptr);
  EXPECT_EQ(damage_popup_at(-1), nullptr);

  // A freed popup is the next one used; reset frees them all and takes them out of the task table.
  damage_popup_at(5)->frames = 31;  // its last frame
  damage_popup_at(5)->update();
  ASSERT_EQ(damage_popup_at(5)->active, 0);
  EXPECT_FALSE(in_tasks(damage_popup_at(5)));
  show_popup_at({0, 0, 0}, 555, 0, 0);
  EXPECT_EQ(damage_popup_at(5)->value, 555);
  popups_reset();
  for (int i = 0; i < kDamagePopups; ++i) {
    EXPECT_EQ(damage_popup_at(i)->active, 0) << i;
    EXPECT_FALSE(in_tasks(damage_popup_at(i))) << i;
  }
}

TEST_F(PopupsTest, StartSetsSpeedAndGroundAndRaisesMpNumbersWhileTheFightRuns) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int32_t mp;
    std::int32_t raise;  // 0x30000 + draw mod 0x8000, or 0 when no number is drawn
  };
  for (const Case& c : {Case{"hp", kStateFight, 0, 0}, Case{"mp in the fight", kStateFight, 1, 0x30000 + 0x1234},
                        Case{"mp while it ends", kStateOver, 1, 0x30000 + 0x1234},
                        Case{"mp on the result screen", kStateResult, 1, 0}}) {
    SCOPED_TRACE(c.name);
    popups_reset();
    battle_globals().state = c.state;
    RngDrawLog log = RngDrawLog::Scripted({0x8000 + 0x1234});
    show_popup_at({3 * kUnit, -40 * kUnit, 7 * kUnit}, -25, 0x800, c.mp);
    const DamagePopup* p = damage_popup_at(0);
    EXPECT_EQ(log.count(), c.raise != 0 ? 1u : 0u);
    EXPECT_EQ((std::array{p->position[0], p->position[1], p->position[2]}),
              (std::array{3 * kUnit, -40 * kUnit - c.raise, 7 * kUnit}));
    EXPECT_EQ(p->ground, -40 * kUnit - c.raise);
    EXPECT_EQ(p->rise, -0x9000);
    EXPECT_EQ(p->drift, 0x800);
    EXPECT_EQ(p->frames, 0);
    EXPECT_EQ(p->mp, c.mp);
  }
}

class HealRefusingUnit : public PartyUnit {
 public:
  bool flag_test(std::int32_t word, std::uint32_t bits) override { return word == 3 && (bits & 8) != 0; }
};

TEST_F(PopupsTest, UnitPopupStartsAboveTheUnitAndShowsRefusedHealsAsZero) {
  struct Case {
    bool refuses;
    std::int32_t value, mp, shown;
  };
  for (const Case& c :
       {Case{true, -300, 0, 0}, Case{true, -300, 1, -300}, Case{true, 300, 0, 300}, Case{false, -300, 0, -300}}) {
    SCOPED_TRACE(testing::Message() << "refuses " << c.refuses << " value " << c.value << " mp " << c.mp);
    popups_reset();
    battle_globals().state = kStateResult;  // no MP raise
    std::unique_ptr<Unit> u = c.refuses ? std::unique_ptr<Unit>(new HealRefusingUnit) : std::make_unique<PartyUnit>();
    u->x = 2 * kUnit;
    u->y = -kUnit;
    u->z = 5 * kUnit;
    u->height = 6;
    u->show_popup(c.value, 0, c.mp);
    const DamagePopup* p = damage_popup_at(0);
    EXPECT_EQ(p->value, c.shown);
    EXPECT_EQ((std::array{p->position[0], p->position[1], p->position[2]}),
              (std::array{2 * kUnit, -kUnit - 24 * kUnit, 5 * kUnit}));
  }
}

// ---- Drawing and moving ----

TEST_F(PopupsTest, DigitsAreDrawnRightToLeftWithTheMarkAndPaletteOfTheValue) {
  struct Case {
    std::int32_t value, mp;
    int offset;
    std::vector<std::uint32_t> u;  // texture u of each glyph in draw order (the glyph linked last first)
    std::uint32_t clut;
  };
  // Point (20.0, 8.0, 1024.0): screen (170, 124), depth 1024 -> entry 1566 - 32.
  for (const Case& c :
       {Case{0, 0, -5, {154}, 0x7F80}, Case{7, 1, -5, {144, 224}, 0x7F80}, Case{42, 0, 5, {194, 174}, 0x7F80},
        Case{305, 0, 9, {184, 154, 204}, 0x7F80}, Case{-1500, 0, 14, {164, 204, 154, 154}, 0x7F81},
        Case{-1500, 1, 14, {144, 164, 204, 154, 154}, 0x7F81}}) {
    SCOPED_TRACE(testing::Message() << "value " << c.value << " mp " << c.mp);
    popups_reset();
    battle_globals().scene_list->ot = psyq::ot_clear(battle_globals().scene_list->ot_slot);
    scene_packet_bytes() = 0;
    battle_globals().state = kStateResult;
    show_popup_at({20 * kUnit, 8 * kUnit, 1024 * kUnit}, c.value, 0, c.mp);
    damage_popup_at(0)->update();
    const auto packets = scene_packets();
    const int n = static_cast<int>(c.u.size());
    ASSERT_EQ(static_cast<int>(packets.size()), n + 1);
    EXPECT_EQ(packets[0].words, mode_words());  // linked last: taken first
    for (int i = 0; i < n; ++i) {
      // Draw order runs from the leftmost glyph (index n - 1) to the rightmost (index 0 at x + offset).
      const int x = 170 + c.offset - 9 * (n - 1 - i);
      EXPECT_EQ(packets[static_cast<std::size_t>(i + 1)].words,
                glyph(0x65000000u, x, 124, c.u[static_cast<std::size_t>(i)], c.clut))
          << "glyph " << i;
      EXPECT_EQ(packets[static_cast<std::size_t>(i + 1)].entry, 1534);
    }
    EXPECT_EQ(scene_packet_bytes(), n * 20 + 12);
  }
}

TEST_F(PopupsTest, PopupRisesBouncesFadesAndEndsAfterThirtyTwoFrames) {
  BattleGlobals& g = battle_globals();
  g.state = kStateResult;
  show_popup_at({0, 0, 1024 * kUnit}, 12, 0x100, 0);
  DamagePopup* p = damage_popup_at(0);
  g.ticks = 2;
  p->update();
  // x += 2 x drift; y += 2 x -9.0; rise += 2 x 1.0.
  EXPECT_EQ(p->position[0], 0x200);
  EXPECT_EQ(p->position[1], -18 * kUnit);
  EXPECT_EQ(p->rise, -7 * kUnit);
  EXPECT_EQ(p->frames, 1);
  // Falling back through the ground: y = ground and the speed turns and halves.
  p->position[1] = -kUnit;
  p->rise = 3 * kUnit + 2;
  g.ticks = 1;
  p->update();
  EXPECT_EQ(p->position[1], 0);
  EXPECT_EQ(p->rise, -((4 * kUnit + 2) / 2));

  // Paused or frozen: drawn but neither moved nor aged.
  for (const std::uint8_t flags : {kFlagPaused, kFlagFrozen}) {
    g.flags = flags;
    const Vec4 before = p->position;
    p->update();
    EXPECT_EQ(p->position, before);
    EXPECT_EQ(p->frames, 2);
  }
  g.flags = 0;

  // From frame 16 on the glyphs are semi-transparent and darken by 8 a frame.
  p->frames = 16;
  g.scene_list->ot = psyq::ot_clear(g.scene_list->ot_slot);
  p->update();
  const auto packets = scene_packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[1].words[0], 0x66000000u | 0x808080u);

  p->frames = 31;
  p->update();
  EXPECT_EQ(p->active, 0);
  EXPECT_FALSE(in_tasks(p));
}

TEST_F(PopupsTest, DepthDecidesTheEntryAndTooCloseNumbersWait) {
  BattleGlobals& g = battle_globals();
  g.state = kStateResult;
  // A view that doubles z, so depth values past 32,767 units are reachable: the depth value is 2 z.
  view_globals().rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 8192}}};
  struct Case {
    std::int32_t z;  // whole units
    int entry;       // -1: nothing drawn
  };
  // 1566 - (depth >> 5); a far popup whose entry would fall below the table (depth 50,144 and more) stays at
  // the table's far end, entry 0.
  for (const Case& c : {Case{223, -1}, Case{224, 1566 - 14}, Case{25055, 1}, Case{25072, 0}, Case{30000, 0}}) {
    SCOPED_TRACE(testing::Message() << "z " << c.z);
    popups_reset();
    g.scene_list->ot = psyq::ot_clear(g.scene_list->ot_slot);
    show_popup_at({0, 0, c.z * kUnit}, 3, kUnit, 0);
    DamagePopup* p = damage_popup_at(0);
    p->update();
    const auto packets = scene_packets();
    if (c.entry < 0) {
      EXPECT_TRUE(packets.empty());
      EXPECT_EQ(p->frames, 0);
      EXPECT_EQ(p->position[0], 0);
    } else {
      ASSERT_EQ(packets.size(), 2u);
      EXPECT_EQ(packets[0].entry, c.entry);
      EXPECT_EQ(packets[1].entry, c.entry);
      EXPECT_EQ(p->frames, 1);
      EXPECT_EQ(p->position[0], kUnit);
    }
  }
}

TEST(OtEntryBoundedTest, ClampsIntoTheTable) {
  struct Case {
    std::int64_t index;
    int entries;
    int entry;
  };
  for (const Case& c : {Case{0, 10, 0}, Case{9, 10, 9}, Case{-1, 10, 0}, Case{10, 10, 9}, Case{-5000000000LL, 10, 0},
                        Case{5000000000LL, 10, 9}, Case{5, 0, -1}}) {
    EXPECT_EQ(ot_entry_bounded(c.index, c.entries), c.entry) << c.index << "/" << c.entries;
  }
}

// ---- Shake, normaliser, counts ----

TEST_F(PopupsTest, ShakeRequestsReplaceTheRunningShake) {
  BattleGlobals& g = battle_globals();
  g.shake_phase_x = 5;
  g.shake_phase_y = 6;
  screen_shake(3, 4, 10, 12, 40);
  EXPECT_EQ((std::array<int, 7>{g.shake_amp_x, g.shake_amp_y, g.shake_period_x, g.shake_period_y, g.shake_phase_x,
                                g.shake_phase_y, g.shake_frames}),
            (std::array<int, 7>{3, 4, 10, 12, 0, 0, 40}));
  g.shake_phase_x = 1;
  screen_shake_vertical(7, 9, 300);
  EXPECT_EQ((std::array<int, 7>{g.shake_amp_x, g.shake_amp_y, g.shake_period_x, g.shake_period_y, g.shake_phase_x,
                                g.shake_phase_y, g.shake_frames}),
            (std::array<int, 7>{0, 7, 0, 9, 0, 0, 300}));
}

TEST_F(PopupsTest, NormaliseVectorDividesByTheIntegerLength) {
  struct Case {
    Vec4 in;
    Vec4 out;
  };
  // Lengths from the whole parts: (3, 4, 0) -> 5; (0, 0, 0) -> divided by 1; (-6, 0, 8) -> 10, truncated toward 0.
  for (const Case& c : {Case{{3 * kUnit, 4 * kUnit, 0, 77}, {3 * kUnit / 5, 4 * kUnit / 5, 0, 0}},
                        Case{{100, -200, 300, 1}, {100, -200, 300, 0}},
                        Case{{-6 * kUnit - 7, 0, 8 * kUnit, 0}, {(-6 * kUnit - 7) / 10, 0, 8 * kUnit / 10, 0}}}) {
    Vec4 out{9, 9, 9, 9};
    EXPECT_EQ(&normalise_vector(out, c.in), &out);
    EXPECT_EQ(out, c.out) << c.in[0] << "," << c.in[1] << "," << c.in[2];
  }
}

TEST_F(PopupsTest, PartyCountsSkipEmptyOutAndFledSlots) {
  EXPECT_EQ(party_active_count(), 0);
  EXPECT_EQ(party_fled_count(), 0);
  unit<PartyUnit>(true, 0);
  unit<PartyUnit>(true, 1)->removed = 2;   // fled
  unit<PartyUnit>(true, 3)->removed = 1;   // out
  unit<EnemyUnit>(false, 0)->removed = 2;  // enemies are not counted
  EXPECT_EQ(party_active_count(), 1);
  EXPECT_EQ(party_fled_count(), 1);
}

// ---- Hit boxes ----

TEST_F(PopupsTest, BoxAroundThePositionMakesAttackBoxOneLive) {
  Collider c;
  c.x = 10 * kUnit;
  c.y = -5 * kUnit;
  c.z = 0;
  c.boxes[2][0][3] = 11;
  c.box_valid = 0x1;
  c.set_box_around(2, 3, 4);
  EXPECT_EQ(c.boxes[2][0], (Vec4{8 * kUnit, -8 * kUnit, -4 * kUnit, 11}));
  EXPECT_EQ(c.boxes[2][1], (Vec4{12 * kUnit, -2 * kUnit, 4 * kUnit, 0}));
  EXPECT_EQ(c.box_valid, 0x5);
}

TEST_F(PopupsTest, OverlapUnitsRecordsEachUnitOnceAtTheFirstOverlappingPair) {
  Collider c;
  c.z = 77;
  // Attack box 1 (box 2) overlaps body box 2 only; attack box 2 (box 3) overlaps both body boxes.
  c.boxes[2] = {Vec4{100, 0, 0, 0}, Vec4{200, 10, 10, 0}};
  c.boxes[3] = {Vec4{0, 0, 0, 0}, Vec4{50, 10, 10, 0}};
  c.box_valid = 0xC;
  Unit* u = unit<EnemyUnit>(false, 0);
  u->boxes[0] = {Vec4{0, 0, 0, 0}, Vec4{40, 10, 10, 0}};
  u->boxes[1] = {Vec4{150, 0, 0, 9}, Vec4{170, 10, 10, 9}};
  u->box_valid = 0x3;
  std::array<Unit*, 8> targets{};
  std::array<Vec4, 8> points{};
  points[0][3] = 55;
  ASSERT_EQ(c.overlap_units(targets.data(), points.data(), 0), 1);
  EXPECT_EQ(targets[0], u);
  // Body 1 / attack 2 is the first overlapping pair: centres x 20 and 25 -> 22; y 5 and 5; z the collider's.
  EXPECT_EQ(points[0], (Vec4{22, 5, 77, 55}));
  // With body box 1 gone, body 2 / attack 1 comes first: centres x 160 and 150 -> 155.
  u->box_valid = 0x2;
  ASSERT_EQ(c.overlap_units(targets.data(), points.data(), 0), 1);
  EXPECT_EQ(points[0], (Vec4{155, 5, 77, 55}));
  // Axis rule: touching at the body box's end does not count, lying inside or equal does.
  struct Case {
    std::int32_t s0, s1;
    bool hit;
  };
  u->box_valid = 0x1;  // body box 1: x 0..40
  for (const Case& k : {Case{40, 60, false}, Case{-20, 0, false}, Case{-20, 1, true}, Case{0, 40, true},
                        Case{10, 20, true}, Case{-5, 45, true}, Case{39, 80, true}}) {
    c.boxes[2] = {Vec4{k.s0, 0, 0, 0}, Vec4{k.s1, 10, 10, 0}};
    c.box_valid = 0x4;
    EXPECT_EQ(c.overlap_units(targets.data(), points.data(), 0), k.hit ? 1 : 0) << k.s0 << ".." << k.s1;
  }
  c.box_valid = 0x3;  // no live attack box
  EXPECT_EQ(c.overlap_units(targets.data(), points.data(), 0), 0);
}

TEST_F(PopupsTest, OverlapUnitsPicksTheSideAndSkipsUnitsOutOfTheFight) {
  Collider c;
  c.boxes[2] = {Vec4{0, 0, 0, 0}, Vec4{100, 100, 100, 0}};
  c.box_valid = 0x4;
  const std::array<Vec4, 2> inside{Vec4{10, 10, 10, 0}, Vec4{20, 20, 20, 0}};
  Unit* e0 = unit<EnemyUnit>(false, 0);
  Unit* e2 = unit<EnemyUnit>(false, 2);
  Unit* e5 = unit<EnemyUnit>(false, 5);
  Unit* e7 = unit<EnemyUnit>(false, 7);
  Unit* p1 = unit<PartyUnit>(true, 1);
  Unit* p3 = unit<PartyUnit>(true, 3);
  for (Unit* u : {e0, e2, e5, e7, p1, p3}) {
    u->boxes[0] = inside;
    u->box_valid = 0x1;
  }
  e2->removed = 1;
  e5->box_valid = 0;  // no live body box
  std::array<Unit*, 8> targets{};
  std::array<Vec4, 8> points{};
  ASSERT_EQ(c.overlap_units(targets.data(), points.data(), 0), 2);
  EXPECT_EQ((std::array{targets[0], targets[1]}), (std::array{e0, e7}));
  ASSERT_EQ(c.overlap_units(targets.data(), points.data(), 1), 2);
  EXPECT_EQ((std::array{targets[0], targets[1]}), (std::array{p1, p3}));
}

}  // namespace
}  // namespace kv::game::battle
