// Tests of the party member base class: construction, the effect-flag test, the skill bytes, the per-frame
// update, sprite-set switching, the status palettes of the draw and the entry fade.
#include "game/battle/units/party_unit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/tex_cache.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleHarness;
using kv::test::MakeBattleUnits;
using kv::test::PartyRecordBuilder;

// A member that counts the slot calls the base bodies make through the virtual table.
class CallCountingMember : public PartyUnit {
 public:
  void control() override { ++controls; }
  void begin_action() override { ++begins; }
  void voice(std::int32_t line, std::int32_t argument) override { voices.push_back({line, argument}); }
  int controls = 0;
  int begins = 0;
  std::vector<std::array<std::int32_t, 2>> voices;
};

kv::test::BattleUnitsOptions recording() {
  kv::test::BattleUnitsOptions o;
  o.make_member = [](int) { return std::make_unique<CallCountingMember>(); };
  return o;
}

TEST(PartyUnitTest, ConstructionTakesFiveSpriteSetsAndKeepsNullWhenThePoolRunsOut) {
  BattleHarness h;
  sprite_set_pool_reset();
  {
    PartyUnit m;
    EXPECT_EQ(m.is_enemy, 0);
    EXPECT_EQ(m.hit_se, (std::array<std::int16_t, 3>{74, 72, 79}));
    EXPECT_EQ(m.lift_height, -491520);
    ASSERT_NE(m.main_set, nullptr);
    EXPECT_EQ(m.sprite_set, m.main_set);
    std::vector<SpriteSet*> sets{m.main_set};
    for (SpriteSet* s : m.move_sets) {
      ASSERT_NE(s, nullptr);
      for (SpriteSet* earlier : sets) EXPECT_NE(s, earlier);
      sets.push_back(s);
    }
    EXPECT_EQ(m.member_flags, 0);
    EXPECT_EQ(m.effect_flags, (std::array<std::uint32_t, 4>{}));
  }
  // Only two sets left: the main set and the first move set get them; the rest stay null.
  sprite_set_pool_reset();
  for (int i = 0; i < kSpriteSetPool - 2; ++i) ASSERT_NE(sprite_set_alloc(), nullptr);
  PartyUnit m;
  EXPECT_NE(m.main_set, nullptr);
  EXPECT_NE(m.move_sets[0], nullptr);
  EXPECT_EQ(m.move_sets[1], nullptr);
  EXPECT_EQ(m.move_sets[3], nullptr);
  m.sprite_set = nullptr;
  m.refresh_sprite_set();  // nothing to fill: no crash, the draw list is still set
  EXPECT_EQ(m.draw_list, battle_globals().scene_list);
  sprite_set_pool_reset();
}

TEST(PartyUnitTest, FlagTestReadsTheWordOfTheLowTwoBitsAndNothingWhileEffectsAreOff) {
  BattleHarness h;
  PartyUnit m;
  m.effect_flags = {0x1, 0x20, 0x400, 0x80000000u};
  struct Case {
    std::uint8_t active;
    std::int32_t word;
    std::uint32_t bits;
    bool expected;
  };
  const Case cases[] = {
      {1, 0, 0x1, true},         {1, 0, 0x2, false},  {1, 1, 0x30, true}, {1, 2, 0x400, true},
      {1, 3, 0x80000000u, true}, {1, 5, 0x20, true},  // word 5 reads word 1
      {1, 6, 0x400, true},       {1, 4, 0x20, false}, {0, 0, 0x1, false}, {0, 3, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    m.active = c.active;
    EXPECT_EQ(m.flag_test(c.word, c.bits), c.expected) << "word " << c.word << " bits " << c.bits;
  }
  // Enemies keep the Unit default: every effect test is false.
  EnemyUnit enemy;
  EXPECT_FALSE(enemy.flag_test(0, 0xFFFFFFFFu));
}

TEST(PartyUnitTest, DataByteGivesTheSkillByteOrTheEffectAnswersOfBytes34And39) {
  BattleHarness h;
  auto units = MakeBattleUnits({PartyRecordBuilder().id(3).skill(39, 2).skill(34, 1).skill(46, 9).skill(12, -4)});
  PartyUnit& m = *units->member(0);
  struct Case {
    std::array<std::uint32_t, 4> flags;
    std::int32_t n;
    std::int32_t expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 39, 2},
      {{0x2000, 0x400, 0, 0}, 39, 5},  // word 0 first
      {{0, 0x400 | 0x800, 0, 0}, 39, 6},
      {{0, 0x800, 0, 0}, 39, 3},
      {{0, 0x80000, 0, 0}, 39, 7},
      {{0, 0, 0x40000, 0}, 39, 7},
      {{0, 0, 0, 0}, 34, 1},
      {{0x40000, 0, 0, 0}, 34, 3},
      {{0x2000, 0, 0, 0}, 34, 1},
      {{0x40000, 0, 0, 0}, 46, 9},  // other bytes ignore the flags
      {{0, 0, 0, 0}, 12, 0},        // a negative skill byte gives 0
      {{0, 0, 0, 0}, 200, 0},       // past the record
      {{0, 0, 0, 0}, -93, 0},       // before the record
  };
  for (const Case& c : cases) {
    m.effect_flags = c.flags;
    EXPECT_EQ(m.data_byte(c.n), c.expected) << "n " << c.n;
  }
  m.effect_flags = {0x2000, 0, 0, 0};
  m.active = 0;
  EXPECT_EQ(m.data_byte(39), 0);
  EXPECT_EQ(m.data_byte(46), 0);
  m.active = 1;
  m.member = nullptr;
  EXPECT_EQ(m.data_byte(46), 0);
}

