// The emulated geometry coprocessor: register access and every command, bit for bit.
#include "psyq/gte.h"

#include <algorithm>
#include <bit>

#include "runtime/base/wrap.h"

namespace kv::psyq {
namespace {

using kv::runtime::low32;

// MACn sums live in 44 signed bits. The upper limit is exclusive and the lower one inclusive, so a
// valid sum lies in [-2^43, 2^43).
constexpr std::int64_t kMacMax = (std::int64_t{1} << 43);
constexpr std::int64_t kMacMin = -(std::int64_t{1} << 43);

/// The reciprocal seed table of the divider: T[i] = max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101).
constexpr std::array<std::uint8_t, 257> make_divide_table() {
  std::array<std::uint8_t, 257> table{};
  for (int i = 0; i < 257; ++i) {
    // Entry 0 gives 1025 / 2 - 257 = 255, the largest value, so every entry fits a byte. Only
    // entry 256 goes below zero (513 / 2 - 257 = -1), which is what the clamp to 0 catches.
    const int value = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::max(0, value));
  }
  return table;
}
constexpr std::array<std::uint8_t, 257> kDivideTable = make_divide_table();

constexpr std::uint32_t pack16(std::int16_t low, std::int16_t high) {
  // Each half goes through uint16 first; otherwise a negative low half would spread its sign bits
  // over the high half. For low = -1 and high = 2 the word is 0x0002FFFF.
  return static_cast<std::uint16_t>(low) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16);
}
constexpr std::uint32_t sext16(std::int16_t v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)); }
constexpr std::int16_t lo16(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
constexpr std::int16_t hi16(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v >> 16)); }

