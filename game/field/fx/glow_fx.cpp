// The screen glow: one field task at a time, ramping a colour from black over its frames and drawing it every
// frame as 24 additive shaded quads between an inner and an outer ellipse around the screen centre.
#include "game/field/fx/glow_fx.h"

#include <array>
#include <memory>

#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_units.h"
#include "psyq/trig.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {
namespace {

// The ring's centre and the half-axes of its inner and outer ellipses, in screen pixels.
constexpr int kCentreX = 160;
constexpr int kCentreY = 120;
constexpr int kInnerRadiusX = 118;
constexpr int kInnerRadiusY = 75;
constexpr int kOuterRadiusX = 236;
constexpr int kOuterRadiusY = 150;
// A channel at or past this value is drawn at full strength; below it only its low byte counts.
constexpr std::int32_t kChannelLimit = 256;
constexpr std::uint32_t kFullChannel = 255;

std::unique_ptr<GlowFx>& glow_holder() {
  static std::unique_ptr<GlowFx> instance;
  return instance;
}

/// One channel of the ramp: elapsed x full / F, clamped to 255 from 256 on, else its low 8 bits.
std::uint32_t ramp_channel(std::int32_t elapsed, std::int32_t full, std::int32_t f) {
  // The console multiplies in 32 bits and divides toward zero; f is at least 1.
  const std::int32_t v = runtime::wrap_mul(elapsed, full) / f;
  if (v >= kChannelLimit) return kFullChannel;
  return static_cast<std::uint32_t>(v) & 0xFF;
}

/// The screen point at 12-bit angle `a` on the ellipse with half-axes (rx, ry), as a vertex word.
std::uint32_t ellipse_point(int a, int rx, int ry) {
  const int x = kCentreX + ((psyq::fixed_cos(a) * rx) >> kFixedShift);
  const int y = kCentreY + ((psyq::fixed_sin(a) * ry) >> kFixedShift);
  return xy_word(x, y);
}

}  // namespace

void GlowFx::update() {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return;

  if (frames < elapsed) elapsed = frames;
  const std::int32_t f = frames == 0 ? 1 : frames;
  const std::uint32_t colour =
      ramp_channel(elapsed, red, f) | ramp_channel(elapsed, green, f) << 8 | ramp_channel(elapsed, blue, f) << 16;
  elapsed = runtime::wrap_add(elapsed, field_context().frames_this_tick);

  for (int k = 0; k < kGlowSegments; ++k) {
    const int a0 = (k * kFullTurn) / kGlowSegments;
    const int a1 = ((k + 1) * kFullTurn) / kGlowSegments;
    // Black on the inner edge, the ramp's colour on the outer edge.
    const std::array<std::uint32_t, kGlowQuadWords> quad{
        kGlowQuadCommand,
        ellipse_point(a0, kInnerRadiusX, kInnerRadiusY),
        0,
        ellipse_point(a1, kInnerRadiusX, kInnerRadiusY),
        colour,
        ellipse_point(a0, kOuterRadiusX, kOuterRadiusY),
        colour,
        ellipse_point(a1, kOuterRadiusX, kOuterRadiusY),
    };
    // Without room in the primitive area the rest of this frame's ring is dropped.
    if (!emit(*render, kOtSlotGlow, quad)) return;
  }
  // Linked last into the same entry, so the GPU meets the draw mode before the quads.
  emit(*render, kOtSlotGlow, std::array<std::uint32_t, kGlowModeWords>{kGlowDrawMode, 0});
}

GlowFx* glow_fx_instance() { return glow_holder().get(); }

GlowFx* glow_fx_create(int red, int green, int blue, int frames) {
  glow_fx_destroy();
  auto glow = std::make_unique<GlowFx>();
  glow->red = red;
  glow->green = green;
  glow->blue = blue;
  glow->frames = frames < 0 ? 1 : frames;
  glow->elapsed = 0;
  field_task_add(glow.get(), kGlowFxPriority);
  glow_holder() = std::move(glow);
  return glow_holder().get();
}

void glow_fx_destroy() {
  std::unique_ptr<GlowFx>& holder = glow_holder();
  if (!holder) return;
  field_task_remove(holder.get());
  holder.reset();
}

void glow_fx_clear() { glow_fx_destroy(); }

}  // namespace kv::game::field
