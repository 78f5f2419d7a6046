// Tests of the graphics cache (slots by key, packing, eviction, uploads read back from video memory) and of the
// animated graphics (record lookup, patterns, frame stepping, shared frames, the quad they draw).
#include "game/menu/framework/graphics_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/graphics_block_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::menu {
namespace {

using kv::test::GraphicsEntryRecipe;
using kv::test::GraphicsFrameRecipe;
using kv::test::GraphicsSequenceRecipe;
using kv::test::GraphicsSpriteRecipe;
using kv::test::MakeGraphicsEntry;

using test::ReadVram;

void ClearVram(int x, int y, int w, int h) {
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::fill_vram_rect(&rect, 0, 0, 0);
}

// An entry for graphics number 1 and patterns 36 and 37 (animations from 36 on read no table; 36 faces right,
// 37 left) with the given sprites, one plain cell per sprite, and a held frame of cell 0 for each pattern.
GraphicsEntryRecipe SpriteEntry(std::vector<GraphicsSpriteRecipe> sprites, std::int32_t graphics_number = 1) {
  GraphicsEntryRecipe entry = MakeGraphicsEntry(graphics_number, 36, {36, 37});
  entry.cells.clear();
  for (std::size_t i = 0; i < sprites.size(); ++i) entry.cells.push_back({static_cast<std::uint8_t>(i), 0, 0, 0});
  entry.sprites = std::move(sprites);
  return entry;
}

// Seeded pixel words for a sprite of `words` x `height`.
std::vector<std::uint16_t> Pixels(int words, int height, std::uint16_t seed) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(words * height));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint16_t>(seed * 257 + i * 3 + 1);
  return out;
}

class GraphicsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics_cache_reset();
    graphics_cache_frame_start();
    set_menu_extra_resources(nullptr);
    menu_context_reset();
    psyq::gpu_state_reset();
    psyq::frame_buffers_reset();
    runtime::warn_once_reset();
    draw_.pool = psyq::packet_pool_claim(8192);
    draw_.ot_slot = psyq::ot_slot_claim(kWidgetOtCells);
    draw_.ot = psyq::ot_clear(draw_.ot_slot);
  }
  void TearDown() override {
    set_menu_extra_resources(nullptr);
    menu_context_reset();
    graphics_cache_reset();
    psyq::frame_buffers_reset();
  }

  // Installs the block as the one extra range.
  void Install(std::vector<std::uint8_t> block) {
    block_ = std::move(block);
    ranges_ = {std::span<const std::uint8_t>(block_)};
    set_menu_extra_resources(&ranges_);
  }

  // A new menu frame: the shared frame opens, used marks clear, the table is cleared.
  void NextFrame() {
    graphics_cache_frame_start();
    draw_.ot = psyq::ot_clear(draw_.ot_slot);
  }

  // The packet at the head of a cell, or null.
  const psyq::GpuPacketOf<9>* Head(int cell) const {
    const psyq::GpuPacket* next = draw_.ot[cell].next;
    if (next == &draw_.ot[cell + 1]) return nullptr;
    return reinterpret_cast<const psyq::GpuPacketOf<9>*>(next);
  }

  WidgetDraw draw_;
  std::vector<std::uint8_t> block_;
  MenuResourceRanges ranges_;
};

// ---- Cache slots ----