std::uint32_t colour_word(const GteColour& c) {
  return c.r | (static_cast<std::uint32_t>(c.g) << 8) | (static_cast<std::uint32_t>(c.b) << 16) |
         (static_cast<std::uint32_t>(c.code) << 24);
}
GteColour colour_from(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

std::uint32_t packed_colour(const GteState& g) {
  // Drops seven bits of irN and limits the rest to five. A negative ir gives 0, and 4096 >> 7 = 32
  // is held at 31, so a channel cannot spill into its neighbour.
  auto five = [](std::int16_t ir) { return static_cast<std::uint32_t>(std::clamp(ir >> 7, 0, 31)); };
  return five(g.ir1) | (five(g.ir2) << 5) | (five(g.ir3) << 10);
}

std::uint32_t leading_count(std::int32_t source) {
  std::uint32_t v = static_cast<std::uint32_t>(source);
  // Inverting a negative value turns its leading ones into leading zeros, so one count serves both
  // signs: -16 becomes 0xF and gives 28.
  if (source < 0) v = ~v;
  return static_cast<std::uint32_t>(std::countl_zero(v));  // 32 for 0 and -1
}

void write_matrix(std::array<std::array<std::int16_t, 3>, 3>& m, unsigned index, std::uint32_t value) {
  // Packed row-major: register k holds elements 2k and 2k + 1 (register 4 holds m33 alone).
  m[(2 * index) / 3][(2 * index) % 3] = lo16(value);
  // Index 4 must be left out: 2 * 4 + 1 = 9 would address row 3, past the end of the matrix. Its
  // upper half is dropped. Index 1 shows the row crossing: it fills m[0][2] and m[1][0].
  if (index < 4) m[(2 * index + 1) / 3][(2 * index + 1) % 3] = hi16(value);
}
std::uint32_t read_matrix(const std::array<std::array<std::int16_t, 3>, 3>& m, unsigned index) {
  const std::int16_t low = m[(2 * index) / 3][(2 * index) % 3];
  if (index == 4) return sext16(low);
  return pack16(low, m[(2 * index + 1) / 3][(2 * index + 1) % 3]);
}

/// One command's run: the command word's shift and lower limit, and the flag helpers every step shares.
class Command {
 public:
  // The shift is either 12 or 0 and stays fixed for the whole run; every step that scales a MACn
  // result uses it.
  Command(GteState& gte, std::uint32_t word)
      : g_(gte), shift_(((word >> 19) & 1u) != 0 ? 12 : 0), lm_(((word >> 10) & 1u) != 0), word_(word) {}

  void run() {
    // Flags describe one command only. They gather here across all vertices or colours of the run
    // and replace the old register at the end, so even an unknown command number clears it.
    flag_ = 0;
    const std::array<GteVec16, 3> vectors = g_.v;
    switch (word_ & 0x3Fu) {
      case kGteRtps:
        project(0, true);
        break;
      case kGteNclip:
        nclip();
        break;
      case kGteOp:
        outer_product();
        break;
      case kGteDpcs:
        // A colour byte shifted by 16 is the scale interpolate_push expects: with a shift of 12 it
        // reaches MACn as c * 16, and push_colour divides by 16 to return c.
        interpolate_push(g_.rgbc.r << 16, g_.rgbc.g << 16, g_.rgbc.b << 16);
        break;
      case kGteIntpl:
        // Shifting by 12 puts irN on the same scale as the far colour times 4096, so with ir0 = 0
        // and a shift of 12 each irN comes back unchanged.
        interpolate_push(std::int64_t{g_.ir1} << 12, std::int64_t{g_.ir2} << 12, std::int64_t{g_.ir3} << 12);
        break;
      case kGteMvmva:
        mvmva();
        break;
      case kGteNcds:
        light(vectors[0], Mode::kDepth, true);
        break;
      case kGteCdp:
        light(vectors[0], Mode::kDepth, false);
        break;
      case kGteNcdt:
        // Each vector pushes one colour, so the three results fill rgb[0] to rgb[2] in vector
        // order, while macN and irN keep the values of the last vector.
        for (const auto& v : vectors) light(v, Mode::kDepth, true);
        break;
      case kGteNccs:
        light(vectors[0], Mode::kColour, true);
        break;
      case kGteCc:
        light(vectors[0], Mode::kColour, false);
        break;
      case kGteNcs:
        light(vectors[0], Mode::kPlain, true);
        break;
      case kGteNct:
        for (const auto& v : vectors) light(v, Mode::kPlain, true);
        break;
      case kGteSqr:
        square();
        break;
      case kGteDcpl:
        // Uses irN as the previous command or register write left them. All three arguments are
        // computed before interpolate_push starts to overwrite irN.
        interpolate_push(coloured_light(0), coloured_light(1), coloured_light(2));
        break;
      case kGteDpct:
        // Each push moves the next colour into rgb0.
        for (int i = 0; i < 3; ++i) {
          const GteColour c = g_.rgb[0];
          interpolate_push(c.r << 16, c.g << 16, c.b << 16);
        }
        break;
      case kGteAvsz3:
        // Uses the three newest depths; sz[0] is the oldest entry and counts only in the
        // four-value average.
        average(g_.z_scale3, std::int64_t{g_.sz[1]} + g_.sz[2] + g_.sz[3]);
        break;
      case kGteAvsz4:
        average(g_.z_scale4, std::int64_t{g_.sz[0]} + g_.sz[1] + g_.sz[2] + g_.sz[3]);
        break;
      case kGteRtpt:
        // The order fixes which vertex ends up in which queue slot. Only the last one computes the
        // depth cue, so ir0 and mac0 belong to vertex 2, while the flags cover all three.
        project(0, false);
        project(1, false);
        project(2, true);
        break;
      case kGteGpf:
        general_interpolation(false);
        break;
      case kGteGpl:
        general_interpolation(true);
        break;
      case kGteNcct:
        for (const auto& v : vectors) light(v, Mode::kColour, true);
        break;
      default:
        break;
    }
    // The summary bit is derived last, once every step has had its chance to set a flag.
    if ((flag_ & kGteFlagErrorMask) != 0) flag_ |= kGteFlagError;
    g_.flag = flag_;
  }

 private:
  enum class Mode { kPlain, kColour, kDepth };

  static constexpr std::uint32_t kMacPos[3] = {kGteFlagMac1Pos, kGteFlagMac2Pos, kGteFlagMac3Pos};
  static constexpr std::uint32_t kMacNeg[3] = {kGteFlagMac1Neg, kGteFlagMac2Neg, kGteFlagMac3Neg};
  static constexpr std::uint32_t kIrFlag[3] = {kGteFlagIr1, kGteFlagIr2, kGteFlagIr3};

  // ---- Shared steps ----

  /// Tests a partial sum of MACn against the 44-bit range and reduces it to 44 bits by sign extension (which
  /// leaves a sum inside the range as it is).
  std::int64_t check44(int n, std::int64_t sum) {
    // One unsigned comparison tests both ends: a sum below kMacMin gives a negative difference,
    // which wraps to a huge unsigned value and fails as well.
    if (static_cast<std::uint64_t>(sum - kMacMin) < static_cast<std::uint64_t>(kMacMax - kMacMin)) return sum;
    flag_ |= sum >= kMacMax ? kMacPos[n] : kMacNeg[n];
    // Moving bit 43 up to bit 63 and shifting back arithmetically keeps the low 44 bits with their
    // sign. A sum of exactly 2^43 therefore comes back as -2^43.
    const std::uint64_t bits = static_cast<std::uint64_t>(sum) << 20;
    return static_cast<std::int64_t>(bits) >> 20;
  }

  /// Accumulates base + p0 + p1 + p2, testing and reducing after each addition.
  std::int64_t accumulate(int n, std::int64_t base, std::int64_t p0, std::int64_t p1, std::int64_t p2) {
    // The order of the additions is visible to the program: a partial sum that leaves the range
    // sets its flag even if a later term would bring the total back.
    std::int64_t s = check44(n, base + p0);
    s = check44(n, s + p1);
    return check44(n, s + p2);
  }

  std::int32_t& mac(int n) { return n == 0 ? g_.mac1 : (n == 1 ? g_.mac2 : g_.mac3); }
  std::int16_t& ir(int n) { return n == 0 ? g_.ir1 : (n == 1 ? g_.ir2 : g_.ir3); }

  // Keeps the low 32 bits without raising a flag. Range flags come from check44, which callers
  // apply beforehand wherever the sum could exceed 44 bits.
  void set_mac(int n, std::int64_t value44) { mac(n) = low32(value44 >> shift_); }

  /// irN = clamp(macN, lower, 32767), lower 0 with lm.
  void saturate_ir(int n) {
    // Reads MACn back after its cut to 32 bits, so the matching set_mac must come first, and a
    // wrapped value is clamped as wrapped.
    const std::int64_t value = mac(n);
    const std::int64_t lower = lm_ ? 0 : -32768;
    const std::int64_t clamped = std::clamp<std::int64_t>(value, lower, 32767);
    if (clamped != value) flag_ |= kIrFlag[n];
    ir(n) = static_cast<std::int16_t>(clamped);
  }
  // The hot per-row loops are unrolled so that mac(n), ir(n) and the flag bits are resolved when compiled.
  void saturate_all() {
    #pragma GCC unroll 3
    for (int n = 0; n < 3; ++n) saturate_ir(n);
  }

  void push_colour() {
    auto channel = [&](std::int32_t m, std::uint32_t flag) {
      // MACn carries four fraction bits here: 4095 gives 255 with no flag, while 4096 gives 256,
      // which is clamped to 255 and flagged.
      const std::int32_t v = m >> 4;
      if (v < 0 || v > 255) flag_ |= flag;
      return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    };
    GteColour c;
    c.r = channel(g_.mac1, kGteFlagColourR);
    c.g = channel(g_.mac2, kGteFlagColourG);
    c.b = channel(g_.mac3, kGteFlagColourB);
    // The code byte always comes from rgbc, also when the colour itself was taken from the rgb
    // queue.
    c.code = g_.rgbc.code;
    // The queue moves from the oldest entry on; writing rgb[2] first would lose a colour that
    // still has to move down.
    g_.rgb[0] = g_.rgb[1];
    g_.rgb[1] = g_.rgb[2];
    g_.rgb[2] = c;
  }

  /// Moves (i1, i2, i3) toward the far colour by ir0 / 4096, leaving macN and irN.
  void interpolate(std::int64_t i1, std::int64_t i2, std::int64_t i3) {
    // Computes in + ir0 * (far - in). With a shift of 12, in = 128 << 16, far = 4080 and ir0 =
    // 2048, the clamped difference is 2032 and MACn becomes 3064, which push_colour turns into
    // 191, halfway from 128 to 255.
    const std::int64_t in[3] = {i1, i2, i3};
    std::int64_t t[3];
    for (int n = 0; n < 3; ++n) {
      const std::int64_t diff =
          check44(n, std::int64_t{g_.far_colour[static_cast<std::size_t>(n)]} * 4096 - in[n]) >> shift_;
      // This intermediate is clamped to the signed range whatever lm says.
      t[n] = std::clamp<std::int64_t>(diff, -32768, 32767);
      if (t[n] != diff) flag_ |= kIrFlag[n];
    }
    for (int n = 0; n < 3; ++n) {
      set_mac(n, check44(n, in[n] + std::int64_t{g_.ir0} * t[n]));
      saturate_ir(n);
    }
  }
  void interpolate_push(std::int64_t i1, std::int64_t i2, std::int64_t i3) {
    interpolate(i1, i2, i3);
    push_colour();
  }
  std::int64_t coloured_light(int n) {
    const std::uint8_t c = n == 0 ? g_.rgbc.r : (n == 1 ? g_.rgbc.g : g_.rgbc.b);
    // The factor 16 brings the product to the scale of a colour byte shifted by 16: c = 128 with
    // irN = 4096 gives 128 << 16, so full light leaves the colour as it is.
    return std::int64_t{c} * ir(n) * 16;
  }

  // ---- Commands ----

  void project(int index, bool depth_cue) {
    const GteVec16 v = g_.v[static_cast<std::size_t>(index)];
    std::int64_t rows[3];
    #pragma GCC unroll 3
    for (int n = 0; n < 3; ++n) {
      const auto& m = g_.rotation[static_cast<std::size_t>(n)];
      // The translation is multiplied by 4096 to match the products, in which a matrix element of
      // 4096 stands for one.
      rows[n] = accumulate(n, std::int64_t{g_.translation[static_cast<std::size_t>(n)]} * 4096,
                           std::int64_t{m[0]} * v.x, std::int64_t{m[1]} * v.y, std::int64_t{m[2]} * v.z);
      set_mac(n, rows[n]);
    }
    saturate_ir(0);
    saturate_ir(1);
    // ir3 clamps from mac3, but its flag follows the depth z' = row 3 >> 12 whatever sf and lm.
    const std::int64_t z = rows[2] >> 12;
    const std::int64_t lower = lm_ ? 0 : -32768;
    g_.ir3 = static_cast<std::int16_t>(std::clamp<std::int64_t>(g_.mac3, lower, 32767));
    if (z < -32768 || z > 32767) flag_ |= kGteFlagIr3;
    // The depth queue has to move before the new depth goes into sz[3], which the division below
    // then reads.
    g_.sz[0] = g_.sz[1];
    g_.sz[1] = g_.sz[2];
    g_.sz[2] = g_.sz[3];
    if (z < 0 || z > 0xFFFF) flag_ |= kGteFlagSz3OtZ;
    g_.sz[3] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(z, 0, 0xFFFF));

    bool overflow = false;
    // q is proj_h / sz[3] with 16 fraction bits. A depth of zero or below was clamped to 0 above,
    // so it takes the overflow path and q becomes 0x1FFFF.
    const std::int64_t q = gte_divide(g_.proj_h, g_.sz[3], overflow);
    if (overflow) flag_ |= kGteFlagDivide;

    // The screen offset is added with 16 fraction bits. For proj_h = 256 and depth 512, q is
    // 0x8000; with ir1 = 100 and screen_x = 160 << 16 the result is 50 + 160 = 210.
    const std::int64_t x = q * g_.ir1 + g_.screen_x;
    const std::int64_t y = q * g_.ir2 + g_.screen_y;
    mac0_flags(x);
    mac0_flags(y);
    g_.mac0 = low32(y);
    // The coordinates come from the full 64-bit sums, not from the 32 bits kept in mac0, so a sum
    // that overflows mac0 still clamps to the correct side.
    const std::int64_t sx = x >> 16;
    const std::int64_t sy = y >> 16;
    if (sx < -1024 || sx > 1023) flag_ |= kGteFlagSx;
    if (sy < -1024 || sy > 1023) flag_ |= kGteFlagSy;
    g_.sx[0] = g_.sx[1];
    g_.sy[0] = g_.sy[1];
    g_.sx[1] = g_.sx[2];
    g_.sy[1] = g_.sy[2];
    g_.sx[2] = static_cast<std::int16_t>(std::clamp<std::int64_t>(sx, -1024, 1023));
    g_.sy[2] = static_cast<std::int16_t>(std::clamp<std::int64_t>(sy, -1024, 1023));

    if (depth_cue) {
      const std::int64_t d = q * g_.depth_a + g_.depth_b;
      if (d >= (std::int64_t{1} << 31)) flag_ |= kGteFlagMac0Pos | kGteFlagIr0;
      if (d < -(std::int64_t{1} << 31)) flag_ |= kGteFlagMac0Neg | kGteFlagIr0;
      // 0x1000FFF is the largest d for which d >> 12 is still 4096, so this flag is set exactly
      // when the clamp of ir0 below changes the value.
      if (d < 0 || d > 0x1000FFF) flag_ |= kGteFlagIr0;
      g_.mac0 = low32(d);
      g_.ir0 = static_cast<std::int16_t>(std::clamp<std::int64_t>(d >> 12, 0, 4096));
    }
  }

  void mac0_flags(std::int64_t v) {
    if (v >= (std::int64_t{1} << 31)) flag_ |= kGteFlagMac0Pos;
    if (v < -(std::int64_t{1} << 31)) flag_ |= kGteFlagMac0Neg;
  }

  void nclip() {
    const std::int64_t x0 = g_.sx[0], y0 = g_.sy[0], x1 = g_.sx[1], y1 = g_.sy[1], x2 = g_.sx[2], y2 = g_.sy[2];
    // Twice the signed area of the screen triangle. Points (0,0), (10,0), (0,10) give 100,
    // swapping two of them gives -100, and points on one line give 0.
    const std::int64_t v = x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1;
    mac0_flags(v);
    g_.mac0 = low32(v);
  }

  void outer_product() {
    // The diagonal of the rotation matrix serves as the first vector of the cross product, and ir1
    // to ir3 as the second.
    const std::int64_t d1 = g_.rotation[0][0], d2 = g_.rotation[1][1], d3 = g_.rotation[2][2];
    const std::int64_t i1 = g_.ir1, i2 = g_.ir2, i3 = g_.ir3;
    // No range check is needed: the difference of two 16-bit products stays within 32 signed bits,
    // even with a shift of 0.
    g_.mac1 = low32((d2 * i3 - d3 * i2) >> shift_);
    g_.mac2 = low32((d3 * i1 - d1 * i3) >> shift_);
    g_.mac3 = low32((d1 * i2 - d2 * i1) >> shift_);
    saturate_all();
  }

  void mvmva() {
    const unsigned msel = (word_ >> 17) & 3u;
    const unsigned vsel = (word_ >> 15) & 3u;
    const unsigned tsel = (word_ >> 13) & 3u;
    // Elements are widened to 64 bits so that the products and sums below cannot overflow in
    // 32-bit arithmetic.
    std::array<std::array<std::int64_t, 3>, 3> m{};
    auto load = [&](const std::array<std::array<std::int16_t, 3>, 3>& src) {
      #pragma GCC unroll 3
      for (std::size_t r = 0; r < 3; ++r) {
        #pragma GCC unroll 3
        for (std::size_t c = 0; c < 3; ++c) m[r][c] = src[r][c];
      }
    };
    if (msel == 0) load(g_.rotation);
    if (msel == 1) load(g_.light);
    if (msel == 2) load(g_.light_colour);
    if (msel == 3) {
      // There is no fourth matrix: the console reads this fixed mix of registers instead.
      const std::int64_t r = g_.rgbc.r;
      m[0] = {-16 * r, 16 * r, g_.ir0};
      m[1] = {g_.rotation[0][2], g_.rotation[0][2], g_.rotation[0][2]};
      m[2] = {g_.rotation[1][1], g_.rotation[1][1], g_.rotation[1][1]};
    }
    // Selector 3 takes the vector from irN. It must be copied first, because the loops below
    // overwrite irN row by row while later rows still need the old values.
    std::int64_t x = g_.ir1, y = g_.ir2, z = g_.ir3;
    if (vsel < 3) {
      x = g_.v[vsel].x;
      y = g_.v[vsel].y;
      z = g_.v[vsel].z;
    }
    // Stays zero for selector 3, which means no translation.
    std::array<std::int32_t, 3> t{};
    if (tsel == 0) t = g_.translation;
    if (tsel == 1) t = g_.back_colour;
    if (tsel == 2) t = g_.far_colour;

    if (tsel == 2) {
      for (int n = 0; n < 3; ++n) {
        const auto row = static_cast<std::size_t>(n);
        // With the far colour the first column and the translation are tested and then lost, as on the console.
        const std::int64_t first = check44(n, std::int64_t{t[row]} * 4096 + m[row][0] * x) >> shift_;
        if (first < -32768 || first > 32767) flag_ |= kIrFlag[n];
        // Only the second and third columns reach MACn. Two 16-bit products cannot leave the
        // 44-bit range, so check44 is not called here. The irN flag may already be set by the
        // first column even if this result fits.
        mac(n) = low32((m[row][1] * y + m[row][2] * z) >> shift_);
        saturate_ir(n);
      }
      return;
    }
    #pragma GCC unroll 3
    for (int n = 0; n < 3; ++n) {
      const auto row = static_cast<std::size_t>(n);
      set_mac(n, accumulate(n, std::int64_t{t[row]} * 4096, m[row][0] * x, m[row][1] * y, m[row][2] * z));
      saturate_ir(n);
    }
  }

  // Works in up to three stages, each reading the irN of the one before: normal times light
  // matrix, then light colour matrix plus back colour, then the step chosen by mode. Without the
  // normal, the first stage is skipped and irN must already hold the light intensities.
  void light(const GteVec16& v, Mode mode, bool with_normal) {
    if (with_normal) {
      for (int n = 0; n < 3; ++n) {
        const auto& l = g_.light[static_cast<std::size_t>(n)];
        set_mac(n, accumulate(n, 0, std::int64_t{l[0]} * v.x, std::int64_t{l[1]} * v.y, std::int64_t{l[2]} * v.z));
      }
      saturate_all();
    }
    const std::int64_t i1 = g_.ir1, i2 = g_.ir2, i3 = g_.ir3;
    for (int n = 0; n < 3; ++n) {
      const auto& c = g_.light_colour[static_cast<std::size_t>(n)];
      set_mac(n, accumulate(n, std::int64_t{g_.back_colour[static_cast<std::size_t>(n)]} * 4096, c[0] * i1, c[1] * i2,
                            c[2] * i3));
    }
    saturate_all();
    switch (mode) {
      case Mode::kPlain:
        push_colour();
        break;
      case Mode::kColour:
        // set_mac leaves irN alone, so each channel multiplies its own second-stage intensity. irN
        // is refreshed only afterwards, and push_colour then takes the colour from MACn.
        for (int n = 0; n < 3; ++n) set_mac(n, check44(n, coloured_light(n)));
        saturate_all();
        push_colour();
        break;
      case Mode::kDepth:
        interpolate_push(coloured_light(0), coloured_light(1), coloured_light(2));
        break;
    }
  }

  void square() {
    // A 16-bit value squared is at most 2^30, so neither the 44-bit test nor the cut to 32 bits
    // can matter here.
    for (int n = 0; n < 3; ++n) set_mac(n, std::int64_t{ir(n)} * ir(n));
    saturate_all();
  }

  void average(std::int16_t scale, std::int64_t sum) {
    // The scale holds the averaging factor with 12 fraction bits. With 1365, about 4096 / 3, and a
    // sum of 3000 the product is 4095000 and ot_z becomes 999.
    const std::int64_t s = std::int64_t{scale} * sum;
    if (s >= (std::int64_t{1} << 31)) flag_ |= kGteFlagMac0Pos | kGteFlagSz3OtZ;
    if (s < -(std::int64_t{1} << 31)) flag_ |= kGteFlagMac0Neg | kGteFlagSz3OtZ;
    // 0x10000000 >> 12 is 0x10000, the first value too large for ot_z, so the flag marks exactly
    // the sums that the clamp below changes.
    if (s < 0 || s >= 0x10000000) flag_ |= kGteFlagSz3OtZ;
    g_.mac0 = low32(s);
    g_.ot_z = static_cast<std::uint16_t>(std::clamp<std::int64_t>(s >> 12, 0, 0xFFFF));
  }

  void general_interpolation(bool with_base) {
    for (int n = 0; n < 3; ++n) {
      const std::int64_t product = std::int64_t{ir(n)} * g_.ir0;
      if (with_base) {
        // Undoes the shift that set_mac is about to apply, so the old MACn is added at full
        // weight. With a shift of 12, mac = 100, ir = 50 and ir0 = 2048 give (409600 + 102400) >>
        // 12 = 125.
        const auto base = static_cast<std::int64_t>(static_cast<std::uint64_t>(std::int64_t{mac(n)}) << shift_);
        set_mac(n, check44(n, base + product));
      } else {
        set_mac(n, check44(n, product));
      }
    }
    saturate_all();
    push_colour();
  }

  // Refers to the caller's state, which must outlive the command; results are written straight
  // into it as the steps proceed.
  GteState& g_;
  std::uint32_t flag_ = 0;  // the flag register of this run, stored when it ends
  int shift_;
  // When set, irN is clamped from 0 instead of -32768.
  bool lm_;
  // Kept whole because run takes the command number from the low six bits and mvmva takes its
  // selectors from bits 13 to 18.
  std::uint32_t word_;
};

}  // namespace

