// Tests of the battle sprite pool: slot ranges and set-up of the spawners, the setters, the per-frame sprite
// step (freeze, follow, orbit, fade, motion, end), the scatter and the ready-made sprites.
#include "game/battle/scene/sprite_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/disc_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::RngDrawLog;
using kv::test::SpriteDataBuilder;

using kv::test::kUnit;

// Each test gets a fresh pool with five anchors whose sprite sets can be told apart, then fills
// sprite fields directly, sets battle_globals().ticks and flags, and calls sprite_pool_update.
// Slots are checked by number through sprite_at, so the order in which a test spawns its sprites
// matters. g.anchors[0] is anchor 1, and sets_ is indexed the same way.
class SpritePoolTest : public ::testing::Test {
 protected:
  // The reset comes first, since everything after it fills the state that reset clears. The pool
  // is created last, when the draw lists and anchors are already in place.
  void SetUp() override {
    reset();
    disc_ = kv::test::InstallBattleProgramImage(kv::test::BattleProgramImage().math_tables());
    BattleGlobals& g = battle_globals();
    g.scene_list = kv::test::MakeBattleDrawList(62000, 1569);
    g.overlay_list = kv::test::MakeBattleDrawList(3200, 12);
    // Anchors 1..5, each with its own (empty) sprite set whose first data pointer tells them apart.
    for (std::size_t i = 0; i < 5; ++i) {
      g.anchors[i] = std::make_unique<BObj>();
      // The block points at four zero bytes owned by the fixture. Its pointer is non-null and
      // different for each anchor, which the end-of-fight test relies on when it compares sets by
      // their first pointer.
      sets_[i].animations = SpriteBlockOf(anchor_bytes_[i]);
      g.anchors[i]->sprite_set = &sets_[i];
      // This pointer is only a tag to compare: it aims at the second byte of the anchor's array
      // and there is no cache record behind it. A test that has the cache read must install a real
      // record first.
      g.anchors[i]->tex_cache = reinterpret_cast<TexCacheRecord*>(&anchor_bytes_[i][1]);
    }
    sprite_pool_create();
  }
  // The globals point at sets and bytes that are members of this fixture, so they are reset here,
  // while those members still exist.
  void TearDown() override { reset(); }
  // Runs both before and after each test, so a test does not depend on what ran earlier in the
  // same process, including how many random numbers were drawn.
  void reset() {
    sprite_pool_destroy();
    kv::test::ResetBattleScene();
    stage_globals_reset();
    sprite_draw_reset();
    runtime::rng_reset();
  }
  static SpriteBlock SpriteBlockOf(const std::array<std::uint8_t, 4>& bytes) { return {bytes.data(), 0}; }
  /// A world-space live sprite from slot 36 on with no sprite set (draws nothing, never ends by its animation).
  static Sprite* plain(std::int32_t kind = 5) {
    Sprite* s = scene_sprite_spawn_36(kind, 0, nullptr);
    // The spawner has just given the sprite anchor 3's set, so the set can only be taken away
    // after the spawn.
    s->sprite_set = nullptr;
    // Placing the sprite is what makes it live. A sprite that is only spawned keeps its slot but
    // is not moved, as SpriteWithoutTheLiveBitDoesNothing shows.
    Sprite::set_position(s, runtime::Fx12{0}, runtime::Fx12{0}, runtime::Fx12{0});
    return s;
  }
  /// A set with one animation of one frame of one tick (the loop count rises by one every second draw).
  SpriteSet& one_frame_set() {
    SpriteDataBuilder b;
    b.animation(0, 0, 0).sequence(0, {{0, 0, 1}});
    b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
    b.cell(0, 0, {0, 40, 50, 0});
    // The pointers in own_ are taken from the member data_ and not from the local b, because b is
    // gone when this function returns while the sprite set is still in use.
    data_ = b;
    own_ = SpriteSet{};
    own_.animations = data_.animations;
    own_.sequences = data_.sequences;
    for (std::size_t r = 0; r < 8; ++r) {
      own_.images[r] = data_.images[r];
      own_.layouts[r] = data_.layouts[r];
    }
    return own_;
  }

  std::unique_ptr<kv::test::BuiltDisc> disc_;
  std::array<SpriteSet, 5> sets_{};
  // Byte 0 stands for an anchor's animation data and byte 1 for its texture cache. One test also
  // uses byte 2 of the second array as the cache of an owner object.
  std::array<std::array<std::uint8_t, 4>, 5> anchor_bytes_{};
  SpriteDataBuilder data_;
  // Points into data_, so it is valid only until one_frame_set builds data_ again.
  SpriteSet own_;
};

// ---- Pool and spawners ----

