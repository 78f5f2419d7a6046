// Tests of the background renderer: the scroll rule, the tint, the cell and colour-cycle animation, the
// animation services, the saved cells that cross a battle, and records whose counts pass what they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/field/core/battle_handover.h"
#include "game/field/core/field_program.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/vm_services.h"
#include "runtime/host/rng.h"
#include "tests/game/field/world/bg_fixture.h"

namespace kv::game::field {
namespace {

using bg_test::BgTest;
using kv::test::BackgroundCell;
using kv::test::BackgroundCellFrame;
using kv::test::BackgroundColourCycle;
using kv::test::BackgroundColourFrame;
using kv::test::BackgroundSpec;
using kv::test::BuildBackgroundCell;
using kv::test::BuildBackgroundColourCycle;

BackgroundSpec sized(int w, int h) {
  BackgroundSpec s;
  s.width = static_cast<std::uint16_t>(w);
  s.height = static_cast<std::uint16_t>(h);
  return s;
}

// A cell of frames with tiles 0, 1, 2, ... and the given durations.
BackgroundCell cell_of(std::vector<std::uint16_t> durations, std::uint8_t flags = 0, std::int8_t id = 7) {
  BackgroundCell c;
  c.flags = flags;
  c.id = id;
  for (std::size_t k = 0; k < durations.size(); ++k) {
    BackgroundCellFrame f;
    f.attribute = static_cast<std::uint16_t>(k);
    f.duration = durations[k];
    f.colour = {static_cast<std::uint8_t>(10 * k), 20, 30};
    f.slot = static_cast<std::uint8_t>(k + 1);
    f.dx = static_cast<std::int16_t>(k);
    f.dy = static_cast<std::int16_t>(-static_cast<int>(k));
    c.frames.push_back(f);
  }
  return c;
}

// The scheduler slot holding the task, or -1.
int slot_of(const Task* task) {
  for (int i = 0; i < field_task_count(); ++i) {
    if (field_task_at(i) == task) return i;
  }
  return -1;
}

class BgRendererTest : public BgTest {
 protected:
  BlockView cell(int i) { return map().sub(static_cast<std::size_t>(map().s32(bg_head::kCells)) + 160 * i, 160); }
  BlockView cycle(int i) { return map().sub(static_cast<std::size_t>(map().s32(bg_head::kCycles)) + 332 * i, 332); }
  // The tile the cell shows after each of `steps` steps of `frames` frames.
  std::vector<int> tiles_over(int steps, int frames = 1) {
    std::vector<int> out;
    for (int i = 0; i < steps; ++i) {
      bg_step_cells(map(), frames);
      out.push_back(cell(0).u16(bg_cell::kTile));
    }
    return out;
  }
  std::vector<int> reds_over(int steps, int frames, int rate) {
    std::vector<int> out;
    for (int i = 0; i < steps; ++i) {
      bg_step_colour_cycles(map(), frames, rate);
      out.push_back(cycle(0).u8(bg_cycle::kCurrent));
    }
    return out;
  }
};

// ---- Scroll rule ----

TEST_F(BgRendererTest, ScrollRuleFollowsTheTargetWithinTheBackground) {
  struct Case {
    const char* name;
    int w, h, origin_x, origin_y;
    int target_x, target_y;
    int prop;
    int view_224;
    int override_x;
    int scroll_x, scroll_y, margin_x, margin_y;
  };
  const Case cases[] = {
      {"320 wide: no scroll, no margin", 320, 240, 0, 0, 500, 0, 0, 1, 30000, 0, 0, 0, 0},
      {"200 wide: centred", 200, 240, 0, 0, 500, 0, 0, 1, 30000, 0, 0, 60, 0},
      {"230 high with the 224 view scrolls 6", 320, 230, 0, 0, 0, 1000, 0, 1, 30000, 0, 6, 0, 0},
      {"230 high in the 240 view is centred", 320, 230, 0, 0, 0, 1000, 0, 0, 30000, 0, 0, 0, 5},
      {"target centred", 640, 240, 0, 0, 400, 112, 0, 1, 30000, 240, 0, 0, 0},
      {"far right stops at W - 320", 640, 240, 0, 0, 10000, 0, 0, 1, 30000, 320, 0, 0, 0},
      {"far left stops at 0", 640, 240, 0, 0, 20, 0, 0, 1, 30000, 0, 0, 0, 0},
      {"origin subtracted", 640, 240, 100, 50, 400, 200, 0, 1, 30000, 140, 16, 0, 0},
      {"proportional", 640, 480, 0, 0, 400, 240, 1, 1, 30000, 200, 128, 0, 0},
      {"target taken as signed 16 bits", 640, 240, 0, 0, 40000, 0, 0, 1, 30000, 0, 0, 0, 0},
      {"an override of 0 pins the scroll", 640, 240, 0, 0, 10000, 0, 0, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    BackgroundSpec recipe = sized(c.w, c.h);
    recipe.origin_x = c.origin_x;
    recipe.origin_y = c.origin_y;
    BgRenderer& r = make(recipe);
    r.proportional_x = r.proportional_y = static_cast<std::uint16_t>(c.prop);
    r.view_224 = static_cast<std::uint8_t>(c.view_224);
    r.override_x = static_cast<std::int16_t>(c.override_x);
    r.target_x = static_cast<std::uint16_t>(c.target_x);
    r.target_y = static_cast<std::uint16_t>(c.target_y);
    r.apply_scroll();
    EXPECT_EQ(r.scroll_x, c.scroll_x) << c.name;
    EXPECT_EQ(r.scroll_y, c.scroll_y) << c.name;
    EXPECT_EQ(r.margin_x, c.margin_x) << c.name;
    EXPECT_EQ(r.margin_y, c.margin_y) << c.name;
  }
}

TEST_F(BgRendererTest, ShakeOffsetsEachAxisByADrawOnlyInFramesWithTicks) {
  BgRenderer& r = make(sized(640, 480));
  r.proportional_x = r.proportional_y = 0;
  r.target_x = 400;
  r.target_y = 300;
  r.apply_scroll();
  const int base_x = r.scroll_x;
  const int base_y = r.scroll_y;
  r.shake = 3;

  std::uint32_t words[56];
  std::int32_t index = 0;
  runtime::rng_save(words, index);
  const auto dx = static_cast<std::int32_t>(runtime::rng_next()) % 3;
  const auto dy = static_cast<std::int32_t>(runtime::rng_next()) % 3;
  runtime::rng_restore(words, index);
  r.apply_scroll();
  EXPECT_EQ(r.scroll_x, base_x - 3 + dx);
  EXPECT_EQ(r.scroll_y, base_y - 3 + dy);

  field_context().frames_this_tick = 0;
  const std::uint32_t draws = runtime::rng_draw_count();
  r.apply_scroll();
  EXPECT_EQ(r.scroll_x, base_x);
  EXPECT_EQ(r.scroll_y, base_y);
  EXPECT_EQ(runtime::rng_draw_count(), draws);
}

TEST_F(BgRendererTest, ServicesSetTheScrollFieldsAndReadTheScreenOrigin) {
  BackgroundSpec recipe = sized(640, 480);
  recipe.origin_x = 1000;
  recipe.origin_y = -20;
  BgRenderer& r = make(recipe);
  bg_set_114(0, 0);
  bg_set_122(0);
  bg_set_target(1000 + 400, -20 + 300);
  EXPECT_EQ(r.scroll_x, 240);
  EXPECT_EQ(r.scroll_y, 180);
  std::int32_t x = 0;
  std::int32_t y = 0;
  bg_get_scroll(x, y);
  EXPECT_EQ(x, 1240);
  EXPECT_EQ(y, 160);
  // The field services change the fields without scrolling again.
  bg_set_121(4);
  bg_set_124(7);
  bg_set_126(9);
  EXPECT_EQ(r.shake, 4);
  EXPECT_EQ(r.override_x, 7);
  EXPECT_EQ(r.override_y, 9);
  EXPECT_EQ(r.scroll_x, 240);
  // The next scroll takes the override, moved by the shake: 7 - 4 + (a draw's remainder by 4).
  bg_set_target(0, 0);
  EXPECT_GE(r.scroll_x, 0);
  EXPECT_LE(r.scroll_x, 6);
  EXPECT_GE(r.scroll_y, 9 - 4 - 3);
  EXPECT_LE(r.scroll_y, 9 - 4 + 3);
  EXPECT_EQ(harness().not_wired(), 0u);
}

TEST_F(BgRendererTest, CreationResetsTheSceneFlagsAndLayersTakeTheirPages) {
  FieldSceneFlags& scene = field_scene_flags();
  scene = FieldSceneFlags{};
  BackgroundSpec recipe = sized(320, 240);
  recipe.slots[3] = {1, 1};
  recipe.slots[9] = {1, 6};  // depth takes the low two bits
  BgRenderer& r = make(recipe);
  EXPECT_EQ(scene.enabled, 1);
  EXPECT_EQ(scene.box_cull, 1);
  EXPECT_EQ(scene.cells_shown, 1);
  EXPECT_EQ(scene.windows_shown, 1);
  EXPECT_EQ(scene.parallax_x, 30000);
  EXPECT_EQ(scene.parallax_y, 30000);
  EXPECT_EQ(scene.colour_rate, 100);
  const int slot = slot_of(&r);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(field_task_priority_at(slot), 3);
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r.mode_words[k][3], 11u | k << 5 | 1u << 7);
    EXPECT_EQ(r.mode_words[k][9], 9u | 1u << 4 | k << 5 | 2u << 7);
    EXPECT_EQ(r.mode_words[k][4], 0u);
  }
  // A second renderer replaces the first.
  BgRenderer* second = bg_renderer_create();
  EXPECT_EQ(bg_renderer(), second);
  EXPECT_GE(slot_of(second), 0);
  bg_renderer_destroy();
  EXPECT_EQ(bg_renderer(), nullptr);
  EXPECT_EQ(slot_of(second), -1);
}

// ---- Tint ----

TEST_F(BgRendererTest, TintColourSetsTheClearColourThroughTheHeaderFactors) {
  BackgroundSpec recipe = sized(320, 240);
  recipe.colour = {128, 64, 255};
  BgRenderer& r = make(recipe);
  r.set_tint_colour(100, 255, 200);
  EXPECT_EQ(r.tint, (std::array<std::uint8_t, 3>{100, 255, 200}));
  const FieldRenderContext* render = field_render_context();
  for (const FieldRenderBuffer& b : render->render_buffers) {
    EXPECT_EQ(b.draw_env.bg_r, 100);
    EXPECT_EQ(b.draw_env.bg_g, 127);
    EXPECT_EQ(b.draw_env.bg_b, 255);  // 200 x 255 passes 32,767
  }
  // The screen fade hands the field's tint over every frame.
  ASSERT_EQ(fade_tint_hook(), &bg_fade_tint_hook);
  fade_tint_hook()(10, 20, 30, true);
  EXPECT_EQ(r.tint_mode, 1);
  EXPECT_EQ(r.tint, (std::array<std::uint8_t, 3>{10, 20, 30}));
  fade_tint_hook()(50, 60, 70, false);
  EXPECT_EQ(r.tint_mode, 0);
  EXPECT_EQ(r.tint, (std::array<std::uint8_t, 3>{10, 20, 30}));
  r.set_tint_mode(1);
  bg_restore_tint();
  EXPECT_EQ(r.tint_mode, 0);
}

// ---- Cells ----

TEST_F(BgRendererTest, CellsStepForwardPingPongAndOnce) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::uint16_t timer;
    int frames;
    std::vector<int> tiles;
  };
  const Case cases[] = {
      {"loop", 0x00, 0, 1, {0, 0, 1, 1, 1, 2, 2, 2, 2, 0, 0}},
      {"ping-pong", 0x01, 0, 1, {0, 0, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 0, 0}},
      {"once", 0x02, 0, 1, {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
      {"ping-pong once", 0x03, 0, 1, {0, 0, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 0, 0}},
      {"three frames a tick", 0x00, 0, 3, {0, 1, 2, 0, 1}},
      {"held", 0x81, 5, 1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    BackgroundSpec recipe = sized(320, 240);
    BackgroundCell cell = cell_of({2, 3, 4}, c.flags);
    cell.timer = c.timer;
    recipe.cells = {BuildBackgroundCell(cell)};
    make(recipe);
    EXPECT_EQ(tiles_over(static_cast<int>(c.tiles.size()), c.frames), c.tiles) << c.name;
  }
}

TEST_F(BgRendererTest, CellFrameCopiesItsLiveFieldsAndTheTimerKeeps16Bits) {
  BackgroundSpec recipe = sized(320, 240);
  BackgroundCell c = cell_of({65535, 65535});
  c.timer = 65535;
  recipe.cells = {BuildBackgroundCell(c)};
  make(recipe);
  bg_step_cells(map(), 1);
  const BlockView head = cell(0);
  EXPECT_EQ(head.u16(bg_cell::kTile), 1);
  EXPECT_EQ(head.u16(bg_cell::kLayer), 2);
  EXPECT_EQ(head.u8(bg_cell::kColour), 10);
  EXPECT_EQ(head.s16(bg_cell::kOffsetX), 1);
  EXPECT_EQ(head.s16(bg_cell::kOffsetY), -1);
  EXPECT_EQ(head.u16(bg_cell::kTimer), 0);  // 65536 kept in 16 bits
  bg_step_cells(map(), 1);
  EXPECT_EQ(head.u16(bg_cell::kTile), 0);
}

TEST_F(BgRendererTest, AnimPlayKindsEndWhereTheyShouldAndStateAnswersTheKind) {
  struct Case {
    int kind;
    int timer;
    int flags;
    std::vector<int> tiles;
  };
  const Case cases[] = {
      {0, 11, 0x13, {1, 0, 0}},
      {1, 8, 0x12, {2, 2, 2}},
      {2, 9, 0x03, {1, 1, 1, 0, 0, 0}},
      {3, 0, 0x02, {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    BackgroundSpec recipe = sized(320, 240);
    recipe.cells = {BuildBackgroundCell(cell_of({1}, 0, 3)), BuildBackgroundCell(cell_of({2, 3, 4}))};
    make(recipe);
    bg_anim_play(7, c.kind);
    const BlockView target = map().sub(static_cast<std::size_t>(map().s32(bg_head::kCells)) + 160, 160);
    EXPECT_EQ(target.u16(bg_cell::kTimer), c.timer) << c.kind;
    EXPECT_EQ(target.u8(bg_cell::kFlags), c.flags) << c.kind;
    EXPECT_EQ(bg_anim_get_state(7), c.kind);
    std::vector<int> tiles;
    for (std::size_t i = 0; i < c.tiles.size(); ++i) {
      bg_step_cells(map(), 1);
      tiles.push_back(target.u16(bg_cell::kTile));
    }
    EXPECT_EQ(tiles, c.tiles) << c.kind;
    if (c.kind == 3) {
      EXPECT_EQ(target.u16(bg_cell::kTimer), 9);  // the timer stands at the end
    }
    // The other cell's id differs: it was not started.
    EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 0);
  }
  // Another kind changes nothing.
  BackgroundSpec recipe = sized(320, 240);
  recipe.cells = {BuildBackgroundCell(cell_of({2, 3, 4}))};
  make(recipe);
  bg_anim_play(7, 4);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 0);
  EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 0);
}

TEST_F(BgRendererTest, AnimSetFrameHoldsAFrameAndMinusOneRunsAgain) {
  BackgroundSpec recipe = sized(320, 240);
  recipe.cells = {BuildBackgroundCell(cell_of({2, 3, 4, 5})), BuildBackgroundCell(cell_of({2, 3, 4, 5}))};
  make(recipe);
  bg_anim_set_frame(7, 0);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 0xFF);
  EXPECT_EQ(cell(1).u8(bg_cell::kFlags), 0xFF);  // every cell with the id
  EXPECT_EQ(bg_anim_get_frame(7), 127);
  bg_anim_set_frame(7, 3);
  EXPECT_EQ(bg_anim_get_frame(7), 3);
  EXPECT_EQ(cell(0).u16(bg_cell::kTile), 3);
  EXPECT_EQ(tiles_over(3), (std::vector<int>{3, 3, 3}));
  bg_anim_set_frame(7, -1);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 0);
  EXPECT_EQ(bg_anim_get_frame(7), 0);
  bg_step_cells(map(), 1);
  EXPECT_EQ(cell(0).u16(bg_cell::kTile), 0);
  bg_anim_set_frame(7, -2);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 1);
  // No cell has the id.
  EXPECT_EQ(bg_anim_get_frame(8), -1);
  EXPECT_EQ(bg_anim_get_state(8), -1);
  // Without a renderer the queries answer 0 and the changes do nothing.
  bg_renderer_destroy();
  EXPECT_EQ(bg_anim_get_frame(7), 0);
  EXPECT_EQ(bg_anim_get_state(7), 0);
  bg_anim_set_frame(7, 2);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 1);
}

