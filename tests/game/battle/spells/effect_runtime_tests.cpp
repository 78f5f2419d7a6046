// Tests of the spell effect runtime: the palette filter's pixel maths, half alternation and amount timing, its
// begin refusals and end; the final hit operations under each clash role; re-targeting; units in an area; the
// status roll's sound; the clash aim point; the effects-done test; tint and phase bookkeeping.
#include "game/battle/spells/effect_runtime.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/gpu_library.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/spell_fight_fixture.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
// A fight with four members and three enemies, fresh pools and empty cast slots.
class RuntimeFixture : public test::SpellFight {
 public:
  test::BattleSoundProbe& probe() { return runner().sounds(); }

  // A cast in the next free slot; the caster's clash role becomes the cast's combo.
  static SpellCast* cast(Unit& caster, Unit& target, std::int32_t combo = 0, std::int32_t strength = 100) {
    caster.combo = static_cast<std::uint16_t>(combo);
    SpellCast* c = start_spell_cast(40, &caster, &target, 50, nullptr);
    EXPECT_NE(c, nullptr);
    if (c != nullptr) c->strength = strength;
    return c;
  }
};

std::vector<std::uint16_t> read_rows(std::int16_t y, std::int16_t rows) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(rows) * 256);
  const psyq::GpuRect rect{0, y, 256, rows};
  psyq::download_vram_rect(&rect, out.data());
  return out;
}

void write_rows(std::int16_t y, const std::vector<std::uint16_t>& pixels) {
  const psyq::GpuRect rect{0, y, 256, static_cast<std::int16_t>(pixels.size() / 256)};
  psyq::upload_vram_rect(&rect, pixels.data());
}

// ---- Palette filter ----

// Pixel 0 is (r 20, g 10, b 5) with bit 15: Y = (5 + 60 + 60) / 10 = 12. At 32: red 20 + (-8 x 32 >> 5) = 12,
// green 10 + ((9 - 10) x 32 >> 5) = 9, blue 0. At 16: red 20 + (-128 >> 5) = 16, green 10 + (-16 >> 5) = 9,
// blue 5 + (-80 >> 5) = 2. At 0 the captured colour comes back. Pixels 2 and 3 are both 0 in the source, so their
// results keep what they held; pixel 4 is 0 with a non-zero partner, so it is written as 0.
TEST(SpellFilterTest, TonesTowardSepiaByTheAmountAndHonoursZeroPairs) {
  struct Case {
    std::int16_t amount;
    std::uint16_t toned;
  };
  const Case cases[] = {{0, 0x9554}, {16, 0x8930}, {32, 0x812C}};
  for (const Case& k : cases) {
    RuntimeFixture f;
    std::vector<std::uint16_t> rows(16 * 256, 0x7FFF);
    rows[0] = 0x9554;
    rows[1] = 0x0001;
    rows[2] = 0;
    rows[3] = 0;
    rows[4] = 0;
    rows[5] = 0x0421;
    write_rows(464, rows);
    SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0));
    spell_filter_begin(c, 0);
    ASSERT_EQ(c->filter_state, 1);
    EXPECT_EQ(c->filter_rects[0], (std::array<std::int16_t, 4>{0, 464, 256, 16}));
    EXPECT_EQ(c->filter_rects[1], (std::array<std::int16_t, 4>{0, 493, 256, 8}));
    c->filter_pixels[2][2] = 0x1234;  // an earlier result
    c->filter_pixels[2][4] = 0x4321;
    c->filter_amount = k.amount;
    c->filter_step();
    const std::vector<std::uint16_t> out = read_rows(464, 1);
    EXPECT_EQ(out[0], k.toned) << k.amount;
    EXPECT_EQ(out[2], 0x1234) << k.amount;
    EXPECT_EQ(out[3], 0) << k.amount;
    EXPECT_EQ(out[4], 0) << k.amount;
    // White toned: Y = (31 + 93 + 186) / 10 = 31; at 32 red 31, green 23, blue 0.
    if (k.amount == 32) {
      EXPECT_EQ(read_rows(470, 1)[9], 23 << 5 | 31);
    }
    if (k.amount == 0) {
      EXPECT_EQ(read_rows(470, 1)[9], 0x7FFF);
    }
  }
}