TEST_F(SpritePoolTest, SpawnersTakeTheFirstFreeSlotOfTheirRange) {
  BObj owner;
  owner.depth_bias = 4;
  owner.sprite_set = &sets_[1];
  struct Case {
    const char* name;
    // The lambdas capture nothing, which lets them convert to this plain function pointer. The
    // owner is passed to all of them, but only the sprite_spawn case uses it.
    Sprite* (*spawn)(BObj*);
    int slot;
  };
  const Case cases[] = {
      {"sprite_spawn", [](BObj* o) { return sprite_spawn(7, 2, o, nullptr); }, 32},
      {"overlay_sprite_spawn_0", [](BObj*) { return overlay_sprite_spawn_0(7, 2, nullptr); }, 0},
      {"scene_sprite_spawn_36", [](BObj*) { return scene_sprite_spawn_36(7, 2, nullptr); }, 36},
      {"scene_sprite_spawn_32", [](BObj*) { return scene_sprite_spawn_32(7, 2, nullptr); }, 32},
      {"overlay_sprite_spawn_36", [](BObj*) { return overlay_sprite_spawn_36(7, 2, nullptr); }, 36},
      {"overlay_sprite_spawn_32", [](BObj*) { return overlay_sprite_spawn_32(7, 2, nullptr); }, 32},
      {"sprite_spawn_anchor5", [](BObj*) { return sprite_spawn_anchor5(7, 2, nullptr); }, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sprite* s = c.spawn(&owner);
    ASSERT_EQ(s, sprite_at(c.slot));
    // Releasing the slot leaves the pool empty for the next case, so each spawner is seen taking
    // the very first slot of its own range.
    sprite_release(s);
  }
  // An owner is required here: with a null one no sprite is handed out, although the pool is empty
  // at this point.
  EXPECT_EQ(sprite_spawn(7, 2, nullptr, nullptr), nullptr);

  // Fill every slot from 36 on, then 32..35: the spawners of those ranges run dry while 0..31 stay free.
  int taken = 0;
  while (scene_sprite_spawn_36(3, 0, nullptr) != nullptr) ++taken;
  // The pool has slots 0 to 295, so the range from 36 on holds 296 - 36 = 260 sprites.
  EXPECT_EQ(taken, 260);
  // The scene and overlay spawners with the same start share one range. The list a sprite is drawn
  // in does not reserve slots for it.
  EXPECT_EQ(overlay_sprite_spawn_36(3, 0, nullptr), nullptr);
  // The range from 32 on includes the full range from 36 on, so the only free slots left to it are
  // 32 to 35.
  EXPECT_EQ(scene_sprite_spawn_32(3, 0, nullptr), sprite_at(32));
  for (int i = 33; i < 36; ++i) ASSERT_NE(sprite_spawn(3, 0, &owner, nullptr), nullptr);
  EXPECT_EQ(sprite_spawn(3, 0, &owner, nullptr), nullptr);
  EXPECT_EQ(sprite_spawn_anchor5(3, 0, nullptr), nullptr);
  EXPECT_EQ(scene_sprite_spawn_32(3, 0, nullptr), nullptr);
  EXPECT_EQ(overlay_sprite_spawn_32(3, 0, nullptr), nullptr);
  // Kind 0 marks a free slot. The spawners that start at 32 or 36 do not fall back to the lower
  // slots when their own range is full.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(sprite_at(i)->kind, 0) << i;
  EXPECT_EQ(overlay_sprite_spawn_0(3, 0, nullptr), sprite_at(0));

  // A released slot is the next one handed out.
  sprite_release(sprite_at(100));
  // Slot 100 is the only free one from 36 on, so the search has to pass 64 taken slots to reach
  // it.
  EXPECT_EQ(scene_sprite_spawn_36(3, 0, nullptr), sprite_at(100));

  EXPECT_EQ(sprite_at(-1), nullptr);
  EXPECT_EQ(sprite_at(296), nullptr);
  ASSERT_NE(sprite_at(295), nullptr);
  sprite_pool_destroy();
  // Without a pool, lookups and spawns return null and the update does nothing, so these calls are
  // allowed after the pool is destroyed.
  EXPECT_EQ(sprite_at(0), nullptr);
  EXPECT_EQ(scene_sprite_spawn_36(3, 0, nullptr), nullptr);
  sprite_pool_update();  // nothing to run
}

TEST_F(SpritePoolTest, SpawnersSetUpTheSlotAfresh) {
  BattleGlobals& g = battle_globals();
  BObj owner;
  owner.depth_bias = 4;
  owner.sprite_set = &sets_[1];
  // A tag at a different byte from anchor 2's own cache. The test can thus tell that the sprite
  // took the cache from its owner and not from the anchor that shares the set.
  auto* owner_cache = reinterpret_cast<TexCacheRecord*>(&anchor_bytes_[1][2]);
  owner.tex_cache = owner_cache;
  struct Case {
    const char* name;
    Sprite* (*spawn)(BObj*);
    std::size_t set;  // index into sets_
    bool own_cache;
    bool overlay;
    std::uint8_t draw_flags;
    // 77 is the value put into the dirty slot below, so a case expecting 77 is a spawner that
    // leaves the depth alone. The others write 1.
    std::uint16_t depth;
    std::int8_t bias;
  };
  const Case cases[] = {
      {"sprite_spawn", [](BObj* o) { return sprite_spawn(9, 3, o, nullptr); }, 1, true, false, 0, 77, 4},
      {"overlay_sprite_spawn_0", [](BObj*) { return overlay_sprite_spawn_0(9, 3, nullptr); }, 2, false, true, 2, 1, 0},
      {"scene_sprite_spawn_36", [](BObj*) { return scene_sprite_spawn_36(9, 3, nullptr); }, 2, false, false, 0, 1, 0},
      {"scene_sprite_spawn_32", [](BObj*) { return scene_sprite_spawn_32(9, 3, nullptr); }, 3, false, false, 0, 1, 0},
      {"overlay_sprite_spawn_36", [](BObj*) { return overlay_sprite_spawn_36(9, 3, nullptr); }, 2, false, true, 0, 1,
       0},
      {"overlay_sprite_spawn_32", [](BObj*) { return overlay_sprite_spawn_32(9, 3, nullptr); }, 3, false, true, 0, 1,
       0},
      {"sprite_spawn_anchor5", [](BObj*) { return sprite_spawn_anchor5(9, 3, nullptr); }, 4, false, false, 0, 77, 0},
  };
  // The pause class is chosen at spawn time from the flags in force then: 2 during a spell cast, 0
  // with no flag set.
  for (const std::uint8_t flags : {std::uint8_t{0}, kFlagSpellCast}) {
    g.flags = flags;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " flags " << int(flags));
      // A slot dirty from an earlier life: the spawn clears what it sets up (the depth only where it sets it).
      Sprite* s = c.spawn(&owner);
      ASSERT_NE(s, nullptr);
      s->velocity = {1, 2, 3};
      s->accel = {4, 5, 6};
      s->facing = {7, 8, 9};
      s->scale_speed = {10, 11};
      s->shadow = s->follow = s->blink = s->screen_draw = s->blend = s->tint_kind = 1;
      s->motion = 0xFF;
      s->angle = 12;
      s->spin = 13;
      s->height = 14;
      s->half_depth = 15;
      s->scale_x = s->scale_y = 99;
      s->palette_override = 16;
      s->depth = 77;
      s->frame = 3;
      s->loops = 2;
      s->draw_flags = 0xF0;
      // After the release this is again the first free slot of the range, so the second spawn must
      // return the same dirty slot. Without that the checks below would prove nothing.
      sprite_release(s);
      ASSERT_EQ(c.spawn(&owner), s);
      EXPECT_EQ(s->kind, 9);
      // The animation index is the kind less one: kind 9 plays animation 8. That leaves kind 0
      // free to mean an empty slot.
      EXPECT_EQ(s->anim, 8);
      EXPECT_EQ(s->count, 3);
      EXPECT_EQ(s->loop_limit, 3);
      EXPECT_EQ(s->loops, 0);
      // Not 0 but 0xFF, so the slot does not start on a frame number left over from its last life.
      EXPECT_EQ(s->frame, 0xFF);
      // The spawners from slot 36 and the one from slot 0 use anchor 3's set, those from slot 32
      // use anchor 4's, and sprite_spawn_anchor5 uses anchor 5's. Only sprite_spawn takes the set
      // of its owner.
      EXPECT_EQ(s->sprite_set, &sets_[c.set]);
      EXPECT_EQ(s->tex_cache, c.own_cache ? owner_cache : nullptr);
      EXPECT_EQ(s->draw_list, c.overlay ? g.overlay_list : g.scene_list);
      EXPECT_EQ(s->draw_flags, c.draw_flags);
      EXPECT_EQ(s->depth, c.depth);
      EXPECT_EQ(s->depth_bias, c.bias);
      EXPECT_EQ(s->pause_class, flags != 0 ? 2 : 0);
      EXPECT_EQ(s->done_flag, nullptr);
      EXPECT_EQ(s->velocity, (std::array<std::int32_t, 3>{}));
      EXPECT_EQ(s->accel, (std::array<std::int32_t, 3>{}));
      EXPECT_EQ(s->facing, (std::array<std::int32_t, 3>{}));
      EXPECT_EQ(s->scale_speed, (std::array<std::int32_t, 2>{}));
      EXPECT_EQ((std::array<int, 7>{s->shadow, s->motion, s->follow, s->blink, s->screen_draw, s->blend, s->tint_kind}),
                (std::array<int, 7>{}));
      EXPECT_EQ((std::array<int, 5>{s->angle, s->spin, s->height, s->half_depth, s->palette_override}),
                (std::array<int, 5>{}));
      EXPECT_EQ((std::array{s->scale_x, s->scale_y}), (std::array{kUnit, kUnit}));
      sprite_release(s);
    }
  }
}

