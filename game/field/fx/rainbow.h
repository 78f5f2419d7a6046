// The rainbow overlay: a field task that fades in an arc of eight coloured bands, step by step, over the field
// picture of the maps that carry it.
#pragma once

#include <array>
#include <cstdint>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

/// Main ordering-table entry of the rainbow's quads (shared with the glow).
inline constexpr int kOtSlotRainbow = 272;

/// The rainbow task (priority 1). At most one exists, held by the module.
class Rainbow : public Task {
 public:
  static constexpr int kSteps = 24;
  static constexpr int kBands = 8;
  static constexpr int kEdges = kSteps + 1;
  /// The frame count stops growing here.
  static constexpr std::int32_t kFrameCap = 50000;
  /// The brightness of a fully lit edge.
  static constexpr std::int32_t kFullBrightness = 104;

  /// Lights the arc's edges for this frame and draws its 192 quads at entry 272 (see rainbow.cpp).
  void update() override;

  std::int32_t frames = 0;                        // frames since creation
  std::array<std::int32_t, kSteps> phases{};      // start delay of step k: -24 (k + 1), set on the first update
  std::array<std::int32_t, kEdges> brightness{};  // this frame's brightness per edge (edge 0 always 0)
};

/// The rainbow, or null.
Rainbow* rainbow();
/// Removes and deletes an existing rainbow, makes a new one (every field 0) and adds it at priority 1.
void rainbow_create();
/// Removes and deletes the rainbow; nothing when there is none.
void rainbow_destroy();

}  // namespace kv::game::field
