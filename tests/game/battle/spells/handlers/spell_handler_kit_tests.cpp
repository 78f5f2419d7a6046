// Tests of what the spell handlers share: handler state kept per object and cleared at battle start and end, the
// companions' back-pointers and stop bytes, the frame guards, the camera-owner rule with two casts, the radius
// collection, and the bound that ends a cast that never ends.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handler_table.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using test::ScopedRowHandler;

constexpr int kTestRow = 25;

// An owned value that counts its deletions.
struct Owned {
  explicit Owned(int* deleted) : deleted_(deleted) {}
  ~Owned() { ++*deleted_; }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  int* deleted_;
};

struct CastRecord {
  std::int32_t a = 0;
  Shot* shot = nullptr;
};

int hook_runs = 0;
void count_hook() { ++hook_runs; }

TEST(SpellHandlerKitTest, MapsKeepValuesPerObjectAndBattleStartAndEndClearThem) {
  using ResetFn = void (*)();
  for (const ResetFn reset : {ResetFn{spell_cast_reset}, ResetFn{spell_cache_reset}}) {
    test::CastRunner runner;  // a battle to reset
    auto cast_a = std::make_unique<SpellCast>();
    auto cast_b = std::make_unique<SpellCast>();
    std::array<Shot, 2> shots{};

    CastStateMap<CastRecord> records;
    CastStateMap<std::unique_ptr<Owned>> owners;
    ShotParamMap<Unit*> params;
    SpellSlotValues<std::uint8_t> per_slot;
    SpellResetHook hook(count_hook);
    hook_runs = 0;

    // Find-or-create gives a zeroed value per key; values of different keys are apart.
    EXPECT_EQ(records.find(cast_a.get()), nullptr);
    EXPECT_EQ(records.get(cast_a.get()).a, 0);
    EXPECT_EQ(records.get(cast_a.get()).shot, nullptr);
    records.get(cast_a.get()).a = 7;
    records.get(cast_b.get()).a = 9;
    EXPECT_EQ(records.get(cast_a.get()).a, 7);
    ASSERT_NE(records.find(cast_b.get()), nullptr);
    EXPECT_EQ(records.find(cast_b.get())->a, 9);
    records.erase(cast_b.get());
    EXPECT_FALSE(records.contains(cast_b.get()));
    EXPECT_EQ(records.size(), 1u);

    int deleted = 0;
    owners.get(cast_a.get()) = std::make_unique<Owned>(&deleted);
    params.get(&shots[0]) = &runner.enemy(0);
    params.get(&shots[1]) = &runner.enemy(1);
    EXPECT_EQ(*params.find(&shots[1]), &runner.enemy(1));
    per_slot[0] = 3;
    per_slot[1] = 4;
    per_slot[3] = 5;  // slot & 1
    EXPECT_EQ(per_slot[1], 5);

    reset();
    EXPECT_EQ(records.size(), 0u);
    EXPECT_EQ(owners.size(), 0u);
    EXPECT_EQ(deleted, 1);  // the owned value went with its entry
    EXPECT_EQ(params.size(), 0u);
    EXPECT_EQ(per_slot[0], 0);
    EXPECT_EQ(per_slot[1], 0);
    EXPECT_EQ(hook_runs, 1);
    // A later object at the same address finds nothing.
    EXPECT_EQ(records.get(cast_a.get()).a, 0);
  }
}

TEST(SpellHandlerKitTest, CompanionsPointBackAtTheirEntryAndStopWhenItGoes) {
  std::array<Shot, 3> shots{};
  ShotCompanionMap<Afterimage> companions;
  auto erased = std::make_unique<Afterimage>();
  auto cleared = std::make_unique<Afterimage>();
  auto gone = std::make_unique<Afterimage>();

  companions.bind(&shots[0], erased.get());
  companions.bind(&shots[1], cleared.get());
  companions.bind(&shots[2], gone.get());
  ASSERT_NE(erased->back_ref, nullptr);
  EXPECT_EQ(*erased->back_ref, erased.get());
  EXPECT_EQ(companions.find(&shots[1]), cleared.get());

  // A companion that deletes itself leaves its entry holding null.
  gone.reset();
  EXPECT_TRUE(companions.contains(&shots[2]));
  EXPECT_EQ(companions.find(&shots[2]), nullptr);

  // Erasing an entry cuts its companion loose and stops it; the others keep running.
  companions.erase(&shots[0]);
  EXPECT_EQ(erased->back_ref, nullptr);
  EXPECT_EQ(erased->stop, 1);
  EXPECT_EQ(cleared->stop, 0);
  EXPECT_FALSE(companions.contains(&shots[0]));

  // Rebinding a shot to a new companion stops the old one.
  auto replacement = std::make_unique<Afterimage>();
  companions.bind(&shots[1], replacement.get());
  EXPECT_EQ(cleared->stop, 1);
  EXPECT_EQ(cleared->back_ref, nullptr);

  // The battle's reset stops every companion still bound, and an ended one (null entry) is simply dropped.
  spell_handler_states_clear();
  EXPECT_EQ(replacement->stop, 1);
  EXPECT_EQ(replacement->back_ref, nullptr);
  EXPECT_EQ(companions.size(), 0u);
  // Deleting the stopped companions afterwards writes through no stale back-pointer (ASan would report it).
  replacement.reset();
  cleared.reset();
  erased.reset();
}

