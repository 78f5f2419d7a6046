// Tests of the background drawing: the picture against the tracker's reader of the same record, the packets
// of rectangles and quads, the scroll boxes and the tint, the parallax planes, the wrap windows, the scroll
// following a target frame by frame, and pieces that name records outside their tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/field/script/vm_services.h"
#include "psyq/gpu_library.h"
#include "tests/game/field/packet_words.h"
#include "tests/game/field/world/bg_fixture.h"
#include "tests/support/disc_builder.h"
#include "tools/tracker/tracker_background.h"

namespace kv::game::field {
namespace {

using bg_test::all_background_packets;
using bg_test::BgTest;
using bg_test::piece;
using bg_test::rects_of;
using bg_test::tile;
using bg_test::widen_pixel;
using bg_test::word_x;
using bg_test::word_y;
using kv::test::BackgroundCell;
using kv::test::BackgroundColourCycle;
using kv::test::BackgroundSpec;
using kv::test::BackgroundSprite;
using kv::test::BackgroundWrapWindow;
using kv::test::BuildBackgroundCell;
using kv::test::BuildBackgroundColourCycle;

constexpr std::uint32_t kNeutral = 0x808080;

/// A background of w x h whose texture slot 0 is in use (depth 0).
BackgroundSpec sized_with_slot0(int w, int h) {
  BackgroundSpec s;
  s.width = static_cast<std::uint16_t>(w);
  s.height = static_cast<std::uint16_t>(h);
  s.slots[0] = {1, 0};
  return s;
}

// ---- Against the tracker's reader ----

TEST_F(BgTest, StaticPiecesDrawAsTheTrackerReadsThem) {
  const bg_test::TrackerScene scene = bg_test::tracker_scene();
  const std::vector<std::uint8_t> entry = kv::test::BuildChunkContainer({{0, scene.section()}});

  // The tracker's picture of the whole background.
  kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
  fixture.entries[kv::tools::kFieldMapFirstEntry + 5] = entry;
  const auto disc = kv::test::OpenBuiltDisc(fixture);
  kv::tools::Background reference;
  std::string error;
  ASSERT_TRUE(kv::tools::load_map_background(disc->archive, 5, reference, error)) << error;
  ASSERT_EQ(reference.width, 320);
  ASSERT_EQ(reference.height, 240);

  // The field's: the map entry loaded, one frame of the renderer, its ordering table drawn over the fill.
  harness().load_map_entry(entry, 5);
  BgRenderer* r = bg_renderer_create();
  r->setup_layers();
  r->apply_scroll();
  ASSERT_EQ(r->scroll_x, 0);
  ASSERT_EQ(r->scroll_y, 0);
  harness().run_frames(1);
  psyq::DrawEnv env;
  psyq::make_draw_env(&env, 0, 0, 320, 240);
  psyq::apply_draw_env(&env);
  const psyq::GpuRect screen{0, 0, 320, 240};
  psyq::fill_vram_rect(&screen, 8, 16, 24);
  psyq::draw_ot(field_render_context()->current_buffer->ot_main.data());
  psyq::gpu_sync(0);
  std::vector<std::uint16_t> vram(320 * 240);
  psyq::download_vram_rect(&screen, vram.data());

  int differ = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * 320 + x);
      if (widen_pixel(vram[i] & 0x7FFF) != reference.pixels[i] && differ++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": field " << std::hex << widen_pixel(vram[i] & 0x7FFF)
                      << " tracker " << reference.pixels[i];
      }
    }
  }
  EXPECT_EQ(differ, 0);
  // The picture is not just the fill: the cell's piece shows at its offset, the hidden one nowhere.
  EXPECT_NE(reference.pixels[static_cast<std::size_t>(147 * 320 + 255)], widen_pixel(0x0C41));
  EXPECT_EQ(entry_packets(kBgOtBase + 5).size(), 0u);
}

// ---- Packets ----

