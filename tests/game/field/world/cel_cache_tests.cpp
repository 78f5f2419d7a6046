// Tests of the cel caches: shelf placement, hits, eviction of slots not used in the last two frames and its
// rollback, the uploads of cels and palettes with the semi-transparency marking, the 256-colour palette rows,
// the scaled cache's transparent upload of cels it does not resample, and the bilinear resampler with its weights.
#include "game/field/world/cel_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "disc/file_image.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "tests/game/field/current_archive.h"
#include "tests/game/field/video_memory.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/sprite_pack_builder.h"

namespace kv::game::field {
namespace {

using kv::test::Colour15;
using kv::test::SpriteGraphicsSpec;
using kv::test::SpritePackBuilder;
using kv::test::SpriteSetSpec;

constexpr std::uint16_t kStale = 0xABAB;

class CelCaches : public ::testing::Test {
 protected:
  void SetUp() override {
    psyq::gpu_state_reset();
    kv::runtime::warn_once_reset();
    kv::disc::file_image_reset();  // no field image: the computed weights
    cel_weight_table_reset();
  }
  void TearDown() override {
    psyq::gpu_state_reset();
    kv::runtime::warn_once_reset();
  }
  /// Distinct cels for the placement tests: their contents do not matter, only their places.
  PackPtr cel(int n) { return PackPtr{&scratch_pack_, static_cast<std::uint64_t>(n) * 64}; }
  PackPtr palette() { return PackPtr{&scratch_pack_, 60000}; }
  int get(int w, int h, int n, int blend = 0, bool eight = false) {
    std::uint32_t rect = 0;
    std::uint16_t clut = 0;
    return palette_cel_cache_get(cache_, rect, eight, clut, cel(n), palette(), w, h, blend);
  }
  static bool reported(const std::string& key) { return kv::runtime::warned_keys().count(key) != 0; }