// ---- Colour cycles ----

TEST_F(BgRendererTest, ColourCyclesStepAtTheColourRate) {
  struct Case {
    const char* name;
    bool ping_pong;
    int frames;
    int rate;
    std::vector<int> reds;
  };
  const Case cases[] = {
      {"loop", false, 1, 100, {10, 10, 40, 40, 70, 10, 10}},
      {"ping-pong", true, 1, 100, {10, 10, 40, 40, 70, 40, 40, 10}},
      {"half rate, one frame a tick: still", false, 1, 50, {10, 10, 10, 10}},
      {"half rate, two frames a tick", false, 2, 50, {10, 10, 40, 40, 70, 10, 10}},
  };
  for (const Case& c : cases) {
    BackgroundSpec recipe = sized(320, 240);
    BackgroundColourCycle colours;
    colours.ping_pong = c.ping_pong;
    colours.frames = {{2, {10, 1, 2}}, {2, {40, 4, 5}}, {1, {70, 7, 8}}};
    recipe.colours = {BuildBackgroundColourCycle(colours)};
    make(recipe);
    EXPECT_EQ(reds_over(static_cast<int>(c.reds.size()), c.frames, c.rate), c.reds) << c.name;
  }
}

TEST_F(BgRendererTest, UpdateAnimatesOnlyWhileTheSceneIsEnabled) {
  BackgroundSpec recipe = sized(320, 240);
  recipe.cells = {BuildBackgroundCell(cell_of({1, 1}))};
  BackgroundColourCycle colours;
  colours.frames = {{1, {10, 0, 0}}, {1, {40, 0, 0}}};
  recipe.colours = {BuildBackgroundColourCycle(colours)};
  make(recipe);
  field_scene_flags().enabled = 0;
  harness().run_frames(3);
  EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 0);
  EXPECT_EQ(cycle(0).u16(bg_cycle::kTimer), 0);
  field_scene_flags().enabled = 1;
  harness().run_frames(2);
  EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 2);
  EXPECT_EQ(cycle(0).u16(bg_cycle::kTimer), 2);
  EXPECT_EQ(cycle(0).u8(bg_cycle::kCurrent), 40);
}

