// Animated menu pictures and the graphics cache, every frame, vertex and video-memory word worked out by hand from
// small graphics blocks: cache slots and their overflow, frame sequences, the frame shared by animations below
// 12, placement and uploads into a cache region, mirroring and scaling, the record searches and their reports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "game/menu/framework/graphics_cache.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/menu_vram.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/graphics_block_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::menu {
namespace {

using kv::test::DrawnQuad;
using kv::test::GraphicsEntryRecipe;
using kv::test::MenuHarness;
using V = DrawnQuad::Vertex;

// The sprite most tests draw: 8 x 4 pixels at 4 bits (two words a row), offsets 2 and 3, pixels 0x1001-0x1008.
kv::test::GraphicsSpriteRecipe sprite_8x4(std::uint16_t first = 0x1001) {
  kv::test::GraphicsSpriteRecipe s;
  s.width = 8;
  s.height = 4;
  s.offset_x = 2;
  s.offset_y = 3;
  for (std::uint16_t i = 0; i < 8; ++i) s.pixels.push_back(static_cast<std::uint16_t>(first + i));
  return s;
}

// An entry of one held frame of cell 0 (sprite 0 anchored at 5, -4) for the graphics number and pattern.
GraphicsEntryRecipe still_entry(int graphics_number, std::uint8_t pattern, std::uint8_t cell_flags = 0) {
  GraphicsEntryRecipe e = kv::test::MakeGraphicsEntry(graphics_number, pattern, {pattern});
  e.cells = {{0, 5, -4, cell_flags}};
  e.sprites = {sprite_8x4()};
  return e;
}

void poke(int x, int y, int w, int h, std::uint16_t value) {
  const std::vector<std::uint16_t> px(static_cast<std::size_t>(w * h), value);
  vram_upload_queue_copy({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                          static_cast<std::int16_t>(h)},
                         std::span<const std::uint16_t>(px));
  vram_upload_flush();
}

class AnimGraphicDraw : public ::testing::Test {
 protected:
  void SetUp() override { h_ = std::make_unique<MenuHarness>(); }
  void TearDown() override {
    set_menu_extra_resources(nullptr);
    h_.reset();
  }

  // Installs the blocks as the extra ranges the graphics are searched in.
  void install(std::vector<std::vector<std::uint8_t>> blocks) {
    blocks_ = std::move(blocks);
    ranges_.clear();
    for (const auto& b : blocks_) ranges_.emplace_back(b);
    set_menu_extra_resources(&ranges_);
  }

  // A graphic at (100, 50) drawing through the text boxes' cache region.
  static AnimGraphic graphic(int graphics_number, int animation, int scale = 4096, int palette_column = 0) {
    AnimGraphic g;
    anim_graphic_init(g);
    g.set(100, 50, graphics_number, animation, scale, 0x00112233, palette_column);
    g.cache_slot = graphics_cache_lookup(kTextBoxCacheX0, kTextBoxCacheY0, kTextBoxCacheX1, kTextBoxCacheY1);
    return g;
  }

  // One menu frame: the frame start, then each graphic syncs and draws into cell 2; the quads in drawing order
  // (the graphic drawn last comes first).
  std::vector<DrawnQuad> frame(std::initializer_list<AnimGraphic*> graphics) {
    graphics_cache_frame_start();
    WidgetDraw& draw = h_->cleared_draw();
    for (AnimGraphic* g : graphics) {
      g->sync_frame();
      g->draw(draw, 2);
    }
    std::vector<DrawnQuad> quads;
    for (const kv::test::DrawnPacket& p : h_->drawn_packets()) quads.push_back(kv::test::ReadDrawnQuad(p));
    return quads;
  }

