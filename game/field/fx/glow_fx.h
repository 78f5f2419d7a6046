// The screen glow: a field task that washes the screen's edges with a colour ramping up from black, drawn as a
// ring of additive shaded quads between two ellipses around the screen centre.
#pragma once

#include <cstdint>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

/// Scheduler priority of the glow.
inline constexpr int kGlowFxPriority = 1;
/// Main ordering-table entry the glow's packets are linked into.
inline constexpr int kOtSlotGlow = 272;
/// Ring segments, and the command words of one segment's shaded quad and of the draw-mode packet.
inline constexpr int kGlowSegments = 24;
inline constexpr int kGlowQuadWords = 8;
inline constexpr int kGlowModeWords = 2;
/// GPU command of a segment: shaded quad, semi-transparent (its first word, black).
inline constexpr std::uint32_t kGlowQuadCommand = 0x3A000000;
/// Draw mode linked before the segments: semi-transparency mode 1 (back plus front), dithering on.
inline constexpr std::uint32_t kGlowDrawMode = 0xE1000220;

/// The glow task. At most one exists (glow_fx_instance); it ramps its colour from black to (red, green, blue)
/// over `frames` frames and then holds it until it is removed.
class GlowFx : public Task {
 public:
  GlowFx() = default;
  ~GlowFx() override = default;
  /// Draws the ring for this frame (nothing without the render context or its current buffer).
  void update() override;

  std::int32_t frames = 0;   // length of the ramp in frames (at least 0)
  std::int32_t elapsed = 0;  // frames run so far, limited to `frames` at the start of each draw
  std::int32_t red = 0;      // the full colour; 0 to 255 are meaningful
  std::int32_t green = 0;
  std::int32_t blue = 0;
};

/// The glow, or null.
GlowFx* glow_fx_instance();
/// Body of "glow_create": removes and deletes the existing glow, then makes a new one with the colour and ramp
/// length (a negative `frames` becomes 1), elapsed 0, scheduled at priority 1. Returns it.
GlowFx* glow_fx_create(int red, int green, int blue, int frames);
/// Unschedules and deletes the glow; nothing when none exists (map load, scene teardown).
void glow_fx_destroy();
/// The same as glow_fx_destroy, for the destruction of the field subsystems.
void glow_fx_clear();

}  // namespace kv::game::field
