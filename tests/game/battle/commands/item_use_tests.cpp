// Tests of battle item use: the common steps (consume, cooldown, check byte), the effect numbers with their
// restore shots, flag bits and direct effects on placed units, the restore shot's delayed effect, the visuals
// (scatter rings, particles, ring shots, sprites), the ball and meteor shots, and the developer hook
// KV_BATTLE_ITEM with its dropped entries.
#include "game/battle/commands/item_use.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/member_status.h"
#include "game/field/party/inventory.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/shot_test_fixture.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

constexpr std::size_t kHp = 28;
constexpr std::size_t kMaxMp = 34;

class ItemUseTest : public kv::test::ShotPoolTest {
 protected:
  void SetUp() override {
    ShotPoolTest::SetUp();
    kv::test::PartyRecordBuilder fighter;
    fighter.id(1).hp(1000, 1000, 400).mp(200, 200, 20);
    units_ = kv::test::MakeBattleUnits({fighter, fighter}, {fighter, fighter});
    BattleGlobals& g = battle_globals();
    g.state = kStateFight;
    g.ticks = 1;
    g.flags = 0;
    g.item_effect_ticks = 0;
    g.escape_allowed = 1;
    g.all_flee = 0;
    inventory_.fill(0);
    g.inventory = inventory_.data();
    battle_item_test_reset();
  }
  void TearDown() override {
    battle_globals().inventory = nullptr;
    units_.reset();
    ShotPoolTest::TearDown();
    battle_item_test_reset();
  }
  field::BlockView inventory() { return field::BlockView{std::span<std::uint8_t>(inventory_)}; }
  /// Item `id` with effect number e and value v, as the battle copies them from the item records, put into
  /// the inventory (count 3); its slot.
  int give_item(int id, std::uint8_t e, std::uint8_t v) {
    kv::test::ItemRecordBuilder items;
    items.item(id).effect(e).byte(25, v);
    const auto records = items.record_list();
    const auto& rec = records[static_cast<std::size_t>(id - 1)];
    battle_globals().item_table_a[static_cast<std::size_t>(id)] = rec[40];
    battle_globals().item_table_b[static_cast<std::size_t>(id)] = rec[25];
    EXPECT_EQ(field::inventory_add(inventory(), id, 3, 0), 1);
    return field::inventory_find(inventory(), id);
  }
  int count_in(int slot) { return field::inventory_entry_count(inventory().u16(2 * static_cast<std::size_t>(slot))); }
  static void run_until_gone(std::uint16_t kind) {
    for (int i = 0; i < 200 && !live(kind).empty(); ++i) shot_pool_update();
  }
  PartyUnit& member(int i) { return *units_->member(i); }
  EnemyUnit& enemy(int i) { return *units_->enemy(i); }
  static std::int32_t hp(const Unit& u) { return u.stats->s32(kHp); }
  static std::int32_t mp(const Unit& u) { return static_cast<std::uint16_t>(u.stats->s16(kStatsMp)); }

  std::unique_ptr<kv::test::BattleUnits> units_;
  std::array<std::uint8_t, field::inv::kBlockBytes> inventory_{};
};

TEST_F(ItemUseTest, UseConsumesTheItemAndBlocksTheItemCommandEvenWithoutEffect) {
  const int slot = give_item(7, 0, 0);
  ASSERT_GE(slot, 0);
  use_battle_item(&member(0), &member(1), slot);
  EXPECT_EQ(count_in(slot), 2);
  EXPECT_EQ(battle_globals().item_effect_ticks, 240);
  EXPECT_TRUE(live(46).empty());
}

TEST_F(ItemUseTest, SlotWithBadCheckByteIsClearedAndCountsAsItemZero) {
  const int slot = give_item(9, 1, 50);
  inventory_[field::inv::kCheckBytes + static_cast<std::size_t>(slot)] ^= 0x5A;
  ASSERT_FALSE(field::inventory_slot_valid(inventory(), slot));
  use_battle_item(&member(0), &member(1), slot);
  EXPECT_EQ(inventory().u16(2 * static_cast<std::size_t>(slot)), 0);
  EXPECT_TRUE(live(46).empty());  // item 0 does nothing
  EXPECT_EQ(battle_globals().item_effect_ticks, 240);
}

TEST_F(ItemUseTest, RestoreEffectNumbersMakeOneShotWithTheirPercentagesAndBits) {
  struct Case {
    std::uint8_t e;
    std::int32_t p;
    std::int32_t q;
    std::uint32_t s;
  };
  // V = 50 throughout.
  const Case cases[] = {
      {1, 50, 0, 0},           {3, 0, 50, 0},   {5, 50, 50, 0},
      {6, 50, 0, 1},           {38, 0, 0, 14},  {82, 0, 0, 14},
      {44, 30, 30, 1},         {48, 0, 30, 0},  {57, 100, 0, 0x40000001},
      {59, 30, 0, 0x40000000}, {65, 10, 0, 8},  {93, 10, 0, 8},
      {66, 10, 0, 2},          {67, 10, 0, 15}, {94, 30, 15, 2},
      {98, 10, 0, 4},          {72, 10, 0, 1},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.e});
    shot_pool_create();
    const int slot = give_item(id++, c.e, 50);
    use_battle_item(&member(0), &member(1), slot);
    const auto shots = live(46);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0]->owner, &member(0));
    EXPECT_EQ(shots[0]->target, &member(1));
    EXPECT_EQ(shots[0]->work0, c.p);
    EXPECT_EQ(shots[0]->work3, c.q);
    EXPECT_EQ(static_cast<std::uint32_t>(shots[0]->work2), c.s);
  }
}