// ---- Records that do not hold what they say ----

TEST_F(BgRendererTest, CellsAndCyclesWithoutFramesOrTooManyShowOneStillFrame) {
  for (const int count : {0, 13, 255}) {
    BackgroundSpec recipe = sized(320, 240);
    BackgroundCell c = cell_of({2, 3});
    c.frame_count = count;
    c.timer = 5;
    recipe.cells = {BuildBackgroundCell(c)};
    BackgroundColourCycle colours;
    colours.frames = {{1, {10, 0, 0}}, {1, {40, 0, 0}}};
    colours.frame_count = count == 13 ? 25 : count;
    colours.timer = 1;
    recipe.colours = {BuildBackgroundColourCycle(colours)};
    make(recipe);
    cell(0).set_u16(bg_cell::kTile, 9);
    EXPECT_EQ(tiles_over(3), (std::vector<int>{0, 0, 0})) << count;
    EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 5) << count;
    EXPECT_EQ(reds_over(3, 1, 100), (std::vector<int>{10, 10, 10})) << count;
    EXPECT_EQ(cycle(0).u16(bg_cycle::kTimer), 1) << count;
    // Playing a still cell keeps to its record; kind 1 gives the empty sum less one.
    bg_anim_play(7, 1);
    EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 0xFFFF) << count;
    bg_anim_set_frame(7, 1);
    EXPECT_EQ(cell(0).u16(bg_cell::kTile), 0) << count;  // frame 1 is not a frame of a still cell
  }
}