// A member whose own flag test answers every word with bit 0x800 of word 1 only.
class OwnFlagsMember : public PartyUnit {
 public:
  bool flag_test(std::int32_t word, std::uint32_t bits) override { return word == 1 && (bits & 0x800) != 0; }
};

TEST(PartyUnitTest, DataByteAsksTheSubclassFlagTest) {
  BattleHarness h;
  kv::test::BattleUnitsOptions o;
  o.make_member = [](int) { return std::make_unique<OwnFlagsMember>(); };
  auto units = MakeBattleUnits({PartyRecordBuilder().id(3).skill(39, 2)}, {}, o);
  units->member(0)->effect_flags = {0x2000, 0, 0, 0};  // ignored by the override
  EXPECT_EQ(units->member(0)->data_byte(39), 3);
}

TEST(PartyUnitTest, UpdateRunsControlAndCountsDownTheTimersUnlessPaused) {
  BattleHarness h;
  auto units = MakeBattleUnits({PartyRecordBuilder().id(1).hp(500, 500, 500)}, {}, recording());
  auto& m = static_cast<CallCountingMember&>(*units->member(0));
  BattleGlobals& g = battle_globals();
  g.ticks = 3;
  struct Case {
    std::uint8_t flags;
    std::int16_t cooldown, untouchable;
    std::int16_t cooldown_after, untouchable_after;
  };
  // A running cooldown stops at 1: the control step (counted here, not run) ends it.
  const Case cases[] = {{0, 10, 2, 7, 0}, {0, 0, 3, 0, 0}, {0, 2, 0, 1, 0}, {kFlagPaused, 10, 2, 10, 2}};
  for (const Case& c : cases) {
    g.flags = c.flags;
    m.cooldown = c.cooldown;
    m.untouchable = c.untouchable;
    const int before = m.controls;
    m.update();
    EXPECT_EQ(m.controls, before + 1);
    EXPECT_EQ(m.cooldown, c.cooldown_after);
    EXPECT_EQ(m.untouchable, c.untouchable_after);
  }
}

TEST(PartyUnitTest, UpdateOfARemovedMemberEndsItsActionOnceAndSkipsControl) {
  BattleHarness h;
  auto units = MakeBattleUnits({PartyRecordBuilder().id(1).hp(500, 500, 500)}, {}, recording());
  auto& m = static_cast<CallCountingMember&>(*units->member(0));
  m.removed = 2;
  m.state = 8;
  m.action = 5;
  m.update();
  EXPECT_EQ(m.controls, 0);
  EXPECT_EQ(m.begins, 1);
  EXPECT_EQ(m.action, 0);
  // An idle removed member starts nothing.
  m.state = 0;
  m.update();
  EXPECT_EQ(m.begins, 1);
  EXPECT_EQ(m.attached_sprite, nullptr);
}