GteState& gte_state() {
  // Created on the first call. Every caller gets the same object, so a change made through one
  // reference is seen through all of them.
  static GteState state;
  return state;
}

void gte_reset(GteState& gte) { gte = GteState{}; }

std::uint32_t gte_divide(std::uint16_t proj_h, std::uint16_t sz3, bool& overflow) {
  overflow = false;
  // Quotients of two or more do not fit the 17-bit result. The test also catches sz3 = 0, since no
  // unsigned value is below 0: h = 2 with sz3 = 1 overflows, h = 1 does not.
  if (!(proj_h < 2u * sz3)) {
    overflow = true;
    return 0x1FFFF;
  }
  // sz3 is not 0 here (proj_h < 2 x sz3), so the shift brings its top bit to bit 15.
  const unsigned z = static_cast<unsigned>(std::countl_zero(sz3));
  std::uint32_t d = static_cast<std::uint32_t>(sz3) << z;
  // Scaling the numerator by the same shift keeps the ratio unchanged.
  const std::uint64_t n = static_cast<std::uint64_t>(proj_h) << z;
  // With d between 0x8000 and 0xFFFF the index runs from 0 to 256, which is why the table needs
  // 257 entries.
  const std::uint32_t u = kDivideTable[(d - 0x7FC0u) >> 7] + 0x101u;
  // Two refinement steps turn the seed into about 2^32 / d. For d = 0x8000 the seed is 0x200, the
  // first step gives 0x10000 and the second 0x20000.
  d = (0x2000080u - d * u) >> 8;
  d = (0x80u + d * u) >> 8;
  // Adding 0x8000 rounds to nearest. For h = 256 and sz3 = 512, n is 0x4000 and the result is
  // 0x8000, one half with 16 fraction bits.
  const std::uint64_t q = (n * d + 0x8000u) >> 16;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(0x1FFFF, q));
}

