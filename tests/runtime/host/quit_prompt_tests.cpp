// Tests of the quit prompt's input rules, scale, rounded boxes, text drawing and composed picture.
#include "runtime/host/quit_prompt.h"

#include <gtest/gtest.h>

namespace kv::runtime {
namespace {

TEST(QuitPrompt, InputRules) {
  const struct {
    int selection;
    std::uint8_t nav;
    std::uint16_t buttons;
    int result;
    int selection_after;
  } cases[] = {
      {0, kNavCancel, 0, kPromptKeepPlaying, 0},    {1, kNavCancel, 0, kPromptKeepPlaying, 1},
      {0, kNavConfirm, 0, kPromptKeepPlaying, 0},   {1, kNavConfirm, 0, kPromptQuit, 1},
      {1, kNavLeft, 0, kPromptUndecided, 0},        {0, kNavRight, 0, kPromptUndecided, 1},
      {1, kNavNone, 0x0040, kPromptQuit, 1},         // cross confirms
      {0, kNavNone, 0x0800, kPromptKeepPlaying, 0},  // start confirms
      {1, kNavNone, 0x0020, kPromptKeepPlaying, 1},  // circle keeps playing
      {1, kNavNone, 0x8000, kPromptUndecided, 0},    // left
      {0, kNavNone, 0x2000, kPromptUndecided, 1},    // right
      {0, kNavNone, 0x0010, kPromptUndecided, 0},    // triangle does nothing
      {1, kNavNone, 0x0060, kPromptQuit, 1},         // cross wins over circle
  };
  for (const auto& c : cases) {
    int selection = c.selection;
    EXPECT_EQ(quit_prompt_input(selection, c.nav, c.buttons), c.result) << int(c.nav) << " " << c.buttons;
    EXPECT_EQ(selection, c.selection_after) << int(c.nav) << " " << c.buttons;
  }
}

TEST(QuitPrompt, ScaleIsTheIntegerFitOfTheDesign) {
  EXPECT_EQ(quit_prompt_scale(933, 700), 2);  // a 1000 x 700 window shows a 933 x 700 frame
  EXPECT_EQ(quit_prompt_scale(320, 240), 1);
  EXPECT_EQ(quit_prompt_scale(100, 50), 1);
  EXPECT_EQ(quit_prompt_scale(1280, 960), 4);
  EXPECT_EQ(quit_prompt_scale(1280, 700), 2);
}

TEST(QuitPrompt, RoundedBoxCorners) {
  // Box 10 x 10 at (0, 0), radius 3: corner centres (3, 3) and (6, 6); inside when dx^2 + dy^2 <= 12.
  EXPECT_FALSE(point_in_rounded_box(0, 0, 0, 0, 10, 10, 3));
  EXPECT_FALSE(point_in_rounded_box(0, 1, 0, 0, 10, 10, 3));  // 9 + 4 = 13
  EXPECT_TRUE(point_in_rounded_box(1, 1, 0, 0, 10, 10, 3));   // 4 + 4
  EXPECT_TRUE(point_in_rounded_box(0, 3, 0, 0, 10, 10, 3));   // beside the corner square
  EXPECT_TRUE(point_in_rounded_box(8, 8, 0, 0, 10, 10, 3));
  EXPECT_FALSE(point_in_rounded_box(9, 9, 0, 0, 10, 10, 3));
  EXPECT_FALSE(point_in_rounded_box(10, 5, 0, 0, 10, 10, 3));
  EXPECT_FALSE(point_in_rounded_box(0, 0, 0, 0, 0, 10, 3));
  // The radius is clamped to half the size.
  EXPECT_TRUE(point_in_rounded_box(1, 0, 0, 0, 4, 2, 9));
}

PromptImage blank(int w, int h) { return PromptImage{std::vector<std::uint32_t>(w * h, 0xFF000000u), w, h}; }

TEST(QuitPrompt, TextHasDescendersAShadowAndSmoothedCornersWhenScaled) {
  constexpr std::uint32_t kWhitePixel = 0xFFFFFFFFu;
  constexpr std::uint32_t kShadowPixel = 0xFF100000u;
  PromptImage image = blank(20, 20);
  draw_prompt_text(image, 0, 0, 1, "g", {255, 255, 255}, {0, 0, 16}, 1);
  // Row 8 of g is ".###.": its tail reaches two rows below the other letters.
  EXPECT_EQ(image.pixels[8 * 20 + 1], kWhitePixel);
  EXPECT_EQ(image.pixels[8 * 20 + 0], 0xFF000000u);
  EXPECT_EQ(image.pixels[9 * 20 + 2], kShadowPixel);  // the shadow, one pixel right and down

  // '/' at scale 2: the empty cell (0, 4) between the set cells (1, 4) and (0, 5) gets its lower-right pixel.
  PromptImage slash = blank(20, 20);
  draw_prompt_text(slash, 0, 0, 2, "/", {255, 255, 255}, {0, 0, 16}, 0);
  EXPECT_EQ(slash.pixels[9 * 20 + 1], kWhitePixel);
  EXPECT_EQ(slash.pixels[8 * 20 + 0], 0xFF000000u);
  EXPECT_EQ(slash.pixels[8 * 20 + 2], kWhitePixel);  // the set cell itself
  PromptImage plain = blank(20, 20);
  draw_prompt_text(plain, 0, 0, 1, "/", {255, 255, 255}, {0, 0, 16}, 0);
  EXPECT_EQ(plain.pixels[4 * 20 + 0], 0xFF000000u);

  // Text running off the image is clipped, not written past it.
  PromptImage small = blank(4, 4);
  draw_prompt_text(small, 2, 2, 3, "Quit", {255, 255, 255}, {0, 0, 16}, 2);
  EXPECT_EQ(small.pixels.size(), 16u);
}

TEST(QuitPrompt, ComposedPictureAtScaleOne) {
  // Scale 1: the box is 224 x 69 at (48, 85); the buttons are 91 x 15 at row 128.
  std::vector<std::uint32_t> background(4 * 3, 0xFF808080u);
  PromptImage image;
  quit_prompt_compose(background, 4, 3, 0, 1, image);
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 240);
  const auto at = [&image](int x, int y) { return image.pixels[static_cast<std::size_t>(y) * 320 + x]; };
  EXPECT_EQ(at(0, 0), 0xFF404040u);    // the background at half brightness
  EXPECT_EQ(at(48, 85), 0xFF404040u);  // outside the rounded corner
  EXPECT_EQ(at(160, 85), 0xFFF8E8E0u);
  EXPECT_EQ(at(160, 86), 0xFF946858u);
  // Row 87 (k = 2): 0x40 blended toward (48, 79, 150) with weight 212 gives (50, 76, 135).
  EXPECT_EQ(at(160, 87), 0xFF874C32u);
  // The buttons' outer rings: left one selected, right one not.
  const int x0 = 48 + (224 - 196) / 2;
  EXPECT_EQ(at(x0 + 45, 128), 0xFFFFF4F0u);
  EXPECT_EQ(at(x0 + 91 + 14 + 45, 128), 0xFF966C5Cu);
  // The selection marker left of the selected button.
  EXPECT_EQ(at(x0 - 8, 128 + (15 - 9) / 2 + 4), 0xFFFFFFFFu);

  PromptImage quit_selected;
  quit_prompt_compose({}, 0, 0, 1, 1, quit_selected);
  EXPECT_EQ(quit_selected.pixels[128 * 320 + x0 + 45], 0xFF966C5Cu);
  EXPECT_EQ(quit_selected.pixels[0], 0xFF000000u);  // no background: black

  PromptImage big;
  quit_prompt_compose(background, 4, 3, 0, 3, big);
  EXPECT_EQ(big.width, 960);
  EXPECT_EQ(big.height, 720);
}

}  // namespace
}  // namespace kv::runtime