// Layer 1 has one half of 4 rows at y 506: it is written on the half-0 frames only, while the amount rises by 2
// on each half-1 frame: 32 after 32 frames, and the state falls to 0 on the half-1 frame after that.
TEST(SpellFilterTest, LayerOneWritesEveryOtherFrameAndRisesTwoPerTwoFrames) {
  RuntimeFixture f;
  write_rows(506, std::vector<std::uint16_t>(4 * 256, 0x7FFF));
  SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0));
  spell_filter_begin(c, 5);
  EXPECT_EQ(c->filter_layer, 5);
  EXPECT_EQ(filter_layers_taken(), (std::array<std::uint8_t, 2>{0, 1}));
  EXPECT_EQ(c->filter_rows, (std::array<std::int16_t, 4>{4, 0, 506, 0}));
  EXPECT_TRUE(c->filter_pixels[1].empty());
  std::vector<std::int16_t> amounts;
  std::vector<bool> written;
  for (int frame = 1; frame <= 34; ++frame) {
    write_rows(506, std::vector<std::uint16_t>(4 * 256, 0x1111));  // a marker the step overwrites or not
    c->filter_step_if_active();
    amounts.push_back(c->filter_amount);
    written.push_back(read_rows(506, 1)[0] != 0x1111);
  }
  for (int frame = 1; frame <= 34; ++frame) {
    const bool half0 = frame % 2 == 1;
    EXPECT_EQ(written[static_cast<std::size_t>(frame - 1)], half0) << frame;
    const std::int16_t expected = static_cast<std::int16_t>(std::min(32, 2 * (frame / 2)));
    EXPECT_EQ(amounts[static_cast<std::size_t>(frame - 1)], expected) << frame;
  }
  EXPECT_EQ(c->filter_state, 0);

  // Two ticks a frame: the fade-out falls by 4 per two frames.
  battle_globals().ticks = 2;
  spell_filter_end(c);
  EXPECT_EQ(c->filter_state, 2);
  EXPECT_EQ(c->filter_half, 0);
  EXPECT_EQ(filter_layers_taken(), (std::array<std::uint8_t, 2>{0, 0}));
  c->filter_step();
  c->filter_step();
  EXPECT_EQ(c->filter_amount, 28);
  for (int i = 0; i < 14; ++i) c->filter_step_if_active();
  EXPECT_EQ(c->filter_amount, 0);
  EXPECT_EQ(c->filter_state, 2);
  c->filter_step();
  c->filter_step();
  EXPECT_EQ(c->filter_state, 0);
  // At amount 0 the rows are written back as captured.
  EXPECT_EQ(read_rows(506, 1)[7], 0x7FFF);
  battle_globals().ticks = 1;
}

TEST(SpellFilterTest, BeginRefusesATakenLayerAClashTurnAndAnOpposingCast) {
  {
    RuntimeFixture f;
    SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0));
    filter_layers_taken()[0] = 1;
    spell_filter_begin(c, 0);
    EXPECT_EQ(c->filter_state, 0);
    EXPECT_TRUE(c->filter_pixels[0].empty());
    // End then finds no buffer: the other owner's layer stays taken.
    spell_filter_end(c);
    EXPECT_EQ(c->filter_state, 0);
    EXPECT_EQ(filter_layers_taken()[0], 1);
    spell_filter_end(nullptr);
  }
  {
    RuntimeFixture f;
    SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0), 3);
    spell_filter_begin(c, 0);
    EXPECT_EQ(c->filter_state, 0);
    EXPECT_EQ(filter_layers_taken()[0], 0);
  }
  {
    RuntimeFixture f;
    RuntimeFixture::cast(f.enemy(0), f.member(0));
    SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0));
    spell_filter_begin(c, 1);
    EXPECT_EQ(c->filter_state, 0);
    // A second cast of the same side may take the other layer.
    SpellCast* first = spell_cast_in_slot(0);
    first->caster = &f.member(1);
    spell_filter_begin(c, 1);
    EXPECT_EQ(c->filter_state, 1);
  }
}

// ---- Hits ----

