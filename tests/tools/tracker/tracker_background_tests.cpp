// Tests of field-map backgrounds and their sprites: loading, errors, windows, colour tables and sprite drawing.
#include <gtest/gtest.h>

#include "disc/slz.h"
#include "tests/support/slz_encoder.h"
#include "tests/tools/tracker/tracker_fixtures.h"
#include "tools/tracker/tracker_background.h"
#include "tools/tracker/tracker_raster.h"
#include "tools/tracker/tracker_sprites.h"

namespace kv::tools {
namespace {

using kv::test::BackgroundSpec;
using kv::test::BackgroundSprite;
using kv::test::BuildBackgroundRecord;
using kv::test::BuildBackgroundSection;
using kv::test::BuildChunkContainer;

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

Background load(const kv::test::DiscRecipe& fixture, int map, std::string* error_out = nullptr) {
  auto disc = kv::test::OpenBuiltDisc(fixture);
  Background out;
  std::string error;
  const bool ok = load_map_background(disc->archive, map, out, error);
  if (error_out) *error_out = error;
  EXPECT_TRUE(ok || error_out) << error;
  return out;
}

TEST(TrackerBackground, DrawsFillAndSprite) {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  AddFieldMapFixture(fixture, 5);
  const Background b = load(fixture, 5);
  ASSERT_EQ(b.width, 32);
  ASSERT_EQ(b.height, 16);
  EXPECT_EQ(PixelAt(b, 0, 0), kFieldFill);
  EXPECT_EQ(PixelAt(b, 4, 4), kGreen);
  EXPECT_EQ(PixelAt(b, 11, 11), kGreen);
  EXPECT_EQ(PixelAt(b, 12, 12), kFieldFill);
}

TEST(TrackerBackground, Errors) {
  BackgroundSpec good;
  good.width = 8;
  good.height = 8;
  auto short_record = BuildBackgroundRecord(good);
  short_record.resize(299);
  BackgroundSpec zero = good;
  zero.width = 0;
  BackgroundSpec wide = good;
  wide.width = 4097;
  const struct {
    const char* name;
    int map;
    std::vector<std::uint8_t> entry;
    const char* error;
  } cases[] = {
      {"past the table", 2000, {}, "map 2000: no container on this disc"},
      {"unused entry", 6, {}, "map 6: no container on this disc"},
      {"no section of type 0", 7, BuildChunkContainer({{3, {1, 2, 3, 4}}}), "map 7: no background section"},
      {"record of 299 bytes", 7, BuildChunkContainer({{0, BuildBackgroundSection(short_record, {}, {})}}),
       "map 7: background section not readable"},
      {"no texture table", 7, BuildChunkContainer({{0, kv::test::BuildSlzBlock(0, BuildBackgroundRecord(good))}}),
       "map 7: background section not readable"},
      {"width 0", 7, BuildChunkContainer({{0, BuildBackgroundSection(BuildBackgroundRecord(zero), {}, {})}}),
       "map 7: no background"},
      {"width 4097", 7, BuildChunkContainer({{0, BuildBackgroundSection(BuildBackgroundRecord(wide), {}, {})}}),
       "map 7: no background"},
  };
  for (const auto& c : cases) {
    auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
    if (!c.entry.empty()) fixture.entries[3207 + static_cast<std::uint32_t>(c.map)] = c.entry;
    std::string error;
    load(fixture, c.map, &error);
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(TrackerBackground, ScrollLayerWindowsOverlapAndLaterWins) {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  BackgroundSpec bg;
  bg.width = 500;
  bg.height = 224;
  bg.colour = {8, 16, 24};
  bg.attributes.push_back({0, 0, 4, 4, 0, 0, 0, 100});
  bg.slots[0] = {1, 2};
  bg.layers.push_back({9, 0, 0, 100, 100});
  BackgroundSprite early;  // only in the window at scroll x 0, inside the overlap 180-319
  early.x = 200;
  early.left = -1;
  early.right = 1;
  early.top = -1;
  early.bottom = 1;
  BackgroundSprite late = early;  // only in the window at scroll x 180
  late.x = 400;
  late.left = 179;
  late.right = 181;
  BackgroundSprite left = early;  // only at scroll x 0, outside the overlap
  left.x = 10;
  bg.fixed = {early, late, left};
  kv::test::TexturePage page;
  page.page = 0;
  page.words.assign(64 * 4, 0x03E0);
  fixture.entries[3207 + 9] = BuildChunkContainer({{0, BuildBackgroundSection(BuildBackgroundRecord(bg), {page}, {})}});
  const Background b = load(fixture, 9);
  EXPECT_EQ(PixelAt(b, 11, 1), kGreen);
  EXPECT_EQ(PixelAt(b, 201, 1), kFieldFill);  // drawn by the first window, filled over by the second
  EXPECT_EQ(PixelAt(b, 401, 1), kGreen);
}

TEST(TrackerBackground, ColourTablesAndTexturePages) {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  BackgroundSpec bg;
  bg.width = 40;
  bg.height = 8;
  bg.colour = {8, 16, 24};
  // 4-bit sprites from slot 1 (page byte 1: column 576) with table x 16 (colour 16 on), row 480.
  bg.attributes.push_back({0, 0, 4, 4, 0, 1, 0, 100});    // indices 0 -> colour 16, zeroed by kind 0
  bg.attributes.push_back({4, 0, 4, 4, 0, 1, 0, 100});    // indices 1 -> colour 17, white
  bg.attributes.push_back({120, 0, 8, 4, 0, 0, 0, 100});  // slot 9: 15-bit page P = 9, Z = 1
  bg.slots[1] = {1, 0};
  bg.slots[9] = {1, 2};
  BackgroundSprite a;
  a.attribute = 0;
  a.slot = 1;
  BackgroundSprite w = a;
  w.attribute = 1;
  w.x = 8;
  BackgroundSprite r;
  r.attribute = 2;
  r.slot = 9;
  r.x = 20;
  bg.fixed = {a, w, r};
  kv::test::TexturePage four;
  four.page = 1;
  four.words.assign(64 * 4, 0);
  for (int row = 0; row < 4; ++row) four.words[static_cast<std::size_t>(row * 64 + 1)] = 0x1111;
  kv::test::TexturePage direct;
  direct.page = 9;
  direct.size = 1;
  direct.words.assign(128 * 4, 0x001F);
  kv::test::ColourTableRecord table;
  table.kind = 0;
  table.colours.fill(0x7FFF);
  fixture.entries[3207 + 3] =
      BuildChunkContainer({{0, BuildBackgroundSection(BuildBackgroundRecord(bg), {four, direct}, {table})}});
  const Background b = load(fixture, 3);
  EXPECT_EQ(PixelAt(b, 1, 1), kFieldFill);  // colour 16 of a kind-0 table became transparent
  EXPECT_EQ(PixelAt(b, 9, 1), kWhite);      // colour 17 kept
  EXPECT_EQ(PixelAt(b, 20, 1), kRed);       // texels of the 128-wide page at columns 696-703, rows 256 on
  EXPECT_EQ(PixelAt(b, 27, 3), kRed);
}

TEST(TrackerBackground, ChainReaderFindsWhatTheWalkFromTheStartFinds) {
  constexpr std::uint32_t kBlocks = 300;
  std::vector<std::vector<std::uint8_t>> blocks;
  for (std::uint32_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(kv::test::BuildSlzBlock(static_cast<std::uint8_t>(i % 3),
                                             std::vector<std::uint8_t>(i % 7 + 1, static_cast<std::uint8_t>(i))));
  }
  const std::vector<std::uint8_t> whole = kv::test::BuildSlzChain(blocks);
  std::vector<std::uint8_t> broken = whole;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < 200; ++i) at += blocks[i].size();
  broken[at] = 'X';  // block 200's header loses its magic: the chain breaks there
  for (const std::vector<std::uint8_t>* data : {&whole, static_cast<const std::vector<std::uint8_t>*>(&broken)}) {
    SlzChainReader reader(*data, 0);
    for (std::uint32_t n = 0; n < kBlocks + 3; ++n) {
      const auto want = kv::disc::slz_find_block(*data, 0, n);
      const auto got = reader.find(n);
      ASSERT_EQ(got.has_value(), want.has_value()) << n;
      if (want) {
        EXPECT_EQ(got->offset, want->offset) << n;
      }
      EXPECT_EQ(reader.load(n), kv::disc::slz_load_entry(*data, 0, n)) << n;
    }
    // One pass: every header was read once (the breaking one once per ask past it), never from the start again.
    EXPECT_LE(reader.headers_read(), data == &whole ? kBlocks : 200u + 2 * (kBlocks + 3 - 200));
    // Going back starts over.
    const std::uint64_t before = reader.headers_read();
    ASSERT_TRUE(reader.find(1));
    EXPECT_EQ(reader.headers_read(), before + 2);
  }
}

TEST(TrackerBackground, LongPageChainDrawsAsItsLastPage) {
  // 20,000 texture pages for the same slot, the earlier ones red and the last green: the later page wins, as
  // when each page's block was looked up on its own, and the chain is walked once (a walk from the start for
  // every page would read 200 million headers).
  constexpr std::size_t kPages = 20000;
  auto with_pages = [](std::size_t count) {
    auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
    BackgroundSpec bg;
    bg.width = 32;
    bg.height = 16;
    bg.colour = {8, 16, 24};
    bg.attributes.push_back({0, 0, 4, 1, 0, 0, 0, 100});
    BackgroundSprite sprite;
    sprite.x = 4;
    sprite.y = 4;
    bg.fixed.push_back(sprite);
    bg.slots[0] = {1, 2};
    kv::test::TexturePage red;  // the sprite's four texels only, stored: the section stays near 700 KB
    red.page = 0;
    red.slz_type = 0;
    red.words.assign(4, 0x001F);
    kv::test::TexturePage green = red;
    green.words.assign(4, 0x03E0);
    std::vector<kv::test::TexturePage> pages(count - 1, red);
    pages.push_back(green);
    fixture.entries[3207 + 5] =
        BuildChunkContainer({{0, BuildBackgroundSection(BuildBackgroundRecord(bg), pages, {})}});
    return fixture;
  };
  const Background many = load(with_pages(kPages), 5);
  const Background one = load(with_pages(1), 5);
  ASSERT_EQ(many.width, 32);
  EXPECT_EQ(PixelAt(many, 4, 4), kGreen);
  EXPECT_EQ(PixelAt(many, 7, 4), kGreen);
  EXPECT_EQ(PixelAt(many, 8, 4), kFieldFill);
  EXPECT_EQ(many.pixels, one.pixels);
}

// Sprite-level checks against a VRAM image filled by hand: texel u of row 0 at column 512 + u is u + 1.
struct SpriteFixture {
  std::vector<std::uint16_t> vram = std::vector<std::uint16_t>(kVramWords, 0);
  std::vector<std::uint16_t> target = std::vector<std::uint16_t>(64 * 8, 0);
  SpriteFixture() {
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 8; ++v)
        vram[static_cast<std::size_t>(v * kVramWidth + 512 + u)] = static_cast<std::uint16_t>(u + 1);
    }
  }
  std::uint16_t px(int x, int y) const { return target[static_cast<std::size_t>(y * 64 + x)]; }
  void draw(const BackgroundSpec& bg, int sx = 0, int sy = 0, bool whole = true) {
    std::vector<SpriteDrawRecord> list;
    collect_background_sprites(BuildBackgroundRecord(bg), sx, sy, whole, list);
    draw_background_sprites(list, target, 64, vram, 0, 0, 64, 8);
  }
};

BackgroundSpec sprite_spec(kv::test::BackgroundAttribute attribute, BackgroundSprite sprite) {
  BackgroundSpec bg;
  bg.width = 64;
  bg.height = 8;
  bg.slots[0] = {1, 2};
  bg.attributes.push_back(attribute);
  bg.fixed.push_back(sprite);
  return bg;
}

TEST(TrackerSprites, ScaleAndMirror) {
  BackgroundSprite s;
  s.x = 8;
  SpriteFixture scaled;
  scaled.draw(sprite_spec({0, 0, 16, 1, 0, 0, 0, 200}, s));
  EXPECT_EQ(scaled.px(8, 0), 1);
  EXPECT_EQ(scaled.px(9, 0), 1);
  EXPECT_EQ(scaled.px(10, 0), 2);
  EXPECT_EQ(scaled.px(39, 0), 16);
  EXPECT_EQ(scaled.px(40, 0), 0);
  SpriteFixture mirrored;
  mirrored.draw(sprite_spec({0, 0, 16, 1, 8, 0, 0, 100}, s));
  EXPECT_EQ(mirrored.px(6, 0), 0);
  EXPECT_EQ(mirrored.px(7, 0), 16);  // texel 15
  EXPECT_EQ(mirrored.px(22, 0), 2);  // texel 15 + (-15 x 15) / 16 = 1
  EXPECT_EQ(mirrored.px(23, 0), 0);
}

TEST(TrackerSprites, OrderVisibilityAndBadAttributes) {
  BackgroundSpec bg = sprite_spec({0, 0, 4, 1, 0, 0, 0, 100}, {});
  bg.attributes.push_back({10, 0, 4, 1, 0, 0, 0, 100});
  BackgroundSprite second;
  second.attribute = 1;
  bg.fixed.push_back(second);
  SpriteFixture same;
  same.draw(bg);
  EXPECT_EQ(same.px(0, 0), 1);  // the first collected is drawn last
  bg.fixed[1].layer = 1;
  SpriteFixture keyed;
  keyed.draw(bg);
  EXPECT_EQ(keyed.px(0, 0), 11);  // a higher layer byte draws later
  BackgroundSprite bad;
  bad.attribute = 40;  // past the end of the record: width and height 0
  SpriteFixture none;
  none.draw(sprite_spec({0, 0, 4, 1, 0, 0, 0, 100}, bad));
  EXPECT_EQ(none.px(0, 0), 0);
  BackgroundSprite narrow;
  narrow.left = -1;
  narrow.right = 1;
  SpriteFixture at0, at1;
  at0.draw(sprite_spec({0, 0, 4, 1, 0, 0, 0, 100}, narrow), 0, 0, false);
  at1.draw(sprite_spec({0, 0, 4, 1, 0, 0, 0, 100}, narrow), 1, 0, false);
  EXPECT_EQ(at0.px(0, 0), 1);
  EXPECT_EQ(at1.px(1, 0), 0);
}

TEST(TrackerSprites, LayerRatesFollowScreenOrBackground) {
  for (const int rate : {0, 100}) {
    BackgroundSpec bg = sprite_spec({0, 0, 4, 1, 0, 0, 0, 100}, {});
    bg.fixed.clear();
    BackgroundSprite s;
    s.x = 2;
    s.layer = 3;
    bg.layered.push_back(s);
    bg.layers.push_back({3, 0, 0, static_cast<std::int16_t>(rate), static_cast<std::int16_t>(rate)});
    std::vector<SpriteDrawRecord> list;
    collect_background_sprites(BuildBackgroundRecord(bg), 10, 0, false, list);
    ASSERT_EQ(list.size(), 1u) << rate;
    EXPECT_EQ(list[0].x0, rate == 0 ? 12 : 2) << rate;
  }
}

}  // namespace
}  // namespace kv::tools