TEST_F(ItemUseTest, PartyRestoresGoToEveryMemberInAction) {
  struct Case {
    std::uint8_t e;
    std::int32_t p;
    std::int32_t q;
  };
  const Case cases[] = {{2, 40, 0}, {4, 0, 40}, {20, 50, 0}};
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.e});
    shot_pool_create();
    const int slot = give_item(id++, c.e, 40);
    use_battle_item(&member(0), nullptr, slot);
    const auto shots = live(46);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0]->target, &member(0));
    EXPECT_EQ(shots[1]->target, &member(1));
    EXPECT_EQ(shots[1]->work0, c.p);
    EXPECT_EQ(shots[1]->work3, c.q);
  }
}

TEST_F(ItemUseTest, RestoreShotRevivesAFallenMemberWithHalfItsHpAbout45TicksLater) {
  member(1).stats->set_s32(kHp, 0);
  member(1).stats->set_u8(2, 1);  // knocked out
  const int slot = give_item(3, 6, 50);
  use_battle_item(&member(0), &member(1), slot);
  for (int i = 0; i < 44; ++i) shot_pool_update();
  EXPECT_EQ(hp(member(1)), 0);
  EXPECT_FALSE(live(46).empty());
  shot_pool_update();  // the 45th tick
  EXPECT_TRUE(live(46).empty());
  EXPECT_EQ(member(1).stats->u8(2) & 1, 0);
  EXPECT_EQ(hp(member(1)), 500);
}

TEST_F(ItemUseTest, RestoreShotOnALivingMemberOnlyHeals) {
  const int slot = give_item(3, 6, 50);
  use_battle_item(&member(0), &member(1), slot);
  run_until_gone(46);
  EXPECT_EQ(hp(member(1)), 900);  // 400 + 50 % of 1000
}

TEST_F(ItemUseTest, MpRestoreGivesBackTheTargetsOwnShare) {
  // E 54 on a unit with 30 of 100 MP: Q = 30 x 100 / 100 = 30, so 30 MP come back.
  member(1).stats->set_s16(kMaxMp, 100);
  member(1).stats->set_s16(kStatsMp, 30);
  const int slot = give_item(4, 54, 0);
  use_battle_item(&member(0), &member(1), slot);
  EXPECT_EQ(member(1).effect_flags[3], 0x8u);  // flag word 3 bit 0x8
  run_until_gone(46);
  EXPECT_EQ(mp(member(1)), 60);
  EXPECT_EQ(hp(member(1)), 400);  // P is 0
  // S is 0: a fallen member given it stays down.
  member(1).stats->set_u8(kStatsStatus, 1);
  member(1).stats->set_s32(kHp, 0);
  use_battle_item(&member(0), &member(1), slot);
  run_until_gone(46);
  EXPECT_EQ(member(1).stats->u8(kStatsStatus) & 1, 1);
  EXPECT_EQ(hp(member(1)), 0);
}

TEST_F(ItemUseTest, DirectEffectsOnTheTarget) {
  // E 42 swaps HP and MP: HP 500 of 800 and MP 120 of 200 leave HP 120 and MP 200.
  member(1).stats->set_s32(kStatsHpMax, 800);
  member(1).stats->set_s32(kHp, 500);
  member(1).stats->set_s16(kStatsMp, 120);
  use_battle_item(&member(0), &member(1), give_item(1, 42, 0));
  EXPECT_EQ(hp(member(1)), 120);
  EXPECT_EQ(mp(member(1)), 200);

  // E 37: 9,999 damage.
  use_battle_item(&member(0), &enemy(0), give_item(2, 37, 0));
  EXPECT_EQ(hp(enemy(0)), 0);

  // E 39 and the timed states 49, 51, 74.
  use_battle_item(&member(0), &enemy(1), give_item(3, 39, 0));
  EXPECT_EQ(enemy(1).stats->u8(2) & 0x08, 0x08);
  use_battle_item(&member(0), &member(1), give_item(5, 51, 0));
  EXPECT_EQ(member(1).timed_state, 0x02);
  EXPECT_EQ(member(1).timed_state_count, 25);
  use_battle_item(&member(0), &member(1), give_item(6, 74, 0));
  EXPECT_EQ(member(1).timed_state, 0x03);

  // E 11: the user casts spell 65 on the target.
  use_battle_item(&member(0), &enemy(1), give_item(8, 11, 0));
  EXPECT_EQ(member(0).spell, 65);
  EXPECT_EQ(member(0).target, &enemy(1));
  EXPECT_EQ(member(0).order, 4);

  // E 12: spell 66.
  use_battle_item(&member(0), &enemy(0), give_item(9, 12, 0));
  EXPECT_EQ(member(0).spell, 66);
  EXPECT_EQ(member(0).target, &enemy(0));

  // E 17-19 set the party buff bits 0, 1 and 2.
  battle_globals().party_buffs = 0;
  use_battle_item(&member(0), nullptr, give_item(10, 18, 0));
  EXPECT_EQ(battle_globals().party_buffs, 0x02);
  use_battle_item(&member(0), nullptr, give_item(11, 17, 0));
  EXPECT_EQ(battle_globals().party_buffs, 0x03);
  use_battle_item(&member(0), nullptr, give_item(12, 19, 0));
  EXPECT_EQ(battle_globals().party_buffs, 0x07);
}