// ---- Fading, blinking and the done flag ----

TEST_F(SpritePoolTest, FadeRunsAfterItsDelayAndEndsTheSpriteBelowZero) {
  struct Case {
    const char* name;
    std::int32_t level, step, delay, ticks;
    std::uint8_t blink;
    std::vector<int> levels;  // tint level after each update; -1 = the sprite has ended
  };
  // The step is multiplied by the ticks, and the delay is counted down in ticks too. In the second
  // case the delay 3 goes to 1 and then runs out, which holds the level at 10 for two updates. The
  // level then falls by 4 x 2 = 8 to 2, and the next step would reach -6, so the sprite ends. Zero
  // is still a valid level: 8, 4, 0 lives on until the step to -4.
  for (const Case& c : {
           Case{"falls after two ticks of delay", 10, -4, 2, 1, 0, {10, 10, 6, 2, -1}},
           Case{"delay counts in ticks", 10, -4, 3, 2, 0, {10, 10, 2, -1}},
           Case{"exactly zero survives", 8, -4, 0, 1, 0, {4, 0, -1}},
           Case{"rises to at most 255", 250, 4, 0, 1, 0, {254, 255, 255, 255}},
           Case{"blinking ignores the fade", 128, -100, 0, 1, 40, {40, 128, 40, 128}},
       }) {
    SCOPED_TRACE(c.name);
    Sprite* s = plain();
    // The byte must start non-zero, because a release leaves a zero byte alone. 9 differs from the
    // 1 that is written at the end.
    std::uint8_t done = 9;
    s->done_flag = &done;
    s->loop_limit = 5;
    Sprite::set_fade(s, c.level, c.step, c.delay);
    // With blinking on, the level alternates between the blink value and 128. The fade of -100
    // would have ended the sprite at the second update, so four surviving updates show that it is
    // not applied.
    s->blink = c.blink;
    EXPECT_EQ(s->tint_kind, 2);
    EXPECT_EQ(s->loop_limit, c.step < 0 ? 0 : 5);  // a falling fade, not the animation, ends the sprite
    battle_globals().ticks = c.ticks;
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      sprite_pool_update();
      if (c.levels[i] < 0) {
        EXPECT_EQ(s->kind, 0) << "update " << i;
        EXPECT_EQ(done, 1);
      } else {
        EXPECT_EQ(s->kind, 5) << "update " << i;
        EXPECT_EQ(s->tint[0], c.levels[i]) << "update " << i;
        EXPECT_EQ(done, 9);
      }
    }
    // The rising and blinking sprites are still alive here. They are released so that no running
    // sprite keeps a pointer to the local done byte and the next case starts with slot 36 free.
    sprite_release(s);
  }
  Sprite::set_fade(nullptr, 1, 1, 1);  // tolerated
}

// A caller asks to be told by setting its byte to a non-zero value before the sprite ends. The
// release then stores 1 whatever the value was, so 200 also becomes 1, while 0 stays 0.
TEST_F(SpritePoolTest, DoneFlagIsRaisedOnlyWhenTheCallersByteIsNonZero) {
  for (const std::uint8_t before : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{200}}) {
    std::uint8_t done = before;
    Sprite* s = scene_sprite_spawn_36(4, 0, &done);
    sprite_release(s);
    EXPECT_EQ(done, before == 0 ? 0 : 1) << int(before);
    EXPECT_EQ(s->kind, 0);
  }
  sprite_release(nullptr);  // tolerated
}

