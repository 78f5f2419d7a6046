// The per-language rule by which the menu's video-memory allocator picks a free rectangle.
#include "disc/vram_slot.h"

#include "disc/glyphs.h"

namespace kv::disc {

namespace {

// Video memory is 1,024 units wide and 512 lines high: nothing real reaches this size.
constexpr int kNoPick = 1024;

}  // namespace

int vram_pick_slot(int language, std::span<const VramSlotCandidate> candidates, std::int16_t want_width,
                   std::int16_t want_height) noexcept {
  int best_height = kNoPick;
  int best_width = kNoPick;
  int result = 0;
  const bool european = language_is_european(language);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const VramSlotCandidate& c = candidates[i];
    if (c.free == 0 || c.width < want_width || c.height < want_height) continue;
    if (!european) {
      if (c.height < best_height) {
        best_height = c.height;
        result = static_cast<int>(i + 1);
      }
    } else if (c.height <= best_height && c.width <= best_width) {
      best_height = c.height;
      best_width = c.width;
      result = static_cast<int>(i + 1);
    }
  }
  return result;
}

}  // namespace kv::disc
