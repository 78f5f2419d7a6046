// The emulated geometry coprocessor: its data and control registers and its fixed-point commands.
#pragma once

#include <array>
#include <cstdint>

namespace kv::psyq {

/// Three 16-bit components, as the coprocessor's vector registers hold them.
struct GteVec16 {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t z = 0;
};

/// A colour register: bytes r, g, b and the code byte (GPU command byte carried through).
struct GteColour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t code = 0;
};

/// The coprocessor's registers. Data registers first, then control registers.
struct GteState {
  // ---- Data registers ----
  std::array<GteVec16, 3> v{};  // v0, v1, v2
  GteColour rgbc{};
  std::uint16_t ot_z = 0;
  std::int16_t ir0 = 0, ir1 = 0, ir2 = 0, ir3 = 0;
  std::array<std::int16_t, 3> sx{};   // screen FIFO sxy0..sxy2, x halves
  std::array<std::int16_t, 3> sy{};   // y halves
  std::array<std::uint16_t, 4> sz{};  // sz0..sz3
  std::array<GteColour, 3> rgb{};     // colour FIFO rgb0..rgb2
  std::uint32_t res1 = 0;
  std::int32_t mac0 = 0, mac1 = 0, mac2 = 0, mac3 = 0;
  std::int32_t lz_source = 0;
  std::uint32_t lz_count = 32;

  // ---- Control registers ----
  std::array<std::array<std::int16_t, 3>, 3> rotation{};
  std::array<std::int32_t, 3> translation{};
  std::array<std::array<std::int16_t, 3>, 3> light{};
  std::array<std::int32_t, 3> back_colour{};
  std::array<std::array<std::int16_t, 3>, 3> light_colour{};
  std::array<std::int32_t, 3> far_colour{};
  std::int32_t screen_x = 0;
  std::int32_t screen_y = 0;
  std::uint16_t proj_h = 0;
  std::int16_t depth_a = 0;
  std::int32_t depth_b = 0;
  std::int16_t z_scale3 = 0;
  std::int16_t z_scale4 = 0;
  std::uint32_t flag = 0;
};

// Flag register bits, as the commands set them.
inline constexpr std::uint32_t kGteFlagMac1Pos = 1u << 30;
inline constexpr std::uint32_t kGteFlagMac2Pos = 1u << 29;
inline constexpr std::uint32_t kGteFlagMac3Pos = 1u << 28;
inline constexpr std::uint32_t kGteFlagMac1Neg = 1u << 27;
inline constexpr std::uint32_t kGteFlagMac2Neg = 1u << 26;
inline constexpr std::uint32_t kGteFlagMac3Neg = 1u << 25;
inline constexpr std::uint32_t kGteFlagIr1 = 1u << 24;
inline constexpr std::uint32_t kGteFlagIr2 = 1u << 23;
inline constexpr std::uint32_t kGteFlagIr3 = 1u << 22;
inline constexpr std::uint32_t kGteFlagColourR = 1u << 21;
inline constexpr std::uint32_t kGteFlagColourG = 1u << 20;
inline constexpr std::uint32_t kGteFlagColourB = 1u << 19;
inline constexpr std::uint32_t kGteFlagSz3OtZ = 1u << 18;
inline constexpr std::uint32_t kGteFlagDivide = 1u << 17;
inline constexpr std::uint32_t kGteFlagMac0Pos = 1u << 16;
inline constexpr std::uint32_t kGteFlagMac0Neg = 1u << 15;
inline constexpr std::uint32_t kGteFlagSx = 1u << 14;
inline constexpr std::uint32_t kGteFlagSy = 1u << 13;
inline constexpr std::uint32_t kGteFlagIr0 = 1u << 12;
inline constexpr std::uint32_t kGteFlagError = 1u << 31;
/// The bits whose presence sets the error bit 31 (13-18 and 23-30).
inline constexpr std::uint32_t kGteFlagErrorMask = 0x7F87E000u;

// Command numbers (bits 0-5 of the command word).
inline constexpr std::uint32_t kGteRtps = 0x01;
inline constexpr std::uint32_t kGteNclip = 0x06;
inline constexpr std::uint32_t kGteOp = 0x0C;
inline constexpr std::uint32_t kGteDpcs = 0x10;
inline constexpr std::uint32_t kGteIntpl = 0x11;
inline constexpr std::uint32_t kGteMvmva = 0x12;
inline constexpr std::uint32_t kGteNcds = 0x13;
inline constexpr std::uint32_t kGteCdp = 0x14;
inline constexpr std::uint32_t kGteNcdt = 0x16;
inline constexpr std::uint32_t kGteNccs = 0x1B;
inline constexpr std::uint32_t kGteCc = 0x1C;
inline constexpr std::uint32_t kGteNcs = 0x1E;
inline constexpr std::uint32_t kGteNct = 0x20;
inline constexpr std::uint32_t kGteSqr = 0x28;
inline constexpr std::uint32_t kGteDcpl = 0x29;
inline constexpr std::uint32_t kGteDpct = 0x2A;
inline constexpr std::uint32_t kGteAvsz3 = 0x2D;
inline constexpr std::uint32_t kGteAvsz4 = 0x2E;
inline constexpr std::uint32_t kGteRtpt = 0x30;
inline constexpr std::uint32_t kGteGpf = 0x3D;
inline constexpr std::uint32_t kGteGpl = 0x3E;
inline constexpr std::uint32_t kGteNcct = 0x3F;

/// The one coprocessor of the run.
GteState& gte_state();

/// Every register 0 except `lz_count`, which is 32.
void gte_reset(GteState& gte);

/// Reads data register `reg` (taken modulo 32) as the console's move-from-coprocessor gives it.
std::uint32_t gte_read_data(const GteState& gte, unsigned reg);

/// Writes data register `reg` (modulo 32), with the side effects of the push and packed-colour ports.
void gte_write_data(GteState& gte, unsigned reg, std::uint32_t value);

/// Reads control register `reg` (modulo 32).
std::uint32_t gte_read_control(const GteState& gte, unsigned reg);

/// Writes control register `reg` (modulo 32).
void gte_write_control(GteState& gte, unsigned reg, std::uint32_t value);

/// Runs one command word (command number, sf, lm and the matrix-vector selectors).
void gte_execute(GteState& gte, std::uint32_t command);

/// The unsigned Newton-Raphson division the perspective commands use: proj_h / sz3 in 16.16, capped at
/// 0x1FFFF; `overflow` is set when the quotient could not be formed (proj_h >= 2 * sz3).
std::uint32_t gte_divide(std::uint16_t proj_h, std::uint16_t sz3, bool& overflow);

}  // namespace kv::psyq