  std::unique_ptr<MenuHarness> h_;
  std::vector<std::vector<std::uint8_t>> blocks_;
  MenuResourceRanges ranges_;
};

TEST(GraphicsCacheSlots, ARegionIsSharedByItsUsersAndANinthRegionFallsBackOnTheFirstSlot) {
  graphics_cache_reset();
  GraphicsCache& cache = graphics_cache();
  GraphicsCacheSlot* first = graphics_cache_lookup(449, 1, 511, 192);
  ASSERT_EQ(first, &cache.slots[0]);
  EXPECT_EQ(first->refs, 1);
  EXPECT_EQ(first->cursor_x, 449);
  EXPECT_EQ(first->cursor_y, 1);
  for (std::uint64_t key : first->keys) EXPECT_EQ(key, kGraphicsImageFree);
  EXPECT_EQ(graphics_cache_lookup(449, 1, 511, 192), first);
  EXPECT_EQ(first->refs, 2);
  for (int k = 1; k < kGraphicsCacheSlots; ++k) {
    EXPECT_EQ(graphics_cache_lookup(0, static_cast<std::int16_t>(k), 64, 64), &cache.slots[static_cast<std::size_t>(k)]);
  }
  {
    kv::test::LogCapture log;
    EXPECT_EQ(graphics_cache_lookup(0, 100, 64, 164), first);
    EXPECT_EQ(log.text(), "Cache overflow\n");
  }
  EXPECT_EQ(first->refs, 2) << "the shared slot takes no reference";

  // Releasing drops one reference, never below 0; a free slot is taken by the next new region with its image
  // keys freed and its cursor at the region's corner.
  AnimGraphic g;
  anim_graphic_init(g);
  GraphicsCacheSlot& third = cache.slots[3];
  g.cache_slot = &third;
  graphics_cache_release(g);
  EXPECT_EQ(third.refs, 0);
  EXPECT_EQ(g.cache_slot, nullptr);
  g.cache_slot = &third;
  graphics_cache_release(g);
  EXPECT_EQ(third.refs, 0);
  third.keys[5] = 1234;
  third.rects[5] = {1, 2, 3, 4};
  third.cursor_x = 40;
  EXPECT_EQ(graphics_cache_lookup(200, 300, 260, 400), &third);
  EXPECT_EQ(third.refs, 1);
  EXPECT_EQ(third.keys[5], kGraphicsImageFree);
  EXPECT_EQ(third.rects[5].right, 3) << "rectangles are left as they were";
  EXPECT_EQ(third.cursor_x, 200);
  EXPECT_EQ(third.cursor_y, 300);
  graphics_cache_reset();
}

TEST_F(AnimGraphicDraw, SequencesStepOneTickADrawByTheirFramesDurations) {
  struct Case {
    const char* what;
    kv::test::GraphicsSequenceRecipe sequence;
    std::vector<int> cells;  // the frame shown after each draw (frame k shows cell k)
  };
  using F = kv::test::GraphicsFrameRecipe;
  const Case cases[] = {
      {"looping from frame 2", {kv::test::kLooping, 2, {F{0, 1}, F{1, 1}, F{2, 1}, F{3, 1}, F{4, 1}}},
       {0, 1, 2, 3, 4, 2, 3, 4, 2}},
      {"back and forth", {kv::test::kBackAndForth, 0, {F{0, 1}, F{1, 1}, F{2, 1}}}, {0, 1, 2, 2, 1, 0, 0, 1}},
      {"back and forth to frame 1",
       {kv::test::kBackAndForth, 1, {F{0, 1}, F{1, 1}, F{2, 1}, F{3, 1}}},
       {0, 1, 2, 3, 3, 2, 1, 1, 2}},
      {"durations 2, 1, 3", {kv::test::kLooping, 0, {F{0, 2}, F{1, 1}, F{2, 3}}}, {0, 0, 1, 2, 2, 2, 0, 0, 1}},
      {"a held frame", {kv::test::kLooping, 0, {F{0, 1}, F{1, 0}, F{2, 1}}}, {0, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphicsEntryRecipe e = still_entry(1, 36);
    e.sequences = {c.sequence};
    e.cells.assign(5, {0, 5, -4, 0});
    install({kv::test::BuildGraphicsBlock({{e}})});
    AnimGraphic g = graphic(1, 36);
    std::vector<int> shown;
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      frame({&g});
      shown.push_back(g.cell);
    }
    EXPECT_EQ(shown, c.cells);
    graphics_cache_release(g);
  }
}

TEST_F(AnimGraphicDraw, SettingANewAnimationStartsItsFirstFrame) {
  using F = kv::test::GraphicsFrameRecipe;
  GraphicsEntryRecipe e = kv::test::MakeGraphicsEntry(1, 36, {36, 48});
  e.sequences = {{kv::test::kLooping, 0, {F{0, 1}, F{1, 1}, F{2, 1}, F{3, 1}, F{4, 1}}},
                 {kv::test::kLooping, 0, {F{5, 0}, F{4, 0}}}};
  e.cells.assign(6, {0, 0, 0, 0});
  e.sprites = {sprite_8x4()};
  install({kv::test::BuildGraphicsBlock({{e}})});
  AnimGraphic g = graphic(1, 36);
  frame({&g});
  frame({&g});
  frame({&g});
  ASSERT_EQ(g.cell, 2);
  g.set(100, 50, 1, 36, 4096, 0, 0);  // the same animation goes on
  frame({&g});
  EXPECT_EQ(g.cell, 3);
  g.set(100, 50, 1, 48, 4096, 0, 0);
  frame({&g});
  EXPECT_EQ(g.frame, 0);
  EXPECT_EQ(g.cell, 5);
  graphics_cache_release(g);
}

TEST_F(AnimGraphicDraw, AnimationsBelowTwelveTakeOverTheFrameTheFirstOfThemPublished) {
  // Without the menu's pattern table animations 3 and 4 select pattern 0 and animation 15 pattern 7.
  using F = kv::test::GraphicsFrameRecipe;
  GraphicsEntryRecipe e = kv::test::MakeGraphicsEntry(1, 0, {0, 7});
  const kv::test::GraphicsSequenceRecipe three{kv::test::kBackAndForth, 0, {F{0, 2}, F{1, 2}, F{2, 2}}};
  e.sequences = {three, three};
  e.cells.assign(3, {0, 0, 0, 0});
  e.sprites = {sprite_8x4()};
  install({kv::test::BuildGraphicsBlock({{e}})});

  AnimGraphic a = graphic(1, 3);
  for (int i = 0; i < 7; ++i) frame({&a});
  // Two draws a frame: 0, 0, 1, 1, 2, 2, then the turn at the last frame.
  ASSERT_EQ(a.frame, 2);
  ASSERT_EQ(a.ticks, 1);
  ASSERT_EQ(a.forward, 0);

  AnimGraphic b = graphic(1, 3);
  AnimGraphic other = graphic(1, 4);
  AnimGraphic late = graphic(1, 3);
  graphics_cache_frame_start();
  WidgetDraw& draw = h_->cleared_draw();
  b.sync_frame();
  EXPECT_EQ(b.frame, 0) << "nothing is published before the first draw of the frame";
  a.sync_frame();
  a.draw(draw, 2);  // ticks 2, frame 2, backward: published
  b.sync_frame();
  EXPECT_EQ(b.ticks, 2);
  EXPECT_EQ(b.frame, 2);
  EXPECT_EQ(b.forward, 0);
  b.draw(draw, 2);  // ticks 3: b moves back to frame 1 and does not publish again
  EXPECT_EQ(b.frame, 1);
  late.sync_frame();
  EXPECT_EQ(late.ticks, 2);
  EXPECT_EQ(late.frame, 2);
  other.sync_frame();
  EXPECT_EQ(other.frame, 0) << "another animation number";
  EXPECT_EQ(other.ticks, 0);

  // Animation 15 draws first in the next frame and publishes nothing.
  AnimGraphic big = graphic(1, 15);
  graphics_cache_frame_start();
  WidgetDraw& next = h_->cleared_draw();
  big.sync_frame();
  big.draw(next, 2);
  late.ticks = 0;
  late.frame = 1;
  late.sync_frame();
  EXPECT_EQ(late.ticks, 0);
  EXPECT_EQ(late.frame, 1);
  for (AnimGraphic* g : {&a, &b, &other, &late, &big}) graphics_cache_release(*g);
}

TEST_F(AnimGraphicDraw, AnImageAndItsColoursAreUploadedWhenTheyEnterAndTheQuadPointsAtThem) {
  GraphicsEntryRecipe high = still_entry(13, 42);
  high.sprites = {sprite_8x4(0x2001)};
  for (std::size_t i = 0; i < 16; ++i) high.colours[i] = static_cast<std::uint16_t>(0x300 + i);
  install({kv::test::BuildGraphicsBlock({{still_entry(1, 42), high}})});
  AnimGraphic g = graphic(1, 42);
  AnimGraphic h = graphic(13, 42, 4096, 2);

  const std::vector<DrawnQuad> quads = frame({&g, &h});
  ASSERT_EQ(quads.size(), 2u);
  // Graphics 1: the first image of the region at word 449, line 1 (page 7: u 4), colours at (0, 485).
  const DrawnQuad& q = quads[1];
  EXPECT_EQ(q.colour, 0x2C112233u);
  EXPECT_EQ(q.clut, (485 << 6) | 0);
  EXPECT_EQ(q.tpage, 0x07);
  EXPECT_EQ(q.v, (std::array<V, 4>{V{98, 47, 4, 1}, V{106, 47, 12, 1}, V{98, 51, 4, 5}, V{106, 51, 12, 5}}));
  EXPECT_EQ(kv::test::ReadVram(449, 1, 2, 4), sprite_8x4().pixels);
  std::vector<std::uint16_t> colours;
  for (std::uint16_t i = 0; i < 16; ++i) colours.push_back(static_cast<std::uint16_t>(0x100 + i));
  EXPECT_EQ(kv::test::ReadVram(0, 485, 16, 1), colours);
  // Graphics 13: packed to the right of the first image; colours at (48, 485), column 3 plus its own 2.
  const DrawnQuad& r = quads[0];
  EXPECT_EQ(r.clut, (485 << 6) | 5);
  EXPECT_EQ(r.v[0], (V{98, 47, 12, 1}));
  EXPECT_EQ(r.v[3], (V{106, 51, 20, 5}));
  EXPECT_EQ(kv::test::ReadVram(451, 1, 2, 4), sprite_8x4(0x2001).pixels);
  EXPECT_EQ(kv::test::ReadVram(48, 485, 1, 1)[0], 0x300);

  // The next frames draw the same quads from the images in place; only the colours of a graphics number past
  // 11 are uploaded again.
  poke(449, 1, 4, 4, 0);
  poke(0, 485, 16, 1, 0);
  poke(48, 485, 16, 1, 0);
  const std::vector<DrawnQuad> again = frame({&g, &h});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].v, q.v);
  EXPECT_EQ(again[0].v, r.v);
  EXPECT_EQ(kv::test::ReadVram(449, 1, 4, 4), std::vector<std::uint16_t>(16, 0));
  EXPECT_EQ(kv::test::ReadVram(0, 485, 16, 1), std::vector<std::uint16_t>(16, 0));
  EXPECT_EQ(kv::test::ReadVram(48, 485, 1, 1)[0], 0x300);
  graphics_cache_release(g);
  graphics_cache_release(h);
}