TEST_F(ItemUseTest, EffectNeedingATargetLeavesAMissingOneAlone) {
  // Reached through the test hook with another side letter: nothing happens and no shot is made.
  use_battle_item(&member(0), nullptr, give_item(1, 37, 0));
  use_battle_item(&member(0), nullptr, give_item(2, 1, 50));
  use_battle_item(&member(0), nullptr, give_item(3, 42, 0));
  EXPECT_TRUE(live(46).empty());
  EXPECT_EQ(hp(member(0)), 400);
  EXPECT_EQ(battle_globals().item_effect_ticks, 240);
}

TEST_F(ItemUseTest, ItemE92LeavesThePartyAtOneHpEvenWhenNoEnemyFalls) {
  for (int i = 0; i < 2; ++i) enemy(i).stats->set_u8(14, 255);  // physical evasion that makes every roll miss
  use_battle_item(&member(0), &enemy(0), give_item(1, 92, 0));
  EXPECT_EQ(hp(member(0)), 1);
  EXPECT_EQ(hp(member(1)), 1);
}

TEST_F(ItemUseTest, EscapeItemIsConsumedEvenWhenEscapeIsImpossible) {
  battle_globals().escape_allowed = 0;
  const int slot = give_item(1, 31, 0);
  use_battle_item(&member(0), nullptr, slot);
  EXPECT_EQ(count_in(slot), 2);
  EXPECT_EQ(battle_globals().all_flee, 0);

  // A member out of action stays behind.
  battle_globals().escape_allowed = 1;
  member(1).stats->set_u8(2, 1);
  use_battle_item(&member(0), nullptr, slot);
  EXPECT_EQ(battle_globals().all_flee, 1);
  EXPECT_EQ(member(0).flee_timer, 4);
  EXPECT_EQ(member(1).flee_timer, 0);

  // Already escaping: refused, spent.
  member(0).flee_timer = 0;
  use_battle_item(&member(0), nullptr, slot);
  EXPECT_EQ(count_in(slot), 0);
  EXPECT_EQ(member(0).flee_timer, 0);
}

TEST_F(ItemUseTest, FlagEffectNumbersSetTheirBitsOnMembersAndOnlyTheVisualOnEnemies) {
  struct Case {
    std::uint8_t e;
    std::size_t word;
    std::uint32_t set;
    std::uint32_t cleared;
    int param;            // effect timer (1..3) zeroed, or 0
    bool party;           // every member in action instead of the target
    std::size_t rings17;  // kind-17 ring shots of the visual (per unit)
  };
  const Case cases[] = {
      {15, 2, 0x4000000, 0, 0, false, 2},  {16, 2, 0x8000000, 0, 0, false, 2},   {29, 2, 0x10000000, 0, 0, false, 2},
      {40, 2, 0x40000000, 0, 0, false, 2}, {41, 2, 0x80000000u, 0, 0, false, 1}, {43, 3, 0x1, 0, 0, false, 2},
      {55, 3, 0x10, 0, 0, false, 2},       {56, 3, 0x20, 0, 0, false, 2},        {58, 3, 0x2040, 0, 0, false, 2},
      {63, 3, 0x80, 0, 0, false, 2},       {68, 3, 0x2000, 0, 0, false, 2},      {70, 3, 0x4000, 0, 0, false, 2},
      {77, 3, 0x3000, 0, 0, false, 1},     {52, 3, 0x2, 0, 2, false, 2},         {53, 3, 0x4, 0x800, 3, false, 1},
      {75, 3, 0x800, 0x4, 3, false, 0},    {14, 2, 0x2000000, 0, 0, true, 0},    {34, 2, 0x20000000, 0, 1, true, 0},
      {73, 3, 0x400, 0, 0, true, 0},       {80, 3, 0x2, 0, 2, true, 1},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.e});
    shot_pool_create();
    for (int m = 0; m < 2; ++m) {
      member(m).effect_flags = {0, 0, 0, 0x804};
      member(m).effect_timers = {7, 7, 7};
    }
    use_battle_item(&member(0), c.party ? nullptr : &member(1), give_item(id++, c.e, 0));
    for (int m = c.party ? 0 : 1; m < 2; ++m) {
      std::array<std::uint32_t, 4> want{0, 0, 0, 0x804};
      want[c.word] = (want[c.word] & ~c.cleared) | c.set;
      EXPECT_EQ(member(m).effect_flags, want) << "member " << m;
      if (c.param != 0) {
        EXPECT_EQ(member(m).effect_timers[static_cast<std::size_t>(c.param - 1)], 0);
      }
    }
    EXPECT_EQ(live(17).size(), c.rings17 * (c.party ? 2 : 1));
    if (c.party) continue;
    // On an enemy only the visual: its rings appear and nothing else breaks.
    shot_pool_create();
    use_battle_item(&member(0), &enemy(0), give_item(id++, c.e, 0));
    EXPECT_EQ(live(17).size(), c.rings17);
  }
  EXPECT_EQ(member(1).timed_state & 0x04, 0x04);  // E 68 also starts the timed state
}

