// The quit prompt: a modal "Quit Korvane?" box over the darkened game picture, drawn in software, answered by
// keyboard, gamepad or scripted keys, with its own paced frame loop inside one vblank.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/host/presenter.h"

namespace kv::runtime {

class Runtime;

/// The prompt's answer so far.
inline constexpr int kPromptUndecided = 0;
inline constexpr int kPromptKeepPlaying = 1;
inline constexpr int kPromptQuit = 2;

/// An RGB colour of the prompt's texts.
struct PromptColour {
  int red = 0;
  int green = 0;
  int blue = 0;
};

/// A 32-bit picture (red in the lowest byte).
struct PromptImage {
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
};

/// Applies one navigation kind and button mask to the selection (0 keep playing, 1 quit); returns the answer.
int quit_prompt_input(int& selection, std::uint8_t nav, std::uint16_t buttons);

/// The integer scale of the 320x240 design in a frame of this size (at least 1).
int quit_prompt_scale(int width, int height);

/// Composes the prompt at 320 x scale by 240 x scale over the background (nearest neighbour, half brightness).
void quit_prompt_compose(const std::vector<std::uint32_t>& background, int background_width, int background_height,
                         int selection, int scale, PromptImage& out);

/// Draws text with its shadow at text scale s (glyphs of 5x9 cells, corners smoothed at s > 1); pixels outside
/// the image are skipped.
void draw_prompt_text(PromptImage& image, int x, int y, int s, std::string_view text, PromptColour colour,
                      PromptColour shadow, int shadow_offset);

/// Whether pixel (x, y) lies inside the box with corners of radius r.
bool point_in_rounded_box(int x, int y, int left, int top, int width, int height, int r);

/// Runs the prompt with the events collected after the cancel press; true when the player chose to quit.
/// The list is emptied.
bool runtime_quit_prompt(Runtime& runtime, std::vector<PresenterEvent>& events);

}  // namespace kv::runtime
