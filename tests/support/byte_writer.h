// Little-endian writes into a growing byte vector, and the bytes of a text, for the fixture builders and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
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

/// `value` at the end, little-endian.
inline void append32(std::vector<std::uint8_t>& out, std::uint32_t value) { put32(out, out.size(), value); }

/// Zeros at the end up to a multiple of 4 bytes.
inline void pad_to_4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

/// A copy of the bytes.
inline std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

/// The bytes of a text, one a character.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace kv::test::bytes