// A party caster's area hit: roles 0 and 4 hit the enemies (4 with the partner's strength added), 1 and 2 hit
// nobody, 3 turns the hit onto the party. Every role restores the tint, sets the trigger flag, ends the filter and
// moves on a phase.
TEST(SpellHitTest, AreaHitFollowsTheClashRole) {
  struct Case {
    std::int32_t combo;
    bool enemies_hit;
    bool party_hit;
    std::int32_t strength_after;
  };
  const Case cases[] = {{0, true, false, 100},
                        {1, false, false, 100},
                        {2, false, false, 100},
                        {3, false, true, 100},
                        {4, true, false, 130}};
  for (const Case& k : cases) {
    RuntimeFixture f;
    RuntimeFixture::cast(f.member(2), f.enemy(2), 0, 30);  // the partner in slot 0
    SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0), k.combo, 100);
    spell_filter_begin(c, 0);
    spell_set_scene_tint(c, 64, 64, 64);
    const std::int32_t enemy_hp = RuntimeFixture::hp(f.enemy(1));
    const std::int32_t member_hp = RuntimeFixture::hp(f.member(1));
    spell_hit_area(c, spell_stage_area(), 0, 16);
    EXPECT_EQ(RuntimeFixture::hp(f.enemy(1)) < enemy_hp, k.enemies_hit) << k.combo;
    EXPECT_EQ(RuntimeFixture::hp(f.member(1)) < member_hp, k.party_hit) << k.combo;
    EXPECT_EQ(c->strength, k.strength_after) << k.combo;
    EXPECT_EQ(c->phase, 1);
    EXPECT_EQ(*spell_trigger_flag(), 1);
    const Rgb16 t = view_globals().colour_scale_target;
    EXPECT_EQ((std::array<std::int16_t, 3>{t.r, t.g, t.b}), (std::array<std::int16_t, 3>{128, 128, 128}));
    EXPECT_EQ(battle_globals().tint_fading, 1);
    EXPECT_EQ(battle_globals().tint_speed, 4);
    // The filter was refused under role 3 (no fade-out then); otherwise it fades out with its layer free.
    EXPECT_EQ(c->filter_state, k.combo == 3 ? 0 : 2) << k.combo;
    EXPECT_EQ(filter_layers_taken()[0], 0);
  }
}

// An enemy caster's whole-stage hit lands on the party; role 3 turns it onto the enemies. The single-target hit
// restores the tint too.
TEST(SpellHitTest, AnEnemyCastersHitLandsOnThePartyUnlessTurned) {
  for (const std::int32_t combo : {0, 3}) {
    RuntimeFixture f;
    SpellCast* c = RuntimeFixture::cast(f.enemy(0), f.member(0), combo, 100);
    const std::int32_t member_hp = RuntimeFixture::hp(f.member(1));
    const std::int32_t enemy_hp = RuntimeFixture::hp(f.enemy(1));
    spell_hit_all(c, 0, 16);
    EXPECT_EQ(RuntimeFixture::hp(f.member(1)) < member_hp, combo == 0) << combo;
    EXPECT_EQ(RuntimeFixture::hp(f.enemy(1)) < enemy_hp, combo == 3) << combo;
    EXPECT_EQ(c->phase, 1) << combo;
    spell_set_scene_tint(c, 64, 64, 64);
    spell_hit_target(c, 0, 16);
    const Rgb16 t = view_globals().colour_scale_target;
    EXPECT_EQ((std::array<std::int16_t, 3>{t.r, t.g, t.b}), (std::array<std::int16_t, 3>{128, 128, 128})) << combo;
  }
}

TEST(SpellHitTest, AreaHitOnlyTakesUnitsInsideTheArea) {
  RuntimeFixture f;
  SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0));
  // Enemy 0 stands at x 200, enemy 1 at 260, enemy 2 at 320 (whole units); x1 is excluded.
  const SpellArea area{230 * kUnit, -4000 * kUnit, f.enemy(2).x, 4000 * kUnit};
  std::array<Unit*, 8> units{};
  ASSERT_EQ(spell_units_in_area(area, units.data(), 0), 1);
  EXPECT_EQ(units[0], &f.enemy(1));
  EXPECT_EQ(spell_units_in_area(spell_stage_area(), units.data(), 1), 4);
  RuntimeFixture::knock_out(f.member(2));
  ASSERT_EQ(spell_units_in_area(spell_stage_area(), units.data(), 1), 3);
  EXPECT_EQ(units[2], &f.member(3));
  const std::int32_t before0 = RuntimeFixture::hp(f.enemy(0));
  const std::int32_t before1 = RuntimeFixture::hp(f.enemy(1));
  spell_hit_area(c, area, 0, 16);
  EXPECT_EQ(RuntimeFixture::hp(f.enemy(0)), before0);
  EXPECT_LT(RuntimeFixture::hp(f.enemy(1)), before1);
  // An empty area hits nothing but still closes the step.
  spell_hit_area(c, SpellArea{}, 0, 16);
  EXPECT_EQ(c->phase, 2);
}

