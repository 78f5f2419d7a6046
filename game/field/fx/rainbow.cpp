// The rainbow overlay: 24 steps of an arc of eight coloured bands, each step lighting up in turn and fading from
// black to full over 52 frames, drawn as shaded semi-transparent quads in front of the field picture.
#include "game/field/fx/rainbow.h"

#include <algorithm>
#include <memory>

#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "psyq/gpu_library.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"

namespace kv::game::field {
namespace {

constexpr int kRainbowPriority = 1;

// The arc: centre (210, 236), edge angles from 2,660 over a quarter turn in 24 steps.
constexpr std::int32_t kArcCentreX = 210;
constexpr std::int32_t kArcCentreY = 236;
constexpr std::int32_t kFirstAngle = 2660;
constexpr std::int32_t kArcAngle = 1024;
// Each step starts to light 12 frames after the one before (the brightness grows by two a frame).
constexpr std::int32_t kPhaseStep = 24;
constexpr std::int32_t kBrightnessPerFrame = 2;

// The band edges' radii: 250 less the running sum of the decrements 5, 6, 7, 3, 1, 2, 1, 2 (the ninth edge, at
// 223, closes band 7; the console table's further decrements reach 220, an edge that is never drawn).
constexpr std::array<std::int32_t, Rainbow::kBands + 1> kRadii{250, 245, 239, 232, 229, 228, 226, 225, 223};

// Band colours, outermost first; band 7 is black, so the innermost band fades out into the picture.
constexpr std::array<Rgb, Rainbow::kBands> kBandColours{{{252, 60, 60},
                                                         {252, 180, 60},
                                                         {252, 252, 60},
                                                         {60, 180, 60},
                                                         {60, 100, 252},
                                                         {60, 60, 132},
                                                         {68, 60, 132},
                                                         {0, 0, 0}}};

// GPU words: a shaded four-point polygon, semi-transparent; the draw mode with semi-transparency 1 (back plus
// front) and dithering, drawn before the quads.
constexpr std::uint32_t kCmdSemiShadedQuad = 0x3A000000u;
constexpr int kGouraudQuadWords = 8;
constexpr std::uint32_t kDrawModeWord = 0xE1000220u;
constexpr int kModeWords = 2;

std::unique_ptr<Rainbow>& rainbow_instance() {
  static std::unique_ptr<Rainbow> rainbow;
  return rainbow;
}

/// A colour scaled by a brightness out of 256 (the products are never negative, so the shift truncates).
std::uint32_t band_word(const Rgb& c, std::int32_t level) {
  const auto channel = [level](std::int32_t v) { return static_cast<std::uint32_t>((v * level) >> 8) & 0xFFu; };
  return channel(c.b) << 16 | channel(c.g) << 8 | channel(c.r);
}

std::uint32_t arc_point_word(const std::array<std::int32_t, 2>& p) { return xy_word(p[0], p[1]); }

/// The screen point at 12-bit angle `angle` and radius `radius` around the arc's centre.
std::array<std::int32_t, 2> rainbow_point(std::int32_t radius, std::int32_t angle) {
  return {kArcCentreX + ((psyq::fixed_cos(angle) * radius) >> 12),
          kArcCentreY + ((psyq::fixed_sin(angle) * radius) >> 12)};
}

/// The 12-bit angle of arc edge k (0-24); the division truncates, as the console's does.
std::int32_t rainbow_edge_angle(int edge) { return kFirstAngle + kArcAngle * edge / Rainbow::kSteps; }

}  // namespace

void Rainbow::update() {
  if (frames == 0) {
    runtime::trace("rainbow_first_update");
    for (int k = 0; k < kSteps; ++k) phases[static_cast<std::size_t>(k)] = -kPhaseStep * (k + 1);
  }
  brightness[0] = 0;
  for (int k = 0; k < kSteps; ++k) {
    brightness[static_cast<std::size_t>(k + 1)] =
        std::clamp(phases[static_cast<std::size_t>(k)] + kBrightnessPerFrame * frames, 0, kFullBrightness);
  }
  if (frames < kFrameCap) frames += field_context().frames_this_tick;

  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return;
  for (int k = 0; k < kSteps; ++k) {
    const std::int32_t a0 = rainbow_edge_angle(k);
    const std::int32_t a1 = rainbow_edge_angle(k + 1);
    const std::int32_t f = brightness[static_cast<std::size_t>(k)];
    const std::int32_t g = brightness[static_cast<std::size_t>(k + 1)];
    for (int i = 0; i < kBands; ++i) {
      auto* quad = static_cast<psyq::GpuPacketOf<kGouraudQuadWords>*>(
          render->alloc(sizeof(psyq::GpuPacketOf<kGouraudQuadWords>)));
      if (quad == nullptr) return;
      const Rgb outer = i == 0 ? Rgb{0, 0, 0} : kBandColours[static_cast<std::size_t>(i - 1)];
      const Rgb& inner = kBandColours[static_cast<std::size_t>(i)];
      const std::int32_t r0 = kRadii[static_cast<std::size_t>(i)];
      const std::int32_t r1 = kRadii[static_cast<std::size_t>(i + 1)];
      quad->head.count = kGouraudQuadWords;
      quad->words = {kCmdSemiShadedQuad | band_word(outer, f),
                     arc_point_word(rainbow_point(r0, a0)),
                     band_word(outer, g),
                     arc_point_word(rainbow_point(r0, a1)),
                     band_word(inner, f),
                     arc_point_word(rainbow_point(r1, a0)),
                     band_word(inner, g),
                     arc_point_word(rainbow_point(r1, a1))};
      render->link(kOtSlotRainbow, &quad->head);
    }
  }
  // Linked last into the entry, so the GPU takes the blend mode before the quads.
  auto* mode = static_cast<psyq::GpuPacketOf<kModeWords>*>(render->alloc(sizeof(psyq::GpuPacketOf<kModeWords>)));
  if (mode == nullptr) return;
  mode->head.count = kModeWords;
  mode->words = {kDrawModeWord, 0};
  render->link(kOtSlotRainbow, &mode->head);
}

Rainbow* rainbow() { return rainbow_instance().get(); }

void rainbow_create() {
  rainbow_destroy();
  rainbow_instance() = std::make_unique<Rainbow>();
  field_task_add(rainbow_instance().get(), kRainbowPriority);
}

void rainbow_destroy() {
  if (!rainbow_instance()) return;
  field_task_remove(rainbow_instance().get());
  rainbow_instance().reset();
}

}  // namespace kv::game::field