  std::vector<std::uint8_t> scratch_pack_ = std::vector<std::uint8_t>(65536, 0x11);
  PaletteCelCache cache_;
};

// ---- Palette cache: placement ----

TEST_F(CelCaches, PaletteCachePlacesCelsOnShelves) {
  struct Step {
    int width, height;
    bool eight;
    std::uint32_t rect;
    std::uint16_t clut;
    int slot;
  };
  // Rectangles are halfwords from x 320 and rows from y 256: a 4-bit cel takes W / 4, an 8-bit one W / 2.
  const Step steps[] = {
      {16, 8, false, 0x09050101, 0x7F00, 0},     // (321, 257): x 1-5, y 1-9
      {40, 20, false, 0x150F0105, 0x7F01, 1},    // beside it: x 5-15
      {100, 10, true, 0x1F331501, 500 * 64, 2},  // 335 + 50 reaches 383: a new shelf at y 257 + 20
      {4, 4, false, 0x19341533, 0x7F03, 3},      // beside it on the second shelf
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    std::uint32_t rect = 0;
    std::uint16_t clut = 0;
    EXPECT_EQ(
        palette_cel_cache_get(cache_, rect, s.eight, clut, cel(static_cast<int>(i)), palette(), s.width, s.height, 0),
        s.slot);
    EXPECT_EQ(rect, s.rect);
    EXPECT_EQ(clut, s.clut);
    EXPECT_EQ(cache_.slots[static_cast<std::size_t>(s.slot)].mark, kCelSlotInUse);
  }
  EXPECT_EQ(cache_.cursor_x, 372);
  EXPECT_EQ(cache_.cursor_y, 277);
  EXPECT_EQ(cache_.shelf_height, 10);
}

TEST_F(CelCaches, AHitReturnsTheSlotWithoutUploadingAgain) {
  ASSERT_EQ(get(16, 8, 0), 0);
  const std::uint16_t first = vram(321, 257);
  psyq::gpu_state().vram[257 * psyq::kVramWidth + 321] = kStale;
  ScaledCelCache scaled;
  cel_caches_age(scaled, cache_);
  std::uint32_t rect = 0;
  std::uint16_t clut = 0;
  EXPECT_EQ(palette_cel_cache_get(cache_, rect, false, clut, cel(0), palette(), 16, 8, 0), 0);
  EXPECT_EQ(rect, 0x09050101u);
  EXPECT_EQ(clut, 0x7F00);
  EXPECT_EQ(cache_.slots[0].mark, kCelSlotInUse);
  EXPECT_EQ(vram(321, 257), kStale);  // not uploaded again
  EXPECT_NE(first, kStale);
}

TEST_F(CelCaches, ACelDrawnWithAnotherBlendTakesAnotherSlot) {
  EXPECT_EQ(get(16, 8, 0, 0), 0);
  EXPECT_EQ(get(16, 8, 0, 2), 1);
  EXPECT_EQ(get(16, 8, 0, 0), 0);
  EXPECT_EQ(get(16, 8, 0, 2), 1);
}

// ---- Palette cache: eviction ----

TEST_F(CelCaches, AFullCacheDrawsNothingUntilItsSlotsAreTwoFramesOld) {
  ScaledCelCache scaled;
  for (int n = 0; n < kCelCacheSlots; ++n) ASSERT_EQ(get(4, 1, n), n);
  EXPECT_EQ(get(4, 1, 40), -1);  // all 32 in use this frame
  cel_caches_age(scaled, cache_);
  EXPECT_EQ(get(4, 1, 40), -1);  // used in the previous frame
  cel_caches_age(scaled, cache_);
  EXPECT_EQ(get(4, 1, 40), 0);  // the next victim, slot 0, is taken
  EXPECT_EQ(cache_.next_victim, 1);
  EXPECT_EQ(get(4, 1, 1), 1);  // its neighbours still hit
  EXPECT_EQ(get(4, 1, 0), 2);  // cel 0 lost its slot and takes the next unmarked one
}

TEST_F(CelCaches, AFailedPlacementPutsTheEvictedSlotsBack) {
  // Four cels of 15 x 250 halfwords fill the first shelf; two frames later B, C and D are drawn again.
  ScaledCelCache scaled;
  for (int n = 0; n < 4; ++n) ASSERT_EQ(get(60, 250, n), n);
  cel_caches_age(scaled, cache_);
  cel_caches_age(scaled, cache_);
  for (int n = 1; n < 4; ++n) cache_.touch(n);
  // E (16 wide) wraps onto A and B: A could go but B is in use, and every further spot meets B, C or D.
  EXPECT_EQ(get(64, 250, 9), -1);
  EXPECT_EQ(cache_.slots[4].key, 0u);
  std::uint32_t rect = 0;
  std::uint16_t clut = 0;
  EXPECT_EQ(palette_cel_cache_get(cache_, rect, false, clut, cel(0), palette(), 60, 250, 0), 0);  // A kept
  EXPECT_EQ(rect, 0xFB100101u);
}

TEST_F(CelCaches, AgingAndFlushing) {
  ScaledCelCache scaled;
  ASSERT_EQ(get(16, 8, 0), 0);
  cache_.slots[5].mark = 2;  // no key: not aged
  cel_caches_age(scaled, cache_);
  EXPECT_EQ(cache_.slots[0].mark, 1);
  EXPECT_EQ(cache_.slots[5].mark, 2);
  cache_.flush();
  EXPECT_EQ(cache_.slots[0].key, 0u);
  EXPECT_EQ(cache_.slots[0].mark, 1);  // marks stay
  EXPECT_EQ(cache_.cursor_x, 321);
  EXPECT_EQ(cache_.cursor_y, 257);
  EXPECT_EQ(cache_.shelf_height, 0);
}

// ---- Palette cache: uploads ----

/// A pack with one 4-bit cel (8 x 2, texels 0-15) and a 16-colour palette.
struct UploadFixture {
  std::vector<std::uint8_t> bytes;
  PackPtr pixels;
  PackPtr colours;
  explicit UploadFixture(const std::vector<std::uint16_t>& palette) {
    SpriteSetSpec set = kv::test::SimpleSpriteSet(1, 0, 0, {0});
    set.graphics[0].colours = palette;
    set.graphics[0].cels[0] = kv::test::Cel(8, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    SpritePackBuilder pack;
    pack.set(set);
    bytes = pack.bytes();
    const auto g = pack.layout().sets[0].graphics[0];
    pixels = PackPtr{&bytes, g.cel_pixels[0]};
    colours = PackPtr{&bytes, g.palette_block + 4};
  }
};

TEST_F(CelCaches, AMissUploadsTheCelAndItsPalette) {
  UploadFixture f(kv::test::GreyPalette16());
  // Fill the cache's first slots so the cel lands in slot 17, whose palette goes to row 509.
  for (int n = 0; n < 17; ++n) ASSERT_EQ(get(4, 1, n), n);
  std::uint32_t rect = 0;
  std::uint16_t clut = 0;
  ASSERT_EQ(palette_cel_cache_get(cache_, rect, false, clut, f.pixels, f.colours, 8, 2, 0), 17);
  EXPECT_EQ(clut, 0x7F41);
  // 2 halfwords a row: texels 0-3 and 4-7, then 8-11 and 12-15.
  EXPECT_EQ(vram(338, 257), 0x3210);
  EXPECT_EQ(vram(339, 257), 0x7654);
  EXPECT_EQ(vram(338, 258), 0xBA98);
  EXPECT_EQ(vram(339, 258), 0xFEDC);
  // Palette at (16, 509); colours 1-15 got the semi-transparency bit (no colour 1-14 had it), in the pack too.
  EXPECT_EQ(vram(16, 509), 0);
  EXPECT_EQ(vram(17, 509), Colour15(1, 1, 1, true));
  EXPECT_EQ(vram(31, 509), Colour15(29, 29, 29, true));
  EXPECT_EQ(f.colours.u16(2), Colour15(1, 1, 1, true));
}

TEST_F(CelCaches, SemiTransparencyMarkingOfA16ColourPalette) {
  struct Case {
    const char* name;
    int semi_colour;  // a colour 1-15 already semi-transparent, 0 none
    int blend;
    bool marked;
  };
  const Case cases[] = {
      {"none semi, no blend", 0, 0, true},
      {"colour 3 semi, no blend", 3, 0, false},
      {"colour 3 semi, blend", 3, 2, true},
      {"only colour 15 semi, no blend", 15, 0, true},  // colour 15 is not looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_ = PaletteCelCache{};
    std::vector<std::uint16_t> colours = kv::test::GreyPalette16();
    if (c.semi_colour) colours[static_cast<std::size_t>(c.semi_colour)] |= 0x8000;
    UploadFixture f(colours);
    std::uint32_t rect = 0;
    std::uint16_t clut = 0;
    ASSERT_EQ(palette_cel_cache_get(cache_, rect, false, clut, f.pixels, f.colours, 8, 2, c.blend), 0);
    EXPECT_EQ((f.colours.u16(2 * 5) & 0x8000) != 0, c.marked);
    EXPECT_EQ(f.colours.u16(0), 0);  // colour 0 never
  }
}

TEST_F(CelCaches, EightBitPalettesTakeOneRowEachUpToTwelveAFrame) {
  ScaledCelCache scaled;
  for (int n = 0; n < 12; ++n) {
    std::uint32_t rect = 0;
    std::uint16_t clut = 0;
    // The first eight take rows 500 to 507; a hit takes a row as well.
    const int cel_number = n == 9 ? 0 : n;
    ASSERT_GE(palette_cel_cache_get(cache_, rect, true, clut, cel(cel_number), palette(), 16, 4, 0), 0);
    EXPECT_EQ(clut, (500 + n) * 64);
  }
  EXPECT_FALSE(reported("cel_cache:palette_rows"));
  // A 13th would need row 512: that sprite is refused, for a hit and a miss alike.
  EXPECT_EQ(get(16, 4, 20, 0, true), -1);
  EXPECT_EQ(get(16, 4, 1, 0, true), -1);
  EXPECT_TRUE(reported("cel_cache:palette_rows"));
  EXPECT_EQ(get(16, 4, 21, 0, false), 11);  // 16-colour cels go on (the refused ones took no slot)
  cel_caches_age(scaled, cache_);
  std::uint32_t rect = 0;
  std::uint16_t clut = 0;
  EXPECT_GE(palette_cel_cache_get(cache_, rect, true, clut, cel(20), palette(), 16, 4, 0), 0);
  EXPECT_EQ(clut, 500 * 64);
}

// ---- Scaled cache ----

class ScaledCache : public CelCaches {
 protected:
  int get_scaled(const UploadFixture& f, std::int32_t sx, std::int32_t sy, int dw, int dh, CelRect& rect) {
    return scaled_cel_cache_get(scaled_, rect, scratch_, f.pixels, f.colours, sx, sy, 8 * 4096, 2 * 4096, dw, dh, 0, 0);
  }
  std::vector<std::uint8_t> scratch_bytes_ = std::vector<std::uint8_t>(8192, 0xAB);
  std::span<std::uint8_t> scratch_{scratch_bytes_};
  ScaledCelCache scaled_;
};

TEST_F(ScaledCache, ACelNotEnlargedUploadsTransparentTexels) {
  // At one pixel wide or high the cel is not resampled; the rectangle it gets must not show the scratch
  // space's old bytes.
  UploadFixture f(kv::test::GreyPalette16());
  struct Case {
    std::int32_t sx, sy;
    int dw, dh;
  };
  const Case cases[] = {{4096, 2 * 4096, 1, 2}, {8 * 4096, 4096, 8, 1}, {2048, 2048, 1, 1}};
  int x = 321;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << " x " << c.sy);
    for (int y = 1; y < 1 + c.dh; ++y)
      for (int i = 0; i < c.dw; ++i) psyq::gpu_state().vram[static_cast<std::size_t>(y) * 1024 + x + i] = 0x1234;
    CelRect rect;
    ASSERT_GE(get_scaled(f, c.sx, c.sy, c.dw, c.dh, rect), 0);
    EXPECT_EQ(rect, (CelRect{static_cast<std::int16_t>(x - 320), 1, static_cast<std::int16_t>(x - 320 + c.dw),
                             static_cast<std::int16_t>(1 + c.dh)}));
    for (int y = 1; y < 1 + c.dh; ++y)
      for (int i = 0; i < c.dw; ++i) EXPECT_EQ(vram(x + i, y), 0) << "at " << x + i << "," << y;
    x += c.dw;
  }
}

TEST_F(ScaledCache, AnEnlargedCelIsResampledIntoTheScratchAndUploaded) {
  UploadFixture f(kv::test::GreyPalette16());
  CelRect rect;
  const std::size_t before = scratch_.size();
  // 1:1 (8 x 2 texels drawn 8 x 2 pixels): each pixel is its texel's colour, opaque; index 0, and a texel whose
  // right neighbour is 0, are transparent.
  ASSERT_EQ(get_scaled(f, 8 * 4096, 2 * 4096, 8, 2, rect), 0);
  EXPECT_EQ(rect, (CelRect{1, 1, 9, 3}));
  EXPECT_EQ(vram(321, 1), 0);                              // texel 0
  EXPECT_EQ(vram(322, 1), Colour15(1, 1, 1) | 0x8000);     // texel 1 (grey 1)
  EXPECT_EQ(vram(328, 1), Colour15(13, 13, 13) | 0x8000);  // texel 7
  EXPECT_EQ(vram(321, 2), Colour15(15, 15, 15) | 0x8000);  // texel 8
  EXPECT_EQ(vram(328, 2), 0);  // texel 15's right neighbour lies past the pack's end: index 0
  // The scratch advanced by (8 x 2 x 2 + 2) rounded down to 4.
  EXPECT_EQ(before - scratch_.size(), 32u);
}

TEST_F(ScaledCache, KeyedByCelAndDrawnSize) {
  UploadFixture f(kv::test::GreyPalette16());
  CelRect a;
  CelRect b;
  CelRect c;
  EXPECT_EQ(get_scaled(f, 8 * 4096, 2 * 4096, 8, 2, a), 0);
  EXPECT_EQ(get_scaled(f, 16 * 4096, 2 * 4096, 16, 2, b), 1);
  EXPECT_EQ(b, (CelRect{9, 1, 25, 3}));
  const std::size_t left = scratch_.size();
  EXPECT_EQ(get_scaled(f, 8 * 4096, 2 * 4096, 8, 2, c), 0);
  EXPECT_EQ(c, a);
  EXPECT_EQ(scratch_.size(), left);  // a hit resamples nothing
}

TEST_F(ScaledCache, AScratchTooSmallForTheImageDrawsNothing) {
  UploadFixture f(kv::test::GreyPalette16());
  std::span<std::uint8_t> small = scratch_.first(16);
  CelRect rect;
  EXPECT_EQ(scaled_cel_cache_get(scaled_, rect, small, f.pixels, f.colours, 8 * 4096, 2 * 4096, 8 * 4096, 2 * 4096, 8,
                                 2, 0, 0),
            -1);
  EXPECT_TRUE(reported("cel_cache:scratch"));
  EXPECT_EQ(scaled_.slots[0].key.pixels, 0u);
}

TEST_F(CelCaches, ResampleEnlargesBilinearly) {
  // A 4 x 2 cel (texels 1-4 over 5-8, grey k = 2k - 1) drawn twice as wide: every second pixel lies halfway
  // between two texels and takes their mean. The computed weights give 16 + 16 at the half.
  SpriteSetSpec set = kv::test::SimpleSpriteSet(1, 0, 0, {0});
  set.graphics[0].cels[0] = kv::test::Cel(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  SpritePackBuilder pack;
  pack.set(set);
  std::vector<std::uint8_t> bytes = pack.bytes();
  const auto g = pack.layout().sets[0].graphics[0];
  std::vector<std::uint16_t> out(16, 0);
  cel_resample(out, 8, 2, PackPtr{&bytes, g.cel_pixels[0]}, PackPtr{&bytes, g.palette_block + 4}, 8 * 4096, 2 * 4096,
               4 * 4096, 2 * 4096, 0, 0);
  std::vector<std::uint16_t> expected;
  for (int k = 1; k <= 14; ++k) expected.push_back(Colour15(k, k, k) | 0x8000);
  // The two pixels over texel 8 are transparent: its right neighbour lies past the pack's end (index 0).
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(out, expected);
}

TEST_F(CelCaches, ResampleWeightsComeFromTheFieldImageOnlyWhenItHoldsATable) {
  // The cel of the test above drawn twice as wide: its second pixel lies halfway between grey 1 and grey 3. An
  // image whose bytes there cannot be weights (zeros where an image lacks the table, which drew every resampled
  // sprite black, or sums that run into the next channel) gives way to the computed table and its mean.
  struct Case {
    const char* name;
    bool image;
    std::uint32_t entry;  // every entry of the image's table
    std::uint16_t halfway;
    bool reported;
  };
  const Case cases[] = {
      {"no field image", false, 0, Colour15(2, 2, 2), true},
      {"an image without the table", true, 0, Colour15(2, 2, 2), true},
      {"the image's table (nearest texel)", true, 32, Colour15(1, 1, 1), false},
      {"weights that overflow a channel", true, 63, Colour15(2, 2, 2), true},
  };
  SpriteSetSpec set = kv::test::SimpleSpriteSet(1, 0, 0, {0});
  set.graphics[0].cels[0] = kv::test::Cel(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  SpritePackBuilder pack;
  pack.set(set);
  std::vector<std::uint8_t> bytes = pack.bytes();
  const auto g = pack.layout().sets[0].graphics[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::disc::file_image_reset();
    cel_weight_table_reset();
    kv::runtime::warn_once_reset();
    std::unique_ptr<kv::test::BuiltDisc> disc;
    if (c.image) {
      kv::test::FieldProgramImage image;
      for (std::uint32_t i = 0; i < 32 * 32; ++i)
        image.put_u32(kv::test::FieldProgramImage::kResampleWeights + 4 * i, c.entry);
      kv::test::DiscRecipe recipe;
      recipe.entries[3100] = image.entry();
      disc = kv::test::OpenBuiltDisc(recipe);
      current_archive() = {&disc->archive, 1};
      kv::disc::set_current_archive_source(current_archive_source);
    }
    std::vector<std::uint16_t> out(16, 0);
    cel_resample(out, 8, 2, PackPtr{&bytes, g.cel_pixels[0]}, PackPtr{&bytes, g.palette_block + 4}, 8 * 4096, 2 * 4096,
                 4 * 4096, 2 * 4096, 0, 0);
    EXPECT_EQ(out[0], Colour15(1, 1, 1) | 0x8000);
    EXPECT_EQ(out[1], c.halfway | 0x8000);
    EXPECT_EQ(reported("cel_cache:weights"), c.reported);
    kv::disc::file_image_reset();
    cel_weight_table_reset();
    current_archive() = {};
  }
}

TEST_F(CelCaches, ResampleOnlyWhenEnlargedInBothAxes) {
  UploadFixture f(kv::test::GreyPalette16());
  struct Case {
    std::int32_t sx, sy;
    bool writes;
  };
  const Case cases[] = {
      {8 * 4096, 2 * 4096, true}, {4096, 2 * 4096, false}, {8 * 4096, 4096, false}, {4097, 4097, true}};
  for (const Case& c : cases) {
    std::vector<std::uint16_t> out(16, kStale);
    cel_resample_if_enlarged(out, 8, 2, f.pixels, f.colours, c.sx, c.sy, 8 * 4096, 2 * 4096, 0, 0);
    EXPECT_EQ(out[1] != kStale, c.writes) << c.sx << " x " << c.sy;
  }
}

TEST_F(CelCaches, Upload16ColoursGivesTheClutWord) {
  UploadFixture f(kv::test::GreyPalette16());
  EXPECT_EQ(upload_palette16(f.colours, 32, 508), 2 + 508 * 64);
  EXPECT_EQ(vram(33, 508), Colour15(1, 1, 1));
  EXPECT_EQ(vram(47, 508), Colour15(29, 29, 29));
}

}  // namespace
}  // namespace kv::game::field
