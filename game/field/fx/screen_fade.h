// The field's screen transitions: the ScreenFade task with its ring of steps (fades to and from black or white,
// wipes, irises, a dissolve from a captured still), its hold after the last step, and the full-screen rectangle
// routine other field parts dim the screen with.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

/// Steps the ring holds: 7 can be queued (one place stays empty).
inline constexpr int kFadeRingSize = 8;

/// The hold after the last step.
enum FadeHold : std::uint8_t {
  kFadeHoldNone = 0,
  kFadeHoldWhite = 1,
  kFadeHoldBlack = 2,
};

/// The capture state.
enum FadeCapture : std::int32_t {
  kFadeCaptureNone = 0,
  kFadeCaptureJust = 1,
  kFadeCaptureHeld = 2,
};

/// Step modes (the first argument of a step).
enum FadeMode : int {
  kFadeWait = 0,
  kFadeInFromBlack = 1,
  kFadeInFromWhite = 2,
  kFadeOutToBlack = 3,
  kFadeOutToWhite = 4,
  kFadeFirstWipe = 5,
  kFadeLastWipeBeforeIris = 36,
  kFadeIrisUncoverFirst = 37,
  kFadeIrisUncoverLast = 38,
  kFadeIrisCoverFirst = 39,
  kFadeIrisCoverLast = 40,
  kFadeDissolve = 41,
  kFadeFirstLateWipe = 42,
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

/// The captured screen: ten tiles of 64 x 112 pixels, five across and two down.
inline constexpr int kCaptureTiles = 10;
inline constexpr int kCaptureTilesAcross = 5;
inline constexpr int kCaptureTileWidth = 64;
inline constexpr int kCaptureTileHeight = 112;

/// The colour the field hands to the screen fade's tint hook, and its switch.
using FadeTintHook = void (*)(std::int16_t r, std::int16_t g, std::int16_t b, bool on);
/// The brightness level (128 = as drawn) a fade step hands to the actors.
using FadeActorHook = void (*)(int level);

/// The screen-fade task (priority 1). One instance at a time.
class ScreenFade : public Task {
 public:
  ScreenFade();
  ~ScreenFade() override;
  /// The frame's work: hold, or run the step at the ring's head (drawn into ordering-table entry 2080).
  void update() override;

  /// Queues a step; 1 when queued, 0 when the ring is full.
  int push(int mode, int frames, int x, int y);
  /// mode -1: whether any step is queued; otherwise whether a queued step has that mode.
  bool busy(int mode) const;
  /// Captures the displayed screen into the ten tiles (capture state 1).
  void capture();
  /// A 320 x 240 grey rectangle at (0, 0) in ordering-table entry `entry` of the current field buffer,
  /// followed by draw mode 0xE1000200 | (blend & 3) << 5; nothing without a render context or room.
  static void draw_tile(int grey, bool semi_transparent, int blend, int entry);
  /// The same rectangle in colour (r, g, b).
  static void draw_colour_tile(int r, int g, int b, bool semi_transparent, int blend, int entry);
  /// An iris of `count` Gouraud triangles around (cx, cy): white at the centre, grey `rim` at radius `radius`;
  /// nothing when the centre lies outside -240..560 x -240..480.
  static void draw_iris(int cx, int cy, int count, int radius, int rim, int blend);
  /// A wipe of kind `kind` (0 to 7; others draw nothing) at position `q` (0 to 640).
  static void draw_wipe(int q, int kind, int blend);
  /// Draws the captured tiles at brightness `v`, one tile at a time through the spare ordering table.
  void draw_capture(int v, bool semi_transparent, int blend);

  std::array<FadeStep, kFadeRingSize> steps{};
  std::uint8_t write_index = 0;
  std::uint8_t read_index = 0;
  /// Black at creation: the field starts black until a step runs.
  std::uint8_t hold = kFadeHoldBlack;
  std::int32_t capture_state = kFadeCaptureNone;
  /// The ten captured tiles (empty when not captured).
  std::array<std::vector<std::uint16_t>, kCaptureTiles> capture_tiles;
  /// Set by map loading and the scene-loaded service: while it is set, the end of a hold puts back the clear
  /// colour of the map data below (when that is still the loaded map's data).
  std::uint8_t map_flag = 0;
  std::span<const std::uint8_t> map_data;

 private:
  void free_capture();
  void end_hold();
};

/// The screen fade, or null.
ScreenFade* screen_fade();

/// The tint hook the fade hands the background tint to every frame (null: none).
void set_fade_tint_hook(FadeTintHook hook);
FadeTintHook fade_tint_hook();
/// The actor hook every frame of a fade step hands its own brightness level to (null: none), whatever tint the
/// background has: a dissolve brings the actors up from black with the message windows, level u = progress x
/// 128 / frames and 128 once it ends; every other step gives 128.
void set_fade_actor_hook(FadeActorHook hook);
FadeActorHook fade_actor_hook();

}  // namespace kv::game::field
