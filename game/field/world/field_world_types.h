// Types shared by the field world: actor slots, world points and effect positions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kv::game::field {

struct Field;

/// Actor slots of the actor system (0-193).
inline constexpr int kActorSlots = 194;

/// A world position (1.12 fixed point), or a point of three script values.
struct WorldPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
};

/// A position handed to the effect spawners: x, y, z and a fourth word 0.
using FxVec = std::array<std::int32_t, 4>;

}  // namespace kv::game::field
