// Fuzz target: the tracker's readers of disc data (terrain blocks, chunk streams, background sprite records).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tools/tracker/tracker_raster.h"
#include "tools/tracker/tracker_sprites.h"
#include "tools/tracker/tracker_world.h"

namespace {

// Video memory of zeros for the cases that only read it: made once, as clearing a megabyte per input (in the
// unoptimised sanitizer build) took most of each input's time.
const std::vector<std::uint16_t>& zero_vram() {
  static const std::vector<std::uint16_t> vram(kv::tools::kVramWords, 0);
  return vram;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  // The first byte picks the case (its value modulo 3) and the target's side, 8 to 64 pixels: a small target
  // keeps each input cheap, so the fuzzer spends its time in the readers; the large one stays reachable.
  const int side = 8 << ((data[0] / 3) % 4);
  const auto& vram = zero_vram();
  std::vector<std::uint16_t> target(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
  switch (data[0] % 3) {
    case 0: {
      // A terrain block seen through a window that maps the block onto the small target.
      std::vector<kv::tools::TerrainPrimitive> primitives;
      const kv::tools::WorldWindow window{0, 12288, static_cast<float>(side) / 12288.0f};
      kv::tools::append_terrain_primitives(bytes, 6144, 6144, window, primitives);
      for (const auto& p : primitives) {
        if (p.vertex_count != 3 && p.vertex_count != 4) std::abort();
        kv::tools::rasterize_triangle(target, side, side, vram, p, 0, 1, 2);
        if (p.vertex_count == 4) kv::tools::rasterize_triangle(target, side, side, vram, p, 1, 3, 2);
      }
      break;
    }
    case 1: {
      // Kept between inputs so that its megabyte is not allocated again; place_world_chunks clears it first.
      static std::vector<std::uint16_t> placed;
      kv::tools::place_world_chunks(bytes, placed);
      if (placed.size() != kv::tools::kVramWords) std::abort();
      break;
    }
    default: {
      std::vector<kv::tools::SpriteDrawRecord> list;
      kv::tools::collect_background_sprites(bytes, 0, 0, true, list);
      kv::tools::collect_background_sprites(bytes, 180, 224, false, list);
      kv::tools::draw_background_sprites(list, target, side, vram, -5, -5, side + 5, side + 5);
      break;
    }
  }
  return 0;
}
