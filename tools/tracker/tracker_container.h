// The chunk container of a map entry: a section count and 8-byte section records (type, offset).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "runtime/base/bytes.h"

namespace kv::tools {

/// The offset of the last section of the given type, read only as far as the data reaches; nothing when the
/// count is below 1 or no such section is there. The offset is not checked against the data.
[[nodiscard]] inline std::optional<std::int64_t> find_container_section(std::span<const std::uint8_t> data,
                                                                        std::int32_t type) {
  const auto count = kv::runtime::load_u32le(data, 0);
  if (!count) return std::nullopt;
  const auto sections = static_cast<std::int32_t>(*count);
  std::optional<std::int64_t> found;
  // The table is walked only while whole records remain, so a huge count cannot run past the data.
  for (std::int64_t i = 0; i < sections; ++i) {
    const auto position = static_cast<std::size_t>(4 + i * 8);
    const auto record_type = kv::runtime::load_u32le(data, position);
    const auto record_offset = kv::runtime::load_u32le(data, position + 4);
    if (!record_type || !record_offset) break;
    if (static_cast<std::int32_t>(*record_type) == type) found = static_cast<std::int32_t>(*record_offset);
  }
  return found;
}

}  // namespace kv::tools
