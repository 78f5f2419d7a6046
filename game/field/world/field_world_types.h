// Types shared by the field world: actor slots, world points and effect positions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "runtime/base/fixed_units.h"

namespace kv::game::field {

struct Field;

/// Actor slots of the actor system (0-193).
inline constexpr int kActorSlots = 194;

/// A point in 1.12 fixed point: actor positions, move targets, view points and effect points (y down).
struct FxPoint {
  runtime::Fx12 x{};
  runtime::Fx12 y{};
  runtime::Fx12 z{};

  constexpr FxPoint() noexcept = default;
  constexpr FxPoint(runtime::Fx12 px, runtime::Fx12 py, runtime::Fx12 pz) noexcept : x(px), y(py), z(pz) {}
  /// From three raw 1.12 words as a record holds them.
  constexpr explicit FxPoint(std::int32_t px, std::int32_t py, std::int32_t pz) noexcept : x(px), y(py), z(pz) {}
  friend constexpr bool operator==(const FxPoint&, const FxPoint&) noexcept = default;
  friend constexpr FxPoint operator+(const FxPoint& a, const FxPoint& b) noexcept {
    return FxPoint{a.x + b.x, a.y + b.y, a.z + b.z};
  }
  friend constexpr FxPoint operator-(const FxPoint& a, const FxPoint& b) noexcept {
    return FxPoint{a.x - b.x, a.y - b.y, a.z - b.z};
  }
};

/// A point in whole map units: the positions scripts give and read, and the coordinates of the walk data.
struct WholePoint {
  runtime::Whole x{};
  runtime::Whole y{};
  runtime::Whole z{};

  constexpr WholePoint() noexcept = default;
  constexpr WholePoint(runtime::Whole px, runtime::Whole py, runtime::Whole pz) noexcept : x(px), y(py), z(pz) {}
  /// From three plain whole-unit values (a braced list of whole units, as scripts and tests give places).
  constexpr WholePoint(std::int32_t px, std::int32_t py, std::int32_t pz) noexcept : x(px), y(py), z(pz) {}
  friend constexpr bool operator==(const WholePoint&, const WholePoint&) noexcept = default;
  friend constexpr WholePoint operator+(const WholePoint& a, const WholePoint& b) noexcept {
    return WholePoint{a.x + b.x, a.y + b.y, a.z + b.z};
  }
  friend constexpr WholePoint operator-(const WholePoint& a, const WholePoint& b) noexcept {
    return WholePoint{a.x - b.x, a.y - b.y, a.z - b.z};
  }
};

/// A 1.12 point from three raw words as a record holds them.
[[nodiscard]] constexpr FxPoint fx_point(std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
  return FxPoint{x, y, z};
}
/// A whole-unit point from three plain values.
[[nodiscard]] constexpr WholePoint whole_point(std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
  return WholePoint{x, y, z};
}
/// A whole-unit point in 1.12 (each axis shifted left by 12).
[[nodiscard]] constexpr FxPoint from_whole(const WholePoint& p) noexcept {
  return FxPoint{runtime::from_whole(p.x), runtime::from_whole(p.y), runtime::from_whole(p.z)};
}
/// The whole parts of a 1.12 point (each axis shifted right by 12).
[[nodiscard]] constexpr WholePoint to_whole(const FxPoint& p) noexcept {
  return WholePoint{runtime::to_whole(p.x), runtime::to_whole(p.y), runtime::to_whole(p.z)};
}

/// A position handed to the effect spawners: x, y, z and a fourth word 0.
using FxVec = std::array<std::int32_t, 4>;

}  // namespace kv::game::field