TEST_F(GraphicsCacheTest, LookupSharesSlotsByKeyAndOverflowsIntoSlotOne) {
  GraphicsCache& cache = graphics_cache();
  GraphicsCacheSlot* text = graphics_cache_lookup(449, 1, 511, 192);
  EXPECT_EQ(text, &cache.slots[0]);
  EXPECT_EQ(text->refs, 1);
  EXPECT_EQ(text->cursor_x, 449);
  EXPECT_EQ(text->cursor_y, 1);
  for (std::uint64_t key : text->keys) EXPECT_EQ(key, kGraphicsImageFree);
  EXPECT_EQ(graphics_cache_lookup(449, 1, 511, 192), text);
  EXPECT_EQ(text->refs, 2);
  for (int i = 1; i < kGraphicsCacheSlots; ++i) {
    EXPECT_EQ(graphics_cache_lookup(static_cast<std::int16_t>(i), 0, 60, 60),
              &cache.slots[static_cast<std::size_t>(i)]);
  }
  {
    kv::test::LogCapture log;
    EXPECT_EQ(graphics_cache_lookup(100, 0, 160, 60), text);
    EXPECT_EQ(log.text(), "Cache overflow\n");
  }
  EXPECT_EQ(text->refs, 2);  // shared without a reference

  // Releases never go below 0; a released graphic forgets its slot.
  AnimGraphic graphic;
  anim_graphic_init(graphic);
  for (int i = 0; i < 3; ++i) {
    graphic.cache_slot = text;
    graphics_cache_release(graphic);
    EXPECT_EQ(graphic.cache_slot, nullptr);
  }
  EXPECT_EQ(text->refs, 0);
  // A free slot is taken by the next new key; the earlier key is no longer found.
  EXPECT_EQ(graphics_cache_lookup(200, 0, 260, 60), text);
  EXPECT_EQ(text->x0, 200);
  EXPECT_EQ(text->refs, 1);
}

// ---- Records and patterns ----

TEST_F(GraphicsCacheTest, RecordSearchesMatchGraphicsNumberAndPatternRange) {
  GraphicsEntryRecipe first = MakeGraphicsEntry(2, 10, {10, 12});
  GraphicsEntryRecipe second = MakeGraphicsEntry(5, 40, {40});
  const std::vector<std::uint8_t> block = kv::test::BuildGraphicsBlock({{first}, {second}});
  const std::span<const std::uint8_t> span(block);
  struct Case {
    std::uint32_t pattern;
    std::int32_t graphics;
    int record;  // -1 none, else 0 or 1
  };
  const Case cases[] = {{10, 2, 0}, {11, 2, 0}, {12, 2, 0},  {13, 2, -1},
                        {9, 2, -1}, {40, 5, 1}, {40, 2, -1}, {12, 5, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " " << c.graphics);
    const GraphicsRecord found = find_graphics_record(span, c.pattern, c.graphics);
    if (c.record < 0) {
      EXPECT_TRUE(found.empty());
    } else {
      const std::uint32_t offset = static_cast<std::uint32_t>(block[4 + 4 * c.record]) |
                                   static_cast<std::uint32_t>(block[5 + 4 * c.record]) << 8;
      EXPECT_EQ(found.data(), block.data() + offset);
    }
  }
  EXPECT_TRUE(graphics_record_exists(span, 5));
  EXPECT_FALSE(graphics_record_exists(span, 3));

  // Short and damaged blocks hold nothing and are not read past their end.
  const std::vector<std::uint8_t> three = {1, 0, 0};
  EXPECT_FALSE(graphics_record_exists(three, 0));
  std::vector<std::uint8_t> huge_count = block;
  huge_count[0] = 0xFF;
  huge_count[3] = 0x7F;
  EXPECT_TRUE(graphics_record_exists(huge_count, 5));
  std::vector<std::uint8_t> cut(block.begin(), block.begin() + 20);
  EXPECT_FALSE(graphics_record_exists(cut, 5));
}

TEST_F(GraphicsCacheTest, ResourceSlotsAreSearchedBeforeTheExtraRanges) {
  GraphicsEntryRecipe in_slot = SpriteEntry({{4, 1, 0, 0, {0x1111}}}, 3);
  GraphicsEntryRecipe in_range = SpriteEntry({{4, 1, 0, 0, {0x2222}}}, 3);
  GraphicsEntryRecipe only_range = SpriteEntry({{4, 1, 0, 0, {0x3333}}}, 7);
  const std::vector<std::uint8_t> slot_block = kv::test::BuildGraphicsBlock({{in_slot}});
  menu_resource_load(kv::test::BuildSlzBlock(1, slot_block), 3150);
  Install(kv::test::BuildGraphicsBlock({{in_range, only_range}}));

  const std::vector<std::uint8_t>* loaded = menu_resource_bytes(0);
  ASSERT_NE(loaded, nullptr);
  AnimGraphic graphic;
  anim_graphic_init(graphic);
  graphic.set(0, 0, 3, 36, 4096, 0, 0);
  graphic.select();
  EXPECT_EQ(graphic.record.data() + graphic.record.size(), loaded->data() + loaded->size());
  graphic.set(0, 0, 7, 36, 4096, 0, 0);
  graphic.select();
  EXPECT_EQ(graphic.record.data() + graphic.record.size(), block_.data() + block_.size());

  struct Case {
    std::int32_t graphics;
    bool held;
  };
  for (const Case& c : {Case{3, true}, Case{7, true}, Case{4, false}}) {
    EXPECT_EQ(menu_resource_contains(c.graphics), c.held) << c.graphics;
  }
}