// Single-target hit: role 0 hits the target, 3 the caster, 1 and 2 nobody; role 4 adds the partner's strength
// even when the target is out (and then hits nobody). The filter and the trigger flag are left alone.
TEST(SpellHitTest, TargetHitFollowsTheClashRole) {
  struct Case {
    std::int32_t combo;
    bool target_out;
    bool target_hit;
    bool caster_hit;
    std::int32_t strength_after;
  };
  const Case cases[] = {{0, false, true, false, 100}, {1, false, false, false, 100}, {2, false, false, false, 100},
                        {3, false, false, true, 100}, {4, false, true, false, 125},  {4, true, false, false, 125}};
  for (const Case& k : cases) {
    RuntimeFixture f;
    RuntimeFixture::cast(f.member(2), f.enemy(2), 0, 25);
    SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0), k.combo, 100);
    spell_filter_begin(c, 1);
    if (k.target_out) RuntimeFixture::knock_out(f.enemy(0));
    const std::int32_t target_hp = RuntimeFixture::hp(f.enemy(0));
    const std::int32_t caster_hp = RuntimeFixture::hp(f.member(0));
    spell_hit_target(c, 0, 16);
    EXPECT_EQ(RuntimeFixture::hp(f.enemy(0)) < target_hp, k.target_hit) << k.combo;
    EXPECT_EQ(RuntimeFixture::hp(f.member(0)) < caster_hp, k.caster_hit) << k.combo;
    EXPECT_EQ(c->strength, k.strength_after) << k.combo;
    EXPECT_EQ(c->phase, 1);
    EXPECT_EQ(*spell_trigger_flag(), 0);
    EXPECT_EQ(c->filter_state, k.combo == 3 ? 0 : 1) << k.combo;
  }
}

// ---- Statuses ----

// A roll of chance 1024 always lands on the fixture units (evade 0), chance 0 never does.
TEST(SpellStatusTest, LandsNewBitsWithSoundTenAndMissesWithSoundEleven) {
  RuntimeFixture f;
  SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0));
  auto sound_of = [&f](auto call) {
    f.probe().clear();
    call();
    return f.probe().playing();
  };
  using Sounds = std::vector<std::uint32_t>;
  // Nobody in the area: sound 11.
  EXPECT_EQ(sound_of([&] { spell_status_in_area(c, SpellArea{}, 0x20, 1024, 5, 0); }), Sounds{11});
  // A roll that fails everywhere: sound 11, nothing set.
  EXPECT_EQ(sound_of([&] { spell_status_in_area(c, spell_stage_area(), 0x20, 0, 5, 0); }), Sounds{11});
  EXPECT_EQ(f.enemy(0).timed_status, 0u);
  // Enemy 1 already carries the bit: it misses; the others take it.
  f.enemy(1).timed_status = 0x20;
  EXPECT_EQ(sound_of([&] { spell_status_in_area(c, spell_stage_area(), 0x20, 1024, 5, 0); }), Sounds{10});
  EXPECT_EQ(f.enemy(0).timed_status, 0x20u);
  EXPECT_EQ(f.enemy(2).timed_status, 0x20u);
  // Everyone has it now: every unit misses.
  EXPECT_EQ(sound_of([&] { spell_status_in_area(c, spell_stage_area(), 0x20, 1024, 5, 0); }), Sounds{11});
  // The all-stage form acts on the caster's opposing side and closes the step without the trigger flag.
  spell_status_all(c, 0x400, 1024, 0);
  EXPECT_EQ(f.enemy(0).timed_status, 0x420u);
  EXPECT_EQ(f.member(1).timed_status, 0u);
  EXPECT_EQ(c->phase, 1);
  EXPECT_EQ(*spell_trigger_flag(), 0);
}