std::uint32_t gte_read_data(const GteState& g, unsigned reg) {
  // Only five bits count, so register 32 is the same as register 0 and every number leads to a
  // case.
  reg &= 31u;
  switch (reg) {
    case 0:
    case 2:
    case 4:
      return pack16(g.v[reg / 2].x, g.v[reg / 2].y);
    case 1:
    case 3:
    case 5:
      return sext16(g.v[reg / 2].z);
    case 6:
      return colour_word(g.rgbc);
    case 7:
      return g.ot_z;
    case 8:
      return sext16(g.ir0);
    case 9:
      return sext16(g.ir1);
    case 10:
      return sext16(g.ir2);
    case 11:
      return sext16(g.ir3);
    case 12:
    case 13:
    case 14:
      return pack16(g.sx[reg - 12], g.sy[reg - 12]);
    case 15:
      // Reading 15 returns the newest point just as 14 does and leaves the queue alone; only a
      // write to 15 moves it.
      return pack16(g.sx[2], g.sy[2]);
    case 16:
    case 17:
    case 18:
    case 19:
      return g.sz[reg - 16];
    case 20:
    case 21:
    case 22:
      return colour_word(g.rgb[reg - 20]);
    case 23:
      return g.res1;
    case 24:
      return static_cast<std::uint32_t>(g.mac0);
    case 25:
      return static_cast<std::uint32_t>(g.mac1);
    case 26:
      return static_cast<std::uint32_t>(g.mac2);
    case 27:
      return static_cast<std::uint32_t>(g.mac3);
    case 28:
    case 29:
      // Built from ir1 to ir3 on each read, so it follows any change to them; no separate value is
      // stored.
      return packed_colour(g);
    case 30:
      return static_cast<std::uint32_t>(g.lz_source);
    default:
      return g.lz_count;
  }
}

