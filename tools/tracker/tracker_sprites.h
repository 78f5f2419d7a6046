// Background sprites of a field map: collected from the background record and drawn from the VRAM image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv::tools {

/// The console's screen window over a field-map background.
inline constexpr int kScreenWindowWidth = 320;
inline constexpr int kScreenWindowHeight = 224;

/// One sprite ready to draw: destination rectangle, texture window and drawing state.
struct SpriteDrawRecord {
  std::int32_t key = 0;
  std::int32_t sequence = 0;
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int32_t us = 0, ue = 0, vs = 0, ve = 0;
  bool direct = false;
  std::int32_t page_x = 0, page_y = 0;
  std::int32_t depth = 0;
  std::int32_t table_x = 0, table_row = 0;
  bool semi_transparent = false;
  std::int32_t mode = 0;
  std::uint8_t red = 128, green = 128, blue = 128;
};

/// Appends the sprites that show for the whole background (`whole`) or at the scroll position (scroll_x,
/// scroll_y); records that lie past the end of the background record end the lists.
void collect_background_sprites(std::span<const std::uint8_t> record, int scroll_x, int scroll_y, bool whole,
                                std::vector<SpriteDrawRecord>& out);

/// Sorts the list into drawing order and draws it into the 1-5-5-5 target clipped to [left, right) x [top, bottom).
void draw_background_sprites(std::vector<SpriteDrawRecord>& list, std::span<std::uint16_t> target, int target_width,
                             std::span<const std::uint16_t> vram, int clip_left, int clip_top, int clip_right,
                             int clip_bottom);

}  // namespace kv::tools
