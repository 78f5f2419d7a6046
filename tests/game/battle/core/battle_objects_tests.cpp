// The battle class tree: construction defaults, the hit-box selectors, the base slot bodies and dispatch of a
// subclass's overrides through the base slots.
#include "game/battle/core/battle_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "runtime/base/log.h"

namespace kv::game::battle {
namespace {

bool reported(const std::string& what) { return runtime::warned_keys().count("battle-not-ported-" + what) != 0; }

TEST(BattleObjects, ConstructionDefaults) {
  BObj o;
  EXPECT_EQ(o.frame, 0xFF);
  EXPECT_EQ(o.scale_x, 4096);
  EXPECT_EQ(o.scale_y, 4096);
  EXPECT_EQ(o.sprite_set, nullptr);
  EXPECT_EQ(o.tex_cache, nullptr);
  EXPECT_EQ(o.draw_list, nullptr);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.box_valid, 0);

  struct Case {
    const char* what;
    std::unique_ptr<Unit> unit;
    int is_enemy;
    std::int16_t se0, se1, se2;
  };
  Case cases[] = {
      {"Unit", std::make_unique<Unit>(), 0, 0, 0, 0},
      {"EnemyUnit", std::make_unique<EnemyUnit>(), 1, 74, 72, 79},
      {"PartyUnit", std::make_unique<PartyUnit>(), 0, 74, 72, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Unit& u = *c.unit;
    EXPECT_EQ(u.active, 1);
    EXPECT_EQ(u.shadow_scale, 256);
    EXPECT_EQ(u.shadow_size, 256);
    EXPECT_EQ(u.cooldown, 0);
    EXPECT_EQ(u.is_enemy, c.is_enemy);
    EXPECT_EQ(u.hit_se[0], c.se0);
    EXPECT_EQ(u.hit_se[1], c.se1);
    EXPECT_EQ(u.hit_se[2], c.se2);
    EXPECT_EQ(u.hover_amp, 0);
    EXPECT_EQ(u.frame, 0xFF);
    EXPECT_EQ(u.stats, nullptr);
    EXPECT_EQ(u.target, nullptr);
  }
}

TEST(BattleObjects, ColliderSelectorsPickBoxAndCorner) {
  Collider c;
  struct Case {
    std::uint32_t selector;
    int box, corner;
  };
  const Case cases[] = {
      {0x000, 0, 0}, {0x001, 1, 0}, {0x010, 2, 0}, {0x011, 3, 0}, {0x100, 0, 1},
      {0x101, 1, 1}, {0x110, 2, 1}, {0x111, 3, 1}, {0x002, 0, 0},  // other bits do not pick anything
  };
  BObj& as_base = c;
  for (const Case& k : cases) {
    EXPECT_EQ(as_base.hit_box(k.selector), &c.boxes[k.box][k.corner]) << std::hex << k.selector;
  }
}

TEST(BattleObjects, PlainBObjSharesOneScratchVector) {
  BObj a;
  BObj b;
  Vec4* p = a.hit_box(0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(a.hit_box(0x111), p);
  EXPECT_EQ(b.hit_box(0x10), p);
  (*p)[0] = 5;  // writing it is harmless; its contents mean nothing
}

TEST(BattleObjects, BaseSlotBodiesOfUnitAndEnemy) {
  Unit u;
  Unit& s = u;
  EXPECT_EQ(s.data_byte(3), 0);
  EXPECT_FALSE(s.flag_test(2, 0xFFFFFFFFu));
  EXPECT_EQ(s.kill_class(), 0);
  s.pre_action_hook();
  s.finish_action();
  s.begin_action();
  s.set_param(1, 5);
  s.ability_proc(1, 0, 1, 100);
  s.clear_flags(0, 1);
  s.set_flags(0, 1);
  s.on_revive();
  s.update();

  EnemyUnit e;
  e.kill_class_byte = 2;
  Unit& es = e;
  EXPECT_EQ(es.kill_class(), 2) << "slot 16 answers the record's kill class";
  EXPECT_EQ(e.frame_hook(), 0);
  e.on_begin_action(3);
}

TEST(BattleObjects, EnemyWithNoEvadeNeverEvadesPhysicalHits) {
  // With a stats record (evade byte 0) and a chance of 300 the base roll (a draw below 255 < 300) always gets
  // through, so only the no-evade byte can refuse it.
  UnitStats st;
  EnemyUnit e;
  e.stats = &st;
  Unit& s = e;
  EXPECT_TRUE(s.evade_roll(0, 300));
  e.no_evade = 1;
  EXPECT_FALSE(s.evade_roll(0, 300));  // physical blows land
  EXPECT_TRUE(s.evade_roll(1, 300));   // the other kind still takes the base roll
}

TEST(BattleObjects, CanActForSpellNeedsEveryCondition) {
  struct Case {
    const char* what;
    std::int16_t mp;
    std::uint8_t status;
    std::uint8_t removed;
    std::int16_t cooldown;
    std::uint32_t timed;
    std::uint8_t state;
    bool can;
  };
  const Case cases[] = {
      {"ready", 10, 0, 0, 0, 0, 0, true},
      {"no MP", 0, 0, 0, 0, 0, 0, false},
      {"negative MP still counts as not 0", -1, 0, 0, 0, 0, 0, true},
      {"knocked out", 10, 0x01, 0, 0, 0, 0, false},
      {"status bit 2", 10, 0x04, 0, 0, 0, 0, false},
      {"status bit 3 is not out", 10, 0x08, 0, 0, 0, 0, true},
      {"removed", 10, 0, 1, 0, 0, 0, false},
      {"cooling down", 10, 0, 0, 1, 0, 0, false},
      {"timed bit 1", 10, 0, 0, 0, 0x2, 0, false},
      {"timed bit 2", 10, 0, 0, 0, 0x4, 0, false},
      {"timed bits 0 and 3 do not stop it", 10, 0, 0, 0, 0x9, 0, true},
      {"charging", 10, 0, 0, 0, 0, 14, false},
      {"casting", 10, 0, 0, 0, 0, 15, false},
      {"state 16", 10, 0, 0, 0, 0, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitStats st;
    st.set_s16(kStatsMp, c.mp);
    st.set_u8(kStatsStatus, c.status);
    Unit u;
    u.stats = &st;
    u.removed = c.removed;
    u.cooldown = c.cooldown;
    u.timed_status = c.timed;
    u.state = c.state;
    Unit& s = u;
    EXPECT_EQ(s.can_act_for_spell(), c.can);
  }
  Unit bare;  // no stats record: no MP to cast with
  EXPECT_FALSE(bare.can_act_for_spell());
  EXPECT_TRUE(unit_is_out(nullptr));
}

// An enemy kind that overrides only its drawing (slot 21) and a party member overriding the flag slots.
class DrawOnlyEnemy : public EnemyUnit {
 public:
  std::int32_t draw(AnimHold /*hold*/) override {
    ++draws;
    return 7;
  }
  int draws = 0;
};

class FlagMember : public PartyUnit {
 public:
  void update() override { ++updates; }
  bool flag_test(std::int32_t word, std::uint32_t bits) override { return (flags[word & 3] & bits) != 0; }
  void set_flags(std::int32_t word, std::uint32_t bits) override { flags[word & 3] |= bits; }
  void clear_flags(std::int32_t word, std::uint32_t bits) override { flags[word & 3] &= ~bits; }
  std::int32_t data_byte(std::int32_t n) override { return n + 100; }
  std::array<std::uint32_t, 4> flags{};
  int updates = 0;
};

TEST(BattleObjects, OverridesAreReachedThroughTheBaseSlots) {
  FlagMember m;
  Unit& u = m;
  u.set_flags(2, 0x200);
  EXPECT_TRUE(u.flag_test(2, 0x300));
  EXPECT_FALSE(u.flag_test(1, 0x200));
  u.clear_flags(2, 0x200);
  EXPECT_FALSE(u.flag_test(2, 0x200));
  EXPECT_EQ(u.data_byte(5), 105);
  EXPECT_EQ(u.hit_se[0], 74) << "the party constructor still ran";

  // Slot 2 through the task table.
  battle_globals_clear();
  task_add(&m, 1);
  run_battle_tasks();
  run_battle_tasks();
  EXPECT_EQ(m.updates, 2);
  task_remove(&m);
  EXPECT_EQ(battle_globals().task_count, 0);

  DrawOnlyEnemy d;
  EnemyUnit& e = d;
  EXPECT_EQ(e.draw(), 7);
  EXPECT_EQ(d.draws, 1);
  // Slots it does not override fall to the enemy base bodies, which draw through the override.
  e.ground_state = 1;  // in the air: the base walk only draws
  e.walk();
  e.attack_3();
  EXPECT_EQ(d.draws, 3);
  EXPECT_EQ(e.anim, 6);
  EXPECT_FALSE(reported("EnemyUnit::walk"));
  EXPECT_EQ(e.kill_class(), 0);
  EXPECT_EQ(e.frame_hook(), 0);
}

TEST(BattleObjects, EnemyFinishActionSetsTheBusyTimeAndStartsTheNextAction) {
  class Starter : public EnemyUnit {
   public:
    void begin_action() override { ++starts; }
    int starts = 0;
  };
  Starter s;
  Unit& u = s;
  u.finish_action();
  EXPECT_EQ(s.cooldown, 60);
  EXPECT_EQ(s.starts, 1) << "slot 12 is reached through the override";
}

TEST(BattleObjects, DestroyingThroughTheBasePointerRunsTheWholeChain) {
  static int deaths = 0;
  class Counted : public EnemyUnit {
   public:
    ~Counted() override { ++deaths; }
  };
  std::unique_ptr<Task> t = std::make_unique<Counted>();
  t.reset();
  EXPECT_EQ(deaths, 1);
}

TEST(BattleObjects, UnitStatsAccessorsStayInsideTheRecord) {
  UnitStats st;
  st.set_s32(28, -123456);
  st.set_s16(36, -7);
  EXPECT_EQ(st.s32(28), -123456);
  EXPECT_EQ(st.s16(36), -7);
  EXPECT_EQ(st.bytes[36], 0xF9);
  EXPECT_EQ(st.bytes[37], 0xFF);
  st.set_s32(94, 1);  // would reach past byte 95
  st.set_u8(96, 1);
  EXPECT_EQ(st.s32(94), 0);
  EXPECT_EQ(st.s16(95), 0);
  EXPECT_EQ(st.u8(96), 0);
  EXPECT_EQ(st.bytes[94], 0);
}

// An enemy's draw takes its action slot's hold word (`hit_stop`) or a hold written out as one; a count of ticks
// (the hit shake's `shake_time`) or the result of arithmetic does not compile in its place.
template <typename Value>
concept EnemyDrawTakesHold = requires(EnemyUnit& unit, Value value) { unit.draw(value); };
static_assert(std::is_same_v<decltype(EnemyUnit::hit_stop), std::uint16_t>);
static_assert(EnemyDrawTakesHold<std::uint16_t>);
static_assert(EnemyDrawTakesHold<AnimHold>);
static_assert(!EnemyDrawTakesHold<std::int16_t>);
static_assert(!EnemyDrawTakesHold<std::int32_t>);
static_assert(!EnemyDrawTakesHold<std::uint8_t>);
template <typename Enemy>
concept DrawTakesTheShakeTicks = requires(Enemy& unit) { unit.draw(unit.shake_time); };
template <typename Enemy>
concept DrawTakesTheShakeTicksPlusNothing = requires(Enemy& unit) { unit.draw(unit.shake_time + 0); };
template <typename Enemy>
concept DrawTakesTheHoldPlusNothing = requires(Enemy& unit) { unit.draw(unit.hit_stop + 0); };
template <typename Enemy>
concept DrawTakesTheHold = requires(Enemy& unit) { unit.draw(unit.hit_stop); };
static_assert(!DrawTakesTheShakeTicks<EnemyUnit>);
static_assert(!DrawTakesTheShakeTicksPlusNothing<EnemyUnit>);
static_assert(!DrawTakesTheHoldPlusNothing<EnemyUnit>);
static_assert(DrawTakesTheHold<EnemyUnit>);

}  // namespace
}  // namespace kv::game::battle