TEST_F(BgTest, TilesDrawAsRectanglesOrQuads) {
  struct Case {
    const char* name;
    kv::test::BackgroundAttribute tile;
    std::vector<Packet> expected;  // the entry's packets in drawing order
  };
  constexpr std::uint32_t kClut = 480u << 6;
  const Case cases[] = {
      {"1:1 rectangle with its draw mode, semi-transparent, blend 2, CLUT (3, 482)",
       {10, 20, 16, 8, 0x05, 3, 2, 100},
       {{0xE1000200u | (8u | 2u << 5), 0},
        {0x66000000u | kNeutral, xy(40, 30), ((482u << 6) | 3u) << 16 | 20u << 8 | 10u, 8u << 16 | 16u}}},
      {"scale 150: a quad half again as large",
       {10, 20, 16, 8, 0, 0, 0, 150},
       {{0x2C000000u | kNeutral, xy(40, 30), kClut << 16 | 20u << 8 | 10u, xy(64, 30), 8u << 16 | 20u << 8 | 26u,
         xy(40, 42), 28u << 8 | 10u, xy(64, 42), 28u << 8 | 26u}}},
      {"mirrored left-right",
       {10, 20, 16, 8, 0x08, 0, 0, 100},
       {{0x2C000000u | kNeutral, xy(55, 30), kClut << 16 | 20u << 8 | 9u, xy(39, 30), 8u << 16 | 20u << 8 | 25u,
         xy(55, 38), 28u << 8 | 9u, xy(39, 38), 28u << 8 | 25u}}},
      {"mirrored top-bottom from v 0",
       {10, 0, 16, 8, 0x10, 0, 0, 100},
       {{0x2C000000u | kNeutral, xy(40, 38), kClut << 16 | 0u << 8 | 10u, xy(56, 38), 8u << 16 | 0u << 8 | 26u,
         xy(40, 30), 7u << 8 | 10u, xy(56, 30), 7u << 8 | 26u}}},
      {"semi-transparent quad takes its blend's page",
       {10, 20, 16, 8, 0x05, 0, 0, 150},
       {{0x2E000000u | kNeutral, xy(40, 30), kClut << 16 | 20u << 8 | 10u, xy(64, 30),
         (8u | 2u << 5) << 16 | 20u << 8 | 26u, xy(40, 42), 28u << 8 | 10u, xy(64, 42), 28u << 8 | 26u}}},
      {"a right edge past 255 is taken one less",
       {250, 20, 16, 8, 0, 0, 0, 150},
       {{0x2C000000u | kNeutral, xy(40, 30), kClut << 16 | 20u << 8 | 250u, xy(64, 30),
         8u << 16 | 20u << 8 | (265u & 0xFF), xy(40, 42), 28u << 8 | 250u, xy(64, 42), 28u << 8 | (265u & 0xFF)}}},
  };
  for (const Case& c : cases) {
    BackgroundSpec recipe = sized_with_slot0(320, 240);
    recipe.attributes = {c.tile};
    recipe.fixed = {piece(40, 30, 0, 6)};
    make(recipe);
    harness().run_frames(1);
    EXPECT_EQ(entry_packets(kBgOtBase + 6), c.expected) << c.name;
  }
}

TEST_F(BgTest, PlainPiecesShowWhileTheirBoxHoldsTheScrollStrictly) {
  struct Case {
    const char* name;
    std::int16_t left;
    bool cell;
    std::uint8_t cells_shown;
    std::uint8_t box_cull;
    bool drawn;
  };
  // The scroll is at x 100; the boxes run from `left` to 400.
  const Case cases[] = {
      {"inside", 99, false, 1, 1, true},
      {"edge equal to the scroll", 100, false, 1, 1, false},
      {"outside", 150, false, 1, 1, false},
      {"cell inside", 99, true, 1, 1, true},
      {"cell outside, culled by its box", 150, true, 1, 1, false},
      {"cell outside, box culling off", 150, true, 1, 0, true},
      {"cells hidden", 99, true, 0, 1, false},
  };
  for (const Case& c : cases) {
    BackgroundSpec recipe = sized_with_slot0(640, 240);
    recipe.attributes = {tile(0, 0, 8, 8)};
    BackgroundSprite s = piece(300, 20, 0);
    s.left = c.left;
    s.right = 400;
    if (c.cell) s.cell = 0;
    recipe.fixed = {s};
    recipe.cells = {BuildBackgroundCell({0, 0, 0, {{0, 1, {128, 128, 128}, 0, 0, 0}}, -1})};
    BgRenderer& r = make(recipe);
    r.override_x = 100;
    r.apply_scroll();
    field_scene_flags().cells_shown = c.cells_shown;
    field_scene_flags().box_cull = c.box_cull;
    harness().run_frames(1);
    const auto rects = rects_of(entry_packets(kBgOtBase));
    EXPECT_EQ(rects.size(), c.drawn ? 1u : 0u) << c.name;
    if (c.drawn && !rects.empty()) {
      EXPECT_EQ(word_x(rects[0][1]), 200) << c.name;
    }
  }
}

