// Tests of frame capture in a headless run: file names, the captured picture, the black picture of a display
// that is off, fitting a short picture, and a capture folder that cannot be made.
#include "runtime/host/capture.h"

#include <gtest/gtest.h>

#include "psyq/gpu_library.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::runtime {
namespace {

using kv::test::RuntimePartsTest;
using Capture = RuntimePartsTest;

TEST(CaptureNames, FiveDigitsAtLeast) {
  EXPECT_EQ(capture_file_name(0), "frame00000.png");
  EXPECT_EQ(capture_file_name(120), "frame00120.png");
  EXPECT_EQ(capture_file_name(123456), "frame123456.png");
}

TEST_F(Capture, WritesTheListedVblanksAsTheDisplayShowsThem) {
  kv::test::TempDir dir;
  Runtime& rt = runtime_instance();
  rt.capture_dir = dir / "shots";  // made when missing
  rt.capture_frames = {0, 2};
  psyq::set_display_enabled(1);
  psyq::gpu_state().disp_w = 4;
  psyq::gpu_state().disp_h = 2;
  // 15-bit colours: pure red, green, blue and white at (0..3, 0).
  const std::uint16_t row[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
  std::copy(std::begin(row), std::end(row), psyq::gpu_state().vram.begin());
  for (rt.vblank_count = 0; rt.vblank_count < 3; ++rt.vblank_count) runtime_present_frame(rt);

  EXPECT_TRUE(std::filesystem::exists(dir / "shots/frame00000.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "shots/frame00001.png"));
  const auto png = kv::test::decode_png(kv::test::read_file(dir / "shots/frame00002.png"));
  ASSERT_TRUE(png.has_value());
  std::vector<std::uint32_t> expected;
  int w = 0;
  int h = 0;
  rt.display_pixels(expected, w, h);
  EXPECT_EQ(png->width, 4u);
  EXPECT_EQ(png->height, 2u);
  EXPECT_EQ(png->pixels, expected);
  EXPECT_EQ(png->pixels[0], 0xFF0000FFu);
}

TEST_F(Capture, DisplayOffGivesBlackAndCaptureFramesWithoutAFolderWriteNothing) {
  kv::test::TempDir dir;
  Runtime& rt = runtime_instance();
  rt.capture_frames = {0};
  runtime_present_frame(rt);  // no folder: nothing written, nothing thrown
  rt.capture_dir = dir.path();
  runtime_present_frame(rt);
  const auto png = kv::test::decode_png(kv::test::read_file(dir / "frame00000.png"));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 320u);
  EXPECT_EQ(png->height, 240u);
  EXPECT_EQ(png->pixels, std::vector<std::uint32_t>(320 * 240, 0xFF000000u));
}

TEST_F(Capture, CapturesIncludeTheConsoleLines) {
  kv::test::TempDir dir;
  Runtime& rt = runtime_instance();
  rt.capture_dir = dir.path();
  rt.capture_frames = {0};
  rt.console_on = true;
  rt.console_lines = {"hello"};
  runtime_present_frame(rt);
  const auto png = kv::test::decode_png(kv::test::read_file(dir / "frame00000.png"));
  ASSERT_TRUE(png.has_value());
  // The status text "debug console" in yellow starts at (2, 1); 'd' has its right column full.
  bool yellow = false;
  for (std::uint32_t p : png->pixels) yellow = yellow || p == 0xFF40FFFFu;
  EXPECT_TRUE(yellow);
}

TEST_F(Capture, AFolderThatCannotBeMadeEndsTheRun) {
  kv::test::TempDir dir;
  kv::test::write_file(dir / "file", std::string_view("x"));
  Runtime& rt = runtime_instance();
  rt.capture_dir = dir / "file" / "shots";
  rt.capture_frames = {0};
  EXPECT_THROW(runtime_present_frame(rt), CaptureFolderError);
  rt.capture_dir = dir / "file";  // exists, but is not a folder
  EXPECT_THROW(runtime_present_frame(rt), CaptureFolderError);
}

TEST_F(Capture, FitFramePlacesAShortPictureOnTheDisplayHeight) {
  Runtime& rt = runtime_instance();
  psyq::gpu_state().disp_h = 240;
  std::vector<std::uint32_t> pixels(2 * 224, 0xFFFFFFFFu);
  int height = 224;
  runtime_fit_frame(rt, pixels, 2, height);  // display off: unchanged
  EXPECT_EQ(height, 224);
  psyq::set_display_enabled(1);
  runtime_fit_frame(rt, pixels, 2, height);
  ASSERT_EQ(height, 240);
  ASSERT_EQ(pixels.size(), 480u);
  EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[2 * 223], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[2 * 224], 0xFF000000u);
  EXPECT_EQ(pixels[2 * 239 + 1], 0xFF000000u);
}

}  // namespace
}  // namespace kv::runtime
