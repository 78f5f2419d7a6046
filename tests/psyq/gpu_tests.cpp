// Tests of the emulated GPU's state, video-memory transfers with their wrap and mask rules, and display read-out.
#include "psyq/gpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "psyq/gpu_library.h"
#include "runtime/host/runtime.h"
#include "tests/support/gpu_packets.h"

namespace kv::psyq {
namespace {

using kv::test::Rgb15;

using kv::test::VramPixel;

// Checks the emulated video memory, a grid of 1024 x 512 16-bit pixels, by moving pixels in with
// upload, copy and fill and reading them back directly, by download or as 32-bit display colours.
// Nearly every test builds its own GpuState, sets the mask, clip or display fields the call is to
// obey, makes the call and compares pixels, so those tests share nothing. The last test differs:
// it works on the state behind gpu_state() through the runtime, and so resets the runtime before
// and after. Rectangles that cross an edge come back on the opposite side throughout, which is why
// many cases start at column 1,023 or row 511.
TEST(Gpu, FreshStateHasFullDrawAreaAndBlackDisplay) {
  GpuState gpu;
  // Dirty one pixel and one clip edge first, so that the checks below prove gpu_init overwrites
  // old values and does not just find a fresh state.
  gpu.vram[5] = 7;
  gpu.clip_x2 = 3;
  gpu_init(gpu);
  EXPECT_EQ(gpu.vram.size(), 524288u);
  for (std::uint16_t p : gpu.vram) ASSERT_EQ(p, 0);
  EXPECT_EQ(gpu.clip_x1, 0);
  EXPECT_EQ(gpu.clip_y1, 0);
  EXPECT_EQ(gpu.clip_x2, 1023);
  EXPECT_EQ(gpu.clip_y2, 511);
  EXPECT_EQ(gpu.dither_allowed, 1);
  EXPECT_EQ(gpu.dither_flat_textured, 1);
  EXPECT_EQ(gpu.dither_lines, 1);
  EXPECT_EQ(gpu.blend_before_dither, 0);
  std::vector<std::uint32_t> out;
  int w = 0;
  int h = 0;
  gpu_display_pixels(gpu, out, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  ASSERT_EQ(out.size(), 76800u);
  // Black is opaque: the top byte of a display pixel is alpha and stays 0xFF.
  for (std::uint32_t p : out) ASSERT_EQ(p, 0xFF000000u);
}

TEST(Gpu, UploadWrapsAtTheRightAndBottomEdges) {
  struct Case {
    VramRect rect;
    std::vector<std::pair<int, int>> first_pixels;  // where pixels 0, 1, ... of the source land (a sample)
  };
  const Case cases[] = {
      {{1016, 0, 16, 2}, {{1016, 0}, {1017, 0}}},
      {{0, 511, 2, 2}, {{0, 511}, {1, 511}, {0, 0}, {1, 0}}},
      {{1023, 511, 2, 2}, {{1023, 511}, {0, 511}, {1023, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    GpuState gpu;
    std::vector<std::uint16_t> src(static_cast<std::size_t>(c.rect.w) * c.rect.h);
    // Values start at 1, so a written pixel can't be mistaken for untouched memory, which is 0.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i + 1);
    gpu_upload_rect(gpu, c.rect, src.data());
    for (std::size_t i = 0; i < c.first_pixels.size(); ++i) {
      EXPECT_EQ(VramPixel(gpu, c.first_pixels[i].first, c.first_pixels[i].second), src[i])
          << c.rect.x << "," << c.rect.y;
    }
    // The sampled positions cover only part of the source. Counting nonzero pixels over the whole
    // memory shows that nothing was dropped and nothing landed twice or outside the rectangle.
    std::size_t nonzero = 0;
    for (std::uint16_t p : gpu.vram) nonzero += p != 0;
    EXPECT_EQ(nonzero, src.size());
    // The 16 x 2 case lands on columns 1,016-1,023 and 0-7 of rows 0 and 1.
    if (c.rect.w == 16) {
      // Columns 1,016-1,023 take source pixels 0-7, so column 0 gets index 8, value 9. Column 7
      // ends row 0 with index 15, value 16, and row 1 with index 31, value 32.
      EXPECT_EQ(VramPixel(gpu, 0, 0), 9);
      EXPECT_EQ(VramPixel(gpu, 7, 0), 16);
      EXPECT_EQ(VramPixel(gpu, 7, 1), 32);
    }
    // Downloading the same rectangle gives the source back.
    std::vector<std::uint16_t> back(src.size());
    gpu_download_rect(gpu, c.rect, back.data());
    EXPECT_EQ(back, src);
  }
}

TEST(Gpu, UploadRowsWrapAndOverwriteAsEachPixelLands) {
  // Where each source pixel lands, pixel by pixel in source order: the reference every upload must match.
  auto expected = [](const GpuState& before, const VramRect& r, const std::vector<std::uint16_t>& src) {
    std::vector<std::uint16_t> vram = before.vram;
    for (int i = 0; i < r.h; ++i) {
      for (int j = 0; j < r.w; ++j) {
        // The cast to 16 unsigned bits comes before the wrap: x = -3 becomes 65,533, and 65,533 &
        // 1023 = 1021. In the same way y = -2 becomes row 510.
        const std::size_t x = (static_cast<std::uint16_t>(r.x) + j) & 1023;
        const std::size_t y = (static_cast<std::uint16_t>(r.y) + i) & 511;
        std::uint16_t& dst = vram[y * 1024 + x];
        // The test reads the working copy and not the state before the upload, so a pixel written
        // earlier in the same upload can protect itself from a later one when the source wraps
        // over it.
        if (before.mask_check != 0 && (dst & 0x8000) != 0) continue;
        dst = static_cast<std::uint16_t>(src[static_cast<std::size_t>(i) * r.w + j] | (before.mask_set ? 0x8000 : 0));
      }
    }
    return vram;
  };
  struct Case {
    const char* name;
    VramRect rect;
    std::uint8_t mask_set;
    std::uint8_t mask_check;
  };
  const Case cases[] = {
      {"whole width from column 0", {0, 0, 1024, 2}, 0, 0},
      {"whole width from the middle wraps", {700, 510, 1024, 3}, 0, 0},
      {"wrap with the mask bit set", {1020, 7, 9, 2}, 1, 0},
      {"wider than memory: the last pixel per column stays", {1000, 4, 1500, 2}, 0, 0},
      {"negative position wraps", {-3, -2, 5, 3}, 1, 0},
      {"mask check keeps marked pixels", {1020, 0, 8, 2}, 0, 1},
  };
  for (const Case& c : cases) {
    GpuState gpu;
    // Marked and unmarked pixels under every case, for the mask check.
    for (std::size_t i = 0; i < gpu.vram.size(); i += 3) gpu.vram[i] = static_cast<std::uint16_t>(0x8000 | i);
    gpu.mask_set = c.mask_set;
    gpu.mask_check = c.mask_check;
    std::vector<std::uint16_t> src(static_cast<std::size_t>(c.rect.w) * c.rect.h);
    // The largest source has 3,072 pixels, so values end at 3,071 * 7 + 1 = 21,498, below 0x8000.
    // Bit 15 in a result therefore comes from mask_set or from a pixel that was marked before.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 7 + 1);
    // The reference has to be worked out before the upload, which changes the memory it starts
    // from.
    const std::vector<std::uint16_t> want = expected(gpu, c.rect, src);
    gpu_upload_rect(gpu, c.rect, src.data());
    EXPECT_EQ(gpu.vram, want) << c.name;
  }
}

// Pins the forward, unbuffered order of an upload whose source is video memory itself. Pixel 0
// lands on column 1 before column 1 is read, so the value 1 spreads along the row. An upload that
// took the whole row first would give 1, 1, 2, 3, 4, which is what gpu_copy_rect must give in the
// overlap test below.
TEST(Gpu, UploadFromVideoMemoryReadsEachPixelAfterTheOnesBeforeItLanded) {
  GpuState gpu;
  for (int x = 0; x < 4; ++x) VramPixel(gpu, x, 0) = static_cast<std::uint16_t>(x + 1);
  // Source (0, 0), destination one column right: each pixel lands where the next one is read from.
  gpu_upload_rect(gpu, {1, 0, 4, 1}, gpu.vram.data());
  for (int x = 0; x < 5; ++x) EXPECT_EQ(VramPixel(gpu, x, 0), 1) << x;
}

// Covers the two mask controls apart: mask_set adds bit 15 to what is written, and mask_check
// skips destinations that already have bit 15. They are switched separately so that each result
// has one cause.
TEST(Gpu, UploadAndCopyFollowTheMaskBits) {
  GpuState gpu;
  gpu.mask_set = 1;
  const std::uint16_t red = 0x001F;
  gpu_upload_rect(gpu, {0, 0, 1, 1}, &red);
  EXPECT_EQ(VramPixel(gpu, 0, 0), 0x801F);

  gpu.mask_set = 0;
  gpu.mask_check = 1;
  VramPixel(gpu, 5, 5) = 0x8000;
  const std::uint16_t white = 0x7FFF;
  gpu_upload_rect(gpu, {5, 5, 1, 1}, &white);
  EXPECT_EQ(VramPixel(gpu, 5, 5), 0x8000);
  // A source pixel's own bit 15 is carried over.
  const std::uint16_t masked = 0x8001;
  gpu_upload_rect(gpu, {6, 5, 1, 1}, &masked);
  EXPECT_EQ(VramPixel(gpu, 6, 5), 0x8001);
  // The copy follows the same rules.
  VramPixel(gpu, 7, 7) = 0x1234;
  gpu_copy_rect(gpu, {7, 7, 1, 1}, 5, 5);
  EXPECT_EQ(VramPixel(gpu, 5, 5), 0x8000);
  // With the check off, the marked pixel at (5, 5) can be overwritten again, and mask_set turns
  // 0x1234 into 0x9234.
  gpu.mask_check = 0;
  gpu.mask_set = 1;
  gpu_copy_rect(gpu, {7, 7, 1, 1}, 5, 5);
  EXPECT_EQ(VramPixel(gpu, 5, 5), 0x9234);
}

// An overlapping copy behaves as if the source were read in full before anything is written.
// Column 10 lies outside the destination and keeps its 1, while columns 11-14 receive the old 1,
// 2, 3, 4.
TEST(Gpu, CopyOntoItselfShiftsThePictureAsItWas) {
  GpuState gpu;
  const std::uint16_t row[4] = {1, 2, 3, 4};
  gpu_upload_rect(gpu, {10, 3, 4, 1}, row);
  gpu_copy_rect(gpu, {10, 3, 4, 1}, 11, 3);
  const std::uint16_t want[5] = {1, 1, 2, 3, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(VramPixel(gpu, 10 + i, 3), want[i]) << i;
}

TEST(Gpu, ZeroSizesCopyEverythingButFillAndUploadNothing) {
  GpuState gpu;
  for (int x = 0; x < 1024; ++x) VramPixel(gpu, x, 0) = static_cast<std::uint16_t>(x + 1);
  // A copy width of 0 means the full 1,024 columns, so row 1 becomes a duplicate of row 0.
  gpu_copy_rect(gpu, {0, 0, 0, 1}, 0, 1);
  for (int x = 0; x < 1024; ++x) ASSERT_EQ(VramPixel(gpu, x, 1), x + 1);
  // Height 0 copies all 512 rows: a whole-memory copy one column to the right.
  gpu_copy_rect(gpu, {0, 0, 0, 0}, 1, 0);
  // The last column wraps round: old (1023, 0), value 1,024, lands on column 0. Pixel (1, 1) shows
  // that row 1 was moved as well.
  EXPECT_EQ(VramPixel(gpu, 0, 0), 1024);
  EXPECT_EQ(VramPixel(gpu, 1, 0), 1);
  EXPECT_EQ(VramPixel(gpu, 1, 1), 1);

  GpuState empty;
  const std::uint16_t px[4] = {1, 2, 3, 4};
  // Fill and upload take zero and negative sizes as an empty area, unlike the copy above. White
  // and nonzero source values make a stray write visible.
  gpu_fill_rect(empty, {0, 0, 0, 4}, 255, 255, 255);
  gpu_fill_rect(empty, {0, 0, 4, -1}, 255, 255, 255);
  gpu_upload_rect(empty, {0, 0, 0, 2}, px);
  gpu_upload_rect(empty, {0, 0, -2, 2}, px);
  for (std::uint16_t p : empty.vram) ASSERT_EQ(p, 0);
}

// The fill starts on a marked pixel with both mask controls on and the draw area shrunk to one
// pixel, and still writes everywhere with bit 15 left clear. Channels lose their low three bits:
// 255 >> 3 = 31, 7 >> 3 = 0, 8 >> 3 = 1.
TEST(Gpu, FillTakesTheTopFiveBitsAndIgnoresMaskAndDrawArea) {
  GpuState gpu;
  gpu.mask_check = 1;
  gpu.mask_set = 1;
  gpu.clip_x2 = 0;
  gpu.clip_y2 = 0;
  VramPixel(gpu, 1020, 510) = 0x8000;
  gpu_fill_rect(gpu, {1020, 510, 8, 4}, 255, 7, 8);
  const std::uint16_t want = Rgb15(31, 0, 1);
  EXPECT_EQ(VramPixel(gpu, 1020, 510), want);
  EXPECT_EQ(VramPixel(gpu, 3, 1), want);  // wrapped to the left and the top
  // The 8 x 4 area covers columns 1,020-1,023 and 0-3 on rows 510, 511, 0 and 1. These two pixels
  // lie just past its right and bottom edges.
  EXPECT_EQ(VramPixel(gpu, 4, 1), 0);
  EXPECT_EQ(VramPixel(gpu, 3, 2), 0);
}

TEST(Gpu, DisplayPixelsExpandFiveBitChannels) {
  struct Case {
    std::uint16_t pixel;
    bool by_shift;
    std::uint32_t want;
  };
  // By default a channel c becomes (c << 3) | (c >> 2), so 31 gives 255 and 16 gives 132 (0x84).
  // By shift alone 31 gives 248 (0xF8). Red ends up in the lowest byte and blue in the third, and
  // bit 15 has no effect on the colour.
  const Case cases[] = {
      {0x7FFF, false, 0xFFFFFFFFu}, {0x7FFF, true, 0xFFF8F8F8u},  {0x0421, false, 0xFF080808u},
      {0x0421, true, 0xFF080808u},  {0x001F, false, 0xFF0000FFu}, {0x03E0, false, 0xFF00FF00u},
      {0x7C00, false, 0xFFFF0000u}, {0x8000, false, 0xFF000000u}, {0x0010, false, 0xFF000084u},
  };
  for (const Case& c : cases) {
    GpuState gpu;
    gpu.expand_by_shift = c.by_shift;
    gpu.disp_x = 1023;
    gpu.disp_y = 511;
    gpu.disp_w = 2;
    gpu.disp_h = 2;
    VramPixel(gpu, 1023, 511) = c.pixel;
    VramPixel(gpu, 0, 0) = c.pixel;  // the area wraps to the other corner
    std::vector<std::uint32_t> out;
    int w = 0;
    int h = 0;
    gpu_display_pixels(gpu, out, w, h);
    ASSERT_EQ(out.size(), 4u);
    // A 2 x 2 area from the last pixel reads (1023, 511), (0, 511), (1023, 0), (0, 0) in that
    // order, so entries 0 and 3 hold the test pixel and entry 1 is untouched memory.
    EXPECT_EQ(out[0], c.want) << std::hex << c.pixel;
    EXPECT_EQ(out[3], c.want) << std::hex << c.pixel;
    EXPECT_EQ(out[1], 0xFF000000u);
    std::vector<std::uint32_t> all;
    vram_to_rgba(gpu, all);
    ASSERT_EQ(all.size(), 524288u);
    // The whole-memory conversion follows the same expansion setting; entry 524,287 is 511 * 1024
    // + 1023, the same corner pixel.
    EXPECT_EQ(all[524287], c.want);
  }
}

// In this mode pixel n takes bytes 3n to 3n + 2 of the row as red, green and blue, so a pixel may
// begin in the middle of a 16-bit word. Pixel 1 takes both bytes of column 1's upper half onward:
// 0x44, then 0x55 and 0x66.
TEST(Gpu, DisplayPixelsReadPackedBytesIn24BitMode) {
  GpuState gpu;
  gpu.rgb24 = 1;
  gpu.disp_w = 2;
  gpu.disp_h = 1;
  // Bytes 0x11 0x22 0x33 0x44 0x55 0x66 in the row's little-endian byte stream.
  VramPixel(gpu, 0, 0) = 0x2211;
  VramPixel(gpu, 1, 0) = 0x4433;
  VramPixel(gpu, 2, 0) = 0x6655;
  std::vector<std::uint32_t> out;
  int w = 0;
  int h = 0;
  gpu_display_pixels(gpu, out, w, h);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 0xFF332211u);
  EXPECT_EQ(out[1], 0xFF665544u);
  // Each byte's column wraps on its own: from column 1,023 the third byte is at column 0.
  gpu.disp_x = 1023;
  gpu.disp_w = 1;
  VramPixel(gpu, 1023, 0) = 0xBBAA;
  VramPixel(gpu, 0, 0) = 0x00CC;
  gpu_display_pixels(gpu, out, w, h);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], 0xFFCCBBAAu);
}

TEST(Gpu, VisibleHeightLimitsTheDisplayedRows) {
  struct Case {
    int visible_h;
    int disp_h;
    int want_h;
  };
  // A visible height limits the rows only when it is above 0 and below disp_h. Zero and negative
  // values mean no limit, and a display height of 0 gives an empty picture that still reports its
  // width.
  const Case cases[] = {{216, 240, 216}, {0, 240, 240}, {480, 240, 240}, {-5, 240, 240}, {10, 0, 0}};
  for (const Case& c : cases) {
    GpuState gpu;
    gpu.visible_h = c.visible_h;
    gpu.disp_h = c.disp_h;
    std::vector<std::uint32_t> out;
    int w = 0;
    int h = 0;
    gpu_display_pixels(gpu, out, w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, c.want_h);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(320 * c.want_h));
  }
}

TEST(Gpu, DisplaySizeIsCappedAtWhatVideoMemoryShows) {
  // 24-bit mode: 1,024 words hold 2,048 bytes, 682 whole pixels of three bytes.
  struct Case {
    int disp_w;
    int disp_h;
    int visible_h;
    std::uint8_t rgb24;
    int want_w;
    int want_h;
  };
  const Case cases[] = {
      {0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 1024, 512},  // about 4 GiB of pixels asked for
      {0x7FFFFFFF, 0x7FFFFFFF, 0, 1, 682, 512},
      {65536, 1000, 900, 0, 1024, 512},  // the visible height is capped as well
      {1024, 512, 0, 0, 1024, 512},      // the largest size is kept
      {683, 480, 0, 1, 682, 480},
      {682, 480, 0, 1, 682, 480},
  };
  for (const Case& c : cases) {
    GpuState gpu;
    gpu.disp_w = c.disp_w;
    gpu.disp_h = c.disp_h;
    gpu.visible_h = c.visible_h;
    gpu.rgb24 = c.rgb24;
    std::vector<std::uint32_t> out;
    int w = 0;
    int h = 0;
    gpu_display_pixels(gpu, out, w, h);
    EXPECT_EQ(w, c.want_w) << c.disp_w << "x" << c.disp_h << " rgb24 " << int{c.rgb24};
    EXPECT_EQ(h, c.want_h) << c.disp_w << "x" << c.disp_h << " rgb24 " << int{c.rgb24};
    EXPECT_EQ(out.size(), static_cast<std::size_t>(c.want_w) * static_cast<std::size_t>(c.want_h));
  }
  // The last 24-bit pixel of a row takes its bytes from the row's last words.
  GpuState gpu;
  gpu.rgb24 = 1;
  gpu.disp_w = 100000;
  gpu.disp_h = 1;
  VramPixel(gpu, 1022, 0) = 0x3322;  // bytes 2,044 and 2,045: pixel 681's green and blue
  VramPixel(gpu, 1021, 0) = 0x1100;  // byte 2,043: its red
  std::vector<std::uint32_t> out;
  int w = 0;
  int h = 0;
  gpu_display_pixels(gpu, out, w, h);
  ASSERT_EQ(out.size(), 682u);
  EXPECT_EQ(out[681], 0xFF332211u);
}

// The runtime reads the shared GPU state but shows it only while the display is on. After a reset
// it is off, so the white pixel at (0, 0) must not appear.
TEST(Gpu, RuntimePresentsBlackWhileTheDisplayIsOff) {
  runtime::runtime_reset();
  runtime::Runtime& rt = runtime::runtime_instance();
  VramPixel(psyq::gpu_state(), 0, 0) = 0x7FFF;
  std::vector<std::uint32_t> out;
  int w = 0;
  int h = 0;
  rt.display_pixels(out, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(out[0], 0xFF000000u);
  // A width of 0 must not shrink the black picture: while the display is off the size stays 320 x
  // 240.
  psyq::gpu_state().disp_w = 0;
  rt.display_pixels(out, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(out.size(), 76800u);
  psyq::gpu_state().disp_w = 64;
  // Turning the display on brings back the state's own width and the white pixel written at the
  // start.
  psyq::set_display_enabled(1);
  rt.display_pixels(out, w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);
  // Later tests in the process use the same runtime, so the enabled display and the width of 64
  // must not stay behind.
  runtime::runtime_reset();
}

}  // namespace
}  // namespace kv::psyq