TEST_F(BgTest, TintReplacesThePlainColourAndTileButMultipliesElsewhere) {
  BackgroundSpec recipe = sized_with_slot0(320, 240);
  recipe.attributes = {tile(0, 0, 8, 8), tile(64, 32, 8, 8)};
  recipe.layers = {{9, 0, 0, 100, 100}};
  BackgroundSprite by_cell = piece(10, 10, 0, 1);
  by_cell.cell = 0;
  BackgroundSprite by_cycle = piece(40, 10, 0, 2);
  by_cycle.colour = 0;
  BackgroundSprite parallax = piece(70, 10, 0, 9);
  parallax.colour = 0;
  recipe.fixed = {by_cell, by_cycle};
  recipe.layered = {parallax};
  recipe.cells = {BuildBackgroundCell({0, 0, 0, {{1, 1, {50, 60, 70}, 3, 4, 5}}, -1})};
  BackgroundColourCycle cycle;
  cycle.frames = {{1, {200, 100, 50}}};
  recipe.colours = {BuildBackgroundColourCycle(cycle)};
  BgRenderer& r = make(recipe);
  r.tint_mode = 1;
  r.tint_multiply = 0;
  r.tint = {1, 2, 3};
  harness().run_frames(1);
  // The cell's piece shows its own tile 0 and layer in the tint's colour, still at the cell's offset.
  const auto cell_rects = rects_of(entry_packets(kBgOtBase + 1));
  ASSERT_EQ(cell_rects.size(), 1u);
  EXPECT_EQ(cell_rects[0][0], 0x64030201u);
  EXPECT_EQ(cell_rects[0][1], xy(14, 15));
  EXPECT_EQ(cell_rects[0][2] & 0xFFFF, 0u);
  EXPECT_EQ(rects_of(entry_packets(kBgOtBase + 2))[0][0], 0x64030201u);
  // The parallax piece multiplies: (200 x 1 >> 7, 100 x 2 >> 7, 50 x 3 >> 7).
  EXPECT_EQ(rects_of(entry_packets(kBgOtBase + 9))[0][0], 0x64010101u);

  r.tint_multiply = 1;
  r.tint = {255, 128, 64};
  harness().run_frames(1);
  EXPECT_EQ(rects_of(entry_packets(kBgOtBase + 2))[0][0], 0x64000000u | 25u << 16 | 100u << 8 | 255u);
  const auto multiplied = rects_of(entry_packets(kBgOtBase + 1));
  EXPECT_EQ(multiplied[0][2] & 0xFFFF, 32u << 8 | 64u);  // the cell's tile again
}

// ---- Parallax ----

TEST_F(BgTest, ParallaxPlanesMoveByTheirRatesOrStandWhereTheSceneSetsThem) {
  BackgroundSpec recipe = sized_with_slot0(640, 240);
  recipe.reference_width = 640;  // the planes' centre: cx 160, cy 0
  recipe.attributes = {tile(0, 0, 8, 8)};
  recipe.fixed = {piece(300, 20, 0, 0)};
  recipe.layered = {piece(300, 20, 0, 9), piece(300, 40, 0, 8)};
  recipe.layers = {{9, 0, 0, 100, 100}, {8, 10, 0, 50, 100}};
  for (const int scroll : {0, 100, 320}) {
    BgRenderer& r = make(recipe);
    r.override_x = static_cast<std::int16_t>(scroll);
    r.apply_scroll();
    harness().run_frames(1);
    const auto plain = rects_of(entry_packets(kBgOtBase));
    const auto same = entry_packets(kBgOtBase + 9);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(same.size(), 2u);
    // Rate 100, base 0: with the background. The rectangle is drawn first, then its draw mode.
    EXPECT_EQ(same[0][1], plain[0][1]) << scroll;
    EXPECT_EQ(same[1], (Packet{0xE1000000u | 8u, 0xE2000000u})) << scroll;
    // Rate 50, base 10: current x = 10 + (160 - scroll) / 2, the plane's scroll 160 - that.
    const int current = 10 + (160 - scroll) * 50 / 100;
    EXPECT_EQ(word_x(entry_packets(kBgOtBase + 8)[0][1]), 300 - (160 - current)) << scroll;
    const BlockView plane = map().sub(static_cast<std::size_t>(map().s32(bg_head::kPlanes)) + 16, 16);
    EXPECT_EQ(plane.s16(bg_plane::kCurrentX), current) << scroll;
  }
  // Values above 10,000 place the planes whatever the scroll: 20,005 stands 5 pixels right of the centre.
  for (const int scroll : {0, 320}) {
    BgRenderer& r = make(recipe);
    r.override_x = static_cast<std::int16_t>(scroll);
    r.apply_scroll();
    field_scene_flags().parallax_x = 20005;
    field_scene_flags().parallax_y = 20000;
    harness().run_frames(1);
    EXPECT_EQ(word_x(entry_packets(kBgOtBase + 9)[0][1]), 305) << scroll;
    EXPECT_EQ(word_y(entry_packets(kBgOtBase + 9)[0][1]), 20) << scroll;
  }
  // Without planes no parallax piece is drawn.
  recipe.layers.clear();
  make(recipe);
  harness().run_frames(1);
  EXPECT_TRUE(entry_packets(kBgOtBase + 9).empty());
  EXPECT_EQ(rects_of(entry_packets(kBgOtBase)).size(), 1u);
}

