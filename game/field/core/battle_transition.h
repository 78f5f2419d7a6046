// The battle transition: the last displayed frame frozen in video memory and played over as a quick zoom-out or
// a spinning, zooming mosaic while the battle program's image is read.
#pragma once

#include <cstdint>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

/// Transition modes: the quick zoom when the encounter data are already loaded, else a mosaic (mode 2 and above
/// the long one).
inline constexpr std::int32_t kTransitionMosaic = 0;
inline constexpr std::int32_t kTransitionQuickZoom = 1;
/// Main ordering-table entries of the frozen frame and of the zoom and mosaic quads.
inline constexpr int kOtSlotTransitionScreen = 2078;
inline constexpr int kOtSlotTransitionQuads = 2079;
/// The frame (t) from which each mode is done: the quick zoom at 65, the mosaics at their end frame.
inline constexpr std::int32_t kQuickZoomEnd = 65;
inline constexpr std::int32_t kMosaicShortFrames = 77;
inline constexpr std::int32_t kMosaicLongFrames = 222;
inline constexpr std::int32_t kMosaicFadeFrames = 18;

/// The transition task (priority 1); one instance at a time.
class BattleTransition : public Task {
 public:
  ~BattleTransition() override;
  /// One frame at t = frame: draws, and advances frame by the frames of this tick.
  void update() override;

  std::int32_t mode = 0;
  std::int32_t frame = 0;
  /// Set once when the picture has ended and the display is off.
  std::int32_t done = 0;
  /// Accumulated rotation of the mosaic (12-bit units).
  std::int32_t angle = 0;
};

/// The instance, or null.
BattleTransition* battle_transition_task();
/// Makes the instance {mode, frame 0, done 0, angle 0} and adds it at priority 1 (an older one is destroyed).
BattleTransition& battle_transition_create(std::int32_t mode);
/// Removes the instance from the scheduler, deletes it and clears the instance (nothing when none).
void battle_transition_delete();
/// Sets up a transition made elsewhere: its fields for `mode`, scheduled at priority 1.
void battle_transition_init(BattleTransition& transition, std::int32_t mode);
/// Takes a transition made elsewhere off the scheduler.
void battle_transition_free(BattleTransition& transition);

/// The frame where t ends the mode (65 for the quick zoom, 95 for mode 0, 240 for the long mosaic).
std::int32_t transition_end_frame(std::int32_t mode);
/// Brightness of the frozen frame at t.
std::int32_t transition_screen_brightness(std::int32_t mode, std::int32_t t);

/// Copies the last displayed frame (row 224 while the first buffer draws, else row 0) to (320, 0) with bit 15
/// set in every pixel, so that the quads can sample it semi-transparently.
void transition_capture_screen();
/// The last displayed frame as screen rectangles of brightness `b` at main ordering-table entry 2078.
void transition_draw_screen(std::int32_t b);
/// One screen rectangle at (x, y) from row v of a texture page, with its mode packet; neither when either
/// allocation fails. False then.
bool transition_screen_rect(int x, int y, int v, int width, int height, int tpage, std::int32_t b);

}  // namespace kv::game::field