void gte_write_data(GteState& g, unsigned reg, std::uint32_t value) {
  reg &= 31u;
  switch (reg) {
    case 0:
    case 2:
    case 4:
      g.v[reg / 2].x = lo16(value);
      g.v[reg / 2].y = hi16(value);
      break;
    case 1:
    case 3:
    case 5:
      g.v[reg / 2].z = lo16(value);
      break;
    case 6:
      g.rgbc = colour_from(value);
      break;
    case 7:
      g.ot_z = static_cast<std::uint16_t>(value);
      break;
    case 8:
      g.ir0 = lo16(value);
      break;
    case 9:
      g.ir1 = lo16(value);
      break;
    case 10:
      g.ir2 = lo16(value);
      break;
    case 11:
      g.ir3 = lo16(value);
      break;
    case 12:
    case 13:
    case 14:
      g.sx[reg - 12] = lo16(value);
      g.sy[reg - 12] = hi16(value);
      break;
    case 15:
      // Unlike 12 to 14, which replace one entry in place, a write to 15 pushes: the oldest point
      // drops out and the new one becomes sx[2], sy[2].
      g.sx[0] = g.sx[1];
      g.sy[0] = g.sy[1];
      g.sx[1] = g.sx[2];
      g.sy[1] = g.sy[2];
      g.sx[2] = lo16(value);
      g.sy[2] = hi16(value);
      break;
    case 16:
    case 17:
    case 18:
    case 19:
      g.sz[reg - 16] = static_cast<std::uint16_t>(value);
      break;
    case 20:
    case 21:
    case 22:
      g.rgb[reg - 20] = colour_from(value);
      break;
    case 23:
      g.res1 = value;
      break;
    case 24:
      g.mac0 = static_cast<std::int32_t>(value);
      break;
    case 25:
      g.mac1 = static_cast<std::int32_t>(value);
      break;
    case 26:
      g.mac2 = static_cast<std::int32_t>(value);
      break;
    case 27:
      g.mac3 = static_cast<std::int32_t>(value);
      break;
    case 28:
      // Expands each five-bit channel by 128, the inverse of packed_colour: 31 becomes 3968 and
      // reads back as 31.
      g.ir1 = static_cast<std::int16_t>((value & 31u) << 7);
      g.ir2 = static_cast<std::int16_t>(((value >> 5) & 31u) << 7);
      g.ir3 = static_cast<std::int16_t>(((value >> 10) & 31u) << 7);
      break;
    case 30:
      g.lz_source = static_cast<std::int32_t>(value);
      // The count is worked out at the write, and a read of register 31 only returns it. Code that
      // sets lz_source directly would leave the count stale.
      g.lz_count = leading_count(g.lz_source);
      break;
    default:
      break;  // 29 and 31 are read-only
  }
}