// ---- Wrap windows ----

BackgroundSpec window_spec() {
  BackgroundSpec recipe = sized_with_slot0(320, 240);
  recipe.attributes = {tile(0, 0, 16, 8)};
  BackgroundWrapWindow w;
  w.id = 4;
  w.mode_x = 1;
  w.speed_x = -4;
  w.x0 = 100;
  w.y0 = 50;
  w.x1 = 131;
  w.y1 = 65;
  recipe.windows = {w};
  recipe.windowed = {piece(100, 50, 0, 4)};
  return recipe;
}

TEST_F(BgTest, AWindowStepsItsContentEveryFourthFrameAndWraps) {
  make(window_spec());
  std::vector<int> offsets;
  for (int f = 0; f < 9; ++f) {
    harness().run_frames(1);
    const auto rects = rects_of(entry_packets(kBgOtBase + 4));
    offsets.push_back(word_x(rects.back()[1]) - 100);  // the rectangle itself is drawn after its copies
  }
  EXPECT_EQ(offsets, (std::vector<int>{0, 0, 0, 0, -1, -1, -1, -1, -2}));
  // 32 steps take the content once round the window's width.
  harness().run_frames(4 * 30 - 1);
  const BlockView wrap = map().sub(static_cast<std::size_t>(map().s32(bg_head::kWraps)), 36);
  EXPECT_EQ(wrap.s16(bg_wrap::kOffsetX), -31);
  harness().run_frames(4);
  EXPECT_EQ(wrap.s16(bg_wrap::kOffsetX), 0);

  // Hidden windows stand still and draw nothing.
  const int timer = wrap.s16(bg_wrap::kTimerX);
  field_scene_flags().windows_shown = 0;
  harness().run_frames(8);
  EXPECT_EQ(wrap.s16(bg_wrap::kOffsetX), 0);
  EXPECT_EQ(wrap.s16(bg_wrap::kTimerX), timer);
  EXPECT_TRUE(entry_packets(kBgOtBase + 4).empty());
}

TEST_F(BgTest, AWindowPieceDrawsItsCopiesInsideTheClippedWindow) {
  BackgroundSpec recipe = window_spec();
  recipe.windows[0].mode_x = 0;
  recipe.windows[0].speed_x = 0;
  recipe.windows[0].offset_x = -1;
  recipe.windows[0].offset_y = 12;
  recipe.windowed.push_back(piece(110, 50, 0, 7));  // no window 7: the last window, the offsets before
  make(recipe);
  harness().run_frames(1);
  // Its bounds on screen: (100, 50), 32 x 16, in the first buffer (base 0).
  const Packet clip{0xE3000000u | 50u << 10 | 100u, 0xE4000000u | 65u << 10 | 131u};
  const Packet full{0xE3000000u, 0xE4000000u | 223u << 10 | 319u};
  const Packet mode{0xE1000000u | 8u, 0xE2000000u};
  const auto rect = [](int x, int y) {
    return Packet{0x64000000u | kNeutral, xy(x, y), (480u << 6) << 16, 8u << 16 | 16u};
  };
  EXPECT_EQ(entry_packets(kBgOtBase + 4),
            (std::vector<Packet>{clip, mode, rect(131, 62), rect(99, 46), rect(131, 46), rect(99, 62), full}));
  EXPECT_EQ(entry_packets(kBgOtBase + 7), (std::vector<Packet>{clip, mode, rect(109, 46), rect(109, 62), full}));
  const BlockView wrap = map().sub(static_cast<std::size_t>(map().s32(bg_head::kWraps)), 36);
  EXPECT_EQ(wrap.s16(bg_wrap::kClip), 100);
  EXPECT_EQ(wrap.s16(bg_wrap::kClip + 4), 32);

  // In the second buffer the window is cut to its 224 lines from line 224; off the left edge it narrows.
  BgRenderer& r = *bg_renderer();
  r.override_x = 110;
  r.apply_scroll();
  harness().run_frames(1);
  EXPECT_EQ(wrap.s16(bg_wrap::kClip), 0);
  EXPECT_EQ(wrap.s16(bg_wrap::kClip + 2), 224 + 50);
  EXPECT_EQ(wrap.s16(bg_wrap::kClip + 4), 22);
  EXPECT_EQ(entry_packets(kBgOtBase + 4).back(), (Packet{0xE3000000u | 224u << 10, 0xE4000000u | 447u << 10 | 319u}));
}