TEST_F(SpritePoolTest, AnimationEndsTheSpriteAfterItsPlayCount) {
  SpriteSet& set = one_frame_set();
  struct Case {
    std::int32_t count;
    int ends_at;  // update that ends it; 0 = never within the run
  };
  // The sprite ends one update after its play count: count 1 at update 2, count 2 at update 3.
  // Count 0 means no limit, so that sprite is still running after all eight updates.
  for (const Case& c : {Case{1, 2}, Case{2, 3}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    std::uint8_t done = 1;
    Sprite* s = scene_sprite_spawn_36(1, c.count, &done);
    // Changing the byte after the spawn makes the end visible: a 1 found later must have been
    // written by the release, and a 2 means that the sprite never ended.
    done = 2;
    s->sprite_set = &set;
    // Places the sprite so that it is live and drawn. The animation only advances for a live
    // sprite with a set.
    Sprite::place_on_screen(s, 100, 80);
    int ended = 0;
    for (int i = 1; i <= 8 && ended == 0; ++i) {
      sprite_pool_update();
      if (s->kind == 0) ended = i;
    }
    EXPECT_EQ(ended, c.ends_at);
    EXPECT_EQ(done, c.ends_at != 0 ? 1 : 2);
    sprite_release(s);
  }
}

// ---- The per-frame step ----

TEST_F(SpritePoolTest, PoolRunsTakenSpritesInSlotOrder) {
  // Slot 36 follows slot 37 on screen: run in slot order, it reads 37's position before 37 moves.
  Sprite* follower = plain();
  Sprite* leader = plain();
  // The outcome depends on the follower having the lower slot. If the two were swapped, it would
  // read the leader's position after the move.
  ASSERT_EQ(follower, sprite_at(36));
  ASSERT_EQ(leader, sprite_at(37));
  Sprite::place_on_screen(leader, 10, 20);
  leader->velocity = {5, 0x10003, 0};  // only the low 16 bits count on screen
  Sprite::attach_data(follower, leader, 1, -2);
  // A free slot is not run even when it is live.
  Sprite* idle = sprite_at(40);
  Sprite::place_on_screen(idle, 50, 50);
  // This slot was never spawned, so its kind is 0. The pool goes by the kind and not by the live
  // bit that place_on_screen has just set.
  idle->velocity = {1, 1, 0};
  battle_globals().ticks = 2;
  sprite_pool_update();
  // The follower takes the leader's old place plus its offset: 10 + 1 = 11 and 20 - 2 = 18.
  EXPECT_EQ((std::array<int, 2>{follower->screen_x, follower->screen_y}), (std::array<int, 2>{11, 18}));
  // The leader moves by velocity x ticks: 10 + 5 x 2 = 20, and 20 + 3 x 2 = 26, as the low half of
  // 0x10003 is 3.
  EXPECT_EQ((std::array<int, 2>{leader->screen_x, leader->screen_y}), (std::array<int, 2>{20, 26}));
  EXPECT_EQ((std::array<int, 2>{idle->screen_x, idle->screen_y}), (std::array<int, 2>{50, 50}));
}

TEST_F(SpritePoolTest, PauseClassesDecideWhichFlagsFreezeASprite) {
  struct Case {
    std::uint8_t pause_class, draw_flags, flags;
    bool frozen;
  };
  const std::uint8_t cast = kFlagSpellCast, paused = kFlagPaused, menu = kFlagMenu;
  // Class 0 freezes under the menu or cast flag. Class 1 freezes under the menu flag alone but
  // runs during a cast, even with the menu flag added, unless the paused flag is set as well.
  // Class 2 runs under the menu or cast flag and freezes under the paused one. The fixed-scale
  // draw flag keeps even a class 0 sprite running while paused.
  for (const Case& c :
       {Case{0, 0, 0, false}, Case{0, 0, menu, true}, Case{0, 0, cast, true}, Case{1, 0, 0, false},
        Case{1, 0, menu, true}, Case{1, 0, cast, false}, Case{1, 0, static_cast<std::uint8_t>(cast | menu), false},
        Case{1, 0, static_cast<std::uint8_t>(cast | paused), true}, Case{2, 0, menu, false}, Case{2, 0, cast, false},
        Case{2, 0, paused, true}, Case{0, kDrawFixedScale, paused, false}}) {
    SCOPED_TRACE(testing::Message() << "class " << int(c.pause_class) << " draw flags " << int(c.draw_flags)
                                    << " flags " << int(c.flags));
    battle_globals().flags = 0;
    Sprite* s = plain();
    s->pause_class = c.pause_class;
    s->draw_flags = c.draw_flags;
    s->velocity = {kUnit, 0, 0};
    // The angle grows by half of spin x ticks, so a spin of 8 gives 4 after the one tick of this
    // update.
    s->spin = 8;
    Sprite::set_fade(s, 100, -1, 0);
    battle_globals().flags = c.flags;
    sprite_pool_update();
    // Movement, spin and fade must stop together. A freeze that held only some of them would let a
    // sprite fade out in place during a pause.
    EXPECT_EQ(s->x, c.frozen ? 0 : kUnit);
    EXPECT_EQ(s->angle, c.frozen ? 0 : 4);
    EXPECT_EQ(s->tint[0], c.frozen ? 100 : 99);
    sprite_release(s);
  }
  // With unit_freeze a frozen sprite is not even placed; a sprite that is not frozen still runs.
  BattleGlobals& g = battle_globals();
  g.flags = kFlagMenu;
  g.unit_freeze = 1;
  Sprite* frozen = plain();
  // Placing the sprite on screen would overwrite this value, so finding 1234 again shows that the
  // projection step was left out as well.
  frozen->screen_x = 1234;
  Sprite* runs = plain();
  runs->pause_class = 2;
  runs->velocity = {kUnit, 0, 0};
  sprite_pool_update();
  EXPECT_EQ(frozen->screen_x, 1234);
  EXPECT_EQ(runs->x, kUnit);
}

// The slot is taken and has a velocity and a spin, but none of the placing setters has made it
// live. The update must neither move nor release it.
TEST_F(SpritePoolTest, SpriteWithoutTheLiveBitDoesNothing) {
  Sprite* s = scene_sprite_spawn_36(5, 0, nullptr);
  s->velocity = {kUnit, kUnit, kUnit};
  s->spin = 10;
  sprite_pool_update();
  EXPECT_EQ((std::array{s->x, s->y, s->z}), (std::array{0, 0, 0}));
  EXPECT_EQ(s->angle, 0);
  EXPECT_EQ(s->kind, 5);
}

TEST_F(SpritePoolTest, MotionStepsInWorldScreenAndOrbitModes) {
  BattleGlobals& g = battle_globals();
  g.ticks = 3;
  // World: position by velocity x ticks, then velocity by acceleration x ticks; spin -3 x 3 / 2 truncates to -4.
  Sprite* w = plain();
  Sprite::set_position(w, runtime::Fx12{10 * kUnit}, runtime::Fx12{-5 * kUnit}, runtime::Fx12{2 * kUnit});
  w->velocity = {kUnit, -2 * kUnit, 100};
  w->accel = {0, 512, -7};
  w->spin = -3;
  w->scale_speed = {100, -100};
  sprite_pool_update();
  // With three ticks: x = 10 + 3 = 13, y = -5 - 2 x 3 = -11, and z gains 100 x 3 = 300. The old
  // velocity is used for this step; the acceleration only counts from the next one.
  EXPECT_EQ((std::array{w->x, w->y, w->z}), (std::array{13 * kUnit, -11 * kUnit, 2 * kUnit + 300}));
  // The acceleration is scaled by the ticks as well: 512 x 3 = 1536 is added to y, and z becomes
  // 100 - 7 x 3 = 79.
  EXPECT_EQ(w->velocity, (std::array<std::int32_t, 3>{kUnit, -2 * kUnit + 1536, 79}));
  EXPECT_EQ(w->angle, -4);
  EXPECT_EQ((std::array{w->scale_x, w->scale_y}), (std::array{kUnit + 300, kUnit - 300}));

  // Scale capped at 1.0 with draw flag bit 2.
  Sprite* capped = plain();
  capped->draw_flags |= kDrawScaleCap;
  capped->scale_speed = {50, -50};
  // Every update runs all sprites still in the pool, so w moves again here. Checks on an earlier
  // sprite belong before the next update.
  sprite_pool_update();
  // The growth of 50 x 3 = 150 is cut off at 1.0, while shrinking goes on as usual to 1.0 less
  // 150.
  EXPECT_EQ((std::array{capped->scale_x, capped->scale_y}), (std::array{kUnit, kUnit - 150}));

  // Orbit: radii grow, angles advance modulo 4096; the kept position is restored after the projection.
  Sprite* o = plain();
  Sprite::set_position(o, runtime::Fx12{7 * kUnit}, runtime::Fx12{8 * kUnit}, runtime::Fx12{9 * kUnit});
  // In orbit mode the motion fields change their meaning: accel holds the three radii, and
  // velocity holds the two angles and the growth of the radii per tick. Code that sets a linear
  // velocity on such a sprite would change its angles instead.
  Sprite::set_motion(o, 4000, 100, runtime::Whole{10}, runtime::Whole{20}, runtime::Whole{30}, 40, -50,
                     runtime::Whole{2});
  EXPECT_EQ(o->motion, kSpriteLive | kSpriteOrbit);
  sprite_pool_update();
  EXPECT_EQ((std::array{o->x, o->y, o->z}), (std::array{7 * kUnit, 8 * kUnit, 9 * kUnit}));
  // The radii grow by 2 x 3 ticks: 10, 20 and 30 become 16, 26 and 36.
  EXPECT_EQ(o->accel, (std::array<std::int32_t, 3>{16, 26, 36}));
  // The angles wrap in both directions: 4000 + 40 x 3 = 4120 becomes 24, and 100 - 50 x 3 = -50
  // becomes 4046.
  EXPECT_EQ(o->velocity, (std::array<std::int32_t, 3>{(4000 + 120) & 0xFFF, (100 - 150) & 0xFFF, 2}));

  // Bounce on the floor (height 0 without a stage): y = floor - y, vertical speed halved and turned.
  g.ticks = 1;
  Sprite* b = plain();
  Sprite::set_position(b, runtime::Fx12{0}, runtime::Fx12{-kUnit}, runtime::Fx12{0});
  b->motion |= kSpriteBounce;
  b->velocity = {0, 3 * kUnit + 1, 0};
  sprite_pool_update();
  // Positive y lies below the floor here. The step takes y from -1.0 to just past 2.0, and floor 0
  // less that value puts the sprite back above the floor.
  EXPECT_EQ(b->y, -(2 * kUnit + 1));
  // The odd velocity shows the rounding: 12289 / 2 is cut to 6144 and then turned to -6144, so the
  // lost half is dropped before the sign changes.
  EXPECT_EQ(b->velocity[1], -((3 * kUnit + 1) / 2));

  // Over a floor 10 units down the rule is still floor - y (not a mirror about the floor, 2 x floor - y):
  // 8.0 + 4.0 = 12.0 reaches the floor at 10.0, so y = 10.0 - 12.0 = -2.0 and the speed 4.0 becomes -2.0.
  StageGlobals& stage = stage_globals();
  stage.floor_grid = kv::test::BuildStageFloorGrid(-20, -20, 20, 20, 20, 20, 3, {10, 10, 10, 10, 10, 10, 10, 10, 10});
  stage.floor_present = 1;
  Sprite* raised = plain();
  Sprite::set_position(raised, runtime::Fx12{0}, runtime::Fx12{8 * kUnit}, runtime::Fx12{0});
  raised->motion |= kSpriteBounce;
  raised->velocity = {0, 4 * kUnit, 0};
  sprite_pool_update();
  EXPECT_EQ(raised->y, -2 * kUnit);
  EXPECT_EQ(raised->velocity[1], -2 * kUnit);
  // Landing exactly on the floor bounces too: 6.0 + 4.0 = 10.0 gives y = 10.0 - 10.0 = 0 and the speed -2.0.
  Sprite* exact = plain();
  Sprite::set_position(exact, runtime::Fx12{0}, runtime::Fx12{6 * kUnit}, runtime::Fx12{0});
  exact->motion |= kSpriteBounce;
  exact->velocity = {0, 4 * kUnit, 0};
  sprite_pool_update();
  EXPECT_EQ(exact->y, 0);
  EXPECT_EQ(exact->velocity[1], -2 * kUnit);
}

TEST_F(SpritePoolTest, FollowingTakesTheFollowedObjectsPlace) {
  BattleGlobals& g = battle_globals();
  BObj target;
  target.x = 100 * kUnit;
  target.y = -20 * kUnit;
  target.z = 5 * kUnit;
  target.screen_x = 150;
  target.screen_y = 60;
  target.depth = 321;
  target.draw_scale_x = 5000;
  target.draw_scale_y = 6000;

  // World follow: the target's position plus the offset.
  Sprite* w = plain();
  // The offset is kept with the target and added to its position at each update, so the sprite's
  // own place is overwritten while it follows.
  Sprite::set_data_target(w, &target, runtime::Fx12{kUnit}, runtime::Fx12{2 * kUnit}, runtime::Fx12{-3 * kUnit});
  EXPECT_EQ(w->draw_flags & kDrawScreenSpace, 0);
  sprite_pool_update();
  EXPECT_EQ((std::array{w->x, w->y, w->z}), (std::array{101 * kUnit, -18 * kUnit, 2 * kUnit}));

  // Screen follow: pixel offsets; in the scene list also the target's depth and drawn scale; lift 0.
  for (const bool overlay : {false, true}) {
    SCOPED_TRACE(overlay ? "overlay list" : "scene list");
    Sprite* s = plain();
    // The list is changed after the spawn, since the follow step looks at the sprite's current
    // draw list to decide whether it takes over depth and scale.
    s->draw_list = overlay ? g.overlay_list : g.scene_list;
    s->lift = 77;
    // Only the low 16 bits of a pixel offset count, so 0x10007 is 7: 60 + 7 = 67. The x offset
    // gives 150 - 4 = 146.
    Sprite::attach_data(s, &target, -4, 0x10007);
    sprite_pool_update();
    EXPECT_EQ((std::array<int, 2>{s->screen_x, s->screen_y}), (std::array<int, 2>{146, 67}));
    // In the overlay list the sprite keeps the depth 1 from its spawn and its own scale. In the
    // scene list it must sort and shrink with the object it follows.
    EXPECT_EQ(s->depth, overlay ? 1 : 321);
    EXPECT_EQ((std::array{s->scale_x, s->scale_y}), overlay ? (std::array{kUnit, kUnit}) : (std::array{5000, 6000}));
    EXPECT_EQ(s->lift, 0);
    sprite_release(s);
  }
}

TEST_F(SpritePoolTest, StartDelayHoldsTheSpriteBack) {
  BattleGlobals& g = battle_globals();
  g.ticks = 2;
  Sprite* s = plain();
  // The field half_depth serves as the start delay, counted in ticks. While it is above zero the
  // sprite does not move.
  s->half_depth = 3;
  s->velocity = {kUnit, 0, 0};
  sprite_pool_update();
  EXPECT_EQ(s->half_depth, 1);
  EXPECT_EQ(s->x, 0);
  g.flags = kFlagMenu;  // frozen: the delay waits too
  sprite_pool_update();
  EXPECT_EQ(s->half_depth, 1);
  g.flags = 0;
  sprite_pool_update();
  // With two ticks against a remaining delay of 1, the delay stops at 0 instead of going negative.
  // The spare tick is not used for movement, so the sprite first moves in the next update.
  EXPECT_EQ(s->half_depth, 0);
  EXPECT_EQ(s->x, 0);
  sprite_pool_update();
  EXPECT_EQ(s->x, 2 * kUnit);
}

TEST_F(SpritePoolTest, LastTicksOfAFinishedFightDropSpritesOfOtherSets) {
  BattleGlobals& g = battle_globals();
  SpriteSet foreign;
  std::array<std::uint8_t, 4> foreign_bytes{};
  // Gives the set a first pointer that is non-null and belongs to no anchor, which is what makes
  // it foreign.
  foreign.animations = SpriteBlockOf(foreign_bytes);
  SpriteSet empty_set;
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int8_t end_timer;
    int set;  // 0 none, 1 anchor 3's, 2 anchor 5's, 3 anchor 1's, 4 a foreign one, 5 a set with a null first pointer
    bool drop_anchor4_set;
    bool survives;
  };
  // Once the fight is over and the end timer is at 15 or below, a sprite stays only if its set's
  // first pointer is null or matches that of anchor 3, 4 or 5. A sprite without a set is treated
  // like a match against the anchors' sets: it goes when all three have one and stays when anchor
  // 4 has none.
  for (const Case& c :
       {Case{"fight still on", kStateFight, 0, 4, false, true}, Case{"timer above 15", kStateOver, 16, 4, false, true},
        Case{"foreign set", kStateOver, 15, 4, false, false}, Case{"anchor 1's set", kStateResult, 3, 3, false, false},
        Case{"anchor 3's set", kStateOver, 15, 1, false, true}, Case{"anchor 5's set", kStateOver, 0, 2, false, true},
        Case{"null first pointer", kStateOver, 0, 5, false, true},
        Case{"no set, anchors 3-5 all set", kStateOver, 0, 0, false, false},
        Case{"no set, anchor 4 without a set", kStateOver, 0, 0, true, true}}) {
    SCOPED_TRACE(c.name);
    // The previous case left an ended fight behind, so the state is put back before the next
    // sprite is set up. The case's own values follow only just before the update.
    g.state = kStateFight;
    g.end_timer = 0;
    Sprite* s = plain();
    // The order must agree with the numbers explained at Case::set, because that field is the
    // index into this array.
    const std::array<SpriteSet*, 6> sets{nullptr, &sets_[2], &sets_[4], &sets_[0], &foreign, &empty_set};
    s->sprite_set = sets[static_cast<std::size_t>(c.set)];
    g.anchors[3]->sprite_set = c.drop_anchor4_set ? nullptr : &sets_[3];
    g.state = c.state;
    g.end_timer = c.end_timer;
    sprite_pool_update();
    EXPECT_EQ(s->kind != 0, c.survives);
    sprite_release(s);
  }
}