TEST_F(ItemUseTest, EffectNumbersWithoutABattleEffectOnlyConsumeTheItem) {
  const std::uint8_t none[] = {0, 7, 8, 9, 10, 21, 32, 33, 35, 36, 47, 61, 62, 76, 91, 96, 99, 150, 255};
  int id = 1;
  for (const std::uint8_t e : none) {
    SCOPED_TRACE(int{e});
    const int slot = give_item(id++, e, 50);
    battle_globals().item_effect_ticks = 0;
    use_battle_item(&member(0), &member(1), slot);
    EXPECT_EQ(count_in(slot), 2);
    EXPECT_EQ(battle_globals().item_effect_ticks, 240);
    EXPECT_EQ(hp(member(1)), 400);
    EXPECT_EQ(member(1).effect_flags, (std::array<std::uint32_t, 4>{}));
    EXPECT_TRUE(live(46).empty() && live(47).empty() && live(48).empty() && live(17).empty());
  }
}

/// Item use with the sprite and particle pools and the screen anchors in place, so the visuals can be counted.
class ItemVisualsTest : public ItemUseTest {
 protected:
  void SetUp() override {
    ItemUseTest::SetUp();
    sprite_pool_create();
    particle_pool_create();
    for (auto& a : battle_globals().anchors) {
      if (a == nullptr) {
        a = std::make_unique<BObj>();
        made_.push_back(&a);
      }
    }
  }
  void TearDown() override {
    for (auto* a : made_) a->reset();
    particle_pool_destroy();
    ItemUseTest::TearDown();
  }
  static int particles(std::uint16_t kind, std::int32_t colour = -1) {
    int n = 0;
    for (const Particle& p : particle_pool()) {
      if (p.kind == kind && (colour < 0 || p.c0 == colour)) ++n;
    }
    return n;
  }
  /// Runs the shot pool for at most 60 frames while `go_on()` holds, inside a stage area of +-1000 units (the
  /// area is restored afterwards).
  template <class GoOn>
  static void run_in_wide_area(GoOn go_on) {
    auto& area = stage_globals().area;
    const auto saved = area;
    area[kAreaXMin] = area[kAreaZMin] = -1000 * 4096;
    area[kAreaXMax] = area[kAreaZMax] = 1000 * 4096;
    for (int i = 0; i < 60 && go_on(); ++i) shot_pool_update();
    area = saved;
  }
  /// Live sprites of the kind (taken and placed, so the pool step draws them); with a scale, only those whose
  /// scale lies in [scale, scale + scale / 16).
  static int sprites(std::int16_t kind, std::int32_t scale = 0) {
    int n = 0;
    for (int i = 0; i < 296; ++i) {
      const Sprite* sp = sprite_at(i);
      if (sp == nullptr || sp->kind != kind || (sp->motion & kSpriteLive) == 0) continue;
      if (scale == 0 || (sp->scale_x >= scale && sp->scale_x < scale + scale / 16)) ++n;
    }
    return n;
  }
  /// A body box of 40 units around the unit's x and z and `tall` units high, so shots can hit it.
  static void give_body(Unit& u, std::int32_t tall = 80) {
    constexpr std::int32_t U = 4096;
    u.boxes[0] = {Vec4{u.x - 40 * U, u.y - tall * U, u.z - 40 * U, 0}, Vec4{u.x + 40 * U, u.y, u.z + 40 * U, 0}};
    u.box_valid = 1;
  }
  /// Ring sprites (scatter type 1, variant 0: kinds 4 and 5) of one radius.
  static int ring(std::int32_t radius) { return sprites(4, radius) + sprites(5, radius); }
  std::vector<std::unique_ptr<BObj>*> made_;
};

TEST_F(ItemVisualsTest, SparklesScatterRingsAndStreaksOfTheirColour) {
  struct Case {
    std::uint8_t e;
    int count;   // sprites per ring
    bool large;  // three rings and 36 streaks, else two and 24
    std::int32_t colour;
  };
  // E 60 on a unit without status bit 3: item_sparkle_large(6, 0x2040FF); E 39: item_sparkle_small(6, 0x60FF40).
  const Case cases[] = {{60, 6, true, 0x2040FF}, {39, 6, false, 0x60FF40}};
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.e});
    sprite_pool_create();
    particle_pool_create();
    use_battle_item(&member(0), &enemy(0), give_item(id++, c.e, 0));
    EXPECT_EQ(ring(4096), c.count);
    EXPECT_EQ(ring(8192), c.count);
    EXPECT_EQ(ring(12288), c.large ? c.count : 0);
    EXPECT_EQ(particles(1, c.colour), c.large ? 36 : 24);
  }
}