// ---- Scrolling with a target ----

TEST_F(BgTest, TheBackgroundFollowsATargetFrameByFrame) {
  BackgroundSpec recipe = sized_with_slot0(640, 240);
  recipe.attributes = {tile(0, 0, 8, 8)};
  recipe.fixed = {piece(300, 100, 0)};
  BgRenderer& r = make(recipe);
  // As map loading leaves a fresh map: the target stays centred.
  r.proportional_x = r.proportional_y = 0;
  for (int target = 0; target <= 640; target += 40) {
    bg_set_target(target, 112 + target / 8);
    harness().run_frames(1);
    const int scroll_x = std::clamp(target - 160, 0, 320);
    const int scroll_y = std::clamp(target / 8, 0, 16);
    const auto rects = rects_of(entry_packets(kBgOtBase));
    ASSERT_EQ(rects.size(), 1u) << target;
    EXPECT_EQ(word_x(rects[0][1]), 300 - scroll_x) << target;
    EXPECT_EQ(word_y(rects[0][1]), 100 - scroll_y) << target;
  }
}

// ---- Pieces that name records outside their tables ----

TEST_F(BgTest, PiecesNamingRecordsOutsideTheirTablesAreSkipped) {
  struct Case {
    const char* name;
    std::uint16_t tile;
    std::int16_t cell;
    std::int16_t colour;
  };
  const Case cases[] = {
      {"tile past the map data", 60000, -1, -1},
      {"cell past the cell count", 0, 1, -1},
      {"colour cycle past its count", 0, -1, 3},
  };
  for (const Case& c : cases) {
    BackgroundSpec recipe = sized_with_slot0(320, 240);
    recipe.attributes = {tile(0, 0, 8, 8)};
    BackgroundSprite bad = piece(10, 10, c.tile, 1);
    bad.cell = c.cell;
    bad.colour = c.colour;
    BackgroundSprite parallax = bad;
    BackgroundSprite windowed = bad;
    recipe.fixed = {bad, piece(30, 10, 0, 1)};
    recipe.layered = {parallax};
    recipe.layers = {{1, 0, 0, 100, 100}};
    recipe.windowed = {windowed};
    recipe.windows = {window_spec().windows[0]};
    recipe.windows[0].id = 1;
    recipe.cells = {BuildBackgroundCell({0, 0, 0, {{0, 1, {128, 128, 128}, 0, 0, 0}}, -1})};
    BackgroundColourCycle cycle;
    cycle.frames = {{1, {128, 128, 128}}};
    recipe.colours = {BuildBackgroundColourCycle(cycle)};
    make(recipe);
    harness().run_frames(1);
    const auto rects = rects_of(entry_packets(kBgOtBase + 1));
    ASSERT_EQ(rects.size(), 1u) << c.name;  // only the good piece
    EXPECT_EQ(word_x(rects[0][1]), 30) << c.name;
  }

  // A piece count past the map data draws the pieces inside; a table offset outside draws none.
  BackgroundSpec recipe = sized_with_slot0(320, 240);
  recipe.attributes = {tile(0, 0, 8, 8)};
  recipe.fixed = {piece(30, 10, 0, 1)};
  make(recipe);
  map().set_u16(bg_head::kPlainCount, 60000);
  harness().run_frames(1);
  EXPECT_GE(rects_of(entry_packets(kBgOtBase + 1)).size(), 1u);
  map().set_u32(bg_head::kPieces, 0x80000000u);
  map().set_u16(bg_head::kPlaneCount, 500);
  map().set_u32(bg_head::kPlanes, 0xFFFFFFF0u);
  harness().run_frames(1);
  EXPECT_TRUE(all_background_packets().empty());
}