TEST_F(BgRendererTest, CountsPastTheMapDataStepOnlyTheRecordsInside) {
  // Each table is the record's last: a count of 100 reaches past the block's end, one record lies inside.
  BackgroundSpec cells = sized(320, 240);
  cells.cells = {BuildBackgroundCell(cell_of({1, 1}))};
  make(cells);
  map().set_u16(bg_head::kCellCount, 100);
  bg_step_cells(map(), 1);
  EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 1);
  bg_anim_play(7, 3);
  EXPECT_EQ(bg_anim_get_state(7), 3);
  // An offset outside the block gives no records at all.
  map().set_u32(bg_head::kCells, 0x7FFFFFF0);
  bg_step_cells(map(), 1);
  EXPECT_EQ(bg_anim_get_frame(7), -1);
  harness().run_frames(1);

  BackgroundSpec colours = sized(320, 240);
  colours.colours = {BuildBackgroundColourCycle({false, 0, {{1, {10, 0, 0}}, {1, {40, 0, 0}}}, -1})};
  make(colours);
  map().set_u16(bg_head::kCycleCount, 100);
  bg_step_colour_cycles(map(), 1, 100);
  EXPECT_EQ(cycle(0).u16(bg_cycle::kTimer), 1);
  map().set_u32(bg_head::kCycles, 0xFFFFFF00);
  bg_step_colour_cycles(map(), 1, 100);
  harness().run_frames(1);
}

