// Tests of the PNG writer and encoders: exact bytes of the stored writer, pixels through an independent decoder.
#include "disc/png.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::disc {
namespace {

std::vector<std::uint32_t> seeded_pixels(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> v(n);
  for (auto& p : v) p = rng();
  return v;
}

std::vector<std::uint32_t> opaque(std::vector<std::uint32_t> pixels) {
  for (auto& p : pixels) p |= 0xFF000000u;
  return pixels;
}

TEST(PngWriter, OnePixelFileIsExact) {
  test::TempDir dir;
  const auto path = dir / "one.png";
  const std::uint32_t pixel = 0x80402010u;  // red 0x10, green 0x20, blue 0x40, alpha 0x80
  ASSERT_TRUE(png_write_rgba(path, std::span(&pixel, 1), 1, 1));
  const auto file = test::read_file(path);
  ASSERT_EQ(file.size(), 73u);
  // IDAT data: zlib header, one final stored block of 5 bytes, the raw row, Adler-32 0x01A500F1.
  const std::vector<std::uint8_t> idat = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00,
                                          0x10, 0x20, 0x40, 0x80, 0x01, 0xA5, 0x00, 0xF1};
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 41, file.begin() + 57), idat);
  const std::vector<std::uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 12, file.end()), iend);
  const auto png = test::decode_png(file);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->colour_type, 6);
  EXPECT_EQ(png->pixels, std::vector<std::uint32_t>{pixel});
}

TEST(PngWriter, LargeImagesSplitIntoStoredBlocks) {
  test::TempDir dir;
  const auto path = dir / "big.png";
  // 100 rows of 1 + 800 bytes: 80,100 raw bytes, a block of 65,535 and a final one of 14,565.
  const auto pixels = seeded_pixels(200 * 100, 7);
  ASSERT_TRUE(png_write_rgba(path, pixels, 200, 100));
  const auto file = test::read_file(path);
  const std::size_t first = 41 + 2;
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + first, file.begin() + first + 5),
            (std::vector<std::uint8_t>{0x00, 0xFF, 0xFF, 0x00, 0x00}));
  const std::size_t second = first + 5 + 65535;
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + second, file.begin() + second + 5),
            (std::vector<std::uint8_t>{0x01, 0xE5, 0x38, 0x1A, 0xC7}));
  const auto png = test::decode_png(file);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->pixels, pixels);
}

TEST(PngWriter, CapturesWithoutFsyncWriteTheSameFile) {
  test::TempDir dir;
  const auto pixels = seeded_pixels(64 * 48, 11);
  test::write_file(dir / "nosync.png", std::string_view("old"));
  ASSERT_TRUE(png_write_rgba(dir / "sync.png", pixels, 64, 48, runtime::FileSync::kToDisk));
  ASSERT_TRUE(png_write_rgba(dir / "nosync.png", pixels, 64, 48, runtime::FileSync::kNone));
  const auto synced = test::read_file(dir / "sync.png");
  EXPECT_EQ(test::read_file(dir / "nosync.png"), synced);
  EXPECT_FALSE(std::filesystem::exists(dir / "nosync.png.tmp"));
  const auto png = test::decode_png(synced);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->pixels, pixels);
  EXPECT_FALSE(png_write_rgba(dir / "missing" / "x.png", pixels, 64, 48, runtime::FileSync::kNone));
}

TEST(PngWriter, EmptyDimensions) {
  test::TempDir dir;
  // Height 0: no rows, one empty final stored block.
  ASSERT_TRUE(png_write_rgba(dir / "h0.png", {}, 5, 0));
  const auto h0 = test::read_file(dir / "h0.png");
  EXPECT_EQ(std::vector<std::uint8_t>(h0.begin() + 43, h0.begin() + 48),
            (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0xFF, 0xFF}));
  ASSERT_TRUE(test::decode_png(h0).has_value());
  // Width 0: one filter byte per row.
  ASSERT_TRUE(png_write_rgba(dir / "w0.png", {}, 0, 3));
  const auto w0 = test::decode_png(test::read_file(dir / "w0.png"));
  ASSERT_TRUE(w0.has_value());
  EXPECT_EQ(w0->filters.size(), 3u);
}

TEST(PngWriter, RefusesTooFewPixelsAndUnwritablePaths) {
  test::TempDir dir;
  const std::vector<std::uint32_t> three(3, 0);
  EXPECT_FALSE(png_write_rgba(dir / "short.png", three, 2, 2));
  EXPECT_FALSE(std::filesystem::exists(dir / "short.png"));
  EXPECT_FALSE(png_write_rgba(dir / "missing" / "x.png", three, 3, 1));
  EXPECT_TRUE(png_encode_rgb(three, 2, 2).empty());
  EXPECT_TRUE(png_encode_rgba(three, 4, 1).empty());
}

TEST(PngEncoder, PixelsSurviveAnIndependentDecoder) {
  struct Size {
    std::uint32_t w, h;
  };
  for (Size s : {Size{1, 1}, Size{3, 2}, Size{17, 5}, Size{64, 64}, Size{300, 7}}) {
    const auto random = seeded_pixels(static_cast<std::size_t>(s.w) * s.h, s.w * 131 + s.h);
    std::vector<std::uint32_t> gradient(random.size());
    for (std::uint32_t y = 0; y < s.h; ++y) {
      for (std::uint32_t x = 0; x < s.w; ++x)
        gradient[y * s.w + x] = (x * 5) | ((y * 3) << 8) | ((x + y) << 16) | (x << 24);
    }
    for (const std::vector<std::uint32_t>* pixels :
         std::initializer_list<const std::vector<std::uint32_t>*>{&random, &gradient}) {
      const auto rgba = test::decode_png(png_encode_rgba(*pixels, s.w, s.h));
      ASSERT_TRUE(rgba.has_value()) << s.w << "x" << s.h;
      EXPECT_EQ(rgba->colour_type, 6);
      EXPECT_EQ(rgba->pixels, *pixels);
      // The RGB file drops the alpha byte.
      const auto rgb = test::decode_png(png_encode_rgb_into(*pixels, s.w, s.h));
      ASSERT_TRUE(rgb.has_value());
      EXPECT_EQ(rgb->colour_type, 2);
      EXPECT_EQ(rgb->pixels, opaque(*pixels));
    }
  }
}

TEST(PngEncoder, ChoosesTheFilterWithTheSmallestScore) {
  // One colour, not black, wider than a pixel: Sub wins the first row, Up every further row.
  const std::vector<std::uint32_t> teal(8 * 4, 0xFF806040u);
  const auto a = test::decode_png(png_encode_rgb(teal, 8, 4));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->filters, (std::vector<std::uint8_t>{1, 2, 2, 2}));
  // All black: every score is 0 and the lowest filter type stays.
  const std::vector<std::uint32_t> black(8 * 3, 0xFF000000u);
  const auto b = test::decode_png(png_encode_rgb(black, 8, 3));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->filters, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(PngChunk, LengthTypeDataAndCrc) {
  std::vector<std::uint8_t> out;
  append_png_chunk(out, "IEND", {});
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  out.clear();
  append_u32_be(out, 0x01020304u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kv::disc