TEST_F(BgTest, APieceWithoutRoomLosesItsDrawModeWithItsRectangle) {
  BackgroundSpec recipe = sized_with_slot0(320, 240);
  recipe.attributes = {tile(0, 0, 8, 8)};
  recipe.fixed = {piece(30, 10, 0, 1)};
  BgRenderer& r = make(recipe);
  FieldRenderContext& render = *field_render_context();
  const std::uint64_t cap = 2 * FieldRenderContext::kPrimLimitField;
  struct Case {
    std::uint64_t room;
    std::size_t packets;
  };
  // A rectangle takes 32 bytes, its draw mode 24.
  for (const Case c : {Case{8, 0}, Case{32, 1}, Case{56, 2}}) {
    render.flip();
    render.clear_ordering_tables();
    render.prim_limit = FieldRenderContext::kPrimLimitField;
    render.prim_used = cap - c.room;
    bg_draw_plain(r, map());
    EXPECT_EQ(entry_packets(kBgOtBase + 1).size(), c.packets) << c.room;
  }
}


// ---- Packets, planes and palettes worked by hand ----

/// The s16 at byte `at` of the current map data.
int MapDataS16(std::size_t at) {
  const std::vector<std::uint8_t>& d = field_map_data().map_data;
  return static_cast<std::int16_t>(d.at(at) | d.at(at + 1) << 8);
}

/// The map-data offset of parallax plane `k` (header word at 144).
std::size_t ParallaxPlaneAt(int k) {
  const std::vector<std::uint8_t>& d = field_map_data().map_data;
  const std::uint32_t base = d.at(144) | d.at(145) << 8 | d.at(146) << 16 | static_cast<std::uint32_t>(d.at(147)) << 24;
  return base + static_cast<std::size_t>(k) * 16;
}

TEST_F(BgTest, RectanglesAndQuadsCarryTheirTileMirrorsScaleAndDrawMode) {
  BackgroundSpec bg = sized_with_slot0(320, 240);
  bg.attributes = {
      {8, 4, 16, 8, 0x06, 3, 2, 100},    // 0: blend 3, opaque, 1:1: a rectangle
      {10, 20, 16, 8, 0x0D, 0, 0, 150},  // 1: mirrored left-right, semi-transparent blend 2, scale 150: a quad
      {0, 20, 16, 8, 0x18, 0, 0, 100},   // 2: mirrored both ways at u 0: a quad at scale 100
  };
  bg.fixed = {piece(40, 30, 0, 1, 2), piece(40, 30, 1, 2, 2), piece(40, 30, 2, 3, 2)};
  harness().run_frames(1);  // the render context's first buffer
  BgRenderer& r = make(bg);
  r.scroll_x = 0;
  r.scroll_y = 0;
  r.margin_x = 0;
  r.margin_y = 0;
  r.mode_words[0][2] = 0x0000A10Bu;
  r.mode_words[2][2] = 0x0000C24Du;
  r.mode_words[3][2] = 0x0000F3A7u;
  bg_draw_plain(r, map());

  // The rectangle comes after its draw-mode packet (linked later, drawn first): blend 3's word & 0x1FF.
  // CLUT = (480 + 2) << 6 | 3 = 0x7883.
  const std::vector<Packet> rect = entry_packets(kBgOtBase + 1);
  ASSERT_EQ(rect.size(), 2u);
  EXPECT_EQ(rect[0], (Packet{0xE10003A7u, 0u}));
  EXPECT_EQ(rect[1], (Packet{0x64808080u, xy(40, 30), 0x7883u << 16 | 4u << 8 | 8u, 8u << 16 | 16u}));

  // Scale 150: XR = 40 + 16 x 1.5 = 64, YB = 30 + 8 x 1.5 = 42; mirrored left-right, vertices 0 and 2 stand
  // at XR - 1 = 63 and 1 and 3 at x - 1 = 39, texels uL = u - 1 = 9, uR = u - 1 + w = 25. Semi-transparent:
  // 0x2E and the texture page of blend 2. CLUT row 480, column 0.
  const std::vector<Packet> quad = entry_packets(kBgOtBase + 2);
  ASSERT_EQ(quad.size(), 1u);
  EXPECT_EQ(quad[0], (Packet{0x2E808080u, xy(63, 30), 0x7800u << 16 | 20u << 8 | 9u, xy(39, 30),
                             0xC24Du << 16 | 20u << 8 | 25u, xy(63, 42), 28u << 8 | 9u, xy(39, 42),
                             28u << 8 | 25u}));

  // Both mirrors at u 0: XR 56, YB 38; vertices 0 and 1 at y YB, 2 and 3 at y; uL 0 and uR w - 1 = 15
  // (u 0 has no texel to its left); vT = v - 1 = 19, vB = 19 + 8 = 27. Opaque: the page of blend 0.
  const std::vector<Packet> both = entry_packets(kBgOtBase + 3);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0], (Packet{0x2C808080u, xy(55, 38), 0x7800u << 16 | 19u << 8 | 0u, xy(39, 38),
                             0xA10Bu << 16 | 19u << 8 | 15u, xy(55, 30), 27u << 8 | 0u, xy(39, 30),
                             27u << 8 | 15u}));
}