TEST_F(GraphicsCacheTest, PatternComesFromTheMenusTableInEitherTextMode) {
  const std::array<std::uint32_t, 12> title_table = {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61};
  const std::array<std::uint32_t, 12> field_table = {80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
  kv::test::MenuFileImage title =
      kv::test::MenuFileImage::LoadedProgram(kPatternTableTitle + 48 - kv::test::kMenuLoadAddress);
  kv::test::MenuFileImage common = kv::test::MenuFileImage::Common();
  for (std::size_t i = 0; i < 12; ++i) {
    title.u32s(kPatternTableTitle + static_cast<std::uint32_t>(4 * i), {title_table[i]});
    common.u32s(kPatternTableField + static_cast<std::uint32_t>(4 * i), {field_table[i]});
  }
  struct Case {
    std::uint32_t mode;
    std::int32_t animation;
    std::uint32_t with_table;
    std::uint32_t without_table;
  };
  const Case cases[] =
      {
          {0, 0, 50, 0},   {0, 3, 53, 0},   {0, 15, 53 + 7, 7}, {0, 35, 61 + 14, 14},
          {0, 36, 36, 36}, {0, 40, 40, 40}, {1, 3, 83, 0},      {1, 26, 82 + 14, 14},
          {1, 36, 36, 36}, {0, -1, 0, 0},  // a negative animation reads nothing before the table
      };
  for (const Case& c : cases) {
    set_menu_text_mode(c.mode);
    EXPECT_EQ(graphics_pattern(c.animation), c.without_table) << c.mode << " " << c.animation;
  }
  kv::test::MenuTestDisc disc({{1, title.entry(0)}, {kv::test::kMenuCommonFileNumber, common.entry(0)}});
  for (const Case& c : cases) {
    set_menu_text_mode(c.mode);
    EXPECT_EQ(graphics_pattern(c.animation), c.with_table) << c.mode << " " << c.animation;
  }
}

TEST_F(GraphicsCacheTest, EntryWhosePatternListLacksThePatternIsReportedAtEveryDraw) {
  // The record's range holds 36 to 38, but its list only 37: the record is found, no entry qualifies.
  GraphicsEntryRecipe entry = MakeGraphicsEntry(1, 36, {37, 38});
  Install(kv::test::BuildGraphicsBlock({{entry}}));
  AnimGraphic graphic;
  anim_graphic_init(graphic);
  graphic.cache_slot = graphics_cache_lookup(kTextBoxCacheX0, kTextBoxCacheY0, kTextBoxCacheX1, kTextBoxCacheY1);
  graphic.set(0, 0, 1, 36, 4096, 0, 0);
  for (int frame = 0; frame < 2; ++frame) {
    kv::test::LogCapture log;
    graphic.draw(draw_, 3);
    EXPECT_EQ(log.text(), "GraphicsNo<1>\nAnimNo<36>\nPtn<36>\nerror\n");
    EXPECT_TRUE(graphic.record.empty());
    EXPECT_EQ(graphic.resolved, -1);
    EXPECT_EQ(Head(3), nullptr);
  }
  // Without any record for the graphics number nothing is drawn, silently, and the lookup is not repeated.
  kv::test::LogCapture log;
  graphic.set(0, 0, 9, 36, 4096, 0, 0);
  graphic.draw(draw_, 3);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(graphic.resolved, 36);
  EXPECT_EQ(Head(3), nullptr);
}

// ---- Animation ----

TEST_F(GraphicsCacheTest, SequencesStepByTheirFrameDurations) {
  struct Case {
    const char* name;
    GraphicsSequenceRecipe sequence;
    std::vector<int> frames;  // the frame after each draw
  };
  const Case cases[] = {
      {"back and forth shows the end frames twice",
       {kv::test::kBackAndForth, 0, {{10, 1}, {11, 1}, {12, 1}}},
       {0, 1, 2, 2, 1, 0, 0, 1, 2}},
      {"back and forth turns at its loop start",
       {kv::test::kBackAndForth, 1, {{10, 1}, {11, 1}, {12, 1}}},
       {0, 1, 2, 2, 1, 1, 2}},
      {"looping returns to its loop start",
       {kv::test::kLooping, 2, {{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}}},
       {0, 1, 2, 3, 4, 2, 3, 4, 2}},
      {"a frame of duration 0 is held", {kv::test::kLooping, 0, {{10, 1}, {11, 0}, {12, 1}}}, {0, 1, 1, 1, 1}},
      {"durations count draws", {kv::test::kLooping, 0, {{10, 2}, {11, 3}}}, {0, 0, 1, 1, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsEntryRecipe entry = MakeGraphicsEntry(1, 36, {36});
    entry.sequences = {c.sequence};
    Install(kv::test::BuildGraphicsBlock({{entry}}));
    AnimGraphic graphic;
    anim_graphic_init(graphic);
    graphic.set(0, 0, 1, 36, 4096, 0, 0);
    std::vector<int> frames;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      graphic.draw(draw_, 0);
      frames.push_back(graphic.frame);
      EXPECT_EQ(graphic.cell, 10 + graphic.frame);
    }
    EXPECT_EQ(frames, c.frames);
  }
}

TEST_F(GraphicsCacheTest, SetRestartsOnlyANewAnimation) {
  GraphicsEntryRecipe entry = MakeGraphicsEntry(1, 36, {36, 37});
  entry.sequences = {{kv::test::kLooping, 0, {{0, 1}, {0, 1}, {0, 1}}}, {kv::test::kLooping, 0, {{0, 1}, {0, 1}}}};
  Install(kv::test::BuildGraphicsBlock({{entry}}));
  AnimGraphic graphic;
  anim_graphic_init(graphic);
  EXPECT_EQ(graphic.animation, 3);
  EXPECT_EQ(graphic.graphics_number, 1);
  EXPECT_EQ(graphic.forward, 1);
  EXPECT_EQ(graphic.resolved, -1);
  for (int i = 0; i < 3; ++i) {
    graphic.set(5, 6, 1, 36, 4096, 0, 0);
    graphic.draw(draw_, 0);
  }
  EXPECT_EQ(graphic.frame, 2);
  graphic.set(5, 6, 1, 36, 4096, 0, 0);  // the same animation goes on
  EXPECT_EQ(graphic.frame, 2);
  EXPECT_EQ(graphic.resolved, -1);
  graphic.set(5, 6, 1, 37, 4096, 0, 0);  // a new one starts over
  EXPECT_EQ(graphic.frame, 0);
}

TEST_F(GraphicsCacheTest, GraphicsOfOneSharedAnimationStepTogether) {
  GraphicsEntryRecipe entry = MakeGraphicsEntry(1, 0, {0, 7});
  entry.sequences = {{kv::test::kBackAndForth, 0, {{0, 2}, {0, 2}, {0, 2}}},
                     {kv::test::kLooping, 0, {{0, 1}, {0, 1}, {0, 1}}}};
  Install(kv::test::BuildGraphicsBlock({{entry}}));
  AnimGraphic first;
  AnimGraphic second;
  AnimGraphic other;  // animation 12 (pattern 7): never publishes
  for (AnimGraphic* g : {&first, &second, &other}) anim_graphic_init(*g);
  // The first runs alone for a while.
  for (int i = 0; i < 9; ++i) {
    NextFrame();
    first.set(0, 0, 1, 0, 4096, 0, 0);
    first.sync_frame();
    first.draw(draw_, 0);
  }
  const std::int16_t ticks = first.ticks;
  const std::int16_t frame = first.frame;
  ASSERT_EQ(first.forward, 0);
  EXPECT_EQ(graphics_cache().published_ticks, ticks);
  // In the same frame a graphic of another animation takes nothing, and one of the same animation takes over.
  other.set(0, 0, 1, 12, 4096, 0, 0);
  other.sync_frame();
  other.draw(draw_, 0);
  EXPECT_EQ(graphics_cache().published_animation, 0);
  EXPECT_EQ(other.frame, 0);
  second.set(0, 0, 1, 0, 4096, 0, 0);
  second.sync_frame();
  EXPECT_EQ(second.ticks, ticks);
  EXPECT_EQ(second.frame, frame);
  EXPECT_EQ(second.forward, 0);
  // Only the first graphic of the frame publishes: one drawn after it leaves the published frame alone.
  second.draw(draw_, 0);
  ASSERT_NE(second.ticks, ticks);
  AnimGraphic third;
  anim_graphic_init(third);
  third.set(0, 0, 1, 0, 4096, 0, 0);
  third.sync_frame();
  EXPECT_EQ(third.ticks, ticks);
  EXPECT_EQ(third.frame, frame);
  // A new frame takes nothing over before a graphic publishes in it.
  graphics_cache_frame_start();
  AnimGraphic late;
  anim_graphic_init(late);
  late.set(0, 0, 1, 0, 4096, 0, 0);
  late.sync_frame();
  EXPECT_EQ(late.ticks, 0);
  EXPECT_EQ(late.frame, 0);
  // Animation 12 drawn first publishes nothing either: the frame is still the first shared graphic's to give.
  other.draw(draw_, 0);
  first.sync_frame();
  first.draw(draw_, 0);
  late.sync_frame();
  EXPECT_EQ(late.ticks, first.ticks);
  EXPECT_EQ(late.frame, first.frame);
}

// ---- Drawing ----

TEST_F(GraphicsCacheTest, DrawUploadsTheImageOnceAndBuildsItsQuad) {
  // A 4-bit sprite of 8 x 2 pixels (2 words a row) with offsets (2, 1), anchor (3, 0).
  GraphicsSpriteRecipe sprite{8, 2, 2, 1, Pixels(2, 2, 1)};
  GraphicsEntryRecipe entry = SpriteEntry({sprite});
  entry.cells = {{0, 3, 0, 0}, {0, 3, 0, kCellMirrorX}, {0, 3, 0, kCellMirrorY}};
  entry.sequences = {{kv::test::kLooping, 0, {{0, 0}}}, {kv::test::kLooping, 0, {{0, 0}}}};
  Install(kv::test::BuildGraphicsBlock({{entry}}));

  // The first image of the text boxes' region goes to its top-left word (449, 1): u from word 449 - 448.
  constexpr std::uint16_t kTpage = 7;
  constexpr std::uint16_t kClut = (485 << 6) | 2;
  struct Case {
    const char* name;
    int animation;
    std::uint16_t cell;
    int scale;
    int left, right, top, bottom;
    int u_left, u_right, v_top, v_bottom;
  };
  const Case cases[] = {
      {"plain", 36, 0, 4096, 98, 106, 49, 51, 4, 12, 1, 3},
      {"scaled twice", 36, 0, 8192, 96, 112, 48, 52, 4, 11, 1, 2},
      // Animation 37 (1 mod 12) faces the other way: the anchor places it and u runs a texel short.
      {"mirrored by the animation", 37, 0, 4096, 105, 97, 49, 51, 3, 11, 1, 3},
      {"mirrored and scaled", 37, 0, 8192, 110, 94, 48, 52, 4, 11, 1, 2},
      // Half size: the shift rounds the negative corners down (right -3 and top -1 become -2 and -1).
      {"mirrored at half size", 37, 0, 2048, 102, 98, 49, 50, 4, 11, 1, 2},
      {"mirrored twice is plain", 37, 1, 4096, 98, 106, 49, 51, 4, 12, 1, 3},
      {"flipped by the cell", 36, 2, 4096, 98, 106, 51, 49, 4, 12, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sequences' one frame shows the case's cell.
    GraphicsEntryRecipe with_cell = entry;
    with_cell.sequences = {{kv::test::kLooping, 0, {{c.cell, 0}}}, {kv::test::kLooping, 0, {{c.cell, 0}}}};
    Install(kv::test::BuildGraphicsBlock({{with_cell}}));
    graphics_cache_reset();
    NextFrame();
    ClearVram(0, 0, 1024, 512);
    AnimGraphic graphic;
    anim_graphic_init(graphic);
    graphic.cache_slot = graphics_cache_lookup(kTextBoxCacheX0, kTextBoxCacheY0, kTextBoxCacheX1, kTextBoxCacheY1);
    graphic.set(100, 50, 1, c.animation, c.scale, 0x00102030, 2);
    graphic.draw(draw_, 4);

    const psyq::GpuPacketOf<9>* packet = Head(4);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->head.count, 9u);
    EXPECT_EQ(packet->words[0], 0x2C102030u);
    const auto xy = [](int x, int y) { return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | (x & 0xFFFF); };
    const auto uv = [](int u, int v, std::uint32_t high) {
      return (high << 16) | static_cast<std::uint32_t>((v & 0xFF) << 8) | static_cast<std::uint32_t>(u & 0xFF);
    };
    EXPECT_EQ(packet->words[1], xy(c.left, c.top));
    EXPECT_EQ(packet->words[2], uv(c.u_left, c.v_top, kClut));
    EXPECT_EQ(packet->words[3], xy(c.right, c.top));
    EXPECT_EQ(packet->words[4], uv(c.u_right, c.v_top, kTpage));
    EXPECT_EQ(packet->words[5], xy(c.left, c.bottom));
    EXPECT_EQ(packet->words[6], uv(c.u_left, c.v_bottom, 0));
    EXPECT_EQ(packet->words[7], xy(c.right, c.bottom));
    EXPECT_EQ(packet->words[8], uv(c.u_right, c.v_bottom, 0));
    // The pixels at (449, 1), the colours of graphics 1 on line 485.
    EXPECT_EQ(ReadVram(449, 1, 2, 2), sprite.pixels);
    std::vector<std::uint16_t> colours(entry.colours.begin(), entry.colours.end());
    EXPECT_EQ(ReadVram(0, 485, 16, 1), colours);
  }

  // An image already in the cache is not uploaded again; nor are the colours of graphics 0 to 11 in one menu.
  NextFrame();
  ClearVram(0, 0, 1024, 512);
  AnimGraphic again;
  anim_graphic_init(again);
  again.cache_slot = &graphics_cache().slots[0];
  again.set(100, 50, 1, 36, 4096, 0, 2);
  again.draw(draw_, 4);
  ASSERT_NE(Head(4), nullptr);
  EXPECT_EQ(ReadVram(449, 1, 2, 2), (std::vector<std::uint16_t>(4, 0)));
  EXPECT_EQ(ReadVram(0, 485, 16, 1), (std::vector<std::uint16_t>(16, 0)));
  // Without a cache slot nothing is linked.
  NextFrame();
  again.cache_slot = nullptr;
  again.draw(draw_, 4);
  EXPECT_EQ(Head(4), nullptr);
}

TEST_F(GraphicsCacheTest, DamagedRecordsDrawNothingAndReportOnce) {
  struct Case {
    const char* name;
    std::uint16_t cell;  // the frame's cell
    std::size_t cut;     // bytes cut off the block's end
    const char* report;
  };
  const Case cases[] = {
      {"cell past the file", 0xFFFF, 0, "[port] menu: a graphics record's cell or sprite lies outside its file\n"},
      {"pixels cut off", 0, 2, "[port] menu: a graphics sprite's pixels lie outside its file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsEntryRecipe entry = SpriteEntry({{8, 2, 0, 0, Pixels(2, 2, 3)}});
    entry.sequences = {{kv::test::kLooping, 0, {{c.cell, 0}}}, {kv::test::kLooping, 0, {{c.cell, 0}}}};
    std::vector<std::uint8_t> block = kv::test::BuildGraphicsBlock({{entry}});
    block.resize(block.size() - c.cut);
    Install(std::move(block));
    runtime::warn_once_reset();
    AnimGraphic graphic;
    anim_graphic_init(graphic);
    graphic.cache_slot = graphics_cache_lookup(kTextBoxCacheX0, kTextBoxCacheY0, kTextBoxCacheX1, kTextBoxCacheY1);
    kv::test::LogCapture log;
    for (int frame = 0; frame < 2; ++frame) {
      NextFrame();
      graphic.set(0, 0, 1, 36, 4096, 0, 0);
      graphic.draw(draw_, 0);
      EXPECT_EQ(Head(0), nullptr);
    }
    EXPECT_EQ(log.text(), c.report);
    graphics_cache_release(graphic);
  }
}

TEST_F(GraphicsCacheTest, LargeGraphicsNumbersShareColumn48AndUploadAtEveryDraw) {
  // An 8-bit sprite of 16 x 1 pixels: 8 words.
  GraphicsEntryRecipe entry = SpriteEntry({{16, 1, 0, 0, Pixels(8, 1, 2)}}, 13);
  entry.eight_bit = true;
  Install(kv::test::BuildGraphicsBlock({{entry}}));
  AnimGraphic graphic;
  anim_graphic_init(graphic);
  graphic.cache_slot = graphics_cache_lookup(kTextBoxCacheX0, kTextBoxCacheY0, kTextBoxCacheX1, kTextBoxCacheY1);
  const std::vector<std::uint16_t> colours(entry.colours.begin(), entry.colours.end());
  for (int frame = 0; frame < 2; ++frame) {
    NextFrame();
    ClearVram(0, 480, 64, 16);
    ClearVram(449, 1, 8, 1);
    graphic.set(0, 0, 13, 36, 4096, 0, 1);
    graphic.draw(draw_, 0);
    EXPECT_EQ(ReadVram(48, 485, 16, 1), colours) << frame;  // 13 mod 12 = line 485, column 48
    const psyq::GpuPacketOf<9>* packet = Head(0);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->words[2] >> 16, (485u << 6) | (1 + 3));  // palette column 1 + 48 / 16
    // 8-bit page of (449, 1): depth bit 7; 16 pixels are 8 words, u counts two per word from word 448.
    EXPECT_EQ(packet->words[4] >> 16, 0x87u);
    EXPECT_EQ(packet->words[2] & 0xFF, 2u);
    EXPECT_EQ(packet->words[4] & 0xFF, 18u);
  }
  EXPECT_EQ(ReadVram(449, 1, 8, 1), (std::vector<std::uint16_t>(8, 0)));  // the image was uploaded only once
}

TEST_F(GraphicsCacheTest, PackingMovesPastImagesOnScreenAndEvictsTheRest) {
  // Images of 2 words x 4 lines in a region 6 words wide and 9 lines high: three to a row, two rows.
  std::vector<GraphicsSpriteRecipe> sprites;
  for (int i = 0; i < 6; ++i) sprites.push_back({8, 4, 0, 0, Pixels(2, 4, static_cast<std::uint16_t>(10 + i))});
  GraphicsEntryRecipe entry = SpriteEntry(sprites);
  entry.sequences = {{kv::test::kLooping, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}}};
  entry.patterns = {36};
  Install(kv::test::BuildGraphicsBlock({{entry}}));
  GraphicsCacheSlot* slot = graphics_cache_lookup(64, 0, 70, 9);
  // Draws the image through a graphic held on its frame (every frame of the sequence is held).
  const auto draw_image = [&](int image) {
    AnimGraphic graphic;
    anim_graphic_init(graphic);
    graphic.cache_slot = slot;
    graphic.set(0, 0, 1, 36, 4096, 0, 0);
    graphic.select();
    graphic.frame = static_cast<std::int16_t>(image);
    graphic.draw(draw_, 0);
  };
  const auto image_at = [&](int image, int x, int y) {
    return ReadVram(x, y, 2, 4) == sprites[static_cast<std::size_t>(image)].pixels;
  };

  // Frame 1: images 0 and 1 side by side.
  NextFrame();
  draw_image(0);
  draw_image(1);
  EXPECT_TRUE(image_at(0, 64, 0));
  EXPECT_TRUE(image_at(1, 66, 0));
  // Frame 2: image 0 stays on screen; 2 and 3 fill the second row; 4 wraps to the top, where image 0 is in use,
  // so it moves right and takes the place of image 1, which is not.
  NextFrame();
  draw_image(0);
  draw_image(2);
  draw_image(3);
  draw_image(4);
  EXPECT_TRUE(image_at(0, 64, 0));
  EXPECT_TRUE(image_at(2, 64, 4));
  EXPECT_TRUE(image_at(3, 66, 4));
  EXPECT_TRUE(image_at(4, 66, 0));
  EXPECT_EQ(slot->rects[4].left, 8);  // (66 - 64) words of 4 pixels
  EXPECT_EQ(slot->rects[4].top, 0);
  EXPECT_EQ(slot->keys[1], kGraphicsImageFree);  // image 1 was evicted by the overlap
  EXPECT_NE(slot->keys[0], kGraphicsImageFree);
  // Image 5 finds no room: every place it can take is in use this frame; after 16 attempts it is not drawn.
  draw_.ot = psyq::ot_clear(draw_.ot_slot);
  draw_image(5);
  EXPECT_EQ(Head(0), nullptr);
  EXPECT_EQ(slot->keys[1], kGraphicsImageFree);
  EXPECT_TRUE(image_at(0, 64, 0));

  // A region lower than the image draws nothing; one exactly as high as the image holds it.
  struct Region {
    std::int16_t y0, y1;
    bool drawn;
  };
  for (const Region& r : {Region{20, 23, false}, Region{40, 44, true}}) {
    SCOPED_TRACE(r.y0);
    AnimGraphic graphic;
    anim_graphic_init(graphic);
    graphic.cache_slot = graphics_cache_lookup(128, r.y0, 140, r.y1);
    graphic.set(0, 0, 1, 36, 4096, 0, 0);
    draw_.ot = psyq::ot_clear(draw_.ot_slot);
    graphic.draw(draw_, 0);
    EXPECT_EQ(Head(0) != nullptr, r.drawn);
    EXPECT_EQ(image_at(0, 128, r.y0), r.drawn);
  }
}

TEST_F(GraphicsCacheTest, FullCacheEvictsFromItsCursorOnlyImagesNotUsedThisFrame) {
  // 49 one-word images (4 x 1 pixels): the 48 entries fill, the 49th waits for a frame with room.
  std::vector<GraphicsSpriteRecipe> sprites;
  GraphicsSequenceRecipe sequence{kv::test::kLooping, 0, {}};
  for (int i = 0; i < 49; ++i) {
    sprites.push_back({4, 1, 0, 0, {static_cast<std::uint16_t>(0x100 + i)}});
    sequence.frames.push_back({static_cast<std::uint16_t>(i), 0});
  }
  GraphicsEntryRecipe entry = SpriteEntry(sprites);
  entry.sequences = {sequence};
  entry.patterns = {36};
  Install(kv::test::BuildGraphicsBlock({{entry}}));
  GraphicsCacheSlot* slot = graphics_cache_lookup(kTextBoxCacheX0, kTextBoxCacheY0, kTextBoxCacheX1, kTextBoxCacheY1);
  const auto draw_image = [&](int image) {
    AnimGraphic graphic;
    anim_graphic_init(graphic);
    graphic.cache_slot = slot;
    graphic.set(0, 0, 1, 36, 4096, 0, 0);
    graphic.select();
    graphic.frame = static_cast<std::int16_t>(image);
    draw_.ot = psyq::ot_clear(draw_.ot_slot);
    graphic.draw(draw_, 0);
    return Head(0) != nullptr;
  };
  NextFrame();
  for (int i = 0; i < 48; ++i) EXPECT_TRUE(draw_image(i)) << i;
  EXPECT_EQ(slot->evict, 0);     // advanced once per entry chosen, 48 times
  EXPECT_FALSE(draw_image(48));  // every entry is in use this frame

  NextFrame();
  EXPECT_TRUE(draw_image(48));  // takes entry 0, the eviction cursor's
  EXPECT_EQ(slot->evict, 1);
  EXPECT_EQ(slot->used[0], 1);
  EXPECT_EQ(ReadVram(449 + 48, 1, 1, 1), (std::vector<std::uint16_t>{0x100 + 48}));  // placed after the 48
  EXPECT_TRUE(draw_image(0));                                                        // image 0 comes back into entry 1
  EXPECT_EQ(slot->evict, 2);
  EXPECT_EQ(slot->used[1], 1);
}

}  // namespace
}  // namespace kv::game::menu