TEST(PartyUnitTest, UpdateDropsTheCameraFollowWhenTheCameraLooksAtSomeoneElse) {
  BattleHarness h;
  auto units = MakeBattleUnits({PartyRecordBuilder().id(1), PartyRecordBuilder().id(2)}, {}, recording());
  Camera camera;
  battle_globals().camera = &camera;
  PartyUnit& m = *units->member(0);
  m.camera_follow = 1;
  camera.focus = &m;
  m.update();
  EXPECT_EQ(m.camera_follow, 1);
  camera.focus = units->member(1);
  m.update();
  EXPECT_EQ(m.camera_follow, 0);
  battle_globals().camera = nullptr;
}

TEST(PartyUnitTest, VoicePairAsksSlot43ForTwiceTheIndex) {
  BattleHarness h;
  CallCountingMember m;
  m.killer_voice(3, 7);
  m.killer_voice(0, -1);
  ASSERT_EQ(m.voices.size(), 2u);
  EXPECT_EQ(m.voices[0], (std::array<std::int32_t, 2>{6, 7}));
  EXPECT_EQ(m.voices[1], (std::array<std::int32_t, 2>{0, -1}));
}

TEST(PartyUnitTest, RefreshFillsTheSetFromTheSpriteFileSectionsRowByRow) {
  BattleHarness h;
  sprite_set_pool_reset();
  PartyUnit m;
  std::vector<std::uint8_t> file(800, 0);
  std::array<std::vector<std::uint8_t>, 4> images{std::vector<std::uint8_t>(8), std::vector<std::uint8_t>(8),
                                                  std::vector<std::uint8_t>(8), std::vector<std::uint8_t>(8)};
  m.sprite_file = file;
  m.own_sprite_data = {file.data() + 32, file.data() + 100, file.data() + 200, file.data() + 300};
  for (std::size_t i = 0; i < 4; ++i) m.image_sections[i] = images[i];
  m.sprite_set = m.move_sets[1];
  m.use_main_sprite_set();
  ASSERT_EQ(m.sprite_set, m.main_set);
  const SpriteSet& s = *m.main_set;
  EXPECT_EQ(s.animations.data(), file.data() + 32);
  EXPECT_EQ(s.animations.size(), 800u - 32u);  // readable to the end of the file
  EXPECT_EQ(s.sequences.data(), file.data() + 100);
  EXPECT_EQ(s.layouts[0].data(), file.data() + 200);
  EXPECT_EQ(s.images[0].data(), file.data() + 300);
  EXPECT_EQ(s.images[1].data(), images[0].data());   // section 5
  EXPECT_EQ(s.layouts[1].data(), images[1].data());  // section 4
  EXPECT_EQ(s.images[2].data(), images[2].data());   // section 7
  EXPECT_EQ(s.layouts[2].data(), images[3].data());  // section 6
  EXPECT_EQ(m.draw_list, battle_globals().scene_list);
  // A section pointer outside the file is no table at all.
  std::vector<std::uint8_t> elsewhere(16);
  m.own_sprite_data[0] = elsewhere.data();
  m.refresh_sprite_set();
  EXPECT_TRUE(s.animations.empty());
  sprite_set_pool_reset();
}

// A member that counts its main-sprite-set calls (slot 24), so the draw's status poses can be seen.
class MainSetCountingMember : public PartyUnit {
 public:
  void use_main_sprite_set() override {
    ++main_set_calls;
    PartyUnit::use_main_sprite_set();
  }
  int main_set_calls = 0;
};

