// The per-language rule by which the menu's video-memory allocator picks a free rectangle.
#pragma once

#include <cstdint>
#include <span>

namespace kv::disc {

/// One rectangle of the allocator's table, as the picker sees it.
struct VramSlotCandidate {
  std::uint8_t free = 0;
  std::int16_t width = 0;
  std::int16_t height = 0;
};

/// The 1-based position of the rectangle to take for a want_width x want_height request, or 0 when none fits.
/// English font: the lowest fitting rectangle under 1,024 lines, the first of equals. European font: a fitting
/// rectangle neither taller nor wider than the pick so far replaces it (the last of equals wins).
[[nodiscard]] int vram_pick_slot(int language, std::span<const VramSlotCandidate> candidates, std::int16_t want_width,
                                 std::int16_t want_height) noexcept;

}  // namespace kv::disc