// ---- Re-targeting ----

TEST(SpellRetargetTest, SearchesTheRequestedSideForALivingUnit) {
  RuntimeFixture f;
  SpellCast c;
  c.caster = &f.member(0);
  // No caster: the same unit, living or not.
  {
    SpellCast none;
    EXPECT_EQ(spell_retarget(&none, &f.enemy(1)), &f.enemy(1));
  }
  // The caster's own side: as asked, even when out.
  RuntimeFixture::knock_out(f.member(2));
  EXPECT_EQ(spell_retarget(&c, &f.member(2)), &f.member(2));
  // Enemies: the next living slot, wrapping past 7 (slots 3..7 are empty).
  RuntimeFixture::knock_out(f.enemy(1));
  EXPECT_EQ(spell_retarget(&c, &f.enemy(1)), &f.enemy(2));
  RuntimeFixture::knock_out(f.enemy(2));
  EXPECT_EQ(spell_retarget(&c, &f.enemy(1)), &f.enemy(0));
  RuntimeFixture::knock_out(f.enemy(0));
  EXPECT_EQ(spell_retarget(&c, &f.enemy(1)), nullptr);
  // No unit from a party caster: null.
  EXPECT_EQ(spell_retarget(&c, nullptr), nullptr);
  // An enemy caster with no unit searches the party in the order 3, 0, 1, 2.
  c.caster = &f.enemy(0);
  EXPECT_EQ(spell_retarget(&c, nullptr), &f.member(3));
  RuntimeFixture::knock_out(f.member(3));
  EXPECT_EQ(spell_retarget(&c, nullptr), &f.member(0));
  // A party unit from an enemy caster: the next living member, 3 wrapping to 0.
  EXPECT_EQ(spell_retarget(&c, &f.member(2)), &f.member(0));
  for (int n = 0; n < 4; ++n) RuntimeFixture::knock_out(f.member(n));
  EXPECT_EQ(spell_retarget(&c, &f.member(2)), nullptr);
  EXPECT_EQ(spell_retarget(&c, nullptr), nullptr);
}

// ---- Aim point ----

// Draws of 0x80000 give a jitter of 0; 0x80001, 0x80002, 0x80003 give 1, 2, 3.
TEST(SpellAimPointTest, ClashRolesPickThePartnersPointOrTheMidpointWithJitter) {
  struct Case {
    std::int32_t combo;
    std::int32_t role;
    Vec4 point;
  };
  // Own (10, -3, 7, 9), partner (20, -8, 0, 5): midpoint 10 + 5, -3 + (-5 / 2 = -2), 7 + (-7 / 2 = -3), w 0.
  const Case cases[] = {{0, 0, {1, 2, 3, 4}},
                        {4, 0, {1, 2, 3, 4}},
                        {2, 2, {21, -6, 3, 5}},
                        {1, 1, {16, -3, 7, 0}},
                        {3, 3, {16, -3, 7, 0}}};
  for (const Case& k : cases) {
    RuntimeFixture f;
    SpellCast* partner = RuntimeFixture::cast(f.enemy(0), f.member(0));
    SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0), k.combo);
    partner->aim_point = {20, -8, 0, 5};
    c->aim_point = {10, -3, 7, 9};
    test::RngDrawLog log = test::RngDrawLog::Scripted({0x80001, 0x80002, 0x80003});
    Vec4 point{1, 2, 3, 4};
    EXPECT_EQ(spell_aim_point(c, point), k.role) << k.combo;
    EXPECT_EQ(point, k.point) << k.combo;
    EXPECT_EQ(log.count(), k.role == 0 ? 0u : 3u) << k.combo;
  }
}

// ---- Effects done, bookkeeping ----