// ---- Saved state across a battle ----

TEST_F(BgRendererTest, StateAndCellsCrossABattleThroughBlock16) {
  BackgroundSpec recipe = sized(640, 480);
  recipe.cells = {BuildBackgroundCell(cell_of({2, 3, 4})), BuildBackgroundCell(cell_of({5, 5}, 1, 9))};
  BgRenderer& r = make(recipe);
  bg_step_cells(map(), 3);
  bg_step_cells(map(), 3);
  r.override_x = 5;
  r.override_y = 30000;
  r.view_224 = 0;
  r.target_x = 300;
  r.target_y = 200;
  r.follow_height = -4096;
  r.proportional_x = 1;
  r.proportional_y = 0;
  r.tint_multiply = 0;
  r.tint = {1, 2, 3};
  field_bg_tint().on = true;
  const std::vector<std::uint8_t> heads_before(map().data() + map().s32(bg_head::kCells),
                                               map().data() + map().s32(bg_head::kCells) + 320);

  // The battle's start saves the state (the field scene goes).
  Field::start_battle(harness().field(), 0);
  const BlockView sg = field_context().script_globals;
  EXPECT_EQ(sg.s16(10), 5);
  EXPECT_EQ(sg.s16(22), 30000);
  EXPECT_EQ(sg.u8(105), 0);
  EXPECT_EQ(sg.u16(116), 300);
  EXPECT_EQ(sg.u16(118), 200);
  EXPECT_EQ(sg.s32(120), -4096);
  EXPECT_EQ(sg.u8(124), 1);
  EXPECT_EQ(sg.u8(125), 0);
  EXPECT_EQ(sg.u8(133), 0);
  EXPECT_EQ(sg.u8(134), 1);
  EXPECT_EQ(sg.u8(136), 3);
  EXPECT_EQ(sg.u8(148), 1);
  const BgSavedCells* saved = bg_saved_cells();
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->bytes.size(), 36u);
  EXPECT_EQ(BlockView{std::span<std::uint8_t>(const_cast<std::uint8_t*>(saved->bytes.data()), 36)}.u32(0), 36u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::equal(heads_before.begin() + 160 * i, heads_before.begin() + 160 * i + 16,
                           saved->bytes.begin() + 4 + 16 * i));
  }

  // The exit stores them as block 16.
  HandoffStore& store = harness().store();
  ASSERT_TRUE(bg_saved_cells_hand_off(store, bg_take_saved_cells()));
  EXPECT_EQ(bg_saved_cells(), nullptr);
  ASSERT_NE(store.find(kHandoffWorldEntries), nullptr);

  // Back on the field: a new renderer over the freshly loaded map.
  field_bg_tint() = BgTint{};
  bg_renderer_destroy();
  make(recipe);
  BgRenderer& back = *bg_renderer();
  back.restore_state();
  EXPECT_EQ(back.override_x, 5);
  EXPECT_EQ(back.view_224, 0);
  EXPECT_EQ(back.target_x, 300);
  EXPECT_EQ(back.follow_height, -4096);
  EXPECT_EQ(back.proportional_x, 1);
  EXPECT_EQ(back.proportional_y, 0);
  EXPECT_EQ(back.tint_multiply, 0);
  EXPECT_EQ(back.tint_mode, 0);
  EXPECT_EQ(back.tint, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(back.scroll_x, 5);          // the scroll rule ran: the override holds
  EXPECT_EQ(back.scroll_y, 200 - 120);  // centred in the 240-line view
  EXPECT_TRUE(field_bg_tint().on);
  EXPECT_EQ(field_bg_tint().b, 3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::equal(heads_before.begin() + 160 * i, heads_before.begin() + 160 * i + 16,
                           map().data() + map().s32(bg_head::kCells) + 160 * i));
  }
  EXPECT_EQ(store.find(kHandoffWorldEntries), nullptr);
}