// What drew with a cast's images: the cast waits for a trail while it fades, and a cast that ends first leaves
// its shots, sprites and trails drawing nothing (the images go with the cast), the trail stopped.
TEST(SpellHandlerKitTest, WhatDrawsTheCastsImagesIsWaitedForOrCutLooseWhenTheCastGoes) {
  test::CastRunner runner;
  test::CastPlan play;
  play.row = kTestRow;
  const ScopedRowHandler row(kTestRow, [](SpellCast*) {});
  SpellCast* cast = runner.start(play);
  ASSERT_NE(cast, nullptr);
  const SpriteSet* images = cast->anchor.sprite_set;
  ASSERT_NE(images, nullptr);
  Shot* shot = shot_spawn_33([](Shot*) {});
  ASSERT_NE(shot, nullptr);
  cast->anchor.share_sprite_set(shot);
  Sprite* sprite = sprite_spawn(1, 0, &cast->anchor, nullptr);
  ASSERT_NE(sprite, nullptr);
  Afterimage* trail = afterimage_spawn(shot, 3, 0x808080, 0);
  ASSERT_NE(trail, nullptr);
  trail->update();  // captures the shot: copies that share the cast's set
  EXPECT_TRUE(spell_afterimages_alive(cast));

  spell_cast_reset();  // the fight ends mid-cast
  EXPECT_EQ(shot->sprite_set, nullptr);
  EXPECT_EQ(sprite->sprite_set, nullptr);
  for (std::size_t i = 0; i < trail->length; ++i) EXPECT_EQ(trail->images[i].sprite_set, nullptr);
  EXPECT_EQ(trail->stop, 1);
  EXPECT_TRUE(images->animations.empty());  // the freed set keeps no view of the freed images
  shot_release(shot);
  runner.run(40, false);  // the trail fades and deletes itself, reading nothing freed
  for (Task* task : effect_tasks()) EXPECT_NE(task, static_cast<Task*>(trail));
}

// A shadow drawn under a caster or a double spans 4 x the larger of its frame's two extents + 32 each way; the
// shadow's grid grows with that span (2 x 2 cells up to 256, 4 x 4 up to 768, 6 x 6 up to 1,024, then 8 x 8), so
// the cells counted tell the span.
TEST(SpellHandlerKitTest, FootprintShadowSpansTheLargerFrameExtent) {
  struct Case {
    const char* name;
    std::int16_t left, right;
    std::size_t cells;
  };
  const Case cases[] = {
      {"no frame: half-size 32", 0, 0, 4},
      {"right extent the larger: half-size 112", -10, 20, 4},
      {"left extent the larger: half-size 432", -100, 50, 36},
      {"half-size 224, span 448", -40, 48, 16},
      {"half-size 832", 150, -200, 64},
  };
  test::CastRunner runner;
  BattleGlobals& g = battle_globals();
  ViewGlobals& view = view_globals();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g.scene_list->ot = psyq::ot_clear(g.scene_list->ot_slot);
    scene_packet_bytes() = 0;
    view.rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    view.frame_eye = {0, -200 * 4096, -4000 * 4096};
    psyq::gte_set_projection(512);
    psyq::gte_set_screen_offset(160, 120);
    BObj o;
    o.draw_list = g.scene_list;
    o.lift = 16 * 4096;
    o.frame_left = k.left;
    o.frame_right = k.right;
    spell_draw_footprint_shadow(o);
    std::size_t cells = 0;
    for (const test::BattleOtPacket& p : test::ReadBattleOt(*g.scene_list)) {
      if (p.words.size() >= 9 && (p.words[2] >> 16) == 0x7F82u) ++cells;
    }
    EXPECT_EQ(cells, k.cells);
  }
}