TEST_F(AnimGraphicDraw, MirroringFlippingAndScalingPlaceTheVerticesAndTheirTexels) {
  // Sprite 8 x 4 with offsets 2, 3; cell anchors 5, -4; the graphic at 100, 50; the image at u 4-12, v 1-5.
  struct Case {
    const char* what;
    int animation;
    std::uint8_t cell_flags;
    int scale;
    bool eight_bit;
    std::uint16_t tpage;
    std::array<V, 4> v;
  };
  const Case cases[] = {
      {"plain", 42, 0, 4096, false, 0x07, {V{98, 47, 4, 1}, V{106, 47, 12, 1}, V{98, 51, 4, 5}, V{106, 51, 12, 5}}},
      {"animation 37 faces left", 37, 0, 4096, false, 0x07,
       {V{107, 47, 3, 1}, V{99, 47, 11, 1}, V{107, 51, 3, 5}, V{99, 51, 11, 5}}},
      {"a mirrored cell turns it back", 37, kCellMirrorX, 4096, false, 0x07,
       {V{98, 47, 4, 1}, V{106, 47, 12, 1}, V{98, 51, 4, 5}, V{106, 51, 12, 5}}},
      {"a mirrored cell", 42, kCellMirrorX, 4096, false, 0x07,
       {V{107, 47, 3, 1}, V{99, 47, 11, 1}, V{107, 51, 3, 5}, V{99, 51, 11, 5}}},
      {"a flipped cell", 42, kCellMirrorY, 4096, false, 0x07,
       {V{98, 49, 4, 0}, V{106, 49, 12, 0}, V{98, 45, 4, 4}, V{106, 45, 12, 4}}},
      {"double size", 42, 0, 8192, false, 0x07,
       {V{96, 44, 4, 1}, V{112, 44, 11, 1}, V{96, 52, 4, 4}, V{112, 52, 11, 4}}},
      {"half size facing left", 37, 0, 2048, false, 0x07,
       {V{103, 48, 4, 1}, V{99, 48, 11, 1}, V{103, 50, 4, 4}, V{99, 50, 11, 4}}},
      {"8-bit pixels, two a word", 42, 0, 4096, true, 0x87,
       {V{98, 47, 2, 1}, V{106, 47, 10, 1}, V{98, 51, 2, 5}, V{106, 51, 10, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graphics_cache_reset();
    GraphicsEntryRecipe e = still_entry(1, static_cast<std::uint8_t>(c.animation), c.cell_flags);
    e.eight_bit = c.eight_bit;
    if (c.eight_bit) {
      for (std::uint16_t i = 8; i < 16; ++i) e.sprites[0].pixels.push_back(static_cast<std::uint16_t>(0x1001 + i));
    }
    install({kv::test::BuildGraphicsBlock({{e}})});
    AnimGraphic g = graphic(1, c.animation, c.scale);
    const std::vector<DrawnQuad> quads = frame({&g});
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].tpage, c.tpage);
    EXPECT_EQ(quads[0].v, c.v);
    EXPECT_EQ(kv::test::ReadVram(449, 1, c.eight_bit ? 4 : 2, 4), e.sprites[0].pixels);
    graphics_cache_release(g);
  }
}

TEST_F(AnimGraphicDraw, ImagesDrawnInThisFrameKeepTheirPlaceAndOthersGiveWay) {
  // A region 10 words by 10 lines at 448, 0 and five 16 x 4 images (4 words each).
  std::vector<GraphicsEntryRecipe> entries;
  for (int k = 1; k <= 5; ++k) {
    GraphicsEntryRecipe e = still_entry(k, 42);
    e.sprites[0].width = 16;
    e.sprites[0].pixels.assign(16, static_cast<std::uint16_t>(0x1000 * k));
    entries.push_back(e);
  }
  install({kv::test::BuildGraphicsBlock({entries})});
  std::vector<AnimGraphic> g;
  for (int k = 1; k <= 5; ++k) {
    AnimGraphic a;
    anim_graphic_init(a);
    a.set(100, 50, k, 42, 4096, 0, 0);
    a.cache_slot = graphics_cache_lookup(448, 0, 458, 10);
    g.push_back(a);
  }
  const auto image_at = [](int x, int y) { return kv::test::ReadVram(x, y, 1, 1)[0] / 0x1000; };

  // Frame 1: A and B fill the first row; C wraps to the second row beside D.
  frame({&g[0], &g[1], &g[2], &g[3]});
  EXPECT_EQ(image_at(448, 0), 1);
  EXPECT_EQ(image_at(452, 0), 2);
  EXPECT_EQ(image_at(448, 4), 3);
  EXPECT_EQ(image_at(452, 4), 4);

  // Frame 2: A is drawn again first. E runs out of room and starts over at the region's corner, which A holds in
  // this frame, so E moves on and takes B's place; B in turn takes C's.
  const std::vector<DrawnQuad> quads = frame({&g[0], &g[4], &g[1]});
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_EQ(image_at(448, 0), 1);
  EXPECT_EQ(image_at(452, 0), 5);
  EXPECT_EQ(image_at(448, 4), 2);
  EXPECT_EQ(image_at(452, 4), 4);
  EXPECT_EQ(quads[2].v[0].u, 0);   // A
  EXPECT_EQ(quads[1].v[0].u, 16);  // E
  EXPECT_EQ(quads[1].v[0].v, 0);
  EXPECT_EQ(quads[0].v[0].u, 0);   // B
  EXPECT_EQ(quads[0].v[0].v, 4);

  // A region lower than the image draws nothing and uploads nothing.
  AnimGraphic low = g[0];
  low.cache_slot = graphics_cache_lookup(448, 20, 458, 23);
  poke(448, 20, 4, 3, 0);
  EXPECT_TRUE(frame({&low}).empty());
  EXPECT_EQ(kv::test::ReadVram(448, 20, 4, 3), std::vector<std::uint16_t>(12, 0));
  graphics_cache_reset();
}

TEST_F(AnimGraphicDraw, AGraphicWithoutARecordOrEntryOrCacheSlotDrawsNothing) {
  GraphicsEntryRecipe e = kv::test::MakeGraphicsEntry(1, 40, {40, 41});
  e.last_pattern = 45;
  e.sprites = {sprite_8x4()};
  install({kv::test::BuildGraphicsBlock({{e}})});

  kv::test::LogCapture log;
  AnimGraphic listed = graphic(1, 41);
  EXPECT_EQ(frame({&listed}).size(), 1u);
  AnimGraphic unknown_number = graphic(2, 41);
  AnimGraphic out_of_range = graphic(1, 46);
  EXPECT_TRUE(frame({&unknown_number, &out_of_range}).empty());
  EXPECT_EQ(log.text(), "") << "no record is not reported";

  // Pattern 42 lies in the entry's range but not in its list: reported at every draw.
  AnimGraphic unlisted = graphic(1, 42);
  EXPECT_TRUE(frame({&unlisted}).empty());
  EXPECT_TRUE(frame({&unlisted}).empty());
  EXPECT_EQ(log.text(), "GraphicsNo<1>\nAnimNo<42>\nPtn<42>\nerror\nGraphicsNo<1>\nAnimNo<42>\nPtn<42>\nerror\n");

  AnimGraphic no_slot = graphic(1, 41);
  graphics_cache_release(no_slot);
  EXPECT_TRUE(frame({&no_slot}).empty());
  for (AnimGraphic* g : {&listed, &unknown_number, &out_of_range, &unlisted}) graphics_cache_release(*g);
}

TEST_F(AnimGraphicDraw, ResourceSlotsAreSearchedBeforeTheExtraRanges) {
  // The same graphics number and pattern in a loaded resource file (8 pixels wide) and in an extra range (16).
  GraphicsEntryRecipe loaded = still_entry(1, 42);
  GraphicsEntryRecipe extra = still_entry(1, 42);
  extra.sprites[0].width = 16;
  menu_resource_load(kv::test::BuildSlzBlock(1, kv::test::BuildGraphicsBlock({{loaded}})), 77);
  install({kv::test::BuildGraphicsBlock({{extra, still_entry(2, 42)}})});

  AnimGraphic g = graphic(1, 42);
  const std::vector<DrawnQuad> quads = frame({&g});
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].v[1].x - quads[0].v[0].x, 8);
  EXPECT_TRUE(menu_resource_contains(1));
  EXPECT_TRUE(menu_resource_contains(2));
  EXPECT_FALSE(menu_resource_contains(3));
  graphics_cache_release(g);
  menu_resource_release(77);
}