std::uint32_t gte_read_control(const GteState& g, unsigned reg) {
  reg &= 31u;
  // The tests run in rising order and each relies on the ones before it having returned; that is
  // what keeps the subtracted indices from going below zero.
  if (reg <= 4) return read_matrix(g.rotation, reg);
  if (reg <= 7) return static_cast<std::uint32_t>(g.translation[reg - 5]);
  if (reg <= 12) return read_matrix(g.light, reg - 8);
  if (reg <= 15) return static_cast<std::uint32_t>(g.back_colour[reg - 13]);
  if (reg <= 20) return read_matrix(g.light_colour, reg - 16);
  if (reg <= 23) return static_cast<std::uint32_t>(g.far_colour[reg - 21]);
  switch (reg) {
    case 24:
      return static_cast<std::uint32_t>(g.screen_x);
    case 25:
      return static_cast<std::uint32_t>(g.screen_y);
    case 26:
      // 0x8000 therefore reads as 0xFFFF8000, although project divides with the unsigned value
      // 32768.
      return sext16(static_cast<std::int16_t>(g.proj_h));  // the console sign-extends this one
    case 27:
      return sext16(g.depth_a);
    case 28:
      return static_cast<std::uint32_t>(g.depth_b);
    case 29:
      return sext16(g.z_scale3);
    case 30:
      return sext16(g.z_scale4);
    default:
      return g.flag;
  }
}

