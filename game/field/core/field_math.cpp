// The field's fixed-point helpers: table square root and arctangent over the field program image, and the
// wide point transform on the geometry coprocessor.
#include "game/field/core/field_math.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "game/field/core/field_context.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {
namespace {

constexpr std::int32_t kAtanOne = 1024;                   // the table's index and value for 45 degrees
constexpr std::uint32_t kAtanOverflowBits = 0x7FE00000u;  // x 1024 would leave 32 bits
constexpr std::uint32_t kGteNoTranslation = 0x406012u;    // MVMVA rotation x V0, no translation, no shift
constexpr std::int32_t kWideSplit = 1 << 15;

std::int32_t atan_entry(std::uint32_t index) {
  return field_image_s16(kAtanTableAddress + 2 * std::min<std::uint32_t>(index, kAtanTableEntries - 1));
}

/// ratio = small x 1024 / large, with the console's guard against the product passing 32 bits.
std::uint32_t atan_ratio(std::uint32_t small, std::uint32_t large) {
  if ((small & kAtanOverflowBits) != 0) {
    const std::uint32_t divisor = large >> 10;
    return divisor == 0 ? kAtanOne : small / divisor;
  }
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(small) * kAtanOne) / large);
}

}  // namespace

std::int32_t field_sqrt(std::int32_t a) {
  const auto u = static_cast<std::uint32_t>(a);
  if (u == 0) return 0;
  const int n = std::countl_zero(u) & ~1;
  const std::uint32_t d = n <= 23 ? u >> (24 - n) : u << (n - 24);
  const std::int32_t t = field_image_s16(kSqrtTableAddress + 2 * d);
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(runtime::wrap_shl(t, static_cast<unsigned>((31 - n) / 2))) >> 12);
}

std::int32_t field_atan2(std::int32_t y, std::int32_t x) {
  if (x == 0 && y == 0) return 0;
  // Magnitudes as unsigned values, so that the most negative input does not overflow.
  const std::uint32_t ax = x < 0 ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x);
  const std::uint32_t ay = y < 0 ? 0u - static_cast<std::uint32_t>(y) : static_cast<std::uint32_t>(y);
  std::int32_t e = 0;
  if (ax > ay) {
    e = atan_entry(atan_ratio(ay, ax));
  } else {
    e = kAtanOne - atan_entry(atan_ratio(ax, ay));
  }
  if (x < 0) e = kHalfTurn - e;
  if (y < 0) e = -e;
  return e;
}

std::int32_t gte_transform_wide(const std::array<std::int32_t, 3>& point, std::array<std::int32_t, 3>& out,
                                std::uint32_t& flags) {
  psyq::GteState& gte = psyq::gte_state();
  const std::array<std::int32_t, 3> translation = gte.translation;
  gte.translation = {0, 0, 0};
  std::array<std::int32_t, 3> high{};
  std::array<std::int32_t, 3> low{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int32_t v = runtime::wrap_add(point[i], translation[i]);
    high[i] = v / kWideSplit;  // toward zero
    low[i] = v - high[i] * kWideSplit;
  }
  gte.v[0] = psyq::GteVec16{static_cast<std::int16_t>(high[0]), static_cast<std::int16_t>(high[1]),
                            static_cast<std::int16_t>(high[2])};
  psyq::gte_execute(gte, kGteNoTranslation);
  const std::array<std::int32_t, 3> high_result{gte.mac1, gte.mac2, gte.mac3};
  gte.v[0] = psyq::GteVec16{static_cast<std::int16_t>(low[0]), static_cast<std::int16_t>(low[1]),
                            static_cast<std::int16_t>(low[2])};
  psyq::gte_execute(gte, psyq::kCmdRot);  // the same with the 12-bit shift
  const std::array<std::int32_t, 3> low_result{gte.mac1, gte.mac2, gte.mac3};
  for (std::size_t i = 0; i < 3; ++i) out[i] = runtime::wrap_add(runtime::wrap_mul(high_result[i], 8), low_result[i]);
  flags = gte.flag;
  gte.translation = translation;
  return out[2] >> 2;
}

}  // namespace kv::game::field
