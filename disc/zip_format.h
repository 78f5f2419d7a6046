// The zip format's record signatures and fixed record sizes, shared by the archive reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::disc {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;

}  // namespace kv::disc
