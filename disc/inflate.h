// The system's inflate: one raw DEFLATE stream into bytes, with an output limit; table-driven for speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::disc {

inline constexpr const char* kInflateCutShort = "the archive is cut short";
inline constexpr const char* kInflateDamaged = "damaged compressed data";
inline constexpr const char* kInflateBadStored = "a damaged stored block";
inline constexpr const char* kInflateTooLarge = "an entry is larger than allowed";

/// Decodes one raw DEFLATE stream (no zlib or gzip wrapper) into `output` (emptied first), never letting it
/// pass `limit` bytes. Bytes after the final block are ignored. On failure `error` (when not null) gets one of
/// the four messages above and `output` holds what was decoded before the failure.
bool inflate(const std::uint8_t* input, std::size_t input_size, std::vector<std::uint8_t>& output, std::uint64_t limit,
             std::string* error);

}  // namespace kv::disc