TEST_F(BgTest, PlainAndParallaxPiecesKeepTheWholeClutColumnWhileWindowPiecesMaskIt) {
  // CLUT column 0x45 on row 2: plain and parallax pieces OR it whole into (480 + 2) << 6 = 0x7880, giving
  // 0x78C5; a window piece keeps its low six bits, 0x7885.
  BackgroundSpec bg = sized_with_slot0(320, 240);
  bg.attributes = {{8, 4, 16, 8, 0, 0x45, 2, 100}};
  bg.fixed = {piece(40, 30, 0, 1)};
  bg.layered = {piece(40, 30, 0, 2)};
  bg.layers = {{2, 0, 0, 100, 100}};
  bg.windowed = {piece(40, 30, 0, 3)};
  BackgroundWrapWindow w;
  w.id = 3;
  w.x0 = 0;
  w.y0 = 0;
  w.x1 = 319;
  w.y1 = 223;
  bg.windows = {w};
  harness().run_frames(1);  // the render context's first buffer
  BgRenderer& r = make(bg);
  r.scroll_x = 0;
  r.scroll_y = 0;
  r.margin_x = 0;
  r.margin_y = 0;
  field_scene_flags().parallax_x = kBgNoOverride;
  field_scene_flags().parallax_y = kBgNoOverride;
  field_scene_flags().windows_shown = 1;
  bg_draw(r, map());

  const struct {
    int slot;
    std::uint32_t clut;
  } expected[] = {{1, 0x78C5}, {2, 0x78C5}, {3, 0x7885}};
  for (const auto& e : expected) {
    const std::vector<Packet> rects = rects_of(entry_packets(kBgOtBase + e.slot));
    ASSERT_EQ(rects.size(), 1u) << "slot " << e.slot;
    EXPECT_EQ(rects[0][2], e.clut << 16 | 4u << 8 | 8u) << "slot " << e.slot;
    EXPECT_EQ(rects[0][1], xy(40, 30)) << "slot " << e.slot;
  }
}

