// The system's one CRC-32: table-driven, one byte at a time.
#include "disc/crc32.h"

#include <array>

namespace kv::disc {

namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (kCrc32Polynomial ^ (c >> 1)) : (c >> 1);
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

}  // namespace

std::uint32_t crc32_update(const std::uint8_t* data, std::size_t length, std::uint32_t crc) noexcept {
  if (length == 0) return crc;
  // The running value is the finished CRC; the register works on its inverse.
  std::uint32_t reg = ~crc;
  for (std::size_t i = 0; i < length; ++i) reg = kCrcTable[(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
  return ~reg;
}

std::uint32_t crc32_bytes(std::span<const std::uint8_t> data) noexcept {
  return crc32_update(data.data(), data.size(), 0);
}

}  // namespace kv::disc