TEST_F(ItemVisualsTest, FreezeRaisesFrostOnlyWhenItTakes) {
  static_cast<void>(kv::test::RngDrawLog::Scripted({0}));  // the magic evade roll succeeds
  use_battle_item(&member(0), &enemy(0), give_item(1, 22, 0));
  ASSERT_EQ(enemy(0).timed_status & 0x04, 0x04);
  int rising = 0;
  for (const Particle& p : particle_pool()) {
    if (p.kind == 1 && p.aux[1] == p.pos[1] - 0x50000) ++rising;
  }
  EXPECT_EQ(rising, 24);
  EXPECT_EQ(particles(3), 1);  // the burst at the body
  EXPECT_EQ(ring(4096), 10);   // item_status_visual_1(10)

  // Already frozen: a miss, no frost.
  particle_pool_create();
  use_battle_item(&member(0), &enemy(0), give_item(2, 22, 0));
  EXPECT_EQ(particles(1), 0);
  EXPECT_EQ(particles(3), 0);
}

TEST_F(ItemVisualsTest, RestoreShotOpensWithTheVisualsOfItsCureBits) {
  struct Case {
    std::uint8_t e;
    std::size_t rings17;
    std::size_t domes16;
    int bursts;    // kind-3 particles
    int streaks;   // kind-2 particles
    int sparks42;  // kind-42 sprites
  };
  const Case cases[] = {
      {65, 2, 0, 0, 20, 0},    // S = 8
      {66, 0, 0, 2, 20, 0},    // S = 2
      {98, 2, 1, 0, 20, 0},    // S = 4
      {6, 0, 0, 10, 0, 20},    // S = 1
      {67, 4, 1, 12, 60, 20},  // S = 15
      {1, 0, 0, 0, 0, 0},      // HP only
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.e});
    shot_pool_create();
    sprite_pool_create();
    particle_pool_create();
    use_battle_item(&member(0), &member(1), give_item(id++, c.e, 30));
    shot_pool_update();
    EXPECT_EQ(live(17).size(), c.rings17);
    EXPECT_EQ(live(16).size(), c.domes16);
    EXPECT_EQ(particles(3), c.bursts);
    EXPECT_EQ(particles(2), c.streaks);
    EXPECT_EQ(sprites(42), c.sparks42);
    // The opening plays once; S bit 0 adds two homing streaks every frame until the effect applies.
    const int homing = particles(1);
    shot_pool_update();
    EXPECT_EQ(live(17).size(), c.rings17);
    EXPECT_EQ(particles(1) - homing, c.sparks42 != 0 ? 2 : 0);
  }
}

// The status mark of the status visuals: a kind-58 sprite of the third screen anchor's set, taken from slot 36 on
// and drawn over the scene, placed (live) at the unit's x, 3.0 x its height above it and its z, rising at 5.0 a
// tick and slowing by 512 a tick: after two steps of one tick it stands 20480 + 19968 = 40448 higher. Its 16
// plays of an animation of one 8-tick frame end it: a play is counted when the frame wraps, every 8 steps after
// the first, so the 16th count comes in step 8 x 16 + 1 = 129.
TEST_F(ItemVisualsTest, StatusMarkRisesOverTheSceneAndEndsAfterSixteenPlays) {
  const kv::test::SpellSpriteTables tables = kv::test::EndingSpriteTables(64, 8);
  SpriteSet set;
  set.animations = tables.animations;
  set.sequences = tables.sequences;
  battle_globals().anchors[2]->sprite_set = &set;
  BattleGlobals& g = battle_globals();
  DrawList* const scene = g.scene_list;
  DrawList* const overlay = g.overlay_list;
  g.scene_list = kv::test::MakeBattleDrawList(4000, 64);
  g.overlay_list = kv::test::MakeBattleDrawList(4000, 64);
  Unit& u = enemy(0);
  u.height = 10;
  unit_spawn_status_sprite(&u);
  Sprite* mark = nullptr;
  for (int i = 0; i < kSpritePoolSize && mark == nullptr; ++i) {
    if (sprite_at(i)->kind == 58) mark = sprite_at(i);
  }
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark, sprite_at(36));
  EXPECT_EQ(mark->draw_list, battle_globals().overlay_list);
  EXPECT_EQ(mark->sprite_set, &set);
  EXPECT_NE(mark->motion & kSpriteLive, 0);
  const std::int32_t y0 = u.y - 10 * 0x3000;
  EXPECT_EQ((std::array{mark->x, mark->y, mark->z}), (std::array{u.x, y0, u.z}));
  EXPECT_EQ(mark->depth_bias, 2);
  EXPECT_EQ(mark->tint_kind, 2);
  sprite_pool_update();
  sprite_pool_update();
  EXPECT_EQ(mark->y, y0 - 40448);
  int ended = 0;
  for (int step = 3; step <= 140 && ended == 0; ++step) {
    sprite_pool_update();
    if (mark->kind == 0) ended = step;
  }
  EXPECT_EQ(ended, 129);
  g.anchors[2]->sprite_set = nullptr;
  g.scene_list = scene;
  g.overlay_list = overlay;
}