TEST_F(BgRendererTest, ABlock16OfAnotherKindIsFreedUnread) {
  BackgroundSpec recipe = sized(320, 240);
  recipe.cells = {BuildBackgroundCell(cell_of({2, 3}))};
  BgRenderer& r = make(recipe);
  static int freed = 0;
  freed = 0;
  static std::vector<std::uint8_t> foreign(64, 0xEE);
  harness().store().put(&foreign, kHandoffWorldEntries, [](void*) { ++freed; });
  r.restore_state();
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(harness().store().find(kHandoffWorldEntries), nullptr);
  EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 0);

  // Saved cells shorter than the map's cells restore what they hold.
  auto cells = std::make_unique<BgSavedCells>();
  cells->bytes.assign(4 + 8, 0x11);
  ASSERT_TRUE(bg_saved_cells_hand_off(harness().store(), std::move(cells)));
  r.restore_state();
  EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 0);
  EXPECT_EQ(harness().store().find(kHandoffWorldEntries), nullptr);
}


// ---- Scroll, layers and plays worked by hand ----

TEST_F(BgRendererTest, ScrollCentresProportionsAndPinsTheViewAsTheBackgroundAllows) {
  struct Case {
    const char* what;
    int w, h;
    int target_x, target_y;  // the background's origin is (100, 50)
    std::uint16_t proportional;
    std::uint8_t view_224;
    std::int16_t override_x, override_y;
    int scroll_x, margin_x, scroll_y, margin_y;
  };
  const Case cases[] = {
      // a = 400 and 50: 400 x (640 - 320) / 640 = 200; 50 x (480 - 224) / 480 = 26 (12,800 / 480).
      {"proportional", 640, 480, 500, 100, 1, 1, kBgNoOverride, kBgNoOverride, 200, 0, 26, 0},
      // Centred: 400 - 160 = 240; 50 - 112 < 0 stops at 0.
      {"centred", 640, 480, 500, 100, 0, 1, kBgNoOverride, kBgNoOverride, 240, 0, 0, 0},
      // At the far right: 640 - 160 = 480 stops at W - 320 = 320; a 240-line view: 430 - 120 = 310 stops at 240.
      {"centred at the far corner", 640, 480, 740, 480, 0, 0, kBgNoOverride, kBgNoOverride, 320, 0, 240, 0},
      // Left of the origin: a = -50 as a signed value, -50 x 320 / 640 = -25 stops at 0.
      {"left of the origin", 640, 480, 50, 50, 1, 1, kBgNoOverride, kBgNoOverride, 0, 0, 0, 0},
      // 320 wide: no scroll, no margin. 230 lines in a 224-line view: 230 x 6 / 230 = 6.
      {"screen wide, a little taller than the view", 320, 230, 420, 280, 1, 1, kBgNoOverride, kBgNoOverride, 0, 0,
       6, 0},
      // 200 wide: margin (320 - 200) / 2 = 60. 230 lines in a 240-line view: margin (240 - 230) / 2 = 5.
      {"narrow and short", 200, 230, 300, 280, 1, 0, kBgNoOverride, kBgNoOverride, 0, 60, 0, 5},
      // Overrides replace the scroll whatever the target.
      {"pinned", 640, 480, 500, 100, 1, 1, 0, 17, 0, 0, 17, 0},
      // Exactly as high as the 224-line view: not scrolled, centred in 240 lines with margin 8.
      {"as high as the view", 320, 224, 420, 274, 1, 1, kBgNoOverride, kBgNoOverride, 0, 0, 0, 8},
  };
  for (const Case& c : cases) {
    BackgroundSpec bg = sized(c.w, c.h);
    bg.origin_x = 100;
    bg.origin_y = 50;
    BgRenderer& r = make(bg, c.target_x, c.target_y);
    r.proportional_x = c.proportional;
    r.proportional_y = c.proportional;
    r.view_224 = c.view_224;
    r.override_x = c.override_x;
    r.override_y = c.override_y;
    r.apply_scroll();
    EXPECT_EQ(r.scroll_x, c.scroll_x) << c.what;
    EXPECT_EQ(r.margin_x, c.margin_x) << c.what;
    EXPECT_EQ(r.scroll_y, c.scroll_y) << c.what;
    EXPECT_EQ(r.margin_y, c.margin_y) << c.what;
  }
}

