// Little-endian writes into a growing byte vector, for the fixture builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::test::bytes {

/// The low 16 bits of `value` at `at`, little-endian; the vector grows (with zeros) to hold them.
inline void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  if (out.size() < at + 2) out.resize(at + 2, 0);
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

/// `value` at `at`, little-endian; the vector grows to hold it.
inline void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  put16(out, at, value & 0xFFFF);
  put16(out, at + 2, value >> 16);
}

/// The low 16 bits of `value` at the end, little-endian.
inline void append16(std::vector<std::uint8_t>& out, std::uint32_t value) { put16(out, out.size(), value); }

}  // namespace kv::test::bytes
