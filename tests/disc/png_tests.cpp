// Tests of the PNG writer, encoders and reader: exact bytes of the stored writer, pixels through an independent
// decoder, and files built with zlib read back through every row filter.
#include "disc/png.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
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

// ---- Reader ----

// Two rows of two pixels each way: RGBA through the sub and up filters, RGB through the average and Paeth
// filters; the pixels are worked out by hand from the filter rules.
TEST(PngReader, UndoesEveryRowFilter) {
  struct Case {
    const char* name;
    std::uint8_t colour_type;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint32_t> pixels;
  };
  const Case cases[] = {
      {"sub, up", 6, {1, 10, 20, 30, 40, 5, 5, 5, 5, 2, 1, 1, 1, 1, 2, 2, 2, 2},
       // row 0: (10,20,30,40), then +left = (15,25,35,45); row 1: each + the pixel above
       {0x281E140Au, 0x2D23190Fu, 0x291F150Bu, 0x2F251B11u}},
      {"none, average", 2, {0, 100, 50, 20, 10, 10, 10, 3, 1, 2, 3, 4, 5, 6},
       // row 1 averages left and above: (100/2+1, 50/2+2, 20/2+3), then ((51+10)/2+4, (27+10)/2+5, (13+10)/2+6)
       {0xFF143264u, 0xFF0A0A0Au, 0xFF0D1B33u, 0xFF111722u}},
      {"average, Paeth", 2, {3, 100, 50, 20, 10, 10, 10, 4, 1, 2, 3, 4, 5, 6},
       // row 0: (100,50,20), (10+50, 10+25, 10+10); row 1 Paeth: above for the first pixel (101,52,23); the
       // second picks above, above, left: (60+4, 35+5, 23+6)
       {0xFF143264u, 0xFF14233Cu, 0xFF173465u, 0xFF1D2840u}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> file = test::BuildPng(2, 2, c.rows, {8, c.colour_type, 0});
    std::vector<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string error;
    ASSERT_TRUE(png_decode_rgba(file, pixels, width, height, &error)) << c.name << ": " << error;
    EXPECT_EQ(width, 2u) << c.name;
    EXPECT_EQ(height, 2u) << c.name;
    EXPECT_EQ(pixels, c.pixels) << c.name;
  }
}

TEST(PngReader, ReadsWhatTheEncodersWrite) {
  const auto pixels = seeded_pixels(37 * 19, 7);
  std::vector<std::uint32_t> read;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ASSERT_TRUE(png_decode_rgba(png_encode_rgba(pixels, 37, 19), read, width, height, nullptr));
  EXPECT_EQ(read, pixels);
  ASSERT_TRUE(png_decode_rgba(png_encode_rgb(pixels, 37, 19), read, width, height, nullptr));
  EXPECT_EQ(read, opaque(pixels));
  EXPECT_EQ(width, 37u);
  EXPECT_EQ(height, 19u);
}

TEST(PngReader, RefusesWhatItCannotReadWithTheReason) {
  const std::vector<std::uint8_t> rows = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8};  // 1 x 2 RGBA
  const std::vector<std::uint8_t> good = test::BuildPng(1, 2, rows);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::uint64_t max_pixels;
    const char* error;
  };
  std::vector<std::uint8_t> not_png = good;
  not_png[1] = 'X';
  std::vector<std::uint8_t> damaged = good;
  damaged[good.size() - 20] ^= 0x40;  // a byte of the IDAT data: its CRC no longer matches
  std::vector<std::uint8_t> bad_filter_rows = rows;
  bad_filter_rows[5] = 5;
  const Case cases[] = {
      {"not a PNG", not_png, kPngDecodeMaxPixels, "not a PNG file"},
      {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 5), kPngDecodeMaxPixels,
       "the PNG file is cut short"},
      {"CRC", damaged, kPngDecodeMaxPixels, "a damaged PNG chunk"},
      {"16-bit", test::BuildPng(1, 2, rows, {16, 6, 0}), kPngDecodeMaxPixels,
       "a PNG format other than 8-bit RGB or RGBA without interlace"},
      {"palette", test::BuildPng(1, 2, rows, {8, 3, 0}), kPngDecodeMaxPixels,
       "a PNG format other than 8-bit RGB or RGBA without interlace"},
      {"interlaced", test::BuildPng(1, 2, rows, {8, 6, 1}), kPngDecodeMaxPixels,
       "a PNG format other than 8-bit RGB or RGBA without interlace"},
      {"too large", good, 1, "the PNG image is larger than allowed"},
      {"unknown filter", test::BuildPng(1, 2, bad_filter_rows), kPngDecodeMaxPixels, "damaged PNG image data"},
      {"rows missing", test::BuildPng(1, 2, std::span(rows).first(5)), kPngDecodeMaxPixels,
       "damaged PNG image data"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> pixels = {1};
    std::uint32_t width = 9;
    std::uint32_t height = 9;
    std::string error;
    EXPECT_FALSE(png_decode_rgba(c.file, pixels, width, height, &error, c.max_pixels)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(pixels.empty()) << c.name;
    EXPECT_EQ(width, 0u) << c.name;
    EXPECT_EQ(height, 0u) << c.name;
  }
}

}  // namespace
}  // namespace kv::disc
