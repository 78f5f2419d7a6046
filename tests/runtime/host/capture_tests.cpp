// Tests of frame capture in a headless run: file names, the captured picture, the black picture of a display
// that is off, fitting a short picture, and a capture folder that cannot be made.
#include "runtime/host/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
  // Each capture was renamed from its temporary name: the folder holds the two pictures alone.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "shots")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame00000.png", "frame00002.png"}));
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

// A missing capture folder that cannot be made throws the file-system error, which ends the run through the
// program loop's handlers; a path that stands but is no folder is left alone and its captures are not written.
TEST_F(Capture, AFolderThatCannotBeMadeEndsTheRun) {
  kv::test::TempDir dir;
  kv::test::write_file(dir / "file", std::string_view("x"));
  Runtime& rt = runtime_instance();
  rt.capture_dir = dir / "file" / "shots";
  rt.capture_frames = {0};
  EXPECT_THROW(runtime_present_frame(rt), std::filesystem::filesystem_error);
  rt.capture_dir = dir / "file";
  EXPECT_NO_THROW(runtime_present_frame(rt));
  EXPECT_EQ(kv::test::read_text_file(dir / "file"), "x");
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

TEST_F(Capture, FitFramePutsTheShownRowsWhereTheScreenWindowStarts) {
  // A display of 240 rows, 2 wide, whose video-memory rows are all different colours.
  Runtime& rt = runtime_instance();
  psyq::set_display_enabled(1);
  for (int row = 0; row < 240; ++row) {
    psyq::gpu_state().vram[static_cast<std::size_t>(row) * psyq::kVramWidth] = static_cast<std::uint16_t>(row + 1);
  }
  struct Case {
    int screen_y;
    int screen_h;
    int want_top;
  };
  const Case cases[] = {
      {0, 224, 0},  {8, 224, 8}, {30, 200, 30}, {30, 224, 16},  // only 16 rows are free below a 224-row picture
      {-4, 224, 0},                                             // a window starting above the screen starts at its top
  };
  for (const Case& c : cases) {
    psyq::DisplayEnv env;
    psyq::make_display_env(&env, 0, 0, 2, 240);
    env.screen.y = static_cast<std::int16_t>(c.screen_y);
    env.screen.h = static_cast<std::int16_t>(c.screen_h);
    psyq::apply_display_env(&env);
    std::vector<std::uint32_t> shown;
    int width = 0;
    int height = 0;
    rt.display_pixels(shown, width, height);
    ASSERT_EQ(height, c.screen_h);
    std::vector<std::uint32_t> pixels = shown;
    runtime_fit_frame(rt, pixels, width, height);
    ASSERT_EQ(height, 240) << c.screen_y;
    ASSERT_EQ(pixels.size(), 480u) << c.screen_y;
    for (int row = 0; row < 240; ++row) {
      const bool picture = row >= c.want_top && row < c.want_top + c.screen_h;
      const std::uint32_t want =
          picture ? shown[static_cast<std::size_t>(row - c.want_top) * 2] : 0xFF000000u;  // black above and below
      ASSERT_EQ(pixels[static_cast<std::size_t>(row) * 2], want) << "offset " << c.screen_y << ", row " << row;
    }
  }
}

TEST_F(Capture, FitFrameIsNoTallerThanVideoMemory) {
  Runtime& rt = runtime_instance();
  psyq::set_display_enabled(1);
  psyq::gpu_state().disp_h = 0x7FFFFFFF;
  std::vector<std::uint32_t> pixels(2 * 300, 0xFFFFFFFFu);
  int height = 300;
  runtime_fit_frame(rt, pixels, 2, height);
  EXPECT_EQ(height, psyq::kVramHeight);
  EXPECT_EQ(pixels.size(), 2u * psyq::kVramHeight);
}

}  // namespace
}  // namespace kv::runtime