TEST_F(BgRendererTest, ReleasingAnOverrideOrChangingTheViewHeightRecentresTheScroll) {
  // 200 x 230: centred across (margin 60); in a 240-line view centred down (margin 5), in a 224-line view
  // scrolled by up to 6 lines with no margin.
  BackgroundSpec bg = sized(200, 230);
  BgRenderer& r = make(bg, 100, 230);
  r.view_224 = 0;
  r.override_x = 7;
  r.override_y = 3;
  r.apply_scroll();
  EXPECT_EQ(r.scroll_x, 7);
  EXPECT_EQ(r.scroll_y, 3);
  EXPECT_EQ(r.margin_y, 5);
  r.override_x = kBgNoOverride;
  r.override_y = kBgNoOverride;
  r.view_224 = 1;
  r.apply_scroll();
  EXPECT_EQ(r.scroll_x, 0);
  EXPECT_EQ(r.margin_x, 60);
  EXPECT_EQ(r.scroll_y, 6);  // 230 x 6 / 230
  EXPECT_EQ(r.margin_y, 0);
  r.view_224 = 0;
  r.apply_scroll();
  EXPECT_EQ(r.scroll_y, 0);
  EXPECT_EQ(r.margin_y, 5);
}

TEST_F(BgRendererTest, PresentLayersTakeTheirTexturePagesForEveryBlendMode) {
  // Word = (i mod 8 + 8) | (i >= 8) << 4 | k << 5 | (depth & 3) << 7. Layer 5 is absent and keeps 0.
  BackgroundSpec bg = sized(320, 240);
  bg.slots[0] = {1, 0};
  bg.slots[8] = {1, 0};
  bg.slots[3] = {1, 1};
  bg.slots[5] = {0, 1};
  bg.slots[9] = {1, 2};
  bg.slots[12] = {1, 7};  // only the low two bits count: depth 3
  BgRenderer& r = make(bg);
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r.mode_words[k][3], 11u + 32u * k + 128u) << "blend " << k;
    EXPECT_EQ(r.mode_words[k][5], 0u) << "blend " << k;
    EXPECT_EQ(r.mode_words[k][9], 9u + 16u + 32u * k + 256u) << "blend " << k;
    EXPECT_EQ(r.mode_words[k][12], 12u + 16u + 32u * k + 384u) << "blend " << k;
    EXPECT_EQ(r.mode_words[k][0], 8u + 32u * k) << "blend " << k;
    EXPECT_EQ(r.mode_words[k][8], 8u + 16u + 32u * k) << "blend " << k;
  }
  // The header's follow height (s16 at 88) is taken as it stands.
  field_map_data().map_data.at(88) = 0x30;
  field_map_data().map_data.at(89) = 0xFF;
  r.setup_layers();
  EXPECT_EQ(r.follow_height, -208);
}