void gte_write_control(GteState& g, unsigned reg, std::uint32_t value) {
  reg &= 31u;
  const auto s32 = static_cast<std::int32_t>(value);
  if (reg <= 4) return write_matrix(g.rotation, reg, value);
  if (reg <= 7) {
    g.translation[reg - 5] = s32;
    return;
  }
  if (reg <= 12) return write_matrix(g.light, reg - 8, value);
  if (reg <= 15) {
    g.back_colour[reg - 13] = s32;
    return;
  }
  if (reg <= 20) return write_matrix(g.light_colour, reg - 16, value);
  if (reg <= 23) {
    g.far_colour[reg - 21] = s32;
    return;
  }
  switch (reg) {
    case 24:
      g.screen_x = s32;
      break;
    case 25:
      g.screen_y = s32;
      break;
    case 26:
      g.proj_h = static_cast<std::uint16_t>(value);
      break;
    case 27:
      g.depth_a = lo16(value);
      break;
    case 28:
      g.depth_b = s32;
      break;
    case 29:
      g.z_scale3 = lo16(value);
      break;
    case 30:
      g.z_scale4 = lo16(value);
      break;
    default:
      // The mask discards the top bit and the low twelve bits. The error summary is then
      // recomputed by the same rule as at the end of Command::run, so it cannot be written
      // independently of the error bits.
      g.flag = value & 0x7FFFF000u;
      if ((g.flag & kGteFlagErrorMask) != 0) g.flag |= kGteFlagError;
      break;
  }
}

// The Command object lasts for this call only; whatever a later command can see has to be in the
// state.
void gte_execute(GteState& gte, std::uint32_t command) { Command(gte, command).run(); }

}  // namespace kv::psyq