TEST_F(ItemVisualsTest, BallsFanOutFromTheAngleTowardTheTargetAndHitWithASprite) {
  // User at the origin facing +x, the enemy straight ahead: the angle a is 0, so the middle ball flies at 24.0
  // along x and the outer two mirror each other in z.
  member(0).x = 0;
  member(0).z = 0;
  member(0).facing = {4096, 0, 0};
  enemy(0).x = 600 * 4096;
  enemy(0).z = 0;
  give_body(enemy(0));
  use_battle_item(&member(0), &enemy(0), give_item(1, 25, 0));
  auto balls = live(47);
  ASSERT_EQ(balls.size(), 3u);
  EXPECT_EQ(balls[1]->velocity[0], 24 * 4096);
  EXPECT_EQ(balls[1]->velocity[2], 0);
  EXPECT_EQ(balls[0]->velocity[0], balls[2]->velocity[0]);
  EXPECT_EQ(balls[0]->velocity[2], -balls[2]->velocity[2]);
  EXPECT_LT(balls[0]->velocity[2], 0);
  EXPECT_EQ(balls[1]->work0, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(balls[1]->work2), 0xFF8000u);

  Shot* middle = balls[1];
  const std::int32_t before = hp(enemy(0));
  run_in_wide_area([&] { return middle->work1 == 0; });
  EXPECT_EQ(hp(enemy(0)), before - 300);
  EXPECT_EQ(enemy(0).pending_knockback, 1);
  EXPECT_EQ(enemy(0).push[0], 2 * 24 * 4096);
  EXPECT_NE(middle->work1, 0);  // a type-1 ball begins dying at its hit
  EXPECT_GE(sprites(17), 1);    // the hit sprite
}

TEST_F(ItemVisualsTest, HeavyBallRollsAtItsRestHeightAndKeepsRollingAfterAHit) {
  // E 24: a type-0 ball placed 224 ahead of and 280 above the user: exactly its rest height R = floor -
  // 0x98000 - 0x80000 over a floor at 0, so it rolls there at speed 8 toward the target without bouncing.
  member(0).x = 0;
  member(0).z = 0;
  member(0).facing = {4096, 0, 0};
  enemy(0).x = 500 * 4096;
  enemy(0).z = 0;
  give_body(enemy(0), 200);  // the ball's box reaches down to 88 units above the floor
  use_battle_item(&member(0), &enemy(0), give_item(1, 24, 0));
  auto balls = live(47);
  ASSERT_EQ(balls.size(), 1u);
  Shot* ball = balls[0];
  EXPECT_EQ(ball->x, 224 * 4096);
  EXPECT_EQ(ball->y, -0x118000);
  EXPECT_NEAR(ball->velocity[0], 8 * 4096, 256);  // speed 8 toward the target, flat
  EXPECT_EQ(ball->velocity[1], 0);
  EXPECT_EQ(ball->velocity[2], 0);
  const std::int32_t before = hp(enemy(0));
  run_in_wide_area([&] { return hp(enemy(0)) == before; });
  EXPECT_EQ(hp(enemy(0)), before - 50);
  EXPECT_EQ(ball->y, -0x118000);
  EXPECT_EQ(ball->velocity[1], 0);
  EXPECT_EQ(ball->kind, 47);
  EXPECT_EQ(ball->work1, 0);  // a type-0 ball does not die at a hit
}