TEST_F(BgRendererTest, EachPlayKindStartsItsTimerAndEndsOnItsFrame) {
  // Durations 2, 3, 4: S = 9; the way back adds frame 1's 3, so the whole cycle C is 12.
  struct Case {
    int kind;
    int timer;
    std::uint8_t flags;
    std::vector<int> tiles;  // shown over the next steps of one frame
    int timer_after;
  };
  const Case cases[] = {
      // The way back from its last step (11 + 1 = C) and then frame 0 for good.
      {0, 11, 0x13, {1, 0, 0}, 12},
      // The last step of the way forward, then held on the last frame.
      {1, 8, 0x12, {2, 2, 2}, 9},
      // The whole way back once: frame 1 for 3 frames, then frame 0.
      {2, 9, 0x03, {1, 1, 1, 0, 0}, 12},
      // Once from the start: 2 frames of 0, 3 of 1, 4 of 2, then 2 held with the timer at S.
      {3, 0, 0x02, {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2}, 9},
  };
  for (const Case& c : cases) {
    BackgroundSpec bg = sized(320, 240);
    bg.cells = {BuildBackgroundCell(cell_of({2, 3, 4}, 0, 7))};
    BgRenderer& r = make(bg);
    bg_anim_start(&r, 7, c.kind);
    EXPECT_EQ(cell(0).u16(bg_cell::kTimer), c.timer) << "kind " << c.kind;
    EXPECT_EQ(cell(0).u8(bg_cell::kFlags), c.flags) << "kind " << c.kind;
    EXPECT_EQ(bg_anim_state(&r, 7), c.kind);
    EXPECT_EQ(tiles_over(static_cast<int>(c.tiles.size())), c.tiles) << "kind " << c.kind;
    EXPECT_EQ(cell(0).u16(bg_cell::kTimer), c.timer_after) << "kind " << c.kind;
  }
  // Another kind changes nothing.
  BackgroundSpec bg = sized(320, 240);
  bg.cells = {BuildBackgroundCell(cell_of({2, 3, 4}, 0, 7))};
  BgRenderer& r = make(bg);
  bg_anim_start(&r, 7, 4);
  EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 0);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 0);
}

TEST_F(BgRendererTest, HeldFramesAnswerTheirNumberAndMinusOneLetsTheCellRun) {
  BackgroundSpec bg = sized(320, 240);
  bg.cells = {BuildBackgroundCell(cell_of({2, 3, 4}, 0, 7))};
  BgRenderer& r = make(bg);
  // Frame 2 held: flags 0x82 and frame 2's tile, layer, colour and offsets (slot 3, red 20, offsets 2, -2).
  bg_anim_set_frame_body(&r, 7, 2);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 0x82);
  EXPECT_EQ(bg_anim_frame(&r, 7), 2);
  EXPECT_EQ(cell(0).u16(bg_cell::kTile), 2);
  EXPECT_EQ(cell(0).u16(bg_cell::kLayer), 3);
  EXPECT_EQ(cell(0).u8(bg_cell::kColour), 20);
  EXPECT_EQ(cell(0).s16(bg_cell::kOffsetX), 2);
  EXPECT_EQ(cell(0).s16(bg_cell::kOffsetY), -2);
  EXPECT_EQ(tiles_over(3), (std::vector<int>{2, 2, 2}));  // a held cell does not step
  EXPECT_EQ(cell(0).u16(bg_cell::kTimer), 0);
  // 0 is held too, as 0xFF: it answers 127 and shows frame 0.
  bg_anim_set_frame_body(&r, 7, 0);
  EXPECT_EQ(bg_anim_frame(&r, 7), 127);
  EXPECT_EQ(cell(0).u16(bg_cell::kTile), 0);
  // -1 complements to 0: running and looping again; -2 to 1 (ping-pong).
  bg_anim_set_frame_body(&r, 7, -1);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 0);
  EXPECT_EQ(tiles_over(3), (std::vector<int>{0, 0, 1}));
  bg_anim_set_frame_body(&r, 7, -2);
  EXPECT_EQ(cell(0).u8(bg_cell::kFlags), 1);
  // An id no cell has.
  EXPECT_EQ(bg_anim_frame(&r, 8), -1);
  EXPECT_EQ(bg_anim_state(&r, 8), -1);
}

TEST_F(BgRendererTest, HalfRateColourCyclesStandStillAtOneFramePerTick) {
  BackgroundSpec bg = sized(320, 240);
  BackgroundColourCycle cyc;
  cyc.frames = {{1, {10, 0, 0}}, {1, {20, 0, 0}}};
  bg.colours = {BuildBackgroundColourCycle(cyc)};
  make(bg);
  // 1 x 50 / 100 = 0: the timer stays at 0.
  EXPECT_EQ(reds_over(3, 1, 50), (std::vector<int>{10, 10, 10}));
  // 2 x 50 / 100 = 1: T 0 shows red 10, T 1 shows 20, T 2 wraps to 0 and shows 10.
  EXPECT_EQ(reds_over(3, 2, 50), (std::vector<int>{10, 20, 10}));
}

}  // namespace
}  // namespace kv::game::field
