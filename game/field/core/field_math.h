// The field's fixed-point helpers: the square root and arctangent that read the console game's tables from
// the loaded field program image, the wide point transform on the geometry coprocessor, and small word helpers.
#pragma once

#include <array>
#include <cstdint>

#include "game/field/core/field_units.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

/// Console addresses of the tables in the field program image.
inline constexpr std::uint32_t kSqrtTableAddress = 0x80077B2C;  // i16 entries; d = 64..255 reads 0x80077BAC on
inline constexpr std::uint32_t kSqrtTableFirst = 64;
inline constexpr std::uint32_t kSqrtTableEntries = 192;
inline constexpr std::uint32_t kAtanTableAddress = 0x8007803C;  // i16 entries 0..1024
inline constexpr std::uint32_t kAtanTableEntries = 1025;

/// The low 16 bits of a word as a signed value.
constexpr std::int16_t low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
/// A 1.12 product, shifted as it is formed (the product wraps at 32 bits, the shift keeps the sign).
constexpr std::int32_t mul12(std::int32_t a, std::int32_t b) {
  return runtime::sra(runtime::wrap_mul(a, b), kFixedShift);
}

/// Integer square root of a (taken as unsigned) from the image's table; 0 for 0 or a missing image.
std::int32_t field_sqrt(std::int32_t a);
/// The 12-bit angle (4096 a turn) of the vector (x, y) from the image's arctangent table; 0 for (0, 0).
/// A missing image reads the table as zeros.
std::int32_t field_atan2(std::int32_t y, std::int32_t x);
/// Transforms a 32-bit point by the coprocessor's rotation without translation, in a high and a low part so
/// that wide coordinates keep their precision: out = the rotated point, flags = the FLAG register. The
/// translation registers are left as they were. Returns out z / 4.
std::int32_t gte_transform_wide(const std::array<std::int32_t, 3>& point, std::array<std::int32_t, 3>& out,
                                std::uint32_t& flags);

}  // namespace kv::game::field
