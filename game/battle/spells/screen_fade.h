// Full-screen colour fades of the battle: a semi-transparent rectangle of one colour over the whole picture,
// drawn through its own ordering table above the scene, whose colour steps toward black (or first up to white).
#pragma once

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"

namespace kv::game::battle {

/// One fade: a battle task (layer 0) with its own draw list registered among the battle windows.
class ScreenFade : public Task {
 public:
  ScreenFade(std::uint32_t colour, std::int32_t mode, std::int32_t step, std::int32_t hold);
  /// Leaves the fade list, the battle tasks and the window slots and frees its packet pool and ordering slot.
  ~ScreenFade() override;
  ScreenFade(const ScreenFade&) = delete;
  ScreenFade& operator=(const ScreenFade&) = delete;
  /// Draws the rectangle, then steps the colour; deletes the fade when it reaches black.
  void update() override;

  std::uint32_t colour = 0;  // 0xBBGGRR
  std::int32_t mode = 0;     // texture-page bits of the draw-mode packet (bits 5-6: blend)
  std::int32_t step = 0;     // subtracted from each channel per tick; negative brightens
  std::int32_t hold = 0;     // ticks to wait before falling
  DrawList list;             // the fade's draw record among the battle windows
};

/// Builds a fade, adds it to the fade list and the battle tasks (layer 0), registers its draw list in front of
/// the window slots and then moves the HUD window and the overlay list to the front again. Never null.
ScreenFade* create_screen_fade(std::uint32_t colour, std::int32_t mode, std::int32_t step, std::int32_t hold);

/// Destroys every live fade, the last created first (the spell-data cache reset at battle start and end).
void destroy_all_screen_fades();

/// The live fades in creation order.
const std::vector<ScreenFade*>& screen_fades();

}  // namespace kv::game::battle