// The type-2 ball's bounce, with the stage x from -400 to 400 units (the wall test keeps a body 4 units, 16384,
// inside: a place at x >= 1638400 - 16384 = 1622016 is refused) and the floor at 0.
// At 2 ticks a frame and 24 units (98304) a tick along x from x = 1303392: the first frame moves it 196608 to
// 1500000, where the next move (to 1696608) would be refused, so x turns back; the second frame brings it back to
// 1303392, alive. (Probing only one tick's move, 1598304, would let it fly on to 1696608, past the stage's edge at
// 1638400, and start dying.)
// Falling at 12 units (49152) a tick from 4 units (16384) above the floor: a frame of 4 ticks takes it 44 units
// under the floor (180224) and turns it up; frames of one tick then climb 49152 each: 131072, 81920, 32768 and
// -16384, out of the floor again (turning it at every frame it is still under would keep it there).
TEST_F(ItemVisualsTest, TypeTwoBallTurnsBeforeTheWallAndClimbsOutOfTheFloor) {
  auto& area = stage_globals().area;
  const auto saved = area;
  area[kAreaXMin] = area[kAreaZMin] = -400 * 4096;
  area[kAreaXMax] = area[kAreaZMax] = 400 * 4096;
  const auto ball = [&](std::int32_t x, std::int32_t y, const std::array<std::int32_t, 3>& v) {
    shot_pool_create();
    Shot* s = shot_spawn(47);
    s->owner = &member(0);
    s->work0 = 2;
    s->x = x;
    s->y = y;
    s->z = 0;
    s->velocity = v;
    return s;
  };
  BattleGlobals& g = battle_globals();

  Shot* s = ball(1303392, -0x80000, {98304, 0, 0});
  g.ticks = 2;
  shot_pool_update();
  EXPECT_EQ(s->x, 1500000);
  EXPECT_EQ(s->velocity[0], -98304);
  shot_pool_update();
  EXPECT_EQ(s->x, 1303392);
  EXPECT_EQ(s->work1, 0);  // not dying

  s = ball(0, -16384, {0, 49152, 0});
  g.ticks = 4;
  shot_pool_update();
  EXPECT_EQ(s->y, 180224);
  EXPECT_EQ(s->velocity[1], -49152);
  g.ticks = 1;
  std::vector<std::int32_t> ys;
  for (int i = 0; i < 4; ++i) {
    shot_pool_update();
    ys.push_back(s->y);
  }
  EXPECT_EQ(ys, (std::vector<std::int32_t>{131072, 81920, 32768, -16384}));
  EXPECT_EQ(s->velocity[1], -49152);
  area = saved;
}

TEST_F(ItemVisualsTest, E92ScattersTwentyEightRingsOverTheEnemies) {
  for (int i = 0; i < 2; ++i) enemy(i).stats->set_u8(14, 255);  // every roll misses: nobody falls
  use_battle_item(&member(0), &enemy(0), give_item(1, 92, 0));
  // 28 scatters of 4..6 ring sprites sized from 12000..28000 (plus up to 1/16 growth).
  int big = 0;
  for (int i = 0; i < 296; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp != nullptr && (sp->kind == 4 || sp->kind == 5) && (sp->motion & kSpriteLive) != 0 && sp->scale_x >= 12000 &&
        sp->scale_x < 28000 + 1750) {
      ++big;
    }
  }
  EXPECT_GE(big, 28 * 4);
  EXPECT_LE(big, 28 * 6);
  EXPECT_EQ(hp(member(0)), 1);
}

TEST_F(ItemUseTest, RolledEffectNumbersActOnlyOnAHit) {
  // One enemy in action, so the roll is the first draw of the use: scripted 0 hits, a full evasion misses.
  struct Case {
    std::uint8_t e;
    bool on_target;            // else each enemy
    std::int32_t hp;           // enemy HP after a hit (400 before)
    std::uint32_t timed_bits;  // the unit's flags byte (timed_status)
    std::uint8_t status_bits;
    std::uint16_t stop_timer;
    std::uint8_t knockback;
    std::int32_t mp;  // 200 before
  };
  const Case cases[] = {
      {28, true, 0, 0, 0, 0, 0, 200},       {30, false, 0, 0, 0, 0, 0, 200},      {46, true, 400, 0x20, 0, 0, 0, 200},
      {50, true, 400, 0x40, 0, 0, 0, 200},  {78, false, 400, 0x20, 0, 0, 0, 200}, {79, false, 400, 0x40, 0, 0, 0, 200},
      {81, false, 400, 0x80, 0, 0, 0, 200}, {83, false, 400, 0, 0x08, 0, 0, 200}, {84, false, 400, 0, 0, 0, 1, 200},
      {95, false, 400, 0, 0, 180, 0, 200},  {85, false, 400, 0, 0, 0, 0, 150},  // no roll: MP - 50
  };
  enemy(1).stats->set_u8(2, 1);  // out of action
  int id = 1;
  for (const bool hit : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.e) + (hit ? " hit" : " miss"));
      EnemyUnit& u = enemy(0);
      u.stats->set_s32(kHp, 400);
      u.stats->set_s16(kStatsMp, 200);
      u.stats->set_u8(2, 0);
      u.stats->set_u8(14, hit ? 0 : 255);  // physical and magic evasion
      u.stats->set_u8(15, hit ? 0 : 255);
      u.timed_status = 0;
      u.stop_timer = 0;
      u.pending_knockback = 0;
      u.pending_state = 0;
      static_cast<void>(kv::test::RngDrawLog::Scripted({0}));
      use_battle_item(&member(0), c.on_target ? &u : nullptr, give_item(id++, c.e, 0));
      const bool acts = hit || c.e == 85;
      EXPECT_EQ(hp(u), acts ? c.hp : 400);
      EXPECT_EQ(u.timed_status, acts ? c.timed_bits : 0u);
      EXPECT_EQ(u.stats->u8(2) & 0x08, acts ? c.status_bits : 0);
      EXPECT_EQ(u.stop_timer, acts ? c.stop_timer : 0);
      EXPECT_EQ(u.pending_knockback, acts ? c.knockback : 0);
      EXPECT_EQ(mp(u), acts ? c.mp : 200);
      if (acts && c.hp == 0) {
        EXPECT_EQ(u.pending_state, 1);
      }
    }
  }
}

