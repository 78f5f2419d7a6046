// Fuzz target: the tracker's readers of disc data (terrain blocks, chunk streams, background sprite records).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tools/tracker_raster.h"
#include "tools/tracker_sprites.h"
#include "tools/tracker_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  constexpr int kSide = 64;
  std::vector<std::uint16_t> vram(kv::tools::kVramWords, 0);
  std::vector<std::uint16_t> target(static_cast<std::size_t>(kSide) * kSide, 0);
  switch (data[0] % 3) {
    case 0: {
      // A terrain block seen through a window that maps the block onto the small target.
      std::vector<kv::tools::TerrainPrimitive> primitives;
      const kv::tools::WorldWindow window{0, 12288, 64.0f / 12288.0f};
      kv::tools::append_terrain_primitives(bytes, 6144, 6144, window, primitives);
      for (const auto& p : primitives) {
        if (p.vertex_count != 3 && p.vertex_count != 4) std::abort();
        kv::tools::rasterize_triangle(target, kSide, kSide, vram, p, 0, 1, 2);
        if (p.vertex_count == 4) kv::tools::rasterize_triangle(target, kSide, kSide, vram, p, 1, 3, 2);
      }
      break;
    }
    case 1:
      kv::tools::place_world_chunks(bytes, vram);
      if (vram.size() != kv::tools::kVramWords) std::abort();
      break;
    default: {
      std::vector<kv::tools::SpriteDrawRecord> list;
      kv::tools::collect_background_sprites(bytes, 0, 0, true, list);
      kv::tools::collect_background_sprites(bytes, 180, 224, false, list);
      kv::tools::draw_background_sprites(list, target, kSide, vram, -5, -5, kSide + 5, kSide + 5);
      break;
    }
  }
  return 0;
}
