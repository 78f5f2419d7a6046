// The system's one CRC-32 (reflected polynomial 0xEDB88320, as zlib, PNG and zip use it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::disc {

/// Continues a finished CRC-32 `crc` (0 for nothing yet) over `length` more bytes; length 0 returns crc.
[[nodiscard]] std::uint32_t crc32_update(const std::uint8_t* data, std::size_t length, std::uint32_t crc) noexcept;

/// crc32_update through the portable sliced tables whatever the processor has (the tests compare both paths).
[[nodiscard]] std::uint32_t crc32_update_portable(const std::uint8_t* data, std::size_t length,
                                                  std::uint32_t crc) noexcept;

/// True when crc32_update folds long inputs with the processor's carry-less multiply.
[[nodiscard]] bool crc32_uses_clmul() noexcept;

/// The CRC-32 of a byte span; 0 for an empty span.
[[nodiscard]] std::uint32_t crc32_bytes(std::span<const std::uint8_t> data) noexcept;

}  // namespace kv::disc