TEST_F(ItemUseTest, E69StrikesEnemiesNearTheTargetWithTheTargetsHp) {
  // E 69: D = the target's HP (250); each enemy within 0x2FFFFF of the target takes D, then the target itself.
  struct Case {
    std::int32_t other_x;
    std::int32_t other_hp;
  };
  const Case cases[] = {{0x100000, 150}, {0x400000, 400}};
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other_x);
    enemy(0).x = 0;
    enemy(0).stats->set_s32(kHp, 250);
    enemy(1).x = c.other_x;
    enemy(1).stats->set_s32(kHp, 400);
    use_battle_item(&member(0), &enemy(0), give_item(id++, 69, 0));
    EXPECT_EQ(hp(enemy(0)), 0);
    EXPECT_EQ(hp(enemy(1)), c.other_hp);
  }
}

TEST_F(ItemVisualsTest, MeteorHitsWithItsTypesDamageAndBurstsIntoRings) {
  enemy(0).stats->set_s16(46, 123);  // type 0 (E 88) deals the value at byte 46
  give_body(enemy(0));
  use_battle_item(&member(0), &enemy(0), give_item(1, 88, 0));
  auto meteors = live(48);
  ASSERT_EQ(meteors.size(), 1u);
  Shot* m = meteors[0];
  EXPECT_EQ(m->y, enemy(0).y - 0x578000);
  EXPECT_EQ(m->work3, 0);
  EXPECT_EQ(m->work4, 5);
  EXPECT_EQ(m->aux2, 5);
  const std::int32_t before = hp(enemy(0));
  for (int i = 0; i < 200 && m->kind == 48; ++i) shot_pool_update();
  EXPECT_NE(m->kind, 48);
  EXPECT_EQ(hp(enemy(0)), before - 123);
  EXPECT_EQ(enemy(0).pending_knockback, 1);
  EXPECT_EQ(std::abs(enemy(0).push[0]), 0x8000);
  EXPECT_EQ(live(17).size(), 1u);  // the ring at the enemy's floor point
  // Scatter variant 5 (work_e) gives kind-3 sprites: four of size 0x2000 and three of 0x3000.
  EXPECT_EQ(sprites(3, 0x2000), 4);
  EXPECT_EQ(sprites(3, 0x3000), 3);
}

// The user is taken modulo 4 and a target index modulo 4 (party) or 8 (enemies), their 32 bits read unsigned; an
// inventory slot outside the inventory drops the entry with a report; entries without all five values are ignored.
TEST(ItemHookParseTest, EntriesAreReadAndIndicesTakenOntoTheirSides) {
  struct Case {
    const char* text;
    bool kept;
    std::int32_t slot, user, index;
    bool reported;
  };
  const Case cases[] = {
      {"120:0:5:e1", true, 5, 0, 1, false},   {"1:3:0x10:p3", true, 16, 3, 3, false},
      {"1:1:010:x9", true, 8, 1, 9, false},  // octal slot; another side letter: no target, index left alone
      {"1:0:5:e-1", true, 5, 0, 7, false},   {"1:0:5:e8", true, 5, 0, 0, false},
      {"1:0:5:p4", true, 5, 0, 0, false},    {"1:-1:5:e0", true, 5, 3, 0, false},
      {"1:4:5:e0", true, 5, 0, 0, false},    {"1:0:1024:e0", false, 0, 0, 0, true},
      {"1:0:-3:e0", false, 0, 0, 0, true},   {"1:0:5", false, 0, 0, 0, false},  // not all five values: ignored
      {"x:0:5:e0", false, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    const auto entries = parse_battle_item_entries(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(entries.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(entries[0].slot, c.slot);
      EXPECT_EQ(entries[0].user, c.user);
      EXPECT_EQ(entries[0].index, c.index);
    }
    if (c.reported) {
      EXPECT_NE(err.find("[item] entry"), std::string::npos) << err;
      EXPECT_NE(err.find("inventory slot"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  EXPECT_EQ(parse_battle_item_entries("10:0:1:e0;junk;20:1:2:p1").size(), 2u);
}

TEST_F(ItemUseTest, HookFiresEachEntryOnceAtItsFrame) {
  const int slot = give_item(1, 37, 0);
  const std::string value = "120:0:" + std::to_string(slot) + ":e1";
  ::setenv("KV_BATTLE_ITEM", value.c_str(), 1);
  battle_globals().battle_frames = 119;
  battle_item_test_hook();
  EXPECT_EQ(hp(enemy(1)), 400);
  battle_globals().battle_frames = 121;
  testing::internal::CaptureStderr();
  battle_item_test_hook();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("KV_BATTLE_ITEM");
  const std::string line = "[item] forced item " + std::to_string(slot) + " by p0 at e1, battle frames 121\n";
  EXPECT_EQ(err, line);
  EXPECT_EQ(hp(enemy(1)), 0);
  EXPECT_EQ(count_in(slot), 2);
  battle_item_test_hook();  // done: not again
  EXPECT_EQ(count_in(slot), 2);
}

}  // namespace
}  // namespace kv::game::battle
