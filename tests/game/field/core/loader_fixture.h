// What the loader tests' fixture discs share: entry sizes of one to three sectors, so that the sizes of a group
// tell which entries it adds up, and an entry whose table row runs past the end of the image.
#pragma once

#include <cstdint>

namespace kv::game::field {

/// The sectors a fixture entry takes: one to three.
inline std::uint32_t sectors_of(std::uint32_t entry) { return entry % 3 + 1; }

/// The entry whose table row the fixture discs run two sectors past the end of the image.
inline constexpr std::int32_t kTruncated = 600;

}  // namespace kv::game::field