// ---- Setters ----

TEST_F(SpritePoolTest, PlaceAtUnitMirrorsTheSideOffsetByTheUnitsFacing) {
  BObj unit;
  unit.x = 50 * kUnit;
  unit.y = -10 * kUnit;
  unit.z = 3 * kUnit;
  // Only a facing below 0 mirrors the side offset; a unit facing 0 takes it to +x.
  for (const std::int32_t facing : {kUnit, 0, -kUnit}) {
    unit.facing[0] = facing;
    Sprite* s = scene_sprite_spawn_36(2, 0, nullptr);
    // Sets the screen flag first, so that the check below shows place_at_unit turning a screen
    // sprite back into a world sprite.
    s->draw_flags = kDrawScreenSpace;
    EXPECT_EQ(Sprite::place_at_unit(s, &unit, runtime::Whole{6}, runtime::Whole{4}, runtime::Fx12{7}), s);
    // The side offset gives 50 + 6 = 56, or 50 - 6 = 44 when mirrored. The height is subtracted,
    // -10 - 4 = -14, because up is negative y. The depth offset is already fixed-point, so 7 is
    // added as it is and is not mirrored.
    EXPECT_EQ((std::array{s->x, s->y, s->z}),
              (std::array{facing >= 0 ? 56 * kUnit : 44 * kUnit, -14 * kUnit, 3 * kUnit + 7}));
    EXPECT_EQ(s->facing[0], facing);
    EXPECT_EQ(s->draw_flags & kDrawScreenSpace, 0);
    EXPECT_EQ(s->motion & kSpriteLive, kSpriteLive);
    sprite_release(s);
  }
  // The placing setters tolerate a null sprite.
  EXPECT_EQ(Sprite::place_at_unit(nullptr, &unit, runtime::Whole{1}, runtime::Whole{1}, runtime::Fx12{1}), nullptr);
  Sprite::set_position(nullptr, runtime::Fx12{1}, runtime::Fx12{2}, runtime::Fx12{3});
  Sprite::set_position_v(nullptr, Vec4{});
  Sprite::place_on_screen(nullptr, 1, 2);
  Sprite::attach_data(nullptr, &unit, 1, 2);
  Sprite::set_data_target(nullptr, &unit, runtime::Fx12{1}, runtime::Fx12{2}, runtime::Fx12{3});
  // Shadow: half-size and parameter.
  Sprite* s = scene_sprite_spawn_36(2, 0, nullptr);
  Sprite::set_shadow(s, runtime::Whole{12}, 0x00FF00FF);
  EXPECT_EQ((std::array<std::int32_t, 3>{s->shadow, s->half_width, s->shadow_param}),
            (std::array<std::int32_t, 3>{1, 12, 0x00FF00FF}));
}

