// The field's screen transitions: the ScreenFade task with its ring of fade steps and its hold after the last
// step, and the full-screen rectangle routine other field parts dim the screen with. The least of the fade
// until its wipes, irises and captures are built: a step runs its frames and leaves the hold it asks for, and
// only the flat full-screen rectangles are drawn.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/field_tasks.h"

namespace kv::game::field {

/// Steps the ring holds: 7 can be queued (one place stays empty).
inline constexpr int kFadeRingSize = 8;

/// The hold after the last step.
enum FadeHold : std::uint8_t {
  kFadeHoldNone = 0,
  kFadeHoldWhite = 1,
  kFadeHoldBlack = 2,
};

/// One queued fade step.
struct FadeStep {
  std::int16_t mode = 0;
  std::int16_t frames = 0;
  std::int16_t progress = 0;
  std::int32_t queued = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
};

/// The colour the field hands to the screen fade's tint hook, and its switch.
using FadeTintHook = void (*)(std::int16_t r, std::int16_t g, std::int16_t b, bool on);

/// The screen-fade task (priority 1). One instance at a time.
class ScreenFade : public Task {
 public:
  ScreenFade();
  ~ScreenFade() override;
  void update() override;

  /// Queues a step; 1 when queued, 0 when the ring is full.
  int push(int mode, int frames, int x, int y);
  /// mode -1: whether any step is queued; otherwise whether a queued step has that mode.
  bool busy(int mode) const;
  /// Captures the displayed screen for a dissolve (capture state 1).
  void capture();
  /// A 320 x 240 grey rectangle at (0, 0) in ordering-table entry `entry` of the current field buffer,
  /// followed by draw mode 0xE1000200 | (blend & 3) << 5; nothing without a render context or room.
  static void draw_tile(int grey, bool semi_transparent, int blend, int entry);
  /// The same rectangle in colour (r, g, b).
  static void draw_colour_tile(int r, int g, int b, bool semi_transparent, int blend, int entry);

  std::array<FadeStep, kFadeRingSize> steps{};
  std::uint8_t write_index = 0;
  std::uint8_t read_index = 0;
  /// Black at creation: the field starts black until a step runs.
  std::uint8_t hold = kFadeHoldBlack;
  /// 0 none, 1 just captured, 2 holding the capture.
  std::int32_t capture_state = 0;
  /// Set by map loading, with the new map's data.
  std::uint8_t map_flag = 0;
  std::span<const std::uint8_t> map_data;
};

/// The screen fade, or null.
ScreenFade* screen_fade();

/// The tint hook the fade hands the background tint to (null: none).
void set_fade_tint_hook(FadeTintHook hook);
FadeTintHook fade_tint_hook();

}  // namespace kv::game::field
