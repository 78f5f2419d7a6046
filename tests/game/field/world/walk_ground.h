// What the walking tests share: a level floor under every point they use and the base walking speed.
#pragma once

#include <cstdint>

#include "tests/game/field/map_units.h"
#include "tests/support/field/walk_data_builder.h"

namespace kv::game::field {

/// The walking speed at map scale 100: three units a frame.
inline constexpr std::int32_t kBaseSpeed = 3 * kUnit;

/// A level floor at height y under every point the tests use (x + z <= 20,000 from -10,000 on).
inline kv::test::WalkRegion Ground(std::int16_t y = 0) {
  return kv::test::WalkDataBuilder::Plane({{{-10000, y, -10000}, {-10000, y, 30000}, {30000, y, -10000}}});
}

}  // namespace kv::game::field