// ---- Scatter and ready-made sprites ----

TEST_F(SpritePoolTest, ScatterKindFollowsTypeAndVariant) {
  struct Case {
    std::int32_t type, variant, base;
    std::uint32_t choices;  // 1: no random number for the kind
  };
  for (const Case& c : {Case{0, 0, 1, 1}, Case{0, 1, 1, 2}, Case{0, 5, 2, 1}, Case{1, 0, 4, 2}, Case{1, 1, 3, 3},
                        Case{1, 2, 3, 1}, Case{2, 0, 6, 2}, Case{2, 1, 6, 3}, Case{2, 9, 7, 2}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " variant " << c.variant);
    // First draw 7 picks choice 7 mod choices when there is one.
    RngDrawLog log = RngDrawLog::Scripted({7, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A zero spread and a count of one leave out the offset and velocity draws, which makes the
    // kind the first number taken from the script.
    sprite_scatter({}, {}, 1, c.type, c.variant, kUnit, 0);
    Sprite* s = sprite_at(32);
    // For type 1 and variant 1 there are three kinds from 3 on: 7 mod 3 = 1 gives kind 4. With a
    // single choice the kind is the base itself, and the 7 goes to the scale instead.
    EXPECT_EQ(s->kind, c.base + (c.choices > 1 ? static_cast<std::int32_t>(7 % c.choices) : 0));
    // Kind (when random), scale and start delay: no offsets without a spread, no velocity with one sprite.
    EXPECT_EQ(log.count(), (c.choices > 1 ? 1u : 0u) + 2u);
    sprite_release(s);
  }
  // A type without sprite kinds scatters nothing and draws no number.
  const RngDrawLog none;
  sprite_scatter({}, {kUnit, kUnit, kUnit}, 3, 3, 0, kUnit, 0);
  EXPECT_EQ(none.count(), 0u);
  EXPECT_EQ(sprite_at(32)->kind, 0);
}

TEST_F(SpritePoolTest, ScatterPlacesFliesAndFadesEachSpriteFromItsDraws) {
  BattleGlobals& g = battle_globals();
  g.flags = kFlagSpellCast;
  // Type 1, variant 1, two sprites, spread (32.0, 0, 8.0): e = min(2, 12) x 4096 = 8192 (spread x above 16.0).
  // Draws per sprite: kind, offset x, offset z, velocity x, y, z, scale, start delay.
  RngDrawLog log = RngDrawLog::Scripted({2, 0x30000, 0x100, 20000, 5000, 3, 10, 9,  //
                                         4, 5, 0x10000, 16383, 8191, 16384, 300, 11});
  // The y spread is 0, so no number is drawn for it and both sprites keep the y of the centre.
  // Adding or removing a draw would shift every later value in the script.
  sprite_scatter({kUnit, 2 * kUnit, 3 * kUnit}, {0x20000, 0, 0x8000}, 2, 1, 1, 0x1000, 5);
  EXPECT_EQ(log.count(), 16u);
  // The second row shows the wrapping: z offset 0x10000 mod 0x10000 = 0, velocity z 16384 mod
  // 16384 = 0, scale 300 mod 256 = 44. The start delay allows more for later sprites: 9 mod 8 = 1
  // for the first, 11 mod 12 = 11 for the second.
  struct Want {
    std::int16_t kind;
    std::int32_t x, z;
    std::array<std::int32_t, 3> v;
    std::int32_t scale;
    std::int16_t delay;
  };
  // Offset = draw mod 2s - s; velocity x, z = draw mod 2e - e, y = draw mod e - e/2; scale + draw mod 256;
  // start delay = draw mod (4i + 8).
  const Want want[] = {
      {5,
       kUnit + 0x30000 - 0x20000,
       3 * kUnit + 0x100 - 0x8000,
       {20000 - 16384 - 8192, 5000 - 4096, 3 - 8192},
       0x1000 + 10,
       1},
      {4, kUnit + 5 - 0x20000, 3 * kUnit + 0 - 0x8000, {16383 - 8192, 8191 - 4096, 0 - 8192}, 0x1000 + 44, 11},
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Sprite* s = sprite_at(32 + i);
    const Want& w = want[i];
    EXPECT_EQ(s->kind, w.kind);
    EXPECT_EQ((std::array{s->x, s->y, s->z}), (std::array{w.x, 2 * kUnit, w.z}));
    EXPECT_EQ(s->velocity, w.v);
    EXPECT_EQ((std::array{s->scale_x, s->scale_y}), (std::array{w.scale, w.scale}));
    EXPECT_EQ(s->half_depth, w.delay);
    EXPECT_EQ(s->pause_class, 2);
    EXPECT_EQ(s->depth_bias, 3);
    EXPECT_EQ(s->palette_override, 5);
    // The level starts at 128 and falls by 4 per tick. After 32 steps it is 0, which still counts
    // as alive, so the 33rd step ends the sprite.
    EXPECT_EQ((std::array<int, 4>{s->tint_kind, s->tint[0], s->fade_step, s->height}),
              (std::array<int, 4>{2, 128, -4, 30}));
    // No play count applies, so the fade alone decides when the sprite ends and its slot becomes
    // free.
    EXPECT_EQ(s->loop_limit, 0);
    EXPECT_EQ(s->sprite_set, &sets_[3]);
    EXPECT_EQ(s->motion & kSpriteLive, kSpriteLive);
  }
}

TEST_F(SpritePoolTest, ScatterOfOneSpriteStandsStillAndDrawsEvenWithoutASlot) {
  // One sprite of type 2: e = 0, so it does not move; pause class 1 outside a spell cast.
  RngDrawLog log = RngDrawLog::Scripted({1, 0, 0, 0, 0});
  sprite_scatter({}, {0x20000, 0, 0}, 1, 2, 0, 0x100, 0);
  const Sprite* s = sprite_at(32);
  // Type 2 with variant 0 has two kinds from 6 on, and the scripted 1 picks the second.
  EXPECT_EQ(s->kind, 7);
  EXPECT_EQ(s->velocity, (std::array<std::int32_t, 3>{}));
  EXPECT_EQ(s->pause_class, 1);
  EXPECT_EQ(log.count(), 4u);  // kind, offset x, scale, delay

  // Pool full from 32 on: each sprite still draws its kind number, then is skipped.
  while (scene_sprite_spawn_32(3, 0, nullptr) != nullptr) {
  }
  RngDrawLog full;
  sprite_scatter({}, {0x20000, 0, 0}, 3, 1, 1, kUnit, 0);
  // The kind is drawn before the slot is asked for, so a full pool still uses up three numbers.
  // Moving the draw behind the spawn would change the random sequence for everything that follows.
  EXPECT_EQ(full.count(), 3u);
}

TEST_F(SpritePoolTest, RisingSpritesStartAboveTheObjectAndClimb) {
  BattleGlobals& g = battle_globals();
  PartyUnit member;
  member.x = 5 * kUnit;
  member.y = -2 * kUnit;
  member.z = 9 * kUnit;
  member.height = 10;
  struct Want {
    const char* name;
    Sprite* s;
    std::int16_t kind;
    std::int32_t y, vy;
  };
  Sprite* rising = member.spawn_rising_sprite(3);
  // The member is registered only now, after the rising sprite was made, so spawn_rising_sprite
  // does not depend on it being in the party list.
  g.party_units[0] = &member;
  Sprite* mark = member.spawn_rising_mark(7);
  for (const Want& w : {Want{"rising sprite", rising, 49, -2 * kUnit - 30 * kUnit, -0x4000},
                        Want{"rising mark", mark, 51, -2 * kUnit - 30 * kUnit, -20480}}) {
    SCOPED_TRACE(w.name);
    ASSERT_NE(w.s, nullptr);
    EXPECT_EQ(w.s->kind, w.kind);
    EXPECT_EQ((std::array{w.s->x, w.s->y, w.s->z}), (std::array{5 * kUnit, w.y, 9 * kUnit}));
    EXPECT_EQ(w.s->velocity, (std::array<std::int32_t, 3>{0, w.vy, 0}));
    // Up is negative y, so this acceleration brakes the climb: the sprite's -16384 reaches zero
    // after 32 ticks, the mark's -20480 after 40. Later ticks would make them sink.
    EXPECT_EQ(w.s->accel, (std::array<std::int32_t, 3>{0, 512, 0}));
    EXPECT_EQ(w.s->depth_bias, 2);
    EXPECT_EQ(w.s->pause_class, 2);
    EXPECT_EQ(w.s->screen_draw, 1);
    EXPECT_EQ(w.s->sprite_set, &sets_[2]);
    EXPECT_EQ(w.s->motion & kSpriteLive, kSpriteLive);
    // The pointer distance from slot 0 is the slot number. These sprites must come from the range
    // that starts at 36.
    EXPECT_GE(w.s - sprite_at(0), 36);
  }
  // The member is a local of this test, so the global list must not keep its address after the
  // test returns.
  g.party_units[0] = nullptr;
}

TEST_F(SpritePoolTest, FightSparksOnlyDuringTheFight) {
  BattleGlobals& g = battle_globals();
  g.state = kStateOver;
  EXPECT_EQ(spawn_scatter_sprite({}, 3), nullptr);
  spawn_sprite_22({}, 2);
  EXPECT_EQ(sprite_at(32)->kind, 0);

  g.state = kStateFight;
  // The bias of 6 must not reach the spark: its own bias is expected to be 1 below, although it
  // uses the set of this anchor.
  g.anchors[0]->depth_bias = 6;
  // Angle 1024: cos 0, sin 4096.
  const RngDrawLog angle = RngDrawLog::Scripted({1024});
  Sprite* s = spawn_scatter_sprite({kUnit, 2 * kUnit, 3 * kUnit}, 3);
  ASSERT_EQ(s, sprite_at(32));
  EXPECT_EQ(angle.count(), 1u);
  EXPECT_EQ(s->kind, 43);
  EXPECT_EQ(s->sprite_set, &sets_[0]);
  // The spark starts 64 units away on the y axis, 2 + 64 = 66, and keeps the x and z it was given.
  EXPECT_EQ((std::array{s->x, s->y, s->z}), (std::array{kUnit, 66 * kUnit, 3 * kUnit}));
  // The drawn angle spreads the sparks in the ground plane: x is speed x cosine, z is speed x
  // sine. At a quarter turn all of the speed 3 goes to z.
  EXPECT_EQ(s->velocity, (std::array<std::int32_t, 3>{0, 0, 3 * 4096}));
  EXPECT_EQ((std::array<int, 6>{s->tint_kind, s->tint[0], s->fade_step, s->height, s->loop_limit, s->depth_bias}),
            (std::array<int, 6>{2, 128, -2, 20, 0, 1}));
  // Frees slot 32, so that the next call puts its large sprite there and its ring in 33 and 34.
  sprite_release(s);

  // Draws: kind of the first ring sprite, its angle, kind of the second, its angle.
  RngDrawLog log = RngDrawLog::Scripted({1, 0, 2, 1024});
  spawn_sprite_22({kUnit, 0, 0}, 2);
  EXPECT_EQ(log.count(), 4u);
  const Sprite* big = sprite_at(32);
  EXPECT_EQ(big->kind, 22);
  EXPECT_EQ(big->spin, 16);
  EXPECT_EQ(big->scale_speed, (std::array<std::int32_t, 2>{16, 16}));
  EXPECT_EQ(big->height, 20);
  struct Ring {
    std::int16_t kind;
    std::array<std::int32_t, 3> v;
    std::int16_t angle;
  };
  // A draw of 1 gives kind 24 and a draw of 2 gives kind 23. The ring flies out in the x-y plane,
  // unlike the spark above, and each sprite is also turned to its own flight angle.
  const Ring ring[] = {{24, {4 * 4096, 0, 0}, 0}, {23, {0, 4 * 4096, 0}, 1024}};
  for (int i = 0; i < 2; ++i) {
    const Sprite* r = sprite_at(33 + i);
    EXPECT_EQ(r->kind, ring[i].kind) << i;
    EXPECT_EQ(r->velocity, ring[i].v) << i;
    EXPECT_EQ(r->angle, ring[i].angle) << i;
    EXPECT_EQ((std::array<int, 4>{r->tint[0], r->fade_step, r->height, r->depth_bias}),
              (std::array<int, 4>{128, -2, 10, 1}))
        << i;
    EXPECT_EQ((std::array{r->x, r->y, r->z}), (std::array{kUnit, 0, 0})) << i;
  }
}

TEST(SpritePoolRandomTest, RandomBetweenCountsTheRangeFromTheFirstBound) {
  runtime::rng_reset();
  {
    RngDrawLog log;
    // Equal bounds return without touching the generator. This also avoids a remainder by zero for
    // the empty range.
    EXPECT_EQ(random_between(5, 5), 5);
    EXPECT_EQ(log.count(), 0u);
  }
  struct Case {
    std::int32_t a, b;
    std::uint32_t draw;
    std::int32_t want;
  };
  // The result is the first bound plus the draw modulo the distance of the bounds. For 10 and 0
  // that counts upwards from 10: a draw of 13 gives 10 + 3 = 13 and 9 gives 19, so reversed bounds
  // do not yield values between them. For -4 and 4, 17 mod 8 = 1 gives -3. The second bound itself
  // is not reached.
  for (const Case& c : {Case{10, 0, 13, 13}, Case{10, 0, 9, 19}, Case{-4, 4, 17, -3}, Case{0, 0x8000, 0x8001, 1}}) {
    const RngDrawLog scripted = RngDrawLog::Scripted({c.draw});
    EXPECT_EQ(random_between(c.a, c.b), c.want) << c.a << ".." << c.b << " draw " << c.draw;
    EXPECT_EQ(scripted.count(), 1u);
  }
  // This test has no fixture to clean up after it, so it resets the generator itself.
  runtime::rng_reset();
}

}  // namespace
}  // namespace kv::game::battle