TEST(SpellHandlerKitTest, HandlerHoldsWhilePausedAndWhileItsWaitRuns) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::int32_t wait;
    std::int32_t ticks;
    bool holds;
    std::int32_t wait_after;
  };
  const Case cases[] = {
      {"paused keeps the wait", kFlagPaused, 5, 2, true, 5},
      {"hit pause does not hold", kFlagFrozen, 0, 1, false, 0},
      {"wait takes the frame", 0, 5, 2, true, 3},
      {"wait ends at zero, not below", 0, 1, 4, true, 0},
      {"no wait runs", 0, 0, 3, false, 0},
  };
  test::CastRunner runner;
  BattleGlobals& g = battle_globals();
  for (const Case& k : cases) {
    SpellCast cast;
    cast.wait_frames = k.wait;
    g.flags = k.flags;
    g.ticks = k.ticks;
    EXPECT_EQ(spell_handler_holds(&cast), k.holds) << k.name;
    EXPECT_EQ(cast.wait_frames, k.wait_after) << k.name;
  }
  g.flags = 0;
  g.ticks = 1;
}

// Phase 0 sets a wait of 3 frames and phase 1; while the wait runs the handler must not reach its per-frame work.
std::vector<std::int32_t>& worked_phases() {
  static std::vector<std::int32_t> v;
  return v;
}
void waiting_handler(SpellCast* cast) {
  if (spell_handler_holds(cast)) return;
  worked_phases().push_back(cast->phase);
  if (cast->phase == 0) {
    cast->phase = 1;
    cast->wait_frames = 3;
  } else {
    cast->done = 1;
  }
}

TEST(SpellHandlerKitTest, HandlerDoesNothingElseInAFrameItsWaitTakes) {
  ScopedRowHandler row(kTestRow, waiting_handler);
  worked_phases().clear();
  test::CastRunner runner;
  test::CastPlan plan;
  plan.row = kTestRow;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(30);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.done_frame, 4);  // frame 0 works, frames 1-3 wait, frame 4 works
  EXPECT_EQ(worked_phases(), (std::vector<std::int32_t>{0, 1}));
}

// Records, each frame, whether the cast may move the camera; done after 20 calls.
std::vector<bool>& owner_log() {
  static std::vector<bool> v;
  return v;
}
void owner_probe(SpellCast* cast) {
  owner_log().push_back(spell_owns_camera(cast));
  if (owner_log().size() >= 20) cast->done = 1;
}

TEST(SpellHandlerKitTest, OnlyTheSlot0CastMovesTheCameraUntilItIsDone) {
  for (const int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    ScopedRowHandler row(kTestRow, owner_probe);
    owner_log().clear();
    test::CastRunner runner;
    test::CastPlan plan;
    plan.row = kTestRow;
    plan.slot = slot;
    plan.combo = 1;  // a partner holds the other slot
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    ASSERT_EQ(cast->slot, slot);
    runner.run(5, false);
    SpellCast* first = spell_cast_in_slot(0);
    ASSERT_NE(first, nullptr);
    if (slot == 1) first->done = 1;  // slot 0's effect is over: the slot-1 cast takes the camera
    runner.run(30);
    ASSERT_EQ(owner_log().size(), 20u);
    for (std::size_t i = 0; i < owner_log().size(); ++i) {
      EXPECT_EQ(owner_log()[i], slot == 0 || i >= 5) << "call " << i;
    }
  }
}