TEST(AnimGraphicPatterns, AnimationsBelow36ReadTheMenusTableOfTwelveByTextMode) {
  std::vector<std::uint32_t> table(12);
  for (std::uint32_t i = 0; i < 12; ++i) table[i] = 50 + i;
  const auto u32s = [&](kv::test::MenuFileImage image, std::uint32_t at) {
    for (std::uint32_t i = 0; i < 12; ++i) image.put_u32(at + 4 * i, table[i]);
    return image.entry();
  };
  {
    MenuHarness h(kv::test::MenuDiscOptions({{2981, u32s(kv::test::MenuFileImage::Common(), kPatternTableField)}}));
    EXPECT_EQ(graphics_pattern(3), 53u);
    EXPECT_EQ(graphics_pattern(15), 60u);  // 53 + 7
    EXPECT_EQ(graphics_pattern(35), 75u);  // 61 + 14
    EXPECT_EQ(graphics_pattern(36), 36u);
    EXPECT_EQ(graphics_pattern(200), 200u);
  }
  {
    kv::test::MenuHarnessOptions title =
        kv::test::MenuDiscOptions({{1, u32s(kv::test::MenuFileImage::LoadedProgram(0x46000), kPatternTableTitle)}});
    title.text_mode = 0;
    MenuHarness h(title);
    EXPECT_EQ(graphics_pattern(14), 59u);  // 52 + 7
  }
  {
    MenuHarness h;  // no table: it counts as 0
    EXPECT_EQ(graphics_pattern(3), 0u);
    EXPECT_EQ(graphics_pattern(27), 14u);
  }
}

}  // namespace
}  // namespace kv::game::menu