TEST_F(BgTest, ParallaxPlanesMoveOnBothAxesByRateOrBySceneValues) {
  // 3D centre 360 x 280: cx = (360 - 320) / 2 = 20, cy = (280 - 240) / 2 = 20. Plane 1 at base (3, -2) with
  // rates (50, 30), and a second plane 1 after it that its piece never uses (the first plane of the id counts);
  // its piece at (100, 50); a piece of plane 0, which the map does not have, at (100, 50) too. Margins (4, 8).
  struct Case {
    const char* what;
    int scroll_x, scroll_y;
    std::int16_t parallax_x, parallax_y;
    int current_x, current_y;  // the plane's written position
    int piece_x, piece_y;      // x = 100 + 4 - (cx - current x), y = 50 + 8 - (cy - current y)
  };
  const Case cases[] = {
      // current x = 3 + (20 - 10) x 50 / 100 = 8, current y = -2 + (20 - 7) x 30 / 100 = -2 + 3 (390 / 100).
      {"rates, ahead of the centre", 10, 7, kBgNoOverride, kBgNoOverride, 8, 1, 92, 39},
      // current x = 3 + (20 - 41) x 50 / 100 = 3 - 10 (-1050 / 100 toward zero), current y = -2 + (20 - 31) x 30
      // / 100 = -2 - 3 (-330 / 100 toward zero).
      {"rates, past the centre", 41, 31, kBgNoOverride, kBgNoOverride, -7, -5, 77, 33},
      // Values up to 10,000 add to the scroll's place: current x = 3 + 5 + (20 - 10) = 18, current y = -2 - 7 +
      // (20 - 6) = 5.
      {"scene values near the scroll", 10, 6, 5, -7, 18, 5, 102, 43},
      // Values above 10,000 stand apart from the scroll: current x = 3 + 20005 + (20 - 20000) = 28, current
      // y = -2 + 20000 + (20 - 20000) = 18: five pixels right of the plane's centred place.
      {"scene values apart from the scroll", 77, 33, 20005, 20000, 28, 18, 112, 56},
      // 10,000 itself still adds to the scroll's place: 3 + 10000 + (20 - 10) and -2 + 10000 + (20 - 6).
      {"scene values at the limit", 10, 6, 10000, 10000, 10013, 10012, 100 + 4 - (20 - 10013),
       50 + 8 - (20 - 10012)},
  };
  for (const Case& c : cases) {
    BackgroundSpec bg = sized_with_slot0(320, 240);
    bg.reference_width = 360;
    bg.reference_height = 280;
    bg.attributes = {{8, 4, 16, 8, 0, 0, 0, 100}};
    BackgroundSprite celled = piece(100, 50, 0, 2);  // no plane 2: scrolled by (0, 0), moved by its cell
    celled.cell = 0;
    bg.layered = {piece(100, 50, 0, 1), piece(100, 50, 0, 0), celled};
    BackgroundCell cell;
    cell.frames = {{0, 1, {128, 128, 128}, 0, 5, -3}};
    bg.cells = {BuildBackgroundCell(cell)};
    bg.layers = {{1, 3, -2, 50, 30}, {1, 40, 40, 100, 100}};
    bg_renderer_reset_for_tests();
    harness().run_frames(1);  // a fresh ordering table for every case
    BgRenderer& r = make(bg);
    r.scroll_x = static_cast<std::int16_t>(c.scroll_x);
    r.scroll_y = static_cast<std::int16_t>(c.scroll_y);
    r.margin_x = 4;
    r.margin_y = 8;
    field_scene_flags().parallax_x = c.parallax_x;
    field_scene_flags().parallax_y = c.parallax_y;
    bg_draw_parallax(r, map());

    EXPECT_EQ(MapDataS16(ParallaxPlaneAt(0) + 12), c.current_x) << c.what;
    EXPECT_EQ(MapDataS16(ParallaxPlaneAt(0) + 14), c.current_y) << c.what;
    const std::vector<Packet> on_plane = rects_of(entry_packets(kBgOtBase + 1));
    ASSERT_EQ(on_plane.size(), 1u) << c.what;
    EXPECT_EQ(on_plane[0][1], xy(c.piece_x, c.piece_y)) << c.what;
    // Without its plane a piece scrolls by (0, 0): it stands at its own place plus the margins.
    const std::vector<Packet> planeless = rects_of(entry_packets(kBgOtBase + 0));
    ASSERT_EQ(planeless.size(), 1u) << c.what;
    EXPECT_EQ(planeless[0][1], xy(104, 58)) << c.what;
    // A cell-driven piece adds its cell's offsets (5, -3).
    const std::vector<Packet> celled_rects = rects_of(entry_packets(kBgOtBase + 2));
    ASSERT_EQ(celled_rects.size(), 1u) << c.what;
    EXPECT_EQ(celled_rects[0][1], xy(109, 55)) << c.what;
  }
}

TEST_F(BgTest, AParallaxPieceShowsOnlyWhileItsPlanesScrollLiesInsideItsBox) {
  // Rates 100 and base 0 with the centre at (0, 0): the plane's scroll equals the background's, here (10, 6).
  // Each box is strict on one side: an edge on the scroll hides the piece.
  struct Case {
    const char* what;
    std::int16_t left, right, top, bottom;
    bool shown;
  };
  const Case cases[] = {
      {"inside", 9, 11, 5, 7, true},
      {"left edge on the scroll", 10, 11, 5, 7, false},
      {"right edge on the scroll", 9, 10, 5, 7, false},
      {"top edge on the scroll", 9, 11, 6, 7, false},
      {"bottom edge on the scroll", 9, 11, 5, 6, false},
  };
  for (const Case& c : cases) {
    BackgroundSpec bg = sized_with_slot0(320, 240);
    bg.attributes = {{8, 4, 16, 8, 0, 0, 0, 100}};
    BackgroundSprite p = piece(100, 50, 0, 1);
    p.left = c.left;
    p.right = c.right;
    p.top = c.top;
    p.bottom = c.bottom;
    bg.layered = {p};
    bg.layers = {{1, 0, 0, 100, 100}};
    bg_renderer_reset_for_tests();
    harness().run_frames(1);
    BgRenderer& r = make(bg);
    r.scroll_x = 10;
    r.scroll_y = 6;
    r.margin_x = 0;
    r.margin_y = 0;
    field_scene_flags().parallax_x = kBgNoOverride;
    field_scene_flags().parallax_y = kBgNoOverride;
    bg_draw_parallax(r, map());
    EXPECT_EQ(rects_of(entry_packets(kBgOtBase + 1)).size(), c.shown ? 1u : 0u) << c.what;
  }
}

}  // namespace
}  // namespace kv::game::field