// After the opening, each of status bits 3, 2 and 1 is looked at on its own: bit 2 clears the tint, and bits 2 and
// 1 each take the main sprite set and animation 0 outside the fight state, so a member with two conditions shows
// both. The palette override is put back after the draw.
TEST(PartyUnitTest, DrawShowsEachStatusBitOnItsOwnAndRestoresThePalette) {
  BattleHarness h;
  kv::test::BattleUnitsOptions o;
  o.make_member = [](int) { return std::make_unique<MainSetCountingMember>(); };
  auto units = MakeBattleUnits({PartyRecordBuilder().id(1)}, {}, o);
  auto& m = static_cast<MainSetCountingMember&>(*units->member(0));
  BattleGlobals& g = battle_globals();
  struct Case {
    const char* name;
    std::uint8_t state;
    std::uint8_t status;
    std::uint16_t anim_after;      // 9 before
    std::uint8_t tint_kind_after;  // 2 before
    int main_set_calls;
  };
  const Case cases[] = {
      {"bit 3 alone changes only the palette", kStateOver, 0x08, 9, 2, 0},
      {"bit 2 clears the tint and poses", kStateOver, 0x04, 0, 0, 1},
      {"bit 1 poses", kStateOver, 0x02, 0, 2, 1},
      {"bits 3 and 2 together", kStateOver, 0x0C, 0, 0, 1},
      {"bits 3 and 1 together", kStateOver, 0x0A, 0, 2, 1},
      {"bits 2 and 1 together pose twice", kStateOver, 0x06, 0, 0, 2},
      {"in the fight bit 2 clears the tint without a pose", kStateFight, 0x0C, 9, 0, 0},
      {"in the fight bit 1 does nothing", kStateFight, 0x02, 9, 2, 0},
      {"during the opening nothing", kStateOpening, 0x0E, 9, 2, 0},
      {"no condition", kStateOver, 0x00, 9, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.state = c.state;
    m.stats->set_u8(kStatsStatus, c.status);
    m.anim = 9;
    m.tint_kind = 2;
    m.palette_override = 3;
    m.sprite_set = m.move_sets[0];
    m.main_set_calls = 0;
    m.draw(0);
    EXPECT_EQ(m.anim, c.anim_after);
    EXPECT_EQ(m.tint_kind, c.tint_kind_after);
    EXPECT_EQ(m.main_set_calls, c.main_set_calls);
    EXPECT_EQ(m.sprite_set == m.main_set, c.main_set_calls > 0);
    EXPECT_EQ(m.palette_override, 3);
  }
}

TEST(PartyUnitTest, EntryFadeRaisesTheGreyLevelAndOpensTheFightAfter39Ticks) {
  BattleHarness h;
  auto units = MakeBattleUnits({PartyRecordBuilder().id(1)});
  PartyUnit& m = *units->member(0);
  BattleGlobals& g = battle_globals();
  std::array<std::uint8_t, 672> header{};
  header[65] = 2;
  g.game_header = header.data();
  // Level = 255 - 3t - 16 x (frame & 3), modulo 256.
  struct Fade {
    std::int32_t t, frames, ticks;
    std::uint8_t level;
  };
  const Fade fades[] = {{0, 0, 2, 255}, {10, 3, 2, 177}, {39, 1, 4, 122}, {30, 6, 1, 133}};
  for (const Fade& f : fades) {
    g.state = kStateOpening;
    g.flags = kFlagOpening;
    g.battle_frames = f.frames;
    g.ticks = f.ticks;
    m.member_flags = kMemberEntryFade;
    m.state_timer = f.t;
    m.entry_step();
    EXPECT_EQ(m.tint[0], f.level) << "t " << f.t;
    EXPECT_EQ(m.blend, 2);
    EXPECT_EQ(m.tint_kind, 2);
    EXPECT_EQ(m.state_timer, f.t + f.ticks);
    EXPECT_EQ(g.state, kStateOpening);
  }
  // A voice set still loading holds the opening.
  g.voice_gate = 1;
  m.state_timer = 40;
  m.entry_step();
  EXPECT_EQ(m.blend, 0);
  EXPECT_EQ(m.tint_kind, 0);
  EXPECT_EQ(g.state, kStateOpening);
  EXPECT_EQ(m.member_flags, kMemberEntryFade);
  g.voice_gate = 0;
  m.entry_step();
  EXPECT_EQ(g.state, kStateFight);
  EXPECT_EQ(g.flags & kFlagOpening, 0);
  EXPECT_EQ(m.member_flags, 0);
  EXPECT_EQ(g.controlled_slot, 2);
  EXPECT_EQ(g.previous_slot, 2);
  EXPECT_EQ(m.state_timer, 40);  // the timer stops once the fade is over
  // The pose while fading: down, talking, standing.
  struct Pose {
    std::uint8_t state;
    std::int32_t talk;
    std::uint16_t anim;
  };
  for (const Pose& p : {Pose{5, 1, 7}, Pose{0, 1, 15}, Pose{0, 0, 0}}) {
    m.state = p.state;
    m.talk_handle = p.talk;
    m.entry_step();
    EXPECT_EQ(m.anim, p.anim);
  }
  g.game_header = nullptr;
}

}  // namespace
}  // namespace kv::game::battle