TEST(SpellEffectsDoneTest, WaitsForSpritesAndShotsOfTheCastsSpriteData) {
  RuntimeFixture f;
  SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0));
  ASSERT_NE(c->anchor.sprite_set, nullptr);
  const std::vector<std::uint8_t> table(16, 1);
  c->anchor.sprite_set->animations = table;
  EXPECT_TRUE(spell_effects_done(c));
  Sprite* s = spell_spawn_particle_sub(c, 3, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sprite_set, c->anchor.sprite_set);
  EXPECT_FALSE(spell_effects_done(c));
  s->kind = 0;
  EXPECT_TRUE(spell_effects_done(c));
  // A shot drawing from another set with the same animation table also holds the cast.
  SpriteSet other{};
  other.animations = table;
  Shot* shot = shot_spawn(7);
  ASSERT_NE(shot, nullptr);
  shot->sprite_set = &other;
  EXPECT_FALSE(spell_effects_done(c));
  shot_release(shot);
  EXPECT_TRUE(spell_effects_done(c));
  // Without a sprite set the cast compares against null: a live sprite without a set holds it.
  SpellCast bare;
  bare.anchor.sprite_set = nullptr;
  Sprite* loose = scene_sprite_spawn_36(3, 0, nullptr);
  ASSERT_NE(loose, nullptr);
  loose->sprite_set = nullptr;
  EXPECT_FALSE(spell_effects_done(&bare));
  loose->kind = 0;
  EXPECT_TRUE(spell_effects_done(&bare));
}

TEST(SpellBookkeepingTest, PhasesWaitsAndKinds) {
  RuntimeFixture f;
  SpellCast* first = RuntimeFixture::cast(f.member(0), f.enemy(0));
  SpellCast* second = RuntimeFixture::cast(f.enemy(0), f.member(0));
  EXPECT_TRUE(spell_kind_running(40));
  EXPECT_FALSE(spell_kind_running(41));
  spell_next_phase(first, 12);
  EXPECT_EQ(first->phase, 1);
  EXPECT_EQ(first->wait_frames, 12);
  EXPECT_FALSE(spell_hold_in_slot1(first));
  EXPECT_EQ(first->wait_frames, 12);
  second->wait_frames = 3;
  battle_globals().ticks = 2;
  EXPECT_TRUE(spell_hold_in_slot1(second));
  EXPECT_EQ(second->wait_frames, 1);
  EXPECT_TRUE(spell_hold_in_slot1(second));
  EXPECT_EQ(second->wait_frames, 0);
  battle_globals().ticks = 1;
  first->filter_state = 2;
  spell_next_phase_when_filter_idle(first);
  EXPECT_EQ(first->phase, 1);
  first->filter_state = 0;
  spell_next_phase_when_filter_idle(first);
  EXPECT_EQ(first->phase, 2);
}

// The phase moves on only once the battle camera has no mode (its moves are over); a battle without a camera
// never holds the cast.
TEST(SpellBookkeepingTest, NextPhaseWhenTheCameraIsIdle) {
  RuntimeFixture f;
  SpellCast* c = RuntimeFixture::cast(f.member(0), f.enemy(0));
  BattleGlobals& g = battle_globals();
  g.camera = nullptr;
  spell_next_phase_when_camera_idle(c);
  EXPECT_EQ(c->phase, 1);
  g.camera_owner = std::make_unique<Camera>();
  g.camera = static_cast<Camera*>(g.camera_owner.get());
  g.camera->orbit_point({0, 0, 0}, 3072, 455, 4096, 30, 256, 5);
  ASSERT_EQ(g.camera->mode, 10);
  for (int frame = 0; frame < 3; ++frame) spell_next_phase_when_camera_idle(c);
  EXPECT_EQ(c->phase, 1);
  g.camera->clear_mode();
  spell_next_phase_when_camera_idle(c);
  EXPECT_EQ(c->phase, 2);
  g.camera = nullptr;
  g.camera_owner.reset();
}

TEST(SpellModuleReadTest, ReadsLittleEndianAndZeroOutsideTheImage) {
  SpellCast c;
  c.module_bytes = {0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(spell_module_u8(&c, kSpellModuleBase + 4), 0x55);
  EXPECT_EQ(spell_module_u16(&c, kSpellModuleBase + 1), 0x3322);
  EXPECT_EQ(spell_module_u32(&c, kSpellModuleBase), 0x44332211u);
  // The last byte is the image's; the rest reads 0.
  EXPECT_EQ(spell_module_u32(&c, kSpellModuleBase + 4), 0x55u);
  EXPECT_EQ(spell_module_u16(&c, kSpellModuleBase - 1), 0x1100);
}

}  // namespace
}  // namespace kv::game::battle
