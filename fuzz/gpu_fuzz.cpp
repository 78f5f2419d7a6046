// Fuzz target: arbitrary GP0 word streams and packet chains (links that loop, leave packet memory or carry
// wrong counts) must never crash, hang or touch memory outside video memory and the packets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "psyq/gpu.h"
#include "psyq/gpu_commands.h"
#include "psyq/gpu_library.h"

namespace {

using kv::psyq::GpuPacket;

// Packets live in fixed 64-byte cells of a registered arena; a link byte picks a cell, or the end of the
// list, or a cell of memory that was never registered.
constexpr std::size_t kCells = 16;
constexpr std::size_t kCellBytes = 64;
constexpr std::size_t kCellWords = (kCellBytes - sizeof(GpuPacket)) / 4;

kv::psyq::GpuState& fuzz_gpu() {
  static kv::psyq::GpuState gpu;
  return gpu;
}

std::uint32_t word_at(const std::uint8_t* data, std::size_t size, std::size_t i) {
  std::uint32_t w = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t at = i * 4 + k;
    if (at < size) w |= static_cast<std::uint32_t>(data[at]) << (8 * k);
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  kv::psyq::GpuState& gpu = fuzz_gpu();
  // The render options come from the first byte; the state left by earlier inputs is part of the test.
  gpu.dither_allowed = data[0] & 1;
  gpu.dither_flat_textured = (data[0] >> 1) & 1;
  gpu.dither_lines = (data[0] >> 2) & 1;
  gpu.blend_before_dither = (data[0] >> 3) & 1;
  gpu.blend_unclamped_texels = (data[0] >> 4) & 1;
  gpu.expand_by_shift = (data[0] >> 5) & 1;
  const bool as_chain = (data[0] >> 7) != 0;
  data += 1;
  size -= 1;

  if (!as_chain) {
    // A plain word stream, also offered one command at a time.
    const std::size_t n = (size + 3) / 4;
    std::vector<std::uint32_t> words(n);
    for (std::size_t i = 0; i < n; ++i) words[i] = word_at(data, size, i);
    kv::psyq::gpu_run_packets(gpu, words.data(), words.size());
    if (!words.empty()) kv::psyq::gpu_gp0(gpu, words.data(), words.size());
  } else {
    // A packet chain: per cell a link byte, a count byte and the cell's words.
    auto arena = std::unique_ptr<std::byte[]>(new std::byte[kCells * kCellBytes]());
    auto stray = std::unique_ptr<std::byte[]>(new std::byte[kCellBytes]());
    kv::psyq::PacketMemory registered(arena.get(), kCells * kCellBytes);
    std::size_t pos = 0;
    for (std::size_t c = 0; c < kCells; ++c) {
      auto* p = reinterpret_cast<GpuPacket*>(arena.get() + c * kCellBytes);
      const std::uint8_t link = pos < size ? data[pos] : 0xFF;
      const std::uint8_t count = pos + 1 < size ? data[pos + 1] : 0;
      pos += 2;
      if (link < kCells) {
        p->next = reinterpret_cast<GpuPacket*>(arena.get() + link * kCellBytes);
      } else if (link < 2 * kCells) {
        p->next = reinterpret_cast<GpuPacket*>(stray.get());
      } else if (link < 3 * kCells) {
        // A misaligned link inside the arena.
        p->next = reinterpret_cast<GpuPacket*>(arena.get() + (link - 2 * kCells) * kCellBytes + 4);
      } else {
        p->next = nullptr;
      }
      // Counts may run past the cell, and past the arena for the last cells.
      p->count = count;
      for (std::size_t k = 0; k < kCellWords; ++k) {
        kv::psyq::packet_words(p)[k] = word_at(data + std::min(pos, size), size - std::min(pos, size), k);
      }
      pos += kCellWords * 4;
    }
    auto* stray_packet = reinterpret_cast<GpuPacket*>(stray.get());
    stray_packet->next = reinterpret_cast<GpuPacket*>(arena.get());
    stray_packet->count = 1000000;
    kv::psyq::gpu_draw_chain(gpu, reinterpret_cast<GpuPacket*>(arena.get()));
  }
  std::vector<std::uint32_t> out;
  int w = 0;
  int h = 0;
  // The word stream never sets the display area; a small one keeps the read-out cheap.
  gpu.disp_w = 64;
  gpu.disp_h = 16;
  gpu.rgb24 = data[0] & 1;
  kv::psyq::gpu_display_pixels(gpu, out, w, h);
  return 0;
}