TEST(SpellHandlerKitTest, UnitsWithinARadiusComeInSlotOrderBelowTheRadius) {
  constexpr std::int32_t kU = 4096;
  test::CastRunner runner;
  const Vec4 centre{10 * kU, 0, 20 * kU, 0};
  // Party: slot 0 at exactly 5 units (3-4-5), slot 1 just inside, slot 2 inside but out, slot 3 far.
  const std::array<std::array<std::int32_t, 2>, 4> party{{{3, 4}, {3, 3}, {0, 1}, {40, 0}}};
  for (int i = 0; i < 4; ++i) {
    Unit& u = runner.member(i);
    u.x = centre[0] + party[static_cast<std::size_t>(i)][0] * kU;
    u.y = -123 * kU;  // height plays no part
    u.z = centre[2] + party[static_cast<std::size_t>(i)][1] * kU;
  }
  runner.member(2).removed = 1;
  for (int i = 0; i < 3; ++i) {
    Unit& e = runner.enemy(i);
    e.x = centre[0] - (2 - i) * kU;  // all inside, in slot order
    e.z = centre[2];
  }
  struct Case {
    std::int32_t side;
    std::int32_t radius;
    std::vector<Unit*> want;
  };
  const Case cases[] = {
      {0, 5 * kU, {&runner.member(1)}},
      {0, 5 * kU + 1, {&runner.member(0), &runner.member(1)}},
      {1, 3 * kU, {&runner.enemy(0), &runner.enemy(1), &runner.enemy(2)}},
      {1, 0, {}},
  };
  for (const Case& k : cases) {
    std::array<Unit*, 8> out{};
    const std::int32_t n = spell_units_within(k.side, centre, k.radius, out);
    EXPECT_EQ(std::vector<Unit*>(out.begin(), out.begin() + n), k.want) << "side " << k.side << " radius " << k.radius;
  }
}

// A shot callback draws its shot in every frame but moves it only while the battle is neither paused (0x04) nor
// in hit pause (0x08); a running cast (0x40) holds nothing.
TEST(SpellHandlerKitTest, ShotCallbackMovesOnlyWhenNeitherPausedNorInHitPause) {
  test::CastRunner runner;
  Shot* shot = shot_spawn(33);
  ASSERT_NE(shot, nullptr);
  BattleGlobals& g = battle_globals();
  struct Case {
    std::uint8_t flags;
    bool moves;
  };
  for (const Case& k : {Case{0, true}, Case{kFlagPaused, false}, Case{kFlagFrozen, false}, Case{kFlagSpellCast, true},
                        Case{kFlagPaused | kFlagFrozen, false}}) {
    g.flags = k.flags;
    EXPECT_EQ(spell_shot_frame_begin(shot), k.moves) << "flags " << static_cast<int>(k.flags);
  }
  g.flags = 0;
  shot_release(shot);
}

std::int32_t endless_calls = 0;
void endless(SpellCast* /*cast*/) { ++endless_calls; }

TEST(SpellHandlerKitTest, CastThatNeverEndsIsEndedAtTheBoundWithOneReport) {
  ScopedRowHandler row(kTestRow, endless);
  test::CastRunner runner;
  runtime::warn_once_reset();
  test::LogCapture log;
  for (int round = 0; round < 2; ++round) {  // a second cast of the row in the same fight
    SCOPED_TRACE(round);
    endless_calls = 0;
    test::CastPlan plan;
    plan.row = kTestRow;
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    cast->handler_calls = kSpellCastFrameBound - 3;  // as if it had run that long already
    const test::CastRun run = runner.run(20);
    EXPECT_EQ(endless_calls, 3);  // the last calls within the bound, none after
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.done_frame, 3);
    EXPECT_TRUE(run.finished);
  }
  const std::string& text = log.text();
  const std::string needle = "(handler row " + std::to_string(kTestRow) + ") still ran after";
  const auto first = text.find(needle);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(needle, first + 1), std::string::npos) << "reported more than once";
}

// The bound counts the frames the battle plays: a cast held by the pause box for longer than the whole bound goes
// on when play resumes, and only then uses up the calls it had left.
TEST(SpellHandlerKitTest, PausedFramesDoNotCountTowardTheBound) {
  ScopedRowHandler row(kTestRow, endless);
  test::CastRunner runner;
  endless_calls = 0;
  test::CastPlan plan;
  plan.row = kTestRow;
  SpellCast* cast = runner.start(plan);
  ASSERT_NE(cast, nullptr);
  cast->handler_calls = kSpellCastFrameBound - 3;
  battle_globals().flags = kFlagPaused | kFlagPlayerPause;
  const test::CastRun paused = runner.run(40);
  EXPECT_FALSE(paused.done);
  EXPECT_EQ(endless_calls, 40);  // the handler still runs (and keeps itself still) while paused
  battle_globals().flags = 0;
  const test::CastRun played = runner.run(20);
  EXPECT_EQ(endless_calls, 43);
  ASSERT_TRUE(played.done);
  EXPECT_EQ(played.done_frame, 3);
}

}  // namespace
}  // namespace kv::game::battle
